/*
 * Builds the display text of an object by walking it and then its prototypes, each own member
 * being appended to one growing buffer that is copied into a string value at the end. Member
 * values go through the general value-to-string conversion, so nested objects rely on its visiting
 * marks to stop cycles. The console dump is separate: it switches on the raw kind and prints
 * straight away.
 */
#include "script/struct_text.h"

#include <cinttypes>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "script/arg_readers.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/variables.h"

namespace {

// A text that grows to 1.5 times its size, or 1.5 times what is needed when that is more.
struct Text {
    char* data = nullptr;
    int length = 0;
    int capacity = 0;
    ~Text() { MemoryManager::Free(data); }
    void Append(const char* s, int n) {
        // The extra byte is for the terminator. From empty, adding 2 characters needs 3 bytes, and
        // 3 + 3 / 2 allocates 4.
        if (length + n + 1 > capacity) {
            int fresh = capacity + capacity / 2;
            const int need = length + n + 1;
            if (fresh < need) fresh = need + need / 2;
            void* block = MemoryManager::ReAlloc(data, fresh, __FILE__, __LINE__);
            if (!block) return;
            data = static_cast<char*>(block);
            capacity = fresh;
        }
        std::memcpy(data + length, s, static_cast<size_t>(n));
        length += n;
        data[length] = '\0';
    }
    void Append(const char* s) { Append(s, static_cast<int>(std::strlen(s))); }
};

struct MemberWalk {
    Text* text;
    TWObjectBase* self;  // the object printed: unbound properties up its chain read it
    int count;
};

void AppendMember(void* user, int varId, RValue* cell) {
    auto* walk = static_cast<MemberWalk*>(user);
    Text& t = *walk->text;
    // The count starts again for each object walked, so this comma only separates members of the
    // same object.
    if (walk->count++ > 0) t.Append(", ");
    const char* name = Code_Variable_GetName(nullptr, 0, varId);
    if (name) t.Append(name);
    t.Append(" : ");
    const uint32_t kind = RValue_Kind(cell);
    if (kind == VALUE_UNDEFINED) {
        t.Append("undefined");
        return;
    }
    // Tested before the value is read or converted, since only objects and arrays can lead back to
    // one being written.
    if ((kind == VALUE_OBJECT || kind == VALUE_ARRAY) && cell->ptr && RValue_DisplayVisiting(cell->ptr)) {
        t.Append("\"Warning: recursive struct found\"");
        return;
    }
    RValue whole;
    RValue_SetUndefined(&whole);
    // Reading with the printed object as self makes a property found on a prototype answer for
    // that object, not for the prototype.
    RValue_GetIndexed(&whole, cell, walk->self, ARRAY_INDEX_NO_INDEX, false, false);
    // A stored undefined was printed above; one that only appears on reading is an error. The
    // value is freed first because the error may throw.
    if (RValue_Kind(&whole) == VALUE_UNDEFINED) {
        RValue_Free(&whole);
        Code_RuntimeError("unable to add undefined to a string");
        return;
    }
    char* pos = nullptr;
    char* buffer = nullptr;
    int capacity = 0;
    // Frees the value and the buffer on every way out, including an exception from the conversion.
    struct Release {
        RValue* v;
        char** b;
        ~Release() {
            RValue_Free(v);
            MemoryManager::Free(*b);
        }
    } release{&whole, &buffer};
    RValue_ToStringBuffer(&pos, &buffer, &capacity, &whole);
    // The conversion leaves pos at the end of what it wrote, so the difference is the length.
    if (buffer) t.Append(buffer, static_cast<int>(pos - buffer));
}

}  // namespace

void Struct_ToString(RValue* result, TWObjectBase* self) {
    Text text;
    text.Append("{ ");
    // Prototype chains are acyclic; the bound only keeps a corrupted one from hanging.
    int depth = 0;
    for (TWObjectBase* obj = self; obj && depth < 10000; obj = obj->prototype, ++depth) {
        MemberWalk walk{&text, self, 0};
        obj->ForEachOwnProperty(AppendMember, &walk);
        if (obj->prototype) text.Append(", ");
    }
    text.Append(" }");
    result->v64 = 0;
    result->flags = 0;
    RValue_InitString(result, text.data ? text.data : "");
}

void Variable_DumpValue(tagIConsole* c, RValue* v) {
    // The whole kind word: flag bits above the kind make it a kind the dump does not know.
    switch (v->kind) {
    case VALUE_REAL:
        // Whole numbers within int range print without decimals: 3.0 gives 3, while 2.5 gives
        // 2.500000.
        if (v->val == std::nearbyint(v->val) && std::fabs(v->val) < 2147483648.0) c->Output("%d", static_cast<int>(v->val));
        else c->Output("%f", v->val);
        return;
    case VALUE_STRING: c->Output("\"%s\"", RValue_StringText(v)); return;
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = v->pArray;
        c->Output("{ ");
        // A null array prints as an empty one. Beyond 30 elements the rest is replaced by dots.
        const int n = a ? a->length : 0;
        for (int i = 0; i < n && i < 30; ++i) {
            if (i > 0) c->Output(" ,");
            Variable_DumpValue(c, &a->elements[i]);
        }
        if (n > 30) c->Output(" ... ");
        c->Output(" }");
        return;
    }
    case VALUE_PTR: c->Output("%p", v->ptr); return;
    case VALUE_UNDEFINED: c->Output("undefined"); return;
    case VALUE_OBJECT: c->Output("[[Object %p]]", static_cast<void*>(v->pObj)); return;
    case VALUE_INT32: c->Output("%d", v->v32); return;
    case VALUE_INT64: c->Output("%" PRId64, v->v64); return;
    case VALUE_BOOL: c->Output(v->val != 0 ? "true" : "false"); return;
    case VALUE_ITERATOR: c->Output("iterator"); return;
    case VALUE_UNSET: c->Output("unset"); return;
    default: c->Output("UNKNOWN TYPE!!!"); return;
    }
}
