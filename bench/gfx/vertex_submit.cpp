// Script vertex buffers of a 24-byte format (position 3 x float, colour, texture coordinate)
// drawn once a frame into a 256 x 256 target on the offscreen GL driver: "vertex_submit" of
// an unfrozen buffer (copied into the batch in pieces) against the same bytes written into
// one mapped streaming buffer and drawn directly with the same program and layout; and
// "vertex_submit" of a frozen buffer against a direct draw from a static buffer holding the
// same bytes. Each frame ends with a finish of the GPU; times are wall-clock, the processor
// column is the whole process's (the driver rasterises on threads of its own).
// Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/vertex_buffers.h"
#include "gfx/vertex_formats.h"
#include "platform/platform.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/value.h"

namespace {

struct Vertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(Vertex) == 24);

struct Scene {
    bool ready = false;
    int format = -1;

    Scene() {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, 256, 256}, kWindowHidden)) return;
        GR_D3D_InitDevice(256, 256, 0);
        if (!GR_D3D_DeviceReady()) return;
        GR_D3D_SetRenderState(1, 0);
        GR_D3D_SetRenderState(8, 0);
        GR_D3D_SetRenderState(21, 0);
        VertexFormat_RegisterFunctions();
        Vertex_RegisterFunctions();
        Call("vertex_format_begin", {});
        Call("vertex_format_add_position_3d", {});
        Call("vertex_format_add_colour", {});
        Call("vertex_format_add_texcoord", {});
        format = static_cast<int>(Call("vertex_format_end", {}));
        ready = format >= 0 && VertexFormat_Find(format) && VertexFormat_Find(format)->stride == 24;
    }

    // Calls a registered built-in with numbers; its result as a number.
    static double Call(const char* name, std::vector<double> numbers) {
        int index = -1;
        if (!Code_Function_Find(name, &index)) return -1;
        const CodeFunctionEntry* entry = nullptr;
        TRoutine routine = nullptr;
        int declared = 0;
        Code_Function_GetInfo(index, &entry, &routine, &declared);
        std::vector<RValue> args(numbers.size());
        for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
        RValue result;
        RValue_SetUndefined(&result);
        BuiltinCallScope scope(name, static_cast<int>(numbers.size()));
        routine(result, nullptr, nullptr, static_cast<int>(numbers.size()), args.data());
        return RValue_Kind(&result) == VALUE_REAL ? result.val : -1;
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

// Triangles of 1 x 1 pixel cells over the target, in clip space under the identity matrices.
std::vector<Vertex> Triangles(int count) {
    std::vector<Vertex> out(static_cast<size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        const int px = i % 256, py = (i / 256) % 256;
        const float x0 = px / 128.0f - 1.0f, x1 = (px + 1) / 128.0f - 1.0f, y0 = 1.0f - py / 128.0f,
                    y1 = 1.0f - (py + 1) / 128.0f;
        out[3 * static_cast<size_t>(i)] = {x0, y0, 0, 0xFF0000FFu, 0, 0};
        out[3 * static_cast<size_t>(i) + 1] = {x1, y0, 0, 0xFF0000FFu, 1, 0};
        out[3 * static_cast<size_t>(i) + 2] = {x0, y1, 0, 0xFF0000FFu, 0, 1};
    }
    return out;
}

// A script vertex buffer holding the triangles, ended; frozen when asked.
int ScriptBuffer(const std::vector<Vertex>& vertices, bool frozen) {
    Scene& s = TheScene();
    const int vb = static_cast<int>(Scene::Call("vertex_create_buffer", {}));
    Scene::Call("vertex_begin", {double(vb), double(s.format)});
    for (const Vertex& v : vertices) {
        Scene::Call("vertex_position_3d", {double(vb), v.x, v.y, v.z});
        Scene::Call("vertex_argb", {double(vb), double(v.colour)});
        Scene::Call("vertex_texcoord", {double(vb), v.u, v.v});
    }
    Scene::Call("vertex_end", {double(vb)});
    if (frozen) Scene::Call("vertex_freeze", {double(vb)});
    return vb;
}

GpuVertexLayout FormatLayout() {
    GpuVertexLayout l;
    l.stride = 24;
    l.count = 3;
    l.attribs[0] = {0, 3, GpuAttribKind::Float, 0};
    l.attribs[1] = {2, 4, GpuAttribKind::UNorm8, 12};
    l.attribs[2] = {3, 2, GpuAttribKind::Float, 16};
    return l;
}

template <typename Frame>
void RunFrames(benchmark::State& state, const Frame& frame) {
    frame();  // untimed: buffers and staging grow once
    for (auto _ : state) frame();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Submitted(benchmark::State& state, bool frozen) {
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    const int vb = ScriptBuffer(Triangles(static_cast<int>(state.range(0))), frozen);
    RunFrames(state, [&] {
        GR_D3D_BeginScene();
        GR_D3D_SetViewport(0, 0, 256, 256);
        Scene::Call("vertex_submit", {double(vb), 4, -1});
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
    });
    Scene::Call("vertex_delete_buffer", {double(vb)});
}

void Direct(benchmark::State& state, bool streaming) {
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    IGpuDevice* device = GR_D3D_Device();
    const std::vector<Vertex> vertices = Triangles(static_cast<int>(state.range(0)));
    const size_t bytes = vertices.size() * sizeof(Vertex);
    GpuHandle buffer = device->CreateVertexBuffer(bytes, streaming);
    if (!streaming) device->UpdateVertexBuffer(buffer, vertices.data(), bytes);
    const GpuVertexLayout layout = FormatLayout();
    const GpuHandle program = GR_D3D_BuiltInProgram(BuiltInPair::Textured);
    RunFrames(state, [&] {
        GR_D3D_BeginScene();
        GR_D3D_SetViewport(0, 0, 256, 256);
        GR_D3D_SetTexture(0, nullptr);
        GR_D3D_CommitStates(true);
        if (streaming) {
            void* dst = device->MapVertexBuffer(buffer, 0, bytes, true);
            if (dst) std::memcpy(dst, vertices.data(), bytes);
            device->UnmapVertexBuffer(buffer);
        }
        device->Draw(kPrimTriangles, program, layout, buffer, 0, static_cast<int>(vertices.size()));
        GR_D3D_EndScene();
        device->Finish();
    });
    device->DestroyVertexBuffer(buffer);
}

void BM_VertexSubmit(benchmark::State& state) { Submitted(state, false); }
void BM_RawStreamingDraw(benchmark::State& state) { Direct(state, true); }
void BM_VertexSubmitFrozen(benchmark::State& state) { Submitted(state, true); }
void BM_RawStaticDraw(benchmark::State& state) { Direct(state, false); }

BENCHMARK(BM_VertexSubmit)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RawStreamingDraw)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_VertexSubmitFrozen)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RawStaticDraw)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
    Code_Function_Free();
    // The device goes before the window that holds its context.
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceFactory(nullptr);
    Platform_Install(nullptr);
    return 0;
}
