#include "io/net_websocket_client.h"

#include <sys/random.h>
#include <time.h>

#include "core/clock.h"
#include "core/text_codecs.h"
#include "io/net_address.h"
#include "io/net_shared.h"
#include "platform/socket_system.h"
#include "platform/tls_stream.h"

using net_internal::Log;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Reads a poll takes at most, so a peer that floods cannot hold the frame up; the rest waits in
// the socket for the next poll.
constexpr int kReadsPerPoll = 64;

bool RandomBytes(uint8_t* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(out + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

PosixWebSocketClient::PosixWebSocketClient(int socketIndex, const WebSocketUrl& url) : index_(socketIndex), url_(url) {
    uint8_t nonce[16];
    if (!RandomBytes(nonce, sizeof nonce)) {
        Fail("no random bytes for the key");
        return;
    }
    char text[32] = {};
    Base64_Encode(nonce, sizeof nonce, text);
    key_ = text;
    ISocketSystem* sys = Sockets();
    uint32_t address = 0;
    if (!Network_ResolveAddress(url_.host.c_str(), &address)) {
        Fail("the host '" + url_.host + "' cannot be resolved");
        return;
    }
    handle_ = sys->Open(true);
    if (handle_ < 0) {
        Fail("no socket");
        return;
    }
    sys->SetNoDelay(handle_, true);
    if (sys->SetNonBlocking(handle_, true) != 0) {
        Fail("the socket cannot be made non-blocking");
        return;
    }
    if (sys->Connect(handle_, address, url_.port) != 0 && sys->LastError() != kSockErrWouldBlock) {
        Fail("the connection was refused");
        return;
    }
}

PosixWebSocketClient::~PosixWebSocketClient() {
    // A socket freed while the connection is open ends it politely: close 1000, best effort.
    if (phase_ == Phase::Open && !closeSent_) {
        CloseWith(1000, false);
        Flush();
    }
    Release();
}

void PosixWebSocketClient::Release() {
    if (tls_) tls_->Shutdown();
    tls_.reset();
    if (handle_ >= 0) Sockets()->Close(handle_);
    handle_ = -1;
}

void PosixWebSocketClient::Fail(const std::string& why) {
    if (phase_ == Phase::Failed) return;
    Log("Socket(%d): WebSocket connection failed\n", index_);
    Log("Socket(%d): %s\n", index_, why.c_str());
    phase_ = Phase::Failed;
    Release();
}

long PosixWebSocketClient::RawSend(const uint8_t* bytes, size_t size) {
    if (tls_) return tls_->Send(bytes, size);
    const long n = Sockets()->Send(handle_, bytes, size, 0);
    if (n < 0) return Sockets()->LastError() == kSockErrWouldBlock ? 0 : -1;
    return n;
}

long PosixWebSocketClient::RawReceive(uint8_t* bytes, size_t size) {
    if (tls_) return tls_->Receive(bytes, size);
    const long n = Sockets()->Receive(handle_, bytes, size, 0);
    if (n == 0) return -1;  // the peer closed
    if (n < 0) return Sockets()->LastError() == kSockErrWouldBlock ? 0 : -1;
    return n;
}

// Moves the connection on as far as it can go without waiting.
void PosixWebSocketClient::Step() {
    ISocketSystem* sys = Sockets();
    if (phase_ == Phase::Connecting) {
        const int ready = sys->PollWritable(handle_, 0);
        if (ready == 0) return;
        if (ready < 0 || sys->PendingError(handle_) != 0) {
            Fail("the connection was refused");
            return;
        }
        if (url_.secure) {
            std::string error;
            tls_ = Tls_StartClient(handle_, url_.host.c_str(), &error);
            if (!tls_) {
                Fail(error);
                return;
            }
            phase_ = Phase::Tls;
        } else {
            phase_ = Phase::Request;
        }
        const bool defaultPort = url_.port == (url_.secure ? 443 : 80);
        const std::string host = defaultPort ? url_.host : url_.host + ":" + std::to_string(url_.port);
        const std::string request = "GET " + url_.path + " HTTP/1.1\r\nHost: " + host +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_ +
                                    "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Pipwright\r\n\r\n";
        wire_.assign(request.begin(), request.end());
    }
    if (phase_ == Phase::Tls) {
        std::string error;
        const int r = tls_->Handshake(&error);
        if (r < 0) {
            Fail(error);
            return;
        }
        if (r == 0) return;
        phase_ = Phase::Request;
    }
    if (phase_ == Phase::Request) {
        Flush();
        if (phase_ == Phase::Failed || !wire_.empty()) return;
        phase_ = Phase::Answer;
    }
    if (phase_ == Phase::Answer) {
        uint8_t chunk[4096];
        for (;;) {
            // Only the head is taken; frames the server sends right after it stay for the reader.
            const long n = RawReceive(chunk, 1);
            if (n < 0) {
                Fail("the connection closed during the upgrade");
                return;
            }
            if (n == 0) return;
            answer_.push_back(static_cast<char>(chunk[0]));
            if (answer_.size() < 4 || answer_.compare(answer_.size() - 4, 4, "\r\n\r\n") != 0) {
                if (answer_.size() > 16384) {
                    Fail("the answer's head is too long");
                    return;
                }
                continue;
            }
            size_t used = 0;
            bool needMore = false;
            std::string error;
            if (!WebSocket_CheckAnswer(reinterpret_cast<const uint8_t*>(answer_.data()), answer_.size(), key_, &used, &needMore,
                                       &error)) {
                Fail(error);
                return;
            }
            std::string().swap(answer_);
            phase_ = Phase::Open;
            Log("Socket(%d): WebSocket connection established\n", index_);
            break;
        }
    }
    if (phase_ == Phase::Open) {
        Flush();
        ReadFrames();
    }
}

void PosixWebSocketClient::Flush() {
    while (!wire_.empty() && handle_ >= 0) {
        const long n = RawSend(wire_.data(), wire_.size());
        if (n < 0) {
            if (phase_ != Phase::Open) {
                Fail("the upgrade request could not be sent");
                return;
            }
            if (!closed_) Log("Socket(%d) - Lost connection to %s\n", index_, url_.host.c_str());
            closed_ = true;
            wire_.clear();
            dataLeft_ = 0;
            Release();
            return;
        }
        if (n == 0) return;
        wire_.erase(wire_.begin(), wire_.begin() + n);
        dataLeft_ = static_cast<size_t>(n) >= dataLeft_ ? 0 : dataLeft_ - static_cast<size_t>(n);
    }
    // Both closes seen and everything written: the connection has nothing more to carry.
    if (closed_ && closeSent_ && wire_.empty()) Release();
}

void PosixWebSocketClient::CloseWith(int code, bool log) {
    if (log && !closed_) Log("Socket(%d) - Lost connection to %s\n", index_, url_.host.c_str());
    closed_ = true;
    queue_.clear();
    if (closeSent_ || handle_ < 0) return;
    closeSent_ = true;
    const uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    WebSocket_AppendFrame(wire_, 8, payload, code >= 0 ? 2 : 0, true);
}

void PosixWebSocketClient::ReadFrames() {
    if (closed_ || handle_ < 0) return;
    std::vector<uint8_t> chunk(kReadChunk);
    std::vector<WsFrameReader::Item> items;
    for (int reads = 0; reads < kReadsPerPoll; ++reads) {
        const long n = RawReceive(chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0) {
            // Closed without a close frame.
            Log("Socket(%d) - Lost connection to %s\n", index_, url_.host.c_str());
            closed_ = true;
            Release();
            break;
        }
        reader_.Feed(chunk.data(), static_cast<size_t>(n), false, items);
        if (reader_.Stopped()) break;
    }
    for (WsFrameReader::Item& item : items) {
        switch (item.kind) {
            case WsFrameReader::Kind::Message: received_.push_back({std::move(item.bytes), item.text}); break;
            case WsFrameReader::Kind::Ping:
                if (!closeSent_) WebSocket_AppendFrame(wire_, 10, item.bytes.data(), item.bytes.size(), true);
                break;
            case WsFrameReader::Kind::Pong: break;
            case WsFrameReader::Kind::Close: CloseWith(item.closeCode, true); break;
            case WsFrameReader::Kind::Refused:
                Log("Socket(%d): WebSocket frame refused (%s); closing the connection\n", index_, item.reason.c_str());
                CloseWith(item.closeCode, true);
                break;
        }
    }
    Flush();
}

void PosixWebSocketClient::StartNextMessage() {
    if (dataLeft_ != 0 || queue_.empty() || closed_ || handle_ < 0) return;
    const Message& m = queue_.front();
    WebSocket_AppendFrame(wire_, m.text ? 1 : 2, m.bytes.data(), m.bytes.size(), true);
    dataLeft_ = wire_.size();
    queue_.pop_front();
    Flush();
}

int PosixWebSocketClient::GetState() {
    Step();
    return phase_ == Phase::Open ? 1 : phase_ == Phase::Failed ? 2 : 0;
}

int PosixWebSocketClient::WaitConnected(int milliseconds) {
    const uint64_t start = Timer_GetMicroseconds();
    for (;;) {
        const int state = GetState();
        if (state != 0) return state;
        if (milliseconds >= 0 && Timer_GetMicroseconds() - start >= static_cast<uint64_t>(milliseconds) * 1000u) return 0;
        timespec t{0, 1000000L};
        nanosleep(&t, nullptr);
    }
}

bool PosixWebSocketClient::Send(const uint8_t* bytes, size_t length, bool isText) {
    if (phase_ != Phase::Open) return false;
    if (closed_) {
        Log("Attempted to send packet on closed WebSocket\n");
        return false;
    }
    if (length > kWsMaxMessage) return false;
    queue_.push_back({std::vector<uint8_t>(bytes, bytes + length), isText});
    if (queue_.size() == 1) StartNextMessage();
    return true;
}

bool PosixWebSocketClient::Receive(const uint8_t** bytes, size_t* length, bool* isText) {
    if (phase_ == Phase::Open) {
        Flush();
        StartNextMessage();
        // A server that keeps sending is read once a poll: what waits is handed out first.
        if (received_.empty()) ReadFrames();
    }
    return TakeReceived(bytes, length, isText);
}

bool PosixWebSocketClient::TakeReceived(const uint8_t** bytes, size_t* length, bool* isText) {
    // Messages that came before a close are still handed out.
    if (received_.empty()) return false;
    handed_ = std::move(received_.front());
    received_.pop_front();
    *bytes = handed_.bytes.data();
    *length = handed_.bytes.size();
    *isText = handed_.text;
    return true;
}
