// Test helper: runs the engine binary on a written game in a folder of its own (the current
// folder of the run, with XDG_DATA_HOME under it) and keeps what it printed.
// Test code only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pwtest {

struct EngineOutcome {
    int status = -1000;              // exit status, or minus the signal number
    std::vector<std::string> lines;  // printed lines that start with one of the prefixes, in order
    std::string all;                 // everything printed, for failure messages
};

// Writes `game` as dir/game.win and runs `binary` on it with dir as its current folder;
// `extra` follows the other arguments.
EngineOutcome RunEngine(const char* binary, const std::filesystem::path& dir, const std::vector<uint8_t>& game,
                        const std::vector<std::string>& prefixes, const std::vector<std::string>& extra = {});

std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace pwtest
