// make_default_font <face.ttf> <out.cpp>: renders the layer-mode default font (a monospaced
// face at size 11, characters 32 to 127) with FreeType into one PNG atlas and writes it, with
// its glyph table, as a C++ source defining the embedded record the engine reads
// (src/assets/font_default.cpp says the layout).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

namespace {

constexpr int kFirst = 32, kLast = 127, kColumns = 16;
constexpr int kSize = 11, kAntialiasLevel = 2;

struct Out {
    std::vector<uint8_t> bytes;
    void U32(uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i))); }
    void I16(int v) { for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> (8 * i))); }
    void F32(float f) { uint32_t v; std::memcpy(&v, &f, 4); U32(v); }
    void Raw(const void* p, size_t n) { bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }
};

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

bool EncodePng(int width, int height, const std::vector<uint8_t>& rgba, std::vector<uint8_t>* out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, PngWrite, nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<size_t>(y) * width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "make_default_font: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return Fail("usage: make_default_font <face.ttf> <out.cpp>");
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return Fail("FreeType did not start");
    if (FT_New_Face(lib, argv[1], 0, &face) != 0) return Fail("the face cannot be opened");
    if (FT_Set_Char_Size(face, 0, kSize * 64, 96, 96) != 0) return Fail("the size cannot be set");
    const FT_Size_Metrics& m = face->size->metrics;
    const int ascender = static_cast<int>((m.ascender + 63) >> 6);
    const int lineHeight = static_cast<int>((m.height + 63) >> 6);
    const int advance = static_cast<int>((m.max_advance + 63) >> 6);
    // Each glyph is a whole cell, advance x line height, with a pixel between cells.
    const int cellW = advance + 2, cellH = lineHeight + 2;
    const int count = kLast - kFirst + 1, rows = (count + kColumns - 1) / kColumns;
    const int width = kColumns * cellW, height = rows * cellH;
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
    Out rec;
    const std::string name = face->family_name ? face->family_name : "DejaVu Sans Mono";
    rec.U32(static_cast<uint32_t>(name.size()));
    rec.Raw(name.data(), name.size());
    rec.U32(kSize);
    rec.U32(0);  // bold
    rec.U32(0);  // italic
    rec.U32(static_cast<uint32_t>(kFirst) | (static_cast<uint32_t>(kAntialiasLevel + 1) << 24));
    rec.U32(kLast);
    rec.F32(1);
    rec.F32(1);
    rec.U32(count);
    for (int i = 0; i < count; ++i) {
        const int ch = kFirst + i;
        const int gx = (i % kColumns) * cellW + 1, gy = (i / kColumns) * cellH + 1;
        if (FT_Load_Char(face, ch, FT_LOAD_DEFAULT) == 0 && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& b = face->glyph->bitmap;
            const int left = face->glyph->bitmap_left, top = ascender - face->glyph->bitmap_top;
            for (int r = 0; r < static_cast<int>(b.rows); ++r)
                for (int c = 0; c < static_cast<int>(b.width); ++c) {
                    const int x = left + c, y = top + r;
                    if (x < 0 || y < 0 || x >= advance || y >= lineHeight || b.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
                    rgba[(static_cast<size_t>(gy + y) * width + gx + x) * 4 + 3] = b.buffer[r * b.pitch + c];
                }
        }
        // ch, x, y, w, h, advance, offset, kerning count, then the first pair's index.
        for (int v : {ch, gx, gy, advance, lineHeight, advance, 0, 0}) rec.I16(v);
        rec.U32(0);
    }
    rec.U32(0);  // kerning pairs in all
    std::vector<uint8_t> png;
    if (!EncodePng(width, height, rgba, &png)) return Fail("the atlas cannot be encoded");
    rec.U32(static_cast<uint32_t>(png.size()));
    rec.Raw(png.data(), png.size());
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    std::ofstream out(argv[2], std::ios::binary);
    out << "// Written by tools/make_default_font at build time; do not edit.\n"
        << "#include <cstddef>\n#include <cstdint>\n"
        << "extern const uint8_t kDefaultFontRecord[];\nextern const size_t kDefaultFontRecordSize;\n"
        << "const uint8_t kDefaultFontRecord[] = {";
    for (size_t i = 0; i < rec.bytes.size(); ++i) out << (i % 24 ? "" : "\n") << static_cast<int>(rec.bytes[i]) << ",";
    out << "\n};\nconst size_t kDefaultFontRecordSize = sizeof kDefaultFontRecord;\n";
    if (!out) return Fail("the output cannot be written");
    return 0;
}
