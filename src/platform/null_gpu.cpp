// The recording null twin of the GPU device.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/gpu.h"

namespace {

// Storage is four bytes per texel whatever the format, and lower mip levels have no storage at
// all.
struct NullTexture {
    GpuTextureDesc desc;
    std::vector<uint8_t> rgba;  // level 0 as RGBA8, top row first (formats other than 6 keep bytes as given)
};

struct NullBuffer {
    std::vector<uint8_t> bytes;
    size_t mappedOffset = 0;
    bool mapped = false;
};

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The text is cut at 255 characters plus the terminator, so a long call description loses its tail
// instead of overrunning the buffer.
std::string Format(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

uint8_t ToByte(float v) {
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0 instead
    // of reaching the cast.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// Each recorded call goes as a line of text into the caller's control block, which also supplies
// the caps, the scripted vblank waits and the failures to inject. Textures and vertex buffers live
// in the device itself, while uniform buffers and bindings live in the control block where the
// caller can inspect them. Nothing is rasterised: pixels change through uploads, colour clears and
// back buffer resizes.
class NullGpu final : public IGpuDevice {
public:
    NullGpu(NullGpuControl* control, int width, int height) : m_c(control) {
        m_c->lost = false;  // a new device starts whole
        m_c->calls.push_back("NewDevice");
        // Defaults go in only while maxTextureSize is 0, so caps the caller filled in beforehand
        // survive, as do those left by an earlier device on the same control block.
        if (m_c->caps.maxTextureSize == 0) {
            m_c->caps.maxTextureSize = 16384;
            m_c->caps.msaaMask = 2 | 4 | 8;
            m_c->caps.clipControl = true;
            m_c->caps.renderer = "null";
        }
        // Logs a ResizeBackBuffer line straight after NewDevice, so every call list of a new
        // device begins with that pair.
        ResizeBackBuffer(width, height);
    }

    const GpuCaps& Caps() const override { return m_c->caps; }
    // Reading the error clears it, so a second call returns 0 until another injected failure sets
    // it.
    uint32_t TakeError() override {
        uint32_t e = m_error;
        m_error = 0;
        return e;
    }
    bool IsLost() override { return m_c->lost; }
    void ForceLost() override { m_c->lost = true; }
    uint32_t RemovedReason() override { return m_c->removedReason; }

    // The log keeps the size as requested while the stored size is at least 1 by 1: a request for
    // 0 by 0 logs zeros and leaves a four-byte buffer. The pixels always restart at zero, even
    // when the size is unchanged.
    bool ResizeBackBuffer(int width, int height) override {
        m_c->calls.push_back(Format("ResizeBackBuffer %d %d", width, height));
        m_back.desc.width = width < 1 ? 1 : width;
        m_back.desc.height = height < 1 ? 1 : height;
        m_back.rgba.assign(static_cast<size_t>(m_back.desc.width) * m_back.desc.height * 4, 0);
        return true;
    }
    void BackBufferSize(int* width, int* height) override {
        *width = m_back.desc.width;
        *height = m_back.desc.height;
    }
    bool Present(int interval) override {
        m_c->calls.push_back(Format("Present %d", interval));
        ++m_c->presents;
        m_c->lastInterval = interval;
        return true;
    }
    bool SetSwapInterval(int interval) override {
        m_c->calls.push_back(Format("SetSwapInterval %d", interval));
        return true;
    }
    // Plays back the control block's list one entry per call, then returns -1 for good unless the
    // list grows. The position belongs to the device, so a new device starts the list again.
    int64_t WaitForVBlank() override {
        m_c->calls.push_back("WaitForVBlank");
        if (m_waitIndex >= m_c->vblankWaits.size()) return -1;
        return m_c->vblankWaits[m_waitIndex++];
    }

    GpuHandle CreateTexture(const GpuTextureDesc& d) override {
        m_c->calls.push_back(Format("CreateTexture %dx%d levels %d format %d%s%s samples %d", d.width, d.height,
                                    d.levels, d.format, d.renderTarget ? " target" : "", d.depth ? " depth" : "",
                                    d.samples));
        // The injected failure is tested first, so it is used up and reported even when the
        // description would have been refused anyway. The other refusals leave no error for
        // TakeError.
        if (TakeInjected() || Gpu_BytesPerPixel(d.format) == 0 || d.width < 1 || d.height < 1) return 0;
        NullTexture t;
        t.desc = d;
        t.rgba.assign(static_cast<size_t>(d.width) * d.height * 4, 0);
        // Textures, both buffer kinds and programs draw from one counter, so their handles do not
        // overlap and 0 stays free to mean none. A failed create uses no number: after handle 1
        // and a failure, the next success is 2.
        GpuHandle h = ++m_next;
        m_textures.emplace(h, std::move(t));
        return h;
    }
    void DestroyTexture(GpuHandle texture) override {
        m_c->calls.push_back(Format("DestroyTexture %u", texture));
        m_textures.erase(texture);
        for (GpuHandle& c : m_colour)
            if (c == texture) c = 0;
        // FillTargets falls back to the back buffer only while m_depth is 0, so a stale depth
        // handle here would keep later clears away from it.
        if (m_depth == texture) m_depth = 0;
    }
    bool UploadTexture(GpuHandle texture, int level, int x, int y, int w, int h, const void* data,
                       int rowBytes) override {
        m_c->calls.push_back(Format("UploadTexture %u level %d %d %d %d %d", texture, level, x, y, w, h));
        auto it = m_textures.find(texture);
        if (it == m_textures.end()) return false;
        NullTexture& t = it->second;
        // Uploads to other levels succeed without storing anything, because just level 0 has
        // memory.
        if (level != 0) return true;
        int bpp = Gpu_BytesPerPixel(t.desc.format);
        for (int row = 0; row < h; ++row) {
            // Rows above or below the texture are skipped but still count in the source: with y
            // -1, data row 1 lands in texture row 0.
            if (y + row < 0 || y + row >= t.desc.height) continue;
            // rowBytes is the source stride and may be larger than the bytes copied, which lets
            // the caller pass padded rows.
            const uint8_t* src = static_cast<const uint8_t*>(data) + static_cast<size_t>(row) * rowBytes;
            uint8_t* dst = &t.rgba[(static_cast<size_t>(y + row) * t.desc.width + x) * 4];
            std::memcpy(dst, src, static_cast<size_t>(w) * bpp);
        }
        return true;
    }
    bool ReadTexture(GpuHandle texture, int x, int y, int w, int h, void* out) override {
        m_c->calls.push_back(Format("ReadTexture %u %d %d %d %d", texture, x, y, w, h));
        auto it = m_textures.find(texture);
        return it != m_textures.end() && Read(it->second, x, y, w, h, out);
    }
    bool ReadBackBuffer(int x, int y, int w, int h, void* out) override {
        m_c->calls.push_back(Format("ReadBackBuffer %d %d %d %d", x, y, w, h));
        return Read(m_back, x, y, w, h, out);
    }
    // Logged without touching pixels: a multisampled texture is stored with one value per texel,
    // so there are no samples to combine.
    void ResolveTexture(GpuHandle texture) override { m_c->calls.push_back(Format("ResolveTexture %u", texture)); }

    void SetTargets(const GpuHandle colour[kGpuColourTargets], GpuHandle depthOwner) override {
        // A null array unbinds every colour slot. The handles are not checked here; FillTargets
        // skips those it cannot find.
        for (int i = 0; i < kGpuColourTargets; ++i) m_colour[i] = colour ? colour[i] : 0;
        m_depth = depthOwner;
        m_c->calls.push_back(Format("SetTargets %u %u %u %u depth %u", m_colour[0], m_colour[1], m_colour[2],
                                    m_colour[3], m_depth));
    }
    // Fills whole targets whatever the viewport is. Depth and stencil have no storage, so they
    // appear in the log just as the word depth, without their values.
    void Clear(bool colour, const float rgba[4], bool depthStencil, float depth, int stencil) override {
        m_c->calls.push_back(Format("Clear%s%s", colour ? " colour" : "", depthStencil ? " depth" : ""));
        if (colour) FillTargets(rgba, nullptr);
    }
    void ClearViewport(bool colour, const float rgba[4], bool depth, float) override {
        m_c->calls.push_back(Format("ClearViewport%s%s", colour ? " colour" : "", depth ? " depth" : ""));
        // The rectangle is the one from the last SetViewport. Before the first such call it is all
        // zeros, so the clear is logged but fills nothing.
        if (colour) FillTargets(rgba, m_viewport);
    }
    void SetViewport(int x, int y, int w, int h) override {
        m_c->calls.push_back(Format("SetViewport %d %d %d %d", x, y, w, h));
        m_viewport[0] = x;
        m_viewport[1] = y;
        m_viewport[2] = w;
        m_viewport[3] = h;
    }
    void SetBlend(const GpuBlendDesc& d) override {
        m_c->calls.push_back(Format("SetBlend %d %d %d %d %d mask %d", d.enable, d.src, d.dst, d.srcAlpha, d.dstAlpha,
                                    d.writeMask));
    }
    void SetDepthStencil(const GpuDepthStencilDesc& d, int ref) override {
        m_c->calls.push_back(Format("SetDepthStencil depth %d %d %d stencil %d %d %d ops %d %d %d %d ref %d",
                                    d.depthEnable, d.depthWrite, d.depthFunc, d.stencilEnable, d.readMask,
                                    d.writeMask, d.front.fail, d.front.depthFail, d.front.pass, d.front.func, ref));
    }
    void SetRaster(const GpuRasterDesc& d) override {
        m_c->calls.push_back(Format("SetRaster wire %d cull %d", d.wireframe, d.cull));
    }
    void SetSampler(int stage, const GpuSamplerDesc& d) override {
        m_c->calls.push_back(Format("SetSampler %d min %d mag %d mip %d aniso %d/%d clamp %d %d", stage, d.minLinear,
                                    d.magLinear, d.mipLinear, d.anisotropic, d.maxAnisotropy, d.clampU, d.clampV));
    }
    void SetTexture(int stage, GpuHandle texture) override {
        m_c->calls.push_back(Format("SetTexture %d %u", stage, texture));
    }
    void SetUniforms(GpuStage stage, int slot, const void* data, size_t bytes) override {
        m_c->calls.push_back(Format("SetUniforms %s %d %zu", stage == GpuStage::Vertex ? "vertex" : "pixel", slot,
                                    bytes));
        // The range check comes after logging, so a call with a bad slot is still visible in the
        // list while the stored uniforms stay untouched.
        if (slot < 0 || slot >= kGpuUniformSlots) return;
        auto& u = m_c->uniforms[static_cast<int>(stage)][slot];
        u.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
        // Direct data takes the slot over from a bound buffer. BindUniformBuffer leaves the direct
        // bytes in place, so a nonzero entry here tells that the buffer was set later than they
        // were.
        m_c->boundUniformBuffers[static_cast<int>(stage)][slot] = 0;
    }
    GpuHandle CreateUniformBuffer(size_t bytes) override {
        m_c->calls.push_back(Format("CreateUniformBuffer %zu", bytes));
        if (TakeInjected()) return 0;
        GpuHandle h = ++m_next;
        // The assign matters as well as the insert: the map outlives the device and each device
        // counts from 1, so an entry left by an earlier device may sit under this number and must
        // be resized and zeroed.
        m_c->uniformBuffers[h].assign(bytes, 0);
        return h;
    }
    bool UpdateUniformBuffer(GpuHandle buffer, const void* data, size_t bytes) override {
        m_c->calls.push_back(Format("UpdateUniformBuffer %u %zu", buffer, bytes));
        auto it = m_c->uniformBuffers.find(buffer);
        if (it == m_c->uniformBuffers.end()) return false;
        // The buffer never grows: 80 bytes sent to a 64-byte buffer store the first 64, and a
        // shorter update leaves the tail as it was.
        std::memcpy(it->second.data(), data, bytes < it->second.size() ? bytes : it->second.size());
        return true;
    }
    void BindUniformBuffer(GpuStage stage, int slot, GpuHandle buffer) override {
        m_c->calls.push_back(Format("BindUniformBuffer %s %d %u", stage == GpuStage::Vertex ? "vertex" : "pixel", slot,
                                    buffer));
        // A handle not in the map, 0 included, leaves the slot's earlier binding in force.
        if (slot < 0 || slot >= kGpuUniformSlots || !m_c->uniformBuffers.count(buffer)) return;
        m_c->boundUniformBuffers[static_cast<int>(stage)][slot] = buffer;
    }
    void DestroyUniformBuffer(GpuHandle buffer) override {
        m_c->calls.push_back(Format("DestroyUniformBuffer %u", buffer));
        m_c->uniformBuffers.erase(buffer);
        // Bindings are cleared in every stage and slot, so no slot goes on naming a buffer that
        // has been erased.
        for (auto& stage : m_c->boundUniformBuffers)
            for (GpuHandle& b : stage)
                if (b == buffer) b = 0;
    }

    GpuHandle CreateVertexBuffer(size_t bytes, bool dynamic) override {
        m_c->calls.push_back(Format("CreateVertexBuffer %zu%s", bytes, dynamic ? " dynamic" : ""));
        if (TakeInjected()) return 0;
        GpuHandle h = ++m_next;
        // The contents start as zeros. The dynamic flag changes the log line and nothing else.
        m_buffers[h].bytes.assign(bytes, 0);
        return h;
    }
    void DestroyVertexBuffer(GpuHandle buffer) override {
        m_c->calls.push_back(Format("DestroyVertexBuffer %u", buffer));
        m_buffers.erase(buffer);
    }
    // Returns a pointer straight into the stored bytes, so writes are visible to Draw at once and
    // do not wait for the unmap. It stays usable until the buffer or the device is destroyed. The
    // discard flag is logged but the old contents remain.
    void* MapVertexBuffer(GpuHandle buffer, size_t offset, size_t bytes, bool discard) override {
        m_c->calls.push_back(Format("MapVertexBuffer %u %zu %zu%s", buffer, offset, bytes, discard ? " discard" : ""));
        auto it = m_buffers.find(buffer);
        if (it == m_buffers.end() || offset + bytes > it->second.bytes.size()) return nullptr;
        it->second.mapped = true;
        return it->second.bytes.data() + offset;
    }
    // Not logged, unlike the map, so the call list cannot be used to pair the two. An unknown
    // handle is ignored.
    void UnmapVertexBuffer(GpuHandle buffer) override {
        auto it = m_buffers.find(buffer);
        if (it != m_buffers.end()) it->second.mapped = false;
    }
    bool UpdateVertexBuffer(GpuHandle buffer, const void* data, size_t bytes) override {
        m_c->calls.push_back(Format("UpdateVertexBuffer %u %zu", buffer, bytes));
        auto it = m_buffers.find(buffer);
        if (it == m_buffers.end()) return false;
        // Copies from the start of the buffer and stops at its size; bytes beyond a shorter update
        // keep their values.
        std::memcpy(it->second.bytes.data(), data, bytes < it->second.bytes.size() ? bytes : it->second.bytes.size());
        return true;
    }

    GpuHandle CreateProgram(const char* vs, const char* ps, const GpuProgramBlocks& blocks, std::string* error,
                            GpuStage* failedStage) override {
        m_c->calls.push_back("CreateProgram");
        // The sources and version are stored before the injected failure is taken, so the caller
        // can examine them after a failed create too. A null source is kept as an empty string.
        m_c->lastVertexSource = vs ? vs : "";
        m_c->lastPixelSource = ps ? ps : "";
        m_c->lastGlslVersion = blocks.glslVersion;
        if (TakeInjected()) {
            if (error) *error = "injected failure";
            if (failedStage) *failedStage = m_c->failedProgramStage;
            return 0;
        }
        // Nothing is compiled, so any source gets a handle, and no record of the program is kept.
        return ++m_next;
    }
    void DestroyProgram(GpuHandle program) override { m_c->calls.push_back(Format("DestroyProgram %u", program)); }

    void Draw(int topology, GpuHandle program, const GpuVertexLayout& layout, GpuHandle buffer, size_t byteOffset,
              int vertexCount) override {
        m_c->calls.push_back(Format("Draw %d program %u stride %d buffer %u offset %zu count %d", topology, program,
                                    layout.stride, buffer, byteOffset, vertexCount));
        // Counted before the buffer is looked up, so a draw with an unknown buffer still adds to
        // both totals.
        ++m_c->draws;
        m_c->drawnVertices += vertexCount;
        auto it = m_buffers.find(buffer);
        // Emptied first so that bytes of an earlier draw cannot pass for those of this one when
        // the buffer is unknown or the range does not fit.
        m_c->lastDrawBytes.clear();
        if (it == m_buffers.end()) return;
        // The range must fit whole; it is not clipped. Offset 32 with 3 vertices of stride 16 ends
        // at 80, so an 80-byte buffer yields 48 bytes and a 64-byte one yields none.
        size_t end = byteOffset + static_cast<size_t>(vertexCount) * static_cast<size_t>(layout.stride);
        if (end <= it->second.bytes.size())
            m_c->lastDrawBytes.assign(it->second.bytes.begin() + static_cast<ptrdiff_t>(byteOffset),
                                      it->second.bytes.begin() + static_cast<ptrdiff_t>(end));
    }
    void Finish() override {}

private:
    // Each failure works once: the code moves from the control block to m_error, where TakeError
    // picks it up, and the next create goes through. A second injection before that read replaces
    // the first code.
    bool TakeInjected() {
        if (m_c->failNextCreate == 0) return false;
        m_error = m_c->failNextCreate;
        m_c->failNextCreate = 0;
        return true;
    }
    // The bound colour targets (the back buffer when none is bound and no depth owner is),
    // inside `rect` or whole when it is null.
    void FillTargets(const float rgba[4], const int* rect) {
        const uint8_t px[4] = {ToByte(rgba[0]), ToByte(rgba[1]), ToByte(rgba[2]), ToByte(rgba[3])};
        bool any = false;
        for (GpuHandle c : m_colour) {
            auto it = m_textures.find(c);
            // Empty slots drop out here as well, since 0 is never a key in the map.
            if (it == m_textures.end()) continue;
            any = true;
            Fill(it->second, rect, px);
        }
        // With just a depth owner bound, a colour clear changes no pixels at all.
        if (!any && m_depth == 0) Fill(m_back, rect, px);
    }
    static void Fill(NullTexture& t, const int* rect, const uint8_t px[4]) {
        if (!rect) {
            for (size_t i = 0; i + 4 <= t.rgba.size(); i += 4) std::memcpy(&t.rgba[i], px, 4);
            return;
        }
        // The rectangle is clipped to the texture. On a 16 by 16 texture, {-10, 5, 30, 20} becomes
        // columns 0 to 15 and rows 5 to 15. One wholly outside leaves the loops with nothing to
        // do.
        const int x0 = rect[0] < 0 ? 0 : rect[0], y0 = rect[1] < 0 ? 0 : rect[1];
        const int x1 = rect[0] + rect[2] > t.desc.width ? t.desc.width : rect[0] + rect[2];
        const int y1 = rect[1] + rect[3] > t.desc.height ? t.desc.height : rect[1] + rect[3];
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                std::memcpy(&t.rgba[(static_cast<size_t>(y) * t.desc.width + x) * 4], px, 4);
    }
    static bool Read(const NullTexture& t, int x, int y, int w, int h, void* out) {
        // A rectangle that leaves the texture is refused whole, not clipped, and the output is
        // then untouched. On success the rows are packed without padding, so the output needs w *
        // h * 4 bytes.
        if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > t.desc.width || y + h > t.desc.height) return false;
        for (int row = 0; row < h; ++row)
            std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(row) * w * 4,
                        &t.rgba[(static_cast<size_t>(y + row) * t.desc.width + x) * 4], static_cast<size_t>(w) * 4);
        return true;
    }

    // Not owned; the caller keeps it alive for as long as the device.
    NullGpuControl* m_c;
    uint32_t m_error = 0;
    size_t m_waitIndex = 0;
    GpuHandle m_next = 0;
    // Has no handle and is not in m_textures, so it is reached through the back buffer calls and
    // the fallback in FillTargets.
    NullTexture m_back;
    GpuHandle m_colour[kGpuColourTargets] = {};
    // Used just as a zero or nonzero mark; it is never looked up in m_textures.
    GpuHandle m_depth = 0;
    int m_viewport[4] = {};
    std::unordered_map<GpuHandle, NullTexture> m_textures;
    std::unordered_map<GpuHandle, NullBuffer> m_buffers;
};

}  // namespace

// The control pointer must not be null, because the constructor writes through it at once.
std::unique_ptr<IGpuDevice> Gpu_CreateNull(NullGpuControl* control, int backWidth, int backHeight) {
    return std::make_unique<NullGpu>(control, backWidth, backHeight);
}
