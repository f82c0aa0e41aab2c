// Lists, stacks, queues and priority queues: growable arrays of values with the growth steps
// scripts can observe (a queue's text form writes its capacity).
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/random.h"
#include "data/ds_containers.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "data/ds_proxy.h"
#include "data/ds_sort.h"

namespace {

// Copies count slots of source over the first count slots of dest (whose old values are
// released); dest must hold at least count slots.
void CopySlots(RValue* dest, const RValue* source, int count) {
    // Each copy makes dest an owner of its own, so source keeps what it held.
    for (int i = 0; i < count; ++i) RValue_Copy(&dest[i], &source[i]);
}

void SetUndefinedSlots(RValue* slots, int count) {
    for (int i = 0; i < count; ++i) RValue_SetUndefined(&slots[i]);
}

// Removes the value of slot from it; what it held goes to out (released first) or is released.
void TakeSlot(RValue* slot, RValue* out) {
    if (out) {
        RValue_Free(out);
        *out = *slot;
    } else {
        RValue_Free(slot);
    }
    // The bits went to out without a copy, so the slot is only overwritten here: releasing it
    // would free what out now owns.
    RValue_SetUndefined(slot);
}

// Replaces *items (capacity slots, released) by count new slots: copies of source's, or
// undefined when source is null. False, with nothing changed, when they cannot be had.
bool ReplaceSlots(RValue** items, int capacity, const RValue* source, int count) {
    RValue* fresh = nullptr;
    // The new block is built before the old one is released, so a failed allocation leaves the
    // container as it was. A count of 0 succeeds and leaves *items null.
    if (!DS_ResizeSlots(&fresh, 0, count)) return false;
    if (source)
        CopySlots(fresh, source, count);
    else
        SetUndefinedSlots(fresh, count);
    DS_FreeSlots(items, capacity);
    *items = fresh;
    return true;
}

// Copies value into slot `at` of *items; a slot past the end first grows the block to 16
// slots beyond it (the step a queue's text form shows in its capacity).
bool PutSlot(RValue** items, int* capacity, int at, RValue* value) {
    if (at >= *capacity) {
        // An empty block gets 16 slots for slot 0; a put at 16 then makes it 32.
        if (!DS_ResizeSlots(items, *capacity, int64_t{at} + 16)) return false;
        *capacity = at + 16;
    }
    RValue_Copy(&(*items)[at], value);
    return true;
}

}  // namespace

// ---- lists ------------------------------------------------------------------------------------

uint64_t DS_NextListSerial() {
    static std::atomic<uint64_t> counter{0};
    // Serials start at 1; the atomic keeps threads that make lists at once from drawing the same
    // one.
    return ++counter;
}

CDS_List::~CDS_List() {
    Clear();
    DS_FreeSlots(&m_items, 0);
}

bool CDS_List::GrowTo(int64_t capacity) {
    if (!DS_ResizeSlots(&m_items, m_capacity, capacity)) return false;
    m_capacity = static_cast<int>(capacity);
    return true;
}

bool CDS_List::Add(RValue* value) {
    // Grows by an eighth once that exceeds 16, so long lists reallocate less often: a full list of
    // 800 goes to 900, one of 40 to 56.
    if (m_count >= m_capacity && !GrowTo(int64_t{m_count} + std::max(16, m_capacity / 8))) return false;
    DsStoreScope store(&proxy, DS_KIND_LIST, this, value);
    RValue_Copy(&m_items[m_count], value);
    ++m_count;
    return true;
}

void CDS_List::Insert(int pos, RValue* value) {
    if (pos < 0 || pos > m_count) return;
    if (m_count + 1 >= m_capacity && !GrowTo(int64_t{m_count} + 1 + 16)) return;
    std::memmove(&m_items[pos + 1], &m_items[pos], static_cast<size_t>(m_count - pos) * sizeof(RValue));
    // The move left the same bits in two slots. Without this reset the copy below would release
    // the value that slot pos + 1 now owns.
    RValue_SetUndefined(&m_items[pos]);
    DsStoreScope store(&proxy, DS_KIND_LIST, this, value);
    RValue_Copy(&m_items[pos], value);
    ++m_count;
}

void CDS_List::Delete(int pos) {
    if (pos < 0 || pos >= m_count) return;
    DS_UnnoteNested(m_items[pos], this);
    RValue_Free(&m_items[pos]);
    std::memmove(&m_items[pos], &m_items[pos + 1], static_cast<size_t>(m_count - pos - 1) * sizeof(RValue));
    // After the shift the last slot repeats the bits of the one before it, so it is overwritten,
    // not released.
    RValue_SetReal(&m_items[m_count - 1], 0.0);
    --m_count;
}

void CDS_List::Replace(int pos, RValue* value) {
    if (pos < 0 || pos >= m_count) return;
    DS_UnnoteNested(m_items[pos], this);
    DsStoreScope store(&proxy, DS_KIND_LIST, this, value);
    RValue_Copy(&m_items[pos], value);
}

bool CDS_List::Set(int pos, RValue* value, RValue* previous) {
    // 64-bit: pos + 1 + 16 must not wrap for a position near the int32 limit.
    const int64_t newCount = std::max<int64_t>(m_count, int64_t{pos} + 1);
    // A position past the end lengthens the list: with 3 entries, setting position 10 gives 11,
    // and a capacity of 11 or less grows to 27.
    if (newCount >= m_capacity && !GrowTo(newCount + 16)) return false;
    m_count = static_cast<int>(newCount);
    // Must come before the overwrite. For a position past the old end, previous gets whatever the
    // spare slot held.
    if (previous) RValue_Copy(previous, &m_items[pos]);
    DS_UnnoteNested(m_items[pos], this);
    DsStoreScope store(&proxy, DS_KIND_LIST, this, value);
    RValue_Copy(&m_items[pos], value);
    return true;
}

int CDS_List::FindIndex(RValue* value) {
    // Numbers compare within g_DsPrecision, so an early near match wins over a later exact one.
    for (int i = 0; i < m_count; ++i)
        if (DS_Compare(&m_items[i], value) == 0) return i;
    return -1;
}

void CDS_List::Sort(bool ascending) {
    const int sign = ascending ? 1 : -1;
    DS_QuickSort(m_items, m_count, [sign](RValue& a, RValue& b) { return DS_Compare(&a, &b) * sign; });
}

void CDS_List::Shuffle() {
    if (m_count <= 0) return;
    // Eight random swaps per entry, so 10 entries get 80. The count is 64-bit so that the product
    // cannot wrap.
    for (int64_t i = 0; i < int64_t{8} * m_count; ++i) {
        const int a = Random_Int(m_count);
        const int b = Random_Int(m_count);
        std::swap(m_items[a], m_items[b]);
    }
}

void CDS_List::Clear() {
    DsLockGuard lock;
    // Destroying a nested structure can lead back to this list through a cycle. The lock is
    // re-entrant and would let that call in, so this flag is what ends it.
    if (clearing) return;
    clearing = true;
    for (int i = 0; i < m_count; ++i) {
        DS_UnnoteNested(m_items[i], this);
        DS_DestroyNested(&m_items[i]);
        // The upper bits of the kind are dropped only after the two calls above have seen the
        // entry; the release then goes by the low 16 bits alone.
        m_items[i].kind &= 0xFFFFu;
        RValue_Free(&m_items[i]);
        RValue_SetUndefined(&m_items[i]);
    }
    m_count = 0;
    DS_DetachProxy(&proxy);
    clearing = false;
}

bool CDS_List::Copy(CDS_List* source) {
    if (source == this) return true;  // onto itself: nothing changes
    if (!source) {
        Clear();
        return true;
    }
    // Growth comes first because it can fail: up to here nothing has been released or un-noted.
    if (source->m_capacity > m_capacity && !GrowTo(source->m_capacity)) return false;
    for (int i = 0; i < m_count; ++i) DS_UnnoteNested(m_items[i], this);
    // Slots this list has beyond the source's capacity are released before the array shrinks.
    for (int i = source->m_capacity; i < m_capacity; ++i) RValue_Free(&m_items[i]);
    if (source->m_capacity < m_capacity) {
        DS_ResizeSlots(&m_items, m_capacity, source->m_capacity);
        m_capacity = source->m_capacity;
    }
    // The capacities match by now, so the whole block is copied, spare slots included. Old entries
    // are released as they are overwritten.
    CopySlots(m_items, source->m_items, m_capacity);
    m_count = source->m_count;
    // The copy wrote its marks last: what they name is nested here now.
    for (int i = 0; i < m_count; ++i) DS_NoteNested(m_items[i], this);
    DS_NoteStored(&proxy, DS_KIND_LIST, this, m_items, m_capacity, source->proxy != nullptr);
    return true;
}

bool CDS_List::ResetTo(int count) {
    // Clearing comes first, so a refused count leaves the list empty, not unchanged. On success it
    // holds count undefined entries at once.
    Clear();
    if (!ReplaceSlots(&m_items, m_capacity, nullptr, count)) return false;
    m_capacity = m_count = count;
    return true;
}

// ---- stacks -------------------------------------------------------------------------------------

bool CDS_Stack::Push(RValue* value) {
    DsStoreScope store(&proxy, DS_KIND_STACK, this, value);
    if (!PutSlot(&m_items, &m_capacity, m_count, value)) return false;
    ++m_count;
    return true;
}

bool CDS_Stack::Pop(RValue* out) {
    if (m_count == 0) return false;
    // The count drops first so that it indexes the top entry. Ownership passes to out; with a null
    // out the value is released.
    --m_count;
    TakeSlot(&m_items[m_count], out);
    return true;
}

void CDS_Stack::Clear() {
    DS_DetachProxy(&proxy);
    DS_FreeSlots(&m_items, m_capacity);
    m_count = m_capacity = 0;
}

bool CDS_Stack::Copy(CDS_Stack* source) {
    if (source == this) return true;
    if (!source) {
        Clear();
        return true;
    }
    // The spare slots come along too, so the copy next grows at the same push as its source.
    if (!ReplaceSlots(&m_items, m_capacity, source->m_items, source->m_capacity)) return false;
    m_capacity = source->m_capacity;
    m_count = source->m_count;
    DS_NoteStored(&proxy, DS_KIND_STACK, this, m_items, m_capacity, source->proxy != nullptr);
    return true;
}

bool CDS_Stack::ResetTo(int count) {
    DS_DetachProxy(&proxy);
    if (!ReplaceSlots(&m_items, m_capacity, nullptr, count)) return false;
    m_capacity = m_count = count;
    return true;
}

// ---- queues ---------------------------------------------------------------------------------------

bool CDS_Queue::Enqueue(RValue* value) {
    DsStoreScope store(&proxy, DS_KIND_QUEUE, this, value);
    // Waiting entries fill the slots from m_head up to, but not including, m_tail; equal ends mean
    // an empty queue.
    if (!PutSlot(&m_items, &m_capacity, m_tail, value)) return false;
    ++m_tail;
    return true;
}

bool CDS_Queue::Dequeue(RValue* out) {
    if (m_head == m_tail) return false;
    // Copied rather than moved: the served slot keeps its own value until it is overwritten or the
    // block is freed.
    RValue_Copy(out, &m_items[m_head]);
    ++m_head;
    // Once more than 16 slots are served and they exceed half of m_tail, the rest shift to the
    // front. With m_tail at 40 this happens when m_head reaches 21: 19 entries move and m_tail
    // becomes 19. Fewer entries remain than were served, so the two ranges never overlap. The
    // capacity stays.
    if (m_head > 16 && m_head > m_tail / 2) {
        const int remaining = m_tail - m_head;
        for (int i = 0; i < remaining; ++i) RValue_Copy(&m_items[i], &m_items[m_head + i]);
        m_tail = remaining;
        m_head = 0;
    }
    return true;
}

void CDS_Queue::Clear() {
    DS_DetachProxy(&proxy);
    DS_FreeSlots(&m_items, m_capacity);
    m_head = m_tail = m_capacity = 0;
}

bool CDS_Queue::Copy(CDS_Queue* source) {
    if (source == this) return true;
    if (!source) {
        Clear();
        return true;
    }
    if (!ReplaceSlots(&m_items, m_capacity, source->m_items, source->m_capacity)) return false;
    m_capacity = source->m_capacity;
    m_head = source->m_head;
    m_tail = source->m_tail;
    DS_NoteStored(&proxy, DS_KIND_QUEUE, this, m_items, m_capacity, source->proxy != nullptr);
    return true;
}

bool CDS_Queue::ResetTo(int capacity, int head, int tail) {
    DS_DetachProxy(&proxy);
    if (!ReplaceSlots(&m_items, m_capacity, nullptr, capacity)) return false;
    m_capacity = capacity;
    // Both ends are taken as given: the caller must keep 0, head, tail and capacity in ascending
    // order.
    m_head = head;
    m_tail = tail;
    return true;
}

// ---- priority queues ---------------------------------------------------------------------------

bool CDS_Priority::Add(RValue* value, RValue* priority) {
    if (m_count >= m_capacity) {
        const int64_t grown = int64_t{m_count} + 16;
        RValue* values = m_values;
        if (!DS_ResizeSlots(&values, m_capacity, grown)) return false;
        m_values = values;
        if (!DS_ResizeSlots(&m_priorities, m_capacity, grown)) {
            // Both arrays must keep m_capacity slots. If the second cannot grow, the first goes
            // back to its old size and the add fails with all entries kept.
            DS_ResizeSlots(&m_values, static_cast<int>(grown), m_capacity);
            return false;
        }
        m_capacity = static_cast<int>(grown);
    }
    DsStoreScope store(&proxy, DS_KIND_PRIORITY, this, value, priority);
    RValue_Copy(&m_values[m_count], value);
    RValue_Copy(&m_priorities[m_count], priority);
    ++m_count;
    return true;
}

int CDS_Priority::Find(RValue* value) {
    for (int i = 0; i < m_count; ++i)
        if (DS_Compare(&m_values[i], value) == 0) return i;
    return -1;
}

void CDS_Priority::ChangePriority(RValue* value, RValue* priority) {
    const int i = Find(value);
    if (i < 0) return;
    DsStoreScope store(&proxy, DS_KIND_PRIORITY, this, priority);
    RValue_Copy(&m_priorities[i], priority);
}

RValue* CDS_Priority::FindPriority(RValue* value) {
    const int i = Find(value);
    // Points into the array itself, so the result holds only until the next add, which may move
    // the block, or removal, which may refill the slot.
    return i >= 0 ? &m_priorities[i] : nullptr;
}

void CDS_Priority::DeleteValue(RValue* value) {
    const int i = Find(value);
    if (i >= 0) TakeAt(i, nullptr);
}

int CDS_Priority::FindMax() {
    if (m_count == 0) return -1;
    int best = 0;
    // Only a strictly larger priority takes over, so a tie stays with the lowest slot: 5, 9, 9
    // gives index 1.
    for (int i = 1; i < m_count; ++i)
        if (DS_Compare(&m_priorities[i], &m_priorities[best]) >= 1) best = i;
    return best;
}

int CDS_Priority::FindMin() {
    if (m_count == 0) return -1;
    int best = 0;
    for (int i = 1; i < m_count; ++i)
        if (DS_Compare(&m_priorities[i], &m_priorities[best]) < 0) best = i;
    return best;
}

void CDS_Priority::TakeAt(int i, RValue* out) {
    // i must be a used slot: FindMax and FindMin give -1 for an empty queue, which has to be ruled
    // out before the call.
    TakeSlot(&m_values[i], out);
    RValue_Free(&m_priorities[i]);
    RValue_SetUndefined(&m_priorities[i]);
    const int last = m_count - 1;
    // The last entry fills the gap, which saves shifting but gives up insertion order: taking slot
    // 1 from A, B, C, D leaves A, D, C.
    if (i != last) {
        m_values[i] = m_values[last];
        m_priorities[i] = m_priorities[last];
        RValue_SetUndefined(&m_values[last]);
        RValue_SetUndefined(&m_priorities[last]);
    }
    --m_count;
}

void CDS_Priority::Clear() {
    DS_DetachProxy(&proxy);
    DS_FreeSlots(&m_values, m_capacity);
    DS_FreeSlots(&m_priorities, m_capacity);
    m_count = m_capacity = 0;
}

bool CDS_Priority::Copy(CDS_Priority* source) {
    if (source == this) return true;
    if (!source) {
        Clear();
        return true;
    }
    RValue* values = nullptr;
    RValue* priorities = nullptr;
    // Both blocks are had before Clear runs, so a failure leaves this queue as it was.
    if (!DS_ResizeSlots(&values, 0, source->m_capacity)) return false;
    if (!DS_ResizeSlots(&priorities, 0, source->m_capacity)) {
        DS_FreeSlots(&values, 0);
        return false;
    }
    CopySlots(values, source->m_values, source->m_capacity);
    CopySlots(priorities, source->m_priorities, source->m_capacity);
    Clear();
    m_values = values;
    m_priorities = priorities;
    m_capacity = source->m_capacity;
    m_count = source->m_count;
    DS_NoteStored(&proxy, DS_KIND_PRIORITY, this, m_values, m_capacity, source->proxy != nullptr);
    DS_NoteStored(&proxy, DS_KIND_PRIORITY, this, m_priorities, m_capacity);
    return true;
}

bool CDS_Priority::ResetTo(int count) {
    RValue* values = nullptr;
    RValue* priorities = nullptr;
    if (!DS_ResizeSlots(&values, 0, count)) return false;
    if (!DS_ResizeSlots(&priorities, 0, count)) {
        DS_FreeSlots(&values, 0);
        return false;
    }
    // Unlike the list's ResetTo, this clears after the allocations, so a refused count keeps the
    // old entries.
    Clear();
    SetUndefinedSlots(values, count);
    SetUndefinedSlots(priorities, count);
    m_values = values;
    m_priorities = priorities;
    m_capacity = m_count = count;
    return true;
}
