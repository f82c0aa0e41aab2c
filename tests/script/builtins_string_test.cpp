/*
 * Calls the string builtins by name and compares their text, number or reported error with what is
 * expected. Tables of single calls pin down the edge cases of positions, counts and widths, and
 * separate tests cover growing buffers, oversized results and malformed bytes. Two randomized
 * tests then compare the search and replace builtins with the slow reference walks in namespace
 * plain, which work directly on the UTF8 helpers. The generators have fixed seeds, so a failing
 * round comes back on the next run.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "builtin_fixture.h"
#include "script/utf8.h"

using namespace script_test;

namespace {

class StringBuiltinsTest : public BuiltinTest {
protected:
    // Builds the argument list: texts become strings, numbers reals.
    struct Arg {
        // The constructors are implicit so that a braced row can mix texts and numbers.
        Arg(const char* t) : text(t), isText(true) {}
        Arg(std::string t) : text(std::move(t)), isText(true) {}
        Arg(double d) : number(d), isText(false) {}
        // Needed besides the double one: a literal 0 would otherwise convert equally well to a
        // null pointer and to a double, and the row would not compile.
        Arg(int d) : number(d), isText(false) {}
        std::string text;
        double number = 0;
        bool isText;
    };
    // Integers become reals as well, so a row written with 2 passes the builtin Real(2).
    std::vector<RValue> Args(std::initializer_list<Arg> list) {
        std::vector<RValue> out;
        for (const Arg& a : list) out.push_back(a.isText ? S(a.text) : Real(a.number));
        return out;
    }
};

TEST_F(StringBuiltinsTest, TextResultsTable) {
    const struct {
        const char* name;
        // The elements live as long as the cases array itself. Copying the list out of a row
        // copies only a reference to them, so it must not outlive the table.
        std::initializer_list<Arg> args;
        std::string expected;
    } cases[] = {
        {"string_char_at", {"h\xC3\xA9llo", 2}, "\xC3\xA9"},
        {"string_char_at", {"hello", 0}, "h"},
        {"string_char_at", {"hello", -5}, "h"},
        {"string_char_at", {"hello", 6}, ""},
        {"string_char_at", {"", 1}, ""},
        {"string_set_byte_at", {"abc", 2, 0x158}, "aXc"},
        {"string_copy", {"hello", 0, 2}, "he"},
        {"string_copy", {"hello", 4, 10}, "lo"},
        {"string_copy", {"hello", 9, 2}, ""},
        {"string_copy", {"h\xC3\xA9llo", 2, 2}, "\xC3\xA9l"},
        {"string_copy", {"hello", 2, -1}, ""},
        {"string_delete", {"hello", 2, 2}, "hlo"},
        {"string_delete", {"hello", 4, 100}, "hel"},
        {"string_delete", {"hello", 0, 2}, "hello"},
        {"string_delete", {"hello", 6, 1}, "hello"},
        {"string_delete", {"hello", 2, 0}, "hello"},
        {"string_insert", {"XY", "hello", 100}, "helloXY"},
        {"string_insert", {"XY", "hello", -3}, "XYhello"},
        {"string_insert", {"\xC3\xA9", "h\xC3\xA9llo", 3}, "h\xC3\xA9\xC3\xA9llo"},
        {"string_replace", {"aXbXc", "X", "--"}, "a--bXc"},
        {"string_replace_all", {"aaaa", "aa", "b"}, "bb"},
        {"string_replace_all", {"aXbXc", "X", ""}, "abc"},
        {"string_replace_all", {"abc", "", "Z"}, "abc"},
        {"string_replace_all", {"\xC3\xA9t\xC3\xA9", "\xC3\xA9", "e"}, "ete"},
        {"string_repeat", {"ab", 3}, "ababab"},
        {"string_repeat", {"ab", 0}, ""},
        {"string_repeat", {"ab", -2}, ""},
        {"string_letters", {"a1-B2\xC3\xA9z", ""}, "aBz"},
        {"string_digits", {"a1-B2\xC3\xA9z"}, "12"},
        {"string_lettersdigits", {"a1-B2\xC3\xA9z"}, "a1B2z"},
        {"string_lower", {"H\xC3\x89LLO \xC8\xBA"}, "h\xC3\xA9llo \xE2\xB1\xA5"},
        {"string_upper", {"h\xC3\xA9llo \xE2\xB1\xA5"}, "H\xC3\x89LLO \xC8\xBA"},
        {"string_upper", {"\xF0\x90\x90\xA8x"}, "\xF0\x90\x90\xA8X"},  // above U+FFFF: unchanged
        {"string_format", {5, 3, 0}, "  5"},
        {"string_format", {3.14159, 4, 2}, "   3.14"},
        {"string_format", {-2.5, 1, 1}, "-2.5"},
        {"string_format", {"x", 3, 2}, "x"},
        {"string_format", {1.5, -4, -1}, "2"},
        {"string_hash_to_newline", {"a#b"}, "a\r\nb"},
        {"string_hash_to_newline", {"a\\#b#"}, "a\\#b\r\n"},
        {"string_hash_to_newline", {"#"}, "\r\n"},
        {"chr", {0x20AC}, "\xE2\x82\xAC"},
        {"chr", {65}, "A"},
        {"chr", {0}, ""},
        {"ansi_char", {0xE9}, "\xE9"},
        {"ansi_char", {0x141}, "A"},
        {"ansi_char", {256}, ""},
    };
    // Positions count code points from 1. Copying from 4 for 10 in "hello" stops at the end and
    // gives "lo", and copying from 0 acts like 1, while deleting at 0 changes nothing. Values for
    // single bytes keep their low eight bits: 0x158 becomes 0x58, 'X', and 0x141 becomes 'A'.
    // string_format adds the dot and the decimals to the width, so 3.14159 with 4 and 2 fills 4 +
    // 1 + 2 = 7 places.
    for (const auto& c : cases) {
        // The first argument's text labels a failure, and is empty when that argument is a number.
        // Each row needs at least one argument, since begin() is dereferenced.
        EXPECT_EQ(CallText(c.name, Args(c.args)), c.expected) << c.name << " " << c.args.begin()->text;
    }
}

TEST_F(StringBuiltinsTest, NumberResultsTable) {
    const struct {
        const char* name;
        std::initializer_list<Arg> args;
        double expected;
    } cases[] = {
        {"string_length", {"h\xC3\xA9llo"}, 5},
        {"string_length", {""}, 0},
        {"string_byte_length", {"h\xC3\xA9llo"}, 6},
        {"string_ord_at", {"h\xC3\xA9llo", 2}, 0xE9},
        {"string_ord_at", {"hello", 6}, -1},
        {"string_ord_at", {"", 1}, -1},
        {"string_byte_at", {"h\xC3\xA9llo", 2}, 195},
        {"string_byte_at", {"abc", 99}, 'c'},
        {"string_byte_at", {"abc", -4}, 'a'},
        {"string_byte_at", {"", 1}, 0},
        {"string_pos", {"", "abc"}, 0},
        {"string_pos", {"b", ""}, 0},
        {"string_pos", {"c", "abcc"}, 3},
        {"string_pos", {"l", "h\xC3\xA9llo"}, 3},
        {"string_pos", {"x", "abc"}, 0},
        {"string_pos", {"abcd", "abc"}, 0},
        {"string_pos_ext", {"b", "abcb", 2}, 4},
        {"string_pos_ext", {"b", "abcb", 0}, 2},
        {"string_pos_ext", {"b", "abcb", -1}, 0},
        {"string_pos_ext", {"", "abcb", 2}, 3},
        {"string_pos_ext", {"", "abcb", 4}, 0},
        {"string_pos_ext", {"b", "abcb", 10}, 0},
        {"string_last_pos", {"b", "abcb"}, 4},
        {"string_last_pos", {"", "abcb"}, 4},
        {"string_last_pos", {"x", "abcb"}, 0},
        {"string_last_pos", {"l", "h\xC3\xA9llo"}, 4},
        {"string_last_pos_ext", {"b", "abcb", 3}, 2},
        {"string_last_pos_ext", {"b", "abcb", 100}, 4},
        {"string_last_pos_ext", {"b", "abcb", -1}, 0},
        {"string_last_pos_ext", {"abcde", "abcb", 3}, 0},
        {"string_last_pos_ext", {"a", "abcb", 0}, 0},
        {"string_last_pos_ext", {"b", "abcb", 0}, -1},
        {"string_last_pos_ext", {"cb", "abcb", 4}, 3},
        {"string_count", {"aa", "aaaa"}, 3},
        {"string_count", {"", "h\xC3\xA9"}, 3},
        {"string_count", {"x", "abc"}, 0},
        {"string_count", {"\xC3\xA9", "\xC3\xA9\xC3\xA9"}, 2},
        {"ord", {"\xE2\x82\xAC!"}, 0x20AC},
        {"ord", {""}, 0},
    };
    // string_byte_at clamps its index: 99 in "abc" reads the last byte and -4 the first. The start
    // of string_pos_ext is a number of code points to skip, so "b" in "abcb" from 2 is found at 4.
    // string_count lets matches overlap and finds "aa" three times in "aaaa", where
    // string_replace_all replaces only two.
    for (const auto& c : cases) {
        EXPECT_EQ(CallReal(c.name, Args(c.args)), c.expected) << c.name << " " << c.args.begin()->text;
    }
}

TEST_F(StringBuiltinsTest, NumbersReadAsTheirDisplayText) {
    EXPECT_EQ(CallReal("string_length", {Real(0.5)}), 4);  // "0.50"
    EXPECT_EQ(CallText("string_copy", {Real(12345), Real(2), Real(3)}), "234");
}

TEST_F(StringBuiltinsTest, SetByteOutsideTheTextReportsAndKeepsTheText) {
    EXPECT_EQ(CallError("string_set_byte_at", Args({"abc", 4, 65})), "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(CallError("string_set_byte_at", Args({"abc", 0, 65})), "string_set_byte_at : index beyond end of string");
    // Declared after the CallError checks, which look at the reported message. From here on it is
    // the returned text that is checked, and for an index past the end that is the unchanged
    // input.
    CodeErrorSuppressor quiet;
    EXPECT_EQ(CallText("string_set_byte_at", Args({"abc", 4, 65})), "abc");
    // The argument's own text is never written.
    RValue text = S("abc");
    // The same value is passed in and looked at afterwards, so an in-place write would show up in
    // the next check.
    EXPECT_EQ(CallText("string_set_byte_at", {text, Real(1), Real('z')}), "zbc");
    EXPECT_STREQ(RValue_StringText(&text), "abc");
}

TEST_F(StringBuiltinsTest, CaseMappingChangesByteLengths) {
    // U+023A takes two bytes and its lower case U+2C65 three, so four bytes grow to six. A result
    // buffer sized from the input's bytes would be too small.
    std::string lower = CallText("string_lower", Args({"\xC8\xBA\xC8\xBA"}));  // U+023A twice
    EXPECT_EQ(lower, "\xE2\xB1\xA5\xE2\xB1\xA5");
    EXPECT_EQ(CallReal("string_byte_length", {S(lower)}), 6);
    EXPECT_EQ(CallText("string_upper", {S(lower)}), "\xC8\xBA\xC8\xBA");
}

TEST_F(StringBuiltinsTest, FormatSizesItsBufferForAnyWidthOrValue) {
    std::string wide = CallText("string_format", {Real(1), Real(5000), Real(0)});
    EXPECT_EQ(wide.size(), 5000u);
    EXPECT_EQ(wide.back(), '1');
    std::string big = CallText("string_format", {Real(1e300), Real(0), Real(2)});
    // 1e300 has 301 digits before the dot, and ".00" adds three more characters.
    EXPECT_EQ(big.size(), 301u + 3u);
    EXPECT_EQ(big.substr(big.size() - 3), ".00");
    std::string many = CallText("string_format", {Real(0.5), Real(0), Real(3000)});
    // "0." and 3000 decimals make 3002 characters. After "0.5" the rest must be zeros, which the
    // search from index 3 confirms.
    EXPECT_EQ(many.size(), 3002u);
    EXPECT_EQ(many.substr(0, 4), "0.50");
    EXPECT_EQ(many.find_first_not_of('0', 3), std::string::npos);
}

TEST_F(StringBuiltinsTest, HugeResultsAreReportedNotCrashed) {
    // The count fits a 32-bit int, but the result would need 4 * 2000000000 = 8000000000 bytes, so
    // the size has to be worked out in a wider type for the error to be raised.
    std::string error = CallError("string_repeat", {S("abcd"), Real(2000000000)});
    EXPECT_NE(error.find("Memory allocation failed"), std::string::npos) << error;
    CodeErrorSuppressor quiet;
    EXPECT_EQ(CallText("string_repeat", {S("abcd"), Real(2000000000)}), "");
}

TEST_F(StringBuiltinsTest, HashToNewlineConvertsOtherKindsFirst) {
    EXPECT_EQ(CallText("string_hash_to_newline", {Real(12)}), "12");
}

TEST_F(StringBuiltinsTest, MalformedTextsStayInsideTheirBytes) {
    std::mt19937 rng(99);
    const char* names[] = {"string_length", "string_lower", "string_upper", "string_letters", "string_last_pos",
                           "string_count", "string_pos", "string_replace_all", "string_char_at", "string_copy",
                           "string_delete", "string_insert", "string_hash_to_newline", "ord"};
    for (int round = 0; round < 300; ++round) {
        std::string bytes(1 + rng() % 10, '\0');
        // Every byte lies from 0x80 to 0xFF, so none is a terminator or ASCII, and lead bytes
        // often lack the continuation bytes they announce.
        for (char& c : bytes) c = static_cast<char>(0x80 + rng() % 128);
        // About half the texts start with a whole character, so that the walk meets the broken
        // ones later on.
        if (rng() % 2) bytes[0] = 'a';
        RValue text = S(bytes);
        // The substring is a prefix of the text, one byte up to all of it, so it can end inside a
        // character and still match at the start.
        RValue sub = S(bytes.substr(0, 1 + rng() % bytes.size()));
        const double k = static_cast<double>(rng() % 6);
        for (const char* name : names) {
            const std::string n = name;
            std::vector<RValue> args{text, Real(k), Real(k)};  // text and positions
            if (n == "string_last_pos" || n == "string_count" || n == "string_pos")
                args = {sub, text};
            else if (n == "string_insert")
                args = {sub, text, Real(k)};
            else if (n == "string_replace_all")
                args = {text, sub, sub};
            // No result is compared. A read outside the text would show only as a crash or under a
            // memory checker.
            ErrorOf([&] { Call(name, args); });  // type errors are fine; stray reads are not
        }
    }
}

// The searches against the plain walk they stand for: UTF8_Compare at every candidate code
// point for the occurrence tests, the substring's bytes at every position of a code-point
// walk for the replacements; texts over a few letters, a two-byte character and its parts
// on their own, so that matches overlap, repeat and begin inside characters. An occurrence
// needs as many code points left in the text as the substring holds: UTF8_Compare alone
// takes the end of the text for a code point that decodes to zero.
namespace plain {
bool At(const char* p, const std::string& sub, int n) { return UTF8_Length(p) >= n && UTF8_Compare(p, sub.c_str(), n) == 0; }
// from is the number of code points to skip, and the result counts from 1, with 0 for no match.
// For "b" in "abcb" from 2 the walk starts at 'c' with pos 2, matches one step later at pos 3 and
// returns 4.
int64_t Pos(const std::string& sub, const std::string& text, int64_t from)
{
    const int n = UTF8_Length(sub.c_str());
    int64_t pos = from;
    for (const char* p = UTF8_Skip(text.c_str(), from); *p; p = UTF8_Skip(p, 1), ++pos)
        if (At(p, sub, n)) return pos + 1;
    return 0;
}
// Walks forwards and keeps overwriting found, so the last match starting at or before limit wins.
// For "b" in "abcb" with limit 3 it notes 2, passes 'c' and stops before the match at 4.
int64_t LastUpTo(const std::string& sub, const std::string& text, int64_t limit)
{
    const int n = UTF8_Length(sub.c_str());
    int64_t found = 0;
    const char* p = text.c_str();
    for (int64_t pos = 1; pos <= limit && *p; ++pos, p = UTF8_Skip(p, 1))
        if (At(p, sub, n)) found = pos;
    return found;
}
int64_t Count(const std::string& sub, const std::string& text)
{
    const int n = UTF8_Length(sub.c_str());
    int64_t count = 0;
    // Moves on by one code point even after a match, so matches may overlap: "aa" in "aaaa" counts
    // at positions 1, 2 and 3.
    for (const char* p = text.c_str(); *p; p = UTF8_Skip(p, 1)) count += At(p, sub, n);
    return count;
}
// A code point that decodes to zero is written as the terminator, so a result ends there.
std::string Replace(const std::string& text, const std::string& sub, const std::string& with, bool all)
{
    std::string out;
    const char* p = text.c_str();
    while (*p) {
        // Compares bytes, not code points, and strncmp stops at the text's terminator. sub must
        // not be empty: it would match everywhere without moving p, and with all set the loop
        // would never end.
        if (std::strncmp(p, sub.c_str(), sub.size()) == 0) {
            out += with;
            // Skips the whole match, so matches never overlap. This can leave p inside a
            // character: replacing "\xC3" in "\xC3\xA9" goes on at the lone "\xA9".
            p += sub.size();
            // When only the first match is replaced, the rest of the text is appended byte for
            // byte and is not decoded again.
            if (!all) return (out + p).c_str();
            continue;
        }
        char buf[4];
        char* e = buf;
        // Unmatched characters are decoded and encoded again, so malformed bytes come out as the
        // helpers write them, not necessarily as they went in.
        UTF8_AddChar(&e, UTF8_GetChar(&p));
        out.append(buf, e);
    }
    return out.c_str();
}
}  // namespace plain

TEST_F(StringBuiltinsTest, SearchesFindWhatThePlainWalkFinds) {
    std::mt19937 rng(2024);
    // "a" is listed twice to make it more frequent, which gives more repeated and overlapping
    // matches.
    const std::vector<std::string> pieces = {"a", "a", "b", "\xC3\xA9", "\xC3", "\xA9", "\x80"};
    auto text = [&](size_t most) {
        std::string t;
        for (size_t n = rng() % (most + 1); n > 0; --n) t += pieces[rng() % pieces.size()];
        return t;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string t = text(14), sub = text(4);
        // Empty texts and substrings follow rules of their own that the plain walks do not model,
        // so they are left to the tables.
        if (sub.empty() || t.empty()) continue;
        const int64_t length = UTF8_Length(t.c_str()), subChars = UTF8_Length(sub.c_str());
        // k runs from 0 to length + 1, one past the last character.
        const int64_t k = static_cast<int64_t>(rng() % (length + 2));
        SCOPED_TRACE("text '" + t + "' sub '" + sub + "' k " + std::to_string(k));
        RValue T = S(t), U = S(sub), W = S("<>"), K = Real(static_cast<double>(k));
        EXPECT_EQ(CallReal("string_pos", {U, T}), plain::Pos(sub, t, 0));
        EXPECT_EQ(CallReal("string_pos_ext", {U, T, K}), plain::Pos(sub, t, k));
        EXPECT_EQ(CallReal("string_last_pos", {U, T}), plain::LastUpTo(sub, t, length));
        // The last position with room for the substring is length - subChars + 1, for example 4
        // for two code points in a text of five, so a later start is lowered to it. Starts of 0
        // have answers of their own, listed in the table above.
        if (k > 0 && subChars <= length) {
            EXPECT_EQ(CallReal("string_last_pos_ext", {U, T, K}),
                      plain::LastUpTo(sub, t, std::min(k, length - subChars + 1)));
        }
        EXPECT_EQ(CallReal("string_count", {U, T}), plain::Count(sub, t));
        EXPECT_EQ(CallText("string_replace", {T, U, W}), plain::Replace(t, sub, "<>", false));
        EXPECT_EQ(CallText("string_replace_all", {T, U, W}), plain::Replace(t, sub, "<>", true));
        // Stops at the first round that fails, so that one fault does not fill the log with
        // thousands of similar reports.
        if (HasFailure()) return;
    }
}

}  // namespace

namespace {

// An empty substring occurs at every position: the backward search with a start finds it at
// min(start, length + 1), as UTF8_Compare with no code points to compare answers 0 at each
// candidate, the end of the text included; a start of 0 or below keeps its own answers.
TEST_F(StringBuiltinsTest, EmptySubstringBackwardsFromAStart) {
    // "h\xC3\xA9llo" has five code points in six bytes. Its answer for a start of 100 is 6, not 7,
    // which shows that the upper bound counts code points.
    const struct {
        std::initializer_list<Arg> args;
        double expected;
    } cases[] = {
        {{"", "hello", 3}, 3},
        {{"", "hello", 5}, 5},
        {{"", "hello", 100}, 6},
        {{"", "h\xC3\xA9llo", 100}, 6},
        {{"", "", 1}, 1},
        {{"", "hello", 0}, 0},
        {{"", "hello", -1}, 0},
    };
    for (const auto& c : cases) {
        auto args = Args(c.args);
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CallReal("string_last_pos_ext", args), c.expected);
    }
}

}  // namespace

namespace {

// The same walks over texts with three- and four-byte characters cut short, a lone lead byte
// at the end, empty texts and substrings, and starts below zero and past the end.
TEST_F(StringBuiltinsTest, SearchesFindWhatThePlainWalkFindsOnCutCharacters) {
    std::mt19937 rng(77);
    // Pieces can join up: "\xE2\x82" followed by "\x80" is a complete three-byte character, so the
    // border between two pieces need not be one between characters.
    const std::vector<std::string> pieces = {"a", "b", "\xE2\x82\xAC", "\xE2\x82", "\xF0\x9F\x98\x80", "\xF0", "\x80", "\xC3"};
    auto text = [&](size_t most) {
        std::string t;
        for (size_t n = rng() % (most + 1); n > 0; --n) t += pieces[rng() % pieces.size()];
        return t;
    };
    for (int round = 0; round < 4000; ++round) {
        const std::string t = text(12), sub = text(3);
        const int64_t length = UTF8_Length(t.c_str()), subChars = UTF8_Length(sub.c_str());
        // Gives -2 to length + 1. The cast comes before the subtraction because the remainder may
        // be unsigned, and would then wrap instead of going below zero.
        const int64_t k = static_cast<int64_t>(rng() % (length + 4)) - 2;
        SCOPED_TRACE("text '" + t + "' sub '" + sub + "' k " + std::to_string(k));
        RValue T = S(t), U = S(sub), W = S("<>"), K = Real(static_cast<double>(k));
        if (!sub.empty() && !t.empty()) {
            EXPECT_EQ(CallReal("string_pos", {U, T}), plain::Pos(sub, t, 0));
            // A negative start answers 0 without a search, and plain::Pos is not asked, as its
            // skip is meant for counts from zero up.
            EXPECT_EQ(CallReal("string_pos_ext", {U, T, K}), k < 0 ? 0 : plain::Pos(sub, t, k));
            EXPECT_EQ(CallReal("string_last_pos", {U, T}), plain::LastUpTo(sub, t, length));
            EXPECT_EQ(CallReal("string_count", {U, T}), plain::Count(sub, t));
            if (k > 0 && subChars <= length) {
                EXPECT_EQ(CallReal("string_last_pos_ext", {U, T, K}),
                          plain::LastUpTo(sub, t, std::min(k, length - subChars + 1)));
            }
        }
        // Empty texts are allowed here, where both sides give an empty result. Empty substrings
        // are not, since plain::Replace cannot move past them.
        if (!sub.empty()) {
            EXPECT_EQ(CallText("string_replace", {T, U, W}), plain::Replace(t, sub, "<>", false));
            EXPECT_EQ(CallText("string_replace_all", {T, U, W}), plain::Replace(t, sub, "<>", true));
        }
        if (HasFailure()) return;
    }
}

}  // namespace
