// End to end, the bounds every connection keeps against a peer that misbehaves: a game's large
// send to a peer that reads nothing never holds its frame, whichever way the socket connected,
// and the peer still gets every byte once it reads. Run by the engine binary.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "io/net_frames.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

std::string Store(const std::string& var, const std::string& pushed) { return pushed + "pop.v.v " + var + "\n"; }

// A loopback socket of the kind, bound to a free port: its handle, the port to *port.
int Bound(int kind, int* port) {
    const int fd = socket(AF_INET, kind, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Waits up to `ms` for the handle to be readable.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Exactly n bytes within the hang guard: what came.
std::string ReadExactly(int fd, size_t n) {
    std::string out;
    char buf[64];
    while (out.size() < n && Readable(fd, 10000)) {
        const ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

class NetworkBoundsEngine : public EngineGameTest {
protected:
    NetworkBoundsEngine() : EngineGameTest("/tmp/pw_netb_XXXXXX") {}
};

// A game connects synchronously (framed through the engine's handshake, or raw), sends 32 MiB
// the peer does not read, then tells the peer by a datagram that its send returned. Only then
// does the peer read; had the send waited for the peer, no datagram would come, and the peer's
// guard would read to let the game go on, which the test counts as the failure. The game ends
// a few frames later, and the peer still receives every byte before the end of the stream.
TEST_F(NetworkBoundsEngine, ALargeSendToAPeerThatReadsNothingNeverHoldsTheFrame) {
    constexpr int kSize = 32 << 20;
    const struct Case {
        const char* what;
        const char* connect;
        const char* send;
        size_t header;
    } cases[] = {{"network_connect_raw and network_send_raw", "network_connect_raw", "network_send_raw", 0},
                 {"network_connect and network_send_packet", "network_connect", "network_send_packet", kNetFrameHeaderSize}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int port = 0, signalPort = 0;
        const int listener = Bound(SOCK_STREAM, &port);
        ASSERT_EQ(listen(listener, 1), 0);
        const int signal = Bound(SOCK_DGRAM, &signalPort);

        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        const std::string create =
            Store("self.frame", PushInt(0)) + Store("self.c", CallValue("network_create_socket", {PushInt(0)})) +
            SayWith("bound connect ", CallValue(c.connect, {PushVar("self.c"), PushText("127.0.0.1"), PushInt(port)})) +
            Store("self.b", CallValue("buffer_create", {PushInt(kSize), PushInt(0), PushInt(1)})) +
            Call("buffer_fill", {PushVar("self.b"), PushInt(0), PushInt(1), PushInt(90), PushInt(kSize)}) +
            SayWith("bound sent ", CallValue(c.send, {PushVar("self.c"), PushVar("self.b"), PushInt(kSize)})) +
            Store("self.u", CallValue("network_create_socket", {PushInt(1)})) +
            Call("network_send_udp_raw", {PushVar("self.u"), PushText("127.0.0.1"), PushInt(signalPort), PushVar("self.b"),
                                          PushInt(1)});
        const std::string step =
            Increment("self.frame") + IfEquals("self.frame", 3, Say("bound frame 3") + Call("game_end"));
        ObjectDef o;
        o.name = "obj_send";
        o.events = {{0, 0, w.AddCode("pwl_Object_obj_send_Create_0", create + End())},
                    {3, 0, w.AddCode("pwl_Object_obj_send_Step_0", step + End())}};
        w.AddObject(o);
        w.AddStartRoom(0);

        std::atomic<bool> rescued{false};
        std::string received;
        std::thread peer([&] {
            if (!Readable(listener, 20000)) return;
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            if (c.header) {
                // The engine's handshake: the greeting, its reply, the answer.
                send(fd, kNetGreeting, kNetGreetingSize, MSG_NOSIGNAL);
                if (ReadExactly(fd, 16).size() != 16) {
                    close(fd);
                    return;
                }
                uint8_t answer[12];
                Net_WriteAnswer(answer);
                send(fd, answer, sizeof answer, MSG_NOSIGNAL);
            }
            if (!Readable(signal, 10000)) rescued = true;
            char buf[64 * 1024];
            while (Readable(fd, 20000)) {
                const ssize_t got = recv(fd, buf, sizeof buf, 0);
                if (got <= 0) break;
                received.append(buf, static_cast<size_t>(got));
            }
            close(fd);
        });
        const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"bound "});
        peer.join();
        close(listener);
        close(signal);
        EXPECT_EQ(run.status, 0) << run.all;
        EXPECT_FALSE(rescued) << "the send waited for the peer to read";
        EXPECT_EQ(run.lines, (std::vector<std::string>{"bound connect 0", "bound sent " + std::to_string(kSize + c.header),
                                                      "bound frame 3"}))
            << run.all;
        ASSERT_EQ(received.size(), kSize + c.header);
        EXPECT_EQ(received.find_first_not_of('Z', c.header), std::string::npos);
    }
}

}  // namespace
