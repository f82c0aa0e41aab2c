/*
 * Moves bytes through a fixed block with a read index and a write index that wrap at its end.
 * Write and Read each clamp the request to the free or used count, copy in one or two pieces, then
 * advance their own index, all under one lock. The helpers ending in Locked expect the caller to
 * hold that lock.
 */
#include "core/ring_buffer.h"

#include "core/memory_manager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

CRingBuffer::CRingBuffer(int size) {
    if (size <= 0) return;
    m_data = static_cast<unsigned char*>(MemoryManager::Alloc(size, __FILE__, __LINE__, true));
    // Capacity is set only once the block exists, so the zero checks below also keep the modulo
    // and the copies away from a null block.
    if (m_data) m_capacity = size;
}

CRingBuffer::~CRingBuffer() { MemoryManager::Free(m_data); }

// Indices stay below capacity, so the sums fit in 64 bits even for the largest buffers.
int CRingBuffer::UsedLocked() const {
    if (m_capacity == 0) return 0;
    // Adding capacity keeps the difference from going negative after a wrap: capacity 8, write 2,
    // read 6 gives 4 used, and FreeLocked gives 3.
    return static_cast<int>((int64_t{m_write} + m_capacity - m_read) % m_capacity);
}

int CRingBuffer::FreeLocked() const {
    if (m_capacity == 0) return 0;
    return static_cast<int>((int64_t{m_read} + m_capacity - m_write - 1) % m_capacity);
}

int CRingBuffer::GetUsed() {
    m_lock.Lock();
    int used = UsedLocked();
    m_lock.Unlock();
    return used;
}

int CRingBuffer::GetFree() {
    m_lock.Lock();
    int free = FreeLocked();
    m_lock.Unlock();
    return free;
}

int CRingBuffer::Write(const void* source, int length) {
    if (!source || length <= 0) return 0;
    m_lock.Lock();
    const int n = std::min(FreeLocked(), length);
    if (n > 0) {
        const auto* src = static_cast<const unsigned char*>(source);
        // With capacity 8, write 6 and n 4, two bytes go at the end and two at the start; the
        // index becomes 10 % 8 = 2.
        const int first = std::min(n, m_capacity - m_write);
        std::memcpy(m_data + m_write, src, static_cast<size_t>(first));
        if (n > first) std::memcpy(m_data, src + first, static_cast<size_t>(n - first));
        m_write = static_cast<int>((int64_t{m_write} + n) % m_capacity);
    }
    m_lock.Unlock();
    return n;
}

int CRingBuffer::Read(void* destination, int length) {
    if (!destination || length <= 0) return 0;
    m_lock.Lock();
    const int n = std::min(UsedLocked(), length);
    if (n > 0) {
        auto* dst = static_cast<unsigned char*>(destination);
        const int first = std::min(n, m_capacity - m_read);
        std::memcpy(dst, m_data + m_read, static_cast<size_t>(first));
        if (n > first) std::memcpy(dst + first, m_data, static_cast<size_t>(n - first));
        m_read = static_cast<int>((int64_t{m_read} + n) % m_capacity);
    }
    m_lock.Unlock();
    return n;
}
