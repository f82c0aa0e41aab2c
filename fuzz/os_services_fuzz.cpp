// libFuzzer target: the input as a locale name and as a URL (see
// tests/platform/os_services_fuzz_input.h); a broken promise, or a refused URL that reaches
// the opener, aborts. The fake backend is installed, so nothing is ever started.
#include <cstdlib>

#include "platform/os_services_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!pwtest::OSServices_RunFuzzInput(data, size)) std::abort();
    return 0;
}
