// Extension packages: the EXTN reader with its bounds, binding over the test library, the
// registry's view of extension functions (found by name, counted, called by index), the init
// and final passes' failures, and the Base64 adapter's capacity test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/game_data.h"
#include "core/chunk_reader.h"
#include "ext/extension_packages.h"
#include "ext/extension_table.h"
#include "ext_fixture.h"
#include "forms_rule.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/js_intrinsics.h"
#include "script/script_table.h"
#include "script/variables.h"
#include "script/runtime_error.h"
#include "script/vm.h"
#include "support/extension_chunk_writer.h"

namespace {

using namespace exttest;
using namespace pwtest;

// A built game image with the place of its EXTN chunk: body is the offset in bytes where the
// chunk's contents begin, and size is their length. Both go to the reader as they stand, so a test
// can damage the bytes and keep the same bounds.
struct Image {
    Bytes bytes;
    uint32_t body = 0, size = 0;
};

// A nullopt entry becomes a null slot in the loaded list, so the packages after it keep their
// positions.
Image Build(const std::vector<std::optional<ExtPackageDef>>& packages) {
    GameDataWriter w;
    WriteExtensionChunk(w, packages);
    Image image;
    image.bytes = w.Build();
    image.body = w.ChunkBodyOffset("EXTN");
    // The chunk's length is the word directly before its contents, hence body - 4.
    image.size = ReadU32(image.bytes, image.body - 4);
    return image;
}

// The reader works over the image's own bytes, which a test may have patched beforehand. False
// means that the chunk was refused.
bool Load(Image& image) {
    ImageReader reader(image.bytes.data(), image.bytes.size());
    return Extension_Load(reader, image.body, image.size);
}

// In types and ret, 1 stands for a text and 2 for a real. An argc of -1 declares a function that
// takes any number of arguments, as native_sum does.
ExtFunctionDef Fn(const std::string& name, int id, const std::string& symbol, int argc, std::vector<int> types = {},
                  int ret = 2) {
    ExtFunctionDef f;
    f.name = name;
    f.id = id;
    f.externalName = symbol;
    f.argCount = argc;
    f.argTypes = std::move(types);
    f.returnType = ret;
    return f;
}

class ExtensionPackagesTest : public ExtTest {};

TEST_F(ExtensionPackagesTest, TheReaderKeepsPackagesFilesAndFunctions) {
    ExtFileDef file;
    file.fileName = "ext.so";
    file.initName = "ext_init";
    file.finalName = "ext_final";
    // The twenty kinds let the test read one far down the list, ArgType(17). The ids 3 and 7
    // differ from the positions 0 and 1, so a lookup that returned a position would show.
    file.functions = {Fn("f_twenty", 3, "doubles_16", 20, std::vector<int>(20, 2)),
                      Fn("f_text", 7, "form_22", 1, {1}, 1)};
    ExtPackageDef named;
    named.name = "Pack";
    named.second = "two";
    named.files = {std::nullopt, file};
    ExtPackageDef unnamed;
    // Three entries cover the three forms: a full package, an absent one, and a record whose name
    // was never set.
    Image image = Build({named, std::nullopt, unnamed});
    ASSERT_TRUE(Load(image));
    const auto& packages = Extension_Packages();
    ASSERT_EQ(packages.size(), 3u);
    ASSERT_NE(packages[0], nullptr);
    EXPECT_EQ(packages[0]->name, "Pack");
    EXPECT_EQ(packages[0]->secondText, "two");
    EXPECT_EQ(packages[1], nullptr);
    ASSERT_NE(packages[2], nullptr);
    // A package without a name is given one by the reader, starting with "temp"; only that start
    // is checked.
    EXPECT_EQ(packages[2]->name.rfind("temp", 0), 0u);
    ASSERT_EQ(packages[0]->files.size(), 2u);
    // An absent file record still takes its place in the list, so the real file is at index 1.
    EXPECT_FALSE(packages[0]->files[0].hasName);
    const CExtensionFile& f = packages[0]->files[1];
    EXPECT_EQ(f.fileName, "ext.so");
    EXPECT_EQ(f.initName, "ext_init");
    EXPECT_EQ(f.finalName, "ext_final");
    ASSERT_EQ(f.functions.size(), 2u);
    EXPECT_EQ(f.functions[0].argCount, 20);
    EXPECT_EQ(f.functions[0].ArgType(17), 2);
    EXPECT_EQ(f.functions[1].returnType, 1);
    EXPECT_EQ(f.functions[1].argTypes[0], 1);
    // Lookup by name yields the function's id, here 7, which the calls by id then take.
    EXPECT_EQ(Extension_FindFunction("f_text"), 7);
    EXPECT_EQ(Extension_GetArgCount(7), 1);
    // No function has the id 8. The answer is -100 and not -1, because -1 is a valid count meaning
    // any number of arguments.
    EXPECT_EQ(Extension_GetArgCount(8), -100);
}

// Counts and offsets from the file are never trusted.
TEST_F(ExtensionPackagesTest, DamagedChunksLeaveNoPackage) {
    ExtFileDef file;
    file.fileName = "ext.so";
    file.functions = {Fn("a", 1, "form_11", 1, {2})};
    ExtPackageDef p;
    p.name = "P";
    p.files = {file};
    // Built once and kept whole: each row patches its own copy, so one row's damage can't carry
    // over to the next.
    const Image good = Build({p});
    struct Case {
        const char* what;
        uint32_t at;  // from the chunk body
        uint32_t value;
    } cases[] = {
        {"huge package count", 0, 0x40000000},
        {"package offset past the end", 4, 0x7FFFFFF0},
        {"package name outside", 0xFFFFFFFF, 0xFFFFFFF0},  // at: the package record's name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image bad = good;
        // The first two rows patch the chunk itself: the package count at body + 0 and the first
        // package's offset at body + 4. The third, marked by 0xFFFFFFFF, follows that offset,
        // which counts from the start of the image, and patches the first word of the package
        // record.
        const uint32_t at = c.at == 0xFFFFFFFF ? ReadU32(bad.bytes, bad.body + 4) : bad.body + c.at;
        PatchU32(bad.bytes, at, c.value);
        // Emptied for each row, so that the message checked below can only come from this load.
        error.text.clear();
        EXPECT_FALSE(Load(bad));
        EXPECT_TRUE(Extension_Packages().empty());
        EXPECT_EQ(error.text.rfind("EXTN chunk is damaged: ", 0), 0u) << error.text;
    }
    // A negative id is skipped with a line; a huge one sizes nothing.
    ExtFileDef ids;
    ids.fileName = "ext.so";
    ids.functions = {Fn("neg", -5, "form_11", 1, {2}), Fn("huge", 0x7FFFFFF0, "form_11", 1, {2})};
    ExtPackageDef q;
    q.name = "Q";
    q.files = {ids};
    Place(PW_EXT_TESTLIB, "ext.so");
    Image image = Build({q});
    error.text.clear();
    ASSERT_TRUE(Load(image));
    // The whole text is compared, which also shows that the huge id caused no line of its own.
    EXPECT_EQ(error.text, "Extension function neg has the negative id -5: skipped\n");
    EXPECT_EQ(Extension_FindFunction("neg"), -1);
    ASSERT_TRUE(Extension_Prepare());
    EXPECT_EQ(Extension_MaxId(), 0x7FFFFFF0);
    EXPECT_GE(Extension_NativeIndex(0x7FFFFFF0), 0);
}

// The binding cases of the packages.
TEST_F(ExtensionPackagesTest, BindingCases) {
    Place(PW_EXT_TESTLIB, "ext.so");
    // The same library under a name without a dot, to show that binding does not need an extension
    // in the file name.
    Place(PW_EXT_TESTLIB, "plain");
    auto file = [](const std::string& name, std::vector<ExtFunctionDef> fns) {
        ExtFileDef f;
        f.fileName = name;
        f.functions = std::move(fns);
        return f;
    };
    ExtPackageDef builtIn;
    builtIn.name = "TarnwickGames";
    builtIn.files = {file("ext.so", {Fn("tg", 900, "form_11", 1, {2})})};
    ExtPackageDef pack;
    pack.name = "Pack";
    // The two script file names carry a function whose symbol the library does have, so it is the
    // file name alone that keeps ids 10 and 11 unbound.
    pack.files = {file("scripts.pwl", {Fn("skipped_pwl", 10, "form_11", 1, {2})}),
                  file("scripts.pwlx", {Fn("skipped_pwlx", 11, "form_11", 1, {2})}),
                  file("plain", {Fn("no_dot", 12, "form_11", 1, {2})}),
                  file("ext.so", {Fn("first", 13, "form_21", 1, {2}, 1), Fn("second", 14, "form_21", 1, {1}, 2),
                                  Fn("twenty", 15, "doubles_16", 20, std::vector<int>(20, 2))})};
    Image image = Build({builtIn, pack});
    ASSERT_TRUE(Load(image));
    ASSERT_TRUE(Extension_Prepare());
    EXPECT_EQ(Extension_MaxId(), 15);  // the built-in package's 900 does not count
    // A binding of -1 means that the function's file was not bound, and 0 that it was. native
    // tells whether there is a record to call through. The two can differ: id 15, which declares
    // twenty arguments, has state 0 but no record.
    struct Case {
        int id;
        int binding;
        bool native;
    } cases[] = {{900, -1, false}, {10, -1, false}, {11, -1, false}, {12, 0, true},
                 {13, 0, true},    {14, 0, true},   {15, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Extension_BindingState(c.id), c.binding);
        EXPECT_EQ(Extension_NativeIndex(c.id) >= 0, c.native);
    }
    // The same external name shares one record: the later definition's kinds win.
    EXPECT_EQ(Extension_NativeIndex(13), Extension_NativeIndex(14));
    // Id 13 declared the argument of form_21 as a real and id 14 as a text. The shared record says
    // text, so the definition bound last set it.
    EXPECT_TRUE(DLL_GetFunction(Extension_NativeIndex(14))->argIsText[0]);
    Args args;
    args.Real(1);
    // These are a negative id, the one just past the largest bound id of 15, and one from the
    // built-in package. Each is refused with false.
    for (int id : {-1, 16, 900}) {
        Result r;
        EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, id, 1, args.data(), &r)) << id;
    }
    Result unbound;
    // A function that was bound but has no record still counts as handled: the call returns true
    // and gives 0, unlike the refused ids above.
    EXPECT_TRUE(Extension_CallFunction(nullptr, nullptr, 15, 1, args.data(), &unbound));
    EXPECT_EQ(unbound.real(), 0.0);
    Result plain;
    EXPECT_TRUE(Extension_CallFunction(nullptr, nullptr, 12, 1, args.data(), &plain));
    // The value comes from the library's own form_11, so the file without a dot was really loaded
    // and called.
    EXPECT_EQ(plain.real(), FoldReal(0.5, 1.0));
}

// Scripts reach extension functions by name, count and index; the initialiser ran at binding.
TEST_F(ExtensionPackagesTest, TheRegistryFindsCountsAndCallsExtensionFunctions) {
    Place(PW_EXT_TESTLIB, "ext.so");
    ExtFileDef f;
    f.fileName = "ext.so";
    f.functions = {Fn("ext_sum", 4, "native_sum", -1), Fn("ext_twice", 5, "form_11", 1, {2}),
                   Fn("ext_wait", 6, "lib_wait_thread", 0)};
    ExtPackageDef p;
    p.name = "P";
    p.files = {f};
    Image image = Build({p});
    ASSERT_TRUE(Load(image));
    ASSERT_TRUE(Extension_Prepare());
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("ext_sum", &index));
    // An extension function's registry index is the base plus its id, not its position: id 4 gives
    // base + 4.
    EXPECT_EQ(index, CODE_FUNCTION_EXTENSION_BASE + 4);
    EXPECT_EQ(Code_Function_GetArgCount(index), -1);
    EXPECT_EQ(Code_Function_GetArgCount(CODE_FUNCTION_EXTENSION_BASE + 5), 1);
    Args args;
    // Two arguments to a function declared with -1: both reach the library, and 2 + 3.5 gives 5.5.
    args.Real(2).Real(3.5);
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_TRUE(VM_CallFunction(index, nullptr, nullptr, &result, 2, args.data()));
    EXPECT_EQ(result.val, 5.5);
    // The index lies in the extension range, but no function has the id 99, so the call is
    // refused.
    EXPECT_FALSE(VM_CallFunction(CODE_FUNCTION_EXTENSION_BASE + 99, nullptr, nullptr, &result, 0, nullptr));
    RValue_Free(&result);
    // The initialiser's thread is joined before the library may go.
    Result buffer;
    Extension_CallFunction(nullptr, nullptr, 6, 0, nullptr, &buffer);
    EXPECT_GE(buffer.real(), 0.0);
}

TEST_F(ExtensionPackagesTest, AMissingInitFunctionStopsThePass) {
    ExtFileDef f;
    // No library is placed and nothing is bound, so the init name is neither a script nor a
    // callable function.
    f.fileName = "none.so";
    f.initName = "no_such_function";
    ExtPackageDef p;
    p.name = "P";
    p.files = {f};
    Image image = Build({p});
    ASSERT_TRUE(Load(image));
    CodeErrorSuppressor quiet;
    EXPECT_FALSE(Extension_RunInitFunctions());
    EXPECT_TRUE(Extension_RunFinalFunctions());  // no final names: nothing to run
}

// With reports suppressed a failing init script only leaves its error pending: the pass stops
// there, and the later file's init function does not run.
TEST_F(ExtensionPackagesTest, AFailingInitScriptStopsThePassWhenReportsAreSuppressed) {
    Place(PW_EXT_TESTLIB, "ext.so");
    GameDataWriter w;
    ExtFileDef scripts;
    scripts.fileName = "first.pwl";
    scripts.initName = "bad_init";
    ExtFileDef lib;
    lib.fileName = "ext.so";
    lib.initName = "ext_init";
    lib.functions = {Fn("ext_init", 1, "lib_init", 0)};
    ExtPackageDef p;
    p.name = "P";
    // The order matters: the failing script's file comes first, so the library's init function
    // would run only if the pass went on after the error.
    p.files = {scripts, lib};
    WriteExtensionChunk(w, {p});
    w.AddScript("pwl_Script_bad_init",
                w.AddCode("pwl_Script_bad_init", "push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\npopz.v\nexit.i\n"));
    const Bytes file = w.Build();
    Caddow_SetGameImage(file.data(), file.size());
    // Declared after the file bytes and so destroyed before them: the game data is released while
    // the image it was set from still exists, even when an ASSERT leaves the test early.
    struct Unload {
        ~Unload() {
            Caddow_FreeGameData();
            // The collector's thread is stopped before the objects are freed, so it can't be
            // working on them at that time.
            GC_StopThread();
            GC_FreeAllObjects();
            JS_ForgetSharedObjects();
            Code_Variable_Term();
        }
    } unload;
    // Here the EXTN chunk is loaded by the chunk pass, with no call to Load. Scripts are prepared
    // after it and before the extensions, so that bad_init can be found and run by name.
    ASSERT_TRUE(Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok);
    ASSERT_TRUE(Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize()).ok);
    // This local string hides the fixture's member of the same name for the rest of the test.
    std::string error;
    ASSERT_TRUE(Script_Prepare(&error)) << error;
    ASSERT_TRUE(Extension_Prepare());
    // Both start at the opposite of what is expected, so the checks hold only if the pass really
    // set them.
    bool ok = true, pending = false;
    // The capture redirects the descriptor beneath stdout. Text still buffered from before would
    // otherwise end up in the captured output.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    {
        CodeErrorSuppressor quiet;
        ok = Extension_RunInitFunctions();
        pending = g_CodeErrorPending;
        // The flag is global, so it is cleared once read; left set, it would reach the tests that
        // follow.
        g_CodeErrorPending = false;
    }
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(pending);
    // lib_init prints this line when it runs, so its absence shows that the pass never reached the
    // second file.
    EXPECT_EQ(printed.find("lib init function"), std::string::npos) << printed;
}

TEST(ExtensionBase64Test, CapacityMustHoldTheTextAndItsEnd) {
    struct Case {
        // The limit in these rows is four bytes above the encoded text, not one. Three bytes
        // encode to the 4 characters YWJj, yet 7 is refused and 8 accepted; four bytes encode to 8
        // characters, and the limit is 12. Even an empty input needs 4.
        int length, capacity;
        bool ok;
        const char* text;
    } cases[] = {
        {0, 3, false, ""},     {0, 4, true, ""},          {3, 7, false, ""},     {3, 8, true, "YWJj"},
        {4, 11, false, ""},    {4, 12, true, "YWJjZA=="}, {1, 0, false, ""},     {2, 8, true, "YWI="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " in " + std::to_string(c.capacity));
        char out[32];
        // The filler shows whether a refused call wrote anything: the first byte must still be
        // '#'.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(Extension_Base64Encode("abcd", c.length, out, c.capacity), c.ok);
        if (c.ok) EXPECT_STREQ(out, c.text);
        else EXPECT_EQ(out[0], '#');
    }
}

}  // namespace
