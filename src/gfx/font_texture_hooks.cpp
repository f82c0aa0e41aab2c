/*
 * Fills a table of callbacks with renderer functions and stores it in g_FontTextureHooks, or puts
 * the default table back.
 */
#include "gfx/font_texture_hooks.h"

#include "assets/font.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "script/global_variables.h"

namespace {

uint32_t* CachePixels(int id, int* pitch)
{
    GRTexture* t = Texture_GetHandle(id);
    // Without a CPU copy the answer is null and *pitch stays unset. Otherwise the pitch is the
    // texture's width, counted in pixels, not bytes.
    if (t == nullptr || t->pixels == nullptr) return nullptr;
    *pitch = t->width;
    return t->pixels;
}

}  // namespace

void FontTextures_InstallHooks()
{
    FontTextureHooks h;
    h.createCache = [](int width, int height) { return Texture_CreateEmpty(width, height, false, 0, 0); };
    h.cachePixels = CachePixels;
    h.updateFromCopy = [](int id, int x, int y, int w, int hh) {
        GR_D3D_UpdateTextureFromCopy(Texture_GetHandle(id), x, y, w, hh);
    };
    h.flushBatch = [] { GR_D3D_FlushVertices(); };
    h.free = Texture_Free;
    h.texturePageSize = [] { return g_GameGlobals.fontTexturePageSize; };
    g_FontTextureHooks = h;
}

void FontTextures_RemoveHooks() { g_FontTextureHooks = FontTextureHooks{}; }
