// A physics world's particle system: fluid and soft-body particles kept in index order, the
// groups built from a definition and a shape, the script's group table, and the simulation
// step run after each library sub-step (gravity, pressure and damping between neighbours,
// viscous smoothing, springs held to their first distances, rigid groups moved as one, walls
// fixed, and particles pushed out of the world's non-sensor fixtures; particles push no body).
// Owns: every particle's data, the groups and the pending group definition's shape.
// Invariant: a group's particles are contiguous [first, first + count); a particle flagged
// for deletion (kZombie) stays until the next step, which removes it and shifts the indices
// after it; a group left empty (and not allowed to be) goes at the next step and frees its id.
// Main thread only (the owning world's thread).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <box2d/b2_math.h>

class b2World;

// Particle flags (stored as given; the simulation reads the ones named here).
constexpr uint32_t kParticleZombie = 0x2;
constexpr uint32_t kParticleWall = 0x4;
constexpr uint32_t kParticleSpring = 0x8;
constexpr uint32_t kParticleElastic = 0x10;
constexpr uint32_t kParticleViscous = 0x20;
// Group flags.
constexpr uint32_t kGroupSolid = 0x1;
constexpr uint32_t kGroupRigid = 0x2;
constexpr uint32_t kGroupCanBeEmpty = 0x4;

struct ParticleColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct ParticleGroupDef {
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    b2Vec2 position{0.0f, 0.0f};
    b2Vec2 linearVelocity{0.0f, 0.0f};
    float angle = 0.0f;
    float angularVelocity = 0.0f;
    ParticleColour colour;
    float strength = 1.0f;
    bool destroyAutomatically = true;
    int32_t category = 0;
};

// The pending shape: none, a circle about the group position, or a polygon (a box is one).
struct ParticleShape {
    enum Kind { NONE, CIRCLE, POLYGON } kind = NONE;
    float radius = 0.0f;
    std::vector<b2Vec2> points;  // as given (at most 8)
    std::vector<b2Vec2> hull;    // the convex hull used for filling (counter-clockwise)
};

struct ParticleGroup {
    int first = 0;
    int count = 0;
    uint32_t groupFlags = 0;
    float strength = 1.0f;
    bool destroyAutomatically = true;
    int tableId = -1;  // the script's id
    b2Vec2 position{0.0f, 0.0f};
    float angle = 0.0f;
};

struct ParticleGroupStats {
    float mass = 0, inertia = 0;
    b2Vec2 centre{0, 0}, velocity{0, 0};
    float angularVelocity = 0;
};

class CPhysicsParticles {
public:
    CPhysicsParticles();
    ~CPhysicsParticles();
    CPhysicsParticles(const CPhysicsParticles&) = delete;
    CPhysicsParticles& operator=(const CPhysicsParticles&) = delete;

    // ---- particles (positions and velocities in metres) ----
    // The new particle's index, or -1 at the maximum count.
    int CreateParticle(uint32_t flags, b2Vec2 position, b2Vec2 velocity, ParticleColour colour, int32_t category);
    void DestroyParticle(int index);  // marks it; the next step removes it
    int DestroyInsideCircle(b2Vec2 centre, float radius);
    int DestroyInsideBox(b2Vec2 centre, float halfWidth, float halfHeight);
    int DestroyInsidePolygon(const std::vector<b2Vec2>& hull);
    int Count() const { return static_cast<int>(flags_.size()); }
    uint32_t Flags(int i) const { return flags_[static_cast<size_t>(i)]; }
    void SetFlags(int i, uint32_t f) { flags_[static_cast<size_t>(i)] = f; }
    b2Vec2 Position(int i) const { return pos_[static_cast<size_t>(i)]; }
    b2Vec2 Velocity(int i) const { return vel_[static_cast<size_t>(i)]; }
    ParticleColour Colour(int i) const { return colour_[static_cast<size_t>(i)]; }
    int32_t Category(int i) const { return category_[static_cast<size_t>(i)]; }
    const b2Vec2* Positions() const { return pos_.data(); }

    // ---- parameters ----
    int maxCount = 0;  // 0: no limit
    float Radius() const { return radius_; }
    bool SetRadius(float r);  // false (unchanged) unless finite and above 0
    float density = 1.0f;
    float gravityScale = 1.0f;
    float damping = 1.0f;
    float ParticleMass() const;

    // ---- groups: the script's table ----
    ParticleGroupDef def;
    ParticleShape shape;
    // Creates a group from the pending definition and shape; the script id, or -1 (a shape
    // too large to fill).
    int CreateGroup();
    ParticleGroup* Group(int id);
    const ParticleGroup* Group(int id) const;
    int TableSize() const { return static_cast<int>(table_.size()); }
    void DestroyGroup(int id);  // its particles are marked; the id is free at once
    void JoinGroups(int to, int from);
    ParticleGroupStats Stats(const ParticleGroup& g) const;

    // ---- the step ----
    // One sub-step of dt seconds under the world's gravity; world may be null (no fixtures).
    void Step(float dt, b2Vec2 gravity, b2World* world);
    // Removes marked particles and empty groups now (the start of every step).
    void RemoveDeleted();

    // Springy, elastic and solid-group neighbours held to their first distances, by (a, b).
    struct ParticlePair {
        int a, b;
        float rest;
        float strength;
    };
    const std::vector<ParticlePair>& Pairs() const { return pairs_; }

private:
    struct Contact {
        int a, b;
        float weight;
        b2Vec2 normal;  // from a to b
    };
    void Permute(const std::vector<int>& newIndex, int newCount);
    void AddGroupPairs(int first, float strength);
    void FindContacts();
    void CollideWithFixtures(float dt, b2World* world);
    void SolveRigid(float dt);

    float radius_ = 1.0f;
    std::vector<uint32_t> flags_;
    std::vector<b2Vec2> pos_, vel_;
    std::vector<ParticleColour> colour_;
    std::vector<int32_t> category_;
    std::vector<ParticleGroup*> owner_;  // per particle; null outside groups
    std::vector<float> weight_, pressure_;
    std::vector<b2Vec2> push_;  // this step's way out of fixtures
    std::vector<std::unique_ptr<ParticleGroup>> groups_;  // live groups
    std::vector<ParticleGroup*> table_;                  // script ids; null = free
    std::vector<ParticlePair> pairs_;
    std::vector<Contact> contacts_;
    std::vector<std::pair<uint64_t, int>> cells_;
};

// A convex hull (counter-clockwise) of up to 8 points; fewer than 3 hull points answers the
// box of half extents 1 about the origin.
std::vector<b2Vec2> Particles_Hull(const std::vector<b2Vec2>& points);
