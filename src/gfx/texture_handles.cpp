/*
 * Maps script numbers to textures and back through one append-only list of page entries, a handle
 * being the base plus the entry's position. Resolving tries -1, then live registry ids, then the
 * list. The reverse lookup searches the list by address, and clearing it restarts the numbering at
 * the base.
 */
#include "gfx/texture_handles.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gfx/texture_registry.h"
#include "script/runtime_error.h"

namespace {

std::vector<TPageEntry*> g_pages;

}  // namespace

int32_t TextureHandle_RegisterPage(TPageEntry* entry)
{
    // Keeps base plus index within an int32: at most 0x3FFFFFFF entries, the last handle being
    // 0x7FFFFFFE.
    if (entry == nullptr || g_pages.size() >= size_t(INT32_MAX - kPageHandleBase)) return -1;
    g_pages.push_back(entry);
    return kPageHandleBase + static_cast<int32_t>(g_pages.size() - 1);
}

int TextureHandle_PageCount() { return static_cast<int>(g_pages.size()); }

void TextureHandle_ClearPages()
{
    g_pages.clear();
    g_pages.shrink_to_fit();
}

TextureRef TextureHandle_Resolve(double value)
{
    TextureRef ref;
    // NaN, infinities and fractions such as 2.5 stay Invalid, so the casts below get whole
    // numbers.
    if (!std::isfinite(value) || value != std::floor(value)) return ref;
    if (value == -1) {
        ref.kind = TextureRefKind::None;
        return ref;
    }
    if (value >= 0 && value < Texture_SlotCount() && Texture_Exists(static_cast<int>(value))) {
        ref.kind = TextureRefKind::Texture;
        ref.textureId = static_cast<int>(value);
        return ref;
    }
    // An unused texture id such as 5 gives a negative index here and stays Invalid.
    const double index = value - kPageHandleBase;
    if (index >= 0 && index < static_cast<double>(g_pages.size())) {
        ref.kind = TextureRefKind::Page;
        ref.page = g_pages[static_cast<size_t>(index)];
        ref.textureId = ref.page->texture;
    }
    return ref;
}

TextureRef TextureHandle_Require(double value)
{
    TextureRef ref = TextureHandle_Resolve(value);
    // -1 passes without an error, so callers still have to check the kind.
    if (ref.kind == TextureRefKind::Invalid) Code_RuntimeError("%s", kIllegalTextureText);
    return ref;
}

void TextureHandle_PageUVs(const TPageEntry* p, double uv[8])
{
    const double fallback[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    std::copy(fallback, fallback + 8, uv);
    const TextureEntry* t = p ? Texture_GetEntry(p->texture) : nullptr;
    // The defaults are already in place, and the zero checks protect the divisions below.
    if (!p || !t || t->width <= 0 || t->height <= 0 || p->original_width == 0 || p->original_height == 0) return;
    const float iw = 1.0f / static_cast<float>(t->width), ih = 1.0f / static_cast<float>(t->height);
    uv[0] = static_cast<float>(p->x) * iw;
    uv[1] = static_cast<float>(p->y) * ih;
    uv[2] = static_cast<float>(p->x + p->crop_width) * iw;
    uv[3] = static_cast<float>(p->y + p->crop_height) * ih;
    uv[4] = p->x_offset;
    uv[5] = p->y_offset;
    uv[6] = static_cast<double>(p->w) / p->original_width;
    uv[7] = static_cast<double>(p->h) / p->original_height;
}

int32_t TextureHandle_OfPage(const TPageEntry* entry)
{
    // An entry registered twice answers its first handle; null was never stored, so it gives -1.
    for (size_t i = 0; i < g_pages.size(); ++i)
        if (g_pages[i] == entry) return kPageHandleBase + static_cast<int32_t>(i);
    return -1;
}
