// Window colour, cursor, views and mouse mapping (see window_mouse.h).
#include "gfx/window_mouse.h"

#include <cmath>

#include "core/number_cast.h"
#include "core/console.h"
#include "gfx/camera_hooks.h"
#include "gfx/frame_view.h"
#include "gfx/game_window.h"
#include "gfx/gpu_device.h"
#include "gfx/surfaces.h"
#include "platform/platform.h"
#include "script/world_services.h"
#include "world/room.h"

bool g_AppSurfaceEnabled = true;
// When false, Window_GetAppSurfaceRect ignores the surface's proportions and takes the whole back
// buffer.
bool g_AppSurfaceInUse = true;

namespace {

// Unregistering clears only the active flag, so a slot may hold old rectangles; test active before
// using the rest.
WindowView g_views[kWindowViews];
// Kept equal to the number of active slots in g_views, so every change of an active flag must
// adjust it.
int g_activeViews = 0;
uint32_t g_windowColour = 0xFF000000u;
int g_cursor = 0;

constexpr double kPi = 3.14159265358979323846;

// Halves away from zero; a place past an int's reach stays at the end of the range.
int Nearest(double v) { return Num_ClampI32(std::round(v)); }

// The back buffer size is the fallback, overwritten when the platform has a window.
void ClientSize(int* w, int* h) {
    *w = GR_D3D_GetBackBufferWidth();
    *h = GR_D3D_GetBackBufferHeight();
    IPlatform* p = Platform_Get();
    if (p && p->HasWindow()) p->GetClientSize(w, h);
}

// A window position in pixels of the application surface (the window's size without one).
void ToSurfacePixels(int winX, int winY, int* ax, int* ay) {
    // The margins are equal on both sides, so wc - 2 * left is the width the picture covers. With
    // a 1920x1080 client and back buffer, aspect kept and a 720x540 surface, left is 240 and the
    // picture 1440 wide: window x 960 gives 720 / 1440 * (960 - 240) = 360, the middle of the
    // surface. A picture width or height of zero gives 0 instead of a division by zero.
    int left, top, right, bottom, wc, hc;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    ClientSize(&wc, &hc);
    int aw = Surface_GetWidth(g_ApplicationSurface), ah = Surface_GetHeight(g_ApplicationSurface);
    // Without a surface the placement has no margins either, so the position comes out unscaled.
    if (aw <= 0 || ah <= 0) aw = wc, ah = hc;
    *ax = wc - 2 * left != 0 ? static_cast<int>(static_cast<float>(aw) / static_cast<float>(wc - 2 * left) *
                                                static_cast<float>(winX - left))
                             : 0;
    *ay = hc - 2 * top != 0 ? static_cast<int>(static_cast<float>(winY - top) * static_cast<float>(ah) /
                                               static_cast<float>(hc - 2 * top))
                            : 0;
}

// Room to window through one view; false (nothing written) when the view cannot map.
bool RoomToWindow(int view, float roomX, float roomY, int* outX, int* outY) {
    if (view < 0 || view >= kWindowViews) return false;
    const WindowView& v = g_views[view];
    // The view size is a divisor below, so an empty view is turned away here.
    if (!v.active || v.viewW == 0 || v.viewH == 0) return false;
    if (g_LayersMode) {
        float m[16], inverse[16];
        if (!g_CameraHooks.getViewProjection || !g_CameraHooks.getViewProjection(v.camera, m, inverse)) return false;
        // The matrix is applied to a row vector with z taken as 0, so elements 12 to 15 are the
        // translation. Dividing by w gives -1..1, which the next steps turn into 0..1 and then
        // into a place in the port.
        const float w = roomX * m[3] + roomY * m[7] + m[15];
        *outX = Num_ClampI32(((roomX * m[0] + roomY * m[4] + m[12]) / w * 0.5f + 0.5f) * v.portW + v.portX);
        *outY = Num_ClampI32(((roomX * m[1] + roomY * m[5] + m[13]) / w * 0.5f + 0.5f) * v.portH + v.portY);
        return true;
    }
    // Offset inside the port before rotation. A view at x 100, 400 wide, in a port 800 wide puts
    // room x 200 at (200 - 100) * 800 / 400 = 200.
    const double fx = (roomX - v.viewX) * v.portW / v.viewW, fy = (roomY - v.viewY) * v.portH / v.viewH;
    if (std::fabs(v.angle) < 0.01) {
        *outX = Nearest(v.portX + fx);
        *outY = Nearest(v.portY + fy);
        return true;
    }
    // Turns the offset about the port's centre. At 90 degrees in an 800x600 port at 0,0, the
    // offset (500, 300) has dx 100 and dy 0 and lands at (400, 200): a point right of the centre
    // moves above it.
    const double r = v.angle * kPi / 180, dx = fx - v.portW / 2, dy = fy - v.portH / 2;
    *outX = Nearest(std::cos(r) * dx + std::sin(r) * dy + v.portX + v.portW / 2);
    *outY = Nearest(v.portY + v.portH / 2 - std::sin(r) * dx + std::cos(r) * dy);
    return true;
}

// Records that may take the mouse: active, and a visible view of the running room drawn to
// the screen.
bool IsCandidate(int view) {
    // The room's view table is read by the same index, hence the separate limit of 8. With no
    // running room there are no candidates at all.
    if (!g_RunRoom || view < 0 || view >= 8 || !g_views[view].active) return false;
    const CRoomView& rv = g_RunRoom->views[view];
    return rv.visible && rv.surfaceId == -1;
}

// Whether a candidate holds the window position: its port in layer mode, the mapped room
// position in its view rectangle otherwise.
bool CandidateHolds(int view, int winX, int winY, int roomX, int roomY) {
    const WindowView& v = g_views[view];
    if (g_LayersMode) {
        int ax, ay;
        ToSurfacePixels(winX, winY, &ax, &ay);
        // The left and top edges belong to the port, the right and bottom ones do not, so two
        // ports side by side do not both claim the shared edge. The room position is not used in
        // this mode.
        return v.portX <= static_cast<float>(ax) && static_cast<float>(ax) < v.portX + v.portW &&
               v.portY <= static_cast<float>(ay) && static_cast<float>(ay) < v.portY + v.portH;
    }
    return v.viewX <= static_cast<float>(roomX) && static_cast<float>(roomX) < v.viewX + v.viewW &&
           v.viewY <= static_cast<float>(roomY) && static_cast<float>(roomY) < v.viewY + v.viewH;
}

// Without a hook the device reads as being at 0.
int DeviceX(int device) { return g_WindowShellHooks.deviceX ? g_WindowShellHooks.deviceX(device) : 0; }
int DeviceY(int device) { return g_WindowShellHooks.deviceY ? g_WindowShellHooks.deviceY(device) : 0; }

}  // namespace

// Replaces the top byte with 0xFF, so the stored colour is opaque: 0x12345678 becomes 0xFF345678.
// GR_GetWindowColour masks that byte off again.
void Window_SetColour(int32_t colour) {
    g_windowColour = (static_cast<uint32_t>(colour) & 0xFFFFFFu) | 0xFF000000u;
}
int32_t GR_GetWindowColour() { return static_cast<int32_t>(g_windowColour & 0xFFFFFFu); }

// Maps script cursor numbers to the kinds the shell hook takes, several numbers sharing one kind.
// Numbers without a case, such as -20 or any positive one, give -1.
int Window_CursorKind(int cursor) {
    switch (cursor) {
        case 0: case -2: return 0;
        case -1: case -5: return 1;
        case -3: return 2;
        case -4: return 3;
        case -6: return 4;
        case -7: return 5;
        case -8: return 6;
        case -9: return 7;
        case -10: return 8;
        case -11: return 9;
        case -12: case -21: return 10;
        case -13: case -14: case -15: case -16: case -17: case -18: return 11;
        case -19: return 12;
        case -22: return 14;
        default: return -1;
    }
}

int Window_GetCursor() { return g_cursor; }

bool Window_SetCursor(int cursor) {
    // Stored before the lookup, so Window_GetCursor returns the number even when it has no kind
    // and the shown cursor stays as it was.
    g_cursor = cursor;
    const int kind = Window_CursorKind(cursor);
    if (kind < 0) return false;
    if (g_WindowShellHooks.showCursorKind) g_WindowShellHooks.showCursorKind(kind);
    return true;
}

void Window_RegisterView(unsigned view, float portX, float portY, float portW, float portH, float viewX, float viewY,
                         float viewW, float viewH, float angle, int extra, int camera) {
    // The index is unsigned, so a negative number passed in becomes a huge one and is refused by
    // this single test.
    if (view >= static_cast<unsigned>(kWindowViews)) return;
    WindowView& v = g_views[view];
    // Registering an active slot again replaces its record without counting it twice.
    if (!v.active) ++g_activeViews;
    // The record takes the view rectangle before the port, the reverse of the parameter order;
    // swapping them would still compile.
    v = {true, viewX, viewY, viewW, viewH, portX, portY, portW, portH, angle, extra, camera};
}

void Window_UnregisterView(unsigned view) {
    if (view >= static_cast<unsigned>(kWindowViews)) return;
    // Tested first so that unregistering a slot twice does not lower the count twice.
    if (g_views[view].active) --g_activeViews;
    g_views[view].active = false;
}

void Window_ResetViews() {
    g_AppSurfaceEnabled = g_AppSurfaceInUse = true;
    for (WindowView& v : g_views) v.active = false;
    g_activeViews = 0;
}

int Window_ActiveViewCount() { return g_activeViews; }
// Gives the record of an inactive slot too; null is only for an index out of range.
const WindowView* Window_GetView(int view) {
    return view >= 0 && view < kWindowViews ? &g_views[view] : nullptr;
}

void Window_GetAppSurfaceRect(int* left, int* top, int* right, int* bottom) {
    const int W = GR_D3D_GetBackBufferWidth(), H = GR_D3D_GetBackBufferHeight();
    *left = *top = 0;
    const int aw = Surface_GetWidth(g_ApplicationSurface), ah = Surface_GetHeight(g_ApplicationSurface);
    // Without the keep-aspect flag, or without a usable surface, the picture fills the whole back
    // buffer. The size test also keeps the divisions below from a zero.
    if (!(GR_GetInitFlags() & kInitKeepAspect) || !g_AppSurfaceInUse || aw <= 0 || ah <= 0) {
        *right = W;
        *bottom = H;
        return;
    }
    const float a = static_cast<float>(aw) / static_cast<float>(ah);
    // W / a is the height the picture needs at full width. If the back buffer is taller, the bars
    // go above and below: a 720x540 surface in 1080x1080 is 810 high, so top is 135 and bottom
    // 945. Otherwise the picture takes the full height and the bars go left and right.
    if (static_cast<float>(H) > static_cast<float>(W) / a) {
        const float h = static_cast<float>(ah) / static_cast<float>(aw) * static_cast<float>(W);
        *top = static_cast<int>((static_cast<float>(H) - h) * 0.5f);
        *right = W;
        *bottom = static_cast<int>(static_cast<float>(*top) + h);
    } else {
        *left = static_cast<int>((static_cast<float>(W) - a * static_cast<float>(H)) * 0.5f);
        *right = static_cast<int>(static_cast<float>(*left) + a * static_cast<float>(H));
        *bottom = H;
    }
}

void Window_MapToWindowSize(int x, int y, int* outX, int* outY) {
    int left, top, right, bottom, wc, hc;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    ClientSize(&wc, &hc);
    // Same mapping as ToSurfacePixels, but scaled to the game's window size instead of the
    // surface's.
    const float gw = static_cast<float>(GR_GetWindowWidth()), gh = static_cast<float>(GR_GetWindowHeight());
    *outX = wc - 2 * left != 0 ? static_cast<int>(gw / static_cast<float>(wc - 2 * left) * static_cast<float>(x - left)) : 0;
    *outY = hc - 2 * top != 0 ? static_cast<int>(static_cast<float>(y - top) * gh / static_cast<float>(hc - 2 * top)) : 0;
}

// Leaves both outputs untouched when the view cannot map, so callers set them beforehand.
void Window_MouseToView(int view, int winX, int winY, int* outX, int* outY) {
    if (view < 0 || view >= kWindowViews) return;
    const WindowView& v = g_views[view];
    if (!v.active || v.portW == 0 || v.portH == 0) return;
    int ax, ay;
    ToSurfacePixels(winX, winY, &ax, &ay);
    // A port placed near an int's ends is an offset no int holds: taken in doubles.
    const float px = static_cast<float>(ax - std::trunc(static_cast<double>(v.portX)));
    const float py = static_cast<float>(ay - std::trunc(static_cast<double>(v.portY)));
    if (g_LayersMode) {
        float viewProj[16], inverse[16];
        if (!g_CameraHooks.getViewProjection || !g_CameraHooks.getViewProjection(v.camera, viewProj, inverse)) return;
        // Turns the offset in the port into -1..1, the range the inverse matrix expects: the
        // port's left edge gives -1 and its middle 0.
        const float nx = px / v.portW * 2 - 1, ny = py / v.portH * 2 - 1;
        *outX = Num_ClampI32(nx * inverse[0] + ny * inverse[4] + inverse[12] + 0.5f);
        *outY = Num_ClampI32(nx * inverse[1] + ny * inverse[5] + inverse[13] + 0.5f);
        return;
    }
    // The reverse of the scaling in RoomToWindow: with a port 800 wide and a view 400 wide at x
    // 100, offset 200 gives 200 * 400 / 800 = 100, so room x 200.
    const double fx = px * v.viewW / v.portW, fy = py * v.viewH / v.portH;
    if (std::fabs(v.angle) < 0.0001) {
        *outX = Nearest(v.viewX + fx);
        *outY = Nearest(v.viewY + fy);
        return;
    }
    // The angle is negated to turn the opposite way from RoomToWindow, here about the view's
    // centre and after scaling to room units.
    const double r = -v.angle * kPi / 180, dx = fx - v.viewW / 2, dy = fy - v.viewH / 2;
    *outX = Nearest(std::cos(r) * dx + std::sin(r) * dy + v.viewX + v.viewW / 2);
    *outY = Nearest(v.viewY + v.viewH / 2 - std::sin(r) * dx + std::cos(r) * dy);
}

void Window_RoomToView(int view, float roomX, float roomY, int* outX, int* outY) {
    *outX = Nearest(roomX);
    *outY = Nearest(roomY);
    // The result can be ignored, because a failed mapping writes nothing and the rounded room
    // position set above stands.
    RoomToWindow(view, roomX, roomY, outX, outY);
}

// The outputs must be set by the caller: when a candidate view cannot map, they are not written,
// yet CandidateHolds still reads them.
void Window_MouseToRoom(int winX, int winY, int* outX, int* outY) {
    bool any = false;
    // Runs from the highest index down, so where views overlap the higher one wins.
    for (int view = kWindowViews - 1; view >= 0; --view) {
        if (!IsCandidate(view)) continue;
        any = true;
        Window_MouseToView(view, winX, winY, outX, outY);
        if (CandidateHolds(view, winX, winY, *outX, *outY)) return;
    }
    // Candidates exist but none holds the position, so the outputs keep the mapping of the last
    // one able to map, the one with the lowest index.
    if (any) return;
    int left, top, right, bottom, wc, hc;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    ClientSize(&wc, &hc);
    double cx = 1, cy = 1;
    // A client area the placement leaves no width in scales by 1, not by an infinity.
    if (g_RunRoom && wc - 2 * left > 0) cx = static_cast<double>(g_RunRoom->width) / (wc - 2 * left);
    if (g_RunRoom && hc - 2 * top > 0) cy = static_cast<double>(g_RunRoom->height) / (hc - 2 * top);
    *outX = Num_ClampI32((winX - left) * cx);
    *outY = Num_ClampI32((winY - top) * cy);
}

// Same search order and test as Window_MouseToRoom, but it answers -1 when no candidate holds the
// position.
int Window_FindViewAt(int winX, int winY) {
    for (int view = kWindowViews - 1; view >= 0; --view) {
        if (!IsCandidate(view)) continue;
        int x = winX, y = winY;
        Window_MouseToView(view, winX, winY, &x, &y);
        if (CandidateHolds(view, winX, winY, x, y)) return view;
    }
    return -1;
}

void Window_GetDeviceMouse(int* x, int* y, int device) {
    *x = *y = 0;
    if (device < 0 || device > 9) return;
    const int wx = DeviceX(device), wy = DeviceY(device);
    *x = wx;
    *y = wy;
    // The raw window position written above is both the answer without a room and the starting
    // value Window_MouseToRoom needs. A device outside 0 to 9 has already returned with 0, 0.
    if (g_RunRoom) Window_MouseToRoom(wx, wy, x, y);
}

int Window_GetDeviceMouseX(int device) {
    int x, y;
    Window_GetDeviceMouse(&x, &y, device);
    return x;
}

int Window_GetDeviceMouseY(int device) {
    int x, y;
    Window_GetDeviceMouse(&x, &y, device);
    return y;
}

// Skips the search for a holding view, so a position outside the view is still mapped through it;
// 0 remains when it cannot map.
int Window_GetViewMouseX(int view) {
    int x = 0, y = 0;
    Window_MouseToView(view, DeviceX(0), DeviceY(0), &x, &y);
    return x;
}

int Window_GetViewMouseY(int view) {
    int x = 0, y = 0;
    Window_MouseToView(view, DeviceX(0), DeviceY(0), &x, &y);
    return y;
}

void Window_SetMouseInView(int view, float roomX, float roomY) {
    int x, y;
    // x and y are set only on success, so the mouse stays where it is when the view cannot map.
    if (RoomToWindow(view, roomX, roomY, &x, &y)) Window_SetMousePosition(x, y);
}

void Window_SetMouseInFirstView(float roomX, float roomY) {
    for (int view = 0; view < kWindowViews; ++view)
        if (g_views[view].active) {
            Window_SetMouseInView(view, roomX, roomY);
            // Stops at the active view with the lowest index even if that view could not map; no
            // later one is tried.
            return;
        }
}
