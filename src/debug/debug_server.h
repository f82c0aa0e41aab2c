// The debugger link's life: the loopback TCP server the debugger connects to, its per-frame
// poll (breakpoint traps lifted around the service, the wait for the debugger, frame-rate
// samples, the quit), the UDP ping to a loopback authoring-tool address until a debugger
// connects, and the thread that serves the link while a modal dialog blocks the main loop.
// Invariant: the server exists exactly while g_pDebugServer is non-null; it listens on
// 127.0.0.1 only; the traps are in the code only outside the server's service.
// Threads: the main thread; the "Debugger Thread" serves the link only while the main
// thread sits in a modal dialog (never both at once).
#pragma once

#include <cstdint>
#include <string>

class twServer;

constexpr int DEBUG_DEFAULT_PORT = 6502;
constexpr int DEBUG_START_ATTEMPTS = 5;
constexpr uint64_t DEBUG_PING_INTERVAL_US = 500000;

struct DebugServer {
    twServer* server = nullptr;
    bool enabled = false;
    bool flag = false;
};
extern DebugServer* g_pDebugServer;
// The port the next start tries first (raised by failed attempts).
extern int g_DebugPort;

DebugServer* DebugServer_Init(bool flag);
// Opens the listening port (up to five consecutive ports from g_DebugPort).
bool DebugServer_Start(DebugServer* holder);
void DebugServer_Free(DebugServer* holder);
bool DebugServer_Exists();
// Services the server once (nothing without one).
void DebugServer_ProcessOnce();

// The whole start of the link (steps of the start-up): server, forwarding, ping, the wait for
// the debugger, the VM's debug mode. False when no port could be had.
bool Debug_StartLink(int port, bool layerMode);
// Makes a started server the link: the network hooks, the dump pieces, the evaluator, the
// VM's debug mode (conditions in a layer-mode game), the poll, the stop handler, and the
// error form (while a debugger is connected an error waits for it instead of a dialog).
void Debug_AttachServer(DebugServer* holder, bool layerMode);
// Takes the link down (server, ping, hooks, VM switches, the shell's error form back).
void Debug_StopLink();

// The authoring tool's address from "debugIP" (empty: no ping).
void Debug_SetPingTarget(const std::string& host, int port);
void DebuggerCreateIPSocket();
void DebuggerDestroyIPSocket();
int Debug_PingSocket();

void DebuggerPoll();
void DebuggerStartThread();
void DebuggerStopThread();
bool DebuggerThreadRunning();
