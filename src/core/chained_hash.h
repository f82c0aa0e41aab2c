// CHash: chained map from int keys to value pointers, for dense keys (instance ids, object
// indices) where hashing would buy nothing: a key's bucket is key & mask.
// Owns: the bucket array and the nodes (one allocation each); values only through Clear.
// Invariants: the bucket count (mask + 1) is a power of two fixed at construction; each
// bucket's nodes are doubly linked from first to last in insertion order, every node of
// bucket b has key & mask == b, count is the number of nodes, repeated is the number of keys
// held by more than one node, and no node holds a key above top. Keys may repeat: Find and
// Remove take the first node of the key, RemoveValue the node of the key and value, and
// Holds, Repeats and ForEachOf let an owner that orders repeated keys by rules of its own pick
// among them.
// Threads: none inside; the owner serialises every use.
#pragma once

#include "core/linked_list.h"
#include "core/memory_manager.h"

template <typename T>
class CHash {
public:
    struct Node {
        Node* prev;
        Node* next;
        int key;
        T* value;
    };
    struct Bucket {
        Node* first;
        Node* last;
    };

    // Walks the values bucket by bucket in rising order, each bucket first to last. Ends
    // with bucket -1 and node null. The map must not change during the walk.
    struct Iterator {
        int bucket;
        Node* node;
        CHash* map;

        explicit Iterator(CHash* m) : bucket(-1), node(nullptr), map(m) { Settle(0); }
        // The next value; false at the end.
        bool Next(T** value) {
            if (!node) return false;
            *value = node->value;
            if (node->next) node = node->next;
            else Settle(bucket + 1);
            return true;
        }

    private:
        void Settle(int from) {
            for (int b = from; map->m_buckets && b <= map->m_mask; ++b) {
                if (map->m_buckets[b].first) {
                    bucket = b;
                    node = map->m_buckets[b].first;
                    return;
                }
            }
            bucket = -1;
            node = nullptr;
        }
    };

    // bucketCount is rounded up to a power of two (at least 1).
    explicit CHash(int bucketCount = 128) {
        int n = 1;
        while (n < bucketCount && n < (1 << 28)) n <<= 1;
        m_mask = n - 1;
        AllocateBuckets();
    }
    ~CHash() {
        Clear(eClear_NodesOnly);
        MemoryManager::Free(m_buckets);
    }
    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;

    // The value of the first node with the key, or null.
    T* Find(int key) const {
        const Node* node = FindNode(key);
        return node ? node->value : nullptr;
    }

    // Whether a node holds exactly this key and value.
    bool Holds(int key, const T* value) const {
        if (!m_buckets) return false;
        for (const Node* node = m_buckets[key & m_mask].first; node; node = node->next)
            if (node->key == key && node->value == value) return true;
        return false;
    }

    // Whether more than one node holds the key. Free while no key repeats: lookups of a map
    // without repeats must cost one Find, however long the bucket.
    bool Repeats(int key) const {
        if (m_repeated == 0) return false;
        const Node* node = FindNode(key);
        if (!node) return false;
        for (node = node->next; node; node = node->next)
            if (node->key == key) return true;
        return false;
    }

    // Calls visit(value) for every node of the key, first to last: the few values of a
    // repeated key, found without a walk of anything but the key's bucket. The map must not
    // change during the visit.
    template <typename Visit>
    void ForEachOf(int key, Visit&& visit) const {
        if (!m_buckets) return;
        for (const Node* node = m_buckets[key & m_mask].first; node; node = node->next)
            if (node->key == key) visit(node->value);
    }

    // Appends a node at the end of the key's bucket. A key above every key held cannot
    // repeat, and that is the usual insert (ids are handed out rising), so only a lower key
    // walks the bucket to learn whether it now repeats: buckets never grow, and a walk of a
    // big map's bucket costs more than the rest of the insert. False when memory runs out
    // (nothing changes).
    bool Insert(int key, T* value) {
        if (!m_buckets && !AllocateBuckets()) return false;
        auto* node = static_cast<Node*>(MemoryManager::Alloc(sizeof(Node), __FILE__, __LINE__, true));
        if (!node) return false;
        if (m_count == 0 || key > m_top) m_top = key;
        else if (CountUpToTwo(key) == 1) ++m_repeated;
        node->key = key;
        node->value = value;
        Bucket& b = m_buckets[key & m_mask];
        node->prev = b.last;
        if (b.last) b.last->next = node;
        else b.first = node;
        b.last = node;
        ++m_count;
        return true;
    }

    // Unlinks and frees the first node with the key; the value is left alone. False when
    // the key is absent.
    bool Remove(int key) {
        Node* node = FindNode(key);
        if (!node) return false;
        Unlink(node);
        return true;
    }

    // Unlinks and frees the node holding exactly this key and value, wherever it stands among
    // nodes of a repeated key: a value about to go must take its own node out, not the first
    // of its key. False when no node holds the pair.
    bool RemoveValue(int key, const T* value) {
        if (!m_buckets) return false;
        for (Node* node = m_buckets[key & m_mask].first; node; node = node->next) {
            if (node->key != key || node->value != value) continue;
            Unlink(node);
            return true;
        }
        return false;
    }

    // Frees every node, the buckets from last to first, releasing values as the mode says.
    void Clear(int mode) {
        if (!m_buckets) return;
        // Counted as none from the start: a released value may take other nodes out on its
        // way, and the map ends empty.
        m_repeated = 0;
        for (int i = m_mask; i >= 0; --i) {
            Node* node = m_buckets[i].first;
            m_buckets[i].first = m_buckets[i].last = nullptr;
            while (node) {
                Node* next = node->next;
                --m_count;
                ReleaseClearedValue(node->value, mode);
                MemoryManager::Free(node);
                node = next;
            }
        }
    }

    int Count() const { return m_count; }
    // How many keys more than one node holds.
    int RepeatedKeys() const { return m_repeated; }
    int BucketCount() const { return m_mask + 1; }

private:
    // Takes a node out of its bucket and frees it; the value is left alone.
    void Unlink(Node* node) {
        const int key = node->key;
        Bucket& b = m_buckets[key & m_mask];
        if (node->prev) node->prev->next = node->next;
        else b.first = node->next;
        if (node->next) node->next->prev = node->prev;
        else b.last = node->prev;
        --m_count;
        MemoryManager::Free(node);
        if (m_repeated > 0 && CountUpToTwo(key) == 1) --m_repeated;
    }

    // How many nodes hold the key, stopping at two.
    int CountUpToTwo(int key) const {
        int n = 0;
        for (const Node* node = m_buckets[key & m_mask].first; node && n < 2; node = node->next)
            if (node->key == key) ++n;
        return n;
    }

    bool AllocateBuckets() {
        m_buckets = static_cast<Bucket*>(
            MemoryManager::Alloc((m_mask + 1) * static_cast<int>(sizeof(Bucket)), __FILE__, __LINE__, true));
        return m_buckets != nullptr;
    }

    Node* FindNode(int key) const {
        if (!m_buckets) return nullptr;
        for (Node* node = m_buckets[key & m_mask].first; node; node = node->next)
            if (node->key == key) return node;
        return nullptr;
    }

    Bucket* m_buckets = nullptr;
    int m_mask = 0;
    int m_count = 0;
    int m_repeated = 0;
    // No node holds a key above it (while any node is held); never lowered by a removal.
    int m_top = 0;
};
