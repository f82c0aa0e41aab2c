/*
 * Encodes small images into byte vectors for the decoder tests and copies decoder results out.
 * PNG, GIF and bzip2 failures that are checked become std::runtime_error, while libjpeg's standard
 * error handler ends the process. MakeGif edits the finished bytes for files that giflib would not
 * write. FioqWriter appends one operation per call, and EncodeFioq picks among them while tracking
 * the current pixel and a 64 entry table, state that a decoder must rebuild identically.
 */
#include "assets/image_fixtures.h"

#include "assets/image_codecs.h"

#include <bzlib.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A null result leaves ok false and pixels empty. Otherwise width * height words are copied before
// Image_Free releases the decoder's buffer, so the caller owns nothing but the vector. The cast
// makes the product size_t and keeps it from overflowing int.
DecodedImage DecodeWith(OwningDecoder decoder, const Bytes& data) {
    DecodedImage out;
    uint32_t* p = decoder(data.data(), data.size(), &out.width, &out.height);
    if (p) {
        out.ok = true;
        out.pixels.assign(p, p + static_cast<size_t>(out.width) * out.height);
    }
    Image_Free(p);
    return out;
}

namespace {
void PngWrite(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Bytes go straight into the vector, so there is nothing to flush. Passing null instead would
// select libpng's default, which treats the io pointer as a FILE.
void PngFlush(png_structp) {}
}  // namespace

Bytes MakePng(int width, int height, int colourType, const std::vector<uint8_t>& samples) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors with longjmp. Control then comes back here and the failure leaves as
    // an exception, so this must stand before the write calls.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, width, height, 8, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Samples are one byte each, so row y starts at y * width * channels. For RGB at width 2, row
    // 1 starts at byte 6.
    const int channels = colourType == 0 ? 1 : colourType == 2 ? 3 : colourType == 4 ? 2 : 4;
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(samples.data() + static_cast<size_t>(y) * width * channels));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes MakeJpeg(int width, int height, const std::vector<uint8_t>& samples, const JpegOptions& options) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = options.components;
    // jpeg_set_defaults derives its settings from the input colour space, so this must be set
    // first. A component count other than 1 or 3 is taken as CMYK.
    cinfo.in_color_space = options.components == 1 ? JCS_GRAYSCALE : options.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    if (options.progressive) jpeg_simple_progression(&cinfo);
    Bytes out;
    // jpeg_write_tables emits a complete stream holding just the tables and marks them as sent.
    // The image that follows is started with FALSE, which leaves sent tables out. The buffer is
    // malloc'd by libjpeg and freed here, and the null pointer with size 0 asks for a new one.
    if (options.tablesFirst) {
        jpeg_write_tables(&cinfo);
        out.assign(buffer, buffer + size);
        std::free(buffer);
        buffer = nullptr;
        size = 0;
        jpeg_mem_dest(&cinfo, &buffer, &size);
    }
    jpeg_start_compress(&cinfo, options.tablesFirst ? FALSE : TRUE);
    const int stride = width * options.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // buffer and size are final only after jpeg_finish_compress, because libjpeg may have moved
    // the data to a larger block while writing.
    out.insert(out.end(), buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&cinfo);
    return out;
}

namespace {
// giflib's output callback. Returning n reports that all bytes were taken; a smaller count would
// count as a write error.
int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}
// GifMakeMapObject accepts only powers of two from 2 up, so the size is rounded up and the spare
// entries stay black: three colours give a table of four. An empty list gives null, meaning no
// map. The caller frees the result.
ColorMapObject* MakeMap(const std::vector<uint32_t>& colours) {
    if (colours.empty()) return nullptr;
    int size = 2;
    while (size < static_cast<int>(colours.size())) size *= 2;
    std::vector<GifColorType> entries(static_cast<size_t>(size));
    for (size_t i = 0; i < colours.size(); ++i)
        entries[i] = {static_cast<GifByteType>(colours[i] >> 16), static_cast<GifByteType>(colours[i] >> 8),
                      static_cast<GifByteType>(colours[i])};
    return GifMakeMapObject(size, entries.data());
}
}  // namespace

Bytes MakeGif(const GifImage& image) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    if (!gif) throw std::runtime_error("gif open failed");
    const bool noTables = image.globalMap.empty() && image.localMap.empty();
    ColorMapObject* global = MakeMap(noTables ? std::vector<uint32_t>{0, 0} : image.globalMap);
    ColorMapObject* local = MakeMap(image.localMap);
    // The version stamp goes out with the screen descriptor, so it has to be chosen before that.
    // Graphic control blocks belong to GIF89a.
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, image.screenWidth, image.screenHeight, 8, 0, global) == GIF_ERROR)
        throw std::runtime_error("gif screen failed");
    // The control block must precede the image descriptor it applies to. Bit 0 of byte 0 says a
    // transparent index is present and byte 3 holds it. gceBytes may not exceed the 8 bytes of the
    // array.
    if (image.gceBytes > 0) {
        GifByteType gce[8] = {};
        gce[0] = image.transparentIndex >= 0 ? 1 : 0;
        gce[3] = static_cast<GifByteType>(image.transparentIndex >= 0 ? image.transparentIndex : 0);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, image.gceBytes, gce);
    }
    EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlace, local);
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    std::vector<GifPixelType> line(static_cast<size_t>(image.width));
    // giflib writes lines in the order given, so interlacing is done here by choosing rows. With
    // height 10 the passes send rows 0 and 8, then 4, then 2 and 6, then the odd ones.
    for (int pass = 0; pass < (image.interlace ? 4 : 1); ++pass) {
        for (int y = image.interlace ? kStart[pass] : 0; y < image.height; y += image.interlace ? kStep[pass] : 1) {
            // EGifPutLine masks the indices in place, so it gets a copy and the const raster stays
            // as it was.
            std::memcpy(line.data(), image.raster.data() + static_cast<size_t>(y) * image.width, line.size());
            if (EGifPutLine(gif, line.data(), image.width) == GIF_ERROR) throw std::runtime_error("gif line failed");
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    GifFreeMapObject(local);
    // The signature and screen descriptor take 13 bytes, and the top bit of byte 10 announces a
    // global table. Clearing it and erasing the 2 * 3 table bytes go together; otherwise a reader
    // would take colours for blocks.
    if (noTables) {
        out[10] &= 0x7F;
        out.erase(out.begin() + 13, out.begin() + 13 + 6);
    }
    if (image.patchScreenWidth >= 0) {
        out[6] = static_cast<unsigned char>(image.patchScreenWidth);
        out[7] = static_cast<unsigned char>(image.patchScreenWidth >> 8);
    }
    if (image.patchScreenHeight >= 0) {
        out[8] = static_cast<unsigned char>(image.patchScreenHeight);
        out[9] = static_cast<unsigned char>(image.patchScreenHeight >> 8);
    }
    return out;
}

Bytes Bzip2(const Bytes& data) {
    // One percent plus 600 bytes is the headroom bzip2 asks for, so even data that does not
    // compress fits. The call replaces size with the length written, and the vector is cut to it.
    unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
    Bytes out(size);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                 const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                 static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 failed");
    out.resize(size);
    return out;
}

// Sizes are stored low byte first: width 300 becomes 0x2C, 0x01. Operations begin at byte 12.
FioqWriter::FioqWriter(int width, int height) {
    m_bytes = {'f', 'i', 'o', 'q', static_cast<unsigned char>(width), static_cast<unsigned char>(width >> 8),
               static_cast<unsigned char>(height), static_cast<unsigned char>(height >> 8), 0, 0, 0, 0};
}

FioqWriter& FioqWriter::Index(int i) { return Raw({i & 63}); }

// A count of 32 gives the single byte 0x5F. Longer runs store count - 33 in 13 bits: 33 gives 0x60
// 0x00 and 8224 gives 0x7F 0xFF. Beyond that the value would spill into the operation bits.
FioqWriter& FioqWriter::Run(int count) {
    if (count <= 32) return Raw({0x40 | (count - 1)});
    const int r = count - 1 - 32;
    return Raw({0x60 | (r >> 8), r & 0xFF});
}

// Negative steps keep their low two bits, so -1 is stored as 3 and Diff(-1, 0, 1) gives 0xB1.
FioqWriter& FioqWriter::Diff(int dr, int dg, int db) { return Raw({0x80 | (dr & 3) << 4 | (dg & 3) << 2 | (db & 3)}); }

FioqWriter& FioqWriter::Diff2(int dr, int dg, int db) { return Raw({0xC0 | (dr & 31), (dg & 15) << 4 | (db & 15)}); }

// Four fields of five bits follow the 0xE prefix, red highest and alpha lowest. Diff3(-1, 0, 0, 0)
// gives 0xEF 0x80 0x00.
FioqWriter& FioqWriter::Diff3(int dr, int dg, int db, int da) {
    const int v = 0xE0 << 16 | (dr & 31) << 15 | (dg & 31) << 10 | (db & 31) << 5 | (da & 31);
    return Raw({v >> 16, (v >> 8) & 0xFF, v & 0xFF});
}

// Only channels named in the mask are written, always in the order R, G, B, A. Mask 5 with green 7
// and alpha 9 gives 0xF5 0x07 0x09.
FioqWriter& FioqWriter::Set(int mask, int r, int g, int b, int a) {
    m_bytes.push_back(static_cast<unsigned char>(0xF0 | mask));
    if (mask & 8) m_bytes.push_back(static_cast<unsigned char>(r));
    if (mask & 4) m_bytes.push_back(static_cast<unsigned char>(g));
    if (mask & 2) m_bytes.push_back(static_cast<unsigned char>(b));
    if (mask & 1) m_bytes.push_back(static_cast<unsigned char>(a));
    return *this;
}

FioqWriter& FioqWriter::Raw(std::initializer_list<int> bytes) {
    for (int b : bytes) m_bytes.push_back(static_cast<unsigned char>(b));
    return *this;
}

Bytes FioqWriter::Packed(int outerWidth, int outerHeight) const {
    Bytes out = {'2', 'z', 'o', 'q'};
    // The outer size is copied from bytes 4 to 7 of the plain header. Overriding it leaves the
    // inner header alone, so a test can make the two disagree.
    out.insert(out.end(), m_bytes.begin() + 4, m_bytes.begin() + 8);
    if (outerWidth >= 0) {
        out[4] = static_cast<unsigned char>(outerWidth);
        out[5] = static_cast<unsigned char>(outerWidth >> 8);
    }
    if (outerHeight >= 0) {
        out[6] = static_cast<unsigned char>(outerHeight);
        out[7] = static_cast<unsigned char>(outerHeight >> 8);
    }
    const Bytes packed = Bzip2(m_bytes);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

namespace {
struct Px {
    int r, g, b, a;
};
Px Split(uint32_t w) { return {int(w & 0xFF), int(w >> 8 & 0xFF), int(w >> 16 & 0xFF), int(w >> 24)}; }
// Differences count modulo 256: going from 250 to 3 is -247, which wraps to 9 and fits a small
// step.
int Wrap(int d) { return static_cast<int8_t>(static_cast<uint8_t>(d)); }
bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }
}  // namespace

Bytes EncodeFioq(int width, int height, const std::vector<uint32_t>& pixels) {
    FioqWriter out(width, height);
    // The table starts as zeros, so a fully transparent black pixel hits slot 0 before anything
    // was stored. The starting pixel, opaque black, is not in the table.
    uint32_t table[64] = {};
    uint32_t current = Rgba(0, 0, 0, 255);
    const size_t count = pixels.size();
    size_t i = 0;
    while (i < count) {
        const uint32_t want = pixels[i];
        if (want == current) {
            size_t n = 1;
            while (i + n < count && pixels[i + n] == current && n < 8224) ++n;
            out.Run(static_cast<int>(n));
            i += n;
            continue;
        }
        const Px c = Split(current), p = Split(want);
        // For (10, 20, 30, 255) the XOR is 255, so the slot is 63. A later pixel with the same
        // hash overwrites it.
        const int hash = (p.r ^ p.g ^ p.b ^ p.a) & 63;
        const int dr = Wrap(p.r - c.r), dg = Wrap(p.g - c.g), db = Wrap(p.b - c.b), da = Wrap(p.a - c.a);
        if (table[hash] == want) {
            out.Index(hash);
        } else {
            // The one, two and three byte differences are tried in that order. A change of alpha
            // rules out the first two, and Set takes whatever fits none, naming just the channels
            // that differ.
            if (da == 0 && In(dr, -2, 1) && In(dg, -2, 1) && In(db, -2, 1))
                out.Diff(dr, dg, db);
            else if (da == 0 && In(dr, -16, 15) && In(dg, -8, 7) && In(db, -8, 7))
                out.Diff2(dr, dg, db);
            else if (In(dr, -16, 15) && In(dg, -16, 15) && In(db, -16, 15) && In(da, -16, 15))
                out.Diff3(dr, dg, db, da);
            else
                out.Set((dr ? 8 : 0) | (dg ? 4 : 0) | (db ? 2 : 0) | (da ? 1 : 0), p.r, p.g, p.b, p.a);
            table[hash] = want;
        }
        current = want;
        ++i;
    }
    return out.Plain();
}
