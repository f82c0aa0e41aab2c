// The memory manager's count of allocations per thread, for tests of code that must not
// allocate in its steady state (the mixer's blocks).
// Owns nothing; the counter lives in memory_manager.cpp.
// Invariant: the count only grows. It counts every request that reaches the manager's shared
// paths (a heap block, a pool refill, a grown block); with the pools off, as in the test
// programs and the sanitizer builds, that is every allocation, operator new included. A hit
// in a thread's own pool cache is not counted.
// Threads: each thread reads its own count.
#pragma once

#include <cstdint>

uint64_t MemoryManager_ThreadAllocCount();
