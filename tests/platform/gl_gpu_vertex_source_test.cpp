// The GL device's vertex attribute pointers on the offscreen driver (EGL, llvmpipe): draws
// from one buffer and layout keep them and start at their own first vertex, anything else
// points them again; every draw still shows its own vertices.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gpu.h"
#include "platform/platform.h"

namespace {

// Counts the calls that point vertex attributes. Epoxy's entry points start as stubs that
// resolve the real function only while they are the installed pointer, and then write it over
// the pointer: each call puts the pointer it wraps back in place for the call, and itself after.
PFNGLVERTEXATTRIBPOINTERPROC g_realPointer = nullptr;
int g_pointerCalls = 0;

void GLAPIENTRY CountingPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                const void* pointer) {
    ++g_pointerCalls;
    epoxy_glVertexAttribPointer = g_realPointer;
    g_realPointer(index, size, type, normalized, stride, pointer);
    g_realPointer = epoxy_glVertexAttribPointer;
    epoxy_glVertexAttribPointer = CountingPointer;
}

struct PointerCounter {
    PointerCounter() {
        g_pointerCalls = 0;
        g_realPointer = epoxy_glVertexAttribPointer;
        epoxy_glVertexAttribPointer = CountingPointer;
    }
    ~PointerCounter() { epoxy_glVertexAttribPointer = g_realPointer; }
    PointerCounter(const PointerCounter&) = delete;
    PointerCounter& operator=(const PointerCounter&) = delete;
};

constexpr int kSize = 32;
constexpr int kQuads = 4;  // one column of 8 pixels each
constexpr int kQuadVertices = 6;

// Two colours a vertex: the layouts below read one or the other.
struct Vertex {
    float x, y;
    uint32_t first, second;
};
constexpr size_t kStride = sizeof(Vertex);

uint32_t Colour(int buffer, int layout, int quad) {
    const uint32_t channel = 0x40u + 0x30u * static_cast<uint32_t>(quad);
    const uint32_t rgb = layout == 0 ? channel : channel << 8;
    return 0xFF000000u | rgb | (buffer == 0 ? 0u : 0xC00000u);
}

// The quads of one buffer, after `pad` bytes.
std::vector<uint8_t> BufferBytes(int buffer, size_t pad) {
    std::vector<uint8_t> bytes(pad + kQuads * kQuadVertices * kStride, 0);
    for (int q = 0; q < kQuads; ++q) {
        const float left = -1.0f + 0.5f * static_cast<float>(q), right = left + 0.5f;
        const float corners[kQuadVertices][2] = {{left, 1},  {right, 1},  {right, -1},
                                                 {left, 1},  {right, -1}, {left, -1}};
        for (int i = 0; i < kQuadVertices; ++i) {
            const Vertex v{corners[i][0], corners[i][1], Colour(buffer, 0, q), Colour(buffer, 1, q)};
            std::memcpy(&bytes[pad + (static_cast<size_t>(q) * kQuadVertices + i) * kStride], &v, kStride);
        }
    }
    return bytes;
}

GpuVertexLayout Layout(int which) {
    GpuVertexLayout l;
    l.stride = static_cast<int>(kStride);
    l.count = 2;
    l.attribs[0] = {0, 2, GpuAttribKind::Float, 0};
    l.attribs[1] = {1, 4, GpuAttribKind::UNorm8, which == 0 ? 8 : 12};
    return l;
}

class GlGpuVertexSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        ASSERT_TRUE(Platform_Get()->Init());
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, kSize, kSize}, kWindowHidden));
        device = Platform_Get()->CreateGpuDevice(kSize, kSize, false);
        ASSERT_NE(device, nullptr);
        GpuProgramBlocks blocks;
        std::string error;
        program = device->CreateProgram(
            "layout(location = 0) in vec2 pos;\nlayout(location = 1) in vec4 col;\nout vec4 v_col;\n"
            "void pw_main() { gl_Position = vec4(pos, 0.5, 1.0); v_col = col; }\n",
            "in vec4 v_col;\nout vec4 o_col;\nvoid main() { o_col = v_col; }\n", blocks, &error);
        ASSERT_NE(program, 0u) << error;
        device->SetTargets(nullptr, 0);
        device->SetViewport(0, 0, kSize, kSize);
        device->SetBlend(GpuBlendDesc{});
        device->SetDepthStencil(GpuDepthStencilDesc{}, 0);
        device->SetRaster(GpuRasterDesc{});
    }
    void TearDown() override {
        device.reset();
        Platform_Install(nullptr);
    }

    // Buffer 0 holds its quads from byte 0, buffer 1 after 4 bytes: its batches never start
    // at a whole vertex.
    GpuHandle MakeBuffer(int buffer) {
        const std::vector<uint8_t> bytes = BufferBytes(buffer, buffer == 0 ? 0 : 4);
        GpuHandle b = device->CreateVertexBuffer(bytes.size(), true);
        EXPECT_NE(b, 0u);
        EXPECT_TRUE(device->UpdateVertexBuffer(b, bytes.data(), bytes.size()));
        return b;
    }

    uint32_t Pixel(int x, int y) {
        uint32_t v = 0;
        EXPECT_TRUE(device->ReadBackBuffer(x, y, 1, 1, &v));
        return v;
    }

    std::unique_ptr<IGpuDevice> device;
    GpuHandle program = 0;
};

struct Draw {
    int buffer, layout, quad;
    bool remakeFirst = false;  // buffer 0 is destroyed and made again before this draw
};

TEST_F(GlGpuVertexSourceTest, AttributesArePointedOnlyWhenTheBufferLayoutOrBaseChanges) {
    struct Case {
        const char* name;
        std::vector<Draw> draws;
        int pointerCalls;
    };
    const Case cases[] = {
        {"batches one after another", {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}}, 2},
        {"another layout and back", {{0, 0, 0}, {0, 1, 1}, {0, 1, 2}, {0, 0, 3}}, 6},
        {"another buffer and back", {{0, 0, 0}, {1, 0, 1}, {0, 0, 2}}, 6},
        {"batches inside a vertex", {{1, 0, 0}, {1, 1, 1}, {1, 1, 2}}, 6},
        {"a buffer made again", {{0, 0, 0}, {0, 0, 1, true}, {0, 0, 2}}, 4},
    };
    const float black[4] = {0, 0, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpuHandle buffers[2] = {MakeBuffer(0), MakeBuffer(1)};
        device->Clear(true, black, false, 1, 0);
        {
            PointerCounter counter;
            for (const Draw& d : c.draws) {
                if (d.remakeFirst) {
                    device->DestroyVertexBuffer(buffers[0]);
                    buffers[0] = MakeBuffer(0);
                }
                const size_t byteOffset =
                    (d.buffer == 0 ? 0 : 4) + static_cast<size_t>(d.quad) * kQuadVertices * kStride;
                device->Draw(4, program, Layout(d.layout), buffers[d.buffer], byteOffset, kQuadVertices);
            }
            EXPECT_EQ(g_pointerCalls, c.pointerCalls);
        }
        bool drawn[kQuads] = {};
        for (const Draw& d : c.draws) {
            drawn[d.quad] = true;
            EXPECT_EQ(Pixel(d.quad * 8 + 4, kSize / 2), Colour(d.buffer, d.layout, d.quad)) << "quad " << d.quad;
        }
        for (int q = 0; q < kQuads; ++q)
            EXPECT_TRUE(drawn[q] || Pixel(q * 8 + 4, kSize / 2) == 0xFF000000u) << "quad " << q << " is not clear";
        for (GpuHandle b : buffers) device->DestroyVertexBuffer(b);
        EXPECT_EQ(device->TakeError(), 0u);
    }
}

}  // namespace
