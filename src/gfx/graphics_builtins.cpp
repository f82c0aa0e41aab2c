/*
 * Gives scripts their drawing functions. The callbacks unpack RValue arguments with the TWG
 * readers, pass plain numbers to the GR_ renderer calls and, where there is an answer, write a
 * real into result. They hang in a constant name table whose null entries are filled from
 * g_provided, a parallel array that other modules load by name. Registration reads both once, so a
 * callback has to be handed in before that. State set here lives in the renderer and in a few
 * globals that other code reads. The helpers at the end work on raw 4-byte pixels and packed
 * colours without script values.
 */
#include "gfx/graphics_builtins.h"

#include <algorithm>
#include <cstring>

#include "core/memory_manager.h"
#include "gfx/colour.h"
#include "gfx/colour_builtins.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/primitives.h"
#include "gfx/surface_builtins.h"
#include "gfx/surfaces.h"
#include "gfx/window_mouse.h"
#include "platform/platform.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/world_services.h"
#include "world/run_state.h"

// The switch and the level are independent: turning antialiasing off leaves the level as it was,
// and setting a level does not turn antialiasing on.
bool g_SwfAntialias = false;
float g_SwfAntialiasLevel = 1.0f;
// Starts off, so scripts have to ask for skeleton blend modes explicitly.
bool g_SkeletonBlendModes = false;

namespace {

// ---- draw state -----------------------------------------------------------------------------------

GRAPHICS_BUILTIN(F_DrawSetColour) {
    (void)result, (void)self, (void)other, (void)argc;
    // The whole 32-bit value goes to the renderer unmasked; the matching getter is where the top
    // byte is dropped. Like the other setters that cast result to void, this one leaves result
    // exactly as the caller prepared it.
    GR_SetColour(TWGI32(args, 0));
}

GRAPHICS_BUILTIN(F_DrawSetAlpha) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_SetAlpha(TWGF(args, 0));
}

GRAPHICS_BUILTIN(F_DrawGetColour) {
    (void)self, (void)other, (void)argc, (void)args;
    // The cast to unsigned and the 24-bit mask keep the top byte and the sign out of the script's
    // number: a stored 0xFF0000FF comes back as 255, not as a negative value. A double holds every
    // 24-bit integer exactly, so scripts can compare the result with ==.
    Builtin_SetReal(result, static_cast<double>(static_cast<uint32_t>(GR_GetColour()) & 0xFFFFFFu));
}

GRAPHICS_BUILTIN(F_DrawGetAlpha) {
    (void)self, (void)other, (void)argc, (void)args;
    Builtin_SetReal(result, GR_GetAlpha());
}

GRAPHICS_BUILTIN(F_DrawSetCirclePrecision) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_SetCirclePrecision(TWGI32(args, 0));
}

GRAPHICS_BUILTIN(F_DrawGetCirclePrecision) {
    (void)self, (void)other, (void)argc, (void)args;
    Builtin_SetReal(result, GR_GetCirclePrecision());
}

GRAPHICS_BUILTIN(F_DrawEnableDrawEvent) {
    (void)result, (void)self, (void)other, (void)argc;
    // Writes the flag in the shared run globals and not in the renderer, so it takes effect
    // wherever the run loop next looks at it; nothing is drawn or cancelled here.
    g_RunGlobals.drawEnabled = TWGB(args, 0);
}

GRAPHICS_BUILTIN(F_DrawEnableSwfAA) {
    (void)result, (void)self, (void)other, (void)argc;
    g_SwfAntialias = TWGB(args, 0);
}

GRAPHICS_BUILTIN(F_DrawSetSwfAALevel) {
    (void)result, (void)self, (void)other, (void)argc;
    // Clamped on the way in, so code reading the global can rely on 0 to 1 for ordinary numbers:
    // 1.7 is stored as 1 and -0.2 as 0. The getter therefore returns the clamped level, which may
    // differ from what the script passed.
    g_SwfAntialiasLevel = std::clamp(TWGF(args, 0), 0.0f, 1.0f);
}

GRAPHICS_BUILTIN(F_DrawGetSwfAALevel) {
    (void)self, (void)other, (void)argc, (void)args;
    Builtin_SetReal(result, g_SwfAntialiasLevel);
}

GRAPHICS_BUILTIN(F_DrawEnableSkeletonBlendModes) {
    (void)self, (void)other, (void)argc;
    g_SkeletonBlendModes = TWGB(args, 0);
    // Unlike the other setters here, this one does write a result, a fixed -1 that does not depend
    // on the argument. It is neither the old nor the new state; scripts read that through the
    // getter, which gives 1 or 0.
    Builtin_SetReal(result, -1.0);
}

GRAPHICS_BUILTIN(F_DrawGetEnableSkeletonBlendModes) {
    (void)self, (void)other, (void)argc, (void)args;
    Builtin_SetReal(result, g_SkeletonBlendModes ? 1.0 : 0.0);
}

GRAPHICS_BUILTIN(F_ShaderEnableCornerId) {
    (void)result, (void)self, (void)other, (void)argc;
    // g_CornerIdEnabled is declared outside this library, which only writes it; no getter for it
    // is in the table.
    g_CornerIdEnabled = TWGB(args, 0);
}

// ---- shapes ---------------------------------------------------------------------------------------

GRAPHICS_BUILTIN(F_DrawClear) {
    (void)result, (void)self, (void)other, (void)argc;
    // The OR forces the top byte to 255, so a clear is opaque whatever the script had in those
    // bits: 0x000000FF becomes 0xFF0000FF. Use draw_clear_alpha to clear with another alpha.
    GR_Clear(static_cast<uint32_t>(TWGI32(args, 0)) | 0xFF000000u);
}

GRAPHICS_BUILTIN(F_DrawPoint) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_DrawPoint(TWGF(args, 0), TWGF(args, 1));
}

GRAPHICS_BUILTIN(F_DrawLine) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_DrawLine(TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3));
}

GRAPHICS_BUILTIN(F_DrawRectangle) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_DrawRectangle(TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3), TWGB(args, 4));
}

// The outline is a number here: any value above 0 is an outline.
GRAPHICS_BUILTIN(F_DrawTriangle) {
    (void)result, (void)self, (void)other, (void)argc;
    // The seventh argument is compared as a float, so 0.5 already asks for an outline, while 0 and
    // -1 do not. Going through TWGB here would hand the decision to that reader's own rule.
    GR_DrawTriangle(TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3), TWGF(args, 4), TWGF(args, 5),
                    TWGF(args, 6) > 0.0f);
}

GRAPHICS_BUILTIN(F_DrawCircle) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_DrawCircle(TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGB(args, 3));
}

GRAPHICS_BUILTIN(F_DrawClearAlpha) {
    (void)result, (void)self, (void)other, (void)argc;
    const int32_t colour = TWGI32(args, 0);
    // Here alpha travels as a separate float, so the colour's top byte is masked away first;
    // otherwise stray high bits would reach the renderer beside the real alpha. Plain draw_clear
    // does the opposite and sets that byte.
    GR_ClearAlpha(static_cast<uint32_t>(colour) & 0xFFFFFFu, TWGF(args, 1));
}

GRAPHICS_BUILTIN(F_DrawPointColour) {
    (void)result, (void)self, (void)other, (void)argc;
    // Separate declarations are evaluated left to right, whereas C++ leaves the order of arguments
    // inside one call open. Reading into locals first keeps the script's argument order, which
    // matters if a reader has a side effect such as raising an error.
    const float x = TWGF(args, 0), y = TWGF(args, 1);
    GR_DrawPointColour(x, y, TWGI32(args, 2));
}

GRAPHICS_BUILTIN(F_DrawLineColour) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    // Coordinates are read as floats and colours as 32-bit integers. Colours should keep to the
    // integer reader, since a float holds only 24 bits of precision and would round a packed value
    // with more significant bits.
    const int32_t c1 = TWGI32(args, 4), c2 = TWGI32(args, 5);
    GR_DrawLineColour(x1, y1, x2, y2, c1, c2);
}

GRAPHICS_BUILTIN(F_DrawLineWidth) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_DrawLineWidth(TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3), TWGF(args, 4));
}

GRAPHICS_BUILTIN(F_DrawLineWidthColour) {
    (void)result, (void)self, (void)other, (void)argc;
    // The width sits at index 4, before the colours, so both colours lie one place later than in
    // F_DrawLineColour.
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3), w = TWGF(args, 4);
    const int32_t c1 = TWGI32(args, 5), c2 = TWGI32(args, 6);
    GR_DrawLineWidthColour(x1, y1, x2, y2, w, c1, c2);
}

GRAPHICS_BUILTIN(F_DrawRectangleColour) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    // Four colours take indices 4 to 7, which pushes the outline flag to index 8. They are
    // forwarded in script order, so reordering them here would move colours between the corners.
    const int32_t c1 = TWGI32(args, 4), c2 = TWGI32(args, 5), c3 = TWGI32(args, 6), c4 = TWGI32(args, 7);
    GR_DrawRectangleColour(x1, y1, x2, y2, c1, c2, c3, c4, TWGB(args, 8));
}

GRAPHICS_BUILTIN(F_DrawRoundRect) {
    (void)result, (void)self, (void)other, (void)argc;
    // Both 10s fill the places where the _ext variant passes the script's rx and ry. The same pair
    // is repeated in F_DrawRoundRectColour, so change the two together or plain and coloured
    // rectangles stop matching.
    GR_DrawRoundRect(TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3), 10, 10, TWGB(args, 4));
}

// The outline is a number here: any value above 0 is an outline.
GRAPHICS_BUILTIN(F_DrawRoundRectExt) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    const float rx = TWGF(args, 4), ry = TWGF(args, 5);
    GR_DrawRoundRect(x1, y1, x2, y2, rx, ry, TWGF(args, 6) > 0.0f);
}

GRAPHICS_BUILTIN(F_DrawRoundRectColour) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    const int32_t c1 = TWGI32(args, 4), c2 = TWGI32(args, 5);
    // Shares its renderer call with F_DrawRoundRectColourExt; only the fixed 10, 10 differs, and
    // it leaves the colours at indices 4 and 5 and the outline at 6.
    GR_DrawRoundRectColourAlpha(x1, y1, x2, y2, 10, 10, c1, c2, TWGB(args, 6));
}

GRAPHICS_BUILTIN(F_DrawRoundRectColourExt) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    const float rx = TWGF(args, 4), ry = TWGF(args, 5);
    const int32_t c1 = TWGI32(args, 6), c2 = TWGI32(args, 7);
    GR_DrawRoundRectColourAlpha(x1, y1, x2, y2, rx, ry, c1, c2, TWGB(args, 8));
}

GRAPHICS_BUILTIN(F_DrawTriangleColour) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    const float x3 = TWGF(args, 4), y3 = TWGF(args, 5);
    const int32_t c1 = TWGI32(args, 6), c2 = TWGI32(args, 7), c3 = TWGI32(args, 8);
    GR_DrawTriangleColour(x1, y1, x2, y2, x3, y3, c1, c2, c3, TWGB(args, 9));
}

GRAPHICS_BUILTIN(F_DrawCircleColour) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x = TWGF(args, 0), y = TWGF(args, 1), r = TWGF(args, 2);
    const int32_t c1 = TWGI32(args, 3), c2 = TWGI32(args, 4);
    // The coloured circle, ellipse and round rectangle go to renderer calls ending in ColourAlpha,
    // and no alpha is passed from here: the script's arguments carry only colours and the outline
    // flag.
    GR_DrawCircleColourAlpha(x, y, r, c1, c2, TWGB(args, 5));
}

GRAPHICS_BUILTIN(F_DrawEllipse) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_DrawEllipse(TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3), TWGB(args, 4));
}

GRAPHICS_BUILTIN(F_DrawEllipseColour) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    const int32_t c1 = TWGI32(args, 4), c2 = TWGI32(args, 5);
    GR_DrawEllipseColourAlpha(x1, y1, x2, y2, c1, c2, TWGB(args, 6));
}

GRAPHICS_BUILTIN(F_DrawArrow) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_DrawArrow(TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3), TWGF(args, 4));
}

GRAPHICS_BUILTIN(F_DrawButton) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_DrawButton(TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3), TWGB(args, 4));
}

GRAPHICS_BUILTIN(F_DrawHealthBar) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x1 = TWGF(args, 0), y1 = TWGF(args, 1), x2 = TWGF(args, 2), y2 = TWGF(args, 3);
    // The amount is forwarded as given, with no clamping or scaling at this level.
    const float amount = TWGF(args, 4);
    const int32_t back = TWGI32(args, 5), minColour = TWGI32(args, 6), maxColour = TWGI32(args, 7);
    const int32_t direction = TWGI32(args, 8);
    const bool showBack = TWGB(args, 9), showBorder = TWGB(args, 10);
    // Scripts supply two bar colours but the renderer takes three, so the middle one is made here
    // by merging the minimum and maximum colours at 0.5. The order must stay back, minimum,
    // middle, maximum; swapping the outer two would reverse the bar's meaning.
    GR_DrawHealthBar(x1, y1, x2, y2, amount, back, minColour, GR_MergeColour(minColour, maxColour, 0.5f), maxColour,
                     direction, showBack, showBorder);
}

// ---- script primitives ----------------------------------------------------------------------------

GRAPHICS_BUILTIN(F_DrawPrimitiveBegin) {
    (void)result, (void)self, (void)other, (void)argc;
    // The -1 sits where F_DrawPrimitiveBeginTexture passes a texture, so both begin functions
    // share one renderer entry. Scripts then add vertices and close the batch with
    // draw_primitive_end.
    GR_PrimitiveBegin(TWGI32(args, 0), -1);
}

GRAPHICS_BUILTIN(F_DrawPrimitiveBeginTexture) {
    (void)result, (void)self, (void)other, (void)argc;
    const int32_t kind = TWGI32(args, 0);
    // The texture goes through TWGPtrOrInt and not TWGI32, because a pointer does not fit in 32
    // bits on a 64-bit platform.
    GR_PrimitiveBegin(kind, TWGPtrOrInt(args, 1));
}

GRAPHICS_BUILTIN(F_DrawPrimitiveEnd) {
    (void)result, (void)self, (void)other, (void)argc, (void)args;
    GR_PrimitiveEnd();
}

GRAPHICS_BUILTIN(F_DrawVertex) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_PrimitiveVertex(TWGF(args, 0), TWGF(args, 1));
}

GRAPHICS_BUILTIN(F_DrawVertexColour) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x = TWGF(args, 0), y = TWGF(args, 1);
    const int32_t colour = TWGI32(args, 2);
    // This vertex carries its own colour and alpha, as the textured colour variant does;
    // F_DrawVertex passes only a position and leaves both to the renderer.
    GR_PrimitiveVertexColour(x, y, colour, TWGF(args, 3));
}

GRAPHICS_BUILTIN(F_DrawVertexTexture) {
    (void)result, (void)self, (void)other, (void)argc;
    GR_PrimitiveVertexTexture(TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3));
}

GRAPHICS_BUILTIN(F_DrawVertexTextureColour) {
    (void)result, (void)self, (void)other, (void)argc;
    const float x = TWGF(args, 0), y = TWGF(args, 1), u = TWGF(args, 2), v = TWGF(args, 3);
    const int32_t colour = TWGI32(args, 4);
    GR_PrimitiveVertexTextureColour(x, y, u, v, colour, TWGF(args, 5));
}

// ---- pixels ---------------------------------------------------------------------------------------

// The back-buffer pixel under a room position of the current view (red in the low byte).
uint32_t PixelAt(RValue* args) {
    // Both start at 0, so the coordinates are defined even if the conversion writes nothing.
    int x = 0, y = 0;
    // Scripts give room coordinates while the read-back needs view pixels, so the answer depends
    // on which view is current at the time of the call. The same arguments can hit another pixel
    // while another view is drawn.
    Window_RoomToView(g_WorldSettings.viewCurrent, TWGF(args, 0), TWGF(args, 1), &x, &y);
    return GR_GetPixel(x, y);
}

GRAPHICS_BUILTIN(F_DrawGetPixelExt) {
    (void)self, (void)other, (void)argc;
    // Keeps all four bytes. PixelAt returns an unsigned value, so a pixel with its top bit set
    // becomes a large positive real, up to 4294967295, which a double still holds exactly.
    Builtin_SetReal(result, static_cast<double>(PixelAt(args)));
}

GRAPHICS_BUILTIN(F_DrawGetPixel) {
    (void)self, (void)other, (void)argc;
    // Drops the top byte, so the result has the same 24-bit layout as draw_get_color and can go
    // straight to the colour_get functions.
    Builtin_SetReal(result, static_cast<double>(PixelAt(args) & 0xFFFFFFu));
}

// ---- screenshots ----------------------------------------------------------------------------------

// Reads the back-buffer rectangle and writes it, opaque, as a PNG in the save area.
void SaveBackBuffer(const char* fileName, int x, int y, int w, int h) {
    // Width and height are passed by address, so the read-back can change them. The steps below
    // must use the values as they stand after this call, not the size first asked for.
    uint32_t* block = GR_D3D_ReadBackBuffer(0, 0, x, y, &w, &h);
    if (!block) return;
    // Must come before the PNG is written: back-buffer alpha is whatever drawing left there, and
    // saved as it is it could make parts of the picture transparent.
    Pixels_SetOpaque(reinterpret_cast<uint8_t*>(block), w, h);
    write_png_file(fileName, reinterpret_cast<const uint8_t*>(block), w, h);
    // The block belongs to this function once the read-back succeeds, so any new exit added after
    // the null test has to free it too.
    tw_free(block);
}

GRAPHICS_BUILTIN(F_ScreenSave) {
    (void)result, (void)self, (void)other, (void)argc;
    const char* fileName = TWGS(args, 0);
    // Zeros give an empty rectangle if the call below fills nothing in, and the size test then
    // leaves without saving.
    int left = 0, top = 0, right = 0, bottom = 0;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    // The rectangle comes as edges, so sizes are differences: left 100 and right 740 give a width
    // of 640. An empty or inverted rectangle returns quietly, with no file written and no error
    // raised.
    if (right - left < 1 || bottom - top < 1) return;
    SaveBackBuffer(fileName, left, top, right - left, bottom - top);
}

GRAPHICS_BUILTIN(F_ScreenSavePart) {
    (void)result, (void)self, (void)other, (void)argc;
    const char* fileName = TWGS(args, 0);
    // Clipped in 64 bits: a negative corner added to a size may pass the int range.
    int64_t x = TWGI32(args, 1), y = TWGI32(args, 2), w = TWGI32(args, 3), h = TWGI32(args, 4);
    // The size shrinks by the part that hangs off the left before x is reset; the other order
    // would add 0. With x = -10 and w = 100, w becomes 90 and x becomes 0, so the right edge stays
    // at 90.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    // Back-buffer size is the fallback limit; when a platform window exists, its client size is
    // asked for instead.
    int clientW = GR_D3D_GetBackBufferWidth(), clientH = GR_D3D_GetBackBufferHeight();
    IPlatform* platform = Platform_Get();
    if (platform && platform->HasWindow()) platform->GetClientSize(&clientW, &clientH);
    // Cuts the part past the right edge: with a client width of 1280, x = 1200 and w = 200 leave
    // 80. A start beyond the edge, say x = 2000, gives -720, which the size test below rejects.
    w = std::min<int64_t>(w, clientW - x);
    h = std::min<int64_t>(h, clientH - y);
    if (w < 1 || h < 1) return;
    // The narrowing casts lose nothing: x and y are now non-negative values that came from 32
    // bits, and w and h lie between 1 and the client size.
    SaveBackBuffer(fileName, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
}

// ---- the row table --------------------------------------------------------------------------------

const GraphicsBuiltinRow kRows[kGraphicsBuiltinRows] = {
    {"display_get_width", 0, nullptr},
    {"display_get_height", 0, nullptr},
    {"display_get_frequency", 0, nullptr},
    {"display_get_orientation", 0, nullptr},
    {"display_reset", 1, nullptr},
    {"display_mouse_get_x", 0, nullptr},
    {"display_mouse_get_y", 0, nullptr},
    {"display_mouse_set", 2, nullptr},
    {"draw_enable_drawevent", 1, F_DrawEnableDrawEvent},
    {"display_set_windows_alternate_sync", 1, nullptr},
    {"display_set_ui_visibility", 1, nullptr},
    {"display_set_timing_method", 1, nullptr},
    {"display_get_timing_method", 0, nullptr},
    {"display_set_sleep_margin", 1, nullptr},
    {"display_get_sleep_margin", 0, nullptr},
    {"window_set_visible", 1, nullptr},
    {"window_get_visible", 0, nullptr},
    {"window_set_fullscreen", 1, nullptr},
    {"window_get_fullscreen", 0, nullptr},
    {"window_set_showborder", 1, nullptr},
    {"window_get_showborder", 0, nullptr},
    {"window_set_showicons", 1, nullptr},
    {"window_get_showicons", 0, nullptr},
    {"window_set_stayontop", 1, nullptr},
    {"window_get_stayontop", 0, nullptr},
    {"window_set_sizeable", 1, nullptr},
    {"window_get_sizeable", 0, nullptr},
    {"window_set_caption", 1, nullptr},
    {"window_get_caption", 0, nullptr},
    {"window_set_cursor", 1, nullptr},
    {"window_get_cursor", 0, nullptr},
    {"window_set_color", 1, nullptr},
    {"window_set_colour", 1, nullptr},
    {"window_get_color", 0, nullptr},
    {"window_get_colour", 0, nullptr},
    {"window_set_min_width", 1, nullptr},
    {"window_set_max_width", 1, nullptr},
    {"window_set_min_height", 1, nullptr},
    {"window_set_max_height", 1, nullptr},
    {"window_set_position", 2, nullptr},
    {"window_set_size", 2, nullptr},
    {"window_set_rectangle", 4, nullptr},
    {"window_center", 0, nullptr},
    {"window_default", 0, nullptr},
    {"window_get_x", 0, nullptr},
    {"window_get_y", 0, nullptr},
    {"window_get_width", 0, nullptr},
    {"window_get_height", 0, nullptr},
    {"window_get_visible_rects", 4, nullptr},
    {"window_mouse_get_x", 0, nullptr},
    {"window_mouse_get_y", 0, nullptr},
    {"window_mouse_set", 2, nullptr},
    {"window_view_mouse_get_x", 1, nullptr},
    {"window_view_mouse_get_y", 1, nullptr},
    {"window_view_mouse_set", 3, nullptr},
    {"window_views_mouse_get_x", 0, nullptr},
    {"window_views_mouse_get_y", 0, nullptr},
    {"window_views_mouse_set", 2, nullptr},
    {"screen_save", 1, F_ScreenSave},
    {"screen_save_part", 5, F_ScreenSavePart},
    {"draw_getpixel", 2, F_DrawGetPixel},
    {"draw_getpixel_ext", 2, F_DrawGetPixelExt},
    {"draw_set_color", 1, F_DrawSetColour},
    {"draw_set_colour", 1, F_DrawSetColour},
    {"draw_set_alpha", 1, F_DrawSetAlpha},
    {"draw_get_color", 0, F_DrawGetColour},
    {"draw_get_colour", 0, F_DrawGetColour},
    {"draw_get_alpha", 0, F_DrawGetAlpha},
    {"make_color_rgb", 3, F_MakeColourRGB},
    {"make_colour_rgb", 3, F_MakeColourRGB},
    {"make_color_hsv", 3, F_MakeColourHSV},
    {"make_colour_hsv", 3, F_MakeColourHSV},
    {"color_get_red", 1, F_ColourGetRed},
    {"colour_get_red", 1, F_ColourGetRed},
    {"color_get_green", 1, F_ColourGetGreen},
    {"colour_get_green", 1, F_ColourGetGreen},
    {"color_get_blue", 1, F_ColourGetBlue},
    {"colour_get_blue", 1, F_ColourGetBlue},
    {"color_get_hue", 1, F_ColourGetHue},
    {"colour_get_hue", 1, F_ColourGetHue},
    {"color_get_saturation", 1, F_ColourGetSaturation},
    {"colour_get_saturation", 1, F_ColourGetSaturation},
    {"color_get_value", 1, F_ColourGetValue},
    {"colour_get_value", 1, F_ColourGetValue},
    {"merge_color", 3, F_MergeColour},
    {"merge_colour", 3, F_MergeColour},
    {"draw_clear", 1, F_DrawClear},
    {"draw_clear_alpha", 2, F_DrawClearAlpha},
    {"draw_point", 2, F_DrawPoint},
    {"draw_line", 4, F_DrawLine},
    {"draw_line_width", 5, F_DrawLineWidth},
    {"draw_rectangle", 5, F_DrawRectangle},
    {"draw_roundrect", 5, F_DrawRoundRect},
    {"draw_roundrect_ext", 5, F_DrawRoundRectExt},
    {"draw_triangle", 7, F_DrawTriangle},
    {"draw_circle", 4, F_DrawCircle},
    {"draw_ellipse", 5, F_DrawEllipse},
    {"draw_arrow", 5, F_DrawArrow},
    {"draw_button", 5, F_DrawButton},
    {"draw_healthbar", 11, F_DrawHealthBar},
    {"draw_path", 4, nullptr},
    {"draw_point_color", 3, F_DrawPointColour},
    {"draw_point_colour", 3, F_DrawPointColour},
    {"draw_line_color", 6, F_DrawLineColour},
    {"draw_line_colour", 6, F_DrawLineColour},
    {"draw_line_width_color", 7, F_DrawLineWidthColour},
    {"draw_line_width_colour", 7, F_DrawLineWidthColour},
    {"draw_rectangle_color", 9, F_DrawRectangleColour},
    {"draw_rectangle_colour", 9, F_DrawRectangleColour},
    {"draw_roundrect_color", 7, F_DrawRoundRectColour},
    {"draw_roundrect_colour", 7, F_DrawRoundRectColour},
    {"draw_roundrect_color_ext", 7, F_DrawRoundRectColourExt},
    {"draw_roundrect_colour_ext", 7, F_DrawRoundRectColourExt},
    {"draw_triangle_color", 10, F_DrawTriangleColour},
    {"draw_triangle_colour", 10, F_DrawTriangleColour},
    {"draw_circle_color", 6, F_DrawCircleColour},
    {"draw_circle_colour", 6, F_DrawCircleColour},
    {"draw_ellipse_color", 7, F_DrawEllipseColour},
    {"draw_ellipse_colour", 7, F_DrawEllipseColour},
    {"draw_get_circle_precision", 0, F_DrawGetCirclePrecision},
    {"draw_set_circle_precision", 1, F_DrawSetCirclePrecision},
    {"draw_primitive_begin", 1, F_DrawPrimitiveBegin},
    {"draw_primitive_begin_texture", 2, F_DrawPrimitiveBeginTexture},
    {"draw_primitive_end", 0, F_DrawPrimitiveEnd},
    {"draw_vertex", 2, F_DrawVertex},
    {"draw_vertex_color", 4, F_DrawVertexColour},
    {"draw_vertex_colour", 4, F_DrawVertexColour},
    {"draw_vertex_texture", 4, F_DrawVertexTexture},
    {"draw_vertex_texture_color", 6, F_DrawVertexTextureColour},
    {"draw_vertex_texture_colour", 6, F_DrawVertexTextureColour},
    {"sprite_get_uvs", 2, nullptr},
    {"font_get_uvs", 2, nullptr},
    {"font_get_info", 1, nullptr},
    {"font_cache_glyph", 2, nullptr},
    {"sprite_get_texture", 2, nullptr},
    {"sprite_get_info", 1, nullptr},
    {"font_get_texture", 1, nullptr},
    {"texture_get_width", 1, nullptr},
    {"texture_get_height", 1, nullptr},
    {"texture_preload", 1, nullptr},
    {"texture_set_priority", 2, nullptr},
    {"texture_global_scale", 1, nullptr},
    {"texture_get_uvs", 1, nullptr},
    {"draw_get_font", 0, nullptr},
    {"draw_set_font", 1, nullptr},
    {"draw_get_halign", 0, nullptr},
    {"draw_set_halign", 1, nullptr},
    {"draw_get_valign", 0, nullptr},
    {"draw_set_valign", 1, nullptr},
    {"string_width", 1, nullptr},
    {"string_height", 1, nullptr},
    {"string_width_ext", 3, nullptr},
    {"string_height_ext", 3, nullptr},
    {"draw_text", 3, nullptr},
    {"draw_text_ext", 5, nullptr},
    {"draw_text_transformed", 6, nullptr},
    {"draw_text_ext_transformed", 8, nullptr},
    {"draw_text_color", 8, nullptr},
    {"draw_text_colour", 8, nullptr},
    {"draw_text_transformed_color", 11, nullptr},
    {"draw_text_transformed_colour", 11, nullptr},
    {"draw_text_ext_color", 10, nullptr},
    {"draw_text_ext_colour", 10, nullptr},
    {"draw_text_ext_transformed_color", 13, nullptr},
    {"draw_text_ext_transformed_colour", 13, nullptr},
    {"draw_self", 0, nullptr},
    {"draw_sprite", 4, nullptr},
    {"draw_sprite_ext", 9, nullptr},
    {"draw_sprite_pos", 11, nullptr},
    {"draw_sprite_stretched", 6, nullptr},
    {"draw_sprite_stretched_ext", 8, nullptr},
    {"draw_sprite_part", 8, nullptr},
    {"draw_sprite_part_ext", 12, nullptr},
    {"draw_sprite_general", 16, nullptr},
    {"draw_sprite_tiled", 4, nullptr},
    {"draw_sprite_tiled_ext", 8, nullptr},
    {"shader_enable_corner_id", 1, F_ShaderEnableCornerId},
    {"surface_create", 2, F_SurfaceCreate},
    {"surface_create_ext", 3, F_SurfaceCreateExt},
    {"surface_resize", 3, F_SurfaceResize},
    {"surface_free", 1, F_SurfaceFree},
    {"surface_exists", 1, F_SurfaceExists},
    {"surface_get_width", 1, F_SurfaceGetWidth},
    {"surface_get_height", 1, F_SurfaceGetHeight},
    {"surface_get_texture", 1, F_SurfaceGetTexture},
    {"surface_get_target", 0, F_SurfaceGetTarget},
    {"surface_set_target", 1, F_SurfaceSetTarget},
    {"surface_get_target_ext", 1, F_SurfaceGetTargetExt},
    {"surface_set_target_ext", 2, F_SurfaceSetTargetExt},
    {"surface_reset_target", 0, F_SurfaceResetTarget},
    {"surface_depth_disable", 1, F_SurfaceDepthDisable},
    {"surface_get_depth_disable", 0, F_SurfaceGetDepthDisable},
    {"draw_surface", 3, F_DrawSurface},
    {"draw_surface_ext", 8, F_DrawSurfaceExt},
    {"draw_surface_stretched", 5, F_DrawSurfaceStretched},
    {"draw_surface_stretched_ext", 7, F_DrawSurfaceStretchedExt},
    {"draw_surface_part", 7, F_DrawSurfacePart},
    {"draw_surface_part_ext", 11, F_DrawSurfacePartExt},
    {"draw_surface_general", 15, F_DrawSurfaceGeneral},
    {"draw_surface_tiled", 3, F_DrawSurfaceTiled},
    {"draw_surface_tiled_ext", 7, F_DrawSurfaceTiledExt},
    {"surface_save", 2, F_SurfaceSave},
    {"surface_save_part", 6, F_SurfaceSavePart},
    {"surface_getpixel", 3, F_SurfaceGetPixel},
    {"surface_getpixel_ext", 3, F_SurfaceGetPixelExt},
    {"surface_copy", 4, F_SurfaceCopy},
    {"surface_copy_part", 8, F_SurfaceCopyPart},
    {"skeleton_animation_set", 1, nullptr},
    {"skeleton_animation_get", 0, nullptr},
    {"skeleton_animation_mix", 3, nullptr},
    {"skeleton_animation_set_ext", 2, nullptr},
    {"skeleton_animation_get_ext", 1, nullptr},
    {"skeleton_animation_get_duration", 1, nullptr},
    {"skeleton_animation_get_frames", 1, nullptr},
    {"skeleton_animation_clear", 1, nullptr},
    {"skeleton_skin_set", 2, nullptr},
    {"skeleton_skin_get", 2, nullptr},
    {"skeleton_attachment_set", 2, nullptr},
    {"skeleton_attachment_get", 2, nullptr},
    {"skeleton_attachment_create", 8, nullptr},
    {"skeleton_attachment_create_colour", 10, nullptr},
    {"skeleton_attachment_create_color", 10, nullptr},
    {"skeleton_collision_draw_set", 1, nullptr},
    {"skeleton_bone_data_get", 2, nullptr},
    {"skeleton_bone_data_set", 2, nullptr},
    {"skeleton_bone_state_get", 2, nullptr},
    {"skeleton_bone_state_set", 2, nullptr},
    {"draw_skeleton", 11, nullptr},
    {"draw_skeleton_time", 11, nullptr},
    {"draw_skeleton_instance", 4, nullptr},
    {"draw_skeleton_collision", 9, nullptr},
    {"draw_enable_skeleton_blendmodes", 1, F_DrawEnableSkeletonBlendModes},
    {"draw_get_enable_skeleton_blendmodes", 0, F_DrawGetEnableSkeletonBlendModes},
    {"skeleton_animation_list", 2, nullptr},
    {"skeleton_skin_list", 2, nullptr},
    {"skeleton_bone_list", 2, nullptr},
    {"skeleton_slot_list", 2, nullptr},
    {"skeleton_slot_data", 2, nullptr},
    {"skeleton_slot_data_instance", 1, nullptr},
    {"skeleton_slot_colour_set", 3, nullptr},
    {"skeleton_slot_color_set", 3, nullptr},
    {"skeleton_slot_colour_get", 1, nullptr},
    {"skeleton_slot_color_get", 1, nullptr},
    {"skeleton_slot_alpha_get", 1, nullptr},
    {"skeleton_animation_get_frame", 1, nullptr},
    {"skeleton_animation_set_frame", 2, nullptr},
    {"skeleton_animation_get_event_frames", 2, nullptr},
    {"skeleton_get_minmax", 0, nullptr},
    {"skeleton_get_num_bounds", 0, nullptr},
    {"skeleton_get_bounds", 1, nullptr},
    {"skeleton_find_slot", 3, nullptr},
    {"draw_enable_swf_aa", 1, F_DrawEnableSwfAA},
    {"draw_set_swf_aa_level", 1, F_DrawSetSwfAALevel},
    {"draw_get_swf_aa_level", 0, F_DrawGetSwfAALevel},
};

// Runs parallel to kRows: entry i belongs to row i. Entries stay null for rows with a callback of
// their own, since Graphics_ProvideBuiltin refuses those, so the two sources cannot compete for
// one row.
TRoutine g_provided[kGraphicsBuiltinRows] = {};

}  // namespace

// Writes count unconditionally, so it must not be null. The table is static and must not be freed.
// Its callback column shows only the library's own functions; ask Graphics_RowCallback for
// handed-in ones.
const GraphicsBuiltinRow* Graphics_BuiltinTable(int* count) {
    *count = kGraphicsBuiltinRows;
    return kRows;
}

// Finds the row by an exact, case-sensitive name match. The color and colour spellings are
// separate rows, so a module has to hand its callback in once for each. A later call for the same
// name replaces the earlier callback. Calls made after registration change g_provided but add
// nothing to the registry.
bool Graphics_ProvideBuiltin(const char* name, TRoutine callback) {
    // The loop trusts kGraphicsBuiltinRows to match the initialiser. Too many rows fail to
    // compile, but too few leave zeroed rows at the end whose null name would go to strcmp, so
    // change the constant whenever a row is added or removed.
    for (int i = 0; i < kGraphicsBuiltinRows; ++i) {
        if (std::strcmp(kRows[i].name, name) != 0) continue;
        if (kRows[i].callback) return false;
        g_provided[i] = callback;
        return true;
    }
    return false;
}

void Graphics_ClearProvidedBuiltins() {
    // The reference is needed so that the array entries themselves are cleared and not copies. Own
    // callbacks in kRows are constant and stay in place.
    for (TRoutine& r : g_provided) r = nullptr;
}

TRoutine Graphics_RowCallback(int row) {
    // An index out of range gives null just as an empty row does, so callers cannot tell the two
    // apart from the answer.
    if (row < 0 || row >= kGraphicsBuiltinRows) return nullptr;
    return kRows[row].callback ? kRows[row].callback : g_provided[row];
}

void Graphics_RegisterFunctions() {
    // Rows are added in ascending order because position in the table fixes a function's index. A
    // row with no callback is skipped, and a handed-in callback is registered with the argument
    // count from the table, not one chosen by its module.
    for (int i = 0; i < kGraphicsBuiltinRows; ++i)
        if (TRoutine callback = Graphics_RowCallback(i)) Code_Function_Add(kRows[i].name, callback, kRows[i].argc, 1);
}

// ---- pixel blocks and native entry points ---------------------------------------------------------

uint8_t* Pixels_SetOpaque(uint8_t* pixels, int width, int height) {
    // Both sides are widened before multiplying, since the product can pass the int range: 50000
    // by 50000 is 2500000000. A zero or negative size gives n = 0, which also stops a negative int
    // from turning into a huge size_t.
    const size_t n = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    // Alpha is byte 3 of each pixel and the other three bytes are untouched. Rows are taken as
    // tightly packed, so a block with padding between rows would be changed in the wrong places.
    for (size_t i = 0; i < n; ++i) pixels[4 * i + 3] = 0xFF;
    // Points one past the last pixel, for example pixels + 16 for a 2 by 2 block, so a caller can
    // carry on with a block that follows. For an empty size it is pixels itself.
    return pixels + 4 * n;
}

// Converts between RGBA and BGRA byte order in place; running it twice restores the block. Green
// and alpha keep their places, so it can run before or after Pixels_SetOpaque with the same
// outcome.
uint8_t* Pixels_SwapRedBlue(uint8_t* pixels, int width, int height) {
    const size_t n = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    for (size_t i = 0; i < n; ++i) std::swap(pixels[4 * i], pixels[4 * i + 2]);
    return pixels + 4 * n;
}

// Packed colours hold red in the low byte, then green, then blue: 0x00FF8040 splits into red 64,
// green 128 and blue 255.
int Colour_GetRed(int32_t colour) { return colour & 0xFF; }
int Colour_GetGreen(int32_t colour) { return (colour >> 8) & 0xFF; }
// The mask also removes bits that shifting a negative colour brings in from the sign, so -1 gives
// 255 and not -1.
int Colour_GetBlue(int32_t colour) { return (colour >> 16) & 0xFF; }

// The inverse of the three getters for parts from 0 to 255: (255, 128, 0) gives 255 + 32768 =
// 33023. Parts are added without masking, so a larger one carries into its neighbour: red 256
// reads back as red 0, green 1. Unsigned arithmetic keeps big inputs from overflowing a signed
// int.
int32_t Graphics_MakeColourRGB(int red, int green, int blue) {
    return static_cast<int32_t>(static_cast<uint32_t>(red) + static_cast<uint32_t>(green) * 256u +
                                static_cast<uint32_t>(blue) * 65536u);
}

// Fixes the first argument at 0 and returns Surface_SetTarget's answer unchanged, so native
// callers can see whether the target was accepted.
bool Graphics_SetSurfaceTarget(int id) { return Surface_SetTarget(0, id); }
