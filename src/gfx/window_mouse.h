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
// The cursor kind of a constant (-1: not in the table).
int Window_CursorKind(int cursor);
int Window_GetCursor();
// Stores the constant; a constant of the table hands its kind to the shell's window (which
// shows it when the show-cursor option is set), any other changes nothing else.
bool Window_SetCursor(int cursor);

void Window_RegisterView(unsigned view, float portX, float portY, float portW, float portH, float viewX, float viewY,
                         float viewW, float viewH, float angle, int extra, int camera);
void Window_UnregisterView(unsigned view);
void Window_ResetViews();
int Window_ActiveViewCount();
const WindowView* Window_GetView(int view);

void Window_GetAppSurfaceRect(int* left, int* top, int* right, int* bottom);
// A window position in the coordinates of the game window size.
void Window_MapToWindowSize(int x, int y, int* outX, int* outY);
// Window position to room position through one view; nothing written for an unusable view.
void Window_MouseToView(int view, int winX, int winY, int* outX, int* outY);
void Window_RoomToView(int view, float roomX, float roomY, int* outX, int* outY);
// Window position to room position through the topmost on-screen view of the running room
// that holds it (the lowest one tried when none does); scaled to the room without views.
void Window_MouseToRoom(int winX, int winY, int* outX, int* outY);
// The topmost on-screen view holding the window position; -1 without a room or such view.
int Window_FindViewAt(int winX, int winY);
// Device 0-9 in room coordinates (its window position without a running room; 0 for others).
int Window_GetDeviceMouseX(int device);
int Window_GetDeviceMouseY(int device);
void Window_GetDeviceMouse(int* x, int* y, int device);
// Device 0 mapped through one view (0 where the view cannot map).
int Window_GetViewMouseX(int view);
int Window_GetViewMouseY(int view);
// Moves the cursor over a room position as a view (or the lowest active one) shows it;
// nothing when the view cannot map.
void Window_SetMouseInView(int view, float roomX, float roomY);
void Window_SetMouseInFirstView(float roomX, float roomY);
