// The engine's own lossless texture format: plain ("fioq") and bzip2-packed ("2zoq").
// Header: signature (4 bytes), width (u16 LE at 4), height (u16 LE at 6), 4 unread bytes, then the
// pixel stream of INDEX / RUN / DIFF / SET operations (no end marker; trailing bytes ignored).
// Invariant: decoding never reads past the given bytes nor writes past width x height pixels; an
// image whose stream ends before its last pixel, or whose packed content disagrees with its outer
// header, is refused (null).
// Thread: any (no shared state).
#pragma once

#include <cstddef>
#include <cstdint>

// Width and height from the header (both variants). False when the data is shorter than a header.
bool QOI_GetSize(const void* data, size_t length, int* width, int* height);

// Decodes either variant; null on bad data. Free the result with Image_Free.
uint32_t* QOI_Decode(const void* data, size_t length, int* width, int* height);
