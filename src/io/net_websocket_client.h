// The WebSocket client of script sockets of kinds 6 (ws) and 7 (wss): our own client over the
// platform's sockets, with the platform's TLS stream for wss. It connects without blocking,
// sends the upgrade request with a random 16-byte key, checks the 101 answer and its
// Sec-WebSocket-Accept, then sends masked frames (fresh random masks) one message in flight
// at a time, reads frames through the shared frame reader, answers pings, and runs the close
// handshake both ways.
// Owns: its system socket, TLS stream, send queue and the messages received but not yet taken.
// Invariant: only whole messages are handed out, in order, each at most kWsMaxMessage bytes;
// only whole frames enter the wire buffer, so a control frame never splits a data frame; once
// closed nothing more is sent but a close frame, and nothing is read.
// Threads: polled on the main thread under "SocketMutex"; nothing runs in the background.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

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
    // Whether a whole message is handed out; its bytes stay valid until the next call. The
    // socket is read (one poll's reads) only when no message read before still waits.
    virtual bool Receive(const uint8_t** bytes, size_t* length, bool* isText) = 0;
    // The same, from the messages read before only: the socket is not read.
    virtual bool TakeReceived(const uint8_t** bytes, size_t* length, bool* isText) = 0;
    virtual bool IsClosed() = 0;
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
    bool Receive(const uint8_t** bytes, size_t* length, bool* isText) override;
    bool TakeReceived(const uint8_t** bytes, size_t* length, bool* isText) override;
    bool IsClosed() override { return closed_; }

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
    void StartNextMessage();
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
    std::vector<uint8_t> wire_;    // whole frames waiting to be written, oldest first
    size_t dataLeft_ = 0;          // bytes of the data frame in flight still in wire_
    std::deque<Message> queue_;    // messages waiting for their turn
    WsFrameReader reader_;
    std::deque<Message> received_;
    Message handed_;
};
