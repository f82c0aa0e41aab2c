// PNG decoding over libpng, through one shared decoder record.
// Owns: the process-wide record (error flag, data, length, width, height, the library's read,
// information and end-information structures, the pixel buffer, the row-pointer table).
// Invariant: the record exists from a successful PNG_Decode until PNG_FreeDecoder; while it
// exists PNG_Decode hands back its image unchanged. The pixels are always width x height
// RGBA words, whatever the file's colour type, bit depth or interlacing.
// Thread: main thread only; a decode and a free never overlap.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads only the header. With a record already present, answers its size and frees it.
// On failure width and height are -1 and the result false.
bool PNG_GetSize(const void* data, size_t length, int* width, int* height);

// Decodes into the shared record (pixels belong to it). With halve set and a global texture
// scale of 2 or more, the image is halved that many times. Null (width, height -1) on failure.
uint32_t* PNG_Decode(const void* data, size_t length, int* width, int* height, bool halve);

// Releases the shared record; no effect when there is none.
void PNG_FreeDecoder();
