// The renderer's view entry points that cameras and view layout call: the visible area that
// culling derives from, the screen size, the viewport, the window's size and where the
// application surface is shown in it, and the on-screen view records of mouse mapping.
// Owns: the one installed table; each entry is null until the graphics core installs it, and
// the callers then skip the call (the camera state itself is always kept here).
// Main thread only.
#pragma once

struct ViewRenderer {
    // The core's current view area (tile drawing and surfaces read it) with its visible area.
    void (*SetViewArea)(float x, float y, float w, float h, float angle) = nullptr;
    void (*SetVisibleArea)(float x, float y, float w, float h, float angle) = nullptr;
    void (*SetScreenSize)(int w, int h) = nullptr;
    void (*SetViewport)(int x, int y, int w, int h) = nullptr;
    // The window size the graphics core keeps (0 x 0 when none).
    void (*GetWindowSize)(int* w, int* h) = nullptr;
    // The application surface's size; false when there is none.
    bool (*GetAppSurfaceSize)(int* w, int* h) = nullptr;
    // Where the application surface is shown in the window.
    void (*GetAppSurfaceRect)(int* left, int* top, int* right, int* bottom) = nullptr;
    void (*RegisterView)(int index, int xport, int yport, int wport, int hport, float xview, float yview, float wview,
                         float hview, float angle, int surfaceId, int camera) = nullptr;
    void (*UnregisterView)(int index) = nullptr;
    // Culling bounds are stale (the GUI bounds changed).
    void (*InvalidateCull)() = nullptr;
};

extern ViewRenderer g_ViewRenderer;

// A view area: position, size and angle in degrees.
struct ViewArea {
    float x = 0, y = 0, w = 0, h = 0, angle = 0;
};

// Hands the renderer the area a camera shows: the core keeps it as its current view area.
void View_SetViewArea(float x, float y, float w, float h, float angle);
// Hands the renderer an area to cull by, the current view area unchanged.
void View_SetVisibleArea(float x, float y, float w, float h, float angle);

// Points every entry of the table at the graphics core (window, application surface, view
// records, culling). Tests that record the calls install their own entries instead.
void Layers_InstallViewRenderer();
