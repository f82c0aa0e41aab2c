// Binary buffers: the IBuffer object (a block of bytes with a kind, an alignment, a position
// and a used size; typed reads and writes of script values), its standard and fast forms, and
// the buffer table that scripts index. Its definitions lie in four modules: buffer.cpp (life,
// files, surfaces, the table), buffer_typed.cpp (typed access), buffer_bulk.cpp (fills and
// copies), buffer_codecs.cpp (Base64, digests, zlib).
// Invariant: 0 <= used size <= size; data..data+size is always addressable (the block holds
// size + alignment bytes, data is its first aligned byte); the wrap phase stays below the
// alignment. A table entry is 0 (free), 1 (reserved by a creation in progress) or a buffer;
// an index names a buffer only while its entry holds one, so a stale index reaches nothing.
// A buffer freed while a running built-in pins it is out of the table but alive until unpinned.
// Threads: a buffer has no lock of its own. Table growth is serialised by "Buffer_Alloc";
// threads other than the main thread take "g_pBufferMutex" (held by the main loop for the
// whole frame) before touching a buffer of the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/reply_buffer.h"
#include "script/value.h"

class CMutex;

enum BufferKind : int { eBuffer_Fixed = 0, eBuffer_Grow = 1, eBuffer_Wrap = 2, eBuffer_Fast = 3, eBuffer_VBuffer = 4 };

enum BufferType : int {
    eBuffer_U8 = 1,
    eBuffer_S8 = 2,
    eBuffer_U16 = 3,
    eBuffer_S16 = 4,
    eBuffer_U32 = 5,
    eBuffer_S32 = 6,
    eBuffer_F16 = 7,
    eBuffer_F32 = 8,
    eBuffer_F64 = 9,
    eBuffer_Bool = 10,
    eBuffer_String = 11,
    eBuffer_U64 = 12,
    eBuffer_Text = 13,
};

// Bytes per value of a type: 0 for the two text types and unknown numbers.
int Buffer_SizeOfType(int type);
// IEEE binary16 from a real (rounded through a 32-bit float, ties away from zero on the
// dropped bits) and back (exact widening).
uint16_t Buffer_HalfFromReal(double value);
double Buffer_RealFromHalf(uint16_t half);

// Pixels of surfaces, filled by the graphics subsystem; none until it installs them.
struct BufferSurfaceAccess {
    // The surface's size; false when it does not exist.
    bool (*size)(int surface, int* width, int* height);
    // Copies width x height x 4 bytes out of or into the surface.
    bool (*readPixels)(int surface, uint8_t* out);
    bool (*writePixels)(int surface, const uint8_t* pixels);
};
void Buffer_SetSurfaceAccess(const BufferSurfaceAccess* access);
bool Buffer_SurfaceSize(int surface, int* width, int* height);

// The next buffer serial (any thread).
uint64_t Buffer_NextSerial();

class IBuffer : public IValueStream, public IReplyBuffer {
public:
    // A block of size + alignment cleared bytes; Valid() is false when it cannot be had
    // (also for a negative size or one that does not fit a 32-bit size with its alignment).
    IBuffer(int size, int type, int alignment);
    // The default form the loaders and decoders start from: no block, grow, alignment 1.
    IBuffer();
    ~IBuffer() override;
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Uses caller memory as it is (not re-aligned); freed with the buffer only when owns.
    void InitFromMemory(uint8_t* memory, int size, int type, int alignment, bool owns);
    bool Valid() const { return m_valid; }

    // Typed value at the aligned position: 0; -1 unknown type or no text; -2 full.
    int Write(int type, RValue* value) override;
    // 0; -1 on failure (out = -3 when past the end).
    int Read(int type, RValue* out) override;
    int64_t BytesLeft() const override;
    // Raw access for the non-wrapping kinds (a wrap buffer shows no bytes).
    const uint8_t* PeekBytes(int64_t* left) override;
    bool SkipBytes(int64_t n) override;
    bool ReadWords(uint32_t* out, int count) override;
    bool WriteWords(const uint32_t* words, int count) override;
    bool WriteBytes(const void* data, int64_t n) override;

    virtual int WriteArray(int type, const uint8_t* bytes, int count);
    virtual void Peek(int offset, int type, RValue* out);
    virtual void Poke(int offset, int type, RValue* value);
    // offset is taken in full: a plain buffer holds a position past the int range as the
    // largest int (past every end), a wrap buffer as the turn it lands in, with the phase the
    // whole turns give.
    int Seek(int base, int64_t offset);
    bool Save(const char* name, int offset, int size);
    bool Load(const char* name, int sourceOffset, int size, int destinationOffset);
    void Base64Encode(RValue* out, int offset, int size);
    bool Base64Decode(const char* text, int destinationOffset, int size);
    void MD5(RValue* out, int offset, int size);
    void SHA1(RValue* out, int offset, int size);
    void CRC32(RValue* out, int offset, int size);
    // The used size afterwards; a negative size or a block that cannot be had changes nothing.
    int Resize(int newSize);
    void CopyTo(int sourceOffset, int size, IBuffer* destination, int destinationOffset);
    void Fill(int offset, int size, int type, RValue* value, int stride, bool clearGaps);
    void GetSurface(int surface);
    void SetSurface(int surface, int offset);
    // zlib stream of a region / of bytes 0 .. used size; new malloc'd block or null.
    uint8_t* Compress(int offset, int size, int* outSize);
    uint8_t* Decompress(int* outSize);

    // fread/fwrite-like byte moves at the position; bytes moved.
    int ReadData(void* destination, int size, int count);
    int WriteData(const void* source, int size, int count);
    // A copy of the type-11 text at the position (malloc'd), or null.
    char* ReadString();
    // Type 11 through the scratch value; no text is written as the byte 0x04 and a zero.
    int WriteString(const char* text);
    // A malloc'd copy of a region of the used part (size < 0: up to the used size).
    bool CopyRegion(uint8_t** out, int* outSize, int offset, int size);

    // The reply sink: bytes at the position, growing grow buffers; false (nothing stored)
    // when a fixed buffer has no room.
    bool Write(const void* data, size_t size) override;
    size_t Tell() const override { return m_position < 0 ? 0 : static_cast<size_t>(m_position); }
    void Seek(size_t position) override;

    uint8_t* Data() const { return m_data; }
    int Size() const { return m_size; }
    int Alignment() const { return m_alignment; }
    int Type() const { return m_type; }
    int Position() const { return m_position; }
    int UsedSize() const { return m_usedSize; }
    int WrapPhase() const { return m_wrapPhase; }
    void SetUsedSize(int used) { m_usedSize = used; }
    void RaiseUsedSize(int64_t end);
    // Unique to this buffer for the process, never 0: tells a table entry the engine posted
    // apart from one the game made at the same index after freeing the first.
    uint64_t Serial() const { return m_serial; }
    int UseCount() const { return m_useCount; }
    void AddUse() { ++m_useCount; }
    void DropUse() {
        if (m_useCount > 0) --m_useCount;
    }

protected:
    bool AlignPosition(bool forWrite);
    // Bytes of the value as it would be stored; false for an unknown type or no text.
    bool Encode(int type, RValue* value, uint8_t* scratch, const uint8_t** bytes, int* width, char** heldText);
    void Decode(int type, const uint8_t* bytes, RValue* out) const;
    // A region of the whole block under the digest rules; calls visit once or twice.
    template <typename Visit>
    bool DigestRegion(int offset, int size, Visit visit) const;

    uint8_t* m_block = nullptr;
    int64_t m_blockSize = 0;
    uint8_t* m_data = nullptr;
    int m_size = 0;
    int m_alignment = 1;
    int m_type = eBuffer_Grow;
    int m_position = 0;
    int m_usedSize = 0;
    int m_wrapPhase = 0;
    RValue m_scratch{};
    bool m_ownsData = true;
    int m_useCount = 0;
    bool m_valid = true;
    uint64_t m_serial = Buffer_NextSerial();
    int m_pins = 0;
    bool m_freed = false;  // out of the table while pinned: deleted by the last pin

    // The table lets go of b: deleted now, or by its last pin.
    static void DeleteOrOrphan(IBuffer* b) {
        if (b && b->m_pins > 0)
            b->m_freed = true;
        else
            delete b;
    }
    friend class BufferPin;
    friend void Buffer_Free(int index);
    friend void Buffer_FreeAll();
};

// Kinds 0, 1, 2 and 4.
class Buffer_Standard final : public IBuffer {
public:
    using IBuffer::IBuffer;
};

// Kind 3: unsigned bytes only, no alignment, no growth.
class Buffer_Fast final : public IBuffer {
public:
    using IBuffer::IBuffer;
    using IBuffer::Write;
    int Write(int type, RValue* value) override;
    int Read(int type, RValue* out) override;
    void Peek(int offset, int type, RValue* out) override;
    void Poke(int offset, int type, RValue* value) override;
};

// Copies `size` bytes of source (from sourceOffset) into the buffer at destinationOffset, by
// the clamping, growing and wrapping rules; the end offset in the destination, or -1.
int Buffer_CopyMemoryIn(IBuffer* destination, const uint8_t* source, int sourceLength, int sourceOffset, int size,
                        int destinationOffset, bool grow, bool destinationWraps, bool sourceWraps);
// The same into a plain block of the given length (no used size).
int Buffer_CopyMemoryWrapped(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength,
                             int sourceOffset, int size, int destinationOffset, bool destinationWraps,
                             bool sourceWraps);

// A built-in that found a buffer and then reads more arguments or values may run the game's
// code (a struct's toString), which may delete the buffer. The pin keeps the object alive
// until the built-in lets go: a delete meanwhile takes the buffer out of the table at once (its
// index is free for a new buffer) and the last pin frees it. A resize meanwhile is allowed, so
// whatever reads the block or its size must do so after the game's code has run.
class BufferPin {
public:
    BufferPin() = default;
    explicit BufferPin(IBuffer* b) : m_b(b) {
        if (b) ++b->m_pins;
    }
    ~BufferPin() {
        if (m_b && --m_b->m_pins == 0 && m_b->m_freed) delete m_b;
    }
    BufferPin(BufferPin&& other) noexcept : m_b(other.m_b) { other.m_b = nullptr; }
    BufferPin(const BufferPin&) = delete;
    BufferPin& operator=(const BufferPin&) = delete;
    BufferPin& operator=(BufferPin&&) = delete;

    IBuffer* get() const { return m_b; }
    IBuffer* operator->() const { return m_b; }
    operator IBuffer*() const { return m_b; }

private:
    IBuffer* m_b = nullptr;
};

// ---- the table ------------------------------------------------------------------------------
CMutex* Buffer_Lock();  // "g_pBufferMutex"
int Buffer_AllocSlot();
// The most bytes one buffer holds: its block, with room for the largest alignment, is sized
// by a 32-bit int.
constexpr int kBufferMostBytes = 0x7FFFFFFF - 1024;
// The size a grow buffer of `size` bytes takes to hold `end`: doubling from its size (4 when
// empty) until end fits, held at kBufferMostBytes; -1 when end is past that.
int64_t Buffer_DoubledSize(int64_t size, int64_t end);
// An offset argument read in full, never modulo 2^32 (2^32 + 1 would be byte 1): for a wrap
// buffer a number past 32 bits is reduced exactly modulo the buffer's size times the largest
// alignment (so modulo its size and its alignment alike), keeping its sign; for any other
// buffer it is as far past the end as the number says (held at the int64 bounds), and not a
// number reads as -1, as a size does. `b` may be null (no wrapping).
int64_t Buffer_FullOffsetArg(RValue* args, int index, const IBuffer* b);
// The same as the int the buffer operations take, with the same meaning: a plain buffer's
// offset past the int range is the largest int, one below it -1; a wrap buffer's is reduced
// modulo its size, a negative one staying negative (so what refuses a negative offset still
// does).
int Buffer_OffsetArg(RValue* args, int index, const IBuffer* b);

// Index, or -1 (unknown type: runtime error, no entry left behind; no block).
int Buffer_Create(int size, int type, int alignment);
// Takes the memory (freed with free() when owns) or copies it for a fast buffer.
int Buffer_CreateFromMemory(uint8_t* data, int size, bool owns, int type, int alignment);
// Stores an object made elsewhere in a new entry (the table owns it then).
int Buffer_Adopt(IBuffer* buffer);
// The buffer of a live entry, or null (indices outside the table and free or reserved
// entries alike).
IBuffer* Buffer_Get(int index);
// Frees the entry; a pinned buffer lives on, out of the table, until its last pin goes.
void Buffer_Free(int index);
// The serial of the buffer at index, 0 when the entry holds none.
uint64_t Buffer_Serial(int index);
// Frees the buffer at index only while it is the buffer of that serial and nothing holds a use
// of it (a buffer in use stays, the game's to delete); false otherwise.
bool Buffer_FreeIfSerial(int index, uint64_t serial);
void Buffer_FreeAll();
int Buffer_CountInUse(int* outCapacity);
int Buffer_WriteBytes(int index, const void* data, int size);
int Buffer_WriteValue(int index, int type, RValue* value);
