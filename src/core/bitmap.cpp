/*
 * Holds pictures in single memory blocks that begin with a little-endian header, followed by the
 * pixel rows at the data offset the header gives. A bitmap's size and format can change without
 * touching memory; Lock then makes or grows the block to suit. CopyFrom duplicates another
 * bitmap's block, while Attach takes over a block made elsewhere after checking its header. The
 * loader keeps one master block built from raw four-byte pixels and hands out bitmaps that each
 * attach their own copy of it. Block sizes are computed in 64 bits and refused before they are
 * narrowed to int.
 */
#include "core/bitmap.h"

#include <cstring>
#include <new>

#include "core/memory_manager.h"

namespace {

// Writes the lowest byte first whatever the machine's byte order, and needs no alignment:
// 0x12345678 is stored as 78 56 34 12.
void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Get32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The bytes a block needs for its pixels; -1 when it would not fit an int.
int64_t BlockBytes(int64_t dataOffset, int stride, int height) {
    // The stride is widened before the multiplication, so a product beyond the int range is still
    // exact when it is compared with the limit.
    int64_t bytes = dataOffset + static_cast<int64_t>(stride) * height;
    return bytes > 0x7FFFFFF0 ? -1 : bytes;
}

int NonNegative(int v) { return v < 0 ? 0 : v; }

}  // namespace

// Any depth not listed, 32 included, is treated as 32 bits a pixel.
int Bitmap_FormatFromBits(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1: return kBitmapFormat1Bit;
        case 4: return kBitmapFormat4Bit;
        case 8: return kBitmapFormat8Bit;
        case 15: return kBitmapFormat15Bit;
        case 16: return kBitmapFormat16Bit;
        case 24: return kBitmapFormat24Bit;
        default: return kBitmapFormat32Bit;
    }
}

int Bitmap_Stride(int format, int width) {
    // Bounded so that four bytes a pixel still fit an int; such a size never gets a block.
    width = NonNegative(width);
    // At the cap, 4 * 0x1FFFFFFF is 0x7FFFFFFC: it still fits an int, but one such row already
    // exceeds the 0x7FFFFFF0 that BlockBytes accepts.
    if (width > 0x1FFFFFFF) width = 0x1FFFFFFF;
    switch (format) {
        case kBitmapFormat1Bit: return width / 8;
        case kBitmapFormat4Bit: return width / 2;
        case kBitmapFormat8Bit: return width;
        case kBitmapFormat15Bit:
        case kBitmapFormat16Bit: return 2 * width;
        case kBitmapFormat24Bit: return 3 * width;
        default: return 4 * width;
    }
}

// Fills only bytes 8 to 27 and the four after them, so the block must have at least 32 bytes.
// CopyFrom and Attach later read back the data offset at 8; Attach also reads the size at 16 and
// 20, and CopyFrom the depth at 26.
void Bitmap_WriteHeader(uint8_t* block, int width, int height) {
    Put32(block + 8, kBitmapDataOffset);
    Put32(block + 12, kBitmapHeaderSize);
    Put32(block + 16, static_cast<uint32_t>(width));
    Put32(block + 20, static_cast<uint32_t>(height));
    Put16(block + 24, 1);
    Put16(block + 26, 32);
    Put32(block + 28, 0);
}

// ---- TBitmap ----

TBitmap* TBitmap::Create() { return new (std::nothrow) TBitmap(); }

TBitmap::~TBitmap() { Release(); }

void TBitmap::Release() {
    MemoryManager::Free(block_);
    block_ = nullptr;
    pixels_ = nullptr;
    blockSize_ = 0;
}

// Like the other setters, this changes only the description and the change count; an existing
// block stays as it is until the next Lock. The stride depends on both width and format, so it
// must be recomputed here.
void TBitmap::SetWidth(int width) {
    width_ = NonNegative(width);
    ++changes_;
    stride_ = Bitmap_Stride(format_, width_);
}

void TBitmap::SetHeight(int height) {
    height_ = NonNegative(height);
    ++changes_;
    stride_ = Bitmap_Stride(format_, width_);
}

void TBitmap::SetFormat(int format) {
    format_ = format;
    ++changes_;
    stride_ = Bitmap_Stride(format_, width_);
}

// Returns the first pixel, or null when the size is refused or memory runs out, in which case
// neither output is written. A later Lock may move the block, so pointers from an earlier one must
// not be kept across a change of size or format.
uint8_t* TBitmap::Lock(int row, uint8_t** rowOut, int* strideOut) {
    if (!block_) {
        int64_t bytes = BlockBytes(kBitmapDataOffset, stride_, height_);
        if (bytes < 0) return nullptr;
        auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<int>(bytes), __FILE__, __LINE__, true));
        if (!block) return nullptr;
        Bitmap_WriteHeader(block, width_, height_);
        block_ = block;
        blockSize_ = static_cast<int>(bytes);
        pixels_ = block_ + kBitmapDataOffset;
    } else {
        // The size or format changed since the block was made: grow it so that every row
        // the caller may now address lies inside it (new bytes cleared).
        int64_t offset = pixels_ - block_;
        // Measured from the block's own pixel offset, since a copied or attached block may carry a
        // larger one than kBitmapDataOffset. A block that is already big enough is kept, never
        // shrunk.
        int64_t bytes = BlockBytes(offset, stride_, height_);
        if (bytes < 0) return nullptr;
        if (bytes > blockSize_) {
            auto* grown = static_cast<uint8_t*>(MemoryManager::ReAlloc(block_, static_cast<int>(bytes), __FILE__, __LINE__));
            // The members are still untouched here, so a failed growth leaves the bitmap with its
            // old block and size.
            if (!grown) return nullptr;
            // Must run before blockSize_ is updated, because the old size marks where the new
            // bytes begin. Going from 10 x 10 to 10 x 20 at 32 bits clears the last 400 bytes.
            std::memset(grown + blockSize_, 0, static_cast<size_t>(bytes - blockSize_));
            block_ = grown;
            blockSize_ = static_cast<int>(bytes);
            // The block may have moved, so the pixel pointer is rebuilt from the saved offset.
            pixels_ = block_ + offset;
        }
    }
    if (strideOut) *strideOut = stride_;
    // A row outside the bitmap yields a null row pointer, yet the call still succeeds and returns
    // the first pixel.
    if (rowOut) *rowOut = (row >= 0 && row < height_) ? pixels_ + static_cast<int64_t>(row) * stride_ : nullptr;
    return pixels_;
}

void TBitmap::CopyFrom(const IBitmap& source) {
    // Copying from itself would otherwise release the very block that is about to be read.
    if (&source == this) return;
    Release();
    // The size is taken over before the pixels are, so when a later step gives up the bitmap has
    // the source's size, its own former format and no block; the next Lock then allocates one.
    width_ = source.GetWidth();
    height_ = source.GetHeight();
    stride_ = Bitmap_Stride(format_, width_);
    ++changes_;
    const uint8_t* from = source.GetBlock();
    int size = source.GetBlockSize();
    if (!from || size < kBitmapDataOffset) return;
    auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
    if (!copy) return;
    std::memcpy(copy, from, static_cast<size_t>(size));
    // The format comes from the depth in the copied header, not from this bitmap's previous
    // format, and the stride follows from it.
    int format = Bitmap_FormatFromBits(Get16(copy + 26));
    int stride = Bitmap_Stride(format, width_);
    uint32_t offset = Get32(copy + 8);
    // The pixels stay at the block start plus the data offset, as in every block the engine
    // makes; a header that points outside the copy leaves the bitmap without pixels.
    int64_t needed = BlockBytes(offset, stride, height_);
    if (offset < kBitmapDataOffset || needed < 0 || needed > size) {
        MemoryManager::Free(copy);
        return;
    }
    block_ = copy;
    blockSize_ = size;
    pixels_ = copy + offset;
    format_ = format;
    stride_ = stride;
}

void TBitmap::FreePixels() {
    Release();
    ++changes_;
}

// On success the bitmap owns the block and will release it through MemoryManager::Free, so it must
// come from that allocator. On failure nothing changes and the block remains the caller's.
bool TBitmap::Attach(uint8_t* block, int size) {
    if (!block || size < kBitmapDataOffset) return false;
    uint32_t offset = Get32(block + 8);
    int32_t width = static_cast<int32_t>(Get32(block + 16));
    int32_t height = static_cast<int32_t>(Get32(block + 20));
    // The width limit has to be checked before 4 * width is computed below, which could otherwise
    // overflow an int.
    if (width < 0 || height < 0 || width > 0x1FFFFFFF || offset < kBitmapDataOffset) return false;
    int64_t needed = BlockBytes(offset, 4 * width, height);
    if (needed < 0 || needed > size) return false;
    // The old block is given up only after every check has passed.
    Release();
    block_ = block;
    blockSize_ = size;
    pixels_ = block + offset;
    width_ = width;
    height_ = height;
    format_ = kBitmapFormat32Bit;
    stride_ = 4 * width;
    ++changes_;
    return true;
}

// ---- BitmapLoader ----

BitmapLoader* BitmapLoader::CreateFromPixels(const uint8_t* pixels, int width, int height) {
    return new (std::nothrow) BitmapLoader(pixels, width, height);
}

// The caller's pixels must be tightly packed, four bytes each: a 2 x 2 picture reads 16 bytes.
// They are copied, so the caller's buffer is not needed afterwards.
BitmapLoader::BitmapLoader(const uint8_t* pixels, int width, int height) {
    fromPixels_ = true;
    if (!pixels || width <= 0 || height <= 0 || width > 0x1FFFFFFF) return;
    int64_t bytes = BlockBytes(kBitmapDataOffset, 4 * width, height);
    if (bytes < 0) return;
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<int>(bytes), __FILE__, __LINE__, true));
    if (!block) return;
    Bitmap_WriteHeader(block, width, height);
    std::memcpy(block + kBitmapDataOffset, pixels, static_cast<size_t>(bytes - kBitmapDataOffset));
    block_ = block;
    blockSize_ = static_cast<int>(bytes);
    // Set only once the block is complete; GetBitmap checks its index against this count before it
    // touches the block.
    count_ = 1;
}

BitmapLoader::~BitmapLoader() { MemoryManager::Free(block_); }

// Every successful call returns a new bitmap with its own pixels, which the caller must delete;
// changing it affects neither the master block nor other results.
IBitmap* BitmapLoader::GetBitmap(int index) const {
    if (index < 0 || index >= count_) return nullptr;
    auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(blockSize_, __FILE__, __LINE__, false));
    if (!copy) return nullptr;
    std::memcpy(copy, block_, static_cast<size_t>(blockSize_));
    TBitmap* bitmap = TBitmap::Create();
    // Until Attach succeeds the copy still belongs to this function, so both failures free it
    // here; deleting a null bitmap does nothing.
    if (!bitmap || !bitmap->Attach(copy, blockSize_)) {
        MemoryManager::Free(copy);
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}
