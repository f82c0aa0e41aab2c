// libFuzzer entry: one texture image through its creation and the set-up of its GPU copy.
#include "gfx/texture_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TextureData_RunFuzzInput(data, size);
    return 0;
}
