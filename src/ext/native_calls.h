// Native library binding and calls: the table of bound native functions, the confined
// resolution of library names, the typed calls over libffi, the pre-graphics hook's one-shot
// call, and the hold of errors raised while a library's frames are on the stack.
// Owns: the DLLFunction records (index = position; never removed, never reused for another
// symbol), the libraries they loaded (unloaded only by DLL_Free), the installed game-folder
// getter and the held error.
// Invariant: a library is only ever loaded from a file inside the game folder (after symbolic
// links are followed) or by a bare name through the system's search; every record whose
// entry is set has a prepared call interface matching its declared kinds.
// Threads: main thread only, except the held-error entry points (Native_HoldCurrentError,
// Native_HoldErrorText), which any thread a library runs may call.
#pragma once

#include <string>

#include <ffi.h>

#include "script/builtin_edge.h"

struct RValue;
class CInstance;

struct DLLFunction {
    std::string path;  // the resolved path (or bare name) the library was loaded under
    void* module = nullptr;
    std::string symbol;
    void* entry = nullptr;
    int form = 0;  // 0 plain name, 1 "_name@bytes", 2 the engine's native shape
    int argc = 0;
    bool argIsText[17] = {};
    bool resultIsText = false;
    bool cifReady = false;
    ffi_cif cif{};
    ffi_type* types[16] = {};
};

// Where libraries may come from: the game folder (absolute or relative, ending in '/').
using NativeFolderFn = const char* (*)();
void Native_SetGameFolder(NativeFolderFn gameFolder);

// How a library name resolves: a file in the game folder (path: canonical absolute path),
// a bare name for the system's search (path: the name), or refused.
enum class LibraryPlace { GameFolder, Search, Refused };
LibraryPlace Native_ResolveLibrary(const char* name, std::string* path);

int DLL_Define(const char* library, const char* symbol, int callForm, int argc, const bool* argIsText,
               bool resultIsText);
void DLL_Call(CInstance* self, CInstance* other, int index, int argc, RValue* args, RValue* result);
void DLL_Free(const char* path);
int DLL_LoadAndCall(const char* library, const char* symbol, const char* argument);
const DLLFunction* DLL_GetFunction(int index);
int DLL_Count();
// Every record dropped and every library unloaded (tests).
void DLL_Reset();

// The engine callbacks handed to a "RegisterCallbacks" export, in order.
struct NativeCallbacks {
    void* postEvent;
    void* mapFromPairs;
    void* mapAddReal;
    void* mapAddString;
};
void Native_SetCallbacks(const NativeCallbacks& callbacks);

// Marks the main thread as inside a library call for its lifetime; on leaving, an error held
// meanwhile is raised (a script exception thrown on, a held text reported as a runtime error).
class NativeCallScope {
public:
    NativeCallScope();
    ~NativeCallScope() noexcept(false);
    NativeCallScope(const NativeCallScope&) = delete;
    NativeCallScope& operator=(const NativeCallScope&) = delete;

private:
    bool m_main;
    // A library's C frames are no built-in's: a stop must never be thrown through them.
    ScriptRunBarrier m_barrier;
};
// True while the main thread is inside a library call.
bool Native_InCall();
// From inside a catch block: holds the exception (main thread inside a call), else writes
// its text to the error console (other threads) or throws it on (main thread, no call).
void Native_HoldCurrentError();
// A runtime error's text raised by a library: held, logged or reported as above.
void Native_HoldErrorText(const char* text);
