// Variables by name: the global forms, instance targets (id, object index, self, all) and
// struct targets; reads never create names, writes do; "@@" names are refused; removal
// takes the member out of the object's map.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "script/arg_readers.h"
#include "script/builtins_misc.h"
#include "script/instance_fixture.h"
#include "script/js_object.h"
#include "script/script_array.h"
#include "script/variables.h"
#include "support/builtin_call.h"
#include "world/variable_builtins.h"

namespace {

using namespace script_test;

class VariableBuiltinsTest : public instance_test::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        VariableBuiltins_Provide();
    }
    void TearDown() override {
        for (RValue& v : m_kept) RValue_Free(&v);
        m_kept.clear();
        InstanceTest::TearDown();
    }
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(pwtest::CallMiscRow(name, result, static_cast<int>(args.size()), args.data(), self, self)) << name;
        m_kept.push_back(result);
        return result;
    }
    RValue S(const char* text) {
        m_kept.push_back(Str(text));
        return m_kept.back();
    }
    uint32_t KindOf(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
        RValue r = Call(name, std::move(args), self);
        return RValue_Kind(&r);
    }
    double Number(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
        RValue r = Call(name, std::move(args), self);
        EXPECT_TRUE(RValue_Kind(&r) == VALUE_REAL || RValue_Kind(&r) == VALUE_BOOL) << name << " gave kind " << r.kind;
        return r.val;
    }
    RValue NewStruct() {
        TWObjectBase* obj = JS_NewPlainObject();
        GC_AddRoot(obj);
        return Object(obj);
    }
    std::vector<RValue> m_kept;
};

TEST_F(VariableBuiltinsTest, GlobalFormsCreateOnlyWhenWriting) {
    RValue missing = Call("variable_global_get", {S("never_seen_name")});
    EXPECT_EQ(RValue_Kind(&missing), VALUE_UNDEFINED);
    EXPECT_EQ(Lookup("never_seen_name"), -1);
    EXPECT_EQ(Number("variable_global_exists", {S("never_seen_name")}), 0);
    EXPECT_EQ(Lookup("never_seen_name"), -1);
    Call("variable_global_set", {S("never_seen_name"), Real(7)});
    EXPECT_GE(Lookup("never_seen_name"), VARIABLE_ID_BASE);
    EXPECT_EQ(Number("variable_global_get", {S("never_seen_name")}), 7);
    EXPECT_EQ(Number("variable_global_exists", {S("never_seen_name")}), 1);
    // A per-instance built-in name is no global: undefined, and a write does nothing.
    RValue x = Call("variable_global_get", {S("x")});
    EXPECT_EQ(RValue_Kind(&x), VALUE_UNDEFINED);
    Call("variable_global_set", {S("x"), Real(3)});
    x = Call("variable_global_get", {S("x")});
    EXPECT_EQ(RValue_Kind(&x), VALUE_UNDEFINED);
}

TEST_F(VariableBuiltinsTest, InstanceTargetsUseTheFirstInstanceAndTestThemAll) {
    CInstance* a = Make(10, 20, 100001, 0);
    CInstance* b = Make(30, 40, 100002, 0);
    CInstance* c = Make(50, 60, 100003, 1);
    EnterRoom({a, b, c});
    // On an object index only the first instance is written.
    Call("variable_instance_set", {Real(0), S("score"), Real(5)});
    EXPECT_EQ(Number("variable_instance_get", {Real(100001), S("score")}), 5);
    EXPECT_EQ(KindOf("variable_instance_get", {Real(100002), S("score")}), VALUE_UNDEFINED);
    EXPECT_EQ(Number("variable_instance_exists", {Real(0), S("score")}), 1);
    EXPECT_EQ(Number("variable_instance_exists", {Real(100002), S("score")}), 0);
    EXPECT_EQ(Number("variable_instance_exists", {Real(-3), S("score")}), 1);
    EXPECT_EQ(Number("variable_instance_exists", {Real(1), S("score")}), 0);
    // A deactivated instance does not count for existence.
    a->SetDeactivated(true);
    EXPECT_EQ(Number("variable_instance_exists", {Real(0), S("score")}), 0);
    a->SetDeactivated(false);
    // Built-in variables by name, self as -1.
    EXPECT_EQ(Number("variable_instance_get", {Real(-1), S("x")}, b), 30);
    Call("variable_instance_set", {Real(-1), S("y"), Real(99)}, b);
    EXPECT_EQ(b->y, 99);
    EXPECT_EQ(Number("variable_instance_exists", {Real(100001), S("x")}), 1);
    // Counts and names of the instance's own variables.
    Call("variable_instance_set", {Real(100003), S("alpha_v"), Real(1)});
    Call("variable_instance_set", {Real(100003), S("beta_v"), Real(2)});
    EXPECT_EQ(Number("variable_instance_names_count", {Real(100003)}), 2);
    RValue names = Call("variable_instance_get_names", {Real(100003)});
    ASSERT_EQ(RValue_Kind(&names), VALUE_ARRAY);
    std::set<std::string> got;
    for (int i = 0; i < names.pArray->length; ++i) got.insert(RValue_StringText(&names.pArray->elements[i]));
    EXPECT_EQ(got, (std::set<std::string>{"alpha_v", "beta_v"}));
    EXPECT_EQ(Number("variable_instance_names_count", {Real(123456)}), -1);
    EXPECT_EQ(KindOf("variable_instance_get", {Real(123456), S("x")}), VALUE_UNDEFINED);
}

// -5 names the global object, a struct rather than an instance: every instance form reads,
// tests, writes, counts and lists its variables as the global forms see them.
TEST_F(VariableBuiltinsTest, MinusFiveIsTheGlobalObject) {
    Call("variable_global_set", {S("by_global"), Real(4)});
    EXPECT_EQ(Number("variable_instance_get", {Real(-5), S("by_global")}), 4);
    EXPECT_EQ(Number("variable_instance_exists", {Real(-5), S("by_global")}), 1);
    EXPECT_EQ(Number("variable_instance_exists", {Real(-5), S("not_a_global_qq")}), 0);
    Call("variable_instance_set", {Real(-5), S("by_number"), Real(11)});
    EXPECT_EQ(Number("variable_global_get", {S("by_number")}), 11);
    EXPECT_EQ(Number("variable_instance_get", {Real(-5), S("by_number")}), 11);
    EXPECT_EQ(Number("variable_instance_names_count", {Real(-5)}), 2);
    RValue names = Call("variable_instance_get_names", {Real(-5)});
    ASSERT_EQ(RValue_Kind(&names), VALUE_ARRAY);
    std::set<std::string> got;
    for (int i = 0; i < names.pArray->length; ++i) got.insert(RValue_StringText(&names.pArray->elements[i]));
    EXPECT_EQ(got, (std::set<std::string>{"by_global", "by_number"}));
    // The struct forms share the instance forms' targets.
    EXPECT_EQ(Number("variable_struct_get", {Real(-5), S("by_global")}), 4);
    EXPECT_EQ(Number("variable_struct_set_pre", {Real(-5), S("by_global"), Real(6)}), 6);
    Call("variable_struct_remove", {Real(-5), S("by_global")});
    EXPECT_EQ(Number("variable_global_exists", {S("by_global")}), 0);
    EXPECT_EQ(Number("variable_struct_names_count", {Real(-5)}), 1);
}

TEST_F(VariableBuiltinsTest, StructMembersSetReadListAndRemove) {
    RValue s = NewStruct();
    EXPECT_EQ(Number("variable_struct_names_count", {s}), 0);
    RValue before = Call("variable_struct_set_post", {s, S("hp"), Real(10)});
    EXPECT_EQ(RValue_Kind(&before), VALUE_UNDEFINED);
    EXPECT_EQ(Number("variable_struct_set_post", {s, S("hp"), Real(12)}), 10);
    EXPECT_EQ(Number("variable_struct_set_pre", {s, S("hp"), Real(15)}), 15);
    EXPECT_EQ(Number("variable_struct_get", {s, S("hp")}), 15);
    Call("variable_struct_set", {s, S("mp"), S("full")});
    RValue mp = Call("variable_struct_get", {s, S("mp")});
    ASSERT_EQ(RValue_Kind(&mp), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&mp), "full");
    EXPECT_EQ(Number("variable_struct_exists", {s, S("mp")}), 1);
    EXPECT_EQ(Number("variable_struct_exists", {s, S("nothing_here")}), 0);
    EXPECT_EQ(Number("variable_struct_names_count", {s}), 2);
    Call("variable_struct_remove", {s, S("hp")});
    EXPECT_EQ(Number("variable_struct_names_count", {s}), 1);
    EXPECT_EQ(Number("variable_struct_exists", {s, S("hp")}), 0);
    EXPECT_EQ(KindOf("variable_struct_get", {s, S("hp")}), VALUE_UNDEFINED);
    Call("variable_struct_remove", {s, S("hp")});  // already gone: nothing
    Call("variable_struct_remove", {s, S("unknown_name_zz")});
    EXPECT_EQ(Lookup("unknown_name_zz"), -1);
    RValue names = Call("variable_struct_get_names", {s});
    ASSERT_EQ(names.pArray->length, 1);
    EXPECT_STREQ(RValue_StringText(&names.pArray->elements[0]), "mp");
    // Many members, removed in another order: the map stays consistent.
    const int count = 40;
    for (int i = 0; i < count; ++i) {
        const std::string name = "m" + std::to_string(i);
        Call("variable_struct_set", {s, S(name.c_str()), Real(i)});
    }
    for (int i = 0; i < count; i += 2) Call("variable_struct_remove", {s, S(("m" + std::to_string(i)).c_str())});
    EXPECT_EQ(Number("variable_struct_names_count", {s}), 1 + count / 2);
    for (int i = 1; i < count; i += 2) EXPECT_EQ(Number("variable_struct_get", {s, S(("m" + std::to_string(i)).c_str())}), i);
}

// One name value passed again resolves as before; a text changed at the same address, and a
// name the map gains after a read that found nothing, resolve afresh.
TEST_F(VariableBuiltinsTest, NamesPassedAgainResolveToTheirCurrentText) {
    RValue s = NewStruct();
    Call("variable_struct_set", {s, S("pa"), Real(1)});
    Call("variable_struct_set", {s, S("pb"), Real(2)});
    RValue name = S("pa");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Number("variable_struct_get", {s, name}), 1);
    char* text = const_cast<char*>(RValue_StringText(&name));
    text[1] = 'b';
    EXPECT_EQ(Number("variable_struct_get", {s, name}), 2);
    Call("variable_struct_set", {s, name, Real(7)});
    EXPECT_EQ(Number("variable_struct_get", {s, S("pb")}), 7);
    EXPECT_EQ(Number("variable_struct_get", {s, S("pa")}), 1);
    RValue fresh = S("fresh_member_qq");
    EXPECT_EQ(KindOf("variable_struct_get", {s, fresh}), VALUE_UNDEFINED);
    EXPECT_EQ(Number("variable_struct_exists", {s, fresh}), 0);
    Call("variable_struct_set", {s, S("fresh_member_qq"), Real(5)});
    EXPECT_EQ(Number("variable_struct_get", {s, fresh}), 5);
    EXPECT_EQ(Number("variable_struct_exists", {s, fresh}), 1);
}

// Names the cache cannot keep or must tell apart: texts made of numbers (one scratch address
// for many texts), names too long to keep, a string holding a zero byte (the name is the text
// before it), and more names than the cache holds, read back twice.
TEST_F(VariableBuiltinsTest, NamesOfEveryShapeResolveToTheirText) {
    RValue s = NewStruct();
    Call("variable_struct_set", {s, Real(12), Real(1)});
    Call("variable_struct_set", {s, Real(13), Real(2)});
    EXPECT_EQ(Number("variable_struct_get", {s, Real(12)}), 1);
    EXPECT_EQ(Number("variable_struct_get", {s, Real(13)}), 2);
    EXPECT_EQ(Number("variable_struct_get", {s, S("12")}), 1);
    const std::string longA(40, 'a');
    std::string longB(40, 'a');
    longB.back() = 'b';
    Call("variable_struct_set", {s, S(longA.c_str()), Real(3)});
    Call("variable_struct_set", {s, S(longB.c_str()), Real(4)});
    RValue a = S(longA.c_str());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Number("variable_struct_get", {s, a}), 3);
    EXPECT_EQ(Number("variable_struct_get", {s, S(longB.c_str())}), 4);
    RefString* zero = RefString_CreateWithLength(5);
    ASSERT_NE(zero, nullptr);
    std::memcpy(zero->text, "ab\0cd", 5);
    RValue withZero = Kind(VALUE_STRING);
    withZero.pRefString = zero;
    m_kept.push_back(withZero);
    Call("variable_struct_set", {s, withZero, Real(5)});
    EXPECT_EQ(Number("variable_struct_get", {s, S("ab")}), 5);
    EXPECT_EQ(Number("variable_struct_get", {s, withZero}), 5);
    std::vector<RValue> names;
    for (int i = 0; i < 600; ++i) names.push_back(S(("many_" + std::to_string(i)).c_str()));
    for (int i = 0; i < 600; ++i) Call("variable_struct_set", {s, names[i], Real(i)});
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 600; i += 7) EXPECT_EQ(Number("variable_struct_get", {s, names[i]}), i) << i;
    // A name that is no string, number or struct is refused as every string reader refuses it.
    EXPECT_EQ(ErrorOf([&] { Call("variable_struct_get", {s, Undefined()}); }),
              "variable_struct_get argument 2 incorrect type (undefined) expecting a String (TWGS)");
}

// Every kind of value in and out of a struct member, over every kind it replaces: numbers,
// strings, arrays, structs, undefined; and a member holding a property object, whose getter
// and setter are called instead of the member being replaced.
TEST_F(VariableBuiltinsTest, MemberValuesOfEveryKindReplaceEachOther) {
    RValue s = NewStruct();
    RValue inner = NewStruct();
    RValue array = Arr({Real(1), Real(2)});
    m_kept.push_back(array);
    const std::vector<RValue> values = {Real(4), S("text"), array, inner, Undefined(), Int64(9)};
    for (const RValue& before : values)
        for (const RValue& after : values) {
            Call("variable_struct_set", {s, S("slot_k"), before});
            Call("variable_struct_set", {s, S("slot_k"), after});
            RValue got = Call("variable_struct_get", {s, S("slot_k")});
            ASSERT_EQ(RValue_Kind(&got), RValue_Kind(&after));
            switch (RValue_Kind(&after)) {
            case VALUE_STRING: EXPECT_STREQ(RValue_StringText(&got), "text"); break;
            case VALUE_ARRAY: EXPECT_EQ(got.pArray, array.pArray); break;
            case VALUE_OBJECT: EXPECT_EQ(got.pObj, inner.pObj); break;
            case VALUE_UNDEFINED: break;
            default: EXPECT_EQ(got.v64, after.v64); break;
            }
        }
    static double stored;
    stored = 0;
    PropertyFn getter = [](TWObjectBase*, TWObjectBase*, RValue* result, int, RValue**) {
        RValue_SetReal(result, stored + 100);
    };
    PropertyFn setter = [](TWObjectBase*, TWObjectBase*, RValue*, int, RValue** args) { stored = args[0]->val; };
    Call("variable_struct_set", {s, S("prop_k"), Real(0)});
    RValue* cell = s.pObj->OwnSlot(Lookup("prop_k"));
    ASSERT_NE(cell, nullptr);
    Property_SetRValue(cell, s.pObj, getter, setter);
    Call("variable_struct_set", {s, S("prop_k"), Real(8)});
    EXPECT_EQ(stored, 8);
    EXPECT_EQ(Number("variable_struct_get", {s, S("prop_k")}), 108);
}

TEST_F(VariableBuiltinsTest, InternalNamesAreRefusedUnlessErrorsAreSuppressed) {
    RValue s = NewStruct();
    EXPECT_EQ(ErrorOf([&] { Call("variable_struct_set", {s, S("@@hidden"), Real(1)}); }),
              "illegal to use internal names (names that start with @@)");
    EXPECT_EQ(Number("variable_struct_names_count", {s}), 0);
    g_CodeErrorsSuppressed = true;
    Call("variable_struct_set", {s, S("@@hidden"), Real(1)});
    g_CodeErrorsSuppressed = false;
    g_CodeErrorPending = false;
    EXPECT_EQ(Number("variable_struct_get", {s, S("@@hidden")}), 1);
}

}  // namespace
