// The sound engine's core on a device without a thread (blocks stepped by hand, a fake clock):
// ids, allocation and stealing, soft and hard stops, pause and resume, lookups, the falloff
// model, the channel count, the tick and "-noaudio".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/sound_buffers.h"
#include "audio/sound_engine.h"
#include "audio/sound_hardware.h"
#include "audio/sound_properties.h"
#include "sound_fixture.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "core/switches.h"
#include "script/asset_lookup.h"
#include "world/world_neighbours.h"

namespace pwtest {
namespace {

using namespace pwal;


TEST_F(SoundEngine, PlayGivesIncreasingVoiceIdsAndSetsTheSource) {
    const int s = AddSound("snd_a", 4800, 0.5f);
    const int first = Audio_PlaySimpleSound(s, 1.0f, 0);
    const int second = Audio_PlaySimpleSound(s, 1.0f, 1);
    EXPECT_GE(first, kFirstVoiceId + 1);
    EXPECT_EQ(second, first + 1);
    const ALsource_struct* src = Source(SourceOfVoice(first));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->state, AL_PLAYING);
    EXPECT_EQ(src->gain, 0.5f);
    EXPECT_EQ(src->relative, 1);
    EXPECT_EQ(src->looping, 0);
    EXPECT_EQ(Source(SourceOfVoice(second))->looping, 1);
    EXPECT_TRUE(Audio_IsPlaying(first));
    EXPECT_TRUE(Audio_IsPlaying(s));
    EXPECT_TRUE(Audio_Exists(first));
    EXPECT_STREQ(Audio_GetName(first), "snd_a");
    EXPECT_EQ(Audio_GetType(s), 0);
    // A missing sound: 0 and the line.
    ConsoleCapture errors(g_ErrorConsole);
    EXPECT_EQ(Audio_PlaySimpleSound(57, 1.0f, 0), 0);
    EXPECT_EQ(errors.Count("Error: no sound exists for soundid 57\n"), 1);
    EXPECT_EQ(Audio_PlaySoundAt(57, 0, 0, 0, 1, 100, 1, 0, 1.0f), 0);
    // The sound runs out in the mixer: the voice is no longer audible, and the next play reuses
    // it (released by the allocation).
    for (int i = 0; i < 4; ++i) Block(1600);
    EXPECT_FALSE(Audio_IsPlaying(first));
    EXPECT_TRUE(Audio_IsPlaying(second));
    const int third = Audio_PlaySimpleSound(s, 1.0f, 0);
    EXPECT_EQ(Audio_FindVoice(third)->sourceIndex, 0);
    EXPECT_EQ(Audio_Voices().size(), 2u);
}

TEST_F(SoundEngine, PlayAtAPositionSetsTheFalloff) {
    const int s = AddSound("snd_at", 480);
    Audio_SetFalloffModel(3);
    const int v = Audio_PlaySoundAt(s, 10, 20, 30, 5, 300, 2, 0, 1.0f);
    const ALsource_struct* src = Source(SourceOfVoice(v));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->relative, 0);
    EXPECT_EQ(src->distanceModel, AL_LINEAR_DISTANCE);
    EXPECT_EQ(src->referenceDistance, 5.0f);
    EXPECT_EQ(src->maxDistance, 300.0f);
    EXPECT_EQ(src->rolloff, 2.0f);
    EXPECT_EQ(src->position[0], 10.0f);
    EXPECT_EQ(src->position[2], 30.0f);
}

// A plain play on the voice a positional play used last sounds as on a fresh voice: with the
// inverse-distance model and a rolloff of 0.5 left on the source, a sound of gain 0.5 at
// distance 0 would play at twice its level.
TEST_F(SoundEngine, APlainPlayOnAVoiceAPositionalPlayUsedKeepsItsLevel) {
    const int s = AddSound("snd_plain", 480, 0.5f);
    const int fresh = Audio_PlaySimpleSound(s, 1.0f, 0);
    const uint32_t source = SourceOfVoice(fresh);
    const std::vector<float> level = MixOut(480);
    ASSERT_EQ(Heard(level), 480);
    Audio_SetFalloffModel(1);
    EXPECT_EQ(SourceOfVoice(Audio_PlaySoundAt(s, 0, 0, 0, 1, 100000, 0.5f, 0, 1.0f)), source);
    MixOut(480);
    EXPECT_EQ(SourceOfVoice(Audio_PlaySimpleSound(s, 1.0f, 0)), source);
    const std::vector<float> again = MixOut(480);
    EXPECT_EQ(Heard(again), 480);
    EXPECT_FLOAT_EQ(again[0], level[0]);
    EXPECT_FLOAT_EQ(again[479 * 2 + 1], level[479 * 2 + 1]);
}

TEST_F(SoundEngine, TheVoiceAfterTheLimitStealsOnlyALowerPriority) {
    const int s = AddSound("snd_loop", 480);
    std::vector<int> ids;
    for (int i = 0; i < 128; ++i) ids.push_back(Audio_PlaySimpleSound(s, i == 77 ? 2.0f : (i == 90 ? 3.0f : 5.0f), 1));
    EXPECT_EQ(Audio_Voices().size(), 128u);
    // Equal priorities: nothing is stopped.
    EXPECT_EQ(Audio_PlaySimpleSound(s, 2.0f, 1), -1);
    for (int id : ids) EXPECT_TRUE(Audio_IsPlaying(id)) << id;
    // A higher priority takes the lowest one below it.
    const int stolen = Audio_PlaySimpleSound(s, 4.0f, 1);
    EXPECT_GT(stolen, 0);
    EXPECT_FALSE(Audio_IsPlaying(ids[77]));
    EXPECT_TRUE(Audio_IsPlaying(ids[90]));
    EXPECT_EQ(Audio_FindVoice(stolen)->sourceIndex, 77);
}

TEST_F(SoundEngine, SoftStopMutesAtOnceAndFreesTheVoiceOnTheSecondTick) {
    const int s = AddSound("snd_soft", 480);
    const int v = Audio_PlaySimpleSound(s, 1.0f, 1);
    CAudioVoice* voice = Audio_FindVoice(v);
    const uint32_t source = SourceOfVoice(v);
    Audio_StopSound(v);
    EXPECT_EQ(Source(source)->gain, 0.0f);
    EXPECT_EQ(voice->priority, -1.0e9f);
    EXPECT_EQ(voice->stopCountdown, 1);
    EXPECT_EQ(Audio_FindVoice(v), nullptr);
    EXPECT_FALSE(Audio_IsPlaying(s));
    Audio_StopVoice(voice, false);  // changes nothing
    EXPECT_EQ(voice->stopCountdown, 1);
    Audio_Tick();
    EXPECT_TRUE(voice->active);
    EXPECT_EQ(Source(source)->state, AL_PLAYING);
    Audio_Tick();
    EXPECT_FALSE(voice->active);
    EXPECT_EQ(Source(source)->state, AL_STOPPED);
    EXPECT_EQ(Source(source)->current, nullptr);
}

TEST_F(SoundEngine, HardStopPauseAndResume) {
    const int s = AddSound("snd_pause", 4800);
    const int a = Audio_PlaySimpleSound(s, 1.0f, 1);
    const int b = Audio_PlaySimpleSound(s, 1.0f, 1);
    Audio_PauseSound(a);
    EXPECT_TRUE(Audio_IsPaused(a));
    EXPECT_FALSE(Audio_IsPaused(b));
    EXPECT_TRUE(Audio_IsPaused(s));
    EXPECT_TRUE(Audio_IsPlaying(a));  // a paused voice still counts as playing
    Audio_ResumeSound(s);
    EXPECT_FALSE(Audio_IsPaused(a));
    Audio_PauseAll();
    EXPECT_TRUE(Audio_IsPaused(b));
    Audio_ResumeAll();
    EXPECT_EQ(Source(SourceOfVoice(b))->state, AL_PLAYING);
    Audio_StopAll(true);
    EXPECT_FALSE(Audio_IsPlaying(s));
    EXPECT_FALSE(Audio_Exists(a));
    for (const CAudioVoice* v : Audio_Voices()) EXPECT_FALSE(v->active);
}

TEST_F(SoundEngine, LookupsAndIdRanges) {
    const int a = AddSound("snd_same", 48);
    const int b = AddSound("snd_same", 48);
    EXPECT_EQ(Audio_FindSound("snd_same"), b);
    EXPECT_EQ(Audio_FindSound("nothing"), -1);
    EXPECT_NE(Audio_GetSound(a), nullptr);
    // The slot at the count holds no sound.
    EXPECT_EQ(Audio_GetSound(Audio_SoundCount()), nullptr);
    EXPECT_EQ(Audio_GetSound(-1), nullptr);
    EXPECT_FALSE(Audio_Exists(Audio_SoundCount()));
    EXPECT_TRUE(Audio_Exists(a));
    // Buffer-sound ids are looked up in the asset table only.
    EXPECT_FALSE(Audio_Exists(kBufferSoundIdBase + a));
    EXPECT_STREQ(Audio_GetName(99), "<undefined>");
    EXPECT_STREQ(Audio_GetName(kFirstVoiceId + 12345), "<undefined>");
    EXPECT_EQ(Audio_GetType(kStreamIdBase), -1);
}

TEST_F(SoundEngine, FalloffModelsMapToTheLibrarysValues) {
    ConsoleCapture errors(g_ErrorConsole);
    const int expected[9] = {0, 0xD001, 0xD002, 0xD003, 0xD004, 0xD005, 0xD006, 0xD007, 0xD008};
    for (int m = 0; m < 9; ++m) {
        Audio_SetFalloffModel(m);
        EXPECT_EQ(Audio_GetFalloffModel(), expected[m]) << m;
        EXPECT_EQ(context->distanceModel, expected[m]) << m;
    }
    Audio_SetFalloffModel(12);
    EXPECT_EQ(errors.Count("Attempting to set audio falloff to unknown model\n"), 1);
    EXPECT_EQ(context->distanceModel, 0xD008);  // the library keeps its model
    EXPECT_EQ(Audio_GetFalloffModel(), -1);
    EXPECT_EQ(errors.Count("Audio falloff is an unknown model\n"), 1);
}

TEST_F(SoundEngine, ChannelCountRoundsAndRebuildsTheSources) {
    const int s = AddSound("snd_count", 480);
    const int v = Audio_PlaySimpleSound(s, 1.0f, 1);
    ConsoleCapture debug(g_DebugConsole);
    const struct {
        int asked, sources;
    } cases[] = {{5, 6}, {7, 10}, {1, 4}, {8, 8}, {3, 6}, {2, 4}};
    for (const auto& c : cases) {
        Audio_SetChannelCount(c.asked);
        EXPECT_EQ(Audio_State().sourceCount, c.sources) << c.asked;
        EXPECT_EQ(Audio_State().voiceLimit, c.sources) << c.asked;
        EXPECT_EQ(Audio_SourceNames().size(), static_cast<size_t>(c.sources)) << c.asked;
    }
    EXPECT_EQ(debug.Count("Audio setting channel count to 6\n"), 2);
    EXPECT_EQ(debug.Count("Audio setting channel count to 8\n"), 1);
    EXPECT_FALSE(Audio_IsPlaying(v));
    EXPECT_TRUE(Audio_Voices().empty());
    // Only the new count of voices can play.
    for (int i = 0; i < 4; ++i) EXPECT_GT(Audio_PlaySimpleSound(s, 1.0f, 1), 0);
    EXPECT_EQ(Audio_PlaySimpleSound(s, 1.0f, 1), -1);
}

TEST_F(SoundEngine, TickSetsTheFrameTimeAndTheVoiceGains) {
    const int s = AddSound("snd_tick", 480, 0.25f);
    ALC_SetPreviousMixTime(0);
    g_now = 5000000;
    const int v = Audio_PlaySimpleSound(s, 1.0f, 1);
    Audio_GetSound(s)->gain = 0.5f;
    Audio_FindVoice(v)->gain = 0.5f;
    Audio_Tick();
    EXPECT_EQ(ALC_PreviousMixTime(), 5000000u);
    EXPECT_EQ(ALC_EngineFrameTime(), 5000000u);
    EXPECT_EQ(Source(SourceOfVoice(v))->gain, 0.25f);
    g_now = 6000000;
    Audio_Tick();
    EXPECT_EQ(ALC_PreviousMixTime(), 5000000u);  // set only while it is 0
    EXPECT_EQ(ALC_EngineFrameTime(), 6000000u);
}

TEST_F(SoundEngine, ARefusedWaveLogsTheSoundAndItsReason) {
    images.push_back(WaveData(48, 48000));
    images.back()[4] = 'X';  // "RIFF" damaged
    auto* bad = new CSound;
    bad->fileName = "bad.wav";
    bad->audioData = images.back().data();
    bad->audioBytesAvailable = images.back().size();
    const int index = Audio_AddSound(bad, "snd_bad");
    // A count that passes the end of the file is refused too.
    images.push_back(WaveData(48, 48000));
    auto* cut = new CSound;
    cut->fileName = "cut.wav";
    cut->audioData = images.back().data();
    cut->audioBytesAvailable = images.back().size() - 1;
    Audio_AddSound(cut, "snd_cut");
    ConsoleCapture errors(g_ErrorConsole);
    Audio_Prepare();
    EXPECT_EQ(bad->alBuffer, 0);
    EXPECT_EQ(cut->alBuffer, 0);
    EXPECT_EQ(errors.Count("Sound bad.wav refused: not a RIFF WAVE image\n"), 1) << errors.Text();
    EXPECT_EQ(errors.Count("Sound cut.wav refused: its data passes the end of the file\n"), 1) << errors.Text();
    // A sound without a buffer does not start; the play still gives a voice id.
    EXPECT_GT(Audio_PlaySimpleSound(index, 1.0f, 0), 0);
    EXPECT_FALSE(Audio_IsPlaying(index));
}

TEST_F(SoundEngine, GainFadesRunOnTheTick) {
    const int s = AddSound("snd_fade", 480);
    const int v = Audio_PlaySimpleSound(s, 1.0f, 1);
    const uint32_t source = SourceOfVoice(v);
    g_now = 2000000;
    Audio_SetSoundGain(s, 0.0f, 1000);
    EXPECT_EQ(Audio_GetSound(s)->fadeEndTime, 3000000);
    const struct {
        uint64_t at;
        float gain;
        bool running;
    } steps[] = {{2500000, 0.5f, true}, {3000000, 0.0f, true}, {3000001, 0.0f, false}};
    for (const auto& step : steps) {
        g_now = step.at;
        Audio_Tick();
        EXPECT_EQ(Audio_GetSoundGain(s), step.gain) << step.at;
        EXPECT_EQ(Source(source)->gain, step.gain) << step.at;
        EXPECT_EQ(Audio_GetSound(s)->fadeEndTime != 0, step.running) << step.at;
    }
    // A voice's own fade; the heard gain is the sound's times the voice's.
    Audio_SetSoundGain(s, 0.5f, 0);
    EXPECT_EQ(Source(source)->gain, 0.5f);
    Audio_SetSoundGain(v, 0.0f, 2000);
    g_now += 1000000;
    Audio_Tick();
    EXPECT_EQ(Audio_GetSoundGain(v), 0.5f);
    EXPECT_EQ(Source(source)->gain, 0.25f);
    // Time 0 with a new gain cancels the running fade and applies at once.
    Audio_SetSoundGain(v, 0.8f, 0);
    EXPECT_EQ(Audio_FindVoice(v)->fadeEndTime, 0);
    EXPECT_EQ(Source(source)->gain, 0.4f);
    // Time 0 with the current gain and no fade changes nothing.
    alSourcef(source, AL_GAIN, 0.7f);
    Audio_SetSoundGain(s, 0.5f, 0);
    EXPECT_EQ(Source(source)->gain, 0.7f);
    // A negative gain is 0; a fade longer than 32 bits of microseconds does not wrap.
    Audio_SetSoundGain(s, -3.0f, 0);
    EXPECT_EQ(Audio_GetSoundGain(s), 0.0f);
    Audio_SetSoundGain(s, 1.0f, 3000000);
    EXPECT_EQ(Audio_GetSound(s)->fadeEndTime, static_cast<int64_t>(g_now) + 3000000000LL);
}

TEST_F(SoundEngine, PitchesAreClampedAndReachTheSources) {
    const int s = AddSound("snd_pitch", 480);
    const int a = Audio_PlaySimpleSound(s, 1.0f, 1);
    const int b = Audio_PlaySimpleSound(s, 1.0f, 1);
    const struct {
        float asked, kept;
    } cases[] = {{0.0f, 0.0039f}, {1000.0f, 256.0f}, {-2.0f, 0.0039f}, {1.5f, 1.5f}};
    for (const auto& c : cases) {
        Audio_SetSoundPitch(s, c.asked);
        EXPECT_EQ(Audio_GetSoundPitch(s), c.kept) << c.asked;
        EXPECT_EQ(Source(SourceOfVoice(a))->pitch, c.kept) << c.asked;
        EXPECT_EQ(Source(SourceOfVoice(b))->pitch, c.kept) << c.asked;
    }
    Audio_SetSoundPitch(b, 0.5f);  // the voice alone, without the sound's pitch
    EXPECT_EQ(Audio_GetSoundPitch(b), 0.5f);
    EXPECT_EQ(Source(SourceOfVoice(b))->pitch, 0.5f);
    EXPECT_EQ(Source(SourceOfVoice(a))->pitch, 1.5f);
    EXPECT_EQ(Audio_GetSoundPitch(kFirstVoiceId + 99999), 1.0f);
}

TEST_F(SoundEngine, LengthsAndTrackPositions) {
    const int s = AddSound("snd_len", 4800);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(s), 0.1f);
    EXPECT_FLOAT_EQ(Audio_GetSound(s)->length, 0.1f);  // cached
    EXPECT_EQ(Audio_GetSoundLength(77), -1.0f);
    // At or past the length the start position stays; below it later plays start there.
    Audio_SetTrackPosition(s, 0.1f);
    EXPECT_EQ(Audio_GetTrackPos(s), 0.0f);
    Audio_SetTrackPosition(s, 0.05f);
    EXPECT_EQ(Audio_GetTrackPos(s), 0.05f);
    const int v = Audio_PlaySimpleSound(s, 1.0f, 0);
    EXPECT_EQ(Source(SourceOfVoice(v))->position_frames, 2400u);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(v), 0.1f);
    Block(480);
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(v), 0.06f);
    Audio_SetTrackPosition(v, 0.02f);
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(v), 0.02f);
    Audio_SetTrackPosition(v, -1.0f);
    EXPECT_EQ(Audio_GetTrackPos(v), 0.0f);
    ConsoleCapture errors(g_ErrorConsole);
    Audio_SetTrackPosition(kQueueIdBase, 1.0f);
    EXPECT_EQ(errors.Count("Error: audio_sound_set_track_position not supported on sound queues.\n"), 1);
    EXPECT_EQ(Audio_GetTrackPos(kFirstVoiceId + 99999), 0.0f);
}

TEST(SoundEngineSwitches, NoAudioGivesNeutralResultsAndOpensNoDevice) {
    g_CommandLine.audioOff = true;
    Audio_Init(true);
    EXPECT_FALSE(Audio_DeviceOpened());
    EXPECT_FALSE(Audio_State().engineOn);
    std::vector<uint8_t> image = WaveData(48, 48000);
    auto* s = new CSound;
    s->audioData = image.data();
    s->audioBytesAvailable = image.size();
    const int index = Audio_AddSound(s, "snd_quiet");
    Audio_Prepare();
    EXPECT_EQ(s->alBuffer, 0);
    EXPECT_EQ(Audio_PlaySimpleSound(index, 1.0f, 0), -1);
    EXPECT_EQ(Audio_PlaySoundAt(index, 0, 0, 0, 1, 100, 1, 0, 1.0f), -1);
    EXPECT_FALSE(Audio_Exists(index));
    EXPECT_FALSE(Audio_Exists(kFirstVoiceId + 1));
    EXPECT_EQ(Audio_GetType(index), -1);
    Audio_Tick();
    Audio_Shutdown();
    Audio_ShutdownHardware();
    g_CommandLine.audioOff = false;
    // Without the game's audio option the hardware opens and the engine stays off.
    Audio_Init(false);
    EXPECT_TRUE(Audio_DeviceOpened());
    EXPECT_FALSE(Audio_State().engineOn);
    EXPECT_EQ(Audio_PlaySimpleSound(0, 1.0f, 0), -1);
    Audio_Shutdown();
    Audio_ShutdownHardware();
    EXPECT_FALSE(Audio_DeviceOpened());
}

}  // namespace
}  // namespace pwtest

namespace pwtest {
namespace {

TEST_F(SoundEngine, TheWorldHooksAndTheSoundsAssetRowAreInstalled) {
    Audio_InstallWorldNeighbours();
    EXPECT_EQ(g_WorldNeighbours.Audio_Tick, &Audio_Tick);
    EXPECT_EQ(g_WorldNeighbours.Audio_PollOggStreams, &Audio_PollOggStreams);
    ASSERT_NE(g_WorldNeighbours.Audio_StopAll, nullptr);
    AddSound("snd_first", 480);
    const int second = AddSound("snd_second", 480);
    int kind = -1;
    EXPECT_EQ(Asset_FindByName("snd_second", &kind), second);
    EXPECT_EQ(kind, static_cast<int>(ASSET_SOUND));
    EXPECT_STREQ(Asset_GetName(second, ASSET_SOUND), "snd_second");
    // The hard stop at the game's end.
    const int v = Audio_PlaySimpleSound(second, 1.0f, 1);
    g_WorldNeighbours.Audio_StopAll();
    EXPECT_FALSE(Audio_IsPlaying(v));
    EXPECT_EQ(Audio_Voices()[0]->active, 0);
    g_WorldNeighbours = WorldNeighbours{};
    Asset_SetKindLookup(ASSET_SOUND, {});
}

}  // namespace
}  // namespace pwtest
