/*
 * Turns the playing sources of the current context into one block of interleaved output.
 * ALu_MixData collects them, resamples them into float working buffers, adds them to the mix with
 * gains that ramp from the previous block's values, and converts the sum to the device's sample
 * size. It leaves playback positions alone: ALu_UpdateSources moves them afterwards, using the
 * resampleRatio and delayedFrames that ALu_MixData stored, so it must follow the render of the
 * same block. Mono sources on a stereo device may wait in a batch, which must be flushed before a
 * source that bypasses it is mixed.
 */
#include "audio/al_mixer.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/al_interface.h"
#include "audio/al_panning.h"
#include "core/console.h"
#include "core/memory_manager.h"

namespace pwal {
namespace {

// The sizes beside these pointers count floats, not bytes. Ensure keeps pointer and size in step,
// so a size of 0 goes with a null pointer.
float* g_mix = nullptr;
int g_mixFloats = 0;
float* g_scratch = nullptr;
int g_scratchFloats = 0;
std::vector<ALsource_struct*>* g_collected = nullptr;
// Resampled output of the mono sources whose ramps run together (kBatch slots of a block).
float* g_batch = nullptr;
int g_batchFloats = 0;

// Frees before allocating, so the old contents are lost and callers must clear or fill the buffer
// again. If the allocation fails, the pointer is null and the size 0, which makes the next call
// try again instead of trusting a stale size.
void Ensure(float** buffer, int* have, int need) {
    if (need <= *have) return;
    if (*buffer) MemoryManager::Free(*buffer);
    *buffer = static_cast<float*>(MemoryManager::Alloc(need * static_cast<int>(sizeof(float)), "ALu", 464, true));
    *have = *buffer ? need : 0;
}

// The general form has no body, so a sample type without a specialisation below fails to build
// rather than converting by a wrong rule.
template <typename T>
inline float ToFloat(T v);
// Unsigned 8-bit samples are centred on 128: 0 gives -1.0, 128 gives 0.0 and 255 gives 127 / 128 =
// 0.9921875.
template <>
inline float ToFloat<uint8_t>(uint8_t v) { return static_cast<float>(static_cast<int>(v) - 128) * 0.0078125f; }
// The factor is 1 / 32768, so -32768 gives exactly -1.0 and 32767 falls just short of 1.0.
template <>
inline float ToFloat<int16_t>(int16_t v) { return static_cast<float>(v) * 0.000030517578f; }
template <>
inline float ToFloat<float>(float v) { return v; }

// A buffer carries a single queue link, which means something for this source only while
// queueOwner names it. For another owner the result is null, so a walk ends here instead of
// crossing into that source's queue.
inline const ALbuffer_struct* NextQueued(const ALbuffer_struct* b, const ALsource_struct* s) {
    return b->queueOwner == s ? b->queueNext : nullptr;
}

#if defined(__SSE2__)
// Four lanes of one sample type as floats, each exactly ToFloat of its sample.
inline __m128 Lanes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // The subtraction happens in int after promotion, so samples below 128 become negative instead
    // of wrapping. _mm_set_epi32 takes the highest lane first, hence the reversed arguments: a
    // lands in lane 0, the earliest frame.
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_set_epi32(d - 128, c - 128, b - 128, a - 128)), _mm_set1_ps(0.0078125f));
}
inline __m128 Lanes(int16_t a, int16_t b, int16_t c, int16_t d) {
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_set_epi32(d, c, b, a)), _mm_set1_ps(0.000030517578f));
}
inline __m128 Lanes(float a, float b, float c, float d) { return _mm_set_ps(d, c, b, a); }

// Four output frames from the frames at p0..p3 and their partners, with weights f (and 1 - f).
template <int C, typename T>
inline void LerpFour(float* __restrict dst, const T* p0, const T* p1, const T* p2, const T* p3, __m128 f) {
    // The weight 1 - f is formed first and both products are summed afterwards, as in the scalar
    // loop of Resample. Rewriting it as a + (b - a) * f would round differently and break the
    // bit-for-bit match.
    const __m128 g = _mm_sub_ps(_mm_set1_ps(1.0f), f);
    __m128 v[C];
    if constexpr (C == 1 && std::is_same_v<T, int16_t>) {
        // A frame and its partner are adjacent: one 32-bit read gives both.
        uint32_t w[4];
        // memcpy permits reads at addresses that are not aligned for 32 bits.
        std::memcpy(&w[0], p0, 4);
        std::memcpy(&w[1], p1, 4);
        std::memcpy(&w[2], p2, 4);
        std::memcpy(&w[3], p3, 4);
        const __m128i pairs =
            _mm_set_epi32(static_cast<int>(w[3]), static_cast<int>(w[2]), static_cast<int>(w[1]), static_cast<int>(w[0]));
        const __m128 k15 = _mm_set1_ps(0.000030517578f);
        // The low half of each word is the frame and the high half its partner. Shifting left and
        // then arithmetically right sign-extends the low half: in 0x4000C000 it is 0xC000, or
        // -16384, giving -0.5, while the high half 0x4000 gives 0.5.
        const __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16)), k15);
        const __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16)), k15);
        v[0] = _mm_add_ps(_mm_mul_ps(a, g), _mm_mul_ps(b, f));
    } else {
        for (int c = 0; c < C; ++c) {
            const __m128 a = Lanes(p0[c], p1[c], p2[c], p3[c]);
            // Samples are interleaved, so index C + c is the same channel one frame later.
            const __m128 b = Lanes(p0[C + c], p1[C + c], p2[C + c], p3[C + c]);
            v[c] = _mm_add_ps(_mm_mul_ps(a, g), _mm_mul_ps(b, f));
        }
    }
    if constexpr (C == 1) {
        _mm_storeu_ps(dst, v[0]);
    } else {
        // v[0] holds four values of channel 0 and v[1] four of channel 1. Unpacking interleaves
        // them again: the low halves make frames 0 and 1, the high halves frames 2 and 3. This
        // handles exactly two channels, the largest count ALu_PickResampler instantiates.
        _mm_storeu_ps(dst, _mm_unpacklo_ps(v[0], v[1]));
        _mm_storeu_ps(dst + 4, _mm_unpackhi_ps(v[0], v[1]));
    }
}

// The first frames of a stretch whose partners all lie in the buffer, four at a time: frame i
// reads the frame at (frac + i x step) >> 14 and its next one, with the same operations per
// value as the plain loop. Returns how many frames it wrote (a multiple of four).
template <int C, typename T>
int LerpStretch(float* __restrict dst, const T* __restrict base, uint32_t frac, int step, int n) {
    // A zero step or fewer than four frames is left entirely to the caller's plain loop.
    if (step <= 0 || n < 4) return 0;
    const __m128 scale = _mm_set1_ps(0.000061035156f);
    const uint64_t st = static_cast<uint64_t>(step);
    int i = 0;
    // With step 16384 and 1024 frames the last position is about 16.8 million, far below 2^32, so
    // ordinary blocks take this path. The bound also covers positions above 2^31, which is why the
    // shift below is logical: an arithmetic one would treat them as negative.
    if (frac + static_cast<uint64_t>(n) * st < (uint64_t{1} << 32)) {
        // Every position of the stretch fits 32 bits: the four lanes step together.
        const __m128i mask = _mm_set1_epi32(kFractionMask);
        const __m128i advance = _mm_set1_epi32(static_cast<int>(4 * static_cast<uint32_t>(step)));
        __m128i t = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(frac)),
                                  _mm_set_epi32(static_cast<int>(3 * static_cast<uint32_t>(step)),
                                                static_cast<int>(2 * static_cast<uint32_t>(step)), step, 0));
        alignas(16) uint32_t at[4];
        for (; i + 4 <= n; i += 4, t = _mm_add_epi32(t, advance)) {
            _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_srli_epi32(t, kFractionBits));
            const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(t, mask)), scale);
            LerpFour<C, T>(dst + i * C, base + static_cast<size_t>(at[0]) * C, base + static_cast<size_t>(at[1]) * C,
                           base + static_cast<size_t>(at[2]) * C, base + static_cast<size_t>(at[3]) * C, f);
        }
        return i;
    }
    // The lanes' offsets from the group's first frame stay within 32 bits.
    if (step > (1 << 28)) return 0;
    // The group's base position is kept in 64 bits, while r0 to r3 are offsets from its first
    // frame. With the largest step allowed here, r3 stays below 16384 + 3 x 2^28, which fits 32
    // bits.
    uint64_t t = frac;
    for (; i + 4 <= n; i += 4, t += 4 * st) {
        const T* p = base + (t >> kFractionBits) * C;
        const uint32_t r0 = static_cast<uint32_t>(t & kFractionMask);
        const uint32_t r1 = r0 + static_cast<uint32_t>(step), r2 = r1 + static_cast<uint32_t>(step),
                       r3 = r2 + static_cast<uint32_t>(step);
        const __m128i rs = _mm_set_epi32(static_cast<int>(r3 & kFractionMask), static_cast<int>(r2 & kFractionMask),
                                         static_cast<int>(r1 & kFractionMask), static_cast<int>(r0));
        LerpFour<C, T>(dst + i * C, p, p + (r1 >> kFractionBits) * C, p + (r2 >> kFractionBits) * C,
                       p + (r3 >> kFractionBits) * C, _mm_mul_ps(_mm_cvtepi32_ps(rs), scale));
    }
    return i;
}
#else
// Reporting zero frames makes Resample's plain loop start at index 0 and do the whole stretch.
template <int C, typename T>
int LerpStretch(float*, const T*, uint32_t, int, int) { return 0; }
#endif

// Works on local copies of the source's position and fraction, so rendering does not move the
// source. It returns fewer than the requested frames when the sound ends or the next queued buffer
// has another format; the rest of out is then left unwritten.
template <int C, typename T>
int Resample(float* out, int frames, const ALbuffer_struct* buffer, const ALsource_struct* s, int step) {
    const ALbuffer_struct* b = buffer;
    const int format = b->format;
    uint64_t pos = s->position_frames;
    uint32_t frac = s->fraction;
    // A position set past the data (an offset) is brought back into the buffer first.
    while (pos >= b->frameCount) {
        if (s->looping) {
            // A loop without frames has nowhere to land, and an equal start and end would make the
            // modulo below divide by zero.
            if (b->frameCount <= b->loopStart) return 0;
            // The modulo covers overshoots longer than the loop. With 1000 frames, loop start 200
            // and position 1900, the result is 200 + 900 % 800 = 300.
            pos = b->loopStart + (pos - b->frameCount) % (b->frameCount - b->loopStart);
            break;
        }
        const ALbuffer_struct* next = NextQueued(b, s);
        if (!next || next->format != format) return 0;
        // The overshoot carries into the next buffer, which is entered at its loopStart rather
        // than at frame 0.
        pos = pos - b->frameCount + next->loopStart;
        b = next;
    }
    int k = 0;
    while (k < frames) {
        // Frames whose partner is the next frame of this buffer: the position of frame k + i is
        // pos + ((frac + i x step) >> 14), the same as stepping one by one, so this stretch runs
        // without branches.
        if (pos + 1 < b->frameCount) {
            const uint64_t room = b->frameCount - 1 - pos;  // frames ahead that still have a partner
            uint64_t run = static_cast<uint64_t>(frames - k);
            if (step > 0) {
                // This rounds up to count the frames whose whole position stays below room. At
                // position 997 of 1000, room is 2; with frac 0 and step 24576 (1.5 frames), (32768
                // + 24575) / 24576 gives 2, for offsets 0 and 1. A third frame would sit at offset
                // 3, past the data. A zero step has no such limit, since it stays in place.
                const uint64_t reach = ((room << kFractionBits) - frac + static_cast<uint64_t>(step) - 1) / static_cast<uint64_t>(step);
                if (reach < run) run = reach;
            }
            if (run > 0) {
                const T* __restrict base = static_cast<const T*>(b->data) + pos * C;
                float* __restrict dst = out + static_cast<ptrdiff_t>(k) * C;
                const int n = static_cast<int>(run);
                // LerpStretch writes a multiple of four frames and this loop finishes from there,
                // so the split between them does not show in the output.
                for (int i = LerpStretch<C, T>(dst, base, frac, step, n); i < n; ++i) {
                    const uint64_t t = frac + static_cast<uint64_t>(i) * static_cast<uint64_t>(step);
                    const T* s0 = base + (t >> kFractionBits) * C;
                    const float f = static_cast<float>(static_cast<uint32_t>(t & kFractionMask)) * 0.000061035156f;
                    for (int c = 0; c < C; ++c) dst[i * C + c] = ToFloat<T>(s0[c]) * (1.0f - f) + ToFloat<T>(s0[C + c]) * f;
                }
                // One multiplication replaces run single steps without losing anything, because
                // whole frames and fraction share one integer. In the example above, 2 x 24576 =
                // 49152 moves the position by 3 frames, from 997 to 1000, which is why the end
                // check below is needed.
                const uint64_t total = frac + run * static_cast<uint64_t>(step);
                pos += total >> kFractionBits;
                frac = static_cast<uint32_t>(total & kFractionMask);
                k += n;
                // The block is full, so the position is no longer needed and the walk to the next
                // buffer can be skipped.
                if (k >= frames) break;
                if (pos >= b->frameCount) {
                    // Only the last frame of the stretch can pass the end; handle it as below.
                    bool ended = false;
                    while (pos >= b->frameCount) {
                        if (s->looping) {
                            pos = b->loopStart + (pos - b->frameCount) % (b->frameCount - b->loopStart);
                            break;
                        }
                        const ALbuffer_struct* next = NextQueued(b, s);
                        if (!next || next->format != format) {
                            ended = true;
                            break;
                        }
                        pos = pos - b->frameCount + next->loopStart;
                        b = next;
                    }
                    if (ended) return k;
                }
                continue;
            }
        }
        // What remains is the buffer's last frame, whose partner lies elsewhere: at the loop start
        // for a looping source, or at the entry point of the next queued buffer. With neither, or
        // with a next buffer that has another format or no frame there, s1 stays equal to s0 and
        // the last sample is held.
        const T* data = static_cast<const T*>(b->data);
        const T* s0 = data + pos * C;
        const T* s1 = s0;
        if (pos + 1 < b->frameCount) {
            s1 = s0 + C;
        } else if (s->looping) {
            s1 = data + static_cast<uint64_t>(b->loopStart) * C;
        } else if (const ALbuffer_struct* next = NextQueued(b, s)) {
            const uint64_t at = pos + 1 - b->frameCount + next->loopStart;
            if (next->format == format && at < next->frameCount) s1 = static_cast<const T*>(next->data) + at * C;
        }
        const float f = static_cast<float>(frac) * 0.000061035156f;
        for (int c = 0; c < C; ++c) out[k * C + c] = ToFloat<T>(s0[c]) * (1.0f - f) + ToFloat<T>(s1[c]) * f;
        const uint64_t total = static_cast<uint64_t>(frac) + static_cast<uint64_t>(step);
        pos += total >> kFractionBits;
        frac = static_cast<uint32_t>(total & kFractionMask);
        while (pos >= b->frameCount) {
            if (s->looping) {
                pos = b->loopStart + (pos - b->frameCount) % (b->frameCount - b->loopStart);
                break;
            }
            const ALbuffer_struct* next = NextQueued(b, s);
            // A next buffer of another sample layout starts in the next block, with its own
            // resampler; reading it with this one would run past its data.
            if (!next || next->format != format) return k + 1;
            pos = pos - b->frameCount + next->loopStart;
            b = next;
        }
        ++k;
    }
    return frames;
}

}  // namespace

// A function-local static is constructed on first use and that construction is thread-safe, so the
// gate does not depend on the initialisation order of globals.
std::mutex& ALu_MixGate() {
    static std::mutex gate;
    return gate;
}

int ALu_MixBufferFloats() { return g_mixFloats; }
int ALu_ScratchBufferFloats() { return g_scratchFloats; }

// At ratio and pitch 1, a 44100 Hz buffer on a 48000 Hz device gives 15052.8, truncated to 15052.
int ALu_Step(float ratio, float pitch, int bufferFrequency, int deviceFrequency) {
    const float step = ratio * pitch * static_cast<float>(bufferFrequency) / static_cast<float>(deviceFrequency) * 16384.0f;
    // Written as a negated comparison so that a NaN also ends up here.
    if (!(step > 0.0f)) return 0;
    // As a float this constant rounds to 2^31, so the values that would overflow the int
    // conversion, infinity included, are caught.
    if (step >= 2147483647.0f) return 2147483647;
    return static_cast<int>(step);
}

// The width alone selects the sample type, so four bytes are read as float, not as 32-bit
// integers. Other combinations give null, which ALu_MixData must test before calling.
ALu_ResampleFn ALu_PickResampler(int channels, int bytes) {
    if (channels == 1) {
        if (bytes == 1) return Resample<1, uint8_t>;
        if (bytes == 2) return Resample<1, int16_t>;
        if (bytes == 4) return Resample<1, float>;
    } else if (channels == 2) {
        if (bytes == 1) return Resample<2, uint8_t>;
        if (bytes == 2) return Resample<2, int16_t>;
        if (bytes == 4) return Resample<2, float>;
    }
    return nullptr;
}

// The weight with which source channel i feeds device channel j. Mono goes to all device channels
// at full weight. For stereo on six channels, source channel 0 feeds 0 and 4 at 1.0, source
// channel 1 feeds 1 and 5, and both feed 2 and 3 at 0.5.
float ALu_ChannelMatrix(int srcChannels, int devChannels, int i, int j) {
    if (srcChannels == 1) return 1.0f;
    if (srcChannels != 2) return 0.0f;
    const bool left = i == 0;
    switch (devChannels) {
        case 1: return 0.5f;
        case 2: return (left ? j == 0 : j == 1) ? 1.0f : 0.0f;
        case 4: return (left ? (j == 0 || j == 2) : (j == 1 || j == 3)) ? 1.0f : 0.0f;
        case 6:
            if (j == 2 || j == 3) return 0.5f;
            return (left ? (j == 0 || j == 4) : (j == 1 || j == 5)) ? 1.0f : 0.0f;
        case 8:
            if (j == 2 || j == 3) return 0.5f;
            return (left ? (j == 0 || j == 4 || j == 6) : (j == 1 || j == 5 || j == 7)) ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

namespace {
// One source's scratch output into the mix, with the channel counts known to the compiler
// where they are the common ones (0 means "given at run time").
template <int SC, int DC>
void MixWithRampT(int srcChannels, const float* __restrict in, int devChannels, float* __restrict mix,
                  const float* start, const float* target, int rampLength, int offset, int count) {
    // Overwriting the arguments with the template constants lets the strides and loop bounds below
    // be resolved at compile time.
    if constexpr (SC > 0) srcChannels = SC;
    if constexpr (DC > 0) devChannels = DC;
    for (int i = 0; i < srcChannels; ++i) {
        for (int j = 0; j < devChannels; ++j) {
            const float w = ALu_ChannelMatrix(srcChannels, devChannels, i, j);
            float g = w * start[j];
            // The first frame uses the start gain and the target is reached just after the ramp:
            // from 0 to 1 over 4 frames the gains are 0, 0.25, 0.5 and 0.75.
            const float step = rampLength < 1 ? 0.0f : (w * target[j] - g) / static_cast<float>(rampLength);
            int n = rampLength < count ? rampLength : count;
            float* __restrict dst = mix + static_cast<ptrdiff_t>(offset) * devChannels + j;
            const float* __restrict src = in + i;
            // A step this small is treated as no ramp, and the start gain then holds for the whole
            // block.
            if (std::fabs(step) > 1.1920929e-7f) {
                for (int k = 0; k < n; ++k) {
                    dst[k * devChannels] += g * src[k * srcChannels];
                    g += step;
                }
                if (n == rampLength) g = target[j];
            } else {
                n = 0;
            }
            // Constant gains of 0.001 or less are skipped as silence. This also drops the pairs
            // whose matrix weight is 0.
            if (std::fabs(g) > 0.001f && n < count) {
                const float cg = g;
                for (int k = n; k < count; ++k) dst[k * devChannels] += cg * src[k * srcChannels];
            }
        }
    }
}
}  // namespace

namespace {
// A mono source on two channels whose gains both ramp, or both stay: the two channels run in
// one pass, so the two running gains advance side by side; each output value gets exactly the operations of
// the per-channel form.
bool MixMonoStereoRamp(const float* __restrict in, float* __restrict mix, const float* start, const float* target,
                       int rampLength, int offset, int count) {
    float g0 = start[0], g1 = start[1];
    const float s0 = rampLength < 1 ? 0.0f : (target[0] - g0) / static_cast<float>(rampLength);
    const float s1 = rampLength < 1 ? 0.0f : (target[1] - g1) / static_cast<float>(rampLength);
    const bool ramp0 = std::fabs(s0) > 1.1920929e-7f, ramp1 = std::fabs(s1) > 1.1920929e-7f;
    float* __restrict dst = mix + static_cast<ptrdiff_t>(offset) * 2;
    if (!ramp0 && !ramp1) {
        // Both constant for the whole block: one pass writes both channels.
        const bool on0 = std::fabs(g0) > 0.001f, on1 = std::fabs(g1) > 0.001f;
        if (on0 && on1) {
            for (int k = 0; k < count; ++k) {
                dst[k * 2] += g0 * in[k];
                dst[k * 2 + 1] += g1 * in[k];
            }
            return true;
        }
        // A false result promises that nothing has been added to the mix yet, so ALu_MixWithRamp
        // can run the per-channel form without doubling the source. Keep any new false return
        // ahead of the first write.
        return false;
    }
    if (!ramp0 || !ramp1) return false;
    const int n = rampLength < count ? rampLength : count;
    for (int k = 0; k < n; ++k) {
        const float x = in[k];
        dst[k * 2] += g0 * x;
        dst[k * 2 + 1] += g1 * x;
        g0 += s0;
        g1 += s1;
    }
    // Setting the target directly removes the rounding error gathered by repeated addition.
    if (n == rampLength) {
        g0 = target[0];
        g1 = target[1];
    }
    if (n < count) {
        const bool on0 = std::fabs(g0) > 0.001f, on1 = std::fabs(g1) > 0.001f;
        for (int k = n; k < count; ++k) {
            if (on0) dst[k * 2] += g0 * in[k];
            if (on1) dst[k * 2 + 1] += g1 * in[k];
        }
    }
    return true;
}
}  // namespace

namespace {
// Mono sources on a stereo device whose two gains both ramp over a whole block: their running
// gains are independent sums, so the sums of kBatch sources advance side by side (each lane
// still adds its own step once per frame, in order), then each source is added to the mix in
// the sources' order. Every mix value gets exactly the operations of ALu_MixWithRamp.
constexpr int kBatch = 8;
// Limits the gain table in FlushRamps to 4 x 1024 floats, or 16 KB of stack, whatever the block
// length.
constexpr int kChunk = 256;

// Entries 2i and 2i + 1 of gain and step belong to source i, one for each output channel. The in
// pointers are borrowed from g_batch, so the batch must be flushed before its slots are filled
// again. Entries from size onward have no defined contents.
struct RampBatch {
    const float* in[kBatch];
    float gain[kBatch * 2];
    float step[kBatch * 2];
    int size = 0;
};

// Whether ALu_MixWithRamp would ramp both channels of this mono source for the whole block,
// with the same gains and steps it would compute.
bool RampsWholeBlock(const float* start, const float* target, int rampLength, int offset, int count, float* gain,
                     float* step) {
    // Sources starting inside the block, on their first block or running out early do not qualify:
    // FlushRamps ramps over the full block from frame 0 and has no constant tail.
    if (offset != 0 || rampLength < 1 || count != rampLength) return false;
    for (int j = 0; j < 2; ++j) {
        gain[j] = 1.0f * start[j];
        step[j] = (1.0f * target[j] - gain[j]) / static_cast<float>(rampLength);
        // A false return may leave gain and step partly written. That is harmless because the slot
        // lies beyond batch.size, and FlushRamps zeroes such entries before using them.
        if (!(std::fabs(step[j]) > 1.1920929e-7f)) return false;
    }
    return true;
}

void FlushRamps(RampBatch* batch, float* __restrict mix, int count) {
    const int m = batch->size;
    if (m == 0) return;
    // The vector code loads all lanes, so a partly filled batch needs defined values in the unused
    // ones.
    for (int i = m * 2; i < kBatch * 2; ++i) batch->gain[i] = batch->step[i] = 0.0f;
    // table[r][k]: the four running gains of sources 2r and 2r + 1 at frame k of the chunk.
    alignas(16) float table[kBatch / 2][kChunk * 4];
    for (int c0 = 0; c0 < count; c0 += kChunk) {
        const int len = count - c0 < kChunk ? count - c0 : kChunk;
#if defined(__SSE2__)
        __m128 g[kBatch / 2], st[kBatch / 2];
        for (int r = 0; r < kBatch / 2; ++r) {
            g[r] = _mm_loadu_ps(batch->gain + r * 4);
            st[r] = _mm_loadu_ps(batch->step + r * 4);
        }
        for (int k = 0; k < len; ++k) {
            for (int r = 0; r < kBatch / 2; ++r) {
                _mm_store_ps(&table[r][k * 4], g[r]);
                g[r] = _mm_add_ps(g[r], st[r]);
            }
        }
        // The running gains go back into the batch so that the next chunk continues the same sums:
        // frame 256 starts from the gain reached after 256 additions.
        for (int r = 0; r < kBatch / 2; ++r) _mm_storeu_ps(batch->gain + r * 4, g[r]);
#else
        for (int k = 0; k < len; ++k)
            for (int lane = 0; lane < kBatch * 2; ++lane) {
                // Lane 7, the second channel of source 3, is stored in table[1] at position k * 4
                // + 3, matching the layout of the vector form.
                table[lane / 4][k * 4 + lane % 4] = batch->gain[lane];
                batch->gain[lane] += batch->step[lane];
            }
#endif
        float* __restrict dst = mix + static_cast<ptrdiff_t>(c0) * 2;
        // Float addition depends on order, so sources are added one after another in the order
        // they were batched.
        for (int j = 0; j < m; ++j) {
            const float* __restrict x = batch->in[j] + c0;
            // Source 3, for example, reads from table[1] + 2. For odd sources t is therefore not
            // 16-byte aligned, and the aligned loads below step back by 2.
            const float* __restrict t = table[j / 2] + (j % 2) * 2;
            int k = 0;
#if defined(__SSE2__)
            if (j % 2 == 0) {
                for (; k + 2 <= len; k += 2) {
                    // Loads two samples as one 64-bit value, which _mm_load_sd allows at any
                    // alignment. Unpacking then repeats them as x0 x0 x1 x1 to match the gain
                    // pairs of two frames.
                    const __m128 xs = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x + k)));
                    const __m128 gk = _mm_movelh_ps(_mm_load_ps(t + k * 4), _mm_load_ps(t + k * 4 + 4));
                    const __m128 d = _mm_loadu_ps(dst + k * 2);
                    _mm_storeu_ps(dst + k * 2, _mm_add_ps(d, _mm_mul_ps(gk, _mm_unpacklo_ps(xs, xs))));
                }
            } else {
                for (; k + 2 <= len; k += 2) {
                    const __m128 xs = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x + k)));
                    // _mm_movehl_ps puts the high half of its second argument first, so frame k +
                    // 1 is passed before frame k.
                    const __m128 gk = _mm_movehl_ps(_mm_load_ps(t - 2 + k * 4 + 4), _mm_load_ps(t - 2 + k * 4));
                    const __m128 d = _mm_loadu_ps(dst + k * 2);
                    _mm_storeu_ps(dst + k * 2, _mm_add_ps(d, _mm_mul_ps(gk, _mm_unpacklo_ps(xs, xs))));
                }
            }
#endif
            for (; k < len; ++k) {
                dst[k * 2] += t[k * 4] * x[k];
                dst[k * 2 + 1] += t[k * 4 + 1] * x[k];
            }
        }
    }
    batch->size = 0;
}
}  // namespace

// Adds to the mix without clearing it, so the caller must have zeroed it for the block. in starts
// at the source's first rendered frame, while offset moves only the destination.
void ALu_MixWithRamp(int srcChannels, const float* in, int devChannels, float* mix, const float* start,
                     const float* target, int rampLength, int offset, int count) {
    if (srcChannels == 1 && devChannels == 2 && MixMonoStereoRamp(in, mix, start, target, rampLength, offset, count))
        return;
    if (srcChannels == 1 && devChannels == 2)
        MixWithRampT<1, 2>(1, in, 2, mix, start, target, rampLength, offset, count);
    else if (srcChannels == 2 && devChannels == 2)
        MixWithRampT<2, 2>(2, in, 2, mix, start, target, rampLength, offset, count);
    else
        MixWithRampT<0, 0>(srcChannels, in, devChannels, mix, start, target, rampLength, offset, count);
}

// Takes the gate before the context mutex, the same order as ALu_UpdateSources; reversing one of
// them could deadlock. The mutex is unlocked by hand at the end, so the body after Lock must not
// return early. Without a context or frames, out is left untouched.
void ALu_MixData(ALCdevice_struct* device, void* out, int frames, bool pan) {
    std::lock_guard<std::mutex> gate(ALu_MixGate());
    ALCcontext_struct* c = ALC_CurrentContext();
    if (!c || frames <= 0) return;
    c->mutex->Lock();
    if (!g_collected) g_collected = new std::vector<ALsource_struct*>;
    std::vector<ALsource_struct*>& collected = *g_collected;
    collected.clear();
    int maxChannels = 1;
    // Collecting comes first because the scratch size depends on the widest source in the block.
    for (ALsource_struct* s = c->sourceHead; s; s = s->next) {
        if (s->state != AL_PLAYING || !s->current || !(s->listenerMask & device->listenerMask)) continue;
        collected.push_back(s);
        const int ch = FormatChannels(s->current->format);
        if (ch > maxChannels) maxChannels = ch;
    }
    const int devChannels = device->channels;
    Ensure(&g_mix, &g_mixFloats, frames * devChannels);
    Ensure(&g_scratch, &g_scratchFloats, frames * maxChannels);
    if (devChannels == 2 && pan) Ensure(&g_batch, &g_batchFloats, frames * kBatch);
    RampBatch batch;
    if (g_mix) std::memset(g_mix, 0, sizeof(float) * static_cast<size_t>(frames) * devChannels);
    const uint64_t previousMix = ALC_PreviousMixTime();
    for (ALsource_struct* s : collected) {
        if (!g_mix || !g_scratch) break;
        const ALbuffer_struct* b = s->current;
        int delta = 0;
        int render = frames;
        if (s->position_frames == 0 && previousMix != 0) {
            // In 128 bits: a start hours away from the previous mix at a high rate overflows 64.
            const __int128 d = static_cast<__int128>(static_cast<int64_t>(s->startTime) -
                                                     static_cast<int64_t>(previousMix)) *
                               b->frequency / 1000000;
            // A source that starts inside the block gets leading silence. A start 5000 units after
            // the previous mix at 44100 Hz gives d = 220, so in a 1024-frame block it begins at
            // frame 220 and renders 804 frames.
            if (d > 0 && d < frames) {
                delta = static_cast<int>(d);
                render = frames - delta;
            }
        }
        // Tells ALu_UpdateSources how many frames were really consumed, 804 in that example; 0
        // means the full block.
        s->delayedFrames = delta > 0 ? render : 0;
        // Seeding the previous gains with the current ones keeps a new source from ramping up out
        // of stale values.
        if (s->firstMix) {
            s->appliedGain = s->gain;
            SourceParams first;
            ALu_CalcSourceParams(s, c, device, s->gain, &first, pan);
            std::memcpy(s->previousGains, first.gains, sizeof s->previousGains);
            s->previousDoppler = first.doppler;
        }
        // Remembered before the flag is cleared, because the ramp length below depends on it.
        const bool firstBlock = s->firstMix;
        s->firstMix = false;
        SourceParams target;
        ALu_CalcSourceParams(s, c, device, s->gain, &target, pan);
        const int channels = FormatChannels(b->format);
        const int bytes = FormatBytesPerSample(b->format);
        ALu_ResampleFn resample = ALu_PickResampler(channels, bytes);
        if (!resample) {
            g_ErrorConsole->Output("no mixing function for %d source channels %d source bytes\n", channels, bytes);
            continue;
        }
        // Stored because ALu_UpdateSources derives its step from this ratio; the position would
        // drift from what was heard if it used another one.
        s->resampleRatio = target.doppler;
        const int step = ALu_Step(s->resampleRatio, s->pitch, b->frequency, device->frequency);
        const bool batchable = channels == 1 && devChannels == 2 && pan && g_batch;
        // A batchable source is resampled straight into the next free slot, so joining the batch
        // needs no copy. The slot exists because a full batch is flushed at once, keeping
        // batch.size below kBatch here.
        float* in = batchable ? g_batch + static_cast<ptrdiff_t>(batch.size) * frames : g_scratch;
        const int produced = resample(in, render, b, s, step);
        const int count = produced < render ? produced : render;
        const int rampLength = firstBlock ? 0 : render;
        const float* start = pan ? s->previousGains : target.gains;
        if (batchable && RampsWholeBlock(start, target.gains, rampLength, delta, count, batch.gain + batch.size * 2,
                                         batch.step + batch.size * 2)) {
            batch.in[batch.size++] = in;
            if (batch.size == kBatch) FlushRamps(&batch, g_mix, frames);
        } else {
            // The sources before this one reach the mix first (its own slot stays as it is).
            FlushRamps(&batch, g_mix, frames);
            ALu_MixWithRamp(channels, in, devChannels, g_mix, start, target.gains, rampLength, delta, count);
        }
        // The next block's ramp begins at these gains, which avoids a jump at the block boundary.
        std::memcpy(s->previousGains, target.gains, sizeof s->previousGains);
        s->previousDoppler = target.doppler;
        s->appliedGain = s->gain;
    }
    // Sources still waiting in a partly filled batch must reach the mix before it is converted.
    if (g_mix) FlushRamps(&batch, g_mix, frames);
    const int bytesOut = FormatBytesPerSample(device->format);
    const size_t samples = static_cast<size_t>(frames) * devChannels;
    if (out && g_mix) {
        if (bytesOut == 2) {
            int16_t* dst = static_cast<int16_t*>(out);
            for (size_t k = 0; k < samples; ++k) {
                float v = g_mix[k] * 32768.0f;
                // Clamping precedes the cast because converting an out-of-range float to an
                // integer is undefined. A mix value of 1.0 scales to 32768 and becomes 32767; 0.5
                // becomes 16384. Float output below is copied without clamping.
                v = v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
                dst[k] = static_cast<int16_t>(v);
            }
        } else if (bytesOut == 4) {
            std::memcpy(out, g_mix, samples * sizeof(float));
        }
    }
    ALC_SetPreviousMixTime(ALC_Now());
    c->mutex->Unlock();
}

void ALu_UpdateSources(ALCdevice_struct* device, int frames) {
    std::lock_guard<std::mutex> gate(ALu_MixGate());
    ALCcontext_struct* c = ALC_CurrentContext();
    if (!c) return;
    c->mutex->Lock();
    for (ALsource_struct* s = c->sourceHead; s; s = s->next) {
        if (s->state != AL_PLAYING || !s->current) continue;
        // The delay applies to one block, so it is used and then cleared.
        const int n = s->delayedFrames > 0 ? s->delayedFrames : frames;
        s->delayedFrames = 0;
        const int step = ALu_Step(s->resampleRatio, s->pitch, s->current->frequency, device->frequency);
        // The same fixed-point sum as in Resample, taken in one go. From a zero fraction, step
        // 15052 over 1024 frames totals 15413248, which is 940 whole frames with 12288 left as the
        // fraction.
        const uint64_t total = static_cast<uint64_t>(s->fraction) + static_cast<uint64_t>(step) * static_cast<uint64_t>(n);
        uint64_t pos = static_cast<uint64_t>(s->position_frames) + (total >> kFractionBits);
        s->fraction = static_cast<uint32_t>(total & kFractionMask);
        // A large advance can pass several short buffers, so this repeats until the position fits
        // one. current is tested as well because the end of a queue sets it to null.
        while (s->current && pos >= s->current->frameCount) {
            ALbuffer_struct* b = s->current;
            if (s->looping) {
                if (b->frameCount <= b->loopStart) {
                    // Nothing to loop over: the source ends rather than spin.
                    s->state = AL_STOPPED;
                    pos = 0;
                    s->fraction = 0;
                    break;
                }
                pos = b->loopStart + (pos - b->frameCount) % (b->frameCount - b->loopStart);
                break;
            }
            pos -= b->frameCount;
            if (s->queueHead) {
                // Counts the buffer just finished, including the last one in the queue.
                s->buffersProcessed++;
                ALbuffer_struct* next = b->queueOwner == s ? b->queueNext : nullptr;
                if (next) {
                    s->current = next;
                    pos += next->loopStart;
                } else {
                    s->state = AL_STOPPED;
                    s->current = nullptr;
                    pos = 0;
                }
            } else {
                // Without a queue the buffer stays attached and the position returns to 0, unlike
                // the end of a queue, where current becomes null.
                s->state = AL_STOPPED;
                pos = 0;
                break;
            }
        }
        s->position_frames = static_cast<uint32_t>(pos);
    }
    c->mutex->Unlock();
}

}  // namespace pwal
