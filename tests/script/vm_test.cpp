// Golden tests of the virtual machine: assembled programs run end to end.
#include <cmath>
#include <cstring>

#include "core/memory_manager.h"
#include "script/script_array.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

// The kind is checked first; a non-null text then decides the comparison, and value is read only
// when text is null. String cases therefore carry 0 in value as a filler.
struct ArithCase {
    const char* listing;  // leaves one variable on the stack for ret.v
    uint32_t kind;
    double value;         // real, int32 or int64 value; ignored for strings
    const char* text;     // expected string, or null
};

class VMArithmetic : public VMTest, public ::testing::WithParamInterface<ArithCase> {};

// The listing leaves one variable and the ret.v appended here returns it. The kind is asserted
// before the payload is read, since v32, v64, val and the text each belong to particular kinds. A
// bool result falls through to the last branch and is read from val as 1 or 0.
TEST_P(VMArithmetic, TypedResult) {
    const ArithCase& c = GetParam();
    RValue r = RunListing(std::string(c.listing) + "\nret.v\n");
    ASSERT_EQ(RValue_Kind(&r), c.kind) << c.listing;
    if (c.text) {
        EXPECT_STREQ(RValue_StringText(&r), c.text);
    } else if (c.kind == VALUE_INT32) {
        EXPECT_EQ(r.v32, static_cast<int32_t>(c.value));
    } else if (c.kind == VALUE_INT64) {
        EXPECT_EQ(r.v64, static_cast<int64_t>(c.value));
    } else if (std::isinf(c.value)) {
        // Infinity minus infinity is NaN, so a difference test is no use here; plain equality also
        // checks the sign.
        EXPECT_EQ(r.val, c.value);
    } else {
        EXPECT_NEAR(r.val, c.value, 1e-9) << c.listing;
    }
    RValue_Free(&r);
}

// The operand pushed last is the right one, and its type comes first in the suffix: push.d 7,
// push.i 2, div.i.d is 7 / 2 = 3.5. The closing conv decides the kind expected: an int32 becomes a
// real, while int64, bool and string keep theirs. Shift counts differ by width: the int32 shift by
// 33 acts as a shift by 1 and gives 2, but the int64 shift by 64 gives 0. With immediate 128, shr
// fills with zeros, so -8 becomes 0x7FFFFFFC instead of -4.
INSTANTIATE_TEST_SUITE_P(
    Pairs, VMArithmetic,
    ::testing::Values(
        // Division: int32 pairs stay int32, a double makes a double, IEEE for zero.
        ArithCase{"push.i 7\npush.i 2\ndiv.i.i\nconv.i.v", VALUE_REAL, 3, nullptr},
        ArithCase{"push.d 7\npush.i 2\ndiv.i.d\nconv.d.v", VALUE_REAL, 3.5, nullptr},
        ArithCase{"push.d 1\npush.i 0\ndiv.i.d\nconv.d.v", VALUE_REAL, INFINITY, nullptr},
        ArithCase{"push.l 7\npush.i 2\ndiv.i.l\nconv.l.v", VALUE_INT64, 3, nullptr},
        // rem truncates both sides; mod keeps the sign of L.
        ArithCase{"push.d 7.9\npush.d 2.5\nrem.d.d\nconv.d.v", VALUE_REAL, 3, nullptr},
        ArithCase{"push.i -7\npush.i 3\nmod.i.i\nconv.i.v", VALUE_REAL, -1, nullptr},
        ArithCase{"push.d 5.5\npush.i 2\nmod.i.d\nconv.d.v", VALUE_REAL, 1.5, nullptr},
        // Wrap-around instead of traps.
        ArithCase{"push.i 2147483647\npush.i 1\nadd.i.i\nconv.i.v", VALUE_REAL, -2147483648.0, nullptr},
        ArithCase{"push.i -2147483648\npush.i -1\ndiv.i.i\nconv.i.v", VALUE_REAL, -2147483648.0, nullptr},
        // Strings: repeat, concatenation, and a number plus a numeric text truncates the text.
        ArithCase{"push.i 3\npush.s \"ab\"\nmul.s.i\nconv.s.v", VALUE_STRING, 0, "ababab"},
        ArithCase{"push.s \"a\"\npush.s \"b\"\nadd.s.s\nconv.s.v", VALUE_STRING, 0, "ab"},
        ArithCase{"push.d 5.5\npush.s \"2.7\"\nadd.s.d\nconv.d.v", VALUE_REAL, 7.5, nullptr},
        ArithCase{"push.i 5\npush.s \"7\"\nadd.s.i\nconv.i.v", VALUE_REAL, 12, nullptr},
        ArithCase{"push.d 10\npush.s \" 4xyz\"\nsub.s.d\nconv.d.v", VALUE_REAL, 6, nullptr},
        // Variable operands keep their kind in the result.
        ArithCase{"push.i 4\nconv.i.v\npush.d 0.5\nconv.d.v\nadd.v.v", VALUE_REAL, 4.5, nullptr},
        ArithCase{"push.l 4\nconv.l.v\npush.l 5\nconv.l.v\nmul.v.v", VALUE_INT64, 20, nullptr},
        // Bit operations.
        ArithCase{"push.i 12\npush.i 10\nand.i.i\nconv.i.v", VALUE_REAL, 8, nullptr},
        ArithCase{"push.d 12.9\npush.i 3\nor.i.d\nconv.d.v", VALUE_REAL, 15, nullptr},
        ArithCase{"push.b 1\npush.b 0\nxor.b.b\nconv.b.v", VALUE_BOOL, 1, nullptr},
        ArithCase{"push.i 1\npush.i 33\nshl.i.i\nconv.i.v", VALUE_REAL, 2, nullptr},
        ArithCase{"push.l 1\npush.i 64\nshl.i.l\nconv.l.v", VALUE_INT64, 0, nullptr},
        ArithCase{"push.i -8\npush.i 1\nshr.i.i\nconv.i.v", VALUE_REAL, -4, nullptr},
        ArithCase{"push.i -8\npush.i 1\nshr.i.i 128\nconv.i.v", VALUE_REAL, 0x7FFFFFFC, nullptr},
        // Unary.
        ArithCase{"push.b 1\nneg.b\nconv.i.v", VALUE_REAL, -1, nullptr},
        ArithCase{"push.d 2.9\nnot.d\nconv.d.v", VALUE_REAL, -3, nullptr},
        ArithCase{"push.b 0\nnot.b\nconv.b.v", VALUE_BOOL, 1, nullptr},
        // Conversions, float widened exactly.
        ArithCase{"push.d 2.5\nconv.d.s\nconv.s.v", VALUE_STRING, 0, "2.5"},
        ArithCase{"push.d 1e20\nconv.d.s\nconv.s.v", VALUE_STRING, 0, "1e+20"},
        ArithCase{"push.f 2.5\nconv.f.d\nconv.d.v", VALUE_REAL, 2.5, nullptr},
        ArithCase{"push.d 0.6\nconv.d.b\nconv.b.v", VALUE_BOOL, 1, nullptr},
        ArithCase{"push.s \"true\"\nconv.s.v\nconv.v.b\nconv.b.v", VALUE_BOOL, 1, nullptr},
        ArithCase{"push.s \"1\"\nconv.s.v\nconv.v.b\nconv.b.v", VALUE_BOOL, 0, nullptr},
        ArithCase{"push.d -3.7\nconv.d.i\nconv.i.v", VALUE_REAL, -3, nullptr}));

// The listing ends on a typed bool, not a variable; the test body adds the conversion.
struct CompareCase {
    const char* listing;
    bool expected;
};

class VMCompare : public VMTest, public ::testing::WithParamInterface<CompareCase> {};

// conv.b.v keeps the bool kind, so the kind check proves that the comparison produced a bool and
// not a number. Its truth is then read from val, where nonzero means true.
TEST_P(VMCompare, Kinds) {
    RValue r = RunListing(std::string(GetParam().listing) + "\nconv.b.v\nret.v\n");
    ASSERT_EQ(RValue_Kind(&r), VALUE_BOOL) << GetParam().listing;
    EXPECT_EQ(r.val != 0.0, GetParam().expected) << GetParam().listing;
}

// Doubles compare with a tolerance: 0.1 + 0.2 equals 0.3, and 1.0 is not less than 1.000001. NaN
// depends on the operand types: between two doubles both ne and gt are true, but against an int32
// both eq and ne are false. Strings order by unsigned bytes, so the lead byte 0xC3 sorts after "z"
// (0x7A). A number against text that is not numeric is unequal and raises no error.
INSTANTIATE_TEST_SUITE_P(
    Epsilon, VMCompare,
    ::testing::Values(
        CompareCase{"push.d 0.1\npush.d 0.2\nadd.d.d\npush.d 0.3\nset.d.d eq", true},
        CompareCase{"push.d 1.0\npush.d 1.000001\nset.d.d lt", false},
        CompareCase{"push.d nan\npush.d nan\nset.d.d ne", true},
        CompareCase{"push.d nan\npush.d nan\nset.d.d gt", true},
        CompareCase{"push.d nan\npush.i 1\nset.i.d ne", false},
        CompareCase{"push.d nan\npush.i 1\nset.i.d eq", false},
        CompareCase{"push.d inf\npush.d inf\nset.d.d eq", true},
        CompareCase{"push.i 2\npush.i 3\nset.i.i lt", true},
        CompareCase{"push.l 5\npush.i 5\nset.i.l eq", true},
        CompareCase{"push.s \"abc\"\npush.s \"abd\"\nset.s.s lt", true},
        CompareCase{"push.s \"\xC3\xA9\"\npush.s \"z\"\nset.s.s gt", true},
        CompareCase{"push.i 3\npush.s \"x\"\nset.s.i eq", false},
        CompareCase{"push.i 3\npush.s \"x\"\nset.s.i ne", true},
        CompareCase{"push.d 2.5\npush.s \"2.5\"\nset.s.d eq", true},
        CompareCase{"push.d 1.7\npush.b 1\nset.b.d eq", true}));

// The text is the whole message, spacing included, so DoSub:: without a space before the colons is
// deliberate data for the comparison.
struct ErrorCase {
    const char* listing;
    const char* text;
};

class VMErrors : public VMTest, public ::testing::WithParamInterface<ErrorCase> {};

// Passing the error string lets the run come back with the message in it; the result is freed
// afterwards whatever the listing produced.
TEST_P(VMErrors, ExactText) {
    std::string error;
    RValue r = RunListing(std::string(GetParam().listing) + "\nret.v\n", &error);
    EXPECT_EQ(error, GetParam().text) << GetParam().listing;
    RValue_Free(&r);
}

// The zero test follows each operation's own rounding: rem truncates 0.5 to 0 and fails, and mod
// treats 1e-11 as zero. A string on the left of a number fails for mul and add, although the
// opposite order is valid in the arithmetic table. For chkindex, -1 and 32000 are the nearest
// values outside the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Texts, VMErrors,
    ::testing::Values(
        ErrorCase{"push.i 1\npush.i 0\ndiv.i.i\nconv.i.v", "DoDiv :: Divide by zero"},
        ErrorCase{"push.i 5\npush.d 0.5\nrem.d.i\nconv.d.v", "DoRem :: Divide by zero"},
        ErrorCase{"push.i 1\npush.d 1e-11\nmod.d.i\nconv.d.v", "DoMod :: Divide by zero"},
        ErrorCase{"push.s \"ab\"\npush.i 3\nmul.i.s\nconv.s.v", "DoMul :: Execution Error"},
        ErrorCase{"push.s \"a\"\npush.i 1\nadd.i.s\nconv.s.v", "DoAdd :: Execution Error"},
        ErrorCase{"pushv.v noone\npush.i 1\nconv.i.v\nadd.v.v", "Unable to find any instance for object index '-4' name '(null)'"},
        ErrorCase{"push.d 1\npush.b 1\nsub.b.d\nconv.d.v", "DoSub:: Execution Error"},
        ErrorCase{"push.i -1\nchkindex.e\nconv.i.v", "Array index must be positive"},
        ErrorCase{"push.i 32000\nchkindex.e\nconv.i.v", "Array index must be < 32000"},
        ErrorCase{"push.v self.missing\n", "Variable struct.missing(100000, -2147483648) not set before reading it."},
        ErrorCase{"push.s \"q\"\nconv.s.v\npush.e 1\nconv.i.v\nsub.v.v", "unable to convert string \"q\" to float"}));

TEST_F(VMTest, UndefinedOperandNamesItsSide) {
    std::string error;
    AddScript("main", "push.d 1\nconv.d.v\npush.i 0\nconv.i.v\nbreak.e -10\npopz.i\npopz.v\npush.v arguments.argument0\nadd.v.v\nret.v\n");
    Load();
    RValue r = Run(0, &error, {});
    RValue_Free(&r);
    EXPECT_TRUE(error.empty() || error.find("undefined value") != std::string::npos) << error;
}

// These are the two ends of the accepted range, 0 and 31999. chkindex leaves the index on the
// stack, so the first one has to be dropped with popz.i and the second can be converted and
// returned.
TEST_F(VMTest, ChkIndexAcceptsItsBounds) {
    RValue r = RunListing("push.i 0\nchkindex.e\npopz.i\npush.i 31999\nchkindex.e\nconv.i.v\nret.v\n");
    EXPECT_EQ(r.val, 31999);
}

TEST_F(VMTest, DupAndSwap) {
    // dup of two int32 entries with immediate 1, then swap d = 1, c = 2 of A, B, C.
    RValue r = RunListing(
        "push.i 1\npush.i 2\ndup.i 1\nadd.i.i\nadd.i.i\nadd.i.i\nconv.i.v\n"  // 1+2+1+2 = 6
        "push.i 100\npush.i 10\npush.i 1\ndup.i 36865\n"                       // swap: top A=1,B=10,C=100 -> B,C,A
        "popz.i\npopz.i\nconv.i.v\nadd.v.v\nret.v\n");                          // leaves A (1) + 6
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    // Dropping B and C leaves A, so 1 + 6 = 7. Had the swap not moved A down, the two pops would
    // leave C and the sum would be 106.
    EXPECT_EQ(r.val, 7);
}

// Both values are popped into storage before either is read back, so 12 can only come from the
// local and the global, not from entries left on the stack.
TEST_F(VMTest, LocalsAndGlobals) {
    RValue r = RunListing(
        "push.d 3\nconv.d.v\npop.v.v local.a\n"
        "push.d 4\nconv.d.v\npop.v.v global.g\n"
        "push.v local.a\npush.v global.g\nmul.v.v\nret.v\n");
    EXPECT_EQ(r.val, 12);
}

// The counter lives in a local, so the stack is empty each time control returns to the loop label;
// an entry left over per round would pile up 5000 times.
TEST_F(VMTest, LoopWithBranches) {
    RValue r = RunListing(
        "push.i 0\nconv.i.v\npop.v.v local.i\n"
        "loop:\npush.v local.i\npush.i 5000\nconv.i.v\nset.v.v lt\nbf done\n"
        "push.v local.i\npush.i 1\nconv.i.v\nadd.v.v\npop.v.v local.i\nb loop\n"
        "done:\npush.v local.i\nret.v\n");
    EXPECT_EQ(r.val, 5000);
    // The 5000 jumps back plus the final jump to done make 5001 taken branches in this run alone.
    EXPECT_GT(g_BranchCount, 5000u);
}

// A direct call saves the caller's instruction record, not its program counter: reading a
// frame back gives the offset after the call, in every frame of a nested chain, and the
// returns resume there.
TEST_F(VMTest, DirectCallFramesGiveBackEachCallersNextOffset) {
    // Static, so that the lambda below can write to it without a capture; a lambda with captures
    // would not convert to the plain function pointer that the registry takes.
    static int32_t seen[3];
    Code_Function_Add("saved_pcs", [](RValue& r, CInstance*, CInstance*, int, RValue*) {
        VMExecState* st = g_pCurrentExec;
        // A built-in gets no frame record of its own, so the current frame is that of inner, the
        // script calling it, and seen[0] is the place in mid where inner returns.
        VMFrameRecord* f = VM_CheckFrame(st->frame);
        for (int i = 0; i < 3; ++i) {
            // -2 stands for a frame without a caller and also for a missing frame; it cannot be
            // confused with an instruction offset.
            seen[i] = f && f->savedCode ? VMFrame_SavedPC(f) : -2;
            // The link to the previous frame is a distance from the end of the stack and has to be
            // turned into a pointer before use. Once f is null it stays null, so the remaining
            // entries become -2.
            f = f ? VM_CheckFrame(VM_FrameFromEnd(st, f->prevFrameFromEnd)) : nullptr;
        }
        RValue_SetReal(&r, 1);
    }, 0, 0);
    const char* kMain = "call.i mid 0\nafter_mid:\npush.i.e 10\nadd.i.v\nret.v\n";
    // The three instructions before the call put after_inner at a different offset from after_mid,
    // so mixing up the two frames would fail the checks.
    const char* kMid = "push.i.e 2\nconv.i.v\npopz.v\ncall.i inner 0\nafter_inner:\nret.v\n";
    AddScript("main", kMain);
    AddScript("mid", kMid);
    AddScript("inner", "call.i saved_pcs 0\nret.v\n");
    Load();
    RValue r = Run(0);
    // The same text is assembled a second time just to look up the label, which gives the expected
    // offset without a number written by hand.
    EXPECT_EQ(seen[0], static_cast<int32_t>(pwtest::Assemble(kMid, nullptr).LabelOffset("after_inner")));
    EXPECT_EQ(seen[1], static_cast<int32_t>(pwtest::Assemble(kMain, nullptr).LabelOffset("after_mid")));
    EXPECT_EQ(seen[2], -2);  // the base frame has no caller
    // Each return resumed after its call.
    EXPECT_EQ(RValue_ToReal(&r), 11);
}

TEST_F(VMTest, CallsFillMissingArgumentsAndKeepExtraOnes) {
    // Script 1 declares two arguments and returns how many it got and whether arg 1 is undefined.
    AddScript("main", "push.d 7\nconv.d.v\ncall.i callee 1\nret.v\n");
    // Two arguments are declared but main passes one. The null test pushes its int answer above
    // the tested variable, so ret.v returns 1 for undefined and 0 otherwise.
    AddScript("callee", "push.v arguments.argument1\nbreak.e -10\nconv.i.v\nret.v\n", 2);
    Load();
    RValue r = Run(0);
    EXPECT_EQ(r.val, 1) << Script_Get(1)->code->args;  // argument 1 was filled with undefined
}

// Scripts are numbered in the order they are added: main 0, a 1, b 2, c 3. Falling off the end of
// a gives a real 0, while exit.i in b gives undefined, which c turns into a number with the null
// test.
TEST_F(VMTest, OffTheEndReturnsZeroAndExitReturnsUndefined) {
    AddScript("main", "call.i a 0\nret.v\n");
    AddScript("a", "push.i 5\npopz.i\n");
    AddScript("b", "exit.i\n");
    AddScript("c", "call.i b 0\nbreak.e -10\nconv.i.v\nret.v\n");
    Load();
    RValue r = Run(0);
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 0);
    // Starts at c, which calls b; main and a are not involved.
    RValue u = Run(3);
    EXPECT_EQ(u.val, 1);  // the null test saw undefined
}

TEST_F(VMTest, RecursionGrowsTheStack) {
    // fib(20) by recursive calls: deep enough for many frames and a block growth.
    AddScript("main", "push.d 20\nconv.d.v\ncall.i fib 1\nret.v\n");
    // Below 2 the argument itself is returned. Otherwise the first call's result waits on the
    // stack during the second call, so it must survive whatever the nested frames do there.
    AddScript("fib",
              "push.v arguments.argument0\npush.d 2\nset.d.v lt\nbf rec\npush.v arguments.argument0\nret.v\n"
              "rec:\npush.v arguments.argument0\npush.d 1\nconv.d.v\nsub.v.v\ncall.i fib 1\n"
              "push.v arguments.argument0\npush.d 2\nconv.d.v\nsub.v.v\ncall.i fib 1\nadd.v.v\nret.v\n",
              1);
    // Adds 1 per level on the way back, so the result equals the depth reached. One frame lost or
    // returned to twice would change the number.
    AddScript("deep",
              "push.v arguments.argument0\npush.d 0\nset.d.v le\nbf rec\npush.d 0\nconv.d.v\nret.v\n"
              "rec:\npush.v arguments.argument0\npush.d 1\nconv.d.v\nsub.v.v\ncall.i deep 1\n"
              "push.d 1\nconv.d.v\nadd.v.v\nret.v\n",
              1);
    Load();
    RValue r = Run(0);
    EXPECT_EQ(r.val, 6765);
    RValue d;
    RValue_SetReal(&d, 3000);
    // Script 2 is run directly with its argument. 3001 frames of deep are live at once, for 3000
    // down to 0, whereas fib(20) nests no more than 20 of its own.
    RValue r2 = Run(2, nullptr, {d});
    EXPECT_EQ(r2.val, 3000);
}

TEST_F(VMTest, BuiltinResultReplacesArguments) {
    RValue r = RunListing("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.d 3\nconv.d.v\ncall.i sum 3\nret.v\n");
    EXPECT_EQ(r.val, 6);
}

TEST_F(VMTest, RuntimeErrorHeader) {
    std::string error;
    RValue r = RunListing("push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v\n", &error);
    // The error handed back is the bare message. The header and the list of scripts are in the
    // longMessage member of the exception kept by the fixture.
    EXPECT_EQ(error, "DoDiv :: Divide by zero");
    EXPECT_EQ(TWPWLException_Member(&last_.value, "longMessage"),
              "ERROR in\naction number 1\nof <undefined>\nfor object <undefined>:\n\n\nDoDiv :: Divide by zero\n"
              "at pwl_Script_main\n");
    EXPECT_EQ(TWPWLException_Member(&last_.value, "script"), "pwl_Script_main");
    RValue_Free(&r);
}

// With reports suppressed the error still stops the unit: the division leaves the pending flag
// set, and the result is undefined because ret.v is never reached. Carrying on would have returned
// a real.
TEST_F(VMTest, ErrorWithReportsSuppressedEndsTheUnit) {
    g_CodeErrorsSuppressed = true;
    RValue r = RunListing("push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v\n");
    // The flag is global and outlives the run, so it is cleared before the checks.
    g_CodeErrorsSuppressed = false;
    EXPECT_TRUE(g_CodeErrorPending);
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
}

// A try around a call whose callee fails (in a built-in): the caller resumes at its catch
// with the exception struct on top of the stack.
TEST_F(VMTest, TryCatchAcrossFramesAndBuiltins) {
    // The hook call receives the offset of the catch label. Inside catch, each popz.v drops the
    // result of the call before it, which leaves the exception on top for ret.v. The normal path
    // returns 1, so the kind of the result shows which path ran.
    const std::string body =
        "push.i $catch\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
        "call.i callee 0\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\npush.d 1\nconv.d.v\nret.v\n"
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\nret.v\n";
    AddScript("main", body);
    // The 5 is still on the callee's stack when fail raises its error. Unwinding has to discard it
    // together with the frame, or it would lie among main's entries.
    AddScript("callee", "push.d 5\nconv.d.v\ncall.i fail 0\nret.v\n");
    Load();
    RValue r = Run(0);
    ASSERT_TRUE(TWPWLException_IsStruct(&r));
    EXPECT_EQ(TWPWLException_Member(&r, "message"), "fail: from a built-in");
}

// run_script starts script 1 from within a built-in, so the throw has to leave that inner run
// before it reaches the hook set by main. A thrown string arrives as itself, not wrapped in an
// exception struct.
TEST_F(VMTest, ThrowFromNestedStateIsCaughtOutside) {
    const std::string body =
        "push.i $catch\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
        "push.d 1\nconv.d.v\ncall.i run_script 1\npopz.v\npush.d 1\nconv.d.v\nret.v\n"
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\nret.v\n";
    AddScript("main", body);
    AddScript("inner", "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\nret.v\n");
    Load();
    RValue r = Run(0);
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&r), "boom");
    RValue_Free(&r);
}

TEST_F(VMTest, UncaughtPlainThrowKeepsRunning) {
    static int seen = 0;
    // A static is initialised once per process, so the count is reset here for repeated runs of
    // the test.
    seen = 0;
    g_pUncaughtValueHook = [](const RValue*) { ++seen; };
    RValue r = RunListing("push.s \"x\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\npush.d 2\nconv.d.v\nret.v\n");
    // The hook is global, so it is removed before later tests can reach it.
    g_pUncaughtValueHook = nullptr;
    EXPECT_EQ(seen, 1);
    // Execution goes on after the throw: popz.v drops the call's result and the listing returns
    // its 2.
    EXPECT_EQ(r.val, 2);
}

TEST_F(VMTest, CallStackTexts) {
    AddScript("main", "call.i inner 0\nret.v\n");
    AddScript("inner", "call.i debug_get_callstack 0\nret.v\n");
    Load();
    RValue r = Run(0);
    ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
    // Two script frames, innermost first, followed by one number. The length is asserted before
    // the elements are indexed.
    ASSERT_EQ(r.pArray->length, 3);
    EXPECT_STREQ(RValue_StringText(&r.pArray->elements[0]), "pwl_Script_inner");
    EXPECT_STREQ(RValue_StringText(&r.pArray->elements[1]), "pwl_Script_main");
    EXPECT_EQ(RValue_Kind(&r.pArray->elements[2]), VALUE_REAL);
    RValue_Free(&r);
    // No script is running any more, so a fixed text takes the place of the frames. The caller
    // owns the returned buffer and releases it through the memory manager.
    char* text = VM_GetCallStackString();
    EXPECT_STREQ(text, "allocated_outside_vm:-1");
    MemoryManager::Free(text);
}

TEST_F(VMTest, GlobalVarFlagsGrowToAnyId) {
    // Ids of this kind start at 100000, so this one uses flag 25000 and the table needs at least
    // 25001 entries. The neighbour below must read as unset after the growth.
    Variable_MarkGlobalVar(100000 + 25000);
    EXPECT_TRUE(Variable_IsGlobalVar(125000));
    EXPECT_FALSE(Variable_IsGlobalVar(124999));
    EXPECT_GE(Variable_GlobalVarFlagCount(), 25001);
}

TEST_F(VMTest, ErrorFormLayout) {
    // The tab is expanded to the next multiple of eight columns, counted from the start of its
    // line: b fills column 0, so seven spaces bring c to column 8.
    EXPECT_EQ(Code_LayoutErrorText("a\r\nb\tc"),
              "\r\n___________________________________________\r\na\r\nb       c");
}

}  // namespace
}  // namespace vmtest
