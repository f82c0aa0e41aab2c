// libFuzzer target: a debugger code block decoded from raw request bytes, and the verifier over
// the same bytes taken as code. The first byte picks the watch or the condition form and the
// block's string count. A block that decodes must pass the verifier it was decoded under, and
// the verifier must answer any bytes (the sanitizers and the time limit catch a read past them
// or a walk that does not end).
#include <cstdlib>

#include "debug/debug_eval.h"
#include "debug/debug_packets.h"
#include "script/vm_verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    VM_VerifyBlock(data + 1, (size - 1) & ~size_t{3}, data[0] >> 1);
    DebugRequest request(data + 1, size - 1, 0);
    DebugCodeBlock block;
    if (!Debug_DecodeCodeBlock(&request, (data[0] & 1) != 0, &block)) return 0;
    if (!Debug_CheckCode(block.code.data(), block.code.size(), block.strings.size())) std::abort();
    return 0;
}
