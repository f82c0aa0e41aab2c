/*
 * Implements the physics functions that the game's code calls by name. A built-in reads its
 * arguments first, stops if a reader left an error pending, then looks up the world, fixture or
 * body it needs and acts on it. A fixture is prepared through its setters and then bound to
 * instances, while the force and material functions work on the calling instance's own record.
 * Lengths and positions come in as pixels and are multiplied by the world's scale, so those
 * functions need a world first. The table at the end ties each name to its callback and argument
 * count, and Physics_RegisterFunctions hands the rows to the function registry.
 */
#include "physics/physics_builtins.h"

#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_collision.h>
#include <box2d/b2_fixture.h>

#include "physics/physics_checks.h"
#include "physics/physics_debug_draw.h"
#include "physics/physics_fixture.h"
#include "physics/physics_joints.h"
#include "physics/physics_object.h"
#include "physics/physics_particle_builtins.h"
#include "physics/physics_world.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/function_registry.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "world/event_lists.h"
#include "world/frame_step.h"
#include "world/room.h"
#include "world/world_neighbours.h"

namespace {

// Gives each built-in the one signature the registry's callback column takes.
#define PHYS_FN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// Silences unused-parameter warnings. A built-in may still use the parameters, as the casts have
// no effect.
#define UNUSED_ARGS  \
    (void)result;    \
    (void)self;      \
    (void)other;     \
    (void)argc;      \
    (void)args

constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoRecord = "The instance does not have an associated physics representation";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";
constexpr const char* kNoRoom = "No room is available to create a physics world for";

// The world of the current room; reports and answers null when there is none.
CPhysicsWorld* WorldOrReport() {
    // A null answer means the error has been raised already, so callers just return.
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) Code_RuntimeError("%s", kNoWorld);
    return w;
}
// The world built-ins: a room first, then its world.
CPhysicsWorld* RoomWorldOrReport() {
    // The room is tested first so that a missing room gets its own message rather than the one
    // about a missing world.
    if (!g_RunRoom) {
        Code_RuntimeError("%s", kNoRoom);
        return nullptr;
    }
    return WorldOrReport();
}
CPhysicsFixture* FixtureOrReport(int id) {
    CPhysicsFixture* f = PhysicsFixture_Find(id);
    // An error still pending from reading the id is kept, not overwritten by the message about a
    // missing fixture.
    if (!f && !g_CodeErrorPending) Code_RuntimeError("%s", kNoFixture);
    return f;
}
CPhysicsFixture* FixtureOrReport(RValue* args, int index) { return FixtureOrReport(TWGI32(args, index)); }
// A fixture built-in that reads more arguments keeps the fixture's number, not the record:
// a reader may run the game's code, which may delete it. It reports a fixture missing from
// the start and finds it again, quietly, once everything is read.
#define FIXTURE_READ_FIRST(id)                     \
    const int id = TWGI32(args, 0);                \
    if (!FixtureOrReport(id)) return
// Declares f in the function that uses it and may return from that function. It belongs after the
// last argument reader, because f is a plain pointer that a later reader's script could leave
// dangling.
#define FIXTURE_FOUND_AGAIN(f, id)                 \
    if (g_CodeErrorPending) return;                \
    CPhysicsFixture* f = PhysicsFixture_Find(id);  \
    if (!f) return
// A record counts only when it also has a Box2D body, so callers can use r->body without a further
// test.
CPhysicsObject* RecordOrReport(CInstance* self) {
    CPhysicsObject* r = self ? self->physicsBody : nullptr;
    if (!r || !r->body) {
        Code_RuntimeError("%s", kNoRecord);
        return nullptr;
    }
    return r;
}
// Null, destroyed and deactivated instances are passed over by the loops over a target.
bool Skipped(CInstance* inst) { return !inst || (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }

// ---- world ----------------------------------------------------------------------------------

PHYS_FN(F_WorldCreate) {
    UNUSED_ARGS;
    const float scale = TWGF(args, 0);
    if (g_CodeErrorPending) return;
    if (!g_RunRoom) {
        Code_RuntimeError("%s", kNoRoom);
        return;
    }
    // Every write-back divides by the scale.
    if (!Physics_ScaleValid(scale)) {
        Code_RuntimeError("physics_world_create() The pixels-to-metres scale must be a number above 0");
        return;
    }
    // The update speed starts out as the room's frame rate; physics_world_update_speed can change
    // it later.
    const int u = Step_FrameRate(g_RunRoom);
    // A room has one world at a time. A second call keeps the existing one with all it contains
    // and changes just the scale and update speed.
    if (CPhysicsWorld* w = g_RunRoom->physicsWorld) {
        w->scale = scale;
        w->updateSpeed = u;
    } else {
        g_RunRoom->physicsWorld = new CPhysicsWorld(scale, u);
    }
}
PHYS_FN(F_WorldGravity) {
    UNUSED_ARGS;
    // Both components go to the world as given, without the pixel scale.
    const float gx = TWGF(args, 0), gy = TWGF(args, 1);
    if (g_CodeErrorPending) return;
    if (CPhysicsWorld* w = RoomWorldOrReport()) w->SetGravity(gx, gy);
}
PHYS_FN(F_WorldUpdateSpeed) {
    UNUSED_ARGS;
    // Replaces the speed that physics_world_create took from the room's frame rate.
    const int v = TWGI32(args, 0);
    if (g_CodeErrorPending) return;
    if (CPhysicsWorld* w = RoomWorldOrReport()) w->updateSpeed = v;
}
PHYS_FN(F_WorldUpdateIterations) {
    UNUSED_ARGS;
    const int v = TWGI32(args, 0);
    if (g_CodeErrorPending) return;
    if (CPhysicsWorld* w = RoomWorldOrReport()) w->iterations = v;
}
PHYS_FN(F_PauseEnable) {
    UNUSED_ARGS;
    const bool v = TWGB(args, 0);
    if (g_CodeErrorPending) return;
    // Looks the world up directly instead of through WorldOrReport, so that the message can carry
    // the function's name.
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Code_RuntimeError("physics_pause_enable() %s", kNoWorld);
        return;
    }
    w->paused = v;
}

// ---- fixtures -------------------------------------------------------------------------------

PHYS_FN(F_FixtureCreate) {
    UNUSED_ARGS;
    // Scripts hold a fixture by its number. The other fixture functions look it up again on each
    // call, so a stale number raises an error or is ignored instead of reaching a deleted record.
    Builtin_SetReal(result, PhysicsFixture_Create()->id);
}
PHYS_FN(F_FixtureDelete) {
    UNUSED_ARGS;
    PhysicsFixture_Delete(TWGI32(args, 0));
}
PHYS_FN(F_FixtureSetKinematic) {
    UNUSED_ARGS;
    // The id is the only argument, so no reader runs after the lookup and the pointer can be used
    // directly.
    if (CPhysicsFixture* f = FixtureOrReport(args, 0)) f->kinematic = true;
}
// Builds a setter with one value: check the fixture, read v, find the fixture again as f, then run
// Apply, which may use f and v. A reader that raises an error leaves the fixture unchanged.
#define FIXTURE_SETTER(Name, Reader, Apply)                  \
    PHYS_FN(Name) {                                          \
        UNUSED_ARGS;                                         \
        FIXTURE_READ_FIRST(id);                              \
        const auto v = Reader(args, 1);                      \
        FIXTURE_FOUND_AGAIN(f, id);                          \
        Apply;                                               \
    }
// Most values are stored as read. Friction below zero becomes zero, so -0.5 is kept as 0. The
// collision group is narrowed to the 16 bits of Box2D's groupIndex, so it should lie between
// -32768 and 32767.
FIXTURE_SETTER(F_FixtureSetAwake, TWGB, f->awake = v)
FIXTURE_SETTER(F_FixtureSetDensity, TWGF, f->def.density = v)
FIXTURE_SETTER(F_FixtureSetRestitution, TWGF, f->def.restitution = v)
FIXTURE_SETTER(F_FixtureSetFriction, TWGF, f->def.friction = v < 0.0f ? 0.0f : v)
FIXTURE_SETTER(F_FixtureSetCollisionGroup, TWGI32, f->def.filter.groupIndex = static_cast<int16_t>(v))
FIXTURE_SETTER(F_FixtureSetSensor, TWGB, f->def.isSensor = v)
FIXTURE_SETTER(F_FixtureSetLinearDamping, TWGF, f->linearDamping = v)
FIXTURE_SETTER(F_FixtureSetAngularDamping, TWGF, f->angularDamping = v)
FIXTURE_SETTER(F_FixtureSetChainShape, TWGB, f->SetChainShape(v))

PHYS_FN(F_FixtureSetPolygonShape) {
    UNUSED_ARGS;
    // Takes no lengths, so unlike the circle, box and edge shapes it works without a world. The
    // points follow through physics_fixture_add_point.
    if (CPhysicsFixture* f = FixtureOrReport(args, 0)) f->SetPolygonShape();
}
PHYS_FN(F_FixtureSetCircleShape) {
    UNUSED_ARGS;
    FIXTURE_READ_FIRST(id);
    const float r = TWGF(args, 1);
    FIXTURE_FOUND_AGAIN(f, id);
    // The radius is converted with the scale of this moment: 32 pixels at a scale of 0.1 become
    // 3.2 metres. A world must therefore exist before the shape is set.
    if (CPhysicsWorld* w = WorldOrReport()) f->SetCircleShape(r * w->scale);
}
PHYS_FN(F_FixtureSetBoxShape) {
    UNUSED_ARGS;
    FIXTURE_READ_FIRST(id);
    const float hw = TWGF(args, 1), hh = TWGF(args, 2);
    FIXTURE_FOUND_AGAIN(f, id);
    // Both sizes use the same scale, so the box keeps its proportions.
    if (CPhysicsWorld* w = WorldOrReport()) f->SetBoxShape(hw * w->scale, hh * w->scale);
}
PHYS_FN(F_FixtureSetEdgeShape) {
    UNUSED_ARGS;
    FIXTURE_READ_FIRST(id);
    // All four coordinates are read before the fixture is looked up again, since each reader can
    // run script that deletes it.
    const float x1 = TWGF(args, 1), y1 = TWGF(args, 2), x2 = TWGF(args, 3), y2 = TWGF(args, 4);
    FIXTURE_FOUND_AGAIN(f, id);
    if (CPhysicsWorld* w = WorldOrReport()) f->SetEdgeShape(x1 * w->scale, y1 * w->scale, x2 * w->scale, y2 * w->scale);
}
PHYS_FN(F_FixtureAddPoint) {
    UNUSED_ARGS;
    FIXTURE_READ_FIRST(id);
    const float x = TWGF(args, 1), y = TWGF(args, 2);
    FIXTURE_FOUND_AGAIN(f, id);
    CPhysicsWorld* w = WorldOrReport();
    if (!w) return;
    // AddPoint answers false for a point it does not take. The general message is raised unless an
    // error is already pending, so a more exact one is not replaced.
    if (!f->AddPoint(x * w->scale, y * w->scale) && !g_CodeErrorPending)
        Code_RuntimeError("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

// Shared by both bind functions. The result is set to -1 before anything can fail, so each early
// return and a target without live instances answer -1. Without `ext` the offsets are zero and
// arguments 2 and 3 are not read, as that call has just two.
void Bind(RValue& result, CInstance* self, RValue* args, bool ext) {
    Builtin_SetReal(result, -1);
    FIXTURE_READ_FIRST(id);
    const int target = TWGI32(args, 1);
    const float ox = ext ? TWGF(args, 2) : 0.0f, oy = ext ? TWGF(args, 3) : 0.0f;
    FIXTURE_FOUND_AGAIN(f, id);
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Code_RuntimeError("%s", kNoBindWorld);
        return;
    }
    int last = -1;
    InstanceIterator it;
    it.Init(target, self, self);
    // Binds the fixture to each live instance of the target. The result is overwritten every time,
    // so for an object with three live instances the third binding's number is returned.
    for (CInstance* inst = it.Current(); inst; it.Next(), inst = it.Current()) {
        if (Skipped(inst)) continue;
        last = w->BindFixture(*f, *inst, ox, oy, false);
        Builtin_SetReal(result, last);
    }
}
PHYS_FN(F_FixtureBind) {
    UNUSED_ARGS;
    Bind(result, self, args, false);
}
PHYS_FN(F_FixtureBindExt) {
    UNUSED_ARGS;
    Bind(result, self, args, true);
}

// ---- bodies ---------------------------------------------------------------------------------

PHYS_FN(F_RemoveFixture) {
    UNUSED_ARGS;
    // -1 remains the answer when no instance with a physics record was reached, which tells that
    // case apart from 0, fixture not removed.
    Builtin_SetReal(result, -1);
    const int target = TWGI32(args, 0), id = TWGI32(args, 1);
    if (g_CodeErrorPending) return;
    if (!Physics_CurrentWorld()) {
        Code_RuntimeError("%s", kNoBindWorld);
        return;
    }
    InstanceIterator it;
    it.Init(target, self, other);
    for (CInstance* inst = it.Current(); inst; it.Next(), inst = it.Current()) {
        if (Skipped(inst) || !inst->physicsBody) continue;
        // The last instance visited decides the result: if the first removes the fixture and the
        // second does not, the answer is 0.
        Builtin_SetReal(result, inst->physicsBody->RemoveFixture(id) ? 1 : 0);
    }
}

// Template argument of the getters and setters below; each instantiation is a separate callback
// that handles one property.
enum Material { DENSITY, FRICTION, RESTITUTION };
template <Material M>
PHYS_FN(F_GetMaterial) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    // This id is looked up in the calling instance's record, not among the fixtures that
    // PhysicsFixture_Find knows.
    const int id = TWGI32(args, 0);
    if (g_CodeErrorPending) return;
    CPhysicsObject* r = RecordOrReport(self);
    if (!r) return;
    // M is a compile-time constant, so each instantiation always takes the same branch; the last
    // one stands for RESTITUTION.
    Builtin_SetReal(result, M == DENSITY    ? r->GetFixtureDensity(id)
                            : M == FRICTION ? r->GetFixtureFriction(id)
                                            : r->GetFixtureRestitution(id));
}
template <Material M>
PHYS_FN(F_SetMaterial) {
    UNUSED_ARGS;
    // The setters answer 0 whether or not they succeed; failure shows through the error raised.
    Builtin_SetReal(result, 0);
    const int id = TWGI32(args, 0);
    float v = TWGF(args, 1);
    if (g_CodeErrorPending) return;
    CPhysicsObject* r = RecordOrReport(self);
    if (!r) return;
    if (M == DENSITY) r->SetFixtureDensity(id, v);
    // The same lower limit as in physics_fixture_set_friction: a negative value becomes 0.
    if (M == FRICTION) r->SetFixtureFriction(id, v < 0.0f ? 0.0f : v);
    if (M == RESTITUTION) r->SetFixtureRestitution(id, v);
}

// Template argument of F_ApplyAt. The four calls share their argument reading and checks and
// differ in the method called at the end.
enum ForceKind { FORCE, IMPULSE, LOCAL_FORCE, LOCAL_IMPULSE };
template <ForceKind K>
PHYS_FN(F_ApplyAt) {
    UNUSED_ARGS;
    const float px = TWGF(args, 0), py = TWGF(args, 1), vx = TWGF(args, 2), vy = TWGF(args, 3);
    if (g_CodeErrorPending) return;
    // The world is checked before the record, so without a world the message names that cause
    // first.
    CPhysicsWorld* w = WorldOrReport();
    if (!w) return;
    CPhysicsObject* r = RecordOrReport(self);
    if (!r) return;
    // The point is in pixels and gets scaled; the force or impulse vector is passed on as given.
    // At a scale of 0.1 the point (100, 50) becomes (10, 5), while a force of (0, 20) stays (0,
    // 20).
    const float s = w->scale;
    if (K == FORCE) r->ApplyForce(px * s, py * s, vx, vy);
    if (K == IMPULSE) r->ApplyImpulse(px * s, py * s, vx, vy);
    if (K == LOCAL_FORCE) r->ApplyLocalForce(px * s, py * s, vx, vy);
    if (K == LOCAL_IMPULSE) r->ApplyLocalImpulse(px * s, py * s, vx, vy);
}
PHYS_FN(F_ApplyTorque) {
    UNUSED_ARGS;
    const float v = TWGF(args, 0);
    if (g_CodeErrorPending) return;
    // A torque has no position, so no scale is needed and the world is not looked up.
    if (CPhysicsObject* r = RecordOrReport(self)) r->ApplyTorque(v);
}
PHYS_FN(F_ApplyAngularImpulse) {
    UNUSED_ARGS;
    const float v = TWGF(args, 0);
    if (g_CodeErrorPending) return;
    // The world is required here but its scale is not used, since an angular impulse has no
    // position.
    if (!WorldOrReport()) return;
    if (CPhysicsObject* r = RecordOrReport(self)) r->ApplyAngularImpulse(v);
}
PHYS_FN(F_MassProperties) {
    UNUSED_ARGS;
    const float mass = TWGF(args, 0), cx = TWGF(args, 1), cy = TWGF(args, 2), inertia = TWGF(args, 3);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = WorldOrReport();
    if (!w) return;
    // Just the centre of mass is a position and gets scaled; mass and inertia go in unchanged.
    if (CPhysicsObject* r = RecordOrReport(self)) r->SetMassProperties(mass, cx * w->scale, cy * w->scale, inertia);
}
// Asks whether the calling instance would touch the target if it stood at (x, y) with this angle.
// The body itself is not moved: its shapes are tested under a transform made up for the question.
PHYS_FN(F_TestOverlap) {
    UNUSED_ARGS;
    Builtin_SetReal(result, 0);
    const float x = TWGF(args, 0), y = TWGF(args, 1), angle = TWGF(args, 2);
    int target = TWGI32(args, 3);
    if (g_CodeErrorPending) return;
    CPhysicsObject* r = RecordOrReport(self);
    if (!r) return;
    CPhysicsWorld* w = WorldOrReport();
    if (!w) return;
    // -1 names the calling instance, so its own id is used. self cannot be null here, as
    // RecordOrReport has checked it.
    if (target == -1) target = self->id;
    // Box2D takes radians, so 90 degrees become about 1.5708, and the position goes through the
    // world's scale.
    b2Transform xf(b2Vec2(x * w->scale, y * w->scale), b2Rot(angle * b2_pi / 180.0f));
    // A position or angle that is infinite or no number ends the call here with the result still
    // 0, before it gets into Box2D's geometry.
    if (!PHYSICS_CHECK(Physics_Finite(xf.p) && Physics_Finite(xf.q.s) && Physics_Finite(xf.q.c))) return;
    InstanceIterator it;
    it.Init(target, self, other);
    for (CInstance* inst = it.Current(); inst; it.Next(), inst = it.Current()) {
        if (Skipped(inst) || !inst->physicsBody || !inst->physicsBody->body) continue;
        const b2Body* ob = inst->physicsBody->body;
        // Tests each fixture of the calling body against each fixture of the target, so the cost
        // is the product of the two counts for every instance visited.
        for (const b2Fixture* fa = r->body->GetFixtureList(); fa; fa = fa->GetNext())
            for (const b2Fixture* fb = ob->GetFixtureList(); fb; fb = fb->GetNext())
                if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, xf, ob->GetTransform())) {
                    // One touching pair answers the question, so the first hit leaves all the
                    // loops at once.
                    Builtin_SetReal(result, 1);
                    return;
                }
    }
}

PHYS_FN(F_DrawDebugFlags) {
    UNUSED_ARGS;
    // Read as unsigned so that a mask using the top bit is accepted; the cast then passes the same
    // bits on as a signed number.
    const uint32_t flags = TWGU32(args, 0);
    if (g_CodeErrorPending) return;
    if (CPhysicsWorld* w = WorldOrReport()) PhysicsDebug_DrawWorld(w, static_cast<int32_t>(flags));
}
PHYS_FN(F_DrawDebug) {
    UNUSED_ARGS;
    // No argument is read, so no reader can have left an error to check for.
    if (CPhysicsWorld* w = WorldOrReport()) PhysicsDebug_DrawInstance(w, self);
}

#undef PHYS_FN

// Each row gives the name scripts use, the callback and the number of arguments. That number has
// to agree with what the callback reads: physics_fixture_set_edge_shape has 5, the fixture and
// four coordinates. The joint and particle callbacks are defined outside this file and listed here
// so that the family is registered in one go.
const PhysicsBuiltinRow kRows[] = {
    {"physics_world_create", F_WorldCreate, 1},
    {"physics_world_gravity", F_WorldGravity, 2},
    {"physics_world_update_speed", F_WorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_WorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_DrawDebugFlags, 1},
    {"physics_pause_enable", F_PauseEnable, 1},
    {"physics_fixture_create", F_FixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_FixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_FixtureSetAwake, 2},
    {"physics_fixture_set_density", F_FixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_FixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_FixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_FixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_FixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_FixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_FixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_FixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_FixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_FixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_FixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_FixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_FixtureAddPoint, 3},
    {"physics_fixture_bind", F_FixtureBind, 2},
    {"physics_fixture_bind_ext", F_FixtureBindExt, 4},
    {"physics_fixture_delete", F_FixtureDelete, 1},
    {"physics_apply_force", F_ApplyAt<FORCE>, 4},
    {"physics_apply_impulse", F_ApplyAt<IMPULSE>, 4},
    {"physics_apply_angular_impulse", F_ApplyAngularImpulse, 1},
    {"physics_apply_local_force", F_ApplyAt<LOCAL_FORCE>, 4},
    {"physics_apply_local_impulse", F_ApplyAt<LOCAL_IMPULSE>, 4},
    {"physics_apply_torque", F_ApplyTorque, 1},
    {"physics_mass_properties", F_MassProperties, 4},
    {"physics_draw_debug", F_DrawDebug, 0},
    {"physics_test_overlap", F_TestOverlap, 4},
    {"physics_remove_fixture", F_RemoveFixture, 2},
    {"physics_get_friction", F_GetMaterial<FRICTION>, 1},
    {"physics_get_density", F_GetMaterial<DENSITY>, 1},
    {"physics_get_restitution", F_GetMaterial<RESTITUTION>, 1},
    {"physics_set_friction", F_SetMaterial<FRICTION>, 2},
    {"physics_set_density", F_SetMaterial<DENSITY>, 2},
    {"physics_set_restitution", F_SetMaterial<RESTITUTION>, 2},
    {"physics_joint_distance_create", F_JointDistanceCreate, 7},
    {"physics_joint_rope_create", F_JointRopeCreate, 8},
    {"physics_joint_revolute_create", F_JointRevoluteCreate, 11},
    {"physics_joint_prismatic_create", F_JointPrismaticCreate, 13},
    {"physics_joint_pulley_create", F_JointPulleyCreate, 12},
    {"physics_joint_wheel_create", F_JointWheelCreate, 12},
    {"physics_joint_gear_create", F_JointGearCreate, 5},
    {"physics_joint_weld_create", F_JointWeldCreate, 8},
    {"physics_joint_friction_create", F_JointFrictionCreate, 7},
    {"physics_joint_enable_motor", F_JointEnableMotor, 2},
    {"physics_joint_get_value", F_JointGetValue, 2},
    {"physics_joint_set_value", F_JointSetValue, 3},
    {"physics_joint_delete", F_JointDelete, 1},
    {"physics_particle_create", F_ParticleCreate, 8},
    {"physics_particle_delete", F_ParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_ParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_ParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_ParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_ParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_ParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_ParticleDraw, 4},
    {"physics_particle_draw_ext", F_ParticleDrawExt, 9},
    {"physics_particle_count", F_ParticleCount, 0},
    {"physics_particle_get_data", F_ParticleGetData, 2},
    {"physics_particle_get_data_particle", F_ParticleGetDataParticle, 2},
    {"physics_particle_group_begin", F_ParticleGroupBegin, 12},
    {"physics_particle_group_circle", F_ParticleGroupCircle, 2},
    {"physics_particle_group_box", F_ParticleGroupBox, 3},
    {"physics_particle_group_polygon", F_ParticleGroupPolygon, 1},
    {"physics_particle_group_add_point", F_ParticleGroupAddPoint, 3},
    {"physics_particle_group_end", F_ParticleGroupEnd, 0},
    {"physics_particle_group_join", F_ParticleGroupJoin, 2},
    {"physics_particle_group_delete", F_ParticleGroupDelete, 1},
    {"physics_particle_group_count", F_ParticleGroupCount, 1},
    {"physics_particle_group_get_data", F_ParticleGroupGetData, 3},
    {"physics_particle_group_get_mass", F_ParticleGroupGetMass, 1},
    {"physics_particle_group_get_inertia", F_ParticleGroupGetInertia, 1},
    {"physics_particle_group_get_centre_x", F_ParticleGroupGetCentreX, 1},
    {"physics_particle_group_get_centre_y", F_ParticleGroupGetCentreY, 1},
    {"physics_particle_group_get_vel_x", F_ParticleGroupGetVelX, 1},
    {"physics_particle_group_get_vel_y", F_ParticleGroupGetVelY, 1},
    {"physics_particle_group_get_ang_vel", F_ParticleGroupGetAngVel, 1},
    {"physics_particle_group_get_x", F_ParticleGroupGetX, 1},
    {"physics_particle_group_get_y", F_ParticleGroupGetY, 1},
    {"physics_particle_group_get_angle", F_ParticleGroupGetAngle, 1},
    {"physics_particle_set_group_flags", F_ParticleSetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_ParticleGetGroupFlags, 1},
    {"physics_particle_get_max_count", F_ParticleGetMaxCount, 0},
    {"physics_particle_get_radius", F_ParticleGetRadius, 0},
    {"physics_particle_get_density", F_ParticleGetDensity, 0},
    {"physics_particle_get_damping", F_ParticleGetDamping, 0},
    {"physics_particle_get_gravity_scale", F_ParticleGetGravityScale, 0},
    {"physics_particle_set_max_count", F_ParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_ParticleSetRadius, 1},
    {"physics_particle_set_density", F_ParticleSetDensity, 1},
    {"physics_particle_set_damping", F_ParticleSetDamping, 1},
    {"physics_particle_set_gravity_scale", F_ParticleSetGravityScale, 1},
};
// Adding or removing a row stops the build until this number is changed too, so a row cannot be
// lost unnoticed.
static_assert(sizeof kRows / sizeof kRows[0] == 98, "the physics family has 98 rows");

}  // namespace

// Hands out the table itself, not a copy. It has static storage, so the pointer stays valid for
// the whole run; count must not be null.
const PhysicsBuiltinRow* Physics_BuiltinRows(int* count) {
    *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

void Physics_RegisterFunctions() {
    // The names are string literals and live as long as the program, so a registry that keeps the
    // pointers can rely on them.
    for (const PhysicsBuiltinRow& r : kRows) Code_Function_Add(r.name, r.callback, r.argc, 1);
}
