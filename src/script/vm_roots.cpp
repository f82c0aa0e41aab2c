/*
 * Gathers object pointers held by running code and hands them to the collector as extra roots. The
 * walk starts at the current execution state and follows the outer links, filling two lists.
 * Pointers from typed fields are registered directly, while those read out of raw stack bytes
 * count only if the slot table holds the same address.
 */
#include "script/vm_roots.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "script/gc.h"
#include "script/object_base.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"

namespace {

void AddValue(const RValue* v, std::vector<TWObjectBase*>* out) {
    const uint32_t kind = RValue_Kind(v);
    if ((kind == VALUE_OBJECT || kind == VALUE_ARRAY || kind == VALUE_ACCESSOR) && v->pObj) out->push_back(v->pObj);
}

// Pointers that may be objects: checked against the slot table before anything reads them.
void ScanStack(const uint8_t* block, int32_t size, std::vector<TWObjectBase*>* candidates) {
    if (!block || size < 16) return;
    // Steps by 4 rather than 16 because narrower entries can shift where a value starts: a 24-byte
    // block is tried at 0, 4 and 8.
    for (int32_t at = 0; at + 16 <= size; at += 4) {
        uint32_t kind;
        std::memcpy(&kind, block + at + 12, sizeof kind);
        kind &= MASK_KIND_RVALUE;
        if (kind != VALUE_OBJECT && kind != VALUE_ARRAY && kind != VALUE_ACCESSOR) continue;
        TWObjectBase* p;
        // Copied bytewise, since at a 4-byte step the pointer may be misaligned.
        std::memcpy(&p, block + at, sizeof p);
        if (p) candidates->push_back(p);
    }
}

}  // namespace

void VM_MarkRoots() {
    std::vector<TWObjectBase*> known;    // read from typed fields: real objects
    std::vector<TWObjectBase*> guesses;  // read from untyped stack bytes
    for (VMExecState* st = g_pCurrentExec; st; st = st->outer) {
        known.push_back(st->self);
        known.push_back(st->other);
        known.push_back(st->locals);
        for (int32_t i = 0; st->args && i < st->argCount; ++i) AddValue(&st->args[i], &known);
        ScanStack(st->stack, st->stackSize, &guesses);
        // Frame and try records live inside the stack block, so their objects are typed.
        int guard = 0;
        // A wrong marker ends the walk, and the guard bounds it at 100000 frames per state should
        // the links loop.
        for (VMFrameRecord* f = st->frame; f && f->marker == VM_FRAME_MARKER && guard < 100000; ++guard) {
            known.push_back(f->savedSelf);
            known.push_back(f->savedOther);
            known.push_back(f->savedLocals);
            known.push_back(f->savedPrototype);
            for (VMTryRecord* t = f->tryHead; t; t = t->prev) {
                known.push_back(t->self);
                known.push_back(t->other);
            }
            f = VM_FrameFromEnd(st, f->prevFrameFromEnd);
        }
    }
    for (int i = 0; g_Args && i < g_ArgCount; ++i) AddValue(&g_Args[i], &known);
    AddValue(&g_JSPendingValue, &known);
    JS_MarkPendingAside([](RValue* v, void* k) { AddValue(v, static_cast<std::vector<TWObjectBase*>*>(k)); }, &known);
    AddValue(&g_UnhandledExceptionHandler, &known);

    // Nulls are dropped here, and an object held in several places is passed once for each.
    for (TWObjectBase* obj : known)
        if (obj) GC_AddExtraRoot(obj);
    if (guesses.empty()) return;
    // The binary search below needs sorted order.
    std::sort(guesses.begin(), guesses.end());
    guesses.erase(std::unique(guesses.begin(), guesses.end()), guesses.end());
    const GCSlotTable& table = g_GCSlotTable;
    // Looping over the table means a stale guess is compared but never dereferenced; a chance
    // match merely names a live entry as a root.
    for (int i = 0; i < table.capacity; ++i) {
        TWObjectBase* obj = table.objects[i];
        if (obj && std::binary_search(guesses.begin(), guesses.end(), obj)) GC_AddExtraRoot(obj);
    }
}
