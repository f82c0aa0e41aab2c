// WebSocket (RFC 6455) pieces shared by the client and the servers' side: URL parsing, the
// accept value of a key, frame writing, the upgrade request's checks, and an incremental reader
// of frames that assembles messages.
// Invariant: the reader never keeps more than kWsMaxMessage bytes of one message (a larger
// announced length, or an assembly past it, is refused with status 1009; a 64-bit length with
// its top bit set with 1002); it hands out only whole messages. Masks for client frames come
// from getrandom. Pure apart from that.
// Threads: any; each reader by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint64_t kWsMaxMessage = uint64_t{64} << 20;

struct WebSocketUrl {
    int secure = 0;
    std::string host;
    int port = 0;
    std::string path;
};

// False with *error = "Invalid WebSocket URL '<url>'" when the URL is refused.
bool WebSocket_ParseUrl(const char* url, int defaultSecure, WebSocketUrl* out, std::string* error);

// Base64 of the SHA-1 of the key followed by RFC 6455's GUID.
std::string WebSocket_AcceptValue(const std::string& key);

// Writes one FIN frame (text or binary) into `out` (size: in, its room; out, the frame's size).
// False, with the needed size in *size, when the room is too small. A masked frame takes a
// fresh random key.
bool WebSocket_WriteFrame(uint8_t* out, size_t* size, const uint8_t* bytes, size_t length, bool mask, bool text);
// The same appended to a vector, with any opcode (pongs and closes).
void WebSocket_AppendFrame(std::vector<uint8_t>& out, int opcode, const uint8_t* bytes, size_t length, bool mask);

// The checks of an upgrade request: "" with the key when accepted, else the failure reason.
std::string WebSocket_CheckUpgrade(const uint8_t* bytes, size_t size, std::string* key);
// The checks of a 101 answer to a request that sent `key`: true with *used the bytes of the
// answer's head when it is whole and accepted; false with *needMore when it is not whole yet,
// else with the reason in *error.
bool WebSocket_CheckAnswer(const uint8_t* bytes, size_t size, const std::string& key, size_t* used, bool* needMore,
                           std::string* error);

// Reads frames from a byte stream in any cuts.
class WsFrameReader {
public:
    enum class Kind { Message, Ping, Pong, Close, Refused };
    struct Item {
        Kind kind = Kind::Message;
        bool text = false;
        std::vector<uint8_t> bytes;  // the message, or a ping's, pong's or close's payload
        int closeCode = -1;          // a close frame's status (-1: none given); Refused: the status to send
        std::string reason;          // Refused: why
    };
    // Feeds bytes; the items completed are appended in order. After a Refused item or a Close
    // the reader takes nothing more. `expectMasked`: a server reading a client (frames may carry
    // a mask); without it (a client reading a server) a masked frame is refused.
    void Feed(const uint8_t* bytes, size_t size, bool expectMasked, std::vector<Item>& items);
    bool Stopped() const { return stopped_; }
    size_t Waiting() const { return pending_.size(); }

private:
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> assembly_;
    bool assembling_ = false;
    bool text_ = false;
    bool stopped_ = false;
};
