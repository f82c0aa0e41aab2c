// The back end's side of the window: the display-mode switch between windowed and full
// screen, the pending window size, the resize of the back buffer (the swap chain) and what
// happens when the display refuses full screen (another window covers it).
// Owns: the window size and the back buffer's size as last made, full screen requested and
// active, the pending window size, the windowed size remembered on entering full screen,
// the stored windowed size, the keep-placement flag, the screen-size hook.
// Invariant: after a display-mode switch or a back-buffer resize no window size is pending;
// full screen is active only while requested and granted by the platform.
// Main thread only.
#pragma once

// Device start: takes the given size as window size, or in full screen the display's size
// (remembering the given one to return to). Answers the size the back buffer is to have.
void GR_D3D_InitDisplay(int width, int height, bool fullscreen, int* backWidth, int* backHeight);
// Asks the platform for the requested mode; a refused full screen logs the occluded line
// and leaves full screen inactive.
void GR_D3D_RequestDisplayMode();
// The back buffer at (width, height), full screen as requested: "Resizing swap chain..."
// then the resize; a refused full screen is logged and leaves full screen inactive.
void GR_D3D_CreateSwapChain(int width, int height);

// Applies the requested mode and the pending size (the end of the display-reset countdown).
bool GR_D3D_ApplyDisplayMode();
// Windowed only: gives the window the pending client size at its current position.
void GR_D3D_ApplyPendingWindowSize();

// What the graphics core asks for; they take effect at the next display-mode switch.
void GR_D3D_SetPendingWindowSize(int width, int height);
void GR_D3D_GetPendingWindowSize(int* width, int* height);
// Going from windowed to full screen remembers the back buffer's size to return to.
void GR_D3D_SetFullscreen(bool on);
bool GR_D3D_GetFullscreenRequested();
bool GR_D3D_GetFullscreenActive();
// The window was placed by the caller: the next switch does not place it again.
void GR_D3D_SetKeepPlacement();
// The stored windowed size (window creation and room drawing write it too).
void GR_D3D_GetWindowedSize(int* width, int* height);
void GR_D3D_SetWindowedSize(int width, int height);
void GR_D3D_GetWindowSize(int* width, int* height);
// The graphics core's screen size, told after every switch and pending resize.
void GR_D3D_SetScreenSizeHook(void (*hook)(int width, int height));
// Back to process start (device shut-down and tests).
void GR_D3D_ResetDisplay();

// The antialiasing level the next display reset asks for: kept when it shares a bit with the
// sample counts the device's targets support, else 0 (also without a device).
void GR_D3D_SetAntialias(int level);
int GR_D3D_GetAntialias();

constexpr const char* kOccludedText =
    "Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n";
