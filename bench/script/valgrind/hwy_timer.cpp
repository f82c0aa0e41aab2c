// Stands in for the Highway library's timer calibration when a benchmark runs under valgrind.
// libhwy (loaded through libjxl by FFmpeg's decoders) measures its timer while it loads, with
// rdtscp, which valgrind does not decode on a processor whose CPUID leaves it out: the program
// stops with SIGILL before main. Preloaded (LD_PRELOAD) ahead of libhwy, this definition is the
// one the load-time calibration calls. The benchmarks never call Highway's timers, so nothing
// they measure changes; only the calibration's figure (unused) is fixed.
// Thread: the loader's, once, before main.
#include <cstdint>

namespace hwy::platform {

uint64_t TimerResolution();

// One tick: what the calibration would report for a timer with no measurable resolution.
__attribute__((visibility("default"))) uint64_t TimerResolution() { return 1; }

}  // namespace hwy::platform
