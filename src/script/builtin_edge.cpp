#include "script/builtin_edge.h"

#include <new>

#include "core/console.h"
#include "script/arg_readers.h"

namespace {
// True while the innermost native code of this thread is a built-in's own.
thread_local bool t_InBuiltin = false;
}  // namespace

ScriptRunBarrier::ScriptRunBarrier() : m_armed(t_InBuiltin) { t_InBuiltin = false; }
ScriptRunBarrier::~ScriptRunBarrier() { t_InBuiltin = m_armed; }

void Builtin_Invoke(TRoutine callback, const char* name, RValue& result, CInstance* self, CInstance* other, int argc,
                    RValue* args)
{
    // Its argument readers name it and stop at its own count, also when a running built-in
    // calls it through a function object (a toString, a comparator, a disposer). Every road
    // to a built-in comes here, so this is the only scope a call sets.
    BuiltinCallScope scope(name ? name : "method", argc);
    struct Mark {
        bool saved = t_InBuiltin;
        Mark() { t_InBuiltin = true; }
        ~Mark() { t_InBuiltin = saved; }
    } mark;
    try {
        callback(result, self, other, argc, args);
    } catch (const BuiltinStopped&) {
        // An argument's code threw to a try outside: the unwinding goes on in the caller,
        // with the result the built-in set before its work.
    } catch (const std::bad_alloc&) {
        g_ErrorConsole->Output("%s: out of memory\n", name ? name : "built-in function");
    }
}
