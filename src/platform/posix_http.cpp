/*
 * Carries one GET exchange across many calls. The constructor splits the URL, resolves the host,
 * begins a connect and builds the request text; Poll then sends what the socket will take and
 * gathers bytes in raw_ until the peer closes, when ParseResponse cuts out status and body. Both
 * parsers are static and touch no member, so they can run without a socket. The state is Running
 * from a started connect to the end of the exchange, and the status and body are filled in just
 * before it turns to Done.
 */
#include "platform/posix_http.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {
// Responses larger than this are refused (the engine's images are far smaller).
constexpr size_t kMaxResponse = size_t{256} << 20;
}  // namespace

bool PosixHttpFetch::SplitUrl(const std::string& url, std::string* host, std::string* port, std::string* path)
{
    if (url.compare(0, 7, "http://") != 0) return false;
    const size_t start = 7, slash = url.find('/', start);
    const std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    *path = slash == std::string::npos ? "/" : url.substr(slash);
    if (authority.empty() || authority.find('@') != std::string::npos) return false;
    std::string h = authority, p = "80";
    if (authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        h = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            p = authority.substr(close + 2);
        }
    } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
        h = authority.substr(0, colon);
        p = authority.substr(colon + 1);
    }
    // Five digits at most keep atoi far from overflow; the range test then refuses 0 and 65536 to
    // 99999.
    if (h.empty() || p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    if (std::atoi(p.c_str()) < 1 || std::atoi(p.c_str()) > 65535) return false;
    // A space or line break would end the path early inside the request line. The cast keeps bytes
    // from 0x80 up from counting as negative.
    for (char c : *path)
        if (static_cast<unsigned char>(c) <= ' ') return false;
    *host = h;
    *port = p;
    return true;
}

bool PosixHttpFetch::ParseResponse(const std::vector<uint8_t>& raw, int* status, std::vector<uint8_t>* body)
{
    const std::string text(raw.begin(), raw.end());
    const size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos || text.compare(0, 5, "HTTP/") != 0) return false;
    // In "HTTP/1.0 200 OK" the space is at 8, so the code is read from positions 9 to 11.
    const size_t space = text.find(' ');
    if (space == std::string::npos || space > headEnd || space + 4 > text.size()) return false;
    int code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        code = code * 10 + (text[i] - '0');
    }
    // -1 stands for no Content-Length: the body then runs to the end of the data.
    long long length = -1;
    for (size_t line = text.find("\r\n") + 2; line < headEnd;) {
        const size_t end = text.find("\r\n", line);
        const std::string field = text.substr(line, end - line);
        line = end + 2;
        const size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = field.substr(0, colon);
        std::string value = field.substr(colon + 1);
        // A value of blanks alone gives npos here, which erases it all and leaves it empty.
        value.erase(0, value.find_first_not_of(" \t"));
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 12)
                return false;
            length = std::atoll(value.c_str());
        } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0 && strcasecmp(value.c_str(), "identity") != 0) {
            return false;
        }
    }
    const size_t bodyStart = headEnd + 4, have = raw.size() - bodyStart;
    // A short body means the peer closed early. Bytes beyond the length are dropped: length 5 with
    // 7 received keeps 5.
    if (length >= 0 && static_cast<unsigned long long>(length) > have) return false;
    const size_t take = length >= 0 ? static_cast<size_t>(length) : have;
    body->assign(raw.begin() + static_cast<std::ptrdiff_t>(bodyStart),
                 raw.begin() + static_cast<std::ptrdiff_t>(bodyStart + take));
    *status = code;
    return true;
}

// Each early return leaves the initial Failed state. Name resolution runs to its end here; from
// the connect on, nothing waits.
PosixHttpFetch::PosixHttpFetch(const char* url)
{
    std::string host, port, path;
    if (!url || !SplitUrl(url, &host, &port, &path)) return;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return;
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // EINPROGRESS is the normal answer of a non-blocking connect; Poll finds out how it ended.
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
            fd_ = fd;
            break;
        }
        close(fd);
    }
    freeaddrinfo(found);
    if (fd_ < 0) return;
    // SplitUrl took the brackets off an IPv6 host; the Host field needs them back.
    const std::string hostField = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    request_ = "GET " + path + " HTTP/1.0\r\nHost: " + hostField + ":" + port + "\r\nConnection: close\r\n\r\n";
    state_ = State::Running;
}

PosixHttpFetch::~PosixHttpFetch()
{
    if (fd_ >= 0) close(fd_);
}

void PosixHttpFetch::Fail()
{
    state_ = State::Failed;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// Any well-formed response ends as Done, a 404 too, so callers must also look at the status.
PosixHttpFetch::State PosixHttpFetch::Poll()
{
    if (state_ != State::Running) return state_;
    if (!connected_) {
        int error = 0;
        socklen_t len = sizeof error;
        // Reports a connect that failed. One still pending shows no error here and is caught by
        // the send below, which answers EAGAIN or ENOTCONN.
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || (error != 0 && error != EINPROGRESS)) {
            Fail();
            return state_;
        }
        if (error == EINPROGRESS) return state_;
    }
    while (sent_ < request_.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would end the process
        // by default.
        const ssize_t n = send(fd_, request_.data() + sent_, request_.size() - sent_, MSG_NOSIGNAL);
        if (n > 0) {
            connected_ = true;
            sent_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) return state_;
        if (n < 0 && errno == EINTR) continue;
        Fail();
        return state_;
    }
    connected_ = true;
    uint8_t chunk[16384];
    for (;;) {
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            if (raw_.size() + static_cast<size_t>(n) > kMaxResponse) {
                Fail();
                return state_;
            }
            raw_.insert(raw_.end(), chunk, chunk + n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return state_;
        Fail();
        return state_;
    }
    close(fd_);
    fd_ = -1;
    if (!ParseResponse(raw_, &status_, &body_)) {
        // The socket is closed already, so the state is set without Fail.
        state_ = State::Failed;
        return state_;
    }
    raw_.clear();
    raw_.shrink_to_fit();
    state_ = State::Done;
    return state_;
}
