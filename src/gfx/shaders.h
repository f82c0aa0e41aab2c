// Game shaders: the shader table read from the SHDR chunk, the back end's shader objects
// (translated GLSL program, constant-buffer shadows and their GPU buffers, sampler, uniform
// and vertex-input tables, input-layout cache), and the current / pending shader selection
// with the load of the built-in uniforms when a shader becomes current.
// Owns: every `Shader` record (names and references point into the game image, which
// outlives the table) and every `GRShader`; the selection state; the base-texture stage.
// Invariant: a record's backEndIndex is -1 or names a live GRShader; currentShader and
// pendingShader are null or records of the table; a uniform's bytes lie inside its shadow
// (variables that would leave their buffer are dropped when the object is made).
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dxbc_translate.h"
#include "platform/gpu.h"

class ImageReader;

// One stage's shader info blob as parsed: reflection tables and a copy of the bytecode.
struct ShaderBlob {
    struct Buffer {
        std::string name;
        int32_t reg = 0, size = 0;
    };
    struct Variable {
        std::string name;
        uint32_t buffer = 0, offset = 0, size = 0, cls = 0, columns = 0, rows = 0, elements = 0;
    };
    struct Sampler {
        std::string name;
        int32_t reg = 0;
    };
    struct Input {
        std::string semantic;
        int32_t index = 0;
    };
    uint32_t firstWord = 0;
    std::vector<Buffer> buffers;
    std::vector<Variable> variables;
    std::vector<Sampler> samplers;
    std::vector<Input> inputs;
    std::vector<uint8_t> bytecode;
};
// Reads a blob from the `avail` bytes at `blob`; false with why when a table, a name or
// the bytecode leaves them.
bool GR_D3D_ParseShaderBlob(const uint8_t* blob, size_t avail, ShaderBlob* out, std::string* why);

enum { kShaderUniformMatrices, kShaderUniformLightDirection, kShaderUniformLightPosRange, kShaderUniformLightColour,
       kShaderUniformAmbient, kShaderUniformLighting, kShaderBuiltInUniforms };

struct Shader {
    int32_t id = -1;
    const char* name = "";
    int32_t type = 0;
    uint32_t refs[8] = {};  // words 2-9: other targets' code, then vertex and pixel code
    uint32_t extRefs[4] = {}, v2Refs[2] = {};
    int32_t extSizes[4] = {};
    std::optional<std::string> errorText;  // none: usable
    uint8_t failedStage = 0;
    std::vector<const char*> attributeNames;
    int32_t backEndIndex = -1;
    int32_t baseTextureSampler = -1;
    int32_t uniforms[kShaderBuiltInUniforms] = {-1, -1, -1, -1, -1, -1};
    // The stage code in the image and the bytes that follow it there (checked by the reader).
    const uint8_t* code[2] = {};
    size_t codeAvail[2] = {};
};

struct GRShader {
    struct Buffer {
        int32_t reg = 0, size = 0, stage = 0;  // stage 0 vertex, 1 pixel
        std::vector<uint8_t> shadow;
        GpuHandle buffer = 0;
        bool dirty = true;
    };
    struct Sampler {
        std::string name;
        int32_t reg = 0, stage = 0;
    };
    struct Uniform {
        std::string name;
        int32_t buffer = 0;  // into buffers
        uint32_t offset = 0, size = 0, cls = 0, columns = 0, rows = 0, elements = 0;
    };
    struct Input {
        int32_t usage = 0, semanticIndex = 0;
        int32_t location = -1;  // the input signature's register
        bool integer = false;   // the signature reads it as integers
    };
    ShaderBlob vertex, pixel;
    DxbcProgram program;  // the translated GLSL, kept to make the program again
    GpuHandle gpuProgram = 0;
    std::vector<Buffer> buffers;
    std::vector<Sampler> samplers;
    std::vector<Uniform> uniforms;
    std::vector<Input> inputs;
    // Input layouts by layout argument; a failed combination is kept as none.
    std::vector<std::pair<int32_t, std::optional<GpuVertexLayout>>> layouts;
    int lastLayout = -1;
};

// ---- the table (SHDR) ----
// Reads the chunk body at `body` (`size` bytes) of the image; false with "SHDR entry N: why"
// when an entry leaves the image (nothing of the new table is kept then).
bool SHDR_Load(const ImageReader& image, uint64_t body, uint32_t size, std::string* error);
bool Shader_Exists(int32_t id);
int32_t Shader_FindByName(const char* name);
const char* Shader_GetName(int32_t id);
int Shader_Count();
Shader* Shader_Get(int32_t id);
// Shut-down and a new load: frees every record and shader object; nothing is current.
void Shader_FreeAll();

// ---- selection ----
void Shader_SetPending(Shader* shader);
int Shader_ApplyPending();
Shader* Shader_Current();
Shader* Shader_Pending();
bool Shader_ChangePending();
// The stage the batcher binds each draw's texture at (-1 binds nothing).
int Shader_BaseTextureStage();
// The body of "shader_set": -1 none, an id outside the table reports "Illegal shader handle".
void Shader_Set(int32_t id);
// The body of "shader_reset".
void Shader_Reset();

// ---- back-end objects ----
bool GR_D3D_CompileShader(Shader* shader);
// Parses both blobs and makes the object: its index, or -1 / -2 for the stage at fault.
int GR_D3D_CreateShader(const uint8_t* vertex, size_t vertexAvail, const uint8_t* pixel, size_t pixelAvail,
                        const char* name);
GRShader* GR_D3D_GetShader(const Shader* shader);
int GR_D3D_GetShaderUniform(const Shader* shader, const char* name);
int GR_D3D_GetShaderSampler(const Shader* shader, const char* name);
bool GR_D3D_SetUniformF(int uniform, int count, const double values[4]);
bool GR_D3D_SetUniformI(int uniform, int count, const double values[4]);
bool GR_D3D_SetUniformFloats(int uniform, int count, const float* values);
bool GR_D3D_SetUniformInts(int uniform, int count, const int32_t* values);
bool GR_D3D_SetUniformMatrices(int uniform, int count, const float* values);
void GR_D3D_WriteUniform(GRShader* shader, int uniform, const void* data, int bytes);
void GR_D3D_CommitShaderConstants(GRShader* shader);
// The attribute layout feeding the shader's inputs from vertices of `formatOrStride`; none
// when nothing matches or an element cannot feed its input (an integer one a float input).
const GpuVertexLayout* GR_D3D_GetShaderInputLayout(GRShader* shader, int formatOrStride);
void GR_D3D_ReleaseShaderObjects();
void GR_D3D_RecreateShaderObjects();
void GR_D3D_RaiseShaderError(const Shader* shader);
// The matrix setters' hook: the current shader's pw_Matrices gets the five matrices again.
void Shader_MatricesChanged();
