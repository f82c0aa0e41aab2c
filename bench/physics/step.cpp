// A pile of boxes falling onto a static box, frame after frame: the world's update (sub-steps,
// the contact stack filled through the listener with a hash per fixture pair, the pop and
// dispatch pass, which finds no instances and performs no events) against the raw library
// stepped with the same dt and a listener that does nothing. Each run builds its pile anew and
// plays the same fixed number of frames, so both sides see the same contacts.
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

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

}  // namespace

BENCHMARK(WorldUpdate)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLibrary)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
