// End-to-end collision stories: games written with the test writer, with box sprites and
// full masks, run by the engine binary (SDL offscreen driver); their collision events print
// through show_debug_message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

class EngineCollisionTest : public EngineGameTest {
protected:
    EngineCollisionTest() : EngineGameTest("/tmp/pw_collide_XXXXXX") {}

    EngineOutcome Play(const Bytes& game, const std::vector<std::string>& prefixes) {
        return RunEngine(PW_ENGINE_BINARY, dir, game, prefixes, {{}, {}, true, {}});
    }
};

// Sprite 0: 16x16 with its origin at the top left and a full mask.
void AddBoxSprite(GameDataWriter& w) {
    SpriteDef s;
    s.name = "spr_box";
    s.frames = {PageEntryDef{}};
    s.masks = {std::vector<uint8_t>(16 * 16, 1)};
    w.AddSprite(s);
}

ObjectDef Object(const std::string& name, bool sprite, std::vector<ObjectEvent> events, bool solid = false) {
    ObjectDef o;
    o.name = name;
    if (sprite) o.spriteWord = 0;
    o.solid = solid;
    o.events = std::move(events);
    return o;
}

void OnlyRoom(GameDataWriter& w, std::vector<RoomInstanceDef> instances) {
    RoomDef room;
    room.speed = 60;
    room.instances = std::move(instances);
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().lastInstanceId = 101000;
}

// Begin step of a controller: counts frames in self.frame, prints "frame <n>", ends the game
// at `last` (that frame stops at its begin step).
ObjectEvent FrameCounter(GameDataWriter& w, const std::string& name, int last, const std::string& more = {}) {
    return {3, 1,
            Code(w, name, Increment("self.frame") + SayWith("frame ", PushVar("self.frame")) + more +
                              IfEquals("self.frame", last, Call("game_end")))};
}

// Lines of the frames from `first` to `last` (each "frame <n>" followed by the same lines).
std::vector<std::string> Frames(int first, int last, const std::vector<std::string>& each) {
    std::vector<std::string> out;
    for (int f = first; f <= last; ++f) {
        out.push_back("frame " + std::to_string(f));
        out.insert(out.end(), each.begin(), each.end());
    }
    return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(EngineCollisionTest, TwoMoversMeetingPerformEachPairsEventsInOrderFrameAfterFrame) {
    GameDataWriter w;
    AddBoxSprite(w);
    // a from x 0 to the right, b from x 100 to the left, 4 a frame: their boxes overlap in
    // frames 11 to 14 (touching at 10 and 15 is not meeting).
    w.AddObject(Object("obj_a", true,
                       {{0, 0, Code(w, "pwl_a_create", Set("self.hspeed", 4))},
                        {4, 1, Code(w, "pwl_a_hits_b", SayWith("a meets ", PushVar("other.id")))}}));
    w.AddObject(Object("obj_b", true,
                       {{0, 0, Code(w, "pwl_b_create", Set("self.hspeed", -4))},
                        {4, 0, Code(w, "pwl_b_hits_a", SayWith("b meets ", PushVar("other.id")))}}));
    w.AddObject(Object("obj_ctl", false, {{0, 0, Code(w, "pwl_ctl_create", Set("self.frame", 0))},
                                          FrameCounter(w, "pwl_ctl_begin", 17)}));
    OnlyRoom(w, {At(0, 100001, 0, 0), At(1, 100002, 100, 0), At(2, 100003, 0, 100)});
    const EngineOutcome run = Play(w.Build(), {"frame ", "a meets", "b meets"});
    EXPECT_EQ(run.status, 0) << run.all;
    // Both move every frame, b last, so b is at the head of the queue and searches first:
    // its event comes first, then a's.
    const std::vector<std::string> expected =
        Frames(1, 10, {}) + Frames(11, 14, {"b meets 100001", "a meets 100002"}) + Frames(15, 17, {});
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(EngineCollisionTest, ASolidWallStopsAMoverAtItsPreviousPosition) {
    GameDataWriter w;
    AddBoxSprite(w);
    w.AddObject(Object("obj_mover", true,
                       {{0, 0, Code(w, "pwl_m_create", Set("self.hspeed", 4) + Set("self.frame", 0))},
                        FrameCounter(w, "pwl_m_begin", 12),
                        {4, 1, Code(w, "pwl_m_hits_wall", SayWith("hit at ", PushVar("self.x")))},
                        {3, 2, Code(w, "pwl_m_end", SayWith("x ", PushVar("self.x")))}}));
    w.AddObject(Object("obj_wall", true, {}, true));
    OnlyRoom(w, {At(0, 100001, 0, 0), At(1, 100002, 50, 0)});
    const EngineOutcome run = Play(w.Build(), {"frame ", "hit", "x "});
    EXPECT_EQ(run.status, 0) << run.all;
    std::vector<std::string> expected;
    for (int f = 1; f <= 8; ++f) expected = expected + std::vector<std::string>{"frame " + std::to_string(f), "x " + std::to_string(4 * f)};
    // From frame 9 the step into the wall (36) collides: back to 32, the event, the step
    // again with its speed still collides, back to 32 once more.
    expected = expected + Frames(9, 11, {"hit at 32", "x 32"}) + std::vector<std::string>{"frame 12"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(EngineCollisionTest, ThreeHundredInstancesDestroyedInOneStepAndTheGameGoesOn) {
    GameDataWriter w;
    AddBoxSprite(w);
    // 300 solid blocks (always in the tree) destroy themselves in frame 3; a pair of
    // overlapping instances keeps meeting through it all.
    w.AddObject(Object("obj_block", true,
                       {{3, 0, Code(w, "pwl_block_step", IfEquals("global.kill", 1, Call("instance_destroy")))}}, true));
    w.AddObject(Object("obj_a", true, {{4, 2, Code(w, "pwl_a_meets", Say("a meets b"))}}));
    w.AddObject(Object("obj_b", true, {}));
    const std::string count = SayWith("blocks ", PushInt(0) + "call.i instance_number 1\n");
    w.AddObject(Object("obj_ctl", false,
                       {{0, 0, Code(w, "pwl_ctl_create", Set("self.frame", 0) + Set("global.kill", 0))},
                        FrameCounter(w, "pwl_ctl_begin", 6, IfEquals("self.frame", 3, Set("global.kill", 1))),
                        {3, 2, Code(w, "pwl_ctl_end", count)}}));
    std::vector<RoomInstanceDef> instances;
    for (int i = 0; i < 300; ++i) instances.push_back(At(0, 100001 + i, (i % 20) * 20, 200 + (i / 20) * 20));
    instances.push_back(At(1, 100401, 0, 0));
    instances.push_back(At(2, 100402, 8, 0));
    instances.push_back(At(3, 100403, 500, 0));
    OnlyRoom(w, instances);
    const EngineOutcome run = Play(w.Build(), {"frame ", "a meets", "blocks"});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::string> expected =
        Frames(1, 2, {"a meets b", "blocks 300"}) + Frames(3, 5, {"a meets b", "blocks 0"}) + std::vector<std::string>{"frame 6"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(EngineCollisionTest, AnInstanceMovedToNaNThenDestroyed) {
    GameDataWriter w;
    AddBoxSprite(w);
    const std::string toNaN = "push.d nan\nconv.d.v\npop.v.v self.x\n";
    w.AddObject(Object("obj_n", true,
                       {{4, 1, Code(w, "pwl_n_meets", Say("n meets m"))},
                        {3, 0, Code(w, "pwl_n_step", IfEquals("global.frame", 2, toNaN) +
                                                         IfEquals("global.frame", 4, Call("instance_destroy")))}}));
    w.AddObject(Object("obj_m", true, {}));
    const std::string count = SayWith("n ", PushInt(0) + "call.i instance_number 1\n");
    w.AddObject(Object("obj_ctl", false,
                       {{0, 0, Code(w, "pwl_ctl_create", Set("global.frame", 0))},
                        {3, 1, Code(w, "pwl_ctl_begin", Increment("global.frame") + SayWith("frame ", PushVar("global.frame")) +
                                                            IfEquals("global.frame", 7, Call("game_end")))},
                        {3, 2, Code(w, "pwl_ctl_end", count)}}));
    OnlyRoom(w, {At(0, 100001, 0, 0), At(1, 100002, 8, 0), At(2, 100003, 500, 0)});
    const EngineOutcome run = Play(w.Build(), {"frame ", "n meets", "n "});
    EXPECT_EQ(run.status, 0) << run.all;
    // Met in frame 1; at NaN it meets nothing; destroyed in frame 4.
    const std::vector<std::string> expected = Frames(1, 1, {"n meets m", "n 1"}) + Frames(2, 3, {"n 1"}) +
                                              Frames(4, 6, {"n 0"}) + std::vector<std::string>{"frame 7"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
