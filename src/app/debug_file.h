// The debug side file ("<game>.twdebug"): per code entry a debug record and a source text,
// and the instance names the debugger link reads.
// Owns: the side file image and the tables that point into it.
// Invariant: every record and text handed out lies inside the side image; a record's
// entries fit the image; with no file, or a file whose size word is wrong, every lookup
// answers none (the image itself stays loaded for the debugger).
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Side file path for a game file path: everything from the last '.' replaced by
// ".twdebug"; empty when the name has no '.'.
std::string DebugFile_PathFor(const std::string& gamePath);

// Takes ownership of a copy of the side image and walks its chunks.
void Caddow_LoadDebugFile(const uint8_t* image, size_t size);
// Reads the side file of `gamePath` when it exists; false when there is none.
bool DebugFile_LoadFor(const std::string& gamePath);
void DebugFile_Free();

// The debug record of a code index: its entries and their count of 32-bit words.
const uint8_t* Caddow_GetDebugInfo(int codeIndex, uint32_t* words);
// The source text of a code index, or null.
const char* DebugFile_GetSource(int codeIndex);

const std::vector<uint8_t>& DebugFile_Image();
uint32_t DebugFile_InstanceCount();
const uint8_t* DebugFile_InstanceTable();  // null when none
