// GIF decoding over giflib: the first image of the file on its logical screen.
// Invariant: the output is exactly the logical screen; the first image is placed at its offset
// and clipped to the screen; pixels it does not cover, and raster indices beyond the colour
// table, are (0, 0, 0, 0). Reading never passes the end of the data.
// Thread: any (each call owns its decoder).
#pragma once

#include <cstddef>
#include <cstdint>

// Null on bad data ("ReadGIF :: a GIF error occured\n" on the debug console, except when the
// data cannot even be opened as a GIF). Free with Image_Free.
uint32_t* GIF_Decode(const void* data, size_t length, int* width, int* height);
