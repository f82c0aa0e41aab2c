// The seed corpus of every libFuzzer target under fuzz/: inputs each target's format checks
// take, made with the libraries and the test writer (no outside files). tools/make_fuzz_seeds
// writes them as files, one folder per target; the fuzz entry test runs each entry point over
// its seeds in the ordinary suite.
// Invariant: every target named by FuzzTargets has at least one seed.
// Main thread only (the camera and layer seeds go through the engine's own writers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pwtest {

using SeedBytes = std::vector<uint8_t>;

// The fuzz targets, by the name of their source (fuzz/<name>_fuzz.cpp, target fuzz_<name>).
const std::vector<std::string>& FuzzTargets();
// The seeds of one target; none for a name FuzzTargets does not hold.
std::vector<SeedBytes> FuzzSeeds(const std::string& target);

}  // namespace pwtest
