// The external_define, external_call and external_free rows: their argument checks with the
// runtime error texts, the -1 and out-of-table indices, and a call after the library was freed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ext/extension_install.h"
#include "ext/native_calls.h"
#include "ext_fixture.h"
#include "forms_rule.h"
#include "script/builtins_misc.h"
#include "script/runtime_error.h"

namespace {

using namespace exttest;

// Runs the external library builtins through their table callbacks, so that their results and
// raised errors can be checked without a script. Row finds a callback by name and gives null for
// an unknown one; RunRow calls it and turns a thrown runtime error into text. The fixture places
// the test library before each test. A function has to be defined first, because the index
// returned by external_define is what external_call takes.
TRoutine Row(const char* name) {
    ExtBuiltins_Provide();
    for (int i = 0; i < kMiscBuiltinRows; ++i)
        if (std::strcmp(Misc_RowName(i), name) == 0) return Misc_RowCallback(i);
    return nullptr;
}

// Runs a row; the runtime error's text, "" when none was raised.
std::string RunRow(TRoutine row, Args& args, Result& result) {
    // An exception of another type is not turned into text: it leaves RunRow and fails the test.
    try {
        row(result.r, nullptr, nullptr, args.size(), args.data());
    } catch (const TWPWLException& e) {
        return e.what();
    }
    return "";
}

class ExternalBuiltinsTest : public ExtTest {
protected:
    void SetUp() override {
        ExtTest::SetUp();
        Place(PW_EXT_TESTLIB, "ext.so");
    }
};

TEST_F(ExternalBuiltinsTest, ExternalDefineChecksItsArguments) {
    TRoutine define = Row("external_define");
    // The cases below call through this pointer, so a missing row has to end the test here.
    ASSERT_NE(define, nullptr);
    struct Case {
        const char* what;
        const char* symbol;
        int n;
        int extra;  // argument types given beyond n (negative: fewer)
        int textAt;  // the argument given type 1, or -1
        const char* error;
        double result;
    } cases[] = {
        {"one real", "form_11", 1, 0, -1, "", 0},
        {"count mismatch", "form_11", 1, 1, -1, "Wrong number of arguments to external_define()", -1},
        {"seventeen", "doubles_16", 17, 0, -1, "DLL functions can have at most 16 arguments", -1},
        {"five with a text", "doubles_5", 5, 0, 2, "DLL functions with more than 4 arguments cannot have string arguments",
         -1},
        {"no such symbol", "no_such_symbol", 0, 0, -1, "Error defining an external function.", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Args args;
        args.Text("ext.so").Text(c.symbol).Real(0).Real(0).Real(c.n);
        // Type 1 marks a text and 0 a real: "five with a text" lists 0, 0, 1, 0, 0. "count
        // mismatch" declares 1 but lists two types.
        for (int i = 0; i < c.n + c.extra; ++i) args.Real(i == c.textAt ? 1 : 0);
        Result r;
        const std::string error = RunRow(define, args, r);
        // An empty text is found in every string, so the case without an error needs an exact
        // comparison.
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        EXPECT_EQ(r.real(), c.result);
    }
    // Four arguments only: the declared count, which comes fifth, is absent.
    Args tooFew;
    tooFew.Text("ext.so").Text("form_11").Real(0).Real(0);
    Result r;
    EXPECT_NE(RunRow(define, tooFew, r).find("Wrong number of arguments to external_define()"), std::string::npos);
}

TEST_F(ExternalBuiltinsTest, ExternalCallAndFree) {
    TRoutine define = Row("external_define"), call = Row("external_call"), release = Row("external_free");
    Args def;
    def.Text("ext.so").Text("form_11").Real(0).Real(0).Real(1).Real(0);
    Result index;
    ASSERT_EQ(RunRow(define, def, index), "");
    // The defined index must give what form_11(4) folds. Neither -1 nor an index 3 past the count
    // may raise an error, yet their values differ: -1 and 0.
    struct Case {
        double index;
        double expected;
    } cases[] = {{index.real(), FoldReal(0.5, 4.0)}, {-1, -1}, {DLL_Count() + 3.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Args args;
        args.Real(c.index).Real(4);
        Result r;
        EXPECT_EQ(RunRow(call, args, r), "");
        EXPECT_EQ(r.real(), c.expected);
    }
    // Freed by the path it was found under: the call gives 0 until it is defined again.
    std::string path;
    Native_ResolveLibrary("ext.so", &path);
    Args name;
    name.Text(path.c_str());
    Result none;
    EXPECT_EQ(RunRow(release, name, none), "");
    Args again;
    again.Real(index.real()).Real(4);
    Result freed;
    // Uses the index obtained before the free. Only the value is checked here, not the error text.
    RunRow(call, again, freed);
    EXPECT_EQ(freed.real(), 0.0);
}

}  // namespace
