// Frame pacing of the main loop's wait: 600 frames at 60 fps with the precise sleep at sleep
// margins of 0, 2 and 5 ms, against a plain sleep_until on the same deadlines. Reports the
// median and 99th-percentile deviation of each frame start from its deadline and the CPU
// time the wait used.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace {

constexpr int kFrames = 600;
constexpr int64_t kFrameMicros = 1000000 / 60;

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Result {
    double medianMicros;
    double p99Micros;
    double cpuMillis;
};

template <typename Wait>
Result Run(Wait wait) {
    std::vector<double> deviations;
    deviations.reserve(kFrames);
    const double cpu0 = CpuSeconds();
    const uint64_t start = Timer_GetMicroseconds();
    for (int i = 1; i <= kFrames; ++i) {
        const uint64_t due = start + static_cast<uint64_t>(i) * kFrameMicros;
        wait(due);
        const uint64_t now = Timer_GetMicroseconds();
        deviations.push_back(static_cast<double>(now > due ? now - due : due - now));
    }
    const double cpu = CpuSeconds() - cpu0;
    std::sort(deviations.begin(), deviations.end());
    return {deviations[deviations.size() / 2], deviations[deviations.size() * 99 / 100], cpu * 1000.0};
}

void Report(benchmark::State& state, const Result& r) {
    state.counters["median_dev_us"] = r.medianMicros;
    state.counters["p99_dev_us"] = r.p99Micros;
    state.counters["cpu_ms"] = r.cpuMillis;
}

void BM_PreciseSleep(benchmark::State& state) {
    Timer_Init();
    const int margin = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Timer_SetSleepMargin(margin);
        Result r = Run([](uint64_t due) {
            const uint64_t now = Timer_GetMicroseconds();
            if (due > now) Timer_Sleep(static_cast<int64_t>(due - now), true);
        });
        Report(state, r);
    }
}
BENCHMARK(BM_PreciseSleep)->Arg(0)->Arg(2)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference: the system's own absolute sleep, no spinning.
void BM_SleepUntil(benchmark::State& state) {
    Timer_Init();
    for (auto _ : state) {
        const auto base = std::chrono::steady_clock::now();
        const uint64_t baseMicros = Timer_GetMicroseconds();
        Result r = Run([&](uint64_t due) {
            std::this_thread::sleep_until(base + std::chrono::microseconds(due - baseMicros));
        });
        Report(state, r);
    }
}
BENCHMARK(BM_SleepUntil)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
