// Sprite and background drawing hooks over the graphics core.
#include "gfx/sprite_draw_hooks.h"

#include "assets/asset_draw.h"
#include "gfx/camera_hooks.h"
#include "core/memory_manager.h"
#include "gfx/bitmap32.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_textures.h"
#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "script/instance.h"
#include "script/runtime_error.h"

namespace {

// The page-entry routines fix a zero target size in place, as the data file's entries allow.
TPageEntry* Mutable(const TPageEntry* e) { return const_cast<TPageEntry*>(e); }

// Culling is off while a surface other than the application surface is the target: what
// is drawn there is not seen through the room's view. The area is what the world, view and
// projection matrices bring into view, those a game sets by hand included; under a perspective
// projection nothing is culled.
bool CullRect(float* ltrb)
{
    const int target = Surface_GetTarget();
    if (target >= 0 && target != g_ApplicationSurface) return false;
    if (!GR_UpdateLocalCullBounds()) return false;
    ltrb[0] = g_LocalCullBounds.left;
    ltrb[1] = g_LocalCullBounds.top;
    ltrb[2] = g_LocalCullBounds.right;
    ltrb[3] = g_LocalCullBounds.bottom;
    return true;
}

void ReadInstance(const CInstance* inst, SpriteInstanceView* out)
{
    out->imageIndex = inst->imageIndex;
    out->x = inst->x;
    out->y = inst->y;
    out->xscale = inst->imageXScale;
    out->yscale = inst->imageYScale;
    out->angle = inst->imageAngle;
    out->blend = static_cast<int32_t>(inst->imageBlend);
    out->alpha = inst->imageAlpha;
}

// A rectangle of a registry texture as drawn, turned into the asset records' 0xAARRGGBB words.
bool ReadTexturePixels(int id, int x, int y, int w, int h, std::vector<uint32_t>* out)
{
    TextureEntry* t = Texture_GetEntry(id);
    if (!t || !t->texture || w <= 0 || h <= 0) return false;
    GR_D3D_FlushVertices();
    uint32_t* block = GR_D3D_ReadPixels(t->texture, x, y, w, h);
    if (!block) return false;
    out->assign(block, block + static_cast<size_t>(w) * static_cast<size_t>(h));
    tw_free(block);
    for (uint32_t& p : *out) p = CBitmap32::SwapRedBlue(p);
    return true;
}

SpriteDrawHooks CoreHooks()
{
    SpriteDrawHooks h;
    h.pageDraw = [](const TPageEntry* e, float xo, float yo, float x, float y, float xs, float ys, float a, int c,
                    float al) { return e && TPE_Draw(Mutable(e), xo, yo, x, y, xs, ys, a, c, al); };
    h.pageDrawSimple = [](const TPageEntry* e, float x, float y) { return e && TPE_DrawSimple(Mutable(e), x, y); };
    h.pageDrawPart = [](const TPageEntry* e, float l, float t, float w, float hh, float x, float y, float xs, float ys,
                        float a, int c, float al) {
        return e && TPE_DrawPart(Mutable(e), l, t, w, hh, x, y, xs, ys, a, c, al);
    };
    h.pageDrawGeneral = [](const TPageEntry* e, float l, float t, float w, float hh, float x, float y, float xs,
                           float ys, float a, int c1, int c2, int c3, int c4, float al) {
        return e && TPE_DrawGeneral(Mutable(e), l, t, w, hh, x, y, xs, ys, a, c1, c2, c3, c4, al);
    };
    h.pageDrawQuad = [](const TPageEntry* e, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                        float y4, int c, float al) {
        return e && TPE_DrawQuad(Mutable(e), x1, y1, x2, y2, x3, y3, x4, y4, c, al);
    };
    h.pageDrawTiled = [](const TPageEntry* e, float xo, float yo, float x, float y, float xs, float ys, bool th,
                         bool tv, float al, float at, float aw, float ah, int c, float a) {
        return e && TPE_DrawTiled(Mutable(e), xo, yo, x, y, xs, ys, th, tv, al, at, aw, ah, c, a);
    };
    h.textureDraw = Texture_Draw;
    h.textureDrawSimple = Texture_DrawSimple;
    h.textureDrawPart = Texture_DrawPart;
    h.textureDrawGeneral = Texture_DrawGeneral;
    h.textureDrawTiled = Texture_DrawTiled;
    h.cullRect = CullRect;
    h.perspectiveCamera = Camera_ActiveIs3D;
    h.readInstance = ReadInstance;
    h.runtimeError = [](const char* text) { Code_RuntimeError("%s", text); };
    return h;
}

// The other kinds' drawers are installed by their own modules and outlive the renderer's.
void KeepOtherDrawers(const SpriteDrawHooks& from, SpriteDrawHooks* to)
{
    to->drawVector = from.drawVector;
    to->drawVectorTiled = from.drawVectorTiled;
    to->drawSkeleton = from.drawSkeleton;
    to->drawNineSlice = from.drawNineSlice;
    to->instanceSkeletonFrames = from.instanceSkeletonFrames;
    to->skeletonFrames = from.skeletonFrames;
}

}  // namespace

void SpriteDraw_InstallHooks()
{
    SpriteDrawHooks h = CoreHooks();
    KeepOtherDrawers(g_SpriteDrawHooks, &h);
    g_SpriteDrawHooks = h;
    g_AssetTextureHooks.readPixels = ReadTexturePixels;
}

void SpriteDraw_RemoveHooks()
{
    SpriteDrawHooks h;
    KeepOtherDrawers(g_SpriteDrawHooks, &h);
    g_SpriteDrawHooks = h;
    g_AssetTextureHooks.readPixels = nullptr;
}
