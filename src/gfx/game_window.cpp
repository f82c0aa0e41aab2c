// Caption, position, size, limits, full screen and displays of the game window (see game_window.h).
#include "gfx/game_window.h"

#include <algorithm>
#include <string>

#include "core/console.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_display.h"
#include "platform/platform.h"
#include "world/run_state.h"

// Keeps the game window's caption, mode and size limits here and passes window requests on to the
// platform layer, the graphics back end or the shell's hook table. Position, centring and mouse
// moves act at once on the platform window. Size and full-screen changes are only recorded in the
// back end and start g_DisplayCountdown, so the client size read back can lag behind the one asked
// for. Queries that find no window answer 0.
WindowShellHooks g_WindowShellHooks;

namespace {

std::string g_caption;
int g_windowMode = 3;
int g_minWidth = -1, g_maxWidth = -1, g_minHeight = -1, g_maxHeight = -1;

// Gives null both without a platform and without a window, so callers test one pointer.
IPlatform* Window() {
    IPlatform* p = Platform_Get();
    return p && p->HasWindow() ? p : nullptr;
}

// The width query and Window_SetSize come through here and log a failure; the height query asks
// the platform itself, so reading both sizes logs once.
bool ClientSize(int* w, int* h) {
    IPlatform* p = Window();
    if (p && p->GetClientSize(w, h)) return true;
    g_ErrorConsole->Output("GetClientRect failed (%d)\n", 0);
    return false;
}

// The hook takes both minimums before both maximums, unlike Window_GetSizeLimits, which pairs them
// by axis.
void LimitsChanged() {
    if (g_WindowShellHooks.sizeLimitsChanged)
        g_WindowShellHooks.sizeLimitsChanged(g_minWidth, g_minHeight, g_maxWidth, g_maxHeight);
}

}  // namespace

void Window_SetCaption(const char* utf8, bool force) {
    if (!force && g_windowMode != 2 && g_windowMode != 3) return;
    g_caption = utf8 ? utf8 : "";
    Platform_Get()->SetTitle(g_caption.c_str());
    if (g_WindowShellHooks.captionChanged) g_WindowShellHooks.captionChanged(g_caption.c_str());
}

// The pointer lasts only until the next caption is set or the state is reset.
const char* Window_GetCaption() { return g_caption.c_str(); }
void Window_SetWindowMode(int mode) { g_windowMode = mode; }

int GR_GetWindowWidth() {
    int w, h;
    GR_D3D_GetWindowedSize(&w, &h);
    return w;
}

int GR_GetWindowHeight() {
    int w, h;
    GR_D3D_GetWindowedSize(&w, &h);
    return h;
}

int Window_GetClientWidth() {
    int w = 0, h = 0;
    return ClientSize(&w, &h) ? w : 0;
}

int Window_GetClientHeight() {
    int w = 0, h = 0;
    IPlatform* p = Window();
    return p && p->GetClientSize(&w, &h) ? h : 0;
}

int Window_GetX() {
    int x = 0, y = 0;
    IPlatform* p = Window();
    return p && p->GetClientPosition(&x, &y) ? x : 0;
}

int Window_GetY() {
    int x = 0, y = 0;
    IPlatform* p = Window();
    return p && p->GetClientPosition(&x, &y) ? y : 0;
}

void Window_SetPosition(int x, int y) {
    IPlatform* p = Window();
    if (!p || Window_GetFullscreen()) return;
    p->SetClientPosition(x, y);
}

// The size is recorded even without a window. With a window not in full screen, a countdown of 0
// or 5 becomes 10, while 1 or 30 is kept.
void Window_SetSize(int w, int h) {
    if (w < 1 || h < 1) return;
    GR_D3D_SetPendingWindowSize(w, h);
    int cw = 0, ch = 0;
    if (!ClientSize(&cw, &ch)) return;
    if (cw == w && ch == h) return;
    // A reset asked for the next frame (1) is not put off, nor a longer wait cut short.
    if (!Window_GetFullscreen() && g_DisplayCountdown != 1 && g_DisplayCountdown <= kWindowResetFrames)
        g_DisplayCountdown = kWindowResetFrames;
}

// In full screen the move is ignored but the size is still recorded.
void Window_SetRectangle(int x, int y, int w, int h) {
    Window_SetPosition(x, y);
    Window_SetSize(w, h);
    GR_D3D_SetKeepPlacement();
}

void Window_SetMinWidth(int value) {
    g_minWidth = value;
    LimitsChanged();
}
void Window_SetMaxWidth(int value) {
    g_maxWidth = value;
    LimitsChanged();
}
void Window_SetMinHeight(int value) {
    g_minHeight = value;
    LimitsChanged();
}
void Window_SetMaxHeight(int value) {
    g_maxHeight = value;
    LimitsChanged();
}

void Window_GetSizeLimits(int* minWidth, int* maxWidth, int* minHeight, int* maxHeight) {
    *minWidth = g_minWidth;
    *maxWidth = g_maxWidth;
    *minHeight = g_minHeight;
    *maxHeight = g_maxHeight;
}

// Centres by the outer size: an 816 x 639 window on a 1920 x 1080 display goes to (552, 220).
void Window_Center() {
    IPlatform* p = Window();
    PlatformRect outer, display;
    if (!p || Window_GetFullscreen() || !p->GetWindowRect(&outer)) return;
    if (!p->GetDisplayBounds(&display)) return;
    p->SetWindowRect({(display.width - outer.width) / 2, (display.height - outer.height) / 2, outer.width, outer.height});
}

// Asking for the state already requested must not restart the countdown.
void Window_SetFullscreen(bool on) {
    if (on == Window_GetFullscreen()) return;
    GR_D3D_SetFullscreen(on);  // remembers the back buffer's size on the way in
    g_DisplayCountdown = kWindowResetFrames;
}

bool Window_GetFullscreen() { return GR_D3D_GetFullscreenRequested(); }

int Window_GetVisibleRects(double x1, double y1, double x2, double y2, std::vector<double>* out) {
    IPlatform* p = Platform_Get();
    const int count = p->GetDisplayCount();
    if (count <= 0) return 0;
    out->assign(static_cast<size_t>(count) * 8, 0.0);
    for (int i = 0; i < count; ++i) {
        PlatformRect d;
        // A display whose bounds cannot be read keeps its eight zeros, so later displays stay at
        // index i * 8.
        if (!p->GetDisplayBoundsAt(i, &d)) continue;
        double* r = out->data() + static_cast<size_t>(i) * 8;
        const double left = d.x, top = d.y, right = d.x + d.width, bottom = d.y + d.height;
        r[4] = left;
        r[5] = top;
        r[6] = right;
        r[7] = bottom;
        // Strict tests, so rectangles that merely share an edge do not meet. With displays at
        // 0-1920 and 1920-3840, a span of 1800-2000 splits into 1800-1920 and 1920-2000.
        if (x2 > left && x1 < right && y2 > top && y1 < bottom) {
            r[0] = std::max(x1, left);
            r[1] = std::max(y1, top);
            r[2] = std::min(x2, right);
            r[3] = std::min(y2, bottom);
        }
    }
    return count;
}

int Window_GetMouseX() { return g_WindowShellHooks.deviceX ? g_WindowShellHooks.deviceX(0) : 0; }
int Window_GetMouseY() { return g_WindowShellHooks.deviceY ? g_WindowShellHooks.deviceY(0) : 0; }

bool Window_SetMousePosition(int x, int y) {
    IPlatform* p = Window();
    if (!p || !g_WindowShellHooks.isActive || !g_WindowShellHooks.isActive()) return false;
    p->WarpMouseInWindow(x, y);
    return true;
}

// Neither the platform title nor the hooks are told of the reset.
void Window_ResetWindowState() {
    g_caption.clear();
    g_windowMode = 3;
    g_minWidth = g_maxWidth = g_minHeight = g_maxHeight = -1;
}
