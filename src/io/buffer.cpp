/*
 * Maps integer handles to blocks of memory through a table whose entries are free, reserved or a
 * pointer to an IBuffer. An entry is reserved before a pointer goes into it, and a creation that
 * fails returns -1 with nothing left in the table. Each object keeps its data pointer, position,
 * used size and wrap phase consistent through AlignPosition and Resize. Surface transfers run
 * through a callback table installed at run time and do nothing until it is set. Since indices are
 * reused, a serial tells a buffer from a later one at the same index.
 */
#include "io/buffer.h"
#include "io/buffer_async.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"
#include "core/thread.h"
#include "io/save_area.h"
#include "script/runtime_error.h"

// The buffer's life (types and their sizes, construction, alignment, resizing), its files and
// surfaces, and the buffer table. Typed access is in buffer_typed.cpp, bulk operations (fill,
// copies) in buffer_bulk.cpp, codecs and digests in buffer_codecs.cpp.

namespace {

// Borrowed: only the pointer is kept, so the callback table must outlive every surface transfer.
const BufferSurfaceAccess* g_surfaces = nullptr;

// Rounds the request up to a power of two, which the masks in AlignUp and AlignPosition rely on.
// Only the low nine bits count: 3 gives 4, 257 gives 512, while 0 and 512 both give 1.
int AlignmentFor(int request) {
    const uint32_t r = static_cast<uint32_t>(request) & 511u;
    uint32_t a = 1;
    while (a < r) a <<= 1;
    return static_cast<int>(a);
}

uint8_t* AllocBlock(int64_t bytes) {
    // Sizes and positions are held as int, so a block past INT32_MAX is refused here. The block
    // comes back zeroed, so bytes never written read as 0.
    if (bytes <= 0 || bytes > INT32_MAX) return nullptr;
    return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
}

// Moves p forward by at most alignment - 1 bytes. Callers allocate alignment extra bytes, so the
// full requested size still fits behind the result.
uint8_t* AlignUp(uint8_t* p, int alignment) {
    const uintptr_t a = static_cast<uintptr_t>(alignment);
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

}  // namespace

// ---- types --------------------------------------------------------------------------------

int Buffer_SizeOfType(int type) {
    switch (type) {
        case eBuffer_U8: case eBuffer_S8: case eBuffer_Bool: return 1;
        case eBuffer_U16: case eBuffer_S16: case eBuffer_F16: return 2;
        case eBuffer_U32: case eBuffer_S32: case eBuffer_F32: return 4;
        case eBuffer_F64: case eBuffer_U64: return 8;
        default: return 0;
    }
}

// Goes through float, then rebases the exponent by 112, the difference between the biases 127 and
// 15. 1.0 has e = 127, so d = 15 and the result is 0x3C00.
uint16_t Buffer_HalfFromReal(double value) {
    const float f = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const int e = static_cast<int>((bits >> 23) & 0xFF);
    const uint32_t m = bits & 0x7FFFFFu;
    if (e == 255 && (m & 0x400000u)) return sign | 0x7E00;
    // Bit 12 is the highest of the 13 bits dropped, so adding 0x2000 when it is set rounds to
    // nearest, with ties away from zero.
    const uint32_t rounded = m + ((m & 0x1000u) ? 0x2000u : 0u);
    int d = e - 112;
    if (d >= 31) return sign | 0x7C00;
    if (d >= 1) {
        // The rounding carried out of the mantissa, which is now zero, so the exponent goes up by
        // one. 65520 has d = 30 and becomes infinity this way.
        if (rounded & 0x800000u) {
            if (++d >= 31) return sign | 0x7C00;
            return static_cast<uint16_t>(sign | (d << 10));
        }
        return static_cast<uint16_t>(sign | (d << 10) | (rounded >> 13));
    }
    // Too small for a normal half: the implicit leading 1 is made explicit and shifted into the
    // subnormal range. 2^-24 gives d = -9, shift 23 and the result 1; from shift 24 on nothing is
    // left but the sign.
    const int shift = 14 - d;
    if (shift >= 24) return sign;
    return static_cast<uint16_t>(sign | ((rounded | 0x800000u) >> shift));
}

double Buffer_RealFromHalf(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    int e = (half >> 10) & 31;
    uint32_t m = half & 0x3FFu;
    uint32_t bits;
    if (e == 31) {
        bits = sign | 0x7F800000u | (m << 13);
    } else if (e == 0) {
        if (m == 0) {
            bits = sign;
        } else {
            // A subnormal half is a normal float, so the mantissa is shifted until its leading 1
            // reaches bit 10, lowering the exponent each time. m = 1 takes ten shifts, ending at e
            // = 103, which is 2^-24.
            e = 113;
            while (!(m & 0x400u)) {
                m <<= 1;
                --e;
            }
            bits = sign | (static_cast<uint32_t>(e) << 23) | ((m & 0x3FFu) << 13);
        }
    } else {
        bits = sign | (static_cast<uint32_t>(e + 112) << 23) | (m << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void Buffer_SetSurfaceAccess(const BufferSurfaceAccess* access) { g_surfaces = access; }

// False without an installed table or size callback, so code that has seen true may dereference
// g_surfaces.
bool Buffer_SurfaceSize(int surface, int* width, int* height) {
    return g_surfaces && g_surfaces->size && g_surfaces->size(surface, width, height);
}

// ---- construction ---------------------------------------------------------------------------

IBuffer::IBuffer(int size, int type, int alignment) {
    m_alignment = AlignmentFor(alignment);
    m_type = type;
    const int64_t bytes = static_cast<int64_t>(size) + m_alignment;
    // Stays false on each early return below; Make reads it to discard a buffer whose size was
    // negative, too large or could not be allocated.
    m_valid = false;
    if (size < 0 || bytes > INT32_MAX) return;
    m_block = AllocBlock(bytes);
    if (!m_block) return;
    m_valid = true;
    m_blockSize = bytes;
    m_data = AlignUp(m_block, m_alignment);
    m_size = size;
}

IBuffer::IBuffer() = default;

IBuffer::~IBuffer() {
    if (m_ownsData) std::free(m_block);
    RValue_Free(&m_scratch);
}

// Wraps the memory in place without copying or aligning it: m_data is the pointer given, and the
// alignment only steers positions until a Resize moves the bytes to an aligned block. Null memory
// gives size 0.
void IBuffer::InitFromMemory(uint8_t* memory, int size, int type, int alignment, bool owns) {
    if (m_ownsData) std::free(m_block);
    m_block = m_data = memory;
    m_size = memory ? std::max(size, 0) : 0;
    m_blockSize = m_size;
    m_type = type;
    m_alignment = AlignmentFor(alignment);
    m_position = m_usedSize = m_wrapPhase = 0;
    m_ownsData = owns;
    m_useCount = 0;
}

// Only ever raises the mark, and caps it at the size; end is 64-bit so that a position plus a
// length cannot overflow on the way in.
void IBuffer::RaiseUsedSize(int64_t end) {
    if (end > m_usedSize) m_usedSize = static_cast<int>(std::min<int64_t>(end, m_size));
}

bool IBuffer::AlignPosition(bool forWrite) {
    const int64_t a = m_alignment;  // a power of two
    // Alignment is measured on the distance travelled, not on the offset in the block: the phase
    // holds the bytes of earlier turns modulo the alignment. With size 10, alignment 4 and
    // position 9, p becomes 12, then wraps to 2 with phase 2; from position 3 the next aligned
    // place is 6, the 16th byte travelled.
    int64_t p = ((static_cast<int64_t>(m_position) + m_wrapPhase + a - 1) & ~(a - 1)) - m_wrapPhase;
    if (p >= m_size) {
        if (m_type == eBuffer_Wrap && m_size > 0) {
            // Every whole turn moves the phase on by the size: all of them at once, since a seek
            // from the start may leave the position up to 2^31 bytes (as many turns) ahead.
            const int64_t turns = p / m_size;
            m_wrapPhase = static_cast<int>((m_wrapPhase + (turns % a) * (m_size % a)) % a);
            p -= turns * m_size;
        } else if (!(forWrite && m_type == eBuffer_Grow)) {
            // The position is still moved past the end on failure when it fits an int. A write to
            // a grow buffer skips this branch and gets true with a position at or beyond the size.
            if (p <= INT32_MAX) m_position = static_cast<int>(p);
            return false;
        }
    }
    if (p > INT32_MAX) return false;
    m_position = static_cast<int>(p);
    return true;
}

// ---- resizing -------------------------------------------------------------------------------

int IBuffer::Resize(int newSize) {
    if (newSize < 0) return m_usedSize;
    const int64_t bytes = static_cast<int64_t>(newSize) + m_alignment;
    // The new block is made before the old one is touched, so a failed allocation returns -1 and
    // leaves the buffer as it was.
    uint8_t* block = AllocBlock(bytes);
    if (!block) return -1;
    uint8_t* data = AlignUp(block, m_alignment);
    if (m_data) std::memcpy(data, m_data, static_cast<size_t>(std::min(m_size, newSize)));
    // Borrowed memory is left to its lender; from here on the buffer owns the block it made.
    if (m_ownsData) std::free(m_block);
    m_block = block;
    m_blockSize = bytes;
    m_data = data;
    m_ownsData = true;
    m_size = newSize;
    // Done before the used size is worked out, so a position that was cut off does not count.
    // Shrinking to 8 with position and used size 12 gives position 0 and used size 8.
    if (m_position >= newSize) {
        m_position = 0;
        m_wrapPhase = 0;
    }
    m_usedSize = std::min(std::max(m_usedSize, m_position), newSize);
    return m_usedSize;
}

// ---- files ----------------------------------------------------------------------------------

bool IBuffer::Save(const char* name, int offset, int size) {
    uint8_t* region = nullptr;
    int length = 0;
    // CopyRegion hands back a separate copy of the range, which is freed here whether or not the
    // write succeeds.
    if (!CopyRegion(&region, &length, offset, size)) return false;
    const bool ok = LoadSave_WriteSaveFile(name, region, length);
    std::free(region);
    return ok;
}

bool IBuffer::Load(const char* name, int sourceOffset, int size, int destinationOffset) {
    if (!name || std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) return false;
    int length = 0;
    // The save area comes first, so a saved file hides a bundled one of the same name; the bundle
    // is also tried when the save file exists but cannot be read.
    char* file = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &length) : nullptr;
    if (!file && LoadSave_BundleFileExists(name)) file = LoadSave_ReadBundleFile(name, &length);
    if (!file) return false;
    // An empty file counts as loaded and leaves the buffer unchanged; the clamp below needs at
    // least one byte to have a valid range.
    if (length > 0) {
        sourceOffset = std::clamp(sourceOffset, 0, length - 1);
        // A negative size means up to the end of the file. For a 100-byte file, offset 90 and size
        // 20 copy 10 bytes, and offset 500 is pulled back to 99 and copies one.
        const int count = size < 0 ? length - sourceOffset : std::min(size, length - sourceOffset);
        destinationOffset = std::max(destinationOffset, 0);
        Buffer_CopyMemoryIn(this, reinterpret_cast<uint8_t*>(file), length, sourceOffset, count, destinationOffset,
                            m_type == eBuffer_Grow, m_type == eBuffer_Wrap, false);
    }
    MemoryManager::Free(file);
    return true;
}

// ---- surfaces -------------------------------------------------------------------------------

void IBuffer::GetSurface(int surface) {
    // Pixels take four bytes each and are written at the current position row by row, stopping at
    // the first row that fails, so rows already written stay in the buffer.
    int w = 0, h = 0;
    if (!Buffer_SurfaceSize(surface, &w, &h) || w <= 0 || h <= 0 || !g_surfaces->readPixels) return;
    const int64_t bytes = static_cast<int64_t>(w) * h * 4;
    if (bytes > INT32_MAX) return;
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (pixels && g_surfaces->readPixels(surface, pixels))
        for (int row = 0; row < h; ++row)
            if (WriteArray(eBuffer_U8, pixels + static_cast<int64_t>(row) * w * 4, w * 4) != 0) break;
    std::free(pixels);
}

// All or nothing: unless the whole surface fits between offset and the end of the buffer, no pixel
// is written.
void IBuffer::SetSurface(int surface, int offset) {
    int w = 0, h = 0;
    if (offset < 0 || !Buffer_SurfaceSize(surface, &w, &h) || !g_surfaces->writePixels) return;
    // 64-bit: w x h x 4 of a large surface overflows a 32-bit sum and would pass the test.
    if (static_cast<int64_t>(offset) + static_cast<int64_t>(w) * h * 4 > m_size) return;
    g_surfaces->writePixels(surface, m_data + offset);
}

// ---- the table ------------------------------------------------------------------------------

namespace {

// Entries: 0 free, 1 reserved, else a buffer.
constexpr uintptr_t kReserved = 1;
uintptr_t* g_entries = nullptr;
int g_capacity = 0;
// No entry below this one is free, so taking an entry does not walk the live ones again (a
// burst of network events holds thousands of buffers at once).
int g_firstFree = 0;

// Guards the taking and releasing of entries, apart from the lock Buffer_Lock returns, which other
// code holds around its own use of buffers.
CMutex& AllocMutex() {
    static CMutex m("Buffer_Alloc");
    return m;
}

// Returns a usable buffer or null, so callers need not look at Valid() themselves.
IBuffer* Make(int size, int type, int alignment) {
    IBuffer* b = type == eBuffer_Fast ? static_cast<IBuffer*>(new (std::nothrow) Buffer_Fast(size, type, alignment))
                                      : new (std::nothrow) Buffer_Standard(size, type, alignment);
    if (b && !b->Valid()) {
        delete b;
        return nullptr;
    }
    return b;
}

void Release(int index) {
    AllocMutex().Lock();
    if (index >= 0 && index < g_capacity) {
        g_entries[index] = 0;
        // Keeps the rule that nothing below g_firstFree is free; without it the released entry
        // could be passed over by later scans.
        g_firstFree = std::min(g_firstFree, index);
    }
    AllocMutex().Unlock();
}

}  // namespace

CMutex* Buffer_Lock() {
    static CMutex m("g_pBufferMutex");
    return &m;
}

int Buffer_AllocSlot() {
    AllocMutex().Lock();
    int index = -1;
    for (int i = g_firstFree; i < g_capacity; ++i)
        if (g_entries[i] == 0) {
            index = i;
            break;
        }
    if (index < 0) {
        const int grown = g_capacity ? g_capacity * 2 : 32;
        // Kept in a local until it succeeds, since a failed realloc leaves the old table valid.
        // The table doubles from 32, and the first new entry is the one taken.
        auto* entries = static_cast<uintptr_t*>(std::realloc(g_entries, sizeof(uintptr_t) * static_cast<size_t>(grown)));
        if (entries) {
            std::fill(entries + g_capacity, entries + grown, 0);
            g_entries = entries;
            index = g_capacity;
            g_capacity = grown;
        }
    }
    if (index >= 0) {
        // Marks the entry as taken before the lock is dropped, so no other caller gets it while
        // the buffer is still being built. Buffer_Get reports it as null meanwhile.
        g_entries[index] = kReserved;
        g_firstFree = index + 1;
    }
    AllocMutex().Unlock();
    return index;
}

// Takes ownership in every case: when no entry can be had, the buffer is deleted and -1 returned.
int Buffer_Adopt(IBuffer* buffer) {
    const int index = buffer ? Buffer_AllocSlot() : -1;
    if (index < 0) {
        delete buffer;
        return -1;
    }
    g_entries[index] = reinterpret_cast<uintptr_t>(buffer);
    return index;
}

int Buffer_Create(int size, int type, int alignment) {
    if (type < 0 || type > eBuffer_VBuffer) {
        Code_RuntimeError(
            "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
            "buffer_vbuffer");
        return -1;
    }
    const int index = Buffer_AllocSlot();
    if (index < 0) return -1;
    IBuffer* b = Make(size, type, alignment);
    if (!b) {
        Release(index);
        return -1;
    }
    g_entries[index] = reinterpret_cast<uintptr_t>(b);
    return index;
}

// A fast buffer copies the bytes into its own block; the other types wrap the memory itself. With
// owns set, the memory is released on every path, at once or with the buffer, so the caller must
// not free it, and it must come from malloc.
int Buffer_CreateFromMemory(uint8_t* data, int size, bool owns, int type, int alignment) {
    IBuffer* b = nullptr;
    if (type == eBuffer_Fast) {
        b = Make(size, type, alignment);
        if (b) b->WriteArray(eBuffer_U8, data, size);
        if (b && owns) std::free(data);
    } else {
        b = new (std::nothrow) Buffer_Standard();
        if (b) b->InitFromMemory(data, size, type, alignment, owns);
    }
    if (!b) {
        if (owns) std::free(data);
        return -1;
    }
    b->SetUsedSize(std::max(0, std::min(size, b->Size())));
    return Buffer_Adopt(b);
}

IBuffer* Buffer_Get(int index) {
    if (index < 0 || index >= g_capacity) return nullptr;
    const uintptr_t e = g_entries[index];
    // One comparison rules out both the free (0) and the reserved (1) markers.
    return e > kReserved ? reinterpret_cast<IBuffer*>(e) : nullptr;
}

void Buffer_Free(int index) {
    // Fetched before Release, which clears the entry and lets the index be taken again.
    IBuffer* b = Buffer_Get(index);
    Release(index);
    IBuffer::DeleteOrOrphan(b);
}

uint64_t Buffer_NextSerial() {
    static std::atomic<uint64_t> next{0};
    // Incremented before it is returned, so the first serial is 1 and 0 can stand for no buffer.
    return ++next;
}

uint64_t Buffer_Serial(int index) {
    const IBuffer* b = Buffer_Get(index);
    return b ? b->Serial() : 0;
}

bool Buffer_FreeIfSerial(int index, uint64_t serial) {
    // The test for 0 matters because an empty entry also reports 0: without it the two would match
    // and the use count would be read through null.
    if (serial == 0 || Buffer_Serial(index) != serial) return false;
    // A buffer the game lent to a load, a download or a sound while it was its to read is the
    // game's from then on: its users name it by index, so freeing it would hand their writes
    // and releases to whatever buffer takes that index next.
    if (Buffer_Get(index)->UseCount() > 0) return false;
    Buffer_Free(index);
    return true;
}

// Leaves the table as it was at start, so buffers can be created again afterwards, beginning with
// 32 entries.
void Buffer_FreeAll() {
    Buffer_AsyncFreeAll();  // waiting loads hold uses of the buffers about to go
    for (int i = 0; i < g_capacity; ++i) IBuffer::DeleteOrOrphan(Buffer_Get(i));
    std::free(g_entries);
    g_entries = nullptr;
    g_capacity = 0;
    g_firstFree = 0;
}

// Reserved entries count as in use too, not just finished buffers.
int Buffer_CountInUse(int* outCapacity) {
    int n = 0;
    for (int i = 0; i < g_capacity; ++i)
        if (g_entries[i] != 0) ++n;
    if (outCapacity) *outCapacity = g_capacity;
    return n;
}

int Buffer_WriteBytes(int index, const void* data, int size) {
    IBuffer* b = Buffer_Get(index);
    if (!b) {
        Code_RuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    return b->WriteArray(eBuffer_U8, static_cast<const uint8_t*>(data), size);
}

int Buffer_WriteValue(int index, int type, RValue* value) {
    IBuffer* b = Buffer_Get(index);
    if (!b) {
        Code_RuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    return b->Write(type, value);
}
