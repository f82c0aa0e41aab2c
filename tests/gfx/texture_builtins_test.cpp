// The texture rows of the graphics family on the null device: the share of its texture an
// image covers for a texture id, a page-entry handle (1) and an unknown number (a plain id: 1),
// preload and priority over the same handles, and the global scale's power-of-two rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/image_codecs.h"
#include "assets/sprite.h"
#include "script/script_array.h"
#include "gfx/graphics_builtins.h"
#include "gfx/texture_builtins.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "graphics_core_fixture.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;

// Runs the texture builtins by name through the function table, on top of the null graphics core.
// SetUp fills that table and TearDown takes back the global state the tests leave: functions, page
// handles, sprites and the image scale.
class TextureRowsTest : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
        // Earlier provisions and the old function table are dropped before registration, so each
        // test starts from the same set of rows whatever ran before it.
        Graphics_ClearProvidedBuiltins();
        ASSERT_TRUE(TextureRows_ProvideBuiltins());
        Code_Function_Free();
        Graphics_RegisterFunctions();
    }
    void TearDown() override
    {
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
        TextureHandle_ClearPages();
        Sprite_Init();
        // The scale test ends with 8 stored, because its last case, 6, is refused; without this
        // reset the 8 would leak into later tests.
        Image_SetGlobalScale(1);
        NullCoreTest::TearDown();
    }
    // The result, and the error text through `error` ("" for none).
    double Call(const char* name, std::vector<double> args, std::string* error = nullptr)
    {
        std::vector<RValue> values;
        for (double a : args) values.push_back(Real(a));
        RValue result = script_test::Undefined();
        // The builtin runs inside ErrorOf, so an error it raises comes back as text that the
        // caller can compare.
        const std::string e = ErrorOf(
            [&] { EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(values.size()), values.data())); });
        if (error) *error = e;
        const double v = result.val;
        // Cleared on every call, so a result that is not an array leaves `last` empty and cannot
        // pass a check with the elements of an earlier call.
        last.clear();
        if (RValue_Kind(&result) == VALUE_ARRAY && result.pArray)
            for (int k = 0; k < result.pArray->length; ++k) last.push_back(result.pArray->elements[k].val);
        // Freed only after the number and the array elements have been copied out.
        RValue_Free(&result);
        return v;
    }
    std::vector<double> last;  // the elements of the last array result
};

TEST_F(TextureRowsTest, SharesOfTexturesPagesAndPlainNumbers)
{
    // A 48 x 20 image: the back end pads its texture to powers of two.
    std::vector<uint32_t> px(48 * 20, 0xFF00FF00u);
    const int id = Texture_CreateFromPixels(48, 20, px.data(), static_cast<int>(px.size() * 4));
    ASSERT_GE(id, 0);
    const TextureEntry* e = Texture_GetEntry(id);
    ASSERT_NE(e, nullptr);
    // Static because the handle table is given its address and is cleared only in TearDown, after
    // the test body has returned. The texture id is known only at run time, so it is filled in
    // separately.
    static TPageEntry entry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0};
    entry.texture = static_cast<int16_t>(id);
    const int32_t handle = TextureHandle_RegisterPage(&entry);
    ASSERT_GE(handle, kPageHandleBase);
    // With 48 x 20 padded to 64 x 32 the shares are 48 / 64 = 0.75 and 20 / 32 = 0.625. The page
    // handle gives 1 although its entry covers just 8 x 8 of that same texture.
    struct Case {
        double texture;
        double width, height;
    } cases[] = {{static_cast<double>(id), e->width * e->inverseWidth, e->height * e->inverseHeight},
                 {static_cast<double>(handle), 1, 1},
                 {static_cast<double>(id + 50), 1, 1},
                 {-1, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Call("texture_get_width", {c.texture}), c.width) << c.texture;
        EXPECT_FLOAT_EQ(Call("texture_get_height", {c.texture}), c.height) << c.texture;
        std::string error;
        Call("texture_preload", {c.texture}, &error);
        EXPECT_EQ(error, "") << c.texture;
        Call("texture_set_priority", {c.texture, 3}, &error);
        EXPECT_EQ(error, "") << c.texture;
    }
    // The expected shares above come from the texture entry itself, so this separately proves that
    // padding took place and the first case is not just another 1.
    EXPECT_LT(Call("texture_get_width", {static_cast<double>(id)}), 1.0);
    Texture_Free(id);
}

TEST_F(TextureRowsTest, TheGlobalScaleTakesOnlyPositivePowersOfTwo)
{
    const std::string refusal = "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)";
    struct Case {
        double scale;
        bool taken;
    } cases[] = {{4, true}, {3, false}, {0, false}, {-2, false}, {1, true}, {8, true}, {6, false}};
    // Follows what should be stored: a refused scale must leave the last accepted one, so 4
    // survives 3, 0 and -2, and 8 survives 6. Zero is refused even though n & (n - 1) is 0 for it
    // too.
    int stored = Image_GetGlobalScale();
    for (const Case& c : cases) {
        std::string error;
        Call("texture_global_scale", {c.scale}, &error);
        if (c.taken) stored = static_cast<int>(c.scale);
        EXPECT_EQ(error, c.taken ? "" : refusal) << c.scale;
        EXPECT_EQ(Image_GetGlobalScale(), stored) << c.scale;
    }
}

TEST_F(TextureRowsTest, OneCoordinateArrayForSpritesHandlesAndFramelessSprites)
{
    std::vector<uint32_t> px(64 * 32, 0xFF00FF00u);
    const int id = Texture_CreateFromPixels(64, 32, px.data(), static_cast<int>(px.size() * 4));
    const TextureEntry* t = Texture_GetEntry(id);
    ASSERT_NE(t, nullptr);
    // Frame 0 trimmed (offset 2, 3 inside a 12 x 10 image), frame 1 untrimmed.
    static TPageEntry entries[2] = {{8, 4, 8, 6, 2, 3, 8, 6, 12, 10, 0}, {16, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
    entries[0].texture = entries[1].texture = static_cast<int16_t>(id);
    const int32_t h0 = TextureHandle_RegisterPage(&entries[0]);
    const int32_t h1 = TextureHandle_RegisterPage(&entries[1]);
    auto* s = new CSprite;
    s->frameCount = 2;
    s->width = 12;
    s->height = 10;
    s->pageEntries = {&entries[0], &entries[1]};
    const int sprite = Sprite_Add(s);
    const float iw = 1.0f / static_cast<float>(t->width), ih = 1.0f / static_cast<float>(t->height);
    // Corners in texture shares, then the trim offset, then the trimmed size over the full size.
    // On a 64 x 32 texture this is 0.125, 0.125, 0.25, 0.3125, 2, 3, 8/12, 6/10. Dividing by
    // powers of two is exact in float, which lets the lists be compared with plain equality.
    const std::vector<double> trimmed = {8 * iw, 4 * ih, 16 * iw, 10 * ih, 2, 3, 8.0 / 12, 6.0 / 10};
    const std::vector<double> plain = {16 * iw, 0, 24 * iw, 8 * ih, 0, 0, 1, 1};
    const std::vector<double> fallback = {0, 0, 1, 1, 0, 0, 1, 1};
    std::string error;
    // Frame 2 wraps to 0 in a sprite of two frames. Call passes no instance, so -1 gives frame 0
    // here, not the last frame.
    struct Case {
        int frame;
        int32_t handle;
        const std::vector<double>* uvs;
    } cases[] = {{0, h0, &trimmed}, {1, h1, &plain}, {2, h0, &trimmed}, {-1, h0, &trimmed}};
    for (const Case& c : cases) {
        // The handle must equal the one registered above for the same entry; a second handle for
        // that entry would fail here.
        EXPECT_EQ(Call("sprite_get_texture", {double(sprite), double(c.frame)}, &error), c.handle) << c.frame;
        Call("sprite_get_uvs", {double(sprite), double(c.frame)}, &error);
        EXPECT_EQ(last, *c.uvs) << c.frame;
        Call("texture_get_uvs", {double(c.handle)}, &error);
        EXPECT_EQ(last, *c.uvs) << c.frame;
    }
    // -1 in an instance: that instance's frame, its image_index rounded down.
    CInstance* self = CInstance::Create(0, 0, 100001, 0, false);
    Instance_Map().Insert(100001, self);
    // Rounded down, 1.7 is frame 1, the untrimmed one. Rounding to nearest would give 2, which
    // wraps to frame 0, and ignoring the instance would also give frame 0, so either mistake
    // shows.
    self->imageIndex = 1.7f;
    RValue args[2] = {Real(sprite), Real(-1)};
    RValue out = script_test::Undefined();
    // Called directly because Call has no way to pass an instance as self and other.
    ASSERT_TRUE(pwtest::CallBuiltin("sprite_get_uvs", out, 2, args, self, self));
    std::vector<double> own;
    if (RValue_Kind(&out) == VALUE_ARRAY && out.pArray)
        for (int k = 0; k < out.pArray->length; ++k) own.push_back(out.pArray->elements[k].val);
    RValue_Free(&out);
    EXPECT_EQ(own, plain);
    Instance_DeleteAll();
    // Only page handles carry coordinates of their own: even the id of an existing texture gets
    // the full 0 to 1 square.
    for (double plainId : {-1.0, double(id), 12345.0}) {
        Call("texture_get_uvs", {plainId}, &error);
        EXPECT_EQ(last, fallback) << plainId;
    }
    // A sprite without frames: the default array (no division by its zero frame count).
    const int empty = Sprite_AddNew();
    Call("sprite_get_uvs", {double(empty), 3}, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(last, fallback);
    EXPECT_EQ(Call("sprite_get_texture", {double(empty), 0}, &error), -1);
    // The two sprites get nothing but a kind, so the refusals below have to come from the kind and
    // not from the frameless default just tested.
    auto* vector = new CSprite;
    vector->kind = SPRITE_VECTOR;
    const int v = Sprite_Add(vector);
    auto* skeleton = new CSprite;
    skeleton->kind = SPRITE_SKELETON;
    const int k = Sprite_Add(skeleton);
    // Messages are compared whole. sprite_get_uvs uses one wording for both kinds, while
    // sprite_get_texture names skeleton sprites separately.
    struct Refusal {
        const char* row;
        int sprite;
        std::string text;
    } refusals[] = {{"sprite_get_uvs", 99, "Trying to get texture from non-existing sprite."},
                    {"sprite_get_texture", 99, "Trying to get texture from non-existing sprite."},
                    {"sprite_get_uvs", v, "sprite_get_uvs: not supported for vector sprites"},
                    {"sprite_get_uvs", k, "sprite_get_uvs: not supported for vector sprites"},
                    {"sprite_get_texture", v, "sprite_get_texture: not supported for vector sprites"},
                    {"sprite_get_texture", k, "sprite_get_texture: not supported for skeleton based sprites"}};
    for (const Refusal& r : refusals) {
        Call(r.row, {double(r.sprite), 0}, &error);
        EXPECT_EQ(error, r.text) << r.row << " " << r.sprite;
    }
    Texture_Free(id);
}

}  // namespace
