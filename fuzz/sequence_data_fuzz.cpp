// libFuzzer entry: a SEQN chunk body through its reader
// (tests/sequences/sequence_fuzz_input.h); a broken promise aborts.
#include <cstdlib>

#include "sequences/sequence_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Sequence_RunFuzzInput(SequenceFuzzReader::Sequences, data, size).empty()) std::abort();
    return 0;
}
