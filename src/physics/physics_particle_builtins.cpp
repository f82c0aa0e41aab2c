/*
 * Script routines that create, delete, change, read out and draw the particles of the current
 * room's physics world. Each one answers -1 first, reads its arguments if it has any, gives up if
 * a script error is pending, and then finds the particles through ParticlesOrReport. Lengths and
 * velocities are multiplied by the world's scale on the way in and divided by it on the way out. A
 * group is built over several calls that share state kept on the particles object: begin fills the
 * definition, the circle, box or polygon call sets the shape, add-point extends it, and end
 * creates the group from both.
 */
#include "physics/physics_particle_builtins.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/page_entry.h"
#include "assets/sprite.h"
#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/texture_registry.h"
#include "io/buffer.h"
#include "physics/physics_checks.h"
#include "physics/physics_particles.h"
#include "physics/physics_world.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"

namespace {

// The routines share one signature, and few of them use all of it; the casts keep the unused
// parameters from raising warnings. A parameter named here can still be used normally afterwards.
#define UNUSED_ARGS  \
    (void)result;    \
    (void)self;      \
    (void)other;     \
    (void)argc;      \
    (void)args

// The particles of the current room's world; reports "<name>() ..." without one.
CPhysicsParticles* ParticlesOrReport(const char* name, CPhysicsWorld** world = nullptr) {
    // The world is looked up afresh on each call, so a pointer from here should not be kept beyond
    // the routine that asked. The particles stay owned by the world.
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Code_RuntimeError("%s() The current room does not have a physics world representation", name);
        return nullptr;
    }
    // Written only when a world exists, so callers may read their world pointer once the returned
    // particles are known not to be null.
    if (world) *world = w;
    return w->particles.get();
}

// A script colour keeps red in its lowest byte: 0x804020 gives r 0x20, g 0x40 and b 0x80. Bits
// above the low 24 are ignored, as the opacity comes from alpha alone.
ParticleColour ColourOf(int32_t colour, float alpha) {
    ParticleColour c;
    c.r = static_cast<uint8_t>(colour & 0xFF);
    c.g = static_cast<uint8_t>((colour >> 8) & 0xFF);
    c.b = static_cast<uint8_t>((colour >> 16) & 0xFF);
    c.a = PhysicsParticle_AlphaByte(alpha);
    return c;
}

// Degrees to radians without a change of sign: 90 gives about 1.5708. A caller that needs the
// opposite turning direction negates the answer itself.
float Angle(float degrees) { return degrees * b2_pi / 180.0f; }

}  // namespace

// Truncates and then wraps instead of clamping: 0.5 gives 127, 1.0 gives 255, 2.0 gives 510 and so
// 254, and -1.0 gives -255 and so 1.
uint8_t PhysicsParticle_AlphaByte(float alpha) {
    const double v = static_cast<double>(alpha) * 255.0;
    // Written as a negated range test so that NaN, which fails both comparisons, also ends here.
    // The bounds lie just inside the range of int64_t, beyond which the cast below would be
    // undefined.
    if (!(v > -9.2e18 && v < 9.2e18)) return 0;
    return static_cast<uint8_t>(static_cast<int64_t>(v) & 0xFF);
}

// ---- particles ------------------------------------------------------------------------------

PHYSICS_PARTICLE_ROUTINE(F_ParticleCreate) {
    UNUSED_ARGS;
    // The failure answer goes in before anything can return, so each early exit below leaves -1
    // and only a created particle replaces it.
    Builtin_SetReal(result, -1);
    const uint32_t flags = TWGU32(args, 0);
    const float x = TWGF(args, 1), y = TWGF(args, 2), vx = TWGF(args, 3), vy = TWGF(args, 4);
    const int32_t colour = TWGI32(args, 5);
    const float alpha = TWGF(args, 6);
    const int32_t category = TWGI32(args, 7);
    // The readers above leave a bad argument as a pending error. Testing once after the last of
    // them is enough, as nothing has been changed yet.
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_create", &w);
    if (!p) return;
    // With a scale of 0.1, a script position of 50 becomes 5 in the world, and a velocity is
    // scaled the same way.
    const float s = w->scale;
    const b2Vec2 pos(x * s, y * s), vel(vx * s, vy * s);
    // The products are tested, not the raw arguments, so a finite argument that overflows when
    // scaled is refused as well.
    if (!PHYSICS_CHECK(Physics_Finite(pos) && Physics_Finite(vel))) return;
    Builtin_SetReal(result, p->CreateParticle(flags, pos, vel, ColourOf(colour, alpha), category));
}

PHYSICS_PARTICLE_ROUTINE(F_ParticleDelete) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int index = TWGI32(args, 0);
    if (g_CodeErrorPending) return;
    if (CPhysicsParticles* p = ParticlesOrReport("physics_particle_delete")) p->DestroyParticle(index);
}

PHYSICS_PARTICLE_ROUTINE(F_ParticleDeleteRegionCircle) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const float x = TWGF(args, 0), y = TWGF(args, 1), r = TWGF(args, 2);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_delete_region_circle", &w);
    if (!p) return;
    const float s = w->scale;
    if (!PHYSICS_CHECK(Physics_Finite(x * s) && Physics_Finite(y * s) && Physics_Finite(r * s))) return;
    // A negative radius selects the same circle as its positive counterpart.
    p->DestroyInsideCircle(b2Vec2(x * s, y * s), std::fabs(r * s));
}

PHYSICS_PARTICLE_ROUTINE(F_ParticleDeleteRegionBox) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const float x = TWGF(args, 0), y = TWGF(args, 1), hw = TWGF(args, 2), hh = TWGF(args, 3);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_delete_region_box", &w);
    if (!p) return;
    const float s = w->scale;
    if (!PHYSICS_CHECK(Physics_Finite(x * s) && Physics_Finite(y * s) && Physics_Finite(hw * s) && Physics_Finite(hh * s)))
        return;
    p->DestroyInsideBox(b2Vec2(x * s, y * s), hw * s, hh * s);
}

namespace {

// Copies of the first items of a list, released however the reading ends (an error thrown
// out of a toString included).
struct ListItems {
    // This is also the capacity of the array, and the constructor does not test n against it; the
    // caller must clamp the count first.
    static constexpr int kMost = 16;  // eight points
    RValue values[kMost];
    int count;
    ListItems(const RValue* from, int n) : count(n) {
        for (int i = 0; i < count; ++i) {
            // Gives the slot a defined value before the copy writes to it.
            RValue_SetUndefined(&values[i]);
            RValue_Copy(&values[i], &from[i]);
            // Keeps only the kind bits within the mask, so flag bits carried over from the list's
            // slot do not stay on the private copy.
            values[i].kind &= MASK_KIND_RVALUE;
        }
    }
    // Frees exactly the slots the constructor filled; those from count upwards were never given a
    // value.
    ~ListItems() {
        for (int i = 0; i < count; ++i) RValue_Free(&values[i]);
    }
    // A member-wise copy would have both objects free the same values, so copying is ruled out.
    ListItems(const ListItems&) = delete;
    ListItems& operator=(const ListItems&) = delete;
};

}  // namespace

PHYSICS_PARTICLE_ROUTINE(F_ParticleDeleteRegionPoly) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int index = TWGI32(args, 0);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_delete_region_poly", &w);
    if (!p) return;
    // From here until the items are copied no script code may run, since the list pointer is only
    // good while the list exists.
    CDS_List* list = DsList_Get(index);  // reports an index that is no list
    // An empty list deletes nothing, unlike a list with too few points, which goes on to the hull
    // below.
    if (!list || list->Size() == 0) return;
    // The items are copied out before any is read: reading one may run script code (a struct's
    // toString) that destroys, empties or grows the list. The polygon is the list as found.
    ListItems items(list->Items(), std::min(list->Size(), ListItems::kMost));
    std::vector<b2Vec2> points;
    const float s = w->scale;
    // The list's numbers are read as arguments are, but bounded by the list, not by the one
    // argument the call was given.
    {
        BuiltinCallScope reading(CurrentFunctionName, items.count);
        // Items are taken in x, y pairs and a lone last item is dropped: five items give two
        // points. The size test repeats the limit of eight points that kMost already sets.
        for (int i = 0; i + 1 < items.count && points.size() < 8; i += 2) {
            const float x = TWGF(items.values, i), y = TWGF(items.values, i + 1);
            // Tested inside the loop because each read can fail on its own; the points gathered so
            // far are then discarded and no particle is deleted.
            if (g_CodeErrorPending) return;
            points.emplace_back(x * s, y * s);
        }
    }
    // Checked only after the whole outline is read, so one point that is not finite refuses the
    // whole call.
    for (const b2Vec2& v : points)
        if (!PHYSICS_CHECK(Physics_Finite(v))) return;
    // Fewer than three points (or no area): a box of half extents 1 about the origin.
    PHYSICS_CHECK(points.size() >= 3 && Physics_PolygonHullValid(points.data(), static_cast<int>(points.size())));
    // The check's own answer is not used: unless it left an error pending, a poor outline still
    // goes to Particles_Hull, which supplies the box.
    if (g_CodeErrorPending) return;
    p->DestroyInsidePolygon(Particles_Hull(points));
}

PHYSICS_PARTICLE_ROUTINE(F_ParticleSetFlags) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int index = TWGI32(args, 0);
    const uint32_t flags = TWGU32(args, 1);
    if (g_CodeErrorPending) return;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_set_flags");
    // An index outside 0 to Count() - 1 is ignored without a report. The flags replace the
    // particle's old ones and are not merged with them.
    if (p && index >= 0 && index < p->Count()) p->SetFlags(index, flags);
}

PHYSICS_PARTICLE_ROUTINE(F_ParticleSetCategoryFlags) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int32_t category = TWGI32(args, 0);
    const uint32_t flags = TWGU32(args, 1);
    if (g_CodeErrorPending) return;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_set_category_flags");
    if (!p) return;
    // Category 0 acts as a wildcard and reaches each particle, including those whose own category
    // is not 0.
    for (int i = 0; i < p->Count(); ++i)
        if (category == 0 || p->Category(i) == category) p->SetFlags(i, flags);
}

PHYSICS_PARTICLE_ROUTINE(F_ParticleCount) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    if (CPhysicsParticles* p = ParticlesOrReport("physics_particle_count")) Builtin_SetReal(result, p->Count());
}

// ---- parameters -----------------------------------------------------------------------------

PHYSICS_PARTICLE_ROUTINE(F_ParticleGetMaxCount) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    if (CPhysicsParticles* p = ParticlesOrReport("physics_particle_max_count")) Builtin_SetReal(result, p->maxCount);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetRadius) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    CPhysicsWorld* w = nullptr;
    // The radius is held in world units: with a scale of 0.1, a stored 0.5 is answered as 5, the
    // value the setter would take.
    if (CPhysicsParticles* p = ParticlesOrReport("physics_particle_radius", &w)) Builtin_SetReal(result, p->Radius() / w->scale);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetDensity) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    if (CPhysicsParticles* p = ParticlesOrReport("physics_particle_density")) Builtin_SetReal(result, p->density);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetDamping) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    if (CPhysicsParticles* p = ParticlesOrReport("physics_particle_damping")) Builtin_SetReal(result, p->damping);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetGravityScale) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    if (CPhysicsParticles* p = ParticlesOrReport("physics_particle_gravity_scale")) Builtin_SetReal(result, p->gravityScale);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetMaxCount) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int count = TWGI32(args, 0);
    if (g_CodeErrorPending) return;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_set_max_count");
    // Not below the particles that exist (0 lifts the limit).
    if (p && PHYSICS_CHECK(count == 0 || (count > 0 && count >= p->Count()))) p->maxCount = count;
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetRadius) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const float r = TWGF(args, 0);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_set_radius", &w);
    // Every step divides by the diameter, and a group's fill steps by it.
    if (p && PHYSICS_CHECK(Physics_Finite(r * w->scale) && r * w->scale > 0.0f)) p->SetRadius(r * w->scale);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetDensity) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const float v = TWGF(args, 0);
    if (g_CodeErrorPending) return;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_set_density");
    // Zero is refused here, whereas damping and gravity scale below accept zero and negative
    // numbers as long as they are finite.
    if (p && PHYSICS_CHECK(Physics_Finite(v) && v > 0.0f)) p->density = v;
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetDamping) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const float v = TWGF(args, 0);
    if (g_CodeErrorPending) return;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_set_damping");
    if (p && PHYSICS_CHECK(Physics_Finite(v))) p->damping = v;
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleSetGravityScale) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const float v = TWGF(args, 0);
    if (g_CodeErrorPending) return;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_set_gravity_scale");
    if (p && PHYSICS_CHECK(Physics_Finite(v))) p->gravityScale = v;
}

// ---- data copies ----------------------------------------------------------------------------

namespace {

// Writes one record per particle at the buffer's current position, with its fields in the order of
// the flag bits and no header or separator. Flags of 10 (2 + 8) give x, y, colour for each
// particle; flags of 31 give seven values. A reader must know the flags to split the records. The
// caller guarantees that first and count lie within the particles.
void CopyData(CPhysicsWorld* w, int bufferIndex, uint32_t flags, int first, int count) {
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (!buffer) {
        Code_RuntimeError("Illegal Buffer Index %d", bufferIndex);
        return;
    }
    const CPhysicsParticles& p = *w->particles;
    const float s = w->scale;
    // Remembered so the position can be put back at the end: the script can then read the data
    // from where it was written without seeking first.
    const int start = buffer->Position();
    RValue v;
    // Every field passes through a double, which holds any 32-bit integer exactly, so flags and
    // colour words lose nothing on the way.
    auto put = [&](int type, double value) {
        Builtin_SetReal(v, value);
        buffer->Write(type, &v);
    };
    for (int i = first; i < first + count; ++i) {
        if (flags & 1) put(eBuffer_U32, p.Flags(i));
        if (flags & 2) {
            put(eBuffer_F32, p.Position(i).x / s);
            put(eBuffer_F32, p.Position(i).y / s);
        }
        if (flags & 4) {
            put(eBuffer_F32, p.Velocity(i).x / s);
            put(eBuffer_F32, p.Velocity(i).y / s);
        }
        if (flags & 8) {
            const ParticleColour c = p.Colour(i);
            // Alpha is the top byte, then red, green and blue: r 0x11, g 0x22, b 0x33 with full
            // alpha gives 0xFF112233. ParticleWord, used for drawing, has red and blue the other
            // way round, so the two are not interchangeable.
            put(eBuffer_U32, (static_cast<uint32_t>(c.a) << 24) | (static_cast<uint32_t>(c.r) << 16) |
                                 (static_cast<uint32_t>(c.g) << 8) | c.b);
        }
        if (flags & 16) put(eBuffer_S32, p.Category(i));
    }
    buffer->Seek(0, start);
}

}  // namespace

PHYSICS_PARTICLE_ROUTINE(F_ParticleGetData) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int buffer = TWGI32(args, 0);
    const uint32_t flags = TWGU32(args, 1);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    if (CPhysicsParticles* p = ParticlesOrReport("physics_particle_data", &w)) CopyData(w, buffer, flags, 0, p->Count());
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGetDataParticle) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    // Registered with 2 arguments: the flags are read when the call gives them.
    const int index = TWGI32(args, 0), buffer = TWGI32(args, 1);
    // Without the third argument the flags are 0, which selects no field, so the buffer is left
    // without new data.
    const uint32_t flags = argc > 2 ? TWGU32(args, 2) : 0;
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_get_data_particle", &w);
    if (!p) return;
    // CopyData makes the same test, but it is not reached for an index out of range; testing here
    // reports a bad buffer in that case as well.
    if (!Buffer_Get(buffer)) {
        Code_RuntimeError("Illegal Buffer Index %d", buffer);
        return;
    }
    if (index >= 0 && index < p->Count()) CopyData(w, buffer, flags, index, 1);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupGetData) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int group = TWGI32(args, 0), buffer = TWGI32(args, 1);
    const uint32_t flags = TWGU32(args, 2);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_group_get_data", &w);
    if (!p) return;
    if (!Buffer_Get(buffer)) {
        Code_RuntimeError("Illegal Buffer Index %d", buffer);
        return;
    }
    // A group's particles lie next to each other in the particle arrays, so its first index and
    // count describe it completely. An unknown group copies nothing and is not reported.
    if (const ParticleGroup* g = p->Group(group)) CopyData(w, buffer, flags, g->first, g->count);
}

// ---- groups ---------------------------------------------------------------------------------

PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupBegin) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const uint32_t flags = TWGU32(args, 0), groupFlags = TWGU32(args, 1);
    const float x = TWGF(args, 2), y = TWGF(args, 3), angle = TWGF(args, 4), vx = TWGF(args, 5), vy = TWGF(args, 6),
                av = TWGF(args, 7);
    const int32_t colour = TWGI32(args, 8);
    const float alpha = TWGF(args, 9), strength = TWGF(args, 10);
    const int32_t category = TWGI32(args, 11);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_group_begin", &w);
    if (!p) return;
    const float s = w->scale;
    // Filled as a local and stored only after the checks, so a refused call leaves the earlier
    // definition as it was.
    ParticleGroupDef d;
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position = b2Vec2(x * s, y * s);
    d.linearVelocity = b2Vec2(vx * s, vy * s);
    d.angle = -Angle(angle);
    d.angularVelocity = Angle(av);
    d.colour = ColourOf(colour, alpha);
    d.strength = strength;
    d.category = category;
    d.destroyAutomatically = true;
    if (!PHYSICS_CHECK(Physics_Finite(d.position) && Physics_Finite(d.linearVelocity) && Physics_Finite(d.angle) &&
                       Physics_Finite(d.angularVelocity) && Physics_Finite(d.strength)))
        return;
    p->def = d;
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupCircle) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const float r = TWGF(args, 0);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_group_circle", &w);
    if (!p || !PHYSICS_CHECK(Physics_Finite(r * w->scale))) return;
    // Starting from a fresh shape drops the points and hull left by an earlier box or polygon.
    p->shape = ParticleShape{};
    p->shape.kind = ParticleShape::CIRCLE;
    p->shape.radius = std::fabs(r * w->scale);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupBox) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    float hw = TWGF(args, 0), hh = TWGF(args, 1);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_group_box", &w);
    if (!p) return;
    // A zero half extent becomes 1 before scaling, so it is one script unit: with a scale of 0.1
    // it ends as 0.1 in the world.
    if (hw == 0.0f) hw = 1.0f;
    if (hh == 0.0f) hh = 1.0f;
    hw *= w->scale;
    hh *= w->scale;
    if (!PHYSICS_CHECK(Physics_Finite(hw) && Physics_Finite(hh))) return;
    p->shape = ParticleShape{};
    p->shape.kind = ParticleShape::POLYGON;
    // A box is stored as a polygon of four corners, so add-point can still extend it by up to four
    // more, and the end call works its hull out again from the points.
    p->shape.points = {b2Vec2(-hw, -hh), b2Vec2(hw, -hh), b2Vec2(hw, hh), b2Vec2(-hw, hh)};
    p->shape.hull = Particles_Hull(p->shape.points);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupPolygon) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_group_polygon");
    if (!p) return;
    // Empties the outline; the points then come one at a time through add-point, and the hull is
    // left to the end call.
    p->shape = ParticleShape{};
    p->shape.kind = ParticleShape::POLYGON;
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupAddPoint) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const float x = TWGF(args, 0), y = TWGF(args, 1);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_group_add_point", &w);
    // Points are silently ignored when the current shape is not a polygon, for example after the
    // circle call, and from the ninth point on.
    if (!p || p->shape.kind != ParticleShape::POLYGON || p->shape.points.size() >= 8) return;
    const b2Vec2 v(x * w->scale, y * w->scale);
    if (!PHYSICS_CHECK(Physics_Finite(v))) return;
    p->shape.points.push_back(v);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupEnd) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_group_end");
    if (!p) return;
    if (p->shape.kind == ParticleShape::POLYGON) {
        // The hull of the points; fewer than 3 (or no area) makes the box of half extents 1.
        const std::vector<b2Vec2>& pts = p->shape.points;
        // As in the polygon deletion, the answer is not used; only a pending error stops the group
        // from being made.
        PHYSICS_CHECK(pts.size() >= 3 && Physics_PolygonHullValid(pts.data(), static_cast<int>(pts.size())));
        if (g_CodeErrorPending) return;
        p->shape.hull = Particles_Hull(pts);
    }
    // Uses the stored definition and shape together, so both must have been set by the calls
    // before this one.
    const int id = p->CreateGroup();
    // A shape too large to fill within a frame is refused.
    if (!PHYSICS_CHECK(id >= 0)) return;
    Builtin_SetReal(result, id);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupJoin) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int to = TWGI32(args, 0), from = TWGI32(args, 1);
    if (g_CodeErrorPending) return;
    if (CPhysicsParticles* p = ParticlesOrReport("physics_particle_group_join")) p->JoinGroups(to, from);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupDelete) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int id = TWGI32(args, 0);
    if (g_CodeErrorPending) return;
    if (CPhysicsParticles* p = ParticlesOrReport("physics_particle_group_delete")) p->DestroyGroup(id);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleGroupCount) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int id = TWGI32(args, 0);
    if (g_CodeErrorPending) return;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_group_count");
    if (!p) return;
    const ParticleGroup* g = p->Group(id);
    // An unknown group answers 0, while a room without a physics world leaves -1.
    Builtin_SetReal(result, g ? g->count : 0);
}

namespace {

enum GroupQuery { MASS, INERTIA, CENTRE_X, CENTRE_Y, VEL_X, VEL_Y, ANG_VEL, POS_X, POS_Y, ANGLE, FLAGS };

// Shared body of the group getters. The name serves only for the report when the room has no
// world; q picks the value. The answer is -1 when the call fails and 0 for an unknown group, so a
// script cannot tell that 0 from a real zero.
void QueryGroup(RValue& result, RValue* args, const char* name, GroupQuery q) {
    Builtin_SetReal(result, -1);
    const int id = TWGI32(args, 0);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    CPhysicsParticles* p = ParticlesOrReport(name, &w);
    if (!p) return;
    const ParticleGroup* g = p->Group(id);
    if (!g) {
        Builtin_SetReal(result, 0);
        return;
    }
    const float s = w->scale;
    // Worked out anew on each call and for every query, also for those that read the group's own
    // fields. A script asking for several values pays for it each time.
    const ParticleGroupStats st = p->Stats(*g);
    double v = 0;
    switch (q) {
    case MASS: v = st.mass; break;
    case INERTIA: v = st.inertia; break;
    // Positions and velocities go back to script units: with a scale of 0.1, a centre at 5 is
    // answered as 50.
    case CENTRE_X: v = st.centre.x / s; break;
    case CENTRE_Y: v = st.centre.y / s; break;
    case VEL_X: v = st.velocity.x / s; break;
    case VEL_Y: v = st.velocity.y / s; break;
    // Radians to degrees: an angular velocity of pi is answered as 180.
    case ANG_VEL: v = st.angularVelocity * 180.0f / b2_pi; break;
    case POS_X: v = g->position.x / s; break;
    case POS_Y: v = g->position.y / s; break;
    case ANGLE: v = g->angle * 180.0f / b2_pi; break;
    case FLAGS: v = g->groupFlags; break;
    }
    Builtin_SetReal(result, v);
}

}  // namespace

// Defines one routine per query, so a new getter needs an enumerator, a case in QueryGroup and one
// line below.
#define GROUP_QUERY(Fn, name, q)              \
    PHYSICS_PARTICLE_ROUTINE(Fn) {            \
        UNUSED_ARGS;                          \
        QueryGroup(result, args, name, q);    \
    }
GROUP_QUERY(F_ParticleGroupGetMass, "physics_particle_group_get_mass", MASS)
GROUP_QUERY(F_ParticleGroupGetInertia, "physics_particle_group_get_inertia", INERTIA)
GROUP_QUERY(F_ParticleGroupGetCentreX, "physics_particle_group_get_centre_x", CENTRE_X)
GROUP_QUERY(F_ParticleGroupGetCentreY, "physics_particle_group_get_centre_y", CENTRE_Y)
GROUP_QUERY(F_ParticleGroupGetVelX, "physics_particle_group_get_vel_x", VEL_X)
GROUP_QUERY(F_ParticleGroupGetVelY, "physics_particle_group_get_vel_y", VEL_Y)
GROUP_QUERY(F_ParticleGroupGetAngVel, "physics_particle_group_get_ang_vel", ANG_VEL)
GROUP_QUERY(F_ParticleGroupGetX, "physics_particle_group_get_x", POS_X)
GROUP_QUERY(F_ParticleGroupGetY, "physics_particle_group_get_y", POS_Y)
GROUP_QUERY(F_ParticleGroupGetAngle, "physics_particle_group_get_angle", ANGLE)
GROUP_QUERY(F_ParticleGetGroupFlags, "physics_particle_get_group_flags", FLAGS)
#undef GROUP_QUERY

PHYSICS_PARTICLE_ROUTINE(F_ParticleSetGroupFlags) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const int id = TWGI32(args, 0);
    const uint32_t flags = TWGU32(args, 1);
    if (g_CodeErrorPending) return;
    CPhysicsParticles* p = ParticlesOrReport("physics_particle_set_group_flags");
    if (!p) return;
    // Replaces the whole flag word; a script that wants to add one flag has to read the old word
    // and combine them first.
    if (ParticleGroup* g = p->Group(id)) g->groupFlags = flags;
}

// ---- drawing --------------------------------------------------------------------------------

namespace {

// The field order is the memory layout handed to the renderer, so fields may not be moved or added
// here alone.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// Two floats, a 32-bit colour and three floats make 8 + 4 + 12 = 24 bytes, the same stride that
// Draw passes when it allocates vertices.
static_assert(sizeof(Vertex) == 24, "the renderer's coloured, textured vertex");

// What one draw call needs of its sprite frame. The entry is a copy, so adjusting its crop sizes
// does not touch the sprite's own data.
struct DrawSource {
    const CSprite* sprite;
    TPageEntry entry;  // crop sizes of 0 made 1
    TextureEntry* texture;
};

// Finds the frame to draw and fills out only on success. A missing sprite, frame or texture makes
// the draw call do nothing, without a report.
bool SourceOf(int spriteIndex, int subimage, DrawSource* out) {
    const CSprite* sprite = Sprite_Exists(spriteIndex) ? Sprite_Get(spriteIndex) : nullptr;
    if (!sprite || sprite->frameCount <= 0 || sprite->pageEntries.empty()) return false;
    // Wraps the subimage in both directions: with 4 frames, 6 gives 2, and -1 leaves a remainder
    // of -1 that the next line turns into 3.
    int frame = subimage % sprite->frameCount;
    if (frame < 0) frame += sprite->frameCount;
    // The page entries are tested apart from frameCount, since the list may be shorter or hold an
    // empty slot.
    if (static_cast<size_t>(frame) >= sprite->pageEntries.size() || !sprite->pageEntries[static_cast<size_t>(frame)])
        return false;
    const TPageEntry& e = *sprite->pageEntries[static_cast<size_t>(frame)];
    TextureEntry* t = Texture_GetEntry(e.texture);
    if (!t || !t->texture) return false;
    out->sprite = sprite;
    out->entry = e;
    out->texture = t;
    return true;
}

// A particle without flags passes any type filter, and category 0 passes any category. Draw uses
// this test both to count and to emit, and the two passes must agree.
bool Selected(const CPhysicsParticles& p, int i, uint32_t typeFlags, int32_t category) {
    const uint32_t f = p.Flags(i);
    return (f == 0 || (f & typeFlags) != 0) && (category == 0 || p.Category(i) == category);
}

// Packs alpha, blue, green, red from the top byte down, so red is lowest, as in a script colour.
uint32_t ParticleWord(const ParticleColour& c) {
    return (static_cast<uint32_t>(c.a) << 24) | (static_cast<uint32_t>(c.b) << 16) | (static_cast<uint32_t>(c.g) << 8) | c.r;
}

// Corners come in the order top left, top right, bottom right, bottom left. They become two
// triangles sharing the diagonal from top left to bottom right, hence six vertices, all at the
// current draw depth.
void EmitQuad(Vertex* v, const float x[4], const float y[4], float u0, float v0, float u1, float v1, uint32_t colour) {
    const float z = g_DrawDepth;
    const Vertex tl{u0, v0, colour, x[0], y[0], z}, tr{u1, v0, colour, x[1], y[1], z};
    const Vertex br{u1, v1, colour, x[2], y[2], z}, bl{u0, v1, colour, x[3], y[3], z};
    v[0] = tl;
    v[1] = tr;
    v[2] = br;
    v[3] = br;
    v[4] = bl;
    v[5] = tl;
}

void Draw(CPhysicsWorld* w, uint32_t typeFlags, int32_t category, int spriteIndex, int subimage, bool ext, float xs,
          float ys, float angle, int32_t colour, float alpha) {
    DrawSource src;
    if (!SourceOf(spriteIndex, subimage, &src)) return;
    const CPhysicsParticles& p = *w->particles;
    // Counted beforehand because vertices are allocated by exact number, and an allocated vertex
    // that is never filled would be drawn as garbage.
    int selected = 0;
    for (int i = 0; i < p.Count(); ++i)
        if (Selected(p, i, typeFlags, category)) ++selected;
    if (selected == 0) return;
    TPageEntry& e = src.entry;
    if (e.crop_width == 0) e.crop_width = 1;
    if (e.crop_height == 0) e.crop_height = 1;
    const float s = w->scale;
    // Texture coordinates are page pixels times the inverse page size: x 64 and w 32 on a page 256
    // wide give 0.25 to 0.375.
    const float u0 = e.x * src.texture->inverseWidth, v0 = e.y * src.texture->inverseHeight;
    const float u1 = (e.x + e.w) * src.texture->inverseWidth, v1 = (e.y + e.h) * src.texture->inverseHeight;
    // The quad's corner relative to the particle: an x_offset of 2 with an origin of 16 gives -14,
    // so the image starts 14 units left of the particle and its origin falls on it.
    const float ox = static_cast<float>(e.x_offset - src.sprite->xOrigin);
    const float oy = static_cast<float>(e.y_offset - src.sprite->yOrigin);
    float cx[4], cy[4];
    bool turn = false;
    uint32_t extWord = 0;
    if (ext) {
        // Clamped, unlike PhysicsParticle_AlphaByte: 2.0 gives 255 and a negative alpha gives 0.
        // NaN fails both comparisons and gives 0.
        const double a = static_cast<double>(alpha) * 255.0;
        const int ab = a > 255.0 ? 255 : (a > 0.0 ? static_cast<int>(a) : 0);
        extWord = (static_cast<uint32_t>(ab) << 24) | (static_cast<uint32_t>(colour) & 0xFFFFFFu);
        // Scaling the offset along with the size keeps the sprite's origin on the particle: an
        // offset of -14 and width 20 at scale 2 span -28 to 12.
        const float x0 = ox * xs, x1 = x0 + e.crop_width * xs;
        const float y0 = oy * ys, y1 = y0 + e.crop_height * ys;
        const float lx[4] = {x0, x1, x1, x0}, ly[4] = {y0, y0, y1, y1};
        const float rad = angle * b2_pi / 180.0f;
        // Angles below about 0.06 degrees count as none, and the corners keep their exact
        // unrotated values.
        turn = std::fabs(rad) >= 0.001f;
        const float c = std::cos(rad), sn = std::sin(rad);
        for (int k = 0; k < 4; ++k) {
            // Turns the corner about the particle. At 90 degrees (10, 0) goes to (0, -10), which
            // is counter-clockwise on a screen whose y grows downwards.
            cx[k] = turn ? lx[k] * c + ly[k] * sn : lx[k];
            cy[k] = turn ? -lx[k] * sn + ly[k] * c : ly[k];
        }
    } else {
        const float x0 = ox, x1 = ox + e.crop_width, y0 = oy, y1 = oy + e.crop_height;
        const float lx[4] = {x0, x1, x1, x0}, ly[4] = {y0, y0, y1, y1};
        std::copy(lx, lx + 4, cx);
        std::copy(ly, ly + 4, cy);
    }
    // Blocks of at most 16,380 vertices (the batch's limit rounded down to whole quads); the
    // extended form asks for all of them at once.
    const int perBlock = ext ? selected : 16380 / 6;
    // Lives outside the block loop so that each block resumes at the particle after the last one
    // emitted.
    int i = 0;
    int left = selected;
    while (left > 0) {
        const int quads = std::min(left, perBlock);
        auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, src.texture->texture, 24, quads * 6));
        // A failed allocation ends the drawing; blocks already filled stay in the batch.
        if (!v) return;
        // The particle index advances on each pass, the quad index only when one is written. There
        // is no test against Count(): the loop ends because the earlier count proves that enough
        // matches remain, so the particles and the filter must not change in between.
        for (int q = 0; q < quads; ++i) {
            if (!Selected(p, i, typeFlags, category)) continue;
            const b2Vec2 pos = p.Position(i);
            const float px = pos.x / s, py = pos.y / s;
            const float x[4] = {px + cx[0], px + cx[1], px + cx[2], px + cx[3]};
            const float y[4] = {py + cy[0], py + cy[1], py + cy[2], py + cy[3]};
            // The extended form gives all particles the one colour and alpha of the call; the
            // plain form uses each particle's own.
            EmitQuad(v + q * 6, x, y, u0, v0, u1, v1, ext ? extWord : ParticleWord(p.Colour(i)));
            ++q;
        }
        left -= quads;
    }
}

}  // namespace

PHYSICS_PARTICLE_ROUTINE(F_ParticleDraw) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const uint32_t typeFlags = TWGU32(args, 0);
    const int32_t category = TWGI32(args, 1);
    const int sprite = TWGI32(args, 2), subimage = TWGI32(args, 3);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    // The scale, angle, colour and alpha passed here are placeholders, which Draw does not read
    // when ext is false.
    if (ParticlesOrReport("physics_particles_draw", &w)) Draw(w, typeFlags, category, sprite, subimage, false, 1, 1, 0, 0, 1);
}
PHYSICS_PARTICLE_ROUTINE(F_ParticleDrawExt) {
    UNUSED_ARGS;
    Builtin_SetReal(result, -1);
    const uint32_t typeFlags = TWGU32(args, 0);
    const int32_t category = TWGI32(args, 1);
    const int sprite = TWGI32(args, 2), subimage = TWGI32(args, 3);
    const float xs = TWGF(args, 4), ys = TWGF(args, 5), angle = TWGF(args, 6);
    const int32_t colour = TWGI32(args, 7);
    const float alpha = TWGF(args, 8);
    if (g_CodeErrorPending) return;
    CPhysicsWorld* w = nullptr;
    if (ParticlesOrReport("physics_particles_draw", &w))
        Draw(w, typeFlags, category, sprite, subimage, true, xs, ys, angle, colour, alpha);
}
