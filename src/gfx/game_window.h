// The graphics core's hold on the game window: its caption, position, size and size limits,
// full screen, centring, the displays it may lie on, and moving the mouse inside it; plus the
// table through which the shell (which owns the window procedure and the input state) answers.
// Owns: the caption copy, the size limits (-1: none), the header's window mode (1 to 4), the
// installed shell table. Size and full-screen requests are the back end's (gpu_display) and take
// effect when the display-reset countdown runs out.
// Invariant: the caption is never null (empty when none was given).
// Main thread only.
#pragma once

#include <vector>

// What the shell answers and is told. Every entry may be null (tests, or before the window
// exists): the core then behaves as if the window were inactive and every device at (0, 0).
struct WindowShellHooks {
    // The window-active flag the window procedure keeps; the cursor is moved only while it is set.
    bool (*isActive)() = nullptr;
    // The window position of mouse device 0-9 from the input state.
    int (*deviceX)(int device) = nullptr;
    int (*deviceY)(int device) = nullptr;
    // The cursor kind the window is to show (called only for constants of the kind table).
    void (*showCursorKind)(int kind) = nullptr;
    // The caption just set (message boxes and dialogs take it as theirs).
    void (*captionChanged)(const char* utf8) = nullptr;
    // The client size limits as stored (-1 or less: none).
    void (*sizeLimitsChanged)(int minWidth, int minHeight, int maxWidth, int maxHeight) = nullptr;
};
extern WindowShellHooks g_WindowShellHooks;

constexpr int kWindowResetFrames = 10;

// Unless forced, only window modes 2 and 3 take a caption.
void Window_SetCaption(const char* utf8, bool force);
const char* Window_GetCaption();
void Window_SetWindowMode(int mode);

// The stored windowed size of the back end (window creation, room drawing and display changes).
int GR_GetWindowWidth();
int GR_GetWindowHeight();
// The client area's size; the width logs "GetClientRect failed (%d)\n" and both give 0 when
// it cannot be had.
int Window_GetClientWidth();
int Window_GetClientHeight();
// The client area's top-left corner on the desktop (0 without a window).
int Window_GetX();
int Window_GetY();

void Window_SetPosition(int x, int y);
void Window_SetSize(int w, int h);
void Window_SetRectangle(int x, int y, int w, int h);
void Window_SetMinWidth(int value);
void Window_SetMaxWidth(int value);
void Window_SetMinHeight(int value);
void Window_SetMaxHeight(int value);
void Window_GetSizeLimits(int* minWidth, int* maxWidth, int* minHeight, int* maxHeight);
void Window_Center();
void Window_SetFullscreen(bool on);
bool Window_GetFullscreen();

// Per display, eight numbers: the part of (x1, y1)-(x2, y2) on it (left, top, right, bottom;
// zeros when they do not meet) and the display's own rectangle. Answers the number of displays;
// 0 leaves `out` untouched.
int Window_GetVisibleRects(double x1, double y1, double x2, double y2, std::vector<double>* out);

// Device 0's window position.
int Window_GetMouseX();
int Window_GetMouseY();
// Moves the cursor to a client position, only while the window is active.
bool Window_SetMousePosition(int x, int y);

// Back to process start: no caption, no limits, window mode 3 (the shell table stays).
void Window_ResetWindowState();
