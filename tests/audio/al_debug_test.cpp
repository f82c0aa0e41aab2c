// The audio library's debug panel through a recording fake of the overlay's primitives: only
// the headings while every source is initial; a playing source with three queued buffers, the
// second current and halfway through, gives three bars with the cursor in the middle of the
// second; the voice lookup decides whether the current buffer shows, out of range as inactive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/al_debug.h"
#include "audio_fixture.h"

namespace pwtest {
namespace {

using namespace pwal;

struct Drawn {
    std::string text;  // empty for a rectangle
    float x, y, w;
    unsigned colour;
};
std::vector<Drawn> g_drawn;

const AudioOverlayPrimitives kDraw{
    [](const char* t) { return 10 * static_cast<int>(std::string(t).size()); },
    [](float x, float y, unsigned, unsigned colour, const char* t) { g_drawn.push_back({t, x, y, 0, colour}); },
    [](float x, float y, float w, float, unsigned colour) { g_drawn.push_back({"", x, y, w, colour}); }, 20};

bool g_active = true;
bool VoiceActive(int index) { return g_active && index == 0; }

class AlDebug : public AudioContextTest {
public:
    void SetUp() override {
        AudioContextTest::SetUp();
        g_drawn.clear();
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const Drawn& d : g_drawn)
            if (!d.text.empty()) out.push_back(d.text);
        return out;
    }
};

TEST_F(AlDebug, InitialSourcesDrawOnlyTheHeadings) {
    NewSource();
    NewSource();
    ALC_DebugDrawSources(kDraw, VoiceActive);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Audio Debug!", "Active Sources"}));
    ASSERT_EQ(g_drawn.size(), 2u);
    EXPECT_EQ(g_drawn[1].y, 120.0f);
    // No context: nothing at all.
    g_drawn.clear();
    alcMakeContextCurrent(nullptr);
    ALC_DebugDrawSources(kDraw, VoiceActive);
    EXPECT_TRUE(g_drawn.empty());
    alcMakeContextCurrent(context);
}

TEST_F(AlDebug, AQueueOfThreeDrawsThreeBarsWithTheCursorInTheSecond) {
    const std::vector<int16_t> pcm(1000, 100);
    const uint32_t source = NewSource();
    uint32_t buffers[3];
    for (uint32_t& b : buffers) b = NewBuffer(AL_FORMAT_MONO16, pcm.data(), 2000, 48000);
    alSourceQueueBuffers(source, 3, buffers);
    alSourcePlay(source);
    std::vector<float> out(1500 * 2);
    ALu_MixData(device, out.data(), 1500, true);
    ALu_UpdateSources(device, 1500);
    const ALsource_struct* s = Source(source);
    ASSERT_EQ(s->current->id, buffers[1]);
    ASSERT_EQ(s->position_frames, 500u);
    ALC_DebugDrawSources(kDraw, VoiceActive);
    // Columns: a = 30, b = 50, c = 80.
    const std::vector<std::string> texts = Texts();
    ASSERT_GE(texts.size(), 9u);
    EXPECT_EQ(texts[2], std::to_string(source));
    EXPECT_EQ(texts[3], std::to_string(buffers[1]));
    EXPECT_EQ(texts[4], "1");  // processed
    EXPECT_EQ(texts[5], "3");  // queued
    EXPECT_EQ(texts[7], "test      ");
    EXPECT_EQ(texts[8], "000001f4");
    std::vector<Drawn> bars, cursors;
    for (const Drawn& d : g_drawn)
        if (d.text.empty()) (d.w == 100.0f ? bars : cursors).push_back(d);
    ASSERT_EQ(bars.size(), 3u);
    const float barsX = 4 * 30 + 50 + 3 * 80 + 10;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bars[i].x, barsX + 105.0f * static_cast<float>(i));
        EXPECT_EQ(bars[i].y, 140.0f);
        EXPECT_EQ(bars[i].colour, 0xFFFFFFFFu);
    }
    ASSERT_EQ(cursors.size(), 1u);
    EXPECT_EQ(cursors[0].x, barsX + 105.0f + 50.0f);
    EXPECT_EQ(cursors[0].colour, 0xFFFF0000u);
    // An inactive voice (or none at that index) shows no current buffer.
    g_drawn.clear();
    g_active = false;
    ALC_DebugDrawSources(kDraw, VoiceActive);
    g_active = true;
    EXPECT_EQ(Texts()[3], "-1");
    EXPECT_EQ(Texts()[7], "none      ");
}

}  // namespace
}  // namespace pwtest
