/*
 * Checks the image decoder against streams built by hand and streams made by the test encoder.
 * Each stream goes through Decoded, which decodes on construction and leaves a success flag and
 * the pixels to compare. The tables first pin what single operations emit, then where decoding
 * stops or refuses. After that, random images make the round trip both plain and inside the bzip2
 * wrapper, and the wrapper's own failures follow.
 */
#include "assets/image_codecs.h"
#include "assets/image_fixtures.h"
#include "assets/texture_format.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Decoded : DecodedImage {
    explicit Decoded(const Bytes& data) : DecodedImage(DecodeWith(QOI_Decode, data)) {}
    const std::vector<uint32_t>& Vector() const { return pixels; }
};

TEST(TextureFormat, EachOperationEmitsWhatItsRowSays) {
    struct Case {
        const char* name;
        FioqWriter stream;
        std::vector<uint32_t> expected;
    };
    // Decoding starts from opaque black, so a lone run emits (0, 0, 0, 255) and diffs count from
    // there. Channels wrap at 256: in 0xBF each two-bit field is 11, meaning -1, so 0 becomes 255.
    // The first argument of Set is a mask of the channels that follow: 8 red, 4 green, 2 blue, 1
    // alpha.
    const Case cases[] = {
        {"run of one", FioqWriter(1, 1).Run(1), {Rgba(0, 0, 0, 255)}},
        {"set then index 0 recalls the empty slot", FioqWriter(2, 1).Raw({0xFE, 0x10, 0x20, 0x30, 0x00}),
         {Rgba(0x10, 0x20, 0x30, 255), Rgba(0, 0, 0, 0)}},
        {"set is stored at its hash", FioqWriter(2, 1).Raw({0xFE, 0x10, 0x20, 0x30, 63}),
         {Rgba(0x10, 0x20, 0x30, 255), Rgba(0x10, 0x20, 0x30, 255)}},
        {"small diff subtracts one and 0x80 still emits", FioqWriter(2, 1).Raw({0xBF, 0x80}),
         {Rgba(255, 255, 255, 255), Rgba(255, 255, 255, 255)}},
        {"two-byte diff", FioqWriter(1, 1).Diff2(-16, 7, -8), {Rgba(240, 7, 248, 255)}},
        {"three-byte diff reaches alpha", FioqWriter(1, 1).Diff3(15, -16, 1, -5), {Rgba(15, 240, 1, 250)}},
        {"set of alpha alone", FioqWriter(1, 1).Set(1, 0, 0, 0, 7), {Rgba(0, 0, 0, 7)}},
        {"long run", FioqWriter(40, 1).Set(8, 9, 0, 0, 0).Run(39),
         std::vector<uint32_t>(40, Rgba(9, 0, 0, 255))},
    };
    for (const Case& c : cases) {
        Decoded d(c.stream.Plain());
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(d.Vector(), c.expected) << c.name;
    }
}

TEST(TextureFormat, LongestRunFillsExactly8224Pixels) {
    // The 13 length bits of the two bytes are all ones, 8191, and long runs count from 33: 8191 +
    // 33 = 8224.
    const Decoded d(FioqWriter(8224, 1).Raw({0x7F, 0xFF}).Plain());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.Vector(), std::vector<uint32_t>(8224, Rgba(0, 0, 0, 255)));
}

TEST(TextureFormat, StopsAtTheLastPixelAndRefusesStreamsThatEndEarly) {
    struct Case {
        const char* name;
        Bytes data;
        bool decodes;
    };
    // Each refused row should fail for its named reason alone. The 16385-wide row carries three
    // runs of 8224, 24672 pixels, so that its width is at fault and not a short stream.
    const Case cases[] = {
        {"run past the last pixel is cut", FioqWriter(2, 2).Run(30).Plain(), true},
        {"trailing bytes ignored", FioqWriter(1, 1).Run(1).Raw({0xFF, 1, 2}).Plain(), true},
        {"stream ends before the last pixel", FioqWriter(3, 1).Run(2).Plain(), false},
        {"no stream at all", FioqWriter(1, 1).Plain(), false},
        {"long run cut in the middle", FioqWriter(100, 1).Raw({0x60}).Plain(), false},
        {"two-byte diff cut", FioqWriter(1, 1).Raw({0xC0}).Plain(), false},
        {"three-byte diff cut", FioqWriter(1, 1).Raw({0xE0, 0}).Plain(), false},
        {"set cut", FioqWriter(1, 1).Raw({0xFF, 1, 2, 3}).Plain(), false},
        {"zero width", FioqWriter(0, 1).Run(1).Plain(), false},
        {"zero height", FioqWriter(1, 0).Run(1).Plain(), false},
        {"wider than the largest texture", FioqWriter(16385, 1).Raw({0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF}).Plain(),
         false},
        // A few bytes cannot hold 16384 x 16384 pixels: refused before the pixels are allocated.
        {"tiny stream claiming a huge image", FioqWriter(16384, 16384).Run(1).Plain(), false},
        {"header only, short", Bytes{'f', 'i', 'o', 'q', 1, 0, 1, 0}, false},
        {"other signature", Bytes{'f', 'i', 'o', 'x', 1, 0, 1, 0, 0, 0, 0, 0, 0x40}, false},
    };
    for (const Case& c : cases) {
        const Decoded d(c.data);
        EXPECT_EQ(d.ok, c.decodes) << c.name;
    }
    // The set emits one pixel and the run is cut to the three that remain. Mask 2 changes blue
    // only, so alpha stays 255.
    const Decoded cut(FioqWriter(2, 2).Set(2, 0, 0, 5, 0).Run(30).Plain());
    EXPECT_EQ(cut.Vector(), std::vector<uint32_t>(4, Rgba(0, 0, 5, 255)));
}

TEST(TextureFormat, EncoderRoundTripsOverEveryOperation) {
    std::mt19937 rng(1234);
    struct Case {
        int width, height, palette, alphaLevels;
    };
    // Few colours give indexes and runs; near colours give the diffs; random ones give sets.
    const Case cases[] = {{1, 1, 1, 1}, {17, 9, 3, 1}, {64, 33, 16, 3}, {31, 31, 256, 256}, {200, 3, 2, 2}};
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * c.height);
        // Carried from pixel to pixel, so that successive near colours differ by small steps.
        uint32_t near = Rgba(128, 128, 128, 255);
        for (uint32_t& p : pixels) {
            switch (rng() % 4) {
            case 0:
                // A palette of 3 gives the reds 0, 7 and 14, and one alpha level keeps alpha at
                // 255.
                p = Rgba(rng() % c.palette * 7, 0, 0, 255 - rng() % c.alphaLevels);
                break;
            case 1:
                // The sum is over the whole word, so a channel passing 255 carries into the next.
                // Any word is a valid pixel, so this does no harm.
                near += Rgba(rng() % 3, rng() % 3, rng() % 3, 0);
                p = near;
                break;
            case 2:
                p = static_cast<uint32_t>(rng());
                break;
            default:
                // Repeats the previous pixel to form runs; the first pixel has no predecessor and
                // takes the near colour.
                p = &p == pixels.data() ? near : *(&p - 1);
            }
        }
        const Bytes plain = EncodeFioq(c.width, c.height, pixels);
        const Decoded a(plain);
        EXPECT_EQ(a.Vector(), pixels) << c.width << "x" << c.height;
        // Wraps the plain stream by hand: a signature, the four size bytes copied from the plain
        // header, then the whole plain stream, its header included, through bzip2.
        const Bytes packedBytes = [&] {
            Bytes out = {'2', 'z', 'o', 'q'};
            out.insert(out.end(), plain.begin() + 4, plain.begin() + 8);
            const Bytes z = Bzip2(plain);
            out.insert(out.end(), z.begin(), z.end());
            return out;
        }();
        const Decoded b(packedBytes);
        EXPECT_EQ(b.Vector(), pixels) << "packed " << c.width << "x" << c.height;
    }
}

TEST(TextureFormat, PackedFormRefusesDamageAndDisagreement) {
    FioqWriter image(2, 2);
    image.Set(15, 1, 2, 3, 4).Run(3);
    Bytes damaged = image.Packed();
    // XOR with a nonzero value is sure to change the byte, whatever it holds.
    damaged[damaged.size() / 2] ^= 0x55;
    Bytes cut = image.Packed();
    cut.resize(cut.size() - 4);
    struct Case {
        const char* name;
        Bytes data;
        bool decodes;
    };
    const Case cases[] = {
        {"intact", image.Packed(), true},
        {"damaged bzip2 stream", damaged, false},
        {"stream cut short", cut, false},
        {"inner image larger than outer", image.Packed(1, 1), false},
        {"inner image smaller than outer", image.Packed(4, 4), false},
        {"not bzip2 at all", Bytes{'2', 'z', 'o', 'q', 1, 0, 1, 0, 1, 2, 3, 4, 5}, false},
    };
    for (const Case& c : cases) {
        const Decoded d(c.data);
        EXPECT_EQ(d.ok, c.decodes) << c.name;
    }
}

// An image of random colours is all five-byte SETs: the packed content is 12 + 5 x pixels bytes,
// more than a buffer of 4 bytes per pixel holds.
TEST(TextureFormat, PackedImageOfFullSetsDecodes) {
    // Here that is 12 + 5 x 256 = 1292 bytes against 1024.
    FioqWriter image(16, 16);
    std::vector<uint32_t> expected;
    for (int i = 0; i < 256; ++i) {
        const int r = i, g = 255 - i, b = (i * 7) & 0xFF, a = (i * 13) & 0xFF;
        image.Set(15, r, g, b, a);
        expected.push_back(Rgba(r, g, b, a));
    }
    const Decoded d(image.Packed());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.Vector(), expected);
}

TEST(TextureFormat, SizeComesFromTheHeader) {
    int w = 0, h = 0;
    // The run covers 32 of 600 pixels, yet the size is still read, since nothing is decoded. A
    // width of 300 needs both of its bytes.
    const Bytes packed = FioqWriter(300, 2).Run(32).Packed();
    ASSERT_TRUE(QOI_GetSize(packed.data(), packed.size(), &w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 2);
    // The size fields end at byte 8, so seven bytes are too few.
    EXPECT_FALSE(QOI_GetSize(packed.data(), 7, &w, &h));
}

}  // namespace
