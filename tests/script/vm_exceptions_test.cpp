// Try, catch and finally across frames and nested VM states, rethrow, stack growth inside a
// try, native recursion, and the uncaught-exception exit.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "core/switches.h"
#include "script/builtin_support.h"
#include "script/builtins_type.h"
#include "script/script_objects.h"
#include "script/vm_uncaught.h"
#include "script/vm_unwind.h"

#include "vm_fixture.h"

namespace vmtest {
namespace {

// A try with a catch block (`catchLabel`) and no finally. Arguments: catch, finally; the
// last argument is pushed first.
std::string HookCatch(const std::string& catchLabel) {
    return "push.i -1\nconv.i.v\npush.i $" + catchLabel + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n";
}
std::string HookFinally(const std::string& finallyLabel) {
    return "push.i $" + finallyLabel + "\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n";
}
const char* kUnhook = "call.i @@try_unhook@@ 0\npopz.v\n";
const char* kFinishCatch = "call.i @@finish_catch@@ 0\npopz.v\n";

std::string Message(const RValue& v) { return TWPWLException_Member(&v, "message"); }

TEST_F(VMTest, FinallyRunsThenUnwindingGoesOnToTheOuterCatch) {
    AddScript("main", HookCatch("outer") + HookFinally("fin") +
                          "call.i fail 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
                          "fin:\npop.v.v local.seen\n" + kUnhook +
                          "push.d 1\nconv.d.v\npop.v.v local.ranFinally\n"
                          "call.i @@finish_finally@@ 0\npopz.v\npush.d -1\nconv.d.v\nret.v\n"
                          "outer:\npopz.v\n" + kUnhook + kFinishCatch +
                          "push.v local.ranFinally\nret.v\n");
    Load();
    RValue r = Run(0);
    EXPECT_EQ(r.val, 1);
}

TEST_F(VMTest, FinallyInACalleeRunsBeforeTheCallersCatch) {
    AddScript("main", HookCatch("c") + "call.i callee 0\nret.v\nc:\npopz.v\n" + kUnhook + kFinishCatch +
                          "push.g.v global.trace\nret.v\n");
    AddScript("callee", "push.s \"a\"\nconv.s.v\npop.v.v global.trace\n" + HookFinally("f") +
                            "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\nexit.i\n"
                            "f:\npopz.v\n" + kUnhook +
                            "push.g.v global.trace\npush.s \"f\"\nconv.s.v\nadd.v.v\npop.v.v global.trace\n"
                            "call.i @@finish_finally@@ 0\npopz.v\nexit.i\n");
    Load();
    RValue r = Run(0);
    EXPECT_EQ(RValue_Kind(&r), VALUE_STRING);
    if (RValue_Kind(&r) == VALUE_STRING) {
        EXPECT_STREQ(RValue_StringText(&r), "af");
    }
    RValue_Free(&r);
}

TEST_F(VMTest, RethrowFromACatchReachesTheOuterTry) {
    AddScript("main", HookCatch("outer") + "call.i middle 0\nret.v\nouter:\n" + kUnhook + kFinishCatch + "ret.v\n");
    AddScript("middle", HookCatch("inner") + "call.i fail 0\nret.v\ninner:\npop.v.v local.e\n" + kUnhook +
                            kFinishCatch + "push.v local.e\ncall.i @@throw@@ 1\npopz.v\nexit.i\n");
    Load();
    RValue r = Run(0);
    ASSERT_TRUE(TWPWLException_IsStruct(&r));
    EXPECT_EQ(Message(r), "fail: from a built-in");
    RValue_Free(&r);
}

TEST_F(VMTest, CatchResumesAtTheTryDepthAfterTheStackGrew) {
    // A sentinel below the try; the callee recurses deep enough to move the stack block
    // several times and fails at the bottom. The catch sees the sentinel under the value.
    AddScript("main", "push.d 42\nconv.d.v\n" + HookCatch("c") +
                          "push.d 3000\nconv.d.v\ncall.i deep 1\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
                          "c:\npop.v.v local.e\n" + kUnhook + kFinishCatch + "ret.v\n");
    AddScript("deep",
              "push.v arguments.argument0\npush.d 0\nset.d.v le\nbf rec\ncall.i fail 0\nret.v\n"
              "rec:\npush.v arguments.argument0\npush.d 1\nconv.d.v\nsub.v.v\ncall.i deep 1\nret.v\n",
              1);
    Load();
    RValue r = Run(0);
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 42);
}

TEST_F(VMTest, ACaughtErrorOfABuiltInReleasesItsArguments) {
    // The text arguments of the failing call are still on the stack when the catch resumes:
    // a leak here shows in the sanitizer build.
    Code_Function_Add("fail_with", Fail, 2, 0);
    AddScript("main", HookCatch("c") +
                          "push.s \"first argument text\"\nconv.s.v\npush.s \"second argument text\"\nconv.s.v\n"
                          "call.i fail_with 2\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
                          "c:\npop.v.v local.e\n" + kUnhook + kFinishCatch + "push.d 1\nconv.d.v\nret.v\n");
    Load();
    RValue r = Run(0);
    EXPECT_EQ(r.val, 1);
}

// Test built-ins that reach a function through a value: a method made of a function index, and
// a call of a function index with the rest of the arguments (as script_execute, method_call
// and the callbacks of the array built-ins do).
void MethodOf(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    CScriptRef* m = Method_CreateForBuiltin(static_cast<int>(RValue_ToReal(&args[0])));
    if (m) Builtin_SetObject(r, m);
}
void CallByIndex(RValue& r, CInstance* s, CInstance* o, int argc, RValue* args) {
    VM_CallFunction(static_cast<int>(RValue_ToReal(&args[0])), reinterpret_cast<TWObjectBase*>(s),
                    reinterpret_cast<TWObjectBase*>(o), &r, argc - 1, args + 1);
}

// The intrinsics that move control, called in every form game code has: directly, as a
// function value (an index, a method made of one) and through a built-in that calls an index.
// Only the direct call of the try hook arms a try: reached any other way its offsets (here a
// catch that answers 99) are not ones a compiler chose, nor the stack one it stands on, and
// the hook answers with its error. Throw, unhook and the ends of a catch or finally act on
// the tries the code armed itself, however they are called.
TEST_F(VMTest, OnlyADirectCallOfTheTryHookArmsATry) {
    Code_Function_Add("method_of", MethodOf, 1, 0);
    Code_Function_Add("call_by_index", CallByIndex, -1, 0);
    auto index = [](const char* name) {
        int i = -1;
        EXPECT_TRUE(Code_Function_Find(name, &i)) << name;
        return std::to_string(i);
    };
    enum class Form { Direct, IndexValue, MethodValue, BuiltinByIndex };
    // A call of `name` with the arguments `args` pushed (the last first) in the form.
    auto call = [&](Form form, const char* name, const std::string& args, int argc) {
        const std::string n = std::to_string(argc);
        switch (form) {
        case Form::Direct: return args + "call.i " + name + " " + n + "\n";
        case Form::IndexValue:
            return args + "push.i -1\nconv.i.v\npush.i " + index(name) + "\nconv.i.v\ncallv.v " + n + "\n";
        case Form::MethodValue:
            return args + "push.i -1\nconv.i.v\npush.i " + index(name) + "\nconv.i.v\ncall.i method_of 1\ncallv.v " + n + "\n";
        case Form::BuiltinByIndex:
            return args + "push.i " + index(name) + "\nconv.i.v\ncall.i call_by_index " + std::to_string(argc + 1) + "\n";
        }
        return std::string();
    };
    const char* kHookError = "@@try_hook@@ arms a try only when the code it guards calls it";
    const Form forms[] = {Form::Direct, Form::IndexValue, Form::MethodValue, Form::BuiltinByIndex};
    for (Form form : forms) {
        const std::string f = std::to_string(static_cast<int>(form));
        // The hook in the form, then a throw: the catch answers 99.
        AddScript("hook" + f, call(form, "@@try_hook@@", "push.i -1\nconv.i.v\npush.i $c\nconv.i.v\n", 2) +
                                  "popz.v\npush.d 1\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
                                  "c:\npopz.v\n" + kUnhook + kFinishCatch + "push.d 99\nconv.d.v\nret.v\n");
        // A direct try, then throw in the form: the catch answers what was thrown.
        AddScript("throw" + f, HookCatch("c") + call(form, "@@throw@@", "push.d 7\nconv.d.v\n", 1) +
                                   "popz.v\npush.d 0\nconv.d.v\nret.v\nc:\n" + kUnhook + kFinishCatch + "ret.v\n");
        // A direct try dropped by unhook in the form: the throw after it is nobody's.
        AddScript("unhook" + f, HookCatch("c") + call(form, "@@try_unhook@@", "", 0) +
                                    "popz.v\ncall.i fail 0\npopz.v\npush.d 0\nconv.d.v\nret.v\nc:\npopz.v\n"
                                    "push.d 5\nconv.d.v\nret.v\n");
        // A catch ended, and a finally with nothing pending ended, in the form.
        AddScript("finish" + f, HookCatch("c") + "call.i fail 0\npopz.v\npush.d 0\nconv.d.v\nret.v\nc:\npopz.v\n" +
                                    kUnhook + call(form, "@@finish_catch@@", "", 0) + "popz.v\n" +
                                    call(form, "@@finish_finally@@", "", 0) + "popz.v\npush.d 3\nconv.d.v\nret.v\n");
    }
    Load();
    for (int k = 0; k < 4; ++k) {
        const Form form = forms[k];
        SCOPED_TRACE(k);
        std::string error;
        RValue r = Run(4 * k, &error);
        if (form == Form::Direct) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(r.val, 99);
        } else {
            EXPECT_EQ(error, kHookError) << "the catch answered " << r.val;
        }
        RValue_Free(&r);
        r = Run(4 * k + 1);
        EXPECT_EQ(r.val, 7);
        RValue_Free(&r);
        error.clear();
        r = Run(4 * k + 2, &error);
        EXPECT_EQ(error, "fail: from a built-in");
        RValue_Free(&r);
        r = Run(4 * k + 3);
        EXPECT_EQ(r.val, 3);
        EXPECT_FALSE(g_JSThrowPending);
        RValue_Free(&r);
    }
}

// The tries game code makes, reached through every way a script is called: a function value
// (callv), a built-in that runs a script (as script_execute does), and a throw that crosses
// either on its way to the caller's catch; the inner script nests a finally in a catch. The
// direct hook calls of all of them arm their tries.
TEST_F(VMTest, TriesInScriptsReachedThroughFunctionValuesAndBuiltInsArmAndCatch) {
    const std::string inner = HookCatch("outer") + HookFinally("fin") +
                              "push.d 5\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
                              "fin:\npopz.v\n" + kUnhook +
                              "call.i @@finish_finally@@ 0\npopz.v\npush.d -1\nconv.d.v\nret.v\n"
                              "outer:\npop.v.v local.e\n" + kUnhook + kFinishCatch +
                              "push.v local.e\npush.d 36\nconv.d.v\nadd.v.v\nret.v\n";
    const std::string catchReturns = std::string("c:\npop.v.v local.e\n") + kUnhook + kFinishCatch + "push.v local.e\nret.v\n";
    AddScript("by_value", "call.i @@This@@ 0\npush.d 100001\nconv.d.v\ncallv.v 0\nret.v\n");     // 0
    AddScript("inner", inner);                                                                  // 1
    AddScript("by_builtin", "push.d 1\nconv.d.v\ncall.i run_script 1\nret.v\n");                 // 2
    AddScript("across_builtin", HookCatch("c") + "push.d 4\nconv.d.v\ncall.i run_script 1\nret.v\n" + catchReturns);  // 3
    AddScript("thrower", "push.d 9\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\npush.d 0\nconv.d.v\nret.v\n");  // 4
    AddScript("across_value", HookCatch("c") + "call.i @@This@@ 0\npush.d 100004\nconv.d.v\ncallv.v 0\nret.v\n" +
                                  catchReturns);                                                // 5
    Load();
    struct Case {
        int script;
        double expected;
    };
    for (const Case c : {Case{0, 41}, Case{1, 41}, Case{2, 41}, Case{3, 9}, Case{5, 9}}) {
        SCOPED_TRACE(c.script);
        std::string error;
        RValue r = Run(c.script, &error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(RValue_ToReal(&r), c.expected);
        EXPECT_FALSE(g_JSThrowPending);
        RValue_Free(&r);
    }
}

TEST_F(VMTest, NoHandlerLeavesTheErrorToTheCaller) {
    std::string error;
    AddScript("main", "call.i callee 0\nret.v\n");
    AddScript("callee", "push.d 1\nconv.d.v\npop.v.v local.x\ncall.i fail 0\nret.v\n");
    Load();
    RValue r = Run(0, &error);
    EXPECT_EQ(error, "fail: from a built-in");
    // Two frames were running: the report names both, innermost first.
    RValue* trace = Struct_FindMember(last_.value.pObj, "stacktrace");
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(RValue_Kind(trace), VALUE_ARRAY);
    EXPECT_EQ(trace->pArray->length, 2);
    RValue_Free(&r);
}

TEST_F(VMTest, UncaughtErrorExitsWithOne) {
    AddScript("main", "call.i fail 0\nret.v\n");
    Load();
    EXPECT_EXIT(
        {
            try {
                Run(0, nullptr);
            } catch (...) {
            }
            VM_HandleUncaughtException(&last_.value);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(VMTest, UncaughtErrorWithAHandlerExitsWithItsResult) {
    AddScript("main", "call.i fail 0\nret.v\n");
    AddScript("handler", "push.d 7\nconv.d.v\nret.v\n", 1);
    Load();
    std::string error;
    Run(0, &error);
    ASSERT_FALSE(error.empty());
    EXPECT_EXIT(
        {
            RValue_SetReal(&g_UnhandledExceptionHandler, CODE_FUNCTION_SCRIPT_BASE + 1);
            VM_HandleUncaughtException(&last_.value);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST_F(VMTest, UncaughtErrorLeavesThroughTheExitHookWithItsCode) {
    AddScript("main", "call.i fail 0\nret.v\n");
    Load();
    std::string error;
    Run(0, &error);
    ASSERT_FALSE(error.empty());
    EXPECT_EXIT(
        {
            VM_SetUncaughtExitHook([](int code) {
                std::fprintf(stderr, "released before exit %d\n", code);
                std::exit(40 + code);
            });
            VM_HandleUncaughtException(&last_.value);
        },
        ::testing::ExitedWithCode(41), "released before exit 1");
}

// The handler and the pending thrown value point into the collected heap, which is freed
// after the machine ends: they must not outlive it.
TEST_F(VMTest, TermDropsTheValuesTheMachineHolds) {
    RValue made = RunListing("call.i new_struct 0\nret.v\n");
    ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
    RValue_Copy(&g_UnhandledExceptionHandler, &made);
    RValue_Copy(&g_JSPendingValue, &made);
    RValue_Free(&made);
    VM_Term();
    EXPECT_EQ(RValue_Kind(&g_UnhandledExceptionHandler), VALUE_UNDEFINED);
    EXPECT_EQ(RValue_Kind(&g_JSPendingValue), VALUE_UNDEFINED);
}

// Shows dialogs and the error console on stderr, where a death test looks.
struct StderrDialogs : IErrorDialogProvider {
    int ShowErrorForm(const char* text, bool) override {
        std::fprintf(stderr, "form: %s\n", text);
        return 1;
    }
    void ShowMessageBox(const char* caption, const char* text) override {
        std::fprintf(stderr, "box: %s %s\n", caption, text);
    }
};
struct StderrConsole : tagIConsole {
    void Output(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
    }
};

// script -> built-in -> script -> ... without end: the depth guard reports and exits.
TEST_F(VMTest, NativeRecursionEndsInTheStackOverflowReport) {
    AddScript("main", "push.d 0\nconv.d.v\ncall.i run_script 1\nret.v\n");
    Load();
    EXPECT_EXIT(
        {
            static StderrDialogs dialogs;
            Code_SetErrorDialogProvider(&dialogs);
            g_CommandLine.headless = false;
            Run(0, nullptr);
        },
        ::testing::ExitedWithCode(1), "box: Stack overflow\\.\\.\\. pwl_Script_main");
}

TEST_F(VMTest, NativeRecursionHeadlessReportsTheRuntimeError) {
    AddScript("main", "push.d 0\nconv.d.v\ncall.i run_script 1\nret.v\n");
    Load();
    EXPECT_EXIT(
        {
            static StderrConsole console;
            g_ErrorConsole = &console;
            g_CommandLine.headless = true;
            Run(0, nullptr);
        },
        ::testing::ExitedWithCode(1), "Stack overflow detected - pwl_Script_main");
}

// A "#line" directive renumbers the lines after it and names their file: the error report,
// the exception's "script" and "line", its stack lines and "debug_get_callstack" all follow it.
TEST_F(VMTest, LineDirectivesNumberEveryReportOfACodePosition) {
    const char* mainListing = "l1:\nl2:\nl3:\ncall.i debug_get_callstack 0\npop.v.v self.stack\nl4:\ncall.i callee 0\nret.v\n";
    const char* mainSource = "a = 1\n#line other.txt 10\nstack = debug_get_callstack()\ncallee()\n";
    const char* calleeListing = "c1:\nc2:\nc3:\ncall.i fail 0\nret.v\n";
    const char* calleeSource = "// helpers\n#line lib.txt 40\nfail()\n";
    AddScript("main", mainListing);
    AddScript("callee", calleeListing);
    Load();
    std::vector<int32_t> mainLines, calleeLines;
    AttachLines(0, mainListing, {"l1", "l2", "l3", "l4"}, mainSource, &mainLines);
    AttachLines(1, calleeListing, {"c1", "c2", "c3"}, calleeSource, &calleeLines);
    CCode* main = Script_Get(0)->code;
    EXPECT_EQ(VM_LineOf(main->debugInfo, mainSource, 0), 11);
    EXPECT_EQ(VM_LineOf(main->debugInfo, mainSource, -1), -1);  // before the first entry

    std::string error;
    Run(0, &error);
    EXPECT_EQ(error, "fail: from a built-in");
    EXPECT_EQ(TWPWLException_Member(&last_.value, "script"), "lib.txt");
    RValue* line = Struct_FindMember(last_.value.pObj, "line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->val, 41);
    const std::string report = TWPWLException_Member(&last_.value, "longMessage");
    EXPECT_NE(report.find("\n at lib.txt (line 41) - fail()\n"), std::string::npos) << report;
    RValue* trace = Struct_FindMember(last_.value.pObj, "stacktrace");
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(RValue_Kind(trace), VALUE_ARRAY);
    ASSERT_EQ(trace->pArray->length, 2);
    EXPECT_STREQ(RValue_StringText(&trace->pArray->elements[0]), "lib.txt (line 41)");
    EXPECT_STREQ(RValue_StringText(&trace->pArray->elements[1]), "other.txt (line 12) - callee()");

    RValue* stack = Struct_FindMember(self_, "stack");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(RValue_Kind(stack), VALUE_ARRAY);
    ASSERT_GE(stack->pArray->length, 1);
    EXPECT_STREQ(RValue_StringText(&stack->pArray->elements[0]), "pwl_Script_main:11");
}

// The report's action number is the running action's index + 1; only a source name from the
// debug information ("#line" naming an object event) replaces it by its trailing number. The
// code unit's own name never does.
TEST_F(VMTest, ActionNumberIsTheActionIndexUnlessTheDebugInformationNamesOne) {
    struct Case {
        const char* name;
        const char* source;  // null: no debug information
        std::vector<std::string> labels;
        int actionIndex;
        int expected;
    };
    const char* listing = "l1:\nl2:\nl3:\ncall.i fail 0\nret.v\n";
    const Case cases[] = {
        {"no debug information", nullptr, {}, 0, 1},
        {"the running action", nullptr, {}, 4, 5},
        {"debug information without a directive", "fail()\n", {"l1"}, 0, 1},
        {"a directive naming an object event", "x = 0\n#line pwl_Object_ctl_Step_7 1\nfail()\n", {"l1", "l2", "l3"}, 0, 7},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int code = writer_.AddCode("pwl_Object_ctl" + std::to_string(i) + "_Alarm_3", listing);
        writer_.AddScript("case" + std::to_string(i), code);
    }
    Load();
    std::vector<std::vector<int32_t>> records(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        if (c.source) AttachLines(static_cast<int>(i), listing, c.labels, c.source, &records[i]);
        g_CodeErrorContext.actionIndex = c.actionIndex;
        std::string error;
        Run(static_cast<int>(i), &error);
        g_CodeErrorContext.actionIndex = 0;
        EXPECT_EQ(error, "fail: from a built-in") << c.name;
        const std::string report = TWPWLException_Member(&last_.value, "longMessage");
        EXPECT_EQ(report.rfind("ERROR in\naction number " + std::to_string(c.expected) + "\n", 0), 0u)
            << c.name << "\n" << report;
    }
}


// Runs script args[0] with the other arguments, in a machine state of its own.
void RunScriptWith(RValue& r, CInstance* s, CInstance* o, int argc, RValue* args) {
    VM_CallFunction(CODE_FUNCTION_SCRIPT_BASE + static_cast<int>(RValue_ToReal(&args[0])), reinterpret_cast<TWObjectBase*>(s),
                    reinterpret_cast<TWObjectBase*>(o), &r, argc - 1, args + 1);
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) text->replace(at, from.size(), to);
}

// Main scripts given a text (argument0) and an array (argument1) that hold copies of them on
// their stacks when an error leaves their frames; CALLEE names the case's second script,
// INDEX its script number.
struct StackCase {
    const char* name;
    std::string main;
    std::string callee;
};
const std::string kFailsWithTemporaries =
    "push.v arguments.argument0\npush.v arguments.argument1\npush.i 4\ncall.i fail 0\nret.v\n";

class VMStackReleaseTest : public VMTest {
protected:
    // Runs every case; an error escapes (`escapes`) or a try catches it and the script returns
    // the text. Afterwards only this test holds the text and the array.
    void ExpectEveryCopyReleased(const std::vector<StackCase>& cases, bool escapes) {
        LoadCases(cases);
        RunCases(cases, escapes, 1);
    }
    void LoadCases(const std::vector<StackCase>& cases) {
        Code_Function_Add("run_with", RunScriptWith, -1, 0);
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string main = cases[i].main, callee = cases[i].callee;
            for (std::string* text : {&main, &callee}) {
                ReplaceAll(text, "CALLEE", "callee" + std::to_string(i));
                ReplaceAll(text, "INDEX", std::to_string(2 * i + 1));
            }
            AddScript("main" + std::to_string(i), main, 2);
            AddScript("callee" + std::to_string(i), callee, 2);
        }
        Load();
    }
    // Later runs find the code as the first left it: what they release must not change.
    void RunCases(const std::vector<StackCase>& cases, bool escapes, int runs) {
        for (int run = 0; run < runs; ++run)
            for (size_t i = 0; i < cases.size(); ++i) {
                RValue text;
                RValue_SetUndefined(&text);
                RValue_SetString(&text, "held");
                RValue array;
                RValue_SetUndefined(&array);
                Array_MakeNew(&array, nullptr)->Resize(2);
                std::vector<RValue> args(2);
                RValue_CopyConstruct(&args[0], &text);
                RValue_CopyConstruct(&args[1], &array);
                std::string error;
                RValue r = Run(static_cast<int>(2 * i), &error, args);
                EXPECT_EQ(error.empty(), !escapes) << cases[i].name << ": " << error;
                if (!escapes) {
                    EXPECT_TRUE(RValue_Kind(&r) == VALUE_STRING && r.pRefString == text.pRefString) << cases[i].name;
                }
                RValue_Free(&r);
                EXPECT_EQ(text.pRefString->refCount.load(), 1) << cases[i].name;
                EXPECT_EQ(array.pArray->refCount, 1) << cases[i].name;
                RValue_Free(&text);
                RValue_Free(&array);
            }
    }
};

TEST_F(VMStackReleaseTest, AnEscapingErrorReleasesWhatEveryFrameHadOnItsStack) {
    ExpectEveryCopyReleased(
        {
            {"variables, a duplicate and a text of the failing frame",
             "push.v arguments.argument0\npush.v arguments.argument1\ndup.v 1\npush.v arguments.argument0\nconv.v.s\n"
             "push.i 4\ncall.i fail 0\nret.v\n",
             "exit.i\n"},
            {"the operands of the failing instruction and what lies below them",
             "push.v arguments.argument0\npush.v arguments.argument1\npush.v arguments.argument0\nadd.v.v\nret.v\n", "exit.i\n"},
            {"frames of script calls",
             "push.v arguments.argument1\npush.v arguments.argument0\npush.v arguments.argument1\ncall.i CALLEE 2\nret.v\n",
             kFailsWithTemporaries},
            {"a state of its own under a built-in",
             "push.v arguments.argument0\npush.v arguments.argument1\npush.v arguments.argument0\npush.d INDEX\nconv.d.v\n"
             "call.i run_with 3\nret.v\n",
             kFailsWithTemporaries},
            {"a with-block",
             "push.v arguments.argument0\ncall.i new_struct 0\npushenv struct end\nb:\npush.v arguments.argument0\n"
             "push.v arguments.argument1\ncall.i fail 0\npopz.v\npopz.v\npopz.v\npopenv b\nend:\npopz.v\nexit.i\n",
             "exit.i\n"},
            {"a catch block",
             HookCatch("c") + "call.i fail 0\npopz.v\nexit.i\nc:\npopz.v\n" + kUnhook + kFinishCatch + kFailsWithTemporaries,
             "exit.i\n"},
            {"a store of a value type it refuses",
             "push.v arguments.argument0\npush.v arguments.argument1\npush.d 1\nconv.d.v\npop.v.u local.x\nexit.i\n", "exit.i\n"},
            {"a unit with a return that never runs over a number",
             "push.v arguments.argument0\npush.v arguments.argument1\npush.i 1\nbt go\npush.i 0\nret.v\ngo:\ncall.i fail 0\nret.v\n",
             "exit.i\n"},
            // The texts joined and repeated here are made by the instructions (the leak check of
            // the sanitizer build sees them); the entries below them are released only where
            // the shape above them is known.
            {"texts made by typed add and mul",
             "push.v arguments.argument0\npush.s \"a\"\npush.s \"b\"\nadd.s.s\npush.i 2\npush.s \"c\"\nmul.s.i\n"
             "push.v arguments.argument0\nconv.v.s\npush.v arguments.argument0\nconv.v.s\nadd.s.s\n"
             "push.v arguments.argument1\ncall.i fail 0\nret.v\n",
             "exit.i\n"},
        },
        true);
}

TEST_F(VMStackReleaseTest, ACaughtErrorReleasesWhatTheLeftFramesPushedAfterTheTry) {
    // Each main script keeps one copy of the text from before its try and returns it.
    const std::string catches = "c:\npopz.v\n" + std::string(kUnhook) + kFinishCatch + "ret.v\n";
    ExpectEveryCopyReleased(
        {
            {"the catching frame", "push.v arguments.argument0\n" + HookCatch("c") + kFailsWithTemporaries + catches, "exit.i\n"},
            {"frames of script calls",
             "push.v arguments.argument0\n" + HookCatch("c") +
                 "push.v arguments.argument1\npush.v arguments.argument0\npush.v arguments.argument1\ncall.i CALLEE 2\n"
                 "popz.v\npopz.v\nret.v\n" + catches,
             kFailsWithTemporaries},
            {"a state of its own under a built-in, by a runtime error",
             "push.v arguments.argument0\n" + HookCatch("c") +
                 "push.v arguments.argument1\npush.v arguments.argument1\npush.v arguments.argument0\npush.d INDEX\nconv.d.v\n"
                 "call.i run_with 3\npopz.v\npopz.v\nret.v\n" + catches,
             kFailsWithTemporaries},
            {"a state of its own under a built-in, by a thrown value",
             "push.v arguments.argument0\n" + HookCatch("c") +
                 "push.v arguments.argument1\npush.v arguments.argument1\npush.v arguments.argument0\npush.d INDEX\nconv.d.v\n"
                 "call.i run_with 3\npopz.v\npopz.v\nret.v\n" + catches,
             "push.v arguments.argument0\npush.v arguments.argument1\npush.d 5\nconv.d.v\ncall.i @@throw@@ 1\nret.v\n"},
        },
        false);
}

TEST_F(VMStackReleaseTest, ANormalReturnReleasesWhatTheUnitLeftBelowItsResult) {
    // Each callee leaves copies of the text and the array (a variable, a typed text) under
    // the place of its result; the main scripts return the text.
    const std::string leaves = "push.v arguments.argument1\npush.v arguments.argument0\nconv.v.s\npush.v arguments.argument0\n";
    const std::string callsThenReturns =
        "push.v arguments.argument1\npush.v arguments.argument0\ncall.i CALLEE 2\npopz.v\npush.v arguments.argument0\nret.v\n";
    ExpectEveryCopyReleased(
        {
            {"a return with a value", callsThenReturns, leaves + "ret.v\n"},
            {"a return with a value below a try", callsThenReturns,
             HookCatch("c") + leaves + "ret.v\nc:\npopz.v\n" + kUnhook + kFinishCatch + "exit.i\n"},
            {"an exit", callsThenReturns, leaves + "exit.i\n"},
            {"the end of the code", callsThenReturns, leaves},
            {"a return of the unit run by itself", leaves + "ret.v\n", "exit.i\n"},
            {"a return of a unit run by a built-in",
             "push.v arguments.argument1\npush.v arguments.argument0\npush.d INDEX\nconv.d.v\ncall.i run_with 3\npopz.v\n"
             "push.v arguments.argument0\nret.v\n",
             leaves + "ret.v\n"},
        },
        false);
}


// Every catch site a game can write, each run several times: the second and later runs
// release exactly what the first did, and none of them works the shape of its code out again.
TEST_F(VMStackReleaseTest, CaughtErrorsWorkTheirCodeOutOnce) {
    const std::string catches = "c:\npopz.v\n" + std::string(kUnhook) + kFinishCatch + "ret.v\n";
    const std::string callsCallee =
        "push.v arguments.argument1\npush.v arguments.argument0\npush.v arguments.argument1\ncall.i CALLEE 2\n"
        "popz.v\npopz.v\nret.v\n";
    const std::vector<StackCase> cases = {
        {"a try inside a try",
         "push.v arguments.argument0\n" + HookCatch("o") + HookCatch("i") + kFailsWithTemporaries + "i:\npopz.v\n" +
             kUnhook + kFinishCatch + kUnhook + "ret.v\no:\npopz.v\n" + kUnhook + kFinishCatch + "ret.v\n",
         "exit.i\n"},
        {"a catch inside a with-block",
         "call.i new_struct 0\npushenv struct end\nb:\npush.v arguments.argument0\n" + HookCatch("c") +
             kFailsWithTemporaries + "c:\npopz.v\n" + kUnhook + kFinishCatch +
             "pop.v.v local.r\npopenv b\nend:\npush.v local.r\nret.v\n",
         "exit.i\n"},
        {"an error of a with-block in the try",
         "push.v arguments.argument0\n" + HookCatch("c") +
             "call.i new_struct 0\npushenv struct end\nb:\npush.v arguments.argument0\npush.v arguments.argument1\n"
             "call.i fail 0\npopz.v\npopz.v\npopz.v\npopenv b\nend:\nret.v\n" + catches,
         "exit.i\n"},
        {"a function called from a with-block",
         "push.v arguments.argument0\n" + HookCatch("c") +
             "call.i new_struct 0\npushenv struct end\nb:\npush.v arguments.argument1\npush.v arguments.argument0\n"
             "push.v arguments.argument1\ncall.i CALLEE 2\npopz.v\npopz.v\npopenv b\nend:\nret.v\n" + catches,
         kFailsWithTemporaries},
        {"a rethrow from the callee's catch",
         "push.v arguments.argument0\n" + HookCatch("c") + callsCallee + catches,
         "push.v arguments.argument0\n" + HookCatch("i") + kFailsWithTemporaries + "i:\npop.v.v local.e\n" + kUnhook +
             kFinishCatch + "push.v local.e\ncall.i @@throw@@ 1\npopz.v\nexit.i\n"},
        {"a finally of the callee",
         "push.v arguments.argument0\n" + HookCatch("c") + callsCallee + catches,
         "push.v arguments.argument0\n" + HookFinally("f") + kFailsWithTemporaries + "f:\npopz.v\n" + kUnhook +
             "call.i @@finish_finally@@ 0\npopz.v\nexit.i\n"},
    };
    LoadCases(cases);
    const int before = VM_UnwindAnalysisCount();
    RunCases(cases, false, 1);
    EXPECT_GT(VM_UnwindAnalysisCount(), before);
    const int again = VM_UnwindAnalysisCount();
    RunCases(cases, false, 4);
    EXPECT_EQ(VM_UnwindAnalysisCount(), again) << "each code unit is worked out once, whatever it catches";
}

// The instructions of a listing (its lines less its labels).
int InstructionsOf(const std::string& listing) {
    int count = 0;
    size_t start = 0;
    for (size_t end = listing.find('\n'); end != std::string::npos; start = end + 1, end = listing.find('\n', start))
        if (end > start && listing[end - 1] != ':') ++count;
    return count;
}

// A function holding thousands of values under its try, caught: working out the shape of each
// instruction costs what that instruction changes, not the depth of the stack, and the shapes
// kept share what lies below.
TEST_F(VMTest, CaughtErrorsWorkEachShapeOutInStepsNotInDepth) {
    struct Case {
        const char* what;
        int held;
        bool joins;  // each value chosen by a branch, the two ways joined
    };
    const Case cases[] = {
        {"2,000 values", 2000, false},
        {"8,000 values", 8000, false},
        {"2,000 values, each through a join", 2000, true},
        {"8,000 values, each through a join", 8000, true},
    };
    std::vector<std::string> bodies;
    for (const Case& c : cases) {
        std::string body = HookCatch("c");
        for (int k = 0; k < c.held; ++k) {
            const std::string n = std::to_string(k);
            if (c.joins)
                body += "push.i 0\nbf e" + n + "\npush.i " + n + "\nconv.i.v\nb j" + n + "\ne" + n + ":\npush.i " +
                        std::to_string(k + 1000000) + "\nconv.i.v\nj" + n + ":\n";
            else
                body += "push.i " + n + "\nconv.i.v\n";
        }
        body += "call.i fail 0\npopz.v\n";
        for (int k = 0; k < c.held; ++k) body += "popz.v\n";
        body += std::string(kUnhook) + "push.d 0\nconv.d.v\nret.v\nc:\npopz.v\n" + kUnhook + kFinishCatch +
                "push.d 1\nconv.d.v\nret.v\n";
        AddScript("main" + std::to_string(bodies.size()), body);
        bodies.push_back(body);
    }
    Load();
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const int before = VM_UnwindAnalysisCount();
        RValue r = Run(static_cast<int>(i));
        EXPECT_EQ(r.val, 1);
        RValue_Free(&r);
        ASSERT_EQ(VM_UnwindAnalysisCount(), before + 1);
        const vmshape::Work work = VM_UnwindLastWork();
        const long long instructions = InstructionsOf(bodies[i]);
        EXPECT_LE(work.worked, 16 * instructions) << "entries worked for " << instructions << " instructions";
        EXPECT_LE(work.kept, 4 * instructions) << "entries kept for " << instructions << " instructions";
    }
}

}  // namespace
}  // namespace vmtest
