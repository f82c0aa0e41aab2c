/*
 * Checks that dialog requests become queued asynchronous events, that modal dialogs wait for their
 * answer, and that the system provider drives zenity correctly. In the queue tests a request
 * reaches a scripted provider, Answer stores a reply under the dialog's handle and pumps messages,
 * and Async_TakeFinished then yields an event whose map holds the outcome. That last call matters
 * for order, since the next queued dialog appears only after it. The zenity tests instead put a
 * small shell script on PATH and run the real provider against it. The remaining tests feed tables
 * of cases to the text, number and file filter helpers.
 */
#include "app/dialogs.h"

#include <gtest/gtest.h>

#include "async_take.h"
#include "map_reader.h"
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include <cstring>

#include "app/recording_services.h"
#include "core/memory_manager.h"
#include "platform/dialog_provider.h"
#include "app/scripted_dialogs.h"

namespace {

// Every test starts with the scripted provider installed and with no asynchronous records or data
// structures left over, so the exact event counts and queue lengths checked below hold.
class DialogsTest : public ::testing::Test, public ShellFixtureBase {
protected:
    void SetUp() override {
        ScriptedDialogs::Install(&dialogs);
        Async_FreeAll();
        DS_FreeAll();
    }
    void TearDown() override {
        // The dialog state is reset before the records and maps are freed, and the provider is
        // uninstalled last because it points at the fixture's own member.
        Dialogs_Reset();
        Async_FreeAll();
        DS_FreeAll();
        DialogProvider_Install(nullptr);
    }

    // Answers the oldest open dialog; the pump picks the answer up.
    void Answer(bool ok, const std::string& text = "", const std::string& password = "") {
        // A fatal assertion in a helper leaves only the helper, so the calling test carries on and
        // its later checks fail too.
        ASSERT_FALSE(open.empty());
        // The reply must be stored before ProcessMessages runs, as the pump is what collects it.
        // Popping the handle makes the next call answer the next dialog.
        answers[open.front()] = DialogAnswer{ok, text, password};
        open.pop_front();
        ProcessMessages();
    }

    // A missing key or a wrong type is reported with the key's name but does not stop the test;
    // the value then comes from whatever v holds. The isText check keeps the text "1" distinct
    // from the number 1.
    std::string Text(int map, const char* key) {
        MapValue v;
        EXPECT_TRUE(DsMap_Find(map, key, &v)) << key;
        EXPECT_TRUE(v.isText) << key;
        return v.text;
    }
    double Number(int map, const char* key) {
        MapValue v;
        EXPECT_TRUE(DsMap_Find(map, key, &v)) << key;
        EXPECT_FALSE(v.isText) << key;
        return v.number;
    }

    // Must stay declared above the references below: members are initialised in declaration order,
    // and these bind to parts of this object.
    ScriptedDialogState dialogs;
    std::vector<DialogRequest>& shown = dialogs.shown;
    std::deque<int>& open = dialogs.open;
    bool& refuse = dialogs.refuse;
    std::map<int, DialogAnswer>& answers = dialogs.answers;
};

// Opening is tied to delivery, not to the answer: the second request stays hidden through the pump
// and is shown during Async_TakeFinished.
TEST_F(DialogsTest, SecondDialogWaitsForTheFirstAnswerToBeDelivered) {
    const int first = Dialog_MessageAsync("Cap", "one");
    const int second = Dialog_QuestionAsync("Cap", "two?");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].prompt, "one");
    EXPECT_EQ(Dialogs_OpenRequest(), first);
    // The count includes the dialog on screen, so one open and one waiting give 2.
    EXPECT_EQ(Dialogs_QueueLength(), 2);
    Answer(true);
    EXPECT_EQ(shown.size(), 1u);  // answered, not yet delivered
    std::vector<AsyncEvent> events = Async_TakeFinished();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].requestId, first);
    EXPECT_EQ(events[0].subtype, kDialogEventSubtype);
    EXPECT_EQ(Number(events[0].mapIndex, "id"), first);
    EXPECT_EQ(Number(events[0].mapIndex, "status"), 1);
    MapValue none;
    // A message only reports that it was closed, so its map has no result entry; the question
    // below has one.
    EXPECT_FALSE(DsMap_Find(events[0].mapIndex, "result", &none));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].kind, DialogKind::Question);
    EXPECT_EQ(Dialogs_OpenRequest(), second);
    Answer(true);
    events = Async_TakeFinished();
    ASSERT_EQ(events.size(), 1u);
    // A question reports its answer twice, as the text "1" and as the number 1.
    EXPECT_EQ(Text(events[0].mapIndex, "result"), "1");
    EXPECT_EQ(Number(events[0].mapIndex, "value"), 1);
    EXPECT_EQ(Number(events[0].mapIndex, "status"), 1);
    EXPECT_EQ(services.With("debug: Finished dialog - IDOK\n").size(), 1u);
    EXPECT_EQ(Dialogs_QueueLength(), 0);
    EXPECT_EQ(Dialogs_OpenRequest(), -1);
}

// The typed text is returned whole while value takes just its leading number: "-3.5e2x" gives
// -350, and "0x1F" gives 0 because reading stops at the x. Cancelling drops what was typed and
// answers empty text, value 0 and status 0.
TEST_F(DialogsTest, InputQueryAnswers) {
    struct Case {
        bool ok;
        std::string typed, result;
        double value;
        int status;
    } cases[] = {
        {true, "12abc", "12abc", 12, 1},
        {true, "-3.5e2x", "-3.5e2x", -350, 1},
        {true, "abc", "abc", 0, 1},
        {true, "0x1F", "0x1F", 0, 1},
        {false, "ignored", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const int id = Dialog_InputQueryAsync("Cap", "Prompt", "def");
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().defaultText, "def");
        // The result buffer already holds the default text while the dialog is still open.
        EXPECT_STREQ(Dialogs_ResultBuffer(), "def");
        Answer(c.ok, c.typed);
        std::vector<AsyncEvent> events = Async_TakeFinished();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(Number(events[0].mapIndex, "id"), id);
        EXPECT_EQ(Text(events[0].mapIndex, "result"), c.result);
        EXPECT_EQ(Number(events[0].mapIndex, "value"), c.value);
        EXPECT_EQ(Number(events[0].mapIndex, "status"), c.status);
    }
}

// For an accepted login the status is the length of the user name plus one: "ab" gives 3 and "a#b"
// gives 4. An empty name gives 0 rather than 1.
TEST_F(DialogsTest, LoginAnswers) {
    struct Case {
        bool ok;
        std::string user, password;
        int status;
        std::string mapUser, mapPassword;
    } cases[] = {
        {true, "ab", "secret", 3, "ab", "secret"},
        {false, "ab", "secret", 0, "", ""},
        // An empty user name answers status 0 like Cancel; the password is still passed on.
        {true, "", "pw", 0, "", "pw"},
        // A '#' in a name no longer splits it: the two fields stay apart.
        {true, "a#b", "c#d", 4, "a#b", "c#d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const int id = Dialog_LoginAsync("user0", "pass0");
        EXPECT_EQ(shown.back().kind, DialogKind::Login);
        EXPECT_EQ(shown.back().prompt, "user0");
        EXPECT_EQ(shown.back().defaultText, "pass0");
        Answer(c.ok, c.user, c.password);
        std::vector<AsyncEvent> events = Async_TakeFinished();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(Number(events[0].mapIndex, "id"), id);
        EXPECT_EQ(Text(events[0].mapIndex, "username"), c.mapUser);
        EXPECT_EQ(Text(events[0].mapIndex, "password"), c.mapPassword);
        EXPECT_EQ(Number(events[0].mapIndex, "status"), c.status);
    }
}

TEST_F(DialogsTest, LoginCompletionRecordSizes) {
    const int id = Dialog_LoginAsync("", "");
    Answer(true, "ab", "pw");
    // The record is read after the pump has finished it but before Async_TakeFinished delivers it.
    // Its size of 6 is 2 for the name, 1 for the separator, 2 for the password and 1 for the
    // terminator; received marks where the name ends.
    HTTP_REQ_CONTEXT* r = Async_FindRecord(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(r->state, kAsyncStateFinished);
    EXPECT_EQ(r->httpStatus, 3);
    EXPECT_EQ(r->size, 6);      // "ab#pw" and its terminator
    EXPECT_EQ(r->received, 2);  // the user name
    std::vector<AsyncEvent> events = Async_TakeFinished();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Text(events[0].mapIndex, "username"), "ab");
    EXPECT_EQ(Text(events[0].mapIndex, "password"), "pw");
}

TEST_F(DialogsTest, UnavailableDialogsAnswerCancelled) {
    // A refused dialog must still complete, or a game waiting for its event would wait forever. No
    // Answer call is needed here: the event is ready at once, with status 0 and an empty result.
    refuse = true;
    const int id = Dialog_InputQueryAsync("Cap", "Prompt", "x");
    EXPECT_EQ(Dialogs_OpenRequest(), -1);
    std::vector<AsyncEvent> events = Async_TakeFinished();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].requestId, id);
    EXPECT_EQ(Number(events[0].mapIndex, "status"), 0);
    EXPECT_EQ(Text(events[0].mapIndex, "result"), "");
    char* out = nullptr;
    EXPECT_FALSE(Dialog_InputQuery("Cap", "Prompt", "d", &out));
    // On failure the output pointer is left null, so the caller has nothing to free.
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(Dialog_Question("Cap", "Q"));
}

TEST_F(DialogsTest, ModalDialogsWaitForTheAnswer) {
    // The answer comes in from the pump while the modal dialog waits.
    answers[1] = DialogAnswer{true, "typed", ""};
    // The pointer goes in holding an allocated string and comes back holding the typed text, which
    // the caller releases with MemoryManager::Free. The replies are stored beforehand under
    // handles 1 and 2, because a modal call does not return until it is answered.
    char* out = tw_strdup("old");
    EXPECT_TRUE(Dialog_InputQuery("Cap", "Prompt", "d", &out));
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "typed");
    MemoryManager::Free(out);
    answers[2] = DialogAnswer{false, "", ""};
    EXPECT_FALSE(Dialog_Question("Cap", "Q"));
    EXPECT_EQ(services.With("debug: Finished dialog - IDCANCEL\n").size(), 1u);
    g_CommandLine.headless = true;  // headless shows nothing at all
    EXPECT_FALSE(Dialog_Question("Cap", "Q"));
    // Still 2, the input query and the first question: the headless question returned false
    // without reaching the provider.
    EXPECT_EQ(shown.size(), 2u);
}

// Two separate limits apply. The 9000 byte default is cut to the buffer size less its terminator,
// while the 10000 typed characters are cut to the edit limit.
TEST_F(DialogsTest, LongAnswersAreBounded) {
    std::string typed(10000, 'x');
    Dialog_InputQueryAsync("Cap", "Prompt", std::string(9000, 'd').c_str());
    EXPECT_EQ(std::strlen(Dialogs_ResultBuffer()), kDialogBufferBytes - 1);
    Answer(true, typed);
    std::vector<AsyncEvent> events = Async_TakeFinished();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Text(events[0].mapIndex, "result").size(), kDialogEditChars);
}

TEST(DialogText, BoundCutsAtCharacterBoundaries) {
    // The first limit counts characters, the second counts bytes including the terminator. So
    // "hello" with 4 bytes keeps 3 letters, and 2 characters of "a€b" keep 4 bytes. Zero bytes
    // gives empty text. The literal is split before "b" because a hex escape would otherwise take
    // that letter as another digit.
    struct Case {
        std::string text;
        size_t chars, bytes;
        std::string expected;
    } cases[] = {
        {"hello", 3, 100, "hel"},
        {"hello", 100, 4, "hel"},
        {"\xC3\xA9\xC3\xA9", 100, 4, "\xC3\xA9"},  // 3 bytes of room: one whole é
        {"\xE2\x82\xAC", 100, 3, ""},              // € needs 3 bytes plus the terminator
        {"a\xE2\x82\xAC" "b", 2, 100, "a\xE2\x82\xAC"},
        {"", 5, 5, ""},
        {"abc", 5, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Dialog_BoundText(c.text, c.chars, c.bytes), c.expected);
}

// Reads the longest plain decimal prefix: an exponent without digits is ignored, so "1e" is 1.
// Words and hexadecimal that strtod would accept, such as "inf" and "0x10", count as 0 here.
TEST(DialogText, LeadingNumber) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"12abc", 12}, {" 7", 7}, {"-2", -2}, {"+.5", 0.5}, {"1e3", 1000}, {"1e", 1},
                 {".", 0},      {"", 0},   {"abc", 0}, {"inf", 0},   {"nan", 0},   {"0x10", 0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Dialog_LeadingNumber(c.text), c.value) << c.text;
    EXPECT_EQ(Dialog_LeadingNumber(nullptr), 0);
}

// The system provider with a stand-in zenity: arguments arrive one by one, never through a
// shell, and the answer is read back without blocking.
class ZenityTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("pw_zenity_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        // PATH is replaced, not extended, so an installed zenity can't be picked up. Scripts must
        // therefore keep to shell builtins such as printf; the shell itself is found by its
        // absolute path.
        setenv("PATH", dir.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    void Script(const std::string& body) {
        std::ofstream out(dir / "zenity");
        out << "#!/bin/sh\n" << body;
        // Closing flushes the script before anything runs it. A later call in the same test
        // overwrites the earlier script.
        out.close();
        chmod((dir / "zenity").c_str(), 0755);
    }
    bool Run(const DialogRequest& request, DialogAnswer* answer) {
        std::unique_ptr<IDialogProvider> p = DialogProvider_CreateSystem();
        int handle = p->Begin(request);
        // A handle of 0 means the dialog could not be shown. False is also returned when no answer
        // comes within 30 seconds, so a hung script fails the test instead of blocking it.
        if (handle == 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!p->Poll(handle, answer)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::filesystem::path dir;
    std::string savedPath;
};

TEST_F(ZenityTest, InputQueryPassesArgumentsVerbatim) {
    // Prints the text argument back: a shell would have run the command inside it.
    Script("for a in \"$@\"; do case \"$a\" in --text=*) printf '%s\\n' \"${a#--text=}\";; esac; done\n");
    DialogRequest r;
    r.kind = DialogKind::InputQuery;
    r.caption = "Cap";
    r.prompt = "$(touch pwned) \"quoted\" 'single'";
    DialogAnswer a;
    ASSERT_TRUE(Run(r, &a));
    EXPECT_TRUE(a.ok);
    // The script ends its output with a newline that is absent from the answer, while the quotes
    // and the dollar sign come back unchanged.
    EXPECT_EQ(a.text, r.prompt);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// The fields are separated by a line break, so a '|' inside either one survives.
TEST_F(ZenityTest, LoginSplitsTheTwoFieldsAndCancelIsStatusOne) {
    Script("printf 'us|er\\npass|word\\n'\n");
    DialogRequest r;
    r.kind = DialogKind::Login;
    DialogAnswer a;
    ASSERT_TRUE(Run(r, &a));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "us|er");
    EXPECT_EQ(a.password, "pass|word");
    Script("exit 1\n");
    ASSERT_TRUE(Run(r, &a));
    EXPECT_FALSE(a.ok);
    // The same answer object still held "us|er" from the first run, so this also shows that
    // cancelling clears old text.
    EXPECT_EQ(a.text, "");
}

TEST_F(ZenityTest, FileChooserArguments) {
    // Answers with its arguments, one a line.
    Script("for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    std::unique_ptr<IDialogProvider> p = DialogProvider_CreateSystem();
    FileDialogRequest r;
    r.save = true;
    r.filters = DialogProvider_ParseFileFilter("Saves|*.sav;*.bak|All|*.*");
    r.fileName = "slot1.sav";
    r.folder = "/tmp/games";
    r.title = "Save game";
    std::string args = p->ChooseFile(r);
    // Folder and file name are joined with a slash, and only the final newline of the output is
    // removed.
    EXPECT_EQ(args,
              "--file-selection\n--save\n--title=Save game\n--filename=/tmp/games/slot1.sav\n"
              "--file-filter=Saves | *.sav *.bak\n--file-filter=All | *.*");
    FileDialogRequest open;
    open.folder = "/tmp/games/";
    // An unnamed filter is labelled with its own patterns. Patterns containing a space or '|' are
    // dropped, since both act as separators in the argument, and a filter left with no patterns is
    // omitted.
    open.filters = {{"", {"*.txt", "bad pattern", "a|b"}}, {"Only bad", {"x y"}}};
    args = p->ChooseFile(open);
    EXPECT_EQ(args,
              "--file-selection\n--filename=/tmp/games/\n--file-filter=*.txt | *.txt");
    Script("exit 1\n");
    EXPECT_EQ(p->ChooseFile(r), "");
}

// Fields are read in pairs of description and patterns. Patterns are split at ';', trimmed, and
// dropped when blank. A description with no partner or no patterns yields no filter, but an empty
// description with patterns is kept.
TEST(DialogFileFilter, ParsesDescriptionsAndPatterns) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    } cases[] = {
        {"", {}},
        {"Text|*.txt", {{"Text", {"*.txt"}}}},
        {"Images|*.png; *.jpg ;|All|*.*", {{"Images", {"*.png", "*.jpg"}}, {"All", {"*.*"}}}},
        {"Text|*.txt|Dangling", {{"Text", {"*.txt"}}}},
        {"*.txt", {}},
        {"Empty||All|*", {{"All", {"*"}}}},
        {"|*.ini", {{"", {"*.ini"}}}},
    };
    for (const Case& c : cases) {
        std::vector<FileFilter> filters = DialogProvider_ParseFileFilter(c.text);
        ASSERT_EQ(filters.size(), c.expected.size()) << c.text;
        for (size_t i = 0; i < filters.size(); ++i) {
            EXPECT_EQ(filters[i].name, c.expected[i].first) << c.text;
            EXPECT_EQ(filters[i].patterns, c.expected[i].second) << c.text;
        }
    }
}

// No script is written, so the only directory on PATH is empty and the search finds nothing.
TEST_F(ZenityTest, WithoutZenityInputDialogsCannotShow) {
    EXPECT_EQ(DialogProvider_FindZenity(), "");
    DialogRequest r;
    r.kind = DialogKind::InputQuery;
    DialogAnswer a;
    EXPECT_FALSE(Run(r, &a));
    EXPECT_EQ(DialogProvider_CreateSystem()->ChooseFile(FileDialogRequest{}), "");
}

}  // namespace
