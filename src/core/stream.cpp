/*
 * Reads and writes a memory block through a single position that reads and writes share. Writes go
 * through Reserve, which refuses views and grows owned blocks; reads first compare their size with
 * Remaining, so a position past the end yields nothing. Strings and compressed blocks share a
 * 32-bit length prefix, and that length is cut to the bytes present before it is used.
 * Decompression wraps the input in a temporary view and inflates it chunk by chunk into a new
 * owned stream.
 */
#include "core/stream.h"

#include "core/console.h"
#include "core/memory_manager.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// The memory manager takes int sizes.
constexpr uint64_t kMaxBlock = 0x7FFFFFFF;
constexpr unsigned kInflateChunk = 16384;

// The engine only runs on little-endian hosts; these keep the byte order explicit anyway.
void StoreLE(uint8_t* p, uint64_t v, int bytes) {
    // Lowest byte first: 0x01020304 in 4 bytes is stored as 04 03 02 01.
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t LoadLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

voidpf ZAlloc(voidpf, uInt count, uInt size) {
    // The product is taken in 64 bits because two 32-bit factors can wrap: 65536 * 65536 would
    // become 0 and pass as a small request.
    const uint64_t bytes = static_cast<uint64_t>(count) * size;
    if (bytes == 0 || bytes > kMaxBlock) return Z_NULL;
    return MemoryManager::Alloc(static_cast<int>(bytes), __FILE__, __LINE__, true);
}

void ZFree(voidpf, voidpf block) { MemoryManager::Free(block); }

// Inflates the whole of input into out; false unless the compressed data ended cleanly
// within the input and every output chunk was stored.
bool InflateInto(CStream& input, CStream& out) {
    z_stream zs;
    // inflateInit reads the allocator and input fields, so they must be set before the call;
    // zeroing leaves no input pending.
    std::memset(&zs, 0, sizeof(zs));
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    if (inflateInit(&zs) != Z_OK) return false;

    uint8_t inBuf[kInflateChunk];
    uint8_t outBuf[kInflateChunk];
    int ret = Z_OK;
    bool ok = true;
    while (ok && ret != Z_STREAM_END) {
        const int got = input.ReadBytes(inBuf, static_cast<int>(kInflateChunk));
        if (got <= 0) {
            ok = false;  // input ran out before the end of the compressed data
            break;
        }
        zs.avail_in = static_cast<uInt>(got);
        zs.next_in = inBuf;
        // Drains the current input before more is read, since a full output chunk may mean that
        // more output is waiting. If the data ended exactly at the chunk's edge, the next call
        // returns Z_BUF_ERROR with no output; that is not fatal, and the loop goes on to read more
        // input.
        do {
            zs.avail_out = kInflateChunk;
            zs.next_out = outBuf;
            ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            const int have = static_cast<int>(kInflateChunk - zs.avail_out);
            if (have > 0 && out.WriteBytes(outBuf, have) != have) {
                ok = false;  // the output would pass the largest block we can hold
                break;
            }
        } while (zs.avail_out == 0 && ret != Z_STREAM_END);
    }
    inflateEnd(&zs);
    return ok && ret == Z_STREAM_END;
}

}  // namespace

CStream::CStream(int64_t initialSize) {
    if (initialSize <= 0) return;
    if (static_cast<uint64_t>(initialSize) > kMaxBlock) {
        g_ErrorConsole->Output("CStream: initial size %lld is too large\n", static_cast<long long>(initialSize));
        return;
    }
    m_pData = static_cast<uint8_t*>(MemoryManager::ReAlloc(nullptr, static_cast<int>(initialSize), __FILE__, __LINE__));
    if (m_pData) m_Size = static_cast<uint64_t>(initialSize);
}

// The const is cast away only to share the pointer field; Reserve and ConvertFromHexString both
// refuse views, so these methods do not write through it.
CStream::CStream(const void* data, uint64_t size)
    : m_IsView(true), m_Size(data ? size : 0), m_pData(static_cast<uint8_t*>(const_cast<void*>(data))) {}

CStream::~CStream() {
    if (!m_IsView) {
        MemoryManager::Free(m_pData);
        m_pData = nullptr;
        m_Size = 0;
    }
}

// Offsets are added modulo 2^64, so a negative one steps back: position 10 with offset -4 gives 6.
// Stepping back past 0 wraps to a huge position, where Remaining is 0 and Reserve fails.
uint64_t CStream::Seek(int64_t offset, int origin) {
    switch (origin) {
        case 0: m_Position = static_cast<uint64_t>(offset); break;
        case 1: m_Position += static_cast<uint64_t>(offset); break;
        case 2: m_Position = m_Size + static_cast<uint64_t>(offset); break;
        default: break;
    }
    return m_Position;
}

// Makes room for bytes at the position: the block doubles, or grows to just cover the
// write when doubling is not enough. The memory manager zero-fills the new tail, which
// also fills any gap left by seeking past the end.
bool CStream::Reserve(uint64_t bytes) {
    if (m_IsView) return false;
    // The position is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow.
    if (m_Position > kMaxBlock || bytes > kMaxBlock - m_Position) return false;
    const uint64_t need = m_Position + bytes;
    if (need <= m_Size) return true;
    // Size 100 at position 90: writing 20 bytes needs 110 and grows to 200, while writing 150
    // needs 240 and grows to just that. The new size includes the spare tail, so after writes it
    // is the position, not the size, that marks where the written data ends.
    const uint64_t newSize = std::min(std::max(m_Size * 2, need), kMaxBlock);
    void* grown = MemoryManager::ReAlloc(m_pData, static_cast<int>(newSize), __FILE__, __LINE__);
    if (!grown) return false;
    m_pData = static_cast<uint8_t*>(grown);
    m_Size = newSize;
    return true;
}

bool CStream::CanRead(uint64_t bytes) const { return m_pData && Remaining() >= bytes; }

int CStream::WriteBytes(const void* source, int length) {
    if (!source || length <= 0) return 0;
    if (!Reserve(static_cast<uint64_t>(length))) return 0;
    std::memmove(m_pData + m_Position, source, static_cast<size_t>(length));
    m_Position += static_cast<uint64_t>(length);
    return length;
}

void CStream::WriteInt32(int32_t value) {
    if (!Reserve(4)) return;
    StoreLE(m_pData + m_Position, static_cast<uint32_t>(value), 4);
    m_Position += 4;
}

void CStream::WriteInt64(int64_t value) {
    if (!Reserve(8)) return;
    StoreLE(m_pData + m_Position, static_cast<uint64_t>(value), 8);
    m_Position += 8;
}

void CStream::WriteDouble(double value) {
    uint64_t bits;
    // Copying the bits avoids reading a double through an integer pointer; 1.0 becomes
    // 0x3FF0000000000000, and ReadDouble reverses the step.
    std::memcpy(&bits, &value, sizeof(bits));
    WriteInt64(static_cast<int64_t>(bits));
}

void CStream::WriteString(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    // Reserving both parts first keeps a failed write from leaving a length with no bytes.
    if (length > kMaxBlock - 4 || !Reserve(4 + length)) return;
    // With the room already reserved, the checks inside these two calls succeed without growing
    // the block again.
    WriteInt32(static_cast<int32_t>(static_cast<uint32_t>(length)));
    if (length > 0) WriteBytes(text, static_cast<int>(length));
}

int CStream::ReadBytes(void* destination, int length) {
    if (!destination || length <= 0 || !m_pData) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(length), Remaining());
    if (n == 0) return 0;
    std::memcpy(destination, m_pData + m_Position, static_cast<size_t>(n));
    m_Position += n;
    return static_cast<int>(n);
}

int32_t CStream::ReadInt32() {
    if (!CanRead(4)) return 0;
    const auto v = static_cast<uint32_t>(LoadLE(m_pData + m_Position, 4));
    m_Position += 4;
    return static_cast<int32_t>(v);
}

int64_t CStream::ReadInt64() {
    if (!CanRead(8)) return 0;
    const uint64_t v = LoadLE(m_pData + m_Position, 8);
    m_Position += 8;
    return static_cast<int64_t>(v);
}

double CStream::ReadDouble() {
    if (!CanRead(8)) return 0.0;
    const uint64_t bits = LoadLE(m_pData + m_Position, 8);
    m_Position += 8;
    double v;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}

// A length word cut short by the end of the stream still yields its leading bytes.
uint32_t CStream::ReadLengthWord() {
    // With only the bytes 34 12 left, the result is 0x1234 and the position moves by 2. With none
    // left it is 0, which callers cannot tell from a stored zero.
    const int have = static_cast<int>(std::min<uint64_t>(4, m_pData ? Remaining() : 0));
    const auto v = static_cast<uint32_t>(have > 0 ? LoadLE(m_pData + m_Position, have) : 0);
    m_Position += static_cast<uint64_t>(have);
    return v;
}

char* CStream::ReadString(char** out) {
    const uint32_t length = ReadLengthWord();
    char* text = nullptr;
    if (length != 0) {
        // Sized by what is really there: a corrupt length must not ask for gigabytes.
        const uint64_t n = std::min<uint64_t>(length, Remaining());
        if (n < kMaxBlock) {
            // No terminator is written below: the extra byte comes from a cleared block. A nonzero
            // length with no bytes left gives an empty string, not null.
            text = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n + 1), __FILE__, __LINE__, true));
            if (text && n > 0) {
                std::memcpy(text, m_pData + m_Position, static_cast<size_t>(n));
                m_Position += n;
            }
        }
    }
    if (out) *out = text;
    return text;
}

int CStream::ConvertToHexString(char** out) {
    static const char kDigits[] = "0123456789ABCDEF";
    char* text = nullptr;
    const uint64_t count = m_pData ? std::min(m_Position, m_Size) : 0;
    // The bound keeps count * 2 + 1 within int. The block is not requested cleared here, so the
    // terminator is written by hand. The position does not move.
    if (count > 0 && count < kMaxBlock / 2) {
        text = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(count * 2 + 1), __FILE__, __LINE__, false));
        if (text) {
            for (uint64_t i = 0; i < count; ++i) {
                text[2 * i] = kDigits[m_pData[i] >> 4];
                text[2 * i + 1] = kDigits[m_pData[i] & 15];
            }
            text[2 * count] = '\0';
        }
    }
    if (out) *out = text;
    return text ? static_cast<int>(count) : 0;
}

void CStream::ConvertFromHexString(const char* text) {
    if (!text || !*text || m_IsView) return;
    // Counting first gives the exact size to allocate. The terminator is not a digit, and the
    // second character is read only if the first is one, so the scan stops inside the text. "0AFg"
    // counts one pair, and an odd last digit is dropped.
    uint64_t pairs = 0;
    while (HexDigit(text[2 * pairs]) >= 0 && HexDigit(text[2 * pairs + 1]) >= 0) ++pairs;
    // Text that starts with no valid pair empties the stream, whereas null or empty text has
    // already returned with the old contents kept.
    if (pairs == 0) {
        MemoryManager::Free(m_pData);
        m_pData = nullptr;
        m_Size = 0;
        m_Position = 0;
        return;
    }
    if (pairs > kMaxBlock) return;
    void* block = MemoryManager::ReAlloc(m_pData, static_cast<int>(pairs), __FILE__, __LINE__);
    if (!block) {
        g_ErrorConsole->Output("CStream: no memory for %llu bytes of hex text\n", static_cast<unsigned long long>(pairs));
        return;
    }
    // The fields change only after the allocation succeeded; the old size and position no longer
    // apply to the new contents.
    m_pData = static_cast<uint8_t*>(block);
    m_Size = pairs;
    m_Position = 0;
    for (uint64_t i = 0; i < pairs; ++i)
        m_pData[i] = static_cast<uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
}

CStream* CStream::ZDecompressStream() {
    const uint32_t n = ReadLengthWord();
    CStream* view;
    if (n > 0) {
        // A length word that claims more than the stream holds is cut to what is there;
        // the inflation then fails on the truncated data instead of reading past the block.
        const uint64_t take = std::min<uint64_t>(n, Remaining());
        // The view borrows this stream's block, so it must be deleted before that block can move
        // or be freed. The position passes the compressed bytes here, even if inflation later
        // fails.
        view = new CStream(m_pData ? m_pData + m_Position : nullptr, take);
        m_Position += take;
    } else {
        // Also reached when no bytes were left for the length word, since that reads as 0.
        view = new CStream(m_pData, m_Size);
        m_Position = m_Size;
    }
    g_ErrorConsole->Output("ZDecompressStream %d\n", static_cast<int>(n));

    auto* out = new CStream(0);
    const bool ok = InflateInto(*view, *out);
    delete view;
    if (!ok) {
        delete out;
        return nullptr;
    }
    g_ErrorConsole->Output("Done ZDecompressStream\n");
    // Writing left the position at the end of the inflated data; callers read from the start.
    out->m_Position = 0;
    return out;
}
