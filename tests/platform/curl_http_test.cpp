// The libcurl transport: fetches from a loopback peer that answers each request with a canned
// response (whole, an error status, cut short), nobody listening, and schemes it refuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/curl_http.h"

namespace {

// Serves `response` to one connection on loopback after reading its request head.
struct OneShotPeer {
    int listener = -1, port = -1;
    std::thread thread;
    std::string request;
    explicit OneShotPeer(std::string response)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        thread = std::thread([this, response] {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            send(fd, response.data(), response.size(), MSG_NOSIGNAL);
            close(fd);
        });
    }
    ~OneShotPeer()
    {
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

CurlHttpFetch::State Drive(CurlHttpFetch& f)
{
    for (int i = 0; i < 2000 && f.Poll() == CurlHttpFetch::State::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return f.GetState();
}

TEST(CurlHttp, AFetchFromALoopbackPeerEndsDoneOrFailed)
{
    {
        OneShotPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        ASSERT_GT(peer.port, 0);
        CurlHttpFetch f(("http://127.0.0.1:" + std::to_string(peer.port) + "/x/y.png").c_str());
        EXPECT_EQ(Drive(f), CurlHttpFetch::State::Done);
        EXPECT_EQ(f.Status(), 200);
        EXPECT_EQ(std::string(f.Body().begin(), f.Body().end()), "hello");
        peer.thread.join();
        EXPECT_EQ(peer.request.rfind("GET /x/y.png HTTP/1.", 0), 0u) << peer.request;
    }
    {
        // An error status keeps its status and body.
        OneShotPeer peer("HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\nConnection: close\r\n\r\nmissing");
        CurlHttpFetch f(("http://127.0.0.1:" + std::to_string(peer.port) + "/").c_str());
        EXPECT_EQ(Drive(f), CurlHttpFetch::State::Done);
        EXPECT_EQ(f.Status(), 404);
        EXPECT_EQ(std::string(f.Body().begin(), f.Body().end()), "missing");
    }
    {
        // Cut short of its length: failed, no body.
        OneShotPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nhello");
        CurlHttpFetch f(("http://127.0.0.1:" + std::to_string(peer.port) + "/").c_str());
        EXPECT_EQ(Drive(f), CurlHttpFetch::State::Failed);
        EXPECT_TRUE(f.Body().empty());
        EXPECT_EQ(f.Status(), 0);
    }
    // Nobody listening, and a URL the client does not serve: failed, at the latest on the first polls.
    const int closedPort = [] {
        OneShotPeer peer("");
        const int p = peer.port;
        CurlHttpFetch wake(("http://127.0.0.1:" + std::to_string(p) + "/").c_str());
        Drive(wake);
        return p;
    }();
    CurlHttpFetch refused(("http://127.0.0.1:" + std::to_string(closedPort) + "/").c_str());
    EXPECT_EQ(Drive(refused), CurlHttpFetch::State::Failed);
    // https is served (and fails here for want of a listener); other schemes are refused at once.
    CurlHttpFetch tls(("https://127.0.0.1:" + std::to_string(closedPort) + "/").c_str());
    EXPECT_EQ(Drive(tls), CurlHttpFetch::State::Failed);
    EXPECT_EQ(tls.Status(), 0);
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/a", "not a url"}) {
        CurlHttpFetch other(url);
        EXPECT_EQ(Drive(other), CurlHttpFetch::State::Failed) << url;
        EXPECT_TRUE(other.Body().empty()) << url;
    }
}

}  // namespace
