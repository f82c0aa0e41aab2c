// The turned precise tests under hostile maps: sides whose window is open
// below or of no number, scales of nought, infinity, subnormal and huge mixed on the two
// axes, positions at an infinity or near the float range's end. Each answers under a hang
// guard over a huge box, and in small windows as the sample-by-sample scan does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "assets/hang_guard.h"
#include "assets/sprite.h"
#include "precise_scan.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

using namespace precise_scan;

std::unique_ptr<CSprite> Sprite16(std::vector<uint8_t> m, int ox, int oy) { return MaskSprite(16, 16, std::move(m), ox, oy); }

std::vector<uint8_t> Solid() { return std::vector<uint8_t>(256, 1); }

// Every pixel solid but row `row`.
std::vector<uint8_t> SolidButRow(int row)
{
    std::vector<uint8_t> m(256, 1);
    for (int i = 0; i < 16; ++i) m[static_cast<size_t>(row * 16 + i)] = 0;
    return m;
}

// A side: its sprite's window made open below or of no number, and its map.
struct SideDef {
    float x, y, xs, ys, angle;
    enum Window { Mask, OpenBelow, RightNaN } window;
};

std::unique_ptr<CSprite> MakeSide(const SideDef& d, std::vector<uint8_t> m)
{
    auto s = Sprite16(std::move(m), 8, 8);
    if (d.window == SideDef::OpenBelow) {
        s->precise = false;
        s->bboxLeft = s->bboxTop = -kInf;
    }
    if (d.window == SideDef::RightNaN) s->bboxRight = kNaN;
    return s;
}

// The exclusive pair over box [lo, hi]^2, by the faster roads (one guard) and, in a window of
// 17 x 17 samples about the origin, by both roads.
void PairAnswers(const char* label, const SideDef& a, const SideDef& b, float lo, float hi, bool expected)
{
    auto sa = MakeSide(a, Solid()), sb = MakeSide(b, Solid());
    float small[4] = {-8, -8, 8, 8};
    const auto [scanned, fast] = AskBothWays([&] {
        return sa->CollideSprite(0, small, a.x, a.y, a.xs, a.ys, a.angle, sb.get(), 0, small, b.x, b.y, b.xs, b.ys, b.angle);
    });
    EXPECT_EQ(fast, scanned) << label << " (small window)";
    EXPECT_EQ(scanned, expected) << label << " (small window, scan)";
    std::printf("%s: small window scan %d fast %d\n", label, scanned, fast);
    std::fflush(stdout);
    HangGuard guard(label, 30);
    float box[4] = {lo, lo, hi, hi};
    const bool hit = sa->CollideSprite(0, box, a.x, a.y, a.xs, a.ys, a.angle, sb.get(), 0, box, b.x, b.y, b.xs, b.ys, b.angle);
    std::printf("%s: huge box %d\n", label, hit);
    EXPECT_EQ(hit, expected) << label;
}

const SideDef kWide{0.5f, 0.5f, 1e8f, 1e8f, 30, SideDef::Mask};

// A maskless side whose box is open below, at -3e38 on both axes at an infinite scale, turned
// 135: its turned sum overflows to minus infinity at every sample, over an infinite scale no
// number (every sample misses), while a block's corners take it as minus infinity, which the
// window open below takes in. Such a block holds no sample that passes and is dropped whole.
TEST(SpriteMaskHostileMaps, OpenBelowSideAtAnInfiniteScaleWhoseSumOverflowsAnswers)
{
    PairAnswers("open below, scale infinity, sum overflows", {-3e38f, -3e38f, kInf, kInf, 135, SideDef::OpenBelow},
                kWide, -1e9f, 1e9f, false);
}

// The same side placed at an infinity on both axes at scale 1: its sum is infinity minus
// infinity at every sample, no number, so every block's corners are no number.
TEST(SpriteMaskHostileMaps, OpenBelowSidePlacedAtInfinityAnswers)
{
    PairAnswers("open below, placed at infinity", {kInf, kInf, 1, 1, 45, SideDef::OpenBelow}, kWide, -1e9f, 1e9f,
                false);
}

// A precise side whose box's right edge is no number (sprite_set_bbox in the manual mode takes
// any number): no sample lies inside its window, but the window never drops a block.
TEST(SpriteMaskHostileMaps, WindowOfNoNumberAnswers)
{
    PairAnswers("right edge of no number", {0.5f, 0.5f, 1e8f, 1e8f, 45, SideDef::RightNaN}, kWide, -1e9f, 1e9f, false);
}

// An open-below side placed at an infinity on one axis only: every sample maps to the same
// infinite corner of its window and passes; the answer is the other side's.
TEST(SpriteMaskHostileMaps, OpenBelowSidePlacedAtInfinityOnOneAxisAnswers)
{
    PairAnswers("open below, placed at infinity on x", {kInf, 0.5f, 1, 1, 45, SideDef::OpenBelow}, kWide, -1e9f, 1e9f,
                true);
}

// A rectangle over a turned mask of x scale 1e8 and y scale 1e-40: v lies inside the mask only
// where the turned sum is exactly nought, and reads the origin's row there, which is empty. The
// corners of a block straddling that line span every row, so they alone never settle it.
TEST(SpriteMaskHostileMaps, SubnormalAgainstHugeScaleRectangleAnswers)
{
    auto s = Sprite16(SolidButRow(8), 8, 8);
    const int lo = -1000000000, hi = 1000000000;
    {
        float small[4] = {-20, -20, 20, 20};
        const auto [scanned, fast] =
            AskBothWays([&] { return s->CollideRectangle(0, small, 0, 0, 1e8f, 1e-40f, 30, -20, -20, 20, 20); });
        EXPECT_EQ(fast, scanned);
        EXPECT_FALSE(scanned);
    }
    HangGuard guard("subnormal against huge scale", 30);
    float box[4] = {-1e9f, -1e9f, 1e9f, 1e9f};
    const bool hit = s->CollideRectangle(0, box, 0, 0, 1e8f, 1e-40f, 30, lo, lo, hi, hi);
    std::printf("rectangle at 1e8 x 1e-40: %d\n", hit);
    EXPECT_FALSE(hit);
}

// Every pixel solid but column `column`.
std::vector<uint8_t> SolidButColumn(int column)
{
    std::vector<uint8_t> m(256, 1);
    for (int j = 0; j < 16; ++j) m[static_cast<size_t>(j * 16 + column)] = 0;
    return m;
}

// Only pixel (u, v) solid.
std::vector<uint8_t> OnlyPixel(int u, int v)
{
    std::vector<uint8_t> m(256, 0);
    m[static_cast<size_t>(v * 16 + u)] = 1;
    return m;
}

// Sides whose scale on one axis is so small against the other that their coordinate there is
// a number inside the mask only where the turned sum is exactly nought, where it is the
// origin's: the passing samples lie on a strip narrower than a sample along a line a billion
// samples long. Each mask is empty where that coordinate falls (or the origin lies outside the
// mask), so nothing is met: every member, both sides of a pair, mirrored scales and turns,
// over a box of a billion pixels, answers under a hang guard.
TEST(SpriteMaskHostileMaps, CollapsedAxesAlongHugeLinesAnswerUnderAHangGuard)
{
    enum Kind { Exclusive, InclusiveKind, Rectangle, Ellipse, Circle, Line, Point, KindCount };
    const char* names[] = {"exclusive", "inclusive", "rectangle", "ellipse", "circle", "line", "point"};
    struct Case {
        const char* label;
        float xs, ys, angle;
        std::vector<uint8_t> mask;
        int ox, oy;
    };
    const Case cases[] = {
        {"y 1e-40 under x 1e8, 30", 1e8f, 1e-40f, 30, SolidButRow(8), 8, 8},
        {"y -1e-40 under x 1e8, 210", 1e8f, -1e-40f, 210, SolidButRow(8), 8, 8},
        {"y 1e-30 under x 1e9, 135", 1e9f, 1e-30f, 135, SolidButRow(8), 8, 8},
        {"y 1e-45 under x -3e7, -60", -3e7f, 1e-45f, -60, SolidButRow(8), 8, 8},
        {"x 1e-40 under y 1e8, 30", 1e-40f, 1e8f, 30, SolidButColumn(8), 8, 8},
        {"x -1e-38 under y -3e7, -60", -1e-38f, -3e7f, -60, SolidButColumn(8), 8, 8},
        {"x 1e-40 under y 1e8, 300, origin's column last", 1e-40f, 1e8f, 300, SolidButColumn(15), 15, 3},
        {"y 1e-40 under x 1e8, 30, origin below the mask", 1e8f, 1e-40f, 30, Solid(), 8, 20},
        {"x 1e-40 under y 1e8, 30, origin left of the mask", 1e-40f, 1e8f, 30, Solid(), -4, 8},
    };
    // Where the mask is solid at the origin's row (column), the strip's samples whose sum is
    // exactly nought pass: met, and found without following the strip sample by sample, also
    // where it runs nearly along the rows or the columns.
    const Case meeting[] = {
        {"y 1e-40 under x 1e8, 30, solid", 1e8f, 1e-40f, 30, Solid(), 8, 8},
        {"x 1e-40 under y -1e8, 120, solid", 1e-40f, -1e8f, 120, Solid(), 8, 8},
        {"y 1e-40 under x 1e7, 0.001, one pixel", 1e7f, 1e-40f, 0.001f, OnlyPixel(8, 8), 8, 8},
        {"y 1e-40 under x 1e8, 0.0003, one pixel", 1e8f, 1e-40f, 0.0003f, OnlyPixel(8, 8), 8, 8},
        {"x 1e-40 under y 1e8, 89.999, one pixel", 1e-40f, 1e8f, 89.999f, OnlyPixel(8, 8), 8, 8},
    };
    const int lo = -1000000000, hi = 1000000000;
    for (int k = 0; k < KindCount; ++k) {
        const bool pair = k == Exclusive || k == InclusiveKind;
        for (const Case& c : cases) {
            for (int o = 0; o < (pair ? 2 : 1); ++o) {
                const std::string label = std::string(names[k]) + ", " + c.label + (o ? ", as the other side" : "");
                auto thin = Sprite16(c.mask, c.ox, c.oy), wide = Sprite16(Solid(), 8, 8);
                const Mapping thinMap{0, 0, c.xs, c.ys, c.angle}, wideMap{0.5f, 0.5f, 1e8f, 1e8f, 30};
                CSprite* a = o ? wide.get() : thin.get();
                CSprite* b = o ? thin.get() : wide.get();
                const Mapping& am = o ? wideMap : thinMap;
                const Mapping& bm = o ? thinMap : wideMap;
                float box[4] = {-1e9f, -1e9f, 1e9f, 1e9f};
                // The line runs along the strip, through the origin.
                const double r = -static_cast<double>(c.angle) * 3.14159265358979 / 180;
                const bool alongU = std::fabs(c.ys) < std::fabs(c.xs);
                const double ex = alongU ? std::cos(r) : -std::sin(r), ey = alongU ? std::sin(r) : std::cos(r);
                const Corners cs = k == Line ? Corners{ClampInt(-9e8 * ex), ClampInt(-9e8 * ey), ClampInt(9e8 * ex),
                                                       ClampInt(9e8 * ey)}
                                             : FromBox(static_cast<Shape>(k), lo, lo, hi, hi);
                HangGuard guard(label.c_str(), 30);
                const bool hit = Ask(static_cast<Shape>(k), a, box, am, b, bm, cs.x1, cs.y1, cs.x2, cs.y2);
                std::printf("%s: %d\n", label.c_str(), hit);
                std::fflush(stdout);
                EXPECT_FALSE(hit) << label;
            }
        }
    }
    for (const Case& c : meeting) {
        auto s = Sprite16(c.mask, c.ox, c.oy);
        float box[4] = {-1e9f, -1e9f, 1e9f, 1e9f};
        HangGuard guard(c.label, 30);
        const bool hit = s->CollideRectangle(0, box, 3, -7, c.xs, c.ys, c.angle, lo, lo, hi, hi);
        std::printf("rectangle, %s: %d\n", c.label, hit);
        std::fflush(stdout);
        EXPECT_TRUE(hit) << c.label;
    }
}

// Every member against the scan in small windows, over maps the blocks' shortcuts judge: a
// scale of nought on one axis with the other finite, huge or infinite; no number on one axis;
// mirrored noughts; turns by the quarter, tiny and huge; positions huge but finite, at the int
// range's edges and past 2^53; windows open below and of no number.
TEST(SpriteMaskHostileMaps, ShortcutsAnswerAsTheScan)
{
    enum Kind { Exclusive, InclusiveKind, Rectangle, Ellipse, Circle, Line, Point, KindCount };
    const char* names[] = {"exclusive", "inclusive", "rectangle", "ellipse", "circle", "line", "point"};
    struct Scales {
        float xs, ys;
    };
    const Scales scales[] = {{0, 1e30f},    {1e38f, 0},     {-0.0f, -0.0f}, {-0.0f, kInf}, {kNaN, 1e-40f},
                             {1e-40f, kNaN}, {1e8f, 1e-40f}, {kInf, 1e-40f}, {-1e38f, 1e38f}, {3, -2},
                             {-kInf, -kInf}, {1e-45f, -1e38f}, {kInf, kInf},  {1e-40f, 1e8f},  {-1e8f, -1e-40f},
                             {1e6f, 1e-30f}, {-1e-38f, 3e7f}};
    const float angles[] = {90, 180, 270, 360, -0.0f, 1.00001e-5f, -1.5e-5f, 135, 225, 1e20f, 44.99999f, 45};
    struct Place {
        float ax, ay;  // a's position (the shapes' instance stands at it, rounded to an int)
        float fx, fy;  // the window's centre
    };
    const Place places[] = {
        {0.5f, 0.5f, 0, 0},
        {2147483520.0f, -2147483648.0f, 2147483520.0f, -2147483648.0f},
        {9007199254740992.0f, 9007199254740992.0f, 9007199254740992.0f, 9007199254740992.0f},
        {1e30f, -1e30f, 0, 0},
        {-3.4e38f, 3.4e38f, 0, 0},
        {0.5f, 0.5f, 2147483647.0f, -2147483649.0f},
        {kInf, kInf, 0, 0},
        {-kInf, kInf, 0, 0},
        {kInf, 0.5f, 0, 0},
        {0.5f, kNaN, 0, 0},
        {-3e38f, -3e38f, 0, 0},
        {-3e38f, -3e38f, 1e38f, 1e38f},
        {-3e38f, 3e38f, 3e38f, -3e38f},
    };
    const SideDef::Window windows[] = {SideDef::Mask, SideDef::OpenBelow, SideDef::RightNaN};
    int hits[KindCount] = {}, rounds[KindCount] = {}, wrong[KindCount] = {};
    HangGuard guard("shortcuts against the scan", 300);
    for (int k = 0; k < KindCount; ++k) {
        const Kind kind = static_cast<Kind>(k);
        const bool pair = kind == Exclusive || kind == InclusiveKind;
        for (const Scales& sc : scales)
            for (const float angle : angles)
                for (const Place& pl : places)
                    for (const SideDef::Window w : windows)
                        for (int o = 0; o < (pair ? 2 : 1); ++o) {
                            std::vector<uint8_t> ma(256), mb(256);
                            for (int j = 0; j < 16; ++j)
                                for (int i = 0; i < 16; ++i) {
                                    ma[static_cast<size_t>(j * 16 + i)] = (i < 9) != (j == 5);
                                    mb[static_cast<size_t>(j * 16 + i)] = i >= 6;
                                }
                            const SideDef da{pl.ax, pl.ay, sc.xs, sc.ys, angle, w};
                            auto a = MakeSide(da, ma), b = Sprite16(mb, 8, 8);
                            // The other side: mapped as a, or turned 30 at scale 2 near the window.
                            float bx = pl.ax, by = pl.ay, bxs = sc.xs, bys = sc.ys, bangle = angle;
                            if (o == 1) bx = pl.fx + 1.5f, by = pl.fy - 0.5f, bxs = bys = 2, bangle = 30;
                            float box[4] = {pl.fx - 9, pl.fy - 12, pl.fx + 9, pl.fy + 12};
                            const auto [scanned, fast] =
                                AskAboutThePoint(static_cast<Shape>(k), a.get(), box, {pl.ax, pl.ay, sc.xs, sc.ys, angle}, b.get(),
                                                 {bx, by, bxs, bys, bangle}, pl.fx, pl.fy);
                            if (fast != scanned && ++wrong[k] <= 8)
                                ADD_FAILURE() << names[k] << " fast " << fast << " scan " << scanned << " scale " << sc.xs
                                              << "," << sc.ys << " angle " << angle << " at " << pl.ax << "," << pl.ay
                                              << " other " << o << " window kind " << w << " window at " << pl.fx << ","
                                              << pl.fy;
                            hits[k] += scanned;
                            ++rounds[k];
                        }
    }
    for (int k = 0; k < KindCount; ++k) {
        std::printf("%s: %d rounds, %d hits, %d differ\n", names[k], rounds[k], hits[k], wrong[k]);
        EXPECT_EQ(wrong[k], 0) << names[k];
    }
}

// An open-below side at -3e38 on both axes over a box near 1e38: both its differences overflow
// at every sample there, and turned 45 its sum is infinity minus infinity, no number: every
// block is dropped whole.
TEST(SpriteMaskHostileMaps, OpenBelowSideWhoseDifferencesOverflowAnswers)
{
    PairAnswers("open below, differences overflow", {-3e38f, -3e38f, 1, 1, 45, SideDef::OpenBelow},
                {1e38f, 1e38f, 1e30f, 1e30f, 30, SideDef::Mask}, 1e38f, 1.1e38f, false);
}

}  // namespace

