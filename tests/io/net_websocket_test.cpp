// WebSocket pieces: URL parsing, RFC 6455's accept example, the upgrade checks and 101 answers,
// frame writing at each header size with and without masks, and the frame reader over any cuts
// (fragmented texts, pings between data, closes with their codes, oversized and bad frames).
#include <gtest/gtest.h>

#include <random>

#include "io/net_websocket.h"

namespace {

using Kind = WsFrameReader::Kind;

// Builds one frame with any first byte, so the tests can also make unfinished, continued and
// invalid frames. Only the low four bits go to WebSocket_AppendFrame as the opcode; 0x89, for
// instance, passes 9.
std::vector<uint8_t> Frame(int firstByte, const std::string& payload, bool mask)
{
    std::vector<uint8_t> f;
    WebSocket_AppendFrame(f, firstByte & 0x0F, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), mask);
    // The whole byte replaces what was written there: 0x01 opens a text without the final bit
    // 0x80, and 0x80 is a final continuation. Masking covers only the payload, so the frame stays
    // readable.
    f[0] = static_cast<uint8_t>(firstByte);
    return f;
}

TEST(WebSocketUrl, ParsesTheWrittenCasesAndRefusesTheRest)
{
    struct Case {
        const char* url;
        int defaultSecure;
        bool ok;
        int secure, port;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {"ws://example.com:8080/chat/room", 0, true, 0, 8080, "example.com", "/chat/room"},
        {"wss://example.com", 0, true, 1, 443, "example.com", "/"},
        {"ws://example.com", 1, true, 0, 80, "example.com", "/"},
        {"example.com", 1, true, 1, 443, "example.com", "/"},
        {"example.com:9/x", 0, true, 0, 9, "example.com", "/x"},
        {"ws:///host/p", 0, true, 0, 80, "host", "/p"},
        {"ws://example.com:99999/", 0, false, 0, 0, "", ""},
        {"ws://example.com:65536", 0, false, 0, 0, "", ""},
        {"http://example.com/", 0, false, 0, 0, "", ""},
        {"WS://example.com/", 0, false, 0, 0, "", ""},
        {"ws://:80/", 0, false, 0, 0, "", ""},
        {"ws://host:/", 0, false, 0, 0, "", ""},
        {"ws://host:80x", 0, false, 0, 0, "", ""},
        {"", 0, false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        WebSocketUrl u;
        std::string error;
        ASSERT_EQ(WebSocket_ParseUrl(c.url, c.defaultSecure, &u, &error), c.ok) << c.url;
        // A refused URL has no parts to compare, so the zeros and empty strings in its row are
        // fillers. The error quotes the URL as given, even an empty one.
        if (!c.ok) {
            EXPECT_EQ(error, std::string("Invalid WebSocket URL '") + c.url + "'");
            continue;
        }
        EXPECT_EQ(u.secure, c.secure) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
    }
}

TEST(WebSocketHandshake, UpgradeRequestsAndAnswersAreCheckedAsWritten)
{
    // The accept value is the base64 of the SHA-1 of the key followed by the fixed GUID in RFC
    // 6455.
    EXPECT_EQ(WebSocket_AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        std::string request;
        const char* reason;
    };
    // An empty reason means the request is accepted. Bare line feeds and a missing blank line at
    // the end still pass, but the value "WebSocket" does not: it is compared with its case.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n" + key + "\r\n", ""},
        {"GET / HTTP/1.1\nUpgrade: websocket\nConnection: Upgrade\n" + key, ""},
        {"GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n" + key + "\r\n", "'Upgrade' is not 'websocket'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: close\r\n" + key + "\r\n",
         "'Connection' does not contain 'Upgrade'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "'Sec-WebSocket-Key' was not sent"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n" + key + "\r\n", "'Connection' was not sent"},
        {"GET / HTTP/1.1\r\nconnection: Upgrade\r\nConnection: Upgrade\r\n" + key + "\r\n", "'Upgrade' was not sent"},
        {"POST / HTTP/1.1\r\n", "first packet isn't a HTTP request"},
        {"GET", "first packet isn't a HTTP request"},
    };
    for (const Case& c : cases) {
        std::string got;
        EXPECT_EQ(WebSocket_CheckUpgrade(reinterpret_cast<const uint8_t*>(c.request.data()), c.request.size(), &got), c.reason)
            << c.request;
        if (!*c.reason) {
            EXPECT_EQ(got, "dGhlIHNhbXBsZSBub25jZQ==");
        }
    }
    // The header name in lower case must still be found. The last four bytes are a text frame that
    // arrived together with the answer.
    const std::string good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "sec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n\x81\x02hi";
    size_t used = 0;
    bool more = false;
    std::string error;
    for (size_t cut = 10; cut < good.size() - 4; cut += 20) {  // a head not whole yet waits
        EXPECT_FALSE(WebSocket_CheckAnswer(reinterpret_cast<const uint8_t*>(good.data()), cut, "dGhlIHNhbXBsZSBub25jZQ==",
                                           &used, &more, &error));
        // A false result has two meanings, and this flag tells them apart: wait for more bytes, or
        // give up. The head is 129 bytes and its closing blank line starts at 125; the cuts run
        // 10, 30 up to 110, so each one has to wait.
        EXPECT_EQ(more, cut < good.size() - 4 - 4) << cut;
    }
    ASSERT_TRUE(WebSocket_CheckAnswer(reinterpret_cast<const uint8_t*>(good.data()), good.size(), "dGhlIHNhbXBsZSBub25jZQ==",
                                      &used, &more, &error));
    // The count covers the head alone, 129 of 133 bytes, so the frame behind it is left for the
    // frame reader.
    EXPECT_EQ(good.substr(used), "\x81\x02hi");
    // The wording after 101 does not matter: "OK" gets past the status check, and the key is what
    // fails.
    const std::string wrong = "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: AAAA\r\n\r\n";
    EXPECT_FALSE(WebSocket_CheckAnswer(reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size(), "dGhlIHNhbXBsZSBub25jZQ==",
                                       &used, &more, &error));
    EXPECT_EQ(error, "Sec-WebSocket-Accept does not match the key");
    const std::string refused = "HTTP/1.1 403 Forbidden\r\n\r\n";
    EXPECT_FALSE(WebSocket_CheckAnswer(reinterpret_cast<const uint8_t*>(refused.data()), refused.size(), "k", &used, &more, &error));
    EXPECT_EQ(error, "the answer is not 101 Switching Protocols");
}

TEST(WebSocketFrames, WritesEachHeaderSizeAndReadsThemBackInAnyCuts)
{
    // The fixed seed gives the same payloads and cuts on each run, so a failure can be repeated.
    std::mt19937 random(5);
    // The lengths sit at the edges of the three length forms: 125 is the last to fit in the second
    // byte, 126 the first to need two more bytes, 65535 the last of those, and 70000 needs eight.
    for (size_t length : {size_t{0}, size_t{125}, size_t{126}, size_t{65535}, size_t{70000}}) {
        for (bool mask : {false, true}) {
            std::string payload(length, '\0');
            for (char& c : payload) c = static_cast<char>(random());
            size_t size = 0;
            // With no buffer the call fails but reports the size needed, which the second call
            // then gets as its capacity.
            EXPECT_FALSE(WebSocket_WriteFrame(nullptr, &size, nullptr, length, mask, false));
            // A masked payload of 126 bytes takes 4 + 4 header bytes, 134 in all; 70,000 masked
            // bytes make 70,014.
            const size_t header = (length <= 125 ? 2 : length <= 65535 ? 4 : 10) + (mask ? 4 : 0);
            ASSERT_EQ(size, header + length);
            std::vector<uint8_t> frame(size);
            ASSERT_TRUE(WebSocket_WriteFrame(frame.data(), &size, reinterpret_cast<const uint8_t*>(payload.data()), length,
                                             mask, false));
            EXPECT_EQ(frame[0], 0x82);
            EXPECT_EQ(frame[1] & 0x7F, length <= 125 ? length : length <= 65535 ? 126u : 127u);
            EXPECT_EQ((frame[1] & 0x80) != 0, mask);
            // Fed in random cuts, one whole message comes out.
            WsFrameReader reader;
            std::vector<WsFrameReader::Item> items;
            for (size_t at = 0; at < frame.size();) {
                const size_t n = std::min(frame.size() - at, size_t{1} + random() % 3000);
                // The true is passed for unmasked frames as well, and they are read under it too.
                reader.Feed(frame.data() + at, n, true, items);
                at += n;
            }
            ASSERT_EQ(items.size(), 1u) << length;
            EXPECT_EQ(items[0].kind, Kind::Message);
            EXPECT_FALSE(items[0].text);
            EXPECT_EQ(std::string(items[0].bytes.begin(), items[0].bytes.end()), payload);
            EXPECT_EQ(reader.Waiting(), 0u);
        }
    }
    // Two masks of the same message differ (random keys).
    size_t a = 64, b = 64;
    uint8_t fa[64], fb[64];
    WebSocket_WriteFrame(fa, &a, reinterpret_cast<const uint8_t*>("same"), 4, true, true);
    WebSocket_WriteFrame(fb, &b, reinterpret_cast<const uint8_t*>("same"), 4, true, true);
    // Bytes 2 to 9 are the four key bytes and the four masked ones; a repeated key would make both
    // ranges equal.
    EXPECT_NE(std::string(fa + 2, fa + 10), std::string(fb + 2, fb + 10));
}

TEST(WebSocketFrames, TheReaderAssemblesAnswersControlFramesAndRefusesBadOnes)
{
    // A text in three frames with a ping between them, then a binary message, then a close.
    std::vector<uint8_t> stream;
    for (const auto& f : {Frame(0x01, "one ", true), Frame(0x89, "ping", true), Frame(0x00, "two ", true),
                          Frame(0x80, "three", true), Frame(0x82, "bin", true), Frame(0x88, std::string("\x03\xE8", 2), true),
                          Frame(0x81, "after close", true)})
        stream.insert(stream.end(), f.begin(), f.end());
    // One byte at a time splits every header and mask; seven ends the first feed one byte into the
    // payload of "one "; the last gives all frames in a single call.
    for (size_t cut : {size_t{1}, size_t{7}, stream.size()}) {
        WsFrameReader reader;
        std::vector<WsFrameReader::Item> items;
        for (size_t at = 0; at < stream.size(); at += cut) reader.Feed(stream.data() + at, std::min(cut, stream.size() - at), true, items);
        // Seven frames give four items. The ping comes first because the text is only handed out
        // at its final frame, and the frame after the close gives nothing.
        ASSERT_EQ(items.size(), 4u) << cut;
        EXPECT_EQ(items[0].kind, Kind::Ping);
        EXPECT_EQ(std::string(items[0].bytes.begin(), items[0].bytes.end()), "ping");
        EXPECT_EQ(items[1].kind, Kind::Message);
        EXPECT_TRUE(items[1].text);
        EXPECT_EQ(std::string(items[1].bytes.begin(), items[1].bytes.end()), "one two three");
        EXPECT_FALSE(items[2].text);
        EXPECT_EQ(items[3].kind, Kind::Close);
        EXPECT_EQ(items[3].closeCode, 1000);
        EXPECT_TRUE(reader.Stopped());
    }
    struct Bad {
        std::vector<uint8_t> bytes;
        bool expectMasked;
        int code;
    };
    // The length is 0x04000001, one byte more than 64 MiB. The header alone is refused, with no
    // payload sent.
    std::vector<uint8_t> huge = {0x82, 127, 0, 0, 0, 0, 0x04, 0, 0, 1};
    // The top bit of a 64-bit length must be zero, so this is a protocol error, 1002, and not a
    // size error, 1009.
    std::vector<uint8_t> top = {0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 1};
    // The first frame lacks the final bit, so its message stays open and yields no item. The limit
    // counts across frames: 1,000 + 67,108,864 bytes is too much.
    std::vector<uint8_t> grown = Frame(0x02, std::string(1000, 'x'), false);
    const std::vector<uint8_t> big = {0x00, 127, 0, 0, 0, 0, 0x04, 0, 0, 0};  // 64 MiB more after 1,000 bytes
    grown.insert(grown.end(), big.begin(), big.end());
    const Bad bad[] = {
        {huge, true, 1009},
        {top, true, 1002},
        {grown, false, 1009},
        {Frame(0x83, "x", true), true, 1002},       // unknown opcode
        {Frame(0x80, "x", true), true, 1002},       // continuation without a message
        {Frame(0x09, "x", true), true, 1002},       // fragmented ping
        {Frame(0x81, "x", true), false, 1002},      // a masked frame from a server
    };
    for (const Bad& b : bad) {
        // A refusal stops the reader for good, so each case needs a new one.
        WsFrameReader reader;
        std::vector<WsFrameReader::Item> items;
        reader.Feed(b.bytes.data(), b.bytes.size(), b.expectMasked, items);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, Kind::Refused);
        EXPECT_EQ(items[0].closeCode, b.code) << items[0].reason;
        EXPECT_TRUE(reader.Stopped());
    }
}

}  // namespace
