/*
 * Loads the game's shader records, turns their bytecode into GPU programs and keeps track of which
 * shader is selected. SHDR_Load checks the whole chunk, then replaces the table and compiles each
 * record into a back-end object that the record refers to by index. Selection has two steps: a
 * pending shader is noted, then applied, which makes it current and fills its built-in uniforms.
 * Uniform setters act on the current shader and write to a CPU shadow of its constant buffers;
 * GR_D3D_CommitShaderConstants uploads the changed shadows and binds the buffers. Back-end objects
 * keep their parsed blobs and shadows, so the device side can be released and rebuilt in place.
 */
#include "gfx/shaders.h"

#include <cstring>
#include <strings.h>

#include "core/chunk_reader.h"
#include "core/console.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_device.h"
#include "gfx/gpu_states.h"
#include "gfx/matrix_builtins.h"
#include "gfx/vertex_formats.h"
#include "script/asset_lookup.h"
#include "script/runtime_error.h"

namespace {

// Owned records, indexed by shader id.
std::vector<Shader*> g_shaders;
// Owned back-end objects, indexed by Shader::backEndIndex. Entries are not removed one by one,
// since that would shift the indices the records hold.
std::vector<GRShader*> g_objects;
Shader* g_current = nullptr;
Shader* g_pending = nullptr;
// True while g_pending differs from g_current; selecting another shader and then the current one
// again clears it.
bool g_changePending = false;
int g_baseStage = 0;

const char* const kBuiltInUniformNames[kShaderBuiltInUniforms] = {
    "pw_Matrices", "pw_Lights_Direction", "pw_Lights_PosRange", "pw_Lights_Colour", "pw_AmbientColour",
    "pw_LightingEnabled"};

// Copying the bytes lets the word sit at any alignment in the file image.
uint32_t Word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A NUL-terminated name at `at` of the blob, inside `avail`.
bool Name(const uint8_t* blob, size_t avail, uint32_t at, std::string* out) {
    // The search for the terminator stops at the end of the blob, so the assign below cannot run
    // past it.
    if (at >= avail) return false;
    const void* end = std::memchr(blob + at, 0, avail - at);
    if (!end) return false;
    out->assign(reinterpret_cast<const char*>(blob + at));
    return true;
}

// Usage numbers of the semantic names; unknown names count as texture coordinates.
int UsageOf(const std::string& semantic) {
    static const char* const kNames[] = {"POSITION", "COLOR", "NORMAL", "TEXCOORD", "BLENDWEIGHT", "BLENDINDICES",
                                         "PSIZE", "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT", "FOG"};
    // The usage number is the position in kNames plus one: "color" in any letter case matches
    // index 1 and gives 2.
    for (int i = 0; i < 12; ++i)
        if (strcasecmp(semantic.c_str(), kNames[i]) == 0) return i + 1;
    return kVUTexCoord;
}

// A record that failed to compile has index -1 and gets null here, which callers treat as "no
// object".
GRShader* ObjectOf(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(g_objects.size()) ? g_objects[static_cast<size_t>(index)] : nullptr;
}

// Destroys the device objects and clears the tables that CreateObjects derives, but keeps the
// parsed blobs and the buffers' shadows, from which a later CreateObjects rebuilds. Handles are
// zeroed even without a device, so none is destroyed twice.
void ReleaseObjects(GRShader& s) {
    IGpuDevice* device = GR_D3D_Device();
    if (device) {
        if (s.gpuProgram) device->DestroyProgram(s.gpuProgram);
        for (GRShader::Buffer& b : s.buffers)
            if (b.buffer) device->DestroyUniformBuffer(b.buffer);
    }
    s.gpuProgram = 0;
    for (GRShader::Buffer& b : s.buffers) b.buffer = 0;
    s.samplers.clear();
    s.uniforms.clear();
    s.inputs.clear();
    s.layouts.clear();
    // lastLayout indexes `layouts`, so it has to be reset along with that table.
    s.lastLayout = -1;
}

// Translation, program and constant buffers of a shader, then its tables: 0, or -1 / -2 for
// the stage at fault (with one error-console line saying why).
int CreateObjects(GRShader& s, const char* name) {
    // Expects `s` with both blobs parsed, its buffers listed and the derived tables empty, because
    // the loops below append to them. A failure may leave a part behind; GR_D3D_CreateShader then
    // calls ReleaseObjects.
    IGpuDevice* device = GR_D3D_Device();
    if (!device) return -1;
    int stage = 0;
    std::string why;
    if (!Dxbc_TranslatePair(s.vertex.bytecode.data(), s.vertex.bytecode.size(), s.pixel.bytecode.data(),
                            s.pixel.bytecode.size(), &s.program, &stage, &why)) {
        g_ErrorConsole->Output("Shader \"%s\" %s stage: %s\n", name, stage ? "pixel" : "vertex", why.c_str());
        return stage ? -2 : -1;
    }
    // The tables must name registers the device has.
    const ShaderBlob* blobs[2] = {&s.vertex, &s.pixel};
    const DxbcInfo* infos[2] = {&s.program.vertexInfo, &s.program.pixelInfo};
    for (int st = 0; st < 2; ++st) {
        // These registers index constantBufferVectors further down, so a register out of range
        // must be refused before that point.
        for (const ShaderBlob::Buffer& b : blobs[st]->buffers)
            if (b.reg < 0 || b.reg >= kDxbcConstantBuffers) {
                g_ErrorConsole->Output("Shader \"%s\" %s stage: constant buffer %s disagrees with the code\n", name,
                                       st ? "pixel" : "vertex", b.name.c_str());
                return st ? -2 : -1;
            }
        for (const ShaderBlob::Sampler& smp : blobs[st]->samplers)
            if (smp.reg < 0 || smp.reg >= kDxbcTextureUnits) {
                g_ErrorConsole->Output("Shader \"%s\" %s stage: sampler %s disagrees with the code\n", name,
                                       st ? "pixel" : "vertex", smp.name.c_str());
                return st ? -2 : -1;
            }
    }
    GpuProgramBlocks blocks;
    for (int r = 0; r < kDxbcConstantBuffers; ++r) {
        // The blocks hold pointers into the strings of s.program, which must stay unchanged until
        // CreateProgram returns. Unused registers are left as they were constructed.
        if (!s.program.vertexBlocks[r].empty()) blocks.vertex[r] = s.program.vertexBlocks[r].c_str();
        if (!s.program.pixelBlocks[r].empty()) blocks.pixel[r] = s.program.pixelBlocks[r].c_str();
    }
    for (int u = 0; u < kDxbcSamplerUnits; ++u)
        if (!s.program.samplers[u].empty()) blocks.samplers[u] = s.program.samplers[u].c_str();
    blocks.glslVersion = s.program.glslVersion;
    blocks.extensions = s.program.extensions.empty() ? nullptr : s.program.extensions.c_str();
    std::string error;
    GpuStage failed = GpuStage::Pixel;  // a link failure is the pixel stage's
    s.gpuProgram =
        device->CreateProgram(s.program.vertexSource.c_str(), s.program.pixelSource.c_str(), blocks, &error, &failed);
    // Takes any device error left by building the program, so that the check after each
    // CreateUniformBuffer does not report it as its own.
    device->TakeError();
    if (!s.gpuProgram) {
        const bool vertex = failed == GpuStage::Vertex;
        g_ErrorConsole->Output("Shader \"%s\" %s stage: GLSL not accepted: %s\n", name, vertex ? "vertex" : "pixel",
                               error.c_str());
        return vertex ? -1 : -2;
    }
    for (GRShader::Buffer& b : s.buffers) {
        // The GPU copy covers every vector the code declares, even past the reflected size.
        const size_t declared = static_cast<size_t>(infos[b.stage]->constantBufferVectors[b.reg]) * 16;
        if (b.shadow.size() < declared) b.shadow.resize(declared, 0);
        // A buffer with an empty shadow still gets 16 bytes, so the device is not asked for a size
        // of zero.
        b.buffer = device->CreateUniformBuffer(b.shadow.size() ? b.shadow.size() : 16);
        GR_D3D_CheckHResult(device->TakeError(), "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
        // Marks the whole shadow for upload at the next commit. After a rebuild this is what
        // brings the earlier uniform values back to the GPU.
        b.dirty = true;
    }
    for (int st = 0; st < 2; ++st)
        for (const ShaderBlob::Sampler& smp : blobs[st]->samplers) s.samplers.push_back({smp.name, smp.reg, st});
    int vertexBuffers = static_cast<int>(s.vertex.buffers.size());
    for (int st = 0; st < 2; ++st)
        for (const ShaderBlob::Variable& v : blobs[st]->variables) {
            if (v.buffer >= blobs[st]->buffers.size()) continue;
            // s.buffers lists the vertex buffers first and the pixel buffers after them. With two
            // vertex buffers, pixel buffer 1 is at index 3.
            const int index = static_cast<int>(v.buffer) + (st ? vertexBuffers : 0);
            const GRShader::Buffer& b = s.buffers[static_cast<size_t>(index)];
            // A variable leaving its buffer is dropped.
            if (static_cast<uint64_t>(v.offset) + v.size > static_cast<uint64_t>(b.size)) continue;
            // The position in this table is the uniform number given to scripts. It depends on the
            // blobs alone, so a rebuild gives the same numbers.
            s.uniforms.push_back({v.name, index, v.offset, v.size, v.cls, v.columns, v.rows, v.elements});
        }
    for (const ShaderBlob::Input& in : s.vertex.inputs) {
        GRShader::Input gi;
        gi.usage = UsageOf(in.semantic);
        gi.semanticIndex = in.index;
        // The blob names the input and the bytecode's signature tells its register; the two are
        // matched by semantic name, ignoring case, and by semantic index.
        for (const DxbcSignatureElement& e : s.program.vertexInfo.inputs)
            if (strcasecmp(e.semantic.c_str(), in.semantic.c_str()) == 0 &&
                e.semanticIndex == static_cast<uint32_t>(in.index)) {
                gi.location = static_cast<int32_t>(e.reg);
                // Component types 1 and 2 mark an integer input, which the layout code pairs with
                // integer vertex data alone.
                gi.integer = e.componentType == 1 || e.componentType == 2;
            }
        s.inputs.push_back(gi);
    }
    return 0;
}

// Returns the current record only if it also has a back-end object; otherwise both the return
// value and *object are null.
Shader* CurrentWithObject(GRShader** object) {
    *object = g_current ? ObjectOf(g_current->backEndIndex) : nullptr;
    return *object ? g_current : nullptr;
}

// Shared gate of the uniform setters. The number is checked against the current shader, so one
// obtained from another shader passes if it is in range and then names whatever uniform sits
// there.
bool UniformOk(GRShader** object, int uniform) {
    if (!CurrentWithObject(object)) return false;
    return uniform >= 0 && uniform < static_cast<int>((*object)->uniforms.size());
}

void FreeRecords() {
    for (Shader* s : g_shaders) delete s;
    g_shaders.clear();
}

}  // namespace

// Reads a blob's header and its four tables, then copies the bytecode. Offsets count from the
// start of the blob, and `avail` is the room up to the end of the data, not the blob's own size.
// On failure *why holds the reason and *out may be partly filled.
bool GR_D3D_ParseShaderBlob(const uint8_t* blob, size_t avail, ShaderBlob* out, std::string* why) {
    *out = ShaderBlob{};
    // The header is 13 words; the last one, at offset 48, ends at byte 52.
    if (avail < 52) return *why = "shader blob header leaves the file", false;
    out->firstWord = Word(blob);
    const uint32_t counts[3] = {Word(blob + 4), Word(blob + 8), Word(blob + 12)};
    const uint32_t inputs = Word(blob + 20), codeSize = Word(blob + 24);
    const uint32_t at[3] = {Word(blob + 28), Word(blob + 32), Word(blob + 36)};
    const uint32_t inputsAt = Word(blob + 44), codeAt = Word(blob + 48);
    const uint32_t sizes[3] = {20, 32, 12};
    auto table = [&](uint32_t count, uint32_t offset, uint32_t recordSize) -> bool {
        // An empty table may have any offset. Otherwise the offset must not be zero and the table
        // must fit: 3 records of 20 bytes at offset 100 need avail to be at least 160. The 64-bit
        // arithmetic keeps huge counts from wrapping.
        return count == 0 || (offset != 0 && static_cast<uint64_t>(offset) + uint64_t(count) * recordSize <= avail);
    };
    for (int t = 0; t < 3; ++t)
        if (!table(counts[t], at[t], sizes[t])) return *why = "shader blob table leaves the file", false;
    if (!table(inputs, inputsAt, 20)) return *why = "shader blob input table leaves the file", false;
    if (codeAt == 0 || static_cast<uint64_t>(codeAt) + codeSize > avail) return *why = "shader bytecode leaves the file", false;
    for (uint32_t i = 0; i < counts[0]; ++i) {
        const uint8_t* r = blob + at[0] + 20 * i;
        ShaderBlob::Buffer b;
        if (!Name(blob, avail, Word(r), &b.name)) return *why = "shader blob name leaves the file", false;
        b.reg = static_cast<int32_t>(Word(r + 4));
        b.size = static_cast<int32_t>(Word(r + 16));
        out->buffers.push_back(std::move(b));
    }
    for (uint32_t i = 0; i < counts[1]; ++i) {
        const uint8_t* r = blob + at[1] + 32 * i;
        ShaderBlob::Variable v;
        if (!Name(blob, avail, Word(r), &v.name)) return *why = "shader blob name leaves the file", false;
        // The buffer index, offset and size are taken as stored; CreateObjects drops a variable
        // that does not fit its buffer.
        v.buffer = Word(r + 4);
        v.offset = Word(r + 8);
        v.size = Word(r + 12);
        v.cls = Word(r + 16);
        v.columns = Word(r + 20);
        v.rows = Word(r + 24);
        v.elements = Word(r + 28);
        out->variables.push_back(std::move(v));
    }
    for (uint32_t i = 0; i < counts[2]; ++i) {
        const uint8_t* r = blob + at[2] + 12 * i;
        ShaderBlob::Sampler s;
        if (!Name(blob, avail, Word(r), &s.name)) return *why = "shader blob name leaves the file", false;
        s.reg = static_cast<int32_t>(Word(r + 4));
        out->samplers.push_back(std::move(s));
    }
    for (uint32_t i = 0; i < inputs; ++i) {
        const uint8_t* r = blob + inputsAt + 20 * i;
        ShaderBlob::Input in;
        if (!Name(blob, avail, Word(r), &in.semantic)) return *why = "shader blob name leaves the file", false;
        in.index = static_cast<int32_t>(Word(r + 4));
        out->inputs.push_back(std::move(in));
    }
    // The bytecode is copied, so the parsed blob keeps no pointer into the input.
    out->bytecode.assign(blob + codeAt, blob + codeAt + codeSize);
    return true;
}

// ---- the table ----

bool SHDR_Load(const ImageReader& im, uint64_t body, uint32_t size, std::string* error) {
    // Builds the new records in `fresh` and checks everything before touching the live table, so a
    // malformed chunk leaves the loaded shaders as they were. A shader that merely fails to
    // compile does not fail the load; it keeps its record and an error text.
    uint32_t count = 0;
    // The chunk is a count followed by one 4-byte reference per entry, so a size of 20 allows at
    // most 4. For a size below 4 the subtraction wraps to a large number, and the last test is
    // what refuses it.
    if (!im.U32(body, &count) || count > (size - 4) / 4 || size < 4) return *error = "SHDR count does not fit its chunk", false;
    std::vector<Shader*> fresh;
    auto fail = [&](uint32_t entry, const std::string& why) {
        for (Shader* s : fresh) delete s;
        *error = "SHDR entry " + std::to_string(entry) + ": " + why;
        return false;
    };
    auto text = [&](uint32_t ref, const char** out) {
        // Reference 0 means no string and succeeds with null; any other must point at text that
        // ends inside the image.
        if (ref == 0) return *out = nullptr, true;
        if (ref >= im.size() || !std::memchr(im.base() + ref, 0, im.size() - ref)) return false;
        *out = reinterpret_cast<const char*>(im.base() + ref);
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        im.U32(body + 4 + 4ull * i, &entry);
        // Empty entries take no id: references A, 0, B give ids 0 and 1, not 0 and 2.
        if (entry == 0) continue;
        uint32_t w[11];
        for (int k = 0; k < 11; ++k)
            if (!im.U32(uint64_t(entry) + 4ull * k, &w[k])) return fail(i, "entry leaves the file");
        auto* s = new Shader;
        // Added to `fresh` before its fields are read, so that fail() also frees this record.
        fresh.push_back(s);
        s->id = static_cast<int32_t>(fresh.size() - 1);
        const char* name = nullptr;
        if (!text(w[0], &name)) return fail(i, "name leaves the file");
        // The name points into the image and is not copied, so the image has to outlive the table.
        s->name = name ? name : "";
        // The top bit is a flag for the extension block tested below; the other 31 bits are the
        // type.
        s->type = static_cast<int32_t>(w[1] & 0x7FFFFFFFu);
        for (int k = 0; k < 8; ++k) s->refs[k] = w[2 + k];
        const uint32_t n = w[10];
        // The fixed part is 11 words, hence 44 bytes, and the last word counts the attribute
        // references that follow.
        if (!im.Contains(uint64_t(entry) + 44, uint64_t(n) * 4)) return fail(i, "attribute list leaves the file");
        for (uint32_t a = 0; a < n; ++a) {
            uint32_t ref = 0;
            im.U32(uint64_t(entry) + 44 + 4ull * a, &ref);
            const char* attr = nullptr;
            if (!text(ref, &attr)) return fail(i, "attribute name leaves the file");
            s->attributeNames.push_back(attr);
        }
        if (w[1] & 0x80000000u) {
            // The extension block comes right after the attribute list: with 3 attributes it
            // starts at entry + 56.
            const uint64_t ext = uint64_t(entry) + 44 + 4ull * n;
            uint32_t version = 0;
            if (!im.U32(ext, &version)) return fail(i, "extension block leaves the file");
            if (version >= 1) {
                // Four pairs of reference and size follow the version word, at ext + 4, 12, 20 and
                // 28.
                for (int k = 0; k < 4; ++k) {
                    uint32_t size2 = 0;
                    if (!im.U32(ext + 4 + 8ull * k, &s->extRefs[k]) || !im.U32(ext + 8 + 8ull * k, &size2))
                        return fail(i, "extension block leaves the file");
                    s->extSizes[k] = static_cast<int32_t>(size2);
                }
            }
            // Version 2 continues at ext + 36, right after the four pairs. References are read at
            // 36 and 44, and the words between and after them are not read.
            if (version >= 2 && (!im.U32(ext + 36, &s->v2Refs[0]) || !im.U32(ext + 44, &s->v2Refs[1])))
                return fail(i, "extension block leaves the file");
        }
        // Both stages: their blobs; one stage: its error text.
        const uint32_t vref = s->refs[6], pref = s->refs[7];
        if (vref && pref) {
            // The parse result is thrown away; it shows a damaged blob while the load can still be
            // refused. GR_D3D_CreateShader parses the blob again.
            ShaderBlob check;
            std::string why;
            if (vref >= im.size() || !GR_D3D_ParseShaderBlob(im.base() + vref, im.size() - vref, &check, &why))
                return fail(i, "vertex " + (why.empty() ? std::string("blob leaves the file") : why));
            if (pref >= im.size() || !GR_D3D_ParseShaderBlob(im.base() + pref, im.size() - pref, &check, &why))
                return fail(i, "pixel " + (why.empty() ? std::string("blob leaves the file") : why));
        } else if (vref || pref) {
            const char* t = nullptr;
            if (!text(vref ? vref : pref, &t)) return fail(i, "error text leaves the file");
        }
        for (int st = 0; st < 2; ++st)
            if (const uint32_t ref = s->refs[6 + st]) {
                // The code stays in the image as well. codeAvail reaches to the end of the image
                // and serves as the parser's limit.
                s->code[st] = im.base() + ref;
                s->codeAvail[st] = im.size() - ref;
            }
    }
    // Everything read: the new table replaces the old one, then each record compiles.
    Shader_FreeAll();
    g_shaders = std::move(fresh);
    for (Shader* s : g_shaders)
        if (!GR_D3D_CompileShader(s) && !s->errorText) {
            g_ErrorConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n", s->name);
            s->errorText = "Invalid shader";
        }
    return true;
}

bool Shader_Exists(int32_t id) { return id >= 0 && id < Shader_Count() && g_shaders[static_cast<size_t>(id)]; }
int32_t Shader_FindByName(const char* name) {
    if (!name) return -1;
    // The comparison is case-sensitive, and the lowest id wins when two shaders share a name.
    for (size_t i = 0; i < g_shaders.size(); ++i)
        if (std::strcmp(g_shaders[i]->name, name) == 0) return static_cast<int32_t>(i);
    return -1;
}
const char* Shader_GetName(int32_t id) { return Shader_Exists(id) ? g_shaders[static_cast<size_t>(id)]->name : "<undefined>"; }
int Shader_Count() { return static_cast<int>(g_shaders.size()); }
Shader* Shader_Get(int32_t id) { return Shader_Exists(id) ? g_shaders[static_cast<size_t>(id)] : nullptr; }

void Shader_FreeAll() {
    // Device objects go first, because the release walks g_objects, which the next lines delete
    // and empty.
    GR_D3D_ReleaseShaderObjects();
    for (GRShader* o : g_objects) delete o;
    g_objects.clear();
    FreeRecords();
    // Both pointers refer to records just deleted, so they must be cleared before anything asks
    // for the selection.
    g_current = g_pending = nullptr;
    g_changePending = false;
    g_baseStage = 0;
}

// ---- selection ----

void Shader_SetPending(Shader* shader) {
    // Only notes the request. Nothing is flushed or uploaded until Shader_ApplyPending runs.
    if (shader == g_pending) return;
    g_pending = shader;
    // Compared with the applied shader, not the previous request: going from A to B and back to A
    // before applying leaves nothing to do.
    g_changePending = shader != g_current;
}

// Makes the pending shader current and sends it the matrices and light values it declares. The
// order matters: queued vertices are flushed while the old shader is still current, and g_current
// is set before the uniform setters, which write to the current shader.
int Shader_ApplyPending() {
    GR_D3D_FlushVertices();
    g_current = g_pending;
    g_changePending = false;
    // The state is already switched when the error is raised, so if it leaves this function no
    // change remains pending.
    if (g_current && g_current->errorText) GR_D3D_RaiseShaderError(g_current);
    if (!g_current) {
        g_baseStage = 0;
        return 1;
    }
    g_baseStage = g_current->baseTextureSampler;
    const int32_t* u = g_current->uniforms;
    // A negative number means the shader does not declare that built-in uniform, so its values are
    // not prepared.
    if (u[kShaderUniformMatrices] >= 0) {
        float m[5][16];
        for (int i = 0; i < 5; ++i) GR_D3D_GetMatrix(i, m[i]);
        GR_D3D_SetUniformMatrices(u[kShaderUniformMatrices], 5, &m[0][0]);
    }
    const LightTables& lights = Light_Tables();
    if (u[kShaderUniformAmbient] >= 0) {
        float a[4];
        // Unpacks the colour from the lowest byte up and scales each byte to 0..1: a byte of 128
        // becomes about 0.502.
        for (int c = 0; c < 4; ++c) a[c] = static_cast<float>((static_cast<uint32_t>(lights.ambient) >> (8 * c)) & 0xFF) / 255.0f;
        GR_D3D_SetUniformFloats(u[kShaderUniformAmbient], 4, a);
    }
    if (u[kShaderUniformLightDirection] >= 0) GR_D3D_SetUniformFloats(u[kShaderUniformLightDirection], 32, &lights.direction[0][0]);
    if (u[kShaderUniformLightColour] >= 0) {
        float c[kLightCount][4];
        for (int i = 0; i < kLightCount; ++i)
            for (int k = 0; k < 4; ++k) c[i][k] = lights.colour[i][k] * lights.enabled[i];
        GR_D3D_SetUniformFloats(u[kShaderUniformLightColour], 32, &c[0][0]);
    }
    if (u[kShaderUniformLightPosRange] >= 0) GR_D3D_SetUniformFloats(u[kShaderUniformLightPosRange], 32, &lights.posRange[0][0]);
    if (u[kShaderUniformLighting] >= 0) {
        const int32_t on = lights.lighting ? 1 : 0;
        GR_D3D_SetUniformInts(u[kShaderUniformLighting], 1, &on);
    }
    return 1;
}

Shader* Shader_Current() { return g_current; }
Shader* Shader_Pending() { return g_pending; }
bool Shader_ChangePending() { return g_changePending; }
int Shader_BaseTextureStage() { return g_baseStage; }

void Shader_Set(int32_t id) {
    Shader* s = nullptr;
    // -1 leaves the record null, which selects no shader. Any other id outside the table is
    // reported and the selection stays as it is.
    if (id != -1) {
        if (id < 0 || id >= Shader_Count()) {
            Code_RuntimeError("Illegal shader handle");
            return;
        }
        s = g_shaders[static_cast<size_t>(id)];
    }
    Shader_SetPending(s);
    // Applied at once, so an error of the chosen shader is raised by this call. Choosing the
    // shader that is already current does nothing.
    if (g_changePending) Shader_ApplyPending();
}

void Shader_Reset() {
    // Flushes even if no shader was selected, which Shader_Set(-1) would not do in that case.
    GR_D3D_FlushVertices();
    Shader_SetPending(nullptr);
    if (g_changePending) Shader_ApplyPending();
}

// ---- back-end objects ----

bool GR_D3D_CompileShader(Shader* shader) {
    // Reset first, so that every failing path leaves the record without an object. The function
    // returns false with an error text, except when both stages are absent.
    shader->backEndIndex = -1;
    const uint8_t* vs = shader->code[0];
    const uint8_t* ps = shader->code[1];
    if (!vs || !ps) {
        // The one reference present is the authoring tool's error text (the reader checked
        // that it ends inside the image).
        if (vs || ps) {
            shader->errorText = reinterpret_cast<const char*>(vs ? vs : ps);
            shader->failedStage = vs ? 0 : 1;
        }
        return false;
    }
    const int index = GR_D3D_CreateShader(vs, shader->codeAvail[0], ps, shader->codeAvail[1], shader->name);
    if (index < 0) {
        // The result of GR_D3D_CreateShader tells the stage: -1 is the vertex stage, -2 the pixel
        // stage.
        shader->errorText = index == -1 ? "Vertex shader not compatible with this device" : "Pixel shader not compatible with this device";
        shader->failedStage = index == -1 ? 0 : 1;
        return false;
    }
    // Must be set before the lookups below, which find the object through this index.
    shader->backEndIndex = index;
    shader->baseTextureSampler = GR_D3D_GetShaderSampler(shader, "pw_BaseTexture");
    for (int k = 0; k < kShaderBuiltInUniforms; ++k) shader->uniforms[k] = GR_D3D_GetShaderUniform(shader, kBuiltInUniformNames[k]);
    return true;
}

// Returns the new object's index in g_objects, or -1 for a fault in the vertex stage and -2 for
// one in the pixel stage. The object joins the list only after everything succeeded, so a failed
// one is deleted here.
int GR_D3D_CreateShader(const uint8_t* vertex, size_t vertexAvail, const uint8_t* pixel, size_t pixelAvail,
                        const char* name) {
    auto* s = new GRShader;
    std::string why;
    if (!GR_D3D_ParseShaderBlob(vertex, vertexAvail, &s->vertex, &why)) {
        delete s;
        return -1;
    }
    if (!GR_D3D_ParseShaderBlob(pixel, pixelAvail, &s->pixel, &why)) {
        delete s;
        return -2;
    }
    // Vertex buffers are added before pixel buffers; CreateObjects computes its buffer indices
    // from that order.
    for (int st = 0; st < 2; ++st)
        for (const ShaderBlob::Buffer& b : (st ? s->pixel : s->vertex).buffers) {
            GRShader::Buffer gb;
            gb.reg = b.reg;
            // A negative size or one above 65536 counts as 0, and the variables that need room in
            // such a buffer are dropped later.
            gb.size = b.size > 0 && b.size <= 65536 ? b.size : 0;
            gb.stage = st;
            // Rounded up to whole 16-byte vectors: a size of 20 gives a shadow of 32 bytes.
            gb.shadow.assign(static_cast<size_t>((gb.size + 15) / 16 * 16), 0);
            s->buffers.push_back(std::move(gb));
        }
    const int rc = CreateObjects(*s, name);
    if (rc != 0) {
        ReleaseObjects(*s);
        delete s;
        return rc;
    }
    g_objects.push_back(s);
    return static_cast<int>(g_objects.size()) - 1;
}

GRShader* GR_D3D_GetShader(const Shader* shader) { return shader ? ObjectOf(shader->backEndIndex) : nullptr; }

int GR_D3D_GetShaderUniform(const Shader* shader, const char* name) {
    GRShader* s = GR_D3D_GetShader(shader);
    if (!s || !name) return -1;
    // A uniform may be stored with a leading underscore, so a request for "tint" also finds
    // "_tint". The first match in table order wins, with vertex uniforms ahead of pixel ones.
    const std::string under = std::string("_") + name;
    for (size_t i = 0; i < s->uniforms.size(); ++i)
        if (s->uniforms[i].name == name || s->uniforms[i].name == under) return static_cast<int>(i);
    return -1;
}

int GR_D3D_GetShaderSampler(const Shader* shader, const char* name) {
    GRShader* s = GR_D3D_GetShader(shader);
    if (!s || !name) return -1;
    const std::string prefixed = std::string("sampler__") + name;
    // Returns the register and not the table position. Samplers of the vertex stage come first, so
    // they win if both stages use the name.
    for (const GRShader::Sampler& smp : s->samplers)
        if (smp.name == name || smp.name == prefixed) return smp.reg;
    return -1;
}

bool GR_D3D_SetUniformF(int uniform, int count, const double values[4]) {
    GRShader* s;
    // False means there is no current back-end object or the number is out of range. Data that
    // does not suit the uniform's size is dealt with in GR_D3D_WriteUniform and still returns
    // true.
    if (!UniformOk(&s, uniform)) return false;
    float f[4] = {};
    const int n = count < 0 ? 0 : count > 4 ? 4 : count;
    for (int i = 0; i < n; ++i) f[i] = static_cast<float>(values[i]);
    GR_D3D_WriteUniform(s, uniform, f, n * 4);
    return true;
}

bool GR_D3D_SetUniformI(int uniform, int count, const double values[4]) {
    GRShader* s;
    if (!UniformOk(&s, uniform)) return false;
    int32_t v[4] = {};
    const int n = count < 0 ? 0 : count > 4 ? 4 : count;
    for (int i = 0; i < n; ++i) v[i] = static_cast<int32_t>(values[i]);
    GR_D3D_WriteUniform(s, uniform, v, n * 4);
    return true;
}

bool GR_D3D_SetUniformFloats(int uniform, int count, const float* values) {
    GRShader* s;
    if (!UniformOk(&s, uniform) || count < 0) return false;
    // `count` is a number of floats, 4 bytes each, not of vectors.
    GR_D3D_WriteUniform(s, uniform, values, count * 4);
    return true;
}

bool GR_D3D_SetUniformInts(int uniform, int count, const int32_t* values) {
    GRShader* s;
    if (!UniformOk(&s, uniform) || count < 0) return false;
    GR_D3D_WriteUniform(s, uniform, values, count * 4);
    return true;
}

bool GR_D3D_SetUniformMatrices(int uniform, int count, const float* values) {
    GRShader* s;
    if (!UniformOk(&s, uniform) || count < 0) return false;
    // `count` is a number of matrices: 16 floats of 4 bytes make 64 bytes each.
    GR_D3D_WriteUniform(s, uniform, values, count * 64);
    return true;
}

// Copies tightly packed caller data into the shadow in the layout the constant buffer needs. There
// are three cases: arrays of vectors with fewer than four columns, 4x4 matrices that need
// transposing, and everything else as a plain copy. The GPU copy is unchanged until the next
// commit.
void GR_D3D_WriteUniform(GRShader* shader, int uniform, const void* data, int bytes) {
    if (!shader || uniform < 0 || uniform >= static_cast<int>(shader->uniforms.size()) || bytes < 0) return;
    const GRShader::Uniform& u = shader->uniforms[static_cast<size_t>(uniform)];
    GRShader::Buffer& b = shader->buffers[static_cast<size_t>(u.buffer)];
    uint8_t* dst = b.shadow.data() + u.offset;
    const auto* src = static_cast<const uint8_t*>(data);
    // In an array each element starts on its own 16-byte vector, so narrow elements have to be
    // spread out while the source has them back to back.
    if (u.columns != 4 && u.elements != 0 && u.rows == 1) {
        const int e = static_cast<int>(u.columns) * 4;
        if (e <= 0) return;
        const int n = bytes / e;
        if (n == 0) {
            g_DebugConsole->Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        // The last element takes only its own bytes and no padding. For an array of three 2-float
        // elements u.size is 40: n = 3 needs 3 * 16 + 8 - 16 = 40 and fits, while n = 4 needs 56
        // and the whole write is refused.
        if (static_cast<int64_t>(u.size) < static_cast<int64_t>(n) * 16 + e - 16) {
            g_DebugConsole->Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
            return;
        }
        for (int i = 0; i < n; ++i) std::memcpy(dst + 16 * i, src + e * i, static_cast<size_t>(e));
        const int left = bytes - n * e;
        const int room = static_cast<int>(u.size) - 16 * n;
        // A trailing incomplete element is written as far as it goes. Five floats for 2-float
        // elements give n = 2 and 4 bytes left, which land at offset 32. When the array is already
        // full, room is not positive and nothing more is copied.
        if (left > 0 && room > 0) std::memcpy(dst + 16 * n, src + n * e, static_cast<size_t>(left < room ? left : room));
    } else if (g_current && g_current->type == 1 && u.columns == 4 && u.rows == 4 && u.cls == 5) {
        // Only whole matrices that fit both the data and the uniform are written: 100 bytes of
        // data give one matrix.
        for (int m = 0; (m + 1) * 64 <= bytes && (m + 1) * 64 <= static_cast<int>(u.size); ++m) {
            float in[16], out[16];
            std::memcpy(in, src + 64 * m, 64);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) out[c * 4 + r] = in[r * 4 + c];
            std::memcpy(dst + 64 * m, out, 64);
        }
    } else {
        // Extra data is cut at the uniform's size, and short data leaves the rest of the uniform
        // at its earlier value.
        std::memcpy(dst, src, static_cast<size_t>(bytes < static_cast<int>(u.size) ? bytes : static_cast<int>(u.size)));
    }
    b.dirty = true;
}

// Uploads the shadows written since the last commit and binds each buffer to its stage and
// register. Clean buffers are bound too, since another shader may have used the same register in
// between.
void GR_D3D_CommitShaderConstants(GRShader* shader) {
    IGpuDevice* device = GR_D3D_Device();
    if (!shader || !device) return;
    for (GRShader::Buffer& b : shader->buffers) {
        if (!b.buffer) continue;
        if (b.dirty) {
            // A damaged blob may declare an empty buffer: there is nothing to upload.
            if (!b.shadow.empty()) device->UpdateUniformBuffer(b.buffer, b.shadow.data(), b.shadow.size());
            b.dirty = false;
        }
        device->BindUniformBuffer(b.stage ? GpuStage::Pixel : GpuStage::Vertex, b.reg, b.buffer);
    }
}

// Finds or builds the mapping from vertex data to this shader's inputs for a format id or a plain
// stride. The result points into the shader's own table, so it must not be kept past
// ReleaseObjects, which clears it. Null means the shader cannot read this vertex data.
const GpuVertexLayout* GR_D3D_GetShaderInputLayout(GRShader* s, int formatOrStride) {
    if (!s) return nullptr;
    auto found = [&](size_t i) -> const GpuVertexLayout* {
        s->lastLayout = static_cast<int>(i);
        return s->layouts[i].second ? &*s->layouts[i].second : nullptr;
    };
    // Tries the layout used last before searching, as successive draws often share a format.
    if (s->lastLayout >= 0 && s->layouts[static_cast<size_t>(s->lastLayout)].first == formatOrStride)
        return found(static_cast<size_t>(s->lastLayout));
    for (size_t i = 0; i < s->layouts.size(); ++i)
        if (s->layouts[i].first == formatOrStride) return found(i);
    GpuVertexLayout l;
    bool refused = false;
    auto add = [&](const GRShader::Input& in, int kind, int offset) {
        // kind: 1-4 floats, 5 normalised bytes, 6 integer bytes.
        if (in.location < 0 || in.location >= 16 || l.count >= 16) return;
        const bool integerElement = kind == 6;
        // Integer data needs an integer input and other data a non-integer one. A single mismatch
        // refuses the whole layout, not just this input.
        if (integerElement != in.integer) {
            refused = true;
            return;
        }
        // Kinds 1 to 4 are also the number of components; both byte kinds have four.
        l.attribs[l.count++] = {in.location, kind <= 4 ? kind : 4,
                                kind == 5 ? GpuAttribKind::UNorm8 : kind == 6 ? GpuAttribKind::UInt8 : GpuAttribKind::Float,
                                offset};
    };
    // The id bit tells a declared vertex format from a bare stride. An unknown format id leaves
    // the layout empty, which ends as null.
    if (formatOrStride & kVertexFormatIdBit) {
        if (const VertexFormat* f = VertexFormat_Find(formatOrStride)) {
            l.stride = f->stride;
            for (const GRShader::Input& in : s->inputs) {
                int seen[15] = {};
                for (const VertexFormatElement& e : f->elements) {
                    if (e.usage < 0 || e.usage > 14) continue;
                    // Elements of the same usage are numbered in the order they occur, so an input
                    // with semantic index 1 takes the second element of its usage.
                    const int index = seen[e.usage]++;
                    if (e.usage == in.usage && index == in.semanticIndex) {
                        // An element type outside the known range is read as four floats.
                        add(in, e.type >= kVFFloat1 && e.type <= kVFUByte4 ? e.type : 4, e.offset);
                        break;
                    }
                }
            }
        }
    } else {
        l.stride = formatOrStride;
        for (const GRShader::Input& in : s->inputs) {
            // The fixed layouts have one element per usage, so inputs with a higher semantic index
            // get no data.
            if (in.semanticIndex != 0) continue;
            switch (formatOrStride) {
                case 16:
                    if (in.usage == kVUPosition) add(in, 3, 0);
                    if (in.usage == kVUColour) add(in, 5, 12);
                    break;
                // Texture coordinates fill bytes 0 to 7, the colour 8 to 11 and the position 12 to
                // 23.
                case 24:
                    if (in.usage == kVUPosition) add(in, 3, 12);
                    if (in.usage == kVUColour) add(in, 5, 8);
                    if (in.usage == kVUTexCoord) add(in, 2, 0);
                    break;
                // Position at bytes 0 to 11, normal at 12 to 23, colour at 24 to 27 and texture
                // coordinates at 28 to 35.
                case 36:
                    if (in.usage == kVUPosition) add(in, 3, 0);
                    if (in.usage == kVUNormal) add(in, 3, 12);
                    if (in.usage == kVUColour) add(in, 5, 24);
                    if (in.usage == kVUTexCoord) add(in, 2, 28);
                    break;
                default: break;
            }
        }
    }
    std::optional<GpuVertexLayout> made;
    if (l.count > 0 && !refused) made = l;
    else if (l.count > 0)
        g_ErrorConsole->Output("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    // An empty result is stored as well, so the same failing pair is not rebuilt or reported again
    // at the next draw.
    s->layouts.emplace_back(formatOrStride, made);
    return found(s->layouts.size() - 1);
}

void GR_D3D_ReleaseShaderObjects() {
    // Releases the device side alone. The GRShader objects stay in the list, so the indices held
    // by the records remain valid.
    for (GRShader* s : g_objects) ReleaseObjects(*s);
}

// Rebuilds each object in its old slot from its kept blobs, so records, uniform numbers and
// shadowed values carry over. The record search serves just to name the shader in an error line.
void GR_D3D_RecreateShaderObjects() {
    for (size_t i = 0; i < g_objects.size(); ++i) {
        GRShader* s = g_objects[i];
        ReleaseObjects(*s);
        const char* name = "";
        for (Shader* rec : g_shaders)
            if (rec->backEndIndex == static_cast<int32_t>(i)) name = rec->name;
        CreateObjects(*s, name);
    }
}

void GR_D3D_RaiseShaderError(const Shader* shader) {
    if (!shader || !shader->errorText) return;
    // The report names the shader; the context goes back however the error leaves (a script
    // may catch it), so no later error names this shader or reads its name after it is freed.
    struct Restore {
        CodeErrorContext saved = g_CodeErrorContext;
        ~Restore() { g_CodeErrorContext = saved; }
    } restore;
    g_CodeErrorContext.eventType = -1;
    g_CodeErrorContext.pixelStage = shader->failedStage == 1;
    g_CodeErrorContext.shaderName = shader->name;
    // The text goes through "%s" so that percent signs in it are not taken as format codes.
    Code_RuntimeError("%s", shader->errorText->c_str());
}

// Shader_ApplyPending sends the matrices at selection; this sends them again after a change while
// the shader stays current. It does nothing if the shader has no matrices uniform or no back-end
// object.
void Shader_MatricesChanged() {
    if (!g_current || g_current->uniforms[kShaderUniformMatrices] < 0 || !GR_D3D_GetShader(g_current)) return;
    float m[5][16];
    for (int i = 0; i < 5; ++i) GR_D3D_GetMatrix(i, m[i]);
    GR_D3D_SetUniformMatrices(g_current->uniforms[kShaderUniformMatrices], 5, &m[0][0]);
}

namespace {

// The value itself does not matter: its initialiser runs at program start and installs the name,
// id and count lookups for shader assets. The name lookup gives null for a missing id, where
// Shader_GetName would give "<undefined>".
const bool g_ShaderAssetRowInstalled = [] {
    Asset_SetKindLookup(ASSET_SHADER, {Shader_FindByName,
                                       [](int i) -> const char* { return Shader_Exists(i) ? Shader_GetName(i) : nullptr; },
                                       Shader_Count});
    return true;
}();

}  // namespace
