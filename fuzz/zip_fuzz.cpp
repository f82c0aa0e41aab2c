// libFuzzer target: the input as an archive extracted into a temporary save area; a file
// written outside the target folder aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io/text_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pwtest::ZipRunArea area;
    if (!area.Run(data, size)) std::abort();
    return 0;
}
