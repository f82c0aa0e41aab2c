/*
 * Arguments are copied into floats in script order, then tested either in place, for a point in a
 * rectangle or circle, or by the Geometry_ functions. The routines ignore argc, so the number of
 * arguments read must match the count registered for the name.
 */
#include "world/geometry_tests.h"

#include <cmath>

#include "core/geometry.h"
#include "script/arg_readers.h"
#include "script/value.h"

namespace {

void SetReal(RValue& result, double v) { RValue_SetReal(&result, v); }

}  // namespace

void F_PointInRectangle(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const float px = TWGF(args, 0), py = TWGF(args, 1);
    const float x1 = TWGF(args, 2), y1 = TWGF(args, 3), x2 = TWGF(args, 4), y2 = TWGF(args, 5);
    // Edges count as inside. The corners must come smaller first: with x1 at 10 and x2 at 0 no
    // point passes.
    SetReal(result, x1 <= px && px <= x2 && y1 <= py && py <= y2 ? 1.0 : 0.0);
}

void F_PointInTriangle(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = TWGF(args, i);
    SetReal(result, Geometry_PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1.0 : 0.0);
}

void F_PointInCircle(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const float dx = TWGF(args, 0) - TWGF(args, 2), dy = TWGF(args, 1) - TWGF(args, 3);
    const float r = TWGF(args, 4);
    // A point on the rim is inside: offsets 3 and 4 with radius 5 give 1.
    SetReal(result, std::sqrt(dx * dx + dy * dy) <= r ? 1.0 : 0.0);
}

void F_RectangleInRectangle(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = TWGF(args, i);
    // The geometry result is passed on as a number, not reduced to 1 or 0.
    SetReal(result, Geometry_RectangleInRectangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
}

void F_RectangleInTriangle(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    float v[10];
    for (int i = 0; i < 10; ++i) v[i] = TWGF(args, i);
    SetReal(result, Geometry_RectangleInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]));
}

void F_RectangleInCircle(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    float v[7];
    for (int i = 0; i < 7; ++i) v[i] = TWGF(args, i);
    SetReal(result, Geometry_RectangleInCircle(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
}
