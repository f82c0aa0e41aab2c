// Fonts below the renderer: glyph lookup and measuring, the font table, sprite fonts, FreeType
// fonts read from copies of the DejaVu faces in a temporary font folder, the glyph cache
// (slot placement, eviction order, flushes, page sizes, clipping) and the font-file lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "assets/font.h"
#include "assets/sprite.h"
#include "core/clock.h"
#include "core/console_capture.h"
#include "core/embedded_images.h"
#include "support/corpus.h"

namespace fs = std::filesystem;

namespace {

// An environment variable set for the test's life and put back after it.
class EnvVar {
public:
    // Keeps the name as a bare pointer, so the string passed in must outlive the object; the
    // callers here pass literals.
    EnvVar(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may go stale once the environment changes. An unset variable leaves old_ empty,
        // while one set to "" is still remembered as set.
        if (const char* v = std::getenv(name)) old_ = v;
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar()
    {
        // A variable that was unset before must be removed again rather than set to "", since
        // programs can tell the two apart.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A user font folder holding copies of the corpus faces (one of them nested), and no system
// folders at all, so nothing installed on the machine can answer.
class FontFolderTest : public ::testing::Test {
protected:
    // The folder and both variables must be in place before the font index is dropped and the
    // module started, so that the next lookup lists this test's folder and not one left from an
    // earlier test.
    void SetUp() override
    {
        // Process id plus test name keep test processes running side by side out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("pw_fonts_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted run with the same process id may have left files here, and copy_file fails
        // when its target already exists.
        fs::remove_all(root_);
        fs::create_directories(root_ / "home/fonts/truetype/deep/er");
        fs::copy_file(pwtest::CorpusPath("dejavu/DejaVuSans.ttf"), root_ / "home/fonts/DejaVuSans.ttf");
        fs::copy_file(pwtest::CorpusPath("dejavu/DejaVuSansMono.ttf"), root_ / "home/fonts/truetype/deep/er/DejaVuSansMono.ttf");
        home_.emplace("XDG_DATA_HOME", (root_ / "home").string());
        // Names a folder that is not created. Leaving the variable unset or empty would bring in
        // the standard defaults under /usr, and with them the machine's own fonts.
        dirs_.emplace("XDG_DATA_DIRS", (root_ / "none").string());
        Font_ForgetSystemFontIndex();
        Font_SetSearchFolders("", "");
        Font_Init();
        savedHooks_ = g_FontTextureHooks;
        savedAA_ = g_FontAddAntialias;
        savedFrame_ = g_DebugFrameCounter;
    }
    // Fonts are freed while the hooks they were made under are still installed. The variables go
    // back before the index is dropped, so a later lookup is built from the restored environment.
    void TearDown() override
    {
        Font_FreeAll();
        g_FontTextureHooks = savedHooks_;
        g_FontAddAntialias = savedAA_;
        g_DebugFrameCounter = savedFrame_;
        home_.reset();
        dirs_.reset();
        Font_ForgetSystemFontIndex();
        fs::remove_all(root_);
    }
    // Creates missing parent folders first. The stream is a temporary, so the file is flushed and
    // closed before the method returns and can be read at once.
    void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Returns the whole file as bytes; a file that cannot be opened gives an empty vector, not an
    // error.
    static std::vector<uint8_t> ReadFile(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path root_;
    // Optional so that SetUp can set the variables once the folder path is known, and TearDown can
    // restore them at a chosen moment instead of when the fixture is destroyed.
    std::optional<EnvVar> home_, dirs_;
    FontTextureHooks savedHooks_;
    bool savedAA_ = true;
    int64_t savedFrame_ = 0;
};

// ---- glyph lookup and measuring on a hand-made font ----------------------------------------

struct HandFont {
    CFontPW font;
    // Glyphs {ch, advance, kerning pairs}; added in the order given, then sorted.
    HandFont(std::initializer_list<std::tuple<int, int, std::vector<FontKerningPair>>> defs)
    {
        for (const auto& [ch, advance, pairs] : defs) {
            // The pair count is given up front because the loop below writes straight into
            // Kerning(), which must already have room for that many pairs.
            FontGlyph* g = font.NewGlyph(static_cast<int>(pairs.size()));
            g->ch = static_cast<uint16_t>(ch);
            g->advance = static_cast<int16_t>(advance);
            for (size_t i = 0; i < pairs.size(); ++i) g->Kerning()[i] = pairs[i];
            font.glyphs.push_back(g);
        }
        // Glyphs are put in ascending character order, so a test may list its definitions in any
        // order. Kerning pairs are not sorted and must be given in ascending order by the caller.
        std::sort(font.glyphs.begin(), font.glyphs.end(), [](auto* a, auto* b) { return a->ch < b->ch; });
        // The count is a field separate from the vector's size and has to be set by hand whenever
        // glyphs are pushed directly.
        font.glyphCount = static_cast<int>(font.glyphs.size());
    }
};

// A missing character yields the glyph of 0x25AF when the font has one and null otherwise. 0x1F600
// does not fit the 16-bit ch field, so it can match no glyph and also ends at the box.
TEST(FontGlyphs, MissingCharactersFallBackToTheBoxGlyphOnlyWhenTheFontHasIt)
{
    HandFont with({{'A', 5, {}}, {'B', 6, {}}, {0x25AF, 9, {}}});
    HandFont without({{'A', 5, {}}, {'B', 6, {}}});
    struct Case {
        HandFont* font;
        int ch;
        int expected;  // character of the glyph found, -1 none
    } cases[] = {{&with, 'A', 'A'}, {&with, 'B', 'B'}, {&with, 'Z', 0x25AF}, {&with, 0x25AF, 0x25AF},
                 {&with, 0x1F600, 0x25AF}, {&without, 'Z', -1}, {&without, 0x25AF, -1}, {&without, 'B', 'B'}};
    for (const Case& c : cases) {
        const FontGlyph* g = c.font->font.FindGlyph(c.ch);
        EXPECT_EQ(g ? int(g->ch) : -1, c.expected) << std::hex << c.ch;
    }
    // The advance goes through the same fallback: 'Z' measures 9, the width of the box, in one
    // font and 0 in the font without it.
    EXPECT_EQ(with.font.GetGlyphAdvance('Z'), 9);
    EXPECT_EQ(without.font.GetGlyphAdvance('Z'), 0);
}

// Pairs are stored on the right-hand glyph and searched by the character to its left, so "AV" is
// found on 'V' under 'A'.
TEST(FontGlyphs, KerningPairsAreFoundByThePrecedingCharacter)
{
    HandFont f({{'V', 7, {{'A', -2}, {'L', -1}, {'T', 3}, {'Y', -4}}}, {'A', 7, {}}});
    const FontGlyph* v = f.font.FindGlyph('V');
    ASSERT_NE(v, nullptr);
    for (auto [before, amount] : std::vector<std::pair<int, int>>{{'A', -2}, {'L', -1}, {'T', 3}, {'Y', -4}}) {
        const FontKerningPair* p = CFontPW::FindKerning(before, v);
        ASSERT_NE(p, nullptr) << char(before);
        EXPECT_EQ(p->amount, amount);
    }
    // The misses cover a gap between stored pairs ('B' between 'A' and 'L') and both ends: '@'
    // sorts before 'A' and 'Z' after 'Y'.
    for (int before : {'B', '@', 'Z'}) EXPECT_EQ(CFontPW::FindKerning(before, v), nullptr);
    EXPECT_EQ(CFontPW::FindKerning('A', f.font.FindGlyph('A')), nullptr);
}

// MeasureLine drops the fraction after each addition, whereas MeasureChars keeps it. With advances
// 5 and 3 and separation 1.5, "ab" gives 5 + 1.5 + 3 = 9.5 in MeasureChars, while the line "aba"
// comes to 15 instead of 16. Separation is added between characters and not after the last.
TEST(FontGlyphs, LinesAreMeasuredWithTruncationPerCharacterAndScale)
{
    HandFont f({{'a', 5, {}}, {'b', 3, {}}});
    struct Case {
        std::vector<uint32_t> text;
        float xScale, separation;
        int line;
        float chars;  // over at most 2 characters
    } cases[] = {
        {{'a', 'b', 0}, 1, 0, 8, 8},
        {{'a', 'b', 'a', 0}, 1, 1.5f, 15, 9.5f},     // 5 -> 6 -> 9 -> 10 -> 15
        {{'a', 'b', 0}, 1.5f, 0, 11, 12},            // trunc(7.5) = 7, trunc(4.5 + 7) = 11
        {{'a', 'z', 'b', 0}, 1, 0, 8, 5},            // no glyph: no advance
        {{0}, 1, 4, 0, 0},
    };
    for (const Case& c : cases) {
        f.font.xScale = c.xScale;
        EXPECT_EQ(f.font.MeasureLine(c.text.data(), c.separation), c.line);
        // The limit counts characters, not glyphs found: in "azb" the unknown 'z' uses up the
        // second place, so the result is 5 although the whole line is 8.
        EXPECT_FLOAT_EQ(f.font.MeasureChars(c.text.data(), 2, c.separation), c.chars);
        EXPECT_EQ(Utf32_Length(c.text.data()), c.text.size() - 1);
    }
    f.font.lineHeight = 13;
    f.font.yScale = 1.5f;
    // The scaled height is truncated too: 13 * 1.5 = 19.5 gives 19.
    EXPECT_EQ(f.font.GetLineHeight(), 19);
}

// ---- sprite fonts and the table -----------------------------------------------------------

class SpriteFontTest : public FontFolderTest {
protected:
    void SetUp() override
    {
        FontFolderTest::SetUp();
        Sprite_Init();
        // Three frames 10 x 12 whose trimmed rectangles start at 1, 2, 3 and are 4, 5, 6 wide.
        auto* s = new CSprite();
        // The full width of 10 is what monospaced fonts advance by; the narrower trimmed widths
        // set below serve the proportional ones.
        s->width = 10;
        s->height = 12;
        s->frameCount = 3;
        static std::string name = "spr_font";
        for (int f = 0; f < 3; ++f) {
            TPageEntry e{};
            e.x_offset = static_cast<int16_t>(1 + f);
            e.crop_width = static_cast<int16_t>(4 + f);
            e.w = e.crop_width;
            entries_[f] = e;
            // The sprite stores pointers into entries_, so the entries live in the fixture and
            // outlast the fonts and the sprite built on them.
            s->pageEntries.push_back(&entries_[f]);
        }
        sprite_ = Sprite_Add(s);
    }
    // Fonts go before the sprite table is started afresh, because they refer to a sprite by index.
    // The base TearDown frees the fonts again, which must therefore be harmless on an empty table.
    void TearDown() override
    {
        Font_FreeAll();
        Sprite_Init();
        FontFolderTest::TearDown();
    }
    TPageEntry entries_[3];
    int sprite_ = -1;
};

// One code per byte, without a closing zero, unlike the zero-terminated texts used for measuring.
// The cast keeps bytes above 127 from turning into huge values through sign extension.
std::vector<uint32_t> Codes(const char* text)
{
    std::vector<uint32_t> v;
    for (const char* p = text; *p; ++p) v.push_back(static_cast<unsigned char>(*p));
    return v;
}

// Frames follow the order of the map while the table is sorted by character. In "CAB", 'C' takes
// frame 0 with crop width 4 and x offset 1, so with separation 1 its advance is 5 and its offset
// -1. The expected last is first plus the number of glyphs, not the highest code: four glyphs from
// 32 give 36.
TEST_F(SpriteFontTest, GlyphsTakeTheirFramesAdvancesAndTheSpaceTheyLack)
{
    struct Case {
        const char* what;
        const char* map;
        bool proportional;
        int separation;
        const char* expected;  // "ch:frame:advance:offset" per glyph in table order
        int first, last;
    } cases[] = {
        {"proportional, space appended with the largest advance", "CAB", true, 1, " :3:7 A:1:6:-2 B:2:7:-3 C:0:5:-1", 32, 36},
        {"monospaced: sprite width + separation, offset 0", "AB", false, 2, " :2:12 A:0:12:0 B:1:12:0", 32, 35},
        {"more characters than frames: only three", "ABCDE", true, 0, " :3:6 A:0:4:-1 B:1:5:-2 C:2:6:-3", 32, 36},
        {"a space in the map: none appended", "A B", true, 0, " :1:5:-2 A:0:4:-1 B:2:6:-3", 32, 35},
        {"a space past the frames still counts", "ABCD ", false, 0, "A:0:10:0 B:1:10:0 C:2:10:0", 65, 68},
        // Nothing but the appended space: no other glyph lends it an advance.
        {"empty map", "", true, 0, " :0:0", 32, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int index = Font_AddSpriteExt(sprite_, Codes(c.map), c.proportional, c.separation);
        ASSERT_GE(index, 0);
        CFontPW* f = Font_Get(index);
        std::string got;
        for (const FontGlyph* g : f->glyphs) {
            if (!got.empty()) got += ' ';
            got += std::string(1, char(g->ch)) + ":" + std::to_string(g->w) + ":" + std::to_string(g->advance);
            // The offset of a space is compared only when the map itself holds one; for the
            // appended space it is left out of the string.
            if (g->ch != 32 || std::string(c.map).find(' ') != std::string::npos) got += ":" + std::to_string(g->offset);
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(f->first, c.first);
        EXPECT_EQ(f->last, c.last);
        EXPECT_EQ(f->sprite, sprite_);
        EXPECT_EQ(f->lineHeight, 12);
        // A sprite font has no texture page of its own, so GetTexture reports a null page and id
        // -1.
        EXPECT_EQ(f->GetTexture().page, nullptr);
        EXPECT_EQ(f->GetTexture().textureId, -1);
    }
}

// Walks one table through its life, so each step relies on the slots left by the steps before it.
// Reordering the calls changes the expected indices.
TEST_F(SpriteFontTest, TheTableAppendsNamesDeletesAndReplaces)
{
    EXPECT_EQ(Font_AddSprite(sprite_, 'a', true, 0), 0);
    // Characters count up from 'a' with the frames, so 'c' is the third and uses frame 2.
    EXPECT_EQ(Font_Get(0)->FindGlyph('c')->w, 2);
    EXPECT_EQ(Font_AddSprite(sprite_ + 1, 'a', true, 0), -1) << "a sprite that does not exist";
    // Index 1 shows that the refused call just before did not use up a slot.
    EXPECT_EQ(Font_AddSprite(sprite_, '0', false, 0), 1);
    EXPECT_STREQ(Font_GetName(1), "__newfont1");
    EXPECT_EQ(Font_Find("__newfont1"), 1);
    EXPECT_EQ(Font_Count(), 2);
    EXPECT_TRUE(Font_Delete(0));
    EXPECT_FALSE(Font_Delete(0));
    EXPECT_FALSE(Font_Exists(0));
    EXPECT_STREQ(Font_GetName(0), "<undefined>");
    EXPECT_EQ(Font_Find("__newfont0"), -1);
    // Indices are never reused.
    EXPECT_EQ(Font_AddSprite(sprite_, 'x', false, 0), 2);
    // Slots 1 and 2 are live and slot 0 is empty, so the count of fonts differs here from the
    // number of slots.
    EXPECT_EQ(Font_Count(), 2);
    // Replacing: outside the table refused, an invalid new font keeps the old one, an emptied
    // slot is filled again.
    EXPECT_FALSE(Font_ReplaceSprite(3, sprite_, 'a', true, 0));
    EXPECT_FALSE(Font_ReplaceSprite(1, sprite_ + 7, 'a', true, 0));
    EXPECT_NE(Font_Get(1)->FindGlyph('0'), nullptr);
    EXPECT_TRUE(Font_ReplaceSpriteExt(1, sprite_, Codes("QRS"), true, 0));
    EXPECT_STREQ(Font_GetName(1), "__newfont1");
    EXPECT_NE(Font_Get(1)->FindGlyph('R'), nullptr);
    // Refilling the deleted slot 0 brings its index back to life without growing the table, which
    // is why the slot count below is still 3.
    EXPECT_TRUE(Font_ReplaceSprite(0, sprite_, 'k', true, 0));
    EXPECT_TRUE(Font_Exists(0));
    EXPECT_EQ(Font_SlotCount(), 3);
    EXPECT_EQ(Font_Get(-1), nullptr);
    EXPECT_EQ(Font_Get(3), nullptr);
}

// ---- the font-file lookup ------------------------------------------------------------------

TEST_F(FontFolderTest, SystemFontFilesAreFoundByFileNameCaseBlindAndNested)
{
    // Three bytes are no font, but the lookup goes by file name and does not need the content to
    // be valid.
    WriteFile(root_ / "home/fonts/Plain", {1, 2, 3});
    // Held in a named string because the case table keeps its c_str() pointer until the loop ends.
    const std::string absolute = (root_ / "home/fonts/DejaVuSans.ttf").string();
    struct Case {
        const char* face;
        const char* found;  // file name found, or null
    } cases[] = {
        {"DejaVuSans.ttf", "DejaVuSans.ttf"},
        {"DejaVuSans", "DejaVuSans.ttf"},          // ".ttf" added
        {"dejavusans", "DejaVuSans.ttf"},          // case-blind
        {"DEJAVUSANSMONO.TTF", "DejaVuSansMono.ttf"},  // three folders down
        {"plain", "Plain"},                        // a file without extension
        {"DejaVuSerif", nullptr},                  // missing
        {"../fonts/DejaVuSans.ttf", nullptr},      // not a plain file name
        {"..", nullptr},
        {"fonts/DejaVuSans.ttf", nullptr},
        {absolute.c_str(), nullptr},
        {"C:DejaVuSans.ttf", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string path;
        const bool ok = Font_FindSystemFontFile(c.face, &path);
        EXPECT_EQ(ok, c.found != nullptr) << c.face;
        // EXPECT_EQ does not stop the test, so both conditions are checked before the null name
        // could be compared.
        if (ok && c.found) {
            EXPECT_EQ(fs::path(path).filename().string(), c.found) << c.face;
        }
    }
}

// The order is save area, bundle, then system folders: "Face.ttf" exists in the first two and must
// come from "save", "Other.ttf" only in the bundle, and "DejaVuSans" falls through to the user's
// font folder.
TEST_F(FontFolderTest, SaveAreaAndBundleComeFirstAndRefuseWayOut)
{
    WriteFile(root_ / "save/Face.ttf", {1});
    WriteFile(root_ / "bundle/Face.ttf", {2});
    WriteFile(root_ / "bundle/Other.ttf", {3});
    // Sits where both climbing paths would land: "../secret.ttf" starting from save or bundle, and
    // "../../secret.ttf" starting from home/fonts.
    WriteFile(root_ / "secret.ttf", {4});
    Font_SetSearchFolders((root_ / "save").string(), (root_ / "bundle").string());
    struct Case {
        const char* face;
        const char* folder;  // folder of the file found, or null
    } cases[] = {{"Face.ttf", "save"}, {"Other.ttf", "bundle"}, {"DejaVuSans", "fonts"},
                 {"../secret.ttf", nullptr}, {"../../secret.ttf", nullptr}, {"/etc/passwd", nullptr}};
    for (const Case& c : cases) {
        std::string path;
        const bool ok = Font_FindFontFile(c.face, &path);
        EXPECT_EQ(ok, c.folder != nullptr) << c.face;
        if (ok && c.folder) {
            EXPECT_EQ(fs::path(path).parent_path().filename().string(), c.folder) << c.face;
        }
    }
}

// ---- FreeType fonts ----------------------------------------------------------------------------

TEST_F(FontFolderTest, DejaVuSansKernsAVAndTheMonospacedFaceDoesNot)
{
    // The requested range is clamped to 0..255: the upper end 300 becomes 255 here, and the lower
    // end -4 of the next font becomes 0.
    const int sans = Font_AddFreeType("DejaVuSans", 12, false, false, 32, 300);
    const int mono = Font_AddFreeType("dejavusansmono.ttf", 11, true, false, -4, 127);
    ASSERT_GE(sans, 0);
    ASSERT_GE(mono, 0);
    CFontPW* s = Font_Get(sans);
    EXPECT_EQ(s->first, 32);
    EXPECT_EQ(s->last, 255);
    EXPECT_EQ(s->antialias, 3);
    EXPECT_EQ(s->faceName, "DejaVuSans");
    const FontGlyph* v = s->FindGlyph('V', false);
    ASSERT_NE(v, nullptr);
    const FontKerningPair* av = CFontPW::FindKerning('A', v);
    ASSERT_NE(av, nullptr);
    // A negative amount pulls 'V' towards the 'A' before it.
    EXPECT_LT(av->amount, 0);
    // Pairs only within [first, last], in ascending order of the preceding character.
    for (const FontGlyph* g : s->glyphs) {
        if (g->kerningCount == 0) continue;
        EXPECT_GE(g->ch, 32);
        EXPECT_LE(g->ch, 255);
        // Strictly ascending, so no preceding character appears twice on a glyph.
        for (int i = 1; i < g->kerningCount; ++i) EXPECT_LT(g->Kerning()[i - 1].other, g->Kerning()[i].other);
    }
    // Beyond last, the face's characters below 0x10000 are all there.
    const FontGlyph* zhe = s->FindGlyph(0x0416);
    ASSERT_NE(zhe, nullptr);
    // Non-null alone would prove little, as a missing character can come back as the box glyph;
    // the code has to match as well.
    EXPECT_EQ(zhe->ch, 0x0416);
    EXPECT_EQ(zhe->kerningCount, 0);
    // The extra space glyph made first, beside the face's own.
    EXPECT_EQ(s->glyphs[0]->ch, 32);
    EXPECT_EQ(s->glyphs[1]->ch, 32);
    EXPECT_EQ(s->glyphs[0]->advance, s->glyphs[1]->advance);
    EXPECT_GT(s->lineHeight, 12);
    EXPECT_EQ(Font_Get(mono)->first, 0);
    for (const FontGlyph* g : Font_Get(mono)->glyphs) EXPECT_EQ(g->kerningCount, 0) << g->ch;
    const FontGlyph* m = Font_Get(mono)->FindGlyph('m', false);
    const FontGlyph* i = Font_Get(mono)->FindGlyph('i', false);
    // 'm' and 'i' differ greatly in shape, so equal advances show that the face is fixed-width.
    EXPECT_EQ(m->advance, i->advance);
}

// Two failures are told apart: a name that leads to no file, and a file that is found but that
// FreeType cannot open. Both return -1 and log their own message.
TEST_F(FontFolderTest, FontsThatCannotBeMadeAreRefusedWithTheirMessage)
{
    WriteFile(root_ / "home/fonts/Broken.ttf", std::vector<uint8_t>(4096, 0));
    std::vector<uint8_t> cut = ReadFile(pwtest::CorpusPath("dejavu/DejaVuSansMono.ttf"));
    // Keeps the real beginning of a font file but cuts off the data it refers to, unlike the
    // all-zero file above, which does not even start like a font.
    cut.resize(200);
    WriteFile(root_ / "home/fonts/Cut.ttf", cut);
    // Drops the file listing so that the two files just written are seen by the lookup.
    Font_ForgetSystemFontIndex();
    struct Case {
        const char* face;
        float size;
        const char* message;
    } cases[] = {
        {"NoSuchFace", 12, "FreeType :: unable to find font file NoSuchFace\n"},
        {"Broken", 12, "Unable to open font file Broken\n"},
        {"Cut", 12, "Unable to open font file Cut\n"},
        {"../fonts/DejaVuSans.ttf", 12, "FreeType :: unable to find font file ../fonts/DejaVuSans.ttf\n"},
    };
    for (const Case& c : cases) {
        CaptureLog log;
        EXPECT_EQ(Font_AddFreeType(c.face, c.size, false, false, 32, 127), -1) << c.face;
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    }
    // Refused fonts leave no empty slots behind.
    EXPECT_EQ(Font_SlotCount(), 0);
}

// Counts the flushes the cache asks for and keeps its pages in the cache's own memory.
int g_Flushes = 0;
// What the texturePageSize hook answers. Make sets it before adding a font, so each font can get
// its own page size.
int64_t g_PageSize = 1024;

class GlyphCacheTest : public FontFolderTest {
protected:
    void SetUp() override
    {
        FontFolderTest::SetUp();
        g_Flushes = 0;
        // Starts from an empty set of hooks, so nothing installed earlier takes part; only the two
        // set below are present.
        g_FontTextureHooks = FontTextureHooks{};
        g_FontTextureHooks.flushBatch = [] { ++g_Flushes; };
        g_FontTextureHooks.texturePageSize = [] { return g_PageSize; };
    }
    void TearDown() override
    {
        // The base fixture restores the hooks but knows nothing of this global, so it is put back
        // here.
        g_PageSize = 1024;
        FontFolderTest::TearDown();
    }
    // Returns a pointer that belongs to the font table, or null if the font was refused. Each call
    // adds another font, and earlier ones stay until TearDown frees them all.
    CFontPW* Make(int64_t page, float size = 12)
    {
        g_PageSize = page;
        const int index = Font_AddFreeType("DejaVuSans", size, false, false, 32, 127);
        return index >= 0 ? Font_Get(index) : nullptr;
    }
};

// Sizes too small for a single slot, zero and negative ones included, are raised until one fits;
// sizes above 16384 are capped. The value 1 << 40 does not fit an int, so it must be limited while
// still 64 bits wide.
TEST_F(GlyphCacheTest, PageSidesAreClampedSoEverySlotLiesInsideTheTexture)
{
    struct Case {
        int64_t page;
        int least, most;
    } cases[] = {{0, 1, 4096}, {-50, 1, 4096}, {3, 1, 4096}, {1024, 1, 1024}, {int64_t(1) << 40, 1, 16384}, {20000, 1, 16384}};
    for (const Case& c : cases) {
        CFontPW* f = Make(c.page);
        ASSERT_NE(f, nullptr) << c.page;
        const CFontGlyphCache& k = f->cache;
        EXPECT_LE(k.textureWidth, c.most) << c.page;
        // The extra 4 is room around a slot: the first slot starts at 2, which leaves 2 texels on
        // either side when the page holds just one.
        EXPECT_GE(k.textureWidth, std::max(k.slotWidth, k.slotHeight) + 4) << c.page;
        EXPECT_GE(k.slotCount, c.least);
        for (const FontCacheSlot* s = k.head; s; s = s->next) {
            EXPECT_LE(s->x + k.slotWidth, k.textureWidth) << c.page;
            EXPECT_LE(s->y + k.slotHeight, k.textureHeight) << c.page;
        }
    }
}

// Evicting a glyph already used in the current frame has to flush first, or text batched with it
// would be drawn with the new glyph's pixels. For {"ABA", "BA"}: B and then A evict within frame
// one (2 flushes), B replaces an A from the previous frame (none), and A replaces B within frame
// two (1), making 3.
TEST_F(GlyphCacheTest, SameFrameEvictionsFlushFirstAndOthersDoNot)
{
    struct Case {
        const char* what;
        std::vector<std::string> frames;  // characters looked up, frame by frame
        int flushes;
    } cases[] = {
        {"two glyphs in one frame share the one slot", {"AB"}, 1},
        {"four in one frame", {"ABCD"}, 3},
        {"one per frame", {"A", "B", "C"}, 0},
        {"the same glyph again is a hit", {"AAA"}, 0},
        {"back and forth", {"ABA", "BA"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFontPW* f = Make(0);  // the least side: a single slot
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->cache.slotCount, 1);
        g_Flushes = 0;
        for (const std::string& frame : c.frames) {
            // A new frame begins before its characters are looked up, so glyphs left in the slot
            // count as used in an older frame.
            ++g_DebugFrameCounter;
            for (char ch : frame) {
                const FontGlyph* g = f->FindGlyph(ch);
                ASSERT_NE(g, nullptr);
                EXPECT_EQ(g->x, 2);
                EXPECT_EQ(g->y, 2);
            }
        }
        EXPECT_EQ(g_Flushes, c.flushes);
        // The cache keeps its own total, which starts at zero with each new font and must agree
        // with the calls seen by the hook.
        EXPECT_EQ(f->cache.flushes, c.flushes);
    }
}

TEST_F(GlyphCacheTest, TheLeastRecentlyUsedGlyphIsTheOneEvicted)
{
    CFontPW* f = Make(64);
    ASSERT_NE(f, nullptr);
    const int n = f->cache.slotCount;
    ASSERT_GE(n, 2);
    // Keeps 'A' + n inside the font's range: with at most 59 slots the highest code is 65 + 59 =
    // 124, below 127.
    ASSERT_LT(n, 60);
    std::vector<FontGlyph*> in;
    for (int i = 0; i < n; ++i) in.push_back(f->FindGlyph('A' + i));
    // Moves to the next frame so that the eviction below hits a glyph last used in an older one
    // and needs no flush.
    ++g_DebugFrameCounter;
    f->FindGlyph('A');            // used again: now the most recent
    f->FindGlyph('A' + n);        // takes the slot of the least recent, 'B'
    // Positions are read through the saved pointers. Another FindGlyph would load an evicted glyph
    // again and hide the eviction, which is marked by -1 in both x and y.
    EXPECT_NE(in[0]->x, -1);
    EXPECT_EQ(in[1]->x, -1);
    EXPECT_EQ(in[1]->y, -1);
    for (int i = 2; i < n; ++i) EXPECT_NE(in[i]->x, -1) << i;
    EXPECT_EQ(g_Flushes, 0);
}

TEST_F(GlyphCacheTest, RasterisedGlyphsAreWhiteWithCoverageAlpha)
{
    for (bool aa : {true, false}) {
        // Set before Make because the flag applies to fonts as they are added.
        g_FontAddAntialias = aa;
        CFontPW* f = Make(1024, 24);
        ASSERT_NE(f, nullptr);
        const FontGlyph* g = f->FindGlyph('O');
        ASSERT_GE(g->x, 0);
        const uint32_t* px = f->cache.Pixels();
        int opaque = 0, partial = 0;
        for (int y = g->y; y < g->y + g->h; ++y)
            for (int x = g->x; x < g->x + g->w; ++x) {
                // The pitch counts 32-bit pixels, not bytes, and alpha sits in the top byte. The
                // colour stays white even where alpha is 0.
                const uint32_t p = px[size_t(y) * f->cache.pitch + x];
                EXPECT_EQ(p & 0xFFFFFFu, 0xFFFFFFu);
                const uint32_t a = p >> 24;
                opaque += a == 255;
                partial += a > 0 && a < 255;
            }
        EXPECT_GT(opaque, 10) << aa;
        // Without antialiasing each pixel is either fully on or fully off, so partial coverage
        // must appear in exactly one of the two passes.
        EXPECT_EQ(partial > 0, aa);
    }
}

TEST_F(GlyphCacheTest, AGlyphLargerThanItsSlotIsCutToTheSlot)
{
    CFontPW* f = Make(1024, 8);
    ASSERT_NE(f, nullptr);
    CFontGlyphCache& k = f->cache;
    // The face grows after the slots were cut: every glyph it renders now is too big.
    ASSERT_EQ(FT_Set_Char_Size(k.face, 0, 30 * 64, 96, 96), 0);
    const FontGlyph* g = f->FindGlyph('W');
    const int sx = g->x, sy = g->y;
    ASSERT_GE(sx, 2);
    // The face still holds the bitmap of the glyph just rendered, so its full size can be compared
    // with the slot to confirm that cutting was needed.
    ASSERT_GT(int(k.face->glyph->bitmap.rows), k.slotHeight);
    ASSERT_GT(int(k.face->glyph->bitmap.width), k.slotWidth);
    EXPECT_LE(g->w, k.slotWidth);
    EXPECT_LE(g->h, k.slotHeight);
    const uint32_t* px = k.Pixels();
    int inside = 0;
    for (int y = 0; y < k.textureHeight; ++y)
        for (int x = 0; x < k.textureWidth; ++x) {
            const uint32_t p = px[size_t(y) * k.pitch + x];
            const bool inSlot = x >= sx && x < sx + k.slotWidth && y >= sy && y < sy + k.slotHeight;
            if (inSlot) inside += (p >> 24) != 0;
            else ASSERT_EQ(p, 0x00FFFFFFu) << x << "," << y;
        }
    // Guards against passing because nothing was drawn at all.
    EXPECT_GT(inside, 0);
}

// ---- the default font --------------------------------------------------------------------------

struct MadeTexture {
    int width;
    std::vector<uint32_t> pixels;
};
// Global because the hook lambda captures nothing and still has to hand the textures over to the
// test.
std::vector<MadeTexture> g_Made;

TEST(DefaultFont, BothBuiltInFontsCoverTheirCodesOverTheirOwnPage)
{
    size_t size = 0;
    const uint8_t* table = EmbeddedImages_BuiltInTable(&size);
    ASSERT_TRUE(EmbeddedImages_Init(table, size));
    const AssetTextureHooks saved = g_AssetTextureHooks;
    g_AssetTextureHooks.createFromPixels = [](int w, int h, const uint32_t* p) {
        // The pixels are copied, so they can be examined after the call whatever becomes of the
        // source buffer.
        g_Made.push_back({w, std::vector<uint32_t>(p, p + size_t(w) * h)});
        // An arbitrary id that is looked for again in page->texture.
        return 7;
    };
    g_AssetTextureHooks.free = [](int) {};
    struct Case {
        bool layers;
        const char* face;
        float size;
        int first, last, glyphs, antialias;
        float inset;
        bool monospaced;
    } cases[] = {{false, "debug", 10, 32, 136, 105, 3, 0.5f, true}, {true, "DejaVu Sans Mono", 11, 32, 127, 96, 2, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        g_Made.clear();
        // The caller owns the returned font; it does not go into the font table.
        std::unique_ptr<CFontPW> f(Font_CreateDefault(c.layers));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(g_Made.size(), 1u);
        EXPECT_EQ(f->faceName, c.face);
        EXPECT_FLOAT_EQ(f->size, c.size);
        EXPECT_EQ(f->first, c.first);
        EXPECT_EQ(f->last, c.last);
        EXPECT_EQ(f->glyphCount, c.glyphs);
        EXPECT_EQ(f->antialias, c.antialias);
        EXPECT_FLOAT_EQ(f->texelInset, c.inset);
        const TPageEntry* page = f->GetTexture().page;
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->texture, 7);
        EXPECT_EQ(page->w, g_Made[0].width);
        // The height was not recorded, so it is checked through the total number of pixels
        // uploaded.
        EXPECT_EQ(size_t(page->w) * page->h, g_Made[0].pixels.size());
        // 'H' lies on the page and has lit pixels; every printable glyph advances alike.
        const FontGlyph* h = f->FindGlyph('H');
        ASSERT_NE(h, nullptr);
        ASSERT_LE(h->x + h->w, page->w);
        ASSERT_LE(h->y + h->h, page->h);
        int lit = 0;
        for (int y = h->y; y < h->y + h->h; ++y)
            for (int x = h->x; x < h->x + h->w; ++x) lit += (g_Made[0].pixels[size_t(y) * page->w + x] >> 24) != 0;
        EXPECT_GT(lit, 10);
        for (int ch = 33; ch < 127; ++ch) EXPECT_EQ(f->FindGlyph(ch)->advance, h->advance) << ch;
        // The glyph box of 'H' spans the full line height, not just the inked part of the letter.
        EXPECT_EQ(f->lineHeight, h->h);
    }
    // Codes of "debug" past the image have empty glyphs.
    std::unique_ptr<CFontPW> debug(Font_CreateDefault(false));
    // 130 lies within the font's 32..136, so a glyph is found, but with no width and no advance.
    EXPECT_EQ(debug->FindGlyph(130)->w, 0);
    EXPECT_EQ(debug->FindGlyph(130)->advance, 0);
    g_AssetTextureHooks = saved;
    g_Made.clear();
    EmbeddedImages_FreeBuiltIn();
}

}  // namespace
