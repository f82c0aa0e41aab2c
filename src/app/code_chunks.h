// Load-time work on the code chunks: binding "VARI" variable names and "FUNC" function
// names into the bytecode by walking their occurrence chains, the rewrite of code written
// in formats older than 15, and the "GLOB" and "PWEN" index lists.
// Owns: the variable counts of "VARI", the game-end list, and the map of code bytes that
// chains have patched during the current load.
// Invariant: a chain link is patched only when the whole patched word lies inside the
// bytecode of a code entry and no other link of any chain has patched it before in this
// load; so a corrupt chain can neither write outside the code nor loop.
// Main thread only; runs while the game data image is being loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk_reader.h"

struct VariableCounts {
    int globals = 0;
    int instances = 0;
    int largestLocals = 0;
};
const VariableCounts& Code_VariableCounts();

// Each returns false with *error set when the chunk cannot be bound. An unresolved name
// gives "Error on load\nUnable to find variable %s\n" / "...function %s\n".
// A VARI body under 32 bytes is no error: the game then has no variables (*empty is set).
bool VARI_Load(const ImageReader& image, uint32_t body, uint32_t size, bool* empty, std::string* error);
bool FUNC_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
// Main-pass CODE work: rewrites older formats' opcodes in place.
void CODE_RemapOldCode();
// "GLOB" and "PWEN" bodies: u32 count, count u32 code indices.
bool Code_ReadIndexList(const ImageReader& image, uint32_t body, uint32_t size, std::vector<int>* out,
                        std::string* error);

// The game-end list ("PWEN"); -1 count after it has run.
void Code_SetGameEndList(std::vector<int> list);
const std::vector<int>& Code_GameEndList();

// Forgets the patched-word map (a new load starts).
void CodeChunks_Reset();
