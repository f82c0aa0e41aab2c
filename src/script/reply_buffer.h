// The byte sink the debugger dumps write into: a minimal positioned writer (write, tell,
// seek) that the engine's binary buffers can implement, the typed little-endian writes on
// top of it, and a growable in-memory implementation.
// Invariant: every typed write stores its value little-endian at the current position and
// advances the position by the value's size; a write past the end extends the data; a
// failed write leaves the position where it was and is remembered until Reset.
// Threads: whichever thread owns the buffer (the main thread, or the debugger thread while a
// modal dialog holds the main loop).
#pragma once

#include <cstddef>
#include <cstdint>

class IReplyBuffer {
public:
    virtual ~IReplyBuffer() = default;
    // Writes `size` bytes at the position and advances it; false when the bytes could not
    // be stored (nothing is stored then).
    virtual bool Write(const void* data, size_t size) = 0;
    virtual size_t Tell() const = 0;
    // Moves the position; a position past the end is allowed and is filled with zeros by
    // the next write.
    virtual void Seek(size_t position) = 0;
};

bool Reply_WriteU32(IReplyBuffer* buffer, uint32_t v);
bool Reply_WriteS32(IReplyBuffer* buffer, int32_t v);
bool Reply_WriteU64(IReplyBuffer* buffer, uint64_t v);
bool Reply_WriteF32(IReplyBuffer* buffer, float v);
bool Reply_WriteF64(IReplyBuffer* buffer, double v);
// u32 length + 1, the bytes and the terminating zero; null is written as "<null>".
bool Debug_WriteString(IReplyBuffer* buffer, const char* text);
// A u32 count known only later: writes 0 and returns where it lies.
size_t Reply_BeginCount(IReplyBuffer* buffer);
// Overwrites the u32 at `at` and returns to the position it was called at.
void Reply_PatchU32(IReplyBuffer* buffer, size_t at, uint32_t v);

// The in-memory reply buffer (memory from the memory manager).
class ReplyMemoryBuffer final : public IReplyBuffer {
public:
    ReplyMemoryBuffer() = default;
    ReplyMemoryBuffer(const ReplyMemoryBuffer&) = delete;
    ReplyMemoryBuffer& operator=(const ReplyMemoryBuffer&) = delete;
    ~ReplyMemoryBuffer() override;

    bool Write(const void* data, size_t size) override;
    size_t Tell() const override { return position_; }
    void Seek(size_t position) override { position_ = position; }

    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    // True when some write could not be stored since the last Reset.
    bool Failed() const { return failed_; }
    void Reset();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t position_ = 0;
    bool failed_ = false;
};
