/*
 * Builds and edits images held as one block of 0xAARRGGBB words, row after row without padding,
 * and converts them to and from IBitmap objects and to PNG files. The Init methods drop the old
 * pixels and go through Allocate, which sets the size, block and valid_ together; methods that
 * read or edit pixels test valid_ first. Removing a background runs in a fixed order:
 * RemoveBackground clears alpha, BleedColours then recolours the cleared pixels along the edge,
 * and SmoothEdges last fades the pixels around them.
 */
#include "gfx/bitmap32.h"

#include <png.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "io/load_save_file.h"
#include "io/save_area.h"

namespace {

// Engine colour 0xBBGGRR to a pixel word 0xAARRGGBB, opaque.
uint32_t Opaque(uint32_t colour)
{
    // Swaps the outer two bytes and keeps the middle one: 0x112233 becomes 0xFF332211.
    return 0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// Mixes two engine colours channel by channel, with t = 0 giving c1 and t = 1 giving c2. The bytes
// keep their engine order until Opaque swaps them at the end.
uint32_t Merge(uint32_t c1, uint32_t c2, double t)
{
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
        const double v = ((c1 >> s) & 0xFF) * (1.0 - t) + ((c2 >> s) & 0xFF) * t;
        // nearbyint follows the current rounding mode, which by default sends halves to the even
        // number: channels 0 and 255 at t = 0.5 give 127.5 and so 128, while 0 and 5 give 2.5 and
        // so 2.
        out |= (static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(v))) & 0xFF) << s;
    }
    return Opaque(out);
}

}  // namespace

CBitmap32& CBitmap32::operator=(const CBitmap32& other)
{
    // InitCopy starts by freeing this bitmap's pixels, so assigning a bitmap to itself would
    // destroy the source without this test.
    if (this != &other) InitCopy(other);
    return *this;
}

CBitmap32::~CBitmap32() { Reset(); }

// Returns to the empty state. It can be called repeatedly, since the pointer is cleared after the
// free.
void CBitmap32::Reset()
{
    if (block_.pixels) MemoryManager::Free(block_.pixels);
    block_ = {0, nullptr};
    valid_ = false;
    width_ = height_ = 0;
}

// Replaces the block with one for the new size and returns whether the bitmap is now usable. The
// old pixels are gone even when it fails, so a caller that still needs them must copy them first.
bool CBitmap32::Allocate(int width, int height)
{
    Reset();
    // Computed in 64 bits because the allocator takes an int: 40000 by 40000 needs 6,400,000,000
    // bytes and is refused instead of wrapping to a small number.
    const int64_t bytes = int64_t(width) * height * 4;
    if (width < 0 || height < 0 || bytes > 0x7FFFFFF0) return false;
    width_ = width;
    height_ = height;
    // At least 4 bytes are requested, so a bitmap with a zero side still has a block and counts as
    // valid; byteSize keeps the true size of 0.
    block_.pixels = static_cast<uint32_t*>(MemoryManager::Alloc(static_cast<int>(std::max<int64_t>(bytes, 4)), __FILE__, __LINE__, true));
    if (block_.pixels == nullptr) {
        width_ = height_ = 0;
        return false;
    }
    block_.byteSize = static_cast<int>(bytes);
    valid_ = true;
    return true;
}

void CBitmap32::InitFilled(int width, int height, uint32_t colour)
{
    // Sizes below 1 are raised to 1, so the result has at least one pixel.
    if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
    std::fill(block_.pixels, block_.pixels + size_t(width_) * height_, Opaque(colour));
}

// Blends from colour1 to colour2 by kind: 0 left to right, 1 top to bottom, 2 from the border
// inward as rectangles, 3 as ellipses, 4 and 5 from two opposite sides to the middle. Another kind
// leaves the bitmap opaque black.
void CBitmap32::InitGradient(int width, int height, uint32_t colour1, uint32_t colour2, int kind)
{
    // The size as asked for drives the formulas, while width_ and height_, raised to at least 1,
    // bound the pixel writes.
    const int w = width, h = height;
    if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
    uint32_t* p = block_.pixels;
    // A new 24-bit bitmap is black; the conversion makes every pixel opaque.
    std::fill(p, p + size_t(width_) * height_, 0xFF000000u);
    const double half = std::min(w, h) * 0.5;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            double t;
            switch (kind) {
                // t stops short of 1: with w = 4 the columns get 0, 0.25, 0.5 and 0.75, so the
                // last one is not pure colour2.
                case 0: t = double(x) / w; break;
                case 1: t = double(y) / h; break;
                // Uses the distance to the nearest edge. For an 8 by 8 bitmap half is 4, so the
                // border gets 0 and the centre pixels 3 / 4 = 0.75.
                case 2: t = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y)) / half; break;
                // Lays down plain colour1, which remains in the corners that the ellipses below do
                // not reach.
                case 3: t = 0; break;
                case 4: t = std::min(x, w - 1 - x) / (w * 0.5); break;
                case 5: t = std::min(y, h - 1 - y) / (h * 0.5); break;
                default: continue;
            }
            p[size_t(y) * width_ + x] = Merge(colour1, colour2, t);
        }
    if (kind != 3) return;
    // Paints filled ellipses from the largest to the smallest, each covering the middle of the one
    // before, so the order must not be reversed. For 8 by 8, k runs from 0 to 3 with radii 4, 3, 2
    // and 1 and t from 0 to 0.75.
    for (int k = 0; k < half; ++k) {
        const uint32_t c = Merge(colour1, colour2, k / half);
        const double ax = (w - 2.0 * k) / 2, ay = (h - 2.0 * k) / 2;
        for (int y = k; y <= h - k - 1 && y < height_; ++y)
            for (int x = k; x <= w - k - 1 && x < width_; ++x) {
                const double dx = x - w / 2.0, dy = y - h / 2.0;
                // The ellipse equation around the centre (w / 2, h / 2); values up to 1 lie inside
                // or on the curve.
                if (dx * dx / (ax * ax) + dy * dy / (ay * ay) <= 1) p[size_t(y) * width_ + x] = c;
            }
    }
}

// Copies three colour bytes per pixel and forces alpha to 255, so a 32-bit source loses its alpha
// here; InitFromIBitmap32 keeps it.
void CBitmap32::ConvertFrom24Or32(IBitmap* source)
{
    const int format = source->GetFormat();
    const int bpp = format == kBitmapFormat24Bit ? 3 : 4;
    uint8_t* row0 = nullptr;
    int stride = 0;
    if (source->Lock(0, &row0, &stride) == nullptr || row0 == nullptr) return Reset();
    // The source is locked by now, so a failed allocation still has to unlock it.
    if (!Allocate(source->GetWidth(), source->GetHeight())) return source->Unlock();
    for (int y = 0; y < height_; ++y) {
        // Rows are found through the stride that Lock reports, which can differ from the width
        // times bpp. The offset is signed, so a negative stride works too.
        const uint8_t* s = row0 + ptrdiff_t(y) * stride;
        for (int x = 0; x < width_; ++x, s += bpp)
            block_.pixels[size_t(y) * width_ + x] = 0xFF000000u | s[0] | (uint32_t(s[1]) << 8) | (uint32_t(s[2]) << 16);
    }
    source->Unlock();
}

void CBitmap32::InitFromIBitmap(IBitmap* source, bool removeBack, bool smooth)
{
    Reset();
    if (source == nullptr) return;
    const int format = source->GetFormat();
    // Any other depth stays unconverted: the result is empty.
    if (format != kBitmapFormat24Bit && format != kBitmapFormat32Bit) return;
    ConvertFrom24Or32(source);
    if (valid_ && removeBack) {
        RemoveBackground();
        // Smoothing happens only along with background removal, since it works outward from
        // transparent pixels and the conversion produces none.
        if (smooth) SmoothEdges();
    }
}

void CBitmap32::InitFromIBitmap32(IBitmap* source, bool removeBack, bool smooth)
{
    Reset();
    if (source == nullptr) return;
    if (source->GetReserved() != 0) source->CopyFrom(*source);
    if (source->GetFormat() != kBitmapFormat32Bit) return;
    uint8_t* row0 = nullptr;
    int stride = 0;
    if (source->Lock(0, &row0, &stride) == nullptr || row0 == nullptr) return;
    if (Allocate(source->GetWidth(), source->GetHeight()))
        for (int y = 0; y < height_; ++y)
            std::memcpy(block_.pixels + size_t(y) * width_, row0 + ptrdiff_t(y) * stride, size_t(width_) * 4);
    // Reached after a failed allocation as well, so the lock is released on both paths.
    source->Unlock();
    if (valid_ && removeBack) {
        RemoveBackground();
        if (smooth) SmoothEdges();
    }
}

void CBitmap32::InitFromIBitmapChoice(IBitmap* source, bool removeBack, bool smooth, int mode)
{
    if (mode == 1)
        InitFromIBitmap32(source, removeBack, smooth);
    else
        InitFromIBitmap(source, removeBack, smooth);
}

// Makes a deep copy with its own block. The source must be another object, because Reset runs
// before it is read.
void CBitmap32::InitCopy(const CBitmap32& other)
{
    Reset();
    if (!other.valid_) {
        width_ = other.width_;
        height_ = other.height_;
        return;
    }
    if (Allocate(other.width_, other.height_))
        std::memcpy(block_.pixels, other.block_.pixels, size_t(width_) * height_ * 4);
}

void CBitmap32::InitFromRegion(const CBitmap32& source, int x, int y, int w, int h)
{
    Reset();
    // Negative positions or sizes name no part of the source: empty.
    if (!source.valid_ || x < 0 || y < 0 || w < 0 || h < 0) return;
    // The sums are made in 64 bits, so a large x plus w cannot wrap and pass as inside. A region
    // that sticks out of the source gives an empty bitmap, not a clipped one.
    if (int64_t(x) + w > source.width_ || int64_t(y) + h > source.height_) return;
    if (!Allocate(w, h)) return;
    for (int r = 0; r < h; ++r)
        std::memcpy(block_.pixels + size_t(r) * w, source.block_.pixels + size_t(y + r) * source.width_ + x, size_t(w) * 4);
}

// Returns left, top, right and bottom of the pixels whose alpha is not 0, as inclusive positions;
// one such pixel at (3, 2) gives 3, 2, 3, 2. The 16-byte block for the four floats passes to the
// caller.
float* CBitmap32::GetOpaqueBounds() const
{
    auto* box = static_cast<float*>(MemoryManager::Alloc(16, __FILE__, __LINE__, true));
    if (box == nullptr || !valid_ || width_ == 0 || height_ == 0) return box;
    // Starts inside out so that the first pixel found sets all four sides. If no pixel has alpha,
    // these values are returned, with left and top at the far edges and right and bottom at 0.
    int left = width_ - 1, top = height_ - 1, right = 0, bottom = 0;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (block_.pixels[size_t(y) * width_ + x] >> 24) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    box[0] = float(left);
    box[1] = float(top);
    box[2] = float(right);
    box[3] = float(bottom);
    return box;
}

// Makes a separate 32-bit copy that the caller takes over, or returns null when this bitmap is
// empty or the new one cannot be locked.
IBitmap* CBitmap32::ToIBitmap() const
{
    if (!valid_) return nullptr;
    TBitmap* b = TBitmap::Create();
    if (b == nullptr) return nullptr;
    b->SetFormat(kBitmapFormat32Bit);
    b->SetWidth(width_);
    b->SetHeight(height_);
    uint8_t* row0 = nullptr;
    int stride = 0;
    if (b->Lock(0, &row0, &stride) == nullptr || row0 == nullptr) {
        delete b;
        return nullptr;
    }
    for (int y = 0; y < height_; ++y)
        std::memcpy(row0 + ptrdiff_t(y) * stride, block_.pixels + size_t(y) * width_, size_t(width_) * 4);
    b->Unlock();
    return b;
}

// Treats the mask's brightness as an upper limit on alpha. Pixels beyond the mask's width or
// height keep theirs.
void CBitmap32::SetAlphaFromBitmap(const CBitmap32* mask)
{
    if (!valid_ || mask == nullptr || !mask->valid_) return;
    const int w = std::min(width_, mask->width_), h = std::min(height_, mask->height_);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t& p = block_.pixels[size_t(y) * width_ + x];
            const uint32_t m = mask->block_.pixels[size_t(y) * mask->width_ + x];
            // Averages red, green and blue and ignores the mask's own alpha. A mask pixel of 255,
            // 128, 0 gives 383 / 3 = 127, so an alpha of 200 falls to 127 and one of 100 stays.
            const uint32_t a = std::min<uint32_t>(p >> 24, (((m >> 16) & 0xFF) + ((m >> 8) & 0xFF) + (m & 0xFF)) / 3);
            p = (p & 0xFFFFFFu) | (a << 24);
        }
}

void CBitmap32::SetAlpha(int alpha)
{
    if (!valid_) return;
    // Only the low 8 bits of alpha count: 256 acts as 0 and -1 as 255.
    for (size_t i = 0, n = size_t(width_) * height_; i < n; ++i)
        block_.pixels[i] = (block_.pixels[i] & 0xFFFFFFu) | (uint32_t(alpha & 0xFF) << 24);
}

void CBitmap32::RemoveBackground()
{
    if (!valid_ || width_ == 0 || height_ == 0) return;
    // The first pixel of the last row decides the background colour, and its alpha is left out of
    // the comparison.
    const uint32_t back = block_.pixels[size_t(height_ - 1) * width_] & 0xFFFFFFu;
    // Matching goes by colour alone across the whole image, so pixels of that colour inside the
    // picture become transparent too. Their colour bits stay until BleedColours replaces them.
    for (size_t i = 0, n = size_t(width_) * height_; i < n; ++i)
        if ((block_.pixels[i] & 0xFFFFFFu) == back) block_.pixels[i] &= 0xFFFFFFu;
    BleedColours();
}

// Gives each transparent pixel the colour of a visible neighbour, so filtering that mixes adjacent
// pixels does not pull the old background colour into the edge.
void CBitmap32::BleedColours()
{
    if (!valid_) return;
    uint32_t* p = block_.pixels;
    const int w = width_, h = height_;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t& c = p[size_t(y) * w + x];
            if (c >> 24) continue;
            // Neighbours are tried left, right, above, below, and the first visible one wins.
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
                const uint32_t n = p[size_t(ny[k]) * w + nx[k]];
                if (n >> 24) {
                    // Alpha stays 0, so a recoloured pixel never serves as a source for the next.
                    // The colour therefore spreads by one pixel only, and working in place gives
                    // the same result as working from a copy.
                    c = n & 0xFFFFFFu;
                    break;
                }
            }
        }
}

// Each transparent pixel takes 32 off the alpha of the visible pixels in the 3 by 3 block around
// it. An opaque pixel on a straight edge has three such neighbours and ends at 255 - 96 = 159.
void CBitmap32::SmoothEdges()
{
    if (!valid_) return;
    uint32_t* p = block_.pixels;
    const int w = width_, h = height_;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (p[size_t(y) * w + x] >> 24) continue;
            for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
                for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
                    uint32_t& n = p[size_t(yy) * w + xx];
                    // Subtracts only where alpha is at least 32, so it cannot borrow past zero.
                    // Starting from 255 it stops at 31, but an alpha of 64 can reach 0, and the
                    // scan then treats that pixel as transparent if it comes to it later.
                    if (n > 0x1FFFFFFFu) n -= 0x20000000u;
                }
        }
}

// Scales by picking the nearest source pixel at or before each position, without blending. Null
// means nothing changed, which includes asking for the current size. On success the returned block
// still belongs to the bitmap.
uint32_t* CBitmap32::Resize(int newWidth, int newHeight)
{
    if (!valid_ || (newWidth == width_ && newHeight == height_) || newWidth < 0 || newHeight < 0) return nullptr;
    const int64_t bytes = int64_t(newWidth) * newHeight * 4;
    if (bytes > 0x7FFFFFF0) return nullptr;
    auto* block = static_cast<uint32_t*>(MemoryManager::Alloc(static_cast<int>(std::max<int64_t>(bytes, 4)), __FILE__, __LINE__, true));
    if (block == nullptr) return nullptr;
    for (int y = 0; y < newHeight; ++y)
        for (int x = 0; x < newWidth; ++x) {
            // The products are 64-bit to avoid overflow. Going from 4 columns to 2 reads columns 0
            // and 2; going from 2 to 4 reads 0, 0, 1, 1.
            const int sx = int(int64_t(x) * width_ / newWidth), sy = int(int64_t(y) * height_ / newHeight);
            // Matters when the old bitmap has a zero side: the source position is then 0, which is
            // outside it, and nothing is read.
            if (sx < width_ && sy < height_) block[size_t(y) * newWidth + x] = block_.pixels[size_t(sy) * width_ + sx];
        }
    // The old block is freed only once the new one is filled, since the loop reads from it and a
    // failed allocation must leave the bitmap intact.
    MemoryManager::Free(block_.pixels);
    block_.pixels = block;
    width_ = newWidth;
    height_ = newHeight;
    block_.byteSize = static_cast<int>(bytes);
    return block;
}

namespace {

void WriteToFile(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<LoadSaveFILE*>(png_get_io_ptr(png));
    // A short write is turned into a libpng error. png_error does not return but jumps to the
    // setjmp in WriteRows.
    if (LoadSave_fwrite(data, 1, static_cast<int>(length), file) != static_cast<int>(length)) png_error(png, "write");
}
// Given to libpng because a null flush function would make it use its own, which treats the io
// pointer as a C FILE.
void FlushFile(png_structp) {}

// libpng long-jumps out of its failures: nothing with a destructor lives in this frame.
bool WriteRows(LoadSaveFILE* file, int width, int height, png_bytep* rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        g_ErrorConsole->Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        g_ErrorConsole->Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // The pointer itself is volatile because it changes after setjmp and is read after the jump
    // back; an ordinary local would have an indeterminate value there.
    const char* volatile stage = "[write_png_file] Error during init_io\n";
    // Errors in the calls below land here, and stage tells which step was running. png and info
    // are not changed after setjmp, so they can still be used for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        g_ErrorConsole->Output("%s", stage);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, file, WriteToFile, FlushFile);
    stage = "[write_png_file] Error during writing header\n";
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    stage = "[write_png_file] Error during writing bytes\n";
    png_write_image(png, rows);
    stage = "[write_png_file] Error during end of write\n";
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool CBitmap32::SavePNG(const char* name) const
{
    if (!valid_ || width_ < 1 || height_ < 1) return false;
    char path[2048];
    LoadSaveFILE* file = nullptr;
    // The save path is worked out only to check that the name has one; the open itself takes the
    // name.
    if (name && LoadSave_GetSavePath(path, sizeof path, name) == 0 && path[0] != 0) file = LoadSave_fopen(name, "wb");
    if (file == nullptr) {
        g_ErrorConsole->Output("[write_png_file] File %s could not be opened for writing\n", name ? name : "");
        return false;
    }
    // The words hold blue in their lowest byte; the file's pixels are red first.
    std::vector<uint32_t> rgba(block_.pixels, block_.pixels + size_t(width_) * height_);
    // Works on a copy, as the method is const and the bitmap must keep its own byte order.
    for (uint32_t& p : rgba) p = SwapRedBlue(p);
    // Both vectors live in this frame and not in WriteRows, so a jump out of libpng does not skip
    // their destructors.
    std::vector<png_bytep> rows(height_);
    for (int y = 0; y < height_; ++y) rows[y] = reinterpret_cast<png_bytep>(rgba.data() + size_t(y) * width_);
    const bool written = WriteRows(file, width_, height_, rows.data());
    // The file is closed whether or not the rows were written, and a failed close makes the save
    // fail even when WriteRows succeeded.
    if (!LoadSave_fclose(file)) {
        g_ErrorConsole->Output("[write_png_file] File %s could not be opened for writing\n", name);
        return false;
    }
    return written;
}
