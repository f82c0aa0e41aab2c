/*
 * Keeps a record for each physics joint, found by script id, and carries out the script calls that
 * create, read, change and delete them. A creation call resolves two instances to bodies, reads
 * its remaining arguments, resolves the bodies again, then makes the library joint and enters its
 * record in the table. The record and the library joint point at each other, so both have to go
 * together, and gears go before the joints they couple. Spring settings stay in the record as
 * frequency and damping ratio and become stiffness and damping before a step. Positions and
 * lengths are multiplied by the world's scale at creation and divided by it when read.
 */
#include "physics/physics_joints.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include <box2d/b2_body.h>
#include <box2d/b2_distance_joint.h>
#include <box2d/b2_friction_joint.h>
#include <box2d/b2_gear_joint.h>
#include <box2d/b2_prismatic_joint.h>
#include <box2d/b2_pulley_joint.h>
#include <box2d/b2_revolute_joint.h>
#include <box2d/b2_weld_joint.h>
#include <box2d/b2_wheel_joint.h>
#include <box2d/b2_world.h>

#include "physics/physics_checks.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "world/event_lists.h"

namespace {

constexpr float kToRadians = b2_pi / 180.0f;
constexpr float kToDegrees = 180.0f / b2_pi;

std::unordered_map<int, CPhysicsJoint*>& Table() {
    static std::unordered_map<int, CPhysicsJoint*> table(64);
    return table;
}
// Ids count up and are not reused, so an id kept by a script after its joint was deleted finds
// nothing rather than a newer joint.
int g_lastJointId = 0;

// A missing world counts as locked, so callers can refuse both cases with one test. The library
// forbids creating or destroying joints while it is stepping, for instance inside a contact
// callback.
bool Locked(const CPhysicsWorld* w) { return !w || w->World()->IsLocked(); }

// Destroys the record's library joint (when its world still has it) and frees the record.
void Free(CPhysicsJoint* j, bool destroyJoint) {
    // The lock is tested again here, so a locked world keeps its library joint even though the
    // record is freed; PhysicsJoint_Delete turns such a call away before it gets this far.
    if (destroyJoint && j->joint && j->world && !Locked(j->world)) j->world->World()->DestroyJoint(j->joint);
    delete j;
}

// Gears name their two joints by address: they go before either.
void DeleteGearsOf(const b2Joint* joint) {
    // Ids are collected first because PhysicsJoint_Delete erases from the table, which would break
    // the loop running over it.
    std::vector<int> gears;
    for (auto& [id, j] : Table()) {
        if (j->kind != JOINT_GEAR || !j->joint) continue;
        auto* g = static_cast<b2GearJoint*>(j->joint);
        if (g->GetJoint1() == joint || g->GetJoint2() == joint) gears.push_back(id);
    }
    for (int id : gears) PhysicsJoint_Delete(id);
}

// Puts a new library joint under a fresh id and returns that id. A null joint still gets a record;
// the methods that use the joint test for null and do nothing.
int Enter(CPhysicsWorld* world, b2Joint* joint, int kind, float frequency, float dampingRatio) {
    auto* j = new CPhysicsJoint();
    j->id = ++g_lastJointId;
    j->kind = kind;
    j->world = world;
    j->joint = joint;
    j->frequency = frequency;
    j->dampingRatio = dampingRatio;
    // The back pointer lets PhysicsJoint_RecordOf go from a library joint to its record without
    // searching the table. It holds as long as the record is not freed before the joint.
    if (joint) joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(j);
    Table()[j->id] = j;
    return j->id;
}

// Zero, negative, infinite and NaN frequencies all mean a rigid joint, since NaN > 0 is false as
// well.
bool Soft(const CPhysicsJoint* j) {
    return j->frequency > 0.0f && std::isfinite(j->frequency) && std::isfinite(j->dampingRatio);
}

// The library lets a distance joint's stiffness act only between a least and a most length that
// differ: a spring gets the widest range it allows (the least is clamped to its slop), a rigid
// joint its one length. Set only on a change, since each setter drops the limit's impulse.
void ApplyDistanceRange(b2DistanceJoint* d, bool soft) {
    const float length = d->GetLength();
    if (soft) {
        if (d->GetMaxLength() != b2_maxFloat) d->SetMaxLength(b2_maxFloat);
        // The least length cannot go below the slop, so comparing with 0 would call the setter on
        // every step and drop the limit impulse each time.
        if (d->GetMinLength() > b2_linearSlop) d->SetMinLength(0.0f);
    } else if (d->GetMinLength() != length || d->GetMaxLength() != length) {
        // Least first down to the slop, so the most can take any length and the least follow.
        d->SetMinLength(0.0f);
        // Going from 2 to 1 shows the need for the order: with the least length still 2, the
        // setter would raise the new most length of 1 back to 2. Lowered first, the range goes
        // from 2..2 to slop..2, slop..1 and then 1..1.
        d->SetMaxLength(length);
        d->SetMinLength(length);
    }
}

// Turns frequency and damping ratio into the stiffness and damping the library solves with. These
// depend on the bodies' mass or inertia, so they are worked out afresh before each step and follow
// a mass change. For a 2 kg body against a static one at 1 Hz and ratio 0.5, stiffness is
// 2*(2*pi)^2, about 79, and damping 2*2*0.5*2*pi, about 12.6.
void ApplySoftness(CPhysicsJoint* j) {
    if (!j->joint) return;
    // These zeros are what a joint that is not soft receives: a weld becomes rigid and a wheel has
    // no spring.
    float stiffness = 0, damping = 0;
    const bool soft = Soft(j);
    b2Body* a = j->joint->GetBodyA();
    b2Body* b = j->joint->GetBodyB();
    switch (j->kind) {
    case JOINT_DISTANCE:
        if (soft) b2LinearStiffness(stiffness, damping, j->frequency, j->dampingRatio, a, b);
        static_cast<b2DistanceJoint*>(j->joint)->SetStiffness(stiffness);
        static_cast<b2DistanceJoint*>(j->joint)->SetDamping(damping);
        ApplyDistanceRange(static_cast<b2DistanceJoint*>(j->joint), soft);
        break;
    case JOINT_WHEEL:
        if (soft) b2LinearStiffness(stiffness, damping, j->frequency, j->dampingRatio, a, b);
        static_cast<b2WheelJoint*>(j->joint)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(j->joint)->SetDamping(damping);
        break;
    case JOINT_WELD:
        // A weld is soft in rotation only, hence the angular form, which uses rotational inertia
        // instead of mass.
        if (soft) b2AngularStiffness(stiffness, damping, j->frequency, j->dampingRatio, a, b);
        static_cast<b2WeldJoint*>(j->joint)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(j->joint)->SetDamping(damping);
        break;
    // Ropes land here although they are distance joints in the library: ApplyDistanceRange would
    // overwrite the most length that makes them ropes.
    default:
        break;
    }
}

}  // namespace

// Null for a null joint and for one whose user data was left at 0. The cast is needed because the
// library's accessor is not const; nothing is changed.
const CPhysicsJoint* PhysicsJoint_RecordOf(const b2Joint* joint) {
    return joint ? reinterpret_cast<const CPhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer) : nullptr;
}

CPhysicsJoint* PhysicsJoint_Find(int id) {
    auto it = Table().find(id);
    return it == Table().end() ? nullptr : it->second;
}

// Removes gears built on the joint, then the table entry, then the library joint and record. An
// unknown id or a locked world gives false, and in the locked case everything stays in place, so
// the caller may try again after the step.
bool PhysicsJoint_Delete(int id) {
    auto it = Table().find(id);
    if (it == Table().end()) return false;
    CPhysicsJoint* j = it->second;
    if (Locked(j->world)) return false;
    // A gear can couple only revolute and prismatic joints, so no gear depends on another and the
    // recursion ends after one level.
    if (j->kind != JOINT_GEAR) DeleteGearsOf(j->joint);
    Table().erase(id);
    Free(j, true);
    return true;
}

// Has to run before the body is destroyed: the library destroys a body's joints along with it,
// which would leave these records pointing at freed memory.
void PhysicsJoints_DeleteForBody(CPhysicsWorld* world, b2Body* body) {
    if (!world || !body) return;
    std::vector<int> ids;
    for (auto& [id, j] : Table())
        if (j->world == world && j->joint && (j->joint->GetBodyA() == body || j->joint->GetBodyB() == body))
            ids.push_back(id);
    for (int id : ids) PhysicsJoint_Delete(id);  // a gear among them may have gone already
}

void PhysicsJoints_DeleteForWorld(CPhysicsWorld* world) {
    for (auto it = Table().begin(); it != Table().end();) {
        if (it->second->world == world) {
            // The library joints are left untouched here, so this works on a locked world too.
            // Gears need no special order, because records are freed without looking at one
            // another.
            Free(it->second, false);
            it = Table().erase(it);
        } else {
            ++it;
        }
    }
}

void PhysicsJoints_RestartForBody(b2Body* body) {
    // A cold step sets every joint's impulses from nothing but a distance joint's limit impulses
    // (a rope's, or a spring's range): the library drops those only when a limit is set, so each
    // limit is set again to what it is.
    for (b2JointEdge* e = body->GetJointList(); e; e = e->next) {
        if (e->joint->GetType() != e_distanceJoint) continue;
        auto* d = static_cast<b2DistanceJoint*>(e->joint);
        // Both values already lie within the range the setters allow, so the lengths stay the same
        // and only the impulses are cleared.
        d->SetMinLength(d->GetMinLength());
        d->SetMaxLength(d->GetMaxLength());
    }
}

// Has to run before the world's step: a frequency or damping ratio changed through SetValue
// reaches the library here.
void PhysicsJoints_BeforeStep(CPhysicsWorld* world) {
    for (auto& [id, j] : Table())
        if (j->world == world) ApplySoftness(j);
}

int PhysicsJoints_Count() { return static_cast<int>(Table().size()); }

// ---- records ------------------------------------------------------------------------------

void CPhysicsJoint::EnableMotor(bool on) {
    if (!joint) return;
    switch (kind) {
    case JOINT_REVOLUTE: static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on); break;
    case JOINT_PRISMATIC: static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on); break;
    case JOINT_WHEEL: static_cast<b2WheelJoint*>(joint)->EnableMotor(on); break;
    default: break;
    }
}

// Reads one numbered property; a number that does not apply to the joint's kind gives 0. Each
// typed pointer below is null unless the kind matches, so the cases can test the pointer instead
// of the kind. Angle 8 is in radians, while limits 19 and 20 come back in degrees.
double CPhysicsJoint::GetValue(int value) const {
    if (!joint || !world) return 0;
    const float s = world->scale;
    // The library keeps impulses and multiplies them by the inverse step time to get forces: an
    // impulse of 0.5 at an updateSpeed of 60 reads as a force of 30.
    const float inv = static_cast<float>(world->updateSpeed);
    auto* rev = kind == JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* pri = kind == JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* whe = kind == JOINT_WHEEL ? static_cast<b2WheelJoint*>(joint) : nullptr;
    auto* dis = kind == JOINT_DISTANCE || kind == JOINT_ROPE ? static_cast<b2DistanceJoint*>(joint) : nullptr;
    auto* pul = kind == JOINT_PULLEY ? static_cast<b2PulleyJoint*>(joint) : nullptr;
    auto* wel = kind == JOINT_WELD ? static_cast<b2WeldJoint*>(joint) : nullptr;
    auto* fri = kind == JOINT_FRICTION ? static_cast<b2FrictionJoint*>(joint) : nullptr;
    switch (value) {
    // Metres back to room units: at a scale of 0.1, an anchor at 2.5 m reads as 25.
    case 0: return joint->GetAnchorA().x / s;
    case 1: return joint->GetAnchorA().y / s;
    case 2: return joint->GetAnchorB().x / s;
    case 3: return joint->GetAnchorB().y / s;
    case 4: return joint->GetReactionForce(inv).x;
    case 5: return joint->GetReactionForce(inv).y;
    case 6: return joint->GetReactionTorque(inv);
    case 7: return rev ? rev->GetMotorSpeed() : pri ? pri->GetMotorSpeed() : whe ? whe->GetMotorSpeed() : 0;
    case 8: return rev ? rev->GetJointAngle() : wel ? wel->GetReferenceAngle() : 0;
    case 9: return rev ? rev->GetMotorTorque(inv) : whe ? whe->GetMotorTorque(inv) : 0;
    case 10: return rev ? rev->GetMaxMotorTorque() : whe ? whe->GetMaxMotorTorque() : 0;
    case 11: return pri ? pri->GetJointTranslation() / s : whe ? whe->GetJointTranslation() / s : 0;
    case 12: return pri ? pri->GetJointSpeed() : whe ? whe->GetJointLinearSpeed() : 0;
    case 13: return pri ? pri->GetMotorForce(inv) : 0;
    case 14: return pri ? pri->GetMaxMotorForce() : 0;
    case 15:
        // Tests the kind and not the pointer, since dis is also set for a rope, whose length is
        // read through 22.
        if (kind == JOINT_DISTANCE) return dis->GetLength() / s;
        return pul ? pul->GetCurrentLengthA() / s : 0;
    case 16: return pul ? pul->GetCurrentLengthB() / s : 0;
    // Taken from the record, because the library knows only the stiffness and damping derived from
    // it.
    case 17: return kind == JOINT_DISTANCE || whe || wel ? dampingRatio : 0;
    case 18: return kind == JOINT_DISTANCE || whe || wel ? frequency : 0;
    case 19: return rev ? rev->GetLowerLimit() * kToDegrees : 0;
    case 20: return rev ? rev->GetUpperLimit() * kToDegrees : 0;
    case 21: return rev ? (rev->IsLimitEnabled() ? 1 : 0) : 0;
    case 22: return kind == JOINT_ROPE ? dis->GetMaxLength() / s : 0;
    case 23: return fri ? fri->GetMaxTorque() : 0;
    case 24: return fri ? fri->GetMaxForce() : 0;
    default: return 0;
    }
}

// Writes one numbered property; numbers that are read-only or foreign to the joint's kind are
// ignored. Lengths 15 and 22 are taken in metres, whereas GetValue divides by the scale, so 5 set
// at a scale of 0.1 reads back as 50.
void CPhysicsJoint::SetValue(int value, float v) {
    // One test here keeps NaN and infinity out of every case below, including the values merely
    // stored in the record.
    if (!joint || !world || !PHYSICS_CHECK(Physics_Finite(v))) return;
    auto* rev = kind == JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* pri = kind == JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* whe = kind == JOINT_WHEEL ? static_cast<b2WheelJoint*>(joint) : nullptr;
    auto* dis = kind == JOINT_DISTANCE || kind == JOINT_ROPE ? static_cast<b2DistanceJoint*>(joint) : nullptr;
    auto* wel = kind == JOINT_WELD ? static_cast<b2WeldJoint*>(joint) : nullptr;
    auto* fri = kind == JOINT_FRICTION ? static_cast<b2FrictionJoint*>(joint) : nullptr;
    switch (value) {
    case 7:
        // At most one of the three pointers is set, so a single joint is changed.
        if (rev) rev->SetMotorSpeed(v);
        if (pri) pri->SetMotorSpeed(v);
        if (whe) whe->SetMotorSpeed(v);
        break;
    case 10:
        if (rev) rev->SetMaxMotorTorque(v);
        if (whe) whe->SetMaxMotorTorque(v);
        break;
    case 14:
        if (pri) pri->SetMaxMotorForce(v);
        break;
    case 15:
        // The rest length in metres as given; rigid or a spring about it by the frequency.
        if (kind == JOINT_DISTANCE) {
            dis->SetLength(v);
            // SetLength alone leaves the least and most length where they were, and a rigid joint
            // would go on being held to its old range.
            ApplyDistanceRange(dis, Soft(this));
        }
        break;
    case 17:
        // Only stored; PhysicsJoints_BeforeStep turns it into damping.
        if (kind == JOINT_DISTANCE || whe || wel) dampingRatio = v;
        break;
    case 18:
        if (kind == JOINT_DISTANCE || whe || wel) frequency = v;
        break;
    case 19:
    case 20:
        if (rev) {
            const float lower = value == 19 ? v * kToRadians : rev->GetLowerLimit();
            const float upper = value == 20 ? v * kToRadians : rev->GetUpperLimit();
            // Each call changes one limit against the other's current value, so order matters to a
            // script: to go from 0..30 to 40..60, the upper limit has to be set first, because 40
            // against 30 fails the check and changes nothing.
            if (PHYSICS_CHECK(lower <= upper)) rev->SetLimits(lower, upper);
        }
        break;
    case 21:
        if (rev) {
            // Limits made out of order while the limit was off are put in order as it comes on.
            if (v > 0.5f && rev->GetLowerLimit() > rev->GetUpperLimit())
                rev->SetLimits(rev->GetUpperLimit(), rev->GetLowerLimit());
            rev->EnableLimit(v > 0.5f);
        }
        break;
    case 22:
        if (kind == JOINT_ROPE) dis->SetMaxLength(v);
        break;
    case 23:
        // The library asserts that friction caps are not negative.
        if (fri && PHYSICS_CHECK(v >= 0.0f)) fri->SetMaxTorque(v);
        break;
    case 24:
        if (fri && PHYSICS_CHECK(v >= 0.0f)) fri->SetMaxForce(v);
        break;
    default:
        break;
    }
}

// ---- built-ins ----------------------------------------------------------------------------

namespace {

constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoJoint = "A joint does not exist";

// Turns a script's instance argument into an instance: -1 is self, -2 is other, 100000 and above
// is an instance id, and the rest goes to the iterator. The result may be null.
CInstance* Resolve(int which, CInstance* self, CInstance* other) {
    if (which == -1) return self;
    if (which == -2) return other;
    if (which >= 100000) return Instance_Find(which);
    // An object index: its first instance (or a descendant's), whatever its flags.
    InstanceIterator it;
    it.Init(which, self, other);
    return it.Current();
}

// Resolves the two instances of a creation built-in and their records; null world when any
// is missing (reported when `name` is given).
struct JointPair {
    CPhysicsWorld* world = nullptr;
    CPhysicsObject* a = nullptr;
    CPhysicsObject* b = nullptr;
    // The arguments as read, kept so that PairAgain can resolve them without running the argument
    // readers a second time.
    int i1 = -1, i2 = -1;
};
// The world is filled in last, together with both records, so a non-null world is the one sign of
// success. Both instances are tested before either is dereferenced.
JointPair ResolvePair(const char* name, int i1, int i2, CInstance* self, CInstance* other) {
    JointPair p;
    p.i1 = i1, p.i2 = i2;
    CInstance* a = Resolve(i1, self, other);
    CInstance* b = Resolve(i2, self, other);
    for (auto [inst, arg] : {std::pair{a, i1}, std::pair{b, i2}}) {
        if (!inst) {
            if (!name) return p;
            char text[256];
            std::snprintf(text, sizeof text, "Unable to find instance: %d", arg);
            Code_RuntimeError("%s", text);
            return p;
        }
    }
    CPhysicsWorld* world = Physics_CurrentWorld();
    if (!world || !a->physicsBody || !b->physicsBody || !a->physicsBody->body || !b->physicsBody->body) {
        if (!name) return p;
        if (world) Code_RuntimeError("%s: An instance does not have an associated physics representation", name);
        else Code_RuntimeError("%s", kNoWorld);
        return p;
    }
    // Records living in another world (a kept room's) cannot be joined here.
    if (a->physicsBody->world != world || b->physicsBody->world != world) return p;
    // The library asserts on a joint of a body with itself, and on a locked world.
    if (!PHYSICS_CHECK(a->physicsBody->body != b->physicsBody->body) || Locked(world)) return p;
    p.world = world;
    p.a = a->physicsBody;
    p.b = b->physicsBody;
    // Creating a joint does not wake its bodies in the library, so a sleeping pair would not
    // respond to the new joint until something else woke it.
    p.a->body->SetAwake(true);
    p.b->body->SetAwake(true);
    return p;
}
JointPair Pair(const char* name, RValue* args, CInstance* self, CInstance* other) {
    const int i1 = TWGI32(args, 0), i2 = TWGI32(args, 1);
    // Reading an argument can raise a script error; the empty pair's null world then makes the
    // caller stop.
    if (g_CodeErrorPending) return {};
    return ResolvePair(name, i1, i2, self, other);
}
// The readers after Pair may have run the game's code, which may have destroyed either body
// (instance_change frees it at once): the two are resolved again, quietly, and the joint is
// made only when both still have bodies in the current world.
bool PairAgain(JointPair& p, CInstance* self, CInstance* other) {
    if (g_CodeErrorPending) return false;
    // An object index may now give a different first instance than before; the joint is made with
    // the one found here.
    p = ResolvePair(nullptr, p.i1, p.i2, self, other);
    return p.world != nullptr;
}

float F(RValue* args, int i) { return TWGF(args, i); }
bool AllFinite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

// Follows the pattern shared by the creation calls: the result is -1 until a joint exists, all
// arguments are read before PairAgain, and no reader runs after it, so the bodies stay valid up to
// CreateJoint.
PHYSICS_JOINT_ROUTINE(F_JointDistanceCreate) {
    (void)argc;
    Builtin_SetReal(result, -1);
    JointPair p = Pair("physics_joint_distance_create", args, self, other);
    if (!p.world) return;
    const float s = p.world->scale;
    // Room units to metres: x = 320 at a scale of 0.1 becomes 32.
    const b2Vec2 a1(F(args, 2) * s, F(args, 3) * s), a2(F(args, 4) * s, F(args, 5) * s);
    const bool collide = TWGB(args, 6);
    if (!PairAgain(p, self, other) || !PHYSICS_CHECK(Physics_Finite(a1) && Physics_Finite(a2))) return;
    b2DistanceJointDef d;
    // The rest length is the distance between the anchors at this moment: (0,0) and (30,40) at a
    // scale of 0.1 become (0,0) and (3,4), giving 5 m. The frequency of 0 passed to Enter keeps
    // the joint rigid until a script sets one.
    d.Initialize(p.a->body, p.b->body, a1, a2);
    d.collideConnected = collide;
    Builtin_SetReal(result, Enter(p.world, p.world->World()->CreateJoint(&d), JOINT_DISTANCE, 0, 0));
}

PHYSICS_JOINT_ROUTINE(F_JointRopeCreate) {
    (void)argc;
    Builtin_SetReal(result, -1);
    JointPair p = Pair("physics_joint_rope_create", args, self, other);
    if (!p.world) return;
    const float s = p.world->scale;
    const b2Vec2 a1(F(args, 2) * s, F(args, 3) * s), a2(F(args, 4) * s, F(args, 5) * s);
    const float maxLength = F(args, 6) * s;
    const bool collide = TWGB(args, 7);
    if (!PairAgain(p, self, other) ||
        !PHYSICS_CHECK(Physics_Finite(a1) && Physics_Finite(a2) && Physics_Finite(maxLength)))
        return;
    // A rope is a distance joint that only keeps a most length.
    b2DistanceJointDef d;
    // Filled in by hand because Initialize would take the length from the distance between the
    // anchors instead of the argument.
    d.bodyA = p.a->body;
    d.bodyB = p.b->body;
    d.localAnchorA = p.a->body->GetLocalPoint(a1);
    d.localAnchorB = p.b->body->GetLocalPoint(a2);
    d.length = maxLength;
    d.minLength = 0.0f;
    d.maxLength = maxLength;
    d.stiffness = 0.0f;
    d.damping = 0.0f;
    d.collideConnected = collide;
    Builtin_SetReal(result, Enter(p.world, p.world->World()->CreateJoint(&d), JOINT_ROPE, 0, 0));
}

PHYSICS_JOINT_ROUTINE(F_JointRevoluteCreate) {
    (void)argc;
    Builtin_SetReal(result, -1);
    JointPair p = Pair("physics_joint_revolute_create", args, self, other);
    if (!p.world) return;
    const float s = p.world->scale;
    const b2Vec2 anchor(F(args, 2) * s, F(args, 3) * s);
    // Limits come in degrees and the library wants radians: 90 becomes about 1.571.
    const float lower = F(args, 4) * kToRadians, upper = F(args, 5) * kToRadians;
    const bool limit = TWGB(args, 6);
    const float torque = F(args, 7), speed = F(args, 8);
    const bool motor = TWGB(args, 9), collide = TWGB(args, 10);
    if (!PairAgain(p, self, other)) return;
    if (!PHYSICS_CHECK(Physics_Finite(anchor) && AllFinite({lower, upper, torque, speed}))) return;
    b2RevoluteJointDef d;
    // Initialize takes the present angle between the bodies as zero, so the limits are relative to
    // the pose at creation.
    d.Initialize(p.a->body, p.b->body, anchor);
    // Limits out of order mean nothing while the limit is off (the library keeps them as given);
    // an enabled limit takes them in order.
    d.lowerAngle = limit ? std::min(lower, upper) : lower;
    // With the limit on, 30 and -30 become -30..30; with it off they are stored as given.
    d.upperAngle = limit ? std::max(lower, upper) : upper;
    d.enableLimit = limit;
    d.maxMotorTorque = torque;
    d.motorSpeed = speed;
    d.enableMotor = motor;
    d.collideConnected = collide;
    Builtin_SetReal(result, Enter(p.world, p.world->World()->CreateJoint(&d), JOINT_REVOLUTE, 0, 0));
}

PHYSICS_JOINT_ROUTINE(F_JointPrismaticCreate) {
    (void)argc;
    Builtin_SetReal(result, -1);
    JointPair p = Pair("physics_joint_prismatic_create", args, self, other);
    if (!p.world) return;
    const float s = p.world->scale;
    // The anchor is a position and is scaled; the axis is only a direction, so it is not.
    const b2Vec2 anchor(F(args, 2) * s, F(args, 3) * s), axis(F(args, 4), F(args, 5));
    const float lower = F(args, 6) * s, upper = F(args, 7) * s;
    const bool limit = TWGB(args, 8);
    const float force = F(args, 9), speed = F(args, 10);
    const bool motor = TWGB(args, 11), collide = TWGB(args, 12);
    if (!PairAgain(p, self, other)) return;
    // A near-zero axis has no direction to slide along, so it is refused. Unlike the revolute
    // joint, the limits have to be in order here even when the limit is off.
    if (!PHYSICS_CHECK(Physics_Finite(anchor) && Physics_Finite(axis) && axis.Length() > b2_epsilon &&
                       AllFinite({lower, upper, force, speed}) && lower <= upper))
        return;
    b2PrismaticJointDef d;
    d.Initialize(p.a->body, p.b->body, anchor, axis);
    d.lowerTranslation = lower;
    d.upperTranslation = upper;
    d.enableLimit = limit;
    d.maxMotorForce = force;
    d.motorSpeed = speed;
    d.enableMotor = motor;
    d.collideConnected = collide;
    Builtin_SetReal(result, Enter(p.world, p.world->World()->CreateJoint(&d), JOINT_PRISMATIC, 0, 0));
}

PHYSICS_JOINT_ROUTINE(F_JointPulleyCreate) {
    (void)argc;
    Builtin_SetReal(result, -1);
    JointPair p = Pair("physics_joint_pulley_create", args, self, other);
    if (!p.world) return;
    const float s = p.world->scale;
    const b2Vec2 g1(F(args, 2) * s, F(args, 3) * s), g2(F(args, 4) * s, F(args, 5) * s);
    // These two anchors are relative to each body and are not scaled, unlike the ground anchors
    // above.
    const b2Vec2 l1(F(args, 6), F(args, 7)), l2(F(args, 8), F(args, 9));
    const float ratio = F(args, 10);
    const bool collide = TWGB(args, 11);
    if (!PairAgain(p, self, other)) return;
    if (!PHYSICS_CHECK(Physics_Finite(g1) && Physics_Finite(g2) && Physics_Finite(l1) && Physics_Finite(l2)) ||
        !PHYSICS_CHECK(Physics_Finite(ratio) && ratio > b2_epsilon))
        return;
    b2PulleyJointDef d;
    // Initialize expects world positions, so the local anchors are converted by the bodies'
    // present pose.
    d.Initialize(p.a->body, p.b->body, g1, g2, p.a->body->GetWorldPoint(l1), p.b->body->GetWorldPoint(l2), ratio);
    d.collideConnected = collide;
    // Finite anchors can still overflow when a length is squared: 1e20 squared is beyond a float,
    // and the length becomes infinite.
    if (!PHYSICS_CHECK(std::isfinite(d.lengthA + d.lengthB))) return;
    Builtin_SetReal(result, Enter(p.world, p.world->World()->CreateJoint(&d), JOINT_PULLEY, 0, 0));
}

PHYSICS_JOINT_ROUTINE(F_JointWheelCreate) {
    (void)argc;
    Builtin_SetReal(result, -1);
    JointPair p = Pair("physics_joint_wheel_create", args, self, other);
    if (!p.world) return;
    const float s = p.world->scale;
    const b2Vec2 anchor(F(args, 2) * s, F(args, 3) * s), axis(F(args, 4), F(args, 5));
    const bool motor = TWGB(args, 6);
    const float torque = F(args, 7), speed = F(args, 8), frequency = F(args, 9), damping = F(args, 10);
    const bool collide = TWGB(args, 11);
    if (!PairAgain(p, self, other)) return;
    if (!PHYSICS_CHECK(Physics_Finite(anchor) && Physics_Finite(axis) && axis.Length() > b2_epsilon &&
                       AllFinite({torque, speed, frequency, damping})))
        return;
    b2WheelJointDef d;
    d.Initialize(p.a->body, p.b->body, anchor, axis);
    d.enableMotor = motor;
    d.maxMotorTorque = torque;
    d.motorSpeed = speed;
    d.collideConnected = collide;
    const int id = Enter(p.world, p.world->World()->CreateJoint(&d), JOINT_WHEEL, frequency, damping);
    // Gives the spring its stiffness at once instead of at the next PhysicsJoints_BeforeStep, so
    // the joint is complete when its id is returned.
    ApplySoftness(PhysicsJoint_Find(id));
    Builtin_SetReal(result, id);
}

PHYSICS_JOINT_ROUTINE(F_JointGearCreate) {
    (void)argc;
    Builtin_SetReal(result, -1);
    JointPair p = Pair("physics_joint_gear_create", args, self, other);
    if (!p.world) return;
    const int id1 = TWGI32(args, 2), id2 = TWGI32(args, 3);
    const float ratio = F(args, 4);
    if (!PairAgain(p, self, other)) return;
    // Looked up only after the last argument is read, since a reader may have run code that
    // deleted one of these joints.
    CPhysicsJoint* j1 = PhysicsJoint_Find(id1);
    CPhysicsJoint* j2 = PhysicsJoint_Find(id2);
    if (!j1 || !j2) {
        Code_RuntimeError("%s", kNoJoint);
        return;
    }
    auto geared = [](const CPhysicsJoint* j) { return j->kind == JOINT_REVOLUTE || j->kind == JOINT_PRISMATIC; };
    // Neither geared: nothing, quietly. One wrong kind: the library's precondition.
    if (!geared(j1) && !geared(j2)) return;
    if (!PHYSICS_CHECK(geared(j1) && geared(j2)) || !PHYSICS_CHECK(Physics_Finite(ratio))) return;
    // The gear will hold both joints by address, so they must live in its own world; coupling a
    // joint with itself is refused as well. Both cases quietly leave -1.
    if (j1->world != p.world || j2->world != p.world || j1 == j2) return;
    b2GearJointDef d;
    d.bodyA = p.a->body;
    d.bodyB = p.b->body;
    d.joint1 = j1->joint;
    d.joint2 = j2->joint;
    d.ratio = ratio;
    Builtin_SetReal(result, Enter(p.world, p.world->World()->CreateJoint(&d), JOINT_GEAR, 0, 0));
}

PHYSICS_JOINT_ROUTINE(F_JointWeldCreate) {
    (void)argc;
    Builtin_SetReal(result, -1);
    JointPair p = Pair("physics_joint_weld_create", args, self, other);
    if (!p.world) return;
    const float s = p.world->scale;
    const b2Vec2 anchor(F(args, 2) * s, F(args, 3) * s);
    const float reference = F(args, 4), frequency = F(args, 5), damping = F(args, 6);
    const bool collide = TWGB(args, 7);
    if (!PairAgain(p, self, other) ||
        !PHYSICS_CHECK(Physics_Finite(anchor) && AllFinite({reference, frequency, damping})))
        return;
    b2WeldJointDef d;
    d.Initialize(p.a->body, p.b->body, anchor);
    // Replaces the present relative angle that Initialize stored. The sign is turned over on the
    // way: 90 degrees becomes about -1.571, which is also what reading value 8 returns.
    d.referenceAngle = -reference * kToRadians;
    d.collideConnected = collide;
    const int id = Enter(p.world, p.world->World()->CreateJoint(&d), JOINT_WELD, frequency, damping);
    ApplySoftness(PhysicsJoint_Find(id));
    Builtin_SetReal(result, id);
}

PHYSICS_JOINT_ROUTINE(F_JointFrictionCreate) {
    (void)argc;
    Builtin_SetReal(result, -1);
    JointPair p = Pair("physics_joint_friction_create", args, self, other);
    if (!p.world) return;
    const float s = p.world->scale;
    const b2Vec2 anchor(F(args, 2) * s, F(args, 3) * s);
    const float force = F(args, 4), torque = F(args, 5);
    const bool collide = TWGB(args, 6);
    if (!PairAgain(p, self, other)) return;
    // The caps limit how hard the joint may resist motion, and the library asserts that neither is
    // negative.
    if (!PHYSICS_CHECK(Physics_Finite(anchor) && AllFinite({force, torque}) && force >= 0.0f && torque >= 0.0f)) return;
    b2FrictionJointDef d;
    d.Initialize(p.a->body, p.b->body, anchor);
    d.maxForce = force;
    d.maxTorque = torque;
    d.collideConnected = collide;
    Builtin_SetReal(result, Enter(p.world, p.world->World()->CreateJoint(&d), JOINT_FRICTION, 0, 0));
}

PHYSICS_JOINT_ROUTINE(F_JointEnableMotor) {
    (void)self, (void)other, (void)argc;
    const int id = TWGI32(args, 0);
    const bool on = TWGB(args, 1);
    if (g_CodeErrorPending) return;
    // The lookup waits until both arguments are read, because the readers may run code that
    // deletes the joint.
    CPhysicsJoint* j = PhysicsJoint_Find(id);
    if (!j) {
        Code_RuntimeError("%s", kNoJoint);
        return;
    }
    j->EnableMotor(on);
    (void)result;
}

PHYSICS_JOINT_ROUTINE(F_JointGetValue) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, -1);
    const int id = TWGI32(args, 0), kind = TWGI32(args, 1);
    if (g_CodeErrorPending) return;
    CPhysicsJoint* j = PhysicsJoint_Find(id);
    if (!j) {
        Code_RuntimeError("%s", kNoJoint);
        return;
    }
    // A missing joint leaves the -1 set above, while a property the joint does not have gives 0
    // from GetValue.
    Builtin_SetReal(result, j->GetValue(kind));
}

PHYSICS_JOINT_ROUTINE(F_JointSetValue) {
    (void)self, (void)other, (void)argc, (void)result;
    const int id = TWGI32(args, 0), kind = TWGI32(args, 1);
    const float v = TWGF(args, 2);
    // Stops before the joint is touched, so a failed argument read cannot write a meaningless
    // value.
    if (g_CodeErrorPending) return;
    CPhysicsJoint* j = PhysicsJoint_Find(id);
    if (!j) {
        Code_RuntimeError("%s", kNoJoint);
        return;
    }
    j->SetValue(kind, v);
}

PHYSICS_JOINT_ROUTINE(F_JointDelete) {
    (void)self, (void)other, (void)argc, (void)result;
    const int id = TWGI32(args, 0);
    if (g_CodeErrorPending) return;
    // Requires a current world, but the deletion goes by id alone and also reaches a joint of
    // another world.
    if (!Physics_CurrentWorld()) {
        Code_RuntimeError("%s", kNoWorld);
        return;
    }
    // The result is dropped, so an unknown id or a locked world passes without an error, unlike
    // the calls above that report a missing joint.
    PhysicsJoint_Delete(id);
}
