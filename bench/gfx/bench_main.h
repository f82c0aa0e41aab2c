// The main of the renderer benchmarks: the benchmarks asked for on the command line, then what
// the program set up, released in its own order (a device before the window that holds its
// context), and the platform last.
#pragma once

#include <benchmark/benchmark.h>

#include "platform/platform.h"

namespace benchmain {

inline int Run(int argc, char** argv, void (*release)())
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    release();
    Platform_Install(nullptr);
    return 0;
}

}  // namespace benchmain
