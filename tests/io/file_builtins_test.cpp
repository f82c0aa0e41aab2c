// The file family's registration: its members, their order and argument counts.
#include <gtest/gtest.h>

#include "io/file_builtins.h"
#include "script/function_registry.h"

namespace {

TEST(FileBuiltins, RegistersTheJsonMembersInOrder) {
    Code_Function_Free();
    File_RegisterFunctions();
    const char* names[] = {"json_encode", "json_decode", "json_stringify", "json_parse"};
    EXPECT_EQ(Code_Function_Count(), 4);
    for (int i = 0; i < 4; ++i) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(names[i], &index)) << names[i];
        EXPECT_EQ(index, i) << names[i];
        EXPECT_EQ(Code_Function_GetArgCount(index), 1) << names[i];
    }
    Code_Function_Free();
}

}  // namespace
