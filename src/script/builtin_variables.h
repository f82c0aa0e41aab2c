// The built-in variable registry (ids 0 .. count-1 in registration order, the per-instance
// group first) and variable access: on one object, by target number, on the global object
// and along the global scope, with the table of globalvar flags.
// Invariant: a built-in variable's id is its index in the table and never changes; the
// globalvar flag table always covers every id that was marked.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "script/value.h"

class TWObjectBase;

using BuiltinGetter = bool (*)(TWObjectBase* self, int arrayIndex, RValue* out);
using BuiltinSetter = bool (*)(TWObjectBase* self, int arrayIndex, RValue* value);

struct BuiltinVariable {
    char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
    bool writable;
};

constexpr int BUILTIN_VARIABLE_MAX = 500;
constexpr int BUILTIN_VARIABLE_ID_LIMIT = 9999;

// Registry.
void Variable_InitBuiltIns();  // empties the table and the name map
void Variable_AddBuiltIn(const char* name, BuiltinGetter getter, BuiltinSetter setter, int flag);
// Ends the per-instance group: later registrations are global built-ins.
void Variable_EndInstanceBuiltIns();
int Variable_FindBuiltIn(const char* name);
// Reads a variable slot through the indexed access with `holder` recorded as the slot's
// holder for the read (restored afterwards, also when the read throws).
bool Variable_ReadSlot(TWObjectBase* holder, TWObjectBase* self, RValue* slot, int arrayIndex, RValue* out, bool create);
const char* Variable_GetBuiltInName(int id);
int Variable_BuiltInCount();
// Changes whenever the built-in name map changes: a name's lookup result kept under an equal
// value still holds.
uint32_t Variable_BuiltInGeneration();
int Variable_InstanceBuiltInCount();
const BuiltinVariable* Variable_GetBuiltInEntry(int id);
bool Variable_GetBuiltIn(TWObjectBase* self, int id, int arrayIndex, RValue* out);
bool Variable_SetBuiltIn(TWObjectBase* self, int id, int arrayIndex, RValue* value);
void Variable_FreeBuiltIns();

// Access state shared with the VM.
extern bool g_VariableNotFound;

// On one object.
bool Variable_GetValue(TWObjectBase* obj, int varId, int arrayIndex, RValue* out, bool create, int flags);
bool Variable_SetValue(TWObjectBase* obj, int varId, int arrayIndex, RValue* value);
// By target number: -3 all, 0..99999 object index, 100000+ instance id.
bool Variable_GetValueByTarget(int target, int varId, int arrayIndex, RValue* out, bool create, int flags);
bool Variable_SetValueByTarget(int target, int varId, int arrayIndex, RValue* value);
// Global object and global scope.
bool Variable_GetGlobal(int varId, int arrayIndex, RValue* out, bool create, int flags);
bool Variable_SetGlobal(int varId, int arrayIndex, RValue* value);
bool Variable_GetScopeVariable(int varId, int arrayIndex, RValue* out);
void Variable_SetScopeVariable(int varId, int arrayIndex, RValue* value);

// Globalvar flags.
void Variable_InitGlobalVarFlags();
bool Variable_IsGlobalVar(int varId);
void Variable_MarkGlobalVar(int varId);
int Variable_GlobalVarFlagCount();
const uint8_t* Variable_GlobalVarFlagData();
// Replaces the table with `count` entries (0 frees it). False when memory runs out; the
// table is then unchanged.
bool Variable_ReplaceGlobalVarFlags(const uint8_t* flags, int count);
