// Particle systems per frame: "Particles" is one step of a system (gravity, direction, speed and
// size wiggles, colour mode 2 over life, alpha over life) and its drawing as six vertices each
// into the vertex batch on the built-in square texture; "PlainArrays" does the same maths on a
// struct of arrays and writes the same vertices into the same batch. "EllipseBurst" bursts the
// particles into an ellipse region. Items are particles, so items per second compare directly.
// The batch draws on the recording null device.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/embedded_images.h"
#include "core/random.h"
#include "gfx/colour_hsv.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "layers/particle_systems.h"
#include "platform/platform.h"

namespace {

constexpr float kRad = 3.14159265358979323846f / 180.0f;
constexpr float kDeg = 180.0f / 3.14159265358979323846f;

NullGpuControl g_control;
std::unique_ptr<IGpuDevice> NullDevice(int w, int h) { return Gpu_CreateNull(&g_control, w, h); }

// Built once per process through the static in TheRenderer. Each failing step returns early and
// leaves ready false, on which both drawing benches skip with an error; BM_EllipseBurst draws
// nothing and never asks for it.
struct Renderer {
    bool ready = false;
    Renderer()
    {
        Platform_Install(Platform_CreateNull());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, 640, 480}, kWindowHidden)) return;
        GR_D3D_SetDeviceFactory(NullDevice);
        // The frame opened here stays open for the drawing benches, which only flush their
        // vertices and start no frame of their own.
        if (!GR_D3D_Init(640, 480, 0) || !GR_D3D_DeviceReady() || !Start_Frame()) return;
        size_t size = 0;
        const uint8_t* table = EmbeddedImages_BuiltInTable(&size);
        if (!table || !EmbeddedImages_Init(table, size)) return;
        Particle_Reset();
        Particle_CreateShapeTextures();
        // Shape 2 is the one SetType picks; a negative index counts as no texture.
        ready = Particle_ShapeTexture(2) >= 0;
    }
};
Renderer& TheRenderer()
{
    static Renderer r;
    return r;
}

// Both drawing benches take their settings from here, but BM_PlainArrays spells out the start
// ranges and the three colours again, so a change to those must be made in both places.
void SetType(CParticleType& t)
{
    t.shape = 2;
    // A life of 2^30 steps keeps particles from dying during a run, so the item count stays true.
    // After 1000 steps the colour and alpha fraction 2 * age / life is still only about 0.000002.
    t.lifeMin = t.lifeMax = 1 << 30;
    t.sizeMin = 0.1f, t.sizeMax = 0.3f, t.sizeWiggle = 0.05f;
    t.speedMin = 1, t.speedMax = 3, t.speedWiggle = 0.5f;
    t.dirMin = 0, t.dirMax = 360, t.dirWiggle = 10;
    t.angMin = 0, t.angMax = 360, t.angWiggle = 5;
    t.gravity = 0.1f;
    t.colourMode = 2, t.colour[0] = 0x0000FF, t.colour[1] = 0x00FF00, t.colour[2] = 0xFF0000;
    t.alpha1 = 1, t.alpha2 = 0.5f, t.alpha3 = 0;
}

void BM_Particles(benchmark::State& state)
{
    if (!TheRenderer().ready) {
        state.SkipWithError("no renderer");
        return;
    }
    Particle_Reset();
    Random_SetSeed(1);
    const int s = ParticleSystem_Create(-1, true), t = ParticleType_Create();
    SetType(*ParticleType_Get(t));
    ParticleSystem_CreateParticles(s, 320, 240, t, static_cast<int>(state.range(0)));
    // The particles are created once, before timing, and carry on from one iteration to the next.
    for (auto _ : state) {
        ParticleSystem_Update(s);
        ParticleSystem_Draw(s);
        GR_D3D_FlushVertices();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    Particle_Reset();
}

// The same particles as plain arrays, with the same per-step and per-draw maths.
struct Plain {
    std::vector<float> x, y, speed, dir, angle, size, alpha;
    std::vector<int32_t> age, life, seed;
    std::vector<uint32_t> colour;
};

// Triangle wave from 0 up to 2 and back over n steps: with n = 24, p = 6 gives 1, 12 gives 2 and
// 18 gives 4 - 3 = 1. Callers subtract 1 for a swing of -1 to 1. p must not be negative, or the
// remainder would be too.
float Wave(int64_t p, int n)
{
    const float u = static_cast<float>(p % n) / (static_cast<float>(n) / 4.0f);
    return u > 2.0f ? 4.0f - u : u;
}

// 24 bytes without padding, matching the stride given to GR_D3D_AllocVertices below.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void BM_PlainArrays(benchmark::State& state)
{
    if (!TheRenderer().ready) {
        state.SkipWithError("no renderer");
        return;
    }
    const size_t n = static_cast<size_t>(state.range(0));
    CParticleType t;
    SetType(t);
    Plain p;
    for (auto* v : {&p.x, &p.y, &p.speed, &p.dir, &p.angle, &p.size, &p.alpha}) v->assign(n, 0);
    p.age.assign(n, 0), p.life.assign(n, t.lifeMax), p.seed.assign(n, 0), p.colour.assign(n, t.colour[0]);
    Random_SetSeed(1);
    for (size_t i = 0; i < n; ++i) {
        p.x[i] = 320, p.y[i] = 240;
        p.speed[i] = static_cast<float>(1 + Random_Real(2));
        p.dir[i] = static_cast<float>(Random_Real(360));
        p.angle[i] = static_cast<float>(Random_Real(360));
        p.size[i] = static_cast<float>(0.1 + Random_Real(0.2));
        p.alpha[i] = 1;
        // The seed shifts each particle's phase; the waves below use it times 1, 2, 3 or 4, so one
        // particle's wiggles don't run in step.
        p.seed[i] = Random_Int(100000);
    }
    GRTexture* texture = Texture_GetHandle(Particle_ShapeTexture(2));
    const float gx = std::cos(t.gravityDir * kRad) * t.gravity, gy = std::sin(t.gravityDir * kRad) * t.gravity;
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            ++p.age[i];
            // Directions turn counter-clockwise while screen y grows downwards, hence the minus
            // signs on the sine and on gy.
            const float vx = std::cos(p.dir[i] * kRad) * p.speed[i] + gx;
            const float vy = -std::sin(p.dir[i] * kRad) * p.speed[i] - gy;
            float d = vx == 0 ? (vy > 0 ? 270.0f : 90.0f) : std::atan2(vy, vx) * kDeg;
            // Turns the y-down angle back into a direction: vx = 1, vy = 1 (right and down) gives
            // 45, then 315. The next line brings a 360 back to 0.
            d = vx == 0 ? d : (d > 0 ? 360 - d : -d);
            p.dir[i] = d - std::floor(d / 360.0f) * 360.0f;
            p.speed[i] = std::sqrt(vx * vx + vy * vy);
            // The wiggled direction and speed serve this move only; storing them would make the
            // wiggles add up step after step.
            const float md = p.dir[i] + (Wave(p.age[i] + 3 * int64_t(p.seed[i]), 24) - 1) * t.dirWiggle;
            const float ms = p.speed[i] + (Wave(p.age[i] + 4 * int64_t(p.seed[i]), 20) - 1) * t.speedWiggle;
            p.x[i] += std::cos(md * kRad) * ms;
            p.y[i] -= std::sin(md * kRad) * ms;
            // f runs from 0 to 2 over the life: below 1 it blends the first two colours, from 1 on
            // the last two.
            const double f = std::min(2.0, 2.0 * p.age[i] / p.life[i]);
            p.colour[i] = static_cast<uint32_t>(f < 1 ? Colour_Merge(0x0000FF, 0x00FF00, static_cast<float>(f))
                                                      : Colour_Merge(0x00FF00, 0xFF0000, static_cast<float>(f - 1)));
            const double g = 2.0 * p.age[i] / p.life[i];
            // With alphas 1, 0.5 and 0, g = 0.5 gives 0.75, g = 1 gives 0.5 and g = 2 gives 0.
            p.alpha[i] = static_cast<float>(g < 1 ? (1 - g) * t.alpha1 + g * t.alpha2 : (g - 1) * t.alpha3 + (2 - g) * t.alpha2);
        }
        for (size_t i = 0; i < n; ++i) {
            const float a = p.angle[i] + (Wave(p.age[i] + 2 * int64_t(p.seed[i]), 16) - 1) * t.angWiggle;
            const float s = p.size[i] + (Wave(p.age[i] + p.seed[i], 16) - 1) * t.sizeWiggle;
            auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, texture, 24, 6));
            if (!v) continue;
            // Positions are cut to whole pixels for drawing only; 320.9 draws at 320 while p.x
            // keeps its fraction.
            const float X = static_cast<float>(static_cast<int64_t>(p.x[i])), Y = static_cast<float>(static_cast<int64_t>(p.y[i]));
            const float h = 32 * s;
            const float dx[4] = {-h, h, h, -h}, dy[4] = {-h, -h, h, h};
            const float c = std::cos(a * kRad), sn = std::sin(a * kRad);
            float cx[4], cy[4];
            // Turns the corners counter-clockwise on screen: at 90 degrees the top left corner
            // (-h, -h) lands at (-h, h), the bottom left.
            for (int k = 0; k < 4; ++k) cx[k] = X + c * dx[k] + sn * dy[k], cy[k] = Y - sn * dx[k] + c * dy[k];
            const int64_t alpha = std::min<int64_t>(255, std::max<int64_t>(0, static_cast<int64_t>(p.alpha[i] * 255.0)));
            const uint32_t col = (p.colour[i] & 0xFFFFFFu) | static_cast<uint32_t>(alpha) << 24;
            // Two triangles sharing the diagonal from corner 0 to corner 2.
            const int corner[6] = {0, 1, 2, 2, 3, 0};
            const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
            for (int k = 0; k < 6; ++k) v[k] = {us[corner[k]], vs[corner[k]], col, cx[corner[k]], cy[corner[k]], g_DrawDepth};
        }
        GR_D3D_FlushVertices();
        benchmark::DoNotOptimize(p.x.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EllipseBurst(benchmark::State& state)
{
    Particle_Reset();
    Random_SetSeed(1);
    const int s = ParticleSystem_Create(-1, true), t = ParticleType_Create();
    const int e = Emitter_Create(s);
    Emitter_SetRegion(s, e, 0, 640, 0, 480, 1, 0);
    for (auto _ : state) {
        Emitter_Burst(s, e, t, static_cast<int>(state.range(0)));
        // Clearing is untimed but needed, as the system would otherwise grow by a whole burst each
        // iteration.
        state.PauseTiming();
        ParticleSystem_ClearParticles(s);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    Particle_Reset();
}

}  // namespace

BENCHMARK(BM_Particles)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);
// At 100,000 particles a frame writes 100,000 * 6 * 24 bytes, 14.4 MB of vertices.
BENCHMARK(BM_PlainArrays)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EllipseBurst)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
