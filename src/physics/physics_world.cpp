#include "physics/physics_world.h"

#include <algorithm>
#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_contact.h>
#include <box2d/b2_fixture.h>

#include "core/profiler_core.h"
#include "core/console.h"
#include "physics/physics_checks.h"
#include "physics/physics_debug_draw.h"
#include "physics/physics_fixture.h"
#include "physics/physics_joints.h"
#include "physics/physics_object.h"
#include "physics/physics_particles.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/object_type.h"
#include "world/room.h"

namespace {

const PhysicsFixtureFilter* FilterOf(b2Fixture* f) {
    return reinterpret_cast<const PhysicsFixtureFilter*>(f->GetUserData().pointer);
}

class ContactFilter final : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
        const PhysicsFixtureFilter* fa = FilterOf(a);
        const PhysicsFixtureFilter* fb = FilterOf(b);
        if (!fa || !fb) return false;
        return Physics_FiltersCollide(*fa, *fb);
    }
};

class ContactListener final : public b2ContactListener {
public:
    explicit ContactListener(CPhysicsWorld* w) : world_(w) {}
    void BeginContact(b2Contact* contact) override {
        if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) world_->PushContact(contact);
    }
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override { world_->PushContact(contact); }

private:
    CPhysicsWorld* world_;
};

CInstance* InstanceOf(const b2Fixture* f) {
    if (!f) return nullptr;
    CPhysicsObject* r = Physics_RecordOf(f->GetBody());
    return r ? r->instance : nullptr;
}

}  // namespace

bool Physics_FiltersCollide(const PhysicsFixtureFilter& a, const PhysicsFixtureFilter& b) {
    if (a.group == b.group && a.group != 0) return a.group > 0;
    return (a.mask & b.category) != 0 && (b.mask & a.category) != 0;
}

bool Physics_ScaleValid(float scale) { return std::isfinite(scale) && scale > 0.0f; }

void ContactStackEntry::AddManifold(const b2Manifold& manifold, const b2WorldManifold& world) {
    if (manifoldCount >= kMaxManifolds) {
        g_ErrorConsole->Output("WARNING: Too many manifolds in collision\n");
        return;
    }
    manifolds[manifoldCount].pointCount = manifold.pointCount;
    worldManifolds[manifoldCount].normal = world.normal;
    worldManifolds[manifoldCount].points[0] = world.points[0];
    worldManifolds[manifoldCount].points[1] = world.points[1];
    ++manifoldCount;
}

CPhysicsWorld::CPhysicsWorld(float pixelsToMetres, int speed)
    : world_(std::make_unique<b2World>(b2Vec2(0.0f, 10.0f))) {
    stack_.reserve(10);
    iterations = 10;
    updateSpeed = speed;
    scale = pixelsToMetres;
    InitCommon();
}

CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& source)
    : world_(std::make_unique<b2World>(source.world_->GetGravity())) {
    stack_.reserve(10);
    iterations = source.iterations;
    updateSpeed = source.updateSpeed;
    scale = source.scale;
    InitCommon();
}

void CPhysicsWorld::InitCommon() {
    paused = false;
    current_ = nullptr;
    listener_ = std::make_unique<ContactListener>(this);
    filter_ = std::make_unique<ContactFilter>();
    world_->SetContactListener(listener_.get());
    world_->SetContactFilter(filter_.get());
    // Forces accumulate over the frame's sub-steps and are cleared once after them.
    world_->SetAutoClearForces(false);
    for (CategorySlot& s : slots) s = CategorySlot{};
    debugRender = PhysicsDebugRender_Create(this);
    particles = std::make_unique<CPhysicsParticles>();
    world_->SetDebugDraw(debugRender.get());
}

CPhysicsWorld::~CPhysicsWorld() {
    world_->SetContactListener(nullptr);
    // Every record living here is destroyed and detached, whichever room is current.
    while (records_) {
        CPhysicsObject* r = records_;
        CInstance* inst = r->instance;
        r->Destroy();
        delete r;  // unlinks
        if (inst) inst->physicsBody = nullptr;
    }
    PhysicsJoints_DeleteForWorld(this);
    current_ = nullptr;
    stack_.clear();
    pairs_.clear();
    pairCount_ = 0;
    world_.reset();
    debugRender.reset();
}

void CPhysicsWorld::Link(CPhysicsObject* r) {
    r->prev = nullptr;
    r->next = records_;
    if (records_) records_->prev = r;
    records_ = r;
}

void CPhysicsWorld::Unlink(CPhysicsObject* r) {
    if (r->prev) r->prev->next = r->next;
    else if (records_ == r) records_ = r->next;
    if (r->next) r->next->prev = r->prev;
    r->prev = r->next = nullptr;
}

void CPhysicsWorld::SetGravity(float gx, float gy) {
    if (!PHYSICS_CHECK(Physics_Finite(gx) && Physics_Finite(gy))) return;
    // Every dynamic body's weight joins its force in the library's integration.
    for (const CPhysicsObject* r = records_; r; r = r->next) {
        if (!r->body || r->body->GetType() != b2_dynamicBody) continue;
        PhysicsMotion m = Physics_MotionOf(*r);
        m.weight = r->body->GetGravityScale() * r->body->GetMass() * b2Vec2(gx, gy);
        if (!PHYSICS_CHECK(Physics_MotionFinite(m))) return;
    }
    world_->SetGravity(b2Vec2(gx, gy));
    if (gx == 0.0f && gy == 0.0f) return;
    for (b2Body* b = world_->GetBodyList(); b; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody && !b->IsAwake()) b->SetAwake(true);
}

CPhysicsWorld::PairSlot* CPhysicsWorld::FindPair(const b2Fixture* lo, const b2Fixture* hi) {
    const size_t mask = pairs_.size() - 1;
    uint64_t h = reinterpret_cast<uintptr_t>(lo) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(hi);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        PairSlot& slot = pairs_[i];
        if (slot.index < 0 || (slot.lo == lo && slot.hi == hi)) return &slot;
    }
}

void CPhysicsWorld::GrowPairs() {
    std::vector<PairSlot> old;
    old.swap(pairs_);
    pairs_.assign(old.empty() ? 64 : old.size() * 2, PairSlot{});
    for (const PairSlot& slot : old)
        if (slot.index >= 0) *FindPair(slot.lo, slot.hi) = slot;
}

void CPhysicsWorld::PushContact(b2Contact* contact) {
    b2WorldManifold wm;
    contact->GetWorldManifold(&wm);
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    const b2Fixture* lo = a < b ? a : b;
    const b2Fixture* hi = a < b ? b : a;
    if (static_cast<size_t>(pairCount_ + 1) * 2 > pairs_.size()) GrowPairs();
    PairSlot* slot = FindPair(lo, hi);
    if (slot->index >= 0 && static_cast<size_t>(slot->index) < stack_.size()) {
        stack_[static_cast<size_t>(slot->index)].AddManifold(*contact->GetManifold(), wm);
        return;
    }
    stack_.emplace_back();
    ContactStackEntry& e = stack_.back();
    e.fixtureA = a;
    e.fixtureB = b;
    e.AddManifold(*contact->GetManifold(), wm);
    if (slot->index < 0) ++pairCount_;
    *slot = PairSlot{lo, hi, static_cast<int>(stack_.size()) - 1};
}

ContactStackEntry* CPhysicsWorld::PopContact() {
    if (stack_.empty()) return nullptr;
    // The pairs found so far no longer name their entries.
    if (pairCount_ > 0) {
        std::fill(pairs_.begin(), pairs_.end(), PairSlot{});
        pairCount_ = 0;
    }
    popped_ = stack_.back();
    stack_.pop_back();
    return &popped_;
}

void CPhysicsWorld::ForgetFixtureContacts(b2Fixture* fixture) {
    if (!fixture) return;
    for (ContactStackEntry& e : stack_) {
        if (e.fixtureA == fixture) e.fixtureA = nullptr;
        if (e.fixtureB == fixture) e.fixtureB = nullptr;
    }
    // The contact being dispatched forgets it too: its queries then answer as outside an event.
    if (current_) {
        if (current_->fixtureA == fixture) current_->fixtureA = nullptr;
        if (current_->fixtureB == fixture) current_->fixtureB = nullptr;
    }
}

int CPhysicsWorld::AssignCollisionCategory(int objectIndex) {
    std::vector<int> partners;
    partners.reserve(g_CollisionPairs.size());
    for (uint64_t key : g_CollisionPairs) {
        const int lo = static_cast<int>(static_cast<uint32_t>(key >> 32));
        const int hi = static_cast<int>(static_cast<uint32_t>(key));
        if (lo == objectIndex) {
            if (hi != -1) partners.push_back(hi);
        } else if (hi == objectIndex) {
            if (lo != -1) partners.push_back(lo);
        }
    }
    if (partners.empty()) return -1;
    int owner = objectIndex;
    for (;;) {
        CObject* obj = Object_Find(owner);
        CObject* parent = obj ? obj->parent : nullptr;
        const int parentIndex = obj ? obj->parentIndex : -1;
        if (!parent || !Object_Find(parentIndex)) break;
        size_t count = 0;
        for (uint64_t key : g_CollisionPairs) {
            const int lo = static_cast<int>(static_cast<uint32_t>(key >> 32));
            const int hi = static_cast<int>(static_cast<uint32_t>(key));
            if ((lo == parentIndex && hi != -1) || (hi == parentIndex && lo != -1)) ++count;
        }
        if (count != partners.size()) break;
        owner = parentIndex;
    }
    int slot = -1;
    for (int s = 0; s < 32; ++s)
        if (slots[s].objectIndex == owner) {
            slot = s;
            break;
        }
    if (slot < 0) {
        for (int s = 0; s < 32; ++s)
            if (slots[s].objectIndex == -1) {
                slot = s;
                slots[s].objectIndex = owner;
                slots[s].category = 1u << s;
                slots[s].mask = 0;
                break;
            }
    }
    if (slot < 0) {
        CObject* obj = Object_Find(objectIndex);
        Code_RuntimeError(
            "Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
            "overheads where possible.",
            obj ? ObjectType_Name(obj) : "<undefined>");
        return -1;
    }
    for (int partner : partners)
        for (CategorySlot& p : slots)
            if (p.objectIndex == partner) {
                slots[slot].mask |= p.category;
                p.mask |= slots[slot].category;
            }
    return slot;
}

void CPhysicsWorld::RefreshFilters() {
    for (b2Body* b = world_->GetBodyList(); b; b = b->GetNext()) {
        CPhysicsObject* r = Physics_RecordOf(b);
        if (!r || r->categorySlot < 0 || r->categorySlot >= 32) continue;
        const CategorySlot& s = slots[r->categorySlot];
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
            auto* filter = reinterpret_cast<PhysicsFixtureFilter*>(f->GetUserData().pointer);
            if (!filter) continue;
            if (filter->category == s.category && filter->mask == s.mask) continue;
            filter->category = s.category;
            filter->mask = s.mask;
            f->Refilter();
        }
    }
}

bool CPhysicsWorld::InstanceOwnsCurrent(CInstance* inst) const {
    if (!current_ || !inst || !current_->fixtureA || !current_->fixtureB) return false;
    return InstanceOf(current_->fixtureA) == inst || InstanceOf(current_->fixtureB) == inst;
}

int CPhysicsWorld::GetCollisionPointCount(CInstance* inst) const {
    if (!InstanceOwnsCurrent(inst)) return 0;
    int sum = 0;
    for (int m = 0; m < current_->manifoldCount; ++m) sum += current_->manifolds[m].pointCount;
    return sum;
}

bool CPhysicsWorld::FindPoint(int index, int* manifold, int* point) const {
    if (index < 0) return false;
    int sum = 0;
    for (int m = 0; m < current_->manifoldCount; ++m) {
        const int before = sum;
        sum += current_->manifolds[m].pointCount;
        if (sum > index) {
            *manifold = m;
            *point = index - before;
            return true;
        }
    }
    return false;
}

bool CPhysicsWorld::GetCollisionPoint(CInstance* inst, int index, float* x, float* y) const {
    int m = 0, p = 0;
    if (!InstanceOwnsCurrent(inst) || !FindPoint(index, &m, &p) || p > 1) return false;
    *x = current_->worldManifolds[m].points[p].x / scale;
    *y = current_->worldManifolds[m].points[p].y / scale;
    return true;
}

bool CPhysicsWorld::GetCollisionNormal(CInstance* inst, int index, float* x, float* y) const {
    int m = 0, p = 0;
    if (!InstanceOwnsCurrent(inst) || !FindPoint(index, &m, &p)) return false;
    *x = current_->worldManifolds[m].normal.x;
    *y = current_->worldManifolds[m].normal.y;
    return true;
}

void CPhysicsWorld::DestroyBody(CPhysicsObject& r) {
    if (!r.body) return;
    PhysicsJoints_DeleteForBody(this, r.body);
    for (b2Fixture* f = r.body->GetFixtureList(); f; f = f->GetNext()) Physics_ReleaseFixture(this, f);
    r.body->GetUserData().pointer = 0;
    if (!world_->IsLocked()) world_->DestroyBody(r.body);
    r.body = nullptr;
    r.fixtures.clear();
}

void CPhysicsWorld::DispatchEvents() {
    if (pairCount_ > 0) {
        std::fill(pairs_.begin(), pairs_.end(), PairSlot{});
        pairCount_ = 0;
    }
    // From the top of the stack down, each entry in place: an event forgetting a fixture
    // reaches the entry being dispatched as well as those below it.
    while (!stack_.empty()) {
        ContactStackEntry& e = stack_.back();
        if (e.fixtureA && e.fixtureB) {
            CInstance* a = InstanceOf(e.fixtureA);
            CInstance* b = InstanceOf(e.fixtureB);
            current_ = &e;
            if (a && b && !(a->instFlags & INSTANCE_DESTROYED) && !(b->instFlags & INSTANCE_DESTROYED)) {
                PerformEventSafe(a, b, EVENT_COLLISION, b->objectIndex);
                // A fixture forgotten by the first event (its body destroyed, or the fixture
                // removed) may have taken its instance with it: the pair's second event is skipped.
                if (e.fixtureA && e.fixtureB) PerformEventSafe(b, a, EVENT_COLLISION, a->objectIndex);
            }
            current_ = nullptr;
        }
        stack_.pop_back();
    }
}

// A body the library's solver blew up (extreme masses held by joints grow without bound) would
// bring NaN into its collision queries, which assert on it: such a body goes back to where the
// frame found it, at rest. Its joints and contacts keep the impulses of the blown step, which
// the library would warm-start the next step from (blowing the body up again every step,
// whatever mass the game gives it meanwhile): that step is taken cold, and the joints' impulses
// a cold step keeps are dropped here. A mass that stays huge blows the body up at every step:
// the line is written when it is first lost, and again only after a finite step. A static or kinematic
// body joined to it takes the blown impulses too (times a mass of 0): it goes back as well,
// without a line of its own, since nothing of its own overflowed.
void CPhysicsWorld::KeepBodiesFinite() {
    for (CPhysicsObject* r = records_; r; r = r->next) {
        b2Body* b = r->body;
        if (!b) continue;
        if (Physics_Finite(b->GetPosition()) && Physics_Finite(b->GetAngle()) && Physics_Finite(b->GetLinearVelocity()) &&
            Physics_Finite(b->GetAngularVelocity())) {
            r->lostToOverflow = false;
            continue;
        }
        if (b->GetType() == b2_dynamicBody && !r->lostToOverflow)
            g_ErrorConsole->Output("Physics body of instance %d lost to overflow: put back at rest\n",
                                   r->instance ? r->instance->id : -1);
        r->lostToOverflow = true;
        b->SetTransform(b2Vec2(r->previousX, r->previousY), r->previousAngle);
        PhysicsJoints_RestartForBody(b);
        if (b->GetType() == b2_staticBody) {
            // The library sets no velocity of a static body, but zeroes it when a body
            // becomes static.
            b->SetType(b2_kinematicBody);
            b->SetType(b2_staticBody);
        } else {
            b->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
            b->SetAngularVelocity(0.0f);
        }
        coldStepNext_ = true;
    }
}

// The library keeps no public way to clear one joint's or contact's accumulated impulse; a
// step without warm starting sets every one of them from nothing, at the cost of one step of
// softer contacts and joints for the rest of the world.
void CPhysicsWorld::StepLibrary(float dt, int iterations) {
    const bool cold = coldStepNext_;
    coldStepNext_ = false;
    const bool warm = world_->GetWarmStarting();
    if (cold) world_->SetWarmStarting(false);
    world_->Step(dt, iterations, iterations);
    if (cold) world_->SetWarmStarting(warm);
}

bool CPhysicsWorld::Update(int frameRate, bool syncPaths, CRoom* room) {
    if (frameRate <= 0) return true;
    if (syncPaths && room) {
        for (CInstance* inst = room->activeFirst; inst;) {
            CInstance* next = inst->roomNext;
            if (inst->pathTimeline && inst->pathTimeline->pathIndex >= 0) {
                if (inst->UpdatePath()) PerformEventSafe(inst, inst, EVENT_OTHER, 8);
                CPhysicsObject* r = inst->physicsBody;
                if (r && r->world == this && r->body && r->body->GetType() != b2_dynamicBody)
                    r->SetPosition(inst->x * scale, inst->y * scale);
            }
            inst = next;
        }
    }
    if (paused) return true;
    for (b2Body* b = world_->GetBodyList(); b;) {
        b2Body* next = b->GetNext();
        CPhysicsObject* r = Physics_RecordOf(b);
        if (r && r->instance) {
            if (r->instance->instFlags & INSTANCE_DESTROYED) {
                Physics_DestroyInstanceRecord(r->instance);
            } else {
                r->previousX = b->GetPosition().x;
                r->previousY = b->GetPosition().y;
                r->previousAngle = b->GetAngle();
            }
        }
        b = next;
    }
    PhysicsJoints_BeforeStep(this);
    float ratio = static_cast<float>(updateSpeed) / static_cast<float>(frameRate);
    const float dt = 1.0f / static_cast<float>(updateSpeed);
    // A frame does at most kMaxSubSteps library steps of at most kMaxIterations iterations: a
    // huge update speed or iteration count slows the world down instead of hanging the frame
    // (and a ratio past 2^24 would never count down by 1).
    const int solverIterations = std::min(iterations, kMaxIterations);
    for (int steps = 0; ratio > 0.0f && steps < kMaxSubSteps; ++steps) {
        const float stepDt = ratio > 1.0f ? dt : ratio * dt;
        StepLibrary(stepDt, solverIterations);
        KeepBodiesFinite();
        particles->Step(stepDt, world_->GetGravity(), world_.get());
        ratio -= 1.0f;
    }
    world_->ClearForces();
    for (CPhysicsObject* r = records_; r; r = r->next) r->ForcesCleared();
    for (b2Body* b = world_->GetBodyList(); b; b = b->GetNext()) {
        CPhysicsObject* r = Physics_RecordOf(b);
        if (!r || !r->instance) continue;
        const b2Vec2 p = b->GetPosition();
        const float a = b->GetAngle();
        float ox = r->offsetX, oy = r->offsetY;
        if (ox != 0.0f || oy != 0.0f) {
            const float c = std::cos(a), s = std::sin(a);
            const float rx = ox * c - oy * s;
            const float ry = oy * c + ox * s;
            ox = rx;
            oy = ry;
        }
        CInstance* inst = r->instance;
        inst->x = p.x / scale + ox;
        inst->y = p.y / scale + oy;
        inst->SetImageAngle(-a * 180.0f / b2_pi);
        inst->instFlags |= INSTANCE_BBOX_DIRTY;
        Collision_MarkInstanceMoved(inst);
    }
    DispatchEvents();
    return true;
}

CPhysicsWorld* Physics_CurrentWorld() { return g_RunRoom ? g_RunRoom->physicsWorld : nullptr; }

bool PhysicsWorldUpdate(CRoom* room, int frameRate, bool syncPaths) {
    if (!room || !room->physicsWorld) return false;
    ProfileScope profile(ProfileSection::PhysicsWorldUpdate);
    return room->physicsWorld->Update(frameRate, syncPaths, room);
}
