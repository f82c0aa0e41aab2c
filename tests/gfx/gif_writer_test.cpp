// The GIF writer: handles, the fixed palette and the learned one, frames larger than their
// surface, the blocks of each frame, and the encoded stream as giflib's decoder reads it.
// Surfaces are drawn and read back on the offscreen GL driver.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics_core_fixture.h"
#include "gfx/gif_writer.h"
#include "gfx/surfaces.h"
#include "io/buffer.h"
#include "script/builtins_misc.h"
#include "script/runtime_error.h"
#include "support/builtin_call.h"

namespace {

// A decoded GIF (giflib's whole-file reader over bytes in memory).
struct Decoded {
    GifFileType* file = nullptr;
    ~Decoded() {
        int error = 0;
        if (file) DGifCloseFile(file, &error);
    }
};

struct Reader {
    const uint8_t* data;
    size_t size, pos;
};

int ReadBytes(GifFileType* file, GifByteType* out, int n) {
    auto* r = static_cast<Reader*>(file->UserData);
    const size_t take = std::min(static_cast<size_t>(n), r->size - r->pos);
    std::memcpy(out, r->data + r->pos, take);
    r->pos += take;
    return static_cast<int>(take);
}

class GifWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedState = g_GPUState;
        StartOffscreenCore(64, 64);
        GifWriter_ProvideBuiltins();
    }
    void TearDown() override {
        for (int s : m_surfaces) Surface_Free(s, true);
        StopOffscreenCore(savedState);
    }
    double Call(const char* name, std::vector<double> args) {
        std::vector<RValue> values;
        for (double a : args) {
            RValue v;
            RValue_SetReal(&v, a);
            values.push_back(v);
        }
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(pwtest::CallMiscRow(name, result, static_cast<int>(values.size()), values.data())) << name;
        return result.val;
    }
    std::string Error(const char* name, std::vector<double> args) {
        try {
            Call(name, std::move(args));
        } catch (const TWPWLException& e) {
            return e.message;
        }
        return "";
    }
    // A surface of w x h cleared to `colour` (alpha, blue, green, red from the high byte),
    // with an optional rectangle of a second colour over its left half.
    int MakeSurface(int w, int h, uint32_t colour, uint32_t leftColour = 0) {
        const int s = Surface_Create(w, h, -1);
        EXPECT_TRUE(Surface_SetTarget(0, s));
        GR_Clear(colour);
        if (leftColour) {
            GR_SetColour(leftColour & 0xFFFFFF);
            GR_DrawRectangle(0, 0, w / 2 - 1, h - 1, false);
            GR_D3D_FlushVertices();
        }
        EXPECT_TRUE(Surface_ResetTarget());
        m_surfaces.push_back(s);
        return s;
    }
    // The GIF handed over as a buffer, its bytes kept in `bytes`, opened by the decoder (the
    // screen read).
    void Open(int gif, std::vector<uint8_t>* bytes, Decoded* out) {
        const int buffer = static_cast<int>(Call("gif_save_buffer", {double(gif)}));
        ASSERT_GE(buffer, 0);
        IBuffer* b = Buffer_Get(buffer);
        ASSERT_NE(b, nullptr);
        bytes->assign(b->Data(), b->Data() + b->UsedSize());
        Buffer_Free(buffer);
        static Reader reader;
        reader = {bytes->data(), bytes->size(), 0};
        int error = 0;
        out->file = DGifOpen(&reader, ReadBytes, &error);
        ASSERT_NE(out->file, nullptr) << error;
    }
    // The same, decoded whole (the decoder wants at least one frame for that).
    void Decode(int gif, std::vector<uint8_t>* bytes, Decoded* out) {
        ASSERT_NO_FATAL_FAILURE(Open(gif, bytes, out));
        ASSERT_EQ(DGifSlurp(out->file), GIF_OK) << out->file->Error;
    }
    GPUState savedState;
    std::vector<int> m_surfaces;
};

TEST_F(GifWriterTest, HandlesAreReusedAndSidesAreChecked) {
    EXPECT_EQ(Call("gif_open", {320, 240}), 0);
    EXPECT_EQ(Call("gif_open", {320, 240}), 1);
    // A GIF without frames still encodes (signature, screen, palette, trailer).
    const int buffer = static_cast<int>(Call("gif_save_buffer", {0}));
    ASSERT_GE(buffer, 0);
    IBuffer* b = Buffer_Get(buffer);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->UsedSize(), 6 + 7 + 256 * 3 + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->Data()), 4), "GIF8");
    EXPECT_EQ(b->Data()[b->UsedSize() - 1], 0x3B);
    Buffer_Free(buffer);
    EXPECT_EQ(Call("gif_open", {16, 16}), 0);
    EXPECT_EQ(Call("gif_save_buffer", {0}) >= 0, true);
    EXPECT_EQ(Call("gif_save_buffer", {0}), -1) << "a saved GIF is gone";
    EXPECT_EQ(Call("gif_save_buffer", {1}) >= 0, true);
    for (auto sides : std::vector<std::vector<double>>{{0, 10}, {10, -1}, {65536, 1}, {1, 70000}})
        EXPECT_EQ(Call("gif_open", sides), -1) << sides[0] << " x " << sides[1];
    EXPECT_EQ(Call("gif_open", {65535, 1}), 0);
    EXPECT_GE(Call("gif_save_buffer", {0}), 0);
    EXPECT_EQ(Error("gif_open", {5}), "gif_open: must specify dimensions for gif");
    EXPECT_EQ(Call("gif_add_surface", {42, double(MakeSurface(4, 4, 0xFF000000u)), 10}), -1);
    EXPECT_EQ(Call("gif_open", {8, 8}), 0);
    EXPECT_EQ(Call("gif_add_surface", {0, 12345, 10}), -1) << "no such surface";
    EXPECT_GE(Call("gif_save_buffer", {0}), 0);
}

TEST_F(GifWriterTest, FixedPaletteFramesCarryTheirBlocksAndKeepTheBackgroundOutsideTheSurface) {
    const int red = MakeSurface(16, 16, 0xFF0000FFu);
    // Background blue (0xBBGGRR): fixed-palette entry 3.
    const int gif = static_cast<int>(Call("gif_open", {20, 16, double(0xFF0000)}));
    ASSERT_EQ(gif, 0);
    EXPECT_EQ(Call("gif_add_surface", {double(gif), double(red), 10, 0, 0, 0}), 0);
    EXPECT_EQ(Call("gif_add_surface", {double(gif), double(red), 300, 8, 0, 0}), 0);
    std::vector<uint8_t> bytes;
    Decoded d;
    Decode(gif, &bytes, &d);
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    EXPECT_EQ(bytes.back(), 0x3B);
    GifFileType* f = d.file;
    EXPECT_EQ(f->SWidth, 20);
    EXPECT_EQ(f->SHeight, 16);
    EXPECT_EQ(f->SBackGroundColor, 3);
    ASSERT_NE(f->SColorMap, nullptr);
    EXPECT_EQ(f->SColorMap->ColorCount, 256);
    EXPECT_EQ(f->SColorMap->Colors[224].Red, 239);  // floor(7.5 * 255 / 8)
    EXPECT_EQ(f->SColorMap->Colors[224].Green, 15);
    EXPECT_EQ(f->SColorMap->Colors[3].Blue, 223);  // floor(3.5 * 255 / 4)
    ASSERT_EQ(f->ImageCount, 2);
    const int delays[2] = {10, 300};
    for (int k = 0; k < 2; ++k) {
        const SavedImage& image = f->SavedImages[k];
        EXPECT_EQ(image.ImageDesc.Width, 20);
        EXPECT_EQ(image.ImageDesc.Height, 16);
        EXPECT_FALSE(image.ImageDesc.Interlace);
        ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
        EXPECT_EQ(image.ImageDesc.ColorMap->ColorCount, 256);
        ASSERT_EQ(image.ExtensionBlockCount, 3);
        EXPECT_EQ(image.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(image.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
        EXPECT_EQ(image.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
        ASSERT_EQ(image.ExtensionBlocks[1].ByteCount, 3);
        EXPECT_EQ(std::vector<int>(image.ExtensionBlocks[1].Bytes, image.ExtensionBlocks[1].Bytes + 3),
                  (std::vector<int>{1, 0, 0}));
        EXPECT_EQ(image.ExtensionBlocks[2].Function, GRAPHICS_EXT_FUNC_CODE);
        ASSERT_EQ(image.ExtensionBlocks[2].ByteCount, 4);
        EXPECT_EQ(std::vector<int>(image.ExtensionBlocks[2].Bytes, image.ExtensionBlocks[2].Bytes + 4),
                  (std::vector<int>{0, delays[k] & 255, delays[k] >> 8, 0xFF}));
        // Frame 0 covers the surface from x 0 (columns 16..19 lie outside it), frame 1 from x 8.
        const int insideUpTo = k == 0 ? 16 : 8;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(image.RasterBits[y * 20 + x], x < insideUpTo ? 224 : 3) << "frame " << k << " at " << x << "," << y;
    }
}

TEST_F(GifWriterTest, LearnedPalettesHoldBothColoursOfATwoColourFrame) {
    // 32 x 32 = 1,024 pixels: fewer than 3,000, where the decay period needs its floor of 1.
    const int s = MakeSurface(32, 32, 0xFFFF0000u, 0x0000FF);  // blue, the left half red
    const int gif = static_cast<int>(Call("gif_open", {32, 32}));
    EXPECT_EQ(Call("gif_add_surface", {double(gif), double(s), 4}), 0);
    std::vector<uint8_t> bytes;
    Decoded d;
    Decode(gif, &bytes, &d);
    ASSERT_EQ(d.file->ImageCount, 1);
    const SavedImage& image = d.file->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap;
    ASSERT_NE(map, nullptr);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const GifColorType c = map->Colors[image.RasterBits[y * 32 + x]];
            const bool left = x < 16;
            const int want[3] = {left ? 255 : 0, 0, left ? 0 : 255};
            const int got[3] = {c.Red, c.Green, c.Blue};
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], want[k], 2) << x << "," << y;
        }
    // Frames under 503 pixels cannot be learned from.
    const int small = static_cast<int>(Call("gif_open", {20, 20}));
    EXPECT_EQ(Error("gif_add_surface", {double(small), double(s), 4}), "Gif too small");
    EXPECT_EQ(Call("gif_add_surface", {double(small), double(s), 4, 0, 0, 0}), 0) << "the fixed palette has no floor";
    EXPECT_GE(Call("gif_save_buffer", {double(small)}), 0);
}

// A frame of more pixels than an int counts (65535 x 65535 the largest, 46341 x 46341 the
// smallest) is too large to work on: dropped with -1 by either palette before its raster or
// working copy is taken. The GIF stays open; written afterwards it reads back at its size,
// without the frame.
TEST_F(GifWriterTest, AFrameTooLargeToWorkOnIsDroppedWithMinusOne) {
    const int s = MakeSurface(32, 32, 0xFFFF0000u);
    for (int side : {46341, 65535}) {
        const int gif = static_cast<int>(Call("gif_open", {double(side), double(side)}));
        ASSERT_GE(gif, 0);
        for (int quality : {0, 1, 2, 3})
            ASSERT_EQ(Call("gif_add_surface", {double(gif), double(s), 4, 0, 0, double(quality)}), -1)
                << side << " quality " << quality;
        std::vector<uint8_t> bytes;
        Decoded d;
        ASSERT_NO_FATAL_FAILURE(Open(gif, &bytes, &d));
        EXPECT_EQ(d.file->SWidth, side);
        EXPECT_EQ(d.file->SHeight, side);
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        ASSERT_EQ(DGifGetRecordType(d.file, &record), GIF_OK) << d.file->Error;
        EXPECT_EQ(record, TERMINATE_RECORD_TYPE);
    }
}

TEST(GifQuantiserTest, SmallAndOddSizedImagesLearnWithoutFaults) {
    for (int64_t n : {503, 998, 2999, 499 * 491, 3000}) {
        std::vector<uint32_t> pixels(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) pixels[i] = (i % 3 == 0) ? 0x00FF00u : 0x404040u;
        GifLearnedPalette palette;
        Gif_LearnPalette(pixels.data(), n, &palette);
        ASSERT_EQ(palette.indices.size(), static_cast<size_t>(n));
        const uint8_t* green = palette.rgb[palette.indices[0]];
        const uint8_t* grey = palette.rgb[palette.indices[1]];
        EXPECT_NEAR(green[1], 255, 2) << n;
        EXPECT_NEAR(green[0], 0, 2) << n;
        EXPECT_NEAR(grey[0], 0x40, 2) << n;
        EXPECT_NEAR(grey[2], 0x40, 2) << n;
    }
    EXPECT_EQ(Gif_FixedPaletteIndex(255, 0, 0), 224);
    EXPECT_EQ(Gif_FixedPaletteIndex(255, 255, 255), 255);
    EXPECT_EQ(Gif_FixedPaletteIndex(0, 0, 255), 3);
}

}  // namespace
