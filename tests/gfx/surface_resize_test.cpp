// "surface_resize" and "surface_get_texture" called by name on the null device: the size limits
// and their report, the application surface's pending resize, a missing surface, a surface in
// use on the target stack, and the texture number of a surface (-1 for none).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/graphics_builtins.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "graphics_core_fixture.h"
#include "script/function_registry.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;

class SurfaceResizeTest : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
        savedApp = g_ApplicationSurface;
        savedSettings = g_AppSurfaceSettings;
        Code_Function_Free();
        Graphics_RegisterFunctions();
    }
    void TearDown() override
    {
        Code_Function_Free();
        g_ApplicationSurface = savedApp;
        g_AppSurfaceSettings = savedSettings;
        NullCoreTest::TearDown();
    }
    // The result (NaN when it stays undefined) and the error text.
    double Call(const char* name, std::vector<double> args, std::string* error)
    {
        std::vector<RValue> values;
        for (double a : args) values.push_back(Real(a));
        RValue result = script_test::Undefined();
        *error = ErrorOf(
            [&] { EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(values.size()), values.data())); });
        const double v = RValue_Kind(&result) == VALUE_REAL ? result.val : -777;
        RValue_Free(&result);
        return v;
    }
    int savedApp = -1;
    AppSurfaceSettings savedSettings;
};

TEST_F(SurfaceResizeTest, SizesLimitsTheApplicationSurfaceAndMissingSurfaces)
{
    const int s = Surface_Create(16, 16, -1);
    const int app = Surface_Create(64, 64, -1);
    ASSERT_GE(s, 0);
    g_ApplicationSurface = app;
    struct Case {
        int id, w, h;
        double result;  // -777: undefined
        std::string error;
        int width, height;  // of `s` afterwards
    } cases[] = {
        {s, 32, 8, 1, "", 32, 8},
        {s, 8192, 8192, 1, "", 8192, 8192},
        {s, 8193, 10, -777, "Invalid surface dimensions", 8192, 8192},
        {s, 0, 10, -777, "Invalid surface dimensions", 8192, 8192},
        {s, 10, -3, -777, "Invalid surface dimensions", 8192, 8192},
        {s + 40, 10, 10, -777, "Surface does not exist", 8192, 8192},
        {s, 20, 30, 1, "", 20, 30},
    };
    const int slots = Texture_SlotCount();
    const int firstTexture = Surface_GetTexture(s);
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Call("surface_resize", {double(c.id), double(c.w), double(c.h)}, &error), c.result) << c.w;
        EXPECT_EQ(error, c.error) << c.w;
        EXPECT_EQ(Surface_GetWidth(s), c.width) << c.w;
        EXPECT_EQ(Surface_GetHeight(s), c.height) << c.w;
    }
    // The application surface: only a pending size, applied by room drawing.
    std::string error;
    EXPECT_EQ(Call("surface_resize", {double(app), 8192, 100}, &error), 1);
    EXPECT_TRUE(g_AppSurfaceSettings.resizePending);
    EXPECT_EQ(g_AppSurfaceSettings.pendingWidth, 8192);
    EXPECT_EQ(g_AppSurfaceSettings.pendingHeight, 100);
    EXPECT_TRUE(Surface_Exists(app));
    // A target in use is refused by the surface table with its own message.
    ASSERT_TRUE(Surface_SetTarget(0, s));
    EXPECT_EQ(Call("surface_resize", {double(s), 8, 8}, &error), -777);
    EXPECT_NE(error.find("It can not be resized"), std::string::npos) << error;
    ASSERT_TRUE(Surface_ResetTarget());

    EXPECT_EQ(Call("surface_get_texture", {double(s)}, &error), Surface_GetTexture(s));
    EXPECT_TRUE(Texture_Exists(static_cast<int>(Call("surface_get_texture", {double(s)}, &error))));
    EXPECT_EQ(Call("surface_get_texture", {double(s + 40)}, &error), -1);
    // Each resize released its registration before taking a new one: the table did not grow.
    EXPECT_EQ(Texture_SlotCount(), slots);
    EXPECT_EQ(Surface_GetTexture(s), firstTexture);
    const int textures[] = {Surface_GetTexture(s), Surface_GetTexture(app)};
    g_ApplicationSurface = savedApp;
    Surface_Free(s, true);
    Surface_Free(app, true);
    // Freed surfaces leave no registration behind.
    for (int t : textures) EXPECT_FALSE(Texture_Exists(t)) << t;
}

}  // namespace
