// The data-structure lock ("DsMutex"): held while script data is converted to or from the
// data structures and JSON, and while a data structure is freed by index.
// Invariant: the lock is re-entrant; every DS_Lock is matched by one DS_Unlock on the same
// thread (DsLockGuard does it on every exit path).
// Threads: any thread.
#pragma once

void DS_Lock();
void DS_Unlock();
// Takes the lock only when no other thread holds it.
bool DS_TryLock();

class DsLockGuard {
public:
    DsLockGuard() { DS_Lock(); }
    ~DsLockGuard() { DS_Unlock(); }
    DsLockGuard(const DsLockGuard&) = delete;
    DsLockGuard& operator=(const DsLockGuard&) = delete;
};
