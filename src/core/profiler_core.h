// The per-frame profiler's state and the calls every library makes: the capturing flag, the
// scopes (kind, index) and the frame and step calls of the main-loop tick. The call tree,
// its totals and the per-frame sample words live here too; the dump text, the debugger's
// read and the start-up with its file name are the debug subsystem's (debug/profiler.h).
// Invariant: node 0 is the root (id 0); every node's first child and next sibling are -1 or
// an index below the node count; scopes are only opened while g_ProfilerCapturing is true,
// and an end with no open scope does nothing. Every measurement has the profiler's own time
// of the frame (the overhead) subtracted; scope begins read the clock once and so add none
// to it (see the clocks below).
// Main thread only; g_ProfilerCapturing is a plain global read by every instrumented site.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Kinds of scope.
enum : int { kProfileBuiltin = 0, kProfileCode = 1, kProfileSection = 6 };

// The internal sections, by their index in the section names.
#define PW_PROFILER_SECTIONS(X)                                                                   \
    X(HandleCollision) X(Collision_Instance) X(Compute_BoundingBox) X(PreciseCollision)           \
    X(HandleStep) X(HandleInstanceMovement) X(PhysicsWorldUpdate) X(UpdateActiveLists)            \
    X(HandleAlarm) X(HandleMouse) X(HandleOther) X(ParticleSystem_UpdateAll) X(DrawRoom)          \
    X(DrawTheRoom) X(GraphicsFlush) X(SpriteDraw) X(SpriteDrawSimple) X(SoundTick)                \
    X(ProcessMessages) X(Mainloop_Process) X(RoomSpeedSync) X(DoAStep) X(RoundTrip)               \
    X(ProfileCode) X(TickDebugger) X(Start_Frame) X(End_Frame)

enum class ProfileSection : int {
#define PW_PROFILER_SECTION_ENUM(name) name,
    PW_PROFILER_SECTIONS(PW_PROFILER_SECTION_ENUM)
#undef PW_PROFILER_SECTION_ENUM
        Count
};
inline constexpr int kProfileSectionCount = static_cast<int>(ProfileSection::Count);
// The section's name ("DoAStep"), or null outside 0..26.
const char* Profiler_SectionName(int index);

struct ProfilerNode {
    uint32_t id = 0;  // (kind << 28) | (index & 0x0FFFFFFF)
    uint64_t calls = 0;
    uint64_t totalTime = 0;  // µs
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
    uint32_t frameTime = 0;  // µs this frame
};

struct ProfilerScope {
    int32_t kind;
    int32_t index;
    int32_t node;
    uint64_t start;
};

struct CProfiler {
    uint64_t overhead = 0;
    std::vector<ProfilerScope> scopes;  // the open scopes, innermost last
    std::vector<ProfilerNode> nodes;    // the call tree, root first
    bool initialised = false, enabled = false, paused = false, inFrame = false;
    bool captureMode = false;  // per-frame samples for the debugger
    bool dumpMode = false;
    uint64_t lastDumpTime = 0;
    int32_t dumpInterval = 0;  // seconds
    int32_t frameCount = 0;
    uint64_t previousFrameStart = 0;
    uint64_t totalFrameTime = 0;
    uint64_t totalFramePeriod = 0;
    uint64_t stepStart = 0;
    uint64_t totalStepTime = 0;
    uint64_t lastStepTime = 0;
    int32_t currentNode = 0;
    std::vector<uint32_t> samples;  // the debugger-capture words recorded so far
    size_t sampleCapacity = 0;      // words the sample buffer holds before it grows
    uint64_t publishedOverhead = 0;  // the previous frame's, for the tick
};

extern CProfiler TheProfiler;
extern bool g_ProfilerCapturing;

// The clocks the measurements read: frames and steps the precise one (Timer_GetMicroseconds),
// scopes the coarse one (Timer_GetCoarseMicroseconds). A precise read costs about as much as
// a short script call, and a profiled frame opens a scope for every call, so scopes take the
// kernel's tick: each scope's time is a whole number of ticks, but the totals over the many
// calls of a frame come out right on average, and capturing costs a small multiple of a
// frame's time instead of several. For the same reason a scope begin reads the clock once:
// its own cost, read on a clock of whole ticks, would almost always measure 0. A test clock
// (null puts them back) stands for both.
using ProfilerClockFn = uint64_t (*)();
void Profiler_SetClock(ProfilerClockFn clock);
uint64_t Profiler_Now();
uint64_t Profiler_ScopeNow();

// The dump the frame end runs every interval (installed by the debug subsystem).
void Profiler_SetDumpHook(void (*dump)());

// The state after start: counters 0, the root node alone, scope room for 10, capture off;
// a sample buffer of 32,768 words in capture mode.
void Profiler_ResetState(bool captureMode, bool dumpMode, int seconds);
// Frees every table and clears initialised.
void Profiler_FreeState();
// Counters 0, scopes emptied, the node table back to the root alone (the debugger's read).
void Profiler_ResetTotals();

void Profiler_SetEnabled(bool on);
void Profiler_SetPaused(bool paused);
void Profiler_StartFrame();
void Profiler_BeginStep();
void Profiler_EndStep();
uint64_t Profiler_BeginScope(int kind, int index);
void Profiler_EndScope();
void Profiler_EndFrame();
// The number of open scopes, and the end of every scope opened above such a number (a run of
// code left by an exception closes what its inner calls left open).
size_t Profiler_ScopeDepth();
void Profiler_EndScopesTo(size_t depth);
// The previous frame's own time of the profiler, published at each frame start.
uint64_t Profiler_LastOverhead();

// Opens a scope for its lifetime when capturing; closes it only if it opened one.
class ProfileScope {
public:
    ProfileScope(int kind, int index) : open_(g_ProfilerCapturing)
    {
        if (open_) Profiler_BeginScope(kind, index);
    }
    explicit ProfileScope(ProfileSection section) : ProfileScope(kProfileSection, static_cast<int>(section)) {}
    ~ProfileScope()
    {
        if (open_) Profiler_EndScope();
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    bool open_;
};

// A run of a code unit: the scope of kind 1 and whatever its calls left open inside it.
class ProfileCodeScope {
public:
    explicit ProfileCodeScope(int codeIndex) : open_(g_ProfilerCapturing)
    {
        if (!open_) return;
        depth_ = Profiler_ScopeDepth();
        Profiler_BeginScope(kProfileCode, codeIndex);
    }
    ~ProfileCodeScope()
    {
        if (open_) Profiler_EndScopesTo(depth_);
    }
    ProfileCodeScope(const ProfileCodeScope&) = delete;
    ProfileCodeScope& operator=(const ProfileCodeScope&) = delete;

private:
    bool open_;
    size_t depth_ = 0;
};
