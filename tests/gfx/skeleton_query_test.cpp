// Skeleton queries by numbers: bone setup values per instance and bone states through maps,
// slot data into lists, bounds, event frames, the slots under a point (topmost first),
// attachments set by name and run-time attachments carried by a clone.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "gfx/skeleton_query.h"
#include "gfx/skeleton_sprite.h"
#include "script/value.h"
#include "skeleton_fixture.h"

namespace {

// Builds a one-page skeleton over the shared kAtlas text. A failed build is recorded with its
// error text but does not stop the test, because an ASSERT_ macro returns nothing and so cannot be
// used in a function that returns a value.
std::unique_ptr<CSkeletonSprite> Build(const std::string& json)
{
    std::string error;
    const std::vector<CSkeletonSprite::Page> pages(1, CSkeletonSprite::Page{{1, 2, 3}, "", 16, 16, -1, false});
    auto s = Skeleton_Build(json.data(), json.size(), kAtlas, std::strlen(kAtlas), pages, &error);
    EXPECT_TRUE(Skeleton_IsValid(s.get())) << error;
    return s;
}

// Reads one number out of a map. A missing map or key gives -12345, a value no test here expects,
// so a key that was not written fails the comparison rather than passing as 0.
double MapReal(int map, const char* key)
{
    CDS_Map* m = DsMap_Get(map);
    RValue k;
    RValue_InitString(&k, key);
    DsMapNode* n = m ? m->FindEntry(&k) : nullptr;
    // The key serves the lookup alone; the node found is read after the key is freed.
    RValue_Free(&k);
    return n ? RValue_ToReal(&n->value) : -12345;
}

std::string MapText(int map, const char* key)
{
    CDS_Map* m = DsMap_Get(map);
    RValue k;
    RValue_InitString(&k, key);
    DsMapNode* n = m ? m->FindEntry(&k) : nullptr;
    RValue_Free(&k);
    const char* t = n ? RValue_StringText(&n->value) : nullptr;
    return t ? t : "<none>";
}

// A missing list reads the same as an empty one. An element that is not text keeps its place as
// "<not text>", so a leftover number shows up in a comparison.
std::vector<std::string> ListTexts(int list)
{
    std::vector<std::string> out;
    CDS_List* l = DsList_Get(list);
    for (int i = 0; l && i < l->Size(); ++i) {
        const char* t = RValue_StringText(l->GetElement(i));
        out.push_back(t ? t : "<not text>");
    }
    return out;
}

// Captures the error console for the warnings.
struct Captured : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override
    {
        // vsnprintf cuts a longer message to 511 characters and still ends it with a null.
        char buffer[512];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buffer, sizeof buffer, format, ap);
        va_end(ap);
        // Appending keeps several messages in the order they came, so one comparison checks texts,
        // order and count.
        text += buffer;
    }
};

}  // namespace

TEST(SkeletonQuery, BoneSetupValuesArePerInstanceAndStatesGoThroughMaps)
{
    auto s = Build(kJson);
    // The instances are declared after s and so destroyed before it, which keeps the skeleton they
    // were created from alive for as long as they are.
    std::unique_ptr<CSkeletonInstance> a(Skeleton_InstanceCreate(s.get())), b(Skeleton_InstanceCreate(s.get()));
    const int map = DsMap_CreateFromPairs(nullptr, 0);
    ASSERT_TRUE(Skeleton_GetBoneData(a.get(), "arm", map));
    EXPECT_EQ(MapReal(map, "x"), 10);
    EXPECT_EQ(MapText(map, "parent"), "root");
    // The same map is filled again: "parent" must change from "root" to an empty text, not stay as
    // it was.
    ASSERT_TRUE(Skeleton_GetBoneData(a.get(), "root", map));
    EXPECT_EQ(MapText(map, "parent"), "");
    EXPECT_FALSE(Skeleton_GetBoneData(a.get(), "tail", map));

    // A new setup x for a's arm: a's pose moves, b's and the shared data stay.
    DsMap_Clear(map);
    // With the map cleared first, x is the one value handed over; the root's values from the last
    // read are gone.
    DsMap_AddReal(map, "x", 20);
    ASSERT_TRUE(Skeleton_SetBoneData(a.get(), "arm", map));
    Skeleton_Pose(a.get(), 0, 100, 100, 1, 1, 0, 30);
    Skeleton_Pose(b.get(), 0, 100, 100, 1, 1, 0, 30);
    // Posed at 100 with scale 1, a's arm lands at 100 + 20 = 120 and b's at 100 + 10 = 110.
    EXPECT_FLOAT_EQ(a->skeleton->bones[1].worldX, 120);
    EXPECT_FLOAT_EQ(b->skeleton->bones[1].worldX, 110);
    EXPECT_FLOAT_EQ(s->data->bones[1].x, 10);
    // A clone keeps the changed setup values.
    std::unique_ptr<CSkeletonInstance> c(Skeleton_InstanceClone(a.get()));
    EXPECT_FLOAT_EQ(c->skeleton->bones[1].data->x, 20);
    // The clone has a setup block of its own, so the two instances do not share the changed
    // values.
    EXPECT_NE(c->skeleton->bones[1].data, a->skeleton->bones[1].data);

    ASSERT_TRUE(Skeleton_GetBoneState(b.get(), "hand", map));
    EXPECT_FLOAT_EQ(MapReal(map, "worldX"), 115);
    EXPECT_FLOAT_EQ(MapReal(map, "worldY"), 100);
    EXPECT_FLOAT_EQ(MapReal(map, "worldScaleX"), 1);
    EXPECT_EQ(MapText(map, "parent"), "arm");
    ASSERT_TRUE(Skeleton_GetBoneState(b.get(), "root", map));
    // The map still held "arm" from the hand's state, so the root's call has to remove that text.
    // Setup data differs here: it gives the root an empty parent.
    EXPECT_EQ(MapText(map, "parent"), "<none>");

    // World values at the current place (within 0.01): "x" and "y" are local values.
    DsMap_Clear(map);
    // 110.005 is 0.005 from the arm's 110, inside the tolerance, so the local 3 and 4 are taken.
    DsMap_AddReal(map, "worldX", 110.005);
    DsMap_AddReal(map, "worldY", 100);
    DsMap_AddReal(map, "x", 3);
    DsMap_AddReal(map, "y", 4);
    ASSERT_TRUE(Skeleton_SetBoneState(b.get(), "arm", map));
    EXPECT_FLOAT_EQ(b->skeleton->bones[1].x, 3);
    EXPECT_FLOAT_EQ(b->skeleton->bones[1].y, 4);
    // Elsewhere: the world point in the parent's space (y-down: screen y 95 is local y 5).
    DsMap_Clear(map);
    DsMap_AddReal(map, "worldX", 130);
    DsMap_AddReal(map, "worldY", 95);
    DsMap_AddReal(map, "angle", 45);
    ASSERT_TRUE(Skeleton_SetBoneState(b.get(), "arm", map));
    // The root is at (100, 100) without turn or scale, so x is 130 - 100 = 30 and y is 100 - 95 =
    // 5.
    EXPECT_NEAR(b->skeleton->bones[1].x, 30, 1e-4);
    EXPECT_NEAR(b->skeleton->bones[1].y, 5, 1e-4);
    EXPECT_FLOAT_EQ(b->skeleton->bones[1].rotation, 45);
    DsMap_Destroy(map);
}

TEST(SkeletonQuery, SlotDataBoundsAndEventFrames)
{
    auto s = Build(kJson);
    std::unique_ptr<CSkeletonInstance> in(Skeleton_InstanceCreate(s.get()));
    const int list = DsList_Create();
    ASSERT_TRUE(Skeleton_GetSlotData(s.get(), list));
    CDS_List* l = DsList_Get(list);
    ASSERT_EQ(l->Size(), 2);
    // Each element is the id of a map describing one slot, in slot order. Both ids are kept
    // because the list is cleared below, while the maps are released at the end.
    const int first = RValue_ToInt32(l->GetElement(0)), second = RValue_ToInt32(l->GetElement(1));
    EXPECT_EQ(MapText(first, "name"), "body");
    EXPECT_EQ(MapText(first, "bone"), "root");
    EXPECT_EQ(MapText(first, "attachment"), "square");
    EXPECT_EQ(MapText(second, "bone"), "arm");
    // The instance's slots: an emptied slot shows "(none)".
    Skeleton_SetAttachment(in.get(), "hit", nullptr, false);
    DsList_Clear(list);
    ASSERT_TRUE(Skeleton_GetSlotDataInstance(in.get(), list));
    EXPECT_EQ(MapText(RValue_ToInt32(DsList_Get(list)->GetElement(1)), "attachment"), "(none)");
    Skeleton_SetAttachment(in.get(), "hit", "box", false);
    EXPECT_EQ(in->skeleton->slots[1].attachment->name, "box");
    Skeleton_SetAttachment(in.get(), "hit", "nothing", false);  // not found: unchanged
    EXPECT_EQ(in->skeleton->slots[1].attachment->name, "box");
    EXPECT_TRUE(Skeleton_FindAttachment(in.get(), "hit", "box"));
    EXPECT_FALSE(Skeleton_FindAttachment(in.get(), "body", "box"));

    Skeleton_Pose(in.get(), 0, 50, 50, 1, 1, 0, 30);
    float box[4];
    ASSERT_TRUE(Skeleton_GetMinMax(in.get(), box));
    // The arm is at 50 + 10 = 60 and its box reaches 2 each way, so the least x is 58 and the
    // greatest y is 52. The body's square would have given 42 for the least x, so it does not
    // count here.
    EXPECT_FLOAT_EQ(box[0], 58);
    EXPECT_FLOAT_EQ(box[3], 52);
    std::string name;
    std::vector<float> points;
    ASSERT_TRUE(Skeleton_GetBounds(in.get(), 0, &name, &points));
    EXPECT_EQ(name, "box");
    // Four corners, each an x and a y.
    EXPECT_EQ(points.size(), 8u);
    EXPECT_FALSE(Skeleton_GetBounds(in.get(), 1, &name, &points));
    EXPECT_FALSE(Skeleton_GetBounds(in.get(), -1, &name, &points));

    Captured errors;
    tagIConsole* saved = g_ErrorConsole;
    // The console is a plain pointer to a local object, so it must be put back before the test
    // ends. The checks in between are EXPECT_, which carry on after a failure and so reach the
    // restore.
    g_ErrorConsole = &errors;
    EXPECT_EQ(Skeleton_GetEventFrames(in.get(), "wave", "step", 30), std::vector<float>{15});
    EXPECT_TRUE(Skeleton_GetEventFrames(in.get(), "wave", "jump", 30).empty());
    EXPECT_TRUE(Skeleton_GetEventFrames(in.get(), "spin", "step", 30).empty());
    EXPECT_TRUE(Skeleton_GetEventFrames(in.get(), "fly", "step", 30).empty());
    g_ErrorConsole = saved;
    // One warning for each of the three failed lookups; the successful one wrote nothing.
    EXPECT_EQ(errors.text, "WARNING: Could not find event with name \"jump\" in animation \"wave\"\n"
                           "WARNING: Could not find any events in animation \"spin\"\n"
                           "WARNING: Could not find animation \"fly\"\n");
    DsList_Clear(list);
    DS_DestroyMap(first);
    DS_DestroyMap(second);
    DS_DestroyList(list);
}

TEST(SkeletonQuery, SlotsAtAPointAreListedTopmostFirst)
{
    // The arm 6 along the root: its box (4..8, -2..2) lies over the body's square (-8..8).
    std::string json = kJson;
    // The 7 characters replaced are exactly "x": 10 with its quotes, at the first place it occurs
    // in the text. If kJson no longer held it, find would return npos and replace would throw.
    json.replace(json.find("\"x\": 10"), 7, "\"x\": 6");
    auto s = Build(json);
    const int list = DsList_Create();
    // Relative to the root at (100, 100): (5, 0) is in both shapes, (0, 0) in the square alone,
    // (9, 0) past its edge at 8, and (-7, -7) inside its corner.
    const struct {
        float px, py;
        std::vector<std::string> slots;
    } cases[] = {
        {105, 100, {"hit", "body"}},
        {100, 100, {"body"}},
        {109, 100, {}},
        {93, 93, {"body"}},
    };
    for (const auto& c : cases) {
        DsList_AddInt64(list, 99);  // cleared first
        Skeleton_FindSlotsAtPoint(s.get(), nullptr, "still", nullptr, 0, 100, 100, 1, 1, 0, 30, c.px, c.py, list);
        EXPECT_EQ(ListTexts(list), c.slots) << c.px << "," << c.py;
    }
    DS_DestroyList(list);
}

TEST(SkeletonQuery, ACloneCarriesTheRunTimeAttachmentsItsSlotsShow)
{
    auto s = Build(kJson);
    std::unique_ptr<CSkeletonInstance> in(Skeleton_InstanceCreate(s.get()));
    CSkeletonInstance::Created c;
    c.region = std::make_unique<SkAtlasRegion>();
    c.region->width = c.region->originalWidth = 4;
    c.region->height = c.region->originalHeight = 4;
    c.attachment = std::make_unique<SkAttachment>();
    c.attachment->name = "made";
    // A plain pointer to the region owned by the same Created. Moving the struct into the vector
    // moves the owners, not the objects, so the pointer stays good.
    c.attachment->region = c.region.get();
    c.attachment->width = c.attachment->height = 4;
    c.attachment->texture = 7;
    c.attachment->UpdateRegion();
    in->created.push_back(std::move(c));
    Skeleton_SetAttachment(in.get(), "body", "made", true);
    ASSERT_EQ(in->skeleton->slots[0].attachment, in->created[0].attachment.get());
    std::unique_ptr<CSkeletonInstance> clone(Skeleton_InstanceClone(in.get()));
    ASSERT_EQ(clone->created.size(), 1u);
    // The clone's slot must point at the clone's own copy. A pointer copied as it stood would
    // still lead to the source's attachment, which is destroyed by the reset below.
    EXPECT_EQ(clone->skeleton->slots[0].attachment, clone->created[0].attachment.get());
    EXPECT_EQ(clone->created[0].attachment->texture, 7);
    EXPECT_EQ(clone->created[0].attachment->region, clone->created[0].region.get());
    // The source can go: the clone's slot keeps its own copy.
    in.reset();
    EXPECT_EQ(clone->skeleton->slots[0].attachment->name, "made");
    // Created only: a skin's attachment of that name is not taken.
    Skeleton_SetAttachment(clone.get(), "hit", "box", true);
    EXPECT_EQ(clone->skeleton->slots[1].attachment->name, "box");  // unchanged (setup)
    // A created attachment is found by name for whichever slot asks: "made" was shown on "body"
    // and now goes on "hit" too.
    Skeleton_SetAttachment(clone.get(), "hit", "made", true);
    EXPECT_EQ(clone->skeleton->slots[1].attachment->name, "made");
}
