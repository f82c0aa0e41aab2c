// Try, catch and finally across frames and nested VM states, rethrow, stack growth inside a
// try, native recursion, and the uncaught-exception exit.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/switches.h"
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
    AddScript("main", HookCatch("c") + "call.i callee 0\nret.v\nc:\n" + kUnhook + kFinishCatch +
                          "push.g.v global.trace\nret.v\n");
    AddScript("callee", "push.s \"a\"\nconv.s.v\npop.v.v global.trace\n" + HookFinally("f") +
                            "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\nexit.i\n"
                            "f:\npopz.v\n" + kUnhook +
                            "push.g.v global.trace\npush.s \"f\"\nconv.s.v\nadd.v.v\npop.v.v global.trace\n"
                            "call.i @@finish_finally@@ 0\npopz.v\nexit.i\n");
    Load();
    RValue r = Run(0);
    EXPECT_EQ(RValue_Kind(&r), VALUE_STRING);
    if (RValue_Kind(&r) == VALUE_STRING) EXPECT_STREQ(RValue_StringText(&r), "af");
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

}  // namespace
}  // namespace vmtest
