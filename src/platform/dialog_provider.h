// Dialog providers: who shows the engine's questions, input queries, logins, messages and
// the file chooser, behind one interface.
// Owns: the installed provider (the system provider by default; headless runs install the
// cancelling one; tests install a scripted one).
// Invariant: Poll answers every dialog that Begin opened exactly once (then its handle is
// spent); a dialog that cannot be shown is refused at Begin, never left open.
// Threads: main thread only.
//
// The system provider supports: messages and questions through the platform's message boxes;
// input queries, logins and the file chooser through zenity when it is on the PATH (started
// from an argument vector, never through a shell, and polled so that an open dialog never
// blocks the frame loop; the file chooser alone blocks, as a modal chooser does). Without
// zenity those answer "cancelled". Not supported: default values in the login dialog
// (zenity's forms have none), dialogs owned by the game window.
#pragma once

#include <memory>
#include <string>
#include <vector>

enum class DialogKind { InputQuery = 0, Question = 1, Message = 2, Login = 3 };

struct DialogRequest {
    DialogKind kind = DialogKind::Message;
    std::string caption;
    std::string prompt;           // the prompt, question or message; the user default for a login
    std::string defaultText;      // input query: the edit's text; login: the password default
};

// One choice of a file dialog's type list: its description and its name patterns.
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};

// A file dialog: open (the file must exist) or save, the type list, the name it starts with
// and the folder it starts in.
struct FileDialogRequest {
    bool save = false;
    std::vector<FileFilter> filters;
    std::string fileName;
    std::string folder;
    std::string title;  // "" for the chooser's own
};

// The type list of a file dialog from its text form: description and patterns alternate,
// separated by '|', and the patterns of one choice by ';' ("Text|*.txt;*.md|All|*.*").
// A choice without patterns is dropped, and so is a last description with nothing after it.
std::vector<FileFilter> DialogProvider_ParseFileFilter(const std::string& text);

struct DialogAnswer {
    bool ok = false;        // OK or Yes; false for Cancel, No and dialogs that could not show
    std::string text;       // input query: the text; login: the user name
    std::string password;   // login only
};

class IDialogProvider {
public:
    virtual ~IDialogProvider() = default;
    virtual const char* Name() const = 0;
    // Opens a dialog and returns its handle (1 or more); 0 when it cannot be shown: the
    // caller then takes a cancelled answer.
    virtual int Begin(const DialogRequest& request) = 0;
    // True once dialog `handle` was answered; the answer goes to `out` and the dialog closes.
    virtual bool Poll(int handle, DialogAnswer* out) = 0;
    // Closes an open dialog without an answer.
    virtual void Abort(int handle) = 0;
    // A blocking file chooser; "" when cancelled or unavailable.
    virtual std::string ChooseFile(const FileDialogRequest& request) = 0;
};

IDialogProvider* DialogProvider_Get();
void DialogProvider_Install(std::unique_ptr<IDialogProvider> provider);  // null: the system one

std::unique_ptr<IDialogProvider> DialogProvider_CreateSystem();
// Answers every dialog as cancelled and shows nothing ("-headless").
std::unique_ptr<IDialogProvider> DialogProvider_CreateCancelling();

// The zenity program found on the PATH, or "" (the system provider's input dialogs need it).
std::string DialogProvider_FindZenity();
