/*
 * Tests the work the runner does between steps and around a game's life: deleting released objects
 * in spare time, filing depth changes in a room's active list, resetting run values, and advancing
 * image indices. Replaceable hooks stand in for the clock, layers, audio, window and options; they
 * record their calls in file-scope counters and vectors, which the tests compare with expected
 * values. These variables and the engine's own globals outlive a test, so the fixtures clear the
 * recorders before use and put the hooks back afterwards. The room tests first load generated game
 * data, then start the game, and only then change instances and call the function under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/console.h"
#include "script/global_variables.h"
#include "script/object_base.h"
#include "world/world_neighbours.h"
#include "world_fixture.h"

using namespace worldtest;

namespace {

// ---- deferred deletion in spare time --------------------------------------------------------

uint64_t g_fakeNow = 0;
int g_clockReads = 0;
// Each read moves the clock on by one microsecond.
uint64_t FakeClock()
{
    ++g_clockReads;
    return g_fakeNow++;
}

// Pushes new objects on the front of the free list of one kind, so the last one made becomes the
// head. The old head gets its back link here, which gives the later check on the remaining head
// something to verify. The lists take over the objects: they are deleted by the budgeted run or by
// Object_ReleaseFreeLists.
void Queue(int kind, int count)
{
    TWObjectBase** heads = Object_FreeListHeads();
    for (int i = 0; i < count; ++i) {
        auto* obj = new TWObjectBase(0, VALUE_UNSET);
        obj->objectKind = kind;
        obj->nextFree = heads[kind];
        if (heads[kind]) heads[kind]->prevFree = obj;
        heads[kind] = obj;
    }
}

struct BudgetCase {
    const char* name;
    uint64_t budget;
    int structs, properties;  // queued on kinds 0 and 4
    int structsLeft, propertiesLeft;
    // The part of the budget not spent, and 0 once it is overrun: 3 us spent of 2 must not wrap
    // round to a huge unsigned number.
    uint64_t returned;
};
// With the clock moving 1 us a read, the number of reads fixes the time spent. In the second row,
// 5 structs and 3 of the 10 properties make up the eight deletions before the first check, so 7
// properties stay. In the last row 20 deletions cost 3 us, and 100 - 3 = 97 comes back.
const BudgetCase kBudgetCases[] = {
    // The clock is read after eight deletions: with no budget the work stops there.
    {"no budget", 0, 20, 0, 12, 0, 0},
    // Lists are emptied in kind order; the list in progress keeps the rest.
    {"stops inside the second list", 0, 5, 10, 0, 7, 0},
    // Reads at 8 (1 us), 16 (2 us), 24 (3 us > 2): stop after 24.
    {"two microseconds", 2, 30, 0, 6, 0, 0},
    // Everything fits: reads at 8, 16 and the final one; three microseconds spent.
    {"enough time", 100, 10, 10, 0, 0, 97},
};

class DeferredFreeTest : public ::testing::TestWithParam<BudgetCase> {
protected:
    // Both the lists and the clock start from zero, since objects left by another test would use
    // up part of the eight deletions between reads and shift the expected counts.
    void SetUp() override
    {
        Object_ReleaseFreeLists();
        g_fakeNow = 0;
        g_clockReads = 0;
    }
    // Rows that run out of budget leave objects queued; they are deleted here so that they do not
    // reach the next test.
    void TearDown() override { Object_ReleaseFreeLists(); }
};

TEST_P(DeferredFreeTest, DeletesWithinTheBudget)
{
    const BudgetCase& c = GetParam();
    Queue(OBJECT_KIND_STRUCT, c.structs);
    Queue(OBJECT_KIND_PROPERTY, c.properties);
    EXPECT_EQ(Run_FreeDeferredObjects(c.budget, FakeClock), c.returned);
    EXPECT_EQ(Object_FreeListLength(OBJECT_KIND_STRUCT), c.structsLeft);
    EXPECT_EQ(Object_FreeListLength(OBJECT_KIND_PROPERTY), c.propertiesLeft);
    // Where a list was cut short, its remaining head must have no back link, as that link would
    // lead to an object already deleted.
    for (int kind : {OBJECT_KIND_STRUCT, OBJECT_KIND_PROPERTY})
        if (TWObjectBase* head = Object_FreeListHeads()[kind]) {
            EXPECT_EQ(head->prevFree, nullptr);
        }
}
// GoogleTest takes only letters, digits and underscores in these names, so "no budget" becomes
// "no_budget". The names must still differ after the replacement. The cast is needed because
// isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Budgets, DeferredFreeTest, ::testing::ValuesIn(kBudgetCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// ---- deferred list changes ----------------------------------------------------------------------

std::vector<std::pair<CRoom*, CInstance*>> g_layerMoves;
int g_particleCalls = 0, g_pollCalls = 0;

class DeferredListsTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        g_layerMoves.clear();
        g_particleCalls = g_pollCalls = 0;
        g_WorldNeighbours.Layer_OnInstanceDepthChanged = [](CRoom* r, CInstance* i) { g_layerMoves.push_back({r, i}); };
        g_WorldNeighbours.ParticleSystem_ApplyDepthChanges = [] { ++g_particleCalls; };
        g_WorldNeighbours.Audio_PollOggStreams = [] { ++g_pollCalls; };
    }
    // The hooks go back to their defaults before the base tear-down, so nothing it calls is
    // recorded any more.
    void TearDown() override
    {
        g_LayersMode = false;
        g_WorldNeighbours = WorldNeighbours{};
        WorldTest::TearDown();
    }
    // A room of three instances at depths 10, 20, 30; returns them in active-list order.
    std::vector<CInstance*> StartRoom()
    {
        pwtest::GameDataWriter w;
        w.AddObject(Obj("a", {}, -1, 10));
        w.AddObject(Obj("b", {}, -1, 20));
        w.AddObject(Obj("c", {}, -1, 30));
        pwtest::RoomDef r;
        r.name = "r";
        r.instances = {Inst(0, 100001), Inst(1, 100002), Inst(2, 100003)};
        w.AddRoom(r);
        w.header().roomOrder = {0};
        Load(w);
        // A fatal assertion inside Load returns only from Load, so the failure has to be looked
        // for here. The empty vector then stops a caller that checks the size.
        if (HasFatalFailure()) return {};
        StartGame();
        std::vector<CInstance*> order;
        // ASSERT macros cannot be used in a function that returns a value, so a missing room also
        // yields an empty vector.
        if (!g_RunRoom) return order;
        for (CInstance* i = g_RunRoom->activeFirst; i; i = i->roomNext) order.push_back(i);
        return order;
    }
};

TEST_F(DeferredListsTest, InLayersModeADepthChangeMovesBetweenLayersNotInTheList)
{
    std::vector<CInstance*> before = StartRoom();
    ASSERT_EQ(before.size(), 3u);
    g_LayersMode = true;
    CInstance* moved = before.front();
    // 1000 is above the other two depths, so filing by depth would take this instance from the
    // front of the list to its end. An unchanged order therefore proves that the list was left
    // alone.
    moved->depth = 1000;
    StepList_Append(g_StepLists.depthChanged, moved);
    UpdateActiveLists();
    ASSERT_EQ(g_layerMoves.size(), 1u);
    EXPECT_EQ(g_layerMoves[0].first, g_RunRoom);
    EXPECT_EQ(g_layerMoves[0].second, moved);
    std::vector<CInstance*> after;
    for (CInstance* i = g_RunRoom->activeFirst; i; i = i->roomNext) after.push_back(i);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(g_StepLists.depthChanged.empty());
}

// However many depths one step changes, the step's end files them as if each walked in from the
// list's end in turn: after every depth not above its own, equal depths in the order they came.
// The list is checked against that walk done on a copy, and equal neighbours against their stamps.
TEST_F(DeferredListsTest, ManyDepthChangesAreFiledAsOneAfterTheOther)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* label;
        int moved;          // every third of the 60 made, from the last made back
        float listNan = 0;  // when not 0, one instance left in place stands at a depth not a number
        bool movedNan = false;
    };
    const Case rows[] = {
        {"eight", 8},
        {"sixteen", 16},
        {"twenty", 20},
        {"one in the list not a number", 20, nan},
        {"one moved to a depth not a number", 20, 0, true},
    };
    for (const Case& c : rows) {
        SCOPED_TRACE(c.label);
        // GoogleTest has set the fixture up for the first row only; later rows need a fresh world,
        // without the instances and stamps of the row before.
        if (&c != rows) {
            TearDown();
            SetUp();
        }
        StartRoom();
        ASSERT_NE(g_RunRoom, nullptr);
        g_LayersMode = false;  // the list follows depths
        std::vector<CInstance*> made;
        // The depths repeat as 0, 2, 4, 1, 3, twelve instances to each, so ties are common and
        // their order is put to the test.
        for (int i = 0; i < 60; ++i) made.push_back(g_RunRoom->CreateInstanceDepth(0, 0, (i * 7) % 5, 0));
        // NaN is unequal to 0, so this holds for the row that asks for it. Index 1 is not among
        // the moved ones, whose indices 59, 56, ... 2 all leave remainder 2 when divided by 3. It
        // is filed in an update of its own, so it already stands in the list when the others move.
        if (c.listNan != 0) {
            made[1]->depth = c.listNan;
            StepList_Append(g_StepLists.depthChanged, made[1]);
            UpdateActiveLists();
        }
        std::vector<CInstance*> queue;
        for (int k = 0; k < c.moved; ++k) {
            // At most 20 can be moved: k = 19 gives index 2, and one more would go below zero.
            CInstance* inst = made[static_cast<size_t>(59 - 3 * k)];
            // The new depths repeat as 0, 3, 2, 1, so moved instances tie with each other as well
            // as with those that stayed.
            inst->depth = c.movedNan && k == 5 ? nan : static_cast<float>((k * 3) % 4);
            queue.push_back(inst);
            StepList_Append(g_StepLists.depthChanged, inst);
        }
        // The walk, on a copy: (instance, depth filed at).
        std::vector<std::pair<CInstance*, float>> want;
        // The instances left in place keep their order and count with the depth they were filed
        // at. The queued ones are taken out first, so none of them is compared with its own old
        // place or with one still waiting.
        for (CInstance* i = g_RunRoom->activeFirst; i; i = i->roomNext)
            if (std::find(queue.begin(), queue.end(), i) == queue.end()) want.emplace_back(i, i->sortedDepth);
        for (CInstance* inst : queue) {
            // The strict comparison puts an instance behind its equals. It is also false whenever
            // NaN is on either side: an instance with a NaN depth stays at the end, and a NaN
            // entry stops whichever instance reaches it, even one with a lower depth than those
            // further forward.
            size_t at = want.size();
            while (at > 0 && inst->depth < want[at - 1].second) --at;
            want.insert(want.begin() + static_cast<std::ptrdiff_t>(at), {inst, inst->depth});
        }
        UpdateActiveLists();
        std::vector<CInstance*> got, wanted;
        for (CInstance* i = g_RunRoom->activeFirst; i; i = i->roomNext) {
            got.push_back(i);
            // Two NaN depths are not equal, so such neighbours are not compared by stamp.
            if (i->roomNext && i->sortedDepth == i->roomNext->sortedDepth) {
                EXPECT_LT(i->filedStamp, i->roomNext->filedStamp);
            }
        }
        for (const auto& w : want) wanted.push_back(w.first);
        EXPECT_EQ(got, wanted);
        // The count and the tail pointer are kept apart from the links, so a correct forward walk
        // alone would not show that they were updated.
        EXPECT_EQ(g_RunRoom->activeCount, static_cast<int32_t>(got.size()));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(g_RunRoom->activeLast, got.back());
    }
}

TEST_F(DeferredListsTest, EveryApplyPassesTheParticleDepthsAndTheStreamPoll)
{
    StartRoom();
    // Starting the game may already have called these hooks, so only the increase over one update
    // is checked.
    const int particles = g_particleCalls, polls = g_pollCalls;
    UpdateActiveLists();
    EXPECT_EQ(g_particleCalls, particles + 1);
    EXPECT_EQ(g_pollCalls, polls + 1);
}

// ---- run globals --------------------------------------------------------------------------------

int g_collections = 0;

// Checks both the values after a reset and its order: collection first, then deletion. The free
// lists are emptied before three objects are queued, so the hook can expect exactly three. There
// is no fixture here, so the test puts the hooks back itself.
TEST(RunGlobals, ResetReleasesCaptionsAndDeletesReleasedObjects)
{
    Run_InitCaptions();
    ASSERT_EQ(RValue_Kind(&g_GameGlobals.captionHealth), VALUE_STRING);
    g_RunGlobals.gameId = 7;
    g_GameInfo.gameId = 7;
    Object_ReleaseFreeLists();
    Queue(OBJECT_KIND_STRUCT, 3);
    g_collections = 0;
    g_WorldNeighbours.GC_CollectAll = [] {
        // The collection runs before the released objects are deleted.
        EXPECT_EQ(Object_FreeListLength(OBJECT_KIND_STRUCT), 3);
        ++g_collections;
    };
    Run_ResetGlobals();
    g_WorldNeighbours = WorldNeighbours{};
    EXPECT_EQ(g_collections, 1);
    EXPECT_EQ(Object_FreeListLength(OBJECT_KIND_STRUCT), 0);
    EXPECT_EQ(RValue_Kind(&g_GameGlobals.captionHealth), VALUE_UNDEFINED);
    EXPECT_EQ(g_RunGlobals.gameId, 0);
    EXPECT_EQ(g_GameInfo.gameId, 0);
    // The reset left the captions undefined; they are set again for the tests that run later.
    Run_InitCaptions();
}

}  // namespace

namespace {

// ---- game preparation and end -------------------------------------------------------------------

std::vector<int> g_cursors;
std::vector<double> g_rates;
int g_gpuResets = 0, g_effectResets = 0;
bool g_showCursor = true;

class PrepareAndEndTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        g_cursors.clear();
        g_rates.clear();
        g_gpuResets = g_effectResets = 0;
        g_showCursor = true;
        g_WorldNeighbours.Window_SetCursor = [](int index) { g_cursors.push_back(index); };
        g_WorldNeighbours.OptionShowCursor = [] { return g_showCursor; };
        g_WorldNeighbours.OptionDrawColour = [] { return 0x00FF8000u; };
        g_WorldNeighbours.HeaderGameSpeed = [] { return 30.0; };
        g_WorldNeighbours.GPUState_Reset = [] { ++g_gpuResets; };
        g_WorldNeighbours.EffectsManager_Reset = [] { ++g_effectResets; };
        // Copied after the base set-up, so the tear-down gives back whatever hooks were in force
        // then, not just defaults.
        savedHooks = g_WorldHooks;
        g_WorldHooks.setFPS = [](double rate) { g_rates.push_back(rate); };
    }
    void TearDown() override
    {
        g_LayersMode = false;
        g_WorldNeighbours = WorldNeighbours{};
        g_WorldHooks = savedHooks;
        g_DrawColour = 0xFF000000u;
        g_DrawAlpha = 255;
        WorldTest::TearDown();
    }
    WorldHooks savedHooks;
};

// Each round first puts in values that differ from the expected ones, so a value the call leaves
// alone shows up. The draw colour is also set anew, because a round with layers replaces it.
// Comparing whole vectors checks the number of calls too: one cursor call each round, and no rate
// call without layers.
TEST_F(PrepareAndEndTest, PrepareResetsTheRunValuesAndSelectsTheCursorByTheOption)
{
    struct Case {
        bool layers, showCursor;
        int cursor;
    };
    for (const Case c : {Case{false, true, 0}, Case{false, false, -1}, Case{true, true, 0}}) {
        g_cursors.clear();
        g_rates.clear();
        g_DrawColour = 0xFF000000u;
        g_LayersMode = c.layers;
        g_showCursor = c.showCursor;
        g_GameGlobals.score = 5;
        g_GameGlobals.lives = 3;
        g_GameGlobals.cursorSprite = 2;
        g_GameGlobals.transitionKind = 4;
        g_RunGlobals.frameCounter = 99;
        Run_Prepare();
        EXPECT_EQ(g_GameGlobals.score, 0);
        EXPECT_EQ(g_GameGlobals.lives, -1);
        EXPECT_EQ(g_GameGlobals.cursorSprite, -1);
        EXPECT_EQ(g_GameGlobals.transitionKind, 0);
        EXPECT_EQ(g_RunGlobals.frameCounter, 0);
        EXPECT_EQ(g_cursors, std::vector<int>{c.cursor});
        // Only games with layers take the frame rate and draw colour from the game data.
        EXPECT_EQ(g_rates, c.layers ? std::vector<double>{30.0} : std::vector<double>{});
        EXPECT_EQ(g_DrawColour, c.layers ? 0x00FF8000u : 0xFF000000u);
    }
}

TEST_F(PrepareAndEndTest, EndGameShowsTheCursorAndResetsTheTextState)
{
    // A lambda that captures nothing can reach a local variable only if it is static. Being static
    // it keeps its value when the test is repeated, hence the separate reset.
    static int textResets;
    textResets = 0;
    g_WorldNeighbours.GR_Text_Reset = [] { ++textResets; };
    EXPECT_EQ(Run_EndGame(), 0);
    EXPECT_EQ(g_cursors, std::vector<int>{0});
    EXPECT_EQ(textResets, 1);
    EXPECT_EQ(g_gpuResets, 1);
    EXPECT_EQ(g_effectResets, 1);
}

}  // namespace

namespace {

// ---- image animation ----------------------------------------------------------------------------

struct AnimationCase {
    const char* name;
    bool layers;
    int speedType;
    float playbackSpeed;
    double gameSpeed;
    float imageSpeed, start;
    float after;
    int animationEnds;
};
// With layers, type 1 adds playback speed times image speed: 2 * 0.5 = 1. Type 0 also divides by
// the game speed: 15 / 30 * 1 = 0.5, and a game speed of 0 leaves the index where it was. The
// sprite has four frames, so 3 + 2 = 5 wraps to 1, and 0.5 - 1 = -0.5 wraps to 3.5, with one event
// each.
const AnimationCase kAnimationCases[] = {
    {"without layers the sprite's rate is not used", false, 0, 15, 30, 1, 0, 1, 0},
    {"frames per game frame", true, 1, 2, 30, 0.5f, 0, 1, 0},
    {"frames per second", true, 0, 15, 30, 1, 0, 0.5f, 0},
    {"frames per second without a game speed", true, 0, 15, 0, 1, 1, 1, 0},
    {"passing the last frame wraps with Animation End", true, 1, 2, 30, 1, 3, 1, 1},
    {"going below zero wraps with Animation End", true, 0, 30, 30, -1, 0.5f, 3.5f, 1},
};

int g_animationEnds = 0;

class AnimationTest : public WorldTest, public ::testing::WithParamInterface<AnimationCase> {
protected:
    void TearDown() override
    {
        g_LayersMode = false;
        g_WorldNeighbours = WorldNeighbours{};
        // Frees the sprite the test added, so that the table is empty for the next row.
        Sprite_FreeAll();
        WorldTest::TearDown();
    }
};

// Runs a single animation update on one instance. The sprite, speed and index are set only after
// the game has started, so the start cannot change the values the row begins with.
TEST_P(AnimationTest, ImageIndexFollowsTheSpriteRate)
{
    const AnimationCase& c = GetParam();
    pwtest::GameDataWriter w;
    // The object declares the Animation End event in the game data, and the handler that counts it
    // is attached after loading.
    w.AddObject(Obj("a", {{EVENT_OTHER, OTHER_ANIMATION_END}}));
    pwtest::RoomDef r;
    r.name = "r";
    r.instances = {Inst(0, 100001)};
    w.AddRoom(r);
    w.header().roomOrder = {0};
    Load(w);
    ASSERT_FALSE(HasFatalFailure());
    g_animationEnds = 0;
    On(0, EVENT_OTHER, OTHER_ANIMATION_END, [](CInstance*) { ++g_animationEnds; });
    StartGame();
    ASSERT_NE(g_RunRoom, nullptr);
    CInstance* inst = g_RunRoom->activeFirst;
    ASSERT_NE(inst, nullptr);

    static double gameSpeed;
    gameSpeed = c.gameSpeed;
    g_WorldNeighbours.GameSpeed = [] { return gameSpeed; };
    auto* sprite = new CSprite;  // the table owns it
    sprite->frameCount = 4;
    sprite->playbackSpeedType = c.speedType;
    sprite->playbackSpeed = c.playbackSpeed;
    inst->spriteIndex = Sprite_Add(sprite);
    g_LayersMode = c.layers;
    inst->imageSpeed = c.imageSpeed;
    inst->imageIndex = c.start;
    Instance_UpdateAnimation(inst);
    EXPECT_FLOAT_EQ(inst->imageIndex, c.after);
    EXPECT_EQ(g_animationEnds, c.animationEnds);
    // The tear-down frees the sprite table before the world, so the instance must not go on naming
    // a sprite in it.
    inst->spriteIndex = -1;
}
INSTANTIATE_TEST_SUITE_P(Rates, AnimationTest, ::testing::ValuesIn(kAnimationCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

}  // namespace
