// Game shader bytecode: the pre-check refuses each kind of bad blob by its stage, the
// checksum agrees with the translator library's, and a translated pair draws on the GL
// device (llvmpipe) what Direct3D would: texel x vertex colour x constant, on both clip paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <stddef.h>
#include <vkd3d_shader.h>

#include "platform/dxbc_translate.h"
#include "platform/gpu.h"
#include "platform/platform.h"
#include "support/dxbc_writer.h"

namespace {

using pwtest::Bytes;
using namespace pwtest;

// Runs hand-built shader containers through the checksum, the move rewrite and the pre-check, then
// through the translation of a vertex and pixel pair, and finally through real drawing. The tests
// of the first functions need no device and compare exact words or reason texts. The drawing tests
// share a fixture and a fixed order: Link translates a pair and makes a program, Prepare binds
// buffers and texture and clears, Draw submits vertices, and ExpectPixels reads the result back.
// Expected colours are worked out from the constants and texels used here, so changing one of
// those means working the colours out again.
uint32_t Read32(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Patches a word in place without changing the length. The caller keeps at + 4 within the blob,
// and has to reseal afterwards unless a checksum mismatch is what it wants.
void Write32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
// Re-seals a patched container (sizes as they are) so only the patch is wrong.
void Reseal(Bytes& b) {
    uint32_t sum[4];
    // ASSERT_TRUE leaves only this function when it fails. The caller carries on with the old
    // checksum, so a later check would then report a mismatch as well.
    ASSERT_TRUE(Dxbc_Checksum(b.data(), b.size(), sum));
    // The 16 checksum bytes follow the four bytes of the container's tag, so they occupy bytes 4
    // to 19.
    std::memcpy(b.data() + 4, sum, 16);
}

// The translator library refuses a container whose checksum is wrong, so it judges ours.
bool LibraryAccepts(const Bytes& blob) {
    // The last argument 0 keeps a value already set, so the library's debug output can still be
    // turned on from the environment.
    setenv("VKD3D_SHADER_DEBUG", "none", 0);
    // The braces zero the whole structure, including the pointer to chained structures and the
    // compile options, so the fields set below are the only input.
    vkd3d_shader_compile_info ci{};
    ci.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
    ci.source.code = blob.data();
    ci.source.size = blob.size();
    ci.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
    // SPIR-V serves only to make the library parse the whole container; the code it produces is
    // thrown away and just the return code counts.
    ci.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
    ci.log_level = VKD3D_SHADER_LOG_NONE;
    vkd3d_shader_code out{};
    char* messages = nullptr;
    int rc = vkd3d_shader_compile(&ci, &out, &messages);
    // Both results belong to the caller: the messages are released whether or not the compile
    // succeeded, the code only when there is some.
    vkd3d_shader_free_messages(messages);
    if (out.code) vkd3d_shader_free_shader_code(&out);
    return rc == 0;
}

// The digest works on 64-byte blocks as MD5 does, and a leftover of 56 bytes or more leaves no
// room for the length in the same block. There are 16 leftovers that are whole words, and the 21
// paddings in steps of 4 are more than enough to pass through them.
TEST(DxbcChecksum, AgreesWithTheLibraryForEveryLeftoverLength) {
    // A padding chunk of 0..80 bytes walks the last block through both of its forms.
    for (int pad = 0; pad <= 80; pad += 4) {
        DxbcCode c(false);
        c.DclOutput(0).Op(kDxMov, {DxDst(kDxOutput, 0), DxImm(1, 0, 0, 1)}).Op(kDxRet, {});
        Bytes blob = Dxbc_Container({{"ISGN", Dxbc_Signature({})},
                                     {"OSGN", Dxbc_Signature({{"SV_Target", 0, 0, 3, 0, 0xF, 0}})},
                                     {"STAT", Bytes(static_cast<size_t>(pad), 7)},
                                     {"SHDR", c.Body()}});
        SCOPED_TRACE(pad);
        uint32_t sum[4];
        ASSERT_TRUE(Dxbc_Checksum(blob.data(), blob.size(), sum));
        // Compares the result with what the container writer stored. That alone could hide a
        // mistake common to both, which is why the library is asked next.
        EXPECT_EQ(std::memcmp(sum, blob.data() + 4, 16), 0);
        EXPECT_TRUE(LibraryAccepts(blob));
        EXPECT_EQ(Dxbc_Check(blob.data(), blob.size(), DxbcStage::Pixel, nullptr), "");
        // Changes one bit of the stored checksum and leaves the contents alone, so the refusals
        // that follow can only come from the checksum comparison.
        blob[4] ^= 1;
        EXPECT_FALSE(LibraryAccepts(blob));
        EXPECT_EQ(Dxbc_Check(blob.data(), blob.size(), DxbcStage::Pixel, nullptr), "checksum mismatch");
    }
}

// The rewrite: a partial move's unused source slots repeat its first written component,
// other instructions and whole moves are left alone, and the container is resealed.
TEST(DxbcRewrite, PartialMovesRepeatTheirFirstWrittenComponentAndTheContainerIsResealed) {
    // A row gives the move's write mask and source swizzle. With mask 0x6 and "xyzw", y is the
    // first written component and reads y, so the unused slots x and w become y: "yyzy". With mask
    // 0x5 and "wzyx", x is the first written component and reads w, so y and w become w: "wwyw".
    // Mask 0x8 with "wwww" has that form already and counts as unchanged.
    struct Case {
        uint32_t op, mask;
        const char* swizzle;
        const char* expected;  // nullptr: unchanged
    };
    const Case cases[] = {
        {kDxMov, 0x8, "xyzw", "wwww"}, {kDxMov, 0x3, "xyzw", "xyxx"}, {kDxMov, 0x6, "xyzw", "yyzy"},
        {kDxMov, 0x5, "wzyx", "wwyw"}, {kDxMov, 0xF, "xyzw", nullptr}, {kDxMov, 0x8, "wwww", nullptr},
        {kDxAdd, 0x8, "xyzw", nullptr},
    };
    // Packs a swizzle with two bits for each slot, x in the lowest: "xyzw" gives 0 + 4 + 32 + 192
    // = 0xE4, and "wwww" gives 0xFF.
    auto swizzleWord = [](const char* s) {
        uint32_t w = 0;
        for (int c = 0; c < 4; ++c) w |= static_cast<uint32_t>(std::string("xyzw").find(s[c])) << (2 * c);
        return w;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.swizzle) + " mask " + std::to_string(k.mask));
        DxbcCode c(false);
        c.DclOutput(0).DclTemps(2);
        // A whole move from an immediate stands before the instruction under test. The rewrite has
        // to leave it alone, which the count of one differing word below confirms.
        c.Op(kDxMov, {DxDst(kDxTemp, 1), DxImm(0.2f, 0.4f, 0.6f, 1.0f)});
        std::vector<DxbcOperand> ops = {DxDst(kDxOutput, 0, k.mask), DxSrc(kDxTemp, 1, k.swizzle)};
        // An add needs a second source. Its destination and first source stay the same as for a
        // move, so only the opcode explains why it is left alone.
        if (k.op == kDxAdd) ops.push_back(DxImm(0, 0, 0, 0));
        c.Op(k.op, ops).Op(kDxRet, {});
        const Bytes blob = Dxbc_Shader({}, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
        Bytes rewritten = blob;
        EXPECT_EQ(Dxbc_RewritePartialMoves(&rewritten), k.expected != nullptr);
        if (!k.expected) {
            EXPECT_EQ(rewritten, blob);
            continue;
        }
        ASSERT_EQ(rewritten.size(), blob.size());
        size_t differing = 0, at = 0;
        // Starts at byte 20 to pass over the tag and the checksum, since resealing changes the
        // checksum by design. The variable at ends up holding the last difference, which the
        // assertion below makes the only one.
        for (size_t i = 20; i < blob.size(); i += 4)
            if (Read32(blob, i) != Read32(rewritten, i)) ++differing, at = i;
        ASSERT_EQ(differing, 1u);
        // Bits 4 to 11 of a source operand's token hold its swizzle. Checking the original word
        // first proves that the word that changed is the move's source: "xyzw" appears there as
        // 0xE40, and for mask 0x8 it becomes 0xFF0.
        EXPECT_EQ(Read32(blob, at), (Read32(blob, at) & ~0xFF0u) | swizzleWord(k.swizzle) << 4);
        EXPECT_EQ(Read32(rewritten, at), (Read32(blob, at) & ~0xFF0u) | swizzleWord(k.expected) << 4);
        // The pre-check and the library both compare checksums, so acceptance by both also shows
        // that the container was resealed after the change.
        EXPECT_EQ(Dxbc_Check(rewritten.data(), rewritten.size(), DxbcStage::Pixel, nullptr), "");
        EXPECT_TRUE(LibraryAccepts(rewritten));
    }
    // Not a container it can walk: nothing is touched.
    Bytes shortBlob(16, 0);
    // Sixteen bytes end before the chunk count at byte 28, so there is no chunk table to follow.
    EXPECT_FALSE(Dxbc_RewritePartialMoves(&shortBlob));
    EXPECT_FALSE(Dxbc_RewritePartialMoves(nullptr));
}

TEST(DxbcCheck, ReadsTheTintPairsDeclarations) {
    for (int major : {4, 5}) {
        Bytes vs = Dxbc_TintVertexShader(major), ps = Dxbc_TintPixelShader(major);
        DxbcInfo v, p;
        EXPECT_EQ(Dxbc_Check(vs.data(), vs.size(), DxbcStage::Vertex, &v), "");
        EXPECT_EQ(Dxbc_Check(ps.data(), ps.size(), DxbcStage::Pixel, &p), "");
        EXPECT_EQ(v.major, major);
        EXPECT_EQ(v.constantBuffers, 1u);
        // Twenty vectors are 80 floats, the size of the vertex constants that Prepare fills; the
        // matrix the tint shader reads is in the last four, 16 to 19.
        EXPECT_EQ(v.constantBufferVectors[0], 20);
        // An assertion and not an expectation, because the next lines index the third input and
        // would run past a shorter list.
        ASSERT_EQ(v.inputs.size(), 3u);
        EXPECT_EQ(v.inputs[2].semantic, "TEXCOORD");
        EXPECT_EQ(v.inputs[2].reg, 2u);
        EXPECT_EQ(p.textures, 1u);
        EXPECT_EQ(p.samplers, 1u);
        EXPECT_EQ(p.temps, 1);
    }
}

// Each bad blob is refused by the pre-check, by the stage it came in, without a crash.
TEST(DxbcCheck, RefusesEachBadBlobByItsStage) {
    // One broken blob, the half of the pair it replaces, and the exact reason it must be refused
    // with.
    struct Case {
        const char* what;
        bool pixel;  // which blob of the pair is broken
        std::function<void(Bytes&)> mutate;
        const char* reason;
    };
    // The cases run from the container inwards. A patch behind the checksum is resealed, since
    // otherwise the checksum would be blamed and the intended check not reached. The first four
    // rows are not resealed, because they are meant to stop at or before the checksum. In the
    // patches, Read32(b, 32) is the offset of the first chunk: its tag is there, its size 4 bytes
    // on, and its contents begin 8 bytes on, for a signature with the element count.
    const Case cases[] = {
        {"empty", false, [](Bytes& b) { b.clear(); }, "container too short"},
        {"truncated", true, [](Bytes& b) { b.resize(b.size() - 8); }, "container size disagrees with the blob"},
        {"not DXBC", false, [](Bytes& b) { b[0] = 'X'; }, "not a DXBC container"},
        {"checksum", true, [](Bytes& b) { b[10] ^= 0x40; }, "checksum mismatch"},
        {"chunk count", false, [](Bytes& b) { Write32(b, 28, 1000); Reseal(b); }, "chunk count beyond the container"},
        {"chunk offset", true, [](Bytes& b) { Write32(b, 32, 0xFFFFFF00u); Reseal(b); }, "chunk 0 outside the container"},
        {"chunk size", false, [](Bytes& b) { Write32(b, Read32(b, 32) + 4, 0x7FFFFFFF); Reseal(b); },
         "chunk 0 runs past the container"},
        {"unknown chunk", true, [](Bytes& b) { std::memcpy(b.data() + Read32(b, 32), "ABCD", 4); Reseal(b); },
         "unknown chunk"},
        {"no input signature", false, [](Bytes& b) { std::memcpy(b.data() + Read32(b, 32), "RDEF", 4); Reseal(b); },
         "input or output signature missing"},
        {"signature count", true, [](Bytes& b) { Write32(b, Read32(b, 32) + 8, 5000); Reseal(b); },
         "input signature count beyond its chunk"},
        {"pixel code as vertex", false,
         [](Bytes& b) { b = Dxbc_TintPixelShader(); }, "not vertex code"},
        {"vertex code as pixel", true, [](Bytes& b) { b = Dxbc_TintVertexShader(); }, "not pixel code"},
        {"geometry code", false,
         [](Bytes& b) {
             DxbcCode c(true);
             c.Op(kDxRet, {});
             Bytes body = c.Body();
             // The first word of the code holds the program type in its upper half and the model
             // in its lower bytes. Type 0 is pixel, 1 vertex and 2 geometry, and 0x40 is model
             // 4.0, so only the type is out of place here.
             Write32(body, 0, 2u << 16 | 0x40);
             b = Dxbc_Container({{"ISGN", Dxbc_Signature({})}, {"OSGN", Dxbc_Signature({})}, {"SHDR", body}});
         },
         "not a vertex or pixel shader"},
        {"umul", true,
         [](Bytes& b) {
             DxbcCode c(false);
             c.DclOutput(0).DclTemps(1);
             // umul writes the high and the low half of the product to two destinations; the null
             // operand drops the high half. Opcode 81 is refused by its number, although the
             // operands are well formed.
             c.Op(kDxUmul, {DxDst(kDxNull, 0), DxDst(kDxTemp, 0), DxImm(1, 1, 1, 1), DxImm(2, 2, 2, 2)});
             c.Op(kDxRet, {});
             b = Dxbc_Shader({}, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
         },
         "instruction 81"},
        {"temp beyond dcl_temps", true,
         [](Bytes& b) {
             DxbcCode c(false);
             // dcl_temps 1 allows r0 alone, so reading r3 breaks the declaration while the rest of
             // the shader is in order.
             c.DclOutput(0).DclTemps(1).Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 3)}).Op(kDxRet, {});
             b = Dxbc_Shader({}, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
         },
         "r3 beyond dcl_temps"},
        // cb0[r5.x + 0]: the index register is beyond dcl_temps too.
        {"temp beyond dcl_temps as an index", true,
         [](Bytes& b) {
             DxbcCode c(false);
             c.DclConstantBuffer(0, 4).DclOutput(0).DclTemps(1);
             // Operand token for a constant buffer read with two indices: four components, swizzle
             // xyzw (0xE4), type 8, and an index part in which the second index is an immediate
             // plus a register. A further operand for that register therefore has to follow the
             // two index words.
             const uint32_t cbRelative = 2u | 1u << 2 | 0xE4u << 4 | 8u << 12 | 2u << 20 | 3u << 25;
             // The register that supplies the index: a temp (type 0) with one component selected,
             // x, and one index word that names the register.
             const uint32_t tempX = 2u | 2u << 2 | 0u << 4 | 0u << 12 | 1u << 20;
             // The move is written out word by word and its length field says 8: the opcode, the
             // destination token with register 0, the constant buffer token with buffer 0 and
             // offset 0, and the index token with register 5. The check has to go into the nested
             // operand to find r5.
             c.Raw({kDxMov | 8u << 24, 2u | 0xFu << 4 | 2u << 12 | 1u << 20, 0, cbRelative, 0, 0, tempX, 5});
             c.Op(kDxRet, {});
             b = Dxbc_Shader({}, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
         },
         "r5 beyond dcl_temps"},
        {"dcl_temps twice", true,
         [](Bytes& b) {
             DxbcCode c(false);
             // r3 fits the first declaration (4 temps) but not the second (1 temp). Refusing the
             // second declaration means there is no question of which one holds.
             c.DclOutput(0).DclTemps(4).DclTemps(1);
             c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 3)}).Op(kDxRet, {});
             b = Dxbc_Shader({}, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
         },
         "dcl_temps declared twice"},
        {"highest set bit of two components", true,
         [](Bytes& b) {
             DxbcCode c(false, 5);
             c.DclOutput(0).DclTemps(1);
             // Mask 0x3 writes x and y. The reason names several components, so it is the width of
             // the destination that is refused here and not the opcode alone.
             c.Op(135, {DxDst(kDxTemp, 0, 0x3), DxImm(1, 2, 3, 4)}).Op(kDxRet, {});
             b = Dxbc_Shader({}, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
         },
         "instruction 135 on several components"},
        {"uaddc", true,
         [](Bytes& b) {
             DxbcCode c(false, 5);
             c.DclOutput(0).DclTemps(2);
             // uaddc has two destinations, the sum and the carry, so the operand list starts with
             // two temps.
             c.Op(132, {DxDst(kDxTemp, 0, 0x1), DxDst(kDxTemp, 1, 0x1), DxImm(1, 1, 1, 1), DxImm(2, 2, 2, 2)});
             c.Op(kDxRet, {});
             b = Dxbc_Shader({}, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
         },
         "instruction 132"},
        {"constant beyond its buffer", false,
         [](Bytes& b) {
             DxbcCode c(true);
             // A buffer declared with 2 vectors has indices 0 and 1; the move below reads index 2,
             // the first one outside.
             c.DclConstantBuffer(0, 2).DclOutput(0, 0xF, 1);
             c.Op(kDxMov, {DxDst(kDxOutput, 0), DxCb(0, 2)}).Op(kDxRet, {});
             b = Dxbc_Shader({}, {{"SV_Position", 0, 1, 3, 0, 0xF, 0}}, c);
         },
         "cb0[2] beyond its declaration"},
        {"undeclared output", true,
         [](Bytes& b) {
             DxbcCode c(false);
             // There is no dcl_output in this code at all, and the signature names only register
             // 0, so the write to o1 has nothing to stand on.
             c.Op(kDxMov, {DxDst(kDxOutput, 1), DxImm(0, 0, 0, 0)}).Op(kDxRet, {});
             b = Dxbc_Shader({}, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
         },
         "o1 not declared"},
        {"instruction past the code", false,
         [](Bytes& b) {
             DxbcCode c(true);
             // The length field claims nine words, but this one is the last of the code. The walk
             // has to compare the length with what remains before it reads any operand.
             c.Raw({kDxMov | 9u << 24});
             b = Dxbc_Shader({}, {}, c);
         },
         "instruction length past the code"},
        {"sampler beyond the device", true,
         [](Bytes& b) {
             DxbcCode c(false);
             c.DclSampler(9).Op(kDxRet, {});
             b = Dxbc_Shader({}, {}, c);
         },
         "sampler beyond the device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pair for each case: one half is broken and the other stays as built, so the
        // stage reported must be that of the broken half.
        Bytes vs = Dxbc_TintVertexShader(), ps = Dxbc_TintPixelShader();
        c.mutate(c.pixel ? ps : vs);
        DxbcProgram out;
        // Starts at a value that is neither stage, so the comparison with 0 or 1 below fails if
        // the call does not set it.
        int stage = -1;
        std::string why;
        EXPECT_FALSE(Dxbc_TranslatePair(vs.data(), vs.size(), ps.data(), ps.size(), &out, &stage, &why));
        EXPECT_EQ(stage, c.pixel ? 1 : 0);
        // Compares the whole text. A blob refused by a different check than the intended one fails
        // the case.
        EXPECT_EQ(why, c.reason);
    }
}

TEST(DxbcTranslate, TheTintPairNamesItsBlocksSamplersAndVaryingsByStage) {
    Bytes vs = Dxbc_TintVertexShader(), ps = Dxbc_TintPixelShader();
    DxbcProgram p;
    int stage = -1;
    std::string why;
    ASSERT_TRUE(Dxbc_TranslatePair(vs.data(), vs.size(), ps.data(), ps.size(), &p, &stage, &why)) << why;
    // Blocks and samplers carry their stage and register in the name. Link passes these names to
    // CreateProgram, so they have to match the generated source.
    EXPECT_EQ(p.vertexBlocks[0], "vs_cb0_block");
    EXPECT_EQ(p.pixelBlocks[0], "ps_cb0_block");
    EXPECT_EQ(p.samplers[0], "ps_tex_t0_s0");
    EXPECT_EQ(p.glslVersion, 330);
    EXPECT_NE(p.vertexSource.find("void pw_main()"), std::string::npos);
    // The version line is not part of the source; the version travels beside it in glslVersion,
    // and Link hands it to the device separately.
    EXPECT_EQ(p.vertexSource.find("#version"), std::string::npos);
    // GLSL joins varyings of the two stages by name. Both names are made from the register number,
    // here 1 for the colour, so the output and the input meet.
    EXPECT_NE(p.vertexSource.find("out vec4 vary1;"), std::string::npos);
    EXPECT_NE(p.pixelSource.find("in vec4 vary1;"), std::string::npos);
    EXPECT_NE(p.pixelSource.find("void main() { pw_main(); }"), std::string::npos);
}

// A pixel of the back buffer and its colour.
struct Expect {
    // Row 0 is the top of the image. The channels are 0 to 255 in the order red, green, blue,
    // alpha.
    int x, y;
    int rgba[4];
};

// The GL device (llvmpipe) on a 32 x 32 back buffer, and what every drawing test sets up:
// a translated pair linked into a program, vertex cb0 with the identity as matrix 4
// (vectors 16-19), a NEAREST 2x2 red, green, blue (alpha 64), white texture on stage 0, and
// a quad of two triangles (top-left, top-right, bottom-right; top-left, bottom-right,
// bottom-left) with a colour per vertex. Everything made is destroyed before the device.
class DxbcDrawTest : public ::testing::TestWithParam<std::tuple<bool, int>> {
protected:
    // Two floats, a packed colour and three floats: offsets 0, 8 and 12, 24 bytes in all. Draw
    // repeats these offsets in its layout, so a change here has to be made there too.
    struct V {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    void SetUp() override {
        // Has to be in the environment before the GL driver starts, so that the shaders are
        // compiled in this run and not taken from a cache on disk.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Platform_Install(Platform_CreateSDL());
        ASSERT_TRUE(Platform_Get()->Init());
        ASSERT_TRUE(Platform_Get()->CreateWindow({0, 0, 32, 32}, kWindowHidden));
        // The first test parameter chooses the clip path; the second, the shader model, matters
        // only when a test builds its shaders.
        device = Platform_Get()->CreateGpuDevice(32, 32, std::get<0>(GetParam()));
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        // Googletest calls TearDown even after a fatal failure in SetUp, so there may be no device
        // to clean up.
        if (device) {
            for (GpuHandle h : vertexBuffers) device->DestroyVertexBuffer(h);
            for (GpuHandle h : uniformBuffers) device->DestroyUniformBuffer(h);
            for (GpuHandle h : textures) device->DestroyTexture(h);
            for (GpuHandle h : programs) device->DestroyProgram(h);
        }
        // The platform made the device, so the device goes first and the platform is taken out
        // afterwards.
        device.reset();
        Platform_Install(nullptr);
    }
    int Major() const { return std::get<1>(GetParam()); }

    // The pair translated and linked (0 with a test failure when either step fails).
    GpuHandle Link(const Bytes& vs, const Bytes& ps, DxbcProgram* out = nullptr) {
        DxbcProgram local;
        // A test that wants to look at names, versions or source passes its own program; otherwise
        // the local one is used.
        DxbcProgram& p = out ? *out : local;
        int stage = -1;
        std::string why;
        if (!Dxbc_TranslatePair(vs.data(), vs.size(), ps.data(), ps.size(), &p, &stage, &why)) {
            ADD_FAILURE() << "stage " << stage << ": " << why;
            return 0;
        }
        // The block and sampler names are borrowed pointers into p's strings, so p has to stay as
        // it is until CreateProgram returns. Entries whose name is empty keep the default, which
        // marks a register the shader does not use.
        GpuProgramBlocks blocks;
        for (int r = 0; r < kDxbcConstantBuffers; ++r) {
            if (!p.vertexBlocks[r].empty()) blocks.vertex[r] = p.vertexBlocks[r].c_str();
            if (!p.pixelBlocks[r].empty()) blocks.pixel[r] = p.pixelBlocks[r].c_str();
        }
        for (int u = 0; u < kDxbcSamplerUnits; ++u)
            if (!p.samplers[u].empty()) blocks.samplers[u] = p.samplers[u].c_str();
        blocks.glslVersion = p.glslVersion;
        blocks.extensions = p.extensions.c_str();
        std::string error;
        GpuHandle program = device->CreateProgram(p.vertexSource.c_str(), p.pixelSource.c_str(), blocks, &error);
        // The generated source goes into the failure message, because a compile error from the
        // driver means little without it.
        if (!program) ADD_FAILURE() << error << p.vertexSource << p.pixelSource;
        else programs.push_back(program);
        return program;
    }
    GpuHandle UniformBuffer(const void* data, size_t bytes) {
        GpuHandle b = device->CreateUniformBuffer(bytes);
        // Recorded before the update, so the buffer is destroyed in TearDown even if the update
        // fails.
        uniformBuffers.push_back(b);
        EXPECT_TRUE(device->UpdateUniformBuffer(b, data, bytes));
        return b;
    }
    // Vertex cb0 (the identity as matrix 4), pixel cb0 when given, the 2x2 texture on
    // stage 0, the back buffer cleared to transparent black.
    void Prepare(const float* pixelConstants = nullptr) {
        float vcb[80] = {};
        // Vector 16 + j starts at float 64 + 4j and gets its 1 at component j. For j = 2 that is
        // float 74, the z of vector 18. The position dot products in the vertex shaders then
        // return the position unchanged.
        for (int j = 0; j < 4; ++j) vcb[64 + j * 4 + j] = 1.0f;
        device->BindUniformBuffer(GpuStage::Vertex, 0, UniformBuffer(vcb, sizeof vcb));
        // One vector of four floats. Shaders without a pixel constant buffer are drawn without
        // one.
        if (pixelConstants) device->BindUniformBuffer(GpuStage::Pixel, 0, UniformBuffer(pixelConstants, 16));
        GpuTextureDesc desc;
        desc.width = desc.height = 2;
        GpuHandle tex = device->CreateTexture(desc);
        textures.push_back(tex);
        // Red is the lowest byte. The first row is red and green, the second blue and white; 0x40
        // in the top byte gives the blue texel its alpha of 64, the only one below 255. The pitch
        // of 8 is two texels of four bytes.
        const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0x40FF0000u, 0xFFFFFFFFu};
        ASSERT_TRUE(device->UploadTexture(tex, 0, 0, 0, 2, 2, texels, 8));
        device->SetTexture(0, tex);
        device->SetSampler(0, GpuSamplerDesc{});
        // Goes back to the back buffer, and has to come before the clear so that the clear reaches
        // it. A test that draws into its own target sets it after calling Prepare.
        device->SetTargets(nullptr, 0);
        device->SetViewport(0, 0, 32, 32);
        device->SetBlend(GpuBlendDesc{});
        const float clear[4] = {0, 0, 0, 0};
        // Clearing alpha to 0 as well lets a test tell a pixel that was not drawn, (0, 0, 0, 0),
        // from one drawn black.
        device->Clear(true, clear, false, 1, 0);
    }
    // The quad's six vertices at depth z.
    static std::vector<V> Quad(const uint32_t colours[6], float z = 0) {
        // Each row is u, v, x, y. v = 0 goes with y = 1, so the texture's first row is at the top
        // and pixel (24, 8), at about u = 0.77 and v = 0.27, falls on the green texel.
        static const float corners[6][4] = {{0, 0, -1, 1}, {1, 0, 1, 1},  {1, 1, 1, -1},
                                            {0, 0, -1, 1}, {1, 1, 1, -1}, {0, 1, -1, -1}};
        std::vector<V> quad(6);
        for (int i = 0; i < 6; ++i) quad[i] = {corners[i][0], corners[i][1], colours[i], corners[i][2], corners[i][3], z};
        return quad;
    }
    // Draws vertices [first, end) of `vertices` as triangles through `program`.
    void Draw(GpuHandle program, const std::vector<V>& vertices, size_t first = 0) {
        const size_t bytes = vertices.size() * sizeof(V);
        GpuHandle vb = device->CreateVertexBuffer(bytes, false);
        // Each draw gets a buffer of its own, kept until TearDown, so an earlier draw's vertices
        // are not overwritten.
        vertexBuffers.push_back(vb);
        ASSERT_TRUE(device->UpdateVertexBuffer(vb, vertices.data(), bytes));
        GpuVertexLayout layout;
        layout.stride = sizeof(V);
        layout.count = 3;
        // The first number is the shader's input register: 2 for the texture coordinate, 1 for the
        // colour, 0 for the position. Then come the component count, the kind and the offset
        // within V. The colour's four bytes reach the shader as 0 to 1.
        layout.attribs[0] = {2, 2, GpuAttribKind::Float, 0};
        layout.attribs[1] = {1, 4, GpuAttribKind::UNorm8, 8};
        layout.attribs[2] = {0, 3, GpuAttribKind::Float, 12};
        // The start is given in bytes and the count covers the rest. For 10 vertices and first = 4
        // that is byte 96 and 6 vertices.
        device->Draw(4, program, layout, vb, first * sizeof(V), static_cast<int>(vertices.size() - first));
    }
    // The back buffer's (or `target`'s) pixels against `expect`, within 1.
    void ExpectPixels(const std::vector<Expect>& expect, GpuHandle target = 0) {
        // Four bytes a pixel, row by row, so pixel (24, 8) starts at byte (8 * 32 + 24) * 4 =
        // 1120. A target passed in has to be at least 32 x 32.
        std::vector<uint8_t> px(32 * 32 * 4);
        if (target)
            ASSERT_TRUE(device->ReadTexture(target, 0, 0, 32, 32, px.data()));
        else
            ASSERT_TRUE(device->ReadBackBuffer(0, 0, 32, 32, px.data()));
        for (const Expect& e : expect)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(px[(static_cast<size_t>(e.y) * 32 + e.x) * 4 + k], e.rgba[k], 1)
                    << e.x << "," << e.y << " " << k;
        // Asked for after the read, so an error from the drawing or from the read itself fails the
        // test even where the pixels agree.
        EXPECT_EQ(device->TakeError(), 0u);
    }

    std::unique_ptr<IGpuDevice> device;
    // The helpers add what they create. A test that creates a texture itself has to add it here
    // too, or TearDown does not destroy it.
    std::vector<GpuHandle> vertexBuffers, uniformBuffers, textures, programs;
};

// Red is in the lowest byte and alpha in the highest, the order in which the colour attribute and
// the texels are read.
const uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu,
               kTint = 0xFF4080FFu;  // (255, 128, 64, 255)
const uint32_t kTints[6] = {kTint, kTint, kTint, kTint, kTint, kTint};

// texel x vertex colour (1, .5, .25, 1) x constant (.8, .4, 1, 1).
std::vector<Expect> TintPixels() {
    // Upper left: red 255 x 1 x 0.8 = 204. Upper right: green 128 x 0.4 = 51. Lower left: blue 64
    // x 1 = 64 with the texel's alpha 64. Lower right: the white texel keeps all three, 204, 51
    // and 64.
    return {{8, 8, {204, 0, 0, 255}}, {24, 8, {0, 51, 0, 255}}, {8, 24, {0, 0, 64, 64}}, {24, 24, {204, 51, 64, 255}}};
}

TEST_P(DxbcDrawTest, ATranslatedPairDrawsTexelTimesColourTimesConstant) {
    DxbcProgram p;
    GpuHandle program = Link(Dxbc_TintVertexShader(Major()), Dxbc_TintPixelShader(Major()), &p);
    ASSERT_NE(program, 0u);
    EXPECT_EQ(p.samplers[0], "ps_tex_t0_s0");
    const float pcb[4] = {0.8f, 0.4f, 1.0f, 1.0f};
    Prepare(pcb);
    Draw(program, Quad(kTints));
    ExpectPixels(TintPixels());
}

// The container's chunks (tag, body) with `tag` and `body` added at `position`.
Bytes WithChunk(const Bytes& blob, const char* tag, const Bytes& body, size_t position) {
    std::vector<std::pair<std::string, Bytes>> chunks;
    for (uint32_t i = 0, n = Read32(blob, 28); i < n; ++i) {
        // The table from byte 32 holds one offset for each chunk. At that offset are the four-byte
        // tag, the size of the contents, and the contents from 8 bytes on; the size does not
        // include those 8 bytes. The input has to be well formed, as nothing is checked here.
        const uint32_t at = Read32(blob, 32 + 4 * i), size = Read32(blob, at + 4);
        chunks.emplace_back(std::string(reinterpret_cast<const char*>(blob.data() + at), 4),
                            Bytes(blob.begin() + at + 8, blob.begin() + at + 8 + size));
    }
    // A position past the end is brought back to the end, so 3 appends to a container of three
    // chunks or fewer. Dxbc_Container then builds the table and the checksum anew.
    chunks.insert(chunks.begin() + static_cast<ptrdiff_t>(std::min(position, chunks.size())), {tag, body});
    return Dxbc_Container(chunks);
}

// Level-9 code, debug information and private data, which a device skips, first or last in
// both stages' containers: the pair translates to what it does without them and draws it.
TEST_P(DxbcDrawTest, ChunksADeviceSkipsAreLeftOutOfTheTranslation) {
    DxbcProgram plain;
    // The pair without the extra chunk is translated once, and its source is what each variant is
    // compared with.
    ASSERT_NE(Link(Dxbc_TintVertexShader(Major()), Dxbc_TintPixelShader(Major()), &plain), 0u);
    Bytes body(44);
    // An arbitrary pattern with no structure of its own: 5, 42, 79 and so on, cut to a byte, so i
    // = 7 gives 264 and is stored as 8.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 37 + 5);
    const float pcb[4] = {0.8f, 0.4f, 1.0f, 1.0f};
    for (const char* tag : {"Aon9", "SDBG", "SPDB", "PRIV"})
        for (size_t position : {size_t(0), size_t(3)}) {
            SCOPED_TRACE(std::string(tag) + " at " + std::to_string(position));
            const Bytes vs = WithChunk(Dxbc_TintVertexShader(Major()), tag, body, position);
            const Bytes ps = WithChunk(Dxbc_TintPixelShader(Major()), tag, body, position);
            EXPECT_EQ(Dxbc_Check(vs.data(), vs.size(), DxbcStage::Vertex, nullptr), "");
            EXPECT_EQ(Dxbc_Check(ps.data(), ps.size(), DxbcStage::Pixel, nullptr), "");
            DxbcProgram p;
            GpuHandle program = Link(vs, ps, &p);
            ASSERT_NE(program, 0u);
            // Equal source text is a stronger demand than equal pixels: no trace of the added
            // chunk may reach the translation.
            EXPECT_EQ(p.vertexSource, plain.vertexSource);
            EXPECT_EQ(p.pixelSource, plain.pixelSource);
            Prepare(pcb);
            Draw(program, Quad(kTints));
            ExpectPixels(TintPixels());
        }
}

// The invert filter's shader: (1 - texel.rgb, texel.a), its colour times alpha when its
// pw_pPreMultiplyAlpha constant is 1.
TEST_P(DxbcDrawTest, TheInvertFiltersShaderPremultipliesByAlphaWhenAsked) {
    GpuHandle program = Link(Dxbc_TintVertexShader(Major()), Dxbc_InvertPixelShader(Major()));
    ASSERT_NE(program, 0u);
    // White vertex colours, so the outcome depends only on the texel and the constant.
    const uint32_t whites[6] = {kWhite, kWhite, kWhite, kWhite, kWhite, kWhite};
    for (float premultiply : {0.0f, 1.0f}) {
        SCOPED_TRACE(premultiply);
        const float pcb[4] = {premultiply, 0, 0, 0};
        // Called in each round: it makes a new constant buffer with this round's value and clears
        // what the round before drew.
        Prepare(pcb);
        Draw(program, Quad(whites));
        // The blue texel inverts to (255, 255, 0) with alpha 64. Times 64/255 that is (64, 64, 0).
        // The other three texels have alpha 255, so their rows hold for both rounds.
        const int blue = premultiply ? 64 : 255;  // the texel of alpha 64
        ExpectPixels({{8, 8, {0, 255, 255, 255}}, {24, 8, {255, 0, 255, 255}}, {8, 24, {blue, blue, 0, 64}},
                      {24, 24, {0, 0, 0, 255}}});
    }
}

// Pixel shaders over the tint vertex shader (or a packing one) drawing the quad.
struct PixelCase {
    // The shaders are given as functions of the model, so one table serves models 4 and 5. The six
    // colours follow the vertex order of Quad.
    const char* name;
    Bytes (*vertex)(int major);
    Bytes (*pixel)(int major);
    uint32_t colours[6];
    std::vector<Expect> expect;
};

// The numbers after the semantic name are its index, the system value (1 is the position), the
// component type (3 is float), the register, the mask of components present, and the mask of those
// used. The texture coordinate has 0x3 in both masks: x and y.
const std::vector<DxbcSigDef> kPixelInputs = {
    {"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}};

// texel; discarded where its alpha is below one half.
Bytes AlphaTestPixel(int major) {
    DxbcCode c(false, major);
    c.DclSampler(0).DclTexture2D(0).DclInputPs(2, 0x3).DclOutput(0).DclTemps(2);
    c.Op(kDxSample, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 2, "xyxx"), DxTex(0), DxSmp(0)});
    // lt writes all bits set where the comparison holds and 0 elsewhere. Only the blue texel, with
    // alpha 64/255 or about 0.25, is below one half, so its quarter of the image keeps the clear
    // colour.
    c.Op(kDxLt, {DxDst(kDxTemp, 1, 0x1), DxSrc(kDxTemp, 0, "wwww"), DxImm(0.5f, 0.5f, 0.5f, 0.5f)});
    c.Op(kDxDiscard, {DxSrc(kDxTemp, 1, "xxxx")}, 0x80);  // discard_nz
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0)});
    c.Op(kDxRet, {});
    return Dxbc_Shader(kPixelInputs, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

// The colour without interpolation: each triangle takes its first vertex's.
Bytes FlatPixel(int major) {
    DxbcCode c(false, major);
    // The third argument is the interpolation mode, and 1 means constant: the value of one vertex
    // for the whole triangle.
    c.DclInputPs(1, 0xF, 1).DclOutput(0);
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxInput, 1)});
    c.Op(kDxRet, {});
    return Dxbc_Shader(kPixelInputs, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

// SV_Position's x and y over 32 (pixel centres, y from the top).
Bytes PositionPixel(int major) {
    DxbcCode c(false, major);
    // Mode 4 is linear without perspective and the last argument, 1, names the position as the
    // system value.
    c.DclInputPs(0, 0x3, 4, 1).DclOutput(0);
    // Pixel centres lie at one half, so x = 8 gives 8.5 / 32 x 255 = 68 and y = 2 gives 2.5 / 32 x
    // 255 = 20. An image turned upside down would swap small and large green values.
    c.Op(kDxMul, {DxDst(kDxOutput, 0, 0x3), DxSrc(kDxInput, 0, "xyxx"), DxImm(1 / 32.0f, 1 / 32.0f, 0, 0)});
    c.Op(kDxMov, {DxDst(kDxOutput, 0, 0xC), DxImm(0, 0, 0, 1)});
    c.Op(kDxRet, {});
    return Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0x3}}, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

// The colour passed as two two-component varyings sharing one register.
const std::vector<DxbcSigDef> kPackedVaryings = {
    {"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"TEXCOORD", 0, 0, 3, 1, 0x3, 0x0C}, {"TEXCOORD", 1, 0, 3, 1, 0xC, 0x03}};
Bytes PackedVertex(int major) {
    DxbcCode c(true, major);
    c.DclConstantBuffer(0, 20).DclInput(0, 0x7).DclInput(1);
    // Register 1 is declared twice with separate masks, xy and zw, one for each of the two
    // varyings packed into it.
    c.DclOutput(0, 0xF, 1).DclOutput(1, 0x3).DclOutput(1, 0xC).DclTemps(1);
    c.Op(kDxMov, {DxDst(kDxTemp, 0, 0x7), DxSrc(kDxInput, 0, "xyzx")});
    // The vertex supplies only x, y and z. w has to be 1 before the four dot products, or the
    // matrix's last column would not count as it should.
    c.Op(kDxMov, {DxDst(kDxTemp, 0, 0x8), DxImm(1, 1, 1, 1)});
    for (uint32_t j = 0; j < 4; ++j)
        c.Op(kDxDp4, {DxDst(kDxOutput, 0, 1u << j), DxSrc(kDxTemp, 0), DxCb(0, 16 + j)});
    c.Op(kDxMov, {DxDst(kDxOutput, 1, 0x3), DxSrc(kDxInput, 1, "xyxx")});
    c.Op(kDxMov, {DxDst(kDxOutput, 1, 0xC), DxSrc(kDxInput, 1)});
    c.Op(kDxRet, {});
    return Dxbc_Shader({{"POSITION", 0, 0, 3, 0, 0x7, 0x7}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                       kPackedVaryings, c);
}
Bytes PackedPixel(int major) {
    DxbcCode c(false, major);
    c.DclInputPs(1, 0x3).DclInputPs(1, 0xC).DclOutput(0);
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxInput, 1)});
    c.Op(kDxRet, {});
    // The list is written for the vertex stage's outputs, where the last field holds the
    // components not written. For inputs the same field holds the components read, so both entries
    // get new values in a copy.
    std::vector<DxbcSigDef> in = kPackedVaryings;
    in[1].used = 0x3;
    in[2].used = 0xC;
    return Dxbc_Shader(in, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

TEST_P(DxbcDrawTest, PixelShadersDiscardReadFlatAndPackedVaryingsAndThePixelPosition) {
    const int major = std::get<1>(GetParam());
    // In the flat case the triangles are red, green, blue and white, green, blue. Taking the first
    // vertex, as Direct3D does, gives red and white; taking the last, GL's default, would give
    // blue for both.
    const PixelCase cases[] = {
        {"alpha test", Dxbc_TintVertexShader, AlphaTestPixel, {kTint, kTint, kTint, kTint, kTint, kTint},
         {{8, 8, {255, 0, 0, 255}}, {24, 8, {0, 255, 0, 255}}, {8, 24, {0, 0, 0, 0}}, {24, 24, {255, 255, 255, 255}}}},
        {"flat", Dxbc_TintVertexShader, FlatPixel, {kRed, kGreen, kBlue, kWhite, kGreen, kBlue},
         {{24, 4, {255, 0, 0, 255}}, {28, 20, {255, 0, 0, 255}}, {4, 24, {255, 255, 255, 255}},
          {20, 28, {255, 255, 255, 255}}}},
        {"position", Dxbc_TintVertexShader, PositionPixel, {kTint, kTint, kTint, kTint, kTint, kTint},
         {{0, 0, {4, 4, 0, 255}}, {8, 2, {68, 20, 0, 255}}, {24, 8, {195, 68, 0, 255}}, {31, 31, {251, 251, 0, 255}}}},
        {"packed", PackedVertex, PackedPixel, {kTint, kTint, kTint, kTint, kTint, kTint},
         {{8, 8, {255, 128, 64, 255}}, {24, 24, {255, 128, 64, 255}}}},
    };
    for (const PixelCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        GpuHandle program = Link(pc.vertex(major), pc.pixel(major));
        ASSERT_NE(program, 0u);
        // None of these pixel shaders declares a constant buffer, so none is passed.
        Prepare();
        Draw(program, Quad(pc.colours));
        ExpectPixels(pc.expect);
    }
}

// Bit-field and half-float instructions (opcodes: utof 86, f32tof16 130, f16tof32 131,
// countbits 134, ubfe 138) and four raw 32-bit immediates; the pre-check takes them in model 4
// code as in model 5, and both translate.
constexpr uint32_t kDxUtof = 86, kDxF32ToF16 = 130, kDxF16ToF32 = 131, kDxCountBits = 134, kDxUbfe = 138;
// Token 2 means four components and 4 << 12 an immediate, so four words follow. They are taken as
// bits, where DxImm takes floats.
DxbcOperand DxBits(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return {{2u | 4u << 12, a, b, c, d}}; }

// Red: countbits(7) / 4; blue: ubfe(width 4, offset 4, 0xA5) / 16; green, with half floats,
// 0.5 through f32tof16 and back.
Bytes BitsPixel(int major, bool halves) {
    DxbcCode c(false, major);
    c.DclOutput(0).DclTemps(3);
    // 7 has three bits set. The count is an integer, so utof has to turn it into 3.0 before the
    // multiplication gives 0.75, or 191.
    c.Op(kDxCountBits, {DxDst(kDxTemp, 0, 0x1), DxBits(7, 7, 7, 7)});
    c.Op(kDxUtof, {DxDst(kDxTemp, 0, 0x1), DxSrc(kDxTemp, 0, "xxxx")});
    c.Op(kDxMul, {DxDst(kDxOutput, 0, 0x1), DxSrc(kDxTemp, 0, "xxxx"), DxImm(0.25f, 0.25f, 0.25f, 0.25f)});
    if (halves) {
        // The half-float pattern stays in r1 as an integer and is only turned back into 0.5 by the
        // second instruction, which gives green 128.
        c.Op(kDxF32ToF16, {DxDst(kDxTemp, 1, 0x1), DxImm(0.5f, 0.5f, 0.5f, 0.5f)});
        c.Op(kDxF16ToF32, {DxDst(kDxOutput, 0, 0x2), DxSrc(kDxTemp, 1, "xxxx")});
    } else {
        // Green is written on this path too, so the output has no component left undefined.
        c.Op(kDxMov, {DxDst(kDxOutput, 0, 0x2), DxImm(0, 0, 0, 0)});
    }
    // The operands are width, offset and value: (0xA5 >> 4) & 15 = 10, and 10 / 16 = 0.625 gives
    // blue 159.
    c.Op(kDxUbfe, {DxDst(kDxTemp, 2, 0x1), DxBits(4, 4, 4, 4), DxBits(4, 4, 4, 4), DxBits(0xA5, 0xA5, 0xA5, 0xA5)});
    c.Op(kDxUtof, {DxDst(kDxTemp, 2, 0x1), DxSrc(kDxTemp, 2, "xxxx")});
    c.Op(kDxMul, {DxDst(kDxOutput, 0, 0x4), DxSrc(kDxTemp, 2, "xxxx"), DxImm(0.0625f, 0.0625f, 0.0625f, 0.0625f)});
    c.Op(kDxMov, {DxDst(kDxOutput, 0, 0x8), DxImm(1, 1, 1, 1)});
    c.Op(kDxRet, {});
    return Dxbc_Shader(kPixelInputs, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

// Bit-field operations are written for GLSL 400, half-float conversions for 420 (both stages
// alike), and draw what the instructions compute, in model 4 and model 5 code.
TEST_P(DxbcDrawTest, BitFieldAndHalfFloatInstructionsTranslateToTheGlslVersionTheyNeed) {
    // The call is a piece of GLSL that must appear in the pixel source, so the test also fails if
    // the right colour is reached some other way.
    struct Case {
        const char* what;
        bool halves;
        int version;
        const char* call;
        Expect expect;
    };
    const Case cases[] = {
        {"bit fields", false, 400, "bitCount(", {16, 16, {191, 0, 159, 255}}},
        {"half floats", true, 420, "unpackHalf2x16(", {16, 16, {191, 128, 159, 255}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DxbcProgram p;
        GpuHandle program = Link(Dxbc_TintVertexShader(Major()), BitsPixel(Major(), k.halves), &p);
        ASSERT_NE(program, 0u);
        EXPECT_EQ(p.glslVersion, k.version);
        // The pixel stage alone needs the higher version while the vertex stage needs only 330.
        // The pair takes the higher of the two, since Link passes one version for both.
        EXPECT_EQ(p.pixelInfo.glslVersion, k.version);
        EXPECT_EQ(p.vertexInfo.glslVersion, 330);
        EXPECT_NE(p.pixelSource.find(k.call), std::string::npos) << p.pixelSource;
        Prepare();
        Draw(program, Quad(kTints));
        ExpectPixels({k.expect});
    }
}

// Partial moves whose source has the identity swizzle write only their mask: into an output
// register and into a temp read whole afterwards (the library copied the whole register).
TEST_P(DxbcDrawTest, APartialMoveWithTheIdentitySwizzleWritesOnlyItsMask) {
    struct Case {
        const char* what;
        std::function<void(DxbcCode&)> moves;
        Expect expect;
    };
    const Case cases[] = {
        {"output w", [](DxbcCode& c) {
             // Only w may come from r1, which leaves the red already written. Copying the whole
             // register would give (51, 102, 153, 255).
             c.Op(kDxMov, {DxDst(kDxOutput, 0), DxImm(1, 0, 0, 0)});
             c.Op(kDxMov, {DxDst(kDxOutput, 0, 0x8), DxSrc(kDxTemp, 1)});
         }, {16, 16, {255, 0, 0, 255}}},
        {"temp xy", [](DxbcCode& c) {
             // The second move may replace only x and y of r0, so blue and alpha keep their 1. The
             // last move reads r0 whole and so shows a z that was overwritten: 153 in place of
             // 255.
             c.Op(kDxMov, {DxDst(kDxTemp, 0), DxImm(0, 0, 1, 1)});
             c.Op(kDxMov, {DxDst(kDxTemp, 0, 0x3), DxSrc(kDxTemp, 1)});
             c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0)});
         }, {16, 16, {51, 102, 255, 255}}},
        {"output yz", [](DxbcCode& c) {
             // r2 supplies y and z, 0.4 and 0.6. A whole copy would show twice, as red 204 and as
             // alpha 0.
             c.Op(kDxMov, {DxDst(kDxOutput, 0), DxImm(0, 1, 1, 1)});
             c.Op(kDxMov, {DxDst(kDxOutput, 0, 0x6), DxSrc(kDxTemp, 2)});
         }, {16, 16, {0, 102, 153, 255}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DxbcCode c(false, Major());
        c.DclOutput(0).DclTemps(3);
        // The sources are loaded before the case's moves run, with values that stay apart on
        // screen: 0.2, 0.4, 0.6 and 0.8 become 51, 102, 153 and 204.
        c.Op(kDxMov, {DxDst(kDxTemp, 1), DxImm(0.2f, 0.4f, 0.6f, 1.0f)});
        c.Op(kDxMov, {DxDst(kDxTemp, 2), DxImm(0.8f, 0.4f, 0.6f, 0.0f)});
        k.moves(c);
        c.Op(kDxRet, {});
        GpuHandle program = Link(Dxbc_TintVertexShader(Major()), Dxbc_Shader(kPixelInputs, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c));
        ASSERT_NE(program, 0u);
        Prepare();
        Draw(program, Quad(kTints));
        ExpectPixels({k.expect});
    }
}

// A scalar operand of oDepth, and a one-component immediate.
DxbcOperand DxDepth() { return {{1u | 12u << 12}}; }
DxbcOperand DxScalar(float f) {
    // Copies the float's bit pattern, since a token is a 32-bit word. The 1 in the operand token
    // stands for one component, so one word follows it and not four.
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return {{1u | 4u << 12, v}};
}

// The interpolated colour, and SV_Depth 0.25 whatever the triangle's own depth.
Bytes DepthPixel(int major) {
    DxbcCode c(false, major);
    // The depth output has no register number, so its declaration is written raw: opcode 101 with
    // a length of 2 words, itself and the operand token.
    c.DclInputPs(1).DclOutput(0).Raw({101u | 2u << 24, DxDepth().tokens[0]});
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxInput, 1)});
    c.Op(kDxMov, {DxDepth(), DxScalar(0.25f)});
    c.Op(kDxRet, {});
    // The register field 0xFFFFFFFF says that SV_Depth has none. Its mask is x alone, and 0xE
    // marks the other three components as not written.
    return Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}},
                       {{"SV_Target", 0, 0, 3, 0, 0xF, 0}, {"SV_Depth", 0, 0, 3, 0xFFFFFFFFu, 0x1, 0xE}}, c);
}

// The colour of each triangle's first vertex.
Bytes FlatColourPixel(int major) {
    DxbcCode c(false, major);
    c.DclInputPs(1, 0xF, 1).DclOutput(0);
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxInput, 1)});
    c.Op(kDxRet, {});
    // The inputs stop at the colour and ask for no texture coordinate, so this shader also fits a
    // vertex shader that does not write one, such as VertexIdVertex.
    return Dxbc_Shader({{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1}},
                       {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

// A pixel shader's depth is what the depth test compares and stores: a quad drawn at depth
// 0.9 whose shader writes 0.25 keeps a later quad at 0.26 out (depth test "less") and lets
// one at 0.24 in. Were the written depth ignored, 0.9 would let both in.
TEST_P(DxbcDrawTest, APixelShaderWritingDepthIsTestedAndStoredAtThatDepth) {
    GpuHandle depthProgram = Link(Dxbc_TintVertexShader(Major()), DepthPixel(Major()));
    GpuHandle plain = Link(Dxbc_TintVertexShader(Major()), FlatColourPixel(Major()));
    ASSERT_NE(depthProgram, 0u);
    ASSERT_NE(plain, 0u);
    Prepare();
    GpuTextureDesc desc;
    desc.width = desc.height = 32;
    desc.renderTarget = desc.depth = true;
    GpuHandle target = device->CreateTexture(desc);
    ASSERT_NE(target, 0u);
    textures.push_back(target);
    // One texture is both the first colour target and, in the next line, the depth target; the
    // other colour slots stay empty.
    const GpuHandle colour[kGpuColourTargets] = {target, 0, 0, 0};
    device->SetTargets(colour, target);
    device->SetViewport(0, 0, 32, 32);
    const float clear[4] = {0, 0, 0, 0};
    // Depth is cleared to 1 along with the colour, so the first quad passes the "less" test with
    // its 0.25.
    device->Clear(true, clear, true, 1, 0);
    GpuDepthStencilDesc ds;
    ds.depthEnable = ds.depthWrite = true;
    ds.depthFunc = 2;  // less
    device->SetDepthStencil(ds, 0);
    const uint32_t reds[6] = {kRed, kRed, kRed, kRed, kRed, kRed};
    const uint32_t greens[6] = {kGreen, kGreen, kGreen, kGreen, kGreen, kGreen};
    const uint32_t blues[6] = {kBlue, kBlue, kBlue, kBlue, kBlue, kBlue};
    Draw(depthProgram, Quad(reds, 0.9f));
    Draw(plain, Quad(greens, 0.26f));
    // 0.26 is not less than the stored 0.25, so the green quad leaves the red one standing.
    ExpectPixels({{4, 4, {255, 0, 0, 255}}, {28, 28, {255, 0, 0, 255}}, {16, 16, {255, 0, 0, 255}}}, target);
    Draw(plain, Quad(blues, 0.24f));
    ExpectPixels({{4, 4, {0, 0, 255, 255}}, {28, 28, {0, 0, 255, 255}}, {16, 16, {0, 0, 255, 255}}}, target);
}

// SV_VertexID counts from the draw's first vertex: colour red = id / 16, so with the quad
// drawn from vertex 4 of its buffer the first triangle (its first vertex has id 4) is 64
// and the second (id 7) 112; drawn from vertex 0, 0 and 48.
Bytes VertexIdVertex(int major) {
    DxbcCode c(true, major);
    // The raw words declare an input that holds a system value: opcode 96, length 4, an operand
    // token for an input register with mask x, the register 3, and 6 for the vertex id. No vertex
    // attribute feeds register 3.
    c.DclConstantBuffer(0, 20).DclInput(0, 0x7).Raw({96u | 4u << 24, 2u | 0x1u << 4 | 1u << 12 | 1u << 20, 3, 6});
    c.DclOutput(0, 0xF, 1).DclOutput(1).DclTemps(1);
    c.Op(kDxMov, {DxDst(kDxTemp, 0, 0x7), DxSrc(kDxInput, 0, "xyzx")});
    c.Op(kDxMov, {DxDst(kDxTemp, 0, 0x8), DxImm(1, 1, 1, 1)});
    for (uint32_t j = 0; j < 4; ++j)
        c.Op(kDxDp4, {DxDst(kDxOutput, 0, 1u << j), DxSrc(kDxTemp, 0), DxCb(0, 16 + j)});
    // The id is an integer and has to be converted first. r0 can be reused because the position
    // has already been written.
    c.Op(86, {DxDst(kDxTemp, 0, 0x1), DxSrc(kDxInput, 3, "xxxx")});  // utof
    c.Op(kDxMul, {DxDst(kDxOutput, 1, 0x1), DxSrc(kDxTemp, 0, "xxxx"), DxImm(0.0625f, 0, 0, 0)});
    c.Op(kDxMov, {DxDst(kDxOutput, 1, 0xE), DxImm(0, 0, 0, 1)});
    c.Op(kDxRet, {});
    return Dxbc_Shader({{"POSITION", 0, 0, 3, 0, 0x7, 0x7}, {"SV_VertexID", 0, 6, 1, 3, 0x1, 0x1}},
                       {{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1, 0xF, 0}}, c);
}

TEST_P(DxbcDrawTest, TheVertexIdCountsFromTheDrawsFirstVertex) {
    GpuHandle program = Link(VertexIdVertex(Major()), FlatColourPixel(Major()));
    ASSERT_NE(program, 0u);
    Prepare();
    std::vector<V> vertices = Quad(kTints);
    Draw(program, vertices);
    ExpectPixels({{24, 4, {0, 0, 0, 255}}, {28, 20, {0, 0, 0, 255}}, {4, 24, {48, 0, 0, 255}}, {20, 28, {48, 0, 0, 255}}});
    // Four zeroed vertices move the quad to indices 4 to 9. Its triangles start at 4 and 7, giving
    // 4/16 = 64 and 7/16 = 112. If the id started again from 0 at the draw's offset, the colours
    // would stay 0 and 48.
    vertices.insert(vertices.begin(), 4, V{});
    Draw(program, vertices, 4);
    ExpectPixels({{24, 4, {64, 0, 0, 255}}, {28, 20, {64, 0, 0, 255}}, {4, 24, {112, 0, 0, 255}}, {20, 28, {112, 0, 0, 255}}});
}

// Texture t0 sampled with sampler s1 (and t0 with s0 beside it): the pair takes unit 8 and
// reads what that unit holds, with that unit's sampler; t0 with s0 stays on unit 0.
Bytes CrossedPixel(int major) {
    DxbcCode c(false, major);
    c.DclSampler(0).DclSampler(1).DclTexture2D(0).DclInputPs(2, 0x3).DclOutput(0).DclTemps(2);
    // The same texture and coordinate are read through two samplers, and the product below shows
    // both reads in one colour.
    c.Op(kDxSample, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 2, "xyxx"), DxTex(0), DxSmp(1)});
    c.Op(kDxSample, {DxDst(kDxTemp, 1), DxSrc(kDxInput, 2, "xyxx"), DxTex(0), DxSmp(0)});
    c.Op(kDxMul, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0), DxSrc(kDxTemp, 1)});
    c.Op(kDxRet, {});
    return Dxbc_Shader(kPixelInputs, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

TEST_P(DxbcDrawTest, ATextureSampledWithAnotherSamplerTakesAUnitAboveTheStages) {
    DxbcProgram p;
    GpuHandle program = Link(Dxbc_TintVertexShader(Major()), CrossedPixel(Major()), &p);
    ASSERT_NE(program, 0u);
    EXPECT_EQ(p.samplers[0], "ps_tex_t0_s0");
    // A unit records which texture and which sampler register it stands for; -1 in texture marks a
    // unit that is not used, as the loop below checks for the rest.
    EXPECT_EQ(p.units[0].texture, 0);
    EXPECT_EQ(p.units[0].sampler, 0);
    EXPECT_EQ(p.samplers[8], "ps_tex_t0_s1");
    EXPECT_EQ(p.units[8].texture, 0);
    EXPECT_EQ(p.units[8].sampler, 1);
    for (int u = 1; u < kDxbcSamplerUnits; ++u)
        if (u != 8) {
            EXPECT_EQ(p.units[u].texture, -1) << u;
        }
    Prepare();  // unit 0: the 2x2 red, green, blue, white texture
    // Unit 8: a 2x2 texture of one grey (128) with a sampler of its own.
    GpuTextureDesc desc;
    desc.width = desc.height = 2;
    GpuHandle grey = device->CreateTexture(desc);
    textures.push_back(grey);
    const uint32_t greys[4] = {0xFF808080u, 0xFF808080u, 0xFF808080u, 0xFF808080u};
    ASSERT_TRUE(device->UploadTexture(grey, 0, 0, 0, 2, 2, greys, 8));
    // Set after Prepare, which only touches unit 0.
    device->SetTexture(8, grey);
    GpuSamplerDesc clamp;
    clamp.clampU = clamp.clampV = true;
    device->SetSampler(8, clamp);
    Draw(program, Quad(kTints));
    // Each channel is the texel times 128/255 with alpha times 1, so red becomes 128 and the blue
    // texel keeps its alpha of 64.
    ExpectPixels({{8, 8, {128, 0, 0, 255}}, {24, 8, {0, 128, 0, 255}}, {8, 24, {0, 0, 128, 64}}, {24, 24, {128, 128, 128, 255}}});
    // Unit 8 with nothing bound reads black: the pair does not read unit 0.
    device->SetTexture(8, 0);
    Draw(program, Quad(kTints));
    // Black with full alpha makes the colour 0 and leaves alpha at 255. Had the pair read unit 0,
    // red times red would still be 255.
    ExpectPixels({{8, 8, {0, 0, 0, 255}}, {24, 24, {0, 0, 0, 255}}});
}

// Model 5 instruction families and custom-data blocks, each computing the colour r0 from the
// vertex colour v1 and the texture coordinate v2 in the vertex shader (which passes r0 on as
// the colour the pixel shader writes) or in the pixel shader. Texture t0 (the 2x2 texture)
// and sampler s0 are declared in both; the matrices come from vertex cb0.
constexpr uint32_t kDxCustomData = 53, kDxGather4 = 109, kDxDerivRtxCoarse = 122, kDxDerivRtxFine = 123,
                   kDxDerivRtyCoarse = 124, kDxDerivRtyFine = 125, kDxGather4C = 126, kDxGather4Po = 127,
                   kDxRcp = 129;
using Compute = std::function<void(DxbcCode&)>;

Bytes ComputingVertex(int major, const Compute& compute) {
    DxbcCode c(true, major);
    c.DclConstantBuffer(0, 20).DclSampler(0).DclTexture2D(0).DclInput(0, 0x7).DclInput(1).DclInput(2, 0x3);
    // Four temps: r3 is taken by the position, so a computation is free to use r0 to r2 and has to
    // leave its result in r0.
    c.DclOutput(0, 0xF, 1).DclOutput(1).DclOutput(2, 0x3).DclTemps(4);
    // Sets all four components to 1 and then overwrites x, y and z, which leaves the w of 1 that
    // the matrix needs.
    c.Op(kDxMov, {DxDst(kDxTemp, 3), DxImm(1, 1, 1, 1)});
    c.Op(kDxMov, {DxDst(kDxTemp, 3, 0x7), DxSrc(kDxInput, 0, "xyzx")});
    for (uint32_t j = 0; j < 4; ++j)
        c.Op(kDxDp4, {DxDst(kDxOutput, 0, 1u << j), DxSrc(kDxTemp, 3), DxCb(0, 16 + j)});
    // Runs after the position is finished, and its r0 becomes the colour output.
    compute(c);
    c.Op(kDxMov, {DxDst(kDxOutput, 1), DxSrc(kDxTemp, 0)});
    c.Op(kDxMov, {DxDst(kDxOutput, 2, 0x3), DxSrc(kDxInput, 2, "xyxx")});
    c.Op(kDxRet, {});
    return Dxbc_Shader({{"POSITION", 0, 0, 3, 0, 0x7, 0x7}, {"COLOR", 0, 0, 3, 1}, {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x3}},
                       {{"SV_Position", 0, 1, 3, 0, 0xF, 0}, {"COLOR", 0, 0, 3, 1, 0xF, 0},
                        {"TEXCOORD", 0, 0, 3, 2, 0x3, 0x0C}},
                       c);
}

Bytes ComputingPixel(int major, const Compute& compute) {
    DxbcCode c(false, major);
    // The colour, the coordinate, the texture and the sampler have the same register numbers as in
    // ComputingVertex, so one computation works in both stages.
    c.DclSampler(0).DclTexture2D(0).DclInputPs(1).DclInputPs(2, 0x3).DclOutput(0).DclTemps(4);
    compute(c);
    c.Op(kDxMov, {DxDst(kDxOutput, 0), DxSrc(kDxTemp, 0)});
    c.Op(kDxRet, {});
    return Dxbc_Shader(kPixelInputs, {{"SV_Target", 0, 0, 3, 0, 0xF, 0}}, c);
}

// The interpolated colour.
Bytes ColourPixel(int major) { return ComputingPixel(major, [](DxbcCode& c) { c.Op(kDxMov, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 1)}); }); }

// Sampler s# read for one component (gather's channel select).
DxbcOperand DxSmpSelect(uint32_t reg, uint32_t component) {
    // Bits 2 and 3 select the single-component mode and bits 4 and 5 name the component, so
    // component 1 makes the gather return green.
    return {{2u | 2u << 2 | component << 4 | 6u << 12 | 1u << 20, reg}};
}
DxbcOperand DxInts(int a, int b, int c, int d) {
    // The casts keep the bit pattern of a negative number, which is how the instruction reads a
    // signed offset.
    return {{2u | 4u << 12, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c),
             static_cast<uint32_t>(d)}};
}
// A custom-data block of `cls` with three words of its own.
void CustomData(DxbcCode& c, uint32_t cls) { c.Raw({kDxCustomData | cls << 11, 5, 0x12345678u, 0, 0xFFFFFFFFu}); }

// gather4 at the texture's centre: its four texels' channel, (0,1), (1,1), (1,0), (0,0).
Compute Gather(uint32_t component, int offsetX) {
    // Captures by value, because the function returned is called after Gather has ended.
    return [=](DxbcCode& c) {
        if (offsetX == 0)
            c.Op(kDxGather4, {DxDst(kDxTemp, 0), DxImm(0.5f, 0.5f, 0, 0), DxTex(0), DxSmpSelect(0, component)});
        else
            c.Op(kDxGather4Po, {DxDst(kDxTemp, 0), DxImm(0.5f, 0.5f, 0, 0), DxInts(offsetX, 0, 0, 0), DxTex(0),
                                DxSmpSelect(0, component)});
    };
}

// rcp(4 x colour): the colour (1, .5, .25, 1) gives (.25, .5, 1, .25).
void FourTimesColourReciprocal(DxbcCode& c) {
    c.Op(kDxMul, {DxDst(kDxTemp, 1), DxSrc(kDxInput, 1), DxImm(4, 4, 4, 4)});
    c.Op(kDxRcp, {DxDst(kDxTemp, 0), DxSrc(kDxTemp, 1)});
}

TEST_P(DxbcDrawTest, ModelFiveInstructionsAndCustomDataDrawWhatTheyComputeInEitherStage) {
    struct Case {
        const char* what;
        bool vertex;  // computed in the vertex stage, else in the pixel stage
        Compute compute;
        int rgba[4];
    };
    std::vector<Case> cases;
    for (bool vertex : {true, false}) {
        // The colour is in whole steps of 1/255, so 128/255 is a little over one half: 4 x 0.502 =
        // 2.008 and its reciprocal is 0.498, or 127. In the same way 64/255 gives 254.
        cases.push_back({"rcp", vertex, FourTimesColourReciprocal, {64, 127, 254, 64}});
        // The gather's order reads the texels blue, white, green, red, so their red channel is 0,
        // 255, 0, 255 and their green channel 0, 255, 255, 0.
        cases.push_back({"gather4 red", vertex, Gather(0, 0), {0, 255, 0, 255}});
        cases.push_back({"gather4 green", vertex, Gather(1, 0), {0, 255, 255, 0}});
        // One texel to the right and wrapped at the edge, the order becomes white, blue, red,
        // green, with the red channel 255, 0, 255, 0.
        cases.push_back({"gather4 with an offset", vertex, Gather(0, 1), {255, 0, 255, 0}});
        // A block stands before and after the move. Its second word gives the length, 5, which
        // counts the two leading words and the three of content; a wrong skip would take content
        // for an instruction and lose the colour.
        for (uint32_t cls : {0u, 1u, 2u, 4u})
            cases.push_back({"custom data", vertex,
                             [cls](DxbcCode& c) {
                                 CustomData(c, cls);
                                 c.Op(kDxMov, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 1)});
                                 CustomData(c, cls);
                             },
                             {255, 128, 64, 255}});
    }
    // The texture coordinate grows by 1/32 a pixel rightwards and downwards.
    cases.push_back({"derivatives", false,
                     [](DxbcCode& c) {
                         // Each of the four instructions writes a component of its own, so a wrong
                         // one shows in its own channel.
                         c.Op(kDxDerivRtxCoarse, {DxDst(kDxTemp, 1, 0x1), DxSrc(kDxInput, 2, "xxxx")});
                         c.Op(kDxDerivRtyCoarse, {DxDst(kDxTemp, 1, 0x2), DxSrc(kDxInput, 2, "yyyy")});
                         c.Op(kDxDerivRtxFine, {DxDst(kDxTemp, 1, 0x4), DxSrc(kDxInput, 2, "xxxx")});
                         c.Op(kDxDerivRtyFine, {DxDst(kDxTemp, 1, 0x8), DxSrc(kDxInput, 2, "yyyy")});
                         // With a slope of 1/32 the factors give 0.25, 0.5, 0.75 and 1, or 64,
                         // 128, 191 and 255.
                         c.Op(kDxMul, {DxDst(kDxTemp, 0), DxSrc(kDxTemp, 1), DxImm(8, 16, 24, 32)});
                     },
                     {64, 128, 191, 255}});
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.what) + (k.vertex ? " in the vertex stage" : " in the pixel stage"));
        GpuHandle program = k.vertex ? Link(ComputingVertex(Major(), k.compute), ColourPixel(Major()))
                                     : Link(Dxbc_TintVertexShader(Major()), ComputingPixel(Major(), k.compute));
        ASSERT_NE(program, 0u);
        Prepare();
        Draw(program, Quad(kTints));
        // The two pixels lie in different parts of the quad. All vertices have the same colour, so
        // the result has to be the same in both.
        ExpectPixels({{8, 8, {k.rgba[0], k.rgba[1], k.rgba[2], k.rgba[3]}}, {20, 24, {k.rgba[0], k.rgba[1], k.rgba[2], k.rgba[3]}}});
    }
}

// What stays refused among them: derivatives outside a pixel shader (GLSL has none there),
// gathers that compare, and custom data of other classes.
TEST(DxbcCheck, RefusesDerivativesOutsidePixelShadersComparingGathersAndOtherCustomData) {
    struct Case {
        const char* what;
        bool vertex;
        Compute compute;
        const char* reason;
    };
    const Case cases[] = {
        {"coarse derivative", true,
         [](DxbcCode& c) { c.Op(kDxDerivRtxCoarse, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 2, "xxxx")}); },
         "instruction 122 outside a pixel shader"},
        {"fine derivative", true,
         [](DxbcCode& c) { c.Op(kDxDerivRtyFine, {DxDst(kDxTemp, 0), DxSrc(kDxInput, 2, "yyyy")}); },
         "instruction 125 outside a pixel shader"},
        {"gather4_c", false,
         [](DxbcCode& c) {
             // The comparing form takes one operand more than gather4, the reference value at the
             // end.
             c.Op(kDxGather4C, {DxDst(kDxTemp, 0), DxImm(0.5f, 0.5f, 0, 0), DxTex(0), DxSmpSelect(0, 0), DxImm(0.5f, 0, 0, 0)});
         },
         "instruction 126"},
        {"custom data of class 5", false, [](DxbcCode& c) { CustomData(c, 5); }, "custom data of class 5"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Bytes blob = k.vertex ? ComputingVertex(5, k.compute) : ComputingPixel(5, k.compute);
        // Only the pre-check is called here, so no device is needed, and the reason has to come
        // from it and not from the translator.
        EXPECT_EQ(Dxbc_Check(blob.data(), blob.size(), k.vertex ? DxbcStage::Vertex : DxbcStage::Pixel, nullptr),
                  k.reason);
    }
}

// Two clip paths times two models: each drawing test runs four times. SetUp reads the first value,
// Major() the second.
INSTANTIATE_TEST_SUITE_P(ClipPathsAndModels, DxbcDrawTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(4, 5)));

}  // namespace
