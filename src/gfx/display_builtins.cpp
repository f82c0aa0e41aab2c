/*
 * Answers script calls about the display by asking the platform layer, the frame clock and the
 * graphics device, and passes script requests on to them. The callbacks are listed by name in one
 * constant table, and Display_ProvideBuiltins hands that table over row by row. Settings live in
 * the modules called or in shared globals, so nothing is stored here.
 */
#include "gfx/display_builtins.h"

#include <cstdint>

#include "core/clock.h"
#include "gfx/game_window.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_display.h"
#include "gfx/graphics_builtins.h"
#include "platform/platform.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "world/run_state.h"

namespace {

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
#define UNUSED (void)result, (void)argc, (void)args

PlatformRect Display()
{
    PlatformRect r{};
    // A failed query may leave the rectangle partly written, so it is cleared again and scripts
    // read a size of 0.
    if (!Platform_Get()->GetDisplayBounds(&r)) r = PlatformRect{};
    return r;
}

BUILTIN(F_DisplayGetWidth)
{
    UNUSED;
    Builtin_SetReal(result, Display().width);
}
BUILTIN(F_DisplayGetHeight)
{
    UNUSED;
    Builtin_SetReal(result, Display().height);
}
BUILTIN(F_DisplayGetFrequency)
{
    UNUSED;
    Builtin_SetReal(result, static_cast<double>(g_RefreshRate));
}
// One routine a row, as in every family: the rows that answer 0 on this platform take one each.
template <int Row>
BUILTIN(F_Zero)
{
    UNUSED;
    Builtin_SetReal(result, 0);
}
BUILTIN(F_DisplayReset)
{
    UNUSED;
    // Only the low byte of the request counts, so 256 acts as 0.
    GR_D3D_SetAntialias(TWGI32(args, 0) & 0xFF);
    // Without a second argument the vertical sync setting is left as it is.
    if (argc > 1) GR_D3D_SetVsync(TWGB(args, 1));
    g_DisplayCountdown = 1;
}
BUILTIN(F_DisplayMouseGetX)
{
    UNUSED;
    int x = 0, y = 0;
    Platform_Get()->GetGlobalMouse(&x, &y);
    Builtin_SetReal(result, x);
}
BUILTIN(F_DisplayMouseGetY)
{
    UNUSED;
    int x = 0, y = 0;
    Platform_Get()->GetGlobalMouse(&x, &y);
    Builtin_SetReal(result, y);
}
BUILTIN(F_DisplayMouseSet)
{
    UNUSED;
    // The pointer is moved only while the window reports itself active; with no hook installed the
    // call does nothing.
    if (!g_WindowShellHooks.isActive || !g_WindowShellHooks.isActive()) return;
    Platform_Get()->WarpMouseGlobal(TWGI32(args, 0), TWGI32(args, 1));
}
BUILTIN(F_SetSleepMargin)
{
    UNUSED;
    Timer_SetSleepMargin(TWGI32(args, 0));
}
BUILTIN(F_GetSleepMargin)
{
    UNUSED;
    // Goes through an unsigned type, so a margin of -1 reads back as 4294967295.
    Builtin_SetReal(result, static_cast<double>(static_cast<uint32_t>(Timer_GetSleepMargin())));
}
BUILTIN(F_SetTimingMethod)
{
    UNUSED;
    const int method = TWGI32(args, 0);
    // The two numberings are swapped: script 0 is stored as 1 and script 1 as 0. Other values
    // change nothing.
    if (method == 0) g_TimingMethod = 1;
    else if (method == 1) g_TimingMethod = 0;
}
BUILTIN(F_GetTimingMethod)
{
    UNUSED;
    Builtin_SetReal(result, g_TimingMethod != 0 ? 0 : 1);
}

struct Row {
    const char* name;
    TRoutine callback;
};
constexpr Row kRows[] = {
    {"display_get_width", F_DisplayGetWidth},
    {"display_get_height", F_DisplayGetHeight},
    {"display_get_frequency", F_DisplayGetFrequency},
    {"display_get_orientation", F_Zero<0>},
    {"display_reset", F_DisplayReset},
    {"display_mouse_get_x", F_DisplayMouseGetX},
    {"display_mouse_get_y", F_DisplayMouseGetY},
    {"display_mouse_set", F_DisplayMouseSet},
    {"display_set_windows_alternate_sync", F_Zero<1>},
    {"display_set_ui_visibility", F_Zero<2>},
    {"display_set_timing_method", F_SetTimingMethod},
    {"display_get_timing_method", F_GetTimingMethod},
    {"display_set_sleep_margin", F_SetSleepMargin},
    {"display_get_sleep_margin", F_GetSleepMargin},
};

}  // namespace

bool Display_ProvideBuiltins()
{
    bool all = true;
    // The call stands before "&& all" so that a row that fails does not stop the later rows from
    // being provided.
    for (const Row& row : kRows) all = Graphics_ProvideBuiltin(row.name, row.callback) && all;
    return all;
}
