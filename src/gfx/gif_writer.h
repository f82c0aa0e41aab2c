// Animated GIF recording from surfaces: the table of open GIFs (giflib file records whose
// encoded bytes go into a grow buffer of the buffer table), frames reduced to the fixed
// 256-colour palette or to a palette learned per frame by a NeuQuant quantiser, and the
// gif_* rows of the miscellaneous family.
// Invariant: an open GIF's slot holds its giflib record and the index of its buffer; saving
// (to a file or handing the buffer over) encodes the whole GIF, frees the record and empties
// the slot. Sides are 1..65535 and pixel counts are computed in 64 bits.
// Main thread only (surfaces are read back through the GPU device).
#pragma once

#include <cstdint>
#include <vector>

// Fills the four gif_* rows of the miscellaneous family.
void GifWriter_ProvideBuiltins();

// The fixed palette's entry of an 8-bit colour.
int Gif_FixedPaletteIndex(int red, int green, int blue);

// A palette learned from width x height pixels (red in the low byte): 256 entries of
// {red, green, blue}, and for each pixel its entry. The pixel count must be at least 503.
struct GifLearnedPalette {
    uint8_t rgb[256][3];
    std::vector<uint8_t> indices;
};
void Gif_LearnPalette(const uint32_t* pixels, int64_t count, GifLearnedPalette* out);
