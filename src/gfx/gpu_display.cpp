// Display-mode switch, pending window size and back-buffer resize (see gpu_display.h).
#include "gfx/gpu_display.h"

#include "core/console.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "platform/platform.h"
#include "world/run_state.h"

namespace {

// The client size in use. It starts at 640 by 480 and becomes the display's size while full screen
// is requested, so the windowed size has to be kept elsewhere.
int g_windowWidth = 640, g_windowHeight = 480;
bool g_fullRequested = false, g_fullActive = false;
bool g_keepPlacement = false;
// A width of -1 means that no size is pending; the height is not tested.
int g_pendingWidth = -1, g_pendingHeight = -1;
// The size to go back to when full screen ends, with a width of -1 for none. A set return size
// while full screen is not requested is how a switch knows that it is leaving full screen.
int g_returnWidth = -1, g_returnHeight = -1;
int g_windowedWidth = 640, g_windowedHeight = 480;
void (*g_setScreenSize)(int, int) = nullptr;

void ScreenSize(int width, int height) {
    if (g_setScreenSize) g_setScreenSize(width, height);
}

// Without usable display bounds the answer is the current window size. Callers may pass the window
// size variables themselves as the outputs, since the fallback then assigns them to themselves.
void DisplaySize(int* width, int* height) {
    PlatformRect display;
    if (Platform_Get()->GetDisplayBounds(&display) && display.width > 0 && display.height > 0) {
        *width = display.width;
        *height = display.height;
    } else {
        *width = g_windowWidth;
        *height = g_windowHeight;
    }
}

// Centres the window's client area on the display; the frame of the current style goes
// around it.
void PlaceWindow() {
    IPlatform* platform = Platform_Get();
    int screenWidth, screenHeight;
    DisplaySize(&screenWidth, &screenHeight);
    // An 800 by 600 window on a 1920 by 1080 display goes to (560, 240). A window larger than the
    // display gets a negative position. The new window size must be stored before this runs.
    PlatformRect client{(screenWidth - g_windowWidth) / 2, (screenHeight - g_windowHeight) / 2, g_windowWidth,
                        g_windowHeight};
    PlatformRect outer = platform->AdjustRect(client, g_fullRequested ? kWindowFullscreen : platform->WindowFlags());
    platform->SetWindowRect({client.x, client.y, outer.width, outer.height});
}

}  // namespace

// A refusal keeps the window as it is, to be tried again at the next display reset.
void GR_D3D_RequestDisplayMode() {
    IPlatform* platform = Platform_Get();
    if (platform->IsFullscreen() != g_fullRequested) platform->SetFullscreen(g_fullRequested);
    // The platform is asked again because SetFullscreen's outcome is read from its state. The
    // request flag stays set after a refusal, which is what makes the later retry possible.
    if (g_fullRequested && !platform->IsFullscreen()) {
        g_ErrorConsole->Output("%s", kOccludedText);
        g_fullActive = false;
    } else {
        g_fullActive = g_fullRequested;
    }
}

void GR_D3D_SetScreenSizeHook(void (*hook)(int, int)) { g_setScreenSize = hook; }

namespace {
int g_antialias = 0;
}  // namespace

void GR_D3D_SetAntialias(int level) {
    const IGpuDevice* device = GR_D3D_Device();
    const uint32_t supported = device ? device->Caps().msaaMask : 0u;
    // One shared bit is enough and the level is stored unchanged: with a mask of 14, level 4 is
    // kept and level 16 becomes 0.
    g_antialias = (static_cast<uint32_t>(level) & supported) != 0 ? level : 0;
}

int GR_D3D_GetAntialias() { return g_antialias; }

// The screen-size hook is not reset and stays installed.
void GR_D3D_ResetDisplay() {
    g_antialias = 0;
    g_windowWidth = 640;
    g_windowHeight = 480;
    g_fullRequested = g_fullActive = g_keepPlacement = false;
    g_pendingWidth = g_pendingHeight = -1;
    g_returnWidth = g_returnHeight = -1;
    g_windowedWidth = 640;
    g_windowedHeight = 480;
}

void GR_D3D_InitDisplay(int width, int height, bool fullscreen, int* backWidth, int* backHeight) {
    g_fullRequested = fullscreen;
    g_pendingWidth = g_pendingHeight = -1;
    if (fullscreen) {
        g_returnWidth = width;
        g_returnHeight = height;
        DisplaySize(&g_windowWidth, &g_windowHeight);
    } else {
        g_windowWidth = width;
        g_windowHeight = height;
    }
    *backWidth = g_windowWidth;
    *backHeight = g_windowHeight;
}

void GR_D3D_CreateSwapChain(int width, int height) {
    g_windowWidth = width;
    g_windowHeight = height;
    IGpuDevice* device = GR_D3D_Device();
    if (device) {
        g_ErrorConsole->Output("Resizing swap chain...\n");
        GR_D3D_RequestDisplayMode();
        device->ResizeBackBuffer(width, height);
        if (device->IsLost()) {
            // The rebuild deletes the object that the local pointer refers to, so nothing below
            // may touch it. The new device is made at the stored back-buffer size, which callers
            // must therefore set before coming here.
            GR_D3D_RecreateDevice();
            return;
        }
        GR_D3D_CheckHResult(device->TakeError(), "g_SwapChain->ResizeBuffers", __FILE__, __LINE__);
        // The new back buffer starts black, the whole of it in view.
        GpuHandle none[kGpuColourTargets] = {};
        device->SetTargets(none, 0);
        device->SetViewport(0, 0, width, height);
        const float black[4] = {0, 0, 0, 1};
        device->Clear(true, black, false, 1.0f, 0);
        // Puts the engine's own targets back after the clear above unbound them.
        GR_D3D_BindRenderTargets();
    }
    g_pendingWidth = g_pendingHeight = -1;
}

bool GR_D3D_ApplyDisplayMode() {
    IPlatform* platform = Platform_Get();
    g_SleepFallback = false;
    // Leaving full screen turns the remembered size into the pending one, unless a newer size was
    // asked for. From 1920 by 1080 with 800 by 600 remembered, the target becomes 800 by 600 and
    // counts as changed.
    bool leaving = !g_fullRequested && g_returnWidth != -1;
    if (leaving) {
        if (g_pendingWidth == -1) {
            g_pendingWidth = g_returnWidth;
            g_pendingHeight = g_returnHeight;
        }
        g_returnWidth = g_returnHeight = -1;
    }
    bool pending = g_pendingWidth != -1;
    int targetWidth = pending ? g_pendingWidth : g_windowWidth;
    int targetHeight = pending ? g_pendingHeight : g_windowHeight;
    // Compared before the window size is overwritten below; afterwards the two would be equal and
    // the back buffer would keep its old size.
    bool changed = targetWidth != g_windowWidth || targetHeight != g_windowHeight;
    // A switch that keeps the size does not centre the window again, so it stays where it was.
    if (!changed) g_keepPlacement = true;
    if (g_fullRequested) {
        DisplaySize(&g_windowWidth, &g_windowHeight);
        GR_D3D_SetBackBufferSize(g_windowWidth, g_windowHeight);
    } else if (leaving) {
        platform->SetFullscreen(false);
    }
    if (pending) {
        // In full screen the window keeps the display's size, and the pending size is only stored
        // as the windowed one.
        if (!g_fullRequested) {
            g_windowWidth = g_pendingWidth;
            g_windowHeight = g_pendingHeight;
        }
        g_windowedWidth = g_pendingWidth;
        g_windowedHeight = g_pendingHeight;
    }
    if (g_fullRequested) {
        if (!g_keepPlacement) {
            g_ErrorConsole->Output("Resizing fullscreen window...");
            PlaceWindow();
        }
        GR_D3D_CreateSwapChain(g_windowWidth, g_windowHeight);
    } else {
        if (changed) {
            g_windowWidth = targetWidth;
            g_windowHeight = targetHeight;
            GR_D3D_SetBackBufferSize(targetWidth, targetHeight);
        }
        GR_D3D_CreateSwapChain(g_windowWidth, g_windowHeight);
        if (!g_keepPlacement) {
            g_ErrorConsole->Output("Resizing window...");
            PlaceWindow();
        }
    }
    g_keepPlacement = false;
    GR_D3D_RecreateScreenTarget(GR_D3D_GetBackBufferWidth(), GR_D3D_GetBackBufferHeight());
    ScreenSize(g_windowWidth, g_windowHeight);
    GR_D3D_Clear(0, 1.0f, 0, kClearColour | kClearDepth);
    // Needed even though the swap chain step clears these too, because that step returns early
    // when it has to rebuild the device.
    g_pendingWidth = g_pendingHeight = -1;
    return true;
}

// The back buffer is not resized here and the size stays pending, so the next display-mode switch
// still finds it and does the rest. Nothing happens when the platform cannot give the window's
// rectangle.
void GR_D3D_ApplyPendingWindowSize() {
    IPlatform* platform = Platform_Get();
    PlatformRect outer;
    if (g_fullRequested || g_pendingWidth == -1 || !platform->GetWindowRect(&outer)) return;
    // Only the adjusted width and height are used, which leaves the window's corner in place while
    // the frame is added around the client size.
    PlatformRect adjusted =
        platform->AdjustRect({outer.x, outer.y, g_pendingWidth, g_pendingHeight}, platform->WindowFlags() & ~kWindowFullscreen);
    platform->SetWindowRect({outer.x, outer.y, adjusted.width, adjusted.height});
    ScreenSize(g_pendingWidth, g_pendingHeight);
}

void GR_D3D_SetPendingWindowSize(int width, int height) {
    g_pendingWidth = width;
    g_pendingHeight = height;
}

void GR_D3D_GetPendingWindowSize(int* width, int* height) {
    *width = g_pendingWidth;
    *height = g_pendingHeight;
}

void GR_D3D_SetFullscreen(bool on) {
    // A repeated request must not store the size again: by then the back buffer may have the
    // display's size, and the windowed size would be lost.
    if (on && !g_fullRequested) {
        g_returnWidth = GR_D3D_GetBackBufferWidth();
        g_returnHeight = GR_D3D_GetBackBufferHeight();
    }
    g_fullRequested = on;
}

bool GR_D3D_GetFullscreenRequested() { return g_fullRequested; }
bool GR_D3D_GetFullscreenActive() { return g_fullActive; }
// Holds for one switch, which clears the flag when it has dealt with the window.
void GR_D3D_SetKeepPlacement() { g_keepPlacement = true; }

void GR_D3D_GetWindowedSize(int* width, int* height) {
    *width = g_windowedWidth;
    *height = g_windowedHeight;
}

void GR_D3D_SetWindowedSize(int width, int height) {
    g_windowedWidth = width;
    g_windowedHeight = height;
}

void GR_D3D_GetWindowSize(int* width, int* height) {
    *width = g_windowWidth;
    *height = g_windowHeight;
}
