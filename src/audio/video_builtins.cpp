/*
 * Gives scripts their video functions and the surface that shows the picture. Apart from drawing,
 * the functions pass a call on to the player and return 0 or the player's value. Drawing copies
 * the player's converted frame into a script buffer, then writes that buffer to the texture of a
 * surface and returns the surface's id. Surface and buffer are kept between calls and made again
 * when the video's size changes. Once the player reports that no video is open, the next draw
 * frees both and returns an array of -1 values.
 */
#include "audio/video_builtins.h"

#include <cstdint>
#include <iterator>

#include "audio/video_player.h"
#include "core/console.h"
#include "gfx/gpu_textures.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "io/buffer.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/script_array.h"

namespace {

// Every row shares this signature. The two instance parameters stay unnamed because no video
// function looks at the calling instances.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

int g_surface = -1;
int g_buffer = -1;
// The video size the surface and buffer were made for; 0 until the player has reported a size,
// which makes the first real size count as a change.
int g_width = 0, g_height = 0;

double Arg(RValue* args, int argc) { return TWGR(Builtin_Arg(args, argc, 0), 0); }

BUILTIN(F_VideoOpen) {
    // A null string becomes an empty path, which the player refuses like a file it cannot find, so
    // the script sees no error value here.
    const char* path = TWGS(Builtin_Arg(args, argc, 0), 0);
    Video_Open(path ? path : "");
    Builtin_SetReal(result, 0);
}
BUILTIN(F_VideoClose) {
    (void)argc, (void)args;
    Video_Close();
    Builtin_SetReal(result, 0);
}
BUILTIN(F_VideoPause) {
    (void)argc, (void)args;
    Video_Pause();
    Builtin_SetReal(result, 0);
}
BUILTIN(F_VideoResume) {
    (void)argc, (void)args;
    Video_Resume();
    Builtin_SetReal(result, 0);
}
BUILTIN(F_VideoEnableLoop) {
    Video_EnableLoop(Arg(args, argc));
    Builtin_SetReal(result, 0);
}
BUILTIN(F_VideoSeekTo) {
    Video_SeekTo(Arg(args, argc));
    Builtin_SetReal(result, 0);
}
BUILTIN(F_VideoSetVolume) {
    Video_SetVolume(Arg(args, argc));
    Builtin_SetReal(result, 0);
}
// Makes a built-in without arguments that returns the player's number unchanged; the player's
// getters already answer for the case of no open video.
#define GETTER(name, call)                 \
    BUILTIN(name) {                        \
        (void)argc, (void)args;            \
        Builtin_SetReal(result, call());   \
    }
GETTER(F_VideoGetDuration, Video_GetDuration)
GETTER(F_VideoGetFormat, Video_GetFormat)
GETTER(F_VideoGetPosition, Video_GetPosition)
GETTER(F_VideoGetStatus, Video_GetStatus)
GETTER(F_VideoGetVolume, Video_GetVolume)
GETTER(F_VideoIsLooping, Video_IsLooping)

void FreeSurface() {
    // The script may have freed the surface itself, so the id is checked first. A surface on the
    // target stack is still being drawn to and is not freed here.
    if (g_surface >= 0 && Surface_Exists(g_surface) && !Surface_IsOnStack(g_surface)) {
        Surface_Free(g_surface, false);
        g_DebugConsole->Output("Surface Free\n");
    }
    g_surface = -1;
}

void FreeBuffer() {
    if (g_buffer >= 0) {
        if (IBuffer* b = Buffer_Get(g_buffer)) {
            // Gives back the use that MakeBuffer added before the buffer is freed.
            b->DropUse();
            Buffer_Free(g_buffer);
            g_DebugConsole->Output("Buffer delete\n");
        }
    }
    g_buffer = -1;
}

// A surface without a depth buffer: the renderer's setting is switched off for the creation.
int MakeSurface(int width, int height) {
    const bool depth = g_SurfaceDepthEnabled;
    g_SurfaceDepthEnabled = false;
    const int id = Surface_Create(width, height, -1);
    g_SurfaceDepthEnabled = depth;
    return id;
}

int MakeBuffer(int64_t bytes) {
    // The size is worked out in 64 bits but Buffer_Create takes an int, so zero, negative and
    // larger sizes give -1, which the rest of the code reads as no buffer.
    if (bytes <= 0 || bytes > INT32_MAX) return -1;
    const int id = Buffer_Create(static_cast<int>(bytes), 0, 1);
    // The draw target's buffer carries a use while it is held: buffer_delete refuses it.
    if (IBuffer* b = Buffer_Get(id)) b->AddUse();
    return id;
}

void SetNone(RValue& result) { RValue_SetRealArray(&result, {-1.0, -1.0, -1.0}); }

BUILTIN(F_VideoDraw) {
    (void)argc, (void)args;
    // With the size reset to 0 as well, the next video builds a new target even when it has the
    // same dimensions as the last one.
    if (Video_CheckPlayer() != 0) {
        FreeSurface();
        FreeBuffer();
        g_width = g_height = 0;
        return SetNone(result);
    }
    // Until the player knows a size, a 1x1 surface and its 4 bytes stand in, so a script gets a
    // valid surface id from its first draw.
    if (g_surface < 0 && g_buffer < 0) {
        g_surface = MakeSurface(1, 1);
        g_DebugConsole->Output("Surface Created!!! %d\n", g_surface);
        g_buffer = MakeBuffer(4);
        g_DebugConsole->Output("CreateBuffer!!! %d\n", g_buffer);
    }
    const int w = Video_GetWidth(), h = Video_GetHeight();
    if (w != 0 && h != 0 && (w != g_width || h != g_height)) {
        g_width = w;
        g_height = h;
        FreeSurface();
        FreeBuffer();
        g_surface = MakeSurface(w, h);
        g_DebugConsole->Output("Surface Created!!! %d; W: %d H: %d\n", g_surface, w, h);
        const int64_t bytes = int64_t{w} * h * 4;
        g_buffer = MakeBuffer(bytes);
        g_DebugConsole->Output("CreateBuffer!!! %d; size: %d\n", g_buffer, static_cast<int>(bytes));
    }
    const int tw = g_width > 0 ? g_width : 1, th = g_height > 0 ? g_height : 1;
    // A surface the script freed, or one that no longer has the frame's size, is made again.
    if (g_surface < 0 || !Surface_Exists(g_surface) || Surface_GetWidth(g_surface) != tw ||
        Surface_GetHeight(g_surface) != th) {
        g_surface = MakeSurface(tw, th);
    }
    IBuffer* buffer = g_buffer >= 0 ? Buffer_Get(g_buffer) : nullptr;
    if (!buffer || g_surface < 0 || !Video_CopyFrame(buffer->Data(), tw, th)) return SetNone(result);
    // The buffer's block goes up to the texture as it is when it is word-aligned.
    const uint8_t* bytes = buffer->Data();
    GRTexture* texture = Surface_GetRenderTexture(g_surface);
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(uint32_t) == 0) {
        GR_D3D_WritePixels(reinterpret_cast<const uint32_t*>(bytes), texture, 0, 0, tw, th);
    } else {
        // The texture write takes 32-bit words, so bytes that do not start on a word boundary are
        // first copied into storage that does.
        std::vector<uint32_t> words(static_cast<size_t>(tw) * static_cast<size_t>(th));
        std::memcpy(words.data(), bytes, words.size() * 4);
        GR_D3D_WritePixels(words.data(), texture, 0, 0, tw, th);
    }
    // The first element tells success (0) from no picture (-1); the second is the surface to draw.
    RValue_SetRealArray(&result, {0.0, static_cast<double>(g_surface), -1.0});
}

// Each row holds the script name, the function and its argument count.
const BuiltinEntry kVideoRows[] = {
    {"video_open", F_VideoOpen, 1},
    {"video_close", F_VideoClose, 0},
    {"video_pause", F_VideoPause, 0},
    {"video_resume", F_VideoResume, 0},
    {"video_enable_loop", F_VideoEnableLoop, 1},
    {"video_seek_to", F_VideoSeekTo, 1},
    {"video_set_volume", F_VideoSetVolume, 1},
    {"video_get_duration", F_VideoGetDuration, 0},
    {"video_get_format", F_VideoGetFormat, 0},
    {"video_get_position", F_VideoGetPosition, 0},
    {"video_get_status", F_VideoGetStatus, 0},
    {"video_get_volume", F_VideoGetVolume, 0},
    {"video_is_looping", F_VideoIsLooping, 0},
    {"video_draw", F_VideoDraw, 0},
};

}  // namespace

void Video_RegisterFunctions() { Builtin_RegisterTable(kVideoRows, static_cast<int>(std::size(kVideoRows))); }

int Video_RowCount() { return static_cast<int>(std::size(kVideoRows)); }

void VideoBuiltins_Shutdown() {
    // The ids are dropped without freeing anything, so no surface or buffer call is made at this
    // point of the shut-down.
    g_surface = g_buffer = -1;
    g_width = g_height = 0;
    Video_Shutdown();
}

int VideoDraw_Surface() { return g_surface; }
int VideoDraw_Buffer() { return g_buffer; }
