/*
 * Runs object events and time line moments, and builds the event names shown in error reports.
 * PerformEvent decides whether an event may run at this moment; RunEvent then finds it through the
 * object, checks the nesting depth, sets the event context and calls CEvent::Execute, which runs a
 * native function or compiled code. Depth and context are globals changed through scope objects,
 * so nested events and exceptions leave them as they were found. Event_InstallErrorNames connects
 * the names, and the ending of the game, to the error reporting.
 */
#include "world/event_dispatch.h"

#include <cstdio>

#include "script/builtin_edge.h"
#include "script/code_unit.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/vm_exceptions.h"
#include "script/vm_uncaught.h"
#include "script/world_services.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/run_state.h"
#include "world/time_line.h"

// Counts the events nested inside RunEvent at this moment. A time line moment does not raise it,
// but the events it performs do.
int g_EventDepth = 0;

namespace {

void DefaultUncaught(const std::exception& error)
{
    // The cast separates exceptions thrown by scripts, which carry a script value, from other
    // errors. If the handler for that value returns, the error is still shown below.
    if (const auto* ex = dynamic_cast<const TWPWLException*>(&error)) VM_HandleUncaughtException(&ex->value);
    Code_ShowError(error.what(), true);
}

// Never null: setting a null handler installs the default again, so the callers need no check.
UncaughtExceptionHandler g_uncaught = DefaultUncaught;

// The event context an event found; put back on every way out.
class EventContextScope {
public:
    // The old values are saved in the initializer list, before the body overwrites them. Scopes
    // nest, and each puts back what it found, so an outer event reads its own type and number
    // again after performing another.
    EventContextScope(int type, int number, int object)
        : type_(g_EventContext.eventType), number_(g_EventContext.eventNumber), object_(g_EventContext.eventObject),
          report_(g_CodeErrorContext)
    {
        g_EventContext.eventType = type;
        g_EventContext.eventNumber = number;
        g_EventContext.eventObject = object;
        // Error reports name the event being run.
        g_CodeErrorContext.eventType = type;
        g_CodeErrorContext.eventSubType = number;
        g_CodeErrorContext.objectIndex = object;
        // The report context is saved and restored as a whole, so the room goes back together with
        // the event fields.
        g_CodeErrorContext.room = g_RunRoomIndex;
    }
    ~EventContextScope()
    {
        g_EventContext.eventType = type_;
        g_EventContext.eventNumber = number_;
        g_EventContext.eventObject = object_;
        g_CodeErrorContext = report_;
    }
    // A copy would restore the old context a second time when destroyed, possibly in the middle of
    // another event.
    EventContextScope(const EventContextScope&) = delete;
    EventContextScope& operator=(const EventContextScope&) = delete;

private:
    int type_, number_, object_;
    CodeErrorContext report_;
};

struct DepthScope {
    DepthScope() { ++g_EventDepth; }
    ~DepthScope() { --g_EventDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

// Steps 3 to 7 of PerformEvent.
void RunEvent(CInstance* self, CInstance* other, int objectIndex, int type, int subtype)
{
    CObject* obj = Object_Find(objectIndex);
    CEvent* event = obj ? obj->GetEvent(type, subtype) : nullptr;
    // Having no such event is normal and ends quietly, before the depth or the context is touched.
    if (!event) return;
    // The event about to start is not counted yet, hence the added one: EVENT_DEPTH_LIMIT events
    // can be nested, and the next is reported and not run.
    if (g_EventDepth + 1 > EVENT_DEPTH_LIMIT) {
        Code_RuntimeError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    DepthScope depth;
    // The owner can be an ancestor of the object asked for. Storing it is what lets
    // event_inherited climb from the object that really defined the event.
    EventContextScope context(type, subtype, event->owner);
    event->Execute(self, other);
}

// The request that was installed before RequestGameEnd took its place, or null.
void (*g_shellGameEnd)() = nullptr;

void RequestGameEnd()
{
    // The pending code is set first, so it is already in force when the shell's function runs;
    // from then on PerformEvent filters events as for a room change.
    g_NewRoom = ROOM_CODE_ABORT_GAME;
    if (g_shellGameEnd) g_shellGameEnd();
}

// Shared by the formatted results of Event_GetName: a returned pointer holds its text until the
// next formatted name.
char g_nameBuffer[512];
// Separate from the buffer above because Event_GetName prints a key name into that one; with a
// single buffer, snprintf would read and write the same memory.
char g_keyBuffer[64];

// Indexed directly by mouse subtypes 0 to 11, so the order and the twelve entries must stay in
// step with the range check in Event_GetMouseName.
const char* const kMouseNames[] = {
    "Left Button",   "Right Button",   "Middle Button",   "No Button",     "Left Pressed",  "Right Pressed",
    "Middle Pressed", "Left Released", "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave",
};

}  // namespace

// ---- CEvent ---------------------------------------------------------------------------------

CEvent::~CEvent() { delete code; }

// Follows the event record to its action record and takes the code index from there. On failure it
// returns false, with the reason in error when the caller gave one.
bool CEvent::Load(const ImageReader& image, uint32_t record, std::string* error)
{
    uint32_t action = 0;
    // The sum is formed in 64 bits, so a record near the end of the 32-bit range cannot wrap:
    // 0xFFFFFFFE plus 4 stays 0x100000002 instead of becoming 2.
    if (!image.U32(record + 4ull, &action)) {
        if (error) *error = "event record leaves the file";
        return false;
    }
    // Without compiled code the event record has still been checked, but the action record is not
    // read and no code object is made.
    if (!g_HasCompiledCode) return true;
    int32_t codeIndex = -1;
    // An action offset of 0 counts as missing and fails like one outside the file.
    if (action == 0 || !image.I32(action + 32ull, &codeIndex)) {
        if (error) *error = "action record leaves the file";
        return false;
    }
    // Owned by the event, whose destructor deletes it.
    code = new CCode(codeIndex, false);
    return true;
}

bool CEvent::Execute(CInstance* self, CInstance* other)
{
    // The event starts with the relative flag off, and the caller's value returns through
    // Restore's destructor, so the native return, the normal return and an exception are all
    // covered.
    const bool relative = g_EventContext.argumentRelative;
    g_EventContext.argumentRelative = false;
    struct Restore {
        bool v;
        ~Restore() { g_EventContext.argumentRelative = v; }
    } restore{relative};
    // A native function takes precedence: when one is set, the compiled code is not looked at.
    if (native) {
        native(self, other, nativeUser);
        return true;
    }
    RValue scratch;
    // Given a valid value before the run, so both the normal path and the exception path can free
    // it whatever the code stored.
    RValue_SetUndefined(&scratch);
    bool ok = true;
    try {
        ok = Code_Execute(self, other, code, &scratch, 1);
    } catch (...) {
        RValue_Free(&scratch);
        throw;
    }
    RValue_Free(&scratch);
    return ok;
}

// ---- dispatch ---------------------------------------------------------------------------------

void PerformEvent(CInstance* self, CInstance* other, int objectIndex, int type, int subtype)
{
    if (!g_RunRoom) return;
    // Cleanup events still run while a room change is pending; a pending code error is what holds
    // them back.
    if (type == EVENT_CLEANUP) {
        if (g_CodeErrorPending) return;
    } else if (g_NewRoom != ROOM_CODE_NONE) {
        // While a room change is pending, two conditions must hold: the instance or the room is
        // persistent, and the type is on the list. A persistent instance's alarm still runs then,
        // but its step event is dropped.
        const bool persistent = (self && (self->instFlags & INSTANCE_PERSISTENT)) || g_RunRoom->persistent;
        const bool allowed = type == EVENT_CREATE || type == EVENT_DESTROY || type == EVENT_ALARM ||
                             type == EVENT_OTHER || type == EVENT_PRECREATE;
        if (!persistent || !allowed) return;
    }
    RunEvent(self, other, objectIndex, type, subtype);
}

// Leaves out the tests for a running room and a pending change. The event lookup and the depth
// limit still apply.
void PerformEventUnguarded(CInstance* self, CInstance* other, int objectIndex, int type, int subtype)
{
    RunEvent(self, other, objectIndex, type, subtype);
}

void PerformEventSafe(CInstance* self, CInstance* other, int type, int subtype)
{
    // Needed before the call below, which reads the object index from self.
    if (!self) return;
    try {
        // Script exceptions end here at the uncaught handler; other exception types pass on to the
        // caller.
        PerformEvent(self, other, self->objectIndex, type, subtype);
    } catch (const TWPWLException& error) {
        g_uncaught(error);
    }
}

void PerformEventAll(int type, int subtype)
{
    if (g_NewRoom != ROOM_CODE_NONE || !g_RunRoom) return;
    for (CInstance* inst = g_RunRoom->activeFirst; inst;) {
        // Read first: the event may unlink the instance.
        CInstance* next = inst->roomNext;
        // Tested when the instance's turn comes, so one destroyed or deactivated by an earlier
        // event of this pass is skipped. If an event asks for a room change, the loop goes on, and
        // PerformEvent filters the remaining instances.
        if (!(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)))
            PerformEvent(inst, inst, inst->objectIndex, type, subtype);
        inst = next;
    }
}

void PerformTimelineMoment(CInstance* self, CInstance* other, int timelineIndex, int momentIndex)
{
    if (g_NewRoom != ROOM_CODE_NONE) return;
    CTimeLine* line = TimeLine_Data(timelineIndex);
    if (!line) return;
    // Held by value, so the script index and event pointer stay readable even when the time line
    // is gone.
    const MomentAction action = line->GetMomentEvent(momentIndex);
    if (action.IsEmpty()) return;
    // The event number is the moment's time, not its index: the moment at index 2 set for time 60
    // is reported as number 60. The time line's index takes the place of the object.
    EventContextScope context(EVENT_TIMELINE, line->GetMomentTime(momentIndex), timelineIndex);
    // The moment may clear, edit or delete its own time line: `line` may be gone when it
    // returns, and its event record is kept until then.
    TimeLineMomentHold hold;
    if (action.IsScript()) {
        CScript* script = Script_Get(action.script);
        // A moment whose script is missing or has no code does nothing.
        if (script && script->code) {
            RValue result;
            RValue_SetUndefined(&result);
            try {
                ScriptRunBarrier notTheBuiltinsOwn;  // a moment run by a built-in follows its work
                VM_Execute(script->code, self, other, &result, nullptr, 0, nullptr);
            } catch (...) {
                RValue_Free(&result);
                throw;
            }
            RValue_Free(&result);
        }
        return;
    }
    action.event->Execute(self, other);
}

void Event_InstallErrorNames()
{
    g_CodeErrorNames.eventName = Event_GetName;
    g_CodeErrorNames.objectName = Object_Name;
    g_CodeErrorNames.roomName = Room_Name;
    g_CodeErrorNames.timeLineName = TimeLine_Name;
    // An error that ends the game ends it through the pending room code, and then whatever
    // else the shell asked for (its quit message).
    static void (*shell)() = nullptr;
    // A repeated call finds RequestGameEnd already in place and keeps the shell function saved
    // earlier. Saving RequestGameEnd itself would make it call itself without end.
    if (g_CodeErrorNames.requestGameEnd != RequestGameEnd) shell = g_CodeErrorNames.requestGameEnd;
    g_shellGameEnd = shell;
    g_CodeErrorNames.requestGameEnd = RequestGameEnd;
}

void Event_SetUncaughtHandler(UncaughtExceptionHandler handler) { g_uncaught = handler ? handler : DefaultUncaught; }
void Event_ReportUncaught(const std::exception& error) { g_uncaught(error); }

// ---- names ----------------------------------------------------------------------------------

const char* Event_GetKeyName(int key)
{
    switch (key) {
        case 0: return "<no key>";
        case 1: return "<any key>";
        case 8: return "<Backspace>";
        case 9: return "<Tab>";
        case 13: return "<Enter>";
        case 16: return "<Shift>";
        case 17: return "<Ctrl>";
        case 18: return "<Alt>";
        case 27: return "<Escape>";
        case 32: return "<Space>";
        case 33: return "<Page Up>";
        case 34: return "<Page Down>";
        case 35: return "<End>";
        case 36: return "<Home>";
        case 37: return "<Left>";
        case 38: return "<Up>";
        case 39: return "<Right>";
        case 40: return "<Down>";
        case 45: return "<Insert>";
        case 46: return "<Delete>";
        case 106: return "Keypad *";
        case 107: return "Keypad +";
        case 109: return "Keypad -";
        case 110: return "Keypad .";
        case 111: return "Keypad /";
        default: break;
    }
    // For digits and capital letters the key code is the character itself: 65 gives "A-key".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
        std::snprintf(g_keyBuffer, sizeof g_keyBuffer, "%c-key", key);
        return g_keyBuffer;
    }
    if (key >= 96 && key <= 105) {
        // Codes 96 to 105 are the keypad digits, so 99 gives "Keypad-3".
        std::snprintf(g_keyBuffer, sizeof g_keyBuffer, "Keypad-%d", key - 96);
        return g_keyBuffer;
    }
    if (key >= 112 && key <= 123) {
        // 112 gives "F1" and 123 gives "F12".
        std::snprintf(g_keyBuffer, sizeof g_keyBuffer, "F%d", key - 111);
        return g_keyBuffer;
    }
    return "<unknown>";
}

const char* Event_GetMouseName(int subtype)
{
    static char buffer[64];
    if (subtype >= 0 && subtype <= 11) return kMouseNames[subtype];
    switch (subtype) {
        case 16: return "Joystick 1 Left";
        case 17: return "Joystick 1 Right";
        case 18: return "Joystick 1 Up";
        case 19: return "Joystick 1 Down";
        case 27: return "Joystick 1 Button 7";
        case 28: return "Joystick 1 Button 8";
        case 31: return "Joystick 2 Left";
        case 32: return "Joystick 2 Right";
        case 33: return "Joystick 2 Up";
        case 34: return "Joystick 2 Down";
        case 50: return "Glob Left Button";
        case 51: return "Glob Right Button";
        case 52: return "Glob Middle Button";
        case 53: return "Glob Left Pressed";
        case 54: return "Glob Right Pressed";
        case 55: return "Glob Middle Pressed";
        case 56: return "Glob Left Released";
        case 57: return "Glob Right Released";
        case 58: return "Glob Middle Released";
        case 60: return "Mouse Wheel Up";
        case 61: return "Mouse Wheel Down";
        default: break;
    }
    if (subtype >= 21 && subtype <= 26) {
        // 21 to 26 are buttons 1 to 6; buttons 7 and 8 do not follow on in number and have their
        // own cases above.
        std::snprintf(buffer, sizeof buffer, "Joystick 1 Button %d", subtype - 20);
        return buffer;
    }
    if (subtype >= 36 && subtype <= 43) {
        // Here the eight buttons are consecutive: 36 is button 1 and 43 is button 8.
        std::snprintf(buffer, sizeof buffer, "Joystick 2 Button %d", subtype - 35);
        return buffer;
    }
    return "<unknown>";
}

const char* Event_GetOtherName(int subtype)
{
    static char buffer[64];
    switch (subtype) {
        case 0: return "Outside Room";
        case 1: return "Intersect Boundary";
        case 2: return "Game Start";
        case 3: return "Game End";
        case 4: return "Room Start";
        case 5: return "Room End";
        case 6: return "No More Lives";
        case 7: return "Animation End";
        case 8: return "End Of Path";
        case 9: return "No More Health";
        case 30: return "Close Button";
        case 58: return "Animation Update";
        default: break;
    }
    if (subtype >= 10 && subtype <= 25) {
        // Counted from 0, matching the base that event_user adds: subtype 13 is "User Defined 3".
        std::snprintf(buffer, sizeof buffer, "User Defined %d", subtype - 10);
        return buffer;
    }
    if (subtype >= 40 && subtype <= 47) {
        std::snprintf(buffer, sizeof buffer, "Outside View %d", subtype - 40);
        return buffer;
    }
    if (subtype >= 50 && subtype <= 57) {
        // 50 to 57 are views 0 to 7; 58 is taken by the animation update above.
        std::snprintf(buffer, sizeof buffer, "Boundary View %d", subtype - 50);
        return buffer;
    }
    return "<unknown>";
}

const char* Event_GetAsyncName(int subtype)
{
    switch (subtype) {
        case 60: return "Image Loaded";
        case 61: return "Sound Loaded";
        case 62: return "HTTP";
        case 63: return "Dialog";
        case 67: return "Cloud";
        case 68: return "Networking";
        case 69: return "Steam";
        case 70: return "Social";
        case 71: return "Push";
        case 72: return "Save-Load";
        case 73: return "Audio Recording";
        case 74: return "Audio Playback";
        case 75: return "System Event";
        default: return "<unknown>";
    }
}

// Returns either a literal or the shared buffer, so a caller that keeps the name must copy it.
// Long object names are cut to the buffer by snprintf.
const char* Event_GetName(int type, int subtype)
{
    char* b = g_nameBuffer;
    const size_t n = sizeof g_nameBuffer;
    switch (type) {
        case 0: return "Create Event";
        case 1: return "Destroy Event";
        case 2: std::snprintf(b, n, "Alarm Event for alarm %d", subtype); return b;
        case 3: std::snprintf(b, n, " Step Event%d", subtype); return b;
        case 4: {
            const char* name = Object_Name(subtype);
            // A null name is replaced by an empty one, because printing null with %s is undefined.
            std::snprintf(b, n, " Step Event%s", name ? name : "");
            return b;
        }
        case 5: std::snprintf(b, n, "%s%s%s", "Keyboard Event for ", Event_GetKeyName(subtype), " Key"); return b;
        case 6: std::snprintf(b, n, "%s%s", "Mouse Event for ", Event_GetMouseName(subtype)); return b;
        case 7:
            // Type 7 covers two groups: 59 and below are named as other events, 60 and above as
            // asynchronous ones.
            if (subtype < 60) std::snprintf(b, n, "%s%s", "Other Event: ", Event_GetOtherName(subtype));
            else std::snprintf(b, n, "Async Event: %s", Event_GetAsyncName(subtype));
            return b;
        case 8: return "Draw Event";
        case 9: std::snprintf(b, n, "%s%s%s", "Key Press Event for ", Event_GetKeyName(subtype), " Key"); return b;
        case 10:
            std::snprintf(b, n, "%s%s%s", "Key Release Event for ", Event_GetKeyName(subtype), " Key");
            return b;
        case 14: return "PreCreate Event";
        default: return "<Unknown Event>";
    }
}
