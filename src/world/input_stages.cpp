/*
 * Raises keyboard, joystick and mouse events from the state behind the installed view, by passes
 * over the instances listed for each event. A plain pass performs the event on the instances the
 * list gives; a mouse pass also asks that the mouse point lies on the instance. HandleMouse takes
 * the room position first, and its button, enter and leave passes all work from that one position.
 * The joystick stage does nothing unless some object has a joystick event, an answer kept until
 * InputStages_Reset.
 */
#include "world/input_stages.h"

#include "core/profiler_core.h"
#include "core/console.h"
#include "core/switches.h"
#include "script/instance.h"
#include "world/event_dispatch.h"
#include "world/event_pass.h"

namespace {

// Sits above the two presence bits (1 and 2) and means HandleJoystick has still to make its first
// probe, which clears it.
constexpr int kJoystickDetect = 0x10000;

WorldInputView g_view;
int g_mouseX = 0, g_mouseY = 0;
int g_joystickPresence = kJoystickDetect;
int g_joystickWanted = -1;  // -1: not computed yet

void GlobalPass(int type, int subtype)
{
    EventList_ForEach(type, subtype, Step_BeginPass(),
                      [type, subtype](CInstance* inst) { PerformEventSafe(inst, inst, type, subtype); });
}

void InstanceMousePass(int subtype)
{
    const float mx = static_cast<float>(g_mouseX), my = static_cast<float>(g_mouseY);
    EventList_ForEach(EVENT_MOUSE, subtype, Step_BeginPass(), [subtype, mx, my](CInstance* inst) {
        if (inst->CollidePoint(mx, my, true)) PerformEventSafe(inst, inst, EVENT_MOUSE, subtype);
    });
}

bool Flag(const uint8_t* flags, int index) { return flags && flags[index] != 0; }
bool Flag(const uint8_t* flag) { return flag && *flag != 0; }

bool Button(bool (*query)(int, int), int button) { return query && query(button, 0); }

// Button b gives instance subtype b - 1 and global subtype b + 49: button 2 gives 1 and 51. A
// press counts as held even when the button is already up, so a quick click still gets its held
// events.
void HeldButtonPasses()
{
    bool any = false;
    for (int b = 1; b <= 3; ++b) {
        if (Button(g_view.buttonDown, b) || Button(g_view.buttonPressed, b)) {
            InstanceMousePass(b - 1);
            GlobalPass(EVENT_MOUSE, b + 49);
            any = true;
        }
    }
    if (!any) InstanceMousePass(3);
}

bool JoystickEventsWanted()
{
    // The ranges are the subtypes HandleJoystick can raise: base to base + 3 for the axes, base +
    // 5 to base + 12 for the buttons, with base 16 or 31. The two places must be changed together.
    if (g_joystickWanted < 0) {
        static const int kRanges[][2] = {{16, 19}, {21, 28}, {31, 34}, {36, 43}};
        bool wanted = false;
        for (const auto& range : kRanges)
            for (int s = range[0]; s <= range[1]; ++s) wanted = wanted || g_EventObjectCounts[EVENT_MOUSE][s] > 0;
        g_joystickWanted = wanted ? 1 : 0;
    }
    return g_joystickWanted == 1;
}

void ProbeJoysticks()
{
    for (int j = 0; j < 2; ++j) {
        WorldJoystickPosition position;
        const bool present = g_view.joystickPosition && g_view.joystickPosition(j, &position);
        if (present)
            g_joystickPresence |= 1 << j;
        else
            g_joystickPresence &= ~(1 << j);
    }
}

}  // namespace

void World_SetInputView(const WorldInputView& view) { g_view = view; }

const WorldInputView& World_InputView() { return g_view; }

void HandleKeyboard()
{
    bool anyDown = Flag(g_view.anyKeyDown) || Flag(g_view.anyKeyPressed);
    bool anyPressed = Flag(g_view.anyKeyPressed);
    bool anyReleased = Flag(g_view.anyKeyReleased);
    // Starts at 8, clear of subtypes 0 and 1, which the closing passes use for no key and any key.
    // A pressed key raises its keyboard event first, then its press event.
    for (int key = 8; key <= 255; ++key) {
        const bool pressed = Flag(g_view.keyPressed, key);
        if (Flag(g_view.keyDown, key) || pressed) {
            GlobalPass(EVENT_KEYBOARD, key);
            if (pressed) {
                GlobalPass(EVENT_KEYPRESS, key);
                anyPressed = true;
            }
            anyDown = true;
        }
        if (Flag(g_view.keyReleased, key)) {
            GlobalPass(EVENT_KEYRELEASE, key);
            anyReleased = true;
        }
    }
    GlobalPass(EVENT_KEYBOARD, anyDown ? 1 : 0);
    GlobalPass(EVENT_KEYPRESS, anyPressed ? 1 : 0);
    GlobalPass(EVENT_KEYRELEASE, anyReleased ? 1 : 0);
}

int Joystick_DetectDevices()
{
    if (JoystickEventsWanted()) ProbeJoysticks();
    return g_joystickPresence;
}

void HandleJoystick()
{
    if (g_CommandLine.noDirectInput || !JoystickEventsWanted()) return;
    if (g_joystickPresence & kJoystickDetect) {
        g_joystickPresence &= ~kJoystickDetect;
        ProbeJoysticks();
    }
    if ((g_joystickPresence & 3) == 0) return;
    for (int j = 0; j < 2; ++j) {
        if (!(g_joystickPresence & (1 << j))) continue;
        WorldJoystickPosition p;
        if (!g_view.joystickPosition || !g_view.joystickPosition(j, &p)) continue;
        // The second joystick with button 3 held gives 31 + 4 + 3 = 38.
        const int base = j == 0 ? 16 : 31;
        if (p.x < 20000) GlobalPass(EVENT_MOUSE, base);
        if (p.x > 44000) GlobalPass(EVENT_MOUSE, base + 1);
        if (p.y < 20000) GlobalPass(EVENT_MOUSE, base + 2);
        if (p.y > 44000) GlobalPass(EVENT_MOUSE, base + 3);
        for (int k = 1; k <= 8; ++k)
            if (p.buttons & (1u << (k - 1))) GlobalPass(EVENT_MOUSE, base + 4 + k);
    }
}

void HandleMouseEnterLeave()
{
    const uint64_t update = Step_BeginPass();
    const float mx = static_cast<float>(g_mouseX), my = static_cast<float>(g_mouseY);
    for (int subtype : {10, 11}) {
        EventList_ForEach(EVENT_MOUSE, subtype, update, [update, mx, my](CInstance* inst) {
            // Once per update, whichever of the two lists reaches it first (its stamp becomes
            // the update's); an instance created just before the update is left alone.
            if (inst->eventStamp >= update) return;
            inst->eventStamp = update;
            const int d = inst->CollidePoint(mx, my, true) ? 1 : 2;
            // Bits 0 and 1 hold the side now (1 inside, 2 outside), bits 2 and 3 what differs from
            // before. Moving in from outside gives ((2 ^ 1) << 2) | 1 = 13: 13 & 5 = 5 raises
            // enter, 13 & 10 = 8 raises no leave. Staying inside gives 1, which raises neither.
            inst->mouseOverState = static_cast<uint16_t>((((inst->mouseOverState & 3) ^ d) << 2) | d);
        });
    }
    // The states of both lists are settled before the first event runs, so enter code that moves
    // instances does not change who gets leave in this step.
    EventList_ForEach(EVENT_MOUSE, 10, Step_BeginPass(), [](CInstance* inst) {
        if ((inst->mouseOverState & 5) == 5) PerformEventSafe(inst, inst, EVENT_MOUSE, 10);
    });
    EventList_ForEach(EVENT_MOUSE, 11, Step_BeginPass(), [](CInstance* inst) {
        if ((inst->mouseOverState & 10) == 10) PerformEventSafe(inst, inst, EVENT_MOUSE, 11);
    });
}

void HandleMouse()
{
    ProfileScope profile(ProfileSection::HandleMouse);
    // A hidden window ends the stage before the position is read, so the last position stays.
    if (g_view.windowVisible && !g_view.windowVisible()) return;
    if (g_view.gestureUpdate) g_view.gestureUpdate();
    g_mouseX = g_view.roomMouseX ? g_view.roomMouseX(0) : 0;
    g_mouseY = g_view.roomMouseY ? g_view.roomMouseY(0) : 0;
    // Held events come before press events here, but after them in layers mode.
    if (!g_LayersMode) HeldButtonPasses();
    for (int b = 1; b <= 3; ++b) {
        if (!Button(g_view.buttonPressed, b)) continue;
        InstanceMousePass(b + 3);
        GlobalPass(EVENT_MOUSE, 12);
        GlobalPass(EVENT_MOUSE, b + 52);
    }
    if (g_LayersMode) HeldButtonPasses();
    for (int b = 1; b <= 3; ++b) {
        if (!Button(g_view.buttonReleased, b)) continue;
        InstanceMousePass(b + 6);
        GlobalPass(EVENT_MOUSE, 13);
        GlobalPass(EVENT_MOUSE, b + 55);
    }
    HandleMouseEnterLeave();
    if (g_view.wheelUp && g_view.wheelUp(0)) GlobalPass(EVENT_MOUSE, 60);
    if (g_view.wheelDown && g_view.wheelDown(0)) GlobalPass(EVENT_MOUSE, 61);
}

void InputStages_Reset()
{
    g_joystickPresence = kJoystickDetect;
    g_joystickWanted = -1;
    g_mouseX = g_mouseY = 0;
}

int InputStages_JoystickPresence() { return g_joystickPresence; }

void InputStages_MousePosition(int* x, int* y)
{
    if (x) *x = g_mouseX;
    if (y) *y = g_mouseY;
}
