/*
 * Checks CStream, a byte block with one position that reads and writes share, so the tests seek
 * back before reading what they wrote. They cover growth, typed values, strings, hexadecimal text,
 * read-only views and zlib data, with much of the weight on truncated, oversized or corrupt input.
 * Strings and hex text come back as blocks the caller releases with MemoryManager::Free, while an
 * inflated stream is released with delete. The helpers at the top copy out contents and make
 * repeatable data, compressed where needed.
 */
#include "core/stream.h"

#include "core/memory_manager.h"
#include "core/console_capture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Copies from the start of the block whatever the position is; n must not exceed the block's size.
std::vector<uint8_t> Bytes(const CStream& s, uint64_t n) {
    return std::vector<uint8_t>(s.m_pData, s.m_pData + n);
}

std::string HexOf(CStream& s) {
    char* text = nullptr;
    s.ConvertToHexString(&text);
    // A std::string can't be built from a null pointer, so the no-text result gets a visible
    // marker.
    std::string out = text ? text : "<null>";
    MemoryManager::Free(text);
    return out;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
    // n is the room available on the way into compress() and the actual length on the way out,
    // hence the resize afterwards.
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress(out.data(), &n, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(n);
    return out;
}

std::vector<uint8_t> SomeData(size_t n) {
    std::mt19937 rng(7);
    std::vector<uint8_t> v(n);
    // Half random, half repetitive, so the compressed form spans several inflate chunks.
    for (size_t i = 0; i < n; ++i) v[i] = i % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i / 100);
    return v;
}

}  // namespace

// A full block grows to the larger of what the write needs and twice its size. At size 32 and
// position 20, writing 100 needs 120, more than 64, so the size becomes 120; one more byte then
// doubles it to 240.
TEST(Stream, GrowsToFitThenDoubles) {
    CStream s(0);
    EXPECT_EQ(s.m_pData, nullptr);
    struct Step {
        int bytes;
        uint32_t size;
    } steps[] = {{4, 4}, {4, 8}, {8, 16}, {4, 32}, {100, 120}, {1, 240}};
    for (const Step& st : steps) {
        std::vector<uint8_t> buf(static_cast<size_t>(st.bytes), 0x5A);
        if (st.bytes == 4) s.WriteInt32(0x5A5A5A5A);
        else ASSERT_EQ(s.WriteBytes(buf.data(), st.bytes), st.bytes);
        EXPECT_EQ(s.GetSize(), st.size) << "after writing " << st.bytes;
    }
    EXPECT_EQ(s.m_Position, 4u + 4 + 8 + 4 + 100 + 1);
}

TEST(Stream, InitialSizeIsZeroFilled) {
    CStream s(10);
    ASSERT_EQ(s.GetSize(), 10u);
    EXPECT_EQ(Bytes(s, 10), std::vector<uint8_t>(10, 0));
    CStream bad(-5);
    EXPECT_EQ(bad.GetSize(), 0u);
    EXPECT_EQ(bad.m_pData, nullptr);
}

TEST(Stream, TypedValuesAreLittleEndianAndRoundTrip) {
    CStream s(0);
    s.WriteInt32(0x01020304);
    s.WriteInt64(0x0102030405060708LL);
    EXPECT_EQ(Bytes(s, 12), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1}));

    const int32_t ints[] = {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    const int64_t longs[] = {0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    const double reals[] = {0.0, -0.0, 1.5, -1e300, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::denorm_min()};
    const char* texts[] = {nullptr, "", "a", "h\xC3\xA9llo, world"};
    const uint8_t raw[] = {0, 255, 7};

    CStream w(0);
    for (int32_t v : ints) w.WriteInt32(v);
    for (int64_t v : longs) w.WriteInt64(v);
    for (double v : reals) w.WriteDouble(v);
    // Kept out of the table because the bits of a NaN are not compared, just that it is still a
    // NaN.
    w.WriteDouble(std::nan(""));
    for (const char* t : texts) w.WriteString(t);
    EXPECT_EQ(w.WriteBytes(raw, 3), 3);
    const uint64_t end = w.m_Position;

    EXPECT_EQ(w.Seek(0, 0), 0u);
    for (int32_t v : ints) EXPECT_EQ(w.ReadInt32(), v);
    for (int64_t v : longs) EXPECT_EQ(w.ReadInt64(), v);
    for (double v : reals) {
        const double got = w.ReadDouble();
        // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
        EXPECT_EQ(std::memcmp(&got, &v, sizeof v), 0) << v;
    }
    EXPECT_TRUE(std::isnan(w.ReadDouble()));
    for (const char* t : texts) {
        // A non-null start value shows that ReadString really stores null for an empty text
        // instead of leaving the pointer alone.
        char* out = reinterpret_cast<char*>(1);
        char* got = w.ReadString(&out);
        EXPECT_EQ(got, out);
        if (!t || !*t) {
            EXPECT_EQ(got, nullptr);  // length 0 reads back as null
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, t);
        }
        MemoryManager::Free(got);
    }
    uint8_t back[3] = {};
    EXPECT_EQ(w.ReadBytes(back, 3), 3);
    EXPECT_EQ(std::memcmp(back, raw, 3), 0);
    // Ending where the writes ended shows that each read consumed exactly what its write produced.
    EXPECT_EQ(w.m_Position, end);
}

TEST(Stream, NullStringIsFourZeroBytes) {
    CStream s(0);
    s.WriteString(nullptr);
    EXPECT_EQ(s.m_Position, 4u);
    EXPECT_EQ(Bytes(s, 4), std::vector<uint8_t>(4, 0));
}

TEST(Stream, RefusedWritesWriteNothing) {
    CStream s(0);
    const uint8_t b = 1;
    EXPECT_EQ(s.WriteBytes(nullptr, 4), 0);
    EXPECT_EQ(s.WriteBytes(&b, 0), 0);
    EXPECT_EQ(s.WriteBytes(&b, -1), 0);
    EXPECT_EQ(s.m_Position, 0u);
    EXPECT_EQ(s.GetSize(), 0u);
}

TEST(Stream, WritesThatWouldPassTheLargestBlockFail) {
    CStream s(0);
    const uint8_t b[8] = {};
    struct Case {
        // The first position plus 4 is 0x80000000, one past the largest block. -1 becomes the
        // largest unsigned position, where adding a length would wrap to a small number, and
        // 0x100000000 would look like 0 if cut to 32 bits.
        int64_t position;
    } cases[] = {{0x7FFFFFFF - 3}, {0x7FFFFFFF}, {-1}, {0x100000000LL}};
    for (const Case& c : cases) {
        s.Seek(c.position, 0);
        s.WriteInt32(1);
        s.WriteInt64(1);
        s.WriteString("abcd");
        EXPECT_EQ(s.WriteBytes(b, 8), 0);
        EXPECT_EQ(s.m_Position, static_cast<uint64_t>(c.position));
        EXPECT_EQ(s.GetSize(), 0u);
    }
}

TEST(Stream, WritePastTheEndZeroFillsTheGap) {
    CStream s(0);
    // Seeking past the end allocates nothing; the write that follows makes the block 10 + 4 = 14
    // bytes.
    s.Seek(10, 0);
    s.WriteInt32(-1);
    ASSERT_EQ(s.GetSize(), 14u);
    EXPECT_EQ(Bytes(s, 14), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(Stream, SeekOrigins) {
    // The rows share one stream and depend on their order. Origin 1 counts from the position the
    // previous row left, origin 2 from the size (16 - 4 = 12), and an unknown origin leaves the
    // position as it was. The last row shows that a position past the end is not clamped.
    CStream s(16);
    struct Case {
        int64_t offset;
        int origin;
        uint64_t expected;
    } cases[] = {{5, 0, 5}, {3, 1, 8}, {-2, 1, 6}, {-4, 2, 12}, {0, 2, 16}, {99, 3, 16}, {7, -1, 16}, {20, 0, 20}};
    for (const Case& c : cases) EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected) << c.offset << "," << c.origin;
}

TEST(Stream, TruncatedReadsStopAtTheEnd) {
    // Values that start inside the data but end past it read as 0 and leave the position.
    for (int have = 0; have < 9; ++have) {
        CStream s(have);  // exactly have bytes: a grown block would hold zeroes past them
        for (int i = 0; i < have; ++i) {
            // The bytes are 0x11, 0x22 and so on, so each one's place is visible in the
            // little-endian results below.
            const uint8_t b = static_cast<uint8_t>(0x11 * (i + 1));
            s.WriteBytes(&b, 1);
        }
        s.Seek(0, 0);
        EXPECT_EQ(s.ReadInt32(), have >= 4 ? 0x44332211 : 0) << have;
        const uint64_t pos = s.m_Position;
        EXPECT_EQ(pos, have >= 4 ? 4u : 0u);
        s.Seek(0, 0);
        EXPECT_EQ(s.ReadInt64(), have >= 8 ? 0x8877665544332211LL : 0) << have;
        EXPECT_EQ(s.m_Position, have >= 8 ? 8u : 0u);
        s.Seek(0, 0);
        const double d = s.ReadDouble();
        if (have < 8) {
            EXPECT_EQ(d, 0.0);
            EXPECT_EQ(s.m_Position, 0u);
        }
        s.Seek(0, 0);
        uint8_t buf[16];
        // Unlike the typed reads, ReadBytes hands over what is left and moves to the end, so the
        // next call gets 0.
        EXPECT_EQ(s.ReadBytes(buf, 16), have);
        EXPECT_EQ(s.ReadBytes(buf, 16), 0);
        EXPECT_EQ(s.ReadBytes(nullptr, 16), 0);
    }
}

TEST(Stream, ReadsBeyondTheEndAfterSeek) {
    CStream s(8);
    s.Seek(100, 0);
    uint8_t buf[4];
    EXPECT_EQ(s.ReadBytes(buf, 4), 0);
    EXPECT_EQ(s.ReadInt32(), 0);
    EXPECT_EQ(s.ReadString(nullptr), nullptr);
    EXPECT_EQ(s.m_Position, 100u);
    s.Seek(-1, 0);  // wraps to the largest position
    // Position plus 8 would wrap to 7, which looks inside the 8-byte block, so the bounds check
    // must not rest on that sum.
    EXPECT_EQ(s.ReadInt64(), 0);
    EXPECT_EQ(s.ReadBytes(buf, 4), 0);
}

// A length word cut short is built from the bytes present and used up, unlike in ReadInt32, which
// would leave the position. {2, 0} therefore means length 2 with nothing left: an empty text and
// position 2. A length of 0 gives null instead of an empty text.
TEST(Stream, ReadStringTakesWhatRemains) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* expected;  // null: no text
        uint64_t endPosition;
    } cases[] = {
        {{3, 0, 0, 0, 'a', 'b', 'c'}, "abc", 7},
        {{10, 0, 0, 0, 'a', 'b'}, "ab", 6},               // length larger than the data
        {{0xFF, 0xFF, 0xFF, 0xFF, 'x'}, "x", 5},          // corrupt huge length
        {{5, 0, 0, 0}, "", 4},                            // length but no bytes
        {{2, 0}, "", 2},                                  // length word cut short
        {{0, 0}, nullptr, 2},                             // short word reading as 0
        {{}, nullptr, 0},
    };
    for (const Case& c : cases) {
        CStream s(0);
        if (!c.bytes.empty()) s.WriteBytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
        s.Seek(0, 0);
        char* got = s.ReadString(nullptr);
        if (!c.expected) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.expected);
        }
        EXPECT_EQ(s.m_Position, c.endPosition);
        MemoryManager::Free(got);
    }
}

TEST(Stream, HexTextOfTheBytesUpToThePosition) {
    CStream s(0);
    EXPECT_EQ(HexOf(s), "<null>");
    const uint8_t bytes[] = {0x00, 0xAB, 0x10, 0xFF};
    s.WriteBytes(bytes, 2);
    char* text = reinterpret_cast<char*>(1);
    // The result counts bytes converted, not characters: 2 for the four digits "00AB".
    EXPECT_EQ(s.ConvertToHexString(&text), 2);
    EXPECT_STREQ(text, "00AB");
    MemoryManager::Free(text);

    s.WriteBytes(bytes + 2, 2);
    EXPECT_EQ(HexOf(s), "00AB10FF");
    // The text covers the bytes before the position, so position 1 yields just the first byte.
    s.Seek(1, 0);
    EXPECT_EQ(HexOf(s), "00");
    s.Seek(0, 0);
    // text still points to the block freed above, and the call must replace it with null.
    EXPECT_EQ(s.ConvertToHexString(&text), 0);
    EXPECT_EQ(text, nullptr);
    // A position past the data is bounded by the size (here 4 of the grown block's bytes).
    s.Seek(1000, 0);
    EXPECT_EQ(s.ConvertToHexString(&text), 4);
    EXPECT_STREQ(text, "00AB10FF");
    MemoryManager::Free(text);
}

// Digits are taken in pairs, and conversion ends at the first pair that is not two hex digits or
// is incomplete. "12G4" keeps 0x12 and drops the rest; "00ab7" drops the lone 7.
TEST(Stream, HexTextToBytes) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"00ab7", {0x00, 0xAB}},
        {"00AB", {0x00, 0xAB}},
        {"fF10zz", {0xFF, 0x10}},
        {"12G4", {0x12}},
        {"1", {}},
        {"zz", {}},
        {"G0", {}},
        {"0G", {}},
    };
    for (const Case& c : cases) {
        CStream s(0);
        s.WriteInt64(-1);  // old contents must go
        s.ConvertFromHexString(c.text);
        EXPECT_EQ(s.GetSize(), c.bytes.size()) << c.text;
        EXPECT_EQ(s.m_Position, 0u);
        // A text without a single valid pair still empties the stream and leaves it no block.
        if (c.bytes.empty()) {
            EXPECT_EQ(s.m_pData, nullptr);
        } else {
            EXPECT_EQ(Bytes(s, c.bytes.size()), c.bytes) << c.text;
        }
    }
    CStream s(0);
    s.WriteInt32(7);
    // An empty or null text is different from an invalid one: it leaves contents and position
    // untouched.
    s.ConvertFromHexString("");
    EXPECT_EQ(s.GetSize(), 4u);
    EXPECT_EQ(s.m_Position, 4u);
    s.ConvertFromHexString(nullptr);
    EXPECT_EQ(s.GetSize(), 4u);
}

TEST(Stream, HexRoundTrip) {
    const std::vector<uint8_t> data = SomeData(300);
    CStream s(0);
    s.WriteBytes(data.data(), 300);
    const std::string hex = HexOf(s);
    CStream back(0);
    back.ConvertFromHexString(hex.c_str());
    ASSERT_EQ(back.GetSize(), 300u);
    EXPECT_EQ(Bytes(back, 300), data);
}

TEST(Stream, ViewIsReadOnly) {
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        // The inner scope destroys the view before the block is examined, so the checks after it
        // also cover the destructor.
        CStream v(block, sizeof block);
        EXPECT_TRUE(v.m_IsView);
        EXPECT_EQ(v.ReadInt32(), 0x04030201);
        v.Seek(0, 0);
        v.WriteInt32(0);
        v.WriteString("x");
        EXPECT_EQ(v.WriteBytes(block, 4), 0);
        v.Seek(8, 0);
        v.WriteInt32(0);  // growing would reallocate memory the view does not own
        v.ConvertFromHexString("FFFF");
        // On a stream that owns its block this text would release it; a view must keep pointing to
        // the caller's memory.
        v.ConvertFromHexString("zz");
        EXPECT_EQ(v.m_pData, block);
        EXPECT_EQ(v.GetSize(), 8u);
    }
    EXPECT_EQ(block[0], 1);  // the view freed nothing and changed nothing
    EXPECT_EQ(block[7], 8);
    // The claimed length is far larger than the block, so this view must not be read.
    CStream big(block, 0x100000005ULL);  // GetSize keeps the low 32 bits
    EXPECT_EQ(big.GetSize(), 5u);
}

TEST(Stream, InflatesALengthPrefixedBlock) {
    const std::vector<uint8_t> data = SomeData(100000);
    const std::vector<uint8_t> z = Compress(data);
    CStream s(0);
    s.WriteInt32(0x1234);  // something before the block
    s.WriteInt32(static_cast<int32_t>(z.size()));
    s.WriteBytes(z.data(), static_cast<int>(z.size()));
    s.WriteInt32(99);  // something after it
    s.Seek(4, 0);

    // Has to exist before the call whose messages it collects.
    CaptureErrors log;
    CStream* out = s.ZDecompressStream();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(log.Text(), "ZDecompressStream " + std::to_string(z.size()) + "\nDone ZDecompressStream\n");
    EXPECT_EQ(out->m_Position, 0u);
    // The output block may be larger than the data, so its size is not the inflated length and
    // just the known number of bytes is compared.
    ASSERT_GE(out->GetSize(), data.size());
    EXPECT_EQ(Bytes(*out, data.size()), data);
    delete out;
    // Four bytes ahead of the block, four of length, then the compressed data: the position lands
    // on the value written after it.
    EXPECT_EQ(s.m_Position, 8 + z.size());
    EXPECT_EQ(s.ReadInt32(), 99);
}

TEST(Stream, ZeroLengthInflatesTheWholeStream) {
    const std::vector<uint8_t> data = SomeData(5000);
    const std::vector<uint8_t> z = Compress(data);
    // The stream is the compressed data itself followed by a zero length word.
    CStream s(0);
    s.WriteBytes(z.data(), static_cast<int>(z.size()));
    s.WriteInt32(0);
    // Steps back over the zero length word so that it is the next thing read.
    s.Seek(-4, 1);
    CaptureErrors log;
    CStream* out = s.ZDecompressStream();
    ASSERT_NE(out, nullptr);
    // rfind with start 0 can match just at the beginning, which makes this a prefix test.
    EXPECT_EQ(log.Text().rfind("ZDecompressStream 0\n", 0), 0u);
    EXPECT_EQ(Bytes(*out, data.size()), data);
    // The position goes to the end of the block, which is past the bytes written because the last
    // write doubled it.
    EXPECT_EQ(s.m_Position, s.m_Size);
    delete out;

    // At the end of the data there is no length word at all: the same rule applies.
    CStream t(0);
    t.WriteBytes(z.data(), static_cast<int>(z.size()));
    // The first write made the block exactly as large as the data, so the position is already at
    // its end.
    CStream* out2 = t.ZDecompressStream();
    ASSERT_NE(out2, nullptr);
    EXPECT_EQ(Bytes(*out2, data.size()), data);
    delete out2;
}

TEST(Stream, CorruptCompressedInputIsRefused) {
    const std::vector<uint8_t> data = SomeData(50000);
    const std::vector<uint8_t> z = Compress(data);

    std::vector<uint8_t> dict(z);
    {  // a stream that asks for a preset dictionary
        const char words[] = "dictionary";
        z_stream zs{};
        ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
        // zlib takes the dictionary after deflateInit and before the first deflate; the resulting
        // header then demands it from the inflating side.
        ASSERT_EQ(deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(words), sizeof words), Z_OK);
        std::vector<uint8_t> out(1000);
        const uint8_t in[] = "dictionary dictionary";
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = sizeof in;
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        // Cuts the buffer to the bytes deflate produced, so that the length word built from it
        // below is right.
        out.resize(zs.total_out);
        deflateEnd(&zs);
        dict = out;
    }
    std::vector<uint8_t> flipped(z);
    // Starting at 2 spares the two-byte zlib header, so the damage lies in the body. XOR with a
    // non-zero value changes each byte it touches.
    for (size_t i = 2; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;

    struct Case {
        const char* name;
        // Stored apart from the body so the two can disagree: "truncated body" announces all of z
        // but supplies half.
        uint32_t lengthWord;
        std::vector<uint8_t> body;
    } cases[] = {
        {"truncated body", static_cast<uint32_t>(z.size()), std::vector<uint8_t>(z.begin(), z.begin() + z.size() / 2)},
        {"length cut short", static_cast<uint32_t>(z.size() / 2), z},
        {"bad header", 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"flipped bytes", static_cast<uint32_t>(flipped.size()), flipped},
        {"preset dictionary", static_cast<uint32_t>(dict.size()), dict},
        {"nothing after the length", 1000, {}},
        {"huge length", 0xFFFFFFFFu, std::vector<uint8_t>(z.begin(), z.begin() + 10)},
    };
    for (const Case& c : cases) {
        CStream s(0);
        s.WriteInt32(static_cast<int32_t>(c.lengthWord));
        if (!c.body.empty()) s.WriteBytes(c.body.data(), static_cast<int>(c.body.size()));
        const uint64_t written = s.m_Position;
        s.Seek(0, 0);
        CaptureErrors log;
        CStream* out = s.ZDecompressStream();
        EXPECT_EQ(out, nullptr) << c.name;
        // Does nothing on the expected null and releases the stream if the check above failed.
        delete out;
        // The closing message belongs to success alone, so a refused block must not log it.
        EXPECT_EQ(log.Text().find("Done"), std::string::npos) << c.name;
        // Even a length of 0xFFFFFFFF must not carry the position past the block.
        EXPECT_LE(s.m_Position, s.m_Size) << c.name;
        EXPECT_LE(s.m_Position, std::max<uint64_t>(written, s.m_Size)) << c.name;
    }

    CStream empty(0);
    // No length word and no data to fall back on, so there is nothing to inflate.
    EXPECT_EQ(empty.ZDecompressStream(), nullptr);
}
