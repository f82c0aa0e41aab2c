#include "gfx/debug_font_texture.h"

#include <cstring>
#include <vector>

#include "core/embedded_images.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"

GRTexture* g_DebugFontTexture = nullptr;

namespace {

int g_id = -1;

}  // namespace

void GR_CreateDebugFontTexture()
{
    if (g_DebugFontTexture || !GR_D3D_Device()) return;
    uint32_t bytes = 0;
    const uint8_t* image = EmbeddedImages_Image(kEmbeddedFontImage, &bytes);
    const size_t texels = static_cast<size_t>(kEmbeddedFontWidth) * kEmbeddedFontHeight;
    if (!image || bytes < 16 + texels * 4 || std::memcmp(image, "RAW ", 4) != 0) return;
    // Raw texels are bytes R, G, B, A; the back end's pixel words hold red in their lowest byte.
    std::vector<uint32_t> pixels(texels);
    for (size_t i = 0; i < texels; ++i) {
        const uint8_t* p = image + 16 + 4 * i;
        pixels[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    GRTextureInfo info;
    g_DebugFontTexture = GR_D3D_CreateTextureFromPixels(pixels.data(), kEmbeddedFontWidth, kEmbeddedFontHeight, &info);
    if (!g_DebugFontTexture) return;
    // After a device re-creation the listing kept its id: the new texture takes it over.
    if (!Texture_SetBorrowed(g_id, g_DebugFontTexture))
        g_id = Texture_RegisterBorrowed(g_DebugFontTexture, kEmbeddedFontWidth, kEmbeddedFontHeight);
}

void GR_FreeDebugFontTexture()
{
    if (!g_DebugFontTexture) return;
    Texture_WithdrawBorrowed(g_id, g_DebugFontTexture);
    g_id = -1;
    GR_D3D_FreeTexture(g_DebugFontTexture);
    g_DebugFontTexture = nullptr;
}

void GR_ReleaseDebugFontTextureForRecreation()
{
    if (!g_DebugFontTexture) return;
    Texture_SetBorrowed(g_id, nullptr);
    GR_D3D_FreeTexture(g_DebugFontTexture);
    g_DebugFontTexture = nullptr;
}

int GR_DebugFontTextureId()
{
    if (!g_DebugFontTexture) return -1;
    // A cleared table (the game's end) dropped the listing: list the texture again.
    if (Texture_GetHandle(g_id) != g_DebugFontTexture)
        g_id = Texture_RegisterBorrowed(g_DebugFontTexture, kEmbeddedFontWidth, kEmbeddedFontHeight);
    return g_id;
}
