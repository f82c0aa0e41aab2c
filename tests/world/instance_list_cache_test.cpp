// The instance list caches, the region walks, activation by target and the box distance,
// on a started room with native instances (no bytecode).
#include <algorithm>
#include <limits>
#include <vector>

#include "assets/sprite.h"
#include "world/instance_list_cache.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

// The ids are sorted because callers compare whole vectors, so the order in which the cache holds
// its instances doesn't matter. Only the first `count` entries of `items` are read.
std::vector<int> Ids(const InstanceListCache* cache) {
    std::vector<int> ids;
    for (int i = 0; i < cache->count; ++i) ids.push_back(cache->items[i]->id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

class InstanceListCacheTest : public WorldTest {
protected:
    // Sprites, caches and the region are globals that would outlive the started world, so they are
    // reset here for the next start. Some tests also call this by hand between table rows.
    void TearDown() override {
        WorldTest::TearDown();
        Instance_FreeListCaches();
        Sprite_FreeAll();
        g_InstanceRegion = InstanceRegion{};
    }
    // Objects "a" (0) and "b" (1, child of a) and "c" (2); instances 100001.. of the objects
    // given, at x = 100 * i, y = 0, with 10x10 box sprites unless `boxes` is false.
    void Start(const std::vector<int>& objects, bool boxes = true) {
        GameDataWriter w;
        w.AddObject(Obj("a", {}));
        w.AddObject(Obj("b", {}, 0));
        w.AddObject(Obj("c", {}));
        pwtest::RoomDef r;
        for (size_t i = 0; i < objects.size(); ++i)
            r.instances.push_back(Inst(objects[i], 100001 + static_cast<int>(i), 100 * static_cast<int>(i), 0));
        w.AddRoom(r);
        w.header().roomOrder = {0};
        // The next instance created at run time gets the id after this one, 100101, which the
        // table in TheCachesAreWalkedAgainOnlyWhenDirty expects.
        w.header().lastInstanceId = 100100;
        Load(w);
        Sprite_FreeAll();
        auto* s = new CSprite;  // the table owns it
        s->width = s->height = 10;
        // The right and bottom edges name the last pixel, so a sprite 10 wide ends at 9.
        s->bboxRight = s->bboxBottom = 9;
        s->frameCount = 1;
        s->precise = false;
        const int sprite = Sprite_Add(s);
        StartGame();
        // The instances can be looked up only once StartGame has made the room's instances, so the
        // sprite is given to them here and not in the room data.
        for (size_t i = 0; i < objects.size(); ++i) {
            CInstance* inst = Instance_Find(100001 + static_cast<int>(i));
            ASSERT_NE(inst, nullptr);
            if (boxes) inst->SetSpriteIndex(sprite);
            all.push_back(inst);
        }
    }
    // Takes a corner and a size but stores edges: Region(100, 0, 100, 10, true) gives x 100 to
    // 200, y 0 to 10. Set it before a walk that uses one of the region tests.
    static void Region(float left, float top, float width, float height, bool inside) {
        g_InstanceRegion = InstanceRegion{left, top, left + width, top + height, inside};
    }
    // In room order, so all[i] has the id 100001 + i. Start only appends, so a test that starts
    // again must clear this first.
    std::vector<CInstance*> all;
};

TEST_F(InstanceListCacheTest, ARegionWalkLeavesACacheThatDeactivatingAllThenUses) {
    Start({0, 0, 2});
    Region(5000, 5000, 10, 10, true);  // holds nobody
    // The walk asks the region test about each instance. None qualifies, yet the cache must still
    // be filled with all three, not with the matches alone.
    Instance_GetActiveList(Instance_DeactivateRegionTest);
    for (CInstance* inst : all) EXPECT_FALSE(inst->instFlags & INSTANCE_DEACTIVATED);
    // Deactivating all at once: the cache, clean after the walk, holds every active instance.
    const InstanceListCache* cache = Instance_GetActiveList(nullptr);
    EXPECT_EQ(Ids(cache), (std::vector<int>{100001, 100002, 100003}));
    // The loop reads the cache while deactivating its members, so Deactivate may mark the cache
    // dirty but must leave the entries in place until the next request.
    for (int i = 0; i < cache->count; ++i) cache->items[i]->Deactivate();
    for (CInstance* inst : all) EXPECT_TRUE(inst->instFlags & INSTANCE_DEACTIVATED);
}

TEST_F(InstanceListCacheTest, TheCachesAreWalkedAgainOnlyWhenDirty) {
    Start({0, 0, 0});
    EXPECT_EQ(Ids(Instance_GetActiveList(nullptr)), (std::vector<int>{100001, 100002, 100003}));
    struct Case {
        const char* name;
        std::function<void(std::vector<CInstance*>&)> change;
        std::vector<int> active, deactivated;
    };
    // The rows share one room and run in order, each building on the last. The created instance
    // 100101 is absent from the first row because the cache is still clean; the deactivation in
    // the second row makes it dirty, and the new walk picks the instance up.
    const Case cases[] = {
        // A creation leaves the caches as they were.
        {"created", [](std::vector<CInstance*>&) { Command_CreateInstanceDepth(0, 0, 0, 0); },
         {100001, 100002, 100003}, {}},
        // The next walk finds it (100101).
        {"deactivated", [](std::vector<CInstance*>& a) { a[0]->Deactivate(); }, {100002, 100003, 100101}, {100001}},
        {"activated", [](std::vector<CInstance*>& a) { a[0]->Activate(); }, {100001, 100002, 100003, 100101}, {}},
        {"destroyed", [](std::vector<CInstance*>& a) { Command_DestroyInstance(a[2]); }, {100001, 100002, 100101}, {}},
    };
    // Fills the second cache too, so both are clean before the first change and the "created" row
    // really reads old contents.
    Instance_GetDeactivatedList(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(all);
        EXPECT_EQ(Ids(Instance_GetActiveList(nullptr)), c.active);
        EXPECT_EQ(Ids(Instance_GetDeactivatedList(nullptr)), c.deactivated);
    }
}

TEST_F(InstanceListCacheTest, ADestructionMakesBothCachesDirty) {
    Start({0, 0});
    // One instance is deactivated and the other active, so the loop destroys one from each list
    // and expects both flags either way.
    all[0]->Deactivate();
    for (CInstance* inst : all) {
        SCOPED_TRACE(inst->id);
        Instance_GetActiveList(nullptr);
        Instance_GetDeactivatedList(nullptr);
        // Asking for both lists has just cleared the flags, so a flag found set after the
        // destruction can only come from it.
        ASSERT_FALSE(g_StepLists.activationChangedA || g_StepLists.activationChangedB);
        Command_DestroyInstance(inst);
        EXPECT_TRUE(g_StepLists.activationChangedA);
        EXPECT_TRUE(g_StepLists.activationChangedB);
    }
    EXPECT_TRUE(Ids(Instance_GetActiveList(nullptr)).empty());
    EXPECT_TRUE(Ids(Instance_GetDeactivatedList(nullptr)).empty());
}

TEST_F(InstanceListCacheTest, RegionWalksActivateAndDeactivateByPlace) {
    // Boxes 10x10 (or points without a sprite) at x = 0, 100, 200, 300; the region is
    // x 100..200, y 0..10, borders included.
    struct Case {
        const char* name;
        bool boxes;
        bool inside;
        std::vector<int> activated;     // when all start deactivated
        std::vector<int> deactivated;   // when all start active
    };
    const Case cases[] = {
        {"inside, boxes", true, true, {100002, 100003}, {100002, 100003}},
        {"outside, boxes", true, false, {100001, 100004}, {100001, 100004}},
        // Activation takes the position of an instance without sprite and mask; deactivation
        // always its box, here the point at its position.
        {"inside, positions only", false, true, {100002, 100003}, {100002, 100003}},
        {"outside, positions only", false, false, {100001, 100004}, {100001, 100004}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Start({0, 0, 0, 0}, c.boxes);
            for (CInstance* inst : all) inst->Deactivate();
            // The box at x = 200 only touches the region's right border and still counts as
            // inside. The box at 0 ends before 100 and the one at 300 starts past 200, so those
            // two are outside.
            Region(100, 0, 100, 10, c.inside);
            Instance_GetDeactivatedList(Instance_ActivateRegionTest);
            std::vector<int> got;
            for (CInstance* inst : all)
                if (!(inst->instFlags & INSTANCE_DEACTIVATED)) got.push_back(inst->id);
            EXPECT_EQ(got, c.activated);
            // The second half needs a fresh room with every instance active. The SetUp that
            // follows also leaves a world for the framework's own final TearDown.
            TearDown();
            SetUp();
            all.clear();
        }
        {
            Start({0, 0, 0, 0}, c.boxes);
            Region(100, 0, 100, 10, c.inside);
            Instance_GetActiveList(Instance_DeactivateRegionTest);
            std::vector<int> got;
            for (CInstance* inst : all)
                if (inst->instFlags & INSTANCE_DEACTIVATED) got.push_back(inst->id);
            EXPECT_EQ(got, c.deactivated);
            TearDown();
            SetUp();
            all.clear();
        }
    }
}

TEST_F(InstanceListCacheTest, ActivationByTarget) {
    // a, b (child of a), c, a.
    struct Case {
        const char* name;
        // Either an object index, an instance id or one of the negative special values -1, -2 and
        // -3.
        int target;
        bool firstActive;  // 100001 left active before the call
        std::vector<int> active;
    };
    const Case cases[] = {
        {"self", -1, false, {100001}},
        {"other", -2, false, {100002}},
        {"all", -3, false, {100001, 100002, 100003, 100004}},
        {"object with its children", 0, false, {100001, 100002, 100004}},
        {"child object alone", 1, false, {100002}},
        {"an id", 100003, false, {100003}},
        {"an id already active", 100001, true, {100001}},
        {"no such object", 17, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({0, 1, 2, 0});
        for (CInstance* inst : all) inst->Deactivate();
        if (c.firstActive) {
            all[0]->Activate();
            g_StepLists = StepLists{};  // settled: the activation is old news
        }
        const StepLists before = g_StepLists;
        // all[0] is passed as self and all[1] as other, hence 100001 for target -1 and 100002 for
        // -2. Target 0 also reaches 100002, whose object is a child of object 0.
        Instance_ActivateTarget(all[0], all[1], c.target);
        std::vector<int> got;
        for (CInstance* inst : all)
            if (!(inst->instFlags & INSTANCE_DEACTIVATED)) got.push_back(inst->id);
        EXPECT_EQ(got, c.active);
        if (c.firstActive) {
            // Nothing changed: no list was queued and no cache made dirty.
            EXPECT_EQ(g_StepLists.activationChanged, before.activationChanged);
            EXPECT_FALSE(g_StepLists.activationChangedA || g_StepLists.activationChangedB);
        }
        TearDown();
        SetUp();
        all.clear();
    }
}

TEST_F(InstanceListCacheTest, BoxDistance) {
    Start({0, 0});
    CInstance* a = all[0];
    CInstance* b = all[1];
    struct Case {
        const char* name;
        float bx, by;
        bool deactivateA;
        float distance;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Each axis gap loses its fraction before the root is taken: 13.7 - 10 = 3.7 counts as 3, and
    // gaps of 3 and 4 give 5. At 60010 both gaps are 60000, whose squares add up to 7.2e9, past
    // the 4.29e9 that 32 bits hold.
    const Case cases[] = {
        {"overlapping", 5, 5, false, 0},
        {"touching", 10, 0, false, 0},
        {"3.7 apart across", 13.7f, 0, false, 3},
        {"3.7 apart, b left of a", -13.7f, 0, false, 3},
        {"3 and 4 apart", 13, 14, false, 5},
        // 60,000 apart on both axes: the squares' sum needs more than 32 bits.
        {"far apart", 60010, 60010, false, 84852.812f},
        {"infinitely far", inf, 0, false, 2147483647.0f},
        {"a deactivated", 100, 0, true, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->SetPosition(0, 0);
        b->SetPosition(c.bx, c.by);
        if (c.deactivateA) a->Deactivate();
        EXPECT_FLOAT_EQ(Instance_BBoxDistance(a, b), c.distance);
        // Undoes the last row's deactivation. Otherwise the check of `a` against itself below
        // could pass just because `a` is deactivated.
        a->Activate();
    }
    // 1000000 is the answer when there is no pair to measure: the same instance twice, a null one
    // or, as in the table, a deactivated one.
    EXPECT_EQ(Instance_BBoxDistance(a, a), 1000000.0f);
    EXPECT_EQ(Instance_BBoxDistance(nullptr, b), 1000000.0f);
}

TEST_F(InstanceListCacheTest, ResultsOrderByDistance) {
    // The instances are null because only the distances matter to the order. The repeated 1 puts a
    // tie through the comparison.
    InstanceDistance d[] = {{nullptr, 5}, {nullptr, 1}, {nullptr, 3}, {nullptr, 1}};
    std::sort(std::begin(d), std::end(d), [](const InstanceDistance& x, const InstanceDistance& y) {
        // The comparison returns a sign, as for qsort, while std::sort wants "comes before".
        // Testing for less than 0 makes a tie false in both directions, as std::sort requires.
        return Instance_CompareByDistance(&x, &y) < 0;
    });
    EXPECT_EQ(d[0].distance, 1);
    EXPECT_EQ(d[3].distance, 5);
    const struct {
        float a, b;
        int result;
    } cases[] = {{1, 2, -1}, {2, 1, 1}, {2, 2, 0}};
    // Checks the exact values -1, 1 and 0, since the sort above depends only on the sign.
    for (const auto& c : cases) {
        InstanceDistance x{nullptr, c.a}, y{nullptr, c.b};
        EXPECT_EQ(Instance_CompareByDistance(&x, &y), c.result);
    }
}

}  // namespace
