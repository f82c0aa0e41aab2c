// Room transitions: the first start of the game, entering and leaving rooms, switching,
// restarting and ending, with the events each runs in order; the table of running room
// copies (kept after leaving for persistent rooms) and the persistent instances carried from
// one room to the next.
// Owns: the persistent-room table (every running CRoom) and the carried instances.
// Invariant: g_RunRoom is null or the table's entry at the current room index; carried
// instances exist only between the end of one room and the start of the next.
// Main thread only, inside the tick's frame lock or during start-up and shut-down.
#pragma once

#include <vector>

struct CRoom;

void Run_Prepare();
void Run_Start();
int Run_StartGame();
void Run_StartRoom(int roomIndex, bool gameStart);
void Run_EndRoom(bool gameEnd);
int SwitchRoom(int roomIndex);
int Run_EndGame();
void Run_SetRunningRoom(CRoom* room);
void Run_FreeCarriedInstances();
// The persistent-room table by room index (null where no copy runs or is kept).
std::vector<CRoom*>& Run_RoomTable();
// Frees every running room copy (shut-down).
void Run_FreeRoomTable();

// Whether a carried persistent instance has this id (room copy passes such records over).
bool Run_CarriedHasId(int id);
// Detaches every carried instance that is still filed in `room`.
void Run_DetachCarriedFrom(CRoom* room);
int Run_CarriedCount();
