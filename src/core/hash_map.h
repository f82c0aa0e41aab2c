// CHashMap: open-addressing hash map with Robin Hood displacement, one class per key and
// value type. Keys are 32-bit (or narrower) integers, 64-bit integers, pointers or
// NUL-terminated texts (char* / const char*; the map stores the pointer, the owner keeps the
// text alive). Values must be trivially copyable: cells are moved with plain copies.
// Owns: the cell array (from the memory manager), count, mask and grow threshold.
// Invariants:
//  - capacity is a power of two; a cell is empty exactly when its stored hash is 0. A live
//    cell stores its key's 31-bit hash with bit 31 set as the occupancy mark, so no key, not
//    even one whose 31-bit hash is 0, can read as an empty cell.
//  - Robin Hood order: walking from a key's home cell (hash & mask) to the key, every
//    resident is at least as far from its own home as the walk is from the key's home; a
//    lookup therefore stops as soon as its distance passes a resident's.
//  - lookups compare the full key after the stored hash, so keys whose hashes agree never
//    share an entry.
// Threads: none inside; the owner serialises every use.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/memory_manager.h"

// 31-bit hashes of the key kinds; the map masks them with 0x7FFFFFFF.
inline uint32_t CHashMap_HashInt32(uint32_t key) { return key * 0x9E3779B1u + 1u; }
inline uint32_t CHashMap_HashInt64(uint64_t key) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C55ull) >> 32) + 1u;
}
inline uint32_t CHashMap_HashPointer(const void* key) {
    // Blocks are at least 64-byte apart in practice, so the low six bits carry nothing.
    const int64_t shifted = static_cast<int64_t>(reinterpret_cast<intptr_t>(key)) >> 6;
    return static_cast<uint32_t>(static_cast<uint64_t>(shifted) * 7u) + 1u;
}
// MurmurHash3 (x86, 32-bit, seed 0) of the bytes before the terminator (Hash_String);
// a null text hashes as the empty one.
uint32_t CHashMap_HashText(const char* key);

template <typename K>
struct CHashMapKey;

template <typename K>
    requires(std::is_integral_v<K> && sizeof(K) <= 4)
struct CHashMapKey<K> {
    static uint32_t Hash(K key) { return CHashMap_HashInt32(static_cast<uint32_t>(key)); }
    static bool Equal(K a, K b) { return a == b; }
};

template <typename K>
    requires(std::is_integral_v<K> && sizeof(K) == 8)
struct CHashMapKey<K> {
    static uint32_t Hash(K key) { return CHashMap_HashInt64(static_cast<uint64_t>(key)); }
    static bool Equal(K a, K b) { return a == b; }
};

template <typename T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char>)
struct CHashMapKey<T*> {
    static uint32_t Hash(T* key) { return CHashMap_HashPointer(key); }
    static bool Equal(T* a, T* b) { return a == b; }
};

template <typename T>
    requires(std::is_same_v<std::remove_cv_t<T>, char>)
struct CHashMapKey<T*> {
    static uint32_t Hash(T* key) { return CHashMap_HashText(key); }
    static bool Equal(T* a, T* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }
};

template <typename K, typename V>
class CHashMap {
public:
    // Cell layout: value, key, stored hash.
    struct Element {
        V v;
        K k;
        uint32_t hash;
    };
    // Called on the cell that an insertion replaces or a removal takes out, before it
    // changes; owners free the old value here.
    using ElementCallback = void (*)(K* key, Element* cell);

    static constexpr uint32_t kLiveBit = 0x80000000u;
    static constexpr int kMaxCapacity = 1 << 30;

    explicit CHashMap(int initialCapacity = 8, ElementCallback callback = nullptr) : m_callback(callback) {
        int capacity = 8;
        while (capacity < initialCapacity && capacity < kMaxCapacity) capacity <<= 1;
        Allocate(capacity);
    }
    ~CHashMap() { MemoryManager::Free(m_cells); }
    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    void SetElementCallback(ElementCallback callback) { m_callback = callback; }

    int Count() const { return m_count; }
    int Capacity() const { return m_capacity; }
    int GrowThreshold() const { return m_growThreshold; }

    // Raw cells for walking the map in index order: 0 .. Capacity() - 1, skipping the
    // cells for which IsLive is false.
    Element* Cell(int index) { return &m_cells[index]; }
    const Element* Cell(int index) const { return &m_cells[index]; }
    bool IsLive(int index) const { return m_cells[index].hash != 0; }

    Element* Find(K key) {
        const int index = FindIndex(key);
        return index < 0 ? nullptr : &m_cells[index];
    }
    const Element* Find(K key) const { return const_cast<CHashMap*>(this)->Find(key); }

    // Cell index of the key, -1 when absent.
    int FindIndex(K key) const {
        if (!m_cells) return -1;
        const uint32_t stored = StoredHash(key);
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        uint32_t index = stored & mask;
        // The home cell is taken apart from the walk: half of all misses end at an empty
        // home, and testing that straight off the load is measurably faster than going
        // through the distance. An empty cell never matches (live hashes carry kLiveBit).
        const Element* cell = &m_cells[index];
        if (cell->hash == stored && Traits::Equal(cell->k, key)) return static_cast<int>(index);
        if (cell->hash == 0) return -1;
        for (int d = 1;; ++d) {
            index = (index + 1) & mask;
            cell = &m_cells[index];
            if (cell->hash == stored && Traits::Equal(cell->k, key)) return static_cast<int>(index);
            if (d > Distance(index, cell->hash, mask)) return -1;
        }
    }

    // Adds the key, or replaces the value and key of an existing equal key. False only
    // when the table is full and could not grow.
    bool Insert(K key, V value) {
        if (m_count > m_growThreshold || !m_cells) {
            if (!Grow() && (!m_cells || m_count >= m_capacity)) {
                // No free cell: only a replacement can still go in.
                Element* cell = Find(key);
                if (!cell) return false;
                Replace(cell, key, value);
                return true;
            }
        }
        Element entry{value, key, StoredHash(key)};
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        uint32_t index = entry.hash & mask;
        if (m_cells[index].hash == 0) {  // the common case, tested straight off the load
            m_cells[index] = entry;
            ++m_count;
            return true;
        }
        int d = 0;
        bool carrying = false;  // the entry in hand is a displaced resident, not the new key
        for (;;) {
            Element& cell = m_cells[index];
            const int r = Distance(index, cell.hash, mask);
            if (r < d) {
                if (cell.hash == 0) {
                    cell = entry;
                    ++m_count;
                    return true;
                }
                Element resident = cell;
                cell = entry;
                entry = resident;
                d = r;
                carrying = true;
            } else if (!carrying && r == d && cell.hash == entry.hash && Traits::Equal(cell.k, key)) {
                Replace(&cell, key, value);
                return true;
            }
            index = (index + 1) & mask;
            ++d;
        }
    }

    // Takes the key's entry out; false when absent.
    bool Remove(K key) {
        const int found = FindIndex(key);
        if (found < 0) return false;
        uint32_t index = static_cast<uint32_t>(found);
        if (m_callback) m_callback(&m_cells[index].k, &m_cells[index]);
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        for (;;) {
            const uint32_t next = (index + 1) & mask;
            const Element& cell = m_cells[next];
            if (Distance(next, cell.hash, mask) <= 0) break;  // empty, or already home
            m_cells[index] = cell;
            index = next;
        }
        m_cells[index].hash = 0;
        --m_count;
        return true;
    }

    // Empties every cell in place, keeping the cell array (no element callback: the owner has
    // dealt with the values while walking the cells).
    void Clear() {
        for (int i = 0; i < m_capacity; ++i) m_cells[i].hash = 0;
        m_count = 0;
    }

    // Gives memory back after many removals: when less than a quarter is used, rebuilds at
    // the smallest power of two (at least 8) not below count * 5/3.
    void Shrink() {
        if (!m_cells || m_count * 4 >= m_capacity) return;
        const int want = static_cast<int>(m_count * 1.6666666);
        int capacity = 8;
        if (want >= 9) {
            capacity = 16;
            while (capacity < want) capacity <<= 1;
        }
        if (capacity <= m_capacity) Rebuild(capacity);
    }

private:
    using Traits = CHashMapKey<K>;
    static_assert(std::is_trivially_copyable_v<V>, "CHashMap values are moved with plain copies");

    static uint32_t StoredHash(K key) { return Traits::Hash(key) | kLiveBit; }
    // How far the resident of a cell is from its home cell; -1 for an empty cell, so one
    // comparison both ends a walk at a gap and applies the Robin Hood order.
    // Written without a conditional so the compiler cannot turn it into a second
    // unpredictable branch beside the caller's (it measurably slows misses).
    static int Distance(uint32_t index, uint32_t hash, uint32_t mask) {
        return static_cast<int>((index - hash) & mask) | -static_cast<int>(hash == 0);
    }
    static int ThresholdOf(int capacity) { return static_cast<int>(static_cast<float>(capacity) * 0.6f); }

    void Replace(Element* cell, K key, V value) {
        if (m_callback) m_callback(&cell->k, cell);
        cell->v = value;
        cell->k = key;
    }

    bool Allocate(int capacity) {
        if (static_cast<int64_t>(capacity) * static_cast<int64_t>(sizeof(Element)) > 0x7FFFFFFF) return false;
        auto* cells = static_cast<Element*>(
            MemoryManager::Alloc(capacity * static_cast<int>(sizeof(Element)), __FILE__, __LINE__, true));
        if (!cells) return false;
        m_cells = cells;
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_growThreshold = ThresholdOf(capacity);
        return true;
    }

    bool Grow() {
        if (!m_cells) return Allocate(m_capacity > 0 ? m_capacity : 8);
        if (m_capacity >= kMaxCapacity) return false;
        return Rebuild(m_capacity * 2);
    }

    // Moves every live cell, in old index order, into a cleared table of the new capacity.
    bool Rebuild(int capacity) {
        Element* old = m_cells;
        const int oldCapacity = m_capacity;
        if (!Allocate(capacity)) return false;
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        for (int i = 0; i < oldCapacity; ++i) {
            if (old[i].hash == 0) continue;
            Element entry = old[i];
            uint32_t index = entry.hash & mask;
            if (m_cells[index].hash == 0) {
                m_cells[index] = entry;
                continue;
            }
            int d = 0;
            for (;;) {
                Element& cell = m_cells[index];
                const int r = Distance(index, cell.hash, mask);
                if (r < d) {
                    if (cell.hash == 0) {
                        cell = entry;
                        break;
                    }
                    Element resident = cell;
                    cell = entry;
                    entry = resident;
                    d = r;
                }
                index = (index + 1) & mask;
                ++d;
            }
        }
        MemoryManager::Free(old);
        return true;
    }

    Element* m_cells = nullptr;
    int m_capacity = 0;
    int m_count = 0;
    int m_mask = -1;
    int m_growThreshold = 0;
    ElementCallback m_callback = nullptr;
};
