// Instance and game commands: the engine side of the instance, room and game built-ins
// (creating instances at a depth or on a layer, optionally owned by a sequence; destroying
// and changing instances, also by position; counting them and finding the nearest or
// furthest; going to another room, ending and restarting the game), and the game-end code
// list they run.
// Owns: the game-end list and the mark that game-end code is running.
// Invariant: a command changes the room or the game only through the pending room code,
// which the tick acts on after the frame; destruction only marks instances, the purge
// between stages removes them.
// Main thread only, inside script execution.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class TWObjectBase;

// With INSTANCE_IN_SEQUENCE, the flag of an instance made for a sequence (the owner, a
// collector object, is then referenced from the instance).
constexpr uint32_t INSTANCE_SEQUENCE_CREATED = 0x10000;

// Each returns the new instance, or null (no room, no object, no layer).
CInstance* Command_CreateInstanceDepth(int objectIndex, float x, float y, int depth, TWObjectBase* owner = nullptr);
CInstance* Command_CreateInstanceLayer(int objectIndex, float x, float y, int layerId, TWObjectBase* owner = nullptr);
CInstance* Command_CreateInstanceLayerName(int objectIndex, float x, float y, const char* layerName,
                                           TWObjectBase* owner = nullptr);
void Command_DestroyInstance(TWObjectBase* target);
int Instance_DestroyTarget(TWObjectBase* self, TWObjectBase* other, int target, bool runDestroyEvent);
// Every active instance whose shape holds the point (precise), destroyed with its events.
void Command_PositionDestroy(float x, float y);
// Destroy and clean-up events (unless being destroyed), the change, then pre-create and
// create of the new object; without performEvents the change alone.
void Command_ChangeInstance(TWObjectBase* self, int objectIndex, bool performEvents);
void Command_PositionChange(float x, float y, int objectIndex, bool performEvents);
// By the instances' positions (not their boxes); the first met wins ties. Null for ids and
// targets without an object.
CInstance* Command_InstanceNearest(float x, float y, int target);
CInstance* Command_InstanceFurthest(float x, float y, int target);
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

