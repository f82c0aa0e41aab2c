// Drawing a surface's texture like any other: whole, scaled and turned, stretched, a part,
// with four corner colours, or tiled over an area. Works on every surface, the application
// surface included.
// Owns: nothing; each call looks the surface record up.
// Invariant: without a surface record nothing is drawn and the result is false.
// Main thread only.
#pragma once

#include <cstdint>

// Angles arrive in degrees.
bool Surface_Draw(int id, float x, float y);
bool Surface_DrawExt(int id, float x, float y, float xscale, float yscale, float angle, int32_t colour, float alpha);
// Nothing drawn (true all the same) for a size or surface size that is not positive.
bool Surface_DrawStretched(int id, float x, float y, float w, float h, int32_t colour, float alpha);
// Reports "Trying to use non-existing surface." without a record.
bool Surface_DrawPart(int id, float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                      int32_t colour, float alpha);
bool Surface_DrawGeneral(int id, float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                         float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha);
bool Surface_DrawTiled(int id, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft,
                       float areaTop, float areaWidth, float areaHeight, int32_t colour, float alpha);
