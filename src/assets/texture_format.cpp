/*
 * Turns a losslessly packed image, plain or wrapped in bzip2, into one 32-bit word per pixel.
 * QOI_Decode takes the kind and size from the outer header, has Unpack inflate the wrapped
 * variant, and insists that the inner header repeats the same size. DecodeStream then replays the
 * pixel operations into a buffer of exactly width x height words. The size checks come before the
 * pixel buffer is allocated, and on success that buffer belongs to the caller, while the unpacked
 * copy is freed here.
 */
#include "assets/texture_format.h"

#include "assets/image_codecs.h"
#include "core/memory_manager.h"

#include <bzlib.h>

#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 12;

// Built from single bytes, so p needs no alignment and the host's byte order does not matter: 0x40
// 0x01 gives 320.
uint16_t ReadU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    // Red lands in the lowest byte and alpha in the highest: r 1, g 2, b 3, a 4 give 0x04030201.
    uint32_t Word() const {
        return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16) |
               (static_cast<uint32_t>(a) << 24);
    }
};

// Sign-extends the low `bits` bits of v.
int Signed(uint32_t v, int bits) {
    // Flipping the sign bit and subtracting it moves the upper half of the range below zero: with
    // 2 bits m is 2, and 0, 1, 2, 3 become 0, 1, -2, -1.
    const uint32_t m = 1u << (bits - 1);
    // Drops higher bits, so callers can pass a shifted word with its operation tag still in it.
    v &= (1u << bits) - 1;
    return static_cast<int>(v ^ m) - static_cast<int>(m);
}

// Fills out[0 .. count) from the stream; false when the stream ends first.
bool DecodeStream(const unsigned char* p, const unsigned char* end, uint32_t* out, size_t count) {
    Rgba px;
    // The differences start from opaque black, while the table starts with every entry fully
    // transparent.
    px.a = 255;
    Rgba table[64] = {};
    size_t n = 0;
    // Repeats the current pixel, cut off at the end of the image: with count 10 and n 8, a run of
    // 33 writes 2. Comparing with count - n avoids a sum that could overflow.
    auto emit = [&](size_t times) {
        const uint32_t word = px.Word();
        const size_t stop = times < count - n ? n + times : count;
        while (n < stop) out[n++] = word;
    };
    // Emits a new pixel and stores it in the slot its channels hash to, replacing what was there.
    // Opaque red (255, 0, 0, 255) goes to slot 0.
    auto remember = [&] {
        emit(1);
        table[(px.r ^ px.g ^ px.b ^ px.a) & 63] = px;
    };
    while (n < count) {
        if (p >= end) return false;
        const uint32_t b1 = *p++;
        if ((b1 & 0xC0) == 0x00) {
            // A recalled pixel is emitted but not stored again.
            px = table[b1 & 63];
            emit(1);
        } else if ((b1 & 0xE0) == 0x40) {
            // Short run of 1 to 32 pixels; the table is left alone because the colour does not
            // change.
            emit((b1 & 31) + 1);
        } else if ((b1 & 0xE0) == 0x60) {
            if (p >= end) return false;
            // Long run with a 13-bit length, starting where the short one ends: 33 to 8224 pixels.
            emit((((b1 & 31) << 8) | *p++) + 32 + 1);
        } else if ((b1 & 0xC0) == 0x80) {
            // Each colour moves by -2 to 1 and alpha stays. The cast wraps modulo 256, so 0 minus
            // 1 becomes 255.
            px.r = static_cast<uint8_t>(px.r + Signed(b1 >> 4, 2));
            px.g = static_cast<uint8_t>(px.g + Signed(b1 >> 2, 2));
            px.b = static_cast<uint8_t>(px.b + Signed(b1, 2));
            remember();
        } else if ((b1 & 0xE0) == 0xC0) {
            if (p >= end) return false;
            const uint32_t b2 = *p++;
            px.r = static_cast<uint8_t>(px.r + Signed(b1, 5));
            px.g = static_cast<uint8_t>(px.g + Signed(b2 >> 4, 4));
            px.b = static_cast<uint8_t>(px.b + Signed(b2, 4));
            remember();
        } else if ((b1 & 0xF0) == 0xE0) {
            if (end - p < 2) return false;
            // The three bytes form one word whose low 20 bits hold four 5-bit differences, red
            // highest and alpha lowest.
            const uint32_t v = (b1 << 16) | (static_cast<uint32_t>(p[0]) << 8) | p[1];
            p += 2;
            px.r = static_cast<uint8_t>(px.r + Signed(v >> 15, 5));
            px.g = static_cast<uint8_t>(px.g + Signed(v >> 10, 5));
            px.b = static_cast<uint8_t>(px.b + Signed(v >> 5, 5));
            px.a = static_cast<uint8_t>(px.a + Signed(v, 5));
            remember();
        } else {
            // The low four bits say which channels follow as whole bytes, bit 3 for red down to
            // bit 0 for alpha; the others keep their value. 0xF9 replaces red and alpha.
            uint8_t* channels[4] = {&px.r, &px.g, &px.b, &px.a};
            for (int bit = 3; bit >= 0; --bit) {
                if (!(b1 & (1u << bit))) continue;
                if (p >= end) return false;
                *channels[3 - bit] = *p++;
            }
            remember();
        }
    }
    return true;
}

// Unpacks the bzip2 stream into a buffer that grows as output arrives, up to `limit` bytes:
// the outer header can claim any size, so we never allocate for more than was really packed.
unsigned char* Unpack(const unsigned char* src, size_t srcLength, size_t limit, size_t* outLength) {
    bz_stream stream;
    // The zeroed allocator fields make bzlib use its default allocation functions.
    std::memset(&stream, 0, sizeof(stream));
    if (BZ2_bzDecompressInit(&stream, 0, 1) != BZ_OK) return nullptr;
    size_t capacity = limit < 65536 ? limit : 65536;
    auto* buffer = static_cast<unsigned char*>(PW_ALLOC(static_cast<int>(capacity), false));
    size_t produced = 0;
    bool ok = buffer != nullptr;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(src));
    stream.avail_in = static_cast<unsigned>(srcLength);
    while (ok) {
        // Grows only when full, doubling but never past the limit: with a limit of 100000 the
        // steps are 65536, then 100000.
        if (produced == capacity) {
            if (capacity == limit) {  // more content than any image of this size needs
                ok = false;
                break;
            }
            const size_t grown = capacity * 2 < limit ? capacity * 2 : limit;
            auto* bigger = static_cast<unsigned char*>(
                MemoryManager::ReAlloc(buffer, static_cast<int>(grown), __FILE__, __LINE__));
            if (!bigger) {
                ok = false;
                break;
            }
            // Replaced only once growth has succeeded; until then the old block is the one the
            // failure path frees.
            buffer = bigger;
            capacity = grown;
        }
        stream.next_out = reinterpret_cast<char*>(buffer + produced);
        stream.avail_out = static_cast<unsigned>(capacity - produced);
        const int rc = BZ2_bzDecompress(&stream);
        produced = capacity - stream.avail_out;
        if (rc == BZ_STREAM_END) break;
        // Input used up without the end of the stream, or damaged data.
        if (rc != BZ_OK || (stream.avail_in == 0 && stream.avail_out != 0)) ok = false;
    }
    BZ2_bzDecompressEnd(&stream);
    if (!ok) {
        Image_Free(buffer);
        return nullptr;
    }
    *outLength = produced;
    return buffer;
}

}  // namespace

bool QOI_GetSize(const void* data, size_t length, int* width, int* height) {
    // Eight bytes reach the end of both size fields, and nothing after them is read.
    if (!data || length < 8) return false;
    const auto* b = static_cast<const unsigned char*>(data);
    *width = ReadU16(b + 4);
    *height = ReadU16(b + 6);
    return true;
}

uint32_t* QOI_Decode(const void* data, size_t length, int* width, int* height) {
    const ImageKind kind = Image_Sniff(data, length);
    // The length test also keeps the subtractions of 8 and kHeaderBytes below from wrapping.
    if ((kind != ImageKind::Fioq && kind != ImageKind::Fioz) || length < kHeaderBytes) return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const int w = ReadU16(bytes + 4);
    const int h = ReadU16(bytes + 6);
    if (w == 0 || h == 0 || w > kImageMaxSide || h > kImageMaxSide) return nullptr;

    const unsigned char* image = bytes;
    size_t imageLength = length;
    unsigned char* unpacked = nullptr;
    if (kind == ImageKind::Fioz) {
        // The largest legal content: a header, one 5-byte SET per pixel, and some slack.
        const size_t limit = kHeaderBytes + 5 * static_cast<size_t>(w) * static_cast<size_t>(h) + 16;
        unpacked = Unpack(bytes + 8, length - 8, limit, &imageLength);
        if (!unpacked) return nullptr;
        image = unpacked;
        // The content must be a complete plain image with its own header. Its size has to match
        // because the unpacking limit was worked out from the outer one.
        if (imageLength < kHeaderBytes || std::memcmp(image, "fioq", 4) != 0 || ReadU16(image + 4) != w ||
            ReadU16(image + 6) != h) {
            Image_Free(unpacked);
            return nullptr;
        }
    }
    if (!Image_ClaimIsPlausible(w, h, imageLength - kHeaderBytes)) {
        Image_Free(unpacked);
        return nullptr;
    }
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    auto* pixels = static_cast<uint32_t*>(PW_ALLOC(static_cast<int>(count * 4), false));
    const bool ok = pixels && DecodeStream(image + kHeaderBytes, image + imageLength, pixels, count);
    // The pixels are already decoded or refused, so the unpacked copy can go on both paths.
    Image_Free(unpacked);
    if (!ok) {
        Image_Free(pixels);
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}
