/*
 * Joins the input state and the gesture recogniser to the world by means of two tables of
 * callbacks. The install routine fills both once, and from then on the world's input stages pull
 * keys, buttons, wheel, mouse and joystick through the view. Gestures run the other way: the
 * recogniser asks which instances lie under a point, then hands back a finished event that carries
 * their ids. Those ids are resolved again at dispatch, so the event holds no instance pointers.
 */
#include "app/world_input.h"

#include "app/gesture.h"
#include "app/input_state.h"
#include "gfx/window_mouse.h"
#include "platform/input_system.h"
#include "script/instance.h"
#include "script/world_services.h"
#include "world/event_dispatch.h"
#include "world/event_pass.h"
#include "world/input_stages.h"

namespace {

// Clamps to -1..1, then maps onto 0..65535: -1 gives 0, 0 gives 32767 (32767.5 truncated) and 1
// gives 65535.
int AxisTo16(float unit) {
    if (unit < -1) unit = -1;
    if (unit > 1) unit = 1;
    return static_cast<int>((unit + 1.0f) * 32767.5f);
}

bool JoystickPosition(int index, WorldJoystickPosition* out) {
    SystemJoystickReading p;
    if (!Platform_GetInputSystem()->GetSystemJoystick(index, &p)) return false;
    out->x = AxisTo16(p.x);
    out->y = AxisTo16(p.y);
    out->buttons = p.buttons & 0xFF;
    return true;
}

// Only objects listed for this gesture sub-type are searched, so an instance without a handler is
// not collected. Ids are appended; the caller's vector is not cleared.
void InstancesAt(int subtype, int windowX, int windowY, std::vector<int32_t>* ids) {
    if (subtype < 0 || subtype >= EVENT_LIST_SUBTYPES) return;
    int roomX = windowX, roomY = windowY;
    Window_MouseToRoom(windowX, windowY, &roomX, &roomY);
    const float x = static_cast<float>(roomX), y = static_cast<float>(roomY);
    const int count = g_EventObjectCounts[kGestureEventType][subtype];
    const int* objects = g_EventObjectLists[kGestureEventType][subtype].objectIndexes;
    for (int i = 0; i < count; ++i) {
        CObject* obj = Object_Find(objects[i]);
        if (!obj) continue;
        for (ObjectInstanceNode* node = obj->instances.head; node; node = node->next) {
            CInstance* inst = node->instance;
            if (!(inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) && inst->CollidePoint(x, y, true))
                ids->push_back(inst->id);
        }
    }
}

// Through the gesture's view, or the topmost one holding the point when it has none.
void WindowToRoom(int view, float windowX, float windowY, float* roomX, float* roomY) {
    const int wx = static_cast<int>(windowX), wy = static_cast<int>(windowY);
    int x = wx, y = wy;
    if (view >= 0)
        Window_MouseToView(view, wx, wy, &x, &y);
    else
        Window_MouseToRoom(wx, wy, &x, &y);
    *roomX = static_cast<float>(x);
    *roomY = static_cast<float>(y);
}

}  // namespace

void WorldInput_DispatchGesture(const GestureEvent& event) {
    const uint64_t serial = Step_BeginPass();
    g_EventContext.eventData = event.map;
    const int local = event.kind, global = kGestureGlobalSubtypeBase + event.kind;
    // Each id is looked up afresh, because the handler of an earlier instance may have destroyed
    // or deactivated a later one.
    for (int32_t id : event.instances) {
        CInstance* inst = Instance_Find(id);
        if (!inst || (inst->instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) ||
            !Step_Admits(inst->eventStamp, serial) || !inst->object ||
            !inst->object->GetEvent(kGestureEventType, local))
            continue;
        PerformEventSafe(inst, inst, kGestureEventType, local);
    }
    // Shares the serial of the local pass, so instances made by the local handlers are held to the
    // same limit.
    EventList_ForEach(kGestureEventType, global, serial,
                      [global](CInstance* inst) { PerformEventSafe(inst, inst, kGestureEventType, global); });
    g_EventContext.eventData = -1;
}

void WorldInput_Install() {
    WorldInputView view;
    view.keyDown = g_InputStep.keyDown;
    view.keyPressed = g_InputStep.keyPressed;
    view.keyReleased = g_InputStep.keyReleased;
    // The flags are passed by address, so the world reads their current values without a new
    // install.
    view.anyKeyDown = &g_InputStep.anyKeyHeld;
    view.anyKeyPressed = &g_InputStep.anyKeyPressed;
    view.anyKeyReleased = &g_InputStep.anyKeyReleased;
    view.buttonDown = IO_ButtonDown;
    view.buttonPressed = IO_ButtonPressed;
    view.buttonReleased = IO_ButtonReleased;
    view.wheelUp = IO_WheelUp;
    view.wheelDown = IO_WheelDown;
    view.roomMouseX = Window_GetDeviceMouseX;
    view.roomMouseY = Window_GetDeviceMouseY;
    view.gestureUpdate = Gesture_Update;
    view.joystickPosition = JoystickPosition;
    World_SetInputView(view);
    GestureHooks hooks;
    hooks.instancesAt = InstancesAt;
    hooks.findViewAt = Window_FindViewAt;
    hooks.windowToRoom = WindowToRoom;
    hooks.dispatch = WorldInput_DispatchGesture;
    Gesture_SetHooks(hooks);
}
