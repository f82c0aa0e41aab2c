// The mouse pick over the wire: while the game waits paused, a press over two overlapping
// instances picks the one earlier in the room's active list, a press over one picks it, a
// press over empty space picks none; the debugger reads each pick (command 15) and then the
// picked instances' built-in variables (command 7).
#include <atomic>

#include "debug_wire_peer.h"
#include "world/world_fixture.h"

namespace dbgtest {
namespace {

// The shell's mouse as the link reads it, set by the peer's thread.
std::atomic<bool> g_down{false}, g_upSeen{false};
std::atomic<float> g_mouseX{0}, g_mouseY{0};

bool MouseDown() {
    const bool down = g_down.load();
    if (!down) g_upSeen = true;
    return down;
}
bool MouseAt(float* x, float* y) {
    *x = g_mouseX;
    *y = g_mouseY;
    return true;
}

class DebugPickTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        Debug_ResetControl();
        Debug_ResetInspect();
        Network_ClearTable();
        g_DebugLinkCalls.mouseButtonDown = MouseDown;
        g_DebugLinkCalls.mouseRoomPosition = MouseAt;
    }
    void TearDown() override {
        Debug_StopLink();
        Network_FreeAll();
        g_DebugPort = DEBUG_DEFAULT_PORT;
        Debug_ResetControl();
        Debug_ResetInspect();
        g_DebugLinkCalls = DebugLinkCalls{};
        g_pDebuggerEvaluate = nullptr;
        g_down = false;
        WorldTest::TearDown();
    }
};

// Presses at (x, y) until the debugger reads `expected` as the pick (false when it never
// does), then releases until the link has seen the button up.
bool PressAndRead(WireLink& link, float x, float y, int32_t expected) {
    g_mouseX = x;
    g_mouseY = y;
    g_down = true;
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen && std::chrono::steady_clock::now() < until) {
        link.Send(dbgtest::Frame(DEBUG_CMD_PICKED));
        const auto reply = link.Reply();
        if (reply.empty()) break;
        seen = Reader(reply, DEBUG_REPLY_HEADER).S32() == expected;
    }
    g_upSeen = false;
    g_down = false;
    while (!g_upSeen && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return seen && g_upSeen;
}

TEST_F(DebugPickTest, APressWhilePausedPicksTheFirstInstanceUnderTheMouse) {
    // 100001 (depth -10) before 100002 (depth 0) in the active list, whatever their placing
    // order; both 10 x 10 boxes, overlapping from x = 5 to 9.
    pwtest::GameDataWriter w;
    w.AddObject(worldtest::Obj("first", {}, -1, -10));
    w.AddObject(worldtest::Obj("second", {}, -1, 0));
    pwtest::RoomDef room;
    room.instances = {worldtest::Inst(1, 100002, 5, 0), worldtest::Inst(0, 100001, 0, 0)};
    w.AddRoom(room);
    w.header().roomOrder = {0};
    w.header().lastInstanceId = 200000;
    Load(w);
    StartGame();
    ASSERT_NE(g_RunRoom, nullptr);
    auto* sprite = new CSprite;  // the table owns it
    sprite->width = sprite->height = 10;
    sprite->bboxRight = sprite->bboxBottom = 9;
    sprite->precise = false;
    sprite->frameCount = 1;
    const int box = Sprite_Add(sprite);
    for (int id : {100001, 100002}) Instance_Find(id)->SetSpriteIndex(box);
    ASSERT_EQ(Room_FirstActive(g_RunRoom)->id, 100001);

    struct Case {
        float x, y;
        int32_t expected;
    };
    // Each pick differs from the one before, so reading it proves the press was seen.
    const Case cases[] = {{12, 5, 100002}, {7, 5, 100001}, {100, 100, -1}, {2, 2, 100001}};
    std::vector<int32_t> picked;
    struct Read {
        uint32_t found;
        uint32_t id, object;
        float x;
    };
    std::vector<Read> reads;
    const bool played = PlayOverTheWire(
        false,
        [&](WireLink& link) {
            link.Send(dbgtest::Frame(DEBUG_CMD_BREAKPOINTS).U32(0));
            if (!link.WaitForPause()) return;
            for (const Case& c : cases)
                if (PressAndRead(link, c.x, c.y, c.expected)) picked.push_back(c.expected);
            link.Send(dbgtest::Frame(DEBUG_CMD_INSTANCES).U32(3).S32(100002).S32(-1).S32(100001));
            const auto reply = link.Reply();
            Reader r(reply, DEBUG_REPLY_HEADER);
            for (uint32_t n = r.U32(), i = 0; i < n && !r.Failed(); ++i) {
                Read read{};
                r.U32();
                read.found = r.U32();
                if (read.found) {
                    read.id = r.U32();
                    read.object = r.U32();
                    read.x = r.F32();
                    // y to yprevious, the nine image words, the alarms.
                    r.Skip((10 + 9 + INSTANCE_ALARM_COUNT) * 4);
                }
                reads.push_back(read);
            }
            EXPECT_FALSE(r.Failed());
            EXPECT_EQ(r.Left(), 0u);
            link.Send(dbgtest::Frame(DEBUG_CMD_RESUME));
        },
        // The game stands still at a stop, as a break leaves it.
        [] { Debug_WaitWhilePaused(); });
    EXPECT_TRUE(played);
    EXPECT_EQ(picked, (std::vector<int32_t>{100002, 100001, -1, 100001}));
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].found, 1u);
    EXPECT_EQ(reads[0].id, 100002u);
    EXPECT_EQ(reads[0].object, 1u);
    EXPECT_EQ(reads[0].x, 5.0f);
    EXPECT_EQ(reads[1].found, 0u);
    EXPECT_EQ(reads[2].found, 1u);
    EXPECT_EQ(reads[2].id, 100001u);
    EXPECT_EQ(reads[2].x, 0.0f);
}

}  // namespace
}  // namespace dbgtest
