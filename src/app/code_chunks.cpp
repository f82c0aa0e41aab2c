#include "app/code_chunks.h"
#include "script/global_variables.h"

#include <algorithm>

#include "core/console.h"
#include "script/bytecode.h"
#include "script/function_registry.h"
#include "script/game_code.h"
#include "script/variables.h"

namespace {

VariableCounts g_Counts;
std::vector<int> g_GameEnd;

// One bit per byte of the code region: set once a chain has patched it.
std::vector<uint64_t> g_Patched;
uint64_t g_PatchedBase = 0;

std::string LoadError(const char* what, const char* name)
{
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "Error on load\nUnable to find %s %s\n", what, name ? name : "(null)");
    return buffer;
}

bool TakeWord(uint64_t pos)
{
    if (g_Patched.empty()) {
        g_PatchedBase = GameCode_RegionStart();
        uint64_t bytes = GameCode_RegionEnd() - g_PatchedBase;
        g_Patched.assign(bytes / 64 + 1, 0);
    }
    // The word's four bits, in one bitmap word or across two (the caller has checked that
    // the word lies in the region, so the second bitmap word exists).
    const uint64_t rel = pos - g_PatchedBase;
    const unsigned bit = static_cast<unsigned>(rel & 63);
    uint64_t* at = &g_Patched[rel >> 6];
    const uint64_t low = 0xFull << bit;
    const uint64_t high = bit > 60 ? 0xFull >> (64 - bit) : 0;
    if ((at[0] & low) | (high ? at[1] & high : 0)) return false;
    at[0] |= low;
    if (high) at[1] |= high;
    return true;
}

int64_t SignExtend(uint32_t v, int bits)
{
    uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return static_cast<int64_t>(static_cast<int32_t>((v ^ m) - m));
}

// One occurrence chain being walked: `wordAt` is added to each link to find the word that
// is patched. Variable links keep their top five flag bits and carry a sign-extended
// distance in the low `distanceBits`; function links are replaced whole and their old word
// is the distance.
struct Chain {
    const char* kind;
    const char* name;
    int64_t occ;
    int32_t remaining;
    uint32_t wordAt;
    uint32_t value;
    int distanceBits;  // 0: function chain
    int32_t link = 0;
    size_t region = 0;  // where the last link was found in the code region
};

// The report of a chain that leaves the code or comes back to a word it patched; out of
// line, so that the walk's step stays small enough to sit in its loop.
__attribute__((noinline, cold)) bool ChainError(const Chain& c, int64_t pos, bool leaves, std::string* error)
{
    if (leaves)
        *error = std::string("Error on load\nThe ") + c.kind + " chain of " + (c.name ? c.name : "(null)") +
                 " leaves the code at link " + std::to_string(c.link) + " (offset " + std::to_string(pos) + ")\n";
    else
        *error = std::string("Error on load\nThe ") + c.kind + " chain of " + (c.name ? c.name : "(null)") +
                 " reaches offset " + std::to_string(pos) + " a second time\n";
    return false;
}

inline bool Step(const ImageReader& image, Chain& c, std::string* error)
{
    int64_t pos = c.occ + c.wordAt;
    if (c.occ < 0 || !GameCode_InCodeRegionNear(static_cast<uint64_t>(pos), 4, &c.region))
        return ChainError(c, pos, true, error);
    if (!TakeWord(static_cast<uint64_t>(pos))) return ChainError(c, pos, false, error);
    uint32_t w = 0;
    image.U32(static_cast<uint64_t>(pos), &w);
    int64_t distance;
    if (c.distanceBits) {
        distance = SignExtend(w, c.distanceBits);
        image.PutU32(static_cast<uint64_t>(pos), (w & 0xF8000000u) | (c.value & 0x07FFFFFFu));
    } else {
        distance = static_cast<int32_t>(w);
        image.PutU32(static_cast<uint64_t>(pos), c.value);
    }
    c.occ += distance;
    --c.remaining;
    ++c.link;
    return true;
}

// Walks the chains a few at a time, one link of each in turn: every link is a load from
// somewhere far away in a large image, and stepping independent chains together keeps
// several of those loads in flight instead of waiting for each one alone.
bool WalkChains(const ImageReader& image, std::vector<Chain>& chains, std::string* error)
{
    constexpr size_t kWindow = 16;
    std::vector<Chain*> active;
    size_t next = 0;
    for (;;) {
        while (active.size() < kWindow && next < chains.size()) {
            if (chains[next].remaining > 0) active.push_back(&chains[next]);
            ++next;
        }
        if (active.empty()) return true;
        for (size_t i = 0; i < active.size();) {
            Chain& c = *active[i];
            if (!Step(image, c, error)) return false;
            if (c.remaining <= 0) {
                active[i] = active.back();
                active.pop_back();
                continue;
            }
            // The next link's word and its bits in the patched map: both far away.
            const uint64_t pos = static_cast<uint64_t>(c.occ + c.wordAt);
            if (image.Contains(pos, 4)) {
                __builtin_prefetch(image.base() + pos, 1);
                const uint64_t rel = pos - g_PatchedBase;
                if (pos >= g_PatchedBase && (rel >> 6) < g_Patched.size()) __builtin_prefetch(&g_Patched[rel >> 6], 1);
            }
            ++i;
        }
    }
}

} // namespace

const VariableCounts& Code_VariableCounts() { return g_Counts; }

bool VARI_Load(const ImageReader& image, uint32_t body, uint32_t size, bool* empty, std::string* error)
{
    *empty = false;
    g_Counts = {};
    const bool current = GameCode_IsVersion15();
    // The 32-byte minimum is the current layout's three counts plus one entry. Older files
    // have no counts, and a small game's one or two 12-byte entries must still be bound, or
    // its code would run with chain distances where the ids belong.
    Variable_SetDeclaredGlobals({});
    if (current ? size < 32 : size < 12) {
        Code_Variable_Init(0, 0, 0);
        *empty = true;
        return true;
    }
    const int distanceBits = current ? 28 : 29;
    std::vector<Chain> chains;
    auto patchEntry = [&](const char* name, int id, int32_t count, uint32_t first) {
        chains.push_back({"variable", name, first, count, 4, static_cast<uint32_t>(id), distanceBits});
        return true;
    };
    // The game's declared globals in file order: saved games name them by position.
    std::vector<int> declared;
    if (!current) {
        Code_Variable_Init(0, 0, 0);
        for (uint64_t at = body; at + 12 <= uint64_t(body) + size; at += 12) {
            uint32_t nameRef = 0, first = 0;
            int32_t count = 0;
            const char* name = nullptr;
            image.U32(at, &nameRef);
            image.I32(at + 4, &count);
            image.U32(at + 8, &first);
            if (!image.Text(nameRef, &name)) {
                *error = "Error on load\nA variable name reference leaves the file\n";
                return false;
            }
            int id = Code_Variable_FindGlobal(name);
            if (id < 0) {
                *error = LoadError("variable", name);
                return false;
            }
            if (std::find(declared.begin(), declared.end(), id) == declared.end()) declared.push_back(id);
            if (!patchEntry(name, id, count, first)) return false;
        }
        Variable_SetDeclaredGlobals(declared);
        return WalkChains(image, chains, error);
    }
    uint32_t globals = 0, instances = 0, largest = 0;
    image.U32(body, &globals);
    image.U32(uint64_t(body) + 4, &instances);
    image.U32(uint64_t(body) + 8, &largest);
    g_Counts.globals = static_cast<int>(std::min<uint32_t>(globals, 0x7FFFFFFF));
    g_Counts.instances = instances == 0 ? 2 : static_cast<int>(std::min<uint32_t>(instances, 0x7FFFFFFF));
    g_Counts.largestLocals = static_cast<int>(std::min<uint32_t>(largest, 0x7FFFFFFF));
    const uint32_t entries = (size - 12 + 19) / 20;
    Code_Variable_Init(g_Counts.globals, static_cast<int>(entries), g_Counts.largestLocals);
    for (uint64_t at = uint64_t(body) + 12; at + 20 <= uint64_t(body) + size; at += 20) {
        uint32_t nameRef = 0, first = 0;
        int32_t kind = 0, storedId = 0, count = 0;
        image.U32(at, &nameRef);
        if (nameRef == 0) break;
        image.I32(at + 4, &kind);
        image.I32(at + 8, &storedId);
        image.I32(at + 12, &count);
        image.U32(at + 16, &first);
        const char* name = nullptr;
        if (!image.Text(nameRef, &name)) {
            *error = "Error on load\nA variable name reference leaves the file\n";
            return false;
        }
        int id = Code_Variable_FindAllocInstance(name, storedId == -6 ? -6 : kind, storedId);
        if (id < 0) {
            *error = LoadError("variable", name);
            return false;
        }
        if (kind == -5 && std::find(declared.begin(), declared.end(), id) == declared.end()) declared.push_back(id);
        if (!patchEntry(name, id, count, first)) return false;
    }
    Variable_SetDeclaredGlobals(declared);
    return WalkChains(image, chains, error);
}

bool FUNC_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error)
{
    const bool current = GameCode_IsVersion15();
    const uint64_t end = uint64_t(body) + size;
    uint64_t at = body;
    uint64_t count = 0;
    if (current) {
        uint32_t n = 0;
        if (!image.U32(at, &n) || size < 4 || n > (size - 4) / 12) {
            *error = "Error on load\nThe FUNC count does not fit its chunk\n";
            return false;
        }
        count = n;
        at += 4;
    } else {
        count = size / 12;
    }
    std::vector<Chain> chains;
    for (uint64_t i = 0; i < count; ++i, at += 12) {
        uint32_t nameRef = 0, first = 0;
        int32_t occurrences = 0;
        image.U32(at, &nameRef);
        image.I32(at + 4, &occurrences);
        image.U32(at + 8, &first);
        const char* name = nullptr;
        if (!image.Text(nameRef, &name)) {
            *error = "Error on load\nA function name reference leaves the file\n";
            return false;
        }
        int index = -1;
        if (!Code_Function_Find(name, &index) || index < 0) {
            *error = LoadError("function", name);
            return false;
        }
        chains.push_back({"function", name, first, occurrences, current ? 0u : 4u, static_cast<uint32_t>(index), 0});
    }
    if (!WalkChains(image, chains, error)) return false;
    if (current) {
        uint32_t locals = 0;
        if (at + 4 <= end && image.U32(at, &locals)) {
            std::string e;
            if (!Code_LoadFunctionLocals(image, at + 4, end, locals, &e)) {
                *error = "Error on load\n" + e + "\n";
                return false;
            }
        }
    }
    return true;
}

void CODE_RemapOldCode()
{
    if (GameCode_IsVersion15()) return;
    for (int i = 0; i < Code_EntryCount(); ++i) {
        const CodeEntry* e = Code_GetEntry(i);
        if (e->length >= 1) Code_RemapOldOpcodes(e->bytecode, e->length);
    }
}

bool Code_ReadIndexList(const ImageReader& image, uint32_t body, uint32_t size, std::vector<int>* out,
                        std::string* error)
{
    out->clear();
    uint32_t count = 0;
    if (size < 4 || !image.U32(body, &count) || count > (size - 4) / 4) {
        *error = "index list count does not fit its chunk";
        return false;
    }
    out->resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t v = 0;
        image.I32(uint64_t(body) + 4 + 4ull * i, &v);
        (*out)[i] = v;
    }
    return true;
}

void Code_SetGameEndList(std::vector<int> list) { g_GameEnd = std::move(list); }
const std::vector<int>& Code_GameEndList() { return g_GameEnd; }

void CodeChunks_Reset()
{
    g_Patched.clear();
    g_Patched.shrink_to_fit();
    g_PatchedBase = 0;
    g_Counts = {};
}
