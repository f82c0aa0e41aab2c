// A fresh collector heap and empty sequence tables for every test; the collector's enabled
// flag is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/resource_builtins.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/js_intrinsics.h"
#include "script/object_base.h"
#include "script/script_fixture.h"
#include "sequences/sequence_managers.h"
#include "sequences/tracks.h"
#include "support/builtin_call.h"

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Sequence_FreeAll();
        script_test::StartCollectorOnThisThread();
        Sequence_FreeAll();
    }
    void TearDown() override
    {
        Sequence_FreeAll();
        GC_FreeAllObjects();
        JS_ForgetSharedObjects();  // the shared prototypes went with everything else
        g_GCEnabled = true;
        GC_SetCurrentGeneration(0);
    }
};

// A sequence test in layer mode whose resource family holds the rows `provide` hands it, with
// the result of the last call.
class SequenceBuiltinTest : public SequenceTest {
protected:
    explicit SequenceBuiltinTest(void (*provide)()) : provide_(provide) {}
    void SetUp() override
    {
        SequenceTest::SetUp();
        saved_ = g_LayersMode;
        g_LayersMode = true;
        Code_Function_Free();
        provide_();
        Resource_RegisterFunctions();
        result = script_test::Undefined();
    }
    void TearDown() override
    {
        RValue_Free(&result);
        Code_Function_Free();
        Resource_ClearProvidedBuiltins();
        g_LayersMode = saved_;
        SequenceTest::TearDown();
    }
    // The error the call raises ("" for none); the arguments are freed.
    std::string Call(const char* name, std::vector<RValue> args)
    {
        RValue_Free(&result);
        result = script_test::Undefined();
        const std::string error = script_test::ErrorOf([&] {
            EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data())) << name;
        });
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }

    RValue result;

private:
    void (*provide_)();
    bool saved_ = false;
};

// A linear, Catmull-Rom or Bezier channel over the given (posx, value) points.
inline CAnimCurveChannel* MakeChannel(int type, int iterations, std::initializer_list<std::pair<float, float>> pts)
{
    auto* ch = new CAnimCurveChannel();
    ch->type = type;
    ch->iterations = iterations;
    auto** arr = static_cast<CCurvePoint**>(
        MemoryManager::Alloc(static_cast<int>(sizeof(CCurvePoint*) * (pts.size() ? pts.size() : 1)), __FILE__, __LINE__, true));
    int i = 0;
    for (auto [x, y] : pts) {
        auto* p = new CCurvePoint();
        p->posx = x;
        p->value = y;
        arr[i++] = p;
    }
    ch->SetPoints(arr, i);
    return ch;
}
