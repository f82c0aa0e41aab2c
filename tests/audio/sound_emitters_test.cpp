// The listener and the emitters on the manual device: slots and their reuse, setters and
// getters with their neutral answers, plays on an emitter, voices that follow their emitter
// and leave its list once finished, listener masks, the listener's maps and what the tick
// sends the library.
#include <gtest/gtest.h>

#include "app/map_reader.h"
#include "audio/sound_emitters.h"
#include "audio/sound_properties.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "data/ds_pools.h"
#include "sound_fixture.h"

namespace pwtest {
namespace {

using namespace pwal;

class SoundEmitters : public SoundEngine {
public:
    void SetUp() override {
        SoundEngine::SetUp();
        Audio_SetListener(new CAudioListener);
    }
    void TearDown() override {
        SoundEngine::TearDown();
        DS_FreeAll();
    }
    static double Number(int map, const char* key) {
        MapValue v;
        EXPECT_TRUE(DsMap_Find(map, key, &v)) << key;
        return v.number;
    }
};

TEST_F(SoundEmitters, SlotsAreReusedAndTheTableGrowsByEight) {
    EXPECT_EQ(Audio_CreateEmitter(), 0);
    EXPECT_EQ(Audio_CreateEmitter(), 1);
    EXPECT_EQ(Audio_CreateEmitter(), 2);
    Audio_FreeEmitter(1);
    EXPECT_FALSE(Audio_EmitterExists(1));
    EXPECT_EQ(Audio_CreateEmitter(), 1);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(Audio_CreateEmitter(), i);
    EXPECT_EQ(Audio_EmitterTable().size(), 8u);
    EXPECT_EQ(Audio_CreateEmitter(), 8);
    EXPECT_EQ(Audio_EmitterTable().size(), 16u);
    EXPECT_EQ(Audio_CountEmitters(), 9);
    EXPECT_TRUE(Audio_EmitterExists(8));
    EXPECT_FALSE(Audio_EmitterExists(9));
    EXPECT_FALSE(Audio_EmitterExists(-1));
}

TEST_F(SoundEmitters, SettersStoreAndGettersGiveNeutralAnswersOutsideTheTable) {
    const int e = Audio_CreateEmitter();
    Audio_EmitterSetGain(e, 0.5f);
    Audio_EmitterSetGain(e, -1.0f);  // ignored
    EXPECT_EQ(Audio_EmitterGetGain(e), 0.5f);
    Audio_EmitterSetPitch(e, 2.0f);
    Audio_EmitterSetPitch(e, -1.0f);
    EXPECT_EQ(Audio_EmitterGetPitch(e), 2.0f);
    Audio_EmitterSetPosition(e, 1, 2, 3);
    Audio_EmitterSetVelocity(e, 4, 5, 6);
    float x, y, z;
    Audio_EmitterGetPosition(e, &x, &y, &z);
    EXPECT_EQ(x + y * 10 + z * 100, 321.0f);
    Audio_EmitterGetVelocity(e, &x, &y, &z);
    EXPECT_EQ(x + y * 10 + z * 100, 654.0f);
    Audio_EmitterSetListenerMask(e, 6);
    EXPECT_EQ(Audio_EmitterGetListenerMask(e), 6);
    // A freed emitter keeps its record: its last gain still reads.
    Audio_FreeEmitter(e);
    EXPECT_EQ(Audio_EmitterGetGain(e), 0.5f);
    // Outside the table: the neutral answers.
    EXPECT_EQ(Audio_EmitterGetGain(40), 0.0f);
    EXPECT_EQ(Audio_EmitterGetPitch(40), 1.0f);
    EXPECT_EQ(Audio_EmitterGetListenerMask(40), 1);
    Audio_EmitterGetPosition(40, &x, &y, &z);
    EXPECT_EQ(x + y + z, 0.0f);
    // A new emitter in the slot is reset.
    EXPECT_EQ(Audio_CreateEmitter(), e);
    EXPECT_EQ(Audio_EmitterGetGain(e), 1.0f);
    EXPECT_EQ(Audio_EmitterGetListenerMask(e), 1);
}

TEST_F(SoundEmitters, VoicesOnAnEmitterFollowItAndLeaveItWhenFinished) {
    const int s = AddSound("snd_e", 4800, 0.5f);
    Audio_GetSound(s)->pitch = 1.5f;
    const int e = Audio_CreateEmitter();
    Audio_EmitterSetPosition(e, 10, 20, 30);
    Audio_EmitterSetGain(e, 0.5f);
    Audio_EmitterSetFalloff(e, 5, 500, 2);
    Audio_EmitterSetListenerMask(e, 3);
    const int v = Audio_PlaySoundOn(e, s, 0, 1.0f);
    ASSERT_GT(v, kFirstVoiceId);
    const ALsource_struct* src = Source(SourceOfVoice(v));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->relative, 0);
    EXPECT_EQ(src->gain, 0.25f);
    EXPECT_EQ(src->pitch, 1.5f);
    EXPECT_EQ(src->position[0], 10.0f);
    EXPECT_EQ(src->referenceDistance, 5.0f);
    EXPECT_EQ(src->maxDistance, 500.0f);
    EXPECT_EQ(src->rolloff, 2.0f);
    EXPECT_EQ(Audio_GetVoiceListenerMask(v), 3);
    EXPECT_EQ(Audio_EmitterTable()[0]->voices.size(), 1u);
    // The pitch applies at once (sound pitch x emitter pitch); the position on the next tick.
    Audio_EmitterSetPitch(e, 2.0f);
    EXPECT_EQ(src->pitch, 3.0f);
    Audio_EmitterSetPosition(e, -7, 0, 0);
    EXPECT_EQ(src->position[0], 10.0f);
    Audio_Tick();
    EXPECT_EQ(src->position[0], -7.0f);
    Audio_EmitterSetGain(e, 1.0f);
    Audio_Tick();
    EXPECT_EQ(src->gain, 0.5f);
    // The sound ends: the next tick takes the voice off the list, and it is free again.
    for (int i = 0; i < 4; ++i) Block(1600);
    Audio_Tick();
    EXPECT_EQ(Audio_EmitterTable()[0]->voices[0], nullptr);
    EXPECT_EQ(Audio_Voices()[0]->active, 0);
    EXPECT_EQ(Audio_Voices()[0]->emitter, nullptr);
    // Freeing an emitter soft-stops its voices.
    const int w = Audio_PlaySoundOn(e, s, 1, 1.0f);
    Audio_FreeEmitter(e);
    EXPECT_FALSE(Audio_IsPlaying(w));
    // Plays on no emitter, an inactive one, a missing sound.
    ConsoleCapture errors(g_ErrorConsole);
    EXPECT_EQ(Audio_PlaySoundOn(e, s, 0, 1.0f), -1);
    EXPECT_EQ(Audio_PlaySoundOn(12, s, 0, 1.0f), -1);
    EXPECT_EQ(errors.Count("Audio_PlaySound Attempting to play sound on inactive emitter 12\n"), 1);
    const int f = Audio_CreateEmitter();
    EXPECT_EQ(Audio_PlaySoundOn(f, 99, 0, 1.0f), 0);
    EXPECT_EQ(errors.Count("Error: no sound exists for soundid 99\n"), 1);
}

TEST_F(SoundEmitters, ListenerMapsMasksAndTheTick) {
    const int info = Audio_GetListenerInfo(0);
    ASSERT_GE(info, 0);
    MapValue name;
    ASSERT_TRUE(DsMap_Find(info, "name", &name));
    EXPECT_EQ(name.text, "default");
    EXPECT_EQ(Number(info, "mask"), 1.0);
    EXPECT_EQ(Number(info, "index"), 0.0);
    EXPECT_EQ(Audio_GetListenerInfo(1), -1);
    EXPECT_EQ(Audio_GetListenerData(1), -1);
    EXPECT_EQ(Audio_GetListenerCount(), 1);
    Audio_ListenerSetPosition(0, 1, 2, 3);
    Audio_ListenerSetPosition(1, 9, 9, 9);  // no such listener
    Audio_ListenerSetVelocity(0, 4, 5, 6);
    Audio_ListenerSetOrientation(0, 0, 0, -1, 0, 1, 0);
    const int data = Audio_GetListenerData(0);
    const char* keys[] = {"x", "y", "z", "vx", "vy", "vz", "lookat_x", "lookat_y", "lookat_z", "up_x", "up_y", "up_z"};
    const double values[] = {1, 2, 3, 4, 5, 6, 0, 0, -1, 0, 1, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Number(data, keys[i]), values[i]) << keys[i];
    // The tick sends the listener.
    Audio_Tick();
    EXPECT_EQ(context->listenerPosition[2], 3.0f);
    EXPECT_EQ(context->listenerVelocity[0], 4.0f);
    EXPECT_EQ(context->listenerAt[2], -1.0f);
    EXPECT_EQ(Audio_Listener()->changed, 0);
    // The master gain: negative is 0, other indices read 0 and change nothing.
    Audio_SetMasterGain(0, 0.5f);
    EXPECT_EQ(context->listenerGain, 0.5f);
    Audio_SetMasterGain(1, 0.9f);
    EXPECT_EQ(Audio_GetMasterGain(0), 0.5f);
    EXPECT_EQ(Audio_GetMasterGain(1), 0.0f);
    Audio_SetMasterGain(0, -3.0f);
    EXPECT_EQ(Audio_GetMasterGain(0), 0.0f);
    // Masks: the default one for plain plays, a voice's own set on its source.
    Audio_SetDefaultListenerMask(5);
    EXPECT_EQ(Audio_GetDefaultListenerMask(), 5);
    const int s = AddSound("snd_m", 4800);
    const int v = Audio_PlaySimpleSound(s, 1.0f, 0);
    EXPECT_EQ(Audio_GetVoiceListenerMask(v), 5);
    Audio_SetVoiceListenerMask(v, 2);
    EXPECT_EQ(Audio_GetVoiceListenerMask(v), 2);
    EXPECT_EQ(Audio_GetVoiceListenerMask(s), 1);
}

}  // namespace
}  // namespace pwtest
