#include "core/growable_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/memory_manager.h"

namespace {

// Large enough to be a headed block whether or not the pools are on, so HeadedBlocks counts it.
void* HeapBlock() { return MemoryManager::Alloc(16385, __FILE__, __LINE__, true); }

// Texts that live inside a loaded file image rather than in blocks of their own: one at an
// aligned offset (the memory manager looks at the words in front of it) and one unaligned.
alignas(16) char g_FileImage[96] = "image";
char* ImageText(int offset, const char* text) {
    std::strcpy(g_FileImage + offset, text);
    return g_FileImage + offset;
}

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
        if (now == length) {
            EXPECT_EQ(a.Data(), before);
        }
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
             cARRAY_MEMORY<char> a(4);
             a[0] = static_cast<char*>(MemoryManager::Alloc(1024, __FILE__, __LINE__, true));
             a[1] = ImageText(48, "names");
             a[2] = ImageText(71, "odd");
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
        survivors.reserve(4);  // the vector allocates through the memory manager too
        const int64_t before = MemoryManager::HeadedBlocks();
        c.fillAndEmpty();
        EXPECT_EQ(MemoryManager::HeadedBlocks(), before + c.kept);
        for (void* p : survivors) MemoryManager::Free(p);
    }
    EXPECT_STREQ(g_FileImage + 48, "names");
    EXPECT_STREQ(g_FileImage + 71, "odd");
}

// Short heap copies of names come from the pools once they are on; IsAllocated does not
// count pool blocks, yet the array owns them.
TEST(GrowableArray, MemoryArrayFreesPooledTexts) {
#if PW_SANITIZE
    GTEST_SKIP() << "the sanitizer build has no pools";
#else
    MemoryManager::EnablePools();
    char* shortCopy = tw_strdup("heap copy");  // 10 bytes: the 16-byte class
    char* tinyCopy = tw_strdup("another");     // 8 bytes: the 8-byte class
    ASSERT_TRUE(MemoryManager::IsPoolBlock(shortCopy));
    ASSERT_TRUE(MemoryManager::IsPoolBlock(tinyCopy));
    cARRAY_MEMORY<char> a(2100);  // a 16,800-byte element block: headed, not pooled
    a[0] = shortCopy;
    a[1] = ImageText(48, "names");
    a[2] = tinyCopy;
    const uint64_t freeBefore = MemoryManager::GetPoolBytes();
    a.SetLength(0);
    EXPECT_EQ(MemoryManager::GetPoolBytes() - freeBefore, 16u + 8u);
    EXPECT_STREQ(g_FileImage + 48, "names");
#endif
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
