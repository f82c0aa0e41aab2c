// The edge of every built-in call: the instruction, method values, calls from native code
// and calls by index all run a built-in through it.
// Invariant: no allocation failure inside a built-in passes the edge; the call then gives
// the result the built-in had set by then.
// Threads: whichever thread runs the call (the main thread for script code).
#pragma once

#include "script/function_registry.h"

// Runs a built-in in a call scope of its own (its name and count): the one a call sets, so no
// road to a built-in sets another. An allocation failure inside it ends here instead of ending the process:
// a line on the error console, and the call gives the result the built-in had set, its
// failure result (built-ins set that before their work).
void Builtin_Invoke(TRoutine callback, const char* name, RValue& result, CInstance* self, CInstance* other, int argc,
                    RValue* args);
