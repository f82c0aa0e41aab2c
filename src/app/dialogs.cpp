/*
 * Shows dialogs in two ways over one installed provider. The modal calls poll their dialog in a
 * loop while pumping messages and return the answer directly. The asynchronous calls queue a
 * record paired with a request, and the pump's poll later takes the answer and marks the request
 * finished. The builder given to that request then turns the record into an event map, frees the
 * record and opens the next dialog. Both ways write to the same result buffer, so its text belongs
 * to whichever dialog touched it last.
 */
#include "app/dialogs.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "app/frame_timer.h"
#include "app/services.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "platform/dialog_provider.h"

namespace {

constexpr int kModeAsync = 3;
constexpr int kModalPollMilliseconds = 10;

struct DialogRecord {
    DialogRecord* next = nullptr;  // towards older requests
    int requestId = 0;
    DialogKind kind = DialogKind::Message;
    std::string caption;
    std::string prompt;       // prompt or message; the user default for a login
    std::string defaultText;  // input query: the default; login: the password default
    std::string password;     // the login's answer, wiped after delivery
    // Null once the builder has run, which tells RemoveRecord that the request is no longer its to
    // remove.
    HTTP_REQ_CONTEXT* request = nullptr;  // on the request list until delivered
    std::string answer;       // the text answer (the user name of a login)
    // 1 or 0 for OK or Cancel, except for a login, where it is a length.
    int status = 0;
};

struct DialogState {
    DialogRecord* queue = nullptr;  // newest first
    std::string caption;
    std::string prompt;
    int mode = 0;
    int openRequest = -1;  // request ids start at 0
    // Stays 0 while a request is being opened; Dialogs_Poll does nothing until a real handle is
    // here.
    int openHandle = 0;
    DialogKind openKind = DialogKind::Message;
    char result[kDialogBufferBytes] = {};
    // Holds the password default while a login is open.
    char second[kDialogBufferBytes] = {};
};
DialogState g_state;

// The loop runs over size(), so the text may only be cleared after the bytes are overwritten.
void Wipe(std::string& secret) {
    // Through a volatile pointer so the stores are not dropped as dead.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

void WipeBuffer(char* buffer) {
    volatile char* p = buffer;
    for (size_t i = 0; i < kDialogBufferBytes; ++i) p[i] = 0;
}

// The character limit is switched off here; only the byte limit counts, leaving at most 8193 bytes
// of text plus the terminator.
void CopyToBuffer(char* buffer, const std::string& text) {
    std::string bounded = Dialog_BoundText(text, static_cast<size_t>(-1), kDialogBufferBytes);
    std::memcpy(buffer, bounded.data(), bounded.size());
    buffer[bounded.size()] = '\0';
}

// Holds the main loop's other work (the pump) while a modal dialog is open.
bool RunModal(const DialogRequest& request, DialogAnswer* answer) {
    // Headless runs and a provider that returns handle 0 both give false without touching the
    // answer, which callers treat like Cancel.
    if (g_CommandLine.headless) return false;
    IDialogProvider* provider = DialogProvider_Get();
    const int handle = provider->Begin(request);
    if (handle == 0) return false;
    while (!provider->Poll(handle, answer)) {
        ProcessMessages();
        Thread_Sleep(kModalPollMilliseconds);
    }
    return true;
}

// Queue pushes at the head, so the oldest record is the tail; an empty queue gives null.
DialogRecord* Oldest() {
    DialogRecord* r = g_state.queue;
    while (r && r->next) r = r->next;
    return r;
}

DialogRecord* FindRecord(int requestId) {
    for (DialogRecord* r = g_state.queue; r; r = r->next)
        if (r->requestId == requestId) return r;
    return nullptr;
}

void RemoveRecord(int requestId) {
    // Walking the links rather than the records lets the head and a middle record be unlinked by
    // the same assignment.
    for (DialogRecord** link = &g_state.queue; *link; link = &(*link)->next) {
        if ((*link)->requestId == requestId) {
            DialogRecord* dead = *link;
            *link = dead->next;
            // A request still attached here was never delivered, so it has to leave the request
            // list before its record disappears.
            if (dead->request) HTTP_RemoveContext(dead->request);
            Wipe(dead->password);
            delete dead;
            return;
        }
    }
}

// The answer is kept with the dialog's record; the request is finished under the list's
// lock so the consumer sees either the whole answer or none of it. The request carries the
// status and the data sizes of the answer.
void Complete(int requestId, int status, const std::string& text, size_t dataSize, size_t dataLength) {
    HTTP_LockMutex();
    if (DialogRecord* record = FindRecord(requestId)) {
        record->answer = text;
        record->status = status;
        if (HTTP_REQ_CONTEXT* request = record->request) {
            request->httpStatus = status;
            request->size = static_cast<int>(dataSize);
            request->received = static_cast<int>(dataLength);
            // Set after the answer, status and sizes, as this state is what marks the request as
            // finished.
            request->state = kAsyncStateFinished;
        }
    }
    HTTP_UnlockMutex();
}

void Complete(int requestId, int status, const std::string& text) {
    // Both sizes count the terminator: "OK" gives 3 and an empty answer gives 1.
    Complete(requestId, status, text, text.size() + 1, text.size() + 1);
}

// The login keeps user and password apart; sizes are those of "user#password", and the
// status is the length of "user#" (0 without a user name).
void CompleteLogin(int requestId, const std::string& user, const std::string& password) {
    // For user "ann" and password "xy" the status is 4, the size 3 + 1 + 2 + 1 = 7 and the length
    // 3.
    Complete(requestId, static_cast<int>(user.empty() ? 0 : user.size() + 1), user,
             user.size() + 1 + password.size() + 1, user.size());
}

void ShowOldest();

// Closes the open dialog with its answer (or a cancelled one).
void Finish(const DialogAnswer& answer) {
    const int id = g_state.openRequest;
    DialogRecord* record = FindRecord(id);
    // The dialog counts as closed from here, but its record stays queued until Deliver, which
    // keeps the next dialog from opening early.
    g_state.openRequest = -1;
    g_state.openHandle = 0;
    switch (g_state.openKind) {
        case DialogKind::InputQuery: {
            std::string text = answer.ok ? Dialog_BoundText(answer.text, kDialogEditChars, kDialogBufferBytes) : "";
            CopyToBuffer(g_state.result, text);
            // The status tells an empty text confirmed with OK (1) from a cancelled query (0).
            Complete(id, answer.ok ? 1 : 0, text);
            break;
        }
        case DialogKind::Question:
            CopyToBuffer(g_state.result, answer.ok ? "1" : "");
            Complete(id, answer.ok ? 1 : 0, g_state.result);
            g_DebugConsole->Output(answer.ok ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
            break;
        case DialogKind::Message:
            CopyToBuffer(g_state.result, answer.ok ? "OK" : "");
            Complete(id, answer.ok ? 1 : 0, g_state.result);
            break;
        case DialogKind::Login: {
            std::string user = answer.ok ? Dialog_BoundText(answer.text, kDialogEditChars, kDialogBufferBytes) : "";
            std::string password;
            if (answer.ok) password = Dialog_BoundText(answer.password, kDialogEditChars, kDialogBufferBytes);
            // Must be stored before CompleteLogin, because the builder reads it from the record
            // once the request is finished.
            if (record) record->password = password;
            // ShowOldest put the login's defaults into both buffers, so both are emptied and
            // neither the user name nor the password stays behind.
            g_state.result[0] = '\0';
            WipeBuffer(g_state.second);
            CompleteLogin(id, user, password);
            Wipe(password);
            break;
        }
    }
}

void ShowOldest() {
    DialogRecord* r = Oldest();
    if (!r || g_state.openRequest >= 0) return;
    g_state.caption = r->caption;
    g_state.prompt = r->prompt;
    // Claimed before the message pump below can run: a nested call then returns at the check above
    // instead of opening a second dialog.
    g_state.openRequest = r->requestId;
    g_state.openKind = r->kind;
    g_state.mode = kModeAsync;
    DialogRequest request;
    request.kind = r->kind;
    request.caption = r->caption;
    request.prompt = r->prompt;
    request.defaultText = r->defaultText;
    if (r->kind == DialogKind::InputQuery) CopyToBuffer(g_state.result, r->defaultText);
    if (r->kind == DialogKind::Login) {
        CopyToBuffer(g_state.result, r->prompt);
        CopyToBuffer(g_state.second, r->defaultText);
    }
    // The question waits for the window to catch up first.
    if (r->kind == DialogKind::Question) ProcessMessages();
    g_state.openHandle = g_CommandLine.headless ? 0 : DialogProvider_Get()->Begin(request);
    // A dialog that cannot open is answered as cancelled at once, so its request still finishes
    // and the queue keeps moving.
    if (g_state.openHandle == 0) Finish(DialogAnswer{});
}

int Deliver(HTTP_REQ_CONTEXT* request, int* mapIndex, bool withText, bool login) {
    const int id = request->id;
    DialogRecord* record = FindRecord(id);
    const char* answer = record ? record->answer.c_str() : "";
    const double status = record ? record->status : 0;
    if (login) {
        const char* password = record ? record->password.c_str() : "";
        // The pairs point into the record's strings, so the map has to be created before
        // RemoveRecord frees them.
        DsMapPair pairs[] = {{"id", static_cast<double>(id), nullptr},
                           {"username", 0, answer},
                           {"password", 0, password},
                           {"status", status, nullptr}};
        *mapIndex = DsMap_CreateFromPairs(pairs, 4);
    } else if (withText) {
        DsMapPair pairs[] = {{"id", static_cast<double>(id), nullptr},
                           {"result", 0, answer},
                           {"value", Dialog_LeadingNumber(answer), nullptr},
                           {"status", status, nullptr}};
        *mapIndex = DsMap_CreateFromPairs(pairs, 4);
    } else {
        DsMapPair pairs[] = {{"id", static_cast<double>(id), nullptr},
                           {"status", status, nullptr}};
        *mapIndex = DsMap_CreateFromPairs(pairs, 2);
    }
    // The consumer has unlinked the request and deletes it after the event.
    if (record) record->request = nullptr;
    RemoveRecord(id);
    // Only now is the answered record gone, so the oldest one left is a dialog not yet shown.
    ShowOldest();
    return kDialogEventSubtype;
}

int InputAnswer(HTTP_REQ_CONTEXT* r, void*, int* map) { return Deliver(r, map, true, false); }
int LoginAnswer(HTTP_REQ_CONTEXT* r, void*, int* map) { return Deliver(r, map, false, true); }
int StatusAnswer(HTTP_REQ_CONTEXT* r, void*, int* map) { return Deliver(r, map, false, false); }

int Queue(DialogKind kind, AsyncProcessFn builder, const char* caption, const char* prompt, const char* def) {
    auto* record = new DialogRecord;
    record->kind = kind;
    record->caption = caption ? caption : "";
    record->prompt = prompt ? prompt : "";
    record->defaultText = def ? def : "";
    record->request = new DIALOG_REQ_CONTEXT(builder, nullptr, nullptr);
    record->requestId = record->request->id;
    const bool wasEmpty = g_state.queue == nullptr;
    record->next = g_state.queue;
    g_state.queue = record;
    // With older records waiting, Deliver opens this one in its turn. Calling ShowOldest
    // regardless could reopen a dialog that is answered but not yet delivered.
    if (wasEmpty) ShowOldest();
    return record->requestId;
}

}  // namespace

std::string Dialog_BoundText(const std::string& text, size_t maxChars, size_t maxBytes) {
    if (maxBytes == 0) return {};
    size_t chars = 0, end = 0;
    while (end < text.size() && chars < maxChars) {
        size_t next = end + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        // One byte is kept for the terminator. With maxBytes 3, "aé" needs three bytes of text, so
        // the two-byte "é" is dropped whole and "a" is returned.
        if (next > maxBytes - 1) break;
        end = next;
        ++chars;
    }
    return text.substr(0, end);
}

double Dialog_LeadingNumber(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    // Rejects a text without any digit, such as "", "-", "." or "-.", while ".5" and "5." pass.
    if (p == digits || (p == digits + 1 && *digits == '.')) return 0;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        // An exponent counts only when a digit follows: "2e3x" gives 2000, but "2e+" gives 2.
        if (std::isdigit(static_cast<unsigned char>(*e))) {
            while (std::isdigit(static_cast<unsigned char>(*e))) ++e;
            p = e;
        }
    }
    // strtod reads exactly the prefix checked above (no hex, no "inf" or "nan").
    std::string number(start, p);
    return std::strtod(number.c_str(), nullptr);
}

bool Dialog_InputQuery(const char* caption, const char* prompt, const char* defaultText, char** outText) {
    CopyToBuffer(g_state.result, defaultText ? defaultText : "");
    DialogRequest request;
    request.kind = DialogKind::InputQuery;
    request.caption = caption ? caption : "";
    request.prompt = prompt ? prompt : "";
    // Taken from the buffer, so the provider gets the default already cut to the buffer's size.
    request.defaultText = g_state.result;
    DialogAnswer answer;
    if (!RunModal(request, &answer) || !answer.ok) {
        // Cancel clears the default that was placed there and leaves *outText as it was.
        g_state.result[0] = '\0';
        return false;
    }
    CopyToBuffer(g_state.result, Dialog_BoundText(answer.text, kDialogEditChars, kDialogBufferBytes));
    if (outText) {
        // The old text is freed, so *outText must hold a pointer this memory manager may free, not
        // an uninitialised one.
        MemoryManager::Free(*outText);
        *outText = tw_strdup(g_state.result);
    }
    return true;
}

bool Dialog_Question(const char* caption, const char* prompt) {
    DialogRequest request;
    request.kind = DialogKind::Question;
    request.caption = caption ? caption : "";
    request.prompt = prompt ? prompt : "";
    DialogAnswer answer;
    const bool yes = RunModal(request, &answer) && answer.ok;
    CopyToBuffer(g_state.result, yes ? "1" : "");
    g_DebugConsole->Output(yes ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
    return yes;
}

int Dialog_InputQueryAsync(const char* caption, const char* prompt, const char* defaultText) {
    return Queue(DialogKind::InputQuery, InputAnswer, caption, prompt, defaultText);
}

int Dialog_LoginAsync(const char* userDefault, const char* passwordDefault) {
    // The user default travels in the prompt field and the password default in the default text,
    // as the record has no fields of their own for them.
    return Queue(DialogKind::Login, LoginAnswer, "Login", userDefault, passwordDefault);
}

int Dialog_QuestionAsync(const char* caption, const char* prompt) {
    // Shares the input query's builder: yes arrives as result "1" with value 1, no as an empty
    // result with value 0.
    return Queue(DialogKind::Question, InputAnswer, caption, prompt, nullptr);
}

int Dialog_MessageAsync(const char* caption, const char* message) {
    // Its builder reports only the id and the status, so the "OK" text does not reach the map.
    return Queue(DialogKind::Message, StatusAnswer, caption, message, nullptr);
}

void Dialogs_Poll() {
    if (g_state.openRequest < 0 || g_state.openHandle == 0) return;
    DialogAnswer answer;
    if (!DialogProvider_Get()->Poll(g_state.openHandle, &answer)) return;
    Finish(answer);
    // Finish has copied the password into the record by now, so this local copy can be wiped.
    Wipe(answer.password);
}

int Dialogs_OpenRequest() { return g_state.openRequest; }

int Dialogs_QueueLength() {
    int n = 0;
    for (DialogRecord* r = g_state.queue; r; r = r->next) ++n;
    return n;
}

const char* Dialogs_ResultBuffer() { return g_state.result; }

void Dialogs_Reset() {
    // The provider's dialog is aborted first, while its handle is still known; no answer is
    // delivered for it.
    if (g_state.openHandle) DialogProvider_Get()->Abort(g_state.openHandle);
    while (g_state.queue) RemoveRecord(g_state.queue->requestId);
    WipeBuffer(g_state.second);
    g_state.caption.clear();
    g_state.prompt.clear();
    g_state.mode = 0;
    g_state.openRequest = -1;
    g_state.openHandle = 0;
    g_state.result[0] = '\0';
}
