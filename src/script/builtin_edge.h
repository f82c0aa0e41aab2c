// The edge of every built-in call: the instruction, method values, calls from native code
// and calls by index all run a built-in through it.
// Invariant: no allocation failure inside a built-in passes the edge; the call then gives
// the result the built-in had set by then.
// A built-in stops where the game's code it runs (a toString or valueOf of an argument, a
// comparator, a callback) throws to a try outside it: the script run returns to native code
// with the unwinding under way, and the built-in must change nothing more, as when the same
// error goes uncaught and ends the game through a C++ exception. The run's end throws
// `BuiltinStopped`, which only the edge catches; every other native road into script code
// (event dispatch, the collector, the debugger, library frames) sets a `ScriptRunBarrier`, so
// the stop never crosses code that is not a built-in's own.
// Threads: whichever thread runs the call (the main thread for script code).
#pragma once

#include "script/function_registry.h"

// Runs a built-in in a call scope of its own (its name and count): the one a call sets, so no
// road to a built-in sets another. An allocation failure inside it ends here instead of ending the process:
// a line on the error console, and the call gives the result the built-in had set, its
// failure result (built-ins set that before their work).
void Builtin_Invoke(TRoutine callback, const char* name, RValue& result, CInstance* self, CInstance* other, int argc,
                    RValue* args);

// Thrown at the end of a script run that returns into a built-in while a thrown value unwinds
// to a try outside the run; caught by `Builtin_Invoke` alone.
struct BuiltinStopped {};

// Marks, for its lifetime, native code that is not a built-in's own: a script run started
// inside it returns normally while unwinding. Every script run sets one over itself, so only
// native code a built-in calls directly sees `Armed()`.
class ScriptRunBarrier {
public:
    ScriptRunBarrier();
    ~ScriptRunBarrier();
    ScriptRunBarrier(const ScriptRunBarrier&) = delete;
    ScriptRunBarrier& operator=(const ScriptRunBarrier&) = delete;
    // Whether the code that set the barrier is a built-in's own.
    bool Armed() const { return m_armed; }

private:
    bool m_armed;
};
