// Surfaces, the render-target stack, the texture copy and PNG files (see surfaces.h).
#include "gfx/surfaces.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "core/bitmap.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/camera_hooks.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/texture_registry.h"
#include "io/buffer.h"
#include "io/load_save_file.h"
#include "io/save_area.h"
#include "script/runtime_error.h"

// The "none" value is negative as an int, while new ids count up from 0, so the two do not meet.
int g_ApplicationSurface = kNoApplicationSurface;
AppSurfaceSettings g_AppSurfaceSettings;

namespace {

// Owns the records: they are deleted in RemoveRecord and Surface_FreeAll, and pointers from
// Surface_Find are borrowed until then.
std::unordered_map<int, Surface*> g_surfaces;
// Where the search for a free id starts. Freeing does not lower it, so a freed id is not handed
// out again by the next creation.
int g_nextId = 0;
// The surface id bound in each target slot, -1 for none. Slot 0 changes go through the stack;
// slots 1 to 3 are written directly.
int g_slots[4] = {-1, -1, -1, -1};
// The application surface's size is kept apart from its record because the two can differ: an
// emptied record holds 0 x 0 while 1 x 1 is reported.
int g_appWidth = -1, g_appHeight = -1;

// What a slot-0 set saves and the matching reset puts back.
struct StackEntry {
    IntRect viewport;
    ViewRect view;
    float viewMatrix[16];
    float projectionMatrix[16];
    // The two matrices above mean something only when this is true, that is when the camera gave
    // both its view and its matrices.
    bool hasCamera;
    bool projectionIs2D;
    // The four slots as they were before the set. A reset compares them with the current ones to
    // learn whether the back end has anything to undo.
    int slots[4];
};
StackEntry g_stack[kSurfaceStackSize];
int g_depth = 0;

bool IsApplication(int id) { return id == g_ApplicationSurface; }

// The render target of a surface, filed in the texture registry so that a script can name
// it by the surface's texture id. These two are the only places a surface's texture is made
// or freed.
bool CreateTargetTexture(Surface* s, int width, int height) {
    // A depth buffer only while surface depth is enabled ("surface_depth_disable").
    const unsigned flags = kCreateRenderTarget | (g_SurfaceDepthEnabled ? kCreateDepth : 0u);
    GRTexture* t = GR_D3D_CreateTexture(width, height, 0, flags, kGpuFormatRGBA8);
    if (!t) return false;
    // The registry frees the texture itself when it has no slot for it.
    const int id = Texture_Register(t, width, height);
    if (id < 0) return false;
    // Both fields are filled only after creation and registration succeeded, so a failure leaves
    // the record as it was.
    s->target = t;
    s->texture = id;
    return true;
}

// Frees the target and leaves the record without one; a second call finds no target and does
// nothing. The batch forgets the texture first, so that it keeps no pointer to freed memory.
void ReleaseTarget(Surface* s) {
    if (!s->target) return;
    GR_D3D_BatchForgetTexture(s->target);
    // Freed through the registry only while the id still leads to this very texture. If the slot
    // was emptied or given to another texture, freeing by id would hit the wrong one, so the
    // target is freed directly.
    if (Texture_GetHandle(s->texture) == s->target)
        Texture_Free(s->texture);
    else
        GR_D3D_FreeTexture(s->target);
    s->target = nullptr;
    s->texture = -1;
}

bool InCurrentSlots(int id) {
    for (int slot : g_slots)
        if (slot == id) return true;
    return false;
}

void RemoveRecord(int id) {
    auto it = g_surfaces.find(id);
    if (it == g_surfaces.end()) return;
    delete it->second;
    g_surfaces.erase(it);
}

// Steps 2 to 4 of a creation: a texture for the record, or the record removed.
int GiveTexture(Surface* s, int width, int height) {
    // Copied because RemoveRecord deletes s before the id is last needed.
    const int id = s->id;
    if (!CreateTargetTexture(s, width, height)) {
        if (IsApplication(id)) g_appWidth = g_appHeight = 1;
        RemoveRecord(id);
        return -1;
    }
    s->width = width;
    s->height = height;
    if (IsApplication(id)) g_appWidth = width, g_appHeight = height;
    return id;
}

}  // namespace

// A negative id asks for a new surface; any other id gives an existing record a new texture, and
// the result is -1 when there is no such record. The old texture of an existing record must have
// been released before, since the new target overwrites the pointer. If the texture cannot be
// made, the record is removed in both cases.
int Surface_Create(int width, int height, int id) {
    Surface* s = nullptr;
    if (id < 0) {
        // With g_nextId at 3 and surfaces 3 and 4 present, the new id is 5 and the next search
        // starts at 6.
        id = g_nextId;
        while (g_surfaces.count(id) && g_surfaces[id]) ++id;
        s = new Surface;
        s->id = id;
        g_nextId = id + 1;
        // Filed before the texture is made, because GiveTexture cleans up after a failure by
        // finding the record in the map.
        g_surfaces[id] = s;
    } else {
        s = Surface_Find(id);
        if (!s) return -1;
    }
    return GiveTexture(s, width, height);
}

int Surface_CreateApplication(int width, int height) {
    const int id = Surface_Create(width, height, -1);
    g_ApplicationSurface = id < 0 ? kNoApplicationSurface : id;
    // GiveTexture could not set this size: while it ran, g_ApplicationSurface did not yet name the
    // new id.
    if (id >= 0) g_appWidth = width, g_appHeight = height;
    return id;
}

bool Surface_Exists(int id) { return Surface_Find(id) != nullptr; }
int Surface_Count() { return static_cast<int>(g_surfaces.size()); }

Surface* Surface_Find(int id) {
    auto it = g_surfaces.find(id);
    return it == g_surfaces.end() ? nullptr : it->second;
}

// Works on a sorted list of pointers because the map has no order. The visitor must not free
// surfaces, as the list would still hold their records; surfaces it creates are not visited.
void Surface_ForEach(void (*visit)(const Surface& surface, void* context), void* context) {
    if (!visit) return;
    std::vector<const Surface*> all;
    all.reserve(g_surfaces.size());
    for (const auto& [id, surface] : g_surfaces)
        if (surface) all.push_back(surface);
    std::sort(all.begin(), all.end(), [](const Surface* a, const Surface* b) { return a->id < b->id; });
    for (const Surface* surface : all) visit(*surface, context);
}

int Surface_GetWidth(int id) {
    // Answered from the reported size without looking for a record, so this works for an
    // application surface whose texture is gone.
    if (IsApplication(id)) return g_appWidth;
    Surface* s = Surface_Find(id);
    return s ? s->width : -1;
}

int Surface_GetHeight(int id) {
    if (IsApplication(id)) return g_appHeight;
    Surface* s = Surface_Find(id);
    return s ? s->height : -1;
}

int Surface_GetTexture(int id) {
    Surface* s = Surface_Find(id);
    return s ? s->texture : -1;
}

GRTexture* Surface_GetRenderTexture(int id) {
    Surface* s = Surface_Find(id);
    return s ? s->target : nullptr;
}

// Takes the texture from a surface but keeps its record, which is returned (null when there is
// none). Callers flush the vertex batch first, so that draws already queued with this texture
// still reach their target.
Surface* Surface_ReleaseTexture(int id) {
    Surface* s = Surface_Find(id);
    if (!s) return nullptr;
    // A texture still bound as a target cannot be freed, so one stack level is popped first, which
    // puts the previous slots back.
    if (InCurrentSlots(id)) Surface_ResetTarget();
    ReleaseTarget(s);
    return s;
}

void Surface_Free(int id, bool force) {
    // Without force the application surface stays, and the caller is not told.
    if (IsApplication(id) && !force) return;
    GR_D3D_FlushVertices();
    Surface_ReleaseTexture(id);
    RemoveRecord(id);
}

namespace {
// The record without its texture, kept for a new one (the application surface reports 1 x 1).
Surface* EmptyRecord(int id) {
    GR_D3D_FlushVertices();
    Surface* s = Surface_ReleaseTexture(id);
    if (!s) return nullptr;
    s->texture = -1;
    s->width = s->height = 0;
    if (IsApplication(id)) g_appWidth = g_appHeight = 1;
    return s;
}
}  // namespace

// The id stays valid with texture -1 and size 0 x 0, ready for a new texture under the same id.
bool Surface_FreeTextureOnly(int id) { return EmptyRecord(id) != nullptr; }

void Surface_FreeAll() {
    // A game ended by an error raised while surfaces were targets (a view drawing into one, a
    // script between its set and reset) leaves the stack pushed, and the back end refuses to
    // free a texture it may still draw into: that refusal would end the shut-down with every
    // record after it left behind. Everything goes, so the targets are dropped whole, with no
    // view or camera put back.
    if (g_depth > 0) {
        // Pending vertices belong to the targets still bound, so they go out before those are
        // dropped. Flushing and binding need a device; resetting the target list and the state
        // here is done without one too.
        if (GR_D3D_Device()) GR_D3D_FlushVertices();
        GR_D3D_ResetTargets();
        if (GR_D3D_Device()) GR_D3D_BindRenderTargets();
        g_depth = 0;
        // With the slots empty, the loop below finds no surface in use and so pops nothing.
        std::fill(std::begin(g_slots), std::end(g_slots), -1);
    }
    for (auto& [id, s] : g_surfaces) {
        if (!s) continue;
        if (InCurrentSlots(id)) Surface_ResetTarget();
        ReleaseTarget(s);
    }
    // Deleted in a second pass, once the targets are gone, so that the first pass walks a map
    // whose records are all still there.
    for (auto& [id, s] : g_surfaces) delete s;
    g_surfaces.clear();
    g_ApplicationSurface = kNoApplicationSurface;
}

// Entries hold the slots from before each set, so the surface bound now is in none of them for
// that reason alone. After setting A and then B, A is found in the top entry and B only in
// g_slots, hence the last check.
bool Surface_IsOnStack(int id) {
    for (int d = g_depth - 1; d >= 0; --d)
        for (int slot : g_stack[d].slots)
            if (slot == id) return true;
    return InCurrentSlots(id);
}

bool Surface_Resize(int id, int width, int height) {
    // Stack entries name surfaces by id and hold a viewport made for the old size, so the texture
    // may not change under them.
    if (Surface_IsOnStack(id)) {
        Code_RuntimeError(
            "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface "
            "stack.");
        return false;
    }
    Surface* s = EmptyRecord(id);
    // The id survives a successful resize, but the old pixels do not. If the new texture cannot be
    // made, GiveTexture removes the record and the id stops existing.
    return s && GiveTexture(s, width, height) >= 0;
}

int Surface_GetTarget() { return g_slots[0]; }
int Surface_GetTargetExt(unsigned slot) { return slot < 4 ? g_slots[slot] : -1; }
int Surface_StackDepth() { return g_depth; }

// Binds a surface to a slot. Slot 0 also pushes an entry with the current viewport, view,
// projection and slots, to be undone by one Surface_ResetTarget; slots 1 to 3 push nothing and are
// put back by the reset that restores the whole set. State is changed only after the steps that
// can fail.
bool Surface_SetTarget(unsigned slot, int id) {
    if (slot > 3) return false;
    // Setting the surface that is already bound needs no back-end work, but in slot 0 it still
    // takes a stack entry, so that sets and resets stay paired.
    const bool changed = id != g_slots[slot];
    if (changed) {
        if (!GR_D3D_Device()) return false;
        // Vertices queued so far were meant for the old targets and must be drawn before the
        // switch.
        GR_D3D_FlushVertices();
    }
    Surface* s = Surface_Find(id);
    if (!s) {
        Code_RuntimeError("Trying to set a surface target that does not exist.");
        return false;
    }
    if (!s->target) return false;
    // Tested before the slot is looked at, so a full stack refuses slots 1 to 3 as well.
    if (g_depth >= kSurfaceStackSize) {
        Code_RuntimeError(
            "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (slot != 0) {
        if (!changed) return true;
        // The slot names the surface only once the back end took it.
        if (!GR_D3D_SetRenderTarget(slot, s->target)) return false;
        g_slots[slot] = id;
        return true;
    }
    StackEntry entry = {};
    entry.viewport = g_Viewport;
    entry.view = g_ViewArea;
    // In layers mode the active camera's own view replaces g_ViewArea in the entry. If one of the
    // hooks is missing or fails, hasCamera stays false and the reset leaves the matrices alone.
    const int camera = g_LayersMode ? Camera_Active() : -1;
    if (camera >= 0 && g_CameraHooks.getCameraView && g_CameraHooks.getCameraMatrices &&
        g_CameraHooks.getCameraView(camera, &entry.view.x, &entry.view.y, &entry.view.w, &entry.view.h,
                                    &entry.view.angle) &&
        g_CameraHooks.getCameraMatrices(camera, entry.viewMatrix, entry.projectionMatrix))
        entry.hasCamera = true;
    entry.projectionIs2D = g_ProjectionIs2D;
    // Taken before g_slots[0] changes below; the reset relies on these being the earlier targets.
    std::memcpy(entry.slots, g_slots, sizeof entry.slots);
    if (changed) {
        // The entry is filed only once the back end has its level and the target is bound,
        // so a failure leaves the stack as it was.
        if (!GR_D3D_PushTargetLevel()) {
            Code_RuntimeError(
                "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
            return false;
        }
        if (!GR_D3D_SetRenderTarget(0, s->target)) {
            // Takes back the level just pushed, keeping the back end's depth in step with the
            // stack.
            GR_D3D_PopTargetLevel();
            return false;
        }
    }
    // An unchanged set ends after this. Its entry equals the current slots, so a reset straight
    // after it pops no back-end level.
    g_stack[g_depth++] = entry;
    if (!changed) return true;
    // Drawing now covers the whole surface with one view unit per pixel: a 320 x 240 surface gets
    // the view (0, 0, 320, 240).
    GR_SetViewport(0, 0, s->width, s->height);
    const float w = static_cast<float>(s->width), h = static_cast<float>(s->height);
    if (g_LayersMode && g_CameraHooks.setDefaultCameraView)
        g_CameraHooks.setDefaultCameraView(0, 0, w, h, 0);
    else
        GR_SetViewArea2D(0, 0, w, h, 0);
    g_slots[0] = id;
    // The cull bounds were worked out for the previous view and would drop the wrong things.
    GR_InvalidateCullBounds();
    return true;
}

// Undoes the latest slot-0 set: back-end targets first, then the slots, then the view. With
// unchanged targets only the entry, the slots and the 2D flag are put back, since the set did not
// touch the view either.
bool Surface_ResetTarget() {
    if (g_depth < 1) {
        Code_RuntimeError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    // Refers into the static array, so it stays readable after g_depth drops; a push before the
    // last use would overwrite it.
    const StackEntry& entry = g_stack[g_depth - 1];
    const bool changed = std::memcmp(entry.slots, g_slots, sizeof g_slots) != 0;
    if (changed) {
        // Both failures here return before g_depth is lowered, so the entry stays on the stack.
        if (!GR_D3D_Device()) return false;
        GR_D3D_FlushVertices();
        if (!GR_D3D_PopTargetLevel()) return false;
    }
    --g_depth;
    std::memcpy(g_slots, entry.slots, sizeof g_slots);
    g_ProjectionIs2D = entry.projectionIs2D;
    const bool inGUI = g_CameraHooks.inGUI && g_CameraHooks.inGUI();
    // Back at the outermost level during GUI drawing, the GUI transform is applied afresh in place
    // of the saved viewport and view.
    if (inGUI && g_depth == 0) {
        if (changed && g_CameraHooks.applyGUITransform) g_CameraHooks.applyGUITransform();
    } else if (changed) {
        GR_SetViewport(entry.viewport.x, entry.viewport.y, entry.viewport.w, entry.viewport.h);
        const ViewRect& v = entry.view;
        if (g_LayersMode && g_CameraHooks.setupViewCamera) {
            const int camera = Camera_Active();
            g_CameraHooks.setupViewCamera(camera, v.x, v.y, v.w, v.h, v.angle);
            // Comes after setupViewCamera so that the saved matrices have the last word over those
            // set up from the view.
            if (camera >= 0 && entry.hasCamera && g_CameraHooks.setCameraMatricesAndApply)
                g_CameraHooks.setCameraMatricesAndApply(camera, entry.viewMatrix, entry.projectionMatrix);
        } else {
            GR_SetViewArea2D(v.x, v.y, v.w, v.h, v.angle);
        }
    }
    GR_InvalidateCullBounds();
    return true;
}

// Reads a rectangle that may reach past the surface; what lies outside comes back as zero bytes.
// Flushes first so that queued drawing is part of the result.
TBitmap* Surface_GetPixels(int id, int x, int y, int w, int h) {
    Surface* s = Surface_Find(id);
    if (!GR_D3D_Device() || !s || !s->target) return nullptr;
    GR_D3D_FlushVertices();
    if (w <= 0 || h <= 0) return nullptr;
    // Counted in 64 bits because 40000 x 40000 pixels at 4 bytes is 6.4 billion, beyond an int.
    // The limit below keeps the byte count in int range with 4096 to spare.
    const int64_t bytes = int64_t{w} * h * 4;
    if (bytes > INT_MAX - 4096) return nullptr;
    const int tw = s->target->width, th = s->target->height;
    uint32_t* block = nullptr;
    if (x >= 0 && y >= 0 && int64_t{x} + w <= tw && int64_t{y} + h <= th) {
        block = GR_D3D_ReadPixels(s->target, x, y, w, h);
    } else {
        g_ErrorConsole->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y,
                               w, h);
        block = static_cast<uint32_t*>(tw_malloc(static_cast<size_t>(bytes)));
        if (!block) return nullptr;
        std::memset(block, 0, static_cast<size_t>(bytes));
        const int x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
        // Clips the width to the part on the target. With tw = 100, x = -10 and w = 50 it is
        // min(100, 40) = 40; with x = 80 it is min(20, 50) = 20. A rectangle wholly outside gives
        // zero or less and is not read.
        const int64_t iw = std::min<int64_t>(tw - x0, int64_t{w} + (x < 0 ? x : 0));
        const int64_t ih = std::min<int64_t>(th - y0, int64_t{h} + (y < 0 ? y : 0));
        if (iw > 0 && ih > 0) {
            uint32_t* inside = GR_D3D_ReadPixels(s->target, x0, y0, static_cast<int>(iw), static_cast<int>(ih));
            // A failed read is not an error here: the zeroed block is returned as it is.
            if (inside) {
                // Source rows are packed iw wide, the block's rows w wide. With x = -10 and y =
                // -5, source row 0 lands in block row 5 from column 10 on.
                for (int64_t row = 0; row < ih; ++row)
                    std::memcpy(block + (row + y0 - y) * w + (x0 - x), inside + row * iw,
                                static_cast<size_t>(iw) * 4);
                tw_free(inside);
            }
        }
    }
    if (!block) return nullptr;
    TBitmap* bitmap = TBitmap::Create();
    bitmap->SetFormat(kBitmapFormat32Bit);
    bitmap->SetWidth(w);
    bitmap->SetHeight(h);
    // Copied line by line because the bitmap hands out the address of each line on its own. Giving
    // up frees both the bitmap and the block.
    for (int row = 0; row < h; ++row) {
        uint8_t* line = nullptr;
        if (!bitmap->Lock(row, &line, nullptr) || !line) {
            bitmap->Unlock();
            delete bitmap;
            tw_free(block);
            return nullptr;
        }
        std::memcpy(line, block + static_cast<int64_t>(row) * w, static_cast<size_t>(w) * 4);
        bitmap->Unlock();
    }
    tw_free(block);
    return bitmap;
}

// --- PNG files ---------------------------------------------------------------------------

namespace {

// A short write is raised as a libpng error, which jumps back to the setjmp of the running Stage
// instead of returning.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<LoadSaveFILE*>(png_get_io_ptr(png));
    if (LoadSave_fwrite(data, 1, static_cast<int>(length), file) != static_cast<int>(length)) png_error(png, "write");
}
void PngFlush(png_structp) {}
// Serves as both error and warning handler and drops the text. After an error it returns, and
// libpng then makes the jump itself.
void PngQuiet(png_structp, png_const_charp) {}

// One libpng stage under its own error text; false when libpng raised an error in it.
template <typename F>
bool Stage(png_structp png, const char* failure, F&& work) {
    // setjmp gives 0 when first called and non-zero when libpng jumps back here. Each stage sets
    // its own return point because the frame of an earlier one is gone. The work must not hold
    // objects with destructors, as the jump passes over them.
    if (setjmp(png_jmpbuf(png))) {
        g_ErrorConsole->Output("%s", failure);
        return false;
    }
    work();
    return true;
}

}  // namespace

bool write_png_file(const char* fileName, const uint8_t* pixels, int width, int height) {
    if (!fileName || !pixels || width < 1 || height < 1) return false;
    char path[2048];
    // The path itself is not used; this only turns away names for which the save area gives none.
    if (LoadSave_GetSavePath(path, sizeof path, fileName) != 0 || path[0] == '\0') return false;
    LoadSaveFILE* file = LoadSave_fopen(fileName, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngQuiet, PngQuiet);
    if (!png) {
        g_ErrorConsole->Output("[write_png_file] png_create_write_struct failed\n");
        LoadSave_fclose(file);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        g_ErrorConsole->Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        LoadSave_fclose(file);
        return false;
    }
    png_bytep* rows = static_cast<png_bytep*>(tw_malloc(sizeof(png_bytep) * static_cast<size_t>(height)));
    bool ok = rows != nullptr;
    if (ok) {
        for (int i = 0; i < height; ++i)
            rows[i] = const_cast<png_bytep>(pixels + static_cast<size_t>(i) * static_cast<size_t>(width) * 4);
        // The && chain stops at the first stage that fails, so libpng is not called again after an
        // error except to be destroyed.
        ok = Stage(png, "[write_png_file] Error during init_io\n",
                   [&] { png_set_write_fn(png, file, PngWrite, PngFlush); }) &&
             Stage(png, "[write_png_file] Error during writing header\n",
                   [&] {
                       png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                                    PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                                    PNG_FILTER_TYPE_DEFAULT);
                       png_write_info(png, info);
                   }) &&
             Stage(png, "[write_png_file] Error during writing bytes", [&] { png_write_image(png, rows); }) &&
             Stage(png, "[write_png_file] Error during end of write", [&] { png_write_end(png, nullptr); });
    }
    tw_free(rows);
    png_destroy_write_struct(&png, &info);
    // Nothing reaches the disk before the close: a failed save is a failed write.
    if (!LoadSave_fclose(file)) ok = false;
    return ok;
}

// --- the texture rectangle copy ------------------------------------------------------------

void GR_D3D_CopyTextureRect(GRTexture* destination, int x, int y, GRTexture* source, int sx, int sy, int w, int h) {
    if (!destination || !source || source->width < 1 || source->height < 1) return;
    GR_D3D_FlushVertices();
    float saved[3][16];
    for (int i = 0; i < 3; ++i) GR_D3D_GetMatrix(i, saved[i]);
    const IntRect viewport = g_Viewport;
    // One unit per destination pixel, so x, y, w and h can be used directly as vertex positions.
    GR_SetProjectionOrtho2D(0, 0, static_cast<float>(destination->width), static_cast<float>(destination->height), 0);
    // Six 4-byte values make the 24 bytes per vertex asked for below; the layout and that number
    // must change together.
    struct V {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    auto* v = static_cast<V*>(GR_D3D_AllocVertices(kPrimTriangleStrip, source, 24, 4));
    if (v) {
        // Pixels become texture fractions: with a source 256 wide, sx = 64 and w = 128 give u from
        // 0.25 to 0.75.
        const float iw = 1.0f / static_cast<float>(source->width), ih = 1.0f / static_cast<float>(source->height);
        const float u0 = static_cast<float>(sx) * iw, v0 = static_cast<float>(sy) * ih;
        const float u1 = static_cast<float>(sx + w) * iw, v1 = static_cast<float>(sy + h) * ih;
        const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
        const float x1 = static_cast<float>(x + w), y1 = static_cast<float>(y + h);
        // Strip order: top left, top right, bottom left, bottom right.
        v[0] = {u0, v0, 0xFFFFFFFFu, x0, y0, g_DrawDepth};
        v[1] = {u1, v0, 0xFFFFFFFFu, x1, y0, g_DrawDepth};
        v[2] = {u0, v1, 0xFFFFFFFFu, x0, y1, g_DrawDepth};
        v[3] = {u1, v1, 0xFFFFFFFFu, x1, y1, g_DrawDepth};
    }
    // Draws the quad while the pixel projection still holds; restoring the matrices first would
    // misplace it.
    GR_D3D_FlushVertices();
    GR_D3D_SetMatrices(saved[kMatrixWorld], saved[kMatrixView], saved[kMatrixProjection]);
    GR_InvalidateCullBounds();
    GR_D3D_SetViewport(viewport.x, viewport.y, viewport.w, viewport.h);
}

namespace {

// Script buffers reach surface pixels through io's table: io sits below the graphics core.
bool BufferSurfaceSize(int id, int* width, int* height) {
    const Surface* s = Surface_Find(id);
    if (!s) return false;
    *width = s->width;
    *height = s->height;
    return true;
}

// out must have room for width x height x 4 bytes, as BufferSurfaceSize reports them: 64 x 32
// needs 8192.
bool BufferSurfaceRead(int id, uint8_t* out) {
    const Surface* s = Surface_Find(id);
    if (!GR_D3D_Device() || !s || !s->target) return false;
    uint32_t* block = GR_D3D_ReadPixels(s->target, 0, 0, s->width, s->height);  // flushes the batch first
    if (!block) return false;
    std::memcpy(out, block, static_cast<size_t>(s->width) * static_cast<size_t>(s->height) * 4);
    tw_free(block);
    return true;
}

// Reads a whole surface's worth of bytes from pixels, so the caller checks the length against
// BufferSurfaceSize first.
bool BufferSurfaceWrite(int id, const uint8_t* pixels) {
    const Surface* s = Surface_Find(id);
    if (!GR_D3D_Device() || !s || !s->target) return false;
    // The buffer's bytes may sit at any offset: copied to words before the upload.
    std::vector<uint32_t> words(static_cast<size_t>(s->width) * static_cast<size_t>(s->height));
    std::memcpy(words.data(), pixels, words.size() * 4);
    GR_D3D_WritePixels(words.data(), s->target, 0, 0, s->width, s->height);
    return true;
}

// Static, because Buffer_SetSurfaceAccess is given its address and not a temporary.
const BufferSurfaceAccess kBufferSurfaces{BufferSurfaceSize, BufferSurfaceRead, BufferSurfaceWrite};

}  // namespace

void Surface_InstallBufferAccess(bool on) { Buffer_SetSurfaceAccess(on ? &kBufferSurfaces : nullptr); }
