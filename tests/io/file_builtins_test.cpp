// The file family's registration: its members, their order and argument counts.
#include <gtest/gtest.h>

#include "io/file_builtins.h"
#include "script/function_registry.h"

namespace {

// Fills an empty function registry with the file family and then looks entries up by name,
// comparing each one's index and argument count with a table. The indices depend on the order of
// registration, so a function put in the middle shifts those after it and shows up here.
TEST(FileBuiltins, RegistersTheWholeFamilyInItsOrder) {
    Code_Function_Free();
    File_RegisterFunctions();
    // With 64 entries the valid indices are 0 to 63, and load_csv at 63 is the last.
    EXPECT_EQ(Code_Function_Count(), 64);
    struct Case {
        const char* name;
        int index, argc;
    };
    // Samples at the edges of groups are enough to notice a shift: an extra entry between
    // file_exists (21) and directory_destroy (27) would move the latter to 28.
    const Case cases[] = {{"file_bin_open", 0, 2},           {"file_bin_write_byte", 7, 2},
                          {"file_text_open_from_string", 8, 1}, {"file_text_write_string", 18, 2},
                          {"file_text_writeln", 20, 1},         {"file_exists", 21, 1},
                          {"directory_destroy", 27, 1},         {"file_attributes", 31, 2},         {"filename_name", 32, 1},
                          {"filename_change_ext", 37, 2},       {"parameter_count", 38, 0},         {"environment_get_variable", 40, 1},
                          {"ini_open_from_string", 41, 1},      {"ini_section_delete", 51, 1},
                          {"http_post_string", 52, 2},          {"http_get", 53, 1},
                          {"http_get_file", 54, 2},             {"http_request", 55, 4},
                          {"http_get_request_crossorigin", 56, 0}, {"http_set_request_crossorigin", 57, 1},
                          {"json_encode", 58, 1},               {"json_decode", 59, 1},
                          {"zip_unzip", 62, 2},                 {"load_csv", 63, 1}};
    for (const Case& c : cases) {
        int index = -1;
        // A failed lookup ends the test here, before an index of -1 could reach
        // Code_Function_GetArgCount.
        ASSERT_TRUE(Code_Function_Find(c.name, &index)) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_EQ(Code_Function_GetArgCount(index), c.argc) << c.name;
    }
    int stringify = -1, parse = -1;
    ASSERT_TRUE(Code_Function_Find("json_stringify", &stringify));
    ASSERT_TRUE(Code_Function_Find("json_parse", &parse));
    EXPECT_EQ(stringify, 60);
    EXPECT_EQ(parse, 61);
    EXPECT_EQ(Code_Function_GetArgCount(stringify), 1);
    EXPECT_EQ(Code_Function_GetArgCount(parse), 1);
    Code_Function_Free();
}

}  // namespace
