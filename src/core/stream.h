// Memory streams: a growable byte block with a 64-bit size and position, typed little-endian
// reads and writes, hex text conversion and zlib inflation of a length-prefixed block.
// Owns: its data block (from the memory manager) unless it is a view.
// Invariant: no read or write ever touches a byte outside [data, data + size). The position
// may stand anywhere (Seek does not clamp it); every access checks it against size. A view
// never frees, grows or writes its block. An owned block never exceeds 0x7FFFFFFF bytes
// (the memory manager's limit).
// Threads: a stream belongs to one thread at a time; it holds no lock.
#pragma once

#include <cstdint>

class CStream {
public:
    // An owned stream of initialSize zero bytes. When the block cannot be had the stream
    // starts empty (size 0) instead of claiming bytes it does not have.
    explicit CStream(int64_t initialSize = 0);
    // A view over size bytes the caller keeps alive; reads only.
    CStream(const void* data, uint64_t size);
    ~CStream();

    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    uint32_t GetSize() const { return static_cast<uint32_t>(m_Size); }

    // origin 0: from the start, 1: from the position (signed), 2: from size; any other
    // origin leaves the position alone. Returns the new position.
    uint64_t Seek(int64_t offset, int origin);

    // Returns the bytes written: 0 for a null source, a length of 0 or below, a view, or a
    // block that cannot grow.
    int WriteBytes(const void* source, int length);
    // Typed writes write all of the value or nothing.
    void WriteInt32(int32_t value);
    void WriteInt64(int64_t value);
    void WriteDouble(double value);
    // 32-bit length (0 for null), then the bytes without a terminator; all or nothing.
    void WriteString(const char* text);

    // Copies min(length, bytes left) and advances; 0 for a null destination.
    int ReadBytes(void* destination, int length);
    // A value that does not lie wholly inside the data reads as 0 and the position stays.
    int32_t ReadInt32();
    int64_t ReadInt64();
    double ReadDouble();
    // Length-prefixed text as a new block (memory manager) the caller frees; null for
    // length 0. A short stream gives the bytes that remain. The result is also stored in
    // *out when out is not null.
    char* ReadString(char** out);

    // Two upper-case hex digits per byte from offset 0 to the position (bounded by size),
    // as a new text the caller frees; *out = null and 0 when there is nothing to convert.
    int ConvertToHexString(char** out);
    // Replaces the contents with the bytes of the leading run of hex digit pairs; position 0.
    void ConvertFromHexString(const char* text);

    // Inflates the block that starts at the position (32-bit length, then zlib data; length
    // 0 means the whole stream from offset 0). Returns a new stream at position 0, or null
    // when the data does not inflate completely.
    CStream* ZDecompressStream();

    bool m_IsView = false;
    uint64_t m_Size = 0;
    uint64_t m_Position = 0;
    uint8_t* m_pData = nullptr;

private:
    bool Reserve(uint64_t bytes);
    bool CanRead(uint64_t bytes) const;
    uint64_t Remaining() const { return m_Position < m_Size ? m_Size - m_Position : 0; }
    uint32_t ReadLengthWord();
};
