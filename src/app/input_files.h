// The two folders input reads and writes its files in: the save area (written by the game,
// read first for the mapping database) and the game's folder (read only). The shell sets
// them at platform start; until then both are the working folder.
// Owns: the two folder paths.
// Invariant: a name given by a game never reaches outside the folder it is read from or
// written to: absolute names and names with a ".." part are refused.
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

void InputFiles_SetFolders(const char* saveArea, const char* gameFolder);
const std::string& InputFiles_SaveArea();
const std::string& InputFiles_GameFolder();

// The whole file at path. False (and out empty) when it cannot be read.
bool InputFiles_ReadWhole(const std::string& path, std::vector<uint8_t>* out);
// The name inside the save area, else inside the game folder.
bool InputFiles_ReadSaveFirst(const char* name, std::vector<uint8_t>* out);
// The name inside the game folder, else inside the save area.
bool InputFiles_ReadGameFirst(const char* name, std::vector<uint8_t>* out);
// Writes the bytes as the named file of the save area, replacing it.
bool InputFiles_WriteSave(const char* name, const void* data, size_t size);
