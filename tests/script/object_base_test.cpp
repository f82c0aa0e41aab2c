/*
 * Checks script objects from allocation to release: variable lookup and inheritance, typed member
 * setters, slot and cell bookkeeping, marking, and the text of native classes. Most tests make
 * structs with NewStruct, change them through TWObjectBase, and then inspect the returned RValue
 * cells, reference counts or global counters. Cells are shared storage: writing through a pointer
 * from a lookup changes the object that owns the cell. The slot table, sweep window, cell pool and
 * generation limit are global, so tests either measure differences against a value read earlier or
 * reset the state themselves. Native callbacks report through globals as well.
 */
#include <string>

#include "script/game_code.h"
#include "script/js_convert.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/struct_text.h"
#include "script_fixture.h"

using namespace script_test;

namespace {

class ObjectTest : public ScriptTest {
protected:
    // The second argument is the kind that a variable gets when a lookup has to add it. With
    // VALUE_UNSET, a cell that was merely read can be told from one that was assigned.
    TWObjectBase* NewStruct() { return Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }
};

TEST_F(ObjectTest, ReadingAMissingVariableAddsItAsTheDefaultKind) {
    TWObjectBase* obj = NewStruct();
    const int id = FindAlloc("missing");
    // FindVar and HasVar are checked first because they add nothing, while GetVarRef below creates
    // the cell. After that call FindVar finds it, but HasVar stays false until a value is stored.
    EXPECT_EQ(obj->FindVar(id), nullptr);
    EXPECT_FALSE(obj->HasVar("missing"));
    RValue* cell = obj->GetVarRef(id);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, VALUE_UNSET);
    EXPECT_EQ(obj->FindVar(id), cell);
    EXPECT_FALSE(obj->HasVar("missing"));  // present but unset
    *cell = Real(1);
    EXPECT_TRUE(obj->HasVar("missing"));
    EXPECT_EQ(obj->FindVarByName("never_named"), nullptr);

    // The default kind belongs to the object, not to the variable id: the id that gave an unset
    // cell above gives an undefined one here.
    TWObjectBase* undefinedDefault = Object_Alloc(0, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(undefinedDefault->GetVarRef(id)->kind, VALUE_UNDEFINED);
}

TEST_F(ObjectTest, OwnVersusPrototypeVariables) {
    TWObjectBase* grand = NewStruct();
    TWObjectBase* proto = NewStruct();
    TWObjectBase* obj = NewStruct();
    proto->prototype = grand;
    obj->prototype = proto;
    const int inherited = FindAlloc("inherited");
    const int deep = FindAlloc("deep");
    *proto->GetOrAddVar(inherited) = Real(5);
    *grand->GetOrAddVar(deep) = Real(9);

    // Slot 1 reads through one prototype level.
    RValue* read = obj->GetVarRef(inherited);
    EXPECT_EQ(read, proto->FindVar(inherited));
    EXPECT_EQ(read->val, 5.0);
    // The read handed out the prototype's own cell, so nothing was added to the object.
    EXPECT_EQ(obj->VariableCount(), 0);

    // Slot 2 makes an own copy; the prototype keeps its value.
    RValue* write = obj->GetVarRefForWrite(inherited);
    // This has to stop the test on failure: if both pointers were the same cell, the assignment
    // below would change the prototype.
    ASSERT_NE(write, read);
    EXPECT_EQ(write->val, 5.0);
    write->val = 6;
    EXPECT_EQ(proto->FindVar(inherited)->val, 5.0);
    EXPECT_EQ(obj->GetVarRef(inherited)->val, 6.0);

    // Two levels up is out of reach of slots 1 and 2: a new own cell appears instead.
    RValue* far = obj->GetVarRef(deep);
    EXPECT_EQ(far->kind, VALUE_UNSET);
    EXPECT_NE(far, grand->FindVar(deep));
    // A fresh object is needed, because the read above already left an own "deep" cell in obj and
    // the write path would simply find that one.
    TWObjectBase* obj2 = NewStruct();
    obj2->prototype = proto;
    EXPECT_EQ(obj2->GetVarRefForWrite(deep)->kind, VALUE_UNSET);

    // A prototype without a map is simply skipped.
    TWObjectBase* empty = NewStruct();
    TWObjectBase* child = NewStruct();
    child->prototype = empty;
    EXPECT_EQ(child->GetVarRef(inherited)->kind, VALUE_UNSET);

    // Struct_FindMember walks the whole chain, and an own unset cell does not hide a member.
    EXPECT_EQ(Struct_FindMember(obj2, "deep"), grand->FindVar(deep));
    // obj2 holds an own unset "deep" cell from GetVarRefForWrite, while obj3 has no such cell. The
    // two lookups together show that both cases continue to the grandparent.
    TWObjectBase* obj3 = NewStruct();
    obj3->prototype = proto;
    EXPECT_EQ(Struct_FindMember(obj3, "deep"), grand->FindVar(deep));
}

TEST_F(ObjectTest, WriteOfAnInheritedStringTakesAReference) {
    TWObjectBase* proto = NewStruct();
    TWObjectBase* obj = NewStruct();
    obj->prototype = proto;
    TWObjectBase::AddString(proto, "name", "shared", 7);
    RValue* p = proto->FindVarByName("name");
    RValue* own = obj->GetVarRefForWrite(FindAlloc("name"));
    EXPECT_EQ(own->pRefString, p->pRefString);
    // One count is for the prototype's cell and one for the own copy. The text itself is shared,
    // so each cell has to give up its reference separately.
    EXPECT_EQ(p->pRefString->refCount.load(), 2);
}

// Getter for the property tests. It ignores the object and the arguments, so a 77 in a result can
// only have come from calling it.
void ReadNumberProperty(TWObjectBase*, TWObjectBase*, RValue* result, int, RValue**) { *result = Real(77); }

TEST_F(ObjectTest, PropertyVariableReadsAsItsValue) {
    TWObjectBase* obj = NewStruct();
    TWObjectBase::AddProperty(obj, "live", false, &ReadNumberProperty, nullptr, 0);
    RValue* raw = obj->FindVar(FindAlloc("live"));
    ASSERT_TRUE(RValue_IsProperty(raw));
    RValue* read = obj->GetVarRef(FindAlloc("live"));
    // The getter's result arrives in a different cell. The variable's cell keeps the property, so
    // a later read can call the getter again.
    EXPECT_NE(read, raw);
    EXPECT_EQ(read->kind, VALUE_REAL);
    EXPECT_EQ(read->val, 77.0);
}

TEST_F(ObjectTest, MemberSettersStoreKindsAndAttributes) {
    TWObjectBase* obj = NewStruct();
    TWObjectBase* other = NewStruct();
    int dummy;
    RValue copyMe = Str("copied");
    TWObjectBase::AddString(obj, "s", "text", 1);
    TWObjectBase::AddRValue(obj, "r", &copyMe, 2);
    TWObjectBase::AddInt(obj, "i", -4, 3);
    TWObjectBase::AddReal(obj, "d", 2.5, 4);
    TWObjectBase::AddObject(obj, "o", other, 5);
    TWObjectBase::AddPointer(obj, "p", &dummy, 6);
    TWObjectBase::AddInt64(obj, "l", 1LL << 40, 7);
    TWObjectBase::AddBool(obj, "b", true, 0);
    TWObjectBase::AddNull(obj, "n", 1);
    // The kinds are those stored, not those passed in: AddInt stores a real, so -4 comes back as
    // -4.0. The flags must equal the last argument of each setter, and therefore vary between
    // rows, with 0 among them.
    struct Case {
        const char* name;
        uint32_t kind;
        uint32_t flags;
    } cases[] = {{"s", VALUE_STRING, 1}, {"r", VALUE_STRING, 2}, {"i", VALUE_REAL, 3}, {"d", VALUE_REAL, 4},
                 {"o", VALUE_OBJECT, 5}, {"p", VALUE_PTR, 6},    {"l", VALUE_INT64, 7}, {"b", VALUE_BOOL, 0},
                 {"n", VALUE_NULL, 1}};
    for (const Case& c : cases) {
        RValue* cell = obj->FindVarByName(c.name);
        // A missing member ends the test here, before the next lines read through a null cell.
        ASSERT_NE(cell, nullptr) << c.name;
        EXPECT_EQ(cell->kind, c.kind) << c.name;
        EXPECT_EQ(cell->flags, c.flags) << c.name;
    }
    EXPECT_STREQ(RValue_StringText(obj->FindVarByName("s")), "text");
    EXPECT_EQ(obj->FindVarByName("r")->pRefString, copyMe.pRefString);
    EXPECT_EQ(obj->FindVarByName("i")->val, -4.0);
    EXPECT_EQ(obj->FindVarByName("o")->pObj, other);
    EXPECT_EQ(obj->FindVarByName("b")->val, 1.0);
    // Replacing a member releases the old value.
    TWObjectBase::AddReal(obj, "r", 1, 7);
    // AddRValue had raised the count to 2. Overwriting "r" with a real drops it to 1, which is the
    // local's own reference, released on the next line.
    EXPECT_EQ(copyMe.pRefString->refCount.load(), 1);
    RValue_Free(&copyMe);
}

TEST_F(ObjectTest, MemberSettersDoNothingOnAClosedObject) {
    TWObjectBase* obj = NewStruct();
    // Without this flag no new variable may be added. The setters are called as plain statements,
    // so the variable count at the end is what shows that each of the four calls left the object
    // alone.
    obj->flags &= ~OBJECT_FLAG_EXTENSIBLE;
    TWObjectBase::AddString(obj, "s", "text", 7);
    TWObjectBase::AddReal(obj, "d", 1, 7);
    TWObjectBase::AddProperty(obj, "p", false, &ReadNumberProperty, nullptr, 0);
    RValue v = Real(1);
    TWObjectBase::AddRValue(obj, "r", &v, 7);
    EXPECT_EQ(obj->VariableCount(), 0);
}

// The native callback has no way to capture test state, so it records its calls in these globals.
// The counter has to be zeroed before a test relies on it.
int g_DisposeCalls = 0;
TWObjectBase* g_DisposeSelf = nullptr;
void Dispose(RValue&, CInstance* selfInstance, CInstance*, int argc, RValue*) {
    ++g_DisposeCalls;
    // The struct being freed arrives in the instance parameter. Casting it back allows its address
    // to be compared with that of the object.
    g_DisposeSelf = reinterpret_cast<TWObjectBase*>(selfInstance);
    EXPECT_EQ(argc, 0);
}

TEST_F(ObjectTest, FreeingAStructCallsItsDisposeOnceAndRecyclesIt) {
    g_DisposeCalls = 0;
    TWObjectBase* obj = NewStruct();
    obj->className = "Thing";
    obj->prototype = NewStruct();
    TWObjectBase::AddObject(obj, "dispose", ScriptRef_CreateNative(&Dispose, "dispose"), 7);
    TWObjectBase::AddString(obj, "s", "x", 7);
    // The slot has to be saved now, since freeing sets gcSlot to -1 and the table entry could not
    // be looked up afterwards.
    const int oldSlot = obj->gcSlot;
    const int before = Object_FreeListLength(OBJECT_KIND_STRUCT);
    Object_Free(obj, true);
    EXPECT_EQ(g_DisposeCalls, 1);
    EXPECT_EQ(g_DisposeSelf, obj);
    // Reading the object after Object_Free works here because a struct goes onto the free list of
    // its kind and its memory stays in place.
    EXPECT_EQ(obj->gcSlot, -1);
    EXPECT_EQ(g_GCSlotTable.objects[oldSlot], nullptr);
    EXPECT_EQ(Object_FreeListLength(OBJECT_KIND_STRUCT), before + 1);

    TWObjectBase* again = NewStruct();
    EXPECT_EQ(again, obj);  // taken from the free list
    EXPECT_EQ(again->className, nullptr);
    EXPECT_EQ(again->prototype, nullptr);
    EXPECT_NE(again->variables, nullptr);  // the kept 8-cell map
    EXPECT_EQ(again->VariableCount(), 0);
    EXPECT_GE(again->gcSlot, 0);
    EXPECT_EQ(g_GCSlotTable.objects[again->gcSlot], again);
    // Reuse has to reset what the earlier life left behind: class name, prototype and variables
    // are gone, and extensible is the sole flag set.
    EXPECT_EQ(again->flags, OBJECT_FLAG_EXTENSIBLE);
    // Taking the object from the free list must not run the dispose method again.
    EXPECT_EQ(g_DisposeCalls, 1);
}

TEST_F(ObjectTest, FunctionObjectsAreNeverRecycled) {
    CScriptRef* fn = ScriptRef_CreateNative(&Dispose, "f");
    // Slot and live count are read before the free. A function object does not go onto a free
    // list, so its pointer is not read afterwards.
    const int slot = fn->gcSlot;
    const int live = g_GCSlotTable.liveCount;
    Object_Free(fn, true);
    EXPECT_EQ(g_GCSlotTable.objects[slot], nullptr);
    EXPECT_EQ(g_GCSlotTable.liveCount, live - 1);
    EXPECT_EQ(Object_FreeListLength(OBJECT_KIND_SCRIPTREF), 0);
}

TEST_F(ObjectTest, SlotIndicesLowestFirstReusedBeforeGrowth) {
    // Objects go first, while the table that holds their slots still exists. Ending the table then
    // makes numbering start again at 0, which the exact indices below depend on.
    GC_FreeAllObjects();
    GCSlotTable_Term(&g_GCSlotTable);
    std::vector<TWObjectBase*> objs;
    for (int i = 0; i < 5; ++i) objs.push_back(NewStruct());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(objs[i]->gcSlot, i);
    EXPECT_EQ(g_GCSlotTable.capacity, 128);
    // Slots 2 and 1 are given up, so the next three objects get 1, 2 and then 5, the first index
    // past the five handed out at the start.
    Object_Free(objs[2], false);
    Object_Free(objs[1], false);
    EXPECT_EQ(NewStruct()->gcSlot, 1);
    EXPECT_EQ(NewStruct()->gcSlot, 2);
    EXPECT_EQ(NewStruct()->gcSlot, 5);
    while (g_GCSlotTable.liveCount < 128) NewStruct();
    EXPECT_EQ(g_GCSlotTable.capacity, 128);
    // The table is full at 128 live objects, so this one makes it grow by half, 128 * 3 / 2 = 192,
    // and takes the first new slot, 128.
    TWObjectBase* next = NewStruct();
    EXPECT_EQ(g_GCSlotTable.capacity, 192);
    EXPECT_EQ(next->gcSlot, 128);
}

TEST_F(ObjectTest, RegistrationSkipsThePublishedSweepWindow) {
    GC_FreeAllObjects();
    GCSlotTable_Term(&g_GCSlotTable);
    // Slots 0 to 9 now count as being swept, so a new object must not be registered there even
    // though the table is empty.
    GC_SetSweepWindow(0, 10);
    TWObjectBase* a = NewStruct();
    EXPECT_GE(a->gcSlot, 10);
    GC_SetSweepWindow(0, 0);
    // Indices popped inside the window were dropped from the stack; scans find them later.
    TWObjectBase* b = NewStruct();
    // The first object took 10, so this one gets 11 although 0 to 9 are empty and the window is
    // closed again.
    EXPECT_EQ(b->gcSlot, 11);
    // With a window the table grows earlier: live count against capacity less the window.
    GC_FreeAllObjects();
    GCSlotTable_Term(&g_GCSlotTable);
    GC_SetSweepWindow(0, 100);
    // Outside the window 128 - 100 = 28 slots are left, so 28 objects fit without growth.
    for (int i = 0; i < 28; ++i) EXPECT_GE(NewStruct()->gcSlot, 100);
    EXPECT_EQ(g_GCSlotTable.capacity, 128);
    TWObjectBase* c = NewStruct();
    // The 29th object makes the table grow, and the window counts in the new size: (128 + 100) * 3
    // / 2 = 342.
    EXPECT_EQ(g_GCSlotTable.capacity, (128 + 100) * 3 / 2);
    EXPECT_GE(c->gcSlot, 100);
    // The window is global and would push the slots of later objects upwards if it stayed set.
    GC_SetSweepWindow(0, 0);
}

TEST_F(ObjectTest, CellPoolChunkYieldsExactly65535Cells) {
    // Drain whatever is left so the next allocation opens a new chunk.
    std::vector<RValue*> taken;
    while (RValuePool_RecycledCells() > 0) taken.push_back(RValuePool_Alloc());
    while (RValuePool_FreeCells() > 0) taken.push_back(RValuePool_Alloc());
    // This is read after draining, because the drain itself takes cells and raises the used count.
    const int64_t used = RValuePool_UsedCells();
    taken.push_back(RValuePool_Alloc());
    // A chunk gives 65535 cells and one has just been taken, which leaves 65534.
    EXPECT_EQ(RValuePool_FreeCells(), 65534);
    EXPECT_EQ(RValuePool_UsedCells(), used + 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(taken.back()) % 16, 0u);
    for (RValue* cell : taken) RValuePool_Free(cell, nullptr);
    // The byte figure covers cells that are ready for use, both never used and recycled, at 16
    // bytes each.
    EXPECT_EQ(RValuePool_GetBytes(), static_cast<uint64_t>(RValuePool_FreeCells() + RValuePool_RecycledCells()) * 16);
}

TEST_F(ObjectTest, FreedVariableCellsAreRecycled) {
    TWObjectBase* obj = NewStruct();
    // Twenty variables push the map past 8 cells, so freeing has to drop it. The struct with a
    // single variable further down keeps its map, merely emptied.
    for (int i = 0; i < 20; ++i) *obj->GetOrAddVar(FindAlloc(("v" + std::to_string(i)).c_str())) = Real(i);
    const int64_t recycled = RValuePool_RecycledCells();
    TWObjectBase::FreeVariables(obj, true, nullptr);
    EXPECT_EQ(RValuePool_RecycledCells(), recycled + 20);
    EXPECT_EQ(obj->variables, nullptr);  // a map grown past 8 cells is not kept
    TWObjectBase* small = NewStruct();
    *small->GetOrAddVar(FindAlloc("v0")) = Real(1);
    TWObjectBase::FreeVariables(small, true, nullptr);
    EXPECT_NE(small->variables, nullptr);
    EXPECT_EQ(small->VariableCount(), 0);
}

TEST_F(ObjectTest, DeferredFreeLeavesCountsToTheMainThread) {
    TWObjectBase* obj = NewStruct();
    RValue keep = Str("kept");
    TWObjectBase::AddRValue(obj, "s", &keep, 7);
    TWObjectBase::AddReal(obj, "d", 1, 7);
    TWObjectBase::AddReal(obj, "e", 2, 7);
    const int64_t recycled = RValuePool_RecycledCells();
    GCDeferList defer;
    // This takes the map off the object without touching reference counts or pool counters.
    // Whatever needs them is left in the list until GCDeferList_Process runs.
    obj->FreeDeferred(false, &defer);
    EXPECT_EQ(obj->variables, nullptr);
    EXPECT_EQ(defer.cellCount, 1);                       // the string, untouched
    EXPECT_EQ(keep.pRefString->refCount.load(), 2);
    EXPECT_EQ(RValuePool_RecycledCells(), recycled);   // nothing counted off the main thread
    GCDeferList_Process(&defer);
    EXPECT_EQ(keep.pRefString->refCount.load(), 1);
    // Three cells come back although cellCount was 1: the string's cell and those of the two
    // reals, whose return to the pool was not yet counted either.
    EXPECT_EQ(RValuePool_RecycledCells(), recycled + 3);
    RValue_Free(&keep);
}

TEST_F(ObjectTest, CopyVarsFromTakesReferences) {
    TWObjectBase* src = NewStruct();
    TWObjectBase::AddString(src, "a", "alpha", 7);
    TWObjectBase::AddReal(src, "b", 2, 1);
    TWObjectBase* dst = NewStruct();
    TWObjectBase::AddReal(dst, "old", 1, 7);
    // The copy replaces the variables instead of merging them. "old" disappears, so the count is 2
    // and not 3.
    dst->CopyVarsFrom(src);
    EXPECT_EQ(dst->VariableCount(), 2);
    EXPECT_EQ(dst->FindVarByName("a")->pRefString, src->FindVarByName("a")->pRefString);
    EXPECT_EQ(src->FindVarByName("a")->pRefString->refCount.load(), 2);
    // The attribute flags travel with the value: "b" was added with 1, and the copy has 1 too.
    EXPECT_EQ(dst->FindVarByName("b")->flags, 1u);
}

TEST_F(ObjectTest, DisposeMethodOnlyWhileTheGameRuns) {
    TWObjectBase* obj = NewStruct();
    // A plain number stands in for a method here. The lookup returns whatever the member holds and
    // does not check that it can be called.
    TWObjectBase::AddReal(obj, "@@Dispose@@", 3, 0);
    RValue out = Real(0);
    EXPECT_EQ(obj->GetDisposeMethod(&out)->kind, VALUE_UNSET);
    // The member was there for the first call as well, so this flag alone makes the difference. An
    // object without the member gives unset even while the game runs.
    GameRunning() = true;
    EXPECT_EQ(obj->GetDisposeMethod(&out)->kind, VALUE_REAL);
    EXPECT_EQ(out.val, 3.0);
    TWObjectBase* none = NewStruct();
    EXPECT_EQ(none->GetDisposeMethod(&out)->kind, VALUE_UNSET);
}

TEST_F(ObjectTest, MarkingReachesPrototypeVariablesAndArrays) {
    TWObjectBase* proto = NewStruct();
    TWObjectBase* child = NewStruct();
    TWObjectBase* root = NewStruct();
    TWObjectBase* unreachable = NewStruct();
    root->prototype = proto;
    TWObjectBase::AddObject(root, "child", child, 7);
    RValue arr = Arr({Object(unreachable)});
    RValue_Free(&arr);  // the array is unreachable too
    RValue arr2 = Arr({Real(1)});
    // The child takes its own reference to the array. The local can then be released, and the
    // array stays alive and reachable through the child alone.
    TWObjectBase::AddRValue(child, "list", &arr2, 7);
    RValue_Free(&arr2);

    GC_BeginMarking();
    // One bit for each slot, rounded up to whole 32-bit words: a capacity of 128 needs (128 + 31)
    // / 32 = 4 words.
    std::vector<uint32_t> bits(static_cast<size_t>(g_GCSlotTable.capacity + 31) / 32);
    GC_MarkObject(root, true);
    // The four are root, its prototype, the child and the child's array. The prototype counts
    // although no variable refers to it.
    EXPECT_EQ(GC_DrainMarkQueue(bits.data(), g_GCSlotTable.capacity), 4);
    for (TWObjectBase* o : {root, proto, child, static_cast<TWObjectBase*>(child->FindVarByName("list")->pArray)}) {
        EXPECT_TRUE(GC_IsMarked(o));
        // Slot 37, for example, is bit 5 of word 1.
        EXPECT_TRUE(bits[static_cast<size_t>(o->gcSlot) / 32] & (1u << (o->gcSlot % 32)));
    }
    EXPECT_FALSE(GC_IsMarked(unreachable));
    // Marked once per epoch.
    EXPECT_FALSE(root->Mark(bits.data(), g_GCSlotTable.capacity));
}

TEST_F(ObjectTest, GenerationLimitStopsMarkingUnlessForced) {
    TWObjectBase* old = NewStruct();
    old->generation = 4;
    GC_BeginMarking();
    // Generation 4 lies above this limit, so the unforced call queues nothing and the drain
    // returns 0. Forcing skips the comparison.
    g_GCMarkGenerationLimit = 2;
    GC_MarkObject(old, false);
    EXPECT_EQ(GC_DrainMarkQueue(nullptr, 0), 0);
    GC_MarkObject(old, true);
    EXPECT_EQ(GC_DrainMarkQueue(nullptr, 0), 1);
    // The limit is global, so it is raised again, above the generation used here.
    g_GCMarkGenerationLimit = 5;
}

TEST_F(ObjectTest, MarkThisOnlyAndShallowChildren) {
    TWObjectBase* obj = NewStruct();
    TWObjectBase* member = NewStruct();
    TWObjectBase* grandChild = NewStruct();
    TWObjectBase::AddObject(obj, "m", member, 7);
    TWObjectBase::AddObject(member, "g", grandChild, 7);
    GC_BeginMarking();
    EXPECT_TRUE(obj->MarkThisOnly(nullptr, 0));
    EXPECT_FALSE(obj->MarkThisOnly(nullptr, 0));
    EXPECT_FALSE(GC_IsMarked(member));
    // This goes exactly one level down: the member is marked, but what the member refers to is
    // not.
    obj->MarkChildrenShallow(nullptr, 0);
    EXPECT_TRUE(GC_IsMarked(member));
    EXPECT_FALSE(GC_IsMarked(grandChild));
}

// ---- native classes ----------------------------------------------------------------------

TWObjectBase* g_PrintedSelf = nullptr;
// A prototype property without store: it reads the object it is read for.
void SpeedOfSelf(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue**) {
    *result = Real(self == g_PrintedSelf ? 5 : -1);
}

// Member names in texts come from the engine's variable-name table.
class NativeClassTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        Code_Variable_Init(0, 0, 0);
        GameCode_SetVersion15(true);
    }
    // The name table is ended last, so it still exists while the base fixture tears down.
    void TearDown() override {
        ObjectTest::TearDown();
        Code_Variable_Term();
    }
};

TEST_F(NativeClassTest, NativeClassesShareOnePrototypeMadeOnFirstUse) {
    static const PropertyEntry kTable[] = {{"speed", &SpeedOfSelf, nullptr}};
    // The holder starts as null, which tells the first call to build the prototype and store it
    // here. Later calls with the same holder reuse it.
    TWObjectBase* holder = nullptr;
    TWObjectBase* first = NewStruct();
    TWObjectBase* second = NewStruct();
    // Clearing the flags first means that the IsExtensible check below proves InitWithPrototype
    // sets the flag itself.
    first->flags = 0;
    TWObjectBase::InitWithPrototype(first, &holder, "Thing", "[[Thing]]", kTable, 1);
    ASSERT_NE(holder, nullptr);
    TWObjectBase* proto = holder;
    TWObjectBase::InitWithPrototype(second, &holder, "Thing", "[[Thing]]", kTable, 1);
    EXPECT_EQ(holder, proto);  // made once
    for (TWObjectBase* obj : {first, second}) {
        EXPECT_STREQ(obj->className, "Thing");
        EXPECT_TRUE(obj->IsExtensible());
        EXPECT_EQ(obj->prototype, proto);
        EXPECT_EQ(obj->getOwnProperty, &JS_GetOwnProperty);
        EXPECT_EQ(obj->deleteProperty, &JS_DeleteProperty);
        EXPECT_EQ(obj->defineOwnProperty, &JS_DefineOwnProperty);
    }
    EXPECT_STREQ(proto->className, "[[Thing]]");
    EXPECT_EQ(proto->prototype, nullptr);
    EXPECT_EQ(proto->getOwnProperty, &JS_GetOwnProperty);
    RValue* toString = proto->FindVar(FindAlloc("toString"));
    ASSERT_NE(toString, nullptr);
    EXPECT_TRUE(JS_IsCallable(toString));
    EXPECT_EQ(toString->flags, static_cast<uint32_t>(RVALUE_CONFIGURABLE | RVALUE_WRITABLE));
    RValue* speed = proto->FindVar(FindAlloc("speed"));
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(RValue_IsProperty(speed));
    // The table entry has a getter and no store function, and the property ends up with no
    // attribute flags at all.
    EXPECT_EQ(speed->flags, 0u);

    // Without a holder the object gets the callbacks and no prototype.
    TWObjectBase* loose = NewStruct();
    TWObjectBase::InitWithPrototype(loose, nullptr, "Loose", "[[Loose]]", kTable, 1);
    EXPECT_STREQ(loose->className, "Loose");
    EXPECT_EQ(loose->prototype, nullptr);
    EXPECT_EQ(loose->getOwnProperty, &JS_GetOwnProperty);
}

TEST_F(NativeClassTest, NativeClassTextListsTheMembersUpThePrototypeChain) {
    static const PropertyEntry kTable[] = {{"speed", &SpeedOfSelf, nullptr}};
    TWObjectBase* holder = nullptr;
    TWObjectBase* obj = NewStruct();
    TWObjectBase::InitWithPrototype(obj, &holder, "Thing", "[[Thing]]", kTable, 1);
    TWObjectBase::AddReal(obj, "own", 1, 7);
    g_PrintedSelf = obj;
    // The text comes from the prototype's "toString", found through the property model.
    RValue value = Object(obj);
    RValue text = Undefined();
    // A result of 0 means the conversion succeeded. Otherwise text may hold no string, so the test
    // stops before reading it.
    ASSERT_EQ(JS_ToString(&text, &value), 0);
    const std::string s = RValue_StringText(&text);
    RValue_Free(&text);
    g_PrintedSelf = nullptr;
    EXPECT_EQ(s.rfind("{ own : 1, ", 0), 0u) << s;  // the object's list, then ", " and the prototype's
    EXPECT_NE(s.find("speed : 5"), std::string::npos) << s;
    EXPECT_NE(s.find("toString : "), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 2), " }") << s;

    // An object listing nothing still joins its prototype's list with ", ".
    RValue empty = Undefined();
    Struct_ToString(&empty, NewStruct());
    // Two spaces, one from the opening "{ " and one from the closing " }", with no members between
    // them.
    EXPECT_STREQ(RValue_StringText(&empty), "{  }");
    RValue_Free(&empty);
    TWObjectBase* bare = NewStruct();
    bare->prototype = NewStruct();
    TWObjectBase::AddReal(bare->prototype, "p", 2, 7);
    // The struct's own list is empty, but the separator is still written before the prototype's
    // list, which gives "{ " + ", " + "p : 2" + " }".
    Struct_ToString(&empty, bare);
    EXPECT_STREQ(RValue_StringText(&empty), "{ , p : 2 }");
    RValue_Free(&empty);
}

}  // namespace
