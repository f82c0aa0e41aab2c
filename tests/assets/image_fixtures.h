// Test fixtures: small images encoded with the real libraries (libpng, libjpeg, giflib, bzip2) and
// a texture-format encoder written from the format's operation table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// RGBA pixel word as the decoders return it (R in the lowest byte).
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

Bytes ReadFileBytes(const std::string& path);

// A decoder's result copied out, the decoder's buffer freed.
struct DecodedImage {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    bool ok = false;
};
using OwningDecoder = uint32_t* (*)(const void* data, size_t length, int* width, int* height);
DecodedImage DecodeWith(OwningDecoder decoder, const Bytes& data);

// An 8-bit PNG of the given colour type (0 grey, 2 RGB, 6 RGBA) from `samples` (channels per pixel
// as the colour type says).
Bytes MakePng(int width, int height, int colourType, const std::vector<uint8_t>& samples);

struct JpegOptions {
    int components = 3;         // 1 grey, 3 RGB, 4 CMYK
    bool progressive = false;
    bool tablesFirst = false;   // a tables-only stream, then the image without its tables
};
// A JPEG of quality 100 from interleaved samples.
Bytes MakeJpeg(int width, int height, const std::vector<uint8_t>& samples, const JpegOptions& options);

struct GifImage {
    int screenWidth = 0, screenHeight = 0;
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    std::vector<uint32_t> globalMap;  // 0xRRGGBB entries; empty: none
    std::vector<uint32_t> localMap;
    std::vector<uint8_t> raster;      // width x height indices, top row first
    int gceBytes = 0;                 // 0: no graphic control block; else its data length
    int transparentIndex = -1;        // with gceBytes >= 4
    // The writer refuses images outside the screen and files without any colour table; these
    // are patched into the written bytes.
    int patchScreenWidth = -1, patchScreenHeight = -1;
};
Bytes MakeGif(const GifImage& image);

// The texture format's operations, one encoder call each, so a test can name every op it uses.
class FioqWriter {
public:
    FioqWriter(int width, int height);
    FioqWriter& Index(int i);
    FioqWriter& Run(int count);  // 1..8224 emits, short form up to 32
    FioqWriter& Diff(int dr, int dg, int db);               // -2..1 each
    FioqWriter& Diff2(int dr, int dg, int db);              // -16..15, -8..7, -8..7
    FioqWriter& Diff3(int dr, int dg, int db, int da);      // -16..15 each
    FioqWriter& Set(int mask, int r, int g, int b, int a);  // mask bits R=8 G=4 B=2 A=1
    FioqWriter& Raw(std::initializer_list<int> bytes);
    Bytes Plain() const { return m_bytes; }
    // Packed form: "2zoq", the outer size (defaults to the inner one), then bzip2 of the plain form.
    Bytes Packed(int outerWidth = -1, int outerHeight = -1) const;

private:
    Bytes m_bytes;
};

// A lossless encoding of any image that uses each operation where it fits.
Bytes EncodeFioq(int width, int height, const std::vector<uint32_t>& pixels);

Bytes Bzip2(const Bytes& data);
