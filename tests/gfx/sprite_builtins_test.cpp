// The sprite rows of the graphics family: their place in the table with their counts, and
// each built-in called by name on the offscreen GL driver: the frame it draws (the self
// instance's frame for a negative subimage), its refusals and their texts, read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_draw.h"
#include "assets/sprite.h"
#include "core/memory_manager.h"
#include "gfx/gpu_textures.h"
#include "gfx/graphics_builtins.h"
#include "gfx/sprite_builtins.h"
#include "graphics_core_fixture.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/script_fixture.h"
#include "script/world_services.h"
#include "support/builtin_call.h"
#include "support/texture_chunk_writer.h"
#include "world/room.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;

// Also the row stride wherever pixels are indexed, and the room size in the tiled test, where the
// room then matches the screen exactly.
constexpr int W = 64, H = 64;
// Opaque black. Colours are compared as whole 32-bit words, so the alpha byte has to match too.
constexpr uint32_t kBlack = 0xFF000000u;
// Frame f of the sprite is a 4 x 4 block of one colour (red in the low byte).
constexpr uint32_t kFrame[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};

TEST(SpriteRowsTest, TheElevenRowsFollowOneAnotherWithTheirCounts)
{
    // Emptied first so that a callback found below comes from SpriteBuiltins_Provide and not from
    // an earlier test.
    Graphics_ClearProvidedBuiltins();
    SpriteBuiltins_Provide();
    struct Row {
        const char* name;
        int argc;
    } rows[] = {{"draw_self", 0},
                {"draw_sprite", 4},
                {"draw_sprite_ext", 9},
                {"draw_sprite_pos", 11},
                {"draw_sprite_stretched", 6},
                {"draw_sprite_stretched_ext", 8},
                {"draw_sprite_part", 8},
                {"draw_sprite_part_ext", 12},
                {"draw_sprite_general", 16},
                {"draw_sprite_tiled", 4},
                {"draw_sprite_tiled_ext", 8}};
    int count = 0;
    const GraphicsBuiltinRow* table = Graphics_BuiltinTable(&count);
    for (int i = 0; i < 11; ++i) {
        // Zero-based: i = 0 gives row 165 and i = 10 gives row 175.
        const int row = 165 + i;  // rows 166-176 counted from 1
        // Fatal on purpose: a shorter table must stop the test before table[row] reads past its
        // end.
        ASSERT_LT(row, count);
        EXPECT_STREQ(table[row].name, rows[i].name);
        EXPECT_EQ(table[row].argc, rows[i].argc) << rows[i].name;
        EXPECT_NE(Graphics_RowCallback(row), nullptr) << rows[i].name;
    }
    Graphics_ClearProvidedBuiltins();
}

// Builds one sprite of three plainly coloured frames on an offscreen target, registers the sprite
// built-ins and creates an instance to act as self. The tests tell which frame was drawn from the
// colour of a pixel.
class SpriteBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the core starts, because TearDown hands it to StopOffscreenCore to put
        // back.
        savedState = g_GPUState;
        StartOffscreenCore(W, H);
        std::vector<uint32_t> texels;
        // The page holds the frames side by side: x / 4 is 0 for columns 0..3, 1 for 4..7 and 2
        // for 8..11.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 12; ++x) texels.push_back(kFrame[x / 4]);
        page = pwtest::RawPageImage(12, 4, texels);
        const int id = Texture_CreateFromChunkData(page.data(), static_cast<int>(page.size()), 0, 0);
        // A fatal failure here skips the test body, so no test draws with a bad texture id.
        ASSERT_GE(id, 0);
        Sprite_Init();
        auto* s = new CSprite;
        s->name = "spr_frames";
        s->width = s->height = 4;
        s->frameCount = 3;
        for (int f = 0; f < 3; ++f) {
            // Only the left edge differs between frames: frame 2 starts at 4 * 2 = 8. The casts
            // are needed because braces refuse to narrow an int to int16_t.
            entries[f] = {static_cast<int16_t>(4 * f), 0, 4, 4, 0, 0, 4, 4, 4, 4, static_cast<int16_t>(id)};
            // The sprite keeps pointers into the fixture's array, so entries must stay a member
            // and not become a local of SetUp.
            s->pageEntries.push_back(&entries[f]);
        }
        s->ComputeBoundingRadius();
        // The tests often write this sprite as a literal 0, which relies on it being the first one
        // added after Sprite_Init.
        sprite = Sprite_Add(s);
        // Old registrations and callbacks go first, then the sprite callbacks are provided and
        // registered, so that Call can find them by name.
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
        SpriteBuiltins_Provide();
        Graphics_RegisterFunctions();
        self = CInstance::Create(0, 0, 100001, 0, false);
        Instance_Map().Insert(100001, self);
        savedRoom = g_RunRoom;
        // No room is the default state. The tiled cases that expect nothing to be drawn depend on
        // it, and the test that needs a room sets its own.
        g_RunRoom = nullptr;
    }
    void TearDown() override
    {
        // Comes first because a failed ASSERT in the tiled test returns while g_RunRoom still
        // points at that test's local room.
        g_RunRoom = savedRoom;
        Instance_DeleteAll();
        RValue_Free(&result);
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
        Sprite_Init();
        StopOffscreenCore(savedState);
    }
    // Calls the built-in by name with self; the error it raises ("" for none).
    std::string Call(const char* name, std::vector<RValue> args, CInstance* as = nullptr)
    {
        // Releases what the last call left, then resets to undefined so that no stale value is
        // carried into this one.
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        const std::string error = ErrorOf([&] {
            // The same instance fills both instance parameters; the default null means a call
            // without self.
            EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data(), as, as)) << name;
        });
        // Reached after a refusal as well, since ErrorOf returns the error as text, so the
        // arguments are released either way.
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    std::vector<uint32_t> Read() { return ReadScreen(W, H); }
    // Reads the whole screen back for one pixel. Loops over many pixels should call Read once and
    // index the copy.
    uint32_t At(int x, int y) { return Read()[static_cast<size_t>(y * W + x)]; }

    GPUState savedState;
    pwtest::Bytes page;
    TPageEntry entries[3]{};
    int sprite = -1;
    CInstance* self = nullptr;
    CRoom* savedRoom = nullptr;
    RValue result = script_test::Undefined();
};

TEST_F(SpriteBuiltinsTest, EachBuiltInDrawsItsFrame)
{
    // The fraction is cut off, not rounded: 1.7 must select frame 1, where rounding would give
    // frame 2.
    self->imageIndex = 1.7f;
    struct Case {
        const char* name;
        std::vector<double> args;
        bool withSelf;
        // Often the last pixel covered, to pin the size: 4 pixels scaled by 2 from 10 end at 17, a
        // stretch to 12 x 8 ends at 21,17, and a 2-pixel part scaled by 3 from 30 ends at 35. The
        // unscaled part ends at 31, so 32 must stay black.
        int px, py;     // a pixel inside what is drawn
        // Subimages past the end wrap: 4 of 3 frames is frame 1. A blend colour multiplies the
        // frame, so green on green stays green.
        uint32_t want;  // its colour
    } cases[] = {
        {"draw_sprite", {0, 1, 10, 10}, false, 11, 11, kFrame[1]},
        // A negative subimage takes self's frame, or frame 0 without an instance.
        {"draw_sprite", {0, -1, 10, 10}, true, 11, 11, kFrame[1]},
        {"draw_sprite", {0, -1, 10, 10}, false, 11, 11, kFrame[0]},
        {"draw_sprite_ext", {0, 4, 10, 10, 2, 2, 0, 0xFFFFFF, 1}, false, 17, 17, kFrame[1]},
        {"draw_sprite_ext", {0, 1, 10, 10, 1, 1, 0, 0x00FF00, 1}, false, 11, 11, 0xFF00FF00u},
        {"draw_sprite_ext", {0, 1, 10, 10, 1, 1, 0, 0x0000FF, 1}, false, 11, 11, kBlack},  // green times red
        // draw_sprite_pos passes a negative subimage on: -1 is the last frame.
        {"draw_sprite_pos", {0, -1, 10, 10, 20, 10, 20, 20, 10, 20, 1}, true, 15, 15, kFrame[2]},
        {"draw_sprite_stretched", {0, 1, 10, 10, 12, 8}, false, 21, 17, kFrame[1]},
        {"draw_sprite_stretched_ext", {0, 2, 10, 10, 12, 8, 0xFFFFFF, 1}, false, 21, 17, kFrame[2]},
        {"draw_sprite_part", {0, 1, 1, 1, 2, 2, 30, 30}, false, 31, 31, kFrame[1]},
        {"draw_sprite_part", {0, 1, 1, 1, 2, 2, 30, 30}, false, 32, 32, kBlack},
        {"draw_sprite_part_ext", {0, 2, 0, 0, 2, 2, 30, 30, 3, 3, 0xFFFFFF, 1}, false, 35, 35, kFrame[2]},
        {"draw_sprite_general",
         {0, 1, 0, 0, 4, 4, 30, 30, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1},
         false,
         33,
         33,
         kFrame[1]},
        // Outside any room the tiled forms do nothing.
        {"draw_sprite_tiled", {0, 1, 0, 0}, false, 40, 40, kBlack},
        {"draw_sprite_tiled_ext", {0, 1, 0, 0, 1, 1, 0xFFFFFF, 1}, false, 40, 40, kBlack},
    };
    for (const Case& c : cases) {
        // Without this, a case could pass on pixels left by the one before, and the cases
        // expecting black would fail.
        GR_Clear(kBlack);
        std::vector<RValue> args;
        for (double v : c.args) args.push_back(Real(v));
        EXPECT_EQ(Call(c.name, std::move(args), c.withSelf ? self : nullptr), "") << c.name;
        EXPECT_EQ(At(c.px, c.py), c.want) << c.name << " at " << c.px << "," << c.py;
    }
}

TEST_F(SpriteBuiltinsTest, TiledFormsCoverTheRoom)
{
    CRoom room;
    room.width = W;
    room.height = H;
    g_RunRoom = &room;
    EXPECT_EQ(Call("draw_sprite_tiled", {Real(0), Real(2), Real(1), Real(1)}), "");
    const std::vector<uint32_t> px = Read();
    // Tiles start at 1,1, so pixel 0,0 is covered only if the tiling also runs back to a tile at
    // -3,-3.
    for (uint32_t p : px) ASSERT_EQ(p, kFrame[2]);
    g_RunRoom = nullptr;
}

TEST_F(SpriteBuiltinsTest, DrawSelfDrawsTheInstanceAndClearsTheDrawingInstance)
{
    self->SetSpriteIndex(sprite);
    self->imageIndex = 1;
    self->x = 20;
    self->y = 24;
    self->imageXScale = 2;
    EXPECT_EQ(Call("draw_self", {}, self), "");
    EXPECT_EQ(g_CurrentDrawInstance, nullptr);
    const std::vector<uint32_t> px = Read();
    // Checks every pixel, so spill is caught too. Doubling only the x scale makes the 4 x 4 frame
    // 8 wide: x 20..27, y 24..27.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(px[size_t(y) * W + x], x >= 20 && x < 28 && y >= 24 && y < 28 ? kFrame[1] : kBlack)
                << x << "," << y;
    // An instance without a sprite and a missing instance are refused with the same text.
    self->SetSpriteIndex(-1);
    EXPECT_EQ(Call("draw_self", {}, self), "Trying to draw non-existing sprite.");
    EXPECT_EQ(Call("draw_self", {}, nullptr), "Trying to draw non-existing sprite.");
}

TEST_F(SpriteBuiltinsTest, RefusalsAndTheirTexts)
{
    struct Case {
        int kind;
        const char* name;
        int argc;
        const char* error;
    } cases[] = {
        {SPRITE_SKELETON, "draw_sprite_stretched", 6, ""},
        {SPRITE_VECTOR, "draw_sprite_general", 16, "draw_sprite_general: not supported for vector sprites"},
        {SPRITE_SKELETON, "draw_sprite_general", 16, "draw_sprite_general: not supported for skeleton based sprites"},
        {SPRITE_VECTOR, "draw_sprite_part", 8, "draw_sprite_part: not supported for vector sprites"},
        {SPRITE_SKELETON, "draw_sprite_part", 8, "draw_sprite_part: not supported for skeleton based sprites"},
        {SPRITE_VECTOR, "draw_sprite_part_ext", 12, "draw_sprite_part_ext: not supported for vector sprites"},
        {SPRITE_SKELETON, "draw_sprite_part_ext", 12,
         "draw_sprite_part_ext: not supported for skeleton based sprites"},
        {SPRITE_VECTOR, "draw_sprite_pos", 11, "draw_sprite_pos: not supported for vector sprites"},
        {SPRITE_SKELETON, "draw_sprite_pos", 11, "draw_sprite_pos: not supported for skeleton based sprites"},
        {SPRITE_VECTOR, "draw_sprite_stretched", 6, ""},
    };
    for (const Case& c : cases) {
        // Changes the kind of the one shared sprite in place, so each case must set it and the
        // loop's end must restore it.
        Sprite_Get(sprite)->kind = c.kind;
        // Everything but the sprite index is 1, enough for a call that should be refused or draw
        // nothing whatever the values.
        std::vector<RValue> args(static_cast<size_t>(c.argc), Real(1));
        args[0] = Real(sprite);
        EXPECT_EQ(Call(c.name, std::move(args)), c.error) << c.name;
    }
    Sprite_Get(sprite)->kind = SPRITE_BITMAP;
    // A sprite that does not exist.
    for (const char* name : {"draw_sprite", "draw_sprite_ext", "draw_sprite_pos", "draw_sprite_general",
                             "draw_sprite_part", "draw_sprite_stretched"}) {
        // Sixteen is the longest count in the list, that of draw_sprite_general, so one size
        // serves every name.
        std::vector<RValue> args(16, Real(1));
        args[0] = Real(7);
        EXPECT_EQ(Call(name, std::move(args)), "Trying to draw non-existing sprite.") << name;
    }
    // Nothing was drawn by any of them.
    for (uint32_t p : Read()) ASSERT_EQ(p, kBlack);
}

TEST_F(SpriteBuiltinsTest, NativeEntryPoints)
{
    self->imageIndex = 1.9f;
    // These are called directly, without the registry. The three draws start at x 10, 20 and 30,
    // so they don't overlap and one readback serves them all.
    Graphics_DrawSprite(self, sprite, -1, 10, 10);
    Graphics_DrawSpriteExt(nullptr, sprite, 2, 20, 10, 1, 1, 0, static_cast<int32_t>(0xFFFFFFFFu), 1);
    Graphics_DrawSpritePart(nullptr, sprite, 0, 0, 0, 2, 2, 30, 10);
    const std::vector<uint32_t> px = Read();
    EXPECT_EQ(px[11 * W + 11], kFrame[1]);
    EXPECT_EQ(px[11 * W + 21], kFrame[2]);  // the colour's top byte is dropped
    EXPECT_EQ(px[11 * W + 31], kFrame[0]);
    EXPECT_EQ(px[11 * W + 32], kBlack);
    // The direct calls have their own text, which names the index as given, even a negative one,
    // and ends in a newline.
    EXPECT_EQ(ErrorOf([&] { Graphics_DrawSprite(self, 9, 0, 0, 0); }), "Unable to render sprite 9\n");
    EXPECT_EQ(ErrorOf([&] { Graphics_DrawSpriteExt(self, -2, 0, 0, 0, 1, 1, 0, 0, 1); }),
              "Unable to render sprite -2\n");
    EXPECT_EQ(ErrorOf([&] { Graphics_DrawSpritePart(self, 3, 0, 0, 0, 1, 1, 0, 0); }), "Unable to render sprite 3\n");
}

}  // namespace
