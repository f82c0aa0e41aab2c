#include "core/bucket.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/console.h"

namespace {

std::atomic<int64_t> s_verifiedBlocks{0};

}  // namespace

int64_t CBucketBase::VerifiedBlocks() { return s_verifiedBlocks.load(std::memory_order_relaxed); }

void CBucketBase::CountVerified(int blocks) { s_verifiedBlocks.fetch_add(blocks, std::memory_order_relaxed); }

void CBucketBase::StopOnCorruptFreeList(const void* block, int pageBytes, int size, int flag) {
    MemoryManager::FlagCorruption(block, pageBytes, size);
    // A free list that points outside its pages will hand out memory that someone else owns;
    // carrying on would only move the damage somewhere harder to find, so the process ends
    // here, with the text on the error console and in the fatal message box.
    char text[256];
    std::snprintf(text, sizeof text, "Heap corruption: free block %p of a %d-byte pool (flag %d) lies in none of its pages\n",
                  block, size, flag);
    g_ErrorConsole->Output("%s", text);
    Common_ShowMessage(text);
    std::abort();
}
