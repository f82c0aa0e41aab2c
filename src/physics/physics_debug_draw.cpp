/*
 * Draws physics shapes and joints with the engine's line, triangle and ellipse primitives, by two
 * routes. For a whole world the script's flags are translated, the library walks its own contents
 * and calls back into a b2Draw subclass, and the particles follow. For one instance the body's
 * fixtures and joints are walked directly, without flags and in whatever colour is current. Both
 * routes divide library coordinates by the world's scale just before drawing.
 */
#include "physics/physics_debug_draw.h"

#include <box2d/b2_body.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_draw.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_joint.h>
#include <box2d/b2_polygon_shape.h>
#include <box2d/b2_pulley_joint.h>
#include <box2d/b2_world.h>

#include "gfx/colour.h"
#include "gfx/primitives.h"
#include "physics/physics_joints.h"
#include "physics/physics_object.h"
#include "physics/physics_particles.h"
#include "physics/physics_world.h"
#include "script/instance.h"

namespace {

// Receives points already in world coordinates, so only the scale is left to apply. It borrows the
// world and reads the scale afresh in each drawing callback, so the world must outlive it.
class DebugRender final : public b2Draw {
public:
    explicit DebugRender(CPhysicsWorld* w) : world_(w) {}
    void DrawPolygon(const b2Vec2* v, int32 count, const b2Color& c) override {
        Use(c);
        const float s = world_->scale;
        for (int i = 0; i < count; ++i) {
            const b2Vec2& a = v[i];
            const b2Vec2& b = v[(i + 1) % count];
            GR_DrawLine(a.x / s, a.y / s, b.x / s, b.y / s);
        }
    }
    void DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& c) override {
        Use(c);
        const float s = world_->scale;
        // A fan from vertex 0, which suits the convex polygons of the library: four vertices give
        // triangles 0-1-2 and 0-2-3, and fewer than three give none.
        for (int i = 1; i + 1 < count; ++i)
            GR_DrawTriangle(v[0].x / s, v[0].y / s, v[i].x / s, v[i].y / s, v[i + 1].x / s, v[i + 1].y / s, false);
    }
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& c) override {
        Use(c);
        const float s = world_->scale;
        GR_DrawEllipse((centre.x - radius) / s, (centre.y - radius) / s, (centre.x + radius) / s, (centre.y + radius) / s,
                       true);
    }
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& c) override {
        Use(c);
        const float s = world_->scale;
        GR_DrawEllipse((centre.x - radius) / s, (centre.y - radius) / s, (centre.x + radius) / s, (centre.y + radius) / s,
                       false);
    }
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& c) override {
        Use(c);
        const float s = world_->scale;
        GR_DrawLine(p1.x / s, p1.y / s, p2.x / s, p2.y / s);
    }
    void DrawTransform(const b2Transform& xf) override {
        const float s = world_->scale;
        const b2Vec2 p = xf.p;
        const b2Vec2 x = p + 0.4f * b2Vec2(xf.q.c, xf.q.s);
        const b2Vec2 y = p + 0.4f * b2Vec2(-xf.q.s, xf.q.c);
        GR_DrawLineColour(p.x / s, p.y / s, x.x / s, x.y / s, 255, 255);
        GR_DrawLineColour(p.x / s, p.y / s, y.x / s, y.y / s, 16711680, 16711680);
    }
    // The library's point slot has no counterpart here: nothing is drawn.
    void DrawPoint(const b2Vec2&, float, const b2Color&) override {}

private:
    static void Use(const b2Color& c) { GR_SetColour(PhysicsDebug_Colour(c.r, c.g, c.b)); }
    CPhysicsWorld* world_;
};

}  // namespace

std::unique_ptr<b2Draw> PhysicsDebugRender_Create(CPhysicsWorld* world) { return std::make_unique<DebugRender>(world); }

// Each component is scaled by 256, truncated and wrapped into 0 to 255, not clamped: 0.5 gives
// 128, -0.25 gives -64 and then 192, and 1.0 gives 256 and then 0.
int32_t PhysicsDebug_Colour(float r, float g, float b) {
    auto part = [](float v) {
        const float scaled = v * 256.0f;
        // Tested before the cast, because converting a float outside the range of int is
        // undefined. NaN fails both comparisons and ends as 0 too.
        if (!(scaled > -2e9f && scaled < 2e9f)) return 0;
        return ((static_cast<int>(scaled) % 256) + 256) % 256;
    };
    return Colour_MakeRGB(part(r), part(g), part(b));
}

// The two sets of bits are numbered differently, so each is mapped by hand. Script bits not listed
// here are dropped; if no others are set the result is 0 and PhysicsDebug_DrawWorld draws nothing,
// particles included.
uint32_t PhysicsDebug_LibraryFlags(int32_t scriptFlags) {
    uint32_t flags = 0;
    if (scriptFlags & 0x1) flags |= b2Draw::e_shapeBit;
    if (scriptFlags & 0x2) flags |= b2Draw::e_jointBit;
    if (scriptFlags & 0x4) flags |= b2Draw::e_centerOfMassBit;
    if (scriptFlags & 0x8) flags |= b2Draw::e_aabbBit;
    if (scriptFlags & 0x40) flags |= b2Draw::e_pairBit;
    return flags;
}

void PhysicsDebug_DrawWorld(CPhysicsWorld* world, int32_t scriptFlags) {
    if (!world || !world->debugRender) return;
    const uint32_t flags = PhysicsDebug_LibraryFlags(scriptFlags);
    if (!flags) return;
    // DebugDraw chooses what to draw from these flags, so they are set before the call. Clearing
    // them afterwards leaves the renderer idle until the next request.
    world->debugRender->SetFlags(flags);
    world->World()->DebugDraw();
    world->debugRender->SetFlags(0);
    // With shapes on, the particles too: each an outline of its radius in its own colour.
    if (!(flags & b2Draw::e_shapeBit) || !world->particles) return;
    const CPhysicsParticles& p = *world->particles;
    const float s = world->scale, r = p.Radius();
    for (int i = 0; i < p.Count(); ++i) {
        const ParticleColour c = p.Colour(i);
        // Red is the lowest byte and alpha the highest. The shifts are unsigned because an alpha
        // of 128 or more reaches the sign bit.
        GR_SetColour(static_cast<int32_t>((static_cast<uint32_t>(c.a) << 24) | (static_cast<uint32_t>(c.b) << 16) |
                                          (static_cast<uint32_t>(c.g) << 8) | c.r));
        const b2Vec2 q = p.Position(i);
        GR_DrawEllipse((q.x - r) / s, (q.y - r) / s, (q.x + r) / s, (q.y + r) / s, true);
    }
}

void PhysicsDebug_DrawInstance(CPhysicsWorld* world, CInstance* inst) {
    CPhysicsObject* r = inst ? inst->physicsBody : nullptr;
    if (!world || !r || !r->body) return;
    const float s = world->scale;
    const b2Body* body = r->body;
    const b2Vec2 pos = body->GetPosition();
    const b2Rot rot(body->GetAngle());
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        const b2Shape* shape = f->GetShape();
        if (shape->GetType() == b2Shape::e_circle) {
            const float radius = shape->m_radius;
            GR_DrawEllipse((pos.x - radius) / s, (pos.y - radius) / s, (pos.x + radius) / s, (pos.y + radius) / s, true);
        } else if (shape->GetType() == b2Shape::e_polygon) {
            const auto* p = static_cast<const b2PolygonShape*>(shape);
            for (int i = 0; i < p->m_count; ++i) {
                // Polygon vertices are stored relative to the body, so they are turned first and
                // moved second: (1,0) on a body at (5,5) turned by 90 degrees lands at (5,6).
                const b2Vec2 a = b2Mul(rot, p->m_vertices[i]) + pos;
                const b2Vec2 b = b2Mul(rot, p->m_vertices[(i + 1) % p->m_count]) + pos;
                GR_DrawLine(a.x / s, a.y / s, b.x / s, b.y / s);
            }
        }
    }
    for (const b2JointEdge* e = body->GetJointList(); e; e = e->next) {
        b2Joint* j = e->joint;
        const b2Vec2 a = j->GetAnchorA();
        // By the script's kind: a rope is a distance joint to the library, and draws nothing.
        const CPhysicsJoint* record = PhysicsJoint_RecordOf(j);
        // A joint without a record falls back on the library's type number, so the JOINT_
        // constants used as cases must agree with b2JointType.
        switch (record ? record->kind : static_cast<int>(j->GetType())) {
        case JOINT_REVOLUTE: {
            const float x = a.x / s, y = a.y / s;
            // The 2 is added after the division by the scale, so the cross keeps its size whatever
            // the world's scale.
            GR_DrawLine(x - 2, y - 2, x + 2, y + 2);
            GR_DrawLine(x - 2, y + 2, x + 2, y - 2);
            break;
        }
        case JOINT_PRISMATIC: GR_DrawLine(a.x / s, a.y / s, pos.x / s, pos.y / s); break;
        case JOINT_DISTANCE: {
            const b2Vec2 b = j->GetAnchorB();
            GR_DrawLine(a.x / s, a.y / s, b.x / s, b.y / s);
            break;
        }
        case JOINT_PULLEY: {
            auto* pj = static_cast<b2PulleyJoint*>(j);
            // Only this body's side of the rope is drawn, plus the line between the ground
            // anchors; the other side appears when the other body's instance is drawn.
            const bool isA = pj->GetBodyA() == body;
            const b2Vec2 own = isA ? pj->GetAnchorA() : pj->GetAnchorB();
            const b2Vec2 ground = isA ? pj->GetGroundAnchorA() : pj->GetGroundAnchorB();
            GR_DrawLine(own.x / s, own.y / s, ground.x / s, ground.y / s);
            const b2Vec2 ga = pj->GetGroundAnchorA(), gb = pj->GetGroundAnchorB();
            GR_DrawLine(ga.x / s, ga.y / s, gb.x / s, gb.y / s);
            break;
        }
        default: break;
        }
    }
}
