/*
 * Lets game scripts read and change the GPU state: blending, depth, fog, colour writes, sampler
 * states, the state stack and whole-state copies to and from a ds_map. A setter checks its
 * argument count, converts the arguments and writes 32-bit integers into g_GPUState, floats going
 * in as their bit patterns; a getter undoes that and hands the script a number or an array. Simple
 * states are described by rows of two tables, and templates indexed by row turn each into a plain
 * callback. GPU_RegisterFunctions adds the callbacks to the script function list, and reads
 * g_LayersMode once to decide which, so the mode must be settled before it is called.
 */
#include "gfx/gpu_builtins.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"
#include "data/ds_containers.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "gfx/colour.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_state.h"
#include "gfx/matrix_builtins.h"
#include "gfx/texture_registry.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"
#include "script/script_array.h"

namespace {

// Expands to two comma-joined casts with no semicolon, so a callback can extend it with further
// unused parameters, as in UNUSED_CALL, (void)args.
#define UNUSED_CALL (void)self, (void)other

// Null until GPU_SetTextureFlushPostHook sets it; F_DrawTextureFlush tests it before calling.
TextureFlushPostHook g_flushPost = nullptr;

// The state cache holds only integers, so a float state is stored as its bit pattern: 1.0f becomes
// 0x3F800000, not 1.
int32_t FloatBits(float f)
{
    // Copied with memcpy because reading a float through an int pointer breaks the aliasing rules.
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The inverse of FloatBits, for float states read back from the cache. Using it on a state stored
// as a plain integer gives a meaningless number, so the row's kind or the key's isFloat has to
// decide.
float BitsFloat(int32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Where the values of a setter come from: its arguments, or the elements of the one array it
// was given (read with the same conversions, bounded by the array rather than the call).
// Reading an element may run the game's code, which can resize the array: its block is found
// and its length checked again before each element, and a length no longer right is
// reported once, after which `failed` is set and the setter changes nothing.
struct Values {
    RValue* base;  // the arguments, or the argument that holds the array
    bool fromArray;
    // This and the next two fields matter only when fromArray is set; for plain arguments they
    // keep their defaults, since Elements is then not called.
    int count = 0;
    bool exact = false;
    const char* arrayText = nullptr;
    // Mutable because the const readers set it. Once true it stays true, so later reads give 0
    // without a second report.
    mutable bool failed = false;

    // Gives the block for one read only. Keeping the pointer across two reads would risk using a
    // block that the first read caused to be resized, so Int and Float ask again for each element.
    RValue* Elements() const
    {
        const RefDynamicArrayOfRValue* array = base->pArray;
        if (!failed && array && array->elements && (exact ? array->length == count : array->length >= count))
            return array->elements;
        if (!failed) Code_RuntimeError("%s", arrayText);
        failed = true;
        return nullptr;
    }
    // A failed read gives 0, which looks the same as a real 0. A setter therefore makes its reads,
    // tests `failed`, and only then writes any state.
    int32_t Int(int i) const
    {
        if (!fromArray) return TWGI32(base, i);
        RValue* elements = Elements();
        return elements ? g_ExtensionArgReaders.TWGI32(elements, i) : 0;
    }
    float Float(int i) const
    {
        if (!fromArray) return TWGF(base, i);
        RValue* elements = Elements();
        return elements ? g_ExtensionArgReaders.TWGF(elements, i) : 0.0f;
    }
};

// The values of a setter taking `count` numbers or one array of them. `exact`: the array
// must hold exactly count elements, else at least count. False after the right report.
bool ReadValues(int argc, RValue* args, int count, bool exact, const char* arrayText, const char* countText,
                Values* out)
{
    // A lone argument is taken as the array form, so a lone number gets arrayText, not countText.
    // This works because the callers ask for 2 or 4 values; a count of 1 could not be told apart
    // from an array.
    if (argc == 1) {
        const RefDynamicArrayOfRValue* array = RValue_Kind(&args[0]) == VALUE_ARRAY ? args[0].pArray : nullptr;
        if (!array || (exact ? array->length != count : array->length < count)) {
            Code_RuntimeError("%s", arrayText);
            return false;
        }
        *out = Values{&args[0], true, count, exact, arrayText};
        return true;
    }
    // The plain form needs exactly `count` arguments whatever `exact` says; that flag loosens only
    // the array form.
    if (argc == count) {
        *out = Values{args, false};
        return true;
    }
    Code_RuntimeError("%s", countText);
    return false;
}

// ---- render states with one value ---------------------------------------------------------------

enum class RenderKind { Int, Bool };
// One render state with a single value: the index g_GPUState knows it by, how its argument is
// converted, and the messages for a wrong argument count.
struct RenderRow {
    int id;
    RenderKind kind;
    const char* setText;
    const char* getText;
};
// Indexed by the enum that follows, so rows and enumerators must keep the same order: kZFunc is 2
// and picks the third row, state 9. A row moved alone would make a script function change another
// state.
const RenderRow kRenderRows[] = {
    {12, RenderKind::Int, "gpu_set_blendenable() - wrong number of parameters (takes a single true or false parameter)",
     "gpu_get_blendenable() - shouldn't take any arguments"},
    {1, RenderKind::Int, "gpu_set_ztestenable() - wrong number of parameters (takes a single true or false parameter)",
     "gpu_get_ztestenable() - shouldn't take any arguments"},
    {9, RenderKind::Int, "gpu_set_zfunc() - should be passed a single parameter",
     "gpu_get_zfunc() - shouldn't take any arguments"},
    {4, RenderKind::Bool, "gpu_set_zwriteenable() - wrong number of parameters (takes a single true or false parameter)",
     "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {8, RenderKind::Int, "gpu_set_cullmode() - should be passed a single parameter",
     "gpu_get_cullmode() - shouldn't take any arguments"},
    {5, RenderKind::Bool,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true or false parameter)",
     "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {10, RenderKind::Int, "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)",
     "gpu_get_alphatestref() - shouldn't take any arguments"},
};
enum { kBlendEnable, kZTestEnable, kZFunc, kZWriteEnable, kCullMode, kAlphaTestEnable, kAlphaTestRef };

// The enable switches read back as 1 or 0; the others as unsigned numbers.
bool ReadsAsSwitch(int row) { return row == kBlendEnable || row == kZTestEnable || row == kZWriteEnable || row == kAlphaTestEnable; }

// One instance per row, because the function table needs a separate callback for each script name.
// The result is -1 on success as well as on a wrong argument count, so a script can't tell the two
// apart by it.
template <int Row>
GRAPHICS_BUILTIN(SetRender)
{
    UNUSED_CALL;
    const RenderRow& r = kRenderRows[Row];
    Builtin_SetReal(result, -1);
    if (argc != 1) {
        Code_RuntimeError("%s", r.setText);
        return;
    }
    // A Bool row stores exactly 0 or 1, while an Int row stores the converted number as it is.
    // Blend enable is an Int row: 5 is stored as 5 and still reads back as 1, because GetRender
    // reduces the switches.
    g_GPUState.SetRenderState(r.id, r.kind == RenderKind::Bool ? (TWGB(args, 0) ? 1 : 0) : TWGI32(args, 0));
}

// Returns 0 after a wrong argument count, which for a switch is also a valid answer.
template <int Row>
GRAPHICS_BUILTIN(GetRender)
{
    UNUSED_CALL, (void)args;
    const RenderRow& r = kRenderRows[Row];
    Builtin_SetReal(result, 0);
    if (argc != 0) {
        Code_RuntimeError("%s", r.getText);
        return;
    }
    const int32_t v = g_GPUState.GetRenderState(r.id);
    // The cast through uint32_t comes before the widening to double, so a stored -1 reads back as
    // 4294967295.
    Builtin_SetReal(result, ReadsAsSwitch(Row) ? (v != 0 ? 1.0 : 0.0) : static_cast<double>(static_cast<uint32_t>(v)));
}

// ---- sampler states -----------------------------------------------------------------------------

enum class SamplerKind { Filter, Repeat, Int, Float, Aniso };
// One sampler state and its four script forms: set on the eight stages, set on one, get from stage
// 0, get from one. getDefault is what a getter returns after a wrong argument count or a stage out
// of range.
struct SamplerRow {
    // For the Filter and Repeat kinds this is the first of two neighbouring states; the setter
    // writes id and id + 1 together.
    int id;
    SamplerKind kind;
    double getDefault;
    const char* setText;
    const char* setExtText;
    const char* getText;
    const char* getExtText;
};
// Indexed by the enum after it, so both must be kept in the same order. The filter row covers
// states 0 and 1 and the repeat row 2 and 3, which is why no row starts at 1 or 3.
const SamplerRow kSamplerRows[] = {
    {0, SamplerKind::Filter, 0, "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)",
     "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {2, SamplerKind::Repeat, 0, "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)",
     "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {4, SamplerKind::Int, -1, "gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
     "gpu_get_texmipfilter() - shouldn't take any arguments",
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {7, SamplerKind::Float, -1, "gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)",
     "gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {5, SamplerKind::Float, -1, "gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)",
     "gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {6, SamplerKind::Float, -1, "gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)",
     "gpu_get_texmaxmip() - shouldn't take any parameters", "gpu_get_texmaxmip_ext() - should take stage index"},
    {8, SamplerKind::Aniso, -1, "gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)",
     "gpu_get_texmaxaniso() - shouldn't take any parameters", "gpu_get_texmaxaniso_ext() - should take stage index"},
    {9, SamplerKind::Int, -1, "gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
     "gpu_get_texmipenable() - shouldn't take any parameters", "gpu_get_texmipenable_ext() - should take stage index"},
};
enum { kTexFilter, kTexRepeat, kMipFilter, kMipBias, kMinMip, kMaxMip, kMaxAniso, kMipEnable };

// Writes argument `at` to one stage (0-7) or, with stage -1, to all eight.
void SetSampler(const SamplerRow& r, int stage, RValue* args, int at)
{
    // Both ends are inclusive: stage -1 gives 0 to 7, stage 3 gives 3 to 3. The caller has already
    // refused a stage above 7.
    const int first = stage < 0 ? 0 : stage, last = stage < 0 ? kSamplerStageCount - 1 : stage;
    switch (r.kind) {
        case SamplerKind::Filter:
        case SamplerKind::Repeat: {
            // The argument is converted once, before the loop, so the stages written receive the
            // same value.
            const bool on = TWGB(args, at);
            // Filters: 1 linear, 0 point. Addressing: repeat is 0 (wrap), else 1 (clamp).
            const int value = r.kind == SamplerKind::Filter ? (on ? 1 : 0) : (on ? 0 : 1);
            for (int s = first; s <= last; ++s) {
                // Repeat switched on for stage 2 writes 0 to states 2 and 3 of that stage; a
                // filter switched on writes 1 to states 0 and 1.
                g_GPUState.SetSamplerState(s, r.id, value);
                g_GPUState.SetSamplerState(s, r.id + 1, value);
            }
            return;
        }
        case SamplerKind::Float: {
            const int32_t bits = FloatBits(TWGF(args, at));
            for (int s = first; s <= last; ++s) g_GPUState.SetSamplerState(s, r.id, bits);
            return;
        }
        case SamplerKind::Aniso: {
            const int32_t v = TWGI32(args, at);
            // 1 and 16 are accepted; 0 or 17 prints a console line and changes no stage. Unlike a
            // wrong argument count, this does not go through Code_RuntimeError.
            if (v < 1 || v > 16) {
                g_ErrorConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
                return;
            }
            for (int s = first; s <= last; ++s) g_GPUState.SetSamplerState(s, r.id, v);
            return;
        }
        case SamplerKind::Int: {
            const int32_t v = TWGI32(args, at);
            for (int s = first; s <= last; ++s) g_GPUState.SetSamplerState(s, r.id, v);
            return;
        }
    }
}

// Expects a stage already within range: GetSamplerFirst passes 0 and GetSamplerStage checks first.
// For Filter and Repeat only the first state of the pair is read.
double GetSampler(const SamplerRow& r, int stage)
{
    const int32_t v = g_GPUState.GetSamplerState(stage, r.id);
    switch (r.kind) {
        // Only the exact value the setter stores for "on" reads as 1: that is 1 for a filter but 0
        // for repeat, whose stored value is the opposite of the script's switch.
        case SamplerKind::Filter: return v == 1 ? 1.0 : 0.0;
        case SamplerKind::Repeat: return v == 0 ? 1.0 : 0.0;
        case SamplerKind::Float: return BitsFloat(v);
        default: return static_cast<uint32_t>(v);
    }
}

bool StageOk(int32_t stage) { return stage >= 0 && stage < kSamplerStageCount; }

// Sets the stages together by passing stage -1, overwriting what a per-stage call set before.
template <int Row>
GRAPHICS_BUILTIN(SetSamplerAll)
{
    UNUSED_CALL;
    Builtin_SetReal(result, -1);
    if (argc != 1) {
        Code_RuntimeError("%s", kSamplerRows[Row].setText);
        return;
    }
    SetSampler(kSamplerRows[Row], -1, args, 0);
}

template <int Row>
GRAPHICS_BUILTIN(SetSamplerStage)
{
    UNUSED_CALL;
    Builtin_SetReal(result, -1);
    if (argc != 2) {
        Code_RuntimeError("%s", kSamplerRows[Row].setExtText);
        return;
    }
    const int32_t stage = TWGI32(args, 0);
    // A stage outside 0 to 7 is ignored without a message, and the second argument is then not
    // converted. The check also keeps a script's -1 from reaching SetSampler, where it would mean
    // the whole range of stages.
    if (StageOk(stage)) SetSampler(kSamplerRows[Row], stage, args, 1);
}

template <int Row>
GRAPHICS_BUILTIN(GetSamplerFirst)
{
    UNUSED_CALL, (void)args;
    Builtin_SetReal(result, kSamplerRows[Row].getDefault);
    if (argc != 0) {
        Code_RuntimeError("%s", kSamplerRows[Row].getText);
        return;
    }
    // Answers for stage 0 alone. After a per-stage setter the other stages may hold something
    // different.
    Builtin_SetReal(result, GetSampler(kSamplerRows[Row], 0));
}

template <int Row>
GRAPHICS_BUILTIN(GetSamplerStage)
{
    UNUSED_CALL;
    Builtin_SetReal(result, kSamplerRows[Row].getDefault);
    if (argc != 1) {
        Code_RuntimeError("%s", kSamplerRows[Row].getExtText);
        return;
    }
    const int32_t stage = TWGI32(args, 0);
    // A bad stage keeps the row's default and raises no error: 0 for filter and repeat, -1 for the
    // rest.
    if (StageOk(stage)) Builtin_SetReal(result, GetSampler(kSamplerRows[Row], stage));
}

// ---- blending, colour writes and fog ------------------------------------------------------------

void SetBlendFactors(int src, int dest, int srcAlpha, int destAlpha, bool separate)
{
    // Colour factors go to states 6 and 7, alpha factors to 34 and 35, and 33 says whether the
    // alpha pair is separate. Callers passing false still give the colour pair again for alpha,
    // because F_GpuGetBlendMode compares the two pairs and would otherwise answer -1.
    g_GPUState.SetRenderState(6, src);
    g_GPUState.SetRenderState(7, dest);
    g_GPUState.SetRenderState(34, srcAlpha);
    g_GPUState.SetRenderState(35, destAlpha);
    g_GPUState.SetRenderState(33, separate ? 1 : 0);
}

// Widens through uint32_t so that a value with its top bit set, such as an opaque fog colour,
// reaches the script as a positive number.
double Unsigned(int32_t v) { return static_cast<uint32_t>(v); }

GRAPHICS_BUILTIN(F_GpuSetBlendMode)
{
    UNUSED_CALL;
    Builtin_SetReal(result, -1);
    if (argc != 1) {
        Code_RuntimeError("gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    // The pair for mode 0, and also for any number outside 1 to 3. Mode 1 changes only dest,
    // giving 5 and 2; mode 3 replaces both, giving 1 and 4. F_GpuGetBlendMode holds the same four
    // pairs, so a change here needs one there.
    int src = 5, dest = 6;
    switch (TWGI32(args, 0)) {
        case 1: dest = 2; break;
        case 2: dest = 4; break;
        case 3: src = 1, dest = 4; break;
        default: break;
    }
    SetBlendFactors(src, dest, src, dest, false);
}

// Here an array may be longer than needed: with `exact` false, {5, 6, 9} is accepted and the 9 is
// not read. The four-value setters insist on the exact length.
GRAPHICS_BUILTIN(F_GpuSetBlendModeExt)
{
    UNUSED_CALL;
    Builtin_SetReal(result, -1);
    Values v{};
    if (!ReadValues(argc, args, 2, false, "gpu_set_blendmode_ext() - invalid array (must be 2 values)",
                    "gpu_set_blendmode_ext() - should be passed two parameters", &v))
        return;
    const int src = v.Int(0), dest = v.Int(1);
    // Tested after both reads and before the first write, so an array that shrank in between
    // leaves the old blending whole.
    if (v.failed) return;
    SetBlendFactors(src, dest, src, dest, false);
}

GRAPHICS_BUILTIN(F_GpuSetBlendModeExtSepAlpha)
{
    UNUSED_CALL;
    Builtin_SetReal(result, -1);
    Values v{};
    if (!ReadValues(argc, args, 4, true, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)",
                    "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters", &v))
        return;
    const int src = v.Int(0), dest = v.Int(1), srcAlpha = v.Int(2), destAlpha = v.Int(3);
    if (v.failed) return;
    // Turns on the separate flag even when the alpha factors equal the colour ones; the next call
    // to either of the other two blend setters turns it off again.
    SetBlendFactors(src, dest, srcAlpha, destAlpha, true);
}

GRAPHICS_BUILTIN(F_GpuSetColourWriteEnable)
{
    UNUSED_CALL;
    Builtin_SetReal(result, -1);
    Values v{};
    if (!ReadValues(argc, args, 4, true, "gpu_set_colourwriteenable() - invalid array (must be 4 values)",
                    "gpu_set_colourwriteenable() - should be passed four parameters", &v))
        return;
    int mask = 0;
    // Value c sets bit c when it isn't zero, so 1, 0, 1, 1 gives 1 + 4 + 8 = 13. A failed read
    // only adds no bit, hence the test of `failed` before the mask is stored.
    for (int c = 0; c < 4; ++c)
        if (v.Int(c) != 0) mask |= 1 << c;
    if (v.failed) return;
    g_GPUState.SetRenderState(24, mask);
}

GRAPHICS_BUILTIN(F_GpuSetFog)
{
    UNUSED_CALL;
    Builtin_SetReal(result, -1);
    Values v{};
    if (!ReadValues(argc, args, 4, true, "gpu_set_fog() - invalid array (must be 4 values)",
                    "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))", &v))
        return;
    const int32_t enable = v.Int(0);
    if (v.failed) return;
    // Switching fog off writes state 13 alone. Colour, start and end keep their earlier values, so
    // gpu_get_fog still returns them, and the other three values passed are not converted.
    if (enable == 0) {
        g_GPUState.SetRenderState(13, enable);
        return;
    }
    const int32_t colour = v.Int(1);
    const float start = v.Float(2), end = v.Float(3);
    // The enable state is written only after this test, so a failed array read can't leave fog
    // switched on with the old colour or range.
    if (v.failed) return;
    g_GPUState.SetRenderState(13, enable);
    // Drops the script colour's top byte and forces it to 0xFF. A colour of 255 is stored as
    // 0xFF0000FF, and gpu_get_fog returns it as 4278190335 rather than 255.
    g_GPUState.SetRenderState(15, static_cast<int32_t>((static_cast<uint32_t>(colour) & 0xFFFFFFu) | 0xFF000000u));
    g_GPUState.SetRenderState(17, FloatBits(start));
    g_GPUState.SetRenderState(18, FloatBits(end));
}

// The blend-mode getters: default -1, no arguments.
bool BlendGetterArgsOk(RValue& result, int argc, const char* text)
{
    // The -1 stays in place on success too; F_GpuGetBlendMode depends on it for blending that
    // matches no mode.
    Builtin_SetReal(result, -1);
    if (argc == 0) return true;
    Code_RuntimeError("%s", text);
    return false;
}

GRAPHICS_BUILTIN(F_GpuGetBlendMode)
{
    UNUSED_CALL, (void)args;
    if (!BlendGetterArgsOk(result, argc, "gpu_get_blendmode() - shouldn't take any arguments")) return;
    const int src = g_GPUState.GetRenderState(6), dest = g_GPUState.GetRenderState(7);
    // Blending whose alpha factors differ from its colour factors has no simple mode, so the
    // answer stays -1.
    if (g_GPUState.GetRenderState(34) != src || g_GPUState.GetRenderState(35) != dest) return;
    // The index is the mode number, matching F_GpuSetBlendMode: factors 5 and 2 answer 1. The four
    // pairs differ, so at most one matches and the loop needs no early exit.
    static const int kModes[4][2] = {{5, 6}, {5, 2}, {5, 4}, {1, 4}};
    for (int mode = 0; mode < 4; ++mode)
        if (kModes[mode][0] == src && kModes[mode][1] == dest) Builtin_SetReal(result, mode);
}

GRAPHICS_BUILTIN(F_GpuGetBlendModeExt)
{
    UNUSED_CALL, (void)args;
    if (!BlendGetterArgsOk(result, argc, "gpu_get_blendmode_ext() - shouldn't take any arguments")) return;
    RValue_SetRealArray(&result, {Unsigned(g_GPUState.GetRenderState(6)), Unsigned(g_GPUState.GetRenderState(7))});
}

GRAPHICS_BUILTIN(F_GpuGetBlendModeExtSepAlpha)
{
    UNUSED_CALL, (void)args;
    if (!BlendGetterArgsOk(result, argc, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments")) return;
    RValue_SetRealArray(&result, {Unsigned(g_GPUState.GetRenderState(6)), Unsigned(g_GPUState.GetRenderState(7)),
                                  Unsigned(g_GPUState.GetRenderState(34)), Unsigned(g_GPUState.GetRenderState(35))});
}

// Id picks both the state read and the message. The last message is the fallback for any other Id,
// so a new instance beyond 6, 7, 34 and 35 would need its own case.
template <int Id>
GRAPHICS_BUILTIN(GetBlendFactor)
{
    UNUSED_CALL, (void)args;
    const char* text = Id == 6    ? "gpu_get_blendmode_src() - shouldn't take any arguments"
                       : Id == 7  ? "gpu_get_blendmode_dest() - shouldn't take any arguments"
                       : Id == 34 ? "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"
                                  : "gpu_get_blendmode_destalpha() - shouldn't take any arguments";
    if (!BlendGetterArgsOk(result, argc, text)) return;
    Builtin_SetReal(result, Unsigned(g_GPUState.GetRenderState(Id)));
}

GRAPHICS_BUILTIN(F_GpuGetColourWriteEnable)
{
    UNUSED_CALL, (void)args;
    Builtin_SetReal(result, 0);
    if (argc != 0) {
        Code_RuntimeError("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
        return;
    }
    // Unpacks the mask in the order the setter packed it: 13 gives the array 1, 0, 1, 1.
    const int mask = g_GPUState.GetRenderState(24);
    RValue_SetRealArray(&result, {(mask & 1) ? 1.0 : 0.0, (mask & 2) ? 1.0 : 0.0, (mask & 4) ? 1.0 : 0.0,
                                  (mask & 8) ? 1.0 : 0.0});
}

// Ignores extra arguments instead of reporting them. The array follows the order gpu_set_fog
// takes, so it can be passed straight back as that setter's one array argument.
GRAPHICS_BUILTIN(F_GpuGetFog)
{
    UNUSED_CALL, (void)argc, (void)args;
    RValue_SetRealArray(&result, {g_GPUState.GetRenderState(13) != 0 ? 1.0 : 0.0, Unsigned(g_GPUState.GetRenderState(15)),
                                  BitsFloat(g_GPUState.GetRenderState(17)), BitsFloat(g_GPUState.GetRenderState(18))});
}

// ---- the stack, the state map and the flushes ---------------------------------------------------

GRAPHICS_BUILTIN(F_GpuPushState)
{
    // Leaves the result as the caller prepared it; the same goes for the pop below.
    UNUSED_CALL, (void)argc, (void)args, (void)result;
    g_GPUState.Push();
}

GRAPHICS_BUILTIN(F_GpuPopState)
{
    UNUSED_CALL, (void)argc, (void)args, (void)result;
    g_GPUState.Pop();
}

// Copies the state into a new ds_map and returns its index, or -1 when no map can be made. The map
// is not kept track of here, so it is the script's to destroy.
GRAPHICS_BUILTIN(F_GpuGetState)
{
    UNUSED_CALL, (void)argc, (void)args;
    Builtin_SetReal(result, -1);
    DsLockGuard lock;
    const int map = DsMap_CreateFromPairs(nullptr, 0);
    if (map < 0) return;
    // GPUStateKeyTable holds the render keys first and the sampler keys after them, split at
    // kGPUStateRenderKeyCount. SetStateFromKey walks the same two ranges.
    for (int k = 0; k < kGPUStateRenderKeyCount; ++k) {
        const GPUStateKey& key = GPUStateKeyTable[k];
        const int32_t v = g_GPUState.GetRenderState(key.id);
        DsMap_AddReal(map, key.key, key.isFloat ? BitsFloat(v) : Unsigned(v));
    }
    char name[64];
    for (int k = kGPUStateRenderKeyCount; k < kGPUStateKeyCount; ++k) {
        const GPUStateKey& key = GPUStateKeyTable[k];
        for (int stage = 0; stage < kSamplerStageCount; ++stage) {
            // A sampler key gets its stage as a last digit, so it makes eight map entries, ending
            // in 0 to 7. SetStateFromKey takes the names apart again, so the two must agree on
            // this form.
            std::snprintf(name, sizeof name, "%s%d", key.key, stage);
            const int32_t v = g_GPUState.GetSamplerState(stage, key.id);
            DsMap_AddReal(map, name, key.isFloat ? BitsFloat(v) : Unsigned(v));
        }
    }
    Builtin_SetReal(result, map);
}

// A map value as the state stores it: float bits for a float state, else an integer.
int32_t StateValue(RValue* value, bool isFloat)
{
    // Must mirror how F_GpuGetState writes a value, or a saved map would not restore the same
    // state. Index 0 is used because the value stands alone, not in an argument list.
    return isFloat ? FloatBits(g_ExtensionArgReaders.TWGF(value, 0)) : g_ExtensionArgReaders.TWGI32(value, 0);
}

void SetStateFromKey(const char* text, RValue* value)
{
    // Render keys must match in full and are tried first, so a render name is not mistaken for a
    // sampler prefix. Text that matches neither range is ignored without a message.
    for (int k = 0; k < kGPUStateRenderKeyCount; ++k) {
        if (std::strcmp(text, GPUStateKeyTable[k].key) != 0) continue;
        g_GPUState.SetRenderState(GPUStateKeyTable[k].id, StateValue(value, GPUStateKeyTable[k].isFloat));
        return;
    }
    for (int k = kGPUStateRenderKeyCount; k < kGPUStateKeyCount; ++k) {
        const GPUStateKey& key = GPUStateKeyTable[k];
        const size_t n = std::strlen(key.key);
        // Only the front of the text is compared, and the first match ends the search. A sampler
        // key that is the beginning of another must therefore come after it in the table, or it
        // would capture the longer one's entries.
        if (std::strncmp(text, key.key, n) != 0) continue;
        // The rest is the stage; the cache ignores one outside 0-7.
        errno = 0;
        // errno is cleared first because strtol sets it on overflow but does not reset it on
        // success. A rest of "3" gives stage 3, while "8" or "-1" leaves the state untouched.
        const long stage = std::strtol(text + n, nullptr, 10);
        if (errno == 0 && stage >= 0 && stage < kSamplerStageCount)
            g_GPUState.SetSamplerState(static_cast<unsigned>(stage), key.id, StateValue(value, key.isFloat));
        return;
    }
}

GRAPHICS_BUILTIN(F_GpuSetState)
{
    UNUSED_CALL;
    Builtin_SetReal(result, -1);
    if (argc != 1) {
        Code_RuntimeError("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    // Held until the function returns, so it also covers the conversions of the copied values.
    DsLockGuard lock;
    CDS_Map* map = DsMap_Get(TWGI32(args, 0));
    if (!map) {
        Code_RuntimeError("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // The pairs are copied out before any value is read: reading one may run script code (a
    // struct's toString) that destroys or empties the map, freeing the entries a walk is on.
    struct Pairs {
        std::vector<std::pair<std::string, RValue>> list;
        // The copies are released by a destructor, so they are freed however the function is left.
        ~Pairs() {
            for (auto& pair : list) RValue_Free(&pair.second);
        }
    } pairs;
    // Only keys and values are gathered in this walk; nothing is converted and no state changes
    // until it has finished.
    for (DsMapNode* node = map->First(); node; node = map->After(node)) {
        // A key that is not a text names no state.
        if (RValue_Kind(&node->key) != VALUE_STRING || !node->key.pRefString || !node->key.pRefString->text) continue;
        RValue value;
        // The slot is added as undefined and filled in place by RValue_Copy, so whatever the copy
        // holds belongs to the one list entry that ~Pairs frees.
        RValue_SetUndefined(&value);
        pairs.list.emplace_back(node->key.pRefString->text, value);
        RValue_Copy(&pairs.list.back().second, &node->value);
        // Keeps only the kind bits, so that other flags the map entry carried don't reach the
        // readers.
        pairs.list.back().second.kind &= MASK_KIND_RVALUE;
    }
    // Entries are applied one at a time, and keys absent from the map leave their states as they
    // were. A partial map thus changes only what it names.
    for (auto& pair : pairs.list) SetStateFromKey(pair.first.c_str(), &pair.second);
}

GRAPHICS_BUILTIN(F_DrawFlush)
{
    UNUSED_CALL, (void)argc, (void)args;
    Builtin_SetReal(result, 0);
    GR_Flush();
}

GRAPHICS_BUILTIN(F_DrawTextureFlush)
{
    UNUSED_CALL, (void)argc, (void)args;
    Builtin_SetReal(result, 0);
    // Comes before the textures are flushed, so that draws still waiting in the batch go out while
    // the textures they use are there.
    GR_Flush();
    Texture_FlushAll(false);
    if (g_LayersMode && g_flushPost) g_flushPost("Flushed all textures", 4);
}

// ---- the family ---------------------------------------------------------------------------------

const GPUBuiltinRow kRows[kGPUBuiltinRows] = {
    {"matrix_get", 1, F_MatrixGet, false},
    {"matrix_set", 2, F_MatrixSet, false},
    {"matrix_build_identity", 0, F_MatrixBuildIdentity, false},
    {"matrix_build", 9, F_MatrixBuild, false},
    {"matrix_build_lookat", 9, F_MatrixBuildLookAt, false},
    {"matrix_build_projection_ortho", 4, F_MatrixBuildProjectionOrtho, false},
    {"matrix_build_projection_perspective", 4, F_MatrixBuildProjectionPerspective, false},
    {"matrix_build_projection_perspective_fov", 4, F_MatrixBuildProjectionPerspectiveFov, false},
    {"matrix_multiply", 2, F_MatrixMultiply, false},
    {"matrix_transform_vertex", 4, F_MatrixTransformVertex, false},
    {"draw_texture_flush", 0, F_DrawTextureFlush, false},
    {"draw_flush", 0, F_DrawFlush, false},
    {"matrix_stack_push", 0, F_MatrixStackPush, true},
    {"matrix_stack_pop", 0, F_MatrixStackPop, true},
    {"matrix_stack_set", 1, F_MatrixStackSet, true},
    {"matrix_stack_clear", 0, F_MatrixStackClear, true},
    {"matrix_stack_top", 0, F_MatrixStackTop, true},
    {"matrix_stack_is_empty", 0, F_MatrixStackIsEmpty, true},
    {"gpu_set_blendenable", 1, SetRender<kBlendEnable>, true},
    {"gpu_set_ztestenable", 1, SetRender<kZTestEnable>, true},
    {"gpu_set_zfunc", 1, SetRender<kZFunc>, true},
    {"gpu_set_zwriteenable", 1, SetRender<kZWriteEnable>, true},
    {"gpu_set_fog", -1, F_GpuSetFog, true},
    {"gpu_set_cullmode", 1, SetRender<kCullMode>, true},
    {"gpu_set_blendmode", 1, F_GpuSetBlendMode, true},
    {"gpu_set_blendmode_ext", -1, F_GpuSetBlendModeExt, true},
    {"gpu_set_blendmode_ext_sepalpha", -1, F_GpuSetBlendModeExtSepAlpha, true},
    {"gpu_set_colorwriteenable", -1, F_GpuSetColourWriteEnable, true},
    {"gpu_set_colourwriteenable", -1, F_GpuSetColourWriteEnable, true},
    {"gpu_set_alphatestenable", 1, SetRender<kAlphaTestEnable>, true},
    {"gpu_set_alphatestref", 1, SetRender<kAlphaTestRef>, true},
    {"gpu_set_texfilter", 1, SetSamplerAll<kTexFilter>, true},
    {"gpu_set_texfilter_ext", 2, SetSamplerStage<kTexFilter>, true},
    {"gpu_set_texrepeat", 1, SetSamplerAll<kTexRepeat>, true},
    {"gpu_set_texrepeat_ext", 2, SetSamplerStage<kTexRepeat>, true},
    {"gpu_set_tex_filter", 1, SetSamplerAll<kTexFilter>, true},
    {"gpu_set_tex_filter_ext", 2, SetSamplerStage<kTexFilter>, true},
    {"gpu_set_tex_repeat", 1, SetSamplerAll<kTexRepeat>, true},
    {"gpu_set_tex_repeat_ext", 2, SetSamplerStage<kTexRepeat>, true},
    {"gpu_set_tex_mip_filter", 1, SetSamplerAll<kMipFilter>, true},
    {"gpu_set_tex_mip_filter_ext", 2, SetSamplerStage<kMipFilter>, true},
    {"gpu_set_tex_mip_bias", 1, SetSamplerAll<kMipBias>, true},
    {"gpu_set_tex_mip_bias_ext", 2, SetSamplerStage<kMipBias>, true},
    {"gpu_set_tex_min_mip", 1, SetSamplerAll<kMinMip>, true},
    {"gpu_set_tex_min_mip_ext", 2, SetSamplerStage<kMinMip>, true},
    {"gpu_set_tex_max_mip", 1, SetSamplerAll<kMaxMip>, true},
    {"gpu_set_tex_max_mip_ext", 2, SetSamplerStage<kMaxMip>, true},
    {"gpu_set_tex_max_aniso", 1, SetSamplerAll<kMaxAniso>, true},
    {"gpu_set_tex_max_aniso_ext", 2, SetSamplerStage<kMaxAniso>, true},
    {"gpu_set_tex_mip_enable", 1, SetSamplerAll<kMipEnable>, true},
    {"gpu_set_tex_mip_enable_ext", 2, SetSamplerStage<kMipEnable>, true},
    {"gpu_get_blendenable", 0, GetRender<kBlendEnable>, true},
    {"gpu_get_ztestenable", 0, GetRender<kZTestEnable>, true},
    {"gpu_get_zfunc", 0, GetRender<kZFunc>, true},
    {"gpu_get_zwriteenable", 0, GetRender<kZWriteEnable>, true},
    {"gpu_get_fog", 0, F_GpuGetFog, true},
    {"gpu_get_cullmode", 0, GetRender<kCullMode>, true},
    {"gpu_get_blendmode", 0, F_GpuGetBlendMode, true},
    {"gpu_get_blendmode_ext", 0, F_GpuGetBlendModeExt, true},
    {"gpu_get_blendmode_ext_sepalpha", 0, F_GpuGetBlendModeExtSepAlpha, true},
    {"gpu_get_blendmode_src", 0, GetBlendFactor<6>, true},
    {"gpu_get_blendmode_dest", 0, GetBlendFactor<7>, true},
    {"gpu_get_blendmode_srcalpha", 0, GetBlendFactor<34>, true},
    {"gpu_get_blendmode_destalpha", 0, GetBlendFactor<35>, true},
    {"gpu_get_colorwriteenable", 0, F_GpuGetColourWriteEnable, true},
    {"gpu_get_colourwriteenable", 0, F_GpuGetColourWriteEnable, true},
    {"gpu_get_alphatestenable", 0, GetRender<kAlphaTestEnable>, true},
    {"gpu_get_alphatestref", 0, GetRender<kAlphaTestRef>, true},
    {"gpu_get_texfilter", 0, GetSamplerFirst<kTexFilter>, true},
    {"gpu_get_texfilter_ext", 1, GetSamplerStage<kTexFilter>, true},
    {"gpu_get_texrepeat", 0, GetSamplerFirst<kTexRepeat>, true},
    {"gpu_get_texrepeat_ext", 1, GetSamplerStage<kTexRepeat>, true},
    {"gpu_get_tex_filter", 0, GetSamplerFirst<kTexFilter>, true},
    {"gpu_get_tex_filter_ext", 1, GetSamplerStage<kTexFilter>, true},
    {"gpu_get_tex_repeat", 0, GetSamplerFirst<kTexRepeat>, true},
    {"gpu_get_tex_repeat_ext", 1, GetSamplerStage<kTexRepeat>, true},
    {"gpu_get_tex_mip_filter", 0, GetSamplerFirst<kMipFilter>, true},
    {"gpu_get_tex_mip_filter_ext", 1, GetSamplerStage<kMipFilter>, true},
    {"gpu_get_tex_mip_bias", 0, GetSamplerFirst<kMipBias>, true},
    {"gpu_get_tex_mip_bias_ext", 1, GetSamplerStage<kMipBias>, true},
    {"gpu_get_tex_min_mip", 0, GetSamplerFirst<kMinMip>, true},
    {"gpu_get_tex_min_mip_ext", 1, GetSamplerStage<kMinMip>, true},
    {"gpu_get_tex_max_mip", 0, GetSamplerFirst<kMaxMip>, true},
    {"gpu_get_tex_max_mip_ext", 1, GetSamplerStage<kMaxMip>, true},
    // Registered with one and two arguments though they take none and one.
    {"gpu_get_tex_max_aniso", 1, GetSamplerFirst<kMaxAniso>, true},
    {"gpu_get_tex_max_aniso_ext", 2, GetSamplerStage<kMaxAniso>, true},
    {"gpu_get_tex_mip_enable", 0, GetSamplerFirst<kMipEnable>, true},
    {"gpu_get_tex_mip_enable_ext", 1, GetSamplerStage<kMipEnable>, true},
    {"gpu_push_state", 0, F_GpuPushState, true},
    {"gpu_pop_state", 0, F_GpuPopState, true},
    {"gpu_get_state", 0, F_GpuGetState, true},
    {"gpu_set_state", 1, F_GpuSetState, true},
    {"draw_light_define_ambient", 1, F_DrawLightDefineAmbient, true},
    {"draw_light_define_direction", 5, F_DrawLightDefineDirection, true},
    {"draw_light_define_point", 6, F_DrawLightDefinePoint, true},
    {"draw_light_enable", 2, F_DrawLightEnable, true},
    {"draw_set_lighting", 1, F_DrawSetLighting, true},
    {"draw_light_get_ambient", 0, F_DrawLightGetAmbient, true},
    {"draw_light_get", 1, F_DrawLightGet, true},
    {"draw_get_lighting", 0, F_DrawGetLighting, true},
};

}  // namespace

// The array is static and must not be freed, and count must not be null. Its size is fixed by
// kGPUBuiltinRows, so a new row needs that constant raised as well: too small does not compile,
// and too large leaves empty rows at the end that GPU_RegisterFunctions would walk too.
const GPUBuiltinRow* GPU_BuiltinTable(int* count)
{
    *count = kGPUBuiltinRows;
    return kRows;
}

void GPU_RegisterFunctions()
{
    // Runs in either mode, so registering again also empties whatever the matrix stack held.
    MatrixStack_Reset();
    // The drawing colour starts with its 32 bits set; the cast is there because GR_SetColour takes
    // a signed number. Outside layers mode the colour is left alone.
    if (g_LayersMode) GR_SetColour(static_cast<int32_t>(0xFFFFFFFFu));
    // Outside layers mode only the first twelve rows, matrix_get to draw_flush, are added. An
    // argument count of -1 marks the setters that take either separate values or one array;
    // ReadValues checks their count at each call.
    for (const GPUBuiltinRow& row : kRows)
        if (!row.layerOnly || g_LayersMode) Code_Function_Add(row.name, row.callback, row.argc, 1);
}

// Replaces any earlier hook; null turns the message off.
void GPU_SetTextureFlushPostHook(TextureFlushPostHook hook) { g_flushPost = hook; }
