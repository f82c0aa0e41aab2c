/*
 * Holds the font table and builds fonts from three sources: records in the game image, the frames
 * of a sprite, and font files opened through FreeType. Whatever the source, a font ends up with a
 * list of glyphs sorted by character, which FindGlyph searches and the measuring methods add up.
 * Only FreeType fonts render glyphs: FindGlyph asks the glyph cache for a slot when a glyph has no
 * place in the page, and the least recently used slot is given up for it. Table entries are owned
 * pointers, and the fonts must be deleted before the FreeType library is closed.
 */
#include "assets/font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "assets/sprite.h"
#include "core/chunk_reader.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/number_cast.h"

// Each entry is tested before it is called. Without createCache the glyph cache keeps its pixels
// in its own memory.
FontTextureHooks g_FontTextureHooks;
// Read when a FreeType font is constructed, so a change affects later fonts and not existing ones.
bool g_FontAddAntialias = true;

namespace {

// Colour is white even where nothing is drawn, so mixing neighbouring texels changes alpha only
// and leaves no dark edge.
constexpr uint32_t kTransparentWhite = 0x00FFFFFFu;
constexpr int kMaxPageSide = 16384;

// Null when initialisation failed; OpenFace then reports an error for every font.
FT_Library g_FreeType = nullptr;

// Fonts and names run in parallel by index. A null font is a deleted or never filled slot, and its
// index stays reserved.
struct FontTable {
    std::vector<CFontPW*> fonts;
    std::vector<std::string*> names;  // null: no name
    int capacity = 0;
};
FontTable g_Fonts;

// Saturates instead of wrapping: 40000 becomes 32767.
int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }
// 26.6 fixed point rounded up to whole pixels.
int64_t Ceil26(int64_t v) { return (v + 63) >> 6; }

void ObtainLibrary()
{
    // Closing the library also destroys the faces still open in it. Fonts have to be deleted
    // before this, or their caches would release dead faces.
    if (g_FreeType) FT_Done_FreeType(g_FreeType);
    g_FreeType = nullptr;
    const FT_Error e = FT_Init_FreeType(&g_FreeType);
    if (e != 0) {
        g_LogConsole->Output("Error while initialising FreeType %d\n", e);
        g_FreeType = nullptr;
    }
}

void DeleteAllFonts()
{
    for (CFontPW*& f : g_Fonts.fonts) delete f, f = nullptr;
    for (std::string*& n : g_Fonts.names) delete n, n = nullptr;
    g_Fonts.fonts.clear();
    g_Fonts.names.clear();
    g_Fonts.capacity = 0;
}

// Appends an empty slot; the arrays grow five slots at a time.
int AppendSlot()
{
    const int index = static_cast<int>(g_Fonts.fonts.size());
    if (index >= g_Fonts.capacity) {
        // The first append reserves 5 slots and the sixth, at index 5, raises that to 10.
        g_Fonts.capacity = index + 5;
        g_Fonts.fonts.reserve(static_cast<size_t>(g_Fonts.capacity));
        g_Fonts.names.reserve(static_cast<size_t>(g_Fonts.capacity));
    }
    g_Fonts.fonts.push_back(nullptr);
    g_Fonts.names.push_back(nullptr);
    return index;
}

std::string* NewFontName(int index)
{
    char text[32];
    std::snprintf(text, sizeof text, "__newfont%d", index);
    return new std::string(text);
}

// Takes a font made at run time into a new slot; an invalid one is deleted and -1 returned.
int AddMadeFont(CFontPW* font)
{
    if (!font->valid) {
        delete font;
        return -1;
    }
    const int index = AppendSlot();
    g_Fonts.fonts[static_cast<size_t>(index)] = font;
    g_Fonts.names[static_cast<size_t>(index)] = NewFontName(index);
    return index;
}

// Takes over the new font in every case: on failure it is deleted and the old one stays. An
// emptied slot can be filled again this way.
bool ReplaceWith(int index, CFontPW* font)
{
    if (index < 0 || index >= static_cast<int>(g_Fonts.fonts.size()) || !font->valid) {
        delete font;
        return false;
    }
    delete g_Fonts.fonts[static_cast<size_t>(index)];
    g_Fonts.fonts[static_cast<size_t>(index)] = font;
    // The name stays; a slot emptied by a delete lost its name and takes a made one.
    if (g_Fonts.names[static_cast<size_t>(index)] == nullptr) g_Fonts.names[static_cast<size_t>(index)] = NewFontName(index);
    return true;
}

// First 33 and count 3 give the codes 33, 34, 35.
std::vector<uint32_t> MapFrom(int first, int count)
{
    std::vector<uint32_t> map;
    for (int i = 0; i < count; ++i) map.push_back(static_cast<uint32_t>(first + i));
    return map;
}

int SpriteFrames(int sprite)
{
    CSprite* s = Sprite_Get(sprite);
    return s ? std::max(s->frameCount, 0) : 0;
}

}  // namespace

// ---- the glyph cache -------------------------------------------------------------------------

CFontGlyphCache::~CFontGlyphCache() { Free(); }

// Can be called repeatedly, as each handle is reset after its release. head and tail point into
// slots_, so they are cleared with it.
void CFontGlyphCache::Free()
{
    if (texture >= 0 && g_FontTextureHooks.free) g_FontTextureHooks.free(texture);
    texture = -1;
    if (face) FT_Done_Face(face);
    face = nullptr;
    slots_.clear();
    ownPixels_.clear();
    head = tail = nullptr;
    slotCount = 0;
}

// The pointer is fetched anew for each use, along with the pitch, which counts pixels and not
// bytes. A pitch narrower than the page gives null, because row arithmetic would run from one row
// into the next.
uint32_t* CFontGlyphCache::Pixels()
{
    if (texture >= 0 && g_FontTextureHooks.cachePixels) {
        uint32_t* p = g_FontTextureHooks.cachePixels(texture, &pitch);
        return pitch >= textureWidth ? p : nullptr;
    }
    pitch = textureWidth;
    return ownPixels_.empty() ? nullptr : ownPixels_.data();
}

bool CFontGlyphCache::Init(FT_FaceRec_* ftFace, int width, int height, int maxSlots)
{
    // The face is stored before anything can fail, so Free releases it even after an unsuccessful
    // Init. Its character size must already be set, since the slot size comes from the scaled
    // metrics.
    face = ftFace;
    const FT_Size_Metrics& m = face->size->metrics;
    // A slot is as wide as the widest advance. Subtracting 4 leaves room for the two-pixel border
    // on each side of the largest page.
    slotWidth = static_cast<int>(std::clamp<int64_t>(Ceil26(m.max_advance), 1, kMaxPageSide - 4));
    // An eighth is added to the line height: 20 pixels are 1280 units, which become 1440 and round
    // up to 23 pixels.
    slotHeight = static_cast<int>(std::clamp<int64_t>(Ceil26(m.height * 9 / 8), 1, kMaxPageSide - 4));
    textureWidth = width;
    textureHeight = height;
    const int64_t rows = (height - 4) / (slotHeight + gapY), columns = (width - 4) / (slotWidth + gapX);
    // There are no more slots than asked for, and at least one, so AllocSlot finds a tail even on
    // a tiny page.
    slotCount = static_cast<int>(std::max<int64_t>(std::min<int64_t>(rows * columns, maxSlots), 1));
    if (g_FontTextureHooks.createCache) {
        texture = g_FontTextureHooks.createCache(width, height);
        if (texture < 0) return false;
    } else {
        ownPixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    }
    uint32_t* pixels = Pixels();
    if (pixels == nullptr) return false;
    // Filled row by row because the pitch may exceed the width.
    for (int y = 0; y < height; ++y)
        std::fill(pixels + static_cast<size_t>(y) * pitch, pixels + static_cast<size_t>(y) * pitch + width, kTransparentWhite);
    int x = 2, y = 2;
    slots_.reserve(static_cast<size_t>(slotCount));
    // Slots are laid out left to right, top to bottom, and each is linked in at the tail.
    // AllocSlot takes from the tail, so the last one placed is used first.
    for (int i = 0; i < slotCount; ++i) {
        auto slot = std::make_unique<FontCacheSlot>();
        slot->x = x;
        slot->y = y;
        slot->prev = tail;
        if (tail) tail->next = slot.get();
        else head = slot.get();
        tail = slot.get();
        slots_.push_back(std::move(slot));
        x += slotWidth + gapX;
        // Starts a new row when another full slot would cross the right edge.
        if (x > width - slotWidth) x = 2, y += slotHeight + gapY;
    }
    return true;
}

// Moves a slot to the head of the use list, so that the tail is always the one unused for longest.
void CFontGlyphCache::Touch(FontCacheSlot* slot)
{
    if (slot == head) return;
    // A slot other than the head has a predecessor, so prev needs no test here.
    slot->prev->next = slot->next;
    if (slot->next) slot->next->prev = slot->prev;
    else tail = slot->prev;
    slot->prev = nullptr;
    slot->next = head;
    head->prev = slot;
    head = slot;
}

namespace {

// Coverage of column `col` of a bitmap row, 0..255.
int Coverage(const FT_Bitmap& b, const uint8_t* row, int col)
{
    // Narrow formats are scaled so that full coverage is 255: 3 * 85 for two bits, 15 * 17 for
    // four. In a mono row, column 10 is bit 0x20 of byte 1. An unknown format gives -1.
    switch (b.pixel_mode) {
        case FT_PIXEL_MODE_MONO: return (row[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
        case FT_PIXEL_MODE_GRAY2: return ((row[col >> 2] >> (6 - 2 * (col & 3))) & 3) * 85;
        case FT_PIXEL_MODE_GRAY4: return ((row[col >> 1] >> (4 - 4 * (col & 1))) & 15) * 17;
        case FT_PIXEL_MODE_GRAY:
        case FT_PIXEL_MODE_LCD:
        case FT_PIXEL_MODE_LCD_V: return row[col];
        default: return -1;
    }
}

}  // namespace

// Gives the glyph the least recently used slot and renders it there. The metrics are taken again
// from the rendered glyph, so its advance and box can differ from those BuildGlyphs stored.
FontCacheSlot* CFontGlyphCache::AllocSlot(FontGlyph* glyph, int64_t frame, bool antialias)
{
    FontCacheSlot* slot = tail;
    if (slot == nullptr) return nullptr;
    Touch(slot);
    if (slot->glyph) {
        // Quads of this frame may still sample the old glyph's pixels.
        if (slot->frame == frame) {
            ++flushes;
            if (g_FontTextureHooks.flushBatch) g_FontTextureHooks.flushBatch();
        }
        // The position -1, -1 is how FindGlyph sees that the evicted glyph must be rendered again
        // before its next use.
        slot->glyph->x = slot->glyph->y = -1;
    }
    slot->glyph = glyph;
    slot->frame = frame;
    // Set before the pixels are fetched, so a glyph that could not be drawn still holds its slot
    // and is not retried at each lookup.
    glyph->x = static_cast<int16_t>(slot->x);
    glyph->y = static_cast<int16_t>(slot->y);
    uint32_t* pixels = Pixels();
    if (pixels == nullptr) return slot;
    // The slot rectangle inside the texture: nothing is written past either.
    const int right = std::min(slot->x + slotWidth, textureWidth), bottom = std::min(slot->y + slotHeight, textureHeight);
    // The whole slot is wiped, or a smaller glyph would show remains of the one before it.
    for (int y = slot->y; y < bottom; ++y)
        std::fill(pixels + static_cast<size_t>(y) * pitch + slot->x, pixels + static_cast<size_t>(y) * pitch + right,
                  kTransparentWhite);
    // A character the face lacks gives index 0, the face's own missing-glyph shape.
    const FT_UInt index = FT_Get_Char_Index(face, glyph->ch);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0) {
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& b = g->bitmap;
        // Empty rows between the top of the line and the glyph. An ascender of 1280 and a bearing
        // of 896 differ by 384, which is 6 pixels. A glyph rising above the line is moved down to
        // start at its top.
        const int64_t dy = std::max<int64_t>(0, Ceil26(face->size->metrics.ascender - g->metrics.horiBearingY));
        glyph->advance = Clamp16(Ceil26(g->metrics.horiAdvance));
        glyph->offset = Clamp16(Ceil26(g->metrics.horiBearingX));
        // What lies past the slot is cut off, and the glyph's box with it.
        glyph->w = Clamp16(std::min<int64_t>(b.width, right - slot->x));
        // The box height includes the empty rows, so every box begins at the top of the line.
        glyph->h = Clamp16(std::min<int64_t>(int64_t(b.rows) + dy, bottom - slot->y));
        // The empty rows use up slot height: with a 23-pixel slot and dy of 6, at most 17 bitmap
        // rows are copied.
        const int rows = static_cast<int>(std::min<int64_t>(b.rows, std::max<int64_t>(0, bottom - slot->y - dy)));
        const int cols = static_cast<int>(std::min<int64_t>(b.width, right - slot->x));
        for (int r = 0; r < rows; ++r) {
            // With a negative pitch the rows are read in reverse storage order: of 10 rows, r = 0
            // takes stored row 9.
            const uint8_t* src =
                b.pitch >= 0 ? b.buffer + static_cast<ptrdiff_t>(r) * b.pitch
                             : b.buffer + static_cast<ptrdiff_t>(static_cast<int>(b.rows) - 1 - r) * -b.pitch;
            uint32_t* dst = pixels + static_cast<size_t>(slot->y + dy + r) * pitch + slot->x;
            for (int c = 0; c < cols; ++c) {
                const int a = Coverage(b, src, c);
                // An unknown pixel format leaves the row transparent.
                if (a < 0) break;
                // Coverage goes into alpha alone: 128 becomes 0x80FFFFFF.
                dst[c] = (static_cast<uint32_t>(a) << 24) | 0xFFFFFFu;
            }
        }
    }
    // Only the slot's rectangle is sent to the texture, not the whole page.
    if (texture >= 0 && g_FontTextureHooks.updateFromCopy)
        g_FontTextureHooks.updateFromCopy(texture, slot->x, slot->y, right - slot->x, bottom - slot->y);
    return slot;
}

// ---- the font record -------------------------------------------------------------------------

CFontPW::CFontPW() = default;

CFontPW::~CFontPW() { Clear(); }

void CFontPW::Clear()
{
    // Comes before fileBytes is cleared: a face opened from memory keeps reading that buffer until
    // it is released.
    cache.Free();
    if (ownTexture_ >= 0 && g_AssetTextureHooks.free) g_AssetTextureHooks.free(ownTexture_);
    ownTexture_ = -1;
    ownPage_.reset();
    ownGlyphs_.clear();
    glyphs.clear();
    cacheSlots.clear();
    fileBytes.clear();
    faceName.clear();
    pageEntry = nullptr;
    fileSize = 0;
    size = 0;
    ascenderOffset = ascender = charset = antialias = first = last = 0;
    sprite = -1;
    pageWidth = pageHeight = lineHeight = 0;
    cacheTexture = -1;
    glyphCount = 0;
    xScale = yScale = 1;
    texelInset = 0;
    bold = italic = false;
    // An emptied record counts as valid; the constructors that can fail clear the flag themselves.
    valid = true;
}

FontGlyph* CFontPW::NewGlyph(int kerningPairs)
{
    // Glyph and kerning pairs share one zeroed block, the pairs directly behind the glyph, the
    // same arrangement LoadEntry checks for in the file. A separate allocation per glyph keeps the
    // pointers in glyphs good while ownGlyphs_ grows.
    const size_t bytes = sizeof(FontGlyph) + sizeof(FontKerningPair) * static_cast<size_t>(std::max(kerningPairs, 0));
    ownGlyphs_.push_back(std::make_unique<uint8_t[]>(bytes));
    auto* g = reinterpret_cast<FontGlyph*>(ownGlyphs_.back().get());
    std::memset(g, 0, bytes);
    g->kerningCount = Clamp16(kerningPairs);
    return g;
}

// Copies the entry and takes over the texture, which Clear frees.
void CFontPW::AdoptPage(const TPageEntry& entry, int textureId)
{
    ownPage_ = std::make_unique<TPageEntry>(entry);
    ownTexture_ = textureId;
    pageEntry = ownPage_.get();
    pageWidth = entry.w;
    pageHeight = entry.h;
}

// The two layouts agree up to +40. The new one has a float size, two ascender fields and the glyph
// count at +48; the old one has an integer size and the count at +40. A failure can leave the
// record partly filled, so the caller has to discard it.
bool CFontPW::LoadEntry(const ImageReader& im, uint32_t entry, bool newLayout, std::string* error)
{
    Clear();
    uint32_t faceOffset = 0, word = 0, lastChar = 0, page = 0, count = 0;
    int32_t boldWord = 0, italicWord = 0;
    float xs = 1, ys = 1;
    const char* face = nullptr;
    if (!im.U32(uint64_t(entry) + 4, &faceOffset) || !im.Text(faceOffset, &face) || !im.I32(uint64_t(entry) + 12, &boldWord) ||
        !im.I32(uint64_t(entry) + 16, &italicWord) || !im.U32(uint64_t(entry) + 20, &word) ||
        !im.U32(uint64_t(entry) + 24, &lastChar) || !im.U32(uint64_t(entry) + 28, &page) ||
        !im.F32(uint64_t(entry) + 32, &xs) || !im.F32(uint64_t(entry) + 36, &ys))
        return *error = "a field or the face name leaves the file", false;
    uint64_t glyphList = 0;
    if (newLayout) {
        if (!im.F32(uint64_t(entry) + 8, &size) || !im.I32(uint64_t(entry) + 40, &ascenderOffset) ||
            !im.I32(uint64_t(entry) + 44, &ascender) || !im.U32(uint64_t(entry) + 48, &count))
            return *error = "a field leaves the file", false;
        // The sign is dropped: -12 is read as 12.
        size = std::fabs(size);
        glyphList = uint64_t(entry) + 52;
    } else {
        int32_t whole = 0;
        if (!im.I32(uint64_t(entry) + 8, &whole) || !im.U32(uint64_t(entry) + 40, &count))
            return *error = "a field leaves the file", false;
        size = static_cast<float>(whole);
        glyphList = uint64_t(entry) + 44;
    }
    // Covers every offset read in the loop below, which therefore ignores the result of U32.
    if (!im.Contains(glyphList, 4ull * count)) return *error = "the glyph count does not fit the file", false;
    faceName = face ? face : "";
    bold = boldWord != 0;
    italic = italicWord != 0;
    // One word packs three values: the first character in the low 16 bits, then the charset, then
    // antialias plus one. A zero byte means not given and keeps the default 0. For example,
    // 0x02000020 gives first 32, charset 0 and antialias 1.
    first = static_cast<int32_t>(word & 0xFFFF);
    if ((word >> 16) & 0xFF) charset = static_cast<int32_t>((word >> 16) & 0xFF);
    if (word >> 24) antialias = static_cast<int32_t>(word >> 24) - 1;
    last = static_cast<int32_t>(lastChar);
    xScale = xs;
    yScale = ys;
    if (page != 0) {
        uint8_t* p = im.Ptr(page, sizeof(TPageEntry));
        if (p == nullptr) return *error = "the page entry leaves the file", false;
        // The page entry and the glyphs stay in the image, which must outlive the font.
        pageEntry = reinterpret_cast<const TPageEntry*>(p);
        pageWidth = pageEntry->w;
        pageHeight = pageEntry->h;
    }
    glyphs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = 0;
        im.U32(glyphList + 4ull * i, &at);
        // Missing glyphs are skipped, so the list can be shorter than count and positions no
        // longer match the file's.
        if (at == 0) continue;
        uint8_t* g = im.Ptr(at, sizeof(FontGlyph));
        if (g == nullptr) return *error = "glyph " + std::to_string(i) + " leaves the file", false;
        auto* glyph = reinterpret_cast<FontGlyph*>(g);
        // Ensures that FindKerning, which trusts kerningCount, stays inside the image.
        if (glyph->kerningCount < 0 || !im.Contains(uint64_t(at) + sizeof(FontGlyph), 4ull * uint64_t(glyph->kerningCount)))
            return *error = "the kerning pairs of glyph " + std::to_string(i) + " leave the file", false;
        glyphs.push_back(glyph);
        // The tallest glyph sets the line height.
        lineHeight = std::max<int32_t>(lineHeight, glyph->h);
    }
    // Lookups are binary searches: a file out of order must not hide glyphs.
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    glyphCount = static_cast<int32_t>(glyphs.size());
    return true;
}

bool CFontPW::LoadFromData(const ImageReader& image, uint32_t entry, std::string* error)
{
    return LoadEntry(image, entry, true, error);
}

bool CFontPW::LoadOldFormat(const ImageReader& image, uint32_t entry, std::string* error)
{
    return LoadEntry(image, entry, false, error);
}

FontGlyph* CFontPW::FindGlyph(int ch, bool)
{
    int found = -1;
    // The second pass looks for the fallback character. If that is missing too, the search ends
    // and null is returned.
    for (int pass = 0; pass < 2 && found < 0; ++pass) {
        auto it = std::lower_bound(glyphs.begin(), glyphs.end(), ch, [](const FontGlyph* g, int c) { return int(g->ch) < c; });
        if (it != glyphs.end() && int((*it)->ch) == ch) found = static_cast<int>(it - glyphs.begin());
        else if (ch == int(kFontFallbackChar)) break;
        else ch = int(kFontFallbackChar);
    }
    if (found < 0) return nullptr;
    FontGlyph* g = glyphs[static_cast<size_t>(found)];
    // True only for fonts with a glyph cache. cacheSlots matches glyphs by position, so the glyph
    // list must not be reordered once the cache is built.
    if (cache.slotCount > 0 && static_cast<size_t>(found) < cacheSlots.size()) {
        FontCacheSlot*& slot = cacheSlots[static_cast<size_t>(found)];
        // A glyph without a place is new or was evicted. Its remembered slot may by now belong to
        // another glyph, so it is replaced and not touched.
        if (g->x == -1 && g->y == -1) slot = cache.AllocSlot(g, g_DebugFrameCounter, antialias != 0);
        else if (slot) cache.Touch(slot);
        // The frame stamp tells AllocSlot whether the slot was used in the current frame and
        // pending quads must be flushed before it is overwritten.
        if (slot) slot->frame = g_DebugFrameCounter;
    }
    return g;
}

// Binary search, so the pairs must be in ascending order of their other character. Returns null
// when the two characters have no pair.
const FontKerningPair* CFontPW::FindKerning(int preceding, const FontGlyph* glyph)
{
    if (glyph == nullptr || glyph->kerningCount <= 0) return nullptr;
    const FontKerningPair* pairs = glyph->Kerning();
    int lo = 0, hi = glyph->kerningCount - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (pairs[mid].other == preceding) return &pairs[mid];
        if (pairs[mid].other < preceding) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

int CFontPW::GetGlyphAdvance(int ch)
{
    // Goes through FindGlyph, so measuring text also renders glyphs that are not cached and can
    // evict others.
    const FontGlyph* g = FindGlyph(ch);
    return g ? g->advance : 0;
}

int CFontPW::MeasureLine(const uint32_t* text, float separation)
{
    int width = 0;
    for (const uint32_t* p = text; p && *p; ++p) {
        const FontGlyph* g = FindGlyph(static_cast<int>(*p));
        const float advance = g ? static_cast<float>(g->advance) : 0.0f;
        // Truncated after every character, so fractions are lost along the way. Two advances of 5
        // at scale 1.5 give 7, then 14, where MeasureChars gives 15.
        width = Num_TruncI32(advance * xScale + static_cast<float>(width));
        // Separation goes between characters only, not after the last.
        if (p[1] != 0) width = Num_TruncI32(static_cast<float>(width) + separation);
    }
    return width;
}

// Keeps fractions and stops at count characters or the terminating zero, whichever comes first.
float CFontPW::MeasureChars(const uint32_t* text, int count, float separation)
{
    float width = 0;
    for (int i = 0; text && i < count && text[i] != 0; ++i) {
        if (i > 0) width += separation;
        const FontGlyph* g = FindGlyph(static_cast<int>(text[i]));
        width += (g ? static_cast<float>(g->advance) : 0.0f) * xScale;
    }
    return width;
}

FontTexture CFontPW::GetTexture() const
{
    FontTexture t;
    // A page entry takes precedence; without one the cache texture is given, which is -1 if there
    // is none.
    if (pageEntry) t.page = pageEntry;
    else t.textureId = cacheTexture;
    return t;
}

// ---- sprite fonts ------------------------------------------------------------------------------

CFontPW::CFontPW(int spriteIndex, const std::vector<uint32_t>& map, bool proportional, int separation)
{
    CSprite* s = Sprite_Get(spriteIndex);
    // Without a usable frame the font is marked invalid, and the table functions then delete it.
    if (s == nullptr || s->pageEntries.empty() || s->frameCount <= 0) {
        valid = false;
        return;
    }
    faceName = s->name ? s->name : "";
    sprite = spriteIndex;
    // Characters beyond the last frame, or frames beyond the map, get no glyph.
    const int count = static_cast<int>(std::min<size_t>(map.size(), static_cast<size_t>(s->frameCount)));
    std::vector<uint16_t> chars;
    for (int j = 0; j < count; ++j) chars.push_back(static_cast<uint16_t>(map[static_cast<size_t>(j)] & 0xFFFF));
    const bool hasSpace = std::any_of(map.begin(), map.end(), [](uint32_t c) { return (c & 0xFFFF) == 32; });
    if (!hasSpace) chars.push_back(32);
    int largest = -999;
    for (size_t j = 0; j < chars.size(); ++j) {
        float left = 0, right = static_cast<float>(s->width);
        // Fixed-width fonts, and a space appended past the last frame, keep the full sprite width.
        if (static_cast<int>(j) < s->frameCount && proportional) {
            const TPageEntry* e = s->kind != SPRITE_VECTOR ? s->PageEntry(static_cast<int>(j)) : nullptr;
            if (e) {
                left = e->x_offset;
                right = static_cast<float>(e->x_offset + e->crop_width);
            } else {
                const CSprite::FrameBounds b = s->GetFrameBounds(static_cast<int>(j));
                left = b.left;
                right = b.right;
            }
        }
        FontGlyph* g = NewGlyph(0);
        g->ch = chars[j];
        // Here w is the frame number and not a width; sorting by character would otherwise lose
        // which frame the glyph came from.
        g->w = Clamp16(static_cast<int64_t>(j));
        g->h = Clamp16(s->height);
        // With a crop starting at 3, 10 wide, and separation 2, the advance is 13 - 3 + 2 = 12 and
        // the offset below is -3, which cancels the empty left margin.
        g->advance = Clamp16(static_cast<int64_t>(right - left + static_cast<float>(separation)));
        g->offset = Clamp16(static_cast<int64_t>(-left));
        glyphs.push_back(g);
        lineHeight = std::max<int32_t>(lineHeight, g->h);
        if (g->ch != 32) largest = std::max<int>(largest, g->advance);
    }
    // A map of spaces only has no other advance to lend the space it gains.
    if (!hasSpace) glyphs.back()->advance = Clamp16(largest == -999 ? 0 : largest);
    // Sorted only after the advance of the added space is set, because that step relies on it
    // being the last element.
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    glyphCount = static_cast<int32_t>(glyphs.size());
    first = glyphs.empty() ? 0 : glyphs.front()->ch;
    last = first + glyphCount;
}

// ---- FreeType fonts -----------------------------------------------------------------------------

CFontPW::CFontPW(const char* name, float nominal, bool isBold, bool isItalic, int firstChar, int lastChar)
{
    faceName = name ? name : "";
    size = nominal;
    bold = isBold;
    italic = isItalic;
    // The range limits kerning only; BuildGlyphs makes glyphs for all characters below 0x10000
    // that the face has.
    first = std::max(firstChar, 0);
    last = std::min(lastChar, 255);
    // AllocSlot only tests for nonzero: smooth rendering if so, one bit per pixel if 0.
    antialias = g_FontAddAntialias ? 3 : 0;
    FT_Face face = nullptr;
    // Every failure leaves the font invalid: nothing later runs on a face that is not there.
    if (!OpenFace(&face)) {
        valid = false;
        return;
    }
    BuildGlyphs(face);
}

// Finds the file, reads it into fileBytes and opens the face on that memory. out is set only when
// every step succeeded.
bool CFontPW::OpenFace(FT_FaceRec_** out)
{
    std::string path;
    if (!Font_FindFontFile(faceName.c_str(), &path)) {
        g_LogConsole->Output("FreeType :: unable to find font file %s\n", faceName.c_str());
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (in) fileBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) fileBytes.clear();
    fileSize = static_cast<int32_t>(std::min<size_t>(fileBytes.size(), INT32_MAX));
    // Preset so that a missing library or an empty file ends in the same error branch as a failed
    // open.
    FT_Error e = FT_Err_Cannot_Open_Resource;
    FT_Face face = nullptr;
    // The face uses fileBytes in place, so the buffer must not change or move while the face is
    // open.
    if (g_FreeType && !fileBytes.empty())
        e = FT_New_Memory_Face(g_FreeType, fileBytes.data(), static_cast<FT_Long>(fileSize), 0, &face);
    if (e != 0) {
        g_LogConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, faceName.c_str());
        return false;
    }
    // From here the face is the cache's to release.
    cache.face = face;
    // 26.6 fixed point, truncated; a size no face can take fails in FreeType, not here.
    const double height = std::clamp(static_cast<double>(size) * 64.0, -2147483647.0, 2147483647.0);
    // The size is in points at 96 dpi: 12 becomes 768 units and gives 16 pixels. A width of 0
    // means the same as the height.
    e = FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::isnan(height) ? 0 : height), 96, 96);
    if (e != 0) {
        g_LogConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
        return false;
    }
    // Needed because BuildGlyphs and AllocSlot pass Unicode values as character codes.
    e = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (e != 0) {
        g_LogConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
        return false;
    }
    *out = face;
    return true;
}

// Collects the characters and their metrics without drawing anything; bitmaps are made on first
// use by AllocSlot. The cache page is then sized to the number of glyphs.
void CFontPW::BuildGlyphs(FT_FaceRec_* face)
{
    std::vector<std::pair<uint32_t, FT_UInt>> chars;  // below 0x10000, ascending
    // Starts at 1 for the space added below.
    int64_t total = 1;
    FT_UInt index = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index)) {
        ++total;
        // Glyphs store 16-bit characters, so higher ones are left out, though they still count in
        // total.
        if (c < 0x10000) chars.emplace_back(static_cast<uint32_t>(c), index);
    }
    const FT_Size_Metrics& m = face->size->metrics;
    // Keeps position 0, 0 and not -1, so FindGlyph never spends a slot on it. If the face has its
    // own space as well, the stable sort leaves this one in front and the search finds it.
    FontGlyph* space = NewGlyph(0);
    space->ch = 32;
    if (FT_Load_Char(face, 32, FT_LOAD_DEFAULT) == 0) space->advance = Clamp16(Ceil26(face->glyph->metrics.horiAdvance));
    glyphs.push_back(space);
    const bool kerning = FT_HAS_KERNING(face);
    std::vector<FontKerningPair> pairs;
    pairs.reserve(128);
    for (const auto& [code, glyphIndex] : chars) {
        pairs.clear();
        // Tries every pair of characters, which is why it is limited to the range from first to
        // last.
        if (kerning && int64_t(code) >= first && int64_t(code) <= last) {
            for (const auto& [other, otherIndex] : chars) {
                if (int64_t(other) < first) continue;
                // The characters ascend, so nothing further can be in range. The same order leaves
                // the pairs sorted for FindKerning.
                if (int64_t(other) > last) break;
                FT_Vector v{0, 0};
                // Only pairs with an effect are kept. Rounding goes upward for negative values
                // too: -100 units become -1 pixel.
                if (FT_Get_Kerning(face, otherIndex, glyphIndex, FT_KERNING_DEFAULT, &v) == 0 && v.x != 0)
                    pairs.push_back({static_cast<int16_t>(other), Clamp16(Ceil26(v.x))});
            }
        }
        FontGlyph* g = NewGlyph(static_cast<int>(pairs.size()));
        g->ch = static_cast<uint16_t>(code);
        if (!pairs.empty()) std::memcpy(g->Kerning(), pairs.data(), pairs.size() * sizeof(FontKerningPair));
        if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& gm = face->glyph->metrics;
            // Boxes start at the top of the line.
            g->w = Clamp16(Ceil26(gm.width));
            // Measured from the top of the line: height 640, ascender 1280 and bearing 896 give
            // 1024 units, or 16 pixels.
            g->h = Clamp16(Ceil26(gm.height + m.ascender - gm.horiBearingY));
            g->advance = Clamp16(Ceil26(gm.horiAdvance));
            g->offset = Clamp16(Ceil26(gm.horiBearingX));
        }
        // Marks the glyph as not yet in the cache.
        g->x = g->y = -1;
        glyphs.push_back(g);
    }
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    glyphCount = static_cast<int32_t>(glyphs.size());
    lineHeight = static_cast<int32_t>(std::clamp<int64_t>(Ceil26(m.height), 0, INT32_MAX));
    // About four cells per glyph, and never less than one slot nor more than the back end takes.
    const int64_t cellW = std::max<int64_t>(Ceil26(m.max_advance), 0) + 4, cellH = std::max<int64_t>(Ceil26(m.height), 0) + 4;
    // The smallest side that still holds one slot and the border.
    const int64_t least = std::min<int64_t>(
        std::max<int64_t>(std::max<int64_t>(Ceil26(m.max_advance), 1), std::max<int64_t>(Ceil26(m.height * 9 / 8), 1)) + 4,
        kMaxPageSide);
    int64_t side = g_FontTextureHooks.texturePageSize ? g_FontTextureHooks.texturePageSize() : 1024;
    // The side is then halved while the page has over four cells per glyph. For 96 glyphs and 16 x
    // 24 cells the limit is 384: side 1024 has 2730 cells, 512 has 682, and 256 has 170, where it
    // stops.
    side = std::clamp<int64_t>(side, least, kMaxPageSide);
    while (side > 1 && side * side / (cellW * cellH) > 4 * total) side /= 2;
    // Halving may have gone below the smallest side, so it is limited again.
    side = std::clamp<int64_t>(side, least, kMaxPageSide);
    if (!cache.Init(face, static_cast<int>(side), static_cast<int>(side), static_cast<int>(std::min<int64_t>(total, INT32_MAX)))) {
        valid = false;
        return;
    }
    cacheTexture = cache.texture;
    // Made after sorting, so that position i belongs to glyphs[i].
    cacheSlots.assign(glyphs.size(), nullptr);
}

// ---- the table ---------------------------------------------------------------------------------

void Font_Init()
{
    DeleteAllFonts();
    ObtainLibrary();
}

bool Font_Load(const ImageReader& im, uint32_t body, uint32_t size, int formatVersion, std::string* error)
{
    uint32_t n = 0;
    if (!im.U32(body, &n) || size < 4 || n > (size - 4) / 4) return *error = "FONT count does not fit its chunk", false;
    std::vector<CFontPW*> fonts(n, nullptr);
    std::vector<std::string*> names(n, nullptr);
    // Frees everything read so far; the installed table is untouched until all entries have been
    // read.
    auto fail = [&](const std::string& why) {
        for (CFontPW* f : fonts) delete f;
        for (std::string* s : names) delete s;
        *error = why;
        return false;
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0, nameOffset = 0;
        const char* name = nullptr;
        im.U32(uint64_t(body) + 4 + 4ull * i, &entry);
        // The slot stays null, so later fonts keep their indices.
        if (entry == 0) continue;
        if (!im.U32(entry, &nameOffset) || !im.Text(nameOffset, &name))
            return fail("FONT entry " + std::to_string(i) + ": the name leaves the file");
        auto* font = new CFontPW();
        // Stored before loading, so that fail deletes it as well.
        fonts[i] = font;
        std::string why;
        const bool ok = formatVersion >= 17 ? font->LoadFromData(im, entry, &why) : font->LoadOldFormat(im, entry, &why);
        if (!ok) return fail("FONT entry " + std::to_string(i) + ": " + why);
        names[i] = new std::string(name ? name : "");
    }
    DeleteAllFonts();
    g_Fonts.fonts = std::move(fonts);
    g_Fonts.names = std::move(names);
    g_Fonts.capacity = static_cast<int>(n);
    return true;
}

// Returns the new index, or -1 when the font could not be opened or its cache not made.
int Font_AddFreeType(const char* faceName, float size, bool bold, bool italic, int first, int last)
{
    return AddMadeFont(new CFontPW(faceName ? faceName : "", size, bold, italic, first, last));
}

// Gives each frame one character, counting up from first: 10 frames from 33 cover 33 to 42.
int Font_AddSprite(int sprite, int first, bool proportional, int separation)
{
    return AddMadeFont(new CFontPW(sprite, MapFrom(first, SpriteFrames(sprite)), proportional, separation));
}

int Font_AddSpriteExt(int sprite, const std::vector<uint32_t>& map, bool proportional, int separation)
{
    return AddMadeFont(new CFontPW(sprite, map, proportional, separation));
}

bool Font_ReplaceSprite(int index, int sprite, int first, bool proportional, int separation)
{
    return ReplaceWith(index, new CFontPW(sprite, MapFrom(first, SpriteFrames(sprite)), proportional, separation));
}

bool Font_ReplaceSpriteExt(int index, int sprite, const std::vector<uint32_t>& map, bool proportional, int separation)
{
    return ReplaceWith(index, new CFontPW(sprite, map, proportional, separation));
}

// Empties the slot without removing it, so other indices stay the same. New fonts do not reuse it,
// but the replace functions can.
bool Font_Delete(int index)
{
    if (!Font_Exists(index)) return false;
    delete g_Fonts.fonts[static_cast<size_t>(index)];
    g_Fonts.fonts[static_cast<size_t>(index)] = nullptr;
    delete g_Fonts.names[static_cast<size_t>(index)];
    g_Fonts.names[static_cast<size_t>(index)] = nullptr;
    return true;
}

CFontPW* Font_Get(int index)
{
    if (index < 0 || index >= static_cast<int>(g_Fonts.fonts.size())) return nullptr;
    return g_Fonts.fonts[static_cast<size_t>(index)];
}

bool Font_Exists(int index) { return Font_Get(index) != nullptr; }

// Returns the lowest matching index if names repeat.
int Font_Find(const char* name)
{
    if (name == nullptr) return -1;
    for (size_t i = 0; i < g_Fonts.fonts.size(); ++i)
        if (g_Fonts.fonts[i] && g_Fonts.names[i] && *g_Fonts.names[i] == name) return static_cast<int>(i);
    return -1;
}

const char* Font_GetName(int index)
{
    if (!Font_Exists(index) || g_Fonts.names[static_cast<size_t>(index)] == nullptr) return "<undefined>";
    return g_Fonts.names[static_cast<size_t>(index)]->c_str();
}

// Counts present fonts only. To walk all indices use Font_SlotCount, which includes the empty
// slots.
int Font_Count()
{
    return static_cast<int>(std::count_if(g_Fonts.fonts.begin(), g_Fonts.fonts.end(), [](CFontPW* f) { return f != nullptr; }));
}

int Font_SlotCount() { return static_cast<int>(g_Fonts.fonts.size()); }

void Font_FreeAll()
{
    // Faces go before the library that made them.
    DeleteAllFonts();
    // Opens a fresh library at once, so fonts can be added again afterwards.
    ObtainLibrary();
}

// Counts up to the terminating zero; null counts as empty.
size_t Utf32_Length(const uint32_t* text)
{
    size_t n = 0;
    while (text && text[n] != 0) ++n;
    return n;
}
