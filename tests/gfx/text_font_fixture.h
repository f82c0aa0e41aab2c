// A bitmap font for the text tests: a FONT chunk body laid out by hand (one entry of the newer
// layout, its glyphs with their kerning pairs and its page entry) and loaded into the font
// table at index 0. The bytes stay alive with the fixture, since glyphs are used in place.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "assets/font.h"
#include "core/chunk_reader.h"
#include "support/corpus.h"

namespace pwtest {

struct GlyphSpec {
    uint16_t ch;
    int16_t x, y, w, h, advance, offset;
    std::vector<std::pair<int16_t, int16_t>> kerning;  // {preceding character, amount}
};

struct FontSpec {
    std::vector<GlyphSpec> glyphs;  // sorted by character
    TPageEntry page{};
    float xscale = 1, yscale = 1;
    int32_t ascenderOffset = 0, ascender = 0;
};

class FontImage {
public:
    // Loads `spec` as font 0 (the table is replaced); false with the loader's message.
    bool Load(const FontSpec& spec, std::string* error)
    {
        bytes_.assign(4, 0);  // offset 0 means "none"
        Put32(1);             // body: one entry
        const size_t entryOffsetAt = Skip(4);
        const size_t entry = bytes_.size();
        Patch32(entryOffsetAt, static_cast<uint32_t>(entry));
        const size_t nameAt = Skip(4), faceAt = Skip(4);
        PutF(10.0f);
        Put32(0);  // bold
        Put32(0);  // italic
        Put32(32);
        Put32(127);
        const size_t pageAt = Skip(4);
        PutF(spec.xscale);
        PutF(spec.yscale);
        Put32(static_cast<uint32_t>(spec.ascenderOffset));
        Put32(static_cast<uint32_t>(spec.ascender));
        Put32(static_cast<uint32_t>(spec.glyphs.size()));
        const size_t glyphTable = Skip(4 * spec.glyphs.size());
        for (size_t i = 0; i < spec.glyphs.size(); ++i) {
            const GlyphSpec& g = spec.glyphs[i];
            Patch32(glyphTable + 4 * i, static_cast<uint32_t>(bytes_.size()));
            const int16_t fields[8] = {static_cast<int16_t>(g.ch), g.x, g.y, g.w, g.h, g.advance, g.offset,
                                       static_cast<int16_t>(g.kerning.size())};
            PutBytes(fields, sizeof fields);
            for (const auto& [other, amount] : g.kerning) {
                const int16_t pair[2] = {other, amount};
                PutBytes(pair, sizeof pair);
            }
        }
        Patch32(pageAt, static_cast<uint32_t>(bytes_.size()));
        PutBytes(&spec.page, sizeof spec.page);
        Patch32(nameAt, static_cast<uint32_t>(bytes_.size()));
        PutBytes("fnt_test", 9);
        Patch32(faceAt, static_cast<uint32_t>(bytes_.size()));
        PutBytes("Test Face", 10);
        ImageReader image(bytes_.data(), bytes_.size());
        return Font_Load(image, 4, static_cast<uint32_t>(bytes_.size() - 4), 17, error);
    }

private:
    size_t Skip(size_t n)
    {
        const size_t at = bytes_.size();
        bytes_.resize(at + n, 0);
        return at;
    }
    void PutBytes(const void* p, size_t n)
    {
        const size_t at = Skip(n);
        std::memcpy(bytes_.data() + at, p, n);
    }
    void Put32(uint32_t v) { PutBytes(&v, 4); }
    void PutF(float v) { PutBytes(&v, 4); }
    void Patch32(size_t at, uint32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
    std::vector<uint8_t> bytes_;
};

// DejaVu Sans from the corpus in a temporary font folder that $XDG_DATA_HOME names while the
// object lives. The font-file index is forgotten on both ends, so lookups see this folder.
class DejaVuFolder {
public:
    DejaVuFolder()
    {
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() / ("pw_dejavu_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "fonts");
        fs::copy_file(CorpusPath("dejavu/DejaVuSans.ttf"), root_ / "fonts/DejaVuSans.ttf");
        if (const char* v = std::getenv("XDG_DATA_HOME")) saved_ = v;
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        Font_ForgetSystemFontIndex();
    }
    ~DejaVuFolder()
    {
        setenv("XDG_DATA_HOME", saved_.c_str(), 1);
        Font_ForgetSystemFontIndex();
        std::filesystem::remove_all(root_);
    }
    DejaVuFolder(const DejaVuFolder&) = delete;
    DejaVuFolder& operator=(const DejaVuFolder&) = delete;

private:
    std::filesystem::path root_;
    std::string saved_;
};

}  // namespace pwtest
