// The overlay's two audio views (flags 0x10 and 0x20) as the shell wires them: the sound
// engine on a device mixed by hand, the overlay's sources installed by the shell, a frame
// drawn on the offscreen GL driver and read back. Each frame is compared whole against a
// reference frame that prints the rows the view must show through the overlay's own print
// and rectangle calls: a playing and a paused sound with their fields, and a sync group with
// its queue and its channel.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../audio/ogg_fixture.h"
#include "../audio/sound_fixture.h"
#include "overlay_device.h"
#include "app/services.h"
#include "audio/sync_groups.h"
#include "core/embedded_images.h"
#include "core/memory_manager.h"
#include "core/overlay_markers.h"
#include "core/switches.h"
#include "debug/debug_overlay.h"
#include "gfx/debug_overlay_hooks.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "app/input_state.h"
#include "platform/platform.h"

namespace {

constexpr int W = 640, H = 160;
constexpr uint32_t kClear = 0xFF112233u;
constexpr int kLine = 12;  // the line height the shell gives the audio views
uint64_t g_overlayNow = 0;
uint64_t OverlayClock() { return g_overlayNow; }

class DebugOverlayAudioTest : public pwtest::PolledOggEngine {
public:
    void SetUp() override
    {
        PolledOggEngine::SetUp();
        device_.Open(W, H, Services_InstallDebugOverlay, OverlayClock);
    }
    void TearDown() override
    {
        Audio_SyncGroupDebug(-1);
        device_.Close();
        DebugOverlay_SetSources(DebugOverlaySources{});
        IO_SetOverlayHooks(OverlayHooks{});
        PolledOggEngine::TearDown();
    }
    // One scene with the overlay's flag word set to `flags`, `draw` run inside it; the screen
    // target read back.
    template <class Draw>
    std::vector<uint32_t> Scene(uint32_t flags, Draw draw)
    {
        g_CommandLine.debugOverlayFlags = flags;
        g_overlayNow = 0;
        EXPECT_EQ(GR_D3D_BeginScene(), 1);
        GR_D3D_Clear(kClear, 1.0f, 0, kClearColour | kClearDepth);
        draw();
        g_overlayNow = 16667;
        GR_D3D_EndScene();
        uint32_t* block = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), 0, 0, W, H);
        std::vector<uint32_t> out(block, block + W * H);
        tw_free(block);
        return out;
    }
    // The frame the overlay draws for `flags`.
    std::vector<uint32_t> Overlay(uint32_t flags) { return Scene(flags, [] {}); }
    // A reference frame: the overlay's flags clear, `draw` printing through its own calls.
    template <class Draw>
    std::vector<uint32_t> Reference(Draw draw)
    {
        return Scene(0, [&] {
            DebugOverlay_BeginDraw();
            draw();
            DebugOverlay_EndDraw();
        });
    }
    static void Print(int x, int y, uint32_t shadow, uint32_t colour, const std::string& text)
    {
        DebugOverlay_Printf(x, y, shadow, colour, "%s", text.c_str());
    }
    static int Lit(const std::vector<uint32_t>& px)
    {
        int n = 0;
        for (uint32_t p : px) n += p != kClear;
        return n;
    }
    pwtest::OverlayDevice device_;
};

// What the source panel prints: its headings and one row of fields per source shown.
struct SourceRow {
    uint32_t colour;
    std::string id, buffer, processed, queued, gain, name, position;
};

void DrawSourcePanel(const std::vector<SourceRow>& rows)
{
    constexpr uint32_t kShadow = 0x0FF00000u;
    const int a = DebugOverlay_TextWidth("MMM", -1), b = DebugOverlay_TextWidth("MMMMM", -1),
              c = DebugOverlay_TextWidth("MMMMMMMM", -1);
    DebugOverlay_Printf(10, 100, kShadow, 0xFFFFFFFFu, "Audio Debug!");
    DebugOverlay_Printf(10, 100 + kLine, kShadow, 0xFFFFFFFFu, "Active Sources");
    int y = 100 + 2 * kLine;
    for (const SourceRow& r : rows) {
        const std::pair<int, const std::string*> columns[] = {
            {10, &r.id},         {a + 10, &r.buffer},        {2 * a + 10, &r.processed},        {3 * a + 10, &r.queued},
            {4 * a + 10, &r.gain}, {4 * a + b + 10, &r.name}, {4 * a + b + 2 * c + 10, &r.position}};
        for (const auto& [x, text] : columns) DebugOverlay_Printf(x, y, kShadow, r.colour, "%s", text->c_str());
        y += kLine;
    }
}

TEST_F(DebugOverlayAudioTest, TheSourcePanelListsAPlayingThenAPausedSoundWithItsFields)
{
    const int sound = AddSound("snd_view", 4800, 0.5f);
    const CSound* record = Audio_GetSound(sound);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Lit(Overlay(kOverlayAudioSources)), Lit(Reference([] { DrawSourcePanel({}); })))
        << "no source playing: the two headings only";

    const int voice = Audio_PlaySimpleSound(sound, 1.0f, 0);
    ASSERT_GT(voice, 0);
    Block(480);  // the mixer applies the gain and moves the play position 480 frames on
    const std::string id = std::to_string(SourceOfVoice(voice)), buffer = std::to_string(record->alBuffer.load());
    struct Case {
        const char* what;
        bool paused;
        uint32_t colour;
    } const cases[] = {{"playing", false, 0xFFFFFFFFu}, {"paused", true, 0xFF00FFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.paused) Audio_PauseSound(voice);
        const SourceRow row{c.colour, id, buffer, "0", "0", "32768", "snd_view.wav", "000001e0"};
        const auto shown = Overlay(kOverlayAudioSources);
        const auto expected = Reference([&] { DrawSourcePanel({row}); });
        EXPECT_GT(Lit(expected), Lit(Reference([] { DrawSourcePanel({}); }))) << "the row adds pixels";
        EXPECT_TRUE(shown == expected) << Lit(shown) << " pixels lit against " << Lit(expected);
    }
    EXPECT_EQ(Lit(Overlay(0)), 0) << "the flag clear: nothing";
}

TEST_F(DebugOverlayAudioTest, TheSyncGroupViewShowsTheGroupItsQueueAndItsChannel)
{
    Audio_SyncGroupDebug(4);
    const auto none = Overlay(kOverlaySyncGroups);
    EXPECT_TRUE(none == Reference([] { Print(10, 100, 0xFF000000u, 0xFFFFFFFFu, "Audio Sync Count 0"); }))
        << "no such group: the count alone";

    const int sound = AddOgg("snd_view", pwtest::MakeOgg(1, 48000, 10000));
    const int group = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(group, sound), 0);
    Audio_StartSyncGroup(group);
    Frame();
    Audio_SyncGroupDebug(group);
    const auto shown = Overlay(kOverlaySyncGroups);
    const auto expected = Reference([] {
        Print(10, 100, 0xFF000000u, 0xFFFFFFFFu, "Audio Sync Count 1 Debug 0, 1 channels, 0 fails");
        DebugOverlay_FillRect(10, 100 + kLine, 100, kLine, 0xFF808080u);
        DebugOverlay_FillRect(10, 100 + kLine, 1, kLine, 0xFF0000FFu);  // the play cursor at the start
        DebugOverlay_FillRect(115, 100 + kLine, 100, kLine, 0xFF808080u);
        Print(10, 100 + 2 * kLine, 0xFF000000u, 0xFFFFFFFFu, "2 buffers queued");
        Print(10, 100 + 3 * kLine, 0xFF000000u, 0xFF00FF00u,
              "Channel 0 : snd_view.ogg : 10000 bytes 1 channels 48000 hz synclen 10000 (6384)");
    });
    EXPECT_TRUE(shown == expected) << Lit(shown) << " pixels lit against " << Lit(expected);
    Audio_SyncGroupDebug(-1);
    EXPECT_EQ(Lit(Overlay(kOverlaySyncGroups)), 0) << "no group selected: nothing";
}

}  // namespace
