// libFuzzer target: one debugger request frame dispatched against a fake game (one script
// loaded from the test writer, replies dropped instead of sent). The first byte is the command
// number, the rest the arguments; the header is written around them. Every reply the link
// builds must carry its true length, or the entry aborts; breakpoints are cleared after each
// input, so the code is always whole again. The watches and conditions of one input run under
// the fuzz step bound, not the link's.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/debug_inspect.h"
#include "debug/debug_packets.h"
#include "debug_fuzz_game.h"
#include "script/vm_debug.h"

namespace {

void CheckReply(twSocket*, const uint8_t* data, size_t size) {
    uint32_t length = 0;
    if (size < 8) std::abort();
    std::memcpy(&length, data + 4, 4);
    if (length != size) std::abort();
}

void MakeGame() {
    static bool made = false;
    if (made) return;
    made = true;
    LoadDebugFuzzGame(nullptr);
    g_pDebugSend = CheckReply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MakeGame();
    if (size < 1) return 0;
    std::vector<uint8_t> frame(16 + size - 1);
    const uint32_t header[4] = {DEBUG_MAGIC, DEBUG_REQUEST_WORD, static_cast<uint32_t>(frame.size()), data[0]};
    std::memcpy(frame.data(), header, 16);
    if (size > 1) std::memcpy(frame.data() + 16, data + 1, size - 1);
    ReplyMemoryBuffer reply;
    WithDebugFuzzStepBound([&] { ProcessDebugPacket(nullptr, &reply, frame.data(), frame.size()); });
    Debug_ResetControl();
    Debug_ClearMessages();
    Debug_FreeOutput();
    DebugFuzzGame_EndAtExit();
    return 0;
}
