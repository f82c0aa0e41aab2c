/*
 * Lays out a skeleton sprite payload: a head of 32-bit words, the two scrambled texts, then the
 * page images. Nothing is padded, so a reader finds each part only by the lengths written before
 * it.
 */
#include "support/skeleton_payload_writer.h"

#include <cstring>

namespace pwtest {

// The state restarts from the same seed on each call, which is why a second call restores the
// bytes and why each text needs a call of its own. The key is the top byte of the state after it
// has advanced.
void ScrambleSkeletonText(std::vector<uint8_t>* bytes)
{
    uint32_t state = 0x7E5A3C19u;
    for (uint8_t& b : *bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(b ^ (state >> 24));
    }
}

namespace {

void Put(Bytes* out, uint32_t v)
{
    const size_t at = out->size();
    out->resize(at + 4);
    std::memcpy(out->data() + at, &v, 4);
}

}  // namespace

Bytes SkeletonPayload(int32_t version, const std::string& json, const std::string& atlas,
                      const std::vector<SkeletonPage>& pages)
{
    Bytes out;
    Put(&out, static_cast<uint32_t>(version));
    Put(&out, 0);
    Put(&out, static_cast<uint32_t>(json.size()));
    Put(&out, static_cast<uint32_t>(atlas.size()));
    // Without a page, at(0) throws std::out_of_range; pages after the first are ignored here.
    if (version < 2) {
        const SkeletonPage& p = pages.at(0);
        Put(&out, static_cast<uint32_t>(p.bytes.size()));
        Put(&out, static_cast<uint32_t>(p.width));
        Put(&out, static_cast<uint32_t>(p.height));
    } else {
        Put(&out, static_cast<uint32_t>(pages.size()));
    }
    for (const std::string* text : {&json, &atlas}) {
        std::vector<uint8_t> t(text->begin(), text->end());
        ScrambleSkeletonText(&t);
        out.insert(out.end(), t.begin(), t.end());
    }
    if (version < 2) {
        out.insert(out.end(), pages.at(0).bytes.begin(), pages.at(0).bytes.end());
    } else {
        for (const SkeletonPage& p : pages) {
            // Here the byte count comes after the dimensions, while the head of versions below 2
            // has it before them.
            Put(&out, static_cast<uint32_t>(p.width));
            Put(&out, static_cast<uint32_t>(p.height));
            Put(&out, static_cast<uint32_t>(p.bytes.size()));
            out.insert(out.end(), p.bytes.begin(), p.bytes.end());
        }
    }
    return out;
}

}  // namespace pwtest
