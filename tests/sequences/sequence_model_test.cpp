/*
 * Checks the object model under sequences and animation curves: change stamps, the values new
 * objects start with, and which objects live or die when a sequence is freed or a collection runs.
 * Each test builds its objects through the global managers, Track_Create or plain new, and the
 * fixture empties the managers and the heap around it. Lifetime is judged from outside, by asking
 * whether the heap still holds an address, whether a track id still resolves and what the managers
 * count.
 */
#include "sequences/keyframes.h"
#include "sequences/sequence_fixture.h"

namespace {

using SequenceModel = SequenceTest;

TEST_F(SequenceModel, StampsOfNewObjectsAndMarkChanged)
{
    auto* p = new CCurvePoint();
    // A new object takes the counter's current value and leaves the counter one higher. The
    // comparison is strict: with a stamp of 7, the point is changed since 6 but not since 7.
    const int32_t born = p->changeStamp;
    EXPECT_EQ(born + 1, Sequence_ChangeCounter());
    EXPECT_TRUE(p->IsChangedSince(born - 1));
    EXPECT_FALSE(p->IsChangedSince(born));
    const int32_t a = p->MarkChanged();
    const int32_t first = p->changeStamp;
    const int32_t b = p->MarkChanged();
    EXPECT_GT(p->changeStamp, first);
    EXPECT_GT(b, a);
    EXPECT_NE(p->serial, (new CCurvePoint())->serial);
}

TEST_F(SequenceModel, ChangeOfAPointReachesItsCurveInOneQuery)
{
    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    CAnimCurveChannel* ch = MakeChannel(0, 16, {{0, 0}, {1, 1}});
    auto** chans = static_cast<CAnimCurveChannel**>(MemoryManager::Alloc(sizeof(void*), __FILE__, __LINE__, true));
    chans[0] = ch;
    curve->SetChannels(chans, 1);
    // Read before the point is marked, so the later query has an older stamp to compare with.
    const int32_t old = curve->changeStamp;
    ch->Evaluate(0.5f);
    ch->points[1]->MarkChanged();
    EXPECT_GT(ch->points[1]->changeStamp, old);
    // This query has to come before the equality checks below: after one call, curve, channel and
    // point are expected to share the point's new stamp.
    EXPECT_TRUE(curve->IsChangedSince(old));
    EXPECT_EQ(curve->changeStamp, ch->points[1]->changeStamp);
    EXPECT_EQ(ch->changeStamp, ch->points[1]->changeStamp);
}

TEST_F(SequenceModel, DefaultsAndKindsOfNewObjects)
{
    CSequence* s = g_SequenceManager.NewSequence();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->objectKind, 8);
    EXPECT_EQ(s->loopmode, 0);
    EXPECT_EQ(s->playbackSpeed, 30.0f);
    EXPECT_EQ(s->playbackSpeedType, 0);
    EXPECT_EQ(s->volume, 1.0f);
    EXPECT_EQ(s->tracks, nullptr);
    EXPECT_EQ(s->messageEventKeyframes->count, 0);
    EXPECT_EQ(s->momentKeyframes->count, 0);
    EXPECT_STREQ(s->className, "Sequence");
    for (const char* member : kSequenceEventMembers) {
        RValue* v = s->FindVarByName(member);
        ASSERT_NE(v, nullptr) << member;
        EXPECT_EQ(v->val, -1.0) << member;
    }
    CSequenceInstance* in = g_SequenceManager.NewInstance();
    EXPECT_EQ(in->objectKind, 9);
    // The field holds a sequence's index in the manager, not a pointer, so -1 means none is
    // assigned yet.
    EXPECT_EQ(in->sequence, -1);
    EXPECT_EQ(in->headDirection, 1.0f);
    EXPECT_EQ(in->speedScale, 1.0f);
    EXPECT_EQ(in->volume, 1.0f);
    EXPECT_EQ(in->elementID, -1);
    EXPECT_FALSE(in->paused);
    EXPECT_FALSE(in->finished);

    struct Kind {
        CSequenceBaseClass* obj;
        int kind;
        const char* cls;
    };
    // Kinds are shared, 16 by both keys and 10 by both tracks, so the class name is checked as
    // well to tell them apart.
    const Kind kinds[] = {
        {new TrackEvalNode(), 18, "SequenceEvalNode"},  {new CAnimCurveChannel(), 12, "AnimationCurveChannel"},
        {new CCurvePoint(), 13, "CurvePoint"},          {new CRealTrackKey(), 16, "SequenceRealKeyframeData"},
        {new CMomentEventKey(), 16, "SequenceKeyframeData"}, {new CKeyFrameStore<CBoolTrackKey>(), 14, "SequenceKeyframeStore"},
        {Track_Create(kTrackColour), 10, "SequenceColourTrack"}, {Track_Create(kTrackGroup), 10, "SequenceTrack"},
    };
    for (const Kind& k : kinds) {
        EXPECT_EQ(k.obj->objectKind, k.kind) << k.cls;
        EXPECT_STREQ(k.obj->className, k.cls);
    }
    // Index 4 is the CMomentEventKey entry; reordering the table would point this check at another
    // object.
    EXPECT_EQ(kinds[4].obj->FindVarByName("event")->val, -1.0);
}

// With the collector off a sequence deletes its stores and tracks and a track its owned
// curves; with it on, freeing only lets the root go and the collector frees the rest.
TEST_F(SequenceModel, OwnershipWithTheCollectorOnAndOff)
{
    for (bool collector : {false, true}) {
        g_GCEnabled = collector;
        CSequence* s = g_SequenceManager.NewSequence();
        CSequenceBaseTrack* t = Track_Create(kTrackReal);
        CAnimCurve* owned = g_AnimCurveManager.NewCurve();
        t->AddOwnedCurve(owned);
        s->AddTrack(t);
        // The id and the store pointer are saved before the free, because with the collector off
        // the track and sequence are already deleted when the checks run.
        const int32_t id = t->id;
        auto* store = s->messageEventKeyframes;
        g_SequenceManager.FreeSequence(s);
        EXPECT_EQ(g_SequenceManager.sequenceCount, 0);
        if (!collector) {
            EXPECT_FALSE(script_test::GC_Holds(t));
            EXPECT_FALSE(script_test::GC_Holds(store));
            EXPECT_FALSE(script_test::GC_Holds(owned));
            EXPECT_EQ(Track_Find(id), nullptr);
            EXPECT_EQ(g_AnimCurveManager.count, 0);
        } else {
            EXPECT_TRUE(script_test::GC_Holds(s));
            GC_CollectAll();
            EXPECT_FALSE(script_test::GC_Holds(s));
            EXPECT_FALSE(script_test::GC_Holds(t));
            EXPECT_FALSE(script_test::GC_Holds(store));
            EXPECT_EQ(Track_Find(id), nullptr);
            EXPECT_EQ(g_AnimCurveManager.count, 0);
        }
    }
}

TEST_F(SequenceModel, ManagedObjectsSurviveCollectionsWithWhatTheyReach)
{
    CSequence* s = g_SequenceManager.NewSequence();
    CSequenceBaseTrack* t = Track_Create(kTrackGraphic);
    s->AddTrack(t);
    CSequenceBaseTrack* sub = Track_Create(kTrackReal);
    t->AddTrack(sub);
    // The test adds no root of its own: the manager has to keep the sequence, and through it the
    // track, the sub-track and its key store. The second pass covers objects that have already
    // survived one.
    GC_CollectAll();
    GC_CollectAll();
    EXPECT_TRUE(script_test::GC_Holds(s));
    EXPECT_TRUE(script_test::GC_Holds(t));
    EXPECT_TRUE(script_test::GC_Holds(sub));
    EXPECT_TRUE(script_test::GC_Holds(static_cast<CSequenceRealTrack*>(sub)->keyframes));
    EXPECT_EQ(Track_Find(sub->id), sub);
}

}  // namespace
