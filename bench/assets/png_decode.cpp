// PNG_Decode of a 1024 x 1024 RGBA page beside libpng's simplified reader decoding the same bytes
// into RGBA, in one run. The page mixes flat areas and noise the way packed texture pages do.
#include "assets/png_decoder.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Encodes one synthetic image to PNG in memory, then times two decoders on those bytes. Both
// benchmarks fetch the page before their timed loops, so the encoding is not measured, and both
// count decoded bytes, so their rates compare directly.
constexpr int kSide = 1024;

std::vector<unsigned char> MakePage() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(static_cast<size_t>(kSide) * kSide * 4);
    // The fixed seed gives the same noise, and so the same PNG, on each run.
    std::mt19937 rng(7);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * kSide + x) * 4];
            // Tiles are 64 pixels wide, and one diagonal in three is noise: tile (0,0) sums to 0
            // and is opaque noise, (1,0) sums to 1 and is a transparent gradient, (2,1) sums to 3
            // and is noise again.
            const bool sprite = ((x / 64) + (y / 64)) % 3 == 0;
            p[0] = static_cast<unsigned char>(sprite ? rng() : x / 4);
            p[1] = static_cast<unsigned char>(sprite ? rng() : y / 4);
            p[2] = static_cast<unsigned char>(sprite ? rng() : 90);
            p[3] = sprite ? 255 : 0;
        }
    png_alloc_size_t size = 0;
    // With no output buffer this call only reports the size needed, which the second call then
    // fills.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<unsigned char> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) std::abort();
    out.resize(size);
    return out;
}

const std::vector<unsigned char>& Page() {
    static const std::vector<unsigned char> page = MakePage();
    return page;
}

void BM_PNG_Decode(benchmark::State& state) {
    const auto& page = Page();
    for (auto _ : state) {
        int w = 0, h = 0;
        const uint32_t* pixels = PNG_Decode(page.data(), page.size(), &w, &h, false);
        if (!pixels) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        PNG_FreeDecoder();
    }
    // The rate counts output, 1024 * 1024 * 4 = 4,194,304 bytes per iteration, not the compressed
    // size.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSide) * kSide * 4);
}
BENCHMARK(BM_PNG_Decode)->Unit(benchmark::kMillisecond);

void BM_LibpngSimplified(benchmark::State& state) {
    const auto& page = Page();
    std::vector<unsigned char> out;
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, page.data(), page.size())) state.SkipWithError("begin failed");
        // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format as
        // well as the width and height.
        image.format = PNG_FORMAT_RGBA;
        // A fresh buffer per image, as the decoder allocates one per page.
        out.assign(PNG_IMAGE_SIZE(image), 0);
        if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSide) * kSide * 4);
}
BENCHMARK(BM_LibpngSimplified)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
