// The skeleton module by numbers: atlas and skeleton readers (and what they refuse), bone
// world transforms, timeline sampling and curves, cross-fades, events across loop wraps, draw
// order, posing by frames, payload reading; and its drawing on llvmpipe (regions, clipping,
// slot blend modes).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "core/console.h"
#include "gfx/graphics_builtins.h"
#include "gfx/gpu_state.h"
#include "gfx/skeleton_data.h"
#include "gfx/skeleton_pose.h"
#include "gfx/skeleton_sprite.h"
#include "graphics_core_fixture.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/room.h"
#include "skeleton_fixture.h"
#include "support/skeleton_payload_writer.h"
#include "support/texture_chunk_writer.h"

namespace {

// Hands the text over by pointer and length and gives back the owned skeleton, or null when the
// reader refuses it, with the reason left in error. The atlas goes along because mesh attachments
// are resolved against its regions while the text is read.
std::unique_ptr<SkSkeletonData> ReadData(const std::string& json, std::string* error, const SkAtlas& atlas)
{
    return SkSkeletonData_Read(json.data(), json.size(), atlas, error);
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void.
// After a failed parse the caller therefore still gets an atlas and carries on, with the failure
// already recorded.
SkAtlas TestAtlas()
{
    SkAtlas atlas;
    std::string error;
    EXPECT_TRUE(SkAtlas_Parse(kAtlas, std::strlen(kAtlas), &atlas, &error)) << error;
    return atlas;
}

}  // namespace

// Checks both the pixel rectangle of a region and the texture coordinates derived from it, because
// drawing depends on the two agreeing.
TEST(SkeletonAtlas, PagesAndRegionsWithTheirTextureCoordinates)
{
    SkAtlas atlas = TestAtlas();
    ASSERT_EQ(atlas.pages.size(), 1u);
    EXPECT_EQ(atlas.pages[0].name, "page.png");
    EXPECT_EQ(atlas.pages[0].width, 16);
    ASSERT_EQ(atlas.regions.size(), 2u);
    const SkAtlasRegion* half = atlas.FindRegion("half");
    // Stops the test here when the lookup by name finds nothing, since the lines below dereference
    // the pointer.
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->x, 8);
    EXPECT_EQ(half->height, 12);
    // Pixel position over page size: x 8 on a page 16 wide gives 8 / 16 = 0.5.
    EXPECT_FLOAT_EQ(half->u, 0.5f);
    // A top edge of 0.25 on a 16 pixel page is row 4, and the height of 12 then reaches 4 + 12 =
    // 16, so v2 comes out as exactly 1.
    EXPECT_FLOAT_EQ(half->v, 0.25f);
    EXPECT_FLOAT_EQ(half->u2, 1.0f);
    EXPECT_FLOAT_EQ(half->v2, 1.0f);
}

// Pairs each text with a fragment of the message it must produce, so a text refused for some other
// reason still fails the test.
TEST(SkeletonAtlas, MalformedTextsAreRefused)
{
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "no page"},
        {"p.png\nsize: 16,x\n", "bad page size"},
        {"p.png\nsize: 16,16\nr\n  xy: 12, 0\n  size: 8, 8\n", "outside its page"},
        {"p.png\nsize: 16,16\nr\n  xy: 0, 0\n  size: -1, 8\n", "bad size"},
        {"p.png\nsize: 16,16\nr\n  bounds: 0, 0, 99999999, 8\n", "bad bounds"},
    };
    // The third text shows the page check at work: a region at x 12 and 8 wide would end at 20 on
    // a page 16 wide. The last one gives a width far too large to be a region at all.
    for (const auto& c : cases) {
        SkAtlas atlas;
        std::string error;
        EXPECT_FALSE(SkAtlas_Parse(c.text, std::strlen(c.text), &atlas, &error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " gave " << error;
        // The last three texts have a good page header and fail later, in the region. The output
        // must be empty even then, so a caller never sees a half-read atlas.
        EXPECT_TRUE(atlas.pages.empty());
    }
}

// Reads the shared fixture text once and spot-checks one or two values of each kind. Later tests
// build on these same numbers, so a failure here explains failures further down.
TEST(SkeletonData, ReadsBonesSlotsSkinsEventsAndAnimations)
{
    const SkAtlas atlas = TestAtlas();
    std::string error;
    auto d = ReadData(kJson, &error, atlas);
    ASSERT_TRUE(d) << error;
    ASSERT_EQ(d->bones.size(), 3u);
    // Parents are held as indices into the same array, and a parent comes before its children:
    // bone 2 hangs on bone 1.
    EXPECT_EQ(d->bones[2].parent, 1);
    EXPECT_EQ(d->bones[2].transform, SkTransformMode::OnlyTranslation);
    ASSERT_EQ(d->slots.size(), 2u);
    // The alpha is a colour byte scaled to the range 0 to 1, here 128 out of 255, or about 0.502.
    EXPECT_NEAR(d->slots[1].colour.a, 128.0f / 255.0f, 1e-6);
    ASSERT_NE(d->defaultSkin, nullptr);
    // Attachments are looked up by slot index together with name, so the same name can stand for
    // different things on different slots.
    EXPECT_EQ(d->defaultSkin->Find(1, "box")->type, SkAttachmentType::BoundingBox);
    ASSERT_EQ(d->animations.size(), 4u);
    // Tests that loop "spin" rely on this length of one second, for example when time 1.5 has to
    // sample like 0.5.
    EXPECT_FLOAT_EQ(d->FindAnimation("spin")->duration, 1.0f);
    EXPECT_EQ(d->events[0].intValue, 7);
}

// Feeds the reader texts with one thing wrong in each and expects null plus a message naming that
// fault. The faults go from broken JSON, through names that do not resolve, to indices and numbers
// outside their range.
TEST(SkeletonData, BadTextsGiveAClearErrorAndNoData)
{
    const SkAtlas atlas = TestAtlas();
    // The slot's setup attachment is "m", so the attachment that mesh() puts under that name has
    // to exist for the text to get past the slot check.
    const std::string slots = R"("slots": [{"name": "s", "bone": "root", "attachment": "m"}])";
    // Wraps one attachment body into an otherwise valid skeleton, so that the body alone decides
    // the outcome. The four closing braces end the slot, the skin, the skins object and the whole
    // text.
    auto mesh = [&](const std::string& body) {
        return R"({"bones": [{"name": "root"}], )" + slots + R"(, "skins": {"default": {"s": {"m": )" + body + "}}}}";
    };
    // Some rows need their numbers read closely. Three uv pairs make three vertices, so triangle
    // index 3 is one too many. A weighted vertex is a bone count followed by bone, x, y and weight
    // for each bone, so "1,5,0,0,1" names bone 5 in a skeleton that has one. In the parent row,
    // "a" names "b" before "b" has been listed, which is refused although "b" does appear later.
    const struct {
        std::string json;
        const char* why;
    } cases[] = {
        {"{", "JSON error"},
        {"[]", "not a JSON object"},
        {R"({"bones": []})", "no bone"},
        {R"({"bones": [{"name": "root"}, {"name": "a", "parent": "b"}, {"name": "b", "parent": "root"}]})",
         "unknown parent"},
        {R"({"bones": [{"name": "root"}, {"name": "x"}]})", "only the first bone"},
        {R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "nope"}]})", "unknown bone"},
        {R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root", "attachment": "zz"}]})",
         "unknown attachment"},
        {R"({"bones": [{"name": "root"}], "skins": {"default": {"nope": {}}}})", "unknown slot"},
        {mesh(R"({"type": "mesh", "path": "square", "uvs": [0,0,1,0,1,1], "vertices": [0,0,1,0,1,1], "triangles": [0,1,3]})"),
         "triangle index past"},
        {mesh(R"({"type": "mesh", "path": "square", "uvs": [0,0,1,0,1,1], "vertices": [1,5,0,0,1, 1,0,1,0,1, 1,0,1,1,1], "triangles": [0,1,2]})"),
         "bone index past"},
        {mesh(R"({"type": "mesh", "path": "square", "uvs": [0,0,1,0,1,1], "vertices": [9,0,0,0,1], "triangles": [0,1,2]})"),
         "bad bone count"},
        {mesh(R"({"type": "mesh", "path": "nowhere", "uvs": [0,0,1,0,1,1], "vertices": [0,0,1,0,1,1], "triangles": [0,1,2]})"),
         "no atlas region"},
        {mesh(R"({"type": "boundingbox", "vertexCount": 1e9, "vertices": []})"), "bad vertexCount"},
        {R"({"bones": [{"name": "root"}], "animations": {"a": {"bones": {"root": {"rotate": [{"time": 1}, {"time": 0.5}]}}}}})",
         "not sorted"},
        {R"({"bones": [{"name": "root"}], "animations": {"a": {"bones": {"nope": {}}}}})", "unknown bone"},
        {R"({"bones": [{"name": "root"}], "animations": {"a": {"events": [{"name": "zz"}]}}})", "unknown event"},
        {R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}], "animations": {"a": {"drawOrder": [{"offsets": [{"slot": "s", "offset": 5}]}]}}})",
         "outside the order"},
        {R"({"bones": [{"name": "root", "x": "7"}]})", "not a number"},
        {R"({"bones": [{"name": "root", "x": 1e300}]})", "out of range"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ReadData(c.json, &error, atlas)) << c.json;
        // Searches for a fragment instead of comparing whole messages, so the reader may add
        // context such as names without breaking the test.
        EXPECT_NE(error.find(c.why), std::string::npos) << c.json << " gave: " << error;
    }
}

// Every number the reader turns into an integer, at the values an integer cannot hold: each is
// range-checked before it is converted (a conversion past the range is undefined behaviour, and
// the sanitizer build stops there) and refused with its reason, or read as the integer it is.
TEST(SkeletonData, NumbersReadAsIntegersAreRangeCheckedBeforeTheyAreConverted)
{
    const SkAtlas atlas = TestAtlas();
    const std::string twoSlots = R"("slots": [{"name": "s", "bone": "root", "attachment": "m"}, {"name": "t", "bone": "root"}])";
    // Builds a skeleton with one mesh of three vertices. The vertices and triangles are passed in
    // as raw JSON text, so a caller can place a value such as NaN that a number type could not
    // carry through.
    auto mesh = [&](const std::string& vertices, const std::string& triangles) {
        return R"({"bones": [{"name": "root"}], )" + twoSlots +
               R"(, "skins": {"default": {"s": {"m": {"type": "mesh", "path": "square", "uvs": [0,0,1,0,1,1], "vertices": [)" +
               vertices + R"(], "triangles": [)" + triangles + "]}}}}}";
    };
    // Puts one value in the event's setup definition and another in the animation key that fires
    // it, because the two are read in separate places and both need the range check.
    auto events = [&](const std::string& setup, const std::string& key) {
        return R"({"bones": [{"name": "root"}], "events": {"e": {"int": )" + setup +
               R"(}}, "animations": {"a": {"events": [{"time": 0, "name": "e", "int": )" + key + "}]}}}";
    };
    // Six numbers, as many as there are uvs, so they are read as plain x, y pairs. The longer
    // lists below are read as weighted vertices.
    const std::string plain = "0,0,1,0,1,1";
    // Names the place in the text where a case's value is inserted; json() turns it into a full
    // skeleton text with everything else valid.
    enum class Field { TriangleIndex, BoneCount, BoneIndex, EventInt, KeyInt, DrawOrderOffset, Vertex, Curve };
    auto json = [&](Field f, const std::string& v) {
        switch (f) {
        case Field::TriangleIndex: return mesh(plain, "0,1," + v);
        // Here the value is the first number of the first weighted vertex, its bone count. With 1
        // in its place the list would be valid: one bone, index 0, position 0, 0 and weight 1.
        case Field::BoneCount: return mesh(v + ",0,0,0,1, 1,0,1,0,1, 1,0,1,1,1", "0,1,2");
        // The count stays 1 and the value takes the next place, the bone index. The skeleton has a
        // single bone, so 0 is the one index that would be accepted.
        case Field::BoneIndex: return mesh("1," + v + ",0,0,1, 1,0,1,0,1, 1,0,1,1,1", "0,1,2");
        case Field::EventInt: return events(v, "3");
        case Field::KeyInt: return events("3", v);
        case Field::DrawOrderOffset:
            return R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}, {"name": "t", "bone": "root"}])"
                   R"(, "animations": {"a": {"drawOrder": [{"time": 0, "offsets": [{"slot": "s", "offset": )" + v + "}]}]}}}";
        case Field::Vertex: return mesh(v + ",0,1,0,1,1", "0,1,2");
        // The value becomes the first control number of a bezier curve and the other three are
        // written out, so none of them is left to a default.
        case Field::Curve:
            return R"({"bones": [{"name": "root"}], "animations": {"a": {"bones": {"root": {"rotate": [{"time": 0, "curve": )" + v +
                   R"(, "c2": 0, "c3": 1, "c4": 1}, {"time": 1}]}}}}})";
        }
        // Each enumerator returns inside the switch; this line gives the lambda a result on the
        // path after it as well.
        return std::string();
    };
    // Fills the last column of the refused rows. One accepted row also expects INT32_MIN, but the
    // two cannot be confused, because the column is looked at only when there is no refusal
    // reason.
    constexpr int kRefused = INT32_MIN;
    // The values sit just past what a type can hold. 4294967296 is 2^32, which cut to 32 bits
    // would become 0, a valid index; -2147483649 is one below the smallest int. 9.3e18 is above
    // the largest signed 64-bit integer, about 9.22e18, and 1e39 above the largest float, about
    // 3.4e38. Indices, counts and offsets must be whole, so 1.5 is refused, while event integers
    // drop their fraction toward zero: 2.5 reads as 2 and -2.5 as -2.
    const struct {
        Field field;
        const char* value;
        const char* why;  // the refusal's reason, or null when it reads
        int read;         // what an integer field then holds
    } cases[] = {
        {Field::TriangleIndex, "1e300", "out of range", kRefused},
        {Field::TriangleIndex, "4294967296", "triangle index past", kRefused},
        {Field::TriangleIndex, "-2147483649", "triangle index past", kRefused},
        {Field::TriangleIndex, "-1", "triangle index past", kRefused},
        {Field::TriangleIndex, "1.5", "triangle index past", kRefused},
        {Field::TriangleIndex, "NaN", "JSON error", kRefused},
        {Field::BoneCount, "1e300", "out of range", kRefused},
        {Field::BoneCount, "4294967296", "bad bone count", kRefused},
        {Field::BoneCount, "-2147483649", "bad bone count", kRefused},
        {Field::BoneCount, "-1", "bad bone count", kRefused},
        {Field::BoneCount, "1.5", "bad bone count", kRefused},
        {Field::BoneCount, "NaN", "JSON error", kRefused},
        {Field::BoneIndex, "1e300", "out of range", kRefused},
        {Field::BoneIndex, "4294967296", "bone index past", kRefused},
        {Field::BoneIndex, "-2147483649", "bone index past", kRefused},
        {Field::BoneIndex, "-1", "bone index past", kRefused},
        {Field::BoneIndex, "0.5", "bone index past", kRefused},
        {Field::BoneIndex, "NaN", "JSON error", kRefused},
        {Field::EventInt, "1e300", "out of range", kRefused},
        {Field::EventInt, "4294967296", "out of range", kRefused},
        {Field::EventInt, "-2147483649", "out of range", kRefused},
        {Field::EventInt, "-1", nullptr, -1},
        {Field::EventInt, "2.5", nullptr, 2},
        {Field::EventInt, "NaN", "JSON error", kRefused},
        {Field::KeyInt, "1e300", "out of range", kRefused},
        {Field::KeyInt, "4294967296", "out of range", kRefused},
        {Field::KeyInt, "-2147483649", "out of range", kRefused},
        {Field::KeyInt, "-2147483648", nullptr, INT32_MIN},
        {Field::KeyInt, "-2.5", nullptr, -2},
        {Field::KeyInt, "NaN", "JSON error", kRefused},
        {Field::DrawOrderOffset, "1e300", "out of range", kRefused},
        {Field::DrawOrderOffset, "9.3e18", "outside the order", kRefused},
        {Field::DrawOrderOffset, "-9.3e18", "outside the order", kRefused},
        {Field::DrawOrderOffset, "-1", "outside the order", kRefused},
        {Field::DrawOrderOffset, "0.5", "outside the order", kRefused},
        {Field::DrawOrderOffset, "1", nullptr, 1},
        {Field::DrawOrderOffset, "NaN", "JSON error", kRefused},
        {Field::Vertex, "1e39", "out of range", kRefused},
        {Field::Vertex, "-1e300", "out of range", kRefused},
        {Field::Vertex, "-2147483649", nullptr, 0},
        {Field::Curve, "1e39", "out of range", kRefused},
        {Field::Curve, "-1e300", "out of range", kRefused},
        {Field::Curve, "0.25", nullptr, 0},
    };
    for (const auto& c : cases) {
        const std::string text = json(c.field, c.value);
        std::string error;
        auto d = ReadData(text, &error, atlas);
        if (c.why) {
            EXPECT_FALSE(d) << text;
            EXPECT_NE(error.find(c.why), std::string::npos) << c.value << " in " << text << " gave: " << error;
            // Refused rows end here, as there is no data to look into.
            continue;
        }
        ASSERT_TRUE(d) << c.value << " in " << text << " gave: " << error;
        // Loading is not enough for the integer fields: a wrapped or wrongly rounded value would
        // load too, so the stored number is compared as well.
        switch (c.field) {
        case Field::EventInt: ASSERT_EQ(d->events.size(), 1u); EXPECT_EQ(d->events[0].intValue, c.read) << c.value; break;
        case Field::KeyInt: {
            const SkAnimation* a = d->FindAnimation("a");
            // Confirms there is exactly one timeline with exactly one key before either is
            // indexed; the short-circuit keeps a null animation from being dereferenced.
            ASSERT_TRUE(a && a->timelines.size() == 1u && a->timelines[0].eventInts.size() == 1u) << text;
            EXPECT_EQ(a->timelines[0].eventInts[0], c.read) << c.value;
            break;
        }
        case Field::DrawOrderOffset: {
            const SkAnimation* a = d->FindAnimation("a");
            ASSERT_TRUE(a && a->timelines.size() == 1u) << text;
            ASSERT_EQ(a->timelines[0].orders.size(), 1u);
            // A draw order lists slot indices from back to front. Moving slot 0 by an offset of 1
            // puts it in position 1, and slot 1 fills the gap, which gives 1, 0.
            EXPECT_EQ(a->timelines[0].orders[0], (std::vector<int>{1, 0})) << c.value;
            break;
        }
        // An accepted vertex or curve number has only to load. The triangle and bone fields do not
        // get here, as their rows are all refusals.
        default: break;
        }
    }
}

// Poses the three-bone fixture by hand and compares world positions with values worked out on
// paper. The skeleton's own y axis points up while the screen's points down, so the signs matter
// as much as the sizes.
TEST(SkeletonPose, BoneWorldTransformsAreYDownAndFollowTheirModes)
{
    const SkAtlas atlas = TestAtlas();
    std::string error;
    auto d = ReadData(kJson, &error, atlas);
    ASSERT_TRUE(d) << error;
    // The skeleton gets a bare pointer while d keeps ownership. Since d is declared first it is
    // destroyed last, and the data outlives the skeleton.
    SkSkeleton sk(d.get());
    sk.x = 100;
    sk.y = 50;
    sk.bones[0].rotation = 90;  // the root turns a quarter counter-clockwise on screen
    // World values are computed by this call, not when a local field is set, so it has to be
    // repeated after each change to a bone or to the position.
    sk.UpdateWorldTransform();
    const SkBone& arm = sk.bones[1];
    EXPECT_NEAR(arm.worldX, 100, 1e-4);
    EXPECT_NEAR(arm.worldY, 40, 1e-4);  // 10 along the root's x axis points up on screen
    // The hand inherits translation only: 5 along the arm (also up), its own axes unturned.
    const SkBone& hand = sk.bones[2];
    EXPECT_NEAR(hand.worldX, 100, 1e-4);
    // The arm sits at y 40 and the hand 5 further up the screen, so 40 - 5 = 35.
    EXPECT_NEAR(hand.worldY, 35, 1e-4);
    // Had the hand taken over the root's quarter turn, a would be 0 here; 1 shows that the
    // rotation was left out.
    EXPECT_NEAR(hand.a, 1, 1e-6);
    EXPECT_NEAR(hand.c, 0, 1e-6);
    EXPECT_NEAR(hand.d, -1, 1e-6);  // y-down flips the y axis
    // Scaled root: the arm's world position scales; world to parent space inverts it.
    sk.bones[0].rotation = 0;
    sk.bones[0].scaleX = 2;
    sk.UpdateWorldTransform();
    // The arm's offset of 10 is doubled by the root's scale: 100 + 10 * 2 = 120.
    EXPECT_NEAR(sk.bones[1].worldX, 120, 1e-4);
    float lx = 0, ly = 0;
    // Converts into the space of bone 1's parent, the root at 100, 50 with an x scale of 2. That
    // gives (130 - 100) / 2 = 15 across and 50 - 44 = 6 up, with y turned positive because bone
    // space points up.
    sk.WorldToParent(1, 130, 44, &lx, &ly);
    EXPECT_NEAR(lx, 15, 1e-4);
    EXPECT_NEAR(ly, 6, 1e-4);
}

// Samples animations at chosen times and compares the arm's local values, without computing any
// world transforms. The curve type is then tested directly.
TEST(SkeletonPose, TimelinesSampleLinearSteppedAndBezierCurves)
{
    const SkAtlas atlas = TestAtlas();
    std::string error;
    auto d = ReadData(kJson, &error, atlas);
    ASSERT_TRUE(d) << error;
    SkSkeleton sk(d.get());
    const struct {
        const char* animation;
        float time;
        float rotation, x;
    } cases[] = {
        {"spin", 0.0f, 0, 10},   {"spin", 0.25f, 22.5f, 10}, {"spin", 0.5f, 45, 10},
        {"spin", 1.5f, 45, 10},  // looping wraps
        // Stepped holds the first key. The curve (1, 0, 1, 0) has x(s) = 1 - (1 - s)^3 and
        // y(s) = s^3, so at the fraction t it gives (1 - cbrt(1 - t))^3.
        {"steps", 0.99f, 0, 10 + 10 * std::pow(1 - std::cbrt(0.01f), 3.0f)},
        {"steps", 0.5f, 0, 10 + 10 * std::pow(1 - std::cbrt(0.5f), 3.0f)},
    };
    for (const auto& c : cases) {
        // Going back to setup first keeps a case from inheriting values that the previous
        // animation left on the bone.
        sk.SetBonesToSetup();
        // Applied with looping on and a full mix of 1, so the sampled value replaces the setup
        // pose entirely. At 0.25 the linear rotation is a quarter of 90, or 22.5.
        SkAnimation_Apply(*d->FindAnimation(c.animation), &sk, c.time, true, 1.0f);
        EXPECT_NEAR(sk.bones[1].rotation, c.rotation, 1e-3) << c.animation << " at " << c.time;
        // The tolerance is wider than for rotation because this curve gets steep near its end. At
        // 0.99 it rises about 13 times as fast as time, so a small error in solving it shows up
        // enlarged. The expected x there is about 14.83, against about 10.09 at 0.5.
        EXPECT_NEAR(sk.bones[1].x, c.x, 2e-3) << c.animation << " at " << c.time;
    }
    // The control points 0.42, 0 and 0.58, 1 mirror each other about the centre, as they add up to
    // 1, 1. The curve must therefore pass through 0.5 at 0.5, lying below the diagonal before it
    // and above it afterwards.
    SkCurve ease{2, 0.42f, 0, 0.58f, 1};
    EXPECT_NEAR(ease.Apply(0.5f), 0.5f, 1e-4);  // symmetric
    EXPECT_LT(ease.Apply(0.2f), 0.2f);
    EXPECT_GT(ease.Apply(0.8f), 0.8f);
}

// Follows one fade from start to finish: the mix time is set on the pair of animations, picked up
// when the second one replaces the first, and advanced by Update. Apply then writes the blended
// pose to the skeleton.
TEST(SkeletonPose, ACrossFadeMixesLinearlyAndEnds)
{
    const SkAtlas atlas = TestAtlas();
    std::string error;
    auto d = ReadData(kJson, &error, atlas);
    ASSERT_TRUE(d) << error;
    SkSkeleton sk(d.get());
    SkStateData data(d.get());
    // The mix belongs to the pair in this direction. Going from "still" back to "spin" is not
    // covered by it, which the end of the test relies on.
    data.SetMix(d->FindAnimation("spin"), d->FindAnimation("still"), 0.5f);
    SkAnimationState state(&data);
    state.SetAnimation(0, d->FindAnimation("spin"), true);
    state.Update(0.5f);  // spin at 45
    // Replacing the running animation returns the new track entry, and that entry carries the
    // fade. The old animation keeps advancing during it, which is why "spin" moves on from 45
    // below.
    SkTrackEntry* e = state.SetAnimation(0, d->FindAnimation("still"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->mixDuration, 0.5f);
    state.Update(0.125f);  // spin at 56.25, still at 0, a quarter of the way
    state.Apply(&sk);
    // A quarter of the way through, the old animation still has three quarters of the weight:
    // 56.25 * 0.75 + 0 * 0.25 = 42.1875.
    EXPECT_NEAR(sk.bones[1].rotation, 56.25f * 0.75f, 1e-3);
    state.Update(0.5f);  // the fade is over
    state.Apply(&sk);
    EXPECT_NEAR(sk.bones[1].rotation, 0, 1e-4);
    // Once the fade has run its time, the entry lets go of the old animation, so nothing of it can
    // leak into later poses.
    EXPECT_EQ(state.Track(0)->mixingFrom, nullptr);
    // Without a mix the change is immediate.
    e = state.SetAnimation(0, d->FindAnimation("spin"), true);
    EXPECT_EQ(e->mixDuration, 0);
}

// Drives the animation state alone, without a skeleton and without Apply, so the events must come
// from Update.
TEST(SkeletonPose, EventsFireOncePerPassOnForwardStepsOnly)
{
    const SkAtlas atlas = TestAtlas();
    std::string error;
    auto d = ReadData(kJson, &error, atlas);
    ASSERT_TRUE(d) << error;
    SkStateData data(d.get());
    SkAnimationState state(&data);
    std::vector<SkFiredEvent> fired;
    // The listener has to be in place before the first Update, as it is the only record of what
    // fired. It stores copies for the checks at the end.
    state.listener = [&](const SkFiredEvent& e) { fired.push_back(e); };
    state.SetAnimation(0, d->FindAnimation("wave"), true);
    // The event lies at 0.5 in a loop of one second, so it falls due at 0.5, 1.5, 2.5 and so on.
    // The track goes to 0.4, 0.8 (first), 1.2, 1.6 (second), back to 1.2 with nothing fired, and
    // to 1.6 again (third). The step of 2.0 then ends at 3.6 and passes both 2.5 and 3.5, and a
    // step of zero adds nothing.
    const struct {
        float step;
        size_t total;
    } steps[] = {{0.4f, 0}, {0.4f, 1}, {0.4f, 1}, {0.4f, 2}, {-0.4f, 2}, {0.4f, 3}, {2.0f, 5}, {0.0f, 5}};
    for (const auto& s : steps) {
        state.Update(s.step);
        EXPECT_EQ(fired.size(), s.total) << "after a step of " << s.step << " to " << state.Track(0)->trackTime;
    }
    // Guards the indexing below, since the count checks in the loop let the test go on after a
    // failure.
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired[0].data->name, "step");
    EXPECT_EQ(fired[0].intValue, 7);
    EXPECT_FLOAT_EQ(fired[0].floatValue, 2.5f);
    EXPECT_EQ(fired[0].stringValue, "foot");
}

// Samples before the reordering key, while it is in force, and at the very end, where the order
// has to be the setup one again.
TEST(SkeletonPose, DrawOrderKeysReorderAndReturnToSetup)
{
    const SkAtlas atlas = TestAtlas();
    std::string error;
    auto d = ReadData(kJson, &error, atlas);
    ASSERT_TRUE(d) << error;
    SkSkeleton sk(d.get());
    const SkAnimation& wave = *d->FindAnimation("wave");
    SkAnimation_Apply(wave, &sk, 0.25f, false, 1);
    EXPECT_EQ(sk.drawOrder, (std::vector<int>{0, 1}));
    SkAnimation_Apply(wave, &sk, 0.75f, false, 1);
    EXPECT_EQ(sk.drawOrder, (std::vector<int>{1, 0}));
    // Looping is off here on purpose: a looped time of 1.0 would wrap to the start, where the
    // order is also the setup one, and the last key would go untested.
    SkAnimation_Apply(wave, &sk, 1.0f, false, 1);
    EXPECT_EQ(sk.drawOrder, (std::vector<int>{0, 1}));
}

// Collects the bounding boxes of the posed skeleton in world space and asks them about points and
// segments.
TEST(SkeletonPose, BoundsFromBoxesWithPointAndSegmentTests)
{
    const SkAtlas atlas = TestAtlas();
    std::string error;
    auto d = ReadData(kJson, &error, atlas);
    ASSERT_TRUE(d) << error;
    SkSkeleton sk(d.get());
    sk.x = 50;
    sk.y = 50;
    // Has to run before the bounds are collected, because they are taken from world positions.
    sk.UpdateWorldTransform();
    SkBounds b;
    b.Update(sk);
    ASSERT_EQ(b.polygons.size(), 1u);
    EXPECT_EQ(b.polygons[0].name, "box");
    // The box reaches 2 to each side of the point 60, 50, which lies 10 to the right of the
    // skeleton's position. Hence 58 to 62 across and 48 to 52 down.
    EXPECT_FLOAT_EQ(b.minX, 58);
    EXPECT_FLOAT_EQ(b.maxX, 62);
    EXPECT_FLOAT_EQ(b.minY, 48);
    EXPECT_FLOAT_EQ(b.maxY, 52);
    EXPECT_TRUE(b.ContainsPoint(60, 50));
    EXPECT_FALSE(b.ContainsPoint(63, 50));
    EXPECT_TRUE(b.IntersectsSegment(50, 50, 70, 50));   // crosses two edges
    EXPECT_TRUE(b.IntersectsSegment(60, 50, 60.5f, 50));  // both ends inside: still a hit
    // This segment runs along y 40, above the box's top edge at 48, so it misses although its x
    // range spans the whole box.
    EXPECT_FALSE(b.IntersectsSegment(50, 40, 70, 40));
}

// Builds a skeleton from text and drives it as a game would, by frame number. Tracks are set and
// cleared first, then Skeleton_Pose has to turn frame numbers into forward or backward movement of
// the track time.
TEST(SkeletonInstance, PosingByFramesWrapsForwardAndPlaysBackward)
{
    std::string error;
    // Three bytes stand in for the page image. They are no picture, but the test only poses and
    // does not draw.
    const std::vector<CSkeletonSprite::Page> pages(1, CSkeletonSprite::Page{{1, 2, 3}, "", 16, 16, -1, false});
    std::unique_ptr<CSkeletonSprite> s =
        Skeleton_Build(kJson, std::strlen(kJson), kAtlas, std::strlen(kAtlas), pages, &error);
    ASSERT_TRUE(Skeleton_IsValid(s.get())) << error;
    // The instance is made from a bare pointer to the skeleton. It is declared after s, so it is
    // destroyed first.
    std::unique_ptr<CSkeletonInstance> in(Skeleton_InstanceCreate(s.get()));
    ASSERT_TRUE(in->skeleton);
    EXPECT_EQ(Skeleton_GetTrackAnimation(in.get(), 0), "spin");  // the first animation
    EXPECT_EQ(Skeleton_GetSkinName(in.get()), "default");
    EXPECT_FALSE(Skeleton_SetAnimation(in.get(), "spin"));  // set, but no mix: false
    EXPECT_FALSE(Skeleton_SetTrackAnimation(in.get(), "still", 2));
    EXPECT_EQ(Skeleton_GetTrackAnimation(in.get(), 2), "still");
    Skeleton_ClearTrack(in.get(), 2);
    // An emptied track reports an empty name, and a track that was never set reports frame 0, so
    // callers need not check whether a track exists.
    EXPECT_EQ(Skeleton_GetTrackAnimation(in.get(), 2), "");
    EXPECT_EQ(Skeleton_GetTrackFrame(in.get(), 5, 30), 0);

    const float fps = 30;
    Skeleton_Pose(in.get(), 28, 0, 0, 1, 1, 0, fps);
    // Later checks compare differences from this time, so the test does not depend on how the
    // first pose arrived at frame 28.
    const float t28 = in->state->Track(0)->trackTime;
    // A loop has 30 frames, so 29 to 0 is one frame forward across the wrap, not 29 back. The move
    // from 1 to 0 is one frame backward, not 29 forward, and repeating frame 0 leaves the time
    // alone.
    const struct {
        float frame;
        float advance;  // in frames
    } steps[] = {{29, 1}, {0, 1}, {1, 1}, {0, -1}, {0, 0}};
    float last = t28;
    for (const auto& s2 : steps) {
        Skeleton_Pose(in.get(), s2.frame, 0, 0, 1, 1, 0, fps);
        const float now = in->state->Track(0)->trackTime;
        EXPECT_NEAR((now - last) * fps, s2.advance, 1e-3) << "to frame " << s2.frame;
        last = now;
    }
    EXPECT_EQ(Skeleton_GetAnimationFrameCount(in.get(), "spin", 30), 30);
    EXPECT_FLOAT_EQ(Skeleton_GetAnimationDuration(in.get(), "spin"), 1.0f);
    // A rate of 0 leaves the track where it is.
    Skeleton_SetTrackFrame(in.get(), 0, 12, 0);
    // Time is frame divided by rate, so with a rate of 0 there is no time to compute.
    EXPECT_FLOAT_EQ(in->state->Track(0)->trackTime, last);
    Skeleton_SetTrackFrame(in.get(), 0, 42, 30);
    // Frame 42 at 30 per second is 1.4 seconds, past the one-second loop. Reading it back gives
    // the frame within the loop, 42 - 30 = 12.
    EXPECT_NEAR(Skeleton_GetTrackFrame(in.get(), 0, 30), 12, 1e-3);
}

// Plays "wave" at several speeds with ever larger, unwrapped frame numbers. A step that jumps over
// the loop point must still count as forward and must fire the event there exactly once.
TEST(SkeletonInstance, PlayingFasterThanAFrameAStepWrapsForwardAndKeepsTheLoopEvent)
{
    // "wave" with its event moved to the loop point.
    std::string json = kJson;
    const std::string key = "\"time\": 0.5, \"name\": \"step\"";
    // Depends on the fixture containing this exact wording. If it changes, find returns npos and
    // replace throws std::out_of_range, so the test cannot run on an unmoved event unnoticed.
    json.replace(json.find(key), key.size(), "\"time\": 0, \"name\": \"step\"");
    std::string error;
    const std::vector<CSkeletonSprite::Page> pages(1, CSkeletonSprite::Page{{1, 2, 3}, "", 16, 16, -1, false});
    std::unique_ptr<CSkeletonSprite> s =
        Skeleton_Build(json.data(), json.size(), kAtlas, std::strlen(kAtlas), pages, &error);
    ASSERT_TRUE(Skeleton_IsValid(s.get())) << error;
    const float fps = 30;  // "wave" lasts 1 s: 30 frames a loop
    // Speeds that do not divide 30 evenly step over the loop point without landing on it. The
    // fastest, 14, is just under half a loop in a single step. A new instance for each speed
    // starts with clean time, direction and events.
    for (const float speed : {1.0f, 1.5f, 2.5f, 7.0f, 14.0f}) {
        std::unique_ptr<CSkeletonInstance> in(Skeleton_InstanceCreate(s.get()));
        Skeleton_SetAnimation(in.get(), "wave");
        // Sets the starting point. Whatever the event at time 0 does on this first pose is left
        // out, since counting begins afterwards.
        Skeleton_Pose(in.get(), 0, 0, 0, 1, 1, 0, fps);
        int fired = 0;
        float frame = 0;
        // The last step starts at or before frame 90 and ends beyond it, well short of 120. At 14
        // a step, for example, the frames go 14, 28 and on to 98. The loop points at 30, 60 and 90
        // are therefore each passed once.
        while (frame <= 3 * fps) {  // past the third loop point
            frame += speed;
            Skeleton_Pose(in.get(), frame, 0, 0, 1, 1, 0, fps);
            // Adds up the list after each pose. The total is 3 only if the list holds the events
            // of the latest pose and not those of earlier ones.
            fired += static_cast<int>(in->events.size());
        }
        EXPECT_EQ(fired, 3) << speed << " frames a step";
        // The track time keeps growing across loops, so it is compared with the unwrapped frame
        // number.
        EXPECT_NEAR(in->state->Track(0)->trackTime * fps, frame, 1e-3) << speed << " frames a step";
        EXPECT_EQ(in->playDirection, 1) << speed << " frames a step";
        // On three frames, then back by one: a short step back still plays backwards.
        Skeleton_Pose(in.get(), frame + 3, 0, 0, 1, 1, 0, fps);
        const float before = in->state->Track(0)->trackTime;
        Skeleton_Pose(in.get(), frame + 2, 0, 0, 1, 1, 0, fps);
        EXPECT_NEAR((in->state->Track(0)->trackTime - before) * fps, -1, 1e-3) << speed << " frames a step";
        EXPECT_EQ(in->playDirection, -1) << speed << " frames a step";
    }
}

// Runs through the sources the frame rate can come from. The room's speed of 50, the sprite's 15
// and the game's 60 all differ, so the result shows which one was used.
TEST(SkeletonInstance, FramesPerSecondFollowTheRoomOutsideLayerModeAndTheSpriteOrGameInIt)
{
    // The function under test takes its mode, room and frame rate from globals, so all three are
    // saved here and put back at the end.
    const bool savedMode = g_LayersMode;
    CRoom* savedRoom = g_RunRoom;
    const WorldHooks savedHooks = g_WorldHooks;
    // Gives the game a fixed rate of 60, so the result does not depend on a running game.
    g_WorldHooks.getFPS = [] { return 60.0; };
    CRoom room;
    room.speed = 50;
    CSprite perSecond, perFrame;
    perSecond.playbackSpeed = 15;
    // Type 0 counts frames per second and type 1 frames per game frame, which is what the last
    // rows tell apart.
    perSecond.playbackSpeedType = 0;
    perFrame.playbackSpeed = 2;
    perFrame.playbackSpeedType = 1;
    struct Case {
        bool layers;
        CRoom* room;
        const CSprite* sprite;
        float fps;
    };
    // With layers on, the room's speed no longer counts, even when a room is running. For the
    // sprite measured in game frames the answer is the plain 60, without its playback speed of 2
    // multiplied in.
    const Case cases[] = {
        {false, nullptr, &perSecond, 30},  // no room: 30, whatever the sprite
        {false, &room, &perSecond, 50},    // the running room's speed
        {false, &room, nullptr, 50},
        {true, &room, &perSecond, 15},     // the sprite's own frames per second
        {true, &room, &perFrame, 60},      // frames per game frame: the game's rate
        {true, nullptr, nullptr, 60},
    };
    for (const Case& c : cases) {
        g_LayersMode = c.layers;
        g_RunRoom = c.room;
        EXPECT_EQ(Skeleton_FramesPerSecond(c.sprite), c.fps) << c.layers << " " << (c.room != nullptr);
    }
    // EXPECT does not leave the function, so these lines run after a failed case too and later
    // tests find the globals as they were.
    g_LayersMode = savedMode;
    g_RunRoom = savedRoom;
    g_WorldHooks = savedHooks;
}

// An instance's state is counted while it lives: made for a skeleton sprite, freed by a change
// to another sprite (and made again for a skeleton one), cloned by a copy (the copy's own state
// freed first), freed by the release step of a destroyed instance and by its deletion.
TEST(SkeletonInstance, AnInstancesStateIsFreedOnDestroyAndOnASpriteChange)
{
    const SkeletonStateHooks savedHooks = g_SkeletonStateHooks;
    CRoom* savedRoom = g_RunRoom;
    g_RunRoom = nullptr;
    Skeleton_InstallStateHooks();
    const pwtest::Bytes payload = pwtest::SkeletonPayload(
        2, kJson, kAtlas, {{16, 16, pwtest::PngPageImage(16, 16, std::vector<uint32_t>(16 * 16, 0xFFFFFFFFu))}});
    // Two separate skeleton sprites, so that a change from one skeleton straight to another can be
    // tested as well as a change to a plain sprite.
    int skeletons[2];
    for (int& index : skeletons) {
        auto* s = new CSprite;  // the table owns it
        s->kind = SPRITE_SKELETON;
        s->frameCount = 0x7FFFFFFF;
        ASSERT_TRUE(Skeleton_LoadPayload(s, payload.data(), payload.size(), 0));
        index = Sprite_Add(s);
    }
    auto* plain = new CSprite;
    plain->width = plain->height = 4;
    plain->frameCount = 1;
    const int bitmap = Sprite_Add(plain);
    // The cast is unchecked: the instance's skeleton field has to be null or hold a skeleton
    // state.
    auto stateOf = [](CInstance* in) { return static_cast<CSkeletonInstance*>(in->skeleton); };

    // The count covers the whole program, so everything below is measured relative to its value at
    // this point.
    const int base = Skeleton_LiveInstanceCount();
    CInstance* a = CInstance::Create(0, 0, 100001, 0, false);
    a->SetSpriteIndex(skeletons[0]);
    ASSERT_NE(stateOf(a), nullptr);
    EXPECT_EQ(Skeleton_LiveInstanceCount(), base + 1);
    a->SetSpriteIndex(bitmap);
    EXPECT_EQ(stateOf(a), nullptr);
    EXPECT_EQ(Skeleton_LiveInstanceCount(), base);
    a->SetSpriteIndex(skeletons[0]);
    a->SetSpriteIndex(skeletons[1]);
    ASSERT_NE(stateOf(a), nullptr);
    // A count of one more than at the start would also fit a state left over from the first
    // sprite, so the state is checked to belong to the second.
    EXPECT_EQ(stateOf(a)->sprite, Skeleton_Of(Sprite_Get(skeletons[1])));
    EXPECT_EQ(Skeleton_LiveInstanceCount(), base + 1) << "the first sprite's state outlived the change";

    CInstance* b = CInstance::Create(0, 0, 100002, 0, false);
    b->CopyFrom(a, false);
    ASSERT_NE(stateOf(b), nullptr);
    // The copy needs a state of its own: sharing one would let two instances pose the same
    // skeleton and free it twice.
    EXPECT_NE(stateOf(b), stateOf(a));
    EXPECT_EQ(Skeleton_LiveInstanceCount(), base + 2);
    b->CopyFrom(a, false);
    EXPECT_EQ(Skeleton_LiveInstanceCount(), base + 2) << "a copy over a copy kept the old clone";

    // A destroyed instance's release step frees its state before the instance itself goes.
    a->PreFree();
    EXPECT_EQ(stateOf(a), nullptr);
    EXPECT_EQ(Skeleton_LiveInstanceCount(), base + 1);
    delete a;
    // The state went with the release step, so deleting the instance must not take it off the
    // count a second time.
    EXPECT_EQ(Skeleton_LiveInstanceCount(), base + 1);
    delete b;
    // This instance skipped the release step, so its deletion has to free the state by itself.
    EXPECT_EQ(Skeleton_LiveInstanceCount(), base);

    // Comes after both instances are gone, because their states point at skeletons belonging to
    // sprites in the table.
    Sprite_Init();
    g_RunRoom = savedRoom;
    g_SkeletonStateHooks = savedHooks;
}

// Loads good and damaged payloads through the same path. A damaged one must report failure, leave
// a skeleton marked invalid on the sprite and log exactly one error.
TEST(SkeletonPayload, BothLayoutsLoadAndDamageIsReportedWithoutData)
{
    const pwtest::Bytes png = pwtest::PngPageImage(16, 16, std::vector<uint32_t>(256, 0xFF0000FFu));
    struct Case {
        const char* what;
        pwtest::Bytes payload;
        bool ok;
    };
    std::vector<Case> cases;
    cases.push_back({"version 1", pwtest::SkeletonPayload(1, kJson, kAtlas, {{16, 16, png}}), true});
    cases.push_back({"version 3, two pages", pwtest::SkeletonPayload(3, kJson, kAtlas, {{16, 16, png}, {16, 16, png}}), true});
    // Damaged payloads are made from copies of good ones, so one field differs and the rest stays
    // valid. The indices rely on the two good cases having been added first.
    pwtest::Bytes cut = cases[1].payload;
    cut.resize(cut.size() - 10);
    cases.push_back({"a page cut short", cut, false});
    pwtest::Bytes count = cases[1].payload;
    // Changes the lowest and highest bytes of the 32-bit page count. With 0x7F on top the count is
    // at least 0x7F000000 and still positive as a signed number, so a test for negative values
    // would not catch it.
    count[16] = 0xFF;
    count[19] = 0x7F;
    cases.push_back({"a huge page count", count, false});
    pwtest::Bytes length = cases[0].payload;
    // Sets the highest byte of the JSON length, making it at least 0x40000000, a gigabyte in a
    // payload that is nowhere near that long.
    length[11] = 0x40;
    cases.push_back({"a JSON length past the file", length, false});
    cases.push_back({"bad JSON", pwtest::SkeletonPayload(2, "{\"bones\": 3}", kAtlas, {{16, 16, png}}), false});
    for (Case& c : cases) {
        CSprite sprite;
        sprite.name = "spr_skel";
        sprite.kind = SPRITE_SKELETON;
        // The error count keeps running from case to case, so it is compared with its value just
        // before the load.
        const int errors = Console_SkeletonErrorCount();
        EXPECT_EQ(Skeleton_LoadPayload(&sprite, c.payload.data(), c.payload.size(), 0), c.ok) << c.what;
        CSkeletonSprite* s = Skeleton_Of(&sprite);
        // The skeleton object exists after a failed load too. Validity is a separate question,
        // which the next check asks.
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_EQ(Skeleton_IsValid(s), c.ok) << c.what;
        EXPECT_EQ(Console_SkeletonErrorCount(), errors + (c.ok ? 0 : 1)) << c.what;
        if (!c.ok) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // that the message begins with the prefix and the sprite's name.
            EXPECT_EQ(Console_SkeletonErrorText().rfind("Spine Error Detected: spr_skel - ", 0), 0u)
                << Console_SkeletonErrorText();
        } else {
            // The payload with two stored pages also reports 1; the atlas text names a single
            // page.
            EXPECT_EQ(Skeleton_GetPageCount(s), 1);
            EXPECT_EQ(s->data->bones.size(), 3u);
        }
        // The name points at a string literal, which the sprite could not own, so it is detached
        // before the sprite is destroyed.
        sprite.name = nullptr;
    }
}

// ---- pixels -----------------------------------------------------------------------------------

namespace {

constexpr int W = 64, H = 64;
constexpr uint32_t kBlack = 0xFF000000u;

// Gives the drawing tests an offscreen target and a skeleton sprite whose page has four
// differently coloured quadrants. A flip or a turn then shows in the colour of a single pixel.
class SkeletonPixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the core starts and handed back when it stops, so drawing tests leave the
        // global GPU state as they found it.
        savedState = g_GPUState;
        StartOffscreenCore(W, H);
        // Quadrants: top-left red, top-right green, bottom-left blue, bottom-right white
        // (R in the lowest byte).
        std::vector<uint32_t> px;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                px.push_back(y < 8 ? (x < 8 ? 0xFF0000FFu : 0xFF00FF00u) : (x < 8 ? 0xFFFF0000u : 0xFFFFFFFFu));
        const pwtest::Bytes payload =
            pwtest::SkeletonPayload(2, kJson, kAtlas, {{16, 16, pwtest::PngPageImage(16, 16, px)}});
        sprite.name = "spr_skel";
        sprite.kind = SPRITE_SKELETON;
        sprite.frameCount = 0x7FFFFFFF;
        // A failure here is fatal, so gtest skips the test body but still runs TearDown.
        ASSERT_TRUE(Skeleton_LoadPayload(&sprite, payload.data(), payload.size(), 0));
    }
    void TearDown() override
    {
        // The sprite is cleared while the core is still running, because it holds page textures
        // that belong to it.
        sprite.Clear();
        StopOffscreenCore(savedState);
    }
    GPUState savedState;
    CSprite sprite;
};

}  // namespace

// Draws the same pose three times, plain, turned with scaling, and tinted, and reads single pixels
// from the middle of each quadrant and just outside the quad.
TEST_F(SkeletonPixelsTest, ARegionAttachmentDrawsItsQuadrantsUprightTurnedAndTinted)
{
    CSkeletonSprite* s = Skeleton_Of(&sprite);
    ASSERT_GE(s->PageTexture(0), 0);
    EXPECT_EQ(s->PageTexture(3), s->PageTexture(0));  // past the stored pages: the last one again
    EXPECT_EQ(Skeleton_GetPageTexture(s, 7), s->PageTexture(0));
    Skeleton_DrawAnimation(&sprite, "still", nullptr, 0, 32, 32, 1, 1, 0, 0xFFFFFF, 1);
    std::vector<uint32_t> px = ReadScreen(W, H);
    // Captures px by reference, so after each new ReadScreen the same lambda reads the new
    // picture.
    auto at = [&](int x, int y) { return px[size_t(y) * W + x]; };
    // The quad is 16 x 16 about 32, 32 and so covers 24 to 40. Points 4 pixels from the centre are
    // well inside a quadrant, away from blended edges.
    EXPECT_EQ(at(28, 28), 0xFF0000FFu);
    EXPECT_EQ(at(36, 28), 0xFF00FF00u);
    EXPECT_EQ(at(28, 36), 0xFFFF0000u);
    EXPECT_EQ(at(36, 36), 0xFFFFFFFFu);
    // Two pixels beyond the left edge at 24; the next check is two below the bottom edge at 40.
    EXPECT_EQ(at(22, 32), kBlack);
    EXPECT_EQ(at(32, 42), kBlack);

    // Turned a quarter counter-clockwise and scaled by 2: the top-left (red) quadrant now lies
    // bottom-left, the quad 32 x 32 about the centre.
    GR_Clear(kBlack);
    Skeleton_DrawAnimation(&sprite, "still", nullptr, 0, 32, 32, 2, 2, 90, 0xFFFFFF, 1);
    px = ReadScreen(W, H);
    EXPECT_EQ(at(24, 40), 0xFF0000FFu);
    EXPECT_EQ(at(24, 24), 0xFF00FF00u);
    EXPECT_EQ(at(40, 24), 0xFFFFFFFFu);
    EXPECT_EQ(at(40, 40), 0xFFFF0000u);
    // Scaled by 2 the quad covers 16 to 48, so 12 and 52 lie 4 pixels outside it.
    EXPECT_EQ(at(12, 32), kBlack);
    EXPECT_EQ(at(32, 52), kBlack);

    // A red tint (0xBBGGRR) keeps only the red channel.
    GR_Clear(kBlack);
    Skeleton_DrawAnimation(&sprite, "still", nullptr, 0, 32, 32, 1, 1, 0, 0x0000FF, 1);
    px = ReadScreen(W, H);
    EXPECT_EQ(at(28, 28), 0xFF0000FFu);
    EXPECT_EQ(at(36, 36), 0xFF0000FFu);
    // Green has no red in it, so the tint leaves black there, while white turns to red.
    EXPECT_EQ(at(36, 28), kBlack);
}

namespace {

// One root bone: a clipping triangle ending at "body", the quadrant square on "body", and the
// same square 20 to the left on a multiply slot and 20 to the right on an additive slot.
const char* kClipBlendJson = R"({
 "bones": [{"name": "root"}],
 "slots": [
  {"name": "clip", "bone": "root", "attachment": "window"},
  {"name": "body", "bone": "root", "attachment": "square"},
  {"name": "mul", "bone": "root", "attachment": "square", "blend": "multiply"},
  {"name": "add", "bone": "root", "attachment": "square", "blend": "additive"}
 ],
 "skins": {"default": {
  "clip": {"window": {"type": "clipping", "end": "body", "vertexCount": 3, "vertices": [-8, -8, 8, -8, -8, 8]}},
  "body": {"square": {"width": 16, "height": 16}},
  "mul": {"square": {"x": -20, "width": 16, "height": 16}},
  "add": {"square": {"x": 20, "width": 16, "height": 16}}
 }},
 "animations": {"still": {}}
})";

// Compares two colours channel by channel, alpha included, and allows a difference of 2 for
// rounding in the blend. The bytes become int before the subtraction, because an unsigned
// difference would wrap around instead of going negative.
bool Near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2) return false;
    return true;
}

}  // namespace

TEST_F(SkeletonPixelsTest, AClippingAttachmentCutsItsSlotsAndSlotBlendModesApplyWhenEnabled)
{
    std::vector<uint32_t> px;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            px.push_back(y < 8 ? (x < 8 ? 0xFF0000FFu : 0xFF00FF00u) : (x < 8 ? 0xFFFF0000u : 0xFFFFFFFFu));
    const pwtest::Bytes payload =
        pwtest::SkeletonPayload(2, kClipBlendJson, kAtlas, {{16, 16, pwtest::PngPageImage(16, 16, px)}});
    CSprite clipped;
    clipped.name = "spr_clip";
    clipped.kind = SPRITE_SKELETON;
    clipped.frameCount = 0x7FFFFFFF;
    ASSERT_TRUE(Skeleton_LoadPayload(&clipped, payload.data(), payload.size(), 0));
    // Reads px as a screen 64 pixels wide. Until ReadScreen refills it, px holds the 16 x 16 page,
    // so the lambda must not be called before that.
    auto at = [&](int x, int y) { return px[size_t(y) * W + x]; };
    // The background is grey because on black a multiplied slot would come out black whatever its
    // colour.
    const uint32_t kGrey = 0xFF404040u;

    for (bool blends : {false, true}) {
        // A global switch read while drawing. With it off, the multiply and additive slots draw
        // like ordinary ones, which gives the second colour in the checks below.
        g_SkeletonBlendModes = blends;
        GR_Clear(kGrey);
        Skeleton_DrawAnimation(&clipped, "still", nullptr, 0, 32, 32, 1, 1, 0, 0xFFFFFF, 1);
        px = ReadScreen(W, H);
        // The clip keeps the half of the body below the diagonal from its top-left to its
        // bottom-right corner (y-down): blue and the lower-left of red stay, green is cut.
        EXPECT_TRUE(Near(at(28, 36), 0xFFFF0000u)) << std::hex << at(28, 36);
        // The clip's corners land on screen at 24, 40 and 40, 40 and 24, 24, so a pixel is kept
        // where its x is smaller than its y. Thus 26, 29 stays and its mirror image 29, 26 is cut.
        EXPECT_TRUE(Near(at(26, 29), 0xFF0000FFu)) << std::hex << at(26, 29);
        EXPECT_TRUE(Near(at(29, 26), kGrey)) << std::hex << at(29, 26);
        EXPECT_TRUE(Near(at(36, 28), kGrey)) << std::hex << at(36, 28);
        EXPECT_TRUE(Near(at(38, 37), kGrey)) << std::hex << at(38, 37);  // white, above the diagonal
        // The slots after the end slot are whole: red over grey, multiplied or added.
        EXPECT_TRUE(Near(at(8, 28), blends ? 0xFF000040u : 0xFF0000FFu)) << std::hex << at(8, 28);
        // The additive square is centred at 32 + 20 = 52 and covers 44 to 60, so this point is in
        // its red quadrant. Red plus 0x40 stops at 0xFF, while green and blue keep the
        // background's 0x40.
        EXPECT_TRUE(Near(at(48, 28), blends ? 0xFF4040FFu : 0xFF0000FFu)) << std::hex << at(48, 28);
        EXPECT_TRUE(Near(at(48, 36), blends ? 0xFFFF4040u : 0xFFFF0000u)) << std::hex << at(48, 36);
        // The blend factors are back as they were.
        EXPECT_EQ(g_GPUState.GetRenderState(6), 5);
        EXPECT_EQ(g_GPUState.GetRenderState(7), 6);
        EXPECT_EQ(g_GPUState.GetRenderState(34), 5);
        EXPECT_EQ(g_GPUState.GetRenderState(35), 6);
    }
    // The loop leaves this global switched on, and it would carry over into later tests.
    g_SkeletonBlendModes = false;
    // This sprite is local to the test, so TearDown does not clear it. It has to give up its
    // textures here, before the core stops.
    clipped.Clear();
}
