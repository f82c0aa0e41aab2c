// Texture-page entries and the textured-quad family: each image of the game data file is a
// rectangle on a texture page (a TPageEntry, read in place from the file), and these routines
// draw one as a quad, whole, in part, with four colours, on four free corners, stretched or
// tiled; the Texture_ twins draw a whole texture given by its id.
// Owns: nothing but the hooks through which it reads the frame's draw state.
// Invariant: every quad goes straight into batch memory as triangles of the 24-byte layout;
// an invalid texture or a null entry draws nothing and answers false.
// Main thread only; these are the renderer's hottest routines: no allocation, and sine and
// cosine only for angles that turn the quad.
#pragma once

#include <cstdint>

#include "gfx/tiled_samples.h"

#include "assets/page_entry.h"

struct GRTexture;

// What the drawing reads of the frame: the depth of emitted vertices, the draw alpha, the
// visible area {left, top, right, bottom} and, in layers mode, whether an active camera
// projects in 3-D. The graphics core installs them when it starts (GR_D3D_Init); unset hooks
// answer depth 0, alpha 1, the viewport and no 3-D camera. The corner-id switch is the
// colour module's (g_CornerIdEnabled), read directly.
struct TexturePageHooks {
    float (*drawDepth)() = nullptr;
    float (*drawAlpha)() = nullptr;
    // False when the area cannot bound what shows (the draw's plane flattened, or its horizon or
    // the space behind the eye in view); it is then the
    // frame's visible area.
    bool (*visibleArea)(float* area) = nullptr;
    bool (*cameraIs3D)() = nullptr;
    // The pixels taken back onto the draw's plane; false (or unset) when the plane is flattened.
    bool (*planeMap)(TiledPlaneMap* map) = nullptr;
};
void TexturePage_SetHooks(const TexturePageHooks& hooks);

// The most tiles one tiled draw lays in all, cut to what can show: one a pixel of the current
// viewport that the target holds with a border of four each side, and never fewer than 2^20.
int64_t TiledDraw_MostTiles();
// The area a tiled draw can show {left, top, right, bottom}: the frame's visible area, or the
// viewport's when no frame says. False when nothing bounds what shows (the plane of the draw
// reaches its horizon in view, or the matrices flatten it): a draw with an extent of its own is
// then not cut to the area.
bool TiledDraw_VisibleArea(double area[4]);
// Whether tiles that each show one texel of `texture` and meet edge to edge may be laid as one
// quad a run, the texel's inside at every corner: the picture is the same only while each pixel
// takes that texel unblended (point sampling of a texture with no mips at hand, the built-in
// shader, no fog, one colour word at every corner) and world x view x projection keeps the
// plane's axes on the target's with one depth and no perspective, so a run's outer edges are the
// very lines its tiles' edges are. Off when the comparison switch below says so.
bool TiledDraw_JoinsOneTexelTiles(const GRTexture* texture, const uint32_t corners[4]);
// The comparison switch (on by default): off lays every tile on its own.
void TiledDraw_SetJoinedRuns(bool on);
// Where such tiles may be joined, one by one they still show a neighbour of their texel on the
// page wherever a rasterizer's snapping of an edge takes in a pixel centre the tile does not hold.
// The target pixel of world coordinate p along `axis` (0 across, 1 down) of a draw at depth z is
// p * scale + offset under the joining's matrices; false when no such line exists.
bool TiledDraw_ScreenAxis(int axis, float z, double* scale, double* offset);
// Whether a tile spanning lo..hi there keeps every pixel centre it may hold well inside it: each
// edge 1/32 of a pixel or more from every centre, and no more than 64 pixels wide, so the texture
// coordinate at each centre it covers is its texel's.
bool TiledDraw_TileClearOfCentres(double scale, double offset, float lo, float hi);


bool GR_DrawTexturedQuad(GRTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, float uLeft, float vTop, float uRight, float vBottom, uint32_t c1, uint32_t c2,
                         uint32_t c3, uint32_t c4);

bool TPE_Draw(TPageEntry* tpe, float xorig, float yorig, float x, float y, float xscale, float yscale, float angle,
              int colour, float alpha);
bool TPE_DrawPart(TPageEntry* tpe, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, float angle, int colour, float alpha);
bool TPE_DrawGeneral(TPageEntry* tpe, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, int c1, int c2, int c3, int c4, float alpha);
bool TPE_DrawSimple(TPageEntry* tpe, float x, float y);
bool TPE_DrawQuad(TPageEntry* tpe, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                  int colour, float alpha);
bool TPE_DrawTiled(TPageEntry* tpe, float xorig, float yorig, float x, float y, float xscale, float yscale, bool tileH,
                   bool tileV, float areaLeft, float areaTop, float areaWidth, float areaHeight, int colour,
                   float alpha);

bool Texture_Draw(int id, float xorig, float yorig, float x, float y, float xscale, float yscale, float angle,
                  int colour, float alpha);
bool Texture_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, float angle, int colour, float alpha);
bool Texture_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xscale,
                         float yscale, float angle, int c1, int c2, int c3, int c4, float alpha);
bool Texture_DrawSimple(int id, float x, float y);
bool Texture_DrawStretched(int id, float x, float y, float width, float height, int colour, float alpha);
bool Texture_DrawTiled(int id, float xorig, float yorig, float x, float y, float xscale, float yscale, bool tileH,
                       bool tileV, float areaLeft, float areaTop, float areaWidth, float areaHeight, int colour,
                       float alpha);
