// The native extensions' place in the engine: the three external_* rows of the miscellaneous
// family, and the one installer the shell calls at start-up, which hands the function
// registry its extension lookup and call, the world its init and final passes, the native
// layer the game folder and the interface table the save directory.
// Owns nothing beyond the installed hooks.
// Threads: main thread only.
#pragma once

struct ExtensionPlaces {
    const char* (*gameDirectory)();  // where libraries may come from, ending in '/'
    const char* (*saveDirectory)();  // what entry 88 of the interface table answers
};
void Extension_Install(const ExtensionPlaces& places);
// Fills the external_define, external_call and external_free rows.
void ExtBuiltins_Provide();
