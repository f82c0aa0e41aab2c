// The shell's side of the error form: the provider the runtime errors show their form and
// their message boxes through, over the platform's message boxes.
// Owns: the one provider object.
// Invariant: with "-headless" no provider that shows anything is installed, so no dialog
// or message box of the error path can appear.
// Threads: main thread only.
#pragma once

class IErrorDialogProvider;

// The platform provider: before the form, the message queue is emptied twice, 100 ms apart,
// so the window has drawn its last frame; then the form runs modally.
IErrorDialogProvider* ErrorDialog_Platform();
// Installs the platform provider, or with `headless` the silent one.
void ErrorDialog_Install(bool headless);
