// The skeleton clipper by areas: convex and concave polygons triangulated in either winding,
// triangles clipped to their overlap with texture coordinates carried along, the end slot,
// and polygons that enclose nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gfx/skeleton_clipper.h"

namespace {

// Total area of a plain triangle list (2 floats per point, 3 points per triangle).
float ListArea(const std::vector<float>& points)
{
    // Sk_PolygonArea2 gives twice a signed area, hence the halving. Taking the absolute value of
    // each triangle stops opposite windings from cancelling, so the total says nothing about
    // winding.
    float sum = 0;
    for (size_t t = 0; t + 6 <= points.size(); t += 6) sum += std::fabs(Sk_PolygonArea2(points.data() + t, 3)) / 2;
    return sum;
}

// Steps back a point at a time but keeps x before y, which flips the winding. The last pass has i
// at 2 and reads p[0] and p[1]; stopping there keeps the unsigned index from going below zero.
std::vector<float> Reversed(const std::vector<float>& p)
{
    std::vector<float> r;
    for (size_t i = p.size(); i >= 2; i -= 2) r.insert(r.end(), {p[i - 2], p[i - 1]});
    return r;
}

}  // namespace

TEST(SkeletonClipper, PolygonsTriangulateInEitherWindingWithTheirWholeArea)
{
    struct Case {
        const char* what;
        std::vector<float> polygon;
        float area;
    };
    // Areas worked by hand: the L is 20 x 20 less a 10 x 10 notch, 300; the comb is a 30 x 5 base
    // plus three teeth 5 wide and 15 high, 375.
    const std::vector<Case> cases = {
        {"square", {0, 0, 10, 0, 10, 10, 0, 10}, 100},
        {"L shape (one reflex corner)", {0, 0, 20, 0, 20, 10, 10, 10, 10, 20, 0, 20}, 300},
        {"comb (three reflex corners)", {0, 0, 30, 0, 30, 20, 25, 20, 25, 5, 15, 5, 15, 20, 10, 20, 10, 5, 5, 5, 5, 20, 0, 20},
         30 * 5 + 3 * 5 * 15},
        {"a collinear point on an edge", {0, 0, 5, 0, 10, 0, 10, 10, 0, 10}, 100},
    };
    // Shared by every call below, so triangles left over from the previous polygon would show up
    // as surplus area.
    std::vector<float> tris;
    std::vector<int> ring;
    for (const Case& c : cases)
        for (bool reverse : {false, true}) {
            const std::vector<float> poly = reverse ? Reversed(c.polygon) : c.polygon;
            ASSERT_TRUE(Sk_Triangulate(poly.data(), static_cast<int>(poly.size() / 2), &tris, &ring)) << c.what;
            EXPECT_NEAR(ListArea(tris), c.area, 1e-3) << c.what << (reverse ? " reversed" : "");
            // ListArea cannot see a flipped triangle, so the sign is checked here; the strict
            // comparison also rejects slivers of no area, such as one made of (0, 0), (5, 0) and
            // (10, 0).
            for (size_t t = 0; t + 6 <= tris.size(); t += 6)
                EXPECT_GT(Sk_PolygonArea2(tris.data() + t, 3), 0) << c.what;  // every piece counter-clockwise
        }
}

TEST(SkeletonClipper, ASquareClipsATriangleToTheOverlapAndCarriesTextureCoordinates)
{
    // A triangle with its right angle at (5, 5), legs 10 long, over the square 0..10: the
    // overlap is the square 5..10 x 5..10 (area 25). Texture coordinates follow position.
    const float points[] = {5, 5, 15, 5, 5, 15};
    const float uvs[] = {0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    const std::vector<float> square = {0, 0, 10, 0, 10, 10, 0, 10};
    for (bool reverse : {false, true}) {
        const std::vector<float> clip = reverse ? Reversed(square) : square;
        // A fresh clipper for each winding, since a start made while a clip is in force is
        // ignored.
        SkClipper clipper;
        clipper.ClipStartPolygon(clip.data(), 4, -1);
        ASSERT_TRUE(clipper.IsClipping());
        clipper.ClipTriangles(points, uvs, indices, 3);
        EXPECT_NEAR(ListArea(clipper.outPoints), 25, 1e-3);
        // ListArea skips an incomplete last triangle, so whole triangles are checked separately.
        ASSERT_EQ(clipper.outPoints.size() % 6, 0u);
        // Fatal on a mismatch, because the loop reads outUvs with indices taken from outPoints.
        ASSERT_EQ(clipper.outUvs.size(), clipper.outPoints.size());
        for (size_t i = 0; i < clipper.outPoints.size(); i += 2) {
            const float x = clipper.outPoints[i], y = clipper.outPoints[i + 1];
            EXPECT_GE(x, 5 - 1e-4);
            EXPECT_LE(x, 10 + 1e-4);
            EXPECT_GE(y, 5 - 1e-4);
            EXPECT_LE(y, 10 + 1e-4);
            // For example the square's corner (10, 10), halfway along the triangle's long side,
            // must carry (0.5, 0.5).
            EXPECT_NEAR(clipper.outUvs[i], (x - 5) / 10, 1e-5);
            EXPECT_NEAR(clipper.outUvs[i + 1], (y - 5) / 10, 1e-5);
        }
    }

    // A concave clip: the L shape over its whole bounding square keeps 300 of 400.
    const float big[] = {0, 0, 20, 0, 20, 20, 0, 20};
    const float bigUvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
    // The two triangles share the diagonal from (0, 0) to (20, 20), which runs through the L's
    // inner corner at (10, 10).
    const uint16_t quad[] = {0, 1, 2, 2, 3, 0};
    const float l[] = {0, 0, 20, 0, 20, 10, 10, 10, 10, 20, 0, 20};
    SkClipper clipper;
    clipper.ClipStartPolygon(l, 6, -1);
    clipper.ClipTriangles(big, bigUvs, quad, 6);
    EXPECT_NEAR(ListArea(clipper.outPoints), 300, 1e-2);
    for (size_t i = 0; i < clipper.outPoints.size(); i += 2)
        EXPECT_FALSE(clipper.outPoints[i] > 10 + 1e-3 && clipper.outPoints[i + 1] > 10 + 1e-3);  // nothing in the notch
}

TEST(SkeletonClipper, ClippingEndsAfterItsEndSlotAndDoesNotNest)
{
    const float a[] = {0, 0, 10, 0, 10, 10, 0, 10};
    const float b[] = {0, 0, 100, 0, 100, 100, 0, 100};
    const float tri[] = {0, 0, 40, 0, 0, 40};
    const float uvs[] = {0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    SkClipper clipper;
    clipper.ClipStartPolygon(a, 4, 3);
    clipper.ClipStartPolygon(b, 4, 5);  // ignored: the first clip stays
    // Neither slot may end the clip: 1 belongs to no clip, and 5 would end it only if the ignored
    // start had replaced the end slot.
    clipper.ClipEndSlot(1);
    clipper.ClipEndSlot(5);
    ASSERT_TRUE(clipper.IsClipping());
    clipper.ClipTriangles(tri, uvs, indices, 3);
    // The triangle holds the whole 10 x 10 square, so 100 is left; clipped by b it would keep its
    // full 800.
    EXPECT_NEAR(ListArea(clipper.outPoints), 100, 1e-3);
    clipper.ClipEndSlot(3);
    EXPECT_FALSE(clipper.IsClipping());
    clipper.ClipStartPolygon(b, 4, -1);
    clipper.ClipEnd();
    EXPECT_FALSE(clipper.IsClipping());
}

TEST(SkeletonClipper, PolygonsThatEncloseNothingClipEverythingAway)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<float>> polygons = {
        {0, 0, 5, 5, 10, 10},                // collinear
        {0, 0, 10, 0},                       // two points
        {0, 0, 10, 0, nan, 10, 0, 10},       // not finite
    };
    // Lies within 0..10 with area 32, so it would come through whole if a bad polygon merely
    // switched clipping off.
    const float tri[] = {1, 1, 9, 1, 1, 9};
    const float uvs[] = {0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    for (size_t i = 0; i < polygons.size(); ++i) {
        SkClipper clipper;
        clipper.ClipStartPolygon(polygons[i].data(), static_cast<int>(polygons[i].size() / 2), -1);
        // The clip must still count as active, or a caller that asks IsClipping first would draw
        // its triangles unclipped.
        EXPECT_TRUE(clipper.IsClipping()) << i;
        clipper.ClipTriangles(tri, uvs, indices, 3);
        EXPECT_TRUE(clipper.outPoints.empty()) << i;
    }
}
