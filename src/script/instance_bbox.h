// Collision tests between instances and the separating-axis tests on rotated rectangles
// (four corners, eight floats, in order around the rectangle). The per-instance box and
// area tests are members of CInstance (instance.h); their code lives in instance_bbox.cpp.
// Invariant: touching shapes are apart; a box is recomputed only when the instance's
// INSTANCE_BBOX_DIRTY flag says it is out of date.
// Main thread only.
#pragma once

class CInstance;
class CSprite;

bool Collision_Instance(CInstance* self, CInstance* other, bool refresh);
// The box a sprite instance takes standing at (x, y), as its box is computed there (on the pixel
// grid where `grid` says, as under the inclusive rules); each edge is nondecreasing in that
// coordinate.
void Instance_BoxAt(const CInstance* inst, const CSprite* s, float x, float y, bool grid, float out[4]);
bool OBB_Overlap(const float a[8], const float b[8]);
bool OBB_OverlapLine(const float box[8], float x1, float y1, float x2, float y2);
bool OBB_ContainsPoint(const float box[8], float px, float py);
bool OBB_OverlapEllipse(const float box[8], float cx, float cy, float rx, float ry);
