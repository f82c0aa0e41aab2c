// Test helper: runs the engine binary on a written game in a folder of its own (the current
// folder of the run, with XDG_DATA_HOME under it) and keeps what it printed.
// Test code only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pwtest {

struct EngineOutcome {
    int status = -1000;              // exit status, or minus the signal number
    std::vector<std::string> lines;  // printed lines that start with one of the prefixes, in order
    std::string errorConsole;        // the error console's text, when it was kept apart
    std::string all;                 // everything printed, for failure messages
    bool timedOut = false;           // ended by the run's time limit
    long peakKilobytes = 0;          // the most memory the run held at once
};

struct EngineRunOptions {
    std::string optionsIni;               // written beside the game when not empty
    std::vector<std::string> extraArgs;   // after the other command-line arguments
    bool errorConsoleApart = false;       // "-debugoutput": the error console in a file of its own
    // Variables set in the engine's environment (replacing the test's own value of that name).
    std::vector<std::pair<std::string, std::string>> environment;
    // A hang guard: a run still going after this many seconds is killed (0: no limit).
    double timeLimitSeconds = 0;
};

// Writes `game` as dir/game.win and runs `binary` on it with dir as its current folder or,
// when `startIn` is given, with that folder as its current folder and the game named
// relative to it.
EngineOutcome RunEngine(const char* binary, const std::filesystem::path& dir, const std::vector<uint8_t>& game,
                        const std::vector<std::string>& prefixes, const EngineRunOptions& options = {},
                        const std::filesystem::path& startIn = {});

// The same run, with `whileRunning` called with the engine's process id once it runs, before
// the run is waited for (a test that signals the engine or watches it from outside).
EngineOutcome RunEngineWatched(const char* binary, const std::filesystem::path& dir, const std::vector<uint8_t>& game,
                               const std::vector<std::string>& prefixes, const EngineRunOptions& options,
                               const std::function<void(int pid)>& whileRunning);

std::string ReadWholeFile(const std::filesystem::path& path);

// Whether the difference of two runs' peaks says how much more one of them held. The sanitizer's
// allocator keeps the pages of every size class a run has used and a quarantine of freed memory,
// so there a difference moves by a hundred MB from run to run: tests compare peaks in the
// release build only (the sanitizer build still checks what those games do with their memory).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeaksCompare = false;
#else
inline constexpr bool kPeaksCompare = true;
#endif

}  // namespace pwtest
