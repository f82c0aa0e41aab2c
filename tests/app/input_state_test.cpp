/*
 * Exercises the polled input state: keys, text, mouse, on-screen virtual keys, their saved form
 * and the checks a game makes against them. Window handlers write the live state, Step() polls it
 * into the step state, and the queries read that step state, so a test sends events, steps, then
 * asks. Pressed and released flags last one step, while held flags persist until the release.
 * Clearing calls reach both states, since anything left live would return at the next step,
 * whereas IO_SetCurrentKey writes the step state alone.
 */
#include "app/input_state.h"
#include "io/buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/stream.h"
#include "input_test_support.h"

namespace {

using input_test::FakeInputSystem;
using input_test::InputFixture;

constexpr int kA = 'A', kB = 'B';

class KeyboardMouseTest : public InputFixture {};

// Edges are collected between polls, so both survive although the key is already up when Step()
// runs. The second step shows they are cleared after being handed over once.
TEST_F(KeyboardMouseTest, PressAndReleaseBetweenStepsIsSeenByExactlyOneStep) {
    IO_OnKeyDown(kA, 0, false);
    IO_OnKeyUp(kA, 0);
    Step();
    EXPECT_EQ(IO_KeyPressed(kA), 1);
    EXPECT_EQ(IO_KeyReleased(kA), 1);
    EXPECT_EQ(IO_KeyDown(kA), 0);
    Step();
    EXPECT_EQ(IO_KeyPressed(kA), 0);
    EXPECT_EQ(IO_KeyReleased(kA), 0);
}

// A run's first poll hands the step state back to the live state; what the window delivered
// before that poll (a key the game sent in a create event, a click) is not wiped by it, and
// what only the step state holds still reaches the game.
TEST_F(KeyboardMouseTest, TheFirstPollOfARunKeepsWhatArrivedBeforeIt) {
    struct Case {
        const char* name;
        void (*before)();  // between start-up and the first poll
        bool (*seen)();    // read in the first step
    };
    const Case cases[] = {
        {"key", [] { IO_OnKeyDown(kA, 0, false); },
         [] { return IO_KeyPressed(kA) == 1 && IO_KeyDown(kA) == 1 && IO_GetLastKey() == kA; }},
        {"key pressed and let go", [] { IO_OnKeyDown(kB, 0, false), IO_OnKeyUp(kB, 0); },
         [] { return IO_KeyPressed(kB) == 1 && IO_KeyReleased(kB) == 1 && IO_KeyDown(kB) == 0; }},
        {"button", [] { IO_OnMouseButtonDown(2, 5, 6); }, [] { return IO_ButtonPressed(2, 0) && IO_ButtonDown(2, 0); }},
        {"character", [] { IO_OnChar('q'); },
         [] { return IO_GetLastChar() == 'q' && std::string(IO_GetKeyboardString()) == "q"; }},
        {"current key set by the game", [] { IO_SetCurrentKey(kB); }, [] { return IO_GetCurrentKey() == kB; }},
    };
    for (const Case& c : cases) {
        IO_Quit();
        IO_Init();
        c.before();
        Step();
        EXPECT_TRUE(c.seen()) << c.name;
    }
}

TEST_F(KeyboardMouseTest, HeldKeyStaysDownWithoutNewEdges) {
    IO_OnKeyDown(kA, 0, false);
    Step();
    EXPECT_EQ(IO_KeyPressed(kA), 1);
    EXPECT_EQ(IO_KeyDown(kA), 1);
    Step();
    EXPECT_EQ(IO_KeyPressed(kA), 0);
    EXPECT_EQ(IO_KeyDown(kA), 1);
}

TEST_F(KeyboardMouseTest, AutoRepeatNeverPressesAgainButUpdatesKeys) {
    IO_OnKeyDown(kA, 0, false);
    Step();
    IO_OnKeyDown(kB, 0, false);
    IO_OnKeyUp(kB, 0);
    IO_OnKeyDown(kA, 0, true);
    Step();
    EXPECT_EQ(IO_KeyPressed(kA), 0);
    EXPECT_EQ(IO_GetLastKey(), kA);
    EXPECT_EQ(IO_GetCurrentKey(), kA);
}

// Releasing a key gives the current key back to one still held, and to 0 when none is. With A then
// B down, releasing B yields A, while releasing A first leaves B in place.
TEST_F(KeyboardMouseTest, CurrentKeyFallsBackToTheKeyStillHeld) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, bool>> events;  // key, down
        std::vector<int> expected;                 // current key after each event
    };
    const Case cases[] = {
        {"release newest", {{kA, true}, {kB, true}, {kB, false}}, {kA, kB, kA}},
        {"release oldest first", {{kA, true}, {kB, true}, {kA, false}, {kB, false}}, {kA, kB, kB, 0}},
        {"same key twice", {{kA, true}, {kA, false}}, {kA, 0}},
    };
    for (const Case& c : cases) {
        IO_Clear();
        for (size_t i = 0; i < c.events.size(); ++i) {
            if (c.events[i].second)
                IO_OnKeyDown(c.events[i].first, 0, false);
            else
                IO_OnKeyUp(c.events[i].first, 0);
            Step();
            EXPECT_EQ(IO_GetCurrentKey(), c.expected[i]) << c.name << " event " << i;
        }
    }
}

TEST_F(KeyboardMouseTest, LeftShiftSideIsDerivedFromTheSystemEachStep) {
    // The message carries only the general Shift code 16; whether it is left (160) or right (161)
    // comes from the system's key state, faked here, which each step reads. Pressed and released
    // for 160 come from the change between two steps.
    fake.keys[160] = true;
    IO_OnKeyDown(16, 1, false);
    Step();
    EXPECT_EQ(IO_KeyDown(160), 1);
    EXPECT_EQ(IO_KeyPressed(160), 1);
    EXPECT_EQ(IO_KeyDown(161), 0);
    Step();
    EXPECT_EQ(IO_KeyDown(160), 1);
    EXPECT_EQ(IO_KeyPressed(160), 0);
    fake.keys[160] = false;
    IO_OnKeyUp(16, 0);
    Step();
    EXPECT_EQ(IO_KeyDown(160), 0);
    EXPECT_EQ(IO_KeyReleased(160), 1);
    EXPECT_EQ(IO_KeyReleased(16), 1);
}

TEST_F(KeyboardMouseTest, KeyboardTextTypingBackspaceAndControlCharacters) {
    for (int c : {int('a'), int('b'), 8}) IO_OnChar(c);
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
    IO_OnChar(13);
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
    EXPECT_EQ(IO_GetLastChar(), 13);
    // Characters arrive as code points and are read back as UTF-8: 0xE9 becomes the two bytes C3
    // A9 and 0x20AC the three bytes E2 82 AC.
    IO_OnChar(0xE9);
    IO_OnChar(0x20AC);
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "a\xC3\xA9\xE2\x82\xAC");
}

// Typing holds at most 1023 characters. The next one does not push out the oldest but starts the
// text over, leaving "y" alone.
TEST_F(KeyboardMouseTest, FullKeyboardTextRestartsWithTheNewestCharacter) {
    for (int i = 0; i < 1023; ++i) IO_OnChar('x');
    Step();
    EXPECT_EQ(std::string(IO_GetKeyboardString()).size(), 1023u);
    IO_OnChar('y');
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "y");
}

// The limit counts code points, not bytes: 2000 two-byte characters are cut to 1024 of them, which
// is 2048 bytes. A null pointer empties the text, and an incomplete sequence at the end is
// dropped.
TEST_F(KeyboardMouseTest, KeyboardStringSetterKeepsAtMost1024CodePoints) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "\xC3\xA9";  // two bytes each
    IO_SetKeyboardString(text.c_str());
    EXPECT_EQ(std::string(IO_GetKeyboardString()), text.substr(0, 2048));
    // The live text follows, so typing continues after it.
    IO_SetKeyboardString("ab");
    IO_OnChar('c');
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "abc");
    IO_SetKeyboardString(nullptr);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    // A sequence cut by the terminator ends the text there.
    IO_SetKeyboardString("ok\xE2\x82");
    EXPECT_STREQ(IO_GetKeyboardString(), "ok");
}

TEST_F(KeyboardMouseTest, SettersAndQueriesOutsideTheirRanges) {
    IO_SetLastChar(200);
    // The last character is read back as a signed byte, so 200 becomes 200 - 256 = -56.
    EXPECT_EQ(IO_GetLastChar(), -56);
    IO_SetCurrentKey(300);
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    IO_SetCurrentKey(65);
    EXPECT_EQ(IO_GetCurrentKey(), 65);
    EXPECT_EQ(IO_KeyDown(256), 0);
    EXPECT_EQ(IO_KeyDown(-1), 0);
    // Buttons run from 1 to 5 and devices from 0 to 9. Queries outside that answer false or 0, and
    // setting button 6 leaves the earlier 3 in place.
    EXPECT_FALSE(IO_ButtonDown(0, 0));
    EXPECT_FALSE(IO_ButtonDown(6, 0));
    EXPECT_FALSE(IO_ButtonDown(1, 10));
    IO_SetMouseButton(3, 9);
    EXPECT_EQ(IO_GetMouseButton(9), 3);
    IO_SetMouseButton(6, 9);
    EXPECT_EQ(IO_GetMouseButton(9), 3);
    EXPECT_EQ(IO_GetMouseButton(10), 0);
    IO_SetLastKey(70);
    EXPECT_EQ(IO_GetLastKey(), 70);
    EXPECT_EQ(g_InputLive.currentKey, 0);
}

// The map is applied to key messages, so a press of A is recorded as B and A itself stays up. A
// code outside the table, such as 300, maps to itself, and resetting restores that for A.
TEST_F(KeyboardMouseTest, KeyMapRedirectsKeyMessages) {
    IO_SetKeyMap(kA, kB);
    EXPECT_EQ(IO_GetKeyMap(kA), kB);
    EXPECT_EQ(IO_GetKeyMap(300), 300);
    IO_OnKeyDown(kA, 0, false);
    Step();
    EXPECT_EQ(IO_KeyDown(kB), 1);
    EXPECT_EQ(IO_KeyDown(kA), 0);
    IO_SetKeyMap(kA, 999);  // a target outside the keys drops the message
    IO_OnKeyDown(kA, 0, false);
    IO_ResetKeyMap();
    EXPECT_EQ(IO_GetKeyMap(kA), kA);
}

TEST_F(KeyboardMouseTest, MouseButtonsWheelAndPosition) {
    IO_OnMouseMove(40, 50);
    IO_OnMouseButtonDown(2, 40, 50);
    int handled = 0;
    IO_OnWheelUp(0, 40, 50, &handled);
    EXPECT_EQ(handled, 1);
    Step();
    EXPECT_TRUE(IO_ButtonDown(2, 0));
    EXPECT_TRUE(IO_ButtonPressed(2, 0));
    EXPECT_TRUE(IO_WheelUp(0));
    EXPECT_FALSE(IO_WheelDown(0));
    EXPECT_EQ(IO_GetMouseButton(0), 2);
    EXPECT_EQ(IO_GetDeviceX(0), 40);
    EXPECT_EQ(IO_GetDeviceY(0), 50);
    Step();
    EXPECT_TRUE(IO_ButtonDown(2, 0));
    EXPECT_FALSE(IO_ButtonPressed(2, 0));
    EXPECT_FALSE(IO_WheelUp(0));
    IO_OnMouseButtonUp(2, 40, 50);
    Step();
    EXPECT_FALSE(IO_ButtonDown(2, 0));
    EXPECT_TRUE(IO_ButtonReleased(2, 0));
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    EXPECT_EQ(IO_GetLastMouseButton(0), 2);
}

// Unlike a key, a button pressed and let go between two polls loses its press and keeps the
// release, so a quick click shows up through the released flag.
TEST_F(KeyboardMouseTest, ClickWithinOneStepGivesReleasedButNotPressed) {
    IO_OnMouseButtonDown(1, 5, 5);
    IO_OnMouseButtonUp(1, 5, 5);
    Step();
    EXPECT_FALSE(IO_ButtonPressed(1, 0));
    EXPECT_TRUE(IO_ButtonReleased(1, 0));
}

// The handlers write entry 0 of the pointer table at once, with no Step() in between. A release
// clears the state but still stores the new position.
TEST_F(KeyboardMouseTest, LeftButtonWritesThePointerTable) {
    IO_OnMouseButtonDown(1, 7, 9);
    EXPECT_EQ(g_PointerLive[0].state, 0x80000003u);
    EXPECT_EQ(g_PointerLive[0].x, 7);
    EXPECT_EQ(g_PointerLive[0].y, 9);
    IO_OnMouseButtonUp(1, 8, 10);
    EXPECT_EQ(g_PointerLive[0].state, 0u);
    EXPECT_EQ(g_PointerLive[0].x, 8);
}

TEST_F(KeyboardMouseTest, ClearingOperations) {
    IO_OnKeyDown(kA, 0, false);
    IO_OnChar('q');
    IO_OnMouseButtonDown(1, 0, 0);
    Step();
    IO_ClearKey(kA);
    EXPECT_EQ(IO_KeyDown(kA), 0);
    // Both copies are checked because a key left down in the live state would be down again after
    // the next poll.
    EXPECT_EQ(g_InputLive.keyDown[kA], 0);
    IO_ClearMouseButton(1, 0);
    EXPECT_FALSE(IO_ButtonDown(1, 0));
    EXPECT_EQ(g_InputLive.buttonDown[0], 0);
    IO_OnKeyDown(kB, 0, false);
    Step();
    IO_ClearKeyboard();
    EXPECT_EQ(IO_KeyDown(kB), 0);
    EXPECT_EQ(IO_GetLastKey(), 0);
    EXPECT_STREQ(IO_GetKeyboardString(), "q");  // the text survives a keyboard clear
    IO_Clear();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(KeyboardMouseTest, ActivationChangeClearsKeyboardAndMouse) {
    IO_OnKeyDown(kA, 0, false);
    IO_OnMouseButtonDown(1, 0, 0);
    Step();
    PlatformInputEvent e;
    e.kind = PlatformInputEvent::Activate;
    IO_HandlePlatformEvent(e);
    EXPECT_EQ(IO_KeyDown(kA), 0);
    EXPECT_FALSE(IO_ButtonDown(1, 0));
    Step();
    EXPECT_EQ(IO_KeyDown(kA), 0);
    EXPECT_FALSE(IO_ButtonDown(1, 0));
}

// --- virtual keys ---

class VirtualKeyTest : public InputFixture {
protected:
    // Writes straight into the table entry. right and bottom are stored beside the size and must
    // agree with it, so they are computed here. flags 1 puts the key in use and 3 also shows it;
    // keyCode 0 with a button makes the key act as that mouse button.
    VirtualKey* AddKey(int index, int left, int top, int width, int height, int keyCode, int button = 0) {
        VirtualKey* key = IO_GetVirtualKey(index);
        key->flags = 1;
        key->left = left;
        key->top = top;
        key->width = width;
        key->height = height;
        key->right = left + width;
        key->bottom = top + height;
        key->keyCode = keyCode;
        key->mouseButton = button;
        return key;
    }
};

// Unlike a hardware key, a virtual key is not down in the step that presses it: the press comes in
// step 1, down in step 2 while the touch lasts, and the release in step 3.
TEST_F(VirtualKeyTest, TouchGivesPressedThenDownThenReleased) {
    AddKey(0, 10, 10, 20, 20, 65);
    IO_OnMouseMove(15, 15);  // each poll moves pointer 0 to the cursor
    IO_OnMouseButtonDown(1, 15, 15);
    Step();
    EXPECT_EQ(IO_KeyPressed(65), 1);
    EXPECT_EQ(IO_KeyDown(65), 0);  // the first step of a touch only presses
    // The window only writes the pointer on changes; the test holds it down.
    g_PointerLive[0].state = 0x80000003u;
    Step();
    EXPECT_EQ(IO_KeyPressed(65), 0);
    EXPECT_EQ(IO_KeyDown(65), 1);
    IO_OnMouseButtonUp(1, 15, 15);
    Step();
    EXPECT_EQ(IO_KeyReleased(65), 1);
    EXPECT_EQ(IO_KeyDown(65), 0);
}

TEST_F(VirtualKeyTest, EveryTableIndexReacts) {
    for (int index : {0, 31, 32, 40, 63, 64, 127}) {
        IO_ClearVirtualKeys();
        Step();
        AddKey(index, 0, 0, 50, 50, 70);
        g_PointerLive[0] = PointerEntry{kPointerDown, 5, 5, 0, 0};
        Step();
        EXPECT_EQ(IO_KeyPressed(70), 1) << "index " << index;
        g_PointerLive[0].state = 0;
        Step();
        EXPECT_EQ(IO_KeyReleased(70), 1) << "index " << index;
    }
}

TEST_F(VirtualKeyTest, MouseButtonKeyAndMisses) {
    // The key covers x from 100 to 109: right is 100 + 10 = 110, and 110 already misses. With
    // keyCode 0 and button 2, a hit presses mouse button 2 on device 0.
    AddKey(3, 100, 100, 10, 10, 0, 2);
    g_PointerLive[0] = PointerEntry{kPointerDown, 110, 105, 0, 0};  // right edge is exclusive
    Step();
    EXPECT_FALSE(IO_ButtonPressed(2, 0));
    g_PointerLive[0] = PointerEntry{kPointerDown, 109, 109, 0, 0};
    Step();
    EXPECT_TRUE(IO_ButtonPressed(2, 0));
}

// The search returns the lowest free index, or -1 when all are in use. Deleting index 500, beyond
// the table, changes nothing, and an unused entry already knows its own index.
TEST_F(VirtualKeyTest, FindDeleteAndClear) {
    EXPECT_EQ(IO_FindFreeVirtualKey(), 0);
    AddKey(0, 0, 0, 1, 1, 65);
    EXPECT_EQ(IO_FindFreeVirtualKey(), 1);
    EXPECT_EQ(IO_GetVirtualKey(5)->index, 5);
    IO_DeleteVirtualKey(0);
    IO_DeleteVirtualKey(500);
    EXPECT_EQ(IO_FindFreeVirtualKey(), 0);
    for (int i = 0; i < kVirtualKeyCount; ++i) AddKey(i, 0, 0, 1, 1, 65);
    EXPECT_EQ(IO_FindFreeVirtualKey(), -1);
    IO_ClearVirtualKeys();
    EXPECT_EQ(IO_FindFreeVirtualKey(), 0);
}

std::vector<float> g_Drawn;
TEST_F(VirtualKeyTest, ShownKeysAreDrawnThroughTheOverlayInWindowSpace) {
    AddKey(2, 100, 50, 100, 50, 65)->flags = 3;
    OverlayHooks hooks;
    // The game is 400 by 300 and the window 820 by 600 with a margin of 10 at each side, leaving
    // 800 across. x = 100 lands at 100 / 400 * 800 + 10 = 210, and y = 50 at 50 / 300 * 600 = 100.
    hooks.metrics = [](OverlayMetrics* m) {
        *m = OverlayMetrics{400, 300, 820, 600, 10, 0};
        return true;
    };
    hooks.triangles = [](const float* xy, int n) { g_Drawn.assign(xy, xy + 2 * n); };
    IO_SetOverlayHooks(hooks);
    IO_DrawVirtualKeys();
    // Hooks are removed before the checks, because a failing ASSERT returns at once and would
    // leave them installed.
    IO_SetOverlayHooks(OverlayHooks{});
    ASSERT_EQ(g_Drawn.size(), 12u);
    EXPECT_FLOAT_EQ(g_Drawn[0], 100.0f / 400 * 800 + 10);  // x' = x / Gw * (Ww - 2ax) + ax
    EXPECT_FLOAT_EQ(g_Drawn[1], 50.0f / 300 * 600);
    EXPECT_FLOAT_EQ(g_Drawn[4], 200.0f / 400 * 800 + 10);
    EXPECT_FLOAT_EQ(g_Drawn[5], 100.0f / 300 * 600);
}

// --- saved games ---

class SavedInputTest : public VirtualKeyTest {
protected:
    static void PutWords(IBuffer& s, std::initializer_list<int32_t> words) {
        for (int32_t w : words) s.WriteData(&w, 4, 1);
    }
};

TEST_F(SavedInputTest, SaveAndLoadRoundTrip) {
    AddKey(5, 1, 2, 3, 4, 65, 0);
    AddKey(77, 10, 20, 30, 40, 0, 3)->flags = 3;
    Buffer_Standard stream(0, eBuffer_Grow, 1);
    ASSERT_TRUE(IO_SaveState(&stream));
    // A tag and a count take 8 bytes, then each of the 128 entries 44: two 16-bit and ten 32-bit
    // words. That is 5640 bytes in all, and entry 77 starts at 8 + 77 * 44 = 3396.
    EXPECT_EQ(stream.Position(), 8 + 128 * 44);
    const int end = stream.Position();
    IO_ClearVirtualKeys();
    IO_GetVirtualKey(77)->left = 0;
    stream.Seek(0, 0);
    ASSERT_TRUE(IO_LoadState(&stream));
    EXPECT_EQ(IO_GetVirtualKey(5)->flags, 1);
    EXPECT_EQ(IO_GetVirtualKey(5)->keyCode, 65);
    EXPECT_EQ(IO_GetVirtualKey(77)->flags, 3);
    EXPECT_EQ(IO_GetVirtualKey(77)->left, 10);
    EXPECT_EQ(IO_GetVirtualKey(77)->bottom, 60);
    EXPECT_EQ(IO_GetVirtualKey(77)->mouseButton, 3);
    EXPECT_EQ(stream.Position(), end);
    // The bytes of one entry: two 16-bit words, then ten 32-bit words, little-endian.
    const uint8_t* key77 = stream.Data() + 8 + 77 * 44;
    const uint8_t head[8] = {3, 0, 77, 0, 10, 0, 0, 0};
    EXPECT_EQ(std::memcmp(key77, head, 8), 0);
    const uint8_t start[8] = {0x54, 3, 0, 0, 128, 0, 0, 0};
    EXPECT_EQ(std::memcmp(stream.Data(), start, 8), 0);
}

// A refused section must not touch the table, so entry 1 keeps key 66 in each case. The short one
// claims 2 entries, 88 bytes, but only 12 follow.
TEST_F(SavedInputTest, RefusedSectionsLeaveTheTableAlone) {
    AddKey(1, 1, 1, 1, 1, 66);
    struct Case {
        const char* name;
        std::vector<int32_t> words;
    };
    const Case cases[] = {
        {"wrong tag", {851, 128}},
        {"negative count", {kSavedInputTag, -1}},
        {"shorter than its count", {kSavedInputTag, 2, 1, 2, 3}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        Buffer_Standard stream(0, eBuffer_Grow, 1);
        for (int32_t w : c.words) stream.WriteData(&w, 4, 1);
        stream.Resize(stream.UsedSize());
        stream.Seek(0, 0);
        EXPECT_FALSE(IO_LoadState(&stream)) << c.name;
        EXPECT_EQ(IO_GetVirtualKey(1)->keyCode, 66) << c.name;
    }
}

// Entries 128 and 129 have no place in the table, yet their 88 bytes must be consumed; otherwise
// the next section would be read from the middle of this one.
TEST_F(SavedInputTest, LargerCountIsReadOverSoTheNextSectionFollows) {
    Buffer_Standard stream(0, eBuffer_Grow, 1);
    PutWords(stream, {kSavedInputTag, 130});
    for (int i = 0; i < 130; ++i) {
        uint8_t head[4] = {1, 0, static_cast<uint8_t>(i), 0};
        stream.WriteData(head, 1, 4);
        PutWords(stream, {i, 0, i + 1, 1, 1, 1, 0, 0, 65 + (i % 10), 0});
    }
    PutWords(stream, {0x5EC7});  // the next section of the saved game
    stream.Seek(0, 0);
    ASSERT_TRUE(IO_LoadState(&stream));
    EXPECT_EQ(IO_GetVirtualKey(127)->left, 127);
    int32_t next = 0;
    stream.ReadData(&next, 4, 1);
    EXPECT_EQ(next, 0x5EC7);
}

// A count of 0 is valid and empties the table, but a freed entry keeps its index.
TEST_F(SavedInputTest, SmallerCountFreesTheRest) {
    AddKey(9, 0, 0, 1, 1, 65);
    Buffer_Standard stream(0, eBuffer_Grow, 1);
    PutWords(stream, {kSavedInputTag, 0});
    stream.Seek(0, 0);
    ASSERT_TRUE(IO_LoadState(&stream));
    EXPECT_EQ(IO_GetVirtualKey(9)->flags, 0);
    EXPECT_EQ(IO_GetVirtualKey(9)->index, 9);
}

}  // namespace

namespace {

class InteractionTest : public input_test::InputFixture {};

// Key 0 stands for no key and 1 for any key. With Q newly down, 1 holds for down and pressed,
// while 0 holds for released because nothing was let go. Codes outside the table, such as 300 or
// -5, answer 0.
TEST_F(InteractionTest, KeyboardCheckRules) {
    EXPECT_EQ(Interaction_KeyboardCheck(0, kInputDownFlag), 1);
    EXPECT_EQ(Interaction_KeyboardCheck(1, kInputDownFlag), 0);
    IO_OnKeyDown('Q', 0, false);
    Step();
    struct Case {
        int key;
        InputFlag flag;
        int expected;
    };
    const Case cases[] = {
        {0, kInputDownFlag, 0},      {1, kInputDownFlag, 1},     {'Q', kInputDownFlag, 1},
        {'W', kInputDownFlag, 0},    {300, kInputDownFlag, 0},   {-5, kInputDownFlag, 0},
        {1, kInputPressedFlag, 1},   {0, kInputReleasedFlag, 1}, {1, kInputReleasedFlag, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Interaction_KeyboardCheck(c.key, c.flag), c.expected) << c.key;
}

// Button 0 asks for no button and -1 for any, per device, so device 4 still reports none while
// button 3 is down on device 0.
TEST_F(InteractionTest, MouseCheckRules) {
    EXPECT_TRUE(Interaction_MouseCheckButton(0, 0));
    EXPECT_FALSE(Interaction_MouseCheckButton(-1, 0));
    IO_OnMouseButtonDown(3, 0, 0);
    Step();
    EXPECT_FALSE(Interaction_MouseCheckButton(0, 0));
    EXPECT_TRUE(Interaction_MouseCheckButton(-1, 0));
    EXPECT_TRUE(Interaction_MouseCheckButton(3, 0));
    EXPECT_FALSE(Interaction_MouseCheckButton(6, 0));
    EXPECT_TRUE(Interaction_MouseCheckButtonPressed(-1, 0));
    EXPECT_FALSE(Interaction_MouseCheckButtonReleased(-1, 0));
    EXPECT_TRUE(Interaction_MouseCheckButton(0, 4));  // another device, nothing down
    // Clearing all buttons: the next poll sets them only on new messages.
    for (int b = 1; b <= 5; ++b) IO_ClearMouseButton(b, 0);
    Step();
    EXPECT_FALSE(Interaction_MouseCheckButton(3, 0));
}

}  // namespace
