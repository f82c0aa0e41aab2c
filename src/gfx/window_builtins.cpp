// The "window_*" built-ins (see window_builtins.h).
#include "gfx/window_builtins.h"

#include <vector>

#include "gfx/game_window.h"
#include "gfx/graphics_builtins.h"
#include "gfx/window_mouse.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/script_array.h"

namespace {

// Gives a callback the common routine signature and leaves the two instance parameters unnamed,
// since no row uses them.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
// Silences unused-parameter warnings; callbacks that do use some of these still start with it, as
// a cast to void has no effect on the value.
#define UNUSED (void)result, (void)argc, (void)args

// Every row has a routine of its own, as in every family (only the colour and color spellings
// share one); the rows that do nothing or answer 0 on this platform take one of these per row.
template <int Row>
BUILTIN(F_NoEffect) { UNUSED; }
template <int Row>
BUILTIN(F_Zero) {
    UNUSED;
    Builtin_SetReal(result, 0);
}
// Answers window_get_visible, whose setter has no effect, so scripts see 1 whatever they set.
BUILTIN(F_One) {
    UNUSED;
    Builtin_SetReal(result, 1);
}

BUILTIN(F_SetFullscreen) {
    UNUSED;
    Window_SetFullscreen(TWGB(args, 0));
}
BUILTIN(F_GetFullscreen) {
    UNUSED;
    Builtin_SetReal(result, Window_GetFullscreen() ? 1 : 0);
}
BUILTIN(F_SetCaption) {
    UNUSED;
    Window_SetCaption(TWGS(args, 0), false);
}
BUILTIN(F_GetCaption) {
    UNUSED;
    Builtin_SetString(result, Window_GetCaption());
}
BUILTIN(F_SetCursor) {
    UNUSED;
    // The returned success flag is dropped. An unknown cursor number shows nothing new but is
    // still stored, so window_get_cursor gives it back.
    Window_SetCursor(TWGI32(args, 0));
}
BUILTIN(F_GetCursor) {
    UNUSED;
    Builtin_SetReal(result, Window_GetCursor());
}
BUILTIN(F_SetColour) {
    UNUSED;
    // Only the low 24 bits are kept: setting 0x12345678 makes window_get_colour answer 0x345678.
    Window_SetColour(TWGI32(args, 0));
}
BUILTIN(F_GetColour) {
    UNUSED;
    Builtin_SetReal(result, GR_GetWindowColour());
}
BUILTIN(F_SetMinWidth) {
    UNUSED;
    Window_SetMinWidth(TWGI32(args, 0));
}
BUILTIN(F_SetMaxWidth) {
    UNUSED;
    Window_SetMaxWidth(TWGI32(args, 0));
}
BUILTIN(F_SetMinHeight) {
    UNUSED;
    Window_SetMinHeight(TWGI32(args, 0));
}
BUILTIN(F_SetMaxHeight) {
    UNUSED;
    Window_SetMaxHeight(TWGI32(args, 0));
}
BUILTIN(F_SetPosition) {
    UNUSED;
    Window_SetPosition(TWGI32(args, 0), TWGI32(args, 1));
}
BUILTIN(F_SetSize) {
    UNUSED;
    Window_SetSize(TWGI32(args, 0), TWGI32(args, 1));
}
BUILTIN(F_SetRectangle) {
    UNUSED;
    Window_SetRectangle(TWGI32(args, 0), TWGI32(args, 1), TWGI32(args, 2), TWGI32(args, 3));
}
BUILTIN(F_Center) {
    UNUSED;
    Window_Center();
}
BUILTIN(F_GetX) {
    UNUSED;
    Builtin_SetReal(result, Window_GetX());
}
BUILTIN(F_GetY) {
    UNUSED;
    Builtin_SetReal(result, Window_GetY());
}
BUILTIN(F_GetWidth) {
    UNUSED;
    Builtin_SetReal(result, Window_GetClientWidth());
}
BUILTIN(F_GetHeight) {
    UNUSED;
    Builtin_SetReal(result, Window_GetClientHeight());
}
BUILTIN(F_GetVisibleRects) {
    UNUSED;
    // Filled by the window layer as a flat list of numbers, then copied into the script array one
    // element per number.
    std::vector<double> rects;
    const int n = Window_GetVisibleRects(TWGR(args, 0), TWGR(args, 1), TWGR(args, 2), TWGR(args, 3), &rects);
    // The array is requested before n is tested, so the no-rectangles case has also been through
    // Array_MakeNew by the time the routine returns.
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    // The array is sized by the count of numbers in the list, not by n. The elements may be
    // written only after the resize succeeds, so a failed resize leaves before the loop.
    if (!array || n <= 0 || !array->Resize(static_cast<int>(rects.size()))) return;
    for (size_t i = 0; i < rects.size(); ++i) RValue_SetReal(&array->elements[i], rects[i]);
}
BUILTIN(F_MouseGetX) {
    UNUSED;
    Builtin_SetReal(result, Window_GetMouseX());
}
BUILTIN(F_MouseGetY) {
    UNUSED;
    Builtin_SetReal(result, Window_GetMouseY());
}
BUILTIN(F_MouseSet) {
    UNUSED;
    Window_SetMousePosition(TWGI32(args, 0), TWGI32(args, 1));
}
BUILTIN(F_ViewMouseGetX) {
    UNUSED;
    // Maps through the view the script names, whether or not the mouse lies inside it, and answers
    // 0 when the view number is out of range or the view cannot map.
    Builtin_SetReal(result, Window_GetViewMouseX(TWGI32(args, 0)));
}
BUILTIN(F_ViewMouseGetY) {
    UNUSED;
    Builtin_SetReal(result, Window_GetViewMouseY(TWGI32(args, 0)));
}
BUILTIN(F_ViewsMouseGetX) {
    UNUSED;
    // Device 0 goes through the search over all candidate views, so the answer is a room position
    // while a room runs and the raw window position otherwise.
    Builtin_SetReal(result, Window_GetDeviceMouseX(0));
}
BUILTIN(F_ViewsMouseGetY) {
    UNUSED;
    Builtin_SetReal(result, Window_GetDeviceMouseY(0));
}

// Pairs a script name with its callback. Argument counts are not kept here, because the graphics
// family's table holds them.
struct Row {
    const char* name;
    TRoutine callback;
};

// Each F_NoEffect and F_Zero number is used by one row: 0 to 7 and 0 to 3. A new row without an
// effect should take the next free number to keep a routine of its own. The names must match those
// in the graphics family's table, or the row is refused.
const Row kRows[] = {
    {"window_set_visible", F_NoEffect<0>},
    {"window_get_visible", F_One},
    {"window_set_fullscreen", F_SetFullscreen},
    {"window_get_fullscreen", F_GetFullscreen},
    {"window_set_showborder", F_NoEffect<1>},
    {"window_get_showborder", F_Zero<0>},
    {"window_set_showicons", F_NoEffect<2>},
    {"window_get_showicons", F_Zero<1>},
    {"window_set_stayontop", F_NoEffect<3>},
    {"window_get_stayontop", F_Zero<2>},
    {"window_set_sizeable", F_NoEffect<4>},
    {"window_get_sizeable", F_Zero<3>},
    {"window_set_caption", F_SetCaption},
    {"window_get_caption", F_GetCaption},
    {"window_set_cursor", F_SetCursor},
    {"window_get_cursor", F_GetCursor},
    {"window_set_color", F_SetColour},
    {"window_set_colour", F_SetColour},
    {"window_get_color", F_GetColour},
    {"window_get_colour", F_GetColour},
    {"window_set_min_width", F_SetMinWidth},
    {"window_set_max_width", F_SetMaxWidth},
    {"window_set_min_height", F_SetMinHeight},
    {"window_set_max_height", F_SetMaxHeight},
    {"window_set_position", F_SetPosition},
    {"window_set_size", F_SetSize},
    {"window_set_rectangle", F_SetRectangle},
    {"window_center", F_Center},
    {"window_default", F_NoEffect<5>},
    {"window_get_x", F_GetX},
    {"window_get_y", F_GetY},
    {"window_get_width", F_GetWidth},
    {"window_get_height", F_GetHeight},
    {"window_get_visible_rects", F_GetVisibleRects},
    {"window_mouse_get_x", F_MouseGetX},
    {"window_mouse_get_y", F_MouseGetY},
    {"window_mouse_set", F_MouseSet},
    {"window_view_mouse_get_x", F_ViewMouseGetX},
    {"window_view_mouse_get_y", F_ViewMouseGetY},
    {"window_view_mouse_set", F_NoEffect<6>},
    {"window_views_mouse_get_x", F_ViewsMouseGetX},
    {"window_views_mouse_get_y", F_ViewsMouseGetY},
    {"window_views_mouse_set", F_NoEffect<7>},
};

}  // namespace

bool Window_ProvideBuiltins() {
    bool all = true;
    // The call stands before "&& all" on purpose: the other way round, the first refusal would
    // short-circuit the rest and leave later rows without a callback. As written, every row is
    // offered and one refusal still makes the result false.
    for (const Row& row : kRows) all = Graphics_ProvideBuiltin(row.name, row.callback) && all;
    return all;
}
