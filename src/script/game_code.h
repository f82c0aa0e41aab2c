// The code-bearing tables of the loaded game data image: the image range, the string table
// ("STRG"), the code entries ("CODE") and the code region that occurrence chains may touch.
// Invariant: every pointer handed out (string, name, bytecode) lies inside the image and was
// checked against its bounds when the table was built; the tables are empty whenever no
// image is set. The image belongs to the loader; these tables only view it.
// Main thread only (filled by the loader's pre-scan, read by code units and the VM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/chunk_reader.h"

struct CodeEntry {
    const char* name = nullptr;  // null for a zero name reference
    uint8_t* bytecode = nullptr; // inside the image
    uint32_t length = 0;         // bytes
    uint16_t locals = 0;         // format 15 and later
    uint16_t argWord = 0;        // format 15 and later
    uint32_t blockOffset = 0;    // format 15: offset inside a block shared with an earlier entry
    uint32_t fileOffset = 0;     // of the entry record
};

// Sets the image the tables refer to and clears them. Null clears everything.
void GameCode_SetImage(uint8_t* base, size_t size);
const ImageReader& GameCode_Image();
// True when the pointer lies inside the loaded game data image.
bool GameData_Contains(const void* p);

// Format 15 and later lays code entries and variable chunks out differently.
void GameCode_SetVersion15(bool on);
bool GameCode_IsVersion15();

// Reads and checks the "STRG" body (u32 count, count offsets of string records).
bool GameCode_LoadStrings(uint32_t body, uint32_t size, std::string* error);
// Reads and checks the "CODE" body (u32 count, count offsets of code entries) with the
// current format flag; builds the code region.
bool GameCode_LoadCode(uint32_t body, uint32_t size, std::string* error);
bool GameCode_HasCode();

int String_Count();
const char* String_Get(int index);  // null outside the table

int Code_EntryCount();
const CodeEntry* Code_GetEntry(int index);  // null outside the table

// True when [offset, offset + bytes) lies inside the bytecode of one code entry.
bool GameCode_InCodeRegion(uint64_t offset, uint64_t bytes);
// The same answer; *hint (start it at 0) remembers where the last answer was found, so a walk
// that moves forward through the code finds the next place without a search.
bool GameCode_InCodeRegionNear(uint64_t offset, uint64_t bytes, size_t* hint);
// Number of 4-byte words the code region spans from its first byte (for visit maps), and
// the file offset where it starts.
uint64_t GameCode_RegionStart();
uint64_t GameCode_RegionEnd();
