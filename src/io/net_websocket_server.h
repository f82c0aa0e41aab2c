// The WebSocket side of a kind-6 server's clients: the upgrade request read and answered, the
// frames read into messages (text and binary keep their types), pings answered with pongs and
// a close with its own code; the client's sends go out as frames (see twSocket::SendNow).
// Owns: each client's request head, frame reader and waiting pong.
// Invariant: the replies the engine makes by itself cannot pile up: only the latest ping's
// pong waits while earlier bytes wait, one close is answered and nothing of the engine's own
// follows it, and a client holding more than kNetWsReadPauseQueue bytes unsent, or a pong
// behind unsent bytes, is not read until they have gone. Before the greeting of a framed
// server is answered only the reply's one small message is accepted.
// Threads: main thread, holding "SocketMutex".
#pragma once

#include <cstddef>

// A client of a WebSocket server whose queue holds more than this, or that has a pong waiting
// behind earlier bytes, is not read until the queue drains: the answers its reads cause (pongs,
// the script's replies) cannot pile up.
inline constexpr size_t kNetWsReadPauseQueue = 64 * 1024;
