// json_stringify and json_parse: their runtime errors, their results, and both called from
// assembled script code run by the virtual machine.
#include <string>

#include "json_test_support.h"
#include "core/console_capture.h"
#include "data/json_builtins.h"
#include "io/file_builtins.h"
#include "script/builtin_support.h"
#include "script/script_fixture.h"
#include "script/vm_fixture.h"

namespace {

using namespace script_test;

// Checks the two JSON built-ins at two levels. The first group calls the routines directly, with
// the raised error returned as text and the value left in result_. The second group runs assembled
// listings through the virtual machine, where the same errors have to arrive in a script's catch
// block as an exception with a message. Direct calls release the previous result and their own
// arguments, while a value returned by a listing belongs to the test, which frees it after its
// last use.
class JsonBuiltinsTest : public ScriptTest {
protected:
    // The last result is released before the base class tears down the script state it may depend
    // on.
    void TearDown() override {
        RValue_Free(&result_);
        ScriptTest::TearDown();
    }
    // Calls the routine; the error it raises goes to the returned text ("" for none).
    std::string Call(TRoutine routine, std::vector<RValue> args) {
        RValue_Free(&result_);
        // Starting from undefined means that a routine which raises an error before writing a
        // result leaves no freed value behind for the next check or for TearDown.
        RValue_SetUndefined(&result_);
        std::string error = ErrorOf(
            [&] { routine(result_, nullptr, nullptr, static_cast<int>(args.size()), args.empty() ? nullptr : args.data()); });
        // ErrorOf hands the error back as text, so this line is reached after a failed call too
        // and the arguments are released either way.
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    RValue result_ = Undefined();
};

// A missing argument is an error, but a value without a JSON form is not: it gives the text null,
// just as undefined does.
TEST_F(JsonBuiltinsTest, StringifyNeedsAParameter) {
    EXPECT_EQ(Call(F_JsonStringify, {}), "json_stringify expects a parameter");
    EXPECT_EQ(Call(F_JsonStringify, {Undefined()}), "");
    EXPECT_STREQ(RValue_StringText(&result_), "null");
    EXPECT_EQ(Call(F_JsonStringify, {Kind(VALUE_VEC3)}), "");  // no JSON form
    EXPECT_STREQ(RValue_StringText(&result_), "null");
    RValue x = Str("x");
    EXPECT_EQ(Call(F_JsonStringify, {Arr({Real(1), x})}), "");
    // x keeps a reference of its own besides the one in the array, which Call has already
    // released.
    RValue_Free(&x);
    EXPECT_STREQ(RValue_StringText(&result_), "[ 1.0, \"x\" ]");
}

TEST_F(JsonBuiltinsTest, ParseErrors) {
    EXPECT_EQ(Call(F_JsonParse, {Real(5)}), "json_parse : expects a string argument");
    EXPECT_EQ(Call(F_JsonParse, {}), "json_parse : expects a string argument");
    {
        CaptureDebug log;
        // A bare 5 at the very end could still be followed by more digits, so the parser wants
        // further input and reports the end at offset 1. With a space after it, as in
        // ParseResults, the number is complete.
        EXPECT_EQ(Call(F_JsonParse, {Str("5")}), "JSON parse error");
        EXPECT_EQ(log.Text(), "json_tokener_parse_ex: error unexpected end of data at offset 1\n");
    }
    {
        CaptureDebug log;
        EXPECT_EQ(Call(F_JsonParse, {Str("null ")}), "JSON parse error");  // parses, but to no value
        // The empty log tells this case from the one above: the tokener found nothing wrong, and
        // the error comes from the built-in getting no value.
        EXPECT_EQ(log.Text(), "");
    }
    // With error reports suppressed the result is undefined.
    CodeErrorSuppressor quiet;
    CaptureDebug log;
    // The suppressor lives until the end of the test, so both the unfinished text and the wrong
    // argument kind return normally.
    EXPECT_EQ(Call(F_JsonParse, {Str("[1,")}), "");
    EXPECT_EQ(RValue_Kind(&result_), VALUE_UNDEFINED);
    EXPECT_EQ(Call(F_JsonParse, {Real(1)}), "");
    EXPECT_EQ(RValue_Kind(&result_), VALUE_UNDEFINED);
}

TEST_F(JsonBuiltinsTest, ParseResults) {
    EXPECT_EQ(Call(F_JsonParse, {Kind(VALUE_STRING)}), "");  // a string without text
    EXPECT_EQ(RValue_Kind(&result_), VALUE_UNDEFINED);
    EXPECT_EQ(Call(F_JsonParse, {Str("5 ")}), "");
    EXPECT_EQ(RValue_Kind(&result_), VALUE_REAL);
    EXPECT_EQ(result_.val, 5);
    // The marked text holds hex digits: 4000000000000001 is 2^62 + 1, which a double cannot hold
    // exactly, so the result has to be an int64 and not a real.
    EXPECT_EQ(Call(F_JsonParse, {Str("\"@i64@4000000000000001$i64$\"")}), "");
    EXPECT_EQ(RValue_Kind(&result_), VALUE_INT64);
    EXPECT_EQ(result_.v64, (int64_t{1} << 62) + 1);
    EXPECT_EQ(Call(F_JsonParse, {Str("\"text\"")}), "");
    EXPECT_STREQ(RValue_StringText(&result_), "text");
}

// ---- from script code ------------------------------------------------------------------------------

class JsonScriptTest : public vmtest::VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        File_RegisterFunctions();
    }
    // try { json_parse(x); return 0 } catch (e) { return e } with x pushed by `push`; the message
    // of the caught error.
    std::string CaughtMessage(const std::string& push) {
        // The handler address $c is hooked before the argument is pushed. If json_parse returns,
        // its result is dropped and 0 is returned; if it raises, control continues at c, where the
        // exception goes into local.e, the hook is removed and e is returned.
        const std::string listing =
            "push.i -1\nconv.i.v\npush.i $c\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + push +
            "call.i json_parse 1\npopz.v\npush.d 0\nconv.d.v\nret.v\n"
            "c:\npop.v.v local.e\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
            "push.v local.e\nret.v\n";
        std::string error;
        RValue r = RunListing(listing, &error);
        // An error caught by the script must not also come out of the run as an uncaught one.
        EXPECT_EQ(error, "");
        // The 0 of the normal path is not an exception struct, so it yields the marker text and a
        // search for the expected message fails. The message is copied before r is freed.
        std::string message = TWPWLException_IsStruct(&r) ? TWPWLException_Member(&r, "message") : "<not caught>";
        RValue_Free(&r);
        return message;
    }
};

TEST_F(JsonScriptTest, StringifyOfAStructHoldingItself) {
    // s = {}; s.me = s; return json_stringify(s)
    RValue r = RunListing(
        "call.i new_struct 0\npop.v.v local.s\n"
        "push.l.v local.s\npush.l.v local.s\npop.v.v stacktop.me\n"
        "push.l.v local.s\ncall.i json_stringify 1\nret.v\n");
    // Stops the test if the run gave no string, since the text is read from the value next.
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&r), "{ \"me\": null }");
    RValue_Free(&r);
}

TEST_F(JsonScriptTest, ParseOfAnObjectWithAnArray) {
    RValue r = RunListing("push.s \"{\\\"a\\\":[1,true,null]}\"\nconv.s.v\ncall.i json_parse 1\nret.v\n");
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
    EXPECT_STREQ(r.pObj->className, "___struct___");
    // Members are found by variable id, so the name is looked up first. The returned cell lies
    // inside the struct, which is why r is freed last.
    RValue* a = r.pObj->FindVar(Code_Variable_Lookup(nullptr, "a"));
    ASSERT_NE(a, nullptr);
    ExpectOneTrueNull(a);
    RValue_Free(&r);
}

TEST_F(JsonScriptTest, AnArgumentThatIsNotAStringReachesTheScriptsCatch) {
    // A search and not an equality test, so the message may carry more text around the built-in's
    // own words.
    EXPECT_NE(CaughtMessage("push.d 5\nconv.d.v\n").find("json_parse : expects a string argument"),
              std::string::npos);
}

TEST_F(JsonScriptTest, AParseErrorReachesTheScriptsCatch) {
    // The text argument is released although the call ends in the error.
    EXPECT_NE(CaughtMessage("push.s \"{ not json\"\nconv.s.v\n").find("JSON parse error"), std::string::npos);
}

}  // namespace
