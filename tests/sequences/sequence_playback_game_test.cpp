// End to end: a written layer-mode game whose assets layer holds a sequence element playing a
// sprite graphic track whose "position" keys move it from x 0 to 100 over 10 frames, with a
// broadcast message at frame 2 (caught by an object's Broadcast Message event) and a moment
// at frame 5 whose function prints the instance's "headPosition". Its script pauses, plays
// and moves the head. A second element, scaled, plays a sequence that nests a sequence whose
// graphic track shows a four-frame sprite at half a frame per game frame. A text track in a
// written font, with a frame and the clip flag, shows the top of its first line. Two saved
// frames show both sprites where the keys put them, at the frame the track's maths gives,
// and the clipped text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../layers/saved_frame.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/sequence_game_parts.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

constexpr int W = 160, H = 120, S = 8;      // window, room and sprite size
constexpr int kElementX = 10, kElementY = 20;  // the element's place on its layer
constexpr int kNestX = 100, kNestY = 70;     // the nesting element, scaled by 2
constexpr uint32_t kRed = 0xFF0000FFu, kBack = 0xFF204060u, kWhite = 0xFFFFFFFFu;
constexpr int kTextFrameW = 10, kTextFrameH = 10;  // the text track's frame
// A line's glyphs start at its line height less the ascender (8 - 0 in this font layout);
// the clip rectangle covers rows 0 to frame height + 1 (its right and bottom edges are
// inclusive), so the first line shows its top four rows and the second line nothing.
constexpr int kTextTop = 8, kTextEnd = kTextFrameH + 2;
// The four frames of the animated sprite.
constexpr uint32_t kFrames[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF00FFFFu, 0xFFFF00FFu};

std::string Value(const std::string& fn, const std::vector<std::string>& args = {}) { return CallValue(fn, args); }

std::vector<uint8_t> PlaybackGame()
{
    GameDataWriter w;
    LayerGameHeader(w, "seqplay", W, H);

    w.AddSprite(StripSprite("spr_red", S, {0}));
    SpriteDef f = StripSprite("spr_frames", S, {1, 2, 3, 4});
    f.speed = 0.5f;
    f.speedType = 1;  // per game frame
    w.AddSprite(f);
    w.AddFont(BlockFont(1));  // font 0
    AddStripAndFontPages(w, S, {kRed, kFrames[0], kFrames[1], kFrames[2], kFrames[3]});

    // The moment's function: the sequence instance is self.
    w.AddScript("seq_moment",
                w.AddCode("pwl_Script_seq_moment", SayWith("moment ", PushVar("self.headPosition")) + End()));

    SequenceDef seq;
    seq.name = "seq_move";
    seq.loopmode = 0;
    seq.speed = 1;
    seq.speedType = 1;  // one frame per game frame
    seq.length = 20;
    TrackDef graphic;
    graphic.type = "GMGraphicTrack";
    graphic.name = "spr_red";
    graphic.keyframes = {WholeKeyframe({IndexKey(0)})};
    // Keys at frames 0 and 10, interpolated between.
    TrackDef position = PositionTrack(0, 0);
    position.interpolation = 1;
    position.keyframes = {PairKeyframe(0, 1, 0, 0), PairKeyframe(10, 1, 100, 0)};
    graphic.tracks = {position};
    // Two lines of one 'A' each (16 rows) in a 10 x 10 frame with the clip flag: only the first
    // line's top four rows, inside the clip rectangle (0, 0)-(frame + 1), show.
    TrackDef text = ClippedTextTrack("text", "A\nA");
    text.tracks = {FrameSizeTrack(kTextFrameW, kTextFrameH)};
    seq.tracks = {graphic, text};
    KeyframeDef message;
    message.frame = 2;
    message.length = 0;
    KeyDef ping;
    ping.events = {std::string("ping")};
    message.channels = {ping};
    seq.messages = {message};
    KeyframeDef moment;
    moment.frame = 5;
    moment.length = 0;
    KeyDef call;
    call.text = "seq_moment";
    moment.channels = {call};
    seq.moments = {moment};
    w.AddSequence(seq);

    // Sequence 1 shows the animated sprite; sequence 2 nests it for its whole length.
    SequenceDef frames;
    frames.name = "seq_frames";
    frames.speed = 1;
    frames.speedType = 1;
    frames.length = 20;
    TrackDef animated;
    animated.type = "GMGraphicTrack";
    animated.name = "spr_frames";
    animated.keyframes = {WholeKeyframe({IndexKey(1)})};
    frames.tracks = {animated};
    w.AddSequence(frames);
    SequenceDef nest;
    nest.name = "seq_nest";
    nest.loopmode = 1;
    nest.speed = 1;
    nest.speedType = 1;
    nest.length = 20;
    TrackDef nested;
    nested.type = "GMSequenceTrack";
    nested.name = "seq_frames";
    nested.keyframes = {WholeKeyframe({IndexKey(1)})};
    nest.tracks = {nested};
    w.AddSequence(nest);

    const std::string el = "self.el";
    const std::string step =
        Increment("self.frame") +
        PushInt(0) + Value("layer_get_all_elements", {PushText("Assets")}) + "call.i array_get 2\npop.v.v " + el + "\n" +
        SayWith("head ", Value("layer_sequence_get_headpos", {PushVar(el)})) +
        IfEquals("self.frame", 6, Call("layer_sequence_pause", {PushVar(el)})) +
        IfEquals("self.frame", 8,
                 SayWith("paused ", Value("layer_sequence_is_paused", {PushVar(el)})) +
                     Call("layer_sequence_play", {PushVar(el)})) +
        IfEquals("self.frame", 10, Call("layer_sequence_headpos", {PushVar(el), PushInt(2)})) +
        IfEquals("self.frame", 12, Call("game_end"));
    const std::string guiEnd = IfEquals("self.frame", 3, Call("screen_save", {PushText("a.png")})) +
                               IfEquals("self.frame", 7, Call("screen_save", {PushText("b.png")}));
    const std::string broadcast =
        SayWith("broadcast ", Value("ds_map_find_value", {PushVar("self.async_load"), PushText("message")})) +
        SayWith("from ", Value("ds_map_find_value", {PushVar("self.async_load"), PushText("event_type")}));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", Set("self.frame", 0) + End())},
                  {3, 0, w.AddCode("pwl_Object_obj_ctl_Step_0", step + End())},
                  {7, 76, w.AddCode("pwl_Object_obj_ctl_Other_76", broadcast + End())},
                  {8, 75, w.AddCode("pwl_Object_obj_ctl_Draw_75", guiEnd + End())}};
    w.AddObject(ctl);

    RoomLayerAssetDef nesting = SequenceElement("nest_element", 2, kNestX, kNestY);
    nesting.xscale = nesting.yscale = 2;
    w.AddRoom(SequenceGameRoom(W, H, kBack,
                               {SequenceLayer("Assets", 3, 50, {SequenceElement("seq_element", 0, kElementX, kElementY)}),
                                SequenceLayer("Nest", 4, 40, {nesting})}));
    w.header().roomOrder = {0};
    return w.Build();
}

class SequencePlaybackGame : public EngineGameTest {
protected:
    SequencePlaybackGame() : EngineGameTest("/tmp/pw_seqplay_XXXXXX") {}
};

// Every pixel: red inside the moving sprite's square at (x0, y0), the animated sprite's frame
// in the nesting element's 16 x 16 square, white in the clipped text's visible rows at the
// element's place, the background elsewhere.
std::string Mismatches(const std::vector<uint8_t>& rgba, int x0, int y0, int frame)
{
    return FrameMismatches(rgba, W, H, [&](int x, int y, const uint8_t* q) {
        const bool inside = x >= x0 && x < x0 + S && y >= y0 && y < y0 + S;
        const bool nested = x >= kNestX && x < kNestX + 2 * S && y >= kNestY && y < kNestY + 2 * S;
        const bool text = x >= kElementX && x < kElementX + 6 && y >= kElementY + kTextTop && y < kElementY + kTextEnd;
        const uint32_t want = inside ? kRed : nested ? kFrames[frame] : text ? kWhite : kBack;
        const int r = static_cast<int>(want & 0xFF), g = static_cast<int>(want >> 8 & 0xFF),
                  b = static_cast<int>(want >> 16 & 0xFF);
        return q[0] == r && q[1] == g && q[2] == b;
    });
}

TEST_F(SequencePlaybackGame, AnAssetsLayerSequenceMovesItsSpriteRaisesItsKeysAndFollowsTheScript)
{
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, PlaybackGame(), {"head ", "moment ", "broadcast ", "from ", "paused "},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                   .environment = {{"XDG_DATA_HOME", (dir / "xdg").string()}}});
    run.all += run.errorConsole;
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::string> want = {
        "head 1", "head 2",
        "broadcast ping", "from sequence event", "head 3",  // the key at 2, passed from 2 to 3
        "head 4", "head 5",
        "moment 6", "head 6",  // the moment at 5: the instance is self
        "head 6", "head 6", "paused 1",  // paused at 6 after the step of frame 6
        "head 7", "head 8",
        // Put at 2 in frame 10 (the jump passes nothing); moving on from 2 passes the key at 2.
        "broadcast ping", "from sequence event", "head 3", "head 4"};
    EXPECT_EQ(run.lines, want) << run.all;
    // Frame 3: x = 10 + 10 x 3; frame 7 (paused at 6): 10 + 60. The nested sprite shows
    // trunc(0.5 x 3) = 1 and trunc(0.5 x 7) = 3.
    const std::vector<uint8_t> a = ReadSavedFrame(dir / "xdg" / "seqplay" / "a.png", W, H);
    const std::vector<uint8_t> b = ReadSavedFrame(dir / "xdg" / "seqplay" / "b.png", W, H);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(Mismatches(a, kElementX + 30, kElementY, 1), "");
    EXPECT_EQ(Mismatches(b, kElementX + 60, kElementY, 3), "");
}

}  // namespace

namespace {

// The layer_sequence rows from script: clamps, defaults, a made element, the wrong-kind line,
// and a finished instance playing backwards restarting at length - 1.
std::vector<uint8_t> RowsGame()
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    w.header().gameName = "seqrows";
    w.header().lastInstanceId = 100100;
    SpriteDef d;
    d.name = "spr";
    d.width = d.height = S;
    d.bboxRight = d.bboxBottom = S - 1;
    w.AddSprite(d);
    SequenceDef seq;
    seq.name = "seq";
    seq.speed = 1;
    seq.speedType = 1;
    seq.length = 60;
    w.AddSequence(seq);
    const std::string el = "self.el";
    auto first = [&](const char* layer) {
        return PushInt(0) + Value("layer_get_all_elements", {PushText(layer)}) + "call.i array_get 2\n";
    };
    auto say = [&](const std::string& label, const std::string& fn, std::vector<std::string> args) {
        return SayWith(label + " ", Value(fn, std::move(args)));
    };
    const std::string create =
        Set("self.frame", 0) + first("Assets") + "pop.v.v " + el + "\n" +
        Call("layer_sequence_headpos", {PushVar(el), PushInt(-5)}) + say("low", "layer_sequence_get_headpos", {PushVar(el)}) +
        Call("layer_sequence_headpos", {PushVar(el), PushInt(1000)}) +
        say("high", "layer_sequence_get_headpos", {PushVar(el)}) +
        say("dir", "layer_sequence_get_headdir", {PushInt(99999)}) + say("nox", "layer_sequence_get_x", {PushInt(99999)}) +
        say("exists", "sequence_instance_exists", {PushInt(0)}) +
        say("kind", "typeof", {Value("sequence_instance_exists", {PushInt(0)})}) +
        say("layerexists", "layer_sequence_exists", {PushText("Assets"), PushVar(el)}) +
        Call("layer_sequence_x", {first("Sprites"), PushInt(10)}) +
        Call("layer_sequence_x", {PushInt(99999), PushInt(10)}) +
        Value("layer_sequence_create", {PushText("Assets"), PushInt(5), PushInt(6), PushText("seq")}) +
        "pop.v.v self.made\n" + say("madex", "layer_sequence_get_x", {PushVar("self.made")}) +
        say("madelength", "layer_sequence_get_length", {PushVar("self.made")}) +
        say("madehead", "layer_sequence_get_headpos", {PushVar("self.made")}) +
        Call("layer_sequence_destroy", {PushVar("self.made")}) +
        say("gone", "layer_sequence_exists", {PushText("Assets"), PushVar("self.made")}) +
        Call("layer_sequence_headpos", {PushVar(el), "push.d 0.5\nconv.d.v\n"}) +
        Call("layer_sequence_headdir", {PushVar(el), PushInt(-3)});
    const std::string step =
        Increment("self.frame") +
        IfEquals("self.frame", 2,
                 say("finished", "layer_sequence_is_finished", {PushVar(el)}) +
                     say("at", "layer_sequence_get_headpos", {PushVar(el)}) +
                     Call("layer_sequence_play", {PushVar(el)}) + say("restart", "layer_sequence_get_headpos", {PushVar(el)}) +
                     say("again", "layer_sequence_is_finished", {PushVar(el)}) + Call("game_end"));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", create + End())},
                  {3, 0, w.AddCode("pwl_Object_obj_ctl_Step_0", step + End())}};
    w.AddObject(ctl);
    RoomDef room = LayerRoom(640, 480, 3);
    RoomLayerDef insts = InstanceLayer("Inst", 2, 100, {kSequenceGameInstanceId});
    RoomLayerDef assets;
    assets.name = "Assets";
    assets.id = 3;
    assets.type = 3;
    RoomLayerAssetDef element;
    element.index = 0;
    assets.sequences = std::vector<RoomLayerAssetDef>{element};
    RoomLayerDef sprites;
    sprites.name = "Sprites";
    sprites.id = 4;
    sprites.type = 3;
    RoomLayerAssetDef spriteElement;
    spriteElement.index = 0;
    sprites.sprites = std::vector<RoomLayerAssetDef>{spriteElement};
    room.layers = {insts, assets, sprites};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

TEST_F(SequencePlaybackGame, TheLayerSequenceRowsClampDefaultAndRestart)
{
    EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, RowsGame(),
                                  {"low ", "high ", "dir ", "nox ", "exists ", "kind ", "layerexists ", "made", "gone ",
                                   "finished ", "at ", "restart ", "again "},
                                  EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                                   .environment = {{"XDG_DATA_HOME", (dir / "xdg").string()}}});
    EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
    const std::vector<std::string> want = {
        "low 0", "high 60",  // clamped to the length itself
        "dir 1", "nox -1",   // defaults without an element
        "exists 1", "kind bool", "layerexists 1", "madex 5", "madelength 60", "madehead 0", "gone 0",
        "finished 1", "at 0",            // backwards from 0.5 at one frame a frame
        "restart 59", "again 0"};        // played again from length - 1
    EXPECT_EQ(run.lines, want) << run.all << run.errorConsole;
    // The sprite element's id draws the wrong-kind line; an id of nothing is silent.
    const std::string line = "layer_sequence_x() - invalid sequence element specified";
    const size_t at = run.errorConsole.find(line);
    EXPECT_NE(at, std::string::npos) << run.errorConsole;
    EXPECT_EQ(run.errorConsole.find(line, at + 1), std::string::npos) << run.errorConsole;
}

}  // namespace
