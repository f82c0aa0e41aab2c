/*
 * Builds collision shapes in stages and keeps them in a table by id. A shape setter frees the old
 * shape and allocates a new one; circles, boxes and edges are complete at once, while polygons and
 * chains start empty, gather points one at a time and are written into the library shape by the
 * finalising call. Points are therefore added after the setter and before finalising. Each
 * template owns its shape through the raw pointer in its fixture definition, so replacing or
 * deleting a template frees the shape.
 */
#include "physics/physics_fixture.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <box2d/b2_chain_shape.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_polygon_shape.h>

#include "physics/physics_checks.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/world_services.h"

namespace {

// A function-local static is built on first use, so the table is ready even if another file's
// static initialiser calls in early.
std::unordered_map<int, CPhysicsFixture*>& Table() {
    static std::unordered_map<int, CPhysicsFixture*> table(64);
    return table;
}
// Incremented before use, so the first id is 1 and 0 stays the value of a template not in the
// table.
int g_lastFixtureId = 0;

const char* ObjectNameOf(CInstance* inst) {
    return inst && inst->object ? ObjectType_Name(inst->object) : "<undefined>";
}

}  // namespace

CPhysicsFixture::CPhysicsFixture() {
    def.shape = nullptr;
    def.friction = 0.2f;
    def.restitution = 0.0f;
    def.density = 0.0f;
    def.isSensor = false;
    def.filter.categoryBits = 1;
    def.filter.maskBits = 0xFFFF;
    def.filter.groupIndex = 0;
}

CPhysicsFixture::~CPhysicsFixture() { DeleteShape(); }

// Each setter runs this first, so points and flags of the former shape cannot leak into the next
// one. The chainLoop flag is left alone because only a chain reads it and SetChainShape writes it.
void CPhysicsFixture::DeleteShape() {
    delete def.shape;
    def.shape = nullptr;
    points.clear();
    points.shrink_to_fit();
    hasPointList = false;
    isBox = false;
}

// The cast relies on PhysicsShapeKind having the same numbers as the library's shape types. A box
// reports as a polygon; isBox tells them apart.
PhysicsShapeKind CPhysicsFixture::Kind() const {
    return def.shape ? static_cast<PhysicsShapeKind>(def.shape->GetType()) : PHYSICS_SHAPE_NONE;
}

void CPhysicsFixture::SetCircleShape(float radius) {
    DeleteShape();
    auto* circle = new b2CircleShape();
    // A circle is symmetric: a mirrored instance's negative size gives the same circle.
    circle->m_radius = std::fabs(radius);
    def.shape = circle;
}

void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight) {
    DeleteShape();
    auto* box = new b2PolygonShape();
    // The library's box setter asserts nothing, but a non-finite size must not reach it. A
    // negative half extent (a mirrored sprite's size) would store the outline clockwise, which
    // the library's mass computation asserts on; a box is symmetric, so only the size counts.
    if (std::isfinite(halfWidth) && std::isfinite(halfHeight)) box->SetAsBox(std::fabs(halfWidth), std::fabs(halfHeight));
    else box->SetAsBox(0, 0);
    box->m_radius = 0.01f;
    def.shape = box;
    // hasPointList stays false, so AddPoint refuses a box and FinaliseShape leaves its outline
    // alone.
    isBox = true;
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    DeleteShape();
    auto* edge = new b2EdgeShape();
    edge->SetTwoSided(b2Vec2(x1, y1), b2Vec2(x2, y2));
    edge->m_radius = 0.01f;
    def.shape = edge;
    // The ends are recorded for readers of points, but hasPointList stays false: the edge is
    // already complete.
    points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
}

void CPhysicsFixture::SetPolygonShape() {
    DeleteShape();
    auto* polygon = new b2PolygonShape();
    polygon->m_radius = 0.01f;
    def.shape = polygon;
    points.reserve(8);
    hasPointList = true;
}

void CPhysicsFixture::SetChainShape(bool loop) {
    DeleteShape();
    auto* chain = new b2ChainShape();
    chain->m_radius = 0.01f;
    def.shape = chain;
    chainLoop = loop;
    points.reserve(8);
    hasPointList = true;
}

// Returns false without an error for a circle, edge or box, and for a ninth polygon point. The
// full convexity test runs again from the third polygon point on, since a new point changes the
// closing edge.
bool CPhysicsFixture::AddPoint(float x, float y) {
    if (!def.shape) {
        Code_RuntimeError("physics_fixture_add_point called without shape having been set");
        return false;
    }
    const PhysicsShapeKind kind = Kind();
    if (kind == PHYSICS_SHAPE_POLYGON && hasPointList) {
        if (points.size() >= 8) return false;
        points.emplace_back(x, y);
        const int n = static_cast<int>(points.size());
        if (n < 3) return true;
        for (int i = 0; i < n; ++i) {
            const b2Vec2& a = points[static_cast<size_t>(i)];
            const b2Vec2& b = points[static_cast<size_t>((i + 1) % n)];
            for (int j = 0; j < n; ++j) {
                if (j == i || j == (i + 1) % n) continue;
                const b2Vec2& p = points[static_cast<size_t>(j)];
                // Positive when p lies on the inner side of edge a to b. For (0,0), (1,0), (1,1)
                // the first edge gives 1*1 - 1*0 = 1, accepted; in the order (0,0), (1,1), (1,0)
                // it gives 0*1 - 1*1 = -1, refused. The small negative bound admits points in
                // line, and the negated comparison also catches NaN.
                const float cross = (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
                if (!(cross > -0.00001f)) {
                    Code_RuntimeError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
                    return false;
                }
            }
        }
        return true;
    }
    if (kind == PHYSICS_SHAPE_CHAIN) {
        // Grows by half plus one: a full list of 8 gets room for 13.
        if (points.size() == points.capacity()) points.reserve(points.size() * 3 / 2 + 1);
        points.emplace_back(x, y);
        return true;
    }
    return false;
}

// A template with no shape, or with one that takes no points, returns true, so true does not
// promise that a shape exists. The target serves only to name the object in the error.
bool CPhysicsFixture::FinaliseShape(CInstance* target) {
    if (!def.shape || !hasPointList) return true;
    const int n = static_cast<int>(points.size());
    if (Kind() == PHYSICS_SHAPE_POLYGON) {
        if (n <= 2) {
            char text[1024];
            std::snprintf(text, sizeof text, "Too few vertices in polygon shape fixture for %s", ObjectNameOf(target));
            // The text goes through "%s" so that a percent sign in an object name is not read as a
            // format.
            Code_RuntimeError("%s", text);
            return false;
        }
        if (!PHYSICS_CHECK(Physics_PolygonHullValid(points.data(), n))) return false;
        static_cast<b2PolygonShape*>(const_cast<b2Shape*>(def.shape))->Set(points.data(), n);
        static_cast<b2PolygonShape*>(const_cast<b2Shape*>(def.shape))->m_radius = 0.01f;
        return true;
    }
    if (Kind() == PHYSICS_SHAPE_CHAIN) {
        if (!PHYSICS_CHECK(Physics_ChainValid(points.data(), n, chainLoop))) return false;
        auto* chain = static_cast<b2ChainShape*>(const_cast<b2Shape*>(def.shape));
        // The library asserts that a chain is empty before it is created, so finalising a second
        // time needs the old vertices freed first.
        chain->Clear();
        if (chainLoop) {
            chain->CreateLoop(points.data(), n);
        } else {
            // Ghost vertices continue the end segments straight on.
            const b2Vec2 prev = 2.0f * points[0] - points[1];
            // With the last two points (4,0) and (5,0) this gives (6,0). At least two points are
            // needed by here.
            const b2Vec2 next = 2.0f * points[static_cast<size_t>(n - 1)] - points[static_cast<size_t>(n - 2)];
            chain->CreateChain(points.data(), n, prev, next);
        }
        chain->m_radius = 0.01f;
        return true;
    }
    return true;
}

CPhysicsFixture* PhysicsFixture_Create() {
    auto* f = new CPhysicsFixture();
    f->id = ++g_lastFixtureId;
    Table()[f->id] = f;
    return f;
}

CPhysicsFixture* PhysicsFixture_Find(int id) {
    auto it = Table().find(id);
    return it == Table().end() ? nullptr : it->second;
}

bool PhysicsFixture_Delete(int id) {
    auto it = Table().find(id);
    if (it == Table().end()) return false;
    delete it->second;
    Table().erase(it);
    return true;
}

void PhysicsFixture_DeleteAll() {
    for (auto& [id, f] : Table()) delete f;
    Table().clear();
}

int PhysicsFixture_Count() { return static_cast<int>(Table().size()); }

// Changes the shape only, not the template's points, so finalising a polygon or chain again undoes
// the move. Calls add up: the same offset twice moves the shape twice.
void PhysicsShape_Translate(b2FixtureDef& def, const b2Vec2& offset) {
    b2Shape* shape = const_cast<b2Shape*>(def.shape);
    if (!shape) return;
    switch (shape->GetType()) {
    case b2Shape::e_circle:
        static_cast<b2CircleShape*>(shape)->m_p += offset;
        break;
    case b2Shape::e_edge: {
        auto* e = static_cast<b2EdgeShape*>(shape);
        // Vertices 0 and 3 are the edge's ghost neighbours; they move too, or the edge would meet
        // them at a different angle.
        e->m_vertex0 += offset;
        e->m_vertex1 += offset;
        e->m_vertex2 += offset;
        e->m_vertex3 += offset;
        break;
    }
    case b2Shape::e_polygon: {
        auto* p = static_cast<b2PolygonShape*>(shape);
        for (int i = 0; i < p->m_count; ++i) p->m_vertices[i] += offset;
        break;
    }
    case b2Shape::e_chain: {
        auto* c = static_cast<b2ChainShape*>(shape);
        for (int i = 0; i < c->m_count; ++i) c->m_vertices[i] += offset;
        c->m_prevVertex += offset;
        c->m_nextVertex += offset;
        break;
    }
    default:
        break;
    }
}
