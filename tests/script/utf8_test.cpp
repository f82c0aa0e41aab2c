/*
 * Checks the UTF-8 primitives against fixed tables of bytes and code points: decoding and encoding
 * one character through a moving cursor, counting, skipping, comparing, searching backwards and
 * mapping case. The decoder takes malformed input without reporting an error, so the tables pin
 * the exact code point and byte count it yields for overlong, stray and truncated sequences. Its
 * one firm limit is the terminator, which it does not step over. The last test feeds random bytes
 * in blocks of exact size to check that limit and that counting agrees with decoding.
 */
#include "script/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A text in a block of exactly its size, so that the sanitizer sees any read past the
// terminator.
struct ExactText {
    // c_str() supplies the terminator, so size() + 1 bytes are both allocated and copied.
    explicit ExactText(const std::string& bytes) : p(static_cast<char*>(std::malloc(bytes.size() + 1))) {
        std::memcpy(p, bytes.c_str(), bytes.size() + 1);
    }
    ~ExactText() { std::free(p); }
    // A copy would hold the same pointer, and the block would be freed twice.
    ExactText(const ExactText&) = delete;
    ExactText& operator=(const ExactText&) = delete;
    char* p;
};

TEST(Utf8Test, DecodesByLeadByteAndStopsAtTheTerminator) {
    // The payload bits are joined without checking the sequence. "\xE2\x82" gives 2 << 12 plus 2
    // << 6, which is 0x2080, with the missing third byte counted as zero bits. "\xFF\x81\x82"
    // keeps the low four bits of its lead: 0xF000 + 0x40 + 2 = 0xF042.
    const struct {
        std::string bytes;
        uint32_t cp;
        size_t consumed;
    } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC0\x80", 0, 2},             // overlong zero
        {"\xE0\x80\xAF", 0x2F, 3},      // overlong slash
        {"\x80\x41", 0x01, 2},          // stray continuation leads a two-byte sequence
        {"\xA0\x80\x80", 0, 3},         // bit 0x20 set: three bytes
        {"\xFF\x81\x82", 0xF042, 3},    // not 0xF0-0xF7: three bytes
        {"\xE2\x82", 0x2080, 2},        // truncated: stops on the terminator
        {"\xF0\x9F", 0x1F000, 2},
        {"\xC3", 0xC0, 1},
    };
    for (const auto& c : cases) {
        ExactText t(c.bytes);
        const char* cursor = t.p;
        EXPECT_EQ(UTF8_GetChar(&cursor), c.cp) << c.bytes.size();
        EXPECT_EQ(static_cast<size_t>(cursor - t.p), c.consumed);
        EXPECT_EQ(*cursor, '\0') << "one sequence only";
    }
    const char* empty = "";
    const char* cursor = empty;
    EXPECT_EQ(UTF8_GetChar(&cursor), 0u);
    EXPECT_EQ(cursor, empty);  // the terminator is never consumed
}

TEST(Utf8Test, EncodesAndRoundTrips) {
    // The rows sit on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
    // and 0x10000.
    const struct {
        uint32_t cp;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x200041, "\xF0\x80\x81\x81"},  // above the range: the high bits are lost
    };
    for (const auto& c : cases) {
        char buffer[8] = {};
        char* cursor = buffer;
        UTF8_AddChar(&cursor, c.cp);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(cursor - buffer)), c.bytes) << std::hex << c.cp;
        // The length function and the encoder must agree, also for the value above the range.
        EXPECT_EQ(UTF8_EncodedLength(c.cp), static_cast<int>(c.bytes.size()));
        const char* read = buffer;
        // 0x200041 is left out because its bytes decode to 0x41, the bits that survived.
        if (c.cp <= 0x10FFFF) {
            EXPECT_EQ(UTF8_GetChar(&read), c.cp);
        }
    }
}

TEST(Utf8Test, LengthSkipAndComparisons) {
    EXPECT_EQ(UTF8_Length("h\xC3\xA9llo"), 5);
    EXPECT_EQ(UTF8_Length(""), 0);
    EXPECT_EQ(UTF8_Length(nullptr), 0);
    EXPECT_EQ(UTF8_Length("ab\xE2\x82"), 3);  // a truncated tail is one character
    const char* t = "a\xC3\xA9z";
    // Skipping counts characters: "a" is one byte and the next letter two, so two characters end
    // at offset 3. A count past the end stops on the terminator, at offset 4.
    EXPECT_EQ(UTF8_Skip(t, 2), t + 3);
    EXPECT_EQ(UTF8_Skip(t, 99), t + 4);

    // The limit is in characters, and the result is the difference of the first two code points
    // that differ. A text that ends early takes part with its terminator, as 0.
    EXPECT_EQ(UTF8_Compare("abc", "abd", 3), 'c' - 'd');
    EXPECT_EQ(UTF8_Compare("abc", "abd", 2), 0);
    EXPECT_EQ(UTF8_Compare("ab", "abc", 3), 0 - 'c');
    EXPECT_EQ(UTF8_Compare("abc", "ab", 3), 'c');
    EXPECT_EQ(UTF8_Compare("\xC3\xA9", "e", 1), 0xE9 - 'e');
    EXPECT_EQ(UTF8_Compare("x", "y", 0), 0);

    EXPECT_EQ(UTF8_CompareNoCase("ABC", "abc"), 0);
    // Case is folded only to decide whether two characters match. The result is then taken from
    // the characters as written, here 67 - 100 = -33.
    EXPECT_EQ(UTF8_CompareNoCase("ABC", "abd"), 'C' - 'd');  // unmapped code points
    EXPECT_NE(UTF8_CompareNoCase("\xC3\x89", "\xC3\xA9"), 0);  // only ASCII letters fold
    EXPECT_EQ(UTF8_CompareNoCase("abc", "ABCD"), 0 - 'D');
}

TEST(Utf8Test, FindLastOfScansBackFromTheTerminator) {
    const char* path = "a/b\\c";
    EXPECT_EQ(UTF8_FindLastOf(path, '/', '\\'), path + 3);
    EXPECT_EQ(UTF8_FindLastOf(path, '/', '/'), path + 1);
    EXPECT_EQ(UTF8_FindLastOf(path, 'x', 'y'), nullptr);
    EXPECT_EQ(UTF8_FindLastOf(path, 0, 'y'), path + 5);  // the terminator itself counts
    // A match returns the start of the character's sequence: the three-byte one is at offset 0,
    // the slash at 3 and the two-byte letter at 4.
    const char* text = "\xE2\x82\xAC/\xC3\xA9";
    EXPECT_EQ(UTF8_FindLastOf(text, 0x20AC, 0x20AC), text);
    EXPECT_EQ(UTF8_FindLastOf(text, 0xE9, 0xE9), text + 4);
    EXPECT_EQ(UTF8_FindLastOf("", '/', '/'), nullptr);
}

TEST(Utf8Test, CaseMappingPairs) {
    const struct {
        uint32_t upper;
        uint32_t lower;
    } pairs[] = {
        {'A', 'a'},           {0xC9, 0xE9},       {0x3A3, 0x3C3},      {0x414, 0x434},
        {0x23A, 0x2C65},      // two bytes upper, three bytes lower
        {0x1E9E, 0xDF},       // three bytes upper, two bytes lower
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(UTF8_ToLowerChar(p.upper), p.lower) << std::hex << p.upper;
        // This pair is checked in one direction only; what 0xDF maps to in upper case is not
        // pinned here.
        if (p.upper != 0x1E9E) {
            EXPECT_EQ(UTF8_ToUpperChar(p.lower), p.upper) << std::hex << p.lower;
        }
    }
    // Above the 16-bit range nothing maps, although Unicode has pairs there.
    EXPECT_EQ(UTF8_ToLowerChar(0x10400), 0x10400u);
    EXPECT_EQ(UTF8_ToUpperChar(0x10428), 0x10428u);
    EXPECT_EQ(UTF8_ToUpperChar(0x1F600), 0x1F600u);
    EXPECT_EQ(UTF8_ToLowerChar('1'), static_cast<uint32_t>('1'));
}

TEST(Utf8Test, RandomBytesNeverReadPastTheEnd) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 12, '\0');
        // Values run from 1 to 255, so no zero byte cuts the text short of its block.
        for (char& c : bytes) c = static_cast<char>(1 + rng() % 255);
        ExactText t(bytes);
        int length = UTF8_Length(t.p);
        int decoded = 0;
        // Decoding one by one must take as many steps as UTF8_Length reports, malformed bytes
        // included.
        for (const char* p = t.p; *p; ++decoded) UTF8_GetChar(&p);
        EXPECT_EQ(decoded, length);
        EXPECT_EQ(*UTF8_Skip(t.p, length), '\0');
        // The results of these three calls are not checked; they run so that the sanitizer can see
        // their reads.
        UTF8_Compare(t.p, t.p, length);
        UTF8_CompareNoCase(t.p, "abc");
        UTF8_FindLastOf(t.p, '/', 0x20AC);
    }
}

}  // namespace
