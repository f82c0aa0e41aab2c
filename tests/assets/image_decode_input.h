// One input through the decoder its first bytes choose, checked and freed: shared by the
// deterministic mutation test and the libFuzzer target, so both exercise the same paths.
#pragma once

#include "assets/gif_decoder.h"
#include "assets/image_codecs.h"
#include "assets/jpeg_decoder.h"
#include "assets/png_decoder.h"
#include "assets/texture_format.h"

#include <cstdlib>

// Returns true when the input decoded. Aborts when a decoder claims success with a size it
// may not return, so a fuzzer sees that as a crash too.
inline bool DecodeImageInput(const unsigned char* data, size_t size) {
    int w = 0, h = 0;
    const uint32_t* pixels = nullptr;
    uint32_t* owned = nullptr;
    switch (Image_Sniff(data, size)) {
    case ImageKind::Png:
        pixels = PNG_Decode(data, size, &w, &h, false);
        break;
    case ImageKind::Fioq:
    case ImageKind::Fioz:
        pixels = owned = QOI_Decode(data, size, &w, &h);
        break;
    case ImageKind::Jpeg:
        pixels = owned = JPEG_Decode(data, size, &w, &h);
        break;
    case ImageKind::Gif:
        pixels = owned = GIF_Decode(data, size, &w, &h);
        break;
    default:
        return false;
    }
    bool ok = pixels != nullptr;
    if (ok) {
        if (w <= 0 || h <= 0 || w > kImageMaxSide || h > kImageMaxSide) std::abort();
        // Touch the first and last pixel so a short buffer shows under the sanitizers.
        volatile uint32_t sink = pixels[0] ^ pixels[static_cast<size_t>(w) * h - 1];
        (void)sink;
    }
    PNG_FreeDecoder();
    Image_Free(owned);
    return ok;
}
