/*
 * Holds the state the networking modules share and the small services around it: lock, clock, log
 * and connection events. Entries are handed out under the lock, and g_tableEnd rises with them to
 * bound the walks made elsewhere.
 */
#include "io/net_shared.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <time.h>

#include "core/clock.h"
#include "core/console.h"
#include "core/thread.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "platform/socket_system.h"

NetTableEntry g_SocketTable[kNetTableSize];

namespace {

bool g_started = false;
uint64_t (*g_clock)() = nullptr;

CMutex* SocketMutex() {
    // Made on first use and never deleted, so it outlives static objects that may still lock it at
    // exit.
    static CMutex* m = new CMutex("SocketMutex");
    return m;
}

}  // namespace

namespace net_internal {

uint64_t g_updatePass = 1;
// One past the last table entry in use: the per-frame passes walk no further.
int g_tableEnd = 0;

uint64_t Now() { return g_clock ? g_clock() : Timer_GetMicroseconds(); }
long long Millis(uint64_t micros) { return static_cast<long long>(micros / 1000); }

void SleepMs(int ms) {
    // The nanosecond field must stay below one second, so `ms` has to be 0 to 999.
    timespec t{0, ms * 1000000L};
    nanosleep(&t, nullptr);
}

void Log(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Text past 1,023 characters is cut. It is passed through "%s" so that a percent sign in it is
    // not read as a format.
    g_DebugConsole->Output("%s", text);
}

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

}  // namespace net_internal

using namespace net_internal;

void Network_Lock() { SocketMutex()->Lock(); }
void Network_Unlock() { SocketMutex()->Unlock(); }

void Network_InitWinsock() {
    if (g_started) return;
    // Set before the attempt, so a failed start is logged once and not tried again.
    g_started = true;
    if (!Sockets()->Startup()) Log("Error: Cant init winsock\n");
}

int Network_AllocSocketIndex() {
    Locked lock;
    for (int i = 0; i < kNetTableSize; ++i) {
        if (!g_SocketTable[i].used) {
            // The entry is marked used while still empty; the caller fills in its socket or
            // server.
            g_SocketTable[i] = NetTableEntry{1, 0, nullptr, nullptr};
            g_tableEnd = std::max(g_tableEnd, i + 1);
            return i;
        }
    }
    return -1;
}

uint64_t Network_UpdatePass() { return g_updatePass; }
void Network_SetClock(uint64_t (*clock)()) { g_clock = clock; }

void Network_ClearTable() {
    Locked lock;
    for (NetTableEntry& e : g_SocketTable) e = NetTableEntry{};
    g_tableEnd = 0;
}
