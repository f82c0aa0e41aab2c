// Event maps and the asynchronous system events that input raises: gamepad connection
// changes, the end of a replay, gesture events.
// Owns: a handle table of small ordered maps (key -> real or text) and the queue of posted
// asynchronous events. The data-structure maps of scripts replace this table once they
// exist; until then a map here holds the least a receiver reads: keys in insertion order,
// a later value for a key replacing the earlier one.
// Invariant: a handle is the index of a live slot; a freed slot is reused lowest first and
// a stale handle finds nothing. Every queued event refers to a live map until it is taken.
// Threads: main thread only (the data-structure lock is not needed while input is the only
// writer).
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kAsyncEventSystem = 75;  // the system event of connection and replay notices

int InputMap_New();
bool InputMap_Exists(int map);
// False when the map does not exist.
bool InputMap_AddReal(int map, const char* key, double value);
bool InputMap_AddText(int map, const char* key, const char* text);
// Finds key; *isText tells which of number or text holds the value.
bool InputMap_Find(int map, const char* key, double* number, std::string* text = nullptr, bool* isText = nullptr);
int InputMap_Count(int map);
const char* InputMap_KeyAt(int map, int index);  // null outside the map
void InputMap_Free(int map);
void InputMap_FreeAll();
int InputMap_LiveCount();

// Posting hands the map to the receiver: the sink when one is installed, else the queue.
using AsyncEventSink = void (*)(int code, int map);
void InputEvents_SetAsyncSink(AsyncEventSink sink);
void InputEvents_PostAsync(int code, int map);
// Takes the oldest queued event; the taker frees its map.
bool InputEvents_TakeAsync(int* code, int* map);
// Drops every queued event and frees its map.
void InputEvents_ClearAsync();
