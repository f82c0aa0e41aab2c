// End to end on the offscreen renderer: a written layer-mode game whose assets layer holds a
// sequence element with a clip mask, a text track whose text fits its frame (drawn without
// the clip), a text track whose two lines overflow it (clipped to the frame) and an instance
// track whose half-transparent instance is drawn by the track once, not again by its layer;
// and a second element whose clip mask nests a second clip mask inside its subject, followed
// by a sibling clip. A saved frame is compared pixel by pixel: each subject shows only inside
// its mask (and a nested one inside both), the outer subject shows before and after the
// nested clip, a later clip leaves nothing from an earlier one, the fitting text shows whole,
// the instance's colour is one blend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../layers/saved_frame.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/sequence_game_parts.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 64, H = 64, S = 8;
constexpr int kEX = 8, kEY = 8;    // the element's place
constexpr int kNX = 8, kNY = 44;   // the nesting element's place
constexpr int kClipTextX = 48, kClipTextY = 0;  // the clipped text, from the element
constexpr uint32_t kBack = 0xFF204060u, kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u,
                   kGhost = 0x80FFFFFFu, kWhite = 0xFFFFFFFFu;
enum : int { kSprRed = 0, kSprGreen = 1, kSprBlue = 2, kSprGhost = 3 };

// A graphic track showing `sprite` at (x, y) from the element.
TrackDef Graphic(int sprite, float x, float y)
{
    TrackDef t;
    t.type = "GMGraphicTrack";
    t.name = "graphic";
    t.keyframes = {WholeKeyframe({IndexKey(sprite)})};
    t.tracks = {PositionTrack(x, y)};
    return t;
}
TrackDef Group(const char* type, std::vector<TrackDef> children)
{
    TrackDef t;
    t.type = type;
    t.name = "part";
    t.tracks = std::move(children);
    return t;
}
TrackDef Clip(TrackDef mask, std::vector<TrackDef> subject)
{
    return Group("GMClipMaskTrack", {Group("GMClipMask_Mask", {std::move(mask)}), Group("GMClipMask_Subject", std::move(subject))});
}

// Mask [8, 16)^2 (red, never shown); subject: green at [12, 20)^2. The nesting element (at
// (8, 44)) has the same mask and green, then a nested clip whose mask lies 20 to the right
// and whose subject is blue 24 to the right and 4 down. Text "A" (a
// 6 x 8 white block, its line starting 8 rows down) at (40, 16) from the element in a 10 x 10
// frame with the clip flag. The ghost instance at (8, 32).
std::vector<uint8_t> ClipGame()
{
    GameDataWriter w;
    LayerGameHeader(w, "seqclip", W, H);
    for (int k = 0; k < 4; ++k) w.AddSprite(StripSprite("spr_" + std::to_string(k), S, {k}));
    w.AddFont(BlockFont(1));  // font 0
    AddStripAndFontPages(w, S, {kRed, kGreen, kBlue, kGhost});

    SequenceDef seq;
    seq.name = "seq_clip";
    seq.loopmode = 1;
    seq.speed = 1;
    seq.speedType = 1;
    seq.length = 20;
    TrackDef text = ClippedTextTrack("text", "A");
    text.tracks = {FrameSizeTrack(10, 10), PositionTrack(40, 16)};
    // Two lines in the same 10 x 10 frame with the clip flag: only the rows of the first line's
    // glyph inside the frame show.
    TrackDef clipped = ClippedTextTrack("clipped", "A\nA");
    clipped.tracks = {FrameSizeTrack(10, 10), PositionTrack(kClipTextX, kClipTextY)};
    TrackDef instance;
    instance.type = "GMInstanceTrack";
    instance.name = "ghost";
    instance.keyframes = {WholeKeyframe({IndexKey(1)})};
    instance.tracks = {PositionTrack(0, 24)};
    seq.tracks = {Clip(Graphic(kSprRed, 0, 0), {Graphic(kSprGreen, 4, 4)}), text, clipped, instance};
    w.AddSequence(seq);
    SequenceDef nest = seq;
    nest.name = "seq_nest";
    // Outer mask [0, 16)^2; outer subject: green [4, 12)^2, the nested clip (mask [8, 16)^2,
    // subject blue [12, 20)^2), then green [-4, 4) x [12, 20). A second clip after it: mask
    // [24, 32) x [0, 8), subject blue [2, 10)^2 (over the first subject's pixels, outside
    // this mask) and blue [26, 34) x [0, 8).
    TrackDef outerMask = Group("GMGroupTrack", {Graphic(kSprRed, 0, 0), Graphic(kSprRed, 8, 0), Graphic(kSprRed, 0, 8),
                                        Graphic(kSprRed, 8, 8)});
    nest.tracks = {Clip(outerMask, {Graphic(kSprGreen, 4, 4), Clip(Graphic(kSprRed, 8, 8), {Graphic(kSprBlue, 12, 12)}),
                                    Graphic(kSprGreen, -4, 12)}),
                   Clip(Graphic(kSprRed, 24, 0), {Graphic(kSprBlue, 2, 2), Graphic(kSprBlue, 26, 0)})};
    w.AddSequence(nest);

    AddFrameSavingController(w);
    ObjectDef ghost;
    ghost.name = "obj_ghost";
    ghost.spriteWord = kSprGhost;
    w.AddObject(ghost);

    w.AddRoom(SequenceGameRoom(W, H, kBack,
                               {SequenceLayer("Assets", 3, 50,
                                              {SequenceElement("clip_element", 0, kEX, kEY),
                                               SequenceElement("nest_element", 1, kNX, kNY)})}));
    w.header().roomOrder = {0};
    return w.Build();
}

class SequenceClipGame : public EngineGameTest {
protected:
    SequenceClipGame() : EngineGameTest("/tmp/pw_seqclip_XXXXXX") {}
};

// The ghost's white at alpha 0x80 blended once over a background channel.
int OneBlend(int back) { return (255 * 128 + back * 127 + 127) / 255; }

TEST_F(SequenceClipGame, NestedClipsKeepTheBackgroundOutsideEachMaskTextIsClippedToItsFrameAndTrackInstancesDrawOnce)
{
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, ClipGame(), {},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                   .environment = {{"XDG_DATA_HOME", (dir / "xdg").string()}}});
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    const std::vector<uint8_t> a = ReadSavedFrame(dir / "xdg" / "seqclip" / "a.png", W, H);
    ASSERT_FALSE(a.empty()) << run.all << run.errorConsole;
    const int back[3] = {0x60, 0x40, 0x20};
    const std::string mismatches = FrameMismatches(a, W, H, [&](int x, int y, const uint8_t* q) {
        auto in = [&](int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
        int want[3] = {back[0], back[1], back[2]};
        int tolerance = 0;
        auto nest = [&](int x0, int y0, int x1, int y1) { return in(kNX + x0, kNY + y0, kNX + x1, kNY + y1); };
        const int clipTextX = kEX + kClipTextX, clipTextY = kEY + kClipTextY;
        if (in(clipTextX, clipTextY + 10, clipTextX + 6, clipTextY + 12)) return true;  // the frame's edge rows
        if (in(kEX + 4, kEY + 4, kEX + 8, kEY + 8) || nest(4, 4, 12, 12) || nest(0, 12, 4, 16)) {
            want[0] = 0, want[1] = 255, want[2] = 0;  // green, clipped to its mask
        } else if (nest(12, 12, 16, 16) || nest(26, 0, 32, 8)) {
            want[0] = 0, want[1] = 0, want[2] = 255;  // blue, inside its mask (and the outer one)
        } else if (in(clipTextX, clipTextY + 8, clipTextX + 6, clipTextY + 10)) {  // the glyph's rows in the frame
            want[0] = want[1] = want[2] = 255;
        } else if (in(kEX + 40, kEY + 16 + 8, kEX + 46, kEY + 16 + 16)) {  // the whole glyph
            want[0] = want[1] = want[2] = 255;
        } else if (in(kEX, kEY + 24, kEX + S, kEY + 24 + S)) {  // one blend of the ghost
            for (int c = 0; c < 3; ++c) want[c] = OneBlend(back[c]);
            tolerance = 3;
        }
        bool same = true;
        for (int c = 0; c < 3; ++c) same = same && std::abs(q[c] - want[c]) <= tolerance;
        return same;
    });
    EXPECT_EQ(mismatches, "") << "\n" << FrameColourMap(a, W, H);
}

}  // namespace
