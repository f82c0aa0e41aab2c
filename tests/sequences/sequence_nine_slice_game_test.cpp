// End to end on the offscreen renderer: a written layer-mode game whose assets layer holds a
// sequence element with two graphic tracks showing a 12 x 12 nine-slice sprite (slices 4: red
// corners, green edges, blue centre), one scaled 2 x 2 by its track, one 2 x 1. The track's
// scale becomes the nine-slice's size: the corners stay 4 x 4 pixels and the edges and centre
// stretch, where scaling the drawn 12 x 12 image would double the corners.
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
#include "support/texture_chunk_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 64, H = 64, S = 12, kSlice = 4;
constexpr int kEX = 8, kEY = 8;  // the element's place
constexpr uint32_t kBack = 0xFF204060u, kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;

// Sprite 0 at (x, y) from the element, scaled (sx, sy) by its track.
TrackDef Graphic(float x, float y, float sx, float sy)
{
    TrackDef t;
    t.type = "GMGraphicTrack";
    t.name = "graphic";
    KeyDef key;
    key.i0 = 0;
    t.keyframes = {WholeKeyframe({key})};
    t.tracks = {PositionTrack(x, y), ScaleTrack(sx, sy)};
    return t;
}

struct Placed {
    int x, y, w, h;  // on the screen
};
// The first track at (0, 0) scaled 2 x 2, the second at (0, 28) scaled 2 x 1.
const Placed kPlaced[2] = {{kEX, kEY, 2 * S, 2 * S}, {kEX, kEY + 28, 2 * S, S}};

std::vector<uint8_t> NineSliceGame()
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    w.header().windowWidth = W;
    w.header().windowHeight = H;
    w.header().gameName = "seqnine";
    w.header().lastInstanceId = 100100;
    SpriteDef d;
    d.name = "spr_nine";
    d.width = d.height = S;
    d.bboxRight = d.bboxBottom = S - 1;
    d.version = 3;
    NineSliceDef ns;
    ns.left = ns.top = ns.right = ns.bottom = kSlice;
    d.nineSlice = ns;
    PageEntryDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.fullWidth = e.fullHeight = S;
    d.frames = {e};
    w.AddSprite(d);
    AddTexturePageEntries(w, {{0, 0, S, S, 0, 0, S, S, S, S, 0}});
    std::vector<uint32_t> page(S * S);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const bool edgeX = x < kSlice || x >= S - kSlice, edgeY = y < kSlice || y >= S - kSlice;
            page[static_cast<size_t>(y * S + x)] = edgeX && edgeY ? kRed : edgeX || edgeY ? kGreen : kBlue;
        }
    AddTexturePages(w, {{0, 0, PngPageImage(S, S, page)}});

    SequenceDef seq;
    seq.name = "seq_nine";
    seq.loopmode = 1;
    seq.speed = 1;
    seq.speedType = 1;
    seq.length = 20;
    seq.tracks = {Graphic(0, 0, 2, 2), Graphic(0, 28, 2, 1)};
    w.AddSequence(seq);

    AddFrameSavingController(w);
    w.AddRoom(SequenceGameRoom(W, H, kBack, {SequenceLayer("Assets", 3, 50, {SequenceElement("nine", 0, kEX, kEY)})}));
    w.header().roomOrder = {0};
    return w.Build();
}

class SequenceNineSliceGame : public EngineGameTest {
protected:
    SequenceNineSliceGame() : EngineGameTest("/tmp/pw_seqnine_XXXXXX") {}
};

TEST_F(SequenceNineSliceGame, ATracksScaleSizesTheNineSliceAndItsCornersKeepTheirPixels)
{
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, NineSliceGame(), {},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                   .environment = {{"XDG_DATA_HOME", (dir / "xdg").string()}}});
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    const std::vector<uint8_t> a = ReadSavedFrame(dir / "xdg" / "seqnine" / "a.png", W, H);
    ASSERT_FALSE(a.empty()) << run.all << run.errorConsole;
    const std::string mismatches = FrameMismatches(a, W, H, [&](int x, int y, const uint8_t* q) {
        int want = 0x604020;
        for (const Placed& p : kPlaced) {
            if (x < p.x || x >= p.x + p.w || y < p.y || y >= p.y + p.h) continue;
            const bool edgeX = x < p.x + kSlice || x >= p.x + p.w - kSlice;
            const bool edgeY = y < p.y + kSlice || y >= p.y + p.h - kSlice;
            want = edgeX && edgeY ? 0xFF0000 : edgeX || edgeY ? 0x00FF00 : 0x0000FF;
        }
        return (q[0] << 16 | q[1] << 8 | q[2]) == want;
    });
    EXPECT_EQ(mismatches, "") << "\n" << FrameColourMap(a, W, H);
}

}  // namespace
