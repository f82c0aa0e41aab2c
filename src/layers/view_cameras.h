// View cameras and the GUI transform: the default camera, how a room's views follow their
// instances and are laid out on screen each frame, how a view rectangle becomes camera
// matrices (with a cache of 16 camera states), the back-buffer size at room start, and the
// transform from GUI space onto the window.
// Owns: the GUI settings, the view-camera cache, the current 2-D view, the view-port scales.
// Invariants: a cache entry whose stamp is -1 is free; a used entry's matrices and view are
// those of a camera set up for that rectangle. The view-port scales are positive (1 unless
// views are enabled and at least one is visible).
// Main thread only.
#pragma once

#include "layers/camera.h"
#include "layers/view_renderer.h"

struct GUISettings {
    int width = -1;   // -1: the application surface's (or the window's) size
    int height = -1;
    bool maximise = false;
    float offsetX = 2147483648.0f;  // 2147483648.0: not set
    float offsetY = 2147483648.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
};
extern GUISettings g_GUISettings;
// True while the GUI events run.
extern bool g_GUIEventsRunning;

// The view area of the last perspective view set up.
extern ViewArea g_Current2DView;
// Factors from view-port pixels to application-surface pixels.
extern float g_ViewPortScaleX, g_ViewPortScaleY;
// The visible rectangle of the GUI events: left, top, right, bottom.
extern float g_GUIBounds[4];

constexpr int kViewCameraCacheSize = 16;
struct ViewCameraCacheEntry {
    CCamera camera;
    int stamp = -1;
};
extern ViewCameraCacheEntry g_ViewCameraCache[kViewCameraCacheSize];


int Room_InitDefaultCamera();
void Room_ApplyViewSize();
void Room_UpdateViews();
void Room_SetupViewCamera(float x, float y, float w, float h, float angle, CCamera* camera);
int Room_SetDefaultCameraView(float x, float y, float w, float h, float angle);
void Room_GetGUITransform(float* gui, float* inverse, float* scaleX, float* scaleY, float* offsetX, float* offsetY);
void Room_UpdateGUIBounds();
void Room_ApplyGUITransform();
// The GUI settings back to their defaults (a new game's data is about to be read).
void Room_ResetGUISettings();
// Every cache entry free again and its scripts released (shut-down and tests).
void Room_ClearViewCameraCache();

void Matrix_BuildTranslation(float* out, float x, float y, float z);

// Installs the cameras' entries of the game world's neighbour table.
void Layers_InstallWorldNeighbours();
// Frees every camera and the cache (shut-down).
void Camera_FreeAll();
