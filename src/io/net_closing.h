// Connections destroyed (by the script, or with the game's end) while bytes the script was told
// went out still waited in their send queues: they leave the table and go on sending them. A
// WebSocket client's queue is its client's, and its close frame goes last. A connection a full
// server refuses never joins them: its refusal is left to the system and it is closed at once.
// Owns: the list of such connections and each socket on it.
// Invariant: a connection on the list has no entry and sends nothing new; it leaves the list,
// and is freed, once its queue is empty (closed in order: the peer gets every byte, then the
// end of the stream), its peer has gone, or kNetCloseFlushMicros have passed (then it is
// reset). What its peer sends meanwhile is read and thrown away.
// Threads: main thread, holding "SocketMutex".
#pragma once

#include <cstdint>

class twSocket;

// A destroyed connection goes on sending what it queued for at most this long (and the game's
// end waits at most this long for all of them); then it is reset.
inline constexpr uint64_t kNetCloseFlushMicros = 10ull * 1000 * 1000;

// Destroyed connections still sending what they had queued.
int Network_ClosingCount();

namespace net_internal {

// A socket whose entry goes: closed and freed now, or, while bytes the script was told went out
// still wait in its queue, kept sending them on its own.
void RetireSocket(twSocket* s);
// A connection a full server refuses, its refusal handed to the system: closed now, in order.
void CloseRefused(twSocket* s);
// One pass over the destroyed connections: each queue flushed as far as the system takes it.
void FlushClosing();
// The game's end: every destroyed connection is given, on the real clock, at most the limit.
void FinishClosing();

}  // namespace net_internal
