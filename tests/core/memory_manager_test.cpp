#include "core/memory_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TEST(MemoryManagerHeaded, ZeroSizeAndNull) {
    EXPECT_EQ(MemoryManager::Alloc(0, __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(0, 128, __FILE__, __LINE__, true), nullptr);
    MemoryManager::Free(nullptr);
    EXPECT_FALSE(MemoryManager::IsAllocated(nullptr));
}

TEST(MemoryManagerHeaded, GrowKeepsDataAndZeroesTail) {
    auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(1000, __FILE__, __LINE__, false));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    std::memset(p, 0xAB, 1000);
    p = static_cast<unsigned char*>(MemoryManager::ReAlloc(p, 3000, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0xAB) << i;
    for (int i = 1000; i < 3000; ++i) ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(MemoryManager::ReAlloc(p, 0, __FILE__, __LINE__), nullptr);
}

TEST(MemoryManagerHeaded, AlignedBlocksAreOwnedAndFreed) {
    const int64_t before = MemoryManager::HeadedBlocks();
    for (int i = 0; i < 64; ++i) {
        void* p = MemoryManager::AllocAligned(100 + i, 128, __FILE__, __LINE__, true);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
        EXPECT_TRUE(MemoryManager::IsAllocated(p));
        MemoryManager::Free(p);
    }
    EXPECT_EQ(MemoryManager::HeadedBlocks(), before);
}

TEST(MemoryManagerHeaded, ForeignBlocksAreFreedButNotReallocated) {
#if defined(PW_SANITIZE)
    // Telling a foreign block apart reads the bytes before it, which the sanitizer rightly
    // refuses; the sanitizer build must track its blocks instead.
    GTEST_SKIP();
#endif
    void* p = std::malloc(64);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(MemoryManager::IsAllocated(p));
    EXPECT_EQ(MemoryManager::ReAlloc(p, 128, __FILE__, __LINE__), nullptr);
    MemoryManager::Free(p);
}
