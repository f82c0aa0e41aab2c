// A skeleton's polygons against a sprite drawn huge on one axis and tiny on the other, turned:
// on the tiny axis every turned sum that is not nought divides to a coordinate far outside the
// mask, so only the points whose sum is exactly nought can pass there, and they read the
// origin's row (column). The cells straddling that strip cannot be settled by their corners'
// reach; they must be settled by that one row, or the search follows the strip point by point.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/hang_guard.h"
#include "assets/sprite.h"
#include "gfx/skeleton_collision.h"
#include "square_skeleton_fixture.h"

namespace {

class SkeletonCollapsedSpriteTest : public SquareSkeletonTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SquareSkeletonTest::SetUp());
        in = NewInstance();
        ASSERT_TRUE(in && in->skeleton);
    }
    std::unique_ptr<CSkeletonInstance> in;
};

// A 16 x 16 precise sprite with its origin at (8, 8), solid but for its origin's row or column
// (or solid everywhere).
enum class Hole { Row, Column, None };
void Fill(CSprite& sp, Hole hole)
{
    sp.width = sp.height = 16;
    sp.xOrigin = sp.yOrigin = 8;
    sp.bboxRight = sp.bboxBottom = 15;
    sp.frameCount = 1;
    std::vector<uint8_t> m(256, 1);
    for (int k = 0; k < 16; ++k) {
        if (hole == Hole::Row) m[static_cast<size_t>(8 * 16 + k)] = 0;
        if (hole == Hole::Column) m[static_cast<size_t>(k * 16 + 8)] = 0;
    }
    sp.masks = {m};
    sp.masksReady = true;
    sp.precise = true;
}

// Every point scanned, as the search must answer.
struct ScanEverywhere {
    double saved = g_SkeletonScanPoints;
    ScanEverywhere() { g_SkeletonScanPoints = 1e30; }
    ~ScanEverywhere() { g_SkeletonScanPoints = saved; }
};

TEST_F(SkeletonCollapsedSpriteTest, CellsAcrossACollapsedAxisReadOnlyItsOriginsRowUnderAHangGuard)
{
    // The skeleton is a square of +-10 about its position, scaled by `skeleton`. `meets` is -1
    // where the scan itself is run (small skeletons) and compared.
    struct Case {
        const char* label;
        float skeleton, x, y, xscale, yscale, angle;
        Hole hole;
        int meets;
    };
    const Case cases[] = {
        {"row empty, 1e6", 1e6f, 0.5f, 0.5f, 1e8f, 1e-40f, 30, Hole::Row, 0},
        {"row empty, 1e5", 1e5f, 0.5f, 0.5f, 1e8f, 1e-40f, 30, Hole::Row, 0},
        {"row empty, on a point", 1e6f, 0, 0, 1e8f, 1e-40f, 30, Hole::Row, 0},
        {"row empty, mirrored", 1e6f, 0.5f, 0.5f, -1e8f, -1e-40f, 30, Hole::Row, 0},
        {"row empty, 210 degrees, far off", 1e6f, -3e5f, 2e5f, 1e8f, -1e-45f, 210, Hole::Row, 0},
        {"row empty, -60 degrees", 1e6f, 7.25f, -3.5f, -3e7f, 1e-38f, -60, Hole::Row, 0},
        {"column empty", 1e6f, 0.5f, 0.5f, 1e-40f, 1e8f, 30, Hole::Column, 0},
        {"column empty, mirrored, 300 degrees", 1e6f, -0.5f, 0.5f, -1e-40f, -1e8f, 300, Hole::Column, 0},
        {"column empty, 135 degrees", 1e6f, 2e5f, -1e5f, 1e-30f, 1e9f, 135, Hole::Column, 0},
        {"row solid on its sum's nought", 1e6f, 0, 0, 1e8f, 1e-40f, 30, Hole::None, 1},
        {"row solid on its sum's nought, mirrored", 1e6f, 0, 0, -1e8f, -1e-40f, 210, Hole::None, 1},
        {"column solid on its sum's nought", 1e6f, 0, 0, 1e-40f, 1e8f, 30, Hole::None, 1},
        {"column solid on its sum's nought, mirrored", 1e6f, 0, 0, -1e-40f, -1e8f, -60, Hole::None, 1},
        {"row solid, off the skeleton's centre", 1e3f, 3, -2, 1e8f, 1e-40f, 30, Hole::None, 1},
        {"column solid, off the skeleton's centre, mirrored", 1e3f, -7, 5, -1e-40f, 1e8f, 300, Hole::None, 1},
        {"row solid, the scan decides", 30, 0.5f, 0.5f, 1e8f, 1e-40f, 30, Hole::None, -1},
        {"row solid, far off, the scan decides", 30, 1000.5f, -40, 1e8f, 1e-40f, 18.43f, Hole::None, -1},
        {"column solid, the scan decides", 30, 0.5f, 0.25f, 1e-40f, -1e8f, 225, Hole::None, -1},
        {"row solid, 45 degrees: a diagonal of nought sums", 30, 0.5f, 0.5f, 1e8f, 1e-40f, 45, Hole::None, -1},
        {"row solid, 45 degrees, off the lattice point", 30, 500.5f, -500.5f, -1e8f, 1e-40f, 45, Hole::None, -1},
        {"row solid, 135 degrees, the diagonal beside it", 30, 500.5f, -500.5f, 1e8f, -1e-40f, 135, Hole::None, -1},
        {"column solid, 225 degrees, off the lattice point", 30, 500.5f, 500.5f, 1e-40f, 1e8f, 225, Hole::None, -1},
        {"column solid, 315 degrees, off the lattice point", 30, 500.5f, 500.5f, 1e-40f, -1e8f, 315, Hole::None, -1},
        {"row solid, 45 degrees, huge", 1e6f, 500.5f, -500.5f, 1e8f, 1e-40f, 45, Hole::None, 1},
        {"row solid, 135 degrees, huge", 1e6f, 500.5f, -500.5f, 1e8f, 1e-40f, 135, Hole::None, 1},
        {"row empty, 45 degrees, huge", 1e6f, 500.5f, -500.5f, 1e8f, 1e-40f, 45, Hole::Row, 0},
        {"row empty, the scan decides", 30, 0, 0, 1e8f, 1e-40f, 30, Hole::Row, -1},
        {"column empty, the scan decides", 30, 0, 0, -1e-40f, 1e8f, 135, Hole::Column, -1},
    };
    const float box[4] = {-1e9f, -1e9f, 1e9f, 1e9f};
    for (const Case& k : cases) {
        CSprite sp;
        Fill(sp, k.hole);
        SkPoseArgs p;
        p.xscale = p.yscale = k.skeleton;
        bool meets;
        {
            HangGuard guard(k.label, 30);
            meets = Skeleton_CollideSprite(in.get(), p, &sp, box, 0, k.x, k.y, k.xscale, k.yscale, k.angle);
        }
        int expected = k.meets;
        if (expected < 0) {
            ScanEverywhere scan;
            expected = Skeleton_CollideSprite(in.get(), p, &sp, box, 0, k.x, k.y, k.xscale, k.yscale, k.angle) ? 1 : 0;
        }
        EXPECT_EQ(meets, expected == 1) << k.label;
    }
}

}  // namespace
