/*
 * Opens the debugger's TCP server, ties it to the VM, services it and takes it down again.
 * Debug_StartLink finds a port and attaches the server; after that DebuggerPoll services it once
 * per call and then sees to the ping, the picked instance or frame samples, and the quit. While
 * the main loop is blocked, a thread calls DebugServer_ProcessOnce in its place. Stops and script
 * errors wait in Debug_WaitWhilePaused. The server and the ping socket are created, used and freed
 * under the network lock.
 */
#include "debug/debug_server.h"

#include <arpa/inet.h>

#include "core/clock.h"
#include "core/console.h"
#include "core/profiler_core.h"
#include "core/thread.h"
#include "debug/debug_eval.h"
#include "debug/debug_inspect.h"
#include "debug/debug_packets.h"
#include "io/net_sockets.h"
#include "script/runtime_error.h"
#include "script/vm.h"
#include "script/vm_debug.h"
#include "script/world_services.h"

DebugServer* g_pDebugServer = nullptr;
int g_DebugPort = DEBUG_DEFAULT_PORT;

namespace {

std::string g_PingHost;
int g_PingPort = 0;
// Index into g_SocketTable, or -1 while there is no ping socket.
int g_PingSocket = -1;
bool g_PingEnabled = false;
uint64_t g_LastPing = 0;
CThread* g_DebuggerThread = nullptr;

// 127.0.0.0/8 (or "localhost").
bool IsLoopbackHost(const std::string& host) {
    uint32_t address = 0;
    if (!Network_ResolveAddress(host.c_str(), &address)) return false;
    return (address >> 24) == 127;
}

int DebuggerThread_Run(CThread* thread) {
    for (;;) {
        DebugServer_ProcessOnce();
        // The stop request is looked at only after a service, so one that arrives during the sleep
        // takes effect after one more service.
        if (thread->IsStopRequested()) return 0;
        Thread_Sleep(16);
    }
}

// The error form while a debugger is connected: the text becomes the pending error that the
// call-stack reply carries, stepping stops, and the game waits while the debugger holds it
// paused; no dialog opens and the answer is Ignore. Without a debugger, the form the shell
// had installed.
class DebuggerErrorForm final : public IErrorDialogProvider {
public:
    IErrorDialogProvider* shell = nullptr;
    int ShowErrorForm(const char* text, bool showIgnore) override {
        if (!DebuggerIsConnected()) return shell->ShowErrorForm(text, showIgnore);
        Debug_SetPendingError(text);
        g_DebugLinkState.stepMode = -1;
        Debug_WaitWhilePaused();
        // The pending error lasts only as long as the wait, so a later call-stack reply does not
        // carry an error that has been dealt with.
        Debug_SetPendingError(nullptr);
        return 0;
    }
    void ShowMessageBox(const char* caption, const char* text) override { shell->ShowMessageBox(caption, text); }
};
DebuggerErrorForm g_ErrorForm;

// A stop at a breakpoint or step: wait for the debugger while a server exists. Code a request
// runs (a watch that meets a breakpoint) does not stop: nothing in the request would resume
// the profiler, so it stays as it was.
void OnStopped() {
    if (Debug_ServingRequest()) return;
    if (g_DebugLinkCalls.profilerSetPaused) g_DebugLinkCalls.profilerSetPaused(true);
    if (DebugServer_Exists()) Debug_WaitWhilePaused();
}

}  // namespace

// Builds the holder and an idle server object; no port is open until DebugServer_Start.
// DebugServer_Free releases both.
DebugServer* DebugServer_Init(bool flag) {
    auto* holder = new DebugServer;
    Network_Lock();
    Network_InitWinsock();
    holder->server = new twServer(false);
    Network_Unlock();
    holder->enabled = true;  // the network layer runs once the server exists
    holder->flag = flag;
    return holder;
}

bool DebugServer_Start(DebugServer* holder) {
    if (!holder || !holder->enabled || !holder->server) {
        g_DebugConsole->Output("m_Debugger already set\n");
        return false;
    }
    // Starting from 6502, the five attempts cover 6502 to 6506. The port and the server object
    // move on only when another attempt follows, so g_DebugPort ends as the port opened or the
    // last one tried.
    for (int attempt = 0; attempt < DEBUG_START_ATTEMPTS; ++attempt) {
        g_DebugConsole->Output("Creating Debugger server port:%d\n", g_DebugPort);
        Network_Lock();
        const int r = holder->server->Init(eSocketType_tcp, g_DebugPort, 1, true, true);
        Network_Unlock();
        if (r == 0) {
            g_DebugConsole->Output("[DbgServer]%d\n", g_DebugPort);
            return true;
        }
        if (attempt < DEBUG_START_ATTEMPTS - 1) {
            // A fresh server object for the next port.
            Network_Lock();
            delete holder->server;
            holder->server = new twServer(false);
            Network_Unlock();
            ++g_DebugPort;
        }
    }
    return false;
}

// Deletes the holder as well as the server. When the holder is the attached one, the caller must
// null g_pDebugServer itself, as Debug_StopLink and DebuggerPoll do.
void DebugServer_Free(DebugServer* holder) {
    if (!holder) return;
    Network_Lock();
    delete holder->server;
    Network_Unlock();
    holder->server = nullptr;
    delete holder;
}

bool DebugServer_Exists() { return g_pDebugServer && g_pDebugServer->server; }

void DebugServer_ProcessOnce() {
    if (!DebugServer_Exists()) return;
    Network_Lock();
    g_pDebugServer->server->Process();
    Network_Unlock();
}

bool Debug_StartLink(int port, bool layerMode) {
    // A link that is already up counts as success and keeps its port; both arguments are then
    // ignored.
    if (g_pDebugServer) return true;
    g_DebugPort = port;
    DebugServer* holder = DebugServer_Init(false);
    if (!DebugServer_Start(holder)) {
        g_DebugConsole->Output("[DbgServer]Failed\n");
        // Nothing has been attached at this point, so no hook or VM switch has to be undone.
        DebugServer_Free(holder);
        return false;
    }
    Debug_AttachServer(holder, layerMode);
    Debug_SetOutputForwarding(!layerMode);
    DebuggerCreateIPSocket();
    g_DebugWait.waitRequested = true;
    return true;
}

void Debug_AttachServer(DebugServer* holder, bool layerMode) {
    g_pDebugServer = holder;
    Debug_InstallNetHooks();
    Debug_InstallDumpPieces();
    Debug_InstallEvaluator();
    g_VMDebugMode = true;
    g_DebuggerConditions = layerMode;
    g_DebugLinkState.connected = true;
    g_pDebuggerPoll = DebuggerPoll;
    g_pDebuggerStopped = OnStopped;
    // The form installed before becomes the fallback. Without this check a second attach would
    // store g_ErrorForm as its own shell, and ShowMessageBox would call itself without end.
    if (Code_GetErrorDialogProvider() != &g_ErrorForm) {
        g_ErrorForm.shell = Code_GetErrorDialogProvider();
        Code_SetErrorDialogProvider(&g_ErrorForm);
    }
}

void Debug_StopLink() {
    // The serving thread must have ended before the server it uses is deleted below.
    DebuggerStopThread();
    DebuggerDestroyIPSocket();
    Debug_ClearBreakpoints();
    if (g_pDebugServer) {
        DebugServer_Free(g_pDebugServer);
        g_pDebugServer = nullptr;
    }
    Debug_RemoveNetHooks();
    Debug_SetOutputForwarding(false);
    g_VMDebugMode = false;
    g_DebuggerConditions = false;
    g_DebugLinkState.connected = false;
    g_pDebuggerPoll = nullptr;
    g_pDebuggerStopped = nullptr;
    g_pDebuggerEvaluate = nullptr;
    // The shell's form goes back only if the link's form is still installed; a provider set in the
    // meantime is kept.
    if (Code_GetErrorDialogProvider() == &g_ErrorForm) Code_SetErrorDialogProvider(g_ErrorForm.shell);
    g_DebugWait = VMDebugWait{};
    g_DebugControl.connected = false;
    g_DebugControl.quitRequested = false;
    g_DebugControl.paused = false;
}

void Debug_SetPingTarget(const std::string& host, int port) {
    g_PingHost = host;
    g_PingPort = port;
}

void DebuggerCreateIPSocket() {
    if (g_PingHost.empty()) return;
    if (!IsLoopbackHost(g_PingHost)) {
        g_DebugConsole->Output("debugIP %s is not a loopback address: no ping\n", g_PingHost.c_str());
        return;
    }
    g_DebugConsole->Output("DebuggerCreateIPSocket\n");
    Network_Lock();
    Network_InitWinsock();
    // The socket is stored in its table slot before the system socket is made, so a failure is
    // undone by freeing the slot. The index then falls back to -1, which leaves the ping disabled.
    int index = Network_AllocSocketIndex();
    if (index >= 0) {
        auto* s = new twSocket(eSocketType_udp);
        g_SocketTable[index].socket = s;
        s->index = index;
        s->GiveStaging(64 * 1024);
        if (s->MakeSystemSocket() != 0) {
            FreeSocket(index);
            index = -1;
        }
    }
    Network_Unlock();
    g_PingSocket = index;
    g_PingEnabled = index >= 0;
}

void DebuggerDestroyIPSocket() {
    if (g_PingSocket >= 0) {
        g_DebugConsole->Output("DebuggerDestroyIPSocket %d\n", g_PingSocket);
        Network_Lock();
        FreeSocket(g_PingSocket);
        Network_Unlock();
        g_PingSocket = -1;
    }
    g_PingEnabled = false;
}

int Debug_PingSocket() { return g_PingSocket; }

void DebuggerPoll() {
    if (!DebugServer_Exists()) return;
    ProfileScope scope(ProfileSection::TickDebugger);
    const uint64_t now = Timer_GetMicroseconds();
    // Stamped before the request check, so a poll reached from inside a request also renews the
    // time.
    g_DebugLinkState.lastPollTime = now;
    // Reached from code a request runs: the link stays as it is until that request is answered.
    if (Debug_ServingRequest()) return;
    // The service may change the breakpoint table, so the original code words go back first and
    // the traps are then set from the table as the requests left it.
    VM_RestoreBreakpointWords();
    DebugServer_ProcessOnce();
    VM_ApplyBreakpoints();
    if (g_DebugWait.waitRequested && !g_DebugControl.paused) g_DebugWait.waitRequested = false;
    // Both times are in microseconds, so pings are more than half a second apart.
    if (g_PingEnabled && now - g_LastPing > DEBUG_PING_INTERVAL_US) {
        Network_Lock();
        g_LastPing = now;
        g_DebugConsole->Output("PingIP %s Port:%d\n", g_PingHost.c_str(), g_PingPort);
        if (g_PingSocket >= 0 && g_PingSocket < kNetTableSize && g_SocketTable[g_PingSocket].used &&
            g_SocketTable[g_PingSocket].socket) {
            // The eight characters fill the array exactly; no terminating zero is sent.
            static const char kPing[8] = {'P', 'W', 'S', ':', 'P', 'i', 'n', 'g'};
            const long sent = g_SocketTable[g_PingSocket].socket->SendTo(g_PingHost.c_str(), g_PingPort, kPing, 8, true);
            g_DebugConsole->Output("---sent= %d\n", static_cast<int>(sent));
        }
        Network_Unlock();
    }
    // Only a running game adds frame-rate samples, so a pause does not distort them.
    if (g_DebugControl.paused) {
        Debug_UpdatePickedInstance();
    } else {
        Debug_AddFrameSample(g_EventContext.fpsReal);
    }
    // A quit request alone does not end the server; it stays up until the debugger has
    // disconnected. Only the server is freed here: the hooks stay installed, and later polls
    // return at the first check.
    if (!g_DebugControl.connected && g_DebugControl.quitRequested) {
        g_DebugConsole->Output("Killing debug server\n");
        g_DebugControl.quitRequested = false;
        DebugServer_Free(g_pDebugServer);
        g_pDebugServer = nullptr;
        g_DebugLinkState.connected = false;
    }
}

void DebuggerStartThread() {
    // The profiler is paused even when the thread already runs or cannot start. DebuggerStopThread
    // resumes it just as unconditionally.
    if (g_DebugLinkCalls.profilerSetPaused) g_DebugLinkCalls.profilerSetPaused(true);
    if (g_DebuggerThread) return;
    g_DebugLinkState.pauseRequested = false;
    auto* thread = new CThread;
    if (!thread->Start(DebuggerThread_Run, nullptr, "Debugger Thread", kThreadPriorityNormal)) {
        g_DebugConsole->Output("Debugger Thread could not start (%d)\n", thread->GetLastError());
        delete thread;
        return;
    }
    g_DebuggerThread = thread;
}

void DebuggerStopThread() {
    if (g_DebugLinkCalls.profilerSetPaused) g_DebugLinkCalls.profilerSetPaused(false);
    if (!g_DebuggerThread) return;
    g_DebuggerThread->RequestStop();
    // The pointer stays set until the thread has ended, so DebuggerThreadRunning answers true
    // right up to the end and the object is not deleted under a running thread.
    g_DebuggerThread->WaitForExit();
    delete g_DebuggerThread;
    g_DebuggerThread = nullptr;
}

bool DebuggerThreadRunning() { return g_DebuggerThread != nullptr; }
