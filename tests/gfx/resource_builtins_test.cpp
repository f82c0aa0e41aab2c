// The resource family's font rows: their order and counts as registered, and each called by
// name over the font table with a sprite and a FreeType face (a copy of DejaVuSans in a
// temporary font folder): results, refusals and their texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "assets/font.h"
#include "assets/sprite.h"
#include "gfx/resource_builtins.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"
#include "support/corpus.h"

namespace fs = std::filesystem;

namespace {

using script_test::ErrorOf;
using script_test::Real;
using script_test::Str;

// Registers the resource built-ins, then calls the font ones by name through the function table,
// comparing the value left in the result and the text of the raised error. The first test empties
// and refills the table to compare the order of its indexes and the declared argument counts. The
// later tests share a class that builds a private font folder, points XDG_DATA_HOME at it and
// drops the system font index, so that a face file placed there can be found by name. Function
// table, font table, antialias switch and environment variable are process-wide, so each test has
// to put them back.
TEST(ResourceRowsTest, TheFontRowsAreRegisteredInOrderWithTheirCounts)
{
    // The order of this array is itself the expectation: the loop below compares each name's index
    // with that of the name before it.
    struct Row {
        const char* name;
        int argc;
    } rows[] = {{"font_set_cache_size", 2},   {"font_exists", 1},         {"font_get_name", 1},
                {"font_get_fontname", 1},     {"font_get_size", 1},       {"font_get_bold", 1},
                {"font_get_italic", 1},       {"font_get_first", 1},      {"font_get_last", 1},
                {"font_add_enable_aa", 1},    {"font_add_get_enable_aa", 0}, {"font_add", 6},
                {"font_add_sprite", 4},       {"font_add_sprite_ext", 4}, {"font_replace_sprite", 5},
                {"font_replace_sprite_ext", 5}, {"font_delete", 1}};
    // Emptied before registering, so rows left by an earlier test cannot shift the indexes.
    Code_Function_Free();
    Resource_RegisterFunctions();
    // "font_set_cache_size" stands among the sprite rows, before the other sixteen, which
    // follow each other.
    int previous = -1;
    // With -1 as the start, the first row may stand anywhere, and "font_exists" may stand any
    // distance after it. From there the step must be exactly one: if "font_exists" were at 50,
    // "font_get_name" would have to be at 51 and "font_get_fontname" at 52.
    for (const Row& r : rows) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(r.name, &index)) << r.name;
        if (previous < 0 || std::string(r.name) == "font_exists") EXPECT_GT(index, previous) << r.name;
        else EXPECT_EQ(index, previous + 1) << r.name;
        previous = index;
        RValue result = script_test::Undefined();
        // No row in the list has this count, so a call that leaves it unwritten fails the
        // comparison below.
        int declared = -99;
        // The same -1 goes to string and handle parameters alike, because only the declared count
        // is checked here and the result is thrown away.
        std::vector<RValue> args(static_cast<size_t>(r.argc), Real(-1));
        {
            // Rows given -1 may raise errors. The suppressor lives only for the call, so it does
            // not reach into the next round.
            CodeErrorSuppressor quiet;
            ASSERT_TRUE(pwtest::CallBuiltin(r.name, result, r.argc, args.data(), nullptr, nullptr, &declared));
        }
        EXPECT_EQ(declared, r.argc) << r.name;
        RValue_Free(&result);
    }
    Code_Function_Free();
    // The loop also called "font_add_enable_aa", which can leave the switch changed for later
    // tests.
    g_FontAddAntialias = true;
}

// Gives each test a two-frame sprite, one real face in a private folder and a freshly registered
// function table.
class FontBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's folder; the
        // removal clears what an aborted run with the same id left.
        root_ = fs::temp_directory_path() / ("pw_fontrows_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "fonts");
        fs::copy_file(pwtest::CorpusPath("dejavu/DejaVuSans.ttf"), root_ / "fonts/DejaVuSans.ttf");
        // Copied into a string before setenv, because the pointer from getenv may no longer be
        // valid once the variable changes.
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedHome_ = v;
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        // Has to follow the change of the variable, otherwise an index made for the former folder
        // could still answer lookups.
        Font_ForgetSystemFontIndex();
        Font_Init();
        Sprite_Init();
        auto* s = new CSprite;
        s->width = 6;
        s->height = 9;
        s->frameCount = 2;
        for (int f = 0; f < 2; ++f) {
            // The sprite stores pointers into this member array, so the entries must outlive its
            // use; a local array would leave them dangling after SetUp.
            entries_[f] = {0, 0, 6, 9, 0, 0, 6, 9, 6, 9, 0};
            s->pageEntries.push_back(&entries_[f]);
        }
        sprite_ = Sprite_Add(s);
        Code_Function_Free();
        Resource_RegisterFunctions();
    }
    void TearDown() override
    {
        RValue_Free(&result);
        Code_Function_Free();
        Font_FreeAll();
        Sprite_Init();
        g_FontAddAntialias = true;
        setenv("XDG_DATA_HOME", savedHome_.c_str(), 1);
        // Dropped again after the variable is restored, so later tests do not look up faces in the
        // folder removed next.
        Font_ForgetSystemFontIndex();
        fs::remove_all(root_);
    }
    // The error the call raises ("" for none); the result stays in `result`.
    std::string Call(const char* name, std::vector<RValue> args)
    {
        // The previous result may hold a string, so it is released before being overwritten.
        RValue_Free(&result);
        result = script_test::Undefined();
        const std::string error =
            ErrorOf([&] { EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data())); });
        // The arguments are released here, so a string made for one call must not be used again by
        // the caller.
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    // Reads the numeric field without looking at the kind, so it means something only after a call
    // that leaves a real or a bool.
    double Number() const { return result.val; }
    std::string Text() const { return RValue_Kind(&result) == VALUE_STRING ? RValue_StringText(&result) : "<not a string>"; }
    fs::path root_;
    std::string savedHome_;
    TPageEntry entries_[2]{};
    int sprite_ = -1;
    RValue result = script_test::Undefined();
};

TEST_F(FontBuiltinsTest, AFreeTypeFontIsMadeDescribedAndDeleted)
{
    EXPECT_EQ(Call("font_add_get_enable_aa", {}), "");
    EXPECT_EQ(Number(), 1.0);
    Call("font_add_enable_aa", {Real(0)});
    Call("font_add_get_enable_aa", {});
    EXPECT_EQ(Number(), 0.0);
    // Asks for characters 40 to 900; the queries below expect 40 to be kept and the upper end to
    // come back as 255.
    EXPECT_EQ(Call("font_add", {Str("DejaVuSans"), Real(14.5), Real(1), Real(0), Real(40), Real(900)}), "");
    EXPECT_EQ(Number(), 0.0);
    // The switch was turned off before "font_add", and the new font carries that setting.
    EXPECT_EQ(Font_Get(0)->antialias, 0);
    struct Query {
        const char* name;
        double number;     // for reals and bools
        const char* text;  // for strings
    } queries[] = {{"font_exists", 1, nullptr},      {"font_get_name", 0, "__newfont0"},
                   {"font_get_fontname", 0, "DejaVuSans"}, {"font_get_size", 14.5, nullptr},
                   {"font_get_bold", 1, nullptr},    {"font_get_italic", 0, nullptr},
                   {"font_get_first", 40, nullptr},  {"font_get_last", 255, nullptr}};
    // Answers for a font that does not exist, matched to `queries` by position, so both arrays
    // must keep the same order and length. The missing name is "<undefined>" while the missing
    // face name is an empty string.
    struct Missing {
        double number;
        const char* text;
    } missing[] = {{0, nullptr}, {0, "<undefined>"}, {0, ""}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {-1, nullptr}, {-1, nullptr}};
    for (size_t i = 0; i < std::size(queries); ++i) {
        for (int font : {0, 5}) {
            SCOPED_TRACE(std::string(queries[i].name) + " of " + std::to_string(font));
            EXPECT_EQ(Call(queries[i].name, {Real(font)}), "");
            // A null text selects the numeric comparison. For "font_get_last", font 0 must give
            // 255 and font 5 must give -1.
            const char* text = font == 0 ? queries[i].text : missing[i].text;
            if (text) {
                EXPECT_EQ(Text(), text);
            }
            else EXPECT_DOUBLE_EQ(Number(), font == 0 ? queries[i].number : missing[i].number);
        }
    }
    EXPECT_EQ(Call("font_set_cache_size", {Real(0), Real(64)}), "");
    EXPECT_EQ(Number(), 0.0);
    // An unknown face is answered with -1 and raises no error, unlike the second delete below.
    EXPECT_EQ(Call("font_add", {Str("NoSuchFace"), Real(12), Real(0), Real(0), Real(32), Real(127)}), "");
    EXPECT_EQ(Number(), -1.0);
    // After a delete the index is gone and the next font takes a new one.
    EXPECT_EQ(Call("font_delete", {Real(0)}), "");
    EXPECT_EQ(Number(), 1.0);
    Call("font_exists", {Real(0)});
    EXPECT_EQ(Number(), 0.0);
    EXPECT_EQ(Call("font_delete", {Real(0)}), "Trying to delete non-existing font.");
    Call("font_add", {Str("DejaVuSans"), Real(10), Real(0), Real(0), Real(32), Real(127)});
    EXPECT_EQ(Number(), 1.0);
}

// Builds two fonts from the two-frame sprite, then runs the refusals against that known table of
// slots 0 and 1.
TEST_F(FontBuiltinsTest, SpriteFontsAndTheirRefusals)
{
    EXPECT_EQ(Call("font_add_sprite", {Real(sprite_), Real('a'), Real(1), Real(0)}), "");
    EXPECT_EQ(Number(), 0.0);
    // The five bytes are UTF-8 for two characters, one for each sprite frame; the lookups below
    // use their code points, not the bytes.
    EXPECT_EQ(Call("font_add_sprite_ext", {Real(sprite_), Str("\xC3\xA9\xE2\x82\xAC"), Real(0), Real(2)}), "");
    EXPECT_EQ(Number(), 1.0);
    EXPECT_NE(Font_Get(1)->FindGlyph(0xE9), nullptr);
    EXPECT_NE(Font_Get(1)->FindGlyph(0x20AC), nullptr);
    // The frame width of 6 plus the separation of 2 given as the last argument.
    EXPECT_EQ(Font_Get(1)->FindGlyph(0x20AC)->advance, 8);
    // The arguments are plain numbers even where a row takes a string: the missing sprite or font
    // must be reported before that argument is looked at.
    struct Refusal {
        const char* name;
        std::vector<double> args;
        const char* message;
    } refusals[] = {
        {"font_add_sprite", {9, 'a', 1, 0}, "Trying to create font from non-existing sprite."},
        {"font_add_sprite_ext", {9, 0, 1, 0}, "Trying to create font from non-existing sprite."},
        {"font_replace_sprite", {0, 9, 'a', 1, 0}, "Trying to replace font from non-existing sprite."},
        {"font_replace_sprite", {7, 0, 'a', 1, 0}, "Trying to replace non-existing font."},
        {"font_replace_sprite_ext", {7, 0, 0, 1, 0}, "Trying to replace non-existing font."},
    };
    for (const Refusal& r : refusals) {
        std::vector<RValue> args;
        for (double a : r.args) args.push_back(Real(a));
        EXPECT_EQ(Call(r.name, args), r.message) << r.name;
    }
    // Only the two successful calls added slots; none of the refusals did.
    EXPECT_EQ(Font_SlotCount(), 2);
    // Reports suppressed: outside the table the replacement fails; on an emptied slot it is
    // reported and fills the slot.
    CodeErrorSuppressor quiet;
    Call("font_replace_sprite", {Real(7), Real(sprite_), Real('a'), Real(1), Real(0)});
    EXPECT_EQ(RValue_Kind(&result), unsigned(VALUE_BOOL));
    EXPECT_EQ(Number(), 0.0);
    Call("font_delete", {Real(0)});
    Call("font_replace_sprite_ext", {Real(0), Real(sprite_), Str("XY"), Real(1), Real(0)});
    EXPECT_EQ(Number(), 1.0);
    Call("font_exists", {Real(0)});
    EXPECT_EQ(Number(), 1.0);
    EXPECT_NE(Font_Get(0)->FindGlyph('Y'), nullptr);
}

// Damaged copies of a real face: each "font_add" is refused (-1) or gives a valid font whose
// glyphs can be looked up and rasterised; none may crash or read outside the file.
TEST_F(FontBuiltinsTest, DamagedFaceFilesAreRefusedOrGiveValidFonts)
{
    std::ifstream in(pwtest::CorpusPath("dejavu/DejaVuSansMono.ttf"), std::ios::binary);
    const std::vector<uint8_t> face((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The damage below takes remainders by the size and subtracts 64 from it, so a missing or tiny
    // file must stop the test here.
    ASSERT_GT(face.size(), 100000u);
    // A fixed seed makes each run damage the same bytes. The cases share one generator, so
    // changing one of them alters the damage in the rounds after it.
    std::mt19937 rng(2812);
    int refused = 0, made = 0;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> bytes = face;
        switch (i % 4) {
            // The new length runs from 0 to one less than the original, so an empty file is
            // possible.
            case 0: bytes.resize(rng() % bytes.size()); break;  // cut short
            case 1:                                             // the table directory and headers
                for (int k = 0; k < 8; ++k) bytes[rng() % 1024] = static_cast<uint8_t>(rng());
                break;
            case 2:  // anywhere
                for (int k = 0; k < 64; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
                break;
            default:  // a run of 0xFF over a table's start
                // The start is at most size minus 65, so the 64 bytes stay inside the vector.
                std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(rng() % (bytes.size() - 64)), 64, 0xFF);
                break;
        }
        const std::string name = "Damaged" + std::to_string(i) + ".ttf";
        // The stream is a temporary that closes at the end of the statement, so the bytes are
        // written out before "font_add" opens the file.
        std::ofstream(root_ / "fonts" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        Font_ForgetSystemFontIndex();
        Call("font_add", {Str(name.c_str()), Real(12), Real(0), Real(0), Real(32), Real(127)});
        const int index = static_cast<int>(Number());
        if (index < 0) {
            ++refused;
            continue;
        }
        ++made;
        CFontPW* f = Font_Get(index);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->valid);
        // Goes far beyond the requested range of 32 to 127 on purpose; the returned glyphs are
        // ignored, as the lookup only has to survive.
        for (int ch = 32; ch < 0x500; ch += 3) f->FindGlyph(ch);
        const std::vector<uint32_t> text = {'W', 'i', 0x25AF, 0x416, 0};
        f->MeasureLine(text.data(), 1);
        Call("font_delete", {Real(index)});
    }
    // Both outcomes must occur, otherwise the loop would have exercised only the refusals or only
    // the usable fonts.
    EXPECT_GT(refused, 0);
    EXPECT_GT(made, 0);
}

}  // namespace
