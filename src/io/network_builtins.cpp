/*
 * Implements the script-facing network calls: each built-in reads its arguments, turns a table
 * index into a socket or server entry, and passes the work to twSocket, twServer or the reliable
 * UDP sender. The shared state is g_SocketTable and the connect settings, which network_set_config
 * writes and Connect reads. Reading an argument may run game code that destroys a socket, so a
 * pointer taken from the table must not be kept across a read. Failures mostly reach the script as
 * a negative number set before the work starts, so an early return already carries it.
 */
#include "io/network_builtins.h"

#include <string>

#include "core/console.h"
#include "io/buffer.h"
#include "io/net_rudp.h"
#include "io/net_sockets.h"
#include "script/arg_readers.h"
#include "script/runtime_error.h"

namespace {

// Gives each row the one signature the table stores. The two instance parameters stay unnamed
// because no body uses them; argc is named, and bodies that ignore it cast it to void.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// Scope guard for the network lock: declared first in a body, it releases the lock on every return
// path. Copying is deleted because a second destructor would unlock once too often.
struct Locked {
    Locked() { Network_Lock(); }
    ~Locked() { Network_Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Null for an index outside 0 to kNetTableSize - 1 and for a slot not in use. The range is tested
// first, so the table is never read out of bounds. The result points into the table itself and
// says nothing about whether the entry holds a socket or a server.
NetTableEntry* Entry(int index) {
    if (index < 0 || index >= kNetTableSize || !g_SocketTable[index].used) return nullptr;
    return &g_SocketTable[index];
}

// The socket an entry sends through: its own, or a server's listening socket.
twSocket* Sender(NetTableEntry* e) {
    // Null in, null out, which lets callers write Sender(Entry(index)) and test once. A server
    // without a listening socket also gives null.
    if (!e) return nullptr;
    if (e->socket) return e->socket;
    return e->server ? e->server->listening : nullptr;
}

// The first `size` bytes of buffer `index`; false when the buffer is missing or the size
// does not lie within it.
bool BufferBytes(int index, int size, const uint8_t** bytes) {
    // For a buffer of 16 bytes, sizes 0 to 16 pass while 17 and -1 fail. On failure *bytes is left
    // as it was, so callers must test the result before using it.
    IBuffer* b = Buffer_Get(index);
    if (!b || size < 0 || size > b->Size()) return false;
    *bytes = b->Data();
    return true;
}

bool IsWebSocket(int type) { return type == eSocketType_ws || type == eSocketType_wss; }

// Returns the new table index, or -1 after raising a script error. Only the object and its slot
// are made here; the system socket is left to the callers or to a later connect. From the moment
// the slot holds the pointer, undoing the creation goes through FreeSocket(index).
int CreateSocket(int kind) {
    if (kind == eSocketType_bluetooth) {
        Code_RuntimeError("Error: Bluetooth not yet implemented");
        return -1;
    }
    const int index = Network_AllocSocketIndex();
    if (index < 0) {
        Code_RuntimeError("Cannot allocate any more sockets");
        return -1;
    }
    twSocket* s = new twSocket(kind);
    g_SocketTable[index].socket = s;
    s->index = index;
    s->GiveStaging(64 * 1024);
    return index;
}

BUILTIN(F_NetworkCreateSocket) {
    Locked lock;
    Network_InitWinsock();
    const int kind = TWGI32(args, 0);
    int index = CreateSocket(kind);
    // Datagram kinds need their system socket at once, since they can send without a connect. If
    // it cannot be made, the slot is given back and the script gets -1 instead of the index of a
    // dead entry.
    if (index >= 0 && Net_IsDatagramKind(kind) && g_SocketTable[index].socket->MakeSystemSocket() != 0) {
        FreeSocket(index);
        index = -1;
    }
    Builtin_SetReal(result, index);
    (void)argc;
}

BUILTIN(F_NetworkCreateSocketExt) {
    Locked lock;
    Network_InitWinsock();
    const int kind = TWGI32(args, 0), port = TWGI32(args, 1);
    int index = CreateSocket(kind);
    if (index >= 0) {
        twSocket* s = g_SocketTable[index].socket;
        // The order matters: Bind runs only once the system socket exists. Kind 3 skips Bind, so
        // its port argument has no effect here. Either failure frees the slot.
        if (s->MakeSystemSocket() != 0 || (kind != 3 && s->Bind(port) != 0)) {
            FreeSocket(index);
            index = -1;
        }
    }
    Builtin_SetReal(result, index);
    (void)argc;
}

// Shared body of the framed and raw server calls. The result is -1 from the start and becomes the
// index only at the very end, so each refusal just returns. Accepted client counts run from 1 to
// kNetMaxClients inclusive, and all arguments are checked before a slot is taken.
void CreateServer(RValue& result, RValue* args, bool raw) {
    Locked lock;
    Network_InitWinsock();
    Builtin_SetReal(result, -1);
    const int kind = TWGI32(args, 0), port = TWGI32(args, 1), most = TWGI32(args, 2);
    if (most > kNetMaxClients) {
        Code_RuntimeError("Maximum number of clients for server must be less than %d on this platform", kNetMaxClients);
        return;
    }
    if (most < 1) {
        Code_RuntimeError("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (kind == eSocketType_bluetooth) {
        Code_RuntimeError("Error: Bluetooth not yet implemented");
        return;
    }
    if (kind == eSocketType_wss) {
        Code_RuntimeError("Error: WSS not yet implemented");
        return;
    }
    const int index = Network_AllocSocketIndex();
    if (index < 0) {
        Code_RuntimeError("Cannot allocate anymore sockets");
        return;
    }
    twServer* server = new twServer(raw);
    // The server goes into its slot before Init, so that on failure FreeSocket(index) can find it
    // there. It learns its index only after Init has succeeded.
    g_SocketTable[index].server = server;
    if (server->Init(kind, port, most, false) != 0) {
        FreeSocket(index);
        return;
    }
    server->SetIndex(index);
    Builtin_SetReal(result, index);
}

BUILTIN(F_NetworkCreateServer) {
    CreateServer(result, args, false);
    (void)argc;
}
BUILTIN(F_NetworkCreateServerRaw) {
    CreateServer(result, args, true);
    (void)argc;
}

// The socket of a connect call, or null after "Illegal socket index".
twSocket* ConnectTarget(int index) {
    NetTableEntry* e = Entry(index);
    if (!e || !e->socket) {
        Code_RuntimeError("Illegal socket index");
        return nullptr;
    }
    return e->socket;
}

// Shared body of the four connect calls; framed and async pick the variant. The argument count is
// checked before any argument is read.
void Connect(RValue& result, int argc, RValue* args, bool framed, bool async) {
    Locked lock;
    Network_InitWinsock();
    Builtin_SetReal(result, -1);
    if (argc != 3) {
        Code_RuntimeError("Illegal argument count");
        return;
    }
    // The socket is found after every read: the url's or the port's reader may run the game's
    // code, which may destroy it.
    const int index = TWGI32(args, 0);
    const std::string url = TWGS(args, 1);
    const int port = TWGI32(args, 2);
    twSocket* s = ConnectTarget(index);
    if (!s) return;
    // The async variants force the global setting on for this one call. It is put back afterwards,
    // so the value chosen through network_set_config still governs later plain connects.
    const bool saved = g_network_async_connect;
    if (async) g_network_async_connect = true;
    int r;
    // Only a raw, non-async connect on a socket that is not a WebSocket goes straight to Connect.
    // The other combinations need ConnectWrap, which is told whether the connection is framed.
    if (!framed && !async && !IsWebSocket(s->type)) {
        r = s->Connect(url.c_str(), port);
    } else {
        r = s->ConnectWrap(url.c_str(), port, framed);
    }
    g_network_async_connect = saved;
    // An async call reports the socket's index when the connect was started, or -1; the other
    // variants hand r to the script unchanged.
    if (async) {
        Builtin_SetReal(result, r >= 0 ? s->index : -1);
    } else {
        Builtin_SetReal(result, r);
    }
}

BUILTIN(F_NetworkConnect) { Connect(result, argc, args, true, false); }
BUILTIN(F_NetworkConnectRaw) { Connect(result, argc, args, false, false); }
BUILTIN(F_NetworkConnectAsync) { Connect(result, argc, args, true, true); }
BUILTIN(F_NetworkConnectRawAsync) { Connect(result, argc, args, false, true); }

// Sends a buffer with the engine's frame header. The buffer's bounds are checked after the last
// argument read, so they reflect whatever the readers' code did to it. A WebSocket reports the
// size asked for, any other socket the count SendFramed returned.
BUILTIN(F_NetworkSendPacket) {
    Locked lock;
    Builtin_SetReal(result, -1);
    // The socket is looked up after every read: a struct argument's toString may destroy it.
    const int socket = TWGI32(args, 0);
    const uint8_t* bytes = nullptr;
    const int buffer = TWGI32(args, 1);
    const int size = Size_AsInt(TWGSize(args, 2));
    twSocket* s = Sender(Entry(socket));
    if (!s || !BufferBytes(buffer, size, &bytes)) return;
    if (IsWebSocket(s->type)) {
        // One binary message with the frame header inside (a server's client or a client).
        if (s->wsServerSide || s->wsClient) Builtin_SetReal(result, s->SendFramed(bytes, size) < 0 ? -1 : size);
        return;
    }
    const long sent = s->SendFramed(bytes, size);
    Builtin_SetReal(result, sent < 0 ? -1 : static_cast<double>(sent));
    (void)argc;
}

BUILTIN(F_NetworkSendRaw) {
    Locked lock;
    Builtin_SetReal(result, -1);
    // Read in written order, before the socket is used: a struct argument's toString may
    // destroy it, so it is looked up after.
    const int socket = TWGI32(args, 0);
    const int buffer = TWGI32(args, 1);
    const int size = Size_AsInt(TWGSize(args, 2));
    const int options = argc > 3 ? TWGI32(args, 3) : 0;
    // Bit 1 asks for binary and bit 2 for text. Options 3 or 7 carry both and stop here; 4 carries
    // neither and is caught by the range test below.
    if ((options & 3) == 3) {
        Code_RuntimeError("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        return;
    }
    if (options > 3) {
        Code_RuntimeError("network_send_raw() - Invalid 'options' parameter");
        return;
    }
    twSocket* s = Sender(Entry(socket));
    if (!s) return;
    if (IsWebSocket(s->type)) {
        const uint8_t* bytes = nullptr;
        if ((!s->wsServerSide && !s->wsClient) || !BufferBytes(buffer, size, &bytes)) return;
        // The text flag lives on the socket, so it is set just for this Send and cleared straight
        // after; otherwise a later network_send_packet would go out as text too.
        s->wsSendText = (options & 2) != 0;
        const long sent = s->Send(bytes, size);
        s->wsSendText = false;
        Builtin_SetReal(result, sent < 0 ? -1 : size);
        return;
    }
    if (options & 1) Code_RuntimeError("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    if (options & 2) Code_RuntimeError("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    const uint8_t* bytes = nullptr;
    if (!BufferBytes(buffer, size, &bytes)) return;
    const long sent = s->Send(bytes, size);
    Builtin_SetReal(result, sent < 0 ? -1 : static_cast<double>(sent));
}

BUILTIN(F_NetworkSendBroadcast) {
    Locked lock;
    Network_InitWinsock();
    Builtin_SetReal(result, -1);
    const int socket = TWGI32(args, 0);
    const int port = TWGI32(args, 1), buffer = TWGI32(args, 2), size = Size_AsInt(TWGSize(args, 3));
    twSocket* s = Sender(Entry(socket));  // after the reads, which may run code that destroys it
    // A missing buffer is tested separately because it raises a script error, while a size outside
    // an existing buffer only returns -1.
    if (!Buffer_Get(buffer)) {
        Code_RuntimeError("Illegal Buffer ID");
        return;
    }
    const uint8_t* bytes = nullptr;
    if (!s || !BufferBytes(buffer, size, &bytes)) return;
    const int r = s->SendBroadcast(port, bytes, size);
    // SendBroadcast signals success with 0, which is turned into the byte count; other values pass
    // through.
    Builtin_SetReal(result, r == 0 ? size : r);
    (void)argc;
}

// Shared body of both UDP sends. Only the framed variant can take the reliable path, and only when
// the entry owns a socket with reliableUdp set.
void SendUdp(RValue& result, RValue* args, bool framed) {
    Locked lock;
    Builtin_SetReal(result, -1);
    const int socket = TWGI32(args, 0);
    const char* host = TWGS(args, 1);
    const int port = TWGI32(args, 2), buffer = TWGI32(args, 3), size = Size_AsInt(TWGSize(args, 4));
    // Looked up after the reads, which may run code that destroys the socket.
    NetTableEntry* e = Entry(socket);
    // An unused index makes e null, and Sender then returns null too, so the return below is what
    // allows e->socket to be read afterwards.
    twSocket* s = Sender(e);
    const uint8_t* bytes = nullptr;
    if (!s || !BufferBytes(buffer, size, &bytes)) return;
    // A server's listening socket never sends in reliable mode.
    const long r = framed && e->socket && s->reliableUdp ? RUDP_SendReliable(s, host, port, bytes, size)
                                                         : s->SendTo(host, port, bytes, size, framed);
    Builtin_SetReal(result, static_cast<double>(r));
}

BUILTIN(F_NetworkSendUdp) {
    SendUdp(result, args, true);
    (void)argc;
}
BUILTIN(F_NetworkSendUdpRaw) {
    SendUdp(result, args, false);
    (void)argc;
}

BUILTIN(F_NetworkResolve) {
    Locked lock;
    Network_InitWinsock();
    Builtin_SetString(result, Network_ResolveToText(TWGS(args, 0)).c_str());
    (void)argc;
}

BUILTIN(F_NetworkDestroy) {
    FreeSocket(TWGI32(args, 0));
    Builtin_SetUndefined(result);
    (void)argc;
}

BUILTIN(F_NetworkSetTimeout) {
    Locked lock;
    // 0 is the answer for an index that holds no socket, both before and after the timeouts are
    // read.
    Builtin_SetReal(result, 0);
    const int index = TWGI32(args, 0);
    NetTableEntry* e = Entry(index);
    if (!e || !e->socket) return;
    // The readers may run code that destroys the socket (the lock is re-entrant for it).
    const int32_t readTimeout = TWGI32(args, 1), writeTimeout = TWGI32(args, 2);
    e = Entry(index);
    if (!e || !e->socket) return;
    Builtin_SetReal(result, e->socket->SetTimeouts(readTimeout, writeTimeout));
    (void)argc;
}

// The result starts at 0 and stays 0 for settings that are merely stored, and also when parameters
// 2 to 4 name an unused index. Only parameter 4 returns a value from the socket, and an unknown
// parameter gives -1.
BUILTIN(F_NetworkSetConfig) {
    Locked lock;
    Builtin_SetReal(result, 0);
    const int parameter = TWGI32(args, 0);
    switch (parameter) {
        case 0: g_network_connect_timeout = TWGI32(args, 1); break;
        case 1: g_network_async_connect = TWGB(args, 1); break;
        case 2:
        case 3: {
            NetTableEntry* e = Entry(TWGI32(args, 1));
            if (!e) break;
            if (e->server) {
                Code_RuntimeError(parameter == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                                 : "unable to disable reliable UDP on a server it must be a socket");
                break;
            }
            // Cases 2 and 3 share this code: 2 switches reliable UDP on and 3 switches it off.
            if (e->socket) e->socket->reliableUdp = parameter == 2;
            break;
        }
        case 4: {
            NetTableEntry* e = Entry(TWGI32(args, 1));
            if (e && e->socket) Builtin_SetReal(result, e->socket->SetLinger());
            break;
        }
        default:
            Code_RuntimeError("network_set_config : unknown parameter");
            Builtin_SetReal(result, -1);
    }
    (void)argc;
}

// The count is computed from this array, so a new row needs no other edit here. The row order is
// the registration order and must be kept.
constexpr BuiltinEntry kNetworkFunctions[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
    {"network_create_server", F_NetworkCreateServer, 3},
    {"network_create_server_raw", F_NetworkCreateServerRaw, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_connect_async", F_NetworkConnectAsync, 3},
    {"network_connect_raw_async", F_NetworkConnectRawAsync, 3},
    {"network_send_packet", F_NetworkSendPacket, 3},
    {"network_send_raw", F_NetworkSendRaw, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 3},
    {"network_send_udp", F_NetworkSendUdp, 5},
    {"network_send_udp_raw", F_NetworkSendUdpRaw, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
    {"network_set_config", F_NetworkSetConfig, 2},
};

}  // namespace

// Writes through count unconditionally, so it must not be null. The returned rows are static and
// stay valid for the whole run.
const BuiltinEntry* Network_BuiltinTable(int* count) {
    *count = static_cast<int>(sizeof kNetworkFunctions / sizeof kNetworkFunctions[0]);
    return kNetworkFunctions;
}

void Network_RegisterFunctions() {
    Network_ClearTable();
    int count = 0;
    const BuiltinEntry* rows = Network_BuiltinTable(&count);
    Builtin_RegisterTable(rows, count);
}
