/*
 * Computes CRC-32, MD5, SHA-1 and MurmurHash3 digests. CRC and Murmur take a whole buffer in one
 * call, while MD5 and SHA-1 keep their progress in a context the caller supplies: it is
 * initialised or reset, fed in pieces of any size, then finished. Both contexts hold back a
 * partial 64-byte block between calls and compress full ones as they come. The only state shared
 * between callers is the CRC tables, built once, and the remembered choice between portable code
 * and x86 instructions, which give the same results.
 */
#include "core/digests.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Only lets the x86 paths be compiled in; whether they run is decided by the CPUID checks.
// Elsewhere the name is undefined and counts as 0 in the #if lines.
#define PW_DIGESTS_X86 1
#endif

namespace {

// The copy through memcpy allows p to have any alignment, which the callers rely on when they read
// from the middle of a buffer.
inline uint32_t LoadLE32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline uint32_t LoadBE32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline void StoreLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t Rotl(uint32_t x, int r) { return std::rotl(x, r); }

// ---- CRC-32 -------------------------------------------------------------------------

// entries[0] is the classic byte-at-a-time table. entries[k][b] is the register change
// of byte b followed by k zero bytes, which lets the main loop fold eight input bytes
// per step (slicing-by-8) and still produce exactly the byte-at-a-time result.
struct CrcTables {
    uint32_t entries[8][256];
    // Lets later calls skip the once_flag. It may turn true only after every entry is written.
    std::atomic<bool> built{false};
};

CrcTables g_Crc;
std::once_flag g_CrcOnce;

void BuildCrcTables()
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Runs the reflected polynomial over one byte, low bit first. For n = 128 the bit needs
        // seven plain shifts to reach the bottom and the eighth step applies the polynomial, so
        // entry 128 is 0xEDB88320 itself.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_Crc.entries[0][n] = c;
    }
    // Each table is derived from the one before by feeding one more zero byte, so the tables must
    // be filled in rising order.
    for (int t = 1; t < 8; ++t)
        for (int n = 0; n < 256; ++n) {
            uint32_t prev = g_Crc.entries[t - 1][n];
            g_Crc.entries[t][n] = (prev >> 8) ^ g_Crc.entries[0][prev & 0xFF];
        }
    // The release store pairs with the acquire load in CRC32_InitTable: a thread that sees true
    // also sees the finished tables.
    g_Crc.built.store(true, std::memory_order_release);
}

// Works on the raw register, with no inversion at either end, so it can carry on from the value
// CrcFoldClmul leaves. The tables must have been built before the call.
uint32_t CrcUpdate(uint32_t crc, const uint8_t* p, size_t n)
{
    const auto& t = g_Crc.entries;
    while (n >= 8) {
        // The register is four bytes wide, so it mixes into the first four input bytes only; hi
        // goes in as it is.
        uint32_t lo = LoadLE32(p) ^ crc;
        uint32_t hi = LoadLE32(p + 4);
        // The table index is the number of bytes that still follow within the group of eight: the
        // first byte has seven after it and uses t[7], the last has none and uses t[0].
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#if PW_DIGESTS_X86
inline __m128i Load128(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// acc x k (both halves) + next: moves acc forward by the distance k stands for.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i acc, __m128i k, __m128i next)
{
    // Selector 0x00 multiplies the two low halves and 0x11 the two high halves. Addition in this
    // arithmetic is XOR, so the products and the next data combine without carries.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)), next);
}

// Carry-less multiplication folds 64 bytes per step into four 128-bit lanes, then
// reduces them to the 32-bit register (Barrett). The fold constants are x^n mod P for
// the reflected polynomial, n = 4*128 +/- 32, 128 +/- 32 and 64, bit-reversed and
// shifted left by one; mu = x^64 / P. Needs at least 64 bytes; consumes a multiple of 16
// and leaves the rest to the table code.
__attribute__((target("pclmul,sse4.1"))) uint32_t CrcFoldClmul(uint32_t crc, const uint8_t*& p, size_t& n)
{
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

    // The incoming register is XORed into the first four bytes, just as the table loop does, so a
    // running CRC can be continued here.
    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = Load128(p + 16), x3 = Load128(p + 32), x4 = Load128(p + 48);
    p += 64;
    n -= 64;
    // p and n are references and move along with the data. With 150 bytes, 64 are loaded above,
    // one pass here takes 64, the 16-byte loop takes 16, and 6 remain for CrcUpdate.
    for (; n >= 64; p += 64, n -= 64) {
        x1 = Fold(x1, k1k2, Load128(p));
        x2 = Fold(x2, k1k2, Load128(p + 16));
        x3 = Fold(x3, k1k2, Load128(p + 32));
        x4 = Fold(x4, k1k2, Load128(p + 48));
    }
    // The lanes are joined from the earliest data to the latest, since each fold moves x1 forward
    // by 16 bytes, the distance to the next lane.
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, k3k4, Load128(p));

    // 128 bits to 64, then 64 to 32.
    x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    // The low half holds the earlier bytes; multiplied forward, it is added to the high half.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), x2);

    // The upper half of poly is mu and the lower half the polynomial. The first product estimates
    // the quotient, the second multiplies it back, and the XOR cancels the low word so that the
    // remainder is left in the second 32-bit element.
    x2 = _mm_and_si128(x1, low32);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
    x2 = _mm_and_si128(x2, low32);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return uint32_t(_mm_extract_epi32(x1, 1));
}

// Both bits are needed: the folding code uses the carry-less multiply and also an SSE4.1 extract,
// and an instruction the processor lacks would end the program.
bool CpuHasClmul()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & (1u << 1)) && (c & (1u << 19));  // PCLMULQDQ, SSE4.1
}
#endif

uint32_t CrcRun(uint32_t crc, const uint8_t* p, size_t n)
{
#if PW_DIGESTS_X86
    // CPUID is slow, so the answer is kept after the first call; the language makes this
    // initialisation thread-safe.
    static const bool clmul = CpuHasClmul();
    if (clmul && n >= 64) crc = CrcFoldClmul(crc, p, n);
#endif
    // Handles everything for short input or without the instruction, and otherwise only the last 0
    // to 15 bytes.
    return CrcUpdate(crc, p, n);
}

// ---- MD5 ----------------------------------------------------------------------------

#define MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);         \
    a = Rotl(a, s) + b;

// Picks bits of y where x is 1 and of z where x is 0. MD5_G is the same selection with z as the
// selector, taking x for 1 and y for 0.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Takes sixteen words already in native byte order and adds the result to the state, which chains
// each block to those before it.
inline void Md5Compress(uint32_t state[4], const uint32_t* x)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Each step changes only its first argument; rotating the names a, d, c, b from step to step
    // saves moving the values. Step i (0 to 15) of the four rounds reads word i, 1 + 5i, 5 + 3i
    // and 7i, each modulo 16, so every round uses each word once.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

inline void Md5Block(uint32_t state[4], const uint8_t* p)
{
    uint32_t x[16];
    if constexpr (std::endian::native == std::endian::little) {
        // MD5 words are little-endian, so here the bytes are already in place and one copy is
        // enough; it also removes any alignment demand on p.
        std::memcpy(x, p, 64);
    } else {
        for (int i = 0; i < 16; ++i) x[i] = LoadLE32(p + 4 * i);
    }
    Md5Compress(state, x);
}

// ---- SHA-1 --------------------------------------------------------------------------

void Sha1CompressPortable(uint32_t h[5], const uint8_t* p)
{
    // A ring of sixteen words stands in for the 80-word schedule, as no word looks back further
    // than sixteen places.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE32(p + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t wt;
        if (t < 16) {
            wt = w[t];
        } else {
            // Modulo 16 these slots are t - 3, t - 8, t - 14 and t - 16; at t = 16 they are 13, 8,
            // 2 and 0. Slot t & 15 is read as the oldest word before the new one replaces it.
            wt = Rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
            w[t & 15] = wt;
        }
        uint32_t f, k;
        if (t < 20) {
            f = d ^ (b & (c ^ d));
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            // Majority of the three: a bit is set when at least two of b, c and d have it.
            f = (b & c) | (d & (b | c));
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // Must be computed before the shift of variables below, which overwrites e and then the
        // others.
        uint32_t temp = Rotl(a, 5) + f + e + wt + k;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void Sha1BlocksPortable(uint32_t h[5], const uint8_t* p, size_t blocks)
{
    for (; blocks; --blocks, p += 64) Sha1CompressPortable(h, p);
}

#if PW_DIGESTS_X86
// The SHA extensions do four rounds per instruction; they run several times faster
// than the portable rounds and give the same words.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha1BlocksShaExt(uint32_t h[5], const uint8_t* p,
                                                                   size_t blocks)
{
    // Reverses all sixteen bytes, which turns big-endian words into native ones and also puts the
    // first word in the top element, where the SHA instructions expect it.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // Reverses the order of the four words so that a sits in the top element; the same shuffle
    // undoes it before the store at the end.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e = _mm_set_epi32(int(h[4]), 0, 0, 0);

    for (; blocks; --blocks, p += 64) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = e;
        __m128i w[4];
        __m128i prev = abcd;
        // Twenty groups of four rounds. w[g & 3] holds the schedule words of group g;
        // the e of a group comes from the a that entered the group before it.
#pragma GCC unroll 20
        for (int g = 0; g < 20; ++g) {
            __m128i& wg = w[g & 3];
            if (g < 4) {
                wg = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)),
                                      byteSwap);
            } else {
                // At this point wg still holds group g - 4, and the other three slots hold g - 3,
                // g - 2 and g - 1, which is all the schedule needs to make the next four words.
                wg = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(wg, w[(g + 1) & 3]), w[(g + 2) & 3]), w[(g + 3) & 3]);
            }
            // The first group has a ready e and only adds it. Later groups get theirs from the
            // earlier a, which sha1nexte rotates by 30 before adding the words.
            const __m128i ek = g == 0 ? _mm_add_epi32(e, wg) : _mm_sha1nexte_epu32(prev, wg);
            // Saved before the rounds overwrite abcd, because the next group derives its e from
            // this value.
            prev = abcd;
            // The round function number must be a compile-time constant in the instruction, hence
            // one case for each. Five groups make twenty rounds: group 7 covers rounds 28 to 31
            // and falls in case 1.
            switch (g / 5) {
            case 0: abcd = _mm_sha1rnds4_epu32(abcd, ek, 0); break;
            case 1: abcd = _mm_sha1rnds4_epu32(abcd, ek, 1); break;
            case 2: abcd = _mm_sha1rnds4_epu32(abcd, ek, 2); break;
            default: abcd = _mm_sha1rnds4_epu32(abcd, ek, 3); break;
            }
        }
        // Rotates the a that entered the last group to get the final e and adds the e the block
        // started with in the same instruction.
        e = _mm_sha1nexte_epu32(prev, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e, 3));
}

bool CpuHasShaExt()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Read out now, because the second CPUID call overwrites c.
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}
#endif

using Sha1BlocksFn = void (*)(uint32_t h[5], const uint8_t* p, size_t blocks);

// Both candidates share one signature and keep h in plain a to e order between calls, so the
// choice never shows in a context.
Sha1BlocksFn PickSha1Blocks()
{
#if PW_DIGESTS_X86
    if (CpuHasShaExt()) return Sha1BlocksShaExt;
#endif
    return Sha1BlocksPortable;
}

// Chosen on first use rather than at static initialisation, so that constructors of
// other globals may already take digests.
void Sha1Blocks(uint32_t h[5], const uint8_t* p, size_t blocks)
{
    static const Sha1BlocksFn fn = PickSha1Blocks();
    fn(h, p, blocks);
}

// ---- MurmurHash3 --------------------------------------------------------------------

inline uint32_t Fmix32(uint32_t h)
{
    // Spreads each input bit over the whole word. Every step can be undone, so two different
    // values never meet here, and 0 stays 0.
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

}  // namespace

// ---- CRC-32 -------------------------------------------------------------------------

void CRC32_InitTable()
{
    if (g_Crc.built.load(std::memory_order_acquire)) return;
    // Threads that arrive together wait here until one of them has filled the tables.
    std::call_once(g_CrcOnce, BuildCrcTables);
}

uint32_t CRC32_Buffer(const void* bytes, size_t length)
{
    CRC32_InitTable();
    if (!bytes) return 0xFFFFFFFFu;
    // The register starts at all ones and is returned without the usual final inversion. The text
    // "123456789" therefore gives 0x340BC6D9, the complement of the common 0xCBF43926, and empty
    // input gives 0xFFFFFFFF, the same as null.
    return CrcRun(0xFFFFFFFFu, static_cast<const uint8_t*>(bytes), length);
}

uint32_t CRC32_String(const char* text)
{
    if (!text) return 0xFFFFFFFFu;
    return CRC32_Buffer(text, std::strlen(text));
}

// ---- MD5 ----------------------------------------------------------------------------

void MD5_Init(MD5Context* ctx)
{
    ctx->bitCount[0] = ctx->bitCount[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

// Runs the bare compression on words the caller has prepared; neither byte order nor a context's
// length count is dealt with.
void MD5_Transform(uint32_t state[4], const uint32_t words[16]) { Md5Compress(state, words); }

void MD5_Update(MD5Context* ctx, const void* bytes, size_t length)
{
    if (!bytes || !length) return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // The bit count also tells how full the block is: 80 bits means 10 bytes are waiting.
    size_t index = (ctx->bitCount[0] >> 3) & 63;

    // The bit length is kept modulo 2^64, as the padding stores it.
    uint64_t bits = (uint64_t(ctx->bitCount[1]) << 32 | ctx->bitCount[0]) + uint64_t(length) * 8;
    ctx->bitCount[0] = uint32_t(bits);
    ctx->bitCount[1] = uint32_t(bits >> 32);

    const size_t room = 64 - index;
    // A block is compressed as soon as it is full, so at most 63 bytes are ever held. With 10
    // waiting and 200 arriving, 54 fill the block, two blocks are read straight from the input,
    // and 18 are kept.
    if (length >= room) {
        std::memcpy(ctx->block + index, p, room);
        Md5Block(ctx->state, ctx->block);
        p += room;
        length -= room;
        for (; length >= 64; p += 64, length -= 64) Md5Block(ctx->state, p);
        index = 0;
    }
    if (length) std::memcpy(ctx->block + index, p, length);
}

void MD5_Final(MD5Context* ctx)
{
    static const uint8_t kPadding[64] = {0x80};
    uint8_t lengthBytes[8];
    // The length has to be taken before the padding goes through MD5_Update, which counts the
    // padding as well.
    StoreLE32(lengthBytes, ctx->bitCount[0]);
    StoreLE32(lengthBytes + 4, ctx->bitCount[1]);

    const size_t index = (ctx->bitCount[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64 so that the length ends a block. With 3 bytes waiting it adds 53;
    // with 60 there is no room left, so it adds 60 and uses a second block. The result lies
    // between 1 and 64, within kPadding.
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5_Update(ctx, kPadding, padLength);
    MD5_Update(ctx, lengthBytes, 8);

    // The state now includes the padding, so the context needs MD5_Init before it takes another
    // message.
    for (int i = 0; i < 4; ++i) StoreLE32(ctx->digest + 4 * i, ctx->state[i]);
}

// ---- SHA-1 --------------------------------------------------------------------------

void SHA1_Reset(SHA1Context* ctx)
{
    ctx->lengthLow = 0;
    ctx->lengthHigh = 0;
    ctx->blockIndex = 0;
    ctx->H[0] = 0x67452301;
    ctx->H[1] = 0xEFCDAB89;
    ctx->H[2] = 0x98BADCFE;
    ctx->H[3] = 0x10325476;
    ctx->H[4] = 0xC3D2E1F0;
    ctx->computed = 0;
    ctx->corrupted = 0;
}

// Expects a full block and empties it by setting blockIndex to 0, which SHA1_Input and SHA1_Result
// count on.
void SHA1_ProcessBlock(SHA1Context* ctx)
{
    Sha1CompressPortable(ctx->H, ctx->block);
    ctx->blockIndex = 0;
}

void SHA1_Input(SHA1Context* ctx, const void* bytes, size_t length)
{
    if (!length) return;
    // Data after the result has been taken, or a null pointer with a length, spoils the context
    // until SHA1_Reset. An input of length 0 has already returned and changes nothing.
    if (ctx->computed || ctx->corrupted || !bytes) {
        ctx->corrupted = 1;
        return;
    }

    // Each byte adds 8 to a 64-bit bit count; the byte whose 8 carries out of the high
    // word is still taken, and the context is corrupted from there on.
    const uint64_t bits = uint64_t(ctx->lengthHigh) << 32 | ctx->lengthLow;
    // Counts the bytes up to and including the one that overflows. With the count 16 bits short of
    // 2^64, ~bits is 15, which gives 1 + 1 = 2 bytes.
    const uint64_t bytesLeft = (~bits >> 3) + 1;
    bool overflow = false;
    if (length >= bytesLeft) {
        length = size_t(bytesLeft);
        overflow = true;
    }
    const uint64_t newBits = bits + uint64_t(length) * 8;
    ctx->lengthLow = uint32_t(newBits);
    ctx->lengthHigh = uint32_t(newBits >> 32);

    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (ctx->blockIndex > 0) {
        // Tops up the waiting block first so that bytes are hashed in order; a short input may
        // leave it still unfilled.
        const size_t take = std::min<size_t>(length, size_t(64 - ctx->blockIndex));
        std::memcpy(ctx->block + ctx->blockIndex, p, take);
        ctx->blockIndex += int(take);
        p += take;
        length -= take;
        if (ctx->blockIndex == 64) SHA1_ProcessBlock(ctx);
    }
    if (length >= 64) {
        const size_t blocks = length / 64;
        Sha1Blocks(ctx->H, p, blocks);
        p += blocks * 64;
        length -= blocks * 64;
    }
    if (length) {
        // Bytes left at this point mean that the waiting block was empty or has just been
        // processed, so the copy starts at its beginning.
        std::memcpy(ctx->block, p, length);
        ctx->blockIndex = int(length);
    }
    if (overflow) ctx->corrupted = 1;
}

int SHA1_Result(SHA1Context* ctx)
{
    if (ctx->corrupted) return 0;
    // Padding is applied once; a repeated call returns 1 with H unchanged.
    if (!ctx->computed) {
        int i = ctx->blockIndex;
        ctx->block[i++] = 0x80;
        // The length needs the last 8 bytes. With 55 bytes waiting, the marker makes i 56 and one
        // block is enough; with 56 it makes 57, so this block is filled with zeros and the length
        // goes into another.
        if (i > 56) {
            std::memset(ctx->block + i, 0, size_t(64 - i));
            SHA1_ProcessBlock(ctx);
            i = 0;
        }
        std::memset(ctx->block + i, 0, size_t(56 - i));
        StoreBE32(ctx->block + 56, ctx->lengthHigh);
        StoreBE32(ctx->block + 60, ctx->lengthLow);
        SHA1_ProcessBlock(ctx);
        ctx->computed = 1;
    }
    return 1;
}

// ---- MurmurHash3 --------------------------------------------------------------------

uint32_t MurmurHash3_x86_32(const void* key, size_t length, uint32_t seed)
{
    // Null counts as no data, so the result then depends on the seed alone.
    if (!key) length = 0;
    const uint8_t* data = static_cast<const uint8_t*>(key);
    const uint32_t c1 = 0xcc9e2d51;
    const uint32_t c2 = 0x1b873593;
    uint32_t h1 = seed;

    const size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; ++i) {
        // Reading the words as little-endian keeps the hash the same on every machine.
        uint32_t k1 = LoadLE32(data + 4 * i);
        k1 *= c1;
        k1 = Rotl(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    const uint8_t* tail = data + blocks * 4;
    uint32_t k1 = 0;
    // Gathers the 1 to 3 bytes after the last whole word, lowest address in the low bits: for
    // length 7, bytes 4 to 6 fill bits 0 to 23. Tail bytes of zero leave h1 as it was, and only
    // the length mixed in below tells such inputs apart.
    switch (length & 3) {
    case 3: k1 ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = Rotl(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // The published function mixes in the length as a 32-bit value.
    h1 ^= uint32_t(length);
    return Fmix32(h1);
}

uint32_t Hash_String(const char* text)
{
    // A text of length 0 also hashes to 0 with this seed, so the result does not tell it from
    // null.
    if (!text) return 0;
    return MurmurHash3_x86_32(text, std::strlen(text), 0);
}
