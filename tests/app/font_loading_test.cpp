// Fonts through the loader: both FONT entry layouts (old whole size; new float size with the
// ascender fields), the packed first/charset/anti-alias word, empty slots, glyphs used in place
// with their kerning pairs, and damaged entries refused with a message naming the entry.
#include <gtest/gtest.h>

#include "assets/font.h"
#include "game_loader_fixture.h"

using namespace pwtest;

namespace {

// Gives the loader tests one font definition whose values differ enough from each other that a
// field read from the wrong place shows up in a comparison.
class FontLoadingTest : public GameLoaderTest {
protected:
    // Builds a definition that fits both layouts; the test picks the layout through the header
    // version. The name also goes into the face name, so two fonts in one file can be told apart.
    static FontDef Font(const std::string& name)
    {
        FontDef f;
        f.name = name;
        f.face = "Face " + name;
        f.size = -12.75f;
        f.bold = 1;
        f.first = 0x1020;  // only the low 16 bits of the word are the first character
        f.charset = 3;
        // A stored 3 is expected back as 2, and a stored 0 as 0, so the loaded level is not the
        // raw stored number.
        f.antialiasStored = 3;
        f.last = 0x25AF;
        f.page = PageEntryDef{};
        f.page->sourceWidth = 64;
        f.page->sourceHeight = 32;
        f.xScale = 2;
        f.yScale = 0.5f;
        f.ascenderOffset = 4;
        f.ascender = 9;
        FontGlyphDef a;
        a.ch = 'A', a.x = 1, a.y = 2, a.w = 7, a.h = 11, a.advance = 8, a.offset = -1;
        FontGlyphDef v = a;
        // V is the tallest glyph, so its 13 rather than the 11 of the others must become the line
        // height. It is also the one glyph with kerning pairs.
        v.ch = 'V', v.h = 13, v.kerning = {{'A', -2}, {'L', -1}};
        FontGlyphDef box = a;
        box.ch = 0x25AF;
        // Four slots with one empty, so the loaded glyph count must be 3. The box sits at the
        // font's last character and answers for characters the font lacks.
        f.glyphs = {a, std::nullopt, v, box};
        return f;
    }
};

TEST_F(FontLoadingTest, BothLayoutsGiveTheirFieldsAndGlyphsInPlace)
{
    struct Case {
        int version;
        float size;
        // Version 16 has no ascender fields, so they are expected as 0 even though the definition
        // sets 4 and 9.
        int ascenderOffset, ascender;
    } cases[] = {{16, 12, 0, 0}, {17, 12.75f, 4, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        GameDataWriter w;
        w.header().version = static_cast<uint8_t>(c.version);
        w.AddFont(Font("fnt_a"));
        // The empty slot lies between the two fonts: it counts as a slot but not as a font, and
        // fnt_c must keep index 2 instead of moving down to 1.
        w.AddEmptyFontSlot();
        FontDef plain = Font("fnt_c");
        plain.size = 8;
        plain.charset = 0;
        plain.antialiasStored = 0;
        plain.page.reset();
        w.AddFont(plain);
        const Bytes file = w.Build();
        const LoadStatus st = Load(file);
        ASSERT_TRUE(st.ok) << st.message;
        EXPECT_EQ(Font_SlotCount(), 3);
        EXPECT_EQ(Font_Count(), 2);
        EXPECT_FALSE(Font_Exists(1));
        EXPECT_EQ(Font_Find("fnt_c"), 2);
        EXPECT_STREQ(Font_GetName(0), "fnt_a");
        CFontPW* f = Font_Get(0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->faceName, "Face fnt_a");
        // The old layout stores the size whole (and negative as written), the new as its magnitude.
        EXPECT_FLOAT_EQ(f->size, c.version >= 17 ? 12.75f : -12.0f);
        EXPECT_TRUE(f->bold);
        EXPECT_FALSE(f->italic);
        EXPECT_EQ(f->first, 0x1020);
        EXPECT_EQ(f->charset, 3);
        EXPECT_EQ(f->antialias, 2);
        EXPECT_EQ(f->last, 0x25AF);
        EXPECT_FLOAT_EQ(f->xScale, 2);
        EXPECT_FLOAT_EQ(f->yScale, 0.5f);
        EXPECT_EQ(f->ascenderOffset, c.ascenderOffset);
        EXPECT_EQ(f->ascender, c.ascender);
        EXPECT_EQ(f->pageWidth, 64);
        EXPECT_EQ(f->pageHeight, 32);
        EXPECT_EQ(f->lineHeight, 13);
        EXPECT_EQ(f->glyphCount, 3);
        // 13 * yScale 0.5 = 6.5, cut to the whole number 6.
        EXPECT_EQ(f->GetLineHeight(), 6);
        // Glyphs are the file's own bytes.
        const FontGlyph* v = f->FindGlyph('V');
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v >= reinterpret_cast<const FontGlyph*>(Caddow_GameImage()) &&
                    v < reinterpret_cast<const FontGlyph*>(Caddow_GameImage() + Caddow_GameImageSize()));
        EXPECT_EQ(CFontPW::FindKerning('L', v)->amount, -1);
        // The font has no 'Q', so the lookup falls back to the box glyph instead of returning
        // null.
        EXPECT_EQ(f->FindGlyph('Q')->ch, 0x25AF);
        EXPECT_NE(f->GetTexture().page, nullptr);
        const std::vector<uint32_t> text = {'A', 'V', 0};
        // Two advances of 8 scaled by xScale 2: (8 + 8) * 2 = 32. The -2 pair that V holds for 'A'
        // has no part in this sum.
        EXPECT_EQ(f->MeasureLine(text.data(), 0), 32);
        CFontPW* p = Font_Get(2);
        EXPECT_EQ(p->pageEntry, nullptr);
        EXPECT_EQ(p->antialias, 0);
        EXPECT_EQ(p->charset, 0);
        EXPECT_FLOAT_EQ(p->size, 8);
    }
}

TEST_F(FontLoadingTest, DamagedEntriesFailTheLoadByName)
{
    struct Case {
        const char* what;
        uint32_t entryField;  // offset inside entry 0 to overwrite (new layout)
        bool inGlyph;         // the offset is inside glyph 0 instead
        uint32_t value;       // kFileSize: the file size
        const char* message;
    };
    // The file size is known only after Build, so the table holds this marker and the loop puts in
    // the real size, which is the first offset outside the file.
    constexpr uint32_t kFileSize = 0xFFFFFFFFu;
    // Offsets are relative to entry 0, or to its first glyph. As a signed 16-bit count 0x7FFF is
    // the largest possible and 0xFFFF reads as -1, which covers both ends of the kerning check.
    const Case cases[] = {
        {"name past the end", 0, false, kFileSize, "FONT entry 0: the name leaves the file"},
        {"face name past the end", 4, false, kFileSize, "FONT entry 0: a field or the face name leaves the file"},
        {"page entry past the end", 28, false, kFileSize, "FONT entry 0: the page entry leaves the file"},
        {"glyph count beyond the file", 48, false, 0x10000000, "FONT entry 0: the glyph count does not fit the file"},
        {"glyph past the end", 52, false, kFileSize, "FONT entry 0: glyph 0 leaves the file"},
        {"kerning beyond the file", 14, true, 0x7FFF, "FONT entry 0: the kerning pairs of glyph 0 leave the file"},
        {"negative kerning count", 14, true, 0xFFFF, "FONT entry 0: the kerning pairs of glyph 0 leave the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        w.header().version = 17;
        w.AddFont(Font("fnt"));
        Bytes file = w.Build();
        uint32_t entry = 0, glyph = 0;
        // The chunk body starts with the font count, so the offset of entry 0 is 4 bytes in.
        // Inside the entry the glyph count is at 48 and the first glyph offset at 52.
        std::memcpy(&entry, &file[w.ChunkBodyOffset("FONT") + 4], 4);
        std::memcpy(&glyph, &file[entry + 52], 4);
        const uint32_t value = c.value == kFileSize ? static_cast<uint32_t>(file.size()) : c.value;
        // The kerning count is 16 bits wide. Writing 32 bits here would also damage the pair data
        // behind it and blur which check fired.
        if (c.inGlyph) {
            const uint16_t v16 = static_cast<uint16_t>(value);
            std::memcpy(&file[glyph + c.entryField], &v16, 2);
        } else {
            PatchU32(file, entry + c.entryField, value);
        }
        const LoadStatus st = Load(file);
        EXPECT_FALSE(st.ok);
        EXPECT_NE(st.message.find(c.message), std::string::npos) << st.message;
        // A refused entry must not leave a partly filled font table behind.
        EXPECT_EQ(Font_SlotCount(), 0);
    }
    GameDataWriter w;
    w.header().version = 17;
    w.AddFont(Font("fnt"));
    Bytes file = w.Build();
    // The damage is now in the chunk's own count: a million 4-byte offsets cannot lie in a chunk
    // built for one font, so the load must stop before reading entries.
    PatchU32(file, w.ChunkBodyOffset("FONT"), 1000000);
    const LoadStatus st = Load(file);
    EXPECT_NE(st.message.find("FONT count does not fit its chunk"), std::string::npos) << st.message;
}

}  // namespace
