/*
 * Checks three helpers that work on raw bytes and pixel words: choosing a decoder from the first
 * bytes, judging whether a claimed size fits the data length, and shrinking an image in place.
 * Each test walks a table of inputs with known answers. The halving test also runs an all-white
 * image to catch overflow between channels.
 */
#include "assets/image_codecs.h"
#include "assets/image_fixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageCodecs, FirstBytesChooseTheDecoder) {
    struct Case {
        Bytes data;
        ImageKind kind;
    };
    // The last four rows are near misses: a wrong third byte, two signatures cut short, and an
    // empty input whose data pointer may be null.
    const Case cases[] = {
        {{'R', 'A', 'W', ' ', 1}, ImageKind::Raw},
        {{0x89, 'P', 'N', 'G', 13, 10}, ImageKind::Png},
        {{'f', 'i', 'o', 'q'}, ImageKind::Fioq},
        {{'2', 'z', 'o', 'q'}, ImageKind::Fioz},
        {{0xFF, 0xD8, 0xFF}, ImageKind::Jpeg},
        {{'G', 'I', 'F', '8', '7', 'a'}, ImageKind::Gif},
        {{0xFF, 0xD8, 0xFE}, ImageKind::Unknown},
        {{'G', 'I', 'F'}, ImageKind::Unknown},
        {{0x89, 'P', 'N'}, ImageKind::Unknown},
        {{}, ImageKind::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(Image_Sniff(c.data.data(), c.data.size()), c.kind);
}

TEST(ImageCodecs, PlausibleClaimsFitTheDensestEncoding) {
    struct Case {
        int w, h;
        size_t length;
        bool plausible;
    };
    // The longest run takes two bytes for 8224 pixels. A 16384 x 16384 image needs 32641 such
    // runs, or 65282 bytes, so 65000 is refused. Sides of 16385, zero or below are refused
    // although the length would be ample.
    const Case cases[] = {
        {1, 1, 0, true},         {8224, 1, 2, true},     {8224, 2, 4, true}, {8224, 4, 2, false}, {16384, 16384, 65282, true},
        {16384, 16384, 65000, false}, {16385, 1, 100000, false}, {1, 16385, 100000, false},
        {0, 5, 100, false},      {5, -1, 100, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Image_ClaimIsPlausible(c.w, c.h, c.length), c.plausible) << c.w << "x" << c.h << " " << c.length;
}

// Red holds x + 10 y, green 4, blue 255, alpha x; each output is the four source pixels at its
// fixed-point position, summed per channel and shifted right by 2, with no carry between channels.
TEST(ImageCodecs, HalvingOddSizes) {
    struct Case {
        int w, h, factor;
        int outW, outH;
        std::vector<uint32_t> expected;
    };
    // In the 5 x 3 case the odd column and row are dropped. The first red is 22 >> 2 = 5, the
    // second 30 >> 2 = 7. The 3 x 3 case stops at 1 x 1 although factor 8 asks for more.
    const Case cases[] = {
        {5, 3, 2, 2, 1, {Rgba((0 + 1 + 10 + 11) >> 2, 4, 255, (0 + 1 + 0 + 1) >> 2), Rgba((2 + 3 + 12 + 13) >> 2, 4, 255, (2 + 3 + 2 + 3) >> 2)}},
        {3, 3, 8, 1, 1, {Rgba((0 + 1 + 10 + 11) >> 2, 4, 255, 0)}},
        {2, 5, 2, 1, 2, {Rgba((0 + 1 + 10 + 11) >> 2, 4, 255, 0), Rgba((20 + 21 + 30 + 31) >> 2, 4, 255, 0)}},
        {7, 1, 4, 7, 1, {}},  // a side of 1 is never halved
        {4, 4, 1, 4, 4, {}},  // factor 1: untouched
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) pixels.push_back(Rgba(x + 10 * y, 4, 255, x));
        const std::vector<uint32_t> before = pixels;
        int w = c.w, h = c.h;
        Image_Halve(pixels.data(), &w, &h, c.factor);
        EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
        if (c.expected.empty()) {
            EXPECT_EQ(pixels, before);
        } else {
            // The result is packed at the front of the same buffer, so only the first w * h words
            // count.
            EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.begin() + w * h), c.expected) << c.w << "x" << c.h;
        }
    }
    // Four times 255 is 1020, which needs ten bits. If channels were summed without room between
    // them, the carry would spoil a neighbour and the words would no longer be all ones.
    std::vector<uint32_t> white(10 * 6, 0xFFFFFFFFu);
    int w = 10, h = 6;
    Image_Halve(white.data(), &w, &h, 4);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(white[0], 0xFFFFFFFFu);
    EXPECT_EQ(white[1], 0xFFFFFFFFu);
}

}  // namespace
