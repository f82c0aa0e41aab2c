#include "core/global_objects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/random.h"

namespace {

std::string g_Log;

class GlobalObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalObjects_DestroyAll();
        g_Log.clear();
    }
    void TearDown() override { GlobalObjects_DestroyAll(); }
};

TEST_F(GlobalObjectsTest, ConstructInOrderDestroyInReverse) {
    // Registered out of order; equal orders keep their registration order.
    ASSERT_TRUE(GlobalObjects_Register(20, "c", [] { g_Log += "+c"; }, [] { g_Log += "-c"; }));
    ASSERT_TRUE(GlobalObjects_Register(3, "a", [] { g_Log += "+a"; }, [] { g_Log += "-a"; }));
    ASSERT_TRUE(GlobalObjects_Register(20, "d", [] { g_Log += "+d"; }, nullptr));
    ASSERT_TRUE(GlobalObjects_Register(7, "b", nullptr, [] { g_Log += "-b"; }));
    EXPECT_EQ(GlobalObjects_RegisteredCount(), 4);

    GlobalObjects_ConstructAll();
    EXPECT_TRUE(GlobalObjects_Constructed());
    EXPECT_EQ(g_Log, "+a+c+d");
    GlobalObjects_ConstructAll();  // a second call builds nothing again
    EXPECT_EQ(g_Log, "+a+c+d");

    GlobalObjects_DestroyAll();
    EXPECT_EQ(g_Log, "+a+c+d-c-b-a");
    GlobalObjects_DestroyAll();  // each exit step runs once
    EXPECT_EQ(g_Log, "+a+c+d-c-b-a");
    EXPECT_FALSE(GlobalObjects_Constructed());
    EXPECT_EQ(GlobalObjects_RegisteredCount(), 0);
}

TEST_F(GlobalObjectsTest, RegistrationIsRefusedOnceConstructionBegan) {
    ASSERT_TRUE(GlobalObjects_Register(1, "first", [] {
        // A step that tries to add another while the list runs is refused, not run half-way.
        g_Log += GlobalObjects_Register(2, "late", [] { g_Log += "+late"; }, nullptr) ? "accepted" : "refused";
    }, nullptr));
    EXPECT_FALSE(GlobalObjects_Register(5, "first", nullptr, nullptr));  // same name twice
    EXPECT_FALSE(GlobalObjects_Register(5, nullptr, nullptr, nullptr));
    GlobalObjects_ConstructAll();
    EXPECT_EQ(g_Log, "refused");
    EXPECT_FALSE(GlobalObjects_Register(9, "after", nullptr, nullptr));
}

TEST_F(GlobalObjectsTest, DestroyWithoutConstructRunsNothing) {
    ASSERT_TRUE(GlobalObjects_Register(1, "x", nullptr, [] { g_Log += "-x"; }));
    GlobalObjects_DestroyAll();
    EXPECT_EQ(g_Log, "");
    EXPECT_EQ(GlobalObjects_RegisteredCount(), 0);
}

// A global that the engine's own shut-down may already have emptied.
char* g_Block = nullptr;

TEST_F(GlobalObjectsTest, ExitStepFindingItsObjectEmptiedIsHarmless) {
    ASSERT_TRUE(GlobalObjects_Register(
        1, "block", [] { g_Block = static_cast<char*>(PW_ALLOC(64, true)); },
        [] {
            MemoryManager::Free(g_Block);
            g_Block = nullptr;
        }));
    GlobalObjects_ConstructAll();
    ASSERT_NE(g_Block, nullptr);
    // The subsystem's shut-down frees it first ...
    MemoryManager::Free(g_Block);
    g_Block = nullptr;
    // ... and the exit step then frees null.
    GlobalObjects_DestroyAll();
    EXPECT_EQ(g_Block, nullptr);
}

TEST_F(GlobalObjectsTest, BlocksMadeBeforePoolsAreEnabledCanBeFreedAfter) {
    // Pools stay enabled for the rest of a process, so this runs in a child of its own.
    EXPECT_EXIT(
        {
            GlobalObjects_Register(1, "early", [] { g_Block = static_cast<char*>(PW_ALLOC(100, true)); },
                                   [] {
                                       MemoryManager::Free(g_Block);
                                       g_Block = nullptr;
                                   });
            GlobalObjects_ConstructAll();
            bool headed = MemoryManager::IsAllocated(g_Block);
            int64_t before = MemoryManager::HeadedBlocks();
            MemoryManager::EnablePools();
            GlobalObjects_DestroyAll();
            std::_Exit(headed && MemoryManager::HeadedBlocks() == before - 1 && g_Block == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GlobalObjectsTest, FoundationSteps) {
    // A state some earlier draw has moved, with a seed of its own.
    Random_SetSeed(1234);
    Random_NextU32();
    Foundation_RegisterGlobals();
    EXPECT_EQ(GlobalObjects_RegisteredCount(), 2);
    GlobalObjects_ConstructAll();
    // The random state is the one seed 0 gives, and the stored seed is left alone.
    EXPECT_EQ(g_RandomState.seed, 1234u);
    RandomState built = g_RandomState;
    Random_SetSeed(0);
    EXPECT_EQ(std::memcmp(built.state, g_RandomState.state, sizeof built.state), 0);
    EXPECT_EQ(built.index, 0);
    EXPECT_EQ(built.state[0], 38u);
    // The consoles' exit step drops their output targets.
    Console_SetOutputDebugString(true);
    GlobalObjects_DestroyAll();
    EXPECT_FALSE(Console_OutputDebugString());
}

}  // namespace
