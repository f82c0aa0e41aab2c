/*
 * Turns script errors into thrown exceptions, log lines or an error form. The formatting entry
 * points pass their text to one raising function, which walks the running VM states for a stack
 * trace, adds a header naming the current event and throws; while errors are suppressed they set a
 * pending flag and return instead. The exception carries a script struct with message, position
 * and trace, backed by a shared prototype. Showing an error is a separate step that lays the text
 * out, asks the dialog provider and may request the end of the game.
 */
#include "script/runtime_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/switches.h"
#include "core/memory_manager.h"
#include "script/js_convert.h"
#include "script/js_function.h"
#include "script/object_base.h"
#include "script/script_array.h"
#include "script/script_objects.h"
#include "script/variables.h"
#include "script/vm_state.h"

bool g_CodeErrorsSuppressed = false;
// Set by reports made while errors are suppressed, and by VM_Error even when it goes on to throw.
bool g_CodeErrorPending = false;
bool g_CodeInErrorState = false;
// Set when an error is reported without throwing or is shown; raising an exception alone leaves it
// as it was.
bool g_CodeErrorOccurred = false;
std::string g_CodeLastErrorText;
bool g_CodeErrorsFatal = false;
bool g_CodeBreakOnError = false;
bool g_CodeIgnoreBadRefs = false;
CodeErrorContext g_CodeErrorContext;
CodeErrorNames g_CodeErrorNames;
std::string g_ErrorFormText;

namespace {

// Stands in until a real provider is installed. Its answer of 1 is the one Code_ShowError takes as
// a request to stop, so with this provider an error that reaches the form becomes fatal.
class SilentDialogProvider : public IErrorDialogProvider {
public:
    int ShowErrorForm(const char*, bool) override { return 1; }
    void ShowMessageBox(const char*, const char*) override {}
};
SilentDialogProvider g_SilentProvider;
IErrorDialogProvider* g_Provider = &g_SilentProvider;

// Covers both a hook that was not installed and a hook that knows no name for the index.
const char* NameOr(const char* (*fn)(int), int index) {
    const char* n = fn ? fn(index) : nullptr;
    return n ? n : "<undefined>";
}

// The action number carried at the end of an object event's code name.
bool ActionFromName(const char* name, int* action) {
    // The prefix is 11 characters long. When this returns false *action is untouched, so a caller
    // keeps the number it had.
    if (!name || std::strncmp(name, "pwl_Object_", 11) != 0) return false;
    const char* end = name + std::strlen(name);
    // Walks back over the trailing digits only: "pwl_Object_door_Step_12" yields 12, and a name
    // that ends in a letter yields nothing.
    const char* digits = end;
    while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    if (digits == end) return false;
    *action = std::atoi(digits);
    return true;
}

// Shared by every exception struct; forgotten when the objects are freed wholesale.
TWObjectBase* g_ExceptionPrototype = nullptr;
// The id "toString" had when the prototype's member was filed.
int g_ToStringFiledUnder = -1;

// Builds the prototype on first use; later calls compare the id of "toString" with the one it was
// filed under and move the member when they differ.
TWObjectBase* ExceptionPrototype() {
    if (!g_ExceptionPrototype) {
        g_ExceptionPrototype = Object_CreateMethodPrototype();
        if (g_ExceptionPrototype) g_ExceptionPrototype->className = "[[TWPWLException]]";
        g_ToStringFiledUnder = Code_Variable_Lookup(nullptr, "toString");
        return g_ExceptionPrototype;
    }
    // Member ids come from the variable-name table, which every game load builds anew: a
    // member left under its old id would answer to whatever name has that id now.
    const int id = Code_Variable_Lookup(nullptr, "toString");
    if (id == g_ToStringFiledUnder) return g_ExceptionPrototype;
    TWObjectBase* toString = nullptr;
    if (g_ToStringFiledUnder >= 0)
        if (RValue* stale = g_ExceptionPrototype->FindVar(g_ToStringFiledUnder))
            if (JS_IsCallable(stale)) {
                toString = stale->pObj;
                stale->v64 = 0;  // the prototype still holds the function: it moves, not dies
                stale->flags = 0;
                stale->kind = VALUE_UNSET;
            }
    // Reached without a function when the old slot was missing or held something not callable; a
    // new built-in then takes its place.
    if (!toString) toString = JS_CreateBuiltinFunction(&F_Struct_DefaultToString, 0, false);
    if (toString)
        TWObjectBase::AddObject(g_ExceptionPrototype, "toString", toString, RVALUE_CONFIGURABLE | RVALUE_WRITABLE);
    g_ToStringFiledUnder = Code_Variable_Lookup(nullptr, "toString");
    return g_ExceptionPrototype;
}

}  // namespace

// ---- the exception ------------------------------------------------------------------------------
void TWPWLException_ForgetPrototype() {
    // Only the pointer is dropped, since the object itself goes with the others. The next
    // exception then builds a new prototype, which must not be matched against the old id.
    g_ExceptionPrototype = nullptr;
    g_ToStringFiledUnder = -1;
}

void TWPWLException_MakeStruct(RValue* out, const char* text, const char* longMessage, const char* script, int line,
                               const char* const* stackLines, int lineCount) {
    // The result stays undefined when the object cannot be allocated; it becomes an object only
    // after all members have been added.
    RValue_SetUndefined(out);
    TWObjectBase* obj = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    if (!obj) return;
    obj->className = "TWPWLException";
    TWObjectBase* proto = ExceptionPrototype();
    obj->prototype = proto;
    if (proto) GC_WriteBarrier(obj, proto);
    TWObjectBase::AddString(obj, "message", text ? text : "", 7);
    TWObjectBase::AddString(obj, "longMessage", longMessage ? longMessage : "", 7);
    TWObjectBase::AddString(obj, "script", script && *script ? script : "unknown", 7);
    TWObjectBase::AddReal(obj, "line", line, 7);
    RValue trace;
    RValue_SetUndefined(&trace);
    RefDynamicArrayOfRValue* array = Array_MakeNew(&trace, obj);
    // A negative line count gives an empty array, and the loop then does not run.
    if (array && array->Resize(lineCount > 0 ? lineCount : 0))
        for (int i = 0; i < lineCount; ++i) RValue_SetString(&array->elements[i], stackLines[i] ? stackLines[i] : "");
    TWObjectBase::AddRValue(obj, "stacktrace", &trace, 7);
    RValue_Free(&trace);
    out->pObj = obj;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

// Recognition goes by the text of the class name, so any object carrying that name passes,
// whatever its prototype is.
bool TWPWLException_IsStruct(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->className &&
           std::strcmp(v->pObj->className, "TWPWLException") == 0;
}

// Gives an empty string for a value that is no object, a missing member or a member that is not a
// string, so callers cannot tell these apart from an empty text.
std::string TWPWLException_Member(const RValue* v, const char* name) {
    if (RValue_Kind(v) != VALUE_OBJECT || !v->pObj) return "";
    RValue* m = Struct_FindMember(v->pObj, name);
    if (!m || RValue_Kind(m) != VALUE_STRING) return "";
    return RValue_StringText(m);
}

TWPWLException::TWPWLException(const char* text) {
    std::snprintf(message, sizeof message, "%s", text ? text : "");
    // The struct is built from the cut copy, so its message and the C++ message agree. The same
    // text serves as the long message, with line -1 and an empty trace.
    TWPWLException_MakeStruct(&value, message, message, "unknown", -1, nullptr, 0);
}

TWPWLException::TWPWLException(TWObjectBase*, TWObjectBase*, const char* text, const char* longMessage,
                               const char* script, int line, const char* const* stackLines, int lineCount) {
    std::snprintf(message, sizeof message, "%s", text ? text : "");
    TWPWLException_MakeStruct(&value, message, longMessage, script, line, stackLines, lineCount);
}

// Scripts may throw any value. One that is not an object with a string "message" is kept as it is,
// but leaves the C++ message empty.
TWPWLException::TWPWLException(const RValue* thrown) {
    RValue_CopyConstruct(&value, thrown);
    std::snprintf(message, sizeof message, "%s", TWPWLException_Member(thrown, "message").c_str());
}

TWPWLException::TWPWLException(const TWPWLException& other) : std::exception(other) {
    // The value holds nothing yet, unlike in the assignment below, which overwrites a live one.
    RValue_CopyConstruct(&value, &other.value);
    std::memcpy(message, other.message, sizeof message);
}

TWPWLException& TWPWLException::operator=(const TWPWLException& other) {
    if (this != &other) {
        RValue_Copy(&value, &other.value);
        std::memcpy(message, other.message, sizeof message);
    }
    return *this;
}

TWPWLException::~TWPWLException() { RValue_Free(&value); }

// ---- reports ---------------------------------------------------------------------------------------
int Code_RuntimeError(const char* format, ...) {
    if (g_CodeErrorsSuppressed) {
        g_CodeErrorPending = true;
        return 0;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Code_RaiseError(text, 1, 0);
}

void Code_ReportAndGoOn(const std::string& text) {
    if (g_CodeErrorsSuppressed) {
        g_CodeErrorPending = true;
        return;
    }
    g_CodeLastErrorText = text.substr(0, 1023);  // the length every report is cut to
    g_CodeErrorOccurred = true;
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    g_ErrorConsole->Output("%s", g_CodeLastErrorText.c_str());
}

void VM_Error(VMExecState* st, const char* format, ...) {
    g_CodeErrorPending = true;
    if (g_CodeErrorsSuppressed) {
        if (st) {
            // With the position at the end of the code there is no further instruction to run, and
            // the flag records that the stop was not a normal finish.
            st->pc = st->buffer->size;
            st->aborted = true;
        }
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Code_RaiseError(text, 1, 0);
}

// Does not return: every path ends in the throw. Without a running VM state the trace is empty,
// the source is "unknown" and the header names only the event.
void Code_RaiseError(const char* text, int, int) {
    VMExecState* st = g_pCurrentExec;
    if (st) VM_CheckFrame(st->frame);
    // Only a "#line" name of the debug information carries an event's action number.
    int action = g_CodeErrorContext.actionIndex + 1;
    // Outside script code the default position has to serve for both the file name and the line.
    const VMSourcePosition where =
        st ? VM_SourcePositionOf(VMExec_DebugInfo(st), VMExec_Source(st), st->executing) : VMSourcePosition{};
    const char* codeName = st ? (VMExec_Name(st) ? VMExec_Name(st) : "<unknown>") : nullptr;
    const char* sourceName = !where.file.empty() ? where.file.c_str() : codeName;
    const int line = where.line;
    ActionFromName(where.file.c_str(), &action);

    std::vector<std::string> stack;
    TErrStreamConsole console;
    // Goes from the innermost state outwards. Each state adds its own line first and then one line
    // for each calling frame saved on its stack.
    for (VMExecState* s = st; s; s = s->outer) {
        const VMSourcePosition at = VM_SourcePositionOf(VMExec_DebugInfo(s), VMExec_Source(s), s->executing);
        const char* name = VMExec_Name(s) ? VMExec_Name(s) : "<unknown>";
        console.Output("%s (line %d)", at.file.empty() ? name : at.file.c_str(), at.line);
        stack.emplace_back(console.Text());
        console.Clear();
        // The recorded depth bounds the walk, in addition to the chain ending or a frame without
        // saved code, so a looping chain cannot keep it running.
        int frames = s->depth;
        for (VMFrameRecord* f = VM_CheckFrame(s->frame); f && frames > 0;
             f = VM_CheckFrame(VM_FrameFromEnd(s, f->prevFrameFromEnd)), --frames) {
            if (!f->savedCode) break;
            const char* callerName = VMFrame_Name(f) ? VMFrame_Name(f) : "<unknown>";
            if (VMFrame_DebugInfo(f)) {
                const VMSourcePosition call = VM_SourcePositionOf(VMFrame_DebugInfo(f), VMFrame_Source(f), VMFrame_SavedPC(f));
                console.Output("%s (line %d) - %s", call.file.empty() ? callerName : call.file.c_str(), call.line,
                               call.text.c_str());
                // Each matching caller overwrites the number, so the outermost match wins: with 2
                // from the failing code and 5 from its caller, the header says 5.
                ActionFromName(call.file.c_str(), &action);
            } else {
                console.Output("%s", callerName);
            }
            stack.emplace_back(console.Text());
            console.Clear();
        }
    }

    std::string header;
    char buffer[32768];
    const CodeErrorContext& c = g_CodeErrorContext;
    switch (c.eventType) {
    case -2:
        std::snprintf(buffer, sizeof buffer, "FATAL ERROR in Room Creation Code for room %s\n\n\n%s\n",
                      NameOr(g_CodeErrorNames.roomName, c.room), text);
        break;
    case 100000:
        // For time lines the context is reused: eventSubType holds the step and objectIndex the
        // index of the time line.
        std::snprintf(buffer, sizeof buffer, "ERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s",
                      action, c.eventSubType, NameOr(g_CodeErrorNames.timeLineName, c.objectIndex), text);
        break;
    case -1:
        std::snprintf(buffer, sizeof buffer, "%s%s\n\n\n%s\n",
                      c.pixelStage ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                   : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                      c.shaderName ? c.shaderName : "", text);
        break;
    default: {
        const char* eventName = g_CodeErrorNames.eventName ? g_CodeErrorNames.eventName(c.eventType, c.eventSubType) : nullptr;
        std::snprintf(buffer, sizeof buffer, "ERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", action,
                      eventName ? eventName : "<undefined>", NameOr(g_CodeErrorNames.objectName, c.objectIndex), text);
        break;
    }
    }
    header = buffer;
    if (st) {
        header += "\n";
        if (VMExec_DebugInfo(st))
            std::snprintf(buffer, sizeof buffer, " at %s (line %d) - %s\n", sourceName, line, where.text.c_str());
        else
            std::snprintf(buffer, sizeof buffer, "at %s\n", sourceName);
        header += buffer;
    }
    // These pointers lead into the strings of `stack`, which must not change from here on. The
    // exception is constructed before unwinding destroys them.
    std::vector<const char*> lines;
    lines.reserve(stack.size());
    for (const std::string& s : stack) lines.push_back(s.c_str());
    // The bare text becomes the message, and the header with event and position becomes the long
    // message.
    throw TWPWLException(st ? st->self : GlobalObject, st ? st->other : GlobalObject, text, header.c_str(),
                         sourceName ? sourceName : "unknown", line, lines.data(), static_cast<int>(lines.size()));
}

void Code_DebugOutput(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_DebugConsole->Output("%s", text);
}

// ---- the error stream console -------------------------------------------------------------------
TErrStreamConsole::TErrStreamConsole() : capacity(102400), length(0) {
    text = static_cast<char*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, false));
    if (text) text[0] = '\0';
    else capacity = 0;
}

TErrStreamConsole::~TErrStreamConsole() { MemoryManager::Free(text); }

void TErrStreamConsole::Clear() {
    length = 0;
    if (text) text[0] = '\0';
}

void TErrStreamConsole::Output(const char* format, ...) {
    char part[16384];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(part, sizeof part, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf reports the length the full text would have had, so a cut part must be brought
    // back to what the buffer really holds.
    if (n >= static_cast<int>(sizeof part)) n = sizeof part - 1;
    if (length + n + 2 > capacity) {
        // With 102000 characters stored and 500 to add, 102502 exceeds 102400 and the block grows
        // to 103924. If that fails, this part is dropped and the earlier text stays.
        const int grown = capacity + n + 1024;
        void* block = MemoryManager::ReAlloc(text, grown, __FILE__, __LINE__);
        if (!block) return;
        text = static_cast<char*>(block);
        capacity = grown;
    }
    // The terminating zero is copied too but not counted, so the next part overwrites it.
    std::memcpy(text + length, part, n + 1);
    length += n;
}

// ---- the error form -------------------------------------------------------------------------------
IErrorDialogProvider* Code_GetErrorDialogProvider() { return g_Provider; }
void Code_SetErrorDialogProvider(IErrorDialogProvider* provider) { g_Provider = provider ? provider : &g_SilentProvider; }

// Prepares text for the form: a rule on top, tabs widened to spaces and line breaks unified to CR
// LF. Null gives just the rule.
std::string Code_LayoutErrorText(const char* text) {
    std::string out = "\r\n___________________________________________\r\n";
    std::string line;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\t') {
            line += "       ";
        } else if (*p == '\r' || *p == '\n') {
            out += line + "\r\n";
            line.clear();
            // Two adjacent break characters count as one break, whichever they are. "\r\n" gives
            // one, and the three "\n" in an error header give two.
            if (p[1] == '\r' || p[1] == '\n') ++p;
        } else {
            line += *p;
        }
    }
    out += line;
    return out;
}

bool Code_FormatErrorForm(const char* text, bool showIgnore) {
    // The laid-out text is kept in a global, so it outlives the call to the provider.
    g_ErrorFormText = Code_LayoutErrorText(text);
    return g_Provider->ShowErrorForm(g_ErrorFormText.c_str(), showIgnore) == 1;
}

void Code_ShowError(const char* text, bool fatal) {
    // Once a fatal error has been handled, later ones are ignored entirely, log and form included.
    if (g_CodeInErrorState) return;
    fatal = fatal || g_CodeErrorsFatal;
    // Without a form nobody can choose, so the error is fatal only if the caller or the global
    // setting says so.
    if (!g_CommandLine.headless && !g_CommandLine.noErrors) {
        if (fatal)
            Code_FormatErrorForm(text, false);
        else if (Code_FormatErrorForm(text, true))
            fatal = true;
    }
    if (g_CodeErrorNames.clearInput) g_CodeErrorNames.clearInput();
    g_CodeLastErrorText = text ? text : "";
    // Suppression silences only the log line; the last text and the occurred flag are still set.
    if (!g_CodeErrorsSuppressed) g_ErrorConsole->Output("ERROR!!! :: %s\n", text ? text : "");
    g_CodeErrorOccurred = true;
    if (fatal) {
        // Set before the request, so an error shown while the game is being ended returns at once.
        g_CodeInErrorState = true;
        if (g_CodeErrorNames.requestGameEnd) g_CodeErrorNames.requestGameEnd();
    }
}
