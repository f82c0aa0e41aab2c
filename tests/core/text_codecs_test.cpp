// Base64 (RFC 4648 vectors), percent encoding and the string builder.
#include "core/text_codecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory_manager.h"

namespace {

TEST(TextCodecs, Base64MatchesTheRfcVectorsBothWays) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    const Case cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        const int n = static_cast<int>(std::strlen(c.plain));
        char out[32];
        Base64_Encode(c.plain, n, out);
        EXPECT_STREQ(out, c.encoded);
        if (n == 0) {
            EXPECT_EQ(Base64_DecodedLength(c.encoded), -3);
            continue;
        }
        EXPECT_EQ(Base64_DecodedLength(c.encoded), n) << c.encoded;
        char back[32];
        // The filler makes the text comparison below prove that the decoder wrote its own
        // terminating zero.
        std::memset(back, 'x', sizeof back);
        EXPECT_EQ(Base64_Decode(c.encoded, n + 2, back, true), n);  // a zero needs a byte to spare
        EXPECT_STREQ(back, c.plain);
    }
    // The 24 bits split into the six-bit values 62, 63, 62, 63, which reach the last two symbols
    // of the alphabet, + and /.
    const unsigned char high[3] = {0xFB, 0xFF, 0xBF};
    char out[8];
    Base64_Encode(high, 3, out);
    EXPECT_STREQ(out, "+/+/");
}

TEST(TextCodecs, Base64DecodingStopsAndNeverOverruns) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Base64_Decode("Zm 9v", 8, out, false), 1);  // a space stops it: "Zm" gives one byte
    EXPECT_EQ(out[0], 'f');
    std::memset(out, 'x', sizeof out);
    // Four bytes fill the given size exactly, so "foob" goes in without a zero even though one was
    // asked for, and out[4] keeps its filler.
    EXPECT_EQ(Base64_Decode("Zm9vYmFy", 4, out, true), 4);
    EXPECT_EQ(std::string(out, 5), "foobx");
    // One symbol carries six bits, too few for a byte.
    EXPECT_EQ(Base64_Decode("Z", 8, out, false), 0);
}

TEST(TextCodecs, UrlEncodingKeepsUnreservedBytes) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Encoding goes byte by byte with uppercase hex digits, so a two-byte UTF-8 letter becomes two
    // escapes.
    const Case cases[] = {{"a b/c~", "a%20b%2Fc~"}, {"\xC3\xA9", "%C3%A9"}, {"-._~AZaz09", "-._~AZaz09"}};
    for (const Case& c : cases) {
        char* encoded = Url_Encode(c.in);
        ASSERT_NE(encoded, nullptr);
        EXPECT_STREQ(encoded, c.out);
        // The returned text belongs to the caller and goes back through MemoryManager.
        MemoryManager::Free(encoded);
    }
    EXPECT_EQ(Url_Encode(""), nullptr);
    EXPECT_EQ(Url_Encode(nullptr), nullptr);
}

TEST(TextCodecs, StringBuilderGrowsByHalves) {
    StringBuilder s;
    s.AppendFormat("%d", 123456);
    // The exact capacity is part of the test, so a changed growth rule fails here even if the text
    // stays right.
    EXPECT_EQ(s.capacity, 24);
    EXPECT_STREQ(s.data, "123456");
    std::string want = "123456";
    // Each piece adds 24 or 25 characters, so the text ends at 6 + 10 * 24 + 40 * 25 = 1246 and
    // the buffer has to grow repeatedly with its content intact.
    for (int i = 0; i < 50; ++i) {
        s.AppendFormat("<%s:%d>", "a long piece of text", i);
        want += "<a long piece of text:" + std::to_string(i) + ">";
    }
    EXPECT_EQ(std::string(s.data), want);
    EXPECT_EQ(s.length, static_cast<int>(want.size()));
    s.Free();
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.capacity, 0);
}

}  // namespace
