// Sync groups on the manual device with a fake clock and forced polling (the group's steps run
// inside the frame tick): the mixed blocks handed to the group's two buffers against plain
// ov_read decodes of the same files, each sound wrapping at its own length, the gain ramp over
// a block, starts, stops, the end of a non-looping group, the refusals, a sound that cannot
// be opened, the overlay view through a recording fake; then a group on its own thread.
#include <vorbis/vorbisfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "audio/ogg_players.h"
#include "audio/sound_properties.h"
#include "audio/sync_groups.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "ogg_fixture.h"
#include "sound_fixture.h"

namespace pwtest {
namespace {

using namespace pwal;
using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

Samples PlainSamples(Bytes bytes) {
    Samples out;
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return out;
    OggVorbis_File vf;
    if (ov_open(f, &vf, nullptr, 0) != 0) {
        std::fclose(f);
        return out;
    }
    char chunk[4096];
    int section = 0;
    for (long n; (n = ov_read(&vf, chunk, sizeof chunk, 0, 2, 1, &section)) > 0;)
        for (long i = 0; i + 1 < n; i += 2)
            out.push_back(static_cast<int16_t>(static_cast<uint8_t>(chunk[i]) | (static_cast<uint8_t>(chunk[i + 1]) << 8)));
    ov_clear(&vf);
    return out;
}

// Sample k of a sound that wraps at its own length.
int16_t Wrapped(const Samples& s, size_t k) { return s[k % s.size()]; }

int16_t Clamp(float v) { return static_cast<int16_t>(std::clamp(v, -32767.0f, 32767.0f)); }

class SyncGroups : public PolledOggEngine {
public:
    // The group source's queued buffers as samples, head first.
    std::vector<Samples> Queue(int group) {
        std::vector<Samples> out;
        const ALsource_struct* src = Source(SyncGroups_Source(group));
        for (const ALbuffer_struct* b = src ? src->queueHead : nullptr; b; b = b->queueNext) {
            const auto* d = static_cast<const int16_t*>(b->data);
            out.emplace_back(d, d + b->size / 2);
        }
        return out;
    }
};

// The group's source comes from the library's free list (its last user left pitch 2) and
// starts after a play elsewhere left the next-play mask 2: its first 0.1 s is heard, sample
// for sample, at the group's own settings.
TEST_F(SyncGroups, ItsSourceIsHeardAtItsOwnSettingsWhateverItsLastUserOrTheLastPlayLeft) {
    const Bytes a = MakeOgg(1, 48000, 48000);
    const Samples pa = PlainSamples(a);
    const int sa = AddOgg("snd_a", a);
    const uint32_t used = NewSource();
    alSourcef(used, AL_PITCH, 2.0f);
    alDeleteSources(1, &used);
    const int g = Audio_CreateSyncGroup(false);
    ASSERT_EQ(SyncGroups_Source(g), used);
    EXPECT_EQ(Audio_PlayInSyncGroup(g, sa), 0);
    alSetListenerMask(2);
    Audio_StartSyncGroup(g);
    Frame();
    const std::vector<float> out = MixOut(4800);
    for (size_t i = 0; i < 4800; ++i) ASSERT_FLOAT_EQ(out[2 * i], pa[i] / 32768.0f) << "frame " << i;
}

TEST_F(SyncGroups, TwoLoopingSoundsMixSampleAlignedEachWrappingAtItsOwnLength) {
    const Bytes a = MakeOgg(1, 48000, 10000), b = MakeOgg(1, 48000, 7000);
    const Samples pa = PlainSamples(a), pb = PlainSamples(b);
    ASSERT_EQ(pa.size(), 10000u);
    ASSERT_EQ(pb.size(), 7000u);
    const int sa = AddOgg("snd_a", a), sb = AddOgg("snd_b", b);
    const int g = Audio_CreateSyncGroup(true);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(g, sa), 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(g, sb), 1);
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(g));
    Audio_StartSyncGroup(g);
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(g));
    Frame();
    const ALsource_struct* src = Source(SyncGroups_Source(g));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->state, AL_PLAYING);
    auto expected = [&](size_t from) {
        Samples out(8192);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = Clamp(static_cast<float>(Wrapped(pa, from + i)) + static_cast<float>(Wrapped(pb, from + i)));
        return out;
    };
    std::vector<Samples> q = Queue(g);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], expected(0));
    EXPECT_EQ(q[1], expected(8192));
    // A played buffer comes back with the third block at the end of the queue.
    Block(8192);
    Frame();
    q = Queue(g);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1], expected(16384));
    long long position = 0, loop = 0;
    ASSERT_TRUE(SyncGroups_ChannelPosition(g, 0, &position, &loop));
    EXPECT_EQ(loop, 10000);
    EXPECT_EQ(position, 3 * 8192 % 10000);
    ASSERT_TRUE(SyncGroups_ChannelPosition(g, 1, &position, &loop));
    EXPECT_EQ(loop, 7000);
    EXPECT_EQ(position, 3 * 8192 % 7000);
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(g));
    EXPECT_GE(Audio_SyncGroupGetTrackPos(g), 0.0);
    // Pause and resume toggle the group's source.
    Audio_PauseSyncGroup(g);
    Frame();
    EXPECT_EQ(src->state, AL_PAUSED);
    Audio_ResumeSyncGroup(g);
    Frame();
    EXPECT_EQ(src->state, AL_PLAYING);
    // A stop empties the source; a new start plays from the beginning again.
    Audio_StopSyncGroup(g);
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(g));
    Frame();
    EXPECT_EQ(src->state, AL_STOPPED);
    EXPECT_TRUE(Queue(g).empty());
    Audio_StartSyncGroup(g);
    Frame();
    q = Queue(g);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], expected(0));
}

TEST_F(SyncGroups, TheGainRampsLinearlyOverTheBlockAfterAChange) {
    const Bytes a = MakeOgg(1, 48000, 48000);
    const Samples pa = PlainSamples(a);
    const int sa = AddOgg("snd_ramp", a);
    const int g = Audio_CreateSyncGroup(false);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, sa), 0);
    Audio_StartSyncGroup(g);
    Frame();
    Audio_SetSoundGain(sa, 0.5f, 0);
    Block(8192);
    Frame();
    const std::vector<Samples> q = Queue(g);
    ASSERT_EQ(q.size(), 2u);
    const float g0 = 1.0f, g1 = 0.5f;
    const int n = 8192;
    for (int i = 0; i < n; ++i) {
        const float gain = static_cast<float>(i) / static_cast<float>(n) * (g1 - g0) + g0;
        ASSERT_EQ(q[1][static_cast<size_t>(i)], Clamp(gain * static_cast<float>(pa[static_cast<size_t>(16384 + i)])))
            << i;
    }
    // The next block keeps the new gain throughout.
    Block(8192);
    Frame();
    const Samples last = Queue(g)[1];
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(last[static_cast<size_t>(i)], Clamp(0.5f * static_cast<float>(pa[static_cast<size_t>(24576 + i)])));
}

TEST_F(SyncGroups, ANonLoopingGroupStopsByItselfAndARepeatedStartIsIgnored) {
    const int s = AddOgg("snd_short", MakeOgg(2, 48000, 6000));
    const int g = Audio_CreateSyncGroup(false);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, s), 0);
    ConsoleCapture errors(g_ErrorConsole);
    Audio_StartSyncGroup(g);
    Frame();
    Audio_StartSyncGroup(g);
    Frame();
    Frame();  // the frame update prints the thread's line
    EXPECT_NE(errors.Text().find("ThreadIndex:(0): OggSyncThread already playing, ignoring new play request\n"),
              std::string::npos)
        << errors.Text();
    for (int i = 0; i < 8 && Audio_SyncGroupIsPlaying(g); ++i) {
        Block(8192);
        Frame();
    }
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(g));
    Frame();
    EXPECT_TRUE(Queue(g).empty());
}

struct DrawRecord {
    static inline std::vector<std::string> texts;
    static inline int rects = 0;
    static int Width(const char* t) { return 8 * static_cast<int>(std::strlen(t)); }
    static void Print(float, float, unsigned, unsigned, const char* t) { texts.emplace_back(t); }
    static void Fill(float, float, float, float, unsigned) { ++rects; }
};

// The track position is what has been heard: the frames the device has mixed out of the
// group's source, counted by hand (the device runs at 48 kHz, the sound at its own rate).
TEST_F(SyncGroups, TheTrackPositionIsThePositionHeard) {
    struct Case {
        int channels, rate, frames;
        bool looping;
    };
    const Case cases[] = {{1, 48000, 96000, false}, {2, 44100, 88200, false}, {1, 48000, 10000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate << " Hz, looping " << c.looping);
        const int s = AddOgg("snd_pos", MakeOgg(c.channels, c.rate, c.frames));
        const int g = Audio_CreateSyncGroup(c.looping);
        ASSERT_EQ(Audio_PlayInSyncGroup(g, s), 0);
        // As at the first case: the device has not mixed since, so the group is heard from the
        // first frame of the next block rather than part-way into it.
        ALC_SetPreviousMixTime(0);
        Audio_StartSyncGroup(g);
        Frame();
        EXPECT_EQ(Audio_SyncGroupGetTrackPos(g), 0.0);
        int64_t mixed = 0;
        for (int i = 0; i < 12; ++i) {
            Block(3000);
            mixed += 3000;
            Frame();
            const int64_t heard = mixed * c.rate / 48000;
            const int64_t expected = c.looping ? heard % c.frames : heard;
            EXPECT_NEAR(Audio_SyncGroupGetTrackPos(g) * c.rate, static_cast<double>(expected), 3.0) << "block " << i;
        }
        Audio_DestroySyncGroup(g);
    }
}

// A group that does not loop ends once its last sound has been heard whole: the blocks it
// queued before its decoders ran dry play out first.
TEST_F(SyncGroups, ANonLoopingGroupPlaysItsQueuedBlocksOutBeforeItStops) {
    const Bytes a = MakeOgg(1, 48000, 20000);
    const Samples pa = PlainSamples(a);
    ASSERT_EQ(pa.size(), 20000u);
    size_t lastSound = 0;
    for (size_t i = 0; i < pa.size(); ++i)
        if (pa[i] != 0) lastSound = i;
    const int g = Audio_CreateSyncGroup(false);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, AddOgg("snd_end", a)), 0);
    Audio_StartSyncGroup(g);
    Frame();
    // The device's left channel, frame by frame (device and sound both at 48 kHz).
    std::vector<float> heard;
    size_t playingUntil = 0;
    for (int i = 0; i < 40; ++i) {
        const std::vector<float> out = Block(1024);
        for (size_t f = 0; f < out.size(); f += 2) heard.push_back(out[f]);
        Frame();
        if (Audio_SyncGroupIsPlaying(g)) playingUntil = heard.size();
    }
    size_t lastHeard = 0;
    for (size_t i = 0; i < heard.size(); ++i)
        if (heard[i] != 0.0f) lastHeard = i;
    EXPECT_EQ(lastHeard, lastSound);
    EXPECT_GT(playingUntil, lastHeard);
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(g));
    EXPECT_TRUE(Queue(g).empty());
    // Ended, not starved: no underrun restarted the source.
    const AudioOverlayPrimitives draw{DrawRecord::Width, DrawRecord::Print, DrawRecord::Fill, 16};
    DrawRecord::texts.clear();
    Audio_SyncGroupDebug(g);
    Audio_DebugDrawSyncGroup(draw);
    ASSERT_FALSE(DrawRecord::texts.empty());
    EXPECT_EQ(DrawRecord::texts[0], "Audio Sync Count 1 Debug 0, 1 channels, 0 fails");
    Audio_SyncGroupDebug(-1);
}

TEST_F(SyncGroups, RefusalsAndInvalidGroups) {
    const int ogg = AddOgg("snd_ogg", MakeOgg(1, 48000, 4800));
    const int wave = AddSound("snd_wave", 4800);
    const int wide = AddOgg("snd_wide", MakeOgg(3, 48000, 4800));
    const int stereo = AddOgg("snd_stereo", MakeOgg(2, 48000, 4800));
    const int slow = AddOgg("snd_slow", MakeOgg(1, 22050, 4800));
    const int g = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, ogg), 0);
    struct Case {
        int sound;
        int result;
        const char* line;
    };
    const Case cases[] = {
        {9999, -1, "Error: no sound exists for soundid 9999\n"},
        {wave, -1, "Error: cannot play uncompressed sounds in a sync group\n"},
        {wide, -1, "Sound snd_wide.ogg refused in a sync group: 3 channels\n"},
        {stereo, -1, "Sound snd_stereo.ogg refused in a sync group: 48000 Hz, 2 channels differ from 48000 Hz, 1 channels\n"},
        {slow, -1, "Sound snd_slow.ogg refused in a sync group: 22050 Hz, 1 channels differ from 48000 Hz, 1 channels\n"},
    };
    for (const Case& c : cases) {
        ConsoleCapture errors(g_ErrorConsole);
        EXPECT_EQ(Audio_PlayInSyncGroup(g, c.sound), c.result) << c.line;
        EXPECT_EQ(errors.Text(), c.line);
    }
    // 32 channels with the default 128 sources: the 33rd sound is answered with 32, not added.
    for (int i = 1; i < 32; ++i) ASSERT_EQ(Audio_PlayInSyncGroup(g, ogg), i);
    {
        ConsoleCapture errors(g_ErrorConsole);
        EXPECT_EQ(Audio_PlayInSyncGroup(g, ogg), 32);
        EXPECT_EQ(errors.Text(), "Too many sounds added to sync group, not adding this one.\n");
    }
    // Every channel loop stops at the capacity.
    Audio_StartSyncGroup(g);
    Frame();
    EXPECT_EQ(Queue(g).size(), 2u);
    // Invalid groups: ignored or answered with -1 / false.
    for (const int bad : {-1, 1, 50}) {
        EXPECT_EQ(Audio_PlayInSyncGroup(bad, ogg), -1);
        EXPECT_FALSE(Audio_SyncGroupIsPlaying(bad));
        EXPECT_EQ(Audio_SyncGroupGetTrackPos(bad), -1.0);
        Audio_StartSyncGroup(bad);
        Audio_DestroySyncGroup(bad);
    }
    // A destroyed slot is reused by the next group.
    Audio_DestroySyncGroup(g);
    EXPECT_EQ(Audio_SyncGroupGetTrackPos(g), -1.0);
    EXPECT_EQ(Audio_CreateSyncGroup(false), 0);
    EXPECT_EQ(Audio_CreateSyncGroup(false), 1);
}

TEST_F(SyncGroups, ASoundThatCannotBeOpenedEndsTheGroup) {
    const int bad = AddOgg("snd_bad", Bytes(300, 0x41));
    const int g = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, bad), 0);
    ConsoleCapture errors(g_ErrorConsole);
    Audio_StartSyncGroup(g);
    Frame();
    Frame();
    EXPECT_NE(errors.Text().find("failed to open stream file!"), std::string::npos) << errors.Text();
    EXPECT_EQ(Audio_SyncGroupGetTrackPos(g), -1.0);
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(g));
}

TEST_F(SyncGroups, TheOverlayViewShowsTheSelectedGroup) {
    const AudioOverlayPrimitives draw{DrawRecord::Width, DrawRecord::Print, DrawRecord::Fill, 16};
    DrawRecord::texts.clear();
    DrawRecord::rects = 0;
    Audio_SyncGroupDebug(3);
    Audio_DebugDrawSyncGroup(draw);
    EXPECT_EQ(DrawRecord::texts, std::vector<std::string>{"Audio Sync Count 0"});
    const int s = AddOgg("snd_view", MakeOgg(1, 48000, 10000));
    const int g = Audio_CreateSyncGroup(true);
    Audio_PlayInSyncGroup(g, s);
    Audio_StartSyncGroup(g);
    Frame();
    Audio_SyncGroupDebug(g);
    DrawRecord::texts.clear();
    Audio_DebugDrawSyncGroup(draw);
    ASSERT_EQ(DrawRecord::texts.size(), 3u);
    EXPECT_EQ(DrawRecord::texts[0], "Audio Sync Count 1 Debug 0, 1 channels, 0 fails");
    EXPECT_EQ(DrawRecord::texts[1], "2 buffers queued");
    EXPECT_EQ(DrawRecord::texts[2],
              "Channel 0 : snd_view.ogg : 10000 bytes 1 channels 48000 hz synclen 10000 (6384)");
    EXPECT_EQ(DrawRecord::rects, 3);  // two bars and the play cursor
    // The source panel: the group's source lies beyond the voice table and reads as inactive.
    DrawRecord::texts.clear();
    Audio_DebugDrawSources(draw);
    const std::string id = std::to_string(SyncGroups_Source(g));
    const auto row = std::find(DrawRecord::texts.begin(), DrawRecord::texts.end(), id);
    ASSERT_NE(row, DrawRecord::texts.end());
    ASSERT_LT(row + 5, DrawRecord::texts.end());
    EXPECT_EQ(*(row + 1), "-1");
    EXPECT_EQ(*(row + 5), "none      ");
    Audio_SyncGroupDebug(-1);
    DrawRecord::texts.clear();
    Audio_DebugDrawSyncGroup(draw);
    EXPECT_TRUE(DrawRecord::texts.empty());
}

// A stream destroyed by the script while a group holds it: the group keeps playing and
// restarting it from its record, which goes only once the group lets it go.
class SyncGroupStreams : public SyncGroups {
public:
    SaveFolder folder;
};

TEST_F(SyncGroupStreams, ADestroyedStreamLivesUntilTheGroupHoldingItIsDestroyed) {
    const Bytes ogg = MakeOgg(1, 48000, 20000);
    const Samples plain = PlainSamples(ogg);
    ASSERT_TRUE(folder.Write("music.ogg", ogg));
    const int stream = Audio_CreateStream("music.ogg");
    ASSERT_EQ(stream, kStreamIdBase);
    const int g = Audio_CreateSyncGroup(false);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, stream), 0);
    Audio_StartSyncGroup(g);
    Frame();
    EXPECT_EQ(Audio_DestroyStream(stream), 1);
    EXPECT_EQ(Audio_GetSound(stream), nullptr);
    Block(8192);
    Frame();
    Frame();
    ASSERT_EQ(Audio_StreamTable().size(), 1u);
    EXPECT_NE(Audio_StreamTable()[0], nullptr);
    // A restart opens the stream's file again from the kept record.
    Audio_StopSyncGroup(g);
    Frame();
    Audio_StartSyncGroup(g);
    Frame();
    const std::vector<Samples> q = Queue(g);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], Samples(plain.begin(), plain.begin() + 8192));
    Audio_DestroySyncGroup(g);
    Frame();
    EXPECT_EQ(Audio_StreamTable()[0], nullptr);
}

using SyncGroupThreads = SyncGroups;

TEST_F(SyncGroupThreads, AGroupOnItsOwnThreadStartsPlaysAndIsDestroyed) {
    OggAudio_SetPolling(false);
    const int s = AddOgg("snd_thread", MakeOgg(1, 48000, 48000));
    const int g = Audio_CreateSyncGroup(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(g, s), 0);
    Audio_StartSyncGroup(g);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Read through the library's lock: the group's thread owns the source.
    auto queued = [&] {
        int n = 0;
        alGetSourcei(SyncGroups_Source(g), AL_BUFFERS_QUEUED, &n);
        return n;
    };
    while (queued() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(queued(), 2);
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(g));
    Audio_DestroySyncGroup(g);
    EXPECT_EQ(Audio_SyncGroupGetTrackPos(g), -1.0);
}

}  // namespace
}  // namespace pwtest
