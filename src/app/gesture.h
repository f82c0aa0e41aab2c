// Gesture recognition over the pointer devices: every device that is down is a finger; one
// finger makes a tap, double tap, drag or flick, two fingers a pinch or a rotation. Each step
// raises gesture events (type 13) with a map of positions in window, GUI and room space.
// Owns: the thresholds, the finger records, the active gestures and the events raised in the
// current step with their maps.
// Invariant: at most one single-finger gesture follows a device at a time; an event's map
// lives from the step that raised it until the start of the next step's recognition, unless
// the game destroyed it first (a map that took its number is never touched); an
// event's instance list is the gesture's list as it stood when the event was raised.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int kGestureEventType = 13;
inline constexpr int kGestureGlobalSubtypeBase = 64;

enum GestureEventKind : int {
    kGestureTap = 0,
    kGestureDoubleTap = 1,
    kGestureDragStart = 2,
    kGestureDragging = 3,
    kGestureDragEnd = 4,
    kGestureFlick = 5,
    kGesturePinchStart = 6,
    kGesturePinchIn = 7,
    kGesturePinchOut = 8,
    kGesturePinchEnd = 9,
    kGestureRotateStart = 10,
    kGestureRotating = 11,
    kGestureRotateEnd = 12,
};

struct GestureSettings {
    int64_t dragTime = 160000;  // microseconds
    float dragDistance = 0.1f;  // inches
    float flickSpeed = 2.0f;    // inches per second
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45.0f;  // degrees
    float pinchAngleAway = 45.0f;
    float pinchOppositionAngle = 45.0f;
    float rotateAngle = 5.0f;
    int64_t rotateTime = 160000;
    bool tapCountMode = true;
};

extern GestureSettings g_GestureSettings;

struct GestureEvent {
    int kind = 0;
    int map = -1;  // input event map
    // The map's serial when it was made: the game may destroy the map in its event and a map
    // of its own may take the number, which the engine must then leave alone.
    uint64_t mapSerial = 0;
    std::vector<int32_t> instances;
};

// What recognition needs of the clock, the screen and the game world. Every hook may be
// null: the microsecond clock, 96 DPI, no view (-1), room = window coordinates, no
// instances, and no dispatch.
struct GestureHooks {
    int64_t (*now)() = nullptr;
    float (*dpiX)() = nullptr;
    float (*dpiY)() = nullptr;
    int (*findViewAt)(int windowX, int windowY) = nullptr;
    void (*windowToRoom)(int view, float windowX, float windowY, float* roomX, float* roomY) = nullptr;
    // Appends the ids of instances whose object has gesture event (13, subtype) under the
    // window point; the recogniser removes duplicates.
    void (*instancesAt)(int subtype, int windowX, int windowY, std::vector<int32_t>* ids) = nullptr;
    // Performs one event: local subtype on its instances, then the global subtype.
    void (*dispatch)(const GestureEvent& event) = nullptr;
};
void Gesture_SetHooks(const GestureHooks& hooks);

// The per-step pass; it runs only in games with layers in which some object type has a
// gesture event (local 0..12 or global 64..76).
void Gesture_Update();
bool Gesture_EventsWanted();
void Gesture_Quit();  // deletes every gesture, finger and event with its map

// The events raised by the last Gesture_Update, in order.
const std::vector<GestureEvent>& Gesture_Events();
int Gesture_ActiveCount();
int Gesture_FingerCount();

// Adds to list the instances at the window point with gesture event (13, subtype); without
// append the list is emptied first; with append ids already present are not added again.
void Gesture_CollectInstances(int subtype, int windowX, int windowY, std::vector<int32_t>* list, bool append);

// The built-ins' side: times in seconds, stored as whole microseconds (truncated).
void Gesture_SetTimeSeconds(int64_t* setting, double seconds);
double Gesture_GetTimeSeconds(int64_t setting);
