#include "io/buffer.h"
#include "io/buffer_async.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/digests.h"
#include "core/memory_manager.h"
#include "core/text_codecs.h"
#include "core/thread.h"
#include "io/save_area.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"

namespace {

const BufferSurfaceAccess* g_surfaces = nullptr;

int AlignmentFor(int request) {
    const uint32_t r = static_cast<uint32_t>(request) & 511u;
    uint32_t a = 1;
    while (a < r) a <<= 1;
    return static_cast<int>(a);
}

void SetInt32(RValue* out, int32_t v) {
    RValue_Free(out);
    out->v64 = 0;
    out->v32 = v;
    out->flags = 0;
    out->kind = VALUE_INT32;
}

void SetInt64(RValue* out, int64_t v) {
    RValue_Free(out);
    out->v64 = v;
    out->flags = 0;
    out->kind = VALUE_INT64;
}

void SetReal(RValue* out, double d) {
    RValue_Free(out);
    RValue_SetReal(out, d);
}

void SetStringBytes(RValue* out, const uint8_t* bytes, int length) {
    RValue_Free(out);
    RefString* s = RefString_CreateWithLength(length);
    if (!s) {
        RValue_SetReal(out, 0);
        return;
    }
    std::memcpy(s->text, bytes, static_cast<size_t>(length));
    s->text[length] = '\0';
    out->pRefString = s;
    out->flags = 0;
    out->kind = VALUE_STRING;
}

void SetText(RValue* out, const char* text) {
    RValue_Free(out);
    RValue_SetString(out, text);
}

// The extension readers: engine code writes values outside any built-in call, so the running
// call's argument count must not bound them.
const ExtensionArgReaders& Readers() { return g_ExtensionArgReaders; }

int64_t Mod(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

uint8_t* AllocBlock(int64_t bytes) {
    if (bytes <= 0 || bytes > INT32_MAX) return nullptr;
    return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
}

uint8_t* AlignUp(uint8_t* p, int alignment) {
    const uintptr_t a = static_cast<uintptr_t>(alignment);
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

void Hex(const uint8_t* bytes, int count, char* out) {
    for (int i = 0; i < count; ++i) std::snprintf(out + i * 2, 3, "%02x", bytes[i]);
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

uint16_t Buffer_HalfFromReal(double value) {
    const float f = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const int e = static_cast<int>((bits >> 23) & 0xFF);
    const uint32_t m = bits & 0x7FFFFFu;
    if (e == 255 && (m & 0x400000u)) return sign | 0x7E00;
    const uint32_t rounded = m + ((m & 0x1000u) ? 0x2000u : 0u);
    int d = e - 112;
    if (d >= 31) return sign | 0x7C00;
    if (d >= 1) {
        if (rounded & 0x800000u) {
            if (++d >= 31) return sign | 0x7C00;
            return static_cast<uint16_t>(sign | (d << 10));
        }
        return static_cast<uint16_t>(sign | (d << 10) | (rounded >> 13));
    }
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

bool Buffer_SurfaceSize(int surface, int* width, int* height) {
    return g_surfaces && g_surfaces->size && g_surfaces->size(surface, width, height);
}

// ---- construction ---------------------------------------------------------------------------

IBuffer::IBuffer(int size, int type, int alignment) {
    m_alignment = AlignmentFor(alignment);
    m_type = type;
    const int64_t bytes = static_cast<int64_t>(size) + m_alignment;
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

void IBuffer::RaiseUsedSize(int64_t end) {
    if (end > m_usedSize) m_usedSize = static_cast<int>(std::min<int64_t>(end, m_size));
}

bool IBuffer::AlignPosition(bool forWrite) {
    const int64_t a = m_alignment;  // a power of two
    int64_t p = ((static_cast<int64_t>(m_position) + m_wrapPhase + a - 1) & ~(a - 1)) - m_wrapPhase;
    if (p >= m_size) {
        if (m_type == eBuffer_Wrap && m_size > 0) {
            while (p >= m_size) {
                m_wrapPhase = static_cast<int>((m_wrapPhase + m_size) % a);
                p -= m_size;
            }
        } else if (!(forWrite && m_type == eBuffer_Grow)) {
            if (p <= INT32_MAX) m_position = static_cast<int>(p);
            return false;
        }
    }
    if (p > INT32_MAX) return false;
    m_position = static_cast<int>(p);
    return true;
}

bool IBuffer::Encode(int type, RValue* value, uint8_t* s, const uint8_t** bytes, int* width, char** heldText) {
    *bytes = s;
    *width = Buffer_SizeOfType(type);
    switch (type) {
        case eBuffer_U8: case eBuffer_S8: s[0] = static_cast<uint8_t>(Readers().TWGI32(value, 0)); return true;
        case eBuffer_U16: {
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
            const int64_t v = RValue_ToInt64(value);
            std::memcpy(s, &v, 8);
            return true;
        }
        case eBuffer_String:
        case eBuffer_Text: {
            const char* text = nullptr;
            int length = 0;
            if (RValue_Kind(value) == VALUE_STRING) {
                if (!value->pRefString || !value->pRefString->text) return false;
                text = value->pRefString->text;
                length = static_cast<int>(std::strlen(text));
            } else {
                *heldText = Builtin_DisplayText(value, &length);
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

void IBuffer::Decode(int type, const uint8_t* b, RValue* out) const {
    switch (type) {
        case eBuffer_U8: SetInt32(out, b[0]); break;
        case eBuffer_S8: SetInt32(out, static_cast<int8_t>(b[0])); break;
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

int IBuffer::Write(int type, RValue* value) {
    if (!AlignPosition(true)) return -2;
    if (type < 1 || type > 13) return -1;
    uint8_t scratch[8];
    const uint8_t* bytes = nullptr;
    int width = 0;
    char* held = nullptr;
    if (!Encode(type, value, scratch, &bytes, &width, &held)) return -1;
    int result = 0;
    const int64_t end = static_cast<int64_t>(m_position) + width;
    if (end > m_size) {
        if (m_type == eBuffer_Grow) {
            int64_t newSize = m_size ? m_size : 4;
            while (newSize < end) newSize *= 2;
            if (newSize > INT32_MAX - 512 || Resize(static_cast<int>(newSize)) < 0 || m_size < end) result = -2;
        } else if (m_type != eBuffer_Wrap || m_size == 0) {
            result = -2;
        }
    }
    if (result == 0) {
        if (m_type == eBuffer_Wrap) {
            bool wrapped = false;
            for (int i = 0; i < width; ++i) {
                m_data[m_position++] = bytes[i];
                if (m_position >= m_size) {
                    m_position = 0;
                    m_wrapPhase = (m_wrapPhase + m_size) % m_alignment;
                    wrapped = true;
                }
            }
            RaiseUsedSize(wrapped ? m_size : m_position);
        } else {
            std::memcpy(m_data + m_position, bytes, static_cast<size_t>(width));
            m_position += width;
            RaiseUsedSize(m_position);
        }
    }
    if (held) MemoryManager::Free(held);
    return result;
}

int IBuffer::Read(int type, RValue* out) {
    SetReal(out, 0);
    if (!AlignPosition(false)) {
        SetReal(out, -3);
        return -1;
    }
    if (type == eBuffer_String || type == eBuffer_Text) {
        const uint8_t* start = m_data + m_position;
        const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(start, 0, static_cast<size_t>(m_size - m_position)));
        const int length = zero ? static_cast<int>(zero - start) : m_size - m_position;
        SetStringBytes(out, start, length);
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

int64_t IBuffer::BytesLeft() const { return m_position >= m_size ? 0 : m_size - std::max(m_position, 0); }

const uint8_t* IBuffer::PeekBytes(int64_t* left) {
    *left = 0;
    if (m_type == eBuffer_Wrap || !m_data) return nullptr;
    *left = BytesLeft();
    return m_data + std::max(m_position, 0);
}

bool IBuffer::SkipBytes(int64_t n) {
    if (m_type == eBuffer_Wrap || n < 0 || n > BytesLeft()) return false;
    m_position = std::max(m_position, 0) + static_cast<int>(n);
    return true;
}

bool IBuffer::ReadWords(uint32_t* out, int count) {
    // With an alignment of at most 4 and an aligned position, the items lie back to back.
    if (m_type != eBuffer_Wrap && m_data && m_alignment <= 4 && m_position >= 0 && m_position % m_alignment == 0) {
        const int64_t bytes = int64_t{count} * 4;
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
        const int64_t end = static_cast<int64_t>(m_position) + int64_t{count} * 4;
        bool fits = end <= m_size;
        if (!fits && m_type == eBuffer_Grow) {
            int64_t newSize = m_size ? m_size : 4;
            while (newSize < end) newSize *= 2;
            fits = newSize <= INT32_MAX - 512 && Resize(static_cast<int>(newSize)) >= 0 && m_size >= end;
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

bool IBuffer::WriteBytes(const void* data, int64_t n) {
    if (m_type == eBuffer_Wrap || n < 0 || n > INT32_MAX) return false;
    if (n == 0) return true;
    return WriteData(data, 1, static_cast<int>(n)) == static_cast<int>(n);
}

int IBuffer::WriteArray(int type, const uint8_t* bytes, int count) {
    if (type != eBuffer_U8) return -4;
    if (count <= 0) return 0;
    const int64_t end = static_cast<int64_t>(std::max(m_position, 0)) + count;
    if (end > m_size) {
        if (m_type != eBuffer_Grow) return -2;
        const int64_t newSize = std::max<int64_t>(2 * static_cast<int64_t>(m_size), end);
        if (newSize > INT32_MAX - 512 || Resize(static_cast<int>(newSize)) < 0 || m_size < end) return -2;
    }
    m_position = std::max(m_position, 0);
    std::memcpy(m_data + m_position, bytes, static_cast<size_t>(count));
    m_position += count;
    RaiseUsedSize(m_position);
    return 0;
}

void IBuffer::Peek(int offset, int type, RValue* out) {
    if (offset < 0 || m_size <= 0) return;
    if (type == eBuffer_String || type == eBuffer_Text) {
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
        for (int i = 0; i < width; ++i) bytes[i] = m_data[(static_cast<int64_t>(offset) + i) % m_size];
    } else {
        if (static_cast<int64_t>(offset) + width > m_size) return;
        std::memcpy(bytes, m_data + offset, static_cast<size_t>(width));
    }
    Decode(type, bytes, out);
}

void IBuffer::Poke(int offset, int type, RValue* value) {
    if (offset < 0 || type < 1 || type > 13 || m_size <= 0) return;
    uint8_t scratch[8];
    const uint8_t* bytes = nullptr;
    int width = 0;
    char* held = nullptr;
    if (!Encode(type, value, scratch, &bytes, &width, &held)) return;
    if (m_type == eBuffer_Wrap) {
        const int start = offset % m_size;
        for (int i = 0; i < width; ++i) m_data[(static_cast<int64_t>(start) + i) % m_size] = bytes[i];
        RaiseUsedSize(static_cast<int64_t>(start) + width);
    } else if (static_cast<int64_t>(offset) + width <= m_size) {
        std::memcpy(m_data + offset, bytes, static_cast<size_t>(width));
        RaiseUsedSize(static_cast<int64_t>(offset) + width);
    }
    if (held) MemoryManager::Free(held);
}

int IBuffer::Seek(int base, int offset) {
    switch (base) {
        case 0:
            m_position = std::max(0, offset);
            m_wrapPhase = 0;
            break;
        case 2:
            m_position = m_size - std::min(m_size, std::max(0, offset));
            m_wrapPhase = 0;
            break;
        case 1: {
            int64_t p = static_cast<int64_t>(m_position) + offset;
            if (m_type == eBuffer_Wrap && m_size > 0) {
                // Whole turns at once: the phase moves by size mod alignment per turn.
                if (p < 0) {
                    const int64_t turns = (-p + m_size - 1) / m_size;
                    p += turns * m_size;
                    m_wrapPhase = static_cast<int>(Mod(m_wrapPhase - turns * (m_size % m_alignment), m_alignment));
                }
                if (p >= m_size) {
                    const int64_t turns = p / m_size;
                    p -= turns * m_size;
                    m_wrapPhase = static_cast<int>(Mod(m_wrapPhase + turns * (m_size % m_alignment), m_alignment));
                }
            } else if (p < 0) {
                p = 0;
            }
            m_position = static_cast<int>(std::min<int64_t>(p, INT32_MAX));
            break;
        }
        default: break;
    }
    return m_position;
}

int IBuffer::ReadData(void* destination, int size, int count) {
    const int64_t n64 = static_cast<int64_t>(size) * count;
    if (n64 <= 0 || m_size <= 0) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    if (m_type == eBuffer_Wrap) {
        if (n64 > INT32_MAX) return 0;
        int p = static_cast<int>(Mod(m_position, m_size));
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

int IBuffer::WriteData(const void* source, int size, int count) {
    const int64_t n64 = static_cast<int64_t>(size) * count;
    int p = std::max(m_position, 0);
    if (n64 <= 0) {
        RaiseUsedSize(p);
        return 0;
    }
    if (n64 > INT32_MAX) return 0;
    const auto* in = static_cast<const uint8_t*>(source);
    if (m_type == eBuffer_Grow && p + n64 > m_size) {
        if (p + n64 > INT32_MAX - 512 || Resize(static_cast<int>(p + n64)) < 0 || m_size < p + n64) return 0;
    }
    if (m_size <= 0) return 0;
    if (m_type == eBuffer_Wrap) {
        p = static_cast<int>(Mod(p, m_size));
        bool wrapped = false;
        for (int64_t done = 0; done < n64;) {
            const int64_t chunk = std::min<int64_t>(n64 - done, m_size - p);
            std::memcpy(m_data + p, in + done, static_cast<size_t>(chunk));
            done += chunk;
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
    static const char kNoText[] = "\x04";
    RValue_Free(&m_scratch);
    RValue_SetString(&m_scratch, text ? text : kNoText);
    const int result = Write(eBuffer_String, &m_scratch);
    RValue_Free(&m_scratch);
    RValue_SetUndefined(&m_scratch);
    return result;
}

bool IBuffer::CopyRegion(uint8_t** out, int* outSize, int offset, int size) {
    *out = nullptr;
    *outSize = 0;
    if (m_usedSize <= 0) return true;
    offset = std::clamp(offset, 0, m_usedSize - 1);
    const int length = size < 0 ? m_usedSize - offset : std::min(size, m_usedSize - offset);
    if (length <= 0) return true;
    *out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (!*out) return false;
    std::memcpy(*out, m_data + offset, static_cast<size_t>(length));
    *outSize = length;
    return true;
}

bool IBuffer::Write(const void* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) return false;
    const int64_t end = static_cast<int64_t>(Tell()) + static_cast<int64_t>(size);
    if (end > m_size && (m_type != eBuffer_Grow || end > INT32_MAX - 512)) return false;
    return WriteData(data, 1, static_cast<int>(size)) == static_cast<int>(size);
}

void IBuffer::Seek(size_t position) {
    m_position = static_cast<int>(std::min<size_t>(position, INT32_MAX));
    m_wrapPhase = 0;
}

// ---- files ----------------------------------------------------------------------------------

bool IBuffer::Save(const char* name, int offset, int size) {
    uint8_t* region = nullptr;
    int length = 0;
    if (!CopyRegion(&region, &length, offset, size)) return false;
    const bool ok = LoadSave_WriteSaveFile(name, region, length);
    std::free(region);
    return ok;
}

bool IBuffer::Load(const char* name, int sourceOffset, int size, int destinationOffset) {
    if (!name || std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) return false;
    int length = 0;
    char* file = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &length) : nullptr;
    if (!file && LoadSave_BundleFileExists(name)) file = LoadSave_ReadBundleFile(name, &length);
    if (!file) return false;
    if (length > 0) {
        sourceOffset = std::clamp(sourceOffset, 0, length - 1);
        const int count = size < 0 ? length - sourceOffset : std::min(size, length - sourceOffset);
        destinationOffset = std::max(destinationOffset, 0);
        Buffer_CopyMemoryIn(this, reinterpret_cast<uint8_t*>(file), length, sourceOffset, count, destinationOffset,
                            m_type == eBuffer_Grow, m_type == eBuffer_Wrap, false);
    }
    MemoryManager::Free(file);
    return true;
}

// ---- codecs and digests ---------------------------------------------------------------------

void IBuffer::Base64Encode(RValue* out, int offset, int size) {
    uint8_t* region = nullptr;
    int length = 0;
    CopyRegion(&region, &length, offset, size);
    const int64_t textSize = 4 * ((static_cast<int64_t>(length) + 2) / 3) + 1;
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(textSize)));
    if (text) {
        Base64_Encode(region, length, text);
        SetText(out, text);
    } else {
        SetText(out, "");
    }
    std::free(text);
    std::free(region);
}

bool IBuffer::Base64Decode(const char* text, int destinationOffset, int size) {
    if (!text) return false;
    const int length = Base64_DecodedLength(text);
    if (length <= 0) return false;
    char* bytes = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!bytes) return false;
    const int decoded = Base64_Decode(text, length, bytes, false);
    if (decoded > 0)
        Buffer_CopyMemoryIn(this, reinterpret_cast<uint8_t*>(bytes), decoded, 0, size, destinationOffset,
                            m_type == eBuffer_Grow || m_size == 0, m_type == eBuffer_Wrap, false);
    std::free(bytes);
    return true;
}

template <typename Visit>
bool IBuffer::DigestRegion(int offset, int size, Visit visit) const {
    if (m_size <= 0) return false;
    int64_t length = size < 0 ? m_size : size;
    if (m_type == eBuffer_Wrap) {
        int64_t p = Mod(offset, m_size);
        length = std::min<int64_t>(length, m_size);
        const int64_t first = std::min<int64_t>(length, m_size - p);
        visit(m_data + p, static_cast<size_t>(first));
        if (length > first) visit(m_data, static_cast<size_t>(length - first));
        return true;
    }
    const int p = std::clamp(offset, 0, m_size - 1);
    length = std::min<int64_t>(length, m_size - p);
    if (length > 0) visit(m_data + p, static_cast<size_t>(length));
    return true;
}

void IBuffer::MD5(RValue* out, int offset, int size) {
    MD5Context ctx;
    MD5_Init(&ctx);
    if (!DigestRegion(offset, size, [&](const uint8_t* p, size_t n) { MD5_Update(&ctx, p, n); })) return;
    MD5_Final(&ctx);
    char hex[33];
    Hex(ctx.digest, 16, hex);
    SetText(out, hex);
}

void IBuffer::SHA1(RValue* out, int offset, int size) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    DigestRegion(offset, size, [&](const uint8_t* p, size_t n) { SHA1_Input(&ctx, p, n); });
    char hex[41] = "";
    if (SHA1_Result(&ctx))
        for (int i = 0; i < 5; ++i) std::snprintf(hex + i * 8, 9, "%08x", ctx.H[i]);
    SetText(out, hex);
}

void IBuffer::CRC32(RValue* out, int offset, int size) {
    // zlib's crc32 walks the same reflected table, faster; the engine's value is the register
    // before the final inversion, i.e. zlib's result complemented.
    uLong crc = 0;
    DigestRegion(offset, size, [&](const uint8_t* p, size_t n) { crc = crc32_z(crc, p, n); });
    SetReal(out, static_cast<double>(static_cast<uint32_t>(crc ^ 0xFFFFFFFFu)));
}

uint8_t* IBuffer::Compress(int offset, int size, int* outSize) {
    *outSize = 0;
    uint8_t* region = nullptr;
    int length = 0;
    if (!CopyRegion(&region, &length, offset, size) || length == 0) {
        std::free(region);
        return nullptr;
    }
    uLongf capacity = compressBound(static_cast<uLong>(length));
    uint8_t* work = static_cast<uint8_t*>(std::malloc(capacity));
    uint8_t* result = nullptr;
    if (work && compress(work, &capacity, region, static_cast<uLong>(length)) == Z_OK && capacity <= INT32_MAX) {
        result = static_cast<uint8_t*>(std::realloc(work, capacity ? capacity : 1));
        if (result) {
            work = nullptr;
            *outSize = static_cast<int>(capacity);
        }
    }
    std::free(work);
    std::free(region);
    return result;
}

uint8_t* IBuffer::Decompress(int* outSize) {
    *outSize = 0;
    if (!m_data || m_usedSize <= 0) return nullptr;
    z_stream zs{};
    const int code = inflateInit(&zs);
    if (code != Z_OK) {
        g_DebugConsole->Output("inflateInit failed with error:%d\n", code);
        return nullptr;
    }
    const int64_t step = std::max<int64_t>(8192, 2 * static_cast<int64_t>(m_usedSize));
    int64_t capacity = 0;
    uint8_t* out = nullptr;
    zs.next_in = m_data;
    zs.avail_in = static_cast<uInt>(m_usedSize);
    int status = Z_OK;
    while (status == Z_OK) {
        if (zs.avail_out == 0) {
            // What exceeds a 32-bit size cannot become a buffer: give up instead of wrapping.
            if (capacity + step > INT32_MAX) {
                status = Z_MEM_ERROR;
                break;
            }
            uint8_t* grown = static_cast<uint8_t*>(std::realloc(out, static_cast<size_t>(capacity + step)));
            if (!grown) {
                status = Z_MEM_ERROR;
                break;
            }
            out = grown;
            zs.next_out = out + capacity;
            zs.avail_out = static_cast<uInt>(step);
            capacity += step;
        }
        status = inflate(&zs, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && zs.avail_out != 0) break;  // input ended early
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    if (status != Z_STREAM_END) {
        g_DebugConsole->Output("inflate failed with error:%d %s\n", status, zs.msg ? zs.msg : "");
        inflateEnd(&zs);
        std::free(out);
        return nullptr;
    }
    *outSize = static_cast<int>(zs.total_out);
    inflateEnd(&zs);
    return out;
}

void IBuffer::Fill(int offset, int size, int type, RValue* value, int stride, bool clearGaps) {
    if (m_size <= 0 || type < 1 || type > 13) return;
    uint8_t scratch[8];
    const uint8_t* bytes = nullptr;
    int width = 0;
    char* held = nullptr;
    if (!Encode(type, value, scratch, &bytes, &width, &held)) return;
    const bool wraps = m_type == eBuffer_Wrap;
    int64_t length = size < 0 ? m_size : size;
    if (wraps) {
        offset = static_cast<int>(Mod(offset, m_size));
    } else {
        if (offset < 0 || offset >= m_size) {
            if (held) MemoryManager::Free(held);
            return;
        }
        length = std::min<int64_t>(length, m_size - offset);
    }
    const int valueWidth = stride > 0 ? std::min(width, stride) : width;
    const int64_t a = m_alignment;
    auto put = [&](int64_t at, uint8_t byte) {
        const int64_t p = wraps ? at % m_size : at;
        m_data[p] = byte;
    };
    int64_t at = offset;
    const int64_t end = static_cast<int64_t>(offset) + length;
    bool wrote = false;
    auto step = [&] {
        for (int i = 0; i < valueWidth; ++i) put(at + i, bytes[i]);
        wrote = true;
        int64_t next = stride > 0 ? at + stride : (at + valueWidth + a - 1) / a * a;
        next = std::min(next, end);
        if (clearGaps)
            for (int64_t g = at + valueWidth; g < next; ++g) put(g, 0);
        at = next;
    };
    // After the first value the positions lie on a grid of one period; with the gaps cleared
    // the rest of a non-wrapping region is that period repeated, copied in doubling blocks.
    const int64_t period = stride > 0 ? stride : (valueWidth + a - 1) / a * a;
    if (valueWidth > 0 && at + valueWidth <= end) step();
    if (!wraps && clearGaps && valueWidth > 0 && at + period <= end) {
        const int64_t start = at;
        step();
        const int64_t whole = (end - start) / period * period, tail = (end - start) % period;
        for (int64_t filled = period; filled < whole;) {
            const int64_t n = std::min(filled, whole - filled);
            std::memcpy(m_data + start + filled, m_data + start, static_cast<size_t>(n));
            filled += n;
        }
        at = start + whole;
        if (tail >= valueWidth) {
            std::memcpy(m_data + at, m_data + start, static_cast<size_t>(tail));
            at = end;
        }
    }
    while (valueWidth > 0 && at + valueWidth <= end) step();
    if (wrote || at > offset) RaiseUsedSize(wraps && at - offset >= m_size - offset ? m_size : std::min<int64_t>(at, m_size));
    if (held) MemoryManager::Free(held);
}

void IBuffer::GetSurface(int surface) {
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

void IBuffer::SetSurface(int surface, int offset) {
    int w = 0, h = 0;
    if (offset < 0 || !Buffer_SurfaceSize(surface, &w, &h) || !g_surfaces->writePixels) return;
    // 64-bit: w x h x 4 of a large surface overflows a 32-bit sum and would pass the test.
    if (static_cast<int64_t>(offset) + static_cast<int64_t>(w) * h * 4 > m_size) return;
    g_surfaces->writePixels(surface, m_data + offset);
}

int IBuffer::Resize(int newSize) {
    if (newSize < 0) return m_usedSize;
    const int64_t bytes = static_cast<int64_t>(newSize) + m_alignment;
    uint8_t* block = AllocBlock(bytes);
    if (!block) return -1;
    uint8_t* data = AlignUp(block, m_alignment);
    if (m_data) std::memcpy(data, m_data, static_cast<size_t>(std::min(m_size, newSize)));
    if (m_ownsData) std::free(m_block);
    m_block = block;
    m_blockSize = bytes;
    m_data = data;
    m_ownsData = true;
    m_size = newSize;
    if (m_position >= newSize) {
        m_position = 0;
        m_wrapPhase = 0;
    }
    m_usedSize = std::min(std::max(m_usedSize, m_position), newSize);
    return m_usedSize;
}

void IBuffer::CopyTo(int sourceOffset, int size, IBuffer* destination, int destinationOffset) {
    if (!destination) return;
    Buffer_CopyMemoryIn(destination, m_data, m_size, sourceOffset, size, destinationOffset,
                        destination->Type() == eBuffer_Grow || destination->Size() == 0,
                        destination->Type() == eBuffer_Wrap, m_type == eBuffer_Wrap);
}

// ---- the fast kind --------------------------------------------------------------------------

int Buffer_Fast::Write(int type, RValue* value) {
    if (type != eBuffer_U8) return -4;
    if (m_position < 0 || m_position >= m_size) return -2;
    m_data[m_position] = static_cast<uint8_t>(Readers().TWGI32(value, 0));
    RaiseUsedSize(m_position + 1);
    ++m_position;
    return 0;
}

int Buffer_Fast::Read(int type, RValue* out) {
    if (type != eBuffer_U8) {
        SetReal(out, 0);
        return -4;
    }
    if (m_position < 0 || m_position >= m_size) {
        SetReal(out, 0);
        return -2;
    }
    SetReal(out, m_data[m_position++]);
    return 0;
}

void Buffer_Fast::Peek(int offset, int type, RValue* out) {
    if (type == eBuffer_U8 && offset >= 0 && offset < m_size) SetReal(out, m_data[offset]);
}

void Buffer_Fast::Poke(int offset, int type, RValue* value) {
    if (type != eBuffer_U8 || offset < 0 || offset >= m_size) return;
    m_data[offset] = static_cast<uint8_t>(Readers().TWGI32(value, 0));
    RaiseUsedSize(offset + 1);
}

// ---- copies ---------------------------------------------------------------------------------

namespace {

// The copy shared by buffers and plain blocks: `room` is the destination length after any
// growth, `raise` records a written end offset.
template <typename Raise>
int CopyWrapping(uint8_t* dst, int room, const uint8_t* src, int srcLength, int64_t srcOffset, int64_t size,
                 int64_t dstOffset, bool dstWraps, bool srcWraps, Raise raise) {
    if (!dstWraps) {
        if (dstOffset >= room) return -1;
        size = std::min<int64_t>(size, room - dstOffset);
    }
    if (size <= 0) return static_cast<int>(dstOffset);
    const bool wrapSrc = srcWraps && srcOffset + size > srcLength;
    const bool wrapDst = dstWraps && dstOffset + size > room;
    if (!wrapSrc && !wrapDst) {
        std::memmove(dst + dstOffset, src + srcOffset, static_cast<size_t>(size));
        raise(dstOffset + size);
        return static_cast<int>(dstOffset + size);
    }
    int64_t s = srcOffset, d = dstOffset;
    for (int64_t left = size; left > 0;) {
        const int64_t chunk = std::min({left, static_cast<int64_t>(room) - d, static_cast<int64_t>(srcLength) - s});
        std::memmove(dst + d, src + s, static_cast<size_t>(chunk));
        raise(d + chunk);
        left -= chunk;
        s = (s + chunk) % srcLength;
        d = dstWraps ? (d + chunk) % room : d + chunk;
    }
    return static_cast<int>(d);
}

// Steps 1 and 2 of both copies: the source region.
bool SourceRegion(const uint8_t* source, int sourceLength, int* sourceOffset, int64_t* size, bool sourceWraps) {
    if (!source || sourceLength < 1) return false;
    if (*size < 0) *size = sourceLength;
    if (sourceWraps) {
        *sourceOffset = static_cast<int>(Mod(*sourceOffset, sourceLength));
        *size = std::min<int64_t>(*size, sourceLength);
    } else {
        *sourceOffset = std::clamp(*sourceOffset, 0, sourceLength - 1);
        *size = std::min<int64_t>(*size, sourceLength - *sourceOffset);
    }
    return true;
}

}  // namespace

int Buffer_CopyMemoryIn(IBuffer* destination, const uint8_t* source, int sourceLength, int sourceOffset, int size,
                        int destinationOffset, bool grow, bool destinationWraps, bool sourceWraps) {
    int64_t count = size;
    if (!destination || !SourceRegion(source, sourceLength, &sourceOffset, &count, sourceWraps)) return -1;
    int64_t dstOffset = std::max(destinationOffset, 0);
    if (grow && destination->Type() == eBuffer_Grow) {
        if (count + dstOffset > destination->Size()) {
            if (count + dstOffset > INT32_MAX - 512) return -1;
            destination->Resize(static_cast<int>(count + dstOffset));
            if (destination->Size() < count + dstOffset) return -1;
        }
        destinationWraps = false;
    } else if (destination->Size() < 1) {
        return -1;
    }
    if (destinationWraps) dstOffset = Mod(destinationOffset, destination->Size());
    return CopyWrapping(destination->Data(), destination->Size(), source, sourceLength, sourceOffset, count, dstOffset,
                        destinationWraps, sourceWraps, [&](int64_t end) { destination->RaiseUsedSize(end); });
}

int Buffer_CopyMemoryWrapped(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength,
                             int sourceOffset, int size, int destinationOffset, bool destinationWraps,
                             bool sourceWraps) {
    int64_t count = size;
    if (!destination || destinationLength < 1 || !SourceRegion(source, sourceLength, &sourceOffset, &count, sourceWraps))
        return -1;
    const int64_t dstOffset =
        destinationWraps ? Mod(destinationOffset, destinationLength) : std::max(destinationOffset, 0);
    return CopyWrapping(destination, destinationLength, source, sourceLength, sourceOffset, count, dstOffset,
                        destinationWraps, sourceWraps, [](int64_t) {});
}

// ---- the table ------------------------------------------------------------------------------

namespace {

// Entries: 0 free, 1 reserved, else a buffer.
constexpr uintptr_t kReserved = 1;
uintptr_t* g_entries = nullptr;
int g_capacity = 0;

CMutex& AllocMutex() {
    static CMutex m("Buffer_Alloc");
    return m;
}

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
    if (index >= 0 && index < g_capacity) g_entries[index] = 0;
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
    for (int i = 0; i < g_capacity; ++i)
        if (g_entries[i] == 0) {
            index = i;
            break;
        }
    if (index < 0) {
        const int grown = g_capacity ? g_capacity * 2 : 32;
        auto* entries = static_cast<uintptr_t*>(std::realloc(g_entries, sizeof(uintptr_t) * static_cast<size_t>(grown)));
        if (entries) {
            std::fill(entries + g_capacity, entries + grown, 0);
            g_entries = entries;
            index = g_capacity;
            g_capacity = grown;
        }
    }
    if (index >= 0) g_entries[index] = kReserved;
    AllocMutex().Unlock();
    return index;
}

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
    return e > kReserved ? reinterpret_cast<IBuffer*>(e) : nullptr;
}

void Buffer_Free(int index) {
    IBuffer* b = Buffer_Get(index);
    delete b;
    Release(index);
}

void Buffer_FreeAll() {
    Buffer_AsyncFreeAll();  // waiting loads hold uses of the buffers about to go
    for (int i = 0; i < g_capacity; ++i) delete Buffer_Get(i);
    std::free(g_entries);
    g_entries = nullptr;
    g_capacity = 0;
}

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
