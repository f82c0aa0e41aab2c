// Reading a socket and delivering what it read: stream connections (script sockets and a
// server's clients) cut into messages by the stream cutter, large engine frames read straight
// into the block their event's buffer takes over, the messages of a script socket's WebSocket
// client, datagrams (through reliable UDP for a socket in reliable mode), and each message
// posted as a code-68 data event or handed to the client's server.
// Owns: nothing beyond the sockets' own reading state (staging block, cutter, held messages,
// the direct frame being filled, the count of posts in this update).
// Invariant: every length read from the wire is checked in 64 bits against kNetMaxFrame before
// anything is sized from it; a connection posts at most kNetPostsPerUpdate messages in one
// update, and what it cut beyond is held, in order, as whole messages with their own message
// types, and posted first in the next updates while nothing more is read; a handler that frees
// the client ends the read at once.
// Threads: main thread, holding "SocketMutex"; events are posted on the main thread only.
#pragma once

// The messages one connection may post in one update: a peer that floods cannot hold the
// frame, and what it sent beyond waits, in order, for the next update.
inline constexpr int kNetPostsPerUpdate = 256;
