#include "world/high_scores.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/global_objects.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/value.h"

namespace {

struct HighScoreEntry {
    char* name;  // owned, null: no name
    int32_t value;
};

struct HighScoreTable {
    bool changed;
    HighScoreEntry entries[kHighScoreCount];
};

HighScoreTable g_HighScores = {};
RefString* g_DefaultPlayerName = nullptr;
HighScoreSaveAreaFn g_saveArea = nullptr;
HighScoreReplaceFn g_replace = nullptr;

constexpr char kMagic[4] = {'H', 'I', 'S', 'C'};
constexpr uint32_t kHeaderBytes = 8;
constexpr uint8_t kPadByte = 0xF0;

// A new copy of the first `length` bytes of `text`, terminated; null when out of memory.
char* CopyText(const char* text, size_t length) {
    if (length >= 0x7FFFFFFF) return nullptr;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(length + 1), __FILE__, __LINE__, false));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void SetName(HighScoreEntry& entry, char* name) {
    MemoryManager::Free(entry.name);
    entry.name = name;
}

void CreateDefaultName() {
    if (!g_DefaultPlayerName) g_DefaultPlayerName = RefString_Create(kDefaultPlayerName);
}

void ReleaseDefaultName() {
    RefString_Release(g_DefaultPlayerName);
    g_DefaultPlayerName = nullptr;
}

std::string FilePath() {
    const char* folder = g_saveArea ? g_saveArea() : nullptr;
    if (!folder || !*folder) return {};
    std::string path = folder;
    if (path.back() != '/') path += '/';
    return path + kHighScoreFileName;
}

// How many bytes of the name the file gets. A reader refuses longer names and with them every
// later entry, so a longer name is cut, at a character boundary, rather than lose the table.
size_t StoredNameLength(const char* name) {
    size_t length = name ? std::strlen(name) : 0;
    if (length <= kHighScoreMaxNameBytes) return length;
    length = kHighScoreMaxNameBytes;
    while (length > 0 && (static_cast<uint8_t>(name[length]) & 0xC0) == 0x80) --length;
    return length;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> EncodeTable() {
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    PutU32(out, 0);  // the size, known at the end
    for (const HighScoreEntry& e : g_HighScores.entries) {
        const size_t length = StoredNameLength(e.name);
        PutU32(out, static_cast<uint32_t>(length));
        out.insert(out.end(), e.name, e.name + length);
        out.resize(out.size() + ((4 - length % 4) % 4), kPadByte);
        PutU32(out, e.name ? static_cast<uint32_t>(e.value) : 0u);
    }
    const auto size = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    return out;
}

// The whole file in a new memory-manager block; null when it is missing or unreadable.
uint8_t* ReadWholeFile(const std::string& path, size_t* size) {
    *size = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    uint8_t* data = nullptr;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    if (length >= 0 && length < 0x7FFFFFFF && std::fseek(f, 0, SEEK_SET) == 0) {
        data = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<int>(length) + 1, __FILE__, __LINE__, false));
        if (data) {
            *size = std::fread(data, 1, static_cast<size_t>(length), f);
            if (std::ferror(f)) {
                MemoryManager::Free(data);
                data = nullptr;
                *size = 0;
            }
        }
    }
    std::fclose(f);
    if (!data) g_ErrorConsole->Output("Unable to read %s\n", path.c_str());
    return data;
}

struct ParsedEntry {
    const uint8_t* name;
    uint32_t length;
    int32_t value;
};

// Walks the entries of a file whose header is valid, never past `end` (the stored size). A
// name longer than the limit ends the walk there: *stop is that entry's place (0-based), or
// kHighScoreCount when all ten were read. False when an entry runs past the end.
bool ParseEntries(const uint8_t* data, uint32_t end, ParsedEntry* out, int* stop, uint32_t* failedAt) {
    uint32_t pos = kHeaderBytes;
    *stop = kHighScoreCount;
    for (int i = 0; i < kHighScoreCount; ++i) {
        *failedAt = pos;
        if (end < pos || end - pos < 4) return false;
        const uint32_t length = GetU32(data + pos);
        pos += 4;
        if (length > kHighScoreMaxNameBytes) {
            *stop = i;
            return true;
        }
        const uint32_t padded = (length + 3) & ~3u;
        if (end - pos < padded || end - pos - padded < 4) return false;
        out[i].name = data + pos;
        out[i].length = length;
        pos += padded;
        out[i].value = static_cast<int32_t>(GetU32(data + pos));
        pos += 4;
    }
    return true;
}

void LoadFrom(const std::string& path) {
    size_t size = 0;
    uint8_t* data = ReadWholeFile(path, &size);
    if (!data) return;
    HighScore_LoadFromMemory(data, size, path.c_str());
    MemoryManager::Free(data);
}

void SetReal(RValue& result, double value) {
    RValue_Free(&result);
    RValue_SetReal(&result, value);
}

}  // namespace

void HighScore_LoadFromMemory(const uint8_t* data, size_t size, const char* source) {
    // A foreign file, or one too short to be ours, is not ours to complain about.
    if (!data || size < kHeaderBytes || std::memcmp(data, kMagic, 4) != 0) return;
    const uint32_t stored = GetU32(data + 4);
    if (stored > size) {
        g_ErrorConsole->Output("%s is truncated (%u of %u bytes); high scores not loaded\n", source,
                               static_cast<unsigned>(size), static_cast<unsigned>(stored));
        return;
    }
    // Bytes after the stored size are not the table's.
    ParsedEntry parsed[kHighScoreCount] = {};
    int stop = kHighScoreCount;
    uint32_t failedAt = 0;
    if (!ParseEntries(data, stored, parsed, &stop, &failedAt)) {
        g_ErrorConsole->Output("%s is damaged (an entry at byte %u runs past its end); high scores not loaded\n",
                               source, static_cast<unsigned>(failedAt));
        return;
    }
    for (int i = 0; i < stop; ++i) {
        HighScoreEntry& e = g_HighScores.entries[i];
        SetName(e, parsed[i].length ? CopyText(reinterpret_cast<const char*>(parsed[i].name), parsed[i].length) : nullptr);
        e.value = parsed[i].value;
    }
    // The entry with the over-long name keeps its value but loses its name; later ones stay.
    if (stop < kHighScoreCount) SetName(g_HighScores.entries[stop], nullptr);
}

void HighScore_RegisterGlobals() {
    GlobalObjects_Register(kGlobalOrder_DefaultPlayerName, "DefaultPlayerName", CreateDefaultName, ReleaseDefaultName);
}

const char* HighScore_DefaultName() { return g_DefaultPlayerName ? g_DefaultPlayerName->text : nullptr; }

void HighScore_SetSaveArea(HighScoreSaveAreaFn folder) { g_saveArea = folder; }

void HighScore_SetFileWriter(HighScoreReplaceFn replace) { g_replace = replace; }

void HighScore_Init() {
    const char* name = HighScore_DefaultName();
    if (!name) name = "";
    for (HighScoreEntry& e : g_HighScores.entries) {
        SetName(e, CopyText(name, std::strlen(name)));
        e.value = 0;
    }
}

void HighScore_Clear() { HighScore_Init(); }

void HighScore_Load() {
    const std::string path = FilePath();
    if (!path.empty()) LoadFrom(path);
    g_HighScores.changed = false;
}

void HighScore_Save() {
    if (!g_HighScores.changed) return;
    // Whatever happens to the file, the changes are written at most once.
    g_HighScores.changed = false;
    const std::string path = FilePath();
    if (path.empty() || !g_replace) return;
    // The finished image replaces the file whole; a failed write leaves the old table.
    const std::vector<uint8_t> image = EncodeTable();
    g_replace(path.c_str(), image.data(), static_cast<int>(image.size()));
}

void HighScore_Add(const char* name, int value) {
    int at = 0;
    while (at < kHighScoreCount && g_HighScores.entries[at].value >= value) ++at;
    if (at == kHighScoreCount) return;
    HighScoreEntry* entries = g_HighScores.entries;
    MemoryManager::Free(entries[kHighScoreCount - 1].name);
    for (int i = kHighScoreCount - 1; i > at; --i) entries[i] = entries[i - 1];
    entries[at].name = name ? CopyText(name, std::strlen(name)) : nullptr;
    entries[at].value = value;
    g_HighScores.changed = true;
}

const char* HighScore_GetName(int place) {
    return place >= 1 && place <= kHighScoreCount ? g_HighScores.entries[place - 1].name : nullptr;
}

int HighScore_GetValue(int place) {
    return place >= 1 && place <= kHighScoreCount ? g_HighScores.entries[place - 1].value : 0;
}

bool HighScore_Changed() { return g_HighScores.changed; }

void HighScore_BuiltinClear(RValue&, CInstance*, CInstance*, int, RValue*) { HighScore_Clear(); }

void HighScore_BuiltinAdd(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const char* name = TWGS(args, 0);
    HighScore_Add(name, TWGI32(args, 1));
}

void HighScore_BuiltinValue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, HighScore_GetValue(TWGI32(args, 0)));
}

void HighScore_BuiltinName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RValue_SetString(&result, HighScore_GetName(TWGI32(args, 0)));
}

void HighScore_BuiltinDraw(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The arguments are read (and checked) as the drawing will read them.
    for (int i = 0; i < 4; ++i) TWGI32(args, i);
}
