// The back end's textures, target stack and read-back (see gpu_textures.h).
#include "core/overlay_markers.h"
#include "gfx/gpu_textures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "assets/image_codecs.h"
#include "assets/png_decoder.h"
#include "assets/texture_format.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_states.h"
#include "gfx/texture_registry.h"
#include "script/runtime_error.h"

namespace {

// Hard limit on the size handed to the device, checked in SetupD3DTexture. It is separate from
// g_maxTextureSize, which only steers the rounding of new pixel blocks and can be changed at run
// time.
constexpr int kMaxDimension = 16384;
// The base level, the 17 of the surface stack, and the screen copy's and the multi-target
// clear's own.
constexpr int kTargetLevels = 1 + 17 + 2;

IGpuDevice* g_device = nullptr;
GRTexture* g_textures = nullptr;
GRTexture* g_white = nullptr;
GRTexture* g_screen = nullptr;
int g_maxTextureSize = 16384;
int g_targetSamples = 0;
// A null entry means the stage shows the white texture or nothing. The pointers are not owned, so
// a texture must be taken out of here before it is deleted.
GRTexture* g_stages[kGpuTextureStages] = {};

// One level of the target stack. The pointers are not owned; the whole struct is copied when a
// level is pushed.
struct TargetLevel {
    GRTexture* colour[kGpuColourTargets] = {};
    GRTexture* depthOwner = nullptr;
};
TargetLevel g_levels[kTargetLevels];
int (*g_mipCurrent)(int) = nullptr;
int (*g_mipApplied)(int) = nullptr;
// Sampler state 9's value before anything set it.
constexpr int kDefaultMipMode = 2;
int g_level = 0;

bool IsMagic(const GRTexture* t, const char* magic) {
    return t->source && t->sourceSize >= 4 && std::memcmp(t->source, magic, 4) == 0;
}

// Goes through memcpy because the source bytes need not be aligned for a 32-bit read.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Bytes of a w x h block of 32-bit pixels plus the 16 spare bytes, or 0 when it cannot be
// addressed.
size_t PixelBlockBytes(int64_t w, int64_t h) {
    // The cap of 2^40 pixels keeps the byte count well inside 64 bits. A 256 x 256 block gives
    // 65536 * 4 + 16 = 262160; a zero size still gives the 16 spare bytes, so 0 means refusal
    // only.
    if (w < 0 || h < 0) return 0;
    int64_t pixels = w * h;
    if (pixels > (int64_t{1} << 40)) return 0;
    return static_cast<size_t>(pixels) * 4 + 16;
}

// Averages each of the four bytes on its own and rounds down, so bytes 255 and 0 give 127.
// Shifting each byte down before adding keeps a channel's carry out of its neighbour.
uint32_t Average2(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) out |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF)) / 2) << s;
    return out;
}

uint32_t Average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8)
        out |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF) + ((c >> s) & 0xFF) + ((d >> s) & 0xFF)) / 4) << s;
    return out;
}

// Clears the records of the open levels only; the device's targets are not rebound here. Levels
// above g_level can be skipped because the next push overwrites them before they are used.
void RemoveFromTargets(GRTexture* t) {
    for (int l = 0; l <= g_level; ++l) {
        for (GRTexture*& c : g_levels[l].colour)
            if (c == t) c = nullptr;
        if (g_levels[l].depthOwner == t) g_levels[l].depthOwner = nullptr;
    }
}

// The same texture can sit on several stages, so the loop does not stop at the first match. The
// device's stage is left empty, not white.
void UnbindFromStages(GRTexture* t) {
    for (int s = 0; s < kGpuTextureStages; ++s)
        if (g_stages[s] == t) {
            g_stages[s] = nullptr;
            if (g_device) g_device->SetTexture(s, 0);
        }
}

// Makes the GPU copy (SetupD3DTexture): decodes the source, refuses sizes the device cannot
// take, and uploads level 0 and the generated mips.
void SetupD3DTexture(GRTexture* t, int mipMode) {
    int width = t->width, height = t->height;
    const uint32_t* pixels = t->pixels;
    int sourceFormat = t->format;
    // Pixels decoded from an encoded page live until the GPU copy is made.
    struct Decoded {
        uint32_t* pixels = nullptr;
        bool png = false;
        // Runs on every way out of the function, the error returns included. PNG pixels are
        // released through the PNG decoder, the others through Image_Free, so the flag must be set
        // before decoding starts.
        ~Decoded() {
            if (png) PNG_FreeDecoder();
            else Image_Free(pixels);
        }
    } decoded;
    if (t->source) {
        // The raw header is 16 bytes: the magic, the width at offset 4, the height at 8 and a
        // format selector at 12, which was already read at creation. The pixels are used in place
        // from offset 16.
        if (IsMagic(t, "RAW ") && t->sourceSize >= 16) {
            width = static_cast<int>(ReadU32(t->source + 4));
            height = static_cast<int>(ReadU32(t->source + 8));
            // At 4 bytes per pixel a 64 x 64 image needs 16384 bytes after the header, so
            // sourceSize must be at least 16400.
            int bpp = Gpu_BytesPerPixel(sourceFormat);
            // The header's size is checked against the bytes that follow it.
            if (width < 0 || height < 0 ||
                static_cast<uint64_t>(t->sourceSize - 16) <
                    static_cast<uint64_t>(ReadU32(t->source + 4)) * ReadU32(t->source + 8) * static_cast<uint64_t>(bpp)) {
                g_ErrorConsole->Output("Texture data is shorter than its %u x %u header - not uploaded\n",
                                       ReadU32(t->source + 4), ReadU32(t->source + 8));
                return;
            }
            pixels = reinterpret_cast<const uint32_t*>(t->source + 16);
        } else {
            // Halving is the default; kTexFullSize switches it off. The PNG decoder is told to do
            // it, while the QOI path decodes at full size and shrinks afterwards. Both update the
            // local width and height, not those of the texture.
            const bool halve = (t->flags & kTexFullSize) == 0;
            const ImageKind kind = Image_Sniff(t->source, static_cast<size_t>(t->sourceSize));
            if (kind == ImageKind::Png) {
                decoded.png = true;
                decoded.pixels = PNG_Decode(t->source, static_cast<size_t>(t->sourceSize), &width, &height, halve);
            } else if (kind == ImageKind::Fioq || kind == ImageKind::Fioz) {
                decoded.pixels = QOI_Decode(t->source, static_cast<size_t>(t->sourceSize), &width, &height);
                if (decoded.pixels && halve) Image_Halve(decoded.pixels, &width, &height, Image_GetGlobalScale());
            }
            // Also reached when the source is of a kind none of the branches handles, because the
            // pointer then stays null.
            if (decoded.pixels == nullptr) {
                g_ErrorConsole->Output("an error occured\n");
                return;
            }
            pixels = decoded.pixels;
            sourceFormat = kGpuFormatRGBA8;
        }
    }
    if (width > kMaxDimension || height > kMaxDimension) {
        char text[512];
        std::snprintf(text, sizeof text, kTextureTooBigText, width, height, kMaxDimension);
        Common_ShowMessage(text);
        return;
    }
    if (width < 1 || height < 1) {
        // A zero-sized source has no level to make: refused like an oversized one.
        g_ErrorConsole->Output("Texture of size %d x %d cannot be created - not uploaded\n", width, height);
        return;
    }
    GpuTextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = sourceFormat;
    uint32_t resFlags = 0;
    // Having pixels or not is what separates an ordinary texture from a render target here;
    // t->renderTarget is not consulted.
    bool hasPixels = pixels != nullptr;
    if ((sourceFormat == kGpuFormatRGBA8 || sourceFormat == kGpuFormatR32F) && hasPixels) resFlags |= kResMipCapable;
    int levels = 1;
    if ((resFlags & kResMipCapable) && (mipMode == 1 || (mipMode == 2 && (t->flags & kTexMipmaps)))) {
        levels = 1;
        // Counts the halvings of the longer side: 256 x 64 gives 9 levels, from 256 down to 1. A
        // positive t->mipLevels counts levels beyond the base, so a value of 3 cuts the 9 to 4,
        // and 0 leaves the full chain.
        for (int m = std::max(width, height); m > 1; m /= 2) ++levels;
        if (t->mipLevels > 0 && levels >= t->mipLevels + 1) levels = t->mipLevels + 1;
    }
    desc.levels = levels;
    if (!hasPixels) {
        desc.renderTarget = true;
        desc.depth = (t->flags & kTexDepth) != 0;
        // The sample count is tested as a bit of the mask: 4 is accepted when the bit of value 4
        // is set. Otherwise the target is made without multisampling.
        if (g_targetSamples >= 1 && (g_device->Caps().msaaMask & static_cast<uint32_t>(g_targetSamples))) {
            desc.samples = g_targetSamples;
            resFlags |= kResMultisampled;
        }
    }
    GpuHandle h = g_device->CreateTexture(desc);
    if (!h) {
        g_device->TakeError();
        g_ErrorConsole->Output("Texture of size %d x %d could not be created on the GPU\n", width, height);
        return;
    }
    auto* res = new GRTextureResources;
    // The resource records the size really uploaded, which is smaller than the texture's own when
    // decoding halved the image.
    res->texture = h;
    res->width = width;
    res->height = height;
    res->levels = levels;
    res->flags = resFlags;
    if (hasPixels) {
        int bpp = Gpu_BytesPerPixel(sourceFormat);
        g_device->UploadTexture(h, 0, 0, 0, width, height, pixels, width * bpp);
        if (levels > 1) {
            // Only mip-capable formats get here, both with 32-bit pixels. Each level is made from
            // the one before it, so `a` holds the previous level and `b` the one being filled.
            std::vector<uint32_t> a(pixels, pixels + static_cast<size_t>(width) * height), b;
            int w = width, hh = height;
            // An 8 x 2 image goes to 4 x 1, 2 x 1 and 1 x 1: the first step averages four pixels,
            // the later ones only horizontal pairs because the height is already 1.
            for (int level = 1; level < levels && (w > 1 || hh > 1); ++level) {
                // With an odd size the last column or row is dropped: a width of 5 gives 2, which
                // reads columns 0 to 3. No read goes past the previous level.
                int nw = std::max(1, w / 2), nh = std::max(1, hh / 2);
                b.assign(static_cast<size_t>(nw) * nh, 0);
                for (int y = 0; y < nh; ++y)
                    for (int x = 0; x < nw; ++x) {
                        uint32_t out;
                        if (w > 1 && hh > 1)
                            out = Average4(a[(2 * y) * w + 2 * x], a[(2 * y) * w + 2 * x + 1],
                                           a[(2 * y + 1) * w + 2 * x], a[(2 * y + 1) * w + 2 * x + 1]);
                        else if (w > 1)
                            out = Average2(a[2 * x], a[2 * x + 1]);
                        else
                            out = Average2(a[(2 * y) * w], a[(2 * y + 1) * w]);
                        b[static_cast<size_t>(y) * nw + x] = out;
                    }
                g_device->UploadTexture(h, level, 0, 0, nw, nh, b.data(), nw * 4);
                a.swap(b);
                w = nw;
                hh = nh;
            }
            // GR_D3D_EnsureTextureOnGPU compares this flag with the mip mode asked for to decide
            // whether the copy must be remade.
            res->flags |= kResMipsGenerated;
        }
    }
    t->res = res;
    t->flags |= kTexUploaded;
    if (hasPixels) Texture_LogUnpacked(t->tableId);
}

void Resolve(GRTexture* t) {
    // Does nothing unless the multisampled target was bound since its last resolve.
    // GR_D3D_BindRenderTargets sets the drawn-into flag again at the next binding.
    if (t->res && (t->res->flags & kResMultisampled) && (t->res->flags & kResDrawnInto)) {
        g_device->ResolveTexture(t->res->texture);
        t->res->flags &= ~kResDrawnInto;
    }
}

}  // namespace

void GR_D3D_SetTextureDevice(IGpuDevice* device) { g_device = device; }

GRTexture* GR_D3D_FirstTexture() { return g_textures; }

int GR_D3D_GetMaxTextureSize() { return g_maxTextureSize; }
void GR_D3D_SetMaxTextureSize(int size) { g_maxTextureSize = size; }

// Smallest power of two that holds n: 300 gives 512, 512 stays, and 0 or less gives 1. When n is
// above the maximum the maximum is returned, so the result can be smaller than n and callers must
// clip.
int GR_D3D_NextTextureSize(int n) {
    int size = 1;
    while (size < n && size < g_maxTextureSize) size *= 2;
    return size < n ? g_maxTextureSize : size;
}

// Makes the CPU side only and links it into the global list, which keeps it until
// GR_D3D_FreeTexture. Render targets keep the exact size asked for and get no pixel block; other
// textures are rounded up to powers of two.
GRTexture* GR_D3D_CreateTexture(int width, int height, int mipLevels, unsigned flags, int format) {
    auto* t = new GRTexture;
    t->format = format;
    if (width > 0 && height > 0) {
        if (flags & kCreateRenderTarget) {
            t->width = width;
            t->height = height;
            t->renderTarget = true;
            if (flags & kCreateDepth) t->flags |= kTexDepth;
        } else {
            t->width = GR_D3D_NextTextureSize(width);
            t->height = GR_D3D_NextTextureSize(height);
            t->mipLevels = mipLevels;
            size_t bytes = PixelBlockBytes(t->width, t->height);
            t->pixels = bytes ? static_cast<uint32_t*>(tw_malloc(bytes)) : nullptr;
            if (!t->pixels) {
                // Sizes whose block cannot be made are refused whole.
                delete t;
                return nullptr;
            }
        }
    }
    // Zero or negative sizes give an empty texture of the format.
    if (flags & kCreateMipmaps) t->flags |= kTexMipmaps;
    if (flags & kCreateKeep) t->flags |= kTexKeepOnFlush;
    // Linked only after the last failure return, so a refused texture never appears in the list.
    t->next = g_textures;
    g_textures = t;
    return t;
}

GRTexture* GR_D3D_CreateTextureFromPixels(const uint32_t* pixels, int width, int height, GRTextureInfo* out) {
    // The caller is told the rounded size, not the image's: a 300 x 200 image reports 512 x 256.
    // It needs both to work out which part of the texture the image covers.
    if (out) {
        out->width = GR_D3D_NextTextureSize(width);
        out->height = GR_D3D_NextTextureSize(height);
        out->bitsPerPixel = 32;
        out->format = kGpuFormatRGBA8;
    }
    GRTexture* t = GR_D3D_CreateTexture(width, height, 0, 0, kGpuFormatRGBA8);
    if (t) GR_D3D_UploadPixels(t, width, height, pixels);
    return t;
}

// Reads only the header and keeps a pointer to the data, so the caller's buffer must stay valid as
// long as a GPU copy may still have to be made from it. The unnamed parameter is ignored; the
// format follows from the data.
GRTexture* GR_D3D_CreateTextureFromImage(const void* data, int size, GRTextureInfo* out, int, bool allowDownscale) {
    if (!data || size < 4) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    GRTexture* t = nullptr;
    if (std::memcmp(bytes, "RAW ", 4) == 0) {
        if (size < 16) return nullptr;
        // Creating with zero size skips the pixel block and the refusal that goes with it, so the
        // result needs no null check. The real size is filled in from the header.
        t = GR_D3D_CreateTexture(0, 0, 0, 0, ReadU32(bytes + 12) == 1 ? kGpuFormatRGB565 : kGpuFormatRGBA8);
        t->width = static_cast<int>(ReadU32(bytes + 4));
        t->height = static_cast<int>(ReadU32(bytes + 8));
    } else if ((bytes[0] == 0x89 && std::memcmp(bytes + 1, "PNG", 3) == 0) || std::memcmp(bytes, "fioq", 4) == 0 ||
               std::memcmp(bytes, "2zoq", 4) == 0) {
        t = GR_D3D_CreateTexture(0, 0, 0, 0, kGpuFormatRGBA8);
        // The size comes from the header; the pixels are decoded when the GPU copy is made.
        int w = 0, h = 0;
        const bool png = bytes[0] == 0x89;
        if (png ? PNG_GetSize(bytes, static_cast<size_t>(size), &w, &h) : QOI_GetSize(bytes, static_cast<size_t>(size), &w, &h)) {
            t->width = w;
            t->height = h;
        } else {
            // An unreadable header does not fail the creation. The texture is returned as 1 x 1
            // with its source attached, and decoding is still attempted at first use.
            g_ErrorConsole->Output("an error occured\n");
            t->width = 1;
            t->height = 1;
        }
        if (!allowDownscale) t->flags |= kTexFullSize;
    } else {
        return nullptr;
    }
    t->source = bytes;
    t->sourceSize = size;
    if (out) {
        out->width = t->width;
        out->height = t->height;
        out->bitsPerPixel = t->format == kGpuFormatRGBA8 ? 32 : 16;
        out->reserved = 0;
        out->format = t->format;
    }
    return t;
}

bool GR_D3D_UploadPixels(GRTexture* t, int w, int h, const uint32_t* pixels) {
    int W = t->width, H = t->height;
    if (W == 0 || H == 0 || w == 0 || h == 0 || !t->pixels) return true;
    if (t->format != kGpuFormatRGB565) {
        // Copies row by row because the two blocks have different strides: w pixels in the
        // caller's image, W in the texture.
        int rows = std::min(H, h), cols = std::min(W, w);
        for (int y = 0; y < rows; ++y)
            std::memcpy(t->pixels + static_cast<size_t>(y) * W, pixels + static_cast<size_t>(y) * w,
                        static_cast<size_t>(cols) * 4);
    }
    // The padding repeats the edge so that filtering at the image's border does not pick
    // up whatever lies beyond it.
    if (w < W)
        for (int y = 0; y < h; ++y) t->pixels[static_cast<size_t>(y) * W + w] = t->pixels[static_cast<size_t>(y) * W + w - 1];
    if (h < H)
        std::memcpy(t->pixels + static_cast<size_t>(h) * W, t->pixels + static_cast<size_t>(h - 1) * W,
                    static_cast<size_t>(w) * 4);
    // The corner needs its own copy, as the edge row copied above is only w pixels wide. For 300 x
    // 200 in 512 x 256, pixel (300, 200) takes the value of (299, 199).
    if (w < W && h < H) t->pixels[static_cast<size_t>(h) * W + w] = t->pixels[static_cast<size_t>(h - 1) * W + w - 1];
    // Without a GPU copy nothing is sent; the first use uploads the block as it then stands.
    if (t->res && g_device) g_device->UploadTexture(t->res->texture, 0, 0, 0, W, H, t->pixels, W * 4);
    return true;
}

// Drops only the GPU copy and leaves stages, targets and the batch alone. A caller that will not
// bind a new copy straight away must detach the texture first, as flushing and freeing do.
void GR_D3D_ReleaseTextureResources(GRTexture* t) {
    if (!t) return;
    t->flags &= ~kTexUploaded;
    if (!t->res) return;
    if (g_device) g_device->DestroyTexture(t->res->texture);
    delete t->res;
    t->res = nullptr;
}

int GR_D3D_FlushTexture(GRTexture* t) {
    if (!t) return 0;
    // The batch, the targets and the stages let go before the handle is destroyed, so none of them
    // is left pointing at it. A texture with neither pixels nor source is made anew at its next
    // use, without what had been drawn into it.
    GR_D3D_BatchForgetTexture(t);
    RemoveFromTargets(t);
    UnbindFromStages(t);
    const bool had = t->res != nullptr;
    GR_D3D_ReleaseTextureResources(t);
    if (had) Texture_LogFlushed(t->tableId);
    return 1;
}

void GR_D3D_FreeTexture(GRTexture* t) {
    if (!t) return;
    GR_D3D_BatchForgetTexture(t);
    // A texture that is a colour target on any open level is refused and stays alive. The screen
    // target is exempt, because it has to be replaceable while a scene is open; it is simply
    // removed from the levels.
    if (t != g_screen) {
        for (int l = 0; l <= g_level; ++l)
            for (GRTexture* c : g_levels[l].colour)
                if (c == t) {
                    Code_RuntimeError("Cannot free this surface - call surface_reset_target before calling surface_free\n");
                    return;
                }
    }
    RemoveFromTargets(t);
    UnbindFromStages(t);
    GR_D3D_ReleaseTextureResources(t);
    // Only the pixel block is freed; the encoded source belongs to whoever supplied it.
    tw_free(t->pixels);
    // Walks the links rather than the nodes, so removing the head needs no special case.
    for (GRTexture** p = &g_textures; *p; p = &(*p)->next)
        if (*p == t) {
            *p = t->next;
            break;
        }
    // These two globals would otherwise keep pointing at the deleted texture.
    if (t == g_white) g_white = nullptr;
    if (t == g_screen) g_screen = nullptr;
    delete t;
}

// Returns 1 when a GPU copy exists afterwards. Only an existing copy is resolved, since a new one
// has not been drawn into yet.
int GR_D3D_EnsureTextureOnGPU(GRTexture* t, bool resolve, int mipMode) {
    if (!t || !g_device) return 0;
    if (t->res) {
        bool mips = (t->res->flags & kResMipsGenerated) != 0;
        // Mode 0 remakes a copy that has mips, mode 1 one that lacks them but could have them, and
        // mode 2 one that disagrees with kTexMipmaps. Mode -1 matches none of these and takes any
        // copy.
        bool remake = (mipMode == 0 && mips) || (mipMode == 1 && (t->res->flags & kResMipCapable) && !mips) ||
                      (mipMode == 2 && mips != ((t->flags & kTexMipmaps) != 0));
        if (!remake) {
            if (resolve) Resolve(t);
            return 1;
        }
        // The old handle dies here, so callers must read t->res->texture after this call and not
        // keep an earlier value.
        GR_D3D_ReleaseTextureResources(t);
    }
    SetupD3DTexture(t, mipMode);
    return t->res ? 1 : 0;
}

void GR_D3D_CreateScreenTargets(int backWidth, int backHeight) {
    GR_D3D_FreeScreenTargets();
    g_white = GR_D3D_CreateTexture(16, 16, 1, 0, kGpuFormatRGBA8);
    // 256 is the whole 16 x 16 block. It is filled before any GPU copy exists, so the first
    // binding uploads it white.
    std::fill(g_white->pixels, g_white->pixels + 256, 0xFFFFFFFFu);
    // The size is held at 1 or more because GR_D3D_CreateTexture makes an empty texture, not a
    // render target, for zero.
    g_screen = GR_D3D_CreateTexture(std::max(1, backWidth), std::max(1, backHeight), 0,
                                    kCreateRenderTarget | kCreateDepth | kCreateKeep, kGpuFormatRGBA8);
    GR_D3D_EnsureTextureOnGPU(g_screen, true, -1);
}

void GR_D3D_RecreateScreenTarget(int backWidth, int backHeight) {
    GRTexture* old = g_screen;
    // Must be read before the free below, which clears the screen target out of every open level.
    bool bound = old && g_levels[0].colour[0] == old;
    if (old) GR_D3D_FreeTexture(old);
    g_screen = GR_D3D_CreateTexture(std::max(1, backWidth), std::max(1, backHeight), 0,
                                    kCreateRenderTarget | kCreateDepth | kCreateKeep, kGpuFormatRGBA8);
    GR_D3D_EnsureTextureOnGPU(g_screen, true, -1);
    // An open scene keeps drawing into the screen target, now the new one.
    if (bound) {
        g_levels[0].colour[0] = g_screen;
        g_levels[0].depthOwner = g_screen;
        // With a deeper level open the device is left as it is; GR_D3D_PopTargetLevel rebinds the
        // base level on the way back.
        if (g_level == 0) GR_D3D_BindRenderTargets();
    }
}

void GR_D3D_FreeScreenTargets() {
    if (g_white) GR_D3D_FreeTexture(g_white);
    if (g_screen) GR_D3D_FreeTexture(g_screen);
}

GRTexture* GR_D3D_WhiteTexture() { return g_white; }
GRTexture* GR_D3D_ScreenTarget() { return g_screen; }

GRTexture* GR_D3D_GetStageTexture(int stage) {
    return stage >= 0 && stage < kGpuTextureStages ? g_stages[stage] : nullptr;
}

namespace {
void BindWhite(int stage) {
    // A stage showing white is recorded as null, which is also what makes GR_D3D_SetTexture mark
    // the sampler dirty when a real texture follows.
    g_stages[stage] = nullptr;
    if (!g_device) return;
    GpuHandle h = 0;
    if (g_white && GR_D3D_EnsureTextureOnGPU(g_white, true, -1)) h = g_white->res->texture;
    g_device->SetTexture(stage, h);
}
}  // namespace

void GR_D3D_BindStageTextureToUnit(int stage, int unit) {
    // The unit must lie above the stages, so this can never overwrite what GR_D3D_SetTexture
    // bound.
    if (!g_device || stage < 0 || stage >= kGpuTextureStages || unit < kGpuTextureStages || unit >= kGpuTextureUnits)
        return;
    GRTexture* t = g_stages[stage];
    // A stage texture that has no GPU copy is replaced by white here; it is not uploaded on this
    // path.
    if (!t || !t->res) t = g_white && GR_D3D_EnsureTextureOnGPU(g_white, true, -1) ? g_white : nullptr;
    g_device->SetTexture(unit, t && t->res ? t->res->texture : 0);
}

int GR_D3D_SetTexture(int stage, GRTexture* t) {
    if (stage < 0 || stage >= kGpuTextureStages) return 0;
    // Returns before the mip mode is looked at, so setting the same texture again does not remake
    // its copy.
    if (t && g_stages[stage] == t) return 1;
    // A texture cannot be sampled while it is drawn into. The check covers only the current level,
    // and only above the base level.
    if (t && g_level > 0) {
        if (g_levels[g_level].depthOwner == t) {
            g_ErrorConsole->Output("Trying to set texture that is also bound as depth buffer - bailing...\n");
            return 0;
        }
        for (GRTexture* c : g_levels[g_level].colour)
            if (c == t) {
                g_ErrorConsole->Output("Trying to set texture that is also bound as surface - bailing...\n");
                return 0;
            }
    }
    if (!g_device) return 1;
    if (!t) {
        BindWhite(stage);
        return 1;
    }
    // Must come before the assignment below, since it tests what the stage held until now.
    if (!g_stages[stage]) GR_D3D_MarkSamplerDirty(stage);
    g_stages[stage] = t;
    int mipMode = g_mipApplied ? g_mipApplied(stage) : kDefaultMipMode;
    // A texture that cannot be uploaded leaves the stage white and still counts as success, so
    // drawing goes on.
    if (!GR_D3D_EnsureTextureOnGPU(t, true, mipMode)) {
        BindWhite(stage);
        return 1;
    }
    g_device->SetTexture(stage, t->res->texture);
    DebugOverlay_Count(kOverlayCounterBinds);
    return 1;
}

void GR_D3D_ResetTextureStages() {
    for (int s = 0; s < kGpuTextureStages; ++s) BindWhite(s);
}

int GR_D3D_TargetLevel() { return g_level; }
GRTexture* GR_D3D_GetRenderTarget(int slot) {
    return slot >= 0 && slot < kGpuColourTargets ? g_levels[g_level].colour[slot] : nullptr;
}
void GR_D3D_SetTargetSamples(int samples) { g_targetSamples = samples; }

bool GR_D3D_PushTargetLevel() {
    if (g_level >= kTargetLevels - 1) return false;
    // The new level starts with the same targets as the one below, so the device needs no
    // rebinding until one of them is changed.
    g_levels[g_level + 1] = g_levels[g_level];
    ++g_level;
    return true;
}

bool GR_D3D_PopTargetLevel() {
    // At the base level nothing is popped, but the targets are still bound again.
    if (g_level > 0) --g_level;
    GR_D3D_BindRenderTargets();
    return true;
}

bool GR_D3D_SetRenderTarget(unsigned slot, GRTexture* target) {
    if (slot > 3) return false;
    g_levels[g_level].colour[slot] = target;
    // Slot 0 also chooses the depth buffer; the other slots leave it as it was.
    if (slot == 0) g_levels[g_level].depthOwner = target;
    GR_D3D_BindRenderTargets();
    return true;
}

int GR_D3D_BindRenderTargets() {
    if (!g_device) return 0;
    GpuHandle colour[kGpuColourTargets] = {};
    TargetLevel& level = g_levels[g_level];
    for (int i = 0; i < kGpuColourTargets; ++i) {
        GRTexture* t = level.colour[i];
        // No resolve is asked for, as the texture is about to be drawn into rather than sampled. A
        // slot whose copy cannot be made is sent as 0.
        if (!t || !GR_D3D_EnsureTextureOnGPU(t, false, -1)) continue;
        if (t->res->flags & kResMultisampled) t->res->flags |= kResDrawnInto;
        colour[i] = t->res->texture;
        // Any stage still sampling the new target is switched to white, the counterpart of the
        // check in GR_D3D_SetTexture.
        for (int s = 0; s < kGpuTextureStages; ++s)
            if (g_stages[s] == t) BindWhite(s);
    }
    GpuHandle depth = 0;
    // The depth owner's copy is not made here. When it is also a colour target of this level, the
    // loop above has already done so.
    if (level.depthOwner && (level.depthOwner->flags & kTexDepth) && level.depthOwner->res)
        depth = level.depthOwner->res->texture;
    g_device->SetTargets(colour, depth);
    return 1;
}

// Only forgets the records: no texture is freed and the device is not called.
void GR_D3D_ResetTargets() {
    for (TargetLevel& l : g_levels) l = TargetLevel{};
    g_level = 0;
    for (GRTexture*& s : g_stages) s = nullptr;
}

namespace {
// The part of (x, y, w, h) inside the texture; false when nothing is.
bool ClipToTexture(const GRTexture* t, int x, int y, int w, int h, int* x0, int* y0, int* cw, int* ch) {
    if (w < 1 || h < 1) return false;
    *x0 = std::max(x, 0);
    *y0 = std::max(y, 0);
    // On a 100 wide texture, x = 80 and w = 50 end at 130, so 100 - 80 = 20 columns remain; x =
    // -10 and w = 50 end at 40, so 50 - 10 = 40 remain from column 0. The 64-bit sum keeps x + w
    // from overflowing.
    int64_t clippedW = static_cast<int64_t>(x) + w > t->width ? t->width - *x0 : w + std::min(x, 0);
    int64_t clippedH = static_cast<int64_t>(y) + h > t->height ? t->height - *y0 : h + std::min(y, 0);
    if (clippedW < 1 || clippedH < 1) return false;
    *cw = static_cast<int>(clippedW);
    *ch = static_cast<int>(clippedH);
    return true;
}
}  // namespace

uint32_t* GR_D3D_ReadPixels(GRTexture* t, int x, int y, int w, int h) {
    if (!t || !g_device) return nullptr;
    // Vertices still queued must be drawn first, or the read would miss them.
    GR_D3D_FlushVertices();
    int x0, y0, cw, ch;
    if (!ClipToTexture(t, x, y, w, h, &x0, &y0, &cw, &ch)) return nullptr;
    if (!GR_D3D_EnsureTextureOnGPU(t, true, -1)) return nullptr;
    std::vector<uint32_t> region(static_cast<size_t>(cw) * ch);
    if (!g_device->ReadTexture(t->res->texture, x0, y0, static_cast<int>(cw), static_cast<int>(ch), region.data()))
        return nullptr;
    // Zeroed at the full size asked for, so the parts outside the texture need no further work.
    auto* block = static_cast<uint32_t*>(tw_calloc(static_cast<size_t>(w) * h, 4));
    if (!block) return nullptr;
    // Where the clipped region starts in the caller's block: with x = -10 its first column is
    // column 10.
    int dx = std::max(-x, 0), dy = std::max(-y, 0);
    for (int64_t row = 0; row < ch; ++row)
        std::memcpy(block + static_cast<size_t>(row + dy) * w + dx, region.data() + static_cast<size_t>(row) * cw,
                    static_cast<size_t>(cw) * 4);
    return block;
}

void GR_D3D_SetMipModeSource(int (*current)(int), int (*applied)(int)) {
    g_mipCurrent = current;
    g_mipApplied = applied;
}

int GR_D3D_PrefetchTexture(GRTexture* t) {
    if (!t) return 0;
    return GR_D3D_EnsureTextureOnGPU(t, true, g_mipCurrent ? g_mipCurrent(0) : kDefaultMipMode);
}

bool GR_D3D_UpdateTextureFromCopy(GRTexture* t, int x, int y, int w, int h) {
    if (!t || !t->pixels) return false;
    // Nothing to send yet: the first use uploads the whole block, this rectangle included.
    if (!t->res || !g_device) return true;
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + w, t->width);
    int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + h, t->height);
    if (x1 <= x0 || y1 <= y0) return true;
    // The block's rows are the texture's width apart; the upload takes that pitch as it is.
    g_device->UploadTexture(t->res->texture, 0, x0, y0, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0),
                            t->pixels + static_cast<size_t>(y0) * t->width + x0, t->width * 4);
    return true;
}


void GR_D3D_WritePixels(const uint32_t* pixels, GRTexture* t, int x, int y, int w, int h) {
    if (!t || !pixels || !g_device) return;
    // Queued draws go out first so that they cannot land on top of the pixels written here.
    GR_D3D_FlushVertices();
    int x0, y0, cw, ch;
    if (!ClipToTexture(t, x, y, w, h, &x0, &y0, &cw, &ch)) return;
    if (!GR_D3D_EnsureTextureOnGPU(t, true, -1)) return;
    // Skips the rows and columns cut off at the top and left: x = -3, y = -2 and w = 10 start at
    // pixel 2 * 10 + 3 = 23. The upload keeps the full source pitch of w pixels.
    const uint32_t* first = pixels + static_cast<size_t>(std::max(-y, 0)) * w + std::max(-x, 0);
    g_device->UploadTexture(t->res->texture, 0, x0, y0, cw, ch, first, w * 4);
}

// Reads the screen target, not the device's own back buffer. The two unnamed parameters are
// ignored, and the caller owns the returned block.
uint32_t* GR_D3D_ReadBackBuffer(int, int, int x, int y, const int* w, const int* h) {
    if (!w || !h) return nullptr;
    GR_D3D_FlushVertices();
    return GR_D3D_ReadPixels(g_screen, x, y, *w, *h);
}
