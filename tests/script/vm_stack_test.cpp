// Operand stack layout: sequences that mix 4-byte entries (int32, bool, float) with
// variables. Every entry must leave the ones pushed after it 8-byte aligned; the sanitizer
// build traps a misaligned variable access, and a built-in checks its argument array.
#include <cstdint>
#include <ostream>
#include <string>

#include "vm_fixture.h"

namespace vmtest {
namespace {

// Sum of its arguments as reals; the string "misaligned" when its argument array (which
// lies on the operand stack) is not 8-byte aligned.
void AlignedSum(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    if (reinterpret_cast<uintptr_t>(args) % 8 != 0) {
        RValue_SetString(&r, "misaligned");
        return;
    }
    double s = 0;
    for (int i = 0; i < argc; ++i) s += RValue_ToReal(&args[i]);
    RValue_SetReal(&r, s);
}

// Ends a listing on the bool at the top: 1 when it is true, 0 when false.
#define NO_BRANCH "bf no\npush.d 1\nconv.d.v\nret.v\nno:\npush.d 0\nconv.d.v\nret.v\n"

struct MixedCase {
    const char* name;
    const char* listing;
    double value;  // the real the listing returns
};

void PrintTo(const MixedCase& c, std::ostream* os) { *os << c.name; }

class VMStackMix : public VMTest, public ::testing::WithParamInterface<std::tuple<MixedCase, bool>> {
protected:
    void SetUp() override {
        VMTest::SetUp();
        Code_Function_Add("aligned_sum", AlignedSum, -1, 0);
    }
    void TearDown() override {
        g_VMDebugMode = false;
        VMTest::TearDown();
    }
};

TEST_P(VMStackMix, RunsAligned) {
    const MixedCase& c = std::get<0>(GetParam());
    g_VMDebugMode = std::get<1>(GetParam());
    RValue r = RunListing(c.listing);
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL) << c.listing << (RValue_Kind(&r) == VALUE_STRING ? RValue_StringText(&r) : "");
    EXPECT_DOUBLE_EQ(r.val, c.value) << c.listing;
    RValue_Free(&r);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, VMStackMix,
    ::testing::Combine(
        ::testing::Values(
            // An int below two variables that are added, then the int joins them.
            MixedCase{"IntBelowVariables", "push.i 3\npush.d 2\nconv.d.v\npush.d 1.5\nconv.d.v\nadd.v.v\nadd.v.i\nret.v\n", 6.5},
            MixedCase{"ImmediateBelowVariables", "push.i.e 4\npush.d 2\nconv.d.v\npush.d 3\nconv.d.v\nmul.v.v\nadd.v.i\nret.v\n", 10},
            MixedCase{"BoolBelowVariables", "push.b 1\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\nsub.v.v\nset.v.b eq\n" NO_BRANCH, 1},
            MixedCase{"FloatBelowVariables", "push.f 2.5\npush.d 1\nconv.d.v\npush.d 1\nconv.d.v\nadd.v.v\nadd.v.f\nret.v\n", 4.5},
            // Typed results of 4 bytes (int sum, comparison, conversion) under variables.
            MixedCase{"IntResultBelowVariable", "push.i 2\npush.i 5\nadd.i.i\npush.d 1\nconv.d.v\npush.d 1\nconv.d.v\nadd.v.v\nadd.v.i\nret.v\n", 9},
            MixedCase{"ComparisonBelowVariable", "push.i 2\npush.i 5\nset.i.i lt\npush.d 4\nconv.d.v\npush.d 3\nconv.d.v\nsub.v.v\nset.v.b eq\n" NO_BRANCH, 1},
            MixedCase{"ConvertedIntBelowVariable", "push.d 7.9\nconv.d.i\npush.d 1\nconv.d.v\npush.d 1\nconv.d.v\nadd.v.v\nadd.v.i\nret.v\n", 9},
            MixedCase{"IntVariablePair", "push.d 1\nconv.d.v\npush.i 6\nadd.i.v\npush.i 2\nadd.i.v\nret.v\n", 9},
            MixedCase{"VariableIntCompare", "push.i 1\npush.d 3\nconv.d.v\npush.i 2\nset.i.v gt\nbf no\npush.d 10\nconv.d.v\nadd.v.i\nret.v\nno:\npush.d -1\nconv.d.v\nret.v\n", 11},
            MixedCase{"IntToVariable", "push.i 1\npush.i 8\nconv.i.v\npush.d 0.5\nconv.d.v\nadd.v.v\nadd.v.i\nret.v\n", 9.5},
            MixedCase{"DuplicatedInts", "push.i 4\ndup.i 0\nadd.i.i\npush.d 1\nconv.d.v\nadd.v.i\nret.v\n", 9},
            // Branches pop their bool; what follows stays aligned.
            MixedCase{"BranchesPopBools", "push.i 1\npush.i 1\nbt yes\nret.v\nyes:\npush.b 0\nbf go\nret.v\ngo:\npush.d 2\nconv.d.v\npush.d 3\nconv.d.v\nadd.v.v\nadd.v.i\nret.v\n", 6},
            // Arguments of a built-in pushed over an int.
            MixedCase{"BuiltinArgumentsOverInts", "push.i 2\npush.d 3\nconv.d.v\npush.d 4\nconv.d.v\ncall.i aligned_sum 2\nadd.v.i\nret.v\n", 9},
            // Variable references that pop an index and an instance kind.
            MixedCase{"IndexedVariables", "push.d 5\nconv.d.v\npush.i 1\npop.v.v local.a[]\npush.i 0\npush.i 1\npush.v local.a[]\npush.d 2\nconv.d.v\nadd.v.v\nadd.v.i\nret.v\n", 7},
            MixedCase{"InstanceKindOnStack", "push.d 3\nconv.d.v\npush.i -1\npop.v.v self.x popinst\npush.i 2\npush.i -1\npush.v self.x popinst\npush.d 1\nconv.d.v\nadd.v.v\nadd.v.i\nret.v\n", 6},
            // Element access of the break group (int index over a variable).
            MixedCase{"ElementAccess", "push.d 6\nconv.d.v\npush.i 0\npop.v.v local.a[]\npush.i 1\npush.v local.a\npush.i 0\npushaf.e\npush.d 1\nconv.d.v\nadd.v.v\nadd.v.i\nret.v\n", 8},
            MixedCase{"ElementWrite", "push.d 0\nconv.d.v\npush.i 0\npop.v.v local.a[]\npush.i 1\npush.d 7\nconv.d.v\npush.v local.a\npush.i 0\npushac.e\npush.i 1\npopaf.e\npush.v local.a\npush.i 0\npushaf.e\npush.i 1\npushaf.e\nadd.v.i\nret.v\n", 8},
            MixedCase{"NullTestAndStatics", "push.d 1\nconv.d.v\nbreak.e -10\nisstaticok.e\npush.d 2\nconv.d.v\npopz.v\nbt bad\nbt bad\npopz.v\npush.d 3\nconv.d.v\nret.v\nbad:\npush.d -1\nconv.d.v\nret.v\n", 3},
            MixedCase{"OwnerAndChecks", "push.i 1\npush.i 7\nsetowner.e\npush.i 2\nchkindex.e\npush.d 2\nconv.d.v\nadd.v.i\nadd.v.i\nret.v\n", 5},
            // A with-block entered through an int kind, its record over an int.
            MixedCase{"WithBlockOverInt", "push.i 2\npush.d 4\nconv.d.v\npop.v.v self.x\npush.i -1\npushenv end\nbody:\npush.v self.x\npush.i 1\nadd.i.v\npop.v.v self.x\npopenv body\nend:\npush.v self.x\nadd.v.i\nret.v\n", 7},
            // Object-model arithmetic and comparisons leave 8-byte entries as well.
            MixedCase{"ObjectModelMixed", "push.i 5\npush.d 1\nconv.d.v\npush.i 2\nset.i.v ==\npush.d 2\nconv.d.v\npush.d 3\nconv.d.v\nadd.v.v 1\npop.v.v local.t\nbt bad\npush.v local.t\nadd.v.i\nret.v\nbad:\npush.d -1\nconv.d.v\nret.v\n", 10},
            MixedCase{"DiscardedEntries", "push.i 9\npush.f 1\npopz.f\npush.b 1\npopz.b\npush.i 3\npopz.i\npush.d 1\nconv.d.v\nadd.v.i\nret.v\n", 10}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<MixedCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Debug" : "_Plain");
    });

// A script call made with an int still on the caller's stack: the frame, the locals and the
// callee's own variables lie below it.
TEST_F(VMTest, ScriptCallOverAnInt) {
    Code_Function_Add("aligned_sum", AlignedSum, -1, 0);
    AddScript("main", "push.i 4\npush.d 2\nconv.d.v\ncall.i callee 1\nadd.v.i\nret.v\n");
    AddScript("callee", "push.v arguments.argument0\npush.d 1\nconv.d.v\ncall.i aligned_sum 2\nret.v\n", 1);
    Load();
    RValue r = Run(0);
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 7);
}

}  // namespace
}  // namespace vmtest
