// The debug overlay's frame against the device's own draws of the same quads, in one run on
// the offscreen GL driver: a frame of 1,024 timing markers (their bars) and 200 characters of
// overlay text (BM_Overlay/1024/200) against the same 1,024 coloured quads and 200 textured
// quads written straight into a vertex buffer and drawn with one call each (BM_RawQuads/...).
// BM_OverlayCountedClock is the overlay's frame with the markers' clock replaced by a counter,
// to tell the drawing's cost from the clock reads'. Each reports the device calls of a frame.
// Each also runs small (16 markers, 8 characters) in the suite.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/embedded_images.h"
#include "core/memory_manager.h"
#include "core/overlay_markers.h"
#include "core/switches.h"
#include "debug/debug_overlay.h"
#include "gfx/debug_overlay_hooks.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "platform/platform.h"

namespace {

// Window and back buffer size. The raw quads turn pixels into clip space with the same two
// numbers, so both sides draw at the same scale.
constexpr int W = 640, H = 480;

// 16 bytes with no padding: position at 0, colour at 12. BM_RawQuads states these offsets by hand
// in colourLayout, so the two must change together.
struct ColourVertex {
    float x, y, z;
    uint32_t colour;
};
// 24 bytes: texture coordinates at 0, colour at 8, position at 12, repeated by hand in
// texturedLayout.
struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// The device calls of a frame, counted by a pass-through wrapper round the GL device: draws,
// state sets (targets, viewport, blend, depth, raster, sampler, texture), uniform uploads and
// buffer maps/unmaps.
struct CallCounts {
    // A map and its unmap add one each, so a buffer filled once a frame shows as 2 in maps.
    long draws = 0, states = 0, uniforms = 0, maps = 0, other = 0;
};
CallCounts g_calls;

// Owns the real device and forwards each call to it, adding to g_calls on the way. The comma
// expressions count first and then yield the forwarded call's result. Capability and error
// queries, presenting, read-backs, programs and Finish pass through uncounted. A method added to
// the interface has to be forwarded here as well, and counted if it is to show in the figures.
class CountingDevice final : public IGpuDevice {
public:
    explicit CountingDevice(std::unique_ptr<IGpuDevice> inner) : d_(std::move(inner)) {}
    const GpuCaps& Caps() const override { return d_->Caps(); }
    uint32_t TakeError() override { return d_->TakeError(); }
    bool IsLost() override { return d_->IsLost(); }
    void ForceLost() override { d_->ForceLost(); }
    uint32_t RemovedReason() override { return d_->RemovedReason(); }
    bool ResizeBackBuffer(int w, int h) override { return d_->ResizeBackBuffer(w, h); }
    void BackBufferSize(int* w, int* h) override { d_->BackBufferSize(w, h); }
    bool Present(int interval) override { return d_->Present(interval); }
    bool SetSwapInterval(int interval) override { return d_->SetSwapInterval(interval); }
    int64_t WaitForVBlank() override { return d_->WaitForVBlank(); }
    GpuHandle CreateTexture(const GpuTextureDesc& desc) override { return ++g_calls.other, d_->CreateTexture(desc); }
    void DestroyTexture(GpuHandle t) override { ++g_calls.other, d_->DestroyTexture(t); }
    bool UploadTexture(GpuHandle t, int level, int x, int y, int w, int h, const void* data, int rowBytes) override
    {
        return ++g_calls.other, d_->UploadTexture(t, level, x, y, w, h, data, rowBytes);
    }
    bool ReadTexture(GpuHandle t, int x, int y, int w, int h, void* out) override { return d_->ReadTexture(t, x, y, w, h, out); }
    bool ReadBackBuffer(int x, int y, int w, int h, void* out) override { return d_->ReadBackBuffer(x, y, w, h, out); }
    void ResolveTexture(GpuHandle t) override { ++g_calls.other, d_->ResolveTexture(t); }
    void SetTargets(const GpuHandle colour[kGpuColourTargets], GpuHandle depthOwner) override
    {
        ++g_calls.states, d_->SetTargets(colour, depthOwner);
    }
    void Clear(bool c, const float rgba[4], bool ds, float depth, int stencil) override { ++g_calls.other, d_->Clear(c, rgba, ds, depth, stencil); }
    void ClearViewport(bool c, const float rgba[4], bool depth, float value) override { ++g_calls.other, d_->ClearViewport(c, rgba, depth, value); }
    void SetViewport(int x, int y, int w, int h) override { ++g_calls.states, d_->SetViewport(x, y, w, h); }
    void SetBlend(const GpuBlendDesc& desc) override { ++g_calls.states, d_->SetBlend(desc); }
    void SetDepthStencil(const GpuDepthStencilDesc& desc, int ref) override { ++g_calls.states, d_->SetDepthStencil(desc, ref); }
    void SetRaster(const GpuRasterDesc& desc) override { ++g_calls.states, d_->SetRaster(desc); }
    void SetSampler(int stage, const GpuSamplerDesc& desc) override { ++g_calls.states, d_->SetSampler(stage, desc); }
    void SetTexture(int stage, GpuHandle t) override { ++g_calls.states, d_->SetTexture(stage, t); }
    void SetUniforms(GpuStage stage, int slot, const void* data, size_t bytes) override
    {
        ++g_calls.uniforms, d_->SetUniforms(stage, slot, data, bytes);
    }
    GpuHandle CreateUniformBuffer(size_t bytes) override { return ++g_calls.other, d_->CreateUniformBuffer(bytes); }
    // Filling a uniform buffer counts as an upload; making or destroying one goes to other.
    bool UpdateUniformBuffer(GpuHandle b, const void* data, size_t bytes) override
    {
        return ++g_calls.uniforms, d_->UpdateUniformBuffer(b, data, bytes);
    }
    void BindUniformBuffer(GpuStage stage, int slot, GpuHandle b) override { ++g_calls.uniforms, d_->BindUniformBuffer(stage, slot, b); }
    void DestroyUniformBuffer(GpuHandle b) override { ++g_calls.other, d_->DestroyUniformBuffer(b); }
    GpuHandle CreateVertexBuffer(size_t bytes, bool dynamic) override { return ++g_calls.other, d_->CreateVertexBuffer(bytes, dynamic); }
    void DestroyVertexBuffer(GpuHandle b) override { ++g_calls.other, d_->DestroyVertexBuffer(b); }
    void* MapVertexBuffer(GpuHandle b, size_t offset, size_t bytes, bool discard) override
    {
        return ++g_calls.maps, d_->MapVertexBuffer(b, offset, bytes, discard);
    }
    void UnmapVertexBuffer(GpuHandle b) override { ++g_calls.maps, d_->UnmapVertexBuffer(b); }
    // One call that replaces a map, a write and an unmap, so it counts 1 where the mapped way
    // counts 2.
    bool UpdateVertexBuffer(GpuHandle b, const void* data, size_t bytes) override { return ++g_calls.maps, d_->UpdateVertexBuffer(b, data, bytes); }
    GpuHandle CreateProgram(const char* vs, const char* ps, const GpuProgramBlocks& blocks, std::string* error,
                            GpuStage* failed) override
    {
        return d_->CreateProgram(vs, ps, blocks, error, failed);
    }
    void DestroyProgram(GpuHandle p) override { d_->DestroyProgram(p); }
    void Draw(int topology, GpuHandle program, const GpuVertexLayout& layout, GpuHandle buffer, size_t offset,
              int count) override
    {
        ++g_calls.draws, d_->Draw(topology, program, layout, buffer, offset, count);
    }
    void Finish() override { d_->Finish(); }

private:
    std::unique_ptr<IGpuDevice> d_;
};

// A failed creation is passed on as null. Wrapped, it would look like a working device until the
// first forwarded call went through a null pointer.
std::unique_ptr<IGpuDevice> CountingFactory(int width, int height)
{
    std::unique_ptr<IGpuDevice> inner = Platform_Get()->CreateGpuDevice(width, height, false);
    if (!inner) return nullptr;
    return std::make_unique<CountingDevice>(std::move(inner));
}

// The calls of one frame, as benchmark counters.
template <typename Frame>
void CountOneFrame(benchmark::State& state, Frame&& frame)
{
    // Cleared just before the frame, so calls from set-up and from earlier benchmarks stay out.
    // The frame runs outside the timed loop, and the counters describe this single frame, not an
    // average.
    g_calls = CallCounts{};
    frame();
    state.counters["draws"] = static_cast<double>(g_calls.draws);
    state.counters["states"] = static_cast<double>(g_calls.states);
    state.counters["uniforms"] = static_cast<double>(g_calls.uniforms);
    state.counters["maps"] = static_cast<double>(g_calls.maps);
    state.counters["other"] = static_cast<double>(g_calls.other);
}

// One-time set-up shared by the benchmarks. Each step needs the ones before it, and the first that
// fails returns with ready still false, which makes the benchmarks skip with an error instead of
// drawing without a device.
struct Scene {
    bool ready = false;
    Scene()
    {
        // Has to be set before the GL driver starts, since Mesa reads it from the environment.
        // With it, shaders are compiled afresh and not taken from a disk cache left by an earlier
        // run.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        size_t size = 0;
        const uint8_t* table = EmbeddedImages_BuiltInTable(&size);
        if (!table || !EmbeddedImages_Init(table, size)) return;
        Platform_Install(Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, W, H}, kWindowHidden)) return;
        DebugOverlay_Install();
        // Must come before GR_D3D_Init, so that the device it creates is the counting one.
        GR_D3D_SetDeviceFactory(CountingFactory);
        if (!GR_D3D_Init(W, H, 0) || !GR_D3D_DeviceReady()) return;
        ready = true;
    }
};

// Lets main ask whether the scene exists. Calling TheScene() to find out would itself open the
// window and the device.
bool g_sceneMade = false;
Scene& TheScene()
{
    // Built on the first call, so a run that only lists benchmarks opens no window.
    static Scene scene;
    g_sceneMade = true;
    return scene;
}

std::string Text(int characters)
{
    std::string text;
    // Runs through 90 characters from '!' (33) to 'z' (122) and starts again at the 91st. The
    // space (32) is left out, so no character of the text is blank.
    for (int i = 0; i < characters; ++i) text.push_back(static_cast<char>('!' + i % 90));
    return text;
}

// A clock that only counts: what the overlay's frame costs apart from the two clock reads of
// each marker (a monotonic clock read costs a system call on some virtual machines).
uint64_t g_countedNow = 0;
// Gives 1, 2, 3 and so on, so two reads in a row always differ by one, with no system call.
uint64_t CountedClock() { return ++g_countedNow; }

// One real read shared by each pair of calls: what markers that read the clock once per
// boundary (an end and the next begin together) would cost.
uint64_t g_sharedNow = 0;
bool g_sharedFresh = false;
uint64_t SharedBoundaryClock()
{
    // The flag flips on each call: the first call reads the timer, the second returns the same
    // time, the third reads again. That makes one real read for every two calls. The flag is not
    // reset between runs, so the pairing carries on from wherever the last run stopped.
    g_sharedFresh = !g_sharedFresh;
    if (g_sharedFresh) g_sharedNow = Timer_GetMicroseconds();
    return g_sharedNow;
}

// Draws the same frame for the three overlay benchmarks, which differ only in the clock they pass;
// the gap between their times is therefore the cost of the clock reads.
void OverlayFrames(benchmark::State& state, uint64_t (*clock)())
{
    if (!TheScene().ready) {
        state.SkipWithError("no GL device");
        return;
    }
    const int markers = static_cast<int>(state.range(0));
    const std::string text = Text(static_cast<int>(state.range(1)));
    // Switched on only for this benchmark and cleared at its end, since BM_RawQuads opens and
    // closes scenes through the same calls and must not pay for an overlay.
    g_CommandLine.debugOverlayFlags = kOverlayFps;
    DebugOverlay_SetClock(clock);
    auto frame = [&] {
        GR_D3D_BeginScene();
        // Starts at 1 because the frame is expected to bring one marker of its own: for 1,024
        // markers this adds 1,023 pairs, and the check after the loop wants the full 1,024.
        for (int i = 1; i < markers; ++i) {
            DebugOverlay_BeginMarker(0xFF00FF00u, "m");
            DebugOverlay_EndMarker();
        }
        DebugOverlay_BeginDraw();
        DebugOverlay_DrawText(0, 40, 1, 1, 0xFFFFFFFFu, text.c_str(), -1);
        DebugOverlay_EndDraw();
        GR_D3D_EndScene();
        // Both sides end their frame with Finish, so a pass includes the wait for the device and
        // not just the issuing of calls.
        GR_D3D_Device()->Finish();
    };
    // A first frame outside both the counting and the timing, so work done only once does not show
    // in either.
    frame();
    CountOneFrame(state, frame);
    for (auto _ : state) frame();
    // Looks at what the last frame recorded. If markers were dropped, the frame did less work than
    // its name says, so an error is reported in place of a time.
    if (g_OverlayTiming.count != markers) state.SkipWithError("markers lost");
    // The clock and the flags are global, so they are put back for the next benchmark.
    DebugOverlay_SetClock(nullptr);
    g_CommandLine.debugOverlayFlags = 0;
}

void BM_Overlay(benchmark::State& state) { OverlayFrames(state, nullptr); }
void BM_OverlayCountedClock(benchmark::State& state) { OverlayFrames(state, CountedClock); }
void BM_OverlaySharedBoundaryClock(benchmark::State& state) { OverlayFrames(state, SharedBoundaryClock); }

// Differs from the bars' 0xFF00FF00 and the glyphs' 0xFFFFFFFF, so a pixel that still holds this
// value was not drawn on.
constexpr uint32_t kRawClear = 0xFF112233u;

// The baseline: writes the quads directly into two vertex buffers and draws each buffer with one
// call. It checks once that pixels really change, then counts a frame's calls and times the
// frames.
void BM_RawQuads(benchmark::State& state)
{
    if (!TheScene().ready) {
        state.SkipWithError("no GL device");
        return;
    }
    // This is the CountingDevice made by the factory, so the direct calls below are counted like
    // the overlay's.
    IGpuDevice* device = GR_D3D_Device();
    const int bars = static_cast<int>(state.range(0)), glyphs = static_cast<int>(state.range(1));
    // Six vertices a quad, as two triangles without an index buffer: 1,024 bars take 1,024 * 6 *
    // 16 = 98,304 bytes, and 200 glyphs 200 * 6 * 24 = 28,800.
    const size_t barBytes = static_cast<size_t>(bars) * 6 * sizeof(ColourVertex);
    const size_t glyphBytes = static_cast<size_t>(glyphs) * 6 * sizeof(TexturedVertex);
    GpuHandle barBuffer = device->CreateVertexBuffer(barBytes, true);
    GpuHandle glyphBuffer = device->CreateVertexBuffer(glyphBytes, true);
    GpuVertexLayout colourLayout;
    colourLayout.stride = 16;
    colourLayout.count = 2;
    // In each attribute the second number is the count of components and the last the byte offset
    // in the vertex.
    colourLayout.attribs[0] = {0, 3, GpuAttribKind::Float, 0};
    colourLayout.attribs[1] = {2, 4, GpuAttribKind::UNorm8, 12};
    GpuVertexLayout texturedLayout;
    texturedLayout.stride = 24;
    texturedLayout.count = 3;
    texturedLayout.attribs[0] = {3, 2, GpuAttribKind::Float, 0};
    texturedLayout.attribs[1] = {2, 4, GpuAttribKind::UNorm8, 8};
    texturedLayout.attribs[2] = {0, 3, GpuAttribKind::Float, 12};
    // Plain white texels are enough in place of a font: the cost compared is that of textured
    // quads, not of letter shapes.
    const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    GRTexture* font = GR_D3D_CreateTextureFromPixels(white, 2, 2, nullptr);
    // The quads are given in clip space, so the frame draws with identity matrices: bars 1 pixel
    // wide and 10 high at y 10, glyphs 8 x 12 at y 40, as the overlay draws them.
    constexpr float kBarTop = 1 - 2.0f * 10 / H, kBarBottom = 1 - 2.0f * 20 / H;
    // A pixel row y becomes 1 - 2y / H, since clip space runs from 1 at the top to -1 at the
    // bottom: y 40 gives 0.833 and y 52 gives 0.783.
    constexpr float kGlyphTop = 1 - 2.0f * 40 / H, kGlyphBottom = 1 - 2.0f * 52 / H;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float saved[3][16];
    // Kept so that each frame can put the matrices back; they belong to the shared scene that the
    // overlay benchmarks draw in too.
    for (int m : {kMatrixView, kMatrixProjection, kMatrixWorld}) GR_D3D_GetMatrix(m, saved[m]);
    auto frame = [&] {
        GR_D3D_BeginScene();
        for (int m : {kMatrixView, kMatrixProjection, kMatrixWorld}) GR_D3D_SetMatrix(m, identity);
        // The whole buffer is rewritten each frame, so its old contents can be discarded and the
        // write need not wait for draws still using them.
        auto* b = static_cast<ColourVertex*>(device->MapVertexBuffer(barBuffer, 0, barBytes, true));
        for (int i = 0; i < bars; ++i) {
            // Bars wrap at the right edge: bar 639 ends at clip x 1 and bar 640 is back at -1. Of
            // 1,024 bars, the last 384 lie over the first ones. One pixel is 2 / W wide in clip
            // space.
            const float x0 = static_cast<float>(i % W) / W * 2 - 1, x1 = x0 + 2.0f / W;
            const ColourVertex q[6] = {{x0, kBarTop, 0.5f, 0xFF00FF00u}, {x1, kBarTop, 0.5f, 0xFF00FF00u},
                                       {x1, kBarBottom, 0.5f, 0xFF00FF00u}, {x1, kBarBottom, 0.5f, 0xFF00FF00u},
                                       {x0, kBarBottom, 0.5f, 0xFF00FF00u}, {x0, kBarTop, 0.5f, 0xFF00FF00u}};
            std::memcpy(b + 6 * i, q, sizeof q);
        }
        device->UnmapVertexBuffer(barBuffer);
        auto* g = static_cast<TexturedVertex*>(device->MapVertexBuffer(glyphBuffer, 0, glyphBytes, true));
        for (int i = 0; i < glyphs; ++i) {
            // Glyphs stand 8 pixels apart, so 80 fill the row and the 81st starts again at the
            // left: 200 of them cover the row twice and half of it a third time. 16 / W is 8
            // pixels in clip space.
            const float x0 = static_cast<float>(i * 8 % W) / W * 2 - 1, x1 = x0 + 16.0f / W;
            const TexturedVertex q[6] = {{0, 0, 0xFFFFFFFFu, x0, kGlyphTop, 0.7f}, {1, 0, 0xFFFFFFFFu, x1, kGlyphTop, 0.7f},
                                         {1, 1, 0xFFFFFFFFu, x1, kGlyphBottom, 0.7f}, {1, 1, 0xFFFFFFFFu, x1, kGlyphBottom, 0.7f},
                                         {0, 1, 0xFFFFFFFFu, x0, kGlyphBottom, 0.7f}, {0, 0, 0xFFFFFFFFu, x0, kGlyphTop, 0.7f}};
            std::memcpy(g + 6 * i, q, sizeof q);
        }
        device->UnmapVertexBuffer(glyphBuffer);
        // The draws below go straight to the device, so whatever was set through the GR_D3D calls
        // has to be committed before each of them.
        GR_D3D_SetTexture(0, nullptr);
        GR_D3D_CommitStates(true);
        device->Draw(kPrimTriangles, GR_D3D_BuiltInProgram(BuiltInPair::Colour), colourLayout, barBuffer, 0, bars * 6);
        // The texture changes between the two draws, which is why the states are committed a
        // second time.
        GR_D3D_SetTexture(0, font);
        GR_D3D_CommitStates(true);
        device->Draw(kPrimTriangles, GR_D3D_BuiltInProgram(BuiltInPair::Textured), texturedLayout, glyphBuffer, 0,
                     glyphs * 6);
        for (int m : {kMatrixView, kMatrixProjection, kMatrixWorld}) GR_D3D_SetMatrix(m, saved[m]);
        GR_D3D_EndScene();
        device->Finish();
    };
    // The comparison holds only while this side really draws: one frame over a cleared target
    // must change pixels.
    GR_D3D_BeginScene();
    // Cleared in a scene of its own, because the measured frame does not clear; this clear is thus
    // left out of the counts and the timing.
    GR_D3D_Clear(kRawClear, 1.0f, 0, kClearColour | kClearDepth);
    GR_D3D_EndScene();
    frame();
    int drawn = 0;
    // If the read-back gives null, drawn stays 0 and the benchmark fails just as it would for an
    // empty picture.
    if (uint32_t* px = GR_D3D_ReadPixels(GR_D3D_ScreenTarget(), 0, 0, W, H)) {
        // Each differing pixel adds 1. At the small size the quads cover 16 * 10 + 8 * 96 = 928
        // pixels, but any number above 0 passes.
        for (int i = 0; i < W * H; ++i) drawn += px[i] != kRawClear;
        tw_free(px);
    }
    // After this the timed loop makes no passes, yet the function runs on to its end, so the
    // buffers and the texture are still released.
    if (drawn == 0) state.SkipWithError("the raw quads drew nothing");
    CountOneFrame(state, frame);
    for (auto _ : state) frame();
    // Unbound first, so that stage 0 does not keep naming a texture that is about to be freed.
    GR_D3D_SetTexture(0, nullptr);
    GR_D3D_FreeTexture(font);
    device->DestroyVertexBuffer(barBuffer);
    device->DestroyVertexBuffer(glyphBuffer);
}

// The small size first: the suite runs the first size of each.
BENCHMARK(BM_Overlay)->Args({16, 8})->Args({1024, 200})->Unit(benchmark::kMicrosecond)->UseRealTime();
// Real time, because the driver may work on other threads and waiting in Finish uses little
// processor time; CPU time would miss both.
BENCHMARK(BM_OverlayCountedClock)->Args({16, 8})->Args({1024, 200})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OverlaySharedBoundaryClock)
    ->Args({16, 8})
    ->Args({1024, 200})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_RawQuads)->Args({16, 8})->Args({1024, 200})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Written out in place of BENCHMARK_MAIN because the device, the overlay's hooks and the platform
// have to be taken down in order after the last benchmark.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The device goes before the window that holds its context (made only when a benchmark ran).
    if (g_sceneMade && TheScene().ready) GR_Shutdown();
    // An empty back end and a null factory drop the function pointers set by the scene; the
    // platform goes last, as the device and its window depended on it.
    GR_SetDebugOverlayBackEnd(DebugOverlayBackEnd{});
    GR_D3D_SetDeviceFactory(nullptr);
    Platform_Install(nullptr);
    return 0;
}
