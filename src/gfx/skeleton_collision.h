// Skeleton collisions: the posed skeleton's bounding-box polygons tested against a point, a
// line, a rectangle, an ellipse, a sprite frame's mask and another skeleton, and the integer
// box of those polygons; and the hooks through which the instance code and the collision
// index reach them for instances whose sprite is a skeleton.
// Invariant: every test first poses the skeleton with its pose arguments; a state without a
// skeleton or without polygons never collides; candidate point loops run only over finite
// boxes that fit in int, and over many points cost the polygons' and the shape's edges, not
// the area they cover.
// Main thread only.
#pragma once

#include "gfx/skeleton_sprite.h"

class CInstance;

// Frame, position, scales and angle (degrees) a test poses with, and the frame rate.
struct SkPoseArgs {
    float frame = 0, x = 0, y = 0, xscale = 1, yscale = 1, angle = 0, fps = 30;
};

// Poses with the owner (null: none); false without a skeleton or polygons; else the box,
// each side + 0.5 truncated {left, top, right, bottom}.
bool Skeleton_GetBoundingBox(CSkeletonInstance* in, const SkPoseArgs& pose, CInstance* owner, int rect[4]);
bool Skeleton_CollidePoint(CSkeletonInstance* in, const SkPoseArgs& pose, float px, float py);
bool Skeleton_CollideLine(CSkeletonInstance* in, const SkPoseArgs& pose, float x1, float y1, float x2, float y2);
// The diagonal first, then the four edges.
bool Skeleton_CollideRectangle(CSkeletonInstance* in, const SkPoseArgs& pose, float x1, float y1, float x2, float y2);
// Past this many candidate points the ellipse and sprite tests search cells of their box
// rather than scan it point by point (the answer is the same; tests set 0 to search at every
// size).
extern double g_SkeletonScanPoints;

// Integer points of the bounds' box within the rectangle, inside the inscribed ellipse and a
// polygon.
bool Skeleton_CollideEllipse(CSkeletonInstance* in, const SkPoseArgs& pose, float l, float t, float r, float b);
// Integer points of the bounds' box within the sprite's box, mapped into the frame (on a set
// mask pixel when the sprite has masks) and inside a polygon.
bool Skeleton_CollideSprite(CSkeletonInstance* in, const SkPoseArgs& pose, CSprite* sprite, const float box[4],
                            int frame, float x, float y, float xscale, float yscale, float angle);
// Every edge of each side's polygons line-tested against the other side's polygons.
bool Skeleton_CollideSkeleton(CSkeletonInstance* in, const SkPoseArgs& pose, CSkeletonInstance* other,
                              const SkPoseArgs& otherPose);

// Installs the instance code's skeleton collision hooks and the collision index's box.
void Skeleton_InstallCollisionHooks();
