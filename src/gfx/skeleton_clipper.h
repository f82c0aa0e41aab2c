// Skeleton clipping: the polygon of a clipping attachment, triangulated into convex pieces
// (concave polygons by ear clipping, either winding), and the triangles drawn while it is
// active clipped against each piece, with texture coordinates interpolated across each
// source triangle.
// Invariant: while clipping is active `pieces` holds counter-clockwise (positive area)
// triangles of the clipping polygon; the output arrays only grow.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct SkAttachment;
struct SkSlot;
class SkSkeleton;

class SkClipper {
public:
    // Starts clipping with the slot's clipping attachment (its polygon in world space). A
    // clip already active is kept: clips do not nest.
    void ClipStart(const SkSkeleton& skeleton, const SkSlot& slot, const SkAttachment& clip);
    // Starts clipping with a world polygon (2 floats per point) that ends after `endSlot`.
    void ClipStartPolygon(const float* points, int pointCount, int endSlot);
    // The slot `slotIndex` was drawn: clipping ends when it is the clip's end slot.
    void ClipEndSlot(int slotIndex);
    // Ends clipping.
    void ClipEnd();
    bool IsClipping() const { return clipping_; }

    // Clips the triangles (indices into points and uvs, 2 floats per point) against every
    // piece of the polygon; the result is a plain triangle list (3 points per triangle) in
    // the output arrays below.
    void ClipTriangles(const float* points, const float* uvs, const uint16_t* indices, int indexCount);
    std::vector<float> outPoints, outUvs;

    // The polygon's convex pieces (6 floats each).
    const std::vector<float>& Pieces() const { return pieces_; }

private:
    bool clipping_ = false;
    int endSlot_ = -1;
    std::vector<float> pieces_;
    std::vector<float> polygon_, work_, next_;
    std::vector<int> ring_;
};

// Twice the signed area of a polygon (2 floats per point); positive counter-clockwise in a
// y-up frame.
float Sk_PolygonArea2(const float* points, int pointCount);
// Triangulates a simple polygon (either winding) into `out` (6 floats per triangle, each with
// positive area); false when no ear is found before the polygon is used up.
bool Sk_Triangulate(const float* points, int pointCount, std::vector<float>* out, std::vector<int>* scratch);
