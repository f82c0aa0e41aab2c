// The sound chunks through the game data loader: SOND records with their kinds, names and
// empty slots, AUDO data in place in the image, AGRP groups read only when the engine will
// run, and damaged tables refused or skipped with their lines.
#include <gtest/gtest.h>

#include <cstring>

#include "app/game_options.h"
#include "audio/sound_chunks.h"
#include "audio/sound_engine.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "core/switches.h"
#include "game_loader_fixture.h"
#include "support/game_data_writer.h"

namespace {

using namespace pwtest;

Bytes Data(size_t n, uint8_t fill) { return Bytes(n, fill); }

TEST_F(GameLoaderTest, SoundRecordsTakeTheirKindsNamesAndDataInPlace)
{
    GameDataWriter w;
    const struct {
        uint32_t kind;
        bool streamed, compressed, decodeAtLoad;
    } kinds[] = {{100, true, true, false}, {101, false, false, false}, {102, false, true, false},
                 {103, false, false, true}, {5, true, true, false},    {0, false, false, false},
                 {104, false, false, false}};
    for (size_t i = 0; i < std::size(kinds); ++i) {
        SoundDef d;
        d.name = "snd_" + std::to_string(i);
        d.kind = kinds[i].kind;
        d.fileName = "file" + std::to_string(i) + ".wav";
        d.gain = 0.25f * static_cast<float>(i);
        d.audoIndex = static_cast<uint32_t>(i % 2);
        w.AddSound(d);
    }
    const int empty = w.AddEmptySoundSlot();
    w.AddAudioData(Data(10, 0xAB));
    w.AddAudioData(std::nullopt);
    // The readers' lines are start-up steps: on the start-up log, not the debug console.
    CaptureLog log;
    CaptureDebug debug;
    const Bytes file = w.Build();
    const LoadStatus s = Load(file);
    ASSERT_TRUE(s.ok) << s.message;
    EXPECT_EQ(log.Count("Audio_Load()\n"), 1);
    EXPECT_EQ(log.Count("Audio_WAVs()\n"), 1);
    EXPECT_EQ(debug.Count("Audio_Load()\n") + debug.Count("Audio_WAVs()\n"), 0);
    ASSERT_EQ(Audio_SoundCount(), static_cast<int>(std::size(kinds)) + 1);
    for (size_t i = 0; i < std::size(kinds); ++i) {
        SCOPED_TRACE(i);
        const CSound* snd = Audio_GetSound(static_cast<int>(i));
        ASSERT_NE(snd, nullptr);
        EXPECT_STREQ(Audio_GetSoundName(static_cast<int>(i)), ("snd_" + std::to_string(i)).c_str());
        EXPECT_EQ(snd->fileName, "file" + std::to_string(i) + ".wav");
        EXPECT_EQ(snd->gain, 0.25f * static_cast<float>(i));
        EXPECT_EQ(snd->pitch, 1.0f);
        EXPECT_EQ(snd->length, -1.0f);
        EXPECT_EQ(snd->streamed != 0, kinds[i].streamed);
        EXPECT_EQ(snd->compressed != 0, kinds[i].compressed);
        EXPECT_EQ(snd->decodeAtLoad != 0, kinds[i].decodeAtLoad);
        if (i % 2 == 0) {
            // The entry's byte count and bytes, in place in the loaded image.
            ASSERT_NE(snd->audioData, nullptr);
            EXPECT_GE(snd->audioData, Caddow_GameImage());
            EXPECT_LE(snd->audioData + snd->audioBytesAvailable, Caddow_GameImage() + Caddow_GameImageSize());
            uint32_t count = 0;
            std::memcpy(&count, snd->audioData, 4);
            EXPECT_EQ(count, 10u);
            EXPECT_EQ(snd->audioData[4], 0xAB);
        } else {
            EXPECT_EQ(snd->audioData, nullptr);  // an entry of offset 0
        }
    }
    // An empty slot is not found and has no name.
    EXPECT_EQ(Audio_GetSound(empty), nullptr);
    EXPECT_EQ(Audio_GetSoundName(empty), nullptr);
    EXPECT_EQ(Audio_FindSound("snd_3"), 3);
    EXPECT_EQ(AudioGroup_Count(), 0);
    // Freeing the image frees the sounds.
    Caddow_FreeGameData();
    EXPECT_EQ(Audio_SoundCount(), 0);
}

TEST_F(GameLoaderTest, AudioGroupsAreReadOnlyWhenTheEngineWillRun)
{
    auto build = [](bool audioOption) {
        GameDataWriter w;
        if (audioOption) w.options().flags |= kOptNewAudio;
        SoundDef a{"snd_main", 101, "a.wav", 1.0f, 0, 0};
        SoundDef b{"snd_level", 101, "b.wav", 1.0f, 1, 0};
        w.AddSound(a);
        w.AddSound(b);
        w.AddAudioGroup("audiogroup_default");
        w.AddAudioGroup("level_sounds");
        w.AddAudioData(Data(8, 1));
        return w.Build();
    };
    {
        ASSERT_TRUE(Load(build(false)).ok);
        EXPECT_EQ(AudioGroup_Count(), 0);  // the audio option is clear
        // Without groups every sound is group 0 and gets the file's data.
        EXPECT_NE(Audio_GetSound(1)->audioData, nullptr);
        EXPECT_EQ(Audio_GetSound(1)->audioGroup, 0);
    }
    Caddow_FreeGameData();
    {
        CaptureLog log;
        CaptureDebug debug;
        ASSERT_TRUE(Load(build(true)).ok);
        EXPECT_EQ(log.Count("AudioGroup_Load()\n"), 1);
        EXPECT_EQ(debug.Count("AudioGroup_Load()\n"), 0);
        ASSERT_EQ(AudioGroup_Count(), 2);
        EXPECT_STREQ(AudioGroup_GetName(1), "level_sounds");
        EXPECT_STREQ(AudioGroup_GetName(2), "<undefined>");
        EXPECT_TRUE(AudioGroup_IsLoaded(0));
        EXPECT_FALSE(AudioGroup_IsLoaded(1));
        EXPECT_EQ(AudioGroup_GetProgress(0), 100.0f);
        EXPECT_EQ(AudioGroup_GetProgress(1), 0.0f);
        // The game data file's AUDO reaches group 0 only.
        EXPECT_NE(Audio_GetSound(0)->audioData, nullptr);
        EXPECT_EQ(Audio_GetSound(1)->audioData, nullptr);
        AudioGroup_Assign();
        EXPECT_EQ(AudioGroup_Get(1)->soundCount, 1);
        EXPECT_EQ(AudioGroup_Get(1)->sounds.at(0), Audio_GetSound(1));
    }
    Caddow_FreeGameData();
    {
        g_CommandLine.audioOff = true;
        ASSERT_TRUE(Load(build(true)).ok);
        g_CommandLine.audioOff = false;
        EXPECT_EQ(AudioGroup_Count(), 0);
    }
}

TEST_F(GameLoaderTest, DamagedSoundTablesAreRefusedOrSkipped)
{
    // A count that does not fit its chunk refuses the file.
    {
        GameDataWriter w;
        ChunkBuilder& c = w.Chunk("SOND");
        c.U32(1000);
        c.U32(0);
        const Bytes file = w.Build();
        const LoadStatus s = Load(file);
        EXPECT_FALSE(s.ok);
        EXPECT_NE(s.message.find("is damaged: chunk SOND at offset"), std::string::npos) << s.message;
        EXPECT_NE(s.message.find("SOND count does not fit its chunk"), std::string::npos) << s.message;
    }
    Caddow_FreeGameData();
    // An entry outside the file and an AUDO index past the count are skipped with a line.
    {
        GameDataWriter w;
        ChunkBuilder& c = w.Chunk("SOND");
        c.U32(2);
        c.U32(0x7FFFFFF0);  // an entry beyond the file
        c.U32(0);             // an empty slot
        w.AddAudioData(Data(4, 2));
        GameDataWriter plain;
        SoundDef d{"snd_far", 101, "far.wav", 1.0f, 0, 7};
        plain.AddSound(d);
        plain.AddAudioData(Data(4, 2));
        ConsoleCapture errors(g_ErrorConsole);
        const Bytes file = plain.Build();
        ASSERT_TRUE(Load(file).ok);
        EXPECT_EQ(errors.Count("Sound far.wav: AUDO index 7 is past the 1 entries: skipped\n"), 1) << errors.Text();
        EXPECT_EQ(Audio_GetSound(0)->audioData, nullptr);
        Caddow_FreeGameData();
        errors.Clear();
        const Bytes damaged = w.Build();
        ASSERT_TRUE(Load(damaged).ok);
        EXPECT_EQ(errors.Count("SOND entry 0 is damaged: skipped\n"), 1) << errors.Text();
        EXPECT_EQ(Audio_SoundCount(), 2);
        EXPECT_EQ(Audio_GetSound(0), nullptr);
    }
}

}  // namespace
