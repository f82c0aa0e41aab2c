// Consoles: the engine's printf-style log channels.
// Owns: the console classes, the three global console pointers, the output switches
// ("-output", "-debugoutput", "-outputdebugstring") and the fatal message box hook.
// Invariant: the three global pointers are never null; callers end each message with "\n"
// themselves and a console adds nothing.
// Threads: any thread may write; consoles hold no lock, so lines written at the same moment
// may interleave. The output switches are set at start-up (command line) before threads run.
#pragma once

#include <string>

struct tagIConsole {
    virtual ~tagIConsole() = default;
    virtual bool Query(int, int) { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

struct DummyConsole : tagIConsole {
    void Output(const char*, ...) override {}
};

struct TConsole : tagIConsole {
    constexpr explicit TConsole(bool debugFileFlag = false) : debugFile(debugFileFlag) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    int zero = 0;
    bool debugFile;
};

extern tagIConsole* g_LogConsole;    // start-up log: silent unless "-debugoutput" is given
extern tagIConsole* g_ErrorConsole;  // errors and warnings (debug-file flag set)
extern tagIConsole* g_DebugConsole;  // debug and information lines

// Set from the header chunk: games with layers get CR LF folded to LF on standard output
// and never print past the 4,095-byte cut.
extern bool g_LayersMode;

// Output targets. An empty name means none.
void Console_SetOutputFile(const std::string& path);       // "-output"
void Console_SetDebugOutputFile(const std::string& path);  // "-debugoutput": also wakes the start-up log
void Console_SetOutputDebugString(bool on);                // "-outputdebugstring", "OutputDebugOn/Off"
bool Console_OutputDebugString();
// Back to the state at process start: no files, start-up log silent.
void Console_ResetOutputs();

// The debugger link forwards console text while it is connected; null when it is not.
using ConsoleForwardFn = void (*)(const char* text);
void Console_SetForward(ConsoleForwardFn fn);

// The fatal message box. The platform layer installs the real dialog; without one (headless),
// or when the dialog answers -1 because it could not be shown (no display), the text goes to
// standard error. Returns the dialog's result.
using ShowMessageFn = int (*)(const char* text, const char* caption);
void Console_SetMessageBoxHook(ShowMessageFn fn);
void Console_SetMessageCaption(const std::string& caption);
int Common_ShowMessage(const char* text);

// Error hook of the skeleton-animation runtime: counts errors and keeps the last one.
void Console_SkeletonError(const char* text);
int Console_SkeletonErrorCount();
// Replaces the kept last error text (the framed load line copies itself there) without counting.
void Console_SetSkeletonErrorText(const char* text);
// The kept last error text.
std::string Console_SkeletonErrorText();
// The report shown after loading when errors were counted; empty when there were none.
std::string Console_SkeletonErrorReport();
