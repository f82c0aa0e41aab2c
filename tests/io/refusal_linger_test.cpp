// The debugger's server's refusals: a second debugger turned away while one is
// linked (over loopback, the server full) reads its refusal and an orderly end, and the linked
// debugger's own socket keeps the zero linger its link ends with.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_capture.h"
#include "io/net_closing.h"
#include "io/net_full_server.h"

namespace {

using namespace nettest;

class RefusalLinger : public FullServerFixture {};

std::string HowItEnds(int fd, std::string* read) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return "no end";
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            read->append(buf, static_cast<size_t>(n));
            continue;
        }
        return n == 0 ? "end" : errno == ECONNRESET ? "reset" : std::string("error ") + std::strerror(errno);
    }
}

TEST_F(RefusalLinger, ADebuggerRefusedByAFullDebuggersServerReadsAnOrderlyEndAndTheLinkKeepsItsLinger) {
    struct Case {
        const char* what;
        bool speaks;  // the refused peer sends its reply before it is accepted
    };
    const Case cases[] = {{"silent", false}, {"speaks", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture log(g_DebugConsole);
        const int s = ServerWithRoomFor(0, false, 1, true);
        Peer debugger;
        twSocket* link = ConnectDebugger(debugger, s);
        ASSERT_NE(link, nullptr);
        constexpr int kPeers = 4;
        std::vector<std::unique_ptr<Peer>> peers;
        ASSERT_TRUE(ConnectPeers(s, kPeers, c.speaks ? Reply() : std::string(), MSG_NOSIGNAL, peers));
        ASSERT_TRUE(Pump([&] { return CountOf(log.Text(), "Client Refused") == kPeers && Network_ClosingCount() == 0; }));
        for (size_t i = 0; i < peers.size(); ++i) {
            std::string read;
            const std::string how = HowItEnds(peers[i]->fd, &read);
            EXPECT_EQ(read, Refusal()) << "peer " << i;
            EXPECT_EQ(how, "end") << "peer " << i;
        }
        linger l{};
        socklen_t size = sizeof l;
        ASSERT_EQ(getsockopt(link->handle, SOL_SOCKET, SO_LINGER, &l, &size), 0);
        EXPECT_EQ(l.l_onoff, 1) << "the debugger's link lost its zero linger";
        EXPECT_EQ(l.l_linger, 0);
        Network_FreeAll();
        std::string read;
        EXPECT_EQ(HowItEnds(debugger.fd, &read), "reset") << "the link's end is no longer a reset";
        TakeEvents();
    }
}

}  // namespace
