// The built-in effects: twelve kinds in three sizes drawn by two private particle systems (one
// below everything, one above), with the 35 particle types the effects configure themselves.
// The types are ordinary entries of the type table, made on the first effect after start-up or
// after every type was destroyed; each effect call sets only the fields its kind lists.
// Main thread only.
#include <cmath>

#include "core/console.h"
#include "core/random.h"
#include "layers/particle_systems.h"
#include "script/world_services.h"
#include "world/room.h"
#include "world/run_state.h"
#include "world/world_neighbours.h"

namespace {

// Slot numbers in the system table, with -1 for not made. They are not pointers, so Init can test
// them with ParticleSystem_Exists before each effect.
int g_belowSystem = -1, g_aboveSystem = -1;

// The effect types, in the order they are made.
enum EffectType {
    // A kind with three sizes takes three consecutive indexes, and the size 0 to 2 is added to the
    // first: a large ring is 6 + 2 = 8. Rain and snow have one type, because their size changes
    // just the number of particles.
    kExplosion = 0,        // 3 sizes
    kExplosionCentre = 3,  // 3 sizes
    kRing = 6,
    kEllipse = 9,
    kFirework = 12,
    kSmoke = 15,
    kRisingSmoke = 18,
    kStar = 21,
    kSpark = 24,
    kFlare = 27,
    kCloud = 30,
    kRain = 33,
    kSnow = 34,
    kEffectTypeCount = 35,
};
// Maps an effect type index to its slot in the type table.
int g_types[kEffectTypeCount];

// Makes whatever is missing, so it can run before every effect; Effect_Create relies on it for
// valid systems and types.
void Init()
{
    const bool layers = g_LayersMode;
    if (!ParticleSystem_Exists(g_belowSystem)) {
        // Persistent, so in a layer-based game the system is not destroyed when the room ends.
        g_belowSystem = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(g_belowSystem, layers ? 50.0f : 100000.0f);
    }
    if (!ParticleSystem_Exists(g_aboveSystem)) {
        g_aboveSystem = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(g_aboveSystem, layers ? -15000.0f : -100000.0f);
    }
    // Existence alone is not enough here: after all types were destroyed, the old numbers may
    // belong to types made since, and the effects would write over them.
    if (!Particle_EffectTypesMade()) {
        for (int& t : g_types) t = ParticleType_Create();
        Particle_SetEffectTypesMade(true);
    }
    // A script may have destroyed one of them: it is made again rather than written through.
    for (int& t : g_types)
        if (!ParticleType_Exists(t)) t = ParticleType_Create();
}

// Setters of the fields the table names; each leaves the others as they are.
struct Setup {
    // Borrowed from the type table; good until that type is destroyed, so a Setup should not
    // outlive the effect call.
    CParticleType* t;
    // The sprite is removed as well, because DrawParticle prefers a sprite to a shape.
    Setup& Shape(int s) { t->shape = s, t->sprite = -1; return *this; }
    Setup& Size(double mn, double mx, double incr)
    {
        t->sizeMin = float(mn), t->sizeMax = float(mx), t->sizeIncr = float(incr);
        return *this;
    }
    Setup& Speed(double mn, double mx, double incr) { t->speedMin = float(mn), t->speedMax = float(mx), t->speedIncr = float(incr); return *this; }
    Setup& Life(long mn, long mx) { t->lifeMin = int32_t(mn), t->lifeMax = int32_t(mx); return *this; }
    Setup& Orientation(double mn, double mx, bool relative)
    {
        t->angMin = float(mn), t->angMax = float(mx), t->angRelative = relative;
        return *this;
    }
    Setup& Direction(double mn, double mx) { t->dirMin = float(mn), t->dirMax = float(mx); return *this; }
    // Alpha p to q: the mean in the middle.
    Setup& Alpha(double p, double q) { return Alpha3(p, (p + q) / 2, q); }
    Setup& Alpha3(double a, double b, double c) { t->alpha1 = float(a), t->alpha2 = float(b), t->alpha3 = float(c); return *this; }
    Setup& Scale(double x, double y) { t->xscale = float(x), t->yscale = float(y); return *this; }
    // Degrees, counter-clockwise with y growing downwards, so 270 pulls down.
    Setup& Gravity(double g, double dir) { t->gravity = float(g), t->gravityDir = float(dir); return *this; }
};

// Needs Init first: the setters write through the pointer without a null test.
Setup Type(int index) { return Setup{ParticleType_Get(g_types[index])}; }

}  // namespace

// The effect tables are written for 30 steps a second; this is the share of such a step that one
// real step covers. The early return also keeps a measured rate of 0 out of the division.
double Effect_SpeedFactorFor(int rate, int measuredFps)
{
    if (rate <= 30 || measuredFps <= 30) return 1.0;
    const double r = rate, f = measuredFps;
    // The set rate counts while the game nearly reaches it, otherwise the measured one. At 60 set
    // and 55 measured the ratio is 1.09 and the factor 30/60 = 0.5; at 60 and 40 it is 1.5 and the
    // factor 30/40 = 0.75.
    return r / f < 1.2 ? 30.0 / r : 30.0 / f;
}

double Effect_SpeedFactor()
{
    int rate = 0;
    if (g_LayersMode) {
        const double speed = g_WorldNeighbours.GameSpeed ? g_WorldNeighbours.GameSpeed() : 0.0;
        // Not a number, zero, negative and huge speeds become 0, which gives factor 1; the upper
        // bound keeps the cast within int.
        rate = speed == speed && speed > 0 && speed < 2e9 ? static_cast<int>(speed) : 0;
    } else {
        if (!g_RunRoom) return 1.0;
        rate = g_RunRoom->speed;
    }
    return Effect_SpeedFactorFor(rate, g_RunGlobals.fps);
}

int Effect_System(bool below) { return below ? g_belowSystem : g_aboveSystem; }

// Called when all systems are destroyed, since their slot numbers will be given out again.
void Effect_ForgetSystems() { g_belowSystem = g_aboveSystem = -1; }

// Removes the particles but keeps both systems and the types. Before the first effect the slots
// are -1 and nothing happens.
void Effect_Clear()
{
    ParticleSystem_ClearParticles(g_belowSystem);
    ParticleSystem_ClearParticles(g_aboveSystem);
}

void Effect_Create(bool below, int kind, float x, float y, int size, uint32_t colour)
{
    Init();
    const int s = below ? g_belowSystem : g_aboveSystem;
    const double e = Effect_SpeedFactor();
    // Lives are divided by the factor while speeds are multiplied by it: at 0.5, a life of 10
    // steps becomes 20 at half the speed, covering about the same distance in the same time.
    auto L = [e](double n) { return std::lround(n / e); };
    // Any size other than 0 and 2 counts as medium, so z is a valid table index.
    const int z = size == 0 ? 0 : size == 2 ? 2 : 1;
    auto create = [&](int typeIndex, float px, float py, uint32_t c, int count) {
        ParticleSystem_CreateParticlesColour(s, px, py, g_types[typeIndex], c, count);
    };
    switch (kind) {
        case 0: {
            static const double sz[3][2] = {{0.1, 0.05}, {0.3, 0.1}, {0.4, 0.2}};
            static const double sp[3][2] = {{2, -0.1}, {4, -0.18}, {7, -0.2}};
            static const int life[3][2] = {{10, 15}, {12, 17}, {15, 20}};
            // The type must be set before the particles are made, because their starting values
            // are drawn from it. Particles still alive from an earlier effect of this kind and
            // size share the type and follow the new increments too.
            Type(kExplosion + z)
                .Shape(10)
                .Size(sz[z][0], sz[z][0], e * sz[z][1])
                .Speed(sp[z][0] * e, sp[z][0] * e, sp[z][1] * e)
                .Life(L(life[z][0]), L(life[z][1]))
                .Orientation(0, 360, false)
                .Direction(0, 360)
                .Alpha(0.6, 0);
            create(kExplosion + z, x, y, colour, 20);
            static const double csz[3][2] = {{0.1, 0.1}, {0.3, 0.2}, {0.4, 0.4}};
            static const int clife[3] = {15, 17, 20};
            Type(kExplosionCentre + z)
                .Shape(10)
                .Size(csz[z][0], csz[z][0], e * csz[z][1])
                .Life(L(clife[z]), L(clife[z]))
                .Orientation(0, 360, false)
                .Alpha(0.8, 0);
            // One particle in colour 0, black, whatever colour was asked for. Its life equals the
            // upper life bound of the coloured particles.
            create(kExplosionCentre + z, x, y, 0, 1);
            break;
        }
        case 1:
        case 2: {
            static const double ring[3] = {0.15, 0.25, 0.4}, ellipse[3] = {0.2, 0.35, 0.6};
            static const int life[3][2] = {{10, 12}, {13, 15}, {18, 20}};
            const int base = kind == 1 ? kRing : kEllipse;
            Setup t = Type(base + z);
            // Starts at size 0 and grows by a fixed amount a step while fading out.
            t.Shape(6).Size(0, 0, e * (kind == 1 ? ring[z] : ellipse[z])).Life(L(life[z][0]), L(life[z][1])).Alpha(1, 0);
            if (kind == 2) t.Scale(1, 0.5);
            create(base + z, x, y, colour, 1);
            break;
        }
        case 3: {
            static const double speed[3] = {3, 6, 8}, gravity[3] = {0.1, 0.15, 0.17};
            static const int life[3][2] = {{15, 25}, {20, 30}, {30, 40}};
            static const int count[3] = {75, 150, 250};
            Type(kFirework + z)
                .Shape(8)
                .Size(0.1, 0.2, 0)
                .Speed(0.5 * e, speed[z] * e, 0)
                .Direction(0, 360)
                .Life(L(life[z][0]), L(life[z][1]))
                .Gravity(gravity[z] * e, 270)
                .Alpha(1, 0.4);
            create(kFirework + z, x, y, colour, count[z]);
            break;
        }
        case 4:
        case 5: {
            static const double sz[3][2] = {{0.2, 0.4}, {0.4, 0.7}, {0.4, 1.0}};
            static const int life[3] = {25, 30, 50}, count[3] = {6, 11, 16}, spread[3] = {5, 15, 30};
            static const double rise[3][2] = {{3, 4}, {5, 6}, {6, 7}};
            const int index = (kind == 4 ? kSmoke : kRisingSmoke) + z;
            Setup t = Type(index);
            t.Shape(10).Size(sz[z][0], sz[z][1], -0.01 * e).Life(L(life[z]), L(life[z])).Alpha(0.4, 0);
            // The type's own speed increment is passed back in, so this call leaves it unchanged.
            if (kind == 5) t.Speed(rise[z][0] * e, rise[z][1] * e, t.t->speedIncr).Direction(90, 90);
            const int h = spread[z];
            for (int i = 0; i < count[z]; ++i) {
                // The offsets place each puff in a square reaching h to either side of the point.
                // Swapping the two draws would give other positions for the same random sequence.
                const int dy = Random_Int(2 * h);
                const int dx = Random_Int(2 * h);
                create(index, x - h + dx, y - h + dy, colour, 1);
            }
            break;
        }
        case 6:
        case 7:
        case 8: {
            static const double sz[3][2] = {{0.4, 0.3}, {0.75, 0.75}, {1.2, 1.2}};
            // Start size over shrink equals life: 0.4 / 0.02 = 20, 0.75 / 0.03 = 25 and 1.2 / 0.04
            // = 30, so the particle reaches size 0 about when it dies.
            static const double incr[3] = {-0.02, -0.03, -0.04};
            static const int life[3] = {20, 25, 30};
            static const int shapes[3] = {4, 9, 8};
            const int index = (kind == 6 ? kStar : kind == 7 ? kSpark : kFlare) + z;
            Type(index)
                .Shape(shapes[kind - 6])
                .Size(sz[z][0], sz[z][1], incr[z] * e)
                .Life(L(life[z]), L(life[z]))
                .Orientation(0, 360, false);
            create(index, x, y, colour, 1);
            break;
        }
        case 9: {
            static const double sz[3] = {2, 4, 8};
            // Alpha goes 0, 0.3, 0, so the cloud fades in and out again.
            Type(kCloud + z).Shape(10).Size(sz[z], sz[z], 0).Scale(1, 0.5).Alpha3(0, 0.3, 0).Life(L(100), L(100));
            create(kCloud + z, x, y, colour, 1);
            break;
        }
        case 10:
        case 11: {
            // Weather needs a room to fall over.
            if (!g_RunRoom) break;
            const double W = g_RunRoom->width, H = g_RunRoom->height;
            if (kind == 10) {
                static const int count[3] = {2, 5, 9};
                // At 7 * e a step, a life of 0.2 * H / e gives a path of 1.4 room heights, enough
                // to fall from above the room past its bottom.
                const long life = std::lround(H * 0.2 / e);
                Type(kRain)
                    .Shape(3)
                    .Size(0.2, 0.3, 0)
                    .Orientation(0, 0, true)
                    .Speed(7 * e, 7 * e, 0)
                    .Direction(260, 260)
                    .Alpha3(0.4, 0.4, 0.4)
                    .Life(life, life);
                for (int i = 0; i < count[z]; ++i) {
                    // Direction 260 drifts to the left, so the starts reach a fifth of a room
                    // width past the right edge.
                    const float px = static_cast<float>(W * 1.2 * Random_Real(1));
                    const float py = static_cast<float>(Random_Real(20) - 30);
                    create(kRain, px, py, colour, 1);
                }
            } else {
                static const int count[3] = {1, 3, 7};
                // At 2.5 to 3 times e a step this gives a path of 1.25 to 1.5 room heights.
                const long life = std::lround(H * 0.5 / e);
                Setup t = Type(kSnow);
                t.Shape(13).Size(0.1, 0.25, 0).Alpha3(0.6, 0.6, 0.6).Orientation(0, 360, false);
                t.Speed(2.5 * e, 3 * e, 0).Direction(240, 300).Life(life, life);
                // Swings the movement up to 20 degrees to either side of the particle's direction.
                t.t->dirWiggle = 20;
                for (int i = 0; i < count[z]; ++i) {
                    // Snow drifts both ways, so the starts begin 60 left of the room.
                    const float px = static_cast<float>(W * 1.2 * Random_Real(1) - 60);
                    const float py = static_cast<float>(Random_Real(20) - 30);
                    create(kSnow, px, py, colour, 1);
                }
            }
            break;
        }
        default: break;
    }
}
