// Holds on container records by the built-ins that use them while script code may run: a
// struct's toString when an argument or one of the container's own values is converted.
// That code may destroy the container, empty it, grow it or make another at its index.
// Invariant: a held record is never freed; a record destroyed while held has left its pool
// entry (its index is free for scripts, lists and maps have let go of what they nest) and
// is freed by the last hold's release. A grid walked by a built-in that keeps pointers to its
// cells across script code (a cell's struct converted to a number) keeps its cell array for
// the walk (DsFixedCells): a size change (resize, read, copy onto it) is refused with the
// family's error meanwhile. Walkers over other kinds read copies of the items instead.
// Threads: main thread (maps: under the data-structure lock, which map built-ins hold
// throughout).
#pragma once

#include "data/ds_containers.h"

// Frees a record once nothing holds it; a held one is marked destroyed and freed on release.
// Lists and maps are emptied at once, so that what they nest goes with the destroy.
void DS_Retire(CDS_Map* c);
void DS_Retire(CDS_List* c);
void DS_Retire(CDS_Stack* c);
void DS_Retire(CDS_Queue* c);
void DS_Retire(CDS_Grid* c);
void DS_Retire(CDS_Priority* c);

template <class T>
class DsHold {
public:
    DsHold() = default;
    explicit DsHold(T* record) : m_record(record) {
        if (record) ++record->holds;
    }
    DsHold(DsHold&& other) noexcept : m_record(other.m_record) { other.m_record = nullptr; }
    DsHold(const DsHold&) = delete;
    DsHold& operator=(const DsHold&) = delete;
    DsHold& operator=(DsHold&& other) noexcept {
        if (this != &other) {
            Release();
            m_record = other.m_record;
            other.m_record = nullptr;
        }
        return *this;
    }
    ~DsHold() { Release(); }

    // Only a named hold gives its record: one from a temporary would let go at once.
    operator T*() const& { return m_record; }
    operator T*() const&& = delete;
    explicit operator bool() const { return m_record != nullptr; }
    T* operator->() const { return m_record; }
    T* get() const& { return m_record; }
    // Destroyed since the hold was taken: the index names another container or none.
    bool Gone() const { return m_record && m_record->destroyed; }

private:
    void Release() {
        if (m_record && --m_record->holds == 0 && m_record->destroyed) DS_Retire(m_record);
        m_record = nullptr;
    }
    T* m_record = nullptr;
};

// Keeps a held grid's cells where they are for the life of the object.
class DsFixedCells {
public:
    explicit DsFixedCells(CDS_Grid* grid) : m_grid(grid) { ++grid->fixedCells; }
    ~DsFixedCells() { --m_grid->fixedCells; }
    DsFixedCells(const DsFixedCells&) = delete;
    DsFixedCells& operator=(const DsFixedCells&) = delete;

private:
    CDS_Grid* m_grid;
};
