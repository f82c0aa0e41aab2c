// Audio and instance tracks: emitters and voices started, kept, restarted and stopped as the
// head moves through audio keys (a recording audio service), and game instances created per
// instance key, driven while the head lies in their key, released on pause, shared by
// nested uses only per track path, mirrored transforms and the override by instance id; and
// the dispatch of sprite messages to the broadcast handlers.
#include <cmath>
#include <string>
#include <vector>

#include "../world/world_fixture.h"
#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "layers/layer_records.h"
#include "script/gc.h"
#include "script/script_fixture.h"
#include "sequences/sequence_audio.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_events.h"
#include "sequences/sequence_managers.h"
#include "sequences/sequence_player.h"
#include "sequences/track_outputs.h"
#include "sequences/tracks.h"

namespace {

using namespace worldtest;

// Emitters 100.., voices 1..; every call is recorded as a line.
struct RecordingAudio {
    // The recorder's state is static because the service's entries are lambdas that capture
    // nothing; they reach it by name, and SetUp puts it back before a test.
    static std::vector<std::string> calls;
    static int nextEmitter, nextVoice;
    static bool audioOn;
    // Formats with %g, so the expected lines stay short: 0.5 gives "0.5" and 3.0 gives "3", with
    // no trailing zeros.
    static std::string F(double v)
    {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return b;
    }
    static SequenceAudioService Service()
    {
        SequenceAudioService s{};
        // With audio off the answer is -1 and no line is recorded, nor is an emitter number used
        // up, so a test sees audio off as an empty list.
        s.CreateEmitter = [] {
            if (!audioOn) return -1;
            calls.push_back("emitter " + std::to_string(nextEmitter));
            return nextEmitter++;
        };
        s.EmitterSetGain = [](int e, double g) { calls.push_back("gain " + std::to_string(e) + " " + F(g)); };
        // Pitch changes leave no line, so a test that fails on its list of calls never fails
        // because of pitch.
        s.EmitterSetPitch = [](int, double) {};
        s.EmitterSetPosition = [](int e, double x, double y, double) {
            calls.push_back("pos " + std::to_string(e) + " " + F(x) + "," + F(y));
        };
        s.FreeEmitter = [](int e) { calls.push_back("free " + std::to_string(e)); };
        // The line names the emitter and the sound but not the voice, which is the return value.
        // Later "seek", "stop" and "pause" lines name the voice: the first play after a reset is
        // voice 1, the next is voice 2.
        s.PlaySoundOn = [](int e, int sound, bool loop, double) {
            calls.push_back("play " + std::to_string(e) + " sound " + std::to_string(sound) + (loop ? " loop" : ""));
            return nextVoice++;
        };
        s.StopSound = [](int v) { calls.push_back("stop " + std::to_string(v)); };
        s.PauseSound = [](int v) { calls.push_back("pause " + std::to_string(v)); };
        s.ResumeSound = [](int v) { calls.push_back("resume " + std::to_string(v)); };
        // Answers false even after PauseSound, since the recorder keeps no state per voice; what a
        // pause does shows in the recorded "pause" line.
        s.IsPaused = [](int) { return false; };
        s.SetTrackPosition = [](int v, double t) { calls.push_back("seek " + std::to_string(v) + " " + F(t)); };
        // The sound lookups answer "nothing found": the tests give sounds by index in the key, so
        // no name has to be resolved.
        s.FindSound = [](const char*) { return -1; };
        s.GetSoundName = [](int) -> const char* { return nullptr; };
        s.Exists = [](int) { return false; };
        return s;
    }
    // The calls other than gain and position since the last take.
    static std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        // rfind with position 0 can match at the start of the string alone, so it is a prefix
        // test. Gain and position lines are dropped here, which keeps the expected lists to
        // starts, seeks, pauses and stops.
        for (auto& c : calls)
            if (c.rfind("gain", 0) != 0 && c.rfind("pos", 0) != 0) out.push_back(c);
        // Clears the dropped lines too, so the next Take holds just what happened after this one.
        calls.clear();
        return out;
    }
};
std::vector<std::string> RecordingAudio::calls;
int RecordingAudio::nextEmitter = 100, RecordingAudio::nextVoice = 1;
bool RecordingAudio::audioOn = true;
SequenceAudioService g_recording = RecordingAudio::Service();

// Adds a key frame with one key on one channel. The key is returned after it has gone into the
// store, so callers fill in its fields through the pointer, as in AddKey(...)->soundIndex = 3.
template <typename K>
K* AddKey(CKeyFrameStore<K>* store, float frame, float length, int channel = 0)
{
    auto* map = new typename Keyframe<K>::ChannelMap(1);
    auto* k = new K();
    k->channel = channel;
    map->Insert(channel, k);
    EXPECT_TRUE(store->AddKeyframe(frame, length, false, false, map));
    return k;
}

// A "position" track with two key frames: channel 0 carries x and goes from x0 to x1, channel 1
// carries y and is 7 in both, so y reads 7 between them too.
CSequenceRealTrack* PositionTrack(float frame0, float x0, float frame1, float x1)
{
    auto* t = static_cast<CSequenceRealTrack*>(Track_Create(kTrackReal));
    t->name = Sequence_CopyText("position");
    // Works from the name, so it has to come after the name is set.
    t->UpdateSubTypeFromName();
    // Makes the value run evenly between the keys: with x 0 at frame 0 and 100 at frame 10, frame
    // 2 gives 20 and frame 6 gives 60.
    t->interpolation = 1;
    for (auto [f, x] : {std::pair{frame0, x0}, std::pair{frame1, x1}}) {
        auto* map = new Keyframe<CRealTrackKey>::ChannelMap(2);
        auto* a = new CRealTrackKey();
        a->value = x;
        a->channel = 0;
        auto* b = new CRealTrackKey();
        b->value = 7;
        b->channel = 1;
        map->Insert(0, a);
        map->Insert(1, b);
        t->keyframes->AddKeyframe(f, 1, false, false, map);
    }
    return t;
}

class TrackOutputs : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        // Sequences, the track path and the recorder are reset before a test, because the expected
        // lines hold exact numbers such as "emitter 100" and "stop 1", which depend on both
        // counters starting from their first value.
        Sequence_FreeAll();
        SequenceTrackPath_Clear();
        RecordingAudio::calls.clear();
        RecordingAudio::nextEmitter = 100;
        RecordingAudio::nextVoice = 1;
        RecordingAudio::audioOn = true;
        // Installs a pointer to the file's own service object, which lives as long as the program
        // and so outlasts the test.
        SequenceAudio_Install(&g_recording);
    }
    void TearDown() override
    {
        // The recorder is taken out before the sequences are freed, so the clean-up does not run
        // with it installed.
        SequenceAudio_Install(nullptr);
        Sequence_FreeAll();
        WorldTest::TearDown();
    }
    // A sequence whose head moves one frame per Update, so a test can read the head position off
    // the number of updates.
    CSequence* NewSequence(float length)
    {
        CSequence* s = g_SequenceManager.NewSequence();
        s->loopmode = 0;
        s->length = length;
        s->playbackSpeed = 1;
        s->playbackSpeedType = 1;  // frames per game frame
        return s;
    }
    // Makes an instance that refers to its sequence by index and sets its head, but runs nothing:
    // emitters and game instances appear in the first Update.
    CSequenceInstance* Play(CSequence* s, float head, float direction = 1)
    {
        CSequenceInstance* inst = g_SequenceManager.NewInstance();
        inst->sequence = s->index;
        inst->headPosition = head;
        inst->headDirection = direction;
        return inst;
    }
    // One game frame for an instance drawn by no layer element. The track path must be empty again
    // afterwards; a serial left on it would change the paths by which later updates find their
    // emitters and instances.
    void Update(CSequenceInstance* inst)
    {
        Sequence_UpdateInstance(inst, nullptr, 0, 0, 30);
        EXPECT_EQ(SequenceTrackPath_Count(), 0);
    }
    // A game with objects "a" (with Destroy and Draw events) and "b" (with a Broadcast Message
    // event) in a running room.
    void StartRoom()
    {
        pwtest::GameDataWriter w;
        // Objects are numbered in the order they are added: "a" is 0 and "b" is 1, the indices the
        // tests put in objectIndex and pass to Command_CreateInstanceDepth.
        w.AddObject(Obj("a", {{1, 0}, {8, 0}}));
        w.AddObject(Obj("b", {{7, 76}}));
        w.AddRoom(pwtest::RoomDef{});
        w.header().roomOrder = {0};
        w.header().lastInstanceId = 100100;
        Load(w);
        StartGame();
        ASSERT_NE(g_RunRoom, nullptr);
    }
};

TEST_F(TrackOutputs, AnAudioKeyPlaysWhileTheHeadIsInsideItInEitherDirection)
{
    struct Case {
        const char* name;
        float start;
        float direction;
        std::vector<std::vector<std::string>> frames;  // the calls of each update after the first
    };
    // Key from 10 to 20, speed 1 frame per update; forward the voice starts at head 10.5
    // (offset 0.5), backward at 19.5 (offset max(0, 10 + 10 - 1 - 19.5)).
    const Case cases[] = {
        {"forward", 7.5f, 1, {{}, {"play 100 sound 3 loop", "seek 1 0.5"}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {"stop 1"}, {}}},
        {"backward", 22.5f, -1, {{}, {"play 100 sound 3 loop", "seek 1 0"}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {"stop 1"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases start from nothing, with the counters set back, so that each can expect
        // emitter 100 and voice 1.
        Sequence_FreeAll();
        RecordingAudio::nextVoice = 1;
        RecordingAudio::nextEmitter = 100;
        CSequence* s = NewSequence(30);
        auto* track = static_cast<CSequenceAudioTrack*>(Track_Create(kTrackAudio));
        s->AddTrack(track);
        // The playback mode is left at its default, which loops: hence the "loop" in the expected
        // play line. The next test sets 1 and gets a line without it.
        AddKey(track->keyframes, 10, 10)->soundIndex = 3;
        CSequenceInstance* inst = Play(s, c.start, c.direction);
        Update(inst);
        EXPECT_EQ(RecordingAudio::Take(), std::vector<std::string>{"emitter 100"}) << "one emitter at set-up";
        // The update moves the head before the audio is worked out. Forward, the first update
        // takes 7.5 to 8.5; the loop then sees 9.5 (nothing), 10.5 (play), 11.5 to 19.5 (kept) and
        // 20.5 (stop). Backward it sees 20.5, then 19.5 (play), down to 10.5, and 9.5 (stop).
        for (size_t f = 0; f < c.frames.size(); ++f) {
            Update(inst);
            EXPECT_EQ(RecordingAudio::Take(), c.frames[f]) << "update " << f + 1 << " head " << inst->headPosition;
        }
    }
}

TEST_F(TrackOutputs, ReversingInsideAKeyRestartsItsVoiceAndPausingPausesIt)
{
    CSequence* s = NewSequence(30);
    auto* track = static_cast<CSequenceAudioTrack*>(Track_Create(kTrackAudio));
    s->AddTrack(track);
    CAudioTrackKey* key = AddKey(track->keyframes, 0, 10);
    key->soundIndex = 4;
    key->playbackMode = 1;  // once: not looping
    CSequenceInstance* inst = Play(s, 2);
    Update(inst);
    // Starting inside the key, one update both makes the emitter and starts the voice. The head
    // has moved from 2 to 3 by then, and the key starts at 0, so the seek is to 3.
    EXPECT_EQ(RecordingAudio::Take(), (std::vector<std::string>{"emitter 100", "play 100 sound 4", "seek 1 3"}));
    Update(inst);
    // The head is now at 4, still in the key and going the same way, so the voice is left to play
    // on without a new seek.
    EXPECT_EQ(RecordingAudio::Take(), std::vector<std::string>{});
    inst->headDirection = -1;
    Update(inst);  // head 3, going back: offset 0 + 10 - 1 - 3
    // A turn inside the key is a new start: voice 1 is stopped and voice 2 begins on the same
    // emitter, 100, with no second emitter made.
    EXPECT_EQ(RecordingAudio::Take(), (std::vector<std::string>{"stop 1", "play 100 sound 4", "seek 2 6"}));
    SequenceInstance_Pause(inst);
    // Pausing acts at once, without waiting for an update, and on the voice now playing.
    EXPECT_EQ(RecordingAudio::Take(), std::vector<std::string>{"pause 2"});
    Update(inst);  // paused after its first update: not processed
    EXPECT_EQ(RecordingAudio::Take(), std::vector<std::string>{});
}

TEST_F(TrackOutputs, AnInvisibleAudioTrackOrAudioOffPlaysNothing)
{
    for (bool invisible : {true, false}) {
        SCOPED_TRACE(invisible ? "invisible" : "audio off");
        Sequence_FreeAll();
        // One flag picks the case: true gives working audio and an invisible track, false gives
        // audio off and a visible track.
        RecordingAudio::audioOn = invisible;
        CSequence* s = NewSequence(30);
        auto* track = static_cast<CSequenceAudioTrack*>(Track_Create(kTrackAudio));
        s->AddTrack(track);
        if (invisible) track->SetTag(new TagInvisible());
        AddKey(track->keyframes, 0, 10)->soundIndex = 1;
        AddKey(track->keyframes, 12, 10)->soundIndex = -1;  // no sound: no emitter
        CSequenceInstance* inst = Play(s, 1);
        for (int i = 0; i < 3; ++i) Update(inst);
        // Being invisible does not prevent set-up: the first key still gets its emitter and entry,
        // but no voice. With audio off CreateEmitter answers -1 and no entry is kept.
        EXPECT_EQ(inst->audioTracks.Count(), invisible ? 1 : 0);
        std::vector<std::string> expected;
        if (invisible) expected.push_back("emitter 100");
        EXPECT_EQ(RecordingAudio::Take(), expected);
        // Both ints read -1 although the three updates put the head at 2, 3 and 4, inside the
        // first key.
        EXPECT_EQ(inst->activeTracks->values.variant.ints.a, -1);
        EXPECT_EQ(inst->activeTracks->values.variant.ints.b, -1);
    }
}

TEST_F(TrackOutputs, ANestedSequenceUsedTwiceGetsTwoEmittersAndTwoInstancesPerKey)
{
    StartRoom();
    CSequence* inner = NewSequence(10);
    auto* audio = static_cast<CSequenceAudioTrack*>(Track_Create(kTrackAudio));
    inner->AddTrack(audio);
    AddKey(audio->keyframes, 0, 10)->soundIndex = 2;
    auto* insts = static_cast<CSequenceInstanceTrack*>(Track_Create(kTrackInstance));
    inner->AddTrack(insts);
    AddKey(insts->keyframes, 0, 10)->objectIndex = 1;
    CSequence* outer = NewSequence(40);
    auto* nest = static_cast<CSequenceSequenceTrack*>(Track_Create(kTrackSequence));
    outer->AddTrack(nest);
    // The inner sequence has one audio key and one instance key and is placed at outer frames 0
    // and 20. The two uses have different track paths, so each makes its own entries.
    AddKey(nest->keyframes, 0, 10)->sequence = inner->index;
    AddKey(nest->keyframes, 20, 10)->sequence = inner->index;
    // The outer sequence also names itself: it is not entered again.
    AddKey(nest->keyframes, 32, 2)->sequence = outer->index;
    CSequenceInstance* inst = Play(outer, 0);
    Update(inst);
    // After a single update with the head near the start, the use at frame 20 has its emitter and
    // instance as well: set-up covers keys the head has not reached.
    EXPECT_EQ(inst->audioTracks.Count(), 2);
    EXPECT_EQ(inst->instanceTracks.Count(), 2);
    std::vector<int> ids;
    // Live entries can lie in any slot, so the walk goes over the capacity and skips slots that
    // are not live; stopping at Count could miss some.
    for (int i = 0; i < inst->instanceTracks.Capacity(); ++i) {
        if (!inst->instanceTracks.IsLive(i)) continue;
        const InstanceTrackState& e = inst->instanceTracks.SlotAt(i)->value;
        EXPECT_EQ(e.created, 1);
        CInstance* made = Instance_Find(e.instanceId);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->objectIndex, 1);
        // The owner is the outer instance that is being played, even though the key lies in the
        // nested sequence.
        EXPECT_EQ(made->sequenceInstance, inst);
        EXPECT_NE(made->instFlags & INSTANCE_IN_SEQUENCE, 0u);
        ids.push_back(e.instanceId);
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    // A second set-up makes nothing new.
    TrackPathScope scope(outer->serial);
    // Called directly, outside an update, so the outer sequence's serial is first put on the track
    // path by the scope above. The paths then match those of the first set-up and the existing
    // entries are found; without it they would differ.
    SequenceInstance_UpdateInstanceTracks(inst, outer->tracks, kTrackOverrideNone, kTrackOverrideNone, -1);
    SequenceInstance_SetupAudioTracks(inst, outer->tracks);
    EXPECT_EQ(inst->audioTracks.Count(), 2);
    EXPECT_EQ(inst->instanceTracks.Count(), 2);
    EXPECT_TRUE(errors.empty());
}

TEST_F(TrackOutputs, AnInstanceKeyMovesItsInstanceOnlyWhileTheHeadIsInside)
{
    StartRoom();
    CSequence* s = NewSequence(30);
    auto* track = static_cast<CSequenceInstanceTrack*>(Track_Create(kTrackInstance));
    s->AddTrack(track);
    // The position track is a child of the instance track, so its value moves the instance.
    track->AddTrack(PositionTrack(0, 0, 10, 100));
    AddKey(track->keyframes, 2, 5)->objectIndex = 0;
    CSequenceInstance* inst = Play(s, 0);
    Update(inst);  // head 0: made, not yet in its key
    ASSERT_EQ(inst->instanceTracks.Count(), 1);
    CInstance* made = nullptr;
    for (int i = 0; i < inst->instanceTracks.Capacity(); ++i)
        if (inst->instanceTracks.IsLive(i)) made = Instance_Find(inst->instanceTracks.SlotAt(i)->value.instanceId);
    ASSERT_NE(made, nullptr);
    // The instance exists before the head reaches its key, but stays hidden until then.
    EXPECT_EQ(made->instFlags & INSTANCE_VISIBLE, 0u);
    struct Step {
        float head;
        float x;
        bool visible;
    };
    // Updates move the head by 1: inside the key [2, 7) x follows 10 per frame and y is 7;
    // after it x stays.
    const Step steps[] = {{1, 0, false}, {2, 20, true}, {3, 30, true}, {6, 60, true}, {7, 60, false}, {8, 60, false}};
    // The first Update already took the head to 1, so the first step runs no update; the step to 6
    // runs three and looks at the last. At 7, the key's excluded end, x keeps the 60 it was given
    // at 6.
    for (const Step& st : steps) {
        while (inst->headPosition < st.head) Update(inst);
        SCOPED_TRACE(st.head);
        EXPECT_FLOAT_EQ(made->x, st.x);
        // At head 1 the track has not driven the instance yet, so y is compared just for the steps
        // inside the key.
        if (st.visible) {
            EXPECT_FLOAT_EQ(made->y, 7);
        }
        EXPECT_EQ((made->instFlags & INSTANCE_VISIBLE) != 0, st.visible);
        EXPECT_NE(made->instFlags & INSTANCE_IN_SEQUENCE, 0u);
    }
    SequenceInstance_Pause(inst);
    EXPECT_EQ(made->instFlags & INSTANCE_IN_SEQUENCE, 0u) << "pausing releases the instance";
    EXPECT_EQ(made->sequenceInstance, nullptr);
    // With true as its second argument the call does the opposite of the pause: the instance is
    // tied to the sequence instance again.
    SequenceInstance_ReleaseTrackInstances(inst, true);
    EXPECT_EQ(made->sequenceInstance, inst);
    EXPECT_TRUE(errors.empty());
}

// A key naming no object is reported once; the update goes on (the head moves, the other key
// gets its instance) and the key keeps no entry, so later updates do not try it again.
TEST_F(TrackOutputs, AnInstanceKeyOfAMissingObjectIsReportedOnceAndThePlayGoesOn)
{
    StartRoom();
    CSequence* s = NewSequence(30);
    auto* track = static_cast<CSequenceInstanceTrack*>(Track_Create(kTrackInstance));
    s->AddTrack(track);
    // StartRoom makes objects 0 and 1, so 7 names none. This key comes first, to show that its
    // failure does not keep the next one from being set up.
    AddKey(track->keyframes, 0, 5)->objectIndex = 7;
    AddKey(track->keyframes, 5, 5)->objectIndex = 0;
    CSequenceInstance* inst = Play(s, 0);
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(Update(inst));
    EXPECT_FLOAT_EQ(inst->headPosition, 3);
    // The head is at 3 and has not reached the second key at frame 5, whose instance is there
    // already because set-up does not wait for the head.
    EXPECT_EQ(inst->instanceTracks.Count(), 1) << "only the key of an object that exists";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Creating instance for non-existing object: 7"), std::string::npos) << errors[0];
    errors.clear();
}

TEST_F(TrackOutputs, AMirroredTransformNegatesXScaleAndTurnsOnlyWhenTheAngleDiffers)
{
    StartRoom();
    CSequence* s = NewSequence(30);
    auto* track = static_cast<CSequenceInstanceTrack*>(Track_Create(kTrackInstance));
    s->AddTrack(track);
    AddKey(track->keyframes, 0, 30)->objectIndex = 0;
    CSequenceInstance* inst = Play(s, 1);
    CLayerSequenceElement element;
    element.xscale = -2;
    element.yscale = 3;
    element.changeBits = 0x8000 | 0x100;
    // The Update helper passes no element, so the call is made directly here: the mirroring comes
    // from the element's scales.
    Sequence_UpdateInstance(inst, &element, 0, 0, 30);
    CInstance* made = nullptr;
    for (int i = 0; i < inst->instanceTracks.Capacity(); ++i)
        if (inst->instanceTracks.IsLive(i)) made = Instance_Find(inst->instanceTracks.SlotAt(i)->value.instanceId);
    ASSERT_NE(made, nullptr);
    // Angle -atan2(0, -2) = -180 differs from the node's rotation 0: x scale negated, angle
    // -360.
    EXPECT_FLOAT_EQ(made->imageXScale, -2);
    EXPECT_FLOAT_EQ(made->imageYScale, 3);
    // Compared modulo 360, as the turn leaves the angle at -360, which points the same way as 0.
    EXPECT_FLOAT_EQ(std::fmod(made->imageAngle, 360.0f), 0);
    // Mirrored in y instead: the angle matches the rotation 0, so y scale is negated.
    element.xscale = 2;
    // Now -atan2(0, 2) is 0, the same as the node's rotation, so no turn is made and the angle is
    // compared with 0 itself. The result is worked out from the element's new scales, not on top
    // of the last update's.
    element.yscale = -3;
    element.changeBits = 0x8000 | 0x100;
    Sequence_UpdateInstance(inst, &element, 0, 0, 30);
    EXPECT_FLOAT_EQ(made->imageXScale, 2);
    EXPECT_FLOAT_EQ(made->imageYScale, -3);
    EXPECT_FLOAT_EQ(made->imageAngle, 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(TrackOutputs, DrawingAnInstanceKeyDrawsTheInstanceOfItsMapEntryOnceAndNothingForIdMinusOne)
{
    StartRoom();
    // Has the Draw event of object 0 write "draw:" and the instance's id to the log, which is how
    // the cases below tell whether and how often it was drawn.
    Log(0, 8, 0, "draw");
    CSequence* s = NewSequence(30);
    auto* track = static_cast<CSequenceInstanceTrack*>(Track_Create(kTrackInstance));
    s->AddTrack(track);
    AddKey(track->keyframes, 0, 30)->objectIndex = 0;
    CSequenceInstance* inst = Play(s, 1);
    Update(inst);
    ASSERT_EQ(inst->instanceTracks.Count(), 1);
    // Points into the map's own slot, so writing an id through it changes which instance the
    // drawing finds. Nothing is added to the map while the pointer is in use.
    InstanceTrackState* entry = nullptr;
    for (int i = 0; i < inst->instanceTracks.Capacity(); ++i)
        if (inst->instanceTracks.IsLive(i)) entry = &inst->instanceTracks.SlotAt(i)->value;
    ASSERT_NE(entry, nullptr);
    const int32_t made = entry->instanceId;
    ASSERT_NE(Instance_Find(made), nullptr);
    struct Case {
        const char* name;
        int32_t id;
        std::vector<std::string> drawn;
    } cases[] = {
        {"the made instance", made, {"draw:" + std::to_string(made)}},
        {"id -1", -1, {}},
        {"an id no instance has", 99999, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entry->instanceId = c.id;
        {
            // The drawing finds its entry by track path, so the sequence's serial and then the
            // track's must be on it, in that order. The inner block takes both off again before
            // the count is checked.
            TrackPathScope scope(s->serial);
            TrackPathScope trackScope(track->serial);
            Sequence_DrawInstanceTrack(inst, track, 1, s->length);
        }
        EXPECT_EQ(SequenceTrackPath_Count(), 0);
        EXPECT_EQ(TakeLog(), c.drawn);
    }
    // Puts the real id back, so the entry names the instance made for it again when the sequences
    // are freed.
    entry->instanceId = made;
    EXPECT_TRUE(errors.empty());
}

TEST_F(TrackOutputs, OverridingWithAnInstanceIdDrivesItWithoutOwningAndDestroysTheMadeOne)
{
    StartRoom();
    // Logs the Destroy event of object 0, the key's object; the given instance is of object 1 and
    // writes nothing here.
    Log(0, 1, 0, "destroy");
    CSequence* s = NewSequence(30);
    auto* track = static_cast<CSequenceInstanceTrack*>(Track_Create(kTrackInstance));
    s->AddTrack(track);
    AddKey(track->keyframes, 0, 30)->objectIndex = 0;
    CSequenceInstance* inst = Play(s, 1);
    Update(inst);
    CInstance* made = nullptr;
    for (int i = 0; i < inst->instanceTracks.Capacity(); ++i)
        if (inst->instanceTracks.IsLive(i)) made = Instance_Find(inst->instanceTracks.SlotAt(i)->value.instanceId);
    ASSERT_NE(made, nullptr);
    // Made by the test and not by the sequence, which is why the sequence must not destroy it.
    CInstance* given = Command_CreateInstanceDepth(1, 50, 60, 0);
    ASSERT_NE(given, nullptr);
    // Another object's override leaves the key alone.
    {
        TrackPathScope scope(s->serial);
        // The override is for object 1 while the key names object 0, so it does not apply and the
        // made instance lives on.
        SequenceInstance_UpdateInstanceTracks(inst, s->tracks, 1, given->id, -1);
    }
    EXPECT_TRUE(TakeLog().empty());
    {
        TrackPathScope scope(s->serial);
        // The match is on the key's object index, 0, and not on the object of the given instance,
        // which is 1. The made instance is destroyed and its place in the entry goes to the given
        // one.
        SequenceInstance_UpdateInstanceTracks(inst, s->tracks, 0, given->id, -1);
    }
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"destroy:" + std::to_string(made->id)});
    ASSERT_EQ(inst->instanceTracks.Count(), 1);
    for (int i = 0; i < inst->instanceTracks.Capacity(); ++i) {
        if (!inst->instanceTracks.IsLive(i)) continue;
        EXPECT_EQ(inst->instanceTracks.SlotAt(i)->value.instanceId, given->id);
        // A created of 0 marks an instance the sequence drives but did not make; the made ones in
        // the nested test have 1.
        EXPECT_EQ(inst->instanceTracks.SlotAt(i)->value.created, 0);
    }
    Update(inst);
    // The override changed the entry; this update, with the head inside the key, ties the given
    // instance to the sequence and shows it.
    EXPECT_EQ(given->sequenceInstance, inst);
    EXPECT_NE(given->instFlags & INSTANCE_VISIBLE, 0u);
    // Freeing the sequence instance lets the given instance go without destroying it.
    g_SequenceManager.FreeInstance(inst);
    EXPECT_TRUE(TakeLog().empty());
    // The log covers object 0's Destroy event alone, so for the given instance, of object 1, this
    // flag is the check that counts.
    EXPECT_EQ(given->instFlags & INSTANCE_DESTROYED, 0u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(TrackOutputs, SpriteMessagesReachTheBroadcastHandlersOnceAndTheListEmpties)
{
    StartRoom();
    CInstance* listener = Command_CreateInstanceDepth(1, 0, 0, 0);
    ASSERT_NE(listener, nullptr);
    // Stands in for object "b"'s Broadcast Message event and logs one line per call, joining three
    // values of the event's map with semicolons, such as "sprite event;hello;42;".
    On(1, 7, 76, [this](CInstance*) {
        // The map is looked up through the event context while the handler runs, which is where
        // the dispatch puts its id.
        CDS_Map* map = g_DsMaps.Get(g_EventContext.asyncLoad);
        ASSERT_NE(map, nullptr);
        std::string line;
        for (const char* key : {"event_type", "message", "element_id"}) {
            RValue k = script_test::Str(key);
            DsMapNode* n = map->FindEntry(&k);
            // The key string is freed right after the lookup and before the assertion, which would
            // leave the handler early if the entry were missing.
            RValue_Free(&k);
            ASSERT_NE(n, nullptr) << key;
            // Texts are added as they are and numbers as whole numbers, so the element id 42 comes
            // out as "42".
            line += RValue_Kind(&n->value) == VALUE_STRING ? std::string(RValue_StringText(&n->value))
                                                            : std::to_string(static_cast<int>(RValue_ToReal(&n->value)));
            line += ";";
        }
        log.push_back(line);
    });
    // A sprite's own sequence with a message key at frame 1 holding two texts.
    CSequence* s = NewSequence(10);
    s->messageEventKeyframes = new CKeyFrameStore<CMessageEventKey>();
    // A length of 0 makes the key a single point, frame 1, which a move of the head either passes
    // or does not.
    CMessageEventKey* key = AddKey(s->messageEventKeyframes, 1, 0);
    key->eventCount = 2;
    // An array of two text pointers, matching eventCount; the count has to agree with the array,
    // as it tells readers how many texts there are.
    key->events = static_cast<char**>(MemoryManager::Alloc(static_cast<int>(2 * sizeof(char*)), __FILE__, __LINE__, true));
    key->events[0] = Sequence_CopyText("hello");
    key->events[1] = Sequence_CopyText("again");
    Sequence_ClearSpriteMessages();
    // The head goes from 0.5 to 1.5 and passes frame 1, so the key is collected for element 42.
    // The next call goes from 2.5 to 3.5 for element 43, beyond the key.
    Sequence_CollectPassedMessages(s, 42, 30, 0, 0.5f, 1.5f, 1);
    Sequence_CollectPassedMessages(s, 43, 30, 0, 2.5f, 3.5f, 1);  // passes nothing
    // One entry is pending although the key holds two texts: they are split up in the dispatch,
    // which calls the handler once per text, in the order of the array.
    EXPECT_EQ(Sequence_PendingSpriteMessageCount(), 1);
    Sequence_DispatchSpriteMessages();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"sprite event;hello;42;", "sprite event;again;42;"}));
    EXPECT_EQ(Sequence_PendingSpriteMessageCount(), 0);
    Sequence_DispatchSpriteMessages();
    EXPECT_TRUE(TakeLog().empty()) << "dispatching empties the list";
    EXPECT_TRUE(errors.empty());
}

}  // namespace
