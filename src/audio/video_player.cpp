/*
 * Plays one video at a time: a thread decodes, queues sound and converts due frames to RGBA, while
 * the main thread posts requests and copies out the latest frame. The position of the playing
 * sound paces the picture, and a timer takes over when no sound plays. Control passes through an
 * atomic state: 1 opened, 2 playing, 5 paused, 6 ending, 7 stop requested, 8 thread finished, 9
 * torn down. Video_Update has to be called regularly, because it carries a closed or ended video
 * on to 9, and until then a new open is refused.
 */
#include "audio/video_player.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "audio/al_interface.h"
#include "audio/sound_records.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/thread.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/save_area.h"
#include "platform/media_decoder.h"

using namespace pwal;

namespace {

constexpr int kVideoEventCode = 70;
// Decoding stops while this many converted-to-be frames wait or while sound is queued this far
// ahead, which bounds the memory a video takes.
constexpr int kMaxPendingFrames = 3;
constexpr int64_t kAudioAheadUs = 500000;
constexpr int kPathCapacity = 2048;

CMutex& VideoMutex() {
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static CMutex mutex("VIDEOMutex");
    return mutex;
}

// The converted frame and the frame description ("VIDEOMutex" guards the frame).
std::vector<uint8_t> g_frame;
// The main thread writes these only while no player thread runs: before the start in Video_Open
// and after the wait in Video_Shutdown. That is why the thread can read them without the mutex.
int g_width = 0, g_height = 0, g_stride = 0;

uint64_t DefaultClock() { return Timer_GetMicroseconds(); }
// The player's thread calls through this pointer without a lock, so it is to be changed only while
// no video is open.
VideoClockFn g_clock = DefaultClock;

std::unique_ptr<IMediaDecoder> OpenWithFfmpeg(const char* path) {
    std::string error;
    return MediaDecoder_Open(MediaReader_File(path), &error);
}
VideoDecoderFactory g_factory = OpenWithFfmpeg;

struct VideoPlayer {
    // Both threads change the state, mostly through MoveState, so that a late step of one cannot
    // undo an ending begun by the other. Values from 6 up mean the video is over and requests are
    // ignored.
    std::atomic<int> state{0};
    std::atomic<bool> looping{false};
    int64_t durationUs = 0;
    // Like looping, this outlives a close, because the next open reuses the object; a new source
    // starts with this gain.
    float volume = 1.0f;
    std::unique_ptr<IMediaDecoder> decoder;
    std::unique_ptr<CThread> thread;  // a new one for each open: a stop request stays with its thread
    bool threadStarted = false;

    // Requests from the main thread, taken by the player's thread.
    std::mutex requestLock;
    // Flags rather than a queue: several requests between two turns of the thread melt into one,
    // and the latest pause or resume cancels the other.
    bool pauseRequest = false, resumeRequest = false, seekRequest = false;
    int64_t seekUs = 0;

    // Published by the thread: the media time in microseconds (held while paused).
    std::atomic<int64_t> positionUs{0};

    // Sound (the thread's once it runs).
    uint32_t source = 0;
    // Set together with the source; without a source they go unused and the clock runs on the
    // timer alone.
    int rate = 0, channels = 0;
    std::map<uint32_t, std::vector<uint8_t>> blocks;  // kept until the source gives them back
    int64_t audioBaseUs = 0;   // media time of the first sample queued since the last flush
    // Counted in sample frames, one per moment for all channels. Queued minus done is what the
    // source still holds.
    int64_t samplesQueued = 0, samplesDone = 0;
    bool audioAnchored = false;

    // The pacing clock (the thread's).
    bool paused = false;
    // Media time at the last anchor and the timer's reading at that moment. While paused, the
    // first alone is the position.
    int64_t clockBaseUs = 0;
    uint64_t clockWall = 0;
    // The target of the last seek. A decoder may resume earlier than asked, so video and sound
    // before this time are thrown away.
    int64_t dropBeforeUs = 0;
};

// Used by the main thread only; the player's thread gets its player as the thread's user value.
VideoPlayer* g_player = nullptr;

// Moves the state from one of the given values to `to`; false when it held another.
bool MoveState(VideoPlayer* p, std::initializer_list<int> from, int to) {
    int current = p->state.load();
    for (;;) {
        if (std::find(from.begin(), from.end(), current) == from.end()) return false;
        // A failed exchange loads the present value into current, and the loop tests it again. If
        // the thread wants 2 to 5 while the main thread has just stored 6, the second test finds 6
        // outside the list and the ending stands.
        if (p->state.compare_exchange_weak(current, to)) return true;
    }
}

void Post(const char* type) {
    // The event carries one key, "type", with the event's name as its text. When no map could be
    // made, nothing is posted.
    const DsMapPair pair{"type", 0.0, type};
    const int map = DsMap_CreateFromPairs(&pair, 1);
    if (map >= 0) Async_PostEvent(map, kVideoEventCode);
}

// ---- sound ---------------------------------------------------------------------------------

void ReclaimProcessed(VideoPlayer* p) {
    if (!p->source) return;
    int processed = 0;
    alGetSourcei(p->source, AL_BUFFERS_PROCESSED, &processed);
    for (int i = 0; i < processed; ++i) {
        uint32_t b = 0;
        alSourceUnqueueBuffers(p->source, 1, &b);
        auto it = p->blocks.find(b);
        if (it == p->blocks.end()) continue;
        // 16-bit samples take 2 bytes per channel, so a stereo block of 4,096 bytes adds 1,024
        // sample frames. The count moves on just as the block leaves the queue, because the
        // source's offset no longer includes it from then on.
        p->samplesDone += static_cast<int64_t>(it->second.size()) / (2 * p->channels);
        alDeleteBuffers(1, &b);
        p->blocks.erase(it);
    }
}

void FlushAudio(VideoPlayer* p) {
    if (!p->source) return;
    // The source has to stop before its buffers can be taken off and the blocks behind them
    // released. Clearing the anchor makes the next queued block set a new time base.
    alSourceStop(p->source);
    ReclaimProcessed(p);  // a stopped source reports every queued buffer processed
    for (auto& [id, bytes] : p->blocks) {
        (void)bytes;
        alDeleteBuffers(1, &id);
    }
    p->blocks.clear();
    p->samplesQueued = p->samplesDone = 0;
    p->audioAnchored = false;
}

bool SourcePlaying(VideoPlayer* p) {
    int state = 0;
    alGetSourcei(p->source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

void QueueAudio(VideoPlayer* p, MediaFrame& f) {
    if (!p->source) return;
    const int frameBytes = 2 * p->channels;
    int64_t frames = static_cast<int64_t>(f.bytes.size()) / frameBytes;
    int64_t ptsUs = f.ptsUs;
    // Samples before a seek's target are dropped.
    if (ptsUs < p->dropBeforeUs) {
        // With a target of 1,000,000 us, a block at 990,000 us and 48,000 Hz, 10,000 * 48,000 /
        // 1,000,000 = 480 sample frames are cut, and the rest counts as starting at the target.
        const int64_t skip = (p->dropBeforeUs - ptsUs) * p->rate / 1000000;
        if (skip >= frames) return;
        f.bytes.erase(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(skip * frameBytes));
        frames -= skip;
        ptsUs = p->dropBeforeUs;
    }
    if (frames <= 0 || f.bytes.size() > static_cast<size_t>(INT32_MAX)) return;
    // Only the first block after a flush sets the base; later positions follow from counting
    // samples, not from the blocks' own times.
    if (!p->audioAnchored) {
        p->audioBaseUs = ptsUs;
        p->audioAnchored = true;
    }
    uint32_t b = 0;
    alGenBuffers(1, &b);
    if (!b) return;
    // The library keeps the pointer: the block stays in the map until the source gives it back.
    std::vector<uint8_t>& block = p->blocks[b];
    // Moved into the map before the upload, so that the pointer handed over is that of the stored
    // block. Adding other entries to a std::map does not move this one. The resize cuts a trailing
    // partial sample frame.
    block = std::move(f.bytes);
    block.resize(static_cast<size_t>(frames * frameBytes));
    alBufferData(b, p->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, block.data(), static_cast<int>(block.size()),
                 p->rate);
    alSourceQueueBuffers(p->source, 1, &b);
    p->samplesQueued += frames;
    // Starts the source for the first block and after it ran dry. While paused the block is only
    // queued, and the resume starts it.
    if (!p->paused && !SourcePlaying(p)) Audio_PlayOwnSource(p->source);
}

// ---- the clock -----------------------------------------------------------------------------

void AnchorClock(VideoPlayer* p, int64_t mediaUs) {
    p->clockBaseUs = mediaUs;
    p->clockWall = g_clock();
}

// The media time: the source's position while sound plays, else the timer since the anchor.
int64_t Clock(VideoPlayer* p) {
    // The base was frozen when the pause began, so time spent paused does not count.
    if (p->paused) return p->clockBaseUs;
    if (p->source && p->audioAnchored && p->rate > 0 && SourcePlaying(p)) {
        int offset = 0;
        alGetSourcei(p->source, AL_SAMPLE_OFFSET, &offset);
        // The offset counts from the head of the queue, so the samples of blocks already taken off
        // are added. From a base of 2,000,000 us with 4,800 done, an offset of 2,400 and 48,000
        // Hz, the result is 2,150,000 us.
        const int64_t t = p->audioBaseUs + (p->samplesDone + offset) * 1000000 / p->rate;
        AnchorClock(p, t);  // the timer carries on from here should the sound stop
        return t;
    }
    const uint64_t now = g_clock();
    // A timer reading below the anchor counts as no time passed; the unsigned difference would
    // otherwise wrap to a huge value.
    return p->clockBaseUs + static_cast<int64_t>(now >= p->clockWall ? now - p->clockWall : 0);
}

int64_t AudioAheadUs(VideoPlayer* p, int64_t now) {
    // Without sound the answer is 0, so only the number of waiting frames holds decoding back.
    if (!p->source || !p->audioAnchored || p->rate <= 0) return 0;
    // With a base of 0, 96,000 samples queued at 48,000 Hz reach to 2,000,000 us; at 1,600,000 us
    // that leaves 400,000 us, below the limit, so decoding goes on.
    return p->audioBaseUs + p->samplesQueued * 1000000 / p->rate - now;
}

// ---- the thread ----------------------------------------------------------------------------

void Present(const MediaFrame& f) {
    // The conversion writes under the mutex, so Video_CopyFrame cannot pick up a half-written
    // picture. The buffer is zeroed only when its size changes.
    VideoMutex().Lock();
    const size_t bytes = static_cast<size_t>(g_width) * static_cast<size_t>(g_height) * 4;
    if (g_frame.size() != bytes) g_frame.assign(bytes, 0);
    Video_ConvertFrame(f, g_width, g_height, g_stride, g_frame.data());
    VideoMutex().Unlock();
}

// An error ends the video by the same route as a close; a state already at 6 or beyond is left as
// it is.
void Fail(VideoPlayer* p) { MoveState(p, {0, 1, 2, 4, 5}, 6); }

// Repositions the decoder and the sound; false when the decoder cannot seek.
bool Reposition(VideoPlayer* p, std::deque<MediaFrame>& pending, int64_t us) {
    // The decoder moves first: if it cannot, the waiting frames, the queued sound and the clock
    // are still untouched. Used for script seeks and for the jump to 0 when looping.
    if (!p->decoder->Seek(us)) return false;
    pending.clear();
    FlushAudio(p);
    p->dropBeforeUs = us;
    // A seek ends a pause, so playback runs on from the target.
    p->paused = false;
    AnchorClock(p, us);
    p->positionUs.store(us);
    return true;
}

void TakeRequests(VideoPlayer* p, std::deque<MediaFrame>& pending, bool* ended) {
    bool pause, resume, seek;
    int64_t seekUs;
    {
        // The lock covers only copying and clearing the flags; seeking and audio calls happen
        // after it, so the main thread does not wait for them.
        std::lock_guard<std::mutex> lock(p->requestLock);
        pause = p->pauseRequest;
        resume = p->resumeRequest;
        seek = p->seekRequest;
        seekUs = p->seekUs;
        p->pauseRequest = p->resumeRequest = p->seekRequest = false;
    }
    // A seek comes first, and a pause or resume taken in the same turn is dropped with it. The
    // start event is posted even if the video was already playing.
    if (seek) {
        if (!Reposition(p, pending, seekUs)) return Fail(p);
        *ended = false;
        if (MoveState(p, {1, 2, 4, 5}, 2)) Post("video_start");
        return;
    }
    if (pause && !p->paused) {
        // The time has to be read before paused is set and the source halted: once paused, Clock
        // only returns the old base, and a halted source no longer gives its offset.
        p->clockBaseUs = Clock(p);
        p->paused = true;
        if (p->source) alSourcePause(p->source);
        MoveState(p, {2}, 5);
    }
    if (resume && p->paused) {
        p->paused = false;
        // Anchors the held position to the present timer reading, so the clock continues from
        // where the pause began.
        AnchorClock(p, p->clockBaseUs);
        if (p->source && !p->blocks.empty()) Audio_PlayOwnSource(p->source);
        if (MoveState(p, {4, 5}, 2)) Post("video_start");
    }
}

int ThreadProc(CThread* thread) {
    auto* p = static_cast<VideoPlayer*>(thread->GetUserValue());
    std::deque<MediaFrame> pending;
    bool ended = false;
    // Preparing the decoder here keeps that work off the main thread.
    if (!p->decoder->Prepare()) {
        Fail(p);
    } else {
        AnchorClock(p, 0);
        // Fails when a close came in during the preparation; then no start event is posted.
        if (MoveState(p, {1}, 2)) Post("video_start");
    }
    while (!thread->IsStopRequested()) {
        // The thread does not leave by itself. It silences the source and idles until Video_Update
        // or DestroyPlayer requests the stop.
        if (p->state.load() >= 6) {
            if (p->source) alSourceStop(p->source);
            Thread_Sleep(2);
            continue;
        }
        TakeRequests(p, pending, &ended);
        // Comes before the restart below: playing a stopped source begins at the head of its
        // queue, so blocks already heard are taken off first.
        ReclaimProcessed(p);
        if (p->paused) {
            Thread_Sleep(2);
            continue;
        }
        // A source that ran dry before more sound came is started again.
        if (p->source && !p->blocks.empty() && !SourcePlaying(p)) Audio_PlayOwnSource(p->source);
        int64_t now = Clock(p);
        p->positionUs.store(now);
        // The newest frame that is due is shown; older due frames are skipped.
        const MediaFrame* due = nullptr;
        // With frames at 0, 33 and 66 ms and a clock of 70 ms, the first two are dropped and the
        // third is shown. With the next frame still in the future, the front one is due.
        while (!pending.empty() && pending.front().ptsUs <= now) {
            if (pending.size() > 1 && pending[1].ptsUs <= now) {
                pending.pop_front();
                continue;
            }
            due = &pending.front();
            break;
        }
        if (due) {
            // The pointer refers to the front of the queue, so the frame is converted before it is
            // popped.
            Present(*due);
            pending.pop_front();
        }
        // One decoder step per turn, then back to the top, so that requests, the clock and due
        // frames are looked at between steps, even while the queue is filling.
        if (!ended && static_cast<int>(pending.size()) < kMaxPendingFrames && AudioAheadUs(p, now) < kAudioAheadUs) {
            MediaFrame f;
            switch (p->decoder->Next(&f)) {
                case MediaFrame::Video:
                    // Frames before a seek's target are dropped here, as are the pictures of a
                    // video opened with no size.
                    if (f.ptsUs >= p->dropBeforeUs && g_width > 0) pending.push_back(std::move(f));
                    break;
                case MediaFrame::Audio:
                    QueueAudio(p, f);
                    break;
                case MediaFrame::End:
                    ended = true;
                    break;
                case MediaFrame::Error:
                    Fail(p);
                    break;
                case MediaFrame::None:
                    Thread_Sleep(1);
                    break;
            }
            continue;
        }
        // The decoder's end is not the video's end: the last frames must have been shown and the
        // source must have given back its last block, or the tail of the sound would be cut off.
        if (ended && pending.empty() && p->blocks.empty()) {
            if (p->looping.load()) {
                // Looping is a seek to 0 that also resets the drop time and the clock. Each round
                // posts a start event and no end event.
                if (!Reposition(p, pending, 0)) {
                    Fail(p);
                    continue;
                }
                ended = false;
                Post("video_start");
                continue;
            }
            // Only a playing video ends this way, so a close that arrived first suppresses the end
            // event.
            if (MoveState(p, {2}, 6)) Post("video_end");
            continue;
        }
        int64_t wait = 2000;
        // A frame 3 ms away is waited for exactly, one 12 ms away in steps of at most 5 ms, so
        // requests and the sound queue are served in between.
        if (!pending.empty()) wait = std::clamp<int64_t>(pending.front().ptsUs - now, 0, 5000);
        if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    }
    if (p->source) FlushAudio(p);
    // Stored last, after the sound is flushed: at 8 the main thread starts taking the player
    // apart.
    p->state.store(8);
    return 0;
}

// ---- life cycle ----------------------------------------------------------------------------

void DestroyPlayer(VideoPlayer* p) {
    // Waiting for the thread comes first because it uses the source, the decoder and the frame
    // freed below. On a player without a thread or source the steps do nothing, so repeated calls
    // work. The object stays usable for another open.
    if (p->threadStarted) {
        p->thread->RequestStop();
        p->thread->WaitForExit();
        p->threadStarted = false;
    }
    p->thread.reset();
    if (p->source) {
        FlushAudio(p);
        alDeleteSources(1, &p->source);
        p->source = 0;
    }
    p->decoder.reset();
    VideoMutex().Lock();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(g_frame);
    VideoMutex().Unlock();
}

bool IsUrl(const char* name) {
    // A scheme is letters, digits, '+', '-' or '.' before a ':' (a one-letter one is a drive).
    const char* colon = std::strchr(name, ':');
    // "http:x" counts as a URL, "C:x" does not because its scheme has one letter, and "my file:x"
    // does not because of the space.
    if (!colon) return false;
    for (const char* c = name; c < colon; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '+' && *c != '-' && *c != '.') return false;
    }
    return colon - name > 1;
}

bool HasParentStep(const char* name) {
    const std::string s(name);
    size_t start = 0;
    // Compares each part between slashes of either kind as a whole: "a/../b" matches, "a..b" does
    // not. After the last part start lies one past the length, which ends the loop.
    while (start <= s.size()) {
        size_t end = s.find_first_of("/\\", start);
        if (end == std::string::npos) end = s.size();
        if (s.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

int Video_Stride(int width, bool h264) {
    // H.264 rows are padded to a multiple of 16 pixels: a width of 1,912 becomes 1,920, so a row
    // takes 3,840 bytes at 2 bytes per pixel.
    const int w = h264 ? (width + 15) / 16 * 16 : width;
    return w * 2;
}

namespace {

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One pair in the conversion's own integer arithmetic: the reference every faster form matches.
inline void ConvertPair(const uint8_t* in, uint8_t* out) {
    // Input is Y0 U Y1 V, and the factors are scaled by 256, with 128 added to round. Y 81, U 90,
    // V 240 gives 65,306 >> 8 = 255 for red, 2 >> 8 = 0 for green and -110 >> 8 = -1, clamped to
    // 0, for blue.
    const int c0 = 298 * (in[0] - 16), c1 = 298 * (in[2] - 16);
    const int d = in[1] - 128, e = in[3] - 128;
    const int rv = 409 * e + 128, gv = -100 * d - 208 * e + 128, bv = 516 * d + 128;
    out[0] = Clamp255((c0 + rv) >> 8);
    out[1] = Clamp255((c0 + gv) >> 8);
    out[2] = Clamp255((c0 + bv) >> 8);
    out[3] = 255;
    out[4] = Clamp255((c1 + rv) >> 8);
    out[5] = Clamp255((c1 + gv) >> 8);
    out[6] = Clamp255((c1 + bv) >> 8);
    out[7] = 255;
}

#if defined(__SSE2__)
// Eight pixels at a time in 16-bit lanes, exact to the arithmetic above. With y = Y - 16,
// d = U - 128, e = V - 128 (each pixel's own Y, its pair's U and V), each channel's sum splits
// into 256 * base + rest:
//   R: 298y + 409e + 128        = 256 (y + e)  + (42y + 153e + 128)
//   G: 298y - 100d - 208e + 128 = 256 (y - e)  + (42y - 100d + 48e + 128)
//   B: 298y + 516d + 128        = 256 (y + 2d) + (42y + 4d + 128)
// The rests stay within -20,128..29,597, so they fit a 16-bit lane, and since 256 * base is a
// multiple of 256, sum >> 8 = base + (rest >> 8) exactly. The unsigned saturating pack is the
// clamp to 0..255.
inline __m128i ChannelOf(__m128i base, __m128i rest) { return _mm_add_epi16(base, _mm_srai_epi16(rest, 8)); }

// Eight pixels from Y, U and V widened to 16-bit lanes (U and V repeated for each pixel).
inline void StorePixels(__m128i yIn, __m128i uIn, __m128i vIn, uint8_t* out) {
    const __m128i c16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128);
    const __m128i k42 = _mm_set1_epi16(42), k153 = _mm_set1_epi16(153), km100 = _mm_set1_epi16(-100);
    const __m128i k48 = _mm_set1_epi16(48), k4 = _mm_set1_epi16(4), alpha = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i y = _mm_sub_epi16(yIn, c16), d = _mm_sub_epi16(uIn, c128), e = _mm_sub_epi16(vIn, c128);
    const __m128i y42 = _mm_add_epi16(_mm_mullo_epi16(y, k42), c128);
    const __m128i r = ChannelOf(_mm_add_epi16(y, e), _mm_add_epi16(y42, _mm_mullo_epi16(e, k153)));
    const __m128i g = ChannelOf(_mm_sub_epi16(y, e),
                                _mm_add_epi16(y42, _mm_add_epi16(_mm_mullo_epi16(d, km100), _mm_mullo_epi16(e, k48))));
    const __m128i b = ChannelOf(_mm_add_epi16(y, _mm_add_epi16(d, d)), _mm_add_epi16(y42, _mm_mullo_epi16(d, k4)));
    // Interleaving bytes gives R G pairs and B A pairs; interleaving those as 16-bit units gives R
    // G B A for each pixel, four pixels per store.
    const __m128i rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(g, g));
    const __m128i ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
}

int ConvertPairsWide(const uint8_t* __restrict in, int pairs, uint8_t* __restrict out) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    int i = 0;
    for (; i + 4 <= pairs; i += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        const __m128i uv = _mm_srli_epi16(px, 8);  // U0 V0 U1 V1 ...
        // Lanes 0 and 2 of each half hold U, lanes 1 and 3 hold V. Each is doubled to U0 U0 U1 U1,
        // because both pixels of a pair share one sample.
        const __m128i u = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
        StorePixels(_mm_and_si128(px, lowBytes), u, v, out + 8 * i);
    }
    // The number of pairs done, a multiple of four; the caller carries on from there.
    return i;
}

// Eight pixels of a row straight from its Y, U and V rows: the pixels a YUYV422 row of the same
// bytes holds, so the result is that row's conversion.
int ConvertPlanarWide(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v, int pixels,
                      uint8_t* __restrict out) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m128i ys = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x));
        uint32_t u4, v4;
        // Eight pixels need four bytes of U and V. Copying just four avoids reading past the end
        // of a chroma row and puts no demand on alignment.
        std::memcpy(&u4, u + x / 2, 4);
        std::memcpy(&v4, v + x / 2, 4);
        const __m128i us = _mm_cvtsi32_si128(static_cast<int>(u4)), vs = _mm_cvtsi32_si128(static_cast<int>(v4));
        StorePixels(_mm_unpacklo_epi8(ys, zero), _mm_unpacklo_epi8(_mm_unpacklo_epi8(us, us), zero),
                    _mm_unpacklo_epi8(_mm_unpacklo_epi8(vs, vs), zero), out + 4 * x);
    }
    return x;
}
#endif

#if defined(__x86_64__)
// The same in 256-bit registers: each 128-bit half works as above on its own eight pixels, and
// the last step puts the halves' quarters back in pixel order.
__attribute__((target("avx2"))) inline __m256i ChannelOf256(__m256i base, __m256i rest) {
    return _mm256_add_epi16(base, _mm256_srai_epi16(rest, 8));
}

__attribute__((target("avx2"))) inline void StorePixels256(__m256i yIn, __m256i uIn, __m256i vIn, uint8_t* out) {
    const __m256i c16 = _mm256_set1_epi16(16), c128 = _mm256_set1_epi16(128);
    const __m256i k42 = _mm256_set1_epi16(42), k153 = _mm256_set1_epi16(153), km100 = _mm256_set1_epi16(-100);
    const __m256i k48 = _mm256_set1_epi16(48), k4 = _mm256_set1_epi16(4), alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i y = _mm256_sub_epi16(yIn, c16), d = _mm256_sub_epi16(uIn, c128), e = _mm256_sub_epi16(vIn, c128);
    const __m256i y42 = _mm256_add_epi16(_mm256_mullo_epi16(y, k42), c128);
    const __m256i r = ChannelOf256(_mm256_add_epi16(y, e), _mm256_add_epi16(y42, _mm256_mullo_epi16(e, k153)));
    const __m256i g = ChannelOf256(_mm256_sub_epi16(y, e), _mm256_add_epi16(y42, _mm256_add_epi16(_mm256_mullo_epi16(d, km100),
                                                                                                   _mm256_mullo_epi16(e, k48))));
    const __m256i b = ChannelOf256(_mm256_add_epi16(y, _mm256_add_epi16(d, d)), _mm256_add_epi16(y42, _mm256_mullo_epi16(d, k4)));
    const __m256i rg = _mm256_unpacklo_epi8(_mm256_packus_epi16(r, r), _mm256_packus_epi16(g, g));
    const __m256i ba = _mm256_unpacklo_epi8(_mm256_packus_epi16(b, b), alpha);
    const __m256i lo = _mm256_unpacklo_epi16(rg, ba), hi = _mm256_unpackhi_epi16(rg, ba);
    // The unpacks work within each half, so lo holds pixels 0-3 and 8-11 and hi holds 4-7 and
    // 12-15. Selector 0x20 joins the low halves into 0-7, 0x31 the high ones into 8-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

__attribute__((target("avx2"))) int ConvertPairsWide256(const uint8_t* __restrict in, int pairs, uint8_t* __restrict out) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    int i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        const __m256i uv = _mm256_srli_epi16(px, 8);
        const __m256i u = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
        const __m256i v = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
        StorePixels256(_mm256_and_si256(px, lowBytes), u, v, out + 8 * i);
    }
    return i;
}

// Sixteen pixels at a time from the Y, U and V rows (lanes 0-15 in pixel order).
__attribute__((target("avx2"))) int ConvertPlanarWide256(const uint8_t* __restrict y, const uint8_t* __restrict u,
                                                         const uint8_t* __restrict v, int pixels, uint8_t* __restrict out) {
    int x = 0;
    for (; x + 16 <= pixels; x += 16) {
        const __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i us = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i vs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
        StorePixels256(_mm256_cvtepu8_epi16(ys), _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(us, us)),
                       _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(vs, vs)), out + 4 * x);
    }
    return x;
}

// And in 512-bit registers for the planar rows: each 128-bit quarter as above, then the quarters'
// halves put back in pixel order.
__attribute__((target("avx512bw"))) inline __m512i ChannelOf512(__m512i base, __m512i rest) {
    return _mm512_add_epi16(base, _mm512_srai_epi16(rest, 8));
}

__attribute__((target("avx512bw"))) int ConvertPlanarWide512(const uint8_t* __restrict y, const uint8_t* __restrict u,
                                                             const uint8_t* __restrict v, int pixels, uint8_t* __restrict out) {
    const __m512i c16 = _mm512_set1_epi16(16), c128 = _mm512_set1_epi16(128);
    const __m512i k42 = _mm512_set1_epi16(42), k153 = _mm512_set1_epi16(153), km100 = _mm512_set1_epi16(-100);
    const __m512i k48 = _mm512_set1_epi16(48), k4 = _mm512_set1_epi16(4), alpha = _mm512_set1_epi8(static_cast<char>(0xFF));
    // Arguments run from the highest lane down, and indices from 8 up pick from the second
    // operand. Read from the low end, 0, 1, 8, 9 takes pixels 0-3 from lo and then 4-7 from hi.
    const __m512i firstHalves = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i secondHalves = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    int x = 0;
    for (; x + 32 <= pixels; x += 32) {
        const __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
        const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
        // Doubles the 16 chroma bytes to 32, the low eight in the lower half and the high eight in
        // the upper, so each pixel has its own U and V in order.
        const __m256i uu = _mm256_set_m128i(_mm_unpackhi_epi8(us, us), _mm_unpacklo_epi8(us, us));
        const __m256i vv = _mm256_set_m128i(_mm_unpackhi_epi8(vs, vs), _mm_unpacklo_epi8(vs, vs));
        const __m512i yw = _mm512_sub_epi16(_mm512_cvtepu8_epi16(ys), c16);
        const __m512i d = _mm512_sub_epi16(_mm512_cvtepu8_epi16(uu), c128);
        const __m512i e = _mm512_sub_epi16(_mm512_cvtepu8_epi16(vv), c128);
        const __m512i y42 = _mm512_add_epi16(_mm512_mullo_epi16(yw, k42), c128);
        const __m512i r = ChannelOf512(_mm512_add_epi16(yw, e), _mm512_add_epi16(y42, _mm512_mullo_epi16(e, k153)));
        const __m512i g = ChannelOf512(_mm512_sub_epi16(yw, e), _mm512_add_epi16(y42, _mm512_add_epi16(_mm512_mullo_epi16(d, km100),
                                                                                                        _mm512_mullo_epi16(e, k48))));
        const __m512i b = ChannelOf512(_mm512_add_epi16(yw, _mm512_add_epi16(d, d)), _mm512_add_epi16(y42, _mm512_mullo_epi16(d, k4)));
        const __m512i rg = _mm512_unpacklo_epi8(_mm512_packus_epi16(r, r), _mm512_packus_epi16(g, g));
        const __m512i ba = _mm512_unpacklo_epi8(_mm512_packus_epi16(b, b), alpha);
        // Quarter k of lo holds pixels 8k..8k+3, of hi 8k+4..8k+7.
        const __m512i lo = _mm512_unpacklo_epi16(rg, ba), hi = _mm512_unpackhi_epi16(rg, ba);
        _mm512_storeu_si512(out + 4 * x, _mm512_permutex2var_epi64(lo, firstHalves, hi));
        _mm512_storeu_si512(out + 4 * x + 64, _mm512_permutex2var_epi64(lo, secondHalves, hi));
    }
    return x;
}

// Asked once at start-up. The wide functions are compiled for their instruction set whatever the
// build targets, so calls to them must stay behind these flags; a processor without the
// instructions would fault.
const bool g_HasAvx2 = __builtin_cpu_supports("avx2");
const bool g_HasAvx512 = __builtin_cpu_supports("avx512bw");
#endif

// One row's whole pairs: the widest form the processor has, then pair by pair.
void ConvertPairs(const uint8_t* __restrict in, int pairs, uint8_t* __restrict out) {
    // Each form takes over where the wider one stopped. With AVX2, 29 pairs split into 24, then 4
    // by SSE2, then 1 alone.
    int i = 0;
#if defined(__x86_64__)
    if (g_HasAvx2) i = ConvertPairsWide256(in, pairs, out);
#endif
#if defined(__SSE2__)
    i += ConvertPairsWide(in + 4 * i, pairs - i, out + 8 * i);
#endif
    for (; i < pairs; ++i) ConvertPair(in + 4 * i, out + 8 * i);
}

// One pixel: its own Y, the U and V of its pair (the odd last pixel's pair is its own).
inline void ConvertPixel(int yv, int uv, int vv, uint8_t* o) {
    // The same arithmetic as ConvertPair for a single pixel, so row ends match the pixels beside
    // them.
    const int c = 298 * (yv - 16), d = uv - 128, e = vv - 128;
    o[0] = Clamp255((c + 409 * e + 128) >> 8);
    o[1] = Clamp255((c - 100 * d - 208 * e + 128) >> 8);
    o[2] = Clamp255((c + 516 * d + 128) >> 8);
    o[3] = 255;
}

// One row of `pixels` pixels from its Y, U and V rows.
void ConvertPlanarRow(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v, int pixels,
                      uint8_t* __restrict out) {
    // With all forms present, 61 pixels split into 32, 16, 8 and 5 single ones. Each wide form
    // stops at an even count, so x / 2 is the exact chroma offset for the next.
    int x = 0;
#if defined(__x86_64__)
    if (g_HasAvx512) x = ConvertPlanarWide512(y, u, v, pixels, out);
    if (g_HasAvx2) x += ConvertPlanarWide256(y + x, u + x / 2, v + x / 2, pixels - x, out + 4 * x);
#endif
#if defined(__SSE2__)
    x += ConvertPlanarWide(y + x, u + x / 2, v + x / 2, pixels - x, out + 4 * x);
#endif
    for (; x < pixels; ++x) ConvertPixel(y[x], u[x / 2], v[x / 2], out + 4 * x);
}

}  // namespace

void Video_ConvertYuy2(const uint8_t* sample, size_t size, int width, int height, int stride, uint8_t* rgba) {
    if (width <= 0 || height <= 0) return;
    const int pairs = (width + 1) / 2;
    for (int row = 0; row < height; ++row) {
        const size_t rowStart = static_cast<size_t>(row) * static_cast<size_t>(stride);
        uint8_t* out = rgba + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
        // A short sample is converted as far as its whole pairs reach.
        const size_t available = rowStart < size ? (size - rowStart) / 4 : 0;
        // A row counts only the four-byte pairs that lie wholly inside the sample, so nothing past
        // its end is read.
        const int whole = static_cast<int>(std::min<size_t>(static_cast<size_t>(pairs), available));
        const uint8_t* in = sample + rowStart;
        // Every pair but an odd width's last writes two pixels.
        const int full = whole == pairs && (width & 1) ? whole - 1 : whole;
        ConvertPairs(in, full, out);
        if (full < whole) {
            // An odd last pixel takes the first half of its pair.
            const uint8_t* p = in + 4 * static_cast<size_t>(full);
            // At width 5 there are three pairs: two give pixels 0-3, and the third gives pixel 4
            // from its first Y. Converting it as a full pair would write beyond the row.
            ConvertPixel(p[0], p[1], p[3], out + 8 * static_cast<size_t>(full));
        }
        // The sample ended inside this row; the remaining pixels keep what the output held before.
        if (whole < pairs) return;
    }
}

void Video_ConvertPlanes(const uint8_t* const planes[3], const int pitches[3], int chromaRowShift, int width, int height,
                         uint8_t* rgba) {
    if (width <= 0 || height <= 0) return;
    for (int row = 0; row < height; ++row) {
        // With a shift of 1, rows 0 and 1 both read chroma row 0 and rows 2 and 3 read row 1; with
        // 0 each row has its own.
        const ptrdiff_t chromaRow = row >> chromaRowShift;
        ConvertPlanarRow(planes[0] + static_cast<ptrdiff_t>(row) * pitches[0], planes[1] + chromaRow * pitches[1],
                         planes[2] + chromaRow * pitches[2], width, rgba + static_cast<size_t>(row) * static_cast<size_t>(width) * 4);
    }
}

void Video_ConvertFrame(const MediaFrame& frame, int width, int height, int stride, uint8_t* rgba) {
    // A frame with plane pointers is planar and brings its own pitches; the stride applies only to
    // packed frames.
    if (frame.planes[0]) Video_ConvertPlanes(frame.planes, frame.pitches, frame.chromaRowShift, width, height, rgba);
    else Video_ConvertYuy2(frame.bytes.data(), frame.bytes.size(), width, height, stride, rgba);
}

bool Video_ResolvePath(const char* name, char* out, int capacity) {
    if (capacity > 0) out[0] = '\0';
    // Only plain names are looked up: URLs and names with a ".." part are refused before any file
    // is touched.
    if (!name || !name[0] || IsUrl(name) || HasParentStep(name)) return false;
    // A file in the save area wins over one of the same name in the bundle. On failure the output
    // is left as an empty string.
    if (LoadSave_SaveFileExists(name) && LoadSave_GetSavePath(out, capacity, name) == 0 && out[0]) return true;
    if (LoadSave_GetBundlePath(out, capacity, name) == 0 && out[0] && LoadSave_FileExists(out)) return true;
    if (capacity > 0) out[0] = '\0';
    return false;
}

void Video_Open(const char* path) {
    // A closed video still counts as open until Video_Update has brought it to 9, so closing and
    // opening again in the same step is refused.
    if (g_player && g_player->state.load() != 9) {
        g_DebugConsole->Output("Please close video player before attempting to play a new one\n");
        return;
    }
    // A torn-down player is reused with its volume and looping setting; after a failed open it is
    // deleted, and the next one starts with the defaults.
    VideoPlayer* p = g_player ? g_player : new VideoPlayer;
    g_player = p;
    DestroyPlayer(p);
    p->state.store(0);
    char resolved[kPathCapacity];
    std::unique_ptr<IMediaDecoder> decoder;
    if (Video_ResolvePath(path, resolved, sizeof resolved)) decoder = g_factory(resolved);
    const MediaInfo* info = decoder ? &decoder->Info() : nullptr;
    bool ok = info != nullptr && (info->hasVideo || info->hasAudio);
    if (ok && info->hasVideo) {
        // The sizes come from the file: checked in 64 bits before anything is allocated.
        const int64_t stride = Video_Stride(std::min(info->width, 16384), info->videoIsH264);
        // The stride above is computed before this range test, which is why its width is capped
        // there. A file with only sound skips the test and plays with a size of 0.
        ok = info->width > 0 && info->height > 0 && info->width <= 16384 && info->height <= 16384 &&
             int64_t{info->width} * info->height * 4 <= (int64_t{1} << 31) && stride * info->height <= (int64_t{1} << 31);
    }
    if (!ok) {
        g_DebugConsole->Output("Video player being freed\n");
        delete p;
        g_player = nullptr;
        return;
    }
    // Set before the thread starts, since the thread reads them from its first frame on.
    g_width = info->hasVideo ? info->width : 0;
    g_height = info->hasVideo ? info->height : 0;
    g_stride = info->hasVideo ? Video_Stride(info->width, info->videoIsH264) : 0;
    decoder->SetVideoStride(g_stride);
    p->durationUs = info->durationUs;
    p->positionUs.store(0);
    p->paused = false;
    p->dropBeforeUs = 0;
    p->pauseRequest = p->resumeRequest = p->seekRequest = false;
    // Without a usable audio context the source stays 0: decoded sound is dropped and the timer
    // paces the picture.
    if (info->hasAudio && !Audio_State().disabled && ALC_CurrentContext()) {
        alGenSources(1, &p->source);
        if (p->source) {
            Audio_PrepareOwnSource(p->source);
            // Keeps the source's position relative to the listener, so moving the listener does
            // not change how the video sounds.
            alSourcei(p->source, AL_SOURCE_RELATIVE, 1);
            alSourcef(p->source, AL_GAIN, p->volume);
            p->rate = info->audioRate;
            p->channels = info->audioChannels;
        }
    }
    p->decoder = std::move(decoder);
    // Must come before the start: the thread moves 1 to 2, and if it still found 0 it would post
    // no start event.
    p->state.store(1);
    p->thread = std::make_unique<CThread>();
    if (!p->thread->Start(ThreadProc, p, "Video Thread", kThreadPriorityNormal)) {
        // The error is read before DestroyPlayer frees the thread object that holds it.
        g_ErrorConsole->Output("Error %d creating video thread\n", p->thread->GetLastError());
        DestroyPlayer(p);
        g_DebugConsole->Output("Video player being freed\n");
        delete p;
        g_player = nullptr;
        return;
    }
    p->threadStarted = true;
}

void Video_Close() {
    // Only marks the video as ending and returns at once. The thread then falls silent, and later
    // calls of Video_Update stop it and free everything.
    if (g_player) MoveState(g_player, {0, 1, 2, 4, 5}, 6);
}

void Video_Pause() {
    if (!g_player || g_player->state.load() >= 6) return;
    std::lock_guard<std::mutex> lock(g_player->requestLock);
    g_player->pauseRequest = true;
    g_player->resumeRequest = false;
}

void Video_Resume() {
    if (!g_player || g_player->state.load() >= 6) return;
    std::lock_guard<std::mutex> lock(g_player->requestLock);
    g_player->resumeRequest = true;
    g_player->pauseRequest = false;
}

void Video_SeekTo(double position) {
    if (!g_player || g_player->state.load() >= 6) return;
    // Script positions are in 0.1 ms (1,000 units of 100 ns).
    const double units = position * 1000.0;
    // A script value of 25,000 becomes 25,000,000 units and then 2,500,000 us, which is 2.5
    // seconds.
    const double us = units / 10.0;
    std::lock_guard<std::mutex> lock(g_player->requestLock);
    g_player->seekRequest = true;
    // Negative, NaN and huge values seek to the start; the upper bound keeps the cast within the
    // 64-bit range.
    g_player->seekUs = us > 0 && us < 9.0e15 ? static_cast<int64_t>(us) : 0;
}

void Video_EnableLoop(double on) {
    if (g_player) g_player->looping.store(on > 0.5);
}

double Video_IsLooping() { return g_player && g_player->looping.load() ? 1.0 : 0.0; }

// Microseconds to the script's 0.1 ms, rounded down: 2,500,000 us gives 25,000, the same scale
// Video_SeekTo takes.
double Video_GetDuration() { return g_player ? static_cast<double>(g_player->durationUs * 10 / 1000) : 0.0; }

double Video_GetPosition() { return g_player ? static_cast<double>(g_player->positionUs.load() * 10 / 1000) : 0.0; }

double Video_GetStatus() {
    if (!g_player) return 0;
    // Scripts see 1 for opened, 2 for playing and 3 for paused. The ending states read as 0, like
    // no video at all.
    switch (g_player->state.load()) {
        case 1: return 1;
        case 2: return 2;
        case 5: return 3;
        default: return 0;
    }
}

double Video_GetFormat() { return 0; }

// Reports 1 while there is no source, even if another volume is stored for the next one.
double Video_GetVolume() { return g_player && g_player->source ? g_player->volume : 1.0; }

void Video_SetVolume(double volume) {
    // Written as a negated range so that NaN is refused too. Values outside 0 to 1 are ignored,
    // not clamped.
    if (!g_player || !(volume >= 0.0 && volume <= 1.0)) return;
    g_player->volume = static_cast<float>(volume);
    if (g_player->source) alSourcef(g_player->source, AL_GAIN, g_player->volume);
}

int Video_GetWidth() { return g_width; }
int Video_GetHeight() { return g_height; }

// Stays 0 while a video is closing and turns to -1 once it is torn down, which is when drawing
// releases its surface and buffer.
int Video_CheckPlayer() { return g_player && g_player->state.load() != 9 ? 0 : -1; }

bool Video_CopyFrame(void* destination, int width, int height) {
    if (!g_player || !destination) return false;
    VideoMutex().Lock();
    const int64_t want = width > 0 && height > 0 ? int64_t{width} * height * 4 : 0;
    // Copies no more than the smaller of the two sizes. Before the first frame nothing is copied,
    // yet the result is still true.
    const size_t n = std::min(static_cast<size_t>(want), g_frame.size());
    if (n) std::memcpy(destination, g_frame.data(), n);
    VideoMutex().Unlock();
    return true;
}

void Video_Update() {
    if (!g_player) return;
    VideoPlayer* p = g_player;
    // One step per call: the first turns 6 into 7 and asks the thread to stop, and a later one
    // finds the thread's 8 and tears down. The wait in DestroyPlayer is then short, as the thread
    // is already leaving.
    if (MoveState(p, {6}, 7)) {
        if (p->threadStarted) p->thread->RequestStop();
        else p->state.store(8);
        return;
    }
    if (p->state.load() == 8) {
        DestroyPlayer(p);
        p->state.store(9);
    }
}

void Video_Shutdown() {
    if (!g_player) return;
    // Skips the stepwise ending: it stops the thread and waits for it here, whatever the state,
    // before the object is deleted.
    DestroyPlayer(g_player);
    delete g_player;
    g_player = nullptr;
    g_width = g_height = g_stride = 0;
}

int Video_State() { return g_player ? g_player->state.load() : -1; }

void Video_SetDecoderFactory(VideoDecoderFactory factory) { g_factory = factory ? factory : OpenWithFfmpeg; }

void Video_SetClock(VideoClockFn clock) { g_clock = clock ? clock : DefaultClock; }

unsigned Video_Source() { return g_player ? g_player->source : 0; }
