// Script sockets that connect: the system connect (synchronous, or asynchronous and finished
// by the per-frame checks), the WebSocket client's connect for kinds 6 and 7, the engine's own
// handshake of a framed connection (the greeting read, the reply sent, the answer read), the
// connect and handshake time limits with their code-68 results, and framed sends.
// Owns: the connect settings the built-ins change.
// Invariant: a socket whose connect or handshake is under way sends nothing of the script's
// (the send is refused) until the handshake is done; each connect ends in exactly one result,
// succeeded or failed, posted when it was asynchronous; a synchronous connect serves every
// server while it waits, so a server of the same game can answer it.
// Threads: main thread, holding "SocketMutex".
#pragma once

extern int g_network_connect_timeout;  // milliseconds, 50,000 at start
extern bool g_network_async_connect;
