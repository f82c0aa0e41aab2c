// The file family's registration: its members, their order and argument counts.
#include <gtest/gtest.h>

#include "io/file_builtins.h"
#include "script/function_registry.h"

namespace {

TEST(FileBuiltins, RegistersTheJsonPairInOrder) {
    Code_Function_Free();
    File_RegisterFunctions();
    EXPECT_EQ(Code_Function_Count(), 2);
    int stringify = -1, parse = -1;
    ASSERT_TRUE(Code_Function_Find("json_stringify", &stringify));
    ASSERT_TRUE(Code_Function_Find("json_parse", &parse));
    EXPECT_EQ(stringify, 0);
    EXPECT_EQ(parse, 1);
    EXPECT_EQ(Code_Function_GetArgCount(stringify), 1);
    EXPECT_EQ(Code_Function_GetArgCount(parse), 1);
    Code_Function_Free();
}

}  // namespace
