// Sockets and servers: the socket table of 1,024 entries the network built-ins index, the
// socket object (system handle, framing, the connection handshake, reading, delivery as
// code-68 events) and the server object (listening socket, client set, accepting, serving),
// the per-frame update and the shut-down release.
// Owns: g_SocketTable and every socket and server in it, debugger clients (which have no
// entry), the destroyed connections still sending, "SocketMutex", the connect settings.
// Invariant: an entry holds a socket, a server or nothing; a server's clients are in its client
// set and (unless debugger clients) in entries flagged acceptedByServer; every length read from
// the wire is checked in 64 bits against kNetMaxFrame before anything is sized from it; a
// stream socket's bytes go out in the order they were sent: what the system did not take
// waits in the socket's send queue (at most kNetSendQueueMax bytes) and everything sent after
// it waits behind it; a socket destroyed with bytes queued leaves its entry and goes on sending
// them (nothing else) until they have gone, its peer has gone or kNetCloseFlushMicros passed.
// Threads: everything here runs holding "SocketMutex" (re-entrant); events are posted on the
// main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/net_frames.h"
#include "io/net_send_queue.h"
#include "io/net_websocket.h"
#include "io/net_websocket_client.h"

class IBuffer;
class twServer;

enum : int {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};
inline bool Net_IsStreamKind(int type) { return type == 0 || type == 3 || type == 6 || type == 7; }
inline bool Net_IsDatagramKind(int type) { return type == 1 || type == 4 || type == 5; }

inline constexpr int kNetTableSize = 1024;
inline constexpr int kNetMaxClients = 1014;
inline constexpr int kNetAsyncEvent = 68;
// A client of a WebSocket server whose queue holds more than this, or that has a pong waiting
// behind earlier bytes, is not read until the queue drains: the answers its reads cause (pongs,
// the script's replies) cannot pile up.
inline constexpr size_t kNetWsReadPauseQueue = 64 * 1024;
// A destroyed connection goes on sending what it queued for at most this long (and the game's
// end waits at most this long for all of them); then it is reset.
inline constexpr uint64_t kNetCloseFlushMicros = 10ull * 1000 * 1000;
// A server's client must answer the greeting (or finish the WebSocket upgrade) within this
// time, or it is dropped as a failed login; what it sent is read before the time is judged.
inline constexpr uint64_t kNetLoginTimeMicros = 10ull * 1000 * 1000;
// The messages one connection may post in one update: a peer that floods cannot hold the
// frame, and what it sent beyond waits, in order, for the next update.
inline constexpr int kNetPostsPerUpdate = 256;

enum : int { kNetStateNew = 0, kNetStateGreeted = 1, kNetStateConnected = 2, kNetStateClosed = 3, kNetStateUpgrade = 4 };

class twSocket {
public:
    explicit twSocket(int type);
    ~twSocket();
    twSocket(const twSocket&) = delete;
    twSocket& operator=(const twSocket&) = delete;

    void InitAccepted(int acceptedHandle, int acceptedType, bool withStaging);
    void GiveStaging(size_t size) { staging.resize(size); hasStaging = true; }

    // --- the system layer ---
    int CreateOSSocket();
    int MakeSystemSocket();
    int Connect(const char* host, int port);
    int Bind(int port, bool loopbackOnly = false);
    int Listen(int backlog);
    long Send(const void* bytes, long size);
    // The two ranges as one piece of the stream, after whatever waits in the send queue; the
    // part the system does not take now is queued. The whole size, or -1 when the send failed
    // or the queue would pass its bound (the connection has then failed).
    long SendStream(const void* first, size_t firstSize, const void* second = nullptr, size_t secondSize = 0);
    // Sends what waits in the queue as far as the system takes it: false when the connection
    // failed (a send error or the queue's bound passed).
    // Takes only what the system takes without waiting, also on a blocking socket.
    bool FlushSendQueue();
    size_t QueuedBytes() const { return sendQueue.Size(); }
    // The engine's own handshake of a connect is still to come: the script may send nothing yet.
    bool HandshakeAhead() const { return handshakeNeeded && (connectPending || wsConnecting || handshaking); }
    long Receive(void* bytes, long size, int flags);
    // 0 when the whole datagram went, -3 when part of it, -2 when the send failed, -1 when the
    // host cannot be resolved; the bytes that went to *sent.
    int SendToAddress(const char* host, int port, const void* bytes, long size, long* sent = nullptr);
    int SendBroadcast(int port, const void* bytes, long size);
    long BytesAvailable();
    int PollConnect();
    int SetTimeouts(int receiveMs, int sendMs);
    int SetLinger();
    int ReadPeerName();
    void CloseHandle();

    // --- framing, handshake, reading ---
    int ConnectWrap(const char* url, int port, bool framed);
    long SendFramed(const void* data, long size);
    long SendTo(const char* host, int port, const void* data, long size, bool framed);
    void CheckTimeouts();
    int ProcessHandshake();  // 0 failed, 1 in progress, 2 done
    enum class ReadResult { Nothing, Read, Closed };
    ReadResult ReadStream(twServer* server);
    void ReadDatagrams();
    void DeliverData(const uint8_t* data, size_t size, int messageType);
    void Close();
    // Whether the connection posted its bound of messages in this update.
    bool AtPostBound();

    // Whole messages cut past the connection's bound, each with its bytes and message type: they
    // are posted first in the next updates, and nothing more is read while any wait.
    NetHeldMessages held;
    bool Holding() const { return !held.Empty(); }
    // A server's client: when it was accepted (a WebSocket client of a framed server: when it
    // was greeted), and the bytes of its reply to the greeting so far.
    uint64_t acceptedAt = 0;
    uint8_t reply[16] = {};
    size_t replyHave = 0;

    int handle = -1;
    int broadcastHandle = -1;
    int type = 0;
    int ioFlags = 0;
    int state = kNetStateNew;
    bool debugLink = false, connectPending = false, wsConnecting = false, handshakeNeeded = false, framed = false,
         handshaking = false, reliableUdp = false;
    int handshakeStep = 0;
    uint64_t handshakeStart = 0, connectStart = 0;
    IBuffer* receiveBuffer = nullptr;  // debugger clients and datagram listening sockets
    bool hasStaging = false;
    std::vector<uint8_t> staging;
    std::vector<uint8_t> sendBuffer;
    NetSendQueue sendQueue;
    bool sendFailed = false;
    NetStreamCutter pendingStream;
    int index = -1;
    std::string ip;
    int port = 0, otherPort = 0;
    int receiveTimeout = 120, sendTimeout = 120;
    twServer* server = nullptr;
    // A client of a WebSocket server: after the upgrade every send goes out as one frame
    // (text when wsSendText, else binary) and reads pass through the frame reader.
    bool wsServerSide = false, wsSendText = false;
    // The close the engine sent (after it nothing of its own is answered), and the pong of the
    // latest ping that came while bytes waited: it goes once they have gone.
    bool wsCloseSent = false, pongDue = false;
    uint8_t pong[125] = {};
    size_t pongSize = 0;
    std::string wsHead;
    WsFrameReader wsReader;
    // A script socket of kind 6 or 7 that connected: its WebSocket client (null otherwise).
    WebSocketUrl wsUrl;
    std::unique_ptr<WebSocketClient> wsClient;

private:
    // A large frame whose payload is read straight into the block its event's buffer takes over.
    struct DirectFrame {
        uint8_t* block = nullptr;
        size_t size = 0, filled = 0;
    };
    DirectFrame direct;
    uint64_t postPass = 0;
    int postsThisPass = 0;

    bool ReadBlock(uint8_t* out, size_t size);
    // Receives until `size` bytes came or the socket has no more: the count taken.
    size_t ReceiveUpTo(uint8_t* out, size_t size);
    // One receive of the `waiting` bytes: the first 12 into the staging block, the rest into a
    // new block that becomes a direct frame when the 12 announce a large engine frame. The
    // bytes left for the cutter are at the start of the staging block: their count.
    size_t ReceiveSpeculative(size_t waiting, size_t* consumed);
    bool CanReadDirect(const twServer* via) const;
    // Begins a direct frame when the header announces a large engine frame within the limit:
    // its block holds the `presentSize` payload bytes already read.
    bool StartDirectFrame(const uint8_t* header, const uint8_t* present, size_t presentSize);
    void DeliverDirectFrame();
    // Posts a data event whose buffer takes over `block` (malloc'd, `payloadSize` bytes).
    void DeliverPayload(uint8_t* block, size_t payloadSize, int messageType);
    // One handshake block: 1 read and as expected, 0 not yet, -1 wrong or unreadable.
    int ReadHandshakeBlock(uint8_t* out, size_t size);
    ReadResult ReadWebSocketClient();
    // A server's client that has not answered the greeting: reads no more than the reply.
    ReadResult ReadReply(twServer* server);
    int ConnectWebSocket(const char* url, int port, bool framed);
    int FinishSynchronousConnect();
    bool CutAndHandle(twServer* server, const uint8_t* bytes, size_t count, int messageType = 0);
    // Posts (or hands to the server) held messages up to the bound; stops at once when a handler
    // freed this client.
    void PostHeld(twServer* server);
    bool ReadWebSocket(twServer* server, const uint8_t* bytes, size_t count);
    long SendWebSocketFrame(int opcode, const void* bytes, size_t size);
    // Send without the check of the handshake ahead: the handshake's own reply.
    long SendNow(const void* bytes, long size);
    bool RefusedBeforeHandshake() const;
    void AnswerPing(const uint8_t* payload, size_t size);
    void AnswerClose(int code);
};

// A server's client set: 1,024 slots, each slot's socket and the list of their handles. Slots
// from `end` on are empty, so the per-frame walks stop at the last client.
struct NetClientSet {
    twSocket* slots[kNetTableSize] = {};
    int handles[kNetTableSize] = {};
    int handleCount = 0;
    int end = 0;
    bool Add(twSocket* socket);
    bool Remove(twSocket* socket);
    bool Contains(const twSocket* socket) const;
};

class twServer {
public:
    explicit twServer(bool raw);
    ~twServer();
    twServer(const twServer&) = delete;
    twServer& operator=(const twServer&) = delete;

    // 0 or a negative code. Debugger servers bind the loopback address only.
    int Init(int type, int port, int maxClients, bool debugLink, bool loopbackOnly = false);
    // The per-frame pass: a zero-time poll of the client set, then ServeReady.
    void Process();
    // The client set's sockets that have a handle, with their handles: the count.
    int CollectWork(twSocket** work, int* handles) const;
    // Accepts on the listening socket and reads each client that `ready` marks.
    void ServeReady(twSocket* const* work, const uint8_t* ready, int count);
    void HandleClientData(twSocket* client, const uint8_t* data, size_t size, int messageType);
    void AddClient(twSocket* client);
    bool RemoveClient(twSocket* client);
    void SetIndex(int index);
    // A client seen closed or refused: out of the set, closed, freed (event type 2 when it had
    // passed the greeting).
    void DropClient(twSocket* client);
    // A client out of the set, closed and freed with its entry, without an event.
    void ReleaseClient(twSocket* client);
    // Clients still greeted or upgrading past the login time are dropped as failed logins.
    void DropSilentClients();

    twSocket* listening = nullptr;
    NetClientSet clients;
    std::vector<uint8_t> receive;
    int datagramSize = 128 * 1024;
    int index = -1;
    bool raw = false;
    int type = 0;
    int maxClients = kNetMaxClients;
    int clientCount = 0;
};

struct NetTableEntry {
    uint8_t used = 0;
    uint8_t acceptedByServer = 0;
    twSocket* socket = nullptr;
    twServer* server = nullptr;
};
extern NetTableEntry g_SocketTable[kNetTableSize];

// The connect settings the built-ins change.
extern int g_network_connect_timeout;  // milliseconds, 50,000 at start
extern bool g_network_async_connect;

void Network_Lock();
void Network_Unlock();
// Starts the socket system once (the callers of the built-ins that need it).
void Network_InitWinsock();
int Network_AllocSocketIndex();
void FreeSocket(int index);
int FreeSocketByObject(twSocket* socket);
void Network_Update();
void Network_ServeAllServers();
// Counts the update passes: the post bound of each connection starts again with each.
uint64_t Network_UpdatePass();
// The clock of the connection time limits, in microseconds (tests); null restores the engine's.
void Network_SetClock(uint64_t (*clock)());
// Every socket freed; the connections destroyed with bytes still queued are given at most
// kNetCloseFlushMicros to send them.
void Network_FreeAll();
// Destroyed connections still sending what they had queued.
int Network_ClosingCount();
// Every entry cleared without freeing (registration at start-up).
void Network_ClearTable();

// Host name to an IPv4 address (host order): "localhost" (any case), dotted text, else the
// system's resolver. False when it cannot be resolved.
bool Network_ResolveAddress(const char* host, uint32_t* address);
// "%d.%d.%d.%d" text of the resolved name, empty when it cannot be resolved.
std::string Network_ResolveToText(const char* host);
std::string Network_AddressText(uint32_t address);
void Network_LogSocketError();
// 16 bytes a line: offset, hex bytes, then the bytes with non-alphanumerics as '.'.
std::string Network_HexDump(const uint8_t* bytes, size_t size);
