#include "script/script_table.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>

#include "core/clock.h"
#include "core/console.h"
#include "script/builtins_type.h"
#include "script/code_unit.h"
#include "script/game_code.h"
#include "script/runtime_error.h"
#include "script/vm.h"
#include "script/vm_debug.h"

std::vector<CScript*> g_ScriptTable;
uint32_t g_ScriptTableGeneration = 1;

namespace {

std::vector<CScript*>& g_Scripts = g_ScriptTable;
// Every script of the table lives in this one block, made once for the whole table when the
// chunk is read (a game with a hundred thousand scripts makes one allocation, not one each).
std::unique_ptr<CScript[]> g_ScriptBlock;

void ClearTable()
{
    g_Scripts.clear();
    g_ScriptBlock.reset();
}

// Name -> highest index holding it: the table answers name lookups in constant time while
// keeping "the later script wins". Open addressing over the script indices (index -1: empty),
// at most half full; each slot keeps its name's hash beside the index, so a probe that meets
// another name is settled without reading that script or its name. The names themselves stay
// in the scripts (inside the game data image).
struct NameSlot {
    uint32_t hash;
    int32_t index;
};
std::vector<NameSlot> g_NameSlots;

const char* NameOf(int index)
{
    const char* name = g_Scripts[index]->name;
    return name ? name : "";
}

size_t NameHash(const char* name) { return std::hash<std::string_view>{}(name); }

void NameIndex_Reset(size_t scripts)
{
    size_t size = 16;
    while (size < 2 * scripts) size *= 2;
    g_NameSlots.assign(size, NameSlot{0, -1});
}

// Called in ascending index order, so a later script of the same name takes the slot.
void NameIndex_Add(int index)
{
    const char* name = NameOf(index);
    const size_t full = NameHash(name);
    const uint32_t hash = static_cast<uint32_t>(full >> 32) ^ static_cast<uint32_t>(full);
    const size_t mask = g_NameSlots.size() - 1;
    for (size_t at = full & mask;; at = (at + 1) & mask) {
        NameSlot& slot = g_NameSlots[at];
        if (slot.index < 0 || (slot.hash == hash && std::strcmp(NameOf(slot.index), name) == 0)) {
            slot = NameSlot{hash, index};
            return;
        }
    }
}

int NameIndex_Find(const char* name)
{
    if (g_NameSlots.empty()) return -1;
    const size_t full = NameHash(name);
    const uint32_t hash = static_cast<uint32_t>(full >> 32) ^ static_cast<uint32_t>(full);
    const size_t mask = g_NameSlots.size() - 1;
    for (size_t at = full & mask;; at = (at + 1) & mask) {
        const NameSlot slot = g_NameSlots[at];
        if (slot.index < 0) return -1;
        if (slot.hash == hash && std::strcmp(NameOf(slot.index), name) == 0) return slot.index;
    }
}
std::vector<int> g_GlobalInit;
std::vector<CCode*> g_GlobalInitCode;
GlobalCodeRunner g_Runner = nullptr;
GameEndRequestedFn g_GameEndRequested = nullptr;
constexpr const char* kPrefix = "pwl_Script_";
constexpr size_t kPrefixLength = 11;

// A debugger that asked the game to wait gets the link serviced until it has sent its start;
// without a link nobody could ever answer, so the game goes on. The window's messages are
// pumped between polls, so that the player's quit (a closed window, SIGTERM) ends the wait,
// and the thread sleeps between polls rather than spinning a core.
constexpr int64_t kDebuggerWaitSleepMicros = 2000;
void WaitForDebugger()
{
    if (!g_DebugWait.waitRequested) return;
    g_DebugConsole->Output("Waiting for debugger to connect...\n");
    while ((g_DebugWait.waitRequested || !g_DebugWait.startReceived) && g_pDebuggerPoll) {
        g_pDebuggerPoll();
        if (g_pProcessMessages) g_pProcessMessages();
        if (g_GameEndRequested && g_GameEndRequested()) {
            g_DebugConsole->Output("Quit while waiting for debugger\n");
            break;
        }
        Timer_Sleep(kDebuggerWaitSleepMicros, false);
    }
}

void TableChanged()
{
    if (++g_ScriptTableGeneration == 0) g_ScriptTableGeneration = 1;
}

void DeleteGlobalInitCode()
{
    for (CCode* c : g_GlobalInitCode) delete c;
    g_GlobalInitCode.clear();
}

} // namespace

CScript::~CScript()
{
    TableChanged();
    delete code;
}

bool CScript::Load(const ImageReader& image, uint32_t entry, bool hasCode, std::string* error)
{
    uint32_t nameRef = 0, second = 0;
    if (!image.U32(entry, &nameRef) || !image.U32(uint64_t(entry) + 4, &second)) {
        *error = "script entry at offset " + std::to_string(entry) + " leaves the file";
        return false;
    }
    if (!image.Text(nameRef, &name)) {
        *error = "script entry at offset " + std::to_string(entry) + " has a name outside the file";
        return false;
    }
    TableChanged();
    delete code;
    code = nullptr;
    if (hasCode) {
        source = second;
    } else {
        const char* text = nullptr;
        if (!image.Text(second, &text)) {
            *error = "script entry at offset " + std::to_string(entry) + " has a source text outside the file";
            return false;
        }
        sourceText = text ? text : "";
    }
    return true;
}

bool CScript::Prepare()
{
    if (!GameCode_HasCode()) return false;
    TableChanged();
    delete code;
    code = new CCode(static_cast<int>(source), false);
    return true;
}

void Script_Init()
{
    if (!g_Scripts.empty()) {
        g_LogConsole->Output("Script_Init called with Script_Main_number %d\n", static_cast<int>(g_Scripts.size()));
    }
    ClearTable();
    g_NameSlots.clear();
    TableChanged();
}

bool Script_Load(const ImageReader& image, uint32_t body, uint32_t size, bool hasCode, std::string* error)
{
    Script_Init();
    uint32_t count = 0;
    if (size < 4 || !image.U32(body, &count) || count > (size - 4) / 4) {
        *error = "SCPT count does not fit its chunk";
        return false;
    }
    g_ScriptBlock.reset(new (std::nothrow) CScript[count]);
    if (count > 0 && !g_ScriptBlock) {
        *error = "out of memory for " + std::to_string(count) + " scripts";
        return false;
    }
    g_Scripts.assign(count, nullptr);
    NameIndex_Reset(count);
    // The offsets are read as one run when the image holds them all (an offset outside it
    // reads as 0, an empty slot, as it always has).
    const bool whole = image.Contains(uint64_t(body) + 4, 4ull * count);
    const uint8_t* offsets = whole ? image.base() + body + 4 : nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        if (offsets)
            std::memcpy(&entry, offsets + 4ull * i, 4);
        else
            image.U32(body + 4 + 4ull * i, &entry);
        if (entry == 0) continue;
        CScript* s = &g_ScriptBlock[i];
        if (!s->Load(image, entry, hasCode, error)) {
            ClearTable();
            g_NameSlots.clear();
            return false;
        }
        g_Scripts[i] = s;
        NameIndex_Add(static_cast<int>(i));
    }
    TableChanged();
    return true;
}

bool Script_Prepare(std::string* error)
{
    // Methods and built-in function objects made from now on share this prototype.
    Method_GetSharedPrototype();
    for (auto& s : g_Scripts) {
        if (!s) continue;
        if (!s->Prepare()) {
            *error = std::string("COMPILATION ERROR in Script: ") + (s->name ? s->name : "") + "\n" +
                     g_CodeLastErrorText;
            // Throws the report unless reports are suppressed; then the caller sees false.
            Code_RuntimeError("%s", error->c_str());
            return false;
        }
    }
    WaitForDebugger();
    DeleteGlobalInitCode();
    g_GlobalInitCode.reserve(g_GlobalInit.size());
    for (int index : g_GlobalInit) {
        if (g_GameEndRequested && g_GameEndRequested()) break;
        CCode* c = new CCode(index, false);
        g_GlobalInitCode.push_back(c);
        if (g_Runner) g_Runner(c);  // a failing unit has been reported; the next one runs
    }
    return true;
}

void Script_Free()
{
    g_LogConsole->Output("Script_Free called with %d and global %d\n", static_cast<int>(g_Scripts.size()),
                         static_cast<int>(g_GlobalInit.size()));
    ClearTable();
    g_NameSlots.clear();
    TableChanged();
    DeleteGlobalInitCode();
    g_GlobalInit.clear();
}

bool Script_Exists(int id)
{
    if (id >= SCRIPT_ID_BASE) id -= SCRIPT_ID_BASE;
    return Script_Get(id) != nullptr;
}

int Script_Find(const char* name)
{
    if (name == nullptr) return -1;
    return NameIndex_Find(name);
}

int Script_FindId(const char* name)
{
    if (name == nullptr) return -1;
    std::string full = std::string(kPrefix) + name;
    if (full.size() > 1023) full.resize(1023);
    int a = Script_Find(full.c_str()), b = Script_Find(name);
    int i = a > b ? a : b;
    return i < 0 ? -1 : i + SCRIPT_ID_BASE;
}

CScript* Script_FindByCodeIndex(int codeIndex)
{
    for (auto& s : g_Scripts)
        if (s && s->code && s->code->index == codeIndex) return s;
    return nullptr;
}

CScript* Script_FindContainer(const char* name)
{
    int i = Script_Find(name);
    if (i < 0 || !g_Scripts[i]->code || !g_Scripts[i]->code->code) return nullptr;
    const uint8_t* block = g_Scripts[i]->code->code->data;
    for (int k = static_cast<int>(g_Scripts.size()) - 1; k >= 0; --k) {
        CScript* s = g_Scripts[k];
        if (s && s->code && s->code->offset == 0 && s->code->code && s->code->code->data == block) return s;
    }
    return nullptr;
}

const char* Script_GetName(int id)
{
    if (id >= SCRIPT_ID_BASE) id -= SCRIPT_ID_BASE;
    CScript* s = Script_Get(id);
    if (s == nullptr || s->name == nullptr) return "<undefined>";
    return std::strncmp(s->name, kPrefix, kPrefixLength) == 0 ? s->name + kPrefixLength : s->name;
}

const char* Script_GetFullName(int index)
{
    CScript* s = Script_Get(index);
    return s && s->name ? s->name : "<undefined>";
}

int Script_Count() { return static_cast<int>(g_Scripts.size()); }

void Script_SetGlobalInitList(std::vector<int> codeIndices) { g_GlobalInit = std::move(codeIndices); }
const std::vector<int>& Script_GlobalInitList() { return g_GlobalInit; }
const std::vector<CCode*>& Script_GlobalInitCode() { return g_GlobalInitCode; }

void Script_SetGlobalCodeRunner(GlobalCodeRunner runner, GameEndRequestedFn gameEndRequested)
{
    g_Runner = runner;
    g_GameEndRequested = gameEndRequested;
}
