/*
 * Connects the platform's window to the engine: it works out where the window goes, creates it and
 * turns platform events into input, focus, cursor, capture and display-reset changes.
 * Window_PumpMessages drains the event queue into Window_HandleEvent, which acts on g_window, the
 * state shared by everything here. Size changes are not applied on the spot; they fill
 * g_DisplayReset and start g_DisplayCountdown. Closing only posts a quit, and the running flag
 * drops when the pump meets the Quit event.
 */
#include "app/main_window.h"

#include "app/dialog_builtins.h"
#include "app/dialogs.h"
#include "app/entry.h"
#include "app/gamepad.h"
#include "app/input_state.h"
#include "app/services.h"
#include "core/console.h"
#include "core/thread.h"
#include "gfx/game_window.h"
#include "gfx/gpu_display.h"
#include "platform/os_services.h"
#include "world/run_state.h"

DisplayResetRequest g_DisplayReset;

namespace {

WindowState g_window;

constexpr int kKeyReturn = 13;
constexpr int kKeyF4 = 115;

void RequestDisplayReset(int width, int height) {
    g_DisplayReset.pending = true;
    g_DisplayReset.width = width;
    g_DisplayReset.height = height;
    g_DisplayCountdown = kDisplayResetFrames;
}

// The user option and a non-negative cursor index must both hold for the cursor to show, so this
// has to run again after currentCursor changes.
void ApplyCursor() {
    IPlatform* p = Platform_Get();
    if (Services()->OptionShowCursor() && g_window.currentCursor >= 0) {
        p->ShowCursor(true);
        p->SetCursor(g_window.currentCursor);
    } else {
        p->ShowCursor(false);
    }
}

void OnClose() {
    g_DebugConsole->Output("###game_end###254\n");
    Platform_Get()->PostQuit();
}

void ToInput(PlatformInputEvent::Kind kind) {
    PlatformInputEvent e;
    e.kind = kind;
    IO_HandlePlatformEvent(e);
}

void OnKeyDown(const PlatformEvent& e) {
    const bool alt = (e.modifiers & kModAlt) != 0;
    // Alt+F4 takes the system's path: the window closes.
    if (e.key == kKeyF4 && alt) {
        OnClose();
        return;
    }
    // Auto-repeat is excluded, otherwise holding Alt+Enter would keep flipping between fullscreen
    // and windowed.
    if (e.key == kKeyReturn && alt && !e.repeat && Services()->OptionAltEnter())
        Window_SetFullscreen(!Window_GetFullscreen());
}

void OnFocus(bool gained) {
    IPlatform* p = Platform_Get();
    // Input from before the change never carries over; pads are read only while focused.
    ToInput(PlatformInputEvent::Activate);
    Gamepad_SetWindowActive(gained);
    if (gained) {
        // A fullscreen window is minimised when focus goes, so it is restored before the platform
        // is asked whether it is still fullscreen. If it is not, only the countdown starts; the
        // size in g_DisplayReset stays as it was.
        if (Window_GetFullscreen()) p->Restore();
        g_window.hasFocus = true;
        if (Window_GetFullscreen() && !p->IsFullscreen()) {
            g_LogConsole->Output("Trying to reset display as we're not in fullscreen\n");
            g_DisplayCountdown = kDisplayResetFrames;
        }
    } else {
        OS_RequestPauseEvent();
        if (p->IsFullscreen()) p->Minimize();
        g_window.hasFocus = false;
    }
}

}  // namespace

// Shrinks the requested client size to the screen, width first and then height, and centres the
// result. With the aspect kept, 1920x1080 borderless on a 1280x720 screen becomes 1280x720; with a
// frame taking 30 rows, 690 remain and the width drops further to 1280 * 690 / 720 = 1226.
WindowPlacement Window_ComputePlacement(int width, int height, uint32_t infoFlags, const PlatformRect& screen,
                                        IPlatform* platform) {
    WindowPlacement out;
    const int screenWidth = screen.width, screenHeight = screen.height;
    const bool keepAspect = (infoFlags & kInfoKeepAspect) != 0;
    const bool borderless = (infoFlags & kInfoBorderless) != 0;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (screenWidth > 0 && screenWidth < width) {
        // The height must be scaled before width is overwritten, because the ratio needs the old
        // width. The 64-bit product avoids overflow.
        if (keepAspect) height = static_cast<int>(static_cast<int64_t>(height) * screenWidth / width);
        width = screenWidth;
    }
    int available = screenHeight;
    if (!borderless) {
        PlatformFrameMetrics f = platform->GetFrameMetrics();
        available -= 2 * f.frameHeight + f.captionHeight;
    }
    if (available > 0 && available < height) {
        if (keepAspect) width = static_cast<int>(static_cast<int64_t>(width) * available / height);
        height = available;
    }
    // Scaling can truncate to zero: 10000x1 fitted to a width of 1280 gives a height of 0, raised
    // here to 1.
    if (width < 1) width = 1;
    if (height < 1) height = 1;

    uint32_t flags = 0;
    if (borderless)
        flags |= kWindowBorderless;
    else if (infoFlags & kInfoResizable)
        flags |= kWindowResizable;
    // Fullscreen replaces the frame style but keeps the fitted size as the windowed size.
    if (infoFlags & kInfoFullscreen) {
        out.fullscreen = true;
        out.windowedWidth = width;
        out.windowedHeight = height;
        flags = (flags & ~kWindowResizable) | kWindowBorderless | kWindowFullscreen;
    }
    out.clientWidth = width;
    out.clientHeight = height;
    out.flags = flags;
    PlatformRect client{screen.x + (screenWidth - width) / 2, screen.y + (screenHeight - height) / 2, width, height};
    PlatformRect outer = platform->AdjustRect(client, flags);
    // The outer rectangle is centred again; the client follows it.
    const int dx = client.x - outer.x, dy = client.y - outer.y;
    outer.x = screen.x + (screenWidth - outer.width) / 2;
    outer.y = screen.y + (screenHeight - outer.height) / 2;
    client.x = outer.x + dx;
    client.y = outer.y + dy;
    out.client = client;
    out.outer = outer;
    return out;
}

const WindowState& Window_State() { return g_window; }

bool Window_OtherWindowActive() { return g_window.exists && !g_window.hasFocus; }

bool Window_Create(int width, int height) {
    IPlatform* p = Platform_Get();
    EngineServices* s = Services();
    const StartupHeader& header = s->Header();
    PlatformRect screen;
    DirectInput_CreatePadPool();
    if (!p->GetDisplayBounds(&screen)) screen = PlatformRect{};
    WindowPlacement placement = Window_ComputePlacement(width, height, header.infoFlags, screen, p);
    g_LogConsole->Output("AdjustWindowRectEx\n");
    g_LogConsole->Output("RegisterClassEx\n");
    g_LogConsole->Output("CreateWindowEx\n");
    if (!p->CreateWindow(placement.client, placement.flags)) {
        g_DebugConsole->Output("Failed to create mainwindow\n");
        return false;
    }
    // State is replaced only once the platform window exists, so a failed creation leaves g_window
    // alone. The hooks go in before the caption is set, since captionChanged is what passes it to
    // the console and the dialogs.
    g_window = WindowState{};
    g_window.exists = true;
    g_window.placement = placement;
    g_window.hasFocus = true;
    g_DisplayReset.windowGone = false;
    Window_InstallCoreHooks();
    Window_SetCaption(header.displayName.c_str(), true);
    if ((header.infoFlags & kInfoShowCursor) && s->OptionShowCursor()) {
        g_window.cursorShown = true;
        g_window.currentCursor = 0;
    }
    ApplyCursor();
    DirectInput_Init();
    Gamepad_SetWindowActive(true);
    return true;
}

void Window_Destroy() {
    Platform_Get()->DestroyWindow();
    g_window.exists = false;
    // Releases for buttons still held may never arrive, and a leftover count would stop the next
    // press from capturing the mouse.
    g_window.captureCount = 0;
}

bool Window_Exists() { return g_window.exists && Platform_Get()->HasWindow(); }

void Window_BringToFront() {
    if (!Window_Exists()) return;
    IPlatform* p = Platform_Get();
    p->Show();
    p->Raise();
    p->SetFocus();
    p->Show();
}

// An index out of range changes nothing, so this cannot hide the cursor. A valid one is remembered
// even while the user option keeps the cursor hidden.
void Window_ShowCursorKind(int index) {
    if (index < 0 || index >= kPlatformCursorCount) return;
    g_window.currentCursor = index;
    g_window.cursorShown = true;
    ApplyCursor();
}

void Window_SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
    g_window.minWidth = minWidth;
    g_window.minHeight = minHeight;
    g_window.maxWidth = maxWidth;
    g_window.maxHeight = maxHeight;
    // Limits are on the client area; the platform adds the frame to the tracking size.
    IPlatform* p = Platform_Get();
    // g_window keeps the values as given, while the platform receives 0 for anything not positive.
    p->SetMinimumSize(minWidth > 0 ? minWidth : 0, minHeight > 0 ? minHeight : 0);
    p->SetMaximumSize(maxWidth > 0 ? maxWidth : 0, maxHeight > 0 ? maxHeight : 0);
}

void Window_InstallCoreHooks() {
    WindowShellHooks& h = g_WindowShellHooks;
    h.isActive = [] { return g_window.exists && g_window.hasFocus; };
    h.deviceX = IO_GetDeviceX;
    h.deviceY = IO_GetDeviceY;
    h.showCursorKind = Window_ShowCursorKind;
    h.captionChanged = [](const char* utf8) {
        Console_SetMessageCaption(utf8);
        Interaction_SetDialogCaption(utf8);
    };
    h.sizeLimitsChanged = Window_SetSizeLimits;
}

void Window_HandleEvent(const PlatformEvent& e) {
    IPlatform* p = Platform_Get();
    switch (e.kind) {
        case PlatformEventKind::Close: OnClose(); break;
        case PlatformEventKind::Resized:
            if (g_window.sizing || p->IsFullscreen()) break;
            // While a swap chain is being created or a countdown runs, further resizes are
            // dropped, so they neither restart the countdown nor change the pending size.
            if (!g_DisplayReset.swapChainCreating && g_DisplayCountdown <= 0) {
                int w = e.x, h = e.y;
                // A zero in either dimension makes both -1: 0x600 is requested as -1, -1.
                if (w == 0 || h == 0) w = h = -1;
                RequestDisplayReset(w, h);
            }
            break;
        case PlatformEventKind::FocusGained: OnFocus(true); break;
        case PlatformEventKind::FocusLost: OnFocus(false); break;
        case PlatformEventKind::KeyDown: OnKeyDown(e); break;
        case PlatformEventKind::Input: IO_HandlePlatformEvent(e.input); break;
        case PlatformEventKind::MouseMove:
            g_window.lastMouseX = e.x;
            g_window.lastMouseY = e.y;
            break;
        case PlatformEventKind::MouseButtonDown:
            // Capture lasts from the first button pressed to the last released: with two buttons
            // the count goes 0, 1, 2, 1, 0, and the mouse is let go only at the end. A release
            // without a press would give -1, so the count is put back to 0.
            if (g_window.captureCount++ == 0) p->CaptureMouse(true);
            break;
        case PlatformEventKind::MouseButtonUp:
            if (--g_window.captureCount <= 0) {
                g_window.captureCount = 0;
                p->CaptureMouse(false);
            }
            break;
        case PlatformEventKind::DeviceChanged: ToInput(PlatformInputEvent::DeviceChange); break;
        case PlatformEventKind::KeyUp:
        case PlatformEventKind::Minimized:
        case PlatformEventKind::Quit:
        case PlatformEventKind::None: break;
    }
}

void Window_PumpMessages() {
    // Calls from other threads return without touching the dialogs or the queue.
    if (!Thread_IsMainThread()) return;
    Dialogs_Poll();
    PlatformEvent e;
    IPlatform* p = Platform_Get();
    while (p->PollEvent(&e)) {
        // Quit ends the pump at once; events queued behind it are not handled in this call.
        if (e.kind == PlatformEventKind::Quit) {
            g_GameRunning = 0;
            g_QuitSeen = 1;
            return;
        }
        Window_HandleEvent(e);
    }
}

void Window_PostQuit() { Platform_Get()->PostQuit(); }

void Window_ResetState() {
    g_window = WindowState{};
    Window_ResetWindowState();
    GR_D3D_ResetDisplay();
    g_DisplayReset = DisplayResetRequest{};
    // Cleared together with the request, so no countdown from the previous state carries on
    // without one.
    g_DisplayCountdown = 0;
}
