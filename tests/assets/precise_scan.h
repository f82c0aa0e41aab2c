// Helpers of the tests that hold the turned precise tests' faster roads to the
// sample-by-sample scan: a one-frame mask sprite, the scan threshold and box rule held for a
// scope, and one question asked both ways.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "assets/sprite.h"

namespace precise_scan {

// A one-frame precise sprite of w x h whose window is the whole mask.
inline std::unique_ptr<CSprite> MaskSprite(int w, int h, std::vector<uint8_t> m, int ox, int oy)
{
    auto s = std::make_unique<CSprite>();
    s->width = w;
    s->height = h;
    s->xOrigin = ox;
    s->yOrigin = oy;
    s->bboxRight = static_cast<float>(w - 1);
    s->bboxBottom = static_cast<float>(h - 1);
    s->frameCount = 1;
    s->masks = {std::move(m)};
    s->masksReady = true;
    s->precise = true;
    return s;
}

// The samples-per-pixel threshold under which the block search is taken, for a scope:
// 1e300 forces the scan, 0 the faster roads.
struct ScanPerPixel {
    explicit ScanPerPixel(double perPixel) : saved(g_PreciseScanPerPixel) { g_PreciseScanPerPixel = perPixel; }
    ~ScanPerPixel() { g_PreciseScanPerPixel = saved; }
    ScanPerPixel(const ScanPerPixel&) = delete;
    ScanPerPixel& operator=(const ScanPerPixel&) = delete;
    double saved;
};

struct InclusiveBoxes {
    explicit InclusiveBoxes(bool on) { g_CollisionInclusiveBoxes = on; }
    ~InclusiveBoxes() { g_CollisionInclusiveBoxes = false; }
    InclusiveBoxes(const InclusiveBoxes&) = delete;
    InclusiveBoxes& operator=(const InclusiveBoxes&) = delete;
};

// A double to int, saturated, no number to 0 (as the engine takes whole positions).
inline int ClampInt(double v)
{
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

enum class Shape { Exclusive, Inclusive, Rectangle, Ellipse, Circle, Line, Point };

struct Mapping {
    float x, y, xs, ys, angle;
};

// Whether a, mapped by am, meets the other sprite b mapped by bm (exclusive or inclusive
// boxes), or the shape x1, y1, x2, y2 (a point is x1, y1); the shapes take a's position rounded
// to whole pixels, as the engine hands it to them.
inline bool Ask(Shape shape, CSprite* a, float* box, const Mapping& am, CSprite* b, const Mapping& bm, int x1, int y1,
                int x2, int y2)
{
    InclusiveBoxes flag(shape == Shape::Inclusive);
    const int ix = ClampInt(std::nearbyint(static_cast<double>(am.x)));
    const int iy = ClampInt(std::nearbyint(static_cast<double>(am.y)));
    switch (shape) {
        case Shape::Exclusive:
            return a->CollideSprite(0, box, am.x, am.y, am.xs, am.ys, am.angle, b, 0, box, bm.x, bm.y, bm.xs, bm.ys,
                                    bm.angle);
        case Shape::Inclusive:
            return a->CollideSpriteAlt(0, box, am.x, am.y, am.xs, am.ys, am.angle, b, 0, box, bm.x, bm.y, bm.xs, bm.ys,
                                       bm.angle);
        case Shape::Rectangle: return a->CollideRectangle(0, box, ix, iy, am.xs, am.ys, am.angle, x1, y1, x2, y2);
        case Shape::Ellipse:
        case Shape::Circle: return a->CollideEllipse(0, box, ix, iy, am.xs, am.ys, am.angle, x1, y1, x2, y2);
        case Shape::Line: return a->CollideLine(0, box, ix, iy, am.xs, am.ys, am.angle, x1, y1, x2, y2);
        case Shape::Point: return a->CollidePoint(0, box, ix, iy, am.xs, am.ys, am.angle, x1, y1);
    }
    return false;
}

// The shape of each kind drawn from one box x1, y1, x2, y2: the box itself, a circle of 21 from
// its left top corner, its rising diagonal, a point inside it.
struct Corners {
    int x1, y1, x2, y2;
};
inline Corners FromBox(Shape shape, int x1, int y1, int x2, int y2)
{
    // Boxes stand at an int's ends too: the offsets stop there.
    const auto plus = [](int v, int d) {
        return static_cast<int>(std::clamp<int64_t>(int64_t{v} + d, INT32_MIN, INT32_MAX));
    };
    switch (shape) {
        case Shape::Circle: return {x1, y1, plus(x1, 21), plus(y1, 21)};
        case Shape::Line: return {x1, y2, x2, y1};
        case Shape::Point: return {plus(x1, 3), plus(y1, 5), 0, 0};
        default: return {x1, y1, x2, y2};
    }
}

struct BothRoads {
    bool scanned, fast;
};

// One question asked by the scan and by the faster roads.
template <class Question>
BothRoads AskBothWays(Question&& question)
{
    BothRoads r{};
    {
        ScanPerPixel all(1e300);
        r.scanned = question();
    }
    {
        ScanPerPixel none(0);
        r.fast = question();
    }
    return r;
}

// Each kind's question about the shapes drawn from the box about the window's point (fx, fy)
// (11 left, 8 up, 10 right, 13 down), asked both ways.
inline BothRoads AskAboutThePoint(Shape shape, CSprite* a, float* box, const Mapping& am, CSprite* b, const Mapping& bm,
                                  double fx, double fy)
{
    const Corners c = FromBox(shape, ClampInt(fx - 11.0), ClampInt(fy - 8.0), ClampInt(fx + 10.0), ClampInt(fy + 13.0));
    return AskBothWays([&] { return Ask(shape, a, box, am, b, bm, c.x1, c.y1, c.x2, c.y2); });
}

}  // namespace precise_scan
