/*
 * Measures frames, steps and nested scopes, and adds the scope times into a call tree held in
 * TheProfiler. A scope begin finds or adds a child of the current node and moves down to it; the
 * end adds the elapsed time and moves back up. Profiler_ResetState must run first, because it
 * creates the root the tree hangs from. Profiler_StartFrame then decides whether the frame is
 * captured, and Profiler_EndFrame totals it, appends its sample words in capture mode and runs the
 * periodic dump.
 */
#include "core/profiler_core.h"

#include "core/clock.h"

CProfiler TheProfiler;
bool g_ProfilerCapturing = false;

namespace {

// Expanded from the same list as ProfileSection, so an enum value indexes its own name.
const char* const kSectionNames[] = {
#define PW_PROFILER_SECTION_NAME(name) #name,
    PW_PROFILER_SECTIONS(PW_PROFILER_SECTION_NAME)
#undef PW_PROFILER_SECTION_NAME
};
static_assert(sizeof(kSectionNames) / sizeof(kSectionNames[0]) == 27, "27 internal sections");

ProfilerClockFn g_clock = nullptr;
void (*g_dump)() = nullptr;

constexpr size_t kFirstSampleCapacity = 32768;

// Kind 6 with index 21, the DoAStep section, gives 0x60000015.
uint32_t NodeId(int kind, int index)
{
    return (static_cast<uint32_t>(kind) << 28) | (static_cast<uint32_t>(index) & 0x0FFFFFFFu);
}

// Searches only the children of the current node, so one id reached from two parents gets two
// nodes with separate totals. A new node joins the end of the sibling chain, which keeps the order
// of first call. Nodes are linked by index because push_back may move the array.
int FindOrAddNode(CProfiler& p, int kind, int index)
{
    const uint32_t id = NodeId(kind, index);
    int32_t last = -1;
    for (int32_t c = p.nodes[static_cast<size_t>(p.currentNode)].firstChild; c >= 0;
         c = p.nodes[static_cast<size_t>(c)].nextSibling) {
        if (p.nodes[static_cast<size_t>(c)].id == id) return c;
        last = c;
    }
    ProfilerNode node;
    node.id = id;
    p.nodes.push_back(node);
    const int32_t added = static_cast<int32_t>(p.nodes.size() - 1);
    if (last < 0) {
        p.nodes[static_cast<size_t>(p.currentNode)].firstChild = added;
    } else {
        p.nodes[static_cast<size_t>(last)].nextSibling = added;
    }
    return added;
}

void ResetTree(CProfiler& p)
{
    // Open scopes hold node indices, so they must go together with the tree.
    p.scopes.clear();
    p.nodes.clear();
    p.nodes.emplace_back();
    p.currentNode = 0;
}

// The scope's elapsed time, never below 0 (an overhead larger than the span cannot make it
// wrap around).
uint64_t Elapsed(uint64_t now, uint64_t overhead, uint64_t start)
{
    const uint64_t end = now > overhead ? now - overhead : 0;
    return end > start ? end - start : 0;
}

}  // namespace

const char* Profiler_SectionName(int index)
{
    if (index < 0 || index >= kProfileSectionCount) return nullptr;
    return kSectionNames[index];
}

void Profiler_SetClock(ProfilerClockFn clock) { g_clock = clock; }
uint64_t Profiler_Now() { return g_clock ? g_clock() : Timer_GetMicroseconds(); }
uint64_t Profiler_ScopeNow() { return g_clock ? g_clock() : Timer_GetCoarseMicroseconds(); }
void Profiler_SetDumpHook(void (*dump)()) { g_dump = dump; }

void Profiler_ResetState(bool captureMode, bool dumpMode, int seconds)
{
    CProfiler& p = TheProfiler;
    p = CProfiler{};
    p.initialised = true;
    p.dumpMode = dumpMode;
    p.captureMode = captureMode;
    // Dump mode measures from the next frame start; capture mode alone waits for
    // Profiler_SetEnabled.
    p.enabled = dumpMode;
    p.dumpInterval = seconds;
    p.scopes.reserve(10);
    p.nodes.reserve(128);
    ResetTree(p);
    if (captureMode) {
        p.sampleCapacity = kFirstSampleCapacity;
        p.samples.reserve(p.sampleCapacity);
    }
    g_ProfilerCapturing = false;
}

void Profiler_FreeState()
{
    TheProfiler = CProfiler{};
    g_ProfilerCapturing = false;
}

void Profiler_ResetTotals()
{
    CProfiler& p = TheProfiler;
    p.frameCount = 0;
    p.totalFrameTime = 0;
    p.totalStepTime = 0;
    p.totalFramePeriod = 0;
    ResetTree(p);
}

// Switching off takes effect at once, switching on only at the next Profiler_StartFrame.
void Profiler_SetEnabled(bool on)
{
    TheProfiler.enabled = on;
    if (!on) g_ProfilerCapturing = false;
}

void Profiler_SetPaused(bool paused)
{
    TheProfiler.paused = paused;
    if (paused) g_ProfilerCapturing = false;
}

void Profiler_StartFrame()
{
    CProfiler& p = TheProfiler;
    if (!p.initialised || !p.enabled || p.paused) {
        g_ProfilerCapturing = false;
        // Zero means no previous frame, so time spent disabled or paused stays out of
        // totalFramePeriod.
        p.previousFrameStart = 0;
        return;
    }
    g_ProfilerCapturing = true;
    p.inFrame = true;
    p.publishedOverhead = p.overhead;
    p.overhead = 0;
    // Scopes still open from an earlier frame, such as a step whose end found capturing switched
    // off, are dropped without adding any time.
    p.scopes.clear();
    p.currentNode = 0;
    const uint64_t t = Profiler_Now();
    if (p.previousFrameStart != 0) p.totalFramePeriod += t - p.previousFrameStart;
    p.previousFrameStart = t;
}

uint64_t Profiler_LastOverhead() { return TheProfiler.publishedOverhead; }

uint64_t Profiler_BeginScope(int kind, int index)
{
    CProfiler& p = TheProfiler;
    if (!p.initialised) return 0;
    // One read (see the header): a second would be the largest cost of the begin.
    const uint64_t t = Profiler_ScopeNow();
    const int node = FindOrAddNode(p, kind, index);
    p.currentNode = node;
    // The overhead so far is taken off here and again at the end, so only overhead added in
    // between shortens the span. A begin at 1000 with overhead 20 stores 980; an end at 1100 with
    // overhead 50 gives 1050, hence 70.
    const uint64_t start = t > p.overhead ? t - p.overhead : 0;
    p.scopes.push_back(ProfilerScope{kind, index, node, start});
    return start;
}

void Profiler_EndScope()
{
    CProfiler& p = TheProfiler;
    if (p.scopes.empty()) return;
    const uint64_t t = Profiler_ScopeNow();
    const ProfilerScope top = p.scopes.back();
    p.scopes.pop_back();
    if (top.node >= 0 && static_cast<size_t>(top.node) < p.nodes.size()) {
        ProfilerNode& node = p.nodes[static_cast<size_t>(top.node)];
        const uint64_t e = Elapsed(t, p.overhead, top.start);
        node.calls += 1;
        node.totalTime += e;
        node.frameTime += static_cast<uint32_t>(e);
    }
    p.currentNode = p.scopes.empty() ? 0 : p.scopes.back().node;
}

size_t Profiler_ScopeDepth() { return TheProfiler.scopes.size(); }

void Profiler_EndScopesTo(size_t depth)
{
    while (TheProfiler.scopes.size() > depth) Profiler_EndScope();
}

void Profiler_BeginStep()
{
    CProfiler& p = TheProfiler;
    if (!g_ProfilerCapturing) return;
    const uint64_t now = Profiler_Now();
    p.stepStart = now > p.overhead ? now - p.overhead : 0;
    p.lastStepTime = 0;
    Profiler_BeginScope(kProfileSection, static_cast<int>(ProfileSection::DoAStep));
}

void Profiler_EndStep()
{
    CProfiler& p = TheProfiler;
    if (!g_ProfilerCapturing) return;
    // This closes whichever scope is innermost, so scopes opened inside the step must have ended
    // by now.
    Profiler_EndScope();
    p.lastStepTime = Elapsed(Profiler_Now(), p.overhead, p.stepStart);
    p.totalStepTime += p.lastStepTime;
}

void Profiler_EndFrame()
{
    CProfiler& p = TheProfiler;
    p.inFrame = false;
    if (!g_ProfilerCapturing) return;
    p.frameCount += 1;
    const uint64_t f = Elapsed(Profiler_Now(), p.overhead, p.previousFrameStart);
    p.totalFrameTime += f;
    if (p.captureMode) {
        const size_t n = p.nodes.size();
        // Grown until the frame's words fit: one doubling may still be too little once the
        // tree has outgrown a third of the buffer.
        const size_t need = 3 * (n + 1);
        // Doubling zero would never end the loop below.
        if (p.sampleCapacity == 0) p.sampleCapacity = kFirstSampleCapacity;
        while (p.sampleCapacity - p.samples.size() < need) p.sampleCapacity *= 2;
        p.samples.reserve(p.sampleCapacity);
        p.samples.push_back(static_cast<uint32_t>(f));
        p.samples.push_back(static_cast<uint32_t>(p.lastStepTime));
        p.samples.push_back(static_cast<uint32_t>(n));
        // A lone root adds no node words: such a frame takes 3 words, while five nodes take 3 + 5
        // * 3 = 18.
        if (n > 1) {
            for (ProfilerNode& node : p.nodes) {
                const uint32_t kind = node.id >> 28, index = node.id & 0x0FFFFFFFu;
                p.samples.push_back(kind * 100000u + index);
                p.samples.push_back(node.frameTime);
                node.frameTime = 0;
                // Next sibling in the high half, first child in the low half, with -1 stored as
                // 0xFFFF: sibling 4 and no child give 0x0004FFFF.
                p.samples.push_back((static_cast<uint32_t>(node.nextSibling) & 0xFFFFu) << 16 |
                                    (static_cast<uint32_t>(node.firstChild) & 0xFFFFu));
            }
        }
    }
    if (p.dumpMode && p.dumpInterval >= 1) {
        const uint64_t now = Profiler_Now();
        // The first frame end only starts the interval, so no dump runs at once.
        if (p.lastDumpTime == 0) p.lastDumpTime = now;
        // In 64 bits: an interval past 2,147 seconds would wrap a 32-bit product.
        if (now - p.lastDumpTime > static_cast<uint64_t>(p.dumpInterval) * 1000000u) {
            if (g_dump) g_dump();
            p.lastDumpTime = now;
        }
    }
}
