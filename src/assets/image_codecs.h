// Image decoding common ground: recognising encoded bytes by their first bytes, the limits every
// decoder applies before it allocates, freeing decoded pixels and halving a decoded image.
// Every decoder returns rows of 32-bit words, top row first, bytes R, G, B, A in memory,
// allocated through the memory manager.
// Invariant: a decoder never allocates for an image over kImageMaxSide on either side, nor for
// one whose pixel count the input could not possibly encode (see Image_ClaimIsPlausible).
// Thread: any for these helpers; the PNG decoder has one shared record (main thread only).
#pragma once

#include <cstddef>
#include <cstdint>

enum class ImageKind { Unknown, Raw, Png, Fioq, Fioz, Jpeg, Gif };

// The largest side of an image or texture the engine accepts.
constexpr int kImageMaxSide = 16384;

// Chooses a decoder from the first bytes: "RAW ", the PNG signature, "fioq", "2zoq", the JPEG
// start bytes FF D8 FF, or "GIF8".
ImageKind Image_Sniff(const void* data, size_t length);

// True when w x h is a sane size (1..kImageMaxSide each) and `length` encoded bytes could hold it:
// the densest encoding we read packs 8224 pixels into 2 bytes, so anything claiming more is a lie
// that would only make us allocate.
bool Image_ClaimIsPlausible(int width, int height, size_t length);

// Frees pixels returned by QOI_Decode, JPEG_Decode or GIF_Decode. Null is accepted.
void Image_Free(void* pixels);

// Halves the image in place while factor >= 2 and both sides are >= 2, halving factor each time.
// Each output pixel averages the 2 x 2 source pixels at the 16.16 fixed-point position of its
// row and column (channels summed and shifted right by 2); output rows are packed.
void Image_Halve(uint32_t* pixels, int* width, int* height, int factor);

// The texture scale that "texture_global_scale" sets (a power of two, 1 at start); decoders that
// are asked to halve read it.
int Image_GetGlobalScale();
void Image_SetGlobalScale(int scale);
