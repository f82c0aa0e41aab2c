/*
 * Tests the managers that hold sequences, instances and animation curves in indexed slots,
 * together with the path-keyed map that keeps audio state per track. Objects are created through
 * the global managers, then looked up, freed and moved while indices, counts and capacities are
 * checked. The last two tests follow cleanup: freeing an instance must release its sounds and
 * emitters, and the global teardown must leave the managers empty.
 */
#include "core/global_objects.h"
#include "sequences/sequence_fixture.h"
#include "sequences/sequence_audio.h"
#include "sequences/track_path.h"

namespace {

using Managers = SequenceTest;

TEST_F(Managers, SlotsAreReusedAndDouble)
{
    CSequence* s[3];
    for (auto*& x : s) x = g_SequenceManager.NewSequence();
    g_SequenceManager.FreeSequence(s[1]);
    // The freed slot 1 is taken before the array grows, so the capacity stays at 4.
    CSequence* again = g_SequenceManager.NewSequence();
    EXPECT_EQ(again->index, 1);
    EXPECT_EQ(g_SequenceManager.sequenceCapacity, 4);
    g_SequenceManager.NewSequence();
    CSequence* fifth = g_SequenceManager.NewSequence();
    EXPECT_EQ(fifth->index, 4);
    EXPECT_EQ(g_SequenceManager.sequenceCapacity, 8);
    // After growth, unused slots read as null, as do indices outside the array on either side.
    for (int i = 5; i < 8; ++i) EXPECT_EQ(g_SequenceManager.GetSequence(i), nullptr);
    EXPECT_EQ(g_SequenceManager.GetSequence(-1), nullptr);
    EXPECT_EQ(g_SequenceManager.GetSequence(8), nullptr);
    EXPECT_EQ(g_SequenceManager.sequenceCount, 5);
}

TEST_F(Managers, CurveLookups)
{
    CAnimCurve* a = g_AnimCurveManager.NewCurve();
    CAnimCurve* b = g_AnimCurveManager.NewCurve();
    CAnimCurve* c = g_AnimCurveManager.NewCurve();
    a->name = Sequence_CopyText("other");
    b->name = Sequence_CopyText("twin");
    c->name = Sequence_CopyText("twin");
    // With two curves of the same name the lower index wins; once that curve is freed, the search
    // moves on to index 2.
    EXPECT_EQ(AnimCurve_Find("twin"), 1);
    EXPECT_EQ(AnimCurve_Find("none"), -1);
    EXPECT_STREQ(AnimCurve_GetName(0), "other");
    EXPECT_TRUE(AnimCurve_Exists(2));
    EXPECT_FALSE(AnimCurve_Exists(3));
    EXPECT_FALSE(AnimCurve_Exists(100));
    EXPECT_EQ(g_AnimCurveManager.FreeCurve(b), 1);
    EXPECT_EQ(g_AnimCurveManager.FreeCurve(b), 0);
    EXPECT_EQ(AnimCurve_Find("twin"), 2);
    EXPECT_FALSE(g_AnimCurveManager.Contains(b));
}

TEST_F(Managers, PlacingACurveAtItsPositionMovesTheOneThere)
{
    CAnimCurve* early = g_AnimCurveManager.NewCurve();  // slot 0
    auto* later = new CAnimCurve();
    ASSERT_TRUE(g_AnimCurveManager.PlaceAt(later, 0));
    EXPECT_EQ(later->index, 0);
    EXPECT_EQ(g_AnimCurveManager.GetCurve(0), later);
    EXPECT_EQ(g_AnimCurveManager.GetCurve(early->index), early);
    EXPECT_NE(early->index, 0);
    EXPECT_EQ(g_AnimCurveManager.count, 2);
}

TEST_F(Managers, TrackPathHashAndMap)
{
    int32_t five[] = {5};
    // A path holding only 5 hashes to 5 x 2^24 = 83886080.
    EXPECT_EQ(TrackPath_Hash(TrackPath{1, five}), 83886080u);
    EXPECT_EQ(TrackPath_Hash(TrackPath{0, nullptr}), 0u);
    int32_t ab[] = {1, 2}, ba[] = {2, 1};
    EXPECT_NE(TrackPath_Hash(TrackPath{2, ab}), TrackPath_Hash(TrackPath{2, ba}));
    EXPECT_FALSE(TrackPath_Equal(TrackPath{2, ab}, TrackPath{2, ba}));
    EXPECT_TRUE(TrackPath_Equal(TrackPath{1, five}, TrackPath{1, five}));

    // Starting at 8 slots forces repeated growth; at a fill of at most 60 percent, 200 entries
    // need 334 slots or more.
    TrackPathMap<AudioTrackState> map(8);
    std::vector<std::vector<int32_t>> keys;
    for (int i = 0; i < 200; ++i) keys.push_back({i % 7, i, i * 3});
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(map.Insert(TrackPath{3, keys[i].data()}, AudioTrackState{i, 0, -1}));
    EXPECT_EQ(map.Count(), 200);
    EXPECT_LE(map.Count() * 10, map.Capacity() * 6);
    for (int i = 0; i < 200; i += 2) ASSERT_TRUE(map.Remove(TrackPath{3, keys[i].data()}));
    // Taking out half of the entries must not cut off the search for those that remain.
    for (int i = 0; i < 200; ++i) {
        AudioTrackState* v = map.Find(TrackPath{3, keys[i].data()});
        if (i % 2 == 0) {
            EXPECT_EQ(v, nullptr) << i;
        } else {
            ASSERT_NE(v, nullptr) << i;
            EXPECT_EQ(v->voice, i);
        }
    }
}

TEST_F(Managers, FreeingAnInstanceReleasesItsAudio)
{
    // The callbacks capture nothing and can reach only static data, which also outlives the test
    // and so has to be cleared first.
    static std::vector<int> stopped, freed;
    stopped.clear();
    freed.clear();
    SequenceAudioService audio = SequenceAudio();
    audio.StopSound = [](int v) { stopped.push_back(v); };
    audio.FreeEmitter = [](int e) { freed.push_back(e); };
    SequenceAudio_Install(&audio);
    CSequenceInstance* in = g_SequenceManager.NewInstance();
    int32_t path[] = {3};
    in->audioTracks.Insert(TrackPath{1, path}, AudioTrackState{400001, 0, 7});
    g_SequenceManager.FreeInstance(in);
    // Uninstalled before the checks, so that the service no longer depends on the local table;
    // installing null selects the silent form.
    SequenceAudio_Install(nullptr);
    EXPECT_EQ(stopped, std::vector<int>{400001});
    EXPECT_EQ(freed, std::vector<int>{7});
    EXPECT_EQ(g_SequenceManager.instanceCount, 0);
    EXPECT_EQ(SequenceAudio().CreateEmitter(), -1);  // the null form: audio off
}

TEST_F(Managers, TheExitStepEmptiesBothManagers)
{
    GlobalObjects_DestroyAll();
    Sequence_RegisterGlobals();
    GlobalObjects_ConstructAll();
    ASSERT_NE(g_SequenceManager.NewSequence(), nullptr);
    ASSERT_NE(g_SequenceManager.NewInstance(), nullptr);
    ASSERT_NE(g_AnimCurveManager.NewCurve(), nullptr);
    GlobalObjects_DestroyAll();
    // Counts cannot be negative, so a sum of zero means that each one is zero.
    EXPECT_EQ(g_SequenceManager.sequenceCount + g_SequenceManager.instanceCount + g_AnimCurveManager.count, 0);
    EXPECT_EQ(g_SequenceManager.sequenceCapacity + g_SequenceManager.instanceCapacity + g_AnimCurveManager.capacity, 0);
    EXPECT_EQ(g_SequenceManager.sequences, nullptr);
    EXPECT_EQ(g_AnimCurveManager.curves, nullptr);
}

}  // namespace
