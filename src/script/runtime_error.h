// Runtime errors: the one report function, the script exception that carries a report
// through native code, the error stream console reports are assembled in, the error form
// (shown through a dialog provider) and the process-wide error state.
// Invariant: a report either throws a TWPWLException or, with reports suppressed, sets the
// error-pending flag and returns 0 so the caller can return its stated default; only an
// exception that no script catches reaches the error form.
// Threads: main thread only (the flags are plain process-wide bytes).
#pragma once

#include <exception>
#include <string>

#include "core/console.h"
#include "script/value.h"

class TWObjectBase;
struct VMExecState;

// The script exception. As a native object it is one value: a struct of class
// "TWPWLException" with "message", "longMessage", "script", "line" and "stacktrace", or any
// value a script threw. `message` keeps the short text for native readers.
struct TWPWLException : public std::exception {
    RValue value;
    char message[1024];
    // The struct from a message alone (long message = message, script "unknown", line -1).
    explicit TWPWLException(const char* text);
    // The full struct; each stack line is copied (the caller keeps its texts).
    TWPWLException(TWObjectBase* self, TWObjectBase* other, const char* text, const char* longMessage,
                   const char* script, int line, const char* const* stackLines, int lineCount);
    // Wraps a thrown value.
    explicit TWPWLException(const RValue* thrown);
    TWPWLException(const TWPWLException& other);
    TWPWLException& operator=(const TWPWLException& other);
    ~TWPWLException() override;
    const char* what() const noexcept override { return message; }
};

// Builds the "TWPWLException" struct value (out must hold nothing needing release).
// Forgets the shared prototype of exception structs (after every object has been freed).
void TWPWLException_ForgetPrototype();
void TWPWLException_MakeStruct(RValue* out, const char* text, const char* longMessage, const char* script, int line,
                               const char* const* stackLines, int lineCount);
// True for a struct of class "TWPWLException"; the member readers answer "" when absent.
bool TWPWLException_IsStruct(const RValue* v);
std::string TWPWLException_Member(const RValue* v, const char* name);

// ---- error state ------------------------------------------------------------------------------
extern bool g_CodeErrorsSuppressed;
extern bool g_CodeErrorPending;
extern bool g_CodeInErrorState;
extern bool g_CodeErrorOccurred;
extern std::string g_CodeLastErrorText;
extern bool g_CodeErrorsFatal;
// Set and cleared by debug_event: whether the error form breaks into a debugger, and
// whether the virtual machine ignores references to things that are gone.
extern bool g_CodeBreakOnError;
extern bool g_CodeIgnoreBadRefs;  // option flag: every shown error ends the game

// The event being run, set by the event dispatcher; the report names it.
struct CodeErrorContext {
    int eventType = 0;       // -2 room creation code, 100000 time line, -1 shader compilation
    int eventSubType = 0;    // or the time-line step
    int actionIndex = 0;
    int objectIndex = -1;    // or the time line
    int room = -1;
    bool pixelStage = false;
    const char* shaderName = "";
};
extern CodeErrorContext g_CodeErrorContext;

// Names the report asks the game world for; null entries give "<undefined>".
struct CodeErrorNames {
    const char* (*eventName)(int type, int subType) = nullptr;
    const char* (*objectName)(int index) = nullptr;
    const char* (*roomName)(int index) = nullptr;
    const char* (*timeLineName)(int index) = nullptr;
    void (*clearInput)() = nullptr;      // keyboard and mouse state after a shown error
    void (*requestGameEnd)() = nullptr;  // pending room -400 and the quit message
};
extern CodeErrorNames g_CodeErrorNames;

// printf-style; throws TWPWLException unless reports are suppressed, then returns 0.
int Code_RuntimeError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A report that does not unwind: for what the Parts say never ends the game (a thrown value
// nobody catches). The text is written as it stands on the error console and becomes
// "error_last" (cut to 1,023 bytes as every report); with reports suppressed only the
// error-pending flag is set.
void Code_ReportAndGoOn(const std::string& text);
// An instruction's error: raises a catchable runtime error, or, with reports suppressed, ends
// the running unit of `st` (pc := length, marked aborted) and returns.
void VM_Error(VMExecState* st, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Builds the report around `text` and throws it.
[[noreturn]] void Code_RaiseError(const char* text, int flag, int showNow);
// Shows an error outside script execution (the uncaught path).
void Code_ShowError(const char* text, bool fatal);
void Code_DebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Suppresses reports for the life of the object (restores the previous state).
class CodeErrorSuppressor {
public:
    CodeErrorSuppressor() : m_previous(g_CodeErrorsSuppressed) { g_CodeErrorsSuppressed = true; }
    ~CodeErrorSuppressor() { g_CodeErrorsSuppressed = m_previous; }
    CodeErrorSuppressor(const CodeErrorSuppressor&) = delete;
    CodeErrorSuppressor& operator=(const CodeErrorSuppressor&) = delete;

private:
    bool m_previous;
};

// ---- the error text stream ---------------------------------------------------------------------
struct TErrStreamConsole : tagIConsole {
    TErrStreamConsole();
    ~TErrStreamConsole() override;
    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    const char* Text() const { return text; }
    void Clear();

    char* text;
    int capacity;
    int length;
};

// ---- the error form -------------------------------------------------------------------------------
// Shows the error form. The application shell installs a message-box implementation when a
// display exists; tests install a scripted one.
class IErrorDialogProvider {
public:
    virtual ~IErrorDialogProvider() = default;
    // 1 when Abort was chosen, 0 for Ignore.
    virtual int ShowErrorForm(const char* text, bool showIgnore) = 0;
    virtual void ShowMessageBox(const char* caption, const char* text) = 0;
};
// The current provider (never null: a provider that shows nothing and answers Abort).
IErrorDialogProvider* Code_GetErrorDialogProvider();
void Code_SetErrorDialogProvider(IErrorDialogProvider* provider);  // null: the silent one

// The laid-out form text of the last error shown.
extern std::string g_ErrorFormText;
// Lays out `text` for the form ("\r\n" line ends, tabs as seven spaces, underscore rule)
// and shows it; true when Abort was chosen.
bool Code_FormatErrorForm(const char* text, bool showIgnore);
std::string Code_LayoutErrorText(const char* text);
