// The error form over the platform's message boxes: the report of an uncaught script error
// with the choices Abort, Ignore (when offered), Copy and Clear.
// Owns: nothing; the text shown lives for one call.
// Invariant: the answer is 1 (Abort) or 0 (Ignore). Copy and Clear show the form again; a
// form that cannot be shown, or is closed without a choice, answers Abort, so the game never
// carries on past an error that nobody saw.
// Threads: main thread only (message boxes belong to it).
#pragma once

class IPlatform;

// Caption of the form.
inline constexpr const char* kErrorFormCaption = "Code Error";

// Shows `text`; Copy puts the text (when there still is one) on the clipboard, Clear forgets
// it and shows a single space instead.
int ErrorForm_Show(IPlatform* platform, const char* text, bool showIgnore);
