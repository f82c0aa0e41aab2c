// Seeded mutations of valid protocol inputs (WebSocket streams, upgrade requests, 101 answers,
// URLs, reliable-UDP packets, HTTP response heads): every reader takes each damaged input
// without reaching past its bytes, and hands out nothing larger than what it was given.
#include <gtest/gtest.h>

#include <random>

#include "core/console.h"
#include "core/console_capture.h"
#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/http_get.h"
#include "io/net_rudp.h"
#include "io/net_websocket.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& s) { return {s.begin(), s.end()}; }

// Taking the input by value leaves the caller's copy intact for the next round. One to four edits
// each overwrite, remove or insert a byte, so the length changes by at most four.
Bytes Mutate(Bytes b, std::mt19937& rng)
{
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Stops on an emptied input, since the remainder by a size of zero is undefined.
    for (int k = 0; k < edits && !b.empty(); ++k) {
        switch (rng() % 3) {
            case 0: b[rng() % b.size()] = static_cast<uint8_t>(rng()); break;
            case 1: b.erase(b.begin() + static_cast<long>(rng() % b.size())); break;
            default: b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), static_cast<uint8_t>(rng())); break;
        }
    }
    return b;
}

// The inputs are built once and a fresh copy of each is damaged in every round; the fixed seed
// makes a failing round repeatable.
TEST(NetProtocolsMutation, EveryReaderStaysWithinItsDamagedInput)
{
    ConsoleCapture quiet(g_DebugConsole);
    std::mt19937 rng(51);
    Bytes stream;
    // Text without its final bit, a ping between the fragments, the final continuation, then a
    // whole binary message and a close.
    for (int op : {0x01, 0x89, 0x80, 0x82, 0x88}) {
        std::string payload = op == 0x88 ? std::string("\x03\xE8", 2) : std::string(1 + rng() % 300, 'p');
        WebSocket_AppendFrame(stream, op & 0x0F, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), true);
        // Puts op, final bit included, over the frame's first byte. A masked header takes 6 bytes
        // for payloads up to 125 and 8 above that, so a 200-byte payload starts its frame 208
        // bytes from the end.
        stream[stream.size() - payload.size() - (payload.size() > 125 ? 8 : 6)] = static_cast<uint8_t>(op);
    }
    const Bytes upgrade = Of("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: abc==\r\n\r\n");
    const Bytes answer = Of("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    const Bytes url = Of("wss://example.com:8080/chat");
    const Bytes head = Of("HTTP/1.1 200 OK\r\nA: 1\r\nA: 2\nB: x: y\r\nno colon\r\n\r\n");
    std::string packet(12, '\0');
    packet[4] = 1;
    packet[8] = 5;
    packet += "payload";
    Bytes rudp = Of(packet);
    // Computed when the rest of the packet is complete and its first four bytes are still zero;
    // the loop then stores it there, low byte first.
    const uint32_t check = RUDP_Check(rudp.data(), rudp.size());
    for (int k = 0; k < 4; ++k) rudp[k] = static_cast<uint8_t>(check >> (8 * k));

    for (int round = 0; round < 3000; ++round) {
        const Bytes s = Mutate(stream, rng);
        WsFrameReader reader;
        std::vector<WsFrameReader::Item> items;
        for (size_t at = 0; at < s.size();) {
            const size_t piece = std::min(s.size() - at, size_t{1} + rng() % 64);
            reader.Feed(s.data() + at, piece, true, items);
            at += piece;
        }
        size_t total = 0;
        for (const auto& item : items) total += item.bytes.size();
        // A damaged length can announce more than came, yet neither the items nor the waiting
        // bytes may exceed the input.
        ASSERT_LE(total, s.size());
        ASSERT_LE(reader.Waiting(), s.size());

        const Bytes u = Mutate(upgrade, rng);
        std::string key;
        WebSocket_CheckUpgrade(u.data(), u.size(), &key);
        ASSERT_LE(key.size(), u.size());

        const Bytes a = Mutate(answer, rng);
        size_t used = 0;
        bool more = false;
        std::string error;
        if (WebSocket_CheckAnswer(a.data(), a.size(), "dGhlIHNhbXBsZSBub25jZQ==", &used, &more, &error)) {
            ASSERT_LE(used, a.size());
        }

        const Bytes w = Mutate(url, rng);
        WebSocketUrl parsed;
        if (WebSocket_ParseUrl(std::string(w.begin(), w.end()).c_str(), 0, &parsed, &error)) {
            // Damage can turn 8080 into 98080, so an accepted URL must still have a port within 16
            // bits.
            ASSERT_TRUE(parsed.port >= 0 && parsed.port <= 65535 && !parsed.host.empty() && parsed.path[0] == '/');
        }

        const Bytes r = Mutate(rudp, rng);
        const uint8_t* payload = nullptr;
        size_t got = 0;
        if (RUDP_ParsePacket(-1, r.data(), r.size(), "10.0.0.1", 9, &payload, &got)) {
            // The payload points into r rather than to a copy, so both its ends must lie inside r.
            ASSERT_TRUE(payload >= r.data() && payload + got <= r.data() + r.size());
        }
        RUDP_FreeAll();

        const Bytes h = Mutate(head, rng);
        auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false);
        HTTP_ParseResponseHeaders(record, reinterpret_cast<const char*>(h.data()), h.size());
        CDS_Map* map = DsMap_Get(record->responseHeaders);
        ASSERT_TRUE(map && static_cast<size_t>(map->Size()) <= h.size());
        HTTP_RemoveContext(record);
    }
    Async_FreeAll();
    DS_FreeAll();
}

}  // namespace
