// Shared set-up of the game data loader tests: every test starts from an empty loader and a
// registry holding a few test built-ins.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "app/frame_timer.h"
#include "app/game_data.h"
#include "app/game_options.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/js_intrinsics.h"
#include "script/variables.h"
#include "support/game_data_writer.h"

inline void TestBuiltin(RValue&, CInstance*, CInstance*, int, RValue*) {}

class GameLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Caddow_FreeGameData();
        frameRate_ = g_FrameTimer.GetFPS();
        // Options outlive a load; each test starts from the values of a new process.
        g_GameOptions = GameOptionsState();
        Code_Function_Free();
        Code_Function_Add("show_debug_message", TestBuiltin, 1, 0);
        Code_Function_Add("instance_create", TestBuiltin, 3, 0);
    }
    void TearDown() override
    {
        Caddow_FreeGameData();
        // What a load makes outlives the image, as in a game until shut-down: the global
        // object (with the collector's thread it starts) and the run-time variable names.
        GC_StopThread();
        GC_FreeAllObjects();
        JS_ForgetSharedObjects();  // the shared prototypes went with everything else
        Code_Variable_Term();
        Code_Function_Free();
        // The switches a game's options set reach other subsystems: back to a new process's.
        g_GameOptions = GameOptionsState();
        Option_SetDefaults();
        // A header with a game speed sets the frame clock's rate: back to what it was.
        g_FrameTimer.SetFPS(frameRate_);
    }
    // Pre-scan and main pass over a copy of `file`.
    LoadStatus Load(const pwtest::Bytes& file)
    {
        Caddow_SetGameImage(file.data(), file.size());
        LoadStatus s = Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize());
        if (!s) return s;
        return Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize());
    }
    uint32_t ImageU32(uint32_t offset) const
    {
        uint32_t v = 0;
        std::memcpy(&v, Caddow_GameImage() + offset, 4);
        return v;
    }

private:
    double frameRate_ = 0;
};
