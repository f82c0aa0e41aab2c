// Releases at run time: freeing a sequence instance lets go of the game instances it drives
// (those it made are destroyed with their events, the others only lose their link to it); a
// sprite's embedded sequence follows the sprite through delete, assign, duplicate and the
// emptying of the table, shared by copies and let go with the last of them.
#include "../world/world_fixture.h"
#include "gfx/sprite_info.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_managers.h"
#include "sequences/track_path.h"

namespace {

using namespace worldtest;

class SequenceFreeInstance : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        Sequence_FreeAll();
        Sequence_InstallSpriteHooks();  // as the shell does at start-up
    }
    void TearDown() override
    {
        Sequence_FreeAll();
        WorldTest::TearDown();
        g_SpriteSequenceHooks = SpriteSequenceHooks{};
        g_SpriteInfoSequenceHook = nullptr;
    }
};

TEST_F(SequenceFreeInstance, InstancesTheSequenceMadeAreDestroyedOthersReleased)
{
    pwtest::GameDataWriter w;
    w.AddObject(Obj("a", {{1, 0}}));
    w.AddRoom(pwtest::RoomDef{});
    w.header().roomOrder = {0};
    w.header().lastInstanceId = 100100;
    Load(w);
    Log(0, 1, 0, "destroy");
    StartGame();
    ASSERT_NE(g_RunRoom, nullptr);

    CSequenceInstance* owner = g_SequenceManager.NewInstance();
    ASSERT_NE(owner, nullptr);
    CInstance* made = Command_CreateInstanceDepth(0, 1, 2, 0, owner);
    CInstance* borrowed = Command_CreateInstanceDepth(0, 3, 4, 0, owner);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(borrowed, nullptr);
    struct Entry {
        int32_t track;
        int32_t instanceId;
        int32_t created;
    };
    const Entry entries[] = {{1, made->id, 1}, {2, borrowed->id, 0}, {3, 999999, 1}, {4, -1, 1}};
    for (const Entry& e : entries) {
        int32_t path[] = {e.track};
        owner->instanceTracks.Insert(TrackPath{1, path}, InstanceTrackState{0, 0, e.instanceId, e.created});
    }
    const int before = g_SequenceManager.instanceCount;
    const int madeId = made->id, borrowedId = borrowed->id;

    g_SequenceManager.FreeInstance(owner);

    EXPECT_EQ(g_SequenceManager.instanceCount, before - 1);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"destroy:" + std::to_string(madeId)});
    EXPECT_NE(made->instFlags & INSTANCE_DESTROYED, 0u);
    EXPECT_EQ(borrowed->instFlags & INSTANCE_DESTROYED, 0u);
    for (CInstance* inst : {made, borrowed}) {
        EXPECT_EQ(inst->instFlags & INSTANCE_IN_SEQUENCE, 0u) << inst->id;
        EXPECT_EQ(inst->sequenceInstance, nullptr) << inst->id;
    }
    Frame();  // the purge removes the destroyed one; the other stays in the room
    EXPECT_EQ(Instance_Find(madeId), nullptr);
    EXPECT_NE(Instance_Find(borrowedId), nullptr);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SequenceFreeInstance, ASpritesSequenceFollowsTheSpriteThroughRunTimeChanges)
{
    pwtest::GameDataWriter w;
    for (const char* name : {"with_a", "with_b", "plain"}) {
        pwtest::SpriteDef spr;
        spr.name = name;
        spr.version = 2;
        if (name[0] == 'w') {
            pwtest::SequenceDef embedded;
            embedded.name = std::string(name) + "_sequence";
            spr.sequence = embedded;
        }
        w.AddSprite(spr);
    }
    w.AddObject(Obj("o", {}));
    w.AddRoom(pwtest::RoomDef{});
    w.header().roomOrder = {0};
    Load(w);
    CSequence* a = Sequence_GetSpriteSequence(0);
    CSequence* b = Sequence_GetSpriteSequence(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Sequence_GetSpriteSequence(2), nullptr);

    ASSERT_TRUE(Sprite_Assign(2, 0));  // the copy shares the source's sequence
    EXPECT_EQ(Sequence_GetSpriteSequence(2), a);
    ASSERT_TRUE(Sprite_Delete(0));  // still held by the copy
    EXPECT_EQ(Sequence_GetSpriteSequence(0), nullptr);
    EXPECT_EQ(Sequence_GetSpriteSequence(2), a);
    EXPECT_STREQ(Sequence_GetSpriteSequence(2)->name, "with_a_sequence");
    const int dup = Sprite_Duplicate(1);
    ASSERT_GE(dup, 3);
    EXPECT_EQ(Sequence_GetSpriteSequence(dup), b);
    ASSERT_TRUE(Sprite_Assign(1, 2));  // sprite 1's old sequence stays with its duplicate
    EXPECT_EQ(Sequence_GetSpriteSequence(1), a);
    EXPECT_EQ(Sequence_GetSpriteSequence(dup), b);
    EXPECT_STREQ(Sequence_GetSpriteSequence(dup)->name, "with_b_sequence");
    ASSERT_TRUE(Sprite_Delete(dup));
    ASSERT_TRUE(Sprite_Assign(1, 1));  // onto itself: nothing changes
    EXPECT_EQ(Sequence_GetSpriteSequence(1), a);

    Sprite_Init();  // an emptied table keeps no sequence
    for (int i = 0; i <= dup; ++i) EXPECT_EQ(Sequence_GetSpriteSequence(i), nullptr) << i;
}

// "sprite_get_info"'s sequence keys: the speed and its type; every message of the message
// track's keyframes in order, with their keyframe's position; the frame track's image indices;
// keyframes without a set channel left out; a sprite without a sequence gives nothing.
TEST_F(SequenceFreeInstance, SpriteInfoReadsTheSpritesSequenceSpeedMessagesAndFrames)
{
    using pwtest::KeyDef;
    using pwtest::KeyframeDef;
    auto frame = [](float at, std::vector<KeyDef> keys) {
        KeyframeDef k;
        k.frame = at;
        k.channels = std::move(keys);
        return k;
    };
    auto image = [](int index) {
        KeyDef d;
        d.i0 = index;
        return d;
    };
    auto messages = [](std::vector<std::optional<std::string>> texts) {
        KeyDef d;
        d.events = std::move(texts);
        return d;
    };
    pwtest::GameDataWriter w;
    pwtest::SpriteDef spr;
    spr.name = "walker";
    spr.version = 2;
    pwtest::SequenceDef embedded;
    embedded.name = "walker_sequence";
    embedded.speed = 12.5f;
    embedded.speedType = 1;
    embedded.messages = {frame(2, {messages({"step", "dust"})}), frame(3, {}), frame(5, {messages({"land"})})};
    pwtest::TrackDef frames;
    frames.type = "GMSpriteFramesTrack";
    frames.name = "frames";
    frames.keyframes = {frame(0, {image(4)}), frame(1, {image(7)}), frame(2, {})};
    embedded.tracks.push_back(frames);
    spr.sequence = embedded;
    w.AddSprite(spr);
    pwtest::SpriteDef plain;
    plain.name = "plain";
    w.AddSprite(plain);
    w.AddObject(Obj("o", {}));
    w.AddRoom(pwtest::RoomDef{});
    w.header().roomOrder = {0};
    Load(w);
    ASSERT_NE(g_SpriteInfoSequenceHook, nullptr);

    SpriteInfoSequence info;
    ASSERT_TRUE(g_SpriteInfoSequenceHook(0, &info));
    EXPECT_FLOAT_EQ(info.speed, 12.5f);
    EXPECT_EQ(info.speedType, 1);
    ASSERT_TRUE(info.hasMessages);
    ASSERT_EQ(info.messages.size(), 3u);
    const std::pair<float, const char*> wantMessages[] = {{2, "step"}, {2, "dust"}, {5, "land"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(info.messages[i].frame, wantMessages[i].first) << i;
        EXPECT_EQ(info.messages[i].text, wantMessages[i].second) << i;
    }
    ASSERT_TRUE(info.hasFrames);
    ASSERT_EQ(info.frames.size(), 2u);
    EXPECT_FLOAT_EQ(info.frames[1].frame, 1);
    EXPECT_EQ(info.frames[0].imageIndex, 4);
    EXPECT_EQ(info.frames[1].imageIndex, 7);

    SpriteInfoSequence none;
    EXPECT_FALSE(g_SpriteInfoSequenceHook(1, &none));
    EXPECT_FALSE(g_SpriteInfoSequenceHook(99, &none));
}

}  // namespace
