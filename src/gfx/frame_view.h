// The top of the graphics core: renderer start and stop, display-mode changes, the frame
// bracket, the screen size and viewport, the 2-D view (one unit per pixel, y down) with its
// visible area and the culling rectangle sprite drawing reads, the draw depth, clears, and
// the world-matrix operations with their stack.
// Owns: the screen size, the viewport, the view and visible areas, the local cull bounds and
// their dirty flag, the 2-D projection flag, the draw depth, the creation flags, the present
// time and the world-matrix stack.
// Invariant: every write of the view, projection or world matrix leaves the cull bounds
// dirty; the screen size never exceeds the back buffer.
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/tiled_samples.h"

// 16 floats, row-major, row vectors (p' = p x M); translation in 12..14.
struct Matrix44 {
    float m[16];
    void SetIdentity();
    // Replaces the matrix by its inverse; bit 0 of the result is clear (and the matrix kept)
    // when the determinant is exactly 0.
    int Invert();
};

struct ViewRect {
    float x, y, w, h, angle;
};
struct AreaRect {
    float left, top, right, bottom;
};
struct IntRect {
    int x, y, w, h;
};

extern int g_ScreenWidth;
extern int g_ScreenHeight;
extern IntRect g_Viewport;
extern ViewRect g_ViewArea;
extern AreaRect g_VisibleArea;
extern AreaRect g_LocalCullBounds;  // minX, minY, maxX, maxY
extern bool g_CullBoundsDirty;
extern bool g_ProjectionIs2D;
extern float g_DrawDepth;

// Start-up and shut-down. Flags: 1 fullscreen, 2 vsync, 8 interpolation, 16 keep aspect.
bool GR_D3D_Init(int width, int height, unsigned flags);
unsigned GR_GetInitFlags();
void GR_Shutdown();
bool GR_ApplyDisplayMode();
void GR_ApplyPendingWindowSize();
void GR_SetScreenSize(int width, int height);
void GR_GetScreenSize(int* width, int* height);

bool Start_Frame();
bool End_Frame(bool present);
int64_t GR_GetPresentTime();

void GR_SetViewArea2D(float x, float y, float w, float h, float angleDegrees);
void GR_SetVisibleArea(float x, float y, float w, float h, float angleDegrees);
// The core's current view area (g_ViewArea) with the visible area derived from it; the
// matrices stay (a camera sets its own). Cameras store what they show here.
void GR_SetCurrentViewArea(float x, float y, float w, float h, float angleDegrees);
// The visible rectangle as given (left, top, right, bottom), no margin added: the room drawing
// hands on the rectangle it draws, already widened once.
void GR_SetVisibleRect(float left, float top, float right, float bottom);
void GR_SetProjectionOrtho2D(float x, float y, float w, float h, float angleDegrees);
void GR_Flush();
void GR_SetViewport(int x, int y, int w, int h);
void GR_InvalidateCullBounds();
// The world area plain draws are culled against (g_LocalCullBounds): GR_VisibleWorldArea,
// kept until a matrix, the viewport, the draw depth or the visible area changes. False when no
// bounded area follows (nothing is culled then).
bool GR_UpdateLocalCullBounds();
// The world area a draw at the current draw depth can show now (left, top, right, bottom): the
// viewport's pixels within its target, a pixel wider each side, taken back through world x view
// x projection onto the draw's plane, so matrices a game sets by hand move it too, a
// perspective included. False when no bounded area follows (the plane's horizon or the space
// behind the eye in view, or matrices that flatten the plane); the area is then the frame's
// visible area, as given.
bool GR_VisibleWorldArea(float area[4]);
// The same for a draw laid at `depth`.
bool GR_VisibleWorldAreaAt(float depth, float area[4]);
// The target's pixels and the map taking them back onto the plane of a draw at `depth` (the
// current draw depth for the second); false when the matrices flatten the plane.
bool GR_TiledPlaneMapAt(float depth, TiledPlaneMap* out);
bool GR_TiledPlaneMap(TiledPlaneMap* out);
void GR_SetDrawDepth(float depth);

// Colour words are 0xAABBGGRR and pass unchanged.
void GR_Clear(uint32_t colour);
void GR_ClearAlpha(uint32_t colour, float alpha);
uint32_t GR_GetPixel(int x, int y);

void GR_WorldSetIdentity();
void GR_WorldSetTranslation(float x, float y, float z);
void GR_WorldAddTranslation(float x, float y, float z);
void GR_WorldSetScaling(float sx, float sy, float sz);
void GR_WorldAddScaling(float sx, float sy, float sz);
void GR_WorldSetRotationX(float degrees);
void GR_WorldSetRotationY(float degrees);
void GR_WorldSetRotationZ(float degrees);
void GR_WorldAddRotationX(float degrees);
void GR_WorldAddRotationY(float degrees);
void GR_WorldAddRotationZ(float degrees);
void GR_WorldSetRotationAxis(float ax, float ay, float az, float degrees);
void GR_WorldAddRotationAxis(float ax, float ay, float az, float degrees);
void GR_TransformPoint(float* x, float* y, float* z);
void GR_SetViewLookAt(float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy, float uz);
void GR_SetViewLookAtPerspectiveFOV(float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy,
                                    float uz, float fovDegrees, float aspect, float nearZ, float farZ);
void GR_SetProjectionPerspective2D(float x, float y, float w, float h, float angleDegrees);

constexpr int kWorldStackSize = 51;
bool GR_WorldStackPush();
bool GR_WorldStackPop();
bool GR_WorldStackTop();
bool GR_WorldStackDiscard();
bool GR_WorldStackIsEmpty();
void GR_WorldStackClear();
