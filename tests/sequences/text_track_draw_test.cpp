// Drawing a text track: the debug overlay's "Text" marker brackets it, as it brackets the other
// text drawing, so the overlay's bars count its time. On the recording null device by the
// marker's record; on the offscreen GL driver by the bar the overlay draws for it, read back.
#include <cstring>
#include <string>
#include <vector>

#include "../debug/overlay_device.h"
#include "../gfx/graphics_core_fixture.h"
#include "assets/page_entry.h"
#include "core/memory_manager.h"
#include "core/overlay_markers.h"
#include "gfx/debug_font_texture.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/text_draw.h"
#include "layers/layer_records.h"
#include "script/gc.h"
#include "script/js_intrinsics.h"
#include "script/script_fixture.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_drawing.h"
#include "sequences/sequence_managers.h"
#include "sequences/sequence_player.h"
#include "sequences/tracks.h"

namespace {

// The sequence state a test draws from: made afresh, and freed with the collector's heap.
void StartSequences()
{
    Sequence_FreeAll();
    script_test::StartCollectorOnThisThread();
    SequenceTrackPath_Clear();
}

void FreeSequences()
{
    g_OverlayTiming.depth = 0;
    g_OverlayTiming.frameOpen = false;
    Sequence_FreeAll();
    GC_FreeAllObjects();
    JS_ForgetSharedObjects();
    g_GCEnabled = true;
    GC_SetCurrentGeneration(0);
}

// An element of a 10-frame sequence whose one text track shows `text` from frame 0, updated
// once; a fatal failure when it cannot be made.
void TextTrackElement(const char* text, CLayerSequenceElement* element)
{
    CSequence* s = g_SequenceManager.NewSequence();
    s->length = 10;
    s->playbackSpeed = 1;
    s->playbackSpeedType = 1;
    auto* track = static_cast<CSequenceTextTrack*>(Track_Create(kTrackText));
    s->AddTrack(track);
    auto* map = new Keyframe<CTextTrackKey>::ChannelMap(1);
    auto* key = new CTextTrackKey();
    key->channel = 0;
    key->text = Sequence_CopyText(text);
    map->Insert(0, key);
    ASSERT_TRUE(track->keyframes->AddKeyframe(0, 10, false, false, map));
    CSequenceInstance* inst = g_SequenceManager.NewInstance();
    inst->sequence = s->index;
    inst->tracksPrepared = 1;
    ASSERT_TRUE(Sequence_UpdateInstance(inst, nullptr, 0, 0, 30));
    element->instanceSlot = inst->index;
}

class TextTrackDraw : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
        StartSequences();
    }
    void TearDown() override
    {
        FreeSequences();
        NullCoreTest::TearDown();
    }
};

TEST_F(TextTrackDraw, TheOverlaysTextMarkerBracketsATextTrack)
{
    CLayerSequenceElement element;
    TextTrackElement("A", &element);
    if (HasFatalFailure()) return;
    const float rect[4] = {0, 0, 640, 480};

    DebugOverlay_BeginFrameTiming();
    Sequence_DrawElement(rect, nullptr, &element);
    int texts = 0;
    for (int i = 0; i < g_OverlayTiming.count; ++i) {
        const OverlayMarker& m = g_OverlayTiming.records[i];
        if (!m.name || std::strcmp(m.name, "Text") != 0) continue;
        ++texts;
        EXPECT_EQ(m.colour, kMarkerText);
        EXPECT_GE(m.end, m.start) << "closed";
    }
    EXPECT_EQ(texts, 1);
    EXPECT_EQ(g_OverlayTiming.depth, 1) << "only the frame's root stays open";
}

// The overlay's clock: the test sets the time; while `g_step` is set every read moves it on by
// that much, so a marker opened and closed inside a drawing spans a known width of the bars.
uint64_t g_now = 0, g_step = 0;
uint64_t SteppingClock()
{
    const uint64_t t = g_now;
    g_now += g_step;
    return t;
}

constexpr int W = 200, H = 120;
constexpr uint32_t kClear = 0xFF112233u;

class TextTrackOverlayPixels : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedHooks_ = g_AssetTextureHooks;
        // The default font draws from the renderer's debug font texture, as in the engine.
        g_AssetTextureHooks.debugFontTexture = GR_DebugFontTextureId;
        device_.Open(W, H, DebugOverlay_Install, SteppingClock);
        if (HasFatalFailure()) return;
        StartSequences();
    }
    void TearDown() override
    {
        FreeSequences();
        GR_Text_Shutdown();
        device_.Close();
        g_AssetTextureHooks = savedHooks_;
    }
    // One scene begun at time 0: the element drawn from 20 ms on with each clock read 10 ms
    // after the last, the scene ended at 60 ms (the overlay draws in the end of scene) and the
    // screen read back. A 15th of a second spans the window: the drawing's first read lands
    // on column 60, the next on 90, the end on 180.
    // The Text marker's colour word, 0x00FFFF00, has alpha 0: blended as the overlay draws,
    // its bar leaves the root's bar under it as it was. The overlay takes the blend factors
    // the scene left, so the scene ends with one and zero and every bar is written whole.
    std::vector<uint32_t> Frame(CLayerSequenceElement& element)
    {
        g_now = 0;
        g_step = 0;
        EXPECT_EQ(GR_D3D_BeginScene(), 1);
        GR_D3D_Clear(kClear, 1.0f, 0, kClearColour | kClearDepth);
        const float rect[4] = {0, 0, W, H};
        g_now = 20000;
        g_step = 10000;
        Sequence_DrawElement(rect, nullptr, &element);
        g_step = 0;
        g_now = 60000;
        GR_D3D_FlushVertices();
        GR_SetBlendMode(2, 1);
        GR_D3D_EndScene();
        GR_SetBlendModeSimple(0);
        uint32_t* block = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), 0, 0, W, H);
        std::vector<uint32_t> out;
        if (block) out.assign(block, block + W * H);
        tw_free(block);
        EXPECT_EQ(out.size(), static_cast<size_t>(W * H));
        return out;
    }
    pwtest::OverlayDevice device_;
    AssetTextureHooks savedHooks_{};
};

bool IsMarkerText(uint32_t p) { return (p & 0x00FFFFFFu) == (kMarkerText & 0x00FFFFFFu); }

// The columns of row y whose pixels are the Text marker's colour.
std::vector<int> MarkerColumns(const std::vector<uint32_t>& px, int y)
{
    std::vector<int> columns;
    for (int x = 0; x < W; ++x)
        if (IsMarkerText(px[static_cast<size_t>(y * W + x)])) columns.push_back(x);
    return columns;
}

// The pixels of the text: lit in the element's place below the bars.
int TextPixels(const std::vector<uint32_t>& px)
{
    int lit = 0;
    for (int y = 30; y < H; ++y)
        for (int x = 0; x < W; ++x) lit += px[static_cast<size_t>(y * W + x)] != kClear;
    return lit;
}

TEST_F(TextTrackOverlayPixels, TheTextBarSpansTheTextTracksDrawingAndIsGoneWithTheOverlayOff)
{
    CLayerSequenceElement element;
    element.x = 20;
    element.y = 40;
    TextTrackElement("AAAA", &element);
    if (HasFatalFailure()) return;

    g_CommandLine.debugOverlayFlags = kOverlayFps;
    std::vector<uint32_t> px = Frame(element);
    ASSERT_FALSE(px.empty());
    EXPECT_GT(TextPixels(px), 20) << "the text itself";
    // The bar of the marker opened at the drawing's first read and closed at its second:
    // columns 60 to 89 of the bars' rows below the frame-rate line (which covers rows 10 to
    // 12 where its glyphs fall), the frame's root on either side.
    for (int y = 13; y < 20; ++y) {
        const std::vector<int> columns = MarkerColumns(px, y);
        ASSERT_FALSE(columns.empty()) << "row " << y;
        EXPECT_EQ(columns.front(), 60) << "row " << y;
        EXPECT_EQ(columns.back(), 89) << "row " << y;
        EXPECT_EQ(columns.size(), 30u) << "one run, row " << y;
    }
    EXPECT_EQ(px[static_cast<size_t>(15 * W + 55)], kOverlayRootColour);
    EXPECT_EQ(px[static_cast<size_t>(15 * W + 95)], kOverlayRootColour);
    int elsewhere = 0;
    for (int y = 0; y < H; ++y)
        if (y < 10 || y >= 20) elsewhere += static_cast<int>(MarkerColumns(px, y).size());
    EXPECT_EQ(elsewhere, 0) << "the marker's colour only in the bars";

    g_CommandLine.debugOverlayFlags = 0;
    px = Frame(element);
    ASSERT_FALSE(px.empty());
    EXPECT_GT(TextPixels(px), 20) << "the text itself";
    int marked = 0;
    for (uint32_t p : px) marked += IsMarkerText(p);
    EXPECT_EQ(marked, 0) << "no bars with the overlay off";
}

}  // namespace
