/*
 * Runs one frame of the game: waits out the rest of the frame period, updates the frame count,
 * steps the game and then acts on a requested room change, restart or end. Tick_FrameRate supplies
 * the rate and whether it must be kept, Tick_ComputePacing turns that into a sleep and a swap
 * interval without touching globals, and Mainloop_Tick applies both. The clock values below carry
 * over from tick to tick, and Tick_ResetClock starts them afresh.
 */
#include "world/main_loop_tick.h"

#include <cmath>

#include "core/clock.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/overlay_markers.h"
#include "core/profiler_core.h"
#include "core/thread.h"
#include "script/arg_readers.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/frame_step.h"
#include "world/room.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world/world_neighbours.h"

namespace {

// In microseconds, taken after the wait, so the next tick's elapsed time covers work and not
// sleep.
uint64_t g_lastFrameStart = 0;
uint64_t g_secondStart = 0;
int g_framesThisSecond = 0;

// The buffer module's frame lock, held from the frame's start to its end and released on
// every way out of the frame, a script exception included.
class FrameLock {
public:
    // The hook may be unset or return null; the object then does nothing.
    FrameLock() : lock_(g_WorldNeighbours.FrameLock ? g_WorldNeighbours.FrameLock() : nullptr)
    {
        if (lock_) lock_->Lock();
    }
    ~FrameLock() { Release(); }
    void Release()
    {
        if (lock_) lock_->Unlock();
        // Clearing the pointer lets an early Release be followed by the destructor without a
        // second unlock.
        lock_ = nullptr;
    }
    // A copy would unlock the same mutex twice.
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;

private:
    CMutex* lock_;
};

}  // namespace

// Makes the next tick measure from now, so time spent before the call isn't taken for frame work.
// The published fps reads 0 until a second boundary passes.
void Tick_ResetClock()
{
    const uint64_t now = Timer_GetMicroseconds();
    g_lastFrameStart = now;
    g_secondStart = now;
    g_framesThisSecond = 0;
    g_RunGlobals.fps = 0;
}

int Tick_FrameRate(bool* fixedRate)
{
    *fixedRate = true;
    if (g_LayersMode) {
        // Without a target rate the clock's rate is a measurement, not a pace to keep.
        const double target = g_WorldNeighbours.TargetGameSpeed ? g_WorldNeighbours.TargetGameSpeed() : 60.0;
        // The target only decides that there is a pace to keep; the clock's own rate is used when
        // available, with its fraction dropped, so 59.94 gives 59.
        if (target > 0) return static_cast<int>(g_WorldNeighbours.GameSpeed ? g_WorldNeighbours.GameSpeed() : target);
        *fixedRate = false;
        return 60;
    }
    if (!g_RunRoom) return 60;
    // The clamp is stored in the room itself, so later readers, Mainloop_Tick's return value among
    // them, also see at least 1.
    if (g_RunRoom->speed < 1) g_RunRoom->speed = 1;
    return g_RunRoom->speed;
}

TickPacing Tick_ComputePacing(int rate, bool fixedRate, uint64_t elapsed, bool vsync, bool presentPaces,
                              float refreshRate, int timingMethod, bool sleepFallback)
{
    TickPacing p{0, 0};
    if (rate < 1) rate = 1;
    if (fixedRate) {
        const float period = 1000000.0f / static_cast<float>(rate);
        // Subtracting as doubles lets a late frame go negative instead of wrapping round. At rate
        // 60 with 10000 elapsed, 16666.67 - 10000 leaves a wait of 6666.
        const double w = static_cast<double>(period) - static_cast<double>(elapsed);
        p.waitMicros = w > 0 ? static_cast<int64_t>(w) : 0;
        if (p.waitMicros > 1000000) p.waitMicros = 1000000;
    }
    if (presentPaces && timingMethod == 0 && !sleepFallback) {
        p.swapInterval = vsync ? 1 : 0;
        if (fixedRate) {
            const double r = static_cast<double>(refreshRate) / rate;
            const double floor = std::floor(r), ceil = std::ceil(r);
            // Nearest whole number of refreshes per frame; an exact half goes down.
            const double whole = (r - floor) > (ceil - r) ? ceil : floor;
            const double d = std::fabs(r - whole);
            // When the refresh rate is close to a small multiple of the game's rate, presenting
            // does the pacing and the sleep is dropped. 120 Hz at rate 60 gives 2, so interval 2
            // and no wait; 144 Hz gives 2.4, which is 0.4 off, so the sleep stays.
            if (d < 0.1 && whole < 5) {
                p.waitMicros = 0;
                if (static_cast<int>(whole) > p.swapInterval) p.swapInterval = static_cast<int>(whole);
            }
        }
    }
    return p;
}

int64_t Mainloop_Tick()
{
    bool fixedRate = true;
    int rate = 60;
    try {
        Code_ResetStringScratch();
        Profiler_StartFrame();
        MemoryManager::NextFrame();
        uint64_t now = Timer_GetMicroseconds();
        // If the clock went back, elapsed becomes 0 instead of a huge unsigned number.
        if (now < g_lastFrameStart) g_lastFrameStart = now;
        if (g_LayersMode && g_WorldNeighbours.FrameTimer_Update) g_WorldNeighbours.FrameTimer_Update();
        rate = Tick_FrameRate(&fixedRate);
        g_TargetFPS = rate;
        uint64_t elapsed = now - g_lastFrameStart;
        // The profiler's own time of the last frame is not the game's.
        if (g_ProfilerCapturing) {
            const uint64_t own = Profiler_LastOverhead();
            elapsed = elapsed > own ? elapsed - own : 0;
        }
        if (g_FrameLimit) {
            TickPacing pacing = Tick_ComputePacing(rate, fixedRate, elapsed, g_Vsync,
                                                   g_WorldNeighbours.presentWaitsForVsync, g_RefreshRate,
                                                   g_TimingMethod, g_SleepFallback);
            // The same condition under which Tick_ComputePacing works out an interval; otherwise
            // its 0 means nothing and the global is left alone.
            if (g_TimingMethod == 0 && !g_SleepFallback) g_SwapInterval = pacing.swapInterval;
            OverlayMarkerScope marker(kMarkerTimingWait, "TimingWait");
            ProfileScope scope(ProfileSection::RoomSpeedSync);
            int64_t wait = pacing.waitMicros;
            // Spare time goes to freeing deferred objects first, and what that call returns is
            // what is then slept.
            if (wait > 0) wait = static_cast<int64_t>(Run_FreeDeferredObjects(static_cast<uint64_t>(wait)));
            Support_Sleep(wait, true);
        }
        if (!g_GameRunning) {
            Profiler_EndFrame();
            return 60;
        }
        const uint64_t t = Timer_GetMicroseconds();
        g_lastFrameStart = t;
        if (t < g_secondStart) g_secondStart = t;
        // Compares whole clock seconds, not a span: a start at 1900000 and a frame at 2000100
        // already close the count, so the first count after a reset can cover a partial second.
        if (t / 1000000 > g_secondStart / 1000000) {
            g_RunGlobals.fps = g_framesThisSecond;
            g_secondStart = t;
            g_framesThisSecond = 0;
        }
        // Counted after the publishing above, so the frame that opens a second belongs to the new
        // one.
        ++g_framesThisSecond;
        g_EventContext.fps = g_RunGlobals.fps;

        // Declared inside the try block, so an exception releases the lock before the handler
        // reports it.
        FrameLock lock;
        if (g_WorldNeighbours.Audio_Tick) g_WorldNeighbours.Audio_Tick();
        if (!g_Paused) {
            // Starting from 3, two ticks apply the pending window size, the third applies the
            // display mode, and the count rests at 0. Paused ticks don't advance it.
            if (g_DisplayCountdown > 1) {
                if (g_WorldNeighbours.GR_ApplyPendingWindowSize) g_WorldNeighbours.GR_ApplyPendingWindowSize();
                --g_DisplayCountdown;
            } else if (g_DisplayCountdown == 1) {
                if (g_WorldNeighbours.GR_ApplyDisplayMode) g_WorldNeighbours.GR_ApplyDisplayMode();
                g_DisplayCountdown = 0;
            }
            if (g_WorldNeighbours.Start_Frame) g_WorldNeighbours.Start_Frame();
            Profiler_BeginStep();
            Run_Step();
            Profiler_EndStep();
            if (g_WorldNeighbours.IO_DrawVirtualKeys) g_WorldNeighbours.IO_DrawVirtualKeys();
            // With a room change already pending, the frame is ended without being presented.
            const bool present = g_NewRoom < 0 && g_RunGlobals.drawEnabled;
            if (g_WorldNeighbours.End_Frame) g_WorldNeighbours.End_Frame(present);
            int code = g_NewRoom;
            if (g_WorldNeighbours.GameChangeRequested && g_WorldNeighbours.GameChangeRequested())
                code = ROOM_CODE_ABORT_GAME;
            // A requested game change overrides whatever room code the step left.
            g_NewRoom = code;
            if (code == ROOM_CODE_END_GAME || code == ROOM_CODE_ABORT_GAME) {
                g_GameRunning = 0;
                return 60;
            }
            if (code == ROOM_CODE_RESTART_GAME) {
                Run_EndGame();
                if (g_WorldNeighbours.Gamepad_PostDiscoveredEvents) g_WorldNeighbours.Gamepad_PostDiscoveredEvents();
                if (g_WorldNeighbours.Debug_RearmBreakpoints) g_WorldNeighbours.Debug_RearmBreakpoints();
                Run_StartGame();
            } else if (code >= 0) {
                // The switch waits until the step and End_Frame are over, so the old room isn't
                // replaced in the middle of its own frame.
                SwitchRoom(code);
            }
        }
        // A paused tick comes here too.
        Profiler_EndFrame();
        if (g_WorldNeighbours.Debug_RearmBreakpoints) g_WorldNeighbours.Debug_RearmBreakpoints();
        if (g_WorldNeighbours.DebuggerPoll) g_WorldNeighbours.DebuggerPoll();
    } catch (const TWPWLException& error) {
        Event_ReportUncaught(error);
    }
    // Read anew rather than reusing rate, because the tick may have switched rooms or changed the
    // speed.
    if (g_LayersMode) return g_WorldNeighbours.GameSpeed ? static_cast<int64_t>(g_WorldNeighbours.GameSpeed()) : 60;
    return g_RunRoom ? g_RunRoom->speed : 60;
}
