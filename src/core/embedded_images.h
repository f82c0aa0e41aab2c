// The embedded image table: images built into the program (particle shapes, the debug
// overlay's font, splash pictures) from which textures are made at start-up.
// Table layout (unsigned 32-bit little-endian words): the image count n, then n entries
// {size in bytes, offset from the table start}, then the images. An image is raw ("RAW ",
// width, height, a zero word, then width x height four-byte pixels R, G, B, A) or a PNG file.
// The program's own table holds kEmbeddedImageCount images: 0..14 are 64 x 64 raw images
// (1..14 the particle shapes), 15 the 256 x 128 raw overlay font (16 x 8 cells of 16 x 16,
// one per ASCII code), 16 and 17 PNG splash pictures. All of it is drawn by code below.
// Invariant: once EmbeddedImages_Init accepted a table, every entry lies inside it.
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kEmbeddedImageCount = 18;
constexpr int kEmbeddedShapeSize = 64;
constexpr int kEmbeddedFontImage = 15;
constexpr int kEmbeddedFontWidth = 256;
constexpr int kEmbeddedFontHeight = 128;
constexpr int kEmbeddedSplashImage = 16;  // 16 and 17
constexpr int kEmbeddedSplashWidth = 256;
constexpr int kEmbeddedSplashHeight = 128;

// The graphics back end's image loader: (data, size, info out {width, height, bits per
// pixel, format}, format, flags) -> texture or null. No data gives no texture.
using EmbeddedTextureLoader = void* (*)(const void* data, int size, int* info, int format, int flags);
void EmbeddedImages_SetTextureLoader(EmbeddedTextureLoader loader);

// The program's own table, built on first use; null when memory ran out.
const uint8_t* EmbeddedImages_BuiltInTable(size_t* size);
// Releases the built-in table (and forgets it when it is the one in use).
void EmbeddedImages_FreeBuiltIn();

// Remembers a table of size bytes. False (and no table in use) when an entry lies outside it.
bool EmbeddedImages_Init(const void* table, size_t size);
int EmbeddedImages_Count();
// The bytes of image index and their count; null when index is out of range.
const uint8_t* EmbeddedImages_Image(int index, uint32_t* size);

// A texture from image index through the loader (format 0, flags 1); an index outside the
// table makes the same call with no data and size 0. Null without a loader.
void* EmbeddedImages_CreateTexture(int index);

// True when pointer lies inside the table in use, from its first byte up to the end of its
// furthest image. Texture release uses it to leave data that lives in the table alone.
bool EmbeddedImages_Contains(const void* pointer);
