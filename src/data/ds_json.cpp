/*
 * Converts between JSON trees and script maps and lists. On the way out, JSON_FromMap walks a
 * map's entries and NestedList a list's items, with nested structures reached through the hooks
 * that DS_InstallJsonHooks sets. On the way in, DsMap_FillFromJson and FillList call each other's
 * builders for nested objects and arrays, and store each child's pool index in its parent as a
 * marked real. The conversions run under the data-structure lock, which nested calls take again,
 * so it must allow that. F_JsonEncode and F_JsonDecode are the forms called with script arguments.
 */
#include "data/ds_json.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "data/json_convert.h"
#include "data/json_tokener.h"
#include "data/json_value.h"
#include "script/builtin_support.h"

namespace {

// Holds a container in the visited set shared with the display text and the other JSON
// conversions, so that a cycle of marks ends in null.
struct Visit {
    // Kept because leaving the set needs both the item and the position that entering gave. A
    // negative position makes the converters write null instead of descending.
    const void* item;
    int position;
    explicit Visit(const void* p) : item(p), position(RValue_VisitEnter(p)) {}
    ~Visit() { RValue_VisitLeave(position, item); }
};

// Nesting level of the map and list conversions under way. It is a plain int because both
// converters take the lock before they change it.
int g_Depth = 0;
struct Depth {
    Depth() { ++g_Depth; }
    ~Depth() { --g_Depth; }
};

// A mark whose structure is gone yields a null pointer here, while a cycle yields a JSON null from
// JSON_FromMap.
JsonValue* NestedMap(const RValue* value) {
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(DS_MarkedIndex(value));
    return map ? JSON_FromMap(map) : nullptr;
}

JsonValue* NestedList(const RValue* value) {
    DsLockGuard lock;
    CDS_List* list = g_DsLists.Get(DS_MarkedIndex(value));
    if (!list) return nullptr;
    // Declared after the lock so that the depth and the visited entry are undone before the lock
    // is let go.
    Depth depth;
    Visit visit(list);
    // A list that contains itself is already in the visited set when met again, so it comes out as
    // an array holding null. The depth limit ends long chains that have no cycle.
    if (visit.position < 0 || g_Depth > JSON_MAX_CONVERT_DEPTH) return JSON_NewNull();
    JsonValue* out = JSON_NewArray();
    if (!out) return nullptr;
    for (int i = 0; i < list->Size(); ++i) JSON_ArrayAdd(out, JSON_FromRValue(&list->Items()[i]));
    return out;
}

// Overwrites without releasing, so the value must hold no reference when it gets here.
void SetNullPointer(RValue* out) {
    out->ptr = nullptr;
    out->flags = 0;
    out->kind = VALUE_PTR;
}

// Makes the value that stands for a nested structure: its index as a real, with the mark added to
// the kind word. Tagging comes last, when index and mark are both in place, and the structure must
// already be in its pool.
RValue Marked(int index, uint32_t mark) {
    RValue v;
    RValue_SetReal(&v, index);
    v.kind |= mark;
    DS_TagNested(&v);
    return v;
}

// Appends the array's items in order. Nested structures are built and stored before the element
// naming them is added. The caller holds the lock.
void FillList(JsonValue* v, CDS_List* list) {
    for (int32_t i = 0; i < JSON_ArrayLength(v); ++i) {
        JsonValue* item = JSON_ArrayGetItem(v, i);
        RValue element;
        RValue_SetUndefined(&element);
        const int32_t type = item ? JSON_GetType(item) : JSON_TYPE_NULL;
        if (!item)
            ;  // the literal null: undefined in a list
        else if (type == JSON_TYPE_ARRAY)
            element = Marked(DsList_FromJson(item, nullptr), VALUE_MARK_NESTED_LIST);
        else if (type == JSON_TYPE_OBJECT)
            element = Marked(DsMap_FromJson(item), VALUE_MARK_NESTED_MAP);
        else
            JSON_ToDsValue(item, &element);
        // The list takes its own reference, so the local one is released afterwards. The mark is
        // noted only if the list really took the element.
        if (list->Add(&element)) DS_NoteNested(element, list);
        RValue_Free(&element);
    }
}

}  // namespace

void DS_InstallJsonHooks() { g_JsonDsHooks = JsonDsHooks{&NestedMap, &NestedList}; }

// Members come out in the map's bucket order, which need not be the order in which keys were
// added.
JsonValue* JSON_FromMap(CDS_Map* map) {
    DsLockGuard lock;
    Depth depth;
    Visit visit(map);
    if (visit.position < 0 || g_Depth > JSON_MAX_CONVERT_DEPTH) return JSON_NewNull();
    JsonValue* object = JSON_NewObject();
    if (!object) return nullptr;
    for (DsMapNode* n = map->First(); n; n = map->After(n)) {
        std::string key;
        if (RValue_Kind(&n->key) == VALUE_STRING) {
            key = RValue_StringText(&n->key);
        } else {
            int length = 0;
            // A bitwise copy without the nested marks, so the key is shown as its plain kind. It
            // holds no reference of its own and must not be released.
            RValue plain = n->key;
            plain.kind = RValue_Kind(&n->key);
            char* text = Builtin_DisplayText(&plain, &length);
            if (text) key.assign(text, static_cast<size_t>(length));
            // The display text was allocated for this call; the key has its own copy by now.
            MemoryManager::Free(text);
        }
        JSON_ObjectAdd(object, key.c_str(), JSON_FromRValue(&n->value));
    }
    return object;
}

// Converts a single JSON value. The output is released first, so it must be initialised. Null,
// arrays and objects have no case here and leave a null pointer; the callers handle nested ones
// themselves.
void JSON_ToDsValue(JsonValue* v, RValue* out) {
    RValue_Free(out);
    SetNullPointer(out);
    if (!v) return;
    switch (JSON_GetType(v)) {
        case JSON_TYPE_BOOLEAN: RValue_SetReal(out, JSON_GetBoolean(v) ? 1.0 : 0.0); return;
        case JSON_TYPE_DOUBLE:
        // JSON integers become reals as well; only strings can produce an int64.
        case JSON_TYPE_INT: RValue_SetReal(out, JSON_GetDouble(v)); return;
        case JSON_TYPE_STRING: {
            int64_t n = 0;
            const char* text = JSON_GetString(v);
            // Text that reads as a 64-bit integer becomes an int64 value and not a string.
            if (JSON_TextToInt64(text, &n)) {
                out->v64 = n;
                out->kind = VALUE_INT64;
                return;
            }
            out->v64 = 0;
            RValue_InitString(out, text ? text : "");
            return;
        }
        default: return;
    }
}

// Adds the object's members to what the map already holds. Add refuses a key that is present, so
// existing entries win: {"a": 1} read into a map where "a" is 7 leaves 7.
void DsMap_FillFromJson(JsonValue* object, CDS_Map* map) {
    DsLockGuard lock;
    JsonTable* table = JSON_GetObjectTable(object);
    if (!table) return;
    for (JsonTableEntry* e = table->head; e; e = e->next) {
        auto* member = static_cast<JsonValue*>(const_cast<void*>(e->value));
        const char* name = static_cast<const char*>(e->key);
        RValue value;
        RValue_SetUndefined(&value);
        const int32_t type = member ? JSON_GetType(member) : JSON_TYPE_NULL;
        if (!member)
            SetNullPointer(&value);  // absent: a null pointer in a map
        else if (type == JSON_TYPE_OBJECT)
            value = Marked(DsMap_FromJson(member), VALUE_MARK_NESTED_MAP);
        else if (type == JSON_TYPE_ARRAY)
            value = Marked(DsList_FromJson(object, name), VALUE_MARK_NESTED_LIST);
        else
            JSON_ToDsValue(member, &value);
        RValue key;
        RValue_InitString(&key, name ? name : "");
        // A refused member leaves no note, since no value in this map carries the mark.
        if (map->Add(&key, &value)) DS_NoteNested(value, map);
        RValue_Free(&key);
        RValue_Free(&value);
    }
}

// The map gets its index only after it is filled, so inner structures take theirs first: for {"a":
// {}}, the map for "a" is stored before the outer one.
int DsMap_FromJson(JsonValue* object) {
    DsLockGuard lock;
    auto* map = new CDS_Map();
    DsMap_FillFromJson(object, map);
    return DsPool_Store(g_DsMaps, map);
}

// With a member name the array is looked up in the object v; without one, v is the array itself.
int DsList_FromJson(JsonValue* v, const char* member) {
    DsLockGuard lock;
    auto* list = new CDS_List();
    FillList(member ? JSON_ObjectGet(v, member) : v, list);
    return DsPool_Store(g_DsLists, list);
}

// When the index names no map, the text is left as the caller had it.
bool DsMap_ToJsonString(int index, std::string* text) {
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(index);
    if (!map) return false;
    JsonValue* json = JSON_FromMap(map);
    // The text is copied out before the tree it was made from is released.
    const char* t = JSON_ToString(json);
    *text = t ? t : "";
    JSON_Release(json);
    return true;
}

// Only a negative index makes a new map and returns its index. Filling an existing map returns -1,
// the same as a parse failure. Parsing comes before the lock is taken, so other threads do not
// wait for it.
int DsMap_FromJsonString(const char* text, int index) {
    JsonValue* json = nullptr;
    if (JSON_Parse(text ? text : "", &json) != JSON_TOKENER_SUCCESS || !json) {
        JSON_Release(json);
        return -1;
    }
    DsLockGuard lock;
    int result = -1;
    if (index < 0) {
        result = DsMap_FromJson(json);
    } else if (CDS_Map* map = g_DsMaps.Get(index)) {
        DsMap_FillFromJson(json, map);
    }
    JSON_Release(json);
    return result;
}

void F_JsonEncode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DsLockGuard lock;
    std::string text;
    // A missing argument counts as index -1; without a map the text stays empty and is what the
    // script receives.
    DsMap_ToJsonString(argc > 0 ? RValue_ToInt32(&args[0]) : -1, &text);
    Builtin_SetString(result, text.c_str());
}

void F_JsonDecode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first, so that every early return below reports failure.
    Builtin_SetReal(result, -1);
    RValue* arg = Builtin_Arg(args, argc, 0);
    std::string text;
    if (RValue_Kind(arg) == VALUE_STRING) {
        if (!arg->pRefString || !arg->pRefString->text) return;
        text = arg->pRefString->text;
    } else {
        char buffer[512];
        // A number is decoded as a one-entry map holding its text: 5 becomes { "default" : "5.00"
        // }.
        std::snprintf(buffer, sizeof buffer, "{ \"default\" : \"%.2f\" }", RValue_ToReal(arg));
        text = buffer;
    }
    // Drops a UTF-8 byte order mark, which would otherwise hide the opening brace from the test
    // below.
    if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.erase(0, 3);
    // Finds the first and last characters that are not white space, only to tell the shapes apart;
    // the text itself is not trimmed.
    size_t first = 0, last = text.size();
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    const char a = first < last ? text[first] : 0, z = first < last ? text[last - 1] : 0;
    // An object is parsed as it stands. [1,2] becomes { "default" : [1,2] }, and hello becomes {
    // "default" : "hello" }.
    if (!(a == '{' && z == '}')) {
        // Any other text is spliced into the wrapper as it stands, so a quoted word breaks the
        // wrapper's own quotes and fails to parse twice (-1).
        text = (a == '[' && z == ']') ? "{ \"default\" : " + text + " }" : "{ \"default\" : \"" + text + "\" }";
    }
    JsonValue* json = nullptr;
    if (JSON_Parse(text.c_str(), &json) != JSON_TOKENER_SUCCESS || !json) {
        JSON_Release(json);
        json = nullptr;
        // Second try: the whole text, with any wrapper it was given above, becomes one quoted
        // string. Text such as {oops} that does not parse can still arrive as the value of
        // "default".
        const std::string again = "{ \"default\" : \"" + text + "\" }";
        if (JSON_Parse(again.c_str(), &json) != JSON_TOKENER_SUCCESS || !json) {
            JSON_Release(json);
            return;
        }
    }
    // The script receives the new map's index and has to destroy that map itself; the tree is
    // released either way.
    if (JSON_GetType(json) == JSON_TYPE_OBJECT) Builtin_SetReal(result, DsMap_FromJson(json));
    JSON_Release(json);
}
