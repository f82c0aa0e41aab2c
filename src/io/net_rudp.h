// Reliable UDP: the packet format (a check word, a type, an id), the record of the ids each
// peer sent that the engine has received, the list of sent packets waiting for their
// acknowledgement, and the timers that acknowledge and resend. It serves datagram sockets in
// reliable mode.
// Owns: the id counter, the peer records (the ids each owes an acknowledgement), the held ids
// and the pending packets (each with its own copy of the packet and the peer's resolved address
// and port).
// Invariant: an acknowledgement removes a pending packet only when it names that packet's id
// and comes from the address and port the packet was sent to, on the same socket. A received id
// is held, whatever becomes of its peer's record, for as long as its sender may send it again:
// until the acknowledgement that listed it has itself been acknowledged (and copies sent before
// then have had kRudpHeldGraceMicros to arrive), and at most kRudpHeldLifeMicros; so a resend is
// delivered once however many ids arrived meanwhile. A held id keeps its packet's check word: a
// packet under that id with another check word is a new message (its sender restarted and numbers
// from 1 again) and is delivered; the same bytes under the same id are a duplicate. A duplicate
// not yet known to be acknowledged is acknowledged again. At most kRudpHeldPerPeer ids of one
// peer are held (a new packet past it waits for its sender's resend) and kRudpHeldTotal of all: a
// new packet past that takes the room of the oldest id of the sender holding the most. Each socket keeps at
// most kRudpMaxPeers peers; a peer silent for kRudpPeerIdleMicros with nothing to acknowledge is
// dropped, and a peer dropped (idle or evicted) takes with it only the pending packets the engine
// made (its acknowledgements), of which at most kRudpAcksMax wait at once. A packet the game sent
// waits until it is acknowledged or kRudpPendingLifeMicros have passed since it was first sent,
// whatever becomes of its peer's record; what the game's packets hold waiting keeps to the stream
// queues' bounds (kNetSendQueueMax a socket; counted into the one total of the send queues, so
// kNetSendQueueTotalMax for them and all sockets together), and a send past either is refused. Every malformed or damaged datagram is dropped with a log line.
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
// A received id is held at most for a sender's pending life after it arrived, plus the longest
// resend time, since a copy sent at the end of that life may still be on its way.
inline constexpr uint64_t kRudpHeldLifeMicros = kRudpPendingLifeMicros + 30ull * 1000 * 1000;
// Once the peer has acknowledged the acknowledgement listing an id, it sends the id no more;
// copies it sent before then may still be on their way for this long (a datagram's time on the
// way, with room to spare; kept short, since an honest peer sending many packets a second holds
// this long's worth of ids against its bound).
inline constexpr uint64_t kRudpHeldGraceMicros = 10ull * 1000 * 1000;
inline constexpr int kRudpHeldPerPeer = 16384;
inline constexpr int kRudpHeldTotal = 131072;
// The engine's own acknowledgements waiting for theirs, over all sockets: past it the oldest
// goes (its ids are acknowledged again when their sender resends them).
inline constexpr int kRudpAcksMax = 4096;
// What a waiting packet's record holds besides its bytes (its entries in the list and the index,
// its address): counted with its bytes against the bounds, so that they bound the memory of small
// packets too.
inline constexpr size_t kRudpPendingRecordBytes = 256;

// The check over bytes 4 to the end (the reflected CRC-32 without the final inversion).
uint32_t RUDP_Check(const uint8_t* packet, size_t size);

// A reliable packet of the first `size` bytes, sent from `socket` and queued for resending.
// The payload bytes sent (the bytes sent less the 12 of the header; all of them when the system
// had no room now, since the packet waits and goes at the resend time), -4 when no more than the
// header went, or the send's negative code (nothing waits then); -1 with a line, nothing sent,
// when the packet would take the socket's waiting packets or all send queues past their bound.
long RUDP_SendReliable(twSocket* socket, const char* host, int port, const uint8_t* bytes, int size);
// A plain packet (type 0) of the bytes, sent and not queued.
long RUDP_SendPlain(twSocket* socket, const char* host, int port, const uint8_t* bytes, int size);

// A received datagram: true with the payload to deliver (type 0, or a reliable packet not seen
// before); false for acknowledgements, duplicates and dropped datagrams.
bool RUDP_ParsePacket(int socketIndex, const uint8_t* packet, size_t size, const char* ip, int port,
                      const uint8_t** payload, size_t* payloadSize);
// False for an id already held for the peer with the same check word, and for a new one when the
// peer's held ids are at their bound.
bool RUDP_NoteReceived(int socketIndex, const char* ip, int port, uint32_t id, uint32_t check);

// Once a frame after the socket pass: acknowledgements due, packets due for resending.
void RUDP_Update();
// "resend_time" (at most 30 s) and "ack_send_time" (at most 10 s), names in any case.
void RUDP_SetOption(const char* name, const char* value);
// The peers, held ids and pending packets of a socket that goes, with a line when packets of
// the game's were never acknowledged; of every socket (the end of a run, which also starts the
// ids at 1 again).
void RUDP_ForgetSocket(int socketIndex);
void RUDP_FreeAll();

// The clock of the timers and the idle check, in microseconds (tests); null restores the
// engine's clock.
void RUDP_SetClock(uint64_t (*clock)());

// Counts (tests and the bench).
int RUDP_PendingCount();
// The bytes of the game's packets waiting for their acknowledgements, with their records' share
// (kRudpPendingRecordBytes each), of one socket or of all.
size_t RUDP_PendingBytes(int socketIndex = -1);
int RUDP_HeldCount();
// The times queued to forget held ids, standing or not.
int RUDP_HeldTimesCount();
int RUDP_PeerCount();
uint32_t RUDP_NextId();
