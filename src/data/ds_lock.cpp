/*
 * Forwards lock, unlock and try-lock calls to one shared mutex, made on first use.
 */
#include "data/ds_lock.h"

#include "core/thread.h"

namespace {

CMutex& DsMutex() {
    static CMutex mutex("DsMutex");
    return mutex;
}

}  // namespace

void DS_Lock() { DsMutex().Lock(); }

void DS_Unlock() { DsMutex().Unlock(); }

bool DS_TryLock() { return DsMutex().TryLock(); }
