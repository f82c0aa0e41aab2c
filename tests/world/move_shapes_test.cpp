// The rectangles a sprite keeps for the long moves: derived again whenever what they come from
// changes (the masks, their box, the precise flag, the box rules), kept otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "script/instance.h"
#include "script/skeleton_collision_hooks.h"
#include "script/world_services.h"
#include "world/move_shapes.h"

namespace {

// The largest solid rectangle the moves take for the instance, rounded to whole pixels (the
// float allowance shrinks it by far less than one); all zero when none.
MoveRect Largest(const CInstance& inst)
{
    MoveShapes shapes;
    std::vector<MoveRect> rects;
    if (!shapes.Solid(&inst, &rects) || rects.empty()) return {0, 0, 0, 0};
    MoveRect best = rects[0];
    for (const MoveRect& r : rects)
        if ((r.r - r.l) * (r.b - r.t) > (best.r - best.l) * (best.b - best.t)) best = r;
    const auto px = [](double v) { return static_cast<double>(static_cast<int64_t>(v + (v < 0 ? -0.5 : 0.5))); };
    return {px(best.l), px(best.t), px(best.r), px(best.b)};
}

std::vector<uint8_t> Solid(int w, int h, int fromColumn)
{
    std::vector<uint8_t> m(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int v = 0; v < h; ++v)
        for (int u = fromColumn; u < w; ++u) m[static_cast<size_t>(v) * static_cast<size_t>(w) + static_cast<size_t>(u)] = 1;
    return m;
}

TEST(MoveShapesKept, RectanglesFollowEachChangeOfWhatTheyComeFrom)
{
    const int index = Sprite_AddNew();
    CSprite* s = Sprite_Get(index);
    ASSERT_NE(s, nullptr);
    s->width = s->height = 16;
    s->frameCount = 1;
    s->precise = true;
    s->bboxLeft = s->bboxTop = 0;
    s->bboxRight = s->bboxBottom = 15;
    s->masks = {Solid(16, 16, 0)};
    s->masksReady = true;
    CInstance inst(0, 0, 900001, -1, false);
    inst.spriteIndex = index;
    const bool inclusive = g_CollisionInclusiveBoxes;
    struct Case {
        const char* label;
        std::function<void()> change;
        MoveRect expected;
    } cases[] = {
        {"the whole box", [] {}, {0, 0, 16, 16}},
        {"asked again", [] {}, {0, 0, 16, 16}},
        {"new masks, the left half empty",
         [&] {
             s->FreeMasks();
             s->masks = {Solid(16, 16, 8)};
             s->masksReady = true;
         },
         {8, 0, 16, 16}},
        {"a box over the top half", [&] { s->bboxBottom = 7; }, {8, 0, 16, 8}},
        {"not precise", [&] { s->precise = false; }, {0, 0, 16, 8}},
        {"the inclusive box rules (they read the masks)", [&] { g_CollisionInclusiveBoxes = true; }, {9, 1, 15, 7}},
        {"back to the exclusive rules", [&] { g_CollisionInclusiveBoxes = false; }, {0, 0, 16, 8}},
        {"precise again, masks unpacked anew",
         [&] {
             s->precise = true;
             s->FreeMasks();
             s->masks = {Solid(16, 16, 4)};
             s->masksReady = true;
         },
         {4, 0, 16, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.change();
        const MoveRect r = Largest(inst);
        EXPECT_EQ(r.l, c.expected.l);
        EXPECT_EQ(r.t, c.expected.t);
        EXPECT_EQ(r.r, c.expected.r);
        EXPECT_EQ(r.b, c.expected.b);
    }
    g_CollisionInclusiveBoxes = inclusive;
    Sprite_RemoveLast();
}

// The polygons the stand-in pose hands over, in the room.
std::vector<std::vector<float>> g_posed;

// The even-odd test of a skeleton's polygon, in floats as the skeleton's tests take it.
bool EvenOdd(const std::vector<float>& v, float x, float y)
{
    const size_t n = v.size() / 2;
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = v[2 * i], yi = v[2 * i + 1], xj = v[2 * j], yj = v[2 * j + 1];
        if (((yi < y && yj >= y) || (yj < y && yi >= y)) && (xi + (y - yi) / (yj - yi) * (xj - xi) < x)) inside = !inside;
    }
    return inside;
}

std::vector<float> Scaled(std::vector<float> v, float sx, float sy)
{
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        v[i] *= sx;
        v[i + 1] *= sy;
    }
    return v;
}

// A skeleton's rectangles for the long moves lie inside its polygons at every point the
// even-odd test may take (its edges and corners included), whatever the polygon's shape, and a
// concave polygon gives some.
TEST(MoveShapesSkeleton, RectanglesLieInsideConvexConcaveAndCrossingPolygons)
{
    const std::vector<float> l = {-10, -10, 10, -10, 10, 0, 0, 0, 0, 10, -10, 10};
    const std::vector<float> u = {0, 0, 3, 0, 3, 8, 7, 8, 7, 0, 10, 0, 10, 10, 0, 10};
    const std::vector<float> chevron = {0, 0, 5, 4, 10, 0, 10, 6, 5, 10, 0, 6};
    const std::vector<float> bowTie = {0, 0, 10, 10, 10, 0, 0, 10};
    const std::vector<float> square = {-10, -10, 10, -10, 10, 10, -10, 10};
    const struct Case {
        const char* label;
        std::vector<float> polygon;
        double leastArea;  // of the largest rectangle
    } cases[] = {
        {"a square", square, 300},
        {"an L", l, 150},
        {"an L mirrored", Scaled(l, -1, 1), 150},
        {"an L at 1e6", Scaled(l, 1e6f, 1e6f), 150e12},
        {"an L at 1e7, mirrored", Scaled(l, 1e7f, -1e7f), 150e14},
        {"a U", u, 20},
        {"a chevron", chevron, 10},
        {"a bow tie", bowTie, 0},
    };
    const SkeletonCollisionHooks saved = g_SkeletonCollisionHooks;
    g_SkeletonCollisionHooks.polygons = [](CInstance*, std::vector<std::vector<float>>* out) {
        *out = g_posed;
        return true;
    };
    int state = 0;
    CInstance inst(0, 0, 900002, -1, false);
    inst.skeleton = &state;
    inst.maskIndex = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_posed = {c.polygon};
        MoveShapes shapes;
        std::vector<MoveRect> rects;
        shapes.Solid(&inst, &rects);
        double largest = 0;
        int outside = 0;
        for (const MoveRect& r : rects) {
            largest = std::max(largest, (r.r - r.l) * (r.b - r.t));
            for (int i = 0; i <= 32; ++i)
                for (int j = 0; j <= 32; ++j) {
                    const float x = static_cast<float>(r.l + (r.r - r.l) * i / 32);
                    const float y = static_cast<float>(r.t + (r.b - r.t) * j / 32);
                    if (!EvenOdd(c.polygon, x, y)) ++outside;
                }
        }
        EXPECT_EQ(outside, 0);
        EXPECT_GE(largest, c.leastArea);
        EXPECT_TRUE(c.leastArea == 0 || !rects.empty());
    }
    inst.skeleton = nullptr;
    g_SkeletonCollisionHooks = saved;
}

}  // namespace

namespace {

// Random polygons for the cutter: points on a coarse grid (so edges run along cells' sides and
// through their corners), repeated and collinear points, crossings, far from the origin.
std::vector<float> RandomPolygon(uint64_t* seed, int* points)
{
    const auto next = [seed] {
        *seed = *seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(*seed >> 33);
    };
    const int n = 3 + static_cast<int>(next() % 30);
    const double scales[] = {1, 3.7, 1e3, 1e6, 1e8};
    const double offsets[] = {0, 1e4, -3e6, 1e7, 2e9};
    const double s = scales[next() % 5], off = offsets[next() % 5];
    const int grid = 2 + static_cast<int>(next() % 9);
    std::vector<float> v;
    for (int i = 0; i < n; ++i) {
        double x, y;
        const uint32_t kind = next() % 8;
        if (kind == 0 && i > 0) {
            x = v[v.size() - 2];  // a repeated point
            y = v[v.size() - 1];
        } else if (kind == 1 && i > 1) {
            // On the line of the last two.
            const double t = (next() % 5) - 1.0;
            x = v[v.size() - 2] + t * (v[v.size() - 2] - v[v.size() - 4]);
            y = v[v.size() - 1] + t * (v[v.size() - 1] - v[v.size() - 3]);
        } else {
            x = off + s * static_cast<double>(next() % static_cast<uint32_t>(grid));
            y = -off + s * static_cast<double>(next() % static_cast<uint32_t>(grid));
            if (next() % 4 == 0) x += s * (next() % 1000) / 1000.0;
        }
        v.push_back(static_cast<float>(x));
        v.push_back(static_cast<float>(y));
    }
    *points = n;
    return v;
}

// Polygons that turn one way at every corner but wind twice (their middle is outside
// for the even-odd test), where a repeated point hides a turn from the count of their winding:
// no rectangle may lie outside them.
TEST(MoveShapesSkeleton, TwiceWoundPolygonsWithARepeatedPointGiveNoRectangleOutside)
{
    const struct Case {
        const char* label;
        std::vector<float> polygon;
    } cases[] = {
        {"a repeated point", {410, -10, 153.7f, 90, 210, 90, 322.6f, 90, 322.6f, 90, 110, -10, 10, 190}},
        {"a repeated point at 1e8", {4.1e8f, -1e7f, 1.537e8f, 9e7f, 2.1e8f, 9e7f, 3.226e8f, 9e7f, 3.226e8f, 9e7f, 1.1e8f, -1e7f, 1e7f, 1.9e8f}},
        {"the first point repeated last", {322.6f, 90, 110, -10, 10, 190, 410, -10, 153.7f, 90, 210, 90, 322.6f, 90}},
    };
    const SkeletonCollisionHooks saved = g_SkeletonCollisionHooks;
    g_SkeletonCollisionHooks.polygons = [](CInstance*, std::vector<std::vector<float>>* out) {
        *out = g_posed;
        return true;
    };
    int state = 0;
    CInstance inst(0, 0, 900004, -1, false);
    inst.skeleton = &state;
    inst.maskIndex = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_posed = {c.polygon};
        std::vector<MoveRect> inside, corners;
        ASSERT_TRUE(MoveShapes::SkeletonParts(&inst, &inside, &corners));
        int outside = 0;
        for (const MoveRect& r : inside)
            for (int i = 0; i <= 16; ++i)
                for (int j = 0; j <= 16; ++j)
                    if (!EvenOdd(c.polygon, static_cast<float>(r.l + (r.r - r.l) * i / 16),
                                 static_cast<float>(r.t + (r.b - r.t) * j / 16)))
                        ++outside;
        EXPECT_EQ(outside, 0);
    }
    inst.skeleton = nullptr;
    g_SkeletonCollisionHooks = saved;
}

// Every rectangle a skeleton's polygon gives holds only points its even-odd test (in
// floats, as posed) takes as inside, for random concave, crossing and degenerate polygons.
TEST(MoveShapesSkeleton, RandomPolygonsRectanglesHoldOnlyInsidePoints)
{
    const SkeletonCollisionHooks saved = g_SkeletonCollisionHooks;
    g_SkeletonCollisionHooks.polygons = [](CInstance*, std::vector<std::vector<float>>* out) {
        *out = g_posed;
        return true;
    };
    int state = 0;
    CInstance inst(0, 0, 900003, -1, false);
    inst.skeleton = &state;
    inst.maskIndex = -1;
    uint64_t seed = 12345;
    int bad = 0, withRects = 0;
    for (int round = 0; round < 10000 && bad < 5; ++round) {
        int n = 0;
        const std::vector<float> poly = RandomPolygon(&seed, &n);
        g_posed = {poly};
        std::vector<MoveRect> inside, corners;
        if (!MoveShapes::SkeletonParts(&inst, &inside, &corners)) continue;
        if (!inside.empty()) ++withRects;
        for (const MoveRect& r : inside) {
            bool outside = false;
            for (int i = 0; i <= 8 && !outside; ++i)
                for (int j = 0; j <= 8 && !outside; ++j) {
                    const float x = static_cast<float>(r.l + (r.r - r.l) * i / 8);
                    const float y = static_cast<float>(r.t + (r.b - r.t) * j / 8);
                    // The float nearest a sample and its neighbours (a posed point rounds).
                    for (const float px : {x, std::nextafter(x, -INFINITY), std::nextafter(x, INFINITY)})
                        for (const float py : {y, std::nextafter(y, -INFINITY), std::nextafter(y, INFINITY)})
                            if (px >= r.l && px <= r.r && py >= r.t && py <= r.b && !EvenOdd(poly, px, py))
                                outside = true;
                }
            if (outside) {
                ++bad;
                std::string text;
                for (const float f : poly) text += std::to_string(f) + " ";
                ADD_FAILURE() << "round " << round << " rect " << r.l << "," << r.t << " .. " << r.r << "," << r.b
                              << " polygon " << text;
            }
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(withRects, 1000);
    inst.skeleton = nullptr;
    g_SkeletonCollisionHooks = saved;
}

}  // namespace

namespace {

// The half-planes of a convex polygon that winds once: a point inside every one by the slack
// reads inside to the even-odd test in floats, as posed, for a table of shapes and random
// polygons; polygons that are concave, cross themselves or wind twice give none.
TEST(MoveShapesSkeleton, ConvexHalfPlanesHoldOnlyInsidePoints)
{
    const struct Case {
        const char* label;
        std::vector<float> polygon;
        bool convex;
    } cases[] = {
        {"a square", {-10, -10, 10, -10, 10, 10, -10, 10}, true},
        {"a diamond at 1e7", {0, -1.4142135e7f, 1.4142135e7f, 0, 0, 1.4142135e7f, -1.4142135e7f, 0}, true},
        {"a thin bar wound the other way", {-1e7f, -1, -1e7f, 1, 1e7f, 1, 1e7f, -1}, true},
        {"an L", {-10, -10, 10, -10, 10, 0, 0, 0, 0, 10, -10, 10}, false},
        {"a bow tie", {-10, -10, 10, 10, 10, -10, -10, 10}, false},
        {"a square wound twice", {-10, -10, 10, -10, 10, 10, -10, 10, -10, -10, 10, -10, 10, 10, -10, 10}, false},
        {"a flat one", {0, 0, 5, 0, 10, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MoveConvex convex;
        EXPECT_EQ(MoveShapes::Convex(c.polygon, &convex), c.convex);
    }
    uint64_t seed = 777;
    int bad = 0, convexOnes = 0, checked = 0;
    for (int round = 0; round < 20000 && bad < 5; ++round) {
        int n = 0;
        const std::vector<float> poly = RandomPolygon(&seed, &n);
        MoveConvex convex;
        if (!MoveShapes::Convex(poly, &convex)) continue;
        ++convexOnes;
        float l = poly[0], r = poly[0], t = poly[1], b = poly[1];
        for (size_t i = 0; i + 1 < poly.size(); i += 2) {
            l = std::min(l, poly[i]), r = std::max(r, poly[i]);
            t = std::min(t, poly[i + 1]), b = std::max(b, poly[i + 1]);
        }
        for (int i = 0; i <= 24; ++i)
            for (int j = 0; j <= 24; ++j) {
                const float x = l + (r - l) * static_cast<float>(i) / 24, y = t + (b - t) * static_cast<float>(j) / 24;
                bool in = true;
                for (size_t e = 0; e < convex.nx.size(); ++e)
                    in = in && convex.nx[e] * x + convex.ny[e] * y >= convex.c[e] + convex.slack;
                if (!in) continue;
                ++checked;
                if (!EvenOdd(poly, x, y)) {
                    ++bad;
                    ADD_FAILURE() << "round " << round << " point " << x << "," << y << " is outside";
                }
            }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(convexOnes, 100);
    EXPECT_GT(checked, 1000);
}

// Every sample the pair test reads solid on a masked side lies in a rectangle of its cover,
// turned or not, flipped, scaled, under either rules: each sample of a window about the side
// is tested against a one-pixel sprite standing on it, which reads solid there alone.
TEST(MoveShapesCover, HoldsEverySampleTheSideReadsSolid)
{
    const int index = Sprite_AddNew(), dotIndex = Sprite_AddNew();
    struct Remove {
        ~Remove()
        {
            Sprite_RemoveLast();
            Sprite_RemoveLast();
        }
    } remove;
    CSprite* s = Sprite_Get(index);
    CSprite* dot = Sprite_Get(dotIndex);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(dot, nullptr);
    s->width = s->height = 8;
    s->xOrigin = 3;
    s->yOrigin = 2;
    s->frameCount = 1;
    s->precise = true;
    s->bboxLeft = s->bboxTop = 0;
    s->bboxRight = s->bboxBottom = 7;
    s->masks = {std::vector<uint8_t>(64, 0)};
    for (int i = 0; i < 8; ++i) s->masks[0][i * 8 + i] = 1;
    s->masks[0][0 * 8 + 7] = s->masks[0][7 * 8 + 0] = s->masks[0][5 * 8 + 2] = 1;
    s->masksReady = true;
    dot->width = dot->height = 1;
    dot->frameCount = 1;
    dot->precise = true;
    dot->bboxLeft = dot->bboxTop = dot->bboxRight = dot->bboxBottom = 0;
    dot->masks = {std::vector<uint8_t>(1, 1)};
    dot->masksReady = true;
    const bool inclusive = g_CollisionInclusiveBoxes;
    const struct {
        float angle, xs, ys, x, y;
    } cases[] = {
        {0, 1, 1, 100, 50},         {0, 1, 1, 100.5f, 50.25f},   {0, 2, 2, 100.3f, 50.7f},
        {0, -1, -1, 100, 50},       {0, -1.5f, 0.7f, 100.3f, 50}, {0, 1.000005f, 1, 100.5f, 50.5f},
        {0.000009f, 1, 1, 100.5f, 50}, {0.5f, 1, 1, 100, 50},     {0.5f, 2, 2, 700020.5f, 700030.25f},
        {30, 1, 1, 100.3f, 50.6f},  {90, 1, 1, 100, 50},         {180, -1, -1, 100, 50},
        {180, 1, 1, 100.5f, 50.5f}, {251.3f, -1.5f, 2, 100.3f, 50.7f}, {45, 0.7f, 0.7f, -300.4f, 9.1f},
    };
    MoveShapes shapes;
    int solid = 0;
    for (const bool rules : {false, true}) {
        g_CollisionInclusiveBoxes = rules;
        for (const auto& k : cases) {
            CInstance inst(0, 0, 900002, -1, false);
            inst.spriteIndex = index;
            inst.x = k.x;
            inst.y = k.y;
            inst.imageAngle = k.angle;
            inst.imageXScale = k.xs;
            inst.imageYScale = k.ys;
            std::vector<MoveRect> cover;
            shapes.ForgetCover();
            ASSERT_TRUE(shapes.Cover(&inst, &cover)) << k.angle << " " << k.xs << " " << k.ys;
            const float box[4] = {k.x - 40, k.y - 40, k.x + 40, k.y + 40};
            for (int j = -40; j <= 40; ++j)
                for (int i = -40; i <= 40; ++i) {
                    // A whole pixel under the inclusive rules, a pixel centre under the others.
                    const float X = std::floor(k.x) + static_cast<float>(i), Y = std::floor(k.y) + static_cast<float>(j);
                    bool hit;
                    if (rules) {
                        const float other[4] = {X, Y, X, Y};
                        hit = s->CollideSpriteAlt(0, box, k.x, k.y, k.xs, k.ys, k.angle, dot, 0, other, X, Y, 1, 1, 0);
                    } else {
                        const float other[4] = {X, Y, X + 1, Y + 1};
                        hit = s->CollideSprite(0, box, k.x, k.y, k.xs, k.ys, k.angle, dot, 0, other, X, Y, 1, 1, 0);
                    }
                    if (!hit) continue;
                    ++solid;
                    const double dx = (rules ? X : X + 0.5) - static_cast<double>(k.x);
                    const double dy = (rules ? Y : Y + 0.5) - static_cast<double>(k.y);
                    const bool held = std::any_of(cover.begin(), cover.end(), [&](const MoveRect& r) {
                        return dx >= r.l && dx <= r.r && dy >= r.t && dy <= r.b;
                    });
                    EXPECT_TRUE(held) << (rules ? "inclusive " : "exclusive ") << "angle " << k.angle << " scales "
                                      << k.xs << "," << k.ys << " at " << k.x << "," << k.y << ": sample " << X << ","
                                      << Y;
                }
        }
    }
    g_CollisionInclusiveBoxes = inclusive;
    EXPECT_GT(solid, 500);  // the window holds the side's samples
}

}  // namespace
