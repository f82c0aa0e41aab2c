// End to end on the offscreen renderer: a written layer-mode game whose assets layer holds a
// sequence element with a clip mask, a text track whose text fits its frame (drawn without
// the clip) and an instance track whose half-transparent instance is drawn by the track once,
// not again by its layer; and a second element whose clip mask nests a second clip mask. A
// saved frame is compared pixel by pixel: the clipped subject shows only inside its mask,
// nothing of the nested levels shows outside either mask, the text shows whole, the
// instance's colour is one blend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../layers/saved_frame.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 64, H = 64, S = 8;
constexpr int kEX = 8, kEY = 8;    // the element's place
constexpr int kNX = 8, kNY = 44;   // the nesting element's place
constexpr uint32_t kBack = 0xFF204060u, kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u,
                   kGhost = 0x80FFFFFFu, kWhite = 0xFFFFFFFFu;
enum : int { kSprRed = 0, kSprGreen = 1, kSprBlue = 2, kSprGhost = 3 };

KeyframeDef Whole(std::vector<KeyDef> keys)
{
    KeyframeDef k;
    k.frame = 0;
    k.length = 20;
    k.channels = std::move(keys);
    return k;
}
KeyDef Int(int v)
{
    KeyDef d;
    d.i0 = v;
    return d;
}
TrackDef Position(float x, float y)
{
    TrackDef t;
    t.type = "GMRealTrack";
    t.name = "position";
    t.builtinName = 14;
    KeyDef kx, ky;
    kx.channel = 0;
    kx.value = x;
    ky.channel = 1;
    ky.value = y;
    t.keyframes = {Whole({kx, ky})};
    return t;
}
// A graphic track showing `sprite` at (x, y) from the element.
TrackDef Graphic(int sprite, float x, float y)
{
    TrackDef t;
    t.type = "GMGraphicTrack";
    t.name = "graphic";
    t.keyframes = {Whole({Int(sprite)})};
    t.tracks = {Position(x, y)};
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
    w.header().majorVersion = 2;
    w.header().windowWidth = W;
    w.header().windowHeight = H;
    w.header().gameName = "seqclip";
    w.header().lastInstanceId = 100100;
    const uint32_t colours[4] = {kRed, kGreen, kBlue, kGhost};
    for (int k = 0; k < 4; ++k) {
        SpriteDef d;
        d.name = "spr_" + std::to_string(k);
        d.width = d.height = S;
        d.bboxRight = d.bboxBottom = S - 1;
        PageEntryDef e;
        e.sourceX = static_cast<int16_t>(k * S);
        e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.fullWidth = e.fullHeight = S;
        d.frames = {e};
        w.AddSprite(d);
    }
    FontDef font;
    font.name = "fnt_blocks";
    font.face = "Blocks";
    font.page = PageEntryDef{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 1, {}};
    FontGlyphDef glyph;
    glyph.ch = 'A', glyph.x = 1, glyph.y = 1, glyph.w = 6, glyph.h = 8, glyph.advance = 8, glyph.offset = 0;
    font.glyphs = {glyph};
    w.AddFont(font);
    AddTexturePageEntries(w, {{0, 0, 4 * S, S, 0, 0, 4 * S, S, 4 * S, S, 0}, {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 1}});
    std::vector<uint32_t> page(4 * S * S);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < 4 * S; ++x) page[static_cast<size_t>(y * 4 * S + x)] = colours[x / S];
    std::vector<uint32_t> glyphs(16 * 16, 0);
    for (int y = 1; y < 9; ++y)
        for (int x = 1; x < 7; ++x) glyphs[static_cast<size_t>(y * 16 + x)] = kWhite;
    AddTexturePages(w, {{0, 0, PngPageImage(4 * S, S, page)}, {0, 0, PngPageImage(16, 16, glyphs)}});

    SequenceDef seq;
    seq.name = "seq_clip";
    seq.loopmode = 1;
    seq.speed = 1;
    seq.speedType = 1;
    seq.length = 20;
    TrackDef text;
    text.type = "GMTextTrack";
    text.name = "text";
    KeyDef textKey;
    textKey.text = "A";
    textKey.i1 = 1;  // the clip flag
    textKey.i2 = 0;
    textKey.fontIndex = 0;
    text.keyframes = {Whole({textKey})};
    TrackDef frameSize;
    frameSize.type = "GMRealTrack";
    frameSize.name = "frameSize";
    frameSize.builtinName = 20;
    KeyDef fw, fh;
    fw.channel = 0;
    fw.value = 10;
    fh.channel = 1;
    fh.value = 10;
    frameSize.keyframes = {Whole({fw, fh})};
    text.tracks = {frameSize, Position(40, 16)};
    TrackDef instance;
    instance.type = "GMInstanceTrack";
    instance.name = "ghost";
    instance.keyframes = {Whole({Int(1)})};
    instance.tracks = {Position(0, 24)};
    seq.tracks = {Clip(Graphic(kSprRed, 0, 0), {Graphic(kSprGreen, 4, 4)}), text, instance};
    w.AddSequence(seq);
    SequenceDef nest = seq;
    nest.name = "seq_nest";
    nest.tracks = {Clip(Graphic(kSprRed, 0, 0),
                        {Graphic(kSprGreen, 4, 4), Clip(Graphic(kSprRed, 20, 0), {Graphic(kSprBlue, 24, 4)})})};
    w.AddSequence(nest);

    const std::string step = Increment("self.frame") + IfEquals("self.frame", 4, Call("game_end"));
    const std::string guiEnd = IfEquals("self.frame", 3, Call("screen_save", {PushText("a.png")}));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", Set("self.frame", 0) + End())},
                  {3, 0, w.AddCode("pwl_Object_obj_ctl_Step_0", step + End())},
                  {8, 75, w.AddCode("pwl_Object_obj_ctl_Draw_75", guiEnd + End())}};
    w.AddObject(ctl);
    ObjectDef ghost;
    ghost.name = "obj_ghost";
    ghost.spriteWord = kSprGhost;
    w.AddObject(ghost);

    RoomDef room;
    room.width = W;
    room.height = H;
    room.flags = 3u << 16;
    RoomInstanceDef i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    RoomLayerDef back;
    back.name = "Back";
    back.id = 1;
    back.type = 1;
    back.depth = 300;
    back.bgColour = kBack;
    RoomLayerDef insts;
    insts.name = "Inst";
    insts.id = 2;
    insts.depth = 100;
    insts.instances = {100001};
    RoomLayerDef assets;
    assets.name = "Assets";
    assets.id = 3;
    assets.type = 3;
    assets.depth = 50;
    RoomLayerAssetDef element;
    element.name = "clip_element";
    element.index = 0;
    element.x = kEX;
    element.y = kEY;
    RoomLayerAssetDef nesting = element;
    nesting.name = "nest_element";
    nesting.index = 1;
    nesting.x = kNX;
    nesting.y = kNY;
    assets.sequences = std::vector<RoomLayerAssetDef>{element, nesting};
    room.layers = {back, insts, assets};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

class SequenceClipGame : public EngineGameTest {
protected:
    SequenceClipGame() : EngineGameTest("/tmp/pw_seqclip_XXXXXX") {}
};

// The ghost's white at alpha 0x80 blended once over a background channel.
int OneBlend(int back) { return (255 * 128 + back * 127 + 127) / 255; }

TEST_F(SequenceClipGame, NestedClipsKeepTheBackgroundOutsideTheirMasksTextFitsAndTrackInstancesDrawOnce)
{
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, ClipGame(), {},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                   .environment = {{"XDG_DATA_HOME", (dir / "xdg").string()}}});
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    const std::vector<uint8_t> a = ReadSavedFrame(dir / "xdg" / "seqclip" / "a.png", W, H);
    ASSERT_FALSE(a.empty()) << run.all << run.errorConsole;
    const int back[3] = {0x60, 0x40, 0x20};
    std::string out;
    int count = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            auto in = [&](int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
            int want[3] = {back[0], back[1], back[2]};
            int tolerance = 0;
            if (in(kNX, kNY, kNX + S, kNY + S)) continue;  // inside the nesting element's outer mask: not judged
            if (in(kEX + 4, kEY + 4, kEX + 8, kEY + 8)) {  // green, clipped to the mask
                want[0] = 0, want[1] = 255, want[2] = 0;
            } else if (in(kEX + 40, kEY + 16 + 8, kEX + 46, kEY + 16 + 16)) {  // the whole glyph
                want[0] = want[1] = want[2] = 255;
            } else if (in(kEX, kEY + 24, kEX + S, kEY + 24 + S)) {  // one blend of the ghost
                for (int c = 0; c < 3; ++c) want[c] = OneBlend(back[c]);
                tolerance = 3;
            }
            const uint8_t* q = &a[static_cast<size_t>(y * W + x) * 4];
            bool same = true;
            for (int c = 0; c < 3; ++c) same = same && std::abs(q[c] - want[c]) <= tolerance;
            if (same) continue;
            if (count++ < 8)
                out += std::to_string(x) + "," + std::to_string(y) + " (" + std::to_string(q[0]) + "," +
                       std::to_string(q[1]) + "," + std::to_string(q[2]) + "); ";
        }
    EXPECT_EQ(count, 0) << out;
}

}  // namespace
