// The "3D.." family called by name on the recording null device: its registration in both
// game modes, the matrix and matrix-stack built-ins, the lights, the GPU-state setters and
// getters with their reports, and the state map round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/console.h"
#include "data/ds_pools.h"
#include "gfx/gpu_builtins.h"
#include "gfx/matrix_builtins.h"
#include "graphics_core_fixture.h"
#include "script/function_registry.h"
#include "script/script_array.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"

namespace {

using script_test::ErrorOf;
using script_test::Real;

// Calls the built-ins by their registered names and checks the answer, the error text and the
// state left behind. Call and CallWith put the answer in the shared result member and return the
// error text, and Number, Array and Elements turn that answer into plain numbers. The states,
// lights and matrix stack live outside the fixture, so successive calls in a test build on one
// another. SetUp therefore registers the functions anew in layer mode and clears the lights, and
// TearDown empties the registry, lights and matrix stack and restores the mode.
class GpuBuiltinsTest : public NullCoreTest {
protected:
    void SetUp() override {
        NullCoreTest::SetUp();
        savedLayers = g_LayersMode;
        // Must come before GPU_RegisterFunctions, which adds the layer-only rows only while this
        // flag is set.
        g_LayersMode = true;
        // The registry is emptied first, so that counts and indices start from zero for this
        // family.
        Code_Function_Free();
        GPU_RegisterFunctions();
        Light_ResetTables();
    }
    // The result is released first, as it may still hold the array of the last call. The base
    // fixture goes last, after what this class added has been undone.
    void TearDown() override {
        RValue_Free(&result);
        Code_Function_Free();
        Light_ResetTables();
        MatrixStack_Reset();
        g_LayersMode = savedLayers;
        NullCoreTest::TearDown();
    }
    // Drops the previous answer and starts from undefined, so an old value can't pass for a new
    // one. Returns the error text, which is "" when the call raised none.
    std::string CallWith(const char* name, std::vector<RValue> args) {
        RValue_Free(&result);
        RValue_SetUndefined(&result);
        return ErrorOf([&] { EXPECT_TRUE(pwtest::CallBuiltinTakingArgs(name, result, args)) << name; });
    }
    // Takes numbers only; a call that needs a matrix goes through CallWith with MatrixValue.
    std::string Call(const char* name, std::vector<double> numbers = {}) {
        std::vector<RValue> args;
        for (double d : numbers) args.push_back(Real(d));
        return CallWith(name, std::move(args));
    }
    // -12345 stands for an answer that is not a real, so an undefined or array answer fails the
    // comparison instead of reading as some number.
    double Number(const char* name, std::vector<double> numbers = {}) {
        EXPECT_EQ(Call(name, std::move(numbers)), "") << name;
        return RValue_Kind(&result) == VALUE_REAL ? result.val : -12345;
    }
    // A value that is not an array gives an empty list, which then differs from any expected list
    // that has elements.
    std::vector<double> Elements(const RValue& v) {
        std::vector<double> out;
        if (RValue_Kind(&v) != VALUE_ARRAY) return out;
        for (int i = 0; i < v.pArray->length; ++i) out.push_back(RValue_ToReal(&v.pArray->elements[i]));
        return out;
    }
    std::vector<double> Array(const char* name, std::vector<double> numbers = {}) {
        EXPECT_EQ(Call(name, std::move(numbers)), "") << name;
        return Elements(result);
    }
    // Takes any length, not just 16; the tests use it to make arrays that are too short as well.
    static RValue MatrixValue(const std::vector<double>& m) {
        RValue v = script_test::Undefined();
        RValue_SetRealArray(&v, static_cast<int>(m.size()), m.data());
        return v;
    }

    bool savedLayers = false;
    // Holds the answer of the latest call only, so read it before calling another helper.
    RValue result = script_test::Undefined();
};

const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Rows are stored one after another and points multiply from the left, which puts the translation
// (10,20,30) in elements 12 to 14.
const std::vector<double> kTranslate = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};

TEST_F(GpuBuiltinsTest, RegistersTwelveAlwaysAndEightyEightInLayerMode) {
    int rows = 0;
    const GPUBuiltinRow* table = GPU_BuiltinTable(&rows);
    ASSERT_EQ(rows, 100);
    // Counts the rows before the first layer-only one. It equals the number of rows registered
    // outside layer mode only if no such row comes later, which the loop below checks.
    int always = 0;
    while (always < rows && !table[always].layerOnly) ++always;
    EXPECT_EQ(always, 12);
    for (int i = always; i < rows; ++i) EXPECT_TRUE(table[i].layerOnly) << table[i].name;
    // Names at the edges of the groups pin the order: a row added, lost or moved ahead of one of
    // them shifts it and fails here.
    EXPECT_STREQ(table[0].name, "matrix_get");
    EXPECT_STREQ(table[11].name, "draw_flush");
    EXPECT_STREQ(table[12].name, "matrix_stack_push");
    EXPECT_STREQ(table[18].name, "gpu_set_blendenable");
    EXPECT_STREQ(table[87].name, "gpu_get_tex_mip_enable_ext");
    EXPECT_STREQ(table[88].name, "gpu_push_state");
    EXPECT_STREQ(table[99].name, "draw_get_lighting");

    for (bool layers : {false, true}) {
        g_LayersMode = layers;
        Code_Function_Free();
        // A colour other than white, so the check below can tell whether registration changed it.
        GR_SetColour(0x123456);
        GPU_RegisterFunctions();
        EXPECT_EQ(Code_Function_Count(), layers ? 100 : 12);
        int index = -1;
        // The expected answer is the mode itself: the name is found in layer mode and not found
        // otherwise.
        EXPECT_EQ(Code_Function_Find("gpu_set_blendmode", &index), layers);
        EXPECT_TRUE(Code_Function_Find("draw_texture_flush", &index));
        // The index is 10 in both modes because the twelve common rows are registered ahead of the
        // layer-only ones.
        EXPECT_EQ(index, 10);
        // Layer mode sets the draw colour to white first.
        EXPECT_EQ(static_cast<uint32_t>(GR_GetColour()) & 0xFFFFFFu, layers ? 0xFFFFFFu : 0x123456u);
        // The maximum-anisotropy getters keep their odd counts.
        if (layers && Code_Function_Find("gpu_get_tex_max_aniso_ext", &index)) {
            EXPECT_EQ(Code_Function_GetArgCount(index), 2);
        }
    }
}

TEST_F(GpuBuiltinsTest, MatrixBuildersAndProducts) {
    EXPECT_EQ(Array("matrix_build_identity"), kIdentity);
    EXPECT_EQ(Array("matrix_build", {0, 0, 0, 0, 0, 0, 1, 1, 1}), kIdentity);
    // Translation in 12-14, scales on the diagonal.
    std::vector<double> m = Array("matrix_build", {1, 2, 3, 0, 0, 0, 2, 3, 4});
    EXPECT_EQ(m, (std::vector<double>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}));
    // 90 degrees about z turns x towards -y in this convention (row vectors, negated angle).
    m = Array("matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1});
    ASSERT_EQ(m.size(), 16u);
    EXPECT_NEAR(m[0], 0, 1e-6);
    EXPECT_NEAR(m[1], -1, 1e-6);
    EXPECT_NEAR(m[4], 1, 1e-6);
    // Three arguments where nine are needed.
    EXPECT_EQ(Call("matrix_build", {1, 2, 3}), "Illegal argument count or type");

    EXPECT_EQ(CallWith("matrix_multiply", {MatrixValue(kTranslate), MatrixValue(kTranslate)}), "");
    std::vector<double> twice = kTranslate;
    // The offsets add up: 10 + 10, 20 + 20 and 30 + 30.
    twice[12] = 20, twice[13] = 40, twice[14] = 60;
    EXPECT_EQ(Elements(result), twice);
    EXPECT_EQ(CallWith("matrix_transform_vertex", {MatrixValue(kTranslate), Real(1), Real(2), Real(3)}), "");
    // Each coordinate gains its offset: 1 + 10, 2 + 20 and 3 + 30.
    EXPECT_EQ(Elements(result), (std::vector<double>{11, 22, 33}));
    EXPECT_EQ(CallWith("matrix_transform_vertex", {MatrixValue(kIdentity), Real(-4), Real(5), Real(6.5)}), "");
    EXPECT_EQ(Elements(result), (std::vector<double>{-4, 5, 6.5}));
    // A short array: missing elements read as 0.
    EXPECT_EQ(CallWith("matrix_transform_vertex", {MatrixValue({2, 0, 0, 0, 0, 3}), Real(1), Real(1), Real(1)}), "");
    // Only the scales 2 and 3 are given. Element 10, the z scale, is missing and reads as 0, so z
    // comes out as 0. No error is raised here, while matrix_multiply refuses a short array.
    EXPECT_EQ(Elements(result), (std::vector<double>{2, 3, 0}));

    struct Case {
        const char* name;
        std::vector<double> args;  // a NaN marks where a matrix goes; -1000 a 3-element array
        const char* error;
    };
    const double M = NAN, S = -1000;
    // The indices -1 and 3 lie just outside the valid matrix types 0 to 2. The matrix_set case
    // with index 3 passes a good matrix, so only the index can be at fault.
    const Case cases[] = {
        {"matrix_multiply", {M}, "Illegal argument count expected 2 got 1"},
        {"matrix_multiply", {M, 5}, "Illegal argument type expected array"},
        {"matrix_multiply", {M, S}, "Illegal matrix expected array with 16 elements"},
        {"matrix_transform_vertex", {1, 2, 3, 4}, "Illegal argument type"},
        {"matrix_get", {-1}, "Illegal matrix type"},
        {"matrix_get", {3}, "Illegal matrix type"},
        {"matrix_set", {3, M}, "Illegal matrix type"},
        {"matrix_set", {0, 7}, "Illegal argument type, expecting matrix"},
        {"matrix_set", {0, S}, "Illegal matrix"},
        {"matrix_build_projection_perspective", {0, 10, 1, 100},
         "matrix_build_projection_perspective() - can't have width or height of zero"},
        {"matrix_build_projection_perspective_fov", {60, 0, 1, 100},
         "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args)
            args.push_back(std::isnan(a) ? MatrixValue(kTranslate) : a == S ? MatrixValue({1, 2, 3}) : Real(a));
        EXPECT_EQ(CallWith(c.name, std::move(args)), c.error) << c.name;
    }
}

TEST_F(GpuBuiltinsTest, MatrixSetReachesTheBackEndAndOneArgumentChangesNothing) {
    EXPECT_EQ(CallWith("matrix_set", {Real(2), MatrixValue(kTranslate)}), "");
    EXPECT_EQ(Array("matrix_get", {2}), kTranslate);
    // Moving the world changes what is visible, so the culling bounds must be marked for
    // recomputing.
    EXPECT_TRUE(g_CullBoundsDirty);
    // With the matrix left out the call raises no error and keeps the stored one, which the next
    // read confirms.
    EXPECT_EQ(Call("matrix_set", {2}), "");
    EXPECT_EQ(Array("matrix_get", {2}), kTranslate);
    float world[16];
    // Reads the back end's own copy rather than the built-in's answer; element 13 is the y offset,
    // 20.
    GR_D3D_GetMatrix(kMatrixWorld, world);
    EXPECT_EQ(world[13], 20.0f);
}

TEST_F(GpuBuiltinsTest, MatrixStackPushPopAndLimits) {
    EXPECT_EQ(Number("matrix_stack_is_empty"), 1);
    EXPECT_EQ(CallWith("matrix_stack_push", {MatrixValue(kTranslate)}), "");
    // A push multiplies the new matrix with the current top instead of just storing it, so two
    // equal translations give (20,40,60).
    EXPECT_EQ(CallWith("matrix_stack_push", {MatrixValue(kTranslate)}), "");
    std::vector<double> twice = kTranslate;
    twice[12] = 20, twice[13] = 40, twice[14] = 60;
    EXPECT_EQ(Array("matrix_stack_top"), twice);
    EXPECT_EQ(Number("matrix_stack_is_empty"), 0);
    // Popping brings back the product as it was before the last push, here the single translation.
    EXPECT_EQ(Call("matrix_stack_pop"), "");
    EXPECT_EQ(Array("matrix_stack_top"), kTranslate);
    // Replaces the top without changing the depth, so the stack is still one deep afterwards.
    EXPECT_EQ(CallWith("matrix_stack_set", {MatrixValue(kIdentity)}), "");
    EXPECT_EQ(Array("matrix_stack_top"), kIdentity);
    EXPECT_EQ(Call("matrix_stack_set", {}), "matrix_stack_set() - expects matrix");
    EXPECT_EQ(CallWith("matrix_stack_set", {MatrixValue({1})}), "matrix_stack_set() - Illegal matrix");
    // Popping an empty stack keeps top 0 and resets slot 0.
    EXPECT_EQ(Call("matrix_stack_pop"), "");
    EXPECT_EQ(Call("matrix_stack_pop"), "");
    EXPECT_EQ(MatrixStack_Top(), 0);
    EXPECT_EQ(Array("matrix_stack_top"), kIdentity);
    // A rejected argument still raises the top.
    EXPECT_EQ(Call("matrix_stack_push", {5}), "matrix_stack_push() - argument must be matrix");
    EXPECT_EQ(MatrixStack_Top(), 1);
    // A short array is refused with its own text, but it too raises the top, from 1 to 2.
    EXPECT_EQ(CallWith("matrix_stack_push", {MatrixValue({1, 2})}), "matrix_stack_push() - matrix not valid");
    EXPECT_EQ(MatrixStack_Top(), 2);
    EXPECT_EQ(Call("matrix_stack_clear"), "");
    EXPECT_EQ(MatrixStack_Top(), 0);
    // Pushes without an argument are accepted. Starting from 0, fifty of them fill the stack; the
    // next is refused and, unlike a bad argument, leaves the top at 50.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(Call("matrix_stack_push"), "") << i;
    EXPECT_EQ(Call("matrix_stack_push"), "matrix_stack_push() - stack is full");
    EXPECT_EQ(MatrixStack_Top(), 50);
}

TEST_F(GpuBuiltinsTest, LightsAreStoredReadBackAndRangeChecked) {
    // The direction is given as (0,0,2) and reads back as (0,0,-1): scaled to length one and
    // turned round.
    EXPECT_EQ(Call("draw_light_define_direction", {0, 0, 0, 2, 0x0080FF}), "");
    EXPECT_EQ(Call("draw_light_enable", {0, 1}), "");
    // The seven values are the enabled flag, the kind (0 for a direction, 1 for a point), three
    // coordinates, the range for a point, and the colour, whose top byte is set to FF.
    EXPECT_EQ(Array("draw_light_get", {0}), (std::vector<double>{1, 0, 0, 0, -1, 1, 0xFF0080FF}));
    EXPECT_EQ(Call("draw_light_define_point", {7, 1, 2, 3, 50, 0x010203}), "");
    // The enabled flag is 0 because defining a light does not switch it on; light 0 above needed
    // draw_light_enable.
    EXPECT_EQ(Array("draw_light_get", {7}), (std::vector<double>{0, 1, 1, 2, 3, 50, 0xFF010203}));
    EXPECT_EQ(Light_Tables().kind[7], 1);
    // The starting ambient colour has all bits set and must come back as an unsigned number, not
    // as -1.
    EXPECT_EQ(Number("draw_light_get_ambient"), 4294967295.0);
    EXPECT_EQ(Call("draw_light_define_ambient", {0x336699}), "");
    // Unlike a light's colour, the ambient colour comes back just as it was given, with no top
    // byte added.
    EXPECT_EQ(Number("draw_light_get_ambient"), 0x336699);
    EXPECT_EQ(Number("draw_get_lighting"), 0);
    EXPECT_EQ(Call("draw_set_lighting", {1}), "");
    EXPECT_EQ(Number("draw_get_lighting"), 1);
    // The lighting switch is also visible as render state 21, so the built-in writes through to
    // the state store.
    EXPECT_EQ(g_GPUState.GetRenderState(21), 1);

    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
    };
    const char* range = "Light index out of range - must be between 0 and 7 (inclusive)";
    // Indices 8 and -1 lie on either side of the valid range. The defining and enabling calls
    // share one message, while draw_light_get has its own.
    const Case cases[] = {
        {"draw_light_define_direction", {8, 1, 0, 0, 0}, range},
        {"draw_light_define_point", {-1, 0, 0, 0, 1, 0}, range},
        {"draw_light_enable", {8, 1}, range},
        {"draw_light_get", {8}, "draw_light_get() - light index out of range"},
        // Compared as unsigned: a negative index is out of range as well.
        {"draw_light_get", {-1}, "draw_light_get() - light index out of range"},
        {"draw_light_get", {}, "draw_light_get() - wrong number of arguments - should take light index"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args), c.error) << c.name;
    EXPECT_EQ(Light_Tables().kind[7], 1) << "a refused call changes nothing";
}

TEST_F(GpuBuiltinsTest, SingleStateSettersAndGetters) {
    struct Case {
        const char* setter;
        std::vector<double> args;
        const char* getter;
        std::vector<double> getArgs;
        double expected;
    };
    // The rows run in order on the same states and some rely on earlier ones. Filtering is
    // switched on for all stages and then off for stage 3 alone, so the plain getter must still
    // say 1. Anisotropy 4 is set first, then 0 and 17 are refused and 4 remains. 0.7 counts as
    // true, the unknown blend mode 9 reads back as 0, and a pair of factors set directly reads
    // back as -1.
    const Case cases[] = {
        {"gpu_set_blendenable", {0}, "gpu_get_blendenable", {}, 0},
        {"gpu_set_blendenable", {1}, "gpu_get_blendenable", {}, 1},
        {"gpu_set_ztestenable", {1}, "gpu_get_ztestenable", {}, 1},
        {"gpu_set_zfunc", {7}, "gpu_get_zfunc", {}, 7},
        {"gpu_set_zwriteenable", {0.7}, "gpu_get_zwriteenable", {}, 1},
        {"gpu_set_cullmode", {2}, "gpu_get_cullmode", {}, 2},
        {"gpu_set_alphatestenable", {1}, "gpu_get_alphatestenable", {}, 1},
        {"gpu_set_alphatestref", {200}, "gpu_get_alphatestref", {}, 200},
        {"gpu_set_blendmode", {1}, "gpu_get_blendmode", {}, 1},
        {"gpu_set_blendmode", {3}, "gpu_get_blendmode", {}, 3},
        {"gpu_set_blendmode", {9}, "gpu_get_blendmode", {}, 0},
        {"gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 1}, "gpu_get_blendmode", {}, -1},
        {"gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 1}, "gpu_get_blendmode_srcalpha", {}, 2},
        {"gpu_set_blendmode_ext", {3, 4}, "gpu_get_blendmode_dest", {}, 4},
        {"gpu_set_texfilter", {1}, "gpu_get_texfilter_ext", {7}, 1},
        {"gpu_set_texfilter_ext", {3, 0}, "gpu_get_tex_filter_ext", {3}, 0},
        {"gpu_set_texfilter_ext", {3, 0}, "gpu_get_texfilter", {}, 1},
        {"gpu_set_texrepeat", {1}, "gpu_get_texrepeat", {}, 1},
        {"gpu_set_tex_repeat_ext", {2, 0}, "gpu_get_texrepeat_ext", {2}, 0},
        {"gpu_set_tex_mip_filter_ext", {1, 2}, "gpu_get_tex_mip_filter_ext", {1}, 2},
        {"gpu_set_tex_mip_bias", {-0.5}, "gpu_get_tex_mip_bias_ext", {6}, -0.5},
        {"gpu_set_tex_min_mip_ext", {4, 2.25}, "gpu_get_tex_min_mip_ext", {4}, 2.25},
        {"gpu_set_tex_max_mip", {8}, "gpu_get_tex_max_mip", {}, 8},
        {"gpu_set_tex_max_aniso", {4}, "gpu_get_tex_max_aniso", {}, 4},
        {"gpu_set_tex_max_aniso", {0}, "gpu_get_tex_max_aniso", {}, 4},
        {"gpu_set_tex_max_aniso_ext", {5, 17}, "gpu_get_tex_max_aniso_ext", {5}, 4},
        {"gpu_set_tex_mip_enable", {1}, "gpu_get_tex_mip_enable", {}, 1},
        // A stage outside 0-7 changes nothing; the getter keeps its default.
        {"gpu_set_tex_mip_enable_ext", {8, 2}, "gpu_get_tex_mip_enable_ext", {8}, -1},
        {"gpu_set_texfilter_ext", {-1, 1}, "gpu_get_texfilter_ext", {-1}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.setter, c.args), "") << c.setter;
        // The setters answer -1, even when the stage is out of range. This has to be checked
        // before Number, which replaces the result.
        EXPECT_EQ(result.val, -1) << c.setter;
        EXPECT_EQ(Number(c.getter, c.getArgs), c.expected) << c.setter << " then " << c.getter;
    }
    // Filter and repeat set both ids of their pair.
    EXPECT_EQ(g_GPUState.GetSamplerState(0, 1), 1);
    // Repeat is stored the other way round: switched off for stage 2 it is kept as 1, and left on
    // for stage 5 it is kept as 0.
    EXPECT_EQ(g_GPUState.GetSamplerState(2, 3), 1);
    EXPECT_EQ(g_GPUState.GetSamplerState(5, 3), 0);
}

TEST_F(GpuBuiltinsTest, ArraySettersFogAndColourWrites) {
    EXPECT_EQ(Call("gpu_set_colourwriteenable", {1, 0, 1, 0}), "");
    // The four flags become bits, red lowest: {1,0,1,0} is 1 + 4 = 5.
    EXPECT_EQ(g_GPUState.GetRenderState(24), 5);
    EXPECT_EQ(Array("gpu_get_colorwriteenable"), (std::vector<double>{1, 0, 1, 0}));
    EXPECT_EQ(CallWith("gpu_set_colorwriteenable", {MatrixValue({0, 1, 1, 1})}), "");
    // An array works like four arguments: {0,1,1,1} is 2 + 4 + 8 = 14.
    EXPECT_EQ(g_GPUState.GetRenderState(24), 14);
    EXPECT_EQ(Call("gpu_set_fog", {1, 0x102030, 10, 90.5}), "");
    // The fog colour comes back with its top byte set to FF.
    EXPECT_EQ(Array("gpu_get_fog"), (std::vector<double>{1, 0xFF102030, 10, 90.5}));
    EXPECT_EQ(Call("gpu_set_fog", {0, 0xFFFFFF, 1, 2}), "");
    // Switching fog off changes only the flag; the new colour and distances are ignored and the
    // old ones stay.
    EXPECT_EQ(Array("gpu_get_fog"), (std::vector<double>{0, 0xFF102030, 10, 90.5}));
    // Only the first two elements are used, so the extra 99 does no harm. An array may be longer
    // than needed, but not shorter.
    EXPECT_EQ(CallWith("gpu_set_blendmode_ext", {MatrixValue({2, 1, 99})}), "");
    EXPECT_EQ(Array("gpu_get_blendmode_ext"), (std::vector<double>{2, 1}));
    EXPECT_EQ(Number("gpu_get_blendmode"), -1);
    EXPECT_EQ(CallWith("gpu_set_blendmode_ext_sepalpha", {MatrixValue({5, 6, 1, 2})}), "");
    EXPECT_EQ(Array("gpu_get_blendmode_ext_sepalpha"), (std::vector<double>{5, 6, 1, 2}));
    // State 33 holds the third value, the source alpha factor.
    EXPECT_EQ(g_GPUState.GetRenderState(33), 1);

    struct Case {
        const char* name;
        std::vector<double> args;  // -1000: a 3-element array
        const char* error;
    };
    const double S = -1000;
    // The texts are compared letter for letter, and some name a spelling other than the one
    // called: gpu_set_tex_mip_bias reports gpu_set_texmipbias(). A lone argument is taken to be an
    // array, so passing just 7 gives "invalid array", while a wrong number of several arguments
    // gives the text about parameters.
    const Case cases[] = {
        {"gpu_set_fog", {1, 2}, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
        {"gpu_set_fog", {S}, "gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_colourwriteenable", {S}, "gpu_set_colourwriteenable() - invalid array (must be 4 values)"},
        {"gpu_set_colorwriteenable", {1, 1}, "gpu_set_colourwriteenable() - should be passed four parameters"},
        {"gpu_set_blendmode_ext", {7}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {"gpu_set_blendmode_ext", {1, 2, 3}, "gpu_set_blendmode_ext() - should be passed two parameters"},
        {"gpu_set_blendmode_ext_sepalpha", {S}, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"},
        {"gpu_set_blendmode_ext_sepalpha", {1, 2}, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"},
        {"gpu_set_blendenable", {},
         "gpu_set_blendenable() - wrong number of parameters (takes a single true or false parameter)"},
        {"gpu_set_alphatestref", {1, 2},
         "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
        {"gpu_set_zfunc", {}, "gpu_set_zfunc() - should be passed a single parameter"},
        {"gpu_set_tex_mip_bias", {}, "gpu_set_texmipbias() - should be passed a single parameter"},
        {"gpu_set_tex_max_aniso_ext", {1}, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
        {"gpu_get_blendenable", {1}, "gpu_get_blendenable() - shouldn't take any arguments"},
        {"gpu_get_blendmode_destalpha", {1}, "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
        {"gpu_get_colourwriteenable", {1}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
        {"gpu_get_tex_max_mip", {1}, "gpu_get_texmaxmip() - shouldn't take any parameters"},
        {"gpu_get_tex_max_mip_ext", {}, "gpu_get_texmaxmip_ext() - should take stage index"},
        {"gpu_get_texfilter_ext", {}, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
        // Registered with one argument, it takes none.
        {"gpu_get_tex_max_aniso", {1}, "gpu_get_texmaxaniso() - shouldn't take any parameters"},
        {"gpu_set_state", {}, "gpu_set_state() - wrong number of arguments - should take ds_map"},
        {"gpu_set_state", {12345}, "gpu_set_state() - ds_map index is invalid"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        // The number -1000 turns into an array of three elements, one short of the four that the
        // fog, colour-write and separate-alpha setters need.
        for (double a : c.args) args.push_back(a == S ? MatrixValue({1, 2, 3}) : Real(a));
        EXPECT_EQ(CallWith(c.name, std::move(args)), c.error) << c.name;
    }
    // Nothing above changed the states.
    EXPECT_EQ(g_GPUState.GetRenderState(24), 14);
    EXPECT_EQ(Array("gpu_get_blendmode_ext_sepalpha"), (std::vector<double>{5, 6, 1, 2}));
}

TEST_F(GpuBuiltinsTest, StateMapRoundTripAndKeyMatching) {
    // Read beforehand, so the test does not depend on what the filter's starting value is.
    const double filterBefore = Number("gpu_get_texfilter");
    EXPECT_EQ(Call("gpu_set_zfunc", {3}), "");
    EXPECT_EQ(Call("gpu_set_tex_mip_bias_ext", {3, 1.5}), "");
    EXPECT_EQ(Call("gpu_set_fog", {1, 0x00FF00, 5, 25}), "");
    // The answer is the index of a new map, which belongs to the caller and is destroyed at the
    // end of the test.
    const double map = Number("gpu_get_state");
    ASSERT_GE(map, 0);
    CDS_Map* m = DsMap_Get(static_cast<int>(map));
    ASSERT_NE(m, nullptr);
    // 18 single states plus 10 sampler states for each of 8 stages makes 98 keys.
    EXPECT_EQ(m->Size(), 18 + 10 * 8);
    // Change everything the map holds, then put it back.
    EXPECT_EQ(Call("gpu_set_zfunc", {8}), "");
    EXPECT_EQ(Call("gpu_set_tex_mip_bias_ext", {3, -2}), "");
    EXPECT_EQ(Call("gpu_set_fog", {0, 0, 0, 0}), "");
    EXPECT_EQ(Call("gpu_set_texfilter", {1}), "");
    EXPECT_EQ(Call("gpu_set_state", {map}), "");
    EXPECT_EQ(Number("gpu_get_zfunc"), 3);
    EXPECT_EQ(Number("gpu_get_tex_mip_bias_ext", {3}), 1.5);
    EXPECT_EQ(Array("gpu_get_fog"), (std::vector<double>{1, 0xFF00FF00, 5, 25}));
    // The filter was switched on after the map was taken, so this shows that sampler values the
    // test never set by itself are in the map too.
    EXPECT_EQ(Number("gpu_get_texfilter"), filterBefore);

    // Hand-made keys: a sampler key takes a stage suffix; stage 9 and unknown keys set nothing.
    const int own = DsMap_CreateFromPairs(nullptr, 0);
    // The digit is the stage: this key sets the mip bias of stage 3.
    DsMap_AddReal(own, "mipbias3", 4.5);
    DsMap_AddReal(own, "magfilter9", 1);
    // A known name with an extra letter must not match, so zfunc stays at the 3 restored from the
    // first map.
    DsMap_AddReal(own, "zfuncx", 6);
    // A valid key among the bad ones: its value must arrive, which shows that bad keys are skipped
    // without ending the whole call.
    DsMap_AddReal(own, "alphatestref", 77);
    RValue realKey = Real(12), one = Real(1);
    DsMap_Get(own)->Add(&realKey, &one);  // a key that is not a text names nothing
    int magBefore[8];
    // Records all eight stages, so the value for stage 9 would be noticed wherever it landed.
    for (int stage = 0; stage < 8; ++stage) magBefore[stage] = g_GPUState.GetSamplerState(stage, 0);
    EXPECT_EQ(Call("gpu_set_state", {static_cast<double>(own)}), "");
    EXPECT_EQ(Number("gpu_get_tex_mip_bias_ext", {3}), 4.5);
    EXPECT_EQ(Number("gpu_get_zfunc"), 3);
    EXPECT_EQ(Number("gpu_get_alphatestref"), 77);
    for (int stage = 0; stage < 8; ++stage) EXPECT_EQ(g_GPUState.GetSamplerState(stage, 0), magBefore[stage]) << stage;
    DsMap_Destroy(own);
    DsMap_Destroy(static_cast<int>(map));
}

TEST_F(GpuBuiltinsTest, PushPopAndFlushes) {
    EXPECT_EQ(Call("gpu_set_cullmode", {1}), "");
    EXPECT_EQ(Call("gpu_push_state"), "");
    EXPECT_EQ(Call("gpu_set_cullmode", {2}), "");
    // Brings back culling mode 1, which was in force at the push, and drops the 2 set after it.
    EXPECT_EQ(Call("gpu_pop_state"), "");
    EXPECT_EQ(Number("gpu_get_cullmode"), 1);
    // Static because the hook below is a lambda without captures, which can't reach a local
    // variable. It outlives the test body, so it is cleared before use.
    static std::vector<std::string> posted;
    posted.clear();
    GPU_SetTextureFlushPostHook([](const char* text, int level) { posted.push_back(std::to_string(level) + text); });
    EXPECT_EQ(Number("draw_flush"), 0);
    EXPECT_EQ(Number("draw_texture_flush"), 0);
    // Changes only the flag and does not register again, so the same function is called and has to
    // look at the mode when it runs.
    g_LayersMode = false;
    EXPECT_EQ(Number("draw_texture_flush"), 0);
    // The hook is taken out before the comparison, so later tests do not write into this list.
    GPU_SetTextureFlushPostHook(nullptr);
    // Three flush calls leave a single entry: level 4 joined with the text.
    EXPECT_EQ(posted, (std::vector<std::string>{"4Flushed all textures"}));
}

}  // namespace
