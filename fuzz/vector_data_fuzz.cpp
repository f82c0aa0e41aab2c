// libFuzzer entry: one input through the vector sprite reader and a sprite's loader; a broken
// promise aborts.
#include <cstdlib>

#include "assets/vector_data_input.h"
#include "core/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DummyConsole quiet;
    g_ErrorConsole = &quiet;
    if (VectorData_RunInput(data, size) == VectorInputResult::Broken) std::abort();
    return 0;
}
