/*
 * Script-facing wrappers that check call arguments and pass the work to the shader table, the
 * uniform setters and the texture handles. Selection calls go straight to Shader_Set or
 * Shader_Reset. Uniform calls first settle the batch and the pending shader, then copy script
 * values into a local buffer and send it on with a uniform number that the setters check against
 * the current shader. Getters that can fail store a default result before checking, so a reported
 * error still leaves a defined value. The row table at the end ties script names to callbacks for
 * registration.
 */
#include "gfx/shader_builtins.h"

#include <vector>

#include "core/number_cast.h"
#include "gfx/gpu_batch.h"
#include "gfx/gpu_states.h"
#include "gfx/gpu_textures.h"
#include "gfx/shaders.h"
#include "gfx/texture_handles.h"
#include "gfx/texture_registry.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"
#include "script/script_array.h"

namespace {

#define UNUSED_CALL (void)self, (void)other

constexpr const char* kIllegalHandle = "Illegal shader handle";

// The shader an id argument names; null after reporting an id outside the table.
Shader* ShaderArg(RValue* args, int at) {
    // Callers must test for null, because control comes back here when the report returns.
    const int32_t id = TWGI32(args, at);
    if (id < 0 || id >= Shader_Count()) {
        Code_RuntimeError("%s", kIllegalHandle);
        return nullptr;
    }
    return Shader_Get(id);
}

// Uniform writes land in the shader the next draws use.
void BeforeWrite() {
    // The flush comes first so that vertices already queued are drawn with the uniform values they
    // were queued under. Applying the pending shader then makes it current; the setters write to
    // the current shader, so without this the value would go to the previous one.
    GR_D3D_FlushVertices();
    if (Shader_ChangePending()) Shader_ApplyPending();
}

// The array of argument `at`, after reporting a wrong type or an empty array (or one
// shorter than `least`).
RefDynamicArrayOfRValue* ArrayArg(RValue* args, int at, int least) {
    // The kind is tested before pArray is read. With `least` at 16, an array of 15 elements is
    // refused.
    if (RValue_Kind(&args[at]) != VALUE_ARRAY || !args[at].pArray) {
        Code_RuntimeError("Illegal argument type");
        return nullptr;
    }
    RefDynamicArrayOfRValue* a = args[at].pArray;
    if (a->length < least) {
        Code_RuntimeError("Illegal array count");
        return nullptr;
    }
    return a;
}

GRAPHICS_BUILTIN(F_ShaderSet) {
    UNUSED_CALL, (void)result, (void)argc;
    // No check is needed here: Shader_Set reports a bad id itself and takes -1 as "no shader".
    Shader_Set(TWGI32(args, 0));
}

GRAPHICS_BUILTIN(F_ShaderGetName) {
    UNUSED_CALL, (void)argc;
    Builtin_SetUndefined(result);
    const int32_t id = TWGI32(args, 0);
    // Tested here because Shader_GetName answers a bad id with "<undefined>" and no report.
    if (id < 0 || id >= Shader_Count()) {
        Code_RuntimeError("Illegal shader index %d", id);
        return;
    }
    Builtin_SetString(result, Shader_GetName(id));
}

GRAPHICS_BUILTIN(F_ShaderReset) {
    UNUSED_CALL, (void)result, (void)argc, (void)args;
    Shader_Reset();
}

GRAPHICS_BUILTIN(F_ShaderCurrent) {
    UNUSED_CALL, (void)argc, (void)args;
    // This is the selection last asked for, which differs from the applied shader while a change
    // is pending.
    const Shader* s = Shader_Pending();
    Builtin_SetReal(result, s ? s->id : -1);
}

GRAPHICS_BUILTIN(F_ShaderGetUniform) {
    UNUSED_CALL, (void)argc;
    Builtin_SetReal(result, -1);
    Shader* s = ShaderArg(args, 0);
    if (!s) return;
    // The number is a position in this shader's own uniform table, so it has no meaning for
    // another shader. An unknown name gives -1, which the setters refuse without an error.
    Builtin_SetReal(result, GR_D3D_GetShaderUniform(s, TWGS(args, 1)));
}

GRAPHICS_BUILTIN(F_ShaderGetSamplerIndex) {
    UNUSED_CALL, (void)argc;
    Builtin_SetReal(result, -1);
    Shader* s = ShaderArg(args, 0);
    if (!s) return;
    // Unlike a uniform number, this is the sampler's register, or -1 for an unknown name.
    Builtin_SetReal(result, GR_D3D_GetShaderSampler(s, TWGS(args, 1)));
}

// At most four values are read, and the count given on is that many (more arguments than
// four would otherwise name bytes beyond the four read).
template <bool Ints>
GRAPHICS_BUILTIN(F_ShaderSetUniform) {
    UNUSED_CALL, (void)result;
    BeforeWrite();
    if (argc < 1) return;
    double v[4] = {};
    // Argument 0 is the uniform, so argc - 1 values follow: three arguments give n = 2, seven give
    // n = 4 and the last two are ignored.
    const int n = argc - 1 < 4 ? argc - 1 : 4;
    for (int i = 0; i < n; ++i) v[i] = TWGR(args, 1 + i);
    if (Ints) GR_D3D_SetUniformI(TWGI32(args, 0), n, v);
    else GR_D3D_SetUniformF(TWGI32(args, 0), n, v);
}

template <bool Ints>
GRAPHICS_BUILTIN(F_ShaderSetUniformArray) {
    UNUSED_CALL, (void)result, (void)argc;
    BeforeWrite();
    RefDynamicArrayOfRValue* a = ArrayArg(args, 1, 1);
    if (!a) return;
    const int n = a->length;
    if (Ints) {
        std::vector<int32_t> v(static_cast<size_t>(n) + 4, 0);
        for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = Num_TruncI32(RValue_ToReal(&a->elements[i]));
        GR_D3D_SetUniformInts(TWGI32(args, 0), n, v.data());
    } else {
        std::vector<float> v(static_cast<size_t>(n) + 4, 0.0f);
        for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(RValue_ToReal(&a->elements[i]));
        GR_D3D_SetUniformFloats(TWGI32(args, 0), n, v.data());
    }
}

GRAPHICS_BUILTIN(F_ShaderSetUniformMatrix) {
    UNUSED_CALL, (void)result, (void)argc;
    BeforeWrite();
    float world[16];
    // The script passes no matrix. Matrix 2 is copied as it stands at the call, so a later matrix
    // change does not reach this uniform by itself.
    GR_D3D_GetMatrix(2, world);
    GR_D3D_SetUniformMatrices(TWGI32(args, 0), 1, world);
}

GRAPHICS_BUILTIN(F_ShaderSetUniformMatrixArray) {
    UNUSED_CALL, (void)result, (void)argc;
    BeforeWrite();
    RefDynamicArrayOfRValue* a = ArrayArg(args, 1, 16);
    if (!a) return;
    // Rounds down to whole matrices: 40 elements give n = 32, which is two matrices, and the last
    // eight are ignored.
    const int n = a->length / 16 * 16;
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(RValue_ToReal(&a->elements[i]));
    GR_D3D_SetUniformMatrices(TWGI32(args, 0), n / 16, v.data());
}

GRAPHICS_BUILTIN(F_ShaderIsCompiled) {
    UNUSED_CALL, (void)argc;
    Builtin_SetReal(result, 0);
    Shader* s = ShaderArg(args, 0);
    // A record without an error text is one that compiled, since loading sets the text on each
    // failure.
    if (s) Builtin_SetReal(result, s->errorText ? 0 : 1);
}

GRAPHICS_BUILTIN(F_ShadersAreSupported) {
    UNUSED_CALL, (void)argc, (void)args;
    Builtin_SetReal(result, 1);
}

// What a texture argument binds: its texture (bound), none (unbound), or nothing to change.
enum class Bind { Texture, Unbind, Keep };
Bind TextureArg(RValue* args, int at, const TextureEntry** entry) {
    const int32_t value = TWGPtrOrInt(args, at);
    const TextureRef r = TextureHandle_Resolve(value);
    *entry = nullptr;
    switch (r.kind) {
        case TextureRefKind::None: return Bind::Unbind;
        case TextureRefKind::Texture:
        case TextureRefKind::Page:
            *entry = Texture_GetEntry(r.textureId);
            // An entry that exists but is not in use counts as absent. `*entry` can be non-null
            // then, so callers must go by the returned Bind and not by the pointer.
            if (*entry && (*entry)->used) return Bind::Texture;
            return r.kind == TextureRefKind::Texture ? Bind::Unbind : Bind::Keep;
        default:
            // A freed id below the count unbinds; any other unknown number changes nothing.
            return value >= 0 && value < Texture_SlotCount() ? Bind::Unbind : Bind::Keep;
    }
}

GRAPHICS_BUILTIN(F_TextureSetStage) {
    UNUSED_CALL, (void)result, (void)argc;
    // Queued vertices belong to the textures bound so far, so they are drawn before the binding
    // can change.
    GR_D3D_FlushVertices();
    // The stage is read before the texture is found: reading it may run the game's code,
    // which may free the texture (surface_free).
    const int32_t stage = TWGI32(args, 0);
    const TextureEntry* e = nullptr;
    const Bind b = TextureArg(args, 1, &e);
    if (b == Bind::Keep) return;
    GR_D3D_SetTexture(stage, b == Bind::Texture ? e->texture : nullptr);
}

template <bool Height>
GRAPHICS_BUILTIN(F_TextureGetTexel) {
    UNUSED_CALL, (void)argc;
    const TextureEntry* e = nullptr;
    Builtin_SetReal(result, 1);
    if (TextureArg(args, 0, &e) != Bind::Texture) return;
    // A width of 256 gives 0.00390625. Without a usable texture or a positive size the result
    // stays 1.
    const int size = Height ? e->height : e->width;
    if (size > 0) Builtin_SetReal(result, 1.0 / size);
}

// The two rows with -1 take a varying number of values and read argc. The other callbacks index
// args without looking at argc, so their counts here must cover the arguments they read.
const ShaderBuiltinRow kRows[] = {
    {"shader_set", 1, F_ShaderSet},
    {"shader_get_name", 1, F_ShaderGetName},
    {"shader_reset", 1, F_ShaderReset},
    {"shader_current", 0, F_ShaderCurrent},
    {"shader_get_uniform", 2, F_ShaderGetUniform},
    {"shader_get_sampler_index", 2, F_ShaderGetSamplerIndex},
    {"shader_set_uniform_i", -1, F_ShaderSetUniform<true>},
    {"shader_set_uniform_i_array", 2, F_ShaderSetUniformArray<true>},
    {"shader_set_uniform_f", -1, F_ShaderSetUniform<false>},
    {"shader_set_uniform_f_array", 2, F_ShaderSetUniformArray<false>},
    {"shader_set_uniform_matrix", 1, F_ShaderSetUniformMatrix},
    {"shader_set_uniform_matrix_array", 2, F_ShaderSetUniformMatrixArray},
    {"shader_is_compiled", 1, F_ShaderIsCompiled},
    {"shaders_are_supported", 0, F_ShadersAreSupported},
    {"texture_set_stage", 2, F_TextureSetStage},
    {"texture_get_texel_width", 1, F_TextureGetTexel<false>},
    {"texture_get_texel_height", 1, F_TextureGetTexel<true>},
};

}  // namespace

const ShaderBuiltinRow* Shader_BuiltinTable(int* count) {
    *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

void Shader_RegisterFunctions() {
    for (const ShaderBuiltinRow& row : kRows) Code_Function_Add(row.name, row.callback, row.argc, 1);
}
