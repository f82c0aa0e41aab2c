// libFuzzer entry: one image file through the pipeline that makes a sprite of it.
#include "core/console.h"
#include "gfx/sprite_image_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DummyConsole quiet;
    tagIConsole* debug = g_DebugConsole;
    tagIConsole* log = g_LogConsole;
    g_DebugConsole = g_LogConsole = &quiet;
    SpriteImage_RunFuzzInput(data, size);
    g_DebugConsole = debug;
    g_LogConsole = log;
    return 0;
}
