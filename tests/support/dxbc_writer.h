// A writer of small DXBC shader containers for tests: signatures (ISGN/OSGN), shader model
// 4/5 code tokens for a handful of declarations and instructions, and the container with
// its checksum; plus ready-made vertex and pixel shaders (the tint pair) and the shader info
// blob that wraps bytecode with its reflection tables for the game data file.
// Invariant: Dxbc_Container always writes a correct checksum and sizes; tests that need a
// broken blob patch the result.
// Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/chunk_builder.h"

namespace pwtest {

struct DxbcSigDef {
    std::string semantic;
    uint32_t index = 0;
    uint32_t systemValue = 0;  // 1 position
    uint32_t componentType = 3;  // 1 uint, 2 int, 3 float
    uint32_t reg = 0;
    uint8_t mask = 0xF;
    uint8_t used = 0xF;
};
Bytes Dxbc_Signature(const std::vector<DxbcSigDef>& elements);
// The container of `chunks` (tag, body) with its sizes and checksum.
Bytes Dxbc_Container(const std::vector<std::pair<std::string, Bytes>>& chunks);

// Operand register files.
enum DxbcReg : uint32_t { kDxTemp = 0, kDxInput = 1, kDxOutput = 2, kDxImm = 4, kDxSampler = 6, kDxResource = 7,
                          kDxCb = 8, kDxNull = 13 };

// One operand's tokens.
struct DxbcOperand {
    std::vector<uint32_t> tokens;
};
// Destination r#/o#.mask ("xyzw" = 0xF).
DxbcOperand DxDst(DxbcReg file, uint32_t index, uint32_t mask = 0xF);
// Source v#/r#.swizzle (four component letters, "xyzw" by default).
DxbcOperand DxSrc(DxbcReg file, uint32_t index, const char* swizzle = "xyzw");
// Source cb#[vector].swizzle.
DxbcOperand DxCb(uint32_t reg, uint32_t vector, const char* swizzle = "xyzw");
// Source l(a, b, c, d).
DxbcOperand DxImm(float a, float b, float c, float d);
DxbcOperand DxTex(uint32_t reg);
DxbcOperand DxSmp(uint32_t reg);

enum DxbcOp : uint32_t { kDxAdd = 0, kDxDiscard = 13, kDxDp4 = 17, kDxIf = 31, kDxEndIf = 21, kDxLt = 49,
                         kDxMov = 54, kDxMul = 56, kDxRet = 62, kDxSample = 69, kDxUmul = 81 };

class DxbcCode {
public:
    // Program type 1 vertex, 0 pixel; shader model major.minor.
    DxbcCode(bool vertex, int major = 4, int minor = 0);
    DxbcCode& DclTemps(uint32_t count);
    DxbcCode& DclConstantBuffer(uint32_t reg, uint32_t vectors);
    DxbcCode& DclSampler(uint32_t reg);
    DxbcCode& DclTexture2D(uint32_t reg);
    DxbcCode& DclInput(uint32_t reg, uint32_t mask = 0xF);
    // Pixel inputs: interpolation 1 constant, 2 linear; a system value (1 position) uses the siv form.
    DxbcCode& DclInputPs(uint32_t reg, uint32_t mask = 0xF, uint32_t interpolation = 2, uint32_t systemValue = 0);
    DxbcCode& DclOutput(uint32_t reg, uint32_t mask = 0xF, uint32_t systemValue = 0);
    DxbcCode& Op(uint32_t opcode, const std::vector<DxbcOperand>& operands, uint32_t controls = 0);
    // Raw tokens, for code the helpers do not write.
    DxbcCode& Raw(const std::vector<uint32_t>& tokens);
    // The SHDR (model 4) or SHEX (model 5) chunk body.
    Bytes Body() const;
    bool model5() const { return major_ >= 5; }

private:
    uint32_t version_;
    int major_;
    std::vector<uint32_t> tokens_;
};

// A container of ISGN, OSGN and the code chunk.
Bytes Dxbc_Shader(const std::vector<DxbcSigDef>& in, const std::vector<DxbcSigDef>& out, const DxbcCode& code);

// The tint pair: the vertex shader reads POSITION v0, COLOR v1, TEXCOORD v2, writes
// SV_Position = v0 x the world-view-projection matrix of pw_Matrices (vertex cb0, 20
// vectors; matrix 4 at vectors 16-19) and passes colour and texture coordinate on; the
// pixel shader writes texel(t0/s0) x colour x `tint` (pixel cb0[0]).
Bytes Dxbc_TintVertexShader(int major = 4);
Bytes Dxbc_TintPixelShader(int major = 4);
// A vertex shader without a colour input: POSITION v0 (xy, or xyz with `normal`), with
// `normal` NORMAL v1 passed on as the colour (alpha 1), else an opaque white colour, and
// TEXCOORD after them; it writes what the tint pair's pixel shader reads.
Bytes Dxbc_UncolouredVertexShader(bool normal, int major = 4);
// The invert filter's pixel shader: c = texel(t0/s0) x colour, writes (1 - c.rgb, c.a), its
// colour multiplied by c.a when the float `pw_pPreMultiplyAlpha` (pixel cb0[0].x) is 1.
Bytes Dxbc_InvertPixelShader(int major = 4);

// The shader info blob of the game data file: reflection tables and the bytecode.
struct ShaderBlobDef {
    struct Buffer { std::string name; uint32_t reg = 0; uint32_t size = 0; };
    struct Variable {
        std::string name;
        uint32_t buffer = 0, offset = 0, size = 0, cls = 1, columns = 4, rows = 1, elements = 0;
    };
    struct Sampler { std::string name; uint32_t reg = 0; };
    struct Input { std::string semantic; uint32_t index = 0; };
    std::vector<Buffer> buffers;
    std::vector<Variable> variables;
    std::vector<Sampler> samplers;
    std::vector<Input> inputs;
    Bytes bytecode;
};
Bytes ShaderBlob_Build(const ShaderBlobDef& def);
// The tint pair's blobs with their tables (pw_Matrices; tint and pw_BaseTexture).
ShaderBlobDef ShaderBlob_TintVertex(int major = 4);
ShaderBlobDef ShaderBlob_TintPixel(int major = 4);
// The uncoloured vertex shader's blob (pw_Matrices; its inputs).
ShaderBlobDef ShaderBlob_UncolouredVertex(bool normal, int major = 4);
// The invert pixel shader's blob (pw_pPreMultiplyAlpha and pw_BaseTexture).
ShaderBlobDef ShaderBlob_InvertPixel(int major = 4);

}  // namespace pwtest
