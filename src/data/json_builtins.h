// The script built-ins json_stringify and json_parse: any script value to JSON text and back.
// They are registered with the file family (File_RegisterFunctions).
// Invariant: every JSON value a call makes is released before the call returns, also when it
// reports a runtime error.
// Threads: main thread (the virtual machine's).
#pragma once

#include "script/function_registry.h"

// json_stringify(value): the value's JSON text ("null" for values JSON cannot hold).
void F_JsonStringify(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// json_parse(text): the script value of the JSON text; undefined after a reported error.
void F_JsonParse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
