// libFuzzer target: one debugger request frame dispatched against a fake game (one script
// loaded from the test writer, replies dropped instead of sent). The first byte is the command
// number, the rest the arguments; the header is written around them. Every reply the link
// builds must carry its true length, or the entry aborts; breakpoints are cleared after each
// input, so the code is always whole again.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/game_data.h"
#include "debug/debug_inspect.h"
#include "debug/debug_packets.h"
#include "script/builtin_variables.h"
#include "script/function_registry.h"
#include "script/object_base.h"
#include "script/script_table.h"
#include "script/variables.h"
#include "script/vm.h"
#include "script/vm_debug.h"
#include "support/game_data_writer.h"

namespace {

void CheckReply(twSocket*, const uint8_t* data, size_t size) {
    uint32_t length = 0;
    if (size < 8) std::abort();
    std::memcpy(&length, data + 4, 4);
    if (length != size) std::abort();
}

void MakeGame() {
    static pwtest::Bytes file;
    static bool made = false;
    if (made) return;
    made = true;
    Code_Function_Free();
    Variable_InitBuiltIns();
    Variable_InitGlobalVarFlags();
    VM_Init();
    GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    pwtest::GameDataWriter writer;
    const int code = writer.AddCode("pwl_Script_main",
                                    "push.d 0\nconv.d.v\npop.v.v local.n\npush.v local.n\npush.d 1\nconv.d.v\n"
                                    "add.v.v\nret.v\n");
    writer.AddScript("main", code);
    file = writer.Build();
    Caddow_SetGameImage(file.data(), file.size());
    if (!Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
    if (!Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok) return;
    std::string error;
    Script_Prepare(&error);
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
    ProcessDebugPacket(nullptr, &reply, frame.data(), frame.size());
    Debug_ResetControl();
    Debug_ClearMessages();
    Debug_FreeOutput();
    return 0;
}
