// Test fixture: the sound engine started on a device record without a thread (blocks mixed by
// hand) and a fake clock, with WAVE sounds made by the test. Test code only.
#pragma once

#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/ogg_players.h"
#include "audio/sound_buffers.h"
#include "audio/sound_engine.h"
#include "audio_fixture.h"
#include "io/save_area.h"

namespace pwtest {

inline uint64_t g_now = 0;
inline uint64_t Clock() { return g_now; }

// A sound chunk's audio data: a 32-bit byte count, then a mono 16-bit WAVE image.
inline std::vector<uint8_t> WaveData(int frames, int rate) {

    std::vector<uint8_t> w;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint32_t v) {
        w.push_back(static_cast<uint8_t>(v));
        w.push_back(static_cast<uint8_t>(v >> 8));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(frames) * 2;
    u32(0);  // the count, filled below
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    u32(36 + dataBytes);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    u32(dataBytes);
    for (int i = 0; i < frames; ++i) u16(static_cast<uint32_t>(static_cast<uint16_t>(8000)));
    const uint32_t count = static_cast<uint32_t>(w.size() - 4);
    std::memcpy(w.data(), &count, 4);
    return w;
}

class SoundEngine : public AudioContextTest {
public:
    void SetUp() override {
        AudioContextTest::SetUp();
        g_now = 1000000;
        pwal::ALC_SetClock(Clock);
        Audio_State().engineOn = true;
        Audio_State().disabled = false;
        Audio_CreateSources(128);
    }
    void TearDown() override {
        Audio_Shutdown();
        pwal::ALC_SetClock(nullptr);
        AudioContextTest::TearDown();
    }
    // A sound asset from the WAVE data kept by the test; returns its index.
    int AddSound(const char* name, int frames, float gain = 1.0f) {
        images.push_back(WaveData(frames, 48000));
        auto* s = new CSound;
        s->fileName = std::string(name) + ".wav";
        s->gain = gain;
        s->audioData = images.back().data();
        s->audioBytesAvailable = images.back().size();
        const int index = Audio_AddSound(s, name);
        Audio_PrepareSoundBuffer(s, 0);
        return index;
    }
    uint32_t SourceOfVoice(int voiceId) {
        const CAudioVoice* v = Audio_FindVoice(voiceId);
        return v ? Audio_SourceNames()[static_cast<size_t>(v->sourceIndex)] : 0;
    }
    std::vector<std::vector<uint8_t>> images{};  // outlive the buffers that play from them
};

// The engine with its Ogg players polled by the frame tick (no player threads), and
// compressed Ogg sounds made from bytes the test keeps.
class PolledOggEngine : public SoundEngine {
public:
    void SetUp() override {
        OggAudio_SetPolling(true);
        SoundEngine::SetUp();
    }
    void TearDown() override {
        SoundEngine::TearDown();
        OggAudio_SetPolling(false);
    }
    int AddOgg(const char* name, const std::vector<uint8_t>& bytes) {
        oggs.push_back(bytes);
        auto* s = new CSound;
        s->fileName = std::string(name) + ".ogg";
        s->compressed = 1;
        s->compressedData = oggs.back().data();
        s->compressedSize = static_cast<uint32_t>(oggs.back().size());
        return Audio_AddSound(s, name);
    }
    // One frame 16 ms later: the tick runs a decode step.
    void Frame() {
        g_now += 16000;
        Audio_Tick();
    }
    std::deque<std::vector<uint8_t>> oggs;  // outlive the sounds that decode them
};

// A temporary folder that is both the save area and the bundle while it lives, for sounds
// and streams played from files.
class SaveFolder {
public:
    SaveFolder() {
        char pattern[] = "/tmp/pw_audio_XXXXXX";
        if (mkdtemp(pattern)) root = std::string(pattern) + "/";
        Current() = &root;
        static const SaveAreaPlaces places = {[] { return Current()->c_str(); }, [] { return Current()->c_str(); },
                                              nullptr, nullptr};
        LoadSave_SetPlaces(&places);
    }
    ~SaveFolder() {
        LoadSave_SetPlaces(nullptr);
        Current() = nullptr;
        if (!root.empty()) std::filesystem::remove_all(root);
    }
    SaveFolder(const SaveFolder&) = delete;
    SaveFolder& operator=(const SaveFolder&) = delete;
    bool Write(const char* name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(root + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }
    std::string root;

private:
    static std::string*& Current() {
        static std::string* current = nullptr;
        return current;
    }
};

}  // namespace pwtest
