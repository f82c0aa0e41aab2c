// libFuzzer target: the input as a high-score file read into the table; a broken promise of
// the table aborts.
#include <cstdlib>

#include "world/high_scores_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!HighScores_RunFuzzInput(data, size)) std::abort();
    return 0;
}
