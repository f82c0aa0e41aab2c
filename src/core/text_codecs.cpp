/*
 * Converts bytes to and from Base64, percent-encodes text for URLs and builds formatted text in a
 * growing buffer. The Base64 functions write into the caller's buffer, with Base64_DecodedLength
 * giving a size beforehand. Url_Encode returns a block from the memory manager, while
 * StringBuilder keeps its text in malloc memory and releases it in Free.
 */
#include "core/text_codecs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet; padding, whitespace and the terminator give -1, which ends decoding.
int Index(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

// The output needs 4 characters per started group of 3 bytes, plus the terminator: 4 bytes of
// input take 9.
void Base64_Encode(const void* in, int length, char* out) {
    const auto* p = static_cast<const unsigned char*>(in);
    int o = 0, i = 0;
    for (; i + 2 < length; i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indices: "Man" is 0x4D616E and becomes
        // "TWFu".
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    if (i < length) {
        // Absent bytes count as zero bits and their characters become padding: "M" gives "TQ==".
        const unsigned v = (p[i] << 16) | (i + 1 < length ? p[i + 1] << 8 : 0);
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    out[o] = '\0';
}

int Base64_DecodedLength(const char* in) {
    if (!in) return -3;
    const int n = static_cast<int>(std::strlen(in));
    // The length is rounded up to whole groups, so unpadded text works too. Each valid character
    // after the first in the last group stands for one byte: "TWFuTQ==" gives 3 + 1 = 4. Empty
    // text gives -3, as null does.
    const int g = (n + 3) / 4 * 4;
    int tail = 0;
    for (int i = g - 3; i >= 0 && i < n && Index(static_cast<unsigned char>(in[i])) >= 0; ++i) ++tail;
    return 3 * ((g - 4) / 4) + tail;
}

int Base64_Decode(const char* in, int outSize, char* out, bool terminate) {
    if (!in || !out || outSize <= 0) return 0;
    int written = 0, k = 0, group[4];
    auto put = [&](int byte) {
        // Bytes beyond outSize are dropped, so the returned count never exceeds it.
        if (written < outSize) out[written++] = static_cast<char>(byte);
    };
    for (const char* p = in; *p; ++p) {
        const int v = Index(static_cast<unsigned char>(*p));
        if (v < 0) break;
        group[k++] = v;
        if (k == 4) {
            put((group[0] << 2 | group[1] >> 4) & 255);
            put(((group[1] & 15) << 4 | group[2] >> 2) & 255);
            put(((group[2] & 3) << 6 | group[3]) & 255);
            k = 0;
        }
    }
    // Two leftover characters hold one whole byte and three hold two; a single one has only 6 bits
    // and is discarded.
    if (k >= 2) put((group[0] << 2 | group[1] >> 4) & 255);
    if (k == 3) put(((group[1] & 15) << 4 | group[2] >> 2) & 255);
    if (terminate && written < outSize - 1) out[written] = '\0';
    return written;
}

char* Url_Encode(const char* text) {
    if (!text || !*text) return nullptr;
    const size_t n = std::strlen(text);
    // The cap keeps n * 3 + 1, the size when every byte is escaped, within int.
    if (n > (1u << 28)) return nullptr;
    auto* out = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n * 3 + 1), __FILE__, __LINE__, false));
    if (!out) return nullptr;
    char* o = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (Unreserved(*p)) {
            *o++ = static_cast<char>(*p);
        } else {
            // Size 4 covers the percent sign, two digits and a terminator that the next output
            // overwrites. A space becomes "%20".
            std::snprintf(o, 4, "%%%02X", *p);
            o += 3;
        }
    }
    *o = '\0';
    return out;
}

bool StringBuilder::Grow(int needed) {
    int newCapacity = (capacity ? capacity : needed) * 3 / 2;
    // An empty builder asked for 16 gets 24. With capacity 24 and length 23, a request for 40
    // exceeds 36, so it gets 63 * 3 / 2 = 94.
    if (newCapacity < needed + length) newCapacity = (needed + length) * 3 / 2;
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(newCapacity)));
    if (!block) return false;
    if (data) std::memcpy(block, data, static_cast<size_t>(capacity));
    std::free(data);
    data = block;
    capacity = newCapacity;
    return true;
}

// The returned pointer is the builder's own buffer, and a later append that grows it, or Free,
// makes it dangle.
const char* StringBuilder::AppendFormat(const char* format, ...) {
    const int formatLength = static_cast<int>(std::strlen(format));
    const int reserve = formatLength > 16 ? formatLength : 16;
    if (capacity - length - 1 < reserve && !Grow(reserve)) return data;
    data[length] = '\0';
    for (;;) {
        const int room = capacity - length - 1;
        va_list args;
        // The argument list is restarted on each pass because vsnprintf consumes it.
        va_start(args, format);
        const int n = std::vsnprintf(data + length, static_cast<size_t>(room) + 1, format, args);
        va_end(args);
        if (n >= 0 && n <= room) {
            length += n;
            data[length] = '\0';
            return data;
        }
        // Room for what vsnprintf asked for, by the builder's growth rule.
        const int g = capacity + (formatLength > 32 ? formatLength : 32) * 3 / 2;
        int target = (capacity ? capacity : g) * 3 / 2;
        if (target < (g + length) * 3 / 2) target = (g + length) * 3 / 2;
        // vsnprintf returns the full length it wanted, so one more byte for the terminator makes
        // the next pass fit. With "%s", capacity 24, length 0 and 100 characters, g is 72 and
        // target 108, already enough.
        if (n > 0 && target < length + n + 1) target = length + n + 1;
        char* block = static_cast<char*>(std::malloc(static_cast<size_t>(target)));
        if (!block) return data;
        std::memcpy(block, data, static_cast<size_t>(length) + 1);
        std::free(data);
        data = block;
        capacity = target;
    }
}

void StringBuilder::Free() {
    std::free(data);
    data = nullptr;
    // Zeroed counts make the next append allocate afresh, so the builder can be reused.
    capacity = length = 0;
}
