/*
 * Gives built-ins a bounded way to read their arguments and one setter per result kind, and turns
 * a value into display text. Apart from the string setter, each setter releases the old result
 * itself before it writes the new one. Requests outside the call all share one undefined value,
 * which is reset at each such request.
 */
#include "script/builtin_support.h"

#include "core/memory_manager.h"

namespace {

// Handed out for arguments outside the call; built-ins only read it.
RValue g_OutsideArgument = {{0}, 0, VALUE_UNDEFINED};

}  // namespace

void Builtin_RegisterTable(const BuiltinEntry* entries, int count) {
    for (int i = 0; i < count; ++i) Code_Function_Add(entries[i].name, entries[i].callback, entries[i].argc, 0);
}

RValue* Builtin_Arg(RValue* args, int argc, int i) {
    if (!args || i < 0 || i >= argc) {
        RValue_SetUndefined(&g_OutsideArgument);  // undo any stray write
        return &g_OutsideArgument;
    }
    return &args[i];
}

void Builtin_SetReal(RValue& result, double d) {
    RValue_Free(&result);
    RValue_SetReal(&result, d);
}

void Builtin_SetBool(RValue& result, bool b) {
    RValue_Free(&result);
    RValue_SetReal(&result, b ? 1.0 : 0.0);
    // The payload stays the real 1.0 or 0.0; only the kind tells a bool from a number.
    result.kind = VALUE_BOOL;
}

void Builtin_SetInt64(RValue& result, int64_t v) {
    RValue_Free(&result);
    result.v64 = v;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

void Builtin_SetPointer(RValue& result, void* p) {
    RValue_Free(&result);
    // Clears all 64 bits first, so a pointer narrower than that leaves no old bytes beside it.
    result.v64 = 0;
    result.ptr = p;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

void Builtin_SetUndefined(RValue& result) {
    RValue_Free(&result);
    RValue_SetUndefined(&result);
}

void Builtin_SetObject(RValue& result, TWObjectBase* obj) {
    RValue_Free(&result);
    result.v64 = 0;
    result.pObj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void Builtin_SetString(RValue& result, const char* text) { RValue_SetString(&result, text ? text : ""); }

void Builtin_SetCopy(RValue& result, const RValue* value) {
    // Copying a value onto itself would free it before it is read.
    if (&result == value) return;
    RValue_Free(&result);
    RValue_SetUndefined(&result);
    RValue_Copy(&result, value);
}

char* Builtin_DisplayText(RValue* value, int* length) {
    int capacity = 256;
    char* buffer = static_cast<char*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, true));
    if (!buffer) {
        *length = 0;
        return nullptr;
    }
    char* pos = buffer;
    struct Guard {  // a struct's toString may raise an error
        // Points at the variable, not the block, because the conversion may move the text into a
        // larger block.
        char** p;
        bool armed = true;
        ~Guard() {
            if (armed) MemoryManager::Free(*p);
        }
    } guard{&buffer};
    RValue_ToStringBuffer(&pos, &buffer, &capacity, value);
    guard.armed = false;
    if (!buffer) {
        *length = 0;
        return nullptr;
    }
    *length = static_cast<int>(pos - buffer);
    return buffer;
}
