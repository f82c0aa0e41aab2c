// The Ogg players on the manual device with a fake clock and forced polling (decode steps run
// inside the frame tick): the bytes handed to the two buffers against a plain ov_read of the
// same file, looping across the end, start positions, seeks while paused, track positions,
// stops, refusals, the 16 ms polling period, streamed files and streams; then the same on
// real player threads with bounded waits.
#include <vorbis/vorbisfile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <cstdio>
#include <thread>

#include "audio/ogg_players.h"
#include "audio/sound_properties.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "ogg_fixture.h"
#include "sound_fixture.h"

namespace pwtest {
namespace {

using namespace pwal;
using Bytes = std::vector<uint8_t>;

// The plain decode from `seconds` on.
Bytes PlainDecode(Bytes bytes, double seconds = 0.0) {
    Bytes out;
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return out;
    OggVorbis_File vf;
    if (ov_open(f, &vf, nullptr, 0) != 0) {
        std::fclose(f);
        return out;
    }
    if (seconds > 0) ov_time_seek(&vf, seconds);
    char chunk[4096];
    int section = 0;
    for (long n; (n = ov_read(&vf, chunk, sizeof chunk, 0, 2, 1, &section)) > 0;) out.insert(out.end(), chunk, chunk + n);
    ov_clear(&vf);
    return out;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
    if (from >= b.size()) return {};
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(std::min(b.size(), from + n)));
}

class OggPlayers : public PolledOggEngine {
public:
    ALsource_struct* SourceFor(int voiceId) { return Source(SourceOfVoice(voiceId)); }
    // The bytes of the queued buffers, head first.
    static std::vector<Bytes> Queue(const ALsource_struct* src) {
        std::vector<Bytes> out;
        for (const ALbuffer_struct* b = src ? src->queueHead : nullptr; b; b = b->queueNext) {
            const auto* d = static_cast<const uint8_t*>(b->data);
            out.emplace_back(d, d + b->size);
        }
        return out;
    }
};

TEST_F(OggPlayers, AStreamFeedsTheDecodedSamplesInOrderPlaysOnAndEnds) {
    const Bytes ogg = MakeOgg(1, 48000, 30000);
    const Bytes plain = PlainDecode(ogg);
    ASSERT_EQ(plain.size(), 60000u);
    const int s = AddOgg("snd_stream", ogg);
    const int v = Audio_PlaySimpleSound(s, 1.0f, 0);
    ASSERT_GT(v, kFirstVoiceId);
    EXPECT_TRUE(Audio_IsPlaying(v));
    EXPECT_EQ(Audio_GetType(s), 0);
    Frame();
    const ALsource_struct* src = SourceFor(v);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->state, AL_PLAYING);
    std::vector<Bytes> q = Queue(src);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], Slice(plain, 0, 16384));
    EXPECT_EQ(q[1], Slice(plain, 16384, 16384));
    // One buffer played: it comes back refilled with the next 16 KB at the end of the queue.
    Block(8192);
    Frame();
    q = Queue(src);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], Slice(plain, 16384, 16384));
    EXPECT_EQ(q[1], Slice(plain, 32768, 16384));
    EXPECT_NEAR(Audio_GetTrackPos(v), 8192.0 / 48000.0, 0.002);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(v), 30000.0f / 48000.0f);
    Block(8192);
    Frame();
    q = Queue(src);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1], Slice(plain, 49152, 16384));  // the last 10,848 bytes
    EXPECT_NEAR(Audio_GetTrackPos(v), 16384.0 / 48000.0, 0.002);
    // Played out: the channel ends and the voice is released.
    for (int i = 0; i < 6 && Audio_IsPlaying(v); ++i) {
        Block(8192);
        Frame();
    }
    EXPECT_FALSE(Audio_IsPlaying(v));
    EXPECT_FALSE(Audio_GetSound(s) == nullptr);
    EXPECT_EQ(Audio_Voices()[0]->active, 0);
}

TEST_F(OggPlayers, ALoopingStreamWrapsWithoutAGapAndItsPositionWraps) {
    const Bytes ogg = MakeOgg(1, 48000, 10000);
    const Bytes plain = PlainDecode(ogg);
    ASSERT_EQ(plain.size(), 20000u);
    const int s = AddOgg("snd_loop", ogg);
    const int v = Audio_PlaySimpleSound(s, 1.0f, 1);
    Frame();
    const std::vector<Bytes> q = Queue(SourceFor(v));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], Slice(plain, 0, 16384));
    Bytes wrapped = Slice(plain, 16384, 16384);
    const Bytes head = Slice(plain, 0, 16384 - wrapped.size());
    wrapped.insert(wrapped.end(), head.begin(), head.end());
    EXPECT_EQ(q[1], wrapped);
    // Past the length the position wraps.
    for (int i = 0; i < 3; ++i) {
        Block(8192);
        Frame();
    }
    EXPECT_TRUE(Audio_IsPlaying(v));
    const double played = 3 * 8192.0 / 48000.0;
    EXPECT_NEAR(Audio_GetTrackPos(v), std::fmod(played, 10000.0 / 48000.0), 0.002);
}

TEST_F(OggPlayers, AStartPositionAndASeekWhilePausedStartWhereAsked) {
    const Bytes ogg = MakeOgg(2, 48000, 48000);
    const int s = AddOgg("snd_seek", ogg);
    Audio_SetTrackPosition(s, 0.25f);
    const int v = Audio_PlaySimpleSound(s, 1.0f, 0);
    Frame();
    std::vector<Bytes> q = Queue(SourceFor(v));
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q[0], Slice(PlainDecode(ogg, 0.25), 0, 16384));
    EXPECT_NEAR(Audio_GetTrackPos(v), 0.25, 0.002);
    Audio_PauseSound(v);
    EXPECT_EQ(SourceFor(v)->state, AL_PAUSED);
    EXPECT_TRUE(Audio_IsPaused(v));
    Audio_SetTrackPosition(v, 0.5f);
    Frame();
    EXPECT_EQ(SourceFor(v)->state, AL_PAUSED);
    q = Queue(SourceFor(v));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], Slice(PlainDecode(ogg, 0.5), 0, 16384));
    EXPECT_NEAR(Audio_GetTrackPos(v), 0.5, 0.002);
    Audio_ResumeSound(v);
    EXPECT_EQ(SourceFor(v)->state, AL_PLAYING);
}

TEST_F(OggPlayers, StopsRefusalsAndFailuresReleaseTheVoice) {
    const int s = AddOgg("snd_ok", MakeOgg(1, 48000, 48000));
    const int bad = AddOgg("snd_bad", Bytes(200, 0x41));
    const int wide = AddOgg("snd_wide", MakeOgg(3, 48000, 4800));
    ConsoleCapture errors(g_ErrorConsole);
    // A hard stop goes to the player; the voice is released by the tick that carries it out.
    const int v = Audio_PlaySimpleSound(s, 1.0f, 1);
    Frame();
    CAudioVoice* voice = Audio_FindVoice(v);
    ASSERT_NE(voice, nullptr);
    Audio_StopVoice(voice, true);
    EXPECT_EQ(voice->active, 1);
    Frame();
    EXPECT_EQ(voice->active, 0);
    EXPECT_EQ(Source(Audio_SourceNames()[0])->queueHead, nullptr);
    // A soft stop: muted, hard-stopped on the second tick, released by the player then.
    const int w = Audio_PlaySimpleSound(s, 1.0f, 1);
    Frame();
    Audio_StopSound(w);
    EXPECT_FALSE(Audio_IsPlaying(w));
    for (int i = 0; i < 3; ++i) Frame();
    for (const CAudioVoice* x : Audio_Voices()) EXPECT_EQ(x->active, 0);
    // Data the decoder refuses and more than two channels: a line each, and the voice goes.
    const int vb = Audio_PlaySimpleSound(bad, 1.0f, 0);
    const int vw = Audio_PlaySimpleSound(wide, 1.0f, 0);
    EXPECT_GT(vb, kFirstVoiceId);
    Frame();
    Frame();
    EXPECT_FALSE(Audio_IsPlaying(vb));
    EXPECT_FALSE(Audio_IsPlaying(vw));
    for (const CAudioVoice* x : Audio_Voices()) EXPECT_EQ(x->active, 0);
    EXPECT_NE(errors.Text().find("ThreadIndex:("), std::string::npos) << errors.Text();
    EXPECT_NE(errors.Text().find("ov_open_callbacks error"), std::string::npos) << errors.Text();
    EXPECT_NE(errors.Text().find("Sound snd_wide.ogg refused: 3 channels\n"), std::string::npos) << errors.Text();
}

TEST_F(OggPlayers, PollingDecodesAtMostOnceEvery16Milliseconds) {
    const int s = AddOgg("snd_poll", MakeOgg(1, 48000, 48000));
    // Five voices: sources 0 to 4, so every player has polled once.
    for (int i = 0; i < 5; ++i) Audio_PlaySimpleSound(s, 1.0f, 0);
    Frame();
    for (int i = 0; i < 5; ++i) EXPECT_NE(Source(Audio_SourceNames()[static_cast<size_t>(i)])->queueHead, nullptr);
    // The sixth (source 5, player 1) waits for that player's next period.
    const int second = Audio_PlaySimpleSound(s, 1.0f, 0);
    g_now += 5000;
    Audio_Tick();
    Audio_PollOggStreams();
    EXPECT_EQ(SourceFor(second)->queueHead, nullptr);
    g_now += 11000;
    Audio_PollOggStreams();
    EXPECT_NE(SourceFor(second)->queueHead, nullptr);
}

class OggFiles : public OggPlayers {
public:
    void Write(const char* name, const Bytes& bytes) { ASSERT_TRUE(folder.Write(name, bytes)); }
    SaveFolder folder;
};

TEST_F(OggFiles, StreamedSoundsAndStreamsPlayFromTheirFiles) {
    const Bytes ogg = MakeOgg(2, 48000, 24000);
    const Bytes plain = PlainDecode(ogg);
    Write("music.ogg", ogg);
    auto* streamed = new CSound;
    streamed->fileName = "music.ogg";
    streamed->streamed = streamed->compressed = 1;
    const int s = Audio_AddSound(streamed, "snd_music");
    EXPECT_EQ(Audio_GetType(s), 1);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(s), 0.5f);
    const int v = Audio_PlaySimpleSound(s, 1.0f, 0);
    Frame();
    std::vector<Bytes> q = Queue(SourceFor(v));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], Slice(plain, 0, 16384));
    // A missing file: the play finds no file and does not start.
    auto* missing = new CSound;
    missing->fileName = "absent.ogg";
    missing->streamed = missing->compressed = 1;
    const int m = Audio_AddSound(missing, "snd_absent");
    ConsoleCapture errors(g_ErrorConsole);
    const int vm = Audio_PlaySimpleSound(m, 1.0f, 0);
    EXPECT_FALSE(Audio_IsPlaying(vm));
    EXPECT_EQ(errors.Count("COggAudio::PlaySound- could not find audio file for sound absent.ogg\n"), 1);
    // Streams: made from the file, played, destroyed while playing, freed once idle.
    EXPECT_EQ(Audio_CreateStream("nothing.ogg"), -1);
    EXPECT_EQ(errors.Count("audio_create_stream : could not file file 'nothing.ogg'\n"), 1);
    const int stream = Audio_CreateStream("music.ogg");
    EXPECT_EQ(stream, kStreamIdBase);
    EXPECT_TRUE(Audio_Exists(stream));
    const int sv = Audio_PlaySimpleSound(stream, 1.0f, 1);
    Frame();
    q = Queue(SourceFor(sv));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], Slice(plain, 0, 16384));
    EXPECT_EQ(Audio_DestroyStream(stream), 1);
    EXPECT_EQ(Audio_GetSound(stream), nullptr);
    EXPECT_EQ(Audio_DestroyStream(stream), -1);
    EXPECT_EQ(Audio_DestroyStream(12), -1);
    EXPECT_EQ(errors.Count("audio_destroy_stream : Invalid stream id: 12\n"), 1);
    ASSERT_EQ(Audio_StreamTable().size(), 1u);
    Frame();
    EXPECT_FALSE(Audio_IsPlaying(sv));
    Frame();
    EXPECT_EQ(Audio_StreamTable()[0], nullptr);
    // The slot is reused.
    EXPECT_EQ(Audio_CreateStream("music.ogg"), kStreamIdBase);
}

// An Ogg of more than two channels is refused when it is played, before a voice is given: its
// header says so, whether its bytes are in memory or in a file, for a plain play and one at a
// position alike.
TEST_F(OggFiles, AnOggOfThreeChannelsIsRefusedBeforeAVoiceIsGiven) {
    const Bytes wide = MakeOgg(3, 48000, 4800);
    Write("wide.ogg", wide);
    auto* streamed = new CSound;
    streamed->fileName = "wide.ogg";
    streamed->streamed = streamed->compressed = 1;
    const struct {
        int sound;
        const char* line;
    } cases[] = {{AddOgg("snd_wide", wide), "Sound snd_wide.ogg refused: 3 channels\n"},
                 {Audio_AddSound(streamed, "snd_wide_file"), "Sound wide.ogg refused: 3 channels\n"}};
    for (const auto& c : cases) {
        for (const bool positional : {false, true}) {
            SCOPED_TRACE(std::string(c.line) + (positional ? " at a position" : ""));
            ConsoleCapture errors(g_ErrorConsole);
            const int v = positional ? Audio_PlaySoundAt(c.sound, 0, 0, 0, 1, 100, 1, 0, 1.0f)
                                     : Audio_PlaySimpleSound(c.sound, 1.0f, 0);
            EXPECT_EQ(v, -1);
            EXPECT_FALSE(Audio_IsPlaying(c.sound));
            EXPECT_EQ(errors.Count(c.line), 1) << errors.Text();
            for (const CAudioVoice* x : Audio_Voices()) EXPECT_EQ(x->active, 0);
        }
    }
}

// Real player threads: the start and the end happen without the main thread decoding.
class OggThreads : public SoundEngine {};

TEST_F(OggThreads, APlayerThreadStartsAndEndsASound) {
    OggAudio_SetPolling(false);
    const Bytes ogg = MakeOgg(1, 48000, 4800);
    std::deque<Bytes> keep{ogg};
    auto* sound = new CSound;
    sound->fileName = "short.ogg";
    sound->compressed = 1;
    sound->compressedData = keep.back().data();
    sound->compressedSize = static_cast<uint32_t>(keep.back().size());
    const int s = Audio_AddSound(sound, "snd_short");
    const int v = Audio_PlaySimpleSound(s, 1.0f, 0);
    const uint32_t source = SourceOfVoice(v);
    ASSERT_NE(Source(source), nullptr);
    // Read through the library, under its lock: the player's thread starts the source.
    auto state = [source] {
        int value = 0;
        pwal::alGetSourcei(source, AL_SOURCE_STATE, &value);
        return value;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (state() != AL_PLAYING && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(state(), AL_PLAYING);
    EXPECT_FALSE(OggAudio_Polling());
    // Mixed out: the thread ends the channel and the tick releases the voice.
    for (int i = 0; i < 4; ++i) Block(4800);
    while (Audio_IsPlaying(v) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_now += 16000;
        Audio_Tick();
    }
    EXPECT_FALSE(Audio_IsPlaying(v));
}

}  // namespace
}  // namespace pwtest
