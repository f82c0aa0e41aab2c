// Compiler intrinsics, function objects and error objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_capture.h"
#include "js_fixture.h"
#include "script/function_registry.h"
#include "script/js_error.h"

namespace {

using namespace js_test;

// Collects console lines.
class JSIntrinsics : public JSTest {
protected:
    void SetUp() override {
        JSTest::SetUp();
        // The base SetUp must run first, because it sets up the script fixture and the
        // variable-name table. An object is allocated just when the pointer is null, so a global
        // object that is already there is kept.
        if (!GlobalObject) GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    }
    void TearDown() override {
        // Dropping the pointer makes the next SetUp allocate a new global object; otherwise the
        // next test would go on with the one from this test.
        GlobalObject = nullptr;
        JSTest::TearDown();
    }
    // Runs an intrinsic the way the engine would, with `self` passed as both self and other. The
    // arguments belong to this call and are freed at its end, so a string passed in must not be
    // used afterwards. The result belongs to the caller.
    static RValue Call(void (*fn)(RValue*, TWObjectBase*, TWObjectBase*, int, RValue*), std::vector<RValue> args,
                       TWObjectBase* self = nullptr) {
        // `args` is held by reference and freed by the destructor, so the release happens after
        // the result has been copied out, on a normal return as well as when an exception leaves
        // the function.
        struct Release {
            std::vector<RValue>& args;
            ~Release() {
                for (RValue& a : args) RValue_Free(&a);
            }
        } release{args};  // also when the intrinsic reports
        // Starting from undefined lets a test tell that an intrinsic wrote no result: the value
        // then comes back as undefined.
        RValue r = Undefined();
        fn(&r, self, self, static_cast<int>(args.size()), args.data());
        return r;
    }
    static std::string TypeOf(RValue v) {
        RValue r = Call(F_Typeof, {v});
        // The text is copied into the std::string before the result that holds it is freed.
        std::string s = RValue_StringText(&r);
        RValue_Free(&r);
        return s;
    }
};

TEST_F(JSIntrinsics, RegisteredInOrderAsTheFamilysLastGroup) {
    // The table is emptied first so that the group's indices start at 0 and can be compared
    // directly with the positions in `names`.
    Code_Function_Free();
    InitIntrinsicFunctions();
    const char* names[] = {"@@NewPWLObject@@", "@@NewPWLArray@@", "@@This@@", "@@Global@@", "@@try_hook@@",
                           "@@try_unhook@@", "@@throw@@", "@@finish_catch@@", "@@finish_finally@@", "$PRINT", "$FAIL",
                           "$ERROR", "ERROR", "testFailed", "@@typeof@@", "@@new@@", "@@delete@@",
                           "exception_unhandled_handler", "@@instanceof@@", "@@Null@@", "@@NullObject@@", "@@Other@@",
                           "@@GetInstance@@", "@@GlobalScope@@", "@@NewObject@@", "@@NewProperty@@", "@@CopyStatic@@"};
    // Entry i belongs to names[i]: for example index 4, "@@try_hook@@", and index 18,
    // "@@instanceof@@", take 2. A 0 doesn't mean that the intrinsic ignores its arguments:
    // "@@NewProperty@@" is registered with 0 and is still given a setter and a getter below.
    const int counts[] = {0, 0, 0, 0, 2, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(Code_Function_Count(), 27);
    for (int i = 0; i < 27; ++i) {
        int index = -1;
        // A failed lookup has to end the test here, since `index` would still be -1 and the next
        // check would say nothing useful.
        ASSERT_TRUE(Code_Function_Find(names[i], &index)) << names[i];
        EXPECT_EQ(index, i) << names[i];
        EXPECT_EQ(Code_Function_GetArgCount(i), counts[i]) << names[i];
    }
    Code_Function_Free();
}

TEST_F(JSIntrinsics, TypeofNames) {
    RValue s = Str("x");
    EXPECT_EQ(TypeOf(Real(1)), "number");
    EXPECT_EQ(TypeOf(Int32(1)), "number");
    EXPECT_EQ(TypeOf(Int64(1)), "number");
    EXPECT_EQ(TypeOf(s), "string");
    EXPECT_EQ(TypeOf(Undefined()), "undefined");
    EXPECT_EQ(TypeOf(Unset()), "undefined");
    // An object value with a null pointer and the separate null kind below both answer "object",
    // while unset and undefined share "undefined". Arrays have a kind of their own and fall
    // through to "[[unknown]]".
    EXPECT_EQ(TypeOf(Object(nullptr)), "object");
    EXPECT_EQ(TypeOf(Object(JS_NewPlainObject())), "object");
    EXPECT_EQ(TypeOf(Object(FnR(F_Struct_DefaultToString))), "function");
    EXPECT_EQ(TypeOf(Kind(VALUE_NULL)), "object");
    EXPECT_EQ(TypeOf(Bool(1)), "boolean");
    EXPECT_EQ(TypeOf(Arr({})), "[[unknown]]");
}

// ---- new -------------------------------------------------------------------------------------------------

TWObjectBase* g_ConstructedSelf = nullptr;
// These globals keep their values from one test to the next, so a test that wants to prove a call
// took place must reset them or compare with an object made for that test.
TWObjectBase* g_ConstructedOther = nullptr;
double g_ConstructorArg = 0;
// Records how it was called and leaves a "made" member on self, so self must be a real object. The
// recorded argument is -1 when none was passed. The result of 99 is a decoy: after a `new` the
// tests expect the object, not this number.
void Constructor(RValue* r, TWObjectBase* self, TWObjectBase* other, int argc, RValue* args) {
    g_ConstructedSelf = self;
    g_ConstructedOther = other;
    g_ConstructorArg = argc > 0 ? args[0].val : -1;
    TWObjectBase::AddReal(self, "made", 1, 7);
    RValue_SetReal(r, 99);
}

TEST_F(JSIntrinsics, NewRunsTheConstructorOnAFreshObject) {
    CScriptRef* ctor = Fn<Constructor>(1);
    // Fn made this function with constructible = false, so the flag is set by hand. F_NewPWLObject
    // goes by this flag; without it the call is reported, as NewReportsWhatCannotBeConstructed
    // shows.
    ctor->flags |= OBJECT_FLAG_CONSTRUCTOR;
    TWObjectBase* proto = JS_NewPlainObject();
    ctor->constructPrototype = proto;
    TWObjectBase* caller = JS_NewPlainObject();
    // The first argument is the function and the rest are passed on, so Real(5) arrives as the
    // constructor's args[0] with argc 1.
    RValue r = Call(F_NewPWLObject, {Object(ctor), Real(5)}, caller);
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
    TWObjectBase* made = r.pObj;
    EXPECT_EQ(g_ConstructedSelf, made);
    EXPECT_EQ(g_ConstructedOther, caller);
    EXPECT_EQ(g_ConstructorArg, 5);
    EXPECT_EQ(made->prototype, proto);
    EXPECT_STREQ(made->className, "Object");
    // The member proves that the constructor wrote to the very object that came back, although it
    // answered 99.
    EXPECT_EQ(Get(made, "made").val, 1);
    // instanceof sees the new object through the function's prototype slot.
    TWObjectBase::AddObject(ctor, "prototype", proto, 0);  // named too, but slot 0 decides
    RValue* slot0 = ctor->GetOrAddSlot(0);
    slot0->pObj = proto;
    slot0->kind = VALUE_OBJECT;
    // The function comes first and the value second, the reverse of the script's `value instanceof
    // function`. The search starts at made->prototype, which is `proto`, the object in slot 0, so
    // it matches at the first step.
    RValue is = Call(F_Instanceof, {Object(ctor), Object(made)});
    EXPECT_EQ(RValue_Kind(&is), VALUE_BOOL);
    EXPECT_EQ(is.val, 1);
    RValue isnt = Call(F_Instanceof, {Object(ctor), Object(proto)});  // the value itself is not on its chain
    EXPECT_EQ(isnt.val, 0);
}

TEST_F(JSIntrinsics, NewRebindsTheConstructorsBoundSelf) {
    CScriptRef* ctor = Fn<Constructor>();
    ctor->flags |= OBJECT_FLAG_CONSTRUCTOR;
    TWObjectBase* bound = JS_NewPlainObject();
    ctor->boundSelf = Object(bound);
    RValue r = Call(F_NewPWLObject, {Object(ctor)});
    EXPECT_EQ(ctor->boundSelf.pObj, r.pObj);  // the payload now names the new object
    // The constructor ran on the new object and not on `bound`, so the rebinding takes place
    // before the call.
    EXPECT_EQ(g_ConstructedSelf, r.pObj);
    // An unset bound self only has its payload replaced: it stays unset.
    CScriptRef* plain = Fn<Constructor>();
    plain->flags |= OBJECT_FLAG_CONSTRUCTOR;
    RValue r2 = Call(F_NewPWLObject, {Object(plain)});
    EXPECT_EQ(RValue_Kind(&plain->boundSelf), VALUE_UNSET);
    EXPECT_EQ(plain->boundSelf.pObj, r2.pObj);
}

TEST_F(JSIntrinsics, NewReportsWhatCannotBeConstructed) {
    CScriptRef* notCtor = Fn<Constructor>();
    EXPECT_EQ(ErrorOf([&] { Call(F_NewPWLObject, {Object(notCtor)}); }), "target function for 'new' must be a constructor");
    {
        CodeErrorSuppressor quiet;
        // Clearing the record first makes the check meaningful: had the constructor not run, the
        // pointer would still be null and could not equal the new object.
        g_ConstructedSelf = nullptr;
        RValue r = Call(F_NewPWLObject, {Object(notCtor)});
        EXPECT_EQ(g_ConstructedSelf, r.pObj);  // it still runs after the report
    }
    EXPECT_EQ(ErrorOf([&] { Call(F_NewPWLObject, {Object(JS_NewPlainObject())}); }),
              "Trying to construct something that isn't a function");
    EXPECT_EQ(ErrorOf([&] { Call(F_NewPWLObject, {Real(3)}); }), "Trying to construct something that isn't a function");
    // "@@new@@" goes through the construct handler.
    CScriptRef* builtin = Fn<Constructor>(0, true);
    RValue made = Call(F_New, {Object(builtin)});
    ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
    EXPECT_STREQ(made.pObj->className, "Object");
    EXPECT_EQ(ErrorOf([&] { Call(F_New, {Object(Fn<Constructor>())}); }),
              "Trying to construct something that does not have a constructor");
    EXPECT_EQ(ErrorOf([&] { Call(F_New, {Real(1)}); }), "Trying to construct something which isn't an object");
    EXPECT_EQ(ErrorOf([&] { Call(F_New, {Object(JS_NewPlainObject())}); }),
              "Trying to construct something that isn't a function");
}

TEST_F(JSIntrinsics, InstanceofReports) {
    CScriptRef* fn = Fn<Constructor>();
    RValue* slot0 = fn->GetOrAddSlot(0);
    slot0->pObj = JS_NewPlainObject();
    slot0->kind = VALUE_OBJECT;
    RValue r = Call(F_Instanceof, {Object(fn), Real(1)});  // a non-object value: false, no report
    EXPECT_EQ(r.val, 0);
    EXPECT_EQ(ErrorOf([&] { Call(F_Instanceof, {Real(1), Object(nullptr)}); }),
              "Trying to look for instances of something which isn't an object");
    // A null reference in the function's place gives false without a report when the value is a
    // null reference too. With an unset value the same place leads to a ReferenceError, as
    // UncaughtReferenceErrorGoesOn shows.
    EXPECT_EQ(Call(F_Instanceof, {Object(nullptr), Object(nullptr)}).val, 0);
    EXPECT_EQ(ErrorOf([&] { Call(F_Instanceof, {Object(JS_NewPlainObject()), Object(nullptr)}); }),
              "Trying to find instances of something which isn't a function (2)");
    // A script reference made directly, without JS_CreateBuiltinFunction, is told apart from a
    // plain object by the number that ends the message: (1) here, (2) above.
    CScriptRef* bare = ScriptRef_CreateNative(&Thunk<Constructor>, nullptr);
    EXPECT_EQ(ErrorOf([&] { Call(F_Instanceof, {Object(bare), Object(nullptr)}); }),
              "Trying to find instances of something which isn't a function (1)");
    // Unlike `fn` above, this function is given no object in slot 0, so there is no prototype to
    // compare with even though the value is a proper object.
    CScriptRef* noProto = Fn<Constructor>();
    EXPECT_EQ(ErrorOf([&] { Call(F_Instanceof, {Object(noProto), Object(JS_NewPlainObject())}); }),
              "Left-hand side of instanceof is not an object");
}

// ---- literals -------------------------------------------------------------------------------------------------

TEST_F(JSIntrinsics, ObjectArrayAndPropertyLiterals) {
    // Arguments come in name and value pairs: "a" with 1, then "b" with "two".
    RValue o = Call(F_NewObject, {Str("a"), Real(1), Str("b"), Str("two")});
    ASSERT_EQ(RValue_Kind(&o), VALUE_OBJECT);
    EXPECT_EQ(Get(o.pObj, "a").val, 1);
    EXPECT_EQ(Get(o.pObj, "a").flags, 7u);
    RValue b = Get(o.pObj, "b");
    EXPECT_STREQ(RValue_StringText(&b), "two");

    // A non-zero owner is put in place so that two things can be seen: the intrinsic leaves
    // ArrayOwner as it found it, and the new array still gets owner 0 instead of 1234.
    ArrayOwner = 1234;
    RValue a = Call(F_NewPWLArray, {Real(1), Real(2), Real(3)});
    EXPECT_EQ(ArrayOwner, 1234);
    ASSERT_EQ(RValue_Kind(&a), VALUE_ARRAY);
    ASSERT_EQ(a.pArray->length, 3);
    EXPECT_EQ(a.pArray->elements[2].val, 3);
    EXPECT_EQ(a.pArray->owner, 0);
    RValue_Free(&a);
    // With no arguments the result is a real array of length 0, not undefined.
    RValue empty = Call(F_NewPWLArray, {});
    ASSERT_EQ(RValue_Kind(&empty), VALUE_ARRAY);
    EXPECT_EQ(empty.pArray->length, 0);
    EXPECT_EQ(empty.pArray->owner, 0);
    RValue_Free(&empty);

    // "@@NewProperty@@" takes the setter first; the accessor holds the getter in slot 0.
    CScriptRef* getter = Fn<Constructor>();
    CScriptRef* setter = Fn<Constructor>();
    // Getter and setter are separate objects, so the slot checks below would fail if the order of
    // the two arguments were swapped.
    RValue p = Call(F_NewProperty, {Object(setter), Object(getter)});
    ASSERT_TRUE(JS_IsAccessor(&p));
    EXPECT_EQ(p.pObj->GetOrAddSlot(0)->pObj, getter);
    EXPECT_EQ(RValue_Kind(p.pObj->GetOrAddSlot(0)), VALUE_ACCESSOR);
    EXPECT_EQ(p.pObj->GetOrAddSlot(1)->pObj, setter);
}

TEST_F(JSIntrinsics, SelfOtherGlobalNullAndDelete) {
    TWObjectBase* self = JS_NewPlainObject();
    RValue nul = Undefined();
    // These intrinsics are reached through the registry by name, so the table is rebuilt here and
    // emptied again once the last of them has been called.
    Code_Function_Free();
    InitIntrinsicFunctions();
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("@@This@@", &index));
    const CodeFunctionEntry* entry = nullptr;
    TRoutine fn = nullptr;
    int argc = 0;
    Code_Function_GetInfo(index, &entry, &fn, &argc);
    fn(nul, reinterpret_cast<CInstance*>(self), nullptr, 0, nullptr);
    EXPECT_EQ(nul.pObj, self);
    ASSERT_TRUE(Code_Function_Find("@@Null@@", &index));
    Code_Function_GetInfo(index, &entry, &fn, &argc);
    fn(nul, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_Kind(&nul), VALUE_NULL);
    ASSERT_TRUE(Code_Function_Find("@@Global@@", &index));
    Code_Function_GetInfo(index, &entry, &fn, &argc);
    fn(nul, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(nul.pObj, GlobalObject);
    ASSERT_TRUE(Code_Function_Find("@@NullObject@@", &index));
    Code_Function_GetInfo(index, &entry, &fn, &argc);
    fn(nul, nullptr, nullptr, 0, nullptr);
    // "@@NullObject@@" differs from "@@Null@@": it yields the object kind with a null pointer, so
    // code that tests for the object kind must still check the pointer.
    EXPECT_EQ(RValue_Kind(&nul), VALUE_OBJECT);
    EXPECT_EQ(nul.pObj, nullptr);
    Code_Function_Free();

    RValue arg = Str("gone");
    RValue r = Undefined();
    // Called directly instead of through Call, because the effect is on the argument itself: Call
    // would work on its own copy and free it before it could be inspected.
    F_Delete(&r, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(RValue_Kind(&arg), VALUE_UNDEFINED);
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
}

TEST_F(JSIntrinsics, PrintWritesTheTextUnaltered) {
    CaptureConsole capture;
    tagIConsole* saved = g_DebugConsole;
    g_DebugConsole = &capture;
    // The text contains a conversion specifier on purpose: if it were used as a format string,
    // "%d" would be replaced by some number or read a missing argument. F_Fail gets the same check
    // with "%s".
    Call(F_Print, {Str("100%d done")});
    // The console is restored before the checks, so the global never points at the local `capture`
    // after the test has ended.
    g_DebugConsole = saved;
    EXPECT_EQ(capture.text, "100%d done");
    EXPECT_EQ(ErrorOf([&] { Call(F_Fail, {Str("bad %s")}); }), "bad %s");
}

// ---- function objects ------------------------------------------------------------------------------------------

TEST_F(JSIntrinsics, BuiltinFunctionObjects) {
    CScriptRef* fn = Fn<Constructor>(2, true);
    EXPECT_STREQ(fn->className, "Function");
    EXPECT_TRUE(fn->IsExtensible());
    EXPECT_EQ(Get(fn, "length").val, 2);
    // Flags of 0 are what the error object's members carry too, where an assignment is refused;
    // members of an object literal carry 7.
    EXPECT_EQ(Get(fn, "length").flags, 0u);
    EXPECT_NE(fn->construct, nullptr);
    EXPECT_EQ(Fn<Constructor>(0, false)->construct, nullptr);
    RValue v = Object(fn);
    EXPECT_TRUE(JS_IsCallable(&v));
    RValue n = Real(1);
    EXPECT_FALSE(JS_IsCallable(&n));
    RValue ptr = Kind(VALUE_PTR);
    // Not every non-function is quietly answered with false: a number is, but a pointer value is
    // reported as an unhandled type.
    EXPECT_EQ(ErrorOf([&] { JS_IsCallable(&ptr); }), "unhandled type for JS_IsCallable 3");
    TWObjectBase* self = JS_NewPlainObject();
    RValue r = Undefined();
    RValue arg = Real(8);
    // The return value is a status, 0 when the function was called and 1 when the value can't be
    // called; what the function itself answers goes to `r`.
    EXPECT_EQ(JS_CallFunctionValue(self, &r, &v, 1, &arg), 0);
    EXPECT_EQ(g_ConstructedSelf, self);
    EXPECT_EQ(g_ConstructorArg, 8);
    EXPECT_EQ(JS_CallFunctionValue(self, &r, &n, 0, nullptr), 1);
}

// ---- error objects -----------------------------------------------------------------------------------------------

TEST_F(JSIntrinsics, ErrorObjectsCarryFixedMembers) {
    RValue msg = Str("no such thing");
    RValue e = Undefined();
    JS_CreateError("ReferenceError", nullptr, &e, nullptr, nullptr, 1, &msg);
    // The message is freed before the error is examined, so the checks below also prove that the
    // error object keeps the text alive by itself.
    RValue_Free(&msg);
    ASSERT_EQ(RValue_Kind(&e), VALUE_OBJECT);
    TWObjectBase* err = e.pObj;
    EXPECT_STREQ(err->className, "Error");
    EXPECT_EQ(err->prototype, nullptr);
    RValue m = Get(err, "message"), n = Get(err, "name"), c = Get(err, "callstack");
    EXPECT_STREQ(RValue_StringText(&m), "no such thing");
    EXPECT_STREQ(RValue_StringText(&n), "ReferenceError");
    // No script is running in this test, so the call stack holds this fixed text in place of a
    // script name and line.
    EXPECT_STREQ(RValue_StringText(&c), "allocated_outside_vm:-1");
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(n.flags, 0u);
    // The members are fixed: assignment is refused.
    RValue other = Real(1);
    EXPECT_EQ(ErrorOf([&] { JS_Put(err, &other, "message", true); }), "NoMessage");
    // Slot 0 holds an object whose "constructor" points back to the error itself, so the two refer
    // to each other in a cycle.
    RValue* slot0 = err->GetOrAddSlot(0);
    ASSERT_EQ(RValue_Kind(slot0), VALUE_OBJECT);
    EXPECT_EQ(slot0->flags, 6u);
    RValue* ctor = Struct_FindMember(slot0->pObj, "constructor");
    ASSERT_NE(ctor, nullptr);
    EXPECT_EQ(ctor->pObj, err);
    EXPECT_EQ(ctor->flags, 6u);
    // Without arguments the message is empty.
    JS_CreateError("ReferenceError", nullptr, &e, nullptr, nullptr, 0, nullptr);
    m = Get(e.pObj, "message");
    EXPECT_STREQ(RValue_StringText(&m), "");
}

TEST_F(JSIntrinsics, UncaughtReferenceErrorGoesOn) {
    static int seen = 0;
    static std::string name;
    // The lambda captures nothing and reports through these statics. Their initialisers run just
    // once per process, so the counter is reset here in case the test is repeated.
    seen = 0;
    g_pUncaughtValueHook = [](const RValue* v) {
        ++seen;
        RValue n;
        JS_Get(v->pObj, &n, "name");
        name = RValue_StringText(&n);
    };
    CaptureConsole capture;
    tagIConsole* saved = g_ErrorConsole;
    g_ErrorConsole = &capture;
    RValue r = Call(F_Instanceof, {Object(nullptr), Unset()});
    g_ErrorConsole = saved;
    // The hook is global and must be removed, or later tests that leave a value uncaught would
    // still end up in this lambda.
    g_pUncaughtValueHook = nullptr;
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(name, "ReferenceError");
    EXPECT_FALSE(g_JSThrowPending);
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);  // the result is left as it was
    EXPECT_NE(capture.text.find("lhs of instanceof does not exist"), std::string::npos) << capture.text;
    // One newline means that the error was written as a single line and reported once.
    EXPECT_EQ(std::count(capture.text.begin(), capture.text.end(), '\n'), 1);
}

TEST_F(JSIntrinsics, UnhandledExceptionHandler) {
    CScriptRef* handler = Fn<Constructor>();
    // The intrinsic returns the handler it replaces. The first answer is undefined because the
    // fixture's TearDown resets the global after each test.
    RValue previous = Call(F_ExceptionUnhandledHandler, {Object(handler)});
    EXPECT_EQ(RValue_Kind(&previous), VALUE_UNDEFINED);
    EXPECT_EQ(g_UnhandledExceptionHandler.pObj, handler);
    // While installed, the handler must be reachable for the garbage collector, so it is expected
    // among the roots whenever a root container exists.
    EXPECT_TRUE(g_GCRootContainer == nullptr || g_GCRootContainer->Contains(handler));
    previous = Call(F_ExceptionUnhandledHandler, {Undefined()});
    EXPECT_EQ(previous.pObj, handler);
    EXPECT_EQ(RValue_Kind(&g_UnhandledExceptionHandler), VALUE_UNDEFINED);
    EXPECT_EQ(ErrorOf([&] { Call(F_ExceptionUnhandledHandler, {Real(123456)}); }),
              "attempting to call invalid function with script index 123456");
    {
        CodeErrorSuppressor quiet;
        // A number is taken as a script index. With reports suppressed the call runs to its end,
        // so the unknown index is stored despite the error; the previous handler is undefined
        // because it was cleared above.
        previous = Call(F_ExceptionUnhandledHandler, {Real(123456)});
        EXPECT_EQ(RValue_Kind(&previous), VALUE_UNDEFINED);
        EXPECT_EQ(g_UnhandledExceptionHandler.val, 123456);  // the number itself is kept
    }
    EXPECT_EQ(ErrorOf([&] { Call(F_ExceptionUnhandledHandler, {Str("nope")}); }), "argument needs to be callable");
}

// A native method answering the text of its self's "label".
void LabelOfSelf(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue**) {
    // `label` is a borrowed view of the member, so it isn't freed here.
    RValue label;
    JS_Get(self, &label, "label");
    // Whatever the result held before is released first, since the new string simply overwrites
    // it.
    RValue_Free(result);
    RValue_InitString(result, RValue_Kind(&label) == VALUE_STRING ? RValue_StringText(&label) : "?");
}

// A plain object whose native "toString" answers `label`.
TWObjectBase* Labelled(const char* label) {
    TWObjectBase* obj = JS_NewPlainObject();
    TWObjectBase::AddString(obj, "label", label, 7);
    // The routine is null and the code is set as nativeMethod, so a caller has to use the native
    // method signature; there is no ordinary routine to fall back on.
    CScriptRef* method = ScriptRef_CreateNative(nullptr, "toString");
    method->nativeMethod = reinterpret_cast<void*>(&LabelOfSelf);
    TWObjectBase::AddObject(obj, "toString", method, 6);
    return obj;
}

TEST_F(JSIntrinsics, ValueCodeCallsNativeMethodsThroughTheObjectModel) {
    // The expected text is stored on the object and not in the method, so it appears just when the
    // method is called with the right self.
    EXPECT_EQ(Display(Obj(Labelled("native"))), "native");
}

// A thrown value nobody catches is reported by its text (with the call stack it carries, when
// it carries one) on the error console and as "error_last"; the code that threw goes on.
TEST_F(JSIntrinsics, UncaughtThrownValueIsReportedByItsText) {
    TWObjectBase* thrown = Labelled("thrown struct");
    TWObjectBase::AddString(thrown, "callstack", "pwl_Script_thrower:3", 7);
    struct Case {
        const char* name;
        RValue value;
        std::string report;
    };
    const Case cases[] = {
        {"a string", Str("boom"), "Unable to find a handler for exception boom\n"},
        {"a number", Real(5), "Unable to find a handler for exception 5\n"},
        {"a struct with a call stack", Obj(thrown),
         "Unable to find a handler for exception thrown struct\npwl_Script_thrower:3\n"},
    };
    for (const Case& c : cases) {
        // Reset in each round; otherwise the flag set by the first case would make the later
        // checks pass without proving anything.
        g_CodeErrorOccurred = false;
        CaptureErrors errors;
        // Call frees the thrown value, so each case can be thrown just once.
        RValue r = Call(F_Throw, {c.value});
        EXPECT_EQ(errors.Text(), c.report) << c.name;
        EXPECT_EQ(g_CodeLastErrorText, c.report) << c.name;
        EXPECT_TRUE(g_CodeErrorOccurred) << c.name;
        // No pending throw and no unwinding may remain, or the code that goes on after the throw
        // would be treated as still leaving its scope.
        EXPECT_FALSE(g_JSThrowPending) << c.name;
        EXPECT_FALSE(g_VMUnwinding) << c.name;
        EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED) << c.name;
    }
    // With reports suppressed nothing is written; the error is only pending.
    CodeErrorSuppressor quiet;
    g_CodeErrorPending = false;
    CaptureErrors errors;
    Call(F_Throw, {Str("quiet")});
    EXPECT_EQ(errors.Text(), "");
    EXPECT_TRUE(g_CodeErrorPending);
    // The pending flag is global and is cleared so that the error doesn't carry over into the next
    // test.
    g_CodeErrorPending = false;
}


}  // namespace
