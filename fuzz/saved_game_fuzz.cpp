// libFuzzer target: the input is a saved game, loaded over a fixed small game (two rooms,
// one kept, instances with variables, two globals). A save that is refused must leave the
// game exactly as it was; one that is taken must save and load again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/game_data.h"
#include "app/input_state.h"
#include "app/saved_game.h"
#include "core/console.h"
#include "io/buffer.h"
#include "script/global_variables.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "support/game_data_writer.h"
#include "world/main_loop_tick.h"
#include "world/room_transitions.h"
#include "world/run_state.h"

namespace {

std::vector<uint8_t> g_game;

std::vector<uint8_t> Save() {
    Buffer_Standard b(1024, eBuffer_Grow, 1);
    if (!SavedGame_Write(&b)) std::abort();
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Position());
}

bool Load(const uint8_t* data, size_t size) {
    Buffer_Standard b(static_cast<int>(size), eBuffer_Grow, 1);
    if (size) b.WriteData(data, 1, static_cast<int>(size));
    b.Seek(0, 0);
    try {
        return SavedGame_Read(&b);
    } catch (const std::exception&) {
        return false;
    }
}

void StartOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    CodeErrorSuppressor* quiet = new CodeErrorSuppressor();  // kept for the whole run
    (void)quiet;
    pwtest::GameDataWriter w;
    pwtest::ObjectDef thing;
    thing.name = "thing";
    const int obj = w.AddObject(thing);
    pwtest::RoomDef first, kept;
    first.instances = {{0, 0, obj, 100100}, {8, 8, obj, 100101}};
    first.tiles = {pwtest::RoomTileDef{}};
    kept.persistent = true;
    kept.instances = {{1, 2, obj, 100200}};
    w.AddRoom(first);
    w.AddRoom(kept);
    w.header().lastInstanceId = 100300;
    w.header().roomOrder = {0, 1};
    g_game = w.Build();
    Caddow_SetGameImage(g_game.data(), g_game.size());
    if (!Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok ||
        !Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok)
        std::abort();
    if (!GlobalObject) GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Variable_SetDeclaredGlobals({100010, 100011});
    IO_Init();
    g_FrameLimit = false;
    g_NewRoom = ROOM_CODE_NONE;
    g_GameRunning = 1;
    Run_StartGame();
    g_NewRoom = 1;
    Mainloop_Tick();
    g_NewRoom = 0;
    Mainloop_Tick();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartOnce();
    const std::vector<uint8_t> before = Save();
    if (!Load(data, size)) {
        if (Save() != before) std::abort();
    } else {
        const std::vector<uint8_t> written = Save();
        if (!Load(written.data(), written.size())) std::abort();
        Load(before.data(), before.size());
    }
    return 0;
}
