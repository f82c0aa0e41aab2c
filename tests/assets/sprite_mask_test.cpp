// Collision masks and precise tests of sprites: stored masks unpacked, masks built from
// frame pixels and shapes, the instance box a sprite gives, and the six precise tests
// against a pixel oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "assets/hang_guard.h"
#include "assets/sprite.h"

namespace {

// A sprite whose masks are given directly (one per entry), frames counted separately.
std::unique_ptr<CSprite> Masked(int w, int h, std::vector<std::vector<uint8_t>> masks, int frames, int ox = 0,
                                int oy = 0)
{
    auto s = std::make_unique<CSprite>();
    s->width = w;
    s->height = h;
    s->xOrigin = ox;
    s->yOrigin = oy;
    s->bboxRight = static_cast<float>(w - 1);
    s->bboxBottom = static_cast<float>(h - 1);
    s->frameCount = frames;
    s->masks = std::move(masks);
    s->masksReady = !s->masks.empty();
    return s;
}

struct InclusiveFlag {
    explicit InclusiveFlag(bool on) { g_CollisionInclusiveBoxes = on; }
    ~InclusiveFlag() { g_CollisionInclusiveBoxes = false; }
};

// The room box of a sprite at (x, y) as the instance code makes it from the scaled box.
void RoomBox(const CSprite& s, float x, float y, float xs, float ys, float out[4])
{
    s.GetScaledBBox(out, xs, ys);
    out[0] += x, out[2] += x, out[1] += y, out[3] += y;
}

// Oracle for unit scales (either sign) without rotation at integer positions: room pixel
// (X, Y) is covered by mask pixel u = ox + (X - x) (mirrored: ox - (X - x) - 1).
bool Covers(const CSprite& s, int frame, int x, int y, int xs, int ys, int X, int Y)
{
    const int u = xs > 0 ? s.xOrigin + (X - x) : s.xOrigin - (X - x) - 1;
    const int v = ys > 0 ? s.yOrigin + (Y - y) : s.yOrigin - (Y - y) - 1;
    if (u < 0 || v < 0 || u >= s.width || v >= s.height) return false;
    const int n = static_cast<int>(s.masks.size());
    return s.masks[static_cast<size_t>(frame % n)][static_cast<size_t>(v * s.width + u)] == 1;
}

TEST(SpriteMaskOracle, BothVariantsAgreeWithPlainMaskOverlapAtUnitScale)
{
    std::mt19937 rng(1234);
    int hits = 0;
    for (int round = 0; round < 3000; ++round) {
        auto make = [&] {
            const int w = 1 + static_cast<int>(rng() % 7), h = 1 + static_cast<int>(rng() % 7);
            const int count = 1 + static_cast<int>(rng() % 3);
            std::vector<std::vector<uint8_t>> masks(static_cast<size_t>(count));
            for (auto& m : masks) {
                m.resize(static_cast<size_t>(w * h));
                for (auto& p : m) p = (rng() % 3) != 0;  // holed masks
            }
            const int frames = count + static_cast<int>(rng() % 2);  // masks != frames at times
            return Masked(w, h, masks, frames, static_cast<int>(rng() % w), static_cast<int>(rng() % h));
        };
        auto a = make(), b = make();
        const int ax = static_cast<int>(rng() % 9), ay = static_cast<int>(rng() % 9);
        const int bx = static_cast<int>(rng() % 9), by = static_cast<int>(rng() % 9);
        const int asx = rng() % 2 ? 1 : -1, asy = rng() % 2 ? 1 : -1, bsx = rng() % 2 ? 1 : -1, bsy = rng() % 2 ? 1 : -1;
        const int fa = static_cast<int>(rng() % 4), fb = static_cast<int>(rng() % 4);
        bool expect = false;
        for (int Y = -10; Y < 20 && !expect; ++Y)
            for (int X = -10; X < 20 && !expect; ++X)
                expect = Covers(*a, fa, ax, ay, asx, asy, X, Y) && Covers(*b, fb, bx, by, bsx, bsy, X, Y);
        hits += expect;
        for (bool inclusive : {false, true}) {
            InclusiveFlag flag(inclusive);
            float boxA[4], boxB[4];
            RoomBox(*a, static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(asx), static_cast<float>(asy), boxA);
            RoomBox(*b, static_cast<float>(bx), static_cast<float>(by), static_cast<float>(bsx), static_cast<float>(bsy), boxB);
            const bool got =
                inclusive ? a->CollideSpriteAlt(fa, boxA, static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(asx),
                                                static_cast<float>(asy), 0, b.get(), fb, boxB, static_cast<float>(bx),
                                                static_cast<float>(by), static_cast<float>(bsx), static_cast<float>(bsy), 0)
                          : a->CollideSprite(fa, boxA, static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(asx),
                                             static_cast<float>(asy), 0, b.get(), fb, boxB, static_cast<float>(bx),
                                             static_cast<float>(by), static_cast<float>(bsx), static_cast<float>(bsy), 0);
            ASSERT_EQ(got, expect) << "round " << round << (inclusive ? " inclusive" : " exclusive");
        }
    }
    EXPECT_GT(hits, 300);  // both outcomes are well represented
    EXPECT_LT(hits, 2700);
}

// Rotating by 90 degrees about the origin maps a pixel to another pixel exactly enough that
// a single solid pixel must still be found where the rotation puts it.
TEST(SpriteMaskOracle, PointTestFollowsRotationAndScale)
{
    // 4x2 mask, only pixel (3, 0) solid, origin 0,0.
    std::vector<uint8_t> m(8, 0);
    m[3] = 1;
    auto s = Masked(4, 2, {m}, 1);
    const float box[4] = {-100, -100, 100, 100};
    struct Case {
        float xs, ys, angle;
        int px, py;
        bool hit;
    } cases[] = {
        {1, 1, 0, 13, 20, true},   {1, 1, 0, 12, 20, false},  {2, 1, 0, 16, 20, true},  {2, 1, 0, 17, 20, true},
        {2, 1, 0, 15, 20, false},  {-1, 1, 0, 6, 20, true},   {-1, 1, 0, 13, 20, false}, {1, -1, 0, 13, 19, true},
        {1, 1, 90, 10, 16, true},  {1, 1, 90, 13, 20, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s->CollidePoint(0, box, 10, 20, c.xs, c.ys, c.angle, c.px, c.py), c.hit)
            << c.xs << "," << c.ys << " angle " << c.angle << " at " << c.px << "," << c.py;
}

TEST(SpriteMaskEdges, TheStatedCases)
{
    auto one = [] { return Masked(1, 1, {{1}}, 1); };
    // Two 1x1 sprites at the same integer position collide in both variants.
    for (bool inclusive : {false, true}) {
        InclusiveFlag flag(inclusive);
        auto a = one(), b = one();
        float box[4];
        RoomBox(*a, 5, 5, 1, 1, box);
        EXPECT_TRUE(inclusive ? a->CollideSpriteAlt(0, box, 5, 5, 1, 1, 0, b.get(), 0, box, 5, 5, 1, 1, 0)
                              : a->CollideSprite(0, box, 5, 5, 1, 1, 0, b.get(), 0, box, 5, 5, 1, 1, 0));
        // Zero scales and a missing other sprite never collide.
        EXPECT_FALSE(a->CollideSprite(0, box, 5, 5, 0, 1, 0, b.get(), 0, box, 5, 5, 1, 1, 0));
        EXPECT_FALSE(a->CollideSpriteAlt(0, box, 5, 5, 1, 1, 0, b.get(), 0, box, 5, 5, 1, 0, 0));
        EXPECT_FALSE(a->CollideSprite(0, box, 5, 5, 1, 1, 0, nullptr, 0, box, 5, 5, 1, 1, 0));
    }
    // A point exactly at the instance position with origin 0,0 tests pixel (0, 0).
    std::vector<uint8_t> corner(4, 0);
    corner[0] = 1;
    auto c = Masked(2, 2, {corner}, 1);
    const float box[4] = {7, 9, 8, 10};
    EXPECT_TRUE(c->CollidePoint(0, box, 7, 9, 1, 1, 0, 7, 9));
    EXPECT_FALSE(c->CollidePoint(0, box, 7, 9, 1, 1, 0, 8, 9));
    // One stored mask serves every frame.
    auto four = Masked(2, 2, {corner}, 4);
    for (int f = 0; f < 4; ++f) EXPECT_TRUE(four->CollidePoint(f, box, 7, 9, 1, 1, 0, 7, 9)) << f;
}

// Without frames there is no mask to take; the exclusive test once took frame mod 0.
TEST(SpriteMaskEdges, SpritesWithoutFramesOrMasksNeverDivideByZero)
{
    auto a = Masked(2, 2, {}, 0);
    a->masksReady = true;  // ready but empty, as after building masks of a frameless sprite
    auto b = Masked(2, 2, {{1, 1, 1, 1}}, 1);
    const float box[4] = {0, 0, 2, 2};
    EXPECT_FALSE(a->CollideSprite(3, box, 0, 0, 1, 1, 0, b.get(), 0, box, 0, 0, 1, 1, 0));
    EXPECT_FALSE(b->CollideSprite(0, box, 0, 0, 1, 1, 0, a.get(), 5, box, 0, 0, 1, 1, 0));
    EXPECT_FALSE(a->CollideSpriteAlt(3, box, 0, 0, 1, 1, 0, b.get(), 0, box, 0, 0, 1, 1, 0));
}

TEST(SpriteMaskShapes, LinesHitTheSamePixelsWhicheverWayTheyRun)
{
    // A diagonal of solid pixels in an 8x8 mask; lines in both directions.
    std::vector<uint8_t> m(64, 0);
    m[2 * 8 + 5] = 1;
    auto s = Masked(8, 8, {m}, 1);
    const float box[4] = {0, 0, 7, 7};
    struct Case {
        int x1, y1, x2, y2;
        bool hit;
    } cases[] = {
        {0, 2, 7, 2, true}, {7, 2, 0, 2, true}, {0, 3, 7, 3, false}, {7, 3, 0, 3, false},
        {5, 0, 5, 7, true}, {5, 7, 5, 0, true}, {3, 0, 7, 4, true},  {7, 4, 3, 0, true},
        {0, 0, 7, 7, false}, {7, 7, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s->CollideLine(0, box, 0, 0, 1, 1, 0, c.x1, c.y1, c.x2, c.y2), c.hit)
            << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
}

TEST(SpriteMaskShapes, RectangleAndEllipseSampleTheOverlap)
{
    std::vector<uint8_t> m(100, 0);
    m[5 * 10 + 5] = 1;  // one solid pixel at (5, 5)
    auto s = Masked(10, 10, {m}, 1);
    const float box[4] = {100, 100, 109, 109};
    struct Case {
        bool ellipse;
        int x1, y1, x2, y2;
        bool hit;
    } cases[] = {
        {false, 105, 105, 105, 105, true}, {false, 106, 106, 120, 120, false}, {false, 90, 90, 105, 105, true},
        {true, 103, 103, 107, 107, true},  {true, 100, 100, 104, 104, false},  {true, 104, 100, 106, 110, true},
    };
    for (const Case& c : cases) {
        const bool got = c.ellipse ? s->CollideEllipse(0, box, 100, 100, 1, 1, 0, c.x1, c.y1, c.x2, c.y2)
                                   : s->CollideRectangle(0, box, 100, 100, 1, 1, 0, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(got, c.hit) << (c.ellipse ? "ellipse " : "rectangle ") << c.x1 << "," << c.y1;
    }
    // Without masks the box overlap alone decides.
    auto plain = Masked(10, 10, {}, 1);
    EXPECT_TRUE(plain->CollideRectangle(0, box, 100, 100, 1, 1, 0, 106, 106, 120, 120));
}

TEST(SpriteMasks, StoredBitRowsUnpackLeftmostBitFirst)
{
    // 10 pixels wide: two bytes a row. Row 0: 0b10000000 0b01000000 -> pixels 0 and 9.
    // Row 1: 0b00000001 0b00000000 -> pixel 7.
    const uint8_t packed[] = {0x80, 0x40, 0x01, 0x00,   // mask 0
                              0xFF, 0xC0, 0x00, 0x00};  // mask 1: row 0 all solid
    CSprite s;
    s.width = 10;
    s.height = 2;
    s.frameCount = 2;
    s.packedMasks = packed;
    s.packedMaskCount = 2;
    ASSERT_TRUE(s.UnpackMasks());
    const std::vector<uint8_t> want0 = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    const std::vector<uint8_t> want1 = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(s.masks[0], want0);
    EXPECT_EQ(s.masks[1], want1);
    EXPECT_TRUE(s.masksPerFrame);
    EXPECT_EQ(s.Mask(3), s.masks[1].data());
    EXPECT_EQ(s.Mask(-1), s.masks[1].data());
}

TEST(SpriteMasks, CollisionMaskModesAndShapes)
{
    // 5x5 frames: frame 0 opaque at (1,1) and (3,2); frame 1 opaque at (2,4) with alpha 0x40.
    auto frame = [](std::initializer_list<std::tuple<int, int, uint32_t>> px) {
        std::vector<uint32_t> f(25, 0x00FFFFFFu);
        for (auto [x, y, a] : px) f[static_cast<size_t>(y * 5 + x)] = (a << 24) | 0xFFFFFFu;
        return f;
    };
    struct Case {
        const char* what;
        bool separate;
        int mode;
        float manual[4];
        int shape;
        uint32_t tolerance;
        float box[4];
        int solidFrame0, solidFrame1;  // mask pixel counts
    } cases[] = {
        {"precise, automatic box", true, 0, {0, 0, 0, 0}, MASK_PRECISE, 0, {1, 1, 3, 4}, 2, 1},
        {"tolerance drops the faint pixel", true, 0, {0, 0, 0, 0}, MASK_PRECISE, 0x40000000u, {1, 1, 3, 2}, 2, 0},
        {"full image rectangle", true, 1, {0, 0, 0, 0}, MASK_RECTANGLE, 0, {0, 0, 4, 4}, 25, 25},
        {"manual box clamped", true, 2, {-3, 1, 9, 2}, MASK_RECTANGLE, 0, {0, 1, 4, 2}, 10, 10},
        {"ellipse in the full image", true, 1, {0, 0, 0, 0}, MASK_ELLIPSE, 0, {0, 0, 4, 4}, 21, 21},
        {"diamond in the full image", true, 1, {0, 0, 0, 0}, MASK_DIAMOND, 0, {0, 0, 4, 4}, 13, 13},
        {"unknown shape is empty", true, 1, {0, 0, 0, 0}, 7, 0, {0, 0, 4, 4}, 0, 0},
        {"shared masks are the union", false, 0, {0, 0, 0, 0}, MASK_PRECISE, 0, {1, 1, 3, 4}, 3, 3},
    };
    for (const Case& c : cases) {
        CSprite s;
        s.width = s.height = 5;
        s.frameCount = 2;
        s.frameBitmaps = {frame({{1, 1, 0xFF}, {3, 2, 0x80}}), frame({{2, 4, 0x40}})};
        s.BuildCollisionMask(c.separate, c.mode, c.manual, c.shape, c.tolerance);
        EXPECT_EQ(s.bboxLeft, c.box[0]) << c.what;
        EXPECT_EQ(s.bboxTop, c.box[1]) << c.what;
        EXPECT_EQ(s.bboxRight, c.box[2]) << c.what;
        EXPECT_EQ(s.bboxBottom, c.box[3]) << c.what;
        ASSERT_EQ(s.masks.size(), 2u) << c.what;
        int n0 = 0, n1 = 0;
        for (uint8_t p : s.masks[0]) n0 += p;
        for (uint8_t p : s.masks[1]) n1 += p;
        EXPECT_EQ(n0, c.solidFrame0) << c.what;
        EXPECT_EQ(n1, c.solidFrame1) << c.what;
        EXPECT_TRUE(s.masksReady) << c.what;
    }
}

TEST(SpriteMasks, DataFilePagesKeepTheirMasks)
{
    const TPageEntry entry{};
    CSprite s;
    s.width = s.height = 2;
    s.frameCount = 1;
    s.pageEntries = {&entry};
    s.masks = {{1, 0, 0, 0}};
    s.masksReady = true;
    const float box[4] = {0, 0, 1, 1};
    s.BuildCollisionMask(true, 1, box, MASK_RECTANGLE, 0);
    EXPECT_EQ(s.masks[0], (std::vector<uint8_t>{1, 0, 0, 0}));
    s.BuildMasks();  // masks from pixels are for sprites that own their frames
    EXPECT_FALSE(s.masksReady);
}

TEST(SpriteBoxes, ScaledBoxTable)
{
    struct Case {
        const char* what;
        bool inclusive;
        float xs, ys;
        bool nine;
        int slice;
        float out[4];
    } cases[] = {
        {"plain", false, 1, 1, false, 0, {-2, -3, 8, 17}},
        {"inclusive edges", true, 1, 1, false, 0, {-2, -3, 7, 16}},
        {"doubled", false, 2, 0.5f, false, 0, {-4, -1.5f, 16, 8.5f}},
        {"mirrored", false, -1, 1, false, 0, {-8, -3, 2, 17}},
        {"flipped", false, 1, -1, false, 0, {-2, -17, 8, 3}},
        // Nine-slice over the whole frame scales the far edges only, then moves by the origin.
        {"nine-slice whole frame", false, 2, 2, true, 2, {-4, -6, 16, 34}},
    };
    for (const Case& c : cases) {
        InclusiveFlag flag(c.inclusive);
        CSprite s;
        s.width = 10;
        s.height = 20;
        s.xOrigin = 2;
        s.yOrigin = 3;
        s.bboxLeft = 0, s.bboxTop = 0, s.bboxRight = 9, s.bboxBottom = 19;
        SpriteNineSlice* ns = nullptr;
        if (c.nine) {
            ns = new SpriteNineSlice();
            ns->left = ns->top = ns->right = ns->bottom = c.slice;
            ns->enabled = true;
        }
        s.SetNineSlice(ns);
        float out[4];
        s.GetScaledBBox(out, c.xs, c.ys);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << c.what << " edge " << i;
    }
    // A box inside a nine-slice sprite maps its edges through the slices: the frame is 10
    // wide with slices of 2, drawn 20 wide; edge 1 stays, edge 9 lands 1 before the right end.
    CSprite s;
    s.width = s.height = 10;
    s.bboxLeft = 1, s.bboxTop = 1, s.bboxRight = 7, s.bboxBottom = 7;  // right edge 8
    auto* ns = new SpriteNineSlice();
    ns->left = ns->top = ns->right = ns->bottom = 2;
    ns->enabled = true;
    s.SetNineSlice(ns);
    float out[4];
    s.GetScaledBBox(out, 2, 2);
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[2], 18);  // 8 is in the right slice: 8 - 8 + 2 + 16
    EXPECT_FLOAT_EQ(out[1], 1);
    EXPECT_FLOAT_EQ(out[3], 18);
}

}  // namespace

namespace {

struct ScanLimit {
    explicit ScanLimit(double perPixel) : saved(g_PreciseScanPerPixel) { g_PreciseScanPerPixel = perPixel; }
    ~ScanLimit() { g_PreciseScanPerPixel = saved; }
    double saved;
};

// Every precise test, at scales and turns where each takes thousands of samples, once
// sample by sample and once a run of equal mask pixels at a time: the answers must agree
// everywhere, for sparse masks whose pixels are easy to miss by one.
TEST(SpriteMaskRuns, EveryPreciseTestAnswersAsTheSampleBySampleScan)
{
    std::mt19937 rng(81);
    const float scales[] = {1, 1.5f, 2, 3.7f, 7, 13, -2, -5.5f, 0.75f, 20};
    const float angles[] = {0, 0, 90, 180, 33, 270, -12.5f};
    auto pick = [&](auto& list) { return list[rng() % (sizeof list / sizeof list[0])]; };
    auto make = [&] {
        const int w = 1 + static_cast<int>(rng() % 9), h = 1 + static_cast<int>(rng() % 9);
        std::vector<uint8_t> m(static_cast<size_t>(w * h));
        for (auto& p : m) p = (rng() % 6) == 0;
        auto s = Masked(w, h, {m}, 1, static_cast<int>(rng() % w), static_cast<int>(rng() % h));
        s->precise = true;
        return s;
    };
    enum Kind { Exclusive, Inclusive, Rectangle, Ellipse, Line, Point, KindCount };
    const char* names[] = {"exclusive", "inclusive", "rectangle", "ellipse", "line", "point"};
    int hits[KindCount] = {}, rounds[KindCount] = {};
    for (int round = 0; round < 6000; ++round) {
        const Kind kind = static_cast<Kind>(round % KindCount);
        auto a = make(), b = make();
        const float xs = pick(scales), ys = rng() % 3 ? xs : pick(scales), angle = pick(angles);
        const float ax = static_cast<float>(static_cast<int>(rng() % 41) - 20) + (rng() % 2 ? 0.5f : 0.0f);
        const float ay = static_cast<float>(static_cast<int>(rng() % 41) - 20) + (rng() % 4 ? 0.0f : 0.25f);
        const float bxs = pick(scales), bangle = pick(angles);
        const float bx = static_cast<float>(static_cast<int>(rng() % 41) - 20), by = static_cast<float>(static_cast<int>(rng() % 41) - 20);
        // Shapes about the instance, from a point to several times the mask's size.
        const int reach = 1 + static_cast<int>(std::fabs(xs) * 9);
        const int x1 = static_cast<int>(ax) + static_cast<int>(rng() % static_cast<unsigned>(2 * reach + 1)) - reach;
        const int y1 = static_cast<int>(ay) + static_cast<int>(rng() % static_cast<unsigned>(2 * reach + 1)) - reach;
        const int x2 = x1 + static_cast<int>(rng() % static_cast<unsigned>(3 * reach)) - reach / 2;
        const int y2 = y1 + static_cast<int>(rng() % static_cast<unsigned>(3 * reach)) - reach / 2;
        InclusiveFlag flag(kind == Inclusive);
        float boxA[4], boxB[4];
        RoomBox(*a, ax, ay, xs, ys, boxA);
        RoomBox(*b, bx, by, bxs, bxs, boxB);
        if (angle != 0) {  // a turned mask's box: wide enough for any turn
            const float reach = 1.5f * std::fabs(std::max(std::fabs(xs), std::fabs(ys))) * 10;
            boxA[0] = ax - reach, boxA[1] = ay - reach, boxA[2] = ax + reach, boxA[3] = ay + reach;
        }
        if (bangle != 0) {
            const float reach = 1.5f * std::fabs(bxs) * 10;
            boxB[0] = bx - reach, boxB[1] = by - reach, boxB[2] = bx + reach, boxB[3] = by + reach;
        }
        auto test = [&] {
            const int ix = static_cast<int>(std::lround(ax)), iy = static_cast<int>(std::lround(ay));
            switch (kind) {
                case Exclusive: return a->CollideSprite(0, boxA, ax, ay, xs, ys, angle, b.get(), 0, boxB, bx, by, bxs, bxs, bangle);
                case Inclusive: return a->CollideSpriteAlt(0, boxA, ax, ay, xs, ys, angle, b.get(), 0, boxB, bx, by, bxs, bxs, bangle);
                case Rectangle: return a->CollideRectangle(0, boxA, ix, iy, xs, ys, angle, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
                case Ellipse: return a->CollideEllipse(0, boxA, ix, iy, xs, ys, angle, x1, y1, x2, y2);
                case Line: return a->CollideLine(0, boxA, ix, iy, xs, ys, angle, x1, y1, x2, y2);
                default: return a->CollidePoint(0, boxA, ix, iy, xs, ys, angle, x1, y1);
            }
        };
        bool scanned, runs;
        {
            ScanLimit all(1e300);
            scanned = test();
        }
        {
            ScanLimit none(0);
            runs = test();
        }
        ASSERT_EQ(runs, scanned) << names[kind] << " round " << round << " scale " << xs << "," << ys << " angle "
                                 << angle << " at " << ax << "," << ay << " other " << bxs << " " << bangle << " at "
                                 << bx << "," << by << " shape " << x1 << "," << y1 << " " << x2 << "," << y2;
        hits[kind] += scanned;
        ++rounds[kind];
    }
    // Both answers are represented for every test (a point meets a sparse mask seldom).
    for (int k = 0; k < KindCount; ++k) {
        EXPECT_GT(hits[k], rounds[k] / 100) << names[k];
        EXPECT_LT(hits[k], rounds[k] * 9 / 10) << names[k];
    }
}

// Every precise test, run sample by sample and a run at a time, far past the ranges of the
// equivalence table: scales of a third, a tenth, near minus one, a thousandth and 10,000.5;
// positions at 1e7 + 0.5 and past 2^24 where a float's spacing is a pixel or more; angles at
// the edges of "no turn"; masks of single pixels; thin and empty ellipses. The window the
// samples cover is put across a mask pixel's edge.
// With `turned`, mask a is always turned (and b often), at the scales and positions where a
// turned test goes a block of samples at a time.
void CompareWithTheScanAtFloatEdges(uint32_t seed, int roundCount, bool turned)
{
    std::mt19937 rng(seed);
    const float scales[] = {1, -1, 1.0f / 3, 0.1f, -0.999f, 1e-3f, 10000.5f, -10000.5f, 3, 0.5f, 1e5f, 7.25f,
                            -0.1f, 1.00001f, 0.99999f, 1.0f / 1024, 2.5f, -3.0f / 7};
    const float angles[] = {0, 0, 1e-7f, -1e-7f, 1e-5f, 1.1e-5f, 9.9e-5f, 1e-4f, 89.9999f, 90, 360.0f - 1e-9f,
                            359.9999f, 45, 180, -0.0f, 1e-30f, 270.00003f, 33.3f};
    const float turns[] = {45, 180, 90, 270.00003f, 33.3f, 1e-4f, -1e-4f, 89.9999f, 359.9999f, 135, -60};
    const double bases[] = {0, 0.5, 1e7 + 0.5, -1e7 - 0.5, 16777216.5, 16777217, 3e7, -33554433, 1e8, 123.25};
    auto pick = [&](auto& list) { return list[rng() % (sizeof list / sizeof list[0])]; };
    auto make = [&] {
        const int w = 1 + static_cast<int>(rng() % 12), h = 1 + static_cast<int>(rng() % 12);
        std::vector<uint8_t> m(static_cast<size_t>(w * h), 0);
        switch (rng() % 4) {
            case 0: m[rng() % m.size()] = 1; break;                 // one pixel
            case 1: for (auto& p : m) p = (rng() % 5) == 0; break;  // sparse
            case 2:                                                 // a checkerboard
                for (int j = 0; j < h; ++j)
                    for (int i = 0; i < w; ++i) m[static_cast<size_t>(j * w + i)] = (i + j) % 2;
                break;
            default:                                                // corner pixels only
                m[0] = 1, m[m.size() - 1] = 1;
                break;
        }
        auto s = Masked(w, h, {m}, 1, static_cast<int>(rng() % (3 * w)) - w, static_cast<int>(rng() % (3 * h)) - h);
        s->precise = rng() % 5 != 0;
        if (rng() % 3 == 0) {
            s->bboxLeft = static_cast<float>(static_cast<int>(rng() % (w + 3)) - 2);
            s->bboxTop = static_cast<float>(static_cast<int>(rng() % (h + 3)) - 2);
            s->bboxRight = s->bboxLeft + static_cast<float>(rng() % (w + 2));
            s->bboxBottom = s->bboxTop + static_cast<float>(rng() % (h + 2));
        }
        return s;
    };
    // A room point of local point (u, v) of a mask at (x, y) scaled and turned, in doubles.
    auto room = [](const CSprite& s, double x, double y, double xs, double ys, double angle, double u, double v,
                   double* X, double* Y) {
        const double dx = (u - s.xOrigin) * xs, dy = (v - s.yOrigin) * ys;
        const double a = -angle * 3.14159265358979 / 180, c = std::cos(a), sn = std::sin(a);
        // Inverse of rx = dx c + dy sn, ry = dy c - dx sn.
        *X = x + dx * c - dy * sn;
        *Y = y + dx * sn + dy * c;
    };
    enum Kind { Exclusive, Inclusive, Rectangle, Ellipse, Line, Point, KindCount };
    const char* names[] = {"exclusive", "inclusive", "rectangle", "ellipse", "line", "point"};
    int hits[KindCount] = {}, rounds[KindCount] = {}, wrong[KindCount] = {};
    for (int round = 0; round < roundCount; ++round) {
        const Kind kind = static_cast<Kind>(round % KindCount);
        auto a = make(), b = make();
        const float xs = pick(scales), ys = rng() % 3 ? xs : pick(scales);
        const float angle = turned ? pick(turns) : pick(angles);
        const float fr[] = {0, 0.25f, 0.5f, 0.75f};
        const double base = pick(bases);
        const float ax = static_cast<float>(base + static_cast<int>(rng() % 41) - 20 + pick(fr));
        const float ay = static_cast<float>(base + static_cast<int>(rng() % 41) - 20 + pick(fr));
        // A focus at a mask pixel's edge (or near it), the window about it.
        double fx, fy;
        room(*a, ax, ay, xs, ys, angle, static_cast<double>(rng() % (a->width + 1)), static_cast<double>(rng() % (a->height + 1)), &fx, &fy);
        fx += static_cast<int>(rng() % 5) - 2, fy += static_cast<int>(rng() % 5) - 2;
        const int halves[] = {0, 1, 3, 20, 120, 300};
        const int hw = pick(halves), hh = pick(halves);
        float box[4] = {static_cast<float>(std::floor(fx) - hw), static_cast<float>(std::floor(fy) - hh),
                        static_cast<float>(std::floor(fx) + hw), static_cast<float>(std::floor(fy) + hh)};
        const float bxs = pick(scales), bys = rng() % 2 ? bxs : pick(scales);
        const float bangle = turned && rng() % 2 ? pick(turns) : pick(angles);
        const float bx = static_cast<float>(fx + static_cast<int>(rng() % 41) - 20 + pick(fr));
        const float by = static_cast<float>(fy + static_cast<int>(rng() % 41) - 20 + pick(fr));
        const int ix = static_cast<int>(std::lround(ax)), iy = static_cast<int>(std::lround(ay));
        const int reach = hw + hh + 2;
        const int x1 = static_cast<int>(std::floor(fx)) + static_cast<int>(rng() % (2 * reach + 1)) - reach;
        const int y1 = static_cast<int>(std::floor(fy)) + static_cast<int>(rng() % (2 * reach + 1)) - reach;
        int x2 = x1 + static_cast<int>(rng() % (2 * reach + 1)) - reach;
        int y2 = y1 + static_cast<int>(rng() % (2 * reach + 1)) - reach;
        if (rng() % 6 == 0) x2 = x1 + static_cast<int>(rng() % 2);  // thin or empty ellipses
        if (rng() % 6 == 0) y2 = y1 - static_cast<int>(rng() % 2);
        auto test = [&] {
            switch (kind) {
                case Exclusive: return a->CollideSprite(0, box, ax, ay, xs, ys, angle, b.get(), 0, box, bx, by, bxs, bys, bangle);
                case Inclusive: return a->CollideSpriteAlt(0, box, ax, ay, xs, ys, angle, b.get(), 0, box, bx, by, bxs, bys, bangle);
                case Rectangle: return a->CollideRectangle(0, box, ix, iy, xs, ys, angle, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
                case Ellipse: return a->CollideEllipse(0, box, ix, iy, xs, ys, angle, x1, y1, x2, y2);
                case Line: return a->CollideLine(0, box, ix, iy, xs, ys, angle, x1, y1, x2, y2);
                default: return a->CollidePoint(0, box, ix, iy, xs, ys, angle, x1, y1);
            }
        };
        bool scanned, runs;
        {
            ScanLimit all(1e300);
            scanned = test();
        }
        {
            ScanLimit none(0);
            runs = test();
        }
        if (runs != scanned && ++wrong[kind] <= 5)
            ADD_FAILURE() << names[kind] << " round " << round << " runs " << runs << " scan " << scanned << " mask "
                          << a->width << "x" << a->height << " origin " << a->xOrigin << "," << a->yOrigin
                          << " scale " << xs << "," << ys << " angle " << angle << " at " << ax << "," << ay
                          << " box " << box[0] << "," << box[1] << " " << box[2] << "," << box[3] << " other "
                          << bxs << "," << bys << " " << bangle << " at " << bx << "," << by << " shape " << x1
                          << "," << y1 << " " << x2 << "," << y2;
        hits[kind] += scanned;
        ++rounds[kind];
    }
    for (int k = 0; k < KindCount; ++k) {
        std::printf("probe %s: %d rounds, %d hits, %d differ\n", names[k], rounds[k], hits[k], wrong[k]);
        EXPECT_EQ(wrong[k], 0) << names[k];
        EXPECT_GT(hits[k], 0) << names[k];
    }
}

TEST(SpriteMaskRuns, RunsAnswerAsTheScanAtFloatEdges) { CompareWithTheScanAtFloatEdges(8181, 24000, false); }

// A turned mask's test goes a block of samples at a time: blocks whose corners bound every
// side's local coordinates to empty pixels are dropped, down to single samples at the edges.
// (The name keeps the cells the test once went by, so the suite's history follows it.)
TEST(SpriteMaskRuns, TurnedMasksAnswerBlockByBlockAsTheScanAtFloatEdges)
{
    CompareWithTheScanAtFloatEdges(4545, 24000, true);
}

}  // namespace

namespace {

// An ellipse as wide as the int range: its width is taken as x2 - x1 in ints before it
// becomes a float, which wraps past 2^31 (the sanitizer build stops there). A mask pixel a
// billion pixels right of the centre, on the ellipse's middle row, lies inside it.
TEST(SpriteMaskRuns, AnEllipseWiderThanTheIntRangeKeepsItsWidth)
{
    auto s = Masked(1, 1, {{1}}, 1, 0, 0);
    s->precise = true;
    float box[4];
    RoomBox(*s, 1000000000.0f, 0, 1, 1, box);
    for (double limit : {1e300, 0.0}) {
        ScanLimit scan(limit);
        EXPECT_TRUE(s->CollideEllipse(0, box, 1000000000, 0, 1, 1, 0, -2000000000, -10, 2000000000, 10))
            << "per-pixel limit " << limit;
        EXPECT_TRUE(s->CollideEllipse(0, box, 1000000000, 0, 1, 1, 0, -2000000000, -10, 2000000000, 10 + 1))
            << "per-pixel limit " << limit;
    }
}

}  // namespace

namespace {

// Turned tests of patterned masks: masks whose pixels lie edge to edge with the other side's
// (a mask and its complement placed alike), checkerboards, single pixels and stripes, at
// turns near the axes and tiny ones, flipped scales and positions where a float's step is a
// pixel or more. Each answer of the large road must be the sample-by-sample scan's.
std::unique_ptr<CSprite> PatternMask(int w, int h, int pattern, bool complement, int ox, int oy)
{
    std::vector<uint8_t> m(static_cast<size_t>(w * h), 0);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            bool on = false;
            switch (pattern) {
                case 0: on = (i + j) % 2 == 0; break;          // a checkerboard
                case 1: on = i < w / 2; break;                 // the left half
                case 2: on = i + j < w; break;                 // a triangle
                case 3: on = i % 2 == 0; break;                // stripes a pixel wide
                case 4: on = i == w / 2 && j == h / 2; break;  // one pixel
                case 6: on = complement ? i + j > w : i + j < w - 1; break;  // triangles a gap apart
                default: on = (i * 7 + j * 13) % 5 < 2; break;
            }
            m[static_cast<size_t>(j * w + i)] = pattern == 6 ? on : on != complement;
        }
    auto s = Masked(w, h, {m}, 1, ox, oy);
    s->precise = true;
    return s;
}

TEST(SpriteMaskRuns, TurnedMasksAnswerAsTheScanOnMasksEdgeToEdge)
{
    std::mt19937 rng(6161);
    const float scales[] = {1.5f, 3, -2, 7.25f, -7.25f, 1000.5f, -10000, 1e5f, 0.75f, 2.0f / 3};
    const float angles[] = {45, 90, 180, 270, 2e-5f, -2e-5f, 1e-4f, 89.9999f, 90.0001f, 179.9999f, 269.9999f,
                            359.99998f, 33.3f, 1e-6f, -1e-6f};
    const double bases[] = {0.5, 0.25, 1e7 + 0.5, 16777216.5, -16777217, 3e7 + 0.75, 123.25, 8388607.5};
    auto pick = [&](auto& list) { return list[rng() % (sizeof list / sizeof list[0])]; };
    enum Kind { Exclusive, Inclusive, Rectangle, Ellipse, Line, KindCount };
    const char* names[] = {"exclusive", "inclusive", "rectangle", "ellipse", "line"};
    int hits[KindCount] = {}, rounds[KindCount] = {}, wrong[KindCount] = {};
    for (int round = 0; round < 12000; ++round) {
        const Kind kind = static_cast<Kind>(round % KindCount);
        const int w = 2 + static_cast<int>(rng() % 7), h = 2 + static_cast<int>(rng() % 7);
        const int pattern = static_cast<int>(rng() % 6);
        const int ox = static_cast<int>(rng() % static_cast<unsigned>(w)), oy = static_cast<int>(rng() % static_cast<unsigned>(h));
        auto a = PatternMask(w, h, pattern, false, ox, oy);
        const bool alike = rng() % 3 != 0;  // the complement placed exactly as a
        auto b = alike ? PatternMask(w, h, pattern, true, ox, oy) : PatternMask(w, h, static_cast<int>(rng() % 6), rng() % 2, 0, 0);
        const float xs = pick(scales), ys = rng() % 3 ? xs : pick(scales), angle = pick(angles);
        const double base = pick(bases);
        const float ax = static_cast<float>(base + static_cast<int>(rng() % 5) - 2);
        const float ay = static_cast<float>(base + static_cast<int>(rng() % 5) - 2);
        float bx = ax, by = ay, bxs = xs, bys = ys, bangle = angle;
        if (!alike) {
            bx = ax + static_cast<float>(rng() % 9) - 4, by = ay + static_cast<float>(rng() % 9) - 4;
            bxs = pick(scales), bys = pick(scales), bangle = pick(angles);
        }
        // The window about a point of a's pixel edges, a few hundred samples at most.
        const double u = static_cast<double>(rng() % static_cast<unsigned>(w + 1)) - ox;
        const double v = static_cast<double>(rng() % static_cast<unsigned>(h + 1)) - oy;
        const double r = -static_cast<double>(angle) * 3.14159265358979 / 180;
        const double fx = ax + u * xs * std::cos(r) - v * ys * std::sin(r);
        const double fy = ay + u * xs * std::sin(r) + v * ys * std::cos(r);
        const int hw = 1 + static_cast<int>(rng() % 12), hh = 1 + static_cast<int>(rng() % 12);
        float box[4] = {static_cast<float>(std::floor(fx) - hw), static_cast<float>(std::floor(fy) - hh),
                        static_cast<float>(std::floor(fx) + hw), static_cast<float>(std::floor(fy) + hh)};
        const int x1 = static_cast<int>(std::floor(fx)) - hw, y1 = static_cast<int>(std::floor(fy)) - hh;
        const int x2 = static_cast<int>(std::floor(fx)) + hw, y2 = static_cast<int>(std::floor(fy)) + hh - static_cast<int>(rng() % 3);
        const int ix = static_cast<int>(std::lround(ax)), iy = static_cast<int>(std::lround(ay));
        InclusiveFlag flag(kind == Inclusive);
        auto test = [&] {
            switch (kind) {
                case Exclusive: return a->CollideSprite(0, box, ax, ay, xs, ys, angle, b.get(), 0, box, bx, by, bxs, bys, bangle);
                case Inclusive: return a->CollideSpriteAlt(0, box, ax, ay, xs, ys, angle, b.get(), 0, box, bx, by, bxs, bys, bangle);
                case Rectangle: return a->CollideRectangle(0, box, ix, iy, xs, ys, angle, x1, y1, x2, y2);
                case Ellipse: return a->CollideEllipse(0, box, ix, iy, xs, ys, angle, x1, y1, x2, y2);
                default: return a->CollideLine(0, box, ix, iy, xs, ys, angle, x1, y1, x2, y2);
            }
        };
        bool scanned, cells;
        {
            ScanLimit all(1e300);
            scanned = test();
        }
        {
            ScanLimit none(0);
            cells = test();
        }
        if (cells != scanned && ++wrong[kind] <= 5)
            ADD_FAILURE() << names[kind] << " round " << round << " cells " << cells << " scan " << scanned
                          << " mask " << w << "x" << h << " pattern " << pattern << " alike " << alike << " scale "
                          << xs << "," << ys << " angle " << angle << " at " << ax << "," << ay << " other " << bxs
                          << "," << bys << " " << bangle << " at " << bx << "," << by;
        hits[kind] += scanned;
        ++rounds[kind];
    }
    for (int k = 0; k < KindCount; ++k) {
        std::printf("probe %s: %d rounds, %d hits, %d differ\n", names[k], rounds[k], hits[k], wrong[k]);
        EXPECT_EQ(wrong[k], 0) << names[k];
    }
}


// Turned tests of large and huge shapes whose pixels lie edge to edge with the other side's,
// or at scales where one mask pixel covers the whole range of a float: each must answer
// (every row under a hang guard) with the answer the float test gives. Where that answer is
// known without the scan it is checked; otherwise (-1) only that the test ends.
TEST(SpriteMaskRuns, TurnedLargeShapesEdgeToEdgeAnswerUnderAHangGuard)
{
    enum Kind { Exclusive, Inclusive, Rectangle, Line };
    struct Case {
        const char* label;
        int n, pattern;   // a is pattern's mask; b its complement
        Kind kind;
        float scale;      // of a; b's is `otherScale` (0: the same)
        float angle;      // of a; b is turned `otherAngle`
        float otherScale, otherAngle;
        float reach;      // the boxes are +-reach about the origin
        int expected;     // 1 meets, 0 misses, -1 only ends
        float otherX = 0.5f;  // b's position on both axes (a stands at 0.5)
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        // Half a mask against its other half, placed and turned alike.
        {"shared edge 1e5", 16, 1, Exclusive, 1e5f, 45, 0, 45, 16 * 1.5f * 1e5f, 0},
        {"shared edge 1e5 inclusive", 16, 1, Inclusive, 1e5f, 45, 0, 45, 16 * 1.5f * 1e5f, 0},
        {"shared edge 1e6", 16, 1, Exclusive, 1e6f, 45, 0, 45, 16 * 1.5f * 1e6f, 0},
        {"shared edge 1e6 inclusive", 16, 1, Inclusive, 1e6f, 45, 0, 45, 16 * 1.5f * 1e6f, 0},
        {"shared edge 1e7", 16, 1, Exclusive, 1e7f, 45, 0, 45, 16 * 1.5f * 1e7f, 0},
        // The same with the other half a float step further on: the two maps differ in their
        // roundings, yet b's coordinates never exceed a's (the map is monotone in the position).
        {"shared edge 3e4, apart by a float step", 16, 1, Exclusive, 3e4f, 45, 0, 45, 16 * 1.5f * 3e4f, 0, 0.50000006f},
        // Two triangles of a square with a pixel's gap, on either side of where rows
        // once seemed cheaper than cells.
        {"triangles 256 at 50", 256, 6, Exclusive, 50, 45, 0, 45, 256 * 1.5f * 50, 0},
        {"triangles 256 at 52", 256, 6, Exclusive, 52, 45, 0, 45, 256 * 1.5f * 52, 0},
        {"triangles 64 at 49", 64, 6, Exclusive, 49, 45, 0, 45, 64 * 1.5f * 49, 0},
        {"triangles 256 at 50 inclusive", 256, 6, Inclusive, 50, 45, 0, 45, 256 * 1.5f * 50, 0},
        // A large triangle against its complement: no copy of the masks scaled up.
        {"large triangles at 1.5", 2048, 2, Exclusive, 1.5f, 45, 0, 45, 2048 * 1.5f * 1.5f, 0},
        // A large triangle against its complement turned another way.
        {"large triangles turned apart", 2048, 2, Exclusive, 1.5f, 45, 0, 30, 2048 * 1.5f * 1.5f, 1},
        // Hostile scales: one mask pixel covers the box, or the box holds no pixel's width.
        {"exclusive at 1e38", 16, 2, Exclusive, 1e38f, 45, 1e6f, 30, 1e9f, -1},
        {"exclusive at -1e38", 16, 2, Exclusive, -1e38f, 45, 1e6f, 30, 1e9f, -1},
        {"exclusive at 3e38", 16, 2, Exclusive, 3e38f, 45, 1e6f, 30, 1e9f, -1},
        {"exclusive at infinity", 16, 2, Exclusive, inf, 45, 1e6f, 30, 1e9f, -1},
        {"exclusive at 1e-38", 16, 2, Exclusive, 1e-38f, 45, 1e6f, 30, 1e9f, -1},
        {"inclusive at 1e38", 16, 2, Inclusive, 1e38f, 45, 1e6f, 30, 1e9f, -1},
        {"rectangle at 1e38", 16, 2, Rectangle, 1e38f, 45, 0, 0, 1e9f, -1},
        {"rectangle at -1e38", 16, 2, Rectangle, -1e38f, 45, 0, 0, 1e9f, -1},
        {"rectangle at infinity", 16, 2, Rectangle, inf, 45, 0, 0, 1e9f, -1},
        {"rectangle at 1e-38", 16, 2, Rectangle, 1e-38f, 45, 0, 0, 1e9f, -1},
        {"line at 1e38", 16, 2, Line, 1e38f, 45, 0, 0, 1e9f, -1},
        {"line at 3e38", 16, 2, Line, 3e38f, 45, 0, 0, 1e9f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HangGuard guard(c.label, 60);
        auto a = PatternMask(c.n, c.n, c.pattern, false, 0, 0), b = PatternMask(c.n, c.n, c.pattern, true, 0, 0);
        InclusiveFlag flag(c.kind == Inclusive);
        float box[4] = {-c.reach, -c.reach, c.reach, c.reach};
        const float bs = c.otherScale == 0 ? c.scale : c.otherScale;
        const int r = static_cast<int>(std::min(c.reach, 1e9f));
        bool hit = false;
        switch (c.kind) {
            case Exclusive: hit = a->CollideSprite(0, box, 0.5f, 0.5f, c.scale, c.scale, c.angle, b.get(), 0, box, c.otherX, c.otherX, bs, bs, c.otherAngle); break;
            case Inclusive: hit = a->CollideSpriteAlt(0, box, 0.5f, 0.5f, c.scale, c.scale, c.angle, b.get(), 0, box, c.otherX, c.otherX, bs, bs, c.otherAngle); break;
            case Rectangle: hit = a->CollideRectangle(0, box, 0, 0, c.scale, c.scale, c.angle, -r, -r, r, r); break;
            case Line: hit = a->CollideLine(0, box, 0, 0, c.scale, c.scale, c.angle, -r, -r + 1, r, r - 1000); break;
        }
        if (c.expected >= 0) {
            EXPECT_EQ(hit, c.expected == 1);
        }
    }
    // A rectangle edge to edge with two pixels of a diagonal turned half a turn (as
    // collision_rectangle over whole mask pixels gives) misses; half a mask pixel further in it
    // meets pixel (6, 6).
    std::vector<uint8_t> m(16 * 16, 0);
    for (int k = 0; k < 16; ++k) m[static_cast<size_t>(k * 16 + k)] = 1;
    auto diagonal = Masked(16, 16, {m}, 1, 0, 0);
    diagonal->precise = true;
    for (const double sc : {1e4, 1e5, 1e6, 1e7}) {
        SCOPED_TRACE(sc);
        HangGuard guard("rectangle edge to edge", 60);
        const float f = static_cast<float>(sc);
        float box[4] = {static_cast<float>(-16 * sc), static_cast<float>(-16 * sc), 0, 0};
        const int x1 = static_cast<int>(-7 * sc), x2 = -1, y1 = static_cast<int>(-16 * sc), y2 = static_cast<int>(-7 * sc) - 1;
        const bool edge = diagonal->CollideRectangle(0, box, 0, 0, f, f, 180, x1, y1, x2, y2);
        if (sc < 1e6) {
            EXPECT_FALSE(edge);
        }
        EXPECT_TRUE(diagonal->CollideRectangle(0, box, 0, 0, f, f, 180, x1, y1, x2, static_cast<int>(-6.5 * sc)));
    }
}

// Turned maps the block search cannot read: a side placed at one end of the float range and
// samples at the other, where each difference overflows and the turned sum is no number; and
// two sides mapped alike whose masks differ only in size, so that their edges meet exactly
// along the whole mask. Every row answers under a hang guard with the float test's answer.
enum class TurnedKind { Exclusive, Inclusive, Rectangle, Ellipse, Line };
struct TurnedCase {
    const char* label;
    TurnedKind kind;
    int aw, bw;       // a: the left half of aw x 16 solid (9 columns where expected); b: columns 8 .. 15 of bw x 16
    float scale, angle;
    float box[4];
    float ax, bx;     // positions on both axes
    bool expected;
};
void AnswerUnderAHangGuard(const std::vector<TurnedCase>& cases)
{
    using enum TurnedKind;
    for (const TurnedCase& c : cases) {
        SCOPED_TRACE(c.label);
        HangGuard guard(c.label, 60);
        const bool overlap = c.expected;
        std::vector<uint8_t> ma(static_cast<size_t>(c.aw) * 16), mb(static_cast<size_t>(c.bw) * 16);
        for (int j = 0; j < 16; ++j) {
            for (int i = 0; i < c.aw; ++i) ma[static_cast<size_t>(j * c.aw + i)] = i < (overlap ? 9 : 8);
            for (int i = 0; i < c.bw; ++i) mb[static_cast<size_t>(j * c.bw + i)] = i >= 8 && i < 16;
        }
        auto a = Masked(c.aw, 16, {ma}, 1, 8, 8), b = Masked(c.bw, 16, {mb}, 1, 8, 8);
        a->precise = b->precise = true;
        InclusiveFlag flag(c.kind == Inclusive);
        float box[4] = {c.box[0], c.box[1], c.box[2], c.box[3]};
        const int r = 1000000000;
        bool hit = false;
        switch (c.kind) {
            case Exclusive: hit = a->CollideSprite(0, box, c.ax, c.ax, c.scale, c.scale, c.angle, b.get(), 0, box, c.bx, c.bx, c.scale, c.scale, c.angle); break;
            case Inclusive: hit = a->CollideSpriteAlt(0, box, c.ax, c.ax, c.scale, c.scale, c.angle, b.get(), 0, box, c.bx, c.bx, c.scale, c.scale, c.angle); break;
            case Rectangle: hit = a->CollideRectangle(0, box, 0, 0, c.scale, c.scale, c.angle, -r, -r, r, r); break;
            case Ellipse: hit = a->CollideEllipse(0, box, 0, 0, c.scale, c.scale, c.angle, -r, -r, r, r); break;
            case Line: hit = a->CollideLine(0, box, 0, 0, c.scale, c.scale, c.angle, -r, -r + 1, r, r - 1000); break;
        }
        EXPECT_EQ(hit, c.expected);
    }
}

TEST(SpriteMaskRuns, TurnedMapsOfMasksOfTwoSizesOrOverflowingDifferencesAnswerUnderAHangGuard)
{
    AnswerUnderAHangGuard({
        {"differences that overflow, exclusive", TurnedKind::Exclusive, 16, 16, 1e37f, 45, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, 3.1e38f, false},
        {"differences that overflow, inclusive", TurnedKind::Inclusive, 16, 16, 1e37f, 45, {3e38f, 3e38f, 3.4e38f, 3.4e38f}, -3e38f, 3.1e38f, false},
        {"two widths 1e6", TurnedKind::Exclusive, 16, 17, 1e6f, 45, {-12e6f, -12e6f, 12e6f, 12e6f}, 0.5f, 0.5f, false},
        {"two widths 1e7", TurnedKind::Exclusive, 16, 17, 1e7f, 45, {-12e7f, -12e7f, 12e7f, 12e7f}, 0.5f, 0.5f, false},
        {"two widths 1e8", TurnedKind::Exclusive, 16, 17, 1e8f, 45, {-12e8f, -12e8f, 12e8f, 12e8f}, 0.5f, 0.5f, false},
        {"two widths 1e7 inclusive", TurnedKind::Inclusive, 16, 17, 1e7f, 45, {-12e7f, -12e7f, 12e7f, 12e7f}, 0.5f, 0.5f, false},
        {"two widths 1e7, a quarter turn", TurnedKind::Exclusive, 16, 17, 1e7f, 90, {-12e7f, -12e7f, 12e7f, 12e7f}, 0.5f, 0.5f, false},
        {"two widths, a narrower, 1e7", TurnedKind::Exclusive, 17, 16, 1e7f, 45, {-12e7f, -12e7f, 12e7f, 12e7f}, 0.5f, 0.5f, false},
        {"two widths overlapping, 1e7", TurnedKind::Exclusive, 16, 17, 1e7f, 45, {-12e7f, -12e7f, 12e7f, 12e7f}, 0.5f, 0.5f, true},
    });
}

// Turned tests whose float map gives no number or an infinity at a block's corners: a scale of
// nought (either sign, on one axis or both), an infinite one, one that is no number, a
// subnormal one, a turn that is no number or infinite, a side placed where its differences
// overflow or at an infinity. Each answers over a box of 1e9 or more under a hang guard (their
// rows once ran past any frame). Mask a: the left half of 16 x 16 solid, with column 8 too
// where `atOrigin` (the pixel an infinite scale reads); b: columns 8 .. 15; origins at 8, 8.
TEST(SpriteMaskRuns, TurnedShapesAtScaleNoughtAnswerUnderAHangGuard)
{
    enum Kind { Exclusive, Inclusive, Rectangle, Ellipse, Circle, Line, Point };
    struct Case {
        const char* label;
        Kind kind;
        float xs, ys, angle;  // a's map; b (the pairs) is at scale 1 turned `bangle` unless `alike`
        bool alike;           // b mapped as a
        float ax, bx;         // positions on both axes (the shapes' instance stands at ax)
        float bangle;
        float lo, hi;         // the boxes on both axes
        bool atOrigin;
        int expected;         // 1 meets, 0 misses, -1 only ends
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // Shapes: no local coordinate is a number or finite, so nothing is met.
        {"rectangle at scale 0", Rectangle, 0, 0, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"rectangle at x scale 0, y 1e8", Rectangle, 0, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"rectangle at x scale -0, y 1e8", Rectangle, -0.0f, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"rectangle at x scale 1e8, y 0", Rectangle, 1e8f, 0, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"rectangle at scale NaN", Rectangle, nan, nan, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"rectangle at y scale NaN", Rectangle, 1e8f, nan, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"rectangle turned NaN", Rectangle, 1e8f, 1e8f, nan, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"rectangle turned infinitely", Rectangle, 1e8f, 1e8f, inf, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"rectangle turned 3e38", Rectangle, 1e8f, 1e8f, 3e38f, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"ellipse at scale 0", Ellipse, 0, 0, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"ellipse at x scale 0, y 1e8", Ellipse, 0, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"ellipse at x scale -0, y 1e8", Ellipse, -0.0f, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"ellipse at scale NaN", Ellipse, nan, nan, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"ellipse turned NaN", Ellipse, 1e8f, 1e8f, nan, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"circle at x scale 0, y 1e8", Circle, 0, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"circle at scale NaN", Circle, nan, nan, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"line at scale 0", Line, 0, 0, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"line at x scale 0, y 1e8", Line, 0, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"line at x scale -0, y 1e8", Line, -0.0f, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"line at scale NaN", Line, nan, nan, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"line turned NaN", Line, 1e8f, 1e8f, nan, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"point at scale 0", Point, 0, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        {"point at scale NaN", Point, nan, nan, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 0},
        // An infinite scale reads the origin's column (both: the origin's pixel) at every sample.
        {"rectangle at scale infinity", Rectangle, inf, inf, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 1},
        {"rectangle at scale infinity, origin empty", Rectangle, inf, inf, 45, false, 0, 0, 30, -1e9f, 1e9f, false, 0},
        {"rectangle at x scale infinity, y 1e8", Rectangle, inf, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 1},
        {"rectangle at x scale -infinity, y 1e8", Rectangle, -inf, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, false, 0},
        {"ellipse at scale infinity", Ellipse, inf, inf, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 1},
        {"circle at scale infinity", Circle, inf, inf, 45, false, 0, 0, 30, -1e9f, 1e9f, false, 0},
        {"line at scale infinity", Line, inf, inf, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 1},
        {"line at x scale infinity, y 1e8", Line, inf, 1e8f, 45, false, 0, 0, 30, -1e9f, 1e9f, false, 0},
        {"point at scale infinity", Point, inf, inf, 45, false, 0, 0, 30, -1e9f, 1e9f, true, 1},
        // Subnormal scales: every coordinate but those of a sum of nought is infinite.
        {"rectangle at scale 1e-40", Rectangle, 1e-40f, 1e-40f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, -1},
        {"ellipse at scale 1e-45", Ellipse, 1e-45f, 1e-45f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, -1},
        {"line at scale -1e-40", Line, -1e-40f, 1e-40f, 45, false, 0, 0, 30, -1e9f, 1e9f, true, -1},
        // Pairs: a scale of nought meets nothing; no number, a turn that is no number or a
        // position at an infinity maps no sample into a mask.
        {"exclusive at scale 0", Exclusive, 0, 1e8f, 45, false, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"inclusive at scale 0", Inclusive, 0, 1e8f, 45, false, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"exclusive at scale NaN", Exclusive, nan, nan, 45, false, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"inclusive at scale NaN", Inclusive, nan, nan, 45, false, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"exclusive at y scale NaN, alike", Exclusive, 1e8f, nan, 45, true, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"exclusive turned NaN", Exclusive, 1e8f, 1e8f, nan, false, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"inclusive turned NaN", Inclusive, 1e8f, 1e8f, nan, false, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"exclusive turned infinitely", Exclusive, 1e8f, 1e8f, inf, false, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"exclusive placed at infinity", Exclusive, 1e8f, 1e8f, 45, false, inf, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"inclusive placed at -infinity", Inclusive, 1e8f, 1e8f, 45, false, -inf, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"exclusive placed at NaN", Exclusive, 1e8f, 1e8f, 45, false, nan, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"exclusive, the other placed at NaN", Exclusive, 1e8f, 1e8f, 45, false, 0.5f, nan, 30, -1e9f, 1e9f, true, 0},
        // Infinite scales: the origin's pixel, or no number where a sum overflowed (a miss).
        {"exclusive at scale infinity, alike", Exclusive, inf, inf, 45, true, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, 1},
        {"inclusive at scale infinity, alike", Inclusive, inf, inf, 45, true, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, 1},
        {"exclusive at scale infinity, alike, origin empty", Exclusive, inf, inf, 45, true, 0.5f, 0.5f, 30, -1e9f, 1e9f, false, 0},
        {"exclusive at scale infinity placed far", Exclusive, inf, inf, 45, false, -3e38f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"inclusive at scale infinity placed far", Inclusive, inf, inf, 45, false, -3e38f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        {"exclusive at scale infinity placed far, alike", Exclusive, inf, inf, 45, true, -3e38f, -3e38f, 30, -1e9f, 1e9f, true, 0},
        {"exclusive at y scale -infinity placed far", Exclusive, 1e8f, -inf, 45, false, 3e38f, 0.5f, 30, -1e9f, 1e9f, true, 0},
        // A turned side's differences or their sum overflow while the other is not turned.
        {"exclusive, differences overflow, the other unturned", Exclusive, 1, 1, 45, false, -3e38f, 1e38f, 0, 1e38f, 1.1e38f, true, 0},
        {"inclusive, a sum overflows, the other unturned", Inclusive, 1, 1, 45, false, -3e38f, 0.5f, 0, -1e9f, 1e9f, true, 0},
        {"exclusive at 1e-40", Exclusive, 1e-40f, 1e-40f, 45, false, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, -1},
        {"inclusive at -1e-45", Inclusive, -1e-45f, 1e-40f, 45, false, 0.5f, 0.5f, 30, -1e9f, 1e9f, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HangGuard guard(c.label, 60);
        std::vector<uint8_t> ma(16 * 16), mb(16 * 16);
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) {
                ma[static_cast<size_t>(j * 16 + i)] = i < (c.atOrigin ? 9 : 8);
                mb[static_cast<size_t>(j * 16 + i)] = i >= 8;
            }
        auto a = Masked(16, 16, {ma}, 1, 8, 8), b = Masked(16, 16, {mb}, 1, 8, 8);
        a->precise = b->precise = true;
        InclusiveFlag flag(c.kind == Inclusive);
        float box[4] = {c.lo, c.lo, c.hi, c.hi};
        const float bs = c.alike ? c.xs : 1, bys = c.alike ? c.ys : 1, bangle = c.alike ? c.angle : c.bangle;
        // The shape tests take whole-number places (the pair rows place far past an int).
        const int ix = std::fabs(c.ax) < 2e9f ? static_cast<int>(c.ax) : 0, lo = -1000000000, hi = 1000000000;
        bool hit = false;
        switch (c.kind) {
            case Exclusive: hit = a->CollideSprite(0, box, c.ax, c.ax, c.xs, c.ys, c.angle, b.get(), 0, box, c.bx, c.bx, bs, bys, bangle); break;
            case Inclusive: hit = a->CollideSpriteAlt(0, box, c.ax, c.ax, c.xs, c.ys, c.angle, b.get(), 0, box, c.bx, c.bx, bs, bys, bangle); break;
            case Rectangle: hit = a->CollideRectangle(0, box, ix, ix, c.xs, c.ys, c.angle, lo, lo, hi, hi); break;
            case Ellipse: hit = a->CollideEllipse(0, box, ix, ix, c.xs, c.ys, c.angle, lo, lo / 2, hi, hi); break;
            case Circle: hit = a->CollideEllipse(0, box, ix, ix, c.xs, c.ys, c.angle, lo, lo, hi, hi); break;
            case Line: hit = a->CollideLine(0, box, ix, ix, c.xs, c.ys, c.angle, lo, lo + 1, hi, hi - 1000); break;
            case Point: hit = a->CollidePoint(0, box, ix, ix, c.xs, c.ys, c.angle, 3, -2); break;
        }
        if (c.expected >= 0) {
            EXPECT_EQ(hit, c.expected == 1);
        }
    }
}

}  // namespace
