// Game shaders on the recording null device: the SHDR table and its lookups, compile results
// by stage, uniform writes into the shadows, the selection rules, constant uploads per draw
// and what survives a device re-creation.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>

#include "core/chunk_reader.h"
#include "gfx/graphics_core_fixture.h"
#include "gfx/shader_builtins.h"
#include "gfx/shaders.h"
#include "gfx/vertex_buffers.h"
#include "gfx/vertex_formats.h"
#include "platform/dxbc_translate.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"
#include "support/dxbc_writer.h"
#include "support/shader_chunk_writer.h"

namespace {

using namespace pwtest;

// Builds SHDR chunks in memory, loads them into the shader table and watches the results through
// the table's lookups, the uniform shadows and the call log of the null device. The common path is
// Load, then Shader_Set, then queueing vertices with GR_D3D_AllocVertices, flushing them and
// reading control.calls. Seen and the small loops in the tests match the log by the start of each
// text line. ShaderBuiltinsTest adds the function registry on top and reaches the same code by
// script name, keeping the last answer in result. Shader table, current shader and log are shared
// state, so tests clear the log just before the part they measure.
class ShadersTest : public NullCoreTest {
protected:
    void TearDown() override {
        // The shaders go first, while the device set up by the base fixture is still there to
        // release their programs and buffers.
        Shader_FreeAll();
        NullCoreTest::TearDown();
    }
    // Writes a game of these entries and reads its SHDR chunk (every image is kept: a table
    // points into the image it was read from).
    bool Load(const std::vector<std::optional<ShaderDef>>& shaders, std::string* error = nullptr) {
        GameDataWriter w;
        AddShaders(w, shaders);
        // On a refused load the image is kept as well; it costs only memory, and the earlier
        // images have to stay because the old table remains in use.
        images.push_back(w.Build());
        Bytes& image = images.back();
        ImageReader im(image.data(), image.size());
        uint32_t size = 0;
        // The chunk's length is the second 32-bit word of its header, four bytes after the chunk's
        // offset; the body starts at ChunkBodyOffset.
        im.U32(w.ChunkOffset("SHDR") + 4, &size);
        std::string e;
        const bool ok = SHDR_Load(im, w.ChunkBodyOffset("SHDR"), size, &e);
        // Written on success too, so a caller's string is replaced by an empty one and does not
        // keep an older message.
        if (error) *error = e;
        return ok;
    }
    // A deque, because push_back leaves its existing elements where they are. In a vector, growth
    // would move the Bytes objects themselves.
    std::deque<Bytes> images;
};

// The tint pair with a pixel buffer of 96 bytes holding a float2 array and a float3 array.
ShaderDef ArraysShader() {
    ShaderDef d = TintShaderDef("shd_arrays");
    ShaderBlobDef ps = ShaderBlob_TintPixel();
    ps.buffers[0].size = 96;
    // Array elements start 16 bytes apart. The float2 array takes bytes 16 to 47, and the float3
    // array starts at 48 and takes 28 bytes: one full step of 16 plus the 12 bytes of its last
    // element. Both end within the 96 bytes, at 48 and 76, while "beyond" would end at 90 + 16 =
    // 106.
    ps.variables.push_back({"f2", 0, 16, 32, 1, 2, 1, 2});
    ps.variables.push_back({"f3", 0, 48, 28, 1, 3, 1, 2});
    ps.variables.push_back({"beyond", 0, 90, 16, 1, 4, 1, 0});  // leaves its buffer: dropped
    d.pixel = ShaderBlob_Build(ps);
    ShaderBlobDef vs = ShaderBlob_TintVertex();
    // The prefixed name lets the uniform test check that the matrix block is recognised under this
    // spelling too.
    vs.variables[0].name = "_pw_Matrices";
    d.vertex = ShaderBlob_Build(vs);
    return d;
}

TEST_F(ShadersTest, AZeroReferenceTakesNoIdAndNamesAreFoundExactlyFirstFirst) {
    ShaderDef ext = TintShaderDef("b");
    // The top bit is not part of the type the table keeps: the entry reads back as type 1 below.
    ext.type = 0x80000001u;
    ext.extensionVersion = 2;
    // The ids come out as a = 0, b = 1 and the second a = 2. The empty entry between the first two
    // is skipped without leaving a gap.
    ASSERT_TRUE(Load({TintShaderDef("a"), std::nullopt, ext, TintShaderDef("a")}));
    EXPECT_EQ(Shader_Count(), 3);
    EXPECT_EQ(Shader_FindByName("a"), 0);
    EXPECT_EQ(Shader_FindByName("A"), -1);
    EXPECT_EQ(Shader_FindByName("b"), 1);
    EXPECT_STREQ(Shader_GetName(1), "b");
    EXPECT_STREQ(Shader_GetName(3), "<undefined>");
    EXPECT_STREQ(Shader_GetName(-1), "<undefined>");
    EXPECT_TRUE(Shader_Exists(2));
    EXPECT_FALSE(Shader_Exists(3));
    EXPECT_EQ(Shader_Get(1)->type, 1);
    // The text after << is evaluated only if the expectation fails, which is exactly when there is
    // an error text to read.
    for (int id = 0; id < 3; ++id) EXPECT_FALSE(Shader_Get(id)->errorText) << *Shader_Get(id)->errorText;
    ASSERT_EQ(Shader_Get(0)->attributeNames.size(), 3u);
    EXPECT_STREQ(Shader_Get(0)->attributeNames[2], "in_TextureCoord");
}

TEST_F(ShadersTest, AnEntryLeavingTheFileFailsTheLoadAndKeepsTheOldTable) {
    ASSERT_TRUE(Load({TintShaderDef("kept")}));
    ShaderDef broken = TintShaderDef("broken");
    ShaderBlobDef ps = ShaderBlob_TintPixel();
    // The blob is built whole and damaged afterwards, so the size word is the one thing wrong with
    // it.
    Bytes blob = ShaderBlob_Build(ps);
    const uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(blob.data() + 24, &huge, 4);  // bytecode size beyond the file
    broken.pixel = blob;
    std::string error;
    // The good entry "x" comes first on purpose: although it could be read, it must not replace
    // anything once entry 1 is refused. The load takes effect as a whole or not at all.
    EXPECT_FALSE(Load({TintShaderDef("x"), broken}, &error));
    EXPECT_EQ(error, "SHDR entry 1: pixel shader bytecode leaves the file");
    EXPECT_EQ(Shader_Count(), 1);
    EXPECT_STREQ(Shader_GetName(0), "kept");
}

TEST_F(ShadersTest, EachKindOfFailureGivesItsTextAndStage) {
    // Text in place of a blob stands for a stage that could not be compiled; the stage it is
    // stored under is the stage reported.
    ShaderDef vertexText;
    vertexText.name = "vtext";
    vertexText.vertex = TextBytes("vertex: syntax error");
    ShaderDef pixelText;
    pixelText.name = "ptext";
    pixelText.pixel = TextBytes("pixel: syntax error");
    // No data for either stage. This gives the general text "Invalid shader" and counts as a
    // vertex failure.
    ShaderDef neither;
    neither.name = "none";
    ShaderDef badVertex = TintShaderDef("badv");
    badVertex.vertex = ShaderBlob_Build([] {
        ShaderBlobDef d = ShaderBlob_TintVertex();
        // Byte 10 lies in the 16 checksum bytes that start at byte 4, so the code itself is intact
        // and the mismatch alone causes the refusal.
        d.bytecode[10] ^= 1;  // checksum
        return d;
    }());
    ShaderDef badPixel = TintShaderDef("badp");
    badPixel.pixel = ShaderBlob_Build([] {
        ShaderBlobDef d = ShaderBlob_TintPixel();
        d.bytecode = Dxbc_TintVertexShader();  // vertex code in the pixel stage
        return d;
    }());
    // The load succeeds although none of the five can be used. Shaders that fail to compile keep
    // their ids and carry an error; only an entry that cannot be read makes SHDR_Load fail.
    ASSERT_TRUE(Load({vertexText, pixelText, neither, badVertex, badPixel}));
    struct Expect {
        const char* text;
        int stage;
    };
    // Indexed by shader id, so the order has to follow the list passed to Load.
    const Expect expect[] = {{"vertex: syntax error", 0},
                             {"pixel: syntax error", 1},
                             {"Invalid shader", 0},
                             {"Vertex shader not compatible with this device", 0},
                             {"Pixel shader not compatible with this device", 1}};
    for (int id = 0; id < 5; ++id) {
        SCOPED_TRACE(id);
        const Shader* s = Shader_Get(id);
        ASSERT_TRUE(s->errorText);
        EXPECT_EQ(*s->errorText, expect[id].text);
        EXPECT_EQ(s->failedStage, expect[id].stage);
        // -1 marks a shader with no program behind it, whichever of the failures it had.
        EXPECT_EQ(s->backEndIndex, -1);
    }
}

// A program the device does not take is blamed on the stage whose source it refused; a
// link failure on the pixel stage.
TEST_F(ShadersTest, ARefusedProgramIsBlamedOnTheStageTheDeviceNames) {
    struct Case {
        GpuStage stage;
        const char* text;
        int failedStage;
    };
    const Case cases[] = {{GpuStage::Vertex, "Vertex shader not compatible with this device", 0},
                          {GpuStage::Pixel, "Pixel shader not compatible with this device", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Set again in every round, as it covers the next creation only. The tint pair itself
        // translates, so the failure comes from the device and not from the bytecode.
        control.failNextCreate = 0x80004005u;
        control.failedProgramStage = c.stage;
        // Each round loads a new table over the previous one, so shader 0 is the shader made under
        // this round's settings.
        ASSERT_TRUE(Load({TintShaderDef("a")}));
        const Shader* s = Shader_Get(0);
        ASSERT_TRUE(s->errorText);
        EXPECT_EQ(*s->errorText, c.text);
        EXPECT_EQ(s->failedStage, c.failedStage);
        EXPECT_EQ(s->backEndIndex, -1);
    }
}

TEST_F(ShadersTest, UniformWritesLandInTheShadowsByTheirShape) {
    ASSERT_TRUE(Load({ArraysShader()}));
    Shader* s = Shader_Get(0);
    ASSERT_FALSE(s->errorText) << *s->errorText;
    EXPECT_EQ(s->uniforms[kShaderUniformMatrices], 0);  // "_pw_Matrices" by its plain name
    EXPECT_EQ(s->baseTextureSampler, 0);
    EXPECT_EQ(GR_D3D_GetShaderUniform(s, "beyond"), -1);
    const int f2 = GR_D3D_GetShaderUniform(s, "f2"), f3 = GR_D3D_GetShaderUniform(s, "f3");
    ASSERT_GE(f2, 0);
    ASSERT_GE(f3, 0);
    // The uniform setters take a handle but no shader and work on the current one, so nothing
    // below would be written without this call.
    Shader_Set(0);
    GRShader* g = GR_D3D_GetShader(s);
    // Buffer 0 belongs to the vertex stage and holds the matrices; buffer 1 is the pixel stage's.
    // The reference stays on the live shadow, so each later write can be seen through it.
    const std::vector<uint8_t>& shadow = g->buffers[1].shadow;
    // Reads a float at a byte offset through memcpy, since the shadow is a plain byte vector.
    auto at = [&](size_t offset) {
        float v;
        std::memcpy(&v, shadow.data() + offset, 4);
        return v;
    };
    // Four packed floats become two float2 elements: 1 and 2 at bytes 16 and 20, then 3 and 4 at
    // 32 and 36. The 8 bytes of padding after each pair take no input value.
    const float four[4] = {1, 2, 3, 4};
    EXPECT_TRUE(GR_D3D_SetUniformFloats(f2, 4, four));
    EXPECT_EQ(at(16), 1);
    EXPECT_EQ(at(20), 2);
    EXPECT_EQ(at(32), 3);
    EXPECT_EQ(at(36), 4);
    // The same for float3: 5, 6, 7 from byte 48 and 8, 9, 10 from byte 64, so 10 ends up at 72.
    const float six[6] = {5, 6, 7, 8, 9, 10};
    EXPECT_TRUE(GR_D3D_SetUniformFloats(f3, 6, six));
    EXPECT_EQ(at(48), 5);
    EXPECT_EQ(at(56), 7);
    EXPECT_EQ(at(64), 8);
    EXPECT_EQ(at(72), 10);
    // Nine floats would be three elements and the array has two. The call still answers true, so
    // the return value tells that the handle was accepted, not that something was stored.
    const float nine[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(GR_D3D_SetUniformFloats(f3, 9, nine));  // too much: nothing written
    EXPECT_EQ(at(48), 5);
    // Matrices of a type-1 shader are written transposed; the setters refuse bad handles.
    float m[16];
    // Each element holds its own index, which makes the transposition visible: position 1 of the
    // result gets element 4 and position 4 gets element 1.
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
    // Handle 0 is the matrix uniform, as the lookup at the top of this test showed.
    EXPECT_TRUE(GR_D3D_SetUniformMatrices(0, 1, m));
    float t[16];
    std::memcpy(t, g->buffers[0].shadow.data(), 64);
    EXPECT_EQ(t[1], 4);
    EXPECT_EQ(t[4], 1);
    EXPECT_FALSE(GR_D3D_SetUniformMatrices(-1, 1, m));
    EXPECT_FALSE(GR_D3D_SetUniformMatrices(99, 1, m));
    Shader_Reset();
    // The handle is still a good number for the loaded shader; the refusal comes from there being
    // no current shader to write to.
    EXPECT_FALSE(GR_D3D_SetUniformFloats(f2, 4, four));  // no current shader
}

TEST_F(ShadersTest, SettingTheCurrentShaderAgainFlushesNothingAndNoneGivesStageZero) {
    ASSERT_TRUE(Load({TintShaderDef("a")}));
    Shader_Set(0);
    EXPECT_EQ(Shader_BaseTextureStage(), 0);
    EXPECT_EQ(Shader_Current(), Shader_Get(0));
    // Queues a triangle without flushing it. The draw appears in the log only when something
    // forces a flush, which is what the next steps look for.
    GR_D3D_AllocVertices(kPrimTriangles, nullptr, 24, 3);
    control.calls.clear();
    Shader_Set(0);
    int draws = 0;
    // rfind with start 0 matches only at the beginning of the text, so this adds 1 for each logged
    // call that starts with "Draw ".
    for (const std::string& c : control.calls) draws += c.rfind("Draw ", 0) == 0;
    EXPECT_EQ(draws, 0);
    // Leaving the shader is a real change, so the queued triangle has to be drawn first, while its
    // own shader is still selected. The log was not cleared in between, so the count of 1 covers
    // both calls.
    Shader_Set(-1);
    draws = 0;
    for (const std::string& c : control.calls) draws += c.rfind("Draw ", 0) == 0;
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(Shader_Current(), nullptr);
    EXPECT_EQ(Shader_BaseTextureStage(), 0);
}

TEST_F(ShadersTest, ConstantsUploadOncePerDrawWhenDirtyAndBuiltInBlocksFollowAUserDraw) {
    ASSERT_TRUE(Load({TintShaderDef("a")}));
    Shader_Set(0);
    const double tint[4] = {0.5, 0.5, 0.5, 1};
    // Handle 1 is the tint: the matrices of the vertex stage take handle 0.
    ASSERT_TRUE(GR_D3D_SetUniformF(1, 4, tint));
    control.calls.clear();
    // The flush inside the loop makes two separate draws; without it both triangles could be
    // joined into one and the counts below would not tell the draws apart.
    for (int i = 0; i < 2; ++i) {
        GR_D3D_AllocVertices(kPrimTriangles, nullptr, 24, 3);
        GR_D3D_FlushVertices();
    }
    int updates = 0, binds = 0;
    for (const std::string& c : control.calls) {
        updates += c.rfind("UpdateUniformBuffer", 0) == 0;
        binds += c.rfind("BindUniformBuffer", 0) == 0;
    }
    EXPECT_EQ(updates, 2);  // both buffers, first draw only
    EXPECT_EQ(binds, 4);    // both buffers, each draw
    // Looks at the bytes the device received under the buffer's handle, not at the shadow, so it
    // proves that the value was really sent.
    GRShader* g = GR_D3D_GetShader(Shader_Get(0));
    float sent[4];
    std::memcpy(sent, control.uniformBuffers[g->buffers[1].buffer].data(), 16);
    EXPECT_EQ(sent[0], 0.5f);
    Shader_Reset();
    // The user draw used its own buffers, so the next built-in draw has to send the vertex
    // matrices again even though nobody changed them.
    control.calls.clear();
    GR_D3D_AllocVertices(kPrimTriangles, nullptr, 24, 3);
    GR_D3D_FlushVertices();
    bool matrices = false;
    for (const std::string& c : control.calls) matrices = matrices || c.rfind("SetUniforms vertex 0", 0) == 0;
    EXPECT_TRUE(matrices);
}

// The "program N stride S" of each recorded draw, and how many built-in constant sends.
struct DrawSeen {
    std::vector<std::string> draws;
    int builtInSends = 0;
};
// Cuts each draw's text from "program" up to " buffer", leaving for example "program 3 stride 24".
// A draw line has to contain both words for this to work.
DrawSeen Seen(const std::vector<std::string>& calls) {
    DrawSeen out;
    for (const std::string& c : calls) {
        if (c.rfind("Draw ", 0) == 0) out.draws.push_back(c.substr(c.find("program"), c.find(" buffer") - c.find("program")));
        out.builtInSends += c.rfind("SetUniforms", 0) == 0;
    }
    return out;
}

// A user shader that did not compile draws with the default layout at the argument's stride
// and the colour pair, whatever the stride asks for, and binds no built-in constants.
TEST_F(ShadersTest, AnUncompiledShaderDrawsTheDefaultsWithoutBuiltInConstants) {
    ShaderDef badPixel = TintShaderDef("badp");
    badPixel.pixel = ShaderBlob_Build([] {
        ShaderBlobDef d = ShaderBlob_TintPixel();
        d.bytecode = Dxbc_TintVertexShader();
        return d;
    }());
    ASSERT_TRUE(Load({TintShaderDef("good"), badPixel}));
    ASSERT_EQ(Shader_Get(1)->backEndIndex, -1);
    // The colour pair's program, drawn without a user shader.
    control.calls.clear();
    // Stride 16 picks the colour pair without any user shader, which gives the program number to
    // compare with later.
    GR_D3D_AllocVertices(kPrimTriangles, nullptr, 16, 3);
    GR_D3D_FlushVertices();
    DrawSeen plain = Seen(control.calls);
    ASSERT_EQ(plain.draws.size(), 1u);
    // Drops the stride and keeps "program N", so that other strides can be appended below.
    const std::string colourProgram = plain.draws[0].substr(0, plain.draws[0].find(" stride"));
    // A compiled user draw leaves the built-in groups dirty.
    Shader_Set(0);
    // This draw also makes the later check meaningful: there are now built-in constants waiting,
    // and the uncompiled shader must leave them unsent.
    GR_D3D_AllocVertices(kPrimTriangles, nullptr, 24, 3);
    GR_D3D_FlushVertices();
    // A copy taken before the failing call, to compare with the global afterwards.
    const CodeErrorContext before = g_CodeErrorContext;
    EXPECT_EQ(script_test::ErrorOf([] { Shader_Set(1); }), "Pixel shader not compatible with this device");
    // The caught report leaves the error context as it was: no later error names the shader.
    EXPECT_EQ(g_CodeErrorContext.eventType, before.eventType);
    EXPECT_EQ(g_CodeErrorContext.shaderName, before.shaderName);
    // The error is raised, yet the shader becomes current all the same. Later draws therefore go
    // through the path for a user shader without a program.
    ASSERT_EQ(Shader_Current(), Shader_Get(1));
    // Without a user shader these strides would not have to give the colour pair. Here the program
    // must stay the same while the stride follows the argument.
    for (int stride : {24, 36}) {
        SCOPED_TRACE(stride);
        control.calls.clear();
        GR_D3D_AllocVertices(kPrimTriangles, nullptr, stride, 3);
        GR_D3D_FlushVertices();
        DrawSeen seen = Seen(control.calls);
        ASSERT_EQ(seen.draws.size(), 1u);
        EXPECT_EQ(seen.draws[0], colourProgram + " stride " + std::to_string(stride));
        EXPECT_EQ(seen.builtInSends, 0);
    }
    Shader_Reset();
    control.calls.clear();
    GR_D3D_AllocVertices(kPrimTriangles, nullptr, 24, 3);
    GR_D3D_FlushVertices();
    // The groups held back during the uncompiled draws are still marked, so the first draw after
    // the reset sends them.
    EXPECT_GT(Seen(control.calls).builtInSends, 0);
}

// The tint pair whose pixel stage samples t0 with s1: that pair's unit (8) gets stage 0's
// texture and stage 1's sampler states at each user draw; a shader without such a pair
// binds nothing above the stages.
ShaderDef CrossedShader() {
    ShaderDef d = TintShaderDef("shd_crossed");
    ShaderBlobDef ps = ShaderBlob_TintPixel();
    DxbcCode c(false);
    c.DclConstantBuffer(0, 1).DclSampler(0).DclSampler(1).DclTexture2D(0);
    c.DclInputPs(1).DclInputPs(2, 0x3).DclOutput(0).DclTemps(1);
    // Texture register 0 is read with sampler register 1. The two numbers differ, so the pair
    // cannot use the unit of either stage and gets one of its own.
    c.Op(kDxSample, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 2, "xyxx"), DxTex(0), DxSmp(1)});
    c.Op(kDxMul, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0), DxSrc(kDxInput, 1)});
    c.Op(kDxRet, {});
    ps.bytecode = Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                              {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
    // Names sampler slot 1 in the blob's table, next to the entry the tint pair already has.
    ps.samplers.push_back({"other", 1});
    d.pixel = ShaderBlob_Build(ps);
    return d;
}

TEST_F(ShadersTest, ATextureSampledWithAnotherSamplerGetsItsStagesOnItsOwnUnit) {
    ASSERT_TRUE(Load({TintShaderDef("plain"), CrossedShader()}));
    GRShader* crossed = GR_D3D_GetShader(Shader_Get(1));
    ASSERT_NE(crossed, nullptr);
    // The unit records which stage supplies the texture and which the sampler states: 0 and 1, as
    // in the sample instruction.
    EXPECT_EQ(crossed->program.units[8].texture, 0);
    EXPECT_EQ(crossed->program.units[8].sampler, 1);
    GR_D3D_SetSamplerState(1, 2, 0);  // stage 1 repeats u, clamps v
    GR_D3D_SetSamplerState(1, 3, 1);
    // Sets the shader before clearing the log, so that bindings made by the selection do not
    // count. The two strings are written only when a matching call is found and are not emptied
    // here; the caller has to do that between uses.
    auto drawAndFind = [&](int shader, std::string* texture, std::string* sampler) {
        Shader_Set(shader);
        control.calls.clear();
        GR_D3D_AllocVertices(kPrimTriangles, nullptr, 24, 3);
        GR_D3D_FlushVertices();
        bool drawn = false;
        for (const std::string& c : control.calls) {
            drawn = drawn || c.rfind("Draw ", 0) == 0;
            // The loop goes on after the draw but ignores the rest, since a binding made later
            // could not have affected that draw. If a unit is bound several times, the last
            // binding before the draw is kept.
            if (drawn) continue;  // only what was bound before the draw
            if (c.rfind("SetTexture 8 ", 0) == 0) *texture = c;
            if (c.rfind("SetSampler 8 ", 0) == 0) *sampler = c;
        }
        EXPECT_TRUE(drawn);
    };
    std::string texture, sampler;
    // The shader without a crossed pair goes first, while both strings are still empty, so any
    // call on unit 8 would show.
    drawAndFind(0, &texture, &sampler);
    EXPECT_EQ(texture, "");
    EXPECT_EQ(sampler, "");
    drawAndFind(1, &texture, &sampler);
    GRTexture* white = GR_D3D_WhiteTexture();
    ASSERT_TRUE(white && white->res);
    ASSERT_EQ(GR_D3D_GetStageTexture(0), nullptr);  // no texture: stage 0 shows white
    EXPECT_EQ(texture, "SetTexture 8 " + std::to_string(white->res->texture));
    // The two numbers follow the order u, v: state 2 was set to 0 and state 3 to 1.
    EXPECT_NE(sampler.find("clamp 0 1"), std::string::npos) << sampler;
    // The next draw sends the sampler's stage as it is then.
    GR_D3D_SetSamplerState(1, 2, 1);
    // The states are swapped with no texture change, so the second result can differ only if the
    // sampler is looked up anew for the draw.
    GR_D3D_SetSamplerState(1, 3, 0);
    // Emptied so that the previous "clamp 0 1" text cannot be mistaken for a new binding.
    texture.clear();
    sampler.clear();
    drawAndFind(1, &texture, &sampler);
    EXPECT_NE(sampler.find("clamp 1 0"), std::string::npos) << sampler;
    Shader_Reset();
}

TEST_F(ShadersTest, AfterADeviceRecreationTheShaderKeepsItsUniformValues) {
    ASSERT_TRUE(Load({TintShaderDef("a")}));
    Shader_Set(0);
    const double tint[4] = {0.25, 0.5, 0.75, 1};
    ASSERT_TRUE(GR_D3D_SetUniformF(1, 4, tint));
    // The tint was written but not yet drawn with, so its value exists only in the shadow when the
    // device goes away.
    ASSERT_EQ(GR_D3D_RecreateDevice(), 1);
    // Fetched after the re-creation, as the program and buffer handles have to be those of the new
    // device. The shader is not set again: it has to remain current by itself.
    GRShader* g = GR_D3D_GetShader(Shader_Get(0));
    ASSERT_NE(g->gpuProgram, 0u);
    GR_D3D_AllocVertices(kPrimTriangles, nullptr, 24, 3);
    GR_D3D_FlushVertices();
    float sent[4];
    std::memcpy(sent, control.uniformBuffers[g->buffers[1].buffer].data(), 16);
    // The third component tells the tint from a cleared buffer and from its neighbours, 0.5 and 1.
    EXPECT_EQ(sent[2], 0.75f);
}

// Seeded damage to the stage blobs of a game's SHDR entry (tables, counts, offsets, the
// bytecode re-sealed with a correct checksum): each game loads or is refused with its
// entry's reason, each shader compiles or carries a stage's error, and a compiled one draws.
TEST_F(ShadersTest, DamagedStageBlobsLoadCompileAndDrawOrAreRefused) {
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    // Adding or removing a call to rng changes every round after it.
    std::mt19937 rng(20261214);
    int refusedLoads = 0, compiled = 0, failed = 0;
    const ShaderBlobDef stages[2] = {ShaderBlob_TintVertex(), ShaderBlob_TintPixel()};
    for (int round = 0; round < 600; ++round) {
        // The stage alternates by round and the kind of damage changes every two rounds, so each
        // of the six combinations gets 100 of the 600. Round 9, for example, damages the tables of
        // the pixel blob: 9 % 2 = 1 and 9 / 2 % 3 = 1.
        const int st = round % 2;
        Bytes blob = ShaderBlob_Build(stages[st]);
        uint32_t codeAt = 0;
        // The word at byte 48 tells where the bytecode starts. It is read before any damage, since
        // a damaged header could give a false place.
        std::memcpy(&codeAt, blob.data() + 48, 4);
        switch (round / 2 % 3) {
            case 0: {  // a header word
                // Half of the values are below 64. Such small numbers can pass as counts or
                // offsets and get further into the loader than a random 32-bit value.
                const uint32_t v = rng() % 2 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 64);
                // Picks one of words 1 to 12, bytes 4 to 51. Word 0 is left alone.
                std::memcpy(blob.data() + 4 * (1 + rng() % 12), &v, 4);
                break;
            }
            case 1:  // the tables and names
                // The limit is drawn again at each pass, so between one and four bytes are
                // overwritten. They lie from byte 52, just after the header, up to the start of
                // the bytecode.
                for (int i = 0; i < 1 + static_cast<int>(rng() % 4); ++i)
                    blob[52 + rng() % (codeAt - 52)] = static_cast<uint8_t>(rng());
                break;
            default: {  // the bytecode, re-sealed
                Bytes code(blob.begin() + codeAt, blob.end());
                // Skips the first 32 bytes, which include the checksum. XOR with 1 to 255 cannot
                // give the old byte back, so the code is changed for certain.
                code[32 + rng() % (code.size() - 32)] ^= static_cast<uint8_t>(1 + rng() % 255);
                uint32_t sum[4];
                ASSERT_TRUE(Dxbc_Checksum(code.data(), code.size(), sum));
                // With the checksum corrected, the damage gets past that test and reaches the code
                // that reads the instructions.
                std::memcpy(code.data() + 4, sum, 16);
                std::copy(code.begin(), code.end(), blob.begin() + codeAt);
            }
        }
        ShaderDef d = TintShaderDef("m");
        (st ? d.pixel : d.vertex) = blob;
        std::string error;
        if (!Load({d}, &error)) {
            EXPECT_EQ(error.rfind("SHDR entry 0: ", 0), 0u) << error;
            ++refusedLoads;
            // A refused load leaves the table as it was, here empty from the round before, so
            // there is nothing to free.
            continue;
        }
        ASSERT_EQ(Shader_Count(), 1);
        Shader* s = Shader_Get(0);
        if (!s->errorText) {
            ++compiled;
            // Drawing is part of the check: a shader that passed as compiled has to take a draw as
            // well, whatever its changed tables say.
            Shader_Set(0);
            GR_D3D_AllocVertices(kPrimTriangles, nullptr, 24, 3);
            GR_D3D_FlushVertices();
            Shader_Reset();
        } else {
            ++failed;
            EXPECT_EQ(s->backEndIndex, -1);
        }
        // Table first, images second, because the table points into the image it was read from.
        Shader_FreeAll();
        images.clear();
    }
    // These three guard the test itself: if the damage stopped leading to one of the outcomes,
    // that branch would no longer be tested and this would show it.
    EXPECT_GT(refusedLoads, 0);
    EXPECT_GT(compiled, 0);
    EXPECT_GT(failed, 0);
}

// Calls the shader functions by their script names, as a game would, and keeps the latest answer
// for Number. The registry is emptied before the rows are added and again at the end, so tests do
// not see each other's functions. Tests that need further functions register them on top.
class ShaderBuiltinsTest : public ShadersTest {
protected:
    void SetUp() override {
        ShadersTest::SetUp();
        Code_Function_Free();
        Shader_RegisterFunctions();
    }
    void TearDown() override {
        RValue_Free(&result);
        Code_Function_Free();
        ShadersTest::TearDown();
    }
    // Frees and resets the previous answer first, so a call that sets nothing cannot seem to have
    // answered. Returns the error text, empty when none was raised. The arguments are taken by
    // value since they are handed on to the call.
    std::string CallWith(const char* name, std::vector<RValue> args) {
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        return script_test::ErrorOf([&] { EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args)) << name; });
    }
    // -12345 stands for "no number" and is not an answer expected of any function tested here.
    double Number() const { return RValue_Kind(&result) == VALUE_REAL ? result.val : -12345; }
    RValue result = script_test::Undefined();
};

using script_test::Real;
using script_test::Str;

TEST_F(ShaderBuiltinsTest, SeventeenRowsInOrder) {
    int count = 0;
    const ShaderBuiltinRow* rows = Shader_BuiltinTable(&count);
    ASSERT_EQ(count, 17);
    EXPECT_STREQ(rows[0].name, "shader_set");
    EXPECT_STREQ(rows[2].name, "shader_reset");
    EXPECT_EQ(rows[2].argc, 1);
    EXPECT_EQ(rows[6].argc, -1);
    EXPECT_STREQ(rows[16].name, "texture_get_texel_height");
}

// Loads one shader, so 0 is the one id that exists; the other ids are out of range on both sides.
TEST_F(ShaderBuiltinsTest, BadHandlesAndArgumentsReportTheFamilysTexts) {
    ASSERT_TRUE(Load({TintShaderDef("a")}));
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* error;
        double answer;  // -12345: not a number
    };
    std::vector<Case> cases;
    // An error text and an answer are separate things. The lookups with a bad handle raise the
    // error and still give -1, and shader_is_compiled gives 0, while shader_set and
    // shader_get_name leave no number.
    cases.push_back({"shader_set", {Real(1)}, "Illegal shader handle", -12345});
    cases.push_back({"shader_get_name", {Real(4)}, "Illegal shader index 4", -12345});
    cases.push_back({"shader_get_uniform", {Real(-2), Str("tint")}, "Illegal shader handle", -1});
    cases.push_back({"shader_get_sampler_index", {Real(3), Str("x")}, "Illegal shader handle", -1});
    cases.push_back({"shader_is_compiled", {Real(9)}, "Illegal shader handle", 0});
    // The array forms tell two mistakes apart: a plain number is a wrong type, while an empty
    // array, or fewer than the 16 values of one matrix, is a wrong count.
    cases.push_back({"shader_set_uniform_f_array", {Real(1), Real(3)}, "Illegal argument type", -12345});
    cases.push_back({"shader_set_uniform_i_array", {Real(1), script_test::Arr({})}, "Illegal array count", -12345});
    cases.push_back({"shader_set_uniform_matrix_array", {Real(0), script_test::Arr({Real(1)})}, "Illegal array count",
                     -12345});
    cases.push_back({"shader_set_uniform_f", {Real(-1), Real(1)}, "", -12345});  // handle -1: nothing, no error
    cases.push_back({"shader_get_uniform", {Real(0), Str("tint")}, "", 1});
    cases.push_back({"shader_get_sampler_index", {Real(0), Str("pw_BaseTexture")}, "", 0});
    cases.push_back({"shader_is_compiled", {Real(0)}, "", 1});
    cases.push_back({"shaders_are_supported", {}, "", 1});
    cases.push_back({"texture_get_texel_width", {Real(-1)}, "", 1});
    // Runs after the failed shader_set in the first case, so -1 also confirms that the illegal
    // handle selected nothing.
    cases.push_back({"shader_current", {}, "", -1});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are moved out, so each case can be called once; the loop takes the cases
        // by non-const reference for that reason.
        EXPECT_EQ(CallWith(c.name, std::move(c.args)), c.error);
        if (c.answer != -12345) {
            EXPECT_EQ(Number(), c.answer);
        }
    }
    EXPECT_EQ(Shader_Current(), nullptr);
}

// A format without colour cannot be drawn by the built-in shaders, but a current game shader
// reads what it has: the buffer is submitted and drawn with the shader's program, each
// element feeding the input of its usage.
TEST_F(ShaderBuiltinsTest, AFormatWithoutColourIsDrawnThroughTheCurrentGameShader) {
    VertexFormat_RegisterFunctions();
    Vertex_RegisterFunctions();
    // One vertex element: the function that adds it to a format, the function that writes it, the
    // values written and the number of floats it has in the layout.
    struct Element {
        const char* add;
        const char* write;
        std::vector<double> values;
        int components;
    };
    struct Case {
        bool normal;
        std::vector<Element> elements;
        int stride;
    };
    // The strides follow from four bytes a float: (2 + 2) * 4 = 16 and (3 + 3 + 2) * 4 = 32.
    const Case cases[] = {
        {false, {{"vertex_format_add_position", "vertex_position", {4, 6}, 2}, {"vertex_format_add_texcoord", "vertex_texcoord", {0.5, 0.25}, 2}}, 16},
        {true,
         {{"vertex_format_add_position_3d", "vertex_position_3d", {4, 6, 0}, 3},
          {"vertex_format_add_normal", "vertex_normal", {0.2, 0.4, 1}, 3},
          {"vertex_format_add_texcoord", "vertex_texcoord", {0.5, 0.25}, 2}},
         32},
    };
    const std::string refused =
        "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and "
        "colour)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.normal);
        ASSERT_TRUE(Load({UncolouredShaderDef("shd_uncoloured", c.normal)}));
        ASSERT_FALSE(Shader_Get(0)->errorText) << *Shader_Get(0)->errorText;
        ASSERT_EQ(CallWith("vertex_format_begin", {}), "");
        for (const Element& e : c.elements) ASSERT_EQ(CallWith(e.add, {}), "") << e.add;
        ASSERT_EQ(CallWith("vertex_format_end", {}), "");
        const double format = Number();
        ASSERT_EQ(CallWith("vertex_create_buffer", {}), "");
        const double vb = Number();
        ASSERT_EQ(CallWith("vertex_begin", {Real(vb), Real(format)}), "");
        // Three vertices make one triangle. Within each vertex the elements are written in the
        // order in which the format lists them.
        for (int v = 0; v < 3; ++v)
            for (const Element& e : c.elements) {
                std::vector<RValue> args = {Real(vb)};
                for (double x : e.values) args.push_back(Real(x));
                ASSERT_EQ(CallWith(e.write, std::move(args)), "") << e.write;
            }
        ASSERT_EQ(CallWith("vertex_end", {Real(vb)}), "");
        // Refused first without a shader, to show that the format really is one the built-in
        // shaders cannot take. The same call succeeds after shader_set.
        EXPECT_EQ(CallWith("vertex_submit", {Real(vb), Real(kPrimTriangles), Real(-1)}), refused);

        ASSERT_EQ(CallWith("shader_set", {Real(0)}), "");
        control.calls.clear();
        EXPECT_EQ(CallWith("vertex_submit", {Real(vb), Real(kPrimTriangles), Real(-1)}), "");
        // The submit may leave its vertices queued, so the flush makes sure that the draw is in
        // the log before it is examined.
        GR_D3D_FlushVertices();
        GRShader* g = GR_D3D_GetShader(Shader_Get(0));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(Seen(control.calls).draws,
                  std::vector<std::string>{"program " + std::to_string(g->gpuProgram) + " stride " + std::to_string(c.stride)});
        const VertexBuffer* b = VertexBuffer_Get(static_cast<int>(vb));
        ASSERT_EQ(control.lastDrawBytes.size(), static_cast<size_t>(b->used));
        // The bytes drawn equal the buffer's own, so the vertices went out in the game's format
        // and were not converted to a layout with colour.
        EXPECT_EQ(std::memcmp(control.lastDrawBytes.data(), b->data, control.lastDrawBytes.size()), 0);
        const GpuVertexLayout* layout = GR_D3D_GetShaderInputLayout(g, static_cast<int>(format));
        ASSERT_NE(layout, nullptr);
        ASSERT_EQ(layout->count, static_cast<int>(c.elements.size()));
        // Adds up the sizes of the elements before each one. For the second case the expected
        // offsets are 0, 12 and 24.
        int offset = 0;
        for (int i = 0; i < layout->count; ++i) {
            EXPECT_EQ(layout->attribs[i].location, i);
            EXPECT_EQ(layout->attribs[i].components, c.elements[static_cast<size_t>(i)].components);
            EXPECT_EQ(layout->attribs[i].offset, offset);
            offset += 4 * c.elements[static_cast<size_t>(i)].components;
        }
        ASSERT_EQ(CallWith("shader_reset", {Real(0)}), "");
        // The permission comes from the current shader and is not remembered in the buffer or its
        // format, so the refusal returns after the reset.
        EXPECT_EQ(CallWith("vertex_submit", {Real(vb), Real(kPrimTriangles), Real(-1)}), refused);
        // The next case makes its own shader, format and buffer, so everything is freed here, with
        // the image again after the table that points into it.
        VertexBuffer_FreeAll();
        VertexFormat_FreeAll();
        Shader_FreeAll();
        images.clear();
    }
}

TEST_F(ShaderBuiltinsTest, UniformRowsWriteAtMostFourValuesAndWholeMatrices) {
    ShaderDef d = TintShaderDef("a");
    ShaderBlobDef ps = ShaderBlob_TintPixel();
    // Laid out as 16 bytes of tint, 128 bytes of matrices and 16 spare bytes, which exist so that
    // a write past the matrices can be noticed.
    ps.buffers[0].size = 160;
    ps.variables.push_back({"mats", 0, 16, 128, 1, 4, 1, 8});  // 32 floats, copied as given
    d.pixel = ShaderBlob_Build(ps);
    ASSERT_TRUE(Load({d}));
    ASSERT_EQ(CallWith("shader_set", {Real(0)}), "");
    EXPECT_EQ(CallWith("shader_current", {}), "");
    EXPECT_EQ(Number(), 0);
    // The first argument is the handle and six values follow; 5 and 6 have to be dropped.
    ASSERT_EQ(CallWith("shader_set_uniform_f", {Real(1), Real(1), Real(2), Real(3), Real(4), Real(5), Real(6)}), "");
    GRShader* g = GR_D3D_GetShader(Shader_Get(0));
    float tint[4];
    std::memcpy(tint, g->buffers[1].shadow.data(), 16);
    EXPECT_EQ(tint[3], 4);
    // Byte 16 is where the matrices begin. It would hold 5 if the call had written beyond the
    // tint.
    const float fifth = [&] {
        float v;
        std::memcpy(&v, g->buffers[1].shadow.data() + 16, 4);
        return v;
    }();
    EXPECT_EQ(fifth, 0);  // nothing past the four values
    // Forty values are two whole matrices and half of a third. The values count from 1, so a
    // written element cannot be confused with the zeros of an untouched buffer.
    std::vector<RValue> forty;
    for (int i = 0; i < 40; ++i) forty.push_back(Real(i + 1));
    const int mats = GR_D3D_GetShaderUniform(Shader_Get(0), "mats");
    ASSERT_GE(mats, 0);
    ASSERT_EQ(CallWith("shader_set_uniform_matrix_array", {Real(mats), script_test::Arr(std::move(forty))}), "");
    float written[32];
    std::memcpy(written, g->buffers[1].shadow.data() + 16, sizeof written);
    EXPECT_EQ(written[31], 32);  // two matrices; elements 33-40 ignored
    float after;
    // Byte 16 + 128 = 144 is the first spare byte, where value 33 would land if the extra values
    // were copied.
    std::memcpy(&after, g->buffers[1].shadow.data() + 16 + 128, 4);
    EXPECT_EQ(after, 0);
}

TEST_F(ShaderBuiltinsTest, TexelSizesFollowTheTextureArgument) {
    // A width of 4 and a height of 2 give different texel sizes, 1 / 4 and 1 / 2, so mixing up the
    // two directions would be noticed.
    std::vector<uint32_t> pixels(4 * 2, 0xFFFFFFFFu);
    const int id = Texture_CreateFromPixels(4, 2, pixels.data(), static_cast<int>(pixels.size() * 4));
    ASSERT_GE(id, 0);
    EXPECT_EQ(CallWith("texture_get_texel_width", {Real(id)}), "");
    EXPECT_EQ(Number(), 0.25);
    EXPECT_EQ(CallWith("texture_get_texel_height", {Real(id)}), "");
    EXPECT_EQ(Number(), 0.5);
    EXPECT_EQ(CallWith("texture_get_texel_width", {Real(123456)}), "");  // unknown: 1
    EXPECT_EQ(Number(), 1);
    // Sets a known texture first, so the unknown id that follows meets a stage already in use;
    // neither call may raise an error.
    EXPECT_EQ(CallWith("texture_set_stage", {Real(1), Real(id)}), "");
    EXPECT_EQ(CallWith("texture_set_stage", {Real(1), Real(123456)}), "");  // unknown: nothing changes
}

}  // namespace
