// Reliable UDP: the packet format (a check word, a type, an id), the per-peer rings of
// received ids, the list of sent packets waiting for their acknowledgement, and the timers
// that acknowledge and resend. It serves datagram sockets in reliable mode.
// Owns: the id counter, the peer records and the pending packets (each with its own copy of
// the packet and the peer's resolved address and port).
// Invariant: an acknowledgement removes a pending packet only when it names that packet's id
// and comes from the address and port the packet was sent to, on the same socket; a peer ring
// holds the last 255 ids it took, so a duplicate among them is delivered once. Each socket
// keeps at most kRudpMaxPeers peers; a peer silent for kRudpPeerIdleMicros with nothing to
// acknowledge is dropped, and a peer dropped (idle or evicted) takes with it only the pending
// packets the engine made (its acknowledgements): a packet the game sent waits until it is
// acknowledged or kRudpPendingLifeMicros have passed since it was first sent, whatever becomes
// of its peer's record. Every malformed or damaged datagram is dropped with a log line.
// Threads: main thread, under "SocketMutex".
#pragma once

#include <cstddef>
#include <cstdint>

class twSocket;

enum : int { kRudpPlain = 0, kRudpReliable = 1, kRudpAck = 2 };
inline constexpr size_t kRudpHeader = 12;
inline constexpr int kRudpRing = 255;
inline constexpr int kRudpMaxPeers = 256;
inline constexpr uint64_t kRudpPeerIdleMicros = 120ull * 1000 * 1000;
// Five minutes without an acknowledgement since the first send: a receiver silent that long has
// gone. Counted in time, not in resends, so that a short resend time does not shorten it.
inline constexpr uint64_t kRudpPendingLifeMicros = 300ull * 1000 * 1000;

// The check over bytes 4 to the end (the reflected CRC-32 without the final inversion).
uint32_t RUDP_Check(const uint8_t* packet, size_t size);

// A reliable packet of the first `size` bytes, sent from `socket` and queued for resending.
// The payload bytes sent (the bytes sent less the 12 of the header), -4 when no more than the
// header went, or the send's negative code.
long RUDP_SendReliable(twSocket* socket, const char* host, int port, const uint8_t* bytes, int size);
// A plain packet (type 0) of the bytes, sent and not queued.
long RUDP_SendPlain(twSocket* socket, const char* host, int port, const uint8_t* bytes, int size);

// A received datagram: true with the payload to deliver (type 0, or a reliable packet not seen
// before); false for acknowledgements, duplicates and dropped datagrams.
bool RUDP_ParsePacket(int socketIndex, const uint8_t* packet, size_t size, const char* ip, int port,
                      const uint8_t** payload, size_t* payloadSize);
// False for an id the peer's ring already holds.
bool RUDP_NoteReceived(int socketIndex, const char* ip, int port, uint32_t id);

// Once a frame after the socket pass: acknowledgements due, packets due for resending.
void RUDP_Update();
// "resend_time" (at most 30 s) and "ack_send_time" (at most 10 s), names in any case.
void RUDP_SetOption(const char* name, const char* value);
// The peers and pending packets of a socket that goes; of every socket (the end of a run,
// which also starts the ids at 1 again).
void RUDP_ForgetSocket(int socketIndex);
void RUDP_FreeAll();

// The clock of the timers and the idle check, in microseconds (tests); null restores the
// engine's clock.
void RUDP_SetClock(uint64_t (*clock)());

// Counts (tests and the bench).
int RUDP_PendingCount();
int RUDP_PeerCount();
uint32_t RUDP_NextId();
