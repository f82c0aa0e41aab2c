/*
 * Decodes a JPEG held in memory to 32-bit pixels through libjpeg. JPEG_Decode sets up the error
 * handlers and owns all the resources, while Run does the decoding and may be left at any library
 * call by a long jump. Both ways out of Run lead back to the same cleanup, which works from the
 * pointers kept in Decode. The pixels reach the caller only when Run got through to the end.
 */
#include "assets/jpeg_decoder.h"

#include "assets/image_codecs.h"
#include "core/memory_manager.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// base must stay the first member: libjpeg hands back a pointer to it, and OnErrorExit casts that
// to the whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf exit;
};

void OnErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->exit, 1); }

// Warnings are quiet, except the one that says the data ended early: the library would go on
// with made-up data, which would hand back a partly invented image as a success.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) OnErrorExit(cinfo);
}

// Lives in JPEG_Decode's frame, so buffers allocated before a long jump can still be found and
// freed after it.
struct Decode {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    uint32_t* pixels = nullptr;
    JSAMPLE* row = nullptr;
};

// Separate from JPEG_Decode so that nothing it keeps in locals is live across the long jump.
bool Run(Decode& job, const void* data, size_t length) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    // Must come before the first libjpeg call, as any of them may report an error and jump here.
    if (setjmp(job.errors.exit)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, static_cast<const unsigned char*>(data), static_cast<unsigned long>(length));
    for (;;) {
        // FALSE lets a stream that holds only tables return instead of failing, and the loop goes
        // on to the next header. If the data runs out first, the early-end warning jumps out
        // through OnMessage.
        const int rc = jpeg_read_header(&cinfo, FALSE);
        if (rc == JPEG_HEADER_OK) break;
        if (rc != JPEG_HEADER_TABLES_ONLY) return false;  // suspended: no more data will come
    }
    const int w = static_cast<int>(cinfo.image_width);
    const int h = static_cast<int>(cinfo.image_height);
    if (!Image_ClaimIsPlausible(w, h, length)) return false;
    jpeg_start_decompress(&cinfo);
    const int comps = cinfo.output_components;
    if (static_cast<int>(cinfo.output_width) != w || static_cast<int>(cinfo.output_height) != h ||
        (comps != 1 && comps != 3 && comps != 4))
        return false;
    // The size check above bounds each side to 16384, so w * h * 4 is at most 2^30 and fits an
    // int.
    job.pixels = static_cast<uint32_t*>(PW_ALLOC(w * h * 4, false));
    job.row = static_cast<JSAMPLE*>(PW_ALLOC(w * comps, false));
    if (!job.pixels || !job.row) return false;
    while (cinfo.output_scanline < cinfo.output_height) {
        // Worked out before the read, because jpeg_read_scanlines advances output_scanline.
        uint32_t* out = job.pixels + static_cast<size_t>(cinfo.output_scanline) * static_cast<size_t>(w);
        JSAMPROW rows[1] = {job.row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) return false;
        const JSAMPLE* in = job.row;
        for (int x = 0; x < w; ++x, in += comps) {
            // Multiplying copies the grey value into three channels: 0x80 gives 0xFF808080.
            if (comps == 1)
                out[x] = in[0] * 0x010101u | 0xFF000000u;
            else if (comps == 3)
                out[x] = in[0] | (in[1] << 8) | (in[2] << 16) | 0xFF000000u;
            else
                out[x] = in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uint32_t>(in[3]) << 24);
        }
    }
    // Reads on to the end-of-image marker, so data cut off before it is refused even when all rows
    // are there.
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

uint32_t* JPEG_Decode(const void* data, size_t length, int* width, int* height) {
    if (!data || length == 0) return nullptr;
    Decode job;
    // jpeg_std_error fills in the default handlers, so the two replacements must be set after it,
    // and all of it before Run creates the decompressor.
    job.cinfo.err = jpeg_std_error(&job.errors.base);
    job.errors.base.error_exit = OnErrorExit;
    job.errors.base.emit_message = OnMessage;
    const bool ok = Run(job, data, length);
    jpeg_destroy_decompress(&job.cinfo);
    Image_Free(job.row);
    if (!ok) {
        Image_Free(job.pixels);
        return nullptr;
    }
    *width = static_cast<int>(job.cinfo.output_width);
    *height = static_cast<int>(job.cinfo.output_height);
    return job.pixels;
}
