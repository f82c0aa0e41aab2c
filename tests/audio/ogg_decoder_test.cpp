// Whole-sound Ogg decoding against a plain ov_read loop over the same bytes, the information
// of an in-memory Ogg, the in-memory reader's edges, refusals, and a decode-at-load sound
// prepared and played by the engine.
#include <vorbis/vorbisfile.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/ogg_decoder.h"
#include "audio/sound_engine.h"
#include "audio_fixture.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "ogg_fixture.h"

namespace pwtest {
namespace {

using namespace pwal;

// The plain loop: the file through the C library's stream, ov_read until it gives nothing.
std::vector<uint8_t> PlainDecode(std::vector<uint8_t> bytes, int* rate, int* channels) {
    std::vector<uint8_t> out;
    // fmemopen takes a non-const pointer and reads the memory in place, so the vector is passed by
    // value and outlives the stream.
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return out;
    OggVorbis_File vf;
    // ov_open takes over the stream only on success, so a failure has to close it here. On both
    // early returns the caller's rate and channels stay as they were.
    if (ov_open(f, &vf, nullptr, 0) != 0) {
        std::fclose(f);
        return out;
    }
    *rate = static_cast<int>(ov_info(&vf, -1)->rate);
    *channels = ov_info(&vf, -1)->channels;
    char chunk[4096];
    int section = 0;
    // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples. A call often returns
    // fewer bytes than the chunk holds, hence the loop; 0 at the end and a negative error both
    // stop it.
    for (long n; (n = ov_read(&vf, chunk, sizeof chunk, 0, 2, 1, &section)) > 0;) out.insert(out.end(), chunk, chunk + n);
    ov_clear(&vf);  // closes the stream
    return out;
}

// A compressed sound record over the test's bytes (records are made in place, never copied).
struct CompressedSound : CSound {
    // Keeps only a pointer into the vector, so the bytes must outlive the record and must not be
    // resized meanwhile.
    explicit CompressedSound(const std::vector<uint8_t>& bytes, const char* name = "music.ogg") {
        fileName = name;
        compressedData = bytes.data();
        compressedSize = static_cast<uint32_t>(bytes.size());
    }
};

class OggDecoder : public AudioContextTest {
public:
    void TearDown() override {
        // The engine is shut down first, while the context from SetUp is still current; the base
        // class then destroys that context.
        Audio_Shutdown();
        AudioContextTest::TearDown();
    }
};

TEST_F(OggDecoder, WholeDecodingEqualsThePlainLoop) {
    const struct {
        int channels, rate, frames, format;
    } cases[] = {{1, 22050, 30000, AL_FORMAT_MONO16}, {2, 44100, 50000, AL_FORMAT_STEREO16}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> ogg = MakeOgg(c.channels, c.rate, c.frames);
        ASSERT_FALSE(ogg.empty());
        int rate = 0, channels = 0;
        const std::vector<uint8_t> expected = PlainDecode(ogg, &rate, &channels);
        // Proves the reference itself complete before anything is compared with it: two bytes per
        // sample, so 50000 stereo frames give 200000 bytes.
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.frames) * 2 * c.channels);
        CompressedSound sound(ogg);
        ConsoleCapture debug(g_DebugConsole);
        const uint32_t buffer = DecompressOgg(&sound);
        ASSERT_NE(buffer, 0u) << c.channels;
        EXPECT_EQ(debug.Count("Decoding ogg music.ogg ...\n"), 1);
        const ALbuffer_struct* b = ALC_FindBuffer(context, buffer);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->format, c.format);
        EXPECT_EQ(b->frequency, c.rate);
        // Has to stop the test on a mismatch, because memcmp below reads expected.size() bytes
        // from the buffer.
        ASSERT_EQ(static_cast<size_t>(b->size), expected.size());
        EXPECT_EQ(std::memcmp(b->data, expected.data(), expected.size()), 0);
        alBufferOwnData(buffer);
        alDeleteBuffers(1, &buffer);
        // The information of the same bytes.
        EXPECT_TRUE(Ogg_GetInfo(&sound));
        EXPECT_EQ(sound.sampleRate, c.rate);
        EXPECT_EQ(sound.channels, c.channels);
        // Counts frames and not single samples: the stereo case expects 50000, not 100000.
        EXPECT_EQ(sound.totalSamples, c.frames);
        EXPECT_FLOAT_EQ(sound.length, static_cast<float>(c.frames) / static_cast<float>(c.rate));
    }
}

TEST_F(OggDecoder, RefusalsLogTheirLine) {
    ConsoleCapture errors(g_ErrorConsole);
    // Equal bytes contain no Ogg page, so the refusal comes at opening and not during decoding.
    const std::vector<uint8_t> garbage(600, 0x5A);
    CompressedSound bad(garbage, "bad.ogg");
    EXPECT_EQ(DecompressOgg(&bad), 0u);
    EXPECT_EQ(errors.Count("opening ogg stream for bad.ogg\n"), 1) << errors.Text();
    EXPECT_FALSE(Ogg_GetInfo(&bad));
    // A valid stream that opens normally, so the refusal below is about the channel count alone.
    const std::vector<uint8_t> three = MakeOgg(3, 22050, 4000);
    CompressedSound wide(three, "wide.ogg");
    EXPECT_EQ(DecompressOgg(&wide), 0u);
    EXPECT_EQ(errors.Count("Sound wide.ogg refused: 3 channels\n"), 1) << errors.Text();
    CSound none;
    EXPECT_EQ(DecompressOgg(&none), 0u);
    // A file cut short decodes what it holds, or is refused; nothing is read outside it.
    const std::vector<uint8_t> whole = MakeOgg(1, 22050, 20000);
    for (size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
        // A vector of exactly the cut length: a read past the end would leave the allocation
        // instead of landing unnoticed in the rest of the file.
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
        CompressedSound s(part, "cut.ogg");
        const uint32_t buffer = DecompressOgg(&s);
        // Both outcomes are accepted; a buffer that was made only has to be released.
        if (buffer) {
            alBufferOwnData(buffer);
            alDeleteBuffers(1, &buffer);
        }
    }
}

TEST(OggMemoryReader, ReadsAndSeeksStayInsideTheData) {
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    OggMemoryReader r{data, sizeof data, 0};
    uint8_t out[16] = {};
    EXPECT_EQ(Ogg_MemoryRead(out, 1, 4, &r), 4u);
    EXPECT_EQ(out[3], 3);
    EXPECT_EQ(Ogg_MemoryTell(&r), 4);
    // The seeks run in order, each starting where the last one ended, with the first at 4. An end
    // seek counts backwards, unlike fseek: offset 4 gives 10 - 4 = 6, and offset 20 would give
    // -10, so the position stays.
    const struct {
        int64_t offset;
        int origin;
        int result;
        long position;
    } seeks[] = {
        {2, SEEK_CUR, 0, 6}, {3, SEEK_SET, 0, 3}, {4, SEEK_END, 0, 6},  // from the end: size - offset
        {0, SEEK_END, 0, 10}, {11, SEEK_SET, -1, 10},                   // past the end: clamped
        {-1, SEEK_SET, -1, 10}, {20, SEEK_END, -1, 10},                 // before the start: stays
        {1, 7, -1, 10},                                                 // another origin
    };
    for (const auto& s : seeks) {
        EXPECT_EQ(Ogg_MemorySeek(&r, s.offset, s.origin), s.result) << s.offset << " " << s.origin;
        EXPECT_EQ(Ogg_MemoryTell(&r), s.position) << s.offset << " " << s.origin;
    }
    // The seeks leave the position at 10, the size of the data, so nothing is left to read.
    EXPECT_EQ(Ogg_MemoryRead(out, 1, 4, &r), 0u);
    Ogg_MemorySeek(&r, 7, SEEK_SET);
    // From position 7 the bytes 7, 8 and 9 remain, so 16 requested items give 3 and the last lands
    // in out[2].
    EXPECT_EQ(Ogg_MemoryRead(out, 1, 16, &r), 3u);  // only what is left
    EXPECT_EQ(out[2], 9);
}

TEST_F(OggDecoder, ADecodeAtLoadSoundIsPreparedAndPlays) {
    // 9600 frames at 48000 Hz, the device's own rate, last 0.2 s.
    const std::vector<uint8_t> ogg = MakeOgg(1, 48000, 9600);
    std::vector<uint8_t> audio(4);
    const uint32_t count = static_cast<uint32_t>(ogg.size());
    // The sound's data starts with a four-byte count of the Ogg bytes, which is why compressedData
    // is expected four bytes in.
    std::memcpy(audio.data(), &count, 4);
    audio.insert(audio.end(), ogg.begin(), ogg.end());
    Audio_State().engineOn = true;
    Audio_CreateSources(8);
    auto* s = new CSound;
    s->fileName = "load.ogg";
    s->decodeAtLoad = 1;
    s->audioData = audio.data();
    s->audioBytesAvailable = audio.size();
    const int index = Audio_AddSound(s, "snd_load");
    Audio_Prepare();
    // Nothing in the test decodes directly; the buffer has to come from Audio_Prepare because
    // decodeAtLoad is set.
    ASSERT_GT(s->alBuffer, 0);
    EXPECT_EQ(s->compressedData, audio.data() + 4);
    const int voice = Audio_PlaySimpleSound(index, 1.0f, 0);
    EXPECT_TRUE(Audio_IsPlaying(voice));
    std::vector<float> out(1600 * 2);
    // Six blocks of 1600 frames make 9600, exactly the length of the sound, so the voice must have
    // ended after the last one.
    for (int i = 0; i < 6; ++i) {
        ALu_MixData(device, out.data(), 1600, true);
        ALu_UpdateSources(device, 1600);
    }
    EXPECT_FALSE(Audio_IsPlaying(voice));  // 0.2 s played out
}

}  // namespace
}  // namespace pwtest
