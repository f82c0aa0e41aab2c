// Bulk operations on buffers: filling a region with one item repeated, copying a region out
// (for saves and codecs) or into another buffer, and the copy of bytes into a buffer or a plain
// block that both wrap-around forms share.
// Invariant: a copy or fill writes only inside the destination (a wrapping one wraps, a grow
// buffer asked to grow grows first, anything else is cut at its end) and raises the used size
// to the end of what it wrote. Main thread only (or a thread holding "g_pBufferMutex"), like every buffer.
#include "io/buffer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"
#include "io/buffer_values.h"

using buffer_values::Mod;

// ---- fill ------------------------------------------------------------------------------------

void IBuffer::Fill(int offset, int size, int type, RValue* value, int stride, bool clearGaps) {
    if (m_size <= 0 || type < 1 || type > 13) return;
    uint8_t scratch[8];
    const uint8_t* bytes = nullptr;
    int width = 0;
    char* held = nullptr;
    if (!Encode(type, value, scratch, &bytes, &width, &held)) return;
    // The value's toString may have resized this buffer, even to nothing.
    if (m_size <= 0) {
        if (held) MemoryManager::Free(held);
        return;
    }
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

// ---- regions ---------------------------------------------------------------------------------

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

void IBuffer::CopyTo(int sourceOffset, int size, IBuffer* destination, int destinationOffset) {
    if (!destination) return;
    Buffer_CopyMemoryIn(destination, m_data, m_size, sourceOffset, size, destinationOffset,
                        destination->Type() == eBuffer_Grow || destination->Size() == 0,
                        destination->Type() == eBuffer_Wrap, m_type == eBuffer_Wrap);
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
            if (count + dstOffset > kBufferMostBytes) return -1;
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

