// The layer built-ins: registration order and counts, argument-count texts, defaults, and the
// behaviours the tables of cases pin down.
#include <limits>
#include <string>
#include <vector>

#include "../core/console_capture.h"
#include "assets/background.h"
#include "layer_fixture.h"
#include "layers/layer_builtins.h"
#include "layers/tilemap_draw.h"
#include "script/builtin_support.h"
#include "world/room_list.h"

namespace {

using namespace layertest;
using namespace script_test;

// Runs the layer built-ins the way a script would: looked up by name in the table, called with
// script values, and answering through one shared result slot. Each call frees the slot before it
// runs, so a string or array in result_ has to be checked before the next Call or Number.
class LayerBuiltinsTest : public LayerTest {
protected:
    // The base fixture goes first, then the sprite is added. Its four frames are what the index
    // cases count on: 7 wraps to 3 and -1 wraps to 3.
    void SetUp() override {
        LayerTest::SetUp();
        auto* four = new CSprite;
        four->name = "spr_four";
        four->frameCount = 4;
        fourFrames_ = Sprite_Add(four);
    }
    // The last result may still hold a string or an array, so it is released before the base
    // fixture takes its own state down.
    void TearDown() override {
        RValue_Free(&result_);
        LayerTest::TearDown();
    }
    // Linear search by registered name. An unknown name records a test failure but does not stop
    // the test: Call sees the null pointer, skips the call and returns an empty error with an
    // undefined result.
    TRoutine Routine(const char* name) {
        for (const BuiltinEntry& e : Layer_BuiltinTable())
            if (std::string(e.name) == name) return e.callback;
        ADD_FAILURE() << "no built-in " << name;
        return nullptr;
    }
    // Calls the built-in; the error it raises is returned ("" for none).
    std::string Call(const char* name, std::vector<RValue> args) {
        // Free, then reset: freeing drops the previous string or array, and undefined makes sure
        // that a built-in which writes nothing cannot pass on the answer of the call before it.
        RValue_Free(&result_);
        RValue_SetUndefined(&result_);
        TRoutine routine = Routine(name);
        std::string error;
        if (routine)
            error = ErrorOf([&] {
                // data() of an empty vector is not guaranteed to be null, so a call without
                // arguments passes a null pointer explicitly.
                routine(result_, nullptr, nullptr, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
            });
        // The arguments belong to this call and are released whether or not the built-in raised an
        // error. Callers therefore build fresh values for each call and never reuse a vector.
        for (RValue& a : args) RValue_Free(&a);
        return error;
    }
    // Fails the test if the built-in raises an error, then gives its numeric result; booleans and
    // reals are accepted alike. Another kind of result turns into -12345, a number no case here
    // expects, so it shows up as a mismatch.
    double Number(const char* name, std::vector<RValue> args) {
        EXPECT_EQ(Call(name, std::move(args)), "") << name;
        if (RValue_Kind(&result_) == VALUE_BOOL) return result_.val;
        return RValue_Kind(&result_) == VALUE_REAL ? result_.val : -12345;
    }
    // Copies the numbers out of an array result. A result that is not an array also gives an empty
    // vector, so comparing with an empty vector does not by itself prove that an array came back.
    // Elements are read as numbers without a look at their kind.
    std::vector<double> Array() {
        std::vector<double> out;
        if (RValue_Kind(&result_) != VALUE_ARRAY) return out;
        for (int k = 0; k < result_.pArray->length; ++k) out.push_back(result_.pArray->elements[k].val);
        return out;
    }
    // Owned by the fixture: released at the start of each Call and once more in TearDown.
    RValue result_ = Undefined();
    int fourFrames_ = -1;
};

TEST_F(LayerBuiltinsTest, RegistrationOrderAndCounts) {
    const std::vector<BuiltinEntry> table = Layer_BuiltinTable();
    // An ASSERT, because the positions below mean nothing once the table has another size.
    ASSERT_EQ(table.size(), 183u);
    // Position of a name in the table, or -1 when it is not registered.
    auto at = [&](const char* name) {
        for (size_t i = 0; i < table.size(); ++i)
            if (std::string(table[i].name) == name) return static_cast<int>(i);
        return -1;
    };
    // The argc here is the count the table declares, with -1 for a varying number. It is not the
    // whole rule: layer_create is registered with 2, yet a call with a single depth works as well.
    struct Case {
        const char* name;
        int position;
        int argc;
    };
    // The rows sit mostly at the first and last entries of a family, so an entry inserted or
    // dropped in between shifts a later position. The two tileset rows are relative:
    // tileset_get_texture comes right after tilemap_set_at_pixel, and tileset_get_name right
    // before tilemap_get_tileset.
    const Case cases[] = {
        {"layer_get_id", 0, 1},
        {"layer_create", 3, 2},
        {"layer_get_forced_depth", 37, 0},
        {"layer_background_create", 38, 2},
        {"layer_background_get_speed", 64, 1},
        {"layer_sprite_create", 65, 4},
        {"layer_sprite_get_y", 88, 1},
        {"layer_tilemap_get_id", 89, 1},
        {"tileset_get_texture", at("tilemap_set_at_pixel") + 1, 1},
        {"tileset_get_name", at("tilemap_get_tileset") - 1, 1},
        {"tile_get_rotate", 131, 1},
        {"layer_tile_create", 132, 8},
        {"layer_tile_exists", 134, -1},
        {"instance_activate_layer", 153, 1},
        {"layer_instance_get_instance", 155, 1},
        {"layer_sequence_create", 156, 4},
        {"layer_sequence_exists", 158, 2},
        {"layer_sequence_angle", 163, 2},
        {"layer_sequence_play", 168, 1},
        {"layer_sequence_get_x", 169, 1},
        {"layer_sequence_is_finished", 181, 1},
        {"sequence_instance_exists", 182, 1},
    };
    for (const Case& c : cases) {
        const int i = at(c.name);
        EXPECT_EQ(i, c.position) << c.name;
        // Without this guard a missing name would turn -1 into a huge size_t and read far outside
        // the table.
        if (i >= 0) {
            EXPECT_EQ(table[static_cast<size_t>(i)].argc, c.argc) << c.name;
        }
    }
    // One callback serves both names of the background sprite setter.
    EXPECT_EQ(table[static_cast<size_t>(at("layer_background_sprite"))].callback,
              table[static_cast<size_t>(at("layer_background_change"))].callback);
}

// Each built-in checks its own argument count and words its own complaint, so the texts are
// compared letter for letter, including quotes and a trailing line break. Some spell a name other
// than the registered one: layer_background_change reports layer_background_sprite, since both
// names share a callback, and tile_get_index reports tilemap_tile_get_index.
TEST_F(LayerBuiltinsTest, WrongCountsReportTheirTexts) {
    struct Case {
        const char* name;
        int argc;
        const char* text;
    };
    const Case cases[] = {
        {"layer_create", 0, "layer_create() - must have at least 1 argument"},
        {"layer_get_id_at_depth", 2, "layer_get_id_at_depth() - takes a single argument"},
        {"layer_get_all", 1, "layer_get_all() - doesn't take any arguments"},
        {"layer_depth", 1, "layer_depth() - wrong number of parameters"},
        {"layer_get_name", 0, "layer_get_name() - takes a layer name or ID"},
        {"layer_element_move", 1, "layer_element_move() - takes two parameters"},
        {"layer_force_draw_depth", 1, "layer_force_draw_depth() - takes two parameters"},
        {"layer_background_change", 1, "layer_background_sprite() - wrong number of arguments"},
        {"layer_tile_exists", 3, "layer_tile_exists() - takes one or two parameters"},
        {"layer_tile_x", 1, "\"layer_tile_x\"() - wrong number of arguments"},
        {"layer_tile_region", 2, "layer_tile_region() - wrong number of arguments"},
        {"tile_get_index", 2, "tilemap_tile_get_index() - wrong number of arguments"},
        {"tilemap_set", 1, "tilemap_set() - wrong number of arguments\n"},
        {"layer_sprite_get_x", 0, "layer_sprite_get_x() - wrong number of arguments"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        // Zeros are enough here, because just the number of arguments decides the outcome.
        for (int i = 0; i < c.argc; ++i) args.push_back(Real(0));
        EXPECT_EQ(Call(c.name, std::move(args)), c.text) << c.name;
    }
}

TEST_F(LayerBuiltinsTest, LayersAreMadeFoundAndListed) {
    // Fixing both counters makes ids predictable: with the highest data id at 10, the first layer
    // made gets 11. Its generated name ends in the same id in hexadecimal, hence _layer_b.
    g_LayerLastRuntimeId = 0;
    g_LayerMaxDataId = 10;
    EXPECT_EQ(Number("layer_create", {Real(100)}), 11);
    EXPECT_EQ(Call("layer_get_name", {Real(11)}), "");
    EXPECT_STREQ(result_.pRefString->text, "_layer_b");
    const double named = Number("layer_create", {Real(40), Str("Named")});
    // A dynamic layer at the same depth as the named one. The depth lookup and the full list below
    // must both leave it out.
    Layer_CreateDynamic(room, 40);
    // Layer names are matched without regard to case.
    EXPECT_EQ(Number("layer_get_id", {Str("NAMED")}), named);
    Call("layer_get_id_at_depth", {Real(40)});
    EXPECT_EQ(Array(), std::vector<double>{named});
    Call("layer_get_id_at_depth", {Real(41)});
    // A depth without a layer answers an array holding a single -1, not an empty array.
    EXPECT_EQ(Array(), std::vector<double>{-1});
    Call("layer_get_all", {});
    // The list follows depth, not creation: the layer at 40 comes before the one at 100, although
    // that one was made first.
    EXPECT_EQ(Array(), (std::vector<double>{named, 11}));
    EXPECT_EQ(Number("layer_exists", {Str("named")}), 1);
    EXPECT_EQ(Number("layer_exists", {Real(999)}), 0);
    // Forced depth clamps; the target room can be set and reset.
    Call("layer_force_draw_depth", {Real(1), Real(-20000)});
    // The forced depth of -20000 is held at the lower limit, -16000.
    EXPECT_EQ(Number("layer_get_forced_depth", {}), -16000);
    EXPECT_EQ(Number("layer_is_draw_depth_forced", {}), 1);
    Call("layer_set_target_room", {Real(3)});
    EXPECT_EQ(Number("layer_get_target_room", {}), 3);
    Call("layer_reset_target_room", {});
    EXPECT_EQ(Number("layer_get_target_room", {}), -1);
    // Not-found lines go to the error console with the default result.
    CaptureErrors errors;
    // The built-in logs and answers -1 instead of raising an error, which is why Number can be
    // used here and the text is read from the capture.
    EXPECT_EQ(Number("layer_get_depth", {Real(999)}), -1);
    EXPECT_EQ(errors.Text(), "layer_get_depth() - layer not found in current room\n");
}

TEST_F(LayerBuiltinsTest, InstancesOnLayers) {
    CLayer* a = Layer_Create(room, 0, "a");
    CLayer* b = Layer_Create(room, 10, "b");
    CInstance* inst = MakeAt(100801, 0);
    Layer_AddInstanceToLayer(room, a, inst);
    EXPECT_EQ(Number("layer_has_instance", {Str("a"), Real(100801)}), 1);
    EXPECT_EQ(Number("layer_has_instance", {Str("b"), Real(100801)}), -1);  // not 0
    EXPECT_EQ(Number("layer_has_instance", {Str("a"), Real(0)}), 1);          // its object
    // Adding to b also takes the instance off a, so an instance keeps a single layer id.
    Number("layer_add_instance", {Str("b"), Real(100801)});
    EXPECT_EQ(inst->layerId, b->id);
    // Layers hold elements, not instances directly: the id passed is the element's own, and the
    // answer is the id of the instance it wraps.
    EXPECT_EQ(Number("layer_instance_get_instance", {Real(b->first->id)}), 100801);
    // An unknown element answers -4, not the -1 that most getters here fall back on.
    EXPECT_EQ(Number("layer_instance_get_instance", {Real(12345678)}), -4);
    Number("instance_deactivate_layer", {Str("b")});
    EXPECT_TRUE(inst->instFlags & INSTANCE_DEACTIVATED);
    Number("instance_activate_layer", {Str("b")});
    // Activation by layer still reaches the instance, so deactivating must leave its element on
    // the layer.
    EXPECT_FALSE(inst->instFlags & INSTANCE_DEACTIVATED);
    Number("layer_depth", {Str("b"), Real(-5)});
    // Changing a layer's depth carries over to the instances on it.
    EXPECT_EQ(inst->depth, -5.0f);
    // The layer list is reordered too: b went from 10 to -5 and now stands before a at 0.
    EXPECT_EQ(Layer_At(room, 0), b);
}

TEST_F(LayerBuiltinsTest, BackgroundElements) {
    CLayer* l = Layer_Create(room, 0, "bg");
    const double bg = Number("layer_background_create", {Str("bg"), Real(fourFrames_)});
    EXPECT_EQ(Number("layer_background_get_blend", {Real(bg)}), -1);
    EXPECT_EQ(Number("layer_background_get_id", {Str("bg")}), -1);  // created ones have no name
    struct Case {
        double in, stored;
    };
    // The index loses its fraction and wraps within the sprite's four frames: 7.9 becomes 7 and
    // then 7 - 4 = 3, -1 becomes 4 - 1 = 3, and 2 is kept.
    for (const Case& c : {Case{7.9, 3}, Case{-1, 3}, Case{2, 2}}) {
        Number("layer_background_index", {Real(bg), Real(c.in)});
        EXPECT_EQ(Number("layer_background_get_index", {Real(bg)}), c.stored) << c.in;
    }
    Number("layer_background_alpha", {Real(bg), Real(2)});
    // Alpha is stored as given and not clamped to 1.
    EXPECT_EQ(Number("layer_background_get_alpha", {Real(bg)}), 2);
    // Getters of another kind of element give their defaults.
    const int sprite = Layer_AddElement(room, l, Layer_Take<CLayerSpriteElement>(), true);
    // The defaults of the getters differ: for a foreign element visible and the scales answer 1,
    // while others in the table further down answer 0 or -1.
    EXPECT_EQ(Number("layer_background_get_visible", {Real(sprite)}), 1);
    EXPECT_EQ(Number("layer_background_get_xscale", {Real(sprite)}), 1);
    // Destroying takes any kind of element.
    Number("layer_background_destroy", {Real(sprite)});
    EXPECT_EQ(Layer_FindElementById(room, sprite), nullptr);
}

TEST_F(LayerBuiltinsTest, SpriteAndTileElements) {
    CLayer* l = Layer_Create(room, 0, "assets");
    const double s = Number("layer_sprite_create", {Str("assets"), Real(4), Real(5), Real(fourFrames_)});
    // After the layer come x, y and the sprite, then left, top, width and height. Those last four
    // are what layer_tile_get_region gives back below as 16, 8, 4, 4.
    const double t = Number("layer_tile_create",
                            {Str("assets"), Real(1), Real(2), Real(0), Real(16), Real(8), Real(4), Real(4)});
    EXPECT_EQ(Number("layer_sprite_get_x", {Real(s)}), 4);
    // Defaults when the id is not a sprite element.
    EXPECT_EQ(Number("layer_sprite_get_alpha", {Real(t)}), 0);
    EXPECT_EQ(Number("layer_sprite_get_index", {Real(t)}), -1);
    EXPECT_EQ(Number("layer_sprite_get_xscale", {Real(t)}), 1);
    // With an id alone any element passes, even this sprite. With a layer named as well, the
    // element has to be a tile, so the next line answers 0 for the same id.
    EXPECT_EQ(Number("layer_tile_exists", {Real(s)}), 1);
    EXPECT_EQ(Number("layer_tile_exists", {Str("assets"), Real(s)}), 0);
    Number("layer_tile_visible", {Real(t), Real(0)});
    EXPECT_EQ(Number("layer_tile_get_visible", {Real(t)}), 0);
    // Any value but 0 shows the tile, so 0.3 counts as true. The tile data functions draw the line
    // elsewhere: tile_set_flip takes 0.5 as false and 0.6 as true.
    Number("layer_tile_visible", {Real(t), Real(0.3)});
    EXPECT_EQ(Number("layer_tile_get_visible", {Real(t)}), 1);
    Number("layer_tile_blend", {Real(t), Real(4294967295.0)});
    // The colour is kept as an unsigned 32-bit value: with all bits set it reads back as
    // 4294967295, not as -1.
    EXPECT_EQ(Number("layer_tile_get_blend", {Real(t)}), 4294967295.0);
    Call("layer_tile_get_region", {Real(t)});
    EXPECT_EQ(Array(), (std::vector<double>{16, 8, 4, 4}));
    Number("layer_sprite_index", {Real(s), Real(-1)});
    EXPECT_EQ(Number("layer_sprite_get_index", {Real(s)}), -1);  // stored unwrapped
    // One step of a per-step speed 2 from frame 3 of four frames shows frame 1.
    Number("layer_sprite_index", {Real(s), Real(3)});
    Number("layer_sprite_speed", {Real(s), Real(2)});
    // Set on the element directly to make the speed count per step. The update then goes from 3 to
    // 3 + 2 = 5, which wraps to 5 - 4 = 1.
    static_cast<CLayerSpriteElement*>(Layer_FindElementById(room, static_cast<int>(s)))->speedType = 1;
    Room_UpdateLayers(room);
    EXPECT_EQ(Number("layer_sprite_get_index", {Real(s)}), 1);
    // Given a sprite's id, the tile function destroys the sprite. The count of 1 afterwards is the
    // tile, which stays.
    Number("layer_tile_destroy", {Real(s)});
    EXPECT_EQ(l->count, 1);
}

// Every property setter and getter of layers and elements: a value set reads back, a getter
// asked about an element of another kind (or a missing layer) answers its default and a setter
// changes nothing, and each reports a wrong count with its own text, leaving -1 (a layer getter:
// its default) as the result.
TEST_F(LayerBuiltinsTest, ElementPropertiesRoundTripAndRefuseOtherElements) {
    // Tells which element a row works on; the loop picks from it both the target and an element of
    // a different kind.
    enum On { kLayer, kBackground, kSprite, kTile, kTilemap };
    struct Case {
        On on;
        const char* setter;
        const char* getter;
        std::vector<double> set;  // the setter's arguments after the element
        // Differs from the value set where the setter adjusts it: background index 6 reads back as
        // 2, since 6 - 4 = 2 with four frames.
        double got;               // what the getter answers afterwards
        // For layer rows no other kind exists, so this is the answer for an id that names no
        // layer.
        double missing;           // the getter's answer for an element of another kind
        double wrongCount;        // the getter's result after a wrong count
        // Kept apart from the registered name because the tile functions put quotes inside their
        // text and layer_background_change speaks under its shared name.
        const char* setterText;   // the setter's name as its wrong-count text spells it
        const char* getterText;
    };
    // The rows run in turn on the same few elements, so their order matters: the background index
    // row needs the four-frame sprite and must stay ahead of the rows that set the background's
    // sprite to 9 and 8.
    const Case cases[] = {
        {kLayer, "layer_x", "layer_get_x", {2.5}, 2.5, 0, 0, "layer_x", "layer_get_x"},
        {kLayer, "layer_y", "layer_get_y", {-3}, -3, 0, 0, "layer_y", "layer_get_y"},
        {kLayer, "layer_hspeed", "layer_get_hspeed", {1.5}, 1.5, 0, 0, "layer_hspeed", "layer_get_hspeed"},
        {kLayer, "layer_vspeed", "layer_get_vspeed", {-0.5}, -0.5, 0, 0, "layer_vspeed", "layer_get_vspeed"},
        {kLayer, "layer_shader", "layer_get_shader", {3}, 3, -1, -1, "layer_shader", "layer_get_shader"},
        {kLayer, "layer_script_begin", "layer_get_script_begin", {6}, 6, -1, -1, "layer_script_begin",
         "layer_get_script_begin"},
        {kLayer, "layer_script_end", "layer_get_script_end", {7}, 7, -1, -1, "layer_script_end", "layer_get_script_end"},
        {kBackground, "layer_background_visible", "layer_background_get_visible", {0}, 0, 1, -1,
         "layer_background_visible", "layer_background_get_visible"},
        {kBackground, "layer_background_htiled", "layer_background_get_htiled", {1}, 1, 0, -1, "layer_background_htiled",
         "layer_background_get_htiled"},
        {kBackground, "layer_background_vtiled", "layer_background_get_vtiled", {1}, 1, 0, -1, "layer_background_vtiled",
         "layer_background_get_vtiled"},
        {kBackground, "layer_background_stretch", "layer_background_get_stretch", {1}, 1, 0, -1,
         "layer_background_stretch", "layer_background_get_stretch"},
        {kBackground, "layer_background_xscale", "layer_background_get_xscale", {2.5}, 2.5, 1, -1,
         "layer_background_xscale", "layer_background_get_xscale"},
        {kBackground, "layer_background_yscale", "layer_background_get_yscale", {0.5}, 0.5, 1, -1,
         "layer_background_yscale", "layer_background_get_yscale"},
        {kBackground, "layer_background_blend", "layer_background_get_blend", {255}, 255, 0, -1, "layer_background_blend",
         "layer_background_get_blend"},
        {kBackground, "layer_background_alpha", "layer_background_get_alpha", {0.25}, 0.25, 0, -1,
         "layer_background_alpha", "layer_background_get_alpha"},
        {kBackground, "layer_background_index", "layer_background_get_index", {6}, 2, -1, -1, "layer_background_index",
         "layer_background_get_index"},
        {kBackground, "layer_background_speed", "layer_background_get_speed", {4}, 4, 0, -1, "layer_background_speed",
         "layer_background_get_speed"},
        {kBackground, "layer_background_sprite", "layer_background_get_sprite", {9}, 9, -1, -1,
         "layer_background_sprite", "layer_background_get_sprite"},
        {kBackground, "layer_background_change", "layer_background_get_sprite", {8}, 8, -1, -1,
         "layer_background_sprite", "layer_background_get_sprite"},
        {kSprite, "layer_sprite_change", "layer_sprite_get_sprite", {5}, 5, -1, -1, "layer_sprite_change",
         "layer_sprite_get_sprite"},
        {kSprite, "layer_sprite_index", "layer_sprite_get_index", {2}, 2, -1, -1, "layer_sprite_index",
         "layer_sprite_get_index"},
        {kSprite, "layer_sprite_speed", "layer_sprite_get_speed", {3}, 3, 0, -1, "layer_sprite_speed",
         "layer_sprite_get_speed"},
        {kSprite, "layer_sprite_xscale", "layer_sprite_get_xscale", {2}, 2, 1, -1, "layer_sprite_xscale",
         "layer_sprite_get_xscale"},
        {kSprite, "layer_sprite_yscale", "layer_sprite_get_yscale", {-1}, -1, 1, -1, "layer_sprite_yscale",
         "layer_sprite_get_yscale"},
        {kSprite, "layer_sprite_angle", "layer_sprite_get_angle", {90}, 90, 0, -1, "layer_sprite_angle",
         "layer_sprite_get_angle"},
        {kSprite, "layer_sprite_blend", "layer_sprite_get_blend", {65280}, 65280, 0, -1, "layer_sprite_blend",
         "layer_sprite_get_blend"},
        {kSprite, "layer_sprite_alpha", "layer_sprite_get_alpha", {0.5}, 0.5, 0, -1, "layer_sprite_alpha",
         "layer_sprite_get_alpha"},
        {kSprite, "layer_sprite_x", "layer_sprite_get_x", {12}, 12, 0, -1, "layer_sprite_x", "layer_sprite_get_x"},
        {kSprite, "layer_sprite_y", "layer_sprite_get_y", {13}, 13, 0, -1, "layer_sprite_y", "layer_sprite_get_y"},
        {kTile, "layer_tile_change", "layer_tile_get_sprite", {4}, 4, -1, -1, "\"layer_tile_change\"",
         "\"layer_tile_get_sprite\""},
        {kTile, "layer_tile_visible", "layer_tile_get_visible", {0}, 0, -1, -1, "\"layer_tile_visible\"",
         "\"layer_tile_get_visible\""},
        {kTile, "layer_tile_x", "layer_tile_get_x", {21}, 21, 0, -1, "\"layer_tile_x\"", "\"layer_tile_get_x\""},
        {kTile, "layer_tile_y", "layer_tile_get_y", {22}, 22, 0, -1, "\"layer_tile_y\"", "\"layer_tile_get_y\""},
        {kTile, "layer_tile_xscale", "layer_tile_get_xscale", {3}, 3, 1, -1, "\"layer_tile_xscale\"",
         "\"layer_tile_get_xscale\""},
        {kTile, "layer_tile_yscale", "layer_tile_get_yscale", {4}, 4, 1, -1, "\"layer_tile_yscale\"",
         "\"layer_tile_get_yscale\""},
        {kTile, "layer_tile_blend", "layer_tile_get_blend", {255}, 255, 0, -1, "\"layer_tile_blend\"",
         "\"layer_tile_get_blend\""},
        {kTile, "layer_tile_alpha", "layer_tile_get_alpha", {0.75}, 0.75, 0, -1, "\"layer_tile_alpha\"",
         "\"layer_tile_get_alpha\""},
        {kTilemap, "tilemap_tileset", "tilemap_get_tileset", {7}, 7, -1, -1, "tilemap_tileset", "tilemap_get_tileset"},
        {kTilemap, "tilemap_x", "tilemap_get_x", {30}, 30, -1, -1, "tilemap_x", "tilemap_get_x"},
        {kTilemap, "tilemap_y", "tilemap_get_y", {31}, 31, -1, -1, "tilemap_y", "tilemap_get_y"},
        {kTilemap, "tilemap_set_width", "tilemap_get_width", {5}, 5, -1, -1, "tilemap_set_width", "tilemap_get_width"},
        {kTilemap, "tilemap_set_height", "tilemap_get_height", {6}, 6, -1, -1, "tilemap_set_height",
         "tilemap_get_height"},
        {kTilemap, "tilemap_set_mask", "tilemap_get_mask", {255}, 255, -1, -1, "tilemap_set_mask", "tilemap_get_mask"},
    };
    CLayer* l = Layer_Create(room, 0, "props");
    const double background = Number("layer_background_create", {Str("props"), Real(fourFrames_)});
    const double sprite = Number("layer_sprite_create", {Str("props"), Real(0), Real(0), Real(fourFrames_)});
    const double tile = Number("layer_tile_create",
                               {Str("props"), Real(0), Real(0), Real(0), Real(0), Real(0), Real(4), Real(4)});
    // The map is built by hand, 2 by 2 and without a tile set; the property rows need no more than
    // an element of that kind.
    auto* map = Layer_Take<CLayerTilemapElement>();
    Tilemap_Allocate(map, 2, 2);
    const double tilemap = Layer_AddElement(room, l, map, true);
    // Builds the argument list anew each time, element first, because Call frees the values it was
    // given.
    auto with = [](double element, const std::vector<double>& values) {
        std::vector<RValue> args{Real(element)};
        for (double v : values) args.push_back(Real(v));
        return args;
    };
    for (const Case& c : cases) {
        // The checks share the same lines for each row, so a failure needs the setter's name to be
        // traceable.
        SCOPED_TRACE(c.setter);
        double own = 0, other = 0;
        switch (c.on) {
        // No layer carries the id 99999, so both the setter and the getter take their not-found
        // path.
        case kLayer: own = l->id, other = 99999; break;
        case kBackground: own = background, other = sprite; break;
        // The tile stands in as the foreign element here, since the sprite that serves the other
        // element rows is the target itself.
        case kSprite: own = sprite, other = tile; break;
        case kTile: own = tile, other = sprite; break;
        case kTilemap: own = tilemap, other = sprite; break;
        }
        // Another kind of element: the setter leaves -1 and changes nothing there.
        const double before = Number(c.getter, {Real(own)});
        {
            // Keeps the not-found lines of these deliberate misses off the console. Their text is
            // not checked here; the tilemap lookups at the end of the test do that.
            CaptureErrors errors;
            EXPECT_EQ(Number(c.setter, with(other, c.set)), -1);
            EXPECT_EQ(Number(c.getter, {Real(other)}), c.missing);
            // The setter must not have fallen back on the right element either.
            EXPECT_EQ(Number(c.getter, {Real(own)}), before);
        }
        // Setters answer -1 on success as well, so the result does not tell whether anything was
        // stored; the getter on the next line does.
        EXPECT_EQ(Number(c.setter, with(own, c.set)), -1);
        EXPECT_EQ(Number(c.getter, {Real(own)}), c.got);
        std::vector<RValue> tooMany = with(own, c.set);
        tooMany.push_back(Real(0));
        EXPECT_EQ(Call(c.setter, std::move(tooMany)), std::string(c.setterText) + "() - wrong number of arguments");
        // Call had reset the result to undefined, so the built-in must write its default before it
        // raises the error.
        EXPECT_EQ(result_.val, -1);
        EXPECT_EQ(Call(c.getter, {}), std::string(c.getterText) + "() - wrong number of arguments");
        // Layer getters leave their own default, such as 0 for a position, while element getters
        // leave -1 even where a foreign element would answer 0 or 1.
        EXPECT_EQ(result_.val, c.wrongCount);
    }
    // The tile region: four numbers in, an array of them out.
    EXPECT_EQ(Number("layer_tile_region", with(tile, {1, 2, 3, 4})), -1);
    Call("layer_tile_get_region", {Real(tile)});
    EXPECT_EQ(Array(), (std::vector<double>{1, 2, 3, 4}));
    // A sprite has no region, so a plain -1 comes back instead of an array.
    Call("layer_tile_get_region", {Real(sprite)});
    EXPECT_EQ(result_.val, -1);
    // Tilemap lookups that say what they missed.
    CaptureErrors errors;
    EXPECT_EQ(Number("tilemap_get_frame", {Real(sprite)}), -1);
    EXPECT_EQ(Number("tilemap_get_mask", {Real(sprite)}), -1);
    Number("tilemap_set_mask", {Real(sprite), Real(1)});
    // This lookup misses without a word: the expected text below has lines for the frame and mask
    // functions and none for tilemap_get_x.
    EXPECT_EQ(Number("tilemap_get_x", {Real(sprite)}), -1);
    EXPECT_EQ(errors.Text(),
              "tilemap_get_frame() - couldn't find specified tilemap\ntilemap_get_mask() - couldn't find specified "
              "tilemap\ntilemap_set_mask() - couldn't find specified tilemap\n");
}

TEST_F(LayerBuiltinsTest, TileDataWords) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double expected;
    };
    // Index 5 with the mirror bit 0x10000000 and the flip bit 0x20000000 set, to show that
    // changing or clearing the index leaves the flags alone.
    const double word5 = static_cast<double>(0x30000005);
    // Reading an index keeps the low 19 bits, so 524289 (2 to the 19th, plus 1) gives 1, while
    // setting that index stores it whole. Results are signed 32-bit numbers: mirroring -2147483648
    // adds 0x10000000 and gives -1879048192. A word with flags but index 0 counts as empty.
    const Case cases[] = {
        {"tile_set_index", {word5, 7}, static_cast<double>(0x30000007)},
        {"tile_set_index", {0, 524289}, 524289},
        {"tile_get_index", {524289}, 1},
        {"tile_set_flip", {static_cast<double>(0x20000001), 0.5}, 1},
        {"tile_set_flip", {1, 0.6}, static_cast<double>(0x20000001)},
        {"tile_set_mirror", {-2147483648.0, 1}, -1879048192.0},
        {"tile_set_empty", {word5}, static_cast<double>(0x30000000)},
        {"tile_get_empty", {static_cast<double>(0x10000000)}, 1},
        {"tile_get_rotate", {static_cast<double>(0x40000000)}, 1},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        EXPECT_EQ(Number(c.name, std::move(args)), c.expected) << c.name;
    }
}

TEST_F(LayerBuiltinsTest, TilemapsAndTheirCells) {
    auto* set = new CBackground;
    // With tiles of 16 pixels, the map of 3 by 2 cells below covers 48 by 32 pixels.
    set->tileWidth = set->tileHeight = 16;
    set->tileCount = 8;
    set->framesPerTile = 1;
    set->columns = 4;
    const int setIndex = Background_Add(set, "tiles");
    CLayer* l = Layer_Create(room, 0, "map");
    // Shifts the map by way of its layer, so the pixel cases start at x 100 and end before 148.
    l->x = 100;
    const double m = Number("layer_tilemap_create", {Str("map"), Real(0), Real(0), Real(setIndex), Real(3), Real(2)});
    EXPECT_EQ(Number("layer_tilemap_get_id", {Str("map")}), -1);  // created maps have no name
    EXPECT_EQ(Number("layer_tilemap_exists", {Str("map"), Real(9999999)}), 0);
    // The tile data comes before the cell's column and row. The top bit survives storing, and
    // tilemap_get reads the word back as a positive number, unlike the signed results of the
    // tile_set functions.
    EXPECT_EQ(Number("tilemap_set", {Real(m), Real(static_cast<double>(0x80000003u)), Real(1), Real(1)}), 1);
    EXPECT_EQ(Number("tilemap_get", {Real(m), Real(1), Real(1)}), static_cast<double>(0x80000003u));
    // Columns run from 0 to 2 in a map three wide, so 3 lies outside and answers -1.
    EXPECT_EQ(Number("tilemap_get", {Real(m), Real(3), Real(0)}), -1);
    // The index check reads through the effective mask; the cell keeps the whole word.
    CaptureErrors errors;
    // The set holds 8 tiles, so index 9 is refused: the answer is 0 and a line is logged.
    EXPECT_EQ(Number("tilemap_set", {Real(m), Real(9), Real(0), Real(0)}), 0);
    EXPECT_EQ(errors.Text(), "tilemap_set() - tile index outside tile set size\n");
    Number("tilemap_set_mask", {Real(m), Real(7)});
    // Under the mask 7 the same word reads as index 9 & 7 = 1, which is in range, yet the cell
    // stores 9.
    EXPECT_EQ(Number("tilemap_set", {Real(m), Real(9), Real(0), Real(0)}), 1);
    EXPECT_EQ(Number("tilemap_get", {Real(m), Real(0), Real(0)}), 9);
    // Pixel positions: left edge is column 0, the far edge is outside.
    struct Pixel {
        double x, y, column;
    };
    // The layer offset is taken off before dividing by the tile width: 115.9 gives 15.9 / 16,
    // column 0, and 148 gives 48 / 16 = 3, one past the last. 99.9 gives a small negative number,
    // which must not be cut to column 0.
    for (const Pixel& p : {Pixel{100, 0, 0}, Pixel{115.9, 31, 0}, Pixel{116, 0, 1}, Pixel{148, 0, -1}, Pixel{99.9, 0, -1}})
        EXPECT_EQ(Number("tilemap_get_cell_x_at_pixel", {Real(m), Real(p.x), Real(p.y)}), p.column) << p.x;
    // Pixel (116, 16) is 16 pixels into the map both ways, which is cell (1, 1), set further up.
    EXPECT_EQ(Number("tilemap_get_at_pixel", {Real(m), Real(116), Real(16)}), static_cast<double>(0x80000003u));
    // Width 0 leaves one column that keeps its cells.
    Number("tilemap_set_width", {Real(m), Real(0)});
    EXPECT_EQ(Number("tilemap_get_width", {Real(m)}), 1);
    EXPECT_EQ(Number("tilemap_get", {Real(m), Real(0), Real(0)}), 9);
    // A negative size makes a map the cell functions call corrupted.
    const double bad = Number("layer_tilemap_create", {Str("map"), Real(0), Real(0), Real(setIndex), Real(-3), Real(2)});
    EXPECT_EQ(Number("tilemap_get_width", {Real(bad)}), 0);
    // A corrupted map raises an error, whereas a cell outside a sound map just answers -1.
    EXPECT_EQ(Call("tilemap_get", {Real(bad), Real(0), Real(0)}), "tilemap_get() - tilemap element corrupted");
    // Destroying by a tilemap id takes any element kind.
    const int sprite = Layer_AddElement(room, l, Layer_Take<CLayerSpriteElement>(), true);
    Number("layer_tilemap_destroy", {Real(sprite)});
    EXPECT_EQ(Layer_FindElementById(room, sprite), nullptr);
    Call("tileset_get_name", {Real(setIndex)});
    // A tile set's name is the one it was added under.
    EXPECT_STREQ(result_.pRefString->text, "tiles");
}

// A room position no cell holds (no number, infinite, past a float's reach, or a layer or map
// moved to such a place) is outside the map for each of the four pixel functions.
TEST_F(LayerBuiltinsTest, PositionsNoCellHoldsAreOutsideTheMap) {
    auto* set = new CBackground;
    set->tileWidth = set->tileHeight = 16;
    set->tileCount = 8;
    set->framesPerTile = 1;
    set->columns = 4;
    const int setIndex = Background_Add(set, "tiles");
    CLayer* l = Layer_Create(room, 0, "map");
    const double m = Number("layer_tilemap_create", {Str("map"), Real(0), Real(0), Real(setIndex), Real(3), Real(2)});
    // The element itself is needed because the cases move the map by writing its y, past the
    // built-ins.
    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindElementById(room, static_cast<int>(m)));
    ASSERT_NE(map, nullptr);
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
    constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN(), kInff = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float layerX, mapY;
        double x, y;
    };
    // Turning a NaN or an out-of-range value into an int is undefined in C++, so such positions
    // have to be caught before the conversion. 1e300 is finite as a double but beyond a float, and
    // 3e9 fits a float but exceeds the int maximum of 2147483647.
    const Case cases[] = {
        {"x no number", 0, 0, kNaN, 8},
        {"y no number", 0, 0, 8, kNaN},
        {"x infinite", 0, 0, kInf, 8},
        {"y below minus infinity", 0, 0, 8, -kInf},
        {"x past a float", 0, 0, 1e300, 8},
        {"y past a float below", 0, 0, 8, -1e300},
        {"the layer at no number", kNaNf, 0, 8, 8},
        {"the map at infinity", 0, kInff, 8, 8},
        {"the map at minus infinity", 0, -kInff, 8, 8},
        {"the layer past an int", 3e9f, 0, 8, 8},
    };
    for (const Case& c : cases) {
        // Each case writes both offsets, so nothing carries over from the one before.
        l->x = c.layerX;
        map->y = c.mapY;
        EXPECT_EQ(Number("tilemap_get_at_pixel", {Real(m), Real(c.x), Real(c.y)}), -1) << c.what;
        // The tile data, here 1, comes before the pixel position. A refused write answers 0, the
        // three lookups -1.
        EXPECT_EQ(Number("tilemap_set_at_pixel", {Real(m), Real(1), Real(c.x), Real(c.y)}), 0) << c.what;
        EXPECT_EQ(Number("tilemap_get_cell_x_at_pixel", {Real(m), Real(c.x), Real(c.y)}), -1) << c.what;
        EXPECT_EQ(Number("tilemap_get_cell_y_at_pixel", {Real(m), Real(c.x), Real(c.y)}), -1) << c.what;
    }
    // The map itself is untouched, and a position inside it still finds its cell.
    l->x = 0;
    map->y = 0;
    // The map has 3 * 2 = 6 cells, and none may have taken the 1 that each case tried to write.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(map->cells[i], 0u) << "cell " << i;
    // (47, 31) is the last whole pixel of the 48 by 32 map: 31 / 16 gives row 1.
    EXPECT_EQ(Number("tilemap_get_cell_y_at_pixel", {Real(m), Real(47), Real(31)}), 1);
}

TEST_F(LayerBuiltinsTest, ElementsOfDynamicLayersAreListed) {
    CLayer* dyn = Layer_CreateDynamic(room, 40);
    CInstance* inst = MakeAt(100960, 40);
    Layer_AddInstanceToLayer(room, dyn, inst);
    const int sprite = Layer_AddElement(room, dyn, Layer_Take<CLayerSpriteElement>(), true);
    Call("layer_get_all", {});
    EXPECT_EQ(Array(), std::vector<double>{});  // dynamic layers are not listed
    // Left out of the list above, a dynamic layer can still be asked about by its id.
    EXPECT_EQ(Call("layer_get_all_elements", {Real(dyn->id)}), "");
    // Elements come in the order they were added: the instance's element first, then the sprite.
    EXPECT_EQ(Array(), (std::vector<double>{static_cast<double>(dyn->first->id), static_cast<double>(sprite)}));
    EXPECT_EQ(Number("layer_get_element_type", {Real(dyn->first->id)}), LAYER_ELEMENT_INSTANCE);
}

// Aimed at a room that is not running, "layer_add_instance" records the instance id alone: the
// room's element for it moves to the given layer (an emptied dynamic layer goes), and no
// instance by that id needs to exist.
TEST_F(LayerBuiltinsTest, InstancesAddedInAnotherRoomAreRecordedById) {
    int other = Room_Add();
    // The test needs a room that is not the running one, so if the first new index is the running
    // room's, a second room is added.
    if (other == g_RunRoomIndex) other = Room_Add();
    CRoom* far = Room_Data(other);
    ASSERT_NE(far, nullptr);
    CLayer* a = Layer_Create(far, 10, "a");
    CLayer* b = Layer_Create(far, 20, "b");
    CLayer* dyn = Layer_CreateDynamic(far, 30);
    // Saved now because the first add below removes this layer, after which dyn must not be
    // followed.
    const int dynId = dyn->id;
    // The element is linked by hand with nothing but an instance id, because no such instance is
    // ever made.
    auto* held = Layer_Take<CLayerInstanceElement>();
    held->instanceId = 100950;
    held->id = Layer_NextElementId();
    Layer_LinkElement(far, dyn, held, false);
    Call("layer_set_target_room", {Real(other)});
    struct Case {
        const char* layer;
        CLayer* holds;
    };
    // The third row repeats b: adding to the layer that already holds the instance must still
    // leave exactly one element.
    const Case cases[] = {{"a", a}, {"b", b}, {"b", b}};
    for (const Case& c : cases) {
        EXPECT_EQ(Call("layer_add_instance", {Str(c.layer), Real(100950)}), "") << c.layer;
        // Walks the room's whole layer list, so a leftover element on any layer fails the check,
        // not just a missing one on the target.
        for (CLayer* l = Layer_State(far)->first; l; l = l->next)
            EXPECT_EQ(InstanceIds(l), l == c.holds ? std::vector<int>{100950} : std::vector<int>{})
                << "layer " << l->name << " after adding to " << c.layer;
        EXPECT_EQ(Layer_FindById(far, dynId), nullptr);
    }
    // The running room is not touched, nor any instance of it.
    EXPECT_EQ(Layer_Count(room), 0);
    // Maps that disagree (the instance map holds an element the element map lost): logged,
    // and the new element is added without removing the old one.
    RoomLayers* state = Layer_State(far);
    // The instance map still leads to this element, but the element map no longer knows it.
    state->elementMap.erase(b->first->id);
    // Cleared as well, so the remembered element cannot answer in place of the entry just erased.
    state->lastElement = nullptr;
    {
        CaptureErrors errors;
        Call("layer_add_instance", {Str("a"), Real(100950)});
        EXPECT_EQ(errors.Text(), "Layer system integrity compromised, instance 100950 not on layer " +
                                     std::to_string(b->id) + "\n");
    }
    EXPECT_EQ(InstanceIds(a), std::vector<int>{100950});
    EXPECT_EQ(InstanceIds(b), std::vector<int>{100950});
    // The target room is shared state that later calls would go on using, so it is reset first.
    // The far room's layers are then cleared while its pointer is still valid, before the rooms
    // are freed.
    Call("layer_reset_target_room", {});
    Layer_ClearRoom(far);
    Room_FreeAll();
}

}  // namespace
