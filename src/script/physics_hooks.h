// The hooks through which instances reach the physics subsystem: building an instance's body
// from its object's physics properties, destroying it, and the 28 phy_* variables.
// Owns: the hook table (physics installs it at start-up); until then instances have no bodies.
// Invariant: an instance's physicsBody is set only by physics, and cleared only through
// Instance_DestroyPhysicsBody or by physics itself, always on the main thread.
// Main thread only.
#pragma once

class CInstance;
struct CRoom;
struct RValue;

// The phy_* variables in the order of the instance variable table.
enum PhysicsVariable {
    PHY_ROTATION,
    PHY_POSITION_X,
    PHY_POSITION_Y,
    PHY_ANGULAR_VELOCITY,
    PHY_LINEAR_VELOCITY_X,
    PHY_LINEAR_VELOCITY_Y,
    PHY_SPEED_X,
    PHY_SPEED_Y,
    PHY_ANGULAR_DAMPING,
    PHY_LINEAR_DAMPING,
    PHY_BULLET,
    PHY_FIXED_ROTATION,
    PHY_ACTIVE,
    PHY_MASS,
    PHY_INERTIA,
    PHY_COM_X,
    PHY_COM_Y,
    PHY_SPEED,
    PHY_DYNAMIC,
    PHY_KINEMATIC,
    PHY_SLEEPING,
    PHY_POSITION_XPREVIOUS,
    PHY_POSITION_YPREVIOUS,
    PHY_COLLISION_POINTS,
    PHY_COLLISION_X,
    PHY_COLLISION_Y,
    PHY_COL_NORMAL_X,
    PHY_COL_NORMAL_Y,
    PHY_VARIABLE_COUNT
};

struct PhysicsHooks {
    // Builds the body from the object's physics shape and settings in the room's world (the
    // caller has checked object, sprite, world and points).
    void (*createFixture)(CInstance* inst, CRoom* room) = nullptr;
    // Destroys the instance's record in the world it lives in and clears physicsBody.
    void (*destroyBody)(CInstance* inst) = nullptr;
    // The variables, called only for an instance that has a record; index is the array index
    // of the collision queries.
    bool (*get)(CInstance* inst, int variable, int index, RValue* out) = nullptr;
    bool (*set)(CInstance* inst, int variable, RValue* value) = nullptr;
};
extern PhysicsHooks g_PhysicsHooks;

// Destroys and forgets the instance's body when it has one.
void Instance_DestroyPhysicsBody(CInstance* inst);
