// Audio groups on a device without a thread: loading a group file from the bundle on the load
// thread (and on the main thread when that thread cannot start), the frame update that ends
// the load with one event 72, refusals, unloading once the group's voices are gone, and
// freeing the sounds while a group still loads; a sync group playing a group's sound
// against the unload, and one started while the group reloads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/ogg_players.h"
#include "audio/sound_chunks.h"
#include "audio/sound_engine.h"
#include "audio/sync_groups.h"
#include "audio_fixture.h"
#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "core/thread.h"
#include "io/async_requests.h"
#include "io/save_area.h"
#include "ogg_fixture.h"
#include "sound_fixture.h"
#include "support/game_data_writer.h"

namespace pwtest {
namespace {

using namespace pwal;

std::string& Root() {
    static std::string root;
    return root;
}

void Put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A mono 16-bit WAVE image of `frames` frames at 48 kHz.
Bytes Wave(int frames) {
    Bytes w = {'R', 'I', 'F', 'F'};
    Put32(&w, 36 + static_cast<uint32_t>(frames) * 2);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(&w, 16);
    w.insert(w.end(), {1, 0, 1, 0});
    Put32(&w, 48000);
    Put32(&w, 96000);
    w.insert(w.end(), {2, 0, 16, 0, 'd', 'a', 't', 'a'});
    Put32(&w, static_cast<uint32_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) w.insert(w.end(), {0x10, 0x20});
    return w;
}

// "FORM", size, then an AUDO chunk of the given entries (offsets from the start of the file).
Bytes GroupFile(const std::vector<Bytes>& entries, const char* tag = "AUDO") {
    Bytes body;
    Put32(&body, static_cast<uint32_t>(entries.size()));
    uint32_t at = 16 + 4 + 4 * static_cast<uint32_t>(entries.size());
    for (const Bytes& e : entries) {
        Put32(&body, at);
        at += 4 + static_cast<uint32_t>(e.size());
    }
    for (const Bytes& e : entries) {
        Put32(&body, static_cast<uint32_t>(e.size()));
        body.insert(body.end(), e.begin(), e.end());
    }
    Bytes file = {'F', 'O', 'R', 'M'};
    Put32(&file, static_cast<uint32_t>(body.size() + 8));
    file.insert(file.end(), tag, tag + 4);
    Put32(&file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

int Posted72() {
    int n = 0;
    for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r; r = r->next)
        if (r->process == Async_PostedProcess && static_cast<PostedEvent*>(r->user)->code == 72) ++n;
    return n;
}

class SoundGroups : public AudioContextTest {
public:
    void SetUp() override {
        AudioContextTest::SetUp();
        char pattern[] = "/tmp/pw_groups_XXXXXX";
        Root() = mkdtemp(pattern) ? std::string(pattern) + "/" : "";
        static const SaveAreaPlaces places = {[] { return Root().c_str(); }, [] { return Root().c_str(); }, nullptr,
                                              nullptr};
        LoadSave_SetPlaces(&places);
        Audio_State().engineOn = true;
        Audio_CreateSources(16);
        // Sounds 0 (group 0), 1 and 2 (group 1); groups 0, 1 and 2 (2 has no sounds).
        w.AddSound({"snd_main", 101, "main.wav", 1.0f, 0, 0});
        w.AddSound({"snd_a", 101, "a.wav", 1.0f, 1, 0});
        w.AddSound({"snd_b", 101, "b.wav", 1.0f, 1, 1});
        w.AddAudioGroup("audiogroup_default");
        w.AddAudioGroup("level");
        w.AddAudioGroup("empty");
        w.AddAudioData(Wave(480));
        file = w.Build();
        const ImageReader image(file.data(), file.size());
        std::string error;
        auto size = [&](const char* tag) {
            uint32_t n = 0;
            image.U32(w.ChunkOffset(tag) + 4, &n);
            return n;
        };
        ASSERT_TRUE(Audio_Load(image, w.ChunkBodyOffset("SOND"), size("SOND"), &error)) << error;
        ASSERT_TRUE(AudioGroup_Load(image, w.ChunkBodyOffset("AGRP"), size("AGRP"), &error)) << error;
        ASSERT_TRUE(Audio_WAVs(image, w.ChunkBodyOffset("AUDO"), size("AUDO"), 0, &error)) << error;
        Audio_Prepare();
    }
    void TearDown() override {
        Audio_Shutdown();
        Async_FreeAll();
        LoadSave_SetPlaces(nullptr);
        if (!Root().empty()) std::filesystem::remove_all(Root());
        AudioContextTest::TearDown();
    }
    void WriteGroupFile(const Bytes& bytes) {
        std::ofstream out(Root() + "audiogroup1.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    bool WaitForThread(CAudioGroup* g) {
        for (int i = 0; i < 500 && g->thread && g->thread->IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !g->thread || !g->thread->IsRunning();
    }
    void Tick() { Audio_Tick(); }

    GameDataWriter w;
    Bytes file;
};

TEST_F(SoundGroups, LoadRefusals) {
    ConsoleCapture errors(g_ErrorConsole);
    EXPECT_TRUE(AudioGroup_IsLoaded(0));
    EXPECT_GT(Audio_GetSound(0)->alBuffer, 0);  // group 0 prepared with the game
    EXPECT_EQ(Audio_GetSound(1)->alBuffer, 0);
    EXPECT_FALSE(AudioGroup_BeginLoad(0));
    EXPECT_FALSE(AudioGroup_BeginLoad(-1));
    EXPECT_FALSE(AudioGroup_BeginLoad(3));
    EXPECT_FALSE(AudioGroup_BeginLoad(2));  // no sounds
    EXPECT_FALSE(AudioGroup_BeginLoad(1));  // no file yet
    EXPECT_EQ(errors.Count("Failed to load audiogroup1.dat\n"), 1);
    WriteGroupFile(GroupFile({Wave(48), Wave(48)}, "SOND"));
    EXPECT_FALSE(AudioGroup_BeginLoad(1));
    Bytes cut = GroupFile({Wave(48), Wave(48)});
    cut.resize(18);  // the chunk's size passes the end
    WriteGroupFile(cut);
    EXPECT_FALSE(AudioGroup_BeginLoad(1));
    EXPECT_EQ(errors.Count("Format error loading audiogroup1.dat\n"), 2);
    EXPECT_EQ(AudioGroup_Get(1)->state, kGroupUnloaded);
    // A sound of a group that is not loaded does not play.
    EXPECT_EQ(Audio_PlaySimpleSound(1, 1.0f, 0), -1);
    EXPECT_EQ(errors.Count("snd_a: Audio Group 1 is not loaded\n"), 1);
}

TEST_F(SoundGroups, LoadPlayUnloadAndLoadAgain) {
    WriteGroupFile(GroupFile({Wave(4800), Wave(960)}));
    ConsoleCapture errors(g_ErrorConsole);
    ASSERT_TRUE(AudioGroup_BeginLoad(1));
    EXPECT_EQ(errors.Count("Audio group 1 -> Loading...\n"), 1);
    EXPECT_FALSE(AudioGroup_BeginLoad(1));  // already loading
    CAudioGroup* g = AudioGroup_Get(1);
    ASSERT_TRUE(WaitForThread(g));
    EXPECT_FALSE(AudioGroup_IsLoaded(1));  // until the next tick
    EXPECT_EQ(AudioGroup_GetProgress(1), 100.0f);
    EXPECT_EQ(Posted72(), 0);
    Tick();
    EXPECT_TRUE(AudioGroup_IsLoaded(1));
    EXPECT_EQ(errors.Count("Audio group 1 -> Loaded\n"), 1);
    EXPECT_EQ(Posted72(), 1);
    Tick();
    EXPECT_EQ(Posted72(), 1);  // exactly one event
    const int v = Audio_PlaySimpleSound(1, 1.0f, 1);
    EXPECT_TRUE(Audio_IsPlaying(v));
    // Unloading soft-stops the group's voice; the buffers go once it is inactive.
    EXPECT_TRUE(AudioGroup_BeginUnload(1));
    EXPECT_FALSE(AudioGroup_BeginUnload(1));
    EXPECT_EQ(errors.Count("Audio group 1 -> Unloading...\n"), 1);
    EXPECT_FALSE(Audio_IsPlaying(v));
    Tick();
    EXPECT_EQ(g->state, kGroupUnloading);  // the voice still stops
    Tick();
    Tick();
    EXPECT_EQ(g->state, kGroupUnloaded);
    EXPECT_EQ(errors.Count("Audio group 1 -> Unloaded\n"), 1);
    EXPECT_EQ(Audio_GetSound(1)->alBuffer, -1);
    EXPECT_EQ(Audio_GetSound(1)->audioData, nullptr);
    EXPECT_EQ(g->fileData, nullptr);
    // Loaded again, on the main thread when the load thread cannot start.
    Thread_FailNextStart(11);
    ASSERT_TRUE(AudioGroup_BeginLoad(1));
    EXPECT_GT(Audio_GetSound(1)->alBuffer, 0);  // prepared at once
    EXPECT_GT(Audio_GetSound(2)->alBuffer, 0);
    EXPECT_EQ(AudioGroup_GetProgress(1), 100.0f);
    Tick();
    EXPECT_TRUE(AudioGroup_IsLoaded(1));
    EXPECT_EQ(Posted72(), 2);
    EXPECT_GT(Audio_PlaySimpleSound(2, 1.0f, 0), 0);
}

// Decoding at load keeps the load thread busy for a while: freeing the sounds (every
// shut-down and game change) must not leave it writing into the deleted records.
TEST_F(SoundGroups, FreeingTheSoundsWhileAGroupLoadsStopsTheLoadFirst) {
    const Bytes ogg = MakeOgg(1, 48000, 5 * 48000);
    ASSERT_FALSE(ogg.empty());
    WriteGroupFile(GroupFile({ogg, ogg}));
    for (const int sound : {1, 2}) Audio_GetSound(sound)->decodeAtLoad = 1;
    ASSERT_TRUE(AudioGroup_BeginLoad(1));
    Audio_FreeSounds();
    EXPECT_EQ(Audio_SoundCount(), 0);
    EXPECT_EQ(AudioGroup_Count(), 0);
}

// Sync groups stepped by the frame tick on a fake clock, so each frame runs one step.
class SoundGroupsInSync : public SoundGroups {
public:
    void SetUp() override {
        OggAudio_SetPolling(true);
        g_now = 1000000;
        pwal::ALC_SetClock(Clock);
        SoundGroups::SetUp();
    }
    void TearDown() override {
        SoundGroups::TearDown();
        pwal::ALC_SetClock(nullptr);
        OggAudio_SetPolling(false);
    }
    void Frame() {
        g_now += 16000;
        Tick();
    }
};

// A sync group decodes a compressed sound from the group's file itself, without a voice:
// the unload must not free that file under its decoder (which reads it again at each wrap
// of the short looping sound).
TEST_F(SoundGroupsInSync, UnloadingStopsTheSyncGroupsPlayingTheGroupAndThenFreesTheFile) {
    WriteGroupFile(GroupFile({MakeOgg(1, 48000, 10000), Wave(960)}));
    Audio_GetSound(1)->compressed = 1;
    ASSERT_TRUE(AudioGroup_BeginLoad(1));
    ASSERT_TRUE(WaitForThread(AudioGroup_Get(1)));
    Frame();
    ASSERT_TRUE(AudioGroup_IsLoaded(1));
    const int sync = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(sync, 1), 0);
    Audio_StartSyncGroup(sync);
    Frame();
    ASSERT_TRUE(Audio_SyncGroupIsPlaying(sync));
    ASSERT_TRUE(AudioGroup_BeginUnload(1));
    for (int i = 0; i < 4; ++i) {
        Block(8192);
        Frame();
    }
    EXPECT_EQ(AudioGroup_Get(1)->state, kGroupUnloaded);
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(sync));
    EXPECT_EQ(Audio_GetSound(1)->compressedData, nullptr);
}

// Holds a load thread before its next sound: the thread takes its own mutex to ask whether
// it should stop and to count what it prepared.
class HeldLoad {
public:
    explicit HeldLoad(CThread* thread) : m_thread(thread) { m_thread->GetMutex().Lock(); }
    ~HeldLoad() { m_thread->GetMutex().Unlock(); }
    HeldLoad(const HeldLoad&) = delete;
    HeldLoad& operator=(const HeldLoad&) = delete;

private:
    CThread* m_thread;
};

// The load thread writes the sounds' data while the group reloads: a sync group started then
// is refused as a play of the sound would be, keeps its sounds, and starts once the group is
// loaded again.
TEST_F(SoundGroupsInSync, AStartWhileTheGroupReloadsIsRefusedAndTheGroupStartsOnceLoaded) {
    WriteGroupFile(GroupFile({MakeOgg(1, 48000, 10000), MakeOgg(1, 48000, 10000)}));
    for (const int sound : {1, 2}) Audio_GetSound(sound)->compressed = 1;
    CAudioGroup* group = AudioGroup_Get(1);
    ASSERT_TRUE(AudioGroup_BeginLoad(1));
    ASSERT_TRUE(WaitForThread(group));
    Frame();
    const int sync = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(sync, 1), 0);
    ASSERT_EQ(Audio_PlayInSyncGroup(sync, 2), 1);
    ASSERT_TRUE(AudioGroup_BeginUnload(1));
    Frame();
    ASSERT_EQ(group->state, kGroupUnloaded);
    {
        HeldLoad held(group->thread);
        ConsoleCapture errors(g_ErrorConsole);
        ASSERT_TRUE(AudioGroup_BeginLoad(1));
        Audio_StartSyncGroup(sync);
        EXPECT_FALSE(Audio_SyncGroupIsPlaying(sync));
        Frame();
        Frame();
        EXPECT_EQ(group->state, kGroupLoading);
        EXPECT_EQ(errors.Count("Sync group 0 not started: Audio Group 1 of a.wav is not loaded\n"), 1) << errors.Text();
        EXPECT_EQ(errors.Count("failed to open stream file!"), 0) << errors.Text();
        EXPECT_FALSE(Audio_SyncGroupIsPlaying(sync));
        EXPECT_EQ(Audio_SyncGroupGetTrackPos(sync), 0.0);  // the group still exists
    }
    ASSERT_TRUE(WaitForThread(group));
    Frame();
    ASSERT_TRUE(AudioGroup_IsLoaded(1));
    Audio_StartSyncGroup(sync);
    Frame();
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(sync));
    long long position = 0, loopLength = 0;
    ASSERT_TRUE(SyncGroups_ChannelPosition(sync, 1, &position, &loopLength));
    EXPECT_EQ(loopLength, 10000);
}

}  // namespace
}  // namespace pwtest
