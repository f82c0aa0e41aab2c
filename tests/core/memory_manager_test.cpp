#include "core/memory_manager.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(PW_SANITIZE) && PW_SANITIZE
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

namespace {

// Keeps the optimiser from folding a new/delete pair or a read of fresh memory away.
void* volatile g_escape;
unsigned char ByteAt(const void* p, size_t i) { return static_cast<const volatile unsigned char*>(p)[i]; }
bool AllBytes(const void* p, size_t n, unsigned char value) {
    for (size_t i = 0; i < n; ++i)
        if (ByteAt(p, i) != value) return false;
    return true;
}

}  // namespace

TEST(MemoryManagerHeaded, ZeroSizeAndNull) {
    EXPECT_EQ(MemoryManager::Alloc(0, __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(0, 128, __FILE__, __LINE__, true), nullptr);
    MemoryManager::Free(nullptr);
    EXPECT_FALSE(MemoryManager::IsAllocated(nullptr));
}

// Sizes past the largest pool class (16 KB): headed blocks whether or not the pools are on.
TEST(MemoryManagerHeaded, GrowKeepsDataAndZeroesTail) {
    auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(17000, __FILE__, __LINE__, false));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    std::memset(p, 0xAB, 17000);
    p = static_cast<unsigned char*>(MemoryManager::ReAlloc(p, 51000, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 17000; ++i) ASSERT_EQ(p[i], 0xAB) << i;
    for (int i = 17000; i < 51000; ++i) ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(MemoryManager::ReAlloc(p, 51000, __FILE__, __LINE__), p);
    EXPECT_EQ(MemoryManager::ReAlloc(p, 0, __FILE__, __LINE__), nullptr);
}

// Grow moves only the bytes the caller keeps and leaves a headed block headed, its size
// accounted: sizes no pool serves, from just past 16 KB to blocks the C library maps.
TEST(MemoryManagerHeaded, GrowMovesTheKeptBytesAndAccountsTheNewSize) {
    struct Case {
        int from, to, keep;
    };
    const Case cases[] = {{16385, 50000, 100},           {50000, 1 << 20, 50000}, {1 << 20, 48 << 20, 1 << 20},
                          {48 << 20, 1 << 20, 48 << 20}, {50000, 17000, 50000},   {17000, 90000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " keeping " << c.keep);
        auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(c.from, __FILE__, __LINE__, false));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xA5, static_cast<size_t>(c.from));
        const int64_t bytes = MemoryManager::HeadedBytes();
        const int64_t blocks = MemoryManager::HeadedBlocks();
        auto* q = static_cast<unsigned char*>(MemoryManager::Grow(p, c.to, c.keep, __FILE__, __LINE__));
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(MemoryManager::IsAllocated(q));
        EXPECT_EQ(MemoryManager::HeadedBytes(), bytes + c.to - c.from);
        EXPECT_EQ(MemoryManager::HeadedBlocks(), blocks);
        EXPECT_TRUE(AllBytes(q, static_cast<size_t>(std::min({c.keep, c.from, c.to})), 0xA5));
        q[c.to - 1] = 0x5A;  // the whole new size is the caller's
        MemoryManager::Free(q);
        EXPECT_EQ(MemoryManager::HeadedBytes(), bytes - c.from);
    }
    // Growing from nothing is an uncleared Alloc.
    void* fresh = MemoryManager::Grow(nullptr, 30000, 0, __FILE__, __LINE__);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(MemoryManager::IsAllocated(fresh));
    EXPECT_EQ(MemoryManager::Grow(fresh, 30000, 30000, __FILE__, __LINE__), fresh);
    MemoryManager::Free(fresh);
}

// The VmFlags line of the mapping that holds p ("" when none is found).
static std::string MappingFlags(const void* p) {
    std::ifstream maps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(maps, line);) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {  // a mapping's first line
            inside = at >= lo && at < hi;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return "";
}

TEST(MemoryManagerHeaded, BlocksGrownPastEightMegabytesAskForLargePages) {
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    if (!std::getline(thp, modes) || modes.find("[never]") != std::string::npos)
        GTEST_SKIP() << "this kernel gives no large pages";
    struct Case {
        int from, to;
        bool large;
    };
    const Case cases[] = {{1 << 20, 4 << 20, false}, {1 << 20, 24 << 20, true}, {200, 40 << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        void* p = MemoryManager::Alloc(c.from, __FILE__, __LINE__, false);
        ASSERT_NE(p, nullptr);
        auto* q = static_cast<char*>(MemoryManager::Grow(p, c.to, 0, __FILE__, __LINE__));
        ASSERT_NE(q, nullptr);
        // A page in the middle lies inside the block's whole large pages.
        const std::string flags = MappingFlags(q + c.to / 2);
        EXPECT_FALSE(flags.empty());
        EXPECT_EQ(flags.find(" hg") != std::string::npos, c.large) << flags;
        MemoryManager::Free(q);
    }
    // A large block grows and shrinks again by moving its pages: the kept bytes travel, the
    // accounting follows and it still frees as a headed block.
    const int64_t bytes = MemoryManager::HeadedBytes();
    auto* p = static_cast<unsigned char*>(MemoryManager::Grow(nullptr, 12 << 20, 0, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    p = static_cast<unsigned char*>(MemoryManager::Grow(p, 24 << 20, 0, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x3C, 24 << 20);
    for (const int size : {64 << 20, 9 << 20, 30 << 20}) {
        SCOPED_TRACE(size);
        p = static_cast<unsigned char*>(MemoryManager::Grow(p, size, 9 << 20, __FILE__, __LINE__));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(MemoryManager::IsAllocated(p));
        EXPECT_TRUE(AllBytes(p, 9 << 20, 0x3C));
        EXPECT_EQ(MemoryManager::HeadedBytes(), bytes + size);
        std::memset(p + (9 << 20), 0x5A, static_cast<size_t>(size - (9 << 20)));  // the rest is the caller's
    }
    EXPECT_NE(MappingFlags(p + (15 << 20)).find(" hg"), std::string::npos);
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::HeadedBytes(), bytes);
}

TEST(MemoryManagerHeaded, AlignedBlocksAreOwnedAndFreed) {
    const int64_t before = MemoryManager::HeadedBlocks();
    for (int i = 0; i < 64; ++i) {
        void* p = MemoryManager::AllocAligned(100 + i, 128, __FILE__, __LINE__, true);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
        EXPECT_TRUE(MemoryManager::IsAllocated(p));
        EXPECT_TRUE(AllBytes(p, 100 + i, 0));
        MemoryManager::Free(p);
    }
    EXPECT_EQ(MemoryManager::HeadedBlocks(), before);
}

TEST(MemoryManagerHeaded, ForeignBlocksAreFreedButNotReallocated) {
    void* p = std::malloc(64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5C, 64);
    EXPECT_FALSE(MemoryManager::IsAllocated(p));
    testing::internal::CaptureStdout();
    EXPECT_EQ(MemoryManager::ReAlloc(p, 128, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Why are we reallocing a block that we didn't alloc?!\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(MemoryManager::Grow(p, 128, 64, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Why are we reallocing a block that we didn't alloc?!\n");
    EXPECT_TRUE(AllBytes(p, 64, 0x5C));  // left alone
    MemoryManager::Free(p);
}

// Ownership comes from the manager's own records, never from the bytes in front of a block:
// a large block the C library mapped by itself may follow an unmapped page, and a foreign
// block may hold anything, the header's marker words included. (In the sanitizer build the
// manager serves every request from headed blocks; the C library's malloc is still foreign.)
TEST(MemoryManagerHeaded, ForeignBlocksAreToldByTheRecordsNotByTheBytesBeforeThem) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // A page whose page before is unmapped: reading in front of it faults.
    auto* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(munmap(pages, page), 0);
    char* lone = pages + page;
    // Marker words where a headed block keeps them, 32 bytes before the block.
    alignas(16) uint32_t forged[24] = {0, 64, 0xDEADC0DEu, 0xBAADB00Bu};
    struct Case {
        const char* what;
        const void* block;
    } cases[] = {{"after an unmapped page", lone + 16}, {"behind forged markers", forged + 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(MemoryManager::IsAllocated(c.block));
        EXPECT_FALSE(MemoryManager::IsPoolBlock(c.block));
    }
    ASSERT_EQ(munmap(lone, page), 0);
    // A 1 MiB block of the C library: foreign, and freed through the manager without a crash.
    void* big = std::malloc(size_t{1} << 20);
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(MemoryManager::IsAllocated(big));
    MemoryManager::Free(big);
    // The manager's own blocks of that size and larger still are its own.
    for (int bytes : {1 << 20, 9 << 20}) {
        void* own = MemoryManager::Alloc(bytes, __FILE__, __LINE__, false);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(MemoryManager::IsAllocated(own));
        MemoryManager::Free(own);
    }
}

// The records know a block by the exact address handed out: the addresses next to it, a
// freed block, and a block moved by Grow are told apart however the blocks are laid out
// (small ones packed together, blocks the C library maps, blocks mapped by the manager,
// aligned blocks inside a larger one).
TEST(MemoryManagerHeaded, OwnershipIsTheExactAddressHandedOut) {
    struct Case {
        const char* what;
        int bytes;
        int align;  // 0: a plain block
    } cases[] = {{"small", 24, 0},       {"medium", 3000, 0},     {"C library mapped", 1 << 20, 0},
                 {"own mapping", 9 << 20, 0}, {"aligned 64", 100, 64}, {"aligned 4096", 5000, 4096}};
    const int64_t before = MemoryManager::HeadedBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With the pools on, a plain block of a pooled size is a pool block, never headed.
        if (MemoryManager::PoolsEnabled() && !c.align && c.bytes <= 16384) continue;
        std::vector<char*> blocks;
        for (int i = 0; i < 48; ++i) {
            void* p = c.align ? MemoryManager::AllocAligned(c.bytes, c.align, __FILE__, __LINE__, false)
                              : MemoryManager::Alloc(c.bytes, __FILE__, __LINE__, false);
            ASSERT_NE(p, nullptr);
            blocks.push_back(static_cast<char*>(p));
            if (c.bytes >= (1 << 20) && i == 3) break;  // a few large ones are enough
        }
        for (char* p : blocks) {
            EXPECT_TRUE(MemoryManager::IsAllocated(p));
            for (int off : {-32, -16, 16, 32}) EXPECT_FALSE(MemoryManager::IsAllocated(p + off)) << off;
        }
        // Every other block freed: the freed ones are no longer known, their neighbours still are.
        for (size_t i = 0; i < blocks.size(); i += 2) MemoryManager::Free(blocks[i]);
        for (size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(MemoryManager::IsAllocated(blocks[i]), i % 2 == 1) << i;
        for (size_t i = 1; i < blocks.size(); i += 2) {
            if (c.align) {
                MemoryManager::Free(blocks[i]);
                continue;
            }
            // A grown block is known at its new address only.
            char* old = blocks[i];
            void* grown = MemoryManager::Grow(old, c.bytes * 2 + 4096, 0, __FILE__, __LINE__);
            ASSERT_NE(grown, nullptr);
            EXPECT_TRUE(MemoryManager::IsAllocated(grown));
            if (grown != old) {
                EXPECT_FALSE(MemoryManager::IsAllocated(old));
            }
            MemoryManager::Free(grown);
        }
    }
    EXPECT_EQ(MemoryManager::HeadedBlocks(), before);
}

// Headed blocks made on one thread and freed on another leave the records of both right.
TEST(MemoryManagerHeaded, BlocksFreedByAnotherThreadAreForgotten) {
    std::vector<void*> blocks;
    for (int i = 0; i < 256; ++i) {
        // Above the largest pooled size, so the block is headed with the pools on as well.
        void* p = MemoryManager::Alloc(16384 + 16 * i, __FILE__, __LINE__, false);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    }
    std::thread t([&blocks] {
        for (size_t i = 0; i < blocks.size(); i += 2) MemoryManager::Free(blocks[i]);
    });
    t.join();
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(MemoryManager::IsAllocated(blocks[i]), i % 2 == 1) << i;
    for (size_t i = 1; i < blocks.size(); i += 2) MemoryManager::Free(blocks[i]);
}

TEST(MemoryManagerHeaded, SetLengthStoresTheNewBlockAndKeepsTheOldOnFailure) {
    char* p = nullptr;
    ASSERT_NE(MemoryManager::SetLength(&p, 600, __FILE__, __LINE__), nullptr);
    ASSERT_NE(p, nullptr);
    std::strcpy(p, "kept");
    char* const old = p;
    EXPECT_EQ(MemoryManager::SetLength(&p, -16, __FILE__, __LINE__), nullptr);  // near 4 GB: fails
    EXPECT_EQ(p, old);
    EXPECT_STREQ(p, "kept");
    EXPECT_EQ(MemoryManager::SetLength(&p, 0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(p, nullptr);
}

TEST(MemoryManagerHeaded, CEntryPoints) {
    char* s = tw_strdup("pipwright");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "pipwright");
    s = static_cast<char*>(tw_realloc(s, 700));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "pipwright");
    EXPECT_TRUE(AllBytes(s + 10, 690, 0));
    tw_free(s);
    auto* z = static_cast<int*>(tw_calloc(200, sizeof(int)));
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(AllBytes(z, 200 * sizeof(int), 0));
    tw_free(z);
    EXPECT_EQ(tw_calloc(size_t{1} << 31, 4), nullptr);  // count x size overflows 32 bits
}

// ---------------------------------------------------------------------------------------
// Failure reports.

namespace {

std::vector<std::string> g_failures;
void RecordFailure(const char* text, int flag) { g_failures.push_back(std::string(text) + "|" + std::to_string(flag)); }

struct FailureCallbackGuard {
    ~FailureCallbackGuard() { MemoryManager::SetFailureCallback(nullptr); }
};

}  // namespace

TEST(MemoryManagerFailure, CallbackGetsTheDecimalSizeAfterTheUsedLine) {
    FailureCallbackGuard guard;
    g_failures.clear();
    MemoryManager::SetFailureCallback(RecordFailure);
    testing::internal::CaptureStdout();
    EXPECT_EQ(MemoryManager::Alloc(static_cast<int>(0xFFFFFFF0u), __FILE__, __LINE__, true), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_EQ(g_failures[0], "Memory allocation failed: Attempting to allocate 4294967280 bytes\n|1");
    EXPECT_EQ(out.rfind("Total memory used = ", 0), 0u) << out;
}

TEST(MemoryManagerFailure, WithoutCallbackAnImpossibleRequestIsSilentlyNull) {
    g_failures.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(MemoryManager::Alloc(-1, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(-1, 128, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(g_failures.empty());
}

TEST(MemoryManagerFailure, ThrowingNewThrowsAndNothrowNewIsNull) {
    // Sizes the 32-bit manager can never serve.
    const size_t huge = size_t{1} << 40;
    EXPECT_THROW(g_escape = ::operator new(huge), std::bad_alloc);
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
}

TEST(MemoryManagerReport, DumpMemoryPrintsAndReportsTheSameFigure) {
    struct Seen {
        std::string name;
        int64_t value = -1;
    } seen;
    testing::internal::CaptureStdout();
    MemoryManager::DumpMemory(
        [](void* user, const char* name, int64_t value) {
            static_cast<Seen*>(user)->name = name;
            static_cast<Seen*>(user)->value = value;
        },
        &seen);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen.name, "totalUsed");
    char expected[128];
    std::snprintf(expected, sizeof expected, "Total memory used = %lld(0x%08llx) bytes %.2fMB\n",
                  static_cast<long long>(seen.value), static_cast<unsigned long long>(seen.value),
                  static_cast<double>(static_cast<float>(seen.value) / 1024.0f / 1024.0f));
    EXPECT_EQ(out, expected);
}

TEST(MemoryManagerReport, CorruptionFlagOnlyRises) {
    MemoryManager::FlagCorruption(nullptr, 0, 0);
    EXPECT_EQ(MemoryManager::HeapCorruption(), 1);
    MemoryManager::FlagCorruption(nullptr, 0, 0);
    EXPECT_EQ(MemoryManager::HeapCorruption(), 1);
}

// ---------------------------------------------------------------------------------------
// Global operators.

namespace {

// Garbage left in a freed block of the same size must not show through the next new,
// whether the block comes back from a pool or from the C run-time heap.
void ExpectNewStartsZero() {
    struct Case {
        size_t bytes;
    };
    for (const Case& c : {Case{sizeof(int)}, Case{48}, Case{700}, Case{16384}}) {
        SCOPED_TRACE(c.bytes);
        for (int round = 0; round < 4; ++round) {
            auto* a = static_cast<unsigned char*>(::operator new(c.bytes));
            std::memset(a, 0xA5, c.bytes);
            ::operator delete(a);
            auto* b = new unsigned char[c.bytes];  // default-initialised: only the operator zeroes it
            g_escape = b;
            EXPECT_TRUE(AllBytes(b, c.bytes, 0));
            delete[] b;
        }
    }
    int* q = new int;
    *q = 0x5A5A5A5A;
    g_escape = q;
    delete q;
    int* r = new int;
    g_escape = r;
    EXPECT_EQ(ByteAt(r, 0) | ByteAt(r, 1) | ByteAt(r, 2) | ByteAt(r, 3), 0);
    delete r;
}

}  // namespace

TEST(MemoryManagerOperators, NewGoesThroughTheManagerAndStartsZero) {
    int* p = new int;
    g_escape = p;
    EXPECT_TRUE(MemoryManager::IsAllocated(p) || MemoryManager::IsPoolBlock(p));
    delete p;
    ExpectNewStartsZero();
}

TEST(MemoryManagerOperators, ZeroByteNewIsADistinctBlock) {
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
}

TEST(MemoryManagerOperators, AlignedNewIsAlignedAndZero) {
    struct alignas(128) Wide {
        unsigned char bytes[200];
    };
    for (int i = 0; i < 8; ++i) {
        auto* w = new Wide;
        g_escape = w;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 128, 0u);
        EXPECT_TRUE(AllBytes(w, sizeof(Wide), 0));
        std::memset(w, 0xEE, sizeof(Wide));
        delete w;
    }
    void* n = ::operator new(64, std::align_val_t{64}, std::nothrow);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(n) % 64, 0u);
    ::operator delete(n, std::align_val_t{64}, std::nothrow);
}

// ---------------------------------------------------------------------------------------
// Pools. CTest runs every test in a process of its own, so each starts with pools off.

TEST(MemoryManagerPools, IsAllocatedBeforeAndAfterEnablePools) {
    if (MemoryManager::PoolsEnabled()) GTEST_SKIP() << "pools were enabled earlier in this process";
    void* before = MemoryManager::Alloc(16, __FILE__, __LINE__, true);
    EXPECT_TRUE(MemoryManager::IsAllocated(before));
    MemoryManager::EnablePools();
    void* after = MemoryManager::Alloc(16, __FILE__, __LINE__, true);
    // The sanitizer build keeps every block headed so that each one is checked on its own.
    EXPECT_EQ(MemoryManager::IsAllocated(after), kSanitizerBuild);
    EXPECT_EQ(MemoryManager::IsPoolBlock(after), !kSanitizerBuild);
    // A block made before the pools were on is still a headed block and frees as one.
    const int64_t blocks = MemoryManager::HeadedBlocks();
    const int64_t bytes = MemoryManager::HeadedBytes();
    MemoryManager::Free(before);
    EXPECT_EQ(MemoryManager::HeadedBlocks(), blocks - 1);
    EXPECT_EQ(MemoryManager::HeadedBytes(), bytes - 16);
    MemoryManager::Free(after);
}

// One request of each pool's element size, smallest first.
constexpr int kClassSizes[] = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};

class PooledTest : public testing::Test {
protected:
    void SetUp() override {
        if (kSanitizerBuild) GTEST_SKIP() << "the sanitizer build has no pools";
        MemoryManager::EnablePools();
    }
    static unsigned char* A(int size, bool clear = false) {
        return static_cast<unsigned char*>(MemoryManager::Alloc(size, __FILE__, __LINE__, clear));
    }
    static unsigned char* R(void* p, int size) {
        return static_cast<unsigned char*>(MemoryManager::ReAlloc(p, size, __FILE__, __LINE__));
    }
};

TEST_F(PooledTest, SizeClassesAndTheirEdges) {
    struct Case {
        int size;
        int element;  // 0: a headed block
    };
    const Case cases[] = {{1, 8},         {8, 8},         {9, 16},        {16, 16},     {17, 32},
                          {64, 64},       {65, 128},      {200, 256},     {257, 512},   {512, 512},
                          {513, 1024},    {1024, 1024},   {1025, 2048},   {2048, 2048}, {2049, 4096},
                          {4096, 4096},   {4097, 8192},   {8192, 8192},   {8193, 16384}, {16383, 16384},
                          {16384, 16384}, {16385, 0},     {100000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        unsigned char* p = A(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(MemoryManager::IsPoolBlock(p), c.element != 0);
        EXPECT_EQ(MemoryManager::IsAllocated(p), c.element == 0);
        if (c.element) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(c.element), 0u);
            // The old size of a pool block is its element size.
            EXPECT_EQ(R(p, c.element), p);
        }
        MemoryManager::Free(p);
    }
}

TEST_F(PooledTest, ReAllocCountsThePoolElementAsTheOldSize) {
    unsigned char* p = A(16);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xCD, 16);
    unsigned char* q = R(p, 12);  // a new block of the same class; only 12 bytes travel
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_TRUE(AllBytes(q, 12, 0xCD));
    EXPECT_TRUE(AllBytes(q + 12, 4, 0));
    EXPECT_EQ(R(q, 16), q);

    unsigned char* g = A(100);  // a 128-byte block
    std::memset(g, 0xEE, 128);
    unsigned char* grown = R(g, 300);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(AllBytes(grown, 128, 0xEE));
    EXPECT_TRUE(AllBytes(grown + 128, 300 - 128, 0));
    EXPECT_EQ(R(grown, 0), nullptr);
    MemoryManager::Free(q);
}

// Grow gives the block Alloc would give for the new size, pool or headed, with the kept
// bytes (never more than the old block or the new one holds).
TEST_F(PooledTest, GrowTakesTheBlockAllocWouldGive) {
    struct Case {
        int from, to, keep;
        bool pooledAfter;
    };
    const Case cases[] = {{100, 300, 50, true},          {100, 5000, 500, true},        {5000, 200, 5000, true},
                          {300, 16384, 300, true},       {16384, 20000, 16384, false},  {20000, 9000, 20000, true},
                          {20000, 16385, 16385, false},  {700, 1000, 700, true},        {1000, 1500, 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " keeping " << c.keep);
        unsigned char* p = A(c.from);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x3C, static_cast<size_t>(c.from));
        auto* q = static_cast<unsigned char*>(MemoryManager::Grow(p, c.to, c.keep, __FILE__, __LINE__));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(MemoryManager::IsPoolBlock(q), c.pooledAfter);
        EXPECT_TRUE(AllBytes(q, static_cast<size_t>(std::min({c.keep, c.from, c.to})), 0x3C));
        MemoryManager::Free(q);
    }
}

TEST_F(PooledTest, FreedBlocksComeBackLastInFirstOutAndClearZeroesTheElement) {
    unsigned char* a = A(40);
    unsigned char* b = A(40);
    std::memset(a, 0xFF, 64);
    MemoryManager::Free(b);
    MemoryManager::Free(a);
    EXPECT_EQ(A(40, true), a);
    EXPECT_TRUE(AllBytes(a, 64, 0));
    EXPECT_EQ(A(40), b);
    MemoryManager::Free(a);
    MemoryManager::Free(b);
}

TEST_F(PooledTest, EveryClassGivesBackItsLatestFreedBlockFirst) {
    // Frees of several classes interleaved: each class still answers last in, first out.
    // Plain arrays, and no checks until the end: the test framework allocates too.
    constexpr int kSizes[] = {8, 16, 24, 64, 100, 256, 512, 700, 2048, 3000, 8000, 16384};
    constexpr size_t kCount = std::size(kSizes);
    void* first[kCount];
    void* second[kCount];
    void* again[kCount][2];
    for (size_t i = 0; i < kCount; ++i) first[i] = A(kSizes[i]);
    for (size_t i = 0; i < kCount; ++i) second[i] = A(kSizes[i]);
    for (size_t i = 0; i < kCount; ++i) MemoryManager::Free(first[i]);
    for (size_t i = kCount; i-- > 0;) MemoryManager::Free(second[i]);
    for (size_t i = 0; i < kCount; ++i) {
        again[i][0] = A(kSizes[i]);
        again[i][1] = A(kSizes[i]);
    }
    for (size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(kSizes[i]);
        EXPECT_EQ(again[i][0], second[i]);
        EXPECT_EQ(again[i][1], first[i]);
        MemoryManager::Free(again[i][0]);
        MemoryManager::Free(again[i][1]);
    }
}

TEST_F(PooledTest, FreesAlternatingBetweenPagesComeBackInReverse) {
    // More 8-byte blocks than one page holds, so two pages far apart are in use; blocks of
    // both are freed in turn, and the allocations answer them newest first.
    std::vector<void*> blocks;
    blocks.reserve(16400);
    for (int i = 0; i < 16400; ++i) blocks.push_back(A(8));
    auto far = [&](void* a, void* b) {
        const auto d = reinterpret_cast<intptr_t>(a) - reinterpret_cast<intptr_t>(b);
        return d > (1 << 17) || d < -(1 << 17);
    };
    size_t other = 1;
    while (other < blocks.size() && !far(blocks[0], blocks[other])) ++other;
    ASSERT_LT(other + 2, blocks.size());
    // The first free into a page is the first this thread sees of it; the second page's
    // first free comes after the first page has been seen.
    void* const order[] = {blocks[0], blocks[1], blocks[other], blocks[2], blocks[other + 1]};
    void* back[std::size(order)];
    for (void* p : order) MemoryManager::Free(p);
    for (void*& p : back) p = A(8);
    for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(back[i], order[std::size(order) - 1 - i]) << i;
    for (void* p : blocks) MemoryManager::Free(p);
}

TEST_F(PooledTest, GetPoolBytesCountsFreeBlocksOfEveryThread) {
    // Every class has a page and this thread a cache before the count is taken.
    for (int size : kClassSizes) MemoryManager::Free(A(size));
    const uint64_t start = MemoryManager::GetPoolBytes();
    unsigned char* p = A(32);
    EXPECT_EQ(MemoryManager::GetPoolBytes(), start - 32);
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::GetPoolBytes(), start);
    // Another thread takes blocks into its own cache and hands them back when it ends.
    std::thread t([] {
        std::vector<void*> blocks;
        for (int i = 0; i < 10; ++i) blocks.push_back(A(32));
        for (void* b : blocks) MemoryManager::Free(b);
    });
    t.join();
    EXPECT_EQ(static_cast<int64_t>(MemoryManager::GetPoolBytes() - start), 0);
}

TEST_F(PooledTest, BlocksFreedByAnotherThreadAreCountedAndReused) {
    for (int size : kClassSizes) MemoryManager::Free(A(size));
    struct Case {
        int size, element;
    };
    for (const Case& c : {Case{64, 64}, Case{3000, 4096}}) {
        SCOPED_TRACE(c.size);
        std::vector<void*> blocks;
        for (int i = 0; i < 100; ++i) blocks.push_back(A(c.size));
        const uint64_t start = MemoryManager::GetPoolBytes();
        // This thread never allocates: its frees still land somewhere that is counted, and
        // everything comes back when it ends.
        std::thread t([&blocks] {
            for (void* b : blocks) MemoryManager::Free(b);
        });
        t.join();
        EXPECT_EQ(MemoryManager::GetPoolBytes(), start + 100u * static_cast<uint64_t>(c.element));
        for (void*& b : blocks) {
            b = A(c.size);
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(MemoryManager::IsPoolBlock(b));
        }
        EXPECT_EQ(MemoryManager::GetPoolBytes(), start);
        for (void* b : blocks) MemoryManager::Free(b);
    }
}

TEST_F(PooledTest, NewStartsZeroFromAPool) {
    int* p = new int;
    g_escape = p;
    EXPECT_TRUE(MemoryManager::IsPoolBlock(p));
    delete p;
    ExpectNewStartsZero();
}

TEST_F(PooledTest, ForeignBlockFreedAfterPoolsAreOn) {
    void* p = std::malloc(24);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(MemoryManager::IsPoolBlock(p));
    MemoryManager::Free(p);
}

// ---------------------------------------------------------------------------------------
// Several threads at once: each keeps a window of live blocks filled with its own mark,
// checks the mark before freeing, and hands some blocks to the others to free.

namespace {

constexpr int kWorkSizes[] = {1, 8, 12, 24, 60, 100, 200, 300, 512, 513, 700, 3000, 16384};

// Returns the number of damaged or missing blocks seen by all threads.
int RunMixedWorkload(int threadCount, int rounds) {
    std::mutex handedLock;
    std::vector<std::pair<unsigned char*, unsigned char>> handed;  // block, its mark
    std::vector<int> failures(static_cast<size_t>(threadCount), 0);
    auto freeChecked = [](unsigned char* q, unsigned char mark, int& fails) {
        // The mark fills at least the first byte whatever the size was.
        if (ByteAt(q, 0) != mark) ++fails;
        MemoryManager::Free(q);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            int& fails = failures[static_cast<size_t>(t)];
            const auto mark = static_cast<unsigned char>(0x10 + t);
            std::vector<std::pair<unsigned char*, int>> live;
            unsigned seed = 1234u + static_cast<unsigned>(t);
            for (int i = 0; i < rounds; ++i) {
                seed = seed * 1103515245u + 12345u;
                const int size = kWorkSizes[(seed >> 16) % std::size(kWorkSizes)];
                auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(size, __FILE__, __LINE__, (i & 1) != 0));
                if (!p) {
                    ++fails;
                    continue;
                }
                std::memset(p, mark, static_cast<size_t>(size));
                live.emplace_back(p, size);
                if (live.size() > 64 || (seed & 0x300) == 0) {
                    const size_t k = (seed >> 8) % live.size();
                    auto [q, n] = live[k];
                    if (!AllBytes(q, static_cast<size_t>(n), mark)) ++fails;
                    live[k] = live.back();
                    live.pop_back();
                    std::lock_guard<std::mutex> g(handedLock);
                    if ((seed & 7) == 0) {
                        handed.emplace_back(q, mark);
                        continue;
                    }
                    MemoryManager::Free(q);
                }
                std::pair<unsigned char*, unsigned char> other{nullptr, 0};
                {
                    std::lock_guard<std::mutex> g(handedLock);
                    if (!handed.empty()) {
                        other = handed.back();
                        handed.pop_back();
                    }
                }
                if (other.first) freeChecked(other.first, other.second, fails);
            }
            for (auto [q, n] : live) {
                if (!AllBytes(q, static_cast<size_t>(n), mark)) ++fails;
                MemoryManager::Free(q);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    int total = 0;
    for (auto [q, mark] : handed) freeChecked(q, mark, total);
    for (int f : failures) total += f;
    return total;
}

}  // namespace

TEST(MemoryManagerThreads, HeadedBlocksFromManyThreadsBalanceTheAccounting) {
    // Pools stay off in this process: every block is a headed block.
    if (MemoryManager::PoolsEnabled()) GTEST_SKIP() << "pools were enabled earlier in this process";
    const int64_t bytes = MemoryManager::HeadedBytes();
    const int64_t blocks = MemoryManager::HeadedBlocks();
    EXPECT_EQ(RunMixedWorkload(4, 20000), 0);
    EXPECT_EQ(MemoryManager::HeadedBytes(), bytes);
    EXPECT_EQ(MemoryManager::HeadedBlocks(), blocks);
}

TEST_F(PooledTest, MixedSizesFromManyThreadsReturnEveryBlock) {
    // Enough free blocks of every class that the workload never needs a new page; then the
    // headed accounting and the free pool bytes must both come back to where they started.
    std::vector<void*> warm;
    for (int size : {8, 16, 32, 64, 128, 256})
        for (int i = 0; i < 2500; ++i) warm.push_back(A(size));
    for (int size : {512, 1024, 4096})
        for (int i = 0; i < 1000; ++i) warm.push_back(A(size));
    for (int i = 0; i < 500; ++i) warm.push_back(A(16384));
    for (void* p : warm) MemoryManager::Free(p);
    std::vector<void*>().swap(warm);

    const int64_t bytes = MemoryManager::HeadedBytes();
    const int64_t blocks = MemoryManager::HeadedBlocks();
    const uint64_t poolBytes = MemoryManager::GetPoolBytes();
    EXPECT_EQ(RunMixedWorkload(4, 20000), 0);
    EXPECT_EQ(MemoryManager::HeadedBytes(), bytes);
    EXPECT_EQ(MemoryManager::HeadedBlocks(), blocks);
    EXPECT_EQ(static_cast<int64_t>(MemoryManager::GetPoolBytes() - poolBytes), 0);
}
