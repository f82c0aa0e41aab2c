// Shared set-up of the native extension tests: a game folder of its own holding copies of the
// test libraries, the native layer pointed at it, the consoles captured, and everything the
// calls made (records, libraries, packages, posted events, maps, buffers) dropped afterwards.
// Test code only.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/thread.h"
#include "data/ds_pools.h"
#include "ext/extension_install.h"
#include "ext/extension_packages.h"
#include "ext/native_calls.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "script/value.h"

namespace exttest {

namespace fs = std::filesystem;

struct CaptureConsole : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char buffer[4096];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
    }
};

inline std::string g_folder;

class ExtTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/pw_ext_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        game = root / "game";
        fs::create_directories(game);
        g_folder = game.string() + "/";
        Thread_SetMainThread();
        Extension_Install({[] { return g_folder.c_str(); }, [] { return "/save/"; }});
        savedDebug = g_DebugConsole;
        savedError = g_ErrorConsole;
        g_DebugConsole = &debug;
        g_ErrorConsole = &error;
    }
    void TearDown() override {
        // A test library's initialiser leaves a thread that fills a buffer; it is joined before
        // the tables it writes go (the libraries stay mapped: dlclose does not unload them).
        for (const fs::path& placed : placedFiles) {
            if (void* module = dlopen(placed.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
                if (auto wait = reinterpret_cast<double (*)()>(dlsym(module, "lib_wait_thread"))) wait();
                dlclose(module);
            }
        }
        g_DebugConsole = savedDebug;
        g_ErrorConsole = savedError;
        Extension_FreePackages();
        DLL_Reset();
        Async_FreeAll();
        DS_FreeAll();
        Buffer_FreeAll();
        fs::remove_all(root);
    }
    // Copies the test library into the game folder under `name`.
    void Place(const char* source, const std::string& name) {
        fs::create_directories((game / name).parent_path());
        fs::copy_file(source, game / name, fs::copy_options::overwrite_existing);
        placedFiles.push_back(game / name);
    }

    fs::path root, game;
    std::vector<fs::path> placedFiles;  // every library copied into the game folder
    CaptureConsole debug, error;
    tagIConsole* savedDebug = nullptr;
    tagIConsole* savedError = nullptr;
};

// Values the tests hand to calls, freed with the holder.
struct Args {
    std::vector<RValue> v;
    ~Args() {
        for (RValue& r : v) RValue_Free(&r);
    }
    Args& Real(double d) {
        RValue r;
        RValue_SetReal(&r, d);
        v.push_back(r);
        return *this;
    }
    Args& Text(const char* s) {
        RValue r;
        RValue_InitString(&r, s);
        v.push_back(r);
        return *this;
    }
    Args& Undefined() {
        RValue r;
        RValue_SetUndefined(&r);
        v.push_back(r);
        return *this;
    }
    RValue* data() { return v.empty() ? nullptr : v.data(); }
    int size() const { return static_cast<int>(v.size()); }
};

struct Result {
    RValue r;
    Result() { RValue_SetUndefined(&r); }
    ~Result() { RValue_Free(&r); }
    RValue* operator&() { return &r; }
    uint32_t kind() const { return RValue_Kind(&r); }
    double real() const { return r.val; }
    std::string text() const { return RValue_StringText(&r); }
};

}  // namespace exttest
