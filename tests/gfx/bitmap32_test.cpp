// 32-bit bitmaps: making, converting, cleaning up and saving them.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/memory_manager.h"
#include "gfx/bitmap32.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "io/save_area.h"

namespace {

// Rows follow each other with no gap, so in a bitmap 3 wide (1, 1) is word 4. Nothing checks the
// range; x and y must lie inside the bitmap.
uint32_t At(const CBitmap32& b, int x, int y) { return b.Pixels()[size_t(y) * b.GetWidth() + x]; }

// A w x h bitmap of the given words.
CBitmap32 Of(int w, int h, const std::vector<uint32_t>& words)
{
    CBitmap32 b;
    // The fill sizes the bitmap before the copy. The copy writes as many words as it is given, so
    // there must be no more than w * h of them.
    b.InitFilled(w, h, 0);
    std::copy(words.begin(), words.end(), b.Pixels());
    return b;
}

TEST(Bitmap32Test, FilledBitmapsAreAtLeastOnePixelAndHoldTheColourAsRGB)
{
    CBitmap32 b;
    b.InitFilled(0, -5, 0x112233);  // engine colour: red 0x33, green 0x22, blue 0x11
    ASSERT_TRUE(b.IsValid());
    EXPECT_EQ(b.GetWidth(), 1);
    EXPECT_EQ(b.GetHeight(), 1);
    EXPECT_EQ(At(b, 0, 0), 0xFF332211u);
    EXPECT_EQ(b.GetSizeAndPixels()->byteSize, 4);
}

TEST(Bitmap32Test, RegionsInsideTheSourceOnly)
{
    // The rows are 1 2 3 and 4 5 6. The second case would need a column 3 and the third a row 2,
    // neither of which the source has.
    CBitmap32 src = Of(3, 2, {1, 2, 3, 4, 5, 6});
    struct Case {
        int x, y, w, h;
        bool valid;
        std::vector<uint32_t> words;
    } cases[] = {
        {1, 0, 2, 2, true, {2, 3, 5, 6}},  // ends exactly at the right and bottom edges
        {2, 0, 2, 2, false, {}},           // one pixel further
        {0, 1, 3, 2, false, {}},
        {-1, 0, 2, 2, false, {}},  // negative values name nothing
        {0, 0, -1, 2, false, {}},
        {0, 0, 2, -3, false, {}},
    };
    for (const Case& c : cases) {
        // A new bitmap for each case, so a refused region cannot look valid because of an earlier
        // one.
        CBitmap32 r;
        r.InitFromRegion(src, c.x, c.y, c.w, c.h);
        ASSERT_EQ(r.IsValid(), c.valid) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        if (c.valid) {
            EXPECT_EQ(std::vector<uint32_t>(r.Pixels(), r.Pixels() + c.w * c.h), c.words);
        }
    }
}

TEST(Bitmap32Test, BackgroundRemovalBleedsNeighbourColoursIntoTransparentPixels)
{
    const uint32_t white = 0xFFFFFFFFu, red = 0xFFFF0000u;
    CBitmap32 b = Of(3, 2, {white, red, white, white, white, white});
    b.RemoveBackground();
    EXPECT_EQ(At(b, 1, 0), red);
    EXPECT_EQ(At(b, 0, 0), 0x00FF0000u);  // right neighbour red
    EXPECT_EQ(At(b, 2, 0), 0x00FF0000u);  // left neighbour red
    EXPECT_EQ(At(b, 1, 1), 0x00FF0000u);  // above
    // Red touches this pixel at a corner, so diagonal neighbours do not count.
    EXPECT_EQ(At(b, 0, 1), 0x00FFFFFFu);  // no opaque neighbour: colour kept
}

TEST(Bitmap32Test, SmoothingTakesThirtyTwoOfAlphaNextToTransparentPixels)
{
    CBitmap32 b = Of(3, 1, {0x00000000u, 0x28000000u, 0x20000000u});
    b.SmoothEdges();
    EXPECT_EQ(At(b, 1, 0), 0x08000000u);  // alpha 40 -> 8
    // The pass works in place from left to right: pixel 1 reaches 0 first, so pixel 2 then has a
    // transparent neighbour and drops from 64 to 32. In b pixel 1 stopped at 8, which is not
    // transparent.
    CBitmap32 c = Of(3, 1, {0x00000000u, 0x20000000u, 0x40000000u});
    c.SmoothEdges();
    EXPECT_EQ(At(c, 1, 0), 0x00000000u);  // alpha 32 -> 0, now transparent itself
    EXPECT_EQ(At(c, 2, 0), 0x20000000u);  // and takes 32 from its neighbour
}

TEST(Bitmap32Test, OpaqueBoundsOfATransparentBitmapAreInverted)
{
    CBitmap32 b;
    b.InitFilled(10, 10, 0);
    // A filled bitmap is opaque, so its alpha has to be cleared first.
    b.SetAlpha(0);
    float* box = b.GetOpaqueBounds();
    // The order is left, top, right, bottom; left greater than right tells that nothing was found.
    EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{9, 9, 0, 0}));
    // The box belongs to the caller, who gives it back through MemoryManager.
    MemoryManager::Free(box);
    // These are (2, 3) and (7, 5). Alpha 1 is enough to count, and right and bottom are the last
    // pixel's own coordinates, not one past it.
    b.Pixels()[3 * 10 + 2] = 0x01000000u;
    b.Pixels()[5 * 10 + 7] = 0x01000000u;
    box = b.GetOpaqueBounds();
    EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{2, 3, 7, 5}));
    MemoryManager::Free(box);
}

TEST(Bitmap32Test, ResizeTakesTheNearestSourcePixel)
{
    std::vector<uint32_t> words(16);
    for (int i = 0; i < 16; ++i) words[i] = uint32_t(i);
    CBitmap32 b = Of(4, 4, words);
    // Null here means the size was already right; the pixels are untouched, as the next resize
    // shows.
    EXPECT_EQ(b.Resize(4, 4), nullptr);
    ASSERT_NE(b.Resize(2, 2), nullptr);
    // Each target pixel covers two source pixels along each axis and takes the first: columns 0
    // and 2 of rows 0 and 2.
    EXPECT_EQ(std::vector<uint32_t>(b.Pixels(), b.Pixels() + 4), (std::vector<uint32_t>{0, 2, 8, 10}));
    EXPECT_EQ(b.GetSizeAndPixels()->byteSize, 16);
}

TEST(Bitmap32Test, GradientsStopShortOfTheSecondColour)
{
    CBitmap32 b;
    // t is x / width, so it ends at 3/4: 255 * t gives 0, 63.75, 127.5 and 191.25, rounded to 0,
    // 0x40, 0x80 and 0xBF. The last argument is the direction, 0 across and 1 down.
    b.InitGradient(4, 1, 0x000000, 0x0000FF, 0);  // black to red
    EXPECT_EQ(std::vector<uint32_t>(b.Pixels(), b.Pixels() + 4),
              (std::vector<uint32_t>{0xFF000000u, 0xFF400000u, 0xFF800000u, 0xFFBF0000u}));
    b.InitGradient(2, 3, 0x000000, 0x00FF00, 1);  // t = 0, 1/3, 2/3 down the rows: 0, 85, 170
    EXPECT_EQ(At(b, 1, 2), 0xFF00AA00u);
}

TEST(Bitmap32Test, ConversionsFromDecodedBitmapsKeepOrDropAlphaByTheirKind)
{
    std::unique_ptr<TBitmap> src(TBitmap::Create());
    src->SetFormat(kBitmapFormat32Bit);
    src->SetWidth(2);
    src->SetHeight(1);
    uint8_t* row = nullptr;
    int stride = 0;
    ASSERT_NE(src->Lock(0, &row, &stride), nullptr);
    const uint8_t bytes[8] = {1, 2, 3, 0, 4, 5, 6, 0x80};  // B, G, R, A
    std::memcpy(row, bytes, 8);
    src->Unlock();
    CBitmap32 opaque, kept;
    // The first conversion sets alpha to 0xFF whatever the source holds; the second carries it
    // over, even when it is 0.
    opaque.InitFromIBitmap(src.get(), false, false);
    kept.InitFromIBitmap32(src.get(), false, false);
    EXPECT_EQ(At(opaque, 0, 0), 0xFF030201u);
    EXPECT_EQ(At(kept, 0, 0), 0x00030201u);
    EXPECT_EQ(At(kept, 1, 0), 0x80060504u);

    std::unique_ptr<TBitmap> eight(TBitmap::Create());
    eight->SetFormat(kBitmapFormat8Bit);
    eight->SetWidth(2);
    eight->SetHeight(2);
    CBitmap32 none;
    none.InitFromIBitmap(eight.get(), false, false);
    EXPECT_FALSE(none.IsValid());
    none.InitFromIBitmap(nullptr, false, false);
    EXPECT_FALSE(none.IsValid());

    std::unique_ptr<IBitmap> back(kept.ToIBitmap());
    // The second lock replaces row and stride. The comparison takes in the alpha bytes, so the
    // pixels must survive the round trip whole.
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->Lock(0, &row, &stride), nullptr);
    EXPECT_EQ(std::memcmp(row, bytes, 8), 0);
}

TEST(Bitmap32Test, TexturesFromBitmapsGetRedAndBlueInTheirPlaces)
{
    CBitmap32 b;
    b.InitFilled(2, 2, 0x0000FF);  // engine red
    // The bitmap holds red as 0xFFFF0000, so red and blue have to change places on the way to the
    // texture.
    const int id = Texture_CreateFromBitmap(&b);
    ASSERT_GE(id, 0);
    // Format 6 reads the lowest byte as red.
    EXPECT_EQ(Texture_GetHandle(id)->pixels[0], 0xFF0000FFu);
    EXPECT_EQ(Texture_CreateFromBitmap(nullptr), -1);
    Texture_FreeAll();
}

class Bitmap32SaveTest : public ::testing::Test {
protected:
    // The places are plain function pointers, which cannot capture the fixture, so the path lives
    // in a static they can reach.
    static std::string& Save()
    {
        static std::string s;
        return s;
    }
    void SetUp() override
    {
        char pattern[] = "/tmp/pw_bitmap_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        Save() = root.string() + "/";
        // Built once, yet each call reads Save() again, so the second test gets its own directory.
        // Being static, it also outlives SetUp.
        static const SaveAreaPlaces places = {[] { return Save().c_str(); }, [] { return Save().c_str(); }, nullptr,
                                              nullptr};
        LoadSave_SetPlaces(&places);
    }
    void TearDown() override
    {
        // The places are reset before the directory they name is removed.
        LoadSave_SetPlaces(nullptr);
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
};

TEST_F(Bitmap32SaveTest, SavedFilesReadBackWithRedAndBlueRight)
{
    CBitmap32 b;
    b.InitFilled(3, 2, 0xFF0000);  // engine blue
    b.Pixels()[1] = 0x80FF0000u;   // half-transparent red
    ASSERT_TRUE(b.SavePNG("shot.png"));
    png_image image{};
    // libpng's simplified reader wants a zeroed struct with its version set before the first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (root / "shot.png").c_str()));
    image.format = PNG_FORMAT_RGBA;
    // The size depends on the format, so the format must be chosen before this line.
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 8), (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 128}));
}

TEST_F(Bitmap32SaveTest, NamesOutsideTheSaveAreaAreRefused)
{
    CBitmap32 b;
    b.InitFilled(1, 1, 0);
    EXPECT_FALSE(b.SavePNG("../escape.png"));
    EXPECT_FALSE(b.SavePNG("/tmp/absolute.png"));
    // A refusal must also leave nothing behind one level up, where the name would have led.
    EXPECT_FALSE(std::filesystem::exists(root.parent_path() / "escape.png"));
    // The name is good this time; the save fails because the bitmap was never given any pixels.
    CBitmap32 empty;
    EXPECT_FALSE(empty.SavePNG("empty.png"));
}

}  // namespace
