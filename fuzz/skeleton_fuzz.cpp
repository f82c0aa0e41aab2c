// libFuzzer entry: one input through the skeleton readers (byte 0 picks the skeleton JSON, the
// atlas text or a scrambled sprite payload); a broken promise aborts.
#include <cstdlib>

#include "core/console.h"
#include "gfx/skeleton_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DummyConsole quiet;
    tagIConsole* error = g_ErrorConsole;
    tagIConsole* log = g_LogConsole;
    g_ErrorConsole = g_LogConsole = &quiet;
    const SkeletonInputResult result = Skeleton_RunInput(data, size);
    g_ErrorConsole = error;
    g_LogConsole = log;
    if (result == SkeletonInputResult::Broken) std::abort();
    return 0;
}
