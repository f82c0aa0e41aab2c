#include "script/path.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/chunk_reader.h"
#include "core/memory_manager.h"

namespace {

const PathPoint kNoPoint = {0, 0, 0};

constexpr int kPointGrowth = 5;
constexpr int kComputedGrowth = 10;
// A block's size is an int of bytes.
template <typename T>
constexpr int kMostSlots = static_cast<int>(0x7FFFFFFF / sizeof(T));
// The centre's box starts inverted, so that an empty path has its centre at (0, 0).
constexpr float kBoxStart = 100000000.0f;

PathPoint Midpoint(const PathPoint& a, const PathPoint& b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2};
}

float SquaredDistance(const PathPoint& a, const PathPoint& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Resizes a memory manager block to `slots` elements; false (block kept) when that fails.
template <typename T>
bool Resize(T** block, int slots)
{
    if (slots < 0 || slots > kMostSlots<T>) return false;
    void* grown = MemoryManager::ReAlloc(*block, slots * static_cast<int>(sizeof(T)), __FILE__, __LINE__);
    if (!grown) return false;
    *block = static_cast<T*>(grown);
    return true;
}

// The slots a full array of `count` grows to: the fixed step for a short path, half as many
// again for a long one, so a walk that adds millions of points one at a time moves its array
// a few dozen times rather than once every few points. 0 when no block can hold count + 1.
template <typename T>
int GrownSlots(int count, int step)
{
    if (count >= kMostSlots<T>) return 0;
    const int64_t want = std::max<int64_t>(int64_t{count} + 1 + step, int64_t{count} + count / 2);
    return static_cast<int>(std::min<int64_t>(want, kMostSlots<T>));
}

// Grows a full array of `count` elements to `slots`, moving only what it holds; false (block
// kept) when that fails.
template <typename T>
bool GrowFull(T** block, int count, int slots)
{
    if (slots <= 0) return false;
    void* grown = MemoryManager::Grow(*block, slots * static_cast<int>(sizeof(T)), count * static_cast<int>(sizeof(T)),
                                      __FILE__, __LINE__);
    if (!grown) return false;
    *block = static_cast<T*>(grown);
    return true;
}

}  // namespace

CPath::~CPath()
{
    MemoryManager::Free(points_);
    MemoryManager::Free(computed_);
}

// ---- editing -------------------------------------------------------------------------------------
bool CPath::ReservePoints(int slots)
{
    if (slots <= pointCapacity_) return true;
    if (!Resize(&points_, slots)) return false;
    pointCapacity_ = slots;
    return true;
}

int CPath::AddPoint(float x, float y, float speed)
{
    InsertPoint(pointCount_, x, y, speed);
    return pointCount_ - 1;
}

void CPath::InsertPoint(int index, float x, float y, float speed)
{
    if (index < 0 || index > pointCount_) return;
    if (pointCount_ == pointCapacity_) {
        const int slots = GrownSlots<PathPoint>(pointCount_, kPointGrowth);
        if (!GrowFull(&points_, pointCount_, slots)) return;
        pointCapacity_ = slots;
    }
    std::memmove(points_ + index + 1, points_ + index, sizeof(PathPoint) * static_cast<size_t>(pointCount_ - index));
    points_[index] = {x, y, speed};
    ++pointCount_;
    // A point added at the end of a straight path only lengthens its polyline: extending it
    // keeps a walk that adds its points one at a time linear rather than quadratic.
    if (index == pointCount_ - 1 && kind_ != 1 && ExtendStraight()) return;
    Recompute();
}

bool CPath::ExtendStraight()
{
    const int before = pointCount_ - 1;
    const bool closing = closed_ && before > 0;
    // Only a polyline that describes the points before this one can be extended (a failed
    // allocation may have left it short).
    if (computedCount_ != before + (closing ? 1 : 0)) return false;
    if (closing) {
        // The closing point goes and comes back after the new one; the length drops to what
        // it was at the last point, the running sum every recomputation reaches there too.
        --computedCount_;
        length_ = computed_[computedCount_ - 1].distance;
    }
    const PathPoint& p = points_[before];
    if (!AppendComputed(p.x, p.y, p.speed)) return false;
    if (closed_ && !AppendComputed(points_[0].x, points_[0].y, points_[0].speed)) return false;
    return true;
}

bool CPath::AppendComputed(float x, float y, float speed)
{
    const int at = computedCount_;
    AddComputed(x, y, speed);
    if (computedCount_ == at) return false;
    if (at > 0) {
        const float dx = computed_[at].x - computed_[at - 1].x, dy = computed_[at].y - computed_[at - 1].y;
        length_ += static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    }
    computed_[at].distance = length_;
    return true;
}

void CPath::ChangePoint(int index, float x, float y, float speed)
{
    if (index < 0 || index >= pointCount_) return;
    points_[index] = {x, y, speed};
    Recompute();
}

void CPath::DeletePoint(int index)
{
    if (index < 0 || index >= pointCount_) return;
    std::memmove(points_ + index, points_ + index + 1, sizeof(PathPoint) * static_cast<size_t>(pointCount_ - index - 1));
    --pointCount_;
    Recompute();
}

void CPath::Clear()
{
    MemoryManager::Free(points_);
    MemoryManager::Free(computed_);
    points_ = nullptr;
    computed_ = nullptr;
    pointCapacity_ = pointCount_ = 0;
    computedCapacity_ = computedCount_ = 0;
    length_ = 0;
}

void CPath::Append(const CPath* other)
{
    if (!other || other->pointCount_ == 0) return;
    // Counted before growing: appending a path to itself doubles it.
    const int extra = other->pointCount_;
    if (int64_t{pointCount_} + extra > kMostSlots<PathPoint> || !ReservePoints(pointCount_ + extra)) return;
    std::memmove(points_ + pointCount_, other->points_, sizeof(PathPoint) * static_cast<size_t>(extra));
    pointCount_ += extra;
    Recompute();
}

void CPath::Assign(const CPath* other)
{
    if (!other || other == this) return;
    PathPoint* copy = nullptr;
    if (other->pointCount_ > 0) {
        if (!Resize(&copy, other->pointCount_)) return;
        std::memcpy(copy, other->points_, sizeof(PathPoint) * static_cast<size_t>(other->pointCount_));
    }
    MemoryManager::Free(points_);
    points_ = copy;
    pointCapacity_ = pointCount_ = other->pointCount_;
    kind_ = other->kind_;
    closed_ = other->closed_;
    precision_ = other->precision_;
    Recompute();
}

bool CPath::Load(const ImageReader& image, uint32_t record, std::string* error)
{
    int32_t kind = 0, closed = 0, precision = 0;
    uint32_t count = 0;
    if (!image.I32(uint64_t(record) + 4, &kind) || !image.I32(uint64_t(record) + 8, &closed) ||
        !image.I32(uint64_t(record) + 12, &precision) || !image.U32(uint64_t(record) + 16, &count)) {
        *error = "path record leaves its chunk";
        return false;
    }
    const uint64_t first = uint64_t(record) + 20;
    if (count > 0x7FFFFFFFu / sizeof(PathPoint) || !image.Contains(first, uint64_t(count) * 12)) {
        *error = "path points leave their chunk";
        return false;
    }
    PathPoint* copy = nullptr;
    if (count > 0 && !Resize(&copy, static_cast<int>(count))) {
        *error = "out of memory for path points";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = first + 12ull * i;
        image.F32(at, &copy[i].x);
        image.F32(at + 4, &copy[i].y);
        image.F32(at + 8, &copy[i].speed);
    }
    MemoryManager::Free(points_);
    points_ = copy;
    pointCapacity_ = pointCount_ = static_cast<int>(count);
    kind_ = kind;
    closed_ = closed != 0;
    precision_ = precision;
    Recompute();
    return true;
}

void CPath::SetKind(int kind)
{
    kind_ = kind == 1 ? 1 : 0;
    Recompute();
}

void CPath::SetClosed(bool closed)
{
    closed_ = closed;
    Recompute();
}

void CPath::SetPrecision(int precision)
{
    precision_ = precision < 0 ? 0 : (precision > kMaxPrecision ? kMaxPrecision : precision);
    Recompute();
}

void CPath::Shift(float dx, float dy)
{
    for (int i = 0; i < pointCount_; ++i) {
        points_[i].x += dx;
        points_[i].y += dy;
    }
    Recompute();
}

void CPath::Centre(float* cx, float* cy) const
{
    float minX = kBoxStart, minY = kBoxStart, maxX = -kBoxStart, maxY = -kBoxStart;
    for (int i = 0; i < pointCount_; ++i) {
        const PathPoint& p = points_[i];
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
    }
    *cx = (minX + maxX) / 2;
    *cy = (minY + maxY) / 2;
}

template <typename Fn>
void CPath::TransformAboutCentre(Fn fn)
{
    float cx = 0, cy = 0;
    Centre(&cx, &cy);
    // Shifted, transformed and shifted back point by point in the same float steps as three
    // separate passes; one recomputation gives the same polyline as three would.
    for (int i = 0; i < pointCount_; ++i) {
        PathPoint& p = points_[i];
        float x = p.x - cx, y = p.y - cy;
        fn(&x, &y);
        p.x = x + cx;
        p.y = y + cy;
    }
    Recompute();
}

void CPath::Rotate(float degrees)
{
    const float theta = degrees * 3.14159265358979f / 180.0f;
    const float c = std::cos(theta), s = std::sin(theta);
    TransformAboutCentre([c, s](float* x, float* y) {
        const float nx = *x * c + *y * s;
        const float ny = *y * c - *x * s;
        *x = nx;
        *y = ny;
    });
}

void CPath::Rescale(float sx, float sy)
{
    TransformAboutCentre([sx, sy](float* x, float* y) {
        *x *= sx;
        *y *= sy;
    });
}

void CPath::Flip()
{
    TransformAboutCentre([](float*, float* y) { *y = -*y; });
}

void CPath::Mirror()
{
    TransformAboutCentre([](float* x, float*) { *x = -*x; });
}

void CPath::Reverse()
{
    if (pointCount_ < 2) return;
    for (int i = 0, j = pointCount_ - 1; i < j; ++i, --j) {
        const PathPoint t = points_[i];
        points_[i] = points_[j];
        points_[j] = t;
    }
    Recompute();
}

// ---- the computed polyline -------------------------------------------------------------------------
void CPath::AddComputed(float x, float y, float speed)
{
    if (computedCount_ == computedCapacity_) {
        const int slots = GrownSlots<PathComputedPoint>(computedCount_, kComputedGrowth);
        if (!GrowFull(&computed_, computedCount_, slots)) return;
        computedCapacity_ = slots;
    }
    computed_[computedCount_++] = {x, y, speed, 0};
}

void CPath::Subdivide(int depth, const PathPoint& s, const PathPoint& c, const PathPoint& e)
{
    if (depth <= 0) return;
    const PathPoint m = {(s.x + 2 * c.x + e.x) / 4, (s.y + 2 * c.y + e.y) / 4, (s.speed + 2 * c.speed + e.speed) / 4};
    if (SquaredDistance(c, s) > 16) Subdivide(depth - 1, s, Midpoint(s, c), m);
    AddComputed(m.x, m.y, m.speed);
    if (SquaredDistance(c, e) > 16) Subdivide(depth - 1, m, Midpoint(c, e), e);
}

void CPath::ComputeSmooth()
{
    const int n = pointCount_;
    if (n == 0) return;
    if (!closed_) AddComputed(points_[0].x, points_[0].y, points_[0].speed);
    const int corners = closed_ ? n : n - 2;
    // A stored precision is kept as the file had it, but a damaged one must not ask for
    // 2^40 points per corner.
    const int depth = precision_ > kMaxPrecision ? kMaxPrecision : precision_;
    if (depth != 0) {
        for (int c = 0; c < corners; ++c) {
            const PathPoint& p0 = points_[c % n];
            const PathPoint& p1 = points_[(c + 1) % n];
            const PathPoint& p2 = points_[(c + 2) % n];
            Subdivide(depth, Midpoint(p0, p1), p1, Midpoint(p1, p2));
        }
    }
    if (closed_) {
        // Precision 0 computes no corner, so a closed path has nothing to close with.
        if (computedCount_ > 0) {
            const PathComputedPoint first = computed_[0];
            AddComputed(first.x, first.y, first.speed);
        }
    } else {
        AddComputed(points_[n - 1].x, points_[n - 1].y, points_[n - 1].speed);
    }
}

void CPath::Recompute()
{
    computedCount_ = 0;
    if (kind_ == 1) {
        ComputeSmooth();
    } else {
        for (int i = 0; i < pointCount_; ++i) AddComputed(points_[i].x, points_[i].y, points_[i].speed);
        if (closed_ && pointCount_ > 0) AddComputed(points_[0].x, points_[0].y, points_[0].speed);
    }
    length_ = 0;
    for (int i = 0; i < computedCount_; ++i) {
        if (i > 0) {
            const float dx = computed_[i].x - computed_[i - 1].x, dy = computed_[i].y - computed_[i - 1].y;
            length_ += static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        }
        computed_[i].distance = length_;
    }
}

// ---- queries ---------------------------------------------------------------------------------------
const PathPoint* CPath::GetPoint(int index) const
{
    return index >= 0 && index < pointCount_ ? &points_[index] : &kNoPoint;
}

const PathComputedPoint* CPath::GetComputedPoint(int index) const
{
    return index >= 0 && index < computedCount_ ? &computed_[index] : nullptr;
}

void CPath::GetPosition(float t, float* x, float* y, float* speed) const
{
    *x = 0;
    *y = 0;
    *speed = 100;
    if (computedCount_ == 0) return;
    const PathComputedPoint* p = &computed_[0];
    // A NaN fraction counts as the start rather than spreading into the position.
    if (computedCount_ > 1 && length_ != 0 && t > 0) {
        if (t >= 1) {
            p = &computed_[computedCount_ - 1];
        } else {
            const float d = length_ * t;
            int i = 0;
            while (i < computedCount_ - 2 && d >= computed_[i + 1].distance) ++i;
            const PathComputedPoint& a = computed_[i];
            const PathComputedPoint& b = computed_[i + 1];
            if (b.distance != a.distance) {
                const float f = (d - a.distance) / (b.distance - a.distance);
                *x = a.x + (b.x - a.x) * f;
                *y = a.y + (b.y - a.y) * f;
                *speed = a.speed + (b.speed - a.speed) * f;
                return;
            }
            p = &a;
        }
    }
    *x = p->x;
    *y = p->y;
    *speed = p->speed;
}

float CPath::GetX(float t) const
{
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return x;
}

float CPath::GetY(float t) const
{
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return y;
}

float CPath::GetSpeed(float t) const
{
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return s;
}
