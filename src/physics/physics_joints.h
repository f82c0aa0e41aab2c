// Joints between bodies of a world: the process-wide joint table by script id, with the
// records that keep what the library does not (the script's kind, a soft joint's frequency
// and damping ratio), and the joint built-ins.
// Owns: the records; the library world owns the joints.
// Invariant: a record's library joint is alive and names the record in its user data; a
// gear's record (and library joint) goes before either joint it names, and every record goes
// before a body it joins.
// Main thread only.
#pragma once

class CInstance;
class CPhysicsWorld;
class b2Body;
class b2Joint;
struct RValue;

// The script's kinds: the library's type numbers, with 10 for a rope (a distance joint here).
enum PhysicsJointKind {
    JOINT_REVOLUTE = 1,
    JOINT_PRISMATIC = 2,
    JOINT_DISTANCE = 3,
    JOINT_PULLEY = 4,
    JOINT_GEAR = 6,
    JOINT_WHEEL = 7,
    JOINT_WELD = 8,
    JOINT_FRICTION = 9,
    JOINT_ROPE = 10
};

class CPhysicsJoint {
public:
    void EnableMotor(bool on);
    double GetValue(int kind) const;
    void SetValue(int kind, float value);

    int id = 0;
    int kind = 0;
    CPhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;
    float frequency = 0;     // soft joints: the script's values, applied before each update
    float dampingRatio = 0;
};

CPhysicsJoint* PhysicsJoint_Find(int id);
// The record of a library joint (its user data), or null.
const CPhysicsJoint* PhysicsJoint_RecordOf(const b2Joint* joint);
// Deletes the record and its library joint, the gears naming it first; false for an unknown id.
bool PhysicsJoint_Delete(int id);
// Deletes every joint record (and library joint) attached to the body, gears first.
void PhysicsJoints_DeleteForBody(CPhysicsWorld* world, b2Body* body);
// Forgets every record of the world (its library world is about to go).
void PhysicsJoints_DeleteForWorld(CPhysicsWorld* world);
// Drops every impulse the joints of the body keep that a step without warm starting does not
// start from nothing: the body was put back after an overflow and they are not finite.
void PhysicsJoints_RestartForBody(b2Body* body);
// Sets the soft joints' stiffness and damping from the current masses.
void PhysicsJoints_BeforeStep(CPhysicsWorld* world);
int PhysicsJoints_Count();

#define PHYSICS_JOINT_ROUTINE(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
PHYSICS_JOINT_ROUTINE(F_JointDistanceCreate);
PHYSICS_JOINT_ROUTINE(F_JointRopeCreate);
PHYSICS_JOINT_ROUTINE(F_JointRevoluteCreate);
PHYSICS_JOINT_ROUTINE(F_JointPrismaticCreate);
PHYSICS_JOINT_ROUTINE(F_JointPulleyCreate);
PHYSICS_JOINT_ROUTINE(F_JointWheelCreate);
PHYSICS_JOINT_ROUTINE(F_JointGearCreate);
PHYSICS_JOINT_ROUTINE(F_JointWeldCreate);
PHYSICS_JOINT_ROUTINE(F_JointFrictionCreate);
PHYSICS_JOINT_ROUTINE(F_JointEnableMotor);
PHYSICS_JOINT_ROUTINE(F_JointGetValue);
PHYSICS_JOINT_ROUTINE(F_JointSetValue);
PHYSICS_JOINT_ROUTINE(F_JointDelete);
