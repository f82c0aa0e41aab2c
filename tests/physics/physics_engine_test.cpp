// End-to-end physics stories: a written game with a physics room run by the engine binary
// (SDL offscreen driver); the instances print through show_debug_message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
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

class PhysicsEngineTest : public EngineGameTest {
protected:
    PhysicsEngineTest() : EngineGameTest("/tmp/pw_physics_XXXXXX") {}
    EngineOutcome Play(const Bytes& game, const std::vector<std::string>& prefixes) {
        return RunEngine(PW_ENGINE_BINARY, dir, game, prefixes, {{}, {}, true, {}});
    }
};

ObjectDef PhysicsObject(const std::string& name, float density, std::vector<ObjectEvent> events) {
    ObjectDef o;
    o.name = name;
    o.spriteWord = 0;
    o.physicsEnabled = true;
    o.shape = 1;  // box
    o.density = density;
    o.restitution = 0;
    o.friction = 0.5f;
    o.linearDamping = o.angularDamping = 0.1f;
    o.points = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
    o.events = std::move(events);
    return o;
}

std::string Counter() { return Increment("self.frame"); }

double NumberAfter(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) return std::atof(l.c_str() + prefix.size());
    return -1e9;
}

TEST_F(PhysicsEngineTest, CratesRestOnTheGroundAGhostFallsThroughAndTheWorldGoesWithItsRoom) {
    GameDataWriter w;
    SpriteDef s;
    s.name = "spr_box";
    s.frames = {PageEntryDef{}};
    s.masks = {std::vector<uint8_t>(16 * 16, 1)};
    w.AddSprite(s);
    // 0 ground (static), 1 crate (dynamic, a collision event with the ground), 2 ghost (no
    // events: no category, it touches nothing), 3 the controller of the second room.
    w.AddObject(PhysicsObject(
        "obj_ground", 0.0f,
        {{0, 0, Code(w, "pwl_ground_create", Set("self.frame", 0))},
         {3, 0, Code(w, "pwl_ground_step", Counter() + IfEquals("self.frame", 181, Call("instance_destroy")))}}));
    w.AddObject(PhysicsObject(
        "obj_crate", 0.5f,
        {{0, 0, Code(w, "pwl_crate_create", Set("self.frame", 0) + Set("self.said", 0))},
         {4, 0,
          Code(w, "pwl_crate_hits_ground",
               IfEquals("self.said", 0,
                        SayWith("hit points ", PushVar("self.phy_collision_points")) + Set("self.said", 1)))},
         {3, 0,
          Code(w, "pwl_crate_step",
               Counter() +
                   IfEquals("self.frame", 180,
                            SayWith("rest y ", PushVar("self.y")) + SayWith("sleeping ", PushVar("self.phy_sleeping")) +
                                SayWith("outside ", PushVar("self.phy_collision_points"))) +
                   IfEquals("self.frame", 240, SayWith("fallen y ", PushVar("self.y"))) +
                   IfEquals("self.frame", 241, Call("room_goto_next")))}}));
    w.AddObject(PhysicsObject(
        "obj_ghost", 0.5f,
        {{0, 0, Code(w, "pwl_ghost_create", Set("self.frame", 0))},
         {3, 0, Code(w, "pwl_ghost_step", Counter() + IfEquals("self.frame", 180, SayWith("ghost y ", PushVar("self.y"))))}}));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0,
                   Code(w, "pwl_ctl_create",
                        Say("second room") + Call("game_save", {PushText("plain.sav")}) + Say("saved plain") +
                            Call("physics_world_create", {PushInt(1)}) + Say("world made") +
                            Call("game_save", {PushText("physics.sav")}) + Say("saved physics"))}};
    w.AddObject(ctl);
    RoomDef room;
    room.name = "rm_physics";
    // Layer mode (the writer's default): the world's rate is the header's game speed (60),
    // not the room speed.
    room.speed = 30;
    room.physics = true;
    room.gravityX = 0;
    room.gravityY = 10;
    room.pixelsToMetres = 0.1f;
    room.instances = {At(0, 100001, 0, 300), At(1, 100002, 0, 200), At(2, 100003, 0, 100)};
    w.AddRoom(room);
    RoomDef second;
    second.name = "rm_plain";
    second.instances = {At(3, 100004, 0, 0)};
    w.AddRoom(second);
    w.header().roomOrder = {0, 1};
    w.header().lastInstanceId = 101000;
    const EngineOutcome run = Play(w.Build(), {"hit points ", "rest y ", "sleeping ", "outside ", "ghost y ", "fallen y ",
                                              "second room", "saved ", "world made", "ERROR"});
    const std::vector<std::string>& l = run.lines;
    ASSERT_GE(l.size(), 8u) << run.all;
    EXPECT_GE(NumberAfter(l, "hit points "), 1.0) << run.all;
    EXPECT_NEAR(NumberAfter(l, "rest y "), 284.0, 1.0) << run.all;
    EXPECT_EQ(NumberAfter(l, "sleeping "), 1.0) << run.all;
    EXPECT_EQ(NumberAfter(l, "outside "), 0.0) << run.all;
    // Three seconds of falling at 60 frames a second (six at the room speed would be far lower).
    EXPECT_GT(NumberAfter(l, "ghost y "), 316.0) << run.all;
    EXPECT_LT(NumberAfter(l, "ghost y "), 560.0) << run.all;
    // The ground's instance_destroy took its body: the crate falls on.
    EXPECT_GT(NumberAfter(l, "fallen y "), 300.0) << run.all;
    EXPECT_NE(std::find(l.begin(), l.end(), "saved plain"), l.end()) << run.all;
    EXPECT_NE(std::find(l.begin(), l.end(), "world made"), l.end()) << run.all;
    EXPECT_EQ(std::find(l.begin(), l.end(), "saved physics"), l.end()) << run.all;
    EXPECT_NE(run.errorConsole.find("ERROR: game_save unavailable for rooms using physics"), std::string::npos)
        << run.errorConsole << run.all;
    bool saved = false;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() == "physics.sav") saved = true;
    EXPECT_FALSE(saved);
}

// A game of one physics room with an instance of each shaped object given (object i at
// x = 50 + 50 i, x scale from `xscales`), each printing "<name> mass <phy_mass>" when created,
// and a controller that ends the game at its third step.
struct Shaped {
    std::string name;
    int shape;
    std::vector<std::pair<float, float>> points;
    float xscale = 1;
};
Bytes ShapesGame(const std::vector<Shaped>& shapes) {
    GameDataWriter w;
    SpriteDef s;
    s.name = "spr_box";
    s.frames = {PageEntryDef{}};
    s.masks = {std::vector<uint8_t>(16 * 16, 1)};
    w.AddSprite(s);
    RoomDef room;
    room.speed = 60;
    room.physics = true;
    int index = 0;
    for (const Shaped& sh : shapes) {
        ObjectDef o = PhysicsObject(sh.name, 0.5f, {});
        o.shape = sh.shape;
        o.points = sh.points;
        o.events = {{0, 0,
                     Code(w, "pwl_" + sh.name + "_" + std::to_string(index) + "_create",
                          SayWith(sh.name + " mass ", PushVar("self.phy_mass")) +
                              SayWith(sh.name + " dynamic ", PushVar("self.phy_dynamic")))}};
        w.AddObject(o);
        RoomInstanceDef i = At(index, 100001 + index, 50 + 50 * index, 50);
        i.xscale = sh.xscale;
        room.instances.push_back(i);
        ++index;
    }
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, Code(w, "pwl_ctl_create", Set("self.frame", 0))},
                  {3, 0, Code(w, "pwl_ctl_step", Counter() + IfEquals("self.frame", 3, Call("game_end")))}};
    w.AddObject(ctl);
    room.instances.push_back(At(index, 100001 + index, 0, 0));
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().lastInstanceId = 101000;
    return w.Build();
}

// Instances build their bodies from their objects' shapes: a circle, a box, a triangle and the
// triangle under a negative scale product (its points taken in reverse) all bind, with the
// masses their areas give.
TEST_F(PhysicsEngineTest, ObjectShapesBindAtCreationWithTheMassesOfTheirAreas) {
    const EngineOutcome run = Play(ShapesGame({{"circle", 0, {{8, 8}, {8, 0}}},
                                               {"box", 1, {{0, 0}, {16, 0}, {16, 16}, {0, 16}}},
                                               {"triangle", 2, {{0, 0}, {16, 0}, {16, 16}}},
                                               {"mirrored", 2, {{0, 0}, {16, 0}, {16, 16}}, -1}}),
                                   {"circle ", "box ", "triangle ", "mirrored "});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::string>& l = run.lines;
    EXPECT_NEAR(NumberAfter(l, "circle mass "), 0.5 * 3.14159265 * 0.64, 0.006) << run.all;  // printed with two decimals
    EXPECT_NEAR(NumberAfter(l, "box mass "), 0.5 * 1.6 * 1.6, 0.006) << run.all;  // printed with two decimals
    EXPECT_NEAR(NumberAfter(l, "triangle mass "), 0.5 * 1.28, 0.006) << run.all;  // printed with two decimals
    EXPECT_NEAR(NumberAfter(l, "mirrored mass "), 0.5 * 1.28, 0.006) << run.all;  // printed with two decimals
    EXPECT_EQ(NumberAfter(l, "mirrored dynamic "), 1.0) << run.all;
}

// Bad shapes in the object data: the error the Part names (which ends the game as any shown
// error does), or a quiet refusal with no body; never a signal from the library.
TEST_F(PhysicsEngineTest, BadObjectShapesReportOrAreRefusedWithoutReachingTheLibrary) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Shaped shape;
        std::string error;  // "" : refused quietly, the instance has no body
    } cases[] = {
        {{"flat", 2, {{0, 0}, {8, 0}, {16, 0}}}, ""},
        {{"welded", 2, {{0, 0}, {0, 0}, {0, 0}}}, ""},
        {{"broken", 2, {{0, 0}, {nan, 0}, {16, 16}}}, "is concave or ordered anti-clockwise"},
        {{"dot", 0, {{8, 8}}}, "Corrupt shape data for dot"},
        {{"stretched", 0, {{8, 8}, {8, 0}}, 2}, "Image scale for physics object using circle collision should not vary across axes: stretched"},
        {{"huge", 1, {{0, 0}, {3e38f, 0}, {3e38f, 3e38f}, {0, 3e38f}}}, ""},
    };
    for (const Case& c : cases) {
        const EngineOutcome run = Play(ShapesGame({c.shape}), {c.shape.name + " "});
        EXPECT_GE(run.status, 0) << c.shape.name << run.all;
        if (c.error.empty()) {
            EXPECT_EQ(run.lines.size() >= 1 ? run.lines[0] : "", c.shape.name + " mass undefined") << run.all;
        } else {
            EXPECT_NE(run.errorConsole.find(c.error), std::string::npos) << c.shape.name << run.errorConsole << run.all;
        }
    }
}

}  // namespace

namespace {

std::string Int(const std::string& fn, const std::vector<int>& args) {
    std::vector<std::string> pushes;
    for (int a : args) pushes.push_back(PushInt(a));
    return CallValue(fn, pushes);
}
std::string Do(const std::string& fn, const std::vector<int>& args) { return Int(fn, args) + "popz.v\n"; }
std::string Pixel(const std::string& label, int x, int y) { return SayWith(label, Int("draw_getpixel", {x, y})); }

// A physics room whose controller pours a group of red particles onto a wide static ground,
// adds one green wall particle, prints counts and positions after two seconds and draws: the
// wall particle as a sprite frame (plain, by type flags, and extended), the world's debug view
// and the ground's own outline, reading the pixels back.
Bytes ParticleGame() {
    GameDataWriter w;
    SpriteDef s;
    s.name = "spr_ground";
    s.frames = {PageEntryDef{}};
    s.masks = {std::vector<uint8_t>(16 * 16, 1)};
    w.AddSprite(s);
    ObjectDef ground = PhysicsObject("obj_ground", 0.0f, {});
    ground.points = {{0, 0}, {320, 0}, {320, 16}, {0, 16}};
    ground.events = {
        {0, 0, Code(w, "pwl_ground_create", Set("self.frame", 0))},
        {3, 0,
         Code(w, "pwl_ground_step",
              Counter() + IfEquals("self.frame", 122,
                                   Do("draw_clear", {0}) + Do("draw_set_colour", {0xFFFF00}) +
                                       Call("physics_draw_debug") + Pixel("outline a ", 160, 300) +
                                       Pixel("outline b ", 160, 301) + Pixel("outline inside ", 160, 308)
                                       + Pixel("outline left ", 0, 308)))}};
    w.AddObject(ground);
    const std::string g = "self.g", spr = "self.spr", surf = "self.surf";
    const std::string create =
        Set("self.frame", 0) + Do("physics_particle_set_radius", {2}) +
        Do("physics_particle_group_begin", {0, 0, 160, 100, 0, 0, 0, 0, 0x0000FF, 1, 1, 3}) +
        Do("physics_particle_group_box", {20, 10, 0}) + Int("physics_particle_group_end", {}) + "pop.v.v " + g + "\n" +
        SayWith("group ", PushVar(g)) + SayWith("count ", CallValue("physics_particle_group_count", {PushVar(g)})) +
        SayWith("wall ", Int("physics_particle_create", {4, 20, 20, 0, 0, 0x00FF00, 1, 9})) +
        // A 4 x 4 white sprite made from a surface.
        Int("surface_create", {4, 4}) + "pop.v.v " + surf + "\n" + Call("surface_set_target", {PushVar(surf)}) +
        Do("draw_clear", {0xFFFFFF}) + Call("surface_reset_target") +
        CallValue("sprite_create_from_surface",
                  {PushVar(surf), PushInt(0), PushInt(0), PushInt(4), PushInt(4), PushInt(0), PushInt(0), PushInt(0),
                   PushInt(0)}) +
        "pop.v.v " + spr + "\n" + Call("surface_free", {PushVar(surf)});
    auto draw = [&](const std::string& fn, int type, int category, std::vector<int> more) {
        std::vector<std::string> pushes = {PushInt(type), PushInt(category), PushVar(spr), PushInt(0)};
        for (int m : more) pushes.push_back(PushInt(m));
        return Call(fn, pushes);
    };
    const std::string report =
        SayWith("total ", Int("physics_particle_count", {})) +
        SayWith("centre y ", CallValue("physics_particle_group_get_centre_y", {PushVar(g)})) +
        SayWith("centre x ", CallValue("physics_particle_group_get_centre_x", {PushVar(g)})) +
        Do("draw_clear", {0}) + draw("physics_particle_draw", 1, 9, {}) + Pixel("type 1 ", 21, 21) +
        draw("physics_particle_draw", 4, 9, {}) + Pixel("type 4 ", 21, 21) + Pixel("beside ", 25, 21) +
        Do("draw_clear", {0}) + draw("physics_particle_draw_ext", 6, 0, {2, 2, 0, 0xFF0000, 1}) +
        Pixel("ext ", 26, 26) + Pixel("ext beyond ", 29, 21) +
        Do("draw_clear", {0}) + Do("physics_world_draw_debug", {1}) + Pixel("debug ground ", 160, 308) +
        Pixel("debug empty ", 300, 50);
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, Code(w, "pwl_ctl_create", create)},
                  {3, 0,
                   Code(w, "pwl_ctl_step",
                        Counter() + IfEquals("self.frame", 120, report) +
                            IfEquals("self.frame", 124, Call("game_end")))}};
    w.AddObject(ctl);
    RoomDef room;
    room.name = "rm_particles";
    room.physics = true;
    room.gravityX = 0;
    room.gravityY = 10;
    room.pixelsToMetres = 0.1f;
    room.instances = {At(0, 100001, 0, 300), At(1, 100002, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().lastInstanceId = 101000;
    return w.Build();
}

}  // namespace

TEST_F(PhysicsEngineTest, ParticlesPourOntoTheGroundAndDrawAsSpriteFramesAndDebugShapes) {
    const EngineOutcome run =
        Play(ParticleGame(), {"group ", "count ", "wall ", "total ", "centre ", "type ", "beside ", "ext ", "debug ",
                              "outline ", "ERROR"});
    const std::vector<std::string>& l = run.lines;
    ASSERT_GE(l.size(), 15u) << run.all;
    EXPECT_EQ(NumberAfter(l, "group "), 0.0) << run.all;
    const double count = NumberAfter(l, "count ");
    EXPECT_GT(count, 20.0) << run.all;
    EXPECT_EQ(NumberAfter(l, "wall "), count) << run.all;  // indices in creation order
    EXPECT_EQ(NumberAfter(l, "total "), count + 1) << run.all;
    // Two seconds later the group rests on the ground's top (y 300), above it and not inside.
    EXPECT_GT(NumberAfter(l, "centre y "), 280.0) << run.all;
    EXPECT_LT(NumberAfter(l, "centre y "), 300.0) << run.all;
    EXPECT_NEAR(NumberAfter(l, "centre x "), 160.0, 40.0) << run.all;
    // The wall particle (flags 4): not for type flags 1, green for 4, its quad 4 pixels wide.
    EXPECT_EQ(NumberAfter(l, "type 1 "), 0.0) << run.all;
    EXPECT_EQ(NumberAfter(l, "type 4 "), 0x00FF00) << run.all;
    EXPECT_EQ(NumberAfter(l, "beside "), 0.0) << run.all;
    // Extended: twice the size in the given colour.
    EXPECT_EQ(NumberAfter(l, "ext "), 0xFF0000) << run.all;
    EXPECT_EQ(NumberAfter(l, "ext beyond "), 0.0) << run.all;
    // The static ground's solid shape in the library's colour (0.5, 0.9, 0.5) x 256.
    EXPECT_EQ(NumberAfter(l, "debug ground "), 128 + 230 * 256 + 128 * 65536) << run.all;
    EXPECT_EQ(NumberAfter(l, "debug empty "), 0.0) << run.all;
    // The ground's own outline in the draw colour: its top edge (a line on row 300 lights
    // row 300 or 301 by the rasteriser's rule) and its left edge, not its inside.
    EXPECT_TRUE(NumberAfter(l, "outline a ") == 0xFFFF00 || NumberAfter(l, "outline b ") == 0xFFFF00) << run.all;
    EXPECT_EQ(NumberAfter(l, "outline left "), 0xFFFF00) << run.all;
    EXPECT_EQ(NumberAfter(l, "outline inside "), 0.0) << run.all;
    EXPECT_EQ(run.all.find("ERROR"), std::string::npos) << run.all;
}

namespace {

std::string Half(const std::string& var) { return PushVar(var) + PushInt(2) + "div.v.v\n"; }

// One physics room (gravity 10 m/s^2 down, 0.1 m a pixel, layer mode at the header's 60 frames
// a second) with the given instances, the sprite every object shows (16 x 16), and `objects`
// added by the caller.
struct FallRoom {
    GameDataWriter w;
    RoomDef room;
    FallRoom() {
        SpriteDef s;
        s.name = "spr_box";
        s.frames = {PageEntryDef{}};
        s.masks = {std::vector<uint8_t>(16 * 16, 1)};
        w.AddSprite(s);
        room.name = "rm_fall";
        room.physics = true;
        room.gravityX = 0;
        room.gravityY = 10;
        room.pixelsToMetres = 0.1f;
    }
    Bytes Build() {
        w.AddRoom(room);
        if (w.header().roomOrder.empty()) w.header().roomOrder = {0};
        w.header().lastInstanceId = 101000;
        return w.Build();
    }
};

}  // namespace

// A mirrored instance (image_xscale -1) binds the box its sprite gives, sprite_width / 2 by
// sprite_height / 2 (a negative half width), with a density: the body is the 16 x 16 box of
// 1.6 m sides, mass 0.5 x 1.6^2, and falls freely. After 30 steps of 1/60 s at 100 px/s^2 (no
// damping) it moves 100/3600 x (1 + ... + 30) = 12.92 px at 50 px/s.
TEST_F(PhysicsEngineTest, AMirroredSpritesBoxBindsAndFalls) {
    FallRoom g;
    ObjectDef o;
    o.name = "obj_mirrored";
    o.spriteWord = 0;
    const std::string fx = "self.fx";
    o.events = {{0, 0,
                 Code(g.w, "pwl_mirrored_create",
                      Set("self.frame", 0) + CallValue("physics_fixture_create") + "pop.v.v " + fx + "\n" +
                          Call("physics_fixture_set_box_shape",
                               {PushVar(fx), Half("self.sprite_width"), Half("self.sprite_height")}) +
                          Call("physics_fixture_set_density", {PushVar(fx), PushText("0.5") + "call.i real 1\n"}) +
                          SayWith("bound ", CallValue("physics_fixture_bind", {PushVar(fx), PushVar("self.id")})) +
                          Call("physics_fixture_delete", {PushVar(fx)}) + SayWith("mass ", PushVar("self.phy_mass")))},
                {3, 0,
                 Code(g.w, "pwl_mirrored_step",
                      Counter() + IfEquals("self.frame", 31,
                                           SayWith("y ", PushVar("self.y")) +
                                               SayWith("vy ", PushVar("self.phy_linear_velocity_y")) +
                                               Call("game_end")))}};
    g.w.AddObject(o);
    RoomInstanceDef i = At(0, 100001, 100, 100);
    i.xscale = -1;
    g.room.instances = {i};
    const EngineOutcome run = Play(g.Build(), {"bound ", "mass ", "y ", "vy "});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::string>& l = run.lines;
    EXPECT_EQ(NumberAfter(l, "bound "), 0.0) << run.all;
    EXPECT_NEAR(NumberAfter(l, "mass "), 0.5 * 1.6 * 1.6, 0.006) << run.all;
    EXPECT_NEAR(NumberAfter(l, "y "), 100 + 100.0 / 3600 * 465, 0.006) << run.all;
    EXPECT_NEAR(NumberAfter(l, "vy "), 50, 0.006) << run.all;
}

namespace {

// A physics circle of radius 8 about (8, 8) from its instance, without damping: its body
// position is the instance position + (8, 8).
ObjectDef Ball(const std::string& name, float density, std::vector<ObjectEvent> events) {
    ObjectDef o = PhysicsObject(name, density, std::move(events));
    o.shape = 0;
    o.points = {{8, 8}, {8, 0}};
    o.linearDamping = o.angularDamping = 0;
    return o;
}

// Prints "<label> x", "<label> vx" (body position and velocity in pixels) after 15 and 30
// world updates (the step event of frames 16 and 31 runs before that frame's update).
std::string ReportAt(const std::string& label) {
    std::string report;
    for (int frame : {16, 31})
        report += IfEquals("self.frame", frame,
                           SayWith(label + " " + std::to_string(frame - 1) + " x ", PushVar("self.phy_position_x")) +
                               SayWith(label + " " + std::to_string(frame - 1) + " vx ",
                                       PushVar("self.phy_linear_velocity_x")));
    return report;
}

}  // namespace

// Two balls pushed at 100 px/s (10 m/s) straight away from static anchors 100 px (10 m) off,
// each held by a distance joint: a 1 Hz joint of damping 0 lets its ball spring out and back
// (the library's implicit spring: v := (v - h w^2 (x - L)) / (1 + h^2 w^2), x += h v, with
// w = 2 pi, h = 1/60), a joint of frequency 0 holds its ball at its length at rest.
TEST_F(PhysicsEngineTest, ADistanceJointWithAFrequencySpringsAndOneWithoutHoldsItsLength) {
    FallRoom g;
    g.room.gravityY = 0;
    g.w.AddObject(Ball("obj_anchor", 0, {}));
    const std::string push = Set("self.frame", 0) + Set("self.phy_linear_velocity_x", 100);
    g.w.AddObject(Ball("obj_soft", 0.5f, {{0, 0, Code(g.w, "pwl_soft_create", push)},
                                          {3, 0, Code(g.w, "pwl_soft_step", Counter() + ReportAt("soft"))}}));
    g.w.AddObject(Ball("obj_rigid", 0.5f, {{0, 0, Code(g.w, "pwl_rigid_create", push)},
                                           {3, 0, Code(g.w, "pwl_rigid_step", Counter() + ReportAt("rigid"))}}));
    auto joint = [](int a, int b, int y) {
        return CallValue("physics_joint_distance_create", {PushInt(a), PushInt(b), PushInt(108), PushInt(y), PushInt(208),
                                                           PushInt(y), PushInt(0)}) +
               "pop.v.v self.j\n";
    };
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0,
                   Code(g.w, "pwl_ctl_create",
                        Set("self.frame", 0) + joint(100001, 100002, 108) +
                            Call("physics_joint_set_value", {PushVar("self.j"), PushInt(18), PushInt(1)}) +
                            Call("physics_joint_set_value", {PushVar("self.j"), PushInt(17), PushInt(0)}) +
                            joint(100003, 100004, 308))},
                  {3, 0, Code(g.w, "pwl_ctl_step", Counter() + IfEquals("self.frame", 32, Call("game_end")))}};
    g.w.AddObject(ctl);
    g.room.instances = {At(0, 100001, 100, 100), At(1, 100002, 200, 100), At(0, 100003, 100, 300),
                        At(2, 100004, 200, 300), At(3, 100005, 0, 0)};
    const EngineOutcome run = Play(g.Build(), {"soft ", "rigid "});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::string>& l = run.lines;
    double x = 10, v = 10;
    const double w = 2 * 3.14159265358979, h = 1.0 / 60;
    for (int n = 1; n <= 30; ++n) {
        v = (v - h * w * w * (x - 10)) / (1 + h * h * w * w);
        x += h * v;
        if (n != 15 && n != 30) continue;
        const std::string at = std::to_string(n);
        EXPECT_NEAR(NumberAfter(l, "soft " + at + " x "), 108 + 10 * x, 0.02) << at << run.all;
        EXPECT_NEAR(NumberAfter(l, "soft " + at + " vx "), 10 * v, 0.02) << at << run.all;
        EXPECT_NEAR(NumberAfter(l, "rigid " + at + " x "), 208, 0.02) << at << run.all;
        EXPECT_NEAR(NumberAfter(l, "rigid " + at + " vx "), 0, 0.02) << at << run.all;
    }
    // A quarter period out: about 1.47 m past the length, nearly at rest; back at the length
    // after half a period, moving in.
    EXPECT_GT(NumberAfter(l, "soft 15 x "), 222) << run.all;
    EXPECT_LT(NumberAfter(l, "soft 30 vx "), -80) << run.all;
}

// A ball held by a joint of each kind the engine makes is given a mass of 3.4e38 at its
// second step: the next world update blows it up and puts it back, with a line on the error
// console. The game gives it a mass of 5 again after one update, or after 17 updates in which
// the huge mass keeps blowing it up: from then on the ball moves on its joint like any other
// (every impulse its joints kept from the blown steps is gone), and the overflow line was
// written once for the body, not once a step.
TEST_F(PhysicsEngineTest, ABodyPutBackAfterAnOverflowMovesAgainOnItsJointOnceItsMassIsSane) {
    // anchor 100001 (static) at (100, 100), ball 100002 at (200, 100), partner 100003 (a free
    // ball) at (200, 130); bodies sit 8 px right of and below their instances.
    auto made = [](const std::string& fn, const std::vector<int>& args) {
        std::vector<std::string> pushed;
        for (int a : args) pushed.push_back(PushInt(a));
        return CallValue(fn, pushed) + "pop.v.v self.j\n";
    };
    struct Case {
        const char* kind;
        std::string create;
    };
    const Case cases[] = {
        {"distance", made("physics_joint_distance_create", {100001, 100002, 108, 108, 208, 108, 0})},
        {"distance spring",
         made("physics_joint_distance_create", {100001, 100002, 108, 108, 208, 108, 0}) +
             Call("physics_joint_set_value", {PushVar("self.j"), PushInt(18), PushInt(2)})},
        {"rope", made("physics_joint_rope_create", {100001, 100002, 108, 108, 208, 108, 100, 0})},
        {"revolute", made("physics_joint_revolute_create", {100001, 100002, 108, 108, 0, 0, 0, 0, 0, 0, 0})},
        {"prismatic", made("physics_joint_prismatic_create", {100001, 100002, 208, 108, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
        {"pulley", made("physics_joint_pulley_create", {100001, 100002, 108, 50, 150, 108, 0, 0, 0, 0, 1, 0})},
        // A spring of 0.5 Hz, critically damped: the ball sags about 10 px.
        {"wheel", CallValue("physics_joint_wheel_create",
                            {PushInt(100001), PushInt(100002), PushInt(208), PushInt(108), PushInt(0), PushInt(1),
                             PushInt(0), PushInt(0), PushInt(0), "push.d 0.5\nconv.d.v\n", PushInt(1), PushInt(0)}) +
                      "pop.v.v self.j\n"},
        // Two balls on revolute joints to the anchor, geared to turn together.
        {"gear", made("physics_joint_revolute_create", {100001, 100002, 108, 108, 0, 0, 0, 0, 0, 0, 0}) +
                     "push.v self.j\npop.v.v self.j1\n" +
                     made("physics_joint_revolute_create", {100001, 100003, 108, 108, 0, 0, 0, 0, 0, 0, 0}) +
                     CallValue("physics_joint_gear_create",
                               {PushInt(100002), PushInt(100003), PushVar("self.j1"), PushVar("self.j"), PushInt(1)}) +
                     "pop.v.v self.j\n"},
        {"weld", made("physics_joint_weld_create", {100002, 100003, 208, 123, 0, 0, 0, 0})},
        {"friction", made("physics_joint_friction_create", {100001, 100002, 208, 108, 1, 1, 0})},
    };
    for (const Case& c : cases) {
        for (int saneAt : {3, 20}) {
            const std::string label = std::string(c.kind) + " sane at " + std::to_string(saneAt);
            FallRoom g;
            g.w.AddObject(Ball("obj_anchor", 0, {}));
            auto mass = [](const std::string& kilograms) {
                return Call("physics_mass_properties",
                            {"push.d " + kilograms + "\nconv.d.v\n", PushInt(0), PushInt(0), PushInt(5)});
            };
            g.w.AddObject(Ball(
                "obj_ball", 0.5f,
                {{0, 0, Code(g.w, "pwl_ball_create", Set("self.frame", 0))},
                 {3, 0,
                  Code(g.w, "pwl_ball_step",
                       Counter() + IfEquals("self.frame", 2, mass("3.4e38")) +
                           IfEquals("self.frame", saneAt, mass("5") + SayWith("sane y ", PushVar("self.y"))) +
                           IfEquals("self.frame", saneAt + 37,
                                    SayWith("moved y ", PushVar("self.y")) + Call("game_end")))}}));
            g.w.AddObject(Ball("obj_partner", 0.5f, {}));
            ObjectDef ctl;
            ctl.name = "obj_ctl";
            ctl.events = {{0, 0, Code(g.w, "pwl_ctl_create", c.create + SayWith("joint ", PushVar("self.j")))}};
            g.w.AddObject(ctl);
            g.room.instances = {At(0, 100001, 100, 100), At(1, 100002, 200, 100), At(2, 100003, 200, 130),
                                At(3, 100004, 0, 0)};
            const EngineOutcome run = Play(g.Build(), {"joint ", "sane y ", "moved y "});
            EXPECT_EQ(run.status, 0) << label << run.all;
            const std::vector<std::string>& l = run.lines;
            ASSERT_EQ(l.size(), 3u) << label << run.all;
            EXPECT_GE(NumberAfter(l, "joint "), 0) << label << run.all;
            const double sane = NumberAfter(l, "sane y ");
            EXPECT_NEAR(sane, 100, 1) << label << run.all;  // put back where the frame found it
            EXPECT_GT(NumberAfter(l, "moved y "), sane + 3) << label << run.all;
            const std::string line = "Physics body of instance 100002 lost to overflow: put back at rest\n";
            size_t lines = 0;
            for (size_t at = run.errorConsole.find(line); at != std::string::npos; at = run.errorConsole.find(line, at + 1))
                ++lines;
            EXPECT_EQ(lines, 1u) << label << run.errorConsole;
            // The partner a weld or a gear joins to the ball is blown up with it: once for it too.
            const size_t partner = run.errorConsole.find("instance 100003 lost");
            EXPECT_TRUE(partner == std::string::npos ||
                        run.errorConsole.find("instance 100003 lost", partner + 1) == std::string::npos)
                << label << run.errorConsole;
        }
    }
}

// Fixture templates the game never deletes, one bound and one never used, go with the game:
// the sanitizer build's leak check at exit finds nothing (a report aborts the engine).
TEST_F(PhysicsEngineTest, FixturesTheGameNeverDeletesGoAtItsEnd) {
    FallRoom g;
    ObjectDef o;
    o.name = "obj_kept";
    o.spriteWord = 0;
    const std::string made = "self.made", spare = "self.spare";
    o.events = {{0, 0,
                 Code(g.w, "pwl_kept_create",
                      Set("self.frame", 0) + CallValue("physics_fixture_create") + "pop.v.v " + made + "\n" +
                          Call("physics_fixture_set_circle_shape", {PushVar(made), PushInt(8)}) +
                          Call("physics_fixture_set_density", {PushVar(made), PushInt(1)}) +
                          SayWith("bound ", CallValue("physics_fixture_bind", {PushVar(made), PushVar("self.id")})) +
                          CallValue("physics_fixture_create") + "pop.v.v " + spare + "\n" +
                          Call("physics_fixture_set_box_shape", {PushVar(spare), PushInt(4), PushInt(4)}))},
                {3, 0, Code(g.w, "pwl_kept_step", Counter() + IfEquals("self.frame", 3, Call("game_end")))}};
    g.w.AddObject(o);
    g.room.instances = {At(0, 100001, 100, 100)};
    const EngineOutcome run = Play(g.Build(), {"bound "});
    EXPECT_EQ(run.status, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"bound 0"}) << run.all;
    EXPECT_EQ(run.all.find("LeakSanitizer"), std::string::npos) << run.all;
}

// game_set_speed(30) in a game of speed 60: the rooms' worlds, made as the game loaded, keep
// their update speed of 60 and now take two steps of 1/60 s a frame, so after 30 frames a ball
// has fallen as for a second, 100/3600 x (1 + ... + 60) = 50.83 px at 100 px/s (3.33 px a
// frame), in the first room and again in the next.
TEST_F(PhysicsEngineTest, TheWorldStepsAndIsMadeAtTheGameSpeedTheGameSets) {
    FallRoom g;
    auto ball = [&](const std::string& label, const std::string& then) {
        const std::string report =
            SayWith(label + " y ", PushVar("self.phy_position_y")) +
            SayWith(label + " vy ", PushVar("self.phy_linear_velocity_y")) +
            SayWith(label + " speed ", PushVar("self.phy_speed_y")) + then;
        return Ball("obj_" + label, 0.5f,
                    {{0, 0, Code(g.w, "pwl_" + label + "_create", Set("self.frame", 0))},
                     {3, 0, Code(g.w, "pwl_" + label + "_step", Counter() + IfEquals("self.frame", 31, report))}});
    };
    g.w.AddObject(ball("first", Call("room_goto_next")));
    g.w.AddObject(ball("second", Call("game_end")));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0, Code(g.w, "pwl_ctl_create", Call("game_set_speed", {PushInt(30), PushInt(0)}))}};
    g.w.AddObject(ctl);
    g.room.instances = {At(0, 100001, 100, 100), At(2, 100002, 0, 0)};
    RoomDef second = g.room;
    second.name = "rm_second";
    second.instances = {At(1, 100003, 100, 100)};
    g.w.AddRoom(second);
    g.w.header().roomOrder = {1, 0};  // the first room is added last by Build
    const EngineOutcome run = Play(g.Build(), {"first ", "second "});
    EXPECT_EQ(run.status, 0) << run.all;
    const std::vector<std::string>& l = run.lines;
    EXPECT_NEAR(NumberAfter(l, "first y "), 108 + 100.0 / 3600 * 1830, 0.02) << run.all;
    EXPECT_NEAR(NumberAfter(l, "first vy "), 100, 0.02) << run.all;
    EXPECT_NEAR(NumberAfter(l, "first speed "), 100.0 / 30, 0.006) << run.all;
    EXPECT_NEAR(NumberAfter(l, "second y "), 108 + 100.0 / 3600 * 1830, 0.02) << run.all;
    EXPECT_NEAR(NumberAfter(l, "second vy "), 100, 0.02) << run.all;
    EXPECT_NEAR(NumberAfter(l, "second speed "), 100.0 / 30, 0.006) << run.all;
}

// physics_draw_debug draws a distance joint as a line between its anchors and a rope (a
// distance joint in the library too) not at all: the pixel halfway along each is read back.
TEST_F(PhysicsEngineTest, DebugDrawingShowsADistanceJointAndNoRope) {
    FallRoom g;
    g.room.gravityY = 0;
    g.w.AddObject(Ball("obj_anchor", 0, {}));
    auto ball = [&](const std::string& label, int y) {
        return Ball("obj_" + label, 0.5f,
                    {{0, 0, Code(g.w, "pwl_" + label + "_create", Set("self.frame", 0))},
                     {3, 0,
                      Code(g.w, "pwl_" + label + "_step",
                           Counter() + IfEquals("self.frame", 2,
                                                Do("draw_clear", {0}) + Do("draw_set_colour", {0xFFFF00}) +
                                                    Call("physics_draw_debug") + Pixel(label + " middle ", 158, y) +
                                                    Pixel(label + " below ", 158, y + 1)))}});
    };
    g.w.AddObject(ball("distance", 108));
    g.w.AddObject(ball("rope", 308));
    ObjectDef ctl;
    ctl.name = "obj_ctl";
    ctl.events = {{0, 0,
                   Code(g.w, "pwl_ctl_create",
                        Set("self.frame", 0) +
                            Do("physics_joint_distance_create", {100001, 100002, 108, 108, 208, 108, 0}) +
                            Do("physics_joint_rope_create", {100003, 100004, 108, 308, 208, 308, 120, 0}))},
                  {3, 0, Code(g.w, "pwl_ctl_step", Counter() + IfEquals("self.frame", 3, Call("game_end")))}};
    g.w.AddObject(ctl);
    g.room.instances = {At(0, 100001, 100, 100), At(1, 100002, 200, 100), At(0, 100003, 100, 300),
                        At(2, 100004, 200, 300), At(3, 100005, 0, 0)};
    const EngineOutcome run = Play(g.Build(), {"distance ", "rope "});
    EXPECT_EQ(run.status, 0) << run.all;
    // A line on row y lights row y or y + 1 by the rasteriser's rule.
    const std::vector<std::string>& l = run.lines;
    EXPECT_TRUE(NumberAfter(l, "distance middle ") == 0xFFFF00 || NumberAfter(l, "distance below ") == 0xFFFF00)
        << run.all;
    EXPECT_EQ(NumberAfter(l, "rope middle "), 0) << run.all;
    EXPECT_EQ(NumberAfter(l, "rope below "), 0) << run.all;
}
