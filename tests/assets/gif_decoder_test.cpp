/*
 * Decodes GIFs built in memory by MakeGif and compares the returned pixels word for word. Table
 * cases start from Image(), whose picture fills the screen and has a four colour global map, and
 * then change the fields they are about. MakeGif encodes the description, Decode runs the decoder
 * and copies its buffer out, and one loop checks size and pixels for the whole table. The second
 * test cuts a good file at growing lengths, capturing the debug console anew for each length.
 */
#include "assets/gif_decoder.h"
#include "assets/image_codecs.h"
#include "assets/image_fixtures.h"
#include "core/console_capture.h"

#include <gtest/gtest.h>

namespace {

using Gif = DecodedImage;

Gif Decode(const Bytes& data) { return DecodeWith(GIF_Decode, data); }

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
const uint32_t R = Rgba(255, 0, 0, 255), G = Rgba(0, 255, 0, 255), B = Rgba(0, 0, 255, 255),
               W = Rgba(255, 255, 255, 255);

GifImage Image(int w, int h, std::vector<uint8_t> raster) {
    GifImage g;
    g.screenWidth = g.width = w;
    g.screenHeight = g.height = h;
    g.raster = std::move(raster);
    g.globalMap = {kRed, kGreen, kBlue, kWhite};
    return g;
}

TEST(GifDecoder, PalettesTransparencyAndPlacement) {
    struct Case {
        const char* name;
        GifImage image;
        std::vector<uint32_t> expected;
    };
    std::vector<Case> cases;
    cases.push_back({"global palette", Image(2, 2, {0, 1, 2, 3}), {R, G, B, W}});
    {
        GifImage g = Image(2, 1, {0, 1});
        g.globalMap.clear();
        g.localMap = {kBlue, kWhite};
        cases.push_back({"local palette when there is no global one", g, {B, W}});
    }
    {
        GifImage g = Image(2, 1, {0, 1});
        g.localMap = {kBlue, kWhite};
        cases.push_back({"global palette wins over the local one", g, {R, G}});
    }
    {
        GifImage g = Image(2, 1, {0, 1});
        g.globalMap.clear();
        // With no table to look up, the decode still succeeds: the size is right and both words
        // are 0.
        cases.push_back({"no palette at all stays zero", g, {0, 0}});
    }
    {
        GifImage g = Image(3, 1, {0, 1, 2});
        g.gceBytes = 4;
        g.transparentIndex = 1;
        cases.push_back({"transparent index", g, {R, Rgba(0, 255, 0, 0), B}});
    }
    {
        GifImage g = Image(3, 1, {0, 1, 2});
        // MakeGif still sets the transparency flag here, but three data bytes end before byte 3,
        // where the index lies. The decoder has to go by the block's length, not by the flag
        // alone.
        g.gceBytes = 3;
        g.transparentIndex = 1;
        cases.push_back({"control block too short to hold the index", g, {R, G, B}});
    }
    {
        // A table of 2 entries; the raster's codes (at least 2 bits wide) still reach 3.
        GifImage g = Image(3, 1, {0, 1, 3});
        g.globalMap = {kRed, kGreen};
        cases.push_back({"indices beyond the table are transparent", g, {R, G, 0}});
    }
    {
        GifImage g = Image(2, 2, {3, 2, 1, 0});
        g.screenWidth = 4;
        g.screenHeight = 3;
        g.left = 1;
        g.top = 1;
        // Image pixel (0, 0) lands on word 1 * 4 + 1 = 5, and the second image row on words 9 and
        // 10. Words outside the image stay 0.
        cases.push_back({"small first image at its offset", g, {0, 0, 0, 0, 0, W, B, 0, 0, G, R, 0}});
    }
    {
        GifImage g = Image(3, 2, {0, 1, 2, 3, 3, 3});
        g.screenWidth = 4;
        g.screenHeight = 3;
        g.patchScreenWidth = 2;
        g.patchScreenHeight = 2;
        g.left = 1;
        g.top = 1;
        // On the 2 x 2 screen only image pixel (0, 0) fits, at screen (1, 1). Its index is 0,
        // hence the single red word.
        cases.push_back({"first image clipped to the screen", g, {0, 0, 0, R}});
    }
    {
        std::vector<uint8_t> raster;
        std::vector<uint32_t> expected;
        // Eleven rows give all four interlace passes something to do. They are stored as 0, 8, 4,
        // 2, 6, 10, 1, 3, 5, 7, 9, so a decoder that kept file order would start with three red
        // rows.
        for (int y = 0; y < 11; ++y) {
            raster.push_back(static_cast<uint8_t>(y % 4));
            expected.push_back(std::vector<uint32_t>{R, G, B, W}[y % 4]);
        }
        GifImage g = Image(1, 11, raster);
        g.interlace = true;
        cases.push_back({"interlaced rows come back in order", g, expected});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Gif gif = Decode(MakeGif(c.image));
        ASSERT_TRUE(gif.ok) << c.name;
        EXPECT_EQ(gif.width, c.image.patchScreenWidth >= 0 ? c.image.patchScreenWidth : c.image.screenWidth);
        EXPECT_EQ(gif.height, c.image.patchScreenHeight >= 0 ? c.image.patchScreenHeight : c.image.screenHeight);
        EXPECT_EQ(gif.pixels, c.expected) << c.name;
    }
}

TEST(GifDecoder, DamagedDataIsRefused) {
    const Bytes whole = MakeGif(Image(8, 8, std::vector<uint8_t>(64, 2)));
    // The last n is size - 2, so a file lacking just its final byte, the GIF trailer, is not
    // tried.
    for (size_t n = 0; n + 1 < whole.size(); ++n) {
        ConsoleCapture debug(g_DebugConsole);
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(Decode(part).ok) << n;
        // Too short to open: no message; opened and failed: the error line.
        EXPECT_TRUE(debug.Text().empty() || debug.Text() == "ReadGIF :: a GIF error occured\n") << n;
    }
    // A screen far larger than a few bytes could describe is refused before it is allocated.
    GifImage huge = Image(1, 1, {0});
    huge.screenWidth = 16384;
    huge.screenHeight = 16384;
    EXPECT_FALSE(Decode(MakeGif(huge)).ok);
}

}  // namespace
