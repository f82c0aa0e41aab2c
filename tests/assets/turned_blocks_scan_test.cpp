// The turned precise tests read a block at a time: masks of two sizes mapped alike at each turn
// and mirror, sides whose differences overflow on one axis or for one side only, masks of one
// column or one row and empty ones, each against the sample-by-sample scan; and hang guards for
// pairs that should answer at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "assets/hang_guard.h"
#include "assets/sprite.h"
#include "precise_scan.h"

namespace {

std::unique_ptr<CSprite> Mask(int w, int h, int style, int ox, int oy)
{
    std::vector<uint8_t> m(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            bool on = false;
            switch (style) {
                case 0: on = false; break;                   // empty
                case 1: on = true; break;                    // full
                case 2: on = i < (w + 1) / 2; break;         // left half
                case 3: on = i >= w / 2; break;              // right half
                case 4: on = (i + j) % 2 == 0; break;        // checks
                default: on = i == w - 1 && j == h - 1; break;  // the far corner only
            }
            m[static_cast<size_t>(j * w + i)] = on;
        }
    return precise_scan::MaskSprite(w, h, std::move(m), ox, oy);
}

using precise_scan::ClampInt;
using Kind = precise_scan::Shape;

const char* Name(Kind k)
{
    static const char* names[] = {"exclusive", "inclusive", "rectangle", "ellipse", "circle", "line", "point"};
    return names[static_cast<int>(k)];
}

struct Pair {
    float ax, ay, xs, ys, angle;
    float bx, by, bxs, bys, bangle;
    float box[4];
};

bool Answer(Kind kind, CSprite* a, CSprite* b, const Pair& p)
{
    float box[4] = {p.box[0], p.box[1], p.box[2], p.box[3]};
    const int cx = ClampInt((static_cast<double>(box[0]) + box[2]) / 2), cy = ClampInt((static_cast<double>(box[1]) + box[3]) / 2);
    precise_scan::Corners c{cx, cy, 0, 0};
    switch (kind) {
        case Kind::Rectangle: c = {ClampInt(cx - 3.0), ClampInt(cy - 2.0), ClampInt(cx + 5.0), ClampInt(cy + 4.0)}; break;
        case Kind::Ellipse: c = {ClampInt(cx - 7.0), ClampInt(cy - 3.0), ClampInt(cx + 6.0), ClampInt(cy + 4.0)}; break;
        case Kind::Circle: c = {ClampInt(cx - 5.0), ClampInt(cy - 5.0), ClampInt(cx + 5.0), ClampInt(cy + 5.0)}; break;
        case Kind::Line: c = {ClampInt(cx - 9.0), ClampInt(cy + 4.0), ClampInt(cx + 8.0), ClampInt(cy - 5.0)}; break;
        default: break;
    }
    return precise_scan::Ask(kind, a, box, {p.ax, p.ay, p.xs, p.ys, p.angle}, b, {p.bx, p.by, p.bxs, p.bys, p.bangle},
                             c.x1, c.y1, c.x2, c.y2);
}

// Masks of two sizes mapped alike (the same place, scales, turn and origin), at each turn and
// mirror, of one column, one row or none solid, and maps whose differences overflow on one axis
// or for one side only: the block search answers as the scan does.
TEST(TurnedBlocks, AgreesWithTheScanForTwoSizesOverflowsAndThinMasks)
{
    struct Size {
        int aw, ah, bw, bh;
    } sizes[] = {{8, 8, 11, 6}, {1, 9, 3, 9}, {9, 1, 9, 4}, {1, 1, 5, 5}, {12, 12, 1, 1}, {7, 5, 7, 5}};
    const float angles[] = {0, 45, 90, 180, 270, 30};
    const float mirrors[][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    const float magnitudes[] = {1.5f, 1e37f};
    const int styles[][2] = {{2, 3}, {0, 1}, {4, 4}, {5, 5}};
    // Places where the scan ends: alike near 0 and where a float's step is two pixels, and apart.
    // (Past about 1e31, where a difference can overflow, a box of a few samples holds no sample.)
    struct Place {
        const char* what;
        float ax, ay, bx, by;
        float box[4];
        bool alike;
    } places[] = {
        {"alike near 0", 0.5f, 0.5f, 0.5f, 0.5f, {-20, -20, 20, 20}, true},
        {"alike at 2^24", 16777216.0f, 16777216.0f, 16777216.0f, 16777216.0f, {16777200.0f, 16777200.0f, 16777240.0f, 16777240.0f}, true},
        {"apart near 0", 0.5f, 0.5f, 3.25f, -1.75f, {-20, -20, 20, 20}, false},
    };
    const Kind kinds[] = {Kind::Exclusive, Kind::Inclusive, Kind::Rectangle, Kind::Ellipse,
                                Kind::Circle,    Kind::Line,      Kind::Point};
    int rounds = 0, wrong = 0, hits = 0;
    for (const Place& pl : places)
        for (const Size& sz : sizes) {
            // One guard a place and pair of sizes: a guard a round (a thread each) cost the
            // table half a minute of waiting on a loaded machine.
            HangGuard guard(std::string(pl.what) + " sizes " + std::to_string(sz.aw) + "x" + std::to_string(sz.ah) + "/" +
                                std::to_string(sz.bw) + "x" + std::to_string(sz.bh),
                            60);
            for (const auto& st : styles)
                for (const float angle : angles)
                    for (const auto& mir : mirrors)
                        for (const float mag : magnitudes) {
                            auto a = Mask(sz.aw, sz.ah, st[0], sz.aw / 2, sz.ah / 2);
                            auto b = Mask(sz.bw, sz.bh, st[1], sz.aw / 2, sz.ah / 2);
                            const float xs = mag * mir[0], ys = mag * mir[1];
                            // Not alike: the other side turned otherwise (or not at all) and scaled apart.
                            const float bangle = pl.alike ? angle : (angle == 0 ? 45 : 0);
                            const float bxs = pl.alike ? xs : xs * 2, bys = pl.alike ? ys : ys;
                            const Pair p{pl.ax, pl.ay, xs, ys, angle, pl.bx, pl.by, bxs, bys, bangle,
                                               {pl.box[0], pl.box[1], pl.box[2], pl.box[3]}};
                            for (const Kind kind : kinds) {
                                // Shapes take whole positions: only the pair tests read the far places.
                                if (kind != Kind::Exclusive && kind != Kind::Inclusive && !pl.alike) continue;
                                const auto [scanned, blocks] =
                                    precise_scan::AskBothWays([&] { return Answer(kind, a.get(), b.get(), p); });
                                ++rounds;
                                hits += scanned;
                                if (blocks != scanned && ++wrong <= 12)
                                    ADD_FAILURE() << Name(kind) << " " << pl.what << " sizes " << sz.aw << "x" << sz.ah
                                                  << "/" << sz.bw << "x" << sz.bh << " styles " << st[0] << "," << st[1]
                                                  << " angle " << angle << " scale " << xs << "," << ys << ": blocks "
                                                  << blocks << " scan " << scanned;
                            }
                        }
        }
    std::printf("rounds %d, hits %d, differ %d\n", rounds, hits, wrong);
    EXPECT_EQ(wrong, 0);
}

// Pairs whose answer is known at once: one side's differences overflow over the whole overlap,
// so that side misses everywhere. The other side turned otherwise or not at all.
TEST(TurnedBlocks, OneSideOverflowingEverywhereAnswersUnderAHangGuard)
{
    struct Case {
        const char* what;
        Kind kind;
        float angle, bangle;
        float box[4];
        float ax, ay, bx, by;
    } cases[] = {
        {"exclusive, the other unturned", Kind::Exclusive, 45, 0, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, -3e38f, 3.1e38f, 3.1e38f},
        {"inclusive, the other unturned", Kind::Inclusive, 45, 0, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, -3e38f, 3.1e38f, 3.1e38f},
        {"exclusive, the overflowing side unturned", Kind::Exclusive, 0, 45, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, -3e38f, 3.1e38f, 3.1e38f},
        {"exclusive, turned otherwise", Kind::Exclusive, 45, 30, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, -3e38f, 3.1e38f, 3.1e38f},
        {"exclusive, rows only overflow, the other unturned", Kind::Exclusive, 45, 0, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, 3.1e38f, -3e38f, 3.1e38f, 3.1e38f},
        {"exclusive, both overflow, one unturned", Kind::Exclusive, 45, 0, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, -3e38f, -3e38f, -3e38f},
        {"exclusive, both turned, one side overflows", Kind::Exclusive, 45, 45, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, -3e38f, 3.1e38f, 3.1e38f},
        {"inclusive, both turned, one side overflows", Kind::Inclusive, 45, 45, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, -3e38f, 3.1e38f, 3.1e38f},
        {"exclusive, both turned, columns only overflow", Kind::Exclusive, 45, 30, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, 3.1e38f, 3.1e38f, 3.1e38f},
        {"inclusive, both turned, rows only overflow", Kind::Inclusive, 30, 45, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, 3.1e38f, -3e38f, 3.1e38f, 3.1e38f},
        {"inclusive, both overflow, one unturned", Kind::Inclusive, 45, 0, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, -3e38f, -3e38f, -3e38f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HangGuard guard(c.what, 30);
        auto a = Mask(16, 16, 1, 8, 8), b = Mask(16, 16, 1, 8, 8);
        const Pair p{c.ax, c.ay, 1e37f, 1e37f, c.angle, c.bx, c.by, 1e37f, 1e37f, c.bangle,
                           {c.box[0], c.box[1], c.box[2], c.box[3]}};
        EXPECT_FALSE(Answer(c.kind, a.get(), b.get(), p));
    }
}

}  // namespace
