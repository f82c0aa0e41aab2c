// Nine-slice sprites: the script object "NineSlice" (`CNineSliceData`, object kind 20) that
// carries a sprite's slice widths, switch and tile modes with its geometry cache, the
// sprite's collector proxy (`Sprite_GCProxy`) that keeps an attached object alive, the
// geometry of the nine regions (stretched, repeated, mirrored, shown once or hidden), the
// direct 54-vertex draw and the cached draw, and the hooks this module installs below it (the
// sprite records' make/attach/release hooks and the nine-slice drawer).
// Invariants: a sprite's proxy exists only while the collector runs and the sprite has an
// object; slices are used clamped to the frame (left and top within the frame, right and
// bottom within what they leave), so no division by an empty centre and no NaN vertex; a
// cache whose object is not stale holds the triangles of its recorded width, height, sprite
// and frame (and, for a draw larger than the view, of its recorded window); a tiled draw lays
// only the tiles the view can show, and no more than the tiled draws' bound.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "assets/sprite.h"
#include "script/object_base.h"

// One vertex of the geometry: position relative to the draw position before the origin
// offset (axes already mirrored), texture coordinate.
struct NineSliceVertex {
    float x, y, u, v;
};

// What the geometry needs to know of one frame: the sprite's size, the rectangle of the frame
// that holds pixels (its trim; the whole frame when untrimmed) and where that rectangle lies
// on its texture, in texture coordinates.
struct NineSliceFrame {
    float width = 1, height = 1;
    float trimX = 0, trimY = 0, trimW = 1, trimH = 1;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// The triangles of a draw of width w and height h (signed: negative mirrors that axis).
// direct: all regions stretched, exactly 54 vertices (empty regions as degenerate quads);
// else the tile modes apply and empty or hidden regions are left out. `window` {left, top,
// right, bottom} in the geometry's own axes (null: none) keeps only the tiles that reach into
// it; with `port` too (the four corners in turn, x then y, of the area the view shows, in the
// same axes) each row keeps only the tiles that meet that quadrilateral, so a turned draw lays
// about one tile a port pixel. The tiles laid in all keep to TiledDraw_MostTiles() and 65,536
// an axis. Appends to `out` (null: only counts) and answers the tiles laid; with `flush`, hands
// `out` over whenever it holds a piece of kNineSlicePieceTiles tiles (flush empties it), so a draw
// of millions of tiles never holds them all. Throws std::bad_alloc when `out` cannot grow.
constexpr int64_t kNineSlicePieceTiles = 8192;
int64_t NineSlice_Geometry(const SpriteNineSlice& settings, const NineSliceFrame& frame, float w, float h, bool direct,
                           std::vector<NineSliceVertex>* out, const double* window = nullptr,
                           const double* port = nullptr, const std::function<void()>& flush = {});
// The area the view shows, in the axes of a draw at (x, y), w x h, turned by `angle` degrees
// with origin offset (ox, oy): window[0..3] its box a pixel wider each side, window[4..11] its
// corners in turn (NineSlice_Geometry's window and port); false when the draw lies inside it.
bool NineSlice_ViewWindow(float x, float y, float w, float h, float ox, float oy, float angle, double window[12]);

class CNineSliceData : public TWObjectBase, public SpriteNineSlice {
public:
    CNineSliceData();
    ~CNineSliceData() override;

    void* ScriptObject() override { return static_cast<TWObjectBase*>(this); }
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;

    // Draws frame `frame` of `sprite` at (x, y), w x h, turned by `angle` degrees.
    void Draw(float x, float y, float w, float h, float angle, int colour, float alpha, int frame, CSprite* sprite,
              bool ignoreOrigin);
    void BuildGeometry(float w, float h, int frame, CSprite* sprite, const double* window = nullptr);
    void DrawCached(float x, float y, float angle, int colour, float alpha, CSprite* sprite, bool ignoreOrigin);

    float cachedWidth = 0, cachedHeight = 0;
    int32_t cachedSprite = -1, cachedFrame = -1;
    float cachedOriginX = 0, cachedOriginY = 0;
    bool cachedCut = false;      // the cache holds only the tiles that reach into cachedWindow
    double cachedWindow[12] = {};  // the box, then the corners of the view's area
    std::vector<NineSliceVertex> vertices;
};

// The sprite's collector proxy: marks the sprite's nine-slice object while it is attached.
class Sprite_GCProxy : public TWObjectBase {
public:
    explicit Sprite_GCProxy(CSprite* owner);
    // A proxy still linked to its sprite goes only when every object goes (the collector's
    // free-all): the sprite then forgets the proxy and the object, which go with it.
    ~Sprite_GCProxy() override;
    bool Mark(uint32_t* markBits, int bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;
    CSprite* sprite;
};

// The object behind a sprite's settings, or null for plain settings.
CNineSliceData* NineSlice_Object(SpriteNineSlice* settings);
// A new object with the defaults (slices 0, off, stretch, stale).
CNineSliceData* NineSlice_Create();
// Installs `g_SpriteObjectHooks` and the nine-slice drawer of `g_SpriteDrawHooks`.
void NineSlice_InstallHooks();
