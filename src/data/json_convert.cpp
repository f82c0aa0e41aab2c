/*
 * Moves data between script values and JSON trees in both directions. JSON_FromRValue and
 * JSON_FromStruct take the data-structure lock and then recurse through Convert, GuardedArray and
 * GuardedStruct; a depth counter and the visited set, both kept outside the calls, end deep
 * nesting and cycles. JSON_ToRValue goes the other way and recurses over the tree. Integers that a
 * double cannot hold exactly travel as marked strings, which JSON_FromInt64 writes and
 * JSON_TextToInt64 recognises.
 */
#include "data/json_convert.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/ds_lock.h"
#include "data/json_value.h"
#include "script/arg_readers.h"
#include "script/gc.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "script/script_array.h"
#include "script/value.h"
#include "script/variables.h"

// Until a hook is set, Convert returns no JSON value for the nested maps or lists it would handle.
JsonDsHooks g_JsonDsHooks = {nullptr, nullptr};

namespace {

// JSON_TextToInt64 relies on both marks being 5 characters long; its 5 and 11 must change with
// them.
const char kInt64Prefix[] = "@i64@";
const char kInt64Suffix[] = "$i64$";
constexpr const char* kStructClassName = "___struct___";

// Nesting of the conversion in progress; only touched under the data-structure lock.
int g_ConvertDepth = 0;

struct DepthScope {
    DepthScope() { ++g_ConvertDepth; }
    ~DepthScope() { --g_ConvertDepth; }
};

// Holds p in the visited set for the lifetime of the scope.
struct VisitScope {
    const void* item;
    int position;
    explicit VisitScope(const void* p) : item(p), position(RValue_VisitEnter(p)) {}
    ~VisitScope() { RValue_VisitLeave(position, item); }
    bool Entered() const { return position >= 0; }
};

JsonValue* Convert(RValue* v);

struct MemberWalk {
    JsonValue* object;
};

void AddMember(void* user, int varId, RValue* cell) {
    // Methods are behaviour, not data.
    if (RValue_Kind(cell) == VALUE_OBJECT && cell->pObj && cell->pObj->objectKind == OBJECT_KIND_SCRIPTREF) return;
    auto* walk = static_cast<MemberWalk*>(user);
    // Convert can return a null pointer here, as for an unsupported kind, and it is passed on as
    // the member's value.
    JSON_ObjectAdd(walk->object, Code_Variable_GetNameChecked(nullptr, 0, varId), Convert(cell));
}

// The struct's members, with obj already entered in the visited set.
JsonValue* StructMembers(TWObjectBase* obj) {
    JsonValue* object = JSON_NewObject();
    if (!object) return nullptr;
    MemberWalk walk{object};
    obj->ForEachOwnProperty(&AddMember, &walk);
    return object;
}

// A struct that contains itself gets null at the inner place, so the walk ends. The scope closes
// on return, so one struct held by two sibling members is written out both times.
JsonValue* GuardedStruct(TWObjectBase* obj) {
    VisitScope visit(obj);
    if (!visit.Entered()) return JSON_NewNull();
    return StructMembers(obj);
}

JsonValue* GuardedArray(RefDynamicArrayOfRValue* array) {
    VisitScope visit(array);
    if (!visit.Entered()) return JSON_NewNull();
    JsonValue* out = JSON_NewArray();
    if (!out) return nullptr;
    for (int32_t i = 0; array->elements && i < array->length; ++i) JSON_ArrayAdd(out, Convert(&array->elements[i]));
    return out;
}

JsonValue* Convert(RValue* v) {
    if (!v) return nullptr;
    // The marks are bits in the raw kind field and are tested before the switch on RValue_Kind.
    // These values return before DepthScope and add no level here.
    if (v->kind & VALUE_MARK_NESTED_MAP) return g_JsonDsHooks.nestedMap ? g_JsonDsHooks.nestedMap(v) : nullptr;
    if (v->kind & VALUE_MARK_NESTED_LIST) return g_JsonDsHooks.nestedList ? g_JsonDsHooks.nestedList(v) : nullptr;
    DepthScope depth;
    // A value nested too deep becomes JSON null, and the rest of the conversion goes on.
    if (g_ConvertDepth > JSON_MAX_CONVERT_DEPTH) return JSON_NewNull();
    switch (RValue_Kind(v)) {
    case VALUE_INT32: return JSON_NewInt(v->v32);
    case VALUE_INT64: return JSON_FromInt64(v->v64);
    case VALUE_BOOL: return JSON_NewBoolean(v->val != 0.0);
    case VALUE_REAL: return JSON_NewDouble(v->val);
    case VALUE_PTR: {
        if (!v->ptr) return JSON_NewNull();
        char text[32];
        std::snprintf(text, sizeof text, "%p", v->ptr);
        return JSON_NewString(text);
    }
    case VALUE_STRING: return JSON_NewString(RValue_StringText(v));
    case VALUE_ARRAY:
        if (!v->pArray) return JSON_NewArray();
        return GuardedArray(v->pArray);
    case VALUE_UNDEFINED: return JSON_NewNull();
    case VALUE_OBJECT:
        if (!v->pObj) return JSON_NewNull();
        return GuardedStruct(v->pObj);
    default: return nullptr;
    }
}

void SetNullPointer(RValue* out) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_PTR;
}

bool EndsWith(const char* text, size_t length, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return length >= n && std::memcmp(text + length - n, suffix, n) == 0;
}

}  // namespace

JsonValue* JSON_FromRValue(RValue* value) {
    DsLockGuard lock;
    return Convert(value);
}

JsonValue* JSON_FromStruct(TWObjectBase* obj) {
    // When a conversion further up reaches this function, the lock is taken a second time on the
    // same thread and so has to allow that.
    DsLockGuard lock;
    if (!obj) return JSON_NewObject();
    DepthScope depth;
    VisitScope visit(obj);
    // Called on an object that is already being converted further up: its members are
    // written there, so here it stays empty.
    if (!visit.Entered()) return JSON_NewObject();
    return StructMembers(obj);
}

// 5 becomes an int. 2147483647 fails the strict bounds and becomes a double, which holds it
// exactly. 9007199254740993 (2^53 + 1) would be rounded as a double, so it becomes
// "@i64@20000000000001$i64$". A negative number in this form shows its 64-bit two's complement
// digits.
JsonValue* JSON_FromInt64(int64_t value) {
    if (value > INT32_MIN && value < INT32_MAX) return JSON_NewInt(static_cast<int32_t>(value));
    const double d = static_cast<double>(value);
    // 2^63 itself is outside the integers a double converts back to.
    if (d < 9223372036854775808.0 && static_cast<int64_t>(d) == value) return JSON_NewDouble(d);
    char text[48];
    std::snprintf(text, sizeof text, "%s%llx%s", kInt64Prefix, static_cast<unsigned long long>(value), kInt64Suffix);
    return JSON_NewString(text);
}

bool JSON_TextToInt64(const char* text, int64_t* out) {
    if (!text) return false;
    const size_t length = std::strlen(text);
    // 11 is both marks plus at least one digit between them.
    if (length < 11 || std::strncmp(text, kInt64Prefix, 5) != 0 || !EndsWith(text, length, kInt64Suffix)) return false;
    const char* digits = text + 5;
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an old ERANGE would look like an overflow here.
    errno = 0;
    const unsigned long long n = std::strtoull(digits, &end, 16);
    // No digits at all, or more than 64 bits of them: not a number this form ever wrote.
    if (end == digits || errno == ERANGE) return false;
    *out = static_cast<int64_t>(n);
    return true;
}

// out must hold a valid value, since it is released first, and it stays a null pointer when
// nothing can be built. Booleans and ints come back as reals, so a script value does not always
// keep its kind on a round trip.
void JSON_ToRValue(RValue* out, JsonValue* v) {
    RValue_Free(out);
    SetNullPointer(out);
    if (!v) return;
    switch (v->type) {
    case JSON_TYPE_BOOLEAN: RValue_SetReal(out, v->o.boolean ? 1.0 : 0.0); return;
    case JSON_TYPE_DOUBLE: RValue_SetReal(out, v->o.d); return;
    case JSON_TYPE_INT: RValue_SetReal(out, v->o.i); return;
    case JSON_TYPE_OBJECT: {
        TWObjectBase* obj = JS_NewPlainObject();
        if (!obj) return;
        obj->className = kStructClassName;
        out->pObj = obj;
        out->kind = VALUE_OBJECT;
        for (JsonTableEntry* e = v->o.table->head; e; e = e->next) {
            RValue member;
            RValue_SetUndefined(&member);
            JSON_ToRValue(&member, static_cast<JsonValue*>(const_cast<void*>(e->value)));
            TWObjectBase::AddRValue(obj, static_cast<const char*>(e->key), &member,
                                    RVALUE_ENUMERABLE | RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
            RValue_Free(&member);
        }
        return;
    }
    case JSON_TYPE_ARRAY: {
        if (!Array_MakeNew(out, GC_GetCurrentContainer())) {
            SetNullPointer(out);
            return;
        }
        // From the last index down: the first store sizes the array once.
        for (int32_t i = JSON_ArrayLength(v) - 1; i >= 0; --i) {
            RValue element;
            RValue_SetUndefined(&element);
            JSON_ToRValue(&element, JSON_ArrayGetItem(v, i));
            RValue_SetIndexed(out, &element, nullptr, i);
            RValue_Free(&element);
        }
        return;
    }
    case JSON_TYPE_STRING: {
        int64_t n = 0;
        // The marks are checked before the text is taken as a string, so integers that
        // JSON_FromInt64 wrapped come back as VALUE_INT64.
        if (JSON_TextToInt64(v->o.string, &n)) {
            out->v64 = n;
            out->kind = VALUE_INT64;
            return;
        }
        out->v64 = 0;
        RValue_InitString(out, v->o.string);
        return;
    }
    default: return;  // type 0: the null pointer
    }
}
