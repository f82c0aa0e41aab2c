// Pointer lists: CList (a growable array of item pointers that doubles when full) and
// SLinkedList (a doubly linked list of item pointers), plus the clear modes shared with the
// chained hash map.
// Owns: CList its item array; SLinkedList its nodes. Neither owns its items, except that a
// Clear mode above 0 releases them.
// Invariants: CList: 0 <= count <= capacity, items [0, count) are the list. SLinkedList:
// first/last are null exactly when count is 0; walking next from first visits count nodes
// and ends at last, and prev mirrors next.
// Threads: none inside; the owner serialises every use.
#pragma once

#include <type_traits>

#include "core/memory_manager.h"

// How Clear releases the values it drops. Every node is freed in every mode.
enum EClearMode : int {
    eClear_NodesOnly = 0,        // values are left alone
    eClear_Delete = 1,           // delete through the value's (virtual) destructor
    eClear_Free = 2,             // MemoryManager::Free, no destructor
    eClear_DestructAndFree = 3,  // destructor without freeing, then MemoryManager::Free
};

// Releases one value as a Clear mode says. Values that are not class objects have no
// destructor to run, so modes 1 and 3 free them like mode 2.
template <typename T>
void ReleaseClearedValue(T* value, int mode) {
    if (!value || mode == eClear_NodesOnly) return;
    if constexpr (std::is_class_v<T>) {
        if (mode == eClear_Delete) {
            delete value;
            return;
        }
        if (mode == eClear_DestructAndFree) value->~T();
    }
    MemoryManager::Free(const_cast<std::remove_cv_t<T>*>(value));
}

template <typename T>
class CList {
public:
    static constexpr int kInitialCapacity = 32;

    CList() { Allocate(kInitialCapacity); }
    ~CList() { MemoryManager::Free(m_items); }
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;

    // Appends; a full list doubles its item array first. False when that allocation fails
    // (the list is unchanged).
    bool Add(T* item) {
        if (m_count == m_capacity) {
            if (!Allocate(m_capacity > 0 ? m_capacity * 2 : kInitialCapacity)) return false;
        }
        m_items[m_count++] = item;
        return true;
    }
    // Empties the list and keeps the item array for reuse.
    void Reset() { m_count = 0; }

    int Count() const { return m_count; }
    int Capacity() const { return m_capacity; }
    T* operator[](int index) const { return m_items[index]; }
    T** Items() const { return m_items; }

private:
    bool Allocate(int capacity) {
        if (capacity > 0x7FFFFFFF / static_cast<int>(sizeof(T*))) return false;
        T** items = m_items;
        if (!MemoryManager::SetLength(&items, capacity * static_cast<int>(sizeof(T*)), __FILE__, __LINE__))
            return false;
        m_items = items;
        m_capacity = capacity;
        return true;
    }

    T** m_items = nullptr;
    int m_capacity = 0;
    int m_count = 0;
};

template <typename T>
class SLinkedList {
public:
    struct Node {
        Node* next;
        Node* prev;
        T* item;
    };

    SLinkedList() = default;
    ~SLinkedList() { Clear(eClear_NodesOnly); }
    SLinkedList(const SLinkedList&) = delete;
    SLinkedList& operator=(const SLinkedList&) = delete;

    // Appends at the end; the new node, or null when it could not be allocated.
    Node* Add(T* item) {
        auto* node = static_cast<Node*>(MemoryManager::Alloc(sizeof(Node), __FILE__, __LINE__, true));
        if (!node) return nullptr;
        node->item = item;
        node->prev = m_last;
        if (m_last) m_last->next = node;
        else m_first = node;
        m_last = node;
        ++m_count;
        return node;
    }

    // Unlinks and frees a node of this list; the item is left alone.
    void Remove(Node* node) {
        if (node->prev) node->prev->next = node->next;
        else m_first = node->next;
        if (node->next) node->next->prev = node->prev;
        else m_last = node->prev;
        --m_count;
        MemoryManager::Free(node);
    }
    // Removes the first node holding the item; false when there is none.
    bool Remove(T* item) {
        Node* node = FindNode(item);
        if (!node) return false;
        Remove(node);
        return true;
    }

    Node* FindNode(const T* item) const {
        for (Node* n = m_first; n; n = n->next)
            if (n->item == item) return n;
        return nullptr;
    }

    // Frees every node from first to last, releasing each item as the mode says.
    void Clear(int mode) {
        Node* node = m_first;
        m_first = m_last = nullptr;
        m_count = 0;
        while (node) {
            Node* next = node->next;
            ReleaseClearedValue(node->item, mode);
            MemoryManager::Free(node);
            node = next;
        }
    }

    Node* First() const { return m_first; }
    Node* Last() const { return m_last; }
    int Count() const { return m_count; }

private:
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    int m_count = 0;
};
