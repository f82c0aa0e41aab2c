// Shared set-up of the game world tests: a game written with the test writer is loaded
// through the real loader, native events (no bytecode) are attached to its objects, and
// frames are run through the real tick with pacing off. Events append to one log.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/game_data.h"
#include "assets/sprite.h"
#include "core/console.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/runtime_error.h"
#include "script/world_services.h"
#include "support/game_data_writer.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/frame_step.h"
#include "world/instance_commands.h"
#include "world/main_loop_tick.h"
#include "world/object_type.h"
#include "world/room.h"
#include "world/room_list.h"
#include "world/room_transitions.h"
#include "world/run_state.h"
#include "world/time_line.h"

namespace worldtest {

using NativeFn = std::function<void(CInstance* self)>;

inline std::vector<std::string>* g_errors = nullptr;

inline void RecordUncaught(const std::exception& error)
{
    if (g_errors) g_errors->push_back(error.what());
}

// An object with the events listed (each gets a native body later).
inline pwtest::ObjectDef Obj(const std::string& name, std::vector<std::pair<int, int>> events, int parent = -1,
                             int depth = 0)
{
    pwtest::ObjectDef o;
    o.name = name;
    o.parent = parent;
    o.depth = depth;
    for (auto [t, s] : events) o.events.push_back({t, s, -1});
    return o;
}

inline pwtest::RoomInstanceDef Inst(int object, int id, int x = 0, int y = 0)
{
    pwtest::RoomInstanceDef d;
    d.object = object;
    d.id = id;
    d.x = x;
    d.y = y;
    return d;
}

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Caddow_FreeGameData();
        Code_Function_Free();
        ResetWorld();
        g_errors = &errors;
        Event_SetUncaughtHandler(RecordUncaught);
        g_FrameLimit = false;
    }
    void TearDown() override
    {
        if (g_GameRunning) Run_EndGame();
        Room_FreeAll();
        Run_FreeCarriedInstances();
        Instance_DeleteAll();
        Object_FreeEventLists();
        Caddow_FreeGameData();
        ResetWorld();
        Event_SetUncaughtHandler(nullptr);
        g_errors = nullptr;
        g_FrameLimit = true;
    }
    static void ResetWorld()
    {
        g_RunRoom = nullptr;
        g_RunRoomIndex = -1;
        g_NewRoom = ROOM_CODE_NONE;
        g_GameRunning = 0;
        g_StepLists = StepLists{};
        g_EventContext = EventContext{};
        g_DestroyedInstanceCount = 0;
        g_EventDepth = 0;
        g_RunGlobals = RunGlobals{};
    }

    // Loads the written game through the loader's pre-scan and main pass.
    void Load(pwtest::GameDataWriter& w)
    {
        file = w.Build();
        Caddow_SetGameImage(file.data(), file.size());
        LoadStatus s = Caddow_PreScanChunks(Caddow_GameImage(), Caddow_GameImageSize());
        ASSERT_TRUE(s.ok) << s.message;
        s = Caddow_ProcessChunks(Caddow_GameImage(), Caddow_GameImageSize());
        ASSERT_TRUE(s.ok) << s.message;
    }

    // Gives the object's own event (read from the file) a native body.
    void On(int object, int type, int subtype, NativeFn fn)
    {
        CObject* obj = Object_Find(object);
        ASSERT_NE(obj, nullptr);
        CEvent* e = obj->GetOwnEvent(type, subtype);
        ASSERT_NE(e, nullptr) << "object " << object << " has no own event " << type << "," << subtype;
        bodies.push_back(std::make_unique<NativeFn>(std::move(fn)));
        e->native = [](CInstance* self, CInstance*, void* user) { (*static_cast<NativeFn*>(user))(self); };
        e->nativeUser = bodies.back().get();
    }
    // A body that logs "<tag>:<id>".
    void Log(int object, int type, int subtype, const std::string& tag)
    {
        On(object, type, subtype, [this, tag](CInstance* self) { log.push_back(tag + ":" + std::to_string(self->id)); });
    }

    void StartGame()
    {
        g_GameRunning = 1;
        Run_StartGame();
    }
    // Loads a game of the objects named (no events) with the one room given, starts it, and gives
    // every instance of the room a 10 x 10 box from its position.
    void StartWithBoxes(const std::vector<std::string>& objects, const pwtest::RoomDef& room)
    {
        pwtest::GameDataWriter w;
        for (const auto& name : objects) w.AddObject(Obj(name, {}));
        w.AddRoom(room);
        w.header().roomOrder = {0};
        w.header().lastInstanceId = 200000;
        Load(w);
        StartGame();
        ASSERT_NE(g_RunRoom, nullptr);
        auto* sprite = new CSprite;  // the table owns it
        sprite->width = sprite->height = 10;
        sprite->bboxRight = sprite->bboxBottom = 9;
        sprite->frameCount = 1;
        const int box = Sprite_Add(sprite);
        for (const auto& i : room.instances) Instance_Find(i.id)->SetSpriteIndex(box);
    }
    // One tick (pacing off): the frame step, then the pending room code.
    void Frame() { Mainloop_Tick(); }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) Frame();
    }
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    pwtest::Bytes file;
    std::vector<std::unique_ptr<NativeFn>> bodies;
    std::vector<std::string> log;
    std::vector<std::string> errors;
};

}  // namespace worldtest
