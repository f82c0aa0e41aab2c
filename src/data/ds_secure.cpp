/*
 * Routes each secured-map operation to its installed hook, or answers a fixed number when that
 * hook is null.
 */
#include "data/ds_secure.h"

namespace {
DsSecureHooks g_hooks = {};
}

// Copies the table, so the caller's may be temporary.
void DS_SetSecureHooks(const DsSecureHooks* hooks) { g_hooks = hooks ? *hooks : DsSecureHooks{}; }

void DS_SecureBuiltin(DsSecureOp op, RValue& result, int argc, RValue* args) {
    if (TRoutine fn = g_hooks.ops[op]) {
        fn(result, nullptr, nullptr, argc, args);
        return;
    }
    const bool load = op == DS_SECURE_LOAD || op == DS_SECURE_LOAD_BUFFER;
    Builtin_SetReal(result, load ? -1.0 : 0.0);
}
