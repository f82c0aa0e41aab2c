// Frame pixels of a sprite: reading them back from texture pages, copies of them, their
// bounds, and copying a whole bitmap sprite.
#include <algorithm>

#include "assets/sprite.h"
#include "assets/vector_sprite.h"

// Scans every pixel and widens an inclusive box around those whose alpha byte is not zero. With
// only (1,2) and (3,2) opaque, out becomes {1, 2, 3, 2}. On false, out is left untouched.
bool Sprite_OpaqueBounds(const std::vector<uint32_t>& px, int width, int height, int out[4])
{
    // The box starts inside out, so the first opaque pixel sets all four edges; right stays at -1
    // only when no pixel was opaque, which the check after the loops relies on.
    int left = width, top = height, right = -1, bottom = -1;
    if (width <= 0 || height <= 0 || px.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((px[static_cast<size_t>(y) * width + x] >> 24) != 0) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return false;
    out[0] = left, out[1] = top, out[2] = right, out[3] = bottom;
    return true;
}

// Replaces frameBitmaps with one width x height buffer per frame. A page that can't be read leaves
// its own frame clear and turns the result false, but the other frames are still stored; the early
// refusal changes nothing.
bool CSprite::ReadFramesFromPages()
{
    if (kind != SPRITE_BITMAP || frameCount <= 0) return false;
    const size_t area = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    std::vector<std::vector<uint32_t>> frames(static_cast<size_t>(frameCount));
    bool all = true;
    for (int f = 0; f < frameCount; ++f) {
        std::vector<uint32_t>& frame = frames[static_cast<size_t>(f)];
        frame.assign(area, 0);
        // pageEntries may be shorter than frameCount; a frame past its end counts as empty, not as
        // a failure.
        const TPageEntry* e = static_cast<size_t>(f) < pageEntries.size() ? pageEntries[static_cast<size_t>(f)] : nullptr;
        // An empty frame, or one with nothing on its page, stays clear.
        if (!e || e->w <= 0 || e->h <= 0) continue;
        std::vector<uint32_t> rect;
        // A rectangle shorter than w x h counts as unread, so the copy loops below can't index
        // past its end.
        if (!g_AssetTextureHooks.readPixels ||
            !g_AssetTextureHooks.readPixels(e->texture, e->x, e->y, e->w, e->h, &rect) ||
            rect.size() < static_cast<size_t>(e->w) * static_cast<size_t>(e->h)) {
            all = false;
            continue;
        }
        // A frame stored larger than its page rectangle lands at its trim offset divided by
        // the integer scale; a scale below 1 counts as 1 and every row is clipped to the frame.
        const int s = std::max(1, e->crop_width / e->w);
        // With crop_width 64 over w 32, s is 2, and an x_offset of 10 puts the first column at 5.
        const int x0 = e->x_offset / s, y0 = e->y_offset / s;
        for (int row = 0; row < e->h; ++row) {
            const int y = y0 + row;
            if (y < 0 || y >= height) continue;
            for (int col = 0; col < e->w; ++col) {
                const int x = x0 + col;
                if (x < 0 || x >= width) continue;
                frame[static_cast<size_t>(y) * width + x] = rect[static_cast<size_t>(row) * e->w + col];
            }
        }
    }
    frameBitmaps = std::move(frames);
    return all;
}

bool CSprite::GetFrameBitmap(int frame, std::vector<uint32_t>* out) const
{
    // The range is that of the stored pixels, not frameCount: a sprite can have frames on pages
    // and no pixels held here.
    if (kind != SPRITE_BITMAP || frame < 0 || static_cast<size_t>(frame) >= frameBitmaps.size()) return false;
    *out = frameBitmaps[static_cast<size_t>(frame)];
    return true;
}

CSprite::FrameBounds CSprite::GetFrameBounds(int frame) const
{
    FrameBounds b;
    if (frame < 0 || frame >= frameCount) return b;
    if (kind == SPRITE_VECTOR) {
        if (vectorSprite && static_cast<size_t>(frame) < vectorSprite->frames.size()) {
            const VectorFrame& f = vectorSprite->frames[static_cast<size_t>(frame)];
            b.left = f.left;
            b.top = f.top;
            b.right = f.right;
            b.bottom = f.bottom;
        }
        return b;
    }
    // Once there are page entries they alone decide: a null one gives zero bounds even if pixels
    // are held. The right and bottom edges lie one past the rectangle, so offset 3 and width 5
    // give 3 to 8.
    if (!pageEntries.empty()) {
        const TPageEntry* e = static_cast<size_t>(frame) < pageEntries.size() ? pageEntries[static_cast<size_t>(frame)]
                                                                              : nullptr;
        if (!e) return b;
        b.left = e->x_offset;
        b.top = e->y_offset;
        b.right = static_cast<float>(e->x_offset + e->w);
        b.bottom = static_cast<float>(e->y_offset + e->h);
        return b;
    }
    int r[4];
    if (static_cast<size_t>(frame) < frameBitmaps.size() &&
        Sprite_OpaqueBounds(frameBitmaps[static_cast<size_t>(frame)], width, height, r)) {
        b.left = static_cast<float>(r[0]);
        b.top = static_cast<float>(r[1]);
        b.right = static_cast<float>(r[2]);
        b.bottom = static_cast<float>(r[3]);
    }
    return b;
}

void CSprite::CopyFrom(const CSprite& source)
{
    // Copying onto itself must stop here, because Clear would wipe the source before it is read.
    if (&source == this || source.kind != SPRITE_BITMAP) return;
    Clear();
    width = source.width;
    height = source.height;
    bboxLeft = source.bboxLeft, bboxTop = source.bboxTop, bboxRight = source.bboxRight,
    bboxBottom = source.bboxBottom;
    bboxMode = source.bboxMode;
    transparent = source.transparent;
    smooth = source.smooth;
    preload = source.preload;
    precise = source.precise;
    xOrigin = source.xOrigin;
    yOrigin = source.yOrigin;
    frameCount = source.frameCount;
    boundingRadius = source.boundingRadius;
    // The file's page entries stay the file's: shared, never owned by the copy.
    if (source.HasFilePageEntries()) pageEntries = source.pageEntries;
    frameBitmaps = source.frameBitmaps;
    CreateTextures();
    if (source.pageEntries.empty() || source.ownsPageEntries) BuildPageEntries();
    // Has to come last of these steps, since it reads the size, flags, frame count, pixels and
    // page entries set above.
    BuildMasks();
    if (source.nineSlice) {
        // The copy gets an object of its own, so the two sprites don't share one set of slice
        // settings.
        if (SpriteNineSlice* ns = Sprite_MakeNineSlice()) {
            ns->CopySettings(*source.nineSlice);
            SetNineSlice(ns);
        }
    }
}
