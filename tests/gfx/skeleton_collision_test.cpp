// Skeleton collisions by numbers: a 20 x 20 bounding polygon posed at known places tested
// against points, lines, rectangles, ellipses, sprite frames and other skeletons, its integer
// box, and boxes that cannot be sampled.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "assets/sprite.h"
#include "gfx/skeleton_collision.h"
#include "square_skeleton_fixture.h"

namespace {

class SkeletonCollisionTest : public SquareSkeletonTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SquareSkeletonTest::SetUp());
        a = NewInstance();
        b = NewInstance();
        ASSERT_TRUE(a && a->skeleton && b && b->skeleton);
    }
    static SkPoseArgs At(float x, float y, float scale = 1)
    {
        SkPoseArgs p;
        p.x = x;
        p.y = y;
        p.xscale = p.yscale = scale;
        return p;
    }
    std::unique_ptr<CSkeletonInstance> a, b;
};

}  // namespace

TEST_F(SkeletonCollisionTest, PointsLinesRectanglesAndEllipsesAgainstThePolygon)
{
    const SkPoseArgs p = At(50, 50);  // the polygon covers 40..60 x 40..60
    int rect[4];
    ASSERT_TRUE(Skeleton_GetBoundingBox(a.get(), p, nullptr, rect));
    EXPECT_EQ(rect[0], 40);
    EXPECT_EQ(rect[1], 40);
    EXPECT_EQ(rect[2], 60);
    EXPECT_EQ(rect[3], 60);

    EXPECT_TRUE(Skeleton_CollidePoint(a.get(), p, 50, 50));
    EXPECT_FALSE(Skeleton_CollidePoint(a.get(), p, 61, 50));

    struct Shape {
        const char* what;
        float x1, y1, x2, y2;
        bool line, rectangle, ellipse;
    };
    const Shape shapes[] = {
        {"across", 30, 48, 70, 52, true, true, true},
        {"inside", 45, 48, 55, 52, true, true, true},
        {"beside", 30, 30, 38, 38, false, false, false},
        // Encloses the polygon without touching it; its diagonal passes below: the rectangle
        // test samples only its edges and diagonal.
        {"enclosing off the diagonal", 0, 30, 100, 200, false, false, true},
        // The ellipse's box takes the polygon's corner, the ellipse itself does not.
        {"corner", 58, 58, 78, 78, true, true, false},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(Skeleton_CollideLine(a.get(), p, s.x1, s.y1, s.x2, s.y2), s.line);
        EXPECT_EQ(Skeleton_CollideRectangle(a.get(), p, s.x1, s.y1, s.x2, s.y2), s.rectangle);
        EXPECT_EQ(Skeleton_CollideEllipse(a.get(), p, s.x1, s.y1, s.x2, s.y2), s.ellipse);
    }
}

TEST_F(SkeletonCollisionTest, BoxesThatCannotBeSampledGiveNoCandidates)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Posed far beyond what an int holds: no box, no ellipse or sprite candidates.
    int rect[4];
    EXPECT_FALSE(Skeleton_GetBoundingBox(a.get(), At(3e9f, 50), nullptr, rect));
    EXPECT_FALSE(Skeleton_CollideEllipse(a.get(), At(3e9f, 50), -inf, -inf, inf, inf));
    EXPECT_FALSE(Skeleton_CollideEllipse(a.get(), At(50, 50), nan, nan, nan, nan));
    CSprite plain;
    plain.frameCount = 1;
    plain.width = plain.height = 10;
    const float huge[4] = {-inf, -inf, inf, inf};
    EXPECT_FALSE(Skeleton_CollideSprite(a.get(), At(3e9f, 50), &plain, huge, 0, 0, 0, 1, 1, 0));
    // A state without a skeleton collides with nothing.
    EXPECT_FALSE(Skeleton_CollidePoint(nullptr, At(50, 50), 50, 50));
}

TEST_F(SkeletonCollisionTest, ASpriteFrameCountsWhereItCoversThePolygonTurnedOrNot)
{
    CSprite plain;  // no masks: every pixel of the 10 x 10 frame counts
    plain.frameCount = 1;
    plain.width = plain.height = 10;
    struct Case {
        const char* what;
        float x, y, angle;
        float box[4];
        bool hit;
    };
    const Case cases[] = {
        {"overlapping", 55, 45, 0, {55, 45, 64, 54}, true},
        {"to the right", 61, 45, 0, {61, 45, 70, 54}, false},
        // Turned half a turn about its origin the frame lies up and to the left of it.
        {"turned away", 70, 60, 180, {61, 51, 70, 60}, false},
        {"turned onto", 58, 60, 180, {49, 51, 58, 60}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Skeleton_CollideSprite(a.get(), At(50, 50), &plain, c.box, 0, c.x, c.y, 1, 1, c.angle), c.hit);
    }
    CSprite empty;
    const float box[4] = {40, 40, 60, 60};
    EXPECT_FALSE(Skeleton_CollideSprite(a.get(), At(50, 50), &empty, box, 0, 50, 50, 1, 1, 0));  // no frames
}

TEST_F(SkeletonCollisionTest, TwoSkeletonsAgreeWhicheverSideAsks)
{
    struct Case {
        const char* what;
        SkPoseArgs other;
        bool hit;
    };
    const Case cases[] = {
        {"crossing", At(65, 50), true},
        {"one inside the other", At(50, 50, 0.2f), true},  // no edges cross
        {"apart", At(90, 50), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Skeleton_CollideSkeleton(a.get(), At(50, 50), b.get(), c.other), c.hit);
        EXPECT_EQ(Skeleton_CollideSkeleton(b.get(), c.other, a.get(), At(50, 50)), c.hit);
    }
}
