// The plain-HTTP client's URL splitting and response parsing as tables, and a fetch from a
// loopback peer that answers each request with a canned response (whole, or cut short).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_http.h"

namespace {

// The accepted rows show the port defaulting to "80", the path to "/", the query staying in the
// path and the brackets of an IPv6 address being removed. The scheme must be lower-case http.
// Ports 0 and 65536 lie just outside the allowed range, and a user name, an empty host or a space
// refuses the whole URL.
TEST(PosixHttp, UrlsSplitIntoHostPortAndPath)
{
    struct Case {
        const char* url;
        bool ok;
        const char *host, *port, *path;
    } cases[] = {
        {"http://127.0.0.1:8080/a/b.png?x=1", true, "127.0.0.1", "8080", "/a/b.png?x=1"},
        {"http://localhost/", true, "localhost", "80", "/"},
        {"http://example", true, "example", "80", "/"},
        {"http://[::1]:99/p", true, "::1", "99", "/p"},
        {"https://127.0.0.1/a", false, "", "", ""},
        {"HTTP://127.0.0.1/a", false, "", "", ""},
        {"http://:80/a", false, "", "", ""},
        {"http://h:0/a", false, "", "", ""},
        {"http://h:65536/a", false, "", "", ""},
        {"http://h:8x/a", false, "", "", ""},
        {"http://user@h/a", false, "", "", ""},
        {"http://h/a b", false, "", "", ""},
        {"http://[::1/a", false, "", "", ""},
    };
    for (const Case& c : cases) {
        std::string host, port, path;
        EXPECT_EQ(PosixHttpFetch::SplitUrl(c.url, &host, &port, &path), c.ok) << c.url;
        // What a refused URL leaves in the outputs is not promised, so only the result is checked.
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

std::vector<uint8_t> B(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The length header is matched in either case and cuts the body: 3 of "abcdef" gives "abc".
// Without it, everything after the head is the body. A length of 10 with only the 5 bytes of
// "short" is refused, as are chunked bodies and a head without its closing blank line.
TEST(PosixHttp, ResponsesGiveStatusAndBodyOrAreRefused)
{
    struct Case {
        std::string raw;
        bool ok;
        int status;
        std::string body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, 200, "abc"},
        {"HTTP/1.0 200 OK\r\ncontent-length: 3\r\n\r\nabcdef", true, 200, "abc"},
        {"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\nmissing", true, 404, "missing"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", true, 200, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", false, 0, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 0, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", false, 0, ""},
        {"HTTP/1.0 2x0 OK\r\n\r\n", false, 0, ""},
        {"garbage", false, 0, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n", false, 0, ""},
    };
    for (const Case& c : cases) {
        int status = 0;
        std::vector<uint8_t> body;
        EXPECT_EQ(PosixHttpFetch::ParseResponse(B(c.raw), &status, &body), c.ok) << c.raw;
        if (!c.ok) continue;
        EXPECT_EQ(status, c.status) << c.raw;
        EXPECT_EQ(std::string(body.begin(), body.end()), c.body) << c.raw;
    }
}

// Serves `response` to one connection on loopback after reading its request head.
struct OneShotPeer {
    // The port stays -1 when the setup fails, and then no thread is started.
    int listener = -1, port = -1;
    std::thread thread;
    // The thread writes this without a lock, so it may be read only after the thread has been
    // joined.
    std::string request;
    explicit OneShotPeer(std::string response)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        // The port is left zero, which makes the system choose a free one; getsockname then reads
        // it back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        // The socket already listens, so a client may connect before accept is reached. The
        // response is captured by value because the parameter is gone once the constructor
        // returns, and `this` means the object must stay where it is.
        thread = std::thread([this, response] {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            char buf[1024];
            // A request can arrive in pieces, so the blank line is looked for in all the text so
            // far and not in the last piece.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            // If the client has already gone, the flag turns the signal that would kill the test
            // program into an error.
            send(fd, response.data(), response.size(), MSG_NOSIGNAL);
            close(fd);
        });
    }
    ~OneShotPeer()
    {
        // The join comes before the listener is closed because the thread still uses it. It waits
        // until some client has connected, so every peer that started needs one connection.
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

PosixHttpFetch::State Drive(PosixHttpFetch& f)
{
    // About four seconds at most: 2000 polls with 2 ms between them. A fetch that is stuck returns
    // as Running and fails the caller's check without hanging it.
    for (int i = 0; i < 2000 && f.Poll() == PosixHttpFetch::State::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return f.GetState();
}

TEST(PosixHttp, AFetchFromALoopbackPeerEndsDoneOrFailed)
{
    {
        OneShotPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        ASSERT_GT(peer.port, 0);
        PosixHttpFetch f(("http://127.0.0.1:" + std::to_string(peer.port) + "/x/y.png").c_str());
        EXPECT_EQ(Drive(f), PosixHttpFetch::State::Done);
        EXPECT_EQ(f.Status(), 200);
        EXPECT_EQ(std::string(f.Body().begin(), f.Body().end()), "hello");
        // Joining here makes `request` readable; the destructor then finds nothing left to join.
        peer.thread.join();
        EXPECT_EQ(peer.request.rfind("GET /x/y.png HTTP/1.0\r\n", 0), 0u) << peer.request;
    }
    {
        // Cut short of its length: failed, no body.
        OneShotPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nhello");
        // The peer sends 5 of the 50 bytes promised and closes, so the end of the connection is
        // what reveals the loss.
        PosixHttpFetch f(("http://127.0.0.1:" + std::to_string(peer.port) + "/").c_str());
        EXPECT_EQ(Drive(f), PosixHttpFetch::State::Failed);
        EXPECT_TRUE(f.Body().empty());
    }
    // Nobody listening, and a URL the client does not serve: failed, at the latest on the first polls.
    const int closedPort = [] {
        // A peer is opened only to learn a port number that was free a moment ago; leaving the
        // lambda closes it.
        OneShotPeer peer("");
        const int p = peer.port;
        // Without this connection the peer's destructor would wait forever for its thread, which
        // sits in accept.
        PosixHttpFetch wake(("http://127.0.0.1:" + std::to_string(p) + "/").c_str());
        Drive(wake);
        return p;
    }();
    PosixHttpFetch refused(("http://127.0.0.1:" + std::to_string(closedPort) + "/").c_str());
    EXPECT_EQ(Drive(refused), PosixHttpFetch::State::Failed);
    PosixHttpFetch tls("https://127.0.0.1/");
    // No poll comes first: a URL that cannot be split fails in the constructor.
    EXPECT_EQ(tls.GetState(), PosixHttpFetch::State::Failed);
}

}  // namespace
