#include "io/net_sockets.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <time.h>

#include "core/clock.h"
#include "core/console.h"
#include "core/switches.h"
#include "core/thread.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "io/http_get.h"
#include "io/net_debug_hooks.h"
#include "io/net_frames.h"
#include "io/net_rudp.h"
#include "platform/socket_system.h"

NetTableEntry g_SocketTable[kNetTableSize];
NetDebuggerHooks g_NetDebuggerHooks;
int g_network_connect_timeout = 50000;
bool g_network_async_connect = false;

namespace {

constexpr size_t kScriptStaging = 64 * 1024;
// The reply to the greeting in one masked frame: a 16-byte payload and a header of 6 bytes.
constexpr size_t kWsGreetingReplyMax = 16 + 14;
constexpr size_t kClientStaging = 4 * 1024;
// A frame payload of at least this many bytes is read from the socket straight into the block
// its buffer takes over; the header then costs a read of its own, which a smaller copy does not
// repay.
constexpr size_t kDirectFrameMin = 16 * 1024;

bool g_started = false;
uint64_t g_updatePass = 1;
// Connections the script destroyed (or the game left) with bytes still queued: they have no
// entry and send nothing new; each goes once its queue is empty, its peer gone, or its time up.
struct Closing {
    twSocket* socket;
    uint64_t since;
};
std::vector<Closing> g_closing;
// One past the last table entry in use: the per-frame passes walk no further.
int g_tableEnd = 0;

CMutex* SocketMutex() {
    static CMutex* m = new CMutex("SocketMutex");
    return m;
}

uint64_t (*g_clock)() = nullptr;
uint64_t Now() { return g_clock ? g_clock() : Timer_GetMicroseconds(); }
long long Millis(uint64_t micros) { return static_cast<long long>(micros / 1000); }
bool TimedOut(uint64_t since) { return Now() - since > static_cast<uint64_t>(g_network_connect_timeout) * 1000u; }

void SleepMs(int ms) {
    timespec t{0, ms * 1000000L};
    nanosleep(&t, nullptr);
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_DebugConsole->Output("%s", text);
}

// --- events --------------------------------------------------------------------------------

int NewMap() { return DsMap_CreateFromPairs(nullptr, 0); }

void PostConnectionEvent(int eventType, int serverIndex, int clientIndex, int port, int otherPort, const std::string& ip) {
    const int map = NewMap();
    if (map < 0) return;
    DsMap_AddReal(map, "type", eventType);
    DsMap_AddReal(map, "id", serverIndex);
    DsMap_AddReal(map, "socket", clientIndex);
    DsMap_AddReal(map, "port", port);
    DsMap_AddReal(map, "other_port", otherPort);
    DsMap_AddString(map, "ip", ip.c_str());
    Async_PostEvent(map, kNetAsyncEvent);
}

void PostConnectResult(twSocket* s, bool succeeded) {
    const int map = NewMap();
    if (map < 0) return;
    const bool ws = s->type == eSocketType_ws || s->type == eSocketType_wss;
    DsMap_AddReal(map, "type", 4);
    DsMap_AddReal(map, "socket", s->index);
    DsMap_AddReal(map, "id", s->index);
    DsMap_AddReal(map, "succeeded", succeeded ? 1 : 0);
    DsMap_AddString(map, "ip", ws ? "" : s->ip.c_str());
    DsMap_AddReal(map, "port", ws ? 0 : s->port);
    Async_PostEvent(map, kNetAsyncEvent);
}

const char* ErrorText(int code) {
    switch (code) {
        case 10004: return "Error (WSAEINTR): interrupted system call\n";
        case 10009: return "Error (WSAEBADF): bad file number\n";
        case 10013: return "Error (WSAEACCES): permission denied\n";
        case 10014: return "Error (WSAEFAULT): bad address\n";
        case 10022: return "Error (WSAEINVAL): invalid argument\n";
        case 10024: return "Error (WSAEMFILE): too many open files\n";
        case 10035: return "Error (WSAEWOULDBLOCK): operation would block\n";
        case 10036: return "Error (WSAEINPROGRESS): operation now in progress\n";
        case 10037: return "Error (WSAEALREADY): operation already in progress\n";
        case 10038: return "Error (WSAENOTSOCK): socket operation on non-socket\n";
        case 10039: return "Error (WSAEDESTADDRREQ): destination address required\n";
        case 10041: return "Error (WSAEPROTOTYPE): protocol wrong type for socket\n";
        case 10043: return "Error (WSAEPROTONOSUPPORT): protocol not suppported\n";
        case 10045: return "Error (WSAEOPNOTSUPP): operation not supported on socket\n";
        case 10060: return "Error (WSAETIMEDOUT): Connection timed out.\n";
        case 10061: return "Error (WSAECONNREFUSED): Connection refused.\n";
        case 10108: return "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n";
        default: return nullptr;
    }
}

bool ParseDotted(const char* text, uint32_t* address) {
    uint32_t value = 0;
    int parts = 0;
    const char* p = text;
    while (parts < 4) {
        if (*p < '0' || *p > '9') return false;
        int part = 0, digits = 0;
        while (*p >= '0' && *p <= '9') {
            part = part * 10 + (*p++ - '0');
            if (++digits > 3 || part > 255) return false;
        }
        value = value << 8 | static_cast<uint32_t>(part);
        ++parts;
        if (parts < 4) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p) return false;
    *address = value;
    return true;
}

}  // namespace

// --- the table -------------------------------------------------------------------------------

void Network_Lock() { SocketMutex()->Lock(); }
void Network_Unlock() { SocketMutex()->Unlock(); }

namespace {
struct Locked {
    Locked() { Network_Lock(); }
    ~Locked() { Network_Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};
}  // namespace

void Network_InitWinsock() {
    if (g_started) return;
    g_started = true;
    if (!Sockets()->Startup()) Log("Error: Cant init winsock\n");
}

int Network_AllocSocketIndex() {
    Locked lock;
    for (int i = 0; i < kNetTableSize; ++i) {
        if (!g_SocketTable[i].used) {
            g_SocketTable[i] = NetTableEntry{1, 0, nullptr, nullptr};
            g_tableEnd = std::max(g_tableEnd, i + 1);
            return i;
        }
    }
    return -1;
}

namespace {

// A socket whose entry goes: closed and freed now, or, while bytes the script was told went out
// still wait in its queue, kept sending them on its own.
void RetireSocket(twSocket* s) {
    if (s->handle >= 0 && !s->sendFailed && s->QueuedBytes() > 0 && !s->debugLink) {
        s->index = -1;
        s->server = nullptr;
        s->state = kNetStateClosed;
        g_closing.push_back(Closing{s, Now()});
        return;
    }
    s->CloseHandle();
    s->state = kNetStateClosed;
    delete s;
}

// A destroyed connection whose queue emptied closes in order (the system still sends what it
// holds, then the end of the stream); one whose peer went or whose time ran out is reset.
void EndClosing(twSocket* s, bool emptied) {
    if (!emptied) Log("A destroyed connection's peer did not take its last %zu bytes; resetting it\n", s->QueuedBytes());
    Sockets()->SetLinger(s->handle, !emptied, 0);
    delete s;
}

// One pass over the destroyed connections: what the peer sends is thrown away (unread bytes
// would turn the close into a reset) and each queue is flushed as far as the system takes it.
void FlushClosing() {
    for (size_t i = 0; i < g_closing.size();) {
        twSocket* s = g_closing[i].socket;
        uint8_t discard[16 * 1024];
        for (int guard = 0; guard < 64 && s->BytesAvailable() > 0; ++guard)
            if (s->Receive(discard, sizeof discard, 0) <= 0) break;
        const bool flushed = s->FlushSendQueue();
        const bool empty = flushed && s->QueuedBytes() == 0;
        const bool late = Now() - g_closing[i].since > kNetCloseFlushMicros;
        if (flushed && !empty && !late) {
            ++i;
            continue;
        }
        EndClosing(s, empty);
        g_closing.erase(g_closing.begin() + static_cast<long>(i));
    }
}

}  // namespace

int Network_ClosingCount() { return static_cast<int>(g_closing.size()); }

void FreeSocket(int index) {
    Locked lock;
    if (index < 0 || index >= kNetTableSize) {
        Log("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    NetTableEntry& e = g_SocketTable[index];
    if (!e.used) return;
    e.used = 0;
    RUDP_ForgetSocket(index);
    if (twServer* server = e.server) {
        e.server = nullptr;
        // Every client it accepted goes with it, also one no longer in its client set.
        for (int i = 0; i < kNetTableSize; ++i) {
            NetTableEntry& c = g_SocketTable[i];
            if (!c.acceptedByServer || !c.socket || c.socket->server != server) continue;
            server->RemoveClient(c.socket);
            twSocket* client = c.socket;
            c = NetTableEntry{};
            RetireSocket(client);
        }
        // Debugger clients have no entry: the server still owns them.
        for (twSocket*& slot : server->clients.slots) {
            if (slot && slot != server->listening && slot->debugLink) {
                twSocket* client = slot;
                server->RemoveClient(client);
                delete client;
            }
        }
        delete server;
    }
    if (twSocket* socket = e.socket) {
        e.socket = nullptr;
        for (NetTableEntry& other : g_SocketTable)
            if (other.server) other.server->RemoveClient(socket);
        RetireSocket(socket);
    }
    e = NetTableEntry{};
    while (g_tableEnd > 0 && !g_SocketTable[g_tableEnd - 1].used) --g_tableEnd;
}

int FreeSocketByObject(twSocket* socket) {
    Locked lock;
    for (int i = 0; i < kNetTableSize; ++i) {
        if (g_SocketTable[i].used && g_SocketTable[i].socket == socket) {
            FreeSocket(i);
            return i;
        }
    }
    return -1;
}

uint64_t Network_UpdatePass() { return g_updatePass; }
void Network_SetClock(uint64_t (*clock)()) { g_clock = clock; }

void Network_ServeAllServers() {
    Locked lock;
    ++g_updatePass;
    for (int i = 0; i < g_tableEnd; ++i)
        if (g_SocketTable[i].used && g_SocketTable[i].server) g_SocketTable[i].server->Process();
}

namespace {

// One readiness poll for a whole update: every server's work set and every stream socket that
// reads this pass, each entry's part of the list noted by its index.
struct UpdatePoll {
    struct Part {
        const void* owner = nullptr;  // the server or socket the part was collected for
        int begin = 0, count = 0;
    };
    Part parts[kNetTableSize];
    int end = 0;  // parts past this one were not collected
    std::vector<twSocket*> work;
    std::vector<int> handles;
    std::vector<uint8_t> ready;
    bool ok = false;
};

// A connection that holds messages back is served whether or not it is readable.
void MarkHolding(twSocket* const* work, uint8_t* ready, int count) {
    for (int i = 0; i < count; ++i)
        if (work[i]->Holding()) ready[i] = 1;
}

bool ReadsThisPass(const twSocket* s) {
    return s && s->hasStaging && !s->server && !s->connectPending && !s->wsConnecting && !s->handshaking &&
           (s->handle >= 0 || s->wsClient);
}

void CollectUpdatePoll(UpdatePoll& poll) {
    poll.work.clear();
    poll.handles.clear();
    poll.end = g_tableEnd;
    for (int i = 0; i < poll.end; ++i) {
        NetTableEntry& e = g_SocketTable[i];
        UpdatePoll::Part& part = poll.parts[i];
        part = UpdatePoll::Part{};
        if (!e.used) continue;
        const int begin = static_cast<int>(poll.work.size());
        if (e.server) {
            poll.work.resize(static_cast<size_t>(begin) + kNetTableSize);
            poll.handles.resize(static_cast<size_t>(begin) + kNetTableSize);
            const int count = e.server->CollectWork(poll.work.data() + begin, poll.handles.data() + begin);
            poll.work.resize(static_cast<size_t>(begin + count));
            poll.handles.resize(static_cast<size_t>(begin + count));
            part = UpdatePoll::Part{e.server, begin, count};
        } else if (twSocket* s = e.socket; ReadsThisPass(s) && !s->wsClient && Net_IsStreamKind(s->type)) {
            poll.work.push_back(s);
            poll.handles.push_back(s->handle);
            part = UpdatePoll::Part{s, begin, 1};
        }
    }
    poll.ready.assign(poll.work.size(), 0);
    poll.ok = poll.work.empty() ||
              Sockets()->PollReadable(poll.handles.data(), static_cast<int>(poll.handles.size()), poll.ready.data()) >= 0;
    if (!poll.ok) Network_LogSocketError();
    MarkHolding(poll.work.data(), poll.ready.data(), static_cast<int>(poll.work.size()));
}

// Sends what waits in a socket's queue; a connection that failed goes as a closed one does: a
// server's client with its disconnect event, a script socket with its handle closed.
void FlushOrFail(twSocket* s) {
    if (s->handle < 0 || (!s->sendFailed && s->QueuedBytes() == 0) || s->FlushSendQueue()) return;
    Log("Socket(%d): the connection failed while sending; closing it\n", s->index);
    if (s->server && s->server->clients.Contains(s))
        s->server->DropClient(s);
    else
        s->CloseHandle();
}

}  // namespace

void Network_Update() {
    Locked lock;
    ++g_updatePass;
    // A socket or server whose part was not collected (changed since) is served as on its own.
    static UpdatePoll poll;
    CollectUpdatePoll(poll);
    // Entries taken during the pass (an accepted client) lie inside the moving end.
    for (int i = 0; i < g_tableEnd; ++i) {
        NetTableEntry& e = g_SocketTable[i];
        if (!e.used) continue;
        if (e.socket) FlushOrFail(e.socket);
        if (!e.used) continue;
        if (e.socket) e.socket->CheckTimeouts();
        if (!e.used) continue;
        static const UpdatePoll::Part kNotCollected;
        const UpdatePoll::Part& part = i < poll.end ? poll.parts[i] : kNotCollected;
        if (e.server) {
            // What waits is read before the login time is judged: a reply that came in time
            // logs its client in however late this update is.
            if (part.owner != e.server) {
                e.server->Process();
            } else {
                if (poll.ok && part.count > 0)
                    e.server->ServeReady(poll.work.data() + part.begin, poll.ready.data() + part.begin, part.count);
                e.server->DropSilentClients();
            }
        } else if (twSocket* s = e.socket; ReadsThisPass(s)) {
            if (s->wsClient) {
                s->ReadStream(nullptr);
            } else if (Net_IsStreamKind(s->type)) {
                // Polled and not readable: nothing waits, and no count is asked for.
                const bool polled = part.owner == s && poll.ok;
                if (polled && !poll.ready[static_cast<size_t>(part.begin)]) continue;
                if ((s->Holding() || s->BytesAvailable() > 0) && s->ReadStream(nullptr) == twSocket::ReadResult::Closed)
                    s->CloseHandle();
            } else {
                s->ReadDatagrams();
            }
        }
    }
    FlushClosing();
    RUDP_Update();
}

void Network_FreeAll() {
    HTTP_FreeAll();  // no worker may still write a record once the request list goes
    Locked lock;
    for (int i = 0; i < kNetTableSize; ++i) FreeSocket(i);
    // The game's end waits, on the real clock, at most the limit for every destroyed connection.
    const uint64_t start = Timer_GetMicroseconds();
    for (;;) {
        FlushClosing();
        if (g_closing.empty() || Timer_GetMicroseconds() - start > kNetCloseFlushMicros) break;
        SleepMs(1);
    }
    for (const Closing& c : g_closing) EndClosing(c.socket, false);
    g_closing.clear();
    RUDP_FreeAll();
}

void Network_ClearTable() {
    Locked lock;
    for (NetTableEntry& e : g_SocketTable) e = NetTableEntry{};
    g_tableEnd = 0;
}

bool Network_ResolveAddress(const char* host, uint32_t* address) {
    if (!host) return false;
    if (strcasecmp(host, "localhost") == 0) {
        *address = 0x7F000001u;
        return true;
    }
    if (ParseDotted(host, address)) return true;
    if (!*host) return false;
    return Sockets()->Resolve(host, address);
}

std::string Network_AddressText(uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return text;
}

std::string Network_ResolveToText(const char* host) {
    uint32_t a = 0;
    return Network_ResolveAddress(host, &a) ? Network_AddressText(a) : std::string();
}

void Network_LogSocketError() {
    if (const char* text = ErrorText(Sockets()->LastError())) Log("%s", text);
}

std::string Network_HexDump(const uint8_t* bytes, size_t size) {
    std::string out;
    char piece[16];
    for (size_t line = 0; line < size; line += 16) {
        std::snprintf(piece, sizeof piece, "%08x :: ", static_cast<unsigned>(line));
        out += piece;
        const size_t end = line + 16 < size ? line + 16 : size;
        for (size_t i = line; i < end; ++i) {
            std::snprintf(piece, sizeof piece, " %02x", bytes[i]);
            out += piece;
        }
        out += "\t";
        for (size_t i = line; i < end; ++i) {
            const char c = static_cast<char>(bytes[i]);
            const bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            out += ' ';
            out += shown ? c : '.';
        }
        out += "\n";
    }
    return out;
}

// --- the socket: system layer ---------------------------------------------------------------

twSocket::twSocket(int kind) : type(kind) {}

twSocket::~twSocket() { Close(); }

void twSocket::InitAccepted(int acceptedHandle, int acceptedType, bool withStaging) {
    handle = acceptedHandle;
    type = acceptedType;
    if (withStaging) GiveStaging(kClientStaging);
}

int twSocket::CreateOSSocket() {
    ISocketSystem* sys = Sockets();
    const bool stream = type == 0 || type == 6 || type == 7;
    if (!stream && type != 1) return -1;
    handle = sys->Open(stream);
    if (handle < 0) {
        Log("Error: Can't create socket\n");
        return -1;
    }
    if (stream) {
        if (sys->SetNoDelay(handle, true) != 0) {
            Log("Error (0x%8x): Could not set socket option\n", sys->LastError());
            return sys->LastError();
        }
        if (sys->SetLinger(handle, debugLink, 0) != 0) {
            Log("Error (0x%08x): Could not set socket option\n", sys->LastError());
            return sys->LastError();
        }
    }
    if (sys->SetNonBlocking(handle, true) != 0) Log("Error: Can't put socket into ASYNC mode\n");
    int r = sys->SetTimeout(handle, true, receiveTimeout);
    if (r != 0) return r;
    return sys->SetTimeout(handle, false, sendTimeout);
}

int twSocket::MakeSystemSocket() {
    handle = Sockets()->Open(type != 1);
    if (handle < 0) Log("Error: Can't create socket\n");
    return handle < 0 ? -1 : 0;
}

int twSocket::Connect(const char* host, int toPort) {
    ISocketSystem* sys = Sockets();
    uint32_t address = 0;
    if (!Network_ResolveAddress(host, &address)) return -1;
    ip = Network_AddressText(address);
    port = toPort;
    if (handle < 0) {
        handle = sys->Open(true);
        if (handle < 0) {
            Log("Error: Can't create socket\n");
            return -1;
        }
    }
    sys->SetNoDelay(handle, true);
    if (sys->SetLinger(handle, true, 0) != 0) Log("Error (0x%08x): Could not set socket option\n", sys->LastError());
    if (sys->SetNonBlocking(handle, true) != 0) Log("ioctlsocket failed with error: %ld\n", static_cast<long>(sys->LastError()));
    if (sys->Connect(handle, address, toPort) != 0) {
        const int error = sys->LastError();
        if (error != kSockErrWouldBlock) {
            CloseHandle();
            return error > 0 ? -error : -1;
        }
    }
    if (g_network_async_connect) {
        connectPending = true;
        connectStart = Now();
        return 0;
    }
    const int ready = sys->PollWritable(handle, g_network_connect_timeout);
    if (ready == 1 && sys->PendingError(handle) == 0) {
        sys->SetNonBlocking(handle, false);
        return 0;
    }
    Log(ready == 1 ? "Socket error connecting\n" : "Socket timeout connecting\n");
    CloseHandle();
    return -1;
}

int twSocket::Bind(int toPort, bool loopbackOnly) {
    ISocketSystem* sys = Sockets();
    const uint32_t address = loopbackOnly ? 0x7F000001u : 0;
    int r = sys->Bind(handle, address, toPort);
    if (r == 0) return 0;
    Log("Error (0x%8x): Can't bind port\n", sys->LastError());
    Log("Setting SO_REUSEADDR and retrying...");
    sys->SetReuseAddress(handle);
    r = sys->Bind(handle, address, toPort);
    if (r != 0) Log("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", sys->LastError());
    return r;
}

int twSocket::Listen(int backlog) {
    const int r = Sockets()->Listen(handle, backlog);
    if (r != 0) Log("Error: Can't listen to socket\n");
    return r;
}

long twSocket::Send(const void* bytes, long size) { return RefusedBeforeHandshake() ? -1 : SendNow(bytes, size); }

// A send before the engine's handshake reply would reach the server first and fail the login.
bool twSocket::RefusedBeforeHandshake() const {
    if (!HandshakeAhead()) return false;
    Log("Socket(%d): nothing may be sent before the connection's handshake has completed\n", index);
    return true;
}

long twSocket::SendNow(const void* bytes, long size) {
    if (size < 0) return -1;
    if (wsClient) return wsClient->Send(static_cast<const uint8_t*>(bytes), static_cast<size_t>(size), wsSendText) ? size : -1;
    if (handle < 0) return -1;
    if (wsServerSide && state != kNetStateUpgrade) return SendWebSocketFrame(wsSendText ? 1 : 2, bytes, static_cast<size_t>(size));
    if (!Net_IsStreamKind(type)) return Sockets()->Send(handle, bytes, static_cast<size_t>(size), ioFlags);
    return SendStream(bytes, static_cast<size_t>(size));
}

long twSocket::SendWebSocketFrame(int opcode, const void* bytes, size_t size) {
    std::vector<uint8_t> frame;
    WebSocket_AppendFrame(frame, opcode, static_cast<const uint8_t*>(bytes), size, false);
    return SendStream(frame.data(), frame.size()) < 0 ? -1 : static_cast<long>(size);
}

long twSocket::SendStream(const void* first, size_t firstSize, const void* second, size_t secondSize) {
    if (handle < 0 || sendFailed) return -1;
    const size_t total = firstSize + secondSize;
    size_t went = 0;
    if (QueuedBytes() == 0) {
        ISocketSystem* sys = Sockets();
        const long n = secondSize ? sys->SendTwo(handle, first, firstSize, second, secondSize, ioFlags)
                                  : sys->Send(handle, first, firstSize, ioFlags);
        if (n < 0 && sys->LastError() != kSockErrWouldBlock) return -1;
        went = n < 0 ? 0 : static_cast<size_t>(n);
        if (went >= total) return static_cast<long>(total);
    }
    const auto* a = static_cast<const uint8_t*>(first);
    const auto* b = static_cast<const uint8_t*>(second);
    const size_t intoFirst = std::min(went, firstSize), intoSecond = went - intoFirst;
    switch (sendQueue.Add(a + intoFirst, firstSize - intoFirst, secondSize ? b + intoSecond : nullptr, secondSize - intoSecond)) {
        case NetSendQueue::Added::Queued: return static_cast<long>(total);
        case NetSendQueue::Added::AllFull:
            // Nothing of it went: the stream is whole without it, and the connection stays.
            if (went == 0) {
                Log("Socket(%d): the send queues of all connections are full; the send is refused\n", index);
                return -1;
            }
            Log("Socket(%d): the send queues of all connections are full; closing the connection\n", index);
            break;
        case NetSendQueue::Added::ConnectionFull:
            Log("Socket(%d): the peer takes nothing and its send queue is full; closing the connection\n", index);
            break;
    }
    sendFailed = true;
    sendQueue.Clear();
    return -1;
}

bool twSocket::FlushSendQueue() {
    if (sendFailed || handle < 0) return !sendFailed;
    ISocketSystem* sys = Sockets();
    while (QueuedBytes() > 0) {
        const long n = sys->Send(handle, sendQueue.Data(), QueuedBytes(), ioFlags | kSockSendNoWait);
        if (n < 0) {
            if (sys->LastError() == kSockErrWouldBlock) return true;
            sendFailed = true;
            return false;
        }
        if (n == 0) return true;
        sendQueue.Take(static_cast<size_t>(n));
    }
    if (pongDue && !wsCloseSent) {
        pongDue = false;
        SendWebSocketFrame(10, pong, pongSize);
    }
    return !sendFailed;
}

long twSocket::Receive(void* bytes, long size, int flags) {
    return Sockets()->Receive(handle, bytes, static_cast<size_t>(size), flags | ioFlags);
}

int twSocket::SendToAddress(const char* host, int toPort, const void* bytes, long size, long* sent) {
    uint32_t address = 0;
    if (!Network_ResolveAddress(host, &address)) return -1;
    const long n = Sockets()->SendTo(handle, bytes, static_cast<size_t>(size), address, toPort);
    if (sent) *sent = n < 0 ? 0 : n;
    if (n < 0) {
        Network_LogSocketError();
        return -2;
    }
    return n == size ? 0 : -3;
}

int twSocket::SendBroadcast(int toPort, const void* bytes, long size) {
    ISocketSystem* sys = Sockets();
    if (broadcastHandle < 0) {
        broadcastHandle = sys->Open(false);
        if (broadcastHandle < 0) return -1;
        if (sys->SetBroadcast(broadcastHandle) != 0) {
            sys->Close(broadcastHandle);
            broadcastHandle = -1;
            return -1;
        }
    }
    const long n = sys->SendTo(broadcastHandle, bytes, static_cast<size_t>(size), 0xFFFFFFFFu, toPort);
    if (n < 0) {
        Network_LogSocketError();
        return -2;
    }
    return n == size ? 0 : -3;
}

long twSocket::BytesAvailable() { return handle < 0 ? -1 : Sockets()->BytesAvailable(handle); }

int twSocket::PollConnect() {
    ISocketSystem* sys = Sockets();
    const int ready = sys->PollWritable(handle, 0);
    if (ready == 0) return 0;
    return ready == 1 && sys->PendingError(handle) == 0 ? 1 : -1;
}

int twSocket::SetTimeouts(int receiveMs, int sendMs) {
    receiveTimeout = receiveMs;
    sendTimeout = sendMs;
    if (handle < 0) return 0;
    const int r = Sockets()->SetTimeout(handle, true, receiveMs);
    if (r != 0) return r;
    return Sockets()->SetTimeout(handle, false, sendMs);
}

int twSocket::SetLinger() {
    if (Sockets()->SetLinger(handle, true, 0) == 0) return 0;
    const int error = Sockets()->LastError();
    Log("Error (0x%08x): Could not set socket option\n", error);
    return error ? error : -1;
}

int twSocket::ReadPeerName() {
    uint32_t address = 0;
    int peerPort = 0;
    if (Sockets()->PeerName(handle, &address, &peerPort) != 0) return 0;
    ip = Network_AddressText(address);
    otherPort = peerPort;
    return peerPort;
}

void twSocket::CloseHandle() {
    if (handle >= 0) Sockets()->Close(handle);
    handle = -1;
}

void twSocket::Close() {
    wsClient.reset();
    wsConnecting = false;
    CloseHandle();
    if (broadcastHandle >= 0) Sockets()->Close(broadcastHandle);
    broadcastHandle = -1;
    delete receiveBuffer;
    receiveBuffer = nullptr;
    std::vector<uint8_t>().swap(staging);
    std::vector<uint8_t>().swap(sendBuffer);
    sendQueue.Clear();
    pongDue = false;
    pendingStream.Clear();
    std::free(direct.block);
    direct = DirectFrame{};
    hasStaging = false;
}

// --- the socket: framing and the handshake ------------------------------------------------------

int twSocket::ConnectWrap(const char* url, int toPort, bool withFrames) {
    if (type == eSocketType_ws || type == eSocketType_wss) return ConnectWebSocket(url, toPort, withFrames);
    handshakeNeeded = framed = withFrames;
    connectStart = Now();
    const int r = Connect(url, toPort);
    if (r != 0) {
        Log("Socket ConnectWrap failed error:%d\n", r < 0 ? r : -1);
        return r < 0 ? r : -1;
    }
    if (g_network_async_connect) {
        Log("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", framed ? 1 : 0, index);
        return 0;
    }
    return FinishSynchronousConnect();
}

// The engine's handshake of a synchronous connect, serving every server while it waits.
int twSocket::FinishSynchronousConnect() {
    if (handshakeNeeded) {
        handshakeStep = 0;
        for (;;) {
            const int step = ProcessHandshake();
            if (step == 2) break;
            if (step == 0) {
                wsClient.reset();
                CloseHandle();
                return -1;
            }
            Network_ServeAllServers();
            SleepMs(1);
        }
    }
    Log("Socket(%d): Synchronous connection completed\n", handle);
    return 0;
}

int twSocket::ConnectWebSocket(const char* url, int toPort, bool withFrames) {
    WebSocketUrl parsed;
    if (!WebSocket_ParseUrl(url, type == eSocketType_wss ? 1 : 0, &parsed, nullptr)) {
        Log("Unable to parse WebSocket URL '%s'\n", url ? url : "");
        return -1;
    }
    if (type == eSocketType_wss && !parsed.secure) {
        Log("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", url);
        parsed.secure = 1;
        if (parsed.port == 80) parsed.port = 443;
    }
    if (toPort != 0) parsed.port = toPort;
    wsUrl = parsed;
    handshakeNeeded = framed = withFrames;
    connectStart = Now();
    wsClient.reset();
    wsClient = std::make_unique<PosixWebSocketClient>(index, parsed);
    wsConnecting = true;
    if (g_network_async_connect) {
        Log("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", framed ? 1 : 0, index);
        return 0;
    }
    Log("Socket(%d): Waiting for synchronous connection to %s to complete...\n", index, parsed.host.c_str());
    int state = 0;
    while (state == 0 && !TimedOut(connectStart)) {
        state = wsClient->WaitConnected(50);
        if (state == 0) Network_ServeAllServers();
    }
    wsConnecting = false;
    if (state != 1) {
        wsClient.reset();
        return -1;
    }
    return FinishSynchronousConnect();
}

long twSocket::SendFramed(const void* data, long size) {
    if (size < 0 || RefusedBeforeHandshake()) return -1;
    if (g_CommandLine.networkDebug) {
        Log("WRI : ");
        Log("%s", Network_HexDump(static_cast<const uint8_t*>(data), static_cast<size_t>(size)).c_str());
    }
    uint8_t header[kNetFrameHeaderSize];
    Net_WriteU32(header, kNetFrameMagic);
    Net_WriteU32(header + 4, kNetFrameHeaderSize);
    Net_WriteU32(header + 8, static_cast<uint32_t>(size));
    // A plain stream takes the header and the payload in one gathered call; a WebSocket carries
    // the whole frame as one message of its own, so there the two are joined first.
    if (!wsClient && handle >= 0 && !(wsServerSide && state != kNetStateUpgrade))
        return SendStream(header, sizeof header, data, static_cast<size_t>(size));
    sendBuffer.resize(static_cast<size_t>(size) + kNetFrameHeaderSize);
    std::memcpy(sendBuffer.data(), header, sizeof header);
    if (size) std::memcpy(sendBuffer.data() + kNetFrameHeaderSize, data, static_cast<size_t>(size));
    return Send(sendBuffer.data(), size + static_cast<long>(kNetFrameHeaderSize));
}

long twSocket::SendTo(const char* host, int toPort, const void* data, long size, bool withFrame) {
    if (size < 0) return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    long total = size;
    if (withFrame) {
        sendBuffer.resize(static_cast<size_t>(size) + kNetFrameHeaderSize);
        Net_WriteU32(sendBuffer.data(), kNetFrameMagic);
        Net_WriteU32(sendBuffer.data() + 4, kNetFrameHeaderSize);
        Net_WriteU32(sendBuffer.data() + 8, static_cast<uint32_t>(size));
        if (size) std::memcpy(sendBuffer.data() + kNetFrameHeaderSize, data, static_cast<size_t>(size));
        bytes = sendBuffer.data();
        total += kNetFrameHeaderSize;
    }
    const int r = SendToAddress(host, toPort, bytes, total);
    return r == 0 ? total : r;
}

bool twSocket::ReadBlock(uint8_t* out, size_t size) {
    if (BytesAvailable() < static_cast<long>(size)) return false;
    size_t got = 0;
    while (got < size) {
        const long n = Receive(out + got, static_cast<long>(size - got), 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

int twSocket::ReadHandshakeBlock(uint8_t* out, size_t size) {
    if (wsClient) {
        // A WebSocket connection carries each handshake block as one whole message.
        const uint8_t* message = nullptr;
        size_t length = 0;
        bool text = false;
        if (!wsClient->Receive(&message, &length, &text)) return wsClient->IsClosed() ? -2 : 0;
        if (length != size) return -1;
        std::memcpy(out, message, size);
        return 1;
    }
    const long waiting = BytesAvailable();
    if (waiting < 0) return -2;
    if (waiting < static_cast<long>(size)) return 0;
    return ReadBlock(out, size) ? 1 : -1;
}

int twSocket::ProcessHandshake() {
    switch (handshakeStep) {
        case 0:
            handshakeStart = Now();
            if (!framed) {
                Log("ProcessPWSHandshake shouldn't happen %d\n", index);
                return 2;
            }
            Log("Starting PWS handshake for socket(%d) at t=%lld\n", index, Millis(handshakeStart));
            handshakeStep = 1;
            return 1;
        case 1: {
            uint8_t greeting[kNetGreetingSize];
            const int got = ReadHandshakeBlock(greeting, sizeof greeting);
            if (got == 0 || got == -2) {
                if (got == -2 || TimedOut(handshakeStart)) {
                    Log("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", index, Millis(handshakeStart),
                        Millis(Now()));
                    return 0;
                }
                return 1;
            }
            if (got < 0 || !Net_IsGreeting(greeting, sizeof greeting)) {
                Log("Socket(%d): Handshake step 1 failed (format mismatch).\n", index);
                return 0;
            }
            uint8_t reply[16];
            Net_WriteReply(reply);
            if (SendNow(reply, sizeof reply) != static_cast<long>(sizeof reply)) {
                Log("Socket(%d): Handshake step 1 failed (format mismatch).\n", index);
                return 0;
            }
            Log("Socket(%d): Handshake step 1 completed.\n", index);
            handshakeStart = Now();
            handshakeStep = 3;
            return 1;
        }
        case 3: {
            uint8_t answer[12] = {};
            const int got = ReadHandshakeBlock(answer, sizeof answer);
            if (got == 0 || got == -2) {
                if (got == -2 || TimedOut(handshakeStart)) {
                    Log("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", index, Millis(handshakeStart),
                        Millis(Now()));
                    return 0;
                }
                return 1;
            }
            if (got == 1 && Net_IsAnswer(answer, sizeof answer)) {
                Log("ProcessPWSHandshakeData2 returning true %d\n", index);
                Log("Socket(%d): Handshake completed.\n", index);
                return 2;
            }
            Log("ProcessPWSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", static_cast<int>(Net_ReadU32(answer)),
                static_cast<int>(Net_ReadU32(answer + 4)), static_cast<int>(Net_ReadU32(answer + 8)));
            Log("Socket(%d): Handshake step 2 failed (format mismatch).\n", index);
            return 0;
        }
        default: return 0;
    }
}

void twSocket::CheckTimeouts() {
    if (connectPending) {
        const int r = PollConnect();
        if (r == 0) {
            if (TimedOut(connectStart)) {
                Log("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", index, Millis(connectStart),
                    Millis(Now()));
                connectPending = false;
                CloseHandle();
                PostConnectResult(this, false);
            }
            return;
        }
        connectPending = false;
        if (r < 0) {
            CloseHandle();
            PostConnectResult(this, false);
            return;
        }
        if (handshakeNeeded) {
            handshakeStep = 0;
            handshaking = true;
        } else {
            PostConnectResult(this, true);
        }
        return;
    }
    if (wsConnecting) {
        const int r = wsClient ? wsClient->GetState() : 2;
        if (r == 0) {
            if (TimedOut(connectStart)) {
                Log("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", index, Millis(connectStart),
                    Millis(Now()));
                wsConnecting = false;
                wsClient.reset();
                PostConnectResult(this, false);
            }
            return;
        }
        wsConnecting = false;
        if (r != 1) {
            wsClient.reset();
            PostConnectResult(this, false);
            return;
        }
        if (handshakeNeeded) {
            handshakeStep = 0;
            handshaking = true;
        } else {
            PostConnectResult(this, true);
        }
        return;
    }
    if (handshaking) {
        const int r = ProcessHandshake();
        if (r == 2) {
            handshaking = false;
            PostConnectResult(this, true);
        } else if (r == 0) {
            handshaking = false;
            wsClient.reset();
            CloseHandle();
            PostConnectResult(this, false);
        }
    }
}

// --- the socket: reading and delivery ----------------------------------------------------------

twSocket::ReadResult twSocket::ReadStream(twServer* via) {
    if (wsClient) return ReadWebSocketClient();
    if (!hasStaging || handle < 0) return ReadResult::Nothing;
    // A WebSocket peer that leaves what it is sent unread (a pong waits for it, or more than a
    // little) is not read until it takes it: its pings and requests stay with the system.
    if (wsServerSide && (pongDue || QueuedBytes() > kNetWsReadPauseQueue)) return ReadResult::Nothing;
    if (Holding()) {
        // What was held back goes first; while some still waits, nothing more is read, so the
        // peer's further bytes stay with the system.
        PostHeld(via);
        if ((via && !via->clients.Contains(this)) || Holding()) return ReadResult::Read;
        // Nothing more waits: no probe of the socket (a blocking one would wait for the peer).
        if (BytesAvailable() <= 0) return ReadResult::Read;
    }
    if (via && state == kNetStateGreeted && !wsServerSide) {
        const ReadResult r = ReadReply(via);
        if (r != ReadResult::Read || !via->clients.Contains(this) || state == kNetStateGreeted) return r;
    }
    if (AtPostBound()) return ReadResult::Nothing;
    const long waiting = BytesAvailable();
    if (waiting <= 0) {
        // Readable with nothing waiting: the peer closed (a receive gives 0) or an error.
        uint8_t probe[1];
        const long n = Receive(probe, 1, kSockReceivePeek);
        if (n == 0 || (n < 0 && Sockets()->LastError() != kSockErrWouldBlock)) return ReadResult::Closed;
        return ReadResult::Nothing;
    }
    // Every byte waiting now is taken in this read, and whatever is not a large frame's payload
    // reaches the cutter as one run, so messages come out as if it were all read in one call.
    size_t left = static_cast<size_t>(waiting);
    bool read = false;
    while (left > 0) {
        if (direct.block) {
            const size_t got = ReceiveUpTo(direct.block + direct.filled, std::min(direct.size - direct.filled, left));
            if (got == 0) break;
            read = true;
            left -= got;
            direct.filled += got;
            if (direct.filled == direct.size) DeliverDirectFrame();
            if (AtPostBound()) break;  // the rest waits with the system
            continue;
        }
        if (left + kNetFrameHeaderSize > staging.size()) staging.resize(left + 16 * 1024);
        size_t got = 0;
        if (pendingStream.Waiting() == 0 && left >= kNetFrameHeaderSize + kDirectFrameMin && CanReadDirect(via) &&
            (framed || (via && !via->raw))) {
            // A framed connection with this much waiting most likely holds one large frame: its
            // header comes into the staging block and the rest, in the same receive, into a
            // block the event's buffer can take over as it is.
            size_t consumed = 0;
            got = ReceiveSpeculative(left, &consumed);
            left -= consumed;
            read = read || consumed > 0;
            if (direct.block) {
                if (direct.filled < direct.size) continue;  // the rest goes straight into the block
                DeliverDirectFrame();
            }
        }
        const size_t rest = ReceiveUpTo(staging.data() + got, left);
        left -= rest;
        got += rest;
        if (got == 0) break;
        read = true;
        if (wsServerSide) return ReadWebSocket(via, staging.data(), got) ? ReadResult::Read : ReadResult::Closed;
        if (!CutAndHandle(via, staging.data(), got)) return ReadResult::Closed;
        if (via && !via->clients.Contains(this)) return ReadResult::Read;  // refused and freed by its handler
        // A large frame left waiting for its rest takes its own block now, so the rest is read
        // straight into it rather than gathered behind what waits.
        if (!Holding() && pendingStream.Waiting() > kNetFrameHeaderSize && CanReadDirect(via)) {
            const uint8_t* held = pendingStream.WaitingData();
            if (StartDirectFrame(held, held + kNetFrameHeaderSize, pendingStream.Waiting() - kNetFrameHeaderSize))
                pendingStream.Clear();
        }
        break;
    }
    return read ? ReadResult::Read : ReadResult::Nothing;
}

twSocket::ReadResult twSocket::ReadReply(twServer* via) {
    const long waiting = BytesAvailable();
    const size_t got = waiting > 0 ? ReceiveUpTo(reply + replyHave, sizeof reply - replyHave) : 0;
    if (got == 0) {
        uint8_t probe[1];
        const long n = Receive(probe, 1, kSockReceivePeek);
        return n == 0 || (n < 0 && Sockets()->LastError() != kSockErrWouldBlock) ? ReadResult::Closed : ReadResult::Nothing;
    }
    replyHave += got;
    // The reply's first twelve bytes are known: a byte that differs fails the login now, before
    // anything is kept of what the peer announces.
    uint8_t expected[16];
    Net_WriteReply(expected);
    const size_t checked = std::min<size_t>(replyHave, 12);
    if (std::memcmp(reply, expected, checked) != 0 || replyHave == sizeof reply)
        via->HandleClientData(this, reply, replyHave, 0);
    return ReadResult::Read;
}

size_t twSocket::ReceiveUpTo(uint8_t* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        const long n = Receive(out + got, static_cast<long>(size - got), 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

size_t twSocket::ReceiveSpeculative(size_t waiting, size_t* consumed) {
    *consumed = 0;
    const size_t spare = waiting - kNetFrameHeaderSize;
    auto* block = static_cast<uint8_t*>(std::malloc(spare));
    if (!block) return 0;
    const long n = Sockets()->ReceiveTwo(handle, staging.data(), kNetFrameHeaderSize, block, spare);
    if (n <= static_cast<long>(kNetFrameHeaderSize)) {
        std::free(block);
        *consumed = n > 0 ? static_cast<size_t>(n) : 0;
        return *consumed;
    }
    *consumed = static_cast<size_t>(n);
    const size_t inBlock = static_cast<size_t>(n) - kNetFrameHeaderSize;
    const uint32_t payload = Net_ReadU32(staging.data() + 8);
    const bool large = Net_ReadU32(staging.data()) == kNetFrameMagic &&
                       Net_ReadU32(staging.data() + 4) == kNetFrameHeaderSize && payload >= kDirectFrameMin &&
                       uint64_t{kNetFrameHeaderSize} + payload <= kNetMaxFrame;
    if (!large) {
        // Not the frame hoped for: the bytes reach the cutter as if read in one piece.
        std::memcpy(staging.data() + kNetFrameHeaderSize, block, inBlock);
        std::free(block);
        return *consumed;
    }
    size_t tail = 0;
    if (inBlock > payload) {
        // The frame is whole and the next bytes came with it: they go on through the cutter.
        tail = inBlock - payload;
        std::memcpy(staging.data(), block + payload, tail);
    }
    if (payload != spare) {
        if (auto* sized = static_cast<uint8_t*>(std::realloc(block, payload))) {
            block = sized;
        } else if (payload > spare) {
            // No room to finish it here: the bytes go to the cutter, which waits for the rest.
            std::memcpy(staging.data() + kNetFrameHeaderSize, block, inBlock);
            std::free(block);
            return *consumed;
        }
    }
    direct = DirectFrame{block, payload, inBlock - tail};
    return tail;
}

// Only a message that would reach DeliverData unchanged may skip the cutter: not on the debug
// link, not while the hex dump is on, and for a server's client only once it is connected.
bool twSocket::CanReadDirect(const twServer* via) const {
    if (debugLink || index < 0 || wsServerSide || g_CommandLine.networkDebug) return false;
    return !via || (state == kNetStateConnected && !Net_IsDatagramKind(via->type));
}

bool twSocket::StartDirectFrame(const uint8_t* header, const uint8_t* present, size_t presentSize) {
    if (Net_ReadU32(header) != kNetFrameMagic || Net_ReadU32(header + 4) != kNetFrameHeaderSize) return false;
    const uint32_t payload = Net_ReadU32(header + 8);
    if (payload < kDirectFrameMin || uint64_t{kNetFrameHeaderSize} + payload > kNetMaxFrame || presentSize >= payload)
        return false;
    auto* block = static_cast<uint8_t*>(std::malloc(payload));
    if (!block) return false;  // the cutter keeps the frame; it fails where a copy would
    if (presentSize) std::memcpy(block, present, presentSize);
    direct = DirectFrame{block, payload, presentSize};
    return true;
}

void twSocket::DeliverDirectFrame() {
    uint8_t* block = direct.block;
    const size_t size = direct.size;
    direct = DirectFrame{};
    DeliverPayload(block, size, 0);
}

// A WebSocket client socket: every whole message its client hands out gives the first engine
// frame in it (message type 2 for text, 1 for binary). One update hands out what one poll of
// the client read, up to the connection's bound; the rest waits in the client.
twSocket::ReadResult twSocket::ReadWebSocketClient() {
    ReadResult result = ReadResult::Nothing;
    const uint8_t* message = nullptr;
    size_t length = 0;
    bool text = false;
    if (AtPostBound() || !wsClient->Receive(&message, &length, &text)) return result;
    do {
        size_t size = 0;
        if (length == 0 || Net_CutMessage(message, length, false, &size) != NetCut::Take) {
            Log("Got a WebSocket message, but UnpackPWS() didn't like it, dropping!\n");
            continue;
        }
        DeliverData(message, size, text ? 2 : 1);
        result = ReadResult::Read;
    } while (wsClient && !AtPostBound() && wsClient->TakeReceived(&message, &length, &text));
    return result;
}

// A client of a WebSocket server: the upgrade request first, then frames whose messages are cut
// into engine frames (message type 2 for text, 1 for binary). False when the connection ends
// here (the client may then be freed already).
bool twSocket::ReadWebSocket(twServer* via, const uint8_t* bytes, size_t count) {
    if (state == kNetStateUpgrade) {
        wsHead.append(reinterpret_cast<const char*>(bytes), count);
        const size_t end = wsHead.find("\r\n\r\n");
        const bool notGet = wsHead.size() >= 4 && wsHead.compare(0, 3, "GET") != 0;
        if (end == std::string::npos && !notGet && wsHead.size() <= 16384) return true;  // the rest of the head
        std::string key;
        const size_t headSize = end == std::string::npos ? wsHead.size() : end + 4;
        const std::string reason = wsHead.size() > 16384 && end == std::string::npos
                                       ? "the request head is too long"
                                       : WebSocket_CheckUpgrade(reinterpret_cast<const uint8_t*>(wsHead.data()), headSize, &key);
        if (!reason.empty()) {
            Log("Socket(%d): WS handshake failed (%s).\n", index, reason.c_str());
            if (reason == "first packet isn't a HTTP request") {
                std::string dump = "Request data:";
                char one[8];
                for (unsigned char c : wsHead) {
                    std::snprintf(one, sizeof one, c < 32 ? " %02x" : " %c", c);
                    dump += one;
                }
                Log("%s\n", dump.c_str());
            }
            return false;
        }
        const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Accept: " + WebSocket_AcceptValue(key) + "\r\n\r\n";
        if (SendStream(answer.data(), answer.size()) != static_cast<long>(answer.size())) return false;
        Log("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", index);
        const std::string rest = wsHead.substr(headSize);
        std::string().swap(wsHead);
        if (!via || via->raw) {
            state = kNetStateConnected;
            if (via) PostConnectionEvent(1, via->index, index, port, otherPort, ip);
        } else {
            // The reply to the greeting has the whole login time from the greeting on, as on
            // a plain server, however late the update that read the upgrade came.
            state = kNetStateGreeted;
            acceptedAt = Now();
            if (Send(kNetGreeting, kNetGreetingSize) < 0) return false;
        }
        if (rest.empty()) return true;
        return ReadWebSocket(via, reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    }
    std::vector<WsFrameReader::Item> items;
    wsReader.Feed(bytes, count, true, items);
    // Before the greeting is answered only the reply's one small message is acceptable: a frame
    // announced larger is refused before it is gathered.
    if (via && state == kNetStateGreeted && items.empty() && wsReader.Waiting() > kWsGreetingReplyMax) {
        Log("ERROR: login failed\n");
        via->ReleaseClient(this);
        return true;
    }
    for (WsFrameReader::Item& item : items) {
        switch (item.kind) {
            case WsFrameReader::Kind::Message:
                if (!CutAndHandle(via, item.bytes.data(), item.bytes.size(), item.text ? 2 : 1)) return false;
                // A handler that refused the client freed it: the rest of the read goes with it.
                if (via && !via->clients.Contains(this)) return true;
                break;
            case WsFrameReader::Kind::Ping: AnswerPing(item.bytes.data(), item.bytes.size()); break;
            case WsFrameReader::Kind::Pong: break;
            case WsFrameReader::Kind::Close: {
                if (item.closeCode < 0)
                    Log("Socket(%d): Connection closed, no error.\n", index);
                else
                    Log("Socket(%d): Connection closed, error code %d.\n", index, item.closeCode);
                // The close is answered with its own code, as the protocol asks; the peer then
                // ends the connection and the client is freed as any closed client.
                AnswerClose(item.closeCode);
                break;
            }
            case WsFrameReader::Kind::Refused:
                Log("Socket(%d): WebSocket frame refused (%s); closing the connection\n", index, item.reason.c_str());
                AnswerClose(item.closeCode);
                return false;
        }
    }
    return true;
}

void twSocket::PostHeld(twServer* via) {
    while (!held.Empty() && !AtPostBound()) {
        const uint8_t* message = held.FrontData();
        const size_t size = held.FrontSize();
        const int messageType = held.FrontType();
        if (!via) {
            DeliverData(message, size, messageType);
        } else {
            via->HandleClientData(this, message, size, messageType);
            if (!via->clients.Contains(this)) return;  // refused and freed by its handler
        }
        held.Pop();
    }
}

// A pong goes at once only when nothing waits before it; else the latest ping's pong waits for
// the queue to drain, each newer ping replacing it, so a peer that pings and reads nothing holds
// no more than one.
void twSocket::AnswerPing(const uint8_t* payload, size_t size) {
    if (wsCloseSent) return;
    if (QueuedBytes() == 0) {
        SendWebSocketFrame(10, payload, size);
        return;
    }
    pongSize = std::min(size, sizeof pong);
    if (pongSize) std::memcpy(pong, payload, pongSize);
    pongDue = true;
}

// Only the first close is answered: the engine sends nothing of its own after its close.
void twSocket::AnswerClose(int code) {
    if (wsCloseSent) return;
    wsCloseSent = true;
    pongDue = false;
    const uint8_t bytes[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    SendWebSocketFrame(8, bytes, code < 0 ? 0 : 2);
}

// Cuts the bytes (after what waited) into messages and hands each on; false when a header
// broke the limits and the connection must close.
bool twSocket::CutAndHandle(twServer* via, const uint8_t* bytes, size_t count, int messageType) {
    const bool framedConnection = framed || debugLink || (via && !via->raw);
    NetCut refused = NetCut::Take;
    const bool ok = pendingStream.Feed(bytes, count, framedConnection, [&](const uint8_t* message, size_t size) {
        // Past the bound the message is held as it was cut, with its own type: cut again later
        // as bytes, a raw connection's messages would run together and a WebSocket's lose
        // their types.
        if (!debugLink && (Holding() || AtPostBound())) {
            held.Hold(message, size, messageType);
            return kNetTakeNext;
        }
        if (!via) {
            DeliverData(message, size, messageType);
            return kNetTakeNext;
        }
        // A handler that frees this client reads the message before it does.
        via->HandleClientData(this, message, size, messageType);
        return via->clients.Contains(this) ? kNetTakeNext : kNetTakeGone;  // gone: refused and freed by its handler
    }, &refused);
    if (!ok)
        Log(refused == NetCut::Oversize ? "Socket(%d): a frame larger than the limit arrived; closing the connection\n"
                                        : "Socket(%d): a debugger frame smaller than its header arrived; closing the connection\n",
            index);
    return ok;
}

void twSocket::ReadDatagrams() {
    if (handle < 0) return;
    for (int guard = 0; guard < 4096 && !AtPostBound(); ++guard) {
        long waiting = BytesAvailable();
        if (waiting <= 0) {
            // A zero-length datagram shows no bytes but keeps the socket readable: take it out.
            uint8_t ready = 0;
            if (Sockets()->PollReadable(&handle, 1, &ready) <= 0 || !ready) return;
            waiting = 0;
        }
        if (staging.size() < static_cast<size_t>(waiting) + 1) staging.resize(static_cast<size_t>(waiting) + 32 * 1024);
        uint32_t from = 0;
        int fromPort = 0;
        const long n = Sockets()->ReceiveFrom(handle, staging.data(), staging.size(), &from, &fromPort);
        if (n < 0) return;
        if (n == 0) continue;
        ip = Network_AddressText(from);
        port = fromPort;
        if (reliableUdp) {
            const uint8_t* payload = nullptr;
            size_t size = 0;
            if (RUDP_ParsePacket(index, staging.data(), static_cast<size_t>(n), ip.c_str(), port, &payload, &size))
                DeliverData(payload, size, 0);
            continue;
        }
        DeliverData(staging.data(), static_cast<size_t>(n), 0);
    }
}

void twSocket::DeliverData(const uint8_t* data, size_t size, int messageType) {
    if (g_CommandLine.networkDebug) {
        Log("RCV : ");
        Log("%s", Network_HexDump(data, size).c_str());
    }
    if (debugLink || index < 0) return;  // only the main thread's script sockets post events
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    Net_MessagePayload(data, size, &payload, &payloadSize);
    // The buffer takes a copy made without clearing it first.
    auto* copy = static_cast<uint8_t*>(std::malloc(payloadSize ? payloadSize : 1));
    if (!copy) return;
    if (payloadSize) std::memcpy(copy, payload, payloadSize);
    DeliverPayload(copy, payloadSize, messageType);
}

bool twSocket::AtPostBound() {
    if (postPass != g_updatePass) {
        postPass = g_updatePass;
        postsThisPass = 0;
    }
    return postsThisPass >= kNetPostsPerUpdate;
}

void twSocket::DeliverPayload(uint8_t* block, size_t payloadSize, int messageType) {
    AtPostBound();  // starts the count of a new update
    ++postsThisPass;
    const int buffer = Buffer_CreateFromMemory(block, static_cast<int>(payloadSize), true, eBuffer_Fixed, 1);
    if (buffer < 0) return;
    const int map = NewMap();
    if (map < 0) {
        Buffer_Free(buffer);
        return;
    }
    DsMap_AddReal(map, "type", 3);
    DsMap_AddReal(map, "id", index);
    DsMap_AddReal(map, "buffer", buffer);
    DsMap_AddReal(map, "size", static_cast<double>(payloadSize));
    DsMap_AddString(map, "ip", ip.c_str());
    DsMap_AddReal(map, "port", port);
    if (messageType) DsMap_AddReal(map, "message_type", messageType);
    Async_PostEventWithBuffer(map, buffer, kNetAsyncEvent);
}

// --- the client set ---------------------------------------------------------------------------

bool NetClientSet::Add(twSocket* socket) {
    for (int i = 0; i < kNetTableSize; ++i) {
        if (slots[i]) continue;
        slots[i] = socket;
        if (i >= end) end = i + 1;
        for (int h = 0; h < handleCount; ++h)
            if (handles[h] == socket->handle) return true;
        if (handleCount < kNetTableSize) handles[handleCount++] = socket->handle;
        return true;
    }
    return false;
}

bool NetClientSet::Remove(twSocket* socket) {
    for (int i = 0; i < end; ++i) {
        if (slots[i] != socket) continue;
        slots[i] = nullptr;
        while (end > 0 && !slots[end - 1]) --end;
        for (int h = 0; h < handleCount; ++h) {
            if (handles[h] != socket->handle) continue;
            std::memmove(handles + h, handles + h + 1, static_cast<size_t>(handleCount - h - 1) * sizeof(int));
            --handleCount;
            break;
        }
        return true;
    }
    return false;
}

bool NetClientSet::Contains(const twSocket* socket) const {
    for (int i = 0; i < end; ++i)
        if (slots[i] == socket) return true;
    return false;
}

// --- the server -------------------------------------------------------------------------------

twServer::twServer(bool isRaw) : receive(64 * 1024), raw(isRaw) { Network_InitWinsock(); }

twServer::~twServer() {
    // Debugger clients have no table entry: the server owns those it still holds.
    for (twSocket*& slot : clients.slots) {
        if (slot && slot != listening && slot->debugLink) {
            twSocket* client = slot;
            slot = nullptr;
            client->CloseHandle();
            delete client;
        }
    }
    delete listening;
    listening = nullptr;
}

int twServer::Init(int kind, int toPort, int most, bool debugLink, bool loopbackOnly) {
    if (kind != 0 && kind != 1 && (kind < 3 || kind > 7)) return -1;
    type = kind;
    maxClients = most;
    listening = new twSocket(kind);
    listening->debugLink = debugLink;
    if (listening->CreateOSSocket() != 0 || listening->handle < 0) {
        Log("Error: Can't open main server socket\n");
        return -1;
    }
    const int b = listening->Bind(toPort, loopbackOnly);
    if (b != 0) {
        Log("cannot bind port ");
        return b;
    }
    if (Net_IsStreamKind(kind)) {
        if (listening->Listen(5) != 0) {
            Log("cannot listen on selected port");
            return -1;
        }
    } else {
        listening->receiveBuffer = new IBuffer(datagramSize, eBuffer_Grow, 1);
    }
    const int bound = Sockets()->LocalPort(listening->handle);
    listening->port = toPort == 0 && bound > 0 ? bound : toPort;
    clients.Add(listening);
    return 0;
}

void twServer::AddClient(twSocket* client) { clients.Add(client); }

bool twServer::RemoveClient(twSocket* client) {
    if (!clients.Remove(client)) return false;
    if (client != listening && clientCount > 0) --clientCount;
    return true;
}

void twServer::SetIndex(int i) {
    index = i;
    if (listening) listening->index = i;
}

void twServer::DropClient(twSocket* client) {
    Log("Client(%d) Disconnected: %s\n", client->index, client->ip.c_str());
    if (client->debugLink) {
        if (g_NetDebuggerHooks.ClearBreakpoints) g_NetDebuggerHooks.ClearBreakpoints();
        if (g_NetDebuggerHooks.SetPaused) g_NetDebuggerHooks.SetPaused(false);
        if (g_NetDebuggerHooks.SetConnected) g_NetDebuggerHooks.SetConnected(false);
    }
    // Everything the event needs is taken before the client is freed.
    const int clientIndex = client->index, serverPort = listening ? listening->port : client->port,
              otherPort = client->otherPort;
    const std::string ip = client->ip;
    const bool announce = client->state >= kNetStateConnected && client->state != kNetStateUpgrade && !client->debugLink;
    ReleaseClient(client);
    if (announce) PostConnectionEvent(2, index, clientIndex, serverPort, otherPort, ip);
}

void twServer::DropSilentClients() {
    const uint64_t now = Now();
    for (int i = 0; i < clients.end; ++i) {
        twSocket* c = clients.slots[i];
        if (!c || c == listening || (c->state != kNetStateGreeted && c->state != kNetStateUpgrade)) continue;
        if (now <= c->acceptedAt || now - c->acceptedAt <= kNetLoginTimeMicros) continue;
        Log("ERROR: login failed\n");
        ReleaseClient(c);
    }
}

void twServer::ReleaseClient(twSocket* client) {
    RemoveClient(client);
    client->CloseHandle();
    client->state = kNetStateClosed;
    if (client->debugLink)
        delete client;
    else
        FreeSocketByObject(client);
}

int twServer::CollectWork(twSocket** work, int* handles) const {
    if (!listening) return 0;
    int count = 0;
    for (int i = 0; i < clients.end; ++i) {
        twSocket* slot = clients.slots[i];
        if (!slot || slot->handle < 0) continue;
        work[count] = slot;
        handles[count++] = slot->handle;
    }
    return count;
}

void twServer::Process() {
    if (!listening) return;
    Locked lock;
    // Debugger clients have no entry for the update to flush their queues: their server does.
    for (int i = 0; i < clients.end; ++i)
        if (twSocket* c = clients.slots[i]; c && c != listening && c->debugLink) FlushOrFail(c);
    twSocket* work[kNetTableSize];
    int handles[kNetTableSize];
    uint8_t ready[kNetTableSize];
    const int count = CollectWork(work, handles);
    if (count == 0) return;
    if (Sockets()->PollReadable(handles, count, ready) < 0) {
        Network_LogSocketError();
        return;
    }
    MarkHolding(work, ready, count);
    ServeReady(work, ready, count);
    DropSilentClients();
}

void twServer::ServeReady(twSocket* const* work, const uint8_t* ready, int count) {
    if (!listening) return;
    for (int i = 0; i < count; ++i) {
        if (!ready[i]) continue;
        twSocket* s = work[i];
        if (!clients.Contains(s)) continue;  // freed earlier in this pass
        if (Net_IsDatagramKind(type)) {
            for (int guard = 0; guard < 4096 && !s->AtPostBound(); ++guard) {
                long waiting = s->BytesAvailable();
                if (waiting < 0) break;
                if (waiting == 0) {
                    uint8_t again = 0;
                    if (Sockets()->PollReadable(&s->handle, 1, &again) <= 0 || !again) break;
                }
                if (static_cast<size_t>(waiting) >= receive.size()) receive.resize(receive.size() + 32 * 1024 + static_cast<size_t>(waiting));
                uint32_t from = 0;
                int fromPort = 0;
                const long n = Sockets()->ReceiveFrom(s->handle, receive.data(), receive.size(), &from, &fromPort);
                if (n < 0) break;
                if (n == 0) continue;  // a zero-length datagram is taken out and dropped
                s->ip = Network_AddressText(from);
                s->port = s->otherPort = fromPort;
                HandleClientData(s, receive.data(), static_cast<size_t>(n), 0);
            }
            continue;
        }
        if (s == listening) {
            uint32_t from = 0;
            int fromPort = 0;
            const int h = Sockets()->Accept(listening->handle, &from, &fromPort);
            if (h < 0) {
                Network_LogSocketError();
                continue;
            }
            twSocket* client = new twSocket(type);
            client->InitAccepted(h, type, true);
            client->server = this;
            client->acceptedAt = Now();
            Sockets()->SetNonBlocking(h, true);
            int entry = -1;
            // The debug link serves the loopback network only, whatever the socket bound.
            const bool foreign = listening->debugLink && (from >> 24) != 127;
            const bool full = foreign || clientCount >= maxClients ||
                              (!listening->debugLink && (entry = Network_AllocSocketIndex()) < 0);
            if (full) {
                client->ReadPeerName();
                Log("Client Refused: %s\n", client->ip.c_str());
                if (client->Send(kNetRefusal, kNetRefusalSize) != static_cast<long>(kNetRefusalSize)) Log("send error");
                delete client;
                continue;
            }
            if (listening->debugLink) {
                client->debugLink = true;
            } else {
                g_SocketTable[entry].socket = client;
                g_SocketTable[entry].acceptedByServer = 1;
                client->index = entry;
            }
            ++clientCount;
            clients.Add(client);
            client->ReadPeerName();
            Log("Client(%d) Connected: %s\n", client->index, client->ip.c_str());
            client->port = listening->port;
            client->framed = !raw || client->debugLink;
            if (client->debugLink) client->receiveBuffer = new IBuffer(datagramSize, eBuffer_Grow, 1);
            if (type == eSocketType_ws) {
                client->state = kNetStateUpgrade;
                client->wsServerSide = true;
            } else if (!raw) {
                client->state = kNetStateGreeted;
                if (client->Send(kNetGreeting, kNetGreetingSize) != static_cast<long>(kNetGreetingSize)) {
                    // A peer that reset at once: its client goes now, or its entry would stay
                    // taken for good.
                    Log("send error");
                    ReleaseClient(client);
                }
            } else {
                client->state = kNetStateConnected;
                PostConnectionEvent(1, index, client->index, client->port, client->otherPort, client->ip);
            }
            continue;
        }
        if (s->ReadStream(this) == twSocket::ReadResult::Closed && clients.Contains(s)) DropClient(s);
    }
}

void twServer::HandleClientData(twSocket* client, const uint8_t* data, size_t size, int messageType) {
    const int state = Net_IsDatagramKind(type) ? kNetStateConnected : client->state;
    switch (state) {
        case kNetStateGreeted: {
            if (!Net_IsReply(data, size)) {
                Log("ERROR: login failed\n");
                ReleaseClient(client);
                return;
            }
            uint8_t answer[12];
            Net_WriteAnswer(answer);
            client->Send(answer, sizeof answer);
            client->state = kNetStateConnected;
            if (client->debugLink) {
                if (g_NetDebuggerHooks.DestroyIPSocket) g_NetDebuggerHooks.DestroyIPSocket();
                if (g_NetDebuggerHooks.SetConnected) g_NetDebuggerHooks.SetConnected(true);
            } else {
                PostConnectionEvent(1, index, client->index, client->port, client->otherPort, client->ip);
            }
            return;
        }
        case kNetStateConnected:
            if (client->debugLink && size >= 8 && Net_ReadU32(data) == kNetDebugMagic &&
                Net_ReadU32(data + 4) == kNetDebugHeaderWord) {
                IBuffer* b = client->receiveBuffer;
                if (b) {
                    b->Seek(size_t{0});
                    b->Write(data, size);
                    b->Seek(size_t{0});
                    if (g_NetDebuggerHooks.ProcessDebugPacket) g_NetDebuggerHooks.ProcessDebugPacket(client, b, size);
                }
                return;
            }
            if (client->debugLink) {
                // Only debugger frames travel on the debug connection.
                Log("Debugger connection: %d bytes that are no debugger frame dropped\n", static_cast<int>(size));
                return;
            }
            client->DeliverData(data, size, messageType);
            return;
        default: return;  // a WebSocket client still upgrading reaches no handler
    }
}
