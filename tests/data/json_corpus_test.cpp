// The JSON reader over the JSONTestSuite parsing corpus (tests/corpus/json): documents that
// must be accepted are, documents that must be refused are, and the ones left to the reader
// end without a crash. The reader's own rules accept or refuse some documents the corpus
// rules otherwise; each is named here with the rule that decides it, and the test fails when
// a named document no longer behaves as listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/console_capture.h"
#include "data/ds_json.h"
#include "data/ds_pools.h"
#include "data/json_tokener.h"
#include "data/json_value.h"
#include "support/corpus.h"

namespace {

namespace fs = std::filesystem;

// Feeds the corpus files to JSON_Parse and checks its answer against the first letter of the file
// name: 'y' must be accepted, 'n' must be refused, and other letters may go either way. The two
// tables turn that expectation round for the names they hold, and their rule texts are printed
// when such a document fails the check. Each test builds its own Corpus, which loads the whole
// folder into memory. The second test sends the accepted object documents through the map
// functions, which take C strings, so documents holding a zero byte are left out there.
fs::path CorpusFolder() { return pwtest::CorpusPath("json/test_parsing"); }

// Binary mode keeps the bytes as they are on disk, with no line-end translation. A file that
// cannot be opened gives an empty string and no error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parses from a block of exactly the file's size, so a read past the end is caught under the
// sanitizer. A zero byte inside the file ends the text, as it does for every caller.
bool Accepts(const std::string& bytes) {
    // A heap block of its own is needed because a std::string may have spare capacity behind its
    // text, where a read past the end would go unseen. The one extra byte holds the terminator.
    char* block = static_cast<char*>(std::malloc(bytes.size() + 1));
    // Copies by length, so bytes behind an embedded zero are in the block too.
    std::memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = '\0';
    // Starts as null so that the release below gets a defined pointer when the parse stores no
    // value.
    JsonValue* v = nullptr;
    int code;
    {
        // Holds back the message a refused document prints; the inner braces end the capture right
        // after the parse.
        CaptureDebug quiet;
        code = JSON_Parse(block, &v, nullptr);
    }
    std::free(block);
    JSON_Release(v);
    // Only the code decides. The value cannot stand in for it, because a top-level null succeeds
    // without leaving a value.
    return code == JSON_TOKENER_SUCCESS;
}

// The reader's rules that decide the listed documents.
constexpr const char* kBareLiteral = "a number or literal that ends the text is not complete";
constexpr const char* kLowerHexOnly = "\\u takes exactly four lower-case hexadecimal digits";
constexpr const char* kNoFormFeedEscape = "\\f is not among the escapes";
// [1,2,] reads as [1,2].
constexpr const char* kTrailingComma = "a closing bracket after a comma closes the container";
// The scanners stop at the first character they cannot use and the rest of the run is dropped:
// 1.5.3 reads as 1.5 and 5+-5 as 5.
constexpr const char* kNumberScan = "numbers are the run of digits, '.', '+', '-', 'e', 'E' read by the C scanners";
// The other quote is then plain text: 'x"y' is the string x"y.
constexpr const char* kSingleQuotes = "a single quote opens a string closed by the same quote";
constexpr const char* kComments = "comments count as white space";
constexpr const char* kRawControls = "string bytes are copied as they stand";
// [True,FALSE] reads as [true,false].
constexpr const char* kAnyCaseLiterals = "null, true and false are compared without regard to case";
// Beyond the space, tab, line feed and carriage return of JSON, isspace takes the vertical tab and
// the form feed.
constexpr const char* kCWhiteSpace = "white space is what C isspace accepts";
// [1]]] reads as [1], and {} garbage as an empty object.
constexpr const char* kFirstValueOnly = "the parse ends with the first complete value; what follows is not read";

// Documents the corpus says to accept that this reader refuses, by its rules.
const std::map<std::string, const char*> kAcceptedElsewhere = {
    {"y_string_1_2_3_bytes_UTF-8_sequences.json", kLowerHexOnly},
    {"y_string_accepted_surrogate_pair.json", kLowerHexOnly},
    {"y_string_allowed_escapes.json", kNoFormFeedEscape},
    {"y_string_escaped_noncharacter.json", kLowerHexOnly},
    {"y_string_last_surrogates_1_and_2.json", kLowerHexOnly},
    {"y_string_nbsp_uescaped.json", kLowerHexOnly},
    {"y_string_surrogates_U+1D11E_MUSICAL_SYMBOL_G_CLEF.json", kLowerHexOnly},
    {"y_string_uEscape.json", kLowerHexOnly},
    {"y_string_uescaped_newline.json", kLowerHexOnly},
    {"y_string_unicode.json", kLowerHexOnly},
    {"y_string_unicodeEscapedBackslash.json", kLowerHexOnly},
    {"y_string_unicode_U+10FFFE_nonchar.json", kLowerHexOnly},
    {"y_string_unicode_U+1FFFE_nonchar.json", kLowerHexOnly},
    {"y_string_unicode_U+200B_ZERO_WIDTH_SPACE.json", kLowerHexOnly},
    {"y_string_unicode_U+FDD0_nonchar.json", kLowerHexOnly},
    {"y_string_unicode_U+FFFE_nonchar.json", kLowerHexOnly},
    {"y_structure_lonely_false.json", kBareLiteral},
    {"y_structure_lonely_int.json", kBareLiteral},
    {"y_structure_lonely_negative_real.json", kBareLiteral},
    {"y_structure_lonely_null.json", kBareLiteral},
    {"y_structure_lonely_true.json", kBareLiteral},
};

// Documents the corpus says to refuse that this reader accepts, by its rules.
const std::map<std::string, const char*> kRefusedElsewhere = {
    {"n_array_comma_after_close.json", kFirstValueOnly},
    {"n_array_extra_close.json", kFirstValueOnly},
    {"n_array_extra_comma.json", kTrailingComma},
    {"n_array_number_and_comma.json", kTrailingComma},
    {"n_number_-01.json", kNumberScan},
    {"n_number_-1.0..json", kNumberScan},
    {"n_number_-2..json", kNumberScan},
    {"n_number_0.1.2.json", kNumberScan},
    {"n_number_0.3e+.json", kNumberScan},
    {"n_number_0.3e.json", kNumberScan},
    {"n_number_0.e1.json", kNumberScan},
    {"n_number_0_capital_E+.json", kNumberScan},
    {"n_number_0_capital_E.json", kNumberScan},
    {"n_number_0e+.json", kNumberScan},
    {"n_number_0e.json", kNumberScan},
    {"n_number_1.0e+.json", kNumberScan},
    {"n_number_1.0e-.json", kNumberScan},
    {"n_number_1.0e.json", kNumberScan},
    {"n_number_1eE2.json", kNumberScan},
    {"n_number_2.e+3.json", kNumberScan},
    {"n_number_2.e-3.json", kNumberScan},
    {"n_number_2.e3.json", kNumberScan},
    {"n_number_9.e+.json", kNumberScan},
    {"n_number_expression.json", kNumberScan},
    {"n_number_invalid+-.json", kNumberScan},
    {"n_number_neg_int_starting_with_zero.json", kNumberScan},
    {"n_number_neg_real_without_int_part.json", kNumberScan},
    {"n_number_real_without_fractional_part.json", kNumberScan},
    {"n_number_with_leading_zero.json", kNumberScan},
    {"n_object_single_quote.json", kSingleQuotes},
    {"n_object_trailing_comma.json", kTrailingComma},
    {"n_object_trailing_comment.json", kFirstValueOnly},
    {"n_object_trailing_comment_open.json", kFirstValueOnly},
    {"n_object_trailing_comment_slash_open.json", kFirstValueOnly},
    {"n_object_trailing_comment_slash_open_incomplete.json", kFirstValueOnly},
    {"n_object_with_trailing_garbage.json", kFirstValueOnly},
    {"n_string_single_quote.json", kSingleQuotes},
    {"n_string_unescaped_newline.json", kRawControls},
    {"n_string_unescaped_tab.json", kRawControls},
    {"n_string_with_trailing_garbage.json", kFirstValueOnly},
    {"n_structure_array_trailing_garbage.json", kFirstValueOnly},
    {"n_structure_array_with_extra_array_close.json", kFirstValueOnly},
    {"n_structure_capitalized_True.json", kAnyCaseLiterals},
    {"n_structure_close_unopened_array.json", kFirstValueOnly},
    {"n_structure_double_array.json", kFirstValueOnly},
    {"n_structure_number_with_trailing_garbage.json", kFirstValueOnly},
    {"n_structure_object_followed_by_closing_object.json", kFirstValueOnly},
    {"n_structure_object_with_comment.json", kComments},
    {"n_structure_object_with_trailing_garbage.json", kFirstValueOnly},
    {"n_structure_trailing_#.json", kFirstValueOnly},
    {"n_structure_whitespace_formfeed.json", kCWhiteSpace},
};

struct Corpus {
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    Corpus() {
        // The iterator throws when the folder does not exist, so a wrong path can end the test
        // here, before the file count is checked.
        for (const auto& entry : fs::directory_iterator(CorpusFolder()))
            files.emplace_back(entry.path().filename().string(), ReadFile(entry.path()));
        // Directory order is unspecified; sorting by name makes the order of the failures the same
        // on every run.
        std::sort(files.begin(), files.end());
    }
};

TEST(JsonCorpus, DocumentsAreAcceptedAndRefusedAsTheCorpusSaysOrAsListed) {
    const Corpus corpus;
    // Stops at once on a partial corpus, since the loop below would have little or nothing to
    // check and could say nothing about the missing files.
    ASSERT_EQ(corpus.files.size(), 318u) << "PW_CORPUS_DIR must name tests/corpus";
    // Collects the table names met in the folder, for the check after the loop.
    std::set<std::string> listedSeen;
    int accepted = 0, refused = 0, left = 0;
    for (const auto& [name, bytes] : corpus.files) {
        const bool ok = Accepts(bytes);
        switch (name[0]) {
            case 'y':
                if (kAcceptedElsewhere.count(name)) {
                    listedSeen.insert(name);
                    // A listed document must go against its letter. If the reader starts to accept
                    // it, this fails until the entry is taken out of the table.
                    EXPECT_FALSE(ok) << name << " is listed as refused: " << kAcceptedElsewhere.at(name);
                } else {
                    EXPECT_TRUE(ok) << name;
                }
                ++accepted;
                break;
            case 'n':
                if (kRefusedElsewhere.count(name)) {
                    listedSeen.insert(name);
                    EXPECT_TRUE(ok) << name << " is listed as accepted: " << kRefusedElsewhere.at(name);
                } else {
                    EXPECT_FALSE(ok) << name;
                }
                ++refused;
                break;
            default:
                ++left;  // either answer; only the absence of a crash is asked
        }
    }
    // Catches table entries that were never tested: a name that matches no file, or one put in the
    // table of the other letter. With 21 and 51 entries, 72 names must be met.
    EXPECT_EQ(listedSeen.size(), kAcceptedElsewhere.size() + kRefusedElsewhere.size());
    // The three counts add up to the 318 files and also pin how many there are of each kind.
    EXPECT_EQ(accepted, 95);
    EXPECT_EQ(refused, 188);
    EXPECT_EQ(left, 35);
}

// A map read from an accepted object and written back reads back to the same text.
TEST(JsonCorpus, AcceptedObjectsTravelThroughMapsAndBackUnchanged) {
    const Corpus corpus;
    int objects = 0;
    for (const auto& [name, bytes] : corpus.files) {
        // The map functions get a C string, so a document with a zero byte would be cut short;
        // strlen differs from the size exactly for those.
        if (name[0] != 'y' || kAcceptedElsewhere.count(name) || std::strlen(bytes.c_str()) != bytes.size()) continue;
        const size_t first = bytes.find_first_not_of(" \t\r\n");
        // Only a top-level object can become a map. The npos test comes first so that a blank
        // document is never indexed.
        if (first == std::string::npos || bytes[first] != '{') continue;
        CaptureDebug quiet;
        const int map = DsMap_FromJsonString(bytes.c_str(), -1);
        // Zero counts as a valid map; a negative result means the text was not read.
        ASSERT_GE(map, 0) << name;
        std::string once, twice;
        ASSERT_TRUE(DsMap_ToJsonString(map, &once)) << name;
        const int again = DsMap_FromJsonString(once.c_str(), -1);
        ASSERT_GE(again, 0) << name << ": " << once;
        ASSERT_TRUE(DsMap_ToJsonString(again, &twice));
        // Compares the first and second writing, not the source text, whose spacing and number
        // forms need not survive the first writing.
        EXPECT_EQ(once, twice) << name;
        ++objects;
    }
    // The loop makes two maps for each document and destroys neither, so they are all freed
    // together here.
    DS_FreeAll();
    // Keeps the test from passing when the filters above let almost nothing through.
    EXPECT_GT(objects, 10);
}

}  // namespace
