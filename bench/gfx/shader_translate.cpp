// Game shader translation (pre-check, bytecode to SPIR-V, SPIR-V to GLSL) of a vertex +
// pixel pair, against the GL compile and link of the GLSL it gives, on the offscreen GL
// driver. The pair is the test writer's tint pair as it is (size 0) and with its pixel shader
// padded with `n` arithmetic instructions (300). Translation runs in process and, as the
// engine does it, through the translator program (a round trip over its socket). Times are
// wall-clock per pair; "cpu_us" is the processor time per pair of this process (all its
// threads) and of the translator program, steadier than wall time on a loaded machine.
// Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/dxbc_translate.h"
#include "platform/gpu.h"
#include "platform/platform.h"
#include "platform/translator_process.h"
#include "support/dxbc_writer.h"

namespace {

using namespace pwtest;

// The tint pixel shader; with n > 0, n extra mul/add instructions on its colour before the write.
Bytes PaddedPixelShader(int n) {
    if (n <= 0) return Dxbc_TintPixelShader();
    DxbcCode c(false);
    c.DclConstantBuffer(0, 1).DclSampler(0).DclTexture2D(0);
    c.DclInputPs(1).DclInputPs(2, 0x3).DclOutput(0).DclTemps(2);
    c.Op(kDxSample, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 2, "xyxx"), DxTex(0), DxSmp(0)});
    for (int i = 0; i < n / 2; ++i) {
        c.Op(kDxMul, {DxDst(kDxTemp, 1), DxSrc(kDxTemp, 0), DxCb(0, 0)});
        c.Op(kDxAdd, {DxDst(kDxTemp, 0), DxSrc(kDxTemp, 1), DxSrc(kDxInput, 1, "wzyx")});
    }
    c.Op(kDxMul, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0), DxSrc(kDxInput, 1)});
    c.Op(kDxRet, {});
    return Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                       {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

struct Device {
    std::unique_ptr<IGpuDevice> gpu;
    Device() {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, 64, 64}, kWindowHidden)) return;
        gpu = Platform_Get()->CreateGpuDevice(64, 64, false);
    }
};
Device& TheDevice() {
    static Device d;
    return d;
}

// Processor time in nanoseconds of this process and of the running translator program.
double CpuNanoseconds() {
    timespec ts{};
    double ns = clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0 ? ts.tv_sec * 1e9 + ts.tv_nsec : 0;
    if (const int pid = TranslatorProcess_Pid(); pid > 0) {
        // Its processor time so far (the program runs one thread).
        const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            unsigned long long run = 0;
            if (std::fscanf(f, "%llu", &run) == 1) ns += static_cast<double>(run);
            std::fclose(f);
        }
    }
    return ns;
}

// Processor time per iteration from `start`, in microseconds.
void ReportCpu(benchmark::State& state, double start) {
    if (state.iterations() > 0) state.counters["cpu_us"] = (CpuNanoseconds() - start) / 1e3 / state.iterations();
}

void BM_TranslatePair(benchmark::State& state) {
    const Bytes vs = Dxbc_TintVertexShader(), ps = PaddedPixelShader(static_cast<int>(state.range(0)));
    const double start = CpuNanoseconds();
    for (auto _ : state) {
        DxbcProgram p;
        int stage = -1;
        std::string why;
        if (!Dxbc_TranslatePair(vs.data(), vs.size(), ps.data(), ps.size(), &p, &stage, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        benchmark::DoNotOptimize(p.pixelSource.data());
    }
    ReportCpu(state, start);
}

void BM_GlCompileLink(benchmark::State& state) {
    IGpuDevice* gpu = TheDevice().gpu.get();
    if (!gpu) {
        state.SkipWithError("no GL device");
        return;
    }
    const Bytes vs = Dxbc_TintVertexShader(), ps = PaddedPixelShader(static_cast<int>(state.range(0)));
    DxbcProgram p;
    int stage = -1;
    std::string why;
    if (!Dxbc_TranslatePair(vs.data(), vs.size(), ps.data(), ps.size(), &p, &stage, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    GpuProgramBlocks blocks;
    blocks.vertex[0] = p.vertexBlocks[0].c_str();
    blocks.pixel[0] = p.pixelBlocks[0].c_str();
    blocks.samplers[0] = p.samplers[0].c_str();
    const double start = CpuNanoseconds();
    for (auto _ : state) {
        std::string error;
        GpuHandle h = gpu->CreateProgram(p.vertexSource.c_str(), p.pixelSource.c_str(), blocks, &error);
        if (!h) {
            state.SkipWithError(error.c_str());
            return;
        }
        gpu->DestroyProgram(h);
    }
    ReportCpu(state, start);
}

// The same pairs through the translator program beside the engine binary.
void BM_TranslatePairRoundTrip(benchmark::State& state) {
    TranslatorProcess_Use(PW_TRANSLATOR_BINARY);
    // One untimed pair starts the program, so the timed ones are round trips only.
    {
        const Bytes vs = Dxbc_TintVertexShader(), ps = Dxbc_TintPixelShader();
        DxbcProgram p;
        int stage = -1;
        std::string why;
        if (!Dxbc_TranslatePair(vs.data(), vs.size(), ps.data(), ps.size(), &p, &stage, &why)) {
            state.SkipWithError(why.c_str());
            TranslatorProcess_Stop();
            TranslatorProcess_Use("");
            return;
        }
    }
    BM_TranslatePair(state);
    TranslatorProcess_Stop();
    TranslatorProcess_Use("");
}

BENCHMARK(BM_TranslatePair)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TranslatePairRoundTrip)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GlCompileLink)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The device goes before the window that holds its context.
    TheDevice().gpu.reset();
    Platform_Install(nullptr);
    return 0;
}
