/*
 * Decodes the first image of an in-memory GIF into a pixel buffer the size of the logical screen.
 * GIF_Decode opens the data through a Cursor that giflib reads by callback, checks the claimed
 * screen size and allocates the buffer. ReadGif then walks the records in file order, so a
 * transparency setting must come before the image to affect it. ReadFirstImage turns palette
 * indices into colours row by row. A failure at any step after opening discards the whole buffer,
 * even if some rows were already drawn.
 */
#include "assets/gif_decoder.h"

#include "assets/image_codecs.h"
#include "core/console.h"
#include "core/memory_manager.h"

#include <gif_lib.h>

#include <cstring>

namespace {

// position never exceeds length, since ReadFromMemory moves it only after its check; that keeps
// length - position from wrapping round.
struct Cursor {
    const unsigned char* data;
    size_t length;
    size_t position;
};

// Gives nothing when a request would pass the end, which giflib reports as a read error.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* c = static_cast<Cursor*>(gif->UserData);
    if (count < 0 || static_cast<size_t>(count) > c->length - c->position) return 0;
    std::memcpy(out, c->data + c->position, static_cast<size_t>(count));
    c->position += static_cast<size_t>(count);
    return count;
}

// Starts with nothing transparent. A later graphic control block replaces both values, so the last
// one before the image counts.
struct Transparency {
    bool set = false;
    int index = -1;
};

// Reads one extension record; a graphic control block counts only with its four data bytes.
bool ReadExtension(GifFileType* gif, Transparency* transparency) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    // block[0] is the count of data bytes that follow. Bit 0 of block[1] says whether a
    // transparent index is in use, and block[4] is that index.
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        transparency->set = (block[1] & 1) != 0;
        transparency->index = block[4];
    }
    // The remaining sub-blocks must be read up to the null that ends them, or the next record type
    // would be read from the middle of this extension.
    while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// Reads the first image's raster into the screen, de-interlacing and clipping.
bool ReadFirstImage(GifFileType* gif, uint32_t* out, const Transparency& transparency) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
    const GifImageDesc& image = gif->Image;
    if (image.Width <= 0 || image.Height <= 0 || image.Width > kImageMaxSide || image.Height > kImageMaxSide)
        return false;
    const ColorMapObject* map = gif->SColorMap ? gif->SColorMap : image.ColorMap;
    auto* line = static_cast<GifPixelType*>(PW_ALLOC(image.Width, false));
    if (!line) return false;
    // An interlaced image stores its rows in four passes. With 10 rows the order is 0, 8, then 4,
    // then 2, 6, then 1, 3, 5, 7, 9, so each row comes exactly once.
    static constexpr int kPassStart[4] = {0, 4, 2, 1};
    static constexpr int kPassStep[4] = {8, 8, 4, 2};
    const int passes = image.Interlace ? 4 : 1;
    bool ok = true;
    for (int pass = 0; pass < passes && ok; ++pass) {
        const int start = image.Interlace ? kPassStart[pass] : 0;
        const int step = image.Interlace ? kPassStep[pass] : 1;
        for (int y = start; y < image.Height; y += step) {
            if (DGifGetLine(gif, line, image.Width) == GIF_ERROR) {
                ok = false;
                break;
            }
            const int sy = image.Top + y;
            // The row is skipped only after DGifGetLine has decoded it, because the compressed
            // rows follow one another and the next cannot be reached otherwise.
            if (!map || sy < 0 || sy >= gif->SHeight) continue;
            uint32_t* row = out + static_cast<size_t>(sy) * static_cast<size_t>(gif->SWidth);
            for (int x = 0; x < image.Width; ++x) {
                const int sx = image.Left + x;
                if (sx < 0 || sx >= gif->SWidth) continue;
                const int index = line[x];
                if (index >= map->ColorCount) continue;  // beyond the table: stays transparent
                const GifColorType& c = map->Colors[index];
                // A transparent pixel keeps its palette colour and loses only its alpha: pure red
                // gives 0x000000FF, against 0xFF0000FF when opaque.
                const uint32_t alpha = transparency.set && index == transparency.index ? 0u : 0xFF000000u;
                row[sx] = c.Red | (c.Green << 8) | (c.Blue << 16) | alpha;
            }
        }
    }
    Image_Free(line);
    return ok;
}

bool ReadGif(GifFileType* gif, uint32_t* out) {
    Transparency transparency;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        switch (type) {
        case EXTENSION_RECORD_TYPE:
            if (!ReadExtension(gif, &transparency)) return false;
            break;
        case IMAGE_DESC_RECORD_TYPE:
            // Only the first image counts; the rest of the file is not read.
            return ReadFirstImage(gif, out, transparency);
        default:
            return false;  // the file ends without an image
        }
    }
}

}  // namespace

uint32_t* GIF_Decode(const void* data, size_t length, int* width, int* height) {
    if (!data) return nullptr;
    Cursor cursor{static_cast<const unsigned char*>(data), length, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, ReadFromMemory, &error);
    if (!gif) return nullptr;
    uint32_t* pixels = nullptr;
    // DGifOpen has already read the screen size. Checking it before allocating also keeps the byte
    // count within an int: 16384 x 16384 x 4 is 2^30.
    bool ok = Image_ClaimIsPlausible(gif->SWidth, gif->SHeight, length);
    if (ok) {
        const size_t count = static_cast<size_t>(gif->SWidth) * static_cast<size_t>(gif->SHeight);
        pixels = static_cast<uint32_t*>(PW_ALLOC(static_cast<int>(count * 4), true));
        ok = pixels && ReadGif(gif, pixels);
    }
    // Copied out first, because DGifCloseFile frees the record that holds them.
    const int w = gif->SWidth;
    const int h = gif->SHeight;
    DGifCloseFile(gif, &error);
    if (!ok) {
        g_DebugConsole->Output("ReadGIF :: a GIF error occured\n");
        Image_Free(pixels);
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}
