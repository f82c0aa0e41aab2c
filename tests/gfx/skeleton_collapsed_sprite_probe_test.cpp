// Review probe: a skeleton's polygons against a sprite drawn 1e8 wide, 1e-40 high and turned,
// whose v lies inside its mask only where the turned sum is exactly nought (the origin's row,
// empty here): nothing is met, at every size of the skeleton, under a hang guard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/hang_guard.h"
#include "assets/sprite.h"
#include "gfx/skeleton_collision.h"
#include "skeleton_fixture.h"

namespace {

class SkeletonCollapsedProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        const std::vector<CSkeletonSprite::Page> pages(1, CSkeletonSprite::Page{{1, 2, 3}, "", 16, 16, -1, false});
        sprite = Skeleton_Build(kSquareJson, std::strlen(kSquareJson), kAtlas, std::strlen(kAtlas), pages, &error);
        ASSERT_TRUE(Skeleton_IsValid(sprite.get())) << error;
        in.reset(Skeleton_InstanceCreate(sprite.get()));
        ASSERT_TRUE(in->skeleton);
    }
    std::unique_ptr<CSkeletonSprite> sprite;
    std::unique_ptr<CSkeletonInstance> in;
};

TEST_F(SkeletonCollapsedProbeTest, Probe_SkeletonAgainstACollapsedSpriteAnswersUnderAHangGuard)
{
    CSprite sp;
    sp.width = sp.height = 16;
    sp.xOrigin = sp.yOrigin = 8;
    sp.bboxRight = sp.bboxBottom = 15;
    sp.frameCount = 1;
    std::vector<uint8_t> m(256, 1);
    for (int i = 0; i < 16; ++i) m[static_cast<size_t>(8 * 16 + i)] = 0;
    sp.masks = {m};
    sp.masksReady = true;
    sp.precise = true;
    const float box[4] = {-1e9f, -1e9f, 1e9f, 1e9f};
    for (const float scale : {1.0f, 100.0f, 1e4f, 1e5f, 1e6f}) {
        SkPoseArgs p;
        p.xscale = p.yscale = scale;
        int rect[4];
        Skeleton_GetBoundingBox(in.get(), p, nullptr, rect);
        const std::string label = "skeleton scaled " + std::to_string(scale);
        HangGuard guard(label, 30);
        const auto since = std::chrono::steady_clock::now();
        const bool hit = Skeleton_CollideSprite(in.get(), p, &sp, box, 0, 0.5f, 0.5f, 1e8f, 1e-40f, 30);
        std::printf("%s: %d in %.0f ms\n", label.c_str(), hit,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count());
        std::fflush(stdout);
        EXPECT_FALSE(hit) << label;
    }
}

}  // namespace
