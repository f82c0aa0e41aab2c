// Loading and binding a large game data file (100,000 code units, over a million chain
// occurrences, about 100 MB) next to a plain read of the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/command_line.h"
#include "app/game_data.h"
#include "script/function_registry.h"
#include "support/game_data_writer.h"

namespace {

// The file is written once per run and removed when the program ends: it is 100 MB.
struct TemporaryGameFile {
    std::string path = (std::filesystem::temp_directory_path() / "pw_bench_load.win").string();
    ~TemporaryGameFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::string& GameFile()
{
    static TemporaryGameFile file;
    static std::string path = [] {
        const std::string& p = file.path;
        pwtest::GameDataWriter w;
        std::string listing;
        for (int k = 0; k < 5; ++k) listing += "push.v self.v" + std::to_string(k) + "\n";
        for (int k = 0; k < 5; ++k) listing += "pop.v.v self.v" + std::to_string(k + 5) + "\n";
        listing += "call.i show_debug_message 0\nexit.i\n";
        for (int k = 0; k < 232; ++k) listing += ".word 0\n";
        pwtest::AssembledCode code = pwtest::Assemble(listing, &w.strings());
        for (int i = 0; i < 100000; ++i) {
            int c = w.AddCode("pwl_Script_s" + std::to_string(i), code);
            w.AddScript("pwl_Script_s" + std::to_string(i), c);
        }
        pwtest::Bytes bytes = w.Build();
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write the game file %s\n", p.c_str());
            std::exit(1);
        }
        std::printf("game file: %.1f MB, 100000 code units, 1100000 chain occurrences\n", bytes.size() / 1048576.0);
        return p;
    }();
    return path;
}

void BM_PlainRead(benchmark::State& state)
{
    const std::string& path = GameFile();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::vector<char> data(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
        benchmark::DoNotOptimize(data.data());
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(data.size()));
    }
}

void BM_LoadAndBind(benchmark::State& state)
{
    const std::string& path = GameFile();
    CommandLine_SetGamePath(path.c_str());
    for (auto _ : state) {
        // The pre-scan registers every built-in family, as a game's start does.
        bool ok = CaddowLoadGame().ok && Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok &&
                  LoadGameData().ok;
        if (!ok) state.SkipWithError("load failed");
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(Caddow_GameImageSize()));
        state.PauseTiming();
        Caddow_FreeGameData();
        // Shut-down empties the registry; without it every pass would add the families again.
        Code_Function_Free();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadAndBind)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
