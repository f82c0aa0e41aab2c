#include "io/net_websocket_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/net_server.h"
#include "io/net_shared.h"
#include "io/net_socket.h"

using namespace net_internal;

namespace {

// The reply to the greeting in one masked frame: a 16-byte payload and a header of 6 bytes.
constexpr size_t kWsGreetingReplyMax = 16 + 14;

}  // namespace

// A client of a WebSocket server: the upgrade request first, then frames whose messages are cut
// into engine frames (message type 2 for text, 1 for binary). False when the connection ends
// here (the client may then be freed already).
bool twSocket::ReadWebSocket(twServer* via, const uint8_t* bytes, size_t count) {
    if (state == kNetStateUpgrade) {
        wsHead.append(reinterpret_cast<const char*>(bytes), count);
        const size_t end = wsHead.find("\r\n\r\n");
        const bool notGet = wsHead.size() >= 4 && wsHead.compare(0, 3, "GET") != 0;
        if (end == std::string::npos && !notGet && wsHead.size() <= 16384) return true;  // the rest of the head
        std::string key;
        const size_t headSize = end == std::string::npos ? wsHead.size() : end + 4;
        const std::string reason = wsHead.size() > 16384 && end == std::string::npos
                                       ? "the request head is too long"
                                       : WebSocket_CheckUpgrade(reinterpret_cast<const uint8_t*>(wsHead.data()), headSize, &key);
        if (!reason.empty()) {
            Log("Socket(%d): WS handshake failed (%s).\n", index, reason.c_str());
            if (reason == "first packet isn't a HTTP request") {
                std::string dump = "Request data:";
                char one[8];
                for (unsigned char c : wsHead) {
                    std::snprintf(one, sizeof one, c < 32 ? " %02x" : " %c", c);
                    dump += one;
                }
                Log("%s\n", dump.c_str());
            }
            return false;
        }
        const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Accept: " + WebSocket_AcceptValue(key) + "\r\n\r\n";
        if (SendStream(answer.data(), answer.size(), nullptr, 0, true) != static_cast<long>(answer.size())) return false;
        Log("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", index);
        const std::string rest = wsHead.substr(headSize);
        std::string().swap(wsHead);
        if (!via || via->raw) {
            state = kNetStateConnected;
            if (via) PostConnectionEvent(1, via->index, index, port, otherPort, ip);
        } else {
            // The reply to the greeting has the whole login time from the greeting on, as on
            // a plain server, however late the update that read the upgrade came.
            state = kNetStateGreeted;
            acceptedAt = Now();
            if (SendOwn(kNetGreeting, kNetGreetingSize) < 0) return false;
        }
        if (rest.empty()) return true;
        return ReadWebSocket(via, reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    }
    std::vector<WsFrameReader::Item> items;
    wsReader.Feed(bytes, count, true, items);
    // Before the greeting is answered only the reply's one small message is acceptable: a frame
    // announced larger is refused before it is gathered.
    if (via && state == kNetStateGreeted && items.empty() && wsReader.Waiting() > kWsGreetingReplyMax) {
        Log("ERROR: login failed\n");
        via->ReleaseClient(this);
        return true;
    }
    for (WsFrameReader::Item& item : items) {
        switch (item.kind) {
            case WsFrameReader::Kind::Message:
                if (!CutAndHandle(via, item.bytes.data(), item.bytes.size(), item.text ? 2 : 1)) return false;
                // A handler that refused the client freed it: the rest of the read goes with it.
                if (via && !via->clients.Contains(this)) return true;
                break;
            case WsFrameReader::Kind::Ping: AnswerPing(item.bytes.data(), item.bytes.size()); break;
            case WsFrameReader::Kind::Pong: break;
            case WsFrameReader::Kind::Close: {
                if (item.closeCode < 0)
                    Log("Socket(%d): Connection closed, no error.\n", index);
                else
                    Log("Socket(%d): Connection closed, error code %d.\n", index, item.closeCode);
                // The close is answered with its own code, as the protocol asks; the peer then
                // ends the connection and the client is freed as any closed client.
                AnswerClose(item.closeCode);
                break;
            }
            case WsFrameReader::Kind::Refused:
                Log("Socket(%d): WebSocket frame refused (%s); closing the connection\n", index, item.reason.c_str());
                AnswerClose(item.closeCode);
                return false;
        }
    }
    return true;
}

// A pong goes at once only when nothing waits before it; else the latest ping's pong waits for
// the queue to drain, each newer ping replacing it, so a peer that pings and reads nothing holds
// no more than one.
void twSocket::AnswerPing(const uint8_t* payload, size_t size) {
    if (wsCloseSent) return;
    if (QueuedBytes() == 0) {
        SendWebSocketFrame(10, payload, size, true);
        return;
    }
    pongSize = std::min(size, sizeof pong);
    if (pongSize) std::memcpy(pong, payload, pongSize);
    pongDue = true;
}

// Only the first close is answered: the engine sends nothing of its own after its close.
void twSocket::AnswerClose(int code) {
    if (wsCloseSent) return;
    wsCloseSent = true;
    pongDue = false;
    const uint8_t bytes[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    SendWebSocketFrame(8, bytes, code < 0 ? 0 : 2, true);
}
