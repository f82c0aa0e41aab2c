#include "script/builtin_edge.h"

#include <new>

#include "core/console.h"
#include "script/arg_readers.h"

void Builtin_Invoke(TRoutine callback, const char* name, RValue& result, CInstance* self, CInstance* other, int argc,
                    RValue* args)
{
    // Its argument readers name it and stop at its own count, also when a running built-in
    // calls it through a function object (a toString, a comparator, a disposer). Every road
    // to a built-in comes here, so this is the only scope a call sets.
    BuiltinCallScope scope(name ? name : "method", argc);
    try {
        callback(result, self, other, argc, args);
    } catch (const std::bad_alloc&) {
        g_ErrorConsole->Output("%s: out of memory\n", name ? name : "built-in function");
    }
}
