// The shell's switches that a loaded game sets and no test fixture frees: put back after every
// test of the shell's program by the test main.
#include "app/gamepad.h"
#include "test_switches.h"

namespace {

// The header's gamepad bits decide whether standard controllers are read at all.
pwtest::WatchSwitch gamepadHeader("Gamepad_HeaderFlags", [] { return static_cast<long long>(Gamepad_HeaderFlags()); },
                                  [](long long v) { Gamepad_SetHeaderFlags(static_cast<uint32_t>(v)); });

} // namespace
