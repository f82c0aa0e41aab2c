// The built-in function registry: one growable table of CodeFunctionEntry records in
// registration order; a built-in's function index is its position.
// Invariant: an entry's index never changes once added.
// Threads: main thread only.
#pragma once

#include "script/script_objects.h"

struct CodeFunctionEntry {
    char name[64];
    BuiltinFn callback;
    int32_t argc;  // -1: any number
    int32_t reserved;
};

constexpr int FUNCTION_FIRST_SCRIPT = 100000;
constexpr int FUNCTION_FIRST_EXTENSION = 500000;
constexpr int FUNCTION_SCRIPT_FROM_ARGUMENT = 499999;

void Code_Function_Add(const char* name, BuiltinFn callback, int argc, int flag);
// Built-ins only (scripts come first once the script table has names).
bool Code_Function_Find(const char* name, int* index);
CodeFunctionEntry* Code_Function_GetEntry(int index);  // null outside 0 .. count-1
int Code_Function_Count();
void Code_Function_Free();
