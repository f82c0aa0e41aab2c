// The text form of native-class objects ("{ name : value, ... }" over the object and its
// prototype chain) and the debug dump of one value to a console.
// Invariant: an object already being written further up prints a warning instead of
// recursing.
// Main thread only.
#pragma once

#include "script/value.h"

struct tagIConsole;

// result becomes a new string (it must hold nothing needing release).
void Struct_ToString(RValue* result, TWObjectBase* self);
void Variable_DumpValue(tagIConsole* console, RValue* value);
