// Process entry point: the global objects, the platform backend, then the engine's life.
#include <unistd.h>

#include <string>

#include "app/entry.h"
#include "app/command_line.h"
#include "app/dialogs.h"
#include "app/input_recording.h"
#include "audio/sound_hardware.h"
#include "core/global_objects.h"
#include "layers/particle_systems.h"
#include "platform/input_system.h"
#include "platform/platform.h"
#include "platform/translator_process.h"
#include "sequences/sequence_managers.h"
#include "world/high_scores.h"

int main(int argc, char** argv) {
    Foundation_RegisterGlobals();
    InputRecording_RegisterGlobals();
    HighScore_RegisterGlobals();
    Audio_RegisterGlobals();
    Particle_RegisterGlobals();
    Sequence_RegisterGlobals();
    GlobalObjects_ConstructAll();
    Platform_Install(Platform_CreateSDL());
    Platform_SetInputSystem(SdlInput_System());
    // Game shaders translate in the translator program when it is installed beside us.
    const std::string translator = TranslatorProcess_DefaultPath();
    if (access(translator.c_str(), X_OK) == 0) TranslatorProcess_Use(translator);
    int code = Pipwright_Main(argc, argv);
    TranslatorProcess_Stop();
    Dialogs_Reset();
    Platform_SetInputSystem(nullptr);
    Platform_Install(nullptr);
    CommandLine_Free();
    GlobalObjects_DestroyAll();
    return code;
}
