// Track paths and the maps keyed by them: the track-path stack (the serials of the objects
// on the path being evaluated or drawn: the sequence, each track entered, and per nested
// sequence its keyframe, key and sequence), TrackPath (a copy of that stack, the ids from a
// sequence's top level down to one track, through nested sequences), its hash and equality,
// and TrackPathMap, the
// open-addressing map with Robin Hood displacement that a sequence instance keeps its
// per-track audio and instance state in.
// Owns: a map owns its slot array and one copy of every stored key's id array.
// Invariant: a slot is empty exactly when its stored hash is 0; a live slot stores the
// path's 31-bit hash with bit 31 set, and every resident is at least as far from its home
// slot as any walk that passes it. The count never exceeds 0.6 of the capacity after an
// insertion (the map doubles first). Main thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"

struct TrackPath {
    int32_t count = 0;
    int32_t* ids = nullptr;
};

// ---- the track-path stack (global; every push has its pop on every path out) ----------------
void SequenceTrackPath_Push(uint32_t serial);
// Drops the top entry; nothing on an empty stack.
void SequenceTrackPath_Pop();
int32_t SequenceTrackPath_Count();
// True when the serial is on the stack (a sequence being entered again would nest itself).
bool SequenceTrackPath_Contains(uint32_t serial);
// The stack as a path over its own entries (valid until the next push or pop).
TrackPath SequenceTrackPath_Current();
// Empties the stack (a new game, or a test).
void SequenceTrackPath_Clear();

// Pushes on construction and pops as many on destruction, so an exception thrown by a script
// called below leaves the stack as it was.
class TrackPathScope {
public:
    TrackPathScope() = default;
    explicit TrackPathScope(uint32_t serial) { Push(serial); }
    ~TrackPathScope() {
        for (; m_pushed > 0; --m_pushed) SequenceTrackPath_Pop();
    }
    TrackPathScope(const TrackPathScope&) = delete;
    TrackPathScope& operator=(const TrackPathScope&) = delete;
    void Push(uint32_t serial) {
        SequenceTrackPath_Push(serial);
        ++m_pushed;
    }

private:
    int m_pushed = 0;
};

// XOR over the ids of ((a << (31 - s)) | (a >> s)), s = (i + 7) mod 32, unsigned 32-bit.
uint32_t TrackPath_Hash(const TrackPath& path);
bool TrackPath_Equal(const TrackPath& a, const TrackPath& b);
// A copy of the ids in a new block (null for an empty path or a failed allocation).
int32_t* TrackPath_CopyIds(const TrackPath& path);

template <typename V>
class TrackPathMap {
public:
    struct Slot {
        V value;
        TrackPath key;
        uint32_t hash;
    };
    using ElementCallback = void (*)(Slot* slot);

    explicit TrackPathMap(int capacity = 8) { Allocate(capacity < 1 ? 1 : capacity); }
    ~TrackPathMap() { Clear(true); }
    TrackPathMap(const TrackPathMap&) = delete;
    TrackPathMap& operator=(const TrackPathMap&) = delete;

    void SetElementCallback(ElementCallback cb) { m_callback = cb; }
    int Count() const { return m_count; }
    int Capacity() const { return m_capacity; }
    Slot* SlotAt(int i) { return &m_slots[i]; }
    bool IsLive(int i) const { return m_slots && m_slots[i].hash != 0; }

    V* Find(const TrackPath& key) {
        const int i = FindIndex(key);
        return i < 0 ? nullptr : &m_slots[i].value;
    }
    int FindIndex(const TrackPath& key) const {
        if (!m_slots) return -1;
        const uint32_t h = Stored(key);
        const uint32_t mask = static_cast<uint32_t>(m_capacity - 1);
        uint32_t i = h & mask;
        for (int d = 0;; ++d) {
            const Slot& s = m_slots[i];
            if (s.hash == 0) return -1;
            if (s.hash == h && TrackPath_Equal(s.key, key)) return static_cast<int>(i);
            if (d > Distance(i, s.hash)) return -1;
            i = (i + 1) & mask;
        }
    }
    // Inserts or replaces; false when memory fails (the map is unchanged then).
    bool Insert(const TrackPath& key, const V& value) {
        const int found = FindIndex(key);
        if (found >= 0) {
            if (m_callback) m_callback(&m_slots[found]);
            m_slots[found].value = value;
            return true;
        }
        if ((m_count + 1) * 10 > m_capacity * 6 && !Grow()) return false;
        Slot entry{value, TrackPath{key.count, TrackPath_CopyIds(key)}, Stored(key)};
        if (key.count > 0 && !entry.key.ids) return false;
        Place(entry);
        ++m_count;
        return true;
    }
    bool Remove(const TrackPath& key) {
        const int i = FindIndex(key);
        if (i < 0) return false;
        RemoveAt(i);
        return true;
    }
    // Calls the element callback for the slot, frees its id array, then moves following
    // entries back while they are displaced from their home slot.
    void RemoveAt(int slot) {
        if (m_callback) m_callback(&m_slots[slot]);
        MemoryManager::Free(m_slots[slot].key.ids);
        const uint32_t mask = static_cast<uint32_t>(m_capacity - 1);
        uint32_t i = static_cast<uint32_t>(slot);
        for (;;) {
            const uint32_t next = (i + 1) & mask;
            Slot& n = m_slots[next];
            if (n.hash == 0 || Distance(next, n.hash) == 0) break;
            m_slots[i] = n;
            i = next;
        }
        m_slots[i] = Slot{};
        --m_count;
    }
    // Frees every key (callback first) and, with `release`, the slot array.
    void Clear(bool release) {
        if (m_slots) {
            for (int i = 0; i < m_capacity; ++i) {
                if (m_slots[i].hash == 0) continue;
                if (m_callback) m_callback(&m_slots[i]);
                MemoryManager::Free(m_slots[i].key.ids);
            }
            std::memset(static_cast<void*>(m_slots), 0, sizeof(Slot) * static_cast<size_t>(m_capacity));
        }
        m_count = 0;
        if (release) {
            MemoryManager::Free(m_slots);
            m_slots = nullptr;
            m_capacity = 0;
        }
    }

private:
    static uint32_t Stored(const TrackPath& key) { return (TrackPath_Hash(key) & 0x7FFFFFFFu) | 0x80000000u; }
    int Distance(uint32_t index, uint32_t hash) const {
        const uint32_t mask = static_cast<uint32_t>(m_capacity - 1);
        return static_cast<int>((index + static_cast<uint32_t>(m_capacity) - (hash & mask)) & mask);
    }
    void Allocate(int want) {
        int cap = 1;
        while (cap < want) cap <<= 1;
        m_slots = static_cast<Slot*>(MemoryManager::Alloc(static_cast<int>(sizeof(Slot)) * cap, __FILE__, __LINE__, true));
        m_capacity = m_slots ? cap : 0;
        if (m_slots) std::memset(static_cast<void*>(m_slots), 0, sizeof(Slot) * static_cast<size_t>(cap));
    }
    void Place(Slot entry) {
        const uint32_t mask = static_cast<uint32_t>(m_capacity - 1);
        uint32_t i = entry.hash & mask;
        for (int d = 0;; ++d) {
            Slot& s = m_slots[i];
            if (s.hash == 0) {
                s = entry;
                return;
            }
            const int r = Distance(i, s.hash);
            if (r < d) {
                Slot t = s;
                s = entry;
                entry = t;
                d = r;
            }
            i = (i + 1) & mask;
        }
    }
    bool Grow() {
        Slot* old = m_slots;
        const int oldCap = m_capacity;
        Allocate(oldCap < 1 ? 8 : oldCap * 2);
        if (!m_slots) {
            m_slots = old;
            m_capacity = oldCap;
            return false;
        }
        for (int i = 0; i < oldCap; ++i)
            if (old[i].hash != 0) Place(old[i]);
        MemoryManager::Free(old);
        return true;
    }

    Slot* m_slots = nullptr;
    int m_capacity = 0;
    int m_count = 0;
    ElementCallback m_callback = nullptr;
};
