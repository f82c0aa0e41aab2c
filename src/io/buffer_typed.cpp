// Typed access to a buffer: the encoding and decoding of each item type, sequential reads and
// writes at the position (alignment, growth, wrap-around), reads and writes at an offset (peek,
// poke), seeking, raw byte runs and texts for the value stream, and the fast kind's byte-only
// forms.
// Invariant: a write never stores past size (a grow buffer grows first, a wrap buffer wraps);
// the position stays within [0, INT32_MAX], and after each item of a wrap buffer the wrap phase
// moves by the size modulo the alignment so alignment stays measured from the first turn.
// Main thread only (or a thread holding "g_pBufferMutex"), like every buffer.
#include "io/buffer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"
#include "io/buffer_values.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"

using buffer_values::Mod;
using buffer_values::SetInt32;
using buffer_values::SetInt64;
using buffer_values::SetReal;
using buffer_values::SetStringBytes;

namespace {

// The extension readers: engine code writes values outside any built-in call, so the running
// call's argument count must not bound them.
const ExtensionArgReaders& Readers() { return g_ExtensionArgReaders; }

}  // namespace

// ---- item encoding --------------------------------------------------------------------------

bool IBuffer::Encode(int type, RValue* value, uint8_t* s, const uint8_t** bytes, int* width, char** heldText) {
    *bytes = s;
    *width = Buffer_SizeOfType(type);
    // Fixed-width items are built in the caller's 8-byte scratch, which the bytes pointer already
    // names; memcpy stores them in the platform's own byte order. Text items redirect the pointer
    // to the text itself, so their length is not bound by the scratch.
    switch (type) {
        // One case serves both signs because just the low byte is kept: -1 and 255 both store
        // 0xFF, and Decode picks the sign by type.
        case eBuffer_U8: case eBuffer_S8: s[0] = static_cast<uint8_t>(Readers().TWGI32(value, 0)); return true;
        case eBuffer_U16: {
            // Narrowing keeps the low 16 bits, so 65537 from the reader is stored as 1 rather than
            // clamped.
            const uint16_t v = static_cast<uint16_t>(Readers().TWGU32(value, 0));
            std::memcpy(s, &v, 2);
            return true;
        }
        case eBuffer_S16: {
            const int16_t v = static_cast<int16_t>(Readers().TWGI32(value, 0));
            std::memcpy(s, &v, 2);
            return true;
        }
        case eBuffer_U32: {
            const uint32_t v = Readers().TWGU32(value, 0);
            std::memcpy(s, &v, 4);
            return true;
        }
        case eBuffer_S32: {
            const int32_t v = Readers().TWGI32(value, 0);
            std::memcpy(s, &v, 4);
            return true;
        }
        case eBuffer_F16: {
            const uint16_t v = Buffer_HalfFromReal(Readers().TWGR(value, 0));
            std::memcpy(s, &v, 2);
            return true;
        }
        case eBuffer_F32: {
            const float v = Readers().TWGF(value, 0);
            std::memcpy(s, &v, 4);
            return true;
        }
        case eBuffer_F64: {
            const double v = Readers().TWGR(value, 0);
            std::memcpy(s, &v, 8);
            return true;
        }
        case eBuffer_Bool: s[0] = Readers().TWGB(value, 0) ? 1 : 0; return true;
        case eBuffer_U64: {
            // The 64 bits travel as a signed value both here and in Decode, so a stored pattern
            // with the top bit set reads back negative.
            const int64_t v = RValue_ToInt64(value);
            std::memcpy(s, &v, 8);
            return true;
        }
        case eBuffer_String:
        case eBuffer_Text: {
            // The text's width is its length, plus one for the terminating zero when the type is
            // eBuffer_String: "abc" takes 4 bytes that way and 3 as eBuffer_Text.
            const char* text = nullptr;
            int length = 0;
            // A string value is borrowed, not copied: the bytes point into the value's own text,
            // so the value must stay alive and unchanged until the caller has stored them.
            if (RValue_Kind(value) == VALUE_STRING) {
                if (!value->pRefString || !value->pRefString->text) return false;
                text = value->pRefString->text;
                length = static_cast<int>(std::strlen(text));
            } else {
                *heldText = Builtin_DisplayText(value, &length);
                // The converted text belongs to the caller, which must release it with
                // MemoryManager::Free after copying the bytes. On this failure there is nothing to
                // release.
                if (!*heldText) return false;
                text = *heldText;
                length = static_cast<int>(std::strlen(text));
            }
            *bytes = reinterpret_cast<const uint8_t*>(text);
            *width = length + (type == eBuffer_String ? 1 : 0);
            return true;
        }
        default: return false;
    }
}

// Inverse of Encode for the fixed-width types; b must hold the full width of the type. Text never
// gets here, since Read and Peek handle it earlier, and an unknown type yields real 0.
void IBuffer::Decode(int type, const uint8_t* b, RValue* out) const {
    switch (type) {
        case eBuffer_U8: SetInt32(out, b[0]); break;
        case eBuffer_S8: SetInt32(out, static_cast<int8_t>(b[0])); break;
        // Encode stores just 0 or 1, but bytes written by other means may hold more; each non-zero
        // byte reads as 1.
        case eBuffer_Bool: SetInt32(out, b[0] ? 1 : 0); break;
        case eBuffer_U16: {
            uint16_t v;
            std::memcpy(&v, b, 2);
            SetInt32(out, v);
            break;
        }
        case eBuffer_S16: {
            int16_t v;
            std::memcpy(&v, b, 2);
            SetInt32(out, v);
            break;
        }
        case eBuffer_U32: {
            uint32_t v;
            std::memcpy(&v, b, 4);
            // Widened to 64 bits because the upper half of the range, such as 4294967295, does not
            // fit the 32-bit integer result.
            SetInt64(out, v);
            break;
        }
        case eBuffer_S32: {
            int32_t v;
            std::memcpy(&v, b, 4);
            SetInt32(out, v);
            break;
        }
        case eBuffer_F16: {
            uint16_t v;
            std::memcpy(&v, b, 2);
            SetReal(out, Buffer_RealFromHalf(v));
            break;
        }
        case eBuffer_F32: {
            float v;
            std::memcpy(&v, b, 4);
            SetReal(out, v);
            break;
        }
        case eBuffer_F64: {
            double v;
            std::memcpy(&v, b, 8);
            SetReal(out, v);
            break;
        }
        case eBuffer_U64: {
            int64_t v;
            std::memcpy(&v, b, 8);
            SetInt64(out, v);
            break;
        }
        default: SetReal(out, 0); break;
    }
}

// ---- typed values ---------------------------------------------------------------------------

int64_t Buffer_DoubledSize(int64_t size, int64_t end) {
    // Gives the size a grow buffer takes to hold bytes up to end, or -1 when end is past the most
    // a buffer may hold. Callers must test for -1 before passing the result to Resize.
    if (end > kBufferMostBytes) return -1;
    // An empty buffer starts from 4, since doubling 0 would never finish: size 0 with end 10 goes
    // 4, 8, 16. The 64-bit arithmetic keeps the last doubling from overflowing.
    int64_t grown = size > 0 ? size : 4;
    while (grown < end) grown *= 2;
    // The last doubling may pass the most a buffer holds while the end does not.
    return std::min<int64_t>(grown, kBufferMostBytes);
}

// Writes one item at the aligned position. Returns 0 when stored, -1 when the type is unknown or
// the value cannot be encoded, and -2 when the position cannot be aligned or the item does not
// fit. Only a stored item raises the used size here.
int IBuffer::Write(int type, RValue* value) {
    if (type < 1 || type > 13) return AlignPosition(true) ? -1 : -2;
    uint8_t scratch[8];
    const uint8_t* bytes = nullptr;
    int width = 0;
    char* held = nullptr;
    // The value first: its toString may resize or seek this buffer, so the position is aligned
    // and measured against the size only afterwards.
    const bool encoded = Encode(type, value, scratch, &bytes, &width, &held);
    // Alignment is done even when encoding failed, so a rejected value still goes through the same
    // position step as a rejected type above.
    const bool aligned = AlignPosition(true);
    if (!aligned || !encoded) {
        if (held) MemoryManager::Free(held);
        return aligned ? -1 : -2;
    }
    int result = 0;
    // Summed in 64 bits, because a seek may have left the position near INT32_MAX, where adding
    // the width would overflow an int.
    const int64_t end = static_cast<int64_t>(m_position) + width;
    if (end > m_size) {
        if (m_type == eBuffer_Grow) {
            const int64_t newSize = Buffer_DoubledSize(m_size, end);
            // The size is measured again after Resize, so the copy below runs only if the buffer
            // really reaches end.
            if (newSize < 0 || Resize(static_cast<int>(newSize)) < 0 || m_size < end) result = -2;
        } else if (m_type != eBuffer_Wrap || m_size == 0) {
            // Without growth or wrapping an item is refused whole, not cut at the end. An empty
            // wrap buffer has no byte to wrap onto, so it is refused too.
            result = -2;
        }
    }
    if (result == 0) {
        if (m_type == eBuffer_Wrap) {
            bool wrapped = false;
            // Stored byte by byte so that an item may straddle the end: with size 10 and position
            // 8, four bytes land at 8, 9, 0 and 1, leaving the position at 2. With alignment 4,
            // that turn moves the phase from 0 to 10 % 4 = 2.
            for (int i = 0; i < width; ++i) {
                m_data[m_position++] = bytes[i];
                if (m_position >= m_size) {
                    m_position = 0;
                    m_wrapPhase = (m_wrapPhase + m_size) % m_alignment;
                    wrapped = true;
                }
            }
            // After passing the end, the position is a small number again, so the whole size is
            // reported as used instead.
            RaiseUsedSize(wrapped ? m_size : m_position);
        } else {
            std::memcpy(m_data + m_position, bytes, static_cast<size_t>(width));
            m_position += width;
            RaiseUsedSize(m_position);
        }
    }
    // Released only now because bytes may point into this text until the copy is done.
    if (held) MemoryManager::Free(held);
    return result;
}

// Reads one item at the aligned position, returning 0 or -1. The result is set to 0 first, so an
// unknown type leaves 0 there, while a failed alignment or an item running past the end leaves -3.
int IBuffer::Read(int type, RValue* out) {
    SetReal(out, 0);
    if (!AlignPosition(false)) {
        SetReal(out, -3);
        return -1;
    }
    // Both text types stop at the first zero or at the end of the buffer; a text is not followed
    // around the end, even in a wrap buffer.
    if (type == eBuffer_String || type == eBuffer_Text) {
        const uint8_t* start = m_data + m_position;
        const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(start, 0, static_cast<size_t>(m_size - m_position)));
        const int length = zero ? static_cast<int>(zero - start) : m_size - m_position;
        SetStringBytes(out, start, length);
        // Steps over the terminator when there is one. With size 10 and position 6, "ab" and its
        // zero move the position to 9; four characters without a zero move it by min(5, 4), to 10.
        m_position += std::min(length + 1, m_size - m_position);
        return 0;
    }
    const int width = Buffer_SizeOfType(type);
    if (width == 0) return -1;
    uint8_t bytes[8];
    if (static_cast<int64_t>(m_position) + width > m_size) {
        if (m_type != eBuffer_Wrap) {
            SetReal(out, -3);
            return -1;
        }
        // Mirrors the wrapping loop in Write, including the phase step, so items written across
        // the end are read back from the same places.
        for (int i = 0; i < width; ++i) {
            bytes[i] = m_data[m_position++];
            if (m_position >= m_size) {
                m_position = 0;
                m_wrapPhase = (m_wrapPhase + m_size) % m_alignment;
            }
        }
    } else {
        std::memcpy(bytes, m_data + m_position, static_cast<size_t>(width));
        m_position += width;
    }
    Decode(type, bytes, out);
    return 0;
}

// A seek may put the position beyond the size, which counts as nothing left rather than as a
// negative number.
int64_t IBuffer::BytesLeft() const { return m_position >= m_size ? 0 : m_size - std::max(m_position, 0); }

// Lends a view of the bytes ahead without moving the position; SkipBytes then consumes them. Wrap
// buffers give null because their bytes ahead need not be one run. A non-null pointer can come
// with a count of 0, so callers must go by the count, and must not keep the pointer across a
// resize.
const uint8_t* IBuffer::PeekBytes(int64_t* left) {
    *left = 0;
    if (m_type == eBuffer_Wrap || !m_data) return nullptr;
    *left = BytesLeft();
    return m_data + std::max(m_position, 0);
}

bool IBuffer::SkipBytes(int64_t n) {
    // Everything is checked before the position moves, so a refused skip changes nothing, and n is
    // known to fit an int for the cast below.
    if (m_type == eBuffer_Wrap || n < 0 || n > BytesLeft()) return false;
    m_position = std::max(m_position, 0) + static_cast<int>(n);
    return true;
}

bool IBuffer::ReadWords(uint32_t* out, int count) {
    // With an alignment of at most 4 and an aligned position, the items lie back to back.
    if (m_type != eBuffer_Wrap && m_data && m_alignment <= 4 && m_position >= 0 && m_position % m_alignment == 0) {
        const int64_t bytes = int64_t{count} * 4;
        // A run that is too long is refused whole, with the position unmoved and the output
        // untouched.
        if (count < 0 || bytes > BytesLeft()) return false;
        std::memcpy(out, m_data + m_position, static_cast<size_t>(bytes));
        m_position += static_cast<int>(bytes);
        return true;
    }
    return IValueStream::ReadWords(out, count);
}

bool IBuffer::WriteWords(const uint32_t* words, int count) {
    // As ReadWords: with an alignment of at most 4 and an aligned position the items lie back
    // to back. A grow buffer grows as the item-by-item writes would (doubling until the run
    // fits); a run that does not fit otherwise goes item by item, so what fits is written.
    if (m_type != eBuffer_Wrap && m_data && count >= 0 && m_alignment <= 4 && m_position >= 0 &&
        m_position % m_alignment == 0) {
        // Example for a grow buffer: size 16, position 12 and 5 words give end 32, so the size
        // doubles once to 32 and the run goes in with a single copy.
        const int64_t end = static_cast<int64_t>(m_position) + int64_t{count} * 4;
        bool fits = end <= m_size;
        if (!fits && m_type == eBuffer_Grow) {
            const int64_t newSize = Buffer_DoubledSize(m_size, end);
            fits = newSize >= 0 && Resize(static_cast<int>(newSize)) >= 0 && m_size >= end;
        }
        if (fits) {
            std::memcpy(m_data + m_position, words, static_cast<size_t>(count) * 4);
            m_position = static_cast<int>(end);
            RaiseUsedSize(m_position);
            return true;
        }
    }
    return IValueStream::WriteWords(words, count);
}

// Succeeds only if all n bytes were stored. WriteData stores what fits, so on a buffer that cannot
// grow, false may follow a partial write that has already moved the position.
bool IBuffer::WriteBytes(const void* data, int64_t n) {
    if (m_type == eBuffer_Wrap || n < 0 || n > INT32_MAX) return false;
    // Answered here so that an empty run does not reach WriteData, which would raise the used size
    // to the position.
    if (n == 0) return true;
    return WriteData(data, 1, static_cast<int>(n)) == static_cast<int>(n);
}

// Bulk form for U8 items, with no alignment step. Returns 0 when stored (also for an empty run),
// -4 for another type and -2 when the run does not fit; a wrap buffer is not wrapped here.
int IBuffer::WriteArray(int type, const uint8_t* bytes, int count) {
    if (type != eBuffer_U8) return -4;
    if (count <= 0) return 0;
    const int64_t end = static_cast<int64_t>(std::max(m_position, 0)) + count;
    if (end > m_size) {
        if (m_type != eBuffer_Grow) return -2;
        // Takes one doubling or the exact end, whichever is larger: size 100, position 90 and 50
        // bytes need 140 and get 200, while 300 bytes need 390 and get exactly that.
        const int64_t newSize = std::min<int64_t>(std::max<int64_t>(2 * static_cast<int64_t>(m_size), end), kBufferMostBytes);
        if (end > kBufferMostBytes || Resize(static_cast<int>(newSize)) < 0 || m_size < end) return -2;
    }
    m_position = std::max(m_position, 0);
    std::memcpy(m_data + m_position, bytes, static_cast<size_t>(count));
    m_position += count;
    RaiseUsedSize(m_position);
    return 0;
}

// Reads at an offset without moving the position or aligning. An offset outside the buffer leaves
// the result as it was, so the caller must set any default beforehand; an unknown type sets it to
// 0.
void IBuffer::Peek(int offset, int type, RValue* out) {
    if (offset < 0 || m_size <= 0) return;
    if (type == eBuffer_String || type == eBuffer_Text) {
        // Only the starting offset wraps; the text itself still ends at the first zero or at the
        // end of the buffer.
        if (m_type == eBuffer_Wrap) offset %= m_size;
        if (offset >= m_size) return;
        const uint8_t* start = m_data + offset;
        const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(start, 0, static_cast<size_t>(m_size - offset)));
        SetStringBytes(out, start, zero ? static_cast<int>(zero - start) : m_size - offset);
        return;
    }
    const int width = Buffer_SizeOfType(type);
    if (width == 0) {
        SetReal(out, 0);
        return;
    }
    uint8_t bytes[8];
    if (m_type == eBuffer_Wrap) {
        // Each byte's index wraps on its own, so size 10 and offset 8 read a 4-byte item from 8,
        // 9, 0 and 1. The sum is 64-bit because the offset may be close to INT32_MAX.
        for (int i = 0; i < width; ++i) bytes[i] = m_data[(static_cast<int64_t>(offset) + i) % m_size];
    } else {
        if (static_cast<int64_t>(offset) + width > m_size) return;
        std::memcpy(bytes, m_data + offset, static_cast<size_t>(width));
    }
    Decode(type, bytes, out);
}

// Writes at an offset without moving the position or aligning. It has no result: a bad offset, a
// bad type or a value that cannot be encoded leaves the buffer's bytes as they were.
void IBuffer::Poke(int offset, int type, RValue* value) {
    if (offset < 0 || type < 1 || type > 13 || m_size <= 0) return;
    uint8_t scratch[8];
    const uint8_t* bytes = nullptr;
    int width = 0;
    char* held = nullptr;
    // Returning without a release is correct here, since Encode hands over no held text when it
    // fails.
    if (!Encode(type, value, scratch, &bytes, &width, &held)) return;
    // The value's toString may have resized this buffer, even to nothing.
    if (m_size <= 0) {
        if (held) MemoryManager::Free(held);
        return;
    }
    if (m_type == eBuffer_Wrap) {
        const int start = offset % m_size;
        for (int i = 0; i < width; ++i) m_data[(static_cast<int64_t>(start) + i) % m_size] = bytes[i];
        RaiseUsedSize(static_cast<int64_t>(start) + width);
    } else if (static_cast<int64_t>(offset) + width <= m_size) {
        // An item that does not fit whole is dropped; unlike Write, this does not enlarge a grow
        // buffer.
        std::memcpy(m_data + offset, bytes, static_cast<size_t>(width));
        RaiseUsedSize(static_cast<int64_t>(offset) + width);
    }
    if (held) MemoryManager::Free(held);
}

// Base 0 counts from the start, 1 from the current position and 2 back from the end; another base
// moves nothing. Returns the resulting position, which may lie beyond the size, so reads and
// writes check it themselves.
int IBuffer::Seek(int base, int64_t offset) {
    const bool wraps = m_type == eBuffer_Wrap && m_size > 0;
    switch (base) {
        case 0:
            m_wrapPhase = 0;
            // The int position cannot hold a wrap buffer's place past the int range: take it
            // as the turn it lands in, as the next item would.
            if (wraps && offset > INT32_MAX) {
                // Position and phase are both zero before the relative seek, so it counts turns
                // from the very start of the buffer.
                m_position = 0;
                return Seek(1, offset);
            }
            m_position = static_cast<int>(std::clamp<int64_t>(offset, 0, INT32_MAX));
            break;
        case 2:
            // The offset is a distance backwards, clamped to the buffer: with size 100, an offset
            // of 30 gives 70 and a negative one gives 100.
            m_position = m_size - static_cast<int>(std::clamp<int64_t>(offset, 0, m_size));
            m_wrapPhase = 0;
            break;
        case 1:
            if (wraps) {
                // Whole turns at once, the phase moving by size mod alignment per turn; the
                // arithmetic stays in remainders, so no offset overflows it.
                const int64_t p = m_position;
                // The phase below relies on p - target + offset being the whole turns times the
                // size. With size 10, alignment 4, position 8, phase 0 and offset 5, the target is
                // 3 and the phase is (1 + 1) % 4 = 2, the same as one turn of 10 % 4.
                const int64_t target = Mod(Mod(p, m_size) + Mod(offset, m_size), m_size);
                m_wrapPhase = static_cast<int>(
                    Mod(m_wrapPhase + Mod(p - target, m_alignment) + Mod(offset, m_alignment), m_alignment));
                m_position = static_cast<int>(target);
            } else {
                // Comparing with the room left avoids adding a huge offset to the position; the
                // lower bound does the same for very negative ones. From position 100, an offset
                // of -500 gives -400, which is clamped to 0.
                const int64_t room = INT32_MAX - static_cast<int64_t>(m_position);
                const int64_t p = offset >= room ? INT32_MAX : static_cast<int64_t>(m_position) + std::max<int64_t>(offset, INT32_MIN);
                m_position = static_cast<int>(std::clamp<int64_t>(p, 0, INT32_MAX));
            }
            break;
        default: break;
    }
    return m_position;
}

// Copies raw bytes from the position without alignment and returns a byte count, not an item
// count. A non-wrap buffer may deliver fewer bytes than asked for.
int IBuffer::ReadData(void* destination, int size, int count) {
    const int64_t n64 = static_cast<int64_t>(size) * count;
    if (n64 <= 0 || m_size <= 0) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    if (m_type == eBuffer_Wrap) {
        if (n64 > INT32_MAX) return 0;
        int p = static_cast<int>(Mod(m_position, m_size));
        // Each pass copies up to the end and restarts at 0, so a request longer than the buffer
        // repeats its content: 25 bytes from size 10 at position 0 come as 10, 10 and 5.
        for (int64_t done = 0; done < n64;) {
            const int64_t chunk = std::min<int64_t>(n64 - done, m_size - p);
            std::memcpy(out + done, m_data + p, static_cast<size_t>(chunk));
            done += chunk;
            p = static_cast<int>((p + chunk) % m_size);
        }
        m_position = p;
        return static_cast<int>(n64);
    }
    const int p = std::max(m_position, 0);
    if (p >= m_size) return 0;
    const int n = static_cast<int>(std::min<int64_t>(n64, m_size - p));
    std::memcpy(out, m_data + p, static_cast<size_t>(n));
    m_position = p + n;
    return n;
}

// Raw counterpart of ReadData: no alignment, and the result is the number of bytes stored, which
// may be short on a buffer that neither grows nor wraps.
int IBuffer::WriteData(const void* source, int size, int count) {
    const int64_t n64 = static_cast<int64_t>(size) * count;
    int p = std::max(m_position, 0);
    if (n64 <= 0) {
        // An empty write still counts the bytes before the position as used.
        RaiseUsedSize(p);
        return 0;
    }
    if (n64 > INT32_MAX) return 0;
    const auto* in = static_cast<const uint8_t*>(source);
    if (m_type == eBuffer_Grow && p + n64 > m_size) {
        // Grows to exactly the end of the run, without the doubling Write uses, so many small raw
        // writes resize each time they pass the size.
        if (p + n64 > kBufferMostBytes || Resize(static_cast<int>(p + n64)) < 0 || m_size < p + n64) return 0;
    }
    if (m_size <= 0) return 0;
    if (m_type == eBuffer_Wrap) {
        p = static_cast<int>(Mod(p, m_size));
        bool wrapped = false;
        for (int64_t done = 0; done < n64;) {
            const int64_t chunk = std::min<int64_t>(n64 - done, m_size - p);
            std::memcpy(m_data + p, in + done, static_cast<size_t>(chunk));
            done += chunk;
            // Also true when a run stops exactly at the end: p then becomes 0, which would
            // otherwise report nothing as used.
            if (p + chunk >= m_size) wrapped = true;
            p = static_cast<int>((p + chunk) % m_size);
        }
        m_position = p;
        RaiseUsedSize(wrapped ? m_size : p);
        return static_cast<int>(n64);
    }
    if (p >= m_size) return 0;
    const int n = static_cast<int>(std::min<int64_t>(n64, m_size - p));
    std::memcpy(m_data + p, in, static_cast<size_t>(n));
    m_position = p + n;
    RaiseUsedSize(m_position);
    return n;
}

// Returns a malloc copy that the caller must release with std::free, or null when the read or the
// allocation fails. The scratch value is cleared before and after so that it does not keep the
// string alive between calls.
char* IBuffer::ReadString() {
    RValue_Free(&m_scratch);
    RValue_SetUndefined(&m_scratch);
    char* copy = nullptr;
    if (Read(eBuffer_String, &m_scratch) == 0 && RValue_Kind(&m_scratch) == VALUE_STRING) {
        const char* text = RValue_StringText(&m_scratch);
        const size_t n = std::strlen(text);
        copy = static_cast<char*>(std::malloc(n + 1));
        if (copy) std::memcpy(copy, text, n + 1);
    }
    RValue_Free(&m_scratch);
    RValue_SetUndefined(&m_scratch);
    return copy;
}

int IBuffer::WriteString(const char* text) {
    // A null text is written as this one byte plus the terminator, which keeps it distinct from an
    // empty text, stored as the terminator alone. ReadString returns the byte as ordinary text and
    // does not turn it back into null.
    static const char kNoText[] = "\x04";
    RValue_Free(&m_scratch);
    RValue_SetString(&m_scratch, text ? text : kNoText);
    const int result = Write(eBuffer_String, &m_scratch);
    RValue_Free(&m_scratch);
    RValue_SetUndefined(&m_scratch);
    return result;
}

bool IBuffer::Write(const void* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) return false;
    const int64_t end = static_cast<int64_t>(Tell()) + static_cast<int64_t>(size);
    // Room is checked before anything is stored, so a run that is too long is refused whole. This
    // holds for wrap buffers as well, which do not wrap through this form.
    if (end > m_size && (m_type != eBuffer_Grow || end > kBufferMostBytes)) return false;
    return WriteData(data, 1, static_cast<int>(size)) == static_cast<int>(size);
}

void IBuffer::Seek(size_t position) {
    // Clamped to what the int position can hold; the position may still lie beyond the size.
    m_position = static_cast<int>(std::min<size_t>(position, INT32_MAX));
    m_wrapPhase = 0;
}

// ---- the fast kind --------------------------------------------------------------------------

int Buffer_Fast::Write(int type, RValue* value) {
    // This kind takes only U8 and does no aligning, growing or wrapping: another type gives -4 and
    // a position outside the buffer gives -2.
    if (type != eBuffer_U8) return -4;
    if (m_position < 0 || m_position >= m_size) return -2;
    const uint8_t byte = static_cast<uint8_t>(Readers().TWGI32(value, 0));
    // Measured again: the value's toString may have resized or seeked this buffer.
    if (m_position < 0 || m_position >= m_size) return -2;
    m_data[m_position] = byte;
    // The used size is a count, so it is raised to one more than the index just written.
    RaiseUsedSize(m_position + 1);
    ++m_position;
    return 0;
}

int Buffer_Fast::Read(int type, RValue* out) {
    if (type != eBuffer_U8) {
        SetReal(out, 0);
        return -4;
    }
    // A failed read leaves 0 in the result, not the -3 of IBuffer::Read, so callers must tell the
    // end from a stored 0 by the return code.
    if (m_position < 0 || m_position >= m_size) {
        SetReal(out, 0);
        return -2;
    }
    SetReal(out, m_data[m_position++]);
    return 0;
}

void Buffer_Fast::Peek(int offset, int type, RValue* out) {
    // Any other type or an outside offset leaves the result as it was, including types that
    // IBuffer::Peek would accept.
    if (type == eBuffer_U8 && offset >= 0 && offset < m_size) SetReal(out, m_data[offset]);
}

void Buffer_Fast::Poke(int offset, int type, RValue* value) {
    if (type != eBuffer_U8 || offset < 0 || offset >= m_size) return;
    const uint8_t byte = static_cast<uint8_t>(Readers().TWGI32(value, 0));
    if (offset >= m_size) return;  // resized by the value's toString
    m_data[offset] = byte;
    RaiseUsedSize(offset + 1);
}

