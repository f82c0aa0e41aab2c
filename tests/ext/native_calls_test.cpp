// Native library binding and calls: every typed call form and the doubles-only calls of the
// test library, the three name forms, the edge cases of definition and call, the confined
// resolution of library names with its fall-backs, "-ext", freeing and renewing, and errors a
// library raises while its frames are on the stack.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/switches.h"
#include "ext/extension_install.h"
#include "ext/extension_table.h"
#include "ext/native_calls.h"
#include "io/buffer.h"
#include "data/ds_containers.h"
#include "ext_fixture.h"
#include "forms_rule.h"
#include "script/builtins_misc.h"
#include "script/function_registry.h"
#include "script/js_object.h"
#include "script/runtime_error.h"
#include "script/value.h"

namespace {

using namespace exttest;

class NativeCallsTest : public ExtTest {
protected:
    void SetUp() override {
        ExtTest::SetUp();
        Place(PW_EXT_TESTLIB, "ext.so");
    }
    int Define(const char* symbol, int argc, std::vector<bool> text, bool resultText, const char* lib = "ext.so") {
        bool flags[17] = {};
        for (size_t i = 0; i < text.size(); ++i) flags[i] = text[i];
        return DLL_Define(lib, symbol, 0, argc, flags, resultText);
    }
    // What binding does for a library file: hands its initialiser a fresh table.
    void Initialise(const char* lib) {
        const DLLFunction* f = DLL_GetFunction(Define("_Z21TWExtensionInitialisePK17TWCaddowInterfacej", 0, {}, false, lib));
        ASSERT_NE(f, nullptr);
        TWCaddowInterface table;
        ExtensionTable_Fill(&table);
        reinterpret_cast<void (*)(const TWCaddowInterface*, unsigned)>(f->entry)(&table, TW_CADDOW_INTERFACE_SIZE);
    }
};

// Every combination of 0 to 4 arguments, each real or text, with a real or text result.
TEST_F(NativeCallsTest, EveryTypedFormGetsItsArgumentsInPlaceAndKind) {
    int forms = 0;
    for (int n = 0; n <= 4; ++n) {
        for (int mask = 0; mask < (1 << n); ++mask) {
            for (int res = 1; res <= 2; ++res) {
                int code = res;
                int scale = 10;
                std::vector<bool> text;
                Args args;
                double acc = 0.5;
                std::vector<std::string> texts;
                for (int k = 0; k < n; ++k, scale *= 10) {
                    const bool isText = (mask >> k) & 1;
                    text.push_back(isText);
                    code += (isText ? 2 : 1) * scale;
                    if (isText) {
                        texts.push_back("t" + std::string(static_cast<size_t>(k + 1), 'x'));
                        args.Text(texts.back().c_str());
                        acc = FoldText(acc, texts.back().c_str());
                    } else {
                        args.Real(1.5 + k);
                        acc = FoldReal(acc, 1.5 + k);
                    }
                }
                const std::string symbol = "form_" + std::to_string(code);
                SCOPED_TRACE(symbol);
                const int index = Define(symbol.c_str(), n, text, res == 2);
                ASSERT_GE(index, 0);
                EXPECT_EQ(DLL_GetFunction(index)->form, 0);
                Result r;
                DLL_Call(nullptr, nullptr, index, n, args.data(), &r);
                if (res == 1) {
                    EXPECT_EQ(r.kind(), static_cast<uint32_t>(VALUE_REAL));
                    EXPECT_DOUBLE_EQ(r.real(), acc);
                } else {
                    std::string expected = ResultString(acc, {});
                    for (const std::string& t : texts) expected += "|" + t;
                    EXPECT_EQ(r.kind(), static_cast<uint32_t>(VALUE_STRING));
                    EXPECT_EQ(r.text(), expected);
                }
                ++forms;
            }
        }
    }
    EXPECT_EQ(forms, 62);
}

TEST_F(NativeCallsTest, FiveToSixteenDoubles) {
    for (int n = 5; n <= 16; ++n) {
        SCOPED_TRACE(n);
        Args args;
        double acc = 0.5;
        for (int k = 0; k < n; ++k) {
            args.Real(k * 0.25 - 1.0);
            acc = FoldReal(acc, k * 0.25 - 1.0);
        }
        const int index = Define(("doubles_" + std::to_string(n)).c_str(), n, {}, false);
        ASSERT_GE(index, 0);
        Result r;
        DLL_Call(nullptr, nullptr, index, n, args.data(), &r);
        EXPECT_DOUBLE_EQ(r.real(), acc);
        if (n == 16) {
            const int textIndex = Define("doubles_16_text", 16, {}, true);
            Result t;
            DLL_Call(nullptr, nullptr, textIndex, n, args.data(), &t);
            EXPECT_EQ(t.text(), ResultString(acc, {}));
        }
    }
}

// The plain name first, then the callee-cleans decoration "_name@bytes" (4 bytes a text, 8 a
// real), then the engine's native shape.
TEST_F(NativeCallsTest, PlainDecoratedAndNativeShapedNames) {
    const int plain = Define("form_111", 2, {}, false);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(DLL_GetFunction(plain)->form, 0);
    const int native = Define("native_sum", 0, {}, false);
    ASSERT_GE(native, 0);
    EXPECT_EQ(DLL_GetFunction(native)->form, 2);
    EXPECT_LT(Define("no_such_symbol", 0, {}, false), 0);

    // "_f1_fold@16" and "_f1_mix@12", called with the arguments as the typed forms get them.
    const int fold = Define("f1_fold", 2, {}, false);
    ASSERT_GE(fold, 0);
    EXPECT_EQ(DLL_GetFunction(fold)->form, 1);
    Args reals;
    reals.Real(2).Real(-0.5);
    Result folded;
    DLL_Call(nullptr, nullptr, fold, 2, reals.data(), &folded);
    EXPECT_DOUBLE_EQ(folded.real(), FoldReal(FoldReal(0.5, 2), -0.5));
    const int mix = Define("f1_mix", 2, {true, false}, true);
    ASSERT_GE(mix, 0);
    EXPECT_EQ(DLL_GetFunction(mix)->form, 1);
    Args mixed;
    mixed.Text("abc").Real(4);
    Result text;
    DLL_Call(nullptr, nullptr, mix, 2, mixed.data(), &text);
    EXPECT_EQ(text.text(), ResultString(FoldReal(FoldText(0.5, "abc"), 4), {"abc"}));
    // The byte count is part of the name: declared with other kinds, the symbol is not found.
    Place(PW_EXT_TESTLIB, "other.so");
    EXPECT_LT(Define("f1_mix", 2, {false, false}, true, "other.so"), 0);
}

// The edge cases of definition and call.
TEST_F(NativeCallsTest, DefinitionAndCallEdgeCases) {
    // The same library and symbol twice: one index, the later kinds win.
    const int first = Define("form_21", 1, {false}, true);
    const int again = Define("form_21", 1, {true}, false);
    EXPECT_EQ(first, again);
    EXPECT_TRUE(DLL_GetFunction(again)->argIsText[0]);
    EXPECT_FALSE(DLL_GetFunction(again)->resultIsText);
    Define("form_21", 1, {false}, true);

    struct Case {
        const char* what;
        int argc;
        std::vector<bool> text;
        bool defines;
        const char* errorLine;
    } cases[] = {
        {"five reals bind", 5, {}, true, ""},
        {"five with a text", 5, {false, false, true, false, false}, false,
         "ERROR :: DLL_Define :: function doubles_5 has more than 4 parameters and they are not all numbers\n"},
        {"seventeen", 17, {}, false, "ERROR :: DLL_Define :: function doubles_5 has too many parameters (limit 16) - has 17\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        error.text.clear();
        EXPECT_EQ(Define("doubles_5", c.argc, c.text, false) >= 0, c.defines);
        EXPECT_EQ(error.text, c.errorLine);
    }

    // A struct where a real is declared arrives as 0.0; a number where a text is declared as none.
    const int realThenText = Define("form_2111", 3, {false, false, true}, false);
    Args mixed;
    mixed.Undefined().Real(2).Real(9);
    RValue_Free(&mixed.v[0]);
    mixed.v[0].pObj = JS_NewPlainObject();
    mixed.v[0].flags = 0;
    mixed.v[0].kind = VALUE_OBJECT;
    Result r;
    DLL_Call(nullptr, nullptr, realThenText, 3, mixed.data(), &r);
    EXPECT_DOUBLE_EQ(r.real(), FoldText(FoldReal(FoldReal(0.5, 0.0), 2.0), nullptr));

    // A wrong argument count, index -1 and an index beyond the table: real 0.
    for (int index : {-1, DLL_Count(), realThenText}) {
        Result z;
        DLL_Call(nullptr, nullptr, index, 1, mixed.data(), &z);
        EXPECT_EQ(z.kind(), static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(z.real(), 0.0);
    }
}

TEST_F(NativeCallsTest, ExternalCallsOffLeaveTheNativeShapeRunning) {
    // The native shape reads its arguments through the table the initialiser received.
    Initialise("ext.so");
    const int text = Define("form_21", 1, {false}, true);
    const int decorated = Define("f1_fold", 2, {}, false);
    const int native = Define("native_sum", -1, {}, false);
    ASSERT_EQ(DLL_GetFunction(decorated)->form, 1);
    g_CommandLine.extensionCallsOff = true;
    Args one, two;
    one.Real(2);
    two.Real(2).Real(3);
    Result off, decoratedOff, sum;
    DLL_Call(nullptr, nullptr, text, 1, one.data(), &off);
    DLL_Call(nullptr, nullptr, decorated, 2, two.data(), &decoratedOff);
    DLL_Call(nullptr, nullptr, native, 2, two.data(), &sum);
    g_CommandLine.extensionCallsOff = false;
    for (const Result* r : {std::addressof(off), std::addressof(decoratedOff)}) {
        EXPECT_EQ(r->kind(), static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(r->real(), 0.0);
    }
    EXPECT_EQ(sum.kind(), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(sum.real(), 5.0);
}

TEST_F(NativeCallsTest, RegisterCallbacksRunAtEachDefinition) {
    const int registered = Define("lib_registered", 0, {}, false);
    Result count;
    EXPECT_GE(Define("MyRegisterCallbacks", 4, {}, false), 0);
    DLL_Call(nullptr, nullptr, registered, 0, nullptr, &count);
    EXPECT_EQ(count.real(), 1.0);
    Define("MyRegisterCallbacks", 4, {}, false);
    Result twice, map;
    DLL_Call(nullptr, nullptr, registered, 0, nullptr, &twice);
    EXPECT_EQ(twice.real(), 2.0);
    // The callbacks make, fill and post a map.
    const int before = Async_ListCount();
    DLL_Call(nullptr, nullptr, Define("lib_callbacks_post", 0, {}, false), 0, nullptr, &map);
    ASSERT_GE(map.real(), 0.0);
    EXPECT_EQ(Async_ListCount(), before + 1);
    CDS_Map* m = DsMap_Get(static_cast<int>(map.real()));
    ASSERT_NE(m, nullptr);
    Args keys;
    keys.Text("cb").Text("r").Text("s");
    ASSERT_NE(m->FindEntry(&keys.v[0]), nullptr);
    EXPECT_EQ(m->FindEntry(&keys.v[1])->value.val, 4.0);
    EXPECT_STREQ(RValue_StringText(&m->FindEntry(&keys.v[2])->value), "four");
}

// Names resolve in the game folder only; other paths are refused with the load-failure line.
TEST_F(NativeCallsTest, LibraryNamesStayInTheGameFolder) {
    fs::create_directories(root / "save");
    fs::copy_file(PW_EXT_TESTLIB, root / "save" / "saved.so");
    fs::copy_file(PW_EXT_TESTLIB, root / "outside.so");
    fs::create_symlink(root / "outside.so", game / "linked.so");
    { std::ofstream(game / "text.so") << "not a library\n"; }
    Place(PW_EXT_TESTLIB, "sub/inner.so");
    const std::string absolute = (game / "ext.so").string();
    struct Case {
        std::string name;
        LibraryPlace place;
        bool loads;
    } cases[] = {
        {"ext.so", LibraryPlace::GameFolder, true},
        {"sub/inner.so", LibraryPlace::GameFolder, true},
        {"sub\\inner.so", LibraryPlace::GameFolder, true},
        {"saved.so", LibraryPlace::Search, false},  // only in the save area
        {"linked.so", LibraryPlace::Refused, false},
        {"../outside.so", LibraryPlace::Refused, false},
        {"sub/../ext.so", LibraryPlace::Refused, false},
        {absolute, LibraryPlace::Refused, false},
        {"text.so", LibraryPlace::GameFolder, false},
        {"nowhere/x.so", LibraryPlace::GameFolder, false},  // only fall-backs may load
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        EXPECT_EQ(Native_ResolveLibrary(c.name.c_str(), &path), c.place);
        debug.text.clear();
        const int index = Define("form_11", 1, {false}, false, c.name.c_str());
        EXPECT_EQ(index >= 0, c.loads);
        if (!c.loads) EXPECT_EQ(debug.text.rfind("LoadLibraryW ", 0), 0u) << debug.text;
        else EXPECT_EQ(debug.text, "");
    }
    // A file that is no library: the line, then the loader's own text.
    debug.text.clear();
    EXPECT_LT(Define("form_11", 1, {false}, false, "text.so"), 0);
    EXPECT_NE(debug.text.find("\n"), debug.text.size() - 1) << debug.text;
}

TEST_F(NativeCallsTest, FallBackNamesInTheFolderThenBySearch) {
    Place(PW_EXT_TESTLIB, "plugins/libfolderonly.so");
    // ".dll" names: the folder's "lib<stem>.so" beside where the named file would be.
    EXPECT_GE(Define("form_11", 1, {false}, false, "plugins/folderonly.dll"), 0);
    // Not in the folder: the system's search finds "lib<stem>.so" by the program's run path.
    EXPECT_GE(Define("form_11", 1, {false}, false, "pwexttest.dll"), 0);
    // Without a '.' no fall-back is tried.
    debug.text.clear();
    EXPECT_LT(Define("form_11", 1, {false}, false, "pwexttest"), 0);
    EXPECT_EQ(debug.text.rfind("LoadLibraryW pwexttest failed", 0), 0u) << debug.text;
}

TEST_F(NativeCallsTest, AFreedLibraryIsRenewedByItsNextDefinition) {
    const int index = Define("form_11", 1, {false}, false);
    std::string path;
    Native_ResolveLibrary("ext.so", &path);
    DLL_Free(path.c_str());
    Args one;
    one.Real(1);
    Result freed, renewed;
    DLL_Call(nullptr, nullptr, index, 1, one.data(), &freed);
    EXPECT_EQ(freed.real(), 0.0);
    EXPECT_EQ(Define("form_11", 1, {false}, false), index);
    DLL_Call(nullptr, nullptr, index, 1, one.data(), &renewed);
    EXPECT_EQ(renewed.real(), FoldReal(0.5, 1.0));
}

// The initialiser gets the table and its size; its own thread posts a map event and fills a
// buffer through the table.
TEST_F(NativeCallsTest, TheInitialiserThreadPostsAMapAndFillsABuffer) {
    Initialise("ext.so");
    Result buffer, map;
    DLL_Call(nullptr, nullptr, Define("lib_wait_thread", 0, {}, false), 0, nullptr, &buffer);
    DLL_Call(nullptr, nullptr, Define("lib_posted_map", 0, {}, false), 0, nullptr, &map);
    IBuffer* b = Buffer_Get(static_cast<int>(buffer.real()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->UsedSize(), 6);
    EXPECT_STREQ(reinterpret_cast<const char*>(b->Data()), "hello");
    ASSERT_EQ(Async_ListCount(), 1);
    auto* posted = static_cast<PostedEvent*>(g_HttpReqList->user);
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->map, static_cast<int>(map.real()));
    EXPECT_EQ(posted->code, 75);
    CDS_Map* m = DsMap_Get(posted->map);
    ASSERT_NE(m, nullptr);
    Args keys;
    keys.Text("from").Text("size").Text("real").Text("text");
    EXPECT_STREQ(RValue_StringText(&m->FindEntry(&keys.v[0])->value), "thread");
    EXPECT_EQ(m->FindEntry(&keys.v[1])->value.val, 6.0);
    EXPECT_EQ(m->FindEntry(&keys.v[2])->value.val, 2.5);
    EXPECT_STREQ(RValue_StringText(&m->FindEntry(&keys.v[3])->value), "hello");
}

// An error raised inside a library call is raised once the call has returned.
TEST_F(NativeCallsTest, ErrorsWaitUntilTheLibraryReturns) {
    Initialise("ext.so");
    Result joined;
    DLL_Call(nullptr, nullptr, Define("lib_wait_thread", 0, {}, false), 0, nullptr, &joined);
    struct Case {
        const char* symbol;
        int form;
        bool argText;
        const char* message;
        double result;  // what the library returned before the error was raised
    } cases[] = {
        {"lib_raise", 0, false, "library error 7", 8.0},
        {"native_real_of", 2, true, "TWGR", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const int index = Define(c.symbol, 1, {false}, false);
        ASSERT_GE(index, 0);
        EXPECT_EQ(DLL_GetFunction(index)->form, c.form);
        Args a;
        if (c.argText) a.Text("seven");
        else a.Real(7);
        Result r;
        std::string message;
        try {
            DLL_Call(nullptr, nullptr, index, 1, a.data(), &r);
        } catch (const TWPWLException& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(r.real(), c.result);
        EXPECT_FALSE(Native_InCall());
    }
}

TEST_F(NativeCallsTest, LoadAndCallRunsOnceOrRefuses) {
    EXPECT_EQ(DLL_LoadAndCall("ext.so", "PreGraphicsInitialisation", "arg"), 0);
    EXPECT_EQ(DLL_Count(), 0);  // no record
    debug.text.clear();
    EXPECT_EQ(DLL_LoadAndCall("../x.so", "PreGraphicsInitialisation", ""), -1);
    EXPECT_EQ(debug.text.rfind("LoadLibraryW ../x.so failed with error code", 0), 0u) << debug.text;
    EXPECT_EQ(DLL_LoadAndCall("ext.so", "no_such_symbol", ""), -1);
    // The decorated name with one text argument, "_f1_hook@4".
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int decorated = DLL_LoadAndCall("ext.so", "f1_hook", "arg");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "decorated hook [arg]\n");
    EXPECT_EQ(decorated, 0);
}

}  // namespace
