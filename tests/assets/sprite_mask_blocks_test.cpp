// Tests of the turned precise tests that go a block of samples at a time: hostile
// float maps against the sample-by-sample scan, and an overlap of the whole range under a
// hang guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "assets/hang_guard.h"
#include "assets/sprite.h"
#include "precise_scan.h"

namespace {

using namespace precise_scan;

// Hostile maps: negative and mixed scales, subnormal, tiny and huge ones, infinity, turns by
// the quarter (a cosine or sine of a few 1e-8), just past "no turn", huge angles, origins
// outside the mask, fractional boxes, positions where a float's step is many pixels.
void ProbeRounds(uint32_t seed, int roundCount, int maxHalf)
{
    std::mt19937 rng(seed);
    const float inf = std::numeric_limits<float>::infinity();
    const float scales[] = {1.5f,  -1.5f, 2,     -3,    7.25f,  0.3f,     -0.7f,  1e-7f,  -1e-7f, 1e-40f,
                            -1e-40f, 1e5f, -1e6f, 3e7f, 1e20f, -1e30f, 0.99999f, 1.00002f, 2.0f / 3, inf};
    const float angles[] = {45,     90,      180,     270,       -90,      1.00001e-5f, 2e-5f,    359.99998f,
                            1e6f + 0.3f, -720.25f, 33.3f, 1.5e-5f, 89.99999f, 135, 225, 315, 3e9f, -1e-5f * 1.01f,
                            std::numeric_limits<float>::quiet_NaN()};
    const double bases[] = {0.5, 0, -0.5, 123.25, 16777216, 16777217, 8388607.5, 2147483520.0, -2147483648.0,
                            1e9, -1e7 + 0.25, 33554431.0};
    auto pick = [&](const auto& list) { return list[rng() % (sizeof list / sizeof list[0])]; };
    enum Kind { Exclusive, Inclusive, Rectangle, Ellipse, Line, KindCount };
    const char* names[] = {"exclusive", "inclusive", "rectangle", "ellipse", "line"};
    int hits[KindCount] = {}, rounds[KindCount] = {}, wrong[KindCount] = {};
    auto randomMask = [&](int w, int h) {
        std::vector<uint8_t> m(static_cast<size_t>(w) * static_cast<size_t>(h));
        const int style = static_cast<int>(rng() % 5);
        const unsigned density = 1 + rng() % 9;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                bool on = false;
                switch (style) {
                    case 0: on = rng() % 10 < density; break;
                    case 1: on = i < w / 2; break;
                    case 2: on = (i + j) % 2 == 0; break;
                    case 3: on = i + j < w; break;
                    default: on = i == w / 2 && j == h / 2; break;
                }
                m[static_cast<size_t>(j * w + i)] = on;
            }
        return m;
    };
    auto randomSprite = [&] {
        const bool large = rng() % 8 == 0;
        const int w = large ? 40 + static_cast<int>(rng() % 31) : 1 + static_cast<int>(rng() % 12);
        const int h = large ? 40 + static_cast<int>(rng() % 31) : 1 + static_cast<int>(rng() % 12);
        int ox = static_cast<int>(rng() % static_cast<unsigned>(w + 7)) - 3;
        int oy = static_cast<int>(rng() % static_cast<unsigned>(h + 7)) - 3;
        if (rng() % 10 == 0) ox = rng() % 2 ? 1000 : -1000;
        auto s = MaskSprite(w, h, randomMask(w, h), ox, oy);
        if (rng() % 4 == 0) {
            s->bboxLeft = static_cast<float>(rng() % static_cast<unsigned>(w)) + (rng() % 2 ? 0.5f : 0.0f);
            s->bboxTop = static_cast<float>(rng() % static_cast<unsigned>(h)) + (rng() % 2 ? 0.25f : 0.0f);
            s->bboxRight = std::max(s->bboxLeft, static_cast<float>(rng() % static_cast<unsigned>(w)) + 0.5f);
            s->bboxBottom = std::max(s->bboxTop, static_cast<float>(rng() % static_cast<unsigned>(h)));
        }
        if (rng() % 8 == 0) s->precise = false;
        return s;
    };
    for (int round = 0; round < roundCount; ++round) {
        const Kind kind = static_cast<Kind>(round % KindCount);
        auto a = randomSprite();
        const bool alike = rng() % 3 == 0;
        auto b = randomSprite();
        if (alike && rng() % 2) {
            // the same size and origin, another mask
            b = MaskSprite(a->width, a->height, randomMask(a->width, a->height), a->xOrigin, a->yOrigin);
        }
        const float xs = pick(scales), ys = rng() % 3 ? xs : pick(scales), angle = pick(angles);
        const double base = pick(bases);
        const float ax = static_cast<float>(base + static_cast<double>(rng() % 9) / 4 - 1);
        const float ay = static_cast<float>(base + static_cast<double>(rng() % 9) / 4 - 1);
        float bx = ax, by = ay, bxs = xs, bys = ys, bangle = angle;
        if (!alike) {
            bx = ax + static_cast<float>(rng() % 17) / 2 - 4, by = ay + static_cast<float>(rng() % 17) / 2 - 4;
            bxs = rng() % 2 ? xs : pick(scales), bys = rng() % 2 ? ys : pick(scales);
            bangle = rng() % 2 ? angle : pick(angles);
        }
        // The window about a point of a's pixel edges.
        const double u = static_cast<double>(rng() % static_cast<unsigned>(a->width + 1)) - a->xOrigin;
        const double v = static_cast<double>(rng() % static_cast<unsigned>(a->height + 1)) - a->yOrigin;
        const double r = -static_cast<double>(angle) * 3.14159265358979 / 180;
        double fx = ax + u * xs * std::cos(r) - v * ys * std::sin(r);
        double fy = ay + u * xs * std::sin(r) + v * ys * std::cos(r);
        if (!std::isfinite(fx) || std::fabs(fx) > 2.1e9) fx = ax;
        if (!std::isfinite(fy) || std::fabs(fy) > 2.1e9) fy = ay;
        const int hw = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxHalf));
        const int hh = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxHalf));
        float box[4] = {static_cast<float>(std::floor(fx) - hw), static_cast<float>(std::floor(fy) - hh),
                        static_cast<float>(std::floor(fx) + hw), static_cast<float>(std::floor(fy) + hh)};
        // Shapes: small about the window (their centre lines inside it), or huge with an end in it.
        int x1, y1, x2, y2;
        const int cx = ClampInt(std::floor(fx)), cy = ClampInt(std::floor(fy));
        switch (rng() % 3) {
            case 0:
                x1 = ClampInt(cx - 1.0 * (rng() % 14)), x2 = ClampInt(cx + 1.0 * (rng() % 14));
                y1 = ClampInt(cy - 1.0 * (rng() % 14)), y2 = ClampInt(cy + 1.0 * (rng() % 14));
                break;
            case 1:
                x1 = ClampInt(cx - 1e9), x2 = ClampInt(cx + 1.0 * (rng() % 5) - 2);
                y1 = ClampInt(cy + 1.0 * (rng() % 5) - 2), y2 = ClampInt(cy + 3e8);
                break;
            default:
                x1 = ClampInt(cx + 1.0 * (rng() % 7)), x2 = ClampInt(cx - 1.0 * (rng() % 7));
                y1 = ClampInt(cy + 1.0 * (rng() % 7)), y2 = ClampInt(cy - 1.0 * (rng() % 7));
                break;
        }
        // The first test's kinds, as the shared shapes.
        const Shape shapes[] = {Shape::Exclusive, Shape::Inclusive, Shape::Rectangle, Shape::Ellipse, Shape::Line};
        const Shape shape = shapes[kind];
        // A rectangle is given corner to corner; the ellipse and line take the ends as drawn.
        const Corners c = shape == Shape::Rectangle
                              ? Corners{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)}
                              : Corners{x1, y1, x2, y2};
        const Mapping am{ax, ay, xs, ys, angle}, bm{bx, by, bxs, bys, bangle};
        const auto [scanned, blocks] =
            AskBothWays([&] { return Ask(shape, a.get(), box, am, b.get(), bm, c.x1, c.y1, c.x2, c.y2); });
        if (blocks != scanned && ++wrong[kind] <= 8)
            ADD_FAILURE() << names[kind] << " round " << round << " blocks " << blocks << " scan " << scanned
                          << " mask " << a->width << "x" << a->height << " origin " << a->xOrigin << ","
                          << a->yOrigin << " scale " << xs << "," << ys << " angle " << angle << " at " << ax << ","
                          << ay << " other " << b->width << "x" << b->height << " " << bxs << "," << bys << " "
                          << bangle << " at " << bx << "," << by << " box " << box[0] << "," << box[1] << ","
                          << box[2] << "," << box[3] << " shape " << x1 << "," << y1 << "," << x2 << "," << y2;
        hits[kind] += scanned;
        ++rounds[kind];
    }
    for (int k = 0; k < KindCount; ++k) {
        std::printf("%s: %d rounds, %d hits, %d differ\n", names[k], rounds[k], hits[k], wrong[k]);
        EXPECT_EQ(wrong[k], 0) << names[k];
    }
}

TEST(SpriteMaskBlocks, TurnedBlocksAnswerAsTheScanUnderHostileMaps) { ProbeRounds(20261216, 40000, 12); }

// Wider windows: deeper halving, blocks past the pixels one look reads.
TEST(SpriteMaskBlocks, TurnedBlocksAnswerAsTheScanInWideWindows) { ProbeRounds(777, 3000, 160); }

// The deepest halving: an overlap of the whole int64 range on both axes with no solid pixel
// met answers (the waiting blocks never pass the fixed stack).
TEST(SpriteMaskBlocks, OverlapsOfTheWholeRangeAnswer)
{
    HangGuard guard("whole range", 120);
    std::vector<uint8_t> one(16 * 16, 0), other(16 * 16, 0);
    one[0] = 1;
    other[255] = 1;
    auto a = MaskSprite(16, 16, one, 0, 0), b = MaskSprite(16, 16, other, 0, 0);
    const float big = 3e38f;
    float box[4] = {-big, -big, big, big};
    for (const bool inclusive : {false, true}) {
        for (const float scale : {1.0f, 1e30f, 1e-30f}) {
            InclusiveBoxes flag(inclusive);
            const bool hit = inclusive ? a->CollideSpriteAlt(0, box, 0.5f, 0.5f, scale, scale, 45, b.get(), 0, box,
                                                             0.5f, 0.5f, scale, scale, 30)
                                       : a->CollideSprite(0, box, 0.5f, 0.5f, scale, scale, 45, b.get(), 0, box, 0.5f,
                                                          0.5f, scale, scale, 30);
            std::printf("probe whole range inclusive %d scale %g: %d\n", inclusive, static_cast<double>(scale), hit);
        }
    }
}

// Maps whose local coordinates are no number or infinite at some samples or at all: scales of
// nought, negative nought, infinity, no number and subnormal ones on either axis, turns that are
// no number, infinite or past a float's reach in radians, sides placed at an infinity, at no
// number or where a sum of the map overflows. Every member, in windows of a few hundred samples,
// once sample by sample and once by the faster roads: the answers agree.
TEST(SpriteMaskBlocks, DegenerateMapsAnswerAsTheScan)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    enum Kind { Exclusive, Inclusive, Rectangle, Ellipse, Circle, Line, Point, KindCount };
    const char* names[] = {"exclusive", "inclusive", "rectangle", "ellipse", "circle", "line", "point"};
    struct Scales {
        float xs, ys;
    };
    const Scales scales[] = {{0, 0},     {-0.0f, 3},  {2.5f, 0},  {0, -0.0f},        {inf, inf},    {-inf, 2},
                             {1.5f, inf}, {inf, -inf}, {nan, nan}, {nan, 2},          {2, nan},      {1e-40f, 1e-40f},
                             {-1e-45f, 3}, {1.5f, 1.5f}, {7, -7},   {3e38f, 1e-30f},  {1e8f, 1e-40f},
                             {-1e-40f, 1e8f}, {1e6f, -1e-38f}, {1e-30f, -3e7f}};
    const float angles[] = {45, 0, 90, -30, nan, inf, -inf, 3e38f, 1e30f};
    struct Place {
        float ax, ay, bx, by;  // the sides' positions (a shape's instance stands at a's, rounded)
        float fx, fy;          // the window's centre
    };
    const Place places[] = {
        {0.5f, 0.5f, 3.5f, 1.5f, 0, 0},        {-3e38f, -3e38f, 2.5f, 0.5f, 0, 0},
        {3e38f, -3e38f, 0.5f, 0.5f, 0, 0},     {inf, 0.5f, 0.5f, 0.5f, 0, 0},
        {0.5f, nan, -inf, 0.5f, 0, 0},         {16777216.5f, 16777217.0f, 16777220.0f, 16777210.0f, 16777216.0f, 16777216.0f},
        {-2e9f, 2e9f, -2e9f, 2e9f, -2e9f, 2e9f},
    };
    // The other side of a pair: mapped as a, unturned at scale 1, or turned 30 at scale 2.
    enum Other { Alike, Plain, Turned };
    // Masks: the left half solid, origin inside; a checkerboard, origin outside; a without a
    // mask and its box open below to minus infinity (an infinite coordinate passes it).
    struct MaskKind {
        int pattern, ox, oy;
        bool openBelow = false;
    };
    const MaskKind masks[] = {{0, 8, 8}, {1, 3, 20}, {0, 8, 8, true}};
    auto mask = [](int pattern, bool other) {
        std::vector<uint8_t> m(16 * 16);
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i)
                m[static_cast<size_t>(j * 16 + i)] = pattern == 0 ? (other ? i >= 6 : i < 9) : (i + j) % 2 == (other ? 1 : 0);
        return m;
    };
    int hits[KindCount] = {}, rounds[KindCount] = {}, wrong[KindCount] = {};
    for (int k = 0; k < KindCount; ++k) {
        const Kind kind = static_cast<Kind>(k);
        const bool pair = kind == Exclusive || kind == Inclusive;
        for (const Scales& sc : scales)
            for (const float angle : angles)
                for (const Place& pl : places)
                    for (const MaskKind& mk : masks)
                        for (int o = 0; o < (pair ? 3 : 1); ++o) {
                            const Other other = static_cast<Other>(o);
                            auto a = MaskSprite(16, 16, mask(mk.pattern, false), mk.ox, mk.oy);
                            auto b = MaskSprite(16, 16, mask(mk.pattern, true), mk.ox, mk.oy);
                            if (mk.openBelow) {
                                a->precise = false;
                                a->bboxLeft = a->bboxTop = -inf;
                            }
                            float bx = pl.bx, by = pl.by, bxs = 1, bys = 1, bangle = 0;
                            if (other == Alike) bx = pl.ax, by = pl.ay, bxs = sc.xs, bys = sc.ys, bangle = angle;
                            if (other == Turned) bxs = bys = 2, bangle = 30;
                            const float hw = 9, hh = 12;
                            float box[4] = {pl.fx - hw, pl.fy - hh, pl.fx + hw, pl.fy + hh};
                            const auto [scanned, fast] =
                                AskAboutThePoint(static_cast<Shape>(k), a.get(), box, {pl.ax, pl.ay, sc.xs, sc.ys, angle}, b.get(),
                                                 {bx, by, bxs, bys, bangle}, pl.fx, pl.fy);
                            if (fast != scanned && ++wrong[k] <= 8)
                                ADD_FAILURE() << names[k] << " fast " << fast << " scan " << scanned << " scale " << sc.xs
                                              << "," << sc.ys << " angle " << angle << " at " << pl.ax << "," << pl.ay
                                              << " other " << o << " at " << bx << "," << by << " mask " << mk.pattern
                                              << " window at " << pl.fx << "," << pl.fy;
                            hits[k] += scanned;
                            ++rounds[k];
                        }
    }
    for (int k = 0; k < KindCount; ++k) {
        std::printf("%s: %d rounds, %d hits, %d differ\n", names[k], rounds[k], hits[k], wrong[k]);
        EXPECT_EQ(wrong[k], 0) << names[k];
        EXPECT_GT(hits[k], 0) << names[k];
    }
}

}  // namespace
