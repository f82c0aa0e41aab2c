#include "audio/sound_engine.h"

#include <cstring>
#include <initializer_list>

#include "audio/al_interface.h"
#include "audio/ogg_decoder.h"
#include "audio/sound_chunks.h"
#include "audio/sound_properties.h"
#include "audio/sound_hardware.h"
#include "core/console.h"
#include "core/switches.h"

using namespace pwal;

namespace {

AudioEngineState g_state;
std::vector<CSound*> g_sounds;
std::vector<std::string> g_soundNames;
std::vector<CSound*> g_bufferSounds;
std::vector<CSound*> g_queues;
std::vector<CSound*> g_streams;
std::vector<CAudioVoice*> g_voices;
std::vector<uint32_t> g_sourceNames;
// Never reset: voice ids are not reused within a process.
int g_nextVoiceId = kFirstVoiceId + 1;

constexpr int kFalloffValues[9] = {0, AL_INVERSE_DISTANCE, AL_INVERSE_DISTANCE_CLAMPED, AL_LINEAR_DISTANCE,
                                   AL_LINEAR_DISTANCE_CLAMPED, AL_EXPONENT_DISTANCE, AL_EXPONENT_DISTANCE_CLAMPED,
                                   0xD007, 0xD008};

bool Off() { return g_state.disabled || !g_state.engineOn; }

bool IsQueueId(int id) { return id >= kQueueIdBase && id < kStreamIdBase; }

bool GroupLoaded(int group) { return AudioGroup_IsLoaded(group); }

uint32_t SourceOf(const CAudioVoice* voice) {
    if (!voice || voice->sourceIndex < 0 || voice->sourceIndex >= static_cast<int>(g_sourceNames.size())) return 0;
    return g_sourceNames[static_cast<size_t>(voice->sourceIndex)];
}

CSound* FromRange(const std::vector<CSound*>& table, int slot) {
    if (slot < 0 || slot >= static_cast<int>(table.size())) return nullptr;
    return table[static_cast<size_t>(slot)];
}

void FreeTable(std::vector<CSound*>* table) {
    for (CSound* s : *table) {
        if (s && s->alBuffer > 0) {
            const uint32_t b = static_cast<uint32_t>(s->alBuffer);
            alDeleteBuffers(1, &b);
        }
        delete s;
    }
    table->clear();
}

void FreeSources() {
    for (uint32_t name : g_sourceNames) alSourcei(name, AL_BUFFER, 0);
    if (!g_sourceNames.empty()) alDeleteSources(static_cast<int>(g_sourceNames.size()), g_sourceNames.data());
    g_sourceNames.clear();
    for (CAudioVoice* v : g_voices) delete v;
    g_voices.clear();
}

void PauseVoice(CAudioVoice* voice, bool pause) {
    if (!voice || !voice->active || !Audio_GetSound(voice->soundId)) return;
    // Ogg voices go to their player (the Ogg players come later); they have no source state.
    if (voice->oggVoice) return;
    const uint32_t source = SourceOf(voice);
    int state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (pause) {
        if (state != AL_PLAYING) return;
        alSourcePause(source);
        if (const int error = alGetError()) g_ErrorConsole->Output("Error pausing sound %d error code %d\n", voice->soundId, error);
    } else {
        if (state != AL_PAUSED) return;
        alSetListenerMask(voice->listenerMask);
        alSourcePlay(source);
        if (const int error = alGetError())
            g_ErrorConsole->Output("Error resuming sound %d error code %d\n", voice->soundId, error);
    }
}

void PauseOrResume(int id, bool pause) {
    if (Off()) return;
    if (id >= kFirstVoiceId) {
        PauseVoice(Audio_FindVoice(id), pause);
        return;
    }
    for (CAudioVoice* v : g_voices)
        if (v->soundId == id) PauseVoice(v, pause);
}

}  // namespace

AudioEngineState& Audio_State() { return g_state; }

int Audio_AddSound(CSound* sound, const char* name) {
    g_sounds.push_back(sound);
    g_soundNames.emplace_back(sound && name ? name : "");
    return static_cast<int>(g_sounds.size()) - 1;
}
int Audio_SoundCount() { return static_cast<int>(g_sounds.size()); }
const std::vector<CAudioVoice*>& Audio_Voices() { return g_voices; }
const std::vector<uint32_t>& Audio_SourceNames() { return g_sourceNames; }

CSound* Audio_GetSound(int id) {
    const int count = static_cast<int>(g_sounds.size());
    // Only the slots below the count hold sounds.
    if (id >= 0 && id <= count) return id < count ? g_sounds[static_cast<size_t>(id)] : nullptr;
    if (id >= kBufferSoundIdBase && id < kQueueIdBase) return FromRange(g_bufferSounds, id - kBufferSoundIdBase);
    if (id >= kQueueIdBase && id < kStreamIdBase) return FromRange(g_queues, id - kQueueIdBase);
    if (id >= kStreamIdBase && id < kFirstVoiceId) {
        CSound* s = FromRange(g_streams, id - kStreamIdBase);
        return s && !s->destroyed ? s : nullptr;
    }
    return nullptr;
}

int Audio_FindSound(const char* name) {
    int found = -1;
    if (!name) return found;
    for (size_t i = 0; i < g_soundNames.size(); ++i)
        if (g_soundNames[i] == name) found = static_cast<int>(i);
    return found;
}

const char* Audio_GetSoundName(int index) {
    if (index < 0 || index >= static_cast<int>(g_sounds.size()) || !g_sounds[static_cast<size_t>(index)]) return nullptr;
    return g_soundNames[static_cast<size_t>(index)].c_str();
}

const char* Audio_GetName(int id) {
    static const char kUndefined[] = "<undefined>";
    if (Off()) return kUndefined;
    if (id >= kFirstVoiceId) {
        const CAudioVoice* v = Audio_FindVoice(id);
        const char* name = v ? Audio_GetSoundName(v->soundId) : nullptr;
        return name ? name : kUndefined;
    }
    const char* name = Audio_GetSoundName(id);
    return name ? name : kUndefined;
}

bool Audio_IsVoiceAudible(const CAudioVoice* voice) {
    if (!voice || !voice->active) return false;
    const CSound* sound = Audio_GetSound(voice->soundId);
    if (!sound) return false;
    if (sound->PlaysThroughOgg()) return true;
    const int state = Audio_VoiceSourceState(voice);
    return state == AL_PLAYING || state == AL_PAUSED;
}

bool Audio_Exists(int id) {
    if (g_state.disabled) return false;
    if (id >= kFirstVoiceId) return Audio_IsVoiceAudible(Audio_FindVoice(id));
    if (id >= kStreamIdBase) return FromRange(g_streams, id - kStreamIdBase) != nullptr;
    if (id >= kQueueIdBase) return FromRange(g_queues, id - kQueueIdBase) != nullptr;
    // Only the asset table is consulted, so a buffer-sound id exists only as an asset index.
    return id >= 0 && id < static_cast<int>(g_sounds.size()) && g_sounds[static_cast<size_t>(id)];
}

CAudioVoice* Audio_FindVoice(int voiceId) {
    for (CAudioVoice* v : g_voices)
        if (v->active && v->stopCountdown == 0 && v->voiceId == voiceId) return v;
    return nullptr;
}

CAudioVoice* Audio_FindSoundVoice(int soundId) {
    for (CAudioVoice* v : g_voices)
        if (v->stopCountdown == 0 && v->soundId == soundId) return v;
    return nullptr;
}

int Audio_VoiceSourceState(const CAudioVoice* voice) {
    const uint32_t source = SourceOf(voice);
    if (!source) return AL_INITIAL;
    int state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

bool Audio_IsPlaying(int id) {
    if (Off()) return false;
    if (id >= kFirstVoiceId) {
        const CAudioVoice* v = Audio_FindVoice(id);
        return v && Audio_IsVoiceAudible(v);
    }
    for (const CAudioVoice* v : g_voices) {
        if (!v->active || v->stopCountdown != 0 || v->soundId != id) continue;
        const CSound* sound = Audio_GetSound(id);
        if (sound && sound->PlaysThroughOgg()) return true;
        const int state = Audio_VoiceSourceState(v);
        if (state == AL_PLAYING || state == AL_PAUSED) return true;
    }
    return false;
}

bool Audio_IsPaused(int id) {
    if (Off()) return false;
    if (id >= kFirstVoiceId) {
        const CAudioVoice* v = Audio_FindVoice(id);
        return v && Audio_VoiceSourceState(v) == AL_PAUSED;
    }
    for (const CAudioVoice* v : g_voices)
        if (v->active && v->soundId == id && Audio_VoiceSourceState(v) == AL_PAUSED) return true;
    return false;
}

int Audio_GetType(int id) {
    if (g_state.disabled) return -1;
    const CSound* s = Audio_GetSound(id);
    if (!s) return -1;
    return s->streamed ? 1 : 0;
}

CAudioVoice* Audio_AllocVoice(int soundId, float priority) {
    if (IsQueueId(soundId))
        if (CAudioVoice* bound = Audio_FindSoundVoice(soundId)) return bound;
    for (size_t i = 0; i < g_voices.size(); ++i) {
        CAudioVoice* v = g_voices[i];
        if (IsQueueId(v->soundId)) {
            int queued = 0;
            alGetSourcei(SourceOf(v), AL_BUFFERS_QUEUED, &queued);
            if (queued > 0) continue;
        }
        if (!v->active) return v;
        if (v->oggVoice) continue;
        int state = AL_INITIAL;
        if (i < g_sourceNames.size()) alGetSourcei(g_sourceNames[i], AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED || state == AL_INITIAL) {
            Audio_ReleaseVoice(v);
            return v;
        }
    }
    if (static_cast<int>(g_voices.size()) < g_state.voiceLimit) {
        auto* v = new CAudioVoice;
        v->sourceIndex = static_cast<int>(g_voices.size());
        v->listenerMask = g_state.defaultListenerMask;
        g_voices.push_back(v);
        return v;
    }
    const CSound* sound = Audio_GetSound(soundId);
    const bool ogg = sound && sound->PlaysThroughOgg();
    CAudioVoice* lowest = nullptr;
    for (CAudioVoice* v : g_voices) {
        if (v->oggVoice && !ogg) continue;
        if (v->priority < priority && (!lowest || v->priority < lowest->priority)) lowest = v;
    }
    if (lowest) Audio_StopVoice(lowest, true);
    return lowest;
}

bool Audio_StartVoice(CSound* sound, CAudioVoice* voice) {
    if (g_state.disabled || !sound || !voice) return false;
    const uint32_t source = SourceOf(voice);
    bool started = false;
    if (sound->isPlayQueue) {
        alSetListenerMask(voice->listenerMask);
        alSourcePlay(source);
        started = true;
    } else if (sound->PlaysThroughOgg()) {
        // The Ogg players come with the stream support; until then such a sound does not start.
        started = false;
    } else if (sound->alBuffer > 0) {
        alSourcei(source, AL_BUFFER, sound->alBuffer);
        alBufferSetName(static_cast<uint32_t>(sound->alBuffer), sound->fileName.c_str());
        alSourcei(source, AL_LOOPING, voice->loop ? 1 : 0);
        alSourcef(source, AL_SEC_OFFSET, sound->startPosition);
        alSetListenerMask(voice->listenerMask);
        alSourcePlay(source);
        started = true;
    }
    if (started) {
        voice->hardStopped = 0;
        voice->oggVoice = sound->PlaysThroughOgg() ? 1 : 0;
        voice->active = 1;
    }
    return started;
}

namespace {
// Steps 1 and 2 of both plays: the sound, its group and a voice. Returns the voice, or none
// with *result set (noSound, noGroup or -1 for no voice).
CAudioVoice* PlayVoice(int soundId, float priority, int noSound, int noGroup, int* result) {
    CSound* sound = Audio_GetSound(soundId);
    if (!sound) {
        g_ErrorConsole->Output("Error: no sound exists for soundid %d\n", soundId);
        *result = noSound;
        return nullptr;
    }
    if (!GroupLoaded(sound->audioGroup)) {
        g_ErrorConsole->Output("%s: Audio Group %d is not loaded\n", Audio_GetName(soundId), sound->audioGroup);
        *result = noGroup;
        return nullptr;
    }
    CAudioVoice* v = Audio_AllocVoice(soundId, priority);
    if (v && IsQueueId(soundId) && Audio_VoiceSourceState(v) == AL_PLAYING) v = nullptr;
    if (!v) *result = -1;
    return v;
}
}  // namespace

int Audio_PlaySimpleSound(int soundId, float priority, int loop) {
    if (Off()) return -1;
    int result = 0;
    CAudioVoice* v = PlayVoice(soundId, priority, 0, -1, &result);
    if (!v) return result;
    CSound* sound = Audio_GetSound(soundId);
    if (const int error = alGetError()) g_ErrorConsole->Output("Error before playing sample %d\n", error);
    v->voiceId = g_nextVoiceId++;
    v->soundId = soundId;
    v->gain = 1.0f;
    v->fadeEndTime = 0;
    v->listenerMask = g_state.defaultListenerMask;
    v->loop = loop > 0 ? 1 : 0;
    v->priority = priority;
    const uint32_t source = SourceOf(v);
    alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
    alSourcef(source, AL_GAIN, sound->gain);
    alSourcef(source, AL_PITCH, sound->pitch);
    alSourcei(source, AL_SOURCE_RELATIVE, 1);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    Audio_StartVoice(sound, v);
    if (const int error = alGetError()) g_ErrorConsole->Output("Error playing simple sound %d\n", error);
    return v->voiceId;
}

int Audio_PlaySoundAt(int soundId, float x, float y, float z, float falloffRef, float falloffMax, float falloffFactor,
                      int loop, float priority) {
    if (Off()) return -1;
    int result = 0;
    CAudioVoice* v = PlayVoice(soundId, priority, 0, 0, &result);
    if (!v) return result;
    CSound* sound = Audio_GetSound(soundId);
    if (const int error = alGetError()) g_ErrorConsole->Output("Error prior to playing sample %d\n", error);
    v->voiceId = g_nextVoiceId++;
    v->soundId = soundId;
    v->gain = 1.0f;
    v->fadeEndTime = 0;
    v->loop = loop > 0 ? 1 : 0;
    v->priority = priority;
    const uint32_t source = SourceOf(v);
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_GAIN, sound->gain);
    alSourcef(source, AL_PITCH, sound->pitch);
    alSourcef(source, AL_MAX_DISTANCE, falloffMax);
    const int model = g_state.falloffModel;
    alSourcei(source, AL_DISTANCE_MODEL, model >= 0 && model <= 8 ? kFalloffValues[model] : model);
    alSourcef(source, AL_REFERENCE_DISTANCE, falloffRef);
    alSourcef(source, AL_ROLLOFF_FACTOR, falloffFactor);
    if (const int error = alGetError()) g_ErrorConsole->Output("Error setting audio sample buffer %d\n", error);
    alSource3f(source, AL_POSITION, x, y, z);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    if (const int error = alGetError()) g_ErrorConsole->Output("Error updating audio sample position %d\n", error);
    Audio_StartVoice(sound, v);
    if (const int error = alGetError()) g_ErrorConsole->Output("Error playing sample %d\n", error);
    return v->voiceId;
}

void Audio_ReleaseVoice(CAudioVoice* voice) {
    if (!voice) return;
    voice->active = 0;
    voice->stopCountdown = 0;
    voice->hardStopped = 0;
    voice->emitter = nullptr;
    alSourcei(SourceOf(voice), AL_BUFFER, 0);
}

void Audio_StopVoice(CAudioVoice* voice, bool hard) {
    if (g_state.disabled || !voice) return;
    if (!voice->active && !IsQueueId(voice->soundId)) return;
    const uint32_t source = SourceOf(voice);
    if (!hard) {
        if (voice->stopCountdown != 0) return;
        voice->stopCountdown = 1;
        voice->gain = 0.0f;
        voice->priority = -1.0e9f;
        alSourcef(source, AL_GAIN, 0.0f);
        return;
    }
    voice->hardStopped = 1;
    // An Ogg voice's player ends it (the Ogg players come later).
    if (voice->oggVoice) return;
    alSourceStop(source);
    if (const int error = alGetError())
        g_ErrorConsole->Output("Error stopping sound %d error code %d\n", voice->soundId, error);
    Audio_ReleaseVoice(voice);
}

void Audio_StopSound(int id) {
    if (Off()) return;
    if (id >= kFirstVoiceId) {
        Audio_StopVoice(Audio_FindVoice(id), false);
        return;
    }
    for (CAudioVoice* v : g_voices)
        if (v->soundId == id && !v->hardStopped) Audio_StopVoice(v, false);
}

void Audio_StopAll(bool hard) {
    if (Off()) return;
    for (CAudioVoice* v : g_voices) Audio_StopVoice(v, hard);
}

void Audio_PauseSound(int id) { PauseOrResume(id, true); }
void Audio_ResumeSound(int id) { PauseOrResume(id, false); }
void Audio_PauseAll() {
    if (Off()) return;
    for (CAudioVoice* v : g_voices)
        if (v->active) PauseVoice(v, true);
}
void Audio_ResumeAll() {
    if (Off()) return;
    for (CAudioVoice* v : g_voices)
        if (v->active) PauseVoice(v, false);
}

void Audio_SetFalloffModel(int model) {
    if (g_state.disabled) return;
    g_state.falloffModel = model;
    if (model < 0 || model > 8) {
        g_ErrorConsole->Output("Attempting to set audio falloff to unknown model\n");
        return;
    }
    alDistanceModel(kFalloffValues[model]);
}

int Audio_GetFalloffModel() {
    const int model = g_state.falloffModel;
    if (model < 0 || model > 8) {
        g_ErrorConsole->Output("Audio falloff is an unknown model\n");
        return -1;
    }
    return kFalloffValues[model];
}

void Audio_SetChannelCount(int n) {
    if (Off()) return;
    if (n < 2) n = 2;
    n += n % 4;
    if (n == g_state.sourceCount) return;
    g_DebugConsole->Output("Audio setting channel count to %d\n", n);
    for (CAudioVoice* v : g_voices) Audio_StopVoice(v, true);
    FreeSources();
    Audio_CreateSources(n);
}

int Audio_CheckError(const char* where) {
    const int error = alGetError();
    if (error == 0) return 0;
    g_ErrorConsole->Output("OpenAL error: %d (%s)\n", error, where);
    return error;
}

void Audio_CreateSources(int n) {
    g_state.sourceCount = n;
    g_sourceNames.assign(static_cast<size_t>(n), 0);
    alGenSources(n, g_sourceNames.data());
    if (const int error = alGetError()) g_ErrorConsole->Output("Error creating audio sources %d\n", error);
    g_state.voiceLimit = n;
    Audio_CheckError("Audio_CreateSources");
}

void Audio_Init(bool audioOption) {
    Audio_GetSoundHardware()->Init();
    g_state.disabled = g_CommandLine.audioOff;
    g_state.engineOn = audioOption && !g_state.disabled;
    if (!g_state.engineOn) return;
    Audio_CreateSources(128);
    alDistanceModel(AL_INVERSE_DISTANCE);
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    const float orientation[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    alListenerfv(AL_ORIENTATION, orientation);
    Audio_CheckError("Audio_Init");
}

void Audio_PrepareSoundBuffer(CSound* sound, int group) {
    if (g_state.disabled || !sound || !sound->audioData) return;
    // Without audio groups every sound belongs to the game data file.
    if (AudioGroup_Count() == 0) sound->audioGroup = 0;
    else if (sound->audioGroup != group) return;
    if (sound->audioBytesAvailable < 4) return;
    uint32_t bytes = 0;
    std::memcpy(&bytes, sound->audioData, 4);
    const uint8_t* body = sound->audioData + 4;
    if (bytes > sound->audioBytesAvailable - 4) {
        g_ErrorConsole->Output("Sound %s refused: its data passes the end of the file\n", sound->fileName.c_str());
        return;
    }
    if (sound->streamed) {
        sound->resolvedPath.clear();
    } else if (sound->decodeAtLoad) {
        sound->compressedData = body;
        sound->compressedSize = bytes;
        const uint32_t buffer = DecompressOgg(sound);
        if (buffer) {
            alBufferOwnData(buffer);
            sound->alBuffer = static_cast<int>(buffer);
        }
    } else if (sound->compressed) {
        sound->compressedData = body;
        sound->compressedSize = bytes;
    } else {
        int reason = kWaveOk;
        const uint32_t buffer = Audio_LoadWave(body, bytes, &reason);
        const int error = alGetError();
        if (buffer == 0 || error != 0) {
            g_ErrorConsole->Output("Sound %s refused: %s\n", sound->fileName.c_str(),
                                   buffer == 0 ? Audio_WaveResultText(reason) : "audio library error");
            if (buffer) alDeleteBuffers(1, &buffer);
            return;
        }
        sound->alBuffer = static_cast<int>(buffer);
    }
}

void Audio_Prepare() {
    if (Off()) return;
    AudioGroup_Assign();
    for (CSound* s : g_sounds) Audio_PrepareSoundBuffer(s, 0);
}

void Audio_Tick() {
    if (Off() || g_state.suspended) return;
    const uint64_t now = ALC_Now();
    if (ALC_PreviousMixTime() == 0) ALC_SetPreviousMixTime(now);
    ALC_SetEngineFrameTime(now);
    AudioGroup_Update();
    Audio_CheckError("Audio_Tick Start");
    const int64_t t = static_cast<int64_t>(now);
    // Fades of sound assets, buffer sounds and play queues (streams have none).
    for (const std::vector<CSound*>* table : {&g_sounds, &g_bufferSounds, &g_queues})
        for (CSound* s : *table)
            if (s) Audio_AdvanceFade(&s->gain, s->fadeStartGain, s->fadeTargetGain, s->fadeStartTime, &s->fadeEndTime, t);
    for (CAudioVoice* v : g_voices) {
        if (!v->active) continue;
        if (v->stopCountdown != 0) {
            ++v->stopCountdown;
            if (v->stopCountdown == 3) Audio_StopVoice(v, true);
            else if (v->stopCountdown > 3) v->stopCountdown = 0;
            continue;
        }
        Audio_AdvanceFade(&v->gain, v->fadeStartGain, v->fadeTargetGain, v->fadeStartTime, &v->fadeEndTime, t);
        const CSound* sound = Audio_GetSound(v->soundId);
        const uint32_t source = SourceOf(v);
        if (source) alSourcef(source, AL_GAIN, (sound ? sound->gain : 1.0f) * v->gain * 1.0f);
    }
    Audio_CheckError("Audio_Tick End");
}

void Audio_FreeSounds() {
    // Voices first: the sounds' buffers play from the file that is about to go.
    if (g_state.engineOn)
        for (CAudioVoice* v : g_voices) Audio_StopVoice(v, true);
    FreeTable(&g_sounds);
    g_soundNames.clear();
    AudioGroup_FreeAll();
}

void Audio_Shutdown() {
    if (g_state.engineOn) {
        for (CAudioVoice* v : g_voices) Audio_StopVoice(v, true);
        FreeSources();
    }
    Audio_FreeSounds();
    FreeTable(&g_bufferSounds);
    FreeTable(&g_queues);
    FreeTable(&g_streams);
    g_state = AudioEngineState{};
}
