// A pile of boxes falling onto a static box, frame after frame: the world's update (sub-steps,
// the contact stack filled through the listener with a hash per fixture pair, the pop and
// dispatch pass, which finds no instances and performs no events) against the raw library
// stepped with the same dt and a listener that does nothing. Each run builds its pile anew and
// plays the same fixed number of frames, so both sides see the same contacts. The same update
// with the library's listener replaced by one that does nothing gives the share of contact
// stacking and event dispatch. Particles: our particle system settling in a box against the
// raw library moving as many circle bodies of the particles' radius.
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include "physics/physics_particles.h"
#include "physics/physics_world.h"

namespace {

PhysicsFixtureFilter g_all{0xFFFFFFFFu, 0xFFFFFFFFu, 0};

void Pile(b2World& world, int boxes, bool filtered) {
    b2BodyDef gd;
    gd.position.Set(0, 40);
    b2Body* ground = world.CreateBody(&gd);
    b2PolygonShape gs;
    gs.SetAsBox(30, 1);
    b2FixtureDef gf;
    gf.shape = &gs;
    if (filtered) gf.userData.pointer = reinterpret_cast<uintptr_t>(&g_all);
    ground->CreateFixture(&gf);
    for (int i = 0; i < boxes; ++i) {
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        bd.position.Set(static_cast<float>(i % 20) * 1.2f - 12.0f, 38.0f - static_cast<float>(i / 20) * 1.2f);
        b2Body* b = world.CreateBody(&bd);
        b2PolygonShape s;
        s.SetAsBox(0.5f, 0.5f);
        b2FixtureDef fd;
        fd.shape = &s;
        fd.density = 1.0f;
        fd.friction = 0.5f;
        if (filtered) fd.userData.pointer = reinterpret_cast<uintptr_t>(&g_all);
        b->CreateFixture(&fd);
    }
}

constexpr int kFrames = 120;

void WorldUpdate(benchmark::State& state) {
    const int boxes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        CPhysicsWorld world(0.1f, 60);
        Pile(*world.World(), boxes, true);
        state.ResumeTiming();
        for (int f = 0; f < kFrames; ++f) world.Update(60, false, nullptr);
    }
    state.counters["frame_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

class NoOpListener : public b2ContactListener {
    void PostSolve(b2Contact*, const b2ContactImpulse*) override {}
};

// The world's update without its contact stack: the listener does nothing, nothing is stacked
// and the dispatch pass finds nothing.
void WorldUpdateWithoutStack(benchmark::State& state) {
    const int boxes = static_cast<int>(state.range(0));
    NoOpListener listener;
    for (auto _ : state) {
        state.PauseTiming();
        CPhysicsWorld world(0.1f, 60);
        world.World()->SetContactListener(&listener);
        Pile(*world.World(), boxes, true);
        state.ResumeTiming();
        for (int f = 0; f < kFrames; ++f) world.Update(60, false, nullptr);
        world.World()->SetContactListener(nullptr);
    }
    state.counters["frame_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RawLibrary(benchmark::State& state) {
    const int boxes = static_cast<int>(state.range(0));
    NoOpListener listener;
    for (auto _ : state) {
        state.PauseTiming();
        b2World world(b2Vec2(0.0f, 10.0f));
        world.SetContactListener(&listener);
        Pile(world, boxes, false);
        state.ResumeTiming();
        for (int f = 0; f < kFrames; ++f) world.Step(1.0f / 60.0f, 10, 10);
    }
    state.counters["frame_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A box of three static sides, 8 metres wide, its floor's top at y = 20.
void Container(b2World& world, bool filtered) {
    const float boxes[3][4] = {{0, 21, 5, 1}, {-5, 12, 1, 10}, {5, 12, 1, 10}};
    for (const auto& b : boxes) {
        b2BodyDef bd;
        bd.position.Set(b[0], b[1]);
        b2Body* body = world.CreateBody(&bd);
        b2PolygonShape s;
        s.SetAsBox(b[2], b[3]);
        b2FixtureDef fd;
        fd.shape = &s;
        if (filtered) fd.userData.pointer = reinterpret_cast<uintptr_t>(&g_all);
        body->CreateFixture(&fd);
    }
}

constexpr float kParticleRadius = 0.05f;
constexpr int kParticleFrames = 60;
b2Vec2 ParticleStart(int i) {
    return b2Vec2(-3.8f + 0.11f * static_cast<float>(i % 70), 19.0f - 0.11f * static_cast<float>(i / 70));
}

void Particles(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        CPhysicsWorld world(0.1f, 60);
        Container(*world.World(), true);
        world.particles->SetRadius(kParticleRadius);
        for (int i = 0; i < count; ++i) world.particles->CreateParticle(0, ParticleStart(i), b2Vec2(0, 0), {}, 0);
        state.ResumeTiming();
        for (int f = 0; f < kParticleFrames; ++f) world.Update(60, false, nullptr);
    }
    state.counters["frame_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kParticleFrames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RawCircles(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    NoOpListener listener;
    for (auto _ : state) {
        state.PauseTiming();
        b2World world(b2Vec2(0.0f, 10.0f));
        world.SetContactListener(&listener);
        Container(world, false);
        for (int i = 0; i < count; ++i) {
            b2BodyDef bd;
            bd.type = b2_dynamicBody;
            bd.position = ParticleStart(i);
            b2Body* b = world.CreateBody(&bd);
            b2CircleShape c;
            c.m_radius = kParticleRadius;
            b2FixtureDef fd;
            fd.shape = &c;
            fd.density = 1.0f;
            b->CreateFixture(&fd);
        }
        state.ResumeTiming();
        for (int f = 0; f < kParticleFrames; ++f) world.Step(1.0f / 60.0f, 10, 10);
    }
    state.counters["frame_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kParticleFrames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(WorldUpdate)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(WorldUpdateWithoutStack)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLibrary)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(Particles)->Arg(10)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawCircles)->Arg(10)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
