// The game's scripts (CScript, read from "SCPT"), the script table and its lookups, and the
// global-initialisation list ("GLOB") with the code units made for it.
// Owns: every CScript (one block for the whole table) and its name copy, the global-initialisation code units.
// Invariant: slot i of the table holds script i or nothing (an empty slot); a script's id is
// its index + 100000; names point into the game data image and stay valid while it is loaded.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/chunk_reader.h"

class CCode;
class TWObjectBase;

inline constexpr int SCRIPT_ID_BASE = 100000;

class CScript {
public:
    CScript() = default;
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;
    virtual ~CScript();

    // Reads a SCPT entry; false when its references leave the image.
    bool Load(const ImageReader& image, uint32_t entry, bool hasCode, std::string* error);
    bool Prepare();
    CCode* GetCode() const { return code; }

    CCode* code = nullptr;
    void* native = nullptr;
    TWObjectBase* staticObject = nullptr;
    uint32_t source = 0;          // code index (bit 31: a flag) when the game has code
    std::string sourceText;       // the script's source text when it has none
    const char* name = nullptr;   // "pwl_Script_" + name, inside the image
    int word = 0;
};

void Script_Init();
// Reads the SCPT body at `body` (file offset) of `size` bytes. On failure the table is left
// empty and *error says why.
bool Script_Load(const ImageReader& image, uint32_t body, uint32_t size, bool hasCode, std::string* error);
// Prepares every script, waits for a debugger that asked for it, then makes the
// global-initialisation code units and hands each to the runner in list order. A script that
// cannot be prepared is reported as a runtime error (thrown unless reports are suppressed);
// the answer is then false, with the report's text in `error`.
bool Script_Prepare(std::string* error);
void Script_Free();

// The table itself, read in line by Script_Get (every script call of the VM looks up its
// callee); only this module changes it.
extern std::vector<CScript*> g_ScriptTable;
inline CScript* Script_Get(int index) {
    return index >= 0 && index < static_cast<int>(g_ScriptTable.size()) ? g_ScriptTable[index] : nullptr;
}
// Changes with every change of the table or of a script's code unit, never to 0: whatever
// keeps a script's code between calls checks it first.
extern uint32_t g_ScriptTableGeneration;
bool Script_Exists(int id);
int Script_Find(const char* name);
int Script_FindId(const char* name);
CScript* Script_FindByCodeIndex(int codeIndex);
CScript* Script_FindContainer(const char* name);
const char* Script_GetName(int id);
const char* Script_GetFullName(int index);
int Script_Count();

// The global-initialisation list: code indices from "GLOB".
void Script_SetGlobalInitList(std::vector<int> codeIndices);
const std::vector<int>& Script_GlobalInitList();
const std::vector<CCode*>& Script_GlobalInitCode();

// The VM installs how a global-initialisation unit is run (with the global object as self
// and other) and how the end of the game is asked for. Without a runner the units are made
// and bound but not run. The runner returns false when the unit failed; it has reported it.
using GlobalCodeRunner = bool (*)(CCode* code);
using GameEndRequestedFn = bool (*)();
void Script_SetGlobalCodeRunner(GlobalCodeRunner runner, GameEndRequestedFn gameEndRequested);
