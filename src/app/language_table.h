// The language table ("LANG"): the game's localised strings, per language a name, a region
// and one string per key, and the current language.
// Owns: the key and string arrays (the texts themselves live in the game data image).
// Invariant: the current index is -1 exactly when the table is empty, else a valid language.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk_reader.h"

struct LanguageRecord {
    const char* name = nullptr;
    const char* region = nullptr;
    std::vector<const char*> strings;  // one per key
};

bool LANG_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
void Language_Free();

const std::vector<const char*>& Language_Keys();
const std::vector<LanguageRecord>& Language_All();
int Language_Current();
// Exact name and region first, then the last entry of that name with an empty region,
// then the first of that name, else language 0. Null arguments or an empty table: nothing.
void Language_Select(const char* name, const char* region);
// Copies of the current language's name and region; false (both empty) when none.
bool Language_GetCurrent(std::string* name, std::string* region);
