/*
 * Small helpers shared by the image decoders: picking a format from the first bytes, refusing
 * sizes the data could not hold, freeing pixels and shrinking an image. The GIF and JPEG decoders
 * call the size check before they allocate and Image_Free on their failure paths. The one piece of
 * state is the global texture scale; Image_Halve does not read it and takes its factor from the
 * caller.
 */
#include "assets/image_codecs.h"

#include "core/memory_manager.h"

#include <cstring>

namespace {
int g_globalScale = 1;
}  // namespace

ImageKind Image_Sniff(const void* data, size_t length) {
    if (!data || length < 3) return ImageKind::Unknown;
    const auto* b = static_cast<const unsigned char*>(data);
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::Jpeg;
    // JPEG is told by three bytes, so it is tested before this; the other formats need four.
    if (length < 4) return ImageKind::Unknown;
    if (std::memcmp(b, "RAW ", 4) == 0) return ImageKind::Raw;
    if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return ImageKind::Png;
    if (std::memcmp(b, "fioq", 4) == 0) return ImageKind::Fioq;
    if (std::memcmp(b, "2zoq", 4) == 0) return ImageKind::Fioz;
    if (std::memcmp(b, "GIF8", 4) == 0) return ImageKind::Gif;
    return ImageKind::Unknown;
}

bool Image_ClaimIsPlausible(int width, int height, size_t length) {
    if (width <= 0 || height <= 0 || width > kImageMaxSide || height > kImageMaxSide) return false;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // The added 8224 covers the byte lost by halving an odd length. With 100 bytes the limit is 50
    // * 8224 + 8224 = 419424 pixels, so 640 x 480 passes and 1024 x 1024 does not.
    return pixels <= static_cast<uint64_t>(length) / 2 * 8224 + 8224;
}

void Image_Free(void* pixels) {
    if (pixels) MemoryManager::Free(pixels);
}

void Image_Halve(uint32_t* pixels, int* width, int* height, int factor) {
    if (!pixels) return;
    int w = *width;
    int h = *height;
    // Stops as soon as one side is 1, whatever factor is left: 8 x 3 with factor 8 becomes 4 x 1
    // and no smaller.
    while (factor >= 2 && w >= 2 && h >= 2) {
        const int outW = w / 2;
        const int outH = h / 2;
        // For w = 5, outW is 2 and the step is 2.5, so the outputs average columns 0, 1 and 2, 3,
        // and column 4 is not read. The step of at least 2 also keeps cx + 1 inside the row.
        const uint64_t sx = (static_cast<uint64_t>(w) << 16) / static_cast<uint64_t>(outW);
        const uint64_t sy = (static_cast<uint64_t>(h) << 16) / static_cast<uint64_t>(outH);
        // Writing in place is safe: output pixel (x, y) lands at or before every source pixel
        // it or any later output pixel reads, because the steps are at least 2.
        uint64_t fy = 0;
        for (int y = 0; y < outH; ++y, fy += sy) {
            const auto cy = static_cast<size_t>(fy >> 16);
            const uint32_t* row0 = pixels + cy * static_cast<size_t>(w);
            const uint32_t* row1 = row0 + w;
            uint32_t* out = pixels + static_cast<size_t>(y) * static_cast<size_t>(outW);
            uint64_t fx = 0;
            for (int x = 0; x < outW; ++x, fx += sx) {
                const auto cx = static_cast<size_t>(fx >> 16);
                const uint32_t a = row0[cx], b = row0[cx + 1], c = row1[cx], d = row1[cx + 1];
                uint32_t result = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) +
                                         ((d >> shift) & 0xFF);
                    // Rounds down; the largest sum, 1020, gives 255, so no channel spills into the
                    // next.
                    result |= (sum >> 2) << shift;
                }
                out[x] = result;
            }
        }
        w = outW;
        h = outH;
        factor /= 2;
    }
    *width = w;
    *height = h;
}

int Image_GetGlobalScale() { return g_globalScale; }
// Anything below 1 becomes 1; other values are stored as given.
void Image_SetGlobalScale(int scale) { g_globalScale = scale < 1 ? 1 : scale; }
