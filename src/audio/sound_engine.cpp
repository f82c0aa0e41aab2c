/*
 * Starts, steps and stops the engine by calling the modules below it in a fixed order. Audio_Init
 * opens the hardware and makes the listener and the sources. Audio_Tick then takes one time stamp
 * and carries groups, listener, fades, voice gains, emitters, recorders and play queues forward
 * with it. Sources and voice records are torn down together, so a new channel count first stops
 * what is playing. Audio_Shutdown works from the users of a record down to the record itself and
 * resets the shared state last.
 */
#include "audio/sound_engine.h"

#include <initializer_list>

#include "core/profiler_core.h"
#include "audio/al_debug.h"
#include "audio/al_interface.h"
#include "audio/ogg_players.h"
#include "audio/sound_buffers.h"
#include "audio/sound_chunks.h"
#include "audio/sound_emitters.h"
#include "audio/sound_hardware.h"
#include "audio/sound_properties.h"
#include "audio/sound_queues.h"
#include "audio/sync_groups.h"
#include "core/console.h"
#include "core/switches.h"
#include "script/asset_lookup.h"
#include "world/world_neighbours.h"

using namespace pwal;

namespace {

// Buffers are detached before the sources go. A voice still on an emitter is taken off its list
// before the delete, or the emitter would keep a dangling pointer.
void FreeSources() {
    std::vector<uint32_t>& sources = Audio_SourceTable();
    for (uint32_t name : sources) alSourcei(name, AL_BUFFER, 0);
    if (!sources.empty()) alDeleteSources(static_cast<int>(sources.size()), sources.data());
    sources.clear();
    for (CAudioVoice* v : Audio_VoiceTable()) {
        if (v->emitter) Audio_EmitterRemoveVoice(v->emitter, v);
        delete v;
    }
    Audio_VoiceTable().clear();
}

}  // namespace

void Audio_SetChannelCount(int n) {
    if (Audio_Off()) return;
    if (n < 2) n = 2;
    n += n % 4;
    // The comparison uses the adjusted count: a request for 2 has become 4 by here, so it changes
    // nothing when 4 sources exist.
    if (n == Audio_State().sourceCount) return;
    g_DebugConsole->Output("Audio setting channel count to %d\n", n);
    // Voices and Ogg players still use the old source names, so both stop before FreeSources
    // deletes them.
    for (CAudioVoice* v : Audio_Voices()) Audio_StopVoice(v, true);
    Audio_StopOggPlayers();
    FreeSources();
    Audio_CreateSources(n);
}


void Audio_CreateSources(int n) {
    Audio_InstallQueueHooks();
    Audio_State().sourceCount = n;
    std::vector<uint32_t>& sources = Audio_SourceTable();
    // The zero fill matters when alGenSources fails: the names stay 0, which the gain and pitch
    // code takes as no source.
    sources.assign(static_cast<size_t>(n), 0);
    alGenSources(n, sources.data());
    if (const int error = alGetError()) g_ErrorConsole->Output("Error creating audio sources %d\n", error);
    OggAudio_Init(n);
    Audio_State().voiceLimit = n;
    Audio_CheckError("Audio_CreateSources");
}

void Audio_Init(bool audioOption) {
    Audio_GetSoundHardware()->Init();
    Audio_State().disabled = g_CommandLine.audioOff;
    Audio_State().engineOn = audioOption && !Audio_State().disabled;
    if (!Audio_State().engineOn) return;
    // Made once per cycle: Audio_Shutdown deletes the listener and clears the pointer, so the next
    // start makes a new one.
    if (!Audio_Listener()) Audio_SetListener(new CAudioListener);
    Audio_CreateSources(128);
    alDistanceModel(AL_INVERSE_DISTANCE);
    Audio_ListenerSetPosition(0, 0.0f, 0.0f, 0.0f);
    Audio_ListenerSetOrientation(0, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    const float orientation[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    alListenerfv(AL_ORIENTATION, orientation);
    Audio_CheckError("Audio_Init");
}

void Audio_Prepare() {
    if (Audio_Off()) return;
    AudioGroup_Assign();
    for (CSound* s : Audio_SoundTable()) Audio_PrepareSoundBuffer(s, 0);
}

void Audio_Tick() {
    ProfileScope profile(ProfileSection::SoundTick);
    if (Audio_Off() || Audio_State().suspended) return;
    const uint64_t now = ALC_Now();
    // Zero means that no mix time has been set; the first tick uses its own time, so no huge
    // interval is measured from zero.
    if (ALC_PreviousMixTime() == 0) ALC_SetPreviousMixTime(now);
    ALC_SetEngineFrameTime(now);
    AudioGroup_Update();
    Audio_ListenerApply();
    Audio_CheckError("Audio_Tick Start");
    Audio_ReleaseFinishedOggVoices();
    SyncGroups_Update();
    const int64_t t = static_cast<int64_t>(now);
    // Fades of sound assets, buffer sounds and play queues (streams have none).
    for (const std::vector<CSound*>* table : {&Audio_SoundTable(), &Audio_BufferSoundTable(), &Audio_QueueTable()})
        for (CSound* s : *table)
            if (s) Audio_AdvanceFade(&s->gain, s->fadeStartGain, s->fadeTargetGain, s->fadeStartTime, &s->fadeEndTime, t);
    for (CAudioVoice* v : Audio_Voices()) {
        if (!v->active) continue;
        // A counting voice gets no fade or gain update. A countdown of 1 becomes 2 on the next
        // tick and 3 on the one after, which stops the voice for good.
        if (v->stopCountdown != 0) {
            ++v->stopCountdown;
            if (v->stopCountdown == 3) Audio_StopVoice(v, true);
            else if (v->stopCountdown > 3) v->stopCountdown = 0;
            continue;
        }
        Audio_AdvanceFade(&v->gain, v->fadeStartGain, v->fadeTargetGain, v->fadeStartTime, &v->fadeEndTime, t);
        const CSound* sound = Audio_GetSound(v->soundId);
        const uint32_t source = Audio_SourceOf(v);
        const float emitterGain = v->emitter ? v->emitter->gain : 1.0f;
        // The sounds' fades have advanced above, so the product uses values of the same tick:
        // sound 0.5, voice 0.8 and emitter 0.5 give 0.2.
        if (source) alSourcef(source, AL_GAIN, (sound ? sound->gain : 1.0f) * v->gain * emitterGain);
    }
    Audio_EmitterUpdate();
    Audio_RecordingTick();
    Audio_QueuesTick();
    Audio_CheckError("Audio_Tick End");
}

// The recorders, voices and Ogg players are stopped only if the engine ran, but the tables are
// freed in either case.
void Audio_Shutdown() {
    if (Audio_State().engineOn) {
        Audio_StopAllRecorders();
        for (CAudioVoice* v : Audio_Voices()) Audio_StopVoice(v, true);
        Audio_StopOggPlayers();
    }
    SyncGroups_DestroyAll();
    // The emitters' lists point at voices, which go with the sources.
    Audio_FreeEmitters();
    if (Audio_State().engineOn) FreeSources();
    Audio_FreeSounds();
    // Each buffer sound gives its script buffer's use back.
    for (size_t i = 0; i < Audio_BufferSoundTable().size(); ++i) Audio_FreeBufferSound(static_cast<int>(i) + kBufferSoundIdBase);
    Audio_FreeSoundTable(&Audio_BufferSoundTable());
    Audio_FreeSoundTable(&Audio_QueueTable());
    Audio_FreeSoundTable(&Audio_StreamTable());
    delete Audio_Listener();
    Audio_SetListener(nullptr);
    // Reset last, because the steps above still test engineOn.
    Audio_State() = AudioEngineState{};
}

void Audio_PollOggStreams() {
    if (Audio_Off() || !OggAudio_Polling()) return;
    Audio_ReleaseFinishedOggVoices();
    SyncGroups_Update();
}

void Audio_InstallWorldNeighbours() {
    g_WorldNeighbours.Audio_Tick = Audio_Tick;
    g_WorldNeighbours.Audio_StopAll = [] { Audio_StopAll(true); };
    g_WorldNeighbours.Audio_PollOggStreams = Audio_PollOggStreams;
    Asset_SetKindLookup(ASSET_SOUND, {Audio_FindSound, Audio_GetSoundName, Audio_SoundCount});
}

void Audio_DebugDrawSources(const AudioOverlayPrimitives& draw) {
    ALC_DebugDrawSources(draw, [](int index) {
        const std::vector<CAudioVoice*>& voices = Audio_Voices();
        // The panel may ask for an index past the voice table, so the range is checked before the
        // element is read.
        return index >= 0 && index < static_cast<int>(voices.size()) && voices[static_cast<size_t>(index)]->active != 0;
    });
}
