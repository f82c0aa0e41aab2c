// The sprite record and table: radius, wrap index, names and the table's slots.
#include <gtest/gtest.h>

#include <climits>

#include "assets/sprite.h"

namespace {

TEST(SpriteRecord, NewSpriteAndClear)
{
    // No field is set before these checks, so they pin what a caller gets when it leaves a field
    // alone. GetTexture(0) asks for a frame that does not exist yet and answers -1, not an id.
    CSprite s;
    EXPECT_EQ(s.frameCount, 0);
    EXPECT_EQ(s.kind, SPRITE_BITMAP);
    EXPECT_EQ(s.playbackSpeed, 30.0f);
    EXPECT_EQ(s.playbackSpeedType, 0);
    EXPECT_TRUE(s.masksPerFrame);
    EXPECT_EQ(s.width, 1);
    EXPECT_TRUE(s.precise);
    EXPECT_TRUE(s.transparent);
    EXPECT_EQ(s.GetTexture(0), -1);
}

TEST(SpriteRecord, BoundingRadiusTable)
{
    // The expected radius is the distance from the origin to the farthest corner, rounded up: 10 x
    // 20 about (0, 0) gives sqrt(500) = 22.4, so 23, and about its middle sqrt(125) = 11.2, so 12.
    struct Case {
        int w, h, ox, oy, radius;
    } cases[] = {{10, 20, 0, 0, 23}, {10, 20, 5, 10, 12}, {1, 1, 0, 0, 2}, {16, 16, 8, 8, 12}, {3, 4, 0, 0, 5},
                 // Origins a damaged entry may hold: no overflow, the radius held to the int range.
                 {16, 16, INT32_MIN, 0, INT32_MAX}, {16, 16, 0, INT32_MAX, INT32_MAX}};
    for (const Case& c : cases) {
        CSprite s;
        s.width = c.w, s.height = c.h, s.xOrigin = c.ox, s.yOrigin = c.oy;
        s.ComputeBoundingRadius();
        EXPECT_EQ(s.boundingRadius, c.radius) << c.w << "x" << c.h;
    }
}

TEST(SpriteTable, WrapIndexTable)
{
    // A positive period brings negative values into range too: -1 over 4 gives 3, where fmod would
    // give -1. A period of zero or less leaves the value as it is.
    struct Case {
        float value, period, out;
    } cases[] = {{-1, 4, 3}, {5, 0, 5}, {5, -2, 5}, {9, 4, 1}, {2.5f, 2, 0.5f}, {-0.5f, 3, 2.5f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Sprite_WrapIndex(c.value, c.period), c.out) << c.value << " " << c.period;
}

TEST(SpriteTable, NamesSlotsAndLookups)
{
    Sprite_Init();
    auto* a = new CSprite;
    a->name = "spr_a";
    EXPECT_EQ(Sprite_Add(a), 0);
    int index = -1;
    SpriteAddRecord rec{};
    // The sprite takes the next slot, 1, and its generated name ends in that number.
    CSprite* b = Sprite_AddEmpty(&index, 1, 2, 3, 4, &rec);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(b->index, 1);
    EXPECT_STREQ(Sprite_GetName(1), "__newsprite1");
    EXPECT_EQ(rec.index, 1);
    EXPECT_EQ(rec.v3, 3);
    EXPECT_EQ(rec.v1, 1);
    EXPECT_EQ(rec.v4, 4);
    EXPECT_EQ(Sprite_Find("spr_a"), 0);
    EXPECT_EQ(Sprite_Find("__newsprite1"), 1);
    // Lookups compare texts: a name that was never loaded is not found.
    std::string copy = "spr_a";
    EXPECT_EQ(Sprite_Find(copy.c_str()), 0);
    EXPECT_EQ(Sprite_Find("spr_b"), -1);
    EXPECT_STREQ(Sprite_GetName(-1), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(2), "<undefined>");
    EXPECT_EQ(Sprite_Count(), 2);
    EXPECT_NE(a->name, nullptr);
    EXPECT_STRNE(a->name, "");
    // Has to follow the checks that read a and b.
    Sprite_FreeAll();
    EXPECT_FALSE(Sprite_Exists(0));
    EXPECT_EQ(Sprite_Find("spr_a"), -1);
}

TEST(SpriteTextures, OwnFramesGetTexturesAndPageEntriesThroughTheHooks)
{
    // Static, because the capture-less lambdas below could not reach ordinary locals. Statics
    // outlive one run of the test, hence the reset.
    static std::vector<int> freed;
    static int made = 0;
    freed.clear();
    made = 0;
    g_AssetTextureHooks.createFromPixels = [](int, int, const uint32_t*) { return 40 + made++; };
    g_AssetTextureHooks.free = [](int id) { freed.push_back(id); };
    {
        CSprite s;
        s.width = 3;
        s.height = 2;
        s.frameCount = 2;
        s.frameBitmaps = {std::vector<uint32_t>(6, 0xFF000000u), std::vector<uint32_t>(6, 0)};
        // Textures are made before the page entries, which carry their ids: frame 1 gets id 41 and
        // entry 1 names it.
        s.CreateTextures();
        s.BuildPageEntries();
        ASSERT_EQ(s.textureIds.size(), 2u);
        EXPECT_EQ(s.textureIds[0], 40);
        ASSERT_EQ(s.pageEntries.size(), 2u);
        EXPECT_EQ(s.pageEntries[1]->texture, 41);
        EXPECT_EQ(s.pageEntries[1]->original_width, 3);
        EXPECT_EQ(s.pageEntries[1]->crop_height, 2);
        EXPECT_TRUE(s.ownsPageEntries);
        // The box's far edges are inclusive: 3 x 2 ends at column 2, row 1.
        s.ComputeBoundingBox();
        EXPECT_EQ(s.bboxRight, 2);
        EXPECT_EQ(s.bboxBottom, 1);
    }
    // The sprite's destructor has run at the end of the block above and freed both ids.
    EXPECT_EQ(freed, (std::vector<int>{40, 41}));
    g_AssetTextureHooks = AssetTextureHooks{};
}

}  // namespace
