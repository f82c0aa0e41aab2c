// Frame pixels of sprites over fake texture hooks: frames read back from trimmed and scaled
// page rectangles, their bounds, copies, the bounding box from read-back frames, and copying
// a whole sprite.
#include <gtest/gtest.h>

#include <vector>

#include "assets/sprite.h"

namespace {

// A fake 16 x 16 texture 7 whose pixel (x, y) is 0xFF000000 | y << 8 | x; other ids fail.
bool FakeRead(int id, int x, int y, int w, int h, std::vector<uint32_t>* out)
{
    if (id != 7) return false;
    out->clear();
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) out->push_back(0xFF000000u | uint32_t(y + r) << 8 | uint32_t(x + c));
    return true;
}

int g_made = 0;

class SpriteFramesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = g_AssetTextureHooks;
        g_AssetTextureHooks = AssetTextureHooks{};
        g_AssetTextureHooks.readPixels = FakeRead;
        g_AssetTextureHooks.createFromPixels = [](int, int, const uint32_t*) { return 100 + g_made++; };
        g_AssetTextureHooks.free = [](int) {};
        g_made = 0;
    }
    void TearDown() override { g_AssetTextureHooks = saved; }
    AssetTextureHooks saved;
};

TEST_F(SpriteFramesTest, FramesReadBackFromTheirPages)
{
    struct Case {
        TPageEntry entry;
        int x0, y0, w, h;  // where the rectangle lands, and its size on the page
        int sourceX, sourceY;
    } cases[] = {
        {{2, 3, 4, 4, 0, 0, 4, 4, 4, 4, 7}, 0, 0, 4, 4, 2, 3},        // whole frame
        {{5, 1, 2, 3, 1, 2, 2, 3, 4, 6, 7}, 1, 2, 2, 3, 5, 1},        // trimmed
        {{0, 0, 2, 2, 2, 2, 4, 4, 8, 8, 7}, 1, 1, 2, 2, 0, 0},        // stored at twice the size
        {{0, 0, 4, 4, 2, 2, 1, 1, 4, 4, 7}, 2, 2, 4, 4, 0, 0},        // scale below 1 counts as 1; clipped
        {{0, 0, 0, 4, 0, 0, 4, 4, 4, 4, 7}, 0, 0, 0, 0, 0, 0},        // nothing on the page
    };
    for (const Case& c : cases) {
        CSprite s;
        s.width = c.entry.original_width / std::max(1, c.entry.crop_width / std::max<int>(1, c.entry.w));
        s.height = c.entry.original_height / std::max(1, c.entry.crop_height / std::max<int>(1, c.entry.h));
        s.frameCount = 1;
        s.pageEntries = {&c.entry};
        ASSERT_TRUE(s.ReadFramesFromPages());
        std::vector<uint32_t> px;
        ASSERT_TRUE(s.GetFrameBitmap(0, &px));
        ASSERT_EQ(px.size(), size_t(s.width) * s.height);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const bool inside = x >= c.x0 && x < c.x0 + c.w && y >= c.y0 && y < c.y0 + c.h;
                const uint32_t want =
                    inside ? 0xFF000000u | uint32_t(c.sourceY + y - c.y0) << 8 | uint32_t(c.sourceX + x - c.x0) : 0;
                EXPECT_EQ(px[size_t(y) * s.width + x], want) << x << "," << y;
            }
        s.pageEntries.clear();
    }
}

TEST_F(SpriteFramesTest, AnUnreadablePageFailsAndAnEmptyFrameStaysClear)
{
    TPageEntry readable = {0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 7}, unreadable = readable;
    unreadable.texture = 3;
    CSprite s;
    s.width = s.height = 2;
    s.frameCount = 3;
    s.pageEntries = {&readable, nullptr, &unreadable};
    EXPECT_FALSE(s.ReadFramesFromPages());
    ASSERT_EQ(s.frameBitmaps.size(), 3u);
    EXPECT_EQ(s.frameBitmaps[0][3], 0xFF000101u);
    EXPECT_EQ(s.frameBitmaps[1], std::vector<uint32_t>(4, 0));
    EXPECT_EQ(s.frameBitmaps[2], std::vector<uint32_t>(4, 0));
    g_AssetTextureHooks.readPixels = nullptr;
    EXPECT_FALSE(s.ReadFramesFromPages());
    s.kind = SPRITE_VECTOR;
    EXPECT_FALSE(s.ReadFramesFromPages());
    s.pageEntries.clear();
}

TEST_F(SpriteFramesTest, FrameBoundsAndBitmaps)
{
    TPageEntry e = {0, 0, 3, 2, 4, 5, 3, 2, 16, 16, 7};
    CSprite s;
    s.width = s.height = 16;
    s.frameCount = 1;
    s.pageEntries = {&e};
    const CSprite::FrameBounds b = s.GetFrameBounds(0);
    EXPECT_EQ(b.left, 4);
    EXPECT_EQ(b.top, 5);
    EXPECT_EQ(b.right, 7);
    EXPECT_EQ(b.bottom, 7);
    EXPECT_EQ(s.GetFrameBounds(1).right, 0);
    EXPECT_EQ(s.GetFrameBounds(-1).right, 0);
    std::vector<uint32_t> px;
    EXPECT_FALSE(s.GetFrameBitmap(0, &px));  // no frame pixels held
    s.pageEntries.clear();
    // Without page entries: the opaque bounds of the pixels.
    s.width = 4, s.height = 3;
    s.frameBitmaps = {std::vector<uint32_t>(12, 0x00FFFFFFu)};
    s.frameBitmaps[0][1 * 4 + 1] = 0x01000000u;
    s.frameBitmaps[0][2 * 4 + 2] = 0xFF000000u;
    const CSprite::FrameBounds o = s.GetFrameBounds(0);
    EXPECT_EQ(o.left, 1);
    EXPECT_EQ(o.top, 1);
    EXPECT_EQ(o.right, 2);
    EXPECT_EQ(o.bottom, 2);
    ASSERT_TRUE(s.GetFrameBitmap(0, &px));
    EXPECT_EQ(px, s.frameBitmaps[0]);
    s.kind = SPRITE_VECTOR;
    EXPECT_EQ(s.GetFrameBounds(0).right, 0);
    EXPECT_FALSE(s.GetFrameBitmap(0, &px));
}

TEST_F(SpriteFramesTest, TheAutomaticBoxReadsFramesBackFromThePages)
{
    // Opaque texels only where the fake texture's pixels are: the whole 2 x 2 rectangle at
    // the trim offset (3, 1) of an 8 x 8 frame.
    TPageEntry e = {0, 0, 2, 2, 3, 1, 2, 2, 8, 8, 7};
    CSprite s;
    s.width = s.height = 8;
    s.frameCount = 1;
    s.pageEntries = {&e};
    s.ComputeBoundingBox();
    EXPECT_EQ(s.bboxLeft, 3);
    EXPECT_EQ(s.bboxTop, 1);
    EXPECT_EQ(s.bboxRight, 4);
    EXPECT_EQ(s.bboxBottom, 2);
    s.pageEntries.clear();
}

TEST_F(SpriteFramesTest, CopiesOfBitmapSprites)
{
    TPageEntry fileEntries[2] = {{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 7}, {2, 0, 2, 2, 0, 0, 2, 2, 2, 2, 7}};
    CSprite fromFile;
    fromFile.width = fromFile.height = 2;
    fromFile.frameCount = 2;
    fromFile.xOrigin = 1;
    fromFile.bboxRight = 1;
    fromFile.pageEntries = {&fileEntries[0], &fileEntries[1]};
    fromFile.SetNineSlice(new SpriteNineSlice());
    fromFile.nineSlice->left = 3;
    fromFile.nineSlice->tileModes[4] = 2;
    CSprite copy;
    copy.CopyFrom(fromFile);
    EXPECT_EQ(copy.frameCount, 2);
    EXPECT_EQ(copy.xOrigin, 1);
    EXPECT_EQ(copy.bboxRight, 1);
    EXPECT_EQ(copy.pageEntries, fromFile.pageEntries);  // the file's entries, shared
    EXPECT_FALSE(copy.ownsPageEntries);
    EXPECT_TRUE(copy.textureIds.empty());
    ASSERT_NE(copy.nineSlice, nullptr);
    EXPECT_NE(copy.nineSlice, fromFile.nineSlice);  // settings copied into an object of its own
    EXPECT_EQ(copy.nineSlice->left, 3);
    EXPECT_EQ(copy.nineSlice->tileModes[4], 2);

    // A run-time sprite: its frames are copied and get textures, own entries and masks.
    CSprite made;
    made.width = made.height = 2;
    made.frameCount = 2;
    made.frameBitmaps = {std::vector<uint32_t>(4, 0xFF000000u), std::vector<uint32_t>{0, 0, 0, 0xFF000000u}};
    CSprite second;
    second.CopyFrom(made);
    EXPECT_EQ(second.frameBitmaps, made.frameBitmaps);
    EXPECT_EQ(second.textureIds, (std::vector<int32_t>{100, 101}));
    ASSERT_EQ(second.pageEntries.size(), 2u);
    EXPECT_TRUE(second.ownsPageEntries);
    EXPECT_EQ(second.pageEntries[1]->texture, 101);
    ASSERT_EQ(second.masks.size(), 2u);
    EXPECT_EQ(second.masks[1], (std::vector<uint8_t>{0, 0, 0, 1}));

    // Other kinds are not copied.
    CSprite vector;
    vector.kind = SPRITE_VECTOR;
    vector.frameCount = 5;
    CSprite untouched;
    untouched.CopyFrom(vector);
    EXPECT_EQ(untouched.frameCount, 0);
    fromFile.pageEntries.clear();
    copy.pageEntries.clear();
}

}  // namespace
