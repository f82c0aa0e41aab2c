/*
 * Draws surfaces by handing their registry textures to the texture drawing calls. Each call looks
 * the record up by surface id, takes the texture id from it and passes the remaining arguments on,
 * turning degrees into radians where an angle is given. Nothing is kept between calls, so a draw
 * after a resize picks up the new texture and size.
 */
#include "gfx/surface_draws.h"

#include "gfx/surfaces.h"
#include "gfx/texture_pages.h"
#include "script/runtime_error.h"

namespace {

constexpr float kRadiansPerDegree = 0.017453292f;

// The surface's texture id; -1 without a record.
int TextureOf(int id) {
    // A record can outlive its texture (Surface_FreeTextureOnly), so -1 also comes back for a
    // surface that still exists.
    const Surface* s = Surface_Find(id);
    return s ? s->texture : -1;
}

}  // namespace

bool Surface_Draw(int id, float x, float y) {
    const int texture = TextureOf(id);
    return texture >= 0 && Texture_DrawSimple(texture, x, y);
}

bool Surface_DrawExt(int id, float x, float y, float xscale, float yscale, float angle, int32_t colour, float alpha) {
    const int texture = TextureOf(id);
    return texture >= 0 &&
           Texture_Draw(texture, 0, 0, x, y, xscale, yscale, angle * kRadiansPerDegree, colour, alpha);
}

bool Surface_DrawStretched(int id, float x, float y, float w, float h, int32_t colour, float alpha) {
    const Surface* s = Surface_Find(id);
    if (!s) return false;
    // Leaves before the division below could meet a zero surface size.
    if (w <= 0 || h <= 0 || s->width <= 0 || s->height <= 0) return true;
    // The stretch becomes a scale: a surface 64 wide drawn 160 wide gets 2.5.
    return Texture_Draw(s->texture, 0, 0, x, y, w / static_cast<float>(s->width), h / static_cast<float>(s->height), 0,
                        colour, alpha);
}

bool Surface_DrawPart(int id, float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                      int32_t colour, float alpha) {
    const int texture = TextureOf(id);
    // A record whose texture was released ends here too, not just an unknown id.
    if (texture < 0) {
        Code_RuntimeError("Trying to use non-existing surface.");
        return false;
    }
    return Texture_DrawPart(texture, left, top, w, h, x, y, xscale, yscale, 0, colour, alpha);
}

bool Surface_DrawGeneral(int id, float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                         float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha) {
    const int texture = TextureOf(id);
    return texture >= 0 && Texture_DrawGeneral(texture, left, top, w, h, x, y, xscale, yscale,
                                               angle * kRadiansPerDegree, c1, c2, c3, c4, alpha);
}

bool Surface_DrawTiled(int id, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft,
                       float areaTop, float areaWidth, float areaHeight, int32_t colour, float alpha) {
    const int texture = TextureOf(id);
    return texture >= 0 && Texture_DrawTiled(texture, 0, 0, x, y, xscale, yscale, tileH, tileV, areaLeft, areaTop,
                                             areaWidth, areaHeight, colour, alpha);
}
