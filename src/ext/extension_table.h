// The interface table native extension libraries receive: the engine's adapters behind its
// 89 entries and the one routine that fills a table.
// Owns: the save-directory getter the shell installs and the one integer of entry 54.
// Invariant: every adapter that can raise a script error catches it and hands it to the held
// error of the native-call layer, so no error unwinds through a library's frames.
// Threads: the filler on the main thread; the adapters as extension_interface.h says.
#pragma once

#include "ext/extension_interface.h"

void ExtensionTable_Fill(TWCaddowInterface* table);
void ExtensionTable_SetSaveDirectory(const char* (*saveDirectory)());

// The adapters the tests reach directly.
bool Extension_Base64Encode(const void* data, int length, char* out, int capacity);
int Extension_DsMapCreateFromPairs(int count, ...);
