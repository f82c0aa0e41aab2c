#include "app/dialog_builtins.h"

#include <iterator>
#include <string>

#include "app/command_line.h"
#include "app/dialogs.h"
#include "app/input_state.h"
#include "app/services.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "io/save_area.h"
#include "platform/dialog_provider.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/runtime_error.h"
#include "script/value.h"

namespace {

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

constexpr int kDisplayTextStartBytes = 16;

std::string g_dialogCaption = kDefaultDialogCaption;

void SetReal(RValue& result, double value) {
    RValue_Free(&result);
    RValue_SetReal(&result, value);
}

// The display text of an argument of any kind, in a block that starts small and grows;
// with `legacyNewlines` an old game's '#' line breaks become real ones.
class DisplayText {
public:
    DisplayText(int argc, RValue* args, int index, bool legacyNewlines) {
        m_buffer = static_cast<char*>(MemoryManager::Alloc(kDisplayTextStartBytes, __FILE__, __LINE__, true));
        if (!m_buffer) return;
        m_capacity = kDisplayTextStartBytes;
        char* writePos = m_buffer;
        if (index < argc) RValue_ToStringBuffer(&writePos, &m_buffer, &m_capacity, &args[index]);
        if (m_buffer && legacyNewlines) Support_ConvertLegacyNewlines(m_buffer);
    }
    ~DisplayText() { MemoryManager::Free(m_buffer); }
    DisplayText(const DisplayText&) = delete;
    DisplayText& operator=(const DisplayText&) = delete;

    const char* Text() const { return m_buffer ? m_buffer : ""; }

private:
    char* m_buffer = nullptr;
    int m_capacity = 0;
};

// Whether the debugger's message list is kept: layer-mode games built with debugging on.
bool DebuggerLinesOn() { return g_LayersMode && Services()->Header().debugDisabled == 0; }

// Brackets a modal dialog: while a debugger is connected its thread serves the link, since
// the main loop that normally does is blocked.
class ModalScope {
public:
    explicit ModalScope(bool logShow) {
        EngineServices* s = Services();
        m_connected = s->DebuggerIsConnected();
        if (!m_connected) return;
        if (logShow && DebuggerLinesOn()) s->Debug_Log(1, "Show modal dialog");
        s->DebuggerStartThread();
    }
    ~ModalScope() {
        if (m_connected) Services()->DebuggerStopThread();
    }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    bool m_connected = false;
};

// --- messages and questions ---

BUILTIN(F_ShowMessage) {
    DisplayText text(argc, args, 0, true);
    {
        ModalScope modal(true);
        Common_ShowMessage(text.Text());
    }
    IO_Clear();
}

BUILTIN(F_ShowQuestion) {
    DisplayText text(argc, args, 0, true);
    bool yes;
    {
        ModalScope modal(true);
        yes = Dialog_Question(g_dialogCaption.c_str(), text.Text());
    }
    SetReal(result, yes ? 1 : 0);
    IO_Clear();
}

BUILTIN(F_ShowMessageAsync) {
    DisplayText text(argc, args, 0, true);
    SetReal(result, Dialog_MessageAsync(g_dialogCaption.c_str(), text.Text()));
    IO_Clear();
}

BUILTIN(F_ShowQuestionAsync) {
    DisplayText text(argc, args, 0, true);
    SetReal(result, Dialog_QuestionAsync(g_dialogCaption.c_str(), text.Text()));
    IO_Clear();
}

// The second argument is read, so its type is checked, and changes nothing: whether the game
// ends or goes on is chosen on the error form of the runtime error.
BUILTIN(F_ShowError) {
    DisplayText text(argc, args, 0, true);
    TWGB(args, 1);
    if (DebuggerLinesOn()) Services()->Debug_Log(1, "Show error");
    Code_RuntimeError("%s", text.Text());
}

BUILTIN(F_ShowInfo) {
    g_DebugConsole->Output("show_info(str) not supported\n");
    IO_Clear();
}

BUILTIN(F_LoadInfo) {
    g_DebugConsole->Output("load_info(str) not supported\n");
    SetReal(result, 0);
}

// --- input dialogs ---

// Runs the modal input dialog; true with the answer in *answer (a new block) for OK.
bool AskModal(int argc, RValue* args, char** answer) {
    DisplayText prompt(argc, args, 0, true);
    DisplayText defaultText(argc, args, 1, true);
    ModalScope modal(false);
    return Dialog_InputQuery(g_dialogCaption.c_str(), prompt.Text(), defaultText.Text(), answer);
}

BUILTIN(F_GetInteger) {
    char* answer = nullptr;
    // Cancel leaves the call's preset result as it is.
    if (AskModal(argc, args, &answer)) SetReal(result, Dialog_LeadingNumber(answer));
    MemoryManager::Free(answer);
    IO_Clear();
}

BUILTIN(F_GetString) {
    char* answer = nullptr;
    AskModal(argc, args, &answer);
    RValue_SetString(&result, answer ? answer : "");
    MemoryManager::Free(answer);
    IO_Clear();
}

// get_integer_async and get_string_async post the same dialog: the answer map carries both
// the text and its number.
BUILTIN(F_GetInputAsync) {
    DisplayText prompt(argc, args, 0, true);
    DisplayText defaultText(argc, args, 1, true);
    SetReal(result, Dialog_InputQueryAsync(g_dialogCaption.c_str(), prompt.Text(), defaultText.Text()));
}

// The defaults are field contents, not display texts: a '#' in a name or password stays.
BUILTIN(F_GetLoginAsync) {
    DisplayText user(argc, args, 0, false);
    DisplayText password(argc, args, 1, false);
    SetReal(result, Dialog_LoginAsync(user.Text(), password.Text()));
}

// --- file choosers ---

// Asks for a file; a chosen path is let through the sandbox (read or write as the dialog
// was); a cancelled dialog gives a string value with no text.
void ChooseFile(RValue& result, bool save, const char* filter, const char* fileName, const char* folder,
                const char* title) {
    std::string chosen;
    if (!g_CommandLine.headless) {
        FileDialogRequest request;
        request.save = save;
        request.filters = DialogProvider_ParseFileFilter(filter ? filter : "");
        request.fileName = fileName ? fileName : "";
        request.folder = folder ? folder : "";
        request.title = title ? title : "";
        chosen = DialogProvider_Get()->ChooseFile(request);
    }
    if (chosen.empty()) {
        RValue_SetString(&result, nullptr);
    } else {
        RValue_SetString(&result, chosen.c_str());
        PathList_Add(save ? &g_AllowedWritePaths : &g_AllowedReadPaths, chosen.c_str(), 0);
    }
    IO_Clear();
}

BUILTIN(F_GetOpenFilename) {
    const char* filter = TWGS(args, 0);
    const char* fileName = TWGS(args, 1);
    ChooseFile(result, false, filter, fileName, "", "");
}
BUILTIN(F_GetSaveFilename) {
    const char* filter = TWGS(args, 0);
    const char* fileName = TWGS(args, 1);
    ChooseFile(result, true, filter, fileName, "", "");
}
BUILTIN(F_GetOpenFilenameExt) {
    const char* filter = TWGS(args, 0);
    const char* fileName = TWGS(args, 1);
    const char* folder = TWGS(args, 2);
    const char* title = TWGS(args, 3);
    ChooseFile(result, false, filter, fileName, folder, title);
}
BUILTIN(F_GetSaveFilenameExt) {
    const char* filter = TWGS(args, 0);
    const char* fileName = TWGS(args, 1);
    const char* folder = TWGS(args, 2);
    const char* title = TWGS(args, 3);
    ChooseFile(result, true, filter, fileName, folder, title);
}

struct BuiltinRow {
    const char* name;
    TRoutine callback;
    int argc;
};

const BuiltinRow kMessageRows[] = {
    {"show_message", F_ShowMessage, 1},
    {"show_question", F_ShowQuestion, 1},
    {"show_message_async", F_ShowMessageAsync, 1},
    {"show_question_async", F_ShowQuestionAsync, 1},
    {"show_error", F_ShowError, 2},
    {"show_info", F_ShowInfo, 0},
    {"load_info", F_LoadInfo, 1},
};

const BuiltinRow kInputDialogRows[] = {
    {"get_integer", F_GetInteger, 2},
    {"get_integer_async", F_GetInputAsync, 2},
    {"get_string", F_GetString, 2},
    {"get_string_async", F_GetInputAsync, 2},
    {"get_login_async", F_GetLoginAsync, 2},
    {"get_open_filename", F_GetOpenFilename, 2},
    {"get_save_filename", F_GetSaveFilename, 2},
    {"get_open_filename_ext", F_GetOpenFilenameExt, 4},
    {"get_save_filename_ext", F_GetSaveFilenameExt, 4},
};

void RegisterRows(const BuiltinRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) Code_Function_Add(rows[i].name, rows[i].callback, rows[i].argc, 1);
}

}  // namespace

void Interaction_SetDialogCaption(const char* utf8) { g_dialogCaption = utf8 ? utf8 : ""; }
const char* Interaction_DialogCaption() { return g_dialogCaption.c_str(); }

void Interaction_RegisterMessageBuiltins() {
    g_dialogCaption = kDefaultDialogCaption;
    RegisterRows(kMessageRows, std::size(kMessageRows));
}

void Interaction_RegisterInputDialogBuiltins() { RegisterRows(kInputDialogRows, std::size(kInputDialogRows)); }
