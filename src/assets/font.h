// Fonts: the font record shared by the four kinds of font (bitmap fonts of the game data file,
// sprite fonts, FreeType fonts rasterised on demand into a least-recently-used glyph cache,
// and the built-in default fonts), the font table with its names, the FONT chunk reader,
// glyph lookup and measuring, and the lookup of font files by face name.
// Owns: every CFontPW of the table and their names; each font owns its face name, its
// font-file bytes, its FreeType face, its glyphs (except a bitmap font's, which are used in
// place inside the game data image), its cache slots, cache texture and own page entry.
// Invariants: a font's glyphs are sorted by ascending character code; a FreeType glyph is
// either cached (x, y >= 0, held by exactly one slot) or not (x == y == -1, no slot); table
// indices are never reused (new fonts are appended); a present slot's font is valid.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assets/page_entry.h"

class ImageReader;
struct FT_FaceRec_;

// 16 bytes followed by `kerningCount` pairs; glyphs of bitmap fonts are read in place from the
// game data image, so the layout is the file's.
#pragma pack(push, 1)
struct FontKerningPair {
    int16_t other;   // the character drawn just before
    int16_t amount;  // pixels added to the pen before the glyph, unscaled
};
struct FontGlyph {
    uint16_t ch;
    int16_t x, y;          // on the page entry's rectangle, or in the cache texture (-1: not cached)
    int16_t w, h;          // sprite fonts: w is the frame to draw
    int16_t advance;       // pen movement to the next character, unscaled
    int16_t offset;        // pen to the rectangle's left edge, unscaled
    int16_t kerningCount;
    FontKerningPair* Kerning() { return reinterpret_cast<FontKerningPair*>(this + 1); }
    const FontKerningPair* Kerning() const { return reinterpret_cast<const FontKerningPair*>(this + 1); }
};
#pragma pack(pop)
static_assert(sizeof(FontGlyph) == 16, "glyphs are read in place from the game data file");
static_assert(sizeof(FontKerningPair) == 4, "kerning pairs are read in place from the game data file");

constexpr uint32_t kFontFallbackChar = 0x25AF;  // drawn for a character a font lacks

// The renderer's side of fonts, installed when the graphics core starts and cleared at its
// shut-down. Without it fonts still load and measure; a glyph cache then keeps its pixels in
// memory of its own and nothing is uploaded or flushed.
struct FontTextureHooks {
    // An empty 32-bit texture that keeps a CPU copy of its pixels; -1 when it cannot be made.
    int (*createCache)(int width, int height) = nullptr;
    // The CPU copy of a texture made by createCache and the distance of its rows in pixels.
    uint32_t* (*cachePixels)(int id, int* pitch) = nullptr;
    // Uploads the rectangle of the CPU copy to the GPU.
    void (*updateFromCopy)(int id, int x, int y, int w, int h) = nullptr;
    // Draws whatever the vertex batch holds, before a cache slot used this frame is rewritten.
    void (*flushBatch)() = nullptr;
    void (*free)(int id) = nullptr;
    // The value of "font_texture_page_size".
    int64_t (*texturePageSize)() = nullptr;
};
extern FontTextureHooks g_FontTextureHooks;

// What drawing a font reads its pixels from: a page entry (bitmap and built-in fonts) or a
// texture id (the glyph cache), or neither (sprite fonts draw their sprite's frames).
struct FontTexture {
    const TPageEntry* page = nullptr;
    int textureId = -1;
};

class CFontPW;

struct FontCacheSlot {
    FontCacheSlot* next = nullptr;  // towards the least recently used
    FontCacheSlot* prev = nullptr;  // towards the most recently used
    FontGlyph* glyph = nullptr;
    int x = 0, y = 0;
    int64_t frame = -1;  // the frame of its last use
};

// The glyph cache of a FreeType font: one texture cut into equal slots kept in a list from the
// most to the least recently used.
class CFontGlyphCache {
public:
    CFontGlyphCache() = default;
    ~CFontGlyphCache();
    CFontGlyphCache(const CFontGlyphCache&) = delete;
    CFontGlyphCache& operator=(const CFontGlyphCache&) = delete;

    // Cuts a width x height texture into slots for `face`'s glyphs, at most maxSlots of them.
    bool Init(FT_FaceRec_* face, int width, int height, int maxSlots);
    // Places `glyph` in the least recently used slot (evicting its glyph) and rasterises it.
    FontCacheSlot* AllocSlot(FontGlyph* glyph, int64_t frame, bool antialias);
    // Moves a slot in use to the head of the list.
    void Touch(FontCacheSlot* slot);
    void Free();

    FontCacheSlot* head = nullptr;  // most recently used
    FontCacheSlot* tail = nullptr;  // least recently used
    FT_FaceRec_* face = nullptr;
    int texture = -1;
    int slotCount = 0, slotWidth = 0, slotHeight = 0;
    int textureWidth = 0, textureHeight = 0;
    int gapX = 2, gapY = 2;
    int flushes = 0;  // same-frame evictions so far (each flushed the batch first)
    // The pixels the slots are written into (the texture's CPU copy, or the cache's own), rows
    // `pitch` pixels apart.
    uint32_t* Pixels();
    int pitch = 0;

private:
    std::vector<std::unique_ptr<FontCacheSlot>> slots_;
    std::vector<uint32_t> ownPixels_;
};

class CFontPW {
public:
    CFontPW();
    // A sprite font: one glyph per frame of `sprite` for the characters of `map` (code points,
    // each keeping its low 16 bits).
    CFontPW(int sprite, const std::vector<uint32_t>& map, bool proportional, int separation);
    // A FreeType font for the face found by `faceName`.
    CFontPW(const char* faceName, float size, bool bold, bool italic, int first, int last);
    virtual ~CFontPW();
    CFontPW(const CFontPW&) = delete;
    CFontPW& operator=(const CFontPW&) = delete;

    void Clear();
    // One FONT entry at `entry` of the image (format version 17 and later / earlier); false
    // with a message when a field, offset, count or glyph leaves the image.
    bool LoadFromData(const ImageReader& image, uint32_t entry, std::string* error);
    bool LoadOldFormat(const ImageReader& image, uint32_t entry, std::string* error);

    // The glyph drawn for `ch` (U+25AF when the font lacks it), or null. A FreeType glyph is
    // rasterised into the cache when it is not there, and its slot is stamped with this frame.
    FontGlyph* FindGlyph(int ch, bool cache = true);
    static const FontKerningPair* FindKerning(int preceding, const FontGlyph* glyph);
    int GetGlyphAdvance(int ch);
    int GetLineHeight() const { return static_cast<int>(static_cast<float>(lineHeight) * yScale); }
    // Widths of 0-terminated code points: trunc per character as the drawer advances.
    int MeasureLine(const uint32_t* text, float separation);
    float MeasureChars(const uint32_t* text, int count, float separation);
    FontTexture GetTexture() const;

    // ---- fields --------------------------------------------------------------------------------
    std::string faceName;
    const TPageEntry* pageEntry = nullptr;
    std::vector<FontGlyph*> glyphs;
    std::vector<uint8_t> fileBytes;
    CFontGlyphCache cache;
    std::vector<FontCacheSlot*> cacheSlots;  // parallel to glyphs, FreeType fonts only
    int32_t fileSize = 0;
    float size = 0;
    int32_t ascenderOffset = 0, ascender = 0;
    int32_t charset = 0;
    int32_t antialias = 0;
    int32_t first = 0, last = 0;
    int32_t sprite = -1;
    int32_t pageWidth = 0, pageHeight = 0;
    int32_t lineHeight = 0;
    int32_t cacheTexture = -1;
    int32_t glyphCount = 0;
    float xScale = 1, yScale = 1;
    float texelInset = 0;
    bool bold = false, italic = false;
    bool valid = true;

    // Built-in fonts: the page entry and texture they own (freed with them).
    void AdoptPage(const TPageEntry& entry, int textureId);
    // Glyphs made by the font (not read in place): each glyph block is owned here.
    FontGlyph* NewGlyph(int kerningPairs);

private:
    bool LoadEntry(const ImageReader& image, uint32_t entry, bool newLayout, std::string* error);
    bool OpenFace(FT_FaceRec_** face);
    void BuildGlyphs(FT_FaceRec_* face);
    std::vector<std::unique_ptr<uint8_t[]>> ownGlyphs_;
    std::unique_ptr<TPageEntry> ownPage_;
    int ownTexture_ = -1;
};

// ---- the table ---------------------------------------------------------------------------------
// Before the FONT chunk: a FreeType library handle, and the table emptied.
void Font_Init();
// The FONT chunk body; `formatVersion` picks the entry layout (17 and later: the new one).
// On failure nothing is installed and `error` names the entry.
bool Font_Load(const ImageReader& image, uint32_t body, uint32_t size, int formatVersion, std::string* error);
int Font_AddFreeType(const char* faceName, float size, bool bold, bool italic, int first, int last);
int Font_AddSprite(int sprite, int first, bool proportional, int separation);
int Font_AddSpriteExt(int sprite, const std::vector<uint32_t>& map, bool proportional, int separation);
bool Font_ReplaceSprite(int index, int sprite, int first, bool proportional, int separation);
bool Font_ReplaceSpriteExt(int index, int sprite, const std::vector<uint32_t>& map, bool proportional, int separation);
bool Font_Delete(int index);
CFontPW* Font_Get(int index);
bool Font_Exists(int index);
int Font_Find(const char* name);
// "<undefined>" for an invalid index.
const char* Font_GetName(int index);
int Font_Count();
// The table's slot count (present and empty).
int Font_SlotCount();
// End of run: every font and name goes and a fresh FreeType library handle is taken.
void Font_FreeAll();

// The anti-alias switch later FreeType fonts take ("font_add_enable_aa"; on at start).
extern bool g_FontAddAntialias;

// Where font files are looked for before the system's font folders: the save area and the
// game's bundle folder (empty: not looked in).
void Font_SetSearchFolders(const std::string& saveArea, const std::string& bundle);
// The file a FreeType font of `face` is read from: the save area, the bundle folder, then the
// system's font folders. Names with a folder part, an absolute path, a drive letter or ".."
// are refused.
bool Font_FindFontFile(const char* face, std::string* path);
// The system font file for a face name: a file named `face`, then `face` + ".ttf", found
// anywhere under the user's and the system's font folders, names compared ASCII
// case-insensitively. Only the file name counts: a name with a folder part is refused.
bool Font_FindSystemFontFile(const char* face, std::string* path);
// Forgets the folder index so the next lookup scans again (tests change XDG_DATA_HOME).
void Font_ForgetSystemFontIndex();

// The built-in font text drawing uses when no valid font is selected: the embedded monospaced
// record in layer mode, else "debug" over the overlay's embedded image. Null when it cannot be
// made. The caller owns it.
CFontPW* Font_CreateDefault(bool layersMode);

// Code units before the terminating 0.
size_t Utf32_Length(const uint32_t* text);

// The "debug" font's glyph of a code on the embedded overlay image (256 x 128): x, y, width,
// height in texels; the debug overlay draws its text with the same cells.
struct DebugCell {
    uint8_t x, y, w, h;
};
DebugCell DebugCellOf(int code);
