// Frame pacing (see gpu_pacing.h).
#include "gfx/gpu_pacing.h"

#include <algorithm>

#include "core/clock.h"
#include "core/console.h"
#include "gfx/gpu_device.h"
#include "platform/platform.h"
#include "world/run_state.h"

namespace {

// Times the vertical blank wait before a present and gives it up when the timing proves unusable.
// GR_D3D_PresentInterval calls GR_D3D_WaitForVBlank, which sleeps through most of the frame, waits
// on the device and logs that wait's length in a ring. A failed wait or ten long ones in the ring
// set g_SleepFallback, which stops further waits until GR_D3D_UpdateRefreshRate sees another
// display index.
constexpr uint64_t kNone = ~uint64_t{0};
constexpr int kRing = 60;

uint64_t g_last = kNone;
int64_t g_drift = 0;
int64_t g_ring[kRing] = {};
int g_write = 0, g_read = 0, g_late = 0;
int64_t g_lastWait = 0;
int g_monitor = -2;
uint64_t (*g_clock)() = nullptr;
void (*g_sleep)(int64_t) = nullptr;

uint64_t Now() { return g_clock ? g_clock() : Timer_GetMicroseconds(); }

void ResetRing() {
    g_late = 0;
    g_write = 0;
    g_read = 0;
}

void FallBack(const char* line) {
    g_ErrorConsole->Output("%s", line);
    g_SleepFallback = true;
    ResetRing();
}

}  // namespace

void GR_D3D_SetPacingClock(uint64_t (*clock)(), void (*sleep)(int64_t micros)) {
    g_clock = clock;
    g_sleep = sleep;
}

void GR_D3D_ResetPacing() {
    g_last = kNone;
    g_drift = 0;
    ResetRing();
    g_lastWait = 0;
    g_monitor = -2;
}

int64_t GR_D3D_LastVsyncWait() { return g_lastWait; }

bool GR_D3D_WaitForVBlank() {
    bool result = false;
    uint64_t previous = g_last;
    uint64_t now = Now();
    // The first wait counts from now, so elapsed is 0; previous stays kNone, which keeps this
    // frame out of the drift.
    if (g_last == kNone) g_last = now;
    double refresh = g_RefreshRate > 0.0f ? g_RefreshRate : 60.0;
    double period = 1000000.0 / refresh;
    int64_t frameTime = static_cast<int64_t>(1000000.0 / (g_TargetFPS > 0 ? g_TargetFPS : 60));
    IGpuDevice* device = GR_D3D_Device();
    do {
        if (g_DisplayCountdown == 1) break;
        if (g_SwapInterval <= 0) {
            result = true;
            break;
        }
        int64_t elapsed = static_cast<int64_t>(now - g_last);
        // Positive drift means earlier frames ran short, so it lengthens this one. At 60 FPS
        // frameTime is 16666; with 5000 elapsed and no drift the sleep below is 10166.
        if (elapsed - g_drift >= frameTime) {
            result = true;
            break;
        }
        // Wake 1.5 ms ahead of the expected blank; the spare time goes to deferred frees.
        int64_t sleep = std::clamp<int64_t>(frameTime - 1500 - elapsed + g_drift, 0, 1000000);
        uint64_t left = Run_FreeDeferredObjects(static_cast<uint64_t>(sleep), g_clock);
        if (left > 0) {
            if (g_sleep) g_sleep(static_cast<int64_t>(left));
            else Support_Sleep(static_cast<int64_t>(left), true);
        }
        int64_t d = device ? device->WaitForVBlank() : -1;
        if (d < 0) {
            FallBack("Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
            break;
        }
        double limit = 1.1 * period;
        int w = (g_write + 1) % kRing;
        // One slot stays free to tell full from empty, so at most 59 waits are held and the oldest
        // leaves before the new one goes in.
        if (w == g_read) {
            if (static_cast<double>(g_ring[g_read]) > limit) --g_late;
            g_read = (g_read + 1) % kRing;
        }
        g_ring[g_write] = d;
        if (static_cast<double>(d) > limit) ++g_late;
        g_write = w;
        if (g_late >= 10) FallBack("Vsync wait times out of bounds - reverting to sleep based timing\n");
    } while (false);
    uint64_t end = Now();
    g_last = end;
    if (previous != kNone) {
        int64_t p = static_cast<int64_t>(period);
        // The clamp stops a stall from being paid back over many frames: at 60 Hz a 100000
        // microsecond frame gives -83334, held to -16666.
        g_drift = std::clamp<int64_t>(g_drift + frameTime - static_cast<int64_t>(end - previous), -p, p);
    }
    return result;
}

int GR_D3D_PresentInterval(bool vsync) {
    g_lastWait = 0;
    if (g_TimingMethod != 0 || g_SleepFallback) return vsync ? 1 : 0;
    uint64_t start = Now();
    bool waited = GR_D3D_WaitForVBlank();
    g_lastWait = static_cast<int64_t>(Now() - start);
    // True means no wait was made, so 0 needs both that and a swap interval of 0.
    return !waited || g_SwapInterval != 0 ? 1 : 0;
}

void GR_D3D_UpdateRefreshRate() {
    IPlatform* platform = Platform_Get();
    int monitor = platform->WindowDisplayIndex();
    if (monitor != g_monitor) {
        g_monitor = monitor;
        g_SleepFallback = false;
        ResetRing();
    }
    // A display that reports no rate keeps the last one: a rate of 0 would divide by zero
    // in the wait and unbound its drift.
    int rate = monitor >= 0 ? platform->GetDisplayRefreshRate(monitor) : 0;
    if (rate > 0) {
        float f = static_cast<float>(rate);
        // Whole-number rates within 1% are ignored: 59.94 survives a reported 60, while 60 gives
        // way to 59 (ratio 1.017).
        if (std::max(f, g_RefreshRate) / std::min(f, g_RefreshRate) > 1.01f) g_RefreshRate = f;
    }
}
