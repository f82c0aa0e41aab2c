// The null twin of the platform layer and the holder of the installed backend.
#include <cstdio>
#include <deque>

#include "platform/platform.h"

namespace {

// The window, mouse, clipboard and cursor are plain fields in state. The interface methods read
// and write them, and NullPlatform_State hands the same struct to callers, who can set up
// conditions or check results directly. Events and message box answers wait in queues beside it.
class NullPlatform final : public IPlatform {
public:
    NullPlatform(int displayWidth, int displayHeight) { state.display = {0, 0, displayWidth, displayHeight}; }

    const char* Name() const override { return "null"; }
    bool Init() override { return state.initialised = true; }
    // Clears the window and the initialised flag; queued events and answers stay.
    void Shutdown() override {
        DestroyWindow();
        state.initialised = false;
    }
    bool GetDisplayBounds(PlatformRect* bounds) override {
        *bounds = state.display;
        return true;
    }
    int GetDisplayCount() override { return state.displayCount; }
    bool GetDisplayBoundsAt(int index, PlatformRect* bounds) override {
        // Display 0 has its own field and displays 1 to 3 use moreDisplays 0 to 2, so an index
        // above 3 is refused even if displayCount is larger.
        if (index < 0 || index >= state.displayCount || index > 3) return false;
        *bounds = index == 0 ? state.display : state.moreDisplays[index - 1];
        return true;
    }
    PlatformFrameMetrics GetFrameMetrics() override { return state.frame; }
    PlatformRect AdjustRect(const PlatformRect& client, uint32_t flags) override {
        // These styles have no frame, so the outer and client rectangles are the same.
        if (flags & (kWindowBorderless | kWindowFullscreen)) return client;
        const PlatformFrameMetrics& f = state.frame;
        // frameHeight serves for all four sides. With a frame of 8 and a caption of 23, a client
        // at 100,100 of 640 by 480 gives an outer rectangle at 92,69 of 656 by 519.
        return {client.x - f.frameHeight, client.y - f.frameHeight - f.captionHeight,
                client.width + 2 * f.frameHeight, client.height + 2 * f.frameHeight + f.captionHeight};
    }
    bool CreateWindow(const PlatformRect& client, uint32_t flags) override {
        // One window at a time: a second create fails and leaves the first as it was.
        if (state.hasWindow) return false;
        state.hasWindow = true;
        state.client = client;
        state.flags = flags;
        state.fullscreen = (flags & kWindowFullscreen) != 0;
        return true;
    }
    // The old client rectangle and flags remain in state, which is why the window getters test
    // hasWindow first.
    void DestroyWindow() override { state.hasWindow = false; }
    bool HasWindow() const override { return state.hasWindow; }
    void SetTitle(const char* utf8) override {
        std::snprintf(state.title, sizeof state.title, "%s", utf8 ? utf8 : "");
    }
    bool GetClientSize(int* width, int* height) override {
        if (!state.hasWindow) return false;
        *width = state.client.width;
        *height = state.client.height;
        return true;
    }
    bool GetOuterSize(int* width, int* height) override {
        if (!state.hasWindow) return false;
        PlatformRect outer = AdjustRect(state.client, state.flags);
        *width = outer.width;
        *height = outer.height;
        return true;
    }
    void SetMinimumSize(int width, int height) override {
        state.minWidth = width;
        state.minHeight = height;
    }
    void SetMaximumSize(int width, int height) override {
        state.maxWidth = width;
        state.maxHeight = height;
    }
    bool GetWindowRect(PlatformRect* outer) override {
        if (!state.hasWindow) return false;
        *outer = AdjustRect(state.client, WindowFlags());
        return true;
    }
    void SetWindowRect(const PlatformRect& outer) override {
        if (!state.hasWindow) return;
        // Counts moves made here and in SetClientPosition; calls without a window are not counted.
        ++state.placements;
        // The client is what the frame of the current style leaves inside.
        PlatformRect frame = AdjustRect({0, 0, 0, 0}, WindowFlags());
        // Undoes AdjustRect. With the same 8 and 23, an empty client gives a frame of {-8, -31,
        // 16, 39}, so an outer rectangle at 92,69 of 656 by 519 returns to 100,100 and 640 by 480.
        state.client = {outer.x - frame.x, outer.y - frame.y, outer.width - frame.width, outer.height - frame.height};
    }
    bool GetClientPosition(int* x, int* y) override {
        if (!state.hasWindow) return false;
        *x = state.client.x;
        *y = state.client.y;
        return true;
    }
    void SetClientPosition(int x, int y) override {
        if (!state.hasWindow) return;
        ++state.placements;
        state.client.x = x;
        state.client.y = y;
    }
    uint32_t WindowFlags() override {
        if (!state.hasWindow) return 0;
        // The stored fullscreen bit dates from CreateWindow, while SetFullscreen changes only
        // state.fullscreen, so the bit is replaced with the current state.
        return (state.flags & ~kWindowFullscreen) | (IsFullscreen() ? kWindowFullscreen : 0u);
    }
    // With refuseFullscreen set, a request to turn it on ends windowed, even if the window was
    // fullscreen before.
    void SetFullscreen(bool on) override { state.fullscreen = on && !state.refuseFullscreen; }
    bool IsFullscreen() override { return state.hasWindow && state.fullscreen; }
    void Show() override { state.minimized = false; }
    void Raise() override { ++state.raises; }
    void Minimize() override { state.minimized = true; }
    void Restore() override { state.minimized = false; }
    void SetFocus() override {}
    bool PollEvent(PlatformEvent* event) override {
        if (queue.empty()) return false;
        *event = queue.front();
        queue.pop_front();
        return true;
    }
    // The quit goes to the back of the queue, so events already waiting are delivered first.
    void PostQuit() override {
        PlatformEvent e;
        e.kind = PlatformEventKind::Quit;
        queue.push_back(e);
    }
    void SetCursor(int index) override { state.cursor = index; }
    void ShowCursor(bool shown) override { state.cursorShown = shown; }
    void CaptureMouse(bool on) override { state.captured = on; }
    uint32_t ModifierState() override { return state.modifiers; }
    int MessageBox(MessageBoxKind, const char*, const char* text, const char* const* buttons, int buttonCount,
                   int) override {
        ++state.messageBoxes;
        std::snprintf(state.lastMessageText, sizeof state.lastMessageText, "%s", text ? text : "");
        state.lastMessageButtons = buttonCount;
        // All four slots are rewritten each time, so labels of an earlier box with more buttons do
        // not linger. The index is compared with buttonCount before the array is read.
        for (int i = 0; i < 4; ++i)
            std::snprintf(state.lastMessageButtonText[i], sizeof state.lastMessageButtonText[i], "%s",
                          i < buttonCount && buttons[i] ? buttons[i] : "");
        // Queued answers are used up one per box, in order; once they run out the standing answer
        // is returned.
        if (!answers.empty()) {
            int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return messageBoxAnswer;
    }
    bool SetClipboardText(const char* utf8) override {
        std::snprintf(state.clipboard, sizeof state.clipboard, "%s", utf8 ? utf8 : "");
        return true;
    }
    bool HasClipboardText() override { return state.clipboard[0] != 0; }
    bool GetClipboardText(std::string* utf8) override {
        utf8->assign(state.clipboard);
        // An empty clipboard reports false and leaves the caller's string empty.
        return !utf8->empty();
    }
    bool GetDisplayDpi(float* x, float* y) override {
        *x = state.dpiX;
        *y = state.dpiY;
        // Both values are written even when the result is false.
        return state.dpiX > 0 && state.dpiY > 0;
    }
    // The address of state acts as a non-null token for an existing window; it is not a handle a
    // window system would accept.
    void* NativeWindow() override { return state.hasWindow ? &state : nullptr; }
    void* NativeGLContext() override { return nullptr; }

    NullPlatformState state;
    std::deque<PlatformEvent> queue;
    std::deque<int> answers;
    int messageBoxAnswer = -1;

    // No context: the renderer's device creation fails here, as on a machine without one.
    std::unique_ptr<IGpuDevice> CreateGpuDevice(int, int, bool) override { return nullptr; }
    const char* VideoDriver() override { return "null"; }
    int WindowDisplayIndex() override { return state.hasWindow ? state.displayIndex : -1; }
    int GetDisplayRefreshRate(int index) override { return index == 0 ? state.refreshRate : 0; }
    bool GetGlobalMouse(int* x, int* y) override {
        *x = state.mouseX;
        *y = state.mouseY;
        return true;
    }
    // Marks the pointer as outside the window even when the point lies within the client area.
    void WarpMouseGlobal(int x, int y) override {
        state.mouseX = x;
        state.mouseY = y;
        state.mouseInWindow = false;
    }
    void WarpMouseInWindow(int x, int y) override {
        if (!state.hasWindow) return;
        // Stored in global coordinates: with the client at 100,100, a warp to 5,7 gives 105,107,
        // which GetGlobalMouse then reports.
        state.mouseX = state.client.x + x;
        state.mouseY = state.client.y + y;
        state.mouseInWindow = true;
    }

private:
};

std::unique_ptr<IPlatform> g_platform;

// Gives null when another backend is installed. Platform_Get creates a null platform if there is
// none, so this lookup can itself install one.
NullPlatform* InstalledNull() { return dynamic_cast<NullPlatform*>(Platform_Get()); }

}  // namespace

std::unique_ptr<IPlatform> Platform_CreateNull(int displayWidth, int displayHeight) {
    return std::make_unique<NullPlatform>(displayWidth, displayHeight);
}

IPlatform* Platform_Get() {
    // The default is made on first use, so callers always get a platform, though Init has not been
    // called on it.
    if (!g_platform) g_platform = Platform_CreateNull();
    return g_platform.get();
}

void Platform_Install(std::unique_ptr<IPlatform> platform) {
    // The old backend is shut down while still installed, then destroyed by the assignment.
    // Pointers taken earlier from Platform_Get or NullPlatform_State are dead after that.
    if (g_platform) g_platform->Shutdown();
    g_platform = platform ? std::move(platform) : Platform_CreateNull();
}

NullPlatformState* NullPlatform_State() {
    NullPlatform* p = InstalledNull();
    return p ? &p->state : nullptr;
}

void NullPlatform_PushEvent(const PlatformEvent& event) {
    // The event is dropped silently when the installed backend is not the null one.
    if (NullPlatform* p = InstalledNull()) p->queue.push_back(event);
}

void NullPlatform_SetMessageBoxAnswer(int answer) {
    if (NullPlatform* p = InstalledNull()) p->messageBoxAnswer = answer;
}

void NullPlatform_QueueMessageBoxAnswer(int answer) {
    if (NullPlatform* p = InstalledNull()) p->answers.push_back(answer);
}
