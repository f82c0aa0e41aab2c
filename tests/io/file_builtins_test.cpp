// The file family's registration: its members, their order and argument counts.
#include <gtest/gtest.h>

#include "io/file_builtins.h"
#include "script/function_registry.h"

namespace {

TEST(FileBuiltins, RegistersTheFamilyMembersPresentInTheirOrder) {
    Code_Function_Free();
    File_RegisterFunctions();
    EXPECT_EQ(Code_Function_Count(), 58);
    struct Case {
        const char* name;
        int index, argc;
    };
    const Case cases[] = {{"file_bin_open", 0, 2},           {"file_bin_write_byte", 7, 2},
                          {"file_text_open_from_string", 8, 1}, {"file_text_write_string", 18, 2},
                          {"file_text_writeln", 20, 1},         {"file_exists", 21, 1},
                          {"directory_destroy", 27, 1},         {"file_attributes", 31, 2},         {"filename_name", 32, 1},
                          {"filename_change_ext", 37, 2},       {"parameter_count", 38, 0},         {"environment_get_variable", 40, 1},
                          {"ini_open_from_string", 41, 1},      {"ini_section_delete", 51, 1},
                          {"json_encode", 52, 1},               {"json_decode", 53, 1},
                          {"zip_unzip", 56, 2},                 {"load_csv", 57, 1}};
    for (const Case& c : cases) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(c.name, &index)) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_EQ(Code_Function_GetArgCount(index), c.argc) << c.name;
    }
    int stringify = -1, parse = -1;
    ASSERT_TRUE(Code_Function_Find("json_stringify", &stringify));
    ASSERT_TRUE(Code_Function_Find("json_parse", &parse));
    EXPECT_EQ(stringify, 54);
    EXPECT_EQ(parse, 55);
    EXPECT_EQ(Code_Function_GetArgCount(stringify), 1);
    EXPECT_EQ(Code_Function_GetArgCount(parse), 1);
    Code_Function_Free();
}

}  // namespace
