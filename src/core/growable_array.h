// Growable arrays: {length, element block}, where the length is both the element count and
// the allocated size. Four kinds differ only in what emptying the array does to elements:
//   cARRAY_CLASS<T>           T* elements owning their blocks: MemoryManager::Free each one
//                             (no destructor runs; owners release contents first);
//   cARRAY_CLASS_NO_DELETE<T> T* elements owned elsewhere: left alone;
//   cARRAY_MEMORY<T>          T* texts that may point into the loaded game data file: only
//                             the ones the memory manager owns (headed or pool blocks) are
//                             freed;
//   cARRAY_STRUCTURE<T>       plain structures stored in place: nothing to free.
// Owns: the element block (memory manager), and the elements as listed above.
// Invariants: the block is null exactly when the length is 0; elements past an old length
// read zero after growing. Shrinking to a non-zero length drops the tail elements without
// freeing them (owners take them out first).
// Threads: none inside; the owner serialises every use.
#pragma once

#include <cstddef>
#include <type_traits>

enum class EArrayRelease { FreeElements, FreeHeapTexts, None };

// Resizes *block from oldLength to newLength elements of elementSize bytes, releasing the
// elements first when newLength is 0. False when the block could not be resized.
bool GrowableArray_Resize(void** block, int oldLength, int newLength, size_t elementSize, EArrayRelease release);

template <typename E, EArrayRelease Release>
class TGrowableArray {
public:
    static_assert(std::is_trivially_copyable_v<E>, "array elements are moved with plain copies");
    static_assert(Release == EArrayRelease::None || std::is_pointer_v<E>, "only pointer elements are released");

    explicit TGrowableArray(int length = 0) { SetLength(length); }
    ~TGrowableArray() { SetLength(0); }
    TGrowableArray(const TGrowableArray&) = delete;
    TGrowableArray& operator=(const TGrowableArray&) = delete;

    // Grows (new elements zero) or shrinks to n elements; 0 empties the array and releases
    // elements as the kind says. False when memory runs out (the array is unchanged).
    bool SetLength(int n) {
        if (n < 0) n = 0;
        if (n == m_length) return true;
        void* block = m_elements;
        if (!GrowableArray_Resize(&block, m_length, n, sizeof(E), Release)) return false;
        m_elements = static_cast<E*>(block);
        m_length = n;
        return true;
    }

    int GetLength() const { return m_length; }
    E* Data() const { return m_elements; }
    E& operator[](int index) { return m_elements[index]; }
    const E& operator[](int index) const { return m_elements[index]; }

private:
    int m_length = 0;
    E* m_elements = nullptr;
};

template <typename T>
using cARRAY_CLASS = TGrowableArray<T*, EArrayRelease::FreeElements>;
template <typename T>
using cARRAY_CLASS_NO_DELETE = TGrowableArray<T*, EArrayRelease::None>;
template <typename T = char>
using cARRAY_MEMORY = TGrowableArray<T*, EArrayRelease::FreeHeapTexts>;
template <typename T>
using cARRAY_STRUCTURE = TGrowableArray<T, EArrayRelease::None>;
