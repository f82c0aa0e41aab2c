// Modal and asynchronous dialogs: input queries, questions, messages and logins shown through
// the dialog provider, the queue of asynchronous dialogs and their answer records.
// Owns: the dialog queue (newest at the head, the oldest shown), the shared dialog state
// (caption, prompt, mode, the open request and its provider handle, the result buffer and the
// password buffer) and the answer builders.
// Invariant: at most one asynchronous dialog is open, and it is the oldest queued; the next
// is shown only after the answer of the one before has been delivered. Texts copied into the
// fixed buffers are cut at a UTF-8 character boundary and always terminated. A password is
// wiped as soon as its answer has been delivered.
// Threads: main thread only; completion finishes the request under "HttpMutex".
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kDialogBufferBytes = 8194;
// The longest text an edit field gives back, in characters.
constexpr size_t kDialogEditChars = 4097;
// The asynchronous event subtype of dialog answers.
constexpr int kDialogEventSubtype = 63;

// Modal. The input query stores a new copy of the answer in *outText (freeing the old one)
// and answers true for OK; false for Cancel or when no dialog can be shown.
bool Dialog_InputQuery(const char* caption, const char* prompt, const char* defaultText, char** outText);
bool Dialog_Question(const char* caption, const char* prompt);

// Asynchronous: each returns the new request's id; the answer arrives as an asynchronous
// event (subtype 63) whose map the answer builder makes.
int Dialog_InputQueryAsync(const char* caption, const char* prompt, const char* defaultText);
int Dialog_LoginAsync(const char* userDefault, const char* passwordDefault);
int Dialog_QuestionAsync(const char* caption, const char* prompt);
int Dialog_MessageAsync(const char* caption, const char* message);

// Called by the message pump: takes the answer of the open asynchronous dialog, if any.
void Dialogs_Poll();

// The id of the request whose dialog is open, or -1.
int Dialogs_OpenRequest();
int Dialogs_QueueLength();
// The result buffer's text (what the last answered dialog left there).
const char* Dialogs_ResultBuffer();
// Frees the queue and the shared state (tests and the end of the process).
void Dialogs_Reset();

// `text` cut to at most maxChars characters and maxBytes - 1 bytes, never inside a UTF-8
// sequence.
std::string Dialog_BoundText(const std::string& text, size_t maxChars, size_t maxBytes);
// The leading number of a text ("12abc" is 12); 0 when it does not start with one.
double Dialog_LeadingNumber(const char* text);
