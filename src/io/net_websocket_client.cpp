#include "io/net_websocket_client.h"

#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <cstring>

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
// A frame scratch larger than this is given back after use, so one large message does not
// keep its size for the life of the connection.
constexpr size_t kKeptScratch = 64 * 1024;
// A finished connection whose bytes and close have all gone waits this long for the server's
// close, so that what the server still sends meanwhile does not reset the connection before it
// has read the end; a server that never answers does not hold the game's end longer.
constexpr uint64_t kCloseAnswerMicros = 1000 * 1000;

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
        if (out_.AddOwn(reinterpret_cast<const uint8_t*>(request.data()), request.size()) != NetSendQueue::Added::Queued) {
            Fail("the upgrade request cannot be queued");
            return;
        }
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
        if (phase_ == Phase::Failed || out_.Size() != 0) return;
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

// What waits goes first, oldest first; a pong or the close that waited for it goes once it has.
void PosixWebSocketClient::Flush() {
    while (handle_ >= 0) {
        if (out_.Size() == 0) {
            if (closeDue_) {
                closeDue_ = pongDue_ = false;
                const uint8_t payload[2] = {static_cast<uint8_t>(closeCode_ >> 8), static_cast<uint8_t>(closeCode_)};
                if (!SendFrame(8, payload, closeCode_ >= 0 ? 2 : 0, true)) break;
            } else if (pongDue_) {
                pongDue_ = false;
                if (!SendFrame(10, pong_, pongSize_, true)) break;
            } else {
                break;
            }
            continue;
        }
        const long n = RawSend(out_.Data(), out_.Size());
        if (n < 0) {
            if (phase_ != Phase::Open) {
                Fail("the upgrade request could not be sent");
                return;
            }
            Lost();
            return;
        }
        if (n == 0) return;
        out_.Take(static_cast<size_t>(n));
    }
    // Both closes seen and everything written: the connection has nothing more to carry.
    if (serverDone_ && closeSent_ && !closeDue_ && out_.Size() == 0) Release();
}

// A send failed: the peer has gone, and what waited for it with it.
void PosixWebSocketClient::Lost() {
    if (!closed_) Log("Socket(%d) - Lost connection to %s\n", index_, url_.host.c_str());
    closed_ = lost_ = true;
    out_.Clear();
    pongDue_ = closeDue_ = false;
    Release();
}

bool PosixWebSocketClient::SendFrame(int opcode, const uint8_t* bytes, size_t size, bool own) {
    if (handle_ < 0) return false;
    frame_.clear();
    WebSocket_AppendFrame(frame_, opcode, bytes, size, true);
    size_t went = 0;
    if (out_.Size() == 0) {
        const long n = RawSend(frame_.data(), frame_.size());
        if (n < 0) {
            Lost();
            return false;
        }
        went = static_cast<size_t>(n);
    }
    const uint8_t* rest = frame_.data() + went;
    const size_t restSize = frame_.size() - went;
    const NetSendQueue::Added added = went >= frame_.size() ? NetSendQueue::Added::Queued
                                      : own                 ? out_.AddOwn(rest, restSize)
                                                            : out_.Add(rest, restSize);
    if (frame_.capacity() > kKeptScratch) std::vector<uint8_t>().swap(frame_);
    if (added == NetSendQueue::Added::Queued) return true;
    if (NetSendQueue_Refused(added, index_, went > 0)) {
        // The stream has lost a piece of a frame, or the peer takes nothing: the connection
        // ends, without the close frame that could not follow.
        closed_ = closeSent_ = lost_ = true;
        out_.Clear();
        pongDue_ = closeDue_ = false;
        Release();
    }
    return false;
}

void PosixWebSocketClient::CloseWith(int code, bool log) {
    if (log && !closed_) Log("Socket(%d) - Lost connection to %s\n", index_, url_.host.c_str());
    closed_ = true;
    if (closeSent_ || handle_ < 0) return;
    closeSent_ = true;
    pongDue_ = false;
    closeCode_ = code;
    closeDue_ = true;  // behind what waits: Flush sends it once they have gone
}

// A pong goes at once only when nothing waits before it; else the latest ping's pong waits for
// the queue to drain, each newer ping replacing it, so a server that pings and reads nothing
// holds no more than one.
void PosixWebSocketClient::AnswerPing(const uint8_t* payload, size_t size) {
    if (closeSent_) return;
    if (out_.Size() == 0 && !pongDue_) {
        SendFrame(10, payload, size, true);
        return;
    }
    pongSize_ = std::min(size, sizeof pong_);
    if (pongSize_) std::memcpy(pong_, payload, pongSize_);
    pongDue_ = true;
}

void PosixWebSocketClient::ReadFrames() {
    std::vector<uint8_t> chunk;
    std::vector<WsFrameReader::Item> items;
    // Read also while a pong waits: a newer ping only replaces it, and a server that writes
    // before it reads must not wait on a client that waits on it.
    for (int reads = 0; reads < kReadsPerPoll && !closed_ && handle_ >= 0; ++reads) {
        chunk.resize(kReadChunk);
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
        for (WsFrameReader::Item& item : items) {
            switch (item.kind) {
                case WsFrameReader::Kind::Message: received_.push_back({std::move(item.bytes), item.text}); break;
                case WsFrameReader::Kind::Ping: AnswerPing(item.bytes.data(), item.bytes.size()); break;
                case WsFrameReader::Kind::Pong: break;
                case WsFrameReader::Kind::Close:
                    serverDone_ = true;
                    CloseWith(item.closeCode, true);
                    break;
                case WsFrameReader::Kind::Refused:
                    // A server that broke the protocol is not waited for.
                    serverDone_ = true;
                    Log("Socket(%d): WebSocket frame refused (%s); closing the connection\n", index_, item.reason.c_str());
                    CloseWith(item.closeCode, true);
                    break;
            }
        }
        items.clear();
        if (reader_.Stopped()) break;
    }
    Flush();
}

void PosixWebSocketClient::Pump() {
    if (phase_ == Phase::Open) Flush();
}

PosixWebSocketClient::Finishing PosixWebSocketClient::Finish() {
    if (phase_ != Phase::Open) return lost_ ? Finishing::Lost : Finishing::Done;
    if (!closeSent_ && handle_ >= 0) CloseWith(1000, false);
    Flush();
    if (lost_) return Finishing::Lost;
    if (handle_ >= 0 && Unsent() == 0) {
        if (sentAllAt_ == 0) sentAllAt_ = net_internal::Now();
        if (net_internal::Now() - sentAllAt_ > kCloseAnswerMicros) Release();
    }
    // Everything went and the server's close came (Flush then released the socket), or it was
    // waited for long enough.
    return handle_ >= 0 ? Finishing::Sending : Finishing::Done;
}

// A waiting close or pong counts as the masked frame it becomes; what the system still holds
// counts too, since closing with it would lose it to the reset a byte from the server draws.
size_t PosixWebSocketClient::Unsent() const {
    const long system = handle_ >= 0 ? Sockets()->BytesUnsent(handle_) : 0;
    return out_.Size() + (closeDue_ ? (closeCode_ >= 0 ? 8 : 6) : 0) + (pongDue_ ? 6 + pongSize_ : 0) +
           (system > 0 ? static_cast<size_t>(system) : 0);
}

// A finished connection still reads, so that bytes left unread do not turn its end into a
// reset that could cost the server what it has not read yet; the messages are thrown away and
// only the server's close (or the end of its stream) is noted: the connection ends after it.
void PosixWebSocketClient::Discard() {
    if (handle_ < 0 || phase_ != Phase::Open) return;
    uint8_t chunk[16 * 1024];
    std::vector<WsFrameReader::Item> items;
    for (int reads = 0; reads < kReadsPerPoll && handle_ >= 0; ++reads) {
        const long n = RawReceive(chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            closed_ = serverDone_ = true;
            break;
        }
        if (reader_.Stopped()) continue;
        reader_.Feed(chunk, static_cast<size_t>(n), false, items);
        for (const WsFrameReader::Item& item : items)
            if (item.kind == WsFrameReader::Kind::Close || item.kind == WsFrameReader::Kind::Refused) serverDone_ = true;
        items.clear();
    }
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
    // The server's reader takes no larger message: it would close the connection on it.
    if (length > kWsMaxMessage) {
        NetSendQueue_Refused(NetSendQueue::Added::TooLarge, index_, false);
        return false;
    }
    return SendFrame(isText ? 1 : 2, bytes, length, false);
}

bool PosixWebSocketClient::SendOwn(const uint8_t* bytes, size_t length) {
    if (phase_ != Phase::Open || closed_) return false;
    return SendFrame(2, bytes, length, true);
}

bool PosixWebSocketClient::Receive(const uint8_t** bytes, size_t* length, bool* isText) {
    if (phase_ == Phase::Open) {
        Flush();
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
