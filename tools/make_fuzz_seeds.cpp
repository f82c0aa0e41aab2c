// Writes the seed corpus of fuzz_game_data: game files whose SPRT, BGND and FONT chunks take
// every layout, version, kind and layer mode the readers know, and PATH chunks of both kinds
// (the same seeds the loader's
// mutation test damages). Usage: make_fuzz_seeds <folder>; then
// fuzz_game_data <folder>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/asset_seed_games.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot make %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    int n = 0;
    auto write = [&](const pwtest::Bytes& seed, const char* stem) {
        const std::filesystem::path file = folder / (stem + std::to_string(n++) + ".win");
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        out.close();
        if (!out) std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return static_cast<bool>(out);
    };
    for (const pwtest::Bytes& seed : pwtest::SpriteAndBackgroundSeedGames())
        if (!write(seed, "sprites_")) return 1;
    for (const pwtest::Bytes& seed : pwtest::PathSeedGames())
        if (!write(seed, "paths_")) return 1;
    for (const pwtest::Bytes& seed : pwtest::FontSeedGames())
        if (!write(seed, "fonts_")) return 1;
    std::printf("%d seeds written to %s\n", n, argv[1]);
    return 0;
}
