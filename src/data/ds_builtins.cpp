/*
 * Implements the ds_* script functions for stacks, queues, lists, maps, priority queues and grids.
 * A typical function turns argument 0 into a held container through Arg, reads its other
 * arguments, checks with StillThere that none of that script code destroyed the container, then
 * acts and writes the result. Where DsLockGuard is used, it is declared before the hold, so the
 * hold is let go while the lock is still taken. The table at the end binds names to functions;
 * DS_RegisterFunctions installs it first, and DS_RebindGridAccess can then exchange the two grid
 * accessors by name.
 */
#include "data/ds_builtins.h"

#include <cmath>
#include <string>

#include "core/console.h"
#include "core/number_cast.h"
#include "data/ds_hold.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "data/ds_proxy.h"
#include "data/ds_secure.h"
#include "data/ds_text.h"
#include "data/json_convert.h"
#include "script/arg_readers.h"
#include "script/runtime_error.h"
#include "script/script_array.h"

namespace {

// Gives a built-in the common signature. The two instance parameters are left unnamed because no
// function here uses them; a result that is not written keeps what the caller put there.
#define DS_BUILTIN(fn) void fn(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// The family's common error, also raised when a push or an add is called without a value.
constexpr const char* kNoStructure = "Data structure with index does not exist.";
// The fields are the grid's index, x, y, width and height, all int; GridCell passes them in this
// order.
constexpr const char* kOutOfBounds = "Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n";

// The binding of ds_grid_get/ds_grid_set; false in release mode.
bool g_GridChecked = true;

// Kept out of line because Arg is inlined into its callers: each copy then carries just a call for
// the rare failure.
[[gnu::cold, gnu::noinline]] void NoStructure() { Code_RuntimeError("%s", kNoStructure); }

// The container named by argument i, held for as long as the built-in keeps the hold (its
// later argument reads may run script code that destroys the container); empty after the
// family's error. Inlined into every built-in: the lookup is most of what the small ones do.
template <class T>
[[gnu::always_inline]] inline DsHold<T> Arg(DsPool<T>& pool, RValue* args, int argc, int i = 0,
                                            int* index = nullptr) {
    // A missing argument becomes -1 and takes the same lookup and error path as a bad index.
    const int n = i < argc ? TWGI32(args, i) : -1;
    // Callers that need the number later, for a message or to compare two arguments, take it from
    // here instead of reading the argument a second time.
    if (index) *index = n;
    T* c = pool.Get(n);
    if (!c) NoStructure();
    // The hold is made right after the lookup, with no argument read in between. After an error it
    // is empty, so callers test it and return without reporting again.
    return DsHold<T>(c);
}

// Destroys the container named by argument 0 (its index read once: a second read could run
// script code again and name another); one still held by a built-in is freed when let go.
template <class T>
void Destroy(DsPool<T>& pool, RValue* args, int argc) {
    const int i = argc > 0 ? TWGI32(args, 0) : -1;
    T* c = pool.Get(i);
    if (!c) {
        Code_RuntimeError("%s", kNoStructure);
        return;
    }
    // The index is given up before the container is retired; the other way round, it could still
    // name a container that has already been freed.
    pool.Release(i);
    DS_Retire(c);
}

// After the later arguments were read: false, with the family's error, when the script code
// that reading ran destroyed a container the built-in holds (it would write into a record
// no index names).
template <class... Holds>
bool StillThere(const Holds&... holds) {
    // One vanished container is enough to refuse the whole operation. Call this after the last
    // argument read and before the first write, since each read may run script code.
    if (!(holds.Gone() || ...)) return true;
    Code_RuntimeError("%s", kNoStructure);
    return false;
}

// A stored value handed back to a script: the nested-structure marks and their tags are cleared.
void SetPlain(RValue& result, const RValue* v) {
    // The bits are cleared on the copy in result, so the element in the container keeps its mark
    // and still owns its nested structure.
    Builtin_SetCopy(result, v);
    result.kind &= MASK_KIND_RVALUE;
    result.flags &= ~DS_NESTED_TAG_MASK;
}

// For stacks, queues, priority queues and grids, whose values are not stripped of marks here as
// SetPlain does for lists and maps. A null pointer means that there is no such value.
void SetOrUndefined(RValue& result, const RValue* v) {
    if (v)
        Builtin_SetCopy(result, v);
    else
        Builtin_SetUndefined(result);
}

// Takes the value out of a container operation that hands one over (pop, dequeue, delete).
template <class Fn>
void SetTaken(RValue& result, Fn take) {
    // Starts as undefined so that the operation writes into a slot with known contents. An
    // operation that answers false must leave it untouched, because nothing frees it on that path.
    RValue out;
    RValue_SetUndefined(&out);
    if (take(&out)) {
        // The old result is reset first, then the value moves over by plain assignment. It is not
        // freed afterwards, so it has one owner; freeing `out` here would release what the script
        // is about to use.
        Builtin_SetUndefined(result);
        result = out;
    } else {
        Builtin_SetUndefined(result);
    }
}

// ---- common -------------------------------------------------------------------------------------

DS_BUILTIN(F_DsSetPrecision) { g_DsPrecision = std::fabs(TWGR(args, 0)); (void)argc, (void)result; }
DS_BUILTIN(F_DsExists) {
    (void)argc;
    // Answers a real 1 or 0 rather than a bool value.
    Builtin_SetReal(result, DS_Exists(TWGI32(args, 0), TWGI32(args, 1)) ? 1.0 : 0.0);
}

// ---- stacks --------------------------------------------------------------------------------------

DS_BUILTIN(F_DsStackCreate) { (void)argc, (void)args; Builtin_SetReal(result, DsPool_Store(g_DsStacks, new CDS_Stack())); }
DS_BUILTIN(F_DsStackDestroy) {
    (void)result;
    // A wrong index raises the error inside Destroy, so nothing is left to test here.
    Destroy(g_DsStacks, args, argc);
}
DS_BUILTIN(F_DsStackClear) {
    (void)result;
    // The hold declared in the condition lasts until the end of the if statement, and so covers
    // the whole call on the container. The one-line built-ins below rely on the same scope.
    if (auto s = Arg(g_DsStacks, args, argc)) s->Clear();
}
DS_BUILTIN(F_DsStackCopy) {
    (void)result;
    auto d = Arg(g_DsStacks, args, argc, 0);
    // The source is looked up only when the target was found, so a call with two bad indices
    // raises one error. Reading argument 1 may destroy the target, which is why both are checked
    // again before the copy.
    DsHold<CDS_Stack> s = d ? Arg(g_DsStacks, args, argc, 1) : DsHold<CDS_Stack>();
    if (d && s && StillThere(d, s)) d->Copy(s);
}
DS_BUILTIN(F_DsStackSize) {
    if (auto s = Arg(g_DsStacks, args, argc)) Builtin_SetReal(result, s->Size());
}
DS_BUILTIN(F_DsStackEmpty) {
    if (auto s = Arg(g_DsStacks, args, argc)) Builtin_SetReal(result, s->Size() == 0);
}
DS_BUILTIN(F_DsStackPush) {
    (void)result;
    auto s = Arg(g_DsStacks, args, argc);
    if (!s) return;
    // A call with just the stack is an error here, while the matching queue function accepts it
    // and does nothing.
    if (argc < 2) {
        Code_RuntimeError("%s", kNoStructure);
        return;
    }
    // Values go in from left to right, so the last argument is pushed last.
    for (int i = 1; i < argc; ++i) s->Push(&args[i]);
}
DS_BUILTIN(F_DsStackPop) {
    // Pop hands the value over instead of copying it; on an empty stack the script gets undefined
    // and no error.
    if (auto s = Arg(g_DsStacks, args, argc)) SetTaken(result, [&s](RValue* out) { return s->Pop(out); });
}
DS_BUILTIN(F_DsStackTop) {
    // The value stays in the stack and the script gets a copy.
    if (auto s = Arg(g_DsStacks, args, argc)) SetOrUndefined(result, s->Top());
}
DS_BUILTIN(F_DsStackWrite) {
    if (auto s = Arg(g_DsStacks, args, argc)) Builtin_SetString(result, DS_WriteStack(s).c_str());
}
// The optional third argument of the read functions. The count is tested first, so an absent
// argument is not read; zero and negative numbers count as not set.
bool LegacyFlag(RValue* args, int argc) { return argc > 2 && TWGI32(args, 2) > 0; }
DS_BUILTIN(F_DsStackRead) {
    (void)result;
    if (auto s = Arg(g_DsStacks, args, argc)) DS_ReadStack(s, TWGS(args, 1), LegacyFlag(args, argc));
}

// ---- queues ---------------------------------------------------------------------------------------

DS_BUILTIN(F_DsQueueCreate) { (void)argc, (void)args; Builtin_SetReal(result, DsPool_Store(g_DsQueues, new CDS_Queue())); }
DS_BUILTIN(F_DsQueueDestroy) {
    (void)result;
    Destroy(g_DsQueues, args, argc);
}
DS_BUILTIN(F_DsQueueClear) {
    (void)result;
    if (auto q = Arg(g_DsQueues, args, argc)) q->Clear();
}
DS_BUILTIN(F_DsQueueCopy) {
    (void)result;
    auto d = Arg(g_DsQueues, args, argc, 0);
    // The same order as for stacks: target, source, a second check of both, then the copy.
    DsHold<CDS_Queue> s = d ? Arg(g_DsQueues, args, argc, 1) : DsHold<CDS_Queue>();
    if (d && s && StillThere(d, s)) d->Copy(s);
}
DS_BUILTIN(F_DsQueueSize) {
    if (auto q = Arg(g_DsQueues, args, argc)) Builtin_SetReal(result, q->Size());
}
DS_BUILTIN(F_DsQueueEmpty) {
    if (auto q = Arg(g_DsQueues, args, argc)) Builtin_SetReal(result, q->Size() == 0);
}
DS_BUILTIN(F_DsQueueEnqueue) {
    (void)result;
    auto q = Arg(g_DsQueues, args, argc);
    if (!q) return;
    // Enqueued from left to right; with no values the loop does not run and the call has no
    // effect.
    for (int i = 1; i < argc; ++i) q->Enqueue(&args[i]);
}
DS_BUILTIN(F_DsQueueDequeue) {
    // Shares the hand-over path with the stack's pop, including undefined for an empty queue.
    if (auto q = Arg(g_DsQueues, args, argc)) SetTaken(result, [&q](RValue* out) { return q->Dequeue(out); });
}
DS_BUILTIN(F_DsQueueHead) {
    if (auto q = Arg(g_DsQueues, args, argc)) SetOrUndefined(result, q->Head());
}
DS_BUILTIN(F_DsQueueTail) {
    if (auto q = Arg(g_DsQueues, args, argc)) SetOrUndefined(result, q->Tail());
}
DS_BUILTIN(F_DsQueueWrite) {
    if (auto q = Arg(g_DsQueues, args, argc)) Builtin_SetString(result, DS_WriteQueue(q).c_str());
}
DS_BUILTIN(F_DsQueueRead) {
    (void)result;
    if (auto q = Arg(g_DsQueues, args, argc)) DS_ReadQueue(q, TWGS(args, 1), LegacyFlag(args, argc));
}

// ---- lists ------------------------------------------------------------------------------------------

DS_BUILTIN(F_DsListCreate) { (void)argc, (void)args; Builtin_SetReal(result, DsList_Create()); }
DS_BUILTIN(F_DsListDestroy) {
    (void)result;
    // The index is read before the lock is taken, so script code run by that read does not run
    // under this function's lock.
    const int i = TWGI32(args, 0);
    DsLockGuard lock;
    // Lists do not go through Destroy: only an index outside the pool's range is an error, whereas
    // Destroy also reports an entry that has already been freed.
    if (i < 0 || i >= g_DsLists.count) {
        Code_RuntimeError("%s", kNoStructure);
        return;
    }
    (void)argc;
    DS_DestroyList(i);  // a freed entry inside the pool: nothing, without error
}
DS_BUILTIN(F_DsListClear) {
    (void)result;
    // Declared before the hold, so it is destroyed after it: if the hold turns out to be the last
    // user of the list, the list is freed with the lock still taken.
    DsLockGuard lock;
    if (auto l = Arg(g_DsLists, args, argc)) l->Clear();
}
DS_BUILTIN(F_DsListCopy) {
    (void)result;
    auto d = Arg(g_DsLists, args, argc, 0);
    // Both lists stay held during the copy; a failed target lookup skips the source and its error.
    DsHold<CDS_List> s = d ? Arg(g_DsLists, args, argc, 1) : DsHold<CDS_List>();
    if (d && s && StillThere(d, s)) d->Copy(s);
}
DS_BUILTIN(F_DsListSize) {
    if (auto l = Arg(g_DsLists, args, argc)) Builtin_SetReal(result, l->Size());
}
DS_BUILTIN(F_DsListEmpty) {
    if (auto l = Arg(g_DsLists, args, argc)) Builtin_SetReal(result, l->Size() == 0);
}
DS_BUILTIN(F_DsListAdd) {
    (void)result;
    auto l = Arg(g_DsLists, args, argc);
    if (!l) return;
    // As with stacks, adding nothing is reported as an error rather than ignored.
    if (argc < 2) {
        Code_RuntimeError("%s", kNoStructure);
        return;
    }
    // Added from left to right, so several values in one call keep their order.
    for (int i = 1; i < argc; ++i) l->Add(&args[i]);
}
DS_BUILTIN(F_DsListInsert) {
    (void)result;
    // Argument 1 is the position and argument 2 the value. The value goes on as a pointer to the
    // argument itself, with no conversion here.
    if (auto l = Arg(g_DsLists, args, argc)) l->Insert(TWGI32(args, 1), &args[2]);
}
DS_BUILTIN(F_DsListReplace) {
    (void)result;
    if (auto l = Arg(g_DsLists, args, argc)) l->Replace(TWGI32(args, 1), &args[2]);
}
DS_BUILTIN(F_DsListDelete) {
    (void)result;
    if (auto l = Arg(g_DsLists, args, argc)) l->Delete(TWGI32(args, 1));
}
DS_BUILTIN(F_DsListFindIndex) {
    // The list's own search result is returned as it is, converted to a real.
    if (auto l = Arg(g_DsLists, args, argc)) Builtin_SetReal(result, l->FindIndex(&args[1]));
}
DS_BUILTIN(F_DsListFindValue) {
    auto l = Arg(g_DsLists, args, argc);
    if (!l) return;
    // No element at the position gives undefined rather than an error. A found one goes out
    // through SetPlain, so a nested list or map reaches the script as its bare index.
    if (RValue* e = l->GetElement(TWGI32(args, 1)))
        SetPlain(result, e);
    else
        Builtin_SetUndefined(result);
}
void ListMarkQuery(RValue& result, int argc, RValue* args, uint32_t mark) {
    auto l = Arg(g_DsLists, args, argc);
    if (!l) return;
    // Three answers are possible: true or false for an element with or without the mark, and
    // undefined when there is no element at all.
    if (RValue* e = l->GetElement(TWGI32(args, 1)))
        Builtin_SetBool(result, (e->kind & mark) != 0);
    else
        Builtin_SetUndefined(result);
}
DS_BUILTIN(F_DsListIsMap) { ListMarkQuery(result, argc, args, VALUE_MARK_NESTED_MAP); }
DS_BUILTIN(F_DsListIsList) { ListMarkQuery(result, argc, args, VALUE_MARK_NESTED_LIST); }
void ListMark(RValue& result, int argc, RValue* args, uint32_t mark) {
    auto l = Arg(g_DsLists, args, argc);
    if (!l) return;
    // The answer when the position has no element; it is replaced at the end once the mark is in
    // place.
    Builtin_SetReal(result, -1);
    if (RValue* e = l->GetElement(TWGI32(args, 1))) {
        // The tag is worked out on a copy first: an element that names no index (text that is
        // not a number, undefined, an array) is refused before it takes a mark that every later
        // clear or destroy of the list would fail to read.
        RValue marked = *e;
        // The mark goes on before DS_TagNested runs, because the tag is worked out for a value
        // that already says which family it names.
        marked.kind |= mark;
        DS_TagNested(&marked);
        // Marked again, the element is one mark still: its old mark leaves before the new one.
        DS_UnnoteNested(*e, l);
        // Only the kind and the flags are written back; the element's value, the nested index, is
        // the same as before.
        e->kind = marked.kind;
        e->flags = marked.flags;
        // Must follow the two writes, since it reads the element and has to see the new mark and
        // tag.
        DS_NoteNested(*e, l);
        // The script gets the element without its mark, in the same form as ds_list_find_value
        // gives it.
        SetPlain(result, e);
    }
}
DS_BUILTIN(F_DsListMarkAsList) { ListMark(result, argc, args, VALUE_MARK_NESTED_LIST); }
DS_BUILTIN(F_DsListMarkAsMap) { ListMark(result, argc, args, VALUE_MARK_NESTED_MAP); }
DS_BUILTIN(F_DsListSort) {
    (void)result;
    if (auto l = Arg(g_DsLists, args, argc)) l->Sort(TWGB(args, 1));
}
DS_BUILTIN(F_DsListShuffle) {
    (void)result;
    if (auto l = Arg(g_DsLists, args, argc)) l->Shuffle();
}
DS_BUILTIN(F_DsListWrite) {
    if (auto l = Arg(g_DsLists, args, argc)) Builtin_SetString(result, DS_WriteList(l).c_str());
}
DS_BUILTIN(F_DsListRead) {
    (void)result;
    auto l = Arg(g_DsLists, args, argc);
    if (!l) return;
    const char* text = TWGS(args, 1);
    // A null text leaves the list as it was.
    if (text) DS_ReadList(l, text, LegacyFlag(args, argc));
}
// Set with the position checked; false after an error.
bool ListSet(CDS_List* l, int pos, RValue* value, RValue* previous) {
    // Handled apart from the upper end so that the message can say which end was missed; the upper
    // limit is left to Set, which answers false.
    if (pos < 0) {
        Code_RuntimeError("DS_LIST index is negative (%d)\n", pos);
        return false;
    }
    if (!l->Set(pos, value, previous)) {
        Code_RuntimeError("DS_LIST index %d is too large\n", pos);
        return false;
    }
    return true;
}
DS_BUILTIN(F_DsListSet) {
    (void)result;
    auto l = Arg(g_DsLists, args, argc);
    if (!l) return;
    const int pos = TWGI32(args, 1);
    // This function only logs a negative position and raises no script error. The error for it in
    // ListSet is therefore reached from the pre and post forms only.
    if (pos < 0) {
        g_DebugConsole->Output("LIST %d index is negative (%d)\n", TWGI32(args, 0), pos);
        return;
    }
    ListSet(l, pos, &args[2], nullptr);
}
DS_BUILTIN(F_DsListSetPost) {
    auto l = Arg(g_DsLists, args, argc);
    if (!l) return;
    RValue previous;
    // Made undefined first, so that freeing it on the failure path is valid even when Set wrote
    // nothing.
    RValue_SetUndefined(&previous);
    if (ListSet(l, TWGI32(args, 1), &args[2], &previous)) {
        Builtin_SetUndefined(result);
        // The replaced value moves out to the script by plain assignment; only the branch below
        // frees it, so it is released once.
        result = previous;
    } else {
        RValue_Free(&previous);
    }
}
DS_BUILTIN(F_DsListSetPre) {
    auto l = Arg(g_DsLists, args, argc);
    // The new value is returned only after the store succeeded; after an error the result stays as
    // it was.
    if (l && ListSet(l, TWGI32(args, 1), &args[2], nullptr)) Builtin_SetCopy(result, &args[2]);
}

// ---- maps ----------------------------------------------------------------------------------------------

DS_BUILTIN(F_DsMapCreate) {
    DsLockGuard lock;
    // The argument is optional: the table registers the function with 0 arguments, and without one
    // the map starts with 256 buckets.
    const int buckets = argc >= 1 ? TWGI32(args, 0) : 256;
    Builtin_SetReal(result, DsPool_Store(g_DsMaps, new CDS_Map(buckets)));
}
DS_BUILTIN(F_DsMapDestroy) {
    (void)result, (void)argc;
    // As for lists: the index is read outside the lock, an index out of range is an error, and the
    // rest is left to DS_DestroyMap.
    const int i = TWGI32(args, 0);
    DsLockGuard lock;
    if (i < 0 || i >= g_DsMaps.count) {
        Code_RuntimeError("%s", kNoStructure);
        return;
    }
    DS_DestroyMap(i);
}
DS_BUILTIN(F_DsMapClear) {
    (void)result;
    // The lock comes before the lookup, so no other thread using it can remove the map between
    // finding and holding it.
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) m->Clear();
}
DS_BUILTIN(F_DsMapCopy) {
    (void)result;
    DsLockGuard lock;
    auto d = Arg(g_DsMaps, args, argc, 0);
    // Both indices are read under the lock. The lock alone does not protect against script code
    // run on this same thread, hence the holds and the check before the copy.
    DsHold<CDS_Map> s = d ? Arg(g_DsMaps, args, argc, 1) : DsHold<CDS_Map>();
    if (d && s && StillThere(d, s)) d->Copy(s);
}
DS_BUILTIN(F_DsMapSize) {
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) Builtin_SetReal(result, m->Size());
}
DS_BUILTIN(F_DsMapEmpty) {
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) Builtin_SetReal(result, m->Size() == 0);
}
DS_BUILTIN(F_DsMapAdd) {
    DsLockGuard lock;
    // Returns what Add answers, as a real; ds_map_set below gives the script no answer.
    if (auto m = Arg(g_DsMaps, args, argc)) Builtin_SetReal(result, m->Add(&args[1], &args[2]));
}
DS_BUILTIN(F_DsMapSet) {
    (void)result;
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) m->Set(&args[1], &args[2], nullptr);
}
DS_BUILTIN(F_DsMapSetPre) {
    DsLockGuard lock;
    // Set before the map is looked up, so the script gets the value back even when the index is
    // wrong; the list form returns it only after a successful store.
    Builtin_SetCopy(result, &args[2]);
    if (auto m = Arg(g_DsMaps, args, argc)) m->Set(&args[1], &args[2], nullptr);
}
DS_BUILTIN(F_DsMapSetPost) {
    DsLockGuard lock;
    auto m = Arg(g_DsMaps, args, argc);
    if (!m) return;
    RValue previous;
    RValue_SetUndefined(&previous);
    // The result depends on Set's answer: true moves the previous value to the script, false frees
    // it and leaves the result alone.
    if (m->Set(&args[1], &args[2], &previous)) {
        Builtin_SetUndefined(result);
        result = previous;
    } else {
        RValue_Free(&previous);
    }
}
// The value argument of the nested adders as a marked index, and the index it was read as
// (read once: a struct's toString may answer differently the next time); false after the error.
bool NestedIndex(RValue* v, bool plainRealOnly, bool isMap, RValue* out, int* read = nullptr) {
    // The message names the family asked for, not the family that the value may really belong to.
    const char* error = isMap ? "Invalid map index for value" : "Invalid list index for value";
    // An index no integer holds names no structure, whatever its low bits would name: it is
    // refused before any conversion.
    if (RValue_Kind(v) == VALUE_REAL && !Num_FitsI32(v->val)) {
        Code_RuntimeError("%s", error);
        return false;
    }
    int index;
    // The adders take this strict path: the raw kind must be exactly a real, so text, other number
    // kinds and values that still carry a mark are refused. The replacers take the other path and
    // accept what TWGI32 can convert.
    if (plainRealOnly) {
        if (v->kind != VALUE_REAL) {
            Code_RuntimeError("%s", error);
            return false;
        }
        index = Num_TruncI32(v->val);
    } else {
        // The value is treated as an argument array of one. This conversion may run script code,
        // which is why the callers check their map again afterwards.
        index = TWGI32(v, 0);
    }
    // The index must name an existing structure at this moment; otherwise the map would take
    // charge of something that is not there.
    const bool live = isMap ? g_DsMaps.Get(index) != nullptr : g_DsLists.Get(index) != nullptr;
    if (!live) {
        Code_RuntimeError("%s", error);
        return false;
    }
    if (read) *read = index;
    *out = *v;
    // The top four bits are cleared before the new mark is set, so a mark kept there from earlier
    // use does not combine with this one. Only the copy in `out` changes, not the script's
    // argument.
    out->kind = (out->kind & 0x0FFFFFFFu) | (isMap ? VALUE_MARK_NESTED_MAP : VALUE_MARK_NESTED_LIST);
    return true;
}
void AddNested(RValue& result, CDS_Map* m, RValue* key, const RValue& marked) {
    // A local copy, because tagging changes the value and the caller's marked value is const.
    RValue value = marked;
    DS_TagNested(&value);
    const bool added = m->Add(key, &value);
    // Noted only when the map took the value: a refused add leaves this map with nothing nested to
    // look after.
    if (added) DS_NoteNested(value, m);
    Builtin_SetReal(result, added);
}
void ReplaceNested(RValue& result, CDS_Map* m, RValue* key, const RValue& marked) {
    RValue value = marked;
    // Tagged before it is stored, so the value handed to the map already carries its tag.
    DS_TagNested(&value);
    Builtin_SetReal(result, m->Replace(key, &value));
    DS_NoteNested(value, m);
}
DS_BUILTIN(F_DsMapAddList) {
    DsLockGuard lock;
    auto m = Arg(g_DsMaps, args, argc);
    RValue marked;
    // The conditions run from left to right: the value is checked only for a valid map, and the
    // map is checked again only after the value has been accepted. The other nested adders and
    // replacers follow the same order.
    if (m && NestedIndex(&args[2], true, false, &marked) && StillThere(m)) AddNested(result, m, &args[1], marked);
}
DS_BUILTIN(F_DsMapAddMap) {
    DsLockGuard lock;
    auto m = Arg(g_DsMaps, args, argc);
    RValue marked;
    if (m && NestedIndex(&args[2], true, true, &marked) && StillThere(m)) AddNested(result, m, &args[1], marked);
}
DS_BUILTIN(F_DsMapReplace) {
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) Builtin_SetReal(result, m->Replace(&args[1], &args[2]));
}
DS_BUILTIN(F_DsMapReplaceList) {
    DsLockGuard lock;
    auto m = Arg(g_DsMaps, args, argc);
    RValue marked;
    // Passes false for the strict test, so an index given in a convertible form is accepted here,
    // unlike in ds_map_add_list.
    if (m && NestedIndex(&args[2], false, false, &marked) && StillThere(m)) ReplaceNested(result, m, &args[1], marked);
}
DS_BUILTIN(F_DsMapReplaceMap) {
    DsLockGuard lock;
    int self = -1;
    // The index is kept as it was read, for the comparison with the value's index below.
    auto m = Arg(g_DsMaps, args, argc, 0, &self);
    if (!m) return;
    // The index is checked first: one no integer holds is no map, not this one by its low bits.
    RValue marked;
    int index = -1;
    if (!NestedIndex(&args[2], false, true, &marked, &index)) return;
    // A map nested in itself would be its own child, so following nested marks from it would lead
    // back to it. Both sides are the numbers actually used for the lookups, each read once.
    if (index == self) {
        Code_RuntimeError("Unable to use same map for replace");
        return;
    }
    // Converting the value may have destroyed the map, so it is checked once more before the
    // write.
    if (StillThere(m)) ReplaceNested(result, m, &args[1], marked);
}
DS_BUILTIN(F_DsMapDelete) {
    (void)result;
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) m->Delete(&args[1]);
}
DS_BUILTIN(F_DsMapExists) {
    DsLockGuard lock;
    // The test is for an entry, not for its value, so a key stored with undefined still exists.
    if (auto m = Arg(g_DsMaps, args, argc)) Builtin_SetReal(result, m->FindEntry(&args[1]) != nullptr);
}
void MapToArray(RValue& result, int argc, RValue* args, bool keys) {
    DsLockGuard lock;
    auto m = Arg(g_DsMaps, args, argc);
    if (!m) return;
    int start = 0;
    RValue array;
    RValue_SetUndefined(&array);
    // With a second argument the entries are appended to that array. If it holds 3 elements, start
    // is 3 and a map of two entries fills slots 3 and 4; without the argument a new array is
    // filled from 0.
    if (argc >= 2) {
        // Both the kind and the pointer are tested, because the length is read through the pointer
        // just below.
        if (RValue_Kind(&args[1]) != VALUE_ARRAY || !args[1].pArray) {
            Code_RuntimeError("expected array got %s\n", RValue_KindName(&args[1]));
            return;
        }
        RValue_Copy(&array, &args[1]);
        start = array.pArray->length;
    } else if (!Array_MakeNew(&array, nullptr)) {
        return;
    }
    int i = start;
    // Keys and values are gathered in the same First/After order, so the two arrays match slot by
    // slot as long as the map is not changed between the calls.
    for (DsMapNode* n = m->First(); n; n = m->After(n), ++i) {
        // A plain copy of the structure: clearing the marks here leaves the node in the map as it
        // was.
        RValue plain = keys ? n->key : n->value;
        plain.kind &= MASK_KIND_RVALUE;
        plain.flags &= ~DS_NESTED_TAG_MASK;
        Array_StoreStep(array.pArray, &plain, nullptr, i);
    }
    // The result is reset first and then takes over the array by assignment; the local one is not
    // freed.
    Builtin_SetUndefined(result);
    result = array;
}
DS_BUILTIN(F_DsMapKeysToArray) { MapToArray(result, argc, args, true); }
DS_BUILTIN(F_DsMapValuesToArray) { MapToArray(result, argc, args, false); }
DS_BUILTIN(F_DsMapFindValue) {
    DsLockGuard lock;
    auto m = Arg(g_DsMaps, args, argc);
    if (!m) return;
    // A missing key gives undefined, and so does a key stored with undefined; ds_map_exists tells
    // the two apart.
    if (DsMapNode* n = m->FindEntry(&args[1]))
        SetPlain(result, &n->value);
    else
        Builtin_SetUndefined(result);
}
void MapMarkQuery(RValue& result, int argc, RValue* args, uint32_t mark) {
    DsLockGuard lock;
    auto m = Arg(g_DsMaps, args, argc);
    if (!m) return;
    // As with lists, undefined says that the key is missing, and false that its value is not a
    // marked one.
    if (DsMapNode* n = m->FindEntry(&args[1]))
        Builtin_SetBool(result, (n->value.kind & mark) != 0);
    else
        Builtin_SetUndefined(result);
}
DS_BUILTIN(F_DsMapIsMap) { MapMarkQuery(result, argc, args, VALUE_MARK_NESTED_MAP); }
DS_BUILTIN(F_DsMapIsList) { MapMarkQuery(result, argc, args, VALUE_MARK_NESTED_LIST); }
// Shared by the four key walks. No node, as before the first key, after the last or in an empty
// map, becomes undefined, which is what ends a script's loop.
void SetKey(RValue& result, DsMapNode* n) {
    if (n)
        SetPlain(result, &n->key);
    else
        Builtin_SetUndefined(result);
}
DS_BUILTIN(F_DsMapFindPrevious) {
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) SetKey(result, m->Previous(&args[1]));
}
DS_BUILTIN(F_DsMapFindNext) {
    DsLockGuard lock;
    // The walk starts from a key rather than a kept position, so a script needs no iterator
    // between calls.
    if (auto m = Arg(g_DsMaps, args, argc)) SetKey(result, m->Next(&args[1]));
}
DS_BUILTIN(F_DsMapFindFirst) {
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) SetKey(result, m->First());
}
DS_BUILTIN(F_DsMapFindLast) {
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) SetKey(result, m->Last());
}
DS_BUILTIN(F_DsMapWrite) {
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) Builtin_SetString(result, DS_WriteMap(m).c_str());
}
DS_BUILTIN(F_DsMapRead) {
    (void)result;
    DsLockGuard lock;
    if (auto m = Arg(g_DsMaps, args, argc)) DS_ReadMap(m, TWGS(args, 1));
}
// This and the next three only choose the operation; arguments and result pass unchanged to
// DS_SecureBuiltin, and no lock is taken here.
DS_BUILTIN(F_DsMapSecureSave) { DS_SecureBuiltin(DS_SECURE_SAVE, result, argc, args); }
DS_BUILTIN(F_DsMapSecureLoad) { DS_SecureBuiltin(DS_SECURE_LOAD, result, argc, args); }
DS_BUILTIN(F_DsMapSecureLoadBuffer) { DS_SecureBuiltin(DS_SECURE_LOAD_BUFFER, result, argc, args); }
DS_BUILTIN(F_DsMapSecureSaveBuffer) { DS_SecureBuiltin(DS_SECURE_SAVE_BUFFER, result, argc, args); }

// ---- priority queues --------------------------------------------------------------------------------

DS_BUILTIN(F_DsPriorityCreate) {
    (void)argc, (void)args;
    Builtin_SetReal(result, DsPool_Store(g_DsPriorities, new CDS_Priority()));
}
DS_BUILTIN(F_DsPriorityDestroy) {
    (void)result;
    Destroy(g_DsPriorities, args, argc);
}
DS_BUILTIN(F_DsPriorityClear) {
    (void)result;
    if (auto p = Arg(g_DsPriorities, args, argc)) p->Clear();
}
DS_BUILTIN(F_DsPriorityCopy) {
    (void)result;
    auto d = Arg(g_DsPriorities, args, argc, 0);
    // The copy pattern of the stacks: no source lookup without a target, and both checked again
    // before the write.
    DsHold<CDS_Priority> s = d ? Arg(g_DsPriorities, args, argc, 1) : DsHold<CDS_Priority>();
    if (d && s && StillThere(d, s)) d->Copy(s);
}
DS_BUILTIN(F_DsPrioritySize) {
    if (auto p = Arg(g_DsPriorities, args, argc)) Builtin_SetReal(result, p->Size());
}
DS_BUILTIN(F_DsPriorityEmpty) {
    if (auto p = Arg(g_DsPriorities, args, argc)) Builtin_SetReal(result, p->Size() == 0);
}
DS_BUILTIN(F_DsPriorityAdd) {
    (void)result;
    // Argument 1 is the value and argument 2 its priority, the order that
    // ds_priority_change_priority uses too.
    if (auto p = Arg(g_DsPriorities, args, argc)) p->Add(&args[1], &args[2]);
}
DS_BUILTIN(F_DsPriorityChangePriority) {
    (void)result;
    if (auto p = Arg(g_DsPriorities, args, argc)) p->ChangePriority(&args[1], &args[2]);
}
DS_BUILTIN(F_DsPriorityFindPriority) {
    // A value that is not in the queue gives undefined rather than an error.
    if (auto p = Arg(g_DsPriorities, args, argc)) SetOrUndefined(result, p->FindPriority(&args[1]));
}
DS_BUILTIN(F_DsPriorityDeleteValue) {
    (void)result;
    if (auto p = Arg(g_DsPriorities, args, argc)) p->DeleteValue(&args[1]);
}
void PriorityTake(RValue& result, int argc, RValue* args, bool max) {
    auto p = Arg(g_DsPriorities, args, argc);
    if (!p) return;
    SetTaken(result, [&p, max](RValue* out) {
        // The search gives a position, which holds only while the queue is unchanged, so it is
        // used at once by TakeAt.
        const int i = max ? p->FindMax() : p->FindMin();
        // A negative position means that nothing was found; the false answer makes SetTaken return
        // undefined.
        if (i < 0) return false;
        p->TakeAt(i, out);
        return true;
    });
}
void PriorityFind(RValue& result, int argc, RValue* args, bool max) {
    auto p = Arg(g_DsPriorities, args, argc);
    if (!p) return;
    const int i = max ? p->FindMax() : p->FindMin();
    // The same search as PriorityTake, but the value is copied and stays in the queue. The
    // position is tested before the values are indexed.
    SetOrUndefined(result, i >= 0 ? &p->Values()[i] : nullptr);
}
DS_BUILTIN(F_DsPriorityDeleteMin) { PriorityTake(result, argc, args, false); }
DS_BUILTIN(F_DsPriorityFindMin) { PriorityFind(result, argc, args, false); }
DS_BUILTIN(F_DsPriorityDeleteMax) { PriorityTake(result, argc, args, true); }
DS_BUILTIN(F_DsPriorityFindMax) { PriorityFind(result, argc, args, true); }
DS_BUILTIN(F_DsPriorityWrite) {
    if (auto p = Arg(g_DsPriorities, args, argc)) Builtin_SetString(result, DS_WritePriority(p).c_str());
}
// Here the third argument is read as a bool, while the other read functions ask LegacyFlag whether
// it is a number above 0.
DS_BUILTIN(F_DsPriorityRead) {
    (void)result;
    if (auto p = Arg(g_DsPriorities, args, argc))
        DS_ReadPriority(p, TWGS(args, 1), argc > 2 && TWGB(args, 2));
}

// ---- grids ---------------------------------------------------------------------------------------------

// A grid's cells stay where they are while a built-in walks them (the walk ran the script
// code that asks for the change): the size change is refused.
bool SizeMayChange(CDS_Grid* g, const char* name) {
    // The count is above zero while DsFixedCells objects pin the cells. A resize then would leave
    // the walk with pointers to cells that have moved.
    if (g->fixedCells == 0) return true;
    Code_RuntimeError("%s: the grid is in use by a function reading it and cannot change its size", name);
    return false;
}

DS_BUILTIN(F_DsGridCreate) {
    // Sizes are read in 64 bits, so that 3000000000, which no int holds, is still seen as too
    // large and shown as written in the message.
    const int64_t width = TWGSize(args, 0), height = TWGSize(args, 1);
    const int w = Size_AsInt(width), h = Size_AsInt(height);
    (void)argc;
    // Tested before w and h are used, so a size cut down to int does not quietly make a smaller
    // grid.
    if (width > INT32_MAX || height > INT32_MAX) {
        Code_RuntimeError("ds_grid_create: a grid of %lld x %lld cells is too large", static_cast<long long>(width),
                          static_cast<long long>(height));
        return;
    }
    auto* g = new CDS_Grid();
    if (!g->ResizeReset(w, h)) {
        // The grid is not in the pool yet, so nothing else would free it.
        delete g;
        Code_RuntimeError("ds_grid_create: a grid of %d x %d cells is too large", w, h);
        return;
    }
    // Stored only once its cells exist: a failed creation takes no index and leaves the result
    // alone.
    Builtin_SetReal(result, DsPool_Store(g_DsGrids, g));
}
DS_BUILTIN(F_DsGridDestroy) {
    (void)result;
    Destroy(g_DsGrids, args, argc);
}
DS_BUILTIN(F_DsGridCopy) {
    (void)result;
    auto d = Arg(g_DsGrids, args, argc, 0);
    DsHold<CDS_Grid> s = d ? Arg(g_DsGrids, args, argc, 1) : DsHold<CDS_Grid>();
    // The cheap refusals come first. Copying a grid onto itself ends here without an error, and
    // before the size check, since it would change nothing.
    if (!d || !s || !StillThere(d, s) || d.get() == s.get() || !SizeMayChange(d, "ds_grid_copy")) return;
    if (!d->Copy(s)) Code_RuntimeError("ds_grid_copy: the grid is too large");
}
DS_BUILTIN(F_DsGridResize) {
    (void)result;
    auto g = Arg(g_DsGrids, args, argc);
    if (!g) return;
    // Both sizes are read before any check, because these reads may run script code that destroys
    // the grid or changes its state.
    const int64_t width = TWGSize(args, 1), height = TWGSize(args, 2);
    const int w = Size_AsInt(width), h = Size_AsInt(height);
    if (!StillThere(g) || !SizeMayChange(g, "ds_grid_resize")) return;
    // The limits are tested first, so Resize sees only sizes that fit an int; a refusal by Resize
    // itself ends in the same message.
    if (width > INT32_MAX || height > INT32_MAX || !g->Resize(w, h))
        Code_RuntimeError("ds_grid_resize: a grid of %lld x %lld cells is too large", static_cast<long long>(width),
                          static_cast<long long>(height));
}
DS_BUILTIN(F_DsGridWidth) {
    if (auto g = Arg(g_DsGrids, args, argc)) Builtin_SetReal(result, g->Width());
}
DS_BUILTIN(F_DsGridHeight) {
    if (auto g = Arg(g_DsGrids, args, argc)) Builtin_SetReal(result, g->Height());
}
DS_BUILTIN(F_DsGridClear) {
    (void)result;
    if (auto g = Arg(g_DsGrids, args, argc)) g->Clear(&args[1]);
}
// The cell (x, y) of the grid named by argument 0, or null: out of bounds logs the message
// when asked to. The grid stays held in `g` while the caller uses the cell.
RValue* GridCell(int argc, RValue* args, bool report, DsHold<CDS_Grid>& g) {
    // Kept for the message, so that argument 0 is read only once.
    int index = -1;
    g = Arg(g_DsGrids, args, argc, 0, &index);
    // Null has two meanings that callers tell apart through `g`: empty means a bad index, already
    // reported as an error, while a held grid means that the cell lies outside it.
    if (!g) return nullptr;
    // Read after the grid is held, so script code run here cannot free it; the bounds test then
    // uses the size left after these reads.
    const int x = TWGI32(args, 1), y = TWGI32(args, 2);
    if (g->InBounds(x, y)) return g->Cell(x, y);
    if (report) g_DebugConsole->Output(kOutOfBounds, index, x, y, g->Width(), g->Height());
    return nullptr;
}
// Stores argument 3 into the cell through op, bracketed for the collector.
void GridCellOp(int argc, RValue* args, int op, bool report) {
    // Declared outside the if so that the grid outlives the cell pointer taken from it.
    DsHold<CDS_Grid> g;
    if (RValue* cell = GridCell(argc, args, report, g)) {
        DsFixedCells fixed(g);  // a product converts a struct
        // Opened just around the store and, being declared last, closed before the cells are
        // released and the grid is let go.
        DsStoreScope store(&g->proxy, DS_KIND_GRID, g, &args[3]);
        // Works on the bare cell pointer, so the cell must stay where it is until this returns;
        // the pin above sees to that.
        CDS_Grid::CellOp(op, cell, &args[3]);
    }
}
DS_BUILTIN(F_DsGridSet) {
    (void)result;
    GridCellOp(argc, args, DS_CELL_SET, true);
}
// Release mode keeps the handle and bounds tests (a script number must never reach memory);
// only the message goes.
DS_BUILTIN(F_DsGridSetUnchecked) {
    (void)result;
    GridCellOp(argc, args, DS_CELL_SET, false);
}
void GridGet(RValue& result, int argc, RValue* args, bool report) {
    DsHold<CDS_Grid> g;
    RValue* cell = GridCell(argc, args, report, g);
    // After a bad index the result is left alone, since the error has been raised; out of bounds
    // gives undefined.
    if (g) SetOrUndefined(result, cell);
}
DS_BUILTIN(F_DsGridGet) { GridGet(result, argc, args, true); }
DS_BUILTIN(F_DsGridGetUnchecked) { GridGet(result, argc, args, false); }
DS_BUILTIN(F_DsGridSetPre) {
    DsHold<CDS_Grid> g;
    // Tells whether there is a cell to write; without it the new value would be returned for a
    // store that did not take place.
    if (GridCell(argc, args, true, g)) {
        GridCellOp(argc, args, DS_CELL_SET, true);
        Builtin_SetCopy(result, &args[3]);
    }
}
DS_BUILTIN(F_DsGridSetPost) {
    DsHold<CDS_Grid> g;
    if (RValue* cell = GridCell(argc, args, true, g)) {
        // The old value has to be copied before the store below overwrites it.
        Builtin_SetCopy(result, cell);
        GridCellOp(argc, args, DS_CELL_SET, true);
    }
}
DS_BUILTIN(F_DsGridAdd) {
    (void)result;
    GridCellOp(argc, args, DS_CELL_ADD, true);
}
DS_BUILTIN(F_DsGridMultiply) {
    (void)result;
    GridCellOp(argc, args, DS_CELL_MULTIPLY, true);
}
void GridRegion(int argc, RValue* args, int op) {
    auto g = Arg(g_DsGrids, args, argc);
    if (!g) return;
    // The coordinates are read before the cells are pinned, so script code in these reads may
    // still resize the grid; RegionOp then works with the size it finds.
    const int x1 = TWGI32(args, 1), y1 = TWGI32(args, 2), x2 = TWGI32(args, 3), y2 = TWGI32(args, 4);
    DsFixedCells fixed(g);  // a product converts each struct
    // Argument 5, after the four corner coordinates, is the value applied to each cell of the
    // region.
    g->RegionOp(op, x1, y1, x2, y2, &args[5]);
}
DS_BUILTIN(F_DsGridSetRegion) { (void)result; GridRegion(argc, args, DS_CELL_SET); }
DS_BUILTIN(F_DsGridAddRegion) { (void)result; GridRegion(argc, args, DS_CELL_ADD); }
DS_BUILTIN(F_DsGridMultiplyRegion) { (void)result; GridRegion(argc, args, DS_CELL_MULTIPLY); }
void GridDisk(int argc, RValue* args, int op) {
    auto g = Arg(g_DsGrids, args, argc);
    if (!g) return;
    // Centre and radius are real numbers, so a disk may be centred between cells. It takes three
    // arguments where a region takes four, which puts the value at argument 4.
    const double cx = TWGR(args, 1), cy = TWGR(args, 2), r = TWGR(args, 3);
    DsFixedCells fixed(g);
    g->DiskOp(op, cx, cy, r, &args[4]);
}
DS_BUILTIN(F_DsGridSetDisk) { (void)result; GridDisk(argc, args, DS_CELL_SET); }
DS_BUILTIN(F_DsGridAddDisk) { (void)result; GridDisk(argc, args, DS_CELL_ADD); }
DS_BUILTIN(F_DsGridMultiplyDisk) { (void)result; GridDisk(argc, args, DS_CELL_MULTIPLY); }
void GridGridRegion(int argc, RValue* args, int op) {
    auto d = Arg(g_DsGrids, args, argc, 0);
    DsHold<CDS_Grid> s = d ? Arg(g_DsGrids, args, argc, 1) : DsHold<CDS_Grid>();
    if (!d || !s) return;
    const int x1 = TWGI32(args, 2), y1 = TWGI32(args, 3), x2 = TWGI32(args, 4), y2 = TWGI32(args, 5);
    const int xpos = TWGI32(args, 6), ypos = TWGI32(args, 7);
    // Both grids are pinned: the target's cells are written while the source's are read, and a
    // conversion could ask to resize either one.
    DsFixedCells fixedTo(d), fixedFrom(s);
    d->GridRegionOp(op, s, x1, y1, x2, y2, xpos, ypos);
}
DS_BUILTIN(F_DsGridSetGridRegion) { (void)result; GridGridRegion(argc, args, DS_CELL_SET); }
DS_BUILTIN(F_DsGridAddGridRegion) { (void)result; GridGridRegion(argc, args, DS_CELL_ADD); }
DS_BUILTIN(F_DsGridMultiplyGridRegion) { (void)result; GridGridRegion(argc, args, DS_CELL_MULTIPLY); }

// Calls visit(cell, x, y) for every cell of the region (disk) named by arguments 1.., x outer
// and y inner; visit returns false to stop.
template <class Visit>
bool VisitClipped(CDS_Grid* g, int x0, int y0, int x1, int y1, const Visit& visit) {
    // Both ends are included and no bounds are tested here, so the limits must come from one of
    // the clip functions.
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            if (!visit(g->Cell(x, y), x, y)) return false;
    return true;
}
template <class Visit>
bool VisitRegion(CDS_Grid* g, RValue* args, const Visit& visit) {
    int x0, y0, x1, y1;
    // A region with no cell inside the grid is not a stop: nothing is visited and the answer is
    // true, as after a full walk.
    if (!g->ClipRegion(TWGI32(args, 1), TWGI32(args, 2), TWGI32(args, 3), TWGI32(args, 4), &x0, &y0, &x1, &y1))
        return true;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            if (!visit(g->Cell(x, y), x, y)) return false;
    return true;
}
template <class Visit>
bool VisitDisk(CDS_Grid* g, RValue* args, const Visit& visit) {
    const double cx = TWGR(args, 1), cy = TWGR(args, 2), r = TWGR(args, 3);
    int x0, y0, x1, y1;
    // The clip gives a box of cells around the disk; the walk below still asks InDisk for each of
    // them, since the corners of the box may lie outside the circle.
    if (!g->ClipDisk(cx, cy, r, &x0, &y0, &x1, &y1)) return true;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            if (CDS_Grid::InDisk(x, y, cx, cy, r) && !visit(g->Cell(x, y), x, y)) return false;
    return true;
}

DS_BUILTIN(F_DsGridGetSum) {
    auto g = Arg(g_DsGrids, args, argc);
    if (!g) return;
    double sum = 0;
    int x0, y0, x1, y1;
    // Clipped before the cells are pinned, because reading the corners may run script code that
    // resizes the grid. A region with no cells sums to 0.
    if (!g->ClipRegion(TWGI32(args, 1), TWGI32(args, 2), TWGI32(args, 3), TWGI32(args, 4), &x0, &y0, &x1, &y1)) {
        Builtin_SetReal(result, 0);
        return;
    }
    // A cell's struct converted runs script code, which may destroy the grid: the sum is then
    // that of the cells read before.
    DsFixedCells fixed(g);
    VisitClipped(g, x0, y0, x1, y1, [&](RValue* c, int, int) {
        // Plain reals skip the conversion, and with it the test for a destroyed grid, as no script
        // code can run for them.
        if (c->kind == VALUE_REAL) {
            sum += c->val;
            return true;
        }
        sum += TWGR(c, 0);
        // Returning false ends the walk before the next cell is read from a destroyed grid. The
        // hold keeps its memory valid until this function returns.
        return !g.Gone();
    });
    Builtin_SetReal(result, sum);
}
template <bool Disk>
void GridMean(RValue& result, int argc, RValue* args, bool mean) {
    auto g = Arg(g_DsGrids, args, argc);
    if (!g) return;
    double sum = 0;
    int n = 0;
    auto add = [&](RValue* c, int, int) {
        // Cells that are not plain reals count neither in the sum nor in the number: 2, "x", 4
        // gives a sum of 6 over 2 cells and a mean of 3. ds_grid_get_sum differs, as it converts
        // them. Nothing in this walk runs script code, so the cells are not pinned.
        if (c->kind == VALUE_REAL) {
            sum += c->val;
            ++n;
        }
        return true;
    };
    if (Disk)
        VisitDisk(g, args, add);
    else
        VisitRegion(g, args, add);
    // Without any number to average the mean is 0, which also avoids dividing by zero.
    Builtin_SetReal(result, mean ? (n ? sum / n : 0.0) : sum);
}
DS_BUILTIN(F_DsGridGetMean) { GridMean<false>(result, argc, args, true); }
DS_BUILTIN(F_DsGridGetDiskSum) { GridMean<true>(result, argc, args, false); }
DS_BUILTIN(F_DsGridGetDiskMean) { GridMean<true>(result, argc, args, true); }

template <bool Disk>
void GridExtreme(RValue& result, int argc, RValue* args, bool max, const char* name) {
    auto g = Arg(g_DsGrids, args, argc);
    if (!g) return;
    RValue* best = nullptr;
    bool mixed = false;
    auto visit = [&](RValue* c, int, int) {
        // The first visited cell starts the comparison whatever its kind, so no artificial lowest
        // or highest value is needed.
        if (!best) {
            best = c;
            return true;
        }
        // Compares the cell with the best so far, and only in checked mode. It just sets a flag,
        // so the warning appears once per call, however many cells differ.
        if (g_GridChecked && ((best->kind == VALUE_STRING) != (c->kind == VALUE_STRING))) mixed = true;
        const int r = DS_Compare(best, c);
        // Equal cells do not replace the best, so the first one visited wins. For the maximum of
        // 3, 7, 7 the first 7 replaces the 3 and the second changes nothing.
        if (max ? r < 0 : r >= 1) best = c;
        return true;
    };
    if (Disk)
        VisitDisk(g, args, visit);
    else
        VisitRegion(g, args, visit);
    if (mixed) g_DebugConsole->Output("Warning:: %s called on grid with mix of strings and numerical values\n", name);
    // A region without cells leaves the result as it was. Otherwise the script gets a copy, and
    // the cell keeps its value.
    if (best) Builtin_SetCopy(result, best);
}
DS_BUILTIN(F_DsGridGetMax) { GridExtreme<false>(result, argc, args, true, "ds_grid_get_max"); }
DS_BUILTIN(F_DsGridGetMin) { GridExtreme<false>(result, argc, args, false, "ds_grid_get_min"); }
DS_BUILTIN(F_DsGridGetDiskMax) { GridExtreme<true>(result, argc, args, true, "ds_grid_get_disk_max"); }
DS_BUILTIN(F_DsGridGetDiskMin) { GridExtreme<true>(result, argc, args, false, "ds_grid_get_disk_min"); }

// What the value searches answer: found (1/0), the x or the y of the first match (-1).
enum SearchAnswer { SEARCH_EXISTS, SEARCH_X, SEARCH_Y };
template <bool Disk>
void GridSearch(RValue& result, int argc, RValue* args, SearchAnswer answer) {
    auto g = Arg(g_DsGrids, args, argc);
    if (!g) return;
    // The value follows the shape's own arguments: four corners for a region, centre and radius
    // for a disk.
    RValue* value = &args[Disk ? 4 : 5];
    int fx = -1, fy = -1;
    auto visit = [&](RValue* c, int x, int y) {
        // The walk stops at the first equal cell, with x as the outer loop: of matches at (1,5)
        // and (2,0), the answer is (1,5).
        if (DS_Compare(c, value) != 0) return true;
        fx = x;
        fy = y;
        return false;
    };
    if (Disk)
        VisitDisk(g, args, visit);
    else
        VisitRegion(g, args, visit);
    // Clipped coordinates are not negative, so fx still at -1 means that nothing matched. That -1
    // is also what the x and y forms return.
    const double found = answer == SEARCH_EXISTS ? (fx >= 0 ? 1 : 0) : answer == SEARCH_X ? fx : fy;
    Builtin_SetReal(result, found);
}
DS_BUILTIN(F_DsGridValueExists) { GridSearch<false>(result, argc, args, SEARCH_EXISTS); }
DS_BUILTIN(F_DsGridValueX) { GridSearch<false>(result, argc, args, SEARCH_X); }
DS_BUILTIN(F_DsGridValueY) { GridSearch<false>(result, argc, args, SEARCH_Y); }
DS_BUILTIN(F_DsGridValueDiskExists) { GridSearch<true>(result, argc, args, SEARCH_EXISTS); }
DS_BUILTIN(F_DsGridValueDiskX) { GridSearch<true>(result, argc, args, SEARCH_X); }
DS_BUILTIN(F_DsGridValueDiskY) { GridSearch<true>(result, argc, args, SEARCH_Y); }
DS_BUILTIN(F_DsGridShuffle) {
    (void)result;
    if (auto g = Arg(g_DsGrids, args, argc)) g->Shuffle();
}
DS_BUILTIN(F_DsGridWrite) {
    if (auto g = Arg(g_DsGrids, args, argc)) Builtin_SetString(result, DS_WriteGrid(g).c_str());
}
DS_BUILTIN(F_DsGridRead) {
    (void)result;
    auto g = Arg(g_DsGrids, args, argc);
    if (!g) return;
    const char* text = TWGS(args, 1);
    const bool legacy = LegacyFlag(args, argc);
    // Checked after the text and the flag were read, as those reads may destroy the grid; reading
    // saved text can change the size, so a pinned grid is refused.
    if (StillThere(g) && SizeMayChange(g, "ds_grid_read")) DS_ReadGrid(g, text, legacy);
}
DS_BUILTIN(F_DsGridSort) {
    (void)result;
    // Argument 1 is the column; the bool in argument 2 becomes a direction, 1 when true and -1
    // when false.
    if (auto g = Arg(g_DsGrids, args, argc)) g->SortByColumn(TWGI32(args, 1), TWGB(args, 2) ? 1 : -1);
}

// Script name, function and argument count; -1 stands where argc varies, as for push, enqueue, add
// and the map-to-array functions. The unchecked grid accessors are absent on purpose of the
// table's role: it binds the checked ones, and only DS_RebindGridAccess brings in the others.
const BuiltinEntry kDsBuiltins[] = {
    {"ds_set_precision", F_DsSetPrecision, 1},
    {"ds_exists", F_DsExists, 2},
    {"ds_stack_create", F_DsStackCreate, 0},
    {"ds_stack_destroy", F_DsStackDestroy, 1},
    {"ds_stack_clear", F_DsStackClear, 1},
    {"ds_stack_copy", F_DsStackCopy, 2},
    {"ds_stack_size", F_DsStackSize, 1},
    {"ds_stack_empty", F_DsStackEmpty, 1},
    {"ds_stack_push", F_DsStackPush, -1},
    {"ds_stack_pop", F_DsStackPop, 1},
    {"ds_stack_top", F_DsStackTop, 1},
    {"ds_stack_write", F_DsStackWrite, 1},
    {"ds_stack_read", F_DsStackRead, 2},
    {"ds_queue_create", F_DsQueueCreate, 0},
    {"ds_queue_destroy", F_DsQueueDestroy, 1},
    {"ds_queue_clear", F_DsQueueClear, 1},
    {"ds_queue_copy", F_DsQueueCopy, 2},
    {"ds_queue_size", F_DsQueueSize, 1},
    {"ds_queue_empty", F_DsQueueEmpty, 1},
    {"ds_queue_enqueue", F_DsQueueEnqueue, -1},
    {"ds_queue_dequeue", F_DsQueueDequeue, 1},
    {"ds_queue_head", F_DsQueueHead, 1},
    {"ds_queue_tail", F_DsQueueTail, 1},
    {"ds_queue_write", F_DsQueueWrite, 1},
    {"ds_queue_read", F_DsQueueRead, 2},
    {"ds_list_create", F_DsListCreate, 0},
    {"ds_list_destroy", F_DsListDestroy, 1},
    {"ds_list_clear", F_DsListClear, 1},
    {"ds_list_copy", F_DsListCopy, 2},
    {"ds_list_size", F_DsListSize, 1},
    {"ds_list_empty", F_DsListEmpty, 1},
    {"ds_list_add", F_DsListAdd, -1},
    {"ds_list_insert", F_DsListInsert, 3},
    {"ds_list_replace", F_DsListReplace, 3},
    {"ds_list_delete", F_DsListDelete, 2},
    {"ds_list_find_index", F_DsListFindIndex, 2},
    {"ds_list_find_value", F_DsListFindValue, 2},
    {"ds_list_is_map", F_DsListIsMap, 2},
    {"ds_list_is_list", F_DsListIsList, 2},
    {"ds_list_mark_as_list", F_DsListMarkAsList, 2},
    {"ds_list_mark_as_map", F_DsListMarkAsMap, 2},
    {"ds_list_sort", F_DsListSort, 2},
    {"ds_list_shuffle", F_DsListShuffle, 1},
    {"ds_list_write", F_DsListWrite, 1},
    {"ds_list_read", F_DsListRead, 2},
    {"ds_list_set", F_DsListSet, 3},
    {"ds_list_set_post", F_DsListSetPost, 3},
    {"ds_list_set_pre", F_DsListSetPre, 3},
    {"ds_map_create", F_DsMapCreate, 0},
    {"ds_map_destroy", F_DsMapDestroy, 1},
    {"ds_map_clear", F_DsMapClear, 1},
    {"ds_map_copy", F_DsMapCopy, 2},
    {"ds_map_size", F_DsMapSize, 1},
    {"ds_map_empty", F_DsMapEmpty, 1},
    {"ds_map_add", F_DsMapAdd, 3},
    {"ds_map_set", F_DsMapSet, 3},
    {"ds_map_set_pre", F_DsMapSetPre, 3},
    {"ds_map_set_post", F_DsMapSetPost, 3},
    {"ds_map_add_list", F_DsMapAddList, 3},
    {"ds_map_add_map", F_DsMapAddMap, 3},
    {"ds_map_replace", F_DsMapReplace, 3},
    {"ds_map_replace_list", F_DsMapReplaceList, 3},
    {"ds_map_replace_map", F_DsMapReplaceMap, 3},
    {"ds_map_delete", F_DsMapDelete, 2},
    {"ds_map_exists", F_DsMapExists, 2},
    {"ds_map_keys_to_array", F_DsMapKeysToArray, -1},
    {"ds_map_values_to_array", F_DsMapValuesToArray, -1},
    {"ds_map_find_value", F_DsMapFindValue, 2},
    {"ds_map_is_map", F_DsMapIsMap, 2},
    {"ds_map_is_list", F_DsMapIsList, 2},
    {"ds_map_find_previous", F_DsMapFindPrevious, 2},
    {"ds_map_find_next", F_DsMapFindNext, 2},
    {"ds_map_find_first", F_DsMapFindFirst, 1},
    {"ds_map_find_last", F_DsMapFindLast, 1},
    {"ds_map_write", F_DsMapWrite, 1},
    {"ds_map_read", F_DsMapRead, 2},
    {"ds_map_secure_save", F_DsMapSecureSave, 2},
    {"ds_map_secure_load", F_DsMapSecureLoad, 1},
    {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},
    {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},
    {"ds_priority_create", F_DsPriorityCreate, 0},
    {"ds_priority_destroy", F_DsPriorityDestroy, 1},
    {"ds_priority_clear", F_DsPriorityClear, 1},
    {"ds_priority_copy", F_DsPriorityCopy, 2},
    {"ds_priority_size", F_DsPrioritySize, 1},
    {"ds_priority_empty", F_DsPriorityEmpty, 1},
    {"ds_priority_add", F_DsPriorityAdd, 3},
    {"ds_priority_change_priority", F_DsPriorityChangePriority, 3},
    {"ds_priority_find_priority", F_DsPriorityFindPriority, 2},
    {"ds_priority_delete_value", F_DsPriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_DsPriorityDeleteMin, 1},
    {"ds_priority_find_min", F_DsPriorityFindMin, 1},
    {"ds_priority_delete_max", F_DsPriorityDeleteMax, 1},
    {"ds_priority_find_max", F_DsPriorityFindMax, 1},
    {"ds_priority_write", F_DsPriorityWrite, 1},
    {"ds_priority_read", F_DsPriorityRead, 2},
    {"ds_grid_create", F_DsGridCreate, 2},
    {"ds_grid_destroy", F_DsGridDestroy, 1},
    {"ds_grid_copy", F_DsGridCopy, 2},
    {"ds_grid_resize", F_DsGridResize, 3},
    {"ds_grid_width", F_DsGridWidth, 1},
    {"ds_grid_height", F_DsGridHeight, 1},
    {"ds_grid_clear", F_DsGridClear, 2},
    {"ds_grid_set", F_DsGridSet, 4},
    {"ds_grid_set_pre", F_DsGridSetPre, 4},
    {"ds_grid_set_post", F_DsGridSetPost, 4},
    {"ds_grid_add", F_DsGridAdd, 4},
    {"ds_grid_multiply", F_DsGridMultiply, 4},
    {"ds_grid_set_region", F_DsGridSetRegion, 6},
    {"ds_grid_add_region", F_DsGridAddRegion, 6},
    {"ds_grid_multiply_region", F_DsGridMultiplyRegion, 6},
    {"ds_grid_set_disk", F_DsGridSetDisk, 5},
    {"ds_grid_add_disk", F_DsGridAddDisk, 5},
    {"ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5},
    {"ds_grid_set_grid_region", F_DsGridSetGridRegion, 8},
    {"ds_grid_add_grid_region", F_DsGridAddGridRegion, 8},
    {"ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8},
    {"ds_grid_get", F_DsGridGet, 3},
    {"ds_grid_get_sum", F_DsGridGetSum, 5},
    {"ds_grid_get_max", F_DsGridGetMax, 5},
    {"ds_grid_get_min", F_DsGridGetMin, 5},
    {"ds_grid_get_mean", F_DsGridGetMean, 5},
    {"ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4},
    {"ds_grid_get_disk_max", F_DsGridGetDiskMax, 4},
    {"ds_grid_get_disk_min", F_DsGridGetDiskMin, 4},
    {"ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4},
    {"ds_grid_value_exists", F_DsGridValueExists, 6},
    {"ds_grid_value_x", F_DsGridValueX, 6},
    {"ds_grid_value_y", F_DsGridValueY, 6},
    {"ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5},
    {"ds_grid_value_disk_x", F_DsGridValueDiskX, 5},
    {"ds_grid_value_disk_y", F_DsGridValueDiskY, 5},
    {"ds_grid_shuffle", F_DsGridShuffle, 1},
    {"ds_grid_write", F_DsGridWrite, 1},
    {"ds_grid_read", F_DsGridRead, 2},
    {"ds_grid_sort", F_DsGridSort, 3},
};

}  // namespace

// The count is computed from the array, so a new row needs no other change. `count` must not be
// null.
const BuiltinEntry* DS_BuiltinTable(int* count) {
    *count = static_cast<int>(sizeof kDsBuiltins / sizeof kDsBuiltins[0]);
    return kDsBuiltins;
}

void DS_RegisterFunctions() {
    int count = 0;
    const BuiltinEntry* table = DS_BuiltinTable(&count);
    Builtin_RegisterTable(table, count);
    // The table has just bound the checked grid accessors, so the flag is set to match, whatever
    // an earlier rebind left in it.
    g_GridChecked = true;
    DS_InstallMarker();
}

void Action_RegisterFunctions() {}

// Call it after DS_RegisterFunctions, which puts the checked versions back. The flag and both
// names change together; the flag also decides whether the minimum and maximum functions look for
// mixed strings and numbers.
void DS_RebindGridAccess(bool checked) {
    g_GridChecked = checked;
    Code_Function_Replace("ds_grid_set", checked ? F_DsGridSet : F_DsGridSetUnchecked);
    Code_Function_Replace("ds_grid_get", checked ? F_DsGridGet : F_DsGridGetUnchecked);
}
