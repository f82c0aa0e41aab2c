/*
 * Carries the engine's socket calls down to POSIX ones, turning host-order addresses and ports
 * into sockaddr_in and errno values into the engine's numbers. A failing socket call goes through
 * Failed(), which stores the code per thread for LastError() and hands back -1. Callers reach the
 * system through Sockets(), a pointer that Sockets_Install can swap. The fake twin forwards to the
 * one POSIX object, after it has counted the call, failed it on request or shortened its size, so
 * tests still move real bytes over real handles.
 */
#include "platform/socket_system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

// A pure lookup that leaves the thread's last error alone, so it serves both errno and the value
// read from SO_ERROR. For example, ECONNREFUSED gives 10061.
int Socket_ErrorFromErrno(int error) {
    switch (error) {
        case EINTR: return kSockErrInterrupted;
        case EBADF: return kSockErrBadFile;
        case EACCES: case EPERM: return kSockErrAccess;
        case EFAULT: return kSockErrFault;
        case EINVAL: return kSockErrInvalid;
        case EMFILE: case ENFILE: return kSockErrTooManyFiles;
        // On Linux EWOULDBLOCK is the same number as EAGAIN, so a case of its own would not
        // compile. A blocking send or receive that runs into its SetTimeout limit also ends up
        // here.
        case EAGAIN: return kSockErrWouldBlock;
        // A non-blocking connect that goes on is the would-block connect of the engine.
        case EINPROGRESS: return kSockErrWouldBlock;
        case EALREADY: return kSockErrAlready;
        case ENOTSOCK: return kSockErrNotSocket;
        case EDESTADDRREQ: return kSockErrDestAddrRequired;
        case EPROTOTYPE: return kSockErrProtoType;
        case EPROTONOSUPPORT: return kSockErrProtoNoSupport;
        case EOPNOTSUPP: return kSockErrOpNotSupported;
        case ETIMEDOUT: return kSockErrTimedOut;
        case ECONNREFUSED: return kSockErrRefused;
        case EMSGSIZE: return kSockErrMessageSize;
        case ENOPROTOOPT: return kSockErrNoProtoOption;
        case ESOCKTNOSUPPORT: return kSockErrSocketNoSupport;
        case EPFNOSUPPORT: return kSockErrFamilyNoSupport;
        case EAFNOSUPPORT: return kSockErrAddressFamily;
        case EADDRINUSE: return kSockErrAddressInUse;
        case EADDRNOTAVAIL: return kSockErrAddressNotAvailable;
        case ENETDOWN: return kSockErrNetworkDown;
        case ENETUNREACH: return kSockErrNetworkUnreachable;
        case ENETRESET: return kSockErrNetworkReset;
        case ECONNABORTED: return kSockErrConnectionAborted;
        case ECONNRESET: return kSockErrConnectionReset;
        // The system has no memory for the socket's buffers.
        case ENOBUFS: case ENOMEM: return kSockErrNoBuffers;
        case EISCONN: return kSockErrIsConnected;
        case ENOTCONN: return kSockErrNotConnected;
        // A send on a connection whose sending side is shut (by either end).
        case EPIPE: case ESHUTDOWN: return kSockErrShutDown;
        case ELOOP: return kSockErrLoop;
        case ENAMETOOLONG: return kSockErrNameTooLong;
        case EHOSTDOWN: return kSockErrHostDown;
        case EHOSTUNREACH: return kSockErrHostUnreachable;
        // A name-based socket whose path names something that is not there or not a folder.
        case ENOENT: case ENOTDIR: return kSockErrAddressNotAvailable;
        default: return 0;
    }
}

namespace {

// One slot for each thread, so a failure on one thread can't overwrite the code another is about
// to read. Success doesn't clear it: the value means something only straight after a call that
// failed.
thread_local int t_lastError = 0;

// Reads errno, so it has to run directly after the failing call, before anything else can change
// errno. The -1 it returns lets callers record and report the failure in one expression.
int Failed() {
    t_lastError = Socket_ErrorFromErrno(errno);
    return -1;
}

// Both values arrive in host order and are stored in network order: port 80 (0x0050) is laid down
// as bytes 00 50, and 0x7F000001 as 7F 00 00 01. The empty braces zero the structure's padding
// too.
sockaddr_in Address(uint32_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(address);
    return a;
}

// The engine's send flags as the system's; no send raises SIGPIPE.
int SendFlags(int flags) { return MSG_NOSIGNAL | ((flags & kSockSendNoWait) ? MSG_DONTWAIT : 0); }

// For options whose value is a plain int. Linger and the timeouts take structures and so call
// setsockopt themselves.
int SetInt(int handle, int level, int name, int value) {
    return setsockopt(handle, level, name, &value, sizeof value) == 0 ? 0 : Failed();
}

// Holds no fields: what state there is lives in the kernel's handles and in the thread's last
// error, which is why one object can serve every thread.
class PosixSocketSystem final : public ISocketSystem {
public:
    bool Startup() override {
        std::signal(SIGPIPE, SIG_IGN);
        // A server holds a thousand clients: the usual soft limit of 1,024 handles is too low.
        rlimit limit{};
        // A process may raise its soft limit up to the hard one without special rights. A failure
        // here is ignored and start-up still succeeds, with the old limit in force.
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        return true;
    }
    int Open(bool stream) override {
        // SOCK_CLOEXEC marks the handle as it is created, so a program started by another thread
        // at that moment can't inherit it.
        const int h = socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        return h < 0 ? Failed() : h;
    }
    int Close(int handle) override { return close(handle) == 0 ? 0 : Failed(); }
    int SetNoDelay(int handle, bool on) override { return SetInt(handle, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
    int SetLinger(int handle, bool on, int seconds) override {
        // With on set and 0 seconds, closing a TCP socket drops its unsent data and resets the
        // connection; with more seconds, close may wait that long for the data to go out.
        linger l{on ? 1 : 0, seconds};
        return setsockopt(handle, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : Failed();
    }
    int SetReuseAddress(int handle) override { return SetInt(handle, SOL_SOCKET, SO_REUSEADDR, 1); }
    int SetBroadcast(int handle) override { return SetInt(handle, SOL_SOCKET, SO_BROADCAST, 1); }
    int SetNonBlocking(int handle, bool on) override {
        // The present flags are read first so that only O_NONBLOCK changes and the handle's other
        // status flags survive.
        const int flags = fcntl(handle, F_GETFL, 0);
        if (flags < 0) return Failed();
        return fcntl(handle, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0 ? 0 : Failed();
    }
    int SetTimeout(int handle, bool receive, int milliseconds) override {
        timeval tv{};
        // Zero or a negative time leaves tv at zero, which the system takes as no timeout at all,
        // so calls wait without limit. 2,500 ms becomes 2 seconds and 500,000 microseconds.
        if (milliseconds > 0) {
            tv.tv_sec = milliseconds / 1000;
            tv.tv_usec = (milliseconds % 1000) * 1000;
        }
        return setsockopt(handle, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : Failed();
    }
    // On a non-blocking handle the usual first answer is -1 with kSockErrWouldBlock. The outcome
    // then comes from PollWritable, which tells when the attempt has ended, followed by
    // PendingError, which tells whether it failed.
    int Connect(int handle, uint32_t address, int port) override {
        const sockaddr_in a = Address(address, port);
        return connect(handle, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : Failed();
    }
    int Bind(int handle, uint32_t address, int port) override {
        const sockaddr_in a = Address(address, port);
        return bind(handle, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : Failed();
    }
    int Listen(int handle, int backlog) override { return listen(handle, backlog) == 0 ? 0 : Failed(); }
    int Accept(int handle, uint32_t* address, int* port) override {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // On Linux the new handle doesn't take over the listener's O_NONBLOCK, so a caller that
        // wants it non-blocking must call SetNonBlocking on it. Close-on-exec is asked for again
        // for the same reason.
        const int h = accept4(handle, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
        if (h < 0) return Failed();
        // Either pointer may be null when the caller doesn't need that half of the peer's address.
        if (address) *address = ntohl(a.sin_addr.s_addr);
        if (port) *port = ntohs(a.sin_port);
        return h;
    }
    long Send(int handle, const void* bytes, size_t size, int flags) override {
        // The count may be smaller than size, above all with kSockSendNoWait or a non-blocking
        // handle; the caller has to send the rest itself.
        const ssize_t n = send(handle, bytes, size, SendFlags(flags));
        return n < 0 ? Failed() : static_cast<long>(n);
    }
    long SendTwo(int handle, const void* first, size_t firstSize, const void* second, size_t secondSize,
                 int flags) override {
        // The system uses one iovec type for reading and writing, so its pointer isn't const;
        // sendmsg only reads through it.
        iovec parts[2] = {{const_cast<void*>(first), firstSize}, {const_cast<void*>(second), secondSize}};
        msghdr message{};
        message.msg_iov = parts;
        // An empty second range is left out, so its pointer is never handed to the system. A short
        // count may end inside either range: 10 bytes sent of ranges 8 and 20 means the whole
        // first and 2 of the second.
        message.msg_iovlen = secondSize ? 2 : 1;
        const ssize_t n = sendmsg(handle, &message, SendFlags(flags));
        return n < 0 ? Failed() : static_cast<long>(n);
    }
    long Receive(int handle, void* bytes, size_t size, int flags) override {
        // On a stream, 0 for a non-zero size means the peer has finished sending, which is not a
        // failure and sets no error.
        const ssize_t n = recv(handle, bytes, size, (flags & kSockReceivePeek) ? MSG_PEEK : 0);
        return n < 0 ? Failed() : static_cast<long>(n);
    }
    long ReceiveTwo(int handle, void* first, size_t firstSize, void* second, size_t secondSize) override {
        iovec parts[2] = {{first, firstSize}, {second, secondSize}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = secondSize ? 2 : 1;
        const ssize_t n = recvmsg(handle, &message, 0);
        return n < 0 ? Failed() : static_cast<long>(n);
    }
    long SendTo(int handle, const void* bytes, size_t size, uint32_t address, int port) override {
        const sockaddr_in a = Address(address, port);
        const ssize_t n = sendto(handle, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        return n < 0 ? Failed() : static_cast<long>(n);
    }
    long ReceiveFrom(int handle, void* bytes, size_t size, uint32_t* address, int* port) override {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // A datagram longer than size loses its tail, and the result counts only the bytes stored.
        const ssize_t n = recvfrom(handle, bytes, size, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return Failed();
        if (address) *address = ntohl(a.sin_addr.s_addr);
        if (port) *port = ntohs(a.sin_port);
        return static_cast<long>(n);
    }
    long BytesAvailable(int handle) override {
        int n = 0;
        return ioctl(handle, FIONREAD, &n) == 0 ? n : Failed();
    }
    long BytesUnsent(int handle) override {
        int n = 0;
        return ioctl(handle, TIOCOUTQ, &n) == 0 ? n : Failed();
    }
    int PollReadable(const int* handles, int count, uint8_t* ready) override {
        // A count of 0 is fine: poll gets no entries and returns 0 at once.
        std::vector<pollfd> fds(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) fds[static_cast<size_t>(i)] = pollfd{handles[i], POLLIN, 0};
        const int n = poll(fds.data(), static_cast<nfds_t>(count), 0);
        if (n < 0) return Failed();
        // Hang-up and error count as readable because a receive on such a handle returns at once
        // with the end or the error. poll reports both though only POLLIN was asked for. When poll
        // itself fails, ready is left unwritten.
        for (int i = 0; i < count; ++i) ready[i] = (fds[static_cast<size_t>(i)].revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
        return n;
    }
    int PollWritable(int handle, int milliseconds) override {
        pollfd p{handle, POLLOUT, 0};
        // 0 ms only looks, and a negative time waits without limit. Error and hang-up count as
        // ready so that a refused connect ends the wait early.
        const int n = poll(&p, 1, milliseconds);
        if (n < 0) return Failed();
        return n > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP)) ? 1 : 0;
    }
    int PendingError(int handle) override {
        int error = 0;
        socklen_t len = sizeof error;
        // Reading SO_ERROR also clears it, so the caller must keep the result; a second call would
        // normally see 0.
        if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return Failed();
        if (error == 0) return 0;
        const int code = Socket_ErrorFromErrno(error);
        // An errno outside the table becomes kSockErrInvalid, since passing on its 0 would read as
        // no error.
        return code ? code : kSockErrInvalid;
    }
    int PeerName(int handle, uint32_t* address, int* port) override {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // Both pointers must be valid here, unlike in Accept. They are written only on success,
        // and an unconnected socket fails.
        if (getpeername(handle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return Failed();
        *address = ntohl(a.sin_addr.s_addr);
        *port = ntohs(a.sin_port);
        return 0;
    }
    int LocalPort(int handle) override {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // After a Bind to port 0 this is how to learn which port the system picked.
        if (getsockname(handle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return Failed();
        return ntohs(a.sin_port);
    }
    bool Resolve(const char* host, uint32_t* address) override {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
        bool ok = false;
        for (addrinfo* p = found; p; p = p->ai_next) {
            if (p->ai_family == AF_INET && p->ai_addr) {
                *address = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
                ok = true;
                break;
            }
        }
        // The address has been copied out by now, so the list can go, whether or not an entry
        // matched.
        freeaddrinfo(found);
        return ok;
    }
    int LastError() override { return t_lastError; }
};

PosixSocketSystem g_posix;
ISocketSystem* g_installed = &g_posix;

}  // namespace

ISocketSystem* Sockets() { return g_installed; }
// Keeps the bare pointer without owning it, so the object must outlive its time as the installed
// one. Nothing locks the swap: do it while no other thread is using sockets.
void Sockets_Install(ISocketSystem* system) { g_installed = system ? system : &g_posix; }
ISocketSystem* Sockets_Posix() { return &g_posix; }

// --- the fake twin -----------------------------------------------------------------------

bool FakeSocketSystem::Fail(bool& flag) {
    // Each switch works once: it is cleared as it fires, so the next call of that kind goes
    // through unless the test sets it again.
    if (!flag) return false;
    flag = false;
    m_error = failError;
    return true;
}
// Only counts; the call still goes on to the real system with the handle it was given.
void FakeSocketSystem::Use(int handle) {
    if (!m_live.count(handle)) ++strayCalls;
}
// Forwarding names g_posix rather than Sockets(), which would lead straight back here while the
// fake is installed.
bool FakeSocketSystem::Startup() { return g_posix.Startup(); }
int FakeSocketSystem::Open(bool stream) {
    ++opens;
    if (Fail(failOpen)) return -1;
    const int handle = g_posix.Open(stream);
    if (handle >= 0) m_live.insert(handle);
    return handle;
}
int FakeSocketSystem::Close(int handle) {
    // Both records go before the handle is closed, because the system soon reuses the number: a
    // leftover sent total would be charged to the next connection.
    m_live.erase(handle);
    m_sent.erase(handle);
    return g_posix.Close(handle);
}
int FakeSocketSystem::SetNoDelay(int handle, bool on) { return g_posix.SetNoDelay(handle, on); }
int FakeSocketSystem::SetLinger(int handle, bool on, int seconds) { return g_posix.SetLinger(handle, on, seconds); }
int FakeSocketSystem::SetReuseAddress(int handle) { return g_posix.SetReuseAddress(handle); }
int FakeSocketSystem::SetBroadcast(int handle) { return g_posix.SetBroadcast(handle); }
int FakeSocketSystem::SetNonBlocking(int handle, bool on) { return g_posix.SetNonBlocking(handle, on); }
int FakeSocketSystem::SetTimeout(int handle, bool receive, int ms) { return g_posix.SetTimeout(handle, receive, ms); }
int FakeSocketSystem::Connect(int handle, uint32_t address, int port) {
    // Drops an earlier forced error, so that LastError() reports this call's real failure instead.
    m_error = 0;
    return g_posix.Connect(handle, address, port);
}
int FakeSocketSystem::Bind(int handle, uint32_t address, int port) {
    m_error = 0;
    if (Fail(failBind)) return -1;
    return g_posix.Bind(handle, address, port);
}
int FakeSocketSystem::Listen(int handle, int backlog) {
    m_error = 0;
    if (Fail(failListen)) return -1;
    return g_posix.Listen(handle, backlog);
}
int FakeSocketSystem::Accept(int handle, uint32_t* address, int* port) {
    m_error = 0;
    const int accepted = g_posix.Accept(handle, address, port);
    if (accepted >= 0) m_live.insert(accepted);
    // Only the address is replaced; the port stays the real peer's.
    if (accepted >= 0 && peerAddress && address) *address = peerAddress;
    return accepted;
}
long FakeSocketSystem::Send(int handle, const void* bytes, size_t size, int flags) {
    ++sends;
    // Comes before the forced failure, so a send on a freed handle is counted even when the send
    // is made to fail.
    Use(handle);
    m_error = 0;
    if (Fail(failSend)) return -1;
    // With sendCut 10, a send of 25 bytes passes on 10 and returns at most 10, making the caller
    // deal with a partial send; a send of 6 is untouched.
    const long n = g_posix.Send(handle, bytes, sendCut && size > sendCut ? sendCut : size, flags);
    CountSent(handle, n);
    return n;
}
void FakeSocketSystem::CountSent(int handle, long sent) {
    // Adds up what really went out, so failed sends and the cut-off part don't count.
    if (peerAcknowledgesNothing && sent > 0) m_sent[handle] += sent;
}
long FakeSocketSystem::SendTwo(int handle, const void* first, size_t firstSize, const void* second, size_t secondSize,
                               int flags) {
    ++sends;
    Use(handle);
    m_error = 0;
    if (Fail(failSend)) return -1;
    long n = 0;
    // The cut applies to the two ranges as one run of bytes. With sendCut 8, a first range of 12
    // sends just its first 8; ranges of 6 and 10 send 6 and 2. The test on firstSize comes first
    // so that the subtraction below can't go under zero.
    if (sendCut && firstSize >= sendCut) {
        n = g_posix.Send(handle, first, sendCut, flags);
    } else {
        if (sendCut && firstSize + secondSize > sendCut) secondSize = sendCut - firstSize;
        n = g_posix.SendTwo(handle, first, firstSize, second, secondSize, flags);
    }
    CountSent(handle, n);
    return n;
}
long FakeSocketSystem::Receive(int handle, void* bytes, size_t size, int flags) {
    ++receives;
    Use(handle);
    m_error = 0;
    // Peeks are shortened in the same way as real receives.
    return g_posix.Receive(handle, bytes, readCut && size > readCut ? readCut : size, flags);
}
long FakeSocketSystem::ReceiveTwo(int handle, void* first, size_t firstSize, void* second, size_t secondSize) {
    ++receives;
    Use(handle);
    m_error = 0;
    // Same split as in SendTwo: with readCut 8 and ranges 6 and 10, the second shrinks to 2; a
    // first range of 8 or more takes the whole cut and the second is left alone.
    if (readCut && firstSize >= readCut) return g_posix.Receive(handle, first, readCut, 0);
    if (readCut && firstSize + secondSize > readCut) secondSize = readCut - firstSize;
    return g_posix.ReceiveTwo(handle, first, firstSize, second, secondSize);
}
long FakeSocketSystem::SendTo(int handle, const void* bytes, size_t size, uint32_t address, int port) {
    ++sends;
    m_error = 0;
    if (Fail(failSend)) return -1;
    return g_posix.SendTo(handle, bytes, sendCut && size > sendCut ? sendCut : size, address, port);
}
long FakeSocketSystem::ReceiveFrom(int handle, void* bytes, size_t size, uint32_t* address, int* port) {
    ++receives;
    m_error = 0;
    return g_posix.ReceiveFrom(handle, bytes, size, address, port);
}
long FakeSocketSystem::BytesAvailable(int handle) { return g_posix.BytesAvailable(handle); }
long FakeSocketSystem::BytesUnsent(int handle) {
    const long n = g_posix.BytesUnsent(handle);
    if (!peerAcknowledgesNothing || n < 0) return n;
    const auto sent = m_sent.find(handle);
    // The real peer may have taken everything, giving n as 0, yet after 300 recorded bytes the
    // answer is 300. The larger value wins, so bytes sent before the switch was set and still
    // queued aren't hidden.
    return sent == m_sent.end() ? n : std::max(n, sent->second);
}
int FakeSocketSystem::PollReadable(const int* handles, int count, uint8_t* ready) {
    return g_posix.PollReadable(handles, count, ready);
}
int FakeSocketSystem::PollWritable(int handle, int ms) { return g_posix.PollWritable(handle, ms); }
int FakeSocketSystem::PendingError(int handle) { return g_posix.PendingError(handle); }
int FakeSocketSystem::PeerName(int handle, uint32_t* address, int* port) {
    const int r = g_posix.PeerName(handle, address, port);
    // Matches what Accept reports, so both ways of asking for the peer agree.
    if (r == 0 && peerAddress && address) *address = peerAddress;
    return r;
}
int FakeSocketSystem::LocalPort(int handle) { return g_posix.LocalPort(handle); }
bool FakeSocketSystem::Resolve(const char* host, uint32_t* address) { return g_posix.Resolve(host, address); }
// A forced error takes precedence until a later call clears it; after that the calling thread's
// POSIX code shows through. Unlike that code, m_error is shared by every thread using this object.
int FakeSocketSystem::LastError() { return m_error ? m_error : g_posix.LastError(); }
