// JPEG decoding over libjpeg, from memory.
// Invariant: a library error returns to the decoder (never ends the process), and reading never
// passes the end of the data: data that ends before the image does is refused.
// Thread: any (each call owns its decompressor).
#pragma once

#include <cstddef>
#include <cstdint>

// Pixels of the first image after any tables-only headers; 1 component gives (g, g, g, 255),
// 3 give (r, g, b, 255), 4 are copied as they are. Null on bad data. Free with Image_Free.
uint32_t* JPEG_Decode(const void* data, size_t length, int* width, int* height);
