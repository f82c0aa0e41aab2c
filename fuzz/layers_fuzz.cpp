// libFuzzer entry: one input through the room layer list reader or the saved layer block
// parser; a broken promise aborts.
#include <cstdlib>

#include "layers/layer_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        Layer_InitPools();
        return true;
    }();
    (void)ready;
    if (!Layer_RunFuzzInput(data, size).empty()) std::abort();
    return 0;
}
