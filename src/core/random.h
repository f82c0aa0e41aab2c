// The engine's one pseudo-random generator: WELL512a over a 16-word state, seeded by a
// small linear congruential step. Script built-ins, particles and temporary names all
// draw from it, and input recording saves and restores g_RandomState whole so that a
// replay repeats the same draws.
// Invariant: the state is always one a seed produced or one a recording saved; before
// any seeding it equals the state after Random_SetSeed(0), while the stored seed is 0.
// Main thread only.
#pragma once

#include <cstdint>

struct RandomState {
    uint32_t state[16];
    int32_t index;  // the current word; only its low four bits are ever used
    uint32_t seed;  // the last value given to Random_SetSeed
};

extern RandomState g_RandomState;

// Fills the state from seed and returns seed.
uint32_t Random_SetSeed(uint32_t seed);
// One WELL512a step.
uint32_t Random_NextU32();
// Random_NextU32() modulo |n|: a value in [0, |n|). n = 0 still draws and returns 0.
int32_t Random_Int(int32_t n);
// Random_NextU32() * 2^-32 * x: a value in [0, x).
double Random_Real(double x);
