// Instance and game commands: the engine side of the instance, room and game built-ins
// (creating and destroying instances, counting them, going to another room, ending and
// restarting the game), and the game-end code list they run.
// Owns: the game-end list and the mark that game-end code is running.
// Invariant: a command changes the room or the game only through the pending room code,
// which the tick acts on after the frame; destruction only marks instances, the purge
// between stages removes them.
// Main thread only, inside script execution.
#pragma once

#include <vector>

class CInstance;
class TWObjectBase;

CInstance* Command_CreateInstanceDepth(int objectIndex, float x, float y, int depth);
void Command_DestroyInstance(TWObjectBase* target);
int Instance_DestroyTarget(TWObjectBase* self, TWObjectBase* other, int target, bool runDestroyEvent);
int Command_InstanceNumber(int target);
void Command_RoomGoto(int roomIndex);
void Command_RoomRestart();
void Command_RoomGotoNext();
void Command_RoomGotoPrevious();
void Command_GameEnd();
void Command_GameRestart();
const char* Command_MessageWithNumber(const char* message, int number);

// The "PWEN" list of code indexes run once at game end (count -1 once spent).
void Run_SetGameEndList(const std::vector<int>& codeIndexes);
bool Run_GameEndCodeRunning();

// Registers the game family's built-ins of this subsystem, in the family's order.
void Game_RegisterFunctions();
