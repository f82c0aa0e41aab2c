// Byte ring buffer with its own lock, carrying audio between a device callback and the engine.
// Owns: a cleared data block of `capacity` bytes from the memory manager and the two indices.
// Invariant: 0 <= read, write < capacity; the buffer is empty when read == write and full when
// write is one behind read, so it holds at most capacity - 1 bytes. A buffer whose block could
// not be made (or was asked for with no size) has capacity 0 and moves nothing.
// Threads: any; every operation holds the buffer's lock, so readers and writers on different
// threads never see a half-moved index.
#pragma once

#include "core/thread.h"

class CRingBuffer {
public:
    explicit CRingBuffer(int size);
    ~CRingBuffer();
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    int GetUsed();
    int GetFree();
    // Copy up to `length` bytes in or out and return how many moved; a null pointer or a
    // length of 0 or less moves nothing.
    int Write(const void* source, int length);
    int Read(void* destination, int length);
    int GetCapacity() const { return m_capacity; }

private:
    int UsedLocked() const;
    int FreeLocked() const;

    CMutex m_lock{"TWRingBufferMutex"};
    unsigned char* m_data = nullptr;
    int m_capacity = 0;
    int m_read = 0;
    int m_write = 0;
};
