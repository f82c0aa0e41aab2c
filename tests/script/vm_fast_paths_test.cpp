// The plain run loop's specialised and fused forms against the general instructions: each
// listing is what the compiler emits for a common statement, given values that take the
// fast form and values that must fall back to the general rules (other kinds, NaN, missing
// variables, struct fields that are not plain). Every case runs in the plain loop and in
// the debug loop, which never specialises, and both must give the same golden result.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "vm_fixture.h"

namespace vmtest {
namespace {

struct FastCase {
    const char* name;
    const char* listing;
    uint32_t kind;              // kind of the result (ignored when `error` is set)
    double value;               // reals, bools and int64 results
    const char* text = nullptr;   // string results
    const char* error = nullptr;  // the runtime error the listing ends in
    const char* probe = nullptr;  // the listing of script "probe" (one argument), when used
};

void PrintTo(const FastCase& c, std::ostream* os) { *os << c.name; }

class VMFastPaths : public VMTest, public ::testing::WithParamInterface<std::tuple<FastCase, bool>> {
protected:
    void TearDown() override {
        g_VMDebugMode = false;
        VMTest::TearDown();
    }
};

TEST_P(VMFastPaths, SameAsTheGeneralRules) {
    const FastCase& c = std::get<0>(GetParam());
    g_VMDebugMode = std::get<1>(GetParam());
    AddScript("main", c.listing);
    AddScript("callee", "push.v arguments.argument0\npush.i.e 1\nsub.i.v\nret.v\n", 1);
    AddScript("probe", c.probe ? c.probe : "push.v arguments.argument0\nret.v\n", 1);
    Load();
    std::string error;
    RValue r = Run(0, c.error ? &error : nullptr);
    if (c.error) {
        EXPECT_EQ(error, c.error);
    } else {
        ASSERT_EQ(RValue_Kind(&r), c.kind) << c.listing;
        if (c.text) {
            EXPECT_STREQ(RValue_StringText(&r), c.text);
        }
        else if (c.kind == VALUE_INT64) {
            EXPECT_EQ(r.v64, static_cast<int64_t>(c.value));
        }
        else if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(r.val));
        }
        else EXPECT_DOUBLE_EQ(r.val, c.value);
    }
    RValue_Free(&r);
}

// Stores the listing's value in local a (and 0 in local s): the locals the runs read.
#define SET_A(push) push "pop.v.v local.a\npush.d 0\nconv.d.v\npop.v.v local.s\n"
#define REAL_A(v) SET_A("push.d " #v "\nconv.d.v\n")
// if (a < 3) return 1; else return 0  (bf), and the same with bt.
#define LESS_BF "push.l.v local.a\npush.i.e 3\nset.i.v lt\nbf no\npush.d 1\nconv.d.v\nret.v\nno:\npush.d 0\nconv.d.v\nret.v\n"
#define EQ_BT "push.l.v local.a\npush.i 100000\nset.i.v eq\nbt yes\npush.d 0\nconv.d.v\nret.v\nyes:\npush.d 1\nconv.d.v\nret.v\n"
// a = a + 1; return a
#define INC "push.l.v local.a\npush.i.e 1\nadd.i.v\npop.v.v local.a\npush.l.v local.a\nret.v\n"
// s = a - 2 (into another local); return s
#define SUB_TO_S "push.l.v local.a\npush.i.e 2\nsub.i.v\npop.v.v local.s\npush.l.v local.s\nret.v\n"
// s = s + a; s = s * a; return s
#define ACC "push.l.v local.s\npush.l.v local.a\nadd.v.v\npop.v.v local.s\n" \
            "push.l.v local.s\npush.l.v local.a\nmul.v.v\npop.v.v local.s\npush.l.v local.s\nret.v\n"
// return callee(a)  (the callee returns argument0 - 1)
#define CALL "push.l.v local.a\ncall.i callee 1\nret.v\n"
// o = {x: a}; o.x = o.x + 1; return o.x
#define FIELD "call.i new_struct 0\npop.v.v local.o\npush.l.v local.a\npush.l.v local.o\npop.v.v stacktop.x\n" \
              "push.l.v local.o\npush.v stacktop.x\npush.i.e 1\nadd.i.v\npush.l.v local.o\npop.v.v stacktop.x\n" \
              "push.l.v local.o\npush.v stacktop.x\nret.v\n"

// if (a <kind> 3) return 1; else return 0, for each comparison and branch sense, on a local
// and on an argument (the probe script's, called with a).
#define CMP3(src, kind, branch) \
    src "\npush.i.e 3\nset.i.v " kind "\n" branch " taken\npush.d 0\nconv.d.v\nret.v\ntaken:\npush.d 1\nconv.d.v\nret.v\n"
#define CMP_LOCAL(kind, branch) CMP3("push.l.v local.a", kind, branch)
#define CMP_ARG(kind, branch) CMP3("push.v arguments.argument0", kind, branch)
#define PROBE_A "push.l.v local.a\ncall.i probe 1\nret.v\n"
// var s = 0, i = a; while (i < 5) { s = s + i; i = i + 1; } return s  (the loop's way back
// is a jump to its test)
#define LOOP "push.d 0\nconv.d.v\npop.v.v local.s\npush.l.v local.a\npop.v.v local.i\n" \
             "top:\npush.l.v local.i\npush.i.e 5\nset.i.v lt\nbf done\n" \
             "push.l.v local.s\npush.l.v local.i\nadd.v.v\npop.v.v local.s\n" \
             "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb top\n" \
             "done:\npush.l.v local.s\nret.v\n"
// return argument0 + argument0  (an addition straight before the return)
#define ARG_TWICE "push.v arguments.argument0\npush.v arguments.argument0\nadd.v.v\nret.v\n"
// argument0 + 1 into a local, returned
#define ARG_INC_STORE "push.v arguments.argument0\npush.i.e 1\nadd.i.v\npop.v.v local.t\npush.l.v local.t\nret.v\n"

// return callee(a - 2), and (the probe) callee(argument0 + 1): the value goes straight on
// as the call's argument
#define CALL_SUB "push.l.v local.a\npush.i.e 2\nsub.i.v\ncall.i callee 1\nret.v\n"
#define ARG_INC_CALL "push.v arguments.argument0\npush.i.e 1\nadd.i.v\ncall.i callee 1\nret.v\n"

constexpr uint32_t R = VALUE_REAL, L = VALUE_INT64, S = VALUE_STRING;

INSTANTIATE_TEST_SUITE_P(
    Runs, VMFastPaths,
    ::testing::Combine(
        ::testing::Values(
            FastCase{"LessRealTaken", REAL_A(2) LESS_BF, R, 1},
            FastCase{"LessRealNotTaken", REAL_A(3) LESS_BF, R, 0},
            FastCase{"LessWithinEpsilonIsNotLess", REAL_A(2.999999) LESS_BF, R, 0},
            FastCase{"EqualWithinEpsilon", REAL_A(100000.000001) EQ_BT, R, 1},
            FastCase{"EqualNot", REAL_A(99999) EQ_BT, R, 0},
            FastCase{"LessInt64", SET_A("push.l 2\nconv.l.v\n") LESS_BF, R, 1},
            FastCase{"LessNumericText", SET_A("push.s \"2\"\nconv.s.v\n") LESS_BF, R, 1},
            FastCase{"LessNaN", SET_A("push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\n") LESS_BF, R, 0},
            FastCase{"LessInfinity", SET_A("push.d 1\npush.d 0\ndiv.d.d\nneg.d\nconv.d.v\n") LESS_BF, R, 1},
            FastCase{"LessMissingLocal", LESS_BF, 0, 0, nullptr,
                     "local variable a(100000) not set before reading it."},
            FastCase{"IncrementReal", REAL_A(41) INC, R, 42},
            FastCase{"IncrementInt64StaysInt64", SET_A("push.l 41\nconv.l.v\n") INC, L, 42},
            FastCase{"IncrementText", SET_A("push.s \"41\"\nconv.s.v\n") INC, 0, 0, nullptr, "DoAdd :: Execution Error"},
            FastCase{"IncrementUndefined", SET_A("push.v arguments.argument5\n") INC, 0, 0, nullptr,
                     "DoAdd :2: undefined value"},
            FastCase{"SubtractIntoOtherLocal", REAL_A(10) SUB_TO_S, R, 8},
            FastCase{"SubtractIntoTextLocal", REAL_A(10) "push.s \"t\"\nconv.s.v\npop.v.v local.s\n" SUB_TO_S, R, 8},
            FastCase{"AccumulateReals", REAL_A(3) ACC, R, 9},
            FastCase{"AccumulateInt64", SET_A("push.l 3\nconv.l.v\n") ACC, R, 9},
            FastCase{"AccumulateText", SET_A("push.s \"3\"\nconv.s.v\n") ACC, S, 0, "333"},
            FastCase{"ArgumentMinusOne", REAL_A(8) CALL, R, 7},
            FastCase{"ArgumentTextMinusOne", SET_A("push.s \"8\"\nconv.s.v\n") CALL, R, 7},
            FastCase{"ArgumentInt64MinusOne", SET_A("push.l 8\nconv.l.v\n") CALL, L, 7},
            FastCase{"FieldReal", REAL_A(5) FIELD, R, 6},
            FastCase{"FieldText", SET_A("push.s \"5\"\nconv.s.v\n") FIELD, 0, 0, nullptr, "DoAdd :: Execution Error"},
            FastCase{"FieldInt64", SET_A("push.l 5\nconv.l.v\n") FIELD, L, 6},
            FastCase{"FieldMissing",
                     "call.i new_struct 0\npop.v.v local.o\npush.l.v local.o\npush.v stacktop.x\nret.v\n", 0, 0, nullptr,
                     "Variable struct.x(100001, -2147483648) cannot be resolved."},
            FastCase{"FieldTextStored",
                     "call.i new_struct 0\npop.v.v local.o\npush.d 1\nconv.d.v\npush.l.v local.o\npop.v.v stacktop.x\n"
                     "push.s \"t\"\nconv.s.v\npush.l.v local.o\npop.v.v stacktop.x\npush.l.v local.o\npush.v stacktop.x\nret.v\n",
                     S, 0, "t"},
            // Every comparison on each side of 3, through a local and through an argument.
            FastCase{"LtLocalBelowBf", REAL_A(2) CMP_LOCAL("lt", "bf"), R, 0},
            FastCase{"LtLocalAboveBt", REAL_A(4) CMP_LOCAL("lt", "bt"), R, 0},
            FastCase{"LeLocalEqualBt", REAL_A(3) CMP_LOCAL("le", "bt"), R, 1},
            FastCase{"LeLocalAboveBf", REAL_A(3.5) CMP_LOCAL("le", "bf"), R, 1},
            FastCase{"EqLocalWithinEpsilonBt", REAL_A(3.000001) CMP_LOCAL("eq", "bt"), R, 1},
            FastCase{"EqLocalOffBf", REAL_A(3.1) CMP_LOCAL("eq", "bf"), R, 1},
            FastCase{"NeLocalEqualBt", REAL_A(3) CMP_LOCAL("ne", "bt"), R, 0},
            FastCase{"NeLocalOffBf", REAL_A(-3) CMP_LOCAL("ne", "bf"), R, 0},
            FastCase{"GeLocalWithinEpsilonBt", REAL_A(2.999999) CMP_LOCAL("ge", "bt"), R, 1},
            FastCase{"GeLocalBelowBf", REAL_A(2) CMP_LOCAL("ge", "bf"), R, 1},
            FastCase{"GtLocalEqualBt", REAL_A(3) CMP_LOCAL("gt", "bt"), R, 0},
            FastCase{"GtLocalAboveBf", REAL_A(3.5) CMP_LOCAL("gt", "bf"), R, 0},
            FastCase{"LtArgBelowBt", REAL_A(2) PROBE_A, R, 1, nullptr, nullptr, CMP_ARG("lt", "bt")},
            FastCase{"LeArgAboveBt", REAL_A(4) PROBE_A, R, 0, nullptr, nullptr, CMP_ARG("le", "bt")},
            FastCase{"EqArgEqualBf", REAL_A(3) PROBE_A, R, 0, nullptr, nullptr, CMP_ARG("eq", "bf")},
            FastCase{"NeArgOffBt", REAL_A(1) PROBE_A, R, 1, nullptr, nullptr, CMP_ARG("ne", "bt")},
            FastCase{"GeArgEqualBt", REAL_A(3) PROBE_A, R, 1, nullptr, nullptr, CMP_ARG("ge", "bt")},
            FastCase{"GtArgAboveBf", REAL_A(9) PROBE_A, R, 0, nullptr, nullptr, CMP_ARG("gt", "bf")},
            // The general rules where the run cannot be done at once.
            FastCase{"GeLocalNaN", SET_A("push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\n") CMP_LOCAL("ge", "bt"), R, 0},
            FastCase{"NeLocalInfinity", SET_A("push.d 1\npush.d 0\ndiv.d.d\nconv.d.v\n") CMP_LOCAL("ne", "bt"), R, 1},
            FastCase{"GtArgNumericText", SET_A("push.s \"4\"\nconv.s.v\n") PROBE_A, R, 1, nullptr, nullptr,
                     CMP_ARG("gt", "bt")},
            FastCase{"LeArgInt64", SET_A("push.l 3\nconv.l.v\n") PROBE_A, R, 1, nullptr, nullptr, CMP_ARG("le", "bt")},
            FastCase{"LtArgMissing", "call.i probe 0\nret.v\n", 0, 0, nullptr, "DoSet :2: undefined value",
                     CMP_ARG("lt", "bt")},
            FastCase{"LtArgUndefined", SET_A("push.v arguments.argument5\n") PROBE_A, 0, 0, nullptr,
                     "DoSet :2: undefined value", CMP_ARG("lt", "bt")},
            // A loop whose way back goes on into its test, from a real, an int64 and text.
            FastCase{"LoopReal", REAL_A(0) LOOP, R, 10},
            FastCase{"LoopFromFour", REAL_A(4) LOOP, R, 4},
            FastCase{"LoopPastTheEnd", REAL_A(7) LOOP, R, 0},
            FastCase{"LoopInt64", SET_A("push.l 1\nconv.l.v\n") LOOP, R, 10},
            FastCase{"LoopText", SET_A("push.s \"1\"\nconv.s.v\n") LOOP, 0, 0, nullptr, "DoAdd :: Execution Error"},
            // An argument plus an int stored into a local.
            FastCase{"ArgIncStoreReal", REAL_A(8) PROBE_A, R, 9, nullptr, nullptr, ARG_INC_STORE},
            FastCase{"ArgIncStoreInt64", SET_A("push.l 8\nconv.l.v\n") PROBE_A, L, 9, nullptr, nullptr, ARG_INC_STORE},
            FastCase{"ArgIncStoreText", SET_A("push.s \"8\"\nconv.s.v\n") PROBE_A, 0, 0, nullptr,
                     "DoAdd :: Execution Error", ARG_INC_STORE},
            // An int added to or taken from a local or an argument, passed on to a call.
            FastCase{"CallLocalMinusTwoReal", REAL_A(10) CALL_SUB, R, 7},
            FastCase{"CallLocalMinusTwoInt64", SET_A("push.l 10\nconv.l.v\n") CALL_SUB, L, 7},
            FastCase{"CallLocalMinusTwoNumericText", SET_A("push.s \"10\"\nconv.s.v\n") CALL_SUB, R, 7},
            FastCase{"CallLocalMinusTwoMissing", CALL_SUB, 0, 0, nullptr,
                     "local variable a(100000) not set before reading it."},
            FastCase{"CallArgPlusOneReal", REAL_A(4) PROBE_A, R, 4, nullptr, nullptr, ARG_INC_CALL},
            FastCase{"CallArgPlusOneInt64", SET_A("push.l 4\nconv.l.v\n") PROBE_A, L, 4, nullptr, nullptr, ARG_INC_CALL},
            FastCase{"CallArgPlusOneUndefined", "call.i probe 0\nret.v\n", 0, 0, nullptr, "DoAdd :2: undefined value",
                     ARG_INC_CALL},
            // An argument or a sum returned straight away, to a calling script and from the
            // outermost code.
            FastCase{"ReturnArgReal", REAL_A(2.5) PROBE_A, R, 2.5},
            FastCase{"ReturnArgText", SET_A("push.s \"ab\"\nconv.s.v\n") PROBE_A, S, 0, "ab"},
            FastCase{"ReturnArgInt64", SET_A("push.l 12\nconv.l.v\n") PROBE_A, L, 12},
            FastCase{"ReturnArgMissing", "call.i probe 0\nret.v\n", VALUE_UNDEFINED, 0},
            FastCase{"ReturnArgOutermost", "push.v arguments.argument0\nret.v\n", VALUE_UNDEFINED, 0},
            FastCase{"ReturnSumReal", REAL_A(2.5) PROBE_A, R, 5, nullptr, nullptr, ARG_TWICE},
            FastCase{"ReturnSumText", SET_A("push.s \"ab\"\nconv.s.v\n") PROBE_A, S, 0, "abab", nullptr, ARG_TWICE},
            FastCase{"ReturnSumInt64", SET_A("push.l 6\nconv.l.v\n") PROBE_A, L, 12, nullptr, nullptr, ARG_TWICE},
            FastCase{"ReturnSumUndefined", "call.i probe 0\nret.v\n", 0, 0, nullptr, "DoAdd :1: undefined value",
                     ARG_TWICE},
            FastCase{"ReturnSumOutermost", REAL_A(1) "push.l.v local.a\npush.l.v local.a\nadd.v.v\nret.v\n", R, 2}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FastCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Debug" : "_Plain");
    });

// Removes every variable of the struct argument.
void ClearFields(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetUndefined(&r);
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_OBJECT || !args[0].pObj) return;
    std::vector<int> ids;
    args[0].pObj->ForEachVariable([](void* user, int id, RValue*) { static_cast<std::vector<int>*>(user)->push_back(id); },
                                  &ids);
    for (int id : ids) args[0].pObj->RemoveVar(id);
}

// The field reads and stores of one instruction meet different structs, and a struct whose
// field left and came back (its old cell since taken by another struct's field): each access
// reaches the struct's own field as it now stands.
TEST_F(VMTest, AFieldAccessFollowsItsStructAndTheStructsVariables) {
    Code_Function_Add("clear_fields", ClearFields, 1, 0);
    auto set = [&](const char* local, const char* field, int value) {
        return "push.d " + std::to_string(value) + "\nconv.d.v\npush.l.v local." + local + "\npop.v.v stacktop." + field + "\n";
    };
    auto bump = [](const char* local) { return std::string("push.l.v local.") + local + "\ncall.i bump 1\npopz.v\n"; };
    AddScript("main", "call.i new_struct 0\npop.v.v local.a\ncall.i new_struct 0\npop.v.v local.b\n" + set("a", "x", 10) +
                          set("b", "x", 20) + bump("b") + bump("a") +
                          "push.l.v local.a\ncall.i clear_fields 1\npopz.v\n" + set("b", "y", 5) + set("a", "x", 100) +
                          bump("a") + bump("b") +
                          // a.x + 1000 * b.y + 1000000 * b.x
                          "push.l.v local.a\npush.v stacktop.x\npush.l.v local.b\npush.v stacktop.y\npush.d 1000\nconv.d.v\n"
                          "mul.v.v\nadd.v.v\npush.l.v local.b\npush.v stacktop.x\npush.d 1000000\nconv.d.v\nmul.v.v\nadd.v.v\nret.v\n");
    // argument0.x = argument0.x + 1
    AddScript("bump", "push.v arguments.argument0\npush.v stacktop.x\npush.i.e 1\nadd.i.v\npush.v arguments.argument0\n"
                      "pop.v.v stacktop.x\nexit.i\n",
              1);
    Load();
    for (bool debug : {false, true}) {
        g_VMDebugMode = debug;
        std::string error;
        RValue r = Run(0, &error);
        g_VMDebugMode = false;
        EXPECT_EQ(error, "");
        ASSERT_EQ(RValue_Kind(&r), VALUE_REAL) << debug;
        EXPECT_DOUBLE_EQ(r.val, 101 + 1000 * 5 + 1000000 * 22) << debug;
        RValue_Free(&r);
    }
}

}  // namespace
}  // namespace vmtest
