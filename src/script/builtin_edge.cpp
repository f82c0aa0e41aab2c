#include "script/builtin_edge.h"

#include <new>

#include "core/console.h"

void Builtin_Invoke(TRoutine callback, const char* name, RValue& result, CInstance* self, CInstance* other, int argc,
                    RValue* args)
{
    try {
        callback(result, self, other, argc, args);
    } catch (const std::bad_alloc&) {
        g_ErrorConsole->Output("%s: out of memory\n", name ? name : "built-in function");
    }
}
