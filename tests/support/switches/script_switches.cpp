// The script engine's switches that tests flip: put back after every test of each suite that
// links the test support library (compiled into each of those programs, not into the library,
// so that its registrations are never dropped by the linker).
#include "script/game_code.h"
#include "script/gc.h"
#include "script/runtime_error.h"
#include "test_switches.h"

namespace {

pwtest::WatchSwitch version15("GameCode_IsVersion15", [] { return GameCode_IsVersion15() ? 1LL : 0LL; },
                              [](long long v) { GameCode_SetVersion15(v != 0); });
pwtest::WatchSwitch gcEnabled("g_GCEnabled", [] { return g_GCEnabled ? 1LL : 0LL; },
                              [](long long v) { g_GCEnabled = v != 0; });
pwtest::WatchSwitch gcAutomatic("g_GCAutomatic", [] { return g_GCAutomatic ? 1LL : 0LL; },
                                [](long long v) { g_GCAutomatic = v != 0; });
pwtest::WatchSwitch errorsFatal("g_CodeErrorsFatal", [] { return g_CodeErrorsFatal ? 1LL : 0LL; },
                                [](long long v) { g_CodeErrorsFatal = v != 0; });

} // namespace
