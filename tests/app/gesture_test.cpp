/*
 * Drives the gesture recogniser one frame at a time under a test clock and checks which events
 * come out and with what data. Input reaches it by two routes: mouse messages sent before Frame,
 * or Finger calls that write g_InputStep inside it. Frame then runs Gesture_Update and returns the
 * events, whose values sit in maps that Value reads by number. Those maps last only until the next
 * frame, so a test must read them before it calls Frame again. The clock, instance lists, settings
 * and listener counts are globals, which the fixture sets up for each test.
 */
#include "app/gesture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "core/console.h"
#include "input_test_support.h"
#include "world/event_lists.h"

namespace {

using namespace input_test;

// Test clock in microseconds. After SetUp it moves only when Frame adds to it, so elapsed times
// are exact and do not depend on the speed of the machine.
int64_t g_Now = 0;
std::map<int, std::vector<int32_t>> g_InstancesBySubtype;

class GestureTest : public InputFixture {
protected:
    void SetUp() override {
        InputFixture::SetUp();
        g_Now = 1000000;
        g_InstancesBySubtype.clear();
        g_GestureSettings = GestureSettings{};
        GestureHooks hooks;
        hooks.now = [] { return g_Now; };
        // The hook appends to ids and drops no duplicates, so the recogniser has to deal with an
        // id that two sub-types both report.
        hooks.instancesAt = [](int subtype, int, int, std::vector<int32_t>* ids) {
            auto it = g_InstancesBySubtype.find(subtype);
            if (it != g_InstancesBySubtype.end()) ids->insert(ids->end(), it->second.begin(), it->second.end());
        };
        Gesture_SetHooks(hooks);
        // Recognition runs in games with layers in which some object has a gesture event.
        savedLayers = g_LayersMode;
        savedCount = g_EventObjectCounts[kGestureEventType][kGestureTap];
        g_LayersMode = true;
        g_EventObjectCounts[kGestureEventType][kGestureTap] = 1;
    }
    void TearDown() override {
        g_LayersMode = savedLayers;
        g_EventObjectCounts[kGestureEventType][kGestureTap] = savedCount;
        Gesture_Quit();
        Gesture_SetHooks(GestureHooks{});
        IO_SetWindowToGui(nullptr);
        InputFixture::TearDown();
    }

    // Sets a pointer device as a played-back recording would, for the step just taken.
    static void Finger(int device, bool down, int x, int y) {
        // Each device has five button slots, the first of them the left button: device 1 uses
        // index 5 and device 3 index 15.
        g_InputStep.buttonDown[device * 5] = down ? 1 : 0;
        g_InputStep.deviceX[device] = x;
        g_InputStep.deviceY[device] = y;
    }

    // One frame: time passes, the input step runs, the fingers are placed, then recognition.
    template <typename Place>
    std::vector<GestureEvent> Frame(int64_t micros, Place place) {
        // The order matters. The clock moves first so that recognition sees the new time, and
        // place runs after Step so that what it writes is what Gesture_Update reads in this frame.
        g_Now += micros;
        Step();
        place();
        Gesture_Update();
        return Gesture_Events();
    }
    std::vector<GestureEvent> Frame(int64_t micros) {
        return Frame(micros, [] {});
    }

    static std::vector<int> Kinds(const std::vector<GestureEvent>& events) {
        std::vector<int> kinds;
        for (const GestureEvent& e : events) kinds.push_back(e.kind);
        return kinds;
    }
    // Two-finger events only: each finger also drags on its own meanwhile.
    static std::vector<GestureEvent> TwoFinger(const std::vector<GestureEvent>& events) {
        // Relies on the order of the kinds: pinch and rotation are numbered from
        // kGesturePinchStart up, the one-finger kinds below it.
        std::vector<GestureEvent> out;
        for (const GestureEvent& e : events)
            if (e.kind >= kGesturePinchStart) out.push_back(e);
        return out;
    }
    static double Value(const GestureEvent& e, const char* key) {
        MapValue v;
        // A number that no test expects, so a value that was never filled in cannot pass for a
        // real result such as 0.
        v.number = -12345;
        EXPECT_TRUE(DsMap_Find(e.map, key, &v)) << key;
        return v.number;
    }
    bool savedLayers = false;
    int savedCount = 0;
    // The mouse as the window feeds it.
    static void MouseDown(int x, int y) {
        IO_OnMouseMove(x, y);
        IO_OnMouseButtonDown(1, x, y);
    }
    static void MouseUp(int x, int y) {
        IO_OnMouseMove(x, y);
        IO_OnMouseButtonUp(1, x, y);
    }
};

constexpr int64_t kFrame = 16000;

// A listener to the global form of a gesture counts as much as one to the plain form, and even a
// rotate-end listener is enough for a mouse press to be tracked.
TEST_F(GestureTest, RecognitionRunsOnlyWithLayersAndAListeningObject) {
    struct Case {
        bool layers;
        int subtype;  // the sub-type an object listens to, -1 none
        bool recognised;
    } cases[] = {
        {true, kGestureTap, true},
        {true, kGestureGlobalSubtypeBase + kGestureRotateEnd, true},
        {true, -1, false},
        {false, kGestureTap, false},
    };
    g_EventObjectCounts[kGestureEventType][kGestureTap] = 0;
    for (const Case& c : cases) {
        g_LayersMode = c.layers;
        if (c.subtype >= 0) g_EventObjectCounts[kGestureEventType][c.subtype] = 1;
        MouseDown(100, 100);
        Frame(kFrame);
        EXPECT_EQ(Gesture_ActiveCount(), c.recognised ? 1 : 0) << c.layers << " " << c.subtype;
        MouseUp(100, 100);
        Frame(kFrame);
        // A tap stays open for the double-tap time, so without this the tap of one case could
        // still be active when the next case presses.
        Gesture_Quit();
        if (c.subtype >= 0) g_EventObjectCounts[kGestureEventType][c.subtype] = 0;
    }
}

// With tap counting on, a tap is raised in the frame that sees the release. The second press is
// seen 32 ms later, inside the default 0.1 s, and 2 pixels away, so its release raises a tap with
// tapcount 2 and a double tap together.
TEST_F(GestureTest, QuickTapsCountAndRaiseADoubleTap) {
    MouseDown(100, 100);
    EXPECT_TRUE(Frame(kFrame).empty());
    EXPECT_EQ(Gesture_ActiveCount(), 1);
    MouseUp(100, 100);
    std::vector<GestureEvent> events = Frame(kFrame);
    ASSERT_EQ(Kinds(events), std::vector<int>{kGestureTap});
    EXPECT_EQ(Value(events[0], "tapcount"), 1);
    EXPECT_EQ(Value(events[0], "touch"), 0);
    EXPECT_EQ(Value(events[0], "rawposX"), 100);
    MouseDown(102, 101);
    EXPECT_TRUE(Frame(kFrame * 2).empty());
    MouseUp(102, 101);
    events = Frame(kFrame);
    ASSERT_EQ(Kinds(events), (std::vector<int>{kGestureTap, kGestureDoubleTap}));
    EXPECT_EQ(Value(events[0], "tapcount"), 2);
    // Time runs out: the taps are over and a new press starts afresh.
    Frame(200000);
    EXPECT_EQ(Gesture_ActiveCount(), 0);
}

// A single tap cannot be told from the first half of a double tap until the time is over. Counted
// from the frame that sees the release, 50 ms passes in silence and 50 + 60 = 110 ms raises the
// tap.
TEST_F(GestureTest, WithoutTapCountingATapWaitsForTheDoubleTapTime) {
    g_GestureSettings.tapCountMode = false;
    MouseDown(50, 50);
    Frame(kFrame);
    MouseUp(50, 50);
    EXPECT_TRUE(Frame(kFrame).empty());
    EXPECT_TRUE(Frame(50000).empty());
    std::vector<GestureEvent> events = Frame(60000);  // past 0.1 s since the release
    ASSERT_EQ(Kinds(events), std::vector<int>{kGestureTap});
    EXPECT_EQ(Value(events[0], "tapcount"), 1);
}

TEST_F(GestureTest, WithoutTapCountingTwoTapsGiveOneDoubleTap) {
    g_GestureSettings.tapCountMode = false;
    MouseDown(50, 50);
    Frame(kFrame);
    MouseUp(50, 50);
    Frame(kFrame);
    MouseDown(51, 50);
    EXPECT_TRUE(Frame(kFrame).empty());
    MouseUp(51, 50);
    EXPECT_EQ(Kinds(Frame(kFrame)), std::vector<int>{kGestureDoubleTap});
}

// Counted from the frame that sees the press, nine more frames reach 9 * 16 = 144 ms and the
// double-length frame reaches 176 ms, past the 0.16 s needed. The pointer has not moved, so the
// drag starts with a difference of 0.
TEST_F(GestureTest, HoldingStillStartsADragThatReportsOnlyMovement) {
    MouseDown(200, 200);
    Frame(kFrame);
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(Frame(kFrame).empty()) << i;  // 0.16 s not yet passed
    std::vector<GestureEvent> events = Frame(kFrame * 2);
    ASSERT_EQ(Kinds(events), std::vector<int>{kGestureDragStart});
    EXPECT_EQ(Value(events[0], "rawposX"), 200);
    EXPECT_EQ(Value(events[0], "rawdiffX"), 0);
    EXPECT_TRUE(Frame(kFrame).empty());
    IO_OnMouseMove(210, 205);
    events = Frame(kFrame);
    ASSERT_EQ(Kinds(events), std::vector<int>{kGestureDragging});
    EXPECT_EQ(Value(events[0], "rawdiffX"), 10);
    EXPECT_EQ(Value(events[0], "rawdiffY"), 5);
    EXPECT_EQ(Value(events[0], "rawstartposX"), 200);
    EXPECT_TRUE(Frame(kFrame).empty());
    MouseUp(210, 205);
    events = Frame(kFrame);
    ASSERT_EQ(Kinds(events), std::vector<int>{kGestureDragEnd});
    EXPECT_EQ(Value(events[0], "isflick"), 0);
}

TEST_F(GestureTest, FastReleaseIsAFlick) {
    MouseDown(100, 300);
    Frame(kFrame);
    IO_OnMouseMove(140, 300);  // moving at once: a drag
    ASSERT_EQ(Kinds(Frame(kFrame)), std::vector<int>{kGestureDragStart});
    IO_OnMouseMove(180, 300);
    ASSERT_EQ(Kinds(Frame(kFrame)), std::vector<int>{kGestureDragging});
    MouseUp(180, 300);  // 40 pixels in the last 16 ms at 96 DPI: about 26 inches per second
    std::vector<GestureEvent> events = Frame(kFrame);
    ASSERT_EQ(Kinds(events), (std::vector<int>{kGestureDragEnd, kGestureFlick}));
    EXPECT_EQ(Value(events[0], "isflick"), 1);
}

TEST_F(GestureTest, MapsCarryRawGuiAndRoomPositions) {
    IO_SetWindowToGui([](int x, int y, float* gx, float* gy) {
        *gx = x * 0.5f;
        *gy = y * 0.5f;
    });
    GestureHooks hooks;
    hooks.now = [] { return g_Now; };
    // Every point lies in view 2, so windowToRoom adds 2000 to x and takes 10 from y: (40, 60)
    // becomes (2040, 50) in the room and, halved, (20, 30) in the GUI.
    hooks.findViewAt = [](int, int) { return 2; };
    hooks.windowToRoom = [](int view, float x, float y, float* rx, float* ry) {
        *rx = x + 1000.0f * view;
        *ry = y - 10.0f;
    };
    Gesture_SetHooks(hooks);
    MouseDown(40, 60);
    Frame(kFrame);
    MouseUp(40, 60);
    std::vector<GestureEvent> events = Frame(kFrame);
    ASSERT_EQ(events.size(), 1u);
    const char* keys[] = {"gesture", "touch", "posX", "posY", "rawposX", "rawposY", "guiposX", "guiposY",
                          "diffX", "diffY", "rawdiffX", "rawdiffY", "guidiffX", "guidiffY", "rawstartposX",
                          "rawstartposY", "guistartposX", "guistartposY", "viewstartposX", "viewstartposY",
                          "tapcount"};
    ASSERT_NE(DsMap_Get(events[0].map), nullptr);
    EXPECT_EQ(DsMap_Get(events[0].map)->Size(), static_cast<int>(std::size(keys)));
    MapValue found;
    for (const char* key : keys) EXPECT_TRUE(DsMap_Find(events[0].map, key, &found)) << key;
    EXPECT_EQ(Value(events[0], "posX"), 2040);
    EXPECT_EQ(Value(events[0], "posY"), 50);
    EXPECT_EQ(Value(events[0], "guiposX"), 20);
    EXPECT_EQ(Value(events[0], "guiposY"), 30);
    EXPECT_EQ(Value(events[0], "viewstartposX"), 2040);
    // Maps live until the next step's recognition begins.
    int map = events[0].map;
    Frame(kFrame);
    EXPECT_EQ(DsMap_Get(map), nullptr);
}

// A drag start also collects the instances for the drag kinds that may follow it: {1, 2}, {2, 3}
// and {4} merge to {1, 2, 3, 4}, with the repeated 2 kept once. Instance 9 listens only to taps
// and stays out.
TEST_F(GestureTest, InstanceListsAreFixedWhenEachEventIsRaised) {
    g_InstancesBySubtype[kGestureDragStart] = {1, 2};
    g_InstancesBySubtype[kGestureDragging] = {2, 3};
    g_InstancesBySubtype[kGestureFlick] = {4};
    g_InstancesBySubtype[kGestureTap] = {9};
    MouseDown(0, 0);
    Frame(kFrame);
    IO_OnMouseMove(60, 0);
    std::vector<GestureEvent> events = Frame(kFrame);
    ASSERT_EQ(Kinds(events), std::vector<int>{kGestureDragStart});
    EXPECT_EQ(events[0].instances, (std::vector<int32_t>{1, 2, 3, 4}));
    // The flick listeners change during the drag. The drag end keeps the list made at the start,
    // while the flick looks again and adds 5 behind the old ids.
    g_InstancesBySubtype[kGestureFlick] = {5};
    IO_OnMouseMove(120, 0);
    Frame(kFrame);
    MouseUp(120, 0);
    events = Frame(kFrame);
    ASSERT_EQ(Kinds(events), (std::vector<int>{kGestureDragEnd, kGestureFlick}));
    EXPECT_EQ(events[0].instances, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(events[1].instances, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(GestureTest, FingersMovingApartPinchOut) {
    auto place = [](int spread) {
        return [spread] {
            Finger(0, true, 300 - spread, 300);
            Finger(1, true, 300 + spread, 300);
        };
    };
    TwoFinger(Frame(kFrame, place(50)));
    // 5 pixels per finger is about 0.05 inch at 96 DPI, below the 0.1 inch (9.6 pixels) that
    // counts as movement.
    EXPECT_TRUE(TwoFinger(Frame(kFrame, place(55))).empty());
    TwoFinger(Frame(kFrame, place(65)));  // 15 pixels each: above 0.1 inch, straight apart
    // The previous frame recognised the pinch; the start event comes one frame later, with scale 1
    // as the base.
    std::vector<GestureEvent> events = TwoFinger(Frame(kFrame, place(65)));
    ASSERT_EQ(Kinds(events), std::vector<int>{kGesturePinchStart});
    EXPECT_EQ(Value(events[0], "rawmidpointX"), 300);
    EXPECT_EQ(Value(events[0], "touch1"), 0);
    EXPECT_EQ(Value(events[0], "touch2"), 1);
    EXPECT_EQ(Value(events[0], "relativescale"), 1);
    events = TwoFinger(Frame(kFrame, place(78)));
    ASSERT_EQ(Kinds(events), std::vector<int>{kGesturePinchOut});
    // The distance goes from 130 to 156 pixels, a factor of 1.2. In the first step after the start
    // the last distance is also the starting one, so both scales agree.
    EXPECT_NEAR(Value(events[0], "relativescale"), 78.0 / 65.0, 1e-5);
    EXPECT_NEAR(Value(events[0], "absolutescale"), 78.0 / 65.0, 1e-5);
    EXPECT_EQ(Value(events[0], "rawposX2"), 378);
    events = TwoFinger(Frame(kFrame, place(70)));
    ASSERT_EQ(Kinds(events), std::vector<int>{kGesturePinchIn});
    EXPECT_TRUE(TwoFinger(Frame(kFrame, place(70))).empty());
    events = TwoFinger(Frame(kFrame, [] {
        Finger(0, true, 230, 300);
        Finger(1, false, 370, 300);
    }));
    ASSERT_EQ(Kinds(events), std::vector<int>{kGesturePinchEnd});
}

// Each finger has moved 10 pixels, more than 0.1 inch, by the second frame, but they stay 100
// pixels apart and the line between them does not turn, so neither a pinch nor a rotation may
// start.
TEST_F(GestureTest, FingersMovingAlongsideDoNotPinch) {
    for (int i = 0; i < 10; ++i) {
        std::vector<GestureEvent> events = Frame(kFrame, [i] {
            Finger(0, true, 100 + 10 * i, 300);
            Finger(1, true, 200 + 10 * i, 300);
        });
        EXPECT_TRUE(TwoFinger(events).empty()) << i;
    }
}

TEST_F(GestureTest, TurningFingersRotateAcrossTheWrap) {
    // Finger 1 still, finger 2 on a circle; angles from the +y axis towards +x.
    auto at = [](double degrees) {
        return [degrees] {
            // 0 degrees puts finger 2 at (400, 600) and 90 degrees at (600, 400). Rounding to
            // whole pixels on a radius of 200 can shift the angle by about 0.2 degrees, hence the
            // tolerance of 0.5 below.
            double r = degrees * 3.14159265358979 / 180.0;
            Finger(0, true, 400, 400);
            Finger(1, true, 400 + static_cast<int>(std::lround(200 * std::sin(r))),
                   400 + static_cast<int>(std::lround(200 * std::cos(r))));
        };
    };
    double angle = 320;
    double pivotX = -1;
    for (int i = 0; i < 14; ++i) {
        for (const GestureEvent& e : TwoFinger(Frame(kFrame, at(angle))))
            if (e.kind == kGestureRotateStart) pivotX = Value(e, "rawpivotX");
        angle += 2;
    }
    ASSERT_NE(pivotX, -1) << "no rotation started";
    // Makes 350 the last angle, so that the next step to 10 crosses the wrap. The turn must come
    // out as +20, not as 10 - 350 = -340.
    TwoFinger(Frame(kFrame, at(350)));
    std::vector<GestureEvent> events = TwoFinger(Frame(kFrame, at(10)));
    ASSERT_EQ(Kinds(events), std::vector<int>{kGestureRotating});
    EXPECT_NEAR(Value(events[0], "relativeangle"), 20.0, 0.5);
    EXPECT_EQ(Value(events[0], "rawpivotX"), pivotX);  // fixed at the start
    double total = Value(events[0], "absoluteangle");
    // Finger 2 moves on to 0 degrees in the same step as finger 1 lifts. The end event leaves that
    // last move out: its relative angle is 0 and the total stays as it was.
    events = TwoFinger(Frame(kFrame, [] {
        Finger(0, false, 400, 400);
        Finger(1, true, 400, 600);
    }));
    ASSERT_EQ(Kinds(events), std::vector<int>{kGestureRotateEnd});
    EXPECT_EQ(Value(events[0], "relativeangle"), 0);
    EXPECT_NEAR(Value(events[0], "absoluteangle"), total, 1e-4);
}

// A finger that lifts in the step after a two-finger gesture was recognised: the gesture
// still starts in that step and ends in the next.
TEST_F(GestureTest, LiftingAFingerRightAfterRecognitionStartsThenEndsTheGesture) {
    struct Case {
        const char* what;
        std::function<void(int)> place;  // the fingers in frame i
        int startKind, endKind;
    } cases[] = {
        {"pinch",
         [](int i) {
             const int spread = i == 0 ? 50 : i == 1 ? 55 : 65 + 3 * (i - 2);
             Finger(0, true, 300 - spread, 300);
             Finger(1, true, 300 + spread, 300);
         },
         kGesturePinchStart, kGesturePinchEnd},
        {"rotation",
         [](int i) {
             const double r = (320.0 + 2 * i) * 3.14159265358979 / 180.0;
             Finger(0, true, 400, 400);
             Finger(1, true, 400 + static_cast<int>(std::lround(200 * std::sin(r))),
                    400 + static_cast<int>(std::lround(200 * std::cos(r))));
         },
         kGestureRotateStart, kGestureRotateEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // First find the frame whose recognition raises the start in the frame after it.
        int startFrame = -1;
        for (int i = 0; i < 30 && startFrame < 0; ++i) {
            const auto& place = c.place;
            for (const GestureEvent& e : TwoFinger(Frame(kFrame, [&place, i] { place(i); })))
                if (e.kind == c.startKind) startFrame = i;
        }
        ASSERT_GT(startFrame, 0);
        Gesture_Quit();
        Frame(kFrame, [] {
            Finger(0, false, 0, 0);
            Finger(1, false, 0, 0);
        });
        Frame(kFrame);
        // The same moves again, with a finger lifted in the step after recognition.
        for (int i = 0; i < startFrame; ++i) {
            const auto& place = c.place;
            EXPECT_TRUE(TwoFinger(Frame(kFrame, [&place, i] { place(i); })).empty()) << i;
        }
        // The fingers stay where recognition found them and one lifts in place: c.place has just
        // written the position that Finger reads back, so only the button changes.
        EXPECT_EQ(Kinds(TwoFinger(Frame(kFrame, [&c, startFrame] {
                      c.place(startFrame - 1);
                      Finger(1, false, g_InputStep.deviceX[1], g_InputStep.deviceY[1]);
                  }))),
                  std::vector<int>{c.startKind});
        EXPECT_EQ(Kinds(TwoFinger(Frame(kFrame, [] { Finger(0, false, 0, 0); }))), std::vector<int>{c.endKind});
        EXPECT_TRUE(TwoFinger(Frame(kFrame)).empty());
        EXPECT_EQ(Gesture_FingerCount(), 0);
    }
}

// A finger still counts in the step that sees its release, the step in which a tap or a drag end
// is raised, and is gone in the next.
TEST_F(GestureTest, FingersLastOneStepAfterRelease) {
    Frame(kFrame, [] { Finger(3, true, 5, 5); });
    EXPECT_EQ(Gesture_FingerCount(), 1);
    Frame(kFrame, [] { Finger(3, false, 5, 5); });
    EXPECT_EQ(Gesture_FingerCount(), 1);
    Frame(kFrame);
    EXPECT_EQ(Gesture_FingerCount(), 0);
}

// Fractions of a microsecond are cut off, not rounded: 0.0000019 s is 1.9 microseconds and becomes
// 1.
TEST_F(GestureTest, TimeSettingsAreWholeMicroseconds) {
    int64_t t = 0;
    Gesture_SetTimeSeconds(&t, 0.25);
    EXPECT_EQ(t, 250000);
    Gesture_SetTimeSeconds(&t, 0.0000019);
    EXPECT_EQ(t, 1);
    EXPECT_DOUBLE_EQ(Gesture_GetTimeSeconds(160000), 0.16);
}

}  // namespace
