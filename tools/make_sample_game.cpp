// Writes the sample game (two rooms, a guide that tours them, restarts the game once and
// ends it) to the file named on the command line.
#include <cstdio>
#include <exception>

#include "support/sample_games.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_game <output file>\n");
        return 2;
    }
    pwtest::Bytes bytes;
    try {
        bytes = pwtest::BuildSampleGame();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample_game: %s\n", e.what());
        return 1;
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "make_sample_game: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
