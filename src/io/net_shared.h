// What the networking modules share: the socket table of 1,024 entries the network built-ins
// index, the lock every module holds, the clock of the connection time limits, the count of
// update passes, the console log and the code-68 connection events.
// Owns: g_SocketTable (its entries point at sockets and servers it does not own here; freeing
// them is the servers' module's), the end of the entries in use, "SocketMutex", the clock.
// Invariant: an entry holds a socket, a server or nothing; no entry at or past the end of the
// entries in use is used, so the per-frame walks stop there.
// Threads: everything here runs holding "SocketMutex" (re-entrant); events are posted on the
// main thread only.
#pragma once

#include <cstdint>
#include <string>

class twServer;
class twSocket;

inline constexpr int kNetTableSize = 1024;
inline constexpr int kNetMaxClients = 1014;
inline constexpr int kNetAsyncEvent = 68;

struct NetTableEntry {
    uint8_t used = 0;
    uint8_t acceptedByServer = 0;
    twSocket* socket = nullptr;
    twServer* server = nullptr;
};
extern NetTableEntry g_SocketTable[kNetTableSize];

void Network_Lock();
void Network_Unlock();
// Starts the socket system once (the callers of the built-ins that need it).
void Network_InitWinsock();
int Network_AllocSocketIndex();
// Every entry cleared without freeing (registration at start-up).
void Network_ClearTable();
// Counts the update passes: the post bound of each connection starts again with each.
uint64_t Network_UpdatePass();
// The clock of the connection time limits, in microseconds (tests); null restores the engine's.
void Network_SetClock(uint64_t (*clock)());

// The networking modules' own helpers; nothing outside src/io/net_* uses them.
namespace net_internal {

// One past the last table entry in use.
extern int g_tableEnd;
extern uint64_t g_updatePass;

struct Locked {
    Locked() { Network_Lock(); }
    ~Locked() { Network_Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

uint64_t Now();
long long Millis(uint64_t micros);
void SleepMs(int ms);
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
int NewMap();
void PostConnectionEvent(int eventType, int serverIndex, int clientIndex, int port, int otherPort, const std::string& ip);

}  // namespace net_internal
