/*
 * Reads and changes gain, pitch, length and track position for sounds and voices. An id is first
 * sorted by its range: voice ids go to one voice, lower ids to a sound record, and play-queue ids
 * to the queue's voice where a position is asked for. A gain change either takes effect at once or
 * only fills the fade fields, which Audio_AdvanceFade then works through as the tick calls it.
 * Lengths and sample rates are found on first need and kept in the sound record.
 */
#include "audio/sound_properties.h"

#include <cmath>

#include "audio/al_interface.h"
#include "audio/ogg_decoder.h"
#include "audio/ogg_players.h"
#include "audio/sound_records.h"
#include "core/console.h"

using namespace pwal;

namespace {

bool Off() { return Audio_Off(); }

uint32_t SourceOf(const CAudioVoice* v) { return Audio_SourceOf(v); }

// A voice on no emitter has gain and pitch 1.
float EmitterGain(const CAudioVoice* v) { return v->emitter ? v->emitter->gain : 1.0f; }
float EmitterPitch(const CAudioVoice* v) { return v->emitter ? v->emitter->pitch : 1.0f; }

// A voice without a source is skipped, and a voice whose sound is gone counts the sound's gain as
// 1.
void ApplyGain(const CSound* sound, const CAudioVoice* v) {
    const uint32_t source = SourceOf(v);
    if (!source) return;
    const float soundGain = sound ? sound->gain : 1.0f;
    alSourcef(source, AL_GAIN, soundGain * v->gain * EmitterGain(v));
}

// Sets a gain with its fade fields; true when the gain was applied at once.
bool SetGain(float* gain, float* startGain, float* targetGain, int64_t* startTime, int64_t* endTime, float value,
             int ms) {
    // The fade starts from the gain of this moment, so a new fade set during an old one goes on
    // without a jump. The gain itself is not touched here: 500 ms only puts the end 500,000
    // microseconds after the start.
    if (ms != 0) {
        *startGain = *gain;
        *targetGain = value;
        *startTime = static_cast<int64_t>(ALC_Now());
        // 64-bit microseconds: a long fade never wraps.
        *endTime = *startTime + static_cast<int64_t>(ms) * 1000;
        return false;
    }
    // An equal value is skipped only when no fade runs. During a fade it must go on, since
    // clearing the end time is what cancels the fade.
    if (value == *gain && *endTime == 0) return false;
    *gain = value;
    *endTime = 0;
    return true;
}

}  // namespace

void Audio_AdvanceFade(float* gain, float startGain, float targetGain, int64_t startTime, int64_t* endTime, int64_t now) {
    // An end time of 0 means that no fade is running.
    if (*endTime <= 0) return;
    // Exactly at the end the formula below already gives the target, and the fade clears itself on
    // a later call. Past this test the end lies after the start, so the span is never zero.
    if (now > *endTime) {
        *gain = targetGain;
        *endTime = 0;
        return;
    }
    // From 1.0 to 0.0 between 1,000,000 and 3,000,000, a now of 1,500,000 gives 500,000 /
    // 2,000,000, a quarter of the way, so the gain is 0.75.
    const double t = static_cast<double>(now - startTime);
    const double span = static_cast<double>(*endTime - startTime);
    *gain = static_cast<float>(startGain + (targetGain - startGain) * t / span);
}

// Gives the record's own gain, without the other factors of the product; during a fade that is the
// value of the last step. An unknown id gives 0, whereas the pitch getter gives 1.
float Audio_GetSoundGain(int id) {
    if (Off()) return 0.0f;
    if (id < kFirstVoiceId) {
        const CSound* s = Audio_GetSound(id);
        return s ? s->gain : 0.0f;
    }
    const CAudioVoice* v = Audio_FindVoice(id);
    return v ? v->gain : 0.0f;
}

float Audio_GetSoundPitch(int id) {
    if (Off()) return 1.0f;
    if (id < kFirstVoiceId) {
        const CSound* s = Audio_GetSound(id);
        return s ? s->pitch : 1.0f;
    }
    const CAudioVoice* v = Audio_FindVoice(id);
    return v ? v->pitch : 1.0f;
}

void Audio_SetSoundGain(int id, float gain, int milliseconds) {
    if (Off()) return;
    if (gain < 0.0f) gain = 0.0f;
    if (id < kFirstVoiceId) {
        CSound* s = Audio_GetSound(id);
        if (!s) return;
        // False means that there is nothing to send now: either nothing changed, or a fade was set
        // up and the tick will send its steps.
        if (!SetGain(&s->gain, &s->fadeStartGain, &s->fadeTargetGain, &s->fadeStartTime, &s->fadeEndTime, gain,
                     milliseconds))
            return;
        for (const CAudioVoice* v : Audio_Voices())
            if (v->active && v->stopCountdown == 0 && v->soundId == id) ApplyGain(s, v);
        return;
    }
    CAudioVoice* v = Audio_FindVoice(id);
    if (!v) return;
    if (SetGain(&v->gain, &v->fadeStartGain, &v->fadeTargetGain, &v->fadeStartTime, &v->fadeEndTime, gain, milliseconds))
        ApplyGain(Audio_GetSound(v->soundId), v);
}

void Audio_SetSoundPitch(int id, float pitch) {
    if (Off()) return;
    // OpenAL takes only pitches above zero, so 0 becomes 0.0039.
    pitch = pitch < 0.0039f ? 0.0039f : (pitch > 256.0f ? 256.0f : pitch);
    if (id < kFirstVoiceId) {
        CSound* s = Audio_GetSound(id);
        if (!s) return;
        s->pitch = pitch;
        for (const CAudioVoice* v : Audio_Voices())
            if (v->active && v->stopCountdown == 0 && v->soundId == id)
                if (const uint32_t source = SourceOf(v)) alSourcef(source, AL_PITCH, pitch * EmitterPitch(v));
        return;
    }
    CAudioVoice* v = Audio_FindVoice(id);
    if (!v) return;
    v->pitch = pitch;
    if (const uint32_t source = SourceOf(v)) alSourcef(source, AL_PITCH, pitch);
}

float Audio_GetSoundLength(int id) {
    if (Off()) return -1.0f;
    if (id >= kFirstVoiceId) {
        const CAudioVoice* v = Audio_FindVoice(id);
        if (!v) return -1.0f;
        // A voice has no length of its own; from here on the question is about its sound.
        id = v->soundId;
    }
    CSound* s = Audio_GetSound(id);
    if (!s) return -1.0f;
    if (s->length > 0.0f) return s->length;
    if (s->PlaysThroughOgg()) {
        Ogg_GetInfo(s);
        return s->length;
    }
    if (s->alBuffer > 0) {
        const uint32_t b = static_cast<uint32_t>(s->alBuffer);
        int size = 0, bits = 0, channels = 0, frequency = 0;
        // Clears an older error, so the check after the four queries speaks for them alone.
        alGetError();
        alGetBufferi(b, AL_SIZE, &size);
        alGetBufferi(b, AL_BITS, &bits);
        alGetBufferi(b, AL_CHANNELS, &channels);
        alGetBufferi(b, AL_FREQUENCY, &frequency);
        // Also guards the divisions: fewer than 8 bits would make the bytes per sample 0.
        if (alGetError() != 0 || channels <= 0 || bits < 8 || frequency <= 0) return -1.0f;
        // With 64,000 bytes, 2 channels and 16 bits there are 16,000 frames, which last 0.5
        // seconds at 32,000 Hz.
        const unsigned frames = static_cast<unsigned>(size) / static_cast<unsigned>(channels) /
                                (static_cast<unsigned>(bits) / 8u);
        s->length = static_cast<float>(frames) / static_cast<float>(frequency);
        return s->length;
    }
    return s->length;
}

float Audio_GetTrackPos(int id) {
    if (Off()) return 0.0f;
    const CAudioVoice* v = nullptr;
    if (id >= kFirstVoiceId) {
        v = Audio_FindVoice(id);
    } else if (id >= kQueueIdBase && id < kStreamIdBase) {
        v = Audio_FindSoundVoice(id);
    } else if (id >= 0) {
        const CSound* s = Audio_GetSound(id);
        // A sound that is not a voice has no playing position; the answer is the start position
        // kept by Audio_SetTrackPosition.
        return s ? s->startPosition : 0.0f;
    }
    if (!v) return 0.0f;
    if (!v->oggVoice) {
        float seconds = 0.0f;
        alGetSourcef(SourceOf(v), AL_SEC_OFFSET, &seconds);
        if (Audio_CheckError("Audio_GetTrackPos") != 0) return 0.0f;
        return seconds;
    }
    if (v->hardStopped) return 0.0f;
    CSound* sound = Audio_GetSound(v->soundId);
    if (!sound) return 0.0f;
    // A rate of 0 means that the stream's facts have not been read yet; the division below needs
    // them.
    if (sound->sampleRate == 0) Ogg_GetInfo(sound);
    const uint32_t source = SourceOf(v);
    int sampleOffset = 0, processed = 0, refills = 0;
    float start = 0.0f;
    alGetSourcei(source, AL_SAMPLE_OFFSET, &sampleOffset);
    if (!OggAudio_ChannelProgress(v->sourceIndex, &refills, &start) || sound->sampleRate <= 0) return 0.0f;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // One piece is 16,384 bytes of 16-bit samples: 8,192 frames in mono, 4,096 in stereo.
    const int framesPerBuffer = 16384 / ((sound->channels > 0 ? sound->channels : 1) * 2);
    // In stereo at 44,100 Hz, 4 refills with none processed and an offset of 1,000 give 17,384
    // frames, about 0.394 seconds, to which the start is added. The sum runs in 64 bits and double
    // so that long streams keep their precision.
    float position = static_cast<float>(static_cast<double>(static_cast<int64_t>(refills + processed) * framesPerBuffer +
                                                            sampleOffset) /
                                        sound->sampleRate) +
                     start;
    const float length = sound->length;
    // With a length of 10, a position of 12.5 reads 2.5 on a looping voice and 10 on any other.
    if (length > 0.0f && position > length) position = v->loop ? std::fmod(position, length) : length;
    return position;
}

void Audio_SetTrackPosition(int id, float seconds) {
    if (Off()) return;
    // Written as a negated test so that NaN becomes 0 too, not just negative values.
    if (!(seconds > 0.0f)) seconds = 0.0f;
    if (id >= kFirstVoiceId) {
        CAudioVoice* v = Audio_FindVoice(id);
        if (!v) return;
        if (v->oggVoice) {
            OggAudio_Seek(v->sourceIndex, seconds);
            return;
        }
        if (!Audio_IsVoiceAudible(v)) return;
        alSourcef(SourceOf(v), AL_SEC_OFFSET, seconds);
        Audio_CheckError("Set track position failed");
        return;
    }
    if (id >= kQueueIdBase && id < kStreamIdBase) {
        g_ErrorConsole->Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
        return;
    }
    if (id < 0) return;
    CSound* s = Audio_GetSound(id);
    // Live voices are not moved. An unknown length is -1, so no position is accepted for such a
    // sound.
    if (s && seconds < Audio_GetSoundLength(id)) s->startPosition = seconds;
}
