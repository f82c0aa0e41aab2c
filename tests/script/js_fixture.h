// Fixture of the object-model tests: the script fixture with the engine's own variable-name
// table behind the name hooks, the object model's ToNumber installed, and helpers that make
// plain objects, function objects and values.
#pragma once

#include <string>

#include "script/game_code.h"
#include "script/js_convert.h"
#include "script/js_function.h"
#include "script/js_intrinsics.h"
#include "script/js_object.h"
#include "script/variables.h"
#include "script/vm_exceptions.h"
#include "script_fixture.h"

namespace js_test {

using namespace script_test;

class JSTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        Code_Variable_Init(0, 0, 0);
        GameCode_SetVersion15(true);
        JS_InstallServices();
        g_JSObjectPrototype = nullptr;
        g_JSFunctionPrototype = nullptr;
    }
    void TearDown() override {
        RValue_Free(&g_JSPendingValue);
        RValue_SetUndefined(&g_JSPendingValue);
        g_JSThrowPending = false;
        RValue_Free(&g_UnhandledExceptionHandler);
        RValue_SetUndefined(&g_UnhandledExceptionHandler);
        ScriptTest::TearDown();
        Code_Variable_Term();
    }

    static RValue Obj(TWObjectBase* o) { return Object(o); }
    // Reads a property as [[Get]] sees it (a borrowed view).
    static RValue Get(TWObjectBase* o, const char* name) {
        RValue v;
        JS_Get(o, &v, name);
        return v;
    }
    static std::string Text(RValue v) {
        RValue out = Undefined();
        EXPECT_EQ(JS_ToString(&out, &v), 0);
        std::string s = RValue_Kind(&out) == VALUE_STRING ? RValue_StringText(&out) : "<not a string>";
        RValue_Free(&out);
        return s;
    }
    // A function object calling F (self and other as objects); with `length` declared.
    template <void (*F)(RValue*, TWObjectBase*, TWObjectBase*, int, RValue*)>
    static void Thunk(RValue& r, CInstance* s, CInstance* o, int argc, RValue* args) {
        F(&r, reinterpret_cast<TWObjectBase*>(s), reinterpret_cast<TWObjectBase*>(o), argc, args);
    }
    template <void (*F)(RValue*, TWObjectBase*, TWObjectBase*, int, RValue*)>
    static CScriptRef* Fn(int length = 0, bool constructible = false) {
        return JS_CreateBuiltinFunction(&Thunk<F>, length, constructible);
    }
    static CScriptRef* FnR(TRoutine fn, int length = 0) { return JS_CreateBuiltinFunction(fn, length, false); }
};

}  // namespace js_test
