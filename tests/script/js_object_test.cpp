// Property attributes, accessors, prototype lookups, deletion and arguments objects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "js_fixture.h"

namespace {

using namespace js_test;

class JSObject : public JSTest {
protected:
    // Defines `name` on o with a value and a flags word; returns the define result.
    int Define(TWObjectBase* o, const char* name, RValue v, uint32_t flags) {
        v.flags = flags;
        return JS_DefineOwnProperty(o, name, &v, false);
    }
    static double Num(TWObjectBase* o, const char* name) { return Get(o, name).val; }
    static uint32_t Flags(TWObjectBase* o, const char* name) { return Get(o, name).flags; }
    static uint32_t KindOf(TWObjectBase* o, const char* name) {
        RValue v = Get(o, name);
        return RValue_Kind(&v);
    }
    static std::string TextOf(TWObjectBase* o, const char* name) {
        RValue v = Get(o, name);
        return RValue_StringText(&v);
    }
};

TEST_F(JSObject, DefineOverUndefinedReplacesValueAndFlags) {
    TWObjectBase* o = JS_NewPlainObject();
    ASSERT_EQ(Define(o, "x", Undefined(), 0), 1);  // not writable, not configurable
    EXPECT_EQ(Define(o, "x", Real(3), 1), 1);
    EXPECT_EQ(Num(o, "x"), 3);
    EXPECT_EQ(Flags(o, "x"), 1u);
}

TEST_F(JSObject, NonWritableNonConfigurableRedefinition) {
    TWObjectBase* o = JS_NewPlainObject();
    ASSERT_EQ(Define(o, "k", Real(1), 1), 1);
    EXPECT_EQ(Define(o, "k", Real(1), 1), 1);  // same value and flags: done, nothing changes
    EXPECT_EQ(Define(o, "k", Real(2), 1), 0);  // another value: refused
    RValue v = Real(2);
    v.flags = 1;
    EXPECT_EQ(JS_DefineOwnProperty(o, "k", &v, true), 2);  // refused with the throw flag
    EXPECT_EQ(Define(o, "k", Real(1), 1 | RVALUE_CONFIGURABLE), 0);  // cannot become configurable
    EXPECT_EQ(Define(o, "k", Real(1), 1 | RVALUE_WRITABLE), 0);      // nor writable
    EXPECT_EQ(Num(o, "k"), 1);
    // Asking for non-enumerable over an enumerable current is not refused by the attribute rule.
    TWObjectBase* p = JS_NewPlainObject();
    ASSERT_EQ(Define(p, "e", Real(1), RVALUE_WRITABLE), 1);  // writable, not enumerable
    EXPECT_EQ(Define(p, "e", Real(1), RVALUE_WRITABLE | RVALUE_ENUMERABLE), 0);
    EXPECT_EQ(Define(p, "e", Real(5), RVALUE_WRITABLE), 1);  // writable data may change its value
    EXPECT_EQ(Num(p, "e"), 5);
}

TEST_F(JSObject, NonExtensibleObjectRefusesNewProperties) {
    TWObjectBase* o = JS_NewPlainObject();
    o->flags &= ~OBJECT_FLAG_EXTENSIBLE;
    EXPECT_EQ(Define(o, "n", Real(1), 7), 0);
    EXPECT_EQ(KindOf(o, "n"), VALUE_UNSET);
    RValue v = Real(4);
    JS_Put(o, &v, "n", false);
    EXPECT_EQ(KindOf(o, "n"), VALUE_UNSET);
}

TEST_F(JSObject, DataRedefinedAsAccessorKeepsOnlySharedLowBits) {
    TWObjectBase* o = JS_NewPlainObject();
    ASSERT_EQ(Define(o, "p", Real(1), RVALUE_ENUMERABLE | RVALUE_CONFIGURABLE | RVALUE_WRITABLE), 1);
    RValue acc = Object(JS_NewAccessor(nullptr, nullptr));
    // Asks for configurable only (bit 0 clear): enumerable goes, configurable stays.
    EXPECT_EQ(Define(o, "p", acc, RVALUE_CONFIGURABLE | 0x100), 1);
    RValue got = Get(o, "p");
    EXPECT_TRUE(JS_IsAccessor(&got));
    EXPECT_EQ(got.flags, RVALUE_CONFIGURABLE | 0x100u);
    // Not configurable: the sort of a property cannot change.
    TWObjectBase* q = JS_NewPlainObject();
    ASSERT_EQ(Define(q, "p", Real(1), RVALUE_WRITABLE), 1);
    EXPECT_EQ(Define(q, "p", acc, RVALUE_WRITABLE), 0);
}

TEST_F(JSObject, TwoAccessorsReportTheirOddText) {
    TWObjectBase* o = JS_NewPlainObject();
    RValue a = Object(JS_NewAccessor(nullptr, nullptr));
    RValue b = Object(JS_NewAccessor(nullptr, nullptr));
    ASSERT_EQ(Define(o, "p", a, 7), 1);
    EXPECT_EQ(ErrorOf([&] { Define(o, "p", b, 3); }), "these are both accessors i guess??");
    CodeErrorSuppressor quiet;
    EXPECT_EQ(Define(o, "p", b, 3), 1);  // with reports off the store goes on
    EXPECT_EQ(Get(o, "p").pObj, b.pObj);
}

TEST_F(JSObject, AssignmentKeepsAttributesAndNewNamesGetAllThree) {
    TWObjectBase* o = JS_NewPlainObject();
    ASSERT_EQ(Define(o, "w", Real(1), RVALUE_WRITABLE), 1);
    RValue v = Real(2);
    v.flags = 0x55;  // the value's own flags never leak into the slot
    JS_Put(o, &v, "w", false);
    EXPECT_EQ(Num(o, "w"), 2);
    EXPECT_EQ(Flags(o, "w"), static_cast<uint32_t>(RVALUE_WRITABLE));
    JS_Put(o, &v, "fresh", false);
    EXPECT_EQ(Flags(o, "fresh"), 7u);
    // Read-only: silently kept, or "NoMessage" with the throw flag.
    ASSERT_EQ(Define(o, "ro", Real(1), RVALUE_CONFIGURABLE), 1);
    JS_Put(o, &v, "ro", false);
    EXPECT_EQ(Num(o, "ro"), 1);
    EXPECT_EQ(ErrorOf([&] { JS_Put(o, &v, "ro", true); }), "NoMessage");
}

TEST_F(JSObject, PrototypeShadowingAndReadOnlyInheritance) {
    TWObjectBase* proto = JS_NewPlainObject();
    TWObjectBase* o = JS_NewPlainObject();
    o->prototype = proto;
    ASSERT_EQ(Define(proto, "shared", Real(1), 7), 1);
    ASSERT_EQ(Define(proto, "fixed", Real(1), RVALUE_ENUMERABLE), 1);
    EXPECT_EQ(Num(o, "shared"), 1);  // found up the chain
    RValue v = Real(2);
    JS_Put(o, &v, "shared", false);  // shadows, the prototype keeps its own
    EXPECT_EQ(Num(o, "shared"), 2);
    EXPECT_EQ(Num(proto, "shared"), 1);
    JS_Put(o, &v, "fixed", false);  // a read-only inherited property refuses
    EXPECT_EQ(Num(o, "fixed"), 1);
    EXPECT_EQ(KindOf(o, "missing"), VALUE_UNSET);
}

TEST_F(JSObject, GetStopsAtAnOwnUndefined) {
    TWObjectBase* proto = JS_NewPlainObject();
    TWObjectBase* o = JS_NewPlainObject();
    o->prototype = proto;
    ASSERT_EQ(Define(proto, "x", Real(5), 7), 1);
    ASSERT_EQ(Define(o, "x", Undefined(), 7), 1);
    EXPECT_EQ(KindOf(o, "x"), VALUE_UNDEFINED);
}

TEST_F(JSObject, CallbacksComeFromThePrototypeChainWhenMissing) {
    TWObjectBase* proto = JS_NewPlainObject();
    TWObjectBase* o = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    o->getOwnProperty = nullptr;
    o->defineOwnProperty = nullptr;
    o->prototype = proto;
    ASSERT_EQ(Define(o, "y", Real(3), 7), 1);
    EXPECT_EQ(Num(o, "y"), 3);  // o's own map, read through the inherited callback
    EXPECT_EQ(KindOf(proto, "y"), VALUE_UNSET);
    TWObjectBase* bare = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase::AddReal(bare, "z", 1, 7);
    EXPECT_EQ(KindOf(bare, "z"), VALUE_UNSET);  // no callback anywhere: nothing is seen
}

// An accessor's halves, as native function objects.
double g_Stored = 0;
void Getter(RValue* r, TWObjectBase*, TWObjectBase*, int, RValue*) { RValue_SetReal(r, 40 + g_Stored); }
void Setter(RValue*, TWObjectBase*, TWObjectBase*, int argc, RValue* args) { g_Stored = argc > 0 ? args[0].val : -1; }

TEST_F(JSObject, AccessorGetAndSetThroughPutAndGetValue) {
    g_Stored = 0;
    TWObjectBase* proto = JS_NewPlainObject();
    TWObjectBase* o = JS_NewPlainObject();
    o->prototype = proto;
    RValue acc = Object(JS_NewAccessor(Fn<Getter>(), Fn<Setter>()));
    ASSERT_EQ(Define(proto, "prop", acc, 7), 1);
    RValue v = Real(2);
    JS_Put(o, &v, "prop", false);  // the inherited setter runs, nothing is stored on o
    EXPECT_EQ(g_Stored, 2);
    RValue own;
    JS_GetOwnProperty(o, &own, "prop");
    EXPECT_EQ(RValue_Kind(&own), VALUE_UNSET);
    RValue out = Undefined();
    EXPECT_EQ(JS_GetValue(o, &out, "prop"), 0);
    EXPECT_EQ(out.val, 42);
    // Without a setter the property is read-only; without a getter it reads undefined.
    TWObjectBase* p = JS_NewPlainObject();
    RValue getterOnly = Object(JS_NewAccessor(Fn<Getter>(), nullptr));
    RValue setterOnly = Object(JS_NewAccessor(nullptr, Fn<Setter>()));
    ASSERT_EQ(Define(p, "g", getterOnly, 7), 1);
    ASSERT_EQ(Define(p, "s", setterOnly, 7), 1);
    EXPECT_EQ(ErrorOf([&] { JS_Put(p, &v, "g", true); }), "NoMessage");
    JS_GetValue(p, &out, "s");
    EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED);
}

TEST_F(JSObject, DeleteRules) {
    TWObjectBase* o = JS_NewPlainObject();
    ASSERT_EQ(Define(o, "c", Real(1), RVALUE_CONFIGURABLE), 1);
    ASSERT_EQ(Define(o, "n", Real(1), RVALUE_WRITABLE), 1);
    RValue out = Undefined();
    JS_DeleteProperty(o, &out, "c", false);
    EXPECT_EQ(RValue_Kind(&out), VALUE_BOOL);
    EXPECT_EQ(out.val, 1);
    EXPECT_EQ(KindOf(o, "c"), VALUE_UNSET);
    JS_DeleteProperty(o, &out, "n", false);
    EXPECT_EQ(out.val, 0);
    EXPECT_EQ(ErrorOf([&] { JS_DeleteProperty(o, &out, "n", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");
    JS_DeleteProperty(o, &out, "never-named-before", false);
    EXPECT_EQ(out.val, 1);
    EXPECT_EQ(Num(o, "n"), 1);
}

TEST_F(JSObject, SameValueAndDescriptorKinds) {
    RValue a = Str("t"), b = Str("t");
    EXPECT_TRUE(JS_SameValue(&a, &b));
    RValue_Free(&a);
    RValue_Free(&b);
    RValue n1 = Real(std::nan("")), n2 = Real(std::nan(""));
    EXPECT_FALSE(JS_SameValue(&n1, &n2));
    RValue t1 = Bool(1), t2 = Bool(1);
    EXPECT_FALSE(JS_SameValue(&t1, &t2));  // bools are above the compared kinds
    RValue i = Int32(1), r = Real(1);
    EXPECT_FALSE(JS_SameValue(&i, &r));
    RValue u = Unset(), acc = Object(JS_NewAccessor(nullptr, nullptr)), s = Object(JS_NewPlainObject());
    EXPECT_FALSE(JS_IsDataDescriptor(&u));
    EXPECT_FALSE(JS_IsDataDescriptor(&acc));
    EXPECT_TRUE(JS_IsDataDescriptor(&s));
    EXPECT_TRUE(JS_IsDataDescriptor(&r));
}

// ---- arguments objects ------------------------------------------------------------------------------------

TEST_F(JSObject, ArgumentsObjectElementsLengthAndCallee) {
    CScriptRef* fn = Fn<Getter>(3);
    RValue args[2] = {Real(10), Str("b")};
    RValue out = Undefined();
    JS_CreateArgumentsObject(&out, fn, 2, args, false);
    ASSERT_EQ(RValue_Kind(&out), VALUE_OBJECT);
    TWObjectBase* a = out.pObj;
    EXPECT_STREQ(a->className, "Arguments");
    EXPECT_EQ(Arguments_Count(a), 3);  // the declared length is larger
    EXPECT_EQ(Num(a, "length"), 2);
    EXPECT_EQ(Flags(a, "length"), 6u);
    EXPECT_EQ(Num(a, "0"), 10);
    EXPECT_EQ(Flags(a, "0"), 7u);
    EXPECT_STREQ(TextOf(a, "1").c_str(), "b");
    EXPECT_EQ(KindOf(a, "2"), VALUE_UNDEFINED);
    EXPECT_EQ(Get(a, "callee").pObj, fn);
    EXPECT_EQ(Flags(a, "callee"), 6u);
    // An index store changes the element, not the count.
    RValue v = Real(11);
    JS_Put(a, &v, "0", false);
    EXPECT_EQ(Num(a, "0"), 11);
    EXPECT_EQ(Arguments_Count(a), 3);
    RValue_Free(&args[1]);

    RValue strict = Undefined();
    JS_CreateArgumentsObject(&strict, fn, 0, nullptr, true);
    EXPECT_EQ(KindOf(strict.pObj, "callee"), VALUE_UNSET);
}

TEST_F(JSObject, DeletingArgumentsElements) {
    RValue args[1] = {Real(1)};
    RValue out = Undefined();
    JS_CreateArgumentsObject(&out, nullptr, 1, args, false);
    RValue result = Undefined();
    JS_DeleteProperty(out.pObj, &result, "0", false);
    EXPECT_EQ(result.val, 1);
    EXPECT_EQ(KindOf(out.pObj, "0"), VALUE_UNDEFINED);
    JS_DeleteProperty(out.pObj, &result, "5", false);
    EXPECT_EQ(result.val, 0);
    JS_DeleteProperty(out.pObj, &result, "", false);  // the empty name is index 0
    EXPECT_EQ(result.val, 1);
}

}  // namespace
