// Frame, view area and matrices (see frame_view.h).
#include "gfx/debug_overlay_hooks.h"
#include "core/profiler_core.h"
#include "gfx/frame_view.h"
#include "gfx/vertex_buffers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/clock.h"
#include "core/console.h"
#include "core/matrix.h"
#include "core/memory_manager.h"
#include "gfx/camera_hooks.h"
#include "gfx/colour.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_display.h"
#include "gfx/gpu_pacing.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/primitives.h"
#include "gfx/font_texture_hooks.h"
#include "gfx/sprite_draw_hooks.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "platform/platform.h"
#include "script/world_services.h"
#include "world/motion_grid.h"

// The size drawn to, held to the window at GR_D3D_Init and to the back buffer in GR_SetScreenSize.
int g_ScreenWidth = 0;
int g_ScreenHeight = 0;
IntRect g_Viewport = {0, 0, 0, 0};
// The view rectangle as asked for, with its angle; g_VisibleArea holds the upright box derived
// from it, unless GR_SetVisibleRect has set that box directly.
ViewRect g_ViewArea = {0, 0, 0, 0, 0};
AreaRect g_VisibleArea = {0, 0, 0, 0};
// Current only just after GR_UpdateLocalCullBounds: the edges of what shows, in coordinates from
// before the world matrix.
AreaRect g_LocalCullBounds = {0, 0, 0, 0};
// Starts true so that the first use computes the bounds instead of trusting the zeroed key.
bool g_CullBoundsDirty = true;
bool g_ProjectionIs2D = true;
float g_DrawDepth = 0.0f;

namespace {

constexpr float kDegToRad = 0.017453292f;

unsigned g_initFlags = 0;
// Microseconds spent in the last present without its vsync wait, 0 after a frame that was not
// presented.
int64_t g_presentTime = 0;
Matrix44 g_worldStack[kWorldStackSize];
// Index of the last saved matrix; -1 means the stack is empty.
int g_worldTop = -1;

void Identity(float* m) {
    std::memset(m, 0, 64);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void GetWorld(float* m) { GR_D3D_GetMatrix(kMatrixWorld, m); }
// Setting the world through here marks the cull bounds stale, since they are kept in the space the
// world matrix maps from.
void SetWorld(const float* m) {
    GR_D3D_SetMatrix(kMatrixWorld, m);
    GR_InvalidateCullBounds();
}
// Points are row vectors, as GR_TransformPoint shows, so the new transform acts after those
// already in the world matrix. Adding a translation of 10 and then a scale of 2 takes x = 1 to 22.
void PostMultiplyWorld(const float* r) {
    float w[16];
    GetWorld(w);
    Matrix_Multiply(w, w, r);
    SetWorld(w);
}

void StoreViewport(int x, int y, int w, int h) {
    // Vertices already batched belong to the old viewport, so they have to be drawn before it
    // changes.
    GR_D3D_FlushVertices();
    g_Viewport = {x, y, w, h};
    GR_D3D_SetViewport(x, y, w, h);
}

// The look-at view and orthographic projection of a 2-D view rectangle.
void Build2D(float x, float y, float w, float h, float angle, float* view, float* projection) {
    const float r = angle * kDegToRad;
    // Eye and target share x and y, so the view looks straight along z at the rectangle's centre.
    // A view of 640 by 480 at the origin puts the eye at (320, 240, -16000).
    const float eye[3] = {x + w / 2, y + h / 2, -16000.0f};
    const float at[3] = {x + w / 2, y + h / 2, 0.0f};
    const float up[3] = {std::sin(-r), std::cos(-r), 0.0f};
    Matrix_BuildLookAt(view, eye, at, up);
    // The negative height makes y grow downwards. Seen from the eye at z = -16000, the planes at 1
    // and 32000 hold z from -15999 to 16000.
    Matrix_BuildOrtho(projection, w, -h, 1.0f, 32000.0f);
}

}  // namespace

void Matrix44::SetIdentity() { Identity(m); }

// Inverts by cofactors: inv is filled with the transposed cofactors, then divided by the
// determinant. A determinant of 0 answers 0 and leaves the matrix as it was.
int Matrix44::Invert() {
    const float* a = m;
    // The result needs its own array, because every term still reads the source elements.
    float inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // The first row times the first column of cofactors gives the determinant, so nothing has to
    // be expanded again.
    const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (det == 0.0f) return 0;
    const float r = 1.0f / det;
    for (int i = 0; i < 16; ++i) m[i] = inv[i] * r;
    return 1;
}

unsigned GR_GetInitFlags() { return g_initFlags; }

namespace {

// Page and texture drawing reads the frame's depth, the draw alpha, the visible area and the
// active camera's projection from here.
TexturePageHooks CoreTexturePageHooks() {
    TexturePageHooks h;
    h.drawDepth = [] { return g_DrawDepth; };
    h.drawAlpha = GR_GetAlpha;
    h.visibleArea = GR_VisibleWorldArea;
    h.planeMap = GR_TiledPlaneMap;
    h.cameraIs3D = Camera_ActiveIs3D;
    return h;
}

}  // namespace

bool GR_D3D_Init(int width, int height, unsigned flags) {
    int windowWidth = width, windowHeight = height;
    IPlatform* platform = Platform_Get();
    // Without a window the requested size stands on its own; with one, the smaller value wins on
    // each axis.
    if (platform && platform->HasWindow()) platform->GetClientSize(&windowWidth, &windowHeight);
    g_ScreenWidth = std::min(width, windowWidth);
    g_ScreenHeight = std::min(height, windowHeight);
    g_initFlags = flags;
    GPUState_InstallBatchHooks();
    // A failed device does not end the set-up: the view and hooks below are still put in place,
    // and the failure is reported at the end. The viewport waits on the device and the debug
    // overlay on this result.
    const bool result = GR_D3D_InitDevice(g_ScreenWidth, g_ScreenHeight, flags);
    float identity[16];
    Identity(identity);
    GR_D3D_SetMatrix(kMatrixWorld, identity);
    g_GPUState.Reset();
    GR_ResetRenderState();
    GR_D3D_Clear(0, 1.0f, 0, kClearColour | kClearDepth);
    const int backWidth = GR_D3D_GetBackBufferWidth(), backHeight = GR_D3D_GetBackBufferHeight();
    if (GR_D3D_Device()) StoreViewport(0, 0, backWidth, backHeight);
    // The first view spans the whole back buffer rather than the screen size above, at one unit to
    // a pixel.
    GR_SetViewArea2D(0, 0, static_cast<float>(backWidth), static_cast<float>(backHeight), 0);
    g_WorldHooks.invalidateCullBounds = GR_InvalidateCullBounds;
    GR_D3D_SetScreenSizeHook(GR_SetScreenSize);
    TexturePage_SetHooks(CoreTexturePageHooks());
    SpriteDraw_InstallHooks();
    if (result && GR_DebugOverlayBackEnd().init) GR_DebugOverlayBackEnd().init();
    FontTextures_InstallHooks();
    Surface_InstallBufferAccess(true);
    g_GridDrawRectangle = [](float x1, float y1, float x2, float y2, int32_t c) {
        GR_DrawRectangleColour(x1, y1, x2, y2, c, c, c, c, false);
    };
    // The white texture untextured primitives draw with is the back end's own, made with
    // the device (it joins the texture table once the registry exists).
    return result;
}

// Surfaces and the GPU copies of vertex buffers are released while the device still exists; the
// hooks that GR_D3D_Init installed are cleared after it is shut down.
void GR_Shutdown() {
    if (GR_DebugOverlayBackEnd().quit) GR_DebugOverlayBackEnd().quit();
    Surface_FreeAll();
    VertexBuffer_ReleaseGPUCopies();
    GR_D3D_Shutdown();
    GR_D3D_SetBatchHooks(BatchHooks{});
    GR_D3D_SetScreenSizeHook(nullptr);
    TexturePage_SetHooks({});
    SpriteDraw_RemoveHooks();
    FontTextures_RemoveHooks();
    Surface_InstallBufferAccess(false);
    g_GridDrawRectangle = nullptr;
    // Cleared only while it is still this file's function, so a callback that someone else has put
    // there since survives.
    if (g_WorldHooks.invalidateCullBounds == GR_InvalidateCullBounds) g_WorldHooks.invalidateCullBounds = nullptr;
}

bool GR_ApplyDisplayMode() {
    // Surfaces go first and stay gone even when the mode change fails.
    Surface_FreeAll();
    if (!GR_D3D_ApplyDisplayMode()) return false;
    GR_D3D_Clear(0, 1.0f, 0, kClearColour | kClearDepth);
    // In layers mode the state held in g_GPUState is applied again; otherwise everything starts
    // from the reset state.
    if (g_LayersMode)
        g_GPUState.ReapplyAll();
    else
        GR_ResetRenderState();
    return true;
}

void GR_ApplyPendingWindowSize() { GR_D3D_ApplyPendingWindowSize(); }

void GR_SetScreenSize(int width, int height) {
    // A request beyond the back buffer is cut to it: 1920 by 1080 on a buffer of 1280 by 720
    // becomes 1280 by 720. The test for no change comes after the cut, so a repeated oversized
    // request leaves the current view alone.
    width = std::min(width, GR_D3D_GetBackBufferWidth());
    height = std::min(height, GR_D3D_GetBackBufferHeight());
    if (width == g_ScreenWidth && height == g_ScreenHeight) return;
    g_ScreenWidth = width;
    g_ScreenHeight = height;
    if (GR_D3D_Device()) StoreViewport(0, 0, width, height);
    GR_SetViewArea2D(0, 0, static_cast<float>(width), static_cast<float>(height), 0);
}

void GR_GetScreenSize(int* width, int* height) {
    if (width) *width = g_ScreenWidth;
    if (height) *height = g_ScreenHeight;
}

bool Start_Frame() {
    // A false answer means that no scene was begun.
    if (!GR_D3D_Device()) return false;
    ProfileScope profile(ProfileSection::Start_Frame);
    GR_D3D_BeginScene();
    return true;
}

bool End_Frame(bool present) {
    if (!GR_D3D_Device()) return false;
    {
        // The inner block ends the profile scope before presenting, so the time spent in the
        // present or in the wait for the blank is not counted as End_Frame.
        ProfileScope profile(ProfileSection::End_Frame);
        GR_D3D_EndScene();
    }
    ++g_DebugFrameCounter;
    if (present) {
        const uint64_t t0 = Timer_GetMicroseconds();
        GR_D3D_Present();
        // The wait is taken out to leave the cost of the present itself: 16000 microseconds with a
        // wait of 15000 is stored as 1000.
        g_presentTime = static_cast<int64_t>(Timer_GetMicroseconds() - t0) - GR_D3D_LastVsyncWait();
    } else {
        GR_D3D_WaitForVBlank();
        g_presentTime = 0;
    }
    return true;
}

int64_t GR_GetPresentTime() { return g_presentTime; }

void GR_SetVisibleArea(float x, float y, float w, float h, float angle) {
    if (std::fabs(angle) < 0.001f) {
        // An upright view gets just under one unit of slack on each side.
        g_VisibleArea = {x - 0.999f, y - 0.999f, x + w + 0.999f, y + h + 0.999f};
        return;
    }
    const float r = angle * kDegToRad;
    const float c = std::fabs(std::cos(r)), s = std::fabs(std::sin(r));
    // W and H are the sides of the upright box around the rectangle turned about its centre. A 200
    // by 100 view at the origin, turned 90 degrees, gives 100 by 200, so the area runs from (50,
    // -50) to (150, 150).
    const float W = c * w + s * h, H = s * w + c * h;
    g_VisibleArea = {x + (w - W) / 2, y + (h - H) / 2, x + (w + W) / 2, y + (h + H) / 2};
}

void GR_SetCurrentViewArea(float x, float y, float w, float h, float angle) {
    g_ViewArea = {x, y, w, h, angle};
    GR_SetVisibleArea(x, y, w, h, angle);
}

void GR_SetVisibleRect(float left, float top, float right, float bottom) { g_VisibleArea = {left, top, right, bottom}; }

// Sets both the recorded view area and the matrices, whereas GR_SetProjectionOrtho2D sets the
// matrices and leaves g_ViewArea and g_VisibleArea alone.
void GR_SetViewArea2D(float x, float y, float w, float h, float angle) {
    GR_SetCurrentViewArea(x, y, w, h, angle);
    float view[16], projection[16];
    Build2D(x, y, w, h, angle, view, projection);
    GR_D3D_SetMatrices(nullptr, view, projection);
}

void GR_SetProjectionOrtho2D(float x, float y, float w, float h, float angle) {
    float view[16], projection[16];
    Build2D(x, y, w, h, angle, view, projection);
    GR_D3D_SetMatrix(kMatrixView, view);
    GR_InvalidateCullBounds();
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    GR_InvalidateCullBounds();
    g_ProjectionIs2D = true;
}

void GR_Flush() { GR_D3D_FlushVertices(); }

void GR_SetViewport(int x, int y, int w, int h) {
    // Without a device g_Viewport keeps its old value too.
    if (!GR_D3D_Device()) return;
    StoreViewport(x, y, w, h);
}

void GR_InvalidateCullBounds() { g_CullBoundsDirty = true; }

namespace {

// What the cull bounds were last taken back through. A view or projection a game sets by hand
// goes through no path that marks the bounds stale, so each use compares what they depend on.
// Everything the visible area is taken from: the matrices, the viewport and the part of it its
// target holds, the draw's depth and the frame's area.
struct CullKey {
    float world[16], view[16], projection[16];
    int viewport[4], shown[4];
    float depth;
    AreaRect visible;
};
CullKey g_cullKey;
bool g_cullBounded = false;

}  // namespace

bool GR_UpdateLocalCullBounds() {
    CullKey key;
    // The key is compared byte by byte, so padding has to be cleared as well. Values that are
    // equal but differ in bits, such as 0.0 and -0.0, cost only a fresh computation.
    std::memset(&key, 0, sizeof key);
    GR_D3D_GetMatrix(kMatrixWorld, key.world);
    GR_D3D_GetMatrix(kMatrixView, key.view);
    GR_D3D_GetMatrix(kMatrixProjection, key.projection);
    GR_D3D_GetViewport(&key.viewport[0], &key.viewport[1], &key.viewport[2], &key.viewport[3]);
    GR_D3D_GetShownViewport(&key.shown[0], &key.shown[1], &key.shown[2], &key.shown[3]);
    key.depth = g_DrawDepth;
    key.visible = g_VisibleArea;
    // The flag alone would miss matrices set by another path, and the key is what catches those.
    if (!g_CullBoundsDirty && std::memcmp(&key, &g_cullKey, sizeof key) == 0) return g_cullBounded;
    float area[4];
    g_cullBounded = GR_VisibleWorldArea(area);
    // The area is filled even when the answer is false: it then holds g_VisibleArea, so the bounds
    // are never left unset.
    g_LocalCullBounds = {area[0], area[1], area[2], area[3]};
    g_cullKey = key;
    g_CullBoundsDirty = false;
    return g_cullBounded;
}

bool GR_VisibleWorldArea(float area[4]) { return GR_VisibleWorldAreaAt(g_DrawDepth, area); }

bool GR_TiledPlaneMapAt(float depth, TiledPlaneMap* out) {
    float world[16], view[16], projection[16], m[16];
    GR_D3D_GetMatrix(kMatrixWorld, world);
    GR_D3D_GetMatrix(kMatrixView, view);
    GR_D3D_GetMatrix(kMatrixProjection, projection);
    // World, then view, then projection, the order in which a row vector meets them.
    Matrix_Multiply(m, world, view);
    Matrix_Multiply(m, m, projection);
    // A draw lies in the plane z = depth, so its clip X, Y and W follow from (x, y, 1) through a
    // 3 x 3 map whatever the matrices do with z: a world with no depth, or a perspective, still
    // takes the plane back, unless the map flattens it.
    const double d = depth;
    // The rows stand for x, y and the constant 1, the columns for clip X, Y and W. Clip Z is
    // dropped, and the fixed depth folds the z row into the constant one.
    const double h[3][3] = {{m[0], m[1], m[3]},
                            {m[4], m[5], m[7]},
                            {d * m[8] + m[12], d * m[9] + m[13], d * m[11] + m[15]}};
    double adj[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Stepping the indices round in a cycle gives each cofactor its sign without a
            // separate factor, and taking rows from c and columns from r transposes it. For r = 0,
            // c = 1 this is h[2][1] * h[0][2] - h[2][2] * h[0][1].
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            adj[r][c] = h[r1][c1] * h[r2][c2] - h[r1][c2] * h[r2][c1];
        }
    const double det = h[0][0] * adj[0][0] + h[0][1] * adj[1][0] + h[0][2] * adj[2][0];
    // A map that flattens the plane has determinant 0 and cannot be taken back; the second test
    // stops NaN and infinity. *out is untouched in either case.
    if (!(det != 0) || !std::isfinite(det)) return false;
    std::memcpy(out->adj, adj, sizeof adj);
    // The adjugate is stored undivided, so whoever uses it must divide by det, as
    // GR_VisibleWorldAreaAt does.
    out->det = det;
    // The pixels that show: the viewport within its target. A port that misses a target of known
    // size shows none (a tiled draw then answers at once, however large the port); only where the
    // target's size is not known does the whole viewport stand for it.
    GR_D3D_GetViewport(&out->vx, &out->vy, &out->vw, &out->vh);
    GR_D3D_GetShownViewport(&out->sx, &out->sy, &out->sw, &out->sh);
    // A null target stands for the back buffer, so the size is then asked of that.
    const GRTexture* target = GR_D3D_GetRenderTarget(0);
    const bool sized = target ? target->width > 0 && target->height > 0
                              : GR_D3D_GetBackBufferWidth() > 0 && GR_D3D_GetBackBufferHeight() > 0;
    if (!sized && (out->sw <= 0 || out->sh <= 0))
        out->sx = out->vx, out->sy = out->vy, out->sw = out->vw, out->sh = out->vh;
    return true;
}

bool GR_TiledPlaneMap(TiledPlaneMap* out) { return GR_TiledPlaneMapAt(g_DrawDepth, out); }

bool GR_VisibleWorldAreaAt(float depth, float area[4]) {
    // The frame's visible area goes in first as the answer for every early return below; it is
    // replaced only once all four corners have come back in front.
    area[0] = g_VisibleArea.left;
    area[1] = g_VisibleArea.top;
    area[2] = g_VisibleArea.right;
    area[3] = g_VisibleArea.bottom;
    TiledPlaneMap map;
    if (!GR_TiledPlaneMapAt(depth, &map)) return false;
    // A port that misses its target shows nothing wherever the area lies: its own window keeps
    // the area a bounded one.
    if (map.sw <= 0 || map.sh <= 0) map.sx = map.vx, map.sy = map.vy, map.sw = map.vw, map.sh = map.vh;
    const auto& adj = map.adj;
    const double det = map.det;
    const int vx = map.vx, vy = map.vy, vw = map.vw, vh = map.vh, sx = map.sx, sy = map.sy, sw = map.sw, sh = map.sh;
    // That window a pixel wider each side against float error, in clip units: x from -1 at the
    // viewport's left, y from +1 at its top.
    double u[2] = {-1, 1}, v[2] = {-1, 1};
    if (vw > 0) {
        // For a viewport 640 wide that shows whole, u runs from -1.003125 to 1.003125, one pixel
        // past each side.
        u[0] = 2.0 * (double(sx) - 1 - vx) / vw - 1;
        u[1] = 2.0 * (double(sx) + sw + 1 - vx) / vw - 1;
    }
    if (vh > 0) {
        // Clip y points up while pixels count down, so the shown bottom edge gives the lower
        // bound.
        v[0] = 1 - 2.0 * (double(sy) + sh + 1 - vy) / vh;
        v[1] = 1 - 2.0 * (double(sy) - 1 - vy) / vh;
    }
    // Each corner of that window comes back as (a, b, c) with (a / c, b / c) the plane's point
    // and 1 / c its W. With c > 0 at every corner the window lies wholly in front, and the part
    // of the plane it shows is the four-sided figure of the corners' points; a corner with
    // c <= 0 is behind the eye or past the plane's horizon, and what shows is unbounded.
    double b[4] = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const double cu : u)
        for (const double cv : v) {
            double p[3];
            for (int k = 0; k < 3; ++k) p[k] = (cu * adj[0][k] + cv * adj[1][k] + adj[2][k]) / det;
            // The negated test turns away NaN along with zero and negative values.
            if (!(p[2] > 0)) return false;
            const double x = p[0] / p[2], y = p[1] / p[2];
            if (!std::isfinite(x) || !std::isfinite(y)) return false;
            // With an unturned 640 by 480 view at the origin, an identity world and a viewport of
            // the same size, the box comes out near (-1, -1) to (641, 481).
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
        }
    // Past a float's range the area's edge stays at its end, still holding what shows.
    for (int k = 0; k < 4; ++k) area[k] = static_cast<float>(std::clamp<double>(b[k], -FLT_MAX, FLT_MAX));
    return true;
}

void GR_SetDrawDepth(float depth) { g_DrawDepth = std::clamp(depth, -16000.0f, 16000.0f); }

void GR_Clear(uint32_t colour) {
    // What is already batched is drawn first, so that it lands before the clear and not on top of
    // it.
    GR_D3D_FlushVertices();
    GR_D3D_Clear(colour, 1.0f, 0, kClearColour | kClearDepth);
}

void GR_ClearAlpha(uint32_t colour, float alpha) {
    // The shift binds before the OR. The colour should come with an empty top byte, as the OR can
    // only add bits to it.
    GR_Clear(colour | GR_AlphaToByte(alpha) << 24);
}

uint32_t GR_GetPixel(int x, int y) {
    // The back buffer the game draws into is the screen target, in top-row-first order.
    uint32_t* block = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), x, y, 1, 1);
    // A failed read answers 0, which a caller cannot tell from a pixel whose value is 0.
    if (!block) return 0;
    // The pixel is copied out before the block, which this function has to free, is released.
    const uint32_t pixel = block[0];
    tw_free(block);
    return pixel;
}

// --- world matrix ----------------------------------------------------------------------

void GR_WorldSetIdentity() {
    float m[16];
    Identity(m);
    SetWorld(m);
}

void GR_WorldSetTranslation(float x, float y, float z) {
    float m[16];
    Identity(m);
    m[12] = x, m[13] = y, m[14] = z;
    SetWorld(m);
}

void GR_WorldAddTranslation(float x, float y, float z) {
    float m[16];
    Identity(m);
    m[12] = x, m[13] = y, m[14] = z;
    PostMultiplyWorld(m);
}

void GR_WorldSetScaling(float sx, float sy, float sz) {
    float m[16];
    Identity(m);
    m[0] = sx, m[5] = sy, m[10] = sz;
    SetWorld(m);
}

void GR_WorldAddScaling(float sx, float sy, float sz) {
    float m[16];
    Identity(m);
    m[0] = sx, m[5] = sy, m[10] = sz;
    PostMultiplyWorld(m);
}

// Makes a pair of functions for one axis: the Set form replaces the world matrix, the Add form
// turns what is already there. Both pass the angle on in degrees.
#define PW_WORLD_ROTATION(Axis)                            \
    void GR_WorldSetRotation##Axis(float degrees) {        \
        float m[16];                                       \
        Matrix_BuildRotation##Axis(m, degrees);            \
        SetWorld(m);                                       \
    }                                                      \
    void GR_WorldAddRotation##Axis(float degrees) {        \
        float m[16];                                       \
        Matrix_BuildRotation##Axis(m, degrees);            \
        PostMultiplyWorld(m);                              \
    }
PW_WORLD_ROTATION(X)
PW_WORLD_ROTATION(Y)
PW_WORLD_ROTATION(Z)
#undef PW_WORLD_ROTATION

void GR_WorldSetRotationAxis(float ax, float ay, float az, float degrees) {
    float m[16], axis[3] = {ax, ay, az};
    // The angle is negated here and in GR_WorldAddRotationAxis, unlike in the single-axis
    // functions, which pass it unchanged.
    Matrix_BuildRotationAxis(m, axis, -degrees);
    SetWorld(m);
}

void GR_WorldAddRotationAxis(float ax, float ay, float az, float degrees) {
    float m[16], axis[3] = {ax, ay, az};
    Matrix_BuildRotationAxis(m, axis, -degrees);
    PostMultiplyWorld(m);
}

void GR_TransformPoint(float* x, float* y, float* z) {
    float m[16];
    GetWorld(m);
    // The inputs are copied first, because writing *x would spoil the sums for *y and *z. The
    // fourth column is not used, so there is no division by W.
    const float px = *x, py = *y, pz = *z;
    *x = px * m[0] + py * m[4] + pz * m[8] + m[12];
    *y = px * m[1] + py * m[5] + pz * m[9] + m[13];
    *z = px * m[2] + py * m[6] + pz * m[10] + m[14];
}

void GR_SetViewLookAt(float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy, float uz) {
    const float eye[3] = {ex, ey, ez}, at[3] = {tx, ty, tz}, up[3] = {ux, uy, uz};
    float view[16];
    Matrix_BuildLookAt(view, eye, at, up);
    GR_D3D_SetMatrix(kMatrixView, view);
    GR_InvalidateCullBounds();
}

void GR_SetViewLookAtPerspectiveFOV(float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy,
                                    float uz, float fovDegrees, float aspect, float nearZ, float farZ) {
    GR_SetViewLookAt(ex, ey, ez, tx, ty, tz, ux, uy, uz);
    // Only this flag tells later code that the projection is no longer flat;
    // GR_SetProjectionOrtho2D sets it back.
    g_ProjectionIs2D = false;
    float projection[16];
    Matrix_BuildPerspectiveFOV(projection, fovDegrees * kDegToRad, aspect, nearZ, farZ);
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    GR_InvalidateCullBounds();
}

void GR_SetProjectionPerspective2D(float x, float y, float w, float h, float angle) {
    const float r = angle * kDegToRad;
    // The eye stands w in front of the plane z = 0. The near plane at distance 1 is 1 wide and h /
    // w high, so at distance w the view is exactly w by h: for 640 by 480, 0.75 high at 1 and 480
    // at 640. This needs a w other than 0.
    const float eye[3] = {x + w / 2, y + h / 2, -w};
    const float at[3] = {x + w / 2, y + h / 2, 0.0f};
    const float up[3] = {std::sin(-r), std::cos(-r), 0.0f};
    float view[16], projection[16];
    Matrix_BuildLookAt(view, eye, at, up);
    Matrix_BuildPerspective(projection, 1.0f, h / w, 1.0f, 32000.0f);
    GR_D3D_SetMatrices(nullptr, view, projection);
    g_ProjectionIs2D = false;
    GR_InvalidateCullBounds();
}

bool GR_WorldStackPush() {
    // A full stack refuses the push and keeps what it holds, so a caller must not pop for a push
    // that failed.
    if (g_worldTop >= kWorldStackSize - 1) return false;
    ++g_worldTop;
    GetWorld(g_worldStack[g_worldTop].m);
    return true;
}

bool GR_WorldStackPop() {
    if (g_worldTop < 0) return false;
    // Going through SetWorld also marks the cull bounds stale.
    SetWorld(g_worldStack[g_worldTop].m);
    --g_worldTop;
    return true;
}

bool GR_WorldStackTop() {
    if (g_worldTop < 0) return false;
    // Restores the saved matrix but keeps it on the stack. This path does not raise the stale
    // flag; GR_UpdateLocalCullBounds notices the change because its key holds the world matrix.
    GR_D3D_SetMatrix(kMatrixWorld, g_worldStack[g_worldTop].m);
    return true;
}

// Drops the saved matrix without touching the current world.
bool GR_WorldStackDiscard() {
    if (g_worldTop < 0) return false;
    --g_worldTop;
    return true;
}

bool GR_WorldStackIsEmpty() { return g_worldTop < 0; }
// Only the index is reset; the current world matrix stays as it is.
void GR_WorldStackClear() { g_worldTop = -1; }
