// What the benches of built-ins share: a built-in looked up in the registry once, and called the
// way the virtual machine calls it (its name and argument count set for the argument readers,
// the string scratch reset afterwards), so that the time measured includes that bookkeeping.
#pragma once

#include <set>

#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/value.h"

namespace bench {

struct Builtin {
    const char* name;
    TRoutine callback;
};

// The built-in `name` after `registerFamily` has filled the registry (once a program, however
// many built-ins are looked up); a null callback when no such built-in is registered.
inline Builtin FindBuiltin(const char* name, void (*registerFamily)())
{
    static std::set<void (*)()> registered;
    if (registered.insert(registerFamily).second) registerFamily();
    int index = -1;
    TRoutine callback = nullptr;
    if (Code_Function_Find(name, &index)) {
        const CodeFunctionEntry* entry = nullptr;
        int argc = 0;
        Code_Function_GetInfo(index, &entry, &callback, &argc);
    }
    return {name, callback};
}

// One call as the virtual machine makes it: name and count set, scratch reset afterwards.
inline void CallBuiltin(const Builtin& b, RValue& result, int argc, RValue* args)
{
    BuiltinCallScope scope(b.name, argc);
    b.callback(result, nullptr, nullptr, argc, args);
    Code_ResetStringScratch();
}

inline RValue Real(double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

}  // namespace bench
