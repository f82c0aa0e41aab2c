// Drawing of sprites and backgrounds: frame choice, culling by bounding radius, the
// dispatch to the kind's drawer and the numbered failure lines. The quads themselves are the
// renderer's; it sits above this library and installs `g_SpriteDrawHooks` when it starts
// (the vector, skeleton and nine-slice drawers install their entries when they land).
// Owns: the hook table and the current drawing instance (set around an instance's own draw
// so that skeleton drawing can pose that instance's state).
// Invariant: a null hook is never called; with no hooks installed every draw does nothing.
// Main thread only, during drawing.
#pragma once

#include <cstdint>

#include "assets/page_entry.h"

class CSprite;
class CBackground;
class CInstance;

// What an instance's default drawing reads of it (filled by the script side's reader).
struct SpriteInstanceView {
    float imageIndex = 0;
    float x = 0, y = 0;
    float xscale = 1, yscale = 1;
    float angle = 0;  // degrees
    int32_t blend = 0xFFFFFF;
    float alpha = 1;
};

struct SpriteDrawHooks {
    // The page-entry and whole-texture quads; angles in radians. False: the texture is not
    // valid or not loaded.
    bool (*pageDraw)(const TPageEntry* e, float xorig, float yorig, float x, float y, float xscale, float yscale,
                     float angle, int colour, float alpha) = nullptr;
    bool (*pageDrawSimple)(const TPageEntry* e, float x, float y) = nullptr;
    bool (*pageDrawPart)(const TPageEntry* e, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, int colour, float alpha) = nullptr;
    bool (*pageDrawGeneral)(const TPageEntry* e, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, int c1, int c2, int c3, int c4,
                            float alpha) = nullptr;
    bool (*pageDrawQuad)(const TPageEntry* e, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, int colour, float alpha) = nullptr;
    bool (*pageDrawTiled)(const TPageEntry* e, float xorig, float yorig, float x, float y, float xscale, float yscale,
                          bool tileH, bool tileV, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                          int colour, float alpha) = nullptr;
    bool (*textureDraw)(int id, float xorig, float yorig, float x, float y, float xscale, float yscale, float angle,
                        int colour, float alpha) = nullptr;
    bool (*textureDrawSimple)(int id, float x, float y) = nullptr;
    bool (*textureDrawPart)(int id, float left, float top, float width, float height, float x, float y, float xscale,
                            float yscale, float angle, int colour, float alpha) = nullptr;
    bool (*textureDrawGeneral)(int id, float left, float top, float width, float height, float x, float y,
                               float xscale, float yscale, float angle, int c1, int c2, int c3, int c4,
                               float alpha) = nullptr;
    bool (*textureDrawTiled)(int id, float xorig, float yorig, float x, float y, float xscale, float yscale,
                             bool tileH, bool tileV, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                             int colour, float alpha) = nullptr;

    // The culling rectangle {left, top, right, bottom} in model space, refreshed when stale;
    // false when culling is off (a surface is the draw target). Unset: nothing is culled.
    bool (*cullRect)(float* ltrb) = nullptr;
    // Layers mode with an active camera whose projection is not two-dimensional.
    bool (*perspectiveCamera)() = nullptr;

    // An instance's drawing fields.
    void (*readInstance)(const CInstance* instance, SpriteInstanceView* out) = nullptr;

    // The other kinds and nine-slice drawing (angles in degrees).
    void (*drawVector)(CSprite* sprite, int frame, float xorig, float yorig, float x, float y, float xscale,
                       float yscale, float angle, int colour, float alpha) = nullptr;
    void (*drawVectorTiled)(CSprite* sprite, int frame, float x, float y, float xscale, float yscale, bool tileH,
                            bool tileV, float areaLeft, float areaTop, float areaWidth, float areaHeight, int colour,
                            float alpha) = nullptr;
    void (*drawSkeleton)(CSprite* sprite, float time, float x, float y, float xscale, float yscale, float angle,
                         int colour, float alpha) = nullptr;
    // ignoreOrigin: the stretched draw places the frame's top-left corner at (x, y).
    void (*drawNineSlice)(CSprite* sprite, float x, float y, float width, float height, float angle, int colour,
                          float alpha, int frame, bool ignoreOrigin) = nullptr;
    // Skeleton timing: the animation length in frames of an instance's own skeleton state
    // (below 0: it has none), and the length in frames of the sprite's first animation at the
    // rate its skeleton is posed at (below 0: no skeleton data).
    float (*instanceSkeletonFrames)(const CInstance* instance) = nullptr;
    float (*skeletonFrames)(const CSprite* sprite) = nullptr;

    // The one runtime error report.
    void (*runtimeError)(const char* text) = nullptr;
};
extern SpriteDrawHooks g_SpriteDrawHooks;

// The current drawing instance: set by the room drawer and "draw_self" around their draws.
extern CInstance* g_CurrentDrawInstance;

// The frame a float subimage selects in `CSprite::Draw` (floor, then mod count made
// non-negative), and the one an integer or instance index selects (truncation).
int Sprite_FrameOf(float subimage, int frameCount);
int Sprite_FrameOfInt(int subimage, int frameCount);

void Background_DrawGeneral(CBackground* background, float left, float top, float width, float height, float x,
                            float y, float xscale, float yscale, float angle, int c1, int c2, int c3, int c4,
                            float alpha);
void Background_DrawPart(CBackground* background, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, int colour, float alpha);
void Background_DrawTiled(CBackground* background, float x, float y, float xscale, float yscale, bool tileH,
                          bool tileV, float areaLeft, float areaTop, float areaWidth, float areaHeight, int colour,
                          float alpha);
