// Test helper: calls a registered built-in the way the virtual machine does (by name, with its
// call scope set for the argument readers). The caller owns the arguments and the result,
// also when the call raises a runtime error.
#pragma once

#include <vector>

#include "script/value.h"

class CInstance;

namespace pwtest {

// Looks `name` up in the registry and calls it with `argc` arguments into `result`; false when
// no such built-in is registered. `declared`, when given, receives the registered argument count.
bool CallBuiltin(const char* name, RValue& result, int argc, RValue* args, CInstance* self = nullptr,
                 CInstance* other = nullptr, int* declared = nullptr);

// The same with arguments the call takes over: they are freed however the call ends.
bool CallBuiltinTakingArgs(const char* name, RValue& result, std::vector<RValue>& args, int* declared = nullptr);

// Calls the routine of the miscellaneous family's row `name` (registered or not: rows that
// register only in layer mode are reached too); false when the row is empty.
bool CallMiscRow(const char* name, RValue& result, int argc, RValue* args, CInstance* self = nullptr,
                 CInstance* other = nullptr);

}  // namespace pwtest
