// The walk over collapsed sums of nought against the scan: two sides both collapsed whose
// strips coincide, run parallel a sample apart or cross, with many samples whose sums are
// nought on both sides; one collapsed side against shapes off its place; long lines beside a
// strip under a hang guard.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "assets/hang_guard.h"
#include "assets/sprite.h"
#include "precise_scan.h"

namespace {

using namespace precise_scan;

// A 16 x 16 mask solid everywhere but on the origin's column (u collapsed) or row (v collapsed),
// which is solid only over [from, to].
std::vector<uint8_t> OriginLine(bool row, int origin, int from, int to)
{
    std::vector<uint8_t> m(256, 1);
    for (int k = 0; k < 16; ++k) {
        const size_t at = row ? static_cast<size_t>(origin * 16 + k) : static_cast<size_t>(k * 16 + origin);
        m[at] = k >= from && k <= to;
    }
    return m;
}

double Millis(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// How the second side stands to the first: the same strip (same place and turn, or moved along
// the strip, or turned a half turn), the strip a quarter turn on with the other axis collapsed
// (parallel again), parallel a sample or half a sample apart, or crossing.
enum Arrangement { SamePlace, AlongStrip, HalfTurn, QuarterOtherAxis, MinusQuarterOtherAxis, ApartOne, ApartHalf,
                   CrossOtherAxis, CrossOtherTurn, ArrangementCount };

TEST(SpriteMaskSharedNoughts, TwoCollapsedSidesWithManySharedNoughtsAnswerAsTheScan)
{
    const char* names[] = {"same place", "along strip", "half turn", "quarter other axis", "minus quarter other axis",
                           "apart one", "apart half", "cross other axis", "cross other turn"};
    // The turns whose cosine and sine are equal (every diagonal sample's sum nought) twice.
    const float angles[] = {45, 135, -45, -135, 45, 135, -45, -135, 225, 315, 90, 180, 1e-3f, 89.999f, 180.001f,
                            26.565051f, 18.434949f, 30, 225.0001f, 44.99999f};
    const float tiny[] = {1e-40f, -1e-40f, 1e-45f, -1e-45f, 1e-30f, 1e-38f};
    const float along[] = {1, -1, 2.5f, -3, 0.75f, 40, 1e6f, -1e6f};
    const float places[] = {0, 0.5f, -1.5f, 2, 0.25f, -0.5f};
    std::mt19937 rng(2718);
    int rounds[ArrangementCount] = {}, hits[ArrangementCount] = {}, wrong[ArrangementCount] = {};
    HangGuard guard("shared noughts against the scan", 600);
    for (int round = 0; round < 6000; ++round) {
        const auto arr = static_cast<Arrangement>(round % ArrangementCount);
        const float angle = angles[rng() % std::size(angles)];
        const bool aV = rng() % 2, inclusive = rng() % 2, swap = rng() % 2;
        float bAngle = angle;
        bool bV = aV;
        if (arr == HalfTurn) bAngle = angle + 180;
        if (arr == QuarterOtherAxis) bAngle = angle + 90, bV = !aV;
        if (arr == MinusQuarterOtherAxis) bAngle = angle - 90, bV = !aV;
        if (arr == CrossOtherAxis) bV = !aV;
        if (arr == CrossOtherTurn) bAngle = angles[rng() % std::size(angles)];
        const float ax = places[rng() % std::size(places)];
        // Mostly the same fraction on both axes, where 45-degree sums are nought on the diagonal.
        const float ay = rng() % 4 ? ax + static_cast<float>(static_cast<int>(rng() % 5) - 2)
                                   : places[rng() % std::size(places)];
        float bx = ax, by = ay;
        const float d = static_cast<float>(static_cast<int>(rng() % 7) - 3);
        const float sgn = rng() % 2 ? 1.0f : -1.0f;
        if (arr == AlongStrip || arr == CrossOtherTurn) bx += d, by += sgn * d;
        if (arr == ApartOne) (rng() % 2 ? bx : by) += sgn;
        if (arr == ApartHalf) (rng() % 2 ? bx : by) += sgn * 0.5f;
        const float ta = tiny[rng() % std::size(tiny)], tb = tiny[rng() % std::size(tiny)];
        const float la = along[rng() % std::size(along)], lb = along[rng() % std::size(along)];
        Mapping am{ax, ay, aV ? la : ta, aV ? ta : la, angle}, bm{bx, by, bV ? lb : tb, bV ? tb : lb, bAngle};
        // Now and then a side collapsed on both axes.
        if (rng() % 8 == 0) am.xs = am.ys = ta;
        if (rng() % 8 == 0) bm.xs = bm.ys = tb;
        const int oxa = static_cast<int>(rng() % 16), oya = static_cast<int>(rng() % 16);
        const int oxb = static_cast<int>(rng() % 16), oyb = static_cast<int>(rng() % 16);
        // The origin's line solid about the origin's pixel mostly, anywhere else sometimes.
        auto solid = [&](int origin, int* from, int* to) {
            *from = rng() % 4 ? origin - static_cast<int>(rng() % 4) : static_cast<int>(rng() % 12);
            *to = *from + static_cast<int>(rng() % 8);
        };
        int fa, ga, fb, gb;
        solid(aV ? oxa : oya, &fa, &ga);
        solid(bV ? oxb : oyb, &fb, &gb);
        auto a = MaskSprite(16, 16, OriginLine(aV, aV ? oya : oxa, fa, ga), oxa, oya);
        auto b = MaskSprite(16, 16, OriginLine(bV, bV ? oyb : oxb, fb, gb), oxb, oyb);
        const int half = 24 + static_cast<int>(rng() % 40);
        // The box off the sides' place at times, so that strips enter blocks away from their corners.
        const float cx = ax + static_cast<float>(static_cast<int>(rng() % 49) - 24) * static_cast<float>(rng() % 2);
        const float cy = ay + static_cast<float>(static_cast<int>(rng() % 49) - 24) * static_cast<float>(rng() % 2);
        float box[4] = {cx - static_cast<float>(half), cy - static_cast<float>(half), cx + static_cast<float>(half),
                        cy + static_cast<float>(half)};
        const Shape shape = inclusive ? Shape::Inclusive : Shape::Exclusive;
        CSprite* s1 = swap ? b.get() : a.get();
        CSprite* s2 = swap ? a.get() : b.get();
        const Mapping& m1 = swap ? bm : am;
        const Mapping& m2 = swap ? am : bm;
        const auto [scanned, fast] = AskBothWays([&] { return Ask(shape, s1, box, m1, s2, m2, 0, 0, 0, 0); });
        ++rounds[arr];
        hits[arr] += scanned;
        if (fast != scanned && ++wrong[arr] <= 4)
            ADD_FAILURE() << names[arr] << (inclusive ? " inclusive" : " exclusive") << " scan " << scanned << " fast "
                          << fast << " a " << ax << "," << ay << " scales " << am.xs << "," << am.ys << " turn " << angle
                          << " origin " << oxa << "," << oya << " solid " << fa << ".." << ga << " | b " << bx << ","
                          << by << " scales " << bm.xs << "," << bm.ys << " turn " << bAngle << " origin " << oxb
                          << "," << oyb << " solid " << fb << ".." << gb << " half " << half << " swapped " << swap;
    }
    int all = 0, allHits = 0;
    for (int k = 0; k < ArrangementCount; ++k) {
        std::printf("%s: %d rounds, %d hits, %d differ\n", names[k], rounds[k], hits[k], wrong[k]);
        EXPECT_EQ(wrong[k], 0) << names[k];
        all += rounds[k], allHits += hits[k];
    }
    EXPECT_GT(allHits, all / 10);
    EXPECT_LT(allHits, all);
}


// A long line beside the strip of a collapsed v, both of whose products move the same way along
// it (at 135 and -45 both fall or both rise, so the order of the two does not change once): the
// line's blocks are read up to 192 samples at a time. The origin's row is solid over the reach
// 2.6e7 samples long; the line runs a pixel off the diagonal of sum nought. The scan along the
// line (every sample) against the faster road, the latter timed.
TEST(SpriteMaskSharedNoughts, LongLinesBesideAStripAnswerAsTheScanUnderAHangGuard)
{
    const struct Case {
        const char* label;
        float angle;
        int off;
    } cases[] = {
        {"135, a pixel off", 135, 1},  {"-45, a pixel off", -45, 1}, {"315, a pixel off", 315, 1},
        {"45, a pixel off", 45, 1},    {"225, on it", 225, 0},      {"135, on it", 135, 0},
        {"135, 3 pixels off", 135, 3},
    };
    for (const Case& c : cases) {
        auto thin = MaskSprite(16, 16, OriginLine(true, 8, 0, 15), 8, 8);
        auto none = MaskSprite(16, 16, std::vector<uint8_t>(256, 1), 8, 8);
        const Mapping m{0, 0, 2e6f, 1e-40f, c.angle};
        const int r = 13000000;
        float box[4] = {-2e7f, -2e7f, 2e7f, 2e7f};
        // The line's samples: dy - dx is the offset on both (integers on both, the position too).
        const int sign = (c.angle == 45 || c.angle == 225) ? 1 : 1;
        HangGuard guard(c.label, 120);
        auto ask = [&] { return Ask(Shape::Line, thin.get(), box, m, none.get(), m, -r, -r * sign + c.off, r, r * sign + c.off); };
        bool scanned = false, fast = false;
        {
            ScanPerPixel all(1e300);
            scanned = ask();
        }
        const auto since = std::chrono::steady_clock::now();
        {
            ScanPerPixel blocks(0);
            fast = ask();
        }
        std::printf("%s: scan %d fast %d in %.0f ms\n", c.label, scanned, fast, Millis(since));
        std::fflush(stdout);
        EXPECT_EQ(fast, scanned) << c.label;
    }
}

}  // namespace

namespace {

// One collapsed side against the shapes, the shape's corners drawn anywhere about the side's
// place (the strip enters blocks away from their corners), at turns with a sum of nought on
// every diagonal sample and others: the faster roads against the scan.
TEST(SpriteMaskSharedNoughts, OneCollapsedSideAgainstShapesOffItsPlaceAnswersAsTheScan)
{
    const Shape shapes[] = {Shape::Rectangle, Shape::Ellipse, Shape::Circle, Shape::Line};
    const char* names[] = {"rectangle", "ellipse", "circle", "line"};
    const float angles[] = {45, 135, -45, -135, 225, 315, 90, 180, 1e-3f, 89.999f, 180.001f, 26.565051f, 30, 44.99999f};
    const float tiny[] = {1e-40f, -1e-40f, 1e-45f, -1e-45f, 1e-30f};
    const float along[] = {1, -1, 2.5f, -3, 0.75f, 40, 1e6f, -1e6f};
    std::mt19937 rng(3141);
    int rounds[4] = {}, hits[4] = {}, wrong[4] = {};
    HangGuard guard("one collapsed side against shapes", 600);
    for (int round = 0; round < 8000; ++round) {
        const int k = round % 4;
        const float angle = angles[rng() % std::size(angles)];
        const bool v = rng() % 2;
        const float t = tiny[rng() % std::size(tiny)], l = along[rng() % std::size(along)];
        Mapping m{static_cast<float>(static_cast<int>(rng() % 9) - 4), static_cast<float>(static_cast<int>(rng() % 9) - 4),
                  v ? l : t, v ? t : l, angle};
        if (rng() % 8 == 0) m.xs = m.ys = t;
        const int ox = static_cast<int>(rng() % 16), oy = static_cast<int>(rng() % 16);
        const int from = rng() % 4 ? (v ? ox : oy) - static_cast<int>(rng() % 4) : static_cast<int>(rng() % 12);
        const int to = from + static_cast<int>(rng() % 8);
        auto s = MaskSprite(16, 16, OriginLine(v, v ? oy : ox, from, to), ox, oy);
        auto other = MaskSprite(16, 16, std::vector<uint8_t>(256, 1), 8, 8);
        float box[4] = {m.x - 70, m.y - 70, m.x + 70, m.y + 70};
        auto corner = [&] { return static_cast<int>(rng() % 121) - 60; };
        int x1 = static_cast<int>(m.x) + corner(), y1 = static_cast<int>(m.y) + corner();
        int x2 = static_cast<int>(m.x) + corner(), y2 = static_cast<int>(m.y) + corner();
        if (shapes[k] == Shape::Line && rng() % 2) {
            // Along a diagonal, where 45-degree sums are nought, or a pixel off it.
            const int d = corner(), e = static_cast<int>(rng() % 3) - 1, w = rng() % 2 ? 1 : -1;
            x1 = static_cast<int>(m.x) - d, y1 = static_cast<int>(m.y) - w * d + e;
            x2 = static_cast<int>(m.x) + d + 40, y2 = static_cast<int>(m.y) + w * (d + 40) + e;
        }
        if (shapes[k] == Shape::Circle) x2 = x1 + 21 + static_cast<int>(rng() % 30), y2 = y1 + (x2 - x1);
        const auto [scanned, fast] =
            AskBothWays([&] { return Ask(shapes[k], s.get(), box, m, other.get(), m, x1, y1, x2, y2); });
        ++rounds[k];
        hits[k] += scanned;
        if (fast != scanned && ++wrong[k] <= 4)
            ADD_FAILURE() << names[k] << " scan " << scanned << " fast " << fast << " at " << m.x << "," << m.y
                          << " scales " << m.xs << "," << m.ys << " turn " << angle << " origin " << ox << "," << oy
                          << " solid " << from << ".." << to << " shape " << x1 << "," << y1 << " " << x2 << "," << y2;
    }
    for (int k = 0; k < 4; ++k) {
        std::printf("%s: %d rounds, %d hits, %d differ\n", names[k], rounds[k], hits[k], wrong[k]);
        EXPECT_EQ(wrong[k], 0) << names[k];
        EXPECT_GT(hits[k], 0) << names[k];
    }
}

}  // namespace

namespace {

// Two sides collapsed on u at the same place, turned 300 and -45 degrees: their strips cross at
// the one sample that stands on the place, which reads the origin's pixel of both (the only
// solid pixel of the origin's column). The columns' products fall as the rows' rise, so the
// walk reads the columns from the block's far end, and where it stops at its budget the block
// is cut to the columns it has not passed there: a cut that took one column more (the one the
// walk stood on, not yet passed) lost that sample.
TEST(SpriteMaskSharedNoughts, CrossingStripsMeetingAtOneSampleAnswerAsTheScan)
{
    auto a = MaskSprite(16, 16, OriginLine(false, 8, 8, 8), 8, 8), b = MaskSprite(16, 16, OriginLine(false, 8, 8, 8), 8, 8);
    const Mapping am{7.5f, 13.5f, 1e-40f, 2, 300}, bm{7.5f, 13.5f, 1e-40f, 3, -45};
    float box[4] = {-174, -19, 197, 125};
    const auto [scanned, fast] = AskBothWays([&] { return Ask(Shape::Exclusive, a.get(), box, am, b.get(), bm, 0, 0, 0, 0); });
    EXPECT_TRUE(scanned);
    EXPECT_EQ(fast, scanned);
}

}  // namespace
