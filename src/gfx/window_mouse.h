// The graphics core's view of the game window: its clear colour, the cursor constant and the
// kind it maps to, the views room drawing registers each frame, the placement of the
// application surface in the back buffer, and the mapping of window positions into views
// and back.
// Owns: the 32 on-screen view records and their active count, the window colour, the cursor
// constant, the application-surface enabled and in-use flags.
// Invariant: the active count equals the number of records whose active byte is 1; the
// window colour's top byte is always 0xFF.
// Main thread only.
#pragma once

#include <cstdint>

constexpr int kWindowViews = 32;

struct WindowView {
    bool active = false;
    float viewX = 0, viewY = 0, viewW = 0, viewH = 0;
    float portX = 0, portY = 0, portW = 0, portH = 0;
    float angle = 0;
    int extra = 0;
    int camera = -1;
};

extern bool g_AppSurfaceEnabled;
extern bool g_AppSurfaceInUse;

void Window_SetColour(int32_t colour);
int32_t GR_GetWindowColour();
// Stores the constant; its cursor kind (-1: not in the table, nothing else changes).
int Window_CursorKind(int cursor);
int Window_GetCursor();
// The cursor kind to show, handed to the shell's window when the show-cursor option is set
// (the shell's own Window_SetCursor, which takes table indices, gives way to this once the
// window keeps kinds).
void Window_SetCursorSink(void (*showKind)(int kind));
bool Window_SetCursorConstant(int cursor);

void Window_RegisterView(unsigned view, float portX, float portY, float portW, float portH, float viewX, float viewY,
                         float viewW, float viewH, float angle, int extra, int camera);
void Window_UnregisterView(unsigned view);
void Window_ResetViews();
int Window_ActiveViewCount();
const WindowView* Window_GetView(int view);

void Window_GetAppSurfaceRect(int* left, int* top, int* right, int* bottom);
// Window position to room position through one view; nothing written for an unusable view.
void Window_MouseToView(int view, int winX, int winY, int* outX, int* outY);
void Window_RoomToView(int view, float roomX, float roomY, int* outX, int* outY);
