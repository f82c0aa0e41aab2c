// The system socket calls beneath the engine's sockets and servers: IPv4 TCP and UDP sockets
// with their options, connect, bind, listen, accept, sends and receives (of one range, or of
// two in one call), readiness polls, readable-byte counts, peer and local names and host-name
// resolution.
// Owns: the installed socket system (the POSIX one unless a test installs another).
// Invariant: every call reports failure by its result and leaves the failure's code for
// LastError(), in the numbering the engine's error table uses (10004 interrupted ... 10065
// host unreachable; every errno that bind, connect, send and recv can give has its number).
// Supports: POSIX sockets, O_NONBLOCK (EINPROGRESS is the would-block connect), poll() in
// place of select() so handles past 1,023 work, MSG_NOSIGNAL with SIGPIPE ignored, the soft
// open-file limit raised to the hard one at start-up, getaddrinfo for IPv4 names.
// Does not: IPv6, Bluetooth, asynchronous name resolution.
// Threads: any thread; the callers serialise use of one handle ("SocketMutex").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

// Engine error numbers (the table of socket error texts reads these).
enum : int {
    kSockErrInterrupted = 10004,
    kSockErrBadFile = 10009,
    kSockErrAccess = 10013,
    kSockErrFault = 10014,
    kSockErrInvalid = 10022,
    kSockErrTooManyFiles = 10024,
    kSockErrWouldBlock = 10035,
    kSockErrInProgress = 10036,
    kSockErrAlready = 10037,
    kSockErrNotSocket = 10038,
    kSockErrDestAddrRequired = 10039,
    kSockErrProtoType = 10041,
    kSockErrProtoNoSupport = 10043,
    kSockErrOpNotSupported = 10045,
    kSockErrMessageSize = 10040,
    kSockErrNoProtoOption = 10042,
    kSockErrSocketNoSupport = 10044,
    kSockErrFamilyNoSupport = 10046,
    kSockErrAddressFamily = 10047,
    kSockErrAddressInUse = 10048,
    kSockErrAddressNotAvailable = 10049,
    kSockErrNetworkDown = 10050,
    kSockErrNetworkUnreachable = 10051,
    kSockErrNetworkReset = 10052,
    kSockErrConnectionAborted = 10053,
    kSockErrConnectionReset = 10054,
    kSockErrNoBuffers = 10055,
    kSockErrIsConnected = 10056,
    kSockErrNotConnected = 10057,
    kSockErrShutDown = 10058,
    kSockErrTimedOut = 10060,
    kSockErrRefused = 10061,
    kSockErrLoop = 10062,
    kSockErrNameTooLong = 10063,
    kSockErrHostDown = 10064,
    kSockErrHostUnreachable = 10065,
};

// Receive flag: look at the bytes without taking them.
inline constexpr int kSockReceivePeek = 1;
// Send flag: take what the system takes now, even on a blocking socket.
inline constexpr int kSockSendNoWait = 2;

// The engine's error number for an errno value (0 when the table has none).
int Socket_ErrorFromErrno(int error);

// An IPv4 address in host byte order (127.0.0.1 is 0x7F000001).
class ISocketSystem {
public:
    virtual ~ISocketSystem() = default;
    // Once per process before the first socket: SIGPIPE ignored, the open-file limit raised.
    virtual bool Startup() = 0;
    // A new TCP (stream) or UDP socket, or -1.
    virtual int Open(bool stream) = 0;
    virtual int Close(int handle) = 0;
    virtual int SetNoDelay(int handle, bool on) = 0;
    virtual int SetLinger(int handle, bool on, int seconds) = 0;
    virtual int SetReuseAddress(int handle) = 0;
    virtual int SetBroadcast(int handle) = 0;
    virtual int SetNonBlocking(int handle, bool on) = 0;
    virtual int SetTimeout(int handle, bool receive, int milliseconds) = 0;
    // 0, or -1 (LastError() is kSockErrWouldBlock while a non-blocking connect goes on).
    virtual int Connect(int handle, uint32_t address, int port) = 0;
    virtual int Bind(int handle, uint32_t address, int port) = 0;
    virtual int Listen(int handle, int backlog) = 0;
    // The new handle with the peer's address, or -1.
    virtual int Accept(int handle, uint32_t* address, int* port) = 0;
    // Bytes moved, or -1. Sends never raise SIGPIPE.
    virtual long Send(int handle, const void* bytes, size_t size, int flags) = 0;
    // The two ranges one after the other in one call (a header and its payload without joining
    // them first): bytes moved, or -1.
    virtual long SendTwo(int handle, const void* first, size_t firstSize, const void* second, size_t secondSize,
                         int flags) = 0;
    virtual long Receive(int handle, void* bytes, size_t size, int flags) = 0;
    // One receive into the two ranges, the first filled before the second: bytes moved, or -1.
    virtual long ReceiveTwo(int handle, void* first, size_t firstSize, void* second, size_t secondSize) = 0;
    // One datagram; never waits for room (a full system buffer fails the send as would-block).
    virtual long SendTo(int handle, const void* bytes, size_t size, uint32_t address, int port) = 0;
    virtual long ReceiveFrom(int handle, void* bytes, size_t size, uint32_t* address, int* port) = 0;
    // Readable bytes (FIONREAD; a UDP socket's first datagram), or -1.
    virtual long BytesAvailable(int handle) = 0;
    // Bytes a stream socket's system still holds to send, not yet taken by the peer (TIOCOUTQ),
    // or -1.
    virtual long BytesUnsent(int handle) = 0;
    // Zero-time readiness for reading of each handle (ready[i] 1 or 0); the ready count or -1.
    virtual int PollReadable(const int* handles, int count, uint8_t* ready) = 0;
    // Readiness for writing within the time (ms): 1 ready, 0 not, -1 failure.
    virtual int PollWritable(int handle, int milliseconds) = 0;
    // The socket's pending error (SO_ERROR) as an engine number, 0 when none; -1 on failure.
    virtual int PendingError(int handle) = 0;
    virtual int PeerName(int handle, uint32_t* address, int* port) = 0;
    // The bound local port, or -1.
    virtual int LocalPort(int handle) = 0;
    // The first IPv4 address of a host name (no dotted-address or "localhost" shortcuts).
    virtual bool Resolve(const char* host, uint32_t* address) = 0;
    virtual int LastError() = 0;
};

// The installed socket system; Sockets_Install(nullptr) restores the POSIX one.
ISocketSystem* Sockets();
void Sockets_Install(ISocketSystem* system);
ISocketSystem* Sockets_Posix();

// A twin for tests: the POSIX system with each receive cut to at most `readCut` bytes (0: not
// cut; the readable count is the system's), and the calls named by the fail switches
// failing once each with the given engine error number. With `peerAddress` set, accepted
// connections report that address as their peer (a host on another network). It keeps the
// handles it handed out (opened or accepted, not yet closed): a send or receive on any other
// handle counts as a stray call, the mark of an object used after it was freed.
class FakeSocketSystem : public ISocketSystem {
public:
    size_t readCut = 0;
    // Each send (of a stream or a datagram) cut to at most this many bytes (0: not cut).
    size_t sendCut = 0;
    uint32_t peerAddress = 0;  // host order; 0: the real peer
    // A peer that acknowledges nothing (gone without a word): every byte sent on a stream
    // handle while this is set stays counted as not yet taken by the peer.
    bool peerAcknowledgesNothing = false;
    bool failOpen = false, failBind = false, failListen = false, failSend = false;
    int failError = kSockErrAccess;
    int opens = 0, sends = 0, receives = 0;
    int strayCalls = 0;
    // Handles handed out and still open.
    int OpenHandles() const { return static_cast<int>(m_live.size()); }

    bool Startup() override;
    int Open(bool stream) override;
    int Close(int handle) override;
    int SetNoDelay(int handle, bool on) override;
    int SetLinger(int handle, bool on, int seconds) override;
    int SetReuseAddress(int handle) override;
    int SetBroadcast(int handle) override;
    int SetNonBlocking(int handle, bool on) override;
    int SetTimeout(int handle, bool receive, int milliseconds) override;
    int Connect(int handle, uint32_t address, int port) override;
    int Bind(int handle, uint32_t address, int port) override;
    int Listen(int handle, int backlog) override;
    int Accept(int handle, uint32_t* address, int* port) override;
    long Send(int handle, const void* bytes, size_t size, int flags) override;
    long SendTwo(int handle, const void* first, size_t firstSize, const void* second, size_t secondSize,
                 int flags) override;
    long Receive(int handle, void* bytes, size_t size, int flags) override;
    long ReceiveTwo(int handle, void* first, size_t firstSize, void* second, size_t secondSize) override;
    long SendTo(int handle, const void* bytes, size_t size, uint32_t address, int port) override;
    long ReceiveFrom(int handle, void* bytes, size_t size, uint32_t* address, int* port) override;
    long BytesAvailable(int handle) override;
    long BytesUnsent(int handle) override;
    int PollReadable(const int* handles, int count, uint8_t* ready) override;
    int PollWritable(int handle, int milliseconds) override;
    int PendingError(int handle) override;
    int PeerName(int handle, uint32_t* address, int* port) override;
    int LocalPort(int handle) override;
    bool Resolve(const char* host, uint32_t* address) override;
    int LastError() override;

private:
    bool Fail(bool& flag);
    void Use(int handle);
    void CountSent(int handle, long sent);
    int m_error = 0;
    std::set<int> m_live;
    std::map<int, long> m_sent;
};
