/*
 * Turns script calls on surfaces into calls to the surface, texture and GPU state modules. A
 * callback reads its arguments by position, checks the id itself or leaves that to the callee, and
 * hands plain numbers on; queries and makers put their answer in result as a real. The draws share
 * the lookup and the missing-surface report at the top, while pixel reads, saving and copying
 * share the helpers of the second unnamed namespace. Setting and resetting a target work as a pair
 * around a stack, and a surface still on that stack is refused by the free call.
 */
#include "gfx/surface_builtins.h"

#include "assets/image_codecs.h"
#include "core/memory_manager.h"
#include "gfx/colour.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_textures.h"
#include "gfx/surface_draws.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "world/room.h"

namespace {

// Render states switched off for a copy.
constexpr unsigned kStateDepthTest = 1, kStateAlphaBlend = 12;

constexpr const char* kNoSurface = "Trying to use non-existing surface.";

// The surface of argument 0 when it exists; otherwise the report and -1.
int ExistingSurface(RValue* args) {
    // Callers treat a negative return as already reported and leave without a second message.
    const int id = TWGI32(args, 0);
    if (Surface_Exists(id)) return id;
    Code_RuntimeError("%s", kNoSurface);
    return -1;
}

// The current room's size, the area tiled draws cover; false without a room.
bool RoomArea(float* width, float* height) {
    // Without a room the outputs keep the values the caller gave them, so the return value has to
    // be tested before they are used.
    if (!g_RunRoom) return false;
    *width = static_cast<float>(g_RunRoom->width);
    *height = static_cast<float>(g_RunRoom->height);
    return true;
}

}  // namespace

// ---- drawing --------------------------------------------------------------------------------------

GRAPHICS_BUILTIN(F_DrawSurface) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = ExistingSurface(args);
    if (id < 0) return;
    Surface_Draw(id, TWGF(args, 1), TWGF(args, 2));
}

GRAPHICS_BUILTIN(F_DrawSurfaceExt) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = ExistingSurface(args);
    if (id < 0) return;
    // Reading into named locals fixes the order in which arguments are read, since C++ leaves the
    // evaluation order inside a call's argument list open. The alpha can stay in the call because
    // it is the one read left there.
    const float x = TWGF(args, 1), y = TWGF(args, 2), xscale = TWGF(args, 3), yscale = TWGF(args, 4);
    const float angle = TWGF(args, 5);
    const int32_t colour = TWGI32(args, 6);
    Surface_DrawExt(id, x, y, xscale, yscale, angle, colour, TWGF(args, 7));
}

GRAPHICS_BUILTIN(F_DrawSurfaceStretched) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = ExistingSurface(args);
    if (id < 0) return;
    const float x = TWGF(args, 1), y = TWGF(args, 2), w = TWGF(args, 3), h = TWGF(args, 4);
    // Here w and h are the size on the target, not scale factors. White and the current draw alpha
    // stand in for the colour and alpha that the extended form takes from the script.
    Surface_DrawStretched(id, x, y, w, h, 0xFFFFFF, GR_GetAlpha());
}

GRAPHICS_BUILTIN(F_DrawSurfaceStretchedExt) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = ExistingSurface(args);
    if (id < 0) return;
    const float x = TWGF(args, 1), y = TWGF(args, 2), w = TWGF(args, 3), h = TWGF(args, 4);
    const int32_t colour = TWGI32(args, 5);
    Surface_DrawStretched(id, x, y, w, h, colour, TWGF(args, 6));
}

// The part draws report a missing surface themselves.
GRAPHICS_BUILTIN(F_DrawSurfacePart) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = TWGI32(args, 0);
    const float left = TWGF(args, 1), top = TWGF(args, 2), w = TWGF(args, 3), h = TWGF(args, 4);
    const float x = TWGF(args, 5), y = TWGF(args, 6);
    // The source rectangle goes first, then the destination position. A scale of 1 by 1 keeps the
    // part at its own size, and white with the current alpha fills in what the script does not
    // pass.
    Surface_DrawPart(id, left, top, w, h, x, y, 1, 1, 0xFFFFFF, GR_GetAlpha());
}

GRAPHICS_BUILTIN(F_DrawSurfacePartExt) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = TWGI32(args, 0);
    const float left = TWGF(args, 1), top = TWGF(args, 2), w = TWGF(args, 3), h = TWGF(args, 4);
    const float x = TWGF(args, 5), y = TWGF(args, 6), xscale = TWGF(args, 7), yscale = TWGF(args, 8);
    const int32_t colour = TWGI32(args, 9);
    Surface_DrawPart(id, left, top, w, h, x, y, xscale, yscale, colour, TWGF(args, 10));
}

GRAPHICS_BUILTIN(F_DrawSurfaceGeneral) {
    (void)result, (void)self, (void)other, (void)argc;
    // Unlike the two part draws above, this one tests the surface before the call, so a missing id
    // never reaches Surface_DrawGeneral.
    const int id = ExistingSurface(args);
    if (id < 0) return;
    const float left = TWGF(args, 1), top = TWGF(args, 2), w = TWGF(args, 3), h = TWGF(args, 4);
    const float x = TWGF(args, 5), y = TWGF(args, 6), xscale = TWGF(args, 7), yscale = TWGF(args, 8);
    const float angle = TWGF(args, 9);
    const int32_t c1 = TWGI32(args, 10), c2 = TWGI32(args, 11), c3 = TWGI32(args, 12), c4 = TWGI32(args, 13);
    Surface_DrawGeneral(id, left, top, w, h, x, y, xscale, yscale, angle, c1, c2, c3, c4, TWGF(args, 14));
}

GRAPHICS_BUILTIN(F_DrawSurfaceTiled) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = ExistingSurface(args);
    float width = 0, height = 0;
    // The lookup has already run by this point, so a missing surface is reported even when no room
    // is running; a missing room alone ends the draw silently. In a 640 by 480 room the tiled area
    // runs from 0, 0 with that width and height.
    if (id < 0 || !RoomArea(&width, &height)) return;
    Surface_DrawTiled(id, TWGF(args, 1), TWGF(args, 2), 1, 1, true, true, 0, 0, width, height, 0xFFFFFF,
                      GR_GetAlpha());
}

GRAPHICS_BUILTIN(F_DrawSurfaceTiledExt) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = ExistingSurface(args);
    float width = 0, height = 0;
    if (id < 0 || !RoomArea(&width, &height)) return;
    const float x = TWGF(args, 1), y = TWGF(args, 2), xscale = TWGF(args, 3), yscale = TWGF(args, 4);
    const int32_t colour = TWGI32(args, 5);
    Surface_DrawTiled(id, x, y, xscale, yscale, true, true, 0, 0, width, height, colour, TWGF(args, 6));
}

// ---- making, targeting and freeing ----------------------------------------------------------------

GRAPHICS_BUILTIN(F_SurfaceCreate) {
    (void)self, (void)other, (void)argc;
    // Set before the checks so that a refused size still leaves a defined answer of 0.
    Builtin_SetReal(result, 0.0);
    // Sizes read in full: taken modulo 2^32, -2^31 - 1 would be a width of 2^31 - 1.
    const int64_t w = TWGSize(args, 0), h = TWGSize(args, 1);
    // The upper bound is what makes the narrowing casts below lossless: a width of 2147483647
    // passes, and 2147483648 is refused instead of turning negative.
    if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) {
        Code_RuntimeError(
            "Can't create a surface with either a width or height with a value less than or equal to zero");
        return;
    }
    Builtin_SetReal(result, Surface_Create(static_cast<int32_t>(w), static_cast<int32_t>(h), -1));
}

GRAPHICS_BUILTIN(F_SurfaceCreateExt) {
    (void)self, (void)other, (void)argc, (void)args;
    // The answer is -1 whatever the arguments are, and none of them is read.
    Builtin_SetReal(result, -1.0);
    Code_RuntimeError("surface_create_ext() not supported");
}

GRAPHICS_BUILTIN(F_SurfaceDepthDisable) {
    (void)result, (void)self, (void)other, (void)argc;
    // The script passes "disable" while the global holds "enabled", so the value is inverted: true
    // stores false. F_SurfaceGetDepthDisable inverts it again, so the script reads back what it
    // set.
    g_SurfaceDepthEnabled = !TWGB(args, 0);
}

GRAPHICS_BUILTIN(F_SurfaceGetDepthDisable) {
    (void)self, (void)other, (void)argc, (void)args;
    Builtin_SetReal(result, g_SurfaceDepthEnabled ? 0.0 : 1.0);
}

GRAPHICS_BUILTIN(F_SurfaceFree) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = TWGI32(args, 0);
    // A negative id is ignored without a report, which lets a script free a variable that still
    // holds -1.
    if (id < 0) return;
    // Tested before freeing, because a surface on the target stack is still needed when the
    // targets above it are reset.
    if (Surface_IsOnStack(id)) {
        Code_RuntimeError("Surface in use via surface_set_target(). It can not be freed until it has been removed "
                          "from the surface stack.");
        return;
    }
    Surface_Free(id, false);
}

GRAPHICS_BUILTIN(F_SurfaceResize) {
    (void)self, (void)other, (void)argc;
    const int id = TWGI32(args, 0);
    const int64_t width = TWGSize(args, 1), height = TWGSize(args, 2);
    // Compared as 64-bit values before narrowing, so a huge number cannot wrap into the accepted
    // range; 8192 passes and 8193 does not. The size is tested before the id, so a bad size is
    // what gets reported when both are wrong.
    if (width < 1 || height < 1 || width > 8192 || height > 8192) {
        Code_RuntimeError("Invalid surface dimensions");
        return;
    }
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    // This branch comes before the existence test, so a request is recorded even while the
    // application surface does not exist. The answer 1 means the request was taken, not that the
    // size has changed yet, and a later request made before it is applied overwrites the pending
    // size.
    if (id == g_ApplicationSurface) {
        // Room drawing resizes it at the start of the next drawn frame.
        g_AppSurfaceSettings.pendingWidth = w;
        g_AppSurfaceSettings.pendingHeight = h;
        g_AppSurfaceSettings.resizePending = true;
        Builtin_SetReal(result, 1.0);
        return;
    }
    if (!Surface_Exists(id)) {
        Code_RuntimeError("Surface does not exist");
        return;
    }
    if (Surface_Resize(id, w, h)) Builtin_SetReal(result, 1.0);
}

// The texture as the number every texture argument resolves through the handle table (a
// script never holds an address).
GRAPHICS_BUILTIN(F_SurfaceGetTexture) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, Surface_GetTexture(TWGI32(args, 0)));
}

GRAPHICS_BUILTIN(F_SurfaceExists) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, Surface_Exists(TWGI32(args, 0)) ? 1.0 : 0.0);
}

GRAPHICS_BUILTIN(F_SurfaceGetWidth) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, Surface_GetWidth(TWGI32(args, 0)));
}

GRAPHICS_BUILTIN(F_SurfaceGetHeight) {
    (void)self, (void)other, (void)argc;
    Builtin_SetReal(result, Surface_GetHeight(TWGI32(args, 0)));
}

GRAPHICS_BUILTIN(F_SurfaceGetTarget) {
    (void)self, (void)other, (void)argc, (void)args;
    Builtin_SetReal(result, Surface_GetTarget());
}

GRAPHICS_BUILTIN(F_SurfaceGetTargetExt) {
    (void)self, (void)other, (void)argc;
    // The cast wraps a negative index to a large one, -1 becoming 4294967295, so the callee has no
    // negative values to deal with.
    Builtin_SetReal(result, Surface_GetTargetExt(static_cast<unsigned>(TWGI32(args, 0))));
}

GRAPHICS_BUILTIN(F_SurfaceSetTarget) {
    (void)self, (void)other, (void)argc;
    // Slot 0 is fixed here; F_SurfaceSetTargetExt lets the script choose it. After a success the
    // surface has to be taken off again with F_SurfaceResetTarget before F_SurfaceFree accepts it.
    Builtin_SetReal(result, Surface_SetTarget(0, TWGI32(args, 0)) ? 1.0 : 0.0);
}

GRAPHICS_BUILTIN(F_SurfaceSetTargetExt) {
    (void)self, (void)other, (void)argc;
    const int32_t slot = TWGI32(args, 0);
    Builtin_SetReal(result, Surface_SetTarget(static_cast<unsigned>(slot), TWGI32(args, 1)) ? 1.0 : 0.0);
}

GRAPHICS_BUILTIN(F_SurfaceResetTarget) {
    (void)self, (void)other, (void)argc, (void)args;
    Builtin_SetReal(result, Surface_ResetTarget() ? 1.0 : 0.0);
}

// ---- pixels, files and copies ---------------------------------------------------------------------

namespace {

// The surface pixel word (red in the low byte); false when the surface is missing (reported)
// or nothing could be read.
bool SurfacePixel(RValue& result, RValue* args, uint32_t mask) {
    const int id = ExistingSurface(args);
    if (id < 0) return false;
    // The fallback answer when the surface exists but has no texture or its pixel cannot be read.
    Builtin_SetReal(result, 0.0);
    const int32_t x = TWGI32(args, 1), y = TWGI32(args, 2);
    GRTexture* texture = Surface_GetRenderTexture(id);
    uint32_t* block = texture ? GR_D3D_ReadPixels(texture, x, y, 1, 1) : nullptr;
    if (!block) return false;
    // A double holds any 32-bit word exactly. For the word 0xFF0000FF the mask 0xFFFFFF drops the
    // top byte and gives 255, while the full mask gives 4278190335.
    Builtin_SetReal(result, static_cast<double>(block[0] & mask));
    tw_free(block);
    return true;
}

void SavePart(int id, const char* fileName, int x, int y, int w, int h) {
    // A side past the largest image the engine makes is refused rather than read as a huge
    // block of zeros.
    if (w > kImageMaxSide || h > kImageMaxSide) return;
    GRTexture* texture = Surface_GetRenderTexture(id);
    uint32_t* block = texture ? GR_D3D_ReadPixels(texture, x, y, w, h) : nullptr;
    if (!block) return;
    // With red in the low byte, a little-endian machine stores the bytes of a word as red first,
    // so the block can be passed on as bytes without reordering.
    write_png_file(fileName, reinterpret_cast<const uint8_t*>(block), w, h);
    // The block belongs to this function once it has been read, so it is released whether or not
    // the file could be written.
    tw_free(block);
}

// Draws the source rectangle into the destination with blending and depth testing off.
void CopyRect(int destination, int x, int y, int source, int sx, int sy, int w, int h) {
    // Nothing has been pushed yet, so a target that cannot be set needs no undoing.
    if (!Surface_SetTarget(0, destination)) return;
    g_GPUState.Push();
    // With blending on, translucent source pixels would mix with the destination instead of
    // replacing it, and a depth test could reject some of them.
    g_GPUState.SetRenderState(kStateAlphaBlend, 0);
    g_GPUState.SetRenderState(kStateDepthTest, 0);
    GR_D3D_CopyTextureRect(Surface_GetRenderTexture(destination), x, y, Surface_GetRenderTexture(source), sx, sy, w, h);
    // Undone in reverse order: the saved render states come back first, then the previous target.
    // Both must run after a successful start, or later draws would use the copy's states or land
    // in the destination surface.
    g_GPUState.Pop();
    Surface_ResetTarget();
}

// Both surfaces of a copy exist (the destination is tested first); else the report.
bool CopyEnds(RValue* args, int* destination, int* source) {
    *destination = TWGI32(args, 0);
    *source = TWGI32(args, 3);
    // The source is argument 3 because arguments 1 and 2 hold the destination position. Either id
    // missing gives the same single report.
    if (Surface_Exists(*destination) && Surface_Exists(*source)) return true;
    Code_RuntimeError("%s", kNoSurface);
    return false;
}

}  // namespace

GRAPHICS_BUILTIN(F_SurfaceGetPixelExt) {
    (void)self, (void)other, (void)argc;
    // The full mask keeps the top byte; F_SurfaceGetPixel differs just in masking it off.
    SurfacePixel(result, args, 0xFFFFFFFFu);
}

GRAPHICS_BUILTIN(F_SurfaceGetPixel) {
    (void)self, (void)other, (void)argc;
    SurfacePixel(result, args, 0xFFFFFFu);
}

GRAPHICS_BUILTIN(F_SurfaceSave) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = ExistingSurface(args);
    if (id < 0) return;
    SavePart(id, TWGS(args, 1), 0, 0, Surface_GetWidth(id), Surface_GetHeight(id));
}

GRAPHICS_BUILTIN(F_SurfaceSavePart) {
    (void)result, (void)self, (void)other, (void)argc;
    const int id = ExistingSurface(args);
    if (id < 0) return;
    const char* fileName = TWGS(args, 1);
    const int32_t x = TWGI32(args, 2), y = TWGI32(args, 3), w = TWGI32(args, 4), h = TWGI32(args, 5);
    SavePart(id, fileName, x, y, w, h);
}

GRAPHICS_BUILTIN(F_SurfaceCopy) {
    (void)result, (void)self, (void)other, (void)argc;
    int destination = -1, source = -1;
    if (!CopyEnds(args, &destination, &source)) return;
    const int32_t x = TWGI32(args, 1), y = TWGI32(args, 2);
    // The whole source is copied at its own size: a 64 by 32 source at 10, 20 covers columns 10 to
    // 73 and rows 20 to 51 of the destination.
    CopyRect(destination, x, y, source, 0, 0, Surface_GetWidth(source), Surface_GetHeight(source));
}

GRAPHICS_BUILTIN(F_SurfaceCopyPart) {
    (void)result, (void)self, (void)other, (void)argc;
    int destination = -1, source = -1;
    if (!CopyEnds(args, &destination, &source)) return;
    const int32_t x = TWGI32(args, 1), y = TWGI32(args, 2);
    const int32_t sx = TWGI32(args, 4), sy = TWGI32(args, 5), w = TWGI32(args, 6), h = TWGI32(args, 7);
    CopyRect(destination, x, y, source, sx, sy, w, h);
}
