// Variable names and ids, function-local names, and source-line information.
// Owns: the variable-name table (position i holds the name of id 100000 + i), the second
// name table, the name map (name -> id), the older formats' global-name list, the
// function-locals table and the source-line cache.
// Invariant: every name the map holds with an id of 100000 + i sits at position i of the
// variable-name table (or of the global-name list in older formats); ids below 10000 are
// built-in variables and are never entered in the map.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/chunk_reader.h"

class VMBuffer;

inline constexpr int VARIABLE_ID_BASE = 100000;
// The statics-initialised marker of static structs. It lies outside both id spaces, so it
// neither takes a position in the name table (which would shift every later run-time id) nor
// collides with a name.
inline constexpr int VARIABLE_ID_STATICS_MARKER = VARIABLE_ID_BASE - 1;

// The built-in variable registry installs its name lookup here (id or -1); without one
// no name is a built-in variable.
using BuiltinVariableFindFn = int (*)(const char* name);
using BuiltinVariableNameFn = const char* (*)(int id);
void Code_Variable_SetBuiltinLookup(BuiltinVariableFindFn find, BuiltinVariableNameFn name);

void Code_Variable_Init(int globals, int entries, int largestLocals);
int Code_Variable_FindAllocInstance(const char* name, int kind, int storedId);
int Code_Variable_FindAlloc(void* holder, const char* name);
int Code_Variable_Lookup(void* holder, const char* name);
int Code_Variable_LookupId(const char* name);
int Code_Variable_FindForDebugger(const char* name, int scope);
void Code_Variable_AddName(const char* name, int id);
const char* Code_Variable_GetName(void* holder, int scope, int id);
const char* Code_Variable_GetNameChecked(void* holder, int scope, int id);
// True when a name answers to the id: a built-in variable's, or one of the name table.
bool Code_Variable_IsNamed(int id);
int Code_Variable_FindGlobal(const char* name);
const char* Code_Variable_GetGlobalName(int id);
int Code_Variable_FindAllocGlobalName(const char* name);
int Code_Variable_FindGlobalName(const char* name);
int Code_Variable_FindSecond(const char* name);
void Code_Variable_Term();
// Changes every time the table starts anew: an id kept from an earlier value may now name
// something else (or nothing).
int Code_Variable_TableGeneration();
// Changes whenever the name map gains or remaps a name or starts anew: a name's lookup result
// kept under an equal value still holds.
uint32_t Code_Variable_NameGeneration();
// Number of names in the variable-name table (its count, free positions included).
int Code_Variable_Count();

// Function locals: the FUNC chunk's locals part, `count` records read from `offset`. The names
// point into the game data image, so the table is freed with it (Code_FreeFunctionLocals).
struct FunctionLocals {
    const char* codeName = "";
    std::vector<const char*> locals;
};
bool Code_LoadFunctionLocals(const ImageReader& image, uint64_t offset, uint64_t end, uint32_t count,
                             std::string* error);
const std::vector<FunctionLocals>& Code_FunctionLocals();
void Code_FreeFunctionLocals();

// Debug information: pairs {code offset, source position}, ascending by code offset.
struct VMDebugEntry {
    int32_t codeOffset = 0;
    int32_t sourcePosition = 0;
};
std::optional<VMDebugEntry> VMDebugInfo_Find(const VMBuffer* debugInfo, int codeOffset);
// Line number of the entry's source position in `text` (-1 without an entry); *file
// receives a heap copy (delete[]) of the "#line" file name when there is one.
int Code_GetSourceLine(const VMDebugEntry* entry, const char* text, char** file);
// The text of that source line, in a buffer the next call overwrites.
const char* Code_GetSourceLineText(const VMDebugEntry* entry, const char* text);
