// The "NineSlice" script face (its six properties, their index and tile-mode rules and
// texts) and the three sprite nine-slice rows called by name, with the collector running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/sprite.h"
#include "core/console_capture.h"
#include "gfx/nine_slice.h"
#include "gfx/resource_builtins.h"
#include "script/arg_readers.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/js_intrinsics.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/script_fixture.h"
#include "support/builtin_call.h"

namespace {

using script_test::Arr;
using script_test::ErrorOf;
using script_test::Real;

// Fixture for calling the nine-slice script face the way a script would. Each test gets a fresh
// registry, one 12 x 12 sprite at id 0 and a rooted nine-slice object; Get and Set go through the
// properties on the object's prototype, Call goes through the function registry by name, and all
// three hand back the error text, empty when none was raised.
class NineSliceScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        script_test::StartCollectorOnThisThread();
        NineSlice_InstallHooks();
        savedLayers_ = g_LayersMode;
        g_LayersMode = true;
        Code_Function_Free();
        Resource_RegisterFunctions();
        // Resetting the sprite list first gives the sprite added below id 0, which the tests rely
        // on, and leaves id 9 unknown.
        Sprite_Init();
        auto* s = new CSprite;
        s->name = nullptr;
        s->width = s->height = 12;
        Sprite_Add(s);
        obj = NineSlice_Create();
        // The fixture holds the object by a bare pointer, which the collector does not see, so the
        // root keeps it alive for the whole test.
        GC_AddRoot(obj);
    }
    void TearDown() override
    {
        // The last Call may have left an object in result, so it is released before the collector
        // frees its objects below.
        RValue_Free(&result);
        GC_RemoveRoot(obj);
        Sprite_Init();
        Code_Function_Free();
        g_LayersMode = savedLayers_;
        GC_FreeAllObjects();
        JS_ForgetSharedObjects();
        g_GCEnabled = true;
    }
    // Finds the property object on the prototype and reads it with obj as the target. Without an
    // index the whole property is read; otherwise the index reaches the property's own index rule.
    std::string Get(const char* name, RValue* out, int index = ARRAY_INDEX_NO_INDEX)
    {
        RValue* p = obj->prototype->FindVarByName(name);
        EXPECT_NE(p, nullptr) << name;
        return ErrorOf([&] { Property_Get(p->pObj, out, obj, index); });
    }
    // Takes over the value and frees it after the write, whether or not an error was raised, so
    // callers can pass a temporary array.
    std::string Set(const char* name, RValue value, int index = ARRAY_INDEX_NO_INDEX)
    {
        RValue* p = obj->prototype->FindVarByName(name);
        EXPECT_NE(p, nullptr) << name;
        std::string e = ErrorOf([&] { Property_Set(p->pObj, &value, obj, index); });
        RValue_Free(&value);
        return e;
    }
    // Frees the previous result before the call and the arguments after it. A pointer taken from
    // result is therefore no longer held by result once the next Call starts.
    std::string Call(const char* name, std::vector<RValue> args)
    {
        RValue_Free(&result);
        result = script_test::Undefined();
        const std::string error = ErrorOf([&] {
            EXPECT_TRUE(pwtest::CallBuiltin(name, result, static_cast<int>(args.size()), args.data())) << name;
        });
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    RValue result = script_test::Undefined();
    CNineSliceData* obj = nullptr;
    bool savedLayers_ = false;
};

TEST_F(NineSliceScriptTest, TheObjectIsOfItsKindAndClass)
{
    EXPECT_EQ(obj->objectKind, OBJECT_KIND_NINESLICE);
    EXPECT_STREQ(obj->className, "NineSlice");
    ASSERT_NE(obj->prototype, nullptr);
    EXPECT_STREQ(obj->prototype->className, "NineSlicePrototype");
    // Defaults: slices 0, off, stretch everywhere, stale.
    EXPECT_EQ(obj->left + obj->top + obj->right + obj->bottom, 0);
    EXPECT_FALSE(obj->enabled);
    EXPECT_TRUE(obj->stale);
}

TEST_F(NineSliceScriptTest, SlicesAndSwitchReadAndWriteWithTheirRules)
{
    // Cleared by hand because a new object starts stale; only then does the check after the write
    // prove that the setter marked it.
    obj->stale = false;
    EXPECT_EQ(Set("left", Real(7.9)), "");
    EXPECT_EQ(obj->left, 7);  // integer conversion
    EXPECT_TRUE(obj->stale);
    obj->stale = false;
    EXPECT_EQ(Set("enabled", Real(1)), "");
    EXPECT_TRUE(obj->enabled);
    EXPECT_FALSE(obj->stale);  // the switch leaves the cache alone
    RValue out = script_test::Undefined();
    EXPECT_EQ(Get("left", &out), "");
    EXPECT_EQ(RValue_Kind(&out), VALUE_REAL);
    EXPECT_EQ(out.val, 7);
    EXPECT_EQ(Get("enabled", &out), "");
    EXPECT_EQ(out.val, 1);
    for (const char* name : {"left", "top", "right", "bottom", "enabled"}) {
        EXPECT_EQ(Get(name, &out, 0), "trying to index a property which is not an array") << name;
        EXPECT_EQ(Set(name, Real(3), 1), "trying to index a property which is not an array") << name;
    }
    // The indexed writes of 3 above were refused before they touched the field.
    EXPECT_EQ(obj->left, 7);
}

TEST_F(NineSliceScriptTest, TileModesAsAWholeOrByElement)
{
    RValue out = script_test::Undefined();
    // A single mode differs from the default 0, so finding 2 at element 3 shows that the array
    // keeps the field's order.
    obj->tileModes[3] = 2;
    ASSERT_EQ(Get("tilemode", &out), "");
    ASSERT_EQ(RValue_Kind(&out), VALUE_ARRAY);
    ASSERT_EQ(out.pArray->length, 5);
    EXPECT_EQ(out.pArray->elements[3].val, 2);
    RValue_Free(&out);
    EXPECT_EQ(Get("tilemode", &out, 3), "");
    EXPECT_EQ(out.val, 2);
    EXPECT_EQ(Get("tilemode", &out, 5), "trying to access index 5 from an array with 5 elements");
    // By element: no range check, marks stale.
    obj->stale = false;
    EXPECT_EQ(Set("tilemode", Real(9), 4), "");
    EXPECT_EQ(obj->tileModes[4], 9);
    EXPECT_TRUE(obj->stale);
    EXPECT_EQ(Set("tilemode", Real(1), -1), "trying to access index -1 from an array with 5 elements");
    // As a whole: out-of-range modes become stretch with a line each.
    {
        ConsoleCapture debug(g_DebugConsole);
        // Six elements are accepted and the sixth is ignored. Of the first five, 4 is the highest
        // valid mode, while 7 and -1 fall outside 0 to 4 and are stored as 0, giving 1, 2, 0, 4,
        // 0.
        EXPECT_EQ(Set("tilemode", Arr({Real(1), Real(2), Real(7), Real(4), Real(-1), Real(3)})), "");
        EXPECT_EQ(debug.Text(),
                  "Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode\n"
                  "Invalid mode (-1) passed to tilemode property in nineslice, defaulting to stretch mode\n");
    }
    const int want[5] = {1, 2, 0, 4, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(obj->tileModes[i], want[i]) << i;
    EXPECT_EQ(Set("tilemode", Arr({Real(1), Real(1)})),
              "Array passed to tilemode property is too small - should have 5 elements");
    EXPECT_EQ(Set("tilemode", Real(3)), "");  // anything else is ignored
    EXPECT_EQ(obj->tileModes[0], 1);
}

TEST_F(NineSliceScriptTest, TheSpriteRowsGetSetAndCreate)
{
    CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Call("sprite_nineslice_create", {}), "");
    ASSERT_EQ(RValue_Kind(&result), VALUE_OBJECT);
    EXPECT_EQ(result.pObj->objectKind, OBJECT_KIND_NINESLICE);
    // get makes one for a sprite without, and hands the same one back the second time.
    EXPECT_EQ(Call("sprite_get_nineslice", {Real(0)}), "");
    ASSERT_EQ(RValue_Kind(&result), VALUE_OBJECT);
    // Kept only to compare addresses; it is not read through after the next Call frees result.
    TWObjectBase* first = result.pObj;
    EXPECT_EQ(Call("sprite_get_nineslice", {Real(0)}), "");
    EXPECT_EQ(result.pObj, first);
    ASSERT_NE(s->nineSliceProxy, nullptr);
    // set stores the caller's object itself.
    EXPECT_EQ(Call("sprite_set_nineslice", {Real(0), script_test::Object(obj)}), "");
    EXPECT_EQ(result.val, -1);
    // The sprite holds the settings base of the script object, so the cast gives the address to
    // compare. The write to left below is then seen through the sprite without another set call.
    EXPECT_EQ(s->nineSlice, static_cast<SpriteNineSlice*>(obj));
    obj->left = 3;
    EXPECT_EQ(s->nineSlice->left, 3);
    // Something else is refused with a line; -1 detaches.
    {
        ConsoleCapture log(g_LogConsole);
        // 4 is neither an object nor the detaching -1. This refusal and the unknown sprite id are
        // only logged: neither raises a script error, and the first leaves the attached object in
        // place.
        EXPECT_EQ(Call("sprite_set_nineslice", {Real(0), Real(4)}), "");
        EXPECT_EQ(Call("sprite_set_nineslice", {Real(9), Real(-1)}), "");
        EXPECT_EQ(log.Text(),
                  "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n"
                  "Sprite id 9 not found\n");
    }
    EXPECT_EQ(s->nineSlice, static_cast<SpriteNineSlice*>(obj));
    EXPECT_EQ(Call("sprite_set_nineslice", {Real(0), Real(-1)}), "");
    EXPECT_EQ(s->nineSlice, nullptr);
    // Detaching must clear the proxy as well as the settings pointer.
    EXPECT_EQ(s->nineSliceProxy, nullptr);
    // Wrong counts.
    EXPECT_EQ(Call("sprite_set_nineslice", {Real(0)}),
              "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    // A wrong argument count raises a script error, unlike the bad values above, which only log a
    // line.
    EXPECT_EQ(Call("sprite_get_nineslice", {Real(0), Real(0)}),
              "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
}

}  // namespace
