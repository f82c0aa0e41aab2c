// libFuzzer entry: one input through the image decoder its first bytes choose.
#include "assets/image_decode_input.h"
#include "core/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DummyConsole quiet;
    g_DebugConsole = &quiet;
    DecodeImageInput(data, size);
    return 0;
}
