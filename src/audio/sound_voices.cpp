/*
 * Plays, stops, pauses and queries sounds by script id, and chooses the voice for each play. A
 * play passes through PlayVoice, which checks the sound and its group and gets a voice, then sets
 * the source up and ends in Audio_StartVoice, which marks the voice active. A soft stop mutes the
 * voice and starts a countdown; a hard stop ends it through Audio_ReleaseVoice. Streamed and
 * compressed sounds belong to the Ogg players, so their stop is only requested and the release
 * follows once the players report them. Ids from kFirstVoiceId on name one voice; lower ids name a
 * sound and reach its voices.
 */
#include "audio/sound_voices.h"

#include "audio/al_interface.h"
#include "audio/ogg_decoder.h"
#include "audio/ogg_players.h"
#include "core/console.h"
#include "io/save_area.h"

using namespace pwal;

namespace {

// Indexed by the model number scripts pass: model 3 selects AL_LINEAR_DISTANCE. The bounds 0 to 8
// are repeated in the three falloff functions below and must change with the table.
constexpr int kFalloffValues[9] = {0, AL_INVERSE_DISTANCE, AL_INVERSE_DISTANCE_CLAMPED, AL_LINEAR_DISTANCE,
                                   AL_LINEAR_DISTANCE_CLAMPED, AL_EXPONENT_DISTANCE, AL_EXPONENT_DISTANCE_CLAMPED,
                                   0xD007, 0xD008};

bool IsQueueId(int id) { return id >= kQueueIdBase && id < kStreamIdBase; }

uint32_t SourceOf(const CAudioVoice* voice) { return Audio_SourceOf(voice); }

// Pause acts only on a playing source and resume only on a paused one, so a resume cannot start a
// source that has stopped or never played. Ogg voices go to their player, which is addressed by
// source index.
void PauseVoice(CAudioVoice* voice, bool pause) {
    if (!voice || !voice->active || !Audio_GetSound(voice->soundId)) return;
    if (voice->oggVoice) {
        if (pause) OggAudio_Pause(voice->sourceIndex);
        else OggAudio_Resume(voice->sourceIndex, voice);
        return;
    }
    const uint32_t source = SourceOf(voice);
    int state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (pause) {
        if (state != AL_PLAYING) return;
        alSourcePause(source);
        if (const int error = alGetError()) g_ErrorConsole->Output("Error pausing sound %d error code %d\n", voice->soundId, error);
    } else {
        if (state != AL_PAUSED) return;
        // The mask is a shared value taken by the next play, so it is set directly before the
        // play; otherwise the voice would resume with the mask of some other sound.
        alSetListenerMask(voice->listenerMask);
        alSourcePlay(source);
        if (const int error = alGetError())
            g_ErrorConsole->Output("Error resuming sound %d error code %d\n", voice->soundId, error);
    }
}

void PauseOrResume(int id, bool pause) {
    if (Audio_Off()) return;
    if (id >= kFirstVoiceId) {
        PauseVoice(Audio_FindVoice(id), pause);
        return;
    }
    for (CAudioVoice* v : Audio_Voices())
        if (v->soundId == id) PauseVoice(v, pause);
}

// A streamed sound's file, looked up in the bundle once; the players open it by that path.
void ResolveStream(CSound* sound) {
    // A failed lookup leaves the path empty, so the next play tries again; a found path is kept
    // for good.
    if (!sound->streamed || !sound->resolvedPath.empty()) return;
    char path[1024];
    if (LoadSave_GetBundlePath(path, sizeof path, sound->fileName.c_str()) == 0 && path[0] && LoadSave_FileExists(path))
        sound->resolvedPath = path;
}

// The players mix one or two channels, and an Ogg's header gives its count: a sound with more
// is refused before it gets a voice, so no play hands out an id that ends at the next update.
// A header that cannot be read is left to the players, which report it.
bool PlayableChannels(CSound* sound) {
    if (!sound->PlaysThroughOgg()) return true;
    ResolveStream(sound);
    if (sound->streamed && sound->resolvedPath.empty()) return true;
    // A sample rate of 0 stands for a header not read yet, so a sound whose rate is known skips
    // the read.
    if (sound->sampleRate == 0 && !Ogg_GetInfo(sound)) return true;
    if (sound->channels >= 1 && sound->channels <= 2) return true;
    g_ErrorConsole->Output("Sound %s refused: %d channels\n", sound->fileName.c_str(), sound->channels);
    return false;
}

}  // namespace

// Ranges are tested from the top down, so each test needs only its lower bound: 300002 is slot 2
// of the stream table. A voice id exists only while the voice is audible, an asset whenever its
// slot is filled, playing or not.
bool Audio_Exists(int id) {
    if (Audio_State().disabled) return false;
    if (id >= kFirstVoiceId) return Audio_IsVoiceAudible(Audio_FindVoice(id));
    auto in = [](const std::vector<CSound*>& table, int slot) {
        return slot >= 0 && slot < static_cast<int>(table.size()) && table[static_cast<size_t>(slot)] != nullptr;
    };
    if (id >= kStreamIdBase) return in(Audio_StreamTable(), id - kStreamIdBase);
    if (id >= kQueueIdBase) return in(Audio_QueueTable(), id - kQueueIdBase);
    // Only the asset table is consulted, so a buffer-sound id exists only as an asset index.
    return in(Audio_SoundTable(), id);
}

// A paused sound counts as playing. Voices in their soft-stop countdown do not, so the answer
// turns false right after Audio_StopSound.
bool Audio_IsPlaying(int id) {
    if (Audio_Off()) return false;
    if (id >= kFirstVoiceId) {
        const CAudioVoice* v = Audio_FindVoice(id);
        return v && Audio_IsVoiceAudible(v);
    }
    for (const CAudioVoice* v : Audio_Voices()) {
        if (!v->active || v->stopCountdown != 0 || v->soundId != id) continue;
        const CSound* sound = Audio_GetSound(id);
        if (sound && sound->PlaysThroughOgg()) return true;
        const int state = Audio_VoiceSourceState(v);
        if (state == AL_PLAYING || state == AL_PAUSED) return true;
    }
    return false;
}

// One paused voice is enough for a sound id, even while other voices of that sound play on.
bool Audio_IsPaused(int id) {
    if (Audio_Off()) return false;
    if (id >= kFirstVoiceId) {
        const CAudioVoice* v = Audio_FindVoice(id);
        return v && Audio_VoiceSourceState(v) == AL_PAUSED;
    }
    for (const CAudioVoice* v : Audio_Voices())
        if (v->active && v->soundId == id && Audio_VoiceSourceState(v) == AL_PAUSED) return true;
    return false;
}

// 1 means streamed from a file; 0 covers the rest, compressed sounds in memory included. Voice ids
// give -1, because Audio_GetSound does not resolve them.
int Audio_GetType(int id) {
    if (Audio_State().disabled) return -1;
    const CSound* s = Audio_GetSound(id);
    if (!s) return -1;
    return s->streamed ? 1 : 0;
}

// Tries in order: the queue's own voice, the first free or finished voice, a new one below the
// voice limit, then the lowest-priority voice strictly below the request. With priorities 5, 2 and
// 8 all playing, a request of 6 takes the voice with 2, while a request of 2 gets none. Null is
// thus a normal result.
CAudioVoice* Audio_AllocVoice(int soundId, float priority) {
    CSound* sound = Audio_GetSound(soundId);
    if (sound && !PlayableChannels(sound)) return nullptr;
    if (IsQueueId(soundId))
        if (CAudioVoice* bound = Audio_FindSoundVoice(soundId)) return bound;
    for (size_t i = 0; i < Audio_Voices().size(); ++i) {
        CAudioVoice* v = Audio_Voices()[i];
        if (IsQueueId(v->soundId)) {
            int queued = 0;
            alGetSourcei(SourceOf(v), AL_BUFFERS_QUEUED, &queued);
            // A queue's voice stays reserved while buffers are queued on it, even if it is not
            // playing; giving it away would lose those pieces.
            if (queued > 0) continue;
        }
        if (!v->active) return v;
        // The source state does not tell whether an Ogg voice is done; only its player does.
        if (v->oggVoice) continue;
        int state = AL_INITIAL;
        if (i < Audio_SourceNames().size()) alGetSourcei(Audio_SourceNames()[i], AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED || state == AL_INITIAL) {
            // A plain sound that has run out is still marked active. Releasing it here takes it
            // off its emitter and detaches its buffer before the voice gets a new sound.
            Audio_ReleaseVoice(v);
            return v;
        }
    }
    if (static_cast<int>(Audio_Voices().size()) < Audio_State().voiceLimit) {
        auto* v = new CAudioVoice;
        // Must be read before the push: the old size is the new voice's position, and the source
        // index has to equal it.
        v->sourceIndex = static_cast<int>(Audio_Voices().size());
        v->listenerMask = Audio_State().defaultListenerMask;
        Audio_VoiceTable().push_back(v);
        return v;
    }
    const bool ogg = sound && sound->PlaysThroughOgg();
    CAudioVoice* lowest = nullptr;
    for (CAudioVoice* v : Audio_Voices()) {
        // A hard stop of an Ogg voice only asks its player to end, so its source would not be free
        // for a buffer at once. Only another Ogg sound may take it.
        if (v->oggVoice && !ogg) continue;
        if (v->priority < priority && (!lowest || v->priority < lowest->priority)) lowest = v;
    }
    if (lowest) Audio_StopVoice(lowest, true);
    return lowest;
}

bool Audio_StartVoice(CSound* sound, CAudioVoice* voice) {
    if (Audio_State().disabled || !sound || !voice) return false;
    const uint32_t source = SourceOf(voice);
    bool started = false;
    // A queue's pieces are already on the source, so it is only played; setting AL_BUFFER as below
    // would throw the queue away.
    if (sound->isPlayQueue) {
        alSetListenerMask(voice->listenerMask);
        alSourcePlay(source);
        started = true;
    } else if (sound->PlaysThroughOgg()) {
        ResolveStream(sound);
        started = OggAudio_PlaySound(sound, voice) != -1;
    } else if (sound->alBuffer > 0) {
        // The buffer is attached first because the start offset applies to the buffer on the
        // source. OpenAL rejects this call on a playing or paused source, so the voice must have
        // been stopped.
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
        // Set anew on each start since voices are reused; pause, stop and voice choice all branch
        // on it.
        voice->oggVoice = sound->PlaysThroughOgg() ? 1 : 0;
        voice->active = 1;
    } else if (voice->emitter) {
        // A voice that did not start must not keep a slot in its emitter's list.
        Audio_EmitterRemoveVoice(voice->emitter, voice);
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
    if (!AudioGroup_IsLoaded(sound->audioGroup)) {
        g_ErrorConsole->Output("%s: Audio Group %d is not loaded\n", Audio_GetName(soundId), sound->audioGroup);
        *result = noGroup;
        return nullptr;
    }
    CAudioVoice* v = Audio_AllocVoice(soundId, priority);
    // Audio_AllocVoice returns a queue's bound voice even while it plays. Playing it again would
    // restart the source, so the request is turned down with -1.
    if (v && IsQueueId(soundId) && Audio_VoiceSourceState(v) == AL_PLAYING) v = nullptr;
    if (!v) *result = -1;
    return v;
}
}  // namespace

int Audio_PlaySimpleSound(int soundId, float priority, int loop) {
    if (Audio_Off()) return -1;
    int result = 0;
    // A missing sound gives 0 and an unloaded group -1; Audio_PlaySoundAt returns 0 for both.
    CAudioVoice* v = PlayVoice(soundId, priority, 0, -1, &result);
    if (!v) return result;
    CSound* sound = Audio_GetSound(soundId);
    // Reading the error clears it, so whatever the check after the start finds comes from this
    // play.
    if (const int error = alGetError()) g_ErrorConsole->Output("Error before playing sample %d\n", error);
    // Each play gets a fresh id, so an id a script kept from the voice's earlier use does not
    // reach the new sound.
    v->voiceId = Audio_NextVoiceId();
    v->soundId = soundId;
    v->gain = 1.0f;
    // A reused voice must not carry over the end time of a fade from its previous sound.
    v->fadeEndTime = 0;
    v->listenerMask = Audio_State().defaultListenerMask;
    v->loop = loop > 0 ? 1 : 0;
    v->priority = priority;
    const uint32_t source = SourceOf(v);
    alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
    alSourcef(source, AL_GAIN, sound->gain);
    alSourcef(source, AL_PITCH, sound->pitch);
    // Relative to the listener with position zero puts the sound on the listener, so moving the
    // listener does not change it.
    alSourcei(source, AL_SOURCE_RELATIVE, 1);
    // A positional play on this source left its falloff there: a plain sound has none.
    alSourcei(source, AL_DISTANCE_MODEL, 0);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    Audio_StartVoice(sound, v);
    if (const int error = alGetError()) g_ErrorConsole->Output("Error playing simple sound %d\n", error);
    return v->voiceId;
}

int Audio_PlaySoundAt(int soundId, float x, float y, float z, float falloffRef, float falloffMax, float falloffFactor,
                      int loop, float priority) {
    if (Audio_Off()) return -1;
    int result = 0;
    CAudioVoice* v = PlayVoice(soundId, priority, 0, 0, &result);
    if (!v) return result;
    CSound* sound = Audio_GetSound(soundId);
    if (const int error = alGetError()) g_ErrorConsole->Output("Error prior to playing sample %d\n", error);
    v->voiceId = Audio_NextVoiceId();
    v->soundId = soundId;
    v->gain = 1.0f;
    v->fadeEndTime = 0;
    v->loop = loop > 0 ? 1 : 0;
    v->priority = priority;
    const uint32_t source = SourceOf(v);
    // Undoes the listener-relative mode an earlier simple play may have left on this source;
    // without it the coordinates would be offsets from the listener.
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_GAIN, sound->gain);
    alSourcef(source, AL_PITCH, sound->pitch);
    alSourcef(source, AL_MAX_DISTANCE, falloffMax);
    // The source gets the model in force at this moment; Audio_SetFalloffModel does not touch
    // sources that already have one.
    alSourcei(source, AL_DISTANCE_MODEL, Audio_FalloffModelValue());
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

namespace {
AudioReleaseHook g_releaseHook = nullptr;
}  // namespace

// There is a single hook: setting another replaces it, and null turns it off.
void Audio_SetReleaseHook(AudioReleaseHook hook) { g_releaseHook = hook; }

// The hook runs before the buffer is detached, because clearing AL_BUFFER empties the source's
// queue and leaves nothing to unqueue. The source must be stopped by then. The sound id is kept,
// so a queue's voice can still be found by it.
void Audio_ReleaseVoice(CAudioVoice* voice) {
    if (!voice) return;
    voice->active = 0;
    voice->stopCountdown = 0;
    voice->hardStopped = 0;
    if (voice->emitter) Audio_EmitterRemoveVoice(voice->emitter, voice);
    if (g_releaseHook) g_releaseHook(voice, voice->soundId, 1);
    alSourcei(SourceOf(voice), AL_BUFFER, 0);
}

void Audio_StopVoice(CAudioVoice* voice, bool hard) {
    if (Audio_State().disabled || !voice) return;
    // A queue's voice is let through although inactive, since it may hold queued buffers without
    // having played.
    if (!voice->active && !IsQueueId(voice->soundId)) return;
    const uint32_t source = SourceOf(voice);
    if (!hard) {
        // A second soft stop is ignored, so it cannot restart a countdown already under way.
        if (voice->stopCountdown != 0) return;
        voice->stopCountdown = 1;
        voice->gain = 0.0f;
        // Far below ordinary priorities, so that when the table is full Audio_AllocVoice takes a
        // fading-out voice before one still wanted.
        voice->priority = -1.0e9f;
        alSourcef(source, AL_GAIN, 0.0f);
        return;
    }
    // Set before the Ogg branch returns: that voice stays active until its player is done, and
    // Audio_StopSound uses the flag to leave it alone meanwhile.
    voice->hardStopped = 1;
    // An Ogg voice's player ends it; the frame update releases it then.
    if (voice->oggVoice) {
        OggAudio_Stop(voice->sourceIndex);
        return;
    }
    // Stopping marks all queued buffers as processed, which lets the release hook unqueue them;
    // hence stop first, then release.
    alSourceStop(source);
    if (const int error = alGetError())
        g_ErrorConsole->Output("Error stopping sound %d error code %d\n", voice->soundId, error);
    Audio_ReleaseVoice(voice);
}

void Audio_StopSound(int id) {
    if (Audio_Off()) return;
    if (id >= kFirstVoiceId) {
        Audio_StopVoice(Audio_FindVoice(id), false);
        return;
    }
    for (CAudioVoice* v : Audio_Voices())
        if (v->soundId == id && !v->hardStopped) Audio_StopVoice(v, false);
}

// Stopping a voice never adds or removes entries of the voice table, so the loop's iterators stay
// valid.
void Audio_StopAll(bool hard) {
    if (Audio_Off()) return;
    for (CAudioVoice* v : Audio_Voices()) Audio_StopVoice(v, hard);
}

void Audio_PauseSound(int id) { PauseOrResume(id, true); }
void Audio_ResumeSound(int id) { PauseOrResume(id, false); }
void Audio_PauseAll() {
    if (Audio_Off()) return;
    for (CAudioVoice* v : Audio_Voices())
        if (v->active) PauseVoice(v, true);
}
// Nothing records who paused a voice, so this also resumes voices a script had paused one by one.
void Audio_ResumeAll() {
    if (Audio_Off()) return;
    for (CAudioVoice* v : Audio_Voices())
        if (v->active) PauseVoice(v, false);
}

void Audio_SetFalloffModel(int model) {
    if (Audio_State().disabled) return;
    Audio_State().falloffModel = model;
    if (model < 0 || model > 8) {
        g_ErrorConsole->Output("Attempting to set audio falloff to unknown model\n");
        return;
    }
    alDistanceModel(kFalloffValues[model]);
}

int Audio_GetFalloffModel() {
    const int model = Audio_State().falloffModel;
    if (model < 0 || model > 8) {
        g_ErrorConsole->Output("Audio falloff is an unknown model\n");
        return -1;
    }
    return kFalloffValues[model];
}


int Audio_FalloffModelValue() {
    const int model = Audio_State().falloffModel;
    return model >= 0 && model <= 8 ? kFalloffValues[model] : model;
}

int Audio_DestroyStream(int id) {
    if (id < kStreamIdBase || id >= kFirstVoiceId) {
        g_ErrorConsole->Output("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    std::vector<CSound*>& streams = Audio_StreamTable();
    const size_t slot = static_cast<size_t>(id - kStreamIdBase);
    // A stream already marked destroyed counts as missing, so a second call returns -1.
    if (slot >= streams.size() || !streams[slot] || streams[slot]->destroyed) return -1;
    // The stop is hard because a soft one would leave the voice playing from this record through
    // its countdown. For an Ogg voice it is still only a request, so the record cannot be deleted
    // here.
    for (CAudioVoice* v : Audio_Voices())
        if (v->soundId == id && v->active) Audio_StopVoice(v, true);
    // Not findable from now on; the frame update frees it once no channel plays it.
    streams[slot]->destroyed = 1;
    return 1;
}

// The finished voices are collected first and released after the update returns, so no release
// runs in the middle of the players' own pass.
void Audio_ReleaseFinishedOggVoices() {
    std::vector<CAudioVoice*> finished;
    OggAudio_Update(&finished);
    for (CAudioVoice* v : finished) Audio_ReleaseVoice(v);
}

// The players are shut down before the release, so none of them still feeds a source whose buffers
// are being detached.
void Audio_StopOggPlayers() {
    OggAudio_Shutdown();
    // Their channels are gone: no player will report these voices idle any more.
    for (CAudioVoice* v : Audio_Voices())
        if (v->active && v->oggVoice) Audio_ReleaseVoice(v);
}
