#include "gfx/texture_handles.h"

#include <cmath>
#include <vector>

#include "gfx/texture_registry.h"
#include "script/runtime_error.h"

namespace {

std::vector<TPageEntry*> g_pages;

}  // namespace

int32_t TextureHandle_RegisterPage(TPageEntry* entry)
{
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
    if (ref.kind == TextureRefKind::Invalid) Code_RuntimeError("%s", kIllegalTextureText);
    return ref;
}

int32_t TextureHandle_OfPage(const TPageEntry* entry)
{
    for (size_t i = 0; i < g_pages.size(); ++i)
        if (g_pages[i] == entry) return kPageHandleBase + static_cast<int32_t>(i);
    return -1;
}
