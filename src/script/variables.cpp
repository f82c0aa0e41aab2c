/*
 * Translates between variable names and ids, holds the names of each function's locals, and maps
 * code offsets to source lines. Code_Variable_Init empties the name tables and the line cache for
 * a new game; the allocating lookups then fill them, asking the installed built-in functions
 * before making an id. For source lines, VMDebugInfo_Find turns a code offset into an entry whose
 * source position Code_GetSourceLine and Code_GetSourceLineText look up in a cached line table.
 * The two generation counters let callers notice that ids or name mappings they kept may be stale.
 */
#include "script/variables.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "script/code_unit.h"
#include "script/game_code.h"

namespace {

BuiltinVariableFindFn g_BuiltinFind = nullptr;
BuiltinVariableNameFn g_BuiltinName = nullptr;

// Names are owned strings; a null element of the table is a free position.
std::vector<std::unique_ptr<std::string>> g_Names;
std::vector<std::string> g_SecondNames;
// Can also hold ids entered by Code_Variable_AddName, which have no matching element in g_Names.
std::unordered_map<std::string, int> g_NameMap;
// Raised whenever the table starts anew, so callers that keep an id can tell it went stale.
int g_TableGeneration = 0;
uint32_t g_NameGeneration = 0;  // changes whenever g_NameMap gains, loses or remaps a name
std::vector<std::string> g_GlobalNames;
std::vector<FunctionLocals> g_FunctionLocals;

// Code_Variable_IsNamed compares against this pointer, not its text, so failed lookups must return
// this very constant.
const char* const kUnknown = "<unknown variable>";

int BuiltinId(const char* name) { return g_BuiltinFind ? g_BuiltinFind(name) : -1; }

struct LineEntry {
    int position;
    int line;
    std::string file;
    bool hasFile;
};

struct SourceLineTable {
    int lines = 0;
    size_t length = 0;
    std::vector<LineEntry> entries;
};

// Keyed by the text's address, so a text must stay in place and unchanged while its table is
// cached.
std::unordered_map<const char*, std::unique_ptr<SourceLineTable>> g_LineCache;

// Length of the UTF-8 sequence by its lead byte alone, never past the terminator.
size_t SeqLength(const char* p)
{
    unsigned char c = static_cast<unsigned char>(*p);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence cut short by the terminator ends there, so a scan cannot step over the zero: a
    // lead byte of 0xE2 followed by zero has length 1, not 3.
    for (size_t i = 1; i < n; ++i)
        if (p[i] == 0) return i;
    return n;
}

std::unique_ptr<SourceLineTable> BuildLines(const char* text)
{
    auto t = std::make_unique<SourceLineTable>();
    t->length = std::strlen(text);
    int newlines = 0;
    for (const char* p = text; *p; p += SeqLength(p))
        if (*p == '\n') ++newlines;
    t->lines = newlines + 1;
    // Room for the first line, one entry per newline and the closing entry.
    t->entries.reserve(newlines + 2);
    t->entries.push_back({0, 1, {}, false});
    int position = 0, line = 1;
    std::string file;
    bool hasFile = false;
    for (const char* p = text; *p; p += SeqLength(p), ++position) {
        if (*p != '\n') continue;
        const char* q = p + 1;
        // A directive changes the numbering and file name for the lines from here on. After "#line
        // scr 10" line is set to 9, so the directive's own line is entered as 10 and the following
        // one as 11. Only q moves ahead; the outer scan still walks the directive's text to keep
        // position right.
        if (std::strncmp(q, "#line ", 6) == 0) {
            q += 6;
            const char* b = q;
            while (*q && *q != ' ' && *q != '\n') ++q;
            file.assign(b, q);
            hasFile = true;
            while (*q == ' ') ++q;
            // The digit loop stops once n reaches 100000000, so n stays at or below 999999999 and
            // fits an int.
            long n = 0;
            while (*q >= '0' && *q <= '9' && n < 100000000) n = n * 10 + (*q++ - '0');
            line = static_cast<int>(n) - 1;
        }
        t->entries.push_back({position, line + 1, file, hasFile});
        ++line;
    }
    t->entries.push_back({position, line, {}, false});
    return t;
}

const SourceLineTable& LinesFor(const char* text)
{
    auto it = g_LineCache.find(text);
    if (it == g_LineCache.end()) it = g_LineCache.emplace(text, BuildLines(text)).first;
    // The table sits behind a unique_ptr, so this reference survives rehashing and ends when the
    // cache is cleared.
    return *it->second;
}

} // namespace

void Code_Variable_SetBuiltinLookup(BuiltinVariableFindFn find, BuiltinVariableNameFn name)
{
    g_BuiltinFind = find;
    g_BuiltinName = name;
}

void Code_Variable_Init(int /*globals*/, int entries, int /*largestLocals*/)
{
    // The global count comes straight from the file and nothing fills the second table, so
    // it is not sized by it; the entry count is bounded by the chunk that was measured.
    g_Names.clear();
    // A negative count would turn into a huge size and make reserve throw.
    g_Names.reserve(std::max(entries, 0));
    g_SecondNames.clear();
    g_NameMap.clear();
    ++g_NameGeneration;
    g_GlobalNames.clear();
    // Line tables are filed under their text's address; the texts of the game loaded before
    // are gone and a new one may reuse an address.
    g_LineCache.clear();
    ++g_TableGeneration;
}

int Code_Variable_FindAllocInstance(const char* name, int /*kind*/, int /*storedId*/)
{
    if (name == nullptr) return -1;
    // A match here returns the bare index, without VARIABLE_ID_BASE, and wins over the map and the
    // built-ins.
    for (size_t i = 0; i < g_SecondNames.size(); ++i)
        if (g_SecondNames[i] == name) return static_cast<int>(i);
    auto it = g_NameMap.find(name);
    // A name mapped to a negative id is treated as absent and may get a new id below;
    // Code_Variable_FindAlloc returns such an id as it is.
    if (it != g_NameMap.end() && it->second >= 0) return it->second;
    int b = BuiltinId(name);
    if (b >= 0) return b;
    // Appends at the end even when earlier positions are free, so the nth name added this way to a
    // fresh table gets VARIABLE_ID_BASE + n - 1.
    int position = static_cast<int>(g_Names.size());
    g_Names.push_back(std::make_unique<std::string>(name));
    int id = position + VARIABLE_ID_BASE;
    g_NameMap[name] = id;
    ++g_NameGeneration;
    return id;
}

int Code_Variable_FindAlloc(void*, const char* name)
{
    if (name == nullptr) return -1;
    auto it = g_NameMap.find(name);
    if (it != g_NameMap.end()) return it->second;
    int b = BuiltinId(name);
    if (b >= 0) return b;
    // Takes the first free position, so an id can be used again; the table grows only when no
    // position is free.
    size_t position = 0;
    while (position < g_Names.size() && g_Names[position]) ++position;
    if (position == g_Names.size()) g_Names.emplace_back();
    g_Names[position] = std::make_unique<std::string>(name);
    int id = static_cast<int>(position) + VARIABLE_ID_BASE;
    g_NameMap[name] = id;
    ++g_NameGeneration;
    return id;
}

int Code_Variable_Lookup(void*, const char* name) { return Code_Variable_LookupId(name); }

int Code_Variable_LookupId(const char* name)
{
    // Built-ins are not consulted, so their names give -1 unless they were entered in the map.
    if (name == nullptr) return -1;
    auto it = g_NameMap.find(name);
    return it == g_NameMap.end() ? -1 : it->second;
}

int Code_Variable_FindForDebugger(const char* name, int scope)
{
    int b = name ? BuiltinId(name) : -1;
    if (b >= 0) return b;
    // Built-ins were answered above in any scope; other names are looked up only in these scopes.
    if (scope == 0 || scope == 1 || scope == 2 || scope == 4) return Code_Variable_LookupId(name);
    return -1;
}

void Code_Variable_AddName(const char* name, int id)
{
    if (!name) return;
    // Replaces an earlier id of the same name and leaves g_Names alone, which is why
    // Code_Variable_GetName has to search the map by value.
    g_NameMap[name] = id;
    ++g_NameGeneration;
}

const char* Code_Variable_GetName(void*, int, int id)
{
    if (id < VARIABLE_ID_BASE) {
        const char* n = g_BuiltinName ? g_BuiltinName(id) : nullptr;
        return n ? n : kUnknown;
    }
    size_t position = static_cast<size_t>(id - VARIABLE_ID_BASE);
    if (GameCode_IsVersion15()) {
        // A free position yields null, not the unknown text; callers that cannot take null use
        // Code_Variable_GetNameChecked.
        if (position < g_Names.size()) return g_Names[position] ? g_Names[position]->c_str() : nullptr;
        // Ids entered with Code_Variable_AddName have no table position.
        for (const auto& [name, value] : g_NameMap)
            if (value == id) return name.c_str();
        return kUnknown;
    }
    // Before version 15, ids from the base upwards are read as positions in the global name table.
    return position < g_GlobalNames.size() ? g_GlobalNames[position].c_str() : kUnknown;
}

const char* Code_Variable_GetNameChecked(void* holder, int scope, int id)
{
    // Negative ids are turned away here, so they do not reach the built-in name function.
    if (id >= 0 && id < VARIABLE_ID_BASE) return Code_Variable_GetName(holder, scope, id);
    if (id < VARIABLE_ID_BASE) return kUnknown;
    const char* n = Code_Variable_GetName(holder, scope, id);
    return n ? n : kUnknown;
}

bool Code_Variable_IsNamed(int id)
{
    if (id < 0) return false;
    // A built-in's name leads back to its id; any other id gets a stand-in text.
    if (id < VARIABLE_ID_BASE) return g_BuiltinFind && g_BuiltinName && g_BuiltinFind(g_BuiltinName(id)) == id;
    const char* n = Code_Variable_GetName(nullptr, 0, id);
    return n && n != kUnknown;
}

int Code_Variable_FindGlobal(const char* name)
{
    if (name == nullptr) return -1;
    int b = BuiltinId(name);
    if (b >= 0) return b;
    return Code_Variable_FindAllocGlobalName(name);
}

const char* Code_Variable_GetGlobalName(int id)
{
    size_t position = static_cast<size_t>(id) - VARIABLE_ID_BASE;
    // The test on id also guards position, which wraps to a huge number for ids below the base.
    return id >= VARIABLE_ID_BASE && position < g_GlobalNames.size() ? g_GlobalNames[position].c_str() : kUnknown;
}

int Code_Variable_FindAllocGlobalName(const char* name)
{
    if (name == nullptr) return -1;
    // The search keeps names unique: asking twice for one name returns the same id and adds
    // nothing.
    int found = Code_Variable_FindGlobalName(name);
    if (found >= 0) return found;
    g_GlobalNames.emplace_back(name);
    return static_cast<int>(g_GlobalNames.size()) - 1 + VARIABLE_ID_BASE;
}

int Code_Variable_FindGlobalName(const char* name)
{
    if (name == nullptr) return -1;
    for (size_t i = 0; i < g_GlobalNames.size(); ++i)
        if (g_GlobalNames[i] == name) return static_cast<int>(i) + VARIABLE_ID_BASE;
    return -1;
}

int Code_Variable_FindSecond(const char* name)
{
    if (name == nullptr) return -1;
    for (size_t i = 0; i < g_SecondNames.size(); ++i)
        if (g_SecondNames[i] == name) return static_cast<int>(i);
    return -1;
}

void Code_Variable_Term() {}

int Code_Variable_TableGeneration() { return g_TableGeneration; }

uint32_t Code_Variable_NameGeneration() { return g_NameGeneration; }

// Counts table positions, free ones included, and leaves out names entered by
// Code_Variable_AddName.
int Code_Variable_Count() { return static_cast<int>(g_Names.size()); }

// Reads count records, each a local count and a name reference followed by 8 bytes per local, so a
// record with 2 locals takes 24 bytes. The old table is dropped at once and the new one is built
// aside, so a failure leaves the table empty, not half filled. On failure error receives the
// reason and must not be null.
bool Code_LoadFunctionLocals(const ImageReader& image, uint64_t offset, uint64_t end, uint32_t count,
                             std::string* error)
{
    g_FunctionLocals.clear();
    std::vector<FunctionLocals> table;
    // Each record takes at least 8 bytes: a damaged count cannot ask for more than the chunk holds.
    table.reserve(std::min<uint64_t>(count, offset < end ? (end - offset) / 8 : 0));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0, nameRef = 0;
        const char* name = nullptr;
        if (offset + 8 > end || !image.U32(offset, &n) || !image.U32(offset + 4, &nameRef) ||
            !image.Text(nameRef, &name)) {
            *error = "function locals record " + std::to_string(i) + " leaves its chunk";
            return false;
        }
        offset += 8;
        // The check above ensures offset does not exceed end, so the subtraction cannot wrap.
        // Dividing avoids overflow in n * 8: 20 bytes left allow 2 locals, and a claim of 3 fails
        // before anything is reserved.
        if (n > (end - offset) / 8) {
            *error = "function locals record " + std::to_string(i) + " claims " + std::to_string(n) +
                     " locals past the end of its chunk";
            return false;
        }
        FunctionLocals& f = table.emplace_back();
        if (name) f.codeName = name;
        f.locals.reserve(n);
        for (uint32_t k = 0; k < n; ++k, offset += 8) {
            uint32_t localRef = 0;
            const char* local = nullptr;
            // Only the second word of each 8-byte local is used; the first is skipped.
            if (!image.U32(offset + 4, &localRef) || !image.Text(localRef, &local)) {
                *error = "local name reference of function locals record " + std::to_string(i) + " leaves the file";
                return false;
            }
            f.locals.push_back(local ? local : "");
        }
    }
    g_FunctionLocals.swap(table);
    return true;
}

const std::vector<FunctionLocals>& Code_FunctionLocals() { return g_FunctionLocals; }
void Code_FreeFunctionLocals() { g_FunctionLocals.clear(); }

// Binary search over packed 8-byte entries, which must be sorted by rising code offset. With
// offsets 0, 8 and 20, a codeOffset of 12 finds the entry at 8.
std::optional<VMDebugEntry> VMDebugInfo_Find(const VMBuffer* debugInfo, int codeOffset)
{
    if (debugInfo == nullptr || debugInfo->data == nullptr) return std::nullopt;
    int count = debugInfo->size / 8;
    if (count <= 0) return std::nullopt;
    auto at = [&](int i) {
        VMDebugEntry e;
        // Copied out because the byte buffer need not be aligned for VMDebugEntry.
        std::memcpy(&e, debugInfo->data + 8 * static_cast<size_t>(i), sizeof e);
        return e;
    };
    // With this case gone, entry lo is at or below codeOffset throughout the search.
    if (at(0).codeOffset > codeOffset) return std::nullopt;
    int lo = 0, hi = count - 1;  // last entry whose code offset is not above codeOffset
    while (lo < hi) {
        // Rounds up so that lo = mid makes progress: with lo 3 and hi 4, rounding down would give
        // 3 again and loop forever.
        int mid = lo + (hi - lo + 1) / 2;
        if (at(mid).codeOffset <= codeOffset)
            lo = mid;
        else
            hi = mid - 1;
    }
    return at(lo);
}

int Code_GetSourceLine(const VMDebugEntry* entry, const char* text, char** file)
{
    if (entry == nullptr || text == nullptr) return -1;
    const SourceLineTable& t = LinesFor(text);
    int pos = entry->sourcePosition;
    // The closing entry only bounds the last line; it starts none.
    auto first = t.entries.begin(), closing = t.entries.end() - 1;
    auto it = std::upper_bound(first, closing, pos, [](int p, const LineEntry& e) { return p < e.position; });
    if (it == first) return -1;
    --it;
    if (pos >= (it + 1)->position) return -1;
    // The caller owns the copy and must release it with delete[]. When no directive named a file,
    // *file is left as it was.
    if (file && it->hasFile) {
        char* copy = new char[it->file.size() + 1];
        std::memcpy(copy, it->file.c_str(), it->file.size() + 1);
        *file = copy;
    }
    return it->line;
}

const char* Code_GetSourceLineText(const VMDebugEntry* entry, const char* text)
{
    // One buffer serves every call, so the next call overwrites the text returned before.
    static char buffer[256];
    if (entry == nullptr || text == nullptr) return "<unknown source line>";
    const SourceLineTable& t = LinesFor(text);
    // Keeps the position inside the text; for an empty text the last position would be -1, which
    // becomes 0.
    int limit = std::max(0, std::min(entry->sourcePosition, t.entries.back().position - 1));
    const char* p = text;
    const char* lineStart = text;
    // Steps by sequences because limit counts characters, not bytes. In "ab\ncd" position 3 passes
    // the newline and leaves lineStart at "cd".
    for (int i = 0; i < limit && *p; ++i) {
        if (*p == '\n') lineStart = p + SeqLength(p);
        p += SeqLength(p);
    }
    size_t n = 0;
    for (const char* q = lineStart; *q && *q != '\n';) {
        size_t len = SeqLength(q);
        // Stops before a sequence that would not fit beside the terminator, so a long line is cut
        // between characters, at 255 bytes at most.
        if (n + len >= sizeof buffer) break;
        std::memcpy(buffer + n, q, len);
        n += len;
        q += len;
    }
    buffer[n] = 0;
    return buffer;
}
