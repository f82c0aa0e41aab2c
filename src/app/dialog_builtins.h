// The message and dialog built-ins of the "Interaction.." family: message boxes, questions,
// text and number input, logins, errors raised by the game, and the file choosers, over the
// dialogs of dialogs.h and the installed dialog provider.
// Owns: the dialog caption (the title of every dialog these built-ins open).
// Invariant: every modal dialog runs with the debugger thread serving the link while a
// debugger is connected, and the thread is stopped again however the dialog ends; a path
// the player chose is added to the sandbox's lists only when a file dialog answered with it.
// Threads: main thread only.
#pragma once

inline constexpr const char* kDefaultDialogCaption = "Made with Pipwright: Studio";

// The window caption replaces the default that registration sets.
void Interaction_SetDialogCaption(const char* utf8);
const char* Interaction_DialogCaption();

// Registers, in the family's order: the messages, questions, "show_error", "show_info" and
// "load_info" (this also resets the dialog caption to its default).
void Interaction_RegisterMessageBuiltins();
// Registers the text, number and login input dialogs and the four file choosers.
void Interaction_RegisterInputDialogBuiltins();
