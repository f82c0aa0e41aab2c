/*
 * Points the renderer table at the graphics core; small lambdas adapt the entries whose parameters
 * or result differ from the core's functions.
 */
#include "layers/view_renderer.h"

#include "gfx/frame_view.h"
#include "gfx/gpu_display.h"
#include "gfx/surfaces.h"
#include "gfx/window_mouse.h"

void Layers_InstallViewRenderer() {
    ViewRenderer& r = g_ViewRenderer;
    r.SetViewArea = GR_SetCurrentViewArea;
    r.SetVisibleArea = GR_SetVisibleArea;
    r.SetScreenSize = GR_SetScreenSize;
    r.SetViewport = GR_SetViewport;
    r.GetWindowSize = GR_D3D_GetWindowSize;
    r.GetAppSurfaceSize = [](int* w, int* h) {
        // On false w and h are left as they were, so the caller supplies its own fallback size.
        if (!Surface_Exists(g_ApplicationSurface)) return false;
        *w = Surface_GetWidth(g_ApplicationSurface);
        *h = Surface_GetHeight(g_ApplicationSurface);
        return true;
    };
    r.GetAppSurfaceRect = Window_GetAppSurfaceRect;
    // Ports arrive as ints and the window's record takes floats, which hold whole numbers exactly
    // up to 16777216.
    r.RegisterView = [](int index, int xport, int yport, int wport, int hport, float xview, float yview, float wview,
                        float hview, float angle, int surfaceId, int camera) {
        Window_RegisterView(static_cast<unsigned>(index), static_cast<float>(xport), static_cast<float>(yport),
                            static_cast<float>(wport), static_cast<float>(hport), xview, yview, wview, hview, angle,
                            surfaceId, camera);
    };
    r.UnregisterView = [](int index) { Window_UnregisterView(static_cast<unsigned>(index)); };
    r.InvalidateCull = GR_InvalidateCullBounds;
}
