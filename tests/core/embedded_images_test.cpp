/*
 * Checks the built-in image table and the functions that look up images in it. The fixture fetches
 * the table, installs it with the init call and afterwards clears the loader and frees the table.
 * The tests read the raw bytes themselves, so headers, offsets, pixels and PNG chunks are verified
 * independently of the lookup code. A recording loader stands in for texture creation and keeps
 * its arguments in a global list. The last test swaps in small hand-made tables to show which ones
 * are refused.
 */
#include "core/embedded_images.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

// The top byte is widened before the shift, since a byte of 128 or more moved up 24 bits would not
// fit a signed int.
uint32_t LE(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t BE(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct LoaderCall {
    const void* data;
    int size;
    int format;
    int flags;
};
std::vector<LoaderCall> g_Calls;
int g_Texture = 0;

// Returns null for null data, so a test can tell a request without an image from a real one.
void* RecordingLoader(const void* data, int size, int* info, int format, int flags) {
    g_Calls.push_back({data, size, format, flags});
    return data ? &g_Texture : nullptr;
}

class EmbeddedImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Calls.clear();
        table_ = EmbeddedImages_BuiltInTable(&size_);
        // A fatal failure here skips the test body, so no test reads through a null table.
        ASSERT_NE(table_, nullptr);
        ASSERT_TRUE(EmbeddedImages_Init(table_, size_));
    }
    void TearDown() override {
        EmbeddedImages_SetTextureLoader(nullptr);
        EmbeddedImages_FreeBuiltIn();
    }
    const uint8_t* table_ = nullptr;
    size_t size_ = 0;
};

TEST_F(EmbeddedImagesTest, TableHoldsTheProgramsImages) {
    ASSERT_EQ(EmbeddedImages_Count(), kEmbeddedImageCount);
    EXPECT_EQ(LE(table_), 18u);
    for (int i = 0; i < kEmbeddedImageCount; ++i) {
        uint32_t size = 0;
        const uint8_t* image = EmbeddedImages_Image(i, &size);
        ASSERT_NE(image, nullptr) << i;
        // The offset of image i is the word at 8 + 8 * i, counted from the table's start. The
        // lookup returns a pointer into the table, not a copy.
        EXPECT_EQ(image, table_ + LE(table_ + 8 + 8 * i));
        if (i <= kEmbeddedFontImage) {
            int w = i == kEmbeddedFontImage ? 256 : 64, h = i == kEmbeddedFontImage ? 128 : 64;
            ASSERT_EQ(std::memcmp(image, "RAW ", 4), 0) << i;
            EXPECT_EQ(LE(image + 4), static_cast<uint32_t>(w));
            EXPECT_EQ(LE(image + 8), static_cast<uint32_t>(h));
            EXPECT_EQ(LE(image + 12), 0u);
            // A 16-byte header and 4 bytes per pixel: 16400 bytes for a 64 by 64 picture and
            // 131088 for the 256 by 128 font.
            EXPECT_EQ(size, 16u + 4u * w * h) << i;
            // Every picture draws something and leaves something clear.
            size_t opaque = 0;
            // The fourth byte of a pixel is its alpha; anything but 0 counts as drawn.
            for (int p = 0; p < w * h; ++p) opaque += image[16 + 4 * p + 3] != 0;
            EXPECT_GT(opaque, 0u) << i;
            // Image 0 is exempt and may cover its whole area.
            if (i > 0) {
                EXPECT_LT(opaque, static_cast<size_t>(w * h)) << i;
            }
        }
    }
    EXPECT_EQ(EmbeddedImages_Image(18, nullptr), nullptr);
    EXPECT_EQ(EmbeddedImages_Image(-1, nullptr), nullptr);
}

TEST_F(EmbeddedImagesTest, ParticleShapesDiffer) {
    for (int a = 1; a < 15; ++a)
        for (int b = a + 1; b < 15; ++b) {
            uint32_t sa, sb;
            const uint8_t* ia = EmbeddedImages_Image(a, &sa);
            const uint8_t* ib = EmbeddedImages_Image(b, &sb);
            // Compares sa bytes of both, which relies on the two pictures having the same size.
            // Their headers then match, so a difference must lie in the pixels.
            EXPECT_NE(std::memcmp(ia, ib, sa), 0) << a << " " << b;
        }
}

TEST_F(EmbeddedImagesTest, SplashImagesAreValidPngs) {
    for (int i = kEmbeddedSplashImage; i < kEmbeddedImageCount; ++i) {
        uint32_t size = 0;
        const uint8_t* png = EmbeddedImages_Image(i, &size);
        // The signature, a 25-byte IHDR chunk, an empty IDAT and an IEND make 57 bytes; real pixel
        // data must add to that.
        ASSERT_GT(size, 8u + 25u + 12u + 12u);
        ASSERT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
        // Walk the chunks, checking every CRC, and inflate the pixel data.
        std::vector<uint8_t> packed;
        uint32_t width = 0, height = 0;
        size_t at = 8;
        bool ended = false;
        while (at + 12 <= size) {
            uint32_t length = BE(png + at);
            // Comes before the CRC is read, so a bad length cannot lead past the image.
            ASSERT_LE(at + 12 + length, size);
            const uint8_t* tag = png + at + 4;
            // The CRC covers the tag and the data but not the length word: 17 bytes for the 13 of
            // IHDR.
            uLong crc = crc32(0L, tag, 4 + length);
            EXPECT_EQ(BE(png + at + 8 + length), static_cast<uint32_t>(crc));
            if (!std::memcmp(tag, "IHDR", 4)) {
                width = BE(tag + 4);
                height = BE(tag + 8);
                // Eight bits per channel, and below it colour type 6, which is RGB with alpha.
                EXPECT_EQ(tag[12], 8);
                EXPECT_EQ(tag[13], 6);
            } else if (!std::memcmp(tag, "IDAT", 4)) {
                // The pixel data may be split over several IDAT chunks that form a single zlib
                // stream, so they are joined before inflating.
                packed.insert(packed.end(), tag + 4, tag + 4 + length);
            } else if (!std::memcmp(tag, "IEND", 4)) {
                ended = true;
            }
            at += 12 + length;
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(at, size);
        EXPECT_EQ(width, static_cast<uint32_t>(kEmbeddedSplashWidth));
        EXPECT_EQ(height, static_cast<uint32_t>(kEmbeddedSplashHeight));
        // Rows hold a filter byte and then 4 bytes per pixel. Too much data fails the inflate
        // call, and too little fails the size check after it.
        std::vector<uint8_t> raw(height * (1 + 4 * width));
        uLongf rawSize = raw.size();
        ASSERT_EQ(uncompress(raw.data(), &rawSize, packed.data(), packed.size()), Z_OK);
        EXPECT_EQ(rawSize, raw.size());
    }
    uint32_t s16, s17;
    const uint8_t* a = EmbeddedImages_Image(16, &s16);
    const uint8_t* b = EmbeddedImages_Image(17, &s17);
    // The size test comes first, so the bytes are compared only when both images are equally long.
    EXPECT_TRUE(s16 != s17 || std::memcmp(a, b, s16) != 0);
}

TEST_F(EmbeddedImagesTest, CreateTextureHandsTheImageToTheLoader) {
    EXPECT_EQ(EmbeddedImages_CreateTexture(3), nullptr);  // no loader yet
    EXPECT_TRUE(g_Calls.empty());
    EmbeddedImages_SetTextureLoader(RecordingLoader);
    EXPECT_EQ(EmbeddedImages_CreateTexture(3), &g_Texture);
    uint32_t size = 0;
    const uint8_t* image = EmbeddedImages_Image(3, &size);
    ASSERT_EQ(g_Calls.size(), 1u);
    EXPECT_EQ(g_Calls[0].data, image);
    EXPECT_EQ(g_Calls[0].size, static_cast<int>(size));
    EXPECT_EQ(g_Calls[0].format, 0);
    EXPECT_EQ(g_Calls[0].flags, 1);
    // An index beyond the table asks for a texture from no data.
    EXPECT_EQ(EmbeddedImages_CreateTexture(18), nullptr);
    // The loader is still called for a bad index, with null and size 0, and its null answer is
    // passed back.
    ASSERT_EQ(g_Calls.size(), 2u);
    EXPECT_EQ(g_Calls[1].data, nullptr);
    EXPECT_EQ(g_Calls[1].size, 0);
    EXPECT_EQ(g_Calls[1].flags, 1);
}

TEST_F(EmbeddedImagesTest, ContainsCoversTheWholeTable) {
    EXPECT_TRUE(EmbeddedImages_Contains(table_));
    uint32_t last = 0;
    // Relies on image 17 ending exactly where the table ends.
    const uint8_t* image = EmbeddedImages_Image(17, &last);
    // The last image's final byte is inside, the byte after it is not.
    EXPECT_TRUE(EmbeddedImages_Contains(image + last - 1));
    EXPECT_FALSE(EmbeddedImages_Contains(image + last));
    EXPECT_FALSE(EmbeddedImages_Contains(table_ - 1));
    EXPECT_FALSE(EmbeddedImages_Contains(nullptr));
    int local = 0;
    EXPECT_FALSE(EmbeddedImages_Contains(&local));
}

TEST_F(EmbeddedImagesTest, BadTablesAreRefused) {
    // Two images, the second reaching past the end of the table.
    std::vector<uint8_t> t = {2, 0, 0, 0, 4, 0, 0, 0, 20, 0, 0, 0, 8, 0, 0, 0, 22, 0, 0, 0};
    // After the count come pairs of size and offset. The second image has 8 bytes at offset 22 and
    // so ends at 30: a table of 26 bytes is refused and one of 30 accepted.
    t.resize(26, 0xEE);
    EXPECT_FALSE(EmbeddedImages_Init(t.data(), t.size()));
    // A refused table also drops the one installed before it, leaving no images.
    EXPECT_EQ(EmbeddedImages_Count(), 0);
    EXPECT_FALSE(EmbeddedImages_Contains(t.data()));
    t.resize(30, 0xEE);
    EXPECT_TRUE(EmbeddedImages_Init(t.data(), t.size()));
    EXPECT_EQ(EmbeddedImages_Count(), 2);
    // An image count larger than the table can list.
    const uint8_t many[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    // This count would need over 34 billion bytes of entries, and the table has 8.
    EXPECT_FALSE(EmbeddedImages_Init(many, sizeof many));
    EXPECT_FALSE(EmbeddedImages_Init(nullptr, 100));
    // Three bytes cannot even hold the count.
    EXPECT_FALSE(EmbeddedImages_Init(many, 3));
}

}  // namespace
