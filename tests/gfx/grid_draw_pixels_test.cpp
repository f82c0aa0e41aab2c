// "mp_grid_draw" on the offscreen GL driver: every cell a filled rectangle, red where it is
// forbidden and green elsewhere, read back by pixel.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/graphics_builtins.h"
#include "graphics_core_fixture.h"
#include "script/function_registry.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"
#include "world/game_builtins.h"
#include "world/motion_grid.h"

namespace {

using script_test::Real;

TEST(GridDrawPixelsTest, ForbiddenCellsAreRedAndTheOthersGreen)
{
    const GPUState savedState = g_GPUState;
    StartOffscreenCore(64, 48);
    Code_Function_Free();
    Graphics_RegisterFunctions();
    Game_RegisterFunctions();
    auto call = [](const char* name, std::vector<RValue> args) {
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args)) << name;
        const double v = RValue_Kind(&result) == VALUE_REAL ? result.val : -1;
        RValue_Free(&result);
        return v;
    };
    // Cells of 10 x 10 from (8, 4), three columns and two rows; column 1, row 0 forbidden.
    const double g = call("mp_grid_create", {Real(8), Real(4), Real(3), Real(2), Real(10), Real(10)});
    call("mp_grid_add_cell", {Real(g), Real(1), Real(0)});
    call("mp_grid_draw", {Real(g)});
    struct Probe {
        int x, y;
        uint32_t pixel;  // as draw_getpixel_ext answers: alpha in the top byte
    } probes[] = {
        {12, 8, 0xFF008000u}, {22, 8, 0xFF0000FFu}, {33, 8, 0xFF008000u},  {12, 19, 0xFF008000u},
        {22, 19, 0xFF008000u}, {33, 19, 0xFF008000u}, {50, 8, 0xFF000000u}, {22, 30, 0xFF000000u},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(static_cast<uint32_t>(call("draw_getpixel_ext", {Real(p.x), Real(p.y)})), p.pixel) << p.x << "," << p.y;
    Motion_FreeAllGrids();
    Code_Function_Free();
    StopOffscreenCore(savedState);
}

}  // namespace
