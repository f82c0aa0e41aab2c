// Script values to JSON and back: every kind, the 64-bit integer text form both ways, structs
// in the order of their variable map with methods and unset slots left out, cycles, the
// nested-map and nested-list marks, and JSON objects and arrays made into structs and arrays.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_capture.h"
#include "data/ds_lock.h"
#include "data/json_convert.h"
#include "data/json_tokener.h"
#include "data/json_value.h"
#include "json_test_support.h"
#include "script/game_code.h"
#include "script/js_function.h"
#include "script/script_fixture.h"

using namespace script_test;

namespace {

// Tests the conversion between script values and JSON trees without the built-ins on top. Most
// tests build a value, convert it and compare the JSON text; others parse a text and inspect the
// script value it becomes. The fixture keeps script values until the end of a test, while Held
// keeps the JSON trees. Conversions share a visited set that breaks cycles, a depth limit, and
// global hooks for marked values, so several tests also check that this shared state is left as it
// was found.
class JsonConvertTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        GameCode_SetVersion15(true);  // member names come from the name table
    }
    // Kept values are released and the hooks cleared before the base teardown. A hook left in
    // place would change how marked values convert in the next test.
    void TearDown() override {
        GameCode_SetVersion15(false);
        for (RValue& v : m_values) RValue_Free(&v);
        m_values.clear();
        g_JsonDsHooks = JsonDsHooks{nullptr, nullptr};
        ScriptTest::TearDown();
    }
    TWObjectBase* NewStruct() { return Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }
    // Takes over the value, so the caller must not free it. The reference points into a vector and
    // is good only until the next Keep, which may move the elements; callers copy the value or use
    // it at once.
    RValue& Keep(RValue v) {
        m_values.push_back(v);
        return m_values.back();
    }
    // The JSON text of a script value ("null" when it converts to no value).
    std::string Json(RValue v) {
        // v is not freed here, so values that own memory have to be kept by the caller. The text
        // is copied into the returned string while the JSON tree is still alive.
        Held j(JSON_FromRValue(&v));
        return JSON_ToString(j.v);
    }
    // The script value of a JSON text (kept until the test ends).
    RValue Parsed(const char* text) {
        JsonValue* j = nullptr;
        EXPECT_EQ(JSON_Parse(text, &j), JSON_TOKENER_SUCCESS) << text;
        RValue out = Undefined();
        JSON_ToRValue(&out, j);
        // The tree is released before the script value is used, so the conversion must not leave
        // pointers into it.
        JSON_Release(j);
        return Keep(out);
    }
    static RValue* Member(RValue v, const char* name) {
        // Gives null both for a value that is not an object and for a missing name. Otherwise the
        // pointer refers to the cell inside the struct and lasts as long as the struct does.
        return RValue_Kind(&v) == VALUE_OBJECT ? v.pObj->FindVar(Lookup(name)) : nullptr;
    }

private:
    std::vector<RValue> m_values;
};

// ---- script values to JSON ------------------------------------------------------------------

TEST_F(JsonConvertTest, ScalarKinds) {
    // A whole real keeps its decimal part, so 2 is written 2.0, while an int32 is written as bare
    // digits.
    EXPECT_EQ(Json(Real(0.5)), "0.5");
    EXPECT_EQ(Json(Real(2)), "2.0");
    EXPECT_EQ(Json(Int32(-7)), "-7");
    EXPECT_EQ(Json(Bool(1)), "true");
    EXPECT_EQ(Json(Bool(0)), "false");
    EXPECT_EQ(Json(Undefined()), "null");
    EXPECT_EQ(Json(Kind(VALUE_PTR)), "null");
    EXPECT_EQ(Json(Keep(Str("a\"b"))), "\"a\\\"b\"");
    EXPECT_EQ(Json(Kind(VALUE_STRING)), "\"\"");  // a string value without text

    int target = 0;
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(&target));
    // A null pointer is written as null, but any other address becomes a quoted string in the form
    // printf gives for %p, so the expected text is built the same way at run time.
    EXPECT_EQ(Json(Kind(VALUE_PTR, &target)), "\"" + std::string(address) + "\"");

    // Kinds JSON cannot hold convert to no value.
    for (uint32_t kind : {VALUE_VEC3, VALUE_NULL, VALUE_ITERATOR, VALUE_UNSET}) {
        RValue v = Kind(kind);
        // The result is a null C pointer, not a JSON null node, and callers have to allow for it.
        EXPECT_EQ(JSON_FromRValue(&v), nullptr) << kind;
    }
}

// One 64-bit integer with the JSON type it should convert to and the exact text of that JSON
// value.
struct Int64Case {
    int64_t value;
    int32_t type;
    const char* text;
};

class JsonInt64 : public JsonConvertTest, public ::testing::WithParamInterface<Int64Case> {};

// Three forms are tried from narrow to wide: a JSON int, then a double if it holds the value
// exactly, then the marked hex string. Only the string keeps the int64 kind on the way back; the
// other two return as reals of equal value.
TEST_P(JsonInt64, TakesTheNarrowestExactForm) {
    RValue v = Int64(GetParam().value);
    Held j(JSON_FromRValue(&v));
    ASSERT_NE(j.v, nullptr);
    EXPECT_EQ(j.v->type, GetParam().type);
    EXPECT_EQ(std::string(JSON_ToString(j.v)), GetParam().text);
    // And the text form reads back as the same integer.
    RValue back = Undefined();
    JSON_ToRValue(&back, j.v);
    if (GetParam().type == JSON_TYPE_STRING) {
        EXPECT_EQ(RValue_Kind(&back), VALUE_INT64);
        EXPECT_EQ(back.v64, GetParam().value);
    } else {
        EXPECT_EQ(RValue_Kind(&back), VALUE_REAL);
        EXPECT_EQ(back.val, static_cast<double>(GetParam().value));
    }
    RValue_Free(&back);
}

// 2^53 fits a double exactly, but 2^53 + 1 does not and becomes hex 20000000000001. INT64_MAX
// would round up to 2^63, so it needs the string, while INT64_MIN is exactly -2^63 and stays a
// double. Negative values in string form show their two's complement digits.
INSTANTIATE_TEST_SUITE_P(
    Convert, JsonInt64,
    ::testing::Values(Int64Case{5, JSON_TYPE_INT, "5"}, Int64Case{-1, JSON_TYPE_INT, "-1"},
                      Int64Case{2147483646, JSON_TYPE_INT, "2147483646"},
                      Int64Case{-2147483647, JSON_TYPE_INT, "-2147483647"},
                      // Both ends of the 32-bit range are excluded from the int form.
                      Int64Case{2147483647, JSON_TYPE_DOUBLE, "2147483647.0"},
                      Int64Case{INT32_MIN, JSON_TYPE_DOUBLE, "-2147483648.0"},
                      Int64Case{int64_t{1} << 40, JSON_TYPE_DOUBLE, "1099511627776.0"},
                      Int64Case{int64_t{1} << 53, JSON_TYPE_DOUBLE, "9007199254740992.0"},
                      Int64Case{(int64_t{1} << 62) + 1, JSON_TYPE_STRING, "\"@i64@4000000000000001$i64$\""},
                      Int64Case{(int64_t{1} << 53) + 1, JSON_TYPE_STRING, "\"@i64@20000000000001$i64$\""},
                      Int64Case{INT64_MAX, JSON_TYPE_STRING, "\"@i64@7fffffffffffffff$i64$\""},
                      Int64Case{INT64_MIN, JSON_TYPE_DOUBLE, "-9223372036854775808.0"},
                      Int64Case{-(int64_t{1} << 62) - 1, JSON_TYPE_STRING, "\"@i64@bfffffffffffffff$i64$\""}));

// The marks take five characters on each side, so a text needs at least 11 to hold one digit.
// Marks are case-sensitive and must sit at the very start and end, and ffffffffffffffff is read as
// the bit pattern of -1.
TEST_F(JsonConvertTest, TextFormOfInt64IsReadOnlyWhenWhole) {
    struct Case {
        const char* text;
        bool isInt64;
        int64_t value;
    };
    const Case cases[] = {
        {"@i64@4000000000000001$i64$", true, (int64_t{1} << 62) + 1},
        {"@i64@ffffffffffffffff$i64$", true, -1},
        {"@i64@0$i64$", true, 0},  // 11 characters: the shortest accepted
        {"@i64@$i64$", false, 0},  // 10 characters
        {"@i64@zz$i64$", false, 0},
        {"@i64@1ffffffffffffffff$i64$", false, 0},  // more than 64 bits
        {"x@i64@1$i64$", false, 0},
        {"@i64@1$i64$x", false, 0},
        {"@I64@1$i64$", false, 0},
    };
    for (const Case& c : cases) {
        int64_t n = 12345;
        // n is compared only after success, so nothing is claimed about what a refused text leaves
        // in it.
        EXPECT_EQ(JSON_TextToInt64(c.text, &n), c.isInt64) << c.text;
        if (c.isInt64) {
            EXPECT_EQ(n, c.value) << c.text;
        }
        // The same text then goes through the full conversion: one that is refused must survive as
        // an ordinary string, unchanged, and not become null or an error.
        Held j(JSON_NewString(c.text));
        RValue v = Undefined();
        JSON_ToRValue(&v, j.v);
        EXPECT_EQ(RValue_Kind(&v), c.isInt64 ? VALUE_INT64 : VALUE_STRING) << c.text;
        if (!c.isInt64) {
            EXPECT_STREQ(RValue_StringText(&v), c.text);
        }
        RValue_Free(&v);
    }
}

TEST_F(JsonConvertTest, ArraysConvertInOrderAndACycleEndsInNull) {
    RValue inner = Keep(Arr({Bool(1)}));
    RValue a = Keep(Arr({Real(1), Keep(Str("a")), inner}));
    EXPECT_EQ(Json(a), "[ 1.0, \"a\", [ true ] ]");
    EXPECT_EQ(Json(Keep(Arr({}))), "[ ]");

    // a[3] = a
    RValue_Copy(&a.pArray->elements[2], &a);
    // The slot that held [ true ] now refers to the array itself. The array is already on the path
    // when that slot is reached, so null is written there and the elements before it are
    // untouched.
    EXPECT_EQ(Json(a), "[ 1.0, \"a\", null ]");
    EXPECT_FALSE(RValue_DisplayVisiting(a.pArray));  // the visited set is left as it was
}

TEST_F(JsonConvertTest, AValueSeenTwiceOffThePathIsWrittenTwice) {
    TWObjectBase* shared = NewStruct();
    TWObjectBase::AddReal(shared, "v", 1, 7);
    // Both slots hold the same struct. It leaves the visited set when its first conversion ends,
    // so the second slot is not mistaken for a cycle.
    RValue list = Keep(Arr({Object(shared), Object(shared)}));
    EXPECT_EQ(Json(list), "[ { \"v\": 1.0 }, { \"v\": 1.0 } ]");
}

// Member names in the order of the struct's variable map, as the shared walk visits them.
std::vector<std::string> WalkOrder(TWObjectBase* obj) {
    std::vector<std::string> names;
    // The lambda captures nothing, so the list travels through the user pointer. Unset slots and
    // script references are left out because the conversion leaves them out too; otherwise the two
    // orders could not be compared.
    obj->ForEachVariable(
        [](void* user, int id, RValue* cell) {
            const bool method = RValue_Kind(cell) == VALUE_OBJECT && cell->pObj->objectKind == OBJECT_KIND_SCRIPTREF;
            if (RValue_Kind(cell) != VALUE_UNSET && !method)
                static_cast<std::vector<std::string>*>(user)->push_back(Code_Variable_GetName(nullptr, 0, id));
        },
        &names);
    return names;
}

std::vector<std::string> JsonKeys(JsonValue* object) {
    std::vector<std::string> keys;
    // Follows the table's linked list from its head, so the result shows the order of the entries
    // and not just which keys exist.
    for (JsonTableEntry* e = JSON_GetObjectTable(object)->head; e; e = e->next) keys.push_back(static_cast<const char*>(e->key));
    return keys;
}

TEST_F(JsonConvertTest, StructMembersFollowTheVariableMapNotInsertion) {
    TWObjectBase* obj = NewStruct();
    // Enough names that the map order is sure to differ from the order they were added in.
    std::vector<std::string> inserted;
    // 7 and 12 share no factor, so i * 7 % 12 gives each number from 0 to 11 once: 0, 7, 2, 9, 4,
    // 11, 6, 1, 8, 3, 10, 5. The names are looked up in this order and added to the struct in
    // reverse.
    for (int i = 0; i < 12; ++i) {
        inserted.push_back("m" + std::to_string((i * 7) % 12));
        FindAlloc(inserted.back().c_str());
    }
    for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) TWObjectBase::AddReal(obj, it->c_str(), 1, 7);
    std::vector<std::string> reversed(inserted.rbegin(), inserted.rend());
    const std::vector<std::string> mapOrder = WalkOrder(obj);
    ASSERT_EQ(mapOrder.size(), 12u);
    // If the map happened to walk in the order of adding, the final comparison would prove
    // nothing, so the test stops here and asks for other names.
    ASSERT_NE(mapOrder, reversed) << "pick names whose ids hash out of insertion order";
    Held j(JSON_FromStruct(obj));
    EXPECT_EQ(JsonKeys(j.v), mapOrder);
}

// An object member is kept or dropped by its object kind: the child struct is converted, while the
// built-in function is left out completely, key included.
TEST_F(JsonConvertTest, StructsSkipMethodsAndUnsetSlotsButKeepOtherObjects) {
    TWObjectBase* obj = NewStruct();
    TWObjectBase* child = NewStruct();
    TWObjectBase::AddReal(child, "c", 2, 7);
    TWObjectBase::AddObject(obj, "child", child, 7);
    TWObjectBase::AddObject(obj, "method", JS_CreateBuiltinFunction([](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0, false), 7);
    TWObjectBase::AddReal(obj, "n", 3, 7);
    RValue unset = Unset();
    TWObjectBase::AddRValue(obj, "gone", &unset, 7);
    TWObjectBase::AddNull(obj, "nothing", 7);  // kind 12: converts to no value, written null
    RValue undef = Undefined();
    TWObjectBase::AddRValue(obj, "undef", &undef, 7);

    Held j(JSON_FromRValue(&Keep(Object(obj))));
    ASSERT_NE(j.v, nullptr);
    std::vector<std::string> keys = JsonKeys(j.v);
    // The map order depends on the variable ids, so the keys are sorted to compare just the set of
    // names.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"child", "n", "nothing", "undef"}));
    EXPECT_EQ(std::string(JSON_ToString(JSON_ObjectGet(j.v, "child"))), "{ \"c\": 2.0 }");
    EXPECT_EQ(JSON_GetDouble(JSON_ObjectGet(j.v, "n")), 3);
    // The key was found in the list above, yet its value is a null pointer. The undefined member
    // gives a real JSON null node instead, although both are written as null.
    EXPECT_EQ(JSON_ObjectGet(j.v, "nothing"), nullptr);
    EXPECT_EQ(JSON_GetType(JSON_ObjectGet(j.v, "undef")), JSON_TYPE_NULL);

    Held bare(JSON_FromStruct(NewStruct()));  // no variable map at all
    EXPECT_STREQ(JSON_ToString(bare.v), "{ }");
}

TEST_F(JsonConvertTest, AStructHoldingItselfWritesNullWhereTheCycleCloses) {
    TWObjectBase* obj = NewStruct();
    TWObjectBase::AddObject(obj, "me", obj, 7);
    EXPECT_EQ(Json(Object(obj)), "{ \"me\": null }");
    // Starting at the struct itself must give the same text, so this entry also has to put the
    // struct on the path before it walks the members.
    Held direct(JSON_FromStruct(obj));
    EXPECT_STREQ(JSON_ToString(direct.v), "{ \"me\": null }");

    // a.b = b, b.a = a: the cycle closes one level down.
    TWObjectBase* a = NewStruct();
    TWObjectBase* b = NewStruct();
    TWObjectBase::AddObject(a, "b", b, 7);
    TWObjectBase::AddObject(b, "a", a, 7);
    EXPECT_EQ(Json(Object(a)), "{ \"b\": { \"a\": null } }");
    // Both structs must be off the path again, or the next conversion of either one would give
    // null straight away.
    EXPECT_FALSE(RValue_DisplayVisiting(a));
    EXPECT_FALSE(RValue_DisplayVisiting(b));
}

TEST_F(JsonConvertTest, NestingDeeperThanTheLimitBecomesNull) {
    // Each array holds the next; the chain is longer than the conversion goes.
    const int length = JSON_MAX_CONVERT_DEPTH + 50;
    // The copy and the kept value share one array, so everything hung below it is released with
    // the kept head.
    RValue head = Keep(Arr({}));
    RValue* at = &head;
    for (int i = 1; i < length; ++i) {
        RValue next = Arr({});
        at->pArray->Resize(1);
        RValue_Copy(&at->pArray->elements[0], &next);
        // The slot has its own reference after the copy, so the local one is given up. Then at
        // moves into that slot, whose array is not resized again, so the pointer stays good.
        RValue_Free(&next);
        at = &at->pArray->elements[0];
    }
    Held j(JSON_FromRValue(&head));
    int depth = 0;
    JsonValue* v = j.v;
    while (JSON_GetType(v) == JSON_TYPE_ARRAY) {
        ++depth;
        v = JSON_ArrayGetItem(v, 0);
    }
    // The chain has 50 levels more than the limit. Exactly JSON_MAX_CONVERT_DEPTH arrays come
    // through, and the next one is replaced by null instead of failing the whole conversion.
    EXPECT_EQ(depth, JSON_MAX_CONVERT_DEPTH);
    EXPECT_EQ(JSON_GetType(v), JSON_TYPE_NULL);
    // Turning the tree into text must cope with the full permitted depth as well.
    EXPECT_NE(JSON_ToString(j.v), nullptr);

    // The same through structs, whose walk takes more native stack per level.
    TWObjectBase* first = NewStruct();
    TWObjectBase* last = first;
    for (int i = 1; i < length; ++i) {
        TWObjectBase* next = NewStruct();
        TWObjectBase::AddObject(last, "next", next, 7);
        last = next;
    }
    Held s(JSON_FromStruct(first));
    depth = 0;
    // Steps down by member name, so the loop ends at the first value that is not an object, which
    // is the null put in at the limit.
    for (v = s.v; JSON_GetType(v) == JSON_TYPE_OBJECT; v = JSON_ObjectGet(v, "next")) ++depth;
    EXPECT_EQ(depth, JSON_MAX_CONVERT_DEPTH);
    EXPECT_EQ(JSON_GetType(v), JSON_TYPE_NULL);
    EXPECT_NE(JSON_ToString(s.v), nullptr);
}

// ---- nested-map and nested-list marks ------------------------------------------------------------

const RValue* g_HookSaw = nullptr;

TEST_F(JsonConvertTest, MarkedValuesGoThroughTheHooksOrConvertToNothing) {
    // The mark is a bit added to the kind of an ordinary real, here 3. With no hook installed such
    // a value converts to nothing, not to the number 3.0.
    RValue map = Real(3);
    map.kind |= VALUE_MARK_NESTED_MAP;
    RValue list = Real(4);
    list.kind |= VALUE_MARK_NESTED_LIST;
    EXPECT_EQ(JSON_FromRValue(&map), nullptr);
    EXPECT_EQ(JSON_FromRValue(&list), nullptr);

    // Hooks are plain function pointers and cannot capture, so what they saw is passed out through
    // a global.
    g_JsonDsHooks.nestedMap = [](const RValue* v) {
        g_HookSaw = v;
        JsonValue* o = JSON_NewObject();
        JSON_ObjectAdd(o, "map", JSON_NewDouble(v->val));
        return o;
    };
    g_JsonDsHooks.nestedList = [](const RValue* v) {
        g_HookSaw = v;
        // The lock is re-entrant: a list may hold values that convert through the same entry.
        RValue inner = Real(v->val + 1);
        JsonValue* a = JSON_NewArray();
        JSON_ArrayAdd(a, JSON_FromRValue(&inner));
        return a;
    };
    Held m(JSON_FromRValue(&map));
    // The hook gets the caller's own value and not a copy, so it can still read the mark and the
    // number.
    EXPECT_EQ(g_HookSaw, &map);
    EXPECT_STREQ(JSON_ToString(m.v), "{ \"map\": 3.0 }");
    Held l(JSON_FromRValue(&list));
    EXPECT_EQ(g_HookSaw, &list);
    // The marked real is 4 and the hook converts 4 + 1, so 5.0 shows that a conversion started
    // inside a hook works.
    EXPECT_STREQ(JSON_ToString(l.v), "[ 5.0 ]");

    // Both marks: the map mark is tested first.
    RValue both = Real(1);
    both.kind |= VALUE_MARK_NESTED_MAP | VALUE_MARK_NESTED_LIST;
    Held b(JSON_FromRValue(&both));
    EXPECT_EQ(JSON_GetType(b.v), JSON_TYPE_OBJECT);
}

RValue g_Holder;

TEST_F(JsonConvertTest, DisplayTextWrittenInsideAConversionKeepsTheCycleGuard) {
    // A hook that writes display text (as map keys will) and then converts the struct that
    // holds the marked value: the struct is still on the path, so it becomes null.
    TWObjectBase* obj = NewStruct();
    // The marked member makes the conversion call the hook while obj is still on the path, which
    // is the situation this test needs.
    RValue marked = Real(1);
    marked.kind |= VALUE_MARK_NESTED_MAP;
    TWObjectBase::AddRValue(obj, "m", &marked, 7);
    g_Holder = Object(obj);
    g_JsonDsHooks.nestedMap = [](const RValue*) {
        // Display text uses the same visited set as the conversion. If writing it emptied the set,
        // obj would no longer count as visited and the next line would go round the cycle again.
        EXPECT_EQ(Display(Real(2)), "2");
        return JSON_FromRValue(&g_Holder);
    };
    CaptureConsole log;
    tagIConsole* saved = g_LogConsole;
    // The console object is local to the test, so the old pointer is put back right after the
    // conversion, before any check.
    g_LogConsole = &log;
    const std::string text = Json(g_Holder);
    g_LogConsole = saved;
    EXPECT_EQ(text, "{ \"m\": null }");
    EXPECT_EQ(log.text, "");  // no entry went missing from the set
    EXPECT_FALSE(RValue_DisplayVisiting(obj));
}

// ---- JSON to script values -----------------------------------------------------------------------

TEST_F(JsonConvertTest, ObjectsBecomePlainStructsAndArraysFillInOrder) {
    // One text covers a nested array, a nested object, a boolean and a fraction. The array and the
    // object inside must be full script values of their own, not text.
    RValue s = Parsed("{\"a\":[1,true,null],\"b\":{\"c\":\"d\"},\"e\":false,\"f\":2.5}");
    ASSERT_EQ(RValue_Kind(&s), VALUE_OBJECT);
    EXPECT_STREQ(s.pObj->className, "___struct___");
    EXPECT_TRUE(s.pObj->IsExtensible());
    RValue* a = Member(s, "a");
    ASSERT_NE(a, nullptr);
    ExpectOneTrueNull(a);
    // Members made from JSON get all three property flags, so a script can list, change and delete
    // them like its own.
    EXPECT_EQ(a->flags, static_cast<uint32_t>(RVALUE_ENUMERABLE | RVALUE_CONFIGURABLE | RVALUE_WRITABLE));
    RValue* b = Member(s, "b");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(RValue_Kind(b), VALUE_OBJECT);
    EXPECT_STREQ(b->pObj->className, "___struct___");
    EXPECT_STREQ(RValue_StringText(Member(*b, "c")), "d");
    EXPECT_EQ(Member(s, "e")->val, 0);
    // A JSON boolean does not come back as a bool: false turns into the real 0, so true and false
    // lose their kind in a round trip.
    EXPECT_EQ(RValue_Kind(Member(s, "e")), VALUE_REAL);
    EXPECT_EQ(Member(s, "f")->val, 2.5);

    RValue list = Parsed("[3,\"x\",[],{}]");
    ASSERT_EQ(RValue_Kind(&list), VALUE_ARRAY);
    ASSERT_EQ(list.pArray->length, 4);
    EXPECT_EQ(list.pArray->elements[0].val, 3);
    EXPECT_STREQ(RValue_StringText(&list.pArray->elements[1]), "x");
    EXPECT_EQ(RValue_Kind(&list.pArray->elements[2]), VALUE_ARRAY);
    // An empty array stays an array of length 0 and an empty object a struct; neither collapses to
    // null or undefined.
    EXPECT_EQ(list.pArray->elements[2].pArray->length, 0);
    EXPECT_EQ(RValue_Kind(&list.pArray->elements[3]), VALUE_OBJECT);
}

TEST_F(JsonConvertTest, NullAndAbsentValuesBecomeNullPointers) {
    RValue out = Str("old");
    JSON_ToRValue(&out, nullptr);  // the old string is released (the sanitizer build sees a leak otherwise)
    EXPECT_EQ(RValue_Kind(&out), VALUE_PTR);
    EXPECT_EQ(out.ptr, nullptr);
    Held n(JSON_NewNull());
    // It starts as a real, so the check shows that both the old kind and the old number are
    // overwritten.
    RValue fromNull = Real(1);
    JSON_ToRValue(&fromNull, n.v);
    EXPECT_EQ(RValue_Kind(&fromNull), VALUE_PTR);
    EXPECT_EQ(fromNull.ptr, nullptr);
    RValue s = Parsed("{\"x\":null}");
    RValue* x = Member(s, "x");
    // The member exists although its value is null, so a script can tell it from a name that was
    // not in the text.
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(RValue_Kind(x), VALUE_PTR);
}

TEST_F(JsonConvertTest, AStructRoundTripsThroughText) {
    // The members are picked for what text can damage: a quote and a line break that need
    // escaping, an integer too precise for a double, and a nested array.
    TWObjectBase* obj = NewStruct();
    TWObjectBase::AddReal(obj, "r", 0.25, 7);
    TWObjectBase::AddString(obj, "s", "t\"\n", 7);
    TWObjectBase::AddInt64(obj, "big", (int64_t{1} << 62) + 1, 7);
    RValue list = Keep(Arr({Real(1), Bool(0)}));
    TWObjectBase::AddRValue(obj, "l", &list, 7);
    Held j(JSON_FromRValue(&Keep(Object(obj))));
    const std::string text = JSON_ToString(j.v);
    RValue back = Parsed(text.c_str());
    ASSERT_EQ(RValue_Kind(&back), VALUE_OBJECT) << text;
    // Each member is asserted before the lines below read through its pointer. A missing one stops
    // the test and prints the text that was parsed.
    for (const char* name : {"r", "s", "big", "l"}) ASSERT_NE(Member(back, name), nullptr) << name << " in " << text;
    EXPECT_EQ(Member(back, "r")->val, 0.25);
    EXPECT_STREQ(RValue_StringText(Member(back, "s")), "t\"\n");
    EXPECT_EQ(RValue_Kind(Member(back, "big")), VALUE_INT64);
    EXPECT_EQ(Member(back, "big")->v64, (int64_t{1} << 62) + 1);
    RValue* l = Member(back, "l");
    ASSERT_EQ(RValue_Kind(l), VALUE_ARRAY);
    EXPECT_EQ(l->pArray->length, 2);
    // The false that went in comes back as 0, so the number is compared and not the kind.
    EXPECT_EQ(l->pArray->elements[1].val, 0);
}

TEST_F(JsonConvertTest, TheLockIsReentrant) {
    DsLockGuard outer;
    DsLockGuard inner;
    // The conversion runs while the same thread already holds the lock twice. A lock that could be
    // taken just once would hang here instead of failing.
    EXPECT_EQ(Json(Real(1)), "1.0");
}

}  // namespace
