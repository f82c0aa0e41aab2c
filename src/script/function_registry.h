// Built-in function registry: every native function that script code calls by name.
// Owns: the table of CodeFunctionEntry records, filled at start-up by the family
// registrations and read by the loader (name binding), the VM (calls by index) and the
// debugger.
// Invariant: an entry's index never changes once added; built-in indices are 0..count-1,
// scripts 100000 + script index, extension functions 500000 + extension function id.
// Main thread only.
#pragma once

#include <string>

struct RValue;
class CInstance;

using TRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

struct CodeFunctionEntry {
    std::string name;
    TRoutine callback = nullptr;
    int argc = 0;  // -1: any number
    int reserved = -1;
};

inline constexpr int CODE_FUNCTION_SCRIPT_BASE = 100000;
inline constexpr int CODE_FUNCTION_EXTENSION_BASE = 500000;

void Code_Function_Add(const char* name, TRoutine callback, int argc, int flag);
bool Code_Function_Find(const char* name, int* index);
void Code_Function_GetInfo(int index, const CodeFunctionEntry** entry, TRoutine* callback, int* argc);
int Code_Function_GetArgCount(int index);
void Code_Function_Replace(const char* name, TRoutine callback);
void Code_Function_Free();
int Code_Function_Count();
int Code_Function_Capacity();

// The extension packages install their lookups here when they are loaded; without them no
// extension function is found and their argument counts are -100.
using ExtensionFindFn = bool (*)(const char* name, int* id);
using ExtensionArgCountFn = int (*)(int id);
void Code_Function_SetExtensionLookup(ExtensionFindFn find, ExtensionArgCountFn argCount);
