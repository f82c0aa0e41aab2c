// Deterministic mutations of the skeleton texts and payload: every damaged input is read whole
// or refused with an error text, and whatever is read can be posed, sampled and bounded
// without a fault (the sanitizer builds catch what a plain run would not). The JSON corpus
// goes through the skeleton reader too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "assets/sprite.h"
#include "gfx/skeleton_data.h"
#include "gfx/skeleton_pose.h"
#include "gfx/skeleton_sprite.h"
#include "skeleton_fixture.h"
#include "support/corpus.h"
#include "support/skeleton_payload_writer.h"

namespace {

std::string Mutate(std::string text, std::mt19937& rng)
{
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = rng() % text.size();
        switch (rng() % 5) {
        case 0: text[at] = static_cast<char>(rng() & 0xFF); break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        case 2: text.insert(at, 1, "0123456789-.,:[]{}\"e"[rng() % 20]); break;
        case 3: text.resize(at); break;
        default: {  // a number grows huge or negative
            static const char* const kNumbers[] = {"-1", "99999999", "1e30", "65536", "-2147483648", "0.5"};
            text.insert(at, kNumbers[rng() % 6]);
        }
        }
    }
    return text;
}

// Everything a read skeleton allows: every animation applied and stepped with events, world
// transforms, world vertices of every attachment, bounds.
void Exercise(const SkSkeletonData& d)
{
    SkSkeleton sk(&d);
    SkStateData data(&d);
    SkAnimationState state(&data);
    int events = 0;
    state.listener = [&](const SkFiredEvent&) { ++events; };
    std::vector<float> world;
    for (const SkAnimation& a : d.animations) {
        state.SetAnimation(0, &a, true);
        for (float step : {0.3f, 0.7f, -0.2f, 5.0f}) {
            state.Update(step);
            state.Apply(&sk);
            sk.UpdateWorldTransform();
        }
    }
    for (const auto& skin : d.skins) {
        sk.SetSkin(skin.get());
        sk.SetSlotsToSetup();
        for (const SkSkin::Entry& e : skin->entries)
            SkAttachment_WorldVertices(sk, sk.slots[static_cast<size_t>(e.slot)], *e.attachment, &world);
    }
    SkBounds b;
    b.Update(sk);
    (void)b.IntersectsSegment(0, 0, 10, 10);
}

}  // namespace

TEST(SkeletonMutation, DamagedTextsAreReadWholeOrRefusedWithAReason)
{
    std::mt19937 rng(20261214);
    SkAtlas base;
    std::string error;
    ASSERT_TRUE(SkAtlas_Parse(kAtlas, std::strlen(kAtlas), &base, &error));
    int read = 0, refused = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string json = Mutate(kJson, rng);
        std::string why;
        std::unique_ptr<SkSkeletonData> d = SkSkeletonData_Read(json.data(), json.size(), base, &why);
        if (d) {
            ++read;
            Exercise(*d);
        } else {
            ++refused;
            EXPECT_FALSE(why.empty()) << json;
        }
        const std::string atlas = Mutate(kAtlas, rng);
        SkAtlas a;
        why.clear();
        if (SkAtlas_Parse(atlas.data(), atlas.size(), &a, &why)) {
            for (const SkAtlasRegion& r : a.regions) {
                ASSERT_GE(r.page, 0);
                ASSERT_LT(static_cast<size_t>(r.page), a.pages.size());
            }
            std::unique_ptr<SkSkeletonData> d2 = SkSkeletonData_Read(kJson, std::strlen(kJson), a, &why);
            if (d2) Exercise(*d2);
        } else {
            EXPECT_FALSE(why.empty()) << atlas;
        }
    }
    // The mutations reach both sides: some still read, most are refused.
    EXPECT_GT(read, 30);
    EXPECT_GT(refused, 1000);
}

TEST(SkeletonMutation, DamagedPayloadsLoadOrLeaveTheSpriteWithoutData)
{
    std::mt19937 rng(47);
    const pwtest::Bytes payload = pwtest::SkeletonPayload(3, kJson, kAtlas, {{16, 16, {1, 2, 3, 4}}, {8, 8, {5}}});
    for (int i = 0; i < 2000; ++i) {
        pwtest::Bytes b = payload;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % b.size();
            if (rng() % 4 == 0) b.resize(at);
            else if (!b.empty()) b[at % b.size()] = static_cast<uint8_t>(rng());
        }
        CSprite sprite;
        sprite.kind = SPRITE_SKELETON;
        const bool ok = Skeleton_LoadPayload(&sprite, b.data(), b.size(), 0);
        CSkeletonSprite* s = Skeleton_Of(&sprite);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(ok, Skeleton_IsValid(s));
        if (ok) Exercise(*s->data);
    }
}

TEST(SkeletonMutation, TheJsonCorpusIsReadOrRefusedAsSkeletonData)
{
    namespace fs = std::filesystem;
    const fs::path root = pwtest::CorpusPath("json/test_parsing");
    ASSERT_TRUE(fs::is_directory(root)) << root;
    SkAtlas atlas;
    std::string error;
    ASSERT_TRUE(SkAtlas_Parse(kAtlas, std::strlen(kAtlas), &atlas, &error));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string why;
        std::unique_ptr<SkSkeletonData> d = SkSkeletonData_Read(text.data(), text.size(), atlas, &why);
        // No file of a JSON test suite is a skeleton: each is refused with a reason.
        EXPECT_EQ(d, nullptr) << entry.path();
        EXPECT_FALSE(why.empty()) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 100);
}
