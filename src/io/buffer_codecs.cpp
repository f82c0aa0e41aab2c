// Codecs and digests over a buffer region: Base64 out of and into a buffer, MD5, SHA-1 and
// CRC-32 of a region (wrapping around for a wrap buffer), zlib compression of a region and
// decompression of the used bytes.
// Invariant: a digest or an encoding reads only inside the buffer and never changes it; a
// decompression that would outgrow a 32-bit size is refused, never cut silently.
// Main thread only (or a thread holding "g_pBufferMutex"), like every buffer.
#include "io/buffer.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/digests.h"
#include "core/text_codecs.h"
#include "io/buffer_values.h"

using buffer_values::Mod;
using buffer_values::SetReal;
using buffer_values::SetText;

namespace {

void Hex(const uint8_t* bytes, int count, char* out) {
    for (int i = 0; i < count; ++i) std::snprintf(out + i * 2, 3, "%02x", bytes[i]);
}

}  // namespace

// ---- codecs and digests ---------------------------------------------------------------------

void IBuffer::Base64Encode(RValue* out, int offset, int size) {
    uint8_t* region = nullptr;
    int length = 0;
    CopyRegion(&region, &length, offset, size);
    const int64_t textSize = 4 * ((static_cast<int64_t>(length) + 2) / 3) + 1;
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(textSize)));
    if (text) {
        Base64_Encode(region, length, text);
        SetText(out, text);
    } else {
        SetText(out, "");
    }
    std::free(text);
    std::free(region);
}

bool IBuffer::Base64Decode(const char* text, int destinationOffset, int size) {
    if (!text) return false;
    const int length = Base64_DecodedLength(text);
    if (length <= 0) return false;
    char* bytes = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!bytes) return false;
    const int decoded = Base64_Decode(text, length, bytes, false);
    if (decoded > 0)
        Buffer_CopyMemoryIn(this, reinterpret_cast<uint8_t*>(bytes), decoded, 0, size, destinationOffset,
                            m_type == eBuffer_Grow || m_size == 0, m_type == eBuffer_Wrap, false);
    std::free(bytes);
    return true;
}

template <typename Visit>
bool IBuffer::DigestRegion(int offset, int size, Visit visit) const {
    if (m_size <= 0) return false;
    int64_t length = size < 0 ? m_size : size;
    if (m_type == eBuffer_Wrap) {
        int64_t p = Mod(offset, m_size);
        length = std::min<int64_t>(length, m_size);
        const int64_t first = std::min<int64_t>(length, m_size - p);
        visit(m_data + p, static_cast<size_t>(first));
        if (length > first) visit(m_data, static_cast<size_t>(length - first));
        return true;
    }
    const int p = std::clamp(offset, 0, m_size - 1);
    length = std::min<int64_t>(length, m_size - p);
    if (length > 0) visit(m_data + p, static_cast<size_t>(length));
    return true;
}

void IBuffer::MD5(RValue* out, int offset, int size) {
    MD5Context ctx;
    MD5_Init(&ctx);
    if (!DigestRegion(offset, size, [&](const uint8_t* p, size_t n) { MD5_Update(&ctx, p, n); })) return;
    MD5_Final(&ctx);
    char hex[33];
    Hex(ctx.digest, 16, hex);
    SetText(out, hex);
}

void IBuffer::SHA1(RValue* out, int offset, int size) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    DigestRegion(offset, size, [&](const uint8_t* p, size_t n) { SHA1_Input(&ctx, p, n); });
    char hex[41] = "";
    if (SHA1_Result(&ctx))
        for (int i = 0; i < 5; ++i) std::snprintf(hex + i * 8, 9, "%08x", ctx.H[i]);
    SetText(out, hex);
}

void IBuffer::CRC32(RValue* out, int offset, int size) {
    // zlib's crc32 walks the same reflected table, faster; the engine's value is the register
    // before the final inversion, i.e. zlib's result complemented.
    uLong crc = 0;
    DigestRegion(offset, size, [&](const uint8_t* p, size_t n) { crc = crc32_z(crc, p, n); });
    SetReal(out, static_cast<double>(static_cast<uint32_t>(crc ^ 0xFFFFFFFFu)));
}

uint8_t* IBuffer::Compress(int offset, int size, int* outSize) {
    *outSize = 0;
    uint8_t* region = nullptr;
    int length = 0;
    if (!CopyRegion(&region, &length, offset, size) || length == 0) {
        std::free(region);
        return nullptr;
    }
    uLongf capacity = compressBound(static_cast<uLong>(length));
    uint8_t* work = static_cast<uint8_t*>(std::malloc(capacity));
    uint8_t* result = nullptr;
    if (work && compress(work, &capacity, region, static_cast<uLong>(length)) == Z_OK && capacity <= INT32_MAX) {
        result = static_cast<uint8_t*>(std::realloc(work, capacity ? capacity : 1));
        if (result) {
            work = nullptr;
            *outSize = static_cast<int>(capacity);
        }
    }
    std::free(work);
    std::free(region);
    return result;
}

uint8_t* IBuffer::Decompress(int* outSize) {
    *outSize = 0;
    if (!m_data || m_usedSize <= 0) return nullptr;
    z_stream zs{};
    const int code = inflateInit(&zs);
    if (code != Z_OK) {
        g_DebugConsole->Output("inflateInit failed with error:%d\n", code);
        return nullptr;
    }
    const int64_t step = std::max<int64_t>(8192, 2 * static_cast<int64_t>(m_usedSize));
    int64_t capacity = 0;
    uint8_t* out = nullptr;
    zs.next_in = m_data;
    zs.avail_in = static_cast<uInt>(m_usedSize);
    int status = Z_OK;
    while (status == Z_OK) {
        if (zs.avail_out == 0) {
            // What exceeds a 32-bit size cannot become a buffer: give up instead of wrapping.
            if (capacity + step > INT32_MAX) {
                status = Z_MEM_ERROR;
                break;
            }
            uint8_t* grown = static_cast<uint8_t*>(std::realloc(out, static_cast<size_t>(capacity + step)));
            if (!grown) {
                status = Z_MEM_ERROR;
                break;
            }
            out = grown;
            zs.next_out = out + capacity;
            zs.avail_out = static_cast<uInt>(step);
            capacity += step;
        }
        status = inflate(&zs, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && zs.avail_out != 0) break;  // input ended early
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    if (status != Z_STREAM_END) {
        g_DebugConsole->Output("inflate failed with error:%d %s\n", status, zs.msg ? zs.msg : "");
        inflateEnd(&zs);
        std::free(out);
        return nullptr;
    }
    *outSize = static_cast<int>(zs.total_out);
    inflateEnd(&zs);
    return out;
}

