/*
 * Connects the native extension layer to the script engine. The three external_* builtins read
 * their script arguments through g_ExtensionArgReaders and hand them to DLL_Define, DLL_Call and
 * DLL_Free; the index that external_define returns is the handle external_call takes.
 * Extension_Install only stores function pointers, so extension lookups, calls and passes are
 * reached later through those hooks. The small adapters in between convert pointer types or keep
 * exceptions out of native code.
 */
#include "ext/extension_install.h"

#include "data/ds_pools.h"
#include "ext/extension_packages.h"
#include "ext/extension_table.h"
#include "ext/native_calls.h"
#include "io/async_requests.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtins_misc.h"
#include "script/extension_calls.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/value.h"
#include "world/world_neighbours.h"

namespace {

// Arguments 0 to 4 are the library, the symbol, the form, the result type and the argument count
// n; n type codes follow. A call with 7 values must therefore carry n = 2, and past this check n
// cannot be negative. The result starts at -1 so that each refusal returns it.
void F_ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Builtin_SetReal(result, -1.0);
    const int n = argc >= 5 ? g_ExtensionArgReaders.TWGI32(args, 4) : -1;
    if (argc < 5 || argc != n + 5) {
        Code_RuntimeError("Wrong number of arguments to external_define()");
        return;
    }
    if (n > 16) {
        Code_RuntimeError("DLL functions can have at most 16 arguments");
        return;
    }
    bool flags[17] = {};
    for (int i = 0; i < n; ++i) {
        const int type = g_ExtensionArgReaders.TWGI32(args, 5 + i);
        // Up to four arguments may mix types, where 1 marks text. From five on each type must be
        // 0, so five arguments with one text among them are refused.
        if (n > 4 && type != 0) {
            Code_RuntimeError("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        flags[i] = type == 1;
    }
    const char* library = g_ExtensionArgReaders.TWGS(args, 0);
    const char* symbol = g_ExtensionArgReaders.TWGS(args, 1);
    const int form = g_ExtensionArgReaders.TWGI32(args, 2);
    const bool resultText = g_ExtensionArgReaders.TWGI32(args, 3) == 1;
    const int index = DLL_Define(library, symbol, form, n, flags, resultText);
    Builtin_SetReal(result, index);
    if (index == -1) Code_RuntimeError("Error defining an external function.");
}

void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    Builtin_SetReal(result, -1.0);
    if (argc < 1) return;
    const int index = g_ExtensionArgReaders.TWGI32(args, 0);
    // Argument 0 is the index and the library sees the rest: external_call(3, 10, 20) calls index
    // 3 with two arguments. A negative index, such as the -1 of a failed define, is skipped and
    // the result stays -1.
    if (index >= 0) DLL_Call(self, other, index, argc - 1, args + 1, &result);
}

void F_ExternalFree(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Builtin_SetReal(result, 0.0);
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) return;
    DLL_Free(RValue_StringText(&args[0]));
}

bool FindForRegistry(const char* name, int* id) {
    *id = Extension_FindFunction(name);
    return *id >= 0;
}

bool CallForRegistry(TWObjectBase* self, TWObjectBase* other, int id, int argc, RValue* args, RValue* result) {
    return Extension_CallFunction(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), id, argc,
                                  args, result);
}

// An exception must not unwind through a library's native frames, so it is caught and held here
// and the library gets null.
TWRequest* PostEvent(int map, int code) {
    try {
        return reinterpret_cast<TWRequest*>(Async_PostEvent(map, code));
    } catch (...) {
        Native_HoldCurrentError();
        return nullptr;
    }
}
bool MapAddReal(int map, const char* key, double value) {
    try {
        return DsMap_AddReal(map, key, value);
    } catch (...) {
        Native_HoldCurrentError();
        return false;
    }
}
bool MapAddString(int map, const char* key, const char* text) {
    try {
        return DsMap_AddString(map, key, text);
    } catch (...) {
        Native_HoldCurrentError();
        return false;
    }
}

}  // namespace

void ExtBuiltins_Provide() {
    Misc_ProvideBuiltin("external_define", F_ExternalDefine);
    Misc_ProvideBuiltin("external_call", F_ExternalCall);
    Misc_ProvideBuiltin("external_free", F_ExternalFree);
}

void Extension_Install(const ExtensionPlaces& places) {
    Native_SetGameFolder(places.gameDirectory);
    ExtensionTable_SetSaveDirectory(places.saveDirectory);
    // The order matters: the functions are passed by position as untyped pointers, so the compiler
    // would accept two of them swapped.
    Native_SetCallbacks({reinterpret_cast<void*>(PostEvent), reinterpret_cast<void*>(Extension_DsMapCreateFromPairs),
                         reinterpret_cast<void*>(MapAddReal), reinterpret_cast<void*>(MapAddString)});
    Code_Function_SetExtensionLookup(FindForRegistry, Extension_GetArgCount);
    Code_Function_SetExtensionCall(CallForRegistry);
    g_WorldNeighbours.Extension_RunInitFunctions = Extension_RunInitFunctions;
    g_WorldNeighbours.Extension_RunFinalFunctions = Extension_RunFinalFunctions;
}
