/*
 * Checks how script arrays are counted, owned, grown and released, mainly by storing and reading
 * through RValue_SetIndexed and RValue_GetIndexed and then looking at the array record itself. A
 * store creates or grows the array as needed; with g_ArrayCopyOnWrite on, writing under an
 * ArrayOwner that differs from the array's stamp can first clone it, so pointers and counts are
 * compared before and after. ArrayOwner, g_ArrayCopyOnWrite and ArrayIndexError are globals that
 * ScriptTest sets back before each test. Arrays that a test does not free are left to the
 * fixture's tear-down.
 */
#include "script_fixture.h"

using namespace script_test;

namespace {

class ArrayTest : public ScriptTest {};

RValue ElementOf(RValue& array, int i) {
    RValue out = Undefined();
    EXPECT_TRUE(RValue_GetIndexed(&out, &array, nullptr, i, false, false)) << i;
    return out;
}

TEST_F(ArrayTest, CreateGivesAnEmptyCountedArray) {
    RefDynamicArrayOfRValue* a = RefDynamicArrayOfRValue::Create();
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(a->owner, 0);
    EXPECT_EQ(a->length, 0);
    EXPECT_EQ(a->elements, nullptr);
    EXPECT_EQ(a->objectKind, OBJECT_KIND_ARRAY);
    EXPECT_GE(a->gcSlot, 0);
    EXPECT_EQ(RefDynamicArrayOfRValue::AddRef(a), 2);
}

TEST_F(ArrayTest, WritingPastTheEndGrowsToIndexPlusOneWithZeros) {
    RValue v = Undefined();
    RValue seven = Real(7);
    // Storing into an undefined value turns it into an array; index 5 needs length 6, so slots 0
    // to 4 are filled with real zeros.
    RValue_SetIndexed(&v, &seven, nullptr, 5);
    ASSERT_EQ(v.kind, VALUE_ARRAY);
    EXPECT_EQ(v.pArray->length, 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(v.pArray->elements[i].kind, VALUE_REAL);
        EXPECT_EQ(v.pArray->elements[i].val, 0.0);
        EXPECT_EQ(v.pArray->elements[i].flags, 0u);
    }
    EXPECT_EQ(v.pArray->elements[5].val, 7.0);
    EXPECT_EQ(v.pArray->owner, ArrayOwner);
}

TEST_F(ArrayTest, GrowingOneAtATimeMovesTheBlockRarelyAndShrinkingClearsReuse) {
    RefDynamicArrayOfRValue* a = RefDynamicArrayOfRValue::Create();
    int moves = 0;
    RValue* last = nullptr;
    // The length changes on every step, but the block should move only when the reserved room runs
    // out. The first allocation counts as a move because last starts as null.
    for (int32_t n = 1; n <= 100000; ++n) {
        ASSERT_TRUE(a->Resize(n));
        a->elements[n - 1] = Real(n);
        if (a->elements != last) ++moves;
        last = a->elements;
    }
    EXPECT_LT(moves, 64);  // exact-size growth would move the block on every push
    EXPECT_GE(a->reserved, a->length);
    for (int32_t i = 0; i < 100000; i += 997) ASSERT_EQ(a->elements[i].val, i + 1) << i;

    // Room freed by a shrink is handed out again as zeros, not as the dropped values.
    ASSERT_TRUE(a->Resize(10));
    ASSERT_TRUE(a->Resize(20));
    for (int32_t i = 10; i < 20; ++i) {
        EXPECT_EQ(a->elements[i].kind, VALUE_REAL) << i;
        EXPECT_EQ(a->elements[i].val, 0.0) << i;
    }
    EXPECT_EQ(a->elements[9].val, 10.0);
}

TEST_F(ArrayTest, CopyMadeInOneOwnerAndWrittenInAnotherIsCopiedOnce) {
    ArrayOwner = 100;
    RValue mine = Undefined();
    RValue one = Real(1), two = Real(2);
    RValue_SetIndexed(&mine, &one, nullptr, 0);
    RValue_SetIndexed(&mine, &two, nullptr, 1);
    RefDynamicArrayOfRValue* original = mine.pArray;
    EXPECT_EQ(original->owner, 100);

    RValue theirs = Undefined();
    RValue_Copy(&theirs, &mine);  // passed to other code
    EXPECT_EQ(original->refCount, 2);

    ArrayOwner = 200;
    RValue nine = Real(9);
    // Owner 200 differs from the stamp 100 and the count is 2, so the store clones the array,
    // moves this reference to the clone and stamps that with 200. The original falls back to count
    // 1 and keeps its values.
    RValue_SetIndexed(&theirs, &nine, nullptr, 0);
    ASSERT_NE(theirs.pArray, original);
    EXPECT_EQ(original->refCount, 1);
    EXPECT_EQ(theirs.pArray->owner, 200);
    EXPECT_EQ(theirs.pArray->refCount, 1);
    EXPECT_EQ(Display(mine), "[ 1,2 ]");
    EXPECT_EQ(Display(theirs), "[ 9,2 ]");

    RefDynamicArrayOfRValue* copy = theirs.pArray;
    RValue eight = Real(8);
    RValue_SetIndexed(&theirs, &eight, nullptr, 1);  // same owner: no second copy
    EXPECT_EQ(theirs.pArray, copy);
    EXPECT_EQ(Display(theirs), "[ 9,8 ]");

    // Back in the first owner, the original is written in place.
    ArrayOwner = 100;
    // Stamp 100 matches again and mine holds the last reference, so nothing is copied.
    RValue_SetIndexed(&mine, &eight, nullptr, 0);
    EXPECT_EQ(mine.pArray, original);
    EXPECT_EQ(Display(mine), "[ 8,2 ]");
    RValue_Free(&mine);
    RValue_Free(&theirs);
}

TEST_F(ArrayTest, SoleReferenceWithAnotherStampIsWrittenInPlace) {
    ArrayOwner = 1;
    RValue v = Arr({Real(1)});
    // Arr leaves the owner that Create gives, 0, so the array has to be stamped by hand with the
    // current ArrayOwner.
    RefDynamicArrayOfRValue::StampOwner(v.pArray);
    ArrayOwner = 2;
    RValue five = Real(5);
    RefDynamicArrayOfRValue* before = v.pArray;
    // The stamps differ, 1 against 2, but the count is 1: no other holder could see the change, so
    // a store needs no clone.
    RValue_SetIndexed(&v, &five, nullptr, 0);
    EXPECT_EQ(v.pArray, before);
    EXPECT_EQ(v.pArray->elements[0].val, 5.0);
}

TEST_F(ArrayTest, WithCopyOnWriteOffWritesGoToTheSharedArray) {
    g_ArrayCopyOnWrite = false;
    ArrayOwner = 1;
    RValue a = Arr({Real(1)});
    RefDynamicArrayOfRValue::StampOwner(a.pArray);
    RValue b = Undefined();
    RValue_Copy(&b, &a);
    ArrayOwner = 2;
    RValue five = Real(5);
    RValue_SetIndexed(&b, &five, nullptr, 0);
    EXPECT_EQ(a.pArray, b.pArray);
    EXPECT_EQ(Display(a), "[ 5 ]");
    RValue out = Undefined();
    RValue_GetIndexed(&out, &b, nullptr, 0, true, true);  // the access for writing does not copy either
    EXPECT_EQ(a.pArray, b.pArray);
    RValue_Free(&b);
}

TEST_F(ArrayTest, NegativeIndexStoresNothingAndRecordsTheError) {
    RValue v = Arr({Real(1), Real(2)});
    RValue x = Real(3);
    // -1 is not a position counted from the end: both elements stay as they were.
    RValue_SetIndexed(&v, &x, nullptr, -1);
    EXPECT_EQ(Display(v), "[ 1,2 ]");
    EXPECT_TRUE(ArrayIndexError.set);
    EXPECT_EQ(ArrayIndexError.index, 0xFFFFFFFFLL);  // the 32-bit index with a zero high word
    EXPECT_EQ(ArrayIndexError.length, 2);
    EXPECT_EQ(ArrayIndexError.extra, -1);
}

TEST_F(ArrayTest, StoreOfAnElementIntoAGrowingSlotOfTheSameArray) {
    RValue s = Str("second");
    RValue v = Arr({Real(1), s});
    RValue_Free(&s);
    // The source lies in the block that growing to length 6 may move, so the store must take hold
    // of the value before the old block goes. The final count of 2 is one for each slot, the
    // maker's reference having been released above.
    RValue_SetIndexed(&v, &v.pArray->elements[1], nullptr, 5);
    ASSERT_EQ(v.pArray->length, 6);
    EXPECT_STREQ(RValue_StringText(&v.pArray->elements[5]), "second");
    EXPECT_EQ(v.pArray->elements[5].pRefString, v.pArray->elements[1].pRefString);
    EXPECT_EQ(v.pArray->elements[1].pRefString->refCount.load(), 2);
}

TEST_F(ArrayTest, ImmutableArraysRefuseWrites) {
    RValue v = Arr({Real(1)});
    v.pArray->arrayFlags |= ARRAY_FLAG_IMMUTABLE;
    RValue x = Real(2);
    EXPECT_EQ(ErrorOf([&] { RValue_SetIndexed(&v, &x, nullptr, 0); }), "Unable to write to immutable array");
    EXPECT_EQ(v.pArray->elements[0].val, 1.0);
    // The error leaves the store as an exception, and the collector's container depth must still
    // be 0 afterwards.
    EXPECT_EQ(GC_ContainerDepth(), 0);
}

TEST_F(ArrayTest, GrowthThatWouldOverflowIsRefused) {
    RValue v = Arr({Real(1)});
    RValue x = Real(2);
    // 0x7FFFFFFF + 1 does not fit a 32-bit length, and index ARRAY_MAX_LENGTH would need a length
    // one above the limit.
    for (int index : {0x7FFFFFFF, 0x7FFFFFF0, ARRAY_MAX_LENGTH}) {
        // Without this, the record left by the index before would satisfy the check below.
        ArrayIndexError_Clear();
        RValue_SetIndexed(&v, &x, nullptr, index);
        EXPECT_EQ(v.pArray->length, 1) << index;
        EXPECT_TRUE(ArrayIndexError.set) << index;
        EXPECT_EQ(ArrayIndexError.length, 1);
        RValue out = Undefined();
        // Access for writing would have to grow the array too, so it refuses the same indexes,
        // returning false with a real in out instead of a pointer.
        EXPECT_FALSE(RValue_GetIndexed(&out, &v, nullptr, index, true, true));
        EXPECT_EQ(out.kind, VALUE_REAL);
    }
}

TEST_F(ArrayTest, TwoDimensionalAccessBuildsIndependentRows) {
    RValue grid = Undefined();
    // grid[i][j] = i * 10 + j, as the VM does it: an access for writing to the row, then a store.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            RValue row = Undefined();
            // The first call makes grid itself an array; later ones grow it or find the row. What
            // comes back is a pointer to the element inside grid's block, which a later growth may
            // move, so it is fetched anew for each cell.
            ASSERT_TRUE(RValue_GetIndexed(&row, &grid, nullptr, i, true, true));
            ASSERT_EQ(row.kind, VALUE_PTR);
            EXPECT_EQ(LastArrayRef, grid.pArray);
            RValue value = Real(i * 10 + j);
            RValue_SetIndexed(static_cast<RValue*>(row.ptr), &value, nullptr, j);
        }
    EXPECT_EQ(Display(grid), "[ [ 0,1,2,3 ],[ 10,11,12,13 ],[ 20,21,22,23 ] ]");
    RValue row1 = ElementOf(grid, 1);
    // A plain read resets the record that an access for writing leaves.
    EXPECT_EQ(LastArrayRef, nullptr);
    RValue cell = ElementOf(row1, 2);
    EXPECT_EQ(cell.val, 12.0);
    EXPECT_NE(grid.pArray->elements[0].pArray, grid.pArray->elements[1].pArray);
    RValue_Free(&row1);
    // An access for writing turns a non-array element into a new empty row.
    RValue flat = Arr({Real(5)});
    RValue row = Undefined();
    ASSERT_TRUE(RValue_GetIndexed(&row, &flat, nullptr, 0, true, true));
    EXPECT_EQ(static_cast<RValue*>(row.ptr)->kind, VALUE_ARRAY);
    EXPECT_EQ(static_cast<RValue*>(row.ptr)->pArray->length, 0);
}

TEST_F(ArrayTest, AccessForWritingCopiesAnArrayOfAnotherOwnerWithoutCountTest) {
    ArrayOwner = 1;
    RValue v = Arr({Real(1)});
    RefDynamicArrayOfRValue::StampOwner(v.pArray);
    RefDynamicArrayOfRValue* before = v.pArray;
    ArrayOwner = 2;
    RValue ref = Undefined();
    // Unlike a store, this clones on the stamp alone, though v holds the only reference. The old
    // array drops to count 0 but can still be read below, since releasing it does not free the
    // object at once.
    ASSERT_TRUE(RValue_GetIndexed(&ref, &v, nullptr, 0, true, true));
    EXPECT_NE(v.pArray, before);
    EXPECT_EQ(v.pArray->owner, 2);
    EXPECT_EQ(before->refCount, 0);
}

TEST_F(ArrayTest, CloneSharesStringsAndCountsArrays) {
    RValue s = Str("shared");
    RValue inner = Arr({Real(1)});
    RValue v = Arr({s, inner});
    // The second reference stands for a holder that moves over to the clone: cloning takes one off
    // the source, from 2 to 1.
    RefDynamicArrayOfRValue::AddRef(v.pArray);
    RefDynamicArrayOfRValue* clone = Array_CloneWithOwner(v.pArray, 77);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->owner, 77);
    EXPECT_EQ(clone->refCount, 1);
    EXPECT_EQ(v.pArray->refCount, 1);
    EXPECT_EQ(clone->elements[0].pRefString, s.pRefString);
    // One for s, one for the array and one for the clone; inner is counted the same way.
    EXPECT_EQ(s.pRefString->refCount.load(), 3);
    EXPECT_EQ(inner.pArray->refCount, 3);
    EXPECT_EQ(Array_CloneWithOwner(nullptr, 1), nullptr);
    RValue_Free(&s);
    RValue_Free(&inner);
}

TEST_F(ArrayTest, WholeValueStoreReplacesTheArray) {
    ArrayOwner = 9;
    RValue target = Arr({Real(1)});
    RValue source = Arr({Real(2)});
    RefDynamicArrayOfRValue* old = target.pArray;
    // Without an index the whole value is replaced: target takes a second reference to source's
    // array, which is stamped with the current owner 9, and lets go of its own.
    RValue_SetIndexed(&target, &source, nullptr, ARRAY_INDEX_NO_INDEX);
    EXPECT_EQ(target.pArray, source.pArray);
    EXPECT_EQ(source.pArray->owner, 9);
    EXPECT_EQ(source.pArray->refCount, 2);
    EXPECT_EQ(old->refCount, 0);
    RValue_Free(&source);
}

TEST_F(ArrayTest, DeferredFreeHandsStringsAndArraysOver) {
    RValue s = Str("later");
    RValue inner = Arr({Real(1)});
    RValue v = Arr({s, inner, Real(3)});
    RValue_Free(&inner);
    RefDynamicArrayOfRValue* array = v.pArray;
    // The array is freed by hand below, so it gives up its slot first; the tear-down must not come
    // across it again.
    GCSlotTable_Release(&g_GCSlotTable, array->gcSlot);
    array->gcSlot = -1;
    GCDeferList defer;
    array->FreeDeferred(false, &defer);
    // Two cells, for the string and the inner array; the real 3 has nothing to release.
    EXPECT_EQ(defer.cellCount, 2);
    ASSERT_EQ(defer.objectCount, 1);
    EXPECT_EQ(defer.objects[0], array);
    EXPECT_EQ(s.pRefString->refCount.load(), 2);  // untouched off the main thread
    GCDeferList_Process(&defer);
    EXPECT_EQ(s.pRefString->refCount.load(), 1);
    EXPECT_EQ(defer.objectCount, 0);
    RValue_Free(&s);
}

TEST_F(ArrayTest, ResizeShrinksAndRefusesBadSizes) {
    RValue s = Str("gone");
    RValue v = Arr({Real(1), s});
    // Dropped elements are released at once: the text goes from 2 references to 1.
    EXPECT_TRUE(v.pArray->Resize(1));
    EXPECT_EQ(s.pRefString->refCount.load(), 1);
    EXPECT_FALSE(v.pArray->Resize(-1));
    EXPECT_FALSE(v.pArray->Resize(ARRAY_MAX_LENGTH + 1));
    EXPECT_EQ(v.pArray->length, 1);
    EXPECT_TRUE(v.pArray->Resize(0));
    EXPECT_EQ(v.pArray->elements, nullptr);
    RValue_Free(&s);
}


// The helpers built-ins return arrays with: a result that held a string or an array is
// released before it is overwritten; counts of 0 or less give an empty array.
TEST_F(ArrayTest, RealAndMixedArrayHelpersReplaceTheResult) {
    RValue result = Str("held before");
    RefString* held = result.pRefString;
    // An extra reference keeps the record alive, so its count can still be read after the helper
    // has released the one in result.
    held->refCount.fetch_add(1);
    RValue_SetRealArray(&result, {1.5, -2, 3});
    EXPECT_EQ(held->refCount.load(), 1) << "the old text was released";
    RefString_Release(held);
    ASSERT_EQ(RValue_Kind(&result), VALUE_ARRAY);
    ASSERT_EQ(result.pArray->length, 3);
    EXPECT_EQ(result.pArray->refCount, 1);
    const double want[] = {1.5, -2, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(result.pArray->elements[i].kind, VALUE_REAL);
        EXPECT_EQ(result.pArray->elements[i].val, want[i]);
    }
    // A null text makes a real of the number; otherwise the item becomes a string, the empty one
    // included, and the number is ignored.
    const MixedArrayItem items[] = {{4, nullptr}, {9, "text"}, {-1, ""}};
    RValue_SetMixedArray(&result, 3, items);
    ASSERT_EQ(result.pArray->length, 3);
    EXPECT_EQ(result.pArray->elements[0].val, 4.0);
    ASSERT_EQ(RValue_Kind(&result.pArray->elements[1]), VALUE_STRING);
    EXPECT_STREQ(result.pArray->elements[1].pRefString->text, "text");
    EXPECT_EQ(RValue_Kind(&result.pArray->elements[2]), VALUE_STRING);
    for (int count : {0, -3}) {
        RValue_SetRealArray(&result, count, nullptr);
        ASSERT_EQ(RValue_Kind(&result), VALUE_ARRAY);
        EXPECT_EQ(result.pArray->length, 0);
    }
    RValue_Free(&result);
}

TEST_F(ArrayTest, PushAppendsACopyAndSharesTheText) {
    RValue array = Undefined();
    RValue_SetRealArray(&array, {7});
    RValue text = Str("shared");
    RValue_ArrayPush(&array, &text);
    ASSERT_EQ(array.pArray->length, 2);
    EXPECT_EQ(array.pArray->elements[0].val, 7.0);
    ASSERT_EQ(RValue_Kind(&array.pArray->elements[1]), VALUE_STRING);
    EXPECT_EQ(array.pArray->elements[1].pRefString, text.pRefString);
    EXPECT_EQ(text.pRefString->refCount.load(), 2);
    // An array pushed onto an array gains a reference.
    RValue inner = Undefined();
    RValue_SetRealArray(&inner, {1, 2});
    RefDynamicArrayOfRValue_Push(array.pArray, &inner);
    ASSERT_EQ(array.pArray->length, 3);
    EXPECT_EQ(array.pArray->elements[2].pArray, inner.pArray);
    EXPECT_EQ(inner.pArray->refCount, 2);
    // Nothing changes without a value, without an array or on a value that is not an array.
    RValue number = Real(3);
    RValue_ArrayPush(&array, nullptr);
    RValue_ArrayPush(nullptr, &number);
    // The target is a number, so nothing is stored and the text's count must stay at 2.
    RValue_ArrayPush(&number, &text);
    RefDynamicArrayOfRValue_Push(nullptr, &number);
    EXPECT_EQ(array.pArray->length, 3);
    EXPECT_EQ(number.kind, VALUE_REAL);
    EXPECT_EQ(number.val, 3.0);
    EXPECT_EQ(text.pRefString->refCount.load(), 2);
    RValue_Free(&inner);
    RValue_Free(&text);
    RValue_Free(&array);
}

}  // namespace
