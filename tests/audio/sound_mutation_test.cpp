// Damaged sound chunks and payloads, deterministically: a file with SOND, AGRP and AUDO chunks
// holding a WAVE, a compressed Ogg and a decode-at-load Ogg is damaged a few bytes at a time
// (and cut short); each damaged file goes through the readers, the preparation of its sounds
// and a few frames of playing them on the Ogg players, then everything is freed. Nothing may
// crash or read outside the file (the sanitizer build checks), and every sound either prepares
// or says why not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/ogg_players.h"
#include "audio/sound_chunks.h"
#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "ogg_fixture.h"
#include "sound_fixture.h"
#include "support/game_data_writer.h"

namespace pwtest {
namespace {

using namespace pwal;

class SoundMutation : public SoundEngine {
public:
    void SetUp() override {
        OggAudio_SetPolling(true);
        SoundEngine::SetUp();
    }
    void TearDown() override {
        SoundEngine::TearDown();
        OggAudio_SetPolling(false);
    }
};

std::vector<uint8_t> File() {
    GameDataWriter w;
    w.AddSound({"snd_wave", 101, "a.wav", 1.0f, 0, 0});
    w.AddSound({"snd_ogg", 102, "b.ogg", 1.0f, 0, 1});
    w.AddSound({"snd_decoded", 103, "c.ogg", 1.0f, 0, 2});
    w.AddAudioGroup("audiogroup_default");
    const std::vector<uint8_t> wave = WaveData(300, 22050);
    w.AddAudioData(std::vector<uint8_t>(wave.begin() + 4, wave.end()));
    w.AddAudioData(MakeOgg(1, 22050, 3000));
    w.AddAudioData(MakeOgg(2, 22050, 2000));
    return w.Build();
}

// Runs the audio chunks of a chunked file through the readers and plays what prepares; the
// number of voices still playing after three frames.
int RunFile(std::vector<uint8_t> image) {
    const ImageReader reader(image.data(), image.size());
    std::string error;
    uint64_t pos = 8;
    while (image.size() >= 8 && pos + 8 <= image.size()) {
        uint32_t length = 0;
        std::memcpy(&length, image.data() + pos + 4, 4);
        const uint64_t body = pos + 8;
        if (body + length > image.size()) break;
        const uint8_t* tag = image.data() + pos;
        const uint32_t at = static_cast<uint32_t>(body);
        if (std::memcmp(tag, "SOND", 4) == 0) Audio_Load(reader, at, length, &error);
        else if (std::memcmp(tag, "AGRP", 4) == 0) AudioGroup_Load(reader, at, length, &error);
        else if (std::memcmp(tag, "AUDO", 4) == 0) Audio_WAVs(reader, at, length, 0, &error);
        pos = body + length;
    }
    Audio_Prepare();
    for (int i = 0; i < Audio_SoundCount(); ++i) Audio_PlaySimpleSound(i, 1.0f, 1);
    for (int f = 0; f < 3; ++f) {
        g_now += 16000;
        Audio_Tick();
    }
    int playing = 0;
    for (const CAudioVoice* v : Audio_Voices())
        if (Audio_IsVoiceAudible(v)) ++playing;
    Audio_FreeSounds();
    return playing;
}

TEST_F(SoundMutation, DamagedChunksAndPayloadsLoadOrAreRefused) {
    const std::vector<uint8_t> file = File();
    {
        // The undamaged file: every sound prepares and plays.
        ConsoleCapture errors(g_ErrorConsole);
        EXPECT_EQ(RunFile(file), 3);
        EXPECT_EQ(errors.Text().find("refused"), std::string::npos) << errors.Text();
    }
    ConsoleCapture quiet(g_ErrorConsole);
    ConsoleCapture quietDebug(g_DebugConsole);
    uint32_t state = 0x12345678u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = file;
        const int flips = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < flips; ++i) damaged[next() % damaged.size()] = static_cast<uint8_t>(next());
        if (round % 10 == 9) damaged.resize(next() % damaged.size());
        RunFile(damaged);
        EXPECT_EQ(Audio_SoundCount(), 0);
        for (const CAudioVoice* v : Audio_Voices()) EXPECT_EQ(v->active, 0) << "round " << round;
    }
}

}  // namespace
}  // namespace pwtest
