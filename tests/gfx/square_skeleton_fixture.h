// The fixture of the skeleton collision tests: the square skeleton (a 20 x 20 bounding polygon
// on the one-page atlas) built as a sprite, and its instances.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/skeleton_collision.h"
#include "skeleton_fixture.h"

namespace {

class SquareSkeletonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        const std::vector<CSkeletonSprite::Page> pages(1, CSkeletonSprite::Page{{1, 2, 3}, "", 16, 16, -1, false});
        sprite = Skeleton_Build(kSquareJson, std::strlen(kSquareJson), kAtlas, std::strlen(kAtlas), pages, &error);
        ASSERT_TRUE(Skeleton_IsValid(sprite.get())) << error;
    }
    // A new instance of the square skeleton; the test fails where it has no skeleton.
    std::unique_ptr<CSkeletonInstance> NewInstance()
    {
        std::unique_ptr<CSkeletonInstance> in(Skeleton_InstanceCreate(sprite.get()));
        EXPECT_TRUE(in && in->skeleton);
        return in;
    }
    std::unique_ptr<CSkeletonSprite> sprite;
};

}  // namespace
