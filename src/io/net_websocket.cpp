/*
 * Builds and checks both halves of a WebSocket connection: the HTTP upgrade that opens it and the
 * frames that follow. The handshake functions keep no state; the server side checks a request and
 * takes its key, and the client side compares the answer with the value derived from that key.
 * Outgoing frames share one writer, which needs a block already sized for header, mask and
 * payload. Incoming bytes go through WsFrameReader, which keeps incomplete frames and fragments
 * between calls and appends finished messages, control frames or a refusal to the caller's list.
 * After a close or a refusal the reader ignores further input.
 */
#include "io/net_websocket.h"

#include <sys/random.h>

#include <cstring>

#include "core/digests.h"
#include "core/text_codecs.h"

namespace {

// Fixed by the WebSocket protocol: both ends append it to the key before hashing, so changing a
// character makes every handshake fail.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

void RandomKey(uint8_t key[4])
{
    // getrandom may give fewer bytes than asked or be interrupted, so the loop goes on until all
    // four are filled.
    size_t got = 0;
    while (got < 4) {
        const ssize_t n = getrandom(key + got, 4 - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
}

// Must agree with the branches of WriteFrame, since callers size their block from it. For 300
// bytes with a mask it gives 4 + 4 = 8.
size_t HeaderSize(size_t length, bool mask) { return (length <= 125 ? 2 : length <= 0xFFFF ? 4 : 10) + (mask ? 4 : 0); }

void WriteFrame(uint8_t* out, int opcode, const uint8_t* bytes, size_t length, bool mask)
{
    // 0x80 is the final-fragment bit: every frame written here is a whole message or control
    // frame, never a fragment.
    out[0] = static_cast<uint8_t>(0x80 | opcode);
    size_t at = 2;
    if (length <= 125) {
        out[1] = static_cast<uint8_t>(length);
    } else if (length <= 0xFFFF) {
        // 126 announces a 16-bit length, high byte first: 300 is 0x012C, so 0x01 and then 0x2C
        // follow.
        out[1] = 126;
        out[2] = static_cast<uint8_t>(length >> 8);
        out[3] = static_cast<uint8_t>(length);
        at = 4;
    } else {
        // 127 announces a 64-bit length, high byte first. The cast to 64 bits keeps the shift by
        // 56 defined where size_t is narrower.
        out[1] = 127;
        for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> (56 - 8 * i));
        at = 10;
    }
    uint8_t key[4] = {};
    if (mask) {
        out[1] |= 0x80;
        RandomKey(key);
        std::memcpy(out + at, key, 4);
        at += 4;
    }
    if (length) std::memcpy(out + at, bytes, length);
    // Masking runs over the copy in out, so the caller's bytes stay unchanged. The key repeats
    // every four bytes: byte 5 uses key[1] again.
    if (mask)
        for (size_t i = 0; i < length; ++i) out[at + i] ^= key[i % 4];
}

// The lines of an HTTP head, each cut at "\r", "\n" or "\r\n".
template <typename Visit>
void Lines(const char* text, size_t size, Visit visit)
{
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && text[end] != '\r' && text[end] != '\n') ++end;
        // A blank line reaches the visitor as an empty string, so visitors must cope with lines
        // that have no colon.
        visit(std::string(text + start, end - start));
        if (end < size && text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

}  // namespace

bool WebSocket_ParseUrl(const char* url, int defaultSecure, WebSocketUrl* out, std::string* error)
{
    const std::string u = url ? url : "";
    auto fail = [&] {
        if (error) *error = "Invalid WebSocket URL '" + u + "'";
        return false;
    };
    WebSocketUrl r;
    r.secure = defaultSecure;
    size_t host = 0;
    if (u.size() >= 3) {
        const size_t colon = u.find("://");
        if (colon != std::string::npos && u.find(':') == colon) {
            const std::string scheme = u.substr(0, colon);
            if (scheme == "ws")
                r.secure = 0;
            else if (scheme == "wss")
                r.secure = 1;
            else
                return fail();
            host = colon + 1;
            while (host < u.size() && u[host] == '/') ++host;
        }
    }
    size_t end = u.find_first_of(":/", host);
    if (end == std::string::npos) end = u.size();
    if (end == host) return fail();
    r.host = u.substr(host, end - host);
    size_t at = end;
    if (at < u.size() && u[at] == ':') {
        ++at;
        const size_t digits = at;
        long port = 0;
        while (at < u.size() && u[at] >= '0' && u[at] <= '9') {
            port = port * 10 + (u[at] - '0');
            // Checked after each digit, so a long run of digits is refused before the number can
            // overflow.
            if (port > 65535) return fail();
            ++at;
        }
        if (at == digits) return fail();
        r.port = static_cast<int>(port);
    } else {
        // Without a port the scheme decides, so this must come after r.secure is settled.
        r.port = r.secure ? 443 : 80;
    }
    if (at == u.size())
        r.path = "/";
    else if (u[at] == '/')
        r.path = u.substr(at);
    else
        return fail();
    if (out) *out = r;
    return true;
}

std::string WebSocket_AcceptValue(const std::string& key)
{
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    const std::string text = key + kGuid;
    SHA1_Input(&ctx, text.data(), text.size());
    SHA1_Result(&ctx);
    uint8_t digest[20];
    // The five hash words are laid out high byte first, the order in which SHA-1 defines its
    // digest; the bytes would otherwise depend on the machine.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) digest[i * 4 + b] = static_cast<uint8_t>(ctx.H[i] >> (24 - 8 * b));
    // 20 bytes become 28 base64 characters; the zeroed rest of the block ends the string.
    char out[32] = {};
    Base64_Encode(digest, 20, out);
    return out;
}

// Works in two steps: a call with no block, or one too small, writes nothing, puts the needed size
// in *size and returns false. A binary payload of 200 bytes without a mask needs 204.
bool WebSocket_WriteFrame(uint8_t* out, size_t* size, const uint8_t* bytes, size_t length, bool mask, bool text)
{
    const size_t need = HeaderSize(length, mask) + length;
    if (!out || *size < need) {
        *size = need;
        return false;
    }
    WriteFrame(out, text ? 1 : 2, bytes, length, mask);
    *size = need;
    return true;
}

void WebSocket_AppendFrame(std::vector<uint8_t>& out, int opcode, const uint8_t* bytes, size_t length, bool mask)
{
    // Kept as an offset because the resize may move the storage. For the same reason bytes must
    // not point into out.
    const size_t at = out.size();
    out.resize(at + HeaderSize(length, mask) + length);
    WriteFrame(out.data() + at, opcode, bytes, length, mask);
}

// An empty result means the request is accepted; otherwise it is the reason for refusing. The key
// may already have been written when a refusal is returned.
std::string WebSocket_CheckUpgrade(const uint8_t* bytes, size_t size, std::string* key)
{
    if (size < 4 || std::memcmp(bytes, "GET", 3) != 0) return "first packet isn't a HTTP request";
    bool upgrade = false, connection = false, haveKey = false;
    std::string reason;
    Lines(reinterpret_cast<const char*>(bytes), size, [&](const std::string& line) {
        // The first reason found is kept, and the remaining lines are passed over.
        if (!reason.empty()) return;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return;
        const std::string name = line.substr(0, colon);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (name == "Upgrade") {
            if (value.rfind("websocket", 0) != 0) reason = "'Upgrade' is not 'websocket'";
            upgrade = true;
        } else if (name == "Connection") {
            if (value.find("Upgrade") == std::string::npos) reason = "'Connection' does not contain 'Upgrade'";
            connection = true;
        } else if (name == "Sec-WebSocket-Key") {
            if (key) *key = value;
            haveKey = true;
        }
    });
    if (!reason.empty()) return reason;
    if (!haveKey) return "'Sec-WebSocket-Key' was not sent";
    if (!connection) return "'Connection' was not sent";
    if (!upgrade) return "'Upgrade' was not sent";
    return "";
}

// Has three outcomes: true when accepted, false with needMore set while the head is incomplete,
// and false with error set when refused. Frames may arrive right behind the head, so *used tells
// the caller where they begin.
bool WebSocket_CheckAnswer(const uint8_t* bytes, size_t size, const std::string& key, size_t* used, bool* needMore,
                           std::string* error)
{
    *needMore = false;
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Bounds how much a peer can make the caller gather without ever ending its head.
        if (size > 16384) {
            *error = "the answer's head is too long";
            return false;
        }
        *needMore = true;
        return false;
    }
    *used = end + 4;
    bool first = true, status = false, accept = false;
    Lines(text.data(), end, [&](const std::string& line) {
        if (first) {
            first = false;
            status = line.rfind("HTTP/1.1 101", 0) == 0;
            return;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return;
        std::string name = line.substr(0, colon);
        // Header names are compared in lower case because HTTP ignores their case.
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        if (name == "sec-websocket-accept") accept = line.substr(v) == WebSocket_AcceptValue(key);
    });
    if (!status) *error = "the answer is not 101 Switching Protocols";
    else if (!accept) *error = "Sec-WebSocket-Accept does not match the key";
    return status && accept;
}

void WsFrameReader::Feed(const uint8_t* bytes, size_t size, bool expectMasked, std::vector<Item>& items)
{
    if (stopped_) return;
    pending_.insert(pending_.end(), bytes, bytes + size);
    size_t at = 0;
    // Items finished earlier in the same call stay in the list ahead of the refusal.
    auto refuse = [&](int code, const std::string& why) {
        Item item;
        item.kind = Kind::Refused;
        item.closeCode = code;
        item.reason = why;
        items.push_back(std::move(item));
        stopped_ = true;
        pending_.clear();
        assembly_.clear();
    };
    while (!stopped_) {
        const size_t left = pending_.size() - at;
        if (left < 2) break;
        const uint8_t* p = pending_.data() + at;
        const bool fin = (p[0] & 0x80) != 0;
        const int opcode = p[0] & 0x0F;
        const bool masked = (p[1] & 0x80) != 0;
        uint64_t length = p[1] & 0x7F;
        size_t header = 2;
        if (length == 126) {
            // Too few bytes for the extended length: the loop ends without moving at, so the frame
            // is parsed again from its first byte when more arrives.
            if (left < 4) break;
            length = (uint64_t{p[2]} << 8) | p[3];
            header = 4;
        } else if (length == 127) {
            if (left < 10) break;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
            header = 10;
            if (length >> 63) {
                refuse(1002, "a frame length with its top bit set");
                break;
            }
        }
        if (masked && !expectMasked) {
            refuse(1002, "a masked frame from the server");
            break;
        }
        // Control frames may come between the fragments of a message, so they must be whole and
        // short.
        if (opcode >= 8 && (!fin || length > 125)) {
            refuse(1002, "a control frame that is fragmented or longer than 125 bytes");
            break;
        }
        if (opcode != 0 && opcode != 1 && opcode != 2 && opcode != 8 && opcode != 9 && opcode != 10) {
            refuse(1002, "unknown opcode " + std::to_string(opcode));
            break;
        }
        const uint64_t assembled = opcode == 0 ? assembly_.size() : 0;
        // Judged from the header alone, before the payload is waited for, so pending_ does not
        // grow towards a huge announced length. Fragments count together: with 10 bytes assembled,
        // a continuation may add at most the limit less 10.
        if (length > kWsMaxMessage || assembled + length > kWsMaxMessage) {
            refuse(1009, "a message larger than the limit");
            break;
        }
        if (opcode == 0 && !assembling_) {
            refuse(1002, "a continuation without a message");
            break;
        }
        if ((opcode == 1 || opcode == 2) && assembling_) {
            refuse(1002, "a new message inside a fragmented one");
            break;
        }
        const size_t keyAt = header;
        if (masked) header += 4;
        // Must come before the unmasking below, which changes pending_ in place: a partial frame
        // unmasked now would be unmasked again on the next call.
        if (left < header + length) break;  // the rest has not come yet
        uint8_t* payload = pending_.data() + at + header;
        if (masked)
            for (uint64_t i = 0; i < length; ++i) payload[i] ^= p[keyAt + i % 4];
        const size_t n = static_cast<size_t>(length);
        if (opcode >= 8) {
            Item item;
            item.kind = opcode == 8 ? Kind::Close : opcode == 9 ? Kind::Ping : Kind::Pong;
            item.bytes.assign(payload, payload + n);
            // The first two payload bytes of a close frame are its code, high byte first: 0x03
            // 0xE8 is 1000. A shorter payload leaves closeCode as the item was created.
            if (opcode == 8 && n >= 2) item.closeCode = (payload[0] << 8) | payload[1];
            items.push_back(std::move(item));
            if (opcode == 8) stopped_ = true;
        } else {
            // A continuation carries opcode 0, so the type of the first fragment is remembered for
            // the finished message.
            if (opcode != 0) text_ = opcode == 1;
            if (fin && opcode != 0) {
                Item item;
                item.kind = Kind::Message;
                item.text = text_;
                item.bytes.assign(payload, payload + n);
                items.push_back(std::move(item));
            } else {
                // A text fragment "Hel", a ping and a final continuation "lo" give the ping item
                // first, then one text message "Hello".
                assembly_.insert(assembly_.end(), payload, payload + n);
                assembling_ = !fin;
                if (fin) {
                    Item item;
                item.kind = Kind::Message;
                item.text = text_;
                    item.bytes.swap(assembly_);
                    items.push_back(std::move(item));
                    assembly_.clear();
                }
            }
        }
        at += header + n;
    }
    if (stopped_) {
        pending_.clear();
        return;
    }
    // Only whole frames are dropped; the start of an unfinished one stays at the front for the
    // next call.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}
