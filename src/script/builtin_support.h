// Plumbing shared by the built-in function families of the script engine: registration from
// a family table, bounded access to raw arguments, result setters, and the display text of
// a value.
// Invariant: a built-in touches only arguments below the count it was called with; every
// result setter releases what the result held before.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "script/function_registry.h"
#include "script/value.h"

class TWObjectBase;

// One row of a family table: the script-visible name, the callback and the registered
// argument count (-1: any number).
struct BuiltinEntry {
    const char* name;
    TRoutine callback;
    int argc;
};

// Registers the rows in table order (the order fixes the built-ins' indices).
void Builtin_RegisterTable(const BuiltinEntry* entries, int count);

// Instances derive from TWObjectBase by single inheritance, so the self and other a built-in
// receives are objects at the same address.
inline TWObjectBase* Builtin_Object(CInstance* instance) { return reinterpret_cast<TWObjectBase*>(instance); }
inline CInstance* Builtin_Instance(TWObjectBase* obj) { return reinterpret_cast<CInstance*>(obj); }

// Argument i of a call that was given argc arguments; a shared undefined value (which must
// not be written) when i is outside the call.
RValue* Builtin_Arg(RValue* args, int argc, int i);

void Builtin_SetReal(RValue& result, double d);
void Builtin_SetBool(RValue& result, bool b);
void Builtin_SetInt64(RValue& result, int64_t v);
void Builtin_SetPointer(RValue& result, void* p);
void Builtin_SetUndefined(RValue& result);
void Builtin_SetObject(RValue& result, TWObjectBase* obj);
// A new string holding a copy of text ("" for null).
void Builtin_SetString(RValue& result, const char* text);
// A copy of the value (shared payload, as every value copy).
void Builtin_SetCopy(RValue& result, const RValue* value);

// The display text of a value in a new memory-manager block (256 bytes at first, growing as
// needed); *length receives its byte count. Null when the block cannot be had.
char* Builtin_DisplayText(RValue* value, int* length);
