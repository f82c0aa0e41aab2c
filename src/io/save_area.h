// Files in the save area: the two resolvers every file name goes through (the game folder
// for reading, the per-user save area for writing), the allow lists that admit further
// paths, and whole-file reads and writes on top of them, with the side file every write of a
// whole file goes through (also a download written as it arrives).
// Owns: the allowed-read and allowed-write lists (they only grow, for the life of the
// process) and the installed places (save area, game folder, working folder, sandbox flag).
// Invariant: a resolved path is either empty (refused: every later open fails) or a full
// path that lies, after its deepest existing folder is made canonical, inside the save area
// (writes) or the game folder (reads), unless an allow-list node or the sandbox-off flag
// admits it. Names may use '\' as a separator; ".." is folded before any test, so no name
// and no symbolic link leads out of the sandbox.
// Threads: the resolvers keep no state of their own; the lists and places are changed on the
// main thread only (start-up and dialogs), read from any thread. A side file belongs to one
// owner at a time (see SaveAreaSideFile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One allow-list entry. Prefix nodes match their path and everything below it (the test
// stops on a separator boundary); exact nodes match only the same path, byte for byte.
struct PathNode {
    PathNode* next;
    char* path;  // owned copy
    int prefix;  // 1: this path and everything under it; 0: only this path
};

extern PathNode* g_AllowedReadPaths;   // consulted by the game-folder resolver
extern PathNode* g_AllowedWritePaths;  // consulted by the save-area resolver

// Pushes a node holding a copy of `path` (its '\' read as '/') at the head of the list.
void PathList_Add(PathNode** list, const char* path, int prefix);
bool PathList_Match(const PathNode* list, const char* path);
bool PathList_MatchPrefix(const PathNode* list, const char* path);
// Frees every node (tests; the engine keeps its lists for the life of the process).
void PathList_Free(PathNode** list);

// Where the resolvers look; the application shell installs its folders at start-up.
struct SaveAreaPlaces {
    const char* (*saveDirectory)();     // absolute, ending in '/'; "" when there is none
    const char* (*gameDirectory)();     // absolute or relative to the current folder, ending in '/'
    const char* (*workingDirectory)();  // may be null or give ""
    bool (*sandboxOff)();               // the game option that lifts the confinement
};
// Null restores the empty places (every name refused).
void LoadSave_SetPlaces(const SaveAreaPlaces* places);

// Resolve `name` into `out` (capacity bytes, 1,024 or 2,048 at the callers). 0 with the
// path; -1 with `out` empty for a null (or, for the save area, empty) name or a path that
// does not fit. A refused name gives 0 and an empty `out`; the save area's refusal prints
// "Error! not allowing file operation with filename '%s'.\n".
int LoadSave_GetSavePath(char* out, int capacity, const char* name);
int LoadSave_GetBundlePath(char* out, int capacity, const char* name);

// The full path `name` stands for: '\' read as '/', relative names taken against the
// current folder, "." and ".." folded without touching the disk. "" when it cannot be made.
bool LoadSave_FullPath(const char* name, char* out, int capacity);

// True when the full path of `name`, its deepest existing folder made canonical, lies in the
// save area (a name that could only be reached by widening the sandbox is not).
bool LoadSave_InSaveArea(const char* name);

// Whole files. Reads give a new memory-manager block of length + 1 bytes (the last one zero)
// or null; the length goes to *outLength.
char* LoadSave_ReadWholeFile(const char* path, int* outLength);
char* LoadSave_ReadBundleFile(const char* name, int* outLength);
char* LoadSave_ReadSaveFile(const char* name, int* outLength);
// Creates the parent folders, then writes the bytes into a new side file of a unique name in
// the same folder, syncs it and renames it over the target. False, with a console line, when
// the file cannot be written; the old file then stays as it was.
bool LoadSave_WriteSaveFile(const char* name, const void* data, int length);
// The same replacement of a whole file at a path already resolved into the save area (no
// resolution of its own): a link at the path is replaced, never written through.
bool LoadSave_ReplaceFile(const char* path, const void* data, int length);

// A new file written beside a target already resolved into the save area, renamed over it only
// once whole and on the disk, so the old file stays as it was until then. The side file has a
// name nobody else holds in the target's own folder (made with O_EXCL and O_NOFOLLOW: a link
// or a file already there is stepped around, never opened). Not committed, it is removed when
// it goes. Open and Commit on the thread that owns it; Write and Finish from one thread at a
// time (a worker may carry it between them).
class SaveAreaSideFile {
public:
    SaveAreaSideFile() = default;
    ~SaveAreaSideFile() { Discard(); }
    SaveAreaSideFile(const SaveAreaSideFile&) = delete;
    SaveAreaSideFile& operator=(const SaveAreaSideFile&) = delete;

    // Makes the side file for `target`; false, with the reason kept, when it cannot be made.
    bool Open(const char* target);
    // Every byte written, or false with the reason kept (a full disk, a file size limit).
    bool Write(const void* data, size_t length);
    // Synced to the disk and closed; false with the reason kept.
    bool Finish();
    // A finished side file renamed over the target (a link at the target is replaced, never
    // written through) and the folder synced; false, with the reason kept, when it cannot be.
    bool Commit();
    // Closed and removed, unless committed.
    void Discard();
    const std::string& Target() const { return target_; }
    // The system's text for what went wrong; empty while nothing did.
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    bool finished_ = false;
    std::string target_, path_, error_;
};

bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_BundleFileExists(const char* name);
bool LoadSave_FileExists(const char* path);  // no resolution
bool LoadSave_DeleteSaveFile(const char* name);
int64_t LoadSave_GetFileSize(const char* path);  // -1 when it cannot be had
int64_t LoadSave_SaveFileSize(const char* name);
int64_t LoadSave_BundleFileSize(const char* name);
// Creates the folder chain above the path (cut at its last separator); nothing without one.
bool File_CreateParentDirectories(const char* path);

// Routes the core's whole-file access (INI and CSV files) through the resolvers.
void LoadSave_InstallSupportAccess();
