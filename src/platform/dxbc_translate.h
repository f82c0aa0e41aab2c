// Game shader bytecode (the DXBC container of shader model 4 and 5 code) checked and turned
// into GLSL for the GPU device.
// Holds: the in-process pre-check (container, sizes, checksum, signatures, stage, an opcode
// and operand allow-list, registers within their declarations and the device's limits) and
// the translation of a checked vertex + pixel pair through libvkd3d-shader (to SPIR-V) and
// SPIRV-Cross (to GLSL 330 or the version the code needs).
// Invariant: nothing reaches the translator libraries that the pre-check refused; a pair
// translates whole or not at all.
// Supports: containers with level-9 code, debug and private-data chunks (stripped before the
// libraries see them); temps, inputs, outputs, constant buffers 0-13 (immediate or relative
// index), texture2D resources and samplers 0-7 (a texture sampled with another sampler takes a
// unit of its own above 7), the arithmetic, comparison, flow-control and sampling
// instructions of shader model 4, of model 4.1 and 5 the bit-field and half-float ones, rcp,
// gather4 with and without offsets, and in pixel shaders the coarse and fine derivatives;
// custom-data comments, debug information, opaque data and messages (skipped) and immediate
// constant buffers; SV_Position, SV_Target, depth.
// Does not support (refused): geometry, hull, domain and compute code; UAVs; doubles;
// instructions the translator library gets wrong (umul, umad, lod, a high imul half), the
// comparing gathers, derivatives outside pixel shaders, the other model 4.1 and 5
// instructions, and other custom data. A partial move with the identity swizzle, which the
// library mistranslates, is rewritten first.
// Threads: the in-process translation any; Dxbc_TranslatePair as the translator client
// (main thread) when the program is in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class DxbcStage { Pixel = 0, Vertex = 1 };

struct DxbcSignatureElement {
    std::string semantic;
    uint32_t semanticIndex = 0;
    uint32_t systemValue = 0;
    uint32_t componentType = 0;  // 1 uint, 2 int, 3 float
    uint32_t reg = 0;
    uint8_t mask = 0;
};

// What the pre-check learnt of one stage's code.
struct DxbcInfo {
    DxbcStage stage = DxbcStage::Vertex;
    int major = 0, minor = 0;
    std::vector<DxbcSignatureElement> inputs, outputs;
    uint32_t constantBuffers = 0;  // bit per register declared
    int constantBufferVectors[14] = {};
    uint32_t textures = 0, samplers = 0;  // bit per register declared
    int temps = 0;
    int instructions = 0;
    // The GLSL version its instructions need: 400 with bit-field operations, 420 with
    // half-float conversions, else 330.
    int glslVersion = 330;
};

constexpr int kDxbcConstantBuffers = 14;
constexpr int kDxbcTextureUnits = 8;
// Sampler units of a translated pair: unit t for texture t sampled with sampler t, units 8-15
// for the pairs of a texture t sampled with another sampler s (in the order met).
constexpr int kDxbcSamplerUnits = 16;

// The container's checksum over bytes 20 on (false when the blob is shorter than 20 bytes).
bool Dxbc_Checksum(const uint8_t* data, size_t size, uint32_t out[4]);

// Removes from a checked container the chunks a device skips (level-9 code, debug information,
// private data) and reseals it. True when anything was removed.
bool Dxbc_StripSkippedChunks(std::vector<uint8_t>* blob);

// Rewrites, in a checked container, each partial move ("mov r0.w, r1.xyzw") so that the source
// swizzle's slots outside the destination mask repeat the first written component's selector
// ("r1.wwww"), then reseals the checksum. The translator library turns a partial move with
// the identity swizzle into a copy of the whole register; what the move writes is unchanged.
// True when anything was rewritten.
bool Dxbc_RewritePartialMoves(std::vector<uint8_t>* blob);

// The pre-check; empty when the blob is fine for `stage`, else why it is refused.
std::string Dxbc_Check(const uint8_t* data, size_t size, DxbcStage stage, DxbcInfo* info);

// A translated pair: sources for the device (without version and extension lines, the
// vertex source defining pw_main), and the names of the blocks and samplers the device binds.
struct DxbcProgram {
    std::string vertexSource, pixelSource;
    int glslVersion = 330;
    std::string extensions;
    // Block names by constant-buffer register ("vs_cb0_block"); empty = not used.
    std::string vertexBlocks[kDxbcConstantBuffers], pixelBlocks[kDxbcConstantBuffers];
    // Sampler uniform names by unit (see kDxbcSamplerUnits); empty = none.
    std::string samplers[kDxbcSamplerUnits];
    // The texture and sampler registers each used unit reads; -1 when unused.
    struct Unit {
        int texture = -1, sampler = -1;
    };
    Unit units[kDxbcSamplerUnits];
    DxbcInfo vertexInfo, pixelInfo;
};

// Translates a pair that passed the pre-check elsewhere (the translator program installs
// one: platform/translator_process.h); `out`'s infos are left as they are.
using DxbcPairTranslator = bool (*)(const uint8_t* vs, size_t vsSize, const uint8_t* ps, size_t psSize,
                                    DxbcProgram* out, int* failedStage, std::string* why);
// Null (the default) translates in process.
void Dxbc_SetPairTranslator(DxbcPairTranslator translator);
// Checks and translates a pair; false with the stage at fault (0 vertex, 1 pixel) and why.
// The pre-check runs here; the translation through the installed translator, else in process.
bool Dxbc_TranslatePair(const uint8_t* vs, size_t vsSize, const uint8_t* ps, size_t psSize, DxbcProgram* out,
                        int* failedStage, std::string* why);
// The same wholly in this process; `onStage` (may be null) hears each stage before the
// libraries work on it (the translator program reports it, so a death is blamed on it).
bool Dxbc_TranslatePairInProcess(const uint8_t* vs, size_t vsSize, const uint8_t* ps, size_t psSize, DxbcProgram* out,
                                 int* failedStage, std::string* why, void (*onStage)(int stage, void* context),
                                 void* context);
