// The object model inside running code: object-model instructions and error objects thrown
// by scripts and by intrinsics, caught, rethrown and left uncaught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "app/game_data.h"
#include "script/builtin_variables.h"
#include "script/function_registry.h"
#include "script/game_code.h"
#include "script/gc.h"
#include "script/js_intrinsics.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"
#include "support/bytecode_assembler.h"
#include "support/game_data_writer.h"

namespace {

struct CaptureConsole : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override {
        char buf[2048];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        text += buf;
    }
};

class JSVM : public ::testing::Test {
protected:
    void SetUp() override {
        Caddow_FreeGameData();
        Code_Function_Free();
        Variable_InitBuiltIns();
        Variable_InitGlobalVarFlags();
        VM_Init();
        g_ScriptHooks = ScriptHooks{};
        InitIntrinsicFunctions();
        if (!GlobalObject) GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        self_ = JS_NewPlainObject();
        g_CodeErrorsSuppressed = false;
        g_CodeErrorPending = false;
    }
    void TearDown() override {
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_FALSE(g_VMUnwinding);
        RValue_Free(&g_JSPendingValue);
        RValue_SetUndefined(&g_JSPendingValue);
        g_JSThrowPending = false;
        Caddow_FreeGameData();
        Code_Function_Free();
        Variable_FreeBuiltIns();
        GC_FreeAllObjects();
        GlobalObject = nullptr;
        g_ScriptHooks = ScriptHooks{};
    }
    // A listing whose CATCH placeholder becomes the offset of its "catch:" label.
    static std::string WithCatch(std::string body) {
        std::string probe = body;
        probe.replace(probe.find("CATCH"), 5, "0");
        const uint32_t offset = pwtest::Assemble(probe, nullptr).LabelOffset("catch");
        body.replace(body.find("CATCH"), 5, std::to_string(offset));
        return body;
    }
    void AddScript(const std::string& name, const std::string& listing) {
        int code = writer_.AddCode("pwl_Script_" + name, listing);
        writer_.AddScript(name, code);
    }
    RValue Run(const std::string& main, std::string* error = nullptr) {
        AddScript("main", main);
        file_ = writer_.Build();
        Caddow_SetGameImage(file_.data(), file_.size());
        RValue result;
        RValue_SetUndefined(&result);
        LoadStatus s = Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize());
        EXPECT_TRUE(s.ok) << s.message;
        s = Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize());
        EXPECT_TRUE(s.ok) << s.message;
        std::string prepError;
        EXPECT_TRUE(Script_Prepare(&prepError)) << prepError;
        CScript* script = nullptr;
        for (int i = 0; i < Script_Count(); ++i)
            if (Script_Get(i) && Script_Get(i)->name && (std::string(Script_Get(i)->name) == "pwl_Script_main" || std::string(Script_Get(i)->name) == "main"))
                script = Script_Get(i);
        if (!script || !script->code) return result;
        try {
            VM_Execute(script->code, self_, self_, &result, nullptr, 0, nullptr);
        } catch (const TWPWLException& e) {
            if (error) *error = e.message;
            else ADD_FAILURE() << "runtime error: " << e.message;
        }
        return result;
    }
    static std::string Member(const RValue& v, const char* name) {
        if (RValue_Kind(&v) != VALUE_OBJECT || !v.pObj) return "<not an object>";
        RValue m;
        JS_Get(v.pObj, &m, name);
        return RValue_Kind(&m) == VALUE_STRING ? RValue_StringText(&m) : "<none>";
    }

    pwtest::GameDataWriter writer_;
    pwtest::Bytes file_;
    TWObjectBase* self_ = nullptr;
};

TEST_F(JSVM, ObjectModelAddConcatenatesOrSums) {
    RValue r = Run("push.s \"a\"\nconv.s.v\npush.d 1.5\nconv.d.v\nadd.v.v 1\nret.v\n");
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&r), "a1.5");
    RValue_Free(&r);
}

TEST_F(JSVM, ObjectModelSumAndBitwise) {
    RValue r = Run("push.d 2\nconv.d.v\npush.s \"3\"\nconv.s.v\nsub.v.v 1\n"   // 2 - "3" = -1
                   "push.d 4294967297\nconv.d.v\nor.v.v 1\n"                 // -1 | 1 (ToInt32) = -1
                   "push.d 28\nconv.d.v\nshr.v.v 129\n"                      // >>> 28 = 15
                   "ret.v\n");
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 15);
}

TEST_F(JSVM, ObjectModelComparisons) {
    // Each test branches on its bool at once: a 4-byte entry left below later values would
    // leave them unaligned.
    RValue r = Run("push.s \"1\"\nconv.s.v\npush.d 1\nconv.d.v\nset.v.v ==\nbf fail\n"
                   "push.s \"x\"\nconv.s.v\npush.d 1\nconv.d.v\nset.v.v <\nbt fail\n"   // NaN: false
                   "push.s \"x\"\nconv.s.v\npush.d 1\nconv.d.v\nset.v.v >=\nbt fail\n"  // and false again
                   "push.s \"5\"\nconv.s.v\npush.d 5\nconv.d.v\nset.v.v !==\nbf fail\n"
                   "push.s \"ab\"\nconv.s.v\npush.s \"abc\"\nconv.s.v\nset.v.v <\nbf fail\n"
                   "push.d 1\nconv.d.v\nret.v\nfail:\npush.d 0\nconv.d.v\nret.v\n");
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 1);
}

TEST_F(JSVM, ReferenceErrorFromAnIntrinsicIsCaught) {
    const std::string main = WithCatch(
        "push.i CATCH\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
        "call.i @@new@@ 0\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\nret.v\n");
    RValue r = Run(main);
    EXPECT_EQ(Member(r, "name"), "ReferenceError");
    EXPECT_EQ(Member(r, "message"), "Trying to find a constructor which does not exist");
    EXPECT_NE(Member(r, "callstack").find("pwl_Script_main"), std::string::npos);
    EXPECT_FALSE(g_JSThrowPending);
    EXPECT_EQ(g_pUnwindTarget, nullptr);
}

TEST_F(JSVM, ErrorObjectRethrownToTheCaller) {
    // The callee catches its error and throws it again; the caller catches the same object.
    AddScript("inner", WithCatch(
        "push.i CATCH\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
        "call.i @@new@@ 0\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
        "call.i @@throw@@ 1\npopz.v\npush.d 0\nconv.d.v\nret.v\n"));
    const std::string main = WithCatch(
        "push.i CATCH\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
        "call.i inner 0\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\nret.v\n");
    RValue r = Run(main);
    EXPECT_EQ(Member(r, "name"), "ReferenceError");
    // Made inside the callee: its call stack names both frames.
    const std::string stack = Member(r, "callstack");
    EXPECT_NE(stack.find("pwl_Script_inner"), std::string::npos) << stack;
    EXPECT_NE(stack.find("pwl_Script_main"), std::string::npos) << stack;
}

TEST_F(JSVM, UncaughtErrorObjectGoesOnWithOneLine) {
    CaptureConsole capture;
    tagIConsole* saved = g_ErrorConsole;
    g_ErrorConsole = &capture;
    RValue r = Run("call.i @@new@@ 0\npopz.v\npush.d 2\nconv.d.v\nret.v\n");
    g_ErrorConsole = saved;
    EXPECT_EQ(r.val, 2);
    EXPECT_NE(capture.text.find("Trying to find a constructor which does not exist"), std::string::npos)
        << capture.text;
    EXPECT_EQ(std::count(capture.text.begin(), capture.text.end(), '\n'), 1) << capture.text;
}

}  // namespace
