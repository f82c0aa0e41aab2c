// End to end: a written layer-mode game with animation curves of the three kinds (one used by a
// sequence key), a room sequence list and a sprite with an embedded sequence, run by the engine
// binary; its script evaluates and edits curves through the built-ins and properties, catches
// their errors and lists the room's sequence layer.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sequences/sequence_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

std::string Value(const std::string& fn, const std::vector<std::string>& args = {})
{
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    return out + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
std::string Keep(const std::string& var, const std::string& value) { return value + "pop.v.v " + var + "\n"; }
// obj.member = value
std::string Store(const std::string& obj, const std::string& member, const std::string& value)
{
    return value + PushVar(obj) + "pop.v.v stacktop." + member + "\n";
}
// The value times 1000, rounded: whole numbers print the same everywhere.
std::string Milli(const std::string& value) { return Value("round", {value + PushInt(1000) + "mul.v.v\n"}); }
// try { body } catch (e) { print prefix + e.message }
std::string Catching(const std::string& label, const std::string& prefix, const std::string& body)
{
    return "push.i -1\nconv.i.v\npush.i $" + label + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + body +
           "call.i @@try_unhook@@ 0\npopz.v\nb " + label + "_end\n" + label +
           ":\npop.v.v self.e\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n" +
           SayWith(prefix, PushVar("self.e") + PushVar("stacktop.message")) + label + "_end:\n";
}

// Replaces every "$label" with the code offset of that label, as the catch address of a try
// hook is a number (one probe assembly with zeros finds the offsets).
std::string Resolve(const std::string& listing)
{
    std::string probe = listing;
    std::vector<std::string> names;
    for (size_t at = probe.find('$'); at != std::string::npos; at = probe.find('$', at)) {
        size_t end = at + 1;
        while (end < probe.size() && (std::isalnum(static_cast<unsigned char>(probe[end])) || probe[end] == '_')) ++end;
        names.push_back(probe.substr(at + 1, end - at - 1));
        probe.replace(at, end - at, "0");
    }
    GameDataWriter scratch;
    const AssembledCode code = Assemble(probe, &scratch.strings());
    std::string out = listing;
    for (const std::string& n : names) {
        const size_t at = out.find("$" + n);
        out.replace(at, n.size() + 1, std::to_string(code.LabelOffset(n)));
    }
    return out;
}

CurveDef Curve(const char* name, int type, int iterations, std::vector<CurvePointDef> points)
{
    CurveChannelDef ch;
    ch.name = "c";
    ch.type = type;
    ch.iterations = iterations;
    ch.points = std::move(points);
    CurveDef c;
    c.name = name;
    c.channels = {ch};
    return c;
}

// What the engine's own channel gives, in the game's rounding.
long Expected(int type, int iterations, std::vector<CurvePointDef> pts, float x)
{
    auto* ch = new CAnimCurveChannel();
    ch->type = type;
    ch->iterations = iterations;
    auto** arr = static_cast<CCurvePoint**>(MemoryManager::Alloc(int(sizeof(void*) * pts.size()), __FILE__, __LINE__, true));
    for (size_t i = 0; i < pts.size(); ++i) {
        arr[i] = new CCurvePoint();
        arr[i]->posx = pts[i].posx;
        arr[i]->value = pts[i].value;
        arr[i]->handleInX = pts[i].handleInX;
        arr[i]->handleInY = pts[i].handleInY;
        arr[i]->handleOutX = pts[i].handleOutX;
        arr[i]->handleOutY = pts[i].handleOutY;
    }
    ch->SetPoints(arr, int(pts.size()));
    return std::lround(double(ch->Evaluate(x)) * 1000);
}

class SequencesGame : public SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        char pattern[] = "/tmp/pw_sequences_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        SequenceTest::TearDown();
    }
    fs::path dir;
};

const std::vector<CurvePointDef> kLinear = {{0, 0}, {1, 10}};
const std::vector<CurvePointDef> kCatmull = {{0, 0}, {0.5f, 1}, {1, 0}};
const std::vector<CurvePointDef> kBezier = {{0, 0, 0, 0, 0.3f, 25}, {1, 40, -0.2f, -30, 0, 0}};

// One layer-mode room holding one instance of "obj_ctl", whose Create event runs `create`;
// the room lists `sequences`.
void AddControllerRoom(GameDataWriter& w, const std::string& create, std::vector<int32_t> sequences)
{
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, w.AddCode("pwl_Object_obj_ctl_Create_0", Resolve(create + End()))}};
    w.AddObject(ctl);
    RoomDef room;
    room.flags = 3u << 16;
    RoomInstanceDef inst;
    inst.object = 0;
    inst.id = 100001;
    room.instances.push_back(inst);
    RoomLayerDef insts;
    insts.name = "Inst";
    insts.id = 3;
    insts.type = 2;
    insts.depth = 100;
    insts.instances = {100001};
    room.layers = {insts};
    room.sequences = std::move(sequences);
    w.AddRoom(room);
}

GameDataWriter& Common(GameDataWriter& w)
{
    w.header().lastInstanceId = 100100;
    w.AddCurve(Curve("lin", 0, 16, kLinear));
    w.AddCurve(Curve("cat", 1, 8, kCatmull));
    w.AddCurve(Curve("bez", 2, 16, kBezier));
    return w;
}

TEST_F(SequencesGame, ScriptsEvaluateAndEditCurvesAndSeeTheSequenceLayer)
{
    GameDataWriter w;
    Common(w);
    SequenceDef seq;
    seq.name = "seq";
    TrackDef pos;
    pos.type = "GMRealTrack";
    pos.name = "position";
    KeyframeDef kf;
    KeyDef key;
    key.curveIndex = 1;  // follows the Catmull-Rom curve
    kf.channels = {key};
    pos.keyframes = {kf};
    seq.tracks = {pos};
    w.AddSequence(seq);
    SpriteDef spr;
    spr.name = "spr_seq";
    spr.version = 2;
    SequenceDef embedded;
    embedded.name = "spr_seq_sequence";
    embedded.xorigin = 5;
    embedded.yorigin = 6;
    spr.sequence = embedded;
    w.AddSprite(spr);

    const std::string ch = "self.ch";
    const std::string eval = [&] {
        return Milli(Value("animcurve_channel_evaluate", {PushVar(ch), "push.d 0.25\nconv.d.v\n"}));
    }();
    const std::string create =
        Keep(ch, Value("animcurve_get_channel", {PushInt(0), PushInt(0)})) + SayWith("lin ", eval) +
        Keep(ch, Value("animcurve_get_channel", {Value("animcurve_get", {PushInt(1)}), PushText("c")})) +
        SayWith("cat ", eval) + Keep(ch, Value("animcurve_get_channel", {PushInt(2), PushText("c")})) +
        SayWith("bez ", eval) + SayWith("index ", Value("animcurve_get_channel_index", {PushInt(2), PushText("c")})) +
        // A new linear channel of two new points on curve 0, then edits of its points and shape.
        Keep("self.p0", Value("animcurve_point_new")) + Keep("self.p1", Value("animcurve_point_new")) +
        Store("self.p1", "posx", PushInt(1)) + Store("self.p1", "value", PushInt(4)) +
        Keep(ch, Value("animcurve_channel_new")) +
        Store(ch, "points", Value("@@NewPWLArray@@", {PushVar("self.p0"), PushVar("self.p1")})) +
        SayWith("new ", eval) + Store("self.p1", "value", PushInt(8)) + SayWith("value ", eval) +
        Store("self.p1", "posx", "push.d 0.5\nconv.d.v\n") + SayWith("posx ", eval) +
        Store(ch, "type", PushInt(2)) + SayWith("type ", eval) + Store(ch, "iterations", PushInt(1)) +
        SayWith("iterations ", eval) + SayWith("points ", Value("array_length", {PushVar(ch) + PushVar("stacktop.points")})) +
        Catching("c1", "caught ", Value("animcurve_get", {PushVar(ch)}) + "popz.v\n") +
        Catching("c2", "caught ", Value("animcurve_destroy", {PushInt(0)}) + "popz.v\n") +
        Catching("c3", "caught ", Value("animcurve_get_channel", {PushInt(0), PushInt(7)}) + "popz.v\n") +
        Keep("self.els", Value("layer_get_all_elements", {PushText("Sequence")})) +
        SayWith("elements ", Value("array_length", {PushVar("self.els")})) +
        SayWith("element type ", Value("layer_get_element_type", {Value("array_get", {PushVar("self.els"), PushInt(0)})})) +
        SayWith("sprite origin ", Value("sprite_get_xoffset", {PushInt(0)})) + Call("game_end");
    AddControllerRoom(w, create, {0, 5});  // 5 names no sequence: no element
    w.header().roomOrder = {0};
    const EngineOutcome run =
        RunEngine(PW_ENGINE_BINARY, dir, w.Build(),
                  {"lin", "cat", "bez", "index", "new", "value", "posx", "type", "iterations", "points", "caught",
                   "elements", "element", "sprite"},
                  {{}, {}, true, {}});
    EXPECT_EQ(run.status, 0) << run.all;
    auto line = [](const char* what, long v) { return std::string(what) + std::to_string(v); };
    const std::vector<std::string> expected = {
        line("lin ", Expected(0, 16, kLinear, 0.25f)),
        line("cat ", Expected(1, 8, kCatmull, 0.25f)),
        line("bez ", Expected(2, 16, kBezier, 0.25f)),
        "index 0",
        line("new ", Expected(0, 16, {{0, 0}, {1, 4}}, 0.25f)),
        line("value ", Expected(0, 16, {{0, 0}, {1, 8}}, 0.25f)),
        line("posx ", Expected(0, 16, {{0, 0}, {0.5f, 8}}, 0.25f)),
        line("type ", Expected(2, 16, {{0, 0}, {0.5f, 8}}, 0.25f)),
        line("iterations ", Expected(2, 1, {{0, 0}, {0.5f, 8}}, 0.25f)),
        "points 2",
        "caught animcurve_get() - specified curve not valid",
        "caught animcurve_destroy() - can't delete a curve created in the IDE",
        "caught animcurve_get_channel() - specified channel index out of range",
        "elements 1",
        "element type 8",
        "sprite origin 5",
    };
    EXPECT_EQ(run.lines, expected) << run.all << run.errorConsole;
}

// obj.member read
std::string Member(const std::string& obj, const std::string& member)
{
    return PushVar(obj) + PushVar("stacktop." + member);
}
std::string First(const std::string& arrayValue) { return Value("array_get", {arrayValue, PushInt(0)}); }

// A script reaches a sequence of the file, walks to its track, keyframe and key through the
// members, writes them (with the rows' clamps and conversions) and reads them back.
TEST_F(SequencesGame, ScriptsReadAndWriteSequenceTrackAndKeyframeMembers)
{
    GameDataWriter w;
    Common(w);
    SequenceDef seq;
    seq.name = "seq";
    seq.length = 60;
    TrackDef pos;
    pos.type = "GMRealTrack";
    pos.name = "position";
    pos.builtinName = 14;
    KeyframeDef kf;
    kf.frame = 2;
    KeyDef key;
    key.value = 5;
    kf.channels = {key};
    pos.keyframes = {kf};
    seq.tracks = {pos};
    w.AddSequence(seq);

    const std::string s = "self.s", t = "self.t", k = "self.k", d = "self.d";
    const std::string code =
        Keep(s, Value("sequence_get", {PushText("seq")})) + SayWith("name ", Member(s, "name")) +
        SayWith("length ", Member(s, "length")) + Store(s, "length", PushInt(-5)) +
        SayWith("clamped ", Member(s, "length")) + Store(s, "loopmode", "push.d 2.9\nconv.d.v\n") +
        SayWith("loopmode ", Member(s, "loopmode")) + Keep(t, First(Member(s, "tracks"))) +
        SayWith("track ", Member(t, "name")) + SayWith("subType ", Member(t, "subType")) +
        Store(t, "name", PushText("scale")) + SayWith("renamed ", Member(t, "subType")) +
        Store(t, "visible", PushInt(0)) + SayWith("visible ", Member(t, "visible")) +
        Keep(k, First(Member(t, "keyframes"))) + SayWith("frame ", Member(k, "frame")) +
        Store(k, "frame", PushInt(7)) + SayWith("moved ", Member(k, "frame")) +
        Keep(d, First(Member(k, "channels"))) + SayWith("value ", Member(d, "value")) +
        Store(d, "value", PushInt(3)) + SayWith("changed ", Member(d, "value")) +
        SayWith("curve ", Member(d, "curve")) +
        Catching("c4", "caught ", Store(s, "tracks", Value("@@NewPWLArray@@", {PushInt(5)}))) +
        Catching("c5", "caught ", Store(k, "channels", Value("@@NewPWLArray@@", {PushVar(k)}))) +
        Catching("c6", "caught ", Store(t, "type", PushInt(1))) +
        SayWith("tracks ", Value("array_length", {Member(s, "tracks")})) + Call("game_end");
    AddControllerRoom(w, code, {});
    w.header().roomOrder = {0};
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(),
                                        {"name", "length", "clamped", "loopmode", "track", "subType", "renamed",
                                         "visible", "frame", "moved", "value", "changed", "curve", "caught", "tracks"},
                                        {{}, {}, true, {}});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::string> expected = {
        "name seq",
        "length 60",
        "clamped 0",
        "loopmode 2",
        "track position",
        "subType 14",
        "renamed 15",
        "visible 0",
        "frame 2",
        "moved 7",
        "value 5",
        "changed 3",
        "curve -1",
        "caught Entry 0 in array passed to tracks property is not a track",
        "caught Entry 0 in array passed to channels property is not an keyframe channel",
        "caught Unable to set property",
        "tracks 1",
    };
    EXPECT_EQ(run.lines, expected) << run.all << run.errorConsole;
}

TEST_F(SequencesGame, ADamagedSequenceChunkEndsTheLoad)
{
    GameDataWriter w;
    Common(w);
    SequenceDef seq;
    TrackDef bad;
    bad.type = "GMNoSuchTrack";
    seq.tracks = {bad};
    w.AddSequence(seq);
    const EngineOutcome run = RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"x"}, {{}, {}, true, {}});
    EXPECT_EQ(run.status, 1) << run.all;
    EXPECT_NE(run.all.find("damaged: chunk SEQN at offset"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("unknown track type \"GMNoSuchTrack\""), std::string::npos) << run.all;
}

}  // namespace
