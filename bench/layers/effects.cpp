// The effect step against a plain loop: a room of N fx layers shares N / 10 effects
// (layer i carries effect i mod N / 10), each a struct with a native "step" method that counts
// its calls. "StepEffects" is one frame's EffectsManager_StepEffects over the room as a game
// runs it frame after frame with no layer changed in between (its checks that nothing it reads
// has changed, the method calls of the effects it stepped last frame and the pool sweep);
// "DirectCalls" calls the N / 10 "step" methods directly, through the same method call. The
// argument is N (10 or 1,000).
//
// The filter pass, on the offscreen GL driver (run with SDL_VIDEODRIVER=offscreen): a shader
// filter (the DXBC writer's invert filter, described as "fx_invert") on a target surface of
// w x h (64 x 64 or 640 x 360). One pass is what a filtered layer costs in a frame: its
// "layer_begin", the layer's drawing (a 64 x 64 sprite stretched over the middle half of the
// target), its "layer_end", then a finish of the GPU. Single-layer: the layer draws into a
// temporary surface that is composited over the target through the filter. Whole-target:
// the layer draws onto the target, which is filtered into a temporary surface and copied
// back. The raw side does the same in GL of its own (a context of its own on the same
// display): single-layer binds a framebuffer with a texture and a depth-stencil buffer of
// the target's size, clears it, draws the quad, then draws a full-screen quad through an
// invert program sampling it onto the target; whole-target draws the quad onto the target,
// a full-screen invert pass into the texture, and a full-screen copy back. Both check once
// that the middle pixel comes out inverted. Times are wall-clock and process CPU (the
// software rasteriser has threads of its own); passes per second are the items.
#include <benchmark/benchmark.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/game_data.h"
#include "assets/page_entry.h"
#include "assets/sprite.h"
#include "core/memory_manager.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_clear.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_textures.h"
#include "gfx/surfaces.h"
#include "gfx/texture_registry.h"
#include "layers/effect_descriptions.h"
#include "layers/effect_instances.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "layers/view_cameras.h"
#include "script/gc.h"
#include "script/js_function.h"
#include "script/js_object.h"
#include "script/world_services.h"
#include "platform/platform.h"
#include "support/effect_chunk_writer.h"
#include "support/game_data_writer.h"
#include "support/shader_chunk_writer.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/room_transitions.h"
#include "world/run_state.h"

namespace {

int64_t g_Steps = 0;
void F_Step(RValue&, CInstance*, CInstance*, int, RValue*) { ++g_Steps; }

constexpr int kSizes[2] = {10, 1000};

// The largest target; the window and the back buffer have its size.
constexpr int kMaxW = 640, kMaxH = 360;

// One game of two rooms, of 10 and 1,000 fx layers (the rooms are stepped as the game holds
// them), with the invert filter's shader and description. The GL device is made first, when
// the display allows, so the shader compiles as the game loads.
struct World {
    pwtest::Bytes file;
    std::vector<EffectInstance*> effects[2];
    CRoom* rooms[2] = {};
    bool gpu = false;

    World() {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        gpu = Platform_Get()->Init() && Platform_Get()->CreateWindow({0, 0, kMaxW, kMaxH}, kWindowHidden) &&
              GR_D3D_Init(kMaxW, kMaxH, 0) && GR_D3D_DeviceReady();
        pwtest::GameDataWriter w;
        pwtest::AddShaders(w, {pwtest::InvertShaderDef("fx_invert_shader")});
        pwtest::AddEffectDescriptions(w, {pwtest::EffectEntryDef{"fx_invert", R"({"name": "fx_invert", "type": "filter"})"}});
        for (int n : kSizes) {
            pwtest::RoomDef room;
            room.name = "room" + std::to_string(n);
            room.flags = 2u << 16;
            for (int id = 1; id <= n; ++id) {
                pwtest::RoomLayerDef l;
                l.name = "L" + std::to_string(id);
                l.id = id;
                l.depth = id;
                room.layers.push_back(l);
            }
            w.AddRoom(room);
        }
        w.header().roomOrder = {0, 1};
        w.header().majorVersion = 2;
        file = w.Build();
        Layers_InstallWorldNeighbours();
        Caddow_SetGameImage(file.data(), file.size());
        Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize());
        Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize());
        g_GameRunning = 1;
        Run_StartGame();
        for (int r = 0; r < 2; ++r) {
            const int n = kSizes[r];
            rooms[r] = Room_Data(r);
            for (int e = 0; e < n / 10; ++e) {
                TWObjectBase* host = JS_NewPlainObject();
                GC_AddRoot(host);
                TWObjectBase::AddObject(host, "step", JS_CreateBuiltinFunction(F_Step, 0, false), 0);
                auto* fx = new EffectInstance(host, nullptr);
                GC_AddRoot(fx);
                effects[r].push_back(fx);
            }
            for (int id = 1; id <= n; ++id) {
                CLayer* l = Layer_FindById(rooms[r], id);
                if (!l) continue;
                RValue v;
                v.pObj = effects[r][static_cast<size_t>(id % (n / 10))];
                v.flags = 0;
                v.kind = VALUE_OBJECT;
                l->SetEffect(&v);
                rooms[r]->AddFXLayer(id);
            }
        }
    }
};

World& TheWorld() {
    static World* w = new World();
    return *w;
}

int SizeIndex(const benchmark::State& state) { return state.range(0) <= kSizes[0] ? 0 : 1; }

void BM_StepEffects(benchmark::State& state) {
    World& w = TheWorld();
    const int r = SizeIndex(state);
    if (static_cast<int>(w.rooms[r]->fxLayers.size()) != kSizes[r]) state.SkipWithError("the room lacks its fx layers");
    g_Steps = 0;
    for (auto _ : state) EffectsManager_StepEffects(w.rooms[r]);
    state.counters["steps_per_frame"] = static_cast<double>(g_Steps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StepEffects)->Arg(10)->Arg(1000);

void BM_DirectCalls(benchmark::State& state) {
    World& w = TheWorld();
    const int r = SizeIndex(state);
    g_Steps = 0;
    for (auto _ : state)
        for (EffectInstance* fx : w.effects[r]) Effect_CallMethod(fx->host, "step", 0, nullptr);
    state.counters["steps_per_frame"] = static_cast<double>(g_Steps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DirectCalls)->Arg(10)->Arg(1000);

// ---- the filter pass ---------------------------------------------------------------------------

constexpr int kSprite = 64;
// The sprite's colour, 0xAABBGGRR, and the middle pixel a pass must leave (RGBA bytes).
constexpr uint32_t kSpriteColour = 0xFF3264C8u;
constexpr uint8_t kInverted[4] = {255 - 0xC8, 255 - 0x64, 255 - 0x32, 255};

enum Mode { kSingleLayer, kWholeTarget };

bool MiddleIsInverted(const uint8_t* rgba) {
    for (int c = 0; c < 4; ++c)
        if (std::abs(int(rgba[c]) - int(kInverted[c])) > 2) return false;
    return true;
}

// The engine side: the two effects, the sprite and a target surface a size.
struct EngineScene {
    EffectInstance* fx[2] = {};
    TPageEntry entry{};
    CSprite sprite;
    int texture = -1;
    std::map<std::pair<int, int>, int> targets;
    std::string why;

    EngineScene() {
        World& world = TheWorld();
        if (!world.gpu) {
            why = "no GL device";
            return;
        }
        for (int m = 0; m < 2; ++m) {
            fx[m] = EffectsManager_CreateEffect("fx_invert");
            if (!fx[m] || !fx[m]->host) {
                why = "the invert filter could not be made";
                return;
            }
            GC_AddRoot(fx[m]);
            const uint8_t single = m == kSingleLayer ? 1 : 0;
            fx[m]->SetParameterValues("pwAffectsSingleLayerOnly", EFFECT_PARAM_BOOL, 1, &single);
        }
        std::vector<uint32_t> pixels(kSprite * kSprite, kSpriteColour);
        texture = Texture_CreateFromPixels(kSprite, kSprite, pixels.data(), static_cast<int>(pixels.size() * 4));
        if (texture < 0) {
            why = "no sprite texture";
            return;
        }
        entry = {0, 0, kSprite, kSprite, 0, 0, kSprite, kSprite, kSprite, kSprite, static_cast<int16_t>(texture)};
        sprite.width = sprite.height = kSprite;
        sprite.frameCount = 1;
        sprite.pageEntries = {&entry};
        sprite.ComputeBoundingRadius();
    }
    ~EngineScene() { sprite.pageEntries.clear(); }

    // The target of w x h, cleared to opaque black; -1 when it cannot be made.
    int Target(int w, int h) {
        auto it = targets.find({w, h});
        if (it != targets.end()) return it->second;
        const int s = Surface_Create(w, h, -1);
        if (s >= 0 && Surface_SetTarget(0, s)) {
            GR_D3D_Clear(0xFF000000u, 1.0f, 0, kClearColour | kClearDepth);
            Surface_ResetTarget();
        }
        targets[{w, h}] = s;
        return s;
    }

    // One pass as the room drawing makes it: the layer's begin and end calls in the Draw
    // event around the layer's drawing, on the target.
    void Pass(Mode mode, int target, int w, int h) {
        TWObjectBase* host = fx[mode]->host;
        Surface_SetTarget(0, target);
        const int32_t savedType = g_EventContext.eventType, savedNumber = g_EventContext.eventNumber;
        g_EventContext.eventType = 8;
        g_EventContext.eventNumber = 0;
        RValue layer;
        layer.v64 = 0;
        layer.v32 = 1;
        layer.flags = 0;
        layer.kind = VALUE_INT32;
        Effect_CallMethod(host, "layer_begin", 1, &layer);
        sprite.Draw(0, static_cast<float>(w) / 4, static_cast<float>(h) / 4, static_cast<float>(w) / 2 / kSprite,
                    static_cast<float>(h) / 2 / kSprite, 0, 0xFFFFFF, 1);
        Effect_CallMethod(host, "layer_end", 1, &layer);
        g_EventContext.eventType = savedType;
        g_EventContext.eventNumber = savedNumber;
        Surface_ResetTarget();
        GR_D3D_FlushVertices();
    }

    bool Middle(int target, int w, int h, uint8_t out[4]) {
        Surface* s = Surface_Find(target);
        uint32_t* block = s ? GR_D3D_ReadPixels(s->target, w / 2, h / 2, 1, 1) : nullptr;
        if (!block) return false;
        std::memcpy(out, block, 4);
        tw_free(block);
        return true;
    }
};

EngineScene& TheEngineScene() {
    static EngineScene* scene = new EngineScene();
    return *scene;
}

// ---- the raw side -------------------------------------------------------------------------------

const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec2 in_Position;
layout(location = 1) in vec2 in_TextureCoord;
layout(location = 2) in vec4 in_Colour;
out vec2 v_uv;
out vec4 v_colour;
void main() {
    v_uv = in_TextureCoord;
    v_colour = in_Colour;
    gl_Position = vec4(in_Position, 0.0, 1.0);
}
)";
const char* kCopySource = R"(#version 330 core
uniform sampler2D base;
in vec2 v_uv;
in vec4 v_colour;
out vec4 colour;
void main() { colour = texture(base, v_uv) * v_colour; }
)";
// The invert filter: 1 - rgb, times alpha when premultiplying.
const char* kInvertSource = R"(#version 330 core
uniform sampler2D base;
uniform float premultiply;
in vec2 v_uv;
in vec4 v_colour;
out vec4 colour;
void main() {
    vec4 c = texture(base, v_uv) * v_colour;
    colour = vec4((vec3(1.0) - c.rgb) * (1.0 + premultiply * (c.a - 1.0)), c.a);
}
)";

struct RawVertex {
    float x, y, u, v;
    uint32_t colour;
};

GLuint Compile(GLenum type, const char* source) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint Link(const char* pixel) {
    GLuint vs = Compile(GL_VERTEX_SHADER, kVertexSource), ps = Compile(GL_FRAGMENT_SHADER, pixel);
    if (!vs || !ps) {
        if (vs) glDeleteShader(vs);
        if (ps) glDeleteShader(ps);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, ps);
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(ps);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(p);
        return 0;
    }
    glUseProgram(p);
    glUniform1i(glGetUniformLocation(p, "base"), 0);
    return p;
}

// A colour texture of w x h (nearest, clamped) with pixels when given.
GLuint MakeTexture(int w, int h, const void* pixels) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

// A framebuffer of a colour texture and a depth-stencil buffer of w x h, as a surface is.
struct RawTarget {
    GLuint texture = 0, depth = 0, fbo = 0;
    bool Make(int w, int h) {
        texture = MakeTexture(w, h, nullptr);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
};

// A GL 3.3 core context of the raw side's own on the engine's display and surface, made
// current only while a raw benchmark runs, so neither side sees the other's state.
struct RawScene {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface draw = EGL_NO_SURFACE, read = EGL_NO_SURFACE;
    EGLContext engine = EGL_NO_CONTEXT, own = EGL_NO_CONTEXT;
    GLuint copy = 0, invert = 0, sprite = 0, vao = 0, buffer = 0;
    GLint premultiply = -1;
    std::map<std::pair<int, int>, std::pair<RawTarget, RawTarget>> targets;  // target, temporary
    std::string why;

    RawScene() {
        if (!TheWorld().gpu) {
            why = "no GL device";
            return;
        }
        display = eglGetCurrentDisplay();
        engine = eglGetCurrentContext();
        draw = eglGetCurrentSurface(EGL_DRAW);
        read = eglGetCurrentSurface(EGL_READ);
        EGLint configId = 0, count = 0;
        EGLConfig config = nullptr;
        if (display == EGL_NO_DISPLAY || engine == EGL_NO_CONTEXT ||
            !eglQueryContext(display, engine, EGL_CONFIG_ID, &configId)) {
            why = "the engine's context is not an EGL one";
            return;
        }
        const EGLint pick[] = {EGL_CONFIG_ID, configId, EGL_NONE};
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        if (!eglChooseConfig(display, pick, &config, 1, &count) || count != 1 || !eglBindAPI(EGL_OPENGL_API) ||
            (own = eglCreateContext(display, config, EGL_NO_CONTEXT, attribs)) == EGL_NO_CONTEXT) {
            why = "no raw GL context";
            return;
        }
        Enter();
        copy = Link(kCopySource);
        invert = Link(kInvertSource);
        premultiply = invert ? glGetUniformLocation(invert, "premultiply") : -1;
        std::vector<uint32_t> pixels(kSprite * kSprite, kSpriteColour);
        sprite = MakeTexture(kSprite, kSprite, pixels.data());
        // The layer's quad over the middle half, then the full-target quad, two triangles each.
        const uint32_t white = 0xFFFFFFFFu;
        const RawVertex quads[12] = {
            {-0.5f, -0.5f, 0, 0, white}, {0.5f, -0.5f, 1, 0, white}, {0.5f, 0.5f, 1, 1, white},
            {0.5f, 0.5f, 1, 1, white},   {-0.5f, 0.5f, 0, 1, white}, {-0.5f, -0.5f, 0, 0, white},
            {-1, -1, 0, 0, white},       {1, -1, 1, 0, white},       {1, 1, 1, 1, white},
            {1, 1, 1, 1, white},         {-1, 1, 0, 1, white},       {-1, -1, 0, 0, white}};
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof quads, quads, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(RawVertex), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(RawVertex), reinterpret_cast<void*>(8));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(RawVertex), reinterpret_cast<void*>(16));
        glActiveTexture(GL_TEXTURE0);
        if (!copy || !invert || premultiply < 0 || glGetError() != GL_NO_ERROR) why = "the raw programs failed";
        Leave();
    }

    void Enter() { eglMakeCurrent(display, draw, read, own); }
    void Leave() { eglMakeCurrent(display, draw, read, engine); }

    // The target (cleared to opaque black) and the temporary of w x h; null when they
    // cannot be made.
    std::pair<RawTarget, RawTarget>* Targets(int w, int h) {
        auto it = targets.find({w, h});
        if (it != targets.end()) return &it->second;
        std::pair<RawTarget, RawTarget> t;
        if (!t.first.Make(w, h) || !t.second.Make(w, h)) return nullptr;
        glBindFramebuffer(GL_FRAMEBUFFER, t.first.fbo);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        return &(targets[{w, h}] = t);
    }

    void Pass(Mode mode, const std::pair<RawTarget, RawTarget>& t, int w, int h) {
        glViewport(0, 0, w, h);
        if (mode == kSingleLayer) {
            glBindFramebuffer(GL_FRAMEBUFFER, t.second.fbo);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
            glUseProgram(copy);
            glBindTexture(GL_TEXTURE_2D, sprite);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            glBindFramebuffer(GL_FRAMEBUFFER, t.first.fbo);
            glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glUseProgram(invert);
            glUniform1f(premultiply, 1.0f);
            glBindTexture(GL_TEXTURE_2D, t.second.texture);
            glDrawArrays(GL_TRIANGLES, 6, 6);
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, t.first.fbo);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glUseProgram(copy);
            glBindTexture(GL_TEXTURE_2D, sprite);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            glDisable(GL_BLEND);
            glBindFramebuffer(GL_FRAMEBUFFER, t.second.fbo);
            glUseProgram(invert);
            glUniform1f(premultiply, 0.0f);
            glBindTexture(GL_TEXTURE_2D, t.first.texture);
            glDrawArrays(GL_TRIANGLES, 6, 6);
            glBindFramebuffer(GL_FRAMEBUFFER, t.first.fbo);
            glUseProgram(copy);
            glBindTexture(GL_TEXTURE_2D, t.second.texture);
            glDrawArrays(GL_TRIANGLES, 6, 6);
        }
    }

    bool Middle(const RawTarget& t, int w, int h, uint8_t out[4]) {
        glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glReadPixels(w / 2, h / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
        return glGetError() == GL_NO_ERROR;
    }
};

RawScene& TheRawScene() {
    static RawScene* scene = new RawScene();
    return *scene;
}

void Report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.counters["pixels"] = static_cast<double>(state.range(0) * state.range(1));
}

void EnginePasses(benchmark::State& state, Mode mode) {
    EngineScene& e = TheEngineScene();
    if (!e.why.empty()) {
        state.SkipWithError(e.why.c_str());
        return;
    }
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int target = e.Target(w, h);
    if (target < 0) {
        state.SkipWithError("no target surface");
        return;
    }
    IGpuDevice* device = GR_D3D_Device();
    GR_D3D_BeginScene();
    e.Pass(mode, target, w, h);
    uint8_t middle[4] = {};
    if (!e.Middle(target, w, h, middle) || !MiddleIsInverted(middle)) {
        GR_D3D_EndScene();
        state.SkipWithError("the engine's pass did not invert the middle pixel");
        return;
    }
    for (auto _ : state) {
        e.Pass(mode, target, w, h);
        device->Finish();
    }
    GR_D3D_EndScene();
    Report(state);
}

void RawPasses(benchmark::State& state, Mode mode) {
    RawScene& r = TheRawScene();
    if (!r.why.empty()) {
        state.SkipWithError(r.why.c_str());
        return;
    }
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    r.Enter();
    const std::pair<RawTarget, RawTarget>* t = r.Targets(w, h);
    uint8_t middle[4] = {};
    if (t) r.Pass(mode, *t, w, h);
    if (!t || !r.Middle(t->first, w, h, middle) || !MiddleIsInverted(middle)) {
        r.Leave();
        state.SkipWithError("the raw pass did not invert the middle pixel");
        return;
    }
    for (auto _ : state) {
        r.Pass(mode, *t, w, h);
        glFinish();
    }
    r.Leave();
    Report(state);
}

void BM_FilterSingleLayer(benchmark::State& state) { EnginePasses(state, kSingleLayer); }
void BM_RawSingleLayer(benchmark::State& state) { RawPasses(state, kSingleLayer); }
void BM_FilterWholeTarget(benchmark::State& state) { EnginePasses(state, kWholeTarget); }
void BM_RawWholeTarget(benchmark::State& state) { RawPasses(state, kWholeTarget); }

#define PW_PASS_SIZES(b) \
    BENCHMARK(b)->Args({64, 64})->Args({kMaxW, kMaxH})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)
PW_PASS_SIZES(BM_FilterSingleLayer);
PW_PASS_SIZES(BM_RawSingleLayer);
PW_PASS_SIZES(BM_FilterWholeTarget);
PW_PASS_SIZES(BM_RawWholeTarget);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
