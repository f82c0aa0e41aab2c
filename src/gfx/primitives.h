// The untextured shapes of the engine (points, lines, arrows, rectangles, round rectangles,
// triangles, ellipses, buttons, health bars) and the script-built primitives, written
// straight into the vertex batch with the white texture at the current draw depth, and the
// circle tables their curves come from.
// Owns: the circle precision and tables, the primitive builder (up to 1001 vertices).
// Invariant: the circle precision is a multiple of 4 between 4 and 64; the builder never
// holds more than 1001 vertices.
// Main thread only.
#pragma once

#include <cstdint>

void GR_InitCircleTables();
void GR_SetCirclePrecision(int count);
int GR_GetCirclePrecision();

void GR_DrawPoint(float x, float y);
void GR_DrawPointColour(float x, float y, int32_t colour);
void GR_DrawLine(float x1, float y1, float x2, float y2);
void GR_DrawLineColour(float x1, float y1, float x2, float y2, int32_t c1, int32_t c2);
void GR_DrawLineWidth(float x1, float y1, float x2, float y2, float width);
void GR_DrawLineWidthColour(float x1, float y1, float x2, float y2, float width, int32_t c1, int32_t c2);
void GR_DrawArrow(float x1, float y1, float x2, float y2, float size);
void GR_DrawRectangle(float x1, float y1, float x2, float y2, bool outline);
void GR_DrawRectangleColour(float x1, float y1, float x2, float y2, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                            bool outline);
void GR_DrawRoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline);
void GR_DrawRoundRectColourAlpha(float x1, float y1, float x2, float y2, float rx, float ry, int32_t c1, int32_t c2,
                                 bool outline);
void GR_DrawRoundRectColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t centre, uint32_t edge,
                            bool outline);
void GR_DrawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void GR_DrawTriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, int32_t c1, int32_t c2,
                           int32_t c3, bool outline);
void GR_DrawCircle(float x, float y, float r, bool outline);
void GR_DrawCircleColourAlpha(float x, float y, float r, int32_t c1, int32_t c2, bool outline);
void GR_DrawEllipse(float x1, float y1, float x2, float y2, bool outline);
void GR_DrawEllipseColourAlpha(float x1, float y1, float x2, float y2, int32_t c1, int32_t c2, bool outline);
void GR_DrawEllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void GR_DrawButton(float x1, float y1, float x2, float y2, bool up);
void GR_DrawHealthBar(float x1, float y1, float x2, float y2, float amount, int32_t back, int32_t minColour,
                      int32_t midColour, int32_t maxColour, int direction, bool showBack, bool showBorder);

// Fills the whole current target with a colour word (0xAABBGGRR, blended as drawing is):
// world, view and projection are identity for the draw and put back after it, culling off.
void GR_FillTarget(uint32_t colour);

// Script primitives ("draw_primitive_begin" ... "draw_primitive_end"); texture is a script
// texture handle (-1 none).
void GR_PrimitiveBegin(int kind, int texture);
void GR_PrimitiveVertex(float x, float y);
void GR_PrimitiveVertexColour(float x, float y, int32_t colour, float alpha);
void GR_PrimitiveVertexTexture(float x, float y, float u, float v);
void GR_PrimitiveVertexTextureColour(float x, float y, float u, float v, int32_t colour, float alpha);
void GR_PrimitiveEnd();
// What the builder holds (tests).
int GR_PrimitiveVertexCount();
