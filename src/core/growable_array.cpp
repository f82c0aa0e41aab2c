#include "core/growable_array.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"

namespace {

// Texts may point into the loaded game data file image, which must be left alone; heap
// copies may be headed blocks or, once the pools are on, pool blocks (which IsAllocated
// does not count, so testing it alone would leak every short copy). Every block of the
// memory manager is at least 8-byte aligned, so an unaligned text is never one, and its
// header is not peeked at.
bool OwnedByMemoryManager(const void* text) {
    if (reinterpret_cast<uintptr_t>(text) & 7u) return false;
    return MemoryManager::IsPoolBlock(text) || MemoryManager::IsAllocated(text);
}

}  // namespace

bool GrowableArray_Resize(void** block, int oldLength, int newLength, size_t elementSize, EArrayRelease release) {
    if (newLength == 0) {
        auto* bytes = static_cast<unsigned char*>(*block);
        if (bytes && release != EArrayRelease::None) {
            for (int i = 0; i < oldLength; ++i) {
                // Elements are pointers of any type: read them bytewise rather than through void**.
                void* element;
                std::memcpy(&element, bytes + static_cast<size_t>(i) * sizeof(void*), sizeof element);
                if (!element) continue;
                if (release == EArrayRelease::FreeHeapTexts && !OwnedByMemoryManager(element)) continue;
                MemoryManager::Free(element);
                std::memset(bytes + static_cast<size_t>(i) * sizeof(void*), 0, sizeof(void*));
            }
        }
        MemoryManager::Free(*block);
        *block = nullptr;
        return true;
    }
    if (newLength < 0 || static_cast<size_t>(newLength) > INT_MAX / elementSize) return false;
    if (!MemoryManager::SetLength(block, static_cast<int>(static_cast<size_t>(newLength) * elementSize), __FILE__,
                                  __LINE__))
        return false;
    if (newLength > oldLength) {
        std::memset(static_cast<unsigned char*>(*block) + static_cast<size_t>(oldLength) * elementSize, 0,
                    static_cast<size_t>(newLength - oldLength) * elementSize);
    }
    return true;
}
