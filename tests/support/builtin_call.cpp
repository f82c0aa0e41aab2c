/*
 * Runs built-in routines directly from tests. A name is resolved to a callback, through the
 * registry or the miscellaneous table, and the callback runs while a BuiltinCallScope with the
 * same name and argument count is alive.
 */
#include "support/builtin_call.h"

#include <cstring>

#include "script/arg_readers.h"
#include "script/builtins_misc.h"
#include "script/function_registry.h"

namespace pwtest {

bool CallBuiltin(const char* name, RValue& result, int argc, RValue* args, CInstance* self, CInstance* other,
                 int* declared) {
    int index = -1;
    if (!Code_Function_Find(name, &index) || index < 0) return false;
    const CodeFunctionEntry* entry = nullptr;
    TRoutine callback = nullptr;
    int count = 0;
    Code_Function_GetInfo(index, &entry, &callback, &count);
    // Written before the callback check, so a caller still gets the count when the entry has no
    // routine and the call returns false.
    if (declared) *declared = count;
    if (!callback) return false;
    BuiltinCallScope scope(name, argc);
    callback(result, self, other, argc, argc > 0 ? args : nullptr);
    return true;
}

bool CallMiscRow(const char* name, RValue& result, int argc, RValue* args, CInstance* self, CInstance* other) {
    for (int i = 0; i < kMiscBuiltinRows; ++i) {
        if (std::strcmp(Misc_RowName(i), name) != 0) continue;
        TRoutine callback = Misc_RowCallback(i);
        if (!callback) return false;
        BuiltinCallScope scope(name, argc);
        callback(result, self, other, argc, argc > 0 ? args : nullptr);
        return true;
    }
    return false;
}

bool CallBuiltinTakingArgs(const char* name, RValue& result, std::vector<RValue>& args, int* declared) {
    // The destructor frees the values on a normal return and during unwinding alike. The vector
    // keeps its size, so its elements must not be freed again.
    struct Cleanup {
        std::vector<RValue>& values;
        ~Cleanup() {
            for (RValue& v : values) RValue_Free(&v);
        }
    } cleanup{args};
    return CallBuiltin(name, result, static_cast<int>(args.size()), args.data(), nullptr, nullptr, declared);
}

}  // namespace pwtest
