// The debugger link's calls out of the socket layer: a debugger frame received by a debugger
// client, the client's disconnect (breakpoints cleared, the game resumed, the link marked
// down) and a finished handshake (the ping socket released, the link marked up).
// Owns: the hook table the debugger fills at start-up.
// Invariant: a null hook does nothing; the socket layer calls them holding "SocketMutex".
// Threads: the main thread, or the debugger thread while a dialog blocks the main loop.
#pragma once

#include <cstddef>
#include <cstdint>

class IBuffer;
class twSocket;

struct NetDebuggerHooks {
    // The client's receive buffer holds the frame from its start.
    void (*ProcessDebugPacket)(twSocket* client, IBuffer* frame, size_t size) = nullptr;
    void (*ClearBreakpoints)() = nullptr;
    void (*SetPaused)(bool paused) = nullptr;
    void (*SetConnected)(bool connected) = nullptr;
    void (*DestroyIPSocket)() = nullptr;
};

extern NetDebuggerHooks g_NetDebuggerHooks;
