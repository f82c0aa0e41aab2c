// The GL 3.3 core device (see gpu.h for its conventions).
#include "platform/gl_gpu.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <unordered_map>

#include "core/console.h"

namespace {

// The three arguments glTexImage2D needs: the storage format, then the layout and component type
// of the pixels handed in. Renderbuffers use the storage format alone.
struct GlFormat {
    GLenum internal, format, type;
};

// False leaves *out as it was. CreateTexture refuses what this refuses, so a texture that has a
// handle has a format known here.
bool MapFormat(int format, GlFormat* out) {
    switch (format) {
        case kGpuFormatRGBA8: *out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}; return true;
        case kGpuFormatR16F: *out = {GL_R16F, GL_RED, GL_HALF_FLOAT}; return true;
        case kGpuFormatR32F: *out = {GL_R32F, GL_RED, GL_FLOAT}; return true;
        case kGpuFormatRGB565: *out = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}; return true;
        default: return false;
    }
}

// Values outside the table, 0, 1, 12 and 13 among them, become GL_ZERO. The constant-colour
// factors read the blend colour, which Init sets to zeros: 14 therefore multiplies by 0 and 15 by
// 1.
GLenum MapBlend(int v) {
    switch (v) {
        case 2: return GL_ONE;
        case 3: return GL_SRC_COLOR;
        case 4: return GL_ONE_MINUS_SRC_COLOR;
        case 5: return GL_SRC_ALPHA;
        case 6: return GL_ONE_MINUS_SRC_ALPHA;
        case 7: return GL_DST_ALPHA;
        case 8: return GL_ONE_MINUS_DST_ALPHA;
        case 9: return GL_DST_COLOR;
        case 10: return GL_ONE_MINUS_DST_COLOR;
        case 11: return GL_SRC_ALPHA_SATURATE;
        case 14: return GL_CONSTANT_COLOR;
        case 15: return GL_ONE_MINUS_CONSTANT_COLOR;
        default: return GL_ZERO;
    }
}

// The table starts at 1, so 4 reads kFuncs[3], GL_LEQUAL. Values outside 1 to 7 let everything
// pass.
GLenum MapCompare(int v) {
    static const GLenum kFuncs[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL};
    return v >= 1 && v <= 7 ? kFuncs[v - 1] : GL_ALWAYS;
}

// The table starts at 2, so 4 reads kOps[2], GL_INCR. Values outside 2 to 8 leave the stencil
// value unchanged.
GLenum MapStencilOp(int v) {
    // 4 and 5 saturate, 7 and 8 wrap.
    static const GLenum kOps[] = {GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return v >= 2 && v <= 8 ? kOps[v - 2] : GL_KEEP;
}

// 1 reaches GL_POINTS through the default, as unknown values do. Draw tests for 1 itself, so an
// unknown value draws points without the tie nudge.
GLenum MapTopology(int t) {
    switch (t) {
        case 2: return GL_LINES;
        case 3: return GL_LINE_STRIP;
        case 4: return GL_TRIANGLES;
        case 5: return GL_TRIANGLE_STRIP;
        default: return GL_POINTS;
    }
}

// `texture` is single-sampled even when the target is multisampled: drawing then goes to
// msaaColour, and ResolveTexture copies the result into `texture`, where shaders can sample it. A
// copy of this struct copies names, not GL objects, so FreeTexture must run on one copy alone.
struct GlTexture {
    GpuTextureDesc desc;
    GLuint texture = 0;
    GLuint msaaColour = 0;  // renderbuffer drawn into when multisampled
    GLuint depth = 0;       // D24S8 renderbuffer
};

// The size given at creation bounds what mapping and updating may touch.
struct GlBuffer {
    GLuint buffer = 0;
    size_t size = 0;
};

// Uniform values belong to the GL program object and survive a switch to another program, so the
// last nudge is remembered per program and not once for the device.
struct GlProgram {
    GLuint program = 0;
    GLint nudgeLocation = -1;  // pw_rasterNudge
    float nudge[2] = {0, 0};   // the value the program holds
};

// A point whose window position falls exactly on pixel edges is a tie that GL leaves to the
// driver (llvmpipe lights the pixel below), while the engine places its points for the top-left
// rule (a point drawn at whole (x, y) is at (x + 1, y + 1) and names pixel (x, y)): points are
// moved this fraction of a pixel up and to the left, too little to change any position off the
// edges (a rectangle's far corner sits 0.01 past one). Lines keep their positions: their rows follow the rectangles they outline.
constexpr float kTieNudgePixels = 1.0f / 256.0f;

// The first error the debug output reported since the last TakeError.
thread_local uint32_t t_pendingError = 0;

// Runs inside the GL call that failed, because Init asks for synchronous output; the thread-local
// error is thus set on the thread that TakeError reads it from.
void GLAPIENTRY DebugMessage(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                             const GLchar* message, const void* user) {
    if (type != GL_DEBUG_TYPE_ERROR) return;
    // An id of 0 would read as no error at all, so a general code takes its place. Later errors
    // are dropped until TakeError clears the first.
    if (t_pendingError == 0) t_pendingError = id != 0 ? id : GL_INVALID_OPERATION;
}

// The buffer, layout and byte base the vertex attribute pointers were last given.
struct VertexSource {
    GpuHandle buffer = 0;  // 0: the pointers are unknown
    size_t base = 0;
    GpuVertexLayout layout;

    // Attributes are compared in order, so the same attributes listed differently do not match;
    // that costs a respecification and nothing more. Entries past the count are ignored.
    bool Matches(GpuHandle b, const GpuVertexLayout& l, size_t at) const {
        if (buffer == 0 || b != buffer || at != base || l.stride != layout.stride || l.count != layout.count)
            return false;
        for (int i = 0; i < l.count; ++i) {
            const GpuAttrib &x = l.attribs[i], &y = layout.attribs[i];
            if (x.location != y.location || x.components != y.components || x.kind != y.kind || x.offset != y.offset)
                return false;
        }
        return true;
    }
    // Call this right after the pointers were really given to GL, or Draw will trust pointers that
    // are not there. The layout is copied, so the caller's may go away.
    void Set(GpuHandle b, const GpuVertexLayout& l, size_t at) {
        buffer = b;
        layout = l;
        base = at;
    }
};

// Part of the GL state is mirrored in members so that Draw can skip calls. Methods that borrow the
// framebuffer binding end with RebindTargets, and those that borrow the texture binding of unit 0
// end with RebindStageZero; a new method must do the same, or the next draw lands in the wrong
// target or samples the wrong texture. Texture and buffer creation that fails on a GL error
// returns 0 and leaves the error pending for TakeError.
class GlDevice final : public IGpuDevice {
public:
    // Makes no GL calls; Init has to succeed before the device is used.
    GlDevice(std::unique_ptr<GlContextHost> host) : m_host(std::move(host)) {}

    // Needs a current GL context. It sets the state that later methods take for granted: the one
    // vertex array bound, samplers bound to their units, the scissor test on and byte-aligned
    // pixel rows.
    bool Init(int width, int height, bool forceNoClipControl, std::string* error) {
        if (epoxy_gl_version() < 33) {
            *error = "OpenGL 3.3 is not available";
            return false;
        }
        // glGetString can return null, from which a std::string must not be built, hence the
        // fallbacks to an empty string.
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        m_caps.renderer = renderer ? renderer : "";
        m_caps.vendor = vendor ? vendor : "";
        m_caps.version = version ? version : "";
        // A substring search, as the renderer string holds more than the bare name.
        for (const char* soft : {"llvmpipe", "softpipe", "swrast"})
            if (m_caps.renderer.find(soft) != std::string::npos) m_caps.software = true;
        GLint maxSize = 0, maxSamples = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
        // The driver's limit is rounded down to one of the listed sizes: 10000 gives 8192. Below
        // 4096 the answer is 2048.
        m_caps.maxTextureSize = 2048;
        for (int size : {16384, 8192, 4096})
            if (maxSize >= size) {
                m_caps.maxTextureSize = size;
                break;
            }
        // The sample count is its own bit in the mask: a limit of 8 sets 2, 4 and 8, which makes
        // 14.
        for (int s : {2, 4, 8, 16})
            if (s <= maxSamples) m_caps.msaaMask |= static_cast<uint32_t>(s);

        // Without debug output, errors are still found, but only through glGetError in TakeError.
        if (epoxy_has_gl_extension("GL_KHR_debug") || epoxy_gl_version() >= 43) {
            glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
            glEnable(GL_DEBUG_OUTPUT);
            glDebugMessageCallback(DebugMessage, nullptr);
        }
        m_caps.clipControl = !forceNoClipControl &&
                             (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"));
        // With clip control GL takes the engine's clip space as it is; without it CreateProgram
        // appends the conversion to the vertex shader. That conversion flips y, which mirrors each
        // triangle and reverses its winding, so the front face is the opposite one in the other
        // branch. Culling and the two stencil faces depend on this pairing.
        if (m_caps.clipControl) {
            glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
            glFrontFace(GL_CW);
        } else {
            glFrontFace(GL_CCW);
        }
        // GL's default alignment of 4 would expect padded rows: three RGB565 pixels take 6 bytes,
        // and GL would step 8.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // A core context draws only with a vertex array bound. This one stays bound for good,
        // which is why m_vertexSource and m_enabledAttribs can describe its state.
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
        glGenFramebuffers(1, &m_readFbo);
        glGenFramebuffers(1, &m_backFbo);
        glGenTextures(1, &m_backTexture);
        glGenSamplers(kGpuTextureUnits, m_samplers);
        // A bound sampler object overrides the filter and wrap settings of the texture, so
        // CreateTexture sets none of those. The default description holds until SetSampler is
        // called.
        for (int i = 0; i < kGpuTextureUnits; ++i) {
            glBindSampler(i, m_samplers[i]);
            SetSampler(i, GpuSamplerDesc{});
        }
        // The two stage rows lie next to each other in memory, so one call fills both.
        glGenBuffers(2 * kGpuUniformSlots, &m_uniforms[0][0]);
        // Flat inputs take the first vertex's value, as Direct3D does.
        glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        // Stays on from here; code that must reach past the viewport turns it off and on again.
        glEnable(GL_SCISSOR_TEST);
        glBlendColor(0, 0, 0, 0);
        if (!ResizeBackBuffer(width, height)) {
            *error = "the back buffer cannot be made";
            return false;
        }
        SetTargets(nullptr, 0);
        // Drops errors raised during setup, so that the first check by a caller does not report
        // them.
        TakeError();
        return true;
    }

    // m_host is a member and so is destroyed after this body, which keeps it alive while the GL
    // objects are deleted.
    ~GlDevice() override {
        for (auto& [h, t] : m_textures) FreeTexture(t);
        for (auto& [h, b] : m_buffers) glDeleteBuffers(1, &b.buffer);
        for (auto& [h, p] : m_programs) glDeleteProgram(p.program);
        for (auto& [h, b] : m_uniformBuffers) glDeleteBuffers(1, &b.buffer);
        glDeleteBuffers(2 * kGpuUniformSlots, &m_uniforms[0][0]);
        glDeleteSamplers(kGpuTextureUnits, m_samplers);
        glDeleteTextures(1, &m_backTexture);
        GLuint fbos[] = {m_readFbo, m_backFbo};
        glDeleteFramebuffers(2, fbos);
        for (const TargetFbo& f : m_targetFbos) glDeleteFramebuffers(1, &f.fbo);
        glDeleteVertexArrays(1, &m_vao);
    }

    const GpuCaps& Caps() const override { return m_caps; }

    // Returns the first error since the last call and clears it, or 0 when there was none. An
    // error noted by the debug callback wins over what glGetError holds. A lost context also marks
    // the device lost, and nothing in the device clears that mark.
    uint32_t TakeError() override {
        uint32_t e = t_pendingError;
        t_pendingError = 0;
        // Drain the queue so the next check starts clean; the first error is the one kept.
        for (GLenum g = glGetError(); g != GL_NO_ERROR; g = glGetError())
            if (e == 0) e = g;
        if (e == GL_CONTEXT_LOST) {
            m_lost = true;
            return kGpuDeviceRemoved;
        }
        return e;
    }
    bool IsLost() override { return m_lost; }
    // Sets the flag alone; the GL context is untouched, and RemovedReason then falls to its
    // default answer unless GL reports a reset.
    void ForceLost() override { m_lost = true; }
    // The reset status can be asked for only from GL 4.5 on or with the robustness extension,
    // hence the general answer without them. The same answer covers a context that reports no
    // reset.
    uint32_t RemovedReason() override {
        if (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_KHR_robustness")) return kGpuDeviceRemoved;
        switch (glGetGraphicsResetStatus()) {
            case GL_GUILTY_CONTEXT_RESET: return kGpuDeviceHung;
            case GL_INNOCENT_CONTEXT_RESET: return kGpuDeviceReset;
            case GL_UNKNOWN_CONTEXT_RESET: return kGpuDriverInternalError;
            default: return kGpuDeviceRemoved;
        }
    }

    // Gives the same texture new storage, so the old picture is gone. Sizes below 1 are raised to
    // 1, as a window of no size still needs a complete framebuffer. The new size is recorded even
    // when the result is false.
    bool ResizeBackBuffer(int width, int height) override {
        if (width < 1) width = 1;
        if (height < 1) height = 1;
        glBindTexture(GL_TEXTURE_2D, m_backTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // One level exists; with GL's default maximum level the texture would be incomplete for
        // mipmapped filters.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        RebindStageZero();
        glBindFramebuffer(GL_FRAMEBUFFER, m_backFbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_backTexture, 0);
        bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        m_backWidth = width;
        m_backHeight = height;
        RebindTargets();
        return ok;
    }
    void BackBufferSize(int* width, int* height) override {
        *width = m_backWidth;
        *height = m_backHeight;
    }

    // The interval is remembered even if the host refuses it, so Present does not ask for the same
    // one on every frame.
    bool SetSwapInterval(int interval) override {
        m_interval = interval;
        return m_host->SetSwapInterval(interval);
    }

    // Copies the back buffer to the window's framebuffer, stretching it with nearest filtering
    // when the sizes differ, and swaps. The targets set before are bound again at the end, so
    // drawing can go on where it was.
    bool Present(int interval) override {
        if (interval != m_interval) SetSwapInterval(interval);
        int w = 0, h = 0;
        m_host->DrawableSize(&w, &h);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_backFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // The scissor also clips blits; left on, it would cut the picture to the last viewport.
        glDisable(GL_SCISSOR_TEST);
        // Memory row 0 is the top of the picture; the window's row 0 is its bottom.
        glBlitFramebuffer(0, 0, m_backWidth, m_backHeight, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glEnable(GL_SCISSOR_TEST);
        m_host->SwapWindow();
        RebindTargets();
        return true;
    }

    int64_t WaitForVBlank() override { return -1; }

    // Returns 0 for an unknown format, for a size or level count below 1 and for a GL error. The
    // storage is allocated but not filled, so the contents are undefined until something is
    // uploaded or drawn.
    GpuHandle CreateTexture(const GpuTextureDesc& desc) override {
        GlFormat f;
        if (!MapFormat(desc.format, &f) || desc.width < 1 || desc.height < 1 || desc.levels < 1) return 0;
        GlTexture t;
        t.desc = desc;
        glGenTextures(1, &t.texture);
        glBindTexture(GL_TEXTURE_2D, t.texture);
        int w = desc.width, h = desc.height;
        // Each side halves down to 1 on its own: 8x2 with four levels gives 8x2, 4x1, 2x1 and 1x1.
        for (int level = 0; level < desc.levels; ++level) {
            glTexImage2D(GL_TEXTURE_2D, level, f.internal, w, h, 0, f.format, f.type, nullptr);
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        // Tells GL where the chain ends. Without it a chain that stops before 1x1 would be
        // incomplete and could not be sampled with mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, desc.levels - 1);
        RebindStageZero();
        if (desc.renderTarget) {
            if (desc.samples > 1) {
                glGenRenderbuffers(1, &t.msaaColour);
                glBindRenderbuffer(GL_RENDERBUFFER, t.msaaColour);
                glRenderbufferStorageMultisample(GL_RENDERBUFFER, desc.samples, f.internal, desc.width, desc.height);
            }
            // The depth buffer takes the sample count of the colour storage, as a framebuffer that
            // mixes counts is incomplete.
            if (desc.depth) {
                glGenRenderbuffers(1, &t.depth);
                glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
                if (desc.samples > 1)
                    glRenderbufferStorageMultisample(GL_RENDERBUFFER, desc.samples, GL_DEPTH24_STENCIL8, desc.width,
                                                     desc.height);
                else
                    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, desc.width, desc.height);
            }
            glBindRenderbuffer(GL_RENDERBUFFER, 0);
        }
        // The error is taken to see whether the allocation worked and put back after the clean-up,
        // so the caller can still read why 0 came back.
        if (uint32_t e = TakeError()) {
            FreeTexture(t);
            t_pendingError = e;
            return 0;
        }
        // Counting up before use keeps 0 free to mean none. The counter is shared by textures,
        // buffers and programs and not wound back, so a handle of one kind is not found in the map
        // of another, and a stale one does not come to name a newer object.
        GpuHandle h2 = ++m_nextHandle;
        m_textures.emplace(h2, t);
        return h2;
    }

    // Takes the texture out of the units, the bound targets and the cached framebuffers before
    // deleting it. An unknown handle does nothing.
    void DestroyTexture(GpuHandle handle) override {
        auto it = m_textures.find(handle);
        if (it == m_textures.end()) return;
        for (int i = 0; i < kGpuTextureUnits; ++i)
            if (m_stageTextures[i] == handle) SetTexture(i, 0);
        bool bound = m_depthOwner == handle;
        for (GpuHandle& c : m_colour)
            if (c == handle) {
                c = 0;
                bound = true;
            }
        if (m_depthOwner == handle) m_depthOwner = 0;
        // GL does not detach a deleted texture from framebuffers that are not bound; a cached one
        // would keep its storage alive.
        ForgetTargetFbos(handle);
        FreeTexture(it->second);
        m_textures.erase(it);
        // If the texture was a target, the bound framebuffer has just been deleted. The rebind
        // uses the targets that remain, or the back buffer when none do.
        if (bound) RebindTargets();
    }

    // Replaces a rectangle of one level from rows that lie rowBytes apart; the pixels must be in
    // the texture's own format.
    bool UploadTexture(GpuHandle handle, int level, int x, int y, int w, int h, const void* data,
                       int rowBytes) override {
        GlTexture* t = Find(handle);
        GlFormat f;
        if (!t || !MapFormat(t->desc.format, &f) || w < 1 || h < 1) return false;
        int bpp = Gpu_BytesPerPixel(t->desc.format);
        // GL counts the row length in pixels: 1024 bytes of RGBA8 are 256 pixels, so rowBytes
        // should be a multiple of the pixel size. The division cannot be by zero, because the
        // formats MapFormat accepts all have a size in Gpu_BytesPerPixel.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowBytes / bpp);
        glBindTexture(GL_TEXTURE_2D, t->texture);
        glTexSubImage2D(GL_TEXTURE_2D, level, x, y, w, h, f.format, f.type, data);
        RebindStageZero();
        // The row length is context state and would apply to later uploads; 0 means that rows are
        // as long as the upload is wide.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return true;
    }

    // Whatever the texture's format, `out` receives four RGBA bytes per pixel in rows without
    // padding, so it must hold w * h * 4 bytes.
    bool ReadTexture(GpuHandle handle, int x, int y, int w, int h, void* out) override {
        GlTexture* t = Find(handle);
        if (!t) return false;
        // Pixels drawn with multisampling are not in the texture until it is resolved. This comes
        // before m_readFbo is bound below, since resolving changes the framebuffer bindings.
        if (t->msaaColour) ResolveTexture(handle);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
        // Detached so that the helper framebuffer does not hold on to the texture after it is
        // destroyed.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        RebindTargets();
        return true;
    }

    // Fills `out` in the same layout as ReadTexture. As memory row 0 is the top of the picture, y
    // counts down from the top.
    bool ReadBackBuffer(int x, int y, int w, int h, void* out) override {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_backFbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
        RebindTargets();
        return true;
    }

    // Averages the samples of the renderbuffer into level 0 of the texture; smaller levels keep
    // what they had. A texture that is not multisampled needs no resolve and returns at once.
    void ResolveTexture(GpuHandle handle) override {
        GlTexture* t = Find(handle);
        if (!t || !t->msaaColour) return;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t->msaaColour);
        // A blit needs separate source and destination framebuffers. m_readFbo is the source, so a
        // short-lived one serves as the destination.
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
        glDisable(GL_SCISSOR_TEST);
        // The two rectangles are equal because GL refuses to scale while it resolves samples.
        glBlitFramebuffer(0, 0, t->desc.width, t->desc.height, 0, 0, t->desc.width, t->desc.height,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glEnable(GL_SCISSOR_TEST);
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        RebindTargets();
    }

    // A null array means no colour targets; with no depth owner either, drawing goes to the back
    // buffer, as Init arranges. A depth owner alone counts as a set of targets of its own.
    void SetTargets(const GpuHandle colour[kGpuColourTargets], GpuHandle depthOwner) override {
        for (int i = 0; i < kGpuColourTargets; ++i) m_colour[i] = colour ? colour[i] : 0;
        m_depthOwner = depthOwner;
        RebindTargets();
    }

    // Clears the whole target, whatever the viewport, which is why the scissor is off meanwhile.
    void Clear(bool colour, const float rgba[4], bool depthStencil, float depth, int stencil) override {
        glDisable(GL_SCISSOR_TEST);
        if (colour) ClearColour(rgba);
        if (depthStencil && HasDepth()) {
            // Clears obey the write masks: with depth writes switched off, this clear would change
            // nothing. The masks are opened for it and then put back from the last
            // SetDepthStencil.
            glDepthMask(GL_TRUE);
            glStencilMask(0xFF);
            glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
            glDepthMask(m_depthStencil.depthWrite ? GL_TRUE : GL_FALSE);
            glStencilMask(m_depthStencil.writeMask);
        }
        glEnable(GL_SCISSOR_TEST);
    }

    // The scissor rectangle is always the viewport's.
    void ClearViewport(bool colour, const float rgba[4], bool depth, float depthValue) override {
        if (colour) ClearColour(rgba);
        if (depth && HasDepth()) {
            glDepthMask(GL_TRUE);
            // Clears depth alone and leaves the stencil values as they were, unlike Clear.
            glClearBufferfv(GL_DEPTH, 0, &depthValue);
            glDepthMask(m_depthStencil.depthWrite ? GL_TRUE : GL_FALSE);
        }
    }

    // The colour mask is opened first, as it would hold back channels of the clear, and
    // ApplyWriteMask then restores the one from SetBlend. Scissoring is left to the caller. Each
    // bound slot is cleared by its own call because glClearBufferfv works on one draw buffer at a
    // time.
    void ClearColour(const float rgba[4]) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (m_usingBack) {
            glClearBufferfv(GL_COLOR, 0, rgba);
        } else {
            for (int i = 0; i < kGpuColourTargets; ++i)
                if (m_colour[i]) glClearBufferfv(GL_COLOR, i, rgba);
        }
        ApplyWriteMask();
    }
    // The back buffer has no depth storage, and an owner may have been made without any; depth
    // clears are skipped in both cases.
    bool HasDepth() {
        const GlTexture* owner = m_usingBack || !m_depthOwner ? nullptr : Find(m_depthOwner);
        return owner && owner->depth;
    }

    // Moves the scissor along with the viewport, which ClearViewport relies on. The size is kept
    // for SetTieNudge, which turns pixels into clip units.
    void SetViewport(int x, int y, int w, int h) override {
        m_viewportWidth = w;
        m_viewportHeight = h;
        glViewport(x, y, w, h);
        glScissor(x, y, w, h);
    }

    // The description is kept because ClearColour has to restore its write mask, which applies
    // even with blending off.
    void SetBlend(const GpuBlendDesc& d) override {
        m_blend = d;
        if (d.enable) glEnable(GL_BLEND);
        else glDisable(GL_BLEND);
        glBlendFuncSeparate(MapBlend(d.src), MapBlend(d.dst), MapBlend(d.srcAlpha), MapBlend(d.dstAlpha));
        glBlendEquation(GL_FUNC_ADD);
        ApplyWriteMask();
    }

    // The description is kept so that the clears can restore the masks. GL writes no depth while
    // the depth test is off, so depthWrite matters to draws only together with depthEnable.
    void SetDepthStencil(const GpuDepthStencilDesc& d, int ref) override {
        m_depthStencil = d;
        if (d.depthEnable) glEnable(GL_DEPTH_TEST);
        else glDisable(GL_DEPTH_TEST);
        glDepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
        glDepthFunc(MapCompare(d.depthFunc));
        if (d.stencilEnable) glEnable(GL_STENCIL_TEST);
        else glDisable(GL_STENCIL_TEST);
        // GL's front face is the one the conventions make front, so the faces map directly.
        glStencilFuncSeparate(GL_FRONT, MapCompare(d.front.func), ref, d.readMask);
        glStencilFuncSeparate(GL_BACK, MapCompare(d.back.func), ref, d.readMask);
        glStencilOpSeparate(GL_FRONT, MapStencilOp(d.front.fail), MapStencilOp(d.front.depthFail),
                            MapStencilOp(d.front.pass));
        glStencilOpSeparate(GL_BACK, MapStencilOp(d.back.fail), MapStencilOp(d.back.depthFail),
                            MapStencilOp(d.back.pass));
        glStencilMask(d.writeMask);
    }

    // 1 culls front faces and 2 back faces; other values cull nothing. Which winding counts as
    // front was settled in Init.
    void SetRaster(const GpuRasterDesc& d) override {
        glPolygonMode(GL_FRONT_AND_BACK, d.wireframe ? GL_LINE : GL_FILL);
        if (d.cull == 1 || d.cull == 2) {
            glEnable(GL_CULL_FACE);
            glCullFace(d.cull == 1 ? GL_FRONT : GL_BACK);
        } else {
            glDisable(GL_CULL_FACE);
        }
    }

    // Changes the sampler object that Init bound to this unit, so it holds for whichever texture
    // is bound there.
    void SetSampler(int stage, const GpuSamplerDesc& d) override {
        if (stage < 0 || stage >= kGpuTextureUnits) return;
        GLuint s = m_samplers[stage];
        // Anisotropic filtering overrides the separate choices: magnification is linear and
        // minification linear within and between levels.
        GLenum mag = d.magLinear || d.anisotropic ? GL_LINEAR : GL_NEAREST;
        GLenum min;
        if (d.anisotropic) min = GL_LINEAR_MIPMAP_LINEAR;
        else if (d.minLinear) min = d.mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
        else min = d.mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
        glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, mag);
        glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, min);
        glSamplerParameteri(s, GL_TEXTURE_WRAP_S, d.clampU ? GL_CLAMP_TO_EDGE : GL_REPEAT);
        glSamplerParameteri(s, GL_TEXTURE_WRAP_T, d.clampV ? GL_CLAMP_TO_EDGE : GL_REPEAT);
        glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.minLod);
        glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, d.maxLod);
        glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.lodBias);
        // GL refuses an anisotropy below 1, so 1 is sent when the filter is off or the asked value
        // is smaller. That also takes back a higher value set earlier.
        if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") || epoxy_gl_version() >= 46)
            glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                                static_cast<float>(d.anisotropic && d.maxAnisotropy > 1 ? d.maxAnisotropy : 1));
    }

    // Work on a texture binds it to unit 0; what stage 0 holds is bound again afterwards, as the
    // state cache above skips binding a texture it believes is still there.
    void RebindStageZero() {
        // Relies on unit 0 being the active one, which SetTexture sees to.
        GlTexture* t = m_stageTextures[0] ? Find(m_stageTextures[0]) : nullptr;
        glBindTexture(GL_TEXTURE_2D, t ? t->texture : 0);
    }

    // An unknown handle empties the unit. The active unit goes back to 0, because the texture
    // methods bind without choosing a unit first.
    void SetTexture(int stage, GpuHandle handle) override {
        if (stage < 0 || stage >= kGpuTextureUnits) return;
        GlTexture* t = Find(handle);
        m_stageTextures[stage] = t ? handle : 0;
        glActiveTexture(GL_TEXTURE0 + stage);
        glBindTexture(GL_TEXTURE_2D, t ? t->texture : 0);
        glActiveTexture(GL_TEXTURE0);
    }

    // Gives the buffer new storage on each call, so draws already issued keep the values they were
    // given.
    void SetUniforms(GpuStage stage, int slot, const void* data, size_t bytes) override {
        if (slot < 0 || slot >= kGpuUniformSlots) return;
        GLuint b = m_uniforms[static_cast<int>(stage)][slot];
        glBindBuffer(GL_UNIFORM_BUFFER, b);
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
        // Vertex blocks take the binding points from 0 on and pixel blocks those from
        // kGpuUniformSlots on, so pixel slot 2 is point kGpuUniformSlots + 2. CreateProgram
        // assigns blocks to the same points; the two formulas must stay alike.
        glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(static_cast<int>(stage) * kGpuUniformSlots + slot), b);
    }

    // Starts filled with zeros, so a shader that reads it before the first update gets 0 rather
    // than undefined values.
    GpuHandle CreateUniformBuffer(size_t bytes) override {
        GlBuffer b;
        b.size = bytes;
        glGenBuffers(1, &b.buffer);
        glBindBuffer(GL_UNIFORM_BUFFER, b.buffer);
        std::vector<uint8_t> zeros(bytes, 0);
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(bytes), zeros.data(), GL_DYNAMIC_DRAW);
        if (uint32_t e = TakeError()) {
            glDeleteBuffers(1, &b.buffer);
            t_pendingError = e;
            return 0;
        }
        GpuHandle h = ++m_nextHandle;
        m_uniformBuffers.emplace(h, b);
        return h;
    }

    // Writes from the start of the buffer. Bytes beyond its size are ignored, and a shorter update
    // leaves the tail as it was.
    bool UpdateUniformBuffer(GpuHandle handle, const void* data, size_t bytes) override {
        auto it = m_uniformBuffers.find(handle);
        if (it == m_uniformBuffers.end()) return false;
        glBindBuffer(GL_UNIFORM_BUFFER, it->second.buffer);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bytes < it->second.size ? bytes : it->second.size),
                        data);
        return true;
    }

    // Takes over the binding point SetUniforms uses for the same stage and slot; whichever ran
    // last supplies the values. An unknown handle leaves the old binding in place.
    void BindUniformBuffer(GpuStage stage, int slot, GpuHandle handle) override {
        auto it = m_uniformBuffers.find(handle);
        if (slot < 0 || slot >= kGpuUniformSlots || it == m_uniformBuffers.end()) return;
        glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(static_cast<int>(stage) * kGpuUniformSlots + slot),
                         it->second.buffer);
    }

    // GL also clears the binding points that held the buffer, so a slot needs a new buffer before
    // the next draw that reads it.
    void DestroyUniformBuffer(GpuHandle handle) override {
        auto it = m_uniformBuffers.find(handle);
        if (it == m_uniformBuffers.end()) return;
        glDeleteBuffers(1, &it->second.buffer);
        m_uniformBuffers.erase(it);
    }

    // The contents are undefined until written. `dynamic` is a usage hint to the driver and does
    // not limit what may be done with the buffer.
    GpuHandle CreateVertexBuffer(size_t bytes, bool dynamic) override {
        GlBuffer b;
        b.size = bytes;
        glGenBuffers(1, &b.buffer);
        glBindBuffer(GL_ARRAY_BUFFER, b.buffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
        if (uint32_t e = TakeError()) {
            glDeleteBuffers(1, &b.buffer);
            t_pendingError = e;
            return 0;
        }
        GpuHandle h = ++m_nextHandle;
        m_buffers.emplace(h, b);
        return h;
    }

    void DestroyVertexBuffer(GpuHandle handle) override {
        auto it = m_buffers.find(handle);
        if (it == m_buffers.end()) return;
        glDeleteBuffers(1, &it->second.buffer);
        m_buffers.erase(it);
        // Deleting the buffer also detaches it from the bound vertex array, so the remembered
        // pointers no longer hold.
        if (m_vertexSource.buffer == handle) m_vertexSource = VertexSource{};
    }

    // Returns null for an unknown handle or a range past the end: in a buffer of 4096 bytes, 100
    // bytes at 4000 are refused. A discard keeps the buffer's GL name, so attribute pointers
    // already set stay good.
    void* MapVertexBuffer(GpuHandle handle, size_t offset, size_t bytes, bool discard) override {
        auto it = m_buffers.find(handle);
        if (it == m_buffers.end() || offset + bytes > it->second.size) return nullptr;
        glBindBuffer(GL_ARRAY_BUFFER, it->second.buffer);
        // A discard orphans the old storage (draws still reading it keep it) and maps the
        // new one without waiting.
        if (discard)
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(it->second.size), nullptr, GL_STREAM_DRAW);
        // Unsynchronized means GL does not wait for draws still reading the buffer. Without a
        // discard, the caller must write only to bytes that no unfinished draw uses.
        GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
        return glMapBufferRange(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), access);
    }

    // Must follow the mapping before the buffer is drawn from, as GL refuses to draw from a buffer
    // that is still mapped this way.
    void UnmapVertexBuffer(GpuHandle handle) override {
        auto it = m_buffers.find(handle);
        if (it == m_buffers.end()) return;
        glBindBuffer(GL_ARRAY_BUFFER, it->second.buffer);
        glUnmapBuffer(GL_ARRAY_BUFFER);
    }

    // Unlike unsynchronized mapping, this keeps GL's order: draws issued earlier still see the old
    // bytes. Data past the buffer's size is ignored.
    bool UpdateVertexBuffer(GpuHandle handle, const void* data, size_t bytes) override {
        auto it = m_buffers.find(handle);
        if (it == m_buffers.end()) return false;
        glBindBuffer(GL_ARRAY_BUFFER, it->second.buffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes < it->second.size ? bytes : it->second.size),
                        data);
        return true;
    }

    // Builds the two sources around the given code, compiles and links them, then fixes the block
    // bindings and sampler units once, so Draw need not touch them. Returns 0 on failure, with the
    // log in `error` and the stage in `failedStage`; both may be null.
    GpuHandle CreateProgram(const char* vs, const char* ps, const GpuProgramBlocks& blocks, std::string* error,
                            GpuStage* failedStage) override {
        // The engine's vertex programs write gl_Position in pw_main; the ending below turns
        // the engine's clip space into GL's when clip control is missing.
        std::string head = "#version " + std::to_string(blocks.glslVersion >= 330 ? blocks.glslVersion : 330) + " core\n";
        // Extension lines have to come right after the version line, before any other code, so
        // they go into the head that both shaders share.
        if (blocks.extensions) head += blocks.extensions;
        std::string vertex = head + "uniform vec2 pw_rasterNudge;\n";
        vertex += vs;
        // The nudge is multiplied by w because GL divides by w afterwards; the shift on screen is
        // then the same at every depth.
        vertex += "\nvoid main() {\n    pw_main();\n    gl_Position.xy += pw_rasterNudge * gl_Position.w;\n";
        // Depth goes from the range 0 to w to GL's -w to w: z = 0 becomes -w, z = w/2 becomes 0
        // and z = w stays w.
        if (!m_caps.clipControl)
            vertex += "    gl_Position.y = -gl_Position.y;\n    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n";
        vertex += "}\n";
        std::string pixel = head;
        pixel += ps;
        GLuint v = Compile(GL_VERTEX_SHADER, vertex.c_str(), error);
        // The pixel shader is compiled only if the vertex shader was, so `error` keeps the log of
        // the stage that failed first.
        GLuint f = v ? Compile(GL_FRAGMENT_SHADER, pixel.c_str(), error) : 0;
        if (!v || !f) {
            if (v) glDeleteShader(v);
            if (failedStage) *failedStage = v ? GpuStage::Pixel : GpuStage::Vertex;
            return 0;
        }
        GLuint p = glCreateProgram();
        glAttachShader(p, v);
        glAttachShader(p, f);
        glLinkProgram(p);
        // GL keeps an attached shader until its program is deleted, so the shaders can be given up
        // here and need no record.
        glDeleteShader(v);
        glDeleteShader(f);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            glGetProgramInfoLog(p, sizeof log, nullptr, log);
            if (error) *error = log;
            // A link failure concerns both shaders together; it is reported under the pixel stage.
            if (failedStage) *failedStage = GpuStage::Pixel;
            glDeleteProgram(p);
            return 0;
        }
        for (int slot = 0; slot < kGpuUniformSlots; ++slot) {
            BindBlock(p, blocks.vertex[slot], slot);
            BindBlock(p, blocks.pixel[slot], kGpuUniformSlots + slot);
        }
        // glUniform calls act on the program in use, so the new one is made current for the
        // set-up. Afterwards the one recorded in m_program is restored, or Draw would skip a
        // switch it needs.
        glUseProgram(p);
        for (int i = 0; i < kGpuTextureUnits; ++i) {
            if (!blocks.samplers[i]) continue;
            // A sampler the linker dropped as unused has no location and is passed over.
            GLint loc = glGetUniformLocation(p, blocks.samplers[i]);
            if (loc >= 0) glUniform1i(loc, i);
        }
        GlProgram record{p};
        record.nudgeLocation = glGetUniformLocation(p, "pw_rasterNudge");
        if (record.nudgeLocation >= 0) glUniform2f(record.nudgeLocation, 0.0f, 0.0f);
        glUseProgram(m_program);
        TakeError();
        GpuHandle h = ++m_nextHandle;
        m_programs.emplace(h, record);
        return h;
    }

    // A program in use is merely marked for deletion, so it is released first. m_program is
    // cleared too: GL may give the same name to a later program, and Draw would then take it for
    // the current one.
    void DestroyProgram(GpuHandle handle) override {
        auto it = m_programs.find(handle);
        if (it == m_programs.end()) return;
        if (m_program == it->second.program) {
            glUseProgram(0);
            m_program = 0;
        }
        glDeleteProgram(it->second.program);
        m_programs.erase(it);
    }

    // Draws nothing for unknown handles or a count below 1. The uniform buffers, textures and
    // targets are those last bound; the program, pointers and enabled attributes are brought up to
    // date here, and only where they differ.
    void Draw(int topology, GpuHandle program, const GpuVertexLayout& layout, GpuHandle buffer, size_t byteOffset,
              int vertexCount) override {
        auto pit = m_programs.find(program);
        auto bit = m_buffers.find(buffer);
        if (pit == m_programs.end() || bit == m_buffers.end() || vertexCount < 1) return;
        if (m_program != pit->second.program) {
            glUseProgram(pit->second.program);
            m_program = pit->second.program;
        }
        // Has to come after the switch above, since it writes a uniform of the program in use.
        SetTieNudge(pit->second, topology == 1);
        // Batches written one after another into a buffer start at a whole vertex: they are
        // drawn from their first vertex under attribute pointers that stay as they are. Moving
        // the pointers for every batch makes a software rasteriser rebuild its vertex fetch on
        // each draw, which costs far more than the draw itself.
        const size_t stride = layout.stride > 0 ? static_cast<size_t>(layout.stride) : 0;
        GLint first = 0;
        size_t base = byteOffset;
        // With a stride of 24, offset 240 becomes first vertex 10 with base 0, while offset 250 is
        // no multiple and keeps base 250 with first vertex 0. A stride of 0 also takes the second
        // way.
        if (stride && byteOffset % stride == 0 && byteOffset / stride <= static_cast<size_t>(INT32_MAX)) {
            first = static_cast<GLint>(byteOffset / stride);
            base = 0;
        }
        if (!m_vertexSource.Matches(buffer, layout, base)) {
            glBindBuffer(GL_ARRAY_BUFFER, bit->second.buffer);
            for (int i = 0; i < layout.count; ++i) {
                const GpuAttrib& a = layout.attribs[i];
                const void* at = reinterpret_cast<const void*>(base + static_cast<size_t>(a.offset));
                if (a.kind == GpuAttribKind::UInt8) {
                    glVertexAttribIPointer(static_cast<GLuint>(a.location), a.components, GL_UNSIGNED_BYTE, layout.stride,
                                           at);
                    continue;
                }
                bool bytes = a.kind == GpuAttribKind::UNorm8;
                glVertexAttribPointer(static_cast<GLuint>(a.location), a.components,
                                      bytes ? GL_UNSIGNED_BYTE : GL_FLOAT, bytes ? GL_TRUE : GL_FALSE, layout.stride,
                                      reinterpret_cast<const void*>(base + static_cast<size_t>(a.offset)));
            }
            m_vertexSource.Set(buffer, layout, base);
        }
        // Locations must lie within 0 to 15, the range the loop covers. Only changed bits cause a
        // call: going from locations 0 and 1 to 0 and 2 enables 2 and disables 1.
        uint32_t enabled = 0;
        for (int i = 0; i < layout.count; ++i) enabled |= 1u << layout.attribs[i].location;
        for (int loc = 0; loc < 16; ++loc) {
            uint32_t bit1 = 1u << loc;
            if ((enabled & bit1) && !(m_enabledAttribs & bit1)) glEnableVertexAttribArray(static_cast<GLuint>(loc));
            if (!(enabled & bit1) && (m_enabledAttribs & bit1)) glDisableVertexAttribArray(static_cast<GLuint>(loc));
        }
        m_enabledAttribs = enabled;
        glDrawArrays(MapTopology(topology), first, vertexCount);
    }

    void Finish() override { glFinish(); }

private:
    // Null for 0 and for destroyed textures. The pointer stays good while other textures are
    // added, but not once its own is erased.
    GlTexture* Find(GpuHandle h) {
        auto it = m_textures.find(h);
        return it == m_textures.end() ? nullptr : &it->second;
    }

    // The record is emptied at the end, so a second call on it deletes nothing.
    static void FreeTexture(GlTexture& t) {
        if (t.texture) glDeleteTextures(1, &t.texture);
        if (t.msaaColour) glDeleteRenderbuffers(1, &t.msaaColour);
        if (t.depth) glDeleteRenderbuffers(1, &t.depth);
        t = GlTexture{};
    }

    // Returns 0 on failure, with up to 1023 characters of the log in `error`. On success the
    // caller owns the shader.
    static GLuint Compile(GLenum kind, const char* source, std::string* error) {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &source, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (ok) return s;
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        if (error) *error = log;
        glDeleteShader(s);
        return 0;
    }

    // A block that the shader does not use may be missing from the linked program; that is no
    // error.
    static void BindBlock(GLuint program, const char* name, int binding) {
        if (!name) return;
        GLuint index = glGetUniformBlockIndex(program, name);
        if (index != GL_INVALID_INDEX) glUniformBlockBinding(program, index, static_cast<GLuint>(binding));
    }

    void ApplyWriteMask() {
        uint8_t m = m_blend.writeMask;
        // Bits 0 to 3 stand for red, green, blue and alpha: a mask of 7 writes colour and keeps
        // the stored alpha.
        glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
    }

    // Binds the framebuffer of the bound targets (the back buffer's own when none is bound).
    // Each set of targets keeps a framebuffer of its own, attached once: re-attaching one
    // framebuffer at every switch makes the driver check it and make its surfaces again.
    void RebindTargets() {
        bool any = m_depthOwner != 0;
        for (GpuHandle c : m_colour) any = any || c != 0;
        m_usingBack = !any;
        if (m_usingBack) {
            // GL_FRAMEBUFFER sets the read and the draw binding together, which undoes what the
            // read, blit and present methods bound separately.
            glBindFramebuffer(GL_FRAMEBUFFER, m_backFbo);
            GLenum buf = GL_COLOR_ATTACHMENT0;
            glDrawBuffers(1, &buf);
            return;
        }
        // A set is found by its handles, slot by slot, so the same textures in another order make
        // another set. DestroyTexture removes the sets of a dead texture, so no entry found here
        // refers to one.
        for (TargetFbo& f : m_targetFbos)
            if (std::equal(f.colour, f.colour + kGpuColourTargets, m_colour) && f.depthOwner == m_depthOwner) {
                f.lastUse = ++m_targetFboClock;
                glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
                return;
            }
        // When the cache is full, the set unused for longest makes room.
        if (m_targetFbos.size() >= kMaxTargetFbos) {
            auto oldest = std::min_element(m_targetFbos.begin(), m_targetFbos.end(),
                                           [](const TargetFbo& a, const TargetFbo& b) { return a.lastUse < b.lastUse; });
            glDeleteFramebuffers(1, &oldest->fbo);
            m_targetFbos.erase(oldest);
        }
        TargetFbo f;
        std::copy(m_colour, m_colour + kGpuColourTargets, f.colour);
        f.depthOwner = m_depthOwner;
        f.lastUse = ++m_targetFboClock;
        glGenFramebuffers(1, &f.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
        GLenum bufs[kGpuColourTargets];
        for (int i = 0; i < kGpuColourTargets; ++i) {
            GlTexture* t = Find(m_colour[i]);
            GLenum att = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
            if (t && t->msaaColour)
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, att, GL_RENDERBUFFER, t->msaaColour);
            else if (t)
                glFramebufferTexture2D(GL_FRAMEBUFFER, att, GL_TEXTURE_2D, t->texture, 0);
            // Slot i keeps attachment i, and an empty slot gets GL_NONE: with targets in slots 0
            // and 2, shader output 2 still reaches the texture in slot 2.
            bufs[i] = t ? att : GL_NONE;
        }
        glDrawBuffers(kGpuColourTargets, bufs);
        GlTexture* d = Find(m_depthOwner);
        if (d && d->depth) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, d->depth);
        m_targetFbos.push_back(f);
    }

    // Deletes the framebuffers of the target sets that hold a texture.
    void ForgetTargetFbos(GpuHandle texture) {
        // Goes backwards, so an erase moves only entries that were already looked at.
        for (size_t i = m_targetFbos.size(); i-- > 0;) {
            const TargetFbo& f = m_targetFbos[i];
            if (f.depthOwner != texture && std::find(f.colour, f.colour + kGpuColourTargets, texture) == f.colour + kGpuColourTargets)
                continue;
            glDeleteFramebuffers(1, &f.fbo);
            m_targetFbos.erase(m_targetFbos.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    // The colour handles and the depth owner are the key; lastUse is the clock value at the latest
    // bind, and the smallest one is evicted first.
    struct TargetFbo {
        GpuHandle colour[kGpuColourTargets] = {};
        GpuHandle depthOwner = 0;
        GLuint fbo = 0;
        uint64_t lastUse = 0;
    };
    static constexpr size_t kMaxTargetFbos = 32;
    std::vector<TargetFbo> m_targetFbos;
    uint64_t m_targetFboClock = 0;

    std::unique_ptr<GlContextHost> m_host;
    GpuCaps m_caps;
    bool m_lost = false;
    int m_interval = -1;
    // Describes the pointers held by m_vao; changing those elsewhere means resetting this.
    VertexSource m_vertexSource;
    GLuint m_vao = 0, m_readFbo = 0, m_backFbo = 0, m_backTexture = 0;
    int m_backWidth = 0, m_backHeight = 0;
    GLuint m_samplers[kGpuTextureUnits] = {};
    // Indexed by stage first, then slot.
    GLuint m_uniforms[2][kGpuUniformSlots] = {};
    int m_viewportWidth = 1, m_viewportHeight = 1;

    // In clip units of the current viewport: left is -x, up is +y in the engine's clip space.
    void SetTieNudge(GlProgram& program, bool on) {
        // Without a location the linker dropped the uniform, and there is nothing to set.
        if (program.nudgeLocation < 0) return;
        // The viewport spans 2 clip units, so one pixel is 2 / width. At a width of 256, 1/256 of
        // a pixel comes to about 0.00003 units. Other topologies get 0, which also clears what an
        // earlier point draw left in the program.
        const float x = on && m_viewportWidth > 0 ? -2.0f * kTieNudgePixels / static_cast<float>(m_viewportWidth) : 0.0f;
        const float y = on && m_viewportHeight > 0 ? 2.0f * kTieNudgePixels / static_cast<float>(m_viewportHeight) : 0.0f;
        if (program.nudge[0] == x && program.nudge[1] == y) return;
        glUniform2f(program.nudgeLocation, x, y);
        program.nudge[0] = x;
        program.nudge[1] = y;
    }
    GpuHandle m_stageTextures[kGpuTextureUnits] = {};
    GpuHandle m_colour[kGpuColourTargets] = {};
    GpuHandle m_depthOwner = 0;
    // Worked out by RebindTargets from the targets below and above; not to be set elsewhere.
    bool m_usingBack = true;
    GpuBlendDesc m_blend;
    GpuDepthStencilDesc m_depthStencil;
    // The GL name of the program in use, not a handle; 0 when there is none.
    GLuint m_program = 0;
    uint32_t m_enabledAttribs = 0;
    GpuHandle m_nextHandle = 0;
    std::unordered_map<GpuHandle, GlTexture> m_textures;
    std::unordered_map<GpuHandle, GlBuffer> m_buffers;
    std::unordered_map<GpuHandle, GlBuffer> m_uniformBuffers;
    std::unordered_map<GpuHandle, GlProgram> m_programs;
};

}  // namespace

// An unknown format gives 0, so check the format before dividing by the result.
int Gpu_BytesPerPixel(int format) {
    switch (format) {
        case kGpuFormatRGBA8:
        case kGpuFormatR32F: return 4;
        case kGpuFormatR16F:
        case kGpuFormatRGB565: return 2;
        default: return 0;
    }
}

// Takes over the host, whose context must already be current. On failure the device and the host
// are destroyed, null is returned and `error`, which must not be null, says why.
std::unique_ptr<IGpuDevice> Gpu_CreateGL(std::unique_ptr<GlContextHost> host, int backWidth, int backHeight,
                                         bool forceNoClipControl, std::string* error) {
    auto device = std::make_unique<GlDevice>(std::move(host));
    if (!device->Init(backWidth, backHeight, forceNoClipControl, error)) return nullptr;
    return device;
}
