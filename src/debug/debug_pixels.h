// The debugger link's views of textures and surfaces: the pixel reader behind command 18 and
// the texture and surface ids the call-stack reply ends with.
// Invariant: a pixel block handed out holds width x height RGBA8 words and is freed with
// tw_free by the reply writer; ids come from the texture registry and the surface map as
// they are now.
// Threads: the main thread, or the debugger thread while a modal dialog holds the main loop
// (the GL context belongs to the main thread: on the debugger thread, or without a device,
// no pixels are read).
#pragma once

#include <cstdint>

#include "script/reply_buffer.h"

// The whole texture `id` (isTexture) or the texture of surface `id`, read back as RGBA8.
// False without a device, texture or surface, or when the read fails.
bool Debug_ReadTexturePixels(int id, bool isTexture, int32_t* textureId, int32_t* surfaceId, uint32_t* width,
                             uint32_t* height, uint8_t** pixels);
// u32 texture count, u32 surface count, each texture slot in use (s32, slot order), then
// each surface's s32 id and s32 texture id (ascending id).
void Debug_WriteTextureAndSurfaceIds(IReplyBuffer* reply);
