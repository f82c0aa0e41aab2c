#include "sequences/track_path.h"

uint32_t TrackPath_Hash(const TrackPath& path)
{
    uint32_t h = 0;
    for (int32_t i = 0; i < path.count; ++i) {
        const uint32_t a = static_cast<uint32_t>(path.ids[i]);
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
    auto* ids = static_cast<int32_t*>(
        MemoryManager::Alloc(static_cast<int>(sizeof(int32_t)) * path.count, __FILE__, __LINE__, false));
    if (ids) std::memcpy(ids, path.ids, sizeof(int32_t) * static_cast<size_t>(path.count));
    return ids;
}
