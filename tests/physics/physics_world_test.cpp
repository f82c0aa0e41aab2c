// The physics world against raw Box2D (the same dt sequence gives identical positions), the
// 32-bit filter rule, fixture templates, the library precondition checks, and every built-in
// of the family fed hostile arguments with and without a world and debug mode.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>
#include <string>
#include <vector>

#include "core/console_capture.h"
#include "physics/physics_builtins.h"
#include "physics/physics_checks.h"
#include "physics/physics_debug_draw.h"
#include "physics/physics_fixture.h"
#include "physics/physics_joints.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/path.h"
#include "script/physics_hooks.h"
#include "script/path_table.h"
#include "script/runtime_error.h"
#include "script/script_fixture.h"
#include "script/world_services.h"
#include "support/builtin_call.h"
#include "world/event_lists.h"
#include "world/object_type.h"
#include "world/room.h"

namespace {

using script_test::ErrorOf;

// Boxes falling onto a static box and onto each other, made alike in both worlds.
PhysicsFixtureFilter g_all{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
void Populate(b2World& world, bool withFilter) {
    b2BodyDef gd;
    gd.position.Set(0, 20);
    b2Body* ground = world.CreateBody(&gd);
    b2PolygonShape gs;
    gs.SetAsBox(20, 1);
    b2FixtureDef gf;
    gf.shape = &gs;
    if (withFilter) gf.userData.pointer = reinterpret_cast<uintptr_t>(&g_all);
    ground->CreateFixture(&gf);
    for (int i = 0; i < 12; ++i) {
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        bd.position.Set(static_cast<float>(i % 4) * 1.1f - 2.0f, 10.0f - static_cast<float>(i / 4) * 1.5f);
        bd.angle = 0.1f * static_cast<float>(i);
        b2Body* b = world.CreateBody(&bd);
        b2PolygonShape s;
        s.SetAsBox(0.5f, 0.5f);
        b2FixtureDef fd;
        fd.shape = &s;
        fd.density = 1.0f;
        fd.friction = 0.3f;
        if (withFilter) fd.userData.pointer = reinterpret_cast<uintptr_t>(&g_all);
        b->CreateFixture(&fd);
    }
}

std::vector<float> Snapshot(const b2World& world) {
    std::vector<float> out;
    for (const b2Body* b = world.GetBodyList(); b; b = b->GetNext()) {
        out.push_back(b->GetPosition().x);
        out.push_back(b->GetPosition().y);
        out.push_back(b->GetAngle());
    }
    return out;
}

TEST(PhysicsWorldOracleTest, UpdatesStepExactlyAsRawBox2DWithTheSameDtSequence) {
    for (int speed : {30, 60, 120}) {
        for (int rate : {30, 40, 60}) {
            CPhysicsWorld ours(0.1f, speed);
            Populate(*ours.World(), true);
            b2World raw(b2Vec2(0.0f, 10.0f));
            Populate(raw, false);
            for (int frame = 0; frame < 90; ++frame) {
                ours.Update(rate, false, nullptr);
                float r = static_cast<float>(speed) / static_cast<float>(rate);
                const float dt = 1.0f / static_cast<float>(speed);
                while (r > 0.0f) {
                    raw.Step(r > 1.0f ? dt : r * dt, 10, 10);
                    r -= 1.0f;
                }
            }
            EXPECT_EQ(Snapshot(*ours.World()), Snapshot(raw)) << speed << " steps/s at " << rate << " frames/s";
        }
    }
}

// A huge update speed or iteration count makes a frame do at most 1,000 library steps of at
// most 1,000 iterations (the world runs slower than asked), exactly as raw Box2D stepped so.
TEST(PhysicsWorldOracleTest, AHugeUpdateSpeedOrIterationCountEndsTheFrameAtItsBound) {
    const struct {
        int speed, iterations;
    } cases[] = {{2000000000, 10}, {120000, 10}, {60, 2000000000}, {2000000000, 2000000000}};
    for (const auto& c : cases) {
        CPhysicsWorld ours(0.1f, c.speed);
        ours.iterations = c.iterations;
        Populate(*ours.World(), true);
        b2World raw(b2Vec2(0.0f, 10.0f));
        Populate(raw, false);
        for (int frame = 0; frame < 2; ++frame) {
            ours.Update(60, false, nullptr);
            float r = static_cast<float>(c.speed) / 60.0f;
            const float dt = 1.0f / static_cast<float>(c.speed);
            const int iterations = std::min(c.iterations, 1000);
            for (int n = 0; r > 0.0f && n < 1000; ++n) {
                raw.Step(r > 1.0f ? dt : r * dt, iterations, iterations);
                r -= 1.0f;
            }
        }
        EXPECT_EQ(Snapshot(*ours.World()), Snapshot(raw)) << c.speed << " steps/s, " << c.iterations << " iterations";
    }
}

TEST(PhysicsWorldOracleTest, TwoRunsHashEveryBodyAlikeAfter600Frames) {
    auto run = [] {
        CPhysicsWorld w(0.1f, 60);
        Populate(*w.World(), true);
        for (int f = 0; f < 600; ++f) w.Update(60, false, nullptr);
        const std::vector<float> s = Snapshot(*w.World());
        uint64_t h = 1469598103934665603ull;
        for (float v : s) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            h = (h ^ bits) * 1099511628211ull;
        }
        return h;
    };
    EXPECT_EQ(run(), run());
}

TEST(PhysicsWorldOracleTest, ARateAtOrBelowZeroAndAPausedWorldDoNotStep) {
    CPhysicsWorld w(0.1f, 60);
    Populate(*w.World(), true);
    const std::vector<float> before = Snapshot(*w.World());
    w.Update(0, false, nullptr);
    w.Update(-5, false, nullptr);
    w.paused = true;
    w.Update(60, false, nullptr);
    EXPECT_EQ(Snapshot(*w.World()), before);
    w.paused = false;
    w.Update(60, false, nullptr);
    EXPECT_NE(Snapshot(*w.World()), before);
}

TEST(PhysicsFilterTest, ThirtyTwoBitCategoriesMasksAndGroupsDecideTouching) {
    struct Case {
        PhysicsFixtureFilter a, b;
        bool touch;
    } cases[] = {
        {{1u << 31, 1u << 30, 0}, {1u << 30, 1u << 31, 0}, true},   // the high bits count
        {{1u << 31, 1u << 30, 0}, {1u << 30, 1u << 29, 0}, false},  // one side's mask misses
        {{0, 0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0}, false},           // no category touches nothing
        {{0, 0, 3}, {0, 0, 3}, true},                                // a shared positive group always
        {{1, 1, -2}, {1, 1, -2}, false},                             // a shared negative group never
        {{1, 1, 2}, {1, 1, 3}, true},                                // different groups: the bits
        {{1, 0, 2}, {1, 1, 3}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Physics_FiltersCollide(c.a, c.b), c.touch);
        EXPECT_EQ(Physics_FiltersCollide(c.b, c.a), c.touch);
    }
}

TEST(PhysicsChecksTest, PolygonsAndChainsTheLibraryWouldAssertOnAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<b2Vec2> points;
        bool polygon, chainOpen, chainLoop;
    } cases[] = {
        {{{0, 0}, {1, 0}, {1, 1}}, true, true, true},
        {{{0, 0}, {1, 0}, {2, 0}}, false, true, true},             // collinear: no hull
        {{{0, 0}, {0, 0}, {1, 1}}, false, false, false},           // welded to two points
        {{{0, 0}, {1, 0}}, false, true, false},
        {{{0, 0}}, false, false, false},
        {{{0, 0}, {nan, 0}, {1, 1}}, false, false, false},
        {{{0, 0}, {inf, 0}, {1, 1}}, false, false, false},
        {{{0, 0}, {0.001f, 0}, {1, 1}}, false, false, false},      // closer than the slop: welded
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-2, 0}, {-2, -1}, {-1, -2}, {0, -3}}, false, true, true},  // 9 points
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.points.size());
        EXPECT_EQ(Physics_PolygonHullValid(c.points.data(), n), c.polygon) << n;
        EXPECT_EQ(Physics_ChainValid(c.points.data(), n, false), c.chainOpen) << n;
        EXPECT_EQ(Physics_ChainValid(c.points.data(), n, true), c.chainLoop) << n;
    }
}

TEST(PhysicsFixtureTest, IdsCountUpAndPointsFollowTheShapeRules) {
    CPhysicsFixture* a = PhysicsFixture_Create();
    CPhysicsFixture* b = PhysicsFixture_Create();
    EXPECT_EQ(b->id, a->id + 1);
    const int first = a->id;
    EXPECT_TRUE(PhysicsFixture_Delete(first));
    EXPECT_FALSE(PhysicsFixture_Delete(first));
    EXPECT_GT(PhysicsFixture_Create()->id, b->id);  // ids are never reused

    // Polygon: (0,0), (10,0), (10,10) is clockwise on screen; (0,10) third is anti-clockwise.
    b->SetPolygonShape();
    EXPECT_TRUE(b->AddPoint(0, 0));
    EXPECT_TRUE(b->AddPoint(10, 0));
    EXPECT_TRUE(b->AddPoint(10, 10));
    b->SetPolygonShape();
    EXPECT_TRUE(b->points.empty());
    EXPECT_TRUE(b->AddPoint(0, 0));
    EXPECT_TRUE(b->AddPoint(0, 10));
    EXPECT_NE(ErrorOf([&] { b->AddPoint(10, 10); }).find("is concave or ordered anti-clockwise"), std::string::npos);
    // Chains grow without limit; circles take no points.
    b->SetChainShape(false);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(b->AddPoint(static_cast<float>(i), 0));
    EXPECT_EQ(b->points.size(), 20u);
    b->SetCircleShape(1);
    EXPECT_FALSE(b->AddPoint(0, 0));
    CPhysicsFixture* none = PhysicsFixture_Create();
    EXPECT_EQ(ErrorOf([&] { none->AddPoint(0, 0); }), "physics_fixture_add_point called without shape having been set");
    PhysicsFixture_DeleteAll();
}

TEST(PhysicsFixtureTest, AStackEntryKeepsEightManifoldsAtMost) {
    ContactStackEntry e;
    b2Manifold m{};
    m.pointCount = 2;
    b2WorldManifold wm{};
    for (int i = 0; i < 10; ++i) e.AddManifold(m, wm);
    EXPECT_EQ(e.manifoldCount, 8);
}

// ---- built-ins ------------------------------------------------------------------------------

class PhysicsBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Code_Function_Free();
        Physics_Install();
        Physics_RegisterFunctions();
        savedRoom = g_RunRoom;
        room = new CRoom();
        room->speed = 60;
        g_RunRoom = room;
        self = CInstance::Create(100, 100, 100001, -1, false);
        Instance_Map().Insert(100001, self);
        RValue_SetUndefined(&result);
    }
    void TearDown() override {
        Physics_DestroyInstanceRecord(self);
        Instance_Map().Remove(100001);
        delete room->physicsWorld;
        room->physicsWorld = nullptr;
        delete self;
        delete room;
        g_RunRoom = savedRoom;
        RValue_Free(&result);
        Code_Function_Free();
        PhysicsFixture_DeleteAll();
        Physics_RemoveAssertHandler();
    }
    std::string Call(const char* name, std::vector<RValue> args) {
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        const std::string error = ErrorOf([&] {
            EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data(), self, self)) << name;
        });
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    double Result() const { return result.val; }
    void MakeWorld() { ASSERT_EQ(Call("physics_world_create", {script_test::Real(0.1)}), ""); }
    int BoxFixture(double density) {
        Call("physics_fixture_create", {});
        const int f = static_cast<int>(Result());
        Call("physics_fixture_set_box_shape", {script_test::Real(f), script_test::Real(8), script_test::Real(8)});
        Call("physics_fixture_set_density", {script_test::Real(f), script_test::Real(density)});
        return f;
    }

    CRoom* room = nullptr;
    CRoom* savedRoom = nullptr;
    CInstance* self = nullptr;
    RValue result;
};

TEST_F(PhysicsBuiltinsTest, TheNinetyEightRowsRegisterInOrderWithTheirCounts) {
    int count = 0;
    const PhysicsBuiltinRow* rows = Physics_BuiltinRows(&count);
    ASSERT_EQ(count, 98);
    EXPECT_STREQ(rows[0].name, "physics_world_create");
    EXPECT_STREQ(rows[97].name, "physics_particle_set_gravity_scale");
    EXPECT_EQ(rows[44].argc, 13);  // physics_joint_prismatic_create
    for (int i = 0; i < count; ++i) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(rows[i].name, &index)) << rows[i].name;
        EXPECT_EQ(Code_Function_GetArgCount(index), rows[i].argc) << rows[i].name;
        if (i > 0) {
            int previous = -1;
            Code_Function_Find(rows[i - 1].name, &previous);
            EXPECT_EQ(index, previous + 1) << rows[i].name;  // in registration order
        }
    }
}

TEST_F(PhysicsBuiltinsTest, WorldBuiltinsReportTheirErrors) {
    EXPECT_EQ(Call("physics_world_gravity", {script_test::Real(0), script_test::Real(1)}),
              "The current room does not have a physics world representation");
    EXPECT_EQ(Call("physics_pause_enable", {script_test::Real(1)}),
              "physics_pause_enable() The current room does not have a physics world representation");
    g_RunRoom = nullptr;
    EXPECT_EQ(Call("physics_world_gravity", {script_test::Real(0), script_test::Real(1)}),
              "No room is available to create a physics world for");
    g_RunRoom = room;
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL})
        EXPECT_NE(Call("physics_world_create", {script_test::Real(bad)}), "") << bad;
    EXPECT_EQ(room->physicsWorld, nullptr);
    MakeWorld();
    CPhysicsWorld* w = room->physicsWorld;
    EXPECT_EQ(w->updateSpeed, 60);
    Call("physics_world_create", {script_test::Real(0.5)});
    EXPECT_EQ(room->physicsWorld, w);  // kept, scale changed
    EXPECT_FLOAT_EQ(w->scale, 0.5f);
}

// In layer mode the world is made at, and the speed variables read, the game speed of the frame
// clock as it is now (truncated), not the speed the game file starts with.
TEST_F(PhysicsBuiltinsTest, InLayerModeTheWorldReadsTheCurrentGameSpeed) {
    const bool savedMode = g_LayersMode;
    double (*savedFPS)() = g_WorldHooks.getFPS;
    g_LayersMode = true;
    g_WorldHooks.getFPS = [] { return 30.9; };
    MakeWorld();
    EXPECT_EQ(room->physicsWorld->updateSpeed, 30);
    const int f = BoxFixture(1);
    Call("physics_fixture_bind", {script_test::Real(f), script_test::Real(100001)});
    self->physicsBody->body->SetLinearVelocity(b2Vec2(6, 0));  // 60 px/s at 0.1 m a pixel
    RValue out;
    Physics_GetVariable(self, PHY_SPEED_X, 0, &out);
    EXPECT_NEAR(out.val, 2, 1e-5);  // pixels a frame at 30 frames a second
    RValue value = script_test::Real(1);
    Physics_SetVariable(self, PHY_SPEED_X, &value);
    EXPECT_NEAR(self->physicsBody->body->GetLinearVelocity().x, 3, 1e-5);
    g_WorldHooks.getFPS = savedFPS;
    g_LayersMode = savedMode;
}

TEST_F(PhysicsBuiltinsTest, BindingMakesABodyAndTheVariablesReadIt) {
    MakeWorld();
    const int f = BoxFixture(1);
    EXPECT_EQ(Call("physics_fixture_bind", {script_test::Real(f), script_test::Real(100001)}), "");
    EXPECT_EQ(Result(), 0);
    Call("physics_fixture_bind", {script_test::Real(f), script_test::Real(100001)});
    EXPECT_EQ(Result(), 1);
    ASSERT_NE(self->physicsBody, nullptr);
    EXPECT_EQ(self->physicsBody->body->GetType(), b2_dynamicBody);
    EXPECT_FLOAT_EQ(self->physicsBody->body->GetPosition().x, 10.0f);
    // Friction below 0 is stored as 0; an unbound id reads 0.
    Call("physics_set_friction", {script_test::Real(0), script_test::Real(-3)});
    Call("physics_get_friction", {script_test::Real(0)});
    EXPECT_EQ(Result(), 0);
    Call("physics_get_density", {script_test::Real(7)});
    EXPECT_EQ(Result(), 0);
    Call("physics_remove_fixture", {script_test::Real(100001), script_test::Real(1)});
    EXPECT_EQ(Result(), 1);
    Call("physics_remove_fixture", {script_test::Real(100001), script_test::Real(1)});
    EXPECT_EQ(Result(), 0);
}

// Every row with NaN, infinities, 0, negatives, huge values and strings, with and without a
// world, a body and debug mode: an error or a refusal, never an abort of the library.
TEST_F(PhysicsBuiltinsTest, HostileArgumentsNeverReachTheLibrary) {
    const double values[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 0.0, -1.0, -1e30, 1e30, 3.4e38, 1e9, 1.0};
    int count = 0;
    const PhysicsBuiltinRow* rows = Physics_BuiltinRows(&count);
    for (int pass = 0; pass < 4; ++pass) {
        if (pass == 1) MakeWorld();
        if (pass == 2) {
            const int f = BoxFixture(1);
            Call("physics_fixture_bind", {script_test::Real(f), script_test::Real(100001)});
        }
        if (pass == 3) Physics_InstallAssertHandler();
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(rows[i].name, "physics_world_create") == 0) continue;  // keeps the world
            for (double v : values) {
                std::vector<RValue> args;
                for (int a = 0; a < rows[i].argc; ++a) args.push_back(script_test::Real(v));
                Call(rows[i].name, std::move(args));
                if (room->physicsWorld) room->physicsWorld->Update(60, false, room);
            }
            std::vector<RValue> strings;
            for (int a = 0; a < rows[i].argc; ++a) {
                RValue s;
                RValue_InitString(&s, "x");
                strings.push_back(s);
            }
            Call(rows[i].name, std::move(strings));
        }
    }
    SUCCEED();
}

}  // namespace

namespace {

using script_test::Real;

// Shapes the library would assert on, bound to a body, and a body's setters fed hostile
// values: each is refused (reported in debug mode), the world keeps stepping.
TEST_F(PhysicsBuiltinsTest, HostileShapesAndBodyValuesAreRefusedBeforeTheLibrary) {
    MakeWorld();
    const double nan = std::nan("");
    for (bool debug : {false, true}) {
        if (debug) Physics_InstallAssertHandler();
        struct ShapeCase {
            const char* what;
            std::vector<std::pair<double, double>> polygon;  // empty: a box of (w, h)
            double w, h, density;
        } cases[] = {
            {"zero box with density", {}, 0, 0, 1},
            {"nan box", {}, nan, 8, 1},
            {"huge box", {}, 3.4e38, 3.4e38, 1},
            {"negative density", {}, 8, 8, -1},
            {"nan density", {}, 8, 8, nan},
            {"collinear polygon", {{0, 0}, {10, 0}, {20, 0}}, 0, 0, 1},
            {"repeated points", {{0, 0}, {0, 0}, {0, 0}}, 0, 0, 0},
        };
        for (const ShapeCase& c : cases) {
            Call("physics_fixture_create", {});
            const int f = static_cast<int>(Result());
            if (c.polygon.empty()) {
                Call("physics_fixture_set_box_shape", {Real(f), Real(c.w), Real(c.h)});
            } else {
                Call("physics_fixture_set_polygon_shape", {Real(f)});
                for (const auto& [x, y] : c.polygon) Call("physics_fixture_add_point", {Real(f), Real(x), Real(y)});
            }
            Call("physics_fixture_set_density", {Real(f), Real(c.density)});
            const std::string error = Call("physics_fixture_bind", {Real(f), Real(100001)});
            if (debug) {
                EXPECT_NE(error, "") << c.what;
            }
            room->physicsWorld->Update(60, false, room);
        }
        // A chain of one point, and an open chain that is fine.
        Call("physics_fixture_create", {});
        const int chain = static_cast<int>(Result());
        Call("physics_fixture_set_chain_shape", {Real(chain), Real(0)});
        Call("physics_fixture_add_point", {Real(chain), Real(0), Real(0)});
        Call("physics_fixture_bind", {Real(chain), Real(100001)});
        Call("physics_fixture_add_point", {Real(chain), Real(50), Real(0)});
        EXPECT_EQ(Call("physics_fixture_bind", {Real(chain), Real(100001)}), "");
    }
    Physics_RemoveAssertHandler();
    // A good body, then hostile values through its variables and the mass and force rows.
    const int f = BoxFixture(1);
    Call("physics_fixture_bind", {Real(f), Real(100001)});
    ASSERT_NE(self->physicsBody, nullptr);
    for (int v = 0; v < 28; ++v) {
        for (double x : {nan, HUGE_VAL, -HUGE_VAL, -1.0, 1e30, 0.0}) {
            RValue value = Real(x);
            Physics_SetVariable(self, v, &value);
            RValue out;
            RValue_SetUndefined(&out);
            Physics_GetVariable(self, v, 0, &out);
            RValue_Free(&out);
        }
    }
    for (double x : {nan, HUGE_VAL, -1.0, 0.0, 1e30}) {
        Call("physics_mass_properties", {Real(x), Real(x), Real(x), Real(x)});
        Call("physics_mass_properties", {Real(1), Real(100), Real(0), Real(0.5)});  // inertia below m*d^2
        Call("physics_apply_force", {Real(x), Real(x), Real(x), Real(x)});
        Call("physics_apply_local_impulse", {Real(x), Real(x), Real(x), Real(x)});
        Call("physics_world_gravity", {Real(x), Real(x)});
        Call("physics_test_overlap", {Real(x), Real(x), Real(x), Real(-1)});
        room->physicsWorld->Update(60, false, room);
    }
    EXPECT_TRUE(std::isfinite(self->physicsBody->body->GetPosition().x));
}

}  // namespace

namespace {

using script_test::Real;

// Instances made beside `self`, each bound to by one case; their records go with the test.
class PhysicsShapeMassTest : public PhysicsBuiltinsTest {
protected:
    void SetUp() override {
        PhysicsBuiltinsTest::SetUp();
        MakeWorld();
        room->physicsWorld->SetGravity(0, 0);
    }
    void TearDown() override {
        for (CInstance* inst : made) {
            Physics_DestroyInstanceRecord(inst);
            Instance_Map().Remove(inst->id);
            delete inst;
        }
        PhysicsBuiltinsTest::TearDown();
    }
    CInstance* Another() {
        const int id = 100100 + static_cast<int>(made.size());
        CInstance* inst = CInstance::Create(50, 50, id, -1, false);
        Instance_Map().Insert(id, inst);
        made.push_back(inst);
        return inst;
    }
    // A fixture: a box of half extents (a, b), a circle of radius a, or a polygon of points.
    enum Kind { BOX, CIRCLE, POLYGON };
    int Fixture(Kind kind, double a, double b, double density, const std::vector<std::pair<double, double>>& points = {}) {
        Call("physics_fixture_create", {});
        const int f = static_cast<int>(Result());
        if (kind == BOX) Call("physics_fixture_set_box_shape", {Real(f), Real(a), Real(b)});
        if (kind == CIRCLE) Call("physics_fixture_set_circle_shape", {Real(f), Real(a)});
        if (kind == POLYGON) {
            Call("physics_fixture_set_polygon_shape", {Real(f)});
            for (const auto& [x, y] : points) Call("physics_fixture_add_point", {Real(f), Real(x), Real(y)});
        }
        Call("physics_fixture_set_density", {Real(f), Real(density)});
        return f;
    }
    // Binds as `inst` (the built-ins' self), with offsets through the extended bind.
    std::string Bind(CInstance* inst, int fixture, double ox = 0, double oy = 0) {
        CInstance* saved = self;
        self = inst;
        const std::string error =
            Call("physics_fixture_bind_ext", {Real(fixture), Real(inst->id), Real(ox), Real(oy)});
        self = saved;
        return error;
    }
    std::string As(CInstance* inst, const char* name, std::vector<RValue> args) {
        CInstance* saved = self;
        self = inst;
        const std::string error = Call(name, std::move(args));
        self = saved;
        return error;
    }
    float Mass(CInstance* inst) const { return inst->physicsBody->body->GetMass(); }
    std::vector<CInstance*> made;
};

// A mirrored instance's size (negative half extents, a negative radius) makes the same box or
// circle as its plain size; a shape about 2,000 m from its body's origin, whose inertia the
// library cannot centre in float, is refused with a line naming the instance and the reason
// (and the physics error in debug mode); 100 m away is still fine.
TEST_F(PhysicsShapeMassTest, MirroredSizesBindAsTheirShapesAndFarShapesAreRefusedWithALine) {
    const double box = 1.6 * 1.6, circle = 3.14159265 * 0.64;
    const std::vector<std::pair<double, double>> far = {{20000, 20000}, {20016, 20000}, {20016, 20016}, {20000, 20016}};
    struct Case {
        const char* what;
        Kind kind;
        double a, b, ox;
        std::vector<std::pair<double, double>> points;
        double mass;  // below 0: refused
    } cases[] = {
        {"box mirrored in x", BOX, -8, 8, 0, {}, box},
        {"box mirrored in y", BOX, 8, -8, 0, {}, box},
        {"box mirrored in both", BOX, -8, -8, 0, {}, box},
        {"circle of negative radius", CIRCLE, -8, 0, 0, {}, circle},
        {"box 100 m from its origin", BOX, 8, 8, 1000, {}, box},
        {"box 2,000 m from its origin", BOX, 8, 8, 20000, {}, -1},
        {"circle 2,000 m from its origin", CIRCLE, 8, 0, 20000, {}, -1},
        {"polygon in room coordinates 2,000 m out", POLYGON, 0, 0, 0, far, -1},
    };
    for (bool debug : {false, true}) {
        if (debug) Physics_InstallAssertHandler();
        for (const Case& c : cases) {
            CInstance* inst = Another();
            CaptureErrors errors;
            const std::string error = Bind(inst, Fixture(c.kind, c.a, c.b, 1, c.points), c.ox);
            if (c.mass > 0) {
                EXPECT_EQ(error, "") << c.what;
                EXPECT_EQ(Result(), 0) << c.what;
                ASSERT_NE(inst->physicsBody, nullptr) << c.what;
                EXPECT_EQ(inst->physicsBody->body->GetType(), b2_dynamicBody) << c.what;
                EXPECT_NEAR(Mass(inst), c.mass, 1e-4) << c.what;
                EXPECT_EQ(errors.Text(), "") << c.what;
            } else {
                EXPECT_EQ(Result(), -1) << c.what;
                EXPECT_TRUE(!inst->physicsBody || !inst->physicsBody->body->GetFixtureList()) << c.what;
                EXPECT_NE(errors.Text().find("instance " + std::to_string(inst->id)), std::string::npos)
                    << c.what << errors.Text();
                EXPECT_NE(errors.Text().find("too far from the body's origin"), std::string::npos) << c.what << errors.Text();
                EXPECT_EQ(error != "", debug) << c.what << error;
            }
            room->physicsWorld->Update(60, false, room);
        }
    }
}

// Every later recomputation of a body's mass is checked as the binding is: a density given to
// a mirrored box, a density given to a far fixture, removing the near fixture that balanced a
// far one, and freeing the rotation of a body whose far fixture only a fixed rotation allowed.
TEST_F(PhysicsShapeMassTest, DensityRemovalAndRotationChangesKeepTheBodysMassValid) {
    CInstance* inst = Another();
    ASSERT_EQ(Bind(inst, Fixture(CIRCLE, 8, 0, 1)), "");  // dynamic
    ASSERT_EQ(Bind(inst, Fixture(BOX, -8, 8, 0)), "");
    const int mirrored = static_cast<int>(Result());
    const float before = Mass(inst);
    As(inst, "physics_set_density", {Real(mirrored), Real(0.5)});
    EXPECT_NEAR(Mass(inst), before + 0.5 * 2.56, 1e-4);
    // A far fixture of no density joins; once the near ones weigh nothing, giving it a density
    // is refused and the mass stays.
    ASSERT_EQ(Bind(inst, Fixture(BOX, 8, 8, 0), 20000), "");
    const int far = static_cast<int>(Result());
    As(inst, "physics_set_density", {Real(mirrored), Real(0)});
    As(inst, "physics_set_density", {Real(0), Real(0)});
    const float kept = Mass(inst);
    As(inst, "physics_set_density", {Real(far), Real(1)});
    EXPECT_FLOAT_EQ(Mass(inst), kept);
    Physics_InstallAssertHandler();
    EXPECT_NE(As(inst, "physics_set_density", {Real(far), Real(1)}), "");
    Physics_RemoveAssertHandler();

    // Two far-apart fixtures balance each other; the near one cannot leave the far one alone.
    CInstance* pair = Another();
    ASSERT_EQ(Bind(pair, Fixture(BOX, 8, 8, 1)), "");
    const int near = static_cast<int>(Result());
    ASSERT_EQ(Bind(pair, Fixture(BOX, 8, 8, 1), 20000), "");
    EXPECT_GT(Result(), 0);
    As(pair, "physics_remove_fixture", {Real(pair->id), Real(near)});
    EXPECT_EQ(Result(), 0);
    EXPECT_NEAR(Mass(pair), 2 * 2.56, 1e-3);

    // A fixed rotation keeps no inertia: the far fixture binds, the rotation cannot be freed.
    CInstance* fixed = Another();
    ASSERT_EQ(Bind(fixed, Fixture(BOX, 8, 8, 0)), "");  // static until it has a density
    fixed->physicsBody->body->SetType(b2_dynamicBody);
    RValue on = Real(1), off = Real(0);
    Physics_SetVariable(fixed, PHY_FIXED_ROTATION, &on);
    ASSERT_EQ(Bind(fixed, Fixture(BOX, 8, 8, 1), 20000), "");
    EXPECT_GE(Result(), 0);
    Physics_SetVariable(fixed, PHY_FIXED_ROTATION, &off);
    EXPECT_TRUE(fixed->physicsBody->body->IsFixedRotation());
    for (int frame = 0; frame < 10; ++frame) room->physicsWorld->Update(60, false, room);
}

}  // namespace

namespace {

using script_test::Real;

// Two boxes, one static at (100, 100) (self) and one dynamic at (200, 100).
// A body bound with an offset at an angle sits so that its offset point is the instance's
// position, and every update writes the instance back from that point and the body's angle.
TEST_F(PhysicsBuiltinsTest, WriteBackFollowsTheTurnedOffsetPoint) {
    MakeWorld();
    CPhysicsWorld* w = room->physicsWorld;
    w->SetGravity(0, 0);
    const int f = BoxFixture(1);
    self->x = 100;
    self->y = 80;
    self->SetImageAngle(30);
    ASSERT_GE(w->BindFixture(*PhysicsFixture_Find(f), *self, 8, -4, true), 0);
    b2Body* body = self->physicsBody->body;
    const float s = w->scale;
    auto offsetPoint = [&] { return (1.0f / s) * body->GetWorldPoint(b2Vec2(8 * s, -4 * s)); };
    EXPECT_NEAR(body->GetAngle(), -30 * b2_pi / 180, 1e-6);
    EXPECT_NEAR(offsetPoint().x, 100, 1e-3);
    EXPECT_NEAR(offsetPoint().y, 80, 1e-3);
    body->SetAngularVelocity(2.0f);
    body->SetLinearVelocity(b2Vec2(1.0f, -0.5f));
    for (int frame = 0; frame < 20; ++frame) {
        w->Update(60, false, room);
        EXPECT_NEAR(self->x, offsetPoint().x, 1e-3) << frame;
        EXPECT_NEAR(self->y, offsetPoint().y, 1e-3) << frame;
        const float degrees = -body->GetAngle() * 180 / b2_pi;
        EXPECT_NEAR(std::remainder(self->imageAngle - degrees, 360.0f), 0, 1e-3) << frame;
    }
    EXPECT_GT(body->GetAngle() + 30 * b2_pi / 180, 0.5f);  // it turned
}

// Path sync: an instance on a path moves its static body with it before the step; a dynamic
// body is left to the simulation.
TEST_F(PhysicsBuiltinsTest, PathSyncMovesBodiesThatAreNotDynamic) {
    MakeWorld();
    CPhysicsWorld* w = room->physicsWorld;
    w->SetGravity(0, 0);
    const int f = BoxFixture(0);  // static
    self->x = 100;
    self->y = 50;
    Call("physics_fixture_bind", {script_test::Real(f), script_test::Real(100001)});
    ASSERT_NE(self->physicsBody, nullptr);
    const int path = Path_Add();
    Path_Data(path)->AddPoint(100, 50, 100);
    Path_Data(path)->AddPoint(300, 50, 100);
    PathTimelineState* p = self->PathState();
    p->pathIndex = path;
    p->pathSpeed = 4;
    p->pathScale = 1;
    p->pathStartX = 100;
    p->pathStartY = 50;
    room->activeFirst = self;
    for (int frame = 0; frame < 5; ++frame) {
        w->Update(60, true, room);
        EXPECT_FLOAT_EQ(self->physicsBody->body->GetPosition().x, self->x * w->scale) << frame;
    }
    EXPECT_GT(self->x, 110.0f);
    // Without sync the body stays where the last sync put it.
    const float x = self->x;
    w->Update(60, false, room);
    EXPECT_FLOAT_EQ(self->physicsBody->body->GetPosition().x, x * w->scale);
    // A dynamic body is not moved by the path.
    self->physicsBody->body->SetType(b2_dynamicBody);
    const float bodyX = self->physicsBody->body->GetPosition().x;
    w->Update(60, true, room);
    EXPECT_FLOAT_EQ(self->physicsBody->body->GetPosition().x, bodyX);
    room->activeFirst = nullptr;
    Path_Delete(path);
}

class PhysicsJointTest : public PhysicsBuiltinsTest {
protected:
    void SetUp() override {
        PhysicsBuiltinsTest::SetUp();
        MakeWorld();
        second = CInstance::Create(200, 100, 100002, -1, false);
        Instance_Map().Insert(100002, second);
        const int ground = BoxFixture(0);
        Call("physics_fixture_bind", {Real(ground), Real(100001)});
        const int box = BoxFixture(1);
        Call("physics_fixture_bind", {Real(box), Real(100002)});
    }
    void TearDown() override {
        Physics_DestroyInstanceRecord(second);
        Instance_Map().Remove(100002);
        delete second;
        PhysicsBuiltinsTest::TearDown();
    }
    int Make(const char* name, std::vector<double> rest) {
        std::vector<RValue> args = {Real(100001), Real(100002)};
        for (double v : rest) args.push_back(Real(v));
        const std::string error = Call(name, std::move(args));
        EXPECT_EQ(error, "") << name;
        return static_cast<int>(Result());
    }
    double Get(int joint, int kind) {
        Call("physics_joint_get_value", {Real(joint), Real(kind)});
        return Result();
    }
    CInstance* second = nullptr;
};

TEST_F(PhysicsJointTest, EachKindReadsItsValuesInPixelsAndDegreesAndIgnoresKindsNotItsOwn) {
    const int revolute = Make("physics_joint_revolute_create", {100, 50, -30, 45, 1, 10, 2, 1, 0});
    ASSERT_GT(revolute, 0);
    EXPECT_NEAR(Get(revolute, 0), 100, 1e-3);
    EXPECT_NEAR(Get(revolute, 1), 50, 1e-3);
    EXPECT_NEAR(Get(revolute, 19), -30, 1e-3);
    EXPECT_NEAR(Get(revolute, 20), 45, 1e-3);
    EXPECT_EQ(Get(revolute, 21), 1);
    EXPECT_NEAR(Get(revolute, 7), 2, 1e-6);
    EXPECT_EQ(Get(revolute, 10), 10);
    Call("physics_joint_set_value", {Real(revolute), Real(19), Real(10)});
    EXPECT_NEAR(Get(revolute, 19), 10, 1e-3);
    Call("physics_joint_set_value", {Real(revolute), Real(19), Real(90)});  // above the upper: refused
    EXPECT_NEAR(Get(revolute, 19), 10, 1e-3);
    Call("physics_joint_set_value", {Real(revolute), Real(14), Real(5)});
    EXPECT_EQ(Get(revolute, 14), 0);

    const int distance = Make("physics_joint_distance_create", {100, 100, 200, 100, 0});
    EXPECT_NEAR(Get(distance, 15), 100, 1e-3);
    Call("physics_joint_set_value", {Real(distance), Real(15), Real(2)});
    EXPECT_NEAR(Get(distance, 15), 2 / 0.1, 1e-3);
    Call("physics_joint_set_value", {Real(distance), Real(18), Real(4)});
    EXPECT_EQ(Get(distance, 18), 4);

    const int prismatic = Make("physics_joint_prismatic_create", {150, 100, 1, 0, -10, 10, 1, 5, 3, 1, 0});
    EXPECT_NEAR(Get(prismatic, 7), 3, 1e-6);
    EXPECT_EQ(Get(prismatic, 14), 5);
    const int weld = Make("physics_joint_weld_create", {150, 100, 90, 0, 0, 0});
    EXPECT_NEAR(Get(weld, 8), -b2_pi / 2, 1e-5);
    const int friction = Make("physics_joint_friction_create", {150, 100, 3, 4, 0});
    EXPECT_EQ(Get(friction, 24), 3);
    EXPECT_EQ(Get(friction, 23), 4);
    const int wheel = Make("physics_joint_wheel_create", {150, 100, 0, 1, 1, 7, 2, 4, 0.5, 0});
    EXPECT_EQ(Get(wheel, 18), 4);
    EXPECT_EQ(Get(wheel, 17), 0.5);
    const int pulley = Make("physics_joint_pulley_create", {100, 0, 200, 0, 0, 0, 0, 0, 1, 0});
    EXPECT_NEAR(Get(pulley, 15), 100, 1e-2);
    EXPECT_NEAR(Get(pulley, 16), 100, 1e-2);
    EXPECT_EQ(PhysicsJoint_Find(pulley)->joint->GetType(), e_pulleyJoint);
    for (int k = 0; k < 25; ++k) EXPECT_TRUE(std::isfinite(Get(pulley, k))) << k;
}

TEST_F(PhysicsJointTest, ARopeNeverStretchesBeyondItsLength) {
    const int rope = Make("physics_joint_rope_create", {100, 100, 200, 100, 120, 0});
    ASSERT_GT(rope, 0);
    EXPECT_NEAR(Get(rope, 22), 120, 1e-3);
    EXPECT_EQ(PhysicsJoint_Find(rope)->kind, 10);
    // The box swings and falls from the static one; the rope holds it within 120 pixels (+ slop).
    float longest = 0;
    for (int f = 0; f < 300; ++f) {
        room->physicsWorld->Update(60, false, room);
        const b2Vec2 d = second->physicsBody->body->GetPosition() - self->physicsBody->body->GetPosition();
        ASSERT_LE(d.Length(), 12.0f + 0.05f) << f;
        longest = std::max(longest, d.Length());
    }
    EXPECT_GT(longest, 11.5f);  // it did pull the rope taut
}

// The spring a soft distance joint is, stepped as the library's soft constraint steps it (an
// implicit spring, no damping): each step v := (v - h w^2 (x - L)) / (1 + h^2 w^2), x += h v.
struct Spring {
    double x, v, length, omega;
    void Step(double h) {
        v = (v - h * omega * omega * (x - length)) / (1 + h * h * omega * omega);
        x += h * v;
    }
};

// A 1 Hz distance joint of damping 0 springs about its length when the box is pushed along it
// at 10 m/s; at frequency 0 it is rigid again and keeps the length it is given by a value write,
// shorter or longer; a write to a soft joint moves the length the spring pulls to.
TEST_F(PhysicsJointTest, ASoftDistanceJointSpringsAboutItsLengthAndARigidOneKeepsIt) {
    room->physicsWorld->SetGravity(0, 0);
    b2Body* ground = self->physicsBody->body;
    b2Body* box = second->physicsBody->body;
    const int joint = Make("physics_joint_distance_create", {100, 100, 200, 100, 0});
    Call("physics_joint_set_value", {Real(joint), Real(18), Real(1)});
    Call("physics_joint_set_value", {Real(joint), Real(17), Real(0)});
    box->SetLinearVelocity(b2Vec2(10, 0));
    auto distance = [&] { return box->GetPosition().x - ground->GetPosition().x; };
    Spring spring{10, 10, 10, 2 * b2_pi};
    double longest = 0;
    for (int frame = 1; frame <= 30; ++frame) {
        room->physicsWorld->Update(60, false, room);
        spring.Step(1.0 / 60);
        ASSERT_NEAR(distance(), spring.x, 2e-3) << frame;
        ASSERT_NEAR(box->GetLinearVelocity().x, spring.v, 2e-3) << frame;
        longest = std::max(longest, static_cast<double>(distance()));
    }
    EXPECT_GT(longest, 11.4);  // a quarter period out, about v / w past its length

    // Rigid again: pulled back to 10 m and held; then a shorter length is held too.
    Call("physics_joint_set_value", {Real(joint), Real(18), Real(0)});
    for (int frame = 0; frame < 60; ++frame) room->physicsWorld->Update(60, false, room);
    EXPECT_NEAR(distance(), 10, 0.01);
    Call("physics_joint_set_value", {Real(joint), Real(15), Real(5)});
    box->SetAwake(true);  // the box has come to rest and sleeps; a value write wakes nobody
    for (int frame = 0; frame < 120; ++frame) room->physicsWorld->Update(60, false, room);
    EXPECT_NEAR(distance(), 5, 0.01);
    EXPECT_NEAR(Get(joint, 15), 50, 1e-3);

    // Soft once more, about 8 m from rest at 5 m.
    box->SetLinearVelocity(b2Vec2(0, 0));
    box->SetAwake(true);
    Call("physics_joint_set_value", {Real(joint), Real(18), Real(1)});
    Call("physics_joint_set_value", {Real(joint), Real(15), Real(8)});
    spring = {distance(), 0, 8, 2 * b2_pi};
    for (int frame = 1; frame <= 15; ++frame) {
        room->physicsWorld->Update(60, false, room);
        spring.Step(1.0 / 60);
        ASSERT_NEAR(distance(), spring.x, 5e-3) << frame;
    }
    EXPECT_GT(distance(), 7.5);
}

// Revolute limits out of order: kept as given while the limit is off, taken in order when it is
// on at creation or comes on later.
TEST_F(PhysicsJointTest, RevoluteLimitsOutOfOrderAreKeptWhileOffAndOrderedWhenOn) {
    const struct {
        double limit;
        double lower, upper;  // read back, degrees
    } cases[] = {{0, 45, -30}, {1, -30, 45}};
    for (const auto& c : cases) {
        const int joint = Make("physics_joint_revolute_create", {150, 100, 45, -30, c.limit, 10, 2, 1, 0});
        ASSERT_GT(joint, 0) << c.limit;
        EXPECT_NEAR(Get(joint, 19), c.lower, 1e-3) << c.limit;
        EXPECT_NEAR(Get(joint, 20), c.upper, 1e-3) << c.limit;
        EXPECT_EQ(Get(joint, 21), c.limit);
        Call("physics_joint_set_value", {Real(joint), Real(21), Real(1)});
        EXPECT_NEAR(Get(joint, 19), -30, 1e-3) << c.limit;
        EXPECT_NEAR(Get(joint, 20), 45, 1e-3) << c.limit;
        for (int frame = 0; frame < 5; ++frame) room->physicsWorld->Update(60, false, room);
        Call("physics_joint_delete", {Real(joint)});
    }
}

// An object index names the first instance of the object (or its descendants), whatever its
// flags: a deactivated first instance is joined, not the one after it.
TEST_F(PhysicsJointTest, AnObjectIndexJoinsTheObjectsFirstInstance) {
    auto object = std::make_unique<CObject>(7);
    object->index = 7;
    object->name = "obj_joined";
    ObjectMap_Add(object.get());
    std::unique_ptr<CInstance> a(CInstance::Create(300, 100, 100010, 7, true));
    std::unique_ptr<CInstance> b(CInstance::Create(400, 100, 100011, 7, true));
    const int box = BoxFixture(1);
    for (CInstance* inst : {a.get(), b.get()}) {
        Instance_Map().Insert(inst->id, inst);
        ASSERT_GE(room->physicsWorld->BindFixture(*PhysicsFixture_Find(box), *inst, 0, 0, false), 0);
    }
    InstanceIterator it;
    it.Init(7, self, self);
    CInstance* first = it.Current();
    ASSERT_TRUE(first == a.get() || first == b.get());
    first->instFlags |= INSTANCE_DEACTIVATED;
    ASSERT_EQ(Call("physics_joint_distance_create", {Real(7), Real(100001), Real(300), Real(100), Real(100), Real(100), Real(0)}),
              "");
    const int joint = static_cast<int>(Result());
    ASSERT_GT(joint, 0);
    EXPECT_EQ(PhysicsJoint_Find(joint)->joint->GetBodyA(), first->physicsBody->body);
    first->instFlags &= ~INSTANCE_DEACTIVATED;
    for (CInstance* inst : {a.get(), b.get()}) {
        Physics_DestroyInstanceRecord(inst);
        Instance_Map().Remove(inst->id);
        inst->SetObjectIndex(-1, false);
    }
    ObjectMap_Remove(7);
}

TEST_F(PhysicsJointTest, GearsGoBeforeTheirJointsAndJointsGoWithTheirBodies) {
    const int r1 = Make("physics_joint_revolute_create", {150, 100, 0, 0, 0, 0, 0, 0, 0});
    const int p1 = Make("physics_joint_prismatic_create", {150, 100, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    const int distance = Make("physics_joint_distance_create", {100, 100, 200, 100, 0});
    const int gear = Make("physics_joint_gear_create", {double(r1), double(p1), 1});
    ASSERT_GT(gear, 0);
    // One wrong kind outside debug mode: -1, nothing made; in debug mode reported.
    EXPECT_EQ(Make("physics_joint_gear_create", {double(r1), double(distance), 1}), -1);
    Physics_InstallAssertHandler();
    EXPECT_NE(Call("physics_joint_gear_create", {Real(100001), Real(100002), Real(r1), Real(distance), Real(1)}), "");
    Physics_RemoveAssertHandler();
    Call("physics_joint_delete", {Real(r1)});
    EXPECT_EQ(PhysicsJoint_Find(gear), nullptr);
    EXPECT_EQ(Call("physics_joint_get_value", {Real(r1), Real(0)}), "A joint does not exist");
    room->physicsWorld->Update(60, false, room);
    // Destroying the body takes its remaining joints.
    Physics_DestroyInstanceRecord(second);
    EXPECT_EQ(PhysicsJoint_Find(p1), nullptr);
    EXPECT_EQ(PhysicsJoint_Find(distance), nullptr);
    EXPECT_EQ(Call("physics_joint_get_value", {Real(distance), Real(0)}), "A joint does not exist");
    EXPECT_EQ(Call("physics_joint_distance_create", {Real(100001), Real(12345), Real(0), Real(0), Real(0), Real(0), Real(0)}),
              "Unable to find instance: 12345");
    EXPECT_EQ(Call("physics_joint_distance_create", {Real(100001), Real(100002), Real(0), Real(0), Real(0), Real(0), Real(0)}),
              "physics_joint_distance_create: An instance does not have an associated physics representation");
}


// Every built-in that reaches the library, from a set of arguments that works, with each
// argument in turn and then all of them (signs alternating) made NaN, infinite, 0, tiny, huge
// or far, on a box resting on the ground with contacts and joints live, the world stepping after
// each call, with and without debug mode: refused or done, never a library assertion.
TEST_F(PhysicsJointTest, HostileArgumentsOneByOneAndMixedNeverReachTheLibrary) {
    const double inf = HUGE_VAL, nan = std::nan("");
    const double hostile[] = {nan, inf, -inf, 0.0, -0.0, 1e-30, -1e-30, 1e9, -1e9, 20000, -20000, 1e30, -1e30, 3.4e38, -3.4e38};
    second->physicsBody->body->SetTransform(b2Vec2(10.0f, 8.4f), 0.0f);  // resting on the ground
    CaptureErrors quiet;  // a line per refused binding and per body put back after an overflow
    // The instance a SHAPE row binds to; its record goes after the row's steps.
    std::unique_ptr<CInstance> bound(CInstance::Create(100, 60, 100200, -1, false));
    Instance_Map().Insert(100200, bound.get());
    const int revolute = Make("physics_joint_revolute_create", {100, 100, -30, 45, 1, 10, 2, 1, 0});
    const int prismatic = Make("physics_joint_prismatic_create", {150, 100, 1, 0, -10, 10, 1, 5, 3, 1, 0});
    // kind: what the row's first argument is. BODY rows run as the resting box; SHAPE rows get a
    // new fixture, then a density and a binding to a new instance; JOINT rows join ground and box.
    enum Kind { BODY, SHAPE, JOINT, VALUE, WORLD };
    struct Row {
        const char* name;
        Kind kind;
        std::vector<double> good;  // the arguments after the fixture, the two instances or none
    } rows[] = {
        {"physics_fixture_set_box_shape", SHAPE, {8, 8}},
        {"physics_fixture_set_circle_shape", SHAPE, {8}},
        {"physics_fixture_set_edge_shape", SHAPE, {0, 0, 16, 0}},
        {"physics_fixture_add_point", SHAPE, {16, 16}},  // the third point of a triangle
        {"physics_fixture_set_density", SHAPE, {1}},
        {"physics_fixture_set_friction", SHAPE, {0.5}},
        {"physics_fixture_set_restitution", SHAPE, {0.5}},
        {"physics_fixture_set_linear_damping", SHAPE, {0.1}},
        {"physics_fixture_set_angular_damping", SHAPE, {0.1}},
        {"physics_fixture_bind_ext", SHAPE, {8, 8}},
        {"physics_set_density", BODY, {0, 1}},
        {"physics_set_friction", BODY, {0, 0.5}},
        {"physics_set_restitution", BODY, {0, 0.5}},
        {"physics_apply_force", BODY, {200, 80, 10, -10}},
        {"physics_apply_impulse", BODY, {200, 80, 1, -1}},
        {"physics_apply_local_force", BODY, {2, 2, 10, -10}},
        {"physics_apply_local_impulse", BODY, {2, 2, 1, -1}},
        {"physics_apply_torque", BODY, {5}},
        {"physics_apply_angular_impulse", BODY, {1}},
        {"physics_mass_properties", BODY, {2, 1, 1, 5}},
        {"physics_test_overlap", BODY, {100, 100, 30, -1}},
        {"physics_joint_distance_create", JOINT, {100, 100, 100, 84, 0}},
        {"physics_joint_rope_create", JOINT, {100, 100, 100, 84, 30, 0}},
        {"physics_joint_revolute_create", JOINT, {100, 92, -30, 45, 1, 10, 2, 1, 0}},
        {"physics_joint_prismatic_create", JOINT, {100, 92, 0, 1, -10, 10, 1, 5, 3, 1, 0}},
        {"physics_joint_pulley_create", JOINT, {80, 0, 120, 0, 0, 0, 0, 0, 1, 0}},
        {"physics_joint_wheel_create", JOINT, {100, 92, 0, 1, 1, 7, 2, 4, 0.5, 0}},
        {"physics_joint_gear_create", JOINT, {double(revolute), double(prismatic), 1}},
        {"physics_joint_weld_create", JOINT, {100, 92, 30, 4, 0.5, 0}},
        {"physics_joint_friction_create", JOINT, {100, 92, 3, 4, 0}},
        {"physics_world_gravity", WORLD, {0, 10}},
        {"physics_world_update_speed", WORLD, {60}},
        {"physics_world_update_iterations", WORLD, {10}},
    };
    std::vector<int> joints = {revolute, prismatic};
    auto run = [&](const Row& row, const std::vector<double>& values) {
        int made = -1;
        std::vector<RValue> args;
        for (double v : values) args.push_back(Real(v));
        if (row.kind == SHAPE) {
            Call("physics_fixture_create", {});
            const int f = static_cast<int>(Result());
            const std::string name = row.name;
            if (name == "physics_fixture_add_point") {
                Call("physics_fixture_set_polygon_shape", {Real(f)});
                Call("physics_fixture_add_point", {Real(f), Real(0), Real(0)});
                Call("physics_fixture_add_point", {Real(f), Real(16), Real(0)});
            } else if (name.find("_shape") == std::string::npos) {
                Call("physics_fixture_set_box_shape", {Real(f), Real(8), Real(8)});
            }
            CInstance* inst = bound.get();
            if (name == "physics_fixture_bind_ext") {
                Call("physics_fixture_set_density", {Real(f), Real(1)});
                args.insert(args.begin(), {Real(f), Real(inst->id)});
                Call(row.name, std::move(args));
            } else {
                args.insert(args.begin(), Real(f));
                Call(row.name, std::move(args));
                if (name != "physics_fixture_set_density") Call("physics_fixture_set_density", {Real(f), Real(1)});
                Call("physics_fixture_bind", {Real(f), Real(inst->id)});
            }
            Call("physics_fixture_delete", {Real(f)});
        } else if (row.kind == BODY) {
            CInstance* saved = self;
            self = second;
            Call(row.name, std::move(args));
            self = saved;
        } else if (row.kind == JOINT) {
            args.insert(args.begin(), {Real(100001), Real(100002)});
            Call(row.name, std::move(args));
            made = static_cast<int>(Result());
        } else {
            Call(row.name, std::move(args));
        }
        for (int frame = 0; frame < 2; ++frame) room->physicsWorld->Update(60, false, room);
        Physics_DestroyInstanceRecord(bound.get());
        // One joint of each kind stays for the value writes below.
        if (made > 0 && joints.size() < 9 + 2 && std::none_of(joints.begin(), joints.end(), [&](int j) {
                return PhysicsJoint_Find(j) && PhysicsJoint_Find(j)->kind == PhysicsJoint_Find(made)->kind;
            }))
            joints.push_back(made);
        else if (made > 0)
            Call("physics_joint_delete", {Real(made)});
        const b2Body* box = second->physicsBody->body;
        EXPECT_TRUE(Physics_Finite(box->GetPosition()) && Physics_Finite(box->GetLinearVelocity())) << row.name;
    };
    for (bool debug : {false, true}) {
        if (debug) Physics_InstallAssertHandler();
        for (const Row& row : rows) {
            run(row, row.good);
            for (size_t i = 0; i < row.good.size(); ++i) {
                for (double v : hostile) {
                    std::vector<double> values = row.good;
                    values[i] = v;
                    run(row, values);
                }
            }
            for (double v : hostile) {
                std::vector<double> values;
                for (size_t i = 0; i < row.good.size(); ++i) values.push_back(i % 2 ? -v : v);
                run(row, values);
            }
            run(row, row.good);  // a world put right again for the next row
        }
        // Each joint made, each of its values written with each hostile value.
        for (int j : joints) {
            if (!PhysicsJoint_Find(j)) continue;
            for (int kind = 0; kind < 25; ++kind)
                for (double v : hostile) {
                    Call("physics_joint_set_value", {Real(j), Real(kind), Real(v)});
                    room->physicsWorld->Update(60, false, room);
                }
        }
        // The box's own variables, then its body and world back to sane values.
        for (int variable = 0; variable < 28; ++variable)
            for (double v : hostile) {
                RValue value = Real(v);
                ErrorOf([&] { Physics_SetVariable(second, variable, &value); });
                room->physicsWorld->Update(60, false, room);
            }
        Call("physics_world_gravity", {Real(0), Real(10)});
        Call("physics_world_update_speed", {Real(60)});
        Call("physics_world_update_iterations", {Real(10)});
    }
    Instance_Map().Remove(100200);
}

}  // namespace

namespace {

uint64_t PairKey(int a, int b) {
    const uint32_t lo = static_cast<uint32_t>(a < b ? a : b), hi = static_cast<uint32_t>(a < b ? b : a);
    return (static_cast<uint64_t>(lo) << 32) | hi;
}

// Objects 0..39 registered by hand, named obj<i>; the collision pairs set by each case.
class PhysicsCategoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 40; ++i) {
            objects[i] = std::make_unique<CObject>(i);
            objects[i]->index = i;
            objects[i]->name = "obj" + std::to_string(i);
            ObjectMap_Add(objects[i].get());
        }
        savedPairs = g_CollisionPairs;
        g_CollisionPairs.clear();
    }
    void TearDown() override {
        g_CollisionPairs = savedPairs;
        for (int i = 0; i < 40; ++i) ObjectMap_Remove(i);
    }
    std::unique_ptr<CObject> objects[40];
    std::unordered_set<uint64_t> savedPairs;
};

TEST_F(PhysicsCategoryTest, SlotsFollowPairsParentsShareAndTheThirtyThirdObjectGetsNone) {
    // 0 and 1 collide; 2 is a child of 0 that only inherits its pair; 3 is a child of 0 with a
    // pair of its own with 4; 5 has no pairs.
    objects[2]->SetParent(0);
    objects[3]->SetParent(0);
    g_CollisionPairs = {PairKey(0, 1), PairKey(2, 1), PairKey(3, 1), PairKey(3, 4)};
    CPhysicsWorld w(0.1f, 60);
    const int a = w.AssignCollisionCategory(0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(w.slots[0].category, 1u);
    EXPECT_EQ(w.slots[0].mask, 0u);  // its partner has no slot yet
    const int b = w.AssignCollisionCategory(1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(w.slots[1].mask, 1u);
    EXPECT_EQ(w.slots[0].mask, 2u);  // the later binding widened the earlier mask
    // The child whose only pair is the inherited one counts as many pairs as its parent: it
    // shares the parent's slot.
    EXPECT_EQ(w.AssignCollisionCategory(2), 0);
    // The child with a pair of its own keeps a slot of its own.
    const int d = w.AssignCollisionCategory(3);
    EXPECT_EQ(d, 2);
    EXPECT_EQ(w.slots[2].objectIndex, 3);
    EXPECT_EQ(w.AssignCollisionCategory(5), -1);

    // 33 objects without parents paired with object 39: the 33rd finds no slot.
    objects[2]->SetParent(-1);
    objects[3]->SetParent(-1);
    g_CollisionPairs.clear();
    for (int i = 0; i < 33; ++i) g_CollisionPairs.insert(PairKey(i, 39));
    CPhysicsWorld full(0.1f, 60);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(full.AssignCollisionCategory(i), i);
    EXPECT_EQ(ErrorOf([&] { full.AssignCollisionCategory(32); }),
              "Unable to assign a collision category for object obj32.\nConsider using parenting to reduce collision "
              "overheads where possible.");
    EXPECT_EQ(full.slots[31].category, 1u << 31);
}

}  // namespace

namespace {

TEST(PhysicsDebugDrawTest, ScriptFlagsMapToTheLibrarysAndColoursWrapAt256) {
    struct FlagCase {
        int32_t script;
        uint32_t library;
    } flags[] = {{0, 0}, {0x10, 0}, {0x20, 0}, {0x1, 0x1}, {0x2, 0x2}, {0x4, 0x10}, {0x8, 0x4}, {0x40, 0x8}, {0x4F, 0x1F}};
    for (const FlagCase& c : flags) EXPECT_EQ(PhysicsDebug_LibraryFlags(c.script), c.library) << c.script;
    struct ColourCase {
        float r, g, b;
        int32_t colour;
    } colours[] = {{1, 0.5f, 0, 0x8000}, {0, 0, 0, 0}, {0.25f, 0, 0.5f, 0x800040}, {1, 1, 1, 0}};
    for (const ColourCase& c : colours) EXPECT_EQ(PhysicsDebug_Colour(c.r, c.g, c.b), c.colour) << c.r << c.g << c.b;
}

}  // namespace

namespace {

// A box resting on the ground for two sub-steps: one entry for the pair, one manifold per
// sub-step; forgetting a fixture clears it from the stacked entry.
// A sensor stacks its pair when the touching begins (no points), not again while it lasts,
// and again when it begins anew.
TEST(PhysicsContactStackTest, ASensorStacksItsPairOncePerBeginWithoutPoints) {
    CPhysicsWorld w(0.1f, 60);
    w.World()->SetGravity(b2Vec2(0, 0));
    b2BodyDef sd;
    b2Body* sensorBody = w.World()->CreateBody(&sd);
    b2PolygonShape ss;
    ss.SetAsBox(1, 1);
    b2FixtureDef sf;
    sf.shape = &ss;
    sf.isSensor = true;
    sf.userData.pointer = reinterpret_cast<uintptr_t>(&g_all);
    b2Fixture* sensor = sensorBody->CreateFixture(&sf);
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    bd.position.Set(0, -0.5f);
    b2Body* box = w.World()->CreateBody(&bd);
    b2PolygonShape bs;
    bs.SetAsBox(0.25f, 0.25f);
    b2FixtureDef bf;
    bf.shape = &bs;
    bf.density = 1;
    bf.userData.pointer = reinterpret_cast<uintptr_t>(&g_all);
    box->CreateFixture(&bf);
    w.World()->Step(1.0f / 60.0f, 10, 10);
    ASSERT_EQ(w.StackSize(), 1);
    w.World()->Step(1.0f / 60.0f, 10, 10);
    EXPECT_EQ(w.StackSize(), 1);  // still touching: no new begin
    ContactStackEntry* e = w.PopContact();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->fixtureA == sensor || e->fixtureB == sensor);
    EXPECT_EQ(e->manifolds[0].pointCount, 0);
    box->SetTransform(b2Vec2(10, 0), 0);  // leaves
    w.World()->Step(1.0f / 60.0f, 10, 10);
    EXPECT_EQ(w.StackSize(), 0);
    box->SetTransform(b2Vec2(0, 0.5f), 0);  // enters again
    w.World()->Step(1.0f / 60.0f, 10, 10);
    EXPECT_EQ(w.StackSize(), 1);
}

TEST(PhysicsContactStackTest, OnePairOfFixturesStacksOneEntryWithAManifoldPerSubStep) {
    CPhysicsWorld w(0.1f, 120);
    b2BodyDef gd;
    b2Body* ground = w.World()->CreateBody(&gd);
    b2PolygonShape gs;
    gs.SetAsBox(10, 1);
    b2FixtureDef gf;
    gf.shape = &gs;
    gf.userData.pointer = reinterpret_cast<uintptr_t>(&g_all);
    b2Fixture* groundFixture = ground->CreateFixture(&gf);
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    bd.position.Set(0, -1.5f);
    b2Body* box = w.World()->CreateBody(&bd);
    b2PolygonShape bs;
    bs.SetAsBox(0.5f, 0.5f);
    b2FixtureDef bf;
    bf.shape = &bs;
    bf.density = 1;
    bf.userData.pointer = reinterpret_cast<uintptr_t>(&g_all);
    box->CreateFixture(&bf);
    w.World()->Step(1.0f / 120.0f, 10, 10);
    w.World()->Step(1.0f / 120.0f, 10, 10);
    ASSERT_EQ(w.StackSize(), 1);
    w.ForgetFixtureContacts(groundFixture);
    ContactStackEntry* e = w.PopContact();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->manifoldCount, 2);
    EXPECT_TRUE(e->fixtureA == nullptr || e->fixtureB == nullptr);
    EXPECT_EQ(w.PopContact(), nullptr);
}

}  // namespace
