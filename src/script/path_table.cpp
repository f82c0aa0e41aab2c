/*
 * Keeps an index-addressed table of paths as two parallel arrays, path pointers and names,
 * replaced together through one resize step. Adding and duplicating append an entry, while
 * deleting only empties its slot, so an index stays good until the whole table is freed. Loading
 * builds the new paths aside and touches the live table after the last record has been accepted.
 * Duplicating, assigning and deleting all go through the lookup that yields null for an empty or
 * outside index.
 */
#include "script/path_table.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/chunk_reader.h"
#include "core/memory_manager.h"
#include "script/path.h"
#include "script/runtime_error.h"

namespace {

struct PathMain {
    int count = 0;
    int capacity = 0;
    CPath** paths = nullptr;
    char** names = nullptr;
};
PathMain g_PathMain;

char* CopyName(const char* text)
{
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n), __FILE__, __LINE__, false));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

char* NewPathName(int index)
{
    char text[32];
    std::snprintf(text, sizeof text, "__newpath%d", index);
    return CopyName(text);
}

// Both arrays to exactly `slots` entries, new ones empty; false (table kept) on failure.
bool ResizeTable(int slots)
{
    CPath** paths = nullptr;
    char** names = nullptr;
    if (slots > 0) {
        const int bytes = slots * static_cast<int>(sizeof(void*));
        paths = static_cast<CPath**>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
        names = static_cast<char**>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
        if (!paths || !names) {
            MemoryManager::Free(paths);
            MemoryManager::Free(names);
            return false;
        }
    }
    // Entries past `slots` would be dropped without being freed, so callers either ask for more
    // than the count or empty the table first.
    const int kept = g_PathMain.count < slots ? g_PathMain.count : slots;
    for (int i = 0; i < kept; ++i) {
        paths[i] = g_PathMain.paths[i];
        names[i] = g_PathMain.names[i];
    }
    MemoryManager::Free(g_PathMain.paths);
    MemoryManager::Free(g_PathMain.names);
    g_PathMain.paths = paths;
    g_PathMain.names = names;
    g_PathMain.capacity = slots;
    g_PathMain.count = kept;
    return true;
}

void FreeEntry(int index)
{
    delete g_PathMain.paths[index];
    MemoryManager::Free(g_PathMain.names[index]);
    g_PathMain.paths[index] = nullptr;
    g_PathMain.names[index] = nullptr;
}

bool InTable(int index) { return index >= 0 && index < g_PathMain.count; }

}  // namespace

// Frees whatever a previous game left, so a restart cannot leak the old table.
void Path_Init() { Path_FreeAll(); }

bool Path_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error)
{
    uint32_t n = 0;
    // Testing size < 4 first keeps size - 4 from wrapping, and dividing instead of multiplying n
    // keeps a huge count from overflowing. A size of 12 allows at most 2 offsets.
    if (size < 4 || !image.U32(body, &n) || n > (size - 4) / 4) return *error = "PATH count does not fit its chunk", false;
    // Records and their points must lie inside the chunk; names live in the file's strings.
    const ImageReader chunk(image.base(), uint64_t(body) + size <= image.size() ? size_t(body) + size : image.size());
    std::vector<CPath*> staged(n, nullptr);
    std::vector<const char*> names(n, nullptr);
    auto refuse = [&](uint32_t i, const std::string& why) {
        // Unread and empty entries are still null here, so deleting the whole list also covers the
        // record that failed halfway.
        for (CPath* p : staged) delete p;
        *error = "PATH entry " + std::to_string(i) + ": " + why;
        return false;
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t record = 0, nameOffset = 0;
        chunk.U32(uint64_t(body) + 4 + 4ull * i, &record);
        if (record == 0) continue;
        // Offsets count from the start of the image, as `body` does, so the two compare directly.
        if (record < body) return refuse(i, "record lies before its chunk");
        if (!chunk.U32(record, &nameOffset)) return refuse(i, "record leaves its chunk");
        if (!image.Text(nameOffset, &names[i]) || !names[i]) return refuse(i, "name leaves the file");
        staged[i] = new CPath;
        std::string why;
        if (!staged[i]->Load(chunk, record, &why)) return refuse(i, why);
    }
    // The old entries go first, so the resize has nothing to carry over and leaves the count at 0;
    // it is set to n after the slots are filled.
    Path_FreeAll();
    if (!ResizeTable(static_cast<int>(n))) {
        for (CPath* p : staged) delete p;
        return *error = "out of memory for the path table", false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        g_PathMain.paths[i] = staged[i];
        g_PathMain.names[i] = staged[i] ? CopyName(names[i]) : nullptr;
    }
    g_PathMain.count = static_cast<int>(n);
    return true;
}

int Path_Add()
{
    if (g_PathMain.count >= g_PathMain.capacity) {
        // Growth is by half, which for tiny tables rounds to no gain: capacity 0 gives 0 and
        // becomes 11, capacity 1 gives 1 and becomes 12, while 11 becomes 16.
        int slots = g_PathMain.capacity * 3 / 2;
        if (slots <= g_PathMain.count) slots = g_PathMain.count + 11;
        if (!ResizeTable(slots)) return -1;
    }
    const int index = g_PathMain.count++;
    g_PathMain.paths[index] = new CPath;
    g_PathMain.names[index] = NewPathName(index);
    return index;
}

int Path_Duplicate(int index)
{
    const CPath* source = Path_Data(index);
    if (!source) return -1;
    const int copy = g_PathMain.count;
    // The resize moves only the pointers, so `source` stays valid across it. It also gives up
    // spare slots: with 12 entries and room for 16 the capacity becomes 13.
    if (!ResizeTable(copy + 1)) return -1;
    g_PathMain.count = copy + 1;
    g_PathMain.paths[copy] = new CPath;
    g_PathMain.paths[copy]->Assign(source);
    g_PathMain.names[copy] = NewPathName(copy);
    return copy;
}

bool Path_Assign(int target, int source)
{
    const CPath* from = Path_Data(source);
    if (!from || !InTable(target)) return false;
    // An empty entry assigned to itself has already returned false without an error. The return
    // below is reached when errors are suppressed; otherwise the report throws.
    if (target == source) {
        Code_RuntimeError("%s", "ERROR: Can not assign a path to itself!");
        return false;
    }
    if (!g_PathMain.paths[target]) g_PathMain.paths[target] = new CPath;
    g_PathMain.paths[target]->Assign(from);
    return true;
}

bool Path_Delete(int index)
{
    if (!Path_Exists(index)) return false;
    FreeEntry(index);
    return true;
}

CPath* Path_Data(int index) { return InTable(index) ? g_PathMain.paths[index] : nullptr; }

bool Path_Exists(int index) { return Path_Data(index) != nullptr; }

int Path_Find(const char* name)
{
    if (!name) return -1;
    // The lowest index wins among equal names, and entries without a name are skipped.
    for (int i = 0; i < g_PathMain.count; ++i)
        if (g_PathMain.paths[i] && g_PathMain.names[i] && std::strcmp(g_PathMain.names[i], name) == 0) return i;
    return -1;
}

const char* Path_Name(int index)
{
    if (!Path_Exists(index)) return "<undefined>";
    return g_PathMain.names[index] ? g_PathMain.names[index] : "";
}

int Path_Count() { return g_PathMain.count; }

int Path_CountLive()
{
    int live = 0;
    for (int i = 0; i < g_PathMain.count; ++i) live += g_PathMain.paths[i] ? 1 : 0;
    return live;
}

void Path_FreeAll()
{
    for (int i = 0; i < g_PathMain.count; ++i) FreeEntry(i);
    MemoryManager::Free(g_PathMain.paths);
    MemoryManager::Free(g_PathMain.names);
    // Resetting the count and pointers makes a repeated call harmless, as when start-up follows
    // shutdown.
    g_PathMain = PathMain{};
}

void Path_Shutdown() { Path_FreeAll(); }
