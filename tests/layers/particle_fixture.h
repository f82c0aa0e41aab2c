// Shared set-up of the particle tests: empty particle tables, a fixed seed, no running room and
// layer mode off, restored afterwards; the error console captured.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/console.h"
#include "core/random.h"
#include "layers/particle_systems.h"
#include "script/world_services.h"

namespace particletest {

struct CapturedConsole : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        char buffer[1024];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
    }
};

class ParticleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedMode_ = g_LayersMode;
        savedRoom_ = g_RunRoom;
        savedError_ = g_ErrorConsole;
        g_ErrorConsole = &errors;
        g_LayersMode = false;
        g_RunRoom = nullptr;
        Particle_Reset();
        Random_SetSeed(1234);
    }
    void TearDown() override
    {
        Particle_Reset();
        g_ErrorConsole = savedError_;
        g_LayersMode = savedMode_;
        g_RunRoom = savedRoom_;
    }
    CParticle& First(int s) { return ParticleSystem_Get(s)->particles.at(0); }

    CapturedConsole errors;

private:
    bool savedMode_ = false;
    CRoom* savedRoom_ = nullptr;
    tagIConsole* savedError_ = nullptr;
};

// The Part's uniform draw: nothing drawn when the range is empty.
inline double Uniform(double min, double max) { return max - min > 0 ? min + Random_Real(1) * (max - min) : min; }

// The wiggle wave from its description: over n steps it rises 0..2 linearly for half the
// period, then falls back to 0.
inline float Wave(int64_t p, int n)
{
    const float phase = static_cast<float>(p % n) * 4.0f / static_cast<float>(n);
    return phase > 2.0f ? 4.0f - phase : phase;
}

}  // namespace particletest
