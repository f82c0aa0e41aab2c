// Test helpers for the data-structure tests: a fixture that empties every pool around each
// test and calls the family's built-ins by name with their call scope set, returning the
// error a call raises.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/console_capture.h"
#include "data/ds_builtins.h"
#include "data/ds_pools.h"
#include "script/script_fixture.h"

namespace ds_test {

using namespace script_test;

inline TRoutine DsRoutine(const char* name) {
    int count = 0;
    const BuiltinEntry* table = DS_BuiltinTable(&count);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0) return table[i].callback;
    ADD_FAILURE() << "no built-in " << name;
    return nullptr;
}

class DsTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // What the engine's start-up installs once: the collector marker, the JSON hooks and
        // the CSV grid target (making a container no longer installs them).
        DS_InstallMarker();
        DS_FreeAll();
        g_DsPrecision = 1e-8;
        DS_RebindGridAccess(true);
    }
    void TearDown() override {
        RValue_Free(&result_);
        RValue_SetUndefined(&result_);
        DS_FreeAll();
        ScriptTest::TearDown();
    }
    // Calls the built-in with the arguments (which it takes over); the error it raises goes
    // to the returned text ("" for none); the result stays in result_.
    std::string Call(const char* name, std::vector<RValue> args) {
        RValue_Free(&result_);
        RValue_SetUndefined(&result_);
        TRoutine fn = DsRoutine(name);
        std::string error;
        if (fn) {
            BuiltinCallScope scope(name, static_cast<int>(args.size()));
            error = ErrorOf([&] {
                fn(result_, nullptr, nullptr, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
            });
        }
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    // Calls and expects no error; the result as a real (NaN when it is not a number).
    double Num(const char* name, std::vector<RValue> args) {
        EXPECT_EQ(Call(name, std::move(args)), "") << name;
        const uint32_t k = RValue_Kind(&result_);
        return k == VALUE_REAL || k == VALUE_BOOL ? result_.val : k == VALUE_INT32 ? result_.v32 : NAN;
    }
    // Calls and expects no error; the result's display text.
    std::string Text(const char* name, std::vector<RValue> args) {
        EXPECT_EQ(Call(name, std::move(args)), "") << name;
        if (RValue_Kind(&result_) == VALUE_STRING) return RValue_StringText(&result_);
        if (RValue_Kind(&result_) == VALUE_UNDEFINED) return "undefined";
        return Display(result_);
    }
    int NewMap() { return static_cast<int>(Num("ds_map_create", {})); }
    int NewList() { return static_cast<int>(Num("ds_list_create", {})); }

    RValue result_ = Undefined();
};

}  // namespace ds_test
