// libFuzzer entry: one text through the data-structure text readers, the JSON reader and
// json_decode.
#include "data/ds_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DS_RunFuzzInput(data, size);
    return 0;
}
