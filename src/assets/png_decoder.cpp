/*
 * Turns PNG data held in memory into 32-bit pixels through libpng, with one shared record,
 * g_decoder, holding the result between calls. Open checks the signature and hands a new record to
 * ReadImage, which reads the header and, for a full decode, sets up conversions and fills the
 * pixel buffer. A failure in either step ends with the record destroyed and null returned. The
 * pixels handed out belong to the record, so the caller must finish with them before
 * PNG_FreeDecoder, and must call that before decoding another image.
 */
#include "assets/png_decoder.h"

#include "assets/image_codecs.h"
#include "core/console.h"
#include "core/memory_manager.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

struct PngDecoder {
    bool error = false;
    const unsigned char* data = nullptr;
    size_t length = 0;
    int width = 0;
    int height = 0;
    png_structp read = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    uint32_t* pixels = nullptr;
    png_bytep* rows = nullptr;
    size_t cursor = 0;  // read position in data
};

PngDecoder* g_decoder = nullptr;

// Reads stop at the end of the data: a chunk that claims more bytes than remain is an error,
// never a read past the buffer.
void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* d = static_cast<PngDecoder*>(png_get_io_ptr(png));
    // Compared by subtraction because cursor + count could wrap. The cursor starts at 8 on data of
    // at least 8 bytes and moves just by checked counts, so it cannot pass length.
    if (count > d->length - d->cursor) {
        d->error = true;
        // png_error does not return: it reaches OnError, which jumps back to the setjmp in
        // ReadImage, so the copy below is skipped.
        png_error(png, "read past the end of the data");
    }
    std::memcpy(out, d->data + d->cursor, count);
    d->cursor += count;
}

// The library's default handlers print to stderr; errors reach us through the long jump alone.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// PW_ALLOC takes an int, so a size past 0x7FFFFFFF is refused here before the cast could turn it
// negative.
png_voidp OnAlloc(png_structp, png_alloc_size_t size) {
    if (size == 0 || size > 0x7FFFFFFF) return nullptr;
    return PW_ALLOC(static_cast<int>(size), false);
}
void OnFree(png_structp, png_voidp block) { Image_Free(block); }

// Accepts a record that ReadImage left half built. The read structure goes together with both
// information structures, since libpng frees them through it.
void Destroy(PngDecoder* d) {
    if (!d) return;
    if (d->read) png_destroy_read_struct(&d->read, &d->info, &d->endInfo);
    Image_Free(d->pixels);
    Image_Free(d->rows);
    delete d;
}

// Deflate yields at most 1032 bytes per input byte: a header claiming more rows than the data
// could ever inflate to is refused before the pixel buffer is allocated.
bool SizeFitsData(png_structp png, png_infop info, size_t length) {
    const uint64_t w = png_get_image_width(png, info);
    const uint64_t h = png_get_image_height(png, info);
    const uint64_t bits = static_cast<uint64_t>(png_get_channels(png, info)) * png_get_bit_depth(png, info);
    // A row is one filter byte plus its packed pixels. 1000 x 1000 RGBA at 8 bits gives 1000 * (1
    // + 4000) = 4001000 bytes, so at least 3814 bytes of data are needed once the 65536 allowance
    // is counted.
    const uint64_t raw = h * (1 + (w * bits + 7) / 8);
    return raw <= static_cast<uint64_t>(length) * 1032 + 65536;
}

// Everything between the signature check and the pixels; false on any library error.
bool ReadImage(PngDecoder* d, bool headerOnly) {
    d->read = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, d, OnError, OnWarning, d, OnAlloc, OnFree);
    if (!d->read) return false;
    d->info = png_create_info_struct(d->read);
    d->endInfo = png_create_info_struct(d->read);
    if (!d->info || !d->endInfo) return false;
    // A libpng error in the calls below lands here as a second return. What was allocated by then
    // hangs on d, not on locals, so Destroy can still find it.
    if (setjmp(png_jmpbuf(d->read))) return false;
    png_set_user_limits(d->read, kImageMaxSide, kImageMaxSide);
    png_set_read_fn(d->read, d, ReadFromMemory);
    // Open has already compared the 8 signature bytes, so libpng is told to skip them and the
    // cursor starts behind them.
    png_set_sig_bytes(d->read, 8);
    d->cursor = 8;
    png_read_info(d->read, d->info);
    png_structp png = d->read;
    png_infop info = d->info;
    d->width = static_cast<int>(png_get_image_width(png, info));
    d->height = static_cast<int>(png_get_image_height(png, info));
    if (headerOnly) return true;
    if (!SizeFitsData(png, info, d->length)) return false;

    // Read before the conversions are applied, since the choices below depend on the type stored
    // in the file. A 4-bit grey image without tRNS is widened to 8 bits, spread to three channels
    // and given a 0xFF fourth byte.
    const int colour = png_get_color_type(png, info);
    png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (hasTrns) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !hasTrns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the requested conversions to info, so the row size read next is that of the output;
    // anything but 4 bytes a pixel is refused.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != static_cast<size_t>(d->width) * 4) return false;

    const size_t total = rowBytes * static_cast<size_t>(d->height);
    d->pixels = static_cast<uint32_t*>(PW_ALLOC(static_cast<int>(total), false));
    d->rows = static_cast<png_bytep*>(PW_ALLOC(static_cast<int>(sizeof(png_bytep) * d->height), false));
    if (!d->pixels || !d->rows) return false;
    for (int y = 0; y < d->height; ++y)
        d->rows[y] = reinterpret_cast<png_bytep>(d->pixels) + static_cast<size_t>(y) * rowBytes;
    png_read_image(png, d->rows);
    // Reads the chunks after the pixels; an error there fails the whole decode although the pixels
    // are complete.
    png_read_end(png, d->endInfo);
    return true;
}

// Makes the record and reads into it; on failure the record is gone.
PngDecoder* Open(const void* data, size_t length, bool headerOnly) {
    if (!data || length < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) {
        g_DebugConsole->Output("Not a PNG\n");
        return nullptr;
    }
    auto* d = new (std::nothrow) PngDecoder;
    if (!d) return nullptr;
    // The data is borrowed, not copied, so it must stay in place while ReadImage runs.
    d->data = static_cast<const unsigned char*>(data);
    d->length = length;
    if (!ReadImage(d, headerOnly)) {
        Destroy(d);
        return nullptr;
    }
    return d;
}

}  // namespace

bool PNG_GetSize(const void* data, size_t length, int* width, int* height) {
    *width = -1;
    *height = -1;
    if (!g_decoder) g_decoder = Open(data, length, true);
    if (!g_decoder) return false;
    *width = g_decoder->width;
    *height = g_decoder->height;
    // A header-only record has no pixels. Left in place, it would make the next PNG_Decode return
    // its null buffer as the image.
    PNG_FreeDecoder();
    return true;
}

uint32_t* PNG_Decode(const void* data, size_t length, int* width, int* height, bool halve) {
    if (!g_decoder) {
        g_decoder = Open(data, length, false);
        if (!g_decoder) {
            // Open has already reported data without a signature, so this second message is kept
            // for data that passed that test.
            if (data && length >= 8 && png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) == 0)
                g_DebugConsole->Output("ReadPNG :: a PNG error occured\n");
            *width = -1;
            *height = -1;
            return nullptr;
        }
        // Runs just when the record is made. The halved size is stored in it, so a repeated call
        // returns the same image without halving again.
        if (halve && Image_GetGlobalScale() >= 2)
            Image_Halve(g_decoder->pixels, &g_decoder->width, &g_decoder->height, Image_GetGlobalScale());
    }
    *width = g_decoder->width;
    *height = g_decoder->height;
    return g_decoder->pixels;
}

void PNG_FreeDecoder() {
    Destroy(g_decoder);
    g_decoder = nullptr;
}
