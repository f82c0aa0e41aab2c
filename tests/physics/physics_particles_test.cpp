// The physics particle system: the built-ins' bookkeeping (group ids, shapes, flags by
// category, deletion and index shifts, buffer copies, colours, error texts) and the
// simulation (gravity, walls, rigid groups, particles resting on fixtures they never enter
// and never push).
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/ds_pools.h"
#include "io/buffer.h"
#include "physics/physics_builtins.h"
#include "physics/physics_checks.h"
#include "physics/physics_fixture.h"
#include "physics/physics_object.h"
#include "physics/physics_particle_builtins.h"
#include "physics/physics_particles.h"
#include "physics/physics_world.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/script_fixture.h"
#include "script/world_services.h"
#include "support/builtin_call.h"
#include "world/room.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;

// Drives the built-ins by name, as a script would, against a temporary room installed in
// g_RunRoom. The room starts without a physics world, which the no-world test depends on, so the
// other tests call MakeWorld first.
class PhysicsParticleBuiltinsTest : public ::testing::Test {
protected:
    // The function table is emptied before the physics rows are registered, so names left by an
    // earlier test cannot answer a lookup. The result is set to undefined here because Call frees
    // it before its first use.
    void SetUp() override {
        Code_Function_Free();
        Physics_Install();
        Physics_RegisterFunctions();
        savedRoom = g_RunRoom;
        room = new CRoom();
        room->speed = 60;
        g_RunRoom = room;
        RValue_SetUndefined(&result);
    }
    // The world is deleted and its pointer cleared while the room still exists. The assert handler
    // must come off here: a test that turns debug mode on may end without removing it, and the
    // next test would then get errors where it expects quiet refusals.
    void TearDown() override {
        delete room->physicsWorld;
        room->physicsWorld = nullptr;
        delete room;
        g_RunRoom = savedRoom;
        RValue_Free(&result);
        Code_Function_Free();
        PhysicsFixture_DeleteAll();
        Physics_RemoveAssertHandler();
    }
    // Returns the text of the error raised, or "" when there was none, while the built-in's value
    // stays in the result until the next Call. The arguments are freed here, so callers pass fresh
    // values and keep none of them.
    std::string Call(const char* name, std::vector<RValue> args) {
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        const std::string error = ErrorOf([&] {
            EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data(), nullptr, nullptr))
                << name;
        });
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    // Reads the numeric member without checking the value's kind, so it is meaningful only after a
    // built-in that answers with a real.
    double Result() const { return result.val; }
    // The scale is 0.1 metre a pixel, so 10 pixels are 1 metre in the expectations that follow. A
    // failed ASSERT leaves this helper only, not the test that called it.
    void MakeWorld() {
        ASSERT_EQ(Call("physics_world_create", {Real(0.1)}), "");
        world = room->physicsWorld;
        particles = world->particles.get();
    }
    // Returns the new particle's index, or -1 when the maximum count is reached. The colour has
    // three different bytes so that a swapped channel shows up in the data copy test.
    int Particle(double x, double y, int flags = 0, int category = 0, double alpha = 1) {
        Call("physics_particle_create",
             {Real(flags), Real(x), Real(y), Real(0), Real(0), Real(0x332211), Real(alpha), Real(category)});
        return static_cast<int>(Result());
    }
    // A box group of half extents (pixels) at (x, y); the particle radius is 1 pixel.
    int BoxGroup(double x, double y, double hw, double hh, int groupFlags = 0, int flags = 0) {
        // The last argument tags the particles with category 7, which lets the join test tell
        // group particles from the lone one.
        Call("physics_particle_group_begin", {Real(flags), Real(groupFlags), Real(x), Real(y), Real(0), Real(0), Real(0),
                                              Real(0), Real(0xFFFFFF), Real(1), Real(1), Real(7)});
        Call("physics_particle_group_box", {Real(hw), Real(hh), Real(0)});
        // The id has to be read after this call, since the end built-in is the one that answers
        // with it.
        EXPECT_EQ(Call("physics_particle_group_end", {}), "");
        return static_cast<int>(Result());
    }

    CRoom* room = nullptr;
    CRoom* savedRoom = nullptr;
    // Both pointers are borrowed: the room's teardown deletes the world, and the world owns the
    // particles. They stay null until MakeWorld runs.
    CPhysicsWorld* world = nullptr;
    CPhysicsParticles* particles = nullptr;
    RValue result;
};

TEST_F(PhysicsParticleBuiltinsTest, WithoutAWorldEachRowReportsItsOwnName) {
    // The row is the registered name to call and the name is what the error text carries. They
    // differ for several rows, such as the two draw rows, which share one text.
    const struct {
        const char* row;
        const char* name;
    } cases[] = {
        {"physics_particle_group_end", "physics_particle_group_end"},
        {"physics_particle_draw", "physics_particles_draw"},
        {"physics_particle_draw_ext", "physics_particles_draw"},
        {"physics_particle_get_data", "physics_particle_data"},
        {"physics_particle_get_damping", "physics_particle_damping"},
        {"physics_particle_get_density", "physics_particle_density"},
        {"physics_particle_get_gravity_scale", "physics_particle_gravity_scale"},
        {"physics_particle_get_max_count", "physics_particle_max_count"},
        {"physics_particle_get_radius", "physics_particle_radius"},
        {"physics_particle_set_radius", "physics_particle_set_radius"},
        {"physics_particle_group_get_ang_vel", "physics_particle_group_get_ang_vel"},
        {"physics_particle_count", "physics_particle_count"},
    };
    int count = 0;
    const PhysicsBuiltinRow* rows = Physics_BuiltinRows(&count);
    for (const auto& c : cases) {
        // The argument count comes from the table, so the test follows a row whose count changes.
        // Starting from -1 makes a row missing from the table fail the check below instead of
        // being called with no arguments.
        int argc = -1;
        for (int i = 0; i < count; ++i)
            if (std::strcmp(rows[i].name, c.row) == 0) argc = rows[i].argc;
        ASSERT_GE(argc, 0) << c.row;
        std::vector<RValue> args;
        for (int a = 0; a < argc; ++a) args.push_back(Real(1));
        EXPECT_EQ(Call(c.row, std::move(args)),
                  std::string(c.name) + "() The current room does not have a physics world representation");
        // The answer is -1 even though the call also raised an error.
        EXPECT_EQ(Result(), -1) << c.row;
    }
}

TEST_F(PhysicsParticleBuiltinsTest, GroupIdsTakeTheFirstFreeSlotAndTheTableGrowsByHalf) {
    MakeWorld();
    Call("physics_particle_set_radius", {Real(1)});
    EXPECT_EQ(BoxGroup(0, 0, 4, 4), 0);
    // Growth from an empty table follows the same formula as below: (0 * 3 + 3) / 2 is 1 in whole
    // numbers.
    EXPECT_EQ(particles->TableSize(), 1);
    // Deleting a group frees its id at once, without a step of the world, which is why the next
    // group gets 0 again.
    Call("physics_particle_group_delete", {Real(0)});
    EXPECT_EQ(BoxGroup(0, 0, 4, 4), 0);  // reused
    EXPECT_EQ(BoxGroup(0, 0, 4, 4), 1);
    EXPECT_EQ(particles->TableSize(), 3);  // (1 * 3 + 3) / 2
    // Ids 0 and 1 are in use in a table of 3. Freeing 0 leaves slots 0 and 2, which the next two
    // groups take in that order; the group after them finds the table full and makes it grow.
    Call("physics_particle_group_delete", {Real(0)});
    EXPECT_EQ(BoxGroup(0, 0, 4, 4), 0);
    EXPECT_EQ(BoxGroup(0, 0, 4, 4), 2);
    EXPECT_EQ(BoxGroup(0, 0, 4, 4), 3);
    EXPECT_EQ(particles->TableSize(), 6);  // (3 * 3 + 3) / 2
    // An end without a new begin or shape makes an identical group.
    Call("physics_particle_group_count", {Real(2)});
    const double n = Result();
    // Groups 2 and 3 were built from the same arguments, so their counts must agree. This check
    // keeps two empty groups from passing as equal.
    EXPECT_GT(n, 0);
    Call("physics_particle_group_count", {Real(3)});
    EXPECT_EQ(Result(), n);
    // Queries of ids not in use answer 0; a free or out-of-range delete is ignored.
    for (double id : {-1.0, 4.0, 99.0}) {
        // With ids 0 to 3 in use and 6 slots, -1 lies below the table, 4 is a free slot inside it
        // and 99 lies beyond its end.
        Call("physics_particle_group_get_mass", {Real(id)});
        EXPECT_EQ(Result(), 0) << id;
        EXPECT_EQ(Call("physics_particle_group_delete", {Real(id)}), "");
    }
}

TEST_F(PhysicsParticleBuiltinsTest, ShapesFollowTheirRules) {
    MakeWorld();
    // A zero half extent becomes 1 pixel first.
    Call("physics_particle_group_box", {Real(0), Real(0), Real(0)});
    ASSERT_EQ(particles->shape.kind, ParticleShape::POLYGON);
    for (const b2Vec2& v : particles->shape.points) {
        // Only the size of each coordinate is compared, since the corners lie on both sides of the
        // centre. One pixel is 0.1 metre.
        EXPECT_FLOAT_EQ(std::fabs(v.x), 0.1f);
        EXPECT_FLOAT_EQ(std::fabs(v.y), 0.1f);
    }
    Call("physics_particle_group_circle", {Real(-30), Real(0)});
    EXPECT_EQ(particles->shape.kind, ParticleShape::CIRCLE);
    // The sign of the radius is dropped: -30 pixels become 3 metres.
    EXPECT_FLOAT_EQ(particles->shape.radius, 3.0f);
    // Points go to a polygon only, and only the first eight.
    Call("physics_particle_group_add_point", {Real(1), Real(1), Real(0)});
    EXPECT_TRUE(particles->shape.points.empty());
    Call("physics_particle_group_polygon", {Real(0)});
    for (int i = 0; i < 9; ++i) {
        // Nine points spread evenly round a circle are convex and in order, so the limit of eight
        // is the only reason left for the last one to be dropped.
        const double a = i * 2 * M_PI / 9;
        Call("physics_particle_group_add_point", {Real(100 * std::cos(a)), Real(100 * std::sin(a)), Real(0)});
    }
    EXPECT_EQ(particles->shape.points.size(), 8u);
    // Fewer than three points: the box of half extents 1 metre, reported in debug mode.
    Call("physics_particle_group_polygon", {Real(0)});
    Call("physics_particle_group_add_point", {Real(1), Real(1), Real(0)});
    Call("physics_particle_group_end", {});
    // Outside debug mode the replacement is silent and the group is still made, hence a valid id.
    EXPECT_GE(Result(), 0);
    EXPECT_FLOAT_EQ(particles->shape.hull[2].x, 1.0f);
    // The handler turns on debug reporting. The shape still holds its single point, so ending the
    // group again meets the same condition, this time with an error. The handler stays on for the
    // oversized box below.
    Physics_InstallAssertHandler();
    EXPECT_NE(Call("physics_particle_group_end", {}), "");
    // A shape too large to fill within a frame is refused, not filled.
    Call("physics_particle_set_radius", {Real(0.001)});
    // The box is 2,000,000 pixels wide, which is 10^9 diameters of a particle of radius 0.001
    // pixel.
    Call("physics_particle_group_box", {Real(1e6), Real(1e6), Real(0)});
    // The count is taken first because a refusal must leave no partly filled group behind.
    const int before = particles->Count();
    EXPECT_NE(Call("physics_particle_group_end", {}), "");
    EXPECT_EQ(particles->Count(), before);
}

TEST_F(PhysicsParticleBuiltinsTest, FlagsByIndexAndByCategory) {
    MakeWorld();
    world->SetGravity(0, 0);
    Particle(0, 0, 0, 5);
    Particle(10, 0, 0, 6);
    Particle(20, 0, 0, 5);
    // Particles 0 and 2 carry category 5, so particle 1 must keep its flags.
    Call("physics_particle_set_category_flags", {Real(5), Real(0x20)});
    EXPECT_EQ(particles->Flags(0), 0x20u);
    EXPECT_EQ(particles->Flags(1), 0u);
    EXPECT_EQ(particles->Flags(2), 0x20u);
    // No particle here has category 0, yet each of them changes: 0 selects every category. The
    // earlier 0x20 is also gone, so the flags are replaced and not combined.
    Call("physics_particle_set_category_flags", {Real(0), Real(0x40)});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(particles->Flags(i), 0x40u);
    Call("physics_particle_set_flags", {Real(1), Real(0x80)});
    // Index 3 is one past the last of the three particles, the nearest index that must be refused.
    Call("physics_particle_set_flags", {Real(3), Real(0x1)});  // out of range: nothing
    EXPECT_EQ(particles->Flags(1), 0x80u);
    Call("physics_particle_count", {});
    EXPECT_EQ(Result(), 3);
}

TEST_F(PhysicsParticleBuiltinsTest, DeletedParticlesGoAtTheNextStepWithIndicesShifted) {
    MakeWorld();
    // Without gravity the particles stay where they were made, so the box region after the first
    // step still finds its target at x = 200.
    world->SetGravity(0, 0);
    // Positions 0, 50, 100, 150 and 200 get categories 1 to 5, which identify the particles once
    // their indices shift. Deleting index 1 removes category 2 and the circle at 150 removes
    // category 4, leaving 1, 3 and 5.
    for (int i = 0; i < 5; ++i) Particle(i * 50, 0, 0, i + 1);
    Call("physics_particle_delete", {Real(1)});
    Call("physics_particle_delete_region_circle", {Real(150), Real(0), Real(10)});
    Call("physics_particle_count", {});
    EXPECT_EQ(Result(), 5);  // still there until the step
    // The step is what carries out the pending deletions; until then the count and the indices
    // stay as they were.
    world->Update(60, false, room);
    ASSERT_EQ(particles->Count(), 3);
    EXPECT_EQ(particles->Category(0), 1);
    EXPECT_EQ(particles->Category(1), 3);
    EXPECT_EQ(particles->Category(2), 5);
    Call("physics_particle_delete_region_box", {Real(200), Real(0), Real(5), Real(5)});
    world->Update(60, false, room);
    ASSERT_EQ(particles->Count(), 2);
    EXPECT_EQ(particles->Category(1), 3);
}

// The polygon's numbers come from the list, however few arguments the built-in was given.
TEST_F(PhysicsParticleBuiltinsTest, APolygonFromAListDeletesWhatLiesInsideIt) {
    MakeWorld();
    world->SetGravity(0, 0);
    Particle(0, 0, 0, 1);
    Particle(100, 0, 0, 2);
    const int list = DsList_Create();
    // Four x, y pairs form a square from (90, -10) to (110, 10). It holds the particle at x = 100
    // and leaves out the one at the origin.
    for (const int n : {90, -10, 110, -10, 110, 10, 90, 10}) DsList_AddInt64(list, n);
    EXPECT_EQ(Call("physics_particle_delete_region_poly", {Real(list)}), "");
    world->Update(60, false, room);
    ASSERT_EQ(particles->Count(), 1);
    EXPECT_EQ(particles->Category(0), 1);
    // TearDown does not free data structures, so the list has to go here.
    DS_FreeAll();
}

TEST_F(PhysicsParticleBuiltinsTest, GroupsStayContiguousThroughJoinsAndEmptyGroupsGo) {
    MakeWorld();
    world->SetGravity(0, 0);
    Call("physics_particle_set_radius", {Real(1)});
    const int a = BoxGroup(0, 0, 3, 3);
    // The lone particle sits between the two groups on purpose: the join cannot keep the merged
    // group contiguous without moving it.
    Particle(500, 500, 0, 99);
    const int b = BoxGroup(100, 0, 3, 3);
    // The counts are saved before the join, because the second group no longer exists after it.
    const int na = particles->Group(a)->count, nb = particles->Group(b)->count;
    ASSERT_GT(na, 0);
    ASSERT_GT(nb, 0);
    Call("physics_particle_group_join", {Real(a), Real(b)});
    EXPECT_EQ(particles->Group(b), nullptr);  // the id is free
    // The group is looked up again after the join, since a pointer taken earlier may no longer
    // match the table.
    const ParticleGroup* g = particles->Group(a);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->count, na + nb);
    EXPECT_EQ(particles->Category(0), 99);  // the lone particle moved ahead of the group
    for (int i = g->first; i < g->first + g->count; ++i) EXPECT_EQ(particles->Category(i), 7);
    // A group whose particles all go is removed at the next step and frees its id.
    for (int i = g->first; i < g->first + g->count; ++i) Call("physics_particle_delete", {Real(i)});
    world->Update(60, false, room);
    EXPECT_EQ(particles->Group(a), nullptr);
    EXPECT_EQ(particles->Count(), 1);
    // A group made without a shape is empty and goes at the next step too.
    Call("physics_particle_group_begin", {Real(0), Real(0), Real(0), Real(0), Real(0), Real(0), Real(0), Real(0),
                                          Real(0), Real(1), Real(1), Real(0)});
    // A default shape replaces anything the earlier box calls left, so the end built-in has
    // nothing to fill.
    particles->shape = ParticleShape{};
    Call("physics_particle_group_end", {});
    const int empty = static_cast<int>(Result());
    ASSERT_NE(particles->Group(empty), nullptr);
    world->Update(60, false, room);
    EXPECT_EQ(particles->Group(empty), nullptr);
}

TEST_F(PhysicsParticleBuiltinsTest, DataCopiesWriteTheSelectedFieldsAndKeepThePosition) {
    MakeWorld();
    Particle(10, 20, 0x20, 4, 1.5);
    Particle(30, 40, 0, 5);
    Particle(50, 60, 0, 6);
    const int buffer = Buffer_Create(64, eBuffer_Grow, 1);
    IBuffer* b = Buffer_Get(buffer);
    ASSERT_NE(b, nullptr);
    // Starting at byte 4 tests two rules at once: the copy begins at the buffer's current
    // position, and that position is unchanged afterwards.
    b->Seek(0, 4);
    EXPECT_EQ(Call("physics_particle_get_data", {Real(buffer), Real(2)}), "");
    EXPECT_EQ(b->Position(), 4);
    float xy[6];
    // The mask 2 selects positions alone, so three particles give six floats, 24 bytes from offset
    // 4. They come back in pixels after being held in metres, which is why the comparison below
    // has a tolerance.
    std::memcpy(xy, b->Data() + 4, sizeof xy);
    const float expected[6] = {10, 20, 30, 40, 50, 60};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(xy[i], expected[i], 1e-4) << i;
    // One particle, every field: flags, position, velocity, colour (alpha 1.5 keeps byte 126), category.
    b->Seek(0, 0);
    EXPECT_EQ(Call("physics_particle_get_data_particle", {Real(0), Real(buffer), Real(31)}), "");
    // The mask 31 sets the five lowest bits, one for each field. Flags, colour and category take
    // one word each, position and velocity two each, so seven words in all.
    uint32_t words[7];
    std::memcpy(words, b->Data(), sizeof words);
    EXPECT_EQ(words[0], 0x20u);
    // The script colour 0x332211 has its outer bytes exchanged in the copy: 0x11 moves to the
    // third byte and 0x33 to the lowest. Alpha 1.5 gives 1.5 * 255 = 382.5, cut to 382, whose low
    // byte is 382 - 256 = 126.
    EXPECT_EQ(words[5], (126u << 24) | (0x11u << 16) | (0x22u << 8) | 0x33u);
    EXPECT_EQ(static_cast<int32_t>(words[6]), 4);
    EXPECT_EQ(PhysicsParticle_AlphaByte(1.5f), 126);
    // Errors: no buffer; an index out of range writes nothing.
    EXPECT_EQ(Call("physics_particle_get_data", {Real(buffer + 50), Real(2)}), "Illegal Buffer Index " + std::to_string(buffer + 50));
    // The pattern makes an unwanted write visible. The position is still 0, so a copy for the
    // missing particle 9 would begin on these bytes.
    std::memset(b->Data(), 0xAB, 8);
    Call("physics_particle_get_data_particle", {Real(9), Real(buffer), Real(31)});
    EXPECT_EQ(b->Data()[0], 0xAB);
    Buffer_Free(buffer);
}

TEST_F(PhysicsParticleBuiltinsTest, ParametersConvertAndRefuseWhatWouldBreakTheStep) {
    MakeWorld();
    Call("physics_particle_set_radius", {Real(5)});
    Call("physics_particle_get_radius", {});
    EXPECT_NEAR(Result(), 5, 1e-5);
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) Call("physics_particle_set_radius", {Real(bad)});
    // The radius is still the 5 pixels set first, 0.5 metre: zero, negative, NaN and infinite
    // values were all refused without replacing it.
    EXPECT_FLOAT_EQ(particles->Radius(), 0.5f);
    Call("physics_particle_set_density", {Real(0)});
    EXPECT_EQ(particles->density, 1.0f);
    Call("physics_particle_set_max_count", {Real(2)});
    EXPECT_GE(Particle(0, 0), 0);
    EXPECT_GE(Particle(0, 0), 0);
    // The third creation goes over the maximum of 2 and answers -1 instead of an index.
    EXPECT_EQ(Particle(0, 0), -1);
    Call("physics_particle_set_max_count", {Real(1)});  // below the particles that exist
    Call("physics_particle_get_max_count", {});
    // A maximum of 1 cannot hold while two particles exist, so it reads back as 2.
    EXPECT_EQ(Result(), 2);
}

// ---- the simulation ------------------------------------------------------------------------

b2Body* StaticBox(b2World* w, float x, float y, float hw, float hh) {
    // The fixture keeps only the address of this filter, so it is static to outlive the function.
    // All category and mask bits are set and the group is 0, so the filter itself excludes
    // nothing.
    static PhysicsFixtureFilter all{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    b2BodyDef bd;
    bd.position.Set(x, y);
    b2Body* b = w->CreateBody(&bd);
    b2PolygonShape s;
    s.SetAsBox(hw, hh);
    b2FixtureDef fd;
    fd.shape = &s;
    fd.userData.pointer = reinterpret_cast<uintptr_t>(&all);
    b->CreateFixture(&fd);
    return b;
}

TEST(PhysicsParticleStepTest, GravityAndWallsIntegrateAsTheStepSays) {
    // Here the world is used without a room or the built-ins, so positions are in metres. At 60
    // steps a second and 60 frames a second, each Update makes one step of 1/60 second.
    CPhysicsWorld w(0.1f, 60);
    w.SetGravity(0, 10);
    CPhysicsParticles& p = *w.particles;
    p.gravityScale = 0.5f;
    p.CreateParticle(0, b2Vec2(0, 0), b2Vec2(1, 0), {}, 0);
    // The wall particle is given a velocity so that its staying in place is a real test, not the
    // result of having nothing to move it.
    p.CreateParticle(kParticleWall, b2Vec2(50, 0), b2Vec2(3, 3), {}, 0);
    w.Update(60, false, nullptr);
    const float dt = 1.0f / 60.0f;
    // Gravity 10 times the scale 0.5 gives 5 metres per second squared, applied for one step.
    EXPECT_FLOAT_EQ(p.Velocity(0).y, dt * 5.0f);
    // The position already includes the velocity gained in this same step. If positions moved
    // before velocities, y would still be 0 here.
    EXPECT_FLOAT_EQ(p.Position(0).y, dt * dt * 5.0f);
    EXPECT_FLOAT_EQ(p.Position(0).x, dt);
    for (int i = 0; i < 120; ++i) w.Update(60, false, nullptr);
    EXPECT_EQ(p.Position(1).x, 50.0f);
    EXPECT_EQ(p.Position(1).y, 0.0f);
}

TEST(PhysicsParticleStepTest, FiveHundredPouredParticlesRestAboveTheBoxAndPushNoBody) {
    CPhysicsWorld w(0.1f, 60);
    w.SetGravity(0, 10);
    b2World* bw = w.World();
    StaticBox(bw, 0, 20, 10, 1);   // floor, top at y = 19
    // The inner faces lie at x = -10 and x = 10, the bounds checked at the end.
    StaticBox(bw, -11, 10, 1, 10);  // side walls
    StaticBox(bw, 11, 10, 1, 10);
    // A dynamic body in their way, without gravity: particles push no body.
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    // With no gravity of its own, the crate could be moved only by the particles, so exact
    // comparisons of its speed and height are possible.
    bd.gravityScale = 0;
    bd.position.Set(0, 12);
    b2Body* crate = bw->CreateBody(&bd);
    b2PolygonShape cs;
    cs.SetAsBox(1, 1);
    static PhysicsFixtureFilter all{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    b2FixtureDef cf;
    cf.shape = &cs;
    // The density gives the crate a mass, so a push from the particles would show as motion.
    cf.density = 1;
    cf.userData.pointer = reinterpret_cast<uintptr_t>(&all);
    crate->CreateFixture(&cf);
    CPhysicsParticles& p = *w.particles;
    ASSERT_TRUE(p.SetRadius(0.15f));
    // Twelve full rows of 40 and one of 20 fill x from -8 to 7.6 and y from 2 to 6.8, clear of the
    // walls and above the crate. The spacing of 0.4 exceeds the diameter of 0.3, so no particles
    // overlap at the start.
    for (int i = 0; i < 500; ++i)
        p.CreateParticle(0, b2Vec2(-8.0f + 0.4f * static_cast<float>(i % 40), 2.0f + 0.4f * static_cast<float>(i / 40)),
                         b2Vec2(0, 0), {}, 0);
    // 1,200 frames are 20 seconds of simulation, time to fall, spread round the crate and settle.
    for (int f = 0; f < 1200; ++f) w.Update(60, false, nullptr);
    EXPECT_EQ(crate->GetLinearVelocity().Length(), 0.0f);
    EXPECT_EQ(crate->GetPosition().y, 12.0f);
    float fastest = 0;
    for (int i = 0; i < p.Count(); ++i) {
        const b2Vec2 q = p.Position(i);
        EXPECT_LT(q.y, 19.0f) << i;
        EXPECT_GT(q.x, -10.0f) << i;
        EXPECT_LT(q.x, 10.0f) << i;
        // Every body in this world has exactly one fixture, so testing the first in the list
        // covers them all, the crate included.
        for (b2Body* b = bw->GetBodyList(); b; b = b->GetNext())
            EXPECT_FALSE(b->GetFixtureList()->TestPoint(q)) << i;
        fastest = std::max(fastest, p.Velocity(i).Length());
    }
    EXPECT_EQ(p.Count(), 500);
    float sum = 0;
    for (int i = 0; i < p.Count(); ++i) sum += p.Velocity(i).Length();
    EXPECT_LT(sum / static_cast<float>(p.Count()), 0.1f);  // settled
    // The bound on the fastest is looser than the one on the average, which allows a few particles
    // to be still shifting in a settled heap.
    EXPECT_LT(fastest, 1.0f);
}

TEST(PhysicsParticleStepTest, ARigidGroupKeepsItsDistancesAsItFallsAndTurns) {
    CPhysicsWorld w(0.1f, 60);
    w.SetGravity(0, 10);
    StaticBox(w.World(), 0, 20, 20, 1);
    CPhysicsParticles& p = *w.particles;
    ASSERT_TRUE(p.SetRadius(0.1f));
    // The group is described directly through the definition, in metres and radians, rather than
    // through the built-ins. The starting angle and spin make the group turn as it falls, which a
    // test of falling alone would miss.
    p.def.groupFlags = kGroupRigid;
    p.def.position = b2Vec2(0, 10);
    p.def.angle = 0.3f;
    p.def.angularVelocity = 1.0f;
    p.shape.kind = ParticleShape::POLYGON;
    p.shape.hull = Particles_Hull({b2Vec2(-1, -0.5f), b2Vec2(1, -0.5f), b2Vec2(1, 0.5f), b2Vec2(-1, 0.5f)});
    const int id = p.CreateGroup();
    ASSERT_EQ(id, 0);
    const ParticleGroup* g = p.Group(id);
    ASSERT_GT(g->count, 20);
    // The first, last and middle particles stand for the whole group; the count above 20 makes
    // them three different ones.
    const int a = g->first, b = g->first + g->count - 1, c = g->first + g->count / 2;
    const float ab = b2Distance(p.Position(a), p.Position(b)), ac = b2Distance(p.Position(a), p.Position(c));
    for (int f = 0; f < 300; ++f) w.Update(60, false, nullptr);
    // The group starts around y = 10 and the floor's top is at y = 19, so passing 15 shows that it
    // really fell before the distances are compared.
    EXPECT_GT(p.Position(a).y, 15.0f);  // it fell onto the floor
    EXPECT_NEAR(b2Distance(p.Position(a), p.Position(b)), ab, 0.02f * ab);
    EXPECT_NEAR(b2Distance(p.Position(a), p.Position(c)), ac, 0.02f * ac);
}

TEST(PhysicsParticleStepTest, HeldPairsAreEveryNeighbourWithinReachInIndexOrder) {
    CPhysicsParticles p;
    ASSERT_TRUE(p.SetRadius(0.1f));
    // Particles are held together below 1.25 diameters, which is 0.25 metre for a radius of 0.1.
    const float reach = 1.25f * 2.0f * 0.1f;
    // Every pair of a group's particles, scanned the slow way.
    auto everyPair = [&](const ParticleGroup& g, float strength) {
        // Taking a in rising order and b from a + 1 lists each pair once, sorted by a and then b.
        // The stored pairs are compared position by position, so this order is part of what is
        // tested.
        std::vector<CPhysicsParticles::ParticlePair> all;
        for (int a = g.first; a < g.first + g.count; ++a)
            for (int b = a + 1; b < g.first + g.count; ++b) {
                const float d = b2Distance(p.Position(a), p.Position(b));
                if (d < reach) all.push_back({a, b, d, strength});
            }
        return all;
    };
    // A loose group first, so the held ones do not start at index 0; then a turned springy
    // circle and a solid polygon far from the origin (negative cells included).
    p.shape.kind = ParticleShape::CIRCLE;
    p.shape.radius = 0.5f;
    ASSERT_GE(p.CreateGroup(), 0);
    struct Case {
        uint32_t flags, groupFlags;
        b2Vec2 position;
        float angle, strength;
        bool circle;
    };
    // Three different reasons for holding pairs: a spring flag, a solid group and an elastic flag.
    // Each has its own strength, so a value carried over from an earlier group would be noticed.
    const Case cases[] = {{kParticleSpring, 0, b2Vec2(-3.3f, 2.7f), 0.7f, 0.5f, true},
                          {0, kGroupSolid, b2Vec2(-1000.25f, -733.5f), -1.1f, 1.0f, false},
                          {kParticleElastic, 0, b2Vec2(5, 5), 0.0f, 2.0f, false}};
    // Zero although a loose group already exists: the first size check therefore also proves that
    // the loose group added no pairs.
    size_t before = 0;
    for (const Case& c : cases) {
        p.def.flags = c.flags;
        p.def.groupFlags = c.groupFlags;
        p.def.position = c.position;
        p.def.angle = c.angle;
        p.def.strength = c.strength;
        p.shape.kind = c.circle ? ParticleShape::CIRCLE : ParticleShape::POLYGON;
        p.shape.radius = 1.3f;
        p.shape.hull = Particles_Hull({b2Vec2(-1.2f, -0.4f), b2Vec2(1.5f, -0.9f), b2Vec2(0.8f, 1.1f), b2Vec2(-0.6f, 1.3f)});
        const int id = p.CreateGroup();
        ASSERT_GE(id, 0);
        const std::vector<CPhysicsParticles::ParticlePair> want = everyPair(*p.Group(id), c.strength);
        // The lower bound guards against a group so small that comparing its pairs would prove
        // little.
        ASSERT_GT(want.size(), 100u);
        const auto& got = p.Pairs();
        // New pairs are appended behind those of earlier groups, so this group's own begin at the
        // old size.
        ASSERT_EQ(got.size(), before + want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            const auto& g = got[before + k];
            ASSERT_EQ(g.a, want[k].a) << k;
            ASSERT_EQ(g.b, want[k].b) << k;
            // Exact equality is intended: the resting length must be the distance between the
            // particles as they were placed, computed the same way.
            EXPECT_EQ(g.rest, want[k].rest) << k;
            EXPECT_EQ(g.strength, want[k].strength) << k;
        }
        before = got.size();
    }
    // A solid box of 400 x 500 particles: 200,000 particles, whose pairs a scan of every pair
    // would take about 2 * 10^10 distances to find. On the square fill every particle holds
    // its side and diagonal neighbours and nothing further.
    CPhysicsParticles big;
    ASSERT_TRUE(big.SetRadius(1.0f));
    big.def.groupFlags = kGroupSolid;
    big.shape.kind = ParticleShape::POLYGON;
    // The expected 400 by 500 particles mean a spacing of 600 / 400 = 1.5 metres, or 1.5 radii.
    big.shape.hull = Particles_Hull({b2Vec2(0, 0), b2Vec2(600, 0), b2Vec2(600, 750), b2Vec2(0, 750)});
    const int id = big.CreateGroup();
    ASSERT_GE(id, 0);
    const int w = 400, h = 500;
    ASSERT_EQ(big.Group(id)->count, w * h);
    // Side neighbours lie at 1.5 metres and diagonal ones at about 2.12, inside the reach of 2.5;
    // the next along a row is at 3. That gives 199,500 pairs along the rows, 199,600 along the
    // columns and 398,202 diagonals, 797,302 in all.
    EXPECT_EQ(big.Pairs().size(), static_cast<size_t>((w - 1) * h + w * (h - 1) + 2 * (w - 1) * (h - 1)));
}

}  // namespace
