// The JSON reader and writer against RapidJSON on the same generated documents (about 1 MB
// and 50 MB of objects, arrays, texts with escapes, integers, reals and literals): parse
// MB/s (with the tree's bytes per document byte) and print MB/s of the same tree; and the
// writer's 32-digit number text against printf.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/json_arena.h"
#include "data/json_tokener.h"
#include "data/json_value.h"

namespace {

// Builds the document for a size once and keeps it, so the engine's and RapidJSON's benchmarks
// read the same text. The fixed seed makes it repeatable. A finished document is at least "[]", so
// an empty string means not built yet, and std::map never moves its strings, so a returned
// reference stays good when other sizes are added.
const std::string& Document(size_t bytes) {
    static const bool pools = (MemoryManager::EnablePools(), true);  // as the engine's start-up does
    (void)pools;
    static std::map<size_t, std::string> cache;
    std::string& doc = cache[bytes];
    if (!doc.empty()) return doc;
    std::mt19937_64 rng(bytes);
    doc = "[";
    // The size is tested before an element is added, so the text ends up to one element longer
    // than asked, plus the closing bracket.
    for (int i = 0; doc.size() < bytes; ++i) {
        if (i) doc += ",";
        doc += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(rng() % 100000) +
               " \\\"quoted\\\" \\u00e9\",\"score\":" + std::to_string(static_cast<double>(rng() % 1000000) / 7.0) +
               ",\"tags\":[\"a\",\"bb\",\"ccc\"],\"active\":" + (rng() % 2 ? "true" : "false") +
               ",\"parent\":null,\"pos\":{\"x\":" + std::to_string(static_cast<int>(rng() % 4000) - 2000) +
               ",\"y\":" + std::to_string(static_cast<double>(rng() % 1000) / 3.0) + "}}";
    }
    doc += "]";
    return doc;
}

// The argument is in units of 2^20 bytes: 50 gives 52,428,800.
size_t SizeOf(const benchmark::State& state) { return static_cast<size_t>(state.range(0)) << 20; }

// Bytes of the parsed tree per document byte.
double TreeBytesPerDocumentByte(const JsonValue* v, size_t docBytes) {
    return static_cast<double>(JsonArena_Bytes(v->arena)) / static_cast<double>(docBytes);
}

// Freeing the tree is part of the timed pass, as it is for RapidJSON, whose Document is destroyed
// at the end of each pass.
void Engine_Parse(benchmark::State& state) {
    const std::string& doc = Document(SizeOf(state));
    double treePerByte = 0;
    for (auto _ : state) {
        JsonValue* v = nullptr;
        // SkipWithError does not leave the pass, so the lines below still run after a failed
        // parse; the test of v before its arena is read covers that.
        if (JSON_Parse(doc.c_str(), &v) != JSON_TOKENER_SUCCESS) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
        if (v && v->arena) treePerByte = TreeBytesPerDocumentByte(v, doc.size());
        JSON_Release(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["tree_per_byte"] = treePerByte;
}

void RapidJson_Parse(benchmark::State& state) {
    const std::string& doc = Document(SizeOf(state));
    double treePerByte = 0;
    for (auto _ : state) {
        // A new Document for each pass starts with an empty allocator, so Size() counts one parse
        // and not the sum of them.
        rapidjson::Document d;
        d.Parse(doc.c_str(), doc.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
        treePerByte = static_cast<double>(d.GetAllocator().Size()) / static_cast<double>(doc.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["tree_per_byte"] = treePerByte;
}

void Engine_Print(benchmark::State& state) {
    const std::string& doc = Document(SizeOf(state));
    JsonValue* v = nullptr;
    JSON_Parse(doc.c_str(), &v);
    size_t written = 0;
    for (auto _ : state) {
        const char* text = JSON_ToString(v);
        // The length scan is inside the timing here, while RapidJSON's buffer knows its own size.
        written = std::strlen(text);
        benchmark::DoNotOptimize(text);
    }
    JSON_Release(v);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}

void RapidJson_Print(benchmark::State& state) {
    const std::string& doc = Document(SizeOf(state));
    rapidjson::Document d;
    d.Parse(doc.c_str(), doc.size());
    size_t written = 0;
    for (auto _ : state) {
        // The buffer is made anew each pass, so its growth is part of the print cost.
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        d.Accept(writer);
        written = out.GetSize();
        benchmark::DoNotOptimize(out.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}

// The writer's number text: "%.32g" by printf against the to_chars form the writer uses.
const std::vector<double>& Doubles() {
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(7);
        std::vector<double> v(100000);
        for (double& d : v) d = static_cast<double>(rng() % 100000000) / static_cast<double>(1 + rng() % 977);
        return v;
    }();
    return values;
}

void Snprintf_Double(benchmark::State& state) {
    // The longest "%.32g" text of a double is 39 characters (sign, 32 digits, point, "e-308"), so
    // 64 holds it with its ending zero.
    char text[64];
    for (auto _ : state)
        for (double d : Doubles()) benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%.32g", d));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Doubles().size()));
}

void Engine_Double(benchmark::State& state) {
    char text[kJsonDoubleTextMax + 1];
    for (auto _ : state)
        for (double d : Doubles()) benchmark::DoNotOptimize(JSON_FormatDouble(d, text));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Doubles().size()));
}

// Benchmarks run in the order of registration, and Document is what turns the pools on, so the two
// number benchmarks run before that and the parse and print ones after it.
BENCHMARK(Snprintf_Double)->Unit(benchmark::kMillisecond);
BENCHMARK(Engine_Double)->Unit(benchmark::kMillisecond);
BENCHMARK(Engine_Parse)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJson_Parse)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(Engine_Print)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJson_Print)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
