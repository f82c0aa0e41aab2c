// Bounds-checked access to a chunked file image ("FORM", size word, {tag, size, body}...).
// Owns nothing: an ImageReader is a view over a block that someone else keeps alive.
// Invariant: every read or write made through a reader lies inside [base, base + size);
// a request that would leave the image answers false (or null) and touches nothing.
// Offsets are 64-bit on the way in so that a sum of two file words can never wrap.
// Any thread may use its own reader; the image itself is only as safe as its owner makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class ImageReader {
public:
    ImageReader() = default;
    ImageReader(uint8_t* base, size_t size) : base_(base), size_(size) {}

    uint8_t* base() const { return base_; }
    size_t size() const { return size_; }
    bool empty() const { return base_ == nullptr || size_ == 0; }

    // True when [offset, offset + bytes) lies inside the image.
    bool Contains(uint64_t offset, uint64_t bytes) const
    {
        return base_ != nullptr && offset <= size_ && bytes <= size_ - offset;
    }
    // True when the pointer range lies inside the image.
    bool ContainsPtr(const void* p, uint64_t bytes) const;
    uint64_t OffsetOf(const void* p) const { return static_cast<const uint8_t*>(p) - base_; }

    bool U8(uint64_t offset, uint8_t* out) const;
    bool U16(uint64_t offset, uint16_t* out) const;
    bool U32(uint64_t offset, uint32_t* out) const
    {
        if (!Contains(offset, 4)) return false;
        std::memcpy(out, base_ + offset, 4);
        return true;
    }
    bool I32(uint64_t offset, int32_t* out) const;
    bool U64(uint64_t offset, uint64_t* out) const;
    bool F32(uint64_t offset, float* out) const;
    bool PutU32(uint64_t offset, uint32_t value) const
    {
        if (!Contains(offset, 4)) return false;
        std::memcpy(base_ + offset, &value, 4);
        return true;
    }
    bool PutU16(uint64_t offset, uint16_t value) const;

    // The NUL-terminated text at `offset`: 0 gives null and true; an offset outside the
    // image, or text whose terminator is not inside it, gives false.
    bool Text(uint32_t offset, const char** out) const;
    // A string record (u32 length, characters, 0) at `offset`; *out points at the characters.
    bool StringRecord(uint32_t offset, const char** out) const;
    // Pointer to `bytes` bytes at `offset`, or null when they leave the image.
    uint8_t* Ptr(uint64_t offset, uint64_t bytes) const { return Contains(offset, bytes) ? base_ + offset : nullptr; }

private:
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
};

// One chunk of a walked image: its tag word, the file offset of its body and the body size.
struct ChunkRef {
    uint32_t tag = 0;
    uint32_t body = 0;
    uint32_t size = 0;
};

// The four characters of a tag word in file order.
std::string Chunk_TagText(uint32_t tag);
constexpr uint32_t Chunk_Tag(const char (&t)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24);
}

// Checks the size word (must be the image size minus 8) and walks every chunk; fails with
// a message naming the first chunk whose header or body leaves the image. Chunks of size 0
// are listed too (callers log and skip them).
bool Chunk_Walk(const ImageReader& image, std::vector<ChunkRef>* chunks, std::string* error);
