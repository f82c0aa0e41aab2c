// CBitmap32: the engine's in-memory 32-bit image of sprites and backgrounds made at run time,
// converted from and to the decoded bitmaps of core/bitmap.h and turned into textures.
// Owns: its pixel block (memory manager), width x height words, row after row from the top.
// Invariant: a word is 0xAARRGGBB (bytes blue, green, red, alpha in memory); valid exactly
// when the block exists, and then byteSize == width x height x 4. Every operation on an
// invalid bitmap does nothing and answers its empty result.
// Main thread; each bitmap belongs to whoever made it.
#pragma once

#include <cstdint>

class IBitmap;

class CBitmap32 {
public:
    CBitmap32() = default;
    CBitmap32(const CBitmap32& other) { InitCopy(other); }
    CBitmap32& operator=(const CBitmap32& other);
    virtual ~CBitmap32();

    void InitFilled(int width, int height, uint32_t colour);
    void InitGradient(int width, int height, uint32_t colour1, uint32_t colour2, int kind);
    void InitFromIBitmap(IBitmap* source, bool removeBack, bool smooth);
    void InitFromIBitmap32(IBitmap* source, bool removeBack, bool smooth);
    void InitFromIBitmapChoice(IBitmap* source, bool removeBack, bool smooth, int mode);
    void InitCopy(const CBitmap32& other);
    void InitFromRegion(const CBitmap32& source, int x, int y, int w, int h);

    // {left, top, right, bottom}; the caller frees the block (MemoryManager::Free).
    float* GetOpaqueBounds() const;
    // A new 32-bit TBitmap holding the words byte for byte; null when not valid.
    IBitmap* ToIBitmap() const;
    struct SizeAndPixels {
        int byteSize;
        uint32_t* pixels;
    };
    const SizeAndPixels* GetSizeAndPixels() const { return &block_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    bool IsValid() const { return valid_; }
    uint32_t* Pixels() const { return block_.pixels; }

    void SetAlphaFromBitmap(const CBitmap32* mask);
    void SetAlpha(int alpha);
    void RemoveBackground();
    void BleedColours();
    void SmoothEdges();
    uint32_t* Resize(int newWidth, int newHeight);
    // Written through the save area as an RGBA PNG (red and blue put in their places).
    bool SavePNG(const char* name) const;

    // 0xAARRGGBB <-> 0xAABBGGRR.
    static uint32_t SwapRedBlue(uint32_t p) { return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16); }

private:
    void Reset();
    bool Allocate(int width, int height);
    void ConvertFrom24Or32(IBitmap* source);

    bool valid_ = false;
    int width_ = 0, height_ = 0;
    SizeAndPixels block_{0, nullptr};
};
