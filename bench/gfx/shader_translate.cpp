// Game shader translation (pre-check, bytecode to SPIR-V, SPIR-V to GLSL) of a vertex +
// pixel pair, against the GL compile and link of the GLSL it gives, on the offscreen GL
// driver. The pair is the test writer's tint pair, its pixel shader padded with `n`
// arithmetic instructions (4 and 300). Translation runs in process and, as the engine does
// it, through the translator program (a round trip over its socket). Times are wall-clock
// per pair.
// Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/dxbc_translate.h"
#include "platform/gpu.h"
#include "platform/platform.h"
#include "platform/translator_process.h"
#include "support/dxbc_writer.h"

namespace {

using namespace pwtest;

// The tint pixel shader with n extra mul/add pairs on its colour before the write.
Bytes PaddedPixelShader(int n) {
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

void BM_TranslatePair(benchmark::State& state) {
    const Bytes vs = Dxbc_TintVertexShader(), ps = PaddedPixelShader(static_cast<int>(state.range(0)));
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
    for (auto _ : state) {
        std::string error;
        GpuHandle h = gpu->CreateProgram(p.vertexSource.c_str(), p.pixelSource.c_str(), blocks, &error);
        if (!h) {
            state.SkipWithError(error.c_str());
            return;
        }
        gpu->DestroyProgram(h);
    }
}

// The same pairs through the translator program beside the engine binary.
void BM_TranslatePairRoundTrip(benchmark::State& state) {
    TranslatorProcess_Use(PW_TRANSLATOR_BINARY);
    BM_TranslatePair(state);
    TranslatorProcess_Stop();
    TranslatorProcess_Use("");
}

BENCHMARK(BM_TranslatePair)->Arg(4)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TranslatePairRoundTrip)->Arg(4)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GlCompileLink)->Arg(4)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
