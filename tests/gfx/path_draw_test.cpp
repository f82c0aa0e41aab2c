// Drawing paths: the line strip's vertex count and positions on the recording device, the
// "draw_path" row (its missing-path text, the absolute flag), and the pixels it leaves on
// the offscreen GL driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/graphics_builtins.h"
#include "gfx/path_draw.h"
#include "graphics_core_fixture.h"
#include "script/function_registry.h"
#include "script/path.h"
#include "script/path_table.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;

// Checks path drawing at two levels: exact vertices on the recording device, and lit pixels on the
// offscreen driver. Fill lays a path's points; the first fixture draws it straight through
// CPath::Draw or by calling "draw_path" through the function registry, then compares the batch
// with a table of vertices. The second fixture goes through the registry both to draw and to read
// pixels back. Each fixture sets up the global path table and registry before a test and takes
// them down after it.
struct Pt {
    float x, y;
};

// `closed` changes the length that vertices are counted from: (0, 0) and (3, 0) make a path of
// length 3 when open, 6 when closed.
void Fill(CPath* path, bool closed, const std::vector<Pt>& points)
{
    path->SetClosed(closed);
    for (const Pt& p : points) path->AddPoint(p.x, p.y, 100);
}

class PathDrawTest : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
        Path_Init();
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
        // Provided before Graphics_RegisterFunctions fills the registry, and after both stores are
        // emptied, so that "draw_path" can be called by name.
        PathDraw_ProvideBuiltins();
        Graphics_RegisterFunctions();
        // Alpha goes first: GR_SetColour puts the current g_DrawAlpha in the colour's top byte,
        // which gives the vertices 0xFF3366CC.
        g_DrawAlpha = 255;
        GR_SetColour(0x3366CC);
    }
    void TearDown() override
    {
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
        Path_Shutdown();
        GR_SetColour(0);
        g_DrawAlpha = 255;
        NullCoreTest::TearDown();
    }
    // Returns the script error's text, or an empty string if there was none. A call that throws
    // leaves the lambda before EXPECT_TRUE judges it, so an expected error is not also counted as
    // a failed call.
    std::string Call(std::vector<RValue> args)
    {
        RValue result = script_test::Undefined();
        std::string error = ErrorOf([&] { EXPECT_TRUE(pwtest::CallBuiltinTakingArgs("draw_path", result, args)); });
        RValue_Free(&result);
        return error;
    }
};

TEST_F(PathDrawTest, VertexCountsAndPositions)
{
    struct Case {
        const char* what;
        bool closed;
        std::vector<Pt> points;
        float x, y;
        bool absolute;
        std::vector<Pt> vertices;  // none: nothing drawn
    } cases[] = {
        {"empty", true, {}, 5, 5, false, {}},
        {"length 2: 0.5 rounds to 0", false, {{0, 0}, {2, 0}}, 0, 0, false, {}},
        {"length 6: two vertices, the last short of the end", false, {{0, 0}, {6, 0}}, 100, 50, false,
         {{100, 50}, {103, 50}}},
        {"closed length 6: one more, back along the return leg", true, {{0, 0}, {3, 0}}, 100, 50, false,
         {{100, 50}, {102, 50}, {102, 50}}},
        {"length 10: 2.5 rounds to 2", false, {{0, 0}, {10, 0}}, 0, 0, false, {{0, 0}, {5, 0}}},
        {"length 14: 3.5 rounds to 4", false, {{0, 0}, {0, 14}}, 0, 0, false, {{0, 0}, {0, 3.5f}, {0, 7}, {0, 10.5f}}},
        {"relative: starts at (x, y)", false, {{10, 20}, {10, 28}}, 1, 2, false, {{1, 2}, {1, 6}}},
        {"absolute: shifted by (x, y)", false, {{10, 20}, {10, 28}}, 1, 2, true, {{11, 22}, {11, 26}}},
    };
    for (const Case& c : cases) {
        CPath path;
        Fill(&path, c.closed, c.points);
        path.Draw(c.x, c.y, c.absolute);
        const std::vector<std::string> draws = Draws();
        if (c.vertices.empty()) {
            EXPECT_TRUE(draws.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(draws, std::vector<std::string>{"3 " + std::to_string(c.vertices.size())}) << c.what;
        const std::vector<CoreVertex> v = LastVertices(16);
        ASSERT_EQ(v.size(), c.vertices.size()) << c.what;
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_NEAR(v[i].x, c.vertices[i].x, 1e-4) << c.what << " vertex " << i;
            EXPECT_NEAR(v[i].y, c.vertices[i].y, 1e-4) << c.what << " vertex " << i;
            EXPECT_EQ(v[i].colour, 0xFF3366CCu) << c.what;  // the draw colour with its alpha
        }
    }
}

// The builtin's absolute flag drops x and y, whereas CPath::Draw adds them: the same points start
// at (10, 20) here and at (11, 22) in the test above.
TEST_F(PathDrawTest, TheBuiltinReadsItsArgumentsAndReportsAMissingPath)
{
    const int index = Path_Add();
    Fill(Path_Data(index), false, {{10, 20}, {10, 28}});
    struct Case {
        const char* what;
        std::vector<double> args;
        std::string error;
        std::vector<Pt> vertices;
    } cases[] = {
        {"relative", {double(index), 1, 2, 0}, "", {{1, 2}, {1, 6}}},
        {"absolute: x and y are not read", {double(index), 1, 2, 1}, "", {{10, 20}, {10, 24}}},
        {"missing", {double(index + 1), 1, 2, 0}, "Trying to drawn non-existing path.", {}},
        {"deleted", {-1, 1, 2, 0}, "Trying to drawn non-existing path.", {}},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        EXPECT_EQ(Call(std::move(args)), c.error) << c.what;
        const std::vector<std::string> draws = Draws();
        ASSERT_EQ(draws.size(), c.vertices.empty() ? 0u : 1u) << c.what;
        if (c.vertices.empty()) continue;
        const std::vector<CoreVertex> v = LastVertices(16);
        ASSERT_EQ(v.size(), c.vertices.size()) << c.what;
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_FLOAT_EQ(v[i].x, c.vertices[i].x) << c.what;
            EXPECT_FLOAT_EQ(v[i].y, c.vertices[i].y) << c.what;
        }
    }
}

// ---- pixels ------------------------------------------------------------------------------------------
constexpr int W = 64, H = 48;

class PathDrawPixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied before the offscreen core starts and changes it; StopOffscreenCore gets it back
        // in TearDown.
        savedState = g_GPUState;
        StartOffscreenCore(W, H);
        Path_Init();
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
        PathDraw_ProvideBuiltins();
        Graphics_RegisterFunctions();
    }
    void TearDown() override
    {
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
        Path_Shutdown();
        StopOffscreenCore(savedState);
    }
    void CallBuiltin(const char* name, std::vector<double> values)
    {
        std::vector<RValue> args;
        for (double a : values) args.push_back(Real(a));
        RValue result = script_test::Undefined();
        EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args)) << name; }), "");
        RValue_Free(&result);
    }
    // Gives 0 when the read returns no number. That cannot pass for a probe's colour, as both
    // expected colours have 0xFF in the top byte.
    uint32_t Pixel(int x, int y)
    {
        RValue result = script_test::Undefined();
        std::vector<RValue> args = {Real(x), Real(y)};
        pwtest::CallBuiltinTakingArgs("draw_getpixel_ext", result, args);
        const uint32_t p = RValue_Kind(&result) == VALUE_REAL ? static_cast<uint32_t>(result.val) : 0;
        RValue_Free(&result);
        return p;
    }
    GPUState savedState;
};

TEST_F(PathDrawPixelsTest, RelativeAndAbsolutePathsLightTheirOutline)
{
    // A closed square of side 16 through pixel centres: 17 vertices about 3.8 apart.
    const int square = Path_Add();
    // The length of 64 gives 16 + 1 vertices. Corners fall between them (the one at 16 lies
    // between 15.1 and 18.8) and are cut, and the strip ends about 3.8 before its start, so the
    // probes take the middle of each side.
    Fill(Path_Data(square), true, {{8.5f, 8.5f}, {24.5f, 8.5f}, {24.5f, 24.5f}, {8.5f, 24.5f}});
    constexpr uint32_t kGreen = 0xFF00FF00u, kBlack = 0xFF000000u;
    struct Probe {
        int x, y;
        uint32_t pixel;
    };
    // The last probe of each case is where a misread x and y would draw: adding (30, 30) would put
    // the top edge over (40, 38). The relative case moves the square by (22, 12), so (16, 8)
    // becomes (38, 20) and must itself stay dark.
    struct Case {
        const char* what;
        std::vector<double> args;
        std::vector<Probe> probes;
    } cases[] = {
        {"absolute: where the points stand",
         {double(square), 30, 30, 1},
         {{16, 8, kGreen}, {24, 16, kGreen}, {16, 24, kGreen}, {8, 16, kGreen}, {16, 16, kBlack}, {40, 38, kBlack}}},
        {"relative: its start moved to (30.5, 20.5)",
         {double(square), 30.5, 20.5, 0},
         {{38, 20, kGreen}, {46, 28, kGreen}, {38, 36, kGreen}, {30, 28, kGreen}, {38, 28, kBlack}, {16, 8, kBlack}}},
    };
    for (const Case& c : cases) {
        // Without this the first case's outline would still light (16, 8), where the second
        // expects black.
        GR_Clear(0xFF000000u);
        CallBuiltin("draw_set_colour", {0x00FF00});
        CallBuiltin("draw_path", c.args);
        for (const Probe& p : c.probes)
            EXPECT_EQ(Pixel(p.x, p.y), p.pixel) << c.what << " at " << p.x << "," << p.y << ": " << std::hex
                                                << Pixel(p.x, p.y);
    }
}

}  // namespace
