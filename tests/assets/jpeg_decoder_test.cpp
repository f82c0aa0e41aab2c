/*
 * Encodes small single-colour images in memory with MakeJpeg, decodes them through JPEG_Decode and
 * compares size and pixels with what went in. Flat supplies the samples and Near allows for the
 * loss in JPEG coding. The second test cuts or damages such streams and expects ok to be false.
 */
#include "assets/image_codecs.h"
#include "assets/image_fixtures.h"
#include "assets/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Jpeg = DecodedImage;

Jpeg Decode(const Bytes& data) { return DecodeWith(JPEG_Decode, data); }

// Flat colour blocks survive quality 100 within a step or two.
std::vector<uint8_t> Flat(int w, int h, std::vector<uint8_t> colour) {
    // Samples are interleaved, so the colour needs as many entries as the component count given to
    // MakeJpeg.
    std::vector<uint8_t> samples;
    for (int i = 0; i < w * h; ++i) samples.insert(samples.end(), colour.begin(), colour.end());
    return samples;
}

// Compares the four packed bytes one by one, as ints so that a negative difference does not wrap:
// 200 against 198 passes, 200 against 197 fails.
bool Near(uint32_t a, uint32_t b) {
    for (int s = 0; s < 32; s += 8)
        if (std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > 2) return false;
    return true;
}

TEST(JpegDecoder, ComponentCountsAndFormsDecode) {
    struct Case {
        const char* name;
        int components;
        bool progressive, tablesFirst;
        std::vector<uint8_t> colour;
        uint32_t expected;
    };
    const Case cases[] = {
        {"grey", 1, false, false, {90}, Rgba(90, 90, 90, 255)},
        {"rgb", 3, false, false, {200, 40, 10}, Rgba(200, 40, 10, 255)},
        {"cmyk copied as it is", 4, false, false, {10, 20, 30, 40}, Rgba(10, 20, 30, 40)},
        {"progressive", 3, true, false, {16, 128, 240}, Rgba(16, 128, 240, 255)},
        {"tables-only header first", 3, false, true, {50, 60, 70}, Rgba(50, 60, 70, 255)},
        {"progressive grey after tables", 1, true, true, {33}, Rgba(33, 33, 33, 255)},
    };
    for (const Case& c : cases) {
        // Neither 19 nor 11 is a multiple of 8, so the blocks at the right and bottom edges are
        // only partly filled.
        const Bytes data = MakeJpeg(19, 11, Flat(19, 11, c.colour), {c.components, c.progressive, c.tablesFirst});
        const Jpeg image = Decode(data);
        ASSERT_TRUE(image.ok) << c.name;
        EXPECT_EQ(image.width, 19) << c.name;
        EXPECT_EQ(image.height, 11) << c.name;
        int bad = 0;
        for (uint32_t p : image.pixels) bad += !Near(p, c.expected);
        EXPECT_EQ(bad, 0) << c.name << " first pixel " << std::hex << image.pixels[0];
    }
}

// The library's own error exit would end the process; data that ends early would be padded
// with invented pixels. Both must come back as a refusal.
TEST(JpegDecoder, TruncatedAndDamagedDataIsRefused) {
    const Bytes whole = MakeJpeg(40, 24, Flat(40, 24, {1, 2, 3}), {});
    // Each cut drops at least three bytes, so more than the two-byte end marker is lost.
    for (size_t n = 0; n + 2 < whole.size(); n += 5) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(Decode(part).ok) << n;
    }
    Bytes tablesOnly = MakeJpeg(8, 8, Flat(8, 8, {1, 2, 3}), {3, false, true});
    // Only the tables stream: everything from the image's start marker on is cut.
    for (size_t i = 2; i + 1 < tablesOnly.size(); ++i) {
        // The search starts at 2 because bytes 0 and 1 are the tables stream's own start marker.
        if (tablesOnly[i] == 0xFF && tablesOnly[i + 1] == 0xD8) {
            tablesOnly.resize(i);
            break;
        }
    }
    EXPECT_FALSE(Decode(tablesOnly).ok);
    EXPECT_FALSE(Decode(Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 2}).ok);
    EXPECT_FALSE(Decode(Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x12, 0x34}).ok);
}

}  // namespace
