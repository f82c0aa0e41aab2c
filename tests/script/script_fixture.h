// Shared fixture of the script tests: a small variable-name table behind the hooks, a typed
// item stream in memory, value makers, and a tear-down that frees every object made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/switches.h"
#include "script/arg_readers.h"
#include "script/js_intrinsics.h"
#include "script/gc.h"
#include "script/object_base.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_objects.h"
#include "script/value.h"
#include "script/variables.h"

namespace script_test {

// Variable ids from the engine's variable-name table.
inline int FindAlloc(const char* name) { return Code_Variable_FindAlloc(nullptr, name); }
inline int Lookup(const char* name) { return Code_Variable_Lookup(nullptr, name); }
// A static inside an inline function is one object for the whole program, so the hook installed by
// SetUp and tests in other translation units share this flag.
inline bool& GameRunning() {
    static bool running = false;
    return running;
}

inline RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}
// A boolean is held as a double: the kind is switched on a real, so the number stays as given.
inline RValue Bool(double d) {
    RValue v = Real(d);
    v.kind = VALUE_BOOL;
    return v;
}
inline RValue Int32(int32_t i) {
    RValue v;
    // Clears the whole payload first, as v32 fills only part of it.
    v.v64 = 0;
    v.v32 = i;
    v.flags = 0;
    v.kind = VALUE_INT32;
    return v;
}
inline RValue Int64(int64_t i) {
    RValue v;
    v.v64 = i;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return v;
}
inline RValue Kind(uint32_t kind, void* p = nullptr) {
    RValue v;
    v.v64 = 0;
    v.ptr = p;
    v.flags = 0;
    v.kind = kind;
    return v;
}
inline RValue Undefined() { return Kind(VALUE_UNDEFINED); }
inline RValue Unset() { return Kind(VALUE_UNSET); }
inline RValue Object(TWObjectBase* obj) { return Kind(VALUE_OBJECT, obj); }

// The collector on, from an empty heap with fresh globals, collecting on this thread.
inline void StartCollectorOnThisThread() {
    GC_FreeAllObjects();
    g_CommandLine.garbageCollectorOff = false;
    GC_BeginLoading();
    GC_CreateGlobals(0);
    GC_EndLoading();
    g_GCUseThread = g_GCUseThreadRequested = false;
    GC_StopThread();
}
// The object still holds a slot of the collector's table (it has not been freed).
inline bool GC_Holds(const TWObjectBase* obj) {
    for (int i = 0; i < g_GCSlotTable.capacity; ++i)
        if (g_GCSlotTable.objects[i] == obj) return true;
    return false;
}

// A string value owning its record; release with RValue_Free.
inline RValue Str(const char* text) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
}

// An array value (count 1) holding copies of the given values; release with RValue_Free.
inline RValue Arr(std::vector<RValue> items) {
    RValue v = Kind(VALUE_ARRAY);
    RefDynamicArrayOfRValue* a = RefDynamicArrayOfRValue::Create();
    v.pArray = a;
    if (!items.empty()) {
        a->Resize(static_cast<int32_t>(items.size()));
        for (size_t i = 0; i < items.size(); ++i) RValue_Copy(&a->elements[i], &items[i]);
    }
    return v;
}

// The display text of a value, as RValue_ToStringBuffer writes it.
inline std::string Display(RValue v) {
    char* buffer = nullptr;
    char* pos = nullptr;
    int capacity = 0;
    // Holds the address of buffer, not its value, because writing may replace the block while it
    // grows.
    struct Release {
        char** p;
        ~Release() { MemoryManager::Free(*p); }  // also when a toString raises an error
    } release{&buffer};
    RValue_ToStringBuffer(&pos, &buffer, &capacity, &v);
    return buffer ? std::string(buffer, static_cast<size_t>(pos - buffer)) : std::string();
}

// The message of the error a call raises; "" when it raises none.
template <typename Fn>
std::string ErrorOf(Fn fn) {
    try {
        fn();
    } catch (const TWPWLException& e) {
        return e.message;
    }
    return "";
}

// Typed items in memory with the layout and end-of-buffer rules of the engine's buffers.
class MemoryStream : public IValueStream {
public:
    // The alignment must be at least 1, as Align divides by it.
    explicit MemoryStream(int alignment = 1) : m_alignment(alignment) {}
    std::vector<uint8_t> bytes;
    // Reads and writes share this position: a test sets it back before reading what it wrote, and
    // writing at an earlier position overwrites the bytes there. Both calls align it before they
    // look at the type, so even a refused type can move it.
    size_t pos = 0;

    int Write(int type, RValue* value) override {
        Align();
        switch (type) {
        case BUFFER_U32: Put<uint32_t>(static_cast<uint32_t>(Integer(value))); return 0;
        case BUFFER_S32: Put<int32_t>(static_cast<int32_t>(Integer(value))); return 0;
        case BUFFER_U64: Put<uint64_t>(static_cast<uint64_t>(Integer(value))); return 0;
        // The two float types take val directly, so the value must hold a real; the integer types
        // convert by kind.
        case BUFFER_F64: Put<double>(value->val); return 0;
        case BUFFER_F32: Put<float>(static_cast<float>(value->val)); return 0;
        case BUFFER_STRING: {
            if (RValue_Kind(value) != VALUE_STRING) return -1;
            const char* t = RValue_StringText(value);
            size_t n = std::strlen(t) + 1;
            Reserve(n);
            std::memcpy(bytes.data() + pos, t, n);
            pos += n;
            return 0;
        }
        default: return -1;
        }
    }
    // Unsigned 32-bit values come back as reals, which hold them exactly; 64-bit ones keep their
    // bits as signed, so 2^64 - 1 reads as -1.
    int Read(int type, RValue* out) override {
        Align();
        switch (type) {
        case BUFFER_U32: return Get<uint32_t>(out, [](RValue* o, uint32_t v) { *o = Real(v); });
        case BUFFER_S32: return Get<int32_t>(out, [](RValue* o, int32_t v) { *o = Int32(v); });
        case BUFFER_U64: return Get<uint64_t>(out, [](RValue* o, uint64_t v) { *o = Int64(static_cast<int64_t>(v)); });
        case BUFFER_F64: return Get<double>(out, [](RValue* o, double v) { *o = Real(v); });
        case BUFFER_F32: return Get<float>(out, [](RValue* o, float v) { *o = Real(v); });
        case BUFFER_STRING: {
            if (pos >= bytes.size()) return PastEnd(out);
            int32_t n = String_NLength(reinterpret_cast<const char*>(bytes.data() + pos),
                                       static_cast<int32_t>(bytes.size() - pos));
            std::string text(reinterpret_cast<const char*>(bytes.data() + pos), static_cast<size_t>(n));
            RValue_SetString(out, text.c_str());
            // Skips the terminator. Where the bytes end without one, pos lands one past the end,
            // which BytesLeft reports as 0 bytes.
            pos += static_cast<size_t>(n) + 1;
            return 0;
        }
        default: return -1;
        }
    }
    int64_t BytesLeft() const override { return pos >= bytes.size() ? 0 : static_cast<int64_t>(bytes.size() - pos); }

    template <typename T>
    void Put(T v) {
        Reserve(sizeof v);
        std::memcpy(bytes.data() + pos, &v, sizeof v);
        pos += sizeof v;
    }

private:
    static int64_t Integer(const RValue* v) {
        switch (RValue_Kind(v)) {
        case VALUE_INT32: return v->v32;
        case VALUE_INT64: return v->v64;
        default: return static_cast<int64_t>(v->val);
        }
    }
    void Align() {
        size_t a = static_cast<size_t>(m_alignment);
        // Rounds up to a multiple: with alignment 4, pos 5 gives (5 + 3) / 4 * 4 = 8, and 8 stays
        // 8.
        pos = (pos + a - 1) / a * a;
    }
    void Reserve(size_t n) {
        // Grows but never shrinks, so rewriting an early item keeps the later bytes; a gap that
        // alignment skips at the end is filled with zeros.
        if (bytes.size() < pos + n) bytes.resize(pos + n);
    }
    // Releases what out held and leaves a real -3 there, beside the -1 returned, so a failed read
    // still gives a defined value.
    int PastEnd(RValue* out) {
        RValue_Free(out);
        *out = Real(-3);
        return -1;
    }
    template <typename T, typename Fn>
    int Get(RValue* out, Fn make) {
        if (pos + sizeof(T) > bytes.size()) return PastEnd(out);
        T v;
        std::memcpy(&v, bytes.data() + pos, sizeof v);
        pos += sizeof v;
        // The makers overwrite out by plain assignment, so a string or array it held must be
        // released first.
        RValue_Free(out);
        make(out, v);
        return 0;
    }
    int m_alignment;
};

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Puts every hook back to its default before gameRunning is set, so nothing installed by
        // an earlier test reaches this one.
        g_ScriptHooks = ScriptHooks{};
        g_ScriptHooks.gameRunning = [] { return GameRunning(); };
        GameRunning() = false;
        g_CodeErrorsSuppressed = false;
        g_CodeErrorPending = false;
        ArrayOwner = 0;
        g_ArrayCopyOnWrite = true;
        ArrayIndexError_Clear();
        CurrentFunctionName = "test_fn";
        CurrentFunctionArgCount = -1;
        Code_ResetStringScratch();
    }
    void TearDown() override {
        GC_FreeAllObjects();
        JS_ForgetSharedObjects();  // freed with everything else
        Code_FreeStringScratch();
        g_ScriptHooks = ScriptHooks{};
        ArrayOwner = 0;
        // SetUp does not touch these collector settings, so they must be put back here for the
        // next test.
        g_GCEnabled = true;
        GC_SetSweepWindow(0, 0);
        GC_SetCurrentGeneration(0);
    }
};

}  // namespace script_test
