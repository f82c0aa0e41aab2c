// Particle systems without drawing: the seeded draws of a new particle, one-particle stories
// stepped frame by frame, spawning in the first pass and its budget, bursts over every region
// shape and distribution, emitters, the depth queries, the effects and hostile arguments.
#include "particle_fixture.h"

#include <climits>
#include <functional>
#include <limits>

#include "gfx/colour_hsv.h"
#include "script/runtime_error.h"

namespace particletest {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// The test creates one particle from a known seed, rewinds the generator and repeats the draws by
// hand. Each draw advances the shared generator, so the hand-written order below has to match the
// creation order exactly. Swapping two draws, or adding one, shifts the values of those that
// follow.
TEST_F(ParticleTest, NewParticlesDrawTheirValuesInOrderFromTheSeed)
{
    struct Case {
        const char* name;
        std::function<void(CParticleType&)> setup;
    };
    // The first two cases leave the colour mode alone, so the colour is copied from the type
    // without a draw. The other three cover modes 3, 4 and 5, which draw three, three and one
    // number for the colour. The reversed speed range (3 to 1) and the equal life bounds (7 to 7)
    // are expected to take no number from the generator.
    const Case cases[] = {
        {"ranges everywhere",
         [](CParticleType& t) {
             t.speedMin = 1, t.speedMax = 4, t.dirMin = 10, t.dirMax = 80, t.angMin = -5, t.angMax = 5;
             t.lifeMin = 20, t.lifeMax = 60, t.sizeMin = 0.5f, t.sizeMax = 2;
         }},
        {"empty ranges draw nothing", [](CParticleType& t) { t.speedMin = 3, t.speedMax = 1, t.lifeMin = t.lifeMax = 7; }},
        {"random RGB and frame", [](CParticleType& t) {
             t.colourMode = 3;
             const uint32_t c[6] = {10, 200, 0, 255, 100, 100};
             for (int i = 0; i < 6; ++i) t.colour[i] = c[i];
             t.randomFrame = 1;
             t.speedMin = 0, t.speedMax = 2;
         }},
        {"random HSV", [](CParticleType& t) {
             t.colourMode = 4;
             const uint32_t c[6] = {0, 255, 100, 200, 300, 400};  // value clamps to 255
             for (int i = 0; i < 6; ++i) t.colour[i] = c[i];
         }},
        {"random mix", [](CParticleType& t) {
             t.colourMode = 5;
             t.colour[0] = 0x0000FF, t.colour[1] = 0xFF0000;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run inside one fixture, so each resets the module before it creates its own
        // system and type.
        Particle_Reset();
        const int s = ParticleSystem_Create(-1, true), type = ParticleType_Create();
        CParticleType& t = *ParticleType_Get(type);
        c.setup(t);
        // The seed is set after the setup and directly before creation, so the first number drawn
        // belongs to the particle.
        Random_SetSeed(77);
        ParticleSystem_CreateParticles(s, 10, 20, type, 1);
        ASSERT_EQ(ParticleSystem_ParticleCount(s), 1);
        const CParticle p = First(s);
        // This takes the number that follows the creation draws. It is compared at the end, which
        // catches a surplus or absent draw even when the particle's fields happen to agree.
        const uint32_t next = Random_NextU32();

        Random_SetSeed(77);
        const float speed = static_cast<float>(Uniform(t.speedMin, t.speedMax));
        const float direction = static_cast<float>(Uniform(t.dirMin, t.dirMax));
        const float orientation = static_cast<float>(Uniform(t.angMin, t.angMax));
        // The cast drops the fraction, so a draw of 20.9 gives a life of 20.
        const int life = static_cast<int>(Uniform(t.lifeMin, t.lifeMax));
        uint32_t colour = t.colour[0];
        // Only these three modes draw for the colour; any other mode keeps colour[0] and leaves
        // the generator untouched.
        if (t.colourMode == 3) {
            const int r = static_cast<int>(Uniform(t.colour[0], t.colour[1]));
            const int g = static_cast<int>(Uniform(t.colour[2], t.colour[3]));
            const int b = static_cast<int>(Uniform(t.colour[4], t.colour[5]));
            // Red sits in the low byte, green in the next and blue in the third. With r = 16, g =
            // 32 and b = 100 the result is 0x642010.
            colour = static_cast<uint32_t>((r & 255) | (g & 255) << 8 | (b & 255) << 16);
        } else if (t.colourMode == 4) {
            ColourHSV hsv;
            // Each channel is first cut to a whole number and then limited to 255. The order of
            // hue, saturation and value matters because each takes its own draw.
            hsv.hue = std::min(255.0f, static_cast<float>(static_cast<int>(Uniform(t.colour[0], t.colour[1]))));
            hsv.saturation = std::min(255.0f, static_cast<float>(static_cast<int>(Uniform(t.colour[2], t.colour[3]))));
            hsv.value = std::min(255.0f, static_cast<float>(static_cast<int>(Uniform(t.colour[4], t.colour[5]))));
            colour = static_cast<uint32_t>(Colour_HSVToRGB(hsv));
        } else if (t.colourMode == 5) {
            // One draw sets the mixing amount for all channels, so the result lies on the blend
            // between the two colours. The literals repeat the setup of the "random mix" case and
            // must change together with it.
            colour = static_cast<uint32_t>(Colour_Merge(0x0000FF, 0xFF0000, static_cast<float>(Random_Real(1))));
        }
        const float size = static_cast<float>(Uniform(t.sizeMin, t.sizeMax));
        // The frame offset is drawn only when randomFrame is set. An unconditional draw would
        // shift the seed that follows in every other case.
        const int frame = t.randomFrame ? Random_Int(10000) : 0;
        // The particle's own seed is drawn last, whatever the type's settings. The wiggles use it
        // later to give particles different phases.
        const int seed = Random_Int(100000);

        EXPECT_EQ(p.alive, 1);
        EXPECT_EQ(p.age, 0);
        EXPECT_EQ(p.x, 10.0f);
        // The previous position starts at the birth position, not at zero.
        EXPECT_EQ(p.yprev, 20.0f);
        EXPECT_EQ(p.speed, speed);
        EXPECT_EQ(p.direction, direction);
        EXPECT_EQ(p.orientation, orientation);
        EXPECT_EQ(p.life, life);
        EXPECT_EQ(p.colour, colour);
        EXPECT_EQ(p.alpha, t.alpha1);
        EXPECT_EQ(p.size, size);
        EXPECT_EQ(p.frameOffset, frame);
        EXPECT_EQ(p.seed, seed);
        // Nothing else was drawn: the generator is where the replay left it.
        EXPECT_EQ(Random_NextU32(), next);
    }
}

// One particle stepped N times; the expectations follow the Part's rules in float32.
TEST_F(ParticleTest, OneParticleStoriesFollowTheStepRules)
{
    // The state a particle should have after the last step. Speed and direction are the stored
    // values, which wiggles leave alone.
    struct Expect {
        float x, y, speed, direction, size, alpha;
        uint32_t colour;
    };
    struct Case {
        const char* name;
        std::function<void(CParticleType&)> setup;
        // With the default life of 100 the step count is also the percentage of life used. 25
        // steps is a quarter, so alpha going from 1 to 0.5 at half life reads 0.75. 99 steps is
        // (99 - 50) / 50 = 0.98 of the way through the second half, so alpha going from 0.5 to 0
        // reads 0.01.
        int steps;
        // The expectation receives the newborn particle because the wiggle story depends on its
        // randomly drawn seed. The other stories ignore it.
        std::function<Expect(const CParticle& born)> expected;
        // Zero demands exact equality, which the stories with exactly representable sums or plain
        // colours can meet. Those that go through sine and cosine need some room.
        float tolerance;
    };
    const uint32_t red = 0x0000FF, green = 0x00FF00, blue = 0xFF0000;
    // Increments apply before the move: speed 2 with 0.5 added runs at 2.5, 3 and 3.5, which puts
    // x at 9, where moving first would give 7.5. In "direction turns" the first step already heads
    // to 90 degrees, so y becomes -1, and the second heads to 180, so x becomes -1. Gravity of 1
    // from rest gives speeds 1, 2 and 3, and so y = 6.
    const Case cases[] = {
        {"increments",
         [](CParticleType& t) { t.speedMin = t.speedMax = 2, t.speedIncr = 0.5f, t.sizeIncr = -0.25f; }, 3,
         [](const CParticle&) { return Expect{9, 0, 3.5f, 0, 0.25f, 1, 0xFFFFFF}; }, 0},
        {"size and speed stop at zero",
         [](CParticleType& t) { t.speedMin = t.speedMax = 1, t.speedIncr = -2, t.sizeIncr = -3; }, 2,
         [](const CParticle&) { return Expect{0, 0, 0, 0, 0, 1, 0xFFFFFF}; }, 0},
        {"direction turns",
         [](CParticleType& t) { t.speedMin = t.speedMax = 1, t.dirIncr = 90; }, 2,
         [](const CParticle&) { return Expect{-1, -1, 1, 180, 1, 1, 0xFFFFFF}; }, 1e-5f},
        {"gravity from rest falls faster each step",
         [](CParticleType& t) { t.gravity = 1; }, 3,
         [](const CParticle&) { return Expect{0, 6, 3, 270, 1, 1, 0xFFFFFF}; }, 1e-4f},
        {"wiggles of periods 24 and 20",
         [](CParticleType& t) { t.speedMin = t.speedMax = 2, t.dirWiggle = 10, t.speedWiggle = 1; }, 5,
         [](const CParticle& b) {
             // The position is summed step by step because the wiggle changes on each one. The
             // offsets are added to the base direction 0 and base speed 2 afresh every time and do
             // not build up, which is why the stored speed and direction are still 2 and 0 at the
             // end.
             float x = 0, y = 0;
             for (int age = 1; age <= 5; ++age) {
                 // The particle's seed moves the phase, three times over for direction and four
                 // times for speed, so the two waves do not run in step. Age starts at 1 because a
                 // step raises it before the wave is read.
                 const float d = 0 + (Wave(age + 3 * int64_t(b.seed), 24) - 1) * 10;
                 const float v = 2 + (Wave(age + 4 * int64_t(b.seed), 20) - 1) * 1;
                 x += std::cos(d * kPi / 180) * v;
                 // Angles turn anticlockwise while y grows downwards, so the vertical part is
                 // subtracted.
                 y -= std::sin(d * kPi / 180) * v;
             }
             return Expect{x, y, 2, 0, 1, 1, 0xFFFFFF};
         },
         1e-4f},
        {"colour mode 1 at a quarter of life",
         [&](CParticleType& t) { t.colourMode = 1, t.colour[0] = red, t.colour[1] = blue; }, 25,
         [&](const CParticle&) { return Expect{0, 0, 0, 0, 1, 1, uint32_t(Colour_Merge(red, blue, 0.25f))}; }, 0},
        {"colour mode 2 at half life is colour 2",
         [&](CParticleType& t) { t.colourMode = 2, t.colour[0] = red, t.colour[1] = green, t.colour[2] = blue; }, 50,
         [&](const CParticle&) { return Expect{0, 0, 0, 0, 1, 1, green}; }, 0},
        {"colour mode 2 approaches colour 3",
         [&](CParticleType& t) { t.colourMode = 2, t.colour[0] = red, t.colour[1] = green, t.colour[2] = blue; }, 99,
         [&](const CParticle&) { return Expect{0, 0, 0, 0, 1, 1, uint32_t(Colour_Merge(green, blue, 0.98f))}; }, 0},
        {"colour mode 0 never changes",
         [&](CParticleType& t) { t.colourMode = 0, t.colour[0] = red, t.colour[1] = blue; }, 40,
         [&](const CParticle&) { return Expect{0, 0, 0, 0, 1, 1, red}; }, 0},
        {"alpha at a quarter",
         [](CParticleType& t) { t.alpha1 = 1, t.alpha2 = 0.5f, t.alpha3 = 0; }, 25,
         [](const CParticle&) { return Expect{0, 0, 0, 0, 1, 0.75f, 0xFFFFFF}; }, 1e-6f},
        {"alpha at half life",
         [](CParticleType& t) { t.alpha1 = 1, t.alpha2 = 0.5f, t.alpha3 = 0; }, 50,
         [](const CParticle&) { return Expect{0, 0, 0, 0, 1, 0.5f, 0xFFFFFF}; }, 1e-6f},
        {"alpha near death",
         [](CParticleType& t) { t.alpha1 = 1, t.alpha2 = 0.5f, t.alpha3 = 0; }, 99,
         [](const CParticle&) { return Expect{0, 0, 0, 0, 1, 0.01f, 0xFFFFFF}; }, 1e-6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Particle_Reset();
        const int s = ParticleSystem_Create(-1, true), type = ParticleType_Create();
        c.setup(*ParticleType_Get(type));
        ParticleSystem_CreateParticles(s, 0, 0, type, 1);
        // This has to be a copy taken before the first step, since the particle in the system is
        // changed in place.
        const CParticle born = First(s);
        for (int i = 0; i < c.steps; ++i) ParticleSystem_Update(s);
        // The longest stories stop at 99 steps, one short of the default life, so the particle
        // must still be there before its fields are read.
        ASSERT_EQ(ParticleSystem_ParticleCount(s), 1);
        const CParticle& p = First(s);
        const Expect e = c.expected(born);
        EXPECT_EQ(p.age, c.steps);
        EXPECT_NEAR(p.x, e.x, c.tolerance);
        EXPECT_NEAR(p.y, e.y, c.tolerance);
        EXPECT_NEAR(p.speed, e.speed, c.tolerance);
        // Direction is in degrees and gravity recomputes it from a vector, so it gets a hundred
        // times the tolerance: 1e-4 becomes 0.01 degrees. A zero tolerance stays zero.
        EXPECT_NEAR(p.direction, e.direction, c.tolerance * 100);
        EXPECT_NEAR(p.size, e.size, c.tolerance);
        EXPECT_NEAR(p.alpha, e.alpha, c.tolerance);
        EXPECT_EQ(p.colour, e.colour);
    }
}

// Adding a downward pull of 1 to a particle at rest turns it to 270 degrees at speed 1. The angle
// comes out of float trigonometry, hence the looser check on it, while yprev still holds the
// position before the step.
TEST_F(ParticleTest, GravityOnOneStepLeavesTheDirectionNear270)
{
    const int s = ParticleSystem_Create(-1, true), type = ParticleType_Create();
    ParticleType_Get(type)->gravity = 1;
    ParticleSystem_CreateParticles(s, 0, 0, type, 1);
    ParticleSystem_Update(s);
    EXPECT_FLOAT_EQ(First(s).speed, 1);
    EXPECT_NEAR(First(s).direction, 270, 1e-3);
    EXPECT_FLOAT_EQ(First(s).yprev, 0);
}

TEST_F(ParticleTest, DeathAndStepSpawningRunInsideTheFirstPass)
{
    // Life 0: dies in the first step after birth, with its death particles.
    {
        const int s = ParticleSystem_Create(-1, true), a = ParticleType_Create(), b = ParticleType_Create();
        CParticleType& t = *ParticleType_Get(a);
        t.lifeMin = t.lifeMax = 0, t.deathCount = 3, t.deathType = b;
        ParticleSystem_CreateParticles(s, 5, 6, a, 1);
        ParticleSystem_Update(s);
        // Three and not four: the dead parent has left the list by the end of the same update.
        ASSERT_EQ(ParticleSystem_ParticleCount(s), 3);
        for (const CParticle& p : ParticleSystem_Get(s)->particles) {
            EXPECT_EQ(p.type, b);
            EXPECT_EQ(p.age, 1) << "spawned particles are aged in the same pass";
            EXPECT_EQ(p.xprev, 5.0f);
        }
    }
    // A dies into B, B (life 1) dies into two C in the same pass.
    {
        Particle_Reset();
        const int s = ParticleSystem_Create(-1, true);
        const int a = ParticleType_Create(), b = ParticleType_Create(), c = ParticleType_Create();
        auto& ta = *ParticleType_Get(a);
        auto& tb = *ParticleType_Get(b);
        // Trace of the single update: A reaches age 1, equal to its life, and dies into one B. The
        // same pass goes on to B, which also reaches age 1 and dies into two C. Those are aged to
        // 1 as well and survive, having the default life.
        ta.lifeMin = ta.lifeMax = 1, ta.deathCount = 1, ta.deathType = b;
        tb.lifeMin = tb.lifeMax = 1, tb.deathCount = 2, tb.deathType = c;
        ParticleSystem_CreateParticles(s, 0, 0, a, 1);
        ParticleSystem_Update(s);
        ASSERT_EQ(ParticleSystem_ParticleCount(s), 2);
        EXPECT_EQ(First(s).type, c);
        EXPECT_EQ(First(s).age, 1);
    }
    // A destroyed type still ages and dies, without death particles or motion.
    {
        Particle_Reset();
        const int s = ParticleSystem_Create(-1, true), a = ParticleType_Create(), b = ParticleType_Create();
        auto& ta = *ParticleType_Get(a);
        ta.lifeMin = ta.lifeMax = 2, ta.deathCount = 5, ta.deathType = b, ta.speedMin = ta.speedMax = 3;
        ParticleSystem_CreateParticles(s, 0, 0, a, 1);
        // The particle keeps the number of its type after the type is gone, so stepping has to
        // cope with a type that cannot be found.
        ParticleType_Destroy(a);
        ParticleSystem_Update(s);
        // The particle was born with speed 3 but stays at 0, because motion needs the type. The
        // second update brings it to age 2, its life, and it goes without leaving the five death
        // particles.
        EXPECT_EQ(First(s).x, 0.0f);
        ParticleSystem_Update(s);
        EXPECT_EQ(ParticleSystem_ParticleCount(s), 0);
    }
}

// A type that names itself as its step type is an error, but one that must not leave the step half
// done. Ageing, removal of the dead and the stepping of later systems all have to finish before
// the exception comes out.
TEST_F(ParticleTest, OwnStepTypeIsReportedOnceAfterEverySystemStepped)
{
    const int s0 = ParticleSystem_Create(-1, true), s1 = ParticleSystem_Create(-1, true);
    const int self = ParticleType_Create(), brief = ParticleType_Create();
    ParticleType_Get(self)->stepCount = 1, ParticleType_Get(self)->stepType = self;
    ParticleType_Get(brief)->lifeMin = ParticleType_Get(brief)->lifeMax = 1;
    // The short-lived particle is created first, so it is at the front of the list when it dies in
    // step 1. First(s0) then reads one of the two self-spawning particles.
    ParticleSystem_CreateParticles(s0, 0, 0, brief, 1);
    ParticleSystem_CreateParticles(s0, 0, 0, self, 2);
    ParticleSystem_CreateParticles(s1, 0, 0, self, 1);
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        std::string message;
        // The exception is caught so that the loop can go on to the next step. If nothing is
        // thrown the message stays empty and the search below fails.
        try {
            ParticleSystem_UpdateAll();
        } catch (const TWPWLException& e) {
            message = e.what();
        }
        EXPECT_NE(message.find("Error: a particle cannot spawn another of the same type"), std::string::npos) << message;
        // The dead particle is gone, no step particle was made, and the second system stepped.
        EXPECT_EQ(ParticleSystem_ParticleCount(s0), 2);
        EXPECT_EQ(First(s0).age, step);
        EXPECT_EQ(First(s1).age, step);
    }
    // While this object is in scope the same error does not end the test with an exception. The
    // particle still ages, from 3 to 4.
    CodeErrorSuppressor quiet;
    ParticleSystem_Update(s1);
    EXPECT_EQ(First(s1).age, 4);
}

// Because new particles are stepped in the pass that made them, types that spawn each other would
// keep a single step going forever. The budget caps the spawns of one step and reports that it was
// reached.
TEST_F(ParticleTest, SpawnBudgetEndsEveryStepOfRunawayTypes)
{
    struct Case {
        const char* name;
        std::function<void(int a, int b)> setup;
        // The self-replacing type swaps one particle for one, so its count stays tiny however many
        // spawns were spent. The mutual pair keeps every particle it makes and can fill the whole
        // budget.
        int maxCount;
    };
    const Case cases[] = {
        {"a type that dies into itself at once",
         [](int a, int) {
             auto& t = *ParticleType_Get(a);
             t.lifeMin = t.lifeMax = 0, t.deathCount = 1, t.deathType = a;
         },
         2},
        {"two types that step each other",
         [](int a, int b) {
             ParticleType_Get(a)->stepCount = 1, ParticleType_Get(a)->stepType = b;
             ParticleType_Get(b)->stepCount = 1, ParticleType_Get(b)->stepType = a;
         },
         static_cast<int>(kSpawnPassBudget) + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Particle_Reset();
        // The captured error text keeps growing, so it is emptied here for the line count below to
        // cover this case alone.
        errors.text.clear();
        const int s = ParticleSystem_Create(-1, true), a = ParticleType_Create(), b = ParticleType_Create();
        c.setup(a, b);
        ParticleSystem_CreateParticles(s, 0, 0, a, 1);
        ParticleSystem_Update(s);
        EXPECT_GE(ParticleSystem_ParticleCount(s), 1);
        EXPECT_LE(ParticleSystem_ParticleCount(s), c.maxCount);
        EXPECT_NE(errors.text.find("spawned in one step"), std::string::npos) << errors.text;
        size_t lines = 0;
        // Adds one for each line end. Exactly one is expected, so reaching the budget is reported
        // once and not for every spawn refused.
        for (char ch : errors.text) lines += ch == '\n';
        EXPECT_EQ(lines, 1u);
    }
}

TEST_F(ParticleTest, BurstsFollowTheirRegionShapeAndDistribution)
{
    struct Case {
        const char* name;
        int shape, distribution;
        std::function<bool(float x, float y)> inside;  // every particle
        // The middle square covers 2500 of the region's 10000, so an even spread gives 0.25. In
        // the circle of radius 50 it is 2500 / 7854, about 0.32, in the diamond 2500 / 5000 = 0.5,
        // and half of the diagonal line lies in it. The limits leave room for chance: with 4000
        // particles the standard deviation is below 0.01.
        double middleMin, middleMax;                   // share with both coordinates in [25, 75]
    };
    // The small excess in the circle and diamond limits, 2500.01 and 50.01, allows for float
    // rounding of points on the edge. The two bell-shaped cases accept any position and are judged
    // by the middle share alone.
    const Case cases[] = {
        {"rectangle uniform", 0, 0, [](float x, float y) { return x >= 0 && x < 100 && y >= 0 && y < 100; }, 0.2, 0.3},
        {"ellipse", 1, 0,
         [](float x, float y) { return (x - 50) * (x - 50) + (y - 50) * (y - 50) <= 2500.01f; }, 0.25, 0.4},
        {"diamond", 2, 0, [](float x, float y) { return std::fabs(x - 50) + std::fabs(y - 50) <= 50.01f; }, 0.4, 0.6},
        {"line", 3, 0, [](float x, float y) { return std::fabs(x - y) < 1e-3f; }, 0.45, 0.55},
        {"gaussian clusters in the middle", 0, 1, [](float, float) { return true; }, 0.7, 0.85},
        {"inverse gaussian keeps to the edges", 0, 2, [](float, float) { return true; }, 0.03, 0.12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Particle_Reset();
        const int s = ParticleSystem_Create(-1, true), type = ParticleType_Create();
        const int e = Emitter_Create(s);
        Emitter_SetRegion(s, e, 0, 100, 0, 100, c.shape, c.distribution);
        Emitter_Burst(s, e, type, 4000);
        ASSERT_EQ(ParticleSystem_ParticleCount(s), 4000);
        int middle = 0;
        for (const CParticle& p : ParticleSystem_Get(s)->particles) {
            ASSERT_TRUE(c.inside(p.x, p.y)) << p.x << ", " << p.y;
            middle += p.x >= 25 && p.x <= 75 && p.y >= 25 && p.y <= 75;
        }
        EXPECT_GE(middle / 4000.0, c.middleMin);
        EXPECT_LE(middle / 4000.0, c.middleMax);
    }
}

// A count of -n stands for one particle with a chance of 1 in n. 3000 bursts of -3 should make
// about 1000, 4000 deaths at -4 also about 1000, and 2000 steps at -10 about 200. Each slack is
// more than four standard deviations wide, so a chance failure is rare.
TEST_F(ParticleTest, NegativeCountsAreChances)
{
    struct Case {
        const char* name;
        std::function<int()> run;  // the particles made
        int expected, slack;
    };
    const Case cases[] = {
        {"burst of -3, 3000 times",
         [] {
             const int s = ParticleSystem_Create(-1, true), t = ParticleType_Create(), e = Emitter_Create(s);
             for (int i = 0; i < 3000; ++i) Emitter_Burst(s, e, t, -3);
             return ParticleSystem_ParticleCount(s);
         },
         1000, 120},
        {"death count -4 over 4000 deaths",
         [] {
             const int s = ParticleSystem_Create(-1, true), a = ParticleType_Create(), b = ParticleType_Create();
             auto& t = *ParticleType_Get(a);
             t.lifeMin = t.lifeMax = 1, t.deathCount = -4, t.deathType = b;
             ParticleSystem_CreateParticles(s, 0, 0, a, 4000);
             // One update kills all 4000 parents at age 1, so what remains in the system is
             // exactly the particles made by their deaths.
             ParticleSystem_Update(s);
             return ParticleSystem_ParticleCount(s);
         },
         1000, 120},
        {"step count -10 over 2000 particles",
         [] {
             const int s = ParticleSystem_Create(-1, true), a = ParticleType_Create(), b = ParticleType_Create();
             ParticleType_Get(a)->stepCount = -10, ParticleType_Get(a)->stepType = b;
             ParticleSystem_CreateParticles(s, 0, 0, a, 2000);
             ParticleSystem_Update(s);
             // The parents live on here, so they are subtracted to leave the spawned ones.
             return ParticleSystem_ParticleCount(s) - 2000;
         },
         200, 60},
        {"burst of 0", [] {
             const int s = ParticleSystem_Create(-1, true), t = ParticleType_Create(), e = Emitter_Create(s);
             Emitter_Burst(s, e, t, 0);
             return ParticleSystem_ParticleCount(s);
         }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Particle_Reset();
        EXPECT_NEAR(c.run(), c.expected, c.slack);
    }
}

TEST_F(ParticleTest, TablesReuseTheFirstFreeSlot)
{
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Create(), 1);
    // Freeing slot 0 while slot 1 is in use leaves a gap, and the next create must fill it instead
    // of returning 2. The count covers live types, so it is back at 2.
    ParticleType_Destroy(0);
    EXPECT_FALSE(ParticleType_Exists(0));
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Count(), 2);

    const int s = ParticleSystem_Create(-1, true);
    EXPECT_EQ(ParticleSystem_Create(-1, true), 1);
    ParticleSystem_Destroy(s);
    EXPECT_EQ(ParticleSystem_Create(-1, true), 0);

    // System 0 was destroyed and created again above, and its emitter numbering starts at 0.
    // Numbers belong to a system, while the total runs over all of them.
    EXPECT_EQ(Emitter_Create(0), 0);
    EXPECT_EQ(Emitter_Create(0), 1);
    // System 7 was never created, so no emitter is made and the total below stays at 2.
    EXPECT_EQ(Emitter_Create(7), -1);
    EXPECT_EQ(Emitter_TotalCount(), 2);
    Emitter_Destroy(0, 0);
    EXPECT_EQ(Emitter_TotalCount(), 1);
    EXPECT_EQ(Emitter_Create(0), 0);
    Emitter_DestroyAll(0);
    EXPECT_EQ(Emitter_TotalCount(), 0);
    EXPECT_FALSE(Emitter_Exists(0, 0));
}

TEST_F(ParticleTest, ClearedTypeKeepsItsBlendAndLastColourValues)
{
    const int t = ParticleType_Create();
    // The reference is taken before the reset and read after it, so the reset has to work on the
    // type in place.
    CParticleType& r = *ParticleType_Get(t);
    // All six colour values are marked with 7, so that the ones the reset leaves alone can be told
    // from those it turns white.
    for (uint32_t& c : r.colour) c = 7;
    r.additive = 1, r.colourMode = 3, r.lifeMin = 5, r.sprite = 2, r.gravityDir = 0;
    ParticleType_Reset(t);
    EXPECT_EQ(r.additive, 1);
    EXPECT_EQ(r.colour[0], 0xFFFFFFu);
    EXPECT_EQ(r.colour[2], 0xFFFFFFu);
    EXPECT_EQ(r.colour[3], 7u);
    EXPECT_EQ(r.colour[5], 7u);
    EXPECT_EQ(r.colourMode, 0);
    EXPECT_EQ(r.lifeMin, 100);
    EXPECT_EQ(r.sprite, -1);
    EXPECT_EQ(r.gravityDir, 270.0f);
}

TEST_F(ParticleTest, StreamsRunOnlyWhileTheirEmitterExists)
{
    const int s = ParticleSystem_Create(-1, true), t = ParticleType_Create();
    const int e = Emitter_Create(s);
    Emitter_SetStream(s, e, t, 2);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 2);
    Emitter_Destroy(s, e);
    Emitter_SetStream(s, e, t, 5);  // the slot still takes it
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 2);
    // Setting a stream on the destroyed emitter wrote no error, although it also made no
    // particles.
    EXPECT_EQ(errors.text, "");
    // Emitter 3 never had a slot, unlike the destroyed one above, and so it is reported. The four
    // calls fail in the same order as the lines expected below.
    Emitter_SetStream(s, 3, t, 1);
    Emitter_SetStream(9, 0, t, 1);
    ParticleSystem_CreateParticles(9, 0, 0, t, 1);
    ParticleSystem_CreateParticles(s, 0, 0, 40, 1);
    EXPECT_EQ(errors.text,
              "part_emitter_stream :: specified emitter does not exist\n"
              "part_emitter_stream :: particle system does not exist!\n"
              "part_particles_create :: particle system does not exist!\n"
              "part_particles_create :: particle type does not exist!\n");
}

// A burst, or a stream's burst each update, of a type that does not exist writes one line,
// not one per particle it would have made, and makes nothing.
TEST_F(ParticleTest, ABurstOfAMissingTypeWritesOneLineAndMakesNothing)
{
    const int s = ParticleSystem_Create(-1, true), e = Emitter_Create(s);
    const std::string line = "part_particles_create :: particle type does not exist!\n";
    Emitter_Burst(s, e, 40, 25);
    EXPECT_EQ(errors.text, line);
    // The stream asks for ten particles per update, yet each of the three updates adds one line.
    // With the line from the burst that makes four.
    Emitter_SetStream(s, e, 40, 10);
    for (int i = 0; i < 3; ++i) ParticleSystem_Update(s);
    EXPECT_EQ(errors.text, line + line + line + line);
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 0);
}

TEST_F(ParticleTest, DepthQueriesSeeOnlyAutomaticallyDrawnSystems)
{
    // With no system to look at, the query answers -1e9, the same value that later means nothing
    // lies below a given depth.
    EXPECT_EQ(ParticleSystem_GetMaxDepth(), -1e9f);
    const float depths[] = {5, 10, -3, 50};
    for (float d : depths) ParticleSystem_SetDepth(ParticleSystem_Create(-1, true), d);
    // The system at depth 50 is taken out of automatic drawing, so the maximum falls to 10.
    ParticleSystem_SetAutoDraw(3, false);
    EXPECT_EQ(ParticleSystem_GetMaxDepth(), 10.0f);
    // The comparison is strict: asking below 10 gives 5 and not 10 itself, and below -3 nothing is
    // left.
    EXPECT_EQ(ParticleSystem_GetDepthBelow(10), 5.0f);
    EXPECT_EQ(ParticleSystem_GetDepthBelow(5), -3.0f);
    EXPECT_EQ(ParticleSystem_GetDepthBelow(-3), -1e9f);
    EXPECT_EQ(ParticleSystem_DepthQueue(), (std::vector<int>{0, 1, 2, 3}));
    // System 1 is already waiting in the queue from its first depth change, so a second change
    // must not add it again.
    ParticleSystem_SetDepth(1, 11);
    EXPECT_EQ(ParticleSystem_DepthQueue().size(), 4u) << "no duplicates";
    ParticleSystem_ApplyDepthChanges();
    EXPECT_TRUE(ParticleSystem_DepthQueue().empty());
}

TEST_F(ParticleTest, EffectsMakeTheirTypesAndSystemsOnce)
{
    // Two effects of kind 0, one of size 1 and one of size 0, land in the same system and together
    // make 42 particles.
    Effect_Create(false, 0, 100, 100, 1, 0xFF);
    Effect_Create(false, 0, 50, 50, 0, 0xFF);
    const int above = Effect_System(false);
    EXPECT_EQ(ParticleSystem_ParticleCount(above), 42);
    EXPECT_EQ(ParticleSystem_Get(above)->depth, -100000.0f);
    EXPECT_EQ(ParticleSystem_Get(Effect_System(true))->depth, 100000.0f);
    // The effects hold type slots 0 to 34, so the next type is number 35. Had the second effect
    // made its own set, this number would be higher.
    EXPECT_EQ(ParticleType_Create(), 35);
    // Rain and snow need a running room.
    Effect_Create(true, 10, 0, 0, 2, 0);
    Effect_Create(true, 11, 0, 0, 2, 0);
    EXPECT_EQ(ParticleSystem_ParticleCount(Effect_System(true)), 0);
    // Sizes and kinds: firework counts, the star's empty size range.
    struct Case {
        int kind, size, count;
    };
    // Each row is kind, size and expected count. Size 5 for kind 9 is outside the sizes used
    // elsewhere here and still makes one particle, while kinds 12 and -1 make none.
    const Case cases[] = {{3, 0, 75}, {3, 1, 150}, {3, 2, 250}, {4, 2, 16}, {6, 0, 1}, {9, 5, 1}, {12, 1, 0}, {-1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind * 10 + c.size);
        // Clearing first makes the count belong to this one effect. The system is asked for again
        // after the effect is made, not kept from before the clear.
        Effect_Clear();
        Effect_Create(true, c.kind, 10, 10, c.size, 0xFF00);
        EXPECT_EQ(ParticleSystem_ParticleCount(Effect_System(true)), c.count);
    }
    Effect_Clear();
    Effect_Create(true, 6, 10, 10, 0, 0);
    EXPECT_FLOAT_EQ(First(Effect_System(true)).size, 0.4f);
    // A colour of 0 is taken as plain black and not replaced by a default.
    EXPECT_EQ(First(Effect_System(true)).colour, 0u);
    // The 35 effect types plus the one created above. Repeated clearing has neither removed nor
    // duplicated them.
    EXPECT_EQ(ParticleType_Count(), 36);
}

TEST_F(ParticleTest, EffectSpeedFactorFollowsTheFrameRates)
{
    struct Case {
        int rate, fps;
        double factor;
    };
    // At a rate of 60 with 40 frames reached the factor is 30 / 40 = 0.75, and with 25 it stops at
    // 1. With 55 it stays at 0.5, although 30 / 55 would be about 0.55, so a small shortfall is
    // ignored. A rate of 25 gives 1 whatever the frames.
    const Case cases[] = {{30, 30, 1}, {60, 60, 0.5}, {60, 55, 0.5}, {60, 40, 0.75}, {60, 25, 1}, {25, 60, 1}, {120, 60, 0.5}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Effect_SpeedFactorFor(c.rate, c.fps), c.factor) << c.rate << " " << c.fps;
    EXPECT_EQ(Effect_SpeedFactor(), 1.0) << "no room";
}

TEST_F(ParticleTest, HostileArgumentsStayBounded)
{
    const int s = ParticleSystem_Create(-1, true), t = ParticleType_Create();
    // A count this large is refused as a whole, with an error, and not cut down to some maximum.
    ParticleSystem_CreateParticles(s, 0, 0, t, INT_MAX);
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 0);
    EXPECT_NE(errors.text.find("cannot make"), std::string::npos) << errors.text;
    const int e = Emitter_Create(s);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Emitter_SetRegion(s, e, nan, 1e30f, -nan, 0, INT_MIN, INT_MAX);
    // INT_MIN cannot be negated in an int, so reading it as "one chance in n" needs care with the
    // sign. The burst of three afterwards runs through the NaN bounds and the unknown shape and
    // distribution.
    Emitter_Burst(s, e, t, INT_MIN);
    Emitter_Burst(s, e, t, INT_MAX);
    Emitter_Burst(s, e, t, 3);
    CParticleType& r = *ParticleType_Get(t);
    // The life range spans more than an int can hold, so its width has to be computed in a wider
    // type. The type is changed while particles from the burst may be alive, so the updates below
    // apply these values to them as well.
    r.speedMin = nan, r.speedMax = 1e38f, r.sizeMin = -1e38f, r.sizeMax = 1e38f, r.lifeMin = INT_MIN, r.lifeMax = INT_MAX;
    r.deathCount = INT_MIN, r.stepCount = INT_MIN, r.stepType = 99, r.colourMode = 4;
    r.colour[0] = 0xFFFFFFFFu, r.colour[1] = 0x7FFFFFFF;
    r.gravity = nan, r.dirWiggle = 1e30f;
    ParticleSystem_CreateParticles(s, nan, 1e30f, t, 5);
    // The NaN depth joins the queue here and is dealt with when the depth changes are applied
    // after the updates.
    ParticleSystem_SetDepth(s, nan);
    for (int i = 0; i < 3; ++i) ParticleSystem_Update(s);
    ParticleSystem_ApplyDepthChanges();
    // Negative numbers and numbers past the end of the tables go through the calls that take a
    // system, emitter or type. The queries answer 0 particles and layer -1.
    for (int bad : {-1, INT_MIN, INT_MAX, 1000}) {
        ParticleSystem_Update(bad);
        ParticleSystem_Reset(bad, true);
        Emitter_Burst(bad, 0, t, 5);
        Emitter_Burst(s, bad, t, 5);
        ParticleType_Reset(bad);
        ParticleSystem_SetLayer(bad, 0);
        EXPECT_EQ(ParticleSystem_ParticleCount(bad), 0);
        EXPECT_EQ(ParticleSystem_GetLayer(bad), -1);
    }
    // The accepted requests ask for only 3 and 5 particles, so a small limit is enough to show
    // that neither the INT_MAX burst nor the negative death and step counts filled the system.
    EXPECT_LE(ParticleSystem_ParticleCount(s), 100);
}

}  // namespace
}  // namespace particletest
