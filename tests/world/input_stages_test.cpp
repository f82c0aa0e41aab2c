// The keyboard, mouse and joystick stages of the frame step, through the input view a test
// installs: native events log what they receive, frame by frame.
#include <array>

#include "app/gesture.h"
#include "app/world_input.h"
#include "core/switches.h"
#include "world/input_stages.h"
#include "world_fixture.h"

namespace {

using namespace worldtest;
using pwtest::GameDataWriter;

// What the installed input view reports. The key arrays are indexed by key code and the button
// arrays by button number 1 to 3. A test sets the fields before a frame and the stages read them
// during it.
struct FakeInput {
    std::array<uint8_t, 256> down{}, pressed{}, released{};
    bool buttonDown[4] = {}, buttonPressed[4] = {}, buttonReleased[4] = {};
    bool wheelUp = false, wheelDown = false;
    int mouseX = 0, mouseY = 0;
    bool joystick[2] = {};
    WorldJoystickPosition joy[2];
    int joystickQueries = 0;
};
// The view's callbacks capture nothing, so they reach the test's state through this one global.
// The view also keeps raw pointers into its key arrays, so it is reset by assignment, which leaves
// the arrays where they are.
FakeInput g_in;

// The range check comes before the index, so a button number outside 1 to 3 answers false instead
// of reading past the flags.
bool ButtonOf(const bool* flags, int button, int device) { return device == 0 && button >= 1 && button <= 3 && flags[button]; }

class InputStagesTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        g_in = FakeInput{};
        WorldInputView view;
        view.keyDown = g_in.down.data();
        view.keyPressed = g_in.pressed.data();
        view.keyReleased = g_in.released.data();
        view.buttonDown = [](int b, int d) { return ButtonOf(g_in.buttonDown, b, d); };
        view.buttonPressed = [](int b, int d) { return ButtonOf(g_in.buttonPressed, b, d); };
        view.buttonReleased = [](int b, int d) { return ButtonOf(g_in.buttonReleased, b, d); };
        view.wheelUp = [](int d) { return d == 0 && g_in.wheelUp; };
        view.wheelDown = [](int d) { return d == 0 && g_in.wheelDown; };
        view.roomMouseX = [](int) { return g_in.mouseX; };
        view.roomMouseY = [](int) { return g_in.mouseY; };
        // Counts the query before looking at presence, so asking about an absent joystick counts
        // too. The position is written only for a present one; j must be 0 or 1, the size of the
        // arrays.
        view.joystickPosition = [](int j, WorldJoystickPosition* out) {
            ++g_in.joystickQueries;
            if (!g_in.joystick[j]) return false;
            *out = g_in.joy[j];
            return true;
        };
        World_SetInputView(view);
        InputStages_Reset();
    }
    void TearDown() override
    {
        // Puts back an empty view, so that no later test reads g_in through this one's pointers
        // and callbacks. The sprites added by GiveBox go too, and layers mode is cleared because
        // the mouse test ends with it set.
        World_SetInputView(WorldInputView{});
        InputStages_Reset();
        Sprite_FreeAll();
        g_LayersMode = false;
        WorldTest::TearDown();
    }
    // Writes the single room the tests run in. The last instance id is set to 100100 so that the
    // first instance made during play gets 100101, a number the mouse pass test relies on.
    void OneRoom(GameDataWriter& w, std::vector<pwtest::RoomInstanceDef> instances)
    {
        pwtest::RoomDef r;
        r.name = "rm0";
        r.instances = std::move(instances);
        w.AddRoom(r);
        w.header().roomOrder = {0};
        w.header().lastInstanceId = 100100;
    }
    // A 32 x 32 box with its origin at the top left. Loading a game empties the sprite table,
    // so the sprite is added after the load, once.
    void GiveBox(int id)
    {
        if (Sprite_Get(spriteIndex) == nullptr) {
            auto* sprite = new CSprite;  // the table owns it
            sprite->width = sprite->height = 32;
            sprite->bboxRight = sprite->bboxBottom = 31;
            sprite->precise = false;
            sprite->frameCount = 1;
            spriteIndex = Sprite_Add(sprite);
        }
        CInstance* inst = Instance_Find(id);
        ASSERT_NE(inst, nullptr);
        inst->SetSpriteIndex(spriteIndex);
    }
    // Drops the keys, buttons and wheel of the frame before but leaves the pointer and joysticks
    // as they were. The joystick query count is not kept, so it returns to zero.
    void ClearInput()
    {
        const FakeInput keep = g_in;
        g_in = FakeInput{};
        g_in.mouseX = keep.mouseX;
        g_in.mouseY = keep.mouseY;
        g_in.joystick[0] = keep.joystick[0];
        g_in.joystick[1] = keep.joystick[1];
        g_in.joy[0] = keep.joy[0];
        g_in.joy[1] = keep.joy[1];
    }

    int spriteIndex = -1;
};

// Walks one key through press, two held frames, release and idle. Sub-type 1 means any key and 0
// no key: each event type logs one of the two per frame, after the key's own events.
TEST_F(InputStagesTest, KeyboardEventsFollowTheKeyFramebyFrame)
{
    GameDataWriter w;
    w.AddObject(Obj("k", {{5, 65}, {9, 65}, {10, 65}, {5, 1}, {5, 0}, {9, 1}, {9, 0}, {10, 1}, {10, 0}}));
    OneRoom(w, {Inst(0, 100001)});
    Load(w);
    // Type and sub-type are packed as type * 256 + sub and unpacked below: 5 * 256 + 65 is 1345,
    // and 1345 / 256 gives 5 with remainder 65.
    const std::pair<int, const char*> events[] = {{5 * 256 + 65, "kA"}, {9 * 256 + 65, "pA"}, {10 * 256 + 65, "rA"},
                                                  {5 * 256 + 1, "k<any>"}, {5 * 256 + 0, "k<none>"},
                                                  {9 * 256 + 1, "p<any>"}, {9 * 256 + 0, "p<none>"},
                                                  {10 * 256 + 1, "r<any>"}, {10 * 256 + 0, "r<none>"}};
    for (auto [code, tag] : events) On(0, code / 256, code % 256, [this, tag = std::string(tag)](CInstance*) { log.push_back(tag); });
    StartGame();
    struct Case {
        bool down, pressed, released;
        std::vector<std::string> expected;
    } frames[] = {
        {true, true, false, {"kA", "pA", "k<any>", "p<any>", "r<none>"}},
        {true, false, false, {"kA", "k<any>", "p<none>", "r<none>"}},
        {true, false, false, {"kA", "k<any>", "p<none>", "r<none>"}},
        {false, false, true, {"rA", "k<none>", "p<none>", "r<any>"}},
        {false, false, false, {"k<none>", "p<none>", "r<none>"}},
    };
    TakeLog();
    int n = 0;
    for (const Case& c : frames) {
        ClearInput();
        g_in.down[65] = c.down;
        g_in.pressed[65] = c.pressed;
        g_in.released[65] = c.released;
        Frame();
        EXPECT_EQ(TakeLog(), c.expected) << "frame " << n;
        ++n;
    }
}

// Mouse events: instance events only under the mouse, held-button passes before the presses
// (after them in games with layers), releases, enter and leave, the wheel.
TEST_F(InputStagesTest, MouseEventsReachInstancesUnderThePointerAndEveryGlobalListener)
{
    GameDataWriter w;
    w.AddObject(Obj("m", {{6, 0}, {6, 3}, {6, 4}, {6, 7}, {6, 12}, {6, 13}, {6, 50}, {6, 53}, {6, 56}, {6, 10},
                          {6, 11}, {6, 60}, {6, 61}}));
    OneRoom(w, {Inst(0, 100001, 0, 0), Inst(0, 100002, 100, 100)});
    Load(w);
    // By the expected rows, 0, 3, 4, 7, 10 and 11 depend on the pointer's place, while 12, 13, 50,
    // 53, 56, 60 and 61 reach both instances. One press raises 4, 12 and 53.
    const std::pair<int, const char*> events[] = {{0, "lb"},   {3, "nb"},   {4, "lp"}, {7, "lr"}, {12, "gp"},
                                                  {13, "gr"},  {50, "glb"}, {53, "glp"}, {56, "glr"}, {10, "enter"},
                                                  {11, "leave"}, {60, "wu"}, {61, "wd"}};
    for (auto [sub, tag] : events)
        On(0, 6, sub, [this, tag = std::string(tag)](CInstance* self) { log.push_back(tag + ":" + std::to_string(self->id)); });
    StartGame();
    // The boxes cover 0 to 31 and 100 to 131 on both axes, so (10, 10) hits the first, (110, 110)
    // the second and (300, 300) neither.
    GiveBox(100001);
    GiveBox(100002);
    TakeLog();
    // The rows are one continuous run, because enter and leave depend on where the pointer was in
    // the row before. At (10, 10) the first instance enters once and not again on the next rows;
    // the move to (110, 110) then gives an enter for the second and a leave for the first.
    struct Case {
        bool layers;
        int x, y;
        bool down, pressed, released, wheelUp, wheelDown;
        std::vector<std::string> expected;
    } frames[] = {
        // Away from both: No Button on neither (nothing under the mouse).
        {false, 300, 300, false, false, false, false, false, {}},
        // Over the first: it enters.
        {false, 10, 10, false, false, false, false, false, {"nb:100001", "enter:100001"}},
        {false, 10, 10, true, true, false, false, false,
         {"lb:100001", "glb:100001", "glb:100002", "lp:100001", "gp:100001", "gp:100002", "glp:100001", "glp:100002"}},
        {false, 10, 10, true, false, false, false, false, {"lb:100001", "glb:100001", "glb:100002"}},
        // Released over the second: the first is left, the second entered.
        {false, 110, 110, false, false, true, false, false,
         {"nb:100002", "lr:100002", "gr:100001", "gr:100002", "glr:100001", "glr:100002", "enter:100002",
          "leave:100001"}},
        {false, 110, 110, false, false, false, true, false, {"nb:100002", "wu:100001", "wu:100002"}},
        {false, 110, 110, false, false, false, false, true, {"nb:100002", "wd:100001", "wd:100002"}},
        // Games with layers: the held-button passes come after the presses.
        {true, 110, 110, true, true, false, false, false,
         {"lp:100002", "gp:100001", "gp:100002", "glp:100001", "glp:100002", "lb:100002", "glb:100001", "glb:100002"}},
    };
    int n = 0;
    for (const Case& c : frames) {
        ClearInput();
        g_LayersMode = c.layers;
        g_in.mouseX = c.x;
        g_in.mouseY = c.y;
        g_in.buttonDown[1] = c.down;
        g_in.buttonPressed[1] = c.pressed;
        g_in.buttonReleased[1] = c.released;
        g_in.wheelUp = c.wheelUp;
        g_in.wheelDown = c.wheelDown;
        Frame();
        EXPECT_EQ(TakeLog(), c.expected) << "frame " << n;
        ++n;
    }
}

// The held-button handler makes a second instance in the middle of its pass. The new one gets no
// held event in that pass, yet the press pass that follows in the same frame includes it, hence lp
// but no lb for 100101.
TEST_F(InputStagesTest, AnInstanceMadeDuringAMousePassWaitsForTheNextPass)
{
    GameDataWriter w;
    w.AddObject(Obj("m", {{6, 0}, {6, 4}}));
    OneRoom(w, {Inst(0, 100001, 0, 0)});
    Load(w);
    int made = 0;
    On(0, 6, 0, [this, &made](CInstance* self) {
        log.push_back("lb:" + std::to_string(self->id));
        if (made++ == 0) {
            CInstance* inst = g_RunRoom->CreateInstance(0, 0, 0);
            inst->SetSpriteIndex(spriteIndex);
        }
    });
    On(0, 6, 4, [this](CInstance* self) { log.push_back("lp:" + std::to_string(self->id)); });
    StartGame();
    // With layers the press pass would already be over when the new instance is made.
    g_LayersMode = false;  // the held-button passes first
    GiveBox(100001);
    TakeLog();
    g_in.mouseX = g_in.mouseY = 5;
    g_in.buttonDown[1] = g_in.buttonPressed[1] = true;
    Frame();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"lb:100001", "lp:100001", "lp:100101"}));
}

TEST_F(InputStagesTest, JoystickDirectionsAndButtonsOfTheFirstTwoJoysticks)
{
    GameDataWriter w;
    std::vector<std::pair<int, int>> evs;
    // 17, 18 and 22 are listened to but appear in no expected list, which shows that directions
    // not pushed and bits not set stay silent.
    for (int s : {16, 17, 18, 19, 21, 22, 23, 28, 31, 33, 36, 43}) evs.push_back({6, s});
    w.AddObject(Obj("j", evs));
    OneRoom(w, {Inst(0, 100001)});
    Load(w);
    for (auto [t, s] : evs) On(0, t, s, [this, s = s](CInstance*) { log.push_back(std::to_string(s)); });
    StartGame();
    TakeLog();
    // The middle of an axis is 32767. Bit n of the mask raises 21 + n, so 0b101 gives 21 and 23
    // and 0x80 gives 28; the second joystick's numbers are 15 higher, so 0x81 gives 36 and 43. In
    // the last row 44000 and 20000 are too near the middle to count as directions.
    struct Case {
        bool present1, present2;
        WorldJoystickPosition j1, j2;
        std::vector<std::string> expected;
    } frames[] = {
        {true, false, {32767, 32767, 0b101}, {}, {"21", "23"}},
        {true, false, {1000, 60000, 0x80}, {}, {"16", "19", "28"}},
        {true, true, {44000, 20000, 0}, {0, 0, 0x81}, {"31", "33", "36", "43"}},
    };
    int n = 0;
    for (const Case& c : frames) {
        g_in.joystick[0] = c.present1;
        g_in.joystick[1] = c.present2;
        g_in.joy[0] = c.j1;
        g_in.joy[1] = c.j2;
        // Presence is probed at the first stage and again when the devices change.
        if (n > 0) Joystick_DetectDevices();
        Frame();
        EXPECT_EQ(TakeLog(), c.expected) << "frame " << n;
        ++n;
    }
    // g_in still holds the last row, which logged four events, so the empty log must come from
    // this switch.
    g_CommandLine.noDirectInput = true;
    Frame();
    g_CommandLine.noDirectInput = false;
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(InputStagesTest, WithoutJoystickEventsNoJoystickIsQueried)
{
    GameDataWriter w;
    // A mouse event of the same type 6 as the joystick ones, so having some type 6 event must not
    // be enough to start queries.
    w.AddObject(Obj("j", {{6, 12}}));
    OneRoom(w, {Inst(0, 100001)});
    Load(w);
    StartGame();
    g_in.joystick[0] = true;
    Frames(2);
    Joystick_DetectDevices();
    EXPECT_EQ(g_in.joystickQueries, 0);
}

// A gesture event: the local sub-type on its instances that still exist, then the global
// sub-type on every listener, with event_data naming the event's map.
TEST_F(InputStagesTest, GestureEventsReachTheirInstancesThenEveryGlobalListener)
{
    GameDataWriter w;
    w.AddObject(Obj("g", {{13, kGestureTap}, {13, kGestureGlobalSubtypeBase + kGestureTap}}));
    w.AddObject(Obj("quiet", {}));
    OneRoom(w, {Inst(0, 100001), Inst(0, 100002), Inst(0, 100003), Inst(1, 100004)});
    Load(w);
    for (int sub : {static_cast<int>(kGestureTap), kGestureGlobalSubtypeBase + kGestureTap})
        On(0, 13, sub, [this, sub](CInstance* self) {
            log.push_back(std::to_string(sub) + ":" + std::to_string(self->id) + " data " +
                          std::to_string(g_EventContext.eventData));
        });
    StartGame();
    Instance_Find(100003)->instFlags |= INSTANCE_DEACTIVATED;
    TakeLog();
    GestureEvent e;
    e.kind = kGestureTap;
    e.map = 7;
    // Four different outcomes: 100002 gets the local event, 100003 is deactivated, 100004 is of an
    // object without gesture events, and 999 names no instance. 100001 is not listed, so it gets
    // only the global one, sub-type 64 + 0.
    e.instances = {100002, 100003, 100004, 999};
    WorldInput_DispatchGesture(e);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"0:100002 data 7", "64:100001 data 7", "64:100002 data 7"}));
    EXPECT_EQ(g_EventContext.eventData, -1);
}

}  // namespace
