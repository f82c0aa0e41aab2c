// libFuzzer target: the input as INI text, parsed, written and parsed again (see
// tests/io/text_fuzz_driver.h); a document that does not read back to itself aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io/text_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!pwtest::RunIniText(data, size)) std::abort();
    return 0;
}
