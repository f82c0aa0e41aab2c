// Deterministic mutation runs of the INI, CSV and zip fuzz drivers: seeded mutations of small
// valid inputs keep their properties (INI documents read back to themselves, CSV cells stay
// in their grid, archives write only below their target) without a sanitizer report.
#include <gtest/gtest.h>
#include <zip.h>

#include <random>
#include <string>
#include <vector>

#include "core/console_capture.h"
#include "io/text_fuzz_driver.h"

namespace {

// Turns a literal seed into bytes. The literal reaches std::string as a C string, so a seed
// holding a zero byte would be cut off there.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Flips, inserts, deletes or duplicates a few bytes of the seed.
std::vector<uint8_t> Mutate(const std::vector<uint8_t>& seed, std::mt19937& rng) {
    std::vector<uint8_t> out = seed;
    // Characters that quote, separate or comment in the text formats, plus two extreme byte
    // values. An inserted 0 also shortens an INI input, because RunIniText hands the parser a C
    // string.
    static const uint8_t kInteresting[] = {'\n', '\r', '"', '\'', ',', '[', ']', '=', ';', '#', 0, 0xFF, '\\', ' '};
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        // An empty input would mean a remainder by zero, so the position falls back to 0.
        // Inserting there is still valid, and the other edits skip an empty vector.
        const size_t at = out.empty() ? 0 : rng() % out.size();
        switch (rng() % 4) {
            case 0:
                if (!out.empty()) out[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1: out.insert(out.begin() + static_cast<long>(at), kInteresting[rng() % sizeof kInteresting]); break;
            case 2:
                if (!out.empty()) out.erase(out.begin() + static_cast<long>(at));
                break;
            default:
                if (!out.empty()) {
                    // The run is cut at the end of the input: with 3 bytes left and a drawn length
                    // of 10, 3 are copied.
                    const size_t len = std::min<size_t>(out.size() - at, 1 + rng() % 16);
                    // Copied out first, because vector::insert must not be given a range of the
                    // vector it changes.
                    std::vector<uint8_t> piece(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + len));
                    out.insert(out.begin() + static_cast<long>(rng() % out.size()), piece.begin(), piece.end());
                }
        }
    }
    return out;
}

TEST(TextMutation, IniDocumentsReadBackToThemselves) {
    // The seed repeats a section and a key, mixes both quote styles and both comment signs, and
    // ends in a section with no keys.
    const auto seed = Bytes(
        "; settings\n[audio]\nvolume=\"3.000000\"\nmuted = 0\n\n[player]\nname='Ann \"the\" first'\n"
        "# comment\nscore=12 ; trailing\n[audio]\nvolume=4\n[empty]\n");
    std::mt19937 rng(20261213);
    CaptureErrors quiet;
    int runs = 0;
    for (int round = 0; round < 3000; ++round) {
        const auto input = Mutate(seed, rng);
        ASSERT_TRUE(pwtest::RunIniText(input.data(), input.size()))
            << std::string(input.begin(), input.end());
        ++runs;
    }
    EXPECT_EQ(runs, 3000);
}

TEST(TextMutation, CsvCellsStayInTheirGrid) {
    // Mixes both line endings, a quoted comma, a quoted line break and doubled quotes. The last
    // row has four fields where the others have three, so the grid width can't come from the first
    // row alone.
    const auto seed = Bytes("name,score,note\r\nAnn,12,\"quoted, with comma\"\nBob,,\"two\nlines\"\n\"\"\"x\"\"\",3,4,5\n");
    std::mt19937 rng(7);
    int cells = 0;
    for (int round = 0; round < 3000; ++round) {
        const auto input = Mutate(seed, rng);
        const int n = pwtest::RunCsvText(input.data(), input.size());
        ASSERT_GE(n, 0) << std::string(input.begin(), input.end());
        cells += n;
    }
    // A reader that set no cells would pass every round above. This asks for more than 3 cells per
    // input on average, against 13 fields in the seed.
    EXPECT_GT(cells, 10000);
}

std::vector<uint8_t> SeedArchive() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* z = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    // Closing the archive gives up its reference to the source. This extra one keeps the written
    // bytes readable until zip_source_free below.
    zip_source_keep(memory);
    static const char kPlain[] = "plain text stored as it is", kPacked[] = "packed packed packed packed packed";
    // libzip reads the buffers only when the archive is closed, so they have to outlive this call;
    // static arrays do.
    const zip_int64_t a = zip_file_add(z, "dir/plain.txt", zip_source_buffer(z, kPlain, sizeof kPlain - 1, 0), 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(a), ZIP_CM_STORE, 0);
    zip_file_add(z, "packed.txt", zip_source_buffer(z, kPacked, sizeof kPacked - 1, 0), 0);
    zip_dir_add(z, "empty", 0);
    zip_close(z);
    std::vector<uint8_t> out;
    if (zip_source_open(memory) == 0) {
        zip_source_seek(memory, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(memory);
        zip_source_seek(memory, 0, SEEK_SET);
        out.resize(static_cast<size_t>(size));
        zip_source_read(memory, out.data(), static_cast<zip_uint64_t>(size));
        zip_source_close(memory);
    }
    zip_source_free(memory);
    return out;
}

TEST(TextMutation, ArchivesWriteOnlyBelowTheirTarget) {
    const auto seed = SeedArchive();
    ASSERT_GT(seed.size(), 100u);
    pwtest::ZipRunArea area;
    int entries = 0;
    ASSERT_TRUE(area.Run(seed.data(), seed.size(), &entries));
    // Two files and one folder. Running the seed unchanged first shows that extraction works, so
    // the mutated rounds don't pass merely because nothing is written.
    EXPECT_EQ(entries, 3);
    std::mt19937 rng(11);
    CaptureErrors quietErrors;
    CaptureDebug quietDebug;
    for (int round = 0; round < 300; ++round) {
        const auto input = Mutate(seed, rng);
        // The entry count is left open, as a mutated archive may be refused. The generator's seed
        // is fixed, so the round number is enough to reproduce an input.
        ASSERT_TRUE(area.Run(input.data(), input.size())) << "round " << round;
    }
}

}  // namespace
