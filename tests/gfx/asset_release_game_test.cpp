// End to end: games that delete or replace an asset while an instance still shows, draws,
// follows, plays or collides with it. Each game is run by the engine binary to its end; what
// it prints says what the instance did afterwards, and under the sanitizer build a read of
// anything freed ends the run with a report (a non-zero status).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "skeleton_fixture.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"
#include "support/sequence_game_parts.h"
#include "support/skeleton_payload_writer.h"
#include "support/texture_chunk_writer.h"
#include "support/vector_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class AssetReleaseGameTest : public EngineGameTest {
protected:
    AssetReleaseGameTest() : EngineGameTest("/tmp/pw_asset_release_XXXXXX") {}

    EngineOutcome Play(const Bytes& game, const std::vector<std::string>& prefixes)
    {
        return RunEngine(PW_ENGINE_BINARY, dir, game, prefixes,
                         EngineRunOptions{.optionsIni = {}, .extraArgs = {}, .errorConsoleApart = true,
                                          .environment = {}});
    }
};

void WriteFile(const fs::path& p, const Bytes& b)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string Global(const std::string& name) { return "global." + name; }

// A 16 x 16 skeleton sprite "spr_skel" of the shared skeleton, its page in quadrants.
void AddSkeletonSprite(GameDataWriter& w)
{
    SpriteDef s;
    s.name = "spr_skel";
    s.version = 1;
    s.kind = 2;
    s.width = s.height = 16;
    s.payload = SkeletonPayload(3, kJson, kAtlas, {{16, 16, PngPageImage(16, 16, QuadrantPage())}});
    w.AddSprite(s);
}

// ---- skeleton sprites deleted or replaced under their instances ----------------------------------

enum class SkeletonMoment { StepBegin, AnimationUpdate, AnimationEvent };
enum class SkeletonChange { Delete, ReplaceWithBitmap, ReplaceWithSkeleton };

struct SkeletonCase {
    const char* name;
    SkeletonMoment moment;
    SkeletonChange change;
    bool drawn;  // whether the instance's spot shows the skeleton's red at the end
};

const int kRed = 0x0000FF;

// Sprite 0 is a skeleton playing "wave" (its event key at 0.5 s raises Other 59; every pose
// raises Other 58) on an instance at (40, 40), whose red quadrant covers (36, 36). From frame
// 3 on (Step Begin, Other 58) or at the event key (Other 59) the sprite is deleted or
// replaced once; a probe drawn after the skeleton reads the spot at frames 2 and 60.
Bytes SkeletonChangeGame(const SkeletonCase& c)
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    AddSkeletonSprite(w);

    std::string change;
    switch (c.change) {
        case SkeletonChange::Delete: change = Call("sprite_delete", {PushInt(0)}); break;
        case SkeletonChange::ReplaceWithBitmap:
            change = Call("sprite_replace", {PushInt(0), PushText("dot.png"), PushInt(1), PushInt(0), PushInt(0),
                                             PushInt(0), PushInt(0)});
            break;
        case SkeletonChange::ReplaceWithSkeleton:
            change = Call("sprite_replace", {PushInt(0), PushText("hero.json"), PushInt(1), PushInt(0), PushInt(0),
                                             PushInt(0), PushInt(0)});
            break;
    }
    // Once: the flag is set before the change, so an event the change itself raises does not
    // change the sprite again.
    const std::string once = Set(Global("done"), 1) + change + Say("changed");
    const std::string guarded = IfEquals(Global("done"), 0, once);
    const std::string fromFrame3 = PushVar(Global("t")) + PushInt(3) + "set.v.v ge\nbf late\n" + guarded + "late:\n";

    ObjectDef o;
    o.name = "obj_skel";
    o.spriteWord = 0;
    o.events = {{0, 0, Code(w, "pwl_Object_obj_skel_Create_0",
                            Set(Global("t"), 0) + Set(Global("done"), 0) +
                                Call("skeleton_animation_set", {PushText("wave")}))},
                {3, 0, Code(w, "pwl_Object_obj_skel_Step_0", Increment(Global("t")))}};
    switch (c.moment) {
        case SkeletonMoment::StepBegin:
            o.events.push_back({3, 1, Code(w, "pwl_Object_obj_skel_Step_1", fromFrame3)});
            break;
        case SkeletonMoment::AnimationUpdate:
            o.events.push_back({7, 58, Code(w, "pwl_Object_obj_skel_Other_58", fromFrame3)});
            break;
        case SkeletonMoment::AnimationEvent:
            o.events.push_back({7, 59, Code(w, "pwl_Object_obj_skel_Other_59", guarded)});
            break;
    }
    w.AddObject(o);

    ObjectDef probe;
    probe.name = "obj_probe";
    probe.depth = -10;
    const std::string read = CallValue("draw_getpixel", {PushInt(36), PushInt(36)});
    probe.events = {{8, 0, Code(w, "pwl_Object_obj_probe_Draw_0",
                                IfEquals(Global("t"), 2, SayWith("before ", read)) +
                                    IfEquals(Global("t"), 60,
                                             SayWith("after ", read) +
                                                 SayWith("empty ", CallValue("draw_getpixel", {PushInt(200), PushInt(200)})) +
                                                 SayWith("exists ", CallValue("sprite_exists", {PushInt(0)})) +
                                                 Call("game_end")))}};
    w.AddObject(probe);

    RoomDef room;
    room.instances = {At(0, 100001, 40, 40), At(1, 100002, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

class SkeletonChangeTest : public AssetReleaseGameTest {};

TEST_F(SkeletonChangeTest, AnInstanceOutlivesItsSkeletonSpriteDeletedOrReplacedFromEveryEvent)
{
    const SkeletonCase cases[] = {
        {"deleted in Step Begin", SkeletonMoment::StepBegin, SkeletonChange::Delete, false},
        {"deleted in Other 58", SkeletonMoment::AnimationUpdate, SkeletonChange::Delete, false},
        {"deleted in Other 59", SkeletonMoment::AnimationEvent, SkeletonChange::Delete, false},
        {"a bitmap in Step Begin", SkeletonMoment::StepBegin, SkeletonChange::ReplaceWithBitmap, false},
        {"a bitmap in Other 58", SkeletonMoment::AnimationUpdate, SkeletonChange::ReplaceWithBitmap, false},
        {"a bitmap in Other 59", SkeletonMoment::AnimationEvent, SkeletonChange::ReplaceWithBitmap, false},
        {"a skeleton in Step Begin", SkeletonMoment::StepBegin, SkeletonChange::ReplaceWithSkeleton, true},
        {"a skeleton in Other 58", SkeletonMoment::AnimationUpdate, SkeletonChange::ReplaceWithSkeleton, true},
        {"a skeleton in Other 59", SkeletonMoment::AnimationEvent, SkeletonChange::ReplaceWithSkeleton, true},
    };
    // The replacing files: a 4 x 4 blue bitmap beside the game (drawn at the instance's
    // position with its origin at the top left, so away from the spot), and the same
    // skeleton's texts with its page in the save area.
    WriteFile(dir / "dot.png", PngPageImage(4, 4, std::vector<uint32_t>(16, 0xFFFF0000u)));
    const fs::path save = dir / "xdg" / "TestGame";
    WriteFile(save / "hero.json", Bytes(kJson, kJson + std::strlen(kJson)));
    WriteFile(save / "hero.atlas", Bytes(kAtlas, kAtlas + std::strlen(kAtlas)));
    WriteFile(save / "page.png", PngPageImage(16, 16, QuadrantPage()));
    for (const SkeletonCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOutcome run = Play(SkeletonChangeGame(c), {"before ", "after ", "empty ", "exists ", "changed"});
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        ASSERT_EQ(run.lines.size(), 5u) << run.all << run.errorConsole;
        // After the change the spot shows the room where nothing is drawn.
        const std::string empty = run.lines[3].substr(6);
        const bool kept = c.change != SkeletonChange::Delete;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"before " + std::to_string(kRed), "changed",
                                                       "after " + (c.drawn ? std::to_string(kRed) : empty),
                                                       "empty " + empty, std::string("exists ") + (kept ? "1" : "0")}))
            << run.all << run.errorConsole;
    }
}

}  // namespace

namespace {

// ---- the other assets game code can delete or replace while they are in use --------------------

// Sprite 0 is a 4 x 4 bitmap on a page of its own, sprite 1 a skeleton, sprite 2 a vector
// shape. Instance 100001 shows one of them at (40, 40) and meets 100002 (the bitmap) beside it
// every frame it overlaps (a collision event); 100002 draws by the default drawing, and
// 100001's Draw event draws text in the font set and `use` each frame. The game's Create code
// makes what a case uses, `change` deletes or replaces it at frame 2, frames go on to 8,
// where `report` prints.
struct MemberCase {
    const char* name;
    std::string setup;   // the first instance's Create event
    std::string use;     // its Draw event, every frame
    std::string change;  // its Step event, at frame 2
    std::string report;  // its Step event, at frame 8
    std::vector<std::string> lines;  // what the game prints ("member " lines)
    int userSprite = 0;  // the sprite 100001 shows: 0 the bitmap, 1 a skeleton, 2 a vector sprite
    std::string moment = {};     // sequence 0's moment script
    std::string broadcast = {};  // 100001's broadcast message event
    std::string drawBegin = {};  // 100001's Draw Begin and Draw End events
    std::string drawEnd = {};
    std::string otherStep = {};  // 100002's Step event, after 100001's
    const char* refusal = nullptr;  // the runtime error the change ends the game with, if any
};

Bytes MemberGame(const MemberCase& c)
{
    GameDataWriter w;
    SpriteDef dot;
    dot.name = "spr_dot";
    dot.version = 3;
    dot.xOrigin = dot.yOrigin = 2;
    AddSquareSprite(w, dot, 0xFF00FFFFu);
    AddSkeletonSprite(w);
    VectorDataDef shape;
    shape.version = 6;
    shape.items = {VectorRectangle(1, 0, 0, 20, 10, 0xFF0000FFu)};
    shape.bounds[1] = 20 * 20;
    shape.bounds[3] = 10 * 20;
    VectorFrameDef frame;
    frame.objects = {VectorPlacedDef{}};
    shape.frames = {frame};
    SpriteDef vector;
    vector.name = "spr_shape";
    vector.kind = 1;
    vector.collisionKind = 0;
    vector.payload = VectorSpritePayload(shape);
    w.AddSprite(vector);
    // Sequence 0 shows sprite 3 (the first the game makes at run time) and text and, at its
    // frame 2, runs a moment and broadcasts a message; a case copies them into sequences of its
    // own.
    SequenceDef seq = LoopingSequence("seq_show", 30);
    // Its text track draws in font 0, the first the game makes.
    // The graphic track's position track (at no offset) lets a case hand a key a curve.
    TrackDef graphic = GraphicTrack("spr_made", 3);
    graphic.tracks = {PositionTrack(0, 0)};
    seq.tracks = {graphic, ClippedTextTrack("text", "AB")};
    KeyDef call;
    call.text = "seq_moment";
    seq.moments = {InstantKeyframe(2, call)};
    KeyDef ping;
    ping.events = {std::string("ping")};
    seq.messages = {InstantKeyframe(2, ping)};
    w.AddSequence(seq);
    w.AddScript("seq_moment", Code(w, "pwl_Script_seq_moment", c.moment));

    ObjectDef a;
    a.name = "obj_user";
    a.spriteWord = static_cast<uint32_t>(c.userSprite);
    const std::string t = Global("t");
    a.events = {{0, 0, Code(w, "pwl_Object_obj_user_Create_0", Set(t, 0) + Set(Global("hits"), 0) + c.setup)},
                {3, 0, Code(w, "pwl_Object_obj_user_Step_0",
                            Increment(t) + IfEquals(t, 2, c.change) +
                                IfEquals(t, 8, c.report + SayWith("member hits ", PushVar(Global("hits"))) +
                                                   Call("game_end")))},
                {4, 1, Code(w, "pwl_Object_obj_user_Collision_1", Set(Global("hits"), 1))},
                {7, 76, Code(w, "pwl_Object_obj_user_Other_76", c.broadcast)}};
    // Without a use of its own, an instance showing another kind of sprite draws it by the
    // default drawing.
    if (!c.use.empty() || c.userSprite == 0)
        a.events.push_back({8, 0, Code(w, "pwl_Object_obj_user_Draw_0",
                                       Call("draw_text", {PushInt(0), PushInt(0), PushText("AB")}) + c.use)});
    if (!c.drawBegin.empty()) a.events.push_back({8, 72, Code(w, "pwl_Object_obj_user_Draw_72", c.drawBegin)});
    if (!c.drawEnd.empty()) a.events.push_back({8, 73, Code(w, "pwl_Object_obj_user_Draw_73", c.drawEnd)});
    w.AddObject(a);
    ObjectDef b;
    b.name = "obj_other";
    b.spriteWord = 0;
    if (!c.otherStep.empty()) b.events = {{3, 0, Code(w, "pwl_Object_obj_other_Step_0", c.otherStep)}};
    w.AddObject(b);
    RoomDef room;
    room.instances = {At(0, 100001, 40, 40), At(1, 100002, 41, 41)};
    // View 0 is on, so a case can hand it a surface to draw into.
    room.flags |= 1;
    room.views[0].visible = 1;
    w.AddRoom(room);
    w.header().roomOrder = {0};
    return w.Build();
}

std::string Store(const std::string& var, const std::string& value) { return value + "pop.v.v " + var + "\n"; }
// object.member = value, and object.member read: through the object's own properties.
std::string StoreMember(const std::string& object, const std::string& member, const std::string& value)
{
    return value + PushVar(object) + "pop.v.v stacktop." + member + "\n";
}
std::string Member(const std::string& object, const std::string& member)
{
    return PushVar(object) + PushVar("stacktop." + member);
}

class AssetMemberTest : public AssetReleaseGameTest {};

TEST_F(AssetMemberTest, WhatGameCodeDeletesOrReplacesWhileItIsUsedIsNeverReadAgain)
{
    const std::string f = Global("f"), p = Global("p"), ps = Global("ps"), pt = Global("pt"), em = Global("em"),
                      d = Global("d"), ns = Global("ns"), buf = Global("buf"), snd = Global("snd"),
                      q = Global("q"), sf = Global("sf");
    const std::string duplicate = Store(d, CallValue("sprite_duplicate", {PushInt(0)}));
    const std::string particles =
        Store(ps, CallValue("part_system_create")) + Store(pt, CallValue("part_type_create")) +
        Call("part_type_life", {PushVar(pt), PushInt(20), PushInt(20)}) +
        Store(em, CallValue("part_emitter_create", {PushVar(ps)})) +
        Call("part_emitter_region",
             {PushVar(ps), PushVar(em), PushInt(0), PushInt(50), PushInt(0), PushInt(50), PushInt(0), PushInt(0)}) +
        Call("part_emitter_stream", {PushVar(ps), PushVar(em), PushVar(pt), PushInt(3)});
    // 100001 follows a path of two points from where it stands, on past its end.
    const std::string followed =
        Store(p, CallValue("path_add")) + Call("path_add_point", {PushVar(p), PushInt(40), PushInt(40), PushInt(100)}) +
        Call("path_add_point", {PushVar(p), PushInt(140), PushInt(40), PushInt(100)}) +
        Call("path_start", {PushVar(p), PushInt(2), PushInt(1), PushInt(1)});
    const std::string replaceDot = Call("sprite_replace", {PushInt(0), PushText("dot.png"), PushInt(1), PushInt(0),
                                                           PushInt(0), PushInt(0), PushInt(0)});
    // A sequence of the game's own, with sequence 0's graphic track, moment and message,
    // played by an element; the script keeps the element's sequence instance.
    const std::string sq = Global("sq"), l = Global("l"), el = Global("el"), si = Global("si");
    auto copy = [&](const char* property) {
        return CallValue("sequence_get", {PushInt(0)}) + "pop.v.v global.from\n" +
               StoreMember(sq, property, Member(Global("from"), property));
    };
    auto field = [&](const std::string& object, const char* property, int value) {
        return StoreMember(object, property, PushInt(value));
    };
    const std::string sequence =
        Set(Global("done"), 0) + Store(l, CallValue("layer_create", {PushInt(-5)})) +
        Store(sq, CallValue("sequence_create")) + field(sq, "length", 30) + field(sq, "loopmode", 1) +
        field(sq, "playbackSpeedType", 1) + field(sq, "playbackSpeed", 1) + copy("tracks") + copy("momentKeyframes") +
        copy("messageEventKeyframes") +
        Store(el, CallValue("layer_sequence_create", {PushVar(l), PushInt(60), PushInt(60), PushVar(sq)})) +
        Store(si, CallValue("layer_sequence_get_instance", {PushVar(el)}));
    const std::string destroySequence =
        IfEquals(Global("done"), 0,
                 Set(Global("done"), 1) + Say("member destroying") + Call("sequence_destroy", {PushVar(sq)}) +
                     Call("gc_collect"));
    const std::string sequenceReport =
        SayWith("member element ", CallValue("layer_sequence_exists", {PushVar(l), PushVar(el)})) +
        SayWith("member sequence ", CallValue("sequence_exists", {PushVar(sq)})) +
        SayWith("member head ", Member(si, "headPosition"));

    // The element stays, its head where the destroy left it (one frame on for the sequence's
    // own events, which come after the head moved).
    auto sequenceLines = [](int head) {
        return std::vector<std::string>{"member destroying", "member element 1", "member sequence 0",
                                        "member head " + std::to_string(head), "member hits 1"};
    };
    // A curve of one channel, 0 at 0 to 10 at 1.
    const std::string ac = Global("ac"), ch = Global("ch"), pts = Global("pts");
    auto point = [&](int index, int posx, int value) {
        const std::string at = Global("pt" + std::to_string(index));
        return Store(at, CallValue("animcurve_point_new")) + field(at, "posx", posx) + field(at, "value", value) +
               Call("array_set", {PushVar(pts), PushInt(index), PushVar(at)});
    };
    const std::string curve =
        Store(ac, CallValue("animcurve_create")) + Store(ch, CallValue("animcurve_channel_new")) +
        Store(pts, CallValue("array_create", {PushInt(2)})) + point(0, 0, 0) + point(1, 1, 10) +
        StoreMember(ch, "points", PushVar(pts)) +
        StoreMember(ac, "channels", CallValue("array_create", {PushInt(1), PushVar(ch)}));
    // A surface drawn into (a view's, or a target set) is refused while it is on the target stack.
    const char* const kInUse =
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface stack.";
    // The first key of the position track of the copied graphic track (the copy lists the
    // tracks the other way round) follows the curve.
    const std::string key = Global("key");
    auto item = [&](const std::string& var, const std::string& of, const char* member, int index) {
        return Store(var, CallValue("array_get", {Member(of, member), PushInt(index)}));
    };
    const std::string keyFollows = item(Global("tr"), sq, "tracks", 0) + item(Global("pos"), Global("tr"), "tracks", 0) +
                                 item(Global("kf"), Global("pos"), "keyframes", 0) +
                                 item(key, Global("kf"), "channels", 0) + StoreMember(key, "curve", PushVar(ac));
    const MemberCase cases[] = {
        {"bitmap sprite shown, drawn and colliding, deleted", "", "", Call("sprite_delete", {PushInt(0)}),
         SayWith("member exists ", CallValue("sprite_exists", {PushInt(0)})), {"member exists 0", "member hits 1"}},
        {"bitmap sprite shown, drawn and colliding, replaced", "", "", replaceDot,
         SayWith("member width ", CallValue("sprite_get_width", {PushInt(0)})), {"member width 4", "member hits 1"}},
        {"nine-slice settings a script holds, their sprite deleted",
         duplicate + Store(ns, CallValue("sprite_get_nineslice", {PushVar(d)})) +
             Call("variable_struct_set", {PushVar(ns), PushText("enabled"), PushInt(1)}) +
             Call("sprite_set_nineslice", {PushVar(d), PushVar(ns)}),
         IfEquals(Global("t"), 1, Call("draw_sprite", {PushVar(d), PushInt(0), PushInt(60), PushInt(60)})) +
             Call("variable_struct_set", {PushVar(ns), PushText("left"), PushInt(1)}),
         Call("sprite_delete", {PushVar(d)}) + Call("gc_collect"),
         SayWith("member left ", CallValue("variable_struct_get", {PushVar(ns), PushText("left")})),
         {"member left 1", "member hits 1"}},
        {"font set for drawing, deleted", Store(f, CallValue("font_add_sprite", {PushInt(0), PushInt(65), PushInt(0),
                                                                                  PushInt(0)})) +
                                              Call("draw_set_font", {PushVar(f)}),
         "", Call("font_delete", {PushVar(f)}), SayWith("member font ", CallValue("font_exists", {PushVar(f)})),
         {"member font 0", "member hits 1"}},
        {"font set for drawing, its sprite deleted",
         duplicate + Store(f, CallValue("font_add_sprite", {PushVar(d), PushInt(65), PushInt(0), PushInt(0)})) +
             Call("draw_set_font", {PushVar(f)}),
         "", Call("sprite_delete", {PushVar(d)}), SayWith("member font ", CallValue("font_exists", {PushVar(f)})),
         {"member font 1", "member hits 1"}},
        {"path followed, deleted",
         followed,
         "", Call("path_delete", {PushVar(p)}), SayWith("member path ", CallValue("path_exists", {PushVar(p)})),
         {"member path 0", "member hits 1"}},
        {"path followed, its points cleared",
         followed,
         "", Call("path_clear_points", {PushVar(p)}),
         SayWith("member points ", CallValue("path_get_number", {PushVar(p)})), {"member points 0", "member hits 1"}},
        {"particle type streaming, destroyed", particles, "", Call("part_type_destroy", {PushVar(pt)}),
         SayWith("member type ", CallValue("part_type_exists", {PushVar(pt)})), {"member type 0", "member hits 1"}},
        {"particle type's sprite deleted while its particles live",
         duplicate + particles + Call("part_type_sprite", {PushVar(pt), PushVar(d), PushInt(0), PushInt(0), PushInt(0)}),
         "", Call("sprite_delete", {PushVar(d)}),
         SayWith("member type ", CallValue("part_type_exists", {PushVar(pt)})), {"member type 1", "member hits 1"}},
        {"buffer sound playing, freed and its buffer deleted",
         Store(buf, CallValue("buffer_create", {PushInt(8000), PushInt(0), PushInt(1)})) +
             Store(snd, CallValue("audio_create_buffer_sound", {PushVar(buf), PushInt(4), PushInt(8000), PushInt(0),
                                                                PushInt(8000), PushInt(0)})) +
             Call("audio_play_sound", {PushVar(snd), PushInt(0), PushInt(1)}),
         "", Call("audio_free_buffer_sound", {PushVar(snd)}) + Call("buffer_delete", {PushVar(buf)}),
         SayWith("member buffer ", CallValue("buffer_exists", {PushVar(buf)})), {"member buffer 0", "member hits 1"}},
        {"play queue playing, freed and its buffer deleted",
         Store(buf, CallValue("buffer_create", {PushInt(8000), PushInt(0), PushInt(1)})) +
             Store(q, CallValue("audio_create_play_queue", {PushInt(4), PushInt(8000), PushInt(0)})) +
             Call("audio_queue_sound", {PushVar(q), PushVar(buf), PushInt(0), PushInt(8000)}) +
             Call("audio_play_sound", {PushVar(q), PushInt(0), PushInt(0)}),
         "", Call("audio_free_play_queue", {PushVar(q)}) + Call("buffer_delete", {PushVar(buf)}),
         SayWith("member buffer ", CallValue("buffer_exists", {PushVar(buf)})), {"member buffer 0", "member hits 1"}},
        {"surface a view draws into, freed",
         Store(sf, CallValue("surface_create", {PushInt(64), PushInt(64)})) +
             Call("view_set_surface_id", {PushInt(0), PushVar(sf)}),
         "", Call("surface_free", {PushVar(sf)}),
         SayWith("member surface ", CallValue("surface_exists", {PushVar(sf)})), {"member surface 0", "member hits 1"}},
        {"vector sprite shown and drawn, deleted", "", "", Call("sprite_delete", {PushInt(2)}),
         SayWith("member exists ", CallValue("sprite_exists", {PushInt(2)})), {"member exists 0", "member hits 1"}, 2},
        {"skeleton attachment made from a sprite's frame, the sprite deleted",
         duplicate +
             Call("skeleton_attachment_create", {PushText("att"), PushVar(d), PushInt(0), PushInt(0), PushInt(0),
                                                 PushInt(1), PushInt(1), PushInt(0)}) +
             Call("skeleton_attachment_set", {PushText("body"), PushText("att")}),
         Call("draw_self"), Call("sprite_delete", {PushVar(d)}),
         SayWith("member attachment ", CallValue("skeleton_attachment_get", {PushText("body")})),
         // The skeleton meets others by its bounding-box slot on the arm, away from 100002.
         {"member attachment att", "member hits 0"}, 1},
        {"sequence an element plays, destroyed in a Step event", sequence, "", destroySequence, sequenceReport,
         sequenceLines(2)},
        {"sequence an element plays, destroyed in a Draw event", sequence, IfEquals(Global("t"), 2, destroySequence), "",
         sequenceReport, sequenceLines(2)},
        {"sequence an element plays, destroyed in its own moment", sequence, "", "", sequenceReport, sequenceLines(3), 0,
         destroySequence},
        {"sequence an element plays, destroyed in its broadcast message's event", sequence, "", "", sequenceReport,
         sequenceLines(3), 0, "", destroySequence},
        {"surface a view draws into, freed in the Draw event drawing into it",
         Store(sf, CallValue("surface_create", {PushInt(64), PushInt(64)})) +
             Call("view_set_surface_id", {PushInt(0), PushVar(sf)}),
         IfEquals(Global("t"), 2, Call("surface_free", {PushVar(sf)})), "",
         SayWith("member surface ", CallValue("surface_exists", {PushVar(sf)})), {}, 0, "", "", "", "", "", kInUse},
        {"surface a Draw Begin event set as the target, freed in the Draw event",
         Store(sf, CallValue("surface_create", {PushInt(64), PushInt(64)})),
         IfEquals(Global("t"), 2, Call("surface_free", {PushVar(sf)})), "",
         SayWith("member surface ", CallValue("surface_exists", {PushVar(sf)})), {}, 0, "", "",
         IfEquals(Global("t"), 2, Call("surface_set_target", {PushVar(sf)})),
         IfEquals(Global("t"), 2, Call("surface_reset_target")), "", kInUse},
        {"path a motion grid wrote, followed and deleted",
         Store(Global("g"), CallValue("mp_grid_create", {PushInt(0), PushInt(0), PushInt(20), PushInt(20), PushInt(16), PushInt(16)})) +
             Store(p, CallValue("path_add")) +
             SayWith("member found ", CallValue("mp_grid_path", {PushVar(Global("g")), PushVar(p), PushInt(40), PushInt(40),
                                                                 PushInt(140), PushInt(40), PushInt(1)})) +
             Call("path_start", {PushVar(p), PushInt(2), PushInt(1), PushInt(1)}),
         "", Call("path_delete", {PushVar(p)}),
         SayWith("member path ", CallValue("path_exists", {PushVar(p)})),
         {"member found 1", "member path 0", "member hits 1"}},
        {"time line running, deleted by another instance's Step event",
         Store(Global("tl"), CallValue("timeline_add")) +
             Call("timeline_moment_add_script", {PushVar(Global("tl")), PushInt(1), PushInt(0)}) +
             Store("self.timeline_index", PushVar(Global("tl"))) +
             Set("self.timeline_loop", 1) +
             Set("self.timeline_running", 1),
         "", "", SayWith("member time line ", CallValue("timeline_exists", {PushVar(Global("tl"))})),
         {"member time line 0", "member hits 1"}, 0, "", "", "", "",
         IfEquals(Global("t"), 2, Call("timeline_delete", {PushVar(Global("tl"))}))},
        {"font a sequence's text track draws in, deleted",
         Store(f, CallValue("font_add_sprite", {PushInt(0), PushInt(65), PushInt(0), PushInt(0)})) +
             Call("layer_sequence_create", {CallValue("layer_create", {PushInt(-5)}), PushInt(60), PushInt(60), PushInt(0)}),
         "", Call("font_delete", {PushVar(f)}), SayWith("member font ", CallValue("font_exists", {PushVar(f)})),
         {"member font 0", "member hits 1"}},
        {"animation curve a sequence's key follows while an element plays it, destroyed", sequence + curve + keyFollows, "",
         SayWith("member name ", Member(Global("tr"), "name")) +
             SayWith("member follows ", CallValue("animcurve_exists", {Member(key, "curve")})) +
             Call("animcurve_destroy", {PushVar(ac)}) + Call("gc_collect"),
         SayWith("member follows ", Member(key, "curve")) + SayWith("member head ", Member(si, "headPosition")),
         {"member name spr_made", "member follows 1", "member follows -1", "member head 8", "member hits 1"}},
        {"animation curve a script holds, destroyed and evaluated after", curve, "",
         SayWith("member value ", CallValue("animcurve_channel_evaluate", {PushVar(ch), PushInt(1)})) +
             Call("animcurve_destroy", {PushVar(ac)}) + Call("gc_collect"),
         SayWith("member value ", CallValue("animcurve_channel_evaluate", {PushVar(ch), PushInt(1)})) +
             SayWith("member curve ", CallValue("animcurve_exists", {PushVar(ac)})),
         {"member value 10", "member value 10", "member curve 0", "member hits 1"}},
    };
    WriteFile(dir / "dot.png", PngPageImage(4, 4, std::vector<uint32_t>(16, 0xFFFF0000u)));
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOutcome run = Play(MemberGame(c), {"member "});
        if (c.refusal) {
            // The runtime error ends the game as any error does: nothing freed is read and, with
            // the sanitizer build's leak check, nothing is left behind.
            EXPECT_EQ(run.status, 1) << run.all << run.errorConsole;
            EXPECT_EQ((run.all + run.errorConsole).find("ERROR: AddressSanitizer"), std::string::npos) << run.all;
            EXPECT_NE(run.errorConsole.find(c.refusal), std::string::npos) << run.all << run.errorConsole;
        } else {
            EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        }
        EXPECT_EQ(run.lines, c.lines) << run.all << run.errorConsole;
    }
}

// Sprite 3, a copy of sprite 0 the game makes first, used by each kind of user, then deleted,
// replaced, assigned or merged into at frame 2; the user goes on drawing or colliding with it
// to frame 8. Every pair is one game.
TEST_F(AssetMemberTest, ASpriteDeletedOrReplacedUnderEachOfItsUsersIsNeverReadAgain)
{
    const std::string d = Global("d"), l = Global("l"), src = Global("src"), bg = Global("bg"), ps = Global("ps"),
                      pt = Global("pt");
    const std::string made = Store(d, CallValue("sprite_duplicate", {PushInt(0)})) +
                             Store(src, CallValue("sprite_add", {PushText("wide.png"), PushInt(1), PushInt(0), PushInt(0),
                                                                 PushInt(0), PushInt(0)})) +
                             Store(l, CallValue("layer_create", {PushInt(-5)}));
    struct User {
        const char* name;
        std::string setup;
        std::string use;
    };
    const User users[] = {
        {"a layer sprite element", Call("layer_sprite_create", {PushVar(l), PushInt(60), PushInt(60), PushVar(d)}), ""},
        {"a background element", Call("layer_background_create", {PushVar(l), PushVar(d)}), ""},
        {"a background element given it afterwards",
         Store(bg, CallValue("layer_background_create", {PushVar(l), PushInt(0)})) +
             Call("layer_background_sprite", {PushVar(bg), PushVar(d)}),
         ""},
        {"a sequence's graphic track", Call("layer_sequence_create", {PushVar(l), PushInt(60), PushInt(60), PushInt(0)}),
         ""},
        {"a particle type",
         Store(ps, CallValue("part_system_create")) + Store(pt, CallValue("part_type_create")) +
             Call("part_type_sprite", {PushVar(pt), PushVar(d), PushInt(0), PushInt(0), PushInt(0)}) +
             Call("part_particles_create", {PushVar(ps), PushInt(60), PushInt(60), PushVar(pt), PushInt(5)}),
         ""},
        {"an instance mask", Store("self.mask_index", PushVar(d)), ""},
        {"a nine-slice sprite drawn each frame",
         Store(Global("ns"), CallValue("sprite_get_nineslice", {PushVar(d)})) +
             StoreMember(Global("ns"), "enabled", PushInt(1)) + Call("sprite_set_nineslice", {PushVar(d), PushVar(Global("ns"))}),
         // The game's own drawing stops with its sprite (drawing a deleted one is its error).
         Store(Global("live"), CallValue("sprite_exists", {PushVar(d)})) +
             IfEquals(Global("live"), 1,
                      Call("draw_sprite_stretched", {PushVar(d), PushInt(0), PushInt(60), PushInt(60), PushInt(30), PushInt(30)}))},
    };
    // Sprite 3 is the one sequence 0's graphic track names.
    const std::string report = SayWith("member sprite ", PushVar(d)) +
                               SayWith("member exists ", CallValue("sprite_exists", {PushVar(d)})) +
                               SayWith("member width ", CallValue("sprite_get_width", {PushVar(d)})) +
                               SayWith("member frames ", CallValue("sprite_get_number", {PushVar(d)}));
    struct Change {
        const char* name;
        std::string change;
        std::vector<std::string> lines;
    };
    const Change changes[] = {
        {"deleted", Call("sprite_delete", {PushVar(d)}), {"member exists 0", "member width -1", "member frames -1"}},
        {"replaced", Call("sprite_replace", {PushVar(d), PushText("wide.png"), PushInt(1), PushInt(0), PushInt(0),
                                              PushInt(0), PushInt(0)}),
         {"member exists 1", "member width 8", "member frames 1"}},
        {"assigned", Call("sprite_assign", {PushVar(d), PushVar(src)}),
         {"member exists 1", "member width 8", "member frames 1"}},
        {"merged into", Call("sprite_merge", {PushVar(d), PushVar(src)}),
         {"member exists 1", "member width 4", "member frames 2"}},
    };
    WriteFile(dir / "wide.png", PngPageImage(8, 4, std::vector<uint32_t>(32, 0xFFFF0000u)));
    for (const User& u : users)
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(u.name) + ", " + c.name);
            MemberCase game{u.name, made + u.setup, u.use, c.change, report, {}};
            EngineOutcome run = Play(MemberGame(game), {"member "});
            EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
            ASSERT_GE(run.lines.size(), 1u) << run.all << run.errorConsole;
            run.lines.pop_back();  // whether 100001 met 100002 depends on the user, not the change
            std::vector<std::string> lines = {"member sprite 3"};
            lines.insert(lines.end(), c.lines.begin(), c.lines.end());
            EXPECT_EQ(run.lines, lines) << run.all << run.errorConsole;
        }
}

}  // namespace

namespace {

// ---- skeleton states held elsewhere when their sprite goes ------------------------------------

// Sprite 0 is the skeleton playing "wave" on instances 100001 and 100003 (at (40, 40) and
// (80, 40)). `event` runs in the skeleton object's Other 58 or 59
// (subtype `other`) for 100001 only, once; `control` runs in the persistent controller's Step
// Begin with global.t the frame. Room 0 is kept; room 1 is empty. The game ends at frame 40.
struct SkeletonHolderCase {
    const char* name;
    int other;          // 58 or 59; 0: no event code
    std::string event;
    std::string control;
};

Bytes SkeletonHolderGame(const SkeletonHolderCase& c)
{
    GameDataWriter w;
    w.header().majorVersion = 2;
    w.header().lastInstanceId = 100100;
    AddSkeletonSprite(w);
    ObjectDef o;
    o.name = "obj_skel";
    o.spriteWord = 0;
    o.events = {{0, 0, Code(w, "pwl_Object_obj_skel_Create_0", Call("skeleton_animation_set", {PushText("wave")}))}};
    if (c.other)
        o.events.push_back(
            {7, c.other, Code(w, "pwl_Object_obj_skel_Other_" + std::to_string(c.other),
                              IfEquals("self.id", 100001,
                                       IfEquals(Global("done"), 0, Set(Global("done"), 1) + c.event + Say("changed"))))});
    w.AddObject(o);
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.persistent = true;
    const std::string t = Global("t");
    ctl.events = {{0, 0, Code(w, "pwl_Object_obj_ctl_Create_0", Set(t, 0) + Set(Global("done"), 0))},
                  {3, 1, Code(w, "pwl_Object_obj_ctl_Step_1",
                              Increment(t) + c.control + IfEquals(t, 40, Say("ended") + Call("game_end")))}};
    w.AddObject(ctl);
    RoomDef room;
    room.persistent = true;
    room.instances = {At(0, 100001, 40, 40), At(1, 100002, 0, 0), At(0, 100003, 80, 40)};
    w.AddRoom(room);
    w.AddRoom(RoomDef{});
    w.header().roomOrder = {0, 1};
    return w.Build();
}

class SkeletonHolderTest : public AssetReleaseGameTest {};

TEST_F(SkeletonHolderTest, StatesHeldByCopiesOthersAndKeptRoomsOutliveNoSkeletonSprite)
{
    const std::string t = Global("t");
    const std::string del = Call("sprite_delete", {PushInt(0)});
    const auto with = [](int id, const std::string& body) {
        return "push.i " + std::to_string(id) + "\npushenv wend\nwbody:\n" + body + "popenv wbody\nwend:\n";
    };
    const SkeletonHolderCase cases[] = {
        {"deleted in another instance's Other 59", 59, del, ""},
        {"deleted in another instance's Other 58", 58, del, ""},
        {"a copy made by instance_copy, then deleted", 0, "",
         IfEquals(t, 2, with(100001, Call("instance_copy", {PushInt(0)}))) + IfEquals(t, 4, del)},
        {"deleted while its instances sit in a kept room", 0, "",
         IfEquals(t, 3, Call("room_goto", {PushInt(1)})) + IfEquals(t, 5, del) +
             IfEquals(t, 7, Call("room_goto", {PushInt(0)}))},
        {"its instance destroyed, then deleted before collection", 0, "",
         IfEquals(t, 3, with(100001, Call("instance_destroy")) + del) + IfEquals(t, 4, Call("gc_collect"))},
        {"deleted, then its instance destroyed and collected", 0, "",
         IfEquals(t, 3, del + with(100001, Call("instance_destroy")) + Call("gc_collect"))},
    };
    for (const SkeletonHolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOutcome run = Play(SkeletonHolderGame(c), {"changed", "ended"});
        EXPECT_EQ(run.status, 0) << run.all << run.errorConsole;
        const std::vector<std::string> lines =
            c.other ? std::vector<std::string>{"changed", "ended"} : std::vector<std::string>{"ended"};
        EXPECT_EQ(run.lines, lines) << run.all << run.errorConsole;
    }
}

}  // namespace
