// One input through the high-score file reader, then the table's promises checked: ten
// places, each name absent or at most the longest name the reader accepts. Shared by the
// libFuzzer target and the mutation test; false when a promise is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "world/high_scores.h"

inline bool HighScores_RunFuzzInput(const uint8_t* data, size_t size)
{
    HighScore_Init();
    HighScore_LoadFromMemory(data, size, "fuzz input");
    for (int place = 1; place <= kHighScoreCount; ++place) {
        const char* name = HighScore_GetName(place);
        if (name && std::strlen(name) > kHighScoreMaxNameBytes) return false;
        (void)HighScore_GetValue(place);
    }
    // The table keeps working after any file: an add of the greatest value takes a place
    // unless all ten already hold it.
    HighScore_Add("probe", 2147483647);
    bool full = true;
    for (int place = 1; place <= kHighScoreCount; ++place) {
        const char* name = HighScore_GetName(place);
        if (name && std::strcmp(name, "probe") == 0) return true;
        full = full && HighScore_GetValue(place) == 2147483647;
    }
    return full;
}
