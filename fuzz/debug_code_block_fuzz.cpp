// libFuzzer target: a debugger code block decoded from raw request bytes. The first byte picks
// the watch or the condition form. A block that decodes must pass the structural checks it was
// decoded under (whole words, instructions and branch targets inside the code, string indices
// below the block's count), or the entry aborts.
#include <cstdlib>

#include "debug/debug_eval.h"
#include "debug/debug_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    DebugRequest request(data + 1, size - 1, 0);
    DebugCodeBlock block;
    if (!Debug_DecodeCodeBlock(&request, (data[0] & 1) != 0, &block)) return 0;
    if (!Debug_CheckCode(block.code.data(), block.code.size(), block.strings.size())) std::abort();
    return 0;
}
