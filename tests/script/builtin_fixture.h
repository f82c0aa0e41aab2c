// Fixture of the built-in family tests: calls built-ins through the function registry by
// name with the actual argument count, and keeps every value a test makes or receives alive
// until the test ends.
#pragma once

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "support/builtin_call.h"
#include "script/builtins_misc.h"
#include "script/builtins_maths.h"
#include "script/builtins_type.h"
#include "script/function_registry.h"
#include "script/vm.h"
#include "script_fixture.h"

namespace script_test {

class BuiltinTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        int index = -1;
        if (!Code_Function_Find("abs", &index)) {
            Math_RegisterFunctions();
            InitMiscFunctions();
        }
        g_MathEpsilon = 0.00001;
    }
    void TearDown() override {
        for (RValue& v : m_values) RValue_Free(&v);
        m_values.clear();
        Method_ForgetSharedPrototype();
        g_MathEpsilon = 0.00001;
        ScriptTest::TearDown();
    }

    // Keeps v until the test ends.
    RValue Keep(RValue v) {
        m_values.push_back(v);
        return v;
    }
    RValue S(const char* text) { return Keep(Str(text)); }
    RValue S(const std::string& text) { return Keep(Str(text.c_str())); }
    RValue A(std::vector<RValue> items) { return Keep(Arr(std::move(items))); }

    // Calls the registered built-in with exactly these arguments; the result stays alive
    // until the test ends (also when the call raises an error half-way).
    RValue Call(const char* name, std::vector<RValue> args, TWObjectBase* self = nullptr) {
        m_values.emplace_back();
        RValue& result = m_values.back();
        RValue_SetUndefined(&result);
        Code_ResetStringScratch();
        EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data(),
                                        reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self)))
            << name;
        return result;
    }
    static uint32_t KindOf(RValue v) { return RValue_Kind(&v); }
    static bool Callable(RValue v) { return ScriptRef_IsCallable(&v); }
    double CallReal(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        EXPECT_TRUE(RValue_Kind(&r) == VALUE_REAL || RValue_Kind(&r) == VALUE_BOOL) << name << " kind " << r.kind;
        return r.val;
    }
    std::string CallText(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        EXPECT_EQ(RValue_Kind(&r), VALUE_STRING) << name;
        return RValue_StringText(&r);
    }
    // The error text a call raises ("" when none).
    std::string CallError(const char* name, std::vector<RValue> args, TWObjectBase* self = nullptr) {
        return ErrorOf([&] { Call(name, std::move(args), self); });
    }

private:
    std::deque<RValue> m_values;  // stable addresses: results are written in place
};

}  // namespace script_test
