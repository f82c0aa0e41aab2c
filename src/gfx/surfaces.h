// Surfaces (off-screen render targets scripts and the engine draw into and read back), the
// four current render-target slots and the render-target stack that setting slot 0 pushes
// and resetting pops (saving and restoring viewport, view and projection), the texture
// rectangle copy, and PNG files of pixel blocks.
// Owns: the surface map (id -> record), the next-id counter, the four slots, the stack of at
// most 17 entries, the application surface's reported size.
// Invariant: a stack entry exists exactly for each slot-0 set whose back-end push and bind
// succeeded and that was not reset since; the back end's target level then equals the
// number of entries whose targets changed.
// Main thread only.
#pragma once

#include <cstdint>

struct GRTexture;
class TBitmap;

constexpr int kSurfaceStackSize = 17;
constexpr int kNoApplicationSurface = static_cast<int>(0xFEEEDEAD);

struct Surface {
    int id = 0;
    int texture = -1;  // the target's id in the texture registry; -1 without a target
    int width = 0;
    int height = 0;
    GRTexture* target = nullptr;  // the back-end render target
};

extern int g_ApplicationSurface;

// What the application-surface built-ins ask of room drawing, which acts on it once a frame:
// whether the surface is copied to the window, the size it had when it was last turned off
// (it comes back at that size), and a resize asked for while it may be a target.
struct AppSurfaceSettings {
    bool drawEnabled = true;
    int offWidth = -1, offHeight = -1;  // -1: never turned off
    bool resizePending = false;
    int pendingWidth = 0, pendingHeight = 0;
};
extern AppSurfaceSettings g_AppSurfaceSettings;

int Surface_Create(int width, int height, int id);
// A new surface that becomes the application surface (its reported size set with it); -1
// when it could not be made, the application surface then being none.
int Surface_CreateApplication(int width, int height);
bool Surface_Exists(int id);
// The number of surfaces that exist (the application surface included).
int Surface_Count();
Surface* Surface_Find(int id);
// Calls `visit` for every surface that exists, in ascending id order.
void Surface_ForEach(void (*visit)(const Surface& surface, void* context), void* context);
int Surface_GetWidth(int id);
int Surface_GetHeight(int id);
int Surface_GetTexture(int id);
GRTexture* Surface_GetRenderTexture(int id);  // the back-end texture, null without one
void Surface_Free(int id, bool force);
Surface* Surface_ReleaseTexture(int id);
bool Surface_FreeTextureOnly(int id);
// Every surface freed; targets still pushed (a game ended while drawing into one) are dropped
// first, without putting a view back.
void Surface_FreeAll();
bool Surface_Resize(int id, int width, int height);
bool Surface_IsOnStack(int id);
int Surface_GetTarget();
int Surface_GetTargetExt(unsigned slot);
int Surface_StackDepth();

bool Surface_SetTarget(unsigned slot, int id);
bool Surface_ResetTarget();

// w x h pixels of the surface as a 32-bit bitmap the caller owns; null without a device,
// surface or texture, or for a size that is negative or too large.
TBitmap* Surface_GetPixels(int id, int x, int y, int w, int h);

// An 8-bit RGBA PNG of width x height pixels (bytes red, green, blue, alpha) in the save
// area; false, logged, on any failure.
bool write_png_file(const char* fileName, const uint8_t* pixels, int width, int height);

// Hands script buffers the surfaces' pixels (installed with the device, removed at shut-down).
void Surface_InstallBufferAccess(bool on);

// Copies the source rectangle (sx, sy, w, h) to (x, y) of the destination, which the caller
// has made the current render target.
void GR_D3D_CopyTextureRect(GRTexture* destination, int x, int y, GRTexture* source, int sx, int sy, int w, int h);
