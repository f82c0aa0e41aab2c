/*
 * Ties script instances to bodies of the physics library: each record holds one body and its
 * fixtures by script id, and carries script forces, writes and reads across to the library.
 * BindFixture tries the template's shape where the library will see it, makes the body and record
 * if the instance has none in this world, then enters the new fixtures. Changes that could give
 * the library a bad mass or a non-finite motion are first worked out on a copy, so a refusal
 * leaves the body as it was. User data links back from the library: a body's points at its record,
 * a fixture's at a heap copy of its filter. Lengths are multiplied by the world's scale on the way
 * in and divided by it on the way out. Physics_Install must run before the hooks lead here.
 */
#include "physics/physics_object.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <box2d/b2_chain_shape.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_polygon_shape.h>

#include "core/console.h"
#include "physics/physics_checks.h"
#include "physics/physics_fixture.h"
#include "physics/physics_joints.h"
#include "physics/physics_world.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/physics_hooks.h"
#include "script/runtime_error.h"
#include "script/value.h"
#include "script/world_services.h"
#include "world/frame_step.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/world_neighbours.h"

namespace {

// Radians to degrees, so a body angle of 1.5707964 reads as 90.
constexpr float kDegrees = 180.0f / 3.1415927f;

// A missing world counts as locked, so one test covers both cases. The library refuses to create,
// destroy or move things while it is stepping.
bool Locked(CPhysicsWorld* w) { return !w || !w->World() || w->World()->IsLocked(); }

// The frame rate of the speed variables: the one the frame step steps the world at.
float FrameRate() { return static_cast<float>(Step_FrameRate(g_RunRoom)); }

// A real is read directly; other kinds go through the conversion.
double RealOf(RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }

// A shape the library can take, exactly as it will see it: finite numbers; with a density, mass
// data the library can compute (a polygon's area in its stored order).
bool ShapeValid(const b2Shape* shape, float density) {
    // Comes first because the switch below dereferences the shape.
    if (!shape) return false;
    b2MassData md;
    // Only whether the mass data can be computed matters here; md itself is thrown away. At
    // density 0 the test is skipped, since such a shape adds no mass.
    if (density > 0.0f && !Physics_ShapeMassData(shape, density, &md)) return false;
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        const auto* c = static_cast<const b2CircleShape*>(shape);
        return Physics_Finite(c->m_p) && Physics_Finite(c->m_radius) && c->m_radius >= 0.0f;
    }
    case b2Shape::e_edge: {
        const auto* e = static_cast<const b2EdgeShape*>(shape);
        return Physics_Finite(e->m_vertex1) && Physics_Finite(e->m_vertex2);
    }
    case b2Shape::e_polygon: {
        const auto* p = static_cast<const b2PolygonShape*>(shape);
        // Two points enclose no area, so a polygon needs at least three.
        if (p->m_count < 3) return false;
        for (int i = 0; i < p->m_count; ++i)
            if (!Physics_Finite(p->m_vertices[i])) return false;
        return true;
    }
    case b2Shape::e_chain: {
        const auto* c = static_cast<const b2ChainShape*>(shape);
        return c->m_count >= 2 && Physics_ChainValid(c->m_vertices, c->m_count, false);
    }
    default:
        return false;
    }
}

// Gives the new fixture its own heap copy of the filter, reached through the user data and freed
// later by Physics_ReleaseFixture. The library clones the shape, so the caller may pass a local
// one or move it back afterwards.
b2Fixture* CreateLibraryFixture(CPhysicsWorld* world, b2Body* body, const b2FixtureDef& templ, const b2Shape* shape,
                                const PhysicsFixtureFilter& filter) {
    (void)world;
    // Works on a copy of the template's definition, so the template keeps its own shape and user
    // data.
    b2FixtureDef def = templ;
    def.shape = shape;
    auto* record = new PhysicsFixtureFilter(filter);
    def.userData.pointer = reinterpret_cast<uintptr_t>(record);
    b2Fixture* f = body->CreateFixture(&def);
    // With no fixture to own it, the filter copy would leak.
    if (!f) delete record;
    return f;
}

// Whether the library's recomputation of a body's mass, which it makes on every change of its
// fixtures, its densities or its fixed rotation, stays valid after the change: `added` joins
// the front of the fixture list (where the library puts a new fixture), `changed` takes
// another density, `removed` leaves. A body that is not dynamic keeps no mass.
struct MassChange {
    const b2Shape* added = nullptr;
    float addedDensity = 0.0f;
    const PhysicsFixtureBinding* changed = nullptr;
    float changedDensity = 0.0f;
    const PhysicsFixtureBinding* removed = nullptr;
    // The defaults describe a body that does not exist yet; BindFixture then sets the type from
    // the template.
    bool dynamic = true;
    bool fixedRotation = false;
    float gravity = 0.0f;  // the world's largest gravity component
};
// Rebuilds the part list the library would sum after the change and has it tested, without
// touching the body. Parts go in the library's own list order because float sums depend on it: for
// a body listing B, A and an added C, the order is C, B, A.
bool MassStaysValid(const b2Body* body, const MassChange& c) {
    if (!c.dynamic) return true;
    std::vector<PhysicsMassPart> parts;
    if (c.added) parts.push_back({c.added, c.addedDensity});
    for (const b2Fixture* f = body ? body->GetFixtureList() : nullptr; f; f = f->GetNext()) {
        // A chain's binding holds two library fixtures, and a change or removal applies to both.
        auto holds = [f](const PhysicsFixtureBinding* b) { return b && (b->fixture == f || b->reverse == f); };
        if (holds(c.removed)) continue;
        parts.push_back({f->GetShape(), holds(c.changed) ? c.changedDensity : f->GetDensity()});
    }
    return Physics_BodyMassValid(parts.data(), static_cast<int>(parts.size()), c.fixedRotation, c.gravity);
}
float GravityOf(const b2World* world) {
    const b2Vec2 g = world ? world->GetGravity() : b2Vec2(0.0f, 0.0f);
    // The larger of the two absolute components: gravity (3, -10) gives 10.
    return std::max(std::fabs(g.x), std::fabs(g.y));
}
// Describes the body as it stands, so a caller fills in only what it is about to change. A null
// body comes out as not dynamic, which MassStaysValid accepts.
MassChange ChangeOf(const b2Body* body) {
    MassChange c;
    c.gravity = body ? GravityOf(body->GetWorld()) : 0.0f;
    c.dynamic = body && body->GetType() == b2_dynamicBody;
    c.fixedRotation = body && body->IsFixedRotation();
    return c;
}

// The chain, reversed, so both sides of a one-sided library chain collide.
b2ChainShape ReversedChain(const b2ChainShape& chain) {
    std::vector<b2Vec2> rev(chain.m_vertices, chain.m_vertices + chain.m_count);
    std::reverse(rev.begin(), rev.end());
    b2ChainShape out;
    out.m_radius = chain.m_radius;
    // The neighbour points swap roles with the direction: points A, B, C with P before and N after
    // become C, B, A with N before and P after. CreateChain copies the points, so the local vector
    // may go.
    out.CreateChain(rev.data(), static_cast<int>(rev.size()), chain.m_nextVertex, chain.m_prevVertex);
    return out;
}

}  // namespace

// ---- the record -------------------------------------------------------------------------------

CPhysicsObject::CPhysicsObject(CPhysicsWorld* w, b2Body* b, CInstance* inst) : world(w), body(b), instance(inst) {
    if (world) world->Link(this);
}

// Does not destroy the body. Destroy must run first, as Physics_DestroyInstanceRecord does, or a
// live body would keep user data that points at freed memory.
CPhysicsObject::~CPhysicsObject() {
    if (world) world->Unlink(this);
}

// Null for a null body and for one whose user data was not set; BindFixture sets it straight after
// creating the body.
CPhysicsObject* Physics_RecordOf(const b2Body* body) {
    return body ? reinterpret_cast<CPhysicsObject*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
}

// Frees what hangs on a library fixture but not the fixture itself. It must come before
// DestroyFixture, after which the user data can no longer be read.
void Physics_ReleaseFixture(CPhysicsWorld* world, b2Fixture* fixture) {
    if (!fixture) return;
    if (world) world->ForgetFixtureContacts(fixture);
    delete reinterpret_cast<PhysicsFixtureFilter*>(fixture->GetUserData().pointer);
    // Cleared so that a second call finds nothing to free.
    fixture->GetUserData().pointer = 0;
}

// Enters a fixture under the next id once it is found in the body's own list. The id is used up
// either way: a null fixture is never found, so its id names no binding, and the getters answer 0
// for it.
int CPhysicsObject::EnterFixture(b2Fixture* fixture, b2Fixture* reverse) {
    const int id = nextFixtureId++;
    bool found = false;
    for (b2Fixture* f = body ? body->GetFixtureList() : nullptr; f; f = f->GetNext())
        if (f == fixture) found = true;
    if (found) fixtures[id] = PhysicsFixtureBinding{fixture, reverse};
    return id;
}

bool CPhysicsObject::RemoveFixture(int id) {
    // Ids are counted per record, so the same number can name a fixture on another instance too.
    auto it = fixtures.find(id);
    if (it == fixtures.end()) return false;
    if (body && !Locked(world)) {
        MassChange change = ChangeOf(body);
        change.removed = &it->second;
        // DestroyFixture makes the library recompute the mass from what is left, so the remainder
        // is tested before either fixture goes. A refusal returns false with the binding intact.
        if (!PHYSICS_CHECK(MassStaysValid(body, change))) return false;
        for (b2Fixture* f : {it->second.fixture, it->second.reverse}) {
            if (!f) continue;
            // Release first: DestroyFixture frees the memory that holds the filter pointer.
            Physics_ReleaseFixture(world, f);
            body->DestroyFixture(f);
        }
    }
    // Erased last, because the change and the loop above read the entry through the iterator.
    fixtures.erase(it);
    return true;
}

// An unknown id reads as 0, here and in the two getters below. Only the front fixture of a chain
// is asked, since the setters write the same value to both.
float CPhysicsObject::GetFixtureDensity(int id) const {
    auto it = fixtures.find(id);
    return it == fixtures.end() ? 0.0f : it->second.fixture->GetDensity();
}
float CPhysicsObject::GetFixtureFriction(int id) const {
    auto it = fixtures.find(id);
    return it == fixtures.end() ? 0.0f : it->second.fixture->GetFriction();
}
float CPhysicsObject::GetFixtureRestitution(int id) const {
    auto it = fixtures.find(id);
    return it == fixtures.end() ? 0.0f : it->second.fixture->GetRestitution();
}

void CPhysicsObject::SetFixtureDensity(int id, float v) {
    auto it = fixtures.find(id);
    if (it == fixtures.end() || Locked(world)) return;
    // Density 0 is allowed; it takes the fixture out of the body's mass.
    if (!PHYSICS_CHECK(Physics_Finite(v) && v >= 0.0f)) return;
    // Density on a polygon needs an area, and the body's new mass an inertia.
    if (v > 0.0f && !PHYSICS_CHECK(ShapeValid(it->second.fixture->GetShape(), v))) return;
    MassChange change = ChangeOf(body);
    change.changed = &it->second;
    change.changedDensity = v;
    // Tested before any density is written, because the two fixtures and the mass must change
    // together or not at all.
    if (!PHYSICS_CHECK(MassStaysValid(body, change))) return;
    for (b2Fixture* f : {it->second.fixture, it->second.reverse})
        if (f) f->SetDensity(v);
    // SetDensity does not update the body, so the mass is recomputed once, after both fixtures
    // hold the new value.
    body->ResetMassData();
}
// Friction takes no part in the mass, so a finite number is enough. The library does not apply the
// new value to contacts that already exist, and the same goes for restitution below.
void CPhysicsObject::SetFixtureFriction(int id, float v) {
    auto it = fixtures.find(id);
    if (it == fixtures.end() || !PHYSICS_CHECK(Physics_Finite(v))) return;
    for (b2Fixture* f : {it->second.fixture, it->second.reverse})
        if (f) f->SetFriction(v);
}
void CPhysicsObject::SetFixtureRestitution(int id, float v) {
    auto it = fixtures.find(id);
    if (it == fixtures.end() || !PHYSICS_CHECK(Physics_Finite(v))) return;
    for (b2Fixture* f : {it->second.fixture, it->second.reverse})
        if (f) f->SetRestitution(v);
}

// A snapshot of what the next step starts from, for callers to alter and test before they touch
// the body. The record must have a body.
PhysicsMotion Physics_MotionOf(const CPhysicsObject& r) {
    const b2Body* b = r.body;
    PhysicsMotion m;
    m.velocity = b->GetLinearVelocity();
    m.spin = b->GetAngularVelocity();
    const float mass = b->GetMass();
    // Static and kinematic bodies have mass 0, and an inverse of 0 means that no push moves them.
    m.invMass = mass > 0.0f ? 1.0f / mass : 0.0f;
    // The library keeps the inertia about the centre; it answers it about the origin.
    const b2Vec2 centre = b->GetLocalCenter();
    // Takes the centre's share off again: mass 2 with its centre at (1, 0) and an answered inertia
    // of 5 leaves 3, so invI is 1/3.
    const float inertia = b->GetInertia() - mass * b2Dot(centre, centre);
    // With a fixed rotation the inverse stays 0, so a predicted turn changes nothing, as in the
    // library.
    m.invI = inertia > 0.0f && !b->IsFixedRotation() ? 1.0f / inertia : 0.0f;
    m.weight = b->GetGravityScale() * mass * (r.world ? r.world->World()->GetGravity() : b2Vec2(0.0f, 0.0f));
    // The record's own running sums, kept because the library has no getter for the force and
    // torque it has gathered.
    m.force = r.pendingForce;
    m.torque = r.pendingTorque;
    return m;
}

// Tries the push on a copy of the motion and applies it only if the result is finite. An impulse
// changes the velocities at once: (4, 0) on a resting body of mass 2 predicts a velocity of (2,
// 0). A force only adds to the sums waiting for the next step. Callers must have checked for a
// dynamic body.
void CPhysicsObject::Push(const b2Vec2& point, const b2Vec2& push, bool impulse) {
    PhysicsMotion m = Physics_MotionOf(*this);
    // A push through the centre of mass gives no turn; the further off the line, the larger the
    // turn.
    const float turn = b2Cross(point - body->GetWorldCenter(), push);
    if (impulse) {
        m.velocity += m.invMass * push;
        m.spin += m.invI * turn;
    } else {
        m.force += push;
        m.torque += turn;
    }
    if (!PHYSICS_CHECK(Physics_MotionFinite(m))) return;
    if (impulse) {
        body->ApplyLinearImpulse(push, point, true);
    } else {
        // The true wakes the body. The library drops a force given to a sleeping body, and the
        // sums below would then count one it never took.
        body->ApplyForce(push, point, true);
        pendingForce = m.force;
        pendingTorque = m.torque;
    }
}

// The point and the force are in world axes and library units; no scale is applied here. A body
// that is not dynamic is skipped without a report, since the library would ignore the force too.
void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy) {
    if (!body || body->GetType() != b2_dynamicBody) return;
    if (!PHYSICS_CHECK(Physics_Finite(b2Vec2(px, py)) && Physics_Finite(b2Vec2(fx, fy)))) return;
    Push(b2Vec2(px, py), b2Vec2(fx, fy), false);
}
void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy) {
    if (!body || body->GetType() != b2_dynamicBody) return;
    if (!PHYSICS_CHECK(Physics_Finite(b2Vec2(px, py)) && Physics_Finite(b2Vec2(ix, iy)))) return;
    Push(b2Vec2(px, py), b2Vec2(ix, iy), true);
}
// The point is turned and moved with the body, the force only turned. For a body at (10, 0) turned
// by 90 degrees, local point (1, 0) becomes (10, 1) and local force (1, 0) becomes (0, 1).
void CPhysicsObject::ApplyLocalForce(float px, float py, float fx, float fy) {
    if (!body || body->GetType() != b2_dynamicBody) return;
    if (!PHYSICS_CHECK(Physics_Finite(b2Vec2(px, py)) && Physics_Finite(b2Vec2(fx, fy)))) return;
    const b2Vec2 point = body->GetWorldPoint(b2Vec2(px, py)), force = body->GetWorldVector(b2Vec2(fx, fy));
    // Finite input can still overflow in the transform, so the results are tested again.
    if (PHYSICS_CHECK(Physics_Finite(point) && Physics_Finite(force))) Push(point, force, false);
}
void CPhysicsObject::ApplyLocalImpulse(float px, float py, float ix, float iy) {
    if (!body || body->GetType() != b2_dynamicBody) return;
    if (!PHYSICS_CHECK(Physics_Finite(b2Vec2(px, py)) && Physics_Finite(b2Vec2(ix, iy)))) return;
    const b2Vec2 point = body->GetWorldPoint(b2Vec2(px, py)), impulse = body->GetWorldVector(b2Vec2(ix, iy));
    if (PHYSICS_CHECK(Physics_Finite(point) && Physics_Finite(impulse))) Push(point, impulse, true);
}
// Has no point to act at, so it makes Push's test itself: predict, check, apply, then keep the new
// sum.
void CPhysicsObject::ApplyTorque(float torque) {
    if (!body || body->GetType() != b2_dynamicBody || !PHYSICS_CHECK(Physics_Finite(torque))) return;
    PhysicsMotion m = Physics_MotionOf(*this);
    m.torque += torque;
    if (!PHYSICS_CHECK(Physics_MotionFinite(m))) return;
    body->ApplyTorque(torque, true);
    pendingTorque = m.torque;
}
void CPhysicsObject::ApplyAngularImpulse(float impulse) {
    if (!body || body->GetType() != b2_dynamicBody || !PHYSICS_CHECK(Physics_Finite(impulse))) return;
    PhysicsMotion m = Physics_MotionOf(*this);
    // Changes the spin at once, so there is no pending sum to update. With a fixed rotation invI
    // is 0 and the spin stays.
    m.spin += m.invI * impulse;
    if (!PHYSICS_CHECK(Physics_MotionFinite(m))) return;
    body->ApplyAngularImpulse(impulse, true);
}

void CPhysicsObject::SetMassProperties(float mass, float cx, float cy, float inertia) {
    if (!body || Locked(world)) return;
    if (!PHYSICS_CHECK(Physics_Finite(mass) && Physics_Finite(cx) && Physics_Finite(cy) && Physics_Finite(inertia)))
        return;
    if (body->GetType() != b2_dynamicBody) return;  // the library ignores it too
    // The library keeps a mass of 1 for a mass at or below 0, and needs an inertia above 0
    // about the centre.
    const float effective = mass > 0.0f ? mass : 1.0f;
    const b2Vec2 c(cx, cy);
    // Mass 2 with its centre at (1, 0) needs an inertia above 2: 2 leaves 0 and is refused, 3
    // leaves 1. An inertia of 0 or less skips the test, and the library then gives the body no
    // rotational inertia.
    if (inertia > 0.0f && !body->IsFixedRotation() &&
        !PHYSICS_CHECK(inertia - effective * b2Dot(c, c) > 0.0f))
        return;
    b2MassData md;
    md.mass = mass;
    md.center = c;
    md.I = inertia;
    body->SetMassData(&md);
}

void CPhysicsObject::SetPosition(float x, float y) {
    if (!body || Locked(world) || !PHYSICS_CHECK(Physics_Finite(x) && Physics_Finite(y))) return;
    // Places the body directly; angle and velocity stay as they were.
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    // SetTransform does not wake a sleeping body, which would otherwise not react to its new
    // place.
    body->SetAwake(true);
}

void CPhysicsObject::SetAngle(float degrees) {
    if (!body || Locked(world)) return;
    const float a = degrees * b2_pi / 180.0f;
    // Tested after the conversion, since the product can overflow even for a finite number of
    // degrees.
    if (!PHYSICS_CHECK(Physics_Finite(a))) return;
    body->SetTransform(body->GetPosition(), a);
    body->SetAwake(true);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
    if (!body || Locked(world) || !PHYSICS_CHECK(Physics_Finite(vx) && Physics_Finite(vy))) return;
    const bool moving = vx != 0.0f || vy != 0.0f;
    // The library ignores a velocity on a static body, so a non-zero one first makes it kinematic.
    // A later zero velocity does not turn it back.
    if (moving && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
    if (body->GetType() != b2_staticBody) body->SetLinearVelocity(b2Vec2(vx, vy));
    body->SetAwake(true);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond) {
    if (!body) return;
    const float w = degreesPerSecond * b2_pi / 180.0f;
    if (!PHYSICS_CHECK(Physics_Finite(w))) return;
    // Unlike SetLinearVelocity, this does not change the type, so a static body keeps its zero
    // spin.
    if (body->GetType() != b2_staticBody) body->SetAngularVelocity(w);
    body->SetAwake(true);
}

// Leaves the record alive but without a body. The bindings point at fixtures of that body, so they
// go with it.
void CPhysicsObject::Destroy() {
    // The record's own world, whichever room is current.
    if (world && body) world->DestroyBody(*this);
    body = nullptr;
    fixtures.clear();
}

void Physics_DestroyInstanceRecord(CInstance* inst) {
    if (!inst || !inst->physicsBody) return;
    CPhysicsObject* r = inst->physicsBody;
    // Cleared before the teardown, so code reached from it finds no half-destroyed record on the
    // instance.
    inst->physicsBody = nullptr;
    // Before the delete, because Destroy needs the record's world and body.
    r->Destroy();
    delete r;
}

// ---- binding ------------------------------------------------------------------------------

namespace {

// A binding the checks refuse: a line that names the instance and the reason whatever the mode,
// and in debug mode the physics error every refused library call raises (unless the refusal
// was reported already: null expression).
int RefuseBinding(const CInstance& inst, const char* reason, const wchar_t* expression) {
    g_ErrorConsole->Output("Physics fixture not bound to instance %d (%s): %s\n", inst.id,
                           inst.object ? ObjectType_Name(inst.object) : "<undefined>", reason);
    if (expression) Physics_AssertHandler(false, expression);
    return -1;
}
// Returns from the function that uses it, and hands the text of the condition on as the physics
// error's expression.
#define REFUSE_BINDING_UNLESS(cond, inst, reason) \
    if (!(cond)) return RefuseBinding((inst), (reason), L## #cond)

}  // namespace

// Returns the new fixture's script id, or -1 if refused. A first binding with keepOffset sets the
// body's origin off from the instance and leaves the shape alone; otherwise the shape itself is
// moved by the offset.
int CPhysicsWorld::BindFixture(CPhysicsFixture& fx, CInstance& inst, float offsetX, float offsetY, bool keepOffset) {
    if (!fx.FinaliseShape(&inst)) return RefuseBinding(inst, "the fixture's points make no shape the library takes", nullptr);
    if (!fx.def.shape) {
        Code_RuntimeError("No fixture shape data present for %s\n", inst.object ? ObjectType_Name(inst.object) : "<undefined>");
        return -1;
    }
    REFUSE_BINDING_UNLESS(!World()->IsLocked(), inst, "the world is stepping");
    const b2FixtureDef& d = fx.def;
    REFUSE_BINDING_UNLESS(Physics_Finite(d.density) && d.density >= 0.0f && Physics_Finite(d.friction) &&
                              Physics_Finite(d.restitution),
                          inst, "the density, friction or restitution is not a number the library takes");
    REFUSE_BINDING_UNLESS(Physics_Finite(offsetX) && Physics_Finite(offsetY), inst, "the offset is not finite");
    // A density above 0 wins over the kinematic flag: density 0.5 with kinematic set still gives a
    // dynamic body.
    const b2BodyType type = d.density > 0.0f ? b2_dynamicBody : fx.kinematic ? b2_kinematicBody : b2_staticBody;
    const float s = scale;
    // The sign flips between the instance and the library: an image angle of 90 gives about
    // -1.5708.
    const float theta = -inst.imageAngle * b2_pi / 180.0f;
    const b2Rot rot(theta);
    // With scale 0.1, offset (10, 0) and an image angle of 90, the shift is (1, 0) and then,
    // turned, (0, -1).
    b2Vec2 shift(s * offsetX, s * offsetY);
    if (shift.x != 0.0f || shift.y != 0.0f) shift = b2Mul(rot, shift);
    REFUSE_BINDING_UNLESS(Physics_Finite(shift) && Physics_Finite(theta), inst, "the offset or the angle is not finite");

    // The shape is checked where the library will see it: moved by the offset unless the body
    // keeps the offset itself, and joined to the body's own fixtures.
    CPhysicsObject* existing = inst.physicsBody && inst.physicsBody->world == this ? inst.physicsBody : nullptr;
    REFUSE_BINDING_UNLESS(!existing || existing->body, inst, "its physics record has no body");
    // A body that already exists keeps its place, so the offset can only go into the shape,
    // whatever keepOffset says.
    const bool moveShape = existing || !keepOffset;
    // Moves the caller's own template for the tests. It is moved back before the refusals below,
    // which return and would otherwise leave it displaced.
    if (moveShape) PhysicsShape_Translate(fx.def, shift);
    const bool shapeOk = ShapeValid(d.shape, d.density);
    MassChange change = existing ? ChangeOf(existing->body) : MassChange{};
    change.gravity = GravityOf(World());
    // A body with no fixtures takes the template's type further down, so the test uses that type
    // and not the present one.
    if (!existing || !existing->body->GetFixtureList()) change.dynamic = type == b2_dynamicBody;
    change.added = d.shape;
    change.addedDensity = d.density;
    // Skipped for a bad shape, which is refused on its own first, and for density 0, which adds
    // nothing to the mass.
    const bool massOk = !shapeOk || d.density == 0.0f || MassStaysValid(existing ? existing->body : nullptr, change);
    if (moveShape) PhysicsShape_Translate(fx.def, -shift);
    REFUSE_BINDING_UNLESS(shapeOk, inst, "the shape has no area, or a number the library cannot take");
    REFUSE_BINDING_UNLESS(massOk, inst, "the shape lies too far from the body's origin for its mass to be computed");

    const int slot = AssignCollisionCategory(inst.objectIndex);
    PhysicsFixtureFilter filter;
    filter.category = slot >= 0 ? slots[slot].category : 0;
    filter.mask = slot >= 0 ? slots[slot].mask : 0;
    filter.group = fx.def.filter.groupIndex;

    // A library chain collides on one side only, so it is bound as two fixtures under one id.
    const bool isChain = d.shape->GetType() == b2Shape::e_chain;
    // Shared by the existing and the new body. The shape is moved only while the library clones
    // it, so the template ends up where it was and can be bound again.
    auto bindOn = [&](CPhysicsObject* r) -> int {
        if (moveShape) PhysicsShape_Translate(fx.def, shift);
        b2Fixture* f = CreateLibraryFixture(this, r->body, fx.def, fx.def.shape, filter);
        b2Fixture* back = nullptr;
        if (f && isChain) {
            const b2ChainShape reversed = ReversedChain(*static_cast<const b2ChainShape*>(fx.def.shape));
            back = CreateLibraryFixture(this, r->body, fx.def, &reversed, filter);
        }
        if (moveShape) PhysicsShape_Translate(fx.def, -shift);
        return r->EnterFixture(f, back);
    };

    if (existing) {
        // Only an empty body changes type. A density 0 fixture added to a dynamic body that has
        // others leaves it dynamic.
        if (!existing->body->GetFixtureList()) existing->body->SetType(type);
        return bindOn(existing);
    }

    b2BodyDef bd;
    bd.type = type;
    bd.angle = theta;
    b2Vec2 rr(0.0f, 0.0f);
    // Turned in room units and scaled with the position: an instance at (100, 50) with offset (10,
    // 0), image angle 90 and scale 0.1 gives rr (0, -10) and a body at (10, 6).
    if (keepOffset) rr = b2Mul(rot, b2Vec2(offsetX, offsetY));
    bd.position.Set((inst.x - rr.x) * s, (inst.y - rr.y) * s);
    // Damping and the awake flag are read only when the body is made; later bindings to the same
    // body ignore them.
    bd.linearDamping = fx.linearDamping;
    bd.angularDamping = fx.angularDamping;
    bd.allowSleep = true;
    bd.awake = fx.awake;
    bd.fixedRotation = false;
    bd.bullet = false;
    bd.enabled = true;
    bd.gravityScale = 1.0f;
    // The last refusal: past this point the old record goes and the body is made.
    REFUSE_BINDING_UNLESS(Physics_Finite(bd.position) && Physics_Finite(bd.linearDamping) && bd.linearDamping >= 0.0f &&
                              Physics_Finite(bd.angularDamping) && bd.angularDamping >= 0.0f,
                          inst, "the position or a damping is not a number the library takes");
    // A record left from another world (a kept room's) goes first.
    if (inst.physicsBody) Physics_DestroyInstanceRecord(&inst);
    b2Body* body = World()->CreateBody(&bd);
    auto* r = new CPhysicsObject(this, body, &inst);
    // Lets Physics_RecordOf get from the body back to the record.
    body->GetUserData().pointer = reinterpret_cast<uintptr_t>(r);
    // Holds the offset only where the body's origin took it up; if the shape was moved instead, it
    // stays 0.
    r->offsetX = keepOffset ? offsetX : 0.0f;
    r->offsetY = keepOffset ? offsetY : 0.0f;
    // Starts the previous position at the present one, so the variables that read it have a true
    // value from the start.
    r->previousX = body->GetPosition().x;
    r->previousY = body->GetPosition().y;
    r->previousAngle = body->GetAngle();
    r->categorySlot = slot;
    inst.physicsBody = r;
    const int id = bindOn(r);
    RefreshFilters();
    return id;
}
#undef REFUSE_BINDING_UNLESS

// ---- instance creation from object data ---------------------------------------------------

void Physics_CreateInstanceFixture(CInstance* inst, CRoom* room) {
    // Builds a temporary template from the object's points and settings, scaled by the image and
    // the world, and binds it. In a room without a physics world the instance simply gets no body.
    if (!inst || !room || !room->physicsWorld || !inst->object) return;
    CPhysicsWorld* world = room->physicsWorld;
    const CObject* obj = inst->object;
    const float s = world->scale;
    const float xs = inst->imageXScale, ys = inst->imageYScale;
    const std::vector<float>& pts = obj->physicsPoints;
    // The points are stored as x, y pairs: 8 floats make 4 points.
    const int count = static_cast<int>(pts.size() / 2);
    // The template goes whatever happens, a reported error (which unwinds) included.
    struct TemplateGuard {
        CPhysicsFixture* fx = PhysicsFixture_Create();
        ~TemplateGuard() { PhysicsFixture_Delete(fx->id); }
    } guard;
    CPhysicsFixture* fx = guard.fx;
    float offsetX = 0, offsetY = 0;
    // Covers an error report that returns instead of unwinding: the template is then deleted
    // unbound.
    bool ok = true;
    if (obj->physicsShape == 0) {
        // A circle is stored as two points: its centre, then one whose x is the radius.
        if (count <= 1) {
            Code_RuntimeError("Corrupt shape data for %s\n", ObjectType_Name(obj));
            ok = false;
        } else if (!(std::fabs(xs - ys) < 0.0001f)) {
            // Scales 1 and 1.00005 pass, 1 and 1.5 do not. The negated comparison also catches a
            // scale that is not a number.
            Code_RuntimeError("Image scale for physics object using circle collision should not vary across axes: %s\n",
                              ObjectType_Name(obj));
            ok = false;
        } else {
            // Radius 16 at image scale 2 and world scale 0.1 becomes 3.2.
            fx->SetCircleShape(s * pts[2] * xs);
            // Negated because BindFixture subtracts the offset, which puts the body's origin on
            // the circle's centre. It is left unscaled, as BindFixture applies the world scale.
            offsetX = -pts[0] * xs;
            offsetY = -pts[1] * xs;
        }
    } else {
        fx->SetPolygonShape();
        // Mirroring one axis turns the winding round, so four points are then added as 3, 2, 1, 0
        // to keep it. Mirroring both axes is a half turn and keeps the order.
        const bool reversed = xs * ys < 0.0f;
        for (int k = 0; k < count; ++k) {
            const int i = reversed ? count - 1 - k : k;
            fx->AddPoint(s * pts[2 * static_cast<size_t>(i)] * xs, s * pts[2 * static_cast<size_t>(i) + 1] * ys);
        }
    }
    if (ok) {
        fx->linearDamping = obj->physicsLinearDamping;
        fx->angularDamping = obj->physicsAngularDamping;
        fx->awake = obj->physicsAwake;
        fx->kinematic = obj->physicsKinematic;
        fx->def.friction = obj->physicsFriction;
        fx->def.restitution = obj->physicsRestitution;
        fx->def.density = obj->physicsDensity;
        fx->def.isSensor = obj->physicsSensor;
        fx->def.filter.groupIndex = static_cast<int16_t>(obj->physicsGroup);
        // The offset goes to the body's origin; for a polygon it is zero, so the origin lies on
        // the instance.
        world->BindFixture(*fx, *inst, offsetX, offsetY, true);
    }
}

// ---- the phy_* variables ------------------------------------------------------------------

bool Physics_GetVariable(CInstance* inst, int variable, int index, RValue* out) {
    CPhysicsObject* r = inst ? inst->physicsBody : nullptr;
    if (!r || !r->body || !r->world) {
        // Without a body the variable is undefined, not 0, and still counts as handled.
        RValue_SetUndefined(out);
        return true;
    }
    const b2Body* b = r->body;
    const float s = r->world->scale;
    double v = 0;
    float qx = 0, qy = 0;
    switch (variable) {
    case PHY_ACTIVE: v = b->IsEnabled(); break;
    // The library's angle as it is: a body bound at an image angle of 90 reads -90.
    case PHY_ROTATION: v = b->GetAngle() * kDegrees; break;
    case PHY_ANGULAR_VELOCITY: v = b->GetAngularVelocity() * kDegrees; break;
    case PHY_ANGULAR_DAMPING: v = b->GetAngularDamping(); break;
    case PHY_LINEAR_DAMPING: v = b->GetLinearDamping(); break;
    case PHY_BULLET: v = b->IsBullet(); break;
    case PHY_FIXED_ROTATION: v = b->IsFixedRotation(); break;
    case PHY_DYNAMIC: v = b->GetType() == b2_dynamicBody; break;
    case PHY_KINEMATIC: v = b->GetType() == b2_kinematicBody; break;
    case PHY_SLEEPING: v = !b->IsAwake(); break;
    case PHY_MASS: v = b->GetMass(); break;
    case PHY_INERTIA: v = b->GetInertia(); break;
    // Back to room units: 5 at scale 0.1 reads as 50.
    case PHY_COM_X: v = b->GetWorldCenter().x / s; break;
    case PHY_COM_Y: v = b->GetWorldCenter().y / s; break;
    case PHY_POSITION_X: v = b->GetPosition().x / s; break;
    case PHY_POSITION_Y: v = b->GetPosition().y / s; break;
    case PHY_POSITION_XPREVIOUS: v = r->previousX / s; break;
    case PHY_POSITION_YPREVIOUS: v = r->previousY / s; break;
    case PHY_LINEAR_VELOCITY_X: v = b->GetLinearVelocity().x / s; break;
    case PHY_LINEAR_VELOCITY_Y: v = b->GetLinearVelocity().y / s; break;
    // Per frame, where the linear velocity is per second: a velocity of 6 at scale 0.1 and 60
    // frames a second reads as 1.
    case PHY_SPEED_X: v = b->GetLinearVelocity().x / s / FrameRate(); break;
    case PHY_SPEED_Y: v = b->GetLinearVelocity().y / s / FrameRate(); break;
    case PHY_SPEED: {
        const float fr = FrameRate();
        const float sx = b->GetLinearVelocity().x / s / fr, sy = b->GetLinearVelocity().y / s / fr;
        v = std::sqrt(sx * sx + sy * sy);
        break;
    }
    case PHY_COLLISION_POINTS: v = r->world->GetCollisionPointCount(inst); break;
    case PHY_COLLISION_X:
    case PHY_COLLISION_Y:
        // Of these variables, only the collision ones use the index; a lookup that fails gives
        // undefined.
        if (!r->world->GetCollisionPoint(inst, index, &qx, &qy)) {
            RValue_SetUndefined(out);
            return true;
        }
        v = variable == PHY_COLLISION_X ? qx : qy;
        break;
    case PHY_COL_NORMAL_X:
    case PHY_COL_NORMAL_Y:
        if (!r->world->GetCollisionNormal(inst, index, &qx, &qy)) {
            RValue_SetUndefined(out);
            return true;
        }
        v = variable == PHY_COL_NORMAL_X ? qx : qy;
        break;
    default: RValue_SetUndefined(out); return true;
    }
    RValue_SetReal(out, v);
    return true;
}

bool Physics_SetVariable(CInstance* inst, int variable, RValue* value) {
    CPhysicsObject* r = inst ? inst->physicsBody : nullptr;
    // A write to an instance without a body is dropped and still reported as handled.
    if (!r || !r->body || !r->world) return true;
    b2Body* b = r->body;
    const float v = static_cast<float>(RealOf(value));
    const float s = r->world->scale;
    switch (variable) {
    case PHY_ACTIVE:
        // Flags are true above 0.5, so 0.5 itself is false. Enabling changes the library's
        // collision structures, so it has to wait until the world is not stepping.
        if (!Locked(r->world)) b->SetEnabled(v > 0.5f);
        break;
    case PHY_ROTATION: r->SetAngle(v); break;
    case PHY_ANGULAR_VELOCITY: r->SetAngularVelocity(v); break;
    case PHY_ANGULAR_DAMPING:
        // A negative damping makes the library's velocities grow without bound.
        if (PHYSICS_CHECK(Physics_Finite(v) && v >= 0.0f)) b->SetAngularDamping(v);
        break;
    case PHY_LINEAR_DAMPING:
        if (PHYSICS_CHECK(Physics_Finite(v) && v >= 0.0f)) b->SetLinearDamping(v);
        break;
    case PHY_BULLET: b->SetBullet(v > 0.5f); break;
    case PHY_FIXED_ROTATION:
        if (!Locked(r->world)) {
            // The library recomputes the mass, with the inertia it asserts on when the rotation frees.
            MassChange change = ChangeOf(b);
            // Tests the mass as it will be with the new flag: once the rotation is free, the
            // fixtures must give a usable inertia.
            change.fixedRotation = v > 0.5f;
            if (PHYSICS_CHECK(MassStaysValid(b, change))) b->SetFixedRotation(v > 0.5f);
        }
        break;
    // One axis is written and the other read back from the body, already in library units and so
    // not scaled.
    case PHY_POSITION_X: r->SetPosition(v * s, b->GetPosition().y); break;
    case PHY_POSITION_Y: r->SetPosition(b->GetPosition().x, v * s); break;
    case PHY_LINEAR_VELOCITY_X: r->SetLinearVelocity(v * s, b->GetLinearVelocity().y); break;
    case PHY_LINEAR_VELOCITY_Y: r->SetLinearVelocity(b->GetLinearVelocity().x, v * s); break;
    // The reverse of the read: 1 per frame at scale 0.1 and 60 frames a second becomes 6.
    case PHY_SPEED_X: r->SetLinearVelocity(v * s * FrameRate(), b->GetLinearVelocity().y); break;
    case PHY_SPEED_Y: r->SetLinearVelocity(b->GetLinearVelocity().x, v * s * FrameRate()); break;
    // Variables that can only be read, such as the mass, end here: the write is ignored.
    default: break;
    }
    return true;
}

// ---- the rooms' worlds and the hooks ------------------------------------------------------

namespace {

void CreateRoomWorld(CRoom* room) {
    // A room that has a world keeps it.
    if (!room || room->physicsWorld) return;
    // Every write-back divides by the scale.
    if (!Physics_ScaleValid(room->pixelsToMetres)) {
        g_ErrorConsole->Output("Physics world not created for room %s: pixels-to-metres scale %g is not a number above 0\n",
                               room->name.c_str(), static_cast<double>(room->pixelsToMetres));
        return;
    }
    room->physicsWorld = new CPhysicsWorld(room->pixelsToMetres, Step_FrameRate(room));
    room->physicsWorld->SetGravity(static_cast<float>(room->gravityX), static_cast<float>(room->gravityY));
}

void CopyRoomWorld(CRoom* room, const CRoom* source) {
    // Two rooms may hold the same world; without the last test the delete below would destroy the
    // source before it is copied.
    if (!room || !source || !source->physicsWorld || room->physicsWorld == source->physicsWorld) return;
    delete room->physicsWorld;
    room->physicsWorld = new CPhysicsWorld(*source->physicsWorld);
}

void FreeRoomWorld(CRoom* room) {
    if (!room || !room->physicsWorld) return;
    CPhysicsWorld* w = room->physicsWorld;
    // Cleared before the delete, so code reached from the world's destructor does not find it
    // through the room.
    room->physicsWorld = nullptr;
    delete w;
}

void DestroyFromCollector(TWObjectBase* obj) {
    // The cast is unchecked: the collector must pass only instances to this hook.
    Physics_DestroyInstanceRecord(static_cast<CInstance*>(obj));
}

}  // namespace

// Fills the tables of function pointers through which scripts, the collector and the room code
// reach physics, so it has to run before any of them needs a body or a world.
void Physics_Install() {
    g_PhysicsHooks.createFixture = Physics_CreateInstanceFixture;
    g_PhysicsHooks.destroyBody = Physics_DestroyInstanceRecord;
    g_PhysicsHooks.get = Physics_GetVariable;
    g_PhysicsHooks.set = Physics_SetVariable;
    GC_SetPhysicsDestroyHook(DestroyFromCollector);
    g_WorldNeighbours.PhysicsWorldUpdate = PhysicsWorldUpdate;
    g_WorldNeighbours.Physics_CreateRoomWorld = CreateRoomWorld;
    g_WorldNeighbours.Physics_CopyRoomWorld = CopyRoomWorld;
    g_WorldNeighbours.Physics_FreeRoomWorld = FreeRoomWorld;
}
