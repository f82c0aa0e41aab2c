// A path: control points (position and speed factor) as their callers set them, and the
// polyline actually followed, rebuilt from them after every change: the control points
// themselves (straight kind) or an adaptive subdivision of a curve through them (smooth
// kind), with the running distance at every computed point.
// Owns: both point arrays (memory manager blocks; control points grow by 5 slots beyond the
// new count, computed points by 10, or by half the count when that is more).
// Invariant: after every operation that changes points, kind, closedness or precision the
// computed points and the length describe the current control points; the recomputation
// never touches the control points. A point added at the end of a straight path extends the
// polyline instead of recomputing it, with the same points and the same running distances.
// Subdivision never goes deeper than 8 levels, whatever precision a game data file stored.
// Geometry lives here, beside the instances that follow paths; drawing (`Draw`) is defined by
// the graphics library (gfx/path_draw.cpp), the only caller that may reach the renderer.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

class ImageReader;

struct PathPoint {
    float x, y;
    float speed;  // percent: 100 is normal speed
};

struct PathComputedPoint {
    float x, y, speed;
    float distance;  // polyline length from the first computed point up to this one
};

class CPath {
public:
    static constexpr int kMaxPrecision = 8;

    CPath() = default;
    ~CPath();
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    // ---- editing (each recomputes unless it changes nothing) ----
    // Appends; returns the new point's index.
    int AddPoint(float x, float y, float speed);
    // 0 <= index <= count: the point takes `index`, later ones move up; else nothing.
    void InsertPoint(int index, float x, float y, float speed);
    void ChangePoint(int index, float x, float y, float speed);
    void DeletePoint(int index);
    // Frees both arrays; kind, closedness and precision stay.
    void Clear();
    // Appends copies of the other's control points; keeps this path's kind and settings.
    void Append(const CPath* other);
    // Becomes a copy of the other's kind, closedness, precision and control points.
    void Assign(const CPath* other);
    // Fills the path from the record at `record` of the game data image (kind, closed word,
    // precision, point count, points of three floats). Kind and precision are kept as stored.
    // False, with the path unchanged and *error set, when the record leaves the image.
    bool Load(const ImageReader& image, uint32_t record, std::string* error);
    // 1 is smooth; any other value is straight.
    void SetKind(int kind);
    void SetClosed(bool closed);
    // Clamped to 0..8.
    void SetPrecision(int precision);
    void Shift(float dx, float dy);
    // About the centre of the control points' bounding box.
    void Rotate(float degrees);
    void Rescale(float sx, float sy);
    void Flip();    // upside down
    void Mirror();  // left to right
    void Reverse();
    void Recompute();

    // ---- queries ----
    bool IsClosed() const { return closed_; }
    int GetNumber() const { return pointCount_; }
    int GetKind() const { return kind_; }
    int GetPrecision() const { return precision_; }
    float GetLength() const { return length_; }
    // The control point, or a shared all-zero point for an index outside the path.
    const PathPoint* GetPoint(int index) const;
    // The position at fraction t (clamped to 0..1) of the length; x 0, y 0, speed 100
    // without computed points.
    void GetPosition(float t, float* x, float* y, float* speed) const;
    float GetX(float t) const;
    float GetY(float t) const;
    float GetSpeed(float t) const;
    int GetComputedCount() const { return computedCount_; }
    // The computed point for 0 <= index < computed count, else null.
    const PathComputedPoint* GetComputedPoint(int index) const;
    int GetPointCapacity() const { return pointCapacity_; }
    int GetComputedCapacity() const { return computedCapacity_; }

    // A line strip of round-half-even(length / 4) vertices (one more when closed) in the
    // draw colour at the drawing depth. Relative: shifted so that it starts at (x, y);
    // absolute: shifted by (x, y).
    void Draw(float x, float y, bool absolute) const;

private:
    void AddComputed(float x, float y, float speed);
    // AddComputed with its running distance; false when the array could not grow.
    bool AppendComputed(float x, float y, float speed);
    // The polyline of a straight path after its last point was added; false (nothing
    // promised) when it must be recomputed instead.
    bool ExtendStraight();
    void Subdivide(int depth, const PathPoint& s, const PathPoint& c, const PathPoint& e);
    void ComputeSmooth();
    void Centre(float* cx, float* cy) const;
    // Shifts by minus the centre, applies fn to every point, shifts back.
    template <typename Fn>
    void TransformAboutCentre(Fn fn);
    bool ReservePoints(int slots);

    // Field order as the record has it.
    int pointCapacity_ = 0;
    PathPoint* points_ = nullptr;
    int computedCapacity_ = 0;
    PathComputedPoint* computed_ = nullptr;
    int pointCount_ = 0;
    int kind_ = 0;
    bool closed_ = true;
    int precision_ = 4;
    int computedCount_ = 0;
    float length_ = 0;
};
