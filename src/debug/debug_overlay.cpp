/*
 * Paints the debug overlay over the frame and turns left-button releases into changes of the
 * overlay flag word. Each draw closes the frame's timing, derives the frame rate from the first
 * marker, passes a release on to the tap and button logic, and then paints the parts whose flags
 * are set. Painting happens between DebugOverlay_BeginDraw and DebugOverlay_EndDraw, which share
 * one saved copy of the GPU state and so must be paired and not nested. Text, bars and rectangles
 * are written straight into vertices reserved from the renderer's batch, and the two vertex
 * structs must match the sizes passed there.
 */
#include "debug/debug_overlay.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "assets/font.h"
#include "core/embedded_images.h"
#include "core/matrix.h"
#include "core/overlay_markers.h"
#include "core/switches.h"
#include "gfx/debug_font_texture.h"
#include "gfx/debug_overlay_hooks.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "script/world_services.h"

// The hidden gestures on the 10 × 10 grid of the window: the four corners clockwise from the
// top left, then the top left and the top right again, open the panel; four taps in turn
// on the first two cells of the top row open the menu.
const uint32_t kOverlayPanelSequence[kOverlayPanelTaps] = {
    0x010000, 0x010009, 0x010909, 0x010900, 0x010000, 0x010009, 0x010000,
};
const uint32_t kOverlayMenuSequence[kOverlayMenuTaps] = {
    0x000000, 0x000001, 0x000000, 0x000001, 0x000000, 0x000001, 0x000000, 0x000001,
};


namespace {

// The full window width stands for this many microseconds, about a fifteenth of a second. A 16,667
// µs frame therefore ends at a quarter of the width, x = 320 in a window 1280 wide, right by the
// first rule after the left edge.
constexpr float kReferenceFrameMicros = 66666.664f;
// Only bytes in this range produce a glyph; others just move the pen on by their cell width.
constexpr int kFontFirst = 33, kFontLast = 136;

// Entries may be null, so each use tests the pointer first and falls back to a default or leaves
// its part out.
DebugOverlaySources g_sources;
// Index of the next expected tap. Both sequences share it, because the panel sequence is followed
// only while the panel is closed and the menu sequence only while it is open.
int g_tapProgress = 0;
float g_currentFps = 0.0f;
// Holds the rate from the draw before, so the number on screen lags g_currentFps by one draw.
float g_shownFps = 0.0f;

// A single slot filled by DebugOverlay_BeginDraw and read back by DebugOverlay_EndDraw; a second
// begin before the end would overwrite the state to be restored.
struct SavedDraw {
    int depth, cull, lighting, fog;
    float view[16], projection[16];
};
SavedDraw g_saved;

// Two floats, a colour and three floats make the 24 bytes named as the vertex size in
// GR_D3D_AllocVertices; adding or reordering a field breaks the textured batches.
struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// Position first, then colour: 16 bytes, the size passed for untextured vertices.
struct ColourVertex {
    float x, y, z;
    uint32_t colour;
};

// The back buffer's size, at least 1 × 1.
void BackBuffer(int* w, int* h)
{
    *w = GR_D3D_GetBackBufferWidth();
    *h = GR_D3D_GetBackBufferHeight();
    // The clamp matters because the callers divide by these sizes, for the cursor scaling and the
    // half-pixel terms of the view matrix.
    if (*w < 1) *w = 1;
    if (*h < 1) *h = 1;
}

// Falls back to the back buffer's size when the source is unset, fails or reports an empty window,
// so the result is at least 1 × 1 and can be divided by.
void WindowSize(int* w, int* h)
{
    if (!g_sources.windowSize || !g_sources.windowSize(w, h) || *w < 1 || *h < 1) BackBuffer(w, h);
}

// Advances the one progress counter along `sequence`; true when it completes.
bool AdvanceTaps(const uint32_t* sequence, int length, float x, float y, int ww, int wh)
{
    // With ww = 1280, x = 640 gives 0.5 × 10 = column 5. The cast truncates towards zero, so a
    // slightly negative x would also land in column 0; the test below therefore checks x and y
    // themselves.
    const int column = static_cast<int>(x / static_cast<float>(ww) * 10.0f);
    const int row = static_cast<int>(y / static_cast<float>(wh) * 10.0f);
    if (x < 0 || y < 0 || column < 0 || column > 9 || row < 0 || row > 9) return false;  // progress stays
    // The counter may have been left by the other, differently long sequence, so an index outside
    // this one restarts at its first tap instead of reading past the array.
    if (g_tapProgress < 0 || g_tapProgress >= length) g_tapProgress = 0;
    const uint32_t entry = sequence[g_tapProgress];
    const int wantColumn = static_cast<int>(entry & 0xFF), wantRow = static_cast<int>((entry >> 8) & 0xFF);
    // Entry 0x010009 means column 9, row 0, tolerance 1, so columns 8 and 9 of rows 0 and 1 are
    // accepted.
    const int tolerance = static_cast<int>((entry >> 16) & 0xFF);
    if (std::abs(column - wantColumn) <= tolerance && std::abs(row - wantRow) <= tolerance) {
        if (++g_tapProgress >= length) {
            g_tapProgress = 0;
            return true;
        }
        return false;
    }
    // A tap in the wrong cell throws the progress away and is not tried as the first tap of a new
    // attempt.
    g_tapProgress = 0;
    return false;
}

// Writes six vertices, two triangles sharing the diagonal from (x0, y0) to (x1, y1); the caller
// must have reserved them.
void Quad(TexturedVertex* v, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
          uint32_t colour, float z)
{
    v[0] = {u0, v0, colour, x0, y0, z};
    v[1] = {u1, v0, colour, x1, y0, z};
    v[2] = {u1, v1, colour, x1, y1, z};
    v[3] = {u1, v1, colour, x1, y1, z};
    v[4] = {u0, v1, colour, x0, y1, z};
    v[5] = {u0, v0, colour, x0, y0, z};
}

void ColourRect(float x0, float y0, float x1, float y1, uint32_t colour, float z)
{
    // Four vertices as a strip, in the order bottom left, top left, bottom right, top right; any
    // other order would fold the two triangles over each other.
    auto* v = static_cast<ColourVertex*>(GR_D3D_AllocVertices(kPrimTriangleStrip, nullptr, 16, 4));
    if (!v) return;
    v[0] = {x0, y1, z, colour};
    v[1] = {x0, y0, z, colour};
    v[2] = {x1, y1, z, colour};
    v[3] = {x1, y0, z, colour};
}

// The centre of a texel in the font image's solid white block: bars and rules drawn with the
// font texture sampled there come out in their vertex colour, as untextured quads would, so
// they join the text in one batch.
constexpr float kWhiteU = 70.5f / 256.0f, kWhiteV = 38.5f / 128.0f;

void SolidQuad(TexturedVertex* v, float x0, float y0, float x1, float y1, uint32_t colour, float z)
{
    Quad(v, x0, y0, x1, y1, kWhiteU, kWhiteV, kWhiteU, kWhiteV, colour, z);
}

// A bar a marker, then the five rules at each quarter of the window (one pixel wide, on the
// column left of the quarter's edge, rows 8 to 19), under the text that follows: all in the
// font texture's batch, one draw with the frame-rate line.
void TimingBars(int ww)
{
    const OverlayTiming& t = g_OverlayTiming;
    // Pixels per microsecond.
    const float scale = static_cast<float>(ww) / kReferenceFrameMicros;
    if (!g_DebugFontTexture) return;
    // Six vertices for each marker's bar and for each of the five rules, reserved together; every
    // one of them is filled below.
    auto* v = static_cast<TexturedVertex*>(
        GR_D3D_AllocVertices(kPrimTriangles, g_DebugFontTexture, 24, (t.count + 5) * 6));
    if (!v) return;
    for (int i = 0; i < t.count; ++i) {
        const OverlayMarker& m = t.records[i];
        const float x0 = static_cast<float>(m.start - t.frameStart) * scale;
        // A marker whose end does not lie after its start gets a bar of no width rather than one
        // running backwards, and still fills its six vertices.
        const float x1 = static_cast<float>((m.end > m.start ? m.end : m.start) - t.frameStart) * scale;
        SolidQuad(v + 6 * i, x0, 10, x1, 20, m.colour, 0.5f);
    }
    for (int k = 0; k <= 4; ++k) {
        // The quarter is an integer division: for ww = 1366 it is 341, so the last rule has its
        // right edge at 1364, not 1366.
        const float x = static_cast<float>(k * (ww / 4));
        SolidQuad(v + 6 * (t.count + k), x - 1, 8, x, 20, 0xFFFFFFFFu, 0.4f);
    }
}



// A result as large as the buffer or larger means the text was cut to fit, which the callers
// accept; only a negative result, a formatting error, makes them draw nothing.
int Vformat(char* out, size_t size, const char* format, va_list args)
{
    const int n = std::vsnprintf(out, size, format, args);
    return n < 0 ? -1 : n;
}

}  // namespace

void DebugOverlay_Triangles(const float* xy, int count)
{
    if (!xy || count < 1) return;
    // The count is in vertices, three to a triangle: 6 gives two triangles and reads 12 floats
    // from xy.
    auto* v = static_cast<ColourVertex*>(GR_D3D_AllocVertices(kPrimTriangles, nullptr, 16, count));
    if (!v) return;
    for (int i = 0; i < count; ++i) v[i] = {xy[2 * i], xy[2 * i + 1], 0.0f, kOverlayVirtualKeyColour};
}

void DebugOverlay_SetSources(const DebugOverlaySources& sources) { g_sources = sources; }
int DebugOverlay_TapProgress() { return g_tapProgress; }
void DebugOverlay_ResetTaps() { g_tapProgress = 0; }
float DebugOverlay_CurrentFps() { return g_currentFps; }

// Clears the marker stack and the open-frame flag, so the first draw starts its timing afresh.
void DebugOverlay_Init()
{
    g_OverlayTiming.depth = 0;
    g_OverlayTiming.frameOpen = false;
    GR_CreateDebugFontTexture();  // the renderer's, made with the device: here only when missing
}

void DebugOverlay_Quit()
{
    // The font texture is the renderer's: it goes with the device.
}

// While the panel is closed only the opening sequence is followed, and the early return keeps the
// completing tap from also being tested against the panel's buttons.
void DebugOverlay_HandleRelease(float x, float y, int ww, int wh)
{
    uint32_t& flags = g_CommandLine.debugOverlayFlags;
    if (!(flags & kOverlayPanel)) {
        if (AdvanceTaps(kOverlayPanelSequence, kOverlayPanelTaps, x, y, ww, wh)) flags |= kOverlayPanel;
        return;
    }
    // The hit box of the CLOSE label that DebugOverlay_Draw prints at (ww - 80, 80); for ww = 1280
    // it is x between 1200 and 1264. Label and box must be moved together.
    if (x > static_cast<float>(ww - 80) && x < static_cast<float>(ww - 16) && y >= 81 && y <= 95) {
        // The menu bit goes too, so a reopened panel starts without its menu. The frame-rate and
        // audio bits stay, and those displays continue without the panel.
        flags &= ~(kOverlayPanel | kOverlayMenu);
    }
    if (flags & kOverlayMenu) {
        // The two toggle boxes lie over the labels printed at (10, 10) and (10, 30), and must
        // follow them if they move.
        if (x >= 11 && x <= 73 && y >= 11 && y <= 25) {
            flags ^= kOverlayFps;
        } else if (x > 10 && x < 74 && y > 30 && y < 46) {
            flags ^= kOverlayAudioSources;
        }
    } else if (AdvanceTaps(kOverlayMenuSequence, kOverlayMenuTaps, x, y, ww, wh)) {
        flags |= kOverlayMenu;
    }
}

// Runs in a strict order: timing is closed before anything is painted, input is handled next, and
// painting comes last.
void DebugOverlay_Draw()
{
    OverlayTiming& t = g_OverlayTiming;
    // Without an open frame the records could be stale, so a new one is started before the stack
    // is closed.
    if (!t.frameOpen) DebugOverlay_BeginFrameTiming();
    if (t.depth > 0) t.records[t.stack[t.depth - 1]].end = DebugOverlay_Now();
    t.depth = 0;
    // Record 0 spans the frame. A length of 16,667 µs gives 1000000 / 16667 = 59.99, which the
    // text line truncates to 59; no record or no length gives a rate of 0 instead of a division by
    // zero.
    const uint64_t frame = t.count > 0 ? t.records[0].end - t.records[0].start : 0;
    // Must come before the new rate is stored, since it keeps the previous one for display.
    g_shownFps = g_currentFps;
    g_currentFps = frame > 0 ? 1000000.0f / static_cast<float>(frame) : 0.0f;
    g_EventContext.fpsReal = g_currentFps;

    int W = 1, H = 1, ww = 1, wh = 1;
    BackBuffer(&W, &H);
    WindowSize(&ww, &wh);
    if (g_sources.leftReleased && g_sources.leftReleased()) {
        int mx = 0, my = 0, RW = W, RH = H;
        if (g_sources.cursor) g_sources.cursor(&mx, &my);
        // A missing room size leaves the back buffer's size in place, which makes the scaling
        // below a factor of one.
        if (g_sources.roomSize && (!g_sources.roomSize(&RW, &RH) || RW < 1 || RH < 1)) {
            RW = W;
            RH = H;
        }
        DebugOverlay_HandleRelease(static_cast<float>(RW) * static_cast<float>(mx) / static_cast<float>(W),
                                   static_cast<float>(RH) * static_cast<float>(my) / static_cast<float>(H), ww, wh);
    }
    // Read after the release is handled, so a toggle or a close already shows in this same draw.
    const uint32_t flags = g_CommandLine.debugOverlayFlags;
    // The menu bit is left out because the menu is painted only as part of the panel; alone it
    // would open an empty draw.
    if (flags & (kOverlayFps | kOverlayPanel | kOverlayAudioSources | kOverlaySyncGroups)) {
        DebugOverlay_BeginDraw();
        if (flags & kOverlayFps) {
            TimingBars(ww);
            DebugOverlay_Printf(0, 0, 0xFF000000u, 0xFFFFFFFFu, "%dfps\t\t(%d)(%d)", static_cast<int>(g_shownFps),
                                t.counters[0], t.counters[1]);
        }
        if (flags & kOverlayPanel) {
            DebugOverlay_FillRect(0, 0, static_cast<float>(ww), 100, 0xC0000000u);
            const bool marker = g_sources.loaderMarker && g_sources.loaderMarker();
            DebugOverlay_PrintCentredIn(40, ww, 0xFFFFFFFFu, "Tarnwick Games Caddow v%d.%d(%d)[%s]%c", 1, 0, 999,
                                        "r32908", marker ? '*' : ' ');
            const char* name = g_sources.gameName ? g_sources.gameName() : nullptr;
            // With no game name the whole line is left out, version included.
            if (name) {
                DebugOverlay_PrintCentredIn(54, ww, 0xFFFFFFFFu, "Game : %s v%d.%d", name,
                                            g_sources.versionMajor ? g_sources.versionMajor() : 0,
                                            g_sources.versionMinor ? g_sources.versionMinor() : 0);
            }
            DebugOverlay_PrintAt(ww - 80, 80, 0xFFFFFFFFu, "%s", "CLOSE");
            if (flags & kOverlayMenu) {
                DebugOverlay_PrintAt(10, 10, 0xFFFFFFFFu, "%s", (flags & kOverlayFps) ? "FPS : ON" : "FPS : OFF");
                DebugOverlay_PrintAt(10, 30, 0xFFFFFFFFu, "%s",
                                     (flags & kOverlayAudioSources) ? "AUDIO : ON" : "AUDIO : OFF");
            }
        }
        // Called inside the begin and end pair, so these displays inherit the overlay's pixel
        // projection and render states.
        if ((flags & kOverlayAudioSources) && g_sources.drawAudioSources) g_sources.drawAudioSources();
        if ((flags & kOverlaySyncGroups) && g_sources.drawSyncGroups) g_sources.drawSyncGroups();
        DebugOverlay_EndDraw();
    }
    // Done even when nothing was painted; otherwise the next draw would take this frame's timing
    // for its own.
    t.frameOpen = false;
}

void DebugOverlay_BeginDraw()
{
    // Matched by the Pop at the end of DebugOverlay_EndDraw; the four states and two matrices are
    // also read by hand so that they can be set back explicitly.
    g_GPUState.Push();
    g_saved.depth = g_GPUState.GetRenderState(1);
    g_saved.cull = g_GPUState.GetRenderState(8);
    g_saved.lighting = g_GPUState.GetRenderState(21);
    g_saved.fog = g_GPUState.GetRenderState(13);
    GR_D3D_GetMatrix(kMatrixView, g_saved.view);
    GR_D3D_GetMatrix(kMatrixProjection, g_saved.projection);
    g_GPUState.SetRenderState(1, 0);
    g_GPUState.SetRenderState(8, 0);
    g_GPUState.SetRenderState(21, 0);
    g_GPUState.SetRenderState(13, 0);
    g_GPUState.SetRenderState(12, 1);
    int W = 1, H = 1;
    BackBuffer(&W, &H);
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GR_D3D_SetMatrix(kMatrixWorld, identity);
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Moves the origin from the centre of the view to the top left corner. For 1280 × 720 the
    // shifts are -640 and -360, each adjusted by a small fraction of a pixel.
    view[12] = -static_cast<float>(W / 2) - 1.0f / static_cast<float>(W);
    view[13] = 1.0f / static_cast<float>(H) - static_cast<float>(H / 2);
    // Puts the overlay halfway between the near plane at 1 and the far plane at 32,000, so the
    // small z values used here stay well inside both.
    view[14] = 16000.0f;
    GR_D3D_SetMatrix(kMatrixView, view);
    float projection[16];
    // The negative height turns the y axis over, so y grows downwards as in window coordinates.
    Matrix_BuildOrtho(projection, static_cast<float>(W), -static_cast<float>(H), 1.0f, 32000.0f);
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    GR_D3D_SetTexture(0, g_DebugFontTexture);
}

void DebugOverlay_EndDraw()
{
    // Must come first: vertices still waiting in the batch would otherwise be drawn with the
    // restored matrices and states.
    GR_D3D_FlushVertices();
    GR_D3D_SetTexture(0, nullptr);
    g_GPUState.SetRenderState(1, g_saved.depth);
    g_GPUState.SetRenderState(8, g_saved.cull);
    g_GPUState.SetRenderState(21, g_saved.lighting);
    g_GPUState.SetRenderState(13, g_saved.fog);
    g_GPUState.SetRenderState(12, 1);
    GR_D3D_SetMatrix(kMatrixView, g_saved.view);
    GR_D3D_SetMatrix(kMatrixProjection, g_saved.projection);
    g_GPUState.Pop();
}

// Returns the distance the pen moved, even when no font texture or no vertices are available. A
// negative maxCount takes the whole text, and sx and sy scale the glyph cells.
float DebugOverlay_DrawText(float x, float y, float sx, float sy, uint32_t colour, const char* text, int maxCount)
{
    if (!text) return 0;
    int length = static_cast<int>(std::strlen(text));
    if (maxCount >= 0 && maxCount < length) length = maxCount;
    // Starting on a whole pixel keeps unscaled glyphs aligned with the pixel grid.
    const float start = std::trunc(x);
    float pen = start;
    const float top = std::trunc(y);
    TexturedVertex* v = length > 0 && g_DebugFontTexture
                            ? static_cast<TexturedVertex*>(GR_D3D_AllocVertices(kPrimTriangles, g_DebugFontTexture, 24,
                                                                                length * 6))
                            : nullptr;
    // Counts glyphs actually written, so they lie packed at the front of the reservation and the
    // unused rest is one block at its end.
    int used = 0;
    for (int i = 0; i < length; ++i) {
        // Through uint8_t, because a byte above 127 could otherwise become a negative cell index.
        const int c = static_cast<uint8_t>(text[i]);
        if (c == '\t') {
            // Tab stops are every 64 pixels from the left of the drawing area, not from the start
            // of the text: a pen at 70 goes to 128, and one exactly on 128 stays there.
            pen = std::ceil(pen / 64.0f) * 64.0f;
            continue;
        }
        const DebugCell cell = DebugCellOf(c);
        const float width = static_cast<float>(cell.w) * sx;
        if (c == ' ' || c > kFontLast || c < kFontFirst) {
            pen += width;
            continue;
        }
        if (v) {
            Quad(v + used * 6, pen, top, pen + width, top + static_cast<float>(cell.h) * sy, cell.x / 256.0f,
                 cell.y / 128.0f, (cell.x + cell.w) / 256.0f, (cell.y + cell.h) / 128.0f, colour, 0.7f);
            ++used;
        }
        pen += width;
    }
    // Reserved vertices that were not filled (spaces, tabs) draw nothing: triangles of no area.
    if (v && used < length) std::memset(static_cast<void*>(v + used * 6), 0, sizeof(TexturedVertex) * 6 * (length - used));
    return pen - start;
}

// Draws the text four times in the shadow colour, one pixel off along each diagonal, and then once
// on top in its own colour. The result is the advance plus 2, for the pixel of shadow on either
// side.
int DebugOverlay_Printf(int x, int y, uint32_t shadow, uint32_t colour, const char* format, ...)
{
    if (!format) return 0;
    char text[2048];
    va_list args;
    va_start(args, format);
    const int n = Vformat(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return 0;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    DebugOverlay_DrawText(fx - 1, fy - 1, 1, 1, shadow, text, -1);
    DebugOverlay_DrawText(fx + 1, fy - 1, 1, 1, shadow, text, -1);
    DebugOverlay_DrawText(fx - 1, fy + 1, 1, 1, shadow, text, -1);
    DebugOverlay_DrawText(fx + 1, fy + 1, 1, 1, shadow, text, -1);
    return static_cast<int>(DebugOverlay_DrawText(fx, fy, 1, 1, colour, text, -1)) + 2;
}

void DebugOverlay_PrintCentred(int y, uint32_t shadow, uint32_t colour, const char* text)
{
    if (!text) return;
    int W = 1, H = 1;
    BackBuffer(&W, &H);
    // For W = 1280 and a text 100 wide, x is 1181 / 2 = 590. The text goes through "%s" so that a
    // percent sign in it is not read as a format.
    DebugOverlay_Printf((W - DebugOverlay_TextWidth(text, -1) + 1) / 2, y, shadow, colour, "%s", text);
}

void DebugOverlay_PrintCentredIn(int y, int width, uint32_t colour, const char* format, ...)
{
    if (!format) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    const int n = Vformat(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    // Can end in a half, such as 590.5 for a width of 1280 and a text of 100;
    // DebugOverlay_DrawText truncates it to 590.
    const float x = static_cast<float>(width + 1 - DebugOverlay_TextWidth(text, -1)) * 0.5f;
    DebugOverlay_DrawText(x, static_cast<float>(y), 1, 1, colour, text, -1);
}

void DebugOverlay_PrintAt(int x, int y, uint32_t colour, const char* format, ...)
{
    if (!format) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    const int n = Vformat(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    DebugOverlay_DrawText(static_cast<float>(x), static_cast<float>(y), 1, 1, colour, text, -1);
}

// Sums unscaled cell widths without drawing; the loop stops at the terminator even when maxCount
// is larger.
int DebugOverlay_TextWidth(const char* text, int maxCount)
{
    if (!text) return 0;
    int width = 0;
    for (int i = 0; text[i] && (maxCount < 0 || i < maxCount); ++i) width += DebugCellOf(static_cast<uint8_t>(text[i])).w;
    return width;
}

void DebugOverlay_FillRect(float x, float y, float w, float h, uint32_t colour) { ColourRect(x, y, x + w, y + h, colour, 0); }

// Hands the renderer the four entry points it calls; the table is a local, passed on once it is
// filled.
void DebugOverlay_Install()
{
    DebugOverlayBackEnd table;
    table.init = DebugOverlay_Init;
    table.beginFrameTiming = DebugOverlay_BeginFrameTiming;
    table.draw = DebugOverlay_Draw;
    table.quit = DebugOverlay_Quit;
    GR_SetDebugOverlayBackEnd(table);
}

