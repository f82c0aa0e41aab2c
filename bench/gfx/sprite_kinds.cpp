// The three drawn sprite kinds into a 64 x 64 target on the offscreen GL driver, each against a
// raw batch of the same triangles drawn with one program on the same context:
//   - a vector frame (`CSprite::DrawSWF`): one shape of small solid rectangles, each two fill
//     triangles and four fringe edges (two triangles each), 20,000 triangles at full size; the
//     raw side transforms the same points and fringe points and writes the same triangles;
//   - posed skeletons (`Skeleton_Render`): 100 skeletons of 30 region slots, each posed at its
//     own frame before timing; the raw side computes each region's corners from its bone's
//     world transform and writes the same quads;
//   - repeat-mode nine-slices (`CSprite::DrawStretched` through the cached geometry): 1,000
//     draws; the raw side moves the same cached vertices to each draw position;
// and posing alone (animation applied, world transforms), reported as bones per second.
// The tile sizes go up to the named sizes; the smallest runs in the test suite. Times are the
// main thread's CPU time (the small target keeps the rasteriser's share out of the figure);
// each frame ends with a finish of the GPU. Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/graphics_builtins.h"
#include "gfx/nine_slice.h"
#include "gfx/skeleton_fixture.h"
#include "gfx/skeleton_sprite.h"
#include "gfx/texture_registry.h"
#include "gfx/vector_draw.h"
#include "bench_main.h"
#include "platform/platform.h"
#include "raw_quads.h"
#include "support/texture_chunk_writer.h"
#include "support/vector_data_writer.h"

namespace {

constexpr int kSize = 64;
constexpr int kSlots = 30;

using benchraw::Vertex;
struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

GpuVertexLayout ColourLayout()
{
    GpuVertexLayout layout;
    layout.stride = 16;
    layout.count = 2;
    layout.attribs[0] = {0, 3, GpuAttribKind::Float, 0};
    layout.attribs[1] = {2, 4, GpuAttribKind::UNorm8, 12};
    return layout;
}

// The raw side's batch: one dynamic buffer of the batcher's vertex limit, mapped whole with a
// discard, drawn with one program whenever the next piece would not fit and at the end.
template <typename V>
class RawBatch {
public:
    RawBatch(GpuHandle program, const GpuVertexLayout& layout)
        : device_(GR_D3D_Device()), program_(program), layout_(layout),
          buffer_(device_->CreateVertexBuffer(size_t(kMaxBatchVertices) * sizeof(V), true))
    {
    }
    ~RawBatch() { device_->DestroyVertexBuffer(buffer_); }
    // Room for n vertices (n <= the limit).
    V* Take(int n)
    {
        if (!at_ || used_ + n > kMaxBatchVertices) {
            Flush();
            at_ = static_cast<V*>(device_->MapVertexBuffer(buffer_, 0, size_t(kMaxBatchVertices) * sizeof(V), true));
        }
        V* out = at_ + used_;
        used_ += n;
        return out;
    }
    void Flush()
    {
        if (!at_) return;
        device_->UnmapVertexBuffer(buffer_);
        if (used_ > 0) device_->Draw(kPrimTriangles, program_, layout_, buffer_, 0, used_);
        at_ = nullptr;
        used_ = 0;
    }

private:
    IGpuDevice* device_;
    GpuHandle program_;
    GpuVertexLayout layout_;
    GpuHandle buffer_;
    V* at_ = nullptr;
    int used_ = 0;
};

// The vector data: `rects` rectangles of 3 x 2 pixels spread over the target, each with its
// fringe, in one mesh of one solid fill.
pwtest::VectorDataDef VectorScene(int rects)
{
    pwtest::VectorItemDef item;
    item.kind = 1;
    item.id = 1;
    pwtest::VectorSubshapeDef sub;
    pwtest::VectorFillDef fill;
    fill.colour = 0xFF4080C0u;
    sub.fills.push_back(fill);
    pwtest::VectorMeshDef m;
    m.fillStyle = 0;
    for (int r = 0; r < rects; ++r) {
        const float x = float((r * 7) % 61), y = float((r * 13) % 62);
        const float a = x * 20, b = y * 20, c = (x + 3) * 20, d = (y + 2) * 20;
        const uint32_t base = uint32_t(m.fillVertices.size());
        m.fillVertices.insert(m.fillVertices.end(), {{a, b}, {c, b}, {c, d}, {a, d}});
        m.fillOffsets.insert(m.fillOffsets.end(), {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.fillTriangles.push_back(base + i);
        for (uint32_t i : {0u, 1u, 1u, 2u, 2u, 3u, 3u, 0u}) m.fillEdges.push_back(base + i);
    }
    sub.meshes.push_back(std::move(m));
    item.subshapes.push_back(std::move(sub));
    pwtest::VectorDataDef d;
    d.version = 6;
    d.items = {std::move(item)};
    d.bounds[1] = d.bounds[3] = kSize * 20;
    pwtest::VectorFrameDef f;
    f.objects.push_back(pwtest::VectorPlacedDef{});
    d.frames = {f};
    return d;
}

// A skeleton of a root and 30 bones, each the next one's parent, one region slot on each
// showing the test atlas's "square"; the animation turns every bone back and forth.
std::string SkeletonJson()
{
    std::string bones = R"({"name": "root"})", slots, skin, timelines;
    for (int i = 0; i < kSlots; ++i) {
        const std::string name = "b" + std::to_string(i), parent = i ? "b" + std::to_string(i - 1) : "root";
        bones += R"(, {"name": ")" + name + R"(", "parent": ")" + parent + R"(", "x": 1.5, "rotation": 3})";
        slots += std::string(i ? ", " : "") + R"({"name": "s)" + std::to_string(i) + R"(", "bone": ")" + name +
                 R"(", "attachment": "square"})";
        skin += std::string(i ? ", " : "") + R"("s)" + std::to_string(i) + R"(": {"square": {"width": 3, "height": 3}})";
        timelines += std::string(i ? ", " : "") + R"(")" + name +
                     R"(": {"rotate": [{"time": 0, "angle": 0}, {"time": 0.5, "angle": 20, "curve": [0.25, 0, 0.75, 1]}, {"time": 1, "angle": 0}]})";
    }
    return R"({"bones": [)" + bones + R"(], "slots": [)" + slots + R"(], "skins": {"default": {)" + skin +
           R"(}}, "animations": {"wave": {"bones": {)" + timelines + "}}}}";
}

struct Scene {
    bool ready = false;
    // Vector.
    CSprite vector;
    int vectorRects = 0;
    // Skeletons.
    std::unique_ptr<CSkeletonSprite> skeleton;
    std::vector<std::unique_ptr<CSkeletonInstance>> skeletons;
    // Nine-slice.
    int nineTexture = -1;
    TPageEntry nineEntry{};
    CSprite nine;
    CNineSliceData* nineObject = nullptr;

    Scene()
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, kSize, kSize}, kWindowHidden)) return;
        if (!GR_D3D_Init(kSize, kSize, 0) || !GR_D3D_DeviceReady()) return;
        VectorDraw_InstallHooks();
        NineSlice_InstallHooks();
        Skeleton_InstallHooks();

        std::string error;
        std::vector<CSkeletonSprite::Page> pages(1);
        pages[0].bytes = pwtest::PngPageImage(16, 16, std::vector<uint32_t>(16 * 16, 0xFFFFFFFFu));
        pages[0].width = pages[0].height = 16;
        const std::string json = SkeletonJson();
        skeleton = Skeleton_Build(json.data(), json.size(), kAtlas, std::strlen(kAtlas), std::move(pages), &error);
        if (!skeleton || !Skeleton_IsValid(skeleton.get()) || Skeleton_GetPageTexture(skeleton.get(), 0) < 0) return;

        std::vector<uint32_t> texels(12 * 12, 0xFFFFFFFFu);
        nineTexture = Texture_CreateFromPixels(12, 12, texels.data(), static_cast<int>(texels.size() * 4));
        if (nineTexture < 0) return;
        nineEntry = {0, 0, 12, 12, 0, 0, 12, 12, 12, 12, static_cast<int16_t>(nineTexture)};
        nine.width = nine.height = 12;
        nine.xOrigin = nine.yOrigin = 6;
        nine.frameCount = 1;
        nine.pageEntries = {&nineEntry};
        nine.ComputeBoundingRadius();
        nineObject = NineSlice_Create();
        if (!nineObject) return;
        nineObject->left = nineObject->top = nineObject->right = nineObject->bottom = 4;
        for (int& m : nineObject->tileModes) m = 1;  // repeat
        nineObject->enabled = true;
        nine.SetNineSlice(nineObject);
        ready = true;
    }
    ~Scene()
    {
        skeletons.clear();
        skeleton.reset();
        nine.SetNineSlice(nullptr);
        nine.pageEntries.clear();
        vector.Clear();
    }

    bool LoadVector(int rects)
    {
        if (vectorRects == rects) return true;
        vector.Clear();
        const pwtest::Bytes bytes = pwtest::VectorData(VectorScene(rects));
        if (!vector.LoadSWF(bytes.data(), bytes.size(), 0, 0)) return false;
        vectorRects = rects;
        return true;
    }
    // `count` skeletons, each posed at its own frame and place.
    bool MakeSkeletons(int count)
    {
        skeletons.clear();
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<CSkeletonInstance> in(Skeleton_InstanceCreate(skeleton.get()));
            if (!in || !in->skeleton) return false;  // made with the first animation, "wave"
            Skeleton_Pose(in.get(), float(i % 30), float((i * 17) % kSize), float((i * 29) % kSize), 1, 1,
                          float(i * 11 % 360), 30);
            skeletons.push_back(std::move(in));
        }
        return true;
    }
};

std::unique_ptr<Scene> g_scene;  // made by the first benchmark, freed before the device goes

Scene& TheScene()
{
    if (!g_scene) g_scene = std::make_unique<Scene>();
    return *g_scene;
}

bool Ready(benchmark::State& state)
{
    if (TheScene().ready) return true;
    state.SkipWithError("no GL device or scene");
    return false;
}

// ---- vector ---------------------------------------------------------------------------------

void BM_VectorFrame(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    const int rects = static_cast<int>(state.range(0)) / 10;
    if (!s.LoadVector(rects)) {
        state.SkipWithError("vector data refused");
        return;
    }
    g_SwfAntialias = true;
    auto frame = [&] {
        GR_D3D_BeginScene();
        GR_D3D_SetViewport(0, 0, kSize, kSize);
        s.vector.DrawSWF(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
    };
    frame();
    for (auto _ : state) frame();
    state.SetItemsProcessed(state.iterations() * rects * 10);
}

void BM_RawVectorFrame(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    const int rects = static_cast<int>(state.range(0)) / 10;
    if (!s.LoadVector(rects)) {
        state.SkipWithError("vector data refused");
        return;
    }
    const VectorMesh& m = s.vector.vectorSprite->items[0].subshapes[0].meshes[0];
    IGpuDevice* device = GR_D3D_Device();
    std::vector<Vertex16> points(m.fillVertices.size()), fringe(m.fillVertices.size());
    const uint32_t inner = VectorDraw_SolidColour(0xFF4080C0u, 0xFFFFFFFFu, VectorPlaced{});
    const uint32_t outer = VectorDraw_SolidColour(0xFF4080C0u, 0x00FFFFFFu, VectorPlaced{});
    const float g = g_SwfAntialiasLevel;  // fringe width in pixels at scale 1
    GR_D3D_BeginScene();
    GR_D3D_SetViewport(0, 0, kSize, kSize);
    GR_D3D_SetTexture(0, GR_D3D_WhiteTexture());
    GR_D3D_CommitStates(true);
    {
        RawBatch<Vertex16> batch(GR_D3D_BuiltInProgram(BuiltInPair::Colour), ColourLayout());
        for (auto _ : state) {
            // The world transform (twentieths to pixels) of the points and their fringe points.
            for (size_t i = 0; i < m.fillVertices.size(); ++i) {
                const float x = m.fillVertices[i].x * 0.05f, y = m.fillVertices[i].y * 0.05f;
                points[i] = {x, y, 0, inner};
                fringe[i] = {x + m.fillOffsets[i].x * g, y + m.fillOffsets[i].y * g, 0, outer};
            }
            for (size_t t = 0; t + 2 < m.fillTriangles.size(); t += 3) {
                Vertex16* v = batch.Take(3);
                v[0] = points[m.fillTriangles[t]];
                v[1] = points[m.fillTriangles[t + 1]];
                v[2] = points[m.fillTriangles[t + 2]];
            }
            for (size_t e = 0; e + 1 < m.fillEdges.size(); e += 2) {
                const uint16_t i = m.fillEdges[e], j = m.fillEdges[e + 1];
                Vertex16* v = batch.Take(6);
                v[0] = points[i];
                v[1] = points[j];
                v[2] = fringe[i];
                v[3] = fringe[i];
                v[4] = points[j];
                v[5] = fringe[j];
            }
            batch.Flush();
            device->Finish();
        }
    }
    GR_D3D_EndScene();
    state.SetItemsProcessed(state.iterations() * rects * 10);
}

// ---- skeletons --------------------------------------------------------------------------------

void BM_Skeletons(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    const int count = static_cast<int>(state.range(0));
    if (!s.MakeSkeletons(count)) {
        state.SkipWithError("no skeleton state");
        return;
    }
    auto frame = [&] {
        GR_D3D_BeginScene();
        GR_D3D_SetViewport(0, 0, kSize, kSize);
        for (const auto& in : s.skeletons) Skeleton_Render(s.skeleton.get(), *in->skeleton, 0xFFFFFF, 1);
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
    };
    frame();
    for (auto _ : state) frame();
    state.SetItemsProcessed(state.iterations() * count * kSlots * 2);
}

void BM_RawSkeletons(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    const int count = static_cast<int>(state.range(0));
    if (!s.MakeSkeletons(count)) {
        state.SkipWithError("no skeleton state");
        return;
    }
    IGpuDevice* device = GR_D3D_Device();
    GR_D3D_BeginScene();
    GR_D3D_SetViewport(0, 0, kSize, kSize);
    GR_D3D_SetTexture(0, Texture_GetHandle(Skeleton_GetPageTexture(s.skeleton.get(), 0)));
    GR_D3D_CommitStates(true);
    const int order[6] = {0, 1, 2, 2, 3, 0};
    {
        RawBatch<Vertex> batch(GR_D3D_BuiltInProgram(BuiltInPair::Textured), benchraw::TexturedLayout());
        for (auto _ : state) {
            for (const auto& in : s.skeletons) {
                const SkSkeleton& sk = *in->skeleton;
                for (int index : sk.drawOrder) {
                    const SkSlot& slot = sk.slots[size_t(index)];
                    const SkAttachment& a = *slot.attachment;
                    const SkBone& bone = sk.bones[size_t(slot.data->bone)];
                    float corner[8];
                    for (int k = 0; k < 4; ++k) {
                        const float ox = a.offset[2 * k], oy = a.offset[2 * k + 1];
                        corner[2 * k] = ox * bone.a + oy * bone.b + bone.worldX;
                        corner[2 * k + 1] = ox * bone.c + oy * bone.d + bone.worldY;
                    }
                    Vertex* v = batch.Take(6);
                    for (int k : order)
                        *v++ = {a.uvs4[2 * k], a.uvs4[2 * k + 1], 0xFFFFFFFFu, corner[2 * k], corner[2 * k + 1], 0};
                }
            }
            batch.Flush();
            device->Finish();
        }
    }
    GR_D3D_EndScene();
    state.SetItemsProcessed(state.iterations() * count * kSlots * 2);
}

// Posing alone: every skeleton's animation applied at a new frame and its world transforms
// updated; items are bones.
void BM_SkeletonPose(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    const int count = static_cast<int>(state.range(0));
    if (!s.MakeSkeletons(count)) {
        state.SkipWithError("no skeleton state");
        return;
    }
    float frame = 0;
    for (auto _ : state) {
        frame += 0.5f;
        if (frame >= 30) frame = 0;
        for (const auto& in : s.skeletons) Skeleton_Pose(in.get(), frame, 32, 32, 1, 1, 0, 30);
    }
    state.SetItemsProcessed(state.iterations() * count * (kSlots + 1));
}

// ---- nine-slices --------------------------------------------------------------------------------

constexpr float kNineW = 24, kNineH = 20;

void BM_NineSlices(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    const int count = static_cast<int>(state.range(0));
    auto frame = [&] {
        GR_D3D_BeginScene();
        GR_D3D_SetViewport(0, 0, kSize, kSize);
        for (int i = 0; i < count; ++i)
            s.nine.DrawStretched(0, float((i * 7) % 40), float((i * 13) % 44), kNineW, kNineH, 0xFFFFFF, 1);
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
    };
    frame();
    const size_t triangles = s.nineObject->vertices.size() / 3;
    for (auto _ : state) frame();
    state.SetItemsProcessed(state.iterations() * count * static_cast<int64_t>(triangles));
}

void BM_RawNineSlices(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    const int count = static_cast<int>(state.range(0));
    // The same cached triangles the engine side draws from.
    std::vector<NineSliceVertex> cached;
    NineSliceFrame f;
    const TextureEntry* t = Texture_GetEntry(s.nineTexture);
    f.width = f.height = 12;
    f.trimW = f.trimH = 12;
    f.u0 = f.v0 = 0;
    f.u1 = 12 * t->inverseWidth;
    f.v1 = 12 * t->inverseHeight;
    NineSlice_Geometry(*s.nineObject, f, kNineW, kNineH, false, &cached);
    IGpuDevice* device = GR_D3D_Device();
    const int per = static_cast<int>(cached.size());
    GR_D3D_BeginScene();
    GR_D3D_SetViewport(0, 0, kSize, kSize);
    GR_D3D_SetTexture(0, t->texture);
    GR_D3D_CommitStates(true);
    {
        RawBatch<Vertex> batch(GR_D3D_BuiltInProgram(BuiltInPair::Textured), benchraw::TexturedLayout());
        for (auto _ : state) {
            for (int i = 0; i < count; ++i) {
                const float x = float((i * 7) % 40), y = float((i * 13) % 44);
                Vertex* v = batch.Take(per);
                for (const NineSliceVertex& c : cached) *v++ = {c.u, c.v, 0xFFFFFFFFu, x + c.x, y + c.y, 0};
            }
            batch.Flush();
            device->Finish();
        }
    }
    GR_D3D_EndScene();
    state.SetItemsProcessed(state.iterations() * count * (per / 3));
}

BENCHMARK(BM_VectorFrame)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawVectorFrame)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Skeletons)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSkeletons)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SkeletonPose)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NineSlices)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawNineSlices)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return benchmain::Run(argc, argv, [] { g_scene.reset(); Texture_FreeAll(); GR_Shutdown(); });
}
