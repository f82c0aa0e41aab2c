// The graphics family's built-ins called by name on the recording null device: how they read
// their arguments (counts below the registered ones, outline flags read as numbers), the
// draw-state switches, the colour arithmetic and the reports of the surface built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gfx/colour.h"
#include "gfx/graphics_builtins.h"
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "graphics_core_fixture.h"
#include "script/function_registry.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"
#include "world/run_state.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;

// Each test looks a built-in up by name, runs it and checks three things: the value left in the
// shared result, the error text raised, and the draws the null device recorded. Call turns plain
// numbers into script values and passes them to CallWith, and Number reads the result back as a
// double. The built-ins change global switches that outlive a test, so SetUp saves those and
// TearDown puts them back. Tables run top to bottom on one core, so a row can rely on state an
// earlier row set.
class GraphicsBuiltinsCallsTest : public NullCoreTest {
protected:
    void SetUp() override {
        NullCoreTest::SetUp();
        // The function table is global, so it is emptied first; the tests then find just what
        // Graphics_RegisterFunctions adds.
        Code_Function_Free();
        Graphics_RegisterFunctions();
        // The values are matched to the members of Saved by position. Four of them are bools, so
        // two swapped entries would still compile and TearDown would restore the wrong switches.
        saved = {g_RunGlobals.drawEnabled, g_CornerIdEnabled, g_SwfAntialias, g_SwfAntialiasLevel,
                 g_SkeletonBlendModes, GR_GetCirclePrecision(), g_SurfaceDepthEnabled};
    }
    void TearDown() override {
        g_RunGlobals.drawEnabled = saved.drawEnabled;
        g_CornerIdEnabled = saved.cornerId;
        g_SwfAntialias = saved.swfAA;
        g_SwfAntialiasLevel = saved.swfLevel;
        g_SkeletonBlendModes = saved.blendModes;
        GR_SetCirclePrecision(saved.precision);
        g_SurfaceDepthEnabled = saved.depth;
        // The targets still on the stack are popped before the surfaces are freed, so a test that
        // stopped early between setting and resetting a target leaves no freed surface current.
        // The base fixture goes last, after everything that was made on its core.
        RValue_Free(&result);
        while (Surface_StackDepth() > 0) Surface_ResetTarget();
        Surface_FreeAll();
        Texture_FreeAll();
        Code_Function_Free();
        NullCoreTest::TearDown();
    }
    // Calls the built-in by name with exactly these arguments; the error it raises ("" for none).
    std::string Call(const char* name, std::vector<double> numbers) {
        std::vector<RValue> args;
        for (double d : numbers) args.push_back(Real(d));
        return CallWith(name, std::move(args));
    }
    // The last result is released and set to undefined before the call. A built-in that writes no
    // result therefore reads as undefined instead of showing the previous call's answer.
    std::string CallWith(const char* name, std::vector<RValue> args) {
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        // The expectation sits inside the lambda, so a false return from the helper fails the test
        // under the built-in's name, while a raised error comes back as text for the caller to
        // compare.
        return ErrorOf([&] { EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args)) << name; });
    }
    // Expects no error, but a failure here does not stop the test. A result that is not a real
    // becomes -12345, a value no table expects as a genuine answer, so "returned nothing" can
    // stand in the same column as numbers.
    double Number(const char* name, std::vector<double> numbers) {
        EXPECT_EQ(Call(name, std::move(numbers)), "") << name;
        return RValue_Kind(&result) == VALUE_REAL ? result.val : -12345;
    }

    // The order of the members is the order of the initialiser in SetUp; change both together.
    struct Saved {
        bool drawEnabled, cornerId, swfAA;
        float swfLevel;
        bool blendModes;
        int precision;
        bool depth;
    } saved{};
    // Starts as undefined so that TearDown can free it even when a test made no call.
    RValue result = script_test::Undefined();
};

// A built-in registered with fewer arguments than it reads is called with the registered
// count: what lies beyond reads as absent (an argument error), never past the array.
TEST_F(GraphicsBuiltinsCallsTest, ArgumentsBeyondTheCallReadAsAbsent) {
    struct Case {
        const char* name;
        std::vector<double> args;
        // Arguments are counted from 1 in the messages: with five passed, the first one missing is
        // argument 6.
        const char* error;
        // One string for each recorded draw, in order. An empty list beside an error means the
        // call stopped before it drew anything.
        std::vector<std::string> draws;
    } cases[] = {
        {"draw_roundrect_ext", {0, 0, 40, 20, 8},
         "draw_roundrect_ext argument 6 incorrect type (undefined) expecting a Number (TWGF)", {}},
        {"draw_roundrect_ext", {0, 0, 40, 20, 8, 8, 0}, "", {"4 84"}},
        {"draw_roundrect_colour_ext", {0, 0, 40, 20, 8, 8, 255},
         "draw_roundrect_colour_ext argument 8 incorrect type (undefined) expecting a Number (TWGI32)", {}},
        {"draw_rectangle", {1, 1, 5, 5}, "", {"4 9"}},  // a missing flag is false
    };
    for (const Case& c : cases) {
        // Reading the record also empties it, so this discarded call keeps earlier draws out of
        // the comparison below.
        Draws();
        EXPECT_EQ(Call(c.name, c.args), c.error) << c.name << " with " << c.args.size();
        EXPECT_EQ(Draws(), c.draws) << c.name << " with " << c.args.size();
    }
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("draw_roundrect_ext", &index));
    // The registered count is 5, yet the row above that passes 7 succeeds. So the built-in goes by
    // the count it was called with, not by the registered one.
    EXPECT_EQ(Code_Function_GetArgCount(index), 5);
}

// Outline arguments: a boolean (above 0.5) in most shapes, a number above 0 in
// "draw_roundrect_ext" and "draw_triangle".
TEST_F(GraphicsBuiltinsCallsTest, OutlineFlagsAreReadAsTheirRowSays) {
    // 0.3 tells the two readings apart: as a boolean it is false and the shape is filled, as a
    // number above 0 it is true and the shape is outlined. So "draw_triangle" gives "3 4" for 0.3,
    // where "draw_triangle_colour" gives the filled "4 3".
    struct Case {
        const char* name;
        std::vector<double> args;
        std::vector<std::string> draws;
    } cases[] = {
        {"draw_rectangle", {1, 1, 5, 5, 0.3}, {"4 9"}},
        {"draw_rectangle", {1, 1, 5, 5, 0.6}, {"3 5", "1 4"}},
        {"draw_roundrect_ext", {0, 0, 40, 20, 8, 8, 0.3}, {"3 30"}},
        {"draw_roundrect", {0, 0, 40, 20, 0.3}, {"4 84"}},
        {"draw_triangle", {0, 0, 10, 0, 0, 10, 0.3}, {"3 4"}},
        {"draw_triangle", {0, 0, 10, 0, 0, 10, 0}, {"4 3"}},
        {"draw_triangle_colour", {0, 0, 10, 0, 0, 10, 1, 2, 3, 0.3}, {"4 3"}},
        {"draw_circle", {50, 50, 10, 0.3}, {"4 72"}},
    };
    // The counts expected for curved shapes hold for this precision; the filled circle's 72 is 24
    // times 3.
    GR_SetCirclePrecision(24);
    for (const Case& c : cases) {
        Draws();
        ASSERT_EQ(Call(c.name, c.args), "") << c.name;
        // The flag is the last argument in every row, so the message shows which value failed.
        EXPECT_EQ(Draws(), c.draws) << c.name << " " << c.args.back();
    }
}

// Each row calls the setter and then its getter, so the expected value is what was stored, not
// what was passed. Alpha and the antialiasing level are held to 0..1. Circle precision is held to
// 4..64, so 2 becomes 4 and 100 becomes 64, and 30 comes down to 28.
TEST_F(GraphicsBuiltinsCallsTest, DrawStateBuiltinsSetAndReadTheirSwitches) {
    struct Case {
        const char* set;
        double value;
        const char* get;
        double expected;
        double setResult;  // what the setter returns; -12345 for undefined
    } cases[] = {
        {"draw_set_colour", 0x123456, "draw_get_colour", 0x123456, -12345},
        {"draw_set_color", 0xABCDEF, "draw_get_color", 0xABCDEF, -12345},
        {"draw_set_alpha", 2, "draw_get_alpha", 1, -12345},
        {"draw_set_alpha", -1, "draw_get_alpha", 0, -12345},
        {"draw_set_circle_precision", 30, "draw_get_circle_precision", 28, -12345},
        {"draw_set_circle_precision", 2, "draw_get_circle_precision", 4, -12345},
        {"draw_set_circle_precision", 100, "draw_get_circle_precision", 64, -12345},
        {"draw_set_swf_aa_level", 1.5, "draw_get_swf_aa_level", 1, -12345},
        {"draw_set_swf_aa_level", -0.5, "draw_get_swf_aa_level", 0, -12345},
        {"draw_enable_skeleton_blendmodes", 1, "draw_get_enable_skeleton_blendmodes", 1, -1},
        {"draw_enable_skeleton_blendmodes", 0, "draw_get_enable_skeleton_blendmodes", 0, -1},
        {"surface_depth_disable", 1, "surface_get_depth_disable", 1, -12345},
        {"surface_depth_disable", 0, "surface_get_depth_disable", 0, -12345},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Number(c.set, {c.value}), c.setResult) << c.set << " " << c.value;
        EXPECT_FLOAT_EQ(static_cast<float>(Number(c.get, {})), static_cast<float>(c.expected)) << c.set << " " << c.value;
    }
    // The alpha byte never reaches "draw_get_colour".
    ASSERT_EQ(Call("draw_set_alpha", {0.5}), "");
    // 0xABCDEF is still there from the second row; the alpha calls made since then have not
    // disturbed it.
    EXPECT_EQ(Number("draw_get_colour", {}), 0xABCDEF);

    // These switches are checked through the globals themselves, not through a getter.
    struct Flag {
        const char* name;
        bool* flag;
    } flags[] = {{"draw_enable_drawevent", &g_RunGlobals.drawEnabled},
                 {"shader_enable_corner_id", &g_CornerIdEnabled},
                 {"draw_enable_swf_aa", &g_SwfAntialias}};
    for (const Flag& f : flags)
        for (double v : {0.0, 1.0, 0.4, 0.6}) {
            // The values give false, true, false, true, so from the second one on each call has to
            // flip the flag; a setter that did nothing would fail.
            ASSERT_EQ(Call(f.name, {v}), "") << f.name;
            EXPECT_EQ(*f.flag, v > 0.5) << f.name << " " << v;
        }
}

// Red is the low byte, so 0x123456 has red 0x56 and blue 0x12. Hue runs 0..255 for a full turn:
// green at 120 degrees is 120 * 255 / 360 = 85. Merging works on each channel: 0xFF0000 with
// 0x0000FF at 0.25 gives blue 191.25, rounded to 0xBF, and red 63.75, rounded to 0x40.
TEST_F(GraphicsBuiltinsCallsTest, ColourBuiltinsTakeColoursApartAndPutThemTogether) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double expected;
    } cases[] = {
        {"colour_get_red", {0x123456}, 0x56},
        {"color_get_green", {0x123456}, 0x34},
        {"colour_get_blue", {0x123456}, 0x12},
        {"colour_get_hue", {255}, 0},
        {"colour_get_hue", {65280}, 85},
        {"color_get_hue", {16711680}, 170},
        {"colour_get_hue", {0x808080}, 0},
        {"colour_get_saturation", {0x808080}, 0},
        {"colour_get_saturation", {255}, 255},
        {"colour_get_value", {0xFFFFFF}, 255},
        {"colour_get_value", {0x000080}, 128},
        {"make_colour_hsv", {0, 0, 128}, 8421504},
        {"make_color_hsv", {255, 255, 255}, 255},  // hue 255 is a full turn
        {"make_colour_hsv", {85, 255, 255}, 65280},
        {"make_colour_hsv", {300, -5, 255}, 0xFFFFFF},  // clamped: no saturation
        {"make_colour_rgb", {300, 0, 0}, 300},         // neither clamped nor masked
        {"make_color_rgb", {1, 2, 3}, 1 + 2 * 256 + 3 * 65536},
        {"merge_colour", {0, 255, 0.5}, 128},  // 127.5 to the even 128
        {"merge_color", {0, 1, 0.5}, 0},       // 0.5 to the even 0
        {"merge_colour", {0, 200, 2}, 144},    // 400 keeps its low byte
        {"merge_colour", {0xFF0000, 0x0000FF, 0.25}, 0xBF0040},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Number(c.name, c.args), c.expected) << c.name << " " << c.args[0];
    // Hue is not rounded.
    EXPECT_NEAR(Number("colour_get_hue", {0x0080FF}), 30.0 * 255 / 360, 0.3);
    // Needed beside the check above: the hue is about 21.33, and a rounded 21 would still lie
    // within 0.3 of 21.25.
    EXPECT_NE(Number("colour_get_hue", {0x0080FF}), std::floor(Number("colour_get_hue", {0x0080FF})));
}

// A colour or alpha that is not a number, is infinite or lies past every integer is brought
// into range before it becomes a channel: the calls answer as the release build always has
// (a channel no integer holds is 0, an alpha past 1 is opaque) and never convert a number no
// integer holds.
TEST_F(GraphicsBuiltinsCallsTest, ColoursAndAlphasNoIntegerHoldsBecomeChannelsInRange) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    // The surface draws below need a surface that exists; with a missing one they would raise an
    // error before reaching the alpha.
    const int s = static_cast<int>(Number("surface_create", {8, 8}));
    ASSERT_GE(s, 0);
    const double surface = s;
    // The order of the rows matters. The alpha set from nan is read back by the next row and then
    // returned to 1, and the vertex rows must stay between "draw_primitive_begin" and
    // "draw_primitive_end".
    struct Case {
        const char* name;
        std::vector<double> args;
        double expected;  // -12345: no result
    } cases[] = {
        {"make_colour_hsv", {nan, 255, 255}, 255},  // no hue: red
        {"make_color_hsv", {255, nan, 255}, 0xFFFFFF},
        {"make_colour_hsv", {0, 255, nan}, 0},
        {"make_colour_hsv", {inf, 255, 255}, 255},
        {"make_colour_hsv", {-inf, 1e300, 1e300}, 255},
        {"merge_colour", {0, 255, nan}, 0},
        {"merge_color", {0, 255, inf}, 0},
        {"merge_colour", {0xFFFFFF, 0, -inf}, 0},
        {"merge_colour", {0, 255, 1e300}, 0},
        {"merge_colour", {0, 255, 2e9}, 0},
        {"draw_set_alpha", {nan}, -12345},
        {"draw_get_alpha", {}, 0},  // not a number is no alpha
        {"draw_set_alpha", {1}, -12345},
        {"draw_clear_alpha", {0xFFFFFF, nan}, -12345},
        {"draw_clear_alpha", {0xFFFFFF, -inf}, -12345},
        {"draw_healthbar", {0, 0, 10, 4, nan, 0, 255, 0xFF00, 0, true, true}, -12345},
        {"draw_healthbar", {0, 0, 10, 4, inf, 0, 255, 0xFF00, 0, true, true}, -12345},
        {"draw_primitive_begin", {4}, -12345},
        {"draw_vertex_colour", {0, 0, 255, nan}, -12345},
        {"draw_vertex_color", {1, 0, 255, inf}, -12345},
        {"draw_vertex_texture_colour", {1, 1, 0, 0, 255, nan}, -12345},
        {"draw_vertex_texture_color", {1, 1, 0, 0, 255, -1e300}, -12345},
        {"draw_primitive_end", {}, -12345},
        {"draw_surface_ext", {surface, 0, 0, 1, 1, 0, 0xFFFFFF, nan}, -12345},
        {"draw_surface_ext", {surface, 0, 0, 1, 1, 0, 0x00FF00, inf}, -12345},
        {"draw_surface_stretched_ext", {surface, 0, 0, 4, 4, 0x00FF00, -inf}, -12345},
        {"draw_surface_part_ext", {surface, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1e300}, -12345},
    };
    for (const Case& c : cases) {
        const std::string error = Call(c.name, c.args);
        // Names repeat in the table, so the message adds the row's index, taken from the distance
        // between pointers.
        EXPECT_EQ(error, "") << c.name << " case " << (&c - cases);
        const double got = RValue_Kind(&result) == VALUE_REAL ? result.val : -12345;
        // For merging, the product has to fit as well as the amount: 255 * 2e9 is past a 32-bit
        // integer, so that channel is 0 although 2e9 itself would fit.
        EXPECT_EQ(got, c.expected) << c.name << " case " << (&c - cases);
    }
}

TEST_F(GraphicsBuiltinsCallsTest, SurfaceBuiltinsReportWhatTheyCannotDo) {
    const int s = static_cast<int>(Number("surface_create", {8, 8}));
    ASSERT_GE(s, 0);
    const char* kMissing = "Trying to use non-existing surface.";
    // 99 stands for a surface that was never made. The copies are tried with it on either side,
    // once as the first surface and once as the second, so both ids have to be checked.
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
        // Checked even when an error is raised: a failed "surface_create" still leaves 0, while
        // the draws on a missing surface leave the result undefined.
        double result;  // -12345: undefined
    } cases[] = {
        {"surface_create", {0, 10},
         "Can't create a surface with either a width or height with a value less than or equal to zero", 0},
        {"surface_create_ext", {8, 8, 0}, "surface_create_ext() not supported", -1},
        {"draw_surface", {99, 0, 0}, kMissing, -12345},
        {"draw_surface_ext", {99, 0, 0, 1, 1, 0, 0xFFFFFF, 1}, kMissing, -12345},
        {"draw_surface_stretched", {99, 0, 0, 4, 4}, kMissing, -12345},
        {"draw_surface_part", {99, 0, 0, 4, 4, 0, 0}, kMissing, -12345},
        {"draw_surface_part_ext", {99, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1}, kMissing, -12345},
        {"draw_surface_general", {99, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}, kMissing, -12345},
        {"draw_surface_tiled", {99, 0, 0}, kMissing, -12345},
        {"surface_getpixel", {99, 0, 0}, kMissing, -12345},
        {"surface_save", {99, 0}, kMissing, -12345},
        {"surface_copy", {99, 0, 0, static_cast<double>(s)}, kMissing, -12345},
        {"surface_copy_part", {static_cast<double>(s), 0, 0, 99, 0, 0, 1, 1}, kMissing, -12345},
        {"draw_surface_tiled", {static_cast<double>(s), 0, 0}, "", -12345},  // no room: nothing, quietly
        {"surface_free", {-1}, "", -12345},
        {"surface_get_target_ext", {4}, "", -1},
        {"surface_get_width", {99}, "", -1},
        {"surface_exists", {static_cast<double>(s)}, "", 1},
        {"surface_exists", {99}, "", 0},
    };
    for (const Case& c : cases) {
        Draws();
        EXPECT_EQ(Call(c.name, c.args), c.error) << c.name;
        const double got = RValue_Kind(&result) == VALUE_REAL ? result.val : -12345;
        EXPECT_EQ(got, c.result) << c.name;
        // No row may draw, including the tiled draw of a surface that does exist.
        EXPECT_EQ(Draws(), std::vector<std::string>{}) << c.name;
    }

    // The current target cannot be freed.
    EXPECT_EQ(Number("surface_set_target", {static_cast<double>(s)}), 1);
    EXPECT_EQ(Number("surface_get_target", {}), s);
    EXPECT_EQ(Call("surface_free", {static_cast<double>(s)}),
              "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
              "surface stack.");
    // The refusal has to leave the surface intact, because it is still the current target.
    EXPECT_TRUE(Surface_Exists(s));
    EXPECT_EQ(Number("surface_reset_target", {}), 1);
    // The same call that was refused now succeeds, which shows that only the place on the stack
    // was holding the surface.
    EXPECT_EQ(Call("surface_free", {static_cast<double>(s)}), "");
    EXPECT_FALSE(Surface_Exists(s));
}

}  // namespace
