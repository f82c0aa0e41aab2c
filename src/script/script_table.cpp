#include "script/script_table.h"

#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/console.h"
#include "script/builtins_type.h"
#include "script/code_unit.h"
#include "script/game_code.h"
#include "script/runtime_error.h"
#include "script/vm_debug.h"

std::vector<std::unique_ptr<CScript>> g_ScriptTable;
uint32_t g_ScriptTableGeneration = 1;

namespace {

std::vector<std::unique_ptr<CScript>>& g_Scripts = g_ScriptTable;
std::vector<std::string> g_Names;  // parallel to g_Scripts; "" for an empty slot
// Name -> highest index holding it: the table answers name lookups in constant time while
// keeping "the later script wins".
std::unordered_map<std::string, int> g_LastByName;
std::vector<int> g_GlobalInit;
std::vector<CCode*> g_GlobalInitCode;
GlobalCodeRunner g_Runner = nullptr;
GameEndRequestedFn g_GameEndRequested = nullptr;
constexpr const char* kPrefix = "pwl_Script_";
constexpr size_t kPrefixLength = 11;

// A debugger that asked the game to wait gets the link serviced until it has sent its start;
// without a link nobody could ever answer, so the game goes on.
void WaitForDebugger()
{
    if (!g_DebugWait.waitRequested) return;
    g_DebugConsole->Output("Waiting for debugger to connect...\n");
    while ((g_DebugWait.waitRequested || !g_DebugWait.startReceived) && g_pDebuggerPoll) {
        g_pDebuggerPoll();
        if (g_GameEndRequested && g_GameEndRequested()) break;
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
    g_Scripts.clear();
    g_Names.clear();
    g_LastByName.clear();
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
    std::vector<std::unique_ptr<CScript>> scripts(count);
    std::vector<std::string> names(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        image.U32(body + 4 + 4ull * i, &entry);
        if (entry == 0) continue;
        auto s = std::make_unique<CScript>();
        if (!s->Load(image, entry, hasCode, error)) return false;
        names[i] = s->name ? s->name : "";
        scripts[i] = std::move(s);
    }
    g_Scripts.swap(scripts);
    g_Names.swap(names);
    TableChanged();
    for (size_t i = 0; i < g_Scripts.size(); ++i)
        if (g_Scripts[i]) g_LastByName[g_Names[i]] = static_cast<int>(i);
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
    g_Scripts.clear();
    g_Names.clear();
    g_LastByName.clear();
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
    auto it = g_LastByName.find(name);
    return it == g_LastByName.end() ? -1 : it->second;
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
        if (s && s->code && s->code->index == codeIndex) return s.get();
    return nullptr;
}

CScript* Script_FindContainer(const char* name)
{
    int i = Script_Find(name);
    if (i < 0 || !g_Scripts[i]->code || !g_Scripts[i]->code->code) return nullptr;
    const uint8_t* block = g_Scripts[i]->code->code->data;
    for (int k = static_cast<int>(g_Scripts.size()) - 1; k >= 0; --k) {
        CScript* s = g_Scripts[k].get();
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
