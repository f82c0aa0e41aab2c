// What the world benches share: the 16 x 16 box sprite their boxes, walls and movers wear, and
// the load of a written game whose one room then runs. A game that does not load stops the
// program, so a bench never times an empty room.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/game_data.h"
#include "script/instance.h"
#include "support/game_data_writer.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"

namespace world_bench {

// A 16 x 16 box, every pixel solid, rectangle collisions.
inline pwtest::SpriteDef BoxSprite()
{
    pwtest::SpriteDef box;
    box.name = "spr_box";
    box.versioned = false;
    box.frames = {pwtest::PageEntryDef{}};
    box.masks = {std::vector<uint8_t>(16 * 16, 1)};
    return box;
}

// Object 0 a solid wall wearing the box (sprite 0), object 1 the mover wearing `moverSprite`.
inline void AddWallAndMover(pwtest::GameDataWriter& w, uint32_t moverSprite)
{
    pwtest::ObjectDef wall;
    wall.name = "wall";
    wall.spriteWord = 0;
    wall.solid = true;
    w.AddObject(wall);
    pwtest::ObjectDef mover;
    mover.name = "mover";
    mover.spriteWord = moverSprite;
    w.AddObject(mover);
}

// Adds `room` as the whole room order and loads the game into the engine; `file` keeps the
// bytes, which the engine reads from for as long as it runs.
inline void LoadGame(pwtest::GameDataWriter& w, const pwtest::RoomDef& room, pwtest::Bytes& file)
{
    w.AddRoom(room);
    w.header().roomOrder = {0};
    file = w.Build();
    Caddow_SetGameImage(file.data(), file.size());
    if (!Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok ||
        !Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok)
        std::abort();
}

// Starts the loaded game: its room is made and its instances created.
inline void StartGame()
{
    g_GameRunning = 1;
    Run_StartGame();
}

// Loads and starts a game of one object, "box" (object 0), whose one room is empty.
inline void StartEmptyRoom(pwtest::Bytes& file)
{
    pwtest::GameDataWriter w;
    pwtest::ObjectDef box;
    box.name = "box";
    w.AddObject(box);
    LoadGame(w, pwtest::RoomDef{}, file);
    StartGame();
}

// A box outside any room under the next id the game takes, entered in the id map: its id.
inline int AddBoxOutsideRooms()
{
    const int id = Room_TakeInstanceId();
    Instance_Map().Insert(id, CInstance::Create(0, 0, id, 0, false));
    return id;
}

}  // namespace world_bench
