// The WAVE reader: chunk walking, the format rules, reasons for refusal, a deterministic
// mutation run in which no damaged image is read outside its bytes, and loads on one thread
// while another thread's calls fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_hardware.h"
#include "audio_fixture.h"

namespace pwtest {
namespace {

using namespace pwal;

struct Chunk {
    std::string tag;
    std::vector<uint8_t> body;
};

// Emits the low byte first whatever the host's byte order, as RIFF fields are little-endian: 22050
// is 0x5622 and goes out as 22 56 00 00.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

// Builds a fmt body of 16 bytes plus `extra` filler bytes. The byte rate and block size are
// derived, so they always agree with the other fields: one channel at 22050 Hz and 16 bits gives
// 44100 and 2. With `extra` at 2 the body is 18 bytes long, and at 1 it is odd and makes Wave add
// a pad byte.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int extra = 0) {
    std::vector<uint8_t> b;
    Put16(&b, tag);
    Put16(&b, channels);
    Put32(&b, rate);
    Put32(&b, rate * channels * bits / 8);
    Put16(&b, static_cast<uint16_t>(channels * bits / 8));
    Put16(&b, bits);
    for (int i = 0; i < extra; ++i) b.push_back(0xEE);
    return b;
}

// Chunks are written in the order given and nothing about them is checked, so a test can pass a
// wrong order, a missing chunk or a body that is too short.
std::vector<uint8_t> Wave(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    Put32(&out, 0);
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.tag.begin(), c.tag.end());
        // The size field holds the body's own length; the pad byte added below for an odd body is
        // not counted. A 7-byte LIST says 7 but takes up 8 bytes, and a reader that forgets this
        // finds the next header one byte off.
        Put32(&out, static_cast<uint32_t>(c.body.size()));
        out.insert(out.end(), c.body.begin(), c.body.end());
        if (c.body.size() & 1) out.push_back(0);
    }
    // Known only once all chunks are in, so it replaces the zero written above. It leaves out the
    // first 8 bytes: a 16-byte fmt and 40 bytes of data make 84 bytes in all, and the field says
    // 76.
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(&out[4], &riff, 4);
    return out;
}

using WaveReader = AudioContextTest;

TEST_F(WaveReader, Cases) {
    const std::vector<uint8_t> samples16(40, 0x10), samples8(9, 0x80);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        int result;
        int format;
        int size;
    };
    std::vector<uint8_t> cutShort = Wave({{"fmt ", Fmt(1, 1, 22050, 16)}, {"data", samples16}});
    // The data header still promises 40 bytes, but only 37 are left.
    cutShort.resize(cutShort.size() - 3);
    std::vector<uint8_t> headerCut = Wave({{"fmt ", Fmt(1, 1, 22050, 16)}});
    // Three bytes follow the last whole chunk, too few for the 8-byte header of another.
    headerCut.insert(headerCut.end(), {'d', 'a', 't'});
    // Format and size matter only in rows that expect kWaveOk; the zeros in the others are never
    // compared. The two kWaveLibraryError rows, a rate of 0 and 7 bytes of 16-bit data, have
    // well-formed chunks and are refused for their values.
    const Case cases[] = {
        {"plain", Wave({{"fmt ", Fmt(1, 1, 22050, 16)}, {"data", samples16}}), kWaveOk, AL_FORMAT_MONO16, 40},
        {"LIST between", Wave({{"fmt ", Fmt(1, 2, 44100, 16)}, {"LIST", std::vector<uint8_t>(7, 1)}, {"data", samples16}}),
         kWaveOk, AL_FORMAT_STEREO16, 40},
        {"data first", Wave({{"data", samples16}, {"fmt ", Fmt(1, 1, 22050, 16)}}), kWaveDataFirst, 0, 0},
        {"24-bit", Wave({{"fmt ", Fmt(1, 1, 22050, 24)}, {"data", std::vector<uint8_t>(48)}}), kWaveUnsupported, 0, 0},
        {"6 channels", Wave({{"fmt ", Fmt(1, 6, 22050, 16)}, {"data", std::vector<uint8_t>(48)}}), kWaveUnsupported, 0, 0},
        {"fmt of 18", Wave({{"fmt ", Fmt(1, 1, 8000, 8, 2)}, {"data", samples8}}), kWaveOk, AL_FORMAT_MONO8, 9},
        {"odd fmt padded", Wave({{"fmt ", Fmt(1, 2, 8000, 8, 1)}, {"data", std::vector<uint8_t>(8, 0x80)}}), kWaveOk,
         AL_FORMAT_STEREO8, 8},
        {"odd chunk padded", Wave({{"junk", std::vector<uint8_t>(3, 9)}, {"fmt ", Fmt(1, 1, 8000, 8)}, {"data", samples8}}),
         kWaveOk, AL_FORMAT_MONO8, 9},
        {"float tag", Wave({{"fmt ", Fmt(3, 1, 22050, 32)}, {"data", samples16}}), kWaveBadFormat, 0, 0},
        {"short fmt", Wave({{"fmt ", std::vector<uint8_t>(14, 1)}, {"data", samples16}}), kWaveBadFormat, 0, 0},
        {"cut short", cutShort, kWaveChunkCut, 0, 0},
        {"header cut", headerCut, kWaveChunkCut, 0, 0},
        {"no data", Wave({{"fmt ", Fmt(1, 1, 22050, 16)}}), kWaveNoData, 0, 0},
        {"not riff", std::vector<uint8_t>(20, 'x'), kWaveNotRiff, 0, 0},
        {"rate 0", Wave({{"fmt ", Fmt(1, 1, 0, 16)}, {"data", samples16}}), kWaveLibraryError, 0, 0},
        {"odd 16-bit data", Wave({{"fmt ", Fmt(1, 1, 22050, 16)}, {"data", std::vector<uint8_t>(7)}}), kWaveLibraryError, 0, 0},
    };
    for (const Case& c : cases) {
        int result = -1;
        const uint32_t buffer = Audio_LoadWave(c.image.data(), static_cast<int64_t>(c.image.size()), &result);
        EXPECT_EQ(result, c.result) << c.name << ": " << Audio_WaveResultText(result);
        // A buffer name and kWaveOk must come together: a refusal may not leave a buffer behind,
        // nor a success lack one.
        EXPECT_EQ(buffer != 0, c.result == kWaveOk) << c.name;
        if (!buffer) continue;
        const ALbuffer_struct* b = ALC_FindBuffer(context, buffer);
        EXPECT_EQ(b->format, c.format) << c.name;
        EXPECT_EQ(b->size, c.size) << c.name;
        // In place: the buffer points into the image.
        EXPECT_GE(static_cast<const uint8_t*>(b->data), c.image.data()) << c.name;
        EXPECT_LT(static_cast<const uint8_t*>(b->data), c.image.data() + c.image.size()) << c.name;
        // Deleted while the image is still alive, because the buffer refers to the image's bytes
        // and holds no copy.
        alDeleteBuffers(1, &buffer);
    }
    // The refused rows have run too, so this also shows that a failed load leaves no library error
    // pending for the caller.
    EXPECT_EQ(alGetError(), 0);
}

TEST_F(WaveReader, DamagedImagesGiveABufferOrAReason) {
    // 124 bytes: the 12-byte RIFF header, then chunks taking 26, 14 and 72 bytes. The odd LIST
    // puts a pad byte within reach of the edits.
    const std::vector<uint8_t> good = Wave({{"fmt ", Fmt(1, 2, 22050, 16, 2)},
                                            {"LIST", std::vector<uint8_t>(5, 3)},
                                            {"data", std::vector<uint8_t>(64, 0x22)}});
    // The fixed seed makes each run produce the same images, so the round number printed on
    // failure is enough to find the bad one again.
    uint32_t x = 12345;
    int loaded = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> image = good;
        const int edits = 1 + round % 4;
        for (int e = 0; e < edits; ++e) {
            // Unsigned arithmetic wraps modulo 2^32, as the generator needs. Its lowest bits
            // repeat after short periods, so the position and the new byte are taken from higher
            // ones.
            x = x * 1103515245u + 12345u;
            const size_t at = (x >> 8) % image.size();
            x = x * 1103515245u + 12345u;
            image[at] = static_cast<uint8_t>(x >> 16);
        }
        // Every fifth round also cuts the image to between 0 and 123 bytes, so an empty image is
        // possible.
        if (round % 5 == 0) image.resize((x >> 4) % image.size());
        // An exact copy, so the sanitizer build sees any read past the end.
        std::vector<uint8_t> exact(image.begin(), image.end());
        exact.shrink_to_fit();
        int result = -1;
        const uint32_t buffer = Audio_LoadWave(exact.data(), static_cast<int64_t>(exact.size()), &result);
        ASSERT_EQ(buffer != 0, result == kWaveOk) << round;
        ASSERT_GE(result, kWaveOk);
        ASSERT_LE(result, kWaveNoData);
        if (buffer) {
            ++loaded;
            const ALbuffer_struct* b = ALC_FindBuffer(context, buffer);
            // The samples may end exactly at the image's end but not past it, even when an edit
            // has enlarged a chunk's size field.
            ASSERT_LE(static_cast<const uint8_t*>(b->data) + b->size, exact.data() + exact.size());
            alDeleteBuffers(1, &buffer);
        } else {
            ++refused;
        }
        // Reading the error clears it, so nothing left by this round carries over into the next.
        alGetError();
    }
    // Guards the test itself: if nearly all images were refused, or nearly all loaded, one of the
    // two branches would hardly be exercised.
    EXPECT_GT(loaded, 100);
    EXPECT_GT(refused, 100);
}

// Group load threads read the library's errors around their buffer calls while other threads
// make failing calls of their own: no thread may take another's error for its own.
TEST_F(WaveReader, EachThreadJudgesItsOwnCallsWhileOthersFail) {
    const std::vector<uint8_t> samples(64, 0x10);
    const std::vector<uint8_t> image = Wave({{"fmt ", Fmt(1, 1, 48000, 16)}, {"data", samples}});
    constexpr int kRounds = 40000;
    // Holds all four threads back until the last has been created; otherwise the first could be
    // well into its rounds before the others start.
    std::atomic<bool> go{false};
    std::atomic<int> refused{0}, missed{0};
    auto load = [&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            int result = -1;
            const uint32_t buffer = Audio_LoadWave(image.data(), static_cast<int64_t>(image.size()), &result);
            // Workers only count failures; the expectations are checked after the join. Taking
            // another thread's AL_INVALID_NAME for its own would make a good load count here.
            if (buffer == 0 || result != kWaveOk) ++refused;
            if (buffer) alDeleteBuffers(1, &buffer);
        }
    };
    // As the main thread does: a failing call among others, the error read after them all.
    const uint32_t source = NewSource();
    auto fail = [&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            int value = 0;
            alGetSourcei(0xDEAD, AL_SOURCE_STATE, &value);  // names no source
            // These calls succeed and leave the earlier error pending. They widen the gap before
            // it is read, giving a loading thread more chance to take it if errors were shared.
            for (int k = 0; k < 8; ++k) alGetSourcei(source, AL_SOURCE_STATE, &value);
            if (alGetError() != AL_INVALID_NAME) ++missed;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back(load);
        threads.emplace_back(fail);
    }
    go.store(true);
    // The lambdas capture the locals by reference, so the threads must end before this function
    // does.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(missed.load(), 0);
}

}  // namespace
}  // namespace pwtest
