// The collector's heap for programs that run engine code outside a game (the fuzz targets and
// the tests that run their inputs): made once, before the first input, so that what an input
// makes is registered and a collection after it can free it.
// Main thread only.
#pragma once

#include "script/gc.h"

namespace pwtest {

inline void StartCollectorHeapOnce() {
    static const bool made = [] {
        GC_BeginLoading();
        GC_CreateGlobals(0);
        GC_EndLoading();
        return true;
    }();
    (void)made;
}

}  // namespace pwtest
