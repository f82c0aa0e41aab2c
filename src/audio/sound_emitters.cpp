/*
 * Keeps the listener and the emitters as plain records and passes their values to OpenAL at
 * different moments. Listener position, velocity and orientation wait for Audio_ListenerApply, and
 * an emitter's position and velocity wait for Audio_EmitterUpdate, while pitch and falloff reach
 * the playing sources at once. An emitter's index is its slot in a shared table, and slots are
 * reused after a free. Audio_PlaySoundOn puts a voice on an emitter's list, and
 * Audio_EmitterUpdate takes it off once it has finished.
 */
#include "audio/sound_emitters.h"

#include "audio/al_interface.h"
#include "audio/sound_voices.h"
#include "core/console.h"
#include "data/ds_pools.h"

using namespace pwal;

namespace {

// There is one listener, at index 0; any other index gives null, which the callers treat as
// nothing to do.
CAudioListener* ListenerAt(int index) { return index == 0 ? Audio_Listener() : nullptr; }

// A freed emitter is still returned, since its record stays in the table; callers that need a live
// one test active themselves.
CAudioEmitter* EmitterAt(int index) {
    std::vector<CAudioEmitter*>& table = Audio_EmitterTable();
    if (index < 0 || index >= static_cast<int>(table.size())) return nullptr;
    return table[static_cast<size_t>(index)];
}

// The setters act only while the engine is on and the index is in the table.
CAudioEmitter* Settable(int index) { return Audio_Off() ? nullptr : EmitterAt(index); }

// For a sound played through Ogg the active flag alone decides, without asking the source. A
// paused source counts as audible, otherwise Audio_EmitterUpdate would drop a paused voice as
// finished.
bool Audible(const CAudioVoice* v) {
    const CSound* sound = Audio_GetSound(v->soundId);
    if (!v->active || !sound) return false;
    if (sound->PlaysThroughOgg()) return true;
    const int state = Audio_VoiceSourceState(v);
    return state == AL_PLAYING || state == AL_PAUSED;
}

}  // namespace

// Only stores the values and marks them as changed; OpenAL hears nothing until Audio_ListenerApply
// runs.
void Audio_ListenerSetPosition(int index, float x, float y, float z) {
    if (CAudioListener* l = ListenerAt(index)) {
        l->x = x, l->y = y, l->z = z;
        l->changed = 1;
    }
}

void Audio_ListenerSetVelocity(int index, float x, float y, float z) {
    if (CAudioListener* l = ListenerAt(index)) {
        l->vx = x, l->vy = y, l->vz = z;
        l->changed = 1;
    }
}

void Audio_ListenerSetOrientation(int index, float atX, float atY, float atZ, float upX, float upY, float upZ) {
    if (CAudioListener* l = ListenerAt(index)) {
        // The "at" vector comes first and the "up" vector second, the layout AL_ORIENTATION
        // expects, so the array can be passed on whole.
        const float o[6] = {atX, atY, atZ, upX, upY, upZ};
        for (int i = 0; i < 6; ++i) l->orientation[i] = o[i];
        l->changed = 1;
    }
}

// Sent to OpenAL at once, because Audio_ListenerApply does not send the gain. A negative value
// becomes 0, which OpenAL accepts where it would refuse the negative one.
void Audio_SetMasterGain(int index, float gain) {
    if (Audio_Off()) return;
    CAudioListener* l = ListenerAt(index);
    if (!l) return;
    if (gain < 0.0f) gain = 0.0f;
    l->gain = gain;
    alListenerf(AL_GAIN, gain);
}

float Audio_GetMasterGain(int index) {
    const CAudioListener* l = ListenerAt(index);
    return l ? l->gain : 0.0f;
}

int Audio_GetListenerData(int index) {
    const CAudioListener* l = ListenerAt(index);
    if (!l) return -1;
    // An entry with a null text carries its number. The count passed below must match the number
    // of rows here.
    const DsMapPair pairs[] = {{"x", l->x, nullptr},
                               {"y", l->y, nullptr},
                               {"z", l->z, nullptr},
                               {"vx", l->vx, nullptr},
                               {"vy", l->vy, nullptr},
                               {"vz", l->vz, nullptr},
                               {"lookat_x", l->orientation[0], nullptr},
                               {"lookat_y", l->orientation[1], nullptr},
                               {"lookat_z", l->orientation[2], nullptr},
                               {"up_x", l->orientation[3], nullptr},
                               {"up_y", l->orientation[4], nullptr},
                               {"up_z", l->orientation[5], nullptr}};
    return DsMap_CreateFromPairs(pairs, 12);
}

// A fixed description: the mask is 1 whatever Audio_SetDefaultListenerMask has stored.
int Audio_GetListenerInfo(int index) {
    if (index != 0) return -1;
    const DsMapPair pairs[] = {{"name", 0.0, "default"}, {"mask", 1.0, nullptr}, {"index", 0.0, nullptr}};
    return DsMap_CreateFromPairs(pairs, 3);
}

int Audio_GetListenerCount() { return 1; }
int Audio_GetDefaultListenerMask() { return Audio_State().defaultListenerMask; }
void Audio_SetDefaultListenerMask(int mask) { Audio_State().defaultListenerMask = mask; }

void Audio_ListenerApply() {
    CAudioListener* l = Audio_Listener();
    // Without a context the changed flag stays set, so the stored values can still be sent later.
    if (!l || !ALC_CurrentContext()) return;
    alListener3f(AL_POSITION, l->x, l->y, l->z);
    // alGetError also clears the error, so asking after each call ties the logged number to that
    // one setting.
    if (const int e = alGetError()) g_ErrorConsole->Output("Error setting listener position %d\n", e);
    alListener3f(AL_VELOCITY, l->vx, l->vy, l->vz);
    if (const int e = alGetError()) g_ErrorConsole->Output("Error setting listener velocity %d\n", e);
    alListenerfv(AL_ORIENTATION, l->orientation);
    if (const int e = alGetError()) g_ErrorConsole->Output("Error setting listener orientation %d\n", e);
    l->changed = 0;
}

// Takes the first slot that is not active, filling null slots on the way, and grows the table by 8
// when all are in use. With 8 active emitters the new one gets index 8, the table has 16 slots,
// and 9 to 15 stay null until they are needed.
int Audio_CreateEmitter() {
    if (Audio_Off()) return -1;
    std::vector<CAudioEmitter*>& table = Audio_EmitterTable();
    size_t slot = 0;
    for (; slot < table.size(); ++slot) {
        if (!table[slot]) table[slot] = new CAudioEmitter;
        if (!table[slot]->active) break;
    }
    if (slot == table.size()) {
        table.resize(table.size() + 8, nullptr);
        table[slot] = new CAudioEmitter;
    }
    CAudioEmitter* e = table[slot];
    // A reused slot still holds the settings of its last owner.
    e->Reset();
    e->active = 1;
    return static_cast<int>(slot);
}

// Stops the emitter's voices and marks the slot as free, but keeps the record for
// Audio_CreateEmitter to use again. A voice whose stopCountdown is already set is not stopped a
// second time.
void Audio_FreeEmitter(int index) {
    CAudioEmitter* e = Settable(index);
    if (!e) return;
    for (const CAudioVoice* v : e->voices)
        if (v && v->active && v->stopCountdown == 0 && Audio_SourceOf(v)) Audio_StopSound(v->voiceId);
    e->active = 0;
}

bool Audio_EmitterExists(int index) {
    if (Audio_State().disabled) return false;
    const CAudioEmitter* e = EmitterAt(index);
    return e && e->active;
}

void Audio_EmitterSetPosition(int index, float x, float y, float z) {
    if (CAudioEmitter* e = Settable(index)) e->x = x, e->y = y, e->z = z;
}

void Audio_EmitterSetVelocity(int index, float vx, float vy, float vz) {
    if (CAudioEmitter* e = Settable(index)) e->vx = vx, e->vy = vy, e->vz = vz;
}

// A negative gain is ignored and the old one kept, unlike the master gain, which is clamped.
// Sources already playing are not touched here.
void Audio_EmitterSetGain(int index, float gain) {
    CAudioEmitter* e = Settable(index);
    if (e && gain >= 0.0f) e->gain = gain;
}

void Audio_EmitterSetPitch(int index, float pitch) {
    CAudioEmitter* e = Settable(index);
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!e || !(pitch >= 0.0f)) return;
    e->pitch = pitch;
    for (const CAudioVoice* v : e->voices) {
        if (!v || !v->active || v->stopCountdown != 0) continue;
        const uint32_t source = Audio_SourceOf(v);
        const CSound* sound = Audio_GetSound(v->soundId);
        // The source gets the product, as in Audio_PlaySoundOn: a sound pitch of 1.5 on an emitter
        // at 2 plays at 3.
        if (source && sound) alSourcef(source, AL_PITCH, sound->pitch * pitch);
    }
}

// The values are kept for sounds started later and also sent to the voices that are audible now,
// paused ones included.
void Audio_EmitterSetFalloff(int index, float reference, float maximum, float factor) {
    CAudioEmitter* e = Settable(index);
    if (!e) return;
    e->falloffRef = reference;
    e->falloffMax = maximum;
    e->falloffFactor = factor;
    for (const CAudioVoice* v : e->voices) {
        if (!v || !Audible(v)) continue;
        const uint32_t source = Audio_SourceOf(v);
        alSourcef(source, AL_MAX_DISTANCE, maximum);
        alSourcef(source, AL_REFERENCE_DISTANCE, reference);
        alSourcef(source, AL_ROLLOFF_FACTOR, factor);
        if (const int error = alGetError()) g_ErrorConsole->Output("Error updating audio emitter %d\n", error);
    }
}

void Audio_EmitterSetListenerMask(int index, int mask) {
    if (CAudioEmitter* e = Settable(index)) e->listenerMask = mask;
}

float Audio_EmitterGetGain(int index) {
    const CAudioEmitter* e = Settable(index);
    return e ? e->gain : 0.0f;
}

// With the engine off or an index outside the table the answer is 1, the pitch that changes
// nothing; the gain getter answers 0 in the same case.
float Audio_EmitterGetPitch(int index) {
    const CAudioEmitter* e = Settable(index);
    return e ? e->pitch : 1.0f;
}

// All three outputs are written in every case, so the caller need not set them first, but none of
// the pointers may be null.
void Audio_EmitterGetPosition(int index, float* x, float* y, float* z) {
    const CAudioEmitter* e = Settable(index);
    *x = e ? e->x : 0.0f, *y = e ? e->y : 0.0f, *z = e ? e->z : 0.0f;
}

void Audio_EmitterGetVelocity(int index, float* vx, float* vy, float* vz) {
    const CAudioEmitter* e = Settable(index);
    *vx = e ? e->vx : 0.0f, *vy = e ? e->vy : 0.0f, *vz = e ? e->vz : 0.0f;
}

int Audio_EmitterGetListenerMask(int index) {
    const CAudioEmitter* e = Settable(index);
    return e ? e->listenerMask : 1;
}

// Counts the records that exist, so a freed emitter whose slot waits for reuse is included.
int Audio_CountEmitters() {
    int n = 0;
    for (const CAudioEmitter* e : Audio_EmitterTable())
        if (e) ++n;
    return n;
}

// Returns the new voice's id, 0 when the sound does not exist or its group is not loaded, and -1
// when the engine is off, the emitter is not active or no voice can be had.
int Audio_PlaySoundOn(int emitterIndex, int soundId, int loop, float priority) {
    if (Audio_Off()) return -1;
    // Takes out an error left by earlier calls, so that the later checks report only what happens
    // in this function.
    if (const int error = alGetError()) g_ErrorConsole->Output("Error prior to playing sample 2 %d\n", error);
    CAudioEmitter* e = EmitterAt(emitterIndex);
    if (!e || !e->active) {
        g_ErrorConsole->Output("Audio_PlaySound Attempting to play sound on inactive emitter %d\n", emitterIndex);
        return -1;
    }
    CSound* sound = Audio_GetSound(soundId);
    if (!sound) {
        g_ErrorConsole->Output("Error: no sound exists for soundid %d\n", soundId);
        return 0;
    }
    if (!AudioGroup_IsLoaded(sound->audioGroup)) {
        g_ErrorConsole->Output("%s: Audio Group %d is not loaded\n", Audio_GetName(soundId), sound->audioGroup);
        return 0;
    }
    CAudioVoice* v = Audio_AllocVoice(soundId, priority);
    if (!v) return -1;
    v->voiceId = Audio_NextVoiceId();
    v->soundId = soundId;
    v->loop = loop > 0 ? 1 : 0;
    v->priority = priority;
    // Gain and fade are set afresh so that nothing from an earlier use of the voice carries over.
    v->gain = 1.0f;
    v->fadeEndTime = 0;
    Audio_EmitterAddVoice(e, v);
    const uint32_t source = Audio_SourceOf(v);
    // Positions are in world space, not relative to the listener; the distance to the listener
    // then drives the falloff.
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_MAX_DISTANCE, e->falloffMax);
    alSourcei(source, AL_DISTANCE_MODEL, Audio_FalloffModelValue());
    // A sound gain of 0.5 on an emitter at 0.8 gives 0.4.
    alSourcef(source, AL_GAIN, sound->gain * e->gain);
    alSourcef(source, AL_PITCH, e->pitch * sound->pitch);
    alSourcef(source, AL_REFERENCE_DISTANCE, e->falloffRef);
    alSourcef(source, AL_ROLLOFF_FACTOR, e->falloffFactor);
    alSource3f(source, AL_POSITION, e->x, e->y, e->z);
    alSource3f(source, AL_VELOCITY, e->vx, e->vy, e->vz);
    if (const int error = alGetError()) g_ErrorConsole->Output("Error prior to playing sample %d\n", error);
    // Started only after the source is set up, so the first samples already have the right place,
    // gain and pitch. An OpenAL error is logged, but the id is returned all the same.
    Audio_StartVoice(sound, v);
    if (const int error = alGetError()) g_ErrorConsole->Output("Error playing sample %d\n", error);
    return v->voiceId;
}

// Moves the sources of audible voices along with their emitter and lets go of the finished ones.
// Emitters that are not active are skipped, so their lists stay as they are.
void Audio_EmitterUpdate() {
    for (CAudioEmitter* e : Audio_EmitterTable()) {
        if (!e || !e->active) continue;
        // Taken by reference so that a finished voice's place in the list can be set to null.
        // Nothing is erased, which keeps the loop valid.
        for (CAudioVoice*& v : e->voices) {
            if (!v) continue;
            if (Audible(v)) {
                const uint32_t source = Audio_SourceOf(v);
                alSource3f(source, AL_POSITION, e->x, e->y, e->z);
                alSource3f(source, AL_VELOCITY, e->vx, e->vy, e->vz);
                if (const int error = alGetError()) g_ErrorConsole->Output("Error updating audio emitter %d\n", error);
                continue;
            }
            // Finished: inactive without touching its source, and off the list.
            v->active = 0;
            v->stopCountdown = 0;
            v->hardStopped = 0;
            v->emitter = nullptr;
            v = nullptr;
        }
    }
}

// Voices outlive their emitter, so their back pointers are cleared before the record is deleted. A
// voice that now points to another emitter is left alone.
void Audio_FreeEmitters() {
    for (CAudioEmitter*& e : Audio_EmitterTable()) {
        if (!e) continue;
        for (CAudioVoice* v : e->voices)
            if (v && v->emitter == e) v->emitter = nullptr;
        delete e;
        e = nullptr;
    }
    Audio_EmitterTable().clear();
}

// Ids below kFirstVoiceId do not name a voice and are ignored, as is an id that Audio_FindVoice
// does not find.
void Audio_SetVoiceListenerMask(int voiceId, int mask) {
    if (Audio_Off() || voiceId < kFirstVoiceId) return;
    CAudioVoice* v = Audio_FindVoice(voiceId);
    if (!v) return;
    v->listenerMask = mask;
    alSourceSetListenerMask(Audio_SourceOf(v), mask);
}

int Audio_GetVoiceListenerMask(int voiceId) {
    if (Audio_Off() || voiceId < kFirstVoiceId) return 1;
    const CAudioVoice* v = Audio_FindVoice(voiceId);
    return v ? v->listenerMask : 1;
}
