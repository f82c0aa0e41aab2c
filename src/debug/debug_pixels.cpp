/*
 * Reads a texture back as pixels for the debugger link and lists the ids of the textures and
 * surfaces that exist. A surface id is first turned into the id of the texture behind it, so both
 * kinds of request end in the same readback. The id list is written in a single pass, and its two
 * counts are patched in afterwards.
 */
#include "debug/debug_pixels.h"

#include "core/memory_manager.h"
#include "debug/debug_server.h"
#include "gfx/gpu_textures.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"

// On failure *pixels is null and the texture id and size are left unwritten; *surfaceId may
// already have been set.
bool Debug_ReadTexturePixels(int id, bool isTexture, int32_t* textureId, int32_t* surfaceId, uint32_t* width,
                             uint32_t* height, uint8_t** pixels) {
    *pixels = nullptr;
    // The debugger thread serves the link while the main thread, which owns the GL context,
    // sits in a dialog: nothing can be read back then.
    if (DebuggerThreadRunning()) return false;
    int texture = id;
    *surfaceId = -1;
    if (!isTexture) {
        const Surface* surface = Surface_Find(id);
        if (!surface) return false;
        texture = surface->texture;
        *surfaceId = id;
    }
    if (!Texture_Exists(texture)) return false;
    GRTexture* handle = Texture_GetHandle(texture);
    if (!handle || handle->width <= 0 || handle->height <= 0) return false;
    // GR_D3D_ReadPixels flushes the pending vertices first; it answers null without a device.
    uint32_t* block = GR_D3D_ReadPixels(handle, 0, 0, handle->width, handle->height);
    if (!block) return false;
    *textureId = texture;
    *width = static_cast<uint32_t>(handle->width);
    *height = static_cast<uint32_t>(handle->height);
    *pixels = reinterpret_cast<uint8_t*>(block);
    return true;
}

void Debug_WriteTextureAndSurfaceIds(IReplyBuffer* reply) {
    // Neither count is known before its walk is done, so two zero words hold their places. With
    // `at` = 100, the texture count is patched in at 100 and the surface count at 104.
    const size_t at = reply->Tell();
    Reply_WriteU32(reply, 0);
    Reply_WriteU32(reply, 0);
    uint32_t textures = 0;
    for (int slot = 0; slot < Texture_SlotCount(); ++slot) {
        if (!Texture_Exists(slot)) continue;
        Reply_WriteS32(reply, slot);
        ++textures;
    }
    struct Context {
        IReplyBuffer* reply;
        uint32_t surfaces;
    } context{reply, 0};
    Surface_ForEach(
        [](const Surface& surface, void* c) {
            auto* ctx = static_cast<Context*>(c);
            Reply_WriteS32(ctx->reply, surface.id);
            Reply_WriteS32(ctx->reply, surface.texture);
            ++ctx->surfaces;
        },
        &context);
    Reply_PatchU32(reply, at, textures);
    Reply_PatchU32(reply, at + 4, context.surfaces);
}
