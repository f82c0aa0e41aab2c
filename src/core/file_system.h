// Files and folders of the support layer: existence tests, folder creation and removal,
// renaming, the working folder, environment variables and the temporary folder.
// Owns: the temporary folder's text, taken once at start-up.
// Invariant: every path given here may use '\' or '/' and is read with '/' (Windows-style
// paths built by games work unchanged); failures come back as results (false, non-zero,
// null), never as output or exceptions.
// Threads: the folder functions hold no locks and may run anywhere; the temporary folder is
// set and read on the main thread.
// Texts returned as char* are new memory-manager blocks that the caller frees.
#pragma once

bool Support_DirectoryExists(const char* path);
// A file is anything that exists and is neither a folder nor a device.
bool Support_FileExists(const char* path);
// Creates the folder and every missing folder above it. One trailing separator is removed
// from `path` in place. A drive name such as "C:" counts as present.
bool Support_CreateDirectoryPath(char* path);
// Removes a folder and everything in it, depth first, read-only entries included. Symbolic
// links inside are removed, never followed. False (the folder stays) when anything cannot be
// removed or the path is not a folder; a null path does nothing.
bool Support_DeleteDirectory(const char* path);
// 0 on success, -1 on failure (the C library rename: an existing target is replaced).
int Support_RenameFile(const char* from, const char* to);
char* Support_GetCurrentDirectory();
// Null when the variable is not set.
char* Support_GetEnvironmentVariable(const char* name);
// The first non-empty of the environment variables TEMP, TMP and TMPDIR, else "/tmp".
// Replaces the kept text and returns it (owned here).
const char* Support_InitTempDirectory();
// A new copy of the temporary folder (taken first if Support_InitTempDirectory has not run).
char* Support_GetTempDirectory();
void Support_FileShutdown();
