// Script calls and returns: the plain loop makes the common ones in line through each call
// site's cached callee; the debug loop always takes the general path. Both must leave the
// caller exactly as the general path does (its locals, arguments, self and stack), and a
// call site must follow the script table when it changes.
#include <new>
#include <ostream>
#include <string>

#include "script/builtins_type.h"
#include "script/script_objects.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

struct CallCase {
    const char* name;
    const char* main;
    const char* callee;
    uint16_t calleeArgs;
    double value;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class VMCalls : public VMTest, public ::testing::WithParamInterface<std::tuple<CallCase, bool>> {
protected:
    void TearDown() override {
        g_VMDebugMode = false;
        VMTest::TearDown();
    }
};

TEST_P(VMCalls, LeaveTheCallerAsItWas) {
    const CallCase& c = std::get<0>(GetParam());
    g_VMDebugMode = std::get<1>(GetParam());
    AddScript("main", c.main, 1);
    AddScript("callee", c.callee, c.calleeArgs);
    Load();
    RValue arg;
    RValue_SetReal(&arg, 100);
    // Twice: the first call fills the site, the second runs through it.
    for (int pass = 0; pass < 2; ++pass) {
        RValue r = Run(0, nullptr, {arg});
        ASSERT_EQ(RValue_Kind(&r), VALUE_REAL) << "pass " << pass;
        EXPECT_EQ(r.val, c.value) << "pass " << pass;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VMCalls,
    ::testing::Combine(
        ::testing::Values(
            CallCase{"CalleeMakesAndDropsLocals", "push.d 4\nconv.d.v\ncall.i callee 1\nret.v\n",
                     "push.v arguments.argument0\npop.v.v local.t\npush.l.v local.t\npush.i.e 1\nadd.i.v\nret.v\n", 1, 5},
            CallCase{"CallerLocalsSurviveTheCall",
                     "push.d 3\nconv.d.v\npop.v.v local.k\npush.d 4\nconv.d.v\ncall.i callee 1\n"
                     "push.l.v local.k\nadd.v.v\npush.l.v local.k\nadd.v.v\nret.v\n",
                     "push.d 7\nconv.d.v\npop.v.v local.k\npush.v arguments.argument0\nret.v\n", 1, 10},
            CallCase{"CallerArgumentsSurviveTheCall",
                     "push.d 4\nconv.d.v\ncall.i callee 1\npush.v arguments.argument0\nadd.v.v\nret.v\n",
                     "push.v arguments.argument0\npush.i.e 1\nadd.i.v\nret.v\n", 1, 105},
            CallCase{"TextArgumentsAreReleased",
                     "push.s \"abc\"\nconv.s.v\npush.s \"de\"\nconv.s.v\ncall.i callee 2\nret.v\n",
                     "push.d 6\nconv.d.v\nret.v\n", 2, 6},
            CallCase{"MoreArgumentsThanDeclared",
                     "push.d 30\nconv.d.v\npush.d 20\nconv.d.v\npush.d 10\nconv.d.v\ncall.i callee 3\nret.v\n",
                     "push.v arguments.argument2\npush.v arguments.argument0\nsub.v.v\nret.v\n", 1, 20},
            CallCase{"FewerArgumentsThanDeclared", "push.d 7\nconv.d.v\ncall.i callee 1\nret.v\n",
                     "push.v arguments.argument1\nbreak.e -10\nconv.i.v\nret.v\n", 2, 1},
            CallCase{"ReturnFromInsideAWithBlockRestoresSelf",
                     "push.d 2\nconv.d.v\npop.v.v self.x\ncall.i callee 0\npopz.v\npush.v self.x\nret.v\n",
                     "call.i new_struct 0\npushenv struct end\nbody:\npush.d 9\nconv.d.v\npop.v.v self.x\n"
                     "push.d 1\nconv.d.v\nret.v\npopenv body\nend:\npush.d 0\nconv.d.v\nret.v\n",
                     0, 2},
            CallCase{"CallAtTheEndOfTheCaller", "push.d 4\nconv.d.v\ncall.i callee 1\n",
                     "push.v arguments.argument0\npush.i.e 1\nsub.i.v\nret.v\n", 1, 3},
            CallCase{"CalleeFallsOffItsEnd", "call.i callee 0\npush.d 1\nconv.d.v\nadd.v.v\nret.v\n",
                     "push.i 5\npopz.i\n", 0, 1}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<CallCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Debug" : "_Plain");
    });

// A call site keeps its callee until the script table changes: a script prepared again gets
// a new code unit, here one that starts elsewhere in the same code, and the next call runs
// that one.
TEST_F(VMTest, DirectCallsFollowAScriptPreparedAgain) {
    const std::string callee = "push.d 1\nconv.d.v\nret.v\nsecond:\npush.v arguments.argument0\nret.v\n";
    AddScript("main", "push.d 5\nconv.d.v\ncall.i callee 1\nret.v\n");
    AddScript("callee", callee, 1);
    Load();
    RValue first = Run(0);
    EXPECT_EQ(first.val, 1);
    CScript* script = Script_Get(1);
    ASSERT_TRUE(script->Prepare());
    script->code->offset = static_cast<int>(pwtest::Assemble(callee, nullptr).LabelOffset("second"));
    RValue second = Run(0);
    EXPECT_EQ(second.val, 5);
}

// 1 when the running frame holds no saved prototype (the collector reads the field of every
// frame as a root), else 0.
void FramePrototypeIsNull(RValue& r, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&r, g_pCurrentExec->frame->savedPrototype == nullptr ? 1 : 0);
}

// A stack block comes back from the pool with whatever the last unit left in it; a frame of
// a call that is no constructor call must not keep those bytes as its saved prototype.
TEST_F(VMTest, CallFramesOfPlainCallsSaveNoPrototype) {
    Code_Function_Add("frame_prototype_is_null", FramePrototypeIsNull, 0, 0);
    std::string fill;
    for (int i = 0; i < 48; ++i) fill += "push.i 305419896\n";
    AddScript("fill", fill + "conv.i.v\nret.v\n");
    AddScript("main", "call.i callee 0\nret.v\n");
    AddScript("callee", "call.i frame_prototype_is_null 0\nret.v\n");
    Load();
    for (bool debug : {false, true}) {
        g_VMDebugMode = debug;
        RValue junk = Run(0);
        EXPECT_EQ(junk.val, 305419896);
        RValue r = Run(1);
        EXPECT_EQ(r.val, 1) << (debug ? "debug loop" : "plain loop");
    }
    g_VMDebugMode = false;
}

// A built-in that starts with its failure result (-1) and then runs out of memory.
void FailsToAllocate(RValue& r, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&r, -1);
    throw std::bad_alloc();
}

// An allocation failure inside a built-in ends at the built-in's edge: the call gives the
// failure result the built-in had set and the code goes on, from the instruction and from
// native code calling the built-in by index.
TEST_F(VMTest, AnAllocationFailureInABuiltinGivesItsFailureResult) {
    Code_Function_Add("fails_to_allocate", FailsToAllocate, 0, 0);
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("fails_to_allocate", &index));
    AddScript("main", "call.i fails_to_allocate 0\npush.d 1\nconv.d.v\nadd.v.v\nret.v\n");
    Load();
    for (bool debug : {false, true}) {
        g_VMDebugMode = debug;
        RValue r = Run(0);
        EXPECT_EQ(r.val, 0) << (debug ? "debug loop" : "plain loop");
    }
    g_VMDebugMode = false;
    RValue direct;
    RValue_SetUndefined(&direct);
    EXPECT_TRUE(VM_CallFunction(index, self_, self_, &direct, 0, nullptr));
    EXPECT_EQ(direct.val, -1);
}

// The argument count of the script running the call.
void RunningArgCount(RValue& r, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(&r, g_pCurrentExec->argCount); }

// A native function behind a method value: twice its first argument, -1 without one.
void TwiceTheFirst(TWObjectBase*, TWObjectBase*, RValue* result, int argc, RValue** args) {
    RValue_SetReal(result, argc > 0 ? 2 * RValue_ToReal(args[0]) : -1);
}

// Method values called from native code (`new`, sort comparators, the uncaught-exception
// handler) behave as the same values called from script code: a native method runs, a bound
// "this" is the scope the code's names fall back to, and the arguments are padded to the
// declared "length".
TEST_F(VMTest, MethodValuesCalledFromNativeCodeTakeTheFunctionObjectPath) {
    AddScript("scoped", "push.v localscope.x\nret.v\n");
    Code_Function_Add("running_arg_count", RunningArgCount, 0, 0);
    AddScript("counted", "call.i running_arg_count 0\nret.v\n");
    Load();
    struct Case {
        const char* name;
        int script;      // -1: a native method
        bool boundThis;  // a struct holding x = 42
        int length;      // declared "length", 0 for none
        double expected;
    };
    const Case cases[] = {
        {"native method", -1, false, 0, 8},
        {"bound this is the scope", 0, true, 0, 42},
        {"padded to the length", 1, false, 3, 3},
    };
    for (const Case& c : cases) {
        CScriptRef* method = nullptr;
        if (c.script < 0) {
            method = new CScriptRef(0, VALUE_UNSET);
            method->nativeMethod = reinterpret_cast<void*>(&TwiceTheFirst);
        } else {
            method = Method_CreateForScript(Script_Get(c.script), nullptr);
        }
        ASSERT_NE(method, nullptr) << c.name;
        if (c.boundThis) {
            TWObjectBase* scope = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
            TWObjectBase::AddReal(scope, "x", 42, 7);
            method->boundThis.pObj = scope;
            method->boundThis.flags = 0;
            method->boundThis.kind = VALUE_OBJECT;
        }
        if (c.length > 0) TWObjectBase::AddReal(method, "length", c.length, 0);
        RValue callee;
        callee.pObj = method;
        callee.flags = 0;
        callee.kind = VALUE_OBJECT;
        RValue four;
        RValue_SetReal(&four, 4);
        RValue* args[] = {&four};
        RValue result;
        RValue_SetUndefined(&result);
        try {
            Method_CallValue(self_, self_, &result, 1, &callee, args);
        } catch (const TWPWLException& e) {
            ADD_FAILURE() << c.name << ": " << e.message;
        }
        EXPECT_EQ(RValue_Kind(&result), VALUE_REAL) << c.name;
        EXPECT_EQ(result.val, c.expected) << c.name;
        RValue_Free(&result);
    }
}


// A native function behind a method value that raises a runtime error.
void FailingNative(RValue&, CInstance*, CInstance*, int, RValue*) { Code_RuntimeError("fail: %s", "from a method"); }

TEST_F(VMTest, AFailingNativeMethodCalledFromScriptCodeReleasesItsArguments) {
    // argument0 is the method, argument1 a text the script hands to it.
    AddScript("main", "push.v arguments.argument1\ncall.i @@This@@ 0\npush.v arguments.argument0\ncallv.v 1\nret.v\n", 2);
    Load();
    RValue text;
    RValue_SetUndefined(&text);
    RValue_SetString(&text, "held");
    std::vector<RValue> args(2);
    args[0].pObj = ScriptRef_CreateNative(FailingNative, "failing");
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    RValue_CopyConstruct(&args[1], &text);
    std::string error;
    RValue r = Run(0, &error, args);
    RValue_Free(&r);
    EXPECT_EQ(error, "fail: from a method");
    EXPECT_EQ(text.pRefString->refCount.load(), 1);  // only this test holds it now
    RValue_Free(&text);
}

// A built-in that declares two arguments and reads the second without looking at the count
// (as some engine built-ins do): the kind it finds there.
void KindOfSecond(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&r, argc * 100 + static_cast<int>(RValue_Kind(&args[1])));
}

// Game code that calls a built-in with fewer arguments than it declares: the built-in finds
// undefined where the missing ones would be (and the count it was called with), not what the
// code pushed before, whichever loop runs it; so does a call from native code by index.
TEST_F(VMTest, ABuiltInCalledWithFewerArgumentsThanItDeclaresReadsUndefined) {
    Code_Function_Add("kind_of_second", KindOfSecond, 2, 0);
    // Two longs below the argument that would read as an array value.
    AddScript("main", "push.l 8589934592\npush.l 64\npush.d 1\nconv.d.v\ncall.i kind_of_second 1\n"
                      "pop.v.v local.k\npopz.l\npopz.l\npush.v local.k\nret.v\n");
    Load();
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        g_VMDebugMode = debug;
        RValue r = Run(0);
        EXPECT_EQ(r.val, 100 + VALUE_UNDEFINED);
        RValue_Free(&r);
    }
    g_VMDebugMode = false;
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("kind_of_second", &index));
    RValue block[2];
    RValue_SetReal(&block[0], 1);
    block[1].v64 = 64;
    block[1].flags = 0;
    block[1].kind = VALUE_ARRAY;  // beyond the one argument given
    RValue result;
    RValue_SetUndefined(&result);
    ASSERT_TRUE(VM_CallFunction(index, self_, self_, &result, 1, block));
    EXPECT_EQ(result.val, 100 + VALUE_UNDEFINED);
}

}  // namespace
}  // namespace vmtest

