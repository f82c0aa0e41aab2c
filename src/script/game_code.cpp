/*
 * Turns the string and code tables of a loaded image into checked lists and answers whether a file
 * offset lies in bytecode. GameCode_SetImage comes first, since both loaders read through the
 * image it stores and it empties what they built; the format flag must be set before
 * GameCode_LoadCode. That loader fills the entry list, from which BuildRegion derives the byte
 * ranges the region queries search. A failed load leaves its own table empty and describes the
 * failure in the error string.
 */
#include "script/game_code.h"

#include <algorithm>
#include <vector>

namespace {

struct Range {
    uint64_t begin, end;
};

ImageReader g_Image;
bool g_Version15 = false;
bool g_HasCode = false;
std::vector<const char*> g_Strings;
std::vector<CodeEntry> g_Entries;
std::vector<Range> g_Region;  // sorted, merged

// Collapses the entries' bytecode spans into disjoint ranges with gaps between them, so a lookup
// needs to test just one range. Spans {100,140}, {140,200} and {300,320} become {100,200} and
// {300,320}.
void BuildRegion()
{
    g_Region.clear();
    g_Region.reserve(g_Entries.size());
    for (const CodeEntry& e : g_Entries) {
        if (e.length == 0) continue;
        uint64_t b = g_Image.OffsetOf(e.bytecode);
        g_Region.push_back({b, b + e.length});
    }
    // Entries usually come in file order: then there is nothing to sort.
    auto before = [](const Range& a, const Range& b) { return a.begin < b.begin; };
    if (!std::is_sorted(g_Region.begin(), g_Region.end(), before)) std::sort(g_Region.begin(), g_Region.end(), before);
    std::vector<Range> merged;
    merged.reserve(g_Region.size());
    for (const Range& r : g_Region) {
        // Touching ranges merge as well as overlapping ones, so bytes that run from one entry
        // straight into the next count as inside. The max matters for nested spans: {120,150}
        // after {100,200} must not pull the end back to 150.
        if (!merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    g_Region.swap(merged);
}

std::string At(const char* what, uint64_t offset)
{
    return std::string(what) + " at offset " + std::to_string(offset);
}

} // namespace

void GameCode_SetImage(uint8_t* base, size_t size)
{
    g_Image = base ? ImageReader(base, size) : ImageReader();
    g_HasCode = false;
    g_Strings.clear();
    g_Entries.clear();
    g_Region.clear();
}

const ImageReader& GameCode_Image() { return g_Image; }

// The second test rejects the one-past-the-end pointer, which addresses no byte of the image.
bool GameData_Contains(const void* p) { return g_Image.ContainsPtr(p, 0) && p != g_Image.base() + g_Image.size(); }

// GameCode_SetImage leaves this flag alone, and changing it does not reread entries already
// loaded.
void GameCode_SetVersion15(bool on) { g_Version15 = on; }
bool GameCode_IsVersion15() { return g_Version15; }

bool GameCode_LoadStrings(uint32_t body, uint32_t size, std::string* error)
{
    g_Strings.clear();
    uint32_t count = 0;
    if (size < 4 || !g_Image.U32(body, &count)) {
        *error = "STRG chunk too short for its count";
        return false;
    }
    // Dividing the chunk size instead of multiplying the count keeps a huge count from
    // overflowing. A size of 20 leaves room for (20 - 4) / 4 = 4 offsets.
    if (count > (size - 4) / 4) {
        *error = "STRG count " + std::to_string(count) + " does not fit its chunk";
        return false;
    }
    g_Strings.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t rec = 0;
        g_Image.U32(body + 4 + 4ull * i, &rec);
        if (!g_Image.StringRecord(rec, &g_Strings[i])) {
            // Drops the strings already read, so String_Get cannot see a half-filled table.
            g_Strings.clear();
            *error = At("STRG string record", rec) + " leaves the file";
            return false;
        }
    }
    return true;
}

bool GameCode_LoadCode(uint32_t body, uint32_t size, std::string* error)
{
    g_Entries.clear();
    g_Region.clear();
    // Stays false on every failing path and turns true after the region is built; a count of zero
    // still succeeds.
    g_HasCode = false;
    uint32_t count = 0;
    if (size < 4 || !g_Image.U32(body, &count)) {
        *error = "CODE chunk too short for its count";
        return false;
    }
    if (count > (size - 4) / 4) {
        *error = "CODE count " + std::to_string(count) + " does not fit its chunk";
        return false;
    }
    g_Entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        CodeEntry& e = g_Entries[i];
        uint32_t at = 0, nameRef = 0;
        g_Image.U32(body + 4 + 4ull * i, &at);
        e.fileOffset = at;
        uint64_t start = 0;
        bool ok = g_Image.U32(at, &nameRef) && g_Image.U32(uint64_t(at) + 4, &e.length);
        if (ok && g_Version15) {
            int32_t rel = 0;
            ok = g_Image.U16(uint64_t(at) + 8, &e.locals) && g_Image.U16(uint64_t(at) + 10, &e.argWord) &&
                 g_Image.I32(uint64_t(at) + 12, &rel) && g_Image.U32(uint64_t(at) + 16, &e.blockOffset);
            // The stored offset is relative to its own field, 12 bytes into the record: a record
            // at 1000 with -200 starts its bytecode at 812. Signed 64-bit arithmetic lets a result
            // before the file show up as negative instead of wrapping.
            int64_t s = int64_t(at) + 12 + rel;
            ok = ok && s >= 0;
            start = ok ? uint64_t(s) : 0;
        } else {
            // In the older layout the bytecode directly follows the name reference and length, 4
            // bytes each.
            start = uint64_t(at) + 8;
        }
        if (!ok) {
            g_Entries.clear();
            *error = At(("code entry " + std::to_string(i)).c_str(), at) + " leaves the file";
            return false;
        }
        if (!g_Image.Text(nameRef, &e.name)) {
            g_Entries.clear();
            *error = "code entry " + std::to_string(i) + " has a name reference outside the file";
            return false;
        }
        e.bytecode = g_Image.Ptr(start, e.length);
        if (e.bytecode == nullptr) {
            g_Entries.clear();
            *error = "bytecode of code entry " + std::to_string(i) + " (" + std::to_string(e.length) +
                     " bytes at offset " + std::to_string(start) + ") leaves the file";
            return false;
        }
    }
    BuildRegion();
    g_HasCode = true;
    return true;
}

bool GameCode_HasCode() { return g_HasCode; }

int String_Count() { return static_cast<int>(g_Strings.size()); }
const char* String_Get(int index)
{
    return index >= 0 && index < static_cast<int>(g_Strings.size()) ? g_Strings[index] : nullptr;
}

int Code_EntryCount() { return static_cast<int>(g_Entries.size()); }
// The pointer refers into the entry vector, so the next GameCode_LoadCode or GameCode_SetImage
// invalidates it.
const CodeEntry* Code_GetEntry(int index)
{
    return index >= 0 && index < static_cast<int>(g_Entries.size()) ? &g_Entries[index] : nullptr;
}

bool GameCode_InCodeRegion(uint64_t offset, uint64_t bytes)
{
    // Finds the first range that begins after the offset; the one before it is the sole candidate.
    // With {100,200} and {300,320}, 4 bytes at 196 fit, while 8 bytes end at 204 and fail.
    auto it = std::upper_bound(g_Region.begin(), g_Region.end(), offset,
                               [](uint64_t o, const Range& r) { return o < r.begin; });
    if (it == g_Region.begin()) return false;
    --it;
    return offset >= it->begin && offset + bytes <= it->end;
}

bool GameCode_InCodeRegionNear(uint64_t offset, uint64_t bytes, size_t* hint)
{
    // The ranges are sorted and disjoint: a range that holds the bytes is the one a search
    // would find, so the hinted range and the one after it can be tried first.
    const size_t n = g_Region.size();
    for (size_t i = *hint; i < n && i <= *hint + 1; ++i) {
        const Range& r = g_Region[i];
        // The offset lies before this range, so later ones cannot hold it either; the full search
        // handles steps backward. A hint past the end of the list skips the loop and is also
        // handled there.
        if (offset < r.begin) break;
        if (offset + bytes <= r.end) {
            *hint = i;
            return true;
        }
    }
    auto it = std::upper_bound(g_Region.begin(), g_Region.end(), offset,
                               [](uint64_t o, const Range& r) { return o < r.begin; });
    if (it == g_Region.begin()) return false;
    --it;
    *hint = static_cast<size_t>(it - g_Region.begin());
    return offset >= it->begin && offset + bytes <= it->end;
}

// Start and end bound the whole region, gaps included, so an offset between them may still lie
// outside the code. Both are 0 when there are no ranges.
uint64_t GameCode_RegionStart() { return g_Region.empty() ? 0 : g_Region.front().begin; }
uint64_t GameCode_RegionEnd() { return g_Region.empty() ? 0 : g_Region.back().end; }
