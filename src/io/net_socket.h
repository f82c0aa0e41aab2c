// The socket object: one connection or datagram socket of the table (or a debugger client),
// its system handle and the system layer over the platform's socket system, and its sending:
// plain, as WebSocket frames for a kind-6 server's clients, and through its send queue.
// Owns: each socket's handle, staging and receive blocks, send queue and WebSocket client; the
// rest of what a socket does lives in the modules named in the class (connecting, reading,
// the WebSocket server side, a server's login).
// Invariant: a stream socket's bytes go out in the order they were sent: what the system did
// not take waits in the socket's send queue (at most kNetSendQueueMax bytes) and everything
// sent after it waits behind it; a socket whose send failed sends nothing more.
// Threads: everything here runs holding "SocketMutex" (re-entrant).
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

enum : int { kNetStateNew = 0, kNetStateGreeted = 1, kNetStateConnected = 2, kNetStateClosed = 3, kNetStateUpgrade = 4 };

class twSocket {
public:
    explicit twSocket(int type);
    ~twSocket();
    twSocket(const twSocket&) = delete;
    twSocket& operator=(const twSocket&) = delete;

    void InitAccepted(int acceptedHandle, int acceptedType, bool withStaging);
    void GiveStaging(size_t size) { staging.resize(size); hasStaging = true; }

    // --- the system layer and sending (Connect: net_stream_client) ---
    int CreateOSSocket();
    int MakeSystemSocket();
    int Connect(const char* host, int port);
    int Bind(int port, bool loopbackOnly = false);
    int Listen(int backlog);
    long Send(const void* bytes, long size);
    // The two ranges as one piece of the stream, after whatever waits in the send queue; the
    // part the system does not take now is queued. The whole size, or -1 when the send failed
    // or the queue would pass its bound (the connection has then failed). The engine's own bytes
    // (`own`) are held to the connection's bound only, never to the one of all queues.
    long SendStream(const void* first, size_t firstSize, const void* second = nullptr, size_t secondSize = 0,
                    bool own = false);
    // A message of the engine's own (a greeting, a refusal, a handshake reply or answer), framed
    // as the connection frames the game's messages: the size, or -1.
    long SendOwn(const void* bytes, long size);
    // A send larger than the connection carries: refused with its line, -1.
    long RefusedAsTooLarge();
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

    // --- framing and the handshake (net_stream_client), reading and delivery (net_stream_read) ---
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
    // The connection goes (its peer closed, broke the framing, or a send failed): every message
    // it read whole and held is posted now, past the bound, before its end is.
    void PostHeldBeforeClosing();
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
    long SendWebSocketFrame(int opcode, const void* bytes, size_t size, bool own = false);
    // Send without the check of the handshake ahead; `own` as for SendStream.
    long SendNow(const void* bytes, long size, bool own = false);
    bool RefusedBeforeHandshake() const;
    void AnswerPing(const uint8_t* payload, size_t size);
    void AnswerClose(int code);
};
