// The debug overlay: its input (close button, menu toggles, tap sequences) and text measure on
// their own, and its drawing on the offscreen GL driver through the renderer's begin and end
// of scene, read back: the timing bars, the frame-rate line and the panel.
#include "debug/debug_overlay.h"

#include <cstdlib>
#include <vector>

#include "core/embedded_images.h"
#include "core/memory_manager.h"
#include "core/overlay_markers.h"
#include "core/switches.h"
#include "gfx/debug_overlay_hooks.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "platform/platform.h"
#include "script/world_services.h"
#include "overlay_device.h"

namespace {

uint64_t g_now = 0;
uint64_t FakeClock() { return g_now; }

class DebugOverlayInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = g_CommandLine.debugOverlayFlags;
        g_CommandLine.debugOverlayFlags = 0;
        DebugOverlay_ResetTaps();
    }
    void TearDown() override
    {
        g_CommandLine.debugOverlayFlags = saved_;
        DebugOverlay_ResetTaps();
    }
    // A release in the middle of grid cell (column, row) of a 200 × 100 window.
    static void Tap(int column, int row) { DebugOverlay_HandleRelease(column * 20.0f + 10, row * 10.0f + 5, 200, 100); }
    static void TapSequence(const uint32_t* entries, int n)
    {
        for (int i = 0; i < n; ++i) Tap(static_cast<int>(entries[i] & 0xFF), static_cast<int>((entries[i] >> 8) & 0xFF));
    }
    uint32_t saved_ = 0;
};

TEST_F(DebugOverlayInputTest, TheTapSequencesOpenThePanelThenTheMenuAndAWrongTapStartsOver)
{
    TapSequence(kOverlayPanelSequence, kOverlayPanelTaps - 1);
    EXPECT_EQ(DebugOverlay_TapProgress(), kOverlayPanelTaps - 1);
    DebugOverlay_HandleRelease(-5, 50, 200, 100);  // outside the grid: ignored, progress stays
    EXPECT_EQ(DebugOverlay_TapProgress(), kOverlayPanelTaps - 1);
    Tap(5, 5);  // wrong cell
    EXPECT_EQ(DebugOverlay_TapProgress(), 0);
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0u);

    TapSequence(kOverlayPanelSequence, kOverlayPanelTaps);
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, kOverlayPanel);
    EXPECT_EQ(DebugOverlay_TapProgress(), 0);
    TapSequence(kOverlayMenuSequence, kOverlayMenuTaps);
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, kOverlayPanel | kOverlayMenu);
}

TEST_F(DebugOverlayInputTest, TheMenuTogglesAndTheCloseButtonActOnlyWithThePanelOpen)
{
    struct Case {
        uint32_t before;
        float x, y;
        uint32_t after;
    } const cases[] = {
        {kOverlayFps, 150, 90, kOverlayFps},                                  // panel closed: close does nothing
        {kOverlayPanel | kOverlayMenu | kOverlayFps, 150, 90, kOverlayFps},    // close: panel and menu off
        {kOverlayPanel | kOverlayMenu, 120, 90, kOverlayPanel | kOverlayMenu},  // x at ww - 80: not inside
        {kOverlayPanel | kOverlayMenu, 11, 11, kOverlayPanel | kOverlayMenu | kOverlayFps},
        {kOverlayPanel | kOverlayMenu | kOverlayFps, 73, 25, kOverlayPanel | kOverlayMenu},
        {kOverlayPanel | kOverlayMenu, 40, 40, kOverlayPanel | kOverlayMenu | kOverlayAudioSources},
        {kOverlayPanel | kOverlayMenu, 10, 40, kOverlayPanel | kOverlayMenu},  // on the edge: not strictly inside
        {kOverlayPanel, 11, 11, kOverlayPanel},                                // no menu: no toggles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " at " << c.x << "," << c.y);
        g_CommandLine.debugOverlayFlags = c.before;
        DebugOverlay_ResetTaps();
        DebugOverlay_HandleRelease(c.x, c.y, 200, 100);
        EXPECT_EQ(g_CommandLine.debugOverlayFlags, c.after);
    }
}

TEST(DebugOverlayTextTest, ATabMovesThePenToTheNextMultipleOf64AndWidthsComeFromTheFontCells)
{
    EXPECT_EQ(DebugOverlay_DrawText(62, 0, 1, 1, 0xFFFFFFFFu, "a\tb", -1), 128 + 8 - 62);
    EXPECT_EQ(DebugOverlay_DrawText(64, 0, 1, 1, 0xFFFFFFFFu, "\tb", -1), 8) << "already on a multiple";
    EXPECT_EQ(DebugOverlay_DrawText(0, 0, 2, 1, 0xFFFFFFFFu, "ab c", 2), 32) << "two characters at scale 2";
    EXPECT_EQ(DebugOverlay_TextWidth("fps 12", -1), 48);
    EXPECT_EQ(DebugOverlay_TextWidth("fps 12", 3), 24);
    EXPECT_EQ(DebugOverlay_Printf(0, 0, 0, 0, nullptr), 0) << "a null format draws nothing";
}

TEST(DebugOverlayMarkerTest, The1025thMarkerIsIgnoredAndItsEndClosesTheOneBelow)
{
    DebugOverlay_SetClock(FakeClock);
    g_now = 100;
    DebugOverlay_BeginFrameTiming();
    for (int i = 1; i < kOverlayMaxMarkers; ++i) DebugOverlay_BeginMarker(0xFF00FF00u, "m");
    EXPECT_EQ(g_OverlayTiming.count, kOverlayMaxMarkers);
    DebugOverlay_BeginMarker(0xFFFF0000u, "extra");
    EXPECT_EQ(g_OverlayTiming.count, kOverlayMaxMarkers);
    g_now = 200;
    DebugOverlay_EndMarker();
    EXPECT_EQ(g_OverlayTiming.records[kOverlayMaxMarkers - 1].end, 200u);
    while (g_OverlayTiming.depth > 0) DebugOverlay_EndMarker();
    DebugOverlay_EndMarker();  // nothing open: nothing happens
    g_OverlayTiming.frameOpen = false;
    DebugOverlay_SetClock(nullptr);
}

constexpr int W = 200, H = 120;

class DebugOverlayPixelsTest : public ::testing::Test {
protected:
    void SetUp() override { device_.Open(W, H, DebugOverlay_Install, FakeClock); }
    void TearDown() override { device_.Close(); }
    // One scene: begun at time 0, cleared, `work` run, ended at `endMicros` (the overlay draws
    // first in the end of scene); the screen target read back.
    template <class Work>
    std::vector<uint32_t> Frame(uint64_t endMicros, Work work)
    {
        g_now = 0;
        EXPECT_EQ(GR_D3D_BeginScene(), 1);
        GR_D3D_Clear(0xFF112233u, 1.0f, 0, kClearColour | kClearDepth);
        work();
        g_now = endMicros;
        GR_D3D_EndScene();
        uint32_t* block = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), 0, 0, W, H);
        std::vector<uint32_t> out(block, block + W * H);
        tw_free(block);
        return out;
    }
    static uint32_t At(const std::vector<uint32_t>& px, int x, int y) { return px[static_cast<size_t>(y * W + x)]; }
    pwtest::OverlayDevice device_;
};

TEST_F(DebugOverlayPixelsTest, TheBarsShowEachMarkerAtItsShareOfAFifteenthOfASecondUnderTheFrameRateLine)
{
    g_CommandLine.debugOverlayFlags = kOverlayFps;
    // Half the reference time: the root spans half the window; a red marker its third eighth.
    const auto px = Frame(33333, [] {
        g_now = 16667;
        DebugOverlay_BeginMarker(0xFF0000FFu, "red");
        g_now = 25000;
        DebugOverlay_EndMarker();
    });
    EXPECT_EQ(At(px, 30, 17), kOverlayRootColour);
    EXPECT_EQ(At(px, 62, 17), 0xFF0000FFu);
    EXPECT_EQ(At(px, 90, 17), kOverlayRootColour);
    EXPECT_EQ(At(px, 130, 17), 0xFF112233u);
    EXPECT_EQ(At(px, 130, 30), 0xFF112233u);
    EXPECT_NEAR(g_EventContext.fpsReal, 30.0f, 0.01f) << "set by the draw";
    // The frame-rate line in white on a black shadow at the top left.
    int white = 0, black = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x) {
            white += At(px, x, y) == 0xFFFFFFFFu;
            black += At(px, x, y) == 0xFF000000u;
        }
    EXPECT_GT(white, 10);
    EXPECT_GT(black, 10);
}

TEST_F(DebugOverlayPixelsTest, ThePanelDarkensTheTopHundredRowsAndPrintsItsCloseButton)
{
    g_CommandLine.debugOverlayFlags = kOverlayPanel;
    const auto px = Frame(16667, [] {});
    const uint32_t dark = At(px, 5, 95);
    EXPECT_NE(dark, 0xFF112233u);
    // 0xC0000000 over 0xFF112233: each channel keeps about a quarter.
    EXPECT_LE(dark & 0xFF, 0x0Du);
    EXPECT_LE((dark >> 16) & 0xFF, 0x05u);
    EXPECT_EQ(At(px, 5, 110), 0xFF112233u) << "below the panel";
    int white = 0;
    for (int y = 80; y < 92; ++y)
        for (int x = W - 80; x < W - 40; ++x) white += At(px, x, y) == 0xFFFFFFFFu;
    EXPECT_GT(white, 20) << "CLOSE";
    EXPECT_EQ(At(px, 30, 17), dark) << "no bars without 0x2";
}

TEST_F(DebugOverlayPixelsTest, ATabAtPenSeventyDrawsTheNextCharacterFromColumn128)
{
    g_CommandLine.debugOverlayFlags = 0;
    const auto px = Frame(16667, [] {
        DebugOverlay_BeginDraw();
        EXPECT_EQ(DebugOverlay_DrawText(70, 20, 1, 1, 0xFFFFFFFFu, "\tW", -1), 128 + 8 - 70);
        DebugOverlay_EndDraw();
    });
    int before = 0, glyph = 0;
    for (int y = 20; y < 36; ++y) {
        for (int x = 60; x < 128; ++x) before += At(px, x, y) != 0xFF112233u;
        for (int x = 128; x < 136; ++x) glyph += At(px, x, y) == 0xFFFFFFFFu;
    }
    EXPECT_EQ(before, 0) << "the tab draws nothing";
    EXPECT_GT(glyph, 5) << "W at 128";
}

TEST_F(DebugOverlayPixelsTest, VirtualKeysAreFilledRectanglesOverTheFrame)
{
    g_CommandLine.debugOverlayFlags = 0;
    // What the input layer hands over for one shown key: two triangles in window coordinates.
    const float key[12] = {20, 30, 60, 30, 60, 70, 60, 70, 20, 70, 20, 30};
    const auto px = Frame(16667, [&] {
        DebugOverlay_BeginDraw();
        DebugOverlay_Triangles(key, 6);
        DebugOverlay_EndDraw();
    });
    const uint32_t inside = At(px, 40, 50);
    EXPECT_NE(inside, 0xFF112233u);
    EXPECT_EQ(At(px, 21, 31), inside);
    EXPECT_EQ(At(px, 58, 68), inside);
    EXPECT_EQ(At(px, 18, 50), 0xFF112233u);
    EXPECT_EQ(At(px, 62, 50), 0xFF112233u);
    EXPECT_EQ(At(px, 40, 72), 0xFF112233u);
    // Half-transparent white over the clear colour: each channel half-way to 0xFF.
    const auto half = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    for (int shift : {0, 8, 16}) EXPECT_NEAR(half(inside, shift), (half(0xFF112233u, shift) + 0xFF) / 2, 2) << shift;
}

TEST_F(DebugOverlayPixelsTest, NothingIsDrawnWithTheFlagsClear)
{
    g_CommandLine.debugOverlayFlags = 0;
    const auto px = Frame(16667, [] {});
    for (uint32_t p : px) ASSERT_EQ(p, 0xFF112233u);
}

}  // namespace
