/*
 * Decodes a corpus of PNG files and small images built by MakePng, and checks pixels, sizes,
 * console messages and refusals. The decoder keeps one record between calls: PNG_Decode returns a
 * pointer to its pixels, and until the record is freed a further decode gives the first image
 * again. The local Decode therefore copies the pixels and frees at once, while tests that call
 * PNG_Decode directly manage the record themselves. A refusal is a null pointer with width and
 * height set to -1.
 */
#include "assets/image_codecs.h"
#include "assets/image_fixtures.h"
#include "assets/png_decoder.h"
#include "core/console_capture.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

const std::string kSuite = pwtest::CorpusPath("png/");

struct Png {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    bool ok = false;
};

// The size is written by PNG_Decode before the copy uses it, and the copy must come before
// PNG_FreeDecoder. The free runs after a refusal too, so nothing carries over into the next call.
Png Decode(const Bytes& data, bool halve = false) {
    Png out;
    const uint32_t* p = PNG_Decode(data.data(), data.size(), &out.width, &out.height, halve);
    if (p) {
        out.ok = true;
        out.pixels.assign(p, p + static_cast<size_t>(out.width) * out.height);
    }
    PNG_FreeDecoder();
    return out;
}

// Directory order is unspecified, so the names are sorted to give the same order on each run.
// Subfolders are not entered, and a folder that does not exist throws.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(kSuite + folder))
        if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every colour type, bit depth, interlacing and transparency form decodes to the same RGBA pixels
// as its 8-bit RGBA reference.
TEST(PngDecoder, PrimaryImagesEqualTheirReferencesPixelForPixel) {
    const auto names = FilesIn("primary");
    // Without the count, an empty folder would pass with nothing compared.
    ASSERT_EQ(names.size(), 77u);
    for (const std::string& name : names) {
        const Png image = Decode(ReadFileBytes(kSuite + "primary/" + name));
        const Png check = Decode(ReadFileBytes(kSuite + "primary_check/" + name));
        // Both sides go through the same decoder, so both must succeed first: two refusals would
        // have equal sizes and equal, empty pixels.
        ASSERT_TRUE(check.ok) << name;
        ASSERT_TRUE(image.ok) << name;
        EXPECT_EQ(image.width, check.width) << name;
        EXPECT_EQ(image.height, check.height) << name;
        EXPECT_TRUE(image.pixels == check.pixels) << name;
    }
}

std::map<std::string, std::pair<int, int>> ReferenceSizes() {
    std::map<std::string, std::pair<int, int>> sizes;
    std::ifstream in(kSuite + "ref_results.csv");
    std::string line;
    // The first row holds column titles, which std::stoi below would throw on.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::stringstream row(line);
        std::string file, w, h;
        std::getline(row, file, ',');
        std::getline(row, w, ',');
        std::getline(row, h, ',');
        // Drops the leading folder, so a row for "suite/16bit/a.png" is stored under
        // "16bit/a.png", the form the test looks up. A path with no slash stays whole, since npos
        // + 1 is 0.
        sizes[file.substr(file.find('/') + 1)] = {std::stoi(w), std::stoi(h)};
    }
    return sizes;
}

TEST(PngDecoder, SixteenBitAndAncillaryChunkImagesDecodeAtTheirListedSizes) {
    const auto sizes = ReferenceSizes();
    int count = 0;
    for (const char* folder : {"16bit", "unused"}) {
        for (const std::string& name : FilesIn(folder)) {
            const std::string key = std::string(folder) + "/" + name;
            ASSERT_TRUE(sizes.count(key)) << key;
            const Png image = Decode(ReadFileBytes(kSuite + key));
            ASSERT_TRUE(image.ok) << key;
            EXPECT_EQ(image.width, sizes.at(key).first) << key;
            EXPECT_EQ(image.height, sizes.at(key).second) << key;
            ++count;
        }
    }
    // The lookup above catches files that have no row; this count catches rows whose file is not
    // in the folder. rfind with position 0 matches only at the start of the key.
    int listed = 0;
    for (const auto& [key, size] : sizes) listed += key.rfind("16bit/", 0) == 0 || key.rfind("unused/", 0) == 0;
    EXPECT_EQ(count, listed);
}

TEST(PngDecoder, DamagedAndForeignImagesAreRefusedCleanly) {
    for (const char* folder : {"corrupt", "iphone"}) {
        for (const std::string& name : FilesIn(folder)) {
            ConsoleCapture debug(g_DebugConsole);
            const Bytes data = ReadFileBytes(kSuite + folder + "/" + name);
            // Starting from 0 shows that the -1 values were written by the decoder.
            int w = 0, h = 0;
            EXPECT_EQ(PNG_Decode(data.data(), data.size(), &w, &h, false), nullptr) << name;
            EXPECT_EQ(w, -1);
            EXPECT_EQ(h, -1);
            // Files with a damaged signature are not PNGs at all; the rest fail in the library.
            EXPECT_TRUE(debug.Text() == "Not a PNG\n" || debug.Text() == "ReadPNG :: a PNG error occured\n")
                << name << ": " << debug.Text();
            PNG_FreeDecoder();
        }
    }
}

// Chunks that claim more bytes than remain end the read at the end of the data.
TEST(PngDecoder, TruncatedDataIsRefusedAtEveryLength) {
    const Bytes whole = ReadFileBytes(kSuite + "primary/basn6a08.png");
    // The last cut removes at most 7 bytes, which lies inside the 12-byte IEND chunk closing a
    // PNG, so complete pixel data without its end is refused as well.
    for (size_t n = 0; n < whole.size(); n += 7) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(Decode(part).ok) << n;
    }
}

// Declared ahead because ClaimSize calls it, while the definition needs zlib.h, included further
// down. Both unnamed namespace blocks are one namespace, so the two match.
Bytes WithChunkCrc(Bytes png, size_t chunkStart, size_t dataLength);

// IHDR fields patched in a real file (and its CRC mended) claim sizes the data cannot hold.
Bytes ClaimSize(uint32_t w, uint32_t h) {
    Bytes data = MakePng(1, 1, 2, {1, 2, 3});
    for (int i = 0; i < 4; ++i) {
        // PNG integers are big-endian. The signature takes 8 bytes and the chunk's length and type
        // 4 each, which puts the width at 16 and the height at 20; a width of 16385 becomes 00 00
        // 40 01.
        data[16 + i] = static_cast<unsigned char>(w >> (24 - 8 * i));
        data[20 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
    }
    // With the old CRC the file could be refused for its checksum, and the claimed size would go
    // untested.
    return WithChunkCrc(data, 8, 13);
}

}  // namespace

#include <zlib.h>

namespace {

Bytes WithChunkCrc(Bytes png, size_t chunkStart, size_t dataLength) {
    // The CRC covers the type and data but not the length field. For IHDR at 8 with 13 data bytes
    // it runs over bytes 12 to 28 and is stored at 29 to 32.
    const uLong crc = crc32(0, png.data() + chunkStart + 4, static_cast<uInt>(dataLength + 4));
    for (int i = 0; i < 4; ++i)
        png[chunkStart + 8 + dataLength + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    return png;
}

TEST(PngDecoder, TinyDataClaimingHugeImagesIsRefused) {
    struct Case {
        uint32_t w, h;
    };
    // At four bytes a pixel, 16384 x 16384 would need 1 GiB, while the file holds a single RGB
    // pixel.
    for (const Case c : {Case{16384, 16384}, Case{16385, 1}, Case{1, 20000}, Case{4000, 4000}}) {
        EXPECT_FALSE(Decode(ClaimSize(c.w, c.h)).ok) << c.w << "x" << c.h;
    }
}

TEST(PngDecoder, GreyAndTransparentPaletteForms) {
    const Png grey = Decode(MakePng(2, 1, 0, {7, 200}));
    ASSERT_TRUE(grey.ok);
    EXPECT_EQ(grey.pixels, (std::vector<uint32_t>{Rgba(7, 7, 7, 255), Rgba(200, 200, 200, 255)}));
    // tbbn3p08: a palette image whose transparency chunk gives some entries alpha 0.
    const Png palette = Decode(ReadFileBytes(kSuite + "primary/tbbn3p08.png"));
    ASSERT_TRUE(palette.ok);
    bool clear = false, opaque = false;
    // Alpha is the top byte. Both extremes must occur, so neither ignoring the transparency nor
    // clearing the whole image passes.
    for (uint32_t p : palette.pixels) {
        clear |= (p >> 24) == 0;
        opaque |= (p >> 24) == 255;
    }
    EXPECT_TRUE(clear && opaque);
}

TEST(PngDecoder, SecondDecodeBeforeFreeReturnsTheFirstImage) {
    const Bytes a = MakePng(1, 1, 2, {1, 2, 3});
    // Differs from the first in width and colour, so the result shows which image came back.
    const Bytes b = MakePng(2, 1, 2, {9, 9, 9, 8, 8, 8});
    int w = 0, h = 0;
    const uint32_t* first = PNG_Decode(a.data(), a.size(), &w, &h, false);
    ASSERT_NE(first, nullptr);
    const uint32_t* again = PNG_Decode(b.data(), b.size(), &w, &h, false);
    EXPECT_EQ(again, first);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(again[0], Rgba(1, 2, 3, 255));
    PNG_FreeDecoder();
    PNG_FreeDecoder();  // no record: nothing happens
}

TEST(PngDecoder, GetSizeReadsOnlyTheHeaderAndFreesAnyRecord) {
    const Bytes a = MakePng(3, 5, 2, std::vector<uint8_t>(45, 1));
    int w = 0, h = 0;
    EXPECT_TRUE(PNG_GetSize(a.data(), a.size(), &w, &h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 5);
    const Bytes b = MakePng(2, 2, 0, {1, 2, 3, 4});
    ASSERT_NE(PNG_Decode(b.data(), b.size(), &w, &h, false), nullptr);
    // The record of the 2 x 2 image is still held here, so its size is given although the data
    // passed is 3 x 5.
    EXPECT_TRUE(PNG_GetSize(a.data(), a.size(), &w, &h));
    EXPECT_EQ(w, 2);  // the record's size, and the record is freed
    // Had the record survived, this decode would return the 2 x 2 image and w would stay 2.
    ASSERT_NE(PNG_Decode(a.data(), a.size(), &w, &h, false), nullptr);
    EXPECT_EQ(w, 3);
    PNG_FreeDecoder();
    const Bytes junk = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(PNG_GetSize(junk.data(), junk.size(), &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
}

TEST(PngDecoder, HalvingFollowsTheGlobalScaleOnlyWhenAsked) {
    std::vector<uint8_t> samples;
    for (int i = 0; i < 10 * 6; ++i) samples.insert(samples.end(), {uint8_t(i * 4), uint8_t(i), 10});
    const Bytes data = MakePng(10, 6, 2, samples);
    // At scale 4 the 10 x 6 image becomes 2 x 1, fractions dropped. The unhalved decode runs under
    // the same scale to show that the flag decides.
    Image_SetGlobalScale(4);
    const Png halved = Decode(data, true);
    const Png whole = Decode(data, false);
    // The scale is global, so going back to 1 serves the last decode and also keeps later tests
    // unaffected.
    Image_SetGlobalScale(1);
    const Png one = Decode(data, true);
    EXPECT_EQ(halved.width, 2);
    EXPECT_EQ(halved.height, 1);
    EXPECT_EQ(whole.width, 10);
    EXPECT_EQ(one.width, 10);
}

TEST(PngDecoder, NotAPngSaysSo) {
    ConsoleCapture debug(g_DebugConsole);
    const Bytes data = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    int w = 0, h = 0;
    EXPECT_EQ(PNG_Decode(data.data(), data.size(), &w, &h, false), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_NE(debug.Text().find("Not a PNG\n"), std::string::npos);
}

}  // namespace
