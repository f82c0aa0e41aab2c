#include "layers/tilemap_draw.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "assets/asset_draw.h"
#include "assets/background.h"
#include "assets/sprite.h"
#include "assets/sprite_playback_hooks.h"
#include "core/console.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/skeleton_sprite.h"
#include "gfx/texture_pages.h"
#include "gfx/texture_registry.h"
#include "gfx/tiled_samples.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "script/instance.h"
#include "world/room.h"
#include "world/run_state.h"
#include "world/world_neighbours.h"

namespace {

struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// The image cell drawn for a cell index and frame, 0 for none (index, frame or table out of
// range, or a tile set that cannot say).
uint32_t ImageCell(const CBackground* set, uint32_t index, int frame)
{
    if (!set->tileIds || set->framesPerTile <= 0 || set->columns <= 0) return 0;
    if (index == 0 || index >= static_cast<uint32_t>(std::max(set->tileCount, 0))) return 0;
    if (frame < 0 || frame >= set->framesPerTile) return 0;
    return set->tileIds[index * static_cast<uint32_t>(set->framesPerTile) + static_cast<uint32_t>(frame)];
}

void WriteCell(Vertex* v, const TilesetUV& uv, int columns, uint32_t tile, uint32_t flags, float x0, float y0, float w,
               float h, float z, uint32_t colour)
{
    const float c = static_cast<float>(tile % static_cast<uint32_t>(columns));
    const float r = static_cast<float>(tile / static_cast<uint32_t>(columns));
    float uL = c * uv.ustride + uv.u0, uR = uL + uv.uw;
    float vT = r * uv.vstride + uv.v0, vB = vT + uv.vh;
    if (flags & kTileMirror) std::swap(uL, uR);
    if (flags & kTileFlip) std::swap(vT, vB);
    float tl[2] = {uL, vT}, tr[2] = {uR, vT}, bl[2] = {uL, vB}, br[2] = {uR, vB};
    if (flags & kTileRotate) {
        // A quarter turn clockwise: each corner takes what the corner before it held.
        float t[2] = {tl[0], tl[1]};
        tl[0] = bl[0], tl[1] = bl[1];
        bl[0] = br[0], bl[1] = br[1];
        br[0] = tr[0], br[1] = tr[1];
        tr[0] = t[0], tr[1] = t[1];
    }
    const float x1 = x0 + w, y1 = y0 + h;
    v[0] = {tl[0], tl[1], colour, x0, y0, z};
    v[1] = {tr[0], tr[1], colour, x1, y0, z};
    v[2] = {bl[0], bl[1], colour, x0, y1, z};
    v[3] = v[2];
    v[4] = v[1];
    v[5] = {br[0], br[1], colour, x1, y1, z};
}

// A tile set whose image is a trimmed page entry has no single stride from tile to tile, so
// each tile goes through the general background drawer with its own source rectangle (in the
// full image's pixels, scaled by the entry's ratios) and the flags turned into scales, a
// quarter turn and the offset that keeps the turned image inside its cell.
void DrawTileGeneral(CBackground* set, const TilesetUV& uv, uint32_t tile, uint32_t flags, float x, float y,
                     int colour, float alpha)
{
    const auto columns = static_cast<uint32_t>(set->columns);
    const auto c = static_cast<float>(tile % columns), r = static_cast<float>(tile / columns);
    const auto tw = static_cast<float>(set->tileWidth), th = static_cast<float>(set->tileHeight);
    const auto bx = static_cast<float>(set->borderX), by = static_cast<float>(set->borderY);
    const float left = (2 * bx + tw) * uv.rx * c + bx * uv.rx;
    const float top = (2 * by + th) * uv.ry * r + by * uv.ry;
    const bool mirror = (flags & kTileMirror) != 0, flip = (flags & kTileFlip) != 0, rotate = (flags & kTileRotate) != 0;
    const float xscale = (mirror ? -1.0f : 1.0f) / uv.rx, yscale = (flip ? -1.0f : 1.0f) / uv.ry;
    float dx = mirror ? tw : 0, dy = flip ? th : 0;
    if (rotate) {
        dx = flip ? 0 : th;
        dy = mirror ? tw : 0;
    }
    Background_DrawGeneral(set, left, top, tw * uv.rx, th * uv.ry, x + dx, y + dy, xscale, yscale, rotate ? -90.0f : 0.0f,
                           colour, colour, colour, colour, alpha);
}

// The frame a map shows, or -1 (no image) when its float is no frame a tile set can hold: a
// game speed near zero can push the animation past an int or to no number at all.
int MapFrame(const CLayerTilemapElement* map, const CBackground* set)
{
    return map->frame >= 0 && map->frame < static_cast<float>(set->framesPerTile) ? static_cast<int>(map->frame) : -1;
}

// The per-tile path: every cell of the map, no culling by cells (each drawn tile is culled by
// the sprite drawing it goes through).
int DrawTilemapPerTile(CBackground* set, const TilesetUV& uv, const CLayerTilemapElement* map, float ox, float oy)
{
    if (!(uv.rx > 0) || !(uv.ry > 0)) return 0;
    const int tw = set->tileWidth, th = set->tileHeight;
    const int c0 = 0, c1 = map->width, r0 = 0, r1 = map->height;
    const uint32_t mask = map->mask & g_GlobalTileMask;
    const int frame = MapFrame(map, set);
    int drawn = 0;
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            const uint32_t w = map->cells[static_cast<size_t>(r) * map->width + c] & mask;
            const uint32_t tile = ImageCell(set, w & kTileIndexMask, frame);
            if (!tile) continue;
            DrawTileGeneral(set, uv, tile, w, ox + static_cast<float>(c * tw), oy + static_cast<float>(r * th),
                            0xFFFFFF, 1.0f);
            ++drawn;
        }
    return drawn;
}

// A map whose cells in the rectangle pass what a draw lays (tiles far below a pixel, or no
// rectangle at all with the plane's horizon in view), under matrices that take the pixels back
// onto its plane: the cells drawn are those the pixels fall in, within the map and the
// rectangle's cells, so the draw costs the target's pixels, not the map's cells.
int DrawTilemapAtPixels(const TiledPlaneMap& plane, const CLayerTilemapElement* map, const CBackground* set,
                        const TilesetUV& uv, const int cells[4], float ox, float oy, float z, uint32_t mask,
                        const uint32_t* ids, uint32_t perTile, uint32_t count)
{
    const int tw = set->tileWidth, th = set->tileHeight;
    TiledGrid grid{ox, oy, static_cast<double>(tw), static_cast<double>(th), true, true};
    grid.limited = true;
    grid.cols = map->width;
    grid.rows = map->height;
    GRTexture* texture = Texture_GetHandle(uv.texture);
    int drawn = 0;
    TiledDraw_LayCellsAtPixels(plane, grid, TiledDraw_MostTiles(), [&](int64_t i, int64_t j) {
        if (i < cells[0] || i >= cells[1] || j < cells[2] || j >= cells[3]) return true;
        const uint32_t w = map->cells[static_cast<size_t>(j) * map->width + static_cast<size_t>(i)] & mask;
        const uint32_t index = w & kTileIndexMask;
        const uint32_t tile = index != 0 && index < count ? ids[index * perTile] : 0;
        if (!tile) return true;
        auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, texture, 24, 6));
        if (!v) return false;
        WriteCell(v, uv, set->columns, tile, w, static_cast<float>(static_cast<double>(i) * tw + ox),
                  static_cast<float>(static_cast<double>(j) * th + oy), static_cast<float>(tw),
                  static_cast<float>(th), z, 0xFFFFFFFFu);
        ++drawn;
        return true;
    });
    return drawn;
}

double GameSpeed() { return g_WorldNeighbours.GameSpeed ? g_WorldNeighbours.GameSpeed() : 0.0; }

}  // namespace

bool Room_GetTilesetUV(const CBackground* set, TilesetUV* out)
{
    *out = TilesetUV{};
    if (!set) return false;
    const TPageEntry* p = set->pageEntry;
    const int id = p ? p->texture : set->texture;
    const TextureEntry* t = Texture_GetEntry(id);
    if (!t || t->width <= 0 || t->height <= 0) return false;
    out->texture = id;
    if (!p) {
        out->uw = static_cast<float>(set->tileWidth) / t->width;
        out->vh = static_cast<float>(set->tileHeight) / t->height;
        const float ub = static_cast<float>(set->borderX) / t->width, vb = static_cast<float>(set->borderY) / t->height;
        out->u0 = ub;
        out->v0 = vb;
        out->ustride = 2 * ub + out->uw;
        out->vstride = 2 * vb + out->vh;
        out->batchable = true;
        return true;
    }
    if (p->original_width <= 0 || p->original_height <= 0) return false;
    out->rx = static_cast<float>(p->w) / p->original_width;
    out->ry = static_cast<float>(p->h) / p->original_height;
    if (p->x_offset != 0 || p->y_offset != 0 || p->crop_width != p->original_width ||
        p->crop_height != p->original_height)
        return true;  // trimmed: not batchable
    const float tw = 1.0f / t->width, th = 1.0f / t->height;
    out->uw = set->tileWidth * tw * out->rx;
    out->vh = set->tileHeight * th * out->ry;
    const float ub = set->borderX * tw * out->rx, vb = set->borderY * th * out->ry;
    out->u0 = p->x * tw + ub;
    out->v0 = p->y * th + vb;
    out->ustride = 2 * ub + out->uw;
    out->vstride = 2 * vb + out->vh;
    out->batchable = true;
    return true;
}

int Room_DrawTilemap(const float rect[4], CLayer* layer, CLayerTilemapElement* map, float x, float y, float depth)
{
    if (!map || !map->cells || map->width <= 0 || map->height <= 0) return 0;
    CBackground* set = Background_Get(map->tileSet);
    TilesetUV uv;
    if (!Room_GetTilesetUV(set, &uv)) return 0;
    const int tw = set->tileWidth, th = set->tileHeight;
    if (tw <= 0 || th <= 0) return 0;
    float ox = x, oy = y, z = depth;
    if (layer) {
        ox = map->x + layer->x;
        oy = map->y + layer->y;
        z = g_DrawDepth;
    }
    if (!uv.batchable) return DrawTilemapPerTile(set, uv, map, ox, oy);
    // The map's cells from the rectangle's edges, in doubles and within the map before they
    // become ints: a map placed or a rectangle reaching past an int (or at no number) shows
    // the cells it covers, or none. Cells are reckoned from where they are drawn, fraction
    // and all: a cell whose last part of a pixel reaches into the rectangle is drawn.
    if (!(std::isfinite(ox) && std::isfinite(oy))) return 0;
    const double ix = ox, iy = oy;
    const auto cell = [](double edge, double origin, int size, int cells) {
        const double c = std::floor((edge - origin) / size);
        return c >= 0 ? static_cast<int>(std::min<double>(c, cells)) : 0;
    };
    const int c0 = cell(rect[0], ix, tw, map->width), c1 = cell(static_cast<double>(rect[2]) + tw, ix, tw, map->width);
    const int r0 = cell(rect[1], iy, th, map->height), r1 = cell(static_cast<double>(rect[3]) + th, iy, th, map->height);
    if (c0 >= c1 || r0 >= r1) return 0;
    const uint32_t mask = map->mask & g_GlobalTileMask;
    const int frame = MapFrame(map, set);
    // The frame and the tile set are the same for every cell: a frame or set that shows
    // nothing is found once, and the per-cell test is one table look-up.
    if (!set->tileIds || set->framesPerTile <= 0 || set->columns <= 0 || frame < 0 || frame >= set->framesPerTile)
        return 0;
    const uint32_t* ids = set->tileIds + frame;
    const auto perTile = static_cast<uint32_t>(set->framesPerTile);
    const auto count = static_cast<uint32_t>(std::max(set->tileCount, 0));
    auto image = [&](uint32_t word) -> uint32_t {
        const uint32_t index = word & kTileIndexMask;
        return index != 0 && index < count ? ids[index * perTile] : 0;
    };
    TiledPlaneMap plane;
    if (static_cast<double>(c1 - c0) * (r1 - r0) > static_cast<double>(TiledDraw_MostTiles()) &&
        GR_TiledPlaneMapAt(z, &plane)) {
        const int cells[4] = {c0, c1, r0, r1};
        return DrawTilemapAtPixels(plane, map, set, uv, cells, ox, oy, z, mask, ids, perTile, count);
    }
    // Cells go straight into a mapped run of vertices, reserved for every cell of the visible
    // rectangle still to come (at most a run's worth); a run ends when it is full or the
    // rectangle is done and draws only what was written.
    GRTexture* texture = Texture_GetHandle(uv.texture);
    const int width = c1 - c0;
    int drawn = 0, room = 0;
    Vertex* run = nullptr;
    Vertex* v = nullptr;
    for (int r = r0; r < r1; ++r) {
        const uint32_t* row = map->cells + static_cast<size_t>(r) * map->width;
        const float y0 = static_cast<float>(r * th) + oy;
        for (int c = c0; c < c1; ++c) {
            const uint32_t w = row[c] & mask;
            const uint32_t tile = image(w);
            if (!tile) continue;
            if (room == 0) {
                if (run) GR_D3D_EndVertexRun(static_cast<int>(v - run));
                const int64_t rest = static_cast<int64_t>(r1 - r) * width - (c - c0);
                room = static_cast<int>(std::min<int64_t>(rest, kMaxRunVertices / 6));
                run = v = static_cast<Vertex*>(GR_D3D_BeginVertexRun(texture, 24, 6 * room));
                if (!run) return drawn;
            }
            WriteCell(v, uv, set->columns, tile, w, static_cast<float>(c * tw) + ox, y0, static_cast<float>(tw),
                      static_cast<float>(th), z, 0xFFFFFFFFu);
            v += 6;
            --room;
            ++drawn;
        }
    }
    if (run) GR_D3D_EndVertexRun(static_cast<int>(v - run));
    return drawn;
}

bool Room_DrawTileElement(bool draw, CBackground* set, uint32_t tiledata, int frame, float x, float y, float depth)
{
    if (!draw || !set || set->framesPerTile <= 0) return false;
    TilesetUV uv;
    if (!Room_GetTilesetUV(set, &uv)) return false;
    // A negative frame wraps too: it must not reach another tile's frames.
    const int n = set->framesPerTile;
    const int f = ((frame % n) + n) % n;
    if (!uv.batchable) {
        if (!(uv.rx > 0) || !(uv.ry > 0)) return false;
        tiledata &= g_GlobalTileMask;
        const uint32_t tile = ImageCell(set, tiledata & kTileIndexMask, f);
        if (!tile) return false;
        DrawTileGeneral(set, uv, tile, tiledata, x, y, static_cast<int>(g_DrawColour & 0xFFFFFFu),
                        static_cast<float>(g_DrawAlpha) / 255.0f);
        return true;
    }
    const uint32_t tile = ImageCell(set, tiledata & kTileIndexMask, f);
    if (!tile) return false;
    auto* v = static_cast<Vertex*>(GR_D3D_AllocVertices(kPrimTriangles, Texture_GetHandle(uv.texture), 24, 6));
    if (!v) return false;
    WriteCell(v, uv, set->columns, tile, tiledata, x, y, static_cast<float>(set->tileWidth),
              static_cast<float>(set->tileHeight), depth, g_DrawColour);
    return true;
}

int Room_GetSpriteFrameCount(int sprite)
{
    CSprite* s = Sprite_Get(sprite);
    if (!s) return 0;
    if (s->kind != SPRITE_SKELETON) return s->frameCount;
    // A skeleton sprite's frame count is a placeholder: its frames are its first animation's.
    // The length and the speed come from the game file: a product an int cannot hold is
    // clamped (one that is no number counts as an invalid skeleton's single frame).
    const float frames = Skeleton_FirstAnimationFrames(s);
    if (!(frames >= 0)) return 1;
    return frames >= 2147483648.0f ? INT_MAX : static_cast<int>(frames);
}

namespace {

// A sprite element whose sprite embeds a sequence moves its head along that sequence; false
// for other sprites (or while the sequences are not installed), which play their frames.
bool AdvanceSequenceSprite(CLayerSpriteElement* sp, double fps)
{
    const SpritePlaybackHooks& h = g_SpritePlaybackHooks;
    SpriteSequencePlay play;
    CSprite* sprite = Sprite_Get(sp->sprite);
    if (!sprite || !h.Describe || !h.Wrap || !h.FrameAt || !h.CollectMessages || !h.Describe(sp->sprite, &play))
        return false;
    const double rate = sprite->playbackSpeedType != 0 ? 1.0 : fps;
    // Per-second speeds do not move at a rate of 0 (as plain sprites do not).
    if (rate == 0) return true;
    const float old = sp->headPosition;
    sp->headPosition = static_cast<float>(static_cast<double>(sp->headPosition) +
                                          static_cast<double>(sprite->playbackSpeed) / rate * sp->headDirection * sp->speed);
    bool finished = false, wrapped = false;
    h.Wrap(sp->sprite, &sp->headPosition, &sp->headDirection, &finished, &wrapped);
    if (play.frameKeys >= 0) sp->frame = h.FrameAt(sp->sprite, sp->headPosition, true);
    h.CollectMessages(sp->sprite, sp->id, static_cast<float>(fps), sprite->playbackSpeed, old, sp->headPosition,
                      sp->headDirection);
    return true;
}

}  // namespace

void Room_UpdateLayers(CRoom* room)
{
    if (!g_LayersMode) return;
    RoomLayers* s = Layer_StateIfAny(room);
    if (!s) return;
    auto advance = [](float* frame, float speed, int speedType, int sprite, double fps) {
        if (speedType == 1) *frame += speed;
        else if (fps != 0) *frame += static_cast<float>(speed / fps);
        const int n = Room_GetSpriteFrameCount(sprite);
        if (*frame >= n) *frame -= static_cast<float>(n);
        else if (*frame < 0) *frame += static_cast<float>(n);
    };
    for (CLayer* l = s->first; l; l = l->next) {
        const double fps = GameSpeed();
        l->x += l->hspeed;
        l->y += l->vspeed;
        for (CLayerElementBase* e = l->first; e; e = e->next) {
            if (e->kind == LAYER_ELEMENT_BACKGROUND) {
                CLayerBackgroundData* d = static_cast<CLayerBackgroundElement*>(e)->data;
                if (d) advance(&d->frame, d->speed, d->speedType, d->sprite, fps);
            } else if (e->kind == LAYER_ELEMENT_SPRITE) {
                auto* sp = static_cast<CLayerSpriteElement*>(e);
                if (!AdvanceSequenceSprite(sp, fps)) advance(&sp->frame, sp->speed, sp->speedType, sp->sprite, fps);
            } else if (e->kind == LAYER_ELEMENT_TILEMAP) {
                auto* m = static_cast<CLayerTilemapElement*>(e);
                CBackground* set = Background_Get(m->tileSet);
                if (!set) continue;
                // Without a frame time, frames per tile or rate there is no animation.
                if (set->frameTime <= 0 || set->framesPerTile <= 0 || fps == 0) {
                    m->frame = 0;
                    continue;
                }
                const float next = static_cast<float>(m->frame + (1000000.0 / static_cast<double>(set->frameTime)) / fps);
                m->frame = std::fmod(next, static_cast<float>(set->framesPerTile));
            } else if (e->kind == LAYER_ELEMENT_INSTANCE) {
                CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
                if (inst && (inst->instFlags & INSTANCE_DEACTIVATED)) break;
            }
        }
    }
}
