/*
 * Checks the random generator at three levels: how a seed fills the state, which words the step
 * then draws, and how integers and reals are made from those words. The draws all work on one
 * global state, g_RandomState, which the fixture saves and puts back around each test. Raw words
 * are compared with a separately written recurrence started from a copy of the same state. The
 * derived values are checked by seeding twice with one seed, first to record the raw words and
 * then to replay them through the function under test.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The WELL512a reference recurrence, written out the way its authors publish it
// (matrix helpers over a 16-word ring with offsets M1 = 13, M2 = 9), independently of
// the engine's step so that a transcription slip in either one shows.
struct ReferenceWell512a {
    // Left unset on construction: the caller must copy a full state in before the first Next().
    uint32_t STATE[16];
    unsigned state_i = 0;

    // The sign of t gives the shift direction: the POS helper shifts right by t, the NEG helpers
    // take a negative t and shift left by -t.
    static uint32_t MAT0POS(int t, uint32_t v) { return v ^ (v >> t); }
    static uint32_t MAT0NEG(int t, uint32_t v) { return v ^ (v << (-t)); }
    static uint32_t MAT3NEG(int t, uint32_t v) { return v << (-t); }
    static uint32_t MAT4NEG(int t, uint32_t b, uint32_t v) { return v ^ ((v << (-t)) & b); }

    uint32_t& V0() { return STATE[state_i]; }
    uint32_t& VM1() { return STATE[(state_i + 13) & 0x0000000fU]; }
    uint32_t& VM2() { return STATE[(state_i + 9) & 0x0000000fU]; }
    uint32_t& VRm1() { return STATE[(state_i + 15) & 0x0000000fU]; }
    uint32_t& newV0() { return STATE[(state_i + 15) & 0x0000000fU]; }
    uint32_t& newV1() { return STATE[state_i]; }

    // Adding 15 modulo 16 is a step back by one, so each draw rewrites the current word and the
    // one before it, then makes the latter current. From index 0 the next index is 15.
    uint32_t Next()
    {
        uint32_t z0 = VRm1();
        uint32_t z1 = MAT0NEG(-16, V0()) ^ MAT0NEG(-15, VM1());
        uint32_t z2 = MAT0POS(11, VM2());
        // z0, z1 and z2 must be complete before this store, because newV1 is the same word as V0
        // and newV0 the same as VRm1. The line after it reads the new value through newV1(), so
        // the two stores can't be swapped.
        newV1() = z1 ^ z2;
        newV0() = MAT0NEG(-2, z0) ^ MAT0NEG(-18, z1) ^ MAT3NEG(-28, z2) ^ MAT4NEG(-5, 0xda442d24U, newV1());
        state_i = (state_i + 15) & 0x0000000fU;
        return STATE[state_i];
    }
};

class RandomTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = g_RandomState; }
    void TearDown() override { g_RandomState = saved_; }
    RandomState saved_;
};

TEST_F(RandomTest, SeedZeroFirstWordIs38)
{
    // A non-zero index makes the later check prove that seeding resets it.
    g_RandomState.index = 7;
    EXPECT_EQ(Random_SetSeed(0), 0u);
    EXPECT_EQ(g_RandomState.state[0], 38u);  // 2531011 >> 16
    EXPECT_EQ(g_RandomState.index, 0);
    EXPECT_EQ(g_RandomState.seed, 0u);
}

TEST_F(RandomTest, SeedingFollowsTheLinearCongruentialStep)
{
    for (uint32_t seed : {0u, 1u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Random_SetSeed(seed), seed);
        EXPECT_EQ(g_RandomState.seed, seed);
        uint32_t x = seed;
        for (int i = 0; i < 16; ++i) {
            // The shifted word, not the full product, feeds the next step, and the arithmetic
            // wraps modulo 2^32. Seed 0 gives 38, then (38 * 214013 + 2531011) >> 16 = 162.
            x = (x * 214013u + 2531011u) >> 16;
            ASSERT_EQ(g_RandomState.state[i], x) << "seed " << seed << " word " << i;
        }
    }
}

TEST_F(RandomTest, MatchesTheReferenceRecurrence)
{
    for (uint32_t seed : {0u, 1u, 42u, 0xDEADBEEFu}) {
        Random_SetSeed(seed);
        ReferenceWell512a ref;
        std::memcpy(ref.STATE, g_RandomState.state, sizeof ref.STATE);
        for (int n = 0; n < 1000; ++n) ASSERT_EQ(Random_NextU32(), ref.Next()) << "seed " << seed << " draw " << n;
        // Both indices step back once per draw, so 1000 draws from 0 end at 8 (-1000 modulo 16).
        EXPECT_EQ(g_RandomState.index, int32_t(ref.state_i));
    }

    // A full-width state (seeding only ever gives 16-bit words) from any index.
    uint32_t x = 0x9E3779B9u;
    for (uint32_t& w : g_RandomState.state) w = x = x * 2654435761u + 0x6D2B79F5u;
    g_RandomState.index = 5;
    ReferenceWell512a ref;
    std::memcpy(ref.STATE, g_RandomState.state, sizeof ref.STATE);
    ref.state_i = 5;
    for (int n = 0; n < 1000; ++n) ASSERT_EQ(Random_NextU32(), ref.Next()) << "draw " << n;
}

TEST_F(RandomTest, StateBeforeAnySeedingEqualsSeedZero)
{
    // Every test here restores the state it found, so saved_ is the start-up state.
    Random_SetSeed(0);
    EXPECT_EQ(std::memcmp(saved_.state, g_RandomState.state, sizeof saved_.state), 0);
    EXPECT_EQ(saved_.index, 0);
    EXPECT_EQ(saved_.seed, 0u);
}

TEST_F(RandomTest, SameSeedSameSequence)
{
    Random_SetSeed(987654);
    std::vector<uint32_t> first(64);
    for (auto& v : first) v = Random_NextU32();
    Random_SetSeed(987654);
    for (uint32_t v : first) ASSERT_EQ(Random_NextU32(), v);
    Random_SetSeed(987655);
    int same = 0;
    for (uint32_t v : first) same += Random_NextU32() == v;
    // Different seeds may still agree on a word by chance, so a few matches in 64 are tolerated.
    EXPECT_LT(same, 4);
}

TEST_F(RandomTest, IntIsTheNextWordModuloAbsoluteN)
{
    struct Case {
        int32_t n;
        // Unsigned, because the magnitude of INT32_MIN, 0x80000000, does not fit an int32_t. The
        // largest remainder is then 0x7FFFFFFF, so the result is still non-negative.
        uint32_t range;
    } cases[] = {{6, 6}, {-6, 6}, {1, 1}, {1000, 1000}, {INT32_MAX, 0x7FFFFFFFu}, {INT32_MIN, 0x80000000u}};
    for (const Case& c : cases) {
        Random_SetSeed(31337);
        std::vector<uint32_t> words(200);
        for (auto& w : words) w = Random_NextU32();
        Random_SetSeed(31337);
        for (uint32_t w : words) {
            const int32_t v = Random_Int(c.n);
            ASSERT_EQ(uint32_t(v), w % c.range) << "n " << c.n;
            ASSERT_GE(v, 0);
        }
    }
}

TEST_F(RandomTest, IntOfZeroIsZeroAndStillDraws)
{
    Random_SetSeed(5);
    Random_NextU32();
    const uint32_t second = Random_NextU32();
    Random_SetSeed(5);
    EXPECT_EQ(Random_Int(0), 0);
    // Getting the second word here shows that the call with 0 used up the first one, which keeps
    // replays in step.
    EXPECT_EQ(Random_NextU32(), second);
}

TEST_F(RandomTest, RealScalesTheWordIntoTheHalfOpenRange)
{
    Random_SetSeed(77);
    std::vector<uint32_t> words(500);
    for (auto& w : words) w = Random_NextU32();
    Random_SetSeed(77);
    for (size_t i = 0; i < words.size(); ++i) {
        const double x = i % 2 ? 1.0 : 10.0;
        const double r = Random_Real(x);
        // Exact equality is fair: a 32-bit word divided by 2^32 is exact in a double, so just the
        // final multiplication can round.
        ASSERT_EQ(r, double(words[i]) / 4294967296.0 * x);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, x);
    }
}

TEST_F(RandomTest, RealOfOneNeverReachesOne)
{
    // With the words at i, i + 9 and i + 13 zero, the step returns a ^ (a << 2) for the
    // word a before i; a = 0x33333333 makes that the largest word, 0xFFFFFFFF.
    std::memset(g_RandomState.state, 0, sizeof g_RandomState.state);
    // Index 15 is the word before index 0. The step gives 0x33333333 ^ 0xCCCCCCCC = 0xFFFFFFFF.
    g_RandomState.state[15] = 0x33333333u;
    g_RandomState.index = 0;
    // Every draw changes the state, so this copy is put back before each further check to draw the
    // same top word again.
    RandomState top = g_RandomState;
    EXPECT_EQ(Random_NextU32(), 0xFFFFFFFFu);

    g_RandomState = top;
    const double r = Random_Real(1.0);
    EXPECT_LT(r, 1.0);
    EXPECT_EQ(r, 4294967295.0 / 4294967296.0);

    g_RandomState = top;
    EXPECT_LT(Random_Real(3.0), 3.0);
    g_RandomState = top;
    EXPECT_EQ(Random_Int(-6), int32_t(0xFFFFFFFFu % 6u));
}

TEST_F(RandomTest, DamagedIndexStaysInsideTheState)
{
    Random_SetSeed(9);
    ReferenceWell512a ref;
    std::memcpy(ref.STATE, g_RandomState.state, sizeof ref.STATE);
    ref.state_i = 3;
    // 83 & 15 is 3, the index the reference starts from, so the draws agree if the index is
    // reduced modulo 16.
    g_RandomState.index = 16 * 5 + 3;  // as a corrupt recording might restore it
    EXPECT_EQ(Random_NextU32(), ref.Next());
    EXPECT_GE(g_RandomState.index, 0);
    EXPECT_LT(g_RandomState.index, 16);
}

}  // namespace
