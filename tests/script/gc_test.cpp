#include "script_fixture.h"

using namespace script_test;

namespace {

class GcTest : public ScriptTest {};

TEST_F(GcTest, ContainerStackTopIsTheCurrentHolder) {
    TWObjectBase* a = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    TWObjectBase* b = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(GC_GetCurrentContainer(), nullptr);
    GC_PushContainer(a);
    GC_PushContainer(b);
    EXPECT_EQ(GC_GetCurrentContainer(), b);
    GC_PopContainers(1);
    EXPECT_EQ(GC_GetCurrentContainer(), a);
    GC_PopContainers(5);  // never below empty
    EXPECT_EQ(GC_ContainerDepth(), 0);
    EXPECT_EQ(GC_GetCurrentContainer(), nullptr);
    {
        GCContainerScope scope(a);
        EXPECT_EQ(GC_GetCurrentContainer(), a);
    }
    EXPECT_EQ(GC_ContainerDepth(), 0);
    g_GCEnabled = false;
    {
        GCContainerScope scope(a);  // nothing pushed with the collector off, nothing popped
        EXPECT_EQ(GC_ContainerDepth(), 0);
    }
    g_GCEnabled = true;
}

TEST_F(GcTest, NewObjectsTakeTheCurrentGenerationAndWidenItsRange) {
    GC_SetCurrentGeneration(4);
    TWObjectBase* loaded = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(loaded->generation, 4);
    int lo = 0, hi = 0;
    GC_GetIndexRange(4, &lo, &hi);
    EXPECT_LE(lo, loaded->gcSlot);
    EXPECT_GE(hi, loaded->gcSlot);
    GC_SetCurrentGeneration(0);
    auto* array = RefDynamicArrayOfRValue::Create();
    EXPECT_EQ(array->generation, 0);
}

TEST_F(GcTest, QueuedObjectsAreQueuedOnce) {
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GC_BeginMarking();
    GC_MarkObject(obj, false);
    EXPECT_TRUE(obj->flags & OBJECT_FLAG_MARK_QUEUED);
    GC_MarkObject(obj, false);
    EXPECT_EQ(GC_DrainMarkQueue(nullptr, 0), 1);
    EXPECT_FALSE(obj->flags & OBJECT_FLAG_MARK_QUEUED);
    GC_MarkObject(obj, false);  // already marked in this epoch
    EXPECT_EQ(GC_DrainMarkQueue(nullptr, 0), 0);
}

TEST_F(GcTest, MarkRValueFollowsArraysObjectsAndAccessorsOnly) {
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GC_BeginMarking();
    RValue s = Str("x");
    GC_MarkRValue(&s);
    RValue nullObj = Kind(VALUE_OBJECT);
    GC_MarkRValue(&nullObj);
    EXPECT_EQ(GC_DrainMarkQueue(nullptr, 0), 0);
    RValue acc = Kind(VALUE_ACCESSOR, obj);
    GC_MarkRValue(&acc);
    EXPECT_EQ(GC_DrainMarkQueue(nullptr, 0), 1);
    RValue_Free(&s);
}

TEST_F(GcTest, RuntimeErrorThrowsOrIsSuppressed) {
    EXPECT_EQ(ErrorOf([] { Code_RuntimeError("value %d of %s", 3, "x"); }), "value 3 of x");
    std::string longText(3000, 'a');
    std::string message = ErrorOf([&] { Code_RuntimeError("%s", longText.c_str()); });
    EXPECT_EQ(message.size(), 1023u);
    {
        CodeErrorSuppressor quiet;
        EXPECT_EQ(Code_RuntimeError("ignored"), 0);
        EXPECT_TRUE(g_CodeErrorPending);
    }
    EXPECT_FALSE(g_CodeErrorsSuppressed);
}

}  // namespace
