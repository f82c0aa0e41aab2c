// The profiler over an injected clock: call trees, sample words, the debugger's read and the
// report text.
#include "debug/profiler.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/console.h"
#include "core/profiler_core.h"
#include "script/reply_buffer.h"

namespace {

// Time in microseconds, moved only by the tests themselves, so each expected duration is exact and
// no result depends on how fast the machine runs.
uint64_t g_now = 0;
uint64_t FakeClock() { return g_now; }

// Gives each test a fresh profiler on the hand-moved clock and undoes every global setting
// afterwards. Layer mode is off by default because Profiler_Init without a file turns capture mode
// on only then.
class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000;
        Profiler_SetClock(FakeClock);
        savedLayers_ = g_LayersMode;
        g_LayersMode = false;
        ProfilerSources sources;
        sources.gameFilePath = [] { return "/games/test/data.win"; };
        Profiler_SetSources(sources);
    }
    void TearDown() override
    {
        Profiler_Free();
        Profiler_SetClock(nullptr);
        Profiler_SetSources(ProfilerSources{});
        g_LayersMode = savedLayers_;
    }
    // One scope of `micros` under the current node.
    static void Scope(int kind, int index, uint64_t micros)
    {
        // The clock moves while the scope is open, so the time counts for this scope and for every
        // scope still open around it.
        Profiler_BeginScope(kind, index);
        g_now += micros;
        Profiler_EndScope();
    }
    bool savedLayers_ = false;
};

std::vector<uint32_t> Words(const ReplyMemoryBuffer& b)
{
    // The division drops trailing bytes that do not fill a word. The copy avoids reading bytes
    // through a pointer of another type.
    std::vector<uint32_t> w(b.Size() / 4);
    std::memcpy(w.data(), b.Data(), w.size() * 4);
    return w;
}

float AsFloat(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

TEST_F(ProfilerTest, ScopesBuildOneNodePerCallPathAndTheFrameRecordsSampleWords)
{
    // No path means capture for the debugger and no report file. Capturing still waits for
    // Profiler_SetEnabled and then for the next Profiler_StartFrame.
    Profiler_Init(nullptr, 0);
    ASSERT_TRUE(TheProfiler.captureMode);
    ASSERT_FALSE(TheProfiler.dumpMode);
    Profiler_StartFrame();
    EXPECT_FALSE(g_ProfilerCapturing) << "disabled until the debugger enables it";
    Profiler_EndFrame();

    Profiler_SetEnabled(true);
    Profiler_StartFrame();
    ASSERT_TRUE(g_ProfilerCapturing);
    // These 5 µs fall before the step and the 4 µs further down after it, so they count for the
    // frame alone: 5 + 71 + 4 = 80.
    g_now += 5;
    Profiler_BeginStep();
    // script 3 calls built-in 7 twice; script 4 calls built-in 7 once.
    Profiler_BeginScope(kProfileCode, 3);
    Scope(kProfileBuiltin, 7, 10);
    Scope(kProfileBuiltin, 7, 20);
    // Time of the script's own, outside its built-ins: script 3 totals 10 + 20 + 1 = 31.
    g_now += 1;
    Profiler_EndScope();
    Profiler_BeginScope(kProfileCode, 4);
    Scope(kProfileBuiltin, 7, 40);
    Profiler_EndScope();
    Profiler_EndStep();
    g_now += 4;
    Profiler_EndFrame();

    // root, DoAStep, script 3, built-in 7 (under 3), script 4, built-in 7 (under 4)
    const auto& n = TheProfiler.nodes;
    ASSERT_EQ(n.size(), 6u);
    // One row per node, in order of creation. An id holds the kind in its top four bits and the
    // index below; first and next are positions in the node array, with -1 for none. Built-in 7
    // has two rows because its callers differ, while its two calls under script 3 share one row: 2
    // calls, 10 + 20 = 30 µs.
    struct Expect {
        uint32_t id;
        uint64_t calls, time;
        int first, next;
    } const expect[] = {
        {0, 0, 0, 1, -1},
        {(6u << 28) | 21, 1, 71, 2, -1},
        {(1u << 28) | 3, 1, 31, 3, 4},
        {7, 2, 30, -1, -1},
        {(1u << 28) | 4, 1, 40, 5, -1},
        {7, 1, 40, -1, -1},
    };
    for (size_t i = 0; i < n.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n[i].id, expect[i].id);
        EXPECT_EQ(n[i].calls, expect[i].calls);
        EXPECT_EQ(n[i].totalTime, expect[i].time);
        EXPECT_EQ(n[i].firstChild, expect[i].first);
        EXPECT_EQ(n[i].nextSibling, expect[i].next);
        EXPECT_EQ(n[i].frameTime, 0u) << "reset once written to the samples";
    }
    EXPECT_EQ(TheProfiler.frameCount, 1);
    EXPECT_EQ(TheProfiler.lastStepTime, 71u);

    const std::vector<uint32_t> samples = TheProfiler.samples;
    // Three heading words (frame time, step time, node count), then three words for each of the
    // six nodes.
    ASSERT_EQ(samples.size(), 3u + 3u * 6u);
    EXPECT_EQ(samples[0], 80u);  // frame
    EXPECT_EQ(samples[1], 71u);  // step
    EXPECT_EQ(samples[2], 6u);
    // A sample names its node as kind × 100000 + index, so section 21 of kind 6 gives 600021. The
    // third word packs the next sibling in the high half and the first child in the low half, with
    // 0xFFFF for none. Node 1 starts at word 6, after the heading and the root.
    const uint32_t node1[] = {600021u, 71u, (0xFFFFu << 16) | 2u};
    EXPECT_EQ(samples[6], node1[0]);
    EXPECT_EQ(samples[7], node1[1]);
    EXPECT_EQ(samples[8], node1[2]);
    EXPECT_EQ(samples[9], 100003u);
    EXPECT_EQ(samples[11], (4u << 16) | 3u);
    EXPECT_EQ(samples[12], 7u);
    EXPECT_EQ(samples[13], 30u);
}

TEST_F(ProfilerTest, AStepAloneRecordsNineWordsAndTheDebuggerReadsOnceThenZero)
{
    Profiler_Init(nullptr, 0);
    Profiler_SetEnabled(true);
    // The frames start at 1000 and 1160: 100 µs of step, 50 µs after it, then 10 µs between frames
    // that belong to neither.
    for (int frame = 0; frame < 2; ++frame) {
        Profiler_StartFrame();
        Profiler_BeginStep();
        g_now += 100;
        Profiler_EndStep();
        g_now += 50;
        Profiler_EndFrame();
        g_now += 10;
    }
    EXPECT_EQ(TheProfiler.samples.size(), 2u * (3 + 2 * 3));

    ReplyMemoryBuffer first;
    Profiler_WriteSamples(&first);
    const std::vector<uint32_t> w = Words(first);
    // Five heading words, five words for each of two nodes (root and step), the flag for samples,
    // then two frames of nine sample words.
    ASSERT_EQ(w.size(), 5u + 2 * 5 + 1 + 18);
    EXPECT_EQ(static_cast<int32_t>(w[0]), 2);
    EXPECT_FLOAT_EQ(AsFloat(w[1]), 0.3f);   // 2 × 150 µs
    EXPECT_FLOAT_EQ(AsFloat(w[2]), 0.2f);   // 2 × 100 µs
    // Measured from one frame's start to the next, so two frames give a single period: 150 + 10
    // µs. The heading times are in milliseconds.
    EXPECT_FLOAT_EQ(AsFloat(w[3]), 0.16f);  // one period of 160 µs
    EXPECT_EQ(w[4], 2u);
    EXPECT_EQ(w[5 + 5], 600021u);
    EXPECT_EQ(w[5 + 6], 2u);    // calls
    EXPECT_EQ(w[5 + 7], 200u);  // time
    EXPECT_EQ(w[15], 1u) << "capture mode: the samples follow";
    EXPECT_EQ(w[16], 150u);
    // The read consumes what it sent: the samples are emptied and the tree shrinks back to its
    // root.
    EXPECT_TRUE(TheProfiler.samples.empty());
    EXPECT_EQ(TheProfiler.nodes.size(), 1u);

    ReplyMemoryBuffer second;
    Profiler_WriteSamples(&second);
    EXPECT_EQ(Words(second), std::vector<uint32_t>{0u}) << "nothing captured since the first read";

    Profiler_StartFrame();
    ReplyMemoryBuffer during;
    Profiler_WriteSamples(&during);
    EXPECT_EQ(Words(during), std::vector<uint32_t>{0u}) << "a frame is open";
    Profiler_EndFrame();
}

TEST_F(ProfilerTest, PausingMidFrameStopsCaptureAndTheFrameIsNotCounted)
{
    Profiler_Init(nullptr, 0);
    Profiler_SetEnabled(true);
    Profiler_StartFrame();
    // Capture stops at once, not at the next frame. Profiler_EndFrame still follows but must not
    // count a frame that was only partly measured.
    Profiler_SetPaused(true);
    EXPECT_FALSE(g_ProfilerCapturing);
    Profiler_EndFrame();
    EXPECT_EQ(TheProfiler.frameCount, 0);
    Profiler_SetPaused(false);
    Profiler_StartFrame();
    EXPECT_TRUE(g_ProfilerCapturing);
    // Disabling in mid-frame acts like pausing: the open frame is dropped from the count.
    Profiler_SetEnabled(false);
    EXPECT_FALSE(g_ProfilerCapturing);
    Profiler_EndFrame();
    EXPECT_EQ(TheProfiler.frameCount, 0);
}

TEST_F(ProfilerTest, TheSampleBufferGrowsUntilALargeTreeFits)
{
    Profiler_Init(nullptr, 0);
    Profiler_SetEnabled(true);
    Profiler_StartFrame();
    // A chain of 30,000 nested scopes: 3 × 30,002 words, more than one doubling.
    for (int i = 0; i < 30000; ++i) Profiler_BeginScope(kProfileBuiltin, i);
    for (int i = 0; i < 30000; ++i) Profiler_EndScope();
    Profiler_EndFrame();
    // The root and 30,000 nodes make 3 + 3 × 30,001 = 90,006 words. A capacity of 65,536 would
    // fall short, so the buffer ends at 131,072.
    EXPECT_EQ(TheProfiler.samples.size(), 3u + 3u * 30001u);
    EXPECT_GE(TheProfiler.sampleCapacity, TheProfiler.samples.size());
    EXPECT_EQ(TheProfiler.sampleCapacity, 131072u);
}

TEST_F(ProfilerTest, ScopesLeftOpenByAnEarlyExitAreClosedToTheirDepth)
{
    Profiler_Init(nullptr, 0);
    Profiler_SetEnabled(true);
    Profiler_StartFrame();
    {
        // Opens a scope for script 2 and, when destroyed, closes whatever is still open above the
        // depth it started from. The two scopes below are left open on purpose.
        ProfileCodeScope run(2);
        Profiler_BeginScope(kProfileCode, 5);  // a frame an exception unwound
        Profiler_BeginScope(kProfileBuiltin, 1);
        g_now += 3;
    }
    EXPECT_EQ(Profiler_ScopeDepth(), 0u);
    EXPECT_EQ(TheProfiler.currentNode, 0);
    Profiler_EndScope();  // nothing open: ignored
    Profiler_EndFrame();
    EXPECT_EQ(TheProfiler.nodes[1].calls, 1u);
    // Node 1 is script 2. The 3 µs passed inside the abandoned inner scopes, yet they count for it
    // too, once.
    EXPECT_EQ(TheProfiler.nodes[1].totalTime, 3u);
}

// A built-in called under two scripts: two nodes, one line in the report with their sums;
// lines sorted by time, the golden text whole.
TEST_F(ProfilerTest, TheReportMergesNodesByIdAndMatchesItsGoldenText)
{
    std::string path = ::testing::TempDir() + "/pw_profile_report.txt";
    // A path selects dump mode and enables the profiler without the debugger asking.
    Profiler_Init(path.c_str(), 0);
    ASSERT_TRUE(TheProfiler.dumpMode);
    ASSERT_TRUE(TheProfiler.enabled);
    for (int frame = 0; frame < 2; ++frame) {
        Profiler_StartFrame();
        Profiler_BeginStep();
        Profiler_BeginScope(kProfileSection, static_cast<int>(ProfileSection::HandleStep));
        Profiler_BeginScope(kProfileCode, 100000);  // no name: "<?>"
        Scope(kProfileBuiltin, 0x0FFFFFF, 250);     // beyond the registry: "<?>"
        Profiler_EndScope();
        Profiler_EndScope();
        Scope(kProfileSection, static_cast<int>(ProfileSection::DrawRoom), 1500);
        Profiler_BeginScope(kProfileSection, static_cast<int>(ProfileSection::HandleAlarm));
        // The same built-in as under HandleStep, so the report adds both nodes: 250 + 750 µs over
        // two calls gives 1.000 a frame and 0.500 a call.
        Scope(kProfileBuiltin, 0x0FFFFFF, 750);
        Profiler_EndScope();
        Profiler_EndStep();
        g_now += 500;
        Profiler_EndFrame();
    }
    // Each frame lasts 250 + 1500 + 750 + 500 = 3000 µs, of which the last 500 lie outside the
    // step. The second "<?>" line is script 100000: it has no name either, but its id differs, so
    // it stays apart. Scope times include their children, so the lines do not add up to the frame.
    const std::string expected =
        "/games/test/data.win (Linux)\n"
        "\n"
        "Frame Count:                   2\n"
        "Frame total ms:                6\n"
        "Average frame time(ms):        3.00\n"
        "Average step time(ms):         2.50\n"
        "\n"
        "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME\n"
        "[DoAStep]                                          2.500        2.500        1.000\n"
        "[DrawRoom]                                         1.500        1.500        1.000\n"
        "<?>                                                1.000        0.500        2.000\n"
        "[HandleAlarm]                                      0.750        0.750        1.000\n"
        "[HandleStep]                                       0.250        0.250        1.000\n"
        "<?>                                                0.250        0.250        1.000\n";
    // Building the text leaves the data in place: the dump below must write the same report.
    EXPECT_EQ(Profiler_ReportText(), expected);

    Profiler_DumpAtEnd();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), expected);
    std::remove(path.c_str());
}

TEST_F(ProfilerTest, PeriodicDumpsFollowTheIntervalInSecondsAndLongIntervalsDoNotWrap)
{
    std::string path = ::testing::TempDir() + "/pw_profile_periodic.txt";
    // The clock advances by stepMicros in each frame. In microseconds, 2,200 s is 2,200,000,000,
    // above the signed 32-bit limit of 2,147,483,647; wrapped, it would be negative and the third
    // case would dump too early.
    struct Case {
        int seconds;
        uint64_t stepMicros;
        int frames;
        bool dumped;
    } const cases[] = {
        {1, 300000, 5, true},     // 1.5 s: one dump past the first second
        {0, 300000, 5, false},    // 0: only the final dump
        {2200, 600000000, 3, false},  // 1,800 s of a 2,200 s interval: none (a 32-bit product wraps)
        {2200, 1200000000, 3, true},  // 3,600 s: one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // A file left by the case before would pass for a dump of this one.
        std::remove(path.c_str());
        Profiler_Init(path.c_str(), c.seconds);
        for (int i = 0; i < c.frames; ++i) {
            Profiler_StartFrame();
            g_now += c.stepMicros;
            Profiler_EndFrame();
        }
        // Checked without calling Profiler_DumpAtEnd, so a file here can only come from a periodic
        // dump.
        EXPECT_EQ(std::ifstream(path).good(), c.dumped);
        Profiler_Free();
    }
    std::remove(path.c_str());
}

TEST_F(ProfilerTest, AFileThatCannotBeOpenedIsLoggedAndTheProfileGoesOn)
{
    // The folder does not exist, so opening the file fails; the frame must still count and the
    // profiler stay initialised.
    Profiler_Init("/nonexistent-folder/x/prof.txt", 0);
    Profiler_StartFrame();
    Profiler_EndFrame();
    Profiler_DumpAtEnd();
    EXPECT_EQ(TheProfiler.frameCount, 1);
    EXPECT_TRUE(TheProfiler.initialised);
}

TEST_F(ProfilerTest, LayerGamesWithoutAFileDoNotCaptureForTheDebuggerAndFreeClearsEverything)
{
    g_LayersMode = true;
    Profiler_Init(nullptr, 0);
    EXPECT_FALSE(TheProfiler.captureMode);
    EXPECT_FALSE(TheProfiler.dumpMode);
    // Enabling still gathers frame data in this mode: the reply below is more than the single zero
    // sent when nothing was captured.
    Profiler_SetEnabled(true);
    Profiler_StartFrame();
    Profiler_EndFrame();
    ReplyMemoryBuffer out;
    Profiler_WriteSamples(&out);
    const std::vector<uint32_t> w = Words(out);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[4], 1u);
    EXPECT_EQ(w[5], 0u) << "no samples outside capture mode";
    // TearDown frees once more, so a second Profiler_Free in a row has to be harmless.
    Profiler_Free();
    EXPECT_FALSE(TheProfiler.initialised);
    EXPECT_FALSE(g_ProfilerCapturing);
}

}  // namespace
