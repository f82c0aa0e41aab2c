#include "core/growable_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/memory_manager.h"

namespace {

void* HeapBlock() { return MemoryManager::Alloc(16, __FILE__, __LINE__, true); }

// Text that lives inside a loaded file image rather than in its own block.
char g_FileImage[64] = "image\0names";

TEST(GrowableArray, ResizeKeepsPrefixAndZeroesGrowth) {
    cARRAY_STRUCTURE<int> a;
    EXPECT_EQ(a.Data(), nullptr);
    struct Step {
        int length;
    };
    const Step steps[] = {{4}, {10}, {3}, {3}, {12}, {-5}, {2}};
    int expected[16] = {};
    int length = 0;
    for (Step s : steps) {
        SCOPED_TRACE(s.length);
        int* before = a.Data();
        ASSERT_TRUE(a.SetLength(s.length));
        const int now = s.length < 0 ? 0 : s.length;
        if (now == length) EXPECT_EQ(a.Data(), before);
        for (int i = length; i < now; ++i) expected[i] = 0;
        length = now;
        ASSERT_EQ(a.GetLength(), length);
        EXPECT_EQ(a.Data() == nullptr, length == 0);
        for (int i = 0; i < length; ++i) ASSERT_EQ(a[i], expected[i]) << i;
        for (int i = 0; i < length; ++i) expected[i] = a[i] = 100 * length + i;
    }

    cARRAY_CLASS_NO_DELETE<int> eight(8);
    ASSERT_EQ(eight.GetLength(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(eight[i], nullptr);
}

// Emptying each kind: which elements go back to the memory manager.
TEST(GrowableArray, SetLengthZeroReleasesElementsByKind) {
    struct Case {
        const char* kind;
        std::function<void()> fillAndEmpty;  // leaves `kept` heap blocks of its elements alive
        int kept;
    };
    static std::vector<void*> survivors;
    const Case cases[] = {
        {"cARRAY_CLASS",
         [] {
             cARRAY_CLASS<void> a(3);
             a[0] = HeapBlock();
             a[2] = HeapBlock();
             a.SetLength(0);
             EXPECT_EQ(a.Data(), nullptr);
         },
         0},
        {"cARRAY_CLASS by destructor",
         [] {
             cARRAY_CLASS<void> a(2);
             a[1] = HeapBlock();
         },
         0},
        {"cARRAY_MEMORY",
         [] {
             cARRAY_MEMORY<char> a(3);
             a[0] = tw_strdup("heap copy");
             a[1] = g_FileImage + 6;
             a[2] = tw_strdup("another");
             a.SetLength(0);
         },
         0},
        {"cARRAY_CLASS_NO_DELETE",
         [] {
             cARRAY_CLASS_NO_DELETE<void> a(2);
             a[0] = HeapBlock();
             a[1] = HeapBlock();
             survivors = {a[0], a[1]};
             a.SetLength(0);
         },
         2},
        {"cARRAY_STRUCTURE",
         [] {
             struct Pair {
                 void* p;
                 int n;
             };
             cARRAY_STRUCTURE<Pair> a(2);
             a[0] = {HeapBlock(), 1};
             survivors = {a[0].p};
             a.SetLength(0);
         },
         1},
    };
    survivors.reserve(4);  // the test's own bookkeeping must not count as a kept block
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        survivors.clear();
        const int64_t before = MemoryManager::HeadedBlocks();
        c.fillAndEmpty();
        EXPECT_EQ(MemoryManager::HeadedBlocks(), before + c.kept);
        for (void* p : survivors) MemoryManager::Free(p);
    }
    EXPECT_STREQ(g_FileImage + 6, "names");
}

TEST(GrowableArray, ShrinkDropsTailWithoutFreeing) {
    cARRAY_CLASS<void> a(3);
    void* blocks[3] = {HeapBlock(), HeapBlock(), HeapBlock()};
    for (int i = 0; i < 3; ++i) a[i] = blocks[i];
    const int64_t before = MemoryManager::HeadedBlocks();
    ASSERT_TRUE(a.SetLength(1));
    EXPECT_EQ(a[0], blocks[0]);
    EXPECT_EQ(MemoryManager::HeadedBlocks(), before);  // the block moved, nothing else went
    ASSERT_TRUE(a.SetLength(2));
    EXPECT_EQ(a[1], nullptr);
    MemoryManager::Free(blocks[1]);
    MemoryManager::Free(blocks[2]);
}

}  // namespace
