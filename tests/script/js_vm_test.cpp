// The object model inside running code: object-model instructions and error objects thrown
// by scripts and by intrinsics, caught, rethrown and left uncaught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/console_capture.h"
#include "app/game_data.h"
#include "core/memory_manager.h"
#include "script/builtin_variables.h"
#include "script/builtins_type.h"
#include "script/function_registry.h"
#include "script/game_code.h"
#include "script/gc.h"
#include "script/js_intrinsics.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"
#include "support/bytecode_assembler.h"
#include "support/game_data_writer.h"

namespace {

// Assembles short instruction listings, runs them through the VM and checks what the object model
// leaves behind: return values, pending error objects, runtime error text and console lines. A
// test adds listings to the writer, Load builds them into one game image and prepares the scripts,
// and Exec runs a script by name and hands back its result; Run does all of this for a single
// script named main. Scripts have to be added before Load, because the image holds only what the
// writer has been given by then. The tests work on process-wide VM and script state, which the
// fixture sets up before each test and clears after it. This counter is part of that state and
// shows how often a listing reached the note built-in.
int g_Notes = 0;
// Test built-ins: one counts its calls, one answers an unset value (a variable never set).
void Note(RValue& r, CInstance*, CInstance*, int, RValue*) {
    ++g_Notes;
    RValue_SetUndefined(&r);
}
// Releases what the result slot held before writing its fields by hand, since the unset kind has
// to be put there directly. Listings call it to get an operand that stands for a variable nobody
// assigned, which is different from undefined.
void UnsetValue(RValue& r, CInstance*, CInstance*, int, RValue*) {
    RValue_Free(&r);
    r.v64 = 0;
    r.flags = 0;
    r.kind = VALUE_UNSET;
}

class JSVM : public ::testing::Test {
protected:
    // Starts by freeing the game data and function table, so nothing an earlier test registered is
    // left when the built-ins are added again. The two test functions go in after the intrinsics
    // and before any listing is loaded, as listings call them by name.
    void SetUp() override {
        Caddow_FreeGameData();
        Code_Function_Free();
        Variable_InitBuiltIns();
        Variable_InitGlobalVarFlags();
        VM_Init();
        g_ScriptHooks = ScriptHooks{};
        InitIntrinsicFunctions();
        Code_Function_Add("note", Note, 0, 0);
        Code_Function_Add("unset", UnsetValue, 0, 0);
        g_Notes = 0;
        // TearDown nulls this pointer, so each following test gets a new global object here. A
        // test that wants the loader to make the object has to null the pointer again itself.
        if (!GlobalObject) GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        self_ = JS_NewPlainObject();
        // Runtime errors must be reported for Exec to see them as exceptions, so the suppression
        // flag is cleared in case earlier code left it set.
        g_CodeErrorsSuppressed = false;
        g_CodeErrorPending = false;
    }
    // Checks first that the VM came back to rest: no frame is still current and no unwinding is
    // under way. Only then does it clear state, because the calls below would hide a run that
    // ended halfway.
    void TearDown() override {
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_FALSE(g_VMUnwinding);
        // A test may end with an error object still pending, as the ReferenceError suite does on
        // purpose. The value is released and set to undefined before the objects themselves are
        // freed below, and the flag is lowered so the next test does not start with a throw in
        // progress.
        RValue_Free(&g_JSPendingValue);
        RValue_SetUndefined(&g_JSPendingValue);
        g_JSThrowPending = false;
        Caddow_FreeGameData();
        Code_Function_Free();
        Variable_FreeBuiltIns();
        GC_FreeAllObjects();
        JS_ForgetSharedObjects();
        GlobalObject = nullptr;
        g_ScriptHooks = ScriptHooks{};
    }
    // A listing whose CATCH placeholder becomes the offset of its "catch:" label.
    static std::string WithCatch(std::string body) {
        // Works in two passes. The listing is first assembled with 0 in place of CATCH, just to
        // learn where the label lands, and then the real offset is written in. This relies on the
        // operand's value not changing the length of the encoded push. Only the first CATCH is
        // replaced, and the body must contain one, or std::string::replace throws out_of_range.
        std::string probe = body;
        probe.replace(probe.find("CATCH"), 5, "0");
        const uint32_t offset = pwtest::Assemble(probe, nullptr).LabelOffset("catch");
        body.replace(body.find("CATCH"), 5, std::to_string(offset));
        return body;
    }
    // The code entry carries the pwl_Script_ prefix while the script entry gets the bare name. The
    // prefixed name is the one the call stack tests search for.
    void AddScript(const std::string& name, const std::string& listing) {
        int code = writer_.AddCode("pwl_Script_" + name, listing);
        writer_.AddScript(name, code);
    }
    // Differs from AddScript only in the last argument, which marks the script as a constructor.
    void AddConstructor(const std::string& name, const std::string& listing) {
        int code = writer_.AddCode("pwl_Script_" + name, listing);
        writer_.AddScript(name, code, true);
    }
    // Builds, loads and prepares the scripts added so far.
    void Load() {
        // The image is handed over as a pointer and a size, so the bytes live in a member and not
        // in a local. They stay in place until after TearDown has freed the game data.
        file_ = writer_.Build();
        Caddow_SetGameImage(file_.data(), file_.size());
        // The pre-scan runs over the whole image before the chunks are processed, and the scripts
        // are prepared last. Failures are recorded without stopping, so Exec still checks that the
        // script and its code exist.
        LoadStatus s = Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize());
        EXPECT_TRUE(s.ok) << s.message;
        s = Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize());
        EXPECT_TRUE(s.ok) << s.message;
        std::string prepError;
        EXPECT_TRUE(Script_Prepare(&prepError)) << prepError;
    }
    // Accepts the name with or without the prefix, so callers can use the bare name whichever form
    // the loaded script carries. The first match wins, and an unknown name gives -1.
    static int ScriptIndex(const std::string& name) {
        for (int i = 0; i < Script_Count(); ++i)
            if (Script_Get(i) && Script_Get(i)->name &&
                (std::string(Script_Get(i)->name) == "pwl_Script_" + name || std::string(Script_Get(i)->name) == name))
                return i;
        return -1;
    }
    static CScript* ScriptNamed(const std::string& name) { return Script_Get(ScriptIndex(name)); }
    // Runs a loaded script with `self` as self and other.
    RValue Exec(const std::string& name, TWObjectBase* self, std::string* error = nullptr) {
        // Undefined is the answer whenever the script does not finish: when it was not found, when
        // it has no code, or when a runtime error ended it.
        RValue result;
        RValue_SetUndefined(&result);
        CScript* script = ScriptNamed(name);
        EXPECT_TRUE(script && script->code) << name;
        if (!script || !script->code) return result;
        try {
            VM_Execute(script->code, self, self, &result, nullptr, 0, nullptr);
        } catch (const TWPWLException& e) {
            // A caller that expects a runtime error passes a string and gets the message; for
            // everyone else the error fails the test. Uncaught script throws do not arrive here,
            // as the tests below show: the run goes on and the error object stays pending.
            if (error) *error = e.message;
            else ADD_FAILURE() << "runtime error: " << e.message;
        }
        return result;
    }
    // Meant to be called once per test, after the other scripts have been added, since it adds
    // main and loads the image. Tests that only need their scripts loaded pass a main that returns
    // 0 and then use Exec or the script methods.
    RValue Run(const std::string& main, std::string* error = nullptr) {
        AddScript("main", main);
        Load();
        return Exec("main", self_, error);
    }
    // Returns a marker text instead of failing, so a comparison that goes wrong shows whether the
    // value was no object at all or just lacked a string under that name.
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

// One text operand is enough to make the addition a concatenation: the number 1.5 is turned into
// text and appended to "a".
TEST_F(JSVM, ObjectModelAddConcatenatesOrSums) {
    RValue r = Run("push.s \"a\"\nconv.s.v\npush.d 1.5\nconv.d.v\nadd.v.v 1\nret.v\n");
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&r), "a1.5");
    RValue_Free(&r);
}

// Each result stays on the stack as the left operand of the next instruction. 4294967297 is 2^32 +
// 1 and wraps to 1. The final shift tells the two right shifts apart: -1 taken as unsigned gives
// 15, while a signed shift would leave -1.
TEST_F(JSVM, ObjectModelSumAndBitwise) {
    RValue r = Run("push.d 2\nconv.d.v\npush.s \"3\"\nconv.s.v\nsub.v.v 1\n"   // 2 - "3" = -1
                   "push.d 4294967297\nconv.d.v\nor.v.v 1\n"                 // -1 | 1 (ToInt32) = -1
                   "push.d 28\nconv.d.v\nshr.v.v 129\n"                      // >>> 28 = 15
                   "ret.v\n");
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 15);
}

// The script returns 1 only if no branch went to fail. "x" becomes NaN, so both < and >= must be
// false, which rules out computing one as the negation of the other. "ab" < "abc" must compare as
// text, because as numbers both would be NaN and the answer false.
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

// Calling @@new@@ without arguments throws, so the rest of the try part is skipped and control
// lands on the catch label with the error object already on the stack. The two calls there each
// push a result that popz removes, which leaves the error for ret.v. Without a throw the script
// would return 0 and Member would answer "<not an object>".
TEST_F(JSVM, ReferenceErrorFromAnIntrinsicIsCaught) {
    const std::string main = WithCatch(
        "push.i CATCH\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
        "call.i @@new@@ 0\npopz.v\ncall.i @@try_unhook@@ 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\nret.v\n");
    RValue r = Run(main);
    EXPECT_EQ(Member(r, "name"), "ReferenceError");
    EXPECT_EQ(Member(r, "message"), "Trying to find a constructor which does not exist");
    EXPECT_NE(Member(r, "callstack").find("pwl_Script_main"), std::string::npos);
    // A finished catch must leave neither a pending throw nor an unwind target behind, or later
    // code would still look as if it were unwinding.
    EXPECT_FALSE(g_JSThrowPending);
    EXPECT_EQ(g_pUnwindTarget, nullptr);
}

// In the inner catch part the error object is still on the stack after both popz, so @@throw@@
// takes it as its one argument. The call of inner in main then ends in main's own catch, and the 0
// pushed after either call is never returned.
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

// With no handler the script simply continues after the throwing call and returns 2. Run gets no
// error string here, so a runtime exception would fail the test.
TEST_F(JSVM, UncaughtErrorObjectGoesOnWithOneLine) {
    CaptureConsole capture;
    tagIConsole* saved = g_ErrorConsole;
    g_ErrorConsole = &capture;
    RValue r = Run("call.i @@new@@ 0\npopz.v\npush.d 2\nconv.d.v\nret.v\n");
    // The console is a local object, so the global pointer is put back before the checks and
    // before the object goes out of scope.
    g_ErrorConsole = saved;
    EXPECT_EQ(r.val, 2);
    EXPECT_NE(capture.text.find("Trying to find a constructor which does not exist"), std::string::npos)
        << capture.text;
    EXPECT_EQ(std::count(capture.text.begin(), capture.text.end(), '\n'), 1) << capture.text;
}

// ---- wiring of the object model ------------------------------------------------------------

// Display text as value-level code writes it (built-ins, messages).
std::string DisplayOf(RValue v) {
    // The converter allocates the buffer itself when given null and zero capacity, and moves pos
    // to the end of the text, so the length is the distance between the two. The buffer belongs to
    // the caller and is freed here.
    char* buffer = nullptr;
    char* pos = nullptr;
    int capacity = 0;
    RValue_ToStringBuffer(&pos, &buffer, &capacity, &v);
    std::string text = buffer ? std::string(buffer, static_cast<size_t>(pos - buffer)) : std::string();
    MemoryManager::Free(buffer);
    return text;
}

RValue ObjectValue(TWObjectBase* obj) {
    RValue v;
    v.v64 = 0;
    v.pObj = obj;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// The global object is made by the loader when there is none, and @@GlobalScope@@ must hand out
// that very object, not a copy.
TEST_F(JSVM, PreparationMakesTheFunctionPrototypeAndTheLoaderTheGlobalScope) {
    GlobalObject = nullptr;  // the loader makes it
    RValue scope = Run("call.i @@GlobalScope@@ 0\nret.v\n");
    ASSERT_NE(GlobalObject, nullptr);
    EXPECT_EQ(g_GlobalScopeObject, GlobalObject);
    ASSERT_EQ(RValue_Kind(&scope), VALUE_OBJECT);
    EXPECT_EQ(scope.pObj, GlobalObject);

    TWObjectBase* proto = g_JSFunctionPrototype;
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto, Method_GetSharedPrototype());
    EXPECT_STREQ(proto->className, "[[Method]]");
    EXPECT_EQ(proto->prototype, nullptr);
    EXPECT_EQ(proto->getOwnProperty, &JS_GetOwnProperty);
    RValue toString;
    JS_Get(proto, &toString, "toString");
    EXPECT_TRUE(JS_IsCallable(&toString));
    // The enumerable bit is missing on purpose in the expected value, so the built-in toString
    // does not count as an enumerable property.
    EXPECT_EQ(toString.flags, static_cast<uint32_t>(RVALUE_CONFIGURABLE | RVALUE_WRITABLE));
}

// The trivial main is run only to load the image, because ScriptNamed finds nothing before that.
// The label script reads self.label, so getting "custom" back proves that the struct being
// converted was passed as self.
TEST_F(JSVM, StructsConvertThroughTheirScriptMethods) {
    AddScript("label", "push.v self.label\nret.v\n");
    AddScript("value", "push.d 42\nconv.d.v\nret.v\n");
    Run("push.d 0\nconv.d.v\nret.v\n");
    TWObjectBase* obj = JS_NewPlainObject();
    TWObjectBase::AddString(obj, "label", "custom", 7);
    TWObjectBase::AddObject(obj, "toString", Method_CreateForScript(ScriptNamed("label"), nullptr), 6);
    // Value-level text runs the script with the struct as self.
    EXPECT_EQ(DisplayOf(ObjectValue(obj)), "custom");
    // Value-level numbers go through the object model's ToNumber and valueOf.
    TWObjectBase* number = JS_NewPlainObject();
    TWObjectBase::AddObject(number, "valueOf", Method_CreateForScript(ScriptNamed("value"), nullptr), 6);
    RValue v = ObjectValue(number);
    EXPECT_EQ(RValue_ToReal(&v), 42);
}

TEST_F(JSVM, FreeingAStructRunsItsScriptDispose) {
    AddScript("bye", "call.i note 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n");
    Run("push.d 0\nconv.d.v\nret.v\n");
    TWObjectBase* obj = JS_NewPlainObject();
    TWObjectBase::AddObject(obj, "dispose", Method_CreateForScript(ScriptNamed("bye"), nullptr), 7);
    Object_Free(obj, false);
    EXPECT_EQ(g_Notes, 1);
}

// The listing passes a fixed number for the constructor, which depends on Point being the first
// script. It is therefore added before make and before main, and the index is asserted below.
TEST_F(JSVM, NewWithAScriptIndexMakesTheGlobalMethodOnce) {
    AddConstructor("Point", "push.d 3\nconv.d.v\npop.v.v self.x\ncall.i note 0\npopz.v\npush.d 0\nconv.d.v\nret.v\n");
    AddScript("make", "push.i 100000\nconv.i.v\ncall.i @@NewPWLObject@@ 1\nret.v\n");
    Run("push.d 0\nconv.d.v\nret.v\n");
    ASSERT_EQ(ScriptIndex("Point"), 0);
    std::string name = ScriptNamed("Point")->name;
    // The global variable goes by the bare name, so the prefix of 11 characters is cut off if the
    // loaded script carries it.
    if (name.rfind("pwl_Script_", 0) == 0) name = name.substr(11);
    EXPECT_EQ(GlobalObject->FindVarByName(name.c_str()), nullptr);

    RValue first = Exec("make", self_);
    RValue* global = GlobalObject->FindVarByName(name.c_str());
    ASSERT_NE(global, nullptr);
    ASSERT_TRUE(JS_IsCallable(global));
    auto* method = static_cast<CScriptRef*>(global->pObj);
    // No attribute bits are set, so the global method is neither writable, enumerable nor
    // configurable.
    EXPECT_EQ(global->flags, 0u);
    EXPECT_STREQ(method->className, "method");
    EXPECT_EQ(method->prototype, Method_GetSharedPrototype());
    EXPECT_EQ(RValue_Kind(&method->boundSelf), VALUE_UNSET);
    ASSERT_NE(method->constructPrototype, nullptr);
    RValue second = Exec("make", self_);
    EXPECT_EQ(GlobalObject->FindVarByName(name.c_str())->pObj, method);  // found, not made again
    // The constructor calls note once per run, so 2 means it ran for both objects even though the
    // method was made only the first time.
    EXPECT_EQ(g_Notes, 2);

    // Both objects were built by the script and inherit its statics, whose text is the default.
    for (RValue* made : {&first, &second}) {
        ASSERT_EQ(RValue_Kind(made), VALUE_OBJECT);
        EXPECT_EQ(made->pObj->prototype, method->constructPrototype);
        EXPECT_STREQ(made->pObj->className, ScriptNamed("Point")->name);
        EXPECT_EQ(DisplayOf(*made), "{ x : 3 }");
    }
    EXPECT_NE(first.pObj, second.pObj);
}

// Parent has to be script 0 for the number in Child's listing to find it, hence the order of the
// two additions and the assert. Child copies first and then marks its statics as initialised with
// setstatic.e.
TEST_F(JSVM, CopyStaticCopiesAParentsStaticsOnce) {
    AddConstructor("Parent", "push.d 0\nconv.d.v\nret.v\n");
    AddConstructor("Child",
                   "push.i 100000\nconv.i.v\ncall.i @@CopyStatic@@ 1\npopz.v\nsetstatic.e\n"
                   "push.d 0\nconv.d.v\nret.v\n");
    Run("push.d 0\nconv.d.v\nret.v\n");
    ASSERT_EQ(ScriptIndex("Parent"), 0);
    TWObjectBase* parentStatics = CCode_GetStaticStruct(ScriptNamed("Parent")->code);
    TWObjectBase* childStatics = CCode_GetStaticStruct(ScriptNamed("Child")->code);
    ASSERT_NE(parentStatics, nullptr);
    ASSERT_NE(childStatics, nullptr);
    ASSERT_NE(childStatics, parentStatics);
    // Added after loading but before Child first runs, because the copy is taken during that first
    // run.
    TWObjectBase::AddReal(parentStatics, "shared", 7, 7);

    // As "new" leaves it: the child's static struct is self's prototype.
    TWObjectBase* obj = JS_NewPlainObject();
    obj->prototype = childStatics;
    Exec("Child", obj);
    EXPECT_EQ(obj->prototype, childStatics);  // the static struct stays self's prototype
    RValue* copied = childStatics->FindVarByName("shared");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(RValue_Kind(copied), VALUE_REAL);
    EXPECT_EQ(copied->val, 7);
    EXPECT_NE(copied, parentStatics->FindVarByName("shared"));  // a copy, not the parent's cell

    // The statics are now initialised: a second construction copies nothing.
    parentStatics->FindVarByName("shared")->val = 8;
    TWObjectBase* again = JS_NewPlainObject();
    again->prototype = childStatics;
    Exec("Child", again);
    // The parent's value is 8 by now, so a second copy would show up here as 8 instead of 7.
    EXPECT_EQ(childStatics->FindVarByName("shared")->val, 7);
}

// ---- object-model modes of the instructions, through the VM -----------------------------------

std::string D(const char* x) { return std::string("push.d ") + x + "\nconv.d.v\n"; }
// The text goes between the quotes as it stands, without escaping. Like the other fragments here,
// it leaves one full value on the stack, so fragments can be joined in operand order, left side
// first.
std::string S(const char* t) { return std::string("push.s \"") + t + "\"\nconv.s.v\n"; }
const std::string kPlainObject = "call.i @@NewObject@@ 0\n";
const std::string kUnset = "call.i unset 0\n";
// The value is pushed before the name, giving an object with the single property a set to 1.
const std::string kObjectWithA = "push.d 1\nconv.d.v\npush.s \"a\"\nconv.s.v\ncall.i @@NewObject@@ 2\n";

// One instruction case with the kind and number expected from it. Listings that end in a bool
// finish with conv.b.v, because the test appends ret.v and that needs a full value.
struct OpCase {
    std::string listing;  // leaves one value on the stack
    uint32_t kind;
    double value;
};

class JSVMOps : public JSVM, public ::testing::WithParamInterface<OpCase> {};

TEST_P(JSVMOps, Result) {
    const OpCase& c = GetParam();
    RValue r = Run(c.listing + "ret.v\n");
    ASSERT_EQ(RValue_Kind(&r), c.kind) << c.listing;
    // NaN is not equal to itself, so an equality check would fail even on the right result.
    if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(r.val)) << c.listing << " gave " << r.val;
    }
    else EXPECT_EQ(r.val, c.value) << c.listing;
}

// Some numbers worked out: 4294967301 and 4294967299 wrap to 5 and 3, and 5 & 3 is 1. Shift counts
// use their low five bits, so a shift by 32 changes nothing and one by 33 acts as 1, taking -8 to
// -4. 1 << 31 lands on the sign bit and gives -2147483648. -8 >>> 0 is 2^32 - 8, or 4294967288.
// The remainder takes the sign of the left side, so -7 % 3 is -1. For "in" the name is pushed
// first and the object second.
INSTANTIATE_TEST_SUITE_P(
    ObjectModel, JSVMOps,
    ::testing::Values(
        // mul, div, mod: ToNumber of both sides, IEEE results (no typed errors).
        OpCase{S("6") + D("7") + "mul.v.v 1\n", VALUE_REAL, 42},
        OpCase{D("3") + S("ab") + "mul.v.v 1\n", VALUE_REAL, NAN},
        OpCase{"push.i 7\npush.i 2\ndiv.i.i 1\n", VALUE_REAL, 3.5},
        OpCase{"push.i 1\npush.i 0\ndiv.i.i 1\n", VALUE_REAL, INFINITY},
        OpCase{"push.i -7\npush.i 3\nmod.i.i 1\n", VALUE_REAL, -1},
        OpCase{S("5.5") + D("2") + "mod.v.v 1\n", VALUE_REAL, 1.5},
        OpCase{"push.i 7\npush.i 0\nmod.i.i 1\n", VALUE_REAL, NAN},
        // and, xor, shl, >>: signed 32-bit operands (ToInt32 wraps modulo 2^32).
        OpCase{D("4294967301") + D("4294967299") + "and.v.v 1\n", VALUE_REAL, 1},
        OpCase{"push.b 1\nconv.b.v\n" + D("3") + "and.v.v 1\n", VALUE_REAL, 1},
        OpCase{D("4294967296") + D("1") + "xor.v.v 1\n", VALUE_REAL, 1},
        OpCase{S("5") + D("1") + "xor.v.v 1\n", VALUE_REAL, 4},
        OpCase{D("1") + D("32") + "shl.v.v 1\n", VALUE_REAL, 1},
        OpCase{D("1") + D("31") + "shl.v.v 1\n", VALUE_REAL, -2147483648.0},
        OpCase{D("-8") + D("1") + "shr.v.v 1\n", VALUE_REAL, -4},
        OpCase{D("-8") + D("33") + "shr.v.v 1\n", VALUE_REAL, -4},
        OpCase{D("4294967295") + D("0") + "shr.v.v 1\n", VALUE_REAL, -1},
        OpCase{D("-8") + D("0") + "shr.v.v 129\n", VALUE_REAL, 4294967288.0},
        // neg: ToNumber's text rules (hexadecimal, white space, nothing after the number).
        OpCase{S(" 12 ") + "neg.v 1\n", VALUE_REAL, -12},
        OpCase{S("0x10") + "neg.v 1\n", VALUE_REAL, -16},
        OpCase{S("12px") + "neg.v 1\n", VALUE_REAL, NAN},
        // not: 1 is the logical "!" of ToBoolean, 2 the "~" of ToInt32.
        OpCase{S("") + "not.v 1\nconv.b.v\n", VALUE_BOOL, 1},
        OpCase{S("0") + "not.v 1\nconv.b.v\n", VALUE_BOOL, 0},
        OpCase{D("0.5") + "not.v 1\nconv.b.v\n", VALUE_BOOL, 0},
        OpCase{kPlainObject + "not.v 1\nconv.b.v\n", VALUE_BOOL, 0},
        OpCase{D("5") + "not.v 2\n", VALUE_REAL, -6},
        OpCase{S("1") + "not.v 2\n", VALUE_REAL, -2},
        OpCase{D("4294967296") + "not.v 2\n", VALUE_REAL, -1},
        // conv: a number value whatever the source kind.
        OpCase{S("0x1F") + "conv.v.v 1\n", VALUE_REAL, 31},
        OpCase{"push.b 1\nconv.b.v 1\n", VALUE_REAL, 1},
        OpCase{"call.i @@Null@@ 0\nconv.v.v 1\n", VALUE_REAL, 0},
        // in: whether the object has the property.
        OpCase{S("a") + kObjectWithA + "set.v.v in\nconv.b.v\n", VALUE_BOOL, 1},
        OpCase{S("b") + kObjectWithA + "set.v.v in\nconv.b.v\n", VALUE_BOOL, 0},
        // === and !==: numbers form one class whatever their kind; texts never equal numbers.
        OpCase{D("5") + "push.i 5\nset.i.v ===\nconv.b.v\n", VALUE_BOOL, 1},
        OpCase{S("5") + D("5") + "set.v.v ===\nconv.b.v\n", VALUE_BOOL, 0},
        OpCase{"push.b 1\nconv.b.v\n" + D("1") + "set.v.v !==\nconv.b.v\n", VALUE_BOOL, 0},
        OpCase{"call.i @@Null@@ 0\ncall.i @@Null@@ 0\nset.v.v ===\nconv.b.v\n", VALUE_BOOL, 1},
        OpCase{"call.i @@Null@@ 0\ncall.i note 0\nset.v.v ===\nconv.b.v\n", VALUE_BOOL, 0}));

// Shared by both error suites: a listing and the exact message it has to produce. Where the
// message is found differs, in the pending object for one suite and in the runtime exception for
// the other.
struct OpError {
    std::string listing;
    const char* text;
};

// An operand that names no variable throws a ReferenceError (left pending: nothing catches it).
class JSVMReferenceErrors : public JSVM, public ::testing::WithParamInterface<OpError> {};

// The script runs on after the throw, so the instruction's result is popped and 0 returned. The
// error is then read from the pending value, which TearDown releases.
TEST_P(JSVMReferenceErrors, Thrown) {
    const OpError& c = GetParam();
    Run(c.listing + "popz.v\npush.d 0\nconv.d.v\nret.v\n");
    EXPECT_EQ(Member(g_JSPendingValue, "name"), "ReferenceError") << c.listing;
    EXPECT_EQ(Member(g_JSPendingValue, "message"), c.text) << c.listing;
}

// The unset operand is placed on one side per case, and the message must name that side. In the
// "in" case the right side is a real object, so only the missing left variable can be the cause.
INSTANTIATE_TEST_SUITE_P(
    ObjectModel, JSVMReferenceErrors,
    ::testing::Values(OpError{kUnset + D("2") + "mul.v.v 1\n", "could not find lhs variable on multiply"},
                      OpError{kUnset + D("2") + "div.v.v 1\n", "could not find lhs variable on div"},
                      OpError{kUnset + D("2") + "mod.v.v 1\n", "could not find lhs variable on mod"},
                      OpError{D("1") + kUnset + "and.v.v 1\n", "could not find variable after '&'"},
                      OpError{kUnset + D("1") + "xor.v.v 1\n", "could not find variable before '^'"},
                      OpError{kUnset + D("1") + "shl.v.v 1\n", "could not find variable before '<<'"},
                      OpError{D("1") + kUnset + "shr.v.v 1\n", "could not find variable after '>>'"},
                      OpError{kUnset + "neg.v 1\n", "could not find lhs variable in unary-"},
                      OpError{kUnset + "conv.v.v 1\n", "could not find lhs variable on conv"},
                      OpError{kUnset + kObjectWithA + "set.v.v in\nconv.b.v\n", "could not find variable before 'in'"},
                      OpError{D("1") + kUnset + "set.v.v ===\nconv.b.v\n",
                              "could not find variable after '==='/'!=='"}));

// A failed conversion is a runtime error with the instruction's text.
class JSVMConversionErrors : public JSVM, public ::testing::WithParamInterface<OpError> {};

// Passing the error string makes Exec keep the message instead of failing. It stays empty if the
// instruction raises nothing, so a conversion that wrongly succeeds fails the comparison.
TEST_P(JSVMConversionErrors, Reported) {
    const OpError& c = GetParam();
    std::string error;
    Run(c.listing + "ret.v\n", &error);
    EXPECT_EQ(error, c.text) << c.listing;
}

// An empty plain object supplies no number, so the side it stands on is the one that fails. The
// two "in" cases cover both sides: 1 in 5 fails because the right side is no object, while an
// object on the left fails to become a property name although the right side is valid. Texts are
// compared in full, so rewording a message in the VM means changing it here too.
INSTANTIATE_TEST_SUITE_P(
    ObjectModel, JSVMConversionErrors,
    ::testing::Values(
        OpError{kPlainObject + D("2") + "mul.v.v 1\n", "Could not convert left-hand-side of '*' operator to a number"},
        OpError{D("2") + kPlainObject + "div.v.v 1\n", "Could not convert right-hand-side of '*' operator to a number"},
        OpError{kPlainObject + D("2") + "mod.v.v 1\n", "Could not convert left-hand-side of '%' operator to a number"},
        OpError{kPlainObject + D("1") + "and.v.v 1\n", "DoAdd - could not convert lhs expr to a number"},
        OpError{D("1") + kPlainObject + "xor.v.v 1\n", "DoXor - could not convert rhs expr to a number"},
        OpError{kPlainObject + D("1") + "shl.v.v 1\n", "DoOr - could not convert lhs expr to a number"},
        OpError{D("1") + kPlainObject + "shr.v.v 1\n", "DoOr - could not convert rhs expr to a number #2"},
        OpError{kPlainObject + D("1") + "shr.v.v 129\n", "DoOr - could not convert lhs expr to a number #1"},
        OpError{kPlainObject + "neg.v 1\n", "Unary - could not convert expr to a number"},
        OpError{kPlainObject + "not.v 2\n", "Unary ~ could not convert expr to a number"},
        OpError{kPlainObject + "conv.v.v 1\n", "DoConv - could not convert expr to a number"},
        OpError{D("1") + D("5") + "set.v.v in\nconv.b.v\n", "right-hand side of in operator must be an object"},
        OpError{kPlainObject + kObjectWithA + "set.v.v in\nconv.b.v\n",
                "could not convert left-hand side of in operator to a string"}));

}  // namespace
