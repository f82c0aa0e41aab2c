// The main window: its placement rules, the window procedure that turns platform events
// into input, focus, sizing and quit, the message pump, and the cursor table.
// Owns: the window state (style flags, requested and outer sizes, windowed size kept for full
// screen, focus, sizing, mouse capture count, last mouse position, size limits as applied, the
// cursor kind shown) and the display-reset request the renderer reads. The caption, the cursor
// constant, the stored limits and full screen are the graphics core's (gfx/game_window.h), which
// the shell answers through its table.
// Invariant: the capture count is never negative and the mouse is captured exactly while it
// is above 0; a display reset is requested only while none is counting down.
// Threads: main thread only; the pump returns at once on other threads.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The renderer's display reset request (the new client size; the countdown of frames is the
// world's g_DisplayCountdown).
struct DisplayResetRequest {
    bool pending = false;
    int width = 0;
    int height = 0;
    bool swapChainCreating = false;  // set by the renderer while it builds the swap chain
    bool windowGone = false;         // set at shut-down: presents then do nothing
};
extern DisplayResetRequest g_DisplayReset;

constexpr int kDisplayResetFrames = 10;

struct WindowPlacement {
    int clientWidth = 0;
    int clientHeight = 0;
    uint32_t flags = 0;  // PlatformWindowFlags
    PlatformRect client;  // centred client rectangle
    PlatformRect outer;   // centred outer rectangle
    bool fullscreen = false;
    int windowedWidth = 0;   // kept for leaving full screen
    int windowedHeight = 0;
};

// The size, style and centred position of a window asked for as width x height on the whole
// display `screen` (its size 0 x 0 when unknown), for the header's info flags.
WindowPlacement Window_ComputePlacement(int width, int height, uint32_t infoFlags, const PlatformRect& screen,
                                        IPlatform* platform);

struct WindowState {
    bool exists = false;
    WindowPlacement placement;
    bool cursorShown = false;
    int currentCursor = -1;  // -1 hidden
    bool hasFocus = false;
    bool sizing = false;
    int captureCount = 0;
    int lastMouseX = 0;
    int lastMouseY = 0;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;  // 0 or less: no limit
};
const WindowState& Window_State();
// True while the game's window exists and another window has the focus (the freeze-when-
// inactive option stops the frame then).
bool Window_OtherWindowActive();

// Creates the main window (once per start-up); false, logged, when it cannot be made.
bool Window_Create(int width, int height);
void Window_Destroy();
bool Window_Exists();
void Window_BringToFront();
// Selects a cursor of the 16-entry table (the kind the core maps a cursor constant to); it
// is shown only while the show-cursor option is set.
void Window_ShowCursorKind(int kind);
// Size limits of the client area ("window_set_min_width" and its family); 0 or less: none.
void Window_SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);
// Hands the graphics core the shell's answers: window-active flag, device positions, cursor,
// caption and size-limit sinks.
void Window_InstallCoreHooks();

// The window procedure.
void Window_HandleEvent(const PlatformEvent& event);
// Empties the event queue on the main thread: the quit message clears the game running byte,
// sets the quit-seen byte and stops the emptying (later events stay queued).
void Window_PumpMessages();
// Posts the quit message behind the waiting events.
void Window_PostQuit();

// Puts the window state and the reset request back as at process start (tests).
void Window_ResetState();
