// Writes the seed corpus of every fuzz target (tests/support/fuzz_seeds): one folder per
// target under <folder>, named as the target's source (fuzz/<name>_fuzz.cpp), one file per
// seed. Usage: make_fuzz_seeds <folder>; then fuzz_<name> <folder>/<name>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fuzz_seeds/fuzz_seeds.h"

// Takes the target names from the seed library and, for each in turn, makes its folder and writes
// its seeds as raw bytes. The first failure ends the run with 1, leaving files already written in
// place; a wrong argument count gives 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    int total = 0;
    for (const std::string& target : pwtest::FuzzTargets()) {
        const std::filesystem::path folder = root / target;
        std::error_code error;
        // Also makes the root when needed, and a folder that already exists is no error, so a
        // rerun works.
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::fprintf(stderr, "cannot make %s: %s\n", folder.c_str(), error.message().c_str());
            return 1;
        }
        const std::vector<pwtest::SeedBytes> seeds = pwtest::FuzzSeeds(target);
        if (seeds.empty()) {
            std::fprintf(stderr, "no seeds for %s\n", target.c_str());
            return 1;
        }
        int n = 0;
        for (const pwtest::SeedBytes& seed : seeds) {
            // Numbering restarts per target: three seeds give seed_0 to seed_2. A rerun overwrites
            // those names but leaves higher-numbered files.
            const std::filesystem::path file = folder / ("seed_" + std::to_string(n++));
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
            // Closing flushes the buffer, so the test below catches late write errors as well as a
            // failed open.
            out.close();
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                return 1;
            }
        }
        std::printf("%s: %d seeds\n", target.c_str(), n);
        total += n;
    }
    std::printf("%d seeds written under %s\n", total, argv[1]);
    return 0;
}
