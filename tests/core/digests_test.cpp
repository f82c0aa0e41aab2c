/*
 * Checks CRC-32, MD5, SHA-1 and MurmurHash3 against published digests, zlib and hand-built blocks.
 * The helpers run the usual init, update and final sequence and can cut the input into chunks, so
 * the same bytes can be fed whole or piecemeal and the results compared as hex text. Other tests
 * write straight into the contexts to reach states that ordinary input would take too long to
 * produce, or to call the block functions alone. Null, empty and over-long input is covered too,
 * and there the digests differ: MD5 ignores a null buffer, while SHA-1 marks its context
 * corrupted.
 */
#include "core/digests.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* bytes, size_t n)
{
    std::string s;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        s += buf;
    }
    return s;
}

// Bytes that are not all alike, so an offset or length slip changes the result.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. With seed 1 the first x is 1015568748, which gives the byte 60.
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return v;
}

std::string Md5Hex(const void* data, size_t n, size_t chunk = 0)
{
    MD5Context ctx;
    MD5_Init(&ctx);
    const auto* p = static_cast<const uint8_t*>(data);
    // Chunk 0 means one call with the whole input. The step must not be 0, or the loop would not
    // advance. For n = 300 and chunk 65 the calls take 65 bytes four times, then 40; for n = 0 no
    // update is made.
    if (chunk == 0) chunk = n ? n : 1;
    for (size_t off = 0; off < n; off += chunk) MD5_Update(&ctx, p + off, std::min(chunk, n - off));
    MD5_Final(&ctx);
    return Hex(ctx.digest, 16);
}

// SHA-1 writes its words with the highest byte first, so 0x67452301 becomes 67 45 23 01. The
// shifts make this independent of the machine's byte order.
std::string Sha1Hex(const SHA1Context& ctx)
{
    uint8_t out[20];
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = uint8_t(ctx.H[i] >> 24);
        out[4 * i + 1] = uint8_t(ctx.H[i] >> 16);
        out[4 * i + 2] = uint8_t(ctx.H[i] >> 8);
        out[4 * i + 3] = uint8_t(ctx.H[i]);
    }
    return Hex(out, 20);
}

std::string Sha1Hex(const void* data, size_t n, size_t chunk = 0)
{
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    const auto* p = static_cast<const uint8_t*>(data);
    if (chunk == 0) chunk = n ? n : 1;
    for (size_t off = 0; off < n; off += chunk) SHA1_Input(&ctx, p + off, std::min(chunk, n - off));
    // A failed result is reported here without stopping, so the caller still gets a string to
    // compare.
    EXPECT_EQ(SHA1_Result(&ctx), 1);
    return Sha1Hex(ctx);
}

// ---- CRC-32 -------------------------------------------------------------------------

TEST(Crc32, KnownValuesWithoutFinalInversion)
{
    CRC32_InitTable();
    struct Case {
        const char* text;
        // The complement of the usual CRC-32, as the last row spells out with ~. Empty input
        // leaves the all-ones starting value.
        uint32_t expected;
    } cases[] = {
        {"", 0xFFFFFFFFu},
        {"abc", 0xCADBBE3Du},        // the common CRC-32 is 0x352441C2
        {"123456789", 0x340BC6D9u},  // the common check value is 0xCBF43926
        {"The quick brown fox jumps over the lazy dog", ~0x414FA339u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CRC32_Buffer(c.text, std::strlen(c.text)), c.expected);
        EXPECT_EQ(CRC32_String(c.text), c.expected);
    }
}

TEST(Crc32, NullInputsHashLikeEmpty)
{
    EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Buffer(nullptr, 10), 0xFFFFFFFFu);
    // The array has a zero in the middle and none at the end, so reading on past it would take in
    // 'c' and change the value.
    const char text[] = {'a', 'b', 0, 'c'};
    EXPECT_EQ(CRC32_String(text), CRC32_Buffer("ab", 2));  // stops at the terminator
}

// Short buffers and tails run on the tables, long runs on the folding code where the
// processor has it; every split between them must give zlib's value, complemented.
TEST(Crc32, IsTheComplementOfZlibAtEveryOffsetAndLength)
{
    const std::vector<uint8_t> data = Pattern(4096 + 37);
    // Lengths go up by 1 to 300, then by 397 from 697 to 3873. The largest offset, 8, plus 4096
    // still lies inside the 4133 bytes of data.
    for (size_t offset = 0; offset < 9; ++offset)
        for (size_t length = 0; length <= 4096; length += length < 300 ? 1 : 397) {
            const uint32_t ours = CRC32_Buffer(data.data() + offset, length);
            const uint32_t zlib = uint32_t(crc32(0, data.data() + offset, uInt(length)));
            ASSERT_EQ(ours, ~zlib) << "offset " << offset << " length " << length;
        }
}

TEST(Crc32, InitTableTwiceKeepsResults)
{
    const uint32_t before = CRC32_String("123456789");
    CRC32_InitTable();
    CRC32_InitTable();
    EXPECT_EQ(CRC32_String("123456789"), before);
}

// ---- MD5 ----------------------------------------------------------------------------

TEST(Md5, Rfc1321TestSuite)
{
    // The last two texts need two blocks: 62 bytes leave no room for the 9 bytes of padding and
    // length in the first, and 80 bytes exceed one block outright.
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Md5Hex(c.text, std::strlen(c.text)), c.digest);
        EXPECT_EQ(Md5Hex(c.text, std::strlen(c.text), 1), c.digest);  // byte by byte
    }
}

TEST(Md5, InitSetsTheStartingState)
{
    MD5Context ctx;
    // Filling with junk first proves that the zeros and constants come from the init call and not
    // from memory that happened to be clear.
    std::memset(&ctx, 0xAB, sizeof ctx);
    MD5_Init(&ctx);
    EXPECT_EQ(ctx.bitCount[0], 0u);
    EXPECT_EQ(ctx.bitCount[1], 0u);
    EXPECT_EQ(ctx.state[0], 0x67452301u);
    EXPECT_EQ(ctx.state[1], 0xEFCDAB89u);
    EXPECT_EQ(ctx.state[2], 0x98BADCFEu);
    EXPECT_EQ(ctx.state[3], 0x10325476u);
}

// A million bytes are exactly 15625 blocks of 64, so the padding falls in a block of its own.
TEST(Md5, MillionAs)
{
    const std::string a(1000000, 'a');
    EXPECT_EQ(Md5Hex(a.data(), a.size()), "7707d6ae4e027c70eea2a935c2296f21");
}

// Padding crosses into a second block from 56 bytes on; chunking must not matter.
TEST(Md5, ChunkingAndBlockBoundariesDoNotChangeTheDigest)
{
    const std::vector<uint8_t> data = Pattern(300);
    // Padding needs at least 9 bytes, one marker and eight of length. So 55 bytes fill one block
    // exactly and 56 need a second; 119 fill two and 120 need a third.
    for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 128, 300}) {
        const std::string whole = Md5Hex(data.data(), n);
        for (size_t chunk : {1, 3, 63, 64, 65}) ASSERT_EQ(Md5Hex(data.data(), n, chunk), whole) << n << "/" << chunk;
    }
}

TEST(Md5, TransformTakesDecodedWords)
{
    // One padded block of "abc" given as little-endian words gives the "abc" digest.
    uint32_t words[16] = {0x80636261u};
    // The message length in bits, 3 * 8, in the low length word; words[15], the high one, stays 0.
    words[14] = 24;
    uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    MD5_Transform(state, words);
    uint8_t digest[16];
    // MD5 gives its state words lowest byte first, the reverse of SHA-1.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = uint8_t(state[i] >> (8 * k));
    EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, NullBufferAddsNothing)
{
    MD5Context ctx;
    MD5_Init(&ctx);
    // The 5 must not enter the bit count either: a length of 64 bits instead of 24 in the padding
    // would change the digest.
    MD5_Update(&ctx, nullptr, 5);
    MD5_Update(&ctx, "abc", 3);
    MD5_Final(&ctx);
    EXPECT_EQ(Hex(ctx.digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

// ---- SHA-1 --------------------------------------------------------------------------

TEST(Sha1, PublishedVectors)
{
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {[] {
             std::string s;
             // Ten pieces of 64 bytes, 640 in all, so the message ends on a block boundary.
             for (int i = 0; i < 10; ++i) s += "0123456701234567012345670123456701234567012345670123456701234567";
             return s;
         }(),
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    for (const Case& c : cases) {
        // Cut short so that a failure does not print the million-character message.
        SCOPED_TRACE(c.message.substr(0, 64));
        EXPECT_EQ(Sha1Hex(c.message.data(), c.message.size()), c.digest);
        EXPECT_EQ(Sha1Hex(c.message.data(), c.message.size(), 1), c.digest);
        // 1000 is not a multiple of 64: the first call leaves 40 bytes waiting, which the next
        // must complete.
        EXPECT_EQ(Sha1Hex(c.message.data(), c.message.size(), 1000), c.digest);
    }
}

// Whole blocks taken straight from the caller's buffer run on the fastest block code the
// machine offers; bytes fed one at a time always go through SHA1_ProcessBlock. Both must
// agree wherever the data starts and ends.
TEST(Sha1, BulkAndByteByByteInputAgree)
{
    const std::vector<uint8_t> data = Pattern(64 * 40 + 20, 7);
    for (size_t offset : {0, 1, 5})
        for (size_t n : {64, 128, 640, 64 * 40, 64 * 40 + 12}) {
            ASSERT_EQ(Sha1Hex(data.data() + offset, n), Sha1Hex(data.data() + offset, n, 1)) << offset << "/" << n;
            // Chunks of 70 mix both paths: the first leaves 6 bytes buffered, the second completes
            // that block with 58 and leaves 12.
            ASSERT_EQ(Sha1Hex(data.data() + offset, n), Sha1Hex(data.data() + offset, n, 70)) << offset << "/" << n;
        }
}

TEST(Sha1, ResetSetsTheStartingState)
{
    SHA1Context ctx;
    std::memset(&ctx, 0xAB, sizeof ctx);
    SHA1_Reset(&ctx);
    const uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ctx.H[i], h[i]);
    EXPECT_EQ(ctx.lengthLow, 0u);
    EXPECT_EQ(ctx.lengthHigh, 0u);
    EXPECT_EQ(ctx.blockIndex, 0);
    EXPECT_EQ(ctx.computed, 0);
    EXPECT_EQ(ctx.corrupted, 0);
}

TEST(Sha1, InputAfterResultCorruptsTheContext)
{
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, "abc", 3);
    ASSERT_EQ(SHA1_Result(&ctx), 1);
    EXPECT_EQ(Sha1Hex(ctx), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A repeated result neither pads again nor changes the digest.
    ASSERT_EQ(SHA1_Result(&ctx), 1);
    EXPECT_EQ(Sha1Hex(ctx), "a9993e364706816aba3e25717850c26c9cd0d89d");

    SHA1_Input(&ctx, "d", 0);  // length 0 does nothing, even now
    EXPECT_EQ(ctx.corrupted, 0);
    SHA1_Input(&ctx, "d", 1);
    EXPECT_EQ(ctx.corrupted, 1);
    EXPECT_EQ(SHA1_Result(&ctx), 0);
    // Corruption lasts: further input does not clear it, and the result keeps failing.
    SHA1_Input(&ctx, "d", 1);
    EXPECT_EQ(SHA1_Result(&ctx), 0);
}

TEST(Sha1, NullBufferCorruptsTheContext)
{
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    // A null pointer is accepted as long as the length is 0; with a length it corrupts the
    // context.
    SHA1_Input(&ctx, nullptr, 0);
    EXPECT_EQ(ctx.corrupted, 0);
    SHA1_Input(&ctx, nullptr, 4);
    EXPECT_EQ(ctx.corrupted, 1);
    EXPECT_EQ(SHA1_Result(&ctx), 0);
}

TEST(Sha1, BitLengthCarriesIntoTheHighWordAndOverflowCorrupts)
{
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    // The length is counted in bits and set by hand, since reaching it with data would take 512
    // MiB. One more byte adds 8, wrapping the low word to 0 and carrying 1 into the high word.
    ctx.lengthLow = 0xFFFFFFF8u;
    SHA1_Input(&ctx, "x", 1);
    EXPECT_EQ(ctx.lengthLow, 0u);
    EXPECT_EQ(ctx.lengthHigh, 1u);
    EXPECT_EQ(ctx.corrupted, 0);

    // Two bytes short of 2^64 bits: the first byte fits, the second carries out.
    SHA1_Reset(&ctx);
    ctx.lengthHigh = 0xFFFFFFFFu;
    ctx.lengthLow = 0xFFFFFFF0u;
    SHA1_Input(&ctx, "x", 1);
    EXPECT_EQ(ctx.corrupted, 0);
    EXPECT_EQ(ctx.lengthLow, 0xFFFFFFF8u);
    // The 'y' adds the last 8 bits and overflows the 64-bit count, so the context is already
    // corrupted before 'z'.
    SHA1_Input(&ctx, "yz", 2);
    EXPECT_EQ(ctx.corrupted, 1);
    EXPECT_EQ(SHA1_Result(&ctx), 0);
}

TEST(Sha1, ProcessBlockCompressesTheBufferedBlock)
{
    // "abc" padded by hand into one block.
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    std::memset(ctx.block, 0, 64);
    std::memcpy(ctx.block, "abc\x80", 4);
    // The length of 24 bits fills the last 8 bytes with the highest byte first, so its value sits
    // in byte 63.
    ctx.block[63] = 24;
    // Marks the block as full, the state in which it is compressed; the call sets the index back
    // to 0.
    ctx.blockIndex = 64;
    SHA1_ProcessBlock(&ctx);
    EXPECT_EQ(ctx.blockIndex, 0);
    EXPECT_EQ(Sha1Hex(ctx), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// ---- MurmurHash3 --------------------------------------------------------------------

// The verification procedure of the hash's own test suite: hash keys {}, {0}, {0,1}, ...
// {0..254} with seed 256 - length, then hash the 256 little-endian results with seed 0.
TEST(MurmurHash3, VerificationValue)
{
    uint8_t key[256];
    uint8_t hashes[256 * 4];
    for (int i = 0; i < 256; ++i) {
        key[i] = uint8_t(i);
        // Only the i bytes before key[i] are hashed. At i = 3 the key is {0,1,2} with seed 253,
        // and at i = 255 it is {0..254} with seed 1.
        const uint32_t h = MurmurHash3_x86_32(key, size_t(i), uint32_t(256 - i));
        for (int k = 0; k < 4; ++k) hashes[4 * i + k] = uint8_t(h >> (8 * k));
    }
    const uint32_t final = MurmurHash3_x86_32(hashes, sizeof hashes, 0);
    EXPECT_EQ(final, 0xB0F57EE3u);
}

TEST(MurmurHash3, KnownValues)
{
    // With empty text only the final mixing acts on the seed, and that maps 0 to 0.
    struct Case {
        const char* text;
        uint32_t seed;
        uint32_t expected;
    } cases[] = {
        {"", 0, 0u},
        {"", 1, 0x514E28B7u},
        {"", 0xFFFFFFFFu, 0x81F16F39u},
    };
    for (const Case& c : cases) EXPECT_EQ(MurmurHash3_x86_32(c.text, std::strlen(c.text), c.seed), c.expected);
}

TEST(MurmurHash3, HashStringIsSeedZeroOverTheTextBytes)
{
    // Lengths 0 to 4 cover every tail size and a full 4-byte block; the longer names, 13 and 10
    // bytes, have blocks and a tail together.
    for (const char* text : {"", "a", "ab", "abc", "abcd", "health_points", "obj_player"})
        EXPECT_EQ(Hash_String(text), MurmurHash3_x86_32(text, std::strlen(text), 0)) << text;
    EXPECT_EQ(Hash_String(nullptr), 0u);
    EXPECT_EQ(MurmurHash3_x86_32(nullptr, 8, 0), 0u);
    EXPECT_NE(Hash_String("abc"), Hash_String("abd"));
}

}  // namespace
