// The collector under a game's load, against Lua 5.4's generational collector, in one run:
// 1,000,000 live objects in the older generations and 10,000 new short-lived structs per
// simulated 60 Hz frame.
//   Pipwright: the main-thread pause of each frame's collection step (the collector thread
//   frees), longest and 99th percentile, by the generation the step collects (young: 0, then
//   1, then 2 and above), each in wall-clock time and in the main thread's processor time
//   (a pause that only the wall clock shows long was spent waiting for a processor; on a
//   virtual machine the processor time also takes in stalls of the host, hence the fixed
//   jobs below);
//   the churn alone (the script making its structs, each one's slot, map and first member),
//   p50, p99 and longest in wall-clock and thread processor time, so that a long frame can
//   be put down to the churn or to the pause;
//   the whole frame (churn + step); a full collection; objects allocated and collected per
//   second.
//   Lua: the same churn as a script (tables of one field, 1,000,000 held in a global
//   table); Lua collects while it allocates, so its pause is the whole frame; a full
//   collection (collectgarbage "collect").
// Each simulated frame also times three fixed jobs (no allocation, no shared data) the way the
// pauses are timed: two only compute on data in the cache (one for about a third of a
// millisecond, one for about as long as the churn), the other reads and writes about as much
// memory as a young sweep does (a few arrays of 10,000 entries). Their spread is what
// the machine itself adds to any short piece of main-thread work: the floor under the pause
// figures.
// Under callgrind (bench/script/gc_step_instructions runs it so) each collection step is also
// counted in instructions, one profile dump per step named after its class of generations (and
// one per frame's churn, named "churn": the main thread's instructions per object made and
// collected, the throughput figure no load on the machine moves), and
// every frame waits for the collector thread's pass: the step's own work, which no load on the
// machine changes.
// The frame benchmarks run twice: as stated (every struct dies within its frame), and with
// 500 of each frame's structs kept for 30 frames by an old array, so that young collections
// find survivors, promote them and escalate to older generations now and then. Each runs with
// the sweep and compaction that end a collection spread over steps (second argument 1, the
// engine's setting) and done whole in the step that ends the marking (0), both in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PW_BENCH_CALLGRIND 1
#endif

#include "core/clock.h"
#include "core/memory_manager.h"
#include "script/gc.h"
#include "script/object_base.h"
#include "script/script_array.h"
#include "script/variables.h"

namespace {

constexpr int kLiveObjects = 1000000;
constexpr int kPerFrame = 10000;
constexpr int kFrames = 600;  // ten simulated seconds
constexpr uint64_t kFrameMicros = 16667;
constexpr int kHoldFrames = 30;

struct Pauses {
    std::vector<double> micros;
    double Max() const { return micros.empty() ? 0 : *std::max_element(micros.begin(), micros.end()); }
    double P50() const {
        if (micros.empty()) return 0;
        std::vector<double> s = micros;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double P99() const {
        if (micros.empty()) return 0;
        std::vector<double> s = micros;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, static_cast<size_t>(s.size() * 0.99))];
    }
};

// CPU time of this thread: a pause the machine's other load stretched shows only in wall time.
uint64_t ThreadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The older generations: arrays of structs under the global object.
void BuildLiveSet() {
    MemoryManager::EnablePools();  // as the engine's start-up does
    GC_FreeAllObjects();
    GC_BeginLoading();
    GC_CreateGlobals(0);
    GC_SetCurrentGeneration(3);
    constexpr int kRows = 1000;
    auto* rows = RefDynamicArrayOfRValue::Create();
    rows->Resize(kRows);
    RValue rowsValue{};
    rowsValue.pArray = rows;
    rowsValue.kind = VALUE_ARRAY;
    {
        GCContainerScope scope(GlobalObject);
        RValue_Copy(GlobalObject->GetVarByName("rows"), &rowsValue);
    }
    for (int r = 0; r < kRows; ++r) {
        auto* row = RefDynamicArrayOfRValue::Create();
        row->Resize(kLiveObjects / kRows - 1);
        GCContainerScope scope(row);
        for (int i = 0; i < row->length; ++i) {
            RValue v{};
            v.pObj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
            v.kind = VALUE_OBJECT;
            RValue_Copy(&row->elements[i], &v);
        }
        RValue rv{};
        rv.pArray = row;
        rv.kind = VALUE_ARRAY;
        GCContainerScope outer(rows);
        RValue_Copy(&rows->elements[r], &rv);
    }
    GC_EndLoading();
    GC_CollectAll();
    GC_StartThread();
}

// One frame of a script's churn: short-lived structs, a few linked to each other; the first
// `keep` of them go into the old array `held`, replacing those of kHoldFrames frames ago.
void Churn(int xId, int frame, int keep, RefDynamicArrayOfRValue* held) {
    TWObjectBase* prev = nullptr;
    for (int i = 0; i < kPerFrame; ++i) {
        TWObjectBase* s = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        RValue* x = s->GetOrAddVar(xId);
        x->val = i;
        x->kind = VALUE_REAL;
        if (prev && (i & 7) == 0) TWObjectBase::AddObject(s, "prev", prev, 7);
        prev = s;
        if (i < keep) {
            RValue v{};
            v.pObj = s;
            v.kind = VALUE_OBJECT;
            GCContainerScope scope(held);
            RValue_Copy(&held->elements[(frame % kHoldFrames) * keep + i], &v);
        }
    }
}

// The old array that keeps survivors, made while loading (so in an old generation).
RefDynamicArrayOfRValue* MakeHeld(int keep) {
    GC_SetCurrentGeneration(3);
    auto* held = RefDynamicArrayOfRValue::Create();
    held->Resize(keep * kHoldFrames);
    RValue v{};
    v.pArray = held;
    v.kind = VALUE_ARRAY;
    {
        GCContainerScope scope(GlobalObject);
        RValue_Copy(GlobalObject->GetVarByName("held"), &v);
    }
    GC_SetCurrentGeneration(0);
    return held;
}

// The fixed job: sums over a 64 KB array that stays in the cache; 40 rounds take about a
// third of a millisecond, 120 about as long as one frame's churn.
uint64_t ReferenceJob(uint32_t rounds) {
    static std::vector<uint32_t> data(16384, 1);
    uint64_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r)
        for (size_t i = 0; i < data.size(); ++i) sum += data[i] * (i + r);
    return sum;
}

// The memory job: per entry, two reads and three writes in arrays as large as the ones a
// young sweep of one frame's structs walks.
uint64_t MemoryReferenceJob() {
    static std::vector<uint64_t> table(kPerFrame, 1), pending(kPerFrame);
    static std::vector<uint8_t> info(kPerFrame, 1);
    static std::vector<int> freeSlots(kPerFrame), slots(kPerFrame);
    uint64_t sum = 0;
    for (int i = 0; i < kPerFrame; ++i) {
        const uint64_t v = table[i] + info[i];
        pending[i] = v;
        freeSlots[i] = i;
        slots[i] = static_cast<int>(v);
        sum += v;
    }
    return sum;
}

// The rest of the frame, spent awake: a virtual processor that goes idle pays the host's
// wake-up (measured here at up to tens of milliseconds, charged to the thread's processor
// time too) on whatever short piece of work runs next, which would hide the collector's own
// pauses. Games pace their frames the same way in the end: the precise sleep spins its last
// stretch.
void WaitRestOfFrame(uint64_t end) {
    while (Timer_GetMicroseconds() < end) {
    }
}

// Pauses of the steps that collect one class of generations, wall clock and thread time.
struct StepPauses {
    Pauses wall, cpu;
    int finished = 0;
    void Report(benchmark::State& state, const char* name, bool collections = true) const {
        const std::string n = name;
        state.counters[n + "_p50_us"] = wall.P50();
        state.counters[n + "_max_us"] = wall.Max();
        state.counters[n + "_p99_us"] = wall.P99();
        state.counters[n + "_cpu_p50_us"] = cpu.P50();
        state.counters[n + "_cpu_max_us"] = cpu.Max();
        state.counters[n + "_cpu_p99_us"] = cpu.P99();
        if (!collections) return;
        state.counters[n + "_steps"] = static_cast<double>(wall.micros.size());
        state.counters[n + "_collections"] = finished;
    }
};

#ifdef PW_BENCH_CALLGRIND
bool UnderCallgrind() { return RUNNING_ON_VALGRIND != 0; }
#else
bool UnderCallgrind() { return false; }
#endif

void BM_PipwrightFrames(benchmark::State& state) {
    static const char* const kStepClass[3] = {"young", "gen1", "gen2up"};
    const bool counting = UnderCallgrind();
    BuildLiveSet();
    const int keep = static_cast<int>(state.range(0));
    const int spreadSlots = g_GCSpreadMinSlots;
    if (state.range(1) == 0) g_GCSpreadMinSlots = std::numeric_limits<int>::max();
    RefDynamicArrayOfRValue* held = MakeHeld(keep);
    const int xId = Code_Variable_FindAlloc(nullptr, "x");
    Pauses frame;
    StepPauses byGeneration[3];  // 0, 1, 2 and above
    StepPauses reference, longReference, memoryReference, churn;
    uint64_t referenceSum = 0;
    for (auto _ : state) {
        for (StepPauses& p : byGeneration) p = StepPauses{};
        reference = StepPauses{};
        longReference = StepPauses{};
        memoryReference = StepPauses{};
        churn = StepPauses{};
        frame.micros.clear();
        const uint64_t begin = Timer_GetMicroseconds();
        for (int f = 0; f < kFrames; ++f) {
#ifdef PW_BENCH_CALLGRIND
            if (counting) CALLGRIND_ZERO_STATS;
#endif
            const uint64_t t0 = Timer_GetMicroseconds();
            const uint64_t c0 = ThreadCpuMicros();
            Churn(xId, f, keep, held);
#ifdef PW_BENCH_CALLGRIND
            if (counting) CALLGRIND_DUMP_STATS_AT("churn");
#endif
            churn.cpu.micros.push_back(static_cast<double>(ThreadCpuMicros() - c0));
            churn.wall.micros.push_back(static_cast<double>(Timer_GetMicroseconds() - t0));
            // An incremental collection keeps its generation until it finishes.
            const int stepClass = std::min(GC_GetCollectionGeneration(), 2);
            StepPauses& p = byGeneration[stepClass];
#ifdef PW_BENCH_CALLGRIND
            if (counting) CALLGRIND_ZERO_STATS;
#endif
            const uint64_t t1 = Timer_GetMicroseconds();
            const uint64_t c1 = ThreadCpuMicros();
            GC_Step(-1);
            const uint64_t t2 = Timer_GetMicroseconds();
#ifdef PW_BENCH_CALLGRIND
            if (counting) CALLGRIND_DUMP_STATS_AT(kStepClass[stepClass]);
#endif
            (void)kStepClass;
            p.cpu.micros.push_back(static_cast<double>(ThreadCpuMicros() - c1));
            p.wall.micros.push_back(static_cast<double>(t2 - t1));
            frame.micros.push_back(static_cast<double>(t2 - t0));
            if (GC_CollectionFinishedThisFrame()) ++p.finished;
            const uint64_t t3 = Timer_GetMicroseconds();
            const uint64_t c3 = ThreadCpuMicros();
            referenceSum += ReferenceJob(40);
            reference.cpu.micros.push_back(static_cast<double>(ThreadCpuMicros() - c3));
            reference.wall.micros.push_back(static_cast<double>(Timer_GetMicroseconds() - t3));
            const uint64_t t5 = Timer_GetMicroseconds();
            const uint64_t c5 = ThreadCpuMicros();
            referenceSum += ReferenceJob(120);
            longReference.cpu.micros.push_back(static_cast<double>(ThreadCpuMicros() - c5));
            longReference.wall.micros.push_back(static_cast<double>(Timer_GetMicroseconds() - t5));
            const uint64_t t4 = Timer_GetMicroseconds();
            const uint64_t c4 = ThreadCpuMicros();
            referenceSum += MemoryReferenceJob();
            memoryReference.cpu.micros.push_back(static_cast<double>(ThreadCpuMicros() - c4));
            memoryReference.wall.micros.push_back(static_cast<double>(Timer_GetMicroseconds() - t4));
            // The rest of the 60 Hz frame: the collector thread frees meanwhile.
            const uint64_t spent = Timer_GetMicroseconds() - t0;
            if (spent < kFrameMicros) WaitRestOfFrame(t0 + kFrameMicros);
            // Slowed down fifty-fold, the thread would fall ever further behind the frames.
            while (counting && GC_GetPassesDone() != GC_GetPassesRequested()) Timer_Sleep(1000, false);
        }
        (void)begin;
        double busy = 0;
        for (double us : frame.micros) busy += us;
        // Objects made and collected per second of main-thread time (sleep excluded).
        state.counters["objects_per_s"] = kFrames * static_cast<double>(kPerFrame) / (busy / 1e6);
        // Where the busy time went: the churn's and the steps' totals (wall, milliseconds).
        double churnTotal = 0, stepTotal = 0;
        for (double us : churn.wall.micros) churnTotal += us;
        for (const StepPauses& p : byGeneration)
            for (double us : p.wall.micros) stepTotal += us;
        state.counters["churn_total_ms"] = churnTotal / 1e3;
        state.counters["step_total_ms"] = stepTotal / 1e3;
        // The same per second of the main thread's processor time: what a loaded machine's
        // waits for a processor do not stretch.
        double cpuTotal = 0;
        for (double us : churn.cpu.micros) cpuTotal += us;
        for (const StepPauses& p : byGeneration)
            for (double us : p.cpu.micros) cpuTotal += us;
        state.counters["objects_per_cpu_s"] = kFrames * static_cast<double>(kPerFrame) / (cpuTotal / 1e6);
    }
    byGeneration[0].Report(state, "young");
    byGeneration[1].Report(state, "gen1");
    byGeneration[2].Report(state, "gen2up");
    reference.Report(state, "reference_job", false);
    longReference.Report(state, "reference_long_job", false);
    memoryReference.Report(state, "reference_memory_job", false);
    churn.Report(state, "churn", false);
    benchmark::DoNotOptimize(referenceSum);
    state.counters["frame_max_us"] = frame.Max();
    state.counters["frame_p99_us"] = frame.P99();
    state.counters["live"] = g_GCSlotTable.liveCount;
    GC_StopThread();
    GC_FreeAllObjects();
    g_GCSpreadMinSlots = spreadSlots;
}
// Five runs of each: the work of a frame's step is the same in every run, and the machine only
// ever adds to it, so the smallest of the runs' figures ("_min" rows) bounds the collector's own.
double Smallest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_PipwrightFrames)
    ->ArgsProduct({{0, 500}, {1, 0}})
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", Smallest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PipwrightFullCollection(benchmark::State& state) {
    BuildLiveSet();
    for (auto _ : state) GC_CollectAll();
    state.counters["live"] = g_GCSlotTable.liveCount;
    GC_StopThread();
    GC_FreeAllObjects();
}
BENCHMARK(BM_PipwrightFullCollection)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* kLuaSetup = R"(
collectgarbage("generational")
rows = {}
for r = 1, 1000 do
  local row = {}
  for i = 1, 999 do row[i] = {} end
  rows[r] = row
end
collectgarbage("collect")
held = {}
function frame(n, keep, f)
  local prev = nil
  local base = (f % 30) * keep
  for i = 1, n do
    local s = { x = i }
    if prev and i % 8 == 0 then s.prev = prev end
    prev = s
    if i <= keep then held[base + i] = s end
  end
end
)";

lua_State* LuaWithLiveSet() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, kLuaSetup) != LUA_OK) {
        lua_close(L);
        return nullptr;
    }
    return L;
}

void BM_LuaFrames(benchmark::State& state) {
    lua_State* L = LuaWithLiveSet();
    if (!L) {
        state.SkipWithError("Lua setup failed");
        return;
    }
    Pauses frame;
    for (auto _ : state) {
        frame.micros.clear();
        const uint64_t begin = Timer_GetMicroseconds();
        for (int f = 0; f < kFrames; ++f) {
            const uint64_t t0 = Timer_GetMicroseconds();
            lua_getglobal(L, "frame");
            lua_pushinteger(L, kPerFrame);
            lua_pushinteger(L, state.range(0));
            lua_pushinteger(L, f);
            lua_call(L, 3, 0);
            frame.micros.push_back(static_cast<double>(Timer_GetMicroseconds() - t0));
        }
        const double seconds = static_cast<double>(Timer_GetMicroseconds() - begin) / 1e6;
        state.counters["objects_per_s"] = kFrames * static_cast<double>(kPerFrame) / seconds;
    }
    state.counters["frame_max_us"] = frame.Max();
    state.counters["frame_p99_us"] = frame.P99();
    lua_close(L);
}
BENCHMARK(BM_LuaFrames)->Arg(0)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuaFullCollection(benchmark::State& state) {
    lua_State* L = LuaWithLiveSet();
    if (!L) {
        state.SkipWithError("Lua setup failed");
        return;
    }
    for (auto _ : state) lua_gc(L, LUA_GCCOLLECT);
    lua_close(L);
}
BENCHMARK(BM_LuaFullCollection)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
