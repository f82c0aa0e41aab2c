// The SDL2 backend of the platform layer.
#include <SDL.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "core/console.h"
#include "platform/gl_gpu.h"
#include "platform/input_system.h"
#include "platform/platform.h"
#include "platform/sdl_key_table.h"

namespace {

// Decorations of a Windows 10 window at 96 DPI, used until a real window reports its own.
constexpr PlatformFrameMetrics kDefaultFrame{4, 23};

// The cursor table; -1 marks the entries that mean "no cursor".
constexpr int kCursorTable[kPlatformCursorCount] = {
    SDL_SYSTEM_CURSOR_ARROW,    -1,
    SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
    SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS,
    SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZEWE,
    SDL_SYSTEM_CURSOR_ARROW,    // up arrow: SDL has none; the arrow is closest
    SDL_SYSTEM_CURSOR_WAIT,     SDL_SYSTEM_CURSOR_HAND,
    SDL_SYSTEM_CURSOR_NO,       SDL_SYSTEM_CURSOR_WAITARROW,
    SDL_SYSTEM_CURSOR_ARROW,    // help: SDL has none
    SDL_SYSTEM_CURSOR_SIZEALL,  -1,
};

// SDL numbers the middle button 2 and the right one 3; here right is 2 and middle 3, so the values
// cannot be passed straight through. 0 marks a button without a number, which Translate drops.
int EngineButton(uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 3;
        case SDL_BUTTON_X1: return 4;
        case SDL_BUTTON_X2: return 5;
        default: return 0;
    }
}

// The KMOD masks cover the left and right key together, so either side sets the same bit. Lock
// keys in `mod` are ignored.
uint32_t KeyModifiers(uint16_t mod) {
    uint32_t bits = 0;
    if (mod & KMOD_SHIFT) bits |= kModShift;
    if (mod & KMOD_ALT) bits |= kModAlt;
    if (mod & KMOD_CTRL) bits |= kModControl;
    return bits;
}

// The GL context of the window; deleted with the device that holds it.
class SdlGlHost final : public GlContextHost {
public:
    // Takes ownership of the context but only borrows the window, which must still exist whenever
    // the host swaps or measures it.
    SdlGlHost(SDL_Window* window, SDL_GLContext context) : m_window(window), m_context(context) {}
    ~SdlGlHost() override { SDL_GL_DeleteContext(m_context); }
    void SwapWindow() override { SDL_GL_SwapWindow(m_window); }
    bool SetSwapInterval(int interval) override { return SDL_GL_SetSwapInterval(interval) == 0; }
    // This size is in pixels. The window is created with high-DPI support, so it can be larger
    // than the size GetClientSize reports.
    void DrawableSize(int* width, int* height) override { SDL_GL_GetDrawableSize(m_window, width, height); }

private:
    SDL_Window* m_window;
    SDL_GLContext m_context;
};

// Mesa's drivers are unloaded when the last context goes; the sanitizer's leak check then
// finds the driver's blocks owned by a module it can no longer name. Keeping the modules
// mapped for the life of the process leaves their allocations attributable.
void KeepGlDriversMapped() {
    // CreateWindow and CreateGpuDevice both call this; the flag makes the loading happen once per
    // process.
    static bool done = false;
    if (done) return;
    done = true;
    static const char* const kModules[] = {
        "libEGL_mesa.so.0", "libGLX_mesa.so.0", "libgallium_dri.so",
        "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so",
    };
    // A module that is not installed makes dlopen return null, and the loop simply goes on. The
    // handles are not kept because RTLD_NODELETE holds the modules without them.
    for (const char* m : kModules) dlopen(m, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

// Owns the SDL subsystems, at most one window, its cursors and a queue of translated events. Init
// comes first, then CreateWindow, then CreateGpuDevice; methods called too early mostly do nothing
// or return a failure value. Events flow from SDL through Translate into m_pending, and PollEvent
// hands them out one at a time.
class SdlPlatform final : public IPlatform {
public:
    ~SdlPlatform() override { Shutdown(); }

    const char* Name() const override { return "sdl"; }

    bool Init() override {
        if (m_initialised) return true;
        // Closing the window is the engine's decision (it logs and posts its own quit).
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // On failure m_initialised stays false, so Init can be called again later.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            g_DebugConsole->Output("SDL video start failed: %s\n", SDL_GetError());
            return false;
        }
        // Gamepads are optional: without them the keyboard and the mouse still work.
        m_devices = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        // A failure here is only logged; m_devices remembers it so that Shutdown quits just the
        // subsystems that were started.
        if (!m_devices) g_DebugConsole->Output("SDL game controllers unavailable: %s\n", SDL_GetError());
        m_initialised = true;
        return true;
    }

    // Tears down in reverse order: the window and its cursors belong to the video subsystem and
    // must go before it. Clearing the queue keeps old events from reaching a caller who runs Init
    // again. A second call returns at once.
    void Shutdown() override {
        if (!m_initialised) return;
        DestroyWindow();
        if (m_devices) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        m_devices = false;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        m_initialised = false;
        m_pending.clear();
    }

    bool GetDisplayBounds(PlatformRect* bounds) override {
        SDL_Rect r;
        // Display 0 is SDL's first display. `bounds` is left untouched on failure.
        if (!m_initialised || SDL_GetDisplayBounds(0, &r) != 0) return false;
        *bounds = {r.x, r.y, r.w, r.h};
        return true;
    }

    int GetDisplayCount() override {
        const int n = m_initialised ? SDL_GetNumVideoDisplays() : 0;
        // SDL reports an error as a negative number; callers see that as no displays.
        return n > 0 ? n : 0;
    }

    bool GetDisplayBoundsAt(int index, PlatformRect* bounds) override {
        SDL_Rect r;
        // Only negative indexes are caught here; one past the last display makes
        // SDL_GetDisplayBounds fail.
        if (!m_initialised || index < 0 || SDL_GetDisplayBounds(index, &r) != 0) return false;
        *bounds = {r.x, r.y, r.w, r.h};
        return true;
    }

    // Gives the same fixed figures with or without a window; the methods that need the real
    // borders ask SDL for them.
    PlatformFrameMetrics GetFrameMetrics() override { return kDefaultFrame; }

    // Grows a client rectangle into the outer rectangle around it. Borderless and fullscreen
    // windows have no frame, so the two are equal.
    PlatformRect AdjustRect(const PlatformRect& client, uint32_t flags) override {
        if (flags & (kWindowBorderless | kWindowFullscreen)) return client;
        // Once the window exists its frame is the one the window manager gave it (none where
        // SDL cannot tell), as GetWindowRect and SetWindowRect take it: an outer rectangle made
        // here and placed there keeps the client size asked for.
        if (m_window) {
            int top = 0, left = 0, bottom = 0, right = 0;
            if (SDL_GetWindowBordersSize(m_window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
            return {client.x - left, client.y - top, client.width + left + right, client.height + top + bottom};
        }
        // With a frame of 4 and a caption of 23, a client area at 100,100 of 800x600 becomes 96,73
        // of 808x631: the frame counts on all four sides, the caption only at the top.
        PlatformFrameMetrics f = GetFrameMetrics();
        return {client.x - f.frameHeight, client.y - f.frameHeight - f.captionHeight,
                client.width + 2 * f.frameHeight, client.height + 2 * f.frameHeight + f.captionHeight};
    }

    bool CreateWindow(const PlatformRect& client, uint32_t flags) override {
        // One window at a time: DestroyWindow must run before another can be made.
        if (!m_initialised || m_window) return false;
        uint32_t sdlFlags = SDL_WINDOW_ALLOW_HIGHDPI;
        if (flags & kWindowBorderless) sdlFlags |= SDL_WINDOW_BORDERLESS;
        if (flags & kWindowResizable) sdlFlags |= SDL_WINDOW_RESIZABLE;
        // Desktop fullscreen covers the display at its current mode instead of switching the
        // resolution.
        if (flags & kWindowFullscreen) sdlFlags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        sdlFlags |= (flags & kWindowHidden) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
        // The GL attributes must be set before the window exists; a driver without GL still
        // gets its window, and the renderer then finds no device.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        KeepGlDriversMapped();  // a GL window loads the driver already
        // SDL treats these as minimum sizes, so rendering code cannot count on the window's own
        // framebuffer having depth or stencil bits.
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
        m_window = SDL_CreateWindow("", client.x, client.y, client.width, client.height, sdlFlags | SDL_WINDOW_OPENGL);
        // The second try differs only in leaving out SDL_WINDOW_OPENGL, the flag CreateGpuDevice
        // checks before it asks for a context.
        if (!m_window) m_window = SDL_CreateWindow("", client.x, client.y, client.width, client.height, sdlFlags);
        if (!m_window) {
            g_DebugConsole->Output("SDL_CreateWindow: %s\n", SDL_GetError());
            return false;
        }
        // SDL events name their window by id, not by pointer. ForOurWindow compares against this
        // id, and the input layer is given the same one.
        m_windowId = SDL_GetWindowID(m_window);
        SdlInput_SetTargetWindow(m_windowId);
        // A null entry makes SetCursor hide the pointer; that covers the -1 entries and also a
        // shape SDL could not create.
        for (int i = 0; i < kPlatformCursorCount; ++i)
            m_cursors[i] = kCursorTable[i] < 0 ? nullptr
                                               : SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(kCursorTable[i]));
        return true;
    }

    void DestroyWindow() override {
        if (!m_window) return;
        // Switches to SDL's own cursor first so that none of the cursors freed below is still in
        // use.
        SDL_SetCursor(SDL_GetDefaultCursor());
        for (SDL_Cursor*& c : m_cursors) {
            if (c) SDL_FreeCursor(c);
            c = nullptr;
        }
        // The capture is released while the window still exists, and the flag is reset so that a
        // later window starts uncaptured.
        if (m_captured) SDL_CaptureMouse(SDL_FALSE);
        m_captured = false;
        SDL_DestroyWindow(m_window);
        // Null pointer and zero id together mean "no window"; CreateWindow may then run again, and
        // late SDL events for the old window no longer match.
        m_window = nullptr;
        m_windowId = 0;
        SdlInput_SetTargetWindow(0);
    }

    bool HasWindow() const override { return m_window != nullptr; }

    void SetTitle(const char* utf8) override {
        if (m_window) SDL_SetWindowTitle(m_window, utf8 ? utf8 : "");
    }

    // The size is in SDL's window units, which on a high-DPI display need not be pixels.
    bool GetClientSize(int* width, int* height) override {
        if (!m_window) return false;
        SDL_GetWindowSize(m_window, width, height);
        return true;
    }

    bool GetOuterSize(int* width, int* height) override {
        if (!m_window) return false;
        int w, h, top = 0, left = 0, bottom = 0, right = 0;
        SDL_GetWindowSize(m_window, &w, &h);
        // When SDL cannot tell the borders they count as zero, and the outer size equals the
        // client size.
        if (SDL_GetWindowBordersSize(m_window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
        *width = w + left + right;
        *height = h + top + bottom;
        return true;
    }

    // SDL reports the client area, so the borders are added around it. With borders of 8 left,
    // right and bottom and 31 on top, a client area at 108,131 of 800x600 gives 100,100 of
    // 816x639.
    bool GetWindowRect(PlatformRect* outer) override {
        if (!m_window) return false;
        int x, y, w, h, top = 0, left = 0, bottom = 0, right = 0;
        SDL_GetWindowPosition(m_window, &x, &y);
        SDL_GetWindowSize(m_window, &w, &h);
        if (SDL_GetWindowBordersSize(m_window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
        *outer = {x - left, y - top, w + left + right, h + top + bottom};
        return true;
    }

    // The inverse of GetWindowRect, using the same borders: 100,100 of 816x639 with borders of 8,
    // 8, 8 and 31 puts the client area back at 108,131 with 800x600. If the two methods treated
    // borders differently, saving and restoring a position would make the window creep.
    void SetWindowRect(const PlatformRect& outer) override {
        if (!m_window) return;
        int top = 0, left = 0, bottom = 0, right = 0;
        if (SDL_GetWindowBordersSize(m_window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
        SDL_SetWindowPosition(m_window, outer.x + left, outer.y + top);
        // An outer size smaller than the borders would give zero or less, which SDL rejects, so
        // each side is held to at least 1.
        SDL_SetWindowSize(m_window, std::max(1, outer.width - left - right), std::max(1, outer.height - top - bottom));
    }

    // SDL's window position is the client area's.
    bool GetClientPosition(int* x, int* y) override {
        if (!m_window) return false;
        SDL_GetWindowPosition(m_window, x, y);
        return true;
    }

    // Takes the client area's corner as it is; SetWindowRect is the one that accounts for borders.
    void SetClientPosition(int x, int y) override {
        if (m_window) SDL_SetWindowPosition(m_window, x, y);
    }

    // Reports the window's present state, not the flags it was created with. Hidden is not
    // reported.
    uint32_t WindowFlags() override {
        if (!m_window) return 0;
        uint32_t sdl = SDL_GetWindowFlags(m_window), flags = 0;
        if (sdl & SDL_WINDOW_BORDERLESS) flags |= kWindowBorderless;
        if (sdl & SDL_WINDOW_RESIZABLE) flags |= kWindowResizable;
        // SDL's desktop-fullscreen constant contains the plain fullscreen bit, so a non-zero
        // result covers both kinds.
        if (sdl & SDL_WINDOW_FULLSCREEN_DESKTOP) flags |= kWindowFullscreen;
        return flags;
    }

    void SetMinimumSize(int width, int height) override {
        if (m_window) SDL_SetWindowMinimumSize(m_window, width > 0 ? width : 0, height > 0 ? height : 0);
    }

    // Each side is replaced on its own: a limit of 800 by 0 becomes 800 by 65535, which bounds the
    // width alone.
    void SetMaximumSize(int width, int height) override {
        // SDL takes 0 as "no limit" only for both at once; a large number stands in for one.
        if (m_window) SDL_SetWindowMaximumSize(m_window, width > 0 ? width : 65535, height > 0 ? height : 65535);
    }

    void SetFullscreen(bool on) override {
        // A flag value of 0 is SDL's way of asking for windowed mode again.
        if (m_window) SDL_SetWindowFullscreen(m_window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }

    bool IsFullscreen() override {
        return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    }

    void Show() override { if (m_window) SDL_ShowWindow(m_window); }
    void Raise() override { if (m_window) SDL_RaiseWindow(m_window); }
    void Minimize() override { if (m_window) SDL_MinimizeWindow(m_window); }
    void Restore() override { if (m_window) SDL_RestoreWindow(m_window); }
    // Gives keyboard focus without bringing the window to the front; Raise does that.
    void SetFocus() override { if (m_window) SDL_SetWindowInputFocus(m_window); }

    bool PollEvent(PlatformEvent* out) override {
        if (!m_initialised) return false;
        // One SDL event can become several platform events or none. SDL is asked again only when
        // the queue is empty, and the loop runs on past events that translate to nothing, so false
        // really means that no event is waiting.
        while (m_pending.empty()) {
            SDL_Event e;
            if (!SDL_PollEvent(&e)) return false;
            Translate(e);
        }
        *out = m_pending.front();
        m_pending.pop_front();
        return true;
    }

    // The request joins the end of SDL's own queue, so events already waiting there come out
    // first. It returns through Translate as an ordinary Quit event.
    void PostQuit() override {
        if (!m_initialised) return;
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }

    void SetCursor(int index) override {
        if (index < 0 || index >= kPlatformCursorCount) return;
        // An entry without a cursor hides the pointer. SDL_SetCursor below changes only the shape;
        // visibility is a separate switch that ShowCursor also sets.
        if (!m_cursors[index]) {
            SDL_ShowCursor(SDL_DISABLE);
            return;
        }
        SDL_SetCursor(m_cursors[index]);
    }

    void ShowCursor(bool shown) override {
        if (m_initialised) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
    }

    void CaptureMouse(bool on) override {
        // Repeated requests for the same state do not reach SDL. While captured, the mouse keeps
        // reporting to this window even outside its edges.
        if (!m_window || m_captured == on) return;
        // Not every video driver can capture; the engine's count stays right either way.
        SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
        m_captured = on;
    }

    // Combines held keys and mouse buttons as SDL knows them from the events it has processed so
    // far. Key events carry their own modifiers instead, taken from the event itself.
    uint32_t ModifierState() override {
        uint32_t bits = KeyModifiers(static_cast<uint16_t>(SDL_GetModState()));
        uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
        if (buttons & SDL_BUTTON_LMASK) bits |= kModLeftButton;
        if (buttons & SDL_BUTTON_RMASK) bits |= kModRightButton;
        if (buttons & SDL_BUTTON_MMASK) bits |= kModMiddleButton;
        return bits;
    }

    // Returns the index of the chosen button, or -1 when the count is out of range, the box cannot
    // be shown, or it is closed without a choice.
    int MessageBox(MessageBoxKind kind, const char* caption, const char* text, const char* const* buttons,
                   int buttonCount, int defaultButton) override {
        // The upper bound matches the size of `data`.
        if (buttonCount < 1 || buttonCount > 4) return -1;
        SDL_MessageBoxButtonData data[4] = {};
        for (int i = 0; i < buttonCount; ++i) {
            // The id is the index, so SDL's answer can be returned without a lookup.
            data[i].buttonid = i;
            data[i].text = buttons[i] ? buttons[i] : "";
            if (i == defaultButton) data[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        }
        // Escape gives the last button (Cancel, No) when there is a choice.
        if (buttonCount > 1) data[buttonCount - 1].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        SDL_MessageBoxData box{};
        box.flags = kind == MessageBoxKind::Error     ? SDL_MESSAGEBOX_ERROR
                    : kind == MessageBoxKind::Warning ? SDL_MESSAGEBOX_WARNING
                                                      : SDL_MESSAGEBOX_INFORMATION;
        // May be null before the window exists; SDL then shows the box without a parent.
        box.window = m_window;
        box.title = caption ? caption : "";
        box.message = text ? text : "";
        box.numbuttons = buttonCount;
        box.buttons = data;
        int answer = -1;
        if (SDL_ShowMessageBox(&box, &answer) != 0) return -1;
        return answer;
    }

    bool SetClipboardText(const char* utf8) override {
        return m_initialised && SDL_SetClipboardText(utf8 ? utf8 : "") == 0;
    }
    bool HasClipboardText() override { return m_initialised && SDL_HasClipboardText() == SDL_TRUE; }
    bool GetClipboardText(std::string* utf8) override {
        // Cleared first, so every path that returns false leaves the string empty.
        utf8->clear();
        if (!m_initialised) return false;
        char* text = SDL_GetClipboardText();
        if (!text) return false;  // out of memory; SDL gives "" when there is no text
        utf8->assign(text);
        // SDL allocated this text, so it has to be released with SDL_free and only after it has
        // been copied.
        SDL_free(text);
        // An empty clipboard gives false, the same as a failure.
        return !utf8->empty();
    }
    bool GetDisplayDpi(float* x, float* y) override {
        if (!m_initialised) return false;
        int display = m_window ? SDL_GetWindowDisplayIndex(m_window) : 0;
        // Without a window, or when SDL cannot place it on a display, the first display answers.
        if (display < 0) display = 0;
        float diagonal = 0;
        // A display that reports zero on either axis counts as unknown. `x` and `y` may have been
        // written even when the result is false.
        return SDL_GetDisplayDPI(display, &diagonal, x, y) == 0 && *x > 0 && *y > 0;
    }
    void* NativeWindow() override { return m_window; }
    // This is whatever context is current on the calling thread, so it is null on a thread that
    // has none.
    void* NativeGLContext() override { return m_window ? SDL_GL_GetCurrentContext() : nullptr; }

    std::unique_ptr<IGpuDevice> CreateGpuDevice(int backWidth, int backHeight, bool forceNoClipControl) override {
        if (!m_window) return nullptr;
        // A window from CreateWindow's second try lacks this flag and cannot carry a context.
        if (!(SDL_GetWindowFlags(m_window) & SDL_WINDOW_OPENGL)) {
            g_ErrorConsole->Output("GPU: the window has no GL support\n");
            return nullptr;
        }
        KeepGlDriversMapped();
        // SDL also makes the new context current on this thread, so the device can be set up right
        // away.
        SDL_GLContext context = SDL_GL_CreateContext(m_window);
        if (!context) {
            g_ErrorConsole->Output("GPU: no OpenGL 3.3 core context: %s\n", SDL_GetError());
            return nullptr;
        }
        std::string error;
        // From here on the host owns the context, which is why the failure branch below does not
        // delete it.
        auto device = Gpu_CreateGL(std::make_unique<SdlGlHost>(m_window, context), backWidth, backHeight,
                                   forceNoClipControl, &error);
        if (!device) g_ErrorConsole->Output("GPU: %s\n", error.c_str());
        return device;
    }

    const char* VideoDriver() override {
        const char* name = m_initialised ? SDL_GetCurrentVideoDriver() : nullptr;
        // Callers get an empty string, never null, when no driver is running.
        return name ? name : "";
    }

    int WindowDisplayIndex() override { return m_window ? SDL_GetWindowDisplayIndex(m_window) : -1; }

    int GetDisplayRefreshRate(int index) override {
        SDL_DisplayMode mode;
        // 0 means unknown; SDL itself uses 0 for a display whose rate is unspecified.
        if (!m_initialised || SDL_GetCurrentDisplayMode(index, &mode) != 0) return 0;
        return mode.refresh_rate;
    }

    // Desktop coordinates, independent of the window; WarpMouseGlobal uses the same ones, while
    // WarpMouseInWindow counts from the client area's corner.
    bool GetGlobalMouse(int* x, int* y) override {
        if (!m_initialised) return false;
        SDL_GetGlobalMouseState(x, y);
        return true;
    }

    void WarpMouseGlobal(int x, int y) override {
        if (m_initialised) SDL_WarpMouseGlobal(x, y);
    }

    void WarpMouseInWindow(int x, int y) override {
        if (m_window) SDL_WarpMouseInWindow(m_window, x, y);
    }

private:
    void Push(const PlatformEvent& e) { m_pending.push_back(e); }

    // The input state's view of the event, through the input layer's own translation (which
    // also keeps the system key state). Activation and device changes reach the input state
    // through the window's handling of the window-level events instead.
    void PushInput(const SDL_Event& e) {
        PlatformInputEvent translated[4];
        // The 4 is the capacity of `translated`; the two must change together.
        const int n = SdlInput_TranslateEvent(&e, translated, 4);
        for (int i = 0; i < n; ++i) {
            if (translated[i].kind == PlatformInputEvent::Activate ||
                translated[i].kind == PlatformInputEvent::DeviceChange)
                continue;
            PlatformEvent out;
            out.kind = PlatformEventKind::Input;
            out.input = translated[i];
            Push(out);
        }
    }

    // The pointer test matters because m_windowId is 0 without a window, and SDL uses window id 0
    // for events that belong to none; the ids alone would then match.
    bool ForOurWindow(uint32_t id) const { return m_window && id == m_windowId; }

    // Queues up to two views of an SDL event: first the input state's, through PushInput, then the
    // window-level event. Events for other windows are dropped before either.
    void Translate(const SDL_Event& e) {
        PlatformEvent out;
        switch (e.type) {
            case SDL_QUIT:
                out.kind = PlatformEventKind::Quit;
                Push(out);
                return;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                if (!ForOurWindow(e.key.windowID)) return;
                PushInput(e);
                VirtualKey vk = SdlKeys_ToVirtualKey(e.key.keysym.scancode, e.key.keysym.sym);
                // A key without a virtual key produces no window-level event, but its input view
                // has already been queued.
                if (vk.code == 0) return;
                out.kind = e.type == SDL_KEYDOWN ? PlatformEventKind::KeyDown : PlatformEventKind::KeyUp;
                out.key = vk.code;
                out.extended = vk.extended;
                out.repeat = e.key.repeat != 0;
                out.modifiers = KeyModifiers(e.key.keysym.mod);
                Push(out);
                return;
            }
            case SDL_TEXTINPUT:
                // Text, like the wheel below, is delivered only as input; there is no window-level
                // counterpart.
                if (ForOurWindow(e.text.windowID)) PushInput(e);
                return;
            case SDL_MOUSEMOTION:
                if (!ForOurWindow(e.motion.windowID)) return;
                PushInput(e);
                out.kind = PlatformEventKind::MouseMove;
                out.x = e.motion.x;
                out.y = e.motion.y;
                Push(out);
                return;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (!ForOurWindow(e.button.windowID)) return;
                PushInput(e);
                out.kind = e.type == SDL_MOUSEBUTTONDOWN ? PlatformEventKind::MouseButtonDown
                                                         : PlatformEventKind::MouseButtonUp;
                out.button = EngineButton(e.button.button);
                // A button beyond the fifth ends here, after the input layer has seen it.
                if (out.button == 0) return;
                out.x = e.button.x;
                out.y = e.button.y;
                Push(out);
                return;
            case SDL_MOUSEWHEEL:
                if (ForOurWindow(e.wheel.windowID)) PushInput(e);
                return;
            // These events carry no window id, so they are not filtered. SDL can raise both a
            // joystick and a controller event for one gamepad, so DeviceChanged may arrive twice:
            // it says that something changed, not how many devices did.
            case SDL_JOYDEVICEADDED:
            case SDL_JOYDEVICEREMOVED:
            case SDL_CONTROLLERDEVICEADDED:
            case SDL_CONTROLLERDEVICEREMOVED:
                out.kind = PlatformEventKind::DeviceChanged;
                Push(out);
                return;
            case SDL_WINDOWEVENT:
                if (!ForOurWindow(e.window.windowID)) return;
                TranslateWindowEvent(e.window);
                return;
            default:
                return;
        }
    }

    void TranslateWindowEvent(const SDL_WindowEvent& w) {
        PlatformEvent out;
        switch (w.event) {
            case SDL_WINDOWEVENT_CLOSE: out.kind = PlatformEventKind::Close; break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = PlatformEventKind::FocusGained; break;
            case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = PlatformEventKind::FocusLost; break;
            case SDL_WINDOWEVENT_MINIMIZED: out.kind = PlatformEventKind::Minimized; break;
            // SDL sends this for every size change, whether made by the user or by the program.
            // SDL_WINDOWEVENT_RESIZED only follows it for some of them, so handling that too would
            // report a resize twice.
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                out.kind = PlatformEventKind::Resized;
                out.x = w.data1;
                out.y = w.data2;
                break;
            case SDL_WINDOWEVENT_MAXIMIZED:
            case SDL_WINDOWEVENT_RESTORED:
                out.kind = PlatformEventKind::Resized;
                out.maximized = w.event == SDL_WINDOWEVENT_MAXIMIZED;
                // Maximize and restore events carry no size of their own, so the window is asked
                // for it.
                SDL_GetWindowSize(m_window, &out.x, &out.y);
                break;
            // Returning here instead of breaking keeps an event without a kind out of the queue.
            default: return;
        }
        Push(out);
    }

    // True between a successful Init and Shutdown.
    bool m_initialised = false;
    bool m_devices = false;  // the game controller (and joystick) subsystems are up
    SDL_Window* m_window = nullptr;
    uint32_t m_windowId = 0;
    // The state last asked for, which SDL may have refused.
    bool m_captured = false;
    // Owned; created with the window and freed with it.
    SDL_Cursor* m_cursors[kPlatformCursorCount] = {};
    // Translated events in arrival order: Push adds at the back, PollEvent takes from the front.
    std::deque<PlatformEvent> m_pending;
};

}  // namespace

// The object starts idle: SDL is not touched until Init is called.
std::unique_ptr<IPlatform> Platform_CreateSDL() { return std::make_unique<SdlPlatform>(); }
