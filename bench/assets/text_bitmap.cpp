// Bitmap-font text a frame on the offscreen GL driver (256 x 256 view): 1,000 lines of 80
// characters, as 100 texts of ten lines each broken by the wrap width, drawn with
// GR_Text_Draw. The raw side writes the same glyph quads (same maths, glyphs found in a
// plain table) into one mapped buffer on the same context and draws them with the same
// program in one draw. Reports glyphs per second through items per second. Each frame ends
// with a finish of the GPU; times are wall-clock. Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "assets/font.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/text_draw.h"
#include "gfx/texture_registry.h"
#include "platform/platform.h"
#include "raw_quads.h"
#include "text_font_fixture.h"

namespace {

constexpr int kTexts = 100, kLinesPerText = 10, kLineChars = 80, kAdvance = 6, kGlyphH = 9;

using benchraw::Vertex;

struct Scene {
    int texture = -1;
    pwtest::FontImage image;
    std::vector<std::string> texts;
    // Characters each line draws: its trailing spaces go at the break.
    std::vector<int> drawn;
    int glyphs = 0;
    bool ready = false;

    Scene()
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, 256, 256}, kWindowHidden)) return;
        if (!GR_D3D_Init(256, 256, 0) || !GR_D3D_DeviceReady()) return;
        std::vector<uint32_t> page(256 * 128, 0xFFFFFFFFu);
        texture = Texture_CreateFromPixels(256, 128, page.data(), static_cast<int>(page.size() * 4));
        // Printable ASCII in 16 x 16 cells, 5 x 9 glyphs advancing 6.
        pwtest::FontSpec spec;
        spec.page = {0, 0, 256, 128, 0, 0, 256, 128, 256, 128, static_cast<int16_t>(texture)};
        for (int c = 32; c < 127; ++c)
            spec.glyphs.push_back({static_cast<uint16_t>(c), static_cast<int16_t>((c % 16) * 16 + 1),
                                   static_cast<int16_t>((c / 16 - 2) * 16 + 1), 5, kGlyphH, kAdvance, 0, {}});
        std::string error;
        if (!image.Load(spec, &error)) return;
        GR_Text_SetFont(0);
        // Words of 1 to 9 letters; each line is exactly 80 characters, its last one a space the
        // breaking drops, so a wrap width of 80 advances breaks the text into its lines.
        unsigned seed = 7;
        for (int t = 0; t < kTexts; ++t) {
            std::string text;
            for (int l = 0; l < kLinesPerText; ++l) {
                std::string line;
                while (line.size() < kLineChars - 1) {
                    seed = seed * 1103515245u + 12345u;
                    size_t word = 1 + (seed >> 16) % 9;
                    if (line.size() + word > kLineChars - 1) word = kLineChars - 1 - line.size();
                    for (size_t k = 0; k < word; ++k) line.push_back(static_cast<char>('a' + (seed >> (k + 3)) % 26));
                    if (line.size() < kLineChars - 1) line.push_back(' ');
                }
                line.push_back(' ');
                int visible = kLineChars;
                while (visible > 0 && line[static_cast<size_t>(visible - 1)] == ' ') --visible;
                drawn.push_back(visible);
                glyphs += visible;
                text += line;
            }
            texts.push_back(text);
        }
        ready = true;
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

void Text(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    auto frame = [&] {
        GR_D3D_BeginScene();
        GR_D3D_SetViewport(0, 0, 256, 256);
        for (int t = 0; t < kTexts; ++t)
            GR_Text_Draw(static_cast<float>(t % 4), static_cast<float>(t % 8), s.texts[static_cast<size_t>(t)].c_str(),
                         -1, kLineChars * kAdvance);
        GR_D3D_EndScene();
        GR_D3D_Device()->Finish();
    };
    frame();
    const int drawsBefore = GR_D3D_BatchStats().drawCalls;
    for (auto _ : state) frame();
    state.SetItemsProcessed(state.iterations() * s.glyphs);
    state.counters["draws_per_frame"] =
        static_cast<double>(GR_D3D_BatchStats().drawCalls - drawsBefore) / static_cast<double>(state.iterations());
}

void Raw(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    IGpuDevice* device = GR_D3D_Device();
    const size_t bytes = size_t(s.glyphs) * 6 * sizeof(Vertex);
    GpuHandle buffer = device->CreateVertexBuffer(bytes, true);
    const GpuVertexLayout layout = benchraw::TexturedLayout();
    GpuHandle program = GR_D3D_BuiltInProgram(BuiltInPair::Textured);
    const TextureEntry* t = Texture_GetEntry(s.texture);
    GR_D3D_BeginScene();
    GR_D3D_SetViewport(0, 0, 256, 256);
    GR_D3D_SetTexture(0, t->texture);
    GR_D3D_CommitStates(true);
    for (auto _ : state) {
        auto* v = static_cast<Vertex*>(device->MapVertexBuffer(buffer, 0, bytes, true));
        for (int k = 0; k < kTexts; ++k) {
            const std::string& text = s.texts[static_cast<size_t>(k)];
            float y = static_cast<float>(k % 8);
            for (int l = 0; l < kLinesPerText; ++l, y += kGlyphH) {
                float x = static_cast<float>(k % 4);
                const int visible = s.drawn[static_cast<size_t>(k * kLinesPerText + l)];
                for (int c = 0; c < visible; ++c, v += 6) {
                    const int ch = static_cast<unsigned char>(text[static_cast<size_t>(l * kLineChars + c)]);
                    const float gx = static_cast<float>((ch % 16) * 16 + 1), gy = static_cast<float>((ch / 16 - 2) * 16 + 1);
                    benchraw::WriteTurnedQuad(v, x - 1, y - 1, 0, 0, 7, kGlyphH + 2, 0, (gx - 1) * t->inverseWidth,
                                              (gy - 1) * t->inverseHeight, (gx + 6) * t->inverseWidth,
                                              (gy + kGlyphH + 1) * t->inverseHeight);
                    x += kAdvance;
                }
            }
        }
        device->UnmapVertexBuffer(buffer);
        device->Draw(kPrimTriangles, program, layout, buffer, 0, s.glyphs * 6);
        device->Finish();
    }
    GR_D3D_EndScene();
    device->DestroyVertexBuffer(buffer);
    state.SetItemsProcessed(state.iterations() * s.glyphs);
}

void BM_TextDraw_Bitmap(benchmark::State& state) { Text(state); }
void BM_RawGlyphQuads(benchmark::State& state) { Raw(state); }

BENCHMARK(BM_TextDraw_Bitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawGlyphQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    GR_Text_Shutdown();
    Font_FreeAll();
    Texture_FreeAll();
    GR_Shutdown();
    Platform_Install(nullptr);
    return 0;
}
