// Damaged texture data: thousands of deterministic mutations of good images go through the
// creation and the GPU copy's set-up; none may read past its data.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "texture_fuzz_input.h"

namespace {

// Damages copies of four small valid raw images 4000 times and checks that each one reaching the
// GPU copy fitted inside its bytes. RawImage writes a 4-byte tag, then width, height and kind as
// 32-bit words, then patterned pixels from byte 16; kind 1 takes 2 bytes a pixel, others 4. The
// runs share one device, taken down at the end.
std::vector<uint8_t> RawImage(uint32_t w, uint32_t h, uint32_t kind) {
    uint32_t bpp = kind == 1 ? 2 : 4;
    std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
    const uint32_t header[3] = {w, h, kind};
    const auto* headerBytes = reinterpret_cast<const uint8_t*>(header);
    out.insert(out.end(), headerBytes, headerBytes + sizeof header);
    out.resize(16 + static_cast<size_t>(w) * h * bpp);
    for (size_t i = 16; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
    return out;
}

TEST(TextureDataFuzz, MutatedImagesAreUploadedWholeOrRefused) {
    const std::vector<std::vector<uint8_t>> seeds = {RawImage(4, 4, 0), RawImage(3, 5, 1), RawImage(1, 1, 0),
                                                     RawImage(16, 2, 0)};
    // The undamaged seeds must upload, or a later refusal would say nothing about the damage.
    for (const auto& s : seeds) EXPECT_TRUE(TextureData_RunFuzzInput(s.data(), s.size()).onGpu);
    std::mt19937 rng(19);
    int uploaded = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        std::vector<uint8_t> f = seeds[rng() % seeds.size()];
        switch (rng() % 4) {
            case 0:  // truncated
                // The remainder runs from 0 to the full size, so an 80-byte seed may become empty
                // or stay whole.
                f.resize(rng() % (f.size() + 1));
                break;
            case 1: {  // a header field replaced
                // Gives 4, 8 or 12: the offset of width, height or kind after the tag.
                uint32_t field = 4 + 4 * (rng() % 3);
                const uint32_t values[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 16385, 20000, static_cast<uint32_t>(rng())};
                uint32_t v = values[rng() % 9];
                if (f.size() >= field + 4) std::memcpy(f.data() + field, &v, 4);
                break;
            }
            case 2:  // bytes flipped
                for (int k = 0; k < 4 && !f.empty(); ++k) f[rng() % f.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            default:  // grown with junk
                f.resize(f.size() + rng() % 64, static_cast<uint8_t>(rng()));
                break;
        }
        TextureFuzzResult r = TextureData_RunFuzzInput(f.data(), f.size());
        if (r.onGpu) {
            ++uploaded;
            // What was uploaded lay inside the data.
            ASSERT_GE(static_cast<int64_t>(f.size()), 16 + r.width * r.height * r.bytesPerPixel) << i;
            ASSERT_GE(r.width, 1);
            ASSERT_GE(r.height, 1);
        } else {
            ++refused;
        }
    }
    // If nearly all inputs went one way, the size check or the refusal path would hardly run.
    EXPECT_GT(uploaded, 100);
    EXPECT_GT(refused, 100);
    // The helper starts the device once and leaves it up, so it is released here before the
    // factory is cleared.
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceFactory(nullptr);
}

}  // namespace
