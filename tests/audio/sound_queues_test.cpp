// Buffer sounds, play queues and recording on the manual device with a fake clock: the
// refusals and clamps of buffer sounds, the script buffer's use while a sound plays from it,
// a queue playing its pieces back to back with one event 74 per consumed piece, freeing a
// queue with pieces waiting, and recording through a fake capture platform below the SDL
// layer (events 73 once more than a tenth of a second has arrived); the dummy SDL driver past
// its device list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/map_reader.h"
#include "audio/al_devices.h"
#include "audio/sound_queues.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "platform/audio_device.h"
#include "sound_fixture.h"

namespace pwtest {
namespace {

using namespace pwal;

struct Event {
    int code;
    int map;
    int buffer;
};

std::vector<Event> Posted(int code) {
    std::vector<Event> out;
    for (HTTP_REQ_CONTEXT* r = g_HttpReqList; r; r = r->next)
        if (r->process == Async_PostedProcess) {
            const auto* e = static_cast<PostedEvent*>(r->user);
            if (e->code == code) out.push_back({e->code, e->map, e->buffer});
        }
    return out;
}

double Number(int map, const char* key) {
    MapValue v;
    return DsMap_Find(map, key, &v) ? v.number : -999.0;
}

// A script buffer of 16-bit samples (value i for sample i), its used size the whole.
int ScriptBuffer(int samples, int type = eBuffer_Fixed) {
    const int id = Buffer_Create(samples * 2, type, 1);
    IBuffer* b = Buffer_Get(id);
    for (int i = 0; i < samples; ++i) {
        const int16_t v = static_cast<int16_t>(i);
        std::memcpy(b->Data() + 2 * i, &v, 2);
    }
    b->SetUsedSize(samples * 2);
    return id;
}

class SoundQueues : public SoundEngine {
public:
    void TearDown() override {
        SoundEngine::TearDown();
        Async_FreeAll();
        Buffer_FreeAll();
    }
    void Frame() {
        g_now += 16000;
        Audio_Tick();
    }
};

TEST_F(SoundQueues, BufferSoundRefusalsClampsAndLengths) {
    const int b = ScriptBuffer(44100);
    const int grow = ScriptBuffer(100, eBuffer_Grow);
    const int empty = Buffer_Create(64, eBuffer_Fixed, 1);
    struct Case {
        int buffer, format, rate, offset, length, mode;
        const char* line;
    };
    const Case refused[] = {
        {99, 4, 44100, 0, 0, 0, "audio_create_buffer_sound: Invalid buffer id: 99\n"},
        {grow, 4, 44100, 0, 0, 0, "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"},
        {empty, 4, 44100, 0, 0, 0, "audio_create_buffer_sound: not queueing data, buffer 2 is empty\n"},
        {b, 4, 44100, 88000, 1000, 0,
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 88000 length 1000"},
        {b, 4, 44100, 0, -2, 0, "audio_create_buffer_sound: not enough data in buffer to create sound with offset 0 length -2"},
        {b, 4, 44100, 90000, 0, 0,
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 90000 length 0"},
    };
    ASSERT_EQ(empty, 2);
    for (const Case& c : refused) {
        ConsoleCapture errors(g_ErrorConsole);
        EXPECT_EQ(Audio_CreateBufferSound(c.buffer, c.format, c.rate, c.offset, c.length, c.mode), -1) << c.line;
        EXPECT_EQ(errors.Text(), c.line);
    }
    EXPECT_ANY_THROW(Audio_CreateBufferSound(b, 2, 44100, 0, 0, 0));
    EXPECT_ANY_THROW(Audio_CreateBufferSound(b, 4, 44100, 0, 0, 3));
    EXPECT_TRUE(Audio_BufferSoundTable().empty() || Audio_BufferSoundTable()[0] == nullptr);
    EXPECT_EQ(Buffer_Get(b)->UseCount(), 0);

    // A second of 44.1 kHz 16-bit mono: the whole buffer; from byte 1,000 to the end.
    struct Made {
        int rate, offset, length, mode;
        int alRate, alBytes;
        float seconds;
    };
    const Made made[] = {
        {44100, 0, 0, 0, 44100, 88200, 1.0f},
        {44100, 1000, 0, 0, 44100, 87200, 87200.0f / 88200.0f},
        {96000, 0, 9600, 0, 48000, 9600, 0.1f},
        {500, 0, 4000, 1, 1000, 4000, 1.0f},
    };
    for (size_t i = 0; i < std::size(made); ++i) {
        const Made& m = made[i];
        const int id = Audio_CreateBufferSound(b, 4, m.rate, m.offset, m.length, m.mode);
        ASSERT_EQ(id, kBufferSoundIdBase + static_cast<int>(i));
        const CSound* s = Audio_GetSound(id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->sampleRate, m.alRate);
        EXPECT_EQ(s->channels, m.mode == 1 ? 2 : 1);
        EXPECT_FLOAT_EQ(s->length, m.seconds);
        const ALbuffer_struct* al = ALC_FindBuffer(context, static_cast<uint32_t>(s->alBuffer));
        ASSERT_NE(al, nullptr);
        EXPECT_EQ(al->size, m.alBytes);
        EXPECT_EQ(al->data, Buffer_Get(b)->Data() + m.offset);  // played straight from the script's memory
        EXPECT_FALSE(Audio_Exists(id));                         // buffer sounds are not found by audio_exists
    }
    EXPECT_EQ(Buffer_Get(b)->UseCount(), 4);
    // A voice playing one is hard-stopped when it is freed; a second free answers 0.
    const int v = Audio_PlaySimpleSound(kBufferSoundIdBase, 1.0f, 1);
    EXPECT_TRUE(Audio_IsPlaying(v));
    EXPECT_EQ(Audio_FreeBufferSound(kBufferSoundIdBase), 1);
    EXPECT_FALSE(Audio_IsPlaying(v));
    EXPECT_EQ(Audio_FreeBufferSound(kBufferSoundIdBase), 0);
    EXPECT_EQ(Audio_FreeBufferSound(5), 0);
    EXPECT_EQ(Buffer_Get(b)->UseCount(), 3);
    // The freed slot is taken first.
    EXPECT_EQ(Audio_CreateBufferSound(b, 1, 8000, 0, 0, 2), kBufferSoundIdBase);
    // Shut-down gives every use back.
    Audio_Shutdown();
    EXPECT_EQ(Buffer_Get(b)->UseCount(), 0);
}

TEST_F(SoundQueues, AQueuePlaysItsPiecesBackToBackWithOneEventEach) {
    ConsoleCapture debug(g_DebugConsole);
    EXPECT_ANY_THROW(Audio_CreatePlayQueue(4, 48000, 3));
    EXPECT_ANY_THROW(Audio_CreatePlayQueue(2, 48000, 0));
    const int q = Audio_CreatePlayQueue(4, 96000, 0);
    ASSERT_EQ(q, kQueueIdBase);
    EXPECT_EQ(debug.Text(), "create queue 0\n");
    EXPECT_EQ(Audio_GetSound(q)->sampleRate, 48000);
    EXPECT_EQ(Audio_GetSound(Audio_CreatePlayQueue(4, 500, 0))->sampleRate, 1000);
    {
        ConsoleCapture errors(g_ErrorConsole);
        EXPECT_EQ(Audio_QueueSound(kQueueIdBase + 7, 0, 0, 0), -1);
        EXPECT_EQ(Audio_QueueSound(q, 99, 0, 0), -1);
        EXPECT_EQ(errors.Text(),
                  "audio_queue_buffer_sound : Invalid queue id: 200007\n"
                  "audio_create_buffer_sound: Invalid buffer id: 99\n"
                  "audio_queue_buffer_sound : Invalid buffer sound id: -1\n");
    }
    const int b1 = ScriptBuffer(4800), b2 = ScriptBuffer(4800), b3 = ScriptBuffer(4800);
    const int v = Audio_QueueSound(q, b1, 0, 0);
    ASSERT_GT(v, kFirstVoiceId);
    EXPECT_EQ(Audio_QueueSound(q, b2, 0, 0), v);
    // Bound but silent until a play call on the queue id.
    const ALsource_struct* src = Source(SourceOfVoice(v) ? SourceOfVoice(v) : Audio_SourceNames()[0]);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->buffersQueued, 2);
    EXPECT_NE(src->state, AL_PLAYING);
    const int played = Audio_PlaySimpleSound(q, 1.0f, 0);
    ASSERT_GT(played, kFirstVoiceId);
    EXPECT_EQ(src->state, AL_PLAYING);
    Frame();
    EXPECT_TRUE(Posted(74).empty());
    // The first piece plays out (0.1 s): one event with its buffer, and its sound is gone.
    Block(4800);
    Frame();
    std::vector<Event> events = Posted(74);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Number(events[0].map, "queue_id"), q);
    EXPECT_EQ(Number(events[0].map, "buffer_id"), b1);
    EXPECT_EQ(Number(events[0].map, "queue_shutdown"), 0);
    EXPECT_EQ(Audio_GetSound(kBufferSoundIdBase), nullptr);
    EXPECT_NE(Audio_GetSound(kBufferSoundIdBase + 1), nullptr);
    EXPECT_EQ(Buffer_Get(b1)->UseCount(), 0);
    EXPECT_EQ(src->state, AL_PLAYING);  // the second piece follows without a gap
    // A piece queued while playing joins the same voice.
    EXPECT_EQ(Audio_QueueSound(q, b3, 0, 0), played);
    Block(4800);
    Frame();
    events = Posted(74);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(Number(events[1].map, "buffer_id"), b2);
    // Freeing the queue with one piece waiting releases it with queue_shutdown 1.
    EXPECT_EQ(Audio_FreePlayQueue(q), 1);
    events = Posted(74);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(Number(events[2].map, "buffer_id"), b3);
    EXPECT_EQ(Number(events[2].map, "queue_shutdown"), 1);
    EXPECT_EQ(Buffer_Get(b3)->UseCount(), 0);
    EXPECT_EQ(Audio_GetSound(q), nullptr);
    EXPECT_EQ(Audio_FreePlayQueue(q), 0);
}

// A queue that runs dry during a frame and is given its next piece before the tick takes the
// played one: played again, it sounds that piece and reports it consumed.
TEST_F(SoundQueues, APieceQueuedAfterTheQueueRanDryIsHeardWhenPlayedAgain) {
    const int q = Audio_CreatePlayQueue(4, 48000, 0);
    const int b1 = ScriptBuffer(4800), b2 = ScriptBuffer(2400);
    Audio_QueueSound(q, b1, 0, 0);
    ASSERT_GT(Audio_PlaySimpleSound(q, 1.0f, 0), kFirstVoiceId);
    EXPECT_EQ(Heard(MixOut(9600)), 4799);  // its first sample is 0
    Audio_QueueSound(q, b2, 0, 0);
    Frame();
    ASSERT_EQ(Posted(74).size(), 1u);
    ASSERT_GT(Audio_PlaySimpleSound(q, 1.0f, 0), kFirstVoiceId);
    EXPECT_EQ(Heard(MixOut(4800)), 2399);
    Frame();
    const std::vector<Event> events = Posted(74);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(Number(events[1].map, "buffer_id"), b2);
}

TEST_F(SoundQueues, FreeingAQueueWithTwoPiecesWaitingPostsTwoShutdownEvents) {
    const int q = Audio_CreatePlayQueue(4, 48000, 1);
    const int b1 = ScriptBuffer(4800), b2 = ScriptBuffer(4800);
    Audio_QueueSound(q, b1, 0, 0);
    Audio_QueueSound(q, b2, 0, 0);
    EXPECT_EQ(Audio_FreePlayQueue(q), 1);
    const std::vector<Event> events = Posted(74);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(Number(events[0].map, "buffer_id"), b1);
    EXPECT_EQ(Number(events[1].map, "buffer_id"), b2);
    for (const Event& e : events) EXPECT_EQ(Number(e.map, "queue_shutdown"), 1);
    EXPECT_EQ(Buffer_Get(b1)->UseCount(), 0);
    EXPECT_EQ(Buffer_Get(b2)->UseCount(), 0);
}

// Two capture devices; the second cannot be opened. Samples arrive when the test feeds them.
class FakeCapture : public AudioPlatform {
public:
    bool Start(std::string*) override { return true; }
    void Stop() override {}
    uint32_t OpenOutput(const AudioStreamSpec&, bool, AudioStreamSpec*, AudioStreamFn, void*, std::string* e) override {
        *e = "no output";
        return 0;
    }
    uint32_t OpenCapture(const char* name, const AudioStreamSpec& want, AudioStreamSpec* have, AudioStreamFn f, void* u,
                         std::string* e) override {
        if (std::strcmp(name, "Broken") == 0) {
            *e = "refused";
            return 0;
        }
        *have = want;
        fn = f;
        user = u;
        return 7;
    }
    void Pause(uint32_t, bool) override {}
    void Close(uint32_t) override { fn = nullptr; }
    int CaptureDeviceCount() override { return 2; }
    std::string CaptureDeviceName(int index) override { return index == 0 ? "Mic A" : "Broken"; }
    bool IsStarted() override { return true; }
    void Feed(int frames, float value) {
        std::vector<float> in(static_cast<size_t>(frames), value);
        if (fn) fn(user, reinterpret_cast<uint8_t*>(in.data()), frames * 4);
    }
    AudioStreamFn fn = nullptr;
    void* user = nullptr;
};

TEST_F(SoundQueues, RecordingDeliversCapturedPiecesAsEvents) {
    FakeCapture platform;
    ALC_SetAudioPlatform(&platform);
    ASSERT_EQ(Audio_GetRecorderCount(), 2);
    const int info = Audio_GetRecorderInfo(0);
    MapValue name;
    ASSERT_TRUE(DsMap_Find(info, "name", &name));
    EXPECT_EQ(name.text, "Mic A");
    EXPECT_EQ(Number(info, "index"), 0);
    EXPECT_EQ(Number(info, "data_format"), 4);
    EXPECT_EQ(Number(info, "sample_rate"), 16000);
    EXPECT_EQ(Number(info, "channels"), 0);
    struct Case {
        int (*call)(int);
        int arg;
        const char* line;
    };
    const Case refused[] = {
        {Audio_GetRecorderInfo, -1, "audio_get_recorder_info: device -1 not available\n"},
        {Audio_GetRecorderInfo, 2, "audio_get_recorder_info: device 2 no longer attached\n"},
        {Audio_GetRecorderInfo, 3, "audio_get_recorder_info: device 3 not available\n"},
        {Audio_StartRecording, -1, "audio_start_recording: device -1 out of range\n"},
        {Audio_StartRecording, 2, "audio_start_recording: device 2 not available\n"},
        {Audio_StartRecording, 3, "audio_start_recording: device 3 out of range\n"},
        {Audio_StopRecording, 0, "audio_stop_recording : recorder 0 is not currently recording\n"},
    };
    for (const Case& c : refused) {
        ConsoleCapture errors(g_ErrorConsole);
        EXPECT_EQ(c.call(c.arg), -1) << c.line;
        EXPECT_EQ(errors.Text(), c.line);
    }
    {
        ConsoleCapture errors(g_ErrorConsole);
        EXPECT_EQ(Audio_StartRecording(1), -1);
        EXPECT_NE(errors.Text().find("audio_start_recording : Unable to open recording device 'Broken'\n"),
                  std::string::npos)
            << errors.Text();
    }
    ASSERT_EQ(Audio_StartRecording(0), 0);
    {
        ConsoleCapture errors(g_ErrorConsole);
        EXPECT_EQ(Audio_StartRecording(0), -1);
        EXPECT_EQ(errors.Text(), "audio_start_recording: device 0 already recording\n");
    }
    // 1,600 samples are a tenth of a second, not more: no event yet.
    platform.Feed(1600, 0.5f);
    Frame();
    EXPECT_TRUE(Posted(73).empty());
    platform.Feed(1, 0.5f);
    Frame();
    const std::vector<Event> events = Posted(73);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Number(events[0].map, "data_len"), 3202);
    EXPECT_EQ(Number(events[0].map, "channel_index"), 0);
    EXPECT_EQ(Number(events[0].map, "buffer_id"), events[0].buffer);
    const IBuffer* captured = Buffer_Get(events[0].buffer);
    ASSERT_NE(captured, nullptr);
    EXPECT_EQ(captured->Type(), eBuffer_Fast);
    EXPECT_EQ(captured->UsedSize(), 3202);
    int16_t first = 0;
    std::memcpy(&first, captured->Data(), 2);
    EXPECT_EQ(first, 16383);
    Frame();
    EXPECT_EQ(Posted(73).size(), 1u);  // nothing new has arrived
    EXPECT_EQ(Audio_StopRecording(0), 0);
    EXPECT_EQ(Audio_StopRecording(0), -1);
    ALC_SetAudioPlatform(nullptr);
}

// SDL's dummy driver offers at most its one default capture device: the index past the list
// gives the no-device answers, and a listed device records and stops.
TEST_F(SoundQueues, TheDummyDriverGivesTheNoDeviceAnswersPastItsList) {
    ConsoleCapture errors(g_ErrorConsole);
    const int count = Audio_GetRecorderCount();
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 1);
    EXPECT_EQ(Audio_GetRecorderInfo(count), -1);
    EXPECT_EQ(Audio_StartRecording(count), -1);
    EXPECT_NE(errors.Text().find("audio_get_recorder_info: device " + std::to_string(count) + " no longer attached\n"),
              std::string::npos);
    EXPECT_NE(errors.Text().find("audio_start_recording: device " + std::to_string(count) + " not available\n"),
              std::string::npos);
    if (count == 1) {
        ASSERT_EQ(Audio_StartRecording(0), 0);
        Frame();
        EXPECT_EQ(Audio_StopRecording(0), 0);
    }
}

}  // namespace
}  // namespace pwtest
