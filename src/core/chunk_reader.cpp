/*
 * Reads and writes fixed-size values and text in a file image, and splits the image into its
 * chunks. Each accessor passes the range test in Contains before it touches memory, and on failure
 * leaves its output unset. Chunk_Walk builds on these accessors and records file offsets rather
 * than pointers, so callers go back through a reader to reach a chunk's body.
 */
#include "core/chunk_reader.h"

#include <cstring>

bool ImageReader::ContainsPtr(const void* p, uint64_t bytes) const
{
    // A pointer equal to the end passes here, so an empty range there counts as inside; Contains
    // then rejects anything longer.
    auto* b = static_cast<const uint8_t*>(p);
    if (base_ == nullptr || b < base_ || b > base_ + size_) return false;
    return Contains(static_cast<uint64_t>(b - base_), bytes);
}

bool ImageReader::U8(uint64_t offset, uint8_t* out) const
{
    if (!Contains(offset, 1)) return false;
    *out = base_[offset];
    return true;
}

bool ImageReader::U16(uint64_t offset, uint16_t* out) const
{
    if (!Contains(offset, 2)) return false;
    // Copied bytewise because file offsets need not be aligned; the value keeps the host's byte
    // order.
    std::memcpy(out, base_ + offset, 2);
    return true;
}

bool ImageReader::I32(uint64_t offset, int32_t* out) const
{
    if (!Contains(offset, 4)) return false;
    std::memcpy(out, base_ + offset, 4);
    return true;
}

bool ImageReader::U64(uint64_t offset, uint64_t* out) const
{
    if (!Contains(offset, 8)) return false;
    std::memcpy(out, base_ + offset, 8);
    return true;
}

bool ImageReader::F32(uint64_t offset, float* out) const
{
    if (!Contains(offset, 4)) return false;
    std::memcpy(out, base_ + offset, 4);
    return true;
}

bool ImageReader::PutU16(uint64_t offset, uint16_t value) const
{
    if (!Contains(offset, 2)) return false;
    // The method is const because only the view stays unchanged; the image bytes are modified.
    std::memcpy(base_ + offset, &value, 2);
    return true;
}

bool ImageReader::Text(uint32_t offset, const char** out) const
{
    if (offset == 0) {
        *out = nullptr;
        return true;
    }
    if (!Contains(offset, 1)) return false;
    // The search stops at the image's end, so unterminated text fails instead of being read past
    // it.
    if (std::memchr(base_ + offset, 0, size_ - offset) == nullptr) return false;
    *out = reinterpret_cast<const char*>(base_ + offset);
    return true;
}

bool ImageReader::StringRecord(uint32_t offset, const char** out) const
{
    uint32_t length = 0;
    if (!U32(offset, &length)) return false;
    uint64_t text = static_cast<uint64_t>(offset) + 4;
    // Widening before adding 1 keeps a length of 0xFFFFFFFF from wrapping to 0.
    if (!Contains(text, static_cast<uint64_t>(length) + 1) || base_[text + length] != 0) return false;
    *out = reinterpret_cast<const char*>(base_ + text);
    return true;
}

std::string Chunk_TagText(uint32_t tag)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first: 0x46 in the low byte gives a leading 'F'.
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        s[i] = (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

bool Chunk_Walk(const ImageReader& image, std::vector<ChunkRef>* chunks, std::string* error)
{
    chunks->clear();
    uint32_t formSize = 0;
    if (!image.U32(4, &formSize)) {
        *error = "file too short for a header (" + std::to_string(image.size()) + " bytes)";
        return false;
    }
    if (static_cast<uint64_t>(formSize) + 8 != image.size()) {
        *error = "size word " + std::to_string(formSize) + " does not match the file size " +
                 std::to_string(image.size()) + " minus 8";
        return false;
    }
    uint64_t pos = 8;
    while (pos < image.size()) {
        ChunkRef c;
        if (!image.U32(pos, &c.tag) || !image.U32(pos + 4, &c.size)) {
            *error = "truncated chunk header at offset " + std::to_string(pos);
            return false;
        }
        if (!image.Contains(pos + 8, c.size)) {
            *error = "chunk " + Chunk_TagText(c.tag) + " at offset " + std::to_string(pos) + " claims " +
                     std::to_string(c.size) + " bytes, past the end of the file";
            return false;
        }
        c.body = static_cast<uint32_t>(pos + 8);
        chunks->push_back(c);
        // Bodies are not padded: a chunk at 8 with size 5 puts the next header at 21.
        pos += 8 + static_cast<uint64_t>(c.size);
    }
    return true;
}
