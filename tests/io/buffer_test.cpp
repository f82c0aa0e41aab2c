// Binary buffers: kinds, alignment with the wrap phase, typed values, copies, digests,
// compression and the buffer table.
#include "io/buffer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "core/thread.h"
#include "script/runtime_error.h"
#include "script/vm_exceptions.h"

namespace {

// Checks the buffer classes directly and the table that hands out buffers by index. Most tests
// build a buffer on the stack for each row of a case table, drive it through seeks, reads, writes
// or copies, and compare status, position, used size and bytes; buffers made by index stay in the
// shared table until the fixture's TearDown empties it, which lets a later test count on index 0.
// Small helpers wrap numbers as script values and free the ones that may hold text. Expected
// results come from literal bytes, from OpenSSL and zlib, or from a plain loop written in the
// test.
RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

// Holds a text value for one scope and frees it at the end, also when an ASSERT leaves the test
// early.
struct Str {
    RValue v;
    explicit Str(const char* text) { RValue_SetString(&v, text); }
    ~Str() { RValue_Free(&v); }
};

// Receives results. It starts undefined so that freeing it is valid even when the call under test
// stored nothing.
struct Out {
    RValue v{};
    Out() { RValue_SetUndefined(&v); }
    ~Out() { RValue_Free(&v); }
    double Num() { return RValue_ToReal(&v); }
    std::string Text() { return RValue_StringText(&v); }
};

// Returns the status of Write: in these tests 0 is stored, -1 an unknown type, -2 no room and -4 a
// type that a fast buffer does not take.
int WriteNum(IBuffer& b, int type, double d) {
    RValue v = Real(d);
    return b.Write(type, &v);
}

class BufferTest : public ::testing::Test {
protected:
    void TearDown() override { Buffer_FreeAll(); }
};

// Requests from 1 to 511 round up to a power of two, so 3 gives 4 and 300 gives 512, but a request
// of 0 or of 512 and more gives 1. 512 is thus reached only by rounding up.
TEST_F(BufferTest, AlignmentRequestsRoundToPowersOfTwoBelow512) {
    struct Case {
        int request, alignment;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {300, 512}, {511, 512}, {512, 1}, {1024, 1}, {0, 1}};
    for (const Case& c : cases) {
        Buffer_Standard b(8, eBuffer_Fixed, c.request);
        EXPECT_EQ(b.Alignment(), c.alignment) << c.request;
        // The block's address itself must be a multiple of the alignment, not only the offsets
        // inside it.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Data()) % static_cast<uintptr_t>(c.alignment), 0u);
    }
}

// After the U8 the position is 1, so the U32 is moved up to offset 4 and fills bytes 4 to 7,
// lowest byte first. Bytes 1 to 3 are skipped and keep their 0xAA: padding is not cleared. The
// used size is then 8 and the buffer is full.
TEST_F(BufferTest, AlignedWritesSkipBytesAndFixedBuffersFillUp) {
    Buffer_Standard b(8, eBuffer_Fixed, 4);
    std::memset(b.Data(), 0xAA, 8);
    EXPECT_EQ(WriteNum(b, eBuffer_U8, 7), 0);
    EXPECT_EQ(WriteNum(b, eBuffer_U32, 0x01020304), 0);
    EXPECT_EQ(b.Data()[0], 7);
    EXPECT_EQ(b.Data()[1], 0xAA);
    EXPECT_EQ(b.Data()[3], 0xAA);
    EXPECT_EQ(b.Data()[4], 4);
    EXPECT_EQ(b.UsedSize(), 8);
    EXPECT_EQ(WriteNum(b, eBuffer_U8, 1), -2);
    EXPECT_EQ(WriteNum(b, 14, 1), -2);  // the end is reached before the type is looked at
    // Back at the start there is room again, so the unknown type now decides the status: -1
    // instead of -2.
    b.Seek(0, 0);
    EXPECT_EQ(WriteNum(b, 14, 1), -1);
    EXPECT_EQ(WriteNum(b, 0, 1), -1);
}

// An empty buffer grows to 4 for the first byte. Ten characters from offset 4 end at 14, so the
// size doubles from 4 through 8 to 16, while the used size stays at the 14 bytes reached. No
// terminator is counted for eBuffer_Text.
TEST_F(BufferTest, GrowBuffersDoubleFromFour) {
    Buffer_Standard b(0, eBuffer_Grow, 1);
    EXPECT_EQ(WriteNum(b, eBuffer_U8, 1), 0);
    EXPECT_EQ(b.Size(), 4);
    b.Seek(0, 4);
    Str text("0123456789");
    EXPECT_EQ(b.Write(eBuffer_Text, &text.v), 0);
    EXPECT_EQ(b.Size(), 16);
    EXPECT_EQ(b.UsedSize(), 14);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()) + 4, 10), "0123456789");
    // A far seek: the doubling must not overflow into a small block.
    b.Seek(0, INT32_MAX - 4);
    // The eight bytes would end past INT32_MAX. The write is refused and the block keeps its size
    // of 16.
    EXPECT_EQ(WriteNum(b, eBuffer_U64, 1), -2);
    EXPECT_EQ(b.Size(), 16);
}

// In 6 bytes the second U32 starts at 4: 0x11 and 0x22 go to offsets 4 and 5, 0x33 and 0x44 to
// offsets 0 and 1. Alignment follows the endless stream rather than the offset: the stream stands
// at 8, which is offset 2 plus one turn of 6. The phase is 6 mod 4 = 2, and 2 + 2 is a multiple of
// 4, so the next byte goes to offset 2 without padding.
TEST_F(BufferTest, WrapBuffersSplitValuesAndKeepTheAlignmentPhase) {
    Buffer_Standard b(6, eBuffer_Wrap, 4);
    EXPECT_EQ(WriteNum(b, eBuffer_U32, 0x11111111), 0);
    EXPECT_EQ(WriteNum(b, eBuffer_U32, 0x44332211), 0);
    const uint8_t expected[6] = {0x33, 0x44, 0x11, 0x11, 0x11, 0x22};
    EXPECT_EQ(std::memcmp(b.Data(), expected, 6), 0);
    EXPECT_EQ(b.WrapPhase(), 2);
    EXPECT_EQ(b.Position(), 2);
    EXPECT_EQ(WriteNum(b, eBuffer_U8, 0x99), 0);
    EXPECT_EQ(b.Data()[2], 0x99);  // the phase keeps offset 2 aligned
    // Reading from offset 4 joins the value across the end of the block again.
    b.Seek(0, 4);
    Out v;
    EXPECT_EQ(b.Read(eBuffer_U32, &v.v), 0);
    EXPECT_EQ(v.Num(), 0x44332211);
    EXPECT_EQ(b.Position(), 2);
}

TEST_F(BufferTest, WordRunsLeaveWhatItemByItemWritesAndReadsLeave) {
    // Each case writes `count` words from a position set by a leading byte (or none), once as
    // a run and once item by item, then reads them back both ways from the start position.
    struct Case {
        const char* name;
        int kind, size, alignment, lead, count;
    };
    // The padded rows have the word run step over bytes: with alignment 8, four words land at 0,
    // 8, 16 and 24. In the row that runs out, four words after the leading byte end at 17, so the
    // fifth fails and both ways must leave the same partial result.
    const Case cases[] = {
        {"grow from nothing", eBuffer_Grow, 0, 1, 0, 5},
        {"grow, unaligned start", eBuffer_Grow, 10, 1, 1, 40},
        {"grow, alignment 4 pads", eBuffer_Grow, 8, 4, 1, 3},
        {"grow, alignment 8 pads", eBuffer_Grow, 8, 8, 0, 4},
        {"fixed, fits", eBuffer_Fixed, 64, 2, 1, 10},
        {"fixed, runs out", eBuffer_Fixed, 17, 1, 1, 6},
        {"wrap", eBuffer_Wrap, 12, 4, 1, 5},
    };
    std::vector<uint32_t> words;
    // Each byte of a word is one more than in the word before, so a shifted, swapped or repeated
    // word shows up.
    for (uint32_t i = 0; i < 40; ++i) words.push_back(0x7F800001u + i * 0x01010101u);
    for (const Case& c : cases) {
        // Twin buffers: `run` takes the whole run at once, `items` is the reference.
        Buffer_Standard run(c.size, c.kind, c.alignment), items(c.size, c.kind, c.alignment);
        for (IBuffer* b : {static_cast<IBuffer*>(&run), static_cast<IBuffer*>(&items)}) {
            if (c.lead) {
                ASSERT_EQ(WriteNum(*b, eBuffer_U8, 0xEE), 0) << c.name;
            }
        }
        const int start = run.Position();
        const bool ran = run.WriteWords(words.data(), c.count);
        // The qualified name calls the IValueStream version itself and bypasses any override in
        // Buffer_Standard. A plain call on `items` would compare the run with itself.
        EXPECT_EQ(ran, items.IValueStream::WriteWords(words.data(), c.count)) << c.name;
        EXPECT_EQ(run.Size(), items.Size()) << c.name;
        EXPECT_EQ(run.Position(), items.Position()) << c.name;
        EXPECT_EQ(run.UsedSize(), items.UsedSize()) << c.name;
        EXPECT_EQ(run.WrapPhase(), items.WrapPhase()) << c.name;
        ASSERT_EQ(std::memcmp(run.Data(), items.Data(), static_cast<size_t>(run.Size())), 0) << c.name;
        // A run that stopped early has no full set of words to read back.
        if (!ran) continue;
        run.Seek(0, start);
        items.Seek(0, start);
        std::vector<uint32_t> a(static_cast<size_t>(c.count)), b(static_cast<size_t>(c.count));
        EXPECT_TRUE(run.ReadWords(a.data(), c.count)) << c.name;
        EXPECT_TRUE(items.IValueStream::ReadWords(b.data(), c.count)) << c.name;
        // The two readings are compared with each other, not with `words`: in the wrap row the
        // five words go to offsets 4, 8, 0, 4 and 8, so the last two overwrite the first two.
        EXPECT_EQ(a, b) << c.name;
        EXPECT_EQ(run.Position(), items.Position()) << c.name;
    }
}

// A failed read returns -1, stores -3 as the value and leaves the position alone. The value must
// fit whole: a U16 at offset 3 of 4 fails although one byte is left. Plain buffers may also be
// sought past their end, as with 9 of 4, and only the read then fails.
TEST_F(BufferTest, ReadsPastTheEndGiveMinusThree) {
    struct Case {
        int kind, size, position, type;
    };
    const Case cases[] = {{eBuffer_Fixed, 4, 3, eBuffer_U16}, {eBuffer_Grow, 4, 4, eBuffer_U8},
                          {eBuffer_Fixed, 4, 9, eBuffer_String}, {eBuffer_VBuffer, 2, 0, eBuffer_F64}};
    for (const Case& c : cases) {
        Buffer_Standard b(c.size, c.kind, 1);
        b.Seek(0, c.position);
        Out v;
        EXPECT_EQ(b.Read(c.type, &v.v), -1) << c.kind;
        EXPECT_EQ(v.Num(), -3);
        EXPECT_EQ(b.Position(), c.position);
    }
}

// Numbers too large for a type keep their low bits: 300 becomes 300 - 256 = 44, and 200 as a
// signed byte 200 - 256 = -56. A bool stores 1 for 7. U32 comes back as a 64-bit integer, since
// 4294967295 does not fit a signed 32-bit one.
TEST_F(BufferTest, EveryTypeReadsBackWhatWasWritten) {
    struct Case {
        int type;
        double in, out;
        uint32_t kind;
    };
    const Case cases[] = {
        {eBuffer_U8, 300, 44, VALUE_INT32},         {eBuffer_S8, 200, -56, VALUE_INT32},
        {eBuffer_U16, 70000, 4464, VALUE_INT32},    {eBuffer_S16, 40000, -25536, VALUE_INT32},
        {eBuffer_U32, 4294967295.0, 4294967295.0, VALUE_INT64}, {eBuffer_S32, -5, -5, VALUE_INT32},
        {eBuffer_F16, 1.5, 1.5, VALUE_REAL},        {eBuffer_F32, 0.1, static_cast<float>(0.1), VALUE_REAL},
        {eBuffer_F64, 0.1, 0.1, VALUE_REAL},        {eBuffer_Bool, 7, 1, VALUE_INT32},
        {eBuffer_U64, 1e15, 1e15, VALUE_INT64},
    };
    for (const Case& c : cases) {
        Buffer_Standard b(16, eBuffer_Fixed, 1);
        EXPECT_EQ(WriteNum(b, c.type, c.in), 0) << c.type;
        // With alignment 1 nothing is padded, so the position is exactly the type's width.
        EXPECT_EQ(b.Position(), Buffer_SizeOfType(c.type));
        b.Seek(0, 0);
        Out v;
        EXPECT_EQ(b.Read(c.type, &v.v), 0);
        EXPECT_EQ(RValue_Kind(&v.v), c.kind) << c.type;
        EXPECT_EQ(v.Num(), c.out) << c.type;
        Out p;
        // Peek must decode the bytes the way Read does, given an offset instead of the position.
        b.Peek(0, c.type, &p.v);
        EXPECT_EQ(p.Num(), c.out) << c.type;
    }
}

TEST_F(BufferTest, HalfFloatsRoundAndWidenExactly) {
    struct Case {
        double in;
        uint16_t half;
    };
    // 65504 is the largest finite half, and 65520, midway to the next step, already becomes
    // infinity. 1.00048828125 is 1 + 2^-11, midway between 0x3C00 and 0x3C01, and gives the upper
    // one: ties do not go to even here. The two tiny values are the smallest normal and the
    // smallest subnormal half.
    const Case cases[] = {{1.0, 0x3C00},     {65520, 0x7C00},  {65504, 0x7BFF},   {1e-10, 0},
                          {-2.0, 0xC000},    {INFINITY, 0x7C00}, {NAN, 0x7E00},   {6.103515625e-05, 0x0400},
                          {5.960464477539063e-08, 0x0001}, {-0.0, 0x8000}, {1.00048828125, 0x3C01}};
    for (const Case& c : cases) EXPECT_EQ(Buffer_HalfFromReal(c.in), c.half) << c.in;
    // Every half widens to the value its fields name (sign, 5-bit exponent, 10-bit fraction).
    auto halfValue = [](uint16_t bits) {
        const int exponent = (bits >> 10) & 31, fraction = bits & 1023;
        double v;
        // Subnormals have no implied leading bit, hence the bare fraction times 2^-24. Normal
        // values add 1024 for that bit: 0x3C00 has exponent 15 and fraction 0, so 1024 * 2^-10 =
        // 1.
        if (exponent == 0) v = std::ldexp(fraction, -24);
        else if (exponent == 31) v = fraction ? NAN : INFINITY;
        else v = std::ldexp(fraction + 1024, exponent - 25);
        return (bits & 0x8000) ? -v : v;
    };
    for (uint32_t h = 0; h < 65536; ++h) {
        const uint16_t bits = static_cast<uint16_t>(h);
        const double want = halfValue(bits), got = Buffer_RealFromHalf(bits);
        // NaN is tested on its own because its exact bits are not fixed by this test.
        if (std::isnan(want)) {
            ASSERT_TRUE(std::isnan(got)) << h;
        } else {
            // Comparing the bytes tells -0.0 from 0.0, which == would treat as equal.
            ASSERT_EQ(std::memcmp(&want, &got, 8), 0) << h;
        }
    }
}

// "hi" with its terminator takes 3 bytes. A null text is stored as the byte 0x04 and a terminator,
// which brings the used size to 5. It reads back as the one-character text "\x04", not as null, so
// a reader has to know the marker. The strings returned by ReadString belong to the caller and are
// freed here.
TEST_F(BufferTest, TextsAndTheMissingTextMarker) {
    Buffer_Standard b(16, eBuffer_Fixed, 1);
    EXPECT_EQ(b.WriteString("hi"), 0);
    EXPECT_EQ(b.WriteString(nullptr), 0);
    EXPECT_EQ(b.UsedSize(), 5);
    EXPECT_EQ(b.Data()[3], 0x04);
    EXPECT_EQ(b.Data()[4], 0);
    RValue num = Real(12);
    EXPECT_EQ(b.Write(eBuffer_String, &num), 0);  // any value writes as its text
    b.Seek(0, 0);
    char* s = b.ReadString();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "hi");
    std::free(s);
    s = b.ReadString();
    EXPECT_STREQ(s, "\x04");
    std::free(s);
    s = b.ReadString();
    EXPECT_STREQ(s, "12");
    std::free(s);
}

// Base 0 counts from the start, 1 from the position and 2 backwards from the end, so base 2 with 3
// gives 10 - 3 = 7. A fixed buffer stops at 0 but may go past its size, as 2 + 30 = 32 shows. A
// wrap buffer takes the remainder: 2 - 3 gives 9 and 2 + 25 gives 7. An unknown base leaves the
// position at 4.
TEST_F(BufferTest, SeekBasesAndClamps) {
    struct Case {
        int kind, start, base, offset, expected;
    };
    const Case cases[] = {
        {eBuffer_Fixed, 0, 2, 3, 7},  {eBuffer_Fixed, 0, 2, 20, 0}, {eBuffer_Fixed, 0, 0, -5, 0},
        {eBuffer_Fixed, 2, 1, -9, 0}, {eBuffer_Fixed, 2, 1, 30, 32}, {eBuffer_Wrap, 2, 1, -3, 9},
        {eBuffer_Wrap, 2, 1, 25, 7},  {eBuffer_Fixed, 4, 7, 1, 4},
    };
    for (const Case& c : cases) {
        Buffer_Standard b(10, c.kind, 1);
        b.Seek(0, c.start);
        EXPECT_EQ(b.Seek(c.base, c.offset), c.expected) << c.kind << " " << c.base << " " << c.offset;
    }
}

// The result is the offset just after the last byte stored, or -1 when nothing could be. A count
// of -1 means the rest of the source, cut to the room: from offset 1 a fixed buffer of 4 takes
// three bytes and answers 4. The wrapping copy of three bytes to offset 3 fills 3, 0 and 1 and
// answers 2. A source offset of 9 in 6 bytes is held at the last byte, which is why 6 is copied.
TEST_F(BufferTest, CopiesClampGrowAndWrap) {
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        int kind, size, srcOffset, count, dstOffset;
        bool srcWraps;
        int result;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {eBuffer_Fixed, 4, 0, -1, 1, false, 4, {0, 1, 2, 3}},
        {eBuffer_Grow, 2, 2, 3, 1, false, 4, {0, 3, 4, 5}},
        {eBuffer_Wrap, 4, 0, 3, 3, false, 2, {2, 3, 0, 1}},
        {eBuffer_Fixed, 4, 4, 4, 0, true, 4, {5, 6, 1, 2}},
        {eBuffer_Fixed, 4, 9, -1, 0, false, 1, {6, 0, 0, 0}},
        {eBuffer_Fixed, 4, 0, 2, 4, false, -1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Buffer_Standard b(c.size, c.kind, 1);
        EXPECT_EQ(Buffer_CopyMemoryIn(&b, src, 6, c.srcOffset, c.count, c.dstOffset, true, c.kind == eBuffer_Wrap,
                                      c.srcWraps),
                  c.result)
            << c.kind << " " << c.srcOffset;
        EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + b.Size()), c.data) << c.kind << " " << c.srcOffset;
    }
    uint8_t block[4] = {};
    // Five bytes into a block of four: 2, 3, 4 and 5 go to offsets 2, 3, 0 and 1, then 6 lands on
    // offset 2 and replaces the 2. Later bytes win.
    EXPECT_EQ(Buffer_CopyMemoryWrapped(block, 4, src, 6, 1, 5, 2, true, false), 3);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 4), (std::vector<uint8_t>{4, 5, 6, 3}));
}

TEST_F(BufferTest, DigestsMatchOpenSslAndZlibOverRegions) {
    Buffer_Standard b(1000, eBuffer_Wrap, 1);
    for (int i = 0; i < 1000; ++i) b.Data()[i] = static_cast<uint8_t>(i * 7 + 3);
    struct Case {
        int kind, offset, size;
        std::vector<std::pair<int, int>> segments;  // what the region covers
    };
    // The segments spell out how a region is read. A wrap buffer carries on from the front, and
    // -100 means 900. A fixed buffer is cut at its end, treats -5 as 0 and holds 5000 at its last
    // byte.
    const Case cases[] = {
        {eBuffer_Wrap, 900, 300, {{900, 100}, {0, 200}}}, {eBuffer_Wrap, -100, 50, {{900, 50}}},
        {eBuffer_Fixed, 900, 300, {{900, 100}}},          {eBuffer_Fixed, -5, -1, {{0, 1000}}},
        {eBuffer_Fixed, 5000, 10, {{999, 1}}},
    };
    for (const Case& c : cases) {
        Buffer_Standard x(1000, c.kind, 1);
        std::memcpy(x.Data(), b.Data(), 1000);
        // The pieces are joined so that OpenSSL and zlib see the region as one block.
        std::vector<uint8_t> region;
        for (auto [at, n] : c.segments) region.insert(region.end(), b.Data() + at, b.Data() + at + n);
        uint8_t md5[16], sha[20];
        EVP_Digest(region.data(), region.size(), md5, nullptr, EVP_md5(), nullptr);
        EVP_Digest(region.data(), region.size(), sha, nullptr, EVP_sha1(), nullptr);
        char md5hex[33], shahex[41];
        for (int i = 0; i < 16; ++i) std::snprintf(md5hex + 2 * i, 3, "%02x", md5[i]);
        for (int i = 0; i < 20; ++i) std::snprintf(shahex + 2 * i, 3, "%02x", sha[i]);
        Out m, s, k;
        x.MD5(&m.v, c.offset, c.size);
        x.SHA1(&s.v, c.offset, c.size);
        x.CRC32(&k.v, c.offset, c.size);
        EXPECT_EQ(m.Text(), md5hex) << c.offset;
        EXPECT_EQ(s.Text(), shahex) << c.offset;
        // The buffer's CRC leaves out the final inversion that zlib applies, so zlib's result is
        // inverted back before comparing.
        EXPECT_EQ(k.Num(), static_cast<double>(crc32(0, region.data(), static_cast<uInt>(region.size())) ^ 0xFFFFFFFFu));
    }
    Buffer_Standard abc(3, eBuffer_Fixed, 1);
    std::memcpy(abc.Data(), "abc", 3);
    Out k;
    abc.CRC32(&k.v, 0, -1);
    EXPECT_EQ(k.Num(), static_cast<double>(0x352441C2u ^ 0xFFFFFFFFu));
    Buffer_Standard empty(0, eBuffer_Grow, 1);
    Out e, sh;
    empty.CRC32(&e.v, 0, -1);
    // Without the final inversion, the CRC of no bytes is its starting value, all ones.
    EXPECT_EQ(e.Num(), 4294967295.0);
    empty.SHA1(&sh.v, 0, -1);
    EXPECT_EQ(sh.Text(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(BufferTest, CompressAndDecompressRoundTrip) {
    Buffer_Standard b(4096, eBuffer_Fixed, 1);
    for (int i = 0; i < 4096; ++i) b.Data()[i] = static_cast<uint8_t>(i % 13);
    // Bytes stored through Data() bypass Write and do not move the used size, so it is set by
    // hand.
    b.SetUsedSize(4096);
    int size = 0;
    uint8_t* z = b.Compress(0, -1, &size);
    ASSERT_NE(z, nullptr);
    EXPECT_LT(size, 4096);
    // z is handed over to the new buffer and must not be freed here, unlike `raw` below. The
    // buffer sits in the table until TearDown.
    IBuffer* packed = Buffer_Get(Buffer_CreateFromMemory(z, size, true, eBuffer_Fixed, 1));
    ASSERT_NE(packed, nullptr);
    int outSize = 0;
    uint8_t* raw = packed->Decompress(&outSize);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(outSize, 4096);
    EXPECT_EQ(std::memcmp(raw, b.Data(), 4096), 0);
    std::free(raw);
    // Not a zlib stream: logged, nothing made.
    Buffer_Standard junk(16, eBuffer_Fixed, 1);
    std::memset(junk.Data(), 0x5A, 16);
    junk.SetUsedSize(16);
    // The capture has to start before the call, since the error is only reported on standard
    // output. -3 is zlib's Z_DATA_ERROR.
    testing::internal::CaptureStdout();
    EXPECT_EQ(junk.Decompress(&outSize), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("inflate failed with error:-3 "), std::string::npos);
}

// Fast buffers refuse types other than U8 with -4, even S8, which has the same width. The
// requested alignment of 8 has no effect: two bytes written in a row fill a buffer of 2, and the
// third gets -2. 257 is cut to 1.
TEST_F(BufferTest, FastBuffersTakeBytesOnly) {
    Buffer_Fast f(2, eBuffer_Fast, 8);
    EXPECT_EQ(WriteNum(f, eBuffer_U16, 1), -4);
    EXPECT_EQ(WriteNum(f, eBuffer_U8, 257), 0);
    EXPECT_EQ(WriteNum(f, eBuffer_U8, 2), 0);
    EXPECT_EQ(WriteNum(f, eBuffer_U8, 3), -2);
    EXPECT_EQ(f.UsedSize(), 2);
    f.Seek(0, 0);
    Out v;
    EXPECT_EQ(f.Read(eBuffer_U8, &v.v), 0);
    EXPECT_EQ(v.Num(), 1);
    EXPECT_EQ(f.Read(eBuffer_S8, &v.v), -4);
    // The flag is false because the bytes are a string literal, which no buffer may free. A fast
    // buffer made from memory starts with its position after the bytes, so a reader has to seek to
    // 0 first.
    const int index = Buffer_CreateFromMemory(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>("xyz")), 3, false,
                                              eBuffer_Fast, 1);
    ASSERT_NE(Buffer_Get(index), nullptr);
    EXPECT_EQ(Buffer_Get(index)->Position(), 3);
    EXPECT_EQ(Buffer_Get(index)->UsedSize(), 3);
}

TEST_F(BufferTest, ResizeKeepsBytesAndRefusesNegativeSizes) {
    Buffer_Standard b(8, eBuffer_Fixed, 1);
    std::memcpy(b.Data(), "abcdefgh", 8);
    b.Seek(0, 6);
    b.SetUsedSize(8);
    EXPECT_EQ(b.Resize(4), 4);
    // Position 6 lies outside the 4 bytes left, so it goes back to the start.
    EXPECT_EQ(b.Position(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), 4), "abcd");
    // A negative size changes nothing and answers with 4, the size that stays.
    EXPECT_EQ(b.Resize(-1), 4);
    EXPECT_EQ(b.Size(), 4);
    // Growing to 6 answers 4 as well, not the new size; the bytes added are zero.
    EXPECT_EQ(b.Resize(6), 4);
    EXPECT_EQ(b.Data()[5], 0);
}

TEST_F(BufferTest, FillPlacesValuesAtAlignedPositionsAndClearsGaps) {
    Buffer_Standard b(10, eBuffer_Fixed, 4);
    std::memset(b.Data(), 0xEE, 10);
    RValue v = Real(0x7F);
    // A size of -1 fills to the end, and a stride of -1 means the next aligned place: values at 0,
    // 4 and 8. The bytes between them are set to zero, whereas padding skipped by Write keeps its
    // old content.
    b.Fill(0, -1, eBuffer_U8, &v, -1, true);
    const uint8_t expected[10] = {0x7F, 0, 0, 0, 0x7F, 0, 0, 0, 0x7F, 0};
    EXPECT_EQ(std::memcmp(b.Data(), expected, 10), 0);
    EXPECT_EQ(b.UsedSize(), 10);
    Buffer_Standard s(7, eBuffer_Fixed, 1);
    RValue w = Real(0x0102);
    // Two-byte values every 3 bytes from offset 1 go to 1 and 4, lowest byte first. The single
    // bytes between, at 3 and 6, are cleared.
    s.Fill(1, 6, eBuffer_U16, &w, 3, false);
    const uint8_t strided[7] = {0, 2, 1, 0, 2, 1, 0};
    EXPECT_EQ(std::memcmp(s.Data(), strided, 7), 0);
}

// Checks regions much longer than one value against a loop simple enough to verify by reading. 211
// matches none of the value widths or alignments, so the ends of the fills rarely fall on a whole
// step.
TEST_F(BufferTest, LongFillsMatchValueByValuePlacement) {
    struct Case {
        int alignment, offset, size, type, stride;
    };
    const Case cases[] = {{1, 0, -1, eBuffer_U8, -1},  {4, 1, 93, eBuffer_U16, -1}, {8, 3, -1, eBuffer_U32, -1},
                          {2, 5, 120, eBuffer_F64, -1}, {1, 2, 97, eBuffer_U32, 6},  {16, 0, 250, eBuffer_U8, -1}};
    for (const Case& c : cases) {
        Buffer_Standard b(211, eBuffer_Fixed, c.alignment);
        std::memset(b.Data(), 0xEE, 211);
        RValue v = Real(0x0A0B0C0D);
        b.Fill(c.offset, c.size, c.type, &v, c.stride, true);
        // Value by value: whole values at aligned (or strided) places, zeros between.
        std::vector<uint8_t> want(211, 0xEE);
        uint8_t encoded[8];
        Buffer_Standard one(8, eBuffer_Fixed, 1);
        // Writing one value to a scratch buffer gives its encoded bytes without repeating the
        // encoding rules here.
        one.Write(c.type, &v);
        std::memcpy(encoded, one.Data(), 8);
        const int width = Buffer_SizeOfType(c.type), end = c.size < 0 ? 211 : std::min(211, c.offset + c.size);
        // The first value goes to the offset itself, aligned or not. A value that does not fit
        // whole is not placed, and the tail keeps its 0xEE: with offset 2, size 97 and stride 6
        // the last U32 is at 92, bytes 96 and 97 are cleared and byte 98 is untouched.
        for (int at = c.offset; at + width <= end;) {
            std::memcpy(&want[at], encoded, width);
            // Rounds the end of the value up to the alignment: a U16 at 1 with alignment 4 ends at
            // 3, and (3 + 3) / 4 * 4 = 4.
            int next = c.stride > 0 ? at + c.stride : (at + width + c.alignment - 1) / c.alignment * c.alignment;
            next = std::min(next, end);
            for (int g = at + width; g < next; ++g) want[g] = 0;
            at = next;
        }
        EXPECT_EQ(std::vector<uint8_t>(b.Data(), b.Data() + 211), want) << c.alignment << " " << c.offset;
    }
}

// A freed index is the next one handed out, so a script that keeps an old index may find a
// different buffer behind it. The table doubles only when it is full: 32 buffers fit a capacity of
// 32, and the 33rd raises it to 64.
TEST_F(BufferTest, TheTableReusesLowestIndicesAndGrowsByDoubling) {
    EXPECT_EQ(Buffer_Create(4, eBuffer_Fixed, 1), 0);
    EXPECT_EQ(Buffer_Create(4, eBuffer_Fixed, 1), 1);
    EXPECT_EQ(Buffer_Create(4, eBuffer_Fixed, 1), 2);
    Buffer_Free(0);
    EXPECT_EQ(Buffer_Get(0), nullptr);
    EXPECT_EQ(Buffer_Create(4, eBuffer_Fixed, 1), 0);
    for (int i = 3; i < 32; ++i) ASSERT_EQ(Buffer_Create(1, eBuffer_Grow, 1), i);
    int capacity = 0;
    EXPECT_EQ(Buffer_CountInUse(&capacity), 32);
    EXPECT_EQ(capacity, 32);
    EXPECT_EQ(Buffer_Create(1, eBuffer_Grow, 1), 32);
    Buffer_CountInUse(&capacity);
    EXPECT_EQ(capacity, 64);
    // The reserved marker is never handed out as a buffer.
    const int reserved = Buffer_AllocSlot();
    // A slot that is reserved but not yet filled answers null, as do a negative index and one
    // equal to the capacity.
    EXPECT_EQ(Buffer_Get(reserved), nullptr);
    EXPECT_EQ(Buffer_Get(-1), nullptr);
    EXPECT_EQ(Buffer_Get(64), nullptr);
}

// Both failures must give their slot back, so the count stays at 0: one is a kind that does not
// exist, the other a block larger than a buffer may hold.
TEST_F(BufferTest, UnknownTypesLeaveNoEntryAndOversizedBlocksFail) {
    CodeErrorSuppressor quiet;
    EXPECT_EQ(Buffer_Create(4, 5, 1), -1);
    EXPECT_EQ(Buffer_CountInUse(nullptr), 0);
    EXPECT_EQ(Buffer_Create(INT32_MAX - 2, eBuffer_Fixed, 8), -1);
    EXPECT_EQ(Buffer_CountInUse(nullptr), 0);
}

// Buffer_Standard is passed straight to the serialiser and to the reply writer through its base
// classes. Both work at the current position, which is why the test seeks to 0 before reading
// back.
TEST_F(BufferTest, ValuesSerialiseThroughTheBufferWithoutACopy) {
    Buffer_Standard b(0, eBuffer_Grow, 1);
    RValue arr = Real(2.5);
    ASSERT_TRUE(RValue_Serialise(&arr, &b));
    b.Seek(0, 0);
    RValue back;
    RValue_SetUndefined(&back);
    ASSERT_TRUE(RValue_Deserialise(&back, &b));
    EXPECT_EQ(RValue_ToReal(&back), 2.5);
    RValue_Free(&back);
    IReplyBuffer* sink = &b;
    b.Seek(0, 0);
    EXPECT_TRUE(Reply_WriteU32(sink, 0xDEADBEEF));
    Buffer_Standard fixed(2, eBuffer_Fixed, 1);
    // Four bytes do not fit in two: the write fails as a whole and the position stays at 0, so no
    // half value is left behind.
    EXPECT_FALSE(Reply_WriteU32(&fixed, 1));
    EXPECT_EQ(fixed.Position(), 0);
}

}  // namespace

namespace {

// Every road by which a grow buffer grows reaches the most one buffer holds, as buffer_resize
// does, and refuses a byte past it. The buffer starts at 16 bytes with the write far out, so
// the blocks stay untouched pages and no row costs real memory.
TEST_F(BufferTest, GrowBuffersGrowToTheMostOneBufferHoldsAndNoFurther) {
    constexpr int64_t kMost = kBufferMostBytes;
    constexpr int64_t kGiB = int64_t{1} << 30;
    // Writes 16 bytes (8 for the typed write) so that they end at `end`; true when stored.
    using Grow = bool (*)(IBuffer& b, int64_t end);
    // The roads grow differently. Typed writes and word runs double the size, so an end of 2^30 +
    // 16 takes the block to the most, while byte arrays and raw data grow to exactly that end. The
    // word run ending 4 bytes past the most stores three of its four words before it fails, so its
    // size is the most although `stored` is false.
    const struct Case {
        const char* road;
        // A plain function pointer, so the lambdas in the rows cannot capture and get what they
        // need as arguments.
        Grow grow;
        int64_t end;
        bool stored;
        int64_t size;  // afterwards
    } cases[] = {
        {"typed write", [](IBuffer& b, int64_t end) { b.Seek(0, end - 8); return WriteNum(b, eBuffer_U64, 7) == 0; }, kGiB + 16, true, kMost},
        {"typed write", [](IBuffer& b, int64_t end) { b.Seek(0, end - 8); return WriteNum(b, eBuffer_U64, 7) == 0; }, kMost, true, kMost},
        {"typed write", [](IBuffer& b, int64_t end) { b.Seek(0, end - 8); return WriteNum(b, eBuffer_U64, 7) == 0; }, kMost + 1, false, 16},
        {"word run", [](IBuffer& b, int64_t end) { const uint32_t w[4] = {1, 2, 3, 4}; b.Seek(0, end - 16); return b.WriteWords(w, 4); }, kGiB + 16, true, kMost},
        {"word run", [](IBuffer& b, int64_t end) { const uint32_t w[4] = {1, 2, 3, 4}; b.Seek(0, end - 16); return b.WriteWords(w, 4); }, kMost, true, kMost},
        {"word run", [](IBuffer& b, int64_t end) { const uint32_t w[4] = {1, 2, 3, 4}; b.Seek(0, end - 16); return b.WriteWords(w, 4); }, kMost + 4, false, kMost},
        {"byte array", [](IBuffer& b, int64_t end) { const uint8_t d[16] = {9}; b.Seek(0, end - 16); return b.WriteArray(eBuffer_U8, d, 16) == 0; }, kGiB + 16, true, kGiB + 16},
        {"byte array", [](IBuffer& b, int64_t end) { const uint8_t d[16] = {9}; b.Seek(0, end - 16); return b.WriteArray(eBuffer_U8, d, 16) == 0; }, kMost, true, kMost},
        {"byte array", [](IBuffer& b, int64_t end) { const uint8_t d[16] = {9}; b.Seek(0, end - 16); return b.WriteArray(eBuffer_U8, d, 16) == 0; }, kMost + 1, false, 16},
        {"raw data", [](IBuffer& b, int64_t end) { const uint8_t d[16] = {9}; b.Seek(0, end - 16); return b.WriteData(d, 1, 16) == 16; }, kGiB + 16, true, kGiB + 16},
        {"raw data", [](IBuffer& b, int64_t end) { const uint8_t d[16] = {9}; b.Seek(0, end - 16); return b.WriteData(d, 1, 16) == 16; }, kMost, true, kMost},
        {"raw data", [](IBuffer& b, int64_t end) { const uint8_t d[16] = {9}; b.Seek(0, end - 16); return b.WriteData(d, 1, 16) == 16; }, kMost + 1, false, 16},
        {"reply sink", [](IBuffer& b, int64_t end) { const uint8_t d[16] = {9}; b.Seek(static_cast<size_t>(end - 16)); return b.Write(d, size_t{16}); }, kMost, true, kMost},
        {"reply sink", [](IBuffer& b, int64_t end) { const uint8_t d[16] = {9}; b.Seek(static_cast<size_t>(end - 16)); return b.Write(d, size_t{16}); }, kMost + 1, false, 16},
        {"copy in", [](IBuffer& b, int64_t end) { const uint8_t d[16] = {9}; return Buffer_CopyMemoryIn(&b, d, 16, 0, 16, static_cast<int>(end - 16), true, false, false) >= 0; }, kMost, true, kMost},
        {"copy in", [](IBuffer& b, int64_t end) { const uint8_t d[16] = {9}; return Buffer_CopyMemoryIn(&b, d, 16, 0, 16, static_cast<int>(end - 16), true, false, false) >= 0; }, kMost + 1, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.road) + " to " + std::to_string(c.end));
        Buffer_Standard b(16, eBuffer_Grow, 1);
        ASSERT_TRUE(b.Valid());
        // Each road seeks or passes its own offset so that its last byte ends at c.end; nothing is
        // positioned beforehand.
        EXPECT_EQ(c.grow(b, c.end), c.stored);
        EXPECT_EQ(b.Size(), c.size);
        // A word run that does not fit goes item by item: the words that fit are written.
        EXPECT_EQ(b.UsedSize(), c.stored ? c.end : c.size == 16 ? 0 : c.size);
    }
}

}  // namespace
