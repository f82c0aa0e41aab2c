// libFuzzer target: a connection's byte stream cut into messages. The first byte chooses a
// framed or raw connection and seeds the sizes of the reads the rest arrives in; every
// message must lie within the bytes, be taken in order, and the waiting bytes plus the
// taken ones must be all that was fed, or the entry aborts.
#include <cstdlib>
#include <cstring>

#include "io/net_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool framed = data[0] & 1;
    uint32_t seed = data[0] * 2654435761u + 1;
    const uint8_t* stream = data + 1;
    const size_t total = size - 1;
    NetStreamCutter cutter;
    size_t at = 0, taken = 0;
    while (at < total) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = 1 + (seed >> 16) % 64;
        const size_t end = at + piece < total ? at + piece : total;
        const bool ok = cutter.Feed(stream + at, end - at, framed, [&](const uint8_t* m, size_t n) {
            if (n == 0 || n > total) std::abort();
            // The message is the next bytes of the stream, in order.
            if (std::memcmp(m, stream + taken, n) != 0) std::abort();
            taken += n;
            return true;
        });
        at = end;
        if (!ok) return 0;
        if (taken + cutter.Waiting() != at) std::abort();
        if (cutter.Waiting() > kNetMaxFrame + kNetFrameHeaderSize) std::abort();
    }
    return 0;
}
