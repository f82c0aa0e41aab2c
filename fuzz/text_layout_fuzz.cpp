// libFuzzer entry: random UTF-8 with widths and alignments through line breaking, the box
// layout and the measures.
#include "gfx/text_layout_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TextLayout_RunFuzzInput(data, size);
    return 0;
}
