/*
 * Plays several Ogg sounds in step by decoding and mixing them in software into one OpenAL source
 * that is fed from two buffers. The public calls leave requests in the group under its mutex, and
 * Step takes them, refills the played buffers and restarts a dry source. Step runs on the group's
 * own thread, or from SyncGroups_Update when the group has none. Decoders, mix halves and play
 * states belong to whoever runs Step and are used without the mutex, so a group is freed after
 * that side has gone through Leave. Thread messages collect in a log that the frame update prints.
 */
#include "audio/sync_groups.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/al_interface.h"
#include "audio/ogg_decoder.h"
#include "audio/ogg_players.h"
#include "audio/sound_records.h"
#include "core/console.h"
#include "core/thread.h"
#include "io/save_area.h"

using namespace pwal;

namespace {

// One block of 16-bit samples: 16384 bytes are 4096 stereo frames, about 93 ms at 44100 Hz, so the
// two queued blocks cover some 186 ms.
constexpr int kHalfBytes = 16384;
// The log keeps at most 2047 characters; further text is dropped until the frame update empties
// it.
constexpr int kLogBytes = 2048;
// Two halves of 16384 bytes plus 127 spare, so that the halves can start on a 128-byte boundary
// wherever the allocation falls.
constexpr int kMixBlockBytes = 32895;
constexpr uint8_t kCmdStart = 0x01;
// Any state but kIdle means the channel's decoder is open and has to be cleared. kEndOfData is
// still open and lasts until MixAll closes it. Whether a channel wraps is read from the group's
// looping flag, not from this state.
constexpr int kIdle = 0, kPlayOnce = 1, kPlayLooping = 2, kEndOfData = 3;

// One sound's place in the group. The channel is allocated on its own and stays at one address,
// which the open decoder relies on because it keeps a pointer to the reader.
struct SyncChannel {
    OggVorbis_File vf{};
    OggMemoryReader reader;
    uint8_t decode[2 * kHalfBytes];
    int half = 0;
    int playState = kIdle;  // the thread's
    int streamChannels = 0;
    long rate = 0;
    int refills = 0;
    // The gain the last block ended at, where the ramp of the next one begins.
    float mixGain = 1.0f;
    // Taken from pendingSound when Step sees the start command, so decoding works from a pointer
    // that the main thread does not write.
    CSound* currentSound = nullptr;  // the thread's
    // Under the group's mutex.
    CSound* pendingSound = nullptr;
    // Set once the decoder is open and cleared after it is closed, so a null here means no decoder
    // is reading sound data.
    const CSound* decoding = nullptr;  // the sound whose data the open decoder reads
    uint8_t command = 0;
    uint8_t active = 0;
    // Copy of the sound's gain, refreshed each frame update, so the mixing side need not read the
    // sound for it.
    float soundGain = 1.0f;
    // Frames decoded so far, not bytes or single samples; in a looping group it wraps at
    // loopLength.
    int64_t samplePosition = 0;
    // The sound's length in frames; 0 when the decoder cannot tell it, and then the channel does
    // not wrap.
    int64_t loopLength = 0;
};

// A group and its playback state. The fields without a note on the mutex are set up before the
// thread starts or belong to the side that runs Step.
struct CSyncGroup {
    CMutex mutex{"OggMutex"};
    CThread thread;
    std::string log;  // under the mutex
    bool error = false, quit = false;  // under the mutex
    bool started = false;  // a thread runs the group
    bool running = false;  // the step loop has not been left
    // Number of channels, fixed at creation. soundCount may run past it, so loops over the sounds
    // take the smaller of the two.
    int capacity = 0;
    std::vector<SyncChannel*> channels;
    int threadIndex = 0;
    int soundCount = 0;
    // Under the mutex: the position each queued block begins at, head first; the first is the
    // sample base, so a track position is what has been heard, not what has been decoded.
    int64_t blockStarts[2] = {0, 0};
    int queuedBlocks = 0;
    int64_t decodedTo = 0;  // under the mutex: where the decoded blocks end
    int64_t longest = 0;    // under the mutex: the longest loop length
    bool draining = false;  // the thread's: every sound ended, the queued blocks play out
    std::atomic<int> underruns{0};
    // Atomic because Start writes it on the group's thread while the debug overlay reads it.
    std::atomic<int> format{AL_FORMAT_STEREO16};
    int rate = 0;
    std::vector<uint8_t> snapshot;
    std::atomic<bool> suspended{false};
    // Requests and playing: under the mutex.
    bool stopRequest = false, startRequest = false, pauseRequest = false, resumeRequest = false;
    bool looping = false;
    bool playing = false;
    uint8_t* mixBlock = nullptr;
    int16_t* mixHalves[2] = {nullptr, nullptr};
    int mixHalf = 0;
    int mixCount = 0;  // channels the thread mixes
    uint32_t buffers[2] = {0, 0};
    uint32_t source = 0;
    uint64_t lastPoll = 0;
};

// Indexed by group number. A destroyed group leaves a null slot, so the other numbers stay valid,
// and the first null slot is reused by the next creation.
std::vector<CSyncGroup*> g_groups;
int g_debugGroup = -1;

struct Locked {
    explicit Locked(CSyncGroup* g) : group(g) { group->mutex.Lock(); }
    ~Locked() { group->mutex.Unlock(); }
    CSyncGroup* group;
};

void Log(CSyncGroup* g, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Takes the mutex itself, so it is called here with the mutex free. A message longer than 255
// characters is cut.
void Log(CSyncGroup* g, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Locked lock(g);
    const size_t used = g->log.size();
    if (used >= kLogBytes - 1) return;
    g->log.append(line, std::min<size_t>(kLogBytes - 1 - used, std::strlen(line)));
}

// Gives null for an index out of range and for the slot of a destroyed group alike, so callers
// need one test.
CSyncGroup* Get(int index) {
    if (index < 0 || index >= static_cast<int>(g_groups.size())) return nullptr;
    return g_groups[static_cast<size_t>(index)];
}

// The compressed bytes belong to the sound, so closing a memory decoder must not free them.
int CloseNothing(void*) { return 0; }

// Stops the group's source and empties its queue.
void StopSource(CSyncGroup* g) {
    Locked lock(g);
    // Stopping marks the queued buffers as processed, and only processed buffers may be unqueued.
    alSourceStop(g->source);
    int queued = 0;
    alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
    for (int i = 0; i < queued; ++i) {
        uint32_t b = 0;
        alSourceUnqueueBuffers(g->source, 1, &b);
    }
    // Rewinds: a stop mid-block (or the source's last user) leaves its play offset behind,
    // and the next queue must be heard from its first frame.
    alSourcei(g->source, AL_BUFFER, 0);
    // decodedTo is left alone, so the track position of a stopped group still reports where
    // decoding had got to.
    g->queuedBlocks = 0;
}

// Safe to call on an idle channel, whose decoder is not cleared again. The decoder is closed
// before decoding is reset; in the other order SyncGroups_StopAudioGroup could report the data as
// unused while it is still being read.
void CloseChannel(CSyncGroup* g, SyncChannel* ch) {
    if (ch->playState != kIdle) ov_clear(&ch->vf);
    ch->playState = kIdle;
    Locked lock(g);
    ch->active = 0;
    ch->decoding = nullptr;
}

void CloseChannels(CSyncGroup* g) {
    for (SyncChannel* ch : g->channels)
        if (ch->playState != kIdle) CloseChannel(g, ch);
}

// Decodes one block of a channel and adds it into the group's current half with a linear gain
// ramp from the gain the last block ended at to the sound's gain now; the bytes read.
int FillChannel(CSyncGroup* g, SyncChannel* ch) {
    char* half = reinterpret_cast<char*>(ch->decode) + ch->half * kHalfBytes;
    int64_t loopLength = 0;
    float g1 = 1.0f;
    {
        // Length and gain are copied once, so the mutex is free during the slow decoding and one
        // block uses a single target gain.
        Locked lock(g);
        loopLength = ch->loopLength;
        g1 = ch->soundGain;
    }
    int got = 0;
    bool rewound = false;  // a wrap that gives nothing again ends the block instead of spinning
    while (got < kHalfBytes) {
        int section = 0;
        // ov_read gives at most one packet's worth a call, hence the loop. The arguments ask for
        // little-endian, 16-bit, signed samples.
        const long n = ov_read(&ch->vf, half + got, kHalfBytes - got, 0, 2, 1, &section);
        if (n < 0) {
            Log(g, "ov_read error: %d\n", static_cast<int>(n));
            // Whatever this block had decoded before the error is not mixed.
            return 0;
        }
        if (n == 0) {
            // A sound that plays once ends here with a short block; the rest of the mix half keeps
            // what the other channels add, or silence.
            if (!g->looping || rewound || loopLength <= 0) break;
            const int64_t tell = ov_pcm_tell(&ch->vf);
            // At the end the decoder stands at its total, so the remainder is 0: with a length of
            // 100000 frames, 100000 % 100000 seeks to the start.
            if (const int e = ov_pcm_seek(&ch->vf, (tell < 0 ? 0 : tell) % loopLength)) {
                Log(g, "ov_pcm_seek error %d\n", e);
                break;
            }
            rewound = true;
            continue;
        }
        rewound = false;
        got += static_cast<int>(n);
    }
    // Counts single samples, so a stereo frame takes two steps of the ramp.
    const int n = got / 2;
    const float g0 = ch->mixGain;
    const int16_t* samples = reinterpret_cast<const int16_t*>(half);
    int16_t* mix = g->mixHalves[g->mixHalf];
    for (int i = 0; i < n; ++i) {
        // Going from gain 1 to 0 over 8192 samples, sample 4096 gets 0.5. The last sample stops
        // one step short of the target, which the next block starts from, so a volume change makes
        // no click.
        const float gain = static_cast<float>(i) / static_cast<float>(n) * (g1 - g0) + g0;
        // Without the clamp loud sounds would overflow the 16-bit cast: 30000 plus 10000 becomes
        // 32767.
        const float v = std::clamp(gain * static_cast<float>(samples[i]) + static_cast<float>(mix[i]), -32767.0f, 32767.0f);
        mix[i] = static_cast<int16_t>(v);
    }
    ch->mixGain = g1;
    if (got > 0 && ch->streamChannels > 0) {
        Locked lock(g);
        ch->samplePosition += got / (ch->streamChannels * 2);
        // Keeps the count equal to where the decoder stands after wrapping: 98000 plus 4096 frames
        // in a loop of 100000 gives 2096.
        if (g->looping && ch->loopLength > 0) ch->samplePosition %= ch->loopLength;
    }
    ch->half ^= 1;
    return got;
}

// After a block is mixed: where the decoded audio ends, and whether a sound still plays.
// Once none does, the group drains: the blocks already queued are heard to their end
// before the group stops.
void UpdateBaseAndPlaying(CSyncGroup* g) {
    Locked lock(g);
    int64_t base = 0, longest = 0;
    bool any = false;
    for (int i = 0; i < std::min(g->soundCount, g->capacity); ++i) {
        const SyncChannel* ch = g->channels[static_cast<size_t>(i)];
        // The channel that got furthest gives the position: sounds of 5000 and 9000 frames stand
        // at 5000 and 8192 after two blocks, so decodedTo is 8192.
        base = std::max(base, ch->samplePosition);
        longest = std::max(longest, ch->loopLength);
        if (ch->active) any = true;
    }
    g->decodedTo = std::min(base, longest);
    g->longest = longest;
    if (any) g->playing = true;
    else g->draining = true;
}

// Queues a handed buffer behind the others with the position its block begins at.
void QueueBlock(CSyncGroup* g, uint32_t buffer, int64_t start) {
    // The source's queue and blockStarts change under one lock, because the track position reads
    // both and needs them to match.
    Locked lock(g);
    alSourceQueueBuffers(g->source, 1, &buffer);
    if (g->queuedBlocks < 2) g->blockStarts[g->queuedBlocks++] = start;
}

// Takes the played head off the queue; the next block's start becomes the sample base.
uint32_t UnqueueBlock(CSyncGroup* g) {
    Locked lock(g);
    uint32_t b = 0;
    alSourceUnqueueBuffers(g->source, 1, &b);
    if (g->queuedBlocks > 0) {
        // The block behind the removed one becomes the head. The buffer returned is free to be
        // filled and queued again.
        g->blockStarts[0] = g->blockStarts[1];
        g->queuedBlocks--;
    }
    return b;
}

// Mixes the next block of each open channel into the current half, which the caller has zeroed,
// then closes the channels that ended and updates the group's position.
void MixAll(CSyncGroup* g) {
    for (int i = 0; i < g->mixCount; ++i) {
        SyncChannel* ch = g->channels[static_cast<size_t>(i)];
        if (ch->playState == kIdle) continue;
        ch->refills++;
        int64_t position = 0, loopLength = 0;
        {
            Locked lock(g);
            position = ch->samplePosition;
            loopLength = ch->loopLength;
        }
        // Every sound stays on the same sample.
        if (ov_pcm_tell(&ch->vf) != position && position <= loopLength) ov_pcm_seek(&ch->vf, position);
        // A short last block still counts as data, so the end shows one block later: a sound of
        // 5000 frames gives 4096, then 904, then 0, and is closed on that third pass.
        if (FillChannel(g, ch) == 0) ch->playState = kEndOfData;
    }
    for (int i = 0; i < g->mixCount; ++i) {
        SyncChannel* ch = g->channels[static_cast<size_t>(i)];
        if (ch->playState == kEndOfData) CloseChannel(g, ch);
    }
    UpdateBaseAndPlaying(g);
}

// Opens the channel's currentSound, which must not be null, from its file when streamed and
// otherwise from the compressed data in memory. On false nothing is left open.
bool OpenChannel(CSyncGroup* g, SyncChannel* ch) {
    const CSound* sound = ch->currentSound;
    if (sound->streamed) {
        FILE* file = std::fopen(sound->resolvedPath.c_str(), "rb");
        if (!file) return false;
        if (ov_open(file, &ch->vf, nullptr, 0) < 0) {
            // ov_open takes over the file only when it succeeds; after that ov_clear closes it.
            std::fclose(file);
            return false;
        }
    } else {
        ch->reader.data = sound->compressedData;
        ch->reader.size = sound->compressedSize;
        ch->reader.position = 0;
        const ov_callbacks callbacks = {Ogg_MemoryRead, Ogg_MemorySeek, CloseNothing, Ogg_MemoryTell};
        if (ov_open_callbacks(&ch->reader, &ch->vf, nullptr, 0, callbacks) < 0) return false;
    }
    const vorbis_info* info = ov_info(&ch->vf, -1);
    ch->streamChannels = info ? info->channels : 0;
    ch->rate = info ? info->rate : 0;
    if (ch->streamChannels < 1 || ch->streamChannels > 2) {
        // The play state is still kIdle here, so CloseChannel would not clear this decoder later.
        ov_clear(&ch->vf);
        return false;
    }
    (void)g;
    return true;
}

// alBufferData copies the samples, so the half can be mixed into again at once. The buffer must be
// off the source's queue, as a queued one cannot be refilled.
void HandBuffer(CSyncGroup* g, uint32_t buffer) {
    alBufferData(buffer, g->format, g->mixHalves[g->mixHalf], kHalfBytes, g->rate);
}

// The start request; false when a sound could not be opened (the error byte is set).
bool Start(CSyncGroup* g) {
    // Channels add into the halves, so leftovers of an earlier play would be heard.
    std::memset(g->mixHalves[0], 0, kHalfBytes);
    std::memset(g->mixHalves[1], 0, kHalfBytes);
    // Frees both buffers for refilling when a paused or ended group is started again.
    StopSource(g);
    g->draining = false;
    int added = 0;
    {
        Locked lock(g);
        added = std::min(g->soundCount, g->capacity);
    }
    // Becomes the last channel with a sound, plus one. A sound added after this pass took its
    // commands has no currentSound yet and is left out.
    int count = 0;
    for (int i = 0; i < added; ++i)
        if (g->channels[static_cast<size_t>(i)]->currentSound) count = i + 1;
    g->mixCount = count;
    {
        Locked lock(g);
        // MixAll seeks a decoder to this position when the two differ, so a stale value would move
        // the replay away from the start.
        for (int i = 0; i < count; ++i) g->channels[static_cast<size_t>(i)]->samplePosition = 0;
        g->decodedTo = 0;
    }
    g->mixHalf = 0;
    for (int i = 0; i < count; ++i) {
        SyncChannel* ch = g->channels[static_cast<size_t>(i)];
        if (ch->playState != kIdle) CloseChannel(g, ch);  // a replay starts from the beginning
        if (!ch->currentSound) continue;
        {
            Locked lock(g);
            // Starting the ramp at its target makes the first block begin at full gain instead of
            // gliding from the previous play's.
            ch->mixGain = ch->soundGain;
        }
        if (!OpenChannel(g, ch)) {
            Log(g, "failed to open stream file!\n");
            Locked lock(g);
            // The next Step sees the error and leaves, which also closes the channels opened
            // before this one, and the frame update then destroys the group.
            g->error = true;
            return false;
        }
        {
            Locked lock(g);
            ch->active = 1;
            ch->decoding = ch->currentSound;
            const ogg_int64_t total = ov_pcm_total(&ch->vf, -1);
            // A stream that cannot tell its length returns a negative total; 0 stands for an
            // unknown length.
            ch->loopLength = total < 0 ? 0 : total;
        }
        // Set after the decoder is open, because this state is what makes CloseChannel clear it.
        ch->playState = g->looping ? kPlayLooping : kPlayOnce;
        ch->refills = 0;
        ch->half = 0;
        if (FillChannel(g, ch) == 0) CloseChannel(g, ch);
    }
    const SyncChannel* first = count > 0 ? g->channels[0] : nullptr;
    // The first channel decides the format for the whole mix; Audio_PlayInSyncGroup refuses sounds
    // known to differ from it.
    if (first && first->streamChannels > 0) {
        g->format = first->streamChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        g->rate = static_cast<int>(first->rate);
    }
    if (g->rate <= 0) g->rate = 44100;
    // Moves decodedTo to the end of the first block, which is the start recorded for the second,
    // for example 4096 in a long stereo sound.
    UpdateBaseAndPlaying(g);
    HandBuffer(g, g->buffers[0]);
    QueueBlock(g, g->buffers[0], 0);
    g->mixHalf = 1;
    int64_t second = 0;
    {
        Locked lock(g);
        second = g->decodedTo;
    }
    MixAll(g);
    HandBuffer(g, g->buffers[1]);
    QueueBlock(g, g->buffers[1], second);
    Audio_PlayOwnSource(g->source);
    // The source was created with gain 0. The sounds' own gains are already in the mixed samples,
    // so the source stays at 1.
    alSourcef(g->source, AL_GAIN, 1.0f);
    g->mixHalf = 0;
    return true;
}

// One pass of the group's loop; false when the loop is left.
bool Step(CSyncGroup* g) {
    // Requests made while suspended stay set and are taken by the first pass afterwards.
    if (g->suspended.load()) return true;
    bool quit, start, stop, pause, resume, error;
    {
        Locked lock(g);
        quit = g->quit;
        start = g->startRequest;
        stop = g->stopRequest;
        pause = g->pauseRequest;
        resume = g->resumeRequest;
        error = g->error;
        // Cleared in the same lock they were read in, so a request made from now on is kept for
        // the next pass, and decoding below runs without holding up the callers.
        g->startRequest = g->stopRequest = g->pauseRequest = g->resumeRequest = false;
        for (size_t i = 0; i < g->channels.size(); ++i) {
            SyncChannel* ch = g->channels[i];
            g->snapshot[i] = ch->command;
            if (ch->command & kCmdStart) ch->currentSound = ch->pendingSound;
            ch->command = 0;
        }
    }
    // Tested before the requests, so a group told to quit does not open decoders for a start that
    // was still waiting.
    if (quit || error) return false;
    int state = AL_INITIAL;
    alGetSourcei(g->source, AL_SOURCE_STATE, &state);
    if (start) {
        // Only a playing source refuses a start; a paused or stopped group begins again from the
        // first frame.
        if (state == AL_PLAYING) {
            Log(g, "OggSyncThread already playing, ignoring new play request\n");
            return true;
        }
        // Still true on failure: the error flag ends the loop on the next pass.
        if (!Start(g)) return true;
        // Start has changed the source, and the refill and pause tests below need the new state.
        alGetSourcei(g->source, AL_SOURCE_STATE, &state);
    }
    if (stop) {
        StopSource(g);
        // No decoder stays open on a stopped group: a sound's data may go once it stops.
        CloseChannels(g);
        g->mixCount = 0;
        g->draining = false;
    }
    // Stopped with sounds still being mixed means the queue ran dry or played out, since a
    // requested stop sets mixCount to 0. After such a stop the state read earlier may still say
    // playing, but the queue is empty and nothing is refilled.
    if (state == AL_PLAYING || (state == AL_STOPPED && g->mixCount > 0)) {
        int processed = 0;
        alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
        for (int i = 0; i < processed; ++i) {
            const uint32_t b = UnqueueBlock(g);
            // While draining, played blocks are taken off and not replaced, until the queue is
            // empty.
            if (g->draining) continue;
            int64_t start = 0;
            {
                Locked lock(g);
                // Read before mixing, because the end of what was decoded so far is where the new
                // block begins.
                start = g->decodedTo;
            }
            std::memset(g->mixHalves[g->mixHalf], 0, kHalfBytes);
            MixAll(g);
            // A block in which every sound had already ended holds nothing to hear.
            if (g->draining) continue;
            HandBuffer(g, b);
            g->mixHalf ^= 1;
            QueueBlock(g, b, start);
        }
        // The state was read before the blocks were taken off, so a source that runs out during
        // this pass is dealt with on the next one.
        if (state == AL_STOPPED && g->draining) {
            // The last queued block has been heard: the group ends here.
            StopSource(g);
            g->mixCount = 0;
            g->draining = false;
            Locked lock(g);
            g->playing = false;
        } else if (state == AL_STOPPED) {
            // An underrun: sounds remain but the blocks were played before they were refilled.
            // OpenAL does not resume by itself, so the source is started again on the new blocks.
            Audio_PlayOwnSource(g->source);
            g->underruns++;
        }
    }
    if (pause && state == AL_PLAYING) alSourcePause(g->source);
    // A resume for a group that is not paused is dropped, as the request was already cleared.
    if (resume && state == AL_PAUSED) Audio_PlayOwnSource(g->source);
    return true;
}

// The last use of the source and decoders by the side that runs Step. It must come before
// FreeGroup, which expects an empty queue and closed decoders.
void Leave(CSyncGroup* g) {
    StopSource(g);
    CloseChannels(g);
    g->mixCount = 0;
    UpdateBaseAndPlaying(g);
    {
        // This has to follow UpdateBaseAndPlaying, which sets playing again if a sound was added
        // but not started and so is still marked active.
        Locked lock(g);
        g->playing = false;
    }
    // Keeps the frame update from stepping a group that has left its loop.
    g->running = false;
}

int ThreadProc(CThread* thread) {
    auto* g = static_cast<CSyncGroup*>(thread->GetUserValue());
    for (;;) {
        const auto begin = std::chrono::steady_clock::now();
        if (!Step(g)) break;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
        // Passes are at least 16 ms apart, several for each block of about 93 ms at 44100 Hz
        // stereo. A pass that took 20 ms is followed by the next at once.
        if (16 - elapsed > 0) std::this_thread::sleep_for(std::chrono::milliseconds(16 - elapsed));
    }
    Leave(g);
    return 0;
}

void FreeGroup(CSyncGroup* g) {
    // Buffers can go first because Leave emptied the queue; OpenAL refuses to delete a buffer
    // still attached to a source.
    alDeleteBuffers(2, g->buffers);
    alDeleteSources(1, &g->source);
    for (SyncChannel* ch : g->channels) {
        // Gives back the one hold that Audio_PlayInSyncGroup took for this channel.
        if (ch->pendingSound) ch->pendingSound->syncHolds--;
        delete ch;
    }
    g->channels.clear();
    delete[] g->mixBlock;
    delete g;
}

// Rounds the source count down to a multiple of four: 30 becomes 28, which gives a group 7
// channels.
int UsableSources() {
    const int n = Audio_State().sourceCount;
    return n - n % 4;
}

}  // namespace

// Returns the group's index. An index can come back after its group is destroyed, so an old one
// may later name a different group.
int Audio_CreateSyncGroup(bool looping) {
    auto* g = new CSyncGroup;
    g->looping = looping;
    size_t slot = 0;
    while (slot < g_groups.size() && g_groups[slot]) ++slot;
    if (slot == g_groups.size()) {
        if (g_groups.size() == g_groups.capacity()) g_groups.reserve(g_groups.size() + 8);
        g_groups.push_back(nullptr);
    }
    g_groups[slot] = g;
    g->threadIndex = static_cast<int>(slot);
    g->capacity = UsableSources() / 4;
    for (int i = 0; i < g->capacity; ++i) g->channels.push_back(new SyncChannel);
    g->mixBlock = new uint8_t[kMixBlockBytes]();
    // Rounds up to a multiple of 128: 0x1001 becomes 0x1080, and 0x1080 stays. At most 127 bytes
    // are skipped, so both halves still fit.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(g->mixBlock) + 127) & ~static_cast<uintptr_t>(127);
    g->mixHalves[0] = reinterpret_cast<int16_t*>(aligned);
    g->mixHalves[1] = reinterpret_cast<int16_t*>(aligned + kHalfBytes);
    alGenSources(1, &g->source);
    Audio_PrepareOwnSource(g->source);
    // Silent until Start has queued sound.
    alSourcef(g->source, AL_GAIN, 0.0f);
    alGenBuffers(2, g->buffers);
    g->snapshot.assign(static_cast<size_t>(g->capacity), 0);
    // Set before the thread starts, as the thread clears it when it leaves. The source, buffers
    // and channels must exist by then too.
    g->running = true;
    if (!OggAudio_Polling()) {
        if (g->thread.Start(ThreadProc, g, "Ogg Sync Thread", kThreadPriorityBelowNormal)) {
            g->started = true;
        } else {
            // The group is stepped from the frame update instead, so its records stay usable.
            g_ErrorConsole->Output("Error %d creating ogg thread\n", g->thread.GetLastError());
        }
    }
    Audio_CheckError("Audio_CreateSyncGroup");
    return static_cast<int>(slot);
}

// Does nothing for an index without a group. Waits for the group's thread to end, so the caller is
// held for the rest of its current pass.
void Audio_DestroySyncGroup(int index) {
    CSyncGroup* g = Get(index);
    if (!g) return;
    {
        Locked lock(g);
        g->quit = true;
    }
    if (g->started) {
        // The thread runs Leave before it exits, and from here on this thread is the group's sole
        // user and needs no lock.
        g->thread.WaitForExit();
    } else if (g->running) {
        Step(g);
        Leave(g);
    }
    // The frame update will not see this group again, so its last messages are printed now.
    if (!g->log.empty()) g_ErrorConsole->Output("%s", g->log.c_str());
    g_groups[static_cast<size_t>(index)] = nullptr;
    if (g_debugGroup == index) g_debugGroup = -1;
    FreeGroup(g);
}

// Adds a sound to the group and returns its channel number, or -1 when refused. The sound is heard
// from the group's next start, as mixCount is set only there, and stays until the group is
// destroyed.
int Audio_PlayInSyncGroup(int index, int soundId) {
    if (Audio_Off()) return -1;
    CSyncGroup* g = Get(index);
    if (!g) return -1;
    CSound* sound = Audio_GetSound(soundId);
    if (!sound) {
        g_ErrorConsole->Output("Error: no sound exists for soundid %d\n", soundId);
        return -1;
    }
    if (!sound->PlaysThroughOgg()) {
        g_ErrorConsole->Output("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    if (!AudioGroup_IsLoaded(sound->audioGroup)) {
        g_ErrorConsole->Output("%s: Audio Group %d is not loaded\n", Audio_GetName(soundId), sound->audioGroup);
        return -1;
    }
    // The path is settled here so that the group's thread only has to open the file.
    if (sound->streamed && sound->resolvedPath.empty()) {
        char path[1024];
        if (LoadSave_GetBundlePath(path, sizeof path, sound->fileName.c_str()) == 0 && path[0] &&
            LoadSave_FileExists(path))
            sound->resolvedPath = path;
    }
    // The group plays one stream of the first sound's rate and channels: other sounds would
    // play at the wrong speed or with their channels mixed up.
    if (sound->sampleRate == 0) Ogg_GetInfo(sound);
    if (sound->sampleRate > 0 && (sound->channels < 1 || sound->channels > 2)) {
        g_ErrorConsole->Output("Sound %s refused in a sync group: %d channels\n", sound->fileName.c_str(),
                               sound->channels);
        return -1;
    }
    if (g->soundCount > 0 && g->soundCount < g->capacity && sound->sampleRate > 0) {
        const CSound* first = nullptr;
        {
            Locked lock(g);
            first = g->channels[0]->pendingSound;
        }
        if (first && first->sampleRate > 0 &&
            (first->sampleRate != sound->sampleRate || first->channels != sound->channels)) {
            g_ErrorConsole->Output("Sound %s refused in a sync group: %d Hz, %d channels differ from %d Hz, %d channels\n",
                                   sound->fileName.c_str(), sound->sampleRate, sound->channels, first->sampleRate,
                                   first->channels);
            return -1;
        }
    }
    int position = 0;
    {
        Locked lock(g);
        // Counts past the capacity as well: the caller then gets a number with no channel behind
        // it, and the sound is not held.
        position = g->soundCount++;
    }
    if (position >= g->capacity) {
        g_ErrorConsole->Output("Too many sounds added to sync group, not adding this one.\n");
        return position;
    }
    Locked lock(g);
    SyncChannel* ch = g->channels[static_cast<size_t>(position)];
    ch->active = 1;
    ch->command = kCmdStart;
    // Stays set until FreeGroup, so the group can be started again with the same sounds.
    ch->pendingSound = sound;
    ch->soundGain = sound->gain;
    // Counted once for each channel, so a sound added twice is held twice.
    sound->syncHolds++;
    return position;
}

void Audio_StartSyncGroup(int index) {
    CSyncGroup* g = Get(index);
    if (!g) return;
    Locked lock(g);
    // A group without sounds ignores the start and does not report itself as playing.
    if (g->soundCount <= 0) return;
    // An audio group that is not loaded has no data for its sounds, and one that loads has its
    // thread writing it: the start is refused as playing such a sound is, and the group keeps
    // its sounds for a start once the audio group is loaded. The groups change state on this
    // thread only, so a start let through reads data the load finished before.
    const int held = std::min(g->soundCount, g->capacity);
    for (int i = 0; i < held; ++i) {
        const CSound* sound = g->channels[static_cast<size_t>(i)]->pendingSound;
        if (sound && !AudioGroup_IsLoaded(sound->audioGroup)) {
            g_ErrorConsole->Output("Sync group %d not started: Audio Group %d of %s is not loaded\n", index,
                                   sound->audioGroup, sound->fileName.c_str());
            return;
        }
    }
    g->startRequest = true;
    // Set right away, so a query made before the thread takes the request already answers true.
    g->playing = true;
}

void Audio_StopSyncGroup(int index) {
    CSyncGroup* g = Get(index);
    if (!g) return;
    Locked lock(g);
    g->stopRequest = true;
    // Queries answer false at once, though the source goes on until the next Step.
    g->playing = false;
}

// Leaves playing set, so a paused group still counts as playing.
void Audio_PauseSyncGroup(int index) {
    CSyncGroup* g = Get(index);
    if (!g) return;
    Locked lock(g);
    g->pauseRequest = true;
}

void Audio_ResumeSyncGroup(int index) {
    CSyncGroup* g = Get(index);
    if (!g) return;
    Locked lock(g);
    g->resumeRequest = true;
}

bool Audio_SyncGroupIsPlaying(int index) {
    if (Audio_Off()) return false;
    CSyncGroup* g = Get(index);
    if (!g) return false;
    Locked lock(g);
    return g->playing;
}

// Seconds heard so far, or -1 without a group. With starts of 4096 and 8192, one block processed
// and an offset of 100, the position is 8292 frames, about 0.188 s at 44100 Hz. When no queued
// block is left it counts from decodedTo.
double Audio_SyncGroupGetTrackPos(int index) {
    CSyncGroup* g = Get(index);
    if (!g) return -1.0;
    int64_t position = 0;
    CSound* first = nullptr;
    {
        // Under the mutex the thread cannot take a block off the queue; the mixer can still
        // finish one between two reads, so a pair read around the same buffer count is kept.
        Locked lock(g);
        int processed = 0, offset = 0;
        for (int tries = 0; tries < 8; ++tries) {
            int again = 0;
            alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
            alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
            alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &again);
            if (again == processed) break;
        }
        // The offset counts from the start of the block being heard.
        position = (processed >= 0 && processed < g->queuedBlocks ? g->blockStarts[processed] : g->decodedTo) + offset;
        // The last block can run past the end: with a longest sound of 10000 frames, 8192 plus
        // 3000 gives 1192 when looping and 10000 otherwise.
        if (g->longest > 0) position = g->looping ? position % g->longest : std::min(position, g->longest);
        first = g->channels.empty() ? nullptr : g->channels[0]->pendingSound;
    }
    int rate = 44100;
    if (first) {
        if (first->sampleRate == 0) Ogg_GetInfo(first);
        if (first->sampleRate > 0) rate = first->sampleRate;
    }
    return static_cast<double>(position) / rate;
}

// A negative index turns the overlay off; one without a group leaves just the count line.
void Audio_SyncGroupDebug(int index) { g_debugGroup = index; }

void Audio_DebugDrawSyncGroup(const AudioOverlayPrimitives& draw) {
    if (!draw.Complete() || g_debugGroup < 0) return;
    char text[512];
    const int count = SyncGroups_Count();
    CSyncGroup* g = Get(g_debugGroup);
    if (!g) {
        std::snprintf(text, sizeof text, "Audio Sync Count %d", count);
        draw.print(10.0f, 100.0f, 0xFF000000u, 0xFFFFFFFFu, text);
        return;
    }
    const float lh = static_cast<float>(draw.lineHeight);
    std::snprintf(text, sizeof text, "Audio Sync Count %d Debug %d, %d channels, %d fails", count, g_debugGroup,
                  g->soundCount, g->underruns.load());
    draw.print(10.0f, 100.0f, 0xFF000000u, 0xFFFFFFFFu, text);
    int queued = 0, offset = 0, state = AL_INITIAL;
    alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(g->source, AL_SOURCE_STATE, &state);
    const int channels = g->format == AL_FORMAT_MONO16 ? 1 : 2;
    for (int i = 0; i < queued; ++i) {
        const float x = 10.0f + 105.0f * static_cast<float>(i);
        draw.fillRect(x, 100.0f + lh, 100.0f, lh, 0xFF808080u);
        if (i == 0) {
            // Turns the offset into a percentage of the block: 2048 stereo frames are 8192 of
            // 16384 bytes, so the cursor stands at 50 of the bar's 100 units.
            const float cursor = static_cast<float>(static_cast<int64_t>(offset) * 100 * 2 * channels / kHalfBytes);
            draw.fillRect(x + cursor, 100.0f + lh, 1.0f, lh, 0xFF0000FFu);
        }
    }
    std::snprintf(text, sizeof text, "%d buffers queued", queued);
    draw.print(10.0f, 100.0f + 2 * lh, 0xFF000000u, 0xFFFFFFFFu, text);
    const unsigned stateColour = state == AL_PLAYING ? 0xFFFFFFFFu : state == AL_PAUSED ? 0xFF00FFFFu : 0xFF808080u;
    const int shown = std::min(g->soundCount, g->capacity);
    for (int i = 0; i < shown; ++i) {
        const SyncChannel* ch = g->channels[static_cast<size_t>(i)];
        CSound* sound = nullptr;
        int64_t position = 0, loopLength = 0;
        {
            // Copied out under the lock, so reading the stream's details and drawing do not hold
            // up the mixer.
            Locked lock(g);
            sound = ch->pendingSound;
            position = ch->samplePosition;
            loopLength = ch->loopLength;
        }
        if (sound && sound->sampleRate == 0) Ogg_GetInfo(sound);
        std::snprintf(text, sizeof text, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", i,
                      sound ? sound->fileName.c_str() : "NULL", static_cast<long long>(sound ? sound->totalSamples : 0),
                      sound ? sound->channels : 0, sound ? sound->sampleRate : 0, static_cast<long long>(loopLength),
                      static_cast<long long>(loopLength > 0 ? position % loopLength : position));
        const unsigned colour = state != AL_PLAYING ? stateColour
                                : (sound && sound->gain > 0.01f) ? 0xFF00FF00u
                                                                  : 0xFF0000FFu;
        draw.print(10.0f, 100.0f + static_cast<float>(3 + i) * lh, 0xFF000000u, colour, text);
    }
}

// Runs once a frame on the main thread: prints the logs, passes on gains and the suspended state,
// steps the groups that have no thread, and destroys those that failed.
void SyncGroups_Update() {
    for (size_t i = 0; i < g_groups.size(); ++i) {
        CSyncGroup* g = g_groups[i];
        if (!g) continue;
        bool error = false;
        {
            Locked lock(g);
            if (!g->log.empty()) {
                g_ErrorConsole->Output("ThreadIndex:(%d): %s", g->threadIndex, g->log.c_str());
                g->log.clear();
            }
            for (SyncChannel* ch : g->channels)
                if (ch->pendingSound) ch->soundGain = ch->pendingSound->gain;
            error = g->error;
        }
        g->suspended.store(Audio_State().suspended);
        if (!g->started && g->running && !error) {
            // Paces a group without a thread like ThreadProc does: a difference of 15999 divides
            // to 15 and waits, 16000 gives 16 and steps.
            const uint64_t now = ALC_Now();
            // A clock that went back counts as time passed.
            if (now < g->lastPoll || (now - g->lastPoll) / 1000 > 15) {
                g->lastPoll = now;
                if (!Step(g)) Leave(g);
            }
            Locked lock(g);
            // Read again because the Step above may have failed to open a sound.
            error = g->error;
        }
        // Called with the mutex released, since it locks the mutex itself and then deletes the
        // group that owns it. The slot becomes null and the loop goes on by index.
        if (error) Audio_DestroySyncGroup(static_cast<int>(i));
    }
}

void SyncGroups_DestroyAll() {
    for (size_t i = 0; i < g_groups.size(); ++i) Audio_DestroySyncGroup(static_cast<int>(i));
    g_groups.clear();
    g_debugGroup = -1;
}

// Counts slots, including those of destroyed groups, so it bounds the indexes and is not the
// number of live groups.
int SyncGroups_Count() { return static_cast<int>(g_groups.size()); }

// Gives the decoding position, which runs ahead of what is heard by the queued blocks. A channel
// without a sound gives its zeros; on false the outputs are untouched.
bool SyncGroups_ChannelPosition(int index, int channel, long long* position, long long* loopLength) {
    CSyncGroup* g = Get(index);
    if (!g || channel < 0 || channel >= static_cast<int>(g->channels.size())) return false;
    Locked lock(g);
    *position = g->channels[static_cast<size_t>(channel)]->samplePosition;
    *loopLength = g->channels[static_cast<size_t>(channel)]->loopLength;
    return true;
}

// Asks each group holding a sound of this audio group to stop, and returns true while a decoder
// may still be reading its data. The stop is carried out by a later Step, so the data has to stay
// until a call returns false.
bool SyncGroups_StopAudioGroup(int audioGroup) {
    bool busy = false;
    for (CSyncGroup* g : g_groups) {
        if (!g) continue;
        Locked lock(g);
        bool holds = false, decodes = false;
        for (const SyncChannel* ch : g->channels) {
            if (ch->pendingSound && ch->pendingSound->audioGroup == audioGroup) holds = true;
            if (ch->decoding && ch->decoding->audioGroup == audioGroup) decodes = true;
        }
        if (!holds) continue;
        // A start not carried out yet would open decoders on the group's data as well.
        const bool reading = decodes || g->startRequest;
        busy = busy || reading;
        // A group that is only playing out its queue is stopped too but does not count as busy,
        // because those samples were already copied into the buffers.
        if (reading || g->playing) {
            g->stopRequest = true;
            g->playing = false;
        }
    }
    return busy;
}

// Returns 0 without a group, a name OpenAL does not give to a source.
unsigned SyncGroups_Source(int index) {
    const CSyncGroup* g = Get(index);
    return g ? g->source : 0;
}
