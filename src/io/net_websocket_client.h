// The WebSocket client of script sockets of kinds 6 (ws) and 7 (wss): our own client over the
// platform's sockets, with the platform's TLS stream for wss. It connects without blocking,
// sends the upgrade request with a random 16-byte key, checks the 101 answer and its
// Sec-WebSocket-Accept, then sends masked frames (fresh random masks), reads frames through the
// shared frame reader, answers pings, and runs the close handshake both ways.
// Owns: its system socket, TLS stream, send queue and the messages received but not yet taken.
// Invariant: only whole messages are handed out, in order, each at most kWsMaxMessage bytes;
// only whole frames enter the send queue, which keeps to the bounds of every connection's
// queue (a message past them is refused whole, as a stream send is), so a control frame never
// splits a data frame. What the engine answers by itself cannot pile up: a pong or the close
// waits in one slot until the queue drains (a newer ping replaces the pong). Reading never
// pauses: a server that writes a large message before it reads would otherwise wait on this
// client, and this client on it, for ever; the slot alone bounds what pings cost.
// Once closed nothing more is sent but a close frame, and nothing is read.
// Threads: polled on the main thread under "SocketMutex"; nothing runs in the background.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "io/net_send_queue.h"
#include "io/net_websocket.h"

class ITlsStream;

// The interface the socket layer holds.
class WebSocketClient {
public:
    virtual ~WebSocketClient() = default;
    // 1 connected, 2 failed, 0 still connecting.
    virtual int GetState() = 0;
    // As GetState, waiting up to `milliseconds` (negative: without limit) for an answer.
    virtual int WaitConnected(int milliseconds) = 0;
    // Whether the message was accepted.
    virtual bool Send(const uint8_t* bytes, size_t length, bool isText) = 0;
    // The same for a binary message of the engine's own (a handshake reply): held to the
    // connection's bound only, never to the one of all queues.
    virtual bool SendOwn(const uint8_t* bytes, size_t length) = 0;
    // Whether a whole message is handed out; its bytes stay valid until the next call. The
    // socket is read (one poll's reads) only when no message read before still waits.
    virtual bool Receive(const uint8_t** bytes, size_t* length, bool* isText) = 0;
    // The same, from the messages read before only: the socket is not read.
    virtual bool TakeReceived(const uint8_t** bytes, size_t* length, bool* isText) = 0;
    virtual bool IsClosed() = 0;
    // Sends what waits, then a waiting pong or close, as far as the system takes them without
    // waiting: each update, whether or not the socket is read.
    virtual void Pump() = 0;
    // Where a connection the game is done with stands: bytes it was told went out (or its
    // close) still to go, or the server's close still to come; all gone and the close handshake
    // done; or lost with its peer.
    enum class Finishing { Sending, Done, Lost };
    // The game is done with the connection: an open one gets its close frame behind what
    // waits, and what waits is sent as far as the system takes it. Called again, sends more.
    virtual Finishing Finish() = 0;
    // The bytes still to go.
    virtual size_t Unsent() const = 0;
    // Reads what the server sends and throws it away, noting its close (a finished connection).
    virtual void Discard() = 0;
    // The system socket, -1 once released.
    virtual int Handle() const = 0;
};

class PosixWebSocketClient final : public WebSocketClient {
public:
    // Starts connecting to `url` at once; `socketIndex` names the socket in log lines.
    PosixWebSocketClient(int socketIndex, const WebSocketUrl& url);
    ~PosixWebSocketClient() override;
    PosixWebSocketClient(const PosixWebSocketClient&) = delete;
    PosixWebSocketClient& operator=(const PosixWebSocketClient&) = delete;

    int GetState() override;
    int WaitConnected(int milliseconds) override;
    bool Send(const uint8_t* bytes, size_t length, bool isText) override;
    bool SendOwn(const uint8_t* bytes, size_t length) override;
    bool Receive(const uint8_t** bytes, size_t* length, bool* isText) override;
    bool TakeReceived(const uint8_t** bytes, size_t* length, bool* isText) override;
    bool IsClosed() override { return closed_; }
    void Pump() override;
    Finishing Finish() override;
    size_t Unsent() const override;
    void Discard() override;
    int Handle() const override { return handle_; }

    // The bytes of frames waiting to go, the storage holding them, and the bytes moved within
    // it so far (tests).
    size_t Queued() const { return out_.Size(); }
    size_t QueueStorage() const { return out_.Storage(); }
    uint64_t QueueMoved() const { return out_.Moved(); }

    // The key sent in the upgrade request (tests).
    const std::string& Key() const { return key_; }

private:
    enum class Phase { Connecting, Tls, Request, Answer, Open, Failed };
    struct Message {
        std::vector<uint8_t> bytes;
        bool text = false;
    };

    void Step();
    void Fail(const std::string& why);
    void Flush();
    void ReadFrames();
    // A frame behind what waits: sent at once when nothing does, the rest queued; false when
    // refused (a bound) or the connection was lost.
    // `own`: a frame of the engine's own (pong, close, handshake reply), held to the
    // connection's bound only.
    bool SendFrame(int opcode, const uint8_t* bytes, size_t size, bool own);
    void Lost();
    void AnswerPing(const uint8_t* payload, size_t size);
    void CloseWith(int code, bool log);
    long RawSend(const uint8_t* bytes, size_t size);
    long RawReceive(uint8_t* bytes, size_t size);
    void Release();

    int index_;
    WebSocketUrl url_;
    int handle_ = -1;
    std::unique_ptr<ITlsStream> tls_;
    Phase phase_ = Phase::Connecting;
    std::string key_;
    std::string answer_;
    bool closed_ = false, closeSent_ = false;
    bool serverDone_ = false;  // the server's close came (or it broke the protocol, or its stream ended)
    NetSendQueue out_;             // the upgrade request, then whole frames, oldest first
    std::vector<uint8_t> frame_;   // the frame being made
    // The answers that wait for the queue to drain: the latest ping's pong, and the close
    // (which drops the pong: nothing of the engine's own follows a close).
    bool pongDue_ = false, closeDue_ = false;
    uint8_t pong_[125] = {};
    size_t pongSize_ = 0;
    int closeCode_ = -1;
    bool lost_ = false;  // a send failed: what waited went with the peer
    uint64_t sentAllAt_ = 0;  // when a finished connection had sent everything, its close too
    WsFrameReader reader_;
    std::deque<Message> received_;
    Message handed_;
};
