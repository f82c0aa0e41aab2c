// Shared set-up of the instance tests: an empty game world with two object types (one
// solid), a 16x16 sprite with two frames, the full built-in variable registry, and helpers
// that make instances filed under their ids.
#pragma once

#include <gtest/gtest.h>

#include "script/builtin_variables.h"
#include "script/game_code.h"
#include "script/global_variables.h"
#include "script/instance.h"
#include "script/instance_variables.h"
#include "script_fixture.h"
#include "script/world_services.h"
#include "world/object_type.h"
#include "world/room.h"

namespace instance_test {

class InstanceTest : public script_test::ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        GameCode_SetVersion15(true);  // variable names come from the name table
        World_Reset();
        Variable_InitAllBuiltIns();
        Variable_InitGlobalVarFlags();
        Run_InitCaptions();
        Variable_ResetInputState();
        g_GameInfo = GameInfo{};
        if (!GlobalObject) GlobalObject = Object_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        sprite_.name = "spr_box";
        sprite_.width = sprite_.height = 16;
        sprite_.bboxRight = sprite_.bboxBottom = 15;
        sprite_.frameCount = 2;
        sprite_.precise = false;
        Sprite_Add(&sprite_);  // the table owns it from here; World_Reset deletes it
        plain_.name = "obj_plain";
        plain_.index = 0;
        plain_.spriteIndex = 0;
        plain_.depth = 5;
        ObjectMap_Add(&plain_);
        solid_.name = "obj_solid";
        solid_.index = 1;
        solid_.flags = OBJECT_TYPE_SOLID | OBJECT_TYPE_VISIBLE | OBJECT_TYPE_PERSISTENT;
        solid_.spriteIndex = -1;
        solid_.depth = 9;
        solid_.maskIndex = 0;
        ObjectMap_Add(&solid_);
    }
    void TearDown() override {
        Instance_DeleteAll();
        World_Reset();
        Variable_FreeBuiltIns();
        GlobalObject = nullptr;
        g_CodeErrorOccurred = false;
        g_CodeLastErrorText.clear();
        GameCode_SetVersion15(false);
        ScriptTest::TearDown();
    }

    // An instance filed under its id (and with its object type).
    CInstance* Make(float x, float y, int id, int objectIndex = 0) {
        CInstance* inst = CInstance::Create(x, y, id, objectIndex, true);
        inst->SetId(id, true);
        return inst;
    }
    // Files instances in a running room, in the order given.
    void EnterRoom(std::initializer_list<CInstance*> instances) {
        g_RunRoom = &room_;
        g_RunRoomIndex = 0;
        for (CInstance* inst : instances) inst->UpdateDepth();
    }

    static int Id(const char* name) { return Variable_FindBuiltIn(name); }
    RValue Get(TWObjectBase* obj, const char* name, int index = ARRAY_INDEX_NO_INDEX) {
        RValue out = script_test::Unset();
        Variable_GetValue(obj, Id(name), index, &out, false, 0);
        return out;
    }
    double GetReal(TWObjectBase* obj, const char* name, int index = ARRAY_INDEX_NO_INDEX) {
        RValue v = Get(obj, name, index);
        double d = RValue_ToReal(&v);
        RValue_Free(&v);
        return d;
    }
    bool Set(TWObjectBase* obj, const char* name, RValue value, int index = ARRAY_INDEX_NO_INDEX) {
        bool ok = Variable_SetValue(obj, Id(name), index, &value);
        RValue_Free(&value);
        return ok;
    }

    CSprite& sprite_ = *new CSprite;
    CObject plain_, solid_;
    CRoom room_;
};

}  // namespace instance_test
