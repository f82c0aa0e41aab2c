#include "data/json_value.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"

namespace {

constexpr int32_t kTableStartSize = 16;
constexpr int32_t kArrayStartSize = 32;
constexpr int32_t kPrintStartSize = 32;

// Two addresses no allocation can return mark unused and deleted slots.
char g_KeyMarks[2];
const void* const kEmptyKey = &g_KeyMarks[0];
const void* const kFreedKey = &g_KeyMarks[1];

bool IsLiveKey(const void* key) { return key != kEmptyKey && key != kFreedKey; }

// ---- member table ---------------------------------------------------------------------------

int EqualText(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

void FreeObjectEntry(JsonTableEntry* e) {
    tw_free(const_cast<void*>(e->key));
    JSON_Release(static_cast<JsonValue*>(const_cast<void*>(e->value)));
}

// Rebuilds the table with `size` slots, re-inserting the entries in their order.
bool Resize(JsonTable* t, int32_t size) {
    JsonTable* fresh = JsonTable_New(size, nullptr, t->hashFn, t->equalFn);
    if (!fresh) return false;
    for (JsonTableEntry* e = t->head; e; e = e->next) JsonTable_Insert(fresh, e->key, e->value);
    tw_free(t->table);
    t->table = fresh->table;
    t->size = fresh->size;
    t->head = fresh->head;
    t->tail = fresh->tail;
    t->resizes++;
    tw_free(fresh);
    return true;
}

// ---- array ------------------------------------------------------------------------------------

void ReleaseItem(JsonValue* v) { JSON_Release(v); }

JsonArray* ArrayNew() {
    auto* a = static_cast<JsonArray*>(tw_calloc(1, sizeof(JsonArray)));
    if (!a) return nullptr;
    a->items = static_cast<JsonValue**>(tw_calloc(kArrayStartSize, sizeof(JsonValue*)));
    if (!a->items) {
        tw_free(a);
        return nullptr;
    }
    a->capacity = kArrayStartSize;
    a->freeFn = &ReleaseItem;
    return a;
}

void ArrayFree(JsonArray* a) {
    for (int32_t i = 0; i < a->length; ++i)
        if (a->items[i]) a->freeFn(a->items[i]);
    tw_free(a->items);
    tw_free(a);
}

// Stores value at index, growing the block to max(2 x capacity, index + 1); false when it
// cannot grow.
bool ArrayPut(JsonArray* a, int32_t index, JsonValue* value) {
    if (index < 0) return false;
    if (index >= a->capacity) {
        int64_t fresh = static_cast<int64_t>(a->capacity) * 2;
        if (fresh < static_cast<int64_t>(index) + 1) fresh = static_cast<int64_t>(index) + 1;
        if (fresh > INT32_MAX / static_cast<int64_t>(sizeof(JsonValue*))) return false;
        void* block = tw_realloc(a->items, static_cast<size_t>(fresh) * sizeof(JsonValue*));
        if (!block) return false;
        a->items = static_cast<JsonValue**>(block);
        std::memset(a->items + a->capacity, 0, static_cast<size_t>(fresh - a->capacity) * sizeof(JsonValue*));
        a->capacity = static_cast<int32_t>(fresh);
    }
    if (a->items[index]) a->freeFn(a->items[index]);
    a->items[index] = value;
    if (index >= a->length) a->length = index + 1;
    return true;
}

// ---- writer ---------------------------------------------------------------------------------

void EscapeText(JsonPrintBuffer* pb, const char* text) {
    const char* run = text;
    const char* p = text;
    for (; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const char* escape = nullptr;
        switch (c) {
        case 0x08: escape = "\\b"; break;
        case 0x09: escape = "\\t"; break;
        case 0x0A: escape = "\\n"; break;
        case 0x0D: escape = "\\r"; break;
        case '"': escape = "\\\""; break;
        case '/': escape = "\\/"; break;
        case '\\': escape = "\\\\"; break;
        default:
            if (c >= 0x20) continue;
            break;
        }
        if (p > run) JsonPrint_Append(pb, run, static_cast<int32_t>(p - run));
        if (escape) JsonPrint_Append(pb, escape, static_cast<int32_t>(std::strlen(escape)));
        else JsonPrint_Printf(pb, "\\u00%c%c", "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]);
        run = p + 1;
    }
    if (p > run) JsonPrint_Append(pb, run, static_cast<int32_t>(p - run));
}

void Write(JsonPrintBuffer* pb, const char* text) { JsonPrint_Append(pb, text, static_cast<int32_t>(std::strlen(text))); }

void WriteValue(JsonValue* v, JsonPrintBuffer* pb) {
    if (v) v->toTextOp(v, pb);
    else Write(pb, "null");
}

void NullToText(JsonValue*, JsonPrintBuffer* pb) { Write(pb, "null"); }
void BooleanToText(JsonValue* v, JsonPrintBuffer* pb) { Write(pb, v->o.boolean ? "true" : "false"); }
void IntToText(JsonValue* v, JsonPrintBuffer* pb) {
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, v->o.i).ptr;
    JsonPrint_Append(pb, text, static_cast<int32_t>(end - text));
}

void DoubleToText(JsonValue* v, JsonPrintBuffer* pb) {
    const double d = v->o.d;
    if (std::isnan(d)) {
        Write(pb, "\"nan\"");
        return;
    }
    if (std::isinf(d)) {
        Write(pb, d > 0 ? "\"infinity\"" : "\"-infinity\"");
        return;
    }
    char text[kJsonDoubleTextMax + 2];
    int32_t n = JSON_FormatDouble(d, text);
    // A number with no point would read back as an int.
    if (!std::memchr(text, '.', static_cast<size_t>(n))) {
        text[n++] = '.';
        text[n++] = '0';
    }
    JsonPrint_Append(pb, text, n);
}

void StringToText(JsonValue* v, JsonPrintBuffer* pb) {
    Write(pb, "\"");
    EscapeText(pb, v->o.string);
    Write(pb, "\"");
}

void ObjectToText(JsonValue* v, JsonPrintBuffer* pb) {
    Write(pb, "{");
    bool first = true;
    for (JsonTableEntry* e = v->o.table->head; e; e = e->next) {
        if (!first) Write(pb, ",");
        first = false;
        Write(pb, " \"");
        EscapeText(pb, static_cast<const char*>(e->key));
        Write(pb, "\": ");
        WriteValue(static_cast<JsonValue*>(const_cast<void*>(e->value)), pb);
    }
    Write(pb, " }");
}

void ArrayToText(JsonValue* v, JsonPrintBuffer* pb) {
    Write(pb, "[");
    const JsonArray* a = v->o.array;
    for (int32_t i = 0; i < a->length; ++i) {
        Write(pb, i == 0 ? " " : ", ");
        WriteValue(a->items[i], pb);
    }
    Write(pb, " ]");
}

// ---- values -------------------------------------------------------------------------------------

void FreeShell(JsonValue* v) {
    JsonPrint_Free(v->printBuffer);
    tw_free(v);
}
void PlainDelete(JsonValue* v) { FreeShell(v); }
void ObjectDelete(JsonValue* v) {
    JsonTable_Free(v->o.table);
    FreeShell(v);
}
void ArrayDelete(JsonValue* v) {
    ArrayFree(v->o.array);
    FreeShell(v);
}
void StringDelete(JsonValue* v) {
    tw_free(v->o.string);
    FreeShell(v);
}

JsonValue* NewValue(int32_t type, void (*deleteOp)(JsonValue*), void (*toTextOp)(JsonValue*, JsonPrintBuffer*)) {
    auto* v = static_cast<JsonValue*>(tw_calloc(1, sizeof(JsonValue)));
    if (!v) return nullptr;
    v->type = type;
    v->deleteOp = deleteOp;
    v->toTextOp = toTextOp;
    v->refCount = 1;
    return v;
}

}  // namespace

// ---- member table -------------------------------------------------------------------------------

bool JsonTable_IsEmptyKey(const void* key) { return key == kEmptyKey; }
bool JsonTable_IsFreedKey(const void* key) { return key == kFreedKey; }

uint32_t JsonTable_HashText(const void* key) {
    uint32_t h = 0;
    for (const char* p = static_cast<const char*>(key); *p; ++p)
        h = h * 129u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p))) + 0x9E370001u;
    return h;
}

JsonTable* JsonTable_New(int32_t size, JsonTableFreeFn freeFn, JsonTableHashFn hashFn, JsonTableEqualFn equalFn) {
    auto* t = size > 0 ? static_cast<JsonTable*>(tw_calloc(1, sizeof(JsonTable))) : nullptr;
    if (t) t->table = static_cast<JsonTableEntry*>(tw_calloc(static_cast<size_t>(size), sizeof(JsonTableEntry)));
    if (!t || !t->table) {
        tw_free(t);
        g_LogConsole->Output("lh_table_new: tw_calloc failed\n");
        return nullptr;
    }
    t->size = size;
    for (int32_t i = 0; i < size; ++i) t->table[i].key = kEmptyKey;
    t->freeFn = freeFn;
    t->hashFn = hashFn;
    t->equalFn = equalFn;
    return t;
}

void JsonTable_Free(JsonTable* t) {
    if (!t) return;
    if (t->freeFn)
        for (JsonTableEntry* e = t->head; e; e = e->next) t->freeFn(e);
    tw_free(t->table);
    tw_free(t);
}

int JsonTable_Insert(JsonTable* t, const void* key, const void* value) {
    t->inserts++;
    if (static_cast<double>(t->count) > static_cast<double>(t->size) * 0.66) {
        // A table that cannot double still takes entries while it has room.
        if (t->size > INT32_MAX / 2 / static_cast<int32_t>(sizeof(JsonTableEntry)) || !Resize(t, t->size * 2)) {
            if (t->count >= t->size) return -1;
        }
    }
    uint32_t n = t->hashFn(key) % static_cast<uint32_t>(t->size);
    while (IsLiveKey(t->table[n].key)) {
        t->collisions++;
        if (++n == static_cast<uint32_t>(t->size)) n = 0;
    }
    JsonTableEntry* e = &t->table[n];
    e->key = key;
    e->value = value;
    e->next = nullptr;
    e->prev = t->tail;
    if (t->tail) t->tail->next = e;
    else t->head = e;
    t->tail = e;
    t->count++;
    return 0;
}

JsonTableEntry* JsonTable_LookupEntry(JsonTable* t, const void* key) {
    t->lookups++;
    uint32_t n = t->hashFn(key) % static_cast<uint32_t>(t->size);
    // Deleted slots never turn back into empty ones, so a table can run out of empty slots:
    // the probe stops after one full round.
    for (int32_t tries = 0; tries < t->size; ++tries) {
        JsonTableEntry* e = &t->table[n];
        if (e->key == kEmptyKey) return nullptr;
        if (e->key != kFreedKey && t->equalFn(e->key, key)) return e;
        if (++n == static_cast<uint32_t>(t->size)) n = 0;
    }
    return nullptr;
}

int JsonTable_Delete(JsonTable* t, const void* key) {
    JsonTableEntry* e = JsonTable_LookupEntry(t, key);
    if (!e) return -1;
    if (t->freeFn) t->freeFn(e);
    e->key = kFreedKey;
    e->value = nullptr;
    if (e->prev) e->prev->next = e->next;
    else t->head = e->next;
    if (e->next) e->next->prev = e->prev;
    else t->tail = e->prev;
    e->next = e->prev = nullptr;
    t->count--;
    return 0;
}

// ---- print buffer -------------------------------------------------------------------------------

JsonPrintBuffer* JsonPrint_New() {
    auto* pb = static_cast<JsonPrintBuffer*>(tw_calloc(1, sizeof(JsonPrintBuffer)));
    if (!pb) return nullptr;
    pb->text = static_cast<char*>(tw_calloc(kPrintStartSize, 1));
    if (!pb->text) {
        tw_free(pb);
        return nullptr;
    }
    pb->capacity = kPrintStartSize;
    return pb;
}

void JsonPrint_Free(JsonPrintBuffer* pb) {
    if (!pb) return;
    tw_free(pb->text);
    tw_free(pb);
}

void JsonPrint_Reset(JsonPrintBuffer* pb) {
    pb->length = 0;
    pb->text[0] = '\0';
}

bool JsonPrint_Append(JsonPrintBuffer* pb, const char* data, int32_t n) {
    if (n < 0) return false;
    if (static_cast<int64_t>(pb->capacity) - pb->length <= n) {
        int64_t fresh = static_cast<int64_t>(pb->capacity) * 2;
        const int64_t need = static_cast<int64_t>(pb->length) + n + 8;
        if (fresh < need) fresh = need;
        if (fresh > INT32_MAX) return false;
        void* block = tw_realloc(pb->text, static_cast<size_t>(fresh));
        if (!block) return false;
        pb->text = static_cast<char*>(block);
        pb->capacity = static_cast<int32_t>(fresh);
    }
    std::memcpy(pb->text + pb->length, data, static_cast<size_t>(n));
    pb->length += n;
    pb->text[pb->length] = '\0';
    return true;
}

int32_t JSON_FormatDouble(double d, char* out) {
    // The general format with a precision is the printf conversion, digit for digit, without
    // the format parsing and locale look-up of the printf family.
    const auto end = std::to_chars(out, out + kJsonDoubleTextMax, d, std::chars_format::general, 32).ptr;
    *end = '\0';
    return static_cast<int32_t>(end - out);
}

bool JsonPrint_Printf(JsonPrintBuffer* pb, const char* format, ...) {
    char local[128];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(local, sizeof local, format, ap);
    va_end(ap);
    if (n < 0) return false;
    if (n < static_cast<int>(sizeof local)) return JsonPrint_Append(pb, local, n);
    auto* text = static_cast<char*>(tw_malloc(static_cast<size_t>(n) + 1));
    if (!text) return false;
    va_start(ap, format);
    std::vsnprintf(text, static_cast<size_t>(n) + 1, format, ap);
    va_end(ap);
    const bool ok = JsonPrint_Append(pb, text, n);
    tw_free(text);
    return ok;
}

// ---- values ---------------------------------------------------------------------------------------

JsonValue* JSON_NewNull() { return NewValue(JSON_TYPE_NULL, &PlainDelete, &NullToText); }

JsonValue* JSON_NewBoolean(int b) {
    JsonValue* v = NewValue(JSON_TYPE_BOOLEAN, &PlainDelete, &BooleanToText);
    if (v) v->o.boolean = b != 0;
    return v;
}

JsonValue* JSON_NewDouble(double d) {
    JsonValue* v = NewValue(JSON_TYPE_DOUBLE, &PlainDelete, &DoubleToText);
    if (v) v->o.d = d;
    return v;
}

JsonValue* JSON_NewInt(int32_t i) {
    JsonValue* v = NewValue(JSON_TYPE_INT, &PlainDelete, &IntToText);
    if (v) v->o.i = i;
    return v;
}

JsonValue* JSON_NewObject() {
    JsonValue* v = NewValue(JSON_TYPE_OBJECT, &ObjectDelete, &ObjectToText);
    if (!v) return nullptr;
    v->o.table = JsonTable_New(kTableStartSize, &FreeObjectEntry, &JsonTable_HashText, &EqualText);
    if (!v->o.table) {
        FreeShell(v);
        return nullptr;
    }
    return v;
}

JsonValue* JSON_NewArray() {
    JsonValue* v = NewValue(JSON_TYPE_ARRAY, &ArrayDelete, &ArrayToText);
    if (!v) return nullptr;
    v->o.array = ArrayNew();
    if (!v->o.array) {
        FreeShell(v);
        return nullptr;
    }
    return v;
}

JsonValue* JSON_NewString(const char* text) {
    JsonValue* v = NewValue(JSON_TYPE_STRING, &StringDelete, &StringToText);
    if (!v) return nullptr;
    v->o.string = tw_strdup(text ? text : "");
    if (!v->o.string) {
        FreeShell(v);
        return nullptr;
    }
    return v;
}

JsonValue* JSON_AddRef(JsonValue* v) {
    if (v) v->refCount++;
    return v;
}

void JSON_Release(JsonValue* v) {
    if (!v) return;
    if (--v->refCount > 0) return;
    v->deleteOp(v);
}

int32_t JSON_GetType(const JsonValue* v) { return v ? v->type : JSON_TYPE_NULL; }

void JSON_ObjectAdd(JsonValue* object, const char* key, JsonValue* value) {
    if (!object || object->type != JSON_TYPE_OBJECT) {
        JSON_Release(value);
        return;
    }
    if (!key) key = "";
    JsonTable* t = object->o.table;
    JsonTable_Delete(t, key);
    char* copy = tw_strdup(key);
    if (!copy || JsonTable_Insert(t, copy, value) != 0) {
        tw_free(copy);
        JSON_Release(value);
    }
}

JsonValue* JSON_ObjectGet(JsonValue* object, const char* key) {
    if (!object || object->type != JSON_TYPE_OBJECT || !key) return nullptr;
    JsonTableEntry* e = JsonTable_LookupEntry(object->o.table, key);
    return e ? static_cast<JsonValue*>(const_cast<void*>(e->value)) : nullptr;
}

bool JSON_ObjectHas(JsonValue* object, const char* key) {
    if (!object || object->type != JSON_TYPE_OBJECT || !key) return false;
    return JsonTable_LookupEntry(object->o.table, key) != nullptr;
}

JsonTable* JSON_GetObjectTable(JsonValue* v) { return v && v->type == JSON_TYPE_OBJECT ? v->o.table : nullptr; }

void JSON_ArrayAdd(JsonValue* array, JsonValue* value) {
    if (!array || array->type != JSON_TYPE_ARRAY || !ArrayPut(array->o.array, array->o.array->length, value))
        JSON_Release(value);
}

JsonValue* JSON_ArrayGetItem(JsonValue* array, int32_t index) {
    if (!array || array->type != JSON_TYPE_ARRAY || index < 0 || index >= array->o.array->length) return nullptr;
    return array->o.array->items[index];
}

int32_t JSON_ArrayLength(JsonValue* array) {
    return array && array->type == JSON_TYPE_ARRAY ? array->o.array->length : 0;
}

bool JSON_GetBoolean(JsonValue* v) {
    if (!v) return false;
    switch (v->type) {
    case JSON_TYPE_BOOLEAN: return v->o.boolean != 0;
    case JSON_TYPE_DOUBLE: return v->o.d != 0.0;
    case JSON_TYPE_INT: return v->o.i != 0;
    case JSON_TYPE_STRING: return v->o.string[0] != '\0';
    default: return false;
    }
}

double JSON_GetDouble(JsonValue* v) {
    if (!v) return 0.0;
    switch (v->type) {
    case JSON_TYPE_BOOLEAN: return v->o.boolean ? 1.0 : 0.0;
    case JSON_TYPE_DOUBLE: return v->o.d;
    case JSON_TYPE_INT: return v->o.i;
    case JSON_TYPE_STRING: {
        char* end = nullptr;
        const double d = std::strtod(v->o.string, &end);
        return end == v->o.string ? 0.0 : d;
    }
    default: return 0.0;
    }
}

int32_t JSON_GetInt(JsonValue* v) {
    if (!v) return 0;
    switch (v->type) {
    case JSON_TYPE_BOOLEAN: return v->o.boolean;
    case JSON_TYPE_DOUBLE: {
        // Out-of-range doubles saturate (the plain conversion is undefined for them).
        const double d = v->o.d;
        if (std::isnan(d)) return 0;
        if (d >= 2147483647.0) return INT32_MAX;
        if (d <= -2147483648.0) return INT32_MIN;
        return static_cast<int32_t>(d);
    }
    case JSON_TYPE_INT: return v->o.i;
    case JSON_TYPE_STRING: {
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(v->o.string, &end, 10);
        if (end == v->o.string) return 0;
        if (n > INT32_MAX) return INT32_MAX;
        if (n < INT32_MIN) return INT32_MIN;
        return static_cast<int32_t>(n);
    }
    default: return 0;
    }
}

const char* JSON_ToString(JsonValue* v) {
    if (!v) return "null";
    if (!v->printBuffer) {
        v->printBuffer = JsonPrint_New();
        if (!v->printBuffer) return nullptr;
    }
    JsonPrint_Reset(v->printBuffer);
    v->toTextOp(v, v->printBuffer);
    return v->printBuffer->text;
}

const char* JSON_GetString(JsonValue* v) {
    if (!v) return nullptr;
    if (v->type == JSON_TYPE_STRING) return v->o.string;
    return JSON_ToString(v);
}
