// The texture rows of the graphics family on the null device: the share of its texture an
// image covers for a texture id, a page-entry handle (1) and an unknown number (a plain id: 1),
// preload and priority over the same handles, and the global scale's power-of-two rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/image_codecs.h"
#include "gfx/graphics_builtins.h"
#include "gfx/texture_builtins.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "graphics_core_fixture.h"
#include "script/function_registry.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;

class TextureRowsTest : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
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
        Image_SetGlobalScale(1);
        NullCoreTest::TearDown();
    }
    // The result, and the error text through `error` ("" for none).
    double Call(const char* name, std::vector<double> args, std::string* error = nullptr)
    {
        std::vector<RValue> values;
        for (double a : args) values.push_back(Real(a));
        RValue result = script_test::Undefined();
        const std::string e = ErrorOf(
            [&] { EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(values.size()), values.data())); });
        if (error) *error = e;
        const double v = result.val;
        RValue_Free(&result);
        return v;
    }
};

TEST_F(TextureRowsTest, SharesOfTexturesPagesAndPlainNumbers)
{
    // A 48 x 20 image: the back end pads its texture to powers of two.
    std::vector<uint32_t> px(48 * 20, 0xFF00FF00u);
    const int id = Texture_CreateFromPixels(48, 20, px.data(), static_cast<int>(px.size() * 4));
    ASSERT_GE(id, 0);
    const TextureEntry* e = Texture_GetEntry(id);
    ASSERT_NE(e, nullptr);
    static TPageEntry entry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0};
    entry.texture = static_cast<int16_t>(id);
    const int32_t handle = TextureHandle_RegisterPage(&entry);
    ASSERT_GE(handle, kPageHandleBase);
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
    int stored = Image_GetGlobalScale();
    for (const Case& c : cases) {
        std::string error;
        Call("texture_global_scale", {c.scale}, &error);
        if (c.taken) stored = static_cast<int>(c.scale);
        EXPECT_EQ(error, c.taken ? "" : refusal) << c.scale;
        EXPECT_EQ(Image_GetGlobalScale(), stored) << c.scale;
    }
}

}  // namespace
