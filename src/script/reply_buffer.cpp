/*
 * Serialises typed values into a positioned byte sink and supplies the growable memory version of
 * that sink. The typed writers share one template that hands the bytes to Write, where bounds,
 * growth and gap filling are handled. A count unknown in advance is reserved as a zero and patched
 * later by seeking back.
 */
#include "script/reply_buffer.h"

#include <cstring>

#include "core/memory_manager.h"

namespace {

// Little-endian whatever the host: the debugger reads the bytes, not host values.
template <typename T>
bool WriteLE(IReplyBuffer* buffer, T v) {
    if (!buffer) return false;
    uint8_t bytes[sizeof(T)];
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return buffer->Write(bytes, sizeof bytes);
}

constexpr size_t kMaxReply = 0x7FFF0000u;  // the memory manager takes int sizes

}  // namespace

bool Reply_WriteU32(IReplyBuffer* buffer, uint32_t v) { return WriteLE(buffer, v); }
bool Reply_WriteS32(IReplyBuffer* buffer, int32_t v) { return WriteLE(buffer, v); }
bool Reply_WriteU64(IReplyBuffer* buffer, uint64_t v) { return WriteLE(buffer, v); }
bool Reply_WriteF32(IReplyBuffer* buffer, float v) { return WriteLE(buffer, v); }
bool Reply_WriteF64(IReplyBuffer* buffer, double v) { return WriteLE(buffer, v); }

bool Debug_WriteString(IReplyBuffer* buffer, const char* text) {
    if (!text) text = "<null>";
    const size_t n = std::strlen(text);
    // Keeps n + 1 within the u32 prefix. "abc" is stored as the number 4 and four bytes.
    if (n >= 0xFFFFFFFFu) return false;
    return Reply_WriteU32(buffer, static_cast<uint32_t>(n + 1)) && buffer->Write(text, n + 1);
}

size_t Reply_BeginCount(IReplyBuffer* buffer) {
    const size_t at = buffer->Tell();
    Reply_WriteU32(buffer, 0);
    return at;
}

void Reply_PatchU32(IReplyBuffer* buffer, size_t at, uint32_t v) {
    const size_t here = buffer->Tell();
    buffer->Seek(at);
    Reply_WriteU32(buffer, v);
    buffer->Seek(here);
}

ReplyMemoryBuffer::~ReplyMemoryBuffer() { MemoryManager::Free(data_); }

void ReplyMemoryBuffer::Reset() {
    size_ = 0;
    position_ = 0;
    failed_ = false;
}

bool ReplyMemoryBuffer::Write(const void* data, size_t size) {
    // Subtracting from the limit avoids overflow in position_ + size.
    if (position_ > kMaxReply || size > kMaxReply - position_) {
        failed_ = true;
        return false;
    }
    const size_t end = position_ + size;
    if (end > capacity_) {
        // Doubling starts at 256, so 300 bytes get 512; the cap still reaches `end`, which was
        // checked above.
        size_t want = capacity_ ? capacity_ : 256;
        while (want < end) want = want > kMaxReply / 2 ? kMaxReply : want * 2;
        void* grown = data_ ? MemoryManager::ReAlloc(data_, static_cast<int>(want), __FILE__, __LINE__)
                            : MemoryManager::Alloc(static_cast<int>(want), __FILE__, __LINE__, false);
        if (!grown) {
            failed_ = true;
            return false;
        }
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = want;
    }
    // After a seek from size 4 to position 10, bytes 4 to 9 are zeroed here.
    if (position_ > size_) std::memset(data_ + size_, 0, position_ - size_);
    if (size) std::memcpy(data_ + position_, data, size);
    position_ = end;
    if (end > size_) size_ = end;
    return true;
}
