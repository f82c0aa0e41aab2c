// sprite_add of a side x side PNG strip of 16 frames (the argument is the side) against libpng
// decoding the same file plus one GPU upload per frame. The engine side reads the file through the
// save area, decodes, cuts the strip through 32-bit bitmaps, makes each frame's texture and page
// entry, box and masks, and then has each texture's GPU copy made as a first draw would; the
// reference reads the file, decodes it with libpng's row reader into RGBA and uploads
// each frame's rectangle as one texture. Both free what they made every iteration.
// Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/page_entry.h"
#include "assets/sprite.h"
#include "gfx/bitmap32.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/sprite_create.h"
#include "gfx/texture_registry.h"
#include "io/save_area.h"
#include "platform/platform.h"

namespace {

constexpr int kFrames = 16;

std::string& Root()
{
    static std::string root;
    return root;
}

struct Setup {
    bool ready = false;
    Setup()
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        char pattern[] = "/tmp/pw_bench_sprite_add_XXXXXX";
        if (!mkdtemp(pattern)) return;
        Root() = std::string(pattern) + "/";
        static const SaveAreaPlaces places = {[] { return Root().c_str(); }, [] { return Root().c_str(); }, nullptr,
                                              nullptr};
        LoadSave_SetPlaces(&places);
        Platform_Install(Platform_CreateSDL());
        if (!Platform_Get()->Init() || !Platform_Get()->CreateWindow({0, 0, 64, 64}, kWindowHidden)) return;
        GR_D3D_InitDevice(64, 64, 0);
        if (!GR_D3D_DeviceReady()) return;
        // The engine's own hooks: frames (0xAARRGGBB) become registry textures.
        g_AssetTextureHooks.createFromPixels = [](int w, int h, const uint32_t* px) {
            std::vector<uint32_t> rgba(px, px + static_cast<size_t>(w) * static_cast<size_t>(h));
            for (uint32_t& p : rgba) p = CBitmap32::SwapRedBlue(p);
            return Texture_CreateFromPixels(w, h, rgba.data(), static_cast<int>(rgba.size() * 4));
        };
        g_AssetTextureHooks.free = Texture_Free;
        ready = true;
    }
    ~Setup() { std::filesystem::remove_all(Root()); }
};

Setup& TheSetup()
{
    static Setup s;
    return s;
}

// A side x side RGBA PNG of noisy blocks, written once per size; its name.
std::string StripFile(int side)
{
    const std::string name = "strip" + std::to_string(side) + ".png";
    const std::string path = Root() + name;
    if (std::filesystem::exists(path)) return name;
    std::vector<uint32_t> px(static_cast<size_t>(side) * static_cast<size_t>(side));
    uint32_t seed = 12345;
    for (size_t i = 0; i < px.size(); ++i) {
        if (i % 7 == 0) seed = seed * 1103515245u + 12345u;
        px[i] = (seed >> 8) | 0xFF000000u;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(side);
    image.height = static_cast<png_uint_32>(side);
    image.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr);
    return name;
}

// libpng's row reader straight into RGBA words, with the usual expansions of palette, grey and
// 16-bit images.
bool DecodeRgba(const std::vector<char>& bytes, std::vector<uint32_t>* out, int* width, int* height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    struct Source {
        const char* p;
        size_t left;
    } source{bytes.data(), bytes.size()};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, [](png_structp s, png_bytep data, png_size_t n) {
        auto* src = static_cast<Source*>(png_get_io_ptr(s));
        if (n > src->left) png_error(s, "short");
        std::copy_n(src->p, n, reinterpret_cast<char*>(data));
        src->p += n;
        src->left -= n;
    });
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    *width = static_cast<int>(png_get_image_width(png, info));
    *height = static_cast<int>(png_get_image_height(png, info));
    out->resize(static_cast<size_t>(*width) * static_cast<size_t>(*height));
    std::vector<png_bytep> rows(static_cast<size_t>(*height));
    for (int y = 0; y < *height; ++y) rows[static_cast<size_t>(y)] = reinterpret_cast<png_bytep>(out->data() + static_cast<size_t>(y) * *width);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void Upload(int id)
{
    if (const TextureEntry* e = Texture_GetEntry(id)) GR_D3D_EnsureTextureOnGPU(e->texture, true, 1);
}

void BM_SpriteAdd(benchmark::State& state)
{
    if (!TheSetup().ready) return state.SkipWithError("no GPU device");
    const std::string file = StripFile(static_cast<int>(state.range(0)));
    SpriteLoadParams p;
    p.imageCount = kFrames;
    for (auto _ : state) {
        const int index = Sprite_AddFromFile(file.c_str(), p);
        if (index < 0) return state.SkipWithError("sprite_add failed");
        for (int32_t id : Sprite_Get(index)->textureIds) Upload(id);
        GR_D3D_Device()->Finish();
        Sprite_Delete(index);
    }
}

void BM_LibpngAndUploads(benchmark::State& state)
{
    if (!TheSetup().ready) return state.SkipWithError("no GPU device");
    const std::string path = Root() + StripFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int width = 0, height = 0;
        std::vector<uint32_t> px;
        if (!DecodeRgba(bytes, &px, &width, &height)) return state.SkipWithError("libpng refused the file");
        const int w = width / kFrames, h = height;
        std::vector<uint32_t> frame(static_cast<size_t>(w) * static_cast<size_t>(h));
        std::vector<int> ids;
        for (int f = 0; f < kFrames; ++f) {
            for (int y = 0; y < h; ++y)
                std::copy_n(px.data() + static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(f * w), w,
                            frame.data() + static_cast<size_t>(y) * w);
            ids.push_back(Texture_CreateFromPixels(w, h, frame.data(), static_cast<int>(frame.size() * 4)));
            Upload(ids.back());
        }
        GR_D3D_Device()->Finish();
        for (int id : ids) Texture_Free(id);
    }
}

}  // namespace

BENCHMARK(BM_SpriteAdd)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpngAndUploads)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
