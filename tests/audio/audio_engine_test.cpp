// End to end: a written game runs in the engine binary with the dummy driver, with a driver
// that does not exist (the fallback line once on the error console) and with "-noaudio" (no
// line); in process, "-noaudio" never starts the platform's audio.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "audio/sound_hardware.h"
#include "core/switches.h"
#include "support/engine_game_fixture.h"
#include "support/engine_run.h"
#include "support/event_listings.h"
#include "support/game_data_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using namespace pwtest::listing;

const char kFallback[] = "Could not initialize audio output device.  Falling back to use dummy output.\n";

class AudioEngineTest : public EngineGameTest {
protected:
    AudioEngineTest() : EngineGameTest("/tmp/pw_audio_XXXXXX") {}
    EngineOutcome Run(const EngineRunOptions& options) {
        GameDataWriter w;
        w.header().lastInstanceId = 100100;
        ObjectDef o;
        o.name = "obj_audio";
        o.events = {{0, 0, w.AddCode("pwl_Object_obj_audio_Create_0", Say("audio game ran") + End())},
                    {3, 0, w.AddCode("pwl_Object_obj_audio_Step_0", Call("game_end") + End())}};
        w.AddObject(o);
        w.AddStartRoom(0);
        return RunEngine(PW_ENGINE_BINARY, dir, w.Build(), {"audio"}, options);
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(AudioEngineTest, DriversAndNoAudio) {
    struct Case {
        const char* name;
        const char* driver;
        bool noAudio;
        size_t fallbackLines;
    } cases[] = {
        {"dummy driver", "dummy", false, 0},
        {"unknown driver", "no_such_driver", false, 1},
        {"-noaudio", "no_such_driver", true, 0},
    };
    for (const Case& c : cases) {
        EngineRunOptions options;
        options.errorConsoleApart = true;
        options.environment = {{"SDL_AUDIODRIVER", c.driver}};
        if (c.noAudio) options.extraArgs = {"-noaudio"};
        const EngineOutcome run = Run(options);
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{"audio game ran"}) << c.name << "\n" << run.all;
        EXPECT_EQ(Count(run.errorConsole, kFallback), c.fallbackLines) << c.name << "\n" << run.all;
    }
}

TEST(AudioHardware, NoAudioNeverStartsThePlatformsAudio) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    g_CommandLine.audioOff = true;
    Audio_GetSoundHardware()->Init();
    EXPECT_FALSE(Audio_DeviceOpened());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    g_CommandLine.audioOff = false;
    // Without the switch the dummy driver opens, and the shut-down closes it again.
    Audio_GetSoundHardware()->Init();
    EXPECT_TRUE(Audio_DeviceOpened());
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    Audio_ShutdownHardware();
    EXPECT_FALSE(Audio_DeviceOpened());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

}  // namespace
