// What the graphics core asks of cameras and of room drawing's GUI transform: the render-
// target stack restoring a camera's view, the mouse mappings through a view's camera and the
// tiled-camera test. Room drawing installs the table when it lands; until then every entry
// is null and the core takes its legacy paths (plain 2-D view areas).
// Owns: the one installed table.
// Invariant: the core calls these only in layer mode and only through this table.
// Main thread only.
#pragma once

struct CameraHooks {
    // The active camera (an opaque id the hooks understand; -1 none).
    int (*activeCamera)() = nullptr;
    // Whether room drawing is inside the GUI events (the target stack returning to the window
    // then applies the GUI transform).
    bool (*inGUI)() = nullptr;
    void (*setDefaultCameraView)(float x, float y, float w, float h, float angle) = nullptr;
    void (*setupViewCamera)(int camera, float x, float y, float w, float h, float angle) = nullptr;
    void (*applyGUITransform)() = nullptr;
    // A camera's view rectangle and angle, and its view and projection matrices (false: no
    // such camera).
    bool (*getCameraView)(int camera, float* x, float* y, float* w, float* h, float* angle) = nullptr;
    bool (*getCameraMatrices)(int camera, float* view, float* projection) = nullptr;
    // Sets a camera's view and projection matrices back and applies the camera.
    void (*setCameraMatricesAndApply)(int camera, const float* view, const float* projection) = nullptr;
    // The camera's view-projection and inverse view-projection (rebuilt first when dirty).
    bool (*getViewProjection)(int camera, float* viewProj, float* inverseViewProj) = nullptr;
};

extern CameraHooks g_CameraHooks;

// The active camera through the table, -1 without one.
inline int Camera_Active() { return g_CameraHooks.activeCamera ? g_CameraHooks.activeCamera() : -1; }

// Whether the active camera projects in 3-D (its projection is not orthographic).
inline bool Camera_ActiveIs3D()
{
    float view[16], projection[16];
    const int camera = Camera_Active();
    return camera >= 0 && g_CameraHooks.getCameraMatrices && g_CameraHooks.getCameraMatrices(camera, view, projection) &&
           projection[11] != 0.0f;
}
