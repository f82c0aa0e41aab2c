// The ellipse and sprite tests of a skeleton past the few-points scan search cells of their
// box; these tables force the search at every size and compare it with the plain scan, point
// by point, over concave and crossing polygons, masks with holes, turned and flipped frames,
// positions and radii at float edges, and arguments that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "assets/sprite.h"
#include "gfx/skeleton_collision.h"
#include "skeleton_fixture.h"

namespace {

// A concave arrow and a triangle that crosses it, both about the root bone.
const char* kShapesJson = R"({
 "bones": [{"name": "root"}],
 "slots": [{"name": "arrow", "bone": "root", "attachment": "arrow"},
           {"name": "tri", "bone": "root", "attachment": "tri"}],
 "skins": {"default": {
  "arrow": {"arrow": {"type": "boundingbox", "vertexCount": 6,
                      "vertices": [-9, -7, 3, -7, 9, 0, 3, 7, -9, 7, -3, 0]}},
  "tri": {"tri": {"type": "boundingbox", "vertexCount": 3, "vertices": [-4.5, -11.25, 6.5, 2.5, -8, 10.75]}}
 }},
 "animations": {"still": {}}
})";

constexpr float kPi = 3.14159265358979323846f;

bool Range(float a0, float a1, float b0, float b1, int* lo, int* hi)
{
    const float from = std::max(a0, b0), to = std::min(a1, b1);
    if (!std::isfinite(from) || !std::isfinite(to) || std::fabs(from) > 2147483520.0f || std::fabs(to) > 2147483520.0f)
        return false;
    *lo = static_cast<int>(from);
    *hi = static_cast<int>(to);
    return *lo <= *hi;
}

// The point-by-point scans the search must agree with.
bool ScanEllipse(const SkBounds& bounds, float l, float t, float r, float b)
{
    int x0, x1, y0, y1;
    if (bounds.polygons.empty() || !Range(bounds.minX, bounds.maxX, l, r, &x0, &x1) ||
        !Range(bounds.minY, bounds.maxY, t, b, &y0, &y1))
        return false;
    const float cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    for (int j = y0; j <= y1; ++j)
        for (int i = x0; i <= x1; ++i) {
            const float u = (static_cast<float>(i) - cx) / rx, v = (static_cast<float>(j) - cy) / ry;
            if (u * u + v * v <= 1.0f && bounds.ContainsPoint(static_cast<float>(i), static_cast<float>(j))) return true;
        }
    return false;
}

bool ScanSprite(const SkBounds& bounds, const CSprite& sp, const uint8_t* mask, const float box[4], float x, float y,
                float xscale, float yscale, float angle)
{
    int x0, x1, y0, y1;
    if (bounds.polygons.empty() || xscale == 0 || yscale == 0 ||
        !Range(bounds.minX, bounds.maxX, box[0], box[2], &x0, &x1) || !Range(bounds.minY, bounds.maxY, box[1], box[3], &y0, &y1))
        return false;
    const float a = -angle * kPi / 180.0f, c = std::cos(a), s = std::sin(a);
    for (int j = y0; j <= y1; ++j)
        for (int i = x0; i <= x1; ++i) {
            const float dx = static_cast<float>(i) - x, dy = static_cast<float>(j) - y;
            const float fu = (dy * s + dx * c) / xscale + static_cast<float>(sp.xOrigin);
            const float fv = (dy * c - dx * s) / yscale + static_cast<float>(sp.yOrigin);
            if (!(fu > -1 && fv > -1 && fu < static_cast<float>(sp.width) && fv < static_cast<float>(sp.height))) continue;
            const int u = static_cast<int>(fu), v = static_cast<int>(fv);
            if (u < 0 || v < 0 || u >= sp.width || v >= sp.height) continue;
            if (mask && mask[static_cast<size_t>(v) * static_cast<size_t>(sp.width) + static_cast<size_t>(u)] != 1) continue;
            if (bounds.ContainsPoint(static_cast<float>(i), static_cast<float>(j))) return true;
        }
    return false;
}

struct SearchEverywhere {
    double saved = g_SkeletonScanPoints;
    SearchEverywhere() { g_SkeletonScanPoints = 0; }
    ~SearchEverywhere() { g_SkeletonScanPoints = saved; }
};

// A fixture holding one instance of the skeleton `Json`.
template <const char* const* Json>
class OneSkeleton : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        const std::vector<CSkeletonSprite::Page> pages(1, CSkeletonSprite::Page{{1, 2, 3}, "", 16, 16, -1, false});
        sprite = Skeleton_Build(*Json, std::strlen(*Json), kAtlas, std::strlen(kAtlas), pages, &error);
        ASSERT_TRUE(Skeleton_IsValid(sprite.get())) << error;
        in.reset(Skeleton_InstanceCreate(sprite.get()));
        ASSERT_TRUE(in->skeleton);
    }
    std::unique_ptr<CSkeletonSprite> sprite;
    std::unique_ptr<CSkeletonInstance> in;
};

class SkeletonCellSearchTest : public OneSkeleton<&kShapesJson> {};

// A number near `base`: on it, half a pixel off, a float step either side of either.
float Edge(std::mt19937& rng, float base)
{
    const float offs[] = {0, 0.5f, -0.5f, 0.25f, 0.75f};
    float v = base + offs[rng() % 5];
    switch (rng() % 4) {
        case 0: v = std::nextafter(v, HUGE_VALF); break;
        case 1: v = std::nextafter(v, -HUGE_VALF); break;
        default: break;
    }
    return v;
}

// Families of poses and shapes; each is tried with many seeded draws.
struct Family {
    const char* what;
    float origin;        // where the skeleton and the shapes sit
    float skelScales[3];  // the skeleton's scale is one of these, either sign
    float angles[3];
    float spriteScales[3];
    bool masked;
};

const Family kFamilies[] = {
    {"near the origin", 0, {1, 2.5f, 4}, {0, 90, 180}, {1, 3, 0.5f}, true},
    {"turned at odd angles", 40, {3, 1.7f, 5}, {33.3f, 211.7f, 359.99f}, {2.5f, 0.75f, 6}, true},
    {"no masks", -60, {2, 3.5f, 1}, {0, 45, 270}, {4, 1.5f, 7}, false},
    {"past float's whole numbers", 16777216, {6, 3, 2}, {0, 180, 30}, {3, 5, 8}, true},
    {"far out", -1.0e8f, {40, 25, 60}, {0, 90, 17}, {32, 20, 50}, true},
    {"thin slivers", 7, {1, 0.3f, 2}, {0.001f, 89.999f, 45}, {0.2f, 1, 0.37f}, true},
};

}  // namespace

TEST_F(SkeletonCellSearchTest, TheSearchAnswersAsThePointScanAtFloatEdges)
{
    SearchEverywhere all;
    std::mt19937 rng(81);
    int compared = 0, hits = 0, differ = 0;
    std::string first;
    for (const Family& f : kFamilies) {
        for (int n = 0; n < 400; ++n) {
            const float k = f.skelScales[rng() % 3] * (rng() % 4 == 0 ? -1.0f : 1.0f);
            SkPoseArgs p;
            p.x = Edge(rng, f.origin + static_cast<float>(static_cast<int>(rng() % 21) - 10));
            p.y = Edge(rng, f.origin + static_cast<float>(static_cast<int>(rng() % 21) - 10));
            p.xscale = k;
            p.yscale = rng() % 3 == 0 ? -k : k;
            p.angle = f.angles[rng() % 3];
            // Pose once for the reference's polygons (the tests pose again, to the same).
            int rect[4];
            Skeleton_GetBoundingBox(in.get(), p, nullptr, rect);
            const SkBounds bounds = in->bounds;

            CSprite sp;
            sp.frameCount = 1;
            sp.width = 5 + static_cast<int>(rng() % 9);
            sp.height = 5 + static_cast<int>(rng() % 9);
            sp.xOrigin = static_cast<int>(rng() % static_cast<unsigned>(sp.width));
            sp.yOrigin = static_cast<int>(rng() % static_cast<unsigned>(sp.height));
            if (f.masked) {
                std::vector<uint8_t> m(static_cast<size_t>(sp.width * sp.height));
                const unsigned density = 1 + rng() % 4;
                for (uint8_t& b : m) b = rng() % 5 < density ? 1 : 0;
                sp.masks = {m};
                sp.masksReady = true;
            }
            const float ss = f.spriteScales[rng() % 3], sx = rng() % 4 == 0 ? -ss : ss, sy = rng() % 4 == 0 ? -ss : ss;
            const float sa = f.angles[rng() % 3];
            const float spx = Edge(rng, f.origin + static_cast<float>(static_cast<int>(rng() % 41) - 20) * std::fabs(k));
            const float spy = Edge(rng, f.origin + static_cast<float>(static_cast<int>(rng() % 41) - 20) * std::fabs(k));
            const float reach = 16 * ss + 2;
            const float box[4] = {spx - reach, spy - reach, spx + reach, spy + reach};
            const bool want = ScanSprite(bounds, sp, sp.Mask(0), box, spx, spy, sx, sy, sa);
            const bool got = Skeleton_CollideSprite(in.get(), p, &sp, box, 0, spx, spy, sx, sy, sa);
            ++compared;
            hits += want;
            if (want != got && differ++ == 0)
                first = std::string(f.what) + " sprite at " + std::to_string(spx) + "," + std::to_string(spy) +
                        " scale " + std::to_string(sx) + " angle " + std::to_string(sa) + " skeleton scale " +
                        std::to_string(k) + ": scan " + std::to_string(want);

            const float el = Edge(rng, spx - reach / 2), er = Edge(rng, spx + static_cast<float>(rng() % 30) * std::fabs(k) / 3);
            const float et = Edge(rng, spy - reach / 3), eb = Edge(rng, spy + static_cast<float>(rng() % 30) * std::fabs(k) / 4);
            const float l = std::min(el, er), r = std::max(el, er), t = std::min(et, eb), b = std::max(et, eb);
            const bool wantE = ScanEllipse(bounds, l, t, r, b);
            const bool gotE = Skeleton_CollideEllipse(in.get(), p, l, t, r, b);
            ++compared;
            hits += wantE;
            if (wantE != gotE && differ++ == 0)
                first = std::string(f.what) + " ellipse " + std::to_string(l) + "," + std::to_string(t) + " " +
                        std::to_string(r) + "," + std::to_string(b) + " skeleton scale " + std::to_string(k) +
                        ": scan " + std::to_string(wantE);
        }
    }
    EXPECT_EQ(differ, 0) << first;
    // Both answers are well represented, or the table would prove little.
    EXPECT_GT(hits, compared / 5);
    EXPECT_LT(hits, compared * 4 / 5);
}

TEST_F(SkeletonCellSearchTest, ArgumentsThatAreNotFiniteAnswerAsThePointScan)
{
    SearchEverywhere all;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    CSprite sp;
    sp.frameCount = 1;
    sp.width = sp.height = 6;
    sp.xOrigin = sp.yOrigin = 3;
    struct Case {
        const char* what;
        float skelScale, skelAngle;
        float x, y, xscale, yscale, angle;
        float el, et, er, eb;
    };
    const Case cases[] = {
        {"plain", 2, 0, 50, 50, 2, 2, 0, 40, 40, 60, 60},
        {"a position not a number", 2, 0, nan, 50, 2, 2, 0, nan, 40, 60, 60},
        {"an infinite position", 2, 0, inf, 50, 2, 2, 0, -inf, 40, 60, 60},
        {"an infinite scale", 2, 0, 50, 50, inf, 2, 0, 40, 40, inf, 60},
        {"a scale not a number", 2, 0, 50, 50, nan, 2, 0, 40, 40, 40, 60},
        {"an angle not a number", 2, 0, 50, 50, 2, 2, nan, 50, 50, 50.2f, 60},
        {"an infinite angle", 2, 0, 50, 50, 2, 2, inf, 40, 40, 60, 40},
        {"a skeleton turned by no number", 2, nan, 50, 50, 2, 2, 0, 40, 40, 60, 60},
        {"a skeleton scaled past float", 3e38f, 0, 50, 50, 2, 2, 0, 40, 40, 60, 60},
        {"a tiny skeleton", 1e-30f, 0, 50, 50, 2, 2, 0, 40, 40, 60, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkPoseArgs p;
        p.x = p.y = 50;
        p.xscale = p.yscale = c.skelScale;
        p.angle = c.skelAngle;
        int rect[4];
        Skeleton_GetBoundingBox(in.get(), p, nullptr, rect);
        const SkBounds bounds = in->bounds;
        const float box[4] = {30, 30, 70, 70};
        EXPECT_EQ(Skeleton_CollideSprite(in.get(), p, &sp, box, 0, c.x, c.y, c.xscale, c.yscale, c.angle),
                  ScanSprite(bounds, sp, nullptr, box, c.x, c.y, c.xscale, c.yscale, c.angle));
        EXPECT_EQ(Skeleton_CollideEllipse(in.get(), p, c.el, c.et, c.er, c.eb), ScanEllipse(bounds, c.el, c.et, c.er, c.eb));
    }
}

namespace {

class SkeletonSquareTouchTest : public OneSkeleton<&kSquareJson> {};

}  // namespace

// An ellipse whose box starts on the square's right edge (10 scaled) touches it at one point.
// The polygon test takes that point at every scale (the edge's own points count as inside, and
// the pose at 1e5 and 1e7 rounds the edge a float step out), and the ellipse takes it too: its u
// is exactly -1, and on the rows about the centre v squared rounds away against 1. So the
// per-point scan answers overlapping at every scale, and the search with it; whether a game sees
// the touch is decided before, by the instance's box (see SkeletonHugeGameTest's touch rows).
TEST_F(SkeletonSquareTouchTest, AnEllipseTouchingTheEdgeAnswersAsThePointScanAtEveryScale)
{
    const struct Case {
        double scale;
        bool scan;  // the per-point scan's answer, the float rule
    } cases[] = {{1, true}, {1e5, true}, {1e6, true}, {1e7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        SkPoseArgs p;
        p.xscale = p.yscale = static_cast<float>(c.scale);
        int rect[4];
        Skeleton_GetBoundingBox(in.get(), p, nullptr, rect);
        const SkBounds bounds = in->bounds;
        const float s = static_cast<float>(c.scale);
        const float l = 10 * s, t = -30 * s, r = 70 * s, b = 30 * s;
        const bool scan = ScanEllipse(bounds, l, t, r, b);
        EXPECT_EQ(scan, c.scan) << "posed right edge " << bounds.maxX;
        EXPECT_EQ(Skeleton_CollideEllipse(in.get(), p, l, t, r, b), scan);
    }
}
