// The room list (one template CRoom per room index, with its name), the room order (the
// sequence of room indexes the game goes through; its first entry is the first room), the
// "ROOM" reader and the cores of room_add, room_duplicate and room_assign.
// Owns: every template room and the names made at run time.
// Invariant: the room array and the name array always have the same length; an empty slot
// has neither a room nor a name.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk_reader.h"

struct CRoom;

CRoom* Room_Data(int index);
bool Room_Exists(int index);
const char* Room_Name(int index);
int Room_Count();
int Room_CountLive();
int Room_Find(const char* name);
// The first and last entries of the room order; -1 when the order is empty.
int Room_First();
int Room_Last();
int Room_Next(int room);
int Room_Previous(int room);
int Room_Add();
int Room_Duplicate(int index);
bool Room_Assign(int target, int source);
void Room_SetOrder(const std::vector<int>& order);
const std::vector<int>& Room_Order();

// Reads the ROOM chunk (every offset checked); on failure no room of the chunk is kept.
bool Room_Load(const ImageReader& image, uint32_t body, uint32_t size, int formatVersion, std::string* error);
void Room_ResetGlobals();
bool Room_Prepare();
void Room_FreeAll();
