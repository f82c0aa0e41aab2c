/*
 * Implements an OpenAL-style interface over plain linked lists: a context owns its buffers and
 * sources, and calls find them by walking those lists for an id. An entry point builds a Locked,
 * looks up its object, checks the arguments and then changes fields that the mixer reads later, so
 * the calls themselves produce no sound. Failures go through ALC_SetError into a per-thread latch
 * that alGetError empties. A buffer carries its own queue links and can sit in one source's queue
 * at a time, so freeing or refilling it first detaches it from the sources. Sound starts once a
 * context is current, a buffer has data, a source holds that buffer, and the source is played.
 */
#include "audio/al_interface.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/al_mixer.h"
#include "core/clock.h"
#include "core/memory_manager.h"
#include "core/number_cast.h"

namespace pwal {
namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// context that was built before it was published.
std::atomic<ALCcontext*> g_current{nullptr};
// Each thread reads the errors of its own calls: a load thread that clears the latch around
// its buffer calls neither takes the main thread's error nor loses its own to another thread.
thread_local int t_latch = 0;
// Relaxed order is enough for this time and the next: each is a number on its own and publishes no
// other data.
std::atomic<uint64_t> g_previousMix{0};
std::atomic<uint64_t> g_engineFrameTime{0};
std::atomic<ALC_ClockFn> g_clock{nullptr};

// The current context with its "ALC" mutex held for the scope; null when there is none.
class Locked {
public:
    Locked() : m_context(g_current.load(std::memory_order_acquire)) {
        // With no current context nothing is locked, so callers must test the object before they
        // use the arrow operator.
        if (m_context) m_context->mutex->Lock();
    }
    ~Locked() {
        if (m_context) m_context->mutex->Unlock();
    }
    // A copy would unlock the same mutex a second time when it is destroyed.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ALCcontext* get() const { return m_context; }
    explicit operator bool() const { return m_context != nullptr; }
    ALCcontext* operator->() const { return m_context; }

private:
    // Kept from construction, so the destructor unlocks the mutex that was locked even if another
    // context has been made current in between.
    ALCcontext* m_context;
};

// Gates alBufferData to mono and stereo. FormatChannels and FormatBytesPerSample also know the 4,
// 6, 7 and 8 channel layouts, but those are refused as buffer data.
bool IsMixableFormat(int format) {
    switch (format) {
        case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32:
        case AL_FORMAT_MONO_DOUBLE_EXT: case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16:
        case AL_FORMAT_STEREO_FLOAT32: case AL_FORMAT_STEREO_DOUBLE_EXT:
            return true;
        default:
            return false;
    }
}

bool IdAmong(uint32_t id, int n, const uint32_t* ids) {
    for (int i = 0; i < n; ++i)
        if (ids[i] == id) return true;
    return false;
}

// The buffer must already be in this source's queue. Only links change here, so the caller has to
// correct buffersQueued and buffersProcessed. Clearing queueOwner is what lets
// alSourceQueueBuffers accept the buffer again.
void UnlinkFromQueue(ALsource_struct* s, ALbuffer_struct* b) {
    if (b->queuePrev) b->queuePrev->queueNext = b->queueNext; else s->queueHead = b->queueNext;
    if (b->queueNext) b->queueNext->queuePrev = b->queuePrev; else s->queueTail = b->queuePrev;
    b->queueNext = b->queuePrev = nullptr;
    b->queueOwner = nullptr;
}

// A buffer about to be freed or given new data leaves every source that holds it, current or
// queued, and such a source stops: the mixer must never read freed memory or past new frames.
void DetachFromSource(ALsource_struct* s, ALbuffer_struct* b) {
    bool held = false;
    if (b->queueOwner == s) {
        // Buffers ahead of the current one in the queue are the processed ones.
        bool processed = false;
        // A buffer is processed if the current one comes later in the queue. With A, B, C queued,
        // C current and 2 processed, removing A walks to B and then C, finds it, and leaves 2
        // queued and 1 processed. With B current and 1 processed, removing C finds nothing after
        // it, so the processed count stays 1.
        if (s->current && s->current != b) {
            for (ALbuffer_struct* q = b->queueNext; q; q = q->queueNext)
                if (q == s->current) { processed = true; break; }
        } else if (!s->current) {
            processed = s->buffersProcessed > 0;
        }
        // Must follow the walk above, because unlinking clears the queueNext pointer the walk
        // starts from.
        UnlinkFromQueue(s, b);
        s->buffersQueued--;
        if (processed && s->buffersProcessed > 0) s->buffersProcessed--;
        if (s->buffersProcessed > s->buffersQueued) s->buffersProcessed = s->buffersQueued;
        held = true;
    }
    // Tested apart from the queue, since a buffer set through AL_BUFFER can be current without
    // being queued.
    if (s->current == b) {
        s->current = nullptr;
        held = true;
    }
    if (held) {
        s->state = AL_STOPPED;
        s->position_frames = 0;
        s->fraction = 0;
    }
}

void DetachEverywhere(ALCcontext* c, ALbuffer_struct* b) {
    for (ALsource_struct* s = c->sourceHead; s; s = s->next) DetachFromSource(s, b);
    // Deleted sources wait in freeSources with their buffer pointers still set and can be handed
    // out again by alGenSources, so they must let go of the buffer too.
    for (ALsource_struct* s = c->freeSources; s; s = s->next) DetachFromSource(s, b);
}

// Bit 0 of flags marks sample data the buffer owns; without it the memory stays the caller's.
// Nothing is unlinked here, so list and queue pointers to the buffer must already be gone or be
// about to go with the context.
void FreeBuffer(ALbuffer_struct* b) {
    if ((b->flags & 1) && b->data) MemoryManager::Free(const_cast<void*>(b->data));
    if (b->name) MemoryManager::Free(b->name);
    delete b;
}

// A NaN fails both comparisons and so counts as out of range.
bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }

// A non-negative offset in frames; one past every frame a source holds stays at the last count.
uint32_t FrameOffset(double frames) { return frames < 4294967295.0 ? static_cast<uint32_t>(frames) : UINT32_MAX; }

}  // namespace

// Returns 0 for a format it does not know, so a caller that divides by a size built from this must
// reject such formats first.
int FormatChannels(int format) {
    switch (format) {
        case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_MONO_DOUBLE_EXT:
            return 1;
        case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32:
        case AL_FORMAT_STEREO_DOUBLE_EXT:
            return 2;
        case AL_FORMAT_QUAD8_LOKI: case AL_FORMAT_QUAD16_LOKI: case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16:
        case AL_FORMAT_QUAD32:
            return 4;
        case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: return 6;
        case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: return 7;
        case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: return 8;
        default: return 0;
    }
}

int FormatBytesPerSample(int format) {
    switch (format) {
        case AL_FORMAT_MONO8: case AL_FORMAT_STEREO8: case AL_FORMAT_QUAD8_LOKI: case AL_FORMAT_QUAD8:
        case AL_FORMAT_51CHN8: case AL_FORMAT_61CHN8: case AL_FORMAT_71CHN8:
            return 1;
        case AL_FORMAT_MONO16: case AL_FORMAT_STEREO16: case AL_FORMAT_QUAD16_LOKI: case AL_FORMAT_QUAD16:
        case AL_FORMAT_51CHN16: case AL_FORMAT_61CHN16: case AL_FORMAT_71CHN16:
            return 2;
        case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_STEREO_FLOAT32: case AL_FORMAT_QUAD32:
        case AL_FORMAT_51CHN32: case AL_FORMAT_61CHN32: case AL_FORMAT_71CHN32:
            return 4;
        case AL_FORMAT_MONO_DOUBLE_EXT: case AL_FORMAT_STEREO_DOUBLE_EXT: return 8;
        default: return 0;
    }
}

ALCcontext_struct::ALCcontext_struct() : mutex(new CMutex("ALC")) {}

ALCcontext* ALC_CurrentContext() { return g_current.load(std::memory_order_acquire); }

void ALC_SetError(ALCcontext* context, int error) {
    // The context keeps the latest error from whichever thread set it, while the latch serves the
    // calling thread alone. A null context still sets the latch.
    if (context) context->lastError = error;
    t_latch = error;
}

uint64_t ALC_PreviousMixTime() { return g_previousMix.load(std::memory_order_relaxed); }
void ALC_SetPreviousMixTime(uint64_t micros) { g_previousMix.store(micros, std::memory_order_relaxed); }
uint64_t ALC_EngineFrameTime() { return g_engineFrameTime.load(std::memory_order_relaxed); }
void ALC_SetEngineFrameTime(uint64_t micros) { g_engineFrameTime.store(micros, std::memory_order_relaxed); }

void ALC_SetClock(ALC_ClockFn clock) { g_clock.store(clock, std::memory_order_release); }
uint64_t ALC_Now() {
    // Loaded once into a local, so a concurrent ALC_SetClock(nullptr) cannot slip in between the
    // test and the call.
    ALC_ClockFn clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : Timer_GetMicroseconds();
}

ALbuffer_struct* ALC_FindBuffer(ALCcontext* context, uint32_t id) {
    if (!context || id == 0) return nullptr;
    for (ALbuffer_struct* b = context->bufferHead; b; b = b->listNext)
        if (b->id == id) return b;
    return nullptr;
}

// Only the live list is searched, so the id of a deleted source finds nothing until alGenSources
// hands that source out again.
ALsource_struct* ALC_FindSource(ALCcontext* context, uint32_t id) {
    if (!context) return nullptr;
    for (ALsource_struct* s = context->sourceHead; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

const char* ALC_GetConfigValue(const char*, const char*, const char* def) { return def; }
int ALC_GetConfigValueBool(const char*, const char*, int def) { return def; }
float ALC_GetConfigValueFloat(const char*, const char*, float def) { return def; }

// ---- context ----

ALCcontext* alcCreateContext(ALCdevice* device, const int*) {
    // The attribute list is ignored, and the new context is not current until
    // alcMakeContextCurrent is called.
    ALCcontext* c = new ALCcontext;
    c->device = device;
    return c;
}

void alcDestroyContext(ALCcontext* context) {
    if (!context) return;
    // The mixer holds the gate for each block, so once it is ours no block reads the context.
    std::lock_guard<std::mutex> gate(ALu_MixGate());
    // The exchange clears the current context only if it is this one, so destroying another
    // context leaves the current one in place. It needs a local copy because a failed exchange
    // overwrites its expected value.
    ALCcontext* expected = context;
    g_current.compare_exchange_strong(expected, nullptr);
    // The mix gate is taken before this mutex. Code that needs both must keep that order, or two
    // threads can each wait for the other.
    context->mutex->Lock();
    for (ALsource_struct* s = context->sourceHead; s;) {
        ALsource_struct* next = s->next;
        delete s;
        s = next;
    }
    // alDeleteSources only parks sources on this list, so their memory is released here.
    for (ALsource_struct* s = context->freeSources; s;) {
        ALsource_struct* next = s->next;
        delete s;
        s = next;
    }
    // The sources are gone by now, so buffers can be freed without detaching them first.
    for (ALbuffer_struct* b = context->bufferHead; b;) {
        ALbuffer_struct* next = b->listNext;
        FreeBuffer(b);
        b = next;
    }
    // The mutex has to be unlocked before it is deleted, and the context that points to it goes
    // last.
    context->mutex->Unlock();
    delete context->mutex;
    delete context;
}

// Null is accepted and leaves no context current; calls that go through Locked then do nothing.
// The previous context is not destroyed.
bool alcMakeContextCurrent(ALCcontext* context) {
    g_current.store(context, std::memory_order_release);
    return true;
}

ALCcontext* alcGetCurrentContext() { return ALC_CurrentContext(); }
ALCdevice* alcGetContextsDevice(ALCcontext* context) { return context ? context->device : nullptr; }
// Unlike alGetError, reading the device's error does not clear it. A null device answers 0.
int alcGetError(ALCdevice* device) { return device ? device->lastError : 0; }

int alGetError() {
    const int error = t_latch;
    t_latch = 0;
    return error;
}

// ---- buffers ----

void alGenBuffers(int n, uint32_t* ids) {
    Locked c;
    if (!c || n <= 0 || !ids) return;
    for (int i = 0; i < n; ++i) {
        ALbuffer_struct* b = new ALbuffer_struct;
        // Buffer ids count upward and are not recycled on deletion, unlike source ids.
        b->id = c->nextBufferId++;
        b->listPrev = c->bufferTail;
        if (c->bufferTail) c->bufferTail->listNext = b; else c->bufferHead = b;
        c->bufferTail = b;
        ids[i] = b->id;
    }
}

void alDeleteBuffers(int n, const uint32_t* ids) {
    Locked c;
    if (!c || n <= 0 || !ids) return;
    // Walks the buffers rather than the ids, so an id listed twice or naming nothing does no harm
    // and sets no error.
    for (ALbuffer_struct* b = c->bufferHead; b;) {
        // Saved first, because the buffer may be freed before the loop moves on.
        ALbuffer_struct* next = b->listNext;
        if (IdAmong(b->id, n, ids)) {
            // Must come before FreeBuffer, while the queue links in the buffer can still be read.
            DetachEverywhere(c.get(), b);
            if (b->listPrev) b->listPrev->listNext = b->listNext; else c->bufferHead = b->listNext;
            if (b->listNext) b->listNext->listPrev = b->listPrev; else c->bufferTail = b->listPrev;
            FreeBuffer(b);
        }
        b = next;
    }
}

void alBufferData(uint32_t buffer, int format, const void* data, int size, int frequency) {
    Locked c;
    if (!c) return;
    ALbuffer_struct* b = ALC_FindBuffer(c.get(), buffer);
    if (!b) return ALC_SetError(c.get(), AL_INVALID_NAME);
    if (size < 1) return ALC_SetError(c.get(), AL_INVALID_VALUE);
    // Comes before the frame size is used, so an unknown format never reaches the remainder below,
    // which divides by it.
    if (!IsMixableFormat(format)) return ALC_SetError(c.get(), AL_INVALID_ENUM);
    const int frameSize = FormatFrameSize(format);
    // Only whole frames are accepted. A 16-bit stereo frame is 2 channels of 2 bytes, so 4,410
    // bytes leave a remainder of 2 and are refused, while 4,408 bytes make 1,102 frames.
    if (size % frameSize != 0) return ALC_SetError(c.get(), AL_INVALID_VALUE);
    // A rate below 1 would leave a source at position 0 for ever and divide the seconds offset.
    if (frequency < 1 || !data) return ALC_SetError(c.get(), AL_INVALID_VALUE);
    // All checks are done by this point, so a refused call leaves the old data and the sources
    // playing it untouched.
    DetachEverywhere(c.get(), b);
    // Owned data is released unless the caller passes the same pointer again, which would
    // otherwise be freed just before being stored.
    if ((b->flags & 1) && b->data && b->data != data) MemoryManager::Free(const_cast<void*>(b->data));
    // Ownership does not carry over, even for the same pointer: alBufferOwnData must be called
    // again after each alBufferData.
    b->flags &= ~1u;
    b->data = data;
    b->size = size;
    b->format = format;
    b->frequency = frequency;
    b->frameSize = frameSize;
    b->frameCount = static_cast<uint32_t>(size / frameSize);
    b->loopStart = 0;
}

void alGetBufferi(uint32_t buffer, int param, int* out) {
    Locked c;
    if (!c) return;
    ALbuffer_struct* b = ALC_FindBuffer(c.get(), buffer);
    if (!b) return ALC_SetError(c.get(), AL_INVALID_NAME);
    if (!out) return ALC_SetError(c.get(), AL_INVALID_VALUE);
    switch (param) {
        case AL_FREQUENCY: *out = b->frequency; break;
        // Bits of one channel's sample, not of a frame: 16-bit stereo answers 16.
        case AL_BITS: *out = FormatBytesPerSample(b->format) * 8; break;
        case AL_CHANNELS: *out = FormatChannels(b->format); break;
        case AL_SIZE: *out = b->size; break;
        default: ALC_SetError(c.get(), AL_INVALID_ENUM); break;
    }
}

// An unknown id is an ordinary false here and sets no error.
bool alIsBuffer(uint32_t buffer) {
    Locked c;
    return c && ALC_FindBuffer(c.get(), buffer) != nullptr;
}

// Hands the sample memory to the buffer, which later releases it with MemoryManager::Free, so the
// data must have been allocated there.
void alBufferOwnData(uint32_t buffer) {
    Locked c;
    // Needs no test of the lock object: ALC_FindBuffer answers null for a null context.
    if (ALbuffer_struct* b = ALC_FindBuffer(c.get(), buffer)) b->flags |= 1;
}

void alBufferSetName(uint32_t buffer, const char* name) {
    Locked c;
    ALbuffer_struct* b = ALC_FindBuffer(c.get(), buffer);
    if (!b) return;
    if (b->name) MemoryManager::Free(b->name);
    // The copy is released through MemoryManager here and in FreeBuffer, so whatever makes it must
    // allocate there. A null name just removes the old one.
    b->name = name ? tw_strdup(name) : nullptr;
}

// ---- sources ----

void alGenSources(int n, uint32_t* ids) {
    Locked c;
    if (!c || n <= 0 || !ids) return;
    for (int i = 0; i < n; ++i) {
        // A recycled source keeps the id it had before, so an id held since its deletion names it
        // again. Only a newly allocated source takes the next number.
        ALsource_struct* s = c->freeSources;
        if (s) {
            c->freeSources = s->next;
        } else {
            s = new ALsource_struct;
            s->id = c->nextSourceId++;
        }
        s->next = nullptr;
        s->prev = c->sourceTail;
        if (c->sourceTail) c->sourceTail->next = s; else c->sourceHead = s;
        c->sourceTail = s;
        ids[i] = s->id;
    }
}

void alDeleteSources(int n, const uint32_t* ids) {
    Locked c;
    if (!c || n <= 0 || !ids) return;
    for (ALsource_struct* s = c->sourceHead; s;) {
        // Read before the unlinking below, which points next into the free list.
        ALsource_struct* next = s->next;
        if (IdAmong(s->id, n, ids)) {
            if (s->prev) s->prev->next = s->next; else c->sourceHead = s->next;
            if (s->next) s->next->prev = s->prev; else c->sourceTail = s->prev;
            s->prev = nullptr;
            // The free list is singly linked through next, and the last source deleted is the
            // first reused.
            s->next = c->freeSources;
            c->freeSources = s;
        }
        s = next;
    }
}

void alSourcef(uint32_t source, int param, float value) {
    Locked c;
    if (!c) return;
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return;
    // Writes the field only when the check passes, so a refused value leaves the old one. The
    // checks are written as what must hold, which makes a NaN fail them.
    auto set = [&](float* field, bool ok) {
        if (ok) *field = value; else ALC_SetError(c.get(), AL_INVALID_VALUE);
    };
    switch (param) {
        case AL_CONE_INNER_ANGLE: set(&s->coneInner, InRange(value, 0, 360)); break;
        case AL_CONE_OUTER_ANGLE: set(&s->coneOuter, InRange(value, 0, 360)); break;
        case AL_PITCH:
            // Zero is accepted but stored as 0.001, so this call never leaves a pitch of zero;
            // -0.5 is an error.
            if (value >= 0) s->pitch = value < 0.001f ? 0.001f : value;
            else ALC_SetError(c.get(), AL_INVALID_VALUE);
            break;
        // Gain has no upper limit, while the minimum and maximum gains must lie between 0 and 1.
        case AL_GAIN: set(&s->gain, value >= 0); break;
        case AL_MIN_GAIN: set(&s->minGain, InRange(value, 0, 1)); break;
        case AL_MAX_GAIN: set(&s->maxGain, InRange(value, 0, 1)); break;
        case AL_REFERENCE_DISTANCE: set(&s->referenceDistance, value >= 0); break;
        case AL_ROLLOFF_FACTOR: set(&s->rolloff, value >= 0); break;
        case AL_CONE_OUTER_GAIN: set(&s->coneOuterGain, InRange(value, 0, 1)); break;
        case AL_MAX_DISTANCE: set(&s->maxDistance, value >= 0); break;
        case AL_SOURCE_DOPPLER_FACTOR: set(&s->dopplerFactor, InRange(value, 0, 1)); break;
        // Seconds become frames at the current buffer's rate: 1.5 at 44,100 Hz gives frame 66,150.
        case AL_SEC_OFFSET:
            // Written as a negated comparison so that a NaN is refused along with negative values.
            if (!(value >= 0)) { ALC_SetError(c.get(), AL_INVALID_VALUE); break; }
            // Without a current buffer there is no rate to count seconds in: no effect.
            if (s->current) s->position_frames = FrameOffset(value * static_cast<float>(s->current->frequency));
            break;
        case AL_SAMPLE_OFFSET:
            if (!(value >= 0)) { ALC_SetError(c.get(), AL_INVALID_VALUE); break; }
            s->position_frames = FrameOffset(value);
            break;
        case AL_BYTE_OFFSET:
            if (!(value >= 0)) ALC_SetError(c.get(), AL_INVALID_VALUE);
            break;
        default: ALC_SetError(c.get(), AL_INVALID_ENUM); break;
    }
}

void alSourcei(uint32_t source, int param, int value) {
    Locked c;
    if (!c) return;
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return;
    switch (param) {
        case AL_SOURCE_RELATIVE:
        case AL_LOOPING:
            if (value != 0 && value != 1) { ALC_SetError(c.get(), AL_INVALID_VALUE); break; }
            (param == AL_LOOPING ? s->looping : s->relative) = value;
            break;
        case AL_BUFFER:
            // A playing or paused source refuses a new buffer; stop it first.
            if (s->state != AL_STOPPED && s->state != AL_INITIAL) { ALC_SetError(c.get(), AL_INVALID_VALUE); break; }
            // Zero and an unknown id both give null here, so an unknown id clears the buffer
            // without an error.
            s->current = ALC_FindBuffer(c.get(), static_cast<uint32_t>(value));
            if (s->current) {
                s->position_frames = s->current->loopStart;
            } else {
                s->position_frames = 0;
                // The queue itself stays linked. With the count back at 0, the next
                // alSourceQueueBuffers call picks the head of the queue as current.
                s->buffersProcessed = 0;
            }
            break;
        // Stored unchecked, unlike the context-wide model in alDistanceModel.
        case AL_DISTANCE_MODEL: s->distanceModel = value; break;
        case AL_SOURCE_NON_SPATIAL: s->nonSpatial = value != 0; break;
        default: ALC_SetError(c.get(), AL_INVALID_ENUM); break;
    }
}

void alSource3f(uint32_t source, int param, float x, float y, float z) {
    Locked c;
    if (!c) return;
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return;
    // Selects the three-float array to fill; a parameter that matches none of them leaves null and
    // becomes an error before anything is written.
    float* field = param == AL_POSITION ? s->position
                 : param == AL_DIRECTION ? s->direction
                 : param == AL_VELOCITY ? s->velocity : nullptr;
    if (!field) return ALC_SetError(c.get(), AL_INVALID_ENUM);
    field[0] = x;
    field[1] = y;
    field[2] = z;
}

namespace {
// The float value of a readable property; false for a parameter that is not one.
bool ReadFloat(const ALsource_struct* s, int param, float* out) {
    // Playback offsets have meaning only for a playing or paused source; in other states they read
    // as 0.
    const bool live = s->state == AL_PLAYING || s->state == AL_PAUSED;
    switch (param) {
        case AL_CONE_INNER_ANGLE: *out = s->coneInner; return true;
        case AL_CONE_OUTER_ANGLE: *out = s->coneOuter; return true;
        case AL_PITCH: *out = s->pitch; return true;
        // Reads appliedGain, not the gain field alSourcef writes, so the answer can differ from
        // the value last set.
        case AL_GAIN: *out = s->appliedGain; return true;
        case AL_MIN_GAIN: *out = s->minGain; return true;
        case AL_MAX_GAIN: *out = s->maxGain; return true;
        case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return true;
        case AL_ROLLOFF_FACTOR: *out = s->rolloff; return true;
        case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return true;
        case AL_MAX_DISTANCE: *out = s->maxDistance; return true;
        case AL_SOURCE_DOPPLER_FACTOR: *out = s->dopplerFactor; return true;
        // Frame 22,050 of a 44,100 Hz buffer reads as 0.5 seconds. Without a current buffer the
        // division is skipped.
        case AL_SEC_OFFSET:
            *out = live && s->current ? static_cast<float>(s->position_frames) / static_cast<float>(s->current->frequency) : 0.0f;
            return true;
        case AL_SAMPLE_OFFSET: *out = live ? static_cast<float>(s->position_frames) : 0.0f; return true;
        case AL_BYTE_OFFSET: *out = 0.0f; return true;
        default: return false;
    }
}

// A float property read as an integer: not a number is 0, as the audio library answers, where
// Num_ClampI32 would give the lowest integer.
int TruncateToInt(float v) { return v == v ? Num_ClampI32(v) : 0; }
}  // namespace

void alGetSourcef(uint32_t source, int param, float* out) {
    Locked c;
    if (!c) return;
    // Checked before the lookup, so a null pointer reports AL_INVALID_VALUE even when the id is
    // also wrong.
    if (!out) return ALC_SetError(c.get(), AL_INVALID_VALUE);
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return ALC_SetError(c.get(), AL_INVALID_NAME);
    if (!ReadFloat(s, param, out)) ALC_SetError(c.get(), AL_INVALID_ENUM);
}

void alGetSourcei(uint32_t source, int param, int* out) {
    Locked c;
    if (!c) return;
    if (!out) return ALC_SetError(c.get(), AL_INVALID_VALUE);
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return ALC_SetError(c.get(), AL_INVALID_NAME);
    float f = 0;
    switch (param) {
        case AL_SOURCE_RELATIVE: *out = s->relative; return;
        case AL_LOOPING: *out = s->looping; return;
        // Answers whether a buffer is current, as 1 or 0, not the buffer's id.
        case AL_BUFFER: *out = s->current ? 1 : 0; return;
        case AL_SOURCE_STATE: *out = s->state; return;
        case AL_BUFFERS_QUEUED: *out = s->buffersQueued; return;
        case AL_BUFFERS_PROCESSED: *out = s->buffersProcessed; return;
        case AL_SOURCE_TYPE: *out = s->sourceType; return;
        case AL_DISTANCE_MODEL: *out = s->distanceModel; return;
        case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR:
        case AL_MAX_DISTANCE: case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET:
        case AL_SOURCE_DOPPLER_FACTOR:
            // The result is ignored because ReadFloat handles each parameter listed above. A case
            // added here but not there would answer 0 with no error.
            ReadFloat(s, param, &f);
            *out = TruncateToInt(f);
            return;
        default: ALC_SetError(c.get(), AL_INVALID_ENUM); return;
    }
}

namespace {
// Leaves position_frames alone, so a paused source resumes where it was and an offset set
// beforehand still counts when alSourcePlay is used.
void Play(ALCcontext* c, ALsource_struct* s) {
    s->state = AL_PLAYING;
    // Overwrites the source's mask with the context's, so alSourceSetListenerMask has to be called
    // after playing to have an effect.
    s->listenerMask = c->nextListenerMask;
    // Sources started within one engine frame get the same start time, however far apart the calls
    // are.
    s->startTime = ALC_EngineFrameTime();
    s->firstMix = true;
    s->delayedFrames = 0;
}
}  // namespace

void alSourcePlay(uint32_t source) {
    Locked c;
    if (!c) return;
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return ALC_SetError(c.get(), AL_INVALID_NAME);
    Play(c.get(), s);
}

void alSourcePlayv(int n, const uint32_t* ids) {
    Locked c;
    if (!c || n <= 0 || !ids) return;
    for (int i = 0; i < n; ++i) {
        ALsource_struct* s = ALC_FindSource(c.get(), ids[i]);
        // One bad id sets the error but does not keep the remaining sources from starting.
        if (!s) { ALC_SetError(c.get(), AL_INVALID_NAME); continue; }
        // Unlike alSourcePlay, this rewinds a source that is not paused, so a playing one starts
        // over and an offset set while stopped is lost.
        if (s->state != AL_PAUSED) {
            s->position_frames = 0;
            s->fraction = 0;
        }
        Play(c.get(), s);
    }
}

void alSourcePause(uint32_t source) {
    Locked c;
    if (!c) return;
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return ALC_SetError(c.get(), AL_INVALID_NAME);
    s->state = AL_PAUSED;
}

void alSourceStop(uint32_t source) {
    Locked c;
    if (!c) return;
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return ALC_SetError(c.get(), AL_INVALID_NAME);
    s->state = AL_STOPPED;
    // Marks the whole queue as played so the caller can take all of it back at once: with 4 queued
    // and 1 processed, 4 can be unqueued after a stop.
    s->buffersProcessed = s->buffersQueued;
}

void alSourceQueueBuffers(uint32_t source, int n, const uint32_t* ids) {
    Locked c;
    if (!c) return;
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return ALC_SetError(c.get(), AL_INVALID_NAME);
    if (n <= 0 || !ids) return;
    for (int i = 0; i < n; ++i) {
        // An unknown or already queued buffer is skipped without an error and the rest still join,
        // so fewer than n may be added.
        ALbuffer_struct* b = ALC_FindBuffer(c.get(), ids[i]);
        // The links live in the buffer: one already in a queue cannot join another.
        if (!b || b->queueOwner) continue;
        b->queuePrev = s->queueTail;
        b->queueNext = nullptr;
        if (s->queueTail) s->queueTail->queueNext = b; else s->queueHead = b;
        s->queueTail = b;
        b->queueOwner = s;
        s->buffersQueued++;
    }
    // The queue keeps the played buffers at its head until they are unqueued, so a source that
    // ran dry takes the first buffer not yet processed: the played head would be heard again,
    // or, once unqueued, leave a source that plays with no buffer.
    if (!s->current) {
        ALbuffer_struct* b = s->queueHead;
        // With A and B played and C just added, the count of 2 steps past A and B to C. If every
        // queued buffer has been processed, the walk runs off the end and current stays null.
        for (int i = 0; i < s->buffersProcessed && b; ++i) b = b->queueNext;
        s->current = b;
    }
}

void alSourceUnqueueBuffers(uint32_t source, int n, uint32_t* out) {
    Locked c;
    if (!c) return;
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return ALC_SetError(c.get(), AL_INVALID_NAME);
    if (n <= 0) return;
    // All or nothing: asking for 3 when 2 are processed is an error and removes none.
    if (n > s->buffersProcessed || !out) return ALC_SetError(c.get(), AL_INVALID_VALUE);
    for (int i = 0; i < n && s->queueHead; ++i) {
        ALbuffer_struct* b = s->queueHead;
        // Ids come out oldest first, in the order the buffers were queued.
        out[i] = b->id;
        UnlinkFromQueue(s, b);
        // Once unqueued, the buffer may join another source's queue, so this source must not keep
        // it as current.
        if (s->current == b) s->current = nullptr;
        s->buffersQueued--;
        s->buffersProcessed--;
    }
}

void alSourceSetListenerMask(uint32_t source, int mask) {
    Locked c;
    if (!c) return;
    ALsource_struct* s = ALC_FindSource(c.get(), source);
    if (!s) return ALC_SetError(c.get(), AL_INVALID_NAME);
    s->listenerMask = mask;
}

void alDistanceModel(int model) {
    Locked c;
    if (!c) return;
    // The range test relies on the model constants from AL_INVERSE_DISTANCE to
    // AL_EXPONENT_DISTANCE_FADE being consecutive values.
    if (model == AL_NONE || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_FADE))
        c->distanceModel = model;
    else
        ALC_SetError(c.get(), AL_INVALID_VALUE);
}

void alSetListenerMask(int mask) {
    Locked c;
    // Affects sources played from now on; those already playing keep the mask they took in Play.
    if (c) c->nextListenerMask = mask;
}

// ---- listener ----

void alListener3f(int param, float x, float y, float z) {
    Locked c;
    if (!c) return;
    // Orientation needs six values and is set through alListenerfv instead.
    float* field = param == AL_POSITION ? c->listenerPosition : param == AL_VELOCITY ? c->listenerVelocity : nullptr;
    if (!field) return ALC_SetError(c.get(), AL_INVALID_ENUM);
    field[0] = x;
    field[1] = y;
    field[2] = z;
}

void alListenerf(int param, float value) {
    Locked c;
    if (!c) return;
    if (param != AL_GAIN) return ALC_SetError(c.get(), AL_INVALID_ENUM);
    // Refuses NaN as well as negative values; there is no upper limit.
    if (!(value >= 0)) return ALC_SetError(c.get(), AL_INVALID_VALUE);
    c->listenerGain = value;
}

void alListenerfv(int param, const float* values) {
    Locked c;
    if (!c) return;
    if (!values) return ALC_SetError(c.get(), AL_INVALID_VALUE);
    switch (param) {
        case AL_POSITION:
        // This call and the gain one below lock the mutex this function already holds, so they
        // depend on CMutex letting the same thread lock it again.
        case AL_VELOCITY: alListener3f(param, values[0], values[1], values[2]); break;
        case AL_GAIN: alListenerf(param, values[0]); break;
        case AL_ORIENTATION:
            // Orientation is six floats, the facing vector first and the up vector from index 3,
            // so the caller's array must hold all six.
            std::memcpy(c->listenerAt, values, sizeof c->listenerAt);
            std::memcpy(c->listenerUp, values + 3, sizeof c->listenerUp);
            break;
        default: ALC_SetError(c.get(), AL_INVALID_ENUM); break;
    }
}

}  // namespace pwal
