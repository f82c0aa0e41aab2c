// Drawing a text track on the recording null device: the debug overlay's "Text" marker
// brackets it, as it brackets the other text drawing, so the overlay's bars count its time.
#include <cstring>
#include <string>

#include "../gfx/graphics_core_fixture.h"
#include "core/overlay_markers.h"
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

class TextTrackDraw : public NullCoreTest {
protected:
    void SetUp() override
    {
        NullCoreTest::SetUp();
        Sequence_FreeAll();
        script_test::StartCollectorOnThisThread();
        SequenceTrackPath_Clear();
    }
    void TearDown() override
    {
        g_OverlayTiming.depth = 0;
        g_OverlayTiming.frameOpen = false;
        Sequence_FreeAll();
        GC_FreeAllObjects();
        JS_ForgetSharedObjects();
        g_GCEnabled = true;
        GC_SetCurrentGeneration(0);
        NullCoreTest::TearDown();
    }
};

TEST_F(TextTrackDraw, TheOverlaysTextMarkerBracketsATextTrack)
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
    key->text = Sequence_CopyText("A");
    map->Insert(0, key);
    ASSERT_TRUE(track->keyframes->AddKeyframe(0, 10, false, false, map));
    CSequenceInstance* inst = g_SequenceManager.NewInstance();
    inst->sequence = s->index;
    inst->tracksPrepared = 1;
    ASSERT_TRUE(Sequence_UpdateInstance(inst, nullptr, 0, 0, 30));
    CLayerSequenceElement element;
    element.instanceSlot = inst->index;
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

}  // namespace
