// The update (head rules, speeds, pause and play), the track walk (combine table, transforms,
// graphic and nested-sequence tracks, the self-nesting refusal) and the collection of passed
// message keys.
#include <cmath>
#include <vector>

#include "assets/sprite.h"
#include "script/js_function.h"
#include "script/script_objects.h"
#include "sequences/sequence_audio.h"
#include "sequences/sequence_drawing.h"
#include "sequences/sequence_events.h"
#include "sequences/sequence_fixture.h"
#include "sequences/sequence_player.h"

namespace {

// Sequences, tracks and keyframes are built in memory here and run in one of two ways: through
// Sequence_UpdateInstance, which moves the head, or through Walk, which calls the track evaluator
// directly at a chosen head. Results are read back from the instance and from the tree of
// evaluation nodes hanging off its activeTracks. The manager, the track path, the pending lists
// and the installed audio service are global, so the fixture clears the last three around each
// test. Later tests attach script methods as handlers and feed damaged chunk bytes through the
// reader.
class Playback : public SequenceTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first and the base tear-down last, so this class's clearing happens
        // while the base environment exists. A path entry or pending key left by an earlier test
        // would otherwise upset the counts checked here.
        SequenceTest::SetUp();
        SequenceTrackPath_Clear();
        Sequence_ResetPendingLists();
    }
    void TearDown() override
    {
        Sequence_ResetPendingLists();
        // The fakes are function-local statics that outlive their test, so the service has to be
        // uninstalled or later tests would go on recording into FakeAudio.
        SequenceAudio_Install(nullptr);
        Sprite_FreeAll();
        SequenceTest::TearDown();
    }
    // With the default speed 1 and speed type 1 the head moves one unit per update whatever the
    // frame rate, which keeps the expected heads in the tests easy to work out.
    CSequence* NewSequence(int mode, float length, float speed = 1, int speedType = 1)
    {
        CSequence* s = g_SequenceManager.NewSequence();
        s->loopmode = mode;
        s->length = length;
        s->playbackSpeed = speed;
        s->playbackSpeedType = speedType;
        return s;
    }
    // The instance names its sequence by index, not by pointer. Head and direction are written
    // straight into the fields, so a test can start anywhere, even outside the sequence's length.
    CSequenceInstance* Play(CSequence* s, float head, float direction = 1)
    {
        CSequenceInstance* inst = g_SequenceManager.NewInstance();
        inst->sequence = s->index;
        inst->headPosition = head;
        inst->headDirection = direction;
        return inst;
    }
    // Evaluates one track list at a head as a fresh walk would.
    void Walk(CSequence* s, CSequenceInstance* inst, float head, float lastHead)
    {
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        TrackWalk w;
        w.sequence = s;
        w.instance = inst;
        Sequence_EvaluateTracks(w, &inst->activeTracks, inst, inst, m, nullptr, s->tracks, head, lastHead, 1, false);
        // Whatever the evaluator pushes on the path it must pop again. A leftover entry would make
        // a later walk take that sequence for one already being played and refuse to enter it.
        EXPECT_EQ(SequenceTrackPath_Count(), 0);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], identity[i]) << "the walk restores its transform";
    }
};

template <typename K>
K* AddKey(CKeyFrameStore<K>* store, float frame, float length, bool stretch = false)
{
    auto* map = new typename Keyframe<K>::ChannelMap(1);
    auto* k = new K();
    k->channel = 0;
    map->Insert(0, k);
    EXPECT_TRUE(store->AddKeyframe(frame, length, stretch, false, map));
    return k;
}

// Each entry is {frame, {channel 0, channel 1}}. For a position or an origin the channels are x
// and y; for one-value parameters such as gain the second is just a 0.
CSequenceRealTrack* RealTrack(const char* name, std::initializer_list<std::pair<float, std::pair<float, float>>> keys,
                              int interpolation = 1)
{
    auto* t = static_cast<CSequenceRealTrack*>(Track_Create(kTrackReal));
    t->name = Sequence_CopyText(name);
    // The subtype decides which parameter the track drives and is worked out from the name, so the
    // name must be set before this call.
    t->UpdateSubTypeFromName();
    t->interpolation = interpolation;
    for (const auto& [frame, values] : keys) {
        auto* map = new Keyframe<CRealTrackKey>::ChannelMap(2);
        auto* a = new CRealTrackKey();
        a->value = values.first;
        a->channel = 0;
        auto* b = new CRealTrackKey();
        b->value = values.second;
        b->channel = 1;
        map->Insert(0, a);
        map->Insert(1, b);
        // The keyframe's length of 1 does not limit how long its value lasts: the position test
        // still reads the last key's 100 at head 40, thirty frames after it.
        t->keyframes->AddKeyframe(frame, 1, false, false, map);
    }
    return t;
}

// A recording audio service: voices 0..n with a paused flag each.
struct FakeAudio {
    // The service's lambdas capture nothing, so all they record has to be static. It therefore
    // survives from one test to the next, and a test calls Reset before installing the service.
    static std::vector<int> stopped, paused, resumed;
    // Voices index this array directly, without a range check, so a test may only use voice
    // numbers 0 to 15.
    static bool pausedState[16];
    static SequenceAudioService Service()
    {
        SequenceAudioService s{};
        s.CreateEmitter = [] { return -1; };
        s.EmitterSetGain = [](int, double) {};
        s.EmitterSetPitch = [](int, double) {};
        s.EmitterSetPosition = [](int, double, double, double) {};
        s.FreeEmitter = [](int) {};
        s.PlaySoundOn = [](int, int, bool, double) { return -1; };
        s.StopSound = [](int v) { stopped.push_back(v); };
        s.PauseSound = [](int v) {
            paused.push_back(v);
            pausedState[v] = true;
        };
        s.ResumeSound = [](int v) {
            resumed.push_back(v);
            pausedState[v] = false;
        };
        s.IsPaused = [](int v) { return pausedState[v]; };
        s.SetTrackPosition = [](int, double) {};
        s.FindSound = [](const char*) { return -1; };
        s.GetSoundName = [](int) -> const char* { return nullptr; };
        s.Exists = [](int) { return false; };
        return s;
    }
    static void Reset()
    {
        stopped.clear();
        paused.clear();
        resumed.clear();
        for (bool& b : pausedState) b = false;
    }
};
std::vector<int> FakeAudio::stopped, FakeAudio::paused, FakeAudio::resumed;
bool FakeAudio::pausedState[16];

// Puts a voice into the instance as if its audio track had already started a sound. The key is a
// track path of a single id, the form a lookup needs to find the entry again.
void AddVoice(CSequenceInstance* inst, int32_t id, int voice)
{
    int32_t ids[1] = {id};
    AudioTrackState s;
    s.voice = voice;
    s.emitter = 1;
    inst->audioTracks.Insert(TrackPath{1, ids}, s);
}

TEST_F(Playback, WrapRulesFollowThePlaybackModes)
{
    struct Case {
        int mode;
        float length, head, direction;
        float wantHead, wantDirection;
        bool finished, wrapped;
    };
    const Case cases[] = {
        {0, 10, 10.5f, 1, 10, 1, true, true},     // once: the end in the direction of play
        {0, 10, 10.5f, -1, 10, -1, false, false},  // clamped against the direction: not finished
        {0, 10, -0.8f, -1, 0, -1, true, true},
        {0, 10, 0, -1, 0, -1, true, true},         // exactly 0 backwards also finishes
        {0, 10, 5, 1, 5, 1, false, false},
        {1, 10, 10.5f, 1, 0.5f, 1, false, true},  // loop
        {1, 10, -0.5f, -1, 9.5f, -1, false, true},
        {1, 10, 10, 1, 0, 1, false, true},
        {2, 10, 12, 1, 8, -1, false, true},  // ping-pong
        {2, 10, -3, -1, 3, 1, false, true},
        {2, 10, 20, 1, 0, 1, false, true},
        {2, 10, 10, 1, 10, -1, false, true},
        {2, 0, 3, 1, 0, 1, false, true},   // length 0: no end to bounce between
        {2, -4, 3, 1, 0, 1, false, true},  // nor below 0
        {7, 10, 30, 1, 30, 1, false, false},
    };
    for (const Case& c : cases) {
        CSequence* s = NewSequence(c.mode, c.length);
        // The flags start at the opposite of what most cases want: finished is true beforehand, so
        // a case expecting false proves the function writes it. Ping-pong reflects the overshoot:
        // 12 in a length of 10 is 2 past the end, giving head 8 and direction -1. A head of 20
        // reflects to 0, the other end, where the direction is forwards again.
        float head = c.head, dir = c.direction;
        bool finished = true, wrapped = false;
        Sequence_WrapHeadPosition(s, &head, &dir, &finished, &wrapped);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " length " << c.length << " head " << c.head);
        EXPECT_FLOAT_EQ(head, c.wantHead);
        EXPECT_EQ(dir, c.wantDirection);
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(wrapped, c.wrapped);
    }
    float head = 3, dir = 1;
    // Finished is preset to true because a function that cleared its outputs before looking at the
    // sequence would leave false here.
    bool finished = true, wrapped = false;
    Sequence_WrapHeadPosition(nullptr, &head, &dir, &finished, &wrapped);
    EXPECT_TRUE(finished) << "a null sequence changes nothing";
}

TEST_F(Playback, TheHeadAdvancesByTheSpeedTypeAndScale)
{
    struct Case {
        float speed;
        int type;
        float fps, scale, direction, want;
    };
    // Type 0 counts speed per second, so 30 at 60 fps moves 30 / 60 = 0.5. Type 1 counts per
    // update, so 2 moves 2 at both 60 and 15 fps. The scale multiplies the step and the direction
    // gives its sign.
    const Case cases[] = {
        {30, 0, 60, 1, 1, 0.5f}, {2, 1, 60, 1, 1, 2}, {2, 1, 15, 1, 1, 2}, {2, 1, 60, 0.5f, 1, 1}, {2, 1, 60, 1, -1, -2},
    };
    for (const Case& c : cases) {
        // Length 100 with the head at 50 keeps each step well away from both ends, so no wrapping
        // mixes with the speed being measured.
        CSequence* s = NewSequence(1, 100, c.speed, c.type);
        CSequenceInstance* inst = Play(s, 50, c.direction);
        inst->speedScale = c.scale;
        ASSERT_TRUE(Sequence_UpdateInstance(inst, nullptr, 0, 0, c.fps));
        EXPECT_FLOAT_EQ(inst->headPosition, 50 + c.want);
        // The last head is where this update started from; together with the new head it bounds
        // the span just played.
        EXPECT_FLOAT_EQ(inst->lastHeadPosition, 50);
    }
}

TEST_F(Playback, OnceModeFinishesStopsItsSoundsAndStays)
{
    static SequenceAudioService fake = FakeAudio::Service();
    FakeAudio::Reset();
    SequenceAudio_Install(&fake);
    CSequence* s = NewSequence(0, 10);
    CSequenceInstance* inst = Play(s, 9.5f);
    AddVoice(inst, 1, 3);
    // One step takes 9.5 to 10.5, which once mode clamps to the length, 10, and reports as
    // finished. Finishing is also what stops the sounds.
    ASSERT_TRUE(Sequence_UpdateInstance(inst, nullptr, 0, 0, 60));
    EXPECT_FLOAT_EQ(inst->headPosition, 10);
    EXPECT_TRUE(inst->finished);
    EXPECT_EQ(FakeAudio::stopped, std::vector<int>{3});
    int32_t id = 1;
    // The entry stays in the map but its voice becomes -1, so a voice number that has been stopped
    // is not kept as if it were still playing.
    EXPECT_EQ(inst->audioTracks.Find(TrackPath{1, &id})->voice, -1);
    EXPECT_FALSE(Sequence_UpdateInstance(inst, nullptr, 0, 0, 60)) << "a finished instance is left alone";
    EXPECT_FLOAT_EQ(inst->headPosition, 10);

    // Backwards from 0.2 at speed 1.
    CSequenceInstance* back = Play(s, 0.2f, -1);
    // 0.2 - 1 = -0.8 is clamped to 0, the end in the backward direction, so this counts as
    // finished too.
    ASSERT_TRUE(Sequence_UpdateInstance(back, nullptr, 0, 0, 60));
    EXPECT_FLOAT_EQ(back->headPosition, 0);
    EXPECT_TRUE(back->finished);
}

TEST_F(Playback, APausedInstanceIsEvaluatedOnItsFirstUpdateWithoutMoving)
{
    CSequence* s = NewSequence(1, 10);
    // A track is needed for the evaluation to leave a trace: with an empty list activeTracks would
    // stay null whether or not the walk took place.
    s->AddTrack(Track_Create(kTrackGroup));
    CSequenceInstance* inst = Play(s, 3);
    inst->paused = 1;
    // The first update returns true although the head stays put, because the tracks were
    // evaluated. That lets a sequence created paused show its state at frame 3. Once
    // tracksPrepared is set, later updates return false until it is played.
    ASSERT_TRUE(Sequence_UpdateInstance(inst, nullptr, 0, 0, 60));
    EXPECT_TRUE(inst->tracksPrepared);
    ASSERT_NE(inst->activeTracks, nullptr);
    EXPECT_FLOAT_EQ(inst->headPosition, 3);
    EXPECT_FALSE(Sequence_UpdateInstance(inst, nullptr, 0, 0, 60)) << "afterwards it waits";
    // An invalid sequence is still marked prepared.
    CSequenceInstance* lost = g_SequenceManager.NewInstance();
    lost->sequence = 99;
    EXPECT_FALSE(Sequence_UpdateInstance(lost, nullptr, 0, 0, 60));
    EXPECT_TRUE(lost->tracksPrepared);
}

TEST_F(Playback, PauseTwiceThenPlayOnceResumesTheSounds)
{
    static SequenceAudioService fake = FakeAudio::Service();
    FakeAudio::Reset();
    SequenceAudio_Install(&fake);
    CSequence* s = NewSequence(1, 10);
    CSequenceInstance* inst = Play(s, 4);
    AddVoice(inst, 1, 2);
    AddVoice(inst, 2, 5);
    FakeAudio::pausedState[5] = true;  // already paused by something else
    SequenceInstance_Pause(inst);
    SequenceInstance_Pause(inst);
    // Only voice 2 is paused, and only once: voice 5 was already paused, and by the second call
    // voice 2 is as well. The voice's own state is asked before each pause.
    EXPECT_EQ(FakeAudio::paused, std::vector<int>{2});
    SequenceInstance_Play(inst);
    EXPECT_FALSE(inst->paused);
    // Pausing keeps no count, so a single Play undoes both pauses. It resumes the voices of the
    // instance that are paused, including 5, which this instance did not pause itself.
    EXPECT_EQ(FakeAudio::resumed.size(), 2u);
    EXPECT_FALSE(FakeAudio::pausedState[2]);
    EXPECT_FLOAT_EQ(inst->headPosition, 4) << "neither moves the head";
}

TEST_F(Playback, TheNodeTransformShiftsByTheOriginFirst)
{
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Sequence_BuildNodeTransform(m, 0, 0, 1, 1, 0, 0, 0);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], identity[i]);
    // origin (16, 16), scale 2, then a 90 degree turn, then (100, 0): the origin maps to (100, 0).
    Sequence_BuildNodeTransform(m, 100, 0, 2, 2, 90, 16, 16);
    // Points are row vectors, multiplied from the left, so the translation sits in elements 12 and
    // 13. The matrix checks in the other tests read the same two elements.
    auto apply = [&](float x, float y) { return std::pair{x * m[0] + y * m[4] + m[12], x * m[1] + y * m[5] + m[13]}; };
    auto [ox, oy] = apply(16, 16);
    EXPECT_NEAR(ox, 100, 1e-4);
    EXPECT_NEAR(oy, 0, 1e-4);
    auto [px, py] = apply(17, 16);  // one pixel right of the origin: scaled by 2 and turned
    EXPECT_NEAR(std::hypot(px - 100, py), 2, 1e-4);
    // Only the size of the y offset is compared, so this shows a quarter turn of length 2 without
    // fixing which way a positive angle turns.
    EXPECT_NEAR(std::fabs(py), 2, 1e-4);
}

TEST_F(Playback, PositionKeysInterpolateOrHoldAtTheHead)
{
    struct Case {
        int interpolation;
        float head, wantX;
    };
    // With interpolation, head 5 lies halfway between 0 at frame 0 and 100 at frame 10, giving 50;
    // before the first key and after the last the nearest value holds. Without it, the latest key
    // reached applies, so 5 still gives 0 and 10.5 gives 100.
    const Case cases[] = {{1, 5, 50}, {1, -2, 0}, {1, 40, 100}, {0, 5, 0}, {0, 10.5f, 100}};
    for (const Case& c : cases) {
        CSequence* s = NewSequence(0, 60);
        CSequenceBaseTrack* g = Track_Create(kTrackGraphic);
        // The track named "position" writes into the values of the graphic track above it. Its y
        // is 7 in both keys, so matrix element 13 must read 7 at any head.
        g->AddTrack(RealTrack("position", {{0, {0, 7}}, {10, {100, 7}}}, c.interpolation));
        s->AddTrack(g);
        CSequenceInstance* inst = Play(s, c.head);
        Walk(s, inst, c.head, c.head);
        TrackEvalNode* node = inst->activeTracks;
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->track, g);
        EXPECT_EQ(node->firstChild, nullptr) << "parameter tracks make no node";
        EXPECT_FLOAT_EQ(node->values.posx, c.wantX) << c.interpolation << " at " << c.head;
        EXPECT_FLOAT_EQ(node->values.matrix[12], c.wantX);
        EXPECT_FLOAT_EQ(node->values.matrix[13], 7);
    }
}

TEST_F(Playback, ChildValuesCombineWithTheParentByKind)
{
    CSequence* s = NewSequence(0, 60);
    CSequenceBaseTrack* parent = Track_Create(kTrackGroup);
    // Gains multiply down the tree and image indices add up: the child with its own keys gets 0.5
    // * 0.5 = 0.25 and 3 + 2 = 5. The plain child has no keys and takes over 0.5 and 3.
    parent->AddTrack(RealTrack("gain", {{0, {0.5f, 0}}}));
    parent->AddTrack(RealTrack("image_index", {{0, {3, 0}}}));
    parent->AddTrack(RealTrack("origin", {{0, {8, 4}}}));
    CSequenceBaseTrack* withGain = Track_Create(kTrackGroup);
    withGain->AddTrack(RealTrack("gain", {{0, {0.5f, 0}}}));
    withGain->AddTrack(RealTrack("image_index", {{0, {2, 0}}}));
    CSequenceBaseTrack* plain = Track_Create(kTrackGroup);
    parent->AddTrack(withGain);
    parent->AddTrack(plain);
    s->AddTrack(parent);
    CSequenceInstance* inst = Play(s, 0);
    Walk(s, inst, 0, 0);
    TrackEvalNode* p = inst->activeTracks;
    ASSERT_NE(p, nullptr);
    // Sub-tracks are walked from the list head: the last added first.
    TrackEvalNode* first = p->firstChild;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    // Nodes are matched by their track pointer, so the check does not depend on the order in which
    // the siblings were linked.
    TrackEvalNode* plainNode = first->track == plain ? first : first->next;
    TrackEvalNode* gainNode = first->track == withGain ? first : first->next;
    EXPECT_FLOAT_EQ(gainNode->values.gain, 0.25f);
    EXPECT_FLOAT_EQ(gainNode->values.imageindex, 5);
    EXPECT_FLOAT_EQ(plainNode->values.gain, 0.5f) << "a value only the parent set is copied";
    EXPECT_FLOAT_EQ(plainNode->values.imageindex, 3);
    EXPECT_EQ(plainNode->parent, p);
    // The parent's origin shifts its children back, unless the parent's traits say not to.
    EXPECT_FLOAT_EQ(plainNode->values.matrix[12], 8);
    EXPECT_FLOAT_EQ(plainNode->values.matrix[13], 4);
    parent->traits = 1;
    // The head goes from 0 to 1 so that the nodes are evaluated again; at an unchanged head the
    // old matrix would stay and the new traits would not show. Each parameter has one key at 0, so
    // the values themselves do not change.
    Walk(s, inst, 1, 0);
    EXPECT_FLOAT_EQ(plainNode->values.matrix[12], 0);
    EXPECT_FLOAT_EQ(plainNode->values.matrix[13], 0);
}

TEST_F(Playback, ADisabledTrackMakesNoNodeAndKeepsOneItHad)
{
    CSequence* s = NewSequence(0, 60);
    CSequenceBaseTrack* a = Track_Create(kTrackGroup);
    a->AddTrack(Track_Create(kTrackGroup));
    a->SetTag(new TagDisable());
    s->AddTrack(a);
    CSequenceInstance* inst = Play(s, 0);
    Walk(s, inst, 1, 0);
    EXPECT_EQ(inst->activeTracks, nullptr);
    // The argument is the kind of tag, not a position: 2 takes off the TagDisable set above.
    a->RemoveTag(2);
    Walk(s, inst, 2, 1);
    ASSERT_NE(inst->activeTracks, nullptr);
    ASSERT_NE(inst->activeTracks->firstChild, nullptr);
    TrackEvalNode* kept = inst->activeTracks;
    a->SetTag(new TagDisable());
    Walk(s, inst, 3, 2);
    // Disabling a track skips its node without freeing it, so the pointer stays valid and still
    // carries the head of its last visit, 2, while the walk is at 3.
    EXPECT_EQ(inst->activeTracks, kept);
    EXPECT_FLOAT_EQ(kept->values.lastHeadPosition, 2) << "left unvisited";
    // A node is evaluated again only when the head moved or its parent was.
    a->RemoveTag(2);
    // The 5 is a marker no evaluation would produce. It survives the walk at head 2, where the
    // node already stands, and is overwritten by 1 once the head moves to 4.
    kept->values.matrix[0] = 5;
    Walk(s, inst, 2, 2);
    EXPECT_FLOAT_EQ(kept->values.matrix[0], 5);
    Walk(s, inst, 4, 2);
    EXPECT_FLOAT_EQ(kept->values.matrix[0], 1);
    EXPECT_FLOAT_EQ(kept->values.lastHeadPosition, 4);
}

TEST_F(Playback, SpriteFramesGiveTheFrameAtAPosition)
{
    auto* t = static_cast<CSequenceSpriteFramesTrack*>(Track_Create(kTrackSpriteFrames));
    AddKey(t->keyframes, 4, 2)->imageIndex = 3;
    struct Case {
        float x, want;
    };
    // The key covers frames 4 up to but not including 6. Halfway, at 5, its index 3 gains (5 - 4)
    // / 2 = 0.5; outside the key the answer is -1, meaning no frame.
    for (const Case& c : {Case{5, 3.5f}, Case{4, 3}, Case{6, -1}, Case{3.9f, -1}})
        EXPECT_FLOAT_EQ(Sequence_SpriteFramesAt(t, c.x), c.want) << c.x;
    AddKey(t->keyframes, 8, 0)->imageIndex = 7;
    // With a next keyframe: interpolated towards its image index over the gap.
    auto* u = static_cast<CSequenceSpriteFramesTrack*>(Track_Create(kTrackSpriteFrames));
    AddKey(u->keyframes, 0, 4)->imageIndex = 0;
    AddKey(u->keyframes, 4, 0)->imageIndex = 8;
    // A quarter of the way from index 0 at frame 0 to index 8 at frame 4 gives 2.
    EXPECT_FLOAT_EQ(Sequence_SpriteFramesAt(u, 1), 2);
    EXPECT_FLOAT_EQ(Sequence_SpriteFramesAt(nullptr, 1), -1);
}

TEST_F(Playback, SpriteFramesWrapIntoTheFrameCount)
{
    struct Case {
        double frames;
        int count, want;
    };
    // Fractions are cut off first, so 2.9 is frame 2, and negatives wrap from the end, so -3 of 8
    // is frame 5. A huge value or NaN gives 0, since converting such a double to an integer is
    // undefined in C++.
    const Case cases[] = {{-3, 8, 5}, {-8, 8, 0}, {11, 8, 3}, {2.9, 8, 2}, {5, 1, 0}, {1e30, 8, 0}, {NAN, 8, 0}};
    for (const Case& c : cases) EXPECT_EQ(Sequence_WrapSpriteFrame(c.frames, c.count), c.want) << c.frames;
}

TEST_F(Playback, ANestedSequencePlaysAtItsLocalHeadWhileItsKeyCoversTheHead)
{
    CSequence* outer = NewSequence(0, 60);
    CSequence* inner = NewSequence(1, 40);
    CSequenceBaseTrack* g = Track_Create(kTrackGraphic);
    g->AddTrack(RealTrack("position", {{0, {0, 0}}, {10, {100, 0}}}));
    inner->AddTrack(g);
    inner->xorigin = 3;
    auto* track = static_cast<CSequenceSequenceTrack*>(Track_Create(kTrackSequence));
    // The key covers [10, 30), so head 30 is already outside. At head 15 the nested sequence plays
    // at 15 - 10 = 5, where its position track is halfway to 100, hence the posx of 50.
    AddKey(track->keyframes, 10, 20)->sequence = inner->index;
    outer->AddTrack(track);
    struct Case {
        float last, head;
        bool entered;
        float local;
    };
    const Case cases[] = {{8.5f, 9.5f, false, 0}, {14, 15, true, 5}, {29, 30, false, 0}};
    for (const Case& c : cases) {
        // Each case gets an instance of its own; nodes left from the case that enters the nested
        // sequence would otherwise blur the last one.
        CSequenceInstance* inst = Play(outer, c.head);
        Walk(outer, inst, c.head, c.last);
        TrackEvalNode* node = inst->activeTracks;
        ASSERT_NE(node, nullptr);
        SCOPED_TRACE(c.head);
        EXPECT_EQ(node->firstChild != nullptr, c.entered);
        if (c.entered) {
            EXPECT_EQ(node->values.nestedSequence, inner);
            EXPECT_EQ(node->values.variant.ints.a, inner->index);
            EXPECT_FLOAT_EQ(node->firstChild->values.lastHeadPosition, c.local);
            EXPECT_FLOAT_EQ(node->firstChild->values.posx, 50);
            EXPECT_FLOAT_EQ(node->values.xorigin, 3) << "the nested origin joins the node's";
        }
    }
}

TEST_F(Playback, ASequenceNestedInItselfIsEnteredOnce)
{
    // A plays B, B plays A again, and C plays itself: each walk ends.
    CSequence* a = NewSequence(0, 60);
    CSequence* b = NewSequence(0, 60);
    CSequence* c = NewSequence(0, 60);
    // Each key lasts 60 frames, so the nested sequence is covered at head 5 on every level and
    // only the path check can end the descent.
    auto nest = [&](CSequence* in, CSequence* target) {
        auto* t = static_cast<CSequenceSequenceTrack*>(Track_Create(kTrackSequence));
        AddKey(t->keyframes, 0, 60)->sequence = target->index;
        in->AddTrack(t);
    };
    nest(a, b);
    nest(b, a);
    nest(c, c);
    CSequenceInstance* ia = Play(a, 5);
    SequenceTrackPath_Push(a->serial);  // the update puts the played sequence first
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    TrackWalk w{nullptr, a, ia};
    // Walk cannot be used here because it expects an empty path. With A already pushed, the
    // evaluator must leave exactly that one entry, which the check after it confirms.
    Sequence_EvaluateTracks(w, &ia->activeTracks, ia, ia, m, nullptr, a->tracks, 5, 4, 1, false);
    EXPECT_EQ(SequenceTrackPath_Count(), 1);
    SequenceTrackPath_Pop();
    ASSERT_NE(ia->activeTracks, nullptr);
    TrackEvalNode* intoB = ia->activeTracks->firstChild;
    ASSERT_NE(intoB, nullptr) << "B is entered";
    EXPECT_EQ(intoB->firstChild, nullptr) << "A is not entered again inside B";

    CSequenceInstance* ic = Play(c, 5);
    // The update does its own push and pop of the played sequence, so C is found on the path at
    // once and its track gets a node without children.
    ASSERT_TRUE(Sequence_UpdateInstance(ic, nullptr, 0, 0, 60));
    EXPECT_EQ(SequenceTrackPath_Count(), 0);
    ASSERT_NE(ic->activeTracks, nullptr);
    EXPECT_EQ(ic->activeTracks->firstChild, nullptr);
}

TEST_F(Playback, GraphicTracksTakeTheSpriteAndItsOriginAtTheHead)
{
    auto* sprite = new CSprite;  // the table owns it
    sprite->width = sprite->height = 8;
    sprite->frameCount = 1;
    sprite->xOrigin = 4;
    sprite->yOrigin = 2;
    const int index = Sprite_Add(sprite);
    CSequence* s = NewSequence(0, 60);
    auto* g = static_cast<CSequenceGraphicTrack*>(Track_Create(kTrackGraphic));
    AddKey(g->keyframes, 0, 10)->spriteIndex = index;
    // Index 999 is not in the sprite table, so the node reads -1 in place of the stored number.
    // Head 15 lies between the two keys, [0, 10) and [20, 30), and gives -1 as well.
    AddKey(g->keyframes, 20, 10)->spriteIndex = 999;  // no such sprite
    s->AddTrack(g);
    CSequenceInstance* inst = Play(s, 0);
    // Several walks share one node on purpose. If the sprite's origin were added to what the node
    // still held, xorigin would grow to 8 or more; it stays 4, and the matrix shifts by -4.
    for (float head : {1.0f, 1.0f, 2.0f}) Walk(s, inst, head, head);
    TrackEvalNode* node = inst->activeTracks;
    EXPECT_EQ(node->values.variant.ints.a, index);
    EXPECT_FLOAT_EQ(node->values.xorigin, 4) << "added once per evaluation";
    EXPECT_FLOAT_EQ(node->values.yorigin, 2);
    EXPECT_FLOAT_EQ(node->values.matrix[12], -4);
    Walk(s, inst, 21, 20);
    EXPECT_EQ(node->values.variant.ints.a, -1);
    Walk(s, inst, 15, 14);
    EXPECT_EQ(node->values.variant.ints.a, -1);
}

TEST_F(Playback, PassedMessageKeysAreCollectedInVisitingOrder)
{
    struct Case {
        int mode;
        float head, direction, speed;
        std::vector<float> keys, want;
        bool paused = false;
    };
    const Case cases[] = {
        {0, 0, 1, 1, {0, 4}, {0}},                           // a key at 0 fires on the first update
        {0, 9.5f, 1, 1, {10}, {10}},                         // and one at the end on reaching it
        {1, 9.5f, 1, 1, {9.7f, 0.2f, 5}, {9.7f, 0.2f}},      // loop: [9.5, 10] then [0, 0.5)
        {1, 0.5f, -1, 1, {0, 0.2f, 9.7f, 5}, {0.2f, 0, 9.7f}},  // backwards: [0, 0.5] down, then (9.5, 10]
        {1, 3, 1, 1, {3.5f}, {}, true},                      // paused: nothing
    };
    for (const Case& c : cases) {
        Sequence_ResetPendingLists();
        CSequence* s = NewSequence(c.mode, 10, c.speed);
        // Keys go in unordered in some cases, and what comes out must follow the head's path
        // instead: looping from 9.5 to 10.5 passes 9.7 first and then, after the wrap to 0.5, the
        // key at 0.2.
        for (float k : c.keys) AddKey(s->messageEventKeyframes, k, 0);
        CSequenceInstance* inst = Play(s, c.head, c.direction);
        inst->paused = c.paused;
        // An unprepared instance gets one evaluation even while paused. Marking it prepared makes
        // the paused case test the plain waiting state.
        inst->tracksPrepared = 1;
        Sequence_UpdateInstance(inst, nullptr, 0, 0, 60);
        std::vector<float> got;
        for (int i = 0; i < Sequence_PendingMessageCount(); ++i) got.push_back(Sequence_PendingMessageFrame(i));
        EXPECT_EQ(got, c.want) << "mode " << c.mode << " from " << c.head;
    }
}

}  // namespace

namespace {

// A built-in behind a method value that records the self it ran with.
std::vector<TWObjectBase*> g_CalledWith;
void RecordSelf(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, 0);
    // The self arrives typed as a game instance although it is a sequence instance here. It is
    // only stored for comparison by address.
    g_CalledWith.push_back(reinterpret_cast<TWObjectBase*>(self));
}

TEST_F(Playback, EventMembersRunWithTheInstanceAsSelfAndKeepTheirBoundSelf)
{
    g_CalledWith.clear();
    CSequence* s = NewSequence(1, 10);
    CSequenceInstance* inst = Play(s, 0);
    // Binding the method to a different object than the instance lets the recorded self show which
    // of the two the event call used.
    CSequence* bound = NewSequence(1, 10);  // any object the method was bound to
    CScriptRef* method = JS_CreateBuiltinFunction(RecordSelf, 0, false);
    ASSERT_NE(method, nullptr);
    method->boundSelf.v64 = 0;
    method->boundSelf.pObj = bound;
    method->boundSelf.flags = 0;
    method->boundSelf.kind = VALUE_OBJECT;
    TWObjectBase::AddObject(s, "event_step", method, 0);
    TWObjectBase::AddObject(s, "event_create", method, 0);
    TWObjectBase::AddReal(s, "event_destroy", 12, 0);  // a number: ignored

    struct Case {
        int type, subtype;
        size_t calls;
    };
    // The expected single calls are the pairs whose member holds a method. Type 1 finds the number
    // in "event_destroy" and calls nothing, and the other step subtypes do not fall back to
    // "event_step".
    const Case cases[] = {{3, 0, 1}, {0, 0, 1}, {1, 0, 0}, {12, 0, 0}, {3, 1, 0}, {3, 5, 0}, {7, 75, 0}};
    for (const Case& c : cases) {
        g_CalledWith.clear();
        Sequence_PerformInstanceEvent(inst, c.type, c.subtype);
        EXPECT_EQ(g_CalledWith.size(), c.calls) << c.type << "/" << c.subtype;
        if (!g_CalledWith.empty()) {
            EXPECT_EQ(g_CalledWith[0], inst);
        }
        // The stored method still has its own bound self.
        EXPECT_EQ(RValue_Kind(&method->boundSelf), VALUE_OBJECT);
        EXPECT_EQ(method->boundSelf.pObj, bound);
    }
}

// With the collector off a record a handler lets go is deleted at once: the pending lists
// must find that out without touching it. The first of two moments passed in one update
// frees or replaces a record the second names (its sequence instance, with a new one taking
// the slot and perhaps the memory; its keyframe store; its sequence), and a pending message
// of the sequence meets the same.
enum class MomentAction { Nothing, FreeInstance, ReplaceInstance, ReplaceStores, FreeSequence };
// A built-in gets no pointer to test data, so the action to take and the selves seen pass through
// one global, refilled for each case.
struct MomentStory {
    MomentAction action = MomentAction::Nothing;
    CSequence* sequence = nullptr;
    std::vector<TWObjectBase*> selves;
};
MomentStory g_Story;

void ActOnRecords(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, 0);
    auto* inst = reinterpret_cast<CSequenceInstance*>(self);
    // The self is recorded before the action, which may free it. From then on the pointer serves
    // only as an address to compare.
    g_Story.selves.push_back(inst);
    CSequence* s = g_Story.sequence;
    switch (g_Story.action) {
        case MomentAction::Nothing: break;
        case MomentAction::FreeInstance: g_SequenceManager.FreeInstance(inst); break;
        case MomentAction::ReplaceInstance: {
            // The new instance may get the freed one's slot and even its address, so neither an
            // index nor a pointer is enough for the pending list to recognise the instance it
            // meant.
            g_SequenceManager.FreeInstance(inst);
            CSequenceInstance* fresh = g_SequenceManager.NewInstance();
            fresh->sequence = s->index;
            break;
        }
        case MomentAction::ReplaceStores: {
            auto* moments = s->momentKeyframes;
            auto* messages = s->messageEventKeyframes;
            // The new stores go into the sequence before the old ones are deleted, so the sequence
            // never points at freed memory. The pending entries, however, still refer to keys of
            // the old stores.
            s->momentKeyframes = new CKeyFrameStore<CMomentEventKey>();
            s->messageEventKeyframes = new CKeyFrameStore<CMessageEventKey>();
            delete moments;
            delete messages;
            break;
        }
        case MomentAction::FreeSequence: g_SequenceManager.FreeSequence(s); break;
    }
}

TEST_F(Playback, PendingMomentsAndMessagesSkipRecordsAHandlerFreedWithTheCollectorOff)
{
    struct Case {
        MomentAction action;
        size_t calls;
        float message;  // the pending message's frame after the moments ran
    };
    // One call means the second moment was skipped. The message depends on the sequence and its
    // key store, not on the instance: freeing or replacing the instance leaves its frame at 0.5,
    // while losing the store or the sequence makes it -1.
    const Case cases[] = {{MomentAction::Nothing, 2, 0.5f},
                          {MomentAction::FreeInstance, 1, 0.5f},
                          {MomentAction::ReplaceInstance, 1, 0.5f},
                          {MomentAction::ReplaceStores, 1, -1},
                          {MomentAction::FreeSequence, 1, -1}};
    g_GCEnabled = false;
    for (const Case& c : cases) {
        Sequence_ResetPendingLists();
        CSequence* s = NewSequence(0, 10);
        for (float at : {0.0f, 0.25f}) {
            CMomentEventKey* key = AddKey(s->momentKeyframes, at, 0);
            CScriptRef* method = JS_CreateBuiltinFunction(ActOnRecords, 0, false);
            ASSERT_NE(method, nullptr);
            TWObjectBase::AddObject(key, "event", method, 0);
        }
        AddKey(s->messageEventKeyframes, 0.5f, 0);
        // One update moves the head from 0 to 1 and so passes the moments at 0 and 0.25 and the
        // message at 0.5 together.
        CSequenceInstance* inst = Play(s, 0);
        inst->tracksPrepared = 1;
        g_Story = MomentStory{c.action, s, {}};
        ASSERT_TRUE(Sequence_UpdateInstance(inst, nullptr, 0, 0, 60));
        // Both moments must be queued before any handler runs; otherwise the second would be
        // missing for a reason other than what the first one did.
        ASSERT_EQ(Sequence_PendingMomentCount(), 2);
        ASSERT_EQ(Sequence_PendingMessageCount(), 1);
        Sequence_RunPendingLists(nullptr);
        EXPECT_EQ(g_Story.selves.size(), c.calls) << static_cast<int>(c.action);
        for (TWObjectBase* self : g_Story.selves) EXPECT_EQ(self, inst) << "only the instance the moments passed for";
        EXPECT_EQ(Sequence_PendingMessageFrame(0), c.message) << static_cast<int>(c.action);
        // The pending entries are dropped before the sequences and instances they name are freed,
        // and the next case starts with an empty manager.
        Sequence_ResetPendingLists();
        Sequence_FreeAll();
    }
}

}  // namespace

#include "sequences/sequence_fuzz_input.h"
#include "support/game_data_writer.h"

namespace {

// Damaged SEQN chunks the reader takes play 60 frames each way (update, walk, nested and
// self-nesting sequences, passed keys) without a crash or a sanitizer report.
TEST_F(Playback, MutatedSequencesTheReaderTakesPlay)
{
    using namespace pwtest;
    auto frame = [](float at, float length, std::vector<KeyDef> keys) {
        KeyframeDef k;
        k.frame = at;
        k.length = length;
        k.channels = std::move(keys);
        return k;
    };
    KeyDef x, y, sprite, self, other, msg, moment;
    y.channel = 1;
    x.value = 0;
    y.value = 100;
    sprite.i0 = 0;
    self.i0 = 0;
    // Sequences refer to each other by their place in the chunk: 0 is a and 1 is b, in the order
    // they are added to the writer below.
    other.i0 = 1;
    msg.events = {std::string("m")};
    moment.text = "nothing";
    TrackDef position;
    position.type = "GMRealTrack";
    position.name = "position";
    position.builtinName = 14;
    position.interpolation = 1;
    // The second keyframe lists the same two channels in reverse order, so the reader also meets
    // channels that are not sorted.
    position.keyframes = {frame(0, 1, {x, y}), frame(10, 1, {y, x})};
    TrackDef graphic;
    graphic.type = "GMGraphicTrack";
    graphic.name = "g";
    graphic.keyframes = {frame(0, 20, {sprite})};
    graphic.tracks = {position};
    TrackDef nest;
    nest.type = "GMSequenceTrack";
    nest.name = "n";
    nest.keyframes = {frame(0, 5, {self}), frame(5, 10, {other})};
    SequenceDef a;
    a.name = "a";
    a.loopmode = 2;
    a.speed = 1;
    a.speedType = 1;
    a.length = 20;
    a.tracks = {graphic, nest};
    a.messages = {frame(3, 0, {msg})};
    a.moments = {frame(4, 0, {moment})};
    // The copy takes the nesting track along, so each of the two sequences plays itself for frames
    // 0 to 5 and then b for 5 to 15, or a first and b second: self-nesting and mutual nesting both
    // occur.
    SequenceDef b = a;
    b.name = "b";
    b.loopmode = 1;
    b.speedType = 0;
    GameDataWriter w;
    w.AddSequence(a);
    w.AddSequence(b);
    const std::vector<uint8_t> base = w.Build();
    const uint32_t body = w.ChunkBodyOffset("SEQN");
    uint32_t size = 0;
    // The chunk's length is stored in the four bytes just before its body. It is copied out
    // because the bytes need not be aligned for a 32-bit read.
    std::memcpy(&size, base.data() + body - 4, 4);
    // A fixed seed gives the same damage on each run, so a failing round can be repeated.
    uint32_t state = 777;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        // The lowest bits of a generator with a power-of-two modulus repeat after very few steps,
        // and the callers take remainders such as % 4, so the low eight bits are dropped.
        return state >> 8;
    };
    int played = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = base;
        // One to three bytes are damaged per round, all inside the chunk body. Small damage often
        // leaves a chunk the reader still accepts, which is what playback needs.
        for (int n = 0; n < 1 + round % 3; ++n) {
            const uint32_t at = body + next() % size;
            const uint32_t what = next() % 4;
            bytes[at] = what == 0 ? 0xFF : what == 1 ? 0 : what == 2 ? uint8_t(bytes[at] + 1) : uint8_t(next());
        }
        Sequence_FreeAll();
        std::string error;
        // A chunk the reader refuses is a valid outcome and just ends the round; this test is
        // about those it takes.
        if (!Sequence_Load(ImageReader(bytes.data(), bytes.size()), body, size, &error)) continue;
        // The table is scanned up to its capacity, not a count, since slots can be empty.
        for (int32_t i = 0; i < g_SequenceManager.sequenceCapacity; ++i) {
            if (!g_SequenceManager.sequences[i]) continue;
            sequence_fuzz::PlaySequence(g_SequenceManager.sequences[i]);
            ++played;
        }
        EXPECT_EQ(SequenceTrackPath_Count(), 0);
    }
    // Guards against a test that passes by doing nothing: if nearly all damaged chunks were
    // refused, no playback would have been exercised.
    EXPECT_GT(played, 100);
}

}  // namespace
