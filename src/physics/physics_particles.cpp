/*
 * Keeps particles as parallel arrays sharing one index and moves them through a Box2D world. A
 * group is a contiguous index range plus a slot in an id table, and pairs hold particle indices,
 * so whatever reorders the arrays must go through Permute. Deleting only marks a particle; the
 * arrays shrink when the next Step begins. Step then turns gravity, contact pressure, damping and
 * springs into velocities, limits them, corrects them against fixtures, makes rigid groups move as
 * one, and moves the positions last.
 */
#include "physics/physics_particles.h"

#include <algorithm>
#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_chain_shape.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_polygon_shape.h>
#include <box2d/b2_world.h>

namespace {

// Spacing of the grid a group's shape is filled on, in particle diameters.
constexpr float kStride = 0.75f;
constexpr float kPressureStrength = 0.05f;
// Neighbour weight counts towards pressure only between these bounds: a weight of 1 or less gives
// none, and one above 5 presses no harder than 5.
constexpr float kMaxWeight = 5.0f;
constexpr float kMinWeight = 1.0f;
constexpr float kViscousStrength = 0.25f;
constexpr float kSpringStrength = 0.25f;
// The most grid points one group's fill visits: a larger shape is refused, not filled.
constexpr double kMaxFillPoints = 4.0 * 1024 * 1024;

float Cross(b2Vec2 a, b2Vec2 b) { return a.x * b.y - a.y * b.x; }

// Expects the corners counter-clockwise, the order Particles_Hull gives; in clockwise order inner
// points would fail. A point on an edge counts as inside, and fewer than three corners contain
// nothing.
bool InsideHull(const std::vector<b2Vec2>& hull, b2Vec2 p) {
    const size_t n = hull.size();
    if (n < 3) return false;
    for (size_t i = 0; i < n; ++i)
        if (Cross(hull[(i + 1) % n] - hull[i], p - hull[i]) < 0.0f) return false;
    return true;
}

// Casting a float outside int's range is undefined, so far values are pinned to plus or minus 1e9.
// The first test is negated so that NaN lands in the low cell too. The limits leave room to add or
// subtract 1 without overflow.
int CellCoord(float v, float inv) {
    const float c = std::floor(v * inv);
    if (!(c > -1e9f)) return -1000000000;
    if (!(c < 1e9f)) return 1000000000;
    return static_cast<int>(c);
}

// The row fills the high half, so cells side by side in one row have consecutive keys and a single
// range search covers them. Flipping the sign bit makes unsigned order match signed order: -1
// becomes 0x7fffffff and 0 becomes 0x80000000.
uint64_t CellKey(int cx, int cy) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(cy) ^ 0x80000000u) << 32) |
           (static_cast<uint32_t>(cx) ^ 0x80000000u);
}

// Projects q on the line and clamps to the ends: with a (0,0), b (4,0) and q (5,3), t is 20/16,
// clamped to 1, which gives (4,0). A segment of no length gives a.
b2Vec2 ClosestOnSegment(b2Vec2 a, b2Vec2 b, b2Vec2 q) {
    const b2Vec2 e = b - a;
    const float len2 = b2Dot(e, e);
    float t = len2 > 0.0f ? b2Dot(q - a, e) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return a + t * e;
}

// Distance from the local point q to a segment, with the outward normal (local).
float SegmentDistance(b2Vec2 a, b2Vec2 b, b2Vec2 q, b2Vec2* normal) {
    const b2Vec2 c = ClosestOnSegment(a, b, q);
    b2Vec2 d = q - c;
    const float dist = d.Length();
    if (dist > b2_epsilon) {
        *normal = (1.0f / dist) * d;
    } else {
        // A point on the segment has no direction of its own, so it takes the right-hand side of a
        // to b. For counter-clockwise corners that is outward: the edge (0,0) to (1,0) gives
        // (0,-1).
        b2Vec2 e = b - a;
        e.Normalize();
        *normal = b2Vec2(e.y, -e.x);
    }
    return dist;
}

// Signed distance from a world point to a fixture child's surface, with the outward normal
// (world); false for shapes that have none.
bool FixtureDistance(const b2Fixture* f, int child, b2Vec2 p, float* dist, b2Vec2* normal) {
    // Shape geometry is in body coordinates, so the point is brought there and only the normal is
    // turned back at the end. The distance needs no conversion because the transform does not
    // scale.
    const b2Transform& xf = f->GetBody()->GetTransform();
    const b2Vec2 q = b2MulT(xf, p);
    b2Vec2 n(0.0f, 1.0f);
    float d = 0.0f;
    switch (f->GetType()) {
    case b2Shape::e_circle: {
        const auto* s = static_cast<const b2CircleShape*>(f->GetShape());
        const b2Vec2 r = q - s->m_p;
        const float len = r.Length();
        n = len > b2_epsilon ? (1.0f / len) * r : b2Vec2(0.0f, 1.0f);
        d = len - s->m_radius;
        break;
    }
    case b2Shape::e_polygon: {
        const auto* s = static_cast<const b2PolygonShape*>(f->GetShape());
        const int count = s->m_count;
        // The largest separation over the faces tells inside from outside. Inside, it also names
        // the face with the shortest way out.
        float best = -b2_maxFloat;
        int face = 0;
        for (int i = 0; i < count; ++i) {
            const float sep = b2Dot(s->m_normals[i], q - s->m_vertices[i]);
            if (sep > best) {
                best = sep;
                face = i;
            }
        }
        // In a box of half-size 1, the point (0.9,0) has its largest separation, -0.1, at the
        // right face, so the distance is negative and the normal is (1,0).
        if (best <= 0.0f) {
            d = best;
            n = s->m_normals[face];
        } else {
            // Past a corner the face planes understate the distance: for the same box and the
            // point (2,2) they give 1, while the corner is 1.41 away. The nearest edge is measured
            // instead.
            d = b2_maxFloat;
            for (int i = 0; i < count; ++i) {
                b2Vec2 en;
                const float ed = SegmentDistance(s->m_vertices[i], s->m_vertices[(i + 1) % count], q, &en);
                if (ed < d) {
                    d = ed;
                    n = en;
                }
            }
        }
        // Box2D polygons carry a thin skin, which counts as part of the solid here.
        d -= s->m_radius;
        break;
    }
    // An edge has no inside: the distance is not negative, and the normal points to whichever side
    // the point is on.
    case b2Shape::e_edge: {
        const auto* s = static_cast<const b2EdgeShape*>(f->GetShape());
        d = SegmentDistance(s->m_vertex1, s->m_vertex2, q, &n);
        break;
    }
    case b2Shape::e_chain: {
        const auto* s = static_cast<const b2ChainShape*>(f->GetShape());
        // A chain is tested one segment at a time; child must be below the shape's child count.
        b2EdgeShape e;
        s->GetChildEdge(&e, child);
        d = SegmentDistance(e.m_vertex1, e.m_vertex2, q, &n);
        break;
    }
    // The outputs stay unwritten here, so callers must test the result before reading them.
    default:
        return false;
    }
    *dist = d;
    *normal = b2Mul(xf.q, n);
    return true;
}

// One child of a fixture with its bounding box as read during the query. The list lives for a
// single collision pass, so the fixture pointer is not kept across steps.
struct FixtureChild {
    b2Fixture* fixture;
    int child;
    b2AABB box;
};

// Lists the children of the fixtures the world reports. Sensors are left out, so particles pass
// through them, and returning true keeps the query going.
class CollectFixtures final : public b2QueryCallback {
public:
    explicit CollectFixtures(std::vector<FixtureChild>* out) : out_(out) {}
    bool ReportFixture(b2Fixture* f) override {
        if (f->IsSensor()) return true;
        for (int c = 0; c < f->GetShape()->GetChildCount(); ++c) out_->push_back({f, c, f->GetAABB(c)});
        return true;
    }

private:
    std::vector<FixtureChild>* out_;
};

}  // namespace

// Builds a counter-clockwise convex hull from at most the first eight points. They are sorted by
// x, then y; one pass makes the lower chain and a pass backwards the upper. Popping on a cross
// product of zero or less also drops duplicates and points along a straight edge.
std::vector<b2Vec2> Particles_Hull(const std::vector<b2Vec2>& input) {
    std::vector<b2Vec2> pts(input.begin(), input.begin() + static_cast<long>(std::min<size_t>(input.size(), 8)));
    std::sort(pts.begin(), pts.end(), [](b2Vec2 a, b2Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<b2Vec2> hull;
    if (pts.size() >= 3) {
        std::vector<b2Vec2> h(2 * pts.size());
        size_t k = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            while (k >= 2 && Cross(h[k - 1] - h[k - 2], pts[i] - h[k - 2]) <= 0.0f) --k;
            h[k++] = pts[i];
        }
        // t keeps this pass from popping the end of the lower chain, where the upper chain starts.
        for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
            while (k >= t && Cross(h[k - 1] - h[k - 2], pts[i - 1] - h[k - 2]) <= 0.0f) --k;
            h[k++] = pts[i - 1];
        }
        // The upper chain ends on the point the lower one began with, so the repeated last entry
        // is cut.
        h.resize(k - 1);
        // This sum is twice the area, positive for counter-clockwise corners.
        float area = 0.0f;
        for (size_t i = 0; i < h.size(); ++i) area += Cross(h[i], h[(i + 1) % h.size()]);
        if (h.size() >= 3 && area > b2_epsilon) hull = std::move(h);
    }
    // Too few points or a flat set, such as (0,0), (1,0), (2,0), yields a 2 by 2 square round the
    // origin, so callers get at least three corners.
    if (hull.empty()) hull = {b2Vec2(-1, -1), b2Vec2(1, -1), b2Vec2(1, 1), b2Vec2(-1, 1)};
    return hull;
}

CPhysicsParticles::CPhysicsParticles() = default;
CPhysicsParticles::~CPhysicsParticles() = default;

// The contact and pair searches divide by the radius, so zero, negative, non-finite and huge
// values are refused and the old radius stays. Pairs already made keep their rest lengths.
bool CPhysicsParticles::SetRadius(float r) {
    if (!std::isfinite(r) || !(r > 0.0f) || r > 1e6f) return false;
    radius_ = r;
    return true;
}

// A particle weighs as much as the grid square it fills, so a filled shape weighs about density
// times its area. Radius 1 gives a spacing of 1.5 and, at density 1, a mass of 2.25.
float CPhysicsParticles::ParticleMass() const {
    const float stride = kStride * 2.0f * radius_;
    return density * stride * stride;
}

// Returns the new index, or -1 at the limit; a limit of zero or less means none. Marked particles
// still take up room until they are removed. The index holds only until the arrays are next
// reordered. All six arrays must grow together.
int CPhysicsParticles::CreateParticle(uint32_t flags, b2Vec2 position, b2Vec2 velocity, ParticleColour colour,
                                      int32_t category) {
    if (maxCount > 0 && Count() >= maxCount) return -1;
    flags_.push_back(flags);
    pos_.push_back(position);
    vel_.push_back(velocity);
    colour_.push_back(colour);
    category_.push_back(category);
    owner_.push_back(nullptr);
    return Count() - 1;
}

// Only sets the mark, so indices and group ranges stay valid while a caller loops over them. An
// index out of range is ignored.
void CPhysicsParticles::DestroyParticle(int index) {
    if (index >= 0 && index < Count()) flags_[static_cast<size_t>(index)] |= kParticleZombie;
}

// The rim counts as inside. The result is the number of particles found there, including any
// already marked.
int CPhysicsParticles::DestroyInsideCircle(b2Vec2 centre, float radius) {
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        if (b2DistanceSquared(pos_[static_cast<size_t>(i)], centre) <= radius * radius) {
            DestroyParticle(i);
            ++n;
        }
    return n;
}

// hw and hh are half sizes measured from the centre; their sign does not matter, and the border
// counts as inside.
int CPhysicsParticles::DestroyInsideBox(b2Vec2 centre, float hw, float hh) {
    int n = 0;
    for (int i = 0; i < Count(); ++i) {
        const b2Vec2 d = pos_[static_cast<size_t>(i)] - centre;
        if (std::fabs(d.x) <= std::fabs(hw) && std::fabs(d.y) <= std::fabs(hh)) {
            DestroyParticle(i);
            ++n;
        }
    }
    return n;
}

int CPhysicsParticles::DestroyInsidePolygon(const std::vector<b2Vec2>& hull) {
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        if (InsideHull(hull, pos_[static_cast<size_t>(i)])) {
            DestroyParticle(i);
            ++n;
        }
    return n;
}

// Fills the current shape with particles placed by the current definition and returns a table id.
// The particles are appended, which makes the group's range contiguous. A shape of kind NONE makes
// an empty group that still gets an id.
int CPhysicsParticles::CreateGroup() {
    auto group = std::make_unique<ParticleGroup>();
    ParticleGroup* g = group.get();
    g->groupFlags = def.groupFlags;
    g->strength = def.strength;
    g->destroyAutomatically = def.destroyAutomatically;
    g->position = def.position;
    g->angle = def.angle;
    const int first = Count();
    if (shape.kind != ParticleShape::NONE) {
        b2Vec2 lo, hi;
        if (shape.kind == ParticleShape::CIRCLE) {
            lo = b2Vec2(-shape.radius, -shape.radius);
            hi = b2Vec2(shape.radius, shape.radius);
        } else {
            lo = hi = shape.hull.empty() ? b2Vec2(0, 0) : shape.hull[0];
            for (const b2Vec2& p : shape.hull) {
                lo = b2Min(lo, p);
                hi = b2Max(hi, p);
            }
        }
        const float stride = kStride * 2.0f * radius_;
        // Snapping the start to a multiple of the spacing puts the local origin on the grid. For
        // particle radius 1 and a circle of radius 4, the spacing is 1.5, x0 is -4.5 and nx is 6,
        // giving columns from -4.5 to 3.
        const double x0 = std::floor(static_cast<double>(lo.x) / stride) * stride;
        const double y0 = std::floor(static_cast<double>(lo.y) / stride) * stride;
        const double nx = std::ceil((hi.x - x0) / stride), ny = std::ceil((hi.y - y0) / stride);
        // The negated test refuses a NaN product too. It stands before the first particle is
        // created, so a refusal leaves the arrays and the table untouched.
        if (!(nx * ny <= kMaxFillPoints)) return -1;
        const b2Rot rot(def.angle);
        for (int iy = 0; iy < static_cast<int>(ny); ++iy) {
            const float y = static_cast<float>(y0 + iy * static_cast<double>(stride));
            // Rounding to float can bring a point onto the far bound, which is left out.
            if (y >= hi.y) break;
            for (int ix = 0; ix < static_cast<int>(nx); ++ix) {
                const float x = static_cast<float>(x0 + ix * static_cast<double>(stride));
                if (x >= hi.x) break;
                const b2Vec2 local(x, y);
                const bool inside = shape.kind == ParticleShape::CIRCLE ? local.LengthSquared() <= shape.radius * shape.radius
                                                                        : InsideHull(shape.hull, local);
                if (!inside) continue;
                const b2Vec2 p = b2Mul(rot, local) + def.position;
                const b2Vec2 r = p - def.position;
                // The turn adds a speed at right angles to the arm r: an angular velocity of 2 at
                // r (3,0) adds (0,6).
                const b2Vec2 v = def.linearVelocity + b2Vec2(-def.angularVelocity * r.y, def.angularVelocity * r.x);
                const int idx = CreateParticle(def.flags, p, v, def.colour, def.category);
                // At the particle limit the group keeps what it has so far; later rows fail at
                // their first inside point.
                if (idx < 0) break;
                owner_[static_cast<size_t>(idx)] = g;
            }
        }
    }
    g->first = first;
    g->count = Count() - first;
    // Springs, elastic particles and solid groups keep their first neighbour distances.
    if ((def.flags & (kParticleSpring | kParticleElastic)) || (def.groupFlags & kGroupSolid))
        AddGroupPairs(first, def.strength);
    groups_.push_back(std::move(group));
    int id = -1;
    // The lowest free id is reused, so an id kept after its group is gone may later name another
    // group.
    for (size_t i = 0; i < table_.size(); ++i)
        if (!table_[i]) {
            id = static_cast<int>(i);
            break;
        }
    if (id < 0) {
        const size_t n = table_.size();
        // Grows by about half, through 1, 3, 6 and 10 slots. The new slots are null and the first
        // of them is taken.
        table_.resize((n * 3 + 3) / 2, nullptr);
        id = static_cast<int>(n);
    }
    table_[static_cast<size_t>(id)] = g;
    g->tableId = id;
    return id;
}

// Null for an id out of range or a freed slot.
ParticleGroup* CPhysicsParticles::Group(int id) {
    return id >= 0 && id < TableSize() ? table_[static_cast<size_t>(id)] : nullptr;
}
const ParticleGroup* CPhysicsParticles::Group(int id) const {
    return id >= 0 && id < TableSize() ? table_[static_cast<size_t>(id)] : nullptr;
}

// The id is free at once, but the group object stays because owner_ still points to it.
// RemoveDeleted frees it once its particles are gone, knowing it by the tableId of -1.
void CPhysicsParticles::DestroyGroup(int id) {
    ParticleGroup* g = Group(id);
    if (!g) return;
    for (int i = g->first; i < g->first + g->count; ++i) DestroyParticle(i);
    table_[static_cast<size_t>(id)] = nullptr;
    g->tableId = -1;
}

// Moves b's particles into a and frees b's id; a keeps its own position, angle and strength. Both
// ranges go to the end so that the merged one is contiguous: the order a0 a1 x b0 becomes x a0 a1
// b0. No pairs are made across the join. Unknown ids, or the same id twice, change nothing.
void CPhysicsParticles::JoinGroups(int to, int from) {
    ParticleGroup* a = Group(to);
    ParticleGroup* b = Group(from);
    if (!a || !b || a == b) return;
    // The others keep their order; a's particles follow them, then b's.
    std::vector<int> newIndex(static_cast<size_t>(Count()));
    int next = 0;
    for (int i = 0; i < Count(); ++i)
        if (owner_[static_cast<size_t>(i)] != a && owner_[static_cast<size_t>(i)] != b) newIndex[static_cast<size_t>(i)] = next++;
    for (int i = a->first; i < a->first + a->count; ++i) newIndex[static_cast<size_t>(i)] = next++;
    for (int i = b->first; i < b->first + b->count; ++i) newIndex[static_cast<size_t>(i)] = next++;
    // The owners must change before b is erased below, since Permute writes through owner_ and
    // would reach freed memory.
    for (int i = b->first; i < b->first + b->count; ++i) owner_[static_cast<size_t>(i)] = a;
    a->groupFlags |= b->groupFlags;
    table_[static_cast<size_t>(from)] = nullptr;
    groups_.erase(std::find_if(groups_.begin(), groups_.end(), [b](const auto& p) { return p.get() == b; }));
    Permute(newIndex, Count());
}

// newIndex gives each particle's new place, or -1 to drop it; {0, -1, 1} with a newCount of 2
// drops the middle one. The places kept must cover 0 to newCount - 1 once each, and each group's
// particles must stay side by side, because its range is rebuilt from its first particle and a
// count.
void CPhysicsParticles::Permute(const std::vector<int>& newIndex, int newCount) {
    const size_t n = static_cast<size_t>(newCount);
    std::vector<uint32_t> flags(n);
    std::vector<b2Vec2> pos(n), vel(n);
    std::vector<ParticleColour> colour(n);
    std::vector<int32_t> category(n);
    std::vector<ParticleGroup*> owner(n);
    for (size_t i = 0; i < newIndex.size(); ++i) {
        const int j = newIndex[i];
        if (j < 0) continue;
        const size_t k = static_cast<size_t>(j);
        flags[k] = flags_[i];
        pos[k] = pos_[i];
        vel[k] = vel_[i];
        colour[k] = colour_[i];
        category[k] = category_[i];
        owner[k] = owner_[i];
    }
    flags_.swap(flags);
    pos_.swap(pos);
    vel_.swap(vel);
    colour_.swap(colour);
    category_.swap(category);
    owner_.swap(owner);
    size_t kept = 0;
    // A pair survives only if both ends do. Compacting in place works because kept cannot overtake
    // the entry being read.
    for (const ParticlePair& p : pairs_) {
        const int a = newIndex[static_cast<size_t>(p.a)], b = newIndex[static_cast<size_t>(p.b)];
        if (a >= 0 && b >= 0) pairs_[kept++] = {a, b, p.rest, p.strength};
    }
    pairs_.resize(kept);
    for (auto& g : groups_) g->count = 0;
    for (size_t i = 0; i < n; ++i) {
        ParticleGroup* g = owner_[i];
        if (!g) continue;
        if (g->count == 0) g->first = static_cast<int>(i);
        ++g->count;
    }
}

// Survivors are numbered in their old order, which keeps group ranges contiguous.
void CPhysicsParticles::RemoveDeleted() {
    bool any = false;
    for (uint32_t f : flags_)
        if (f & kParticleZombie) {
            any = true;
            break;
        }
    if (any) {
        std::vector<int> newIndex(flags_.size());
        int next = 0;
        for (size_t i = 0; i < flags_.size(); ++i) newIndex[i] = (flags_[i] & kParticleZombie) ? -1 : next++;
        Permute(newIndex, next);
    }
    for (size_t i = 0; i < groups_.size();) {
        ParticleGroup* g = groups_[i].get();
        // An empty group goes if its id was released, or if it destroys itself and may not be
        // empty. Otherwise it lives on with its id.
        const bool goes = g->count == 0 && (g->tableId < 0 || (g->destroyAutomatically && !(g->groupFlags & kGroupCanBeEmpty)));
        if (goes) {
            // The slot is cleared first, since the erase frees the group it points to.
            if (g->tableId >= 0) table_[static_cast<size_t>(g->tableId)] = nullptr;
            groups_.erase(groups_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

// Particles weigh the same, so the centre and velocity are plain means. Spin is angular momentum
// over inertia: two particles at (1,0) and (-1,0) moving at (0,1) and (0,-1) give 2m / 2m = 1. A
// group with no inertia, such as a single particle, has no spin, and an empty one returns the
// defaults.
ParticleGroupStats CPhysicsParticles::Stats(const ParticleGroup& g) const {
    ParticleGroupStats s;
    if (g.count <= 0) return s;
    const float m = ParticleMass();
    for (int i = g.first; i < g.first + g.count; ++i) {
        s.centre += pos_[static_cast<size_t>(i)];
        s.velocity += vel_[static_cast<size_t>(i)];
    }
    const float inv = 1.0f / static_cast<float>(g.count);
    s.centre *= inv;
    s.velocity *= inv;
    s.mass = m * static_cast<float>(g.count);
    float angular = 0.0f;
    for (int i = g.first; i < g.first + g.count; ++i) {
        const b2Vec2 r = pos_[static_cast<size_t>(i)] - s.centre;
        s.inertia += m * b2Dot(r, r);
        angular += m * Cross(r, vel_[static_cast<size_t>(i)] - s.velocity);
    }
    s.angularVelocity = s.inertia > 0.0f ? angular / s.inertia : 0.0f;
    return s;
}

// Pairs everything from first to the end of the arrays, so it must run before anything else is
// appended. At radius 1 the reach is 2.5: grid neighbours at 1.5 and diagonals at 2.12 are linked,
// those at 3 are not.
void CPhysicsParticles::AddGroupPairs(int first, float strength) {
    // Cells as wide as the reach: a pair lies in one cell or in two touching ones. The pairs go
    // in (a, b) order, as a scan of every pair would give them, since the solver relaxes them in
    // that order.
    const float reach = 1.25f * 2.0f * radius_;
    const float inv = 1.0f / reach;
    const size_t from = static_cast<size_t>(first), n = flags_.size();
    std::vector<std::pair<uint64_t, int>> cells;
    cells.reserve(n - from);
    for (size_t i = from; i < n; ++i)
        cells.push_back({CellKey(CellCoord(pos_[i].x, inv), CellCoord(pos_[i].y, inv)), static_cast<int>(i)});
    std::sort(cells.begin(), cells.end());
    const size_t start = pairs_.size();
    auto test = [&](int a, int b) {
        if (a > b) std::swap(a, b);
        const float d = b2Distance(pos_[static_cast<size_t>(a)], pos_[static_cast<size_t>(b)]);
        if (d < reach) pairs_.push_back({a, b, d, strength});
    };
    // Visits the cells with keys lo to hi inclusive. The -1 sorts below any particle index, so the
    // search starts at the first entry of lo.
    auto scan = [&](uint64_t lo, uint64_t hi, int a) {
        auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(lo, -1));
        for (; it != cells.end() && it->first <= hi; ++it) test(a, it->second);
    };
    for (size_t k = 0; k < cells.size(); ++k) {
        const int a = cells[k].second;
        const int cx = CellCoord(pos_[static_cast<size_t>(a)].x, inv), cy = CellCoord(pos_[static_cast<size_t>(a)].y, inv);
        // Each particle looks at later entries of its own cell, the cell to the right and the
        // three in the next row. The other four neighbours look at it in their turn, so a pair is
        // tested once.
        for (size_t j = k + 1; j < cells.size() && cells[j].first == cells[k].first; ++j) test(a, cells[j].second);
        if (cx < 1000000000) scan(CellKey(cx + 1, cy), CellKey(cx + 1, cy), a);
        if (cy < 1000000000)
            scan(CellKey(cx > -1000000000 ? cx - 1 : cx, cy + 1), CellKey(cx < 1000000000 ? cx + 1 : cx, cy + 1), a);
    }
    // Only the new pairs are sorted; those of earlier groups keep their place in front.
    std::sort(pairs_.begin() + static_cast<std::ptrdiff_t>(start), pairs_.end(),
              [](const ParticlePair& x, const ParticlePair& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
}

// Uses the same half-neighbourhood walk with cells one diameter wide. The weight falls from 1 for
// coincident centres to 0 at one diameter: at radius 1, a distance of 0.5 weighs 0.75. The normal
// points from a to b.
void CPhysicsParticles::FindContacts() {
    contacts_.clear();
    const float d = 2.0f * radius_;
    const float inv = 1.0f / d;
    const size_t n = flags_.size();
    cells_.resize(n);
    for (size_t i = 0; i < n; ++i)
        cells_[i] = {CellKey(CellCoord(pos_[i].x, inv), CellCoord(pos_[i].y, inv)), static_cast<int>(i)};
    std::sort(cells_.begin(), cells_.end());
    auto test = [&](int a, int b) {
        // Two walls cannot move each other, so they make no contact.
        if ((flags_[static_cast<size_t>(a)] & flags_[static_cast<size_t>(b)] & kParticleWall)) return;
        const b2Vec2 delta = pos_[static_cast<size_t>(b)] - pos_[static_cast<size_t>(a)];
        const float dist2 = b2Dot(delta, delta);
        if (!(dist2 < d * d)) return;
        const float dist = std::sqrt(dist2);
        // Coincident particles have no direction between them; a fixed one still lets pressure
        // part them.
        const b2Vec2 normal = dist > b2_epsilon ? (1.0f / dist) * delta : b2Vec2(0.0f, 1.0f);
        contacts_.push_back({a, b, 1.0f - dist * inv, normal});
    };
    auto scan = [&](uint64_t from, uint64_t to, int a) {
        auto it = std::lower_bound(cells_.begin(), cells_.end(), std::make_pair(from, -1));
        for (; it != cells_.end() && it->first <= to; ++it) test(a, it->second);
    };
    for (size_t k = 0; k < n; ++k) {
        const int a = cells_[k].second;
        const int cx = CellCoord(pos_[static_cast<size_t>(a)].x, inv), cy = CellCoord(pos_[static_cast<size_t>(a)].y, inv);
        for (size_t j = k + 1; j < n && cells_[j].first == cells_[k].first; ++j) test(a, cells_[j].second);
        if (cx < 1000000000) scan(CellKey(cx + 1, cy), CellKey(cx + 1, cy), a);
        if (cy < 1000000000)
            scan(CellKey(cx > -1000000000 ? cx - 1 : cx, cy + 1), CellKey(cx < 1000000000 ? cx + 1 : cx, cy + 1), a);
    }
}

// Needs push_ zeroed and sized beforehand and the step's velocities final, since it predicts where
// each particle ends. One world query covers all the moving paths, then each particle is tested
// against the fixtures found.
void CPhysicsParticles::CollideWithFixtures(float dt, b2World* world) {
    if (!world || flags_.empty()) return;
    const float r = radius_;
    b2AABB all;
    all.lowerBound = b2Vec2(b2_maxFloat, b2_maxFloat);
    all.upperBound = b2Vec2(-b2_maxFloat, -b2_maxFloat);
    bool any = false;
    for (size_t i = 0; i < flags_.size(); ++i) {
        if (flags_[i] & kParticleWall) continue;
        const b2Vec2 p2 = pos_[i] + dt * vel_[i];
        all.lowerBound = b2Min(all.lowerBound, b2Min(pos_[i], p2));
        all.upperBound = b2Max(all.upperBound, b2Max(pos_[i], p2));
        any = true;
    }
    if (!any) return;
    all.lowerBound -= b2Vec2(r, r);
    all.upperBound += b2Vec2(r, r);
    // Infinite or NaN bounds skip collision for this step.
    if (!(all.lowerBound.x > -1e30f && all.upperBound.x < 1e30f && all.lowerBound.y > -1e30f && all.upperBound.y < 1e30f))
        return;
    std::vector<FixtureChild> fixtures;
    CollectFixtures collect(&fixtures);
    world->QueryAABB(&collect, all);
    if (fixtures.empty()) return;
    const float invDt = 1.0f / dt;
    for (size_t i = 0; i < flags_.size(); ++i) {
        if (flags_[i] & kParticleWall) continue;
        const b2Vec2 p = pos_[i];
        b2Vec2 v = vel_[i];
        b2Vec2 p2 = p + dt * v;
        const b2Vec2 lo = b2Min(p, p2) - b2Vec2(r, r), hi = b2Max(p, p2) + b2Vec2(r, r);
        bool moved = false;
        // A surface stops the speed into it; the way out of it is a push, not a speed.
        auto stop = [&](b2Vec2 normal) {
            const float vn = b2Dot(v, normal);
            if (vn < 0.0f) v -= vn * normal;
        };
        for (const FixtureChild& fc : fixtures) {
            if (fc.box.lowerBound.x > hi.x || fc.box.upperBound.x < lo.x || fc.box.lowerBound.y > hi.y ||
                fc.box.upperBound.y < lo.y)
                continue;
            // No passing through thin shapes within a step.
            if (b2DistanceSquared(p, p2) > b2_epsilon) {
                b2RayCastInput in;
                in.p1 = p;
                in.p2 = p2;
                in.maxFraction = 1.0f;
                b2RayCastOutput out;
                if (fc.fixture->RayCast(&out, in, fc.child)) {
                    // The particle stops one radius off the surface it hit. From (0,0) to (0,-2)
                    // with a floor at y -1 and radius 0.25, the fraction is 0.5 and the end is
                    // (0,-0.75).
                    p2 = p + out.fraction * (p2 - p) + r * out.normal;
                    stop(out.normal);
                    moved = true;
                }
            }
            float dist = 0.0f;
            b2Vec2 normal;
            // Catches what the ray misses, such as a start inside a shape or a surface grazed from
            // the side. Inside, dist is negative, so the push is longer than the radius: -0.1 with
            // radius 0.5 moves it 0.6.
            if (FixtureDistance(fc.fixture, fc.child, p2, &dist, &normal) && dist < r) {
                p2 += (r - dist) * normal;
                stop(normal);
                moved = true;
            }
        }
        if (!moved) continue;
        const ParticleGroup* g = owner_[i];
        if (g && (g->groupFlags & kGroupRigid)) {
            vel_[i] = invDt * (p2 - p);  // the group moves as one from these speeds
        } else {
            vel_[i] = v;
            // Step adds dt * v and this push, so the particle lands on p2 while keeping only the
            // speed left after the stops.
            push_[i] = p2 - (p + dt * v);
        }
    }
}

// Must follow the collision pass, whose corrected speeds feed the group's mean motion and spin.
void CPhysicsParticles::SolveRigid(float dt) {
    for (auto& gp : groups_) {
        ParticleGroup& g = *gp;
        if (!(g.groupFlags & kGroupRigid) || g.count <= 0) continue;
        const ParticleGroupStats s = Stats(g);
        // Each particle's step is the group's turn about its centre and move, exactly.
        const float da = s.angularVelocity * dt;
        const b2Rot q(da);
        const b2Vec2 c2 = s.centre + dt * s.velocity;
        const float invDt = 1.0f / dt;
        for (int i = g.first; i < g.first + g.count; ++i) {
            const b2Vec2 at = pos_[static_cast<size_t>(i)];
            // The speed is the straight line to the particle's turned place, not the tangent, so
            // distances inside the group do not grow with each turn.
            vel_[static_cast<size_t>(i)] = invDt * (c2 + b2Mul(q, at - s.centre) - at);
        }
        // The group's position is carried like a point of the body, and the angle adds up without
        // wrapping.
        g.position = c2 + b2Mul(q, g.position - s.centre);
        g.angle += da;
    }
}

// Deleted particles are removed even when dt is zero or less; nothing else happens then.
void CPhysicsParticles::Step(float dt, b2Vec2 gravity, b2World* world) {
    RemoveDeleted();
    if (flags_.empty() || !(dt > 0.0f)) return;
    const size_t n = flags_.size();
    const float d = 2.0f * radius_;
    const float invDt = 1.0f / dt;
    const b2Vec2 g = (dt * gravityScale) * gravity;
    for (size_t i = 0; i < n; ++i)
        if (!(flags_[i] & kParticleWall)) vel_[i] += g;
    FindContacts();
    auto movable = [&](int i) { return (flags_[static_cast<size_t>(i)] & kParticleWall) == 0; };
    // Pressure from each particle's neighbour weight.
    weight_.assign(n, 0.0f);
    for (const Contact& c : contacts_) {
        weight_[static_cast<size_t>(c.a)] += c.weight;
        weight_[static_cast<size_t>(c.b)] += c.weight;
    }
    // One diameter per step: the scale for pressure here and the speed limit further down.
    const float criticalVelocity = d * invDt;
    const float pressurePerWeight = kPressureStrength * density * criticalVelocity * criticalVelocity;
    // Density cancels out: a contact changes each speed by 0.05 times the critical velocity, times
    // its weight, times the two sides' summed excess weight.
    const float velocityPerPressure = dt / (density * d);
    pressure_.resize(n);
    // A weight of 3 gives 2 units of pressure, 7 is capped at 4, and 0.5 gives 0.
    for (size_t i = 0; i < n; ++i)
        pressure_[i] = pressurePerWeight * std::max(0.0f, std::min(weight_[i], kMaxWeight) - kMinWeight);
    for (const Contact& c : contacts_) {
        const size_t a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        const b2Vec2 f = (velocityPerPressure * c.weight * (pressure_[a] + pressure_[b])) * c.normal;
        // A wall takes no speed, so its partner gets both shares and the pair parts just as fast.
        const bool ma = movable(c.a), mb = movable(c.b);
        if (ma) vel_[a] -= (mb ? 1.0f : 2.0f) * f;
        if (mb) vel_[b] += (ma ? 1.0f : 2.0f) * f;
    }
    // Damping of the approach speed, and viscous smoothing.
    for (const Contact& c : contacts_) {
        const size_t a = static_cast<size_t>(c.a), b = static_cast<size_t>(c.b);
        const bool ma = movable(c.a), mb = movable(c.b);
        const float share = ma && mb ? 0.5f : 1.0f;
        // Negative means the two approach, since the normal runs from a to b. With damping 1,
        // weight 0.5 and vn -4, each movable side changes by 1 and the approach drops to 2.
        const float vn = b2Dot(vel_[b] - vel_[a], c.normal);
        if (vn < 0.0f) {
            const b2Vec2 f = (share * std::clamp(damping, 0.0f, 1.0f) * c.weight * vn) * c.normal;
            if (ma) vel_[a] += f;
            if (mb) vel_[b] -= f;
        }
        // One viscous particle is enough to smooth the contact.
        if ((flags_[a] | flags_[b]) & kParticleViscous) {
            const b2Vec2 f = (share * kViscousStrength * c.weight) * (vel_[b] - vel_[a]);
            if (ma) vel_[a] += f;
            if (mb) vel_[b] -= f;
        }
    }
    // Pairs held to their first distances.
    for (const ParticlePair& p : pairs_) {
        const size_t a = static_cast<size_t>(p.a), b = static_cast<size_t>(p.b);
        // Measured where the ends would be after this step, so the speeds gathered so far are
        // counted in.
        const b2Vec2 delta = (pos_[b] + dt * vel_[b]) - (pos_[a] + dt * vel_[a]);
        const float len = delta.Length();
        if (len <= b2_epsilon) continue;
        // Each movable end closes a quarter of the error at full strength: with rest 2 and length
        // 3, both ends together bring the length to 2.5. Strength above 1 adds nothing.
        const b2Vec2 f = (kSpringStrength * std::min(p.strength, 1.0f) * invDt * (p.rest - len) / len) * delta;
        if (movable(p.a)) vel_[a] -= f;
        if (movable(p.b)) vel_[b] += f;
    }
    // At most one diameter a step.
    const float limit2 = criticalVelocity * criticalVelocity;
    for (size_t i = 0; i < n; ++i) {
        const float v2 = vel_[i].LengthSquared();
        // The negated test also catches NaN; a speed whose square is not finite becomes zero, so
        // it cannot spread into the positions.
        if (!(v2 <= limit2)) vel_[i] = std::isfinite(v2) ? (criticalVelocity / std::sqrt(v2)) * vel_[i] : b2Vec2(0, 0);
    }
    push_.assign(n, b2Vec2(0.0f, 0.0f));
    CollideWithFixtures(dt, world);
    SolveRigid(dt);
    for (size_t i = 0; i < n; ++i) {
        // Walls drop whatever speed they were given and stay where they are.
        if (flags_[i] & kParticleWall) {
            vel_[i].SetZero();
            continue;
        }
        pos_[i] += dt * vel_[i] + push_[i];
    }
}
