/*
 * Keeps particle types and particle systems in two slot tables, steps the systems and draws them.
 * Particles name their type by slot number and look it up at each use, while a system holds its
 * own particles and emitters. A step ages particles, spawns successors and drops the dead, then
 * moves the rest, updates their looks and finally runs the emitter streams. In a layer-based game
 * a system also has an element in the running room: depth changes wait in a queue until applied,
 * and elements are detached and restored around a room change.
 */
#include "layers/particle_systems.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/profiler_core.h"
#include "assets/page_entry.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "core/number_cast.h"
#include "core/embedded_images.h"
#include "core/global_objects.h"
#include "core/random.h"
#include "gfx/colour_hsv.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_state.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "layers/layers.h"
#include "layers/layer_records.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "world/world_neighbours.h"

namespace {

// Sizes the name, texture and page entry tables, which share the shape number as index.
constexpr int kShapeCount = 14;
constexpr float kRad = 3.14159265358979323846f / 180.0f;
constexpr float kDeg = 180.0f / 3.14159265358979323846f;

// The index is the type number that particles and callers hold, so entries are not moved; a null
// entry is a free slot.
std::vector<CParticleType*> g_types;
// Same scheme as the types: the index is the system number and null marks a free slot.
std::vector<CParticleSystem*> g_systems;
// Systems whose depth was set since the queue was last applied, without duplicates. A queued
// system may be destroyed meanwhile; applying it then does nothing.
std::vector<int> g_depthQueue;
// Layer names by system slot, filled by ParticleSystem_DetachFromRoom and used up by
// ParticleSystem_RestoreLayers.
std::vector<std::string> g_savedLayerNames;
// Existing emitters over all systems; it must change together with the exists flags.
int g_emitterCount = 0;
int g_shapeTextures[kShapeCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Borrowed pointers into the embedded image data, not owned here; null makes DrawParticle use the
// shape texture.
const TPageEntry* g_shapeEntries[kShapeCount] = {};
int g_extraTexture = -1;

// Set while a pass or an operation has already written its "too many particles" line.
bool g_capLogged = false;
// Set when a particle asked to spawn its own type during the current update.
bool g_ownStepError = false;

// The position is the shape number that a type stores, so the order must not change.
const char* const kShapeNames[kShapeCount] = {
    "pt_shape_pixel", "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring", "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow",
};

// Truncation toward zero that saturates, with NaN giving 0: script values reach here unchecked,
// and a particle type's life, depth and colour of not a number have always been 0 (Num_ClampI32
// would give the lowest integer).
int64_t TruncI64(double d)
{
    if (!(d == d)) return 0;
    // 9.2e18 lies just under the 64-bit limit of about 9.223e18, so whatever passes both tests can
    // be cast.
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}
int32_t TruncI32(double d) { return d == d ? Num_ClampI32(d) : 0; }
// Widened before the sign changes, because the lowest 32-bit integer has no positive counterpart
// in 32 bits.
int64_t Magnitude(int32_t n) { return n < 0 ? -int64_t(n) : int64_t(n); }

// Maps an out-of-range number and a free slot alike to null, which is how the functions here
// accept bad system numbers.
CParticleSystem* Sys(int s)
{
    return s >= 0 && static_cast<size_t>(s) < g_systems.size() ? g_systems[static_cast<size_t>(s)] : nullptr;
}
CParticleType* Type(int t)
{
    return t >= 0 && static_cast<size_t>(t) < g_types.size() ? g_types[static_cast<size_t>(t)] : nullptr;
}
// The pointer leads into the system's emitter array, so creating or clearing emitters can
// invalidate it. Destroyed emitters keep their slot but give null.
CParticleEmitter* Emitter(CParticleSystem* ps, int e)
{
    if (!ps || e < 0 || static_cast<size_t>(e) >= ps->emitters.size()) return nullptr;
    CParticleEmitter* em = &ps->emitters[static_cast<size_t>(e)];
    return em->exists ? em : nullptr;
}

// Gives back the defaults except for the last three colour entries and the additive flag, which
// survive a reset.
void ResetType(CParticleType* t)
{
    const uint32_t kept[3] = {t->colour[3], t->colour[4], t->colour[5]};
    const uint8_t additive = t->additive;
    *t = CParticleType{};
    t->colour[3] = kept[0];
    t->colour[4] = kept[1];
    t->colour[5] = kept[2];
    t->additive = additive;
}

// The triangle wave of the wiggles: 0..2..0 over n steps.
float Wiggle(int64_t p, int n)
{
    // For n = 24 a quarter is 6 steps: p = 6 gives 1, p = 12 the peak 2, and p = 18 gives 3,
    // folded back to 1. Callers subtract 1 for a swing of -1 to 1.
    const float u = static_cast<float>(p % n) / (static_cast<float>(n) / 4.0f);
    return u > 2.0f ? 4.0f - u : u;
}

// Modes 3, 4 and 5 pick a colour at birth and keep it; modes 1 and 2 start from the first colour
// and are blended again from the age at each step.
void SetColour(CParticle& p, const CParticleType& t)
{
    // Age 0 means the particle is being made. The life test also keeps a life of 0 out of the
    // divisions below.
    if (p.age < 1 || p.life < 1) {
        switch (t.colourMode) {
            case 3: {
                const int64_t r = TruncI64(Particle_RandomRange(t.colour[0], t.colour[1], 0));
                const int64_t g = TruncI64(Particle_RandomRange(t.colour[2], t.colour[3], 0));
                const int64_t b = TruncI64(Particle_RandomRange(t.colour[4], t.colour[5], 0));
                // Red goes in the low byte, then green, then blue. The mask wraps values outside a
                // byte, so 256 becomes 0.
                p.colour = static_cast<uint32_t>((r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16);
                break;
            }
            case 4: {
                // Unlike mode 3, values are clamped: 300 becomes 255 and -5 becomes 0.
                auto channel = [](double v) { return static_cast<float>(std::min<int64_t>(255, std::max<int64_t>(0, TruncI64(v)))); };
                ColourHSV hsv;
                hsv.hue = channel(Particle_RandomRange(t.colour[0], t.colour[1], 0));
                hsv.saturation = channel(Particle_RandomRange(t.colour[2], t.colour[3], 0));
                hsv.value = channel(Particle_RandomRange(t.colour[4], t.colour[5], 0));
                p.colour = static_cast<uint32_t>(Colour_HSVToRGB(hsv));
                break;
            }
            case 5:
                // Each particle gets one random point on the blend between the two colours.
                p.colour = static_cast<uint32_t>(Colour_Merge(static_cast<int32_t>(t.colour[0]),
                                                              static_cast<int32_t>(t.colour[1]),
                                                              static_cast<float>(Random_Real(1))));
                break;
            default: p.colour = t.colour[0]; break;
        }
        return;
    }
    if (t.colourMode == 1) {
        const double f = std::min(1.0, static_cast<double>(p.age) / p.life);
        p.colour = static_cast<uint32_t>(
            Colour_Merge(static_cast<int32_t>(t.colour[0]), static_cast<int32_t>(t.colour[1]), static_cast<float>(f)));
    } else if (t.colourMode == 2) {
        // The first half of life blends colours 0 and 1, the second half colours 1 and 2. With
        // life 20, age 5 gives f = 0.5, halfway through the first pair, and age 15 gives 1.5,
        // halfway through the second.
        const double f = std::min(2.0, 2.0 * p.age / p.life);
        p.colour = static_cast<uint32_t>(
            f < 1 ? Colour_Merge(static_cast<int32_t>(t.colour[0]), static_cast<int32_t>(t.colour[1]), static_cast<float>(f))
                  : Colour_Merge(static_cast<int32_t>(t.colour[1]), static_cast<int32_t>(t.colour[2]),
                                 static_cast<float>(f - 1)));
    }
}

// Fills a particle from its type. The order of the random draws is part of the result: rearranging
// them changes the effect of a given random sequence.
void InitParticle(CParticle& p, float x, float y, int type, const CParticleType& t)
{
    p = CParticle{};
    p.alive = 1;
    p.type = type;
    p.age = 0;
    p.x = p.xprev = x;
    p.y = p.yprev = y;
    p.speed = static_cast<float>(Particle_RandomRange(t.speedMin, t.speedMax, 0));
    p.direction = static_cast<float>(Particle_RandomRange(t.dirMin, t.dirMax, 0));
    p.orientation = static_cast<float>(Particle_RandomRange(t.angMin, t.angMax, 0));
    p.life = TruncI32(Particle_RandomRange(t.lifeMin, t.lifeMax, 0));
    // Has to come after age and life are set, since SetColour tests both to recognise a new
    // particle.
    SetColour(p, t);
    p.alpha = t.alpha1;
    p.size = static_cast<float>(Particle_RandomRange(t.sizeMin, t.sizeMax, 0));
    p.frameOffset = t.randomFrame ? Random_Int(10000) : 0;
    // Shifts the phase of the wiggles, so particles born together do not swing in step.
    p.seed = Random_Int(100000);
}

// Room for n more particles: false (with one error-console line per operation) when the
// system would pass its limit.
bool Reserve(CParticleSystem* ps, int64_t n, const char* who)
{
    // Summed in 64 bits, so a huge count cannot wrap round and slip under the limit.
    const int64_t want = static_cast<int64_t>(ps->particles.size()) + n;
    if (want > kMaxSystemParticles) {
        if (!g_capLogged)
            g_ErrorConsole->Output("%s :: cannot make %lld particles (limit %lld per system)\n", who,
                                   static_cast<long long>(n), static_cast<long long>(kMaxSystemParticles));
        g_capLogged = true;
        return false;
    }
    if (static_cast<size_t>(want) > ps->particles.capacity()) {
        // At least 100 more slots, and doubling, so that a pass that spawns many particles one
        // at a time does not copy the array once per hundred.
        const int64_t grown = std::max({want, static_cast<int64_t>(ps->particles.size()) + 100,
                                        2 * static_cast<int64_t>(ps->particles.capacity())});
        // With 1000 particles in 1000 slots, one more asks for the largest of 1001, 1100 and 2000,
        // so 2000 slots. The cut to the limit still leaves room for the request, which was checked
        // above. Growing moves the records, so references to particles end here.
        ps->particles.reserve(static_cast<size_t>(std::min(grown, kMaxSystemParticles)));
    }
    return true;
}

// The "part_particles_create" path without its log flag reset.
void CreateParticles(int s, float x, float y, int type, int64_t count, bool withColour, uint32_t colour)
{
    CParticleSystem* ps = Sys(s);
    if (!ps) {
        g_ErrorConsole->Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    const CParticleType* t = Type(type);
    if (!t) {
        g_ErrorConsole->Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    if (count <= 0) return;
    // All or nothing: a count that does not fit makes no particles.
    if (!Reserve(ps, count, "part_particles_create")) return;
    for (int64_t i = 0; i < count; ++i) {
        CParticle p;
        InitParticle(p, x, y, type, *t);
        // Replaces the colour after the type's own has been drawn. For types in colour mode 1 or
        // 2, UpdateAppearance puts the blended colour back on the next step.
        if (withColour) p.colour = colour;
        ps->particles.push_back(p);
    }
}

// How many particles a spawn count makes now: n, or for -k one with chance 1/k.
int64_t SpawnCount(int32_t n)
{
    if (n > 0) return n;
    if (n == 0) return 0;
    const double m = static_cast<double>(Magnitude(n));
    // For -4 the draw is scaled to 0 to 4 and truncates to 0 in about a quarter of the cases.
    return TruncI64(Random_Real(1) * m) == 0 ? 1 : 0;
}

// Ages the particles, lets them spawn on death or on each step, and then removes the dead. Removal
// waits until after the loop, so indexes stay valid while new particles are added at the end.
void UpdateParticles(int s)
{
    CParticleSystem* ps = Sys(s);
    if (!ps) return;
    const size_t initial = ps->particles.size();
    size_t end = 0;
    bool frozen = false;
    // The size is read again on each turn, so particles spawned in this pass are also aged in it,
    // and may spawn in turn, until the budget freezes the end.
    for (size_t i = 0; i < (frozen ? end : ps->particles.size()); ++i) {
        // Without this budget, types that spawn one another could keep the pass going until the
        // system is full.
        if (!frozen && ps->particles.size() - initial >= static_cast<size_t>(kSpawnPassBudget)) {
            frozen = true;
            end = ps->particles.size();
            g_ErrorConsole->Output("particle system %d :: more than %lld particles spawned in one step; the newest wait "
                                   "for the next step\n",
                                   s, static_cast<long long>(kSpawnPassBudget));
            if (i >= end) break;
        }
        CParticle& p = ps->particles[i];
        ++p.age;
        // Position and type are copied now, because a creation below may move the array and leave
        // p dangling.
        const float x = p.x, y = p.y;
        const int type = p.type;
        const CParticleType* t = Type(type);
        // A life of 0 or less ends here on the first step. A particle whose type was destroyed
        // also dies at its time, but spawns nothing.
        if (p.age >= p.life) {
            p.alive = 0;
            if (t) {
                const int deathType = t->deathType;
                if (const int64_t n = SpawnCount(t->deathCount)) CreateParticles(s, x, y, deathType, n, false, 0);
            }
        } else if (t && t->stepCount != 0) {
            // A new particle is visited in this same pass, so spawning its own type would make
            // another at once, and so on without end. The attempt is noted and reported after the
            // step.
            if (t->stepType == type) {
                g_ownStepError = true;
            } else {
                const int stepType = t->stepType;
                if (const int64_t n = SpawnCount(t->stepCount)) CreateParticles(s, x, y, stepType, n, false, 0);
            }
        }
        // A creation may have moved the records; nothing reads `p` from here on.
    }
    // Moves the survivors forward in place and keeps their order, so older particles stay in
    // front, as the draw order expects.
    size_t out = 0;
    for (size_t i = 0; i < ps->particles.size(); ++i)
        if (ps->particles[i].alive) {
            if (out != i) ps->particles[out] = ps->particles[i];
            ++out;
        }
    ps->particles.resize(out);
}

// Angles are in degrees, counter-clockwise, while y grows downwards; hence the minus signs on the
// sines. Particles without a type stay where they are.
void MoveParticles(CParticleSystem* ps)
{
    for (CParticle& p : ps->particles) {
        const CParticleType* t = Type(p.type);
        if (!t) continue;
        p.xprev = p.x;
        p.yprev = p.y;
        p.speed += t->speedIncr;
        if (p.speed < 0) p.speed = 0;
        p.direction += t->dirIncr;
        p.orientation += t->angIncr;
        // Gravity is added to the velocity as a vector, and the sum is turned back into direction
        // and speed for the next step.
        if (t->gravity != 0) {
            const float vx = std::cos(p.direction * kRad) * p.speed + std::cos(t->gravityDir * kRad) * t->gravity;
            const float vy = -std::sin(p.direction * kRad) * p.speed - std::sin(t->gravityDir * kRad) * t->gravity;
            float dir = p.direction;
            if (vx == 0) {
                // Motion cancelled exactly keeps the direction it had.
                if (vy > 0) dir = 270;
                else if (vy < 0) dir = 90;
            } else {
                // Straight down gives an atan2 angle of 90 and so direction 270; straight up gives
                // -90 and so 90.
                const float a = std::atan2(vy, vx) * kDeg;
                dir = a > 0 ? 360 - a : -a;
            }
            // Wraps into 0 to 360, so -90 becomes 270.
            p.direction = dir - std::floor(dir / 360.0f) * 360.0f;
            p.speed = std::sqrt(vx * vx + vy * vy);
        }
        // The wiggle bends this step's movement but is not stored, so it does not build up.
        // Different seed multiples and periods, 24 and 20 steps, keep direction and speed from
        // swinging together.
        const float md = p.direction + (Wiggle(int64_t(p.age) + 3 * int64_t(p.seed), 24) - 1) * t->dirWiggle;
        const float ms = p.speed + (Wiggle(int64_t(p.age) + 4 * int64_t(p.seed), 20) - 1) * t->speedWiggle;
        p.x += std::cos(md * kRad) * ms;
        p.y -= std::sin(md * kRad) * ms;
    }
}

// Runs after ageing, so the survivors have an age of at least 1 and SetColour blends instead of
// picking a new colour.
void UpdateAppearance(CParticleSystem* ps)
{
    for (CParticle& p : ps->particles) {
        const CParticleType* t = Type(p.type);
        if (!t) continue;
        p.size += t->sizeIncr;
        if (p.size < 0) p.size = 0;
        SetColour(p, *t);
        // f goes from 0 to 2 over the life. With life 40, age 10 gives 0.5, the mean of alpha1 and
        // alpha2; age 30 gives 1.5, the mean of alpha2 and alpha3.
        const double f = p.life < 1 ? 1.0 : 2.0 * p.age / p.life;
        p.alpha = static_cast<float>(f < 1 ? (1 - f) * t->alpha1 + f * t->alpha2
                                           : (f - 1) * t->alpha3 + (2 - f) * t->alpha2);
    }
}

// Makes one burst for each existing emitter with a stream. The system is looked up again after
// each burst instead of trusting the old pointer.
void Streams(int s)
{
    CParticleSystem* ps = Sys(s);
    if (!ps) return;
    for (size_t e = 0; e < ps->emitters.size(); ++e) {
        const CParticleEmitter& em = ps->emitters[e];
        if (em.exists && em.streamCount != 0) Emitter_Burst(s, static_cast<int>(e), em.streamType, em.streamCount);
        ps = Sys(s);
        if (!ps) return;
    }
}

// The dead are dropped before anything is moved, and streams come last, so streamed particles keep
// their starting place and looks until the next step.
void StepSystem(int s)
{
    UpdateParticles(s);
    if (CParticleSystem* ps = Sys(s)) {
        MoveParticles(ps);
        UpdateAppearance(ps);
    }
    Streams(s);
}

// Reported after every system has finished its step, so an error a script catches leaves no
// particle uncompacted and no system unstepped.
void ReportOwnStepError()
{
    if (!g_ownStepError) return;
    // Cleared before the error is raised, since control may not come back here, and the next step
    // would otherwise report it again.
    g_ownStepError = false;
    Code_RuntimeError("Error: a particle cannot spawn another of the same type");
}

// ---- layers ------------------------------------------------------------------------------------

int DepthOf(float depth) { return TruncI32(depth); }

// Checks the kind before the cast, so an id that names another sort of element gives null. The
// layer holding the element is returned through the pointer, which may be null.
CLayerParticleElement* FindElement(int elementId, CLayer** layer)
{
    if (!g_RunRoom || elementId < 0) return nullptr;
    CLayerElementBase* e = Layer_FindElementById(g_RunRoom, elementId, layer);
    return e && e->kind == LAYER_ELEMENT_PARTICLE ? static_cast<CLayerParticleElement*>(e) : nullptr;
}

void DestroyElement(CParticleSystem* ps)
{
    // The element may already be gone, so it is looked up before it is destroyed.
    if (ps->elementId >= 0 && FindElement(ps->elementId, nullptr))
        Layer_DestroyElement(g_RunRoom, ps->elementId, true, false);
    ps->elementId = -1;
}

// A new element for system s on a dynamic layer of the running room at depth; -1 when there
// is no running room.
int PlaceAtDepth(int s, int depth)
{
    if (!g_RunRoom) return -1;
    CLayerParticleElement* e = Layer_AllocParticleElement();
    // The element refers back to its system by slot number, not by pointer.
    e->systemId = s;
    const int id = Layer_AddElementAtDepth(g_RunRoom, depth, e, false, true);
    // A refused element is still ours and goes back to the allocator.
    if (id == -1) Layer_ReturnElement(e);
    return id;
}

// The layer must belong to the running room, because the element is added there.
int PlaceOnLayer(int s, CLayer* layer)
{
    CLayerParticleElement* e = Layer_AllocParticleElement();
    e->systemId = s;
    const int id = Layer_AddElement(g_RunRoom, layer, e, false);
    if (id == -1) Layer_ReturnElement(e);
    return id;
}

// ---- drawing ------------------------------------------------------------------------------------

struct ShapeVertex {
    // The fields add up to 24 bytes, the vertex size that DrawShape asks for; the two must change
    // together.
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void DrawShape(GRTexture* tex, float px, float py, float sx, float sy, float angle, uint32_t colour, float alpha)
{
    auto* v = static_cast<ShapeVertex*>(GR_D3D_AllocVertices(kPrimTriangles, tex, 24, 6));
    if (!v) return;
    // The centre is cut to whole units: 10.7 becomes 10 and -10.7 becomes -10.
    const float X = static_cast<float>(TruncI64(px)), Y = static_cast<float>(TruncI64(py));
    // Corners lie 32 units from the centre at scale 1, so the shape covers 64 by 64.
    const float dx[4] = {-32 * sx, 32 * sx, 32 * sx, -32 * sx};
    const float dy[4] = {-32 * sy, -32 * sy, 32 * sy, 32 * sy};
    float cx[4], cy[4];
    // Angles near 0 skip the trigonometry. The rotation below turns counter-clockwise on a y axis
    // that points down.
    if (std::fabs(angle) >= 0.0001f) {
        const float a = angle * kRad, c = std::cos(a), s = std::sin(a);
        for (int k = 0; k < 4; ++k) {
            cx[k] = X + c * dx[k] + s * dy[k];
            cy[k] = Y - s * dx[k] + c * dy[k];
        }
    } else {
        for (int k = 0; k < 4; ++k) {
            cx[k] = X + dx[k];
            cy[k] = Y + dy[k];
        }
    }
    // Clamped before it is packed, so an alpha outside 0 to 1 cannot spill into other bits; 0.5
    // gives 127.
    const int64_t a = std::min<int64_t>(255, std::max<int64_t>(0, TruncI64(static_cast<double>(alpha) * 255.0)));
    const uint32_t col = (colour & 0xFFFFFFu) | static_cast<uint32_t>(a) << 24;
    const float z = g_DrawDepth;
    // Two triangles that share the diagonal from corner 0 to corner 2.
    const int corner[6] = {0, 1, 2, 2, 3, 0};
    const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
    for (int k = 0; k < 6; ++k) {
        const int c = corner[k];
        v[k] = {us[c], vs[c], col, cx[c], cy[c], z};
    }
}

// Draws one particle as its type's sprite if there is one, else as the shape's page entry, else as
// the shape's texture. The additive flag belongs to the caller and carries the blend state from
// one particle to the next.
void DrawParticle(const CParticleSystem& ps, const CParticle& p, bool* additive)
{
    const CParticleType* t = Type(p.type);
    // Besides particles without a type, this stops a life of 0 before it is used as a divisor for
    // stretched animation.
    if (!t || p.life < 1) return;
    CSprite* sprite = Sprite_Get(t->sprite);
    if (sprite) {
        if (sprite->frameCount <= 0) return;
    } else if (t->shape < 0 || t->shape >= kShapeCount) {
        return;
    }
    float angle = p.orientation;
    if (t->angRelative) angle += p.direction;
    angle += (Wiggle(int64_t(p.age) + 2 * int64_t(p.seed), 16) - 1) * t->angWiggle;
    const float size = p.size + (Wiggle(int64_t(p.age) + p.seed, 16) - 1) * t->sizeWiggle;
    const float sx = size * t->xscale, sy = size * t->yscale;
    // The blend mode is switched just when it differs from the previous particle's, which saves
    // state changes in a run of like particles.
    if (t->additive && !*additive) {
        GR_SetBlendModeSimple(1);
        *additive = true;
    } else if (!t->additive && *additive) {
        GR_SetBlendModeSimple(0);
        *additive = false;
    }
    // The system's position is added at drawing time, so moving a system shifts its existing
    // particles as well.
    const float x = p.x + ps.x, y = p.y + ps.y;
    if (sprite) {
        int64_t frame = p.frameOffset;
        if (t->animate) {
            // 64 bits: skeleton sprites report 0x7FFFFFFF frames.
            frame = t->stretch ? int64_t(p.age) * sprite->frameCount / p.life + p.frameOffset
                               : int64_t(p.age) + p.frameOffset;
        }
        sprite->Draw(static_cast<float>(frame), x, y, sx, sy, angle, static_cast<int>(p.colour), p.alpha);
        return;
    }
    if (const TPageEntry* e = g_shapeEntries[t->shape]) {
        // This call takes the angle in radians, DrawShape in degrees. The origin 32, 32 is the
        // middle of a 64 by 64 shape.
        TPE_Draw(const_cast<TPageEntry*>(e), 32, 32, x, y, sx, sy, angle * kRad, static_cast<int>(p.colour), p.alpha);
        return;
    }
    GRTexture* tex = Texture_GetHandle(g_shapeTextures[t->shape]);
    if (!tex) return;
    DrawShape(tex, x, y, sx, sy, angle, p.colour, p.alpha);
}

bool AutoDrawn(const CParticleSystem* ps) { return ps && ps->autoDraw; }

}  // namespace

// ---- random values ------------------------------------------------------------------------------

double Particle_RandomRange(double min, double max, int distribution)
{
    const double range = max - min;
    // An empty or reversed range and one that is not a number give min, without using up a random
    // number.
    if (!(range > 0)) return min;
    if (distribution == 1 || distribution == 2) {
        double v = 0;
        for (;;) {
            // Bell-shaped by rejection: v is drawn evenly from -3 to 3 and kept with probability
            // exp(-v * v / 2), so values near 0 survive most often.
            v = (Random_Real(1) - 0.5) * 6;
            if (std::exp(-v * v / 2) > Random_Real(1)) break;
        }
        // Distribution 1 shifts the bell to 0 to 6 with its peak at 3, the middle of the range.
        // Distribution 2 moves the negative half up by 6, so -0.5 becomes 5.5 and the values
        // gather at both ends.
        if (distribution == 1) v += 3;
        else if (v < 0) v += 6;
        // From 0 to 6 down to a share of the range: with min 0 and max 12, v = 3 gives 6.
        return min + v * (1.0 / 6.0) * range;
    }
    return min + Random_Real(1) * range;
}

// ---- types --------------------------------------------------------------------------------------

int ParticleType_Create()
{
    // Takes the lowest free slot, so numbers of destroyed types are used again.
    size_t slot = 0;
    while (slot < g_types.size() && g_types[slot]) ++slot;
    if (slot == g_types.size()) g_types.push_back(nullptr);
    auto* t = new CParticleType;
    // ResetType carries some colour entries and the additive flag over, so they need a value
    // before it runs.
    std::memset(t->colour, 0, sizeof t->colour);
    t->additive = 0;
    ResetType(t);
    g_types[slot] = t;
    return static_cast<int>(slot);
}

namespace {
// A type's slot is given to the next type made: the particles of a destroyed type (-1: of
// every type) are left with none, so they age and die unseen rather than take on the next
// type's looks and motion.
void OrphanParticles(int type)
{
    for (CParticleSystem* ps : g_systems)
        if (ps)
            for (CParticle& p : ps->particles)
                if (type == -1 || p.type == type) p.type = -1;
}
}  // namespace

void ParticleType_Destroy(int type)
{
    CParticleType* t = Type(type);
    if (!t) return;
    delete t;
    g_types[static_cast<size_t>(type)] = nullptr;
    OrphanParticles(type);
}

namespace {
bool g_effectTypesMade = false;
}

// Particles stay alive in their systems but lose their type. Clearing the flag makes the next
// effect create its types anew.
void ParticleType_DestroyAll()
{
    for (CParticleType* t : g_types) delete t;
    g_types.clear();
    g_types.shrink_to_fit();
    OrphanParticles(-1);
    g_effectTypesMade = false;
}

bool ParticleType_Exists(int type) { return Type(type) != nullptr; }
void ParticleType_Reset(int type)
{
    if (CParticleType* t = Type(type)) ResetType(t);
}
CParticleType* ParticleType_Get(int type) { return Type(type); }
int ParticleType_Count()
{
    int n = 0;
    for (CParticleType* t : g_types) n += t != nullptr;
    return n;
}
// The upper bound for walking type numbers; free slots count too, unlike in ParticleType_Count.
int ParticleType_SlotCount() { return static_cast<int>(g_types.size()); }

// ---- systems ------------------------------------------------------------------------------------

int ParticleSystem_Create(int layerId, bool persistent)
{
    // The layer element is obtained before a system slot is taken, so a bad layer or a refused add
    // can return -1 with nothing to undo but the element.
    int elementId = -1;
    CLayer* given = nullptr;
    CLayerParticleElement* element = nullptr;
    if (g_LayersMode) {
        element = Layer_AllocParticleElement();
        if (layerId == -1) {
            elementId = g_RunRoom ? Layer_AddElementAtDepth(g_RunRoom, 0, element, false, true) : -1;
        } else {
            CRoom* room = Layer_GetTargetRoom();
            CLayer* layer = room ? Layer_FindById(room, layerId) : nullptr;
            if (!layer) {
                Layer_ReturnElement(element);
                return -1;
            }
            if (room == g_RunRoom) {
                elementId = Layer_AddElement(room, layer, element, false);
                if (elementId == -1) {
                    Layer_ReturnElement(element);
                    return -1;
                }
            } else {
                // The layer belongs to a room that is not running, so the element goes into the
                // running room at depth 0. The system still takes the given layer's depth below.
                elementId = g_RunRoom ? Layer_AddElementAtDepth(g_RunRoom, 0, element, false, true) : -1;
            }
            given = layer;
        }
        if (elementId == -1) {
            // Without an element the system is still made; ParticleSystem_RestoreLayers can place
            // it later.
            Layer_ReturnElement(element);
            element = nullptr;
        }
    }
    size_t slot = 0;
    while (slot < g_systems.size() && g_systems[slot]) ++slot;
    if (slot == g_systems.size()) g_systems.push_back(nullptr);
    auto* ps = new CParticleSystem;
    ps->elementId = g_LayersMode ? -1 : 0;
    g_systems[slot] = ps;
    const int s = static_cast<int>(slot);
    // Without relayering, because the element above is not yet tied to the system and a second one
    // would be made.
    ParticleSystem_Reset(s, false);
    if (g_LayersMode) {
        // The slot number was not known when the element was obtained.
        if (element) element->systemId = s;
        ps->elementId = elementId;
        ps->destroyAtRoomEnd = !persistent;
        // Must follow the reset, which sets the depth to 0.
        if (given) ps->depth = static_cast<float>(given->depth);
    }
    return s;
}

void ParticleSystem_Destroy(int system)
{
    CParticleSystem* ps = Sys(system);
    if (!ps) return;
    // Done before the record goes, so that the total emitter count stays right.
    Emitter_DestroyAll(system);
    if (g_LayersMode) DestroyElement(ps);
    delete ps;
    g_systems[static_cast<size_t>(system)] = nullptr;
}

void ParticleSystem_DestroyAll()
{
    for (size_t s = 0; s < g_systems.size(); ++s) ParticleSystem_Destroy(static_cast<int>(s));
    g_systems.clear();
    g_systems.shrink_to_fit();
    g_depthQueue.clear();
    Effect_ForgetSystems();
}

bool ParticleSystem_Exists(int system) { return Sys(system) != nullptr; }
CParticleSystem* ParticleSystem_Get(int system) { return Sys(system); }

// Empties the system and restores its settings. With relayer it also moves the element to depth 0,
// unless it already lies on a layer of that depth.
void ParticleSystem_Reset(int system, bool relayer)
{
    CParticleSystem* ps = Sys(system);
    if (!ps) return;
    ps->particles.clear();
    ps->particles.shrink_to_fit();
    Emitter_DestroyAll(system);
    ps->oldestFirst = 1;
    ps->depth = 0;
    ps->x = ps->y = 0;
    ps->autoUpdate = ps->autoDraw = 1;
    if (!relayer || !g_LayersMode) return;
    CLayer* layer = nullptr;
    if (FindElement(ps->elementId, &layer) && layer && layer->depth == 0) return;
    DestroyElement(ps);
    ps->elementId = PlaceAtDepth(system, 0);
}

// Stores the depth and queues the system; in a layer-based game the element itself moves in
// ParticleSystem_ApplyDepthChanges.
void ParticleSystem_SetDepth(int system, float depth)
{
    CParticleSystem* ps = Sys(system);
    if (!ps) return;
    ps->depth = depth;
    // A system is queued once however often its depth changes; applying reads the latest value.
    for (int q : g_depthQueue)
        if (q == system) return;
    if (g_depthQueue.capacity() == 0) g_depthQueue.reserve(32);
    g_depthQueue.push_back(system);
}

void ParticleSystem_SetPosition(int system, float x, float y)
{
    if (CParticleSystem* ps = Sys(system)) ps->x = x, ps->y = y;
}
void ParticleSystem_SetDrawOrder(int system, bool oldestFirst)
{
    if (CParticleSystem* ps = Sys(system)) ps->oldestFirst = oldestFirst;
}
void ParticleSystem_SetAutoUpdate(int system, bool on)
{
    if (CParticleSystem* ps = Sys(system)) ps->autoUpdate = on;
}
void ParticleSystem_SetAutoDraw(int system, bool on)
{
    if (CParticleSystem* ps = Sys(system)) ps->autoDraw = on;
}

// Steps the system even if its automatic update is off. The log flag is cleared first, so this
// operation can write its own limit line.
void ParticleSystem_Update(int system)
{
    if (!Sys(system)) return;
    g_capLogged = false;
    StepSystem(system);
    ReportOwnStepError();
}

void ParticleSystem_UpdateAll()
{
    ProfileScope profile(ProfileSection::ParticleSystem_UpdateAll);
    g_capLogged = false;
    for (size_t s = 0; s < g_systems.size(); ++s)
        if (g_systems[s] && g_systems[s]->autoUpdate) StepSystem(static_cast<int>(s));
    ReportOwnStepError();
}

// Draws from first up to but not including end, in the direction of step. A step of 0 would not
// finish and is refused.
void ParticleSystem_DrawRange(int system, int first, int end, int step)
{
    CParticleSystem* ps = Sys(system);
    if (!ps || step == 0) return;
    bool additive = false;
    const int64_t count = static_cast<int64_t>(ps->particles.size());
    // The 64-bit index cannot overflow when a large step passes the end of the int range;
    // positions outside the array are skipped.
    for (int64_t i = first; step > 0 ? i < end : i > end; i += step) {
        if (i < 0 || i >= count) continue;
        DrawParticle(*ps, ps->particles[static_cast<size_t>(i)], &additive);
    }
    // DrawParticle may have left additive blending on.
    GR_SetBlendModeSimple(0);
}

void ParticleSystem_Draw(int system)
{
    CParticleSystem* ps = Sys(system);
    if (!ps) return;
    const int count = static_cast<int>(ps->particles.size());
    if (ps->oldestFirst) ParticleSystem_DrawRange(system, 0, count, 1);
    else ParticleSystem_DrawRange(system, count - 1, -1, -1);
}

void ParticleSystem_DrawAuto(int system)
{
    if (AutoDrawn(Sys(system))) ParticleSystem_Draw(system);
}

void ParticleSystem_DrawAtDepth(float depth)
{
    // Depths within 0.01 count as equal, since they are floats.
    for (size_t s = 0; s < g_systems.size(); ++s)
        if (AutoDrawn(g_systems[s]) && std::fabs(g_systems[s]->depth - depth) < 0.01f)
            ParticleSystem_Draw(static_cast<int>(s));
}

// Gives -1e9 when no system is drawn automatically. Together with ParticleSystem_GetDepthBelow it
// lets a caller visit the depths from the highest down.
float ParticleSystem_GetMaxDepth()
{
    float best = -1e9f;
    for (CParticleSystem* ps : g_systems)
        if (AutoDrawn(ps) && ps->depth > best) best = ps->depth;
    return best;
}

float ParticleSystem_GetDepthBelow(float depth)
{
    float best = -1e9f;
    for (CParticleSystem* ps : g_systems)
        if (AutoDrawn(ps) && ps->depth < depth && ps->depth > best) best = ps->depth;
    return best;
}

// Frees the particle memory too, but keeps emitters, type settings, depth and position.
void ParticleSystem_ClearParticles(int system)
{
    if (CParticleSystem* ps = Sys(system)) {
        ps->particles.clear();
        ps->particles.shrink_to_fit();
    }
}

int ParticleSystem_ParticleCount(int system)
{
    CParticleSystem* ps = Sys(system);
    return ps ? static_cast<int>(ps->particles.size()) : 0;
}

void ParticleSystem_CreateParticles(int system, float x, float y, int type, int count)
{
    // A new operation starts here, so it may log once again; spawning inside a step calls
    // CreateParticles directly and keeps the flag.
    g_capLogged = false;
    CreateParticles(system, x, y, type, count, false, 0);
}

void ParticleSystem_CreateParticlesColour(int system, float x, float y, int type, uint32_t colour, int count)
{
    g_capLogged = false;
    CreateParticles(system, x, y, type, count, true, colour);
}

int ParticleSystem_GetLayer(int system)
{
    CParticleSystem* ps = Sys(system);
    if (!ps) return -1;
    CLayer* layer = nullptr;
    return FindElement(ps->elementId, &layer) && layer ? layer->id : -1;
}

void ParticleSystem_SetLayer(int system, int layerId)
{
    CParticleSystem* ps = Sys(system);
    if (!ps || !g_LayersMode) return;
    // Clears the element id to -1, which the fallback at the end uses to see whether the move
    // succeeded.
    DestroyElement(ps);
    CRoom* room = Layer_GetTargetRoom();
    if (room && room == g_RunRoom)
        if (CLayer* layer = Layer_FindById(room, layerId)) {
            ps->elementId = PlaceOnLayer(system, layer);
            // The system takes over the layer's depth, so a later placement by depth lands at the
            // same height.
            if (ps->elementId != -1) ps->depth = static_cast<float>(layer->depth);
        }
    // Another room's layer, or a refused add: the running room keeps the system at its depth.
    if (ps->elementId == -1) ps->elementId = PlaceAtDepth(system, DepthOf(ps->depth));
}

void ParticleSystem_ApplyDepth(int system)
{
    CParticleSystem* ps = Sys(system);
    if (!ps || !g_LayersMode) return;
    // The old element goes first, so the system does not end up with two.
    DestroyElement(ps);
    ps->elementId = PlaceAtDepth(system, DepthOf(ps->depth));
}

void ParticleSystem_ApplyDepthChanges()
{
    // Applying may queue nothing new, but take the list first all the same.
    std::vector<int> queue;
    queue.swap(g_depthQueue);
    for (int s : queue) ParticleSystem_ApplyDepth(s);
    // Hands the emptied buffer back to save an allocation for the next changes, unless something
    // was queued meanwhile.
    if (g_depthQueue.empty()) {
        queue.clear();
        g_depthQueue.swap(queue);
    }
}

const std::vector<int>& ParticleSystem_DepthQueue() { return g_depthQueue; }

// Takes the systems out of the room that is ending. Persistent ones remember the name of their
// layer if it is a named, non-dynamic one; the others are destroyed.
void ParticleSystem_DetachFromRoom()
{
    if (!g_LayersMode) return;
    g_savedLayerNames.assign(g_systems.size(), std::string());
    for (size_t s = 0; s < g_systems.size(); ++s) {
        CParticleSystem* ps = g_systems[s];
        if (!ps) continue;
        CLayer* layer = nullptr;
        std::string name;
        if (FindElement(ps->elementId, &layer) && layer && !layer->dynamic && layer->name && *layer->name)
            name = layer->name;
        // The name had to be copied first, because the layer is found through the element.
        DestroyElement(ps);
        if (ps->destroyAtRoomEnd) ParticleSystem_Destroy(static_cast<int>(s));
        else g_savedLayerNames[s] = name;
    }
}

void ParticleSystem_RestoreLayers()
{
    if (!g_LayersMode) return;
    // Systems made since the detaching have no saved name; an empty one sends them to placement by
    // depth.
    if (g_savedLayerNames.size() < g_systems.size()) g_savedLayerNames.resize(g_systems.size());
    for (size_t s = 0; s < g_systems.size(); ++s) {
        CParticleSystem* ps = g_systems[s];
        // Systems that already have an element in the running room are left alone.
        if (!ps || ps->elementId != -1 || !g_RunRoom) continue;
        const std::string& name = g_savedLayerNames[s];
        if (!name.empty()) {
            CLayer* layer = Layer_FindByName(g_RunRoom, name.c_str());
            // The new room has no layer of that name, so one is made at the system's depth.
            if (!layer) layer = Layer_Create(g_RunRoom, DepthOf(ps->depth), name.c_str());
            if (layer) ps->elementId = PlaceOnLayer(static_cast<int>(s), layer);
        }
        // Reached without a saved name or when the named layer did not take the element.
        if (ps->elementId == -1) ps->elementId = PlaceAtDepth(static_cast<int>(s), DepthOf(ps->depth));
    }
    g_savedLayerNames.clear();
}

int ParticleSystem_Count()
{
    int n = 0;
    for (CParticleSystem* ps : g_systems) n += ps != nullptr;
    return n;
}
int ParticleSystem_SlotCount() { return static_cast<int>(g_systems.size()); }

// ---- emitters -----------------------------------------------------------------------------------

int Emitter_Create(int system)
{
    CParticleSystem* ps = Sys(system);
    if (!ps) return -1;
    size_t slot = 0;
    while (slot < ps->emitters.size() && ps->emitters[slot].exists) ++slot;
    if (slot == ps->emitters.size()) ps->emitters.emplace_back();
    // Clears the stream and region that a destroyed emitter may have left in the slot.
    ps->emitters[slot] = CParticleEmitter{};
    ps->emitters[slot].exists = 1;
    ++g_emitterCount;
    return static_cast<int>(slot);
}

// Marks the slot free but keeps the array as it is, so the numbers of the other emitters stay
// valid.
void Emitter_Destroy(int system, int emitter)
{
    if (CParticleEmitter* e = Emitter(Sys(system), emitter)) {
        e->exists = 0;
        --g_emitterCount;
    }
}

void Emitter_DestroyAll(int system)
{
    CParticleSystem* ps = Sys(system);
    if (!ps) return;
    // Adds up the flags instead of the array size, because destroyed emitters were already taken
    // off the count.
    for (const CParticleEmitter& e : ps->emitters) g_emitterCount -= e.exists;
    ps->emitters.clear();
    ps->emitters.shrink_to_fit();
}

bool Emitter_Exists(int system, int emitter) { return Emitter(Sys(system), emitter) != nullptr; }

// Resets stream and region; the emitter goes on existing under its number.
void Emitter_Clear(int system, int emitter)
{
    if (CParticleEmitter* e = Emitter(Sys(system), emitter)) {
        e->streamCount = e->streamType = 0;
        e->xmin = e->xmax = e->ymin = e->ymax = 0;
        e->distribution = e->shape = 0;
    }
}

void Emitter_SetRegion(int system, int emitter, float xmin, float xmax, float ymin, float ymax, int shape,
                       int distribution)
{
    if (CParticleEmitter* e = Emitter(Sys(system), emitter)) {
        e->xmin = xmin, e->xmax = xmax, e->ymin = ymin, e->ymax = ymax;
        e->shape = shape;
        e->distribution = distribution;
    }
}

void Emitter_SetStream(int system, int emitter, int type, int count)
{
    CParticleSystem* ps = Sys(system);
    if (!ps) {
        g_ErrorConsole->Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    // Only the slot count is checked: a destroyed emitter's slot still takes the stream.
    if (emitter < 0 || static_cast<size_t>(emitter) >= ps->emitters.size()) {
        g_ErrorConsole->Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    // On a destroyed emitter the stream has no effect: Streams skips it, and Emitter_Create wipes
    // the slot when it is reused.
    ps->emitters[static_cast<size_t>(emitter)].streamType = type;
    ps->emitters[static_cast<size_t>(emitter)].streamCount = count;
}

// Makes count particles inside the emitter's region, or for a negative count one particle by
// chance. Both scripts' bursts and the streams of a step need a type number, which may name no
// type.
void Emitter_Burst(int system, int emitter, int type, int count)
{
    CParticleSystem* ps = Sys(system);
    CParticleEmitter* e = Emitter(ps, emitter);
    if (!e) return;
    int64_t n = count;
    if (n < 0) {
        if (Random_Int(count) != 0) return;
        n = 1;
    }
    if (n == 0) return;
    // Room for the whole burst is secured first, so it is refused as a whole rather than cut
    // short.
    if (!Reserve(ps, n, "part_emitter_burst")) return;
    // The region is copied: a creation never moves emitters, but keep the loop independent.
    const CParticleEmitter r = *e;
    const bool typeExists = Type(type) != nullptr;
    if (!typeExists) {
        // One line for the burst rather than one per particle; the draws still happen.
        CreateParticles(system, 0, 0, type, 1, false, 0);
    }
    for (int64_t made = 0; made < n;) {
        double u = Particle_RandomRange(0, 1, r.distribution);
        double v = Particle_RandomRange(0, 1, r.distribution);
        // With both coordinates near an end, points would gather in the corners. Drawing one of
        // them evenly spreads them along the edges; a line has a single coordinate and needs no
        // such step.
        if (r.distribution == 2 && r.shape != 3) {
            if (Random_Real(1) < 0.5) u = Random_Real(1);
            else v = Random_Real(1);
        }
        const double a = u - 0.5, b = v - 0.5;
        bool accept = true;
        // Shape 1 keeps points in the ellipse that fits the region: u = v = 0.9 gives 0.16 + 0.16
        // = 0.32, above 0.25, and is drawn again. Shape 2 keeps the diamond, where the same point
        // gives 0.8, above 0.5.
        if (r.shape == 1) accept = a * a + b * b <= 0.25;
        else if (r.shape == 2) accept = std::fabs(a) + std::fabs(b) <= 0.5;
        // Rejected points do not count towards n, so the burst still reaches its full number.
        if (!accept) continue;
        const float x = static_cast<float>(r.xmin + (r.xmax - r.xmin) * u);
        // Shape 3 uses u for both axes, which puts the points on the line from xmin, ymin to xmax,
        // ymax.
        const float y = static_cast<float>(r.ymin + (r.ymax - r.ymin) * (r.shape == 3 ? u : v));
        if (typeExists) CreateParticles(system, x, y, type, 1, false, 0);
        ++made;
    }
}

int Emitter_TotalCount() { return g_emitterCount; }

// ---- start-up and shut-down ---------------------------------------------------------------------

void Particle_Reset()
{
    ParticleType_DestroyAll();
    ParticleSystem_DestroyAll();
}

void Particle_CreateShapeTextures()
{
    for (int n = 0; n < kShapeCount; ++n) {
        // Textures that exist are kept, so calling this again fills in just the missing ones.
        if (g_shapeTextures[n] >= 0) continue;
        uint32_t size = 0;
        const uint8_t* image = EmbeddedImages_Image(n + 1, &size);
        constexpr uint32_t kPixels = kEmbeddedShapeSize * kEmbeddedShapeSize * 4;
        // The image needs a 16-byte header and the full pixel data before anything is read: the
        // tag, then width at 4 and height at 8. One that does not fit leaves the shape without a
        // texture.
        if (!image || size < 16 + kPixels || std::memcmp(image, "RAW ", 4) != 0) continue;
        uint32_t w = 0, h = 0;
        std::memcpy(&w, image + 4, 4);
        std::memcpy(&h, image + 8, 4);
        if (w != kEmbeddedShapeSize || h != kEmbeddedShapeSize) continue;
        g_shapeTextures[n] = Texture_CreateFromPixels(kEmbeddedShapeSize, kEmbeddedShapeSize, image + 16,
                                                      static_cast<int>(kPixels));
    }
    if (g_extraTexture < 0) {
        uint32_t size = 0;
        const uint8_t* image = EmbeddedImages_Image(kEmbeddedSplashImage, &size);
        if (image && size >= 8 && size <= static_cast<uint32_t>(INT32_MAX))
            g_extraTexture = Texture_CreateFromFileData(image, static_cast<int>(size));
    }
}

// Looks the shapes up by name in the embedded images; a shape that is not found gets null and
// falls back to its texture.
void Particle_FindShapeTextures()
{
    for (int n = 0; n < kShapeCount; ++n) {
        const EmbeddedImage* e = EmbeddedImage_Find(kShapeNames[n], true);
        // The entry must hold a whole page entry inside the image.
        g_shapeEntries[n] = e && e->data && e->bytesToEnd >= sizeof(TPageEntry)
                                ? reinterpret_cast<const TPageEntry*>(e->data)
                                : nullptr;
    }
}

// The entries point into image data owned elsewhere, so they must be dropped before that data goes
// away.
void Particle_ForgetShapeEntries()
{
    for (const TPageEntry*& e : g_shapeEntries) e = nullptr;
}

void Particle_Shutdown()
{
    for (CParticleSystem* ps : g_systems)
        if (ps) {
            // Emptied beforehand, so destroying the types has no particles left to detach.
            ps->particles.clear();
            ps->emitters.clear();
        }
    Particle_Reset();
    // The emitters cleared above were not taken off the count, so it is set to 0 here.
    g_emitterCount = 0;
    g_savedLayerNames.clear();
    for (int& t : g_shapeTextures) {
        if (t >= 0) Texture_Free(t);
        // Back to -1, so Particle_CreateShapeTextures can make the texture again.
        t = -1;
    }
    if (g_extraTexture >= 0) Texture_Free(g_extraTexture);
    g_extraTexture = -1;
    Particle_ForgetShapeEntries();
}

int Particle_ShapeTexture(int shape) { return shape >= 0 && shape < kShapeCount ? g_shapeTextures[shape] : -1; }
const TPageEntry* Particle_ShapeEntry(int shape)
{
    return shape >= 0 && shape < kShapeCount ? g_shapeEntries[shape] : nullptr;
}
int Particle_ExtraTexture() { return g_extraTexture; }

// ---- effects (particle_effects.cpp reads the flag through these) ----------------------------------

bool Particle_EffectTypesMade() { return g_effectTypesMade; }
// The flag lives beside the type table because ParticleType_DestroyAll has to clear it.
void Particle_SetEffectTypesMade(bool made) { g_effectTypesMade = made; }

void Particle_RegisterGlobals()
{
    GlobalObjects_Register(kGlobalOrder_LayerParticleSystems, "LayerParticleSystems", nullptr, [] {
        g_savedLayerNames.clear();
        g_savedLayerNames.shrink_to_fit();
    });
}

// Fills in the function pointers through which the world code reaches the particle systems.
void Particles_InstallWorldNeighbours()
{
    WorldNeighbours& n = g_WorldNeighbours;
    n.ParticleSystem_UpdateAll = ParticleSystem_UpdateAll;
    n.ParticleSystem_ApplyDepthChanges = ParticleSystem_ApplyDepthChanges;
    n.Effect_Clear = Effect_Clear;
    n.ParticleSystem_RestoreLayers = ParticleSystem_RestoreLayers;
    n.ParticleSystem_DetachFromRoom = ParticleSystem_DetachFromRoom;
}
