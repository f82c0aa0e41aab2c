// A room's physics world: the library world it owns, the pixels-to-metres scale, the frame's
// sub-steps, write-back into instances, the contact stack that turns library contacts into
// collision events once per fixture pair and frame, the 32 collision-category slots applied
// through a contact filter with 32-bit fields, and the records of the bodies living in it.
// Owns: the library world, the listener and filter, the contact stack, the body records'
// list (not the records: each instance owns its record, the world detaches them when it goes).
// Invariant: every body in the library world whose user data is set belongs to exactly one
// record of this world's list; a stacked entry names a fixture only while it is alive.
// Main thread only (the library's callbacks run inside Step on the calling thread).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <box2d/b2_collision.h>
#include <box2d/b2_draw.h>
#include <box2d/b2_world.h>
#include <box2d/b2_world_callbacks.h>

class CInstance;
class CPhysicsObject;
class CPhysicsFixture;
class CPhysicsWorld;
class CPhysicsParticles;
struct CRoom;

// Our filter record; a library fixture's user data points to it.
struct PhysicsFixtureFilter {
    uint32_t category = 0;
    uint32_t mask = 0;
    int16_t group = 0;
};
// True when two fixtures may touch under the 32-bit rule.
bool Physics_FiltersCollide(const PhysicsFixtureFilter& a, const PhysicsFixtureFilter& b);

struct ContactStackEntry {
    static constexpr int kMaxManifolds = 8;
    struct WorldManifold {
        b2Vec2 normal;
        b2Vec2 points[2];
    };
    // Provided, so a new entry is not zeroed whole: only the manifolds it counts are read.
    ContactStackEntry() {}
    int manifoldCount = 0;
    b2Fixture* fixtureA = nullptr;
    b2Fixture* fixtureB = nullptr;
    // Of the library's manifold only its point count is read; the points are the world ones.
    struct Manifold {
        int pointCount;
    };
    Manifold manifolds[kMaxManifolds];
    WorldManifold worldManifolds[kMaxManifolds];
    void AddManifold(const b2Manifold& manifold, const b2WorldManifold& world);
};

struct CategorySlot {
    int objectIndex = -1;
    uint32_t category = 0;
    uint32_t mask = 0;
};

class CPhysicsWorld {
public:
    CPhysicsWorld(float pixelsToMetres, int updateSpeed);
    explicit CPhysicsWorld(const CPhysicsWorld& source);  // the room copy
    ~CPhysicsWorld();
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    void SetGravity(float gx, float gy);
    // The frame's update; frameRate the game's frame rate. Answers true.
    bool Update(int frameRate, bool syncPaths, CRoom* room);
    void PushContact(b2Contact* contact);
    ContactStackEntry* PopContact();
    void ForgetFixtureContacts(b2Fixture* fixture);
    int AssignCollisionCategory(int objectIndex);
    int GetCollisionPointCount(CInstance* inst) const;
    bool GetCollisionPoint(CInstance* inst, int index, float* x, float* y) const;
    bool GetCollisionNormal(CInstance* inst, int index, float* x, float* y) const;

    // Binding a fixture template to an instance (creates the record on first use).
    int BindFixture(CPhysicsFixture& fixture, CInstance& inst, float offsetX, float offsetY, bool keepOffset);
    // Destroys the record's body here; its joints leave the joint table first.
    void DestroyBody(CPhysicsObject& record);
    // Rewrites every fixture's filter from its object's slot, then refilters.
    void RefreshFilters();

    void Link(CPhysicsObject* record);
    void Unlink(CPhysicsObject* record);
    CPhysicsObject* FirstRecord() const { return records_; }

    b2World* World() { return world_.get(); }
    const b2World* World() const { return world_.get(); }
    float scale = 0.1f;
    int updateSpeed = 30;
    int iterations = 10;
    // The most library steps one frame's update makes, and the most solver iterations a step
    // uses, whatever the update speed and iteration count ask.
    static constexpr int kMaxSubSteps = 1000;
    static constexpr int kMaxIterations = 1000;
    bool paused = false;
    CategorySlot slots[32];
    int StackSize() const { return static_cast<int>(stack_.size()); }
    const ContactStackEntry* CurrentContact() const { return current_; }
    std::unique_ptr<b2Draw> debugRender;  // the library world's debug drawer
    std::unique_ptr<CPhysicsParticles> particles;  // stepped after each library sub-step

private:
    void InitCommon();
    void KeepBodiesFinite();
    void StepLibrary(float dt, int iterations);
    void DispatchEvents();
    bool InstanceOwnsCurrent(CInstance* inst) const;
    bool FindPoint(int index, int* manifold, int* point) const;

    std::unique_ptr<b2World> world_;
    std::unique_ptr<b2ContactListener> listener_;
    std::unique_ptr<b2ContactFilter> filter_;
    std::vector<ContactStackEntry> stack_;
    // The stacked entry of each fixture pair this frame (lower address first): open addressing
    // in a power-of-two table, emptied by the dispatch.
    struct PairSlot {
        const b2Fixture* lo = nullptr;
        const b2Fixture* hi = nullptr;
        int index = -1;
    };
    PairSlot* FindPair(const b2Fixture* lo, const b2Fixture* hi);
    void GrowPairs();
    std::vector<PairSlot> pairs_;
    int pairCount_ = 0;
    ContactStackEntry* current_ = nullptr;
    ContactStackEntry popped_;
    CPhysicsObject* records_ = nullptr;
    // A body was put back after an overflow: the impulses its joints and contacts accumulated
    // are not finite, so the next library step starts them from nothing.
    bool coldStepNext_ = false;
};

// The world of the current room, or null.
CPhysicsWorld* Physics_CurrentWorld();
// A scale the world can divide by: finite and above 0.
bool Physics_ScaleValid(float scale);
// The frame step's entry.
bool PhysicsWorldUpdate(CRoom* room, int frameRate, bool syncPaths);
