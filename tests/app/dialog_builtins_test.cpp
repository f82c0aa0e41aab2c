/*
 * Calls the dialog functions by their script names and checks what the user would be shown, what
 * the script gets back and whether held input is cleared. Questions, text entry, logins and file
 * dialogs go to a scripted provider that records each request and replies from prepared answers,
 * while plain messages go to a separate hook. A modal call needs its answer stored beforehand; an
 * asynchronous one returns an id at once, and its answer arrives later as an event carrying a map.
 * The function table, dialog queue, maps and path lists are global, so each test starts and ends
 * by clearing them.
 */
#include "app/dialog_builtins.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "gfx/game_window.h"

#include "async_take.h"
#include "map_reader.h"

#include <string>
#include <utility>
#include <vector>

#include "app/dialogs.h"
#include "app/input_builtins.h"
#include "app/recording_services.h"
#include "app/scripted_dialogs.h"
#include "io/save_area.h"
#include "input_test_support.h"
#include "script/runtime_error.h"
#include "script/vm_exceptions.h"
#include "script/vm_uncaught.h"

namespace {

using namespace input_test;

// What the message-box hook was shown: (text, caption).
std::vector<std::pair<std::string, std::string>> g_messageBoxes;
// A free function cannot reach the fixture, so the record is a global that SetUp empties.
int RecordMessageBox(const char* text, const char* caption) {
    g_messageBoxes.emplace_back(text, caption);
    return 0;
}

// Combines the input state, needed to see keys and buttons being cleared, with the services the
// dialog code calls.
class DialogBuiltinsTest : public InputFixture, public ShellFixtureBase {
protected:
    // The function table is emptied after the base has been set up, so the functions registered at
    // the end start at index 0, which the registration test depends on. The provider is in place
    // before any function can ask for a dialog.
    void SetUp() override {
        InputFixture::SetUp();
        Code_Function_Free();
        ScriptedDialogs::Install(&dialogs);
        Async_FreeAll();
        DS_FreeAll();
        g_messageBoxes.clear();
        Console_SetMessageBoxHook(RecordMessageBox);
        Console_SetMessageCaption("Game Title");
        Interaction_RegisterBuiltins();
    }
    // Dialogs still queued are dropped while their provider is installed, and the base is taken
    // down last. The layers and headless flags are put back here because the tests that set them
    // leave them set, even when an assertion ends a test early.
    void TearDown() override {
        Dialogs_Reset();
        Async_FreeAll();
        DS_FreeAll();
        DialogProvider_Install(nullptr);
        Console_SetMessageBoxHook(nullptr);
        Console_SetMessageCaption("");
        PathList_Free(&g_AllowedReadPaths);
        PathList_Free(&g_AllowedWritePaths);
        Code_Function_Free();
        g_LayersMode = false;
        g_CommandLine.headless = false;
        InputFixture::TearDown();
    }

    // The result can hold a reference to a string, so a caller that receives one has to pass it to
    // RValue_Free. Real, Text and IsUndefined do this for their callers.
    RValue Call(const char* name, std::vector<Arg> args = {}) { return CallBuiltin(name, std::move(args)); }
    // A wrong kind is reported with the function's name but does not stop the test, so the number
    // returned then means nothing.
    double Real(const char* name, std::vector<Arg> args = {}) {
        RValue r = Call(name, std::move(args));
        EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_REAL)) << name;
        double d = r.val;
        RValue_Free(&r);
        return d;
    }
    // The text is copied before the value is freed, because the pointer may lead into the string
    // being released.
    std::string Text(const char* name, std::vector<Arg> args = {}) {
        RValue r = Call(name, std::move(args));
        EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_STRING)) << name;
        std::string out = RValue_StringText(&r);
        RValue_Free(&r);
        return out;
    }
    // Frees the value whatever its kind, so an unexpected string result does not leak.
    bool IsUndefined(const char* name, std::vector<Arg> args = {}) {
        RValue r = Call(name, std::move(args));
        bool undefined = RValue_Kind(&r) == VALUE_UNDEFINED;
        RValue_Free(&r);
        return undefined;
    }

    // Answers the oldest open asynchronous dialog and delivers its event's map.
    int AnswerAsync(bool ok, const std::string& text = "", const std::string& password = "") {
        // Returns the index of the event's map, or -1 when no dialog is open or the number of
        // finished events is not exactly one. The early return also keeps front() from being
        // called on an empty queue.
        EXPECT_FALSE(dialogs.open.empty());
        if (dialogs.open.empty()) return -1;
        dialogs.answers[dialogs.open.front()] = DialogAnswer{ok, text, password};
        dialogs.open.pop_front();
        // This call makes the dialog code pick up the stored answer, finish the event and open the
        // next queued dialog, so the answer has to be in place before it.
        ProcessMessages();
        std::vector<AsyncEvent> events = Async_TakeFinished();
        EXPECT_EQ(events.size(), 1u);
        if (events.size() != 1) return -1;
        EXPECT_EQ(events[0].subtype, kDialogEventSubtype);
        return events[0].mapIndex;
    }
    // Answers the next modal dialog (they take handles in showing order).
    void AnswerNextModal(bool ok, const std::string& text = "") {
        // Handles follow the count of dialogs shown, so after two dialogs the next one looks for
        // its answer under 3. Set the answer before the modal call, and let no other dialog open
        // in between.
        dialogs.answers[static_cast<int>(dialogs.shown.size()) + 1] = DialogAnswer{ok, text, ""};
    }

    // A missing key or a numeric value is reported but does not stop the test, which then goes on
    // with the empty default.
    std::string MapText(int map, const char* key) {
        MapValue v;
        EXPECT_TRUE(DsMap_Find(map, key, &v)) << key;
        EXPECT_TRUE(v.isText) << key;
        return v.text;
    }
    // The counterpart for numbers: a value stored as text is a failure even if it spells a number.
    double MapNumber(int map, const char* key) {
        MapValue v;
        EXPECT_TRUE(DsMap_Find(map, key, &v)) << key;
        EXPECT_FALSE(v.isText) << key;
        return v.number;
    }
    // Keeps the list's own order from the head, so a test can check which entry was added last.
    static std::vector<std::string> Paths(const PathNode* list) {
        std::vector<std::string> out;
        for (const PathNode* e = list; e; e = e->next) {
            EXPECT_EQ(e->prefix, 0);
            out.emplace_back(e->path);
        }
        return out;
    }

    // A key and a mouse button held and just pressed in this step.
    void HoldInput() {
        // The events only become held and pressed state once Step has run.
        IO_OnKeyDown('A', 0, false);
        IO_OnMouseButtonDown(1, 0, 0);
        Step();
        // Confirms that the input really is there; otherwise InputCleared would also succeed for a
        // dialog that cleared nothing.
        ASSERT_EQ(Real("keyboard_check", {'A'}), 1);
        ASSERT_EQ(Real("mouse_check_button_pressed", {1}), 1);
    }
    // Checks held and just-pressed state for both devices, since clearing one of them would still
    // let a script see the other.
    bool InputCleared() {
        return Real("keyboard_check", {'A'}) == 0 && Real("keyboard_check_pressed", {'A'}) == 0 &&
               Real("mouse_check_button", {1}) == 0 && Real("mouse_check_button_pressed", {1}) == 0;
    }

    // Serves as both script and record: answers by handle and file answers go in, requests and
    // open handles come out. SetUp passes its address to the provider, so it has to stay alive
    // until TearDown uninstalls it.
    ScriptedDialogState dialogs;
};

// Fixes the position of each function as well as its argument count, so inserting one in the
// middle or changing the order fails here.
TEST_F(DialogBuiltinsTest, RegisteredInTheFamilyOrderWithTheirArgumentCounts) {
    const std::pair<const char*, int> rows[] = {
        {"show_message", 1},          {"show_question", 1},         {"show_message_async", 1},
        {"show_question_async", 1},   {"show_error", 2},            {"show_info", 0},
        {"load_info", 1},             {"highscore_clear", 0},       {"highscore_add", 2},
        {"highscore_value", 1},       {"highscore_name", 1},        {"draw_highscore", 4},
        {"get_integer", 2},           {"get_integer_async", 2},
        {"get_string", 2},            {"get_string_async", 2},      {"get_login_async", 2},
        {"get_open_filename", 2},     {"get_save_filename", 2},     {"get_open_filename_ext", 4},
        {"get_save_filename_ext", 4}, {"keyboard_get_numlock", 0},
    };
    // Starting at -1 makes the first row expect index 0, and each later row the index right after
    // the one before.
    int previous = -1;
    for (const auto& [name, argc] : rows) {
        int index = -1;
        ASSERT_TRUE(Code_Function_Find(name, &index)) << name;
        EXPECT_EQ(index, previous + 1) << name;
        const CodeFunctionEntry* entry = nullptr;
        TRoutine callback = nullptr;
        int registered = -1;
        Code_Function_GetInfo(index, &entry, &callback, &registered);
        EXPECT_EQ(registered, argc) << name;
        previous = index;
    }
    // The 22 rows take indices 0 to 21. The total also covers the functions registered after them,
    // so one added or dropped there is noticed.
    EXPECT_EQ(Code_Function_Count(), 42);
}

// The caption is read when a dialog is shown, so two dialogs in one run can carry different ones.
TEST_F(DialogBuiltinsTest, DialogCaptionFollowsTheWindowCaption) {
    EXPECT_STREQ(Interaction_DialogCaption(), kDefaultDialogCaption);
    AnswerNextModal(true);
    Call("show_question", {"Sure?"});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].caption, kDefaultDialogCaption);
    // The hooks have to be installed before the caption is set, since they carry the window's
    // change over to the dialogs.
    Window_InstallCoreHooks();
    Window_SetCaption("My Game", true);
    Call("get_string_async", {"Name?", ""});
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].caption, "My Game");
    // Registering again starts from the default.
    Code_Function_Free();
    // The window still has its own caption at this point; registering alone puts the dialog
    // caption back to the default.
    Interaction_RegisterBuiltins();
    EXPECT_STREQ(Interaction_DialogCaption(), kDefaultDialogCaption);
}

// A bare '#' becomes a line break and an escaped one stays as a plain '#'. Values that are not
// text are shown as their display text, so 42 gives "42" and a value of no kind gives "undefined".
TEST_F(DialogBuiltinsTest, ShowMessageShowsTheDisplayTextAndClearsInput) {
    HoldInput();
    EXPECT_TRUE(IsUndefined("show_message", {"one#two \\# three"}));
    EXPECT_TRUE(IsUndefined("show_message", {42}));
    EXPECT_TRUE(IsUndefined("show_message", {Arg::None()}));
    ASSERT_EQ(g_messageBoxes.size(), 3u);
    EXPECT_EQ(g_messageBoxes[0].first, "one\ntwo # three");
    EXPECT_EQ(g_messageBoxes[0].second, "Game Title");
    EXPECT_EQ(g_messageBoxes[1].first, "42");
    EXPECT_EQ(g_messageBoxes[2].first, "undefined");
    // Checked after three messages with input held only before the first, so this shows that the
    // input was cleared, not which call did it.
    EXPECT_TRUE(InputCleared());
    // Games with layers write real line breaks: '#' stays.
    g_LayersMode = true;
    Call("show_message", {"a#b"});
    EXPECT_EQ(g_messageBoxes.back().first, "a#b");
}

// The result is a real, 1 or 0, and not a boolean, as the helper's kind check requires.
TEST_F(DialogBuiltinsTest, ShowQuestionAnswersOneForYes) {
    HoldInput();
    AnswerNextModal(true);
    EXPECT_EQ(Real("show_question", {"Quit?#Really?"}), 1);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Question);
    EXPECT_EQ(dialogs.shown[0].prompt, "Quit?\nReally?");
    EXPECT_TRUE(InputCleared());
    AnswerNextModal(false);
    EXPECT_EQ(Real("show_question", {"Again?"}), 0);
}

// Cancelling differs between the two: get_integer gives undefined, so a script can tell it from a
// typed 0, while get_string gives an empty string, the same as an accepted empty entry.
TEST_F(DialogBuiltinsTest, GetIntegerAndGetString) {
    // The kind column decides which of the last two columns is compared. For numbers the leading
    // decimal part counts and the rest is dropped: "-2.5e1 apples" gives -25, and text without a
    // leading number gives 0.
    struct Case {
        const char* name;
        bool ok;
        std::string typed;
        const char* kind;  // "real", "string" or "undefined"
        double number;
        std::string text;
    } cases[] = {
        {"get_integer", true, "42", "real", 42, ""},
        {"get_integer", true, "-2.5e1 apples", "real", -25, ""},
        {"get_integer", true, "none", "real", 0, ""},
        {"get_integer", true, "0x10", "real", 0, ""},  // read as a decimal number
        {"get_integer", false, "42", "undefined", 0, ""},
        {"get_string", true, "Ada", "string", 0, "Ada"},
        {"get_string", true, "", "string", 0, ""},
        {"get_string", false, "Ada", "string", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.typed);
        // Each call clears the input, so it has to be held again for every row.
        HoldInput();
        AnswerNextModal(c.ok, c.typed);
        // The numeric default 20 has to reach the dialog as the text "20", and the '#' closing the
        // prompt as a line break.
        RValue r = Call(c.name, {"How many?#", 20});
        ASSERT_FALSE(dialogs.shown.empty());
        const DialogRequest& shown = dialogs.shown.back();
        EXPECT_EQ(shown.kind, DialogKind::InputQuery);
        EXPECT_EQ(shown.caption, kDefaultDialogCaption);
        EXPECT_EQ(shown.prompt, "How many?\n");
        EXPECT_EQ(shown.defaultText, "20");
        if (std::string(c.kind) == "real") {
            ASSERT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(r.val, c.number);
        } else if (std::string(c.kind) == "string") {
            ASSERT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_STRING));
            EXPECT_STREQ(RValue_StringText(&r), c.text.c_str());
        } else {
            EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_UNDEFINED));
        }
        RValue_Free(&r);
        EXPECT_TRUE(InputCleared());
    }
}

// Two limits apply: one on what the user may type and one on the default text the dialog starts
// with. Both inputs here are well over them, and the excess is cut without an error.
TEST_F(DialogBuiltinsTest, InputTextsAreBounded) {
    const std::string longDefault(9000, 'd');
    AnswerNextModal(true, std::string(10000, 'x'));
    EXPECT_EQ(Text("get_string", {"Prompt", longDefault.c_str()}).size(), kDialogEditChars);
    EXPECT_EQ(dialogs.shown.back().defaultText.size(), kDialogBufferBytes - 1);
    // The async form bounds the same way, at a character boundary.
    std::string euros;
    // Each character is three bytes, so the answer is 15,000 bytes long and has to be cut.
    for (int i = 0; i < 5000; ++i) euros += "\xE2\x82\xAC";
    Call("get_string_async", {"Prompt", "x"});
    int map = AnswerAsync(true, euros);
    // 2,731 whole characters fill the 8,193 bytes before the terminator.
    EXPECT_EQ(MapText(map, "result").size(), 2731u * 3);
}

// Posts five dialogs before answering any, then works through them in order. This covers the
// queue, the ids that tie an answer to its call, and the keys each kind of dialog puts in its map.
TEST_F(DialogBuiltinsTest, AsyncDialogsAnswerWithTheirMaps) {
    HoldInput();
    const double messageId = Real("show_message_async", {"Saved#ok"});
    // Messages and questions clear the input when they are posted, without waiting for the answer,
    // so it is held again before each of the next steps.
    EXPECT_TRUE(InputCleared());
    HoldInput();
    const double questionId = Real("show_question_async", {"Continue?"});
    EXPECT_TRUE(InputCleared());
    HoldInput();
    const double integerId = Real("get_integer_async", {"Level?", 5});
    const double stringId = Real("get_string_async", {"Name?", "Ada"});
    const double loginId = Real("get_login_async", {"us#er", "p#w"});
    // Posting an input or login dialog leaves the input as it was.
    EXPECT_EQ(Real("keyboard_check", {'A'}), 1);
    // Ids rise in posting order and come back in each map, which is how a script matches an answer
    // to its request.
    EXPECT_LT(messageId, questionId);
    EXPECT_LT(questionId, integerId);
    EXPECT_LT(integerId, stringId);
    EXPECT_LT(stringId, loginId);
    // Only the oldest is open.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Message);
    EXPECT_EQ(dialogs.shown[0].caption, kDefaultDialogCaption);
    EXPECT_EQ(dialogs.shown[0].prompt, "Saved\nok");

    // A message has nothing to report beyond having been closed, so its map holds an id and a
    // status but no result.
    int map = AnswerAsync(true);
    EXPECT_EQ(MapNumber(map, "id"), messageId);
    EXPECT_EQ(MapNumber(map, "status"), 1);
    MapValue none;
    EXPECT_FALSE(DsMap_Find(map, "result", &none));

    // Answering the first dialog is what opened the second; the remaining three are still waiting.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Question);
    // Answering no still delivers an event, with status 0, an empty result and value 0, so a
    // script waiting for the id is not left hanging.
    map = AnswerAsync(false);
    EXPECT_EQ(MapNumber(map, "id"), questionId);
    EXPECT_EQ(MapText(map, "result"), "");
    EXPECT_EQ(MapNumber(map, "value"), 0);
    EXPECT_EQ(MapNumber(map, "status"), 0);

    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[2].kind, DialogKind::InputQuery);
    EXPECT_EQ(dialogs.shown[2].prompt, "Level?");
    EXPECT_EQ(dialogs.shown[2].defaultText, "5");
    // The map carries both readings of the typed text: result keeps "12abc" as it is and value
    // holds the leading number, 12.
    map = AnswerAsync(true, "12abc");
    EXPECT_EQ(MapNumber(map, "id"), integerId);
    EXPECT_EQ(MapText(map, "result"), "12abc");
    EXPECT_EQ(MapNumber(map, "value"), 12);
    EXPECT_EQ(MapNumber(map, "status"), 1);

    ASSERT_EQ(dialogs.shown.size(), 4u);
    EXPECT_EQ(dialogs.shown[3].defaultText, "Ada");
    // The text here does not start with a number, so value is 0 and only result is of use.
    map = AnswerAsync(true, "Grace");
    EXPECT_EQ(MapNumber(map, "id"), stringId);
    EXPECT_EQ(MapText(map, "result"), "Grace");
    EXPECT_EQ(MapNumber(map, "value"), 0);
    EXPECT_EQ(MapNumber(map, "status"), 1);

    ASSERT_EQ(dialogs.shown.size(), 5u);
    EXPECT_EQ(dialogs.shown[4].kind, DialogKind::Login);
    EXPECT_EQ(dialogs.shown[4].prompt, "us#er");  // field defaults keep their '#'
    EXPECT_EQ(dialogs.shown[4].defaultText, "p#w");
    map = AnswerAsync(true, "ab", "secret");
    EXPECT_EQ(MapNumber(map, "id"), loginId);
    EXPECT_EQ(MapText(map, "username"), "ab");
    EXPECT_EQ(MapText(map, "password"), "secret");
    EXPECT_EQ(MapNumber(map, "status"), 3);
    EXPECT_EQ(Dialogs_QueueLength(), 0);

    // The queue is empty by now, so this dialog opens at once and can be answered straight away.
    Real("get_login_async", {"", ""});
    // The provider hands over a name and a password along with the refusal, and the map has to
    // leave both out.
    map = AnswerAsync(false, "ab", "secret");
    EXPECT_EQ(MapText(map, "username"), "");
    EXPECT_EQ(MapText(map, "password"), "");
    EXPECT_EQ(MapNumber(map, "status"), 0);
}

// The percent signs show that the message is not used as a format: were it one, %s and %d would be
// replaced or read arguments that do not exist.
TEST_F(DialogBuiltinsTest, ShowErrorRaisesTheTextLiterally) {
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort);
        // If nothing is thrown this text stays in place and the comparison below fails, so a
        // missing error cannot go unnoticed.
        std::string message = "(no error)";
        try {
            Call("show_error", {"Bad %s value %d", Arg::Boolean(abort)});
        } catch (const TWPWLException& e) {
            message = e.message;
            // A script that catches the error receives a struct whose message member has to match
            // the text of the C++ exception.
            EXPECT_TRUE(TWPWLException_IsStruct(&e.value));
            EXPECT_EQ(TWPWLException_Member(&e.value, "message"), "Bad %s value %d");
        }
        EXPECT_EQ(message, "Bad %s value %d");
    }
    // A real as the flag is read as a bool too; the text is any value's display text.
    try {
        Call("show_error", {7, 1});
        ADD_FAILURE() << "no error";
    } catch (const TWPWLException& e) {
        EXPECT_STREQ(e.message, "7");
    }
    // With reports suppressed the error is only marked pending.
    {
        // Suppression lasts for this block only. The pending flag is cleared first to prove that
        // the call sets it, and again afterwards so that it does not reach later code.
        CodeErrorSuppressor quiet;
        g_CodeErrorPending = false;
        EXPECT_TRUE(IsUndefined("show_error", {"quiet", Arg::Boolean(true)}));
        EXPECT_TRUE(g_CodeErrorPending);
        g_CodeErrorPending = false;
    }
    // The flag's type is checked by its reader.
    try {
        // An error is expected in this case too, but about the flag, so its message has to differ
        // from the one passed in.
        Call("show_error", {"text", "not a bool"});
        ADD_FAILURE() << "no error";
    } catch (const TWPWLException& e) {
        EXPECT_STRNE(e.message, "text");
    }
}

// Keeps what the error form was asked to show.
struct RecordingErrorForm : IErrorDialogProvider {
    std::vector<std::pair<std::string, bool>> forms;  // text, Ignore offered
    // Copies the text, so the record does not depend on the pointer once the call is over.
    int ShowErrorForm(const char* text, bool showIgnore) override {
        forms.emplace_back(text, showIgnore);
        return 1;
    }
    void ShowMessageBox(const char*, const char*) override {}
};

// Follows an error that no script catches: the exception is caught here and handed to the
// reporter, which shows the form and asks for the game to end. The flag passed to show_error
// changes neither step.
TEST_F(DialogBuiltinsTest, UncaughtShowErrorEndsTheGameWhateverTheFlag) {
    RecordingErrorForm form;
    Code_SetErrorDialogProvider(&form);
    int gameEnds = 0;
    // The lambda assigned below captures nothing, so it reaches the local counter through this
    // static pointer.
    static int* s_gameEnds;
    s_gameEnds = &gameEnds;
    CodeErrorNames savedNames = g_CodeErrorNames;
    g_CodeErrorNames.requestGameEnd = [] { ++*s_gameEnds; };
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort);
        // Each pass starts outside the error state, so the second report does not depend on what
        // the first one left behind.
        g_CodeInErrorState = false;
        try {
            Call("show_error", {"Out of lives", Arg::Boolean(abort)});
            ADD_FAILURE() << "no error";
        } catch (const TWPWLException& e) {
            EXPECT_EQ(VM_ReportUncaughtException(&e.value), 1);
        }
    }
    ASSERT_EQ(form.forms.size(), 2u);
    for (const auto& [text, ignoreOffered] : form.forms) {
        EXPECT_NE(text.find("Out of lives"), std::string::npos);
        // With no Ignore offered, the player cannot carry on after either form, even when the
        // abort flag was false.
        EXPECT_FALSE(ignoreOffered);
    }
    EXPECT_EQ(gameEnds, 2);
    // The error flags and names are global and would affect later tests. The provider is removed
    // because form is a local that ends with this test.
    g_CodeInErrorState = false;
    g_CodeErrorOccurred = false;
    g_CodeErrorNames = savedNames;
    Code_SetErrorDialogProvider(nullptr);
}

// Three conditions decide what the debugger sees. The thread calls need only a connection. Log
// lines need layers mode with debugging not disabled, and the line for a modal dialog needs a
// connection as well, while the one for an error does not.
TEST_F(DialogBuiltinsTest, DebuggerLinesAndThread) {
    struct Case {
        bool layers;
        int debugDisabled;
        bool connected;
        std::vector<std::string> expected;  // around show_question, then show_error
    } cases[] = {
        {false, 0, false, {"show_error"}},
        {false, 0, true, {"DebuggerStartThread", "DebuggerStopThread", "show_error"}},
        {true, 1, true, {"DebuggerStartThread", "DebuggerStopThread", "show_error"}},
        {true, 0, false, {"show_error", "Debug_Log 1 Show error"}},
        {true, 0, true,
         {"Debug_Log 1 Show modal dialog", "DebuggerStartThread", "DebuggerStopThread", "show_error",
          "Debug_Log 1 Show error"}},
    };
    for (const Case& c : cases) {
        // The trace is three digits in column order: "101" means layers on, debugging not disabled
        // and debugger connected.
        SCOPED_TRACE(std::to_string(c.layers) + std::to_string(c.debugDisabled) + std::to_string(c.connected));
        g_LayersMode = c.layers;
        services.header.debugDisabled = static_cast<uint8_t>(c.debugDisabled);
        services.debuggerConnected = c.connected;
        services.journal.clear();
        AnswerNextModal(true);
        Call("show_question", {"?"});
        // A marker in the journal separates the lines written by the question from those written
        // by the error that follows.
        services.journal.push_back("show_error");
        EXPECT_THROW(Call("show_error", {"e", Arg::Boolean(false)}), TWPWLException);
        std::vector<std::string> seen;
        for (const std::string& e : services.journal)
            if (e.rfind("Debug", 0) == 0 || e == "show_error") seen.push_back(e);
        // The order is compared as well: the log line comes before the thread starts, and the
        // error's line comes after the marker.
        EXPECT_EQ(seen, c.expected);
    }
    // The input dialog runs with the thread too, without the log line.
    services.journal.clear();
    // The last row's settings still apply here: layers on, debugging not disabled and debugger
    // connected, the case in which all the lines can appear.
    AnswerNextModal(true, "1");
    Call("get_integer", {"n", 0});
    Call("show_message", {"m"});
    EXPECT_EQ(services.With("Debug"),
              (std::vector<std::string>{"DebuggerStartThread", "DebuggerStopThread", "Debug_Log 1 Show modal dialog",
                                        "DebuggerStartThread", "DebuggerStopThread"}));
}

// Covers what the provider is asked, what the script gets back and which paths the game may use
// afterwards. A chosen path goes on the read list for an open dialog and on the write list for a
// save dialog.
TEST_F(DialogBuiltinsTest, FileDialogs) {
    // Answers are used up one per call, so this order has to match the four calls below.
    dialogs.fileAnswers = {"/home/p/save1.txt", "/home/p/out.txt", "/data/level.json", "/data/export.csv"};
    HoldInput();
    EXPECT_EQ(Text("get_open_filename", {"Text|*.txt|All|*.*", "save1.txt"}), "/home/p/save1.txt");
    EXPECT_TRUE(InputCleared());
    EXPECT_EQ(Text("get_save_filename", {"Text|*.txt", "out.txt"}), "/home/p/out.txt");
    EXPECT_EQ(Text("get_open_filename_ext", {"Levels|*.json", "", "/data", "Pick a level"}), "/data/level.json");
    EXPECT_EQ(Text("get_save_filename_ext", {"", "export.csv", "/data", "Export"}), "/data/export.csv");
    ASSERT_EQ(dialogs.fileRequests.size(), 4u);
    // This reference points into the list of requests and should not be used after another file
    // dialog, which may move the list's contents.
    const FileDialogRequest& open = dialogs.fileRequests[0];
    EXPECT_FALSE(open.save);
    // The filter text is read in pairs of name and pattern, so its four parts make two filters. An
    // empty filter text, as in the fourth call, makes none.
    ASSERT_EQ(open.filters.size(), 2u);
    EXPECT_EQ(open.filters[0].name, "Text");
    EXPECT_EQ(open.filters[0].patterns, std::vector<std::string>{"*.txt"});
    EXPECT_EQ(open.filters[1].patterns, std::vector<std::string>{"*.*"});
    EXPECT_EQ(open.fileName, "save1.txt");
    // The short forms have no folder or title argument, so both reach the provider empty.
    EXPECT_EQ(open.folder, "");
    EXPECT_EQ(open.title, "");
    EXPECT_TRUE(dialogs.fileRequests[1].save);
    EXPECT_FALSE(dialogs.fileRequests[2].save);
    EXPECT_EQ(dialogs.fileRequests[2].folder, "/data");
    EXPECT_EQ(dialogs.fileRequests[2].title, "Pick a level");
    EXPECT_TRUE(dialogs.fileRequests[3].save);
    EXPECT_TRUE(dialogs.fileRequests[3].filters.empty());
    EXPECT_EQ(dialogs.fileRequests[3].fileName, "export.csv");
    // Newest first; reads and writes apart.
    EXPECT_EQ(Paths(g_AllowedReadPaths), (std::vector<std::string>{"/data/level.json", "/home/p/save1.txt"}));
    EXPECT_EQ(Paths(g_AllowedWritePaths), (std::vector<std::string>{"/data/export.csv", "/home/p/out.txt"}));

    // Cancelled: a string value without text, and no list changes.
    HoldInput();
    // All four answers have been used, and the provider then reports a cancelled dialog.
    RValue r = Call("get_open_filename", {"", ""});
    ASSERT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_STRING));
    // A cancelled dialog is told apart from an empty string by its missing text. Either the
    // reference itself or the text inside it may be null, so both are covered.
    EXPECT_EQ(r.pRefString ? r.pRefString->text : nullptr, nullptr);
    RValue_Free(&r);
    EXPECT_TRUE(InputCleared());
    EXPECT_EQ(Paths(g_AllowedReadPaths).size(), 2u);
    EXPECT_EQ(Paths(g_AllowedWritePaths).size(), 2u);
}

// Without a user the functions give the results of a cancelled dialog, and the provider is not
// asked at all.
TEST_F(DialogBuiltinsTest, HeadlessAnswersWithoutADialog) {
    g_CommandLine.headless = true;
    // Answers are prepared on purpose: if a dialog were shown after all, the 7 or this path would
    // turn up in a result.
    dialogs.fileAnswers = {"/should/not/be/asked"};
    AnswerNextModal(true, "7");
    EXPECT_TRUE(IsUndefined("get_integer", {"n", 1}));
    EXPECT_EQ(Text("get_string", {"s", "def"}), "");
    EXPECT_EQ(Real("show_question", {"?"}), 0);
    RValue r = Call("get_save_filename", {"", "x"});
    EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_EQ(r.pRefString ? r.pRefString->text : nullptr, nullptr);
    RValue_Free(&r);
    const double id = Real("get_string_async", {"s", "def"});
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(dialogs.fileRequests.empty());
    // No path was chosen, so the game gains no permission to write.
    EXPECT_EQ(g_AllowedWritePaths, nullptr);
    // The asynchronous answer comes at once, cancelled.
    std::vector<AsyncEvent> events = Async_TakeFinished();
    ASSERT_EQ(events.size(), 1u);
    // Even an answer given at once carries the id the call returned, so scripts need no separate
    // case for headless runs.
    EXPECT_EQ(events[0].requestId, id);
    EXPECT_EQ(MapNumber(events[0].mapIndex, "status"), 0);
    EXPECT_EQ(MapText(events[0].mapIndex, "result"), "");
}

}  // namespace
