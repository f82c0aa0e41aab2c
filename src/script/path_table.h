// The path table: every path of the game, those of the game data file's PATH chunk and those
// scripts make while the game runs, addressed by index.
// Owns: the paths and their names (memory manager blocks).
// Invariant: indices never move; a deleted path (or an empty record of the chunk) leaves an
// empty entry with a null path and a null name, and new paths are appended. An entry that
// `Path_Assign` recreated has a path but no name.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

class CPath;
class ImageReader;

// Start-up: an empty table.
void Path_Init();
// Reads the PATH chunk (body and size inside `image`): u32 count, count u32 record offsets
// (0: an empty entry). The table is replaced only when the whole chunk reads; a record whose
// fields, name or points leave the chunk's file refuses the chunk with *error set.
bool Path_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
// A new default path named "__newpath<index>"; returns its index.
int Path_Add();
// A copy of the path at `index`, appended and named likewise; -1 when there is none.
int Path_Duplicate(int index);
// The target becomes a copy of the source; an empty target entry gets a new, unnamed path.
// False when either index is bad; assigning a path to itself is a runtime error.
bool Path_Assign(int target, int source);
// Frees the path and its name; false when the entry holds no path.
bool Path_Delete(int index);
// The path at `index`, or null (outside the table or empty).
CPath* Path_Data(int index);
bool Path_Exists(int index);
// The first existing path named exactly `name`, else -1.
int Path_Find(const char* name);
// The name of an existing path ("" for one that Path_Assign recreated), else "<undefined>".
const char* Path_Name(int index);
// Entries in use, empty ones included.
int Path_Count();
// Entries that hold a path.
int Path_CountLive();
// Frees every path; the table is empty afterwards.
void Path_FreeAll();
void Path_Shutdown();
