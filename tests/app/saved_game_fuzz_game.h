// The fixed small game the saved-game fuzz target loads its inputs over (two rooms, one kept,
// instances with variables, two globals), shared by the target and its seed corpus: a save
// of this game is the seed. Started once per process; SavedGameFuzz_Free is the engine's
// shut-down of the world, the game file and the buffers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/game_data.h"
#include "app/input_state.h"
#include "app/saved_game.h"
#include "io/buffer.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "support/game_data_writer.h"
#include "world/event_lists.h"
#include "world/main_loop_tick.h"
#include "world/object_type.h"
#include "world/room_list.h"
#include "world/room_transitions.h"
#include "world/run_state.h"

inline std::vector<uint8_t>& SavedGameFuzz_File() {
    static std::vector<uint8_t> file;
    return file;
}

inline void SavedGameFuzz_Free() {
    if (g_GameRunning) Run_EndGame();
    Room_FreeAll();
    Run_FreeCarriedInstances();
    Instance_DeleteAll();
    Object_FreeEventLists();
    Object_FreeAll();
    IO_Quit();
    Caddow_FreeGameData();
    Buffer_FreeAll();
    SavedGameFuzz_File().clear();
    SavedGameFuzz_File().shrink_to_fit();
}

// Loads and starts the game once; `freeAtExit`: the game is freed when the process exits.
inline void SavedGameFuzz_Start(bool freeAtExit) {
    // The seed writer may start the game first without freeing it; a later caller that asks
    // for the free at exit still gets it.
    // The free is registered after the load, so it runs before the destructors of the
    // statics the load made (the instance map among them), not after.
    static bool started = false, freedAtExit = false;
    struct FreeAtExit {
        bool wanted;
        ~FreeAtExit() {
            if (wanted && !freedAtExit) {
                freedAtExit = true;
                std::atexit(SavedGameFuzz_Free);
            }
        }
    } registerFree{freeAtExit};
    if (started) return;
    started = true;
    static CodeErrorSuppressor quiet;  // for the whole run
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
    SavedGameFuzz_File() = w.Build();
    Caddow_SetGameImage(SavedGameFuzz_File().data(), SavedGameFuzz_File().size());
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

// The game saved as it stands.
inline std::vector<uint8_t> SavedGameFuzz_Save() {
    Buffer_Standard b(1024, eBuffer_Grow, 1);
    if (!SavedGame_Write(&b)) std::abort();
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Position());
}
