/*
 * Checks the builtins that test, name and convert value kinds, those for weak references and bound
 * methods, and show_debug_message. Most tests build values by hand, call a builtin by name through
 * the fixture and look at the kind of the result as well as its content, because undefined, false
 * and 0 are distinct answers here. The method tests also set up script records and references
 * directly and check which objects a binding shares. The message tests swap the global console for
 * one that records each write, and put the old one back afterwards.
 */
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "builtin_fixture.h"
#include "core/console.h"
#include "script/builtins_type.h"
#include "script/code_unit.h"
#include "script/script_table.h"
#include "script/vm.h"

using namespace script_test;

namespace {

class TypeBuiltinsTest : public BuiltinTest {
protected:
    // Makes a bare struct object. The class name is stored as a pointer and not copied, so it must
    // outlive the object; callers pass literals, or null for a struct without a name.
    TWObjectBase* NewStruct(const char* className) {
        TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        obj->className = className;
        return obj;
    }
};

TEST_F(TypeBuiltinsTest, KindTestsAnswerRealsOneAndZero) {
    TWObjectBase* st = NewStruct(nullptr);
    TWObjectBase* inst = NewStruct(nullptr);
    // Changing the object kind is enough to make is_struct answer 0, so no real instance has to be
    // built.
    inst->objectKind = OBJECT_KIND_INSTANCE;
    RValue fn = Object(ScriptRef_CreateNative([](RValue&, CInstance*, CInstance*, int, RValue*) {}, "f"));
    std::vector<RValue> matrix;
    // Sixteen elements alternating between reals and 64-bit integers: a matrix may mix number
    // kinds.
    for (int i = 0; i < 16; ++i) matrix.push_back(i % 2 ? Int64(i) : Real(i));
    std::vector<RValue> notMatrix = matrix;
    // A single bool among the sixteen is enough to make is_matrix answer 0.
    notMatrix[3] = Bool(1);
    const struct {
        const char* name;
        RValue arg;
        double expected;
    } cases[] = {
        {"is_real", Real(5), 1},        {"is_real", Int64(5), 0},        {"is_numeric", Bool(1), 1},
        {"is_numeric", Int32(1), 1},    {"is_numeric", S("1"), 0},       {"is_bool", Bool(0), 1},
        {"is_string", S(""), 1},        {"is_array", A({}), 1},          {"is_undefined", Undefined(), 1},
        {"is_undefined", Real(0), 0},   {"is_int64", Int64(1), 1},       {"is_ptr", Kind(VALUE_PTR), 1},
        {"is_vec3", Kind(VALUE_VEC3), 1}, {"is_vec4", Kind(VALUE_VEC4), 1}, {"is_matrix", A(matrix), 1},
        {"is_matrix", A(notMatrix), 0}, {"is_matrix", Kind(VALUE_VEC44), 1}, {"is_matrix", A({Real(1)}), 0},
        {"is_struct", Object(st), 1},   {"is_struct", fn, 1},            {"is_struct", Object(inst), 0},
        {"is_struct", Object(nullptr), 0}, {"is_method", fn, 1},         {"is_method", Object(st), 0},
        {"is_nan", Real(std::nan("")), 1}, {"is_nan", Real(1), 0},       {"is_nan", S("abc"), 0},
        {"is_infinity", Real(-std::numeric_limits<double>::infinity()), 1}, {"is_infinity", Real(1e308), 0},
    };
    for (const auto& c : cases) {
        RValue r = Call(c.name, {c.arg});
        // The kind is checked apart from the value, since a bool holding 1 would pass the
        // comparison below. The weak reference tests further down do expect bools.
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << c.name;
        EXPECT_EQ(r.val, c.expected) << c.name << " of kind " << c.arg.kind;
    }
    EXPECT_FALSE(g_CodeErrorPending);  // is_nan of a text kept the error state as it was
}

TEST_F(TypeBuiltinsTest, TypeOfAndInstanceOf) {
    RValue fn = Object(ScriptRef_CreateNative([](RValue&, CInstance*, CInstance*, int, RValue*) {}, "f"));
    EXPECT_EQ(CallText("typeof", {fn}), "method");
    EXPECT_EQ(CallText("typeof", {Object(NewStruct(nullptr))}), "struct");
    EXPECT_EQ(CallText("typeof", {Bool(1)}), "bool");
    EXPECT_EQ(CallText("typeof", {Real(1)}), "number");
    EXPECT_EQ(CallError("typeof", {Unset()}), "typeof : argument is unset");

    // The "pwl_Script_" prefix is cut off. What remains is the name, unless it starts with
    // "___struct___", which marks an unnamed struct and gives "struct" with or without the prefix.
    // "pwl_Script" without its last underscore leaves an empty name.
    EXPECT_EQ(CallText("instanceof", {Object(NewStruct("pwl_Script_Player"))}), "Player");
    EXPECT_EQ(CallText("instanceof", {Object(NewStruct("___struct___12"))}), "struct");
    EXPECT_EQ(CallText("instanceof", {Object(NewStruct("pwl_Script____struct___3"))}), "struct");
    EXPECT_EQ(CallText("instanceof", {Object(NewStruct("pwl_Script"))}), "");
    EXPECT_EQ(CallText("instanceof", {Object(NewStruct(nullptr))}), "<unknown>");
    EXPECT_EQ(CallText("instanceof", {fn}), "function");
    RValue weak = Call("weak_ref_create", {Object(NewStruct(nullptr))});
    EXPECT_EQ(CallText("instanceof", {weak}), "weakref");
    EXPECT_EQ(KindOf(Call("instanceof", {Real(1)})), VALUE_UNDEFINED);
    EXPECT_EQ(CallError("instanceof", {}), "too many arguments to instanceof");
    EXPECT_EQ(CallError("instanceof", {fn, fn}), "too many arguments to instanceof");
}

TEST_F(TypeBuiltinsTest, Conversions) {
    EXPECT_EQ(CallReal("real", {S("2.5")}), 2.5);
    EXPECT_EQ(CallReal("real", {Int64(7)}), 7);
    RValue b = Call("bool", {Real(0.75)});
    EXPECT_EQ(RValue_Kind(&b), VALUE_BOOL);
    EXPECT_EQ(b.val, 1.0);
    EXPECT_EQ(CallText("string", {Real(3)}), "3");
    EXPECT_EQ(CallText("string", {Real(0.5)}), "0.50");
    EXPECT_EQ(CallText("string", {S("x")}), "x");
    // Cuts towards zero: rounding down would give -4.
    RValue i = Call("int64", {Real(-3.7)});
    EXPECT_EQ(RValue_Kind(&i), VALUE_INT64);
    EXPECT_EQ(i.v64, -3);
    EXPECT_EQ(KindOf(Call("ptr", {Int32(5)})), VALUE_PTR);
    EXPECT_EQ(KindOf(Call("twAsm", {S("nop")})), VALUE_UNDEFINED);
}

TEST_F(TypeBuiltinsTest, WeakReferencesGoDeadWithTheirTarget) {
    TWObjectBase* target = NewStruct(nullptr);
    RValue weak = Call("weak_ref_create", {Object(target)});
    ASSERT_EQ(RValue_Kind(&weak), VALUE_OBJECT);
    RValue other = Call("weak_ref_create", {Object(NewStruct(nullptr))});
    RValue alive = Call("weak_ref_alive", {weak});
    EXPECT_EQ(RValue_Kind(&alive), VALUE_BOOL);
    EXPECT_EQ(alive.val, 1.0);
    RValue both = A({weak, other});
    EXPECT_EQ(Call("weak_ref_any_alive", {both}).val, 1.0);

    // Freeing the target directly makes the reference go dead at a known point, without waiting
    // for a collection. The target of other stays alive.
    Object_Free(target, false);
    EXPECT_EQ(Call("weak_ref_alive", {weak}).val, 0.0);
    // The optional arguments are a start and a count. Starting at 0 for one element looks only at
    // the dead reference, so the answer is false although other is alive.
    RValue any = Call("weak_ref_any_alive", {both, Real(0), Real(1)});
    EXPECT_EQ(RValue_Kind(&any), VALUE_BOOL);
    EXPECT_EQ(any.val, 0.0);
    // A negative start and a count larger than the array still give an answer, which is true
    // because the range takes in other.
    EXPECT_EQ(Call("weak_ref_any_alive", {both, Real(-1), Real(3)}).val, 1.0);
    // A start past the end, a count of 0 or an element that is not a weak reference gives
    // undefined, not false.
    EXPECT_EQ(KindOf(Call("weak_ref_any_alive", {both, Real(5)})), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Call("weak_ref_any_alive", {both, Real(0), Real(0)})), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Call("weak_ref_any_alive", {A({weak, Real(5)})})), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Call("weak_ref_alive", {Real(1)})), VALUE_UNDEFINED);

    EXPECT_EQ(CallError("weak_ref_create", {Real(1)}), "invalid argument passed to weak_ref_create");
    EXPECT_EQ(CallError("weak_ref_create", {}), "incorrect number of arguments to weak_ref_create");
    EXPECT_EQ(CallError("weak_ref_alive", {weak, weak}), "incorrect number of arguments to weak_ref_alive");
    EXPECT_EQ(CallError("weak_ref_any_alive", {}), "incorrect number of arguments to weak_ref_any_alive");
    EXPECT_EQ(CallError("weak_ref_any_alive", {Real(1)}), "first argument to weak_ref_any_alive is not an array");
    EXPECT_EQ(CallError("weak_ref_any_alive", {A({})}), "array passed to weak_ref_any_alive is invalid");
}

TEST_F(TypeBuiltinsTest, MethodBindsAScriptAndComesApart) {
    CScript script;
    script.name = "pwl_Script_Mover";
    // The address is only stored and compared, never called, so it need not point at code.
    script.native = reinterpret_cast<void*>(uintptr_t{0x10});  // no code unit: a native script
    CScriptRef* fn = ScriptRef_CreateNative(nullptr, "Mover");
    fn->nativeMethod = script.native;
    fn->script = &script;
    TWObjectBase* target = NewStruct(nullptr);

    RValue bound = Call("method", {Object(target), Object(fn)});
    ASSERT_TRUE(ScriptRef_IsCallable(&bound));
    auto* method = static_cast<CScriptRef*>(bound.pObj);
    EXPECT_STREQ(method->className, "method");
    EXPECT_STREQ(method->name, "pwl_Script_Mover");
    EXPECT_EQ(method->prototype, Method_GetSharedPrototype());
    EXPECT_STREQ(method->prototype->className, "[[Method]]");
    ASSERT_NE(method->constructPrototype, nullptr);
    // Binding gives the script its statics object and uses it as the method's construct prototype.
    // The second binding below must find the same object and not make a new one.
    EXPECT_EQ(method->constructPrototype, script.staticObject);
    EXPECT_STREQ(method->constructPrototype->className, "pwl_Script_Mover");
    EXPECT_EQ(method->nativeMethod, script.native);
    EXPECT_EQ(method->flags & OBJECT_FLAG_CONSTRUCTOR, 0u);
    RValue self = Call("method_get_self", {bound});
    EXPECT_EQ(RValue_Kind(&self), VALUE_OBJECT);
    EXPECT_EQ(self.pObj, target);
    EXPECT_EQ(CallText("typeof", {bound}), "method");
    EXPECT_EQ(CallReal("is_method", {bound}), 1);

    // Unbound, by undefined and by the id -16; the statics object is shared.
    RValue unbound = Call("method", {Undefined(), Object(fn)});
    ASSERT_TRUE(ScriptRef_IsCallable(&unbound));
    EXPECT_EQ(KindOf(Call("method_get_self", {unbound})), VALUE_UNDEFINED);
    EXPECT_EQ(static_cast<CScriptRef*>(unbound.pObj)->constructPrototype, method->constructPrototype);
    EXPECT_TRUE(Callable(Call("method", {Real(-16), Object(fn)})));

    // The shared prototype's toString names the method.
    RValue* toString = method->prototype->FindVarByName("toString");
    ASSERT_NE(toString, nullptr);
    RValue text;
    RValue_SetUndefined(&text);
    // The method is passed as self, which is where the shared toString gets the name from, as one
    // prototype serves all methods.
    ScriptRef_Call(&text, toString, method, 0, nullptr);
    EXPECT_STREQ(RValue_StringText(&text), "function pwl_Script_Mover");
    // The result of a direct ScriptRef_Call belongs to this test, so it is freed here.
    RValue_Free(&text);

    // Not in the script table: no index.
    EXPECT_EQ(CallReal("method_get_index", {bound}), -1);
    EXPECT_EQ(KindOf(Call("method_get_index", {Real(3)})), VALUE_UNDEFINED);
    script.staticObject = nullptr;  // the collector owns it
}

TEST_F(TypeBuiltinsTest, MethodOfABuiltinIndexIsAFunctionObject) {
    int index = -1;
    // The index is looked up by name because it depends on the order of the function table.
    ASSERT_TRUE(Code_Function_Find("abs", &index));
    RValue fn = Call("method", {Undefined(), Real(index)});
    ASSERT_TRUE(Callable(fn));
    EXPECT_EQ(fn.flags, 1u);
    // Binding to undefined leaves the bound self unset, which is a different kind from undefined.
    EXPECT_EQ(RValue_Kind(&static_cast<CScriptRef*>(fn.pObj)->boundSelf), VALUE_UNSET);
    EXPECT_EQ(CallReal("method_get_index", {fn}), index);
    RValue minusTwo = Real(-2);
    RValue result;
    RValue_SetUndefined(&result);
    // Method_CallValue takes an array of pointers to the arguments, unlike the fixture's Call,
    // which takes the values.
    RValue* args[1] = {&minusTwo};
    Method_CallValue(nullptr, nullptr, &result, 1, &fn, args);
    EXPECT_EQ(result.val, 2.0);
}

TEST_F(TypeBuiltinsTest, MethodWithoutAScriptOrInstanceGivesNothing) {
    // This reference has no script attached, so there is nothing to bind and the result is
    // undefined.
    CScriptRef* plain = ScriptRef_CreateNative(nullptr, "plain");
    EXPECT_EQ(KindOf(Call("method", {Undefined(), Object(plain)})), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Call("method", {Undefined(), Real(-1)})), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Call("method", {Undefined(), Real(0x1000000 + 200000)})), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Call("method", {Undefined(), Real(100000 + 5)})), VALUE_UNDEFINED);  // no such script
    EXPECT_EQ(CallError("method", {Real(12345), Object(plain)}), "Unable to find instance for id 12345");
    EXPECT_EQ(KindOf(Call("method_get_self", {Real(1)})), VALUE_UNDEFINED);
}

TEST_F(TypeBuiltinsTest, MethodFindsInstancesThroughTheInstalledLookup) {
    // Static because the lookup is a lambda without captures, which can use a static variable but
    // not an ordinary local.
    static TWObjectBase* s_found;
    s_found = NewStruct(nullptr);
    Method_SetInstanceLookup([](int id, TWObjectBase*, TWObjectBase*) { return id == 100001 ? s_found : nullptr; });
    CScript script;
    script.name = "pwl_Script_s";
    CScriptRef* fn = ScriptRef_CreateNative(nullptr, "s");
    fn->script = &script;
    RValue m = Call("method", {Real(100001), Object(fn)});
    // The lookup is removed before the first assertion that can leave the test, so it cannot stay
    // installed for later ones. method_get_self still works, because the method holds the object
    // found and not its id.
    Method_SetInstanceLookup(nullptr);
    ASSERT_TRUE(ScriptRef_IsCallable(&m));
    EXPECT_EQ(Call("method_get_self", {m}).pObj, s_found);
    // The statics object belongs to the collector, so the pointer is dropped before script goes
    // out of scope.
    script.staticObject = nullptr;
}

// ---- show_debug_message ----------------------------------------------------------------

struct CaptureConsole : tagIConsole {
    // One entry for each Output call, so a test can see where a long text was split.
    std::vector<std::string> writes;
    // Expands the format before recording, so entries hold the final text. The buffer would cut
    // anything over 4095 characters; the longest write expected here is 1025.
    void Output(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char buffer[4096];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        writes.push_back(buffer);
    }
};

class DebugMessageTest : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        m_saved = g_DebugConsole;
        g_DebugConsole = &console;
    }
    // The old console goes back before the fixture is destroyed, since g_DebugConsole points at a
    // member of it.
    void TearDown() override {
        g_DebugConsole = m_saved;
        BuiltinTest::TearDown();
    }
    CaptureConsole console;

private:
    tagIConsole* m_saved = nullptr;
};

TEST_F(DebugMessageTest, WritesLongTextsInPieces) {
    Call("show_debug_message", {S("hello")});
    Call("show_debug_message", {Real(2.5)});
    std::string long2046(2046, 'a');
    // The 'b' marks the cut. The first piece holds 1023 characters, so the second has to start
    // with this one, which shows that nothing is lost or repeated between them.
    long2046[1023] = 'b';
    Call("show_debug_message", {S(long2046)});
    // Up to 1024 characters go out in one write. One more splits the text into 1023 characters and
    // the remaining two, "dd".
    std::string exact1024(1024, 'c');
    Call("show_debug_message", {S(exact1024)});
    std::string long1025(1025, 'd');
    Call("show_debug_message", {S(long1025)});
    // One write each for "hello", 2.50 and the text of 1024, and two each for the texts of 2046
    // and 1025. Only the last piece of a message ends in a newline.
    ASSERT_EQ(console.writes.size(), 7u);
    EXPECT_EQ(console.writes[0], "hello\n");
    EXPECT_EQ(console.writes[1], "2.50\n");
    EXPECT_EQ(console.writes[2], std::string(1023, 'a'));
    EXPECT_EQ(console.writes[3], "b" + std::string(1022, 'a') + "\n");
    EXPECT_EQ(console.writes[4], exact1024 + "\n");
    EXPECT_EQ(console.writes[5], std::string(1023, 'd'));
    EXPECT_EQ(console.writes[6], "dd\n");
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("show_debug_message", &index));
    EXPECT_EQ(Code_Function_GetArgCount(index), 1);
}

}  // namespace
