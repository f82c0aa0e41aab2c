// The network family of built-ins ("Networking.."): sockets, servers, connects, sends,
// resolving and the connect settings, as one table of 17 rows in registration order.
// Invariant: every row reads its socket argument through the table's bounds and used flag
// before touching an entry; sends never reach past the buffer they name.
// Threads: main thread; each row holds "SocketMutex" while it runs.
#pragma once

#include "script/builtin_support.h"

// The table in registration order (tests read it).
const BuiltinEntry* Network_BuiltinTable(int* count);
// Clears the socket table, then registers the rows.
void Network_RegisterFunctions();
