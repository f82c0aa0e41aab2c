#include "core/bucket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

// Pools never give their pages back, and flag-1 pools must outlive every lookup of the
// chunk directory, so every pool here is static: its pages stay reachable to the end.

TEST(CBucket, FirstAllocationCarvesOnePageAndHandsOutItsHighestBlock) {
    static CBucket<8, 131072, 1> pool;
    ASSERT_EQ(pool.FreeCount(), 0);
    void* block = pool.Alloc();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pool.FreeCount(), 16382);
    EXPECT_EQ(pool.UsedCount(), 1);
    EXPECT_EQ(pool.ElementSize(), 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);

    // Every free block lies below the one handed out, each one block apart, highest first.
    auto expect = reinterpret_cast<uintptr_t>(block);
    int walked = 0;
    for (const void* p = pool.FreeListHead(); p; p = *static_cast<void* const*>(p)) {
        expect -= 8;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p), expect) << walked;
        ++walked;
    }
    EXPECT_EQ(walked, 16382);

    // A flag-1 page is in the memory manager's directory, so the manager routes the block back.
    EXPECT_TRUE(MemoryManager::IsPoolBlock(block));
    EXPECT_FALSE(MemoryManager::IsAllocated(block));
    EXPECT_EQ(MemoryManager::ReAlloc(block, 8, __FILE__, __LINE__), block);
    MemoryManager::Free(block);
    EXPECT_EQ(pool.FreeCount(), 16383);
    EXPECT_EQ(pool.UsedCount(), 0);
    EXPECT_EQ(pool.FreeListHead(), block);
}

TEST(CBucket, FreedBlockIsTheNextOneHandedOut) {
    static CBucket<64, 4096, 0> pool;
    void* a = pool.Alloc();
    void* b = pool.Alloc();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(pool.Free(a));
    EXPECT_EQ(pool.Alloc(), a);
    EXPECT_TRUE(pool.Free(b));
    EXPECT_TRUE(pool.Free(a));
    EXPECT_EQ(pool.Alloc(), a);
    EXPECT_EQ(pool.Alloc(), b);
}

TEST(CBucket, FreshBlocksHoldTheFillBytesBehindTheLink) {
    static CBucket<32, 4096, 0> pool;
    auto* p = static_cast<unsigned char*>(pool.Alloc());
    ASSERT_NE(p, nullptr);
    for (size_t i = sizeof(void*); i < 32; ++i) EXPECT_EQ(p[i], 0x78) << i;
}

TEST(CBucket, PagesAreAddedWhenTheFreeListRunsDry) {
    static CBucket<256, 4096, 0> pool;  // 15 blocks a page
    std::set<void*> seen;
    for (int i = 0; i < 40; ++i) {
        void* p = pool.Alloc();
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(seen.insert(p).second) << "block handed out twice";
    }
    EXPECT_EQ(pool.UsedCount(), 40);
    EXPECT_EQ(pool.FreeCount(), 3 * 15 - 40);
    EXPECT_EQ(pool.VerifyFreeList(), pool.FreeCount());
}

TEST(CBucket, StandAlonePoolRefusesBlocksItDoesNotOwn) {
    static CBucket<16, 1048576, 0> cells;
    static CBucket<16, 4096, 0> other;
    void* mine = cells.Alloc();
    void* theirs = other.Alloc();
    auto* heap = new unsigned char[16];
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);

    const int freeCount = cells.FreeCount(), usedCount = cells.UsedCount();
    const void* head = cells.FreeListHead();
    EXPECT_FALSE(cells.Free(theirs));
    EXPECT_FALSE(cells.Free(heap));
    EXPECT_EQ(cells.FreeCount(), freeCount);
    EXPECT_EQ(cells.UsedCount(), usedCount);
    EXPECT_EQ(cells.FreeListHead(), head);
    EXPECT_TRUE(cells.Free(mine));
    EXPECT_TRUE(other.Free(theirs));
    delete[] heap;
}

TEST(CBucket, VerifyFreeListCountsEveryFreeBlock) {
    static CBucket<128, 8192, 0> pool;
    void* held[10];
    for (void*& p : held) p = pool.Alloc();
    for (int i = 0; i < 10; i += 3) pool.Free(held[i]);
    const int64_t tally = CBucketBase::VerifiedBlocks();
    EXPECT_EQ(pool.VerifyFreeList(), pool.FreeCount());
    EXPECT_EQ(CBucketBase::VerifiedBlocks() - tally, pool.FreeCount());
}

TEST(CBucket, ResetForgetsPagesAndStartsAgain) {
    static CBucket<32, 1024, 0> pool;
    static void* forgotten;  // keeps the forgotten page reachable for the leak checker
    forgotten = pool.Alloc();
    ASSERT_NE(forgotten, nullptr);
    pool.Reset();
    EXPECT_EQ(pool.FreeCount(), 0);
    EXPECT_EQ(pool.UsedCount(), 0);
    EXPECT_EQ(pool.FreeListHead(), nullptr);
    EXPECT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.FreeCount(), 1024 / 32 - 2);
}

namespace {

// Breaks the free list of a fresh flag-1 pool and asks the pool to check it.
void VerifyBrokenFreeList(bool cycle) {
    static unsigned char outside[64];
    static CBucket<64, 4096, 1> pool;
    pool.Alloc();
    auto* head = static_cast<void**>(const_cast<void*>(pool.FreeListHead()));
    *head = cycle ? static_cast<void*>(head) : static_cast<void*>(outside);  // a loop, or a link outside
    pool.VerifyFreeList();
}

}  // namespace

TEST(CBucketDeathTest, CorruptFreeListStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(VerifyBrokenFreeList(false), "Heap corruption: free block .* of a 64-byte pool");
    EXPECT_DEATH(VerifyBrokenFreeList(true), "Heap corruption: free block .* of a 64-byte pool");
}
