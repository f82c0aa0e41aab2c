/*
 * Decides where one message ends in a run of received bytes, finds the payload inside it, and
 * recognises and writes the handshake messages. NetStreamCutter calls the cut repeatedly, moving
 * on by the returned size after each Take and keeping the rest on Wait. All words are read and
 * written little-endian through the header's helpers.
 */
#include "io/net_frames.h"

#include <cstring>

namespace {

// True when the bytes are the start of the 8-byte header head `magic, word`.
bool IsHeaderPrefix(const uint8_t* bytes, size_t avail, uint32_t magic, uint32_t word) {
    uint8_t head[8];
    Net_WriteU32(head, magic);
    Net_WriteU32(head + 4, word);
    // Only the bytes present are compared: DE C0 AD alone already matches the frame magic. With 9
    // to 11 bytes, the first 8 decide.
    const size_t n = avail < 8 ? avail : 8;
    return std::memcmp(bytes, head, n) == 0;
}

}  // namespace

NetCut Net_CutMessage(const uint8_t* bytes, size_t avail, bool framedConnection, size_t* size) {
    *size = avail;
    if (avail >= kNetFrameHeaderSize) {
        const uint32_t magic = Net_ReadU32(bytes), word = Net_ReadU32(bytes + 4), third = Net_ReadU32(bytes + 8);
        uint64_t total = 0;
        if (magic == kNetFrameMagic && word == kNetFrameHeaderSize) {
            // The third word counts the payload alone, so 5 gives a total of 17. In 32 bits,
            // 0xFFFFFFFF would wrap to 11 and pass the limit below.
            total = uint64_t{kNetFrameHeaderSize} + third;
        } else if (magic == kNetDebugMagic && word == kNetDebugHeaderWord) {
            if (third < kNetMinDebugFrame) return NetCut::TooSmall;
            // Here the third word already includes the header.
            total = third;
        } else {
            return NetCut::Take;
        }
        // Tested before the wait, so an oversize frame is refused on its header instead of being
        // collected first.
        if (total > kNetMaxFrame) return NetCut::Oversize;
        if (avail < total) return NetCut::Wait;
        *size = static_cast<size_t>(total);
        return NetCut::Take;
    }
    if (framedConnection && (IsHeaderPrefix(bytes, avail, kNetFrameMagic, kNetFrameHeaderSize) ||
                             IsHeaderPrefix(bytes, avail, kNetDebugMagic, kNetDebugHeaderWord)))
        return NetCut::Wait;
    return NetCut::Take;
}

void Net_MessagePayload(const uint8_t* bytes, size_t size, const uint8_t** payload, size_t* payloadSize) {
    *payload = bytes;
    *payloadSize = size;
    if (size >= kNetFrameHeaderSize && Net_ReadU32(bytes) == kNetFrameMagic && Net_ReadU32(bytes + 4) == kNetFrameHeaderSize) {
        const uint64_t announced = Net_ReadU32(bytes + 8);
        // Cannot wrap, as size is at least 12 here. With 32 bytes and 100 announced, the payload
        // is the 20 present.
        const uint64_t present = size - kNetFrameHeaderSize;
        *payload = bytes + kNetFrameHeaderSize;
        *payloadSize = static_cast<size_t>(announced < present ? announced : present);
    }
}

bool Net_IsGreeting(const uint8_t* bytes, size_t size) {
    return size == kNetGreetingSize && std::memcmp(bytes, kNetGreeting, kNetGreetingSize) == 0;
}
bool Net_IsReply(const uint8_t* bytes, size_t size) {
    // The fourth word is not examined, so a reply cut to 12 bytes passes.
    return size >= 12 && Net_ReadU32(bytes) == kNetCheckWord1 && Net_ReadU32(bytes + 4) == kNetCheckWord2 &&
           Net_ReadU32(bytes + 8) == 16;
}
bool Net_IsAnswer(const uint8_t* bytes, size_t size) {
    return size == 12 && Net_ReadU32(bytes) == kNetCheckWord3 && Net_ReadU32(bytes + 4) == kNetCheckWord4 &&
           Net_ReadU32(bytes + 8) == 12;
}
void Net_WriteReply(uint8_t out[16]) {
    Net_WriteU32(out, kNetCheckWord1);
    Net_WriteU32(out + 4, kNetCheckWord2);
    // The third word is the message's own length, which Net_IsReply checks.
    Net_WriteU32(out + 8, 16);
    Net_WriteU32(out + 12, 0);
}
void Net_WriteAnswer(uint8_t out[12]) {
    Net_WriteU32(out, kNetCheckWord3);
    Net_WriteU32(out + 4, kNetCheckWord4);
    Net_WriteU32(out + 8, 12);
}
