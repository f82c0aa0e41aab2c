// A WebSocket server the test drives by hand over loopback: it reads the engine's upgrade
// request, answers it as it is told, then reads and writes frames; and an asynchronous connect
// of a script socket to it.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "io/net_test_support.h"
#include "io/net_websocket.h"

namespace nettest {

// A listening socket the test drives by hand: it reads the upgrade request and answers it
// as it is told, then reads and writes frames.
class HandPeer {
public:
    HandPeer()
    {
        conn.Close();  // the accepted connection comes later
        const sockaddr_in a = Peer::Loopback(0);
        EXPECT_EQ(bind(listener.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener.fd, 4), 0);
    }
    int Port() const { return listener.LocalPort(); }
    // Accepts the engine's connection and reads its request head, pumping the update.
    std::string AcceptAndReadHead()
    {
        std::string head;
        Pump([&] {
            if (conn.fd < 0) {
                pollfd p{listener.fd, POLLIN, 0};
                if (poll(&p, 1, 0) > 0) conn.fd = accept(listener.fd, nullptr, nullptr);
                return false;
            }
            pollfd p{conn.fd, POLLIN, 0};
            char c;
            while (poll(&p, 1, 0) > 0 && recv(conn.fd, &c, 1, 0) == 1) {
                head += c;
                if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
            }
            return false;
        });
        return head;
    }
    static std::string KeyOf(const std::string& head)
    {
        const size_t at = head.find("Sec-WebSocket-Key: ");
        return at == std::string::npos ? "" : head.substr(at + 19, head.find("\r\n", at) - at - 19);
    }
    static std::string Answer101(const std::string& accept)
    {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
               accept + "\r\n\r\n";
    }
    // One whole client frame: {first byte, mask key, unmasked payload}.
    struct Frame {
        int first = -1;
        bool masked = false;
        std::string key, payload;
    };
    Frame ReadFrame()
    {
        Frame f;
        const std::string h = conn.Receive(2);
        if (h.size() < 2) return f;
        f.first = static_cast<uint8_t>(h[0]);
        f.masked = (static_cast<uint8_t>(h[1]) & 0x80) != 0;
        size_t n = static_cast<uint8_t>(h[1]) & 0x7F;
        if (n == 126) {
            const std::string l = conn.Receive(2);
            n = static_cast<size_t>(static_cast<uint8_t>(l[0]) << 8 | static_cast<uint8_t>(l[1]));
        }
        if (f.masked) f.key = conn.Receive(4);
        f.payload = conn.Receive(n);
        for (size_t i = 0; i < f.payload.size() && f.masked; ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ f.key[i % 4]);
        return f;
    }
    static std::string ServerFrame(int first, const std::string& payload)
    {
        std::vector<uint8_t> f;
        WebSocket_AppendFrame(f, first & 0x0F, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), false);
        f[0] = static_cast<uint8_t>(first);
        return std::string(f.begin(), f.end());
    }
    Peer listener{true};
    Peer conn{true};
};

// The socket connects asynchronously to the hand-driven peer at `url`: the key its upgrade
// request sent.
inline std::string ConnectToHandPeer(HandPeer& peer, twSocket* s, const std::string& url)
{
    g_network_async_connect = true;
    EXPECT_EQ(s->ConnectWrap(url.c_str(), 0, false), 0);
    g_network_async_connect = false;
    return HandPeer::KeyOf(peer.AcceptAndReadHead());
}

}  // namespace nettest
