// Process entry point: the global objects, the platform backend, then the engine's life.
#include "app/entry.h"
#include "app/command_line.h"
#include "app/dialogs.h"
#include "core/global_objects.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    Foundation_RegisterGlobals();
    GlobalObjects_ConstructAll();
    Platform_Install(Platform_CreateSDL());
    int code = Pipwright_Main(argc, argv);
    Dialogs_Reset();
    Platform_Install(nullptr);
    CommandLine_Free();
    GlobalObjects_DestroyAll();
    return code;
}
