/*
 * Plays Ogg sounds by decoding them piece by piece into two alternating buffers per source. The
 * public calls mostly post command bits into a channel under its player's mutex; a decode step
 * takes the bits, carries them out and refills played buffers. That step runs on each player's own
 * thread, or from OggAudio_Update when polling. A player is set up by the first command for one of
 * its sources, and OggAudio_Init must come before that. When a channel ends, the step clears its
 * `active` flag and OggAudio_Update reports the voice as finished.
 */
#include "audio/ogg_players.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "audio/al_interface.h"
#include "audio/ogg_decoder.h"
#include "audio/sound_records.h"
#include "core/console.h"
#include "core/thread.h"
#include "io/save_area.h"

using namespace pwal;

namespace {

constexpr int kPlayerCount = 4;
// At 44100 Hz stereo one half is 4096 frames, about 93 ms, so several 16 ms decode steps fit into
// the time one buffer plays.
constexpr int kHalfBytes = 16384;
constexpr int kBlockBytes = 2 * kHalfBytes;
constexpr int kLogBytes = 2048;

// Commands the main thread posts; 8 alone is a stop.
constexpr uint8_t kCmdStart = 0x01, kCmdLoop = 0x02, kCmdPaused = 0x04, kCmdStop = 0x08, kCmdSeek = 0x10;
// Play states.
constexpr int kIdle = 0, kPlaying = 1, kLooping = 2, kEndOfData = 3;

// One source's decoder, buffers and command slot. The pending, command and seekSeconds fields are
// posted by the public calls; the decoder, the play state and the current fields belong to the
// decode step. The decoder holds the address of `reader`, so a channel must not move in memory,
// and the player stores pointers to channels for that reason.
struct SOggChannel {
    OggVorbis_File vf{};
    int streamChannels = 0;
    long rate = 0;
    uint8_t block[kBlockBytes];
    // Which half of `block` the next FillBuffer call writes.
    int half = 0;
    uint32_t buffers[2] = {0, 0};
    uint32_t source = 0;
    int sourceIndex = -1;
    CSound* currentSound = nullptr;
    CAudioVoice* currentVoice = nullptr;
    OggMemoryReader reader;
    int playState = kIdle;
    uint8_t buffersCreated = 0;
    uint8_t active = 0;  // under the mutex
    uint8_t command = 0;  // under the mutex
    // Kept apart from the current sound so that posting a new start does not change what the
    // decode step is working with.
    CSound* pendingSound = nullptr;
    CAudioVoice* pendingVoice = nullptr;
    int listenerMask = 1;  // under the mutex; the thread's copy below
    int stepListenerMask = 1;
    // Counts buffers played out since the last start or seek; with startSeconds it tells how far
    // playback has come.
    int refills = 0;  // under the mutex for readers on the main thread
    // The decode step's copy of seekSeconds, taken under the mutex and converted to milliseconds.
    int seekMs = 0;
    float seekSeconds = 0.0f;
    float startSeconds = 0.0f;  // under the mutex
};

// A group of channels served by one thread and one mutex. The `channels` vector is filled before
// the thread starts and emptied after it exits, which is why the step can walk it without the
// lock.
struct COggPlayer {
    uint64_t lastPoll = 0;
    std::string log;  // under the mutex
    bool stopRequested = false;
    bool setUp = false;
    std::vector<SOggChannel*> channels;
    int firstSource = 0;
    std::vector<uint8_t> snapshot;
    CMutex mutex{"OggMutex"};
    CThread thread;
    bool threadRunning = false;
};

COggPlayer* g_players[kPlayerCount] = {};
int g_sourceCount = 0;
int g_usableSources = 0;
std::atomic<bool> g_polling{false};

struct Locked {
    explicit Locked(COggPlayer* p) : player(p) { player->mutex.Lock(); }
    ~Locked() { player->mutex.Unlock(); }
    COggPlayer* player;
};

// Thread-side messages wait in the player's text until the next frame update prints them.
void Log(COggPlayer* player, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Locked lock(player);
    // The text never grows past 2047 characters, so this cannot go below 0; what does not fit is
    // dropped. The lock is taken here, so callers log outside their own locked blocks.
    const size_t room = kLogBytes - 1 - player->log.size();
    if (room > 0) player->log.append(line, std::min(room, std::strlen(line)));
}

void CheckAl(COggPlayer* player, const char* where) {
    if (const int error = alGetError()) Log(player, "OpenAL error: %d (%s)\n", error, where);
}

int CloseNothing(void*) { return 0; }

// Needs a stopped source: OpenAL releases only processed buffers, and stopping marks the whole
// queue as processed.
void UnqueueAll(SOggChannel* ch) {
    int queued = 0;
    alGetSourcei(ch->source, AL_BUFFERS_QUEUED, &queued);
    for (int i = 0; i < queued; ++i) {
        uint32_t b = 0;
        alSourceUnqueueBuffers(ch->source, 1, &b);
    }
}

// Does nothing on an idle channel, so it can be called twice and never clears a decoder that was
// not opened. For a streamed sound ov_clear also closes the file.
void CloseChannel(SOggChannel* ch) {
    if (ch->playState == kIdle) return;
    alSourceStop(ch->source);
    UnqueueAll(ch);
    ov_clear(&ch->vf);
    ch->playState = kIdle;
    ch->refills = 0;
}

void MarkInactive(COggPlayer* player, SOggChannel* ch) {
    Locked lock(player);
    ch->active = 0;
}

// Decodes into the next half until it holds 16 KB (or the data ends); hands the bytes to the
// buffer. The half toggles on every return.
int FillBuffer(SOggChannel* ch, COggPlayer* player, uint32_t buffer, bool looping) {
    char* half = reinterpret_cast<char*>(ch->block) + ch->half * kHalfBytes;
    int got = 0;
    bool rewound = false;  // a rewind that gives nothing again ends the fill, never spins
    while (got < kHalfBytes) {
        int section = 0;
        // A call often returns less than asked, so the loop goes on until the half is full.
        const long n = ov_read(&ch->vf, half + got, kHalfBytes - got, 0, 2, 1, &section);
        if (n < 0) {
            Log(player, "ov_read error: %d\n", static_cast<int>(n));
            ch->half ^= 1;
            return 0;
        }
        if (n == 0) {
            if (!looping || rewound) break;
            // Rewinding inside the fill joins the end and the start in one buffer, so a loop has
            // no gap. A 10000-byte loop puts 10000 bytes and then the first 6384 again into the
            // half.
            if (const int e = ov_raw_seek(&ch->vf, 0)) {
                Log(player, "ov_raw_seek error %d\n", e);
                break;
            }
            rewound = true;
            continue;
        }
        rewound = false;
        got += static_cast<int>(n);
    }
    if (got > 0)
        alBufferData(buffer, ch->streamChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, half, got,
                     static_cast<int>(ch->rate));
    ch->half ^= 1;
    return got;
}

// Fills both buffers from the decoder's position and plays them; false when nothing came.
bool QueueAndPlay(SOggChannel* ch, COggPlayer* player, bool looping) {
    // Starting at half 0 ties each buffer to one half. Buffers come back in queue order, so a
    // refill writes the half its own buffer used before and leaves the one still queued alone.
    ch->half = 0;
    if (FillBuffer(ch, player, ch->buffers[0], looping) == 0) return false;
    // A sound that ends within the first half queues one buffer only.
    const int n = FillBuffer(ch, player, ch->buffers[1], looping) > 0 ? 2 : 1;
    alSourceQueueBuffers(ch->source, n, ch->buffers);
    alSetListenerMask(ch->stepListenerMask);
    alSourcePlay(ch->source);
    return true;
}

// Expects a closed channel; DecodeStep closes it before calling. Failures along the way end the
// channel, so that its voice is let go.
void StartChannel(SOggChannel* ch, COggPlayer* player, bool loop, int seekMs, bool paused) {
    CSound* sound = ch->currentSound;
    if (!sound) return;
    bool opened = false;
    if (sound->streamed) {
        FILE* file = std::fopen(sound->resolvedPath.c_str(), "rb");
        if (!file) {
            Log(player, "Could not open Ogg file %s\n", sound->resolvedPath.c_str());
        } else if (const int e = ov_open(file, &ch->vf, nullptr, 0); e < 0) {
            Log(player, "ov_open error %d\n", e);
            std::fclose(file);
        } else {
            opened = true;
        }
    } else {
        ch->reader.data = sound->compressedData;
        ch->reader.size = sound->compressedSize;
        ch->reader.position = 0;
        const ov_callbacks callbacks = {Ogg_MemoryRead, Ogg_MemorySeek, CloseNothing, Ogg_MemoryTell};
        if (const int e = ov_open_callbacks(&ch->reader, &ch->vf, nullptr, 0, callbacks); e < 0)
            Log(player, "ov_open_callbacks error %d\n", e);
        else
            opened = true;
    }
    if (!opened) {
        // The channel ends, so the frame update releases the voice instead of keeping it silent.
        MarkInactive(player, ch);
        return;
    }
    const vorbis_info* info = ov_info(&ch->vf, -1);
    ch->streamChannels = info ? info->channels : 0;
    ch->rate = info ? info->rate : 0;
    if (ch->streamChannels < 1 || ch->streamChannels > 2) {
        Log(player, "Sound %s refused: %d channels\n", sound->fileName.c_str(), ch->streamChannels);
        // The play state is still idle here, so CloseChannel would return early; the decoder has
        // to be cleared directly.
        ov_clear(&ch->vf);
        MarkInactive(player, ch);
        return;
    }
    ch->playState = loop ? kLooping : kPlaying;
    ch->refills = 0;
    alSourcei(ch->source, AL_BUFFER, 0);
    if (const int e = alGetError()) Log(player, "AL Error %x detaching buffer", e);
    // Loops are made by the decoder rewinding. A source looping by itself would repeat its queue
    // and not report processed buffers, and refills would stop.
    alSourcei(ch->source, AL_LOOPING, 0);
    if (const int e = alGetError()) Log(player, "AL Error %x set looping to false", e);
    if (seekMs > 0) ov_time_seek(&ch->vf, seekMs / 1000.0);
    {
        Locked lock(player);
        // Written under the lock because OggAudio_ChannelProgress reads it from outside the decode
        // step.
        ch->startSeconds = seekMs > 0 ? static_cast<float>(seekMs / 1000.0) : 0.0f;
    }
    if (!QueueAndPlay(ch, player, loop)) {
        CloseChannel(ch);
        MarkInactive(player, ch);
        return;
    }
    // A pause that came before the start was carried out holds: the voice starts paused.
    if (paused) alSourcePause(ch->source);
    CheckAl(player, "Ogg start");
}

// Drops what is queued and starts again from the new position, without reopening the sound.
void SeekChannel(SOggChannel* ch, COggPlayer* player) {
    int state = AL_INITIAL;
    // Read before the stop below, which would hide that the source was paused.
    alGetSourcei(ch->source, AL_SOURCE_STATE, &state);
    alSourceStop(ch->source);
    UnqueueAll(ch);
    {
        Locked lock(player);
        // Both values change under one lock, so a reader cannot combine the old count with the new
        // start.
        ch->refills = 0;
        ch->startSeconds = static_cast<float>(ch->seekMs / 1000.0);
    }
    ov_time_seek(&ch->vf, ch->seekMs / 1000.0);
    if (!QueueAndPlay(ch, player, ch->playState == kLooping)) {
        CloseChannel(ch);
        MarkInactive(player, ch);
        return;
    }
    alSourcef(ch->source, AL_SAMPLE_OFFSET, 0.0f);
    if (state == AL_PAUSED) alSourcePause(ch->source);
}

// Swaps played buffers for fresh data, then looks at whether the source has stopped.
void RefillChannel(SOggChannel* ch, COggPlayer* player) {
    int processed = 0;
    alGetSourcei(ch->source, AL_BUFFERS_PROCESSED, &processed);
    for (int i = 0; i < processed; ++i) {
        uint32_t b = 0;
        alSourceUnqueueBuffers(ch->source, 1, &b);
        {
            Locked lock(player);
            ch->refills++;
        }
        // With no more data the buffer stays out of the queue, and the other one may still be
        // playing; the channel closes only once the source has stopped.
        if (FillBuffer(ch, player, b, ch->playState == kLooping) > 0) alSourceQueueBuffers(ch->source, 1, &b);
        else ch->playState = kEndOfData;
    }
    int state = AL_INITIAL;
    alGetSourcei(ch->source, AL_SOURCE_STATE, &state);
    if (state != AL_STOPPED) return;
    if (ch->playState == kEndOfData) {
        CloseChannel(ch);
        MarkInactive(player, ch);
    } else {
        // The source ran dry before a refill: it goes on.
        alSetListenerMask(ch->stepListenerMask);
        alSourcePlay(ch->source);
    }
}

// One decode step; true when it saw the stop request.
bool DecodeStep(COggPlayer* player) {
    bool stop = false;
    {
        Locked lock(player);
        stop = player->stopRequested;
        for (size_t j = 0; j < player->channels.size(); ++j) {
            SOggChannel* ch = player->channels[j];
            // Commands are copied and cleared in one locked pass, and the slow work of opening
            // files and decoding happens afterwards without the lock, so posting calls do not wait
            // for it.
            player->snapshot[j] = ch->command;
            if (ch->command & kCmdStart) {
                ch->currentSound = ch->pendingSound;
                ch->currentVoice = ch->pendingVoice;
                ch->stepListenerMask = ch->listenerMask;
            }
            ch->command = 0;
            ch->seekMs = static_cast<int>(ch->seekSeconds * 1000.0f);
        }
        if (stop) {
            for (SOggChannel* ch : player->channels) {
                CloseChannel(ch);
                // Set directly rather than through MarkInactive, since the lock is already held
                // here.
                ch->active = 0;
            }
            return true;
        }
    }
    for (size_t j = 0; j < player->channels.size(); ++j) {
        SOggChannel* ch = player->channels[j];
        const uint8_t c = player->snapshot[j];
        // An idle channel without a command costs nothing more.
        if (c == 0 && ch->playState == kIdle) continue;
        // A start also closes first, because the channel may still be playing its previous sound.
        if ((c & kCmdStart) || c == kCmdStop) {
            CloseChannel(ch);
            if (c == kCmdStop) MarkInactive(player, ch);
        }
        if (c & kCmdStart) {
            // A start takes its seek along and opens at that place. For example, bits 0x13 with
            // 1.5 seconds mean start, loop and seek: StartChannel gets loop true and 1500 ms. A
            // seek without a start needs a playing channel, otherwise it is dropped.
            StartChannel(ch, player, (c & kCmdLoop) != 0, (c & kCmdSeek) ? ch->seekMs : 0, (c & kCmdPaused) != 0);
        } else if ((c & kCmdSeek) && ch->playState != kIdle) {
            SeekChannel(ch, player);
        }
        if (ch->playState != kIdle) RefillChannel(ch, player);
    }
    return false;
}

int ThreadProc(CThread* thread) {
    auto* player = static_cast<COggPlayer*>(thread->GetUserValue());
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        if (DecodeStep(player)) break;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        // Aims at one step every 16 ms: a step that took 5 ms sleeps 11, and one that took 16 or
        // more goes on at once.
        const int64_t sleepMs = 16 - static_cast<int64_t>(static_cast<double>(elapsed) * 0.001);
        if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    }
    return 0;
}

// Sets a player up on its first command; false when its sources do not exist.
bool SetUp(int index) {
    COggPlayer* player = g_players[index];
    if (!player) return false;
    if (player->setUp) return true;
    // Sources are dealt out in turn: player i gets i, i + 4, i + 8 and so on. With 28 usable
    // sources each player has 7 channels, and player 1 ends at source 25.
    const int count = g_usableSources / kPlayerCount;
    const std::vector<uint32_t>& sources = Audio_SourceNames();
    if (count <= 0 || index + kPlayerCount * (count - 1) >= static_cast<int>(sources.size())) return false;
    player->firstSource = index;
    player->channels.clear();
    for (int j = 0; j < count; ++j) {
        auto* ch = new SOggChannel;
        ch->sourceIndex = index + kPlayerCount * j;
        ch->source = sources[static_cast<size_t>(ch->sourceIndex)];
        Audio_CheckError("SOggChannel before alGenBuffers");
        alGenBuffers(2, ch->buffers);
        Audio_CheckError("SOggChannel alGenBuffers");
        ch->buffersCreated = 1;
        player->channels.push_back(ch);
    }
    // One slot per channel; DecodeStep indexes it without a size check.
    player->snapshot.assign(static_cast<size_t>(count), 0);
    player->stopRequested = false;
    player->lastPoll = 0;
    player->log.clear();
    player->setUp = true;
    player->threadRunning = false;
    if (!g_polling.load()) {
        if (player->thread.Start(ThreadProc, player, "OggThread", kThreadPriorityTimeCritical)) {
            player->threadRunning = true;
        } else {
            g_ErrorConsole->Output("Error %d creating ogg thread, swapping to main thread polling\n",
                                   player->thread.GetLastError());
            // Polling is switched on for all players, so those set up later do not try a thread.
            // Players whose thread already runs keep it.
            g_polling.store(true);
        }
    }
    return true;
}

// The player and channel of a source, setting the player up; null when there is none.
SOggChannel* ChannelOf(int sourceIndex, COggPlayer** player) {
    if (sourceIndex < 0 || g_sourceCount <= 0) return nullptr;
    const int index = sourceIndex % kPlayerCount;
    if (!SetUp(index)) return nullptr;
    *player = g_players[index];
    const size_t j = static_cast<size_t>(sourceIndex / kPlayerCount);
    return j < (*player)->channels.size() ? (*player)->channels[j] : nullptr;
}

// Ends the decode work before touching the channels, because the thread reads them without the
// lock.
void StopPlayer(COggPlayer* player) {
    if (!player->setUp) return;
    {
        Locked lock(player);
        player->stopRequested = true;
    }
    if (player->threadRunning) player->thread.WaitForExit();
    else DecodeStep(player);  // polling: the stop is carried out here
    player->threadRunning = false;
    for (SOggChannel* ch : player->channels) {
        // Already done by the stop step, so normally a no-op. It must come before the deletion, as
        // OpenAL does not delete a buffer that is still queued.
        CloseChannel(ch);
        if (ch->buffersCreated) alDeleteBuffers(2, ch->buffers);
        delete ch;
    }
    player->channels.clear();
    player->snapshot.clear();
    // The player object stays, so a later command sets it up again.
    player->setUp = false;
}

}  // namespace

void OggAudio_Init(int sourceCount) {
    g_sourceCount = sourceCount;
    // Rounded down to a multiple of four so that every player gets the same number of channels: 30
    // sources give 28.
    g_usableSources = sourceCount - sourceCount % kPlayerCount;
    for (COggPlayer*& p : g_players)
        if (!p) p = new COggPlayer;
}

// Only posts the start; opening and decoding follow in the next decode step. Returns the channel's
// index within its player, or -1 when the sound cannot be taken.
int OggAudio_PlaySound(CSound* sound, CAudioVoice* voice) {
    if (!sound || !voice) return -1;
    if (sound->streamed && sound->resolvedPath.empty()) {
        g_ErrorConsole->Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                               sound->fileName.c_str());
        return -1;
    }
    COggPlayer* player = nullptr;
    SOggChannel* ch = ChannelOf(voice->sourceIndex, &player);
    if (!ch) return -1;
    Locked lock(player);
    // Assigning instead of adding bits drops a stop, seek or pause that was not carried out yet.
    ch->command = kCmdStart;
    ch->listenerMask = voice->listenerMask;
    ch->seekSeconds = sound->startPosition;
    if (sound->startPosition > 0.0f) ch->command = kCmdStart | kCmdSeek;
    if (voice->loop) ch->command |= kCmdLoop;
    ch->pendingSound = sound;
    ch->pendingVoice = voice;
    // Set at once rather than by the decode step, so that OggAudio_Update does not report the
    // voice as finished before the sound has started.
    ch->active = 1;
    ch->refills = 0;
    alBufferSetName(ch->buffers[0], sound->fileName.c_str());
    alBufferSetName(ch->buffers[1], sound->fileName.c_str());
    return voice->sourceIndex / kPlayerCount;
}

// A playing source is paused directly. If the start is still waiting, there is nothing to pause
// yet, so the pause travels with the start command.
void OggAudio_Pause(int sourceIndex) {
    COggPlayer* player = nullptr;
    SOggChannel* ch = ChannelOf(sourceIndex, &player);
    if (!ch) return;
    int state = AL_INITIAL;
    alGetSourcei(ch->source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) {
        alSourcePause(ch->source);
    } else if (state != AL_PAUSED) {
        Locked lock(player);
        if (ch->command & kCmdStart) ch->command |= kCmdPaused;
    }
}

// Mirrors the pause: it plays a paused source, or takes the pause bit back out of a start that is
// still waiting.
void OggAudio_Resume(int sourceIndex, const CAudioVoice* voice) {
    COggPlayer* player = nullptr;
    SOggChannel* ch = ChannelOf(sourceIndex, &player);
    if (!ch) return;
    int state = AL_INITIAL;
    alGetSourcei(ch->source, AL_SOURCE_STATE, &state);
    if (state == AL_PAUSED) {
        alSetListenerMask(voice ? voice->listenerMask : 1);
        alSourcePlay(ch->source);
    } else if (state != AL_PLAYING) {
        Locked lock(player);
        if (ch->command & kCmdStart) ch->command &= static_cast<uint8_t>(~kCmdPaused);
    }
}

void OggAudio_Seek(int sourceIndex, float seconds) {
    COggPlayer* player = nullptr;
    SOggChannel* ch = ChannelOf(sourceIndex, &player);
    if (!ch) return;
    Locked lock(player);
    // Added to the waiting bits, so a seek posted right after a start changes where that start
    // opens.
    ch->command |= kCmdSeek;
    ch->seekSeconds = seconds;
}

void OggAudio_Stop(int sourceIndex) {
    COggPlayer* player = nullptr;
    SOggChannel* ch = ChannelOf(sourceIndex, &player);
    if (!ch) return;
    Locked lock(player);
    // Replaces the waiting bits, so a start not yet carried out is cancelled as well.
    ch->command = kCmdStop;
}

// Finds the channel without ChannelOf, so asking for progress does not set a player up. Each
// refill stands for one played buffer: 10 full ones at 44100 Hz stereo are 40960 frames, about
// 0.93 seconds after startSeconds.
bool OggAudio_ChannelProgress(int sourceIndex, int* refills, float* startSeconds) {
    if (sourceIndex < 0) return false;
    COggPlayer* player = g_players[sourceIndex % kPlayerCount];
    if (!player || !player->setUp) return false;
    const size_t j = static_cast<size_t>(sourceIndex / kPlayerCount);
    if (j >= player->channels.size()) return false;
    Locked lock(player);
    *refills = player->channels[j]->refills;
    *startSeconds = player->channels[j]->startSeconds;
    return true;
}

// Prints the players' messages, steps the polled ones, collects voices whose channel ended and
// removes destroyed streams. Releasing the voices in `finished` is left to the caller.
void OggAudio_Update(std::vector<CAudioVoice*>* finished) {
    const std::vector<CAudioVoice*>& voices = Audio_Voices();
    for (COggPlayer* player : g_players) {
        if (!player || !player->setUp) continue;
        {
            Locked lock(player);
            if (!player->log.empty()) {
                // Console output happens here so that the decode threads do not print themselves.
                g_ErrorConsole->Output("ThreadIndex:(%d): %s", player->firstSource, player->log.c_str());
                player->log.clear();
            }
        }
        if (g_polling.load() && !player->threadRunning) {
            const uint64_t now = ALC_Now();
            // A clock that went back counts as time passed.
            if (now < player->lastPoll || (now - player->lastPoll) / 1000 > 15) {
                player->lastPoll = now;
                DecodeStep(player);
            }
        }
        for (SOggChannel* ch : player->channels) {
            // Channels are stored in rising source order, so the rest lie beyond the voice table
            // too.
            if (ch->sourceIndex >= static_cast<int>(voices.size())) break;
            CAudioVoice* v = voices[static_cast<size_t>(ch->sourceIndex)];
            if (!v->active || !v->oggVoice) continue;
            bool active = false;
            {
                Locked lock(player);
                active = ch->active != 0;
            }
            if (!active) finished->push_back(v);
        }
    }
    // Destroyed streams go once no channel plays them and no sync group holds them.
    std::vector<CSound*>& streams = Audio_StreamTable();
    for (size_t i = streams.size(); i-- > 0;) {
        CSound* s = streams[i];
        if (!s || !s->destroyed) continue;
        bool playing = false;
        for (COggPlayer* player : g_players) {
            if (!player || !player->setUp) continue;
            Locked lock(player);
            // The pending sound counts as well: a start may have been posted that the decode step
            // has not picked up. Inactive channels are ignored, since their pointers may name
            // records already deleted.
            for (const SOggChannel* ch : player->channels)
                if (ch->active && (ch->currentSound == s || ch->pendingSound == s)) playing = true;
        }
        // A sync group holding the record may restart it until the group lets it go.
        if (playing || s->syncHolds > 0) continue;
        if (s->alBuffer > 0) {
            const uint32_t b = static_cast<uint32_t>(s->alBuffer);
            alDeleteBuffers(1, &b);
        }
        delete s;
        // The slot is emptied, not erased, because a stream's id is its slot number plus a base;
        // erasing would shift the ids of later streams.
        streams[i] = nullptr;
    }
}

void OggAudio_Shutdown() {
    for (COggPlayer* player : g_players)
        if (player) StopPlayer(player);
}

bool OggAudio_Polling() { return g_polling.load(); }
void OggAudio_SetPolling(bool polling) { g_polling.store(polling); }

// Creates the record for a streamed file and returns its id, or -1 when the file is not found. The
// save area is searched before the bundle, so a saved file wins over a bundled one of the same
// name.
int Audio_CreateStream(const char* fileName) {
    if (!fileName) fileName = "";
    char path[2048];
    path[0] = '\0';
    bool found = false;
    if (LoadSave_GetSavePath(path, sizeof path, fileName) == 0 && path[0] && LoadSave_FileExists(path)) found = true;
    if (!found && LoadSave_GetBundlePath(path, sizeof path, fileName) == 0 && path[0] && LoadSave_FileExists(path))
        found = true;
    if (!found) {
        g_ErrorConsole->Output("audio_create_stream : could not file file '%s'\n", fileName);
        return -1;
    }
    std::vector<CSound*>& streams = Audio_StreamTable();
    // Reuses the first slot freed by OggAudio_Update before the table grows.
    size_t slot = 0;
    while (slot < streams.size() && streams[slot]) ++slot;
    if (slot == streams.size()) streams.push_back(nullptr);
    auto* s = new CSound;
    s->alBuffer = 0;
    s->channels = 1;
    // The file is not opened here, so length and channel count are placeholders until Ogg_GetInfo
    // fills them.
    s->length = 0.0f;
    s->streamed = 1;
    s->compressed = 1;
    s->fileName = path;
    s->resolvedPath = path;
    streams[slot] = s;
    g_DebugConsole->Output("create stream %d\n", static_cast<int>(slot));
    return static_cast<int>(slot) + kStreamIdBase;
}
