// The four secured-map built-ins reach their implementation (which needs the save area and
// buffers) through this table, filled by the file subsystem at start-up.
// Invariant: until the table is filled, loads answer -1 and saves 0, as for a missing file.
// Threads: main thread.
#pragma once

#include "script/builtin_support.h"

enum DsSecureOp { DS_SECURE_SAVE, DS_SECURE_LOAD, DS_SECURE_LOAD_BUFFER, DS_SECURE_SAVE_BUFFER, DS_SECURE_OP_COUNT };

struct DsSecureHooks {
    TRoutine ops[DS_SECURE_OP_COUNT];
};
void DS_SetSecureHooks(const DsSecureHooks* hooks);  // null empties the table
void DS_SecureBuiltin(DsSecureOp op, RValue& result, int argc, RValue* args);
