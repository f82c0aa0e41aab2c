#include "core/random.h"

namespace {

constexpr void FillFromSeed(RandomState& r, uint32_t seed)
{
    uint32_t x = seed;
    for (uint32_t& word : r.state) {
        x = (x * 214013u + 2531011u) >> 16;
        word = x;
    }
    r.index = 0;
}

// The state as seed 0 leaves it, stored seed untouched (0), ready before any code runs.
constexpr RandomState InitialState()
{
    RandomState r{};
    FillFromSeed(r, 0);
    r.seed = 0;
    return r;
}

}  // namespace

constinit RandomState g_RandomState = InitialState();

uint32_t Random_SetSeed(uint32_t seed)
{
    g_RandomState.seed = seed;
    FillFromSeed(g_RandomState, seed);
    return seed;
}

uint32_t Random_NextU32()
{
    uint32_t* s = g_RandomState.state;
    // A recording restores the index verbatim; masking keeps a damaged one inside the state.
    uint32_t i = uint32_t(g_RandomState.index) & 15;

    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15];
    c ^= c >> 11;
    s[i] = b ^ c;
    const uint32_t d = s[i] ^ ((s[i] << 5) & 0xDA442D24u);
    i = (i + 15) & 15;
    a = s[i];
    s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    g_RandomState.index = int32_t(i);
    return s[i];
}

int32_t Random_Int(int32_t n)
{
    const uint32_t r = Random_NextU32();
    // |n| taken in unsigned arithmetic, so INT32_MIN gives 2^31 instead of overflowing.
    const uint32_t range = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    // Callers never ask for a range of 0; answer 0 rather than divide by it.
    if (range == 0) return 0;
    return int32_t(r % range);
}

double Random_Real(double x)
{
    double r = double(Random_NextU32()) * (1.0 / 4294967296.0);
    if (x != 1.0) r *= x;
    return r;
}
