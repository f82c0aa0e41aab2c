// A fresh collector heap and empty sequence tables for every test; the collector's enabled
// flag is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "script/gc.h"
#include "script/js_intrinsics.h"
#include "script/object_base.h"
#include "script/script_fixture.h"
#include "sequences/sequence_managers.h"
#include "sequences/tracks.h"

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
