// The script engine's switches that tests flip: put back after every test of each suite that
// links the test support library (compiled into each of those programs, not into the library,
// so that its registrations are never dropped by the linker).
#include "core/console.h"
#include "script/game_code.h"
#include "script/gc.h"
#include "script/runtime_error.h"
#include "test_switches.h"

void Console_SetSkeletonErrorCount(int count);

namespace {

pwtest::WatchSwitch version15("GameCode_IsVersion15", [] { return GameCode_IsVersion15() ? 1LL : 0LL; },
                              [](long long v) { GameCode_SetVersion15(v != 0); });
pwtest::WatchSwitch gcEnabled("g_GCEnabled", [] { return g_GCEnabled ? 1LL : 0LL; },
                              [](long long v) { g_GCEnabled = v != 0; });
pwtest::WatchSwitch gcAutomatic("g_GCAutomatic", [] { return g_GCAutomatic ? 1LL : 0LL; },
                                [](long long v) { g_GCAutomatic = v != 0; });
pwtest::WatchSwitch errorsFatal("g_CodeErrorsFatal", [] { return g_CodeErrorsFatal ? 1LL : 0LL; },
                                [](long long v) { g_CodeErrorsFatal = v != 0; });

// Games loaded with damaged skeleton payloads count errors the start-up reports. The setter is
// the console's (core/console.cpp), declared here only: tests alone put a count back.
pwtest::WatchSwitch skeletonErrors("Console_SkeletonErrorCount", [] { return static_cast<long long>(Console_SkeletonErrorCount()); },
                                   [](long long v) { Console_SetSkeletonErrorCount(static_cast<int>(v)); });

} // namespace
