// The JSON reader: every accepted form, every error code with its offset and printed
// message, the depth limit, and the end-of-text rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console_capture.h"
#include "data/json_tokener.h"
#include "data/json_value.h"

namespace {

// Checks JSON_Parse on short texts whose result is known exactly. Parse runs one text and copies
// everything a test may ask about into a Parsed, so the checks need neither the input block nor
// the JSON value any longer. Two tables drive the parameterized tests: GoodCase rows compare the
// type and the text written back, and BadCase rows compare the error code, the offset and the
// printed message. Plain tests after them cover the message texts, the depth limit, release after
// a failure, and null input.
struct Parsed {
    // Lies outside the codes 0 to 13, so a result that was never filled in cannot pass for
    // success.
    int code = -1;
    // Counted in bytes from zero, so the two bytes of an é move it by two.
    int offset = -1;
    int32_t type = -1;  // -1: no value (the null literal)
    std::string text;   // the value written back, or the string's own bytes
    // Whatever the parse printed; empty after a success.
    std::string log;
};

// Parses from a block of exactly the text's size so that reading past its end is caught.
Parsed Parse(const std::string& input) {
    // The block has room for the text and its terminator and no more; a std::string might have
    // spare bytes behind its text.
    char* block = static_cast<char*>(std::malloc(input.size() + 1));
    std::memcpy(block, input.data(), input.size());
    block[input.size()] = '\0';
    Parsed p;
    JsonValue* v = nullptr;
    {
        CaptureDebug log;
        p.code = JSON_Parse(block, &v, &p.offset);
        // Has to be read while the capture is still alive, so it stands inside the braces.
        p.log = log.Text();
    }
    // Freed before the value is looked at, so a value that still pointed into the input would be
    // caught by the sanitizer.
    std::free(block);
    // No value is left by a failure or by a top-level null; type then stays -1 and text empty, and
    // only the code tells the two apart.
    if (v) {
        p.type = v->type;
        // A string is taken as its raw bytes, because JSON_ToString would add quotes and escapes.
        // The raw copy ends at the first zero byte.
        p.text = v->type == JSON_TYPE_STRING ? std::string(v->o.string) : std::string(JSON_ToString(v));
    }
    // Safe to do only now, after the type and text have been copied into p.
    JSON_Release(v);
    return p;
}

// One accepted text and what it must become. The name becomes part of the test's name, so it must
// be unique in the table and made of letters and digits.
struct GoodCase {
    const char* name;
    std::string input;
    // -1 where the text is the null literal, which leaves no value.
    int32_t type;
    std::string text;
};

class JsonParses : public ::testing::TestWithParam<GoodCase> {};

// A wrong code stops the test and shows the parser's message, since type and text would mean
// nothing then.
TEST_P(JsonParses, ToTheValue) {
    const Parsed p = Parse(GetParam().input);
    ASSERT_EQ(p.code, JSON_TOKENER_SUCCESS) << p.log;
    EXPECT_EQ(p.type, GetParam().type);
    EXPECT_EQ(p.text, GetParam().text);
    EXPECT_EQ(p.log, "");
}

// Bare numbers and literals carry a trailing space because one that ends the text is an error. A
// run without a point or a lower-case 'e' is read as an integer: "1E5 " stops at the 'E' and gives
// 1, while "1e5 " gives 100000.0 and "1.5E2 " gives 150.0. Integers past 32 bits become doubles,
// and those past 64 bits stop at the largest 64-bit value first, so twenty nines give
// 9223372036854775808.0. The final lambda turns each row's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Tokener, JsonParses,
    ::testing::Values(
        GoodCase{"TrailingCommaInArray", "[1,2,]", JSON_TYPE_ARRAY, "[ 1, 2 ]"},
        GoodCase{"TrailingCommaInObject", "{\"a\":1,}", JSON_TYPE_OBJECT, "{ \"a\": 1 }"},
        GoodCase{"RepeatedKeyKeepsTheLast", "{\"a\":1,\"a\":2}", JSON_TYPE_OBJECT, "{ \"a\": 2 }"},
        GoodCase{"RepeatedKeyMovesToTheEnd", "{\"a\":1,\"b\":2,\"a\":3}", JSON_TYPE_OBJECT, "{ \"b\": 2, \"a\": 3 }"},
        GoodCase{"LargestInt", "2147483647 ", JSON_TYPE_INT, "2147483647"},
        GoodCase{"SmallestInt", "-2147483648 ", JSON_TYPE_INT, "-2147483648"},
        GoodCase{"PastIntIsDouble", "2147483648 ", JSON_TYPE_DOUBLE, "2147483648.0"},
        GoodCase{"PastInt64Saturates", "99999999999999999999 ", JSON_TYPE_DOUBLE, "9223372036854775808.0"},
        GoodCase{"UpperCaseExponentReadsAsInteger", "1E5 ", JSON_TYPE_INT, "1"},
        GoodCase{"LowerCaseExponentIsDouble", "1e5 ", JSON_TYPE_DOUBLE, "100000.0"},
        GoodCase{"PointIsDouble", "-0.5 ", JSON_TYPE_DOUBLE, "-0.5"},
        GoodCase{"LeadingPointAfterMinus", "-.5 ", JSON_TYPE_DOUBLE, "-0.5"},
        GoodCase{"NumberTextReadsItsPrefix", "1.5.3 ", JSON_TYPE_DOUBLE, "1.5"},
        GoodCase{"OverflowIsInfinity", "1e400 ", JSON_TYPE_DOUBLE, "\"infinity\""},
        GoodCase{"NumberClosedByBracket", "[5]", JSON_TYPE_ARRAY, "[ 5 ]"},
        // Numbers are the run of number characters, read by strtoll or strtod up to where
        // those stop.
        GoodCase{"SignsAfterDigitsEndTheNumber", "5+-5 ", JSON_TYPE_INT, "5"},
        GoodCase{"ExponentWithoutDigits", "1e ", JSON_TYPE_DOUBLE, "1.0"},
        GoodCase{"UpperCaseExponentAfterPoint", "1.5E2 ", JSON_TYPE_DOUBLE, "150.0"},
        GoodCase{"NumberRunInsideAnArray", "[12.5e1,-7,3E2]", JSON_TYPE_ARRAY, "[ 125.0, -7, 3 ]"},
        GoodCase{"LongTextsAndNames", "{\"" + std::string(300, 'k') + "\":\"" + std::string(300, 'v') + "\"}", JSON_TYPE_OBJECT,
                 "{ \"" + std::string(300, 'k') + "\": \"" + std::string(300, 'v') + "\" }"},
        GoodCase{"MultiByteCharactersAroundQuotes", "[\"\xc3\xa9'\xe2\x82\xac\", '\xf0\x9f\x98\x80\"']", JSON_TYPE_ARRAY,
                 "[ \"\xc3\xa9'\xe2\x82\xac\", \"\xf0\x9f\x98\x80\\\"\" ]"},
        GoodCase{"UnicodeEscape", "\"\\u00e9\"", JSON_TYPE_STRING, "\xc3\xa9"},
        GoodCase{"UnicodeEscapeOneByte", "\"\\u0041\"", JSON_TYPE_STRING, "A"},
        GoodCase{"UnicodeEscapeTwoBytes", "\"\\u07ff\"", JSON_TYPE_STRING, "\xdf\xbf"},
        GoodCase{"UnicodeEscapeThreeBytes", "\"\\uffff\"", JSON_TYPE_STRING, "\xef\xbf\xbf"},
        GoodCase{"SurrogatesAreNotJoined", "\"\\ud83d\\ude00\"", JSON_TYPE_STRING, "\xed\xa0\xbd\xed\xb8\x80"},
        GoodCase{"EscapedZeroEndsTheText", "\"ab\\u0000cd\"", JSON_TYPE_STRING, "ab"},
        GoodCase{"SimpleEscapes", "\"\\\"\\/\\\\\\b\\n\\r\\t\"", JSON_TYPE_STRING, "\"/\\\b\n\r\t"},
        GoodCase{"RawBytesPassThrough", "\"a\tb\xc3\xa9\x01\"", JSON_TYPE_STRING, "a\tb\xc3\xa9\x01"},
        GoodCase{"SingleQuotes", "'x\"y'", JSON_TYPE_STRING, "x\"y"},
        GoodCase{"SingleQuotedKey", "{'k':'v'}", JSON_TYPE_OBJECT, "{ \"k\": \"v\" }"},
        GoodCase{"EscapedKey", "{\"k\\u0041\\n\":1}", JSON_TYPE_OBJECT, "{ \"kA\\n\": 1 }"},
        GoodCase{"QuotedStringAlone", "\"x\"", JSON_TYPE_STRING, "x"},
        GoodCase{"NumberBeforeSpace", "5 ", JSON_TYPE_INT, "5"},
        GoodCase{"NullAnyCase", "[NULL, Null]", JSON_TYPE_ARRAY, "[ null, null ]"},
        GoodCase{"BooleansAnyCase", "[True,FALSE,true,false]", JSON_TYPE_ARRAY, "[ true, false, true, false ]"},
        GoodCase{"TrueBeforeSpace", "True ", JSON_TYPE_BOOLEAN, "true"},
        GoodCase{"TextAfterTheValueIsIgnored", "{} garbage", JSON_TYPE_OBJECT, "{ }"},
        GoodCase{"ArrayClosedThenGarbage", "[1]]]", JSON_TYPE_ARRAY, "[ 1 ]"},
        GoodCase{"LiteralEndedByAnyCharacter", "nullx", -1, ""},
        GoodCase{"WhiteSpaceAndComments", " /* a */ [ 1 , // two\n 2 /* **/ ]", JSON_TYPE_ARRAY, "[ 1, 2 ]"},
        GoodCase{"EmptyContainers", "[[],{}]", JSON_TYPE_ARRAY, "[ [ ], { } ]"},
        GoodCase{"Nested", "{\"a\":[1,true,null],\"b\":{\"c\":\"d\"}}", JSON_TYPE_OBJECT,
                 "{ \"a\": [ 1, true, null ], \"b\": { \"c\": \"d\" } }"},
        GoodCase{"TopLevelNull", "null ", -1, ""}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

// One refused text with the error code and the offset where the parse must stop. The same naming
// rule holds as for the accepted rows.
struct BadCase {
    const char* name;
    std::string input;
    int code;
    int offset;
};

class JsonFails : public ::testing::TestWithParam<BadCase> {};

// Besides the code and offset, it checks that no value is handed out and that exactly one line is
// printed. That line is built from JSON_TokenerErrorText, so this test pins its form and
// ErrorTexts pins the words.
TEST_P(JsonFails, WithTheCodeAndOffset) {
    const Parsed p = Parse(GetParam().input);
    EXPECT_EQ(p.code, GetParam().code);
    EXPECT_EQ(p.offset, GetParam().offset);
    EXPECT_EQ(p.type, -1);
    EXPECT_EQ(p.log, "json_tokener_parse_ex: error " + std::string(JSON_TokenerErrorText(GetParam().code)) + " at offset " +
                         std::to_string(GetParam().offset) + "\n");
}

// An offset names the character that could not be taken: in "nulx" it is 3, the 'x'. A number is
// judged only when its run ends, so "[-]" fails at 2, on the bracket, and "[-+5]" at 4. When the
// text runs out, the offset is its length, as 3 for "[1,". The exceptions are the broken UTF-8
// rows at the end, which stop at the lead byte: 2 for a quote, an 'a' and a lone c3.
INSTANTIATE_TEST_SUITE_P(
    Tokener, JsonFails,
    ::testing::Values(
        BadCase{"Empty", "", JSON_TOKENER_EOF, 0},
        BadCase{"NumberAtTheVeryEnd", "5", JSON_TOKENER_EOF, 1},
        BadCase{"TrueAtTheVeryEnd", "true", JSON_TOKENER_EOF, 4},
        BadCase{"NullAtTheVeryEnd", "null", JSON_TOKENER_EOF, 4},
        BadCase{"UnclosedArray", "[1,", JSON_TOKENER_EOF, 3},
        BadCase{"UnclosedString", "\"abc", JSON_TOKENER_EOF, 4},
        BadCase{"UnclosedComment", "/* x", JSON_TOKENER_EOF, 4},
        BadCase{"UpperCaseHexDigit", "\"\\u00E9\"", JSON_TOKENER_STRING, 5},
        BadCase{"FormFeedEscape", "\"\\f\"", JSON_TOKENER_STRING, 2},
        BadCase{"SingleQuoteEscape", "\"\\'\"", JSON_TOKENER_STRING, 2},
        BadCase{"UnexpectedCharacter", "@", JSON_TOKENER_UNEXPECTED, 0},
        BadCase{"LeadingPoint", ".5 ", JSON_TOKENER_UNEXPECTED, 0},
        BadCase{"BadNull", "nulx", JSON_TOKENER_NULL_EXPECTED, 3},
        BadCase{"BadBoolean", "tx", JSON_TOKENER_BOOLEAN_EXPECTED, 1},
        BadCase{"LoneMinus", "[-]", JSON_TOKENER_NUMBER_EXPECTED, 2},
        BadCase{"MinusBeforeSpace", "- ", JSON_TOKENER_NUMBER_EXPECTED, 1},
        BadCase{"PlusFirst", "+5 ", JSON_TOKENER_UNEXPECTED, 0},
        BadCase{"PlusMinusFirst", "+-5 ", JSON_TOKENER_UNEXPECTED, 0},
        BadCase{"MinusPlus", "[-+5]", JSON_TOKENER_NUMBER_EXPECTED, 4},
        BadCase{"NumberRunAtTheEnd", "[1.5e+", JSON_TOKENER_EOF, 6},
        BadCase{"StringRunAtTheEnd", "[\"abc\xc3\xa9", JSON_TOKENER_EOF, 7},
        BadCase{"WhiteSpaceAtTheEnd", "[ \t\n", JSON_TOKENER_EOF, 4},
        BadCase{"MissingArrayComma", "[1 2]", JSON_TOKENER_ARRAY_SEPARATOR, 3},
        BadCase{"UnquotedKey", "{a:1}", JSON_TOKENER_KEY_EXPECTED, 1},
        BadCase{"MissingColon", "{\"a\" 1}", JSON_TOKENER_KEY_SEPARATOR, 5},
        BadCase{"MissingObjectComma", "{\"a\":1 \"b\":2}", JSON_TOKENER_OBJECT_SEPARATOR, 7},
        BadCase{"SlashWithoutComment", "/x", JSON_TOKENER_COMMENT, 1},
        // A lead byte whose continuation is the end of the text ends the text there.
        BadCase{"TruncatedSequenceInString", "\"a\xc3", JSON_TOKENER_EOF, 2},
        BadCase{"TruncatedFourByteLead", "[\xf0\x9f", JSON_TOKENER_EOF, 1},
        BadCase{"OverlongZeroEndsTheText", "\"a\xc0\x80\"", JSON_TOKENER_EOF, 2}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(JsonTokener, ErrorTexts) {
    // The position in the array is the error code, so the order matters and the texts must match
    // letter for letter.
    const char* expected[] = {"success",
                              "continue",
                              "nesting to deep",
                              "unexpected end of data",
                              "unexpected character",
                              "null expected",
                              "boolean expected",
                              "number expected",
                              "array value separator ',' expected",
                              "quoted object property name expected",
                              "object property name separator ':' expected",
                              "object value separator ',' expected",
                              "invalid string sequence",
                              "expected comment"};
    // The bound is the number of entries above; a new code needs both a new text and a higher
    // bound.
    for (int code = 0; code < 14; ++code) EXPECT_STREQ(JSON_TokenerErrorText(code), expected[code]) << code;
}

TEST(JsonTokener, HundredTwentyEightLevelsParseAndOneMoreFails) {
    // The arrays are empty, so the innermost of the 128 brackets takes the last level allowed.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const Parsed ok = Parse(deep);
    EXPECT_EQ(ok.code, JSON_TOKENER_SUCCESS) << ok.log;
    EXPECT_EQ(ok.type, JSON_TYPE_ARRAY);

    const Parsed tooDeep = Parse(std::string(129, '[') + std::string(129, ']'));
    EXPECT_EQ(tooDeep.code, JSON_TOKENER_DEPTH);
    // The first 128 brackets take offsets 0 to 127, and the one too many stands at 128.
    EXPECT_EQ(tooDeep.log, "json_tokener_parse_ex: error nesting to deep at offset 128\n");

    // Objects count the same levels.
    std::string objects;
    // Only 127 objects here, because the value inside the innermost one takes a level of its own:
    // 127 objects and the number 1 make 128.
    for (int i = 0; i < 127; ++i) objects += "{\"k\":";
    const Parsed objectsOk = Parse(objects + "1" + std::string(127, '}'));
    EXPECT_EQ(objectsOk.code, JSON_TOKENER_SUCCESS) << objectsOk.log;
    // One more object around the same text puts the number on level 129, although there are only
    // 128 objects.
    const Parsed objectsTooDeep = Parse("{\"k\":" + objects + "1" + std::string(128, '}'));
    EXPECT_EQ(objectsTooDeep.code, JSON_TOKENER_DEPTH);
}

// The texts break off at different points: inside nested containers, after a member name whose
// colon is missing, and after several finished elements. Each leaves partly built containers that
// the parser itself must release, since the caller gets no value to release.
TEST(JsonTokener, FailedParsesReleaseWhatTheyBuilt) {
    // The sanitizer build reports any value left behind.
    for (const char* text : {"[1,{\"a\":[\"x\",{\"b\":", "{\"a\":1,\"b\" 2}", "[[[[\"s\",1.5,true,"})
        EXPECT_NE(Parse(text).code, JSON_TOKENER_SUCCESS) << text;
}

TEST(JsonTokener, NullTextIsEmpty) {
    JsonValue* v = nullptr;
    CaptureDebug log;
    // A null pointer gives the same code as an empty text. The offset argument is left out, which
    // the default allows.
    EXPECT_EQ(JSON_Parse(nullptr, &v), JSON_TOKENER_EOF);
    // The caller's pointer must still be null, so nothing is left to release.
    EXPECT_EQ(v, nullptr);
}

}  // namespace
