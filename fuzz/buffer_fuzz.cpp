// libFuzzer target: the input is a program of buffer operations on a buffer of any kind,
// then Base64 and inflate input (see tests/io/buffer_fuzz_driver.h).
#include <cstddef>
#include <cstdint>

#include "io/buffer_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pwtest::RunBufferProgram(data, size);
    return 0;
}
