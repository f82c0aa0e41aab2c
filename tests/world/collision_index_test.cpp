// The collision index and the collision stage, with native events (no bytecode): pairs and
// their events frame after frame, solid rollback, the queue of precise animated instances,
// the purge's rebuild, and the tree's bookkeeping (no entry outlives its instance, a search
// never edits the tree).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "world/collision_index.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

// Every datum of the tree (leaf entries), by walking its nodes.
void Entries(const CollisionTree::Node* node, std::vector<CInstance*>* out) {
    for (int i = 0; i < node->count; ++i) {
        if (node->IsLeaf()) out->push_back(node->branch[i].data);
        else Entries(node->branch[i].child, out);
    }
}
std::vector<CInstance*> TreeEntries() {
    std::vector<CInstance*> out;
    if (g_CollisionTree) Entries(g_CollisionTree->Root(), &out);
    return out;
}
bool InTree(CInstance* inst) {
    const std::vector<CInstance*> all = TreeEntries();
    return std::find(all.begin(), all.end(), inst) != all.end();
}

class CollisionIndexTest : public WorldTest {
protected:
    void TearDown() override {
        WorldTest::TearDown();
        Sprite_FreeAll();
        g_TreeHoldsAll = false;
    }
    // A 16x16 box sprite (frames, precise as asked).
    static int BoxSprite(int frames = 1, bool precise = false) {
        auto* s = new CSprite;  // the table owns it
        s->width = s->height = 16;
        s->bboxRight = s->bboxBottom = 15;
        s->frameCount = frames;
        s->precise = precise;
        return Sprite_Add(s);
    }
    // The collision event (4, other) of `object` logs "self:other" by instance id and runs
    // `then` with both.
    void OnCollision(int object, int other, std::function<void(CInstance*, CInstance*)> then = nullptr) {
        CObject* obj = Object_Find(object);
        ASSERT_NE(obj, nullptr);
        CEvent* e = obj->GetOwnEvent(EVENT_COLLISION, other);
        ASSERT_NE(e, nullptr);
        handlers.push_back(std::make_unique<Handler>(Handler{this, std::move(then)}));
        e->native = [](CInstance* self, CInstance* o, void* user) {
            auto* h = static_cast<Handler*>(user);
            h->test->log.push_back(std::to_string(self->id) + ":" + std::to_string(o ? o->id : -1));
            if (h->then) h->then(self, o);
        };
        e->nativeUser = handlers.back().get();
    }
    // Objects 0 "a" and 1 "b" (collision events as asked, b solid as asked), the room holding
    // their instances 100001 (a) and 100002 (b) at the given places, all with box sprites.
    void StartPair(bool aHasEvent, bool bHasEvent, bool bSolid, int ax, int bx) {
        GameDataWriter w;
        auto a = Obj("a", aHasEvent ? std::vector<std::pair<int, int>>{{EVENT_COLLISION, 1}} : std::vector<std::pair<int, int>>{});
        auto b = Obj("b", bHasEvent ? std::vector<std::pair<int, int>>{{EVENT_COLLISION, 0}} : std::vector<std::pair<int, int>>{});
        b.solid = bSolid;
        w.AddObject(a);
        w.AddObject(b);
        pwtest::RoomDef r;
        r.instances = {Inst(0, 100001, ax, 0), Inst(1, 100002, bx, 0)};
        w.AddRoom(r);
        w.header().roomOrder = {0};
        w.header().lastInstanceId = 100100;
        Load(w);
        Sprite_FreeAll();
        sprite = BoxSprite();
        StartGame();
        A = Instance_Find(100001);
        B = Instance_Find(100002);
        ASSERT_TRUE(A && B);
        A->SetSpriteIndex(sprite);
        B->SetSpriteIndex(sprite);
        if (aHasEvent) OnCollision(0, 1);
        if (bHasEvent) OnCollision(1, 0);
    }
    struct Handler {
        CollisionIndexTest* test;
        std::function<void(CInstance*, CInstance*)> then;
    };
    std::vector<std::unique_ptr<Handler>> handlers;
    int sprite = -1;
    CInstance* A = nullptr;
    CInstance* B = nullptr;
};

TEST_F(CollisionIndexTest, PairsPerformTheirEventsFrameAfterFrame) {
    struct Case {
        const char* name;
        bool aHasEvent, bHasEvent;
        int bx;
        std::vector<std::string> even, odd;  // the events of even and odd frames, in order
    };
    const Case cases[] = {
        // Neither moves; each performed pair queues the found instance for the next stage,
        // which searches next: the searching side, whose event comes first, alternates.
        // B was queued last, so it searches first.
        {"both have events", true, true, 8, {"100002:100001", "100001:100002"}, {"100001:100002", "100002:100001"}},
        {"only b has one", false, true, 8, {"100002:100001"}, {"100002:100001"}},
        {"only a has one", true, false, 8, {"100001:100002"}, {"100001:100002"}},
        {"touching edges are apart", true, true, 16, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartPair(c.aHasEvent, c.bHasEvent, false, 0, c.bx);
        for (int frame = 0; frame < 4; ++frame) {
            Frame();
            EXPECT_EQ(TakeLog(), frame % 2 ? c.odd : c.even) << "frame " << frame;
            // Apart, the pair queues nobody again: no search after the first frame.
            if (c.even.empty()) {
                EXPECT_EQ(Collision_PairCount(), frame == 0 ? 1 : 0);
            }
            // Found from one side only: the other searched later in the stage, or not at all.
            if (!c.even.empty()) {
                EXPECT_EQ(Collision_PairCount(), 1);
            }
        }
        TearDown();
        SetUp();
    }
}

TEST_F(CollisionIndexTest, ASolidMoverEndsAtItsPreviousPlaceUnlessItsEventTurnsItAway) {
    struct Case {
        const char* name;
        float turnTo;  // the hspeed a's event gives it (NaN: left alone)
        float x;       // a's x after the frame of the collision
    };
    const Case cases[] = {
        {"still colliding with its speed", std::numeric_limits<float>::quiet_NaN(), 0},
        {"turned back", -4, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartPair(true, false, true, 0, 18);
        OnCollision(0, 1, [&](CInstance* self, CInstance*) {
            if (!std::isnan(c.turnTo)) self->hspeed = c.turnTo;
        });
        A->hspeed = 4;  // one step brings its box (4..19) over the wall's (18..33)
        Frame();
        EXPECT_EQ(TakeLog(), std::vector<std::string>{"100001:100002"});
        EXPECT_EQ(A->x, c.x);
        EXPECT_EQ(B->x, 18.0f);
        TearDown();
        SetUp();
    }
}

TEST_F(CollisionIndexTest, AnInstanceDestroyedByAnEarlierPairIsSkippedByLaterOnes) {
    GameDataWriter w;
    w.AddObject(Obj("a", {{EVENT_COLLISION, 1}}));
    w.AddObject(Obj("b", {}));
    pwtest::RoomDef r;
    r.instances = {Inst(0, 100001, 0, 0), Inst(1, 100002, 4, 0), Inst(1, 100003, 8, 0)};
    w.AddRoom(r);
    w.header().roomOrder = {0};
    w.header().lastInstanceId = 100100;
    Load(w);
    Sprite_FreeAll();
    const int s = BoxSprite();
    StartGame();
    for (int id : {100001, 100002, 100003}) Instance_Find(id)->SetSpriteIndex(s);
    // The first event destroys every other b.
    OnCollision(0, 1, [](CInstance*, CInstance* other) {
        for (int id : {100002, 100003})
            if (CInstance* i = Instance_Find(id); i != other) Command_DestroyInstance(i);
    });
    Frame();
    EXPECT_EQ(Collision_PairCount(), 2);
    EXPECT_EQ(TakeLog().size(), 1u);
}

TEST_F(CollisionIndexTest, PreciseAnimatedInstancesStayQueued) {
    struct Case {
        const char* name;
        int frames;
        bool precise;
        bool staysQueued;
    };
    const Case cases[] = {
        {"precise, two frames", 2, true, true},
        {"precise, one frame", 1, true, false},
        {"not precise, two frames", 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartPair(true, false, false, 0, 100);
        const int s = BoxSprite(c.frames, c.precise);
        A->SetSpriteIndex(s);
        Frames(3);  // nothing moves after the first
        EXPECT_EQ(A->collisionLink.owner == &g_CollisionList, c.staysQueued);
        EXPECT_EQ(B->collisionLink.owner, nullptr);  // plain box: off the queue after its search
        TearDown();
        SetUp();
    }
}

TEST_F(CollisionIndexTest, APurgeOfManyDestroyedInstancesRebuildsTheTree) {
    struct Case {
        int destroyed;
        bool rebuilt;
    };
    for (const Case& c : {Case{250, false}, Case{251, true}}) {
        SCOPED_TRACE(c.destroyed);
        StartPair(true, false, false, 0, 1000);
        std::vector<CInstance*> made;
        for (int i = 0; i < 300; ++i) {
            CInstance* inst = Command_CreateInstanceDepth(0, static_cast<float>(i * 20), 100, 0);
            ASSERT_NE(inst, nullptr);
            inst->SetSpriteIndex(sprite);
            made.push_back(inst);
        }
        Frame();
        // A stranger entry: only a tree built anew from the room forgets it.
        CInstance* stranger = CInstance::Create(-500, -500, 199999, -1, false);
        const float at[2] = {-500, -500};
        g_CollisionTree->Insert(at, at, stranger);
        for (int i = 0; i < c.destroyed; ++i) Command_DestroyInstance(made[static_cast<size_t>(i)]);
        Frame();
        EXPECT_EQ(InTree(stranger), !c.rebuilt);
        if (!c.rebuilt) g_CollisionTree->Remove(at, at, stranger, true);
        delete stranger;
        // Either way the tree holds exactly the live qualifying instances.
        std::vector<CInstance*> live(made.begin() + c.destroyed, made.end());
        live.push_back(A);
        live.push_back(B);  // a's event names b, so b's instances belong in the tree too
        std::vector<CInstance*> entries = TreeEntries();
        std::sort(entries.begin(), entries.end());
        std::sort(live.begin(), live.end());
        EXPECT_EQ(entries, live);
        TearDown();
        SetUp();
    }
}

TEST_F(CollisionIndexTest, NoTreeEntryOutlivesItsInstance) {
    struct Case {
        const char* name;
        std::function<void(CInstance* a, CInstance* b)> change;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"moved to NaN", [nan](CInstance* a, CInstance*) { a->SetPosition(nan, 0); }},
        {"scaled to infinity",
         [](CInstance* a, CInstance*) { a->SetImageXScale(std::numeric_limits<float>::infinity()); }},
        // The copy must not take the source's membership (out of the tree) for its own.
        {"copied from an instance out of the tree", [](CInstance* a, CInstance* b) { a->CopyFrom(b, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartPair(true, false, false, 0, 100);
        Frame();
        ASSERT_TRUE(InTree(A));
        // The same id and object, never entered into the tree.
        CInstance* outside = CInstance::Create(0, 0, A->id, A->objectIndex, false);
        outside->SetSpriteIndex(sprite);
        c.change(A, outside);
        delete outside;
        Frame();
        g_RunRoom->UnlinkInstance(A);
        delete A;
        EXPECT_FALSE(InTree(A));
        A = nullptr;
        TearDown();
        SetUp();
    }
}

bool RecomputeInside(CInstance* found, void* context) {
    auto* inst = static_cast<CInstance*>(context);
    if (found != inst) return true;
    inst->SetPosition(500, 500);
    inst->ComputeBoundingBox(true);  // as a shape test would with a stale box
    return true;
}

TEST_F(CollisionIndexTest, ABoxRecomputedInsideASearchWaitsOnTheMovedList) {
    StartPair(true, false, false, 0, 100);
    Frame();
    ASSERT_TRUE(InTree(A));
    const float min[2] = {0, 0}, max[2] = {15, 15};
    g_CollisionTree->Search(min, max, RecomputeInside, A);
    // The tree still has the old place; the instance waits for the next refresh.
    std::vector<CInstance*> found;
    g_CollisionTree->Search(min, max, [](CInstance* i, void* out) {
        static_cast<std::vector<CInstance*>*>(out)->push_back(i);
        return true;
    }, &found);
    EXPECT_EQ(found, std::vector<CInstance*>{A});
    EXPECT_EQ(A->movedLink.owner, &g_MovedList);
    Collision_UpdateMovedInstances();
    const float min2[2] = {500, 500}, max2[2] = {515, 515};
    found.clear();
    g_CollisionTree->Search(min2, max2, [](CInstance* i, void* out) {
        static_cast<std::vector<CInstance*>*>(out)->push_back(i);
        return true;
    }, &found);
    EXPECT_EQ(found, std::vector<CInstance*>{A});
    EXPECT_EQ(A->movedLink.owner, nullptr);
}

TEST_F(CollisionIndexTest, ThePairArrayKeepsItsStorageFromFrameToFrame) {
    StartPair(true, true, false, 0, 8);
    Frame();
    const CollisionPair* pairs = Collision_Pairs();
    EXPECT_EQ(Collision_PairCapacity(), 64);
    Frames(5);
    EXPECT_EQ(Collision_Pairs(), pairs);
    EXPECT_EQ(Collision_PairCapacity(), 64);
}

TEST_F(CollisionIndexTest, ResettingTheTreeEmptiesTheListsAndMembership) {
    StartPair(true, false, false, 0, 100);
    Frame();
    A->SetPosition(3, 3);
    ASSERT_EQ(A->movedLink.owner, &g_MovedList);
    ASSERT_TRUE(A->instFlags & INSTANCE_IN_COLLISION_TREE);
    Collision_ResetTree();
    EXPECT_EQ(A->movedLink.owner, nullptr);
    EXPECT_EQ(A->collisionLink.owner, nullptr);
    EXPECT_EQ(A->movedLink.next, &A->movedLink);
    EXPECT_EQ(g_MovedList.next, &g_MovedList);
    EXPECT_EQ(g_CollisionList.next, &g_CollisionList);
    EXPECT_FALSE(A->instFlags & INSTANCE_IN_COLLISION_TREE);
    EXPECT_TRUE(TreeEntries().empty());
}

}  // namespace
