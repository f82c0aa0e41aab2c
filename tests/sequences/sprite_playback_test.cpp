// Sprites whose frames their embedded sequence drives: the sprites' play hooks as the
// sequences answer them, "layer_sprite_index" mapping a frame onto the frame track, sprite
// elements and instances moving their heads (frames, wraps, Animation End, passed message
// keys), the head a new sprite starts at; and the per-stage event members skipping paused
// sequence instances.
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "../world/world_fixture.h"
#include "assets/sprite_playback_hooks.h"
#include "gfx/resource_builtins.h"
#include "gfx/sprite_info.h"
#include "layers/layer_builtins.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "layers/room_layers.h"
#include "layers/tilemap_draw.h"
#include "script/js_function.h"
#include "script/script_objects.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_elements.h"
#include "sequences/sequence_events.h"
#include "sequences/sequence_managers.h"
#include "sequences/track_path.h"
#include "support/builtin_call.h"
#include "world/world_neighbours.h"

namespace {

using namespace worldtest;
using pwtest::KeyDef;
using pwtest::KeyframeDef;

KeyframeDef Frame(float at, float length, std::vector<KeyDef> keys)
{
    KeyframeDef k;
    k.frame = at;
    k.length = length;
    k.channels = std::move(keys);
    return k;
}
KeyDef Image(int index)
{
    KeyDef d;
    d.i0 = index;
    return d;
}

// A version-2 sprite of `frames` empty frames playing at 1 frame per game frame, with an
// embedded looping sequence of length `length` whose frame track holds `keys` (position,
// length, image index) and whose message keys sit at `messages`.
pwtest::SpriteDef SequenceSprite(const char* name, float length, std::vector<std::array<float, 3>> keys,
                                 std::vector<float> messages, int frames = 4)
{
    pwtest::SpriteDef spr;
    spr.name = name;
    spr.version = 2;
    spr.speed = 1;
    spr.speedType = 1;
    spr.frames.assign(frames, std::nullopt);
    pwtest::SequenceDef embedded;
    embedded.name = std::string(name) + "_sequence";
    embedded.loopmode = 1;
    embedded.length = length;
    embedded.speed = 1;
    embedded.speedType = 1;
    for (float at : messages) {
        KeyDef m;
        m.events = {std::string("passed")};
        embedded.messages.push_back(Frame(at, 0, {m}));
    }
    pwtest::TrackDef track;
    track.type = "GMSpriteFramesTrack";
    track.name = "frames";
    for (const auto& k : keys) track.keyframes.push_back(Frame(k[0], k[1], {Image(static_cast<int>(k[2]))}));
    embedded.tracks.push_back(track);
    spr.sequence = embedded;
    return spr;
}

enum : int { kWalker = 0, kPlain = 1, kLate = 2 };

class SpritePlayback : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        Sequence_FreeAll();
        SequenceTrackPath_Clear();
        Sequence_ClearSpriteMessages();
        Sequence_InstallSpriteHooks();  // as the shell does at start-up
        SequenceElements_Install();
    }
    void TearDown() override
    {
        Sequence_ClearSpriteMessages();
        if (g_RunRoom) Layer_ClearRoom(g_RunRoom);  // the world's layer neighbour is not installed here
        if (g_GameRunning) Run_EndGame();
        Room_FreeAll();
        Sequence_FreeAll();
        WorldTest::TearDown();
        g_SpriteSequenceHooks = SpriteSequenceHooks{};
        g_SpritePlaybackHooks = SpritePlaybackHooks{};
        g_SpriteInfoSequenceHook = nullptr;
        g_LayerSequenceHooks = LayerSequenceHooks{};
        g_WorldNeighbours.Sequence_Update = nullptr;
        g_WorldNeighbours.Sequence_PerformEvent = nullptr;
        g_WorldNeighbours.Sequence_DispatchSpriteMessages = nullptr;
    }
    // Walker: keys of length 2 at 0, 2, 4, 6 showing 10..13 in a loop of 8, a message at 3.
    // Plain: three frames, no sequence. Late: its one key starts at 2. Object 0 logs its
    // Animation End. The game runs in layer mode.
    void StartSpriteGame()
    {
        pwtest::GameDataWriter w;
        w.AddSprite(SequenceSprite("walker", 8, {{0, 2, 10}, {2, 2, 11}, {4, 2, 12}, {6, 2, 13}}, {3}));
        pwtest::SpriteDef plain;
        plain.name = "plain";
        plain.version = 2;
        plain.speed = 1;
        plain.speedType = 1;
        plain.frames.assign(3, std::nullopt);
        w.AddSprite(plain);
        w.AddSprite(SequenceSprite("late", 8, {{2, 4, 1}}, {}, 2));
        w.AddObject(Obj("o", {{7, 7}}));
        w.AddRoom(pwtest::RoomDef{});
        w.header().roomOrder = {0};
        Load(w);
        ASSERT_TRUE(g_LayersMode);
        Log(0, 7, 7, "end");
        StartGame();
        ASSERT_NE(g_RunRoom, nullptr);
        layer = Layer_Create(g_RunRoom, 0, "sprites");
        ASSERT_NE(layer, nullptr);
    }
    CLayerSpriteElement* AddSpriteElement(int sprite)
    {
        auto* e = Layer_Take<CLayerSpriteElement>();
        e->sprite = sprite;
        Layer_AddElement(g_RunRoom, layer, e, true);
        return e;
    }
    void CallLayerBuiltin(const char* name, std::vector<double> args)
    {
        std::vector<RValue> values(args.size());
        for (size_t i = 0; i < args.size(); ++i) RValue_SetReal(&values[i], args[i]);
        RValue result;
        RValue_SetUndefined(&result);
        for (const BuiltinEntry& row : Layer_BuiltinTable())
            if (std::string(row.name) == name) row.callback(result, nullptr, nullptr, static_cast<int>(args.size()), values.data());
        RValue_Free(&result);
    }
    CLayer* layer = nullptr;
};

TEST_F(SpritePlayback, TheHooksAnswerFromTheSpritesFrameTrack)
{
    StartSpriteGame();
    const SpritePlaybackHooks& h = g_SpritePlaybackHooks;
    SpriteSequencePlay play;
    ASSERT_TRUE(h.Describe(kWalker, &play));
    EXPECT_EQ(play.frameKeys, 4);
    EXPECT_TRUE(play.frameTrackFirst);
    EXPECT_TRUE(play.hasMessages);
    EXPECT_FLOAT_EQ(play.speed, 1);
    EXPECT_EQ(play.speedType, 1);
    EXPECT_FALSE(h.Describe(kPlain, &play));
    EXPECT_FALSE(h.Describe(99, &play));

    struct At {
        float head, key, interpolated;
    };
    // The key active at the head (the last key also at the sequence's end), and the image
    // index interpolated towards the next keyframe (past the last: by its length).
    const At cases[] = {{0, 10, 10},   {1, 10, 10.5f}, {2, 11, 11},  {5.5f, 12, 12.75f},
                        {7, 13, 13.5f}, {8, 13, -1},    {-0.5f, -1, -1}, {9, -1, -1}};
    for (const At& c : cases) {
        EXPECT_FLOAT_EQ(h.FrameAt(kWalker, c.head, true), c.key) << c.head;
        EXPECT_FLOAT_EQ(h.FrameAt(kWalker, c.head, false), c.interpolated) << c.head;
    }
    EXPECT_FLOAT_EQ(h.FrameAt(kPlain, 1, true), -1);

    // Whole turns of the four keys count whole lengths of 8; the key index is clamped.
    const std::pair<float, float> heads[] = {{0, 0}, {1.5f, 3}, {3.5f, 7}, {7.5f, 15}, {-0.5f, -1}};
    for (auto [frame, head] : heads) EXPECT_FLOAT_EQ(h.HeadOfFrame(kWalker, frame), head) << frame;
    EXPECT_FLOAT_EQ(h.HeadOfFrame(kPlain, 2), 0);

    // The mode wraps: loop 8.5 -> 0.5, wrapped, not finished.
    float head = 8.5f, direction = 1;
    bool finished = true, wrapped = false;
    h.Wrap(kWalker, &head, &direction, &finished, &wrapped);
    EXPECT_FLOAT_EQ(head, 0.5f);
    EXPECT_TRUE(wrapped);
    EXPECT_FALSE(finished);
}

TEST_F(SpritePlayback, LayerSpriteIndexPutsTheHeadInTheKeyframeOfTheWrappedFrame)
{
    StartSpriteGame();
    struct Case {
        int sprite;
        double value;
        float frame, head;  // head: where it is after the call (it starts at 0.25)
    };
    const Case cases[] = {
        {kWalker, 7.5, 3.5f, 7},     // half way through the fourth keyframe (6 + 0.5 x 2)
        {kWalker, 1.25, 1.25f, 2.5f},
        {kWalker, -1, 3, 6},         // wrapped into [0, 4)
        {kPlain, -1, -1, 0.25f},     // stored as given
        {kPlain, 7.5, 7.5f, 0.25f},
    };
    for (const Case& c : cases) {
        CLayerSpriteElement* e = AddSpriteElement(c.sprite);
        e->headPosition = 0.25f;
        CallLayerBuiltin("layer_sprite_index", {static_cast<double>(e->id), c.value});
        EXPECT_FLOAT_EQ(e->frame, c.frame) << c.sprite << " " << c.value;
        EXPECT_FLOAT_EQ(e->headPosition, c.head) << c.sprite << " " << c.value;
    }
}

TEST_F(SpritePlayback, SpriteElementsMoveTheirHeadShowTheActiveKeyAndCollectMessages)
{
    StartSpriteGame();
    CLayerSpriteElement* walker = AddSpriteElement(kWalker);
    CLayerSpriteElement* plain = AddSpriteElement(kPlain);
    walker->speed = 1;
    plain->speed = 1;
    plain->speedType = 1;
    // The walker's head moves 1 a step and wraps at 8; its message key at 3 is collected once,
    // when the head leaves it; the plain sprite counts its three frames.
    struct Step {
        float head, frame;
        int messages;
        float plainFrame;
    };
    const Step steps[] = {{1, 10, 0, 1}, {2, 11, 0, 2}, {3, 11, 0, 0}, {4, 12, 1, 1}, {5, 12, 1, 2},
                          {6, 13, 1, 0}, {7, 13, 1, 1}, {0, 10, 1, 2}, {1, 10, 1, 0}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        Room_UpdateLayers(g_RunRoom);
        EXPECT_FLOAT_EQ(walker->headPosition, steps[i].head) << "step " << i + 1;
        EXPECT_FLOAT_EQ(walker->frame, steps[i].frame) << "step " << i + 1;
        EXPECT_EQ(Sequence_PendingSpriteMessageCount(), steps[i].messages) << "step " << i + 1;
        EXPECT_FLOAT_EQ(plain->frame, steps[i].plainFrame) << "step " << i + 1;
    }
    // Backwards at half speed the head runs down from 1 and wraps below 0.
    walker->headDirection = -1;
    walker->speed = 0.5f;
    Room_UpdateLayers(g_RunRoom);
    EXPECT_FLOAT_EQ(walker->headPosition, 0.5f);
    Room_UpdateLayers(g_RunRoom);
    Room_UpdateLayers(g_RunRoom);
    EXPECT_FLOAT_EQ(walker->headPosition, 7.5f);
    EXPECT_FLOAT_EQ(walker->frame, 13);
}

TEST_F(SpritePlayback, InstancesFollowTheHeadAndEndTheAnimationWhenItWraps)
{
    StartSpriteGame();
    CInstance* inst = Command_CreateInstanceDepth(0, 0, 0, 0);
    ASSERT_NE(inst, nullptr);
    inst->SetSpriteIndex(kWalker);
    inst->imageSpeed = 1;
    if (g_SpritePlaybackHooks.InstanceElementId(inst) < 0) Layer_AddInstanceToLayer(g_RunRoom, layer, inst);
    ASSERT_GE(g_SpritePlaybackHooks.InstanceElementId(inst), 0);
    TakeLog();
    Sequence_ClearSpriteMessages();
    // image_index 0 is not what the head at 0 shows (10): the head is first put at frame 0's
    // place quietly, then moves 1; the image index is interpolated between the keys.
    const float frames[] = {10.5f, 11, 11.5f, 12, 12.5f, 13, 13.5f, 10, 10.5f};
    for (size_t i = 0; i < std::size(frames); ++i) {
        Instance_UpdateAnimation(inst);
        EXPECT_FLOAT_EQ(inst->imageIndex, frames[i]) << "step " << i + 1;
        EXPECT_FLOAT_EQ(inst->sequenceHead, std::fmod(static_cast<float>(i + 1), 8.0f)) << "step " << i + 1;
        // The message key at 3 is passed on the fourth step; the wrap ends the animation once.
        EXPECT_EQ(Sequence_PendingSpriteMessageCount(), i >= 3 ? 1 : 0) << "step " << i + 1;
        EXPECT_EQ(TakeLog().size(), i == 7 ? 1u : 0u) << "step " << i + 1;
    }
    EXPECT_FLOAT_EQ(inst->sequenceSpeed, 1);  // the head's direction

    // A script's image_index moves the head to that frame's place (2.5: 4 + 0.5 x 2), then on.
    inst->imageIndex = 2.5f;
    Instance_UpdateAnimation(inst);
    EXPECT_FLOAT_EQ(inst->sequenceHead, 6);
    EXPECT_FLOAT_EQ(inst->imageIndex, 13);

    // Without the sequences' hooks the sprite plays as a plain one.
    const SpritePlaybackHooks installed = g_SpritePlaybackHooks;
    g_SpritePlaybackHooks.Describe = nullptr;
    inst->imageIndex = 1;
    Instance_UpdateAnimation(inst);
    EXPECT_FLOAT_EQ(inst->imageIndex, 2);
    g_SpritePlaybackHooks = installed;
}

// sprite_get_speed and sprite_get_speed_type read the embedded sequence's pair, not the
// sprite's own; sprite_set_speed writes both, so the getters follow it and the sprite's
// element plays at the new speed. A sprite without a sequence answers its own pair.
TEST_F(SpritePlayback, SpriteGetSpeedFollowsSpriteSetSpeedThroughTheEmbeddedSequence)
{
    StartSpriteGame();
    Resource_RegisterFunctions();
    Sprite_Get(kWalker)->playbackSpeed = 7;  // the sprite's own pair, not the one it plays at
    Sprite_Get(kWalker)->playbackSpeedType = 0;
    auto call = [](const char* name, std::vector<double> args) {
        std::vector<RValue> values(args.size());
        for (size_t i = 0; i < args.size(); ++i) RValue_SetReal(&values[i], args[i]);
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(values.size()), values.data())) << name;
        const double answer = RValue_Kind(&result) == VALUE_REAL ? result.val : -999;
        RValue_Free(&result);
        return answer;
    };
    struct Case {
        int sprite;
        double setSpeed, setType;  // setSpeed < 0: no call
        double speed, type;
    };
    const Case cases[] = {{kWalker, -1, 0, 1, 1}, {kWalker, 2, 1, 2, 1}, {kPlain, -1, 0, 1, 1}, {kPlain, 4, 0, 4, 0}};
    for (const Case& c : cases) {
        if (c.setSpeed >= 0) call("sprite_set_speed", {double(c.sprite), c.setSpeed, c.setType});
        EXPECT_EQ(call("sprite_get_speed", {double(c.sprite)}), c.speed) << c.sprite << " " << c.setSpeed;
        EXPECT_EQ(call("sprite_get_speed_type", {double(c.sprite)}), c.type) << c.sprite << " " << c.setSpeed;
    }
    EXPECT_FLOAT_EQ(Sprite_Get(kWalker)->playbackSpeed, 2);
    EXPECT_FALSE(g_SpritePlaybackHooks.SetSpeed(kPlain, 1, 1));
    // The walker's element now moves its head 2 a step (keys of length 2: one key a step).
    CLayerSpriteElement* walker = AddSpriteElement(kWalker);
    walker->speed = 1;
    const float heads[] = {2, 4, 6, 0};
    const float shown[] = {11, 12, 13, 10};
    for (size_t i = 0; i < std::size(heads); ++i) {
        Room_UpdateLayers(g_RunRoom);
        EXPECT_FLOAT_EQ(walker->headPosition, heads[i]) << "step " << i + 1;
        EXPECT_FLOAT_EQ(walker->frame, shown[i]) << "step " << i + 1;
    }
    Code_Function_Free();
}

TEST_F(SpritePlayback, ANewSpriteStartsItsHeadAtTheFirstKeyframe)
{
    StartSpriteGame();
    CInstance* inst = Command_CreateInstanceDepth(0, 0, 0, 0);
    ASSERT_NE(inst, nullptr);
    struct Case {
        int sprite;
        float imageIndex, head;  // before the change
        float wantIndex, wantHead;
    };
    const Case cases[] = {
        {kLate, 5, 7, 0, 2},     // past its 2 frames: head at the first key (2), image 0
        {kWalker, 1, 7, 1, 7},   // within its 4 frames: nothing moves
        {kPlain, 9, 7, 0, 7},    // plain: the image index only
    };
    for (const Case& c : cases) {
        inst->SetSpriteIndex(-1);
        inst->imageIndex = c.imageIndex;
        inst->sequenceHead = c.head;
        inst->SetSpriteIndex(c.sprite);
        EXPECT_FLOAT_EQ(inst->imageIndex, c.wantIndex) << c.sprite;
        EXPECT_FLOAT_EQ(inst->sequenceHead, c.wantHead) << c.sprite;
    }
}

// A built-in behind a method value that records each call.
int g_StepCalls = 0;
void CountStep(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, 0);
    ++g_StepCalls;
}

TEST_F(SpritePlayback, StageEventMembersSkipPausedAndFinishedInstances)
{
    StartSpriteGame();
    CSequence* seq = g_SequenceManager.NewSequence();
    seq->length = 10;
    CScriptRef* method = JS_CreateBuiltinFunction(CountStep, 0, false);
    ASSERT_NE(method, nullptr);
    TWObjectBase::AddObject(seq, "event_step", method, 0);
    struct Case {
        bool paused, finished;
        int calls;
    };
    const Case cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}, {true, true, 0}};
    for (const Case& c : cases) {
        auto* e = Layer_Take<CLayerSequenceElement>();
        e->sequence = seq->index;
        const int id = Layer_AddElement(g_RunRoom, layer, e, true);
        CSequenceInstance* inst = g_SequenceManager.GetInstance(e->instanceSlot);
        ASSERT_NE(inst, nullptr);
        inst->paused = c.paused;
        inst->finished = c.finished;
        g_StepCalls = 0;
        Sequence_PerformEvent(g_RunRoom, 3, 0);
        EXPECT_EQ(g_StepCalls, c.calls) << c.paused << c.finished;
        Sequence_PerformInstanceEvent(inst, 3, 0);  // the instance's own call tests neither
        EXPECT_EQ(g_StepCalls, c.calls + 1) << c.paused << c.finished;
        Layer_DestroyElement(g_RunRoom, id, false, false);
    }
}

}  // namespace
