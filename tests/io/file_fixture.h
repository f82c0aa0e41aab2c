// Test fixture of the file built-ins: a temporary game folder (the current folder) and save
// area installed as the resolvers' places, the core's INI and CSV access routed through them,
// the file family registered, and calls of built-ins by name with their results as text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text_utils.h"
#include "io/file_builtins.h"
#include "io/file_handles.h"
#include "io/save_area.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "support/builtin_call.h"

namespace pwtest {

class FileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pw_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root / "game");
        std::filesystem::create_directories(root / "save");
        SaveDir() = (root / "save").string() + "/";
        GameDir() = (root / "game").string() + "/";
        static const SaveAreaPlaces places = {[] { return SaveDir().c_str(); }, [] { return GameDir().c_str(); },
                                              nullptr, nullptr};
        LoadSave_SetPlaces(&places);
        LoadSave_InstallSupportAccess();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(root / "game");
        Code_Function_Free();
        File_RegisterFunctions();
    }
    void TearDown() override {
        File_CloseAll();
        Code_Function_Free();
        std::filesystem::current_path(previous);
        Support_SetFileAccess(nullptr);
        LoadSave_SetPlaces(nullptr);
        std::filesystem::remove_all(root);
    }
    // Ends a death test's child with the code given. In the threadsafe style (every suite's) the
    // child runs SetUp again and makes a folder of its own, which no TearDown will see.
    [[noreturn]] void ExitDeathTestChild(int code) {
        if (GTEST_FLAG_GET(death_test_style) == "threadsafe") {
            std::error_code ignored;
            std::filesystem::current_path(previous, ignored);
            std::filesystem::remove_all(root, ignored);
        }
        std::_Exit(code);
    }
    static std::string& SaveDir() {
        static std::string dir;
        return dir;
    }
    static std::string& GameDir() {
        static std::string dir;
        return dir;
    }
    // The result as text ("%g" for numbers, "<undefined>" when unset); a raised runtime
    // error's message goes to *error.
    std::string Call(const char* name, std::vector<RValue> args, std::string* error = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        std::string out = "<undefined>";
        try {
            EXPECT_TRUE(CallBuiltinTakingArgs(name, result, args)) << name;
            if (RValue_Kind(&result) == VALUE_STRING) {
                out = RValue_StringText(&result);
            } else if (RValue_Kind(&result) != VALUE_UNDEFINED) {
                char text[32];
                std::snprintf(text, sizeof text, "%g", RValue_ToReal(&result));
                out = text;
            }
        } catch (const TWPWLException& e) {
            if (error) *error = e.message;
        }
        RValue_Free(&result);
        return out;
    }
    static RValue N(double d) {
        RValue v;
        RValue_SetReal(&v, d);
        return v;
    }
    static RValue S(const std::string& text) {
        RValue v;
        RValue_SetUndefined(&v);  // setting a text releases what the slot held first
        RValue_SetString(&v, text.c_str());
        return v;
    }
    std::filesystem::path root, previous;
};

}  // namespace pwtest
