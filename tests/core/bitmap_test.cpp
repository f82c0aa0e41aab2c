/*
 * Exercises the pixel block behind a bitmap: a 52-byte header followed by the rows, which the
 * 32-bit cases lay out at four bytes a pixel. The usual path is to set width, height and format,
 * then call Lock, which provides the block and returns the first pixel, with the address of the
 * requested row and the stride as optional outputs. Other tests reach a block by copying, by
 * attaching one made elsewhere, or through a loader that builds a new bitmap for each request.
 * Throughout, they check who owns a block and that sizes which cannot be met yield none.
 */
#include "core/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/memory_manager.h"

namespace {

// The top byte is cast before the shift because it would otherwise be promoted to a signed int,
// where a value of 0x80 or more does not fit after shifting by 24.
uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TEST(Bitmap, NewBitmapIsEmptyThirtyTwoBit) {
    std::unique_ptr<TBitmap> b(TBitmap::Create());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetFormat(), kBitmapFormat32Bit);
    EXPECT_EQ(b->GetWidth(), 0);
    EXPECT_EQ(b->GetHeight(), 0);
    EXPECT_EQ(b->GetStride(), 0);
    EXPECT_EQ(b->GetChangeCount(), -1);
    EXPECT_EQ(b->GetBlock(), nullptr);
    EXPECT_EQ(b->GetReserved(), 0);
}

TEST(Bitmap, LockAllocatesHeaderAndRows) {
    std::unique_ptr<TBitmap> b(TBitmap::Create());
    b->SetWidth(4);
    b->SetHeight(10);
    b->SetFormat(kBitmapFormat32Bit);
    // The count starts at -1 and each of the three setters adds one, including SetFormat with the
    // format the bitmap already had.
    EXPECT_EQ(b->GetChangeCount(), 2);
    uint8_t* row = nullptr;
    int stride = 0;
    uint8_t* pixels = b->Lock(5, &row, &stride);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(b->GetBlockSize(), 52 + 160);
    EXPECT_EQ(stride, 16);
    // Row 5 starts 5 * 16 = 80 bytes after the first pixel, while the return value stays at the
    // first pixel whichever row is asked for.
    EXPECT_EQ(row, pixels + 80);
    EXPECT_EQ(pixels, b->GetBlock() + 52);
    EXPECT_EQ(Word(b->GetBlock() + 8), 52u);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(pixels[i], 0) << i;
    // A second lock returns the same block.
    EXPECT_EQ(b->Lock(0, nullptr, nullptr), pixels);
    b->Unlock();
}

TEST(Bitmap, StrideFollowsFormat) {
    struct Case {
        int format, width, stride;
    };
    // Rows are not padded to a four-byte boundary: format 6 at width 10 takes 30 bytes, not 32.
    // The unknown format 99 is measured like format 7, at four bytes a pixel.
    const Case cases[] = {{1, 10, 1}, {2, 10, 5}, {3, 10, 10}, {4, 10, 20}, {5, 10, 20}, {6, 10, 30}, {7, 10, 40}, {99, 10, 40}};
    for (const Case& c : cases) {
        TBitmap b;
        b.SetWidth(c.width);
        b.SetFormat(c.format);
        EXPECT_EQ(b.GetStride(), c.stride) << c.format;
    }
    // Depths without a format of their own, here 0 and 12, fall back to 7.
    const int bits[][2] = {{1, 1}, {4, 2}, {8, 3}, {15, 4}, {16, 5}, {24, 6}, {32, 7}, {0, 7}, {12, 7}};
    for (const auto& p : bits) EXPECT_EQ(Bitmap_FormatFromBits(p[0]), p[1]) << p[0];
}

TEST(Bitmap, LockAfterGrowingKeepsRowsInsideTheBlock) {
    TBitmap b;
    b.SetWidth(2);
    b.SetHeight(2);
    uint8_t* p = b.Lock(0, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    p[0] = 0xAB;
    b.SetWidth(8);
    b.SetHeight(8);
    uint8_t* row = nullptr;
    // The image grows from 16 to 256 pixel bytes, so this lock has to enlarge the block. The block
    // may move, which is why `p` is not used again.
    uint8_t* q = b.Lock(7, &row, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_GE(b.GetBlockSize(), 52 + 8 * 32);
    EXPECT_EQ(q[0], 0xAB);
    std::memset(row, 0x11, 32);  // the last row is writable (ASan checks the bounds)
    EXPECT_EQ(q[8 * 32 - 1], 0x11);
    // Rows outside the image have no address.
    b.Lock(8, &row, nullptr);
    // `row` still held the address of row 7, so a null here shows that Lock overwrites it instead
    // of leaving a stale pointer.
    EXPECT_EQ(row, nullptr);
    b.Lock(-1, &row, nullptr);
    EXPECT_EQ(row, nullptr);
}

TEST(Bitmap, HugeSizesGetNoBlock) {
    TBitmap b;
    b.SetWidth(0x7FFFFFFF);
    b.SetHeight(0x7FFFFFFF);
    // The byte count must not be computed in 32 bits: 0x7FFFFFFF * 0x7FFFFFFF * 4 wraps to 4
    // there, and a tiny block would pass for a huge image.
    EXPECT_EQ(b.Lock(0, nullptr, nullptr), nullptr);
    b.SetWidth(-5);
    EXPECT_EQ(b.GetWidth(), 0);
}

TEST(Bitmap, FreePixelsAndCopy) {
    TBitmap a;
    a.SetWidth(3);
    a.SetHeight(2);
    uint8_t* p = a.Lock(0, nullptr, nullptr);
    for (int i = 0; i < 24; ++i) p[i] = static_cast<uint8_t>(i + 1);

    TBitmap b;
    b.CopyFrom(a);
    EXPECT_EQ(b.GetWidth(), 3);
    EXPECT_EQ(b.GetHeight(), 2);
    EXPECT_EQ(b.GetStride(), 12);
    ASSERT_NE(b.GetBlock(), nullptr);
    EXPECT_NE(b.GetBlock(), a.GetBlock());
    uint8_t* q = b.Lock(1, nullptr, nullptr);
    EXPECT_EQ(std::memcmp(p, q, 24), 0);  // pixels at the block start plus the data offset
    // Writing to the copy must leave the source's first byte at 1, which a shared block would not.
    q[0] = 99;
    EXPECT_EQ(p[0], 1);

    int before = a.GetChangeCount();
    a.FreePixels();
    EXPECT_EQ(a.GetBlock(), nullptr);
    EXPECT_EQ(a.GetChangeCount(), before + 1);
    // Copying a bitmap without pixels leaves none.
    b.CopyFrom(a);
    // `b` had pixels of its own from the first copy, so CopyFrom must drop them while still taking
    // over the size.
    EXPECT_EQ(b.GetBlock(), nullptr);
    EXPECT_EQ(b.GetWidth(), 3);
}

TEST(Bitmap, AttachAdoptsAndRefusesBadBlocks) {
    const int w = 5, h = 3, size = 52 + 4 * w * h;
    // Comes from PW_ALLOC because the bitmap takes the block over and releases it; the test must
    // not free it after a successful Attach.
    auto* block = static_cast<uint8_t*>(PW_ALLOC(size, true));
    Bitmap_WriteHeader(block, w, h);
    {
        TBitmap b;
        ASSERT_TRUE(b.Attach(block, size));
        EXPECT_EQ(b.GetWidth(), 5);
        EXPECT_EQ(b.GetHeight(), 3);
        EXPECT_EQ(b.GetStride(), 20);
        EXPECT_EQ(b.GetFormat(), kBitmapFormat32Bit);
        EXPECT_EQ(b.Lock(0, nullptr, nullptr), block + 52);
    }  // freed with the bitmap

    std::vector<uint8_t> small(52 + 10, 0);
    Bitmap_WriteHeader(small.data(), w, h);  // claims more pixels than the block holds
    TBitmap b;
    // 5 by 3 pixels need 52 + 60 = 112 bytes and the block has 62. A refused block stays with the
    // caller, here a vector that frees its own memory.
    EXPECT_FALSE(b.Attach(small.data(), static_cast<int>(small.size())));
    // Shorter than the header itself, so the size has to be checked before any header field is
    // relied on.
    EXPECT_FALSE(b.Attach(small.data(), 20));
    EXPECT_FALSE(b.Attach(nullptr, 100));
    EXPECT_EQ(b.GetBlock(), nullptr);
}

TEST(BitmapLoader, HandsOutIndependentCopies) {
    const uint8_t pixels[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::unique_ptr<BitmapLoader> loader(BitmapLoader::CreateFromPixels(pixels, 2, 2));
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->GetCount(), 1);
    EXPECT_TRUE(loader->MadeFromPixels());
    EXPECT_FALSE(loader->Query());
    EXPECT_EQ(loader->GetBitmap(1), nullptr);
    EXPECT_EQ(loader->GetBitmap(-1), nullptr);

    // The caller owns each bitmap returned, hence the unique_ptr.
    std::unique_ptr<IBitmap> a(loader->GetBitmap(0)), b(loader->GetBitmap(0));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->GetBlock(), b->GetBlock());
    EXPECT_EQ(a->GetWidth(), 2);
    EXPECT_EQ(a->GetHeight(), 2);
    const uint8_t* block = a->GetBlock();
    EXPECT_EQ(Word(block + 12), 40u);
    EXPECT_EQ(block[24], 1);
    EXPECT_EQ(block[26], 32);
    uint8_t* pa = a->Lock(0, nullptr, nullptr);
    EXPECT_EQ(std::memcmp(pa, pixels, sizeof pixels), 0);
    pa[0] = 200;
    EXPECT_EQ(b->Lock(0, nullptr, nullptr)[0], 1);
}

TEST(BitmapLoader, NoPixelsMeansNoImage) {
    const uint8_t one[4] = {};
    // A null source, a zero width and a negative height each leave the loader with a count of 0,
    // so even index 0 is out of range.
    BitmapLoader none(nullptr, 4, 4), flat(one, 0, 1), negative(one, 1, -1);
    EXPECT_EQ(none.GetCount(), 0);
    EXPECT_EQ(flat.GetCount(), 0);
    EXPECT_EQ(negative.GetCount(), 0);
    EXPECT_EQ(none.GetBitmap(0), nullptr);
}

}  // namespace
