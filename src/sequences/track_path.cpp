/*
 * Keeps the one stack of serials that the track walks share, and gives TrackPathMap its hash,
 * comparison and id copy. The current path is a view into that stack, so a map has to store a
 * copy.
 */
#include "sequences/track_path.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<int32_t> g_Stack;

}  // namespace

void SequenceTrackPath_Push(uint32_t serial) { g_Stack.push_back(static_cast<int32_t>(serial)); }

void SequenceTrackPath_Pop()
{
    if (!g_Stack.empty()) g_Stack.pop_back();
}

int32_t SequenceTrackPath_Count() { return static_cast<int32_t>(g_Stack.size()); }

bool SequenceTrackPath_Contains(uint32_t serial)
{
    return std::find(g_Stack.begin(), g_Stack.end(), static_cast<int32_t>(serial)) != g_Stack.end();
}

TrackPath SequenceTrackPath_Current() { return TrackPath{static_cast<int32_t>(g_Stack.size()), g_Stack.data()}; }

void SequenceTrackPath_Clear() { g_Stack.clear(); }

uint32_t TrackPath_Hash(const TrackPath& path)
{
    uint32_t h = 0;
    for (int32_t i = 0; i < path.count; ++i) {
        const uint32_t a = static_cast<uint32_t>(path.ids[i]);
        // s stays within 0 to 31, which keeps both shifts defined. It grows with the index, so
        // order counts: id 1 gives 1 << 24 at index 0 but 1 << 23 at index 1.
        const uint32_t s = static_cast<uint32_t>(i + 7) % 32u;
        h ^= (a << (31u - s)) | (a >> s);
    }
    return h;
}

bool TrackPath_Equal(const TrackPath& a, const TrackPath& b)
{
    if (a.count != b.count) return false;
    for (int32_t i = 0; i < a.count; ++i)
        if (a.ids[i] != b.ids[i]) return false;
    return true;
}

int32_t* TrackPath_CopyIds(const TrackPath& path)
{
    if (path.count <= 0 || !path.ids) return nullptr;
    // The block passes to the caller; TrackPathMap releases it with MemoryManager::Free.
    auto* ids = static_cast<int32_t*>(
        MemoryManager::Alloc(static_cast<int>(sizeof(int32_t)) * path.count, __FILE__, __LINE__, false));
    if (ids) std::memcpy(ids, path.ids, sizeof(int32_t) * static_cast<size_t>(path.count));
    return ids;
}
