// Turned precise tests whose tiny scale collapses an axis: the faster roads
// against the scan where samples whose turned sum is exactly nought do meet, and the long
// strips that hold no such sample, under a hang guard (the time each took is printed).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "assets/hang_guard.h"
#include "assets/sprite.h"
#include "precise_scan.h"

namespace {

using namespace precise_scan;

std::unique_ptr<CSprite> Sprite16(std::vector<uint8_t> m, int ox, int oy) { return MaskSprite(16, 16, std::move(m), ox, oy); }

// Row `row` solid only at columns [from, to]; every other row solid (never read where the
// axis collapses, since v there is the origin's row or far outside).
std::vector<uint8_t> RowOnly(int row, int from, int to)
{
    std::vector<uint8_t> m(256, 1);
    for (int i = 0; i < 16; ++i) m[static_cast<size_t>(row * 16 + i)] = i >= from && i <= to;
    return m;
}

// The column twin of RowOnly.
std::vector<uint8_t> ColumnOnly(int column, int from, int to)
{
    std::vector<uint8_t> m(256, 1);
    for (int j = 0; j < 16; ++j) m[static_cast<size_t>(j * 16 + column)] = j >= from && j <= to;
    return m;
}

double Millis(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Windows of 48 x 48 samples about the sides' places, at turns whose sums are often exactly
// nought (45 and 135, where the cosine and sine are equal, and 0.5-multiples) and at others,
// with masks whose origin's row (column) is solid at a few columns only: every kind, both
// sides, the scan against the faster roads. Hits must occur, or the table proves nothing.
TEST(SpriteMaskCollapsed, CollapsedAxesWhereNoughtSumsMeetAnswerAsTheScan)
{
    enum Kind { Exclusive, InclusiveKind, Rectangle, Ellipse, Circle, Line, Point, KindCount };
    const char* names[] = {"exclusive", "inclusive", "rectangle", "ellipse", "circle", "line", "point"};
    const float angles[] = {45, 135, -45, 225, 315, 30, 60, 90, 180, 270, 1e-3f, 26.565051f};
    const float tiny[] = {1e-40f, -1e-40f, 1e-30f, 1e-45f, -1e-38f};
    const float along[] = {1, 2.5f, -3, 7, 40, 1e3f, -1e4f};
    const float places[] = {0, 0.5f, 0.25f, -3.5f, 7};
    std::mt19937 rng(81);
    int rounds[KindCount] = {}, hits[KindCount] = {}, wrong[KindCount] = {};
    HangGuard guard("collapsed axes against the scan", 300);
    for (int round = 0; round < 700; ++round) {
        const float angle = angles[rng() % std::size(angles)];
        const bool collapseV = rng() % 2;
        const float t = tiny[rng() % std::size(tiny)], l = along[rng() % std::size(along)];
        const float xs = collapseV ? l : t, ys = collapseV ? t : l;
        const int ox = static_cast<int>(rng() % 16), oy = static_cast<int>(rng() % 16);
        const int from = static_cast<int>(rng() % 16), to = std::min(15, from + static_cast<int>(rng() % 3));
        std::vector<uint8_t> m = collapseV ? RowOnly(oy, from, to) : ColumnOnly(ox, from, to);
        const float ax = places[rng() % std::size(places)], ay = places[rng() % std::size(places)];
        for (int k = 0; k < KindCount; ++k) {
            const bool pair = k == Exclusive || k == InclusiveKind;
            for (int o = 0; o < (pair ? 2 : 1); ++o) {
                auto thin = Sprite16(m, ox, oy), other = Sprite16(std::vector<uint8_t>(256, 1), 8, 8);
                const Mapping thinMap{ax, ay, xs, ys, angle}, otherMap{ax + 0.5f, ay - 1.5f, 3, 2, 10};
                CSprite* a = o ? other.get() : thin.get();
                CSprite* b = o ? thin.get() : other.get();
                const Mapping& am = o ? otherMap : thinMap;
                const Mapping& bm = o ? thinMap : otherMap;
                float box[4] = {ax - 24, ay - 24, ax + 24, ay + 24};
                const Corners cs = FromBox(static_cast<Shape>(k), ClampInt(ax - 23), ClampInt(ay - 23),
                                           ClampInt(ax + 23), ClampInt(ay + 23));
                const auto [scanned, fast] = AskBothWays(
                    [&] { return Ask(static_cast<Shape>(k), a, box, am, b, bm, cs.x1, cs.y1, cs.x2, cs.y2); });
                ++rounds[k];
                hits[k] += scanned;
                if (fast != scanned && ++wrong[k] <= 6)
                    ADD_FAILURE() << names[k] << " scan " << scanned << " fast " << fast << " angle " << angle
                                  << " scales " << xs << "," << ys << " origin " << ox << "," << oy << " solid "
                                  << from << ".." << to << " at " << ax << "," << ay << " other side " << o;
            }
        }
    }
    for (int k = 0; k < KindCount; ++k) {
        std::printf("%s: %d rounds, %d hits, %d differ\n", names[k], rounds[k], hits[k], wrong[k]);
        EXPECT_EQ(wrong[k], 0) << names[k];
    }
    EXPECT_GT(hits[Rectangle], 0);
    EXPECT_GT(hits[Exclusive], 0);
}

// Two sides both collapsed on the same axis, apart by whole, half and quarter pixels (along the
// strip too, where their samples of sum nought can coincide), over windows of 160 x 160 samples:
// the walk that cuts blocks to the rows and columns that may hold a sample of sum nought on
// both sides, against the scan. Hits must occur, or the table proves nothing.
TEST(SpriteMaskCollapsed, TwoCollapsedSidesAnswerAsTheScan)
{
    const float angles[] = {45, 225, 135, 18.434949f, 30, 60, 26.565051f, -45};
    const float tiny[] = {1e-40f, -1e-40f, 1e-30f};
    const float along[] = {1, 3, -2.5f, 40};
    const float apart[][2] = {{0, 0}, {0, 0}, {1, -1}, {-2, 2}, {1, 0}, {0, 1}, {0.5f, 0}, {0.25f, -0.25f}, {3, 1}};
    std::mt19937 rng(8181);
    int rounds = 0, hits = 0, wrong = 0;
    HangGuard guard("two collapsed sides against the scan", 300);
    for (int round = 0; round < 240; ++round) {
        const float angle = angles[rng() % std::size(angles)];
        const bool collapseV = rng() % 2, inclusive = rng() % 2;
        const float t = tiny[rng() % std::size(tiny)], l = along[rng() % std::size(along)];
        // The other side's scale along the strip differs (so the pair is not read as one mask)
        // while its sums across it are the same where it stands at the same place.
        const float l2 = along[rng() % std::size(along)] * 1.5f;
        const float xs = collapseV ? l : t, ys = collapseV ? t : l;
        const float xs2 = collapseV ? l2 : t, ys2 = collapseV ? t : l2;
        const float* off = apart[rng() % std::size(apart)];
        const int ox = static_cast<int>(rng() % 16), oy = static_cast<int>(rng() % 16);
        const int from = static_cast<int>(rng() % 10), to = from + static_cast<int>(rng() % 7);
        std::vector<uint8_t> m = collapseV ? RowOnly(oy, from, to) : ColumnOnly(ox, from, to);
        auto a = Sprite16(m, ox, oy), b = Sprite16(m, ox, oy);
        const float places[] = {0, 0.5f, -1.5f, 2};
        const float ax = places[rng() % std::size(places)], ay = places[rng() % std::size(places)];
        const Mapping am{ax, ay, xs, ys, angle}, bm{ax + off[0], ay + off[1], xs2, ys2, angle};
        float box[4] = {ax - 80, ay - 80, ax + 80, ay + 80};
        const Shape shape = inclusive ? Shape::Inclusive : Shape::Exclusive;
        const auto [scanned, fast] =
            AskBothWays([&] { return Ask(shape, a.get(), box, am, b.get(), bm, 0, 0, 0, 0); });
        ++rounds;
        hits += scanned;
        if (fast != scanned && ++wrong <= 6)
            ADD_FAILURE() << (inclusive ? "inclusive" : "exclusive") << " scan " << scanned << " fast " << fast
                          << " angle " << angle << " scales " << xs << "," << ys << " and " << xs2 << "," << ys2 << " apart " << off[0] << ","
                          << off[1] << " origin " << ox << "," << oy << " solid " << from << ".." << to;
    }
    std::printf("%d rounds, %d hits, %d differ\n", rounds, hits, wrong);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(hits, 0);
    EXPECT_LT(hits, rounds);
}

// The turn where the strip holds no sample of sum nought for longest: at 225 (cosine and sine a
// float step apart) the rectangle's nearest such sample lies 3.8 million columns out, at 18.43
// 4.8 million. The origin's row is solid only over the columns the strip reads within that
// reach, so nothing is met; the corners of a block across the strip cannot tell, and a search
// that halved them followed the strip a sample at a time (8 to 19 s a call).
TEST(SpriteMaskCollapsed, StripsWithoutNoughtSumsAnswerUnderAHangGuard)
{
    const struct Case {
        const char* label;
        int kind;  // 0 rectangle, 1 exclusive pair, 2 inclusive pair, 3 line
        float x, y, xs, ys, angle;
        std::vector<uint8_t> mask;
        int ox, oy;
    } cases[] = {
        {"rectangle, 225, x 5e6", 0, 0, 0, 5e6f, 1e-40f, 225, RowOnly(8, 7, 8), 8, 8},
        {"rectangle, 225, x -5e6, y -1e-40", 0, 0, 0, -5e6f, -1e-40f, 225, RowOnly(8, 7, 8), 8, 8},
        {"rectangle, 18.434949, x 4e6", 0, 0, 0, 4e6f, 1e-40f, 18.434949f, RowOnly(8, 7, 8), 8, 8},
        {"rectangle, columns, 315, y 3e6", 0, 0, 0, 1e-40f, 3e6f, 315, ColumnOnly(8, 7, 8), 8, 8},
        {"exclusive pair, 45 at a quarter pixel", 1, 0.25f, 0, 2e6f, 1e-40f, 45, RowOnly(8, 7, 8), 8, 8},
        {"inclusive pair, 45 at a quarter pixel", 2, 0.25f, 0, 2e6f, 1e-40f, 45, RowOnly(8, 7, 8), 8, 8},
        {"line, 225, x 5e6", 3, 0, 0, 5e6f, 1e-40f, 225, RowOnly(8, 7, 8), 8, 8},
    };
    for (const Case& c : cases) {
        auto thin = Sprite16(c.mask, c.ox, c.oy), wide = Sprite16(std::vector<uint8_t>(256, 1), 8, 8);
        const Mapping thinMap{c.x, c.y, c.xs, c.ys, c.angle}, wideMap{0.5f, 0.5f, 1e8f, 1e8f, 30};
        float box[4] = {-1e9f, -1e9f, 1e9f, 1e9f};
        const int lo = -1000000000, hi = 1000000000;
        const Shape shape = c.kind == 0 ? Shape::Rectangle : c.kind == 1 ? Shape::Exclusive : c.kind == 2 ? Shape::Inclusive : Shape::Line;
        // The line along the strip of v's nought through the origin.
        const double r = -static_cast<double>(c.angle) * 3.14159265358979 / 180;
        const Corners cs = shape == Shape::Line ? Corners{ClampInt(-9e8 * std::cos(r)), ClampInt(-9e8 * std::sin(r)),
                                                          ClampInt(9e8 * std::cos(r)), ClampInt(9e8 * std::sin(r))}
                                                : Corners{lo, lo, hi, hi};
        HangGuard guard(c.label, 60);
        ScanPerPixel none(0);
        const auto since = std::chrono::steady_clock::now();
        const bool hit = Ask(shape, thin.get(), box, thinMap, wide.get(), wideMap, cs.x1, cs.y1, cs.x2, cs.y2);
        std::printf("%s: %d in %.0f ms\n", c.label, hit, Millis(since));
        std::fflush(stdout);
        EXPECT_FALSE(hit) << c.label;
    }
}

// Two sides drawn alike but a pixel apart, both collapsed, both solid in the origin's row over
// the columns the first 3 million samples of their strips read: their strips run parallel a
// sample apart, so a block holds samples of both until it is a sample or two wide. A sample
// meets only if its sum is nought on both sides; the answer is checked along the strip itself.
TEST(SpriteMaskCollapsed, ParallelCollapsedStripsOfTwoSidesAnswerUnderAHangGuard)
{
    const struct Case {
        const char* label;
        bool inclusive;
        float angle, xs, bx, by;
    } cases[] = {
        {"exclusive, 30, a pixel right", false, 30, 3e6f, 1, 0},
        {"inclusive, 30, a pixel right", true, 30, 3e6f, 1, 0},
        {"exclusive, 45, a pixel down", false, 45, 3e6f, 0, 1},
        {"exclusive, 225, half a pixel right", false, 225, 3e6f, 0.5f, 0},
    };
    for (const Case& c : cases) {
        auto a = Sprite16(RowOnly(8, 7, 8), 8, 8), b = Sprite16(RowOnly(8, 7, 8), 8, 8);
        const Mapping am{0, 0, c.xs, 1e-40f, c.angle}, bm{c.bx, c.by, c.xs, 1e-40f, c.angle};
        const float lim = 4e6f;
        float box[4] = {-lim, -lim, lim, lim};
        // Along the strip: every sample within two rows of a's line of nought, by the float
        // test's own formula (samples at pixel centres, or whole pixels under the inclusive rules).
        const float rr = -c.angle * 3.1415927f / 180.0f, cc = std::cos(rr), ss = std::sin(rr);
        auto passes = [&](const Mapping& m, float X, float Y) {
            const float dx = X - m.x, dy = Y - m.y;
            const float u = (dx * cc + dy * ss) / m.xs + 8, v = (dy * cc - dx * ss) / m.ys + 8;
            if (!(u >= 0 && u < 16 && v >= 0 && v < 16)) return false;
            return static_cast<int>(v) == 8 && static_cast<int>(u) >= 7 && static_cast<int>(u) <= 8;
        };
        bool expected = false;
        const double half = c.inclusive ? 0 : 0.5;
        for (double X = -lim + half; X <= lim && !expected; X += 1) {
            const double Yc = X * ss / cc;
            if (!(Yc > -lim && Yc < lim)) continue;
            for (double Y = std::floor(Yc) - 2 + half; Y <= std::floor(Yc) + 3 && !expected; Y += 1)
                expected = passes(am, static_cast<float>(X), static_cast<float>(Y)) &&
                           passes(bm, static_cast<float>(X), static_cast<float>(Y));
        }
        HangGuard guard(c.label, 60);
        ScanPerPixel none(0);
        const auto since = std::chrono::steady_clock::now();
        const bool hit = Ask(c.inclusive ? Shape::Inclusive : Shape::Exclusive, a.get(), box, am, b.get(), bm, 0, 0, 0, 0);
        std::printf("%s: %d (along the strip %d) in %.0f ms\n", c.label, hit, expected, Millis(since));
        std::fflush(stdout);
        EXPECT_EQ(hit, expected) << c.label;
    }
}

}  // namespace
