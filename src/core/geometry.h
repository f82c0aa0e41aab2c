// Geometry tests on plain numbers: point in triangle, and how a rectangle lies against a
// circle, another rectangle or a triangle (0 apart, 1 wholly inside, 2 partly inside).
// Shared by the game family's geometry built-ins and the sprites' shape tests.
// Invariant: every test works in 32-bit floats, as the script's numbers are read; a
// triangle of zero area contains no point.
// Any thread (pure functions).
#pragma once

// Barycentric test from the first vertex: the two edges that meet at (x1, y1) count as
// inside, the edge from the second to the third vertex does not.
bool Geometry_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
// The rectangle is taken with (sx1, sy1) as its smaller corner; corners are not reordered.
int Geometry_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r);
// Either rectangle's corners may come in any order; touching edges overlap.
int Geometry_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                  float dy2);
// Corners first, then separating axes on which touching counts as apart.
int Geometry_RectangleInTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2,
                                 float x3, float y3);
