// Bitmaps: the engine's in-memory image (TBitmap) and the loader that hands them out
// (BitmapLoader); the image decoders create their results through these two.
// Owns: each TBitmap its pixel block, each BitmapLoader its one block.
// Block layout (little-endian): a 52-byte head, of which bytes 8..11 give the offset of the
// pixels (52), 12.. a 40-byte image header (header size 40, width, height, planes 1, bits
// per pixel, compression 0), then the pixel rows, top row first.
// Invariant: a TBitmap's pixel pointer is null or lies inside its block, and the block always
// holds stride x height bytes from that pointer on (Lock grows it after a size change).
// Threads: one bitmap is used by one thread at a time; there is no shared state.
#pragma once

#include <cstdint>

// Block layout constants.
constexpr int kBitmapDataOffset = 52;
constexpr int kBitmapHeaderSize = 40;

// Pixel formats; the engine itself only makes format 7 (32-bit pixels).
enum BitmapFormat : int {
    kBitmapFormat1Bit = 1,
    kBitmapFormat4Bit = 2,
    kBitmapFormat8Bit = 3,
    kBitmapFormat15Bit = 4,
    kBitmapFormat16Bit = 5,
    kBitmapFormat24Bit = 6,
    kBitmapFormat32Bit = 7,
};

// The format that a header's bits per pixel describe (anything unknown is 32-bit).
int Bitmap_FormatFromBits(int bitsPerPixel);
// The row stride of a format at a width.
int Bitmap_Stride(int format, int width);

class IBitmap {
public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int width) = 0;
    virtual int GetWidth() const = 0;
    virtual void SetHeight(int height) = 0;
    virtual int GetHeight() const = 0;
    virtual void SetFormat(int format) = 0;
    virtual int GetFormat() const = 0;
    // Returns the pixel data (allocating a cleared block on first use), and through the
    // optional outputs the address of row and the stride. Null when memory ran out.
    virtual uint8_t* Lock(int row, uint8_t** rowOut, int* strideOut) = 0;
    virtual void Unlock() = 0;
    virtual void CopyFrom(const IBitmap& source) = 0;
    virtual void FreePixels() = 0;
    virtual int GetReserved() const = 0;
    // Adopts a block laid out as above. False (block not adopted) when the block is too
    // small for the header or for the pixels its header describes.
    virtual bool Attach(uint8_t* block, int size) = 0;
    // The whole block and its size (null and 0 when there are no pixels).
    virtual const uint8_t* GetBlock() const = 0;
    virtual int GetBlockSize() const = 0;
};

class TBitmap final : public IBitmap {
public:
    static TBitmap* Create();
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    void SetWidth(int width) override;
    int GetWidth() const override { return width_; }
    void SetHeight(int height) override;
    int GetHeight() const override { return height_; }
    void SetFormat(int format) override;
    int GetFormat() const override { return format_; }
    uint8_t* Lock(int row, uint8_t** rowOut, int* strideOut) override;
    void Unlock() override {}
    void CopyFrom(const IBitmap& source) override;
    void FreePixels() override;
    int GetReserved() const override { return reserved_; }
    bool Attach(uint8_t* block, int size) override;
    const uint8_t* GetBlock() const override { return block_; }
    int GetBlockSize() const override { return blockSize_; }

    int GetStride() const { return stride_; }
    int GetChangeCount() const { return changes_; }

private:
    void Release();

    uint8_t* block_ = nullptr;
    int reserved_ = 0;
    uint8_t* pixels_ = nullptr;
    int blockSize_ = 0;
    int format_ = kBitmapFormat32Bit;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    int changes_ = -1;
};

class IBitmapLoader {
public:
    virtual ~IBitmapLoader() = default;
    virtual bool Query() const = 0;
    virtual int GetCount() const = 0;
    virtual IBitmap* GetBitmap(int index) const = 0;
};

class BitmapLoader final : public IBitmapLoader {
public:
    // One image from a copy of width x height four-byte pixels. With no pixels, a size that
    // is not positive, or no memory, the loader holds no image (count 0).
    static BitmapLoader* CreateFromPixels(const uint8_t* pixels, int width, int height);
    BitmapLoader(const uint8_t* pixels, int width, int height);
    ~BitmapLoader() override;
    BitmapLoader(const BitmapLoader&) = delete;
    BitmapLoader& operator=(const BitmapLoader&) = delete;

    bool Query() const override { return false; }
    int GetCount() const override { return count_; }
    // A new bitmap over a fresh copy of the image; null when index is not below the count.
    IBitmap* GetBitmap(int index) const override;
    bool MadeFromPixels() const { return fromPixels_; }

private:
    uint8_t* block_ = nullptr;
    int blockSize_ = 0;
    int count_ = 0;
    bool fromPixels_ = false;
};

// Writes the head and image header of a 32-bit block for width x height.
void Bitmap_WriteHeader(uint8_t* block, int width, int height);
