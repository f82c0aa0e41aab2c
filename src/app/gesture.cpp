/*
 * Turns the polled state of the input devices into gesture events, once per step. Each held device
 * gets a finger, which keeps a sample history, and a single-finger gesture that starts undecided
 * and is replaced by a tap, double tap or drag. Pairs of fingers are then tested for pinch and
 * rotation. Gestures queue their events with a data map each; the queue is dispatched after the
 * gestures have been updated, and its maps stay alive until the next processed step or shutdown.
 * Fingers, gestures and events live in shared lists, so the order inside the step matters: fingers
 * first, then gestures, dispatch, removal and detection.
 */
#include "app/gesture.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/input_state.h"
#include "core/clock.h"
#include "core/console.h"
#include "data/ds_pools.h"
#include "world/event_lists.h"

GestureSettings g_GestureSettings;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 57.295776;
// Limits how far back DetectRotate can look: at 60 steps a second, 64 samples span 63 intervals,
// or 1.05 seconds. A rotateTime longer than the span held cannot be met.
constexpr int kSampleRing = 64;

// Any hook may be empty; each use tests it first and has a fallback or does nothing.
GestureHooks g_Hooks;
int32_t g_NextFingerId = 0;
int32_t g_NextGestureId = 0;

// Microseconds, from a hook too: elapsed times are divided by 1e6 to get seconds, and the time
// settings are compared with them directly.
int64_t Now() { return g_Hooks.now ? g_Hooks.now() : static_cast<int64_t>(Timer_GetMicroseconds()); }

float DpiX() {
    float dpi = g_Hooks.dpiX ? g_Hooks.dpiX() : 0.0f;
    return dpi > 0.0f ? dpi : 96.0f;
}

float DpiY() {
    float dpi = g_Hooks.dpiY ? g_Hooks.dpiY() : 0.0f;
    return dpi > 0.0f ? dpi : 96.0f;
}

// Takes pixels to inches on each axis separately, so distance settings do not depend on screen
// density. At 96 dpi, 48 pixels are 0.5 inch. Fed with pixels per second, it gives inches per
// second.
double InchLength(double dx, double dy) { return std::hypot(dx / DpiX(), dy / DpiY()); }

int FindView(int x, int y) { return g_Hooks.findViewAt ? g_Hooks.findViewAt(x, y) : -1; }

// Room coordinates through the view, or through the topmost view at the point when the
// gesture has none yet.
void ToRoom(int view, float x, float y, float* rx, float* ry) {
    if (view == -1) view = FindView(static_cast<int>(x), static_cast<int>(y));
    // The view can still be -1 here when none lies at the point, and the hook has to accept that.
    // Without a hook, room coordinates equal window coordinates.
    if (g_Hooks.windowToRoom) {
        g_Hooks.windowToRoom(view, x, y, rx, ry);
        return;
    }
    *rx = x;
    *ry = y;
}

void ToGui(float x, float y, float* gx, float* gy) {
    // The conversion takes whole pixels, so a midpoint of 10.5 is looked up as 10.
    IO_WindowToGui(static_cast<int>(x), static_cast<int>(y), gx, gy);
}

// Brings the difference of two angles to the short way round. Going from 350 to 10 degrees gives
// -340, which becomes +20; without this, crossing the seam at 0 would look like almost a full turn
// back.
double Wrap(double angle) {
    while (angle > kPi) angle -= 2 * kPi;
    while (angle < -kPi) angle += 2 * kPi;
    return angle;
}

// The angle of (dx, dy): acos(dy / length), mirrored to 2pi - that when dx < 0.
double AngleOf(double dx, double dy) {
    double length = std::hypot(dx, dy);
    // The length must not be zero, so callers test it before asking for an angle. The clamp keeps
    // a ratio that rounding pushed just past 1 from making acos return NaN. Angles start at +y and
    // grow towards +x: (1, 0) gives pi/2 and (-1, 0) gives 3pi/2.
    double a = std::acos(std::clamp(dy / length, -1.0, 1.0));
    return dx < 0 ? 2 * kPi - a : a;
}

// --- fingers ---

struct Sample {
    int64_t time = 0;
    int32_t x = 0, y = 0;
    float inchX = 0, inchY = 0;
    float velocityX = 0, velocityY = 0;
};

struct Finger {
    int32_t device = -1;
    int32_t id = 0;
    // Kept apart from the ring because the ring overwrites its oldest entry after 64 samples,
    // while pinch detection measures movement from the first touch.
    Sample first;
    Sample ring[kSampleRing];
    int head = 0;   // next write
    int count = 0;  // samples held, at most 64
    bool released = false;
    int64_t releaseTime = 0;

    // Needs at least one sample. UpdateFingers adds one before a finger joins the list, so listed
    // fingers meet this.
    const Sample& Newest() const { return ring[(head + kSampleRing - 1) % kSampleRing]; }
    // The sample `back` places before the newest; null when not held.
    const Sample* Back(int back) const {
        // With three samples held, 0 to 2 are valid places and 3 gives null, which is how the
        // backward walk in DetectRotate learns that the history has ended.
        if (back < 0 || back >= count) return nullptr;
        return &ring[(head + kSampleRing - 1 - back) % kSampleRing];
    }
    void Add(int64_t now, int x, int y) {
        Sample s;
        s.time = now;
        s.x = x;
        s.y = y;
        s.inchX = x / DpiX();
        s.inchY = y / DpiY();
        if (count > 0) {
            const Sample& previous = Newest();
            double dt = (now - previous.time) / 1e6;
            // Two samples with the same time have no defined velocity, so the new one keeps 0.
            if (dt != 0.0) {
                s.velocityX = static_cast<float>((s.inchX - previous.inchX) / dt);
                s.velocityY = static_cast<float>((s.inchY - previous.inchY) / dt);
            }
        }
        ring[head] = s;
        head = (head + 1) % kSampleRing;
        count = std::min(count + 1, kSampleRing);  // the oldest goes when the ring is full
    }
};

std::vector<std::unique_ptr<Finger>> g_Fingers;

// Gestures hold ids, not pointers, because UpdateFingers destroys a finger while a gesture may
// still refer to it. Null means that finger is gone.
Finger* FingerById(int32_t id) {
    for (auto& f : g_Fingers)
        if (f->id == id) return f.get();
    return nullptr;
}

bool DeviceDown(int device) { return IO_ButtonDown(1, device); }

// --- events ---

std::vector<GestureEvent> g_Events;

// Takes charge of the map: once queued, it is released by FreeEvents, so a map that is built but
// not raised would be left behind.
void Raise(int kind, int map, const std::vector<int32_t>& instances) {
    GestureEvent e;
    e.kind = kind;
    e.map = map;
    // Stored with the map number so that FreeEvents can identify this particular map when it
    // destroys it.
    e.mapSerial = DsMap_Serial(map);
    // A copy, so later growth of the gesture's list leaves queued events alone. A flick, for
    // example, adds objects after the drag end has been queued.
    e.instances = instances;
    g_Events.push_back(std::move(e));
}

// Writes one point in three coordinate systems. Base "pos" with suffix "1" gives posX1 for the
// room, rawposX1 for the window and guiposX1 for the GUI, and the same for Y.
void AddPosition(int map, const char* suffix, const char* base, float x, float y, int view) {
    float rx, ry, gx, gy;
    ToRoom(view, x, y, &rx, &ry);
    ToGui(x, y, &gx, &gy);
    std::string b = base;
    DsMap_AddReal(map, (b + "X" + suffix).c_str(), rx);
    DsMap_AddReal(map, (b + "Y" + suffix).c_str(), ry);
    DsMap_AddReal(map, ("raw" + b + "X" + suffix).c_str(), x);
    DsMap_AddReal(map, ("raw" + b + "Y" + suffix).c_str(), y);
    DsMap_AddReal(map, ("gui" + b + "X" + suffix).c_str(), gx);
    DsMap_AddReal(map, ("gui" + b + "Y" + suffix).c_str(), gy);
}

// --- gestures ---

enum GestureType { kTypeBase = -1, kTypeUnknown = 0, kTypeTap, kTypeDoubleTap, kTypeDrag, kTypePinch, kTypeRotate };
// A gesture is constructed, then Start makes it kStarted, and its first update does the opening
// work. kPressedAgain is used by taps in tap count mode. Setting kFinished asks Gesture_Update to
// remove the gesture after dispatch; a gesture does not remove itself.
enum GestureState { kConstructed = -2, kFinished = -1, kStarted = 0, kRunning = 1, kPressedAgain = 2 };

class CGesture {
public:
    explicit CGesture(int t) : id(g_NextGestureId++), type(t) {}
    virtual ~CGesture() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool UsesDevice(int device) const = 0;
    virtual bool UsesFinger(int32_t finger) const = 0;
    virtual int FingerCount() const = 0;

    int32_t id;
    int type;
    // Objects that receive this gesture's events. Drags and two-finger gestures fill it when they
    // begin and keep it, so an object goes on receiving events after the fingers have moved off
    // it.
    std::vector<int32_t> instances;
    int state = kConstructed;
    // lastUpdate is written after Update returns, so inside Update it still holds the time of the
    // previous step.
    int64_t startTime = 0, lastUpdate = 0;
};

std::vector<std::unique_ptr<CGesture>> g_Gestures;

// Takes ownership and appends to the list. Called from a gesture's Update, the new gesture gets
// its first update in the same step; called after the walk, it waits for the next one.
void Start(std::unique_ptr<CGesture> g, int64_t now) {
    g->state = kStarted;
    g->startTime = now;
    g->lastUpdate = now;
    g_Gestures.push_back(std::move(g));
}

class CSingleFingerGesture : public CGesture {
public:
    CSingleFingerGesture(int t, int d) : CGesture(t), device(d) {}
    bool UsesDevice(int d) const override { return d == device; }
    bool UsesFinger(int32_t) const override { return false; }
    int FingerCount() const override { return 1; }

    // Moves current to previous and reads the new position, but only while the device is down. On
    // release all positions and deltas keep their last held values, which the tap and flick code
    // relies on.
    void UpdatePosition(int64_t now) {
        if (!DeviceDown(device)) return;
        previousX = currentX;
        previousY = currentY;
        currentX = IO_GetDeviceX(device);
        currentY = IO_GetDeviceY(device);
        deltaX = currentX - previousX;
        deltaY = currentY - previousY;
        // A gesture started during this walk has lastUpdate equal to now; the test avoids dividing
        // by zero elapsed time.
        if (now > lastUpdate) speed = static_cast<float>(InchLength(deltaX, deltaY) / ((now - lastUpdate) / 1e6));
        // Looked up once and then kept, so a finger crossing into another view continues in the
        // coordinates of the first.
        if (view == -1) view = FindView(currentX, currentY);
    }

    int MakeEventMap(int x, int y, int px, int py) const {
        int map = DsMap_CreateFromPairs(nullptr, 0);
        DsMap_AddReal(map, "gesture", id);
        DsMap_AddReal(map, "touch", device);
        AddPosition(map, "", "pos", static_cast<float>(x), static_cast<float>(y), view);
        float rx, ry, rpx, rpy, gx, gy, gpx, gpy;
        ToRoom(view, static_cast<float>(x), static_cast<float>(y), &rx, &ry);
        // Both ends are converted and then subtracted, because a view also has an offset. With a
        // view at room x 100 and scale 1, window 10 and 15 become 110 and 115, a difference of 5;
        // converting the 5 alone would give 105.
        ToRoom(view, static_cast<float>(px), static_cast<float>(py), &rpx, &rpy);
        ToGui(static_cast<float>(x), static_cast<float>(y), &gx, &gy);
        ToGui(static_cast<float>(px), static_cast<float>(py), &gpx, &gpy);
        DsMap_AddReal(map, "diffX", rx - rpx);
        DsMap_AddReal(map, "diffY", ry - rpy);
        DsMap_AddReal(map, "rawdiffX", x - px);
        DsMap_AddReal(map, "rawdiffY", y - py);
        DsMap_AddReal(map, "guidiffX", gx - gpx);
        DsMap_AddReal(map, "guidiffY", gy - gpy);
        float sx, sy, gsx, gsy;
        ToRoom(view, static_cast<float>(startX), static_cast<float>(startY), &sx, &sy);
        ToGui(static_cast<float>(startX), static_cast<float>(startY), &gsx, &gsy);
        DsMap_AddReal(map, "rawstartposX", startX);
        DsMap_AddReal(map, "rawstartposY", startY);
        DsMap_AddReal(map, "guistartposX", gsx);
        DsMap_AddReal(map, "guistartposY", gsy);
        DsMap_AddReal(map, "viewstartposX", sx);
        DsMap_AddReal(map, "viewstartposY", sy);
        return map;
    }

    // The wait of a finger held down: still inside the drag time and barely moving.
    bool Waiting(int64_t now) const {
        // The distance is the movement of the latest step, not the total since the press. Either
        // limit being passed ends the wait.
        return now - startTime <= g_GestureSettings.dragTime &&
               InchLength(deltaX, deltaY) <= g_GestureSettings.dragDistance;
    }

    int32_t device;
    int view = -1;
    int32_t currentX = 0, currentY = 0, previousX = 0, previousY = 0, startX = 0, startY = 0;
    int32_t deltaX = 0, deltaY = 0;
    float speed = 0;
};

class CGestureDrag : public CSingleFingerGesture {
public:
    explicit CGestureDrag(int d) : CSingleFingerGesture(kTypeDrag, d) {}
    void Update(int64_t now) override;
};

class CGestureTap : public CSingleFingerGesture {
public:
    explicit CGestureTap(int d, int t = kTypeTap) : CSingleFingerGesture(t, d) {}
    void Update(int64_t now) override;
    void RaiseTap(int count, int x, int y, int px, int py) {
        int map = MakeEventMap(x, y, px, py);
        DsMap_AddReal(map, "tapcount", count);
        std::vector<int32_t> list;
        // Gathers objects at the tap point afresh for each tap instead of using the gesture's own
        // list.
        Gesture_CollectInstances(kGestureTap, x, y, &list, false);
        Raise(kGestureTap, map, list);
    }
    int32_t tapCount = 0;
};

class CGestureDoubleTap : public CGestureTap {
public:
    explicit CGestureDoubleTap(int d) : CGestureTap(d, kTypeDoubleTap) {}
    void Update(int64_t now) override;
};

class CGestureUnknown : public CSingleFingerGesture {
public:
    explicit CGestureUnknown(int d) : CSingleFingerGesture(kTypeUnknown, d) {}
    void Update(int64_t now) override;
};

void StartDrag(int device, int x, int y, int64_t now) {
    auto drag = std::make_unique<CGestureDrag>(device);
    // Current is set as well as start so that the first UpdatePosition copies the press point into
    // previous, not 0.
    drag->currentX = drag->startX = x;
    drag->currentY = drag->startY = y;
    Start(std::move(drag), now);
}

void StartDoubleTap(int device, int x, int y, int64_t now) {
    auto tap = std::make_unique<CGestureDoubleTap>(device);
    tap->currentX = tap->startX = x;
    tap->currentY = tap->startY = y;
    Start(std::move(tap), now);
}

// Decides what a press is. Released while still waiting, it becomes a tap; held too long or moved
// too far, it becomes a drag. The successor is appended before this gesture finishes, so the
// device stays claimed.
void CGestureUnknown::Update(int64_t now) {
    UpdatePosition(now);
    if (DeviceDown(device)) {
        if (Waiting(now)) return;
        // Passes the press point, not the current position, so the drag begins on the objects that
        // were under the finger when it went down.
        StartDrag(device, startX, startY, now);
    } else {
        auto tap = std::make_unique<CGestureTap>(device);
        tap->currentX = currentX;
        tap->currentY = currentY;
        tap->startX = startX;
        tap->startY = startY;
        Start(std::move(tap), now);
    }
    state = kFinished;
}

void CGestureTap::Update(int64_t now) {
    UpdatePosition(now);
    const GestureSettings& s = g_GestureSettings;
    bool down = DeviceDown(device);
    // Measured from the first press, so a second press elsewhere does not count as part of the
    // same tap series.
    bool near = InchLength(currentX - startX, currentY - startY) < s.doubleTapDistance;
    bool inTime = now - startTime <= s.doubleTapTime;
    if (!s.tapCountMode) {
        // Without tap counting, the tap is held back until the double tap time has run out,
        // because a second press could still turn it into a double tap.
        if (inTime && !down) return;
        if (inTime && down && near) {
            StartDoubleTap(device, currentX, currentY, now);
        } else {
            RaiseTap(1, currentX, currentY, previousX, previousY);
        }
        state = kFinished;
        return;
    }
    switch (state) {
        // With tap counting, each tap is reported at once. Press and release twice, close
        // together: this raises count 1, the second press moves to kPressedAgain, and its release
        // raises count 2. A third tap within the time gives 3.
        case kStarted:
            tapCount = 1;
            RaiseTap(1, currentX, currentY, previousX, previousY);
            startTime = now;
            state = kRunning;
            break;
        case kRunning:
            if (inTime && down && near) {
                // Restarted at each press and release, so the limits apply to each gap and each
                // hold separately, not to the whole series.
                startTime = now;
                state = kPressedAgain;
                // Only the second press can be a double tap. That gesture then runs beside this
                // one on the same device and raises its own event.
                if (tapCount == 1) StartDoubleTap(device, currentX, currentY, now);
            } else if (!(inTime && !down)) {
                state = kFinished;
            }
            break;
        case kPressedAgain:
            if (down) {
                if (now - startTime > s.dragTime || InchLength(deltaX, deltaY) > s.dragDistance) {
                    StartDrag(device, startX, startY, now);
                    state = kFinished;
                }
            } else {
                ++tapCount;
                RaiseTap(tapCount, currentX, currentY, previousX, previousY);
                startTime = now;
                state = kRunning;
            }
            break;
        default:
            break;
    }
}

void CGestureDoubleTap::Update(int64_t now) {
    UpdatePosition(now);
    if (DeviceDown(device)) {
        if (Waiting(now)) return;
        // The second press turned out to be a drag, so the first tap, held back until now, is
        // reported as a single tap. In tap count mode the tap gesture has already reported it and
        // starts the drag itself, so this one merely ends.
        if (!g_GestureSettings.tapCountMode) {
            StartDrag(device, startX, startY, now);
            RaiseTap(1, startX, startY, previousX, previousY);
        }
        state = kFinished;
        return;
    }
    // Released while still waiting: the second press was short enough to complete the double tap.
    int map = MakeEventMap(currentX, currentY, previousX, previousY);
    std::vector<int32_t> list;
    Gesture_CollectInstances(kGestureDoubleTap, currentX, currentY, &list, false);
    Raise(kGestureDoubleTap, map, list);
    state = kFinished;
}

void CGestureDrag::Update(int64_t now) {
    UpdatePosition(now);
    if (state == kStarted) {
        Gesture_CollectInstances(kGestureDragStart, startX, startY, &instances, false);
        // Objects that handle only the later drag events are added now, since they too are chosen
        // by the start point. Duplicates are dropped by Gesture_CollectInstances.
        for (int subtype : {kGestureDragging, kGestureDragEnd, kGestureFlick})
            Gesture_CollectInstances(subtype, startX, startY, &instances, true);
        Raise(kGestureDragStart, MakeEventMap(startX, startY, startX, startY), instances);
        state = kRunning;
        return;
    }
    if (DeviceDown(device)) {
        // A finger held still raises no dragging events.
        if (currentX == previousX && currentY == previousY) return;
        Raise(kGestureDragging, MakeEventMap(currentX, currentY, previousX, previousY), instances);
        return;
    }
    // The device is up, so current minus previous is the last held movement, divided by the time
    // since the previous update. For 48 pixels in 0.016 seconds that is 3000 pixels a second, or
    // 31.25 inches a second at 96 dpi, which is compared with flickSpeed.
    double dt = (now - lastUpdate) / 1e6;
    double vx = dt != 0.0 ? (currentX - previousX) / dt : 0.0;
    double vy = dt != 0.0 ? (currentY - previousY) / dt : 0.0;
    bool flick = InchLength(vx, vy) > g_GestureSettings.flickSpeed;
    int map = MakeEventMap(currentX, currentY, previousX, previousY);
    DsMap_AddReal(map, "isflick", flick ? 1 : 0);
    Raise(kGestureDragEnd, map, instances);
    // A flick comes in addition to the drag end and after it. Objects at the release point join
    // those collected at the start.
    if (flick) {
        Gesture_CollectInstances(kGestureFlick, currentX, currentY, &instances, true);
        Raise(kGestureFlick, MakeEventMap(currentX, currentY, previousX, previousY), instances);
    }
    state = kFinished;
}

// Two-finger gestures.
class CTwoFingerGesture : public CGesture {
public:
    CTwoFingerGesture(int t, int32_t a, int32_t b) : CGesture(t), finger1(a), finger2(b) {}
    bool UsesDevice(int device) const override {
        const Finger* a = FingerById(finger1);
        const Finger* b = FingerById(finger2);
        // A finger that is gone claims nothing, so a new press on its device is free to start its
        // own gesture.
        return (a && a->device == device) || (b && b->device == device);
    }
    bool UsesFinger(int32_t f) const override { return f == finger1 || f == finger2; }
    int FingerCount() const override { return 2; }

    bool Gone() const { return !FingerById(finger1) || !FingerById(finger2); }
    // Gone has to be tested first, because the other two tests dereference the fingers.
    bool Ended() const { return Gone() || FingerById(finger1)->released || FingerById(finger2)->released; }

    int BaseMap(const char* centreName, float cx, float cy) const {
        const Finger* a = FingerById(finger1);
        const Finger* b = FingerById(finger2);
        int map = DsMap_CreateFromPairs(nullptr, 0);
        DsMap_AddReal(map, "gesture", id);
        // A finger can already be erased when the end event is built, for instance when it lifted
        // in the step the gesture began. Its touch is then -1 and its position keys are left out.
        DsMap_AddReal(map, "touch1", a ? a->device : -1);
        DsMap_AddReal(map, "touch2", b ? b->device : -1);
        if (a) AddPosition(map, "1", "pos", static_cast<float>(a->Newest().x), static_cast<float>(a->Newest().y), view);
        if (b) AddPosition(map, "2", "pos", static_cast<float>(b->Newest().x), static_cast<float>(b->Newest().y), view);
        AddPosition(map, "", centreName, cx, cy, view);
        return map;
    }

    // Finger 1 to finger 2 in inches.
    bool Vector(double* dx, double* dy) const {
        const Finger* a = FingerById(finger1);
        const Finger* b = FingerById(finger2);
        // The outputs are left untouched on failure, so callers set them to 0 beforehand.
        if (!a || !b) return false;
        *dx = b->Newest().inchX - a->Newest().inchX;
        *dy = b->Newest().inchY - a->Newest().inchY;
        return true;
    }

    bool Moved() const {
        for (int32_t id : {finger1, finger2}) {
            const Finger* f = FingerById(id);
            // A finger with a single sample has nothing to compare with and counts as not moved.
            const Sample* before = f ? f->Back(1) : nullptr;
            if (f && before && (before->x != f->Newest().x || before->y != f->Newest().y)) return true;
        }
        return false;
    }

    // Both fingers must still be listed; callers test Gone first.
    void Midpoint(float* x, float* y) const {
        const Finger* a = FingerById(finger1);
        const Finger* b = FingerById(finger2);
        *x = (a->Newest().x + b->Newest().x) * 0.5f;
        *y = (a->Newest().y + b->Newest().y) * 0.5f;
    }

    void CollectAt(float x, float y, std::initializer_list<int> subtypes) {
        // The first subtype replaces the list and the rest extend it, so an object listening to
        // several of them appears once.
        bool append = false;
        for (int subtype : subtypes) {
            Gesture_CollectInstances(subtype, static_cast<int>(x), static_cast<int>(y), &instances, append);
            append = true;
        }
    }

    int32_t finger1, finger2;
    int view = -1;
};

class CGesturePinch : public CTwoFingerGesture {
public:
    CGesturePinch(int32_t a, int32_t b) : CTwoFingerGesture(kTypePinch, a, b) {}
    void Update(int64_t) override {
        if (state == kStarted) {
            // A finger lifted since recognition still lets the pinch start (and end in the
            // next step); only a finger that is gone altogether leaves nothing to measure.
            if (Gone()) {
                state = kFinished;
                return;
            }
            // Taken at the start and not moved afterwards: later events of this pinch report the
            // same midpoint.
            Midpoint(&midX, &midY);
            CollectAt(midX, midY, {kGesturePinchIn, kGesturePinchOut, kGesturePinchStart, kGesturePinchEnd});
            double dx = 0, dy = 0;
            Vector(&dx, &dy);
            initialDistance = previousDistance = static_cast<float>(std::hypot(dx, dy));
            view = FindView(static_cast<int>(midX), static_cast<int>(midY));
            RaiseScales(kGesturePinchStart, 1, 1);
            state = kRunning;
            return;
        }
        if (Ended()) {
            RaiseScales(kGesturePinchEnd, 1, 1);
            state = kFinished;
            return;
        }
        if (!Moved()) return;
        double dx = 0, dy = 0;
        Vector(&dx, &dy);
        double d = std::hypot(dx, dy);
        // Absolute compares with the distance at the start, relative with the last measured one.
        // Starting at 2 inches, last at 3 and now at 4, absolute is 2 and relative about 1.33, so
        // a pinch out is raised.
        double absolute = initialDistance != 0.0f ? d / initialDistance : 1.0;
        if (!(previousDistance > 0.0f)) return;
        double relative = d / previousDistance;
        previousDistance = static_cast<float>(d);
        if (relative > 1.0)
            RaiseScales(kGesturePinchOut, relative, absolute);
        else if (relative < 1.0)
            RaiseScales(kGesturePinchIn, relative, absolute);
    }

    void RaiseScales(int kind, double relative, double absolute) {
        int map = BaseMap("midpoint", midX, midY);
        DsMap_AddReal(map, "relativescale", relative);
        DsMap_AddReal(map, "absolutescale", absolute);
        Raise(kind, map, instances);
    }

    float midX = 0, midY = 0, initialDistance = 0, previousDistance = 0;
};

class CGestureRotate : public CTwoFingerGesture {
public:
    CGestureRotate(int32_t a, int32_t b) : CTwoFingerGesture(kTypeRotate, a, b) {}
    void Update(int64_t) override {
        double dx = 0, dy = 0;
        if (state == kStarted) {
            if (Gone()) {
                state = kFinished;
                return;
            }
            Midpoint(&pivotX, &pivotY);
            CollectAt(pivotX, pivotY, {kGestureRotating, kGestureRotateStart, kGestureRotateEnd});
            Vector(&dx, &dy);
            if (std::hypot(dx, dy) > 0) initialAngle = previousAngle = static_cast<float>(AngleOf(dx, dy));
            view = FindView(static_cast<int>(pivotX), static_cast<int>(pivotY));
            RaiseAngles(kGestureRotateStart, 0, 0);
            state = kRunning;
            return;
        }
        if (Ended()) {
            // The end reports the whole turn since the start, with no relative part.
            RaiseAngles(kGestureRotateEnd, 0, accumulated * kDegreesPerRadian);
            state = kFinished;
            return;
        }
        Vector(&dx, &dy);
        if (std::hypot(dx, dy) == 0) return;
        float angle = static_cast<float>(AngleOf(dx, dy));
        if (angle == previousAngle) return;
        double delta = Wrap(angle - previousAngle);
        // Sums the wrapped steps instead of comparing with the initial angle, so the total can
        // pass a full turn: two turns the same way report about 720 degrees.
        accumulated += static_cast<float>(delta);
        previousAngle = angle;
        RaiseAngles(kGestureRotating, delta * kDegreesPerRadian, accumulated * kDegreesPerRadian);
    }

    void RaiseAngles(int kind, double relative, double absolute) {
        int map = BaseMap("pivot", pivotX, pivotY);
        DsMap_AddReal(map, "relativeangle", relative);
        DsMap_AddReal(map, "absoluteangle", absolute);
        Raise(kind, map, instances);
    }

    float pivotX = 0, pivotY = 0, initialAngle = 0, previousAngle = 0, accumulated = 0;
};

// --- per-step parts ---

void UpdateFingers(int64_t now) {
    for (size_t i = 0; i < g_Fingers.size();) {
        Finger& f = *g_Fingers[i];
        // A lifted finger stays listed for one step with released set, so gestures can see the
        // lift and still read its last position. It is erased in the next step, before new fingers
        // are added.
        if (f.released) {
            g_Fingers.erase(g_Fingers.begin() + static_cast<long>(i));
            continue;
        }
        if (DeviceDown(f.device)) {
            f.Add(now, IO_GetDeviceX(f.device), IO_GetDeviceY(f.device));
        } else {
            f.released = true;
            f.releaseTime = now;
        }
        ++i;
    }
    for (int device = 0; device < kInputDeviceCount; ++device) {
        if (!DeviceDown(device)) continue;
        bool has = std::any_of(g_Fingers.begin(), g_Fingers.end(), [&](const auto& f) { return f->device == device; });
        if (has) continue;
        auto f = std::make_unique<Finger>();
        f->device = device;
        // A device pressed again gets a new id, so a gesture of the earlier touch cannot pick up
        // the new one.
        f->id = g_NextFingerId++;
        f->Add(now, IO_GetDeviceX(device), IO_GetDeviceY(device));
        f->first = f->Newest();
        g_Fingers.push_back(std::move(f));
    }
}

// Whether the pair is already in a gesture of that type, or half in any two-finger gesture.
bool PairTaken(int32_t a, int32_t b, int type) {
    for (const auto& g : g_Gestures) {
        if (g->FingerCount() != 2) continue;
        bool usesA = g->UsesFinger(a), usesB = g->UsesFinger(b);
        // With fingers 1 and 2 in a pinch, pair 1 and 3 is refused, but 1 and 2 may also start a
        // rotation, since only the same type blocks the full pair.
        if (usesA != usesB) return true;
        if (usesA && usesB && g->type == type) return true;
    }
    return false;
}

void DetectPinch(int64_t now) {
    const GestureSettings& s = g_GestureSettings;
    // The settings are angles and are compared as cosines. With 60 degrees, towards is 0.5 and
    // away is -0.5; opposed is also -0.5, meaning the two movements must differ by more than 120
    // degrees.
    const double towards = std::cos(s.pinchAngleTowards * kPi / 180.0);
    const double away = -std::cos(s.pinchAngleAway * kPi / 180.0);
    const double opposed = -std::cos(s.pinchOppositionAngle * kPi / 180.0);
    auto recognised = [&](double c) { return c > towards || c < away; };
    for (size_t i = 0; i < g_Fingers.size(); ++i) {
        for (size_t j = i + 1; j < g_Fingers.size(); ++j) {
            const Finger& r = *g_Fingers[i];
            const Finger& q = *g_Fingers[j];
            if (r.released || q.released || PairTaken(r.id, q.id, kTypePinch)) continue;
            double rx = r.Newest().inchX - r.first.inchX, ry = r.Newest().inchY - r.first.inchY;
            double qx = q.Newest().inchX - q.first.inchX, qy = q.Newest().inchY - q.first.inchY;
            double rLength = std::hypot(rx, ry), qLength = std::hypot(qx, qy);
            // One finger moving far enough since its first touch is sufficient; the other may
            // rest.
            if (!(rLength > s.pinchDistance || qLength > s.pinchDistance)) continue;
            double nx = q.Newest().inchX - r.Newest().inchX, ny = q.Newest().inchY - r.Newest().inchY;
            double nLength = std::hypot(nx, ny);
            // Fingers at the same point give no direction to measure against.
            if (nLength == 0.0) continue;
            nx /= nLength;
            ny /= nLength;
            bool rStill = rLength < 0.001, qStill = qLength < 0.001;
            // The cosine between a finger's movement and the line to the other finger: 1 is
            // straight towards it, -1 straight away. Q is negated because the line runs from r to
            // q. With r at 1 and q moving from 4 to 3 on the x axis, Q is 1.
            double R = rStill ? 0.0 : (rx * nx + ry * ny) / rLength;
            double Q = qStill ? 0.0 : -(qx * nx + qy * ny) / qLength;
            bool start = false;
            if (rStill)
                start = qStill ? recognised(R) : recognised(Q);
            else if (qStill)
                start = recognised(R);
            else if ((rx * qx + ry * qy) / (rLength * qLength) < opposed)
                start = recognised(R) || recognised(Q);
            // Started at once, so PairTaken already sees this pinch when the remaining pairs are
            // tested.
            if (start) Start(std::make_unique<CGesturePinch>(r.id, q.id), now);
        }
    }
}

void DetectRotate(int64_t now) {
    const GestureSettings& s = g_GestureSettings;
    const int64_t horizon = now - s.rotateTime;
    for (size_t i = 0; i < g_Fingers.size(); ++i) {
        for (size_t j = i + 1; j < g_Fingers.size(); ++j) {
            const Finger& r = *g_Fingers[i];
            const Finger& q = *g_Fingers[j];
            if (r.released || q.released || PairTaken(r.id, q.id, kTypeRotate)) continue;
            int a = 0, b = 0;  // samples back from the newest
            const Sample* sa = r.Back(0);
            const Sample* sb = q.Back(0);
            double dx = sb->inchX - sa->inchX, dy = sb->inchY - sa->inchY;
            if (std::hypot(dx, dy) == 0.0) continue;
            double previous = AngleOf(dx, dy), sum = 0.0;
            int64_t earliest = std::min(sa->time, sb->time);
            // Walks both histories back in time, adding up how far the line between the fingers
            // turned, until both samples are older than the horizon.
            while (!(sa->time < horizon && sb->time < horizon)) {
                // Steps back whichever sample is newer, or both when their times match, to keep
                // the compared positions close in time.
                bool stepA = sa->time >= sb->time, stepB = sb->time >= sa->time;
                const Sample* na = stepA ? r.Back(a + 1) : sa;
                const Sample* nb = stepB ? q.Back(b + 1) : sb;
                if (!na || !nb) break;
                dx = nb->inchX - na->inchX;
                dy = nb->inchY - na->inchY;
                if (std::hypot(dx, dy) == 0.0) break;
                double angle = AngleOf(dx, dy);
                double delta = Wrap(angle - previous);
                // A change of direction ends the walk, so wobbling back and forth does not add up
                // to a rotation.
                if ((sum > 0 && delta < 0) || (sum < 0 && delta > 0)) break;
                sum += delta;
                previous = angle;
                a += stepA ? 1 : 0;
                b += stepB ? 1 : 0;
                sa = na;
                sb = nb;
                earliest = std::min(sa->time, sb->time);
            }
            // The turn has to run one way over the full rotateTime as well as exceed the angle.
            // The sum runs backwards in time, so only its size is used.
            if (earliest <= horizon && std::fabs(sum) > s.rotateAngle * kPi / 180.0)
                Start(std::make_unique<CGestureRotate>(r.id, q.id), now);
        }
    }
}

void FreeEvents() {
    for (GestureEvent& e : g_Events) DsMap_DestroyIfSerial(e.map, e.mapSerial);
    g_Events.clear();
}

}  // namespace

void Gesture_SetHooks(const GestureHooks& hooks) { g_Hooks = hooks; }

void Gesture_CollectInstances(int subtype, int windowX, int windowY, std::vector<int32_t>* list, bool append) {
    if (!list) return;
    // Cleared before the hook test, so without a hook a replaced list comes back empty and not
    // stale.
    if (!append) list->clear();
    if (!g_Hooks.instancesAt) return;
    std::vector<int32_t> found;
    g_Hooks.instancesAt(subtype, windowX, windowY, &found);
    // Keeps the order in which objects were found and adds each id once.
    for (int32_t id : found)
        if (std::find(list->begin(), list->end(), id) == list->end()) list->push_back(id);
}

bool Gesture_EventsWanted() {
    // Relies on kGestureRotateEnd being the highest subtype. Each subtype is checked again at its
    // global offset, so a purely global listener also turns recognition on.
    for (int s = 0; s <= kGestureRotateEnd; ++s) {
        if (g_EventObjectCounts[kGestureEventType][s] > 0) return true;
        if (g_EventObjectCounts[kGestureEventType][kGestureGlobalSubtypeBase + s] > 0) return true;
    }
    return false;
}

void Gesture_Update() {
    // Only games with layers recognise gestures, and only when some object listens.
    if (!g_LayersMode || !Gesture_EventsWanted()) return;
    // Read once, so samples taken in this step share one time; DetectRotate depends on that to
    // step two fingers back together.
    int64_t now = Now();
    // Releases the maps of the previous processed step, which remain readable through
    // Gesture_Events until this point.
    FreeEvents();
    UpdateFingers(now);

    // Gestures that an update starts are appended and reached later in this same walk.
    for (size_t i = 0; i < g_Gestures.size(); ++i) {
        // The list may reallocate while a gesture adds another, so the walk uses an index; the
        // gesture objects themselves do not move.
        CGesture* g = g_Gestures[i].get();
        g->Update(now);
        g->lastUpdate = now;
    }
    // The list is being iterated, so handlers must not call Gesture_Update or Gesture_Quit, which
    // clear it.
    if (g_Hooks.dispatch)
        for (const GestureEvent& e : g_Events) g_Hooks.dispatch(e);
    // Done before the device scan, so a finished gesture no longer claims its device and a finger
    // still held can start a new one.
    g_Gestures.erase(std::remove_if(g_Gestures.begin(), g_Gestures.end(),
                                    [](const auto& g) { return g->state == kFinished; }),
                     g_Gestures.end());

    for (int device = 0; device < kInputDeviceCount; ++device) {
        if (!DeviceDown(device)) continue;
        bool used = std::any_of(g_Gestures.begin(), g_Gestures.end(), [&](const auto& g) { return g->UsesDevice(device); });
        // Any gesture using the device counts, including a pinch or rotation, so fingers that stay
        // down in one are not also given a fresh undecided gesture.
        if (used) continue;
        auto g = std::make_unique<CGestureUnknown>(device);
        g->currentX = g->startX = IO_GetDeviceX(device);
        g->currentY = g->startY = IO_GetDeviceY(device);
        Start(std::move(g), now);
    }
    DetectPinch(now);
    DetectRotate(now);
}

// Also frees events that were not yet released. The id counters run on, so ids from before are not
// handed out again.
void Gesture_Quit() {
    g_Gestures.clear();
    g_Fingers.clear();
    FreeEvents();
}

// The reference stays valid, but its contents change with the next processed step or Gesture_Quit.
const std::vector<GestureEvent>& Gesture_Events() { return g_Events; }

// Includes presses that are still undecided.
int Gesture_ActiveCount() { return static_cast<int>(g_Gestures.size()); }

// Includes fingers lifted in the latest step, which are erased in the next one.
int Gesture_FingerCount() { return static_cast<int>(g_Fingers.size()); }

void Gesture_SetTimeSeconds(int64_t* setting, double seconds) {
    // Stores whole microseconds and drops any fraction: 0.25 seconds becomes 250000.
    if (setting) *setting = static_cast<int64_t>(seconds * 1000000.0);
}

double Gesture_GetTimeSeconds(int64_t setting) { return setting / 1000000.0; }
