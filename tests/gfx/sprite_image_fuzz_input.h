// One input through the file-to-sprite pipeline: byte 0 is the frame count of the strip (read
// signed, so negative and zero counts come too), byte 1 the flags (bit 0 background removal,
// bit 1 smoothing, bit 2 precise masks, bits 4-5 the collision-mask shape), the rest the file's
// bytes (sniffed, decoded, cut, boxed, masked). Shared by the libFuzzer target and the
// mutation test. Aborts when a made sprite breaks a promise of its record.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "assets/sprite.h"
#include "gfx/sprite_create.h"

// 1 when a sprite was made, 0 when the bytes were refused, -1 for an input too short to say.
inline int SpriteImage_RunFuzzInput(const uint8_t* data, size_t size)
{
    if (!data || size < 2) return -1;
    SpriteLoadParams p;
    p.imageCount = static_cast<int8_t>(data[0]);
    p.transparent = (data[1] & 1) != 0;
    p.smooth = (data[1] & 2) != 0;
    p.precise = (data[1] & 4) != 0;
    p.stripMode = p.transparent ? 0 : 1;
    CSprite s;
    if (!Sprite_LoadFromEncoded(&s, data + 2, size - 2, p)) return 0;
    const size_t n = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    if (s.frameCount < 1 || s.width < 0 || s.height < 1) std::abort();
    if (s.frameBitmaps.size() != static_cast<size_t>(s.frameCount)) std::abort();
    for (const auto& frame : s.frameBitmaps)
        if (frame.size() != n) std::abort();
    if (!s.masks.empty() && s.masks.size() != s.frameBitmaps.size()) std::abort();
    for (const auto& mask : s.masks)
        if (mask.size() != n) std::abort();
    if (s.width > 0 && (s.bboxLeft < 0 || s.bboxTop < 0 || s.bboxRight > s.width - 1 || s.bboxBottom > s.height - 1))
        std::abort();
    const float box[4] = {s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom};
    s.BuildCollisionMask(false, 0, box, (data[1] >> 4) & 3, 0x80000000u);
    return 1;
}
