// Sprite and background drawing over the renderer's hooks.
#include "assets/asset_draw.h"

#include <algorithm>
#include <cmath>

#include "assets/background.h"
#include "assets/sprite.h"
#include "core/profiler_core.h"
#include "core/console.h"

// Each hook is tested before its call. An unset one makes that draw do nothing, and no failure is
// logged.
SpriteDrawHooks g_SpriteDrawHooks;
// Non-null only while an instance form draws its skeleton. CSprite::Draw reads it to time a
// skeleton by that instance's own state.
CInstance* g_CurrentDrawInstance = nullptr;

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;
constexpr const char* kNineSliceRefused =
    "This function can't be used to draw sprites that have nine-slice drawing enabled";

const SpriteDrawHooks& H() { return g_SpriteDrawHooks; }

// The number identifies the drawing form and path that failed, for example "4" for a scaled
// instance draw from a plain texture. It is printed before the sprite's name.
void DrawFailed(const CSprite* s, const char* number)
{
    if (!g_LogConsole) return;
    const char* name = s->name ? s->name : "";
    if (number)
        g_LogConsole->Output("Error attempting to draw sprite (%s) %s\n", number, name);
    else
        g_LogConsole->Output("Error attempting to draw sprite %s\n", name);
}

void RefuseNineSlice()
{
    if (H().runtimeError) H().runtimeError(kNineSliceRefused);
}

// The radius test against the culling rectangle; skeleton sprites are never culled, and in
// layers mode a perspective camera sees what the flat rectangle would reject.
bool Visible(int kind, float x, float y, float r)
{
    // Without a culling hook, or when the hook reports no rectangle, everything counts as visible.
    if (kind == SPRITE_SKELETON || !H().cullRect) return true;
    float b[4];
    if (!H().cullRect(b)) return true;
    // The rectangle is held as left, top, right, bottom, and a point may lie up to r outside any
    // edge. With left 0 and x -30, a radius of 20 is rejected (30 > 20) and one of 32 is kept.
    if (b[1] - y <= r && y - b[3] <= r && b[0] - x <= r && x - b[2] <= r) return true;
    return g_LayersMode && H().perspectiveCamera && H().perspectiveCamera();
}

// A frame with no texture yields -1, which goes on to the texture hook as it is.
int TextureOf(const CSprite* s, int frame)
{
    return frame >= 0 && static_cast<size_t>(frame) < s->textureIds.size() ? s->textureIds[static_cast<size_t>(frame)]
                                                                           : -1;
}

// A negative frame turns into a huge size_t and fails the bound, so it gives null just as a frame
// past the end does.
const TPageEntry* EntryOf(const CSprite* s, int frame)
{
    return static_cast<size_t>(frame) < s->pageEntries.size() ? s->pageEntries[static_cast<size_t>(frame)] : nullptr;
}

// Prefers the animation length of the instance's own skeleton state. A negative length from the
// hook means the instance has none, and the sprite's own length is used instead.
float SkeletonTime(const CSprite* s, const CInstance* instance, float subimage)
{
    if (instance && H().instanceSkeletonFrames) {
        const float frames = H().instanceSkeletonFrames(instance);
        if (frames >= 0) return Sprite_WrapIndex(subimage, frames);
    }
    // Without a state of its own the skeleton is posed from its first frame on each draw, at the
    // same rate as these frames are counted, so subimage k of an animation of N frames shows
    // frame k (mod N).
    const float frames = H().skeletonFrames ? H().skeletonFrames(s) : 0.0f;
    return Sprite_WrapIndex(subimage, frames);
}

// Takes one snapshot of the instance's drawing values, so the rest of the draw works from a single
// reading. With no hook set the view keeps its defaults.
SpriteInstanceView ReadInstance(const CInstance* instance)
{
    SpriteInstanceView v;
    if (H().readInstance) H().readInstance(instance, &v);
    return v;
}

// The instance forms' skeleton draw poses the instance's own state, so it is the current
// drawing instance for exactly that call.
void DrawInstanceSkeleton(CSprite* s, CInstance* instance, const SpriteInstanceView& v, float xscale, float yscale,
                          float angle, int colour, float alpha)
{
    if (!H().drawSkeleton) return;
    const float time = SkeletonTime(s, instance, v.imageIndex);
    // Set just around the hook and then reset to null, not to the former value. The time is worked
    // out beforehand, with the instance passed explicitly.
    g_CurrentDrawInstance = instance;
    H().drawSkeleton(s, time, v.x, v.y, xscale, yscale, angle, colour, alpha);
    g_CurrentDrawInstance = nullptr;
}

}  // namespace

// The remainder in C++ keeps the sign of the dividend, so a negative result is moved up by one
// cycle: with 4 frames, 9 gives 1 and -1 gives 3. A count below 1 returns 0 before the division
// could fail.
int Sprite_FrameOfInt(int subimage, int frameCount)
{
    if (frameCount < 1) return 0;
    const int f = subimage % frameCount;
    return f < 0 ? f + frameCount : f;
}

int Sprite_FrameOf(float subimage, int frameCount)
{
    const float whole = std::floor(subimage);
    // Values beyond the int range choose frame 0 rather than overflow the conversion.
    const int i = std::fabs(whole) < 2147483520.0f ? static_cast<int>(whole) : 0;
    return Sprite_FrameOfInt(i, frameCount);
}

namespace {

// Truncates towards zero where Sprite_FrameOf rounds down, so an image index of -0.5 shows frame 0
// here and not the last frame. From -1 downwards it wraps in the same way: -1.2 becomes -1, the
// last frame.
int InstanceFrame(float imageIndex, int frameCount)
{
    const float whole = std::trunc(imageIndex);
    const int i = std::fabs(whole) < 2147483520.0f ? static_cast<int>(whole) : 0;
    return Sprite_FrameOfInt(i, frameCount);
}

}  // namespace

// Picks the path by kind first (vector, skeleton), then nine-slice, then texture pages, then plain
// textures. The other scaled and simple forms keep the same order, so a new kind has to be added
// to each of them.
void CSprite::Draw(float subimage, float x, float y, float xscale, float yscale, float angle, int colour, float alpha)
{
    ProfileScope profile(ProfileSection::SpriteDraw);
    // A sprite with sequence data draws nothing for a negative subimage, whereas other sprites
    // wrap it round to a valid frame.
    if (frameCount < 1 || (sequenceData != 0 && subimage < 0)) return;
    const int frame = Sprite_FrameOf(subimage, frameCount);
    float time = 0;
    if (kind == SPRITE_SKELETON) time = SkeletonTime(this, g_CurrentDrawInstance, subimage);
    // The larger scale magnitude keeps the radius positive for mirrored draws and covers both
    // axes: radius 20 at scales -3 and 1 gives 60.
    const float r = static_cast<float>(boundingRadius) * std::max(std::fabs(xscale), std::fabs(yscale));
    if (!Visible(kind, x, y, r)) return;
    if (kind == SPRITE_VECTOR) {
        if (H().drawVector)
            H().drawVector(this, frame, static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, xscale, yscale,
                           angle, colour, alpha);
        return;
    }
    if (kind == SPRITE_SKELETON) {
        if (H().drawSkeleton) H().drawSkeleton(this, time, x, y, xscale, yscale, angle, colour, alpha);
        return;
    }
    // The nine-slice hook takes a final size in place of scales. A negative scale therefore
    // reaches it as a negative size.
    if (NineSliceEnabled()) {
        if (H().drawNineSlice)
            H().drawNineSlice(this, x, y, static_cast<float>(width) * xscale, static_cast<float>(height) * yscale, angle,
                              colour, alpha, frame, false);
        return;
    }
    // Only the page and texture hooks take radians; the vector, skeleton and nine-slice hooks
    // above receive the angle in degrees.
    const float xo = static_cast<float>(xOrigin), yo = static_cast<float>(yOrigin), rad = angle * kDegToRad;
    // Starts true so that a missing hook is not reported as a failed draw.
    bool ok = true;
    if (!pageEntries.empty()) {
        if (H().pageDraw) ok = H().pageDraw(EntryOf(this, frame), xo, yo, x, y, xscale, yscale, rad, colour, alpha);
    } else if (H().textureDraw) {
        ok = H().textureDraw(TextureOf(this, frame), xo, yo, x, y, xscale, yscale, rad, colour, alpha);
    }
    if (!ok) DrawFailed(this, nullptr);
}

// Takes position, scale, angle, blend and alpha from the instance. Unlike Draw it has no early
// exit for a negative index on sequence sprites, and it truncates the index.
void CSprite::DrawInstance(CInstance* instance)
{
    ProfileScope profile(ProfileSection::SpriteDraw);
    if (frameCount < 1 || !instance) return;
    const SpriteInstanceView v = ReadInstance(instance);
    const int frame = InstanceFrame(v.imageIndex, frameCount);
    const float r = static_cast<float>(boundingRadius) * std::max(std::fabs(v.xscale), std::fabs(v.yscale));
    if (!Visible(kind, v.x, v.y, r)) return;
    if (kind == SPRITE_VECTOR) {
        if (H().drawVector)
            H().drawVector(this, frame, static_cast<float>(xOrigin), static_cast<float>(yOrigin), v.x, v.y, v.xscale,
                           v.yscale, v.angle, v.blend, v.alpha);
        return;
    }
    if (kind == SPRITE_SKELETON) {
        DrawInstanceSkeleton(this, instance, v, v.xscale, v.yscale, v.angle, v.blend, v.alpha);
        return;
    }
    if (NineSliceEnabled()) {
        if (H().drawNineSlice)
            H().drawNineSlice(this, v.x, v.y, static_cast<float>(width) * v.xscale, static_cast<float>(height) * v.yscale,
                              v.angle, v.blend, v.alpha, frame, false);
        return;
    }
    const float xo = static_cast<float>(xOrigin), yo = static_cast<float>(yOrigin), rad = v.angle * kDegToRad;
    if (!pageEntries.empty()) {
        if (H().pageDraw &&
            !H().pageDraw(EntryOf(this, frame), xo, yo, v.x, v.y, v.xscale, v.yscale, rad, v.blend, v.alpha))
            DrawFailed(this, "3");
    } else if (H().textureDraw &&
               !H().textureDraw(TextureOf(this, frame), xo, yo, v.x, v.y, v.xscale, v.yscale, rad, v.blend, v.alpha)) {
        DrawFailed(this, "4");
    }
}

// Draws at scale 1, unrotated, white and opaque, so the culling radius needs no scaling.
void CSprite::DrawSimple(int subimage, float x, float y)
{
    ProfileScope profile(ProfileSection::SpriteDrawSimple);
    if (frameCount < 1 || (sequenceData != 0 && subimage < 0)) return;
    const int frame = Sprite_FrameOfInt(subimage, frameCount);
    if (!Visible(kind, x, y, static_cast<float>(boundingRadius))) return;
    // All bits set, which as an int is -1; the cast makes the conversion from unsigned explicit.
    const int white = static_cast<int>(0xFFFFFFFFu);
    if (kind == SPRITE_VECTOR) {
        if (H().drawVector)
            H().drawVector(this, frame, static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, 1, 1, 0, white,
                           1);
        return;
    }
    if (kind == SPRITE_SKELETON) {
        // The wrapped frame itself serves as the time, so here the skeleton cycles over the
        // sprite's frame count and not over its animation length.
        if (H().drawSkeleton) H().drawSkeleton(this, static_cast<float>(frame), x, y, 1, 1, 0, white, 1);
        return;
    }
    if (NineSliceEnabled()) {
        if (H().drawNineSlice)
            H().drawNineSlice(this, x, y, static_cast<float>(width), static_cast<float>(height), 0, white, 1, frame, false);
        return;
    }
    // The simple hooks take no origin, so it is subtracted here and they receive the top-left
    // corner: x 100 with origin 16 gives 84.
    const float dx = x - static_cast<float>(xOrigin), dy = y - static_cast<float>(yOrigin);
    if (!pageEntries.empty()) {
        if (H().pageDrawSimple && !H().pageDrawSimple(EntryOf(this, frame), dx, dy)) DrawFailed(this, "7");
    } else if (H().textureDrawSimple && !H().textureDrawSimple(TextureOf(this, frame), dx, dy)) {
        DrawFailed(this, "6");
    }
}

// The instance's scale, angle, blend and alpha are ignored; only its position and image index are
// used. A skeleton is still posed from the instance's own state.
void CSprite::DrawInstanceSimple(CInstance* instance)
{
    ProfileScope profile(ProfileSection::SpriteDrawSimple);
    if (frameCount < 1 || !instance) return;
    const SpriteInstanceView v = ReadInstance(instance);
    const int frame = InstanceFrame(v.imageIndex, frameCount);
    if (!Visible(kind, v.x, v.y, static_cast<float>(boundingRadius))) return;
    const int white = static_cast<int>(0xFFFFFFFFu);
    if (kind == SPRITE_VECTOR) {
        if (H().drawVector)
            H().drawVector(this, frame, static_cast<float>(xOrigin), static_cast<float>(yOrigin), v.x, v.y, 1, 1, 0,
                           white, 1);
        return;
    }
    if (kind == SPRITE_SKELETON) {
        DrawInstanceSkeleton(this, instance, v, 1, 1, 0, white, 1);
        return;
    }
    if (NineSliceEnabled()) {
        // Wraps the index as a float before truncating it, while the frame computed above
        // truncates first and wraps after.
        const float wrapped = Sprite_WrapIndex(v.imageIndex, static_cast<float>(frameCount));
        if (H().drawNineSlice)
            H().drawNineSlice(this, v.x, v.y, static_cast<float>(width), static_cast<float>(height), 0, white, 1,
                              InstanceFrame(wrapped, frameCount), false);
        return;
    }
    const float dx = v.x - static_cast<float>(xOrigin), dy = v.y - static_cast<float>(yOrigin);
    if (!pageEntries.empty()) {
        if (H().pageDrawSimple && !H().pageDrawSimple(EntryOf(this, frame), dx, dy)) DrawFailed(this, "9");
    } else if (H().textureDrawSimple && !H().textureDrawSimple(TextureOf(this, frame), dx, dy)) {
        DrawFailed(this, "8");
    }
}

// Draws a rectangle of one frame, for bitmap sprites only. The sprite's origin is not applied and
// there is no culling test, so the hook is called even for a part that lies off screen.
void CSprite::DrawPart(int subimage, float left, float top, float width_, float height_, float x, float y,
                       float xscale, float yscale, int colour, float alpha)
{
    if (frameCount < 1 || (sequenceData != 0 && subimage < 0) || kind != SPRITE_BITMAP) return;
    if (NineSliceEnabled()) {
        RefuseNineSlice();
        return;
    }
    const int frame = Sprite_FrameOfInt(subimage, frameCount);
    if (!pageEntries.empty()) {
        if (H().pageDrawPart &&
            !H().pageDrawPart(EntryOf(this, frame), left, top, width_, height_, x, y, xscale, yscale, 0, colour, alpha))
            DrawFailed(this, "12");
    } else if (H().textureDrawPart && !H().textureDrawPart(TextureOf(this, frame), left, top, width_, height_, x, y,
                                                           xscale, yscale, 0, colour, alpha)) {
        DrawFailed(this, "13");
    }
}

// The four colours go to the hook in the order given. As in DrawPart the origin is not applied:
// the rectangle turns about (x, y), which is its own corner.
void CSprite::DrawGeneral(int subimage, float left, float top, float width_, float height_, float x, float y,
                          float xscale, float yscale, float angle, int c1, int c2, int c3, int c4, float alpha)
{
    if (frameCount < 1 || (sequenceData != 0 && subimage < 0) || kind != SPRITE_BITMAP) return;
    if (NineSliceEnabled()) {
        RefuseNineSlice();
        return;
    }
    const int frame = Sprite_FrameOfInt(subimage, frameCount);
    const float rad = angle * kDegToRad;
    // The centre of the drawn rectangle moves with each axis's own scale, and its radius
    // grows with the larger magnitude: a mirrored draw lies on the other side of (x, y).
    const float c = std::cos(rad), s = std::sin(rad);
    // For a 40 by 20 part at scale 1, angle 0 puts the centre at (x + 20, y + 10). At 90 degrees
    // it is (x + 10, y - 20), since y grows downwards and positive angles turn counter-clockwise.
    const float hx = width_ / 2 * xscale, hy = height_ / 2 * yscale;
    const float cx = x + c * hx + s * hy, cy = y - (s * hx - c * hy);
    // Half the diagonal times the larger scale, so the circle encloses the rectangle at any angle:
    // 30 by 40 at scale 2 gives 50.
    const float r = std::sqrt(width_ * width_ + height_ * height_) * std::max(std::fabs(xscale), std::fabs(yscale)) / 2;
    if (!Visible(kind, cx, cy, r)) return;
    if (!pageEntries.empty()) {
        if (H().pageDrawGeneral && !H().pageDrawGeneral(EntryOf(this, frame), left, top, width_, height_, x, y, xscale,
                                                        yscale, rad, c1, c2, c3, c4, alpha))
            DrawFailed(this, "14");
    } else if (H().textureDrawGeneral && !H().textureDrawGeneral(TextureOf(this, frame), left, top, width_, height_, x,
                                                                 y, xscale, yscale, rad, c1, c2, c3, c4, alpha)) {
        DrawFailed(this, "15");
    }
}

// Places the frame on four free corners, which only the page hook supports; a sprite without page
// entries returns silently. No culling is done, as the corners need not lie near any one point.
void CSprite::DrawPos(int subimage, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      int colour, float alpha)
{
    if (frameCount < 1 || (sequenceData != 0 && subimage < 0)) return;
    if (NineSliceEnabled()) {
        RefuseNineSlice();
        return;
    }
    if (pageEntries.empty()) return;
    const int frame = Sprite_FrameOfInt(subimage, frameCount);
    if (H().pageDrawQuad && !H().pageDrawQuad(EntryOf(this, frame), x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha))
        DrawFailed(this, "5");
}

// Fits the whole frame into the given size with its top-left corner at (x, y), so the hooks get an
// origin of 0. Skeletons are left out.
void CSprite::DrawStretched(int subimage, float x, float y, float width_, float height_, int colour, float alpha)
{
    if (frameCount < 1 || (sequenceData != 0 && subimage < 0) || kind == SPRITE_SKELETON) return;
    const int frame = Sprite_FrameOfInt(subimage, frameCount);
    if (kind == SPRITE_VECTOR) {
        // The zero tests protect the divisions that turn the wanted size into scales.
        if (H().drawVector && width != 0 && height != 0)
            H().drawVector(this, frame, 0, 0, x, y, width_ / static_cast<float>(width),
                           height_ / static_cast<float>(height), 0, colour, alpha);
        return;
    }
    if (NineSliceEnabled()) {
        // Gets the target size directly, with no scale worked out, and is the one nine-slice call
        // here whose last argument is true.
        if (H().drawNineSlice) H().drawNineSlice(this, x, y, width_, height_, 0, colour, alpha, frame, true);
        return;
    }
    // Written as negated comparisons so that a NaN size is refused along with zero and negative
    // ones. Past this point a 32 pixel wide sprite stretched to 96 gets a scale of 3.
    if (!(width_ > 0) || !(height_ > 0) || width == 0 || height == 0) return;
    const float xs = width_ / static_cast<float>(width), ys = height_ / static_cast<float>(height);
    if (!pageEntries.empty()) {
        if (H().pageDraw && !H().pageDraw(EntryOf(this, frame), 0, 0, x, y, xs, ys, 0, colour, alpha))
            DrawFailed(this, "10");
    } else if (H().textureDraw && !H().textureDraw(TextureOf(this, frame), 0, 0, x, y, xs, ys, 0, colour, alpha)) {
        DrawFailed(this, "11");
    }
}

// Repetition is left entirely to the hooks, which receive the area and the two direction switches.
// The radius test is not used, since one copy's position says nothing about where the others fall.
void CSprite::DrawTiled(int subimage, float x, float y, float xscale, float yscale, bool tileH, bool tileV,
                        float areaLeft, float areaTop, float areaWidth, float areaHeight, int colour, float alpha)
{
    if (frameCount < 1 || (sequenceData != 0 && subimage < 0) || kind == SPRITE_SKELETON) return;
    const int frame = Sprite_FrameOfInt(subimage, frameCount);
    if (kind == SPRITE_VECTOR) {
        // The vector hook is given no origin, unlike the page and texture hooks below.
        if (H().drawVectorTiled)
            H().drawVectorTiled(this, frame, x, y, xscale, yscale, tileH, tileV, areaLeft, areaTop, areaWidth,
                                areaHeight, colour, alpha);
        return;
    }
    if (NineSliceEnabled()) {
        RefuseNineSlice();
        return;
    }
    const float xo = static_cast<float>(xOrigin), yo = static_cast<float>(yOrigin);
    if (!pageEntries.empty()) {
        if (H().pageDrawTiled && !H().pageDrawTiled(EntryOf(this, frame), xo, yo, x, y, xscale, yscale, tileH, tileV,
                                                    areaLeft, areaTop, areaWidth, areaHeight, colour, alpha))
            DrawFailed(this, "16");
    } else if (H().textureDrawTiled &&
               !H().textureDrawTiled(TextureOf(this, frame), xo, yo, x, y, xscale, yscale, tileH, tileV, areaLeft,
                                     areaTop, areaWidth, areaHeight, colour, alpha)) {
        DrawFailed(this, "17");
    }
}

// ---- backgrounds ---------------------------------------------------------------------------------

void Background_DrawGeneral(CBackground* b, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, int c1, int c2, int c3, int c4, float alpha)
{
    if (!b) return;
    const float rad = angle * kDegToRad;
    // A page entry takes precedence over the background's own texture. Backgrounds have no frames
    // or kinds to choose from, and the hook's result is not logged.
    if (b->pageEntry) {
        if (H().pageDrawGeneral)
            H().pageDrawGeneral(b->pageEntry, left, top, width, height, x, y, xscale, yscale, rad, c1, c2, c3, c4, alpha);
    } else if (H().textureDrawGeneral) {
        H().textureDrawGeneral(b->texture, left, top, width, height, x, y, xscale, yscale, rad, c1, c2, c3, c4, alpha);
    }
}

// Passes a rotation of 0 and leaves out the culling test, as the sprite form does. A null
// background draws nothing.
void Background_DrawPart(CBackground* b, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, int colour, float alpha)
{
    if (!b) return;
    if (b->pageEntry) {
        if (H().pageDrawPart) H().pageDrawPart(b->pageEntry, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
    } else if (H().textureDrawPart) {
        H().textureDrawPart(b->texture, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
    }
}

// The origin is 0 on both axes, so (x, y) is the top-left corner of a tile, where the sprite form
// offsets by the sprite's origin.
void Background_DrawTiled(CBackground* b, float x, float y, float xscale, float yscale, bool tileH, bool tileV,
                          float areaLeft, float areaTop, float areaWidth, float areaHeight, int colour, float alpha)
{
    if (!b) return;
    if (b->pageEntry) {
        if (H().pageDrawTiled)
            H().pageDrawTiled(b->pageEntry, 0, 0, x, y, xscale, yscale, tileH, tileV, areaLeft, areaTop, areaWidth,
                              areaHeight, colour, alpha);
    } else if (H().textureDrawTiled) {
        H().textureDrawTiled(b->texture, 0, 0, x, y, xscale, yscale, tileH, tileV, areaLeft, areaTop, areaWidth,
                             areaHeight, colour, alpha);
    }
}
