#include "io/net_rudp.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "core/digests.h"
#include "io/net_address.h"
#include "io/net_frames.h"
#include "io/net_send_queue.h"
#include "io/net_shared.h"
#include "io/net_socket.h"
#include "platform/socket_system.h"

namespace {

struct Peer {
    std::string ip;
    uint32_t address = 0;
    int port = 0;
    int socket = -1;
    std::vector<uint32_t> toAck;  // in the order they came, at most kRudpRing - 1
    uint64_t lastAck = 0, lastSeen = 0;
    int PendingCount() const { return static_cast<int>(toAck.size()); }
};

struct Pending {
    uint32_t id = 0;
    std::vector<uint8_t> packet;
    std::string host;  // the resolved address, dotted
    int port = 0;
    int socket = -1;
    uint64_t firstSent = 0, sent = 0;
    bool engineMade = false;  // an acknowledgement, not a packet of the game's
};

// A received id of a sender (socket, address, port); with id 0, the sender itself.
struct HeldKey {
    int socket = -1;
    uint32_t address = 0;
    int port = 0;
    uint32_t id = 0;
    bool operator==(const HeldKey& o) const { return socket == o.socket && address == o.address && port == o.port && id == o.id; }
    bool operator<(const HeldKey& o) const
    {
        return std::tie(socket, address, port, id) < std::tie(o.socket, o.address, o.port, o.id);
    }
    HeldKey Sender() const { return HeldKey{socket, address, port, 0}; }
};
struct HeldKeyHash {
    size_t operator()(const HeldKey& k) const {
        uint64_t h = (static_cast<uint64_t>(k.address) << 32) ^ (static_cast<uint64_t>(static_cast<uint32_t>(k.port)) << 16) ^
                     static_cast<uint32_t>(k.socket);
        h ^= static_cast<uint64_t>(k.id) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        return static_cast<size_t>(h * 0xBF58476D1CE4E5B9ull);
    }
};
// The check words kept for one held id. More than one, so that a forged packet under a live
// peer's id does not make that peer's own resend look new; the oldest goes past them.
inline constexpr int kHeldChecks = 4;
struct HeldId {
    uint64_t forgetAt = 0;
    uint64_t serial = 0;  // tells this holding from an earlier one of the same id
    // The packets' check words seen under the id: a new message under an id still held differs
    // from all of them.
    uint32_t checks[kHeldChecks] = {};
    uint8_t checkCount = 0;
    bool confirmed = false;  // the acknowledgement listing it was acknowledged
    bool Seen(uint32_t check) const { return std::find(checks, checks + checkCount, check) != checks + checkCount; }
};
// What one sender holds: how many ids, and the ids in the order they came (with their serials;
// entries whose id has been forgotten since are skipped, and compacted away).
struct SenderHeld {
    int count = 0;
    std::deque<std::pair<uint64_t, uint32_t>> order;
};

uint32_t g_RudpNextId = 1;
float g_ResendTime = 3.0f;
float g_AckTime = 1.0f;
std::list<Peer> g_Peers;
std::list<Pending> g_Pending;
// The pending packets by id (ids are unique while they wait), so an acknowledgement finds each
// id it lists at once.
std::unordered_map<uint32_t, std::list<Pending>::iterator> g_PendingById;
// The bytes of the game's pending packets, by socket and in all; the engine's acknowledgements
// waiting, counted apart.
std::unordered_map<int, size_t> g_PendingBytes;
size_t g_PendingTotal = 0;
int g_EngineAcks = 0;

// The held ids; the times they are to be forgotten, in the order they were set (one queue for
// each rule, so that each stays in order; a time whose id has been forgotten or given another
// time since is skipped, and compacted away once such times outnumber the held ids); what each
// sender holds, and the senders by how many they hold, so that a full room is made from the
// sender holding the most.
std::unordered_map<HeldKey, HeldId, HeldKeyHash> g_Held;
std::deque<std::pair<uint64_t, HeldKey>> g_HeldByLife, g_HeldByGrace;
std::unordered_map<HeldKey, SenderHeld, HeldKeyHash> g_HeldPerSender;
std::set<std::pair<int, HeldKey>> g_SendersByCount;
uint64_t g_HeldSerial = 0;

// What a game's packet holds while it waits: its bytes and its record.
size_t Held(const Pending& p) { return p.packet.size() + kRudpPendingRecordBytes; }

void Queue(Pending&& p)
{
    const uint32_t id = p.id;
    if (p.engineMade) {
        ++g_EngineAcks;
    } else {
        // Counted against the send queues' total by the send that made it.
        g_PendingBytes[p.socket] += Held(p);
        g_PendingTotal += Held(p);
    }
    g_Pending.push_back(std::move(p));
    g_PendingById[id] = std::prev(g_Pending.end());
}

std::list<Pending>::iterator Unqueue(std::list<Pending>::iterator it)
{
    if (it->engineMade) {
        --g_EngineAcks;
    } else {
        const auto bytes = g_PendingBytes.find(it->socket);
        bytes->second -= Held(*it);
        if (bytes->second == 0) g_PendingBytes.erase(bytes);
        g_PendingTotal -= Held(*it);
        NetSendQueue::UncountOutside(Held(*it));
    }
    g_PendingById.erase(it->id);
    return g_Pending.erase(it);
}

// A peer that goes takes its acknowledgements still waiting with it. The game's packets to it
// stay: the record may have gone only to make room (a flood of forged senders), and the game
// was told they went.
void ForgetPeer(const Peer& peer);

uint64_t (*g_Clock)() = nullptr;
uint64_t Now() { return g_Clock ? g_Clock() : Timer_GetMicroseconds(); }
uint64_t Micros(float seconds) { return seconds <= 0 ? 0 : static_cast<uint64_t>(static_cast<double>(seconds) * 1e6); }

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_DebugConsole->Output("%s", text);
}

uint32_t NextId()
{
    const uint32_t id = g_RudpNextId++;
    if (g_RudpNextId == 0) g_RudpNextId = 1;  // id 0 is never sent
    return id;
}

std::vector<uint8_t> Build(int type, uint32_t id, const uint8_t* payload, size_t size)
{
    const size_t header = type == kRudpPlain ? 8 : kRudpHeader;
    std::vector<uint8_t> p(header + size, 0);
    p[4] = static_cast<uint8_t>(type);
    if (type != kRudpPlain) Net_WriteU32(p.data() + 8, id);
    if (size) std::memcpy(p.data() + header, payload, size);
    Net_WriteU32(p.data(), RUDP_Check(p.data(), p.size()));
    return p;
}

twSocket* SocketAt(int index)
{
    if (index < 0 || index >= kNetTableSize || !g_SocketTable[index].used) return nullptr;
    return g_SocketTable[index].socket;
}

uint32_t AddressOf(const char* ip)
{
    uint32_t address = 0;
    return Network_ResolveAddress(ip, &address) ? address : 0;
}

// A sender's count changes: its place in the order of senders follows.
void Recount(const HeldKey& sender, SenderHeld& held, int by)
{
    g_SendersByCount.erase({held.count, sender});
    held.count += by;
    if (held.count > 0) g_SendersByCount.emplace(held.count, sender);
}

// Holds the id anew (a new message), keeping the check words of the messages seen under it before.
void Hold(const HeldKey& key, uint32_t check, uint64_t now)
{
    const auto [entry, fresh] = g_Held.try_emplace(key);
    HeldId& held = entry->second;
    if (held.checkCount == kHeldChecks) std::copy(held.checks + 1, held.checks + kHeldChecks, held.checks);
    held.checks[held.checkCount < kHeldChecks ? held.checkCount++ : kHeldChecks - 1] = check;
    held.forgetAt = now + kRudpHeldLifeMicros;
    held.serial = ++g_HeldSerial;
    held.confirmed = false;
    g_HeldByLife.emplace_back(held.forgetAt, key);
    SenderHeld& sender = g_HeldPerSender[key.Sender()];
    sender.order.emplace_back(held.serial, key.id);  // an earlier entry of the id, if any, goes stale
    if (fresh) Recount(key.Sender(), sender, 1);
    // Ids forgotten by time leave their entries behind; the order is kept within twice its count.
    if (sender.order.size() > 2 * static_cast<size_t>(sender.count) + 64) {
        std::deque<std::pair<uint64_t, uint32_t>> kept;
        for (const auto& [serial, id] : sender.order) {
            HeldKey k = key;
            k.id = id;
            const auto it = g_Held.find(k);
            if (it != g_Held.end() && it->second.serial == serial) kept.emplace_back(serial, id);
        }
        sender.order.swap(kept);
    }
}

void ForgetHeld(const HeldKey& key)
{
    if (g_Held.erase(key) == 0) return;
    const auto sender = g_HeldPerSender.find(key.Sender());
    if (sender == g_HeldPerSender.end()) return;
    Recount(sender->first, sender->second, -1);
    if (sender->second.count <= 0) g_HeldPerSender.erase(sender);
}

// The room for all is full: the sender holding the most ids gives up its oldest, so that a
// flood costs the flooder its own duplicate protection and never shuts out a light peer.
void MakeHeldRoom()
{
    if (g_SendersByCount.empty()) return;
    const HeldKey sender = std::prev(g_SendersByCount.end())->second;
    auto& order = g_HeldPerSender[sender].order;
    while (!order.empty()) {
        const auto [serial, id] = order.front();
        order.pop_front();
        HeldKey key = sender;
        key.id = id;
        const auto it = g_Held.find(key);
        if (it != g_Held.end() && it->second.serial == serial) {
            ForgetHeld(key);  // may take the sender's record with it
            return;
        }
    }
}

// A queued time still stands when its id is held and is to be forgotten then.
bool TimeStands(const std::pair<uint64_t, HeldKey>& entry)
{
    const auto it = g_Held.find(entry.second);
    return it != g_Held.end() && it->second.forgetAt == entry.first;
}

void CompactTimes()
{
    for (auto* queue : {&g_HeldByLife, &g_HeldByGrace}) {
        if (queue->size() <= 2 * g_Held.size() + 1024) continue;
        std::deque<std::pair<uint64_t, HeldKey>> kept;
        for (const auto& entry : *queue)
            if (TimeStands(entry)) kept.push_back(entry);
        queue->swap(kept);
    }
}

void ExpireHeld(uint64_t now)
{
    for (auto* queue : {&g_HeldByLife, &g_HeldByGrace}) {
        while (!queue->empty() && queue->front().first <= now) {
            const auto entry = queue->front();
            queue->pop_front();
            // The id may have been forgotten and received again since this time was set.
            if (TimeStands(entry)) ForgetHeld(entry.second);
        }
    }
    CompactTimes();
}

// The peer has the acknowledgement that listed these ids: it sends them no more.
void ConfirmHeld(const Pending& ack)
{
    const uint64_t now = Now();
    const uint32_t address = AddressOf(ack.host.c_str());
    for (size_t at = kRudpHeader; at + 4 <= ack.packet.size(); at += 4) {
        const HeldKey key{ack.socket, address, ack.port, Net_ReadU32(ack.packet.data() + at)};
        const auto it = g_Held.find(key);
        if (it == g_Held.end() || it->second.confirmed) continue;
        it->second.confirmed = true;
        if (now + kRudpHeldGraceMicros < it->second.forgetAt) {
            it->second.forgetAt = now + kRudpHeldGraceMicros;
            g_HeldByGrace.emplace_back(it->second.forgetAt, key);
        }
    }
}

void SendAck(Peer& peer)
{
    const int count = peer.PendingCount();
    if (count == 0) return;
    // The oldest acknowledgement waiting makes room: its ids are acknowledged again when their
    // sender, which did not have it, sends them again.
    if (g_EngineAcks >= kRudpAcksMax) {
        for (auto it = g_Pending.begin(); it != g_Pending.end(); ++it) {
            if (!it->engineMade) continue;
            Unqueue(it);
            break;
        }
    }
    std::vector<uint8_t> ids(static_cast<size_t>(count) * 4);
    for (int i = 0; i < count; ++i) Net_WriteU32(ids.data() + i * 4, peer.toAck[static_cast<size_t>(i)]);
    const uint32_t id = NextId();
    Pending p;
    p.id = id;
    p.packet = Build(kRudpAck, id, ids.data(), ids.size());
    p.host = peer.ip;
    p.port = peer.port;
    p.socket = peer.socket;
    p.firstSent = p.sent = Now();
    p.engineMade = true;
    if (twSocket* s = SocketAt(peer.socket))
        s->SendToAddress(peer.ip.c_str(), peer.port, p.packet.data(), static_cast<long>(p.packet.size()));
    Queue(std::move(p));
    peer.toAck.clear();
    peer.lastAck = Now();
}

// An id the peer is owed an acknowledgement of (a duplicate may be listed already); a full list
// goes at once.
void OweAck(Peer& peer, uint32_t id, bool duplicate)
{
    if (duplicate && std::find(peer.toAck.begin(), peer.toAck.end(), id) != peer.toAck.end()) return;
    peer.toAck.push_back(id);
    if (peer.PendingCount() >= kRudpRing - 1) SendAck(peer);
}

Peer* FindPeer(int socketIndex, const char* ip, int port)
{
    for (Peer& p : g_Peers)
        if (p.socket == socketIndex && p.port == port && p.ip == ip) return &p;
    return nullptr;
}

// A new peer at the end of the list; at the socket's cap the peer heard from least recently
// makes room (its pending ids acknowledged first). The ids it sent stay held: a flood of forged
// senders cannot make the engine deliver a live peer's resend again.
Peer& AddPeer(int socketIndex, const char* ip, int port)
{
    int count = 0;
    auto oldest = g_Peers.end();
    for (auto it = g_Peers.begin(); it != g_Peers.end(); ++it) {
        if (it->socket != socketIndex) continue;
        ++count;
        if (oldest == g_Peers.end() || it->lastSeen < oldest->lastSeen) oldest = it;
    }
    if (count >= kRudpMaxPeers && oldest != g_Peers.end()) {
        Log("RELY: socket %d has %d peers; forgetting %s:%d\n", socketIndex, count, oldest->ip.c_str(), oldest->port);
        SendAck(*oldest);
        ForgetPeer(*oldest);
        g_Peers.erase(oldest);
    }
    Peer& p = g_Peers.emplace_back();
    p.ip = ip;
    p.address = AddressOf(ip);
    p.port = port;
    p.socket = socketIndex;
    p.lastAck = p.lastSeen = Now();
    return p;
}

void ForgetPeer(const Peer& peer)
{
    for (auto it = g_Pending.begin(); it != g_Pending.end();) {
        if (it->engineMade && it->socket == peer.socket && it->port == peer.port && it->host == peer.ip)
            it = Unqueue(it);
        else
            ++it;
    }
}

void DropAcknowledged(int socketIndex, const char* ip, int port, uint32_t id)
{
    const auto found = g_PendingById.find(id);
    if (found == g_PendingById.end()) return;
    const auto it = found->second;
    // A foreign acknowledgement removes nothing.
    if (it->socket != socketIndex || it->port != port || it->host != ip) return;
    if (it->engineMade) ConfirmHeld(*it);
    Unqueue(it);
}

}  // namespace

uint32_t RUDP_Check(const uint8_t* packet, size_t size) { return size < 4 ? 0 : CRC32_Buffer(packet + 4, size - 4); }

long RUDP_SendReliable(twSocket* socket, const char* host, int port, const uint8_t* bytes, int size)
{
    if (!socket || size < 0) return -1;
    // Refused before it is held for resending: no resend could ever carry it.
    if (kRudpHeader + static_cast<size_t>(size) > static_cast<size_t>(kNetMaxDatagram)) return socket->RefusedAsTooLarge();
    const size_t packetSize = kRudpHeader + static_cast<size_t>(size) + kRudpPendingRecordBytes;
    const auto held = g_PendingBytes.find(socket->index);
    if ((held == g_PendingBytes.end() ? 0 : held->second) + packetSize > kNetSendQueueMax) {
        Log("Socket(%d): the reliable packets waiting for their acknowledgements fill its send queue; the send is refused\n",
            socket->index);
        return -1;
    }
    uint32_t address = 0;
    if (!host || !Network_ResolveAddress(host, &address)) return -1;
    // The game waits on these as on a stream send: they share the stream queues' total.
    if (!NetSendQueue::CountOutside(packetSize)) {
        Log("Socket(%d): the send queues of all connections are full; the send is refused\n", socket->index);
        return -1;
    }
    Pending p;
    p.id = NextId();
    p.packet = Build(kRudpReliable, p.id, bytes, static_cast<size_t>(size));
    p.host = Network_AddressText(address);
    p.port = port;
    p.socket = socket->index;
    p.firstSent = p.sent = Now();
    long sent = 0;
    const int r = socket->SendToAddress(p.host.c_str(), port, p.packet.data(), static_cast<long>(p.packet.size()), &sent);
    if (r == -2 && Sockets()->LastError() != kSockErrWouldBlock) {
        // Failed, and the game is told so: nothing of it waits, so a retry does not send it twice.
        NetSendQueue::UncountOutside(packetSize);
        return r;
    }
    Queue(std::move(p));
    // No room in the system now: it waits, and goes at the resend time like one lost on its way.
    if (r == -2) return size;
    if (r < 0 && r != -3) return r;
    // What went of the payload: a send that did not get past the header sent none of it.
    return sent > static_cast<long>(kRudpHeader) ? sent - static_cast<long>(kRudpHeader) : -4;
}

long RUDP_SendPlain(twSocket* socket, const char* host, int port, const uint8_t* bytes, int size)
{
    if (!socket || size < 0) return -1;
    const std::vector<uint8_t> p = Build(kRudpPlain, 0, bytes, static_cast<size_t>(size));
    const int r = socket->SendToAddress(host, port, p.data(), static_cast<long>(p.size()));
    return r < 0 ? r : size;
}

bool RUDP_NoteReceived(int socketIndex, const char* ip, int port, uint32_t id, uint32_t check)
{
    const uint64_t now = Now();
    ExpireHeld(now);
    Peer* peer = FindPeer(socketIndex, ip, port);
    const HeldKey key{socketIndex, peer ? peer->address : AddressOf(ip), port, id};
    const auto held = g_Held.find(key);
    if (held != g_Held.end() && !held->second.Seen(check)) {
        // Other bytes under an id still held: the sender numbers from 1 again (its game
        // restarted on the same address and port), and this is a new message.
        if (!peer) peer = &AddPeer(socketIndex, ip, port);
        peer->lastSeen = now;
        Hold(key, check, now);
        OweAck(*peer, id, true);
        return true;
    }
    if (held != g_Held.end()) {
        Log("Already received packet %u from %s:%d\n", id, ip, port);
        // Its sender may not have the acknowledgement (it may have gone with an evicted peer).
        if (!held->second.confirmed) {
            if (!peer) peer = &AddPeer(socketIndex, ip, port);
            peer->lastSeen = now;
            OweAck(*peer, id, true);
        }
        return false;
    }
    const auto sender = g_HeldPerSender.find(key.Sender());
    if (sender != g_HeldPerSender.end() && sender->second.count >= kRudpHeldPerPeer) {
        // Neither delivered nor acknowledged: the sender resends it once there is room.
        Log("RELY: too many packets from %s:%d wait for the end of their resends; discarding packet %u\n", ip, port, id);
        return false;
    }
    if (static_cast<int>(g_Held.size()) >= kRudpHeldTotal) MakeHeldRoom();
    if (!peer) peer = &AddPeer(socketIndex, ip, port);
    peer->lastSeen = now;
    Hold(key, check, now);
    OweAck(*peer, id, false);
    return true;
}

bool RUDP_ParsePacket(int socketIndex, const uint8_t* packet, size_t size, const char* ip, int port,
                      const uint8_t** payload, size_t* payloadSize)
{
    *payload = nullptr;
    *payloadSize = 0;
    if (size < 8) {
        Log("RELY: malformed packet from %s:%d (%zu bytes).  discarding!\n", ip, port, size);
        return false;
    }
    if (RUDP_Check(packet, size) != Net_ReadU32(packet)) {
        Log("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", ip, port);
        return false;
    }
    const int type = packet[4];
    if (type == kRudpPlain) {
        *payload = packet + 8;
        *payloadSize = size - 8;
        return true;
    }
    if ((type != kRudpReliable && type != kRudpAck) || size < kRudpHeader) {
        Log("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", ip, port);
        return false;
    }
    const uint32_t id = Net_ReadU32(packet + 8);
    if (id == 0) {
        Log("RELY: malformed packet from %s:%d (id 0).  discarding!\n", ip, port);
        return false;
    }
    if (!RUDP_NoteReceived(socketIndex, ip, port, id, Net_ReadU32(packet))) return false;
    if (type == kRudpReliable) {
        *payload = packet + kRudpHeader;
        *payloadSize = size - kRudpHeader;
        return true;
    }
    for (size_t at = kRudpHeader; at + 4 <= size; at += 4) DropAcknowledged(socketIndex, ip, port, Net_ReadU32(packet + at));
    return false;
}

void RUDP_Update()
{
    const uint64_t now = Now();
    ExpireHeld(now);
    const uint64_t ackTime = Micros(g_AckTime);
    for (auto it = g_Peers.begin(); it != g_Peers.end();) {
        if (now - it->lastAck > ackTime) SendAck(*it);
        if (it->PendingCount() == 0 && now - it->lastSeen > kRudpPeerIdleMicros) {
            ForgetPeer(*it);
            it = g_Peers.erase(it);
        } else {
            ++it;
        }
    }
    const uint64_t resend = Micros(g_ResendTime);
    // Packets sent again go to the end; the walk stops at the first one not due.
    const size_t count = g_Pending.size();
    for (size_t i = 0; i < count && !g_Pending.empty(); ++i) {
        auto first = g_Pending.begin();
        if (now - first->sent <= resend) break;
        twSocket* s = SocketAt(first->socket);
        if (!s || now - first->firstSent > kRudpPendingLifeMicros) {
            Unqueue(first);
            continue;
        }
        // A datagram send never waits for room: one the system has no room for now is tried
        // again at the next resend time, like one lost on its way.
        if (s->SendToAddress(first->host.c_str(), first->port, first->packet.data(), static_cast<long>(first->packet.size())) <
                0 &&
            Sockets()->LastError() != kSockErrWouldBlock) {
            Unqueue(first);
            continue;
        }
        first->sent = now;
        g_Pending.splice(g_Pending.end(), g_Pending, first);
    }
}

void RUDP_SetOption(const char* name, const char* value)
{
    if (!name || !value) return;
    const float v = std::strtof(value, nullptr);
    if (strcasecmp(name, "resend_time") == 0 && v <= 30.0f) g_ResendTime = v;
    if (strcasecmp(name, "ack_send_time") == 0 && v <= 10.0f) g_AckTime = v;
}

void RUDP_ForgetSocket(int socketIndex)
{
    // The game was told these went; with the socket go their resends, and the game hears so.
    int unacknowledged = 0;
    for (const Pending& p : g_Pending) unacknowledged += !p.engineMade && p.socket == socketIndex;
    if (unacknowledged > 0)
        Log("Socket(%d): %d reliable packets were not acknowledged before the socket closed; they are not sent again\n",
            socketIndex, unacknowledged);
    g_Peers.remove_if([socketIndex](const Peer& p) { return p.socket == socketIndex; });
    // The times queued for them find nothing when they come.
    for (auto it = g_Held.begin(); it != g_Held.end();) it = it->first.socket == socketIndex ? g_Held.erase(it) : std::next(it);
    for (auto it = g_HeldPerSender.begin(); it != g_HeldPerSender.end();) {
        if (it->first.socket != socketIndex) {
            ++it;
            continue;
        }
        g_SendersByCount.erase({it->second.count, it->first});
        it = g_HeldPerSender.erase(it);
    }
    for (auto* queue : {&g_HeldByLife, &g_HeldByGrace})
        queue->erase(std::remove_if(queue->begin(), queue->end(), [socketIndex](const auto& e) { return e.second.socket == socketIndex; }),
                     queue->end());
    for (auto it = g_Pending.begin(); it != g_Pending.end();) it = it->socket == socketIndex ? Unqueue(it) : std::next(it);
}

void RUDP_FreeAll()
{
    g_Peers.clear();
    g_Pending.clear();
    g_PendingById.clear();
    g_PendingBytes.clear();
    NetSendQueue::UncountOutside(g_PendingTotal);
    g_PendingTotal = 0;
    g_EngineAcks = 0;
    g_Held.clear();
    g_HeldByLife.clear();
    g_HeldByGrace.clear();
    g_HeldPerSender.clear();
    g_SendersByCount.clear();
    g_RudpNextId = 1;  // a new run numbers from 1 again
}

int RUDP_PendingCount() { return static_cast<int>(g_Pending.size()); }
size_t RUDP_PendingBytes(int socketIndex)
{
    if (socketIndex < 0) return g_PendingTotal;
    const auto it = g_PendingBytes.find(socketIndex);
    return it == g_PendingBytes.end() ? 0 : it->second;
}
int RUDP_HeldCount() { return static_cast<int>(g_Held.size()); }
int RUDP_HeldTimesCount() { return static_cast<int>(g_HeldByLife.size() + g_HeldByGrace.size()); }
int RUDP_PeerCount() { return static_cast<int>(g_Peers.size()); }
uint32_t RUDP_NextId() { return g_RudpNextId; }

void RUDP_SetClock(uint64_t (*clock)()) { g_Clock = clock; }
