/*
 * Builds sounds from script buffers, strings them together in play queues and records from capture
 * devices. Audio_QueueSound makes each piece with Audio_CreateBufferSound and hangs it on the
 * source of the queue's single voice. Once a piece is processed, Audio_UnqueueProcessed takes it
 * off, frees it and posts an event naming the script buffer, so the script can fill it again. Each
 * buffer sound holds one use of its script buffer from creation to release. Recording runs the
 * other way: Audio_RecordingTick moves captured samples into new buffers and posts those.
 */
#include "audio/sound_queues.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/al_interface.h"
#include "audio/sound_voices.h"
#include "core/console.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "script/runtime_error.h"

using namespace pwal;

namespace {

// The format numbers scripts pass in; both creators refuse anything else, so AlFormat can treat
// whatever is not 8-bit as 16-bit.
constexpr int kFormatU8 = 1, kFormatS16 = 4;
constexpr int kRecordRate = 16000;

// One open capture device. Its slot in g_recorders is the recorder id that scripts get, and
// Audio_StopRecording closes the device before it deletes the record.
struct CAudioRecorder {
    int sampleRate = kRecordRate;
    int format = AL_FORMAT_MONO16;
    std::string deviceName;
    bool recording = false;
    ALCdevice* captureDevice = nullptr;
};

// Slots may be null: a stopped recorder leaves its slot empty for the next one, so the other ids
// stay put.
std::vector<CAudioRecorder*> g_recorders;
// Filled by Audio_GetRecorderCount alone. Device indexes refer to its latest list, and before the
// first call each index is refused.
std::vector<std::string> g_recorderNames;

// Modes 0 and 2 both give a mono format; only mode 1 is stereo.
int AlFormat(int format, int channelMode) {
    const bool stereo = channelMode == 1;
    if (format == kFormatU8) return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

bool IsQueueId(int id) { return id >= kQueueIdBase && id < kStreamIdBase; }

// Gives null for an id outside the queue range, past the table or in a freed slot, so callers need
// just one test.
CSound* Queue(int queueId) {
    if (!IsQueueId(queueId)) return nullptr;
    std::vector<CSound*>& queues = Audio_QueueTable();
    const size_t slot = static_cast<size_t>(queueId - kQueueIdBase);
    return slot < queues.size() ? queues[slot] : nullptr;
}

// The buffer sound holding an AL buffer (first match): its id, or -1.
int BufferSoundOf(uint32_t alBuffer) {
    const std::vector<CSound*>& table = Audio_BufferSoundTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] && static_cast<uint32_t>(table[i]->alBuffer) == alBuffer) return static_cast<int>(i) + kBufferSoundIdBase;
    return -1;
}

// The shutdown value tells the script why the piece came back: 0 from the tick, 1 when the queue
// is being freed.
void PostQueueEvent(int queueId, int bufferId, int shutdown) {
    const DsMapPair pairs[] = {{"queue_id", static_cast<double>(queueId), nullptr},
                               {"buffer_id", static_cast<double>(bufferId), nullptr},
                               {"queue_shutdown", static_cast<double>(shutdown), nullptr}};
    Async_PostEvent(DsMap_CreateFromPairs(pairs, 3), 74);
}

// Unqueues one processed piece, frees its buffer sound; the script buffer it came from, or -1.
int ReleaseOnePiece(uint32_t source) {
    uint32_t b = 0;
    alSourceUnqueueBuffers(source, 1, &b);
    const int id = BufferSoundOf(b);
    if (id < 0) return -1;
    // Read before the release, which deletes the record that holds it.
    const int scriptBuffer = Audio_GetSound(id)->sourceBuffer;
    // Comes after the unqueue, because OpenAL refuses to delete a buffer that is still attached to
    // a source.
    Audio_FreeBufferSound(id);
    return scriptBuffer;
}

}  // namespace

// All parameters are checked before anything is made, so those refusals need no clean-up. The new
// sound takes the first free slot, and its id is that slot plus kBufferSoundIdBase, so an id comes
// back into use after a release.
int Audio_CreateBufferSound(int bufferId, int format, int sampleRate, int offset, int length, int channelMode) {
    if (Audio_State().disabled) return -1;
    if (format != kFormatU8 && format != kFormatS16) {
        Code_RuntimeError("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    IBuffer* buffer = Buffer_Get(bufferId);
    if (!buffer) {
        g_ErrorConsole->Output("audio_create_buffer_sound: Invalid buffer id: %d\n", bufferId);
        return -1;
    }
    if (buffer->Type() == eBuffer_Grow) {
        g_ErrorConsole->Output("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
        return -1;
    }
    // The limit is the data written so far, not the buffer's full size.
    const int used = buffer->UsedSize();
    if (used == 0) {
        g_ErrorConsole->Output("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", bufferId);
        return -1;
    }
    sampleRate = std::clamp(sampleRate, 1000, 48000);
    if (channelMode < 0 || channelMode > 2) {
        Code_RuntimeError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (offset < 0) offset = 0;
    // A negative length, or an offset past the data with length 0, would hand the library a
    // negative size: both are refused like data that is too short.
    const int64_t end = static_cast<int64_t>(offset) + length;
    // The end was added up in 64 bits, so a large offset and length cannot wrap past this test.
    // With 1,000 bytes used, offset 600 and length 500 end at 1,100 and are refused.
    if (length < 0 || end > used || (length == 0 && offset > used)) {
        g_ErrorConsole->Output("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
                               offset, length);
        return -1;
    }
    // Length 0 asks for the rest: with 1,000 bytes used and offset 600 it becomes 400.
    if (length == 0) length = used - offset;
    std::vector<CSound*>& table = Audio_BufferSoundTable();
    size_t slot = 0;
    while (slot < table.size() && table[slot]) ++slot;
    // Grows by 16 slots at a time; slot is the first of the new ones. The new entries are null, so
    // lookups skip them.
    if (slot == table.size()) table.resize(table.size() + 16, nullptr);
    auto* sound = new CSound;
    table[slot] = sound;
    // Undoes the slot and the record. The script buffer needs nothing, as its use is counted only
    // once all has worked.
    auto fail = [&] {
        table[slot] = nullptr;
        delete sound;
        return -1;
    };
    uint32_t alBuffer = 0;
    alGenBuffers(1, &alBuffer);
    if (Audio_CheckError("Audio_CreateBufferSound(1)") != 0) return fail();
    alBufferData(alBuffer, AlFormat(format, channelMode), buffer->Data() + offset, length, sampleRate);
    if (Audio_CheckError("Audio_CreateBufferSound(2)") != 0) {
        // The library buffer exists by now but is not yet in the record, so it has to be deleted
        // by hand before fail.
        alDeleteBuffers(1, &alBuffer);
        g_ErrorConsole->Output(
            "audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
        return fail();
    }
    sound->alBuffer = static_cast<int>(alBuffer);
    sound->channels = channelMode == 1 ? 2 : 1;
    sound->sourceBuffer = bufferId;
    sound->sampleRate = sampleRate;
    const int frameBytes = (format == kFormatS16 ? 2 : 1) * sound->channels;
    // 64,000 bytes of 16-bit stereo have frames of 4 bytes, which at 16,000 Hz makes 1 second.
    sound->length = static_cast<float>(static_cast<double>(length) / (static_cast<double>(sampleRate) * frameBytes));
    // Keeps the script buffer marked as in use for as long as the sound exists;
    // Audio_FreeBufferSound gives the use back.
    buffer->AddUse();
    return static_cast<int>(slot) + kBufferSoundIdBase;
}

// Gives 1 when a sound was freed and 0 for a foreign id or an empty slot, so a second call with
// the same id does no harm while the slot is still empty.
int Audio_FreeBufferSound(int id) {
    if (id < kBufferSoundIdBase || id >= kQueueIdBase) return 0;
    std::vector<CSound*>& table = Audio_BufferSoundTable();
    const size_t slot = static_cast<size_t>(id - kBufferSoundIdBase);
    if (slot >= table.size() || !table[slot]) return 0;
    CSound* sound = table[slot];
    // The voices must let go first: the library will not delete a buffer that a source still
    // holds, and the record is about to vanish.
    for (CAudioVoice* v : Audio_Voices())
        if (v->active && v->soundId == id) Audio_StopVoice(v, true);
    if (IBuffer* buffer = Buffer_Get(sound->sourceBuffer)) {
        if (buffer->UseCount() <= 0) g_ErrorConsole->Output("Decrementing buffer ref count to less than zero\n");
        buffer->DropUse();
    }
    const uint32_t alBuffer = static_cast<uint32_t>(sound->alBuffer);
    if (sound->alBuffer > 0 && alIsBuffer(alBuffer)) alDeleteBuffers(1, &alBuffer);
    delete sound;
    table[slot] = nullptr;
    return 1;
}

// Makes just the record: the voice comes with the first piece. Format, rate and channel mode are
// fixed here and used for each piece, since OpenAL wants all buffers queued on one source to share
// a format.
int Audio_CreatePlayQueue(int format, int sampleRate, int channelMode) {
    if (channelMode < 0 || channelMode > 2) {
        Code_RuntimeError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    // The lower bound is set here and the upper one where the rate is stored: 500 becomes 1,000
    // and 96,000 becomes 48,000.
    if (sampleRate < 1000) sampleRate = 1000;
    if (format != kFormatU8 && format != kFormatS16) {
        Code_RuntimeError("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    std::vector<CSound*>& queues = Audio_QueueTable();
    size_t slot = 0;
    while (slot < queues.size() && queues[slot]) ++slot;
    if (slot == queues.size()) queues.push_back(nullptr);
    auto* q = new CSound;
    // A queue has no library buffer of its own, and -1 fails the tests for a buffer above 0.
    q->alBuffer = -1;
    q->channels = 1;
    q->length = 0.0f;
    q->sampleRate = std::min(sampleRate, 48000);
    q->queueFormat = format;
    q->queueChannelMode = channelMode;
    q->isPlayQueue = true;
    queues[slot] = q;
    g_DebugConsole->Output("create queue %d\n", static_cast<int>(slot));
    return static_cast<int>(slot) + kQueueIdBase;
}

// Gives the queue's voice id, the same for each piece while that voice lives, or -1. The piece is
// made first, so bad data never costs a voice.
int Audio_QueueSound(int queueId, int bufferId, int offset, int length) {
    if (Audio_Off()) return -1;
    CSound* q = Queue(queueId);
    if (!q) {
        g_ErrorConsole->Output("audio_queue_buffer_sound : Invalid queue id: %d\n", queueId);
        return -1;
    }
    const int piece = Audio_CreateBufferSound(bufferId, q->queueFormat, q->sampleRate, offset, length, q->queueChannelMode);
    if (piece < 0) {
        g_ErrorConsole->Output("audio_queue_buffer_sound : Invalid buffer sound id: %d\n", piece);
        return -1;
    }
    // Null for the first piece, or once the earlier voice has gone; then a voice is taken and set
    // up from scratch.
    CAudioVoice* v = Audio_FindSoundVoice(queueId);
    if (!v) {
        v = Audio_AllocVoice(queueId, 10.0f);
        if (!v) {
            // No voice will ever consume the piece: it goes now, so its buffer can be freed.
            Audio_FreeBufferSound(piece);
            return -1;
        }
        v->voiceId = Audio_NextVoiceId();
        v->soundId = queueId;
        v->gain = 1.0f;
        // Clears a fade that an earlier use of the voice may have left, which the tick would
        // otherwise carry on.
        v->fadeEndTime = 0;
        v->listenerMask = Audio_State().defaultListenerMask;
        v->loop = 0;
        v->priority = 10.0f;
        const uint32_t source = Audio_SourceOf(v);
        alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
        // The new voice's own gain is 1 and it has no emitter set here, so the queue's gain is the
        // whole product.
        alSourcef(source, AL_GAIN, q->gain);
        alSourcef(source, AL_PITCH, q->pitch);
        // Relative to the listener at distance zero, the queue sounds the same wherever the
        // listener goes.
        alSourcei(source, AL_SOURCE_RELATIVE, 1);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        alSourcei(source, AL_DISTANCE_MODEL, 0);
        q->queueVoice = v->voiceId;
    }
    const uint32_t source = Audio_SourceOf(v);
    const CSound* sound = Audio_GetSound(piece);
    if (sound && sound->alBuffer > 0) {
        const uint32_t b = static_cast<uint32_t>(sound->alBuffer);
        alSourceQueueBuffers(source, 1, &b);
        if (alGetError() != 0) g_ErrorConsole->Output("audio_queue_buffer_sound : OpenAL Error queueing buffer %d\n", b);
        // A looping source does not report its buffers as processed, so the pieces would never
        // come back.
        alSourcei(source, AL_LOOPING, 0);
    }
    if (alGetError() != 0) g_ErrorConsole->Output("audio_queue_buffer_sound : OpenAL Error playing queued sound %d\n", piece);
    return v->voiceId;
}

// Serves both the tick and the release hook, for voices of any kind. A null voice is allowed,
// which spares Audio_QueuesTick a test for queues that have none.
void Audio_UnqueueProcessed(CAudioVoice* voice, int queueId, int shutdown) {
    if (!voice) return;
    const uint32_t source = Audio_SourceOf(voice);
    // Stays 0 if the query fails, so nothing is unqueued then.
    int processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (int i = 0; i < processed; ++i) {
        const int scriptBuffer = ReleaseOnePiece(source);
        // The piece is taken off and freed either way; the event is posted just for voices that
        // play a queue.
        if (IsQueueId(voice->soundId)) PostQueueEvent(queueId, scriptBuffer, shutdown);
    }
}

// Returns the pieces to the script before the voice and the record go, so each script buffer is
// reported and loses its use. A queue without a voice holds no pieces to hand back.
int Audio_FreePlayQueue(int queueId) {
    CSound* q = Queue(queueId);
    if (!q) return 0;
    if (CAudioVoice* v = Audio_FindSoundVoice(queueId)) {
        const uint32_t source = Audio_SourceOf(v);
        // Played and stopped at once: every queued piece counts as processed.
        alSourcePlay(source);
        alSourceStop(source);
        int processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        // The release runs first, as an argument, so by the time the event is posted the piece has
        // already given up its use of the buffer.
        for (int i = 0; i < processed; ++i) PostQueueEvent(queueId, ReleaseOnePiece(source), 1);
        Audio_StopVoice(v, true);
    }
    Audio_QueueTable()[static_cast<size_t>(queueId - kQueueIdBase)] = nullptr;
    delete q;
    return 1;
}

int Audio_GetRecorderCount() {
    // The list is rebuilt on each call, so indexes from an earlier call may now mean another
    // device.
    g_recorderNames.clear();
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // The library gives names one after another, each ended by a zero, with an empty name closing
    // the list. Stepping by the length plus one lands on the next name, and a null list counts as
    // no devices.
    for (const char* p = list; p && *p; p += std::strlen(p) + 1) g_recorderNames.emplace_back(p);
    return static_cast<int>(g_recorderNames.size());
}

int Audio_GetRecorderInfo(int index) {
    const int count = static_cast<int>(g_recorderNames.size());
    if (index < 0 || index > count) {
        g_ErrorConsole->Output("audio_get_recorder_info: device %d not available\n", index);
        return -1;
    }
    // The index equal to the count has no name: nothing is read past the list.
    if (index == count) {
        g_ErrorConsole->Output("audio_get_recorder_info: device %d no longer attached\n", index);
        return -1;
    }
    const DsMapPair pairs[] = {{"name", 0.0, g_recorderNames[static_cast<size_t>(index)].c_str()},
                               {"index", static_cast<double>(index), nullptr},
                               {"data_format", 4.0, nullptr},
                               {"sample_rate", 16000.0, nullptr},
                               {"channels", 0.0, nullptr}};
    return DsMap_CreateFromPairs(pairs, 5);
}

// Takes an index into the name list but returns a recorder id, a slot in g_recorders; the two
// numbers need not agree.
int Audio_StartRecording(int deviceIndex) {
    const int count = static_cast<int>(g_recorderNames.size());
    if (deviceIndex < 0 || deviceIndex > count) {
        g_ErrorConsole->Output("audio_start_recording: device %d out of range\n", deviceIndex);
        return -1;
    }
    if (deviceIndex == count) {
        g_ErrorConsole->Output("audio_start_recording: device %d not available\n", deviceIndex);
        return -1;
    }
    const std::string& name = g_recorderNames[static_cast<size_t>(deviceIndex)];
    int found = -1;
    // Matched by name, because a rebuilt list may have given the device another index.
    for (size_t i = 0; i < g_recorders.size(); ++i)
        if (g_recorders[i] && g_recorders[i]->deviceName == name) found = static_cast<int>(i);
    if (found >= 0 && g_recorders[static_cast<size_t>(found)]->recording) {
        g_ErrorConsole->Output("audio_start_recording: device %d already recording\n", deviceIndex);
        return -1;
    }
    if (found < 0) {
        size_t slot = 0;
        while (slot < g_recorders.size() && g_recorders[slot]) ++slot;
        if (slot == g_recorders.size()) g_recorders.push_back(nullptr);
        auto* r = new CAudioRecorder;
        g_recorders[slot] = r;
        // Room for 32,000 samples, 2 seconds at 16,000 Hz; the tick has to empty it before it
        // fills up.
        r->captureDevice = alcCaptureOpenDevice(name.c_str(), kRecordRate, AL_FORMAT_MONO16, 32000);
        Audio_CheckError("alcCaptureOpenDevice");
        if (!r->captureDevice) {
            // The slot is cleared before the delete, so no later loop over the recorders meets a
            // dead pointer.
            g_recorders[slot] = nullptr;
            delete r;
            g_ErrorConsole->Output("audio_start_recording : Unable to open recording device '%s'\n", name.c_str());
            return -1;
        }
        r->sampleRate = kRecordRate;
        r->format = AL_FORMAT_MONO16;
        r->deviceName = name;
        found = static_cast<int>(slot);
    }
    CAudioRecorder* r = g_recorders[static_cast<size_t>(found)];
    alcCaptureStart(r->captureDevice);
    Audio_CheckError("alcCaptureStart");
    r->recording = true;
    return found;
}

// Samples still waiting in the device are not posted; they go when it closes.
int Audio_StopRecording(int recorder) {
    CAudioRecorder* r =
        recorder >= 0 && recorder < static_cast<int>(g_recorders.size()) ? g_recorders[static_cast<size_t>(recorder)] : nullptr;
    if (!r || !r->recording) {
        g_ErrorConsole->Output("audio_stop_recording : recorder %d is not currently recording\n", recorder);
        return -1;
    }
    alcCaptureStop(r->captureDevice);
    alcCaptureCloseDevice(r->captureDevice);
    g_recorders[static_cast<size_t>(recorder)] = nullptr;
    delete r;
    return 0;
}

void Audio_RecordingTick() {
    for (size_t i = 0; i < g_recorders.size(); ++i) {
        CAudioRecorder* r = g_recorders[i];
        if (!r || !r->recording) continue;
        int samples = 0;
        alcGetIntegerv(r->captureDevice, ALC_CAPTURE_SAMPLES, 1, &samples);
        // Waits for more than a tenth of a second, so events stay few: at 16,000 Hz, 1,600 samples
        // are left for later and 1,601 are taken.
        if (samples <= 0 || static_cast<double>(samples) / r->sampleRate <= 0.1) continue;
        // Two bytes for each 16-bit mono sample: 1,601 samples need 3,202 bytes.
        const int bytes = 2 * samples;
        const int id = Buffer_Create(bytes, eBuffer_Fast, 1);
        IBuffer* buffer = Buffer_Get(id);
        // Nothing has been read from the device yet, so the samples wait there for the next tick.
        if (!buffer) continue;
        // Writes past the buffer's own bookkeeping, so the used size has to be set by hand
        // afterwards.
        alcCaptureSamples(r->captureDevice, buffer->Data(), samples);
        buffer->SetUsedSize(std::min(bytes, buffer->Size()));
        const DsMapPair pairs[] = {{"buffer_id", static_cast<double>(id), nullptr},
                                   {"channel_index", static_cast<double>(i), nullptr},
                                   {"data_len", static_cast<double>(bytes), nullptr}};
        // The buffer id is passed along besides being in the map, so the event queue knows which
        // buffer belongs to the event.
        Async_PostEventWithBuffer(DsMap_CreateFromPairs(pairs, 3), id, 73);
    }
}

void Audio_QueuesTick() {
    const std::vector<CSound*>& queues = Audio_QueueTable();
    for (size_t i = 0; i < queues.size(); ++i) {
        if (!queues[i]) continue;
        const int queueId = static_cast<int>(i) + kQueueIdBase;
        Audio_UnqueueProcessed(Audio_FindSoundVoice(queueId), queueId, 0);
    }
}

void Audio_StopAllRecorders() {
    // Stopping a recorder empties its slot without shrinking the table, so the index stays valid;
    // the table is cleared afterwards.
    for (size_t i = 0; i < g_recorders.size(); ++i)
        if (g_recorders[i]) Audio_StopRecording(static_cast<int>(i));
    g_recorders.clear();
}

// With this hook, processed pieces also come back when a voice is released, not just from the
// tick. Audio_CreateSources sets it each time.
void Audio_InstallQueueHooks() { Audio_SetReleaseHook(Audio_UnqueueProcessed); }
