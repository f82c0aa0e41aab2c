// The graphics family's registration: its rows in order with their counts, the colour and
// color names sharing one callback, rows filled by other modules and empty rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gfx/graphics_builtins.h"
#include "gfx/path_draw.h"
#include "gfx/text_builtins.h"
#include "script/function_registry.h"

namespace {

// Checks the built-in table against the function registry: what the rows hold, which of them
// register and at which index. A row's callback is either set in the table itself or handed in at
// run time, and a row with neither is passed over by registration. Callbacks have to be handed in
// before Graphics_RegisterFunctions runs, since that call turns the filled rows into registry
// entries. The callback defined here does nothing; the tests hand it in as a recognisable pointer
// and compare its address.
GRAPHICS_BUILTIN(HandedIn) { (void)result, (void)self, (void)other, (void)argc, (void)args; }

class GraphicsRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry and the handed-in callbacks outlive a test, so both are emptied before and
        // after it. Leftovers would shift the indices, which are expected to start at 0, or fill
        // rows expected to be empty.
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
    }
    void TearDown() override {
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
    }
};

TEST_F(GraphicsRegistrationTest, RowsRegisterInTableOrderWithTheirCountsAndColourSharesColor) {
    const std::vector<std::pair<const char*, int>> expected = {
#include "graphics_builtin_rows_expected.inc"
    };
    int count = 0;
    const GraphicsBuiltinRow* table = Graphics_BuiltinTable(&count);
    ASSERT_EQ(count, 254);
    ASSERT_EQ(expected.size(), 254u);
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(table[i].name, expected[static_cast<size_t>(i)].first) << i;
        EXPECT_EQ(table[i].argc, expected[static_cast<size_t>(i)].second) << table[i].name;
    }

    // One row is filled by hand first, so registration meets both kinds of callback, the table's
    // own and a handed-in one.
    ASSERT_TRUE(Graphics_ProvideBuiltin("draw_self", HandedIn));
    Graphics_RegisterFunctions();
    int next = 0;
    for (int i = 0; i < count; ++i) {
        int index = -1;
        const bool found = Code_Function_Find(table[i].name, &index);
        // A row is in the registry exactly when it has a callback. Empty rows use up no index:
        // with rows 0 and 2 filled and row 1 empty, the two get indices 0 and 1, so next advances
        // only past rows that were found.
        ASSERT_EQ(found, Graphics_RowCallback(i) != nullptr) << table[i].name;
        if (!found) continue;
        EXPECT_EQ(index, next++) << table[i].name;  // registered rows keep the table's order
        const CodeFunctionEntry* entry = nullptr;
        TRoutine callback = nullptr;
        int argc = 0;
        Code_Function_GetInfo(index, &entry, &callback, &argc);
        EXPECT_EQ(argc, table[i].argc) << table[i].name;
        EXPECT_EQ(callback, Graphics_RowCallback(i)) << table[i].name;
    }
    EXPECT_EQ(Code_Function_Count(), next);
    int self = -1;
    ASSERT_TRUE(Code_Function_Find("draw_self", &self));

    // Every "color" name has a "colour" twin with the same callback, and the other way round.
    int pairs = 0;
    for (int i = 0; i < count; ++i) {
        std::string name = table[i].name;
        const size_t at = name.find("colour");
        if (at == std::string::npos) continue;
        // Turns draw_set_colour into draw_set_color, for example. The search below stops at count
        // when no row has that name, and the assertion ends the test before j is used as an index.
        // Two empty rows compare equal as null, so a pair still waiting for its module counts too.
        const std::string twin = name.replace(at, 6, "color");
        int j = 0;
        while (j < count && twin != table[j].name) ++j;
        ASSERT_LT(j, count) << twin;
        EXPECT_EQ(Graphics_RowCallback(i), Graphics_RowCallback(j)) << twin;
        ++pairs;
    }
    EXPECT_EQ(pairs, 31);

    // The rows this library builds (numbered from 1 as registered); the rest wait for theirs.
    const std::pair<int, int> own[] = {{9, 9}, {59, 100}, {102, 130}, {177, 207}, {232, 233}, {252, 254}};
    for (int i = 0; i < count; ++i) {
        bool built = false;
        for (const auto& [first, last] : own) built = built || (i + 1 >= first && i + 1 <= last);
        // Reads the row's own callback field, because Graphics_RowCallback would also answer for
        // draw_self, which was handed in above.
        EXPECT_EQ(table[i].callback != nullptr, built) << i + 1 << " " << table[i].name;
    }

    // The text module hands in rows 132-134, 137 and 144-165, and only those.
    Graphics_ClearProvidedBuiltins();
    ASSERT_TRUE(TextBuiltins_Provide());
    const std::pair<int, int> text[] = {{132, 134}, {137, 137}, {144, 165}};
    for (int i = 0; i < count; ++i) {
        if (table[i].callback) continue;
        bool handed = false;
        for (const auto& [first, last] : text) handed = handed || (i + 1 >= first && i + 1 <= last);
        EXPECT_EQ(Graphics_RowCallback(i) != nullptr, handed) << i + 1 << " " << table[i].name;
    }
}

TEST_F(GraphicsRegistrationTest, OnlyEmptyRowsTakeHandedInCallbacks) {
    struct Case {
        const char* name;
        bool taken;
    } cases[] = {
        {"draw_sprite", true},      // a row another module builds
        {"draw_text_colour", true},
        {"draw_line", false},       // built here: kept
        {"draw_set_colour", false},
        {"no_such_builtin", false},
    };
    // Callbacks handed in by one case stay for the next, so draw_sprite is still filled when
    // registration runs after the loop. For no_such_builtin no row matches, and the return value
    // is the whole check.
    for (const Case& c : cases) {
        EXPECT_EQ(Graphics_ProvideBuiltin(c.name, HandedIn), c.taken) << c.name;
        int count = 0;
        const GraphicsBuiltinRow* table = Graphics_BuiltinTable(&count);
        for (int i = 0; i < count; ++i)
            if (std::strcmp(table[i].name, c.name) == 0) {
                EXPECT_EQ(Graphics_RowCallback(i) == HandedIn, c.taken) << c.name;
            }
    }
    Graphics_RegisterFunctions();
    int index = -1;
    EXPECT_TRUE(Code_Function_Find("draw_sprite", &index));
    EXPECT_FALSE(Code_Function_Find("draw_sprite_ext", &index));  // still empty: not registered
}

TEST_F(GraphicsRegistrationTest, PathDrawingBuildsRow101)
{
    int count = 0;
    const GraphicsBuiltinRow* table = Graphics_BuiltinTable(&count);
    // Index 100 is row 101 counted from 1, the gap between the ranges 59-100 and 102-130 that the
    // table fills itself.
    EXPECT_STREQ(table[100].name, "draw_path");
    EXPECT_EQ(table[100].argc, 4);
    EXPECT_EQ(Graphics_RowCallback(100), nullptr);
    PathDraw_ProvideBuiltins();
    EXPECT_NE(Graphics_RowCallback(100), nullptr);
    Graphics_RegisterFunctions();
    int index = -1;
    EXPECT_TRUE(Code_Function_Find("draw_path", &index));
}

}  // namespace
