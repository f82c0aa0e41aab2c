/*
 * Runs the script calls for debug text, the overlay switch, alarms and collector control, and
 * decides which rows of one constant table reach the function registry. The table fixes order,
 * argument count and condition, while a second array, matched to it by index, holds callbacks
 * supplied from outside. InitMiscFunctions joins the two in one pass, so callbacks have to be
 * supplied before it runs. The two hooks, for async events and debug text, are looked up at each
 * call instead and may be installed or removed later.
 */
#include "script/builtins_misc.h"

#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/switches.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/builtins_date.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/js_object.h"
#include "script/object_base.h"
#include "script/script_array.h"
#include "script/vm_exceptions.h"

namespace {

// ---- debug messages -----------------------------------------------------------------------------

// The console formats into a bounded buffer, so long texts go out in pieces of this size.
constexpr int kPieceBytes = 1023;
constexpr int kWholeLimit = 1024;

MiscDebugLogFn g_debugLog = nullptr;

// The text must end in a NUL and length must be its byte count: length chooses the path and the
// number of pieces, but both "%s\n" calls print up to the NUL. An empty text still prints its line
// end.
void WriteDebugText(const char* text, int length) {
    if (length <= kWholeLimit) {
        g_DebugConsole->Output("%s\n", text);
        return;
    }
    char piece[kPieceBytes + 1];
    // Counts only the full pieces that go before the last one. The minus 1 keeps the last piece
    // from being empty: 2046 bytes give 2045 / 1023 = 1 full piece and a last one of 1023, while
    // 2047 bytes give 2 and a last one of 1.
    const int pieces = (length - 1) / kPieceBytes;
    for (int i = 0; i < pieces; ++i) {
        std::memcpy(piece, text + i * kPieceBytes, kPieceBytes);
        piece[kPieceBytes] = '\0';
        g_DebugConsole->Output("%s", piece);
    }
    // The tail needs no copy because the text's own NUL ends it.
    g_DebugConsole->Output("%s\n", text + pieces * kPieceBytes);
}

void F_ShowDebugMessage(RValue&, CInstance*, CInstance*, int argc, RValue* a) {
    RValue* v = Builtin_Arg(a, argc, 0);
    // Only a value whose whole kind word says string is taken as its text.
    if (v->kind == VALUE_STRING) {
        const char* text = RValue_StringText(v);
        WriteDebugText(text, static_cast<int>(std::strlen(text)));
        Misc_DebugLog(text);
        return;
    }
    int length = 0;
    char* text = Builtin_DisplayText(v, &length);
    if (!text) return;
    // Builtin_DisplayText hands over a block that this function must free. The guard does so on
    // return, after both the console and the message list have used the text.
    struct Release {
        char* p;
        ~Release() { MemoryManager::Free(p); }
    } release{text};
    WriteDebugText(text, length);
    Misc_DebugLog(text);
}

// Bit value 2 of the overlay flag word is the overlay itself; the other bits are other views.
void F_ShowDebugOverlay(RValue&, CInstance*, CInstance*, int, RValue* a) {
    if (TWGB(a, 0)) g_CommandLine.debugOverlayFlags |= 2u;
    else g_CommandLine.debugOverlayFlags &= ~2u;
}

void F_DebugGetCallstackRow(RValue& result, CInstance* self, CInstance* other, int argc, RValue* a) {
    F_DebugGetCallstack(&result, Builtin_Object(self), Builtin_Object(other), argc, a);
}

MiscPostAsyncFn g_postAsync = nullptr;

// event_perform_async(code, map): the map becomes "async_load" of that event at the next
// delivery and is destroyed after it.
void F_EventPerformAsync(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // The script passes the code first and the map second, but the poster takes the map first,
    // hence the crossed indexes.
    if (g_postAsync) g_postAsync(TWGI32(a, 1), TWGI32(a, 0));
}

// ---- alarms: only an instance has them; a struct self reads -1 and writes nothing ----------------
CInstance* SelfInstance(CInstance* self) {
    // The kind is checked before self is used as an instance, since a struct can also arrive here
    // as self. Both alarm functions must handle the null this gives.
    TWObjectBase* obj = Builtin_Object(self);
    return obj && obj->objectKind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance*, int, RValue* a) {
    CInstance* inst = SelfInstance(self);
    const int n = TWGI32(a, 0);
    Builtin_SetReal(result, inst ? inst->GetAlarm(static_cast<unsigned>(n)) : -1.0);
}

void F_AlarmSet(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    CInstance* inst = SelfInstance(self);
    const int n = TWGI32(a, 0);
    const int value = TWGI32(a, 1);
    if (inst) inst->SetAlarm(static_cast<unsigned>(n), value);
}

// ---- the collector ----------------------------------------------------------------------------------
void F_GcCollect(RValue&, CInstance*, CInstance*, int, RValue*) { GC_RequestCollection(); }
void F_GcEnable(RValue&, CInstance*, CInstance*, int, RValue* a) { g_GCAutomatic = TWGB(a, 0); }
void F_GcIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) { Builtin_SetReal(result, g_GCAutomatic ? 1.0 : 0.0); }
void F_GcTargetFrameTime(RValue&, CInstance*, CInstance*, int, RValue* a) { GC_SetTimeSlice(TWGI64(a, 0)); }
void F_GcGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue*) { Builtin_SetInt64(result, g_GCTimeSlice); }

void F_GcGetStats(RValue& result, CInstance*, CInstance*, int, RValue*) {
    TWObjectBase* stats = JS_NewPlainObject();
    if (!stats) return;
    Builtin_SetObject(result, stats);
    const int generation = GC_GetLastCollectedGeneration();
    // When the last collected generation is out of range, g stays null and the four figures taken
    // from it read 0, while generation_collected still reports the number as it came.
    const GCGeneration* g = generation >= 0 && generation < GC_GENERATION_COUNT ? GC_GetGeneration(generation) : nullptr;
    TWObjectBase::AddReal(stats, "objects_touched", g ? g->lastMarked : 0, 7);
    TWObjectBase::AddReal(stats, "objects_collected", g ? g->lastFreed : 0, 7);
    TWObjectBase::AddReal(stats, "traversal_time", g ? static_cast<double>(g->collectionTime) : 0, 7);
    TWObjectBase::AddReal(stats, "collection_time", g ? static_cast<uint32_t>(g->collectionTime) : 0u, 7);
    TWObjectBase::AddReal(stats, "gc_frame", GC_GetFrameCounter(), 7);
    TWObjectBase::AddReal(stats, "generation_collected", generation, 7);
    TWObjectBase::AddReal(stats, "num_generations", GC_GENERATION_COUNT, 7);
    int counts[GC_GENERATION_COUNT] = {};
    // Walks every slot up to the capacity, empty ones included, so the cost follows the table's
    // size and not the number of live objects. The range test on generation protects the index
    // into counts.
    for (int i = 0; i < g_GCSlotTable.capacity; ++i) {
        const TWObjectBase* obj = g_GCSlotTable.objects[i];
        if (obj && obj->generation >= 0 && obj->generation < GC_GENERATION_COUNT) counts[obj->generation] += 1;
    }
    RValue array;
    RValue_SetUndefined(&array);
    RefDynamicArrayOfRValue* a = Array_MakeNew(&array, stats);
    // If the array cannot be made or resized, the counts are skipped but the member is still added
    // below.
    if (a && a->Resize(GC_GENERATION_COUNT))
        for (int i = 0; i < GC_GENERATION_COUNT; ++i) RValue_SetReal(&a->elements[i], counts[i]);
    TWObjectBase::AddRValue(stats, "num_objects_in_generation", &array, 7);
    RValue_Free(&array);
}

// ---- the table -------------------------------------------------------------------------------------
enum Condition : unsigned char { kAlways, kNotStoreBuild, kLayerMode };

struct MiscRow {
    const char* name;
    TRoutine routine;  // null: a higher library provides it (Misc_ProvideBuiltin)
    int argc;
    Condition condition;
};

// Turns each date entry into a table row. The trailing comma lets the expansion sit between
// handwritten rows.
#define PW_DATE_ROW(name, routine, argc) {#name, routine, argc, kAlways},

// A row's position is its number everywhere below. Keep kMiscBuiltinRows equal to the rows here:
// too many fail to compile, but too few leave rows with a null name, which the strcmp in
// Misc_ProvideBuiltin would read.
const MiscRow kMiscRows[kMiscBuiltinRows] = {
    {"event_inherited", nullptr, 0, kAlways},
    {"event_perform", nullptr, 2, kAlways},
    {"event_perform_async", F_EventPerformAsync, 2, kAlways},
    {"event_user", nullptr, 1, kAlways},
    {"event_perform_object", nullptr, 3, kAlways},
    {"external_define", nullptr, -1, kNotStoreBuild},
    {"external_call", nullptr, -1, kNotStoreBuild},
    {"external_free", nullptr, 1, kNotStoreBuild},
    {"window_handle", nullptr, 0, kAlways},
    {"window_device", nullptr, 0, kAlways},
    {"show_debug_message", F_ShowDebugMessage, 1, kAlways},
    {"show_debug_overlay", F_ShowDebugOverlay, 1, kAlways},
    {"debug_event", nullptr, 1, kAlways},
    {"debug_get_callstack", F_DebugGetCallstackRow, 0, kAlways},
    {"gif_add_surface", nullptr, 3, kLayerMode},
    {"gif_save", nullptr, 2, kLayerMode},
    {"gif_save_buffer", nullptr, 1, kLayerMode},
    {"gif_open", nullptr, -1, kLayerMode},
    {"alarm_set", F_AlarmSet, 2, kAlways},
    {"alarm_get", F_AlarmGet, 1, kAlways},
    {"variable_global_exists", nullptr, 1, kAlways},
    {"variable_global_get", nullptr, 1, kAlways},
    {"variable_global_set", nullptr, 2, kAlways},
    {"variable_instance_exists", nullptr, 2, kAlways},
    {"variable_instance_get", nullptr, 2, kAlways},
    {"variable_instance_set", nullptr, 3, kAlways},
    {"variable_instance_get_names", nullptr, 1, kAlways},
    {"variable_instance_names_count", nullptr, 1, kAlways},
    {"variable_struct_exists", nullptr, 2, kAlways},
    {"variable_struct_get", nullptr, 2, kAlways},
    {"variable_struct_set", nullptr, 3, kAlways},
    {"variable_struct_set_pre", nullptr, 3, kAlways},
    {"variable_struct_set_post", nullptr, 3, kAlways},
    {"variable_struct_get_names", nullptr, 1, kAlways},
    {"variable_struct_names_count", nullptr, 1, kAlways},
    {"variable_struct_remove", nullptr, 2, kAlways},
    {"gc_collect", F_GcCollect, 0, kLayerMode},
    {"gc_enable", F_GcEnable, 1, kLayerMode},
    {"gc_is_enabled", F_GcIsEnabled, 0, kLayerMode},
    {"gc_get_stats", F_GcGetStats, 0, kLayerMode},
    {"gc_target_frame_time", F_GcTargetFrameTime, 1, kLayerMode},
    {"gc_get_target_frame_time", F_GcGetTargetFrameTime, 1, kLayerMode},
    {"clipboard_has_text", nullptr, 0, kAlways},
    {"clipboard_set_text", nullptr, 1, kAlways},
    {"clipboard_get_text", nullptr, 0, kAlways},
    DATE_BUILTINS(PW_DATE_ROW)
    {"game_set_speed", nullptr, 2, kAlways},
    {"game_get_speed", nullptr, 2, kAlways},
    {"extension_get_string", nullptr, 2, kAlways},
};

#undef PW_DATE_ROW

// Entry i belongs to kMiscRows[i].
TRoutine g_provided[kMiscBuiltinRows] = {};

}  // namespace

// "event_user" stores its callback at index 3, while "alarm_get" is refused. A second call for the
// same name replaces the first callback, and a null callback empties the row again yet returns
// true.
bool Misc_ProvideBuiltin(const char* name, TRoutine callback) {
    for (int i = 0; i < kMiscBuiltinRows; ++i) {
        if (std::strcmp(kMiscRows[i].name, name) != 0) continue;
        if (kMiscRows[i].routine) return false;
        g_provided[i] = callback;
        return true;
    }
    return false;
}

// Does not undo registrations already made.
void Misc_ClearProvidedBuiltins() {
    for (TRoutine& r : g_provided) r = nullptr;
}

const char* Misc_RowName(int row) { return row >= 0 && row < kMiscBuiltinRows ? kMiscRows[row].name : nullptr; }
// A row out of range gives 0, which is also a real argument count; Misc_RowName tells the two
// apart by returning null.
int Misc_RowArgc(int row) { return row >= 0 && row < kMiscBuiltinRows ? kMiscRows[row].argc : 0; }

TRoutine Misc_RowCallback(int row) {
    if (row < 0 || row >= kMiscBuiltinRows) return nullptr;
    return kMiscRows[row].routine ? kMiscRows[row].routine : g_provided[row];
}

// With storeBuild true "external_call" is refused, and with layerMode false "gif_open" is.
bool Misc_RowApplies(int row, bool storeBuild, bool layerMode) {
    if (row < 0 || row >= kMiscBuiltinRows) return false;
    switch (kMiscRows[row].condition) {
        case kNotStoreBuild: return !storeBuild;
        case kLayerMode: return layerMode;
        case kAlways: break;
    }
    return true;
}

void Misc_SetPostAsync(MiscPostAsyncFn post) { g_postAsync = post; }
void Misc_SetDebugLog(MiscDebugLogFn log) { g_debugLog = log; }

// Layer mode is tested at each call. The hook must copy text it wants to keep, since
// F_ShowDebugMessage frees converted text on return.
void Misc_DebugLog(const char* text) {
    if (g_LayersMode && g_debugLog) g_debugLog(text);
}

// Both flags are read once before the loop, so all rows are judged by the same values.
void InitMiscFunctions() {
    const bool storeBuild = g_CommandLine.steam;
    const bool layerMode = g_LayersMode;
    for (int i = 0; i < kMiscBuiltinRows; ++i) {
        TRoutine callback = Misc_RowCallback(i);
        if (callback && Misc_RowApplies(i, storeBuild, layerMode))
            Code_Function_Add(kMiscRows[i].name, callback, kMiscRows[i].argc, 0);
    }
}
