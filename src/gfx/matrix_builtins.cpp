/*
 * Carries script calls for matrices, a matrix stack and lights to the renderer and back. Matrix
 * arguments are checked, narrowed from script reals to 16 floats, worked on, and widened again
 * into a new result array; a rejected call raises a runtime error and returns early. The stack is
 * separate from the renderer's matrices: pushing or popping changes nothing drawn until a script
 * passes the top to F_MatrixSet. Light calls write the shared tables first and then the back end,
 * while the light getters read the tables alone.
 */
#include "gfx/matrix_builtins.h"

#include <cmath>
#include <cstring>

#include "core/matrix.h"
#include "gfx/frame_view.h"
#include "gfx/gpu_state.h"
#include "gfx/gpu_states.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"
#include "script/script_array.h"

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kByteScale = 0.003921569f;
// The highest index, not the slot count: slot 0 is the base, which leaves room for 50 pushes.
constexpr int kStackTopMax = kMatrixStackSlots - 1;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A pushed matrix is stored already multiplied with the slot beneath it, so reading the top needs
// no walk down the stack and popping only lowers the index.
float g_stack[kMatrixStackSlots][16];
int g_top = 0;
LightTables g_lightTables;

// Has no closing semicolon, so a caller can add more (void) casts after a comma.
#define UNUSED_CALL (void)self, (void)other

void SetMatrixResult(RValue& result, const float* m)
{
    double values[16];
    for (int i = 0; i < 16; ++i) values[i] = m[i];
    RValue_SetRealArray(&result, 16, values);
}

// The array an argument holds, null when it holds none.
RefDynamicArrayOfRValue* ArrayArg(RValue* v)
{
    return RValue_Kind(v) == VALUE_ARRAY ? v->pArray : nullptr;
}

// The first `count` elements narrowed to floats; elements the array lacks read as 0.
void ReadMatrix(RefDynamicArrayOfRValue* array, float out[16])
{
    for (int i = 0; i < 16; ++i) out[i] = i < array->length ? static_cast<float>(RValue_ToReal(&array->elements[i])) : 0.0f;
}

// Looks at the length alone; the elements are converted to reals later, in ReadMatrix.
bool IsMatrix(const RefDynamicArrayOfRValue* array) { return array && array->length == 16; }

void SetChannels(float out[4], uint32_t colour)
{
    // Red is the lowest byte: 0xFF0080FF gives red 1.0, green about 0.502 (128 / 255), blue 0 and
    // alpha 1.0.
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>((colour >> (8 * c)) & 0xFF) * kByteScale;
}

// Light setters read the index as unsigned: a negative one is out of range too.
bool LightIndexOk(int32_t index)
{
    // The bound is kLightCount - 1 written out, here and in F_DrawLightGet; both must change if
    // the table size does.
    if (static_cast<uint32_t>(index) <= 7) return true;
    Code_RuntimeError("Light index out of range - must be between 0 and 7 (inclusive)");
    return false;
}

}  // namespace

// Returns the live tables, not a copy, so a kept reference sees later light changes.
const LightTables& Light_Tables() { return g_lightTables; }

void MatrixStack_Reset()
{
    g_top = 0;
    // Only slot 0 is rewritten. The slots above keep their old values until a push or set writes
    // them.
    std::memcpy(g_stack[0], kIdentity, sizeof kIdentity);
}

int MatrixStack_Top() { return g_top; }

void Light_ResetTables()
{
    // Zeroes every field, which also makes each light directional with a zero direction. The back
    // end is not told of the reset.
    g_lightTables = LightTables{};
    g_lightTables.ambient = static_cast<int32_t>(0xFFFFFFFFu);
}

// ---- matrices ---------------------------------------------------------------------------------

GRAPHICS_BUILTIN(F_MatrixGet)
{
    UNUSED_CALL, (void)argc;
    const int32_t type = TWGI32(args, 0);
    // The cast turns a negative type into a huge number, so one comparison refuses both ends.
    if (static_cast<uint32_t>(type) > 2) {
        Code_RuntimeError("Illegal matrix type");
        return;
    }
    float m[16];
    GR_D3D_GetMatrix(type, m);
    SetMatrixResult(result, m);
}

GRAPHICS_BUILTIN(F_MatrixSet)
{
    UNUSED_CALL;
    const int32_t type = TWGI32(args, 0);
    if (static_cast<uint32_t>(type) > 2) {
        Code_RuntimeError("Illegal matrix type");
        return;
    }
    // Without a second argument there is no matrix to read: nothing changes.
    if (argc < 2) return;
    RefDynamicArrayOfRValue* array = ArrayArg(&args[1]);
    if (!array) {
        Code_RuntimeError("Illegal argument type, expecting matrix");
        return;
    }
    if (!IsMatrix(array)) {
        Code_RuntimeError("Illegal matrix");
        return;
    }
    float m[16];
    ReadMatrix(array, m);
    // Only a new world matrix marks the cull bounds dirty here; view and projection changes leave
    // the flag alone.
    if (type == kMatrixWorld) g_CullBoundsDirty = true;
    GR_D3D_SetMatrix(type, m);
}

GRAPHICS_BUILTIN(F_MatrixBuildIdentity)
{
    UNUSED_CALL, (void)argc, (void)args;
    SetMatrixResult(result, kIdentity);
}

GRAPHICS_BUILTIN(F_MatrixBuild)
{
    UNUSED_CALL;
    if (argc != 9) {
        Code_RuntimeError("Illegal argument count or type");
        return;
    }
    const float x = TWGF(args, 0), y = TWGF(args, 1), z = TWGF(args, 2);
    // Angles arrive in degrees and are negated, so a positive z angle turns the x axis towards
    // negative y.
    const float a = -TWGF(args, 3) * kDegToRad, b = -TWGF(args, 4) * kDegToRad, c = -TWGF(args, 5) * kDegToRad;
    const float xs = TWGF(args, 6), ys = TWGF(args, 7), zs = TWGF(args, 8);
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
                cc = std::cos(c);
    // For row vectors this rotates about y, then x, then z, then scales, then translates. The
    // scales multiply whole columns, so they act along the axes after rotation: with a z angle of
    // 90 and scales 2, 3, 1, the point (1, 0, 0) becomes (0, -3, 0) before the translation,
    // stretched by the y scale.
    const float m[16] = {
        (cc * cb - sa * sc * sb) * xs, (sc * cb + sa * cc * sb) * ys, -sb * ca * zs, 0,
        -sc * ca * xs,                 cc * ca * ys,                  sa * zs,       0,
        (sa * sc * cb + cc * sb) * xs, (sc * sb - sa * cc * cb) * ys, cb * ca * zs,  0,
        x,                             y,                             z,             1,
    };
    SetMatrixResult(result, m);
}

GRAPHICS_BUILTIN(F_MatrixBuildLookAt)
{
    UNUSED_CALL, (void)argc;
    float v[9];
    for (int i = 0; i < 9; ++i) v[i] = TWGF(args, i);
    float m[16];
    // The nine reals go on as three triples in argument order.
    Matrix_BuildLookAt(m, v, v + 3, v + 6);
    SetMatrixResult(result, m);
}

GRAPHICS_BUILTIN(F_MatrixBuildProjectionOrtho)
{
    UNUSED_CALL, (void)argc;
    float m[16];
    Matrix_BuildOrtho(m, TWGF(args, 0), TWGF(args, 1), TWGF(args, 2), TWGF(args, 3));
    SetMatrixResult(result, m);
}

GRAPHICS_BUILTIN(F_MatrixBuildProjectionPerspective)
{
    UNUSED_CALL, (void)argc;
    const float w = TWGF(args, 0), h = TWGF(args, 1), n = TWGF(args, 2), f = TWGF(args, 3);
    // Only an exact zero is refused; negative sizes go through.
    if (w == 0.0f || h == 0.0f) {
        Code_RuntimeError("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    float m[16];
    Matrix_BuildPerspective(m, w, h, n, f);
    SetMatrixResult(result, m);
}

GRAPHICS_BUILTIN(F_MatrixBuildProjectionPerspectiveFov)
{
    UNUSED_CALL, (void)argc;
    const float fov = TWGF(args, 0), aspect = TWGF(args, 1), n = TWGF(args, 2), f = TWGF(args, 3);
    if (fov == 0.0f || aspect == 0.0f) {
        Code_RuntimeError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    float m[16];
    // Scripts give the angle in degrees; the builder is handed radians.
    Matrix_BuildPerspectiveFOV(m, fov * kDegToRad, aspect, n, f);
    SetMatrixResult(result, m);
}

GRAPHICS_BUILTIN(F_MatrixMultiply)
{
    UNUSED_CALL;
    if (argc != 2) {
        Code_RuntimeError("Illegal argument count expected 2 got %d", argc);
        return;
    }
    RefDynamicArrayOfRValue* a = ArrayArg(&args[0]);
    RefDynamicArrayOfRValue* b = ArrayArg(&args[1]);
    if (!a || !b) {
        Code_RuntimeError("Illegal argument type expected array");
        return;
    }
    if (!IsMatrix(a) || !IsMatrix(b)) {
        Code_RuntimeError("Illegal matrix expected array with 16 elements");
        return;
    }
    // The product has its own array, so a script may pass the same matrix twice.
    float ma[16], mb[16], out[16];
    ReadMatrix(a, ma);
    ReadMatrix(b, mb);
    Matrix_Multiply(out, ma, mb);
    SetMatrixResult(result, out);
}

GRAPHICS_BUILTIN(F_MatrixTransformVertex)
{
    UNUSED_CALL;
    RefDynamicArrayOfRValue* array = argc > 0 ? ArrayArg(&args[0]) : nullptr;
    if (!array) {
        Code_RuntimeError("Illegal argument type");
        return;
    }
    // The length is not checked: elements a short array lacks read as 0.
    float m[16];
    ReadMatrix(array, m);
    const float x = TWGF(args, 1), y = TWGF(args, 2), z = TWGF(args, 3);
    // The point is a row vector with an implied fourth component of 1, so elements 12 to 14 are
    // added as the translation. There is no perspective divide, and the fourth column is ignored.
    // An identity with 10, 20, 30 in those elements takes (1, 2, 3) to (11, 22, 33).
    RValue_SetRealArray(&result, {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
                                  x * m[2] + y * m[6] + z * m[10] + m[14]});
}

// ---- the scripts' matrix stack ----------------------------------------------------------------

GRAPHICS_BUILTIN(F_MatrixStackPush)
{
    UNUSED_CALL;
    // Tested before the top moves, so a push on a full stack changes nothing.
    if (g_top >= kStackTopMax) {
        Code_RuntimeError("matrix_stack_push() - stack is full");
        return;
    }
    // The top rises before the argument is examined: a rejected matrix leaves the new slot
    // holding whatever it held.
    ++g_top;
    if (argc < 1) {
        // A push without arguments duplicates the current top; 64 is the byte size of 16 floats.
        std::memcpy(g_stack[g_top], g_stack[g_top - 1], 64);
        return;
    }
    RefDynamicArrayOfRValue* array = ArrayArg(&args[0]);
    if (!array) {
        if (argc == 1) Code_RuntimeError("matrix_stack_push() - argument must be matrix");
        return;
    }
    if (!IsMatrix(array)) {
        Code_RuntimeError("matrix_stack_push() - matrix not valid");
        return;
    }
    float m[16];
    ReadMatrix(array, m);
    // The new matrix is the first factor and the slot beneath the second, so a pushed transform
    // works inside the space of those already stacked.
    Matrix_Multiply(g_stack[g_top], m, g_stack[g_top - 1]);
}

GRAPHICS_BUILTIN(F_MatrixStackPop)
{
    UNUSED_CALL, (void)argc, (void)args, (void)result;
    // Popping at the bottom does not fail: it puts slot 0 back to the identity, which also
    // discards a matrix that F_MatrixStackSet stored there.
    if (g_top > 0)
        --g_top;
    else
        MatrixStack_Reset();
}

GRAPHICS_BUILTIN(F_MatrixStackSet)
{
    UNUSED_CALL;
    RefDynamicArrayOfRValue* array = argc == 1 ? ArrayArg(&args[0]) : nullptr;
    if (!array) {
        Code_RuntimeError("matrix_stack_set() - expects matrix");
        return;
    }
    if (!IsMatrix(array)) {
        Code_RuntimeError("matrix_stack_set() - Illegal matrix");
        return;
    }
    // Replaces the top outright, without multiplying by the slot beneath. The checks come first,
    // so a rejected argument leaves the top as it was.
    ReadMatrix(array, g_stack[g_top]);
}

GRAPHICS_BUILTIN(F_MatrixStackClear)
{
    UNUSED_CALL, (void)argc, (void)args, (void)result;
    MatrixStack_Reset();
}

GRAPHICS_BUILTIN(F_MatrixStackTop)
{
    UNUSED_CALL, (void)argc, (void)args;
    SetMatrixResult(result, g_stack[g_top]);
}

GRAPHICS_BUILTIN(F_MatrixStackIsEmpty)
{
    UNUSED_CALL, (void)argc, (void)args;
    // Empty means the top index is 0, even when slot 0 has been set to something other than the
    // identity.
    Builtin_SetReal(result, g_top == 0 ? 1.0 : 0.0);
}

// ---- lights -----------------------------------------------------------------------------------

GRAPHICS_BUILTIN(F_DrawSetLighting)
{
    UNUSED_CALL, (void)argc, (void)result;
    const bool on = TWGB(args, 0);
    g_lightTables.lighting = on;
    GR_SetLighting(on);
}

GRAPHICS_BUILTIN(F_DrawGetLighting)
{
    UNUSED_CALL, (void)argc, (void)args;
    Builtin_SetReal(result, g_lightTables.lighting ? 1.0 : 0.0);
}

GRAPHICS_BUILTIN(F_DrawLightDefineAmbient)
{
    UNUSED_CALL, (void)argc, (void)result;
    g_lightTables.ambient = TWGI32(args, 0);
    GR_D3D_SetAmbientColour(g_lightTables.ambient);
}

GRAPHICS_BUILTIN(F_DrawLightGetAmbient)
{
    UNUSED_CALL, (void)argc, (void)args;
    // The stored word is signed, so it is read back as unsigned: the start value, held as -1,
    // comes back as 4294967295 and not as a negative number.
    Builtin_SetReal(result, static_cast<uint32_t>(g_lightTables.ambient));
}

GRAPHICS_BUILTIN(F_DrawLightDefineDirection)
{
    UNUSED_CALL, (void)argc, (void)result;
    const int32_t index = TWGI32(args, 0);
    if (!LightIndexOk(index)) return;
    const float dx = TWGF(args, 1), dy = TWGF(args, 2), dz = TWGF(args, 3);
    // Whatever alpha the script passes is replaced by 255.
    const uint32_t colour = static_cast<uint32_t>(TWGI32(args, 4)) | 0xFF000000u;
    // The squares are summed in doubles, which keeps large components from overflowing a float.
    const double sum = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz;
    const float n = static_cast<float>(1.0 / std::sqrt(sum));
    const float nx = n * dx, ny = n * dy, nz = n * dz;
    g_lightTables.kind[index] = 0;
    // The table holds the direction reversed, pointing back towards the light, while the back end
    // below gets it as given. For (0, 0, 2) the factor is 0.5, so the table's z is -1 and the back
    // end's is 1.
    const float dir[4] = {-nx, -ny, -nz, 1.0f};
    std::memcpy(g_lightTables.direction[index], dir, sizeof dir);
    // Clears what an earlier point light left at this index; F_DrawLightDefinePoint clears the
    // direction likewise.
    std::memset(g_lightTables.posRange[index], 0, sizeof g_lightTables.posRange[index]);
    SetChannels(g_lightTables.colour[index], colour);
    GR_D3D_DefineDirectionalLight(index, nx, ny, nz, static_cast<int>(colour));
}

GRAPHICS_BUILTIN(F_DrawLightDefinePoint)
{
    UNUSED_CALL, (void)argc, (void)result;
    const int32_t index = TWGI32(args, 0);
    if (!LightIndexOk(index)) return;
    const float x = TWGF(args, 1), y = TWGF(args, 2), z = TWGF(args, 3), range = TWGF(args, 4);
    const uint32_t colour = static_cast<uint32_t>(TWGI32(args, 5));
    g_lightTables.kind[index] = 1;
    std::memset(g_lightTables.direction[index], 0, sizeof g_lightTables.direction[index]);
    const float pr[4] = {x, y, z, range};
    std::memcpy(g_lightTables.posRange[index], pr, sizeof pr);
    SetChannels(g_lightTables.colour[index], colour | 0xFF000000u);
    // The back end receives the colour with its alpha byte cleared, while the table stores alpha
    // as 1.0.
    GR_D3D_DefinePointLight(index, x, y, z, range, static_cast<int>(colour & 0xFFFFFFu));
}

GRAPHICS_BUILTIN(F_DrawLightEnable)
{
    UNUSED_CALL, (void)argc, (void)result;
    const int32_t index = TWGI32(args, 0);
    if (!LightIndexOk(index)) return;
    const bool on = TWGB(args, 1);
    // Kept as a float, the form in which the tables are read. Defining a light does not touch this
    // switch, so enabling is a separate call.
    g_lightTables.enabled[index] = on ? 1.0f : 0.0f;
    GR_D3D_EnableLight(index, on);
}

GRAPHICS_BUILTIN(F_DrawLightGet)
{
    UNUSED_CALL;
    if (argc != 1) {
        Code_RuntimeError("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const int32_t index = TWGI32(args, 0);
    // Compared as unsigned, as the setters do: a negative index is out of range too.
    if (static_cast<uint32_t>(index) > 7) {
        Code_RuntimeError("draw_light_get() - light index out of range");
        return;
    }
    const LightTables& t = g_lightTables;
    const float* four = t.posRange[index];
    float dir[4];
    // The four middle results depend on the kind: position and range for a point light, the
    // direction for a directional one. That direction is the stored, reversed one, so a light
    // defined along (0, 0, 1) reports z as -1.
    if (t.kind[index] == 0) {
        dir[0] = t.direction[index][0];
        dir[1] = t.direction[index][1];
        dir[2] = t.direction[index][2];
        // Written as a constant because a light not defined since the reset still has 0 in the
        // table.
        dir[3] = 1.0f;
        four = dir;
    }
    uint32_t colour = 0;
    // Packs the channels in the byte order SetChannels unpacked them, red lowest. The fraction is
    // cut off, not rounded.
    for (int c = 0; c < 4; ++c) colour |= (static_cast<uint32_t>(t.colour[index][c] * 255.0f) & 0xFFu) << (8 * c);
    RValue_SetRealArray(&result, {t.enabled[index], static_cast<double>(t.kind[index]), four[0], four[1], four[2],
                                  four[3], static_cast<double>(colour)});
}

namespace {
// The tables start as the reset leaves them.
struct StartValues {
    // Runs during static initialisation. The stack and the tables are defined earlier in the same
    // source file, so they are already initialised and are not overwritten afterwards.
    StartValues()
    {
        MatrixStack_Reset();
        Light_ResetTables();
    }
} g_startValues;
}  // namespace
