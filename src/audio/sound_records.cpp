/*
 * Keeps the process-wide tables of sounds, voices, source names, emitters and groups, and answers
 * the id lookups built on them. An id is resolved by its range: asset index first, then buffer
 * sound, queue and stream; voice ids are found by scanning the voice table. A voice reaches its
 * OpenAL source through its source index into the source-name table, so both tables must keep
 * their order. The table accessors hand out the vectors themselves, so growing one invalidates
 * iterators held by other callers. Apart from the read of a loading group's progress, nothing here
 * takes a lock.
 */
#include "audio/sound_records.h"

#include "audio/al_interface.h"
#include "core/console.h"
#include "core/thread.h"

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
std::vector<CAudioEmitter*> g_emitters;
std::vector<CAudioGroup*> g_groups;
CAudioListener* g_listener = nullptr;
// Never reset: voice ids are not reused within a process.
int g_nextVoiceId = kFirstVoiceId + 1;

// An out-of-range slot and an empty one look alike to the caller: both give null.
CSound* FromRange(const std::vector<CSound*>& table, int slot) {
    if (slot < 0 || slot >= static_cast<int>(table.size())) return nullptr;
    return table[static_cast<size_t>(slot)];
}

}  // namespace

// Only the emitter's side of the link is cleared: a voice still attached keeps its emitter
// pointer, so voices must be detached before this call for the two sides to agree.
void CAudioEmitter::Reset() {
    x = y = z = 0.0f;
    vx = vy = vz = 0.0f;
    active = 0;
    falloffRef = 100.0f;
    falloffMax = 100000.0f;
    falloffFactor = 1.0f;
    gain = 1.0f;
    pitch = 1.0f;
    listenerMask = g_state.defaultListenerMask;
    voices.clear();
}

AudioEngineState& Audio_State() { return g_state; }
bool Audio_Off() { return g_state.disabled || !g_state.engineOn; }

// Sound and name are pushed together so that one index serves both tables. A null sound still
// takes up an index, which keeps the ids of the sounds after it from shifting.
int Audio_AddSound(CSound* sound, const char* name) {
    g_sounds.push_back(sound);
    g_soundNames.emplace_back(sound && name ? name : "");
    return static_cast<int>(g_sounds.size()) - 1;
}
int Audio_SoundCount() { return static_cast<int>(g_sounds.size()); }
std::vector<CSound*>& Audio_SoundTable() { return g_sounds; }
std::vector<std::string>& Audio_SoundNames() { return g_soundNames; }
std::vector<CSound*>& Audio_BufferSoundTable() { return g_bufferSounds; }
std::vector<CSound*>& Audio_QueueTable() { return g_queues; }
std::vector<CSound*>& Audio_StreamTable() { return g_streams; }
std::vector<CAudioVoice*>& Audio_VoiceTable() { return g_voices; }
const std::vector<CAudioVoice*>& Audio_Voices() { return g_voices; }
std::vector<uint32_t>& Audio_SourceTable() { return g_sourceNames; }
const std::vector<uint32_t>& Audio_SourceNames() { return g_sourceNames; }
std::vector<CAudioEmitter*>& Audio_EmitterTable() { return g_emitters; }
CAudioListener* Audio_Listener() { return g_listener; }
void Audio_SetListener(CAudioListener* listener) { g_listener = listener; }
// The first call gives 400001, so 400000 lies in the voice range but is never handed out.
int Audio_NextVoiceId() { return g_nextVoiceId++; }

// Asset indices are tested first, then the fixed ranges: with fewer assets than that, id 200003 is
// slot 3 of the queue table. Voice ids are not resolved here; they go through Audio_FindVoice.
CSound* Audio_GetSound(int id) {
    const int count = static_cast<int>(g_sounds.size());
    // Only the slots below the count hold sounds.
    if (id >= 0 && id <= count) return id < count ? g_sounds[static_cast<size_t>(id)] : nullptr;
    if (id >= kBufferSoundIdBase && id < kQueueIdBase) return FromRange(g_bufferSounds, id - kBufferSoundIdBase);
    if (id >= kQueueIdBase && id < kStreamIdBase) return FromRange(g_queues, id - kQueueIdBase);
    if (id >= kStreamIdBase && id < kFirstVoiceId) {
        CSound* s = FromRange(g_streams, id - kStreamIdBase);
        // A destroyed stream keeps its slot until its record is freed, and is hidden here so that
        // no new play can start on it.
        return s && !s->destroyed ? s : nullptr;
    }
    return nullptr;
}

// The scan runs to the end on purpose of the result: when two sounds share a name, the higher
// index is returned. No match, or a null name, gives -1.
int Audio_FindSound(const char* name) {
    int found = -1;
    if (!name) return found;
    for (size_t i = 0; i < g_soundNames.size(); ++i)
        if (g_soundNames[i] == name) found = static_cast<int>(i);
    return found;
}

// The returned pointer belongs to the name table and holds only until that table grows or the
// entry changes.
const char* Audio_GetSoundName(int index) {
    if (index < 0 || index >= static_cast<int>(g_sounds.size()) || !g_sounds[static_cast<size_t>(index)]) return nullptr;
    return g_soundNames[static_cast<size_t>(index)].c_str();
}

// Never returns null, so the result can go straight into a log format. A voice id is first turned
// into the id of the sound it plays; ids outside the asset table have no name.
const char* Audio_GetName(int id) {
    static const char kUndefined[] = "<undefined>";
    if (Audio_Off()) return kUndefined;
    if (id >= kFirstVoiceId) {
        const CAudioVoice* v = Audio_FindVoice(id);
        const char* name = v ? Audio_GetSoundName(v->soundId) : nullptr;
        return name ? name : kUndefined;
    }
    const char* name = Audio_GetSoundName(id);
    return name ? name : kUndefined;
}

// A voice in its soft-stop countdown is not found, so its id stops working at the stop call
// although the source is still attached.
CAudioVoice* Audio_FindVoice(int voiceId) {
    for (CAudioVoice* v : g_voices)
        if (v->active && v->stopCountdown == 0 && v->voiceId == voiceId) return v;
    return nullptr;
}

// Unlike Audio_FindVoice this ignores the active flag, so the voice bound to a queue is found
// before it plays too. Audio_AllocVoice relies on that.
CAudioVoice* Audio_FindSoundVoice(int soundId) {
    for (CAudioVoice* v : g_voices)
        if (v->stopCountdown == 0 && v->soundId == soundId) return v;
    return nullptr;
}

uint32_t Audio_SourceOf(const CAudioVoice* voice) {
    if (!voice || voice->sourceIndex < 0 || voice->sourceIndex >= static_cast<int>(g_sourceNames.size())) return 0;
    return g_sourceNames[static_cast<size_t>(voice->sourceIndex)];
}

int Audio_VoiceSourceState(const CAudioVoice* voice) {
    const uint32_t source = Audio_SourceOf(voice);
    if (!source) return AL_INITIAL;
    int state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

bool Audio_IsVoiceAudible(const CAudioVoice* voice) {
    if (!voice || !voice->active) return false;
    const CSound* sound = Audio_GetSound(voice->soundId);
    if (!sound) return false;
    // For an Ogg sound the active flag decides, not the source state: the players drive it, and
    // the voice is released when they report it finished.
    if (sound->PlaysThroughOgg()) return true;
    const int state = Audio_VoiceSourceState(voice);
    return state == AL_PLAYING || state == AL_PAUSED;
}

void Audio_PrepareOwnSource(uint32_t source) {
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcei(source, AL_LOOPING, 0);
    alSourcef(source, AL_CONE_INNER_ANGLE, 360.0f);
    alSourcef(source, AL_CONE_OUTER_ANGLE, 360.0f);
    alSourcef(source, AL_MIN_GAIN, 0.0f);
    alSourcef(source, AL_MAX_GAIN, 1.0f);
    alSourcei(source, AL_DISTANCE_MODEL, 0);
    alSourcei(source, AL_SOURCE_NON_SPATIAL, 1);
}

void Audio_PlayOwnSource(uint32_t source) {
    // The mask goes on the source after the play rather than into the shared next-play value:
    // other threads set that value and play in pairs, and a value set here could land between.
    alSourcePlay(source);
    alSourceSetListenerMask(source, 1);
}

// Reading the error also clears it, so the value may stem from any library call since the previous
// read; the place names the check, not necessarily the culprit.
int Audio_CheckError(const char* where) {
    const int error = alGetError();
    if (error == 0) return 0;
    g_ErrorConsole->Output("OpenAL error: %d (%s)\n", error, where);
    return error;
}

// The buffer goes first because the record holds its name. OpenAL refuses to delete a buffer still
// attached to a source, so the voices have to be released before.
void Audio_FreeSoundTable(std::vector<CSound*>* table) {
    for (CSound* s : *table) {
        if (s && s->alBuffer > 0) {
            const uint32_t b = static_cast<uint32_t>(s->alBuffer);
            alDeleteBuffers(1, &b);
        }
        delete s;
    }
    table->clear();
}

// The mask is copied, so a later change of the emitter's mask does not reach the voice by itself.
// Reusing slots keeps the list from growing with each play.
void Audio_EmitterAddVoice(CAudioEmitter* emitter, CAudioVoice* voice) {
    if (!emitter || !voice) return;
    voice->emitter = emitter;
    voice->listenerMask = emitter->listenerMask;
    for (CAudioVoice*& slot : emitter->voices) {
        if (!slot || !slot->active) {
            slot = voice;
            return;
        }
    }
    emitter->voices.push_back(voice);
}

// The slot is emptied rather than erased, so a caller that walks the list while voices are
// released keeps valid iterators.
void Audio_EmitterRemoveVoice(CAudioEmitter* emitter, CAudioVoice* voice) {
    if (!emitter || !voice) return;
    for (CAudioVoice*& slot : emitter->voices)
        if (slot == voice) slot = nullptr;
    voice->emitter = nullptr;
}

std::vector<CAudioGroup*>& AudioGroup_Table() { return g_groups; }
int AudioGroup_Count() { return static_cast<int>(g_groups.size()); }

CAudioGroup* AudioGroup_Get(int index) {
    if (index < 0 || index >= static_cast<int>(g_groups.size())) return nullptr;
    return g_groups[static_cast<size_t>(index)];
}

// Counts, reserves, then fills: three sounds of group 1 give a count of 3, room for 3 and a fill
// of 3. Old results are reset first, so it can be run again. A sound whose group index has no
// record joins no list.
void AudioGroup_Assign() {
    if (g_groups.empty()) return;
    for (CAudioGroup* g : g_groups) {
        g->soundCount = 0;
        g->listFill = 0;
        g->sounds.clear();
    }
    for (CSound* s : g_sounds)
        if (s)
            if (CAudioGroup* g = AudioGroup_Get(s->audioGroup)) g->soundCount++;
    for (CAudioGroup* g : g_groups) g->sounds.reserve(static_cast<size_t>(g->soundCount));
    for (CSound* s : g_sounds)
        if (s)
            if (CAudioGroup* g = AudioGroup_Get(s->audioGroup)) {
                g->sounds.push_back(s);
                g->listFill++;
            }
}

// Group 0 counts as loaded even without a record, so sounds with the default group can play when
// the group table is empty.
bool AudioGroup_IsLoaded(int index) {
    if (index == 0) return true;
    const CAudioGroup* g = AudioGroup_Get(index);
    return g && g->state == kGroupLoaded;
}

float AudioGroup_GetProgress(int index) {
    if (index == 0) return 100.0f;
    CAudioGroup* g = AudioGroup_Get(index);
    if (!g) return 0.0f;
    if (g->state == kGroupLoaded) return 100.0f;
    if (g->state != kGroupLoading) return 0.0f;
    if (!g->thread) return static_cast<float>(g->progress);
    // The load thread writes the progress under this mutex, so the value is copied while it is
    // held and converted afterwards.
    g->thread->GetMutex().Lock();
    const int progress = g->progress;
    g->thread->GetMutex().Unlock();
    return static_cast<float>(progress);
}

const char* AudioGroup_GetName(int index) {
    const CAudioGroup* g = AudioGroup_Get(index);
    return g ? g->name.c_str() : "<undefined>";
}
