/*
 * Exercises the script runtime's object types against the live collector state: weak references,
 * the container set, native function objects and the final release of the whole table. A weak
 * reference and its target point at each other, the reference through its target field and the
 * target through its list, so either side may go first. Container tests follow membership and
 * capacity, then use a container as the collector's root. Marking runs in a fixed order: begin,
 * mark a starting object, drain the queue, and only then ask what is marked. Function tests call
 * natives directly and from within a running built-in.
 */
#include "script/arg_readers.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/vm.h"
#include "script_fixture.h"

using namespace script_test;

namespace {

class ScriptObjectsTest : public ScriptTest {
protected:
    TWObjectBase* NewStruct() { return Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }

    // What weak_ref_create does: make the reference, set the target, list it on the target.
    CWeakRef* WeakRefTo(TWObjectBase* target) {
        auto* ref = new CWeakRef();
        ref->SetTarget(target);
        // SetTarget fills only the reference's side. The entry added here is the target's way back
        // to the reference, so a test that skips it has no list to check.
        target->AddWeakRef(ref);
        return ref;
    }
    RValue ReadRef(CWeakRef* ref) {
        // The cell's value is copied out, so a result taken earlier does not change when the
        // target goes and the cell is read again.
        RValue* v = ref->GetVarRef(FindAlloc("ref"));
        return *v;
    }
};

TEST_F(ScriptObjectsTest, WeakReferenceReadsItsTargetUntilTheTargetGoes) {
    TWObjectBase* target = NewStruct();
    CWeakRef* ref = WeakRefTo(target);
    EXPECT_EQ(ref->className, std::string("WeakRef"));
    EXPECT_EQ(ref->objectKind, OBJECT_KIND_WEAKREF);
    RValue got = ReadRef(ref);
    EXPECT_EQ(got.kind, VALUE_OBJECT);
    EXPECT_EQ(got.pObj, target);
    Object_Free(target, false);  // a weak reference does not keep its target
    EXPECT_EQ(ref->target, nullptr);
    EXPECT_EQ(ReadRef(ref).kind, VALUE_UNDEFINED);

    RValue* refCell = ref->FindVar(FindAlloc("ref"));
    RValue out = Undefined();
    // The cell holds a plain value, so even index 0 is refused. ErrorOf turns the raised error
    // into its text for the comparison.
    EXPECT_EQ(ErrorOf([&] { RValue_GetIndexed(&out, refCell, ref, 0, false, false); }),
              "trying to index a property which is not an array");
}

TEST_F(ScriptObjectsTest, WeakReferenceIsAPlainObjectWithItsRefProperty) {
    CWeakRef* ref = WeakRefTo(NewStruct());
    EXPECT_STREQ(ref->className, "WeakRef");
    EXPECT_TRUE(ref->IsExtensible());
    EXPECT_EQ(ref->getOwnProperty, &JS_GetOwnProperty);
    EXPECT_EQ(ref->deleteProperty, &JS_DeleteProperty);
    EXPECT_EQ(ref->defineOwnProperty, &JS_DefineOwnProperty);
    // The property model finds "ref" as a native property that nobody may change.
    RValue found;
    JS_Get(ref, &found, "ref");
    // Unlike ReadRef, which yields the target, this lookup yields an object describing the
    // property.
    ASSERT_EQ(found.kind, VALUE_OBJECT);
    EXPECT_EQ(found.pObj->objectKind, OBJECT_KIND_PROPERTY);
    EXPECT_EQ(found.flags, 0u);
}

TEST_F(ScriptObjectsTest, DeletedTargetAlsoClearsTheReference) {
    TWObjectBase* target = NewStruct();
    CWeakRef* ref = WeakRefTo(target);
    // A plain delete does not pass through Object_Free, so the clearing has to happen on the
    // destructor's path as well.
    delete target;
    EXPECT_EQ(ref->target, nullptr);
    EXPECT_EQ(ReadRef(ref).kind, VALUE_UNDEFINED);
}

TEST_F(ScriptObjectsTest, SetTargetMaintainsTheTargetsList) {
    TWObjectBase* first = NewStruct();
    TWObjectBase* second = NewStruct();
    CWeakRef* a = WeakRefTo(first);
    CWeakRef* b = WeakRefTo(first);
    CWeakRef* c = WeakRefTo(first);
    ASSERT_EQ(first->weakRefCount, 3u);
    a->SetTarget(first);  // same target: list unchanged
    EXPECT_EQ(first->weakRefCount, 3u);
    EXPECT_EQ(first->weakRefs[0], a);
    // Leaving the old list is part of SetTarget, while joining the new one takes the AddWeakRef
    // call below. With a, b, c listed, removing a at index 0 moves c there and gives c, b.
    a->SetTarget(second);
    second->AddWeakRef(a);
    ASSERT_EQ(first->weakRefCount, 2u);
    EXPECT_EQ(first->weakRefs[0], c);  // the last entry moved into the freed place
    EXPECT_EQ(first->weakRefs[1], b);
    EXPECT_EQ(second->weakRefCount, 1u);
    // A weak reference that is freed leaves its target's list.
    Object_Free(b, false);
    // The list was c, b, so freeing b takes off the last entry and c stays at index 0.
    ASSERT_EQ(first->weakRefCount, 1u);
    EXPECT_EQ(first->weakRefs[0], c);
}

TEST_F(ScriptObjectsTest, ContainerAddRemoveAndShrink) {
    auto* box = new GCObjectContainer(0, VALUE_UNSET);
    EXPECT_EQ(box->objectKind, OBJECT_KIND_CONTAINER);
    EXPECT_EQ(box->Capacity(), 8);
    std::vector<TWObjectBase*> objs;
    for (int i = 0; i < 38; ++i) objs.push_back(NewStruct());
    for (TWObjectBase* o : objs) box->Add(o);
    // A second add of a member must not count twice: 38 objects and 39 adds still give a count of
    // 38.
    box->Add(objs[0]);  // already present
    EXPECT_EQ(box->Count(), 38);
    EXPECT_EQ(box->Capacity(), 64);
    for (TWObjectBase* o : objs) EXPECT_TRUE(box->Contains(o));
    EXPECT_FALSE(box->Contains(nullptr));
    // Objects 0 to 21 go, which leaves 38 - 22 = 16 members, the last count that does not shrink
    // the table.
    for (int i = 0; i < 22; ++i) box->Remove(objs[static_cast<size_t>(i)]);
    EXPECT_EQ(box->Count(), 16);
    EXPECT_EQ(box->Capacity(), 64);  // 16 x 4 is not below 64
    // At 15 members, 15 x 4 = 60 is below 64, so this removal triggers the rebuild: 15 x 1.67 is
    // about 25, and the next power of two is 32.
    box->Remove(objs[22]);
    EXPECT_EQ(box->Count(), 15);
    EXPECT_EQ(box->Capacity(), 32);  // rebuilt at the power of two above 15 x 1.67
    for (int i = 23; i < 38; ++i) box->Remove(objs[static_cast<size_t>(i)]);
    EXPECT_EQ(box->Count(), 0);
    EXPECT_EQ(box->Capacity(), 8);  // never below 8
    for (int i = 23; i < 38; ++i) EXPECT_FALSE(box->Contains(objs[static_cast<size_t>(i)]));
}

TEST_F(ScriptObjectsTest, ContainerComparesAddressesNotHashes) {
    // Addresses that differ only in their low six bits share the set's hash.
    auto* box = new GCObjectContainer(0, VALUE_UNSET);
    // The alignment puts offsets 0 and 8 in the same 64-byte span. Without it, block + 8 could
    // fall into the next span and the two addresses would no longer collide.
    alignas(64) static char block[128];
    auto* p = reinterpret_cast<TWObjectBase*>(block);
    auto* q = reinterpret_cast<TWObjectBase*>(block + 8);
    g_GCEnabled = false;  // p and q are no objects: the write barrier must not read them
    box->Add(p);
    EXPECT_TRUE(box->Contains(p));
    EXPECT_FALSE(box->Contains(q));
    // Removing an address that was not added must leave p alone, even though both share a hash.
    box->Remove(q);
    EXPECT_EQ(box->Count(), 1);
    box->Add(q);
    EXPECT_EQ(box->Count(), 2);
    // q went in after p with the same hash, so taking p out must not break the search that leads
    // to q.
    box->Remove(p);
    EXPECT_TRUE(box->Contains(q));
    box->Remove(q);
}

TEST_F(ScriptObjectsTest, RootContainerKeepsMembersMarked) {
    EXPECT_EQ(g_GCRootContainer, nullptr);
    TWObjectBase* obj = NewStruct();
    GC_AddRoot(obj);  // nothing before the root container exists
    g_GCRootContainer = new GCObjectContainer(0, VALUE_UNSET);
    EXPECT_FALSE(g_GCRootContainer->Contains(obj));
    GC_AddRoot(obj);
    EXPECT_TRUE(g_GCRootContainer->Contains(obj));
    GC_BeginMarking();
    GC_MarkObject(g_GCRootContainer, true);
    GC_DrainMarkQueue(nullptr, 0);
    EXPECT_TRUE(GC_IsMarked(obj));
    GC_RemoveRoot(obj);
    EXPECT_FALSE(g_GCRootContainer->Contains(obj));
    // A new pass must forget the marks of the last one. The object still exists here, but nothing
    // marked leads to it any more.
    GC_BeginMarking();
    GC_MarkObject(g_GCRootContainer, true);
    GC_DrainMarkQueue(nullptr, 0);
    EXPECT_FALSE(GC_IsMarked(obj));
}

void Twice(RValue& result, CInstance* selfInstance, CInstance* other, int argc, RValue* args) {
    EXPECT_EQ(selfInstance, other);
    // The -1 makes a wrong argument count visible: one argument of 21 gives 42, any other count
    // gives -1.
    result = Real(argc == 1 ? args[0].val * 2 : -1);
}

TEST_F(ScriptObjectsTest, NativeFunctionObjectsAreCallable) {
    CScriptRef* fn = ScriptRef_CreateNative(&Twice, "twice");
    EXPECT_EQ(fn->objectKind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(fn->boundThis.kind, VALUE_UNSET);
    EXPECT_EQ(fn->boundSelf.kind, VALUE_UNSET);
    RValue f = Object(fn);
    EXPECT_TRUE(ScriptRef_IsCallable(&f));
    RValue arg = Real(21);
    RValue result = Undefined();
    TWObjectBase* self = NewStruct();
    EXPECT_TRUE(ScriptRef_Call(&result, &f, self, 1, &arg));
    EXPECT_EQ(result.val, 42.0);
    // The struct is wrapped in the same way as the function was, so the answer must depend on the
    // object inside. Calling it reports false.
    RValue notFn = Object(self);
    EXPECT_FALSE(ScriptRef_IsCallable(&notFn));
    EXPECT_FALSE(ScriptRef_Call(&result, &notFn, self, 0, nullptr));
}

// TWGR checks the type as it reads, and its error counts arguments from 1: a string at index 0 is
// reported as argument 1.
void Sum(RValue& result, CInstance*, CInstance*, int, RValue* args) { result = Real(TWGR(args, 0) + TWGR(args, 1)); }

// A built-in that a running built-in calls through a function object (a toString, a comparator,
// a disposer) reads its own arguments and names itself, whatever the running one was given.
TEST_F(ScriptObjectsTest, ANativeFunctionCalledInsideABuiltinReadsItsOwnArguments) {
    RValue f = Object(ScriptRef_CreateNative(&Sum, "sum"));
    TWObjectBase* self = NewStruct();
    struct Road {
        const char* name;
        void (*call)(RValue* result, RValue* f, TWObjectBase* self, RValue* args);
    };
    const Road roads[] = {
        {"function object",
         [](RValue* r, RValue* f, TWObjectBase* s, RValue* a) { JS_CallFunctionObject(s, s, r, f->pObj, 2, a); }},
        {"reference call", [](RValue* r, RValue* f, TWObjectBase* s, RValue* a) { ScriptRef_Call(r, f, s, 2, a); }},
        {"method value",
         [](RValue* r, RValue* f, TWObjectBase* s, RValue* a) {
             // This road takes an array of pointers to the arguments, where the other two take the
             // values in a row.
             RValue* pointers[] = {&a[0], &a[1]};
             Method_CallValue(s, s, r, 2, f, pointers);
         }},
    };
    for (const Road& road : roads) {
        // The outer call claims one argument while sum gets two, so a reader that used the outer
        // count or name would show up in the result or the error text.
        BuiltinCallScope outer("outer", 1);
        RValue result = Undefined();
        RValue numbers[] = {Real(2), Real(3)};
        EXPECT_EQ(ErrorOf([&] { road.call(&result, &f, self, numbers); }), "") << road.name;
        EXPECT_EQ(result.val, 5.0) << road.name;
        RValue text[] = {Str("x"), Real(3)};
        EXPECT_EQ(ErrorOf([&] { road.call(&result, &f, self, text); }),
                  "sum argument 1 incorrect type (string) expecting a Number (TWGR)")
            << road.name;
        RValue_Free(&text[0]);
        // The last call ended in an error, so this also checks that the outer name and count come
        // back when a call is left by a throw.
        EXPECT_STREQ(CurrentFunctionName, "outer") << road.name;
        EXPECT_EQ(CurrentFunctionArgCount, 1) << road.name;
    }
}

TEST_F(ScriptObjectsTest, BoundMethodKeepsItsSelfAlive) {
    CScriptRef* method = ScriptRef_CreateNative(&Twice, "m");
    TWObjectBase* self = NewStruct();
    TWObjectBase* proto = NewStruct();
    method->boundSelf = Object(self);
    method->constructPrototype = proto;
    GC_BeginMarking();
    // Only the method is marked by hand. The struct and the prototype can be reached in this pass
    // only through its two fields.
    GC_MarkObject(method, true);
    GC_DrainMarkQueue(nullptr, 0);
    EXPECT_TRUE(GC_IsMarked(self));
    EXPECT_TRUE(GC_IsMarked(proto));
}

TEST_F(ScriptObjectsTest, FreeAllObjectsEmptiesTheTable) {
    for (int i = 0; i < 10; ++i) NewStruct();
    // The reference and its target are both in the table, so one is freed while the other still
    // exists, and the unlinking must hold in either order.
    auto* ref = WeakRefTo(NewStruct());
    (void)ref;
    RValue x = Str("x");
    Arr({x, Real(1)});
    RValue_Free(&x);  // the array's element holds the last reference, released with the array
    GC_FreeAllObjects();
    EXPECT_EQ(g_GCSlotTable.liveCount, 0);
    // A live count of zero would not reveal a stale pointer, so each slot up to the capacity is
    // checked too.
    for (int i = 0; i < g_GCSlotTable.capacity; ++i) EXPECT_EQ(g_GCSlotTable.objects[i], nullptr);
}

}  // namespace
