// The engine's networking as the rest of the engine sees it: the per-frame update of every
// socket and server, and the shut-down release. The modules it is made of, each with its own
// header included here:
//   net_shared        the socket table, the lock, the clock, the connection events
//   net_address       host names and addresses, the hex dump
//   net_socket        the socket object: the system layer and sending through the send queue
//   net_stream_client connecting and the engine's handshake of script sockets
//   net_stream_read   reading streams and datagrams, the post bound, delivery as code-68 events
//   net_websocket_server  the WebSocket side of a kind-6 server's clients
//   net_server        servers, their clients' login, freeing a table entry
//   net_closing       destroyed connections that still send what they queued
// Owns: the update's readiness poll.
// Invariant: one update serves every entry in use once: a socket's queue is flushed, its
// connect and handshake checked, then what waits is read (a server's clients before their
// login time is judged), the destroyed connections flushed, then reliable UDP's timers run.
// Threads: everything here runs holding "SocketMutex" (re-entrant); events are posted on the
// main thread only.
#pragma once

#include "io/net_address.h"
#include "io/net_closing.h"
#include "io/net_server.h"
#include "io/net_shared.h"
#include "io/net_socket.h"
#include "io/net_stream_client.h"
#include "io/net_stream_read.h"
#include "io/net_websocket_server.h"

void Network_Update();
// Every socket freed; the connections destroyed with bytes still queued are given at most
// kNetCloseFlushMicros to send them.
void Network_FreeAll();
