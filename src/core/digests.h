// Checksums and digests computed by the engine itself: CRC-32, MD5, SHA-1 and
// MurmurHash3 (x86, 32-bit). Inputs are raw bytes and results raw values; hex text
// is the caller's business.
// Invariant: the CRC-32 table, once built, never changes; every digest context is a
// plain value owned by its caller and describes exactly the bytes fed to it so far.
// Any thread may call these functions; a context must be used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- CRC-32 -------------------------------------------------------------------------
// Reflected polynomial 0xEDB88320, register preset to 0xFFFFFFFF and returned WITHOUT
// the usual final inversion: results are the bitwise complement of the common CRC-32
// (zlib's crc32) of the same bytes. Stored checksums depend on this; do not "fix" it.

// Builds the table; later calls return at once. The CRC functions build it themselves
// when nobody has yet, so calling this early only moves the cost to start-up.
void CRC32_InitTable();
// A null buffer is treated as empty.
uint32_t CRC32_Buffer(const void* bytes, size_t length);
// The bytes before the terminator; a null text gives 0xFFFFFFFF, like the empty text.
uint32_t CRC32_String(const char* text);

// ---- MD5 ----------------------------------------------------------------------------
struct MD5Context {
    uint32_t bitCount[2];  // message length in bits: low word, high word
    uint32_t state[4];
    uint8_t block[64];     // input not yet transformed (bitCount / 8 mod 64 bytes of it)
    uint8_t digest[16];    // filled by MD5_Final
};

void MD5_Init(MD5Context* ctx);
// A null buffer is treated as empty.
void MD5_Update(MD5Context* ctx, const void* bytes, size_t length);
// Pads, and copies the 16-byte digest (state words, little-endian) into ctx->digest.
void MD5_Final(MD5Context* ctx);
// One compression step over sixteen words already decoded from little-endian bytes.
void MD5_Transform(uint32_t state[4], const uint32_t words[16]);

// ---- SHA-1 --------------------------------------------------------------------------
struct SHA1Context {
    uint32_t H[5];          // the digest once SHA1_Result succeeded, H0 first
    uint32_t lengthLow;     // message length in bits
    uint32_t lengthHigh;
    uint8_t block[64];
    int blockIndex;         // next free byte of block
    int computed;           // padding has been applied; no further input is accepted
    int corrupted;          // input after the result, a null buffer, or a length overflow
};

void SHA1_Reset(SHA1Context* ctx);
// Length 0 does nothing. Input to a computed or corrupted context, a null buffer with a
// non-zero length, or a bit length beyond 2^64 - 1 marks the context corrupted.
void SHA1_Input(SHA1Context* ctx, const void* bytes, size_t length);
// 0 when corrupted; otherwise pads the message the first time and returns 1. The
// digest is ctx->H[0..4], each word most significant byte first in the usual text form.
int SHA1_Result(SHA1Context* ctx);
// Compresses ctx->block into H and resets blockIndex to 0.
void SHA1_ProcessBlock(SHA1Context* ctx);

// ---- MurmurHash3 --------------------------------------------------------------------
// MurmurHash3 x86 32-bit. A null key is treated as empty.
uint32_t MurmurHash3_x86_32(const void* key, size_t length, uint32_t seed);
// The hash of a text key: seed 0 over the bytes before the terminator; null hashes as
// the empty text (0).
uint32_t Hash_String(const char* text);
