// The physics record of an instance: its library body in the world it was made in, the offset
// kept from the object's shape, the previous position, the category slot and the fixtures
// bound to it by id; the instance-side operations and the 28 phy_* variables; the hooks that
// the script engine's instances and the game world's rooms reach physics through.
// Owns: the record's library fixtures' filter records. The instance owns the record.
// Invariant: record->instance->physicsBody == record, and the record is on its world's list,
// for as long as the record lives; fixture ids grow by one per binding.
// Main thread only.
#pragma once

#include <unordered_map>

#include <box2d/b2_body.h>

#include "physics/physics_checks.h"

class CInstance;
class CPhysicsWorld;
struct CRoom;
struct RValue;

struct PhysicsFixtureBinding {
    b2Fixture* fixture = nullptr;
    b2Fixture* reverse = nullptr;  // a chain's second, reversed library chain
};

class CPhysicsObject {
public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body, CInstance* inst);
    ~CPhysicsObject();  // detaches from the world's list; the body must be gone already

    bool RemoveFixture(int id);
    float GetFixtureDensity(int id) const;
    float GetFixtureFriction(int id) const;
    float GetFixtureRestitution(int id) const;
    void SetFixtureDensity(int id, float v);
    void SetFixtureFriction(int id, float v);
    void SetFixtureRestitution(int id, float v);
    void ApplyForce(float px, float py, float fx, float fy);
    void ApplyImpulse(float px, float py, float ix, float iy);
    void ApplyLocalForce(float px, float py, float fx, float fy);
    void ApplyLocalImpulse(float px, float py, float ix, float iy);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);
    // Forgets the gathered force and torque (the world cleared them).
    void ForcesCleared() {
        pendingForce.SetZero();
        pendingTorque = 0.0f;
    }
    void SetMassProperties(float mass, float cx, float cy, float inertia);
    void SetPosition(float x, float y);
    void SetAngle(float degrees);
    void SetLinearVelocity(float vx, float vy);
    void SetAngularVelocity(float degreesPerSecond);
    // Destroys the body in the record's own world (joints first); the fixture map is emptied.
    void Destroy();
    // Enters a library fixture under the next id; answers the id.
    int EnterFixture(b2Fixture* fixture, b2Fixture* reverse);

    CPhysicsWorld* world = nullptr;
    b2Body* body = nullptr;
    CInstance* instance = nullptr;
    float offsetX = 0, offsetY = 0;
    float previousX = 0, previousY = 0;
    float previousAngle = 0;  // radians, as the library keeps it
    // Put back after an overflow and not yet through a finite step since: a mass that stays
    // huge blows the body up every step, and the line says so once.
    bool lostToOverflow = false;
    int categorySlot = -1;
    // The force and torque the library has gathered since the frame's forces were cleared
    // (it does not tell them): what the checks of the next push add to.
    b2Vec2 pendingForce{0.0f, 0.0f};
    float pendingTorque = 0.0f;
    int nextFixtureId = 0;
    std::unordered_map<int, PhysicsFixtureBinding> fixtures;
    CPhysicsObject* prev = nullptr;
    CPhysicsObject* next = nullptr;

private:
    // A force or an impulse at a world point, checked as the library will integrate it.
    void Push(const b2Vec2& point, const b2Vec2& push, bool impulse);
};
// The body's motion for the checks: its velocities, gathered force and torque, and weight.
PhysicsMotion Physics_MotionOf(const CPhysicsObject& record);

// Frees a library fixture's filter record and forgets it on the world's stack; the caller
// destroys the fixture.
void Physics_ReleaseFixture(CPhysicsWorld* world, b2Fixture* fixture);
// The record of a body (its user data), or null.
CPhysicsObject* Physics_RecordOf(const b2Body* body);
// Destroys the instance's record wherever it lives and clears the instance's link.
void Physics_DestroyInstanceRecord(CInstance* inst);
// Steps 3-5 of building an instance's body from its object's physics data.
void Physics_CreateInstanceFixture(CInstance* inst, CRoom* room);
bool Physics_GetVariable(CInstance* inst, int variable, int index, RValue* out);
bool Physics_SetVariable(CInstance* inst, int variable, RValue* value);

// Installs the hooks of the script engine, the collector and the game world; called by the
// shell at start-up.
void Physics_Install();
