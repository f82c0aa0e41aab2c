// Sorting with script comparators run by the virtual machine.
#include <vector>

#include "script/arg_readers.h"
#include "script/builtins_maths.h"
#include "script/script_array.h"
#include "support/builtin_call.h"
#include "vm_fixture.h"

namespace {

using vmtest::VMTest;

// Points at the running fixture's array_. MakeArray sets it and must run before SortIt, which
// dereferences it unchecked.
RValue* g_SortTarget = nullptr;
// Holds a script reference as a number: CODE_FUNCTION_SCRIPT_BASE plus the script's position in
// the order of the AddScript calls.
double g_Comparator = 0;

// sort_it (): array_sort of the test's array with the test's comparator.
void SortIt(RValue&, CInstance* self, CInstance* other, int, RValue*) {
    RValue args[2];
    args[0] = *g_SortTarget;
    RValue_SetReal(&args[1], g_Comparator);
    RValue none;
    RValue_SetUndefined(&none);
    pwtest::CallBuiltin("array_sort", none, 2, args, self, other);
}

class BuiltinsVMTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        Math_RegisterFunctions();
        Code_Function_Add("sort_it", SortIt, 0, 0);
        // Returns argument0 minus argument1, so a negative result puts the first argument earlier:
        // 1 against 3 gives -2, which sorts ascending.
        AddScript("cmp", "push.v arguments.argument0\npush.v arguments.argument1\nsub.v.v\nret.v\n", 2);
        AddScript("boom", "push.s \"bad order\"\nconv.s.v\ncall.i @@throw@@ 1\nret.v\n", 2);
    }
    void TearDown() override {
        RValue_Free(&array_);
        VMTest::TearDown();
    }
    // Overwrites array_ without releasing what it held, so call it once per test; TearDown frees
    // the result.
    void MakeArray(std::vector<double> values) {
        array_.v64 = 0;
        array_.flags = 0;
        array_.kind = VALUE_ARRAY;
        array_.pArray = RefDynamicArrayOfRValue::Create();
        array_.pArray->Resize(static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&array_.pArray->elements[i], values[i]);
        g_SortTarget = &array_;
    }
    std::vector<double> Values() const {
        std::vector<double> out;
        for (int i = 0; i < array_.pArray->length; ++i) out.push_back(array_.pArray->elements[i].val);
        return out;
    }
    RValue array_ = {{0}, 0, VALUE_UNDEFINED};
};

TEST_F(BuiltinsVMTest, ScriptIndexComparatorOrdersTheArray) {
    Load();
    MakeArray({4, 1, 3, 2});
    g_Comparator = CODE_FUNCTION_SCRIPT_BASE + 0;  // "cmp"
    RValue none;
    RValue_SetUndefined(&none);
    SortIt(none, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Values(), (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(BuiltinsVMTest, AComparatorThatThrowsLeavesTheArrayAndReachesTheCatch) {
    // The normal path returns the real 1, while the catch path drops the unhook result and returns
    // what is left on the stack. A string result therefore proves that the throw crossed the
    // native sort_it call and landed at the catch label.
    const std::string body =
        "push.i $catch\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
        "call.i sort_it 0\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\npush.d 1\nconv.d.v\nret.v\n"
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\nret.v\n";
    AddScript("main", body);
    Load();
    MakeArray({4, 1, 3, 2});
    g_Comparator = CODE_FUNCTION_SCRIPT_BASE + 1;  // "boom"
    // "main" is the third script added, after the two from SetUp, so its index is 2.
    RValue r = Run(2);
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);  // the caught value
    EXPECT_STREQ(RValue_StringText(&r), "bad order");
    RValue_Free(&r);
    // The original order must survive whole, not partly sorted.
    EXPECT_EQ(Values(), (std::vector<double>{4, 1, 3, 2}));
}

}  // namespace
