// libFuzzer target: the input as a CSV file read into a recording grid; a cell set outside
// the grid the reader made aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io/text_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (pwtest::RunCsvText(data, size) < 0) std::abort();
    return 0;
}
