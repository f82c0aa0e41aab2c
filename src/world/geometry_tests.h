// The game family's six geometry built-ins: point in circle, rectangle and triangle, and
// rectangle in circle, rectangle and triangle. Arguments are read as reals and used as
// 32-bit floats; every result is a real. The shape rules themselves are core/geometry's.
// Main thread only (script built-ins).
#pragma once

#include "script/function_registry.h"

void F_PointInRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointInTriangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointInCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RectangleInRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RectangleInTriangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RectangleInCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
