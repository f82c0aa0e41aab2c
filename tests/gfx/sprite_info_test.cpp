// "sprite_get_info" called by name: the keys of the struct it makes and of every nested struct
// (exactly the transcribed ones, none more) for a bitmap sprite with frames and a nine-slice
// object, a sprite without frames, a skeleton sprite (a slot with and without a dark colour, a
// slot without bone, the root bone) and a sprite with a sequence; empty lists as 0; "use_mask"
// follows the sprite's own masks per frame; and the order the keys go in, as the names walk
// shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "assets/sprite.h"
#include "gfx/graphics_builtins.h"
#include "gfx/nine_slice.h"
#include "gfx/skeleton_sprite.h"
#include "gfx/sprite_info.h"
#include "script/builtins_misc.h"
#include "script/function_registry.h"
#include "script/game_code.h"
#include "script/js_object.h"
#include "script/script_array.h"
#include "script/script_fixture.h"
#include "script/variables.h"
#include "skeleton_fixture.h"
#include "support/builtin_call.h"
#include "world/variable_builtins.h"

namespace {

using Keys = std::vector<std::string>;

const Keys kCommon = {"width",        "height",        "xoffset",    "yoffset",   "transparent", "smooth",
                      "preload",      "type",          "bbox_left",  "bbox_top",  "bbox_right",  "bbox_bottom",
                      "name",         "num_subimages", "frame_speed", "frame_type", "use_mask",   "num_masks"};
const Keys kFrame = {"x",        "y",           "w",           "h",
                     "x_offset", "y_offset",    "crop_width",  "crop_height",
                     "original_width", "original_height", "texture"};
const Keys kSkeleton = {"num_atlas", "atlas_textures", "premultiplied", "animation_names", "skin_names", "bones",
                        "slots"};
const Keys kBone = {"parent", "name",    "index",   "length",  "x",       "y",
                    "rotation", "scale_x", "scale_y", "shear_x", "shear_y", "transform_mode"};
const Keys kSlot = {"name", "index", "bone", "attachment", "red", "green", "blue", "alpha", "blend_mode"};
const Keys kDark = {"dark_red", "dark_green", "dark_blue", "dark_alpha"};
const Keys kMessage = {"frame", "message"};
const Keys kFrameInfo = {"frame", "image_index"};

Keys Join(std::initializer_list<Keys> parts)
{
    Keys all;
    for (const Keys& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The name of a variable id among the keys above ("#id" for another).
std::string NameOf(int varId)
{
    for (const Keys* keys : {&kCommon, &kFrame, &kSkeleton, &kBone, &kSlot, &kDark, &kMessage, &kFrameInfo})
        for (const std::string& k : *keys)
            if (JS_VariableLookup(k.c_str()) == varId) return k;
    for (const char* k : {"frames", "nineslice", "messages", "frame_info"})
        if (JS_VariableLookup(k) == varId) return k;
    return "#" + std::to_string(varId);
}

// The struct's keys, sorted.
Keys KeysOf(TWObjectBase* obj)
{
    std::vector<int> ids;
    obj->ForEachOwnProperty([](void* user, int varId, RValue*) { static_cast<std::vector<int>*>(user)->push_back(varId); },
                            &ids);
    Keys names;
    for (int id : ids) names.push_back(NameOf(id));
    std::sort(names.begin(), names.end());
    return names;
}

// The transcribed keys, sorted.
Keys Sorted(Keys keys)
{
    std::sort(keys.begin(), keys.end());
    return keys;
}

TWObjectBase* StructOf(const RValue& v)
{
    return RValue_Kind(&v) == VALUE_OBJECT ? static_cast<TWObjectBase*>(v.pObj) : nullptr;
}

RValue* Member(TWObjectBase* obj, const char* key)
{
    const int id = JS_VariableLookup(key);
    return obj && id >= 0 ? obj->OwnSlot(id) : nullptr;
}

RefDynamicArrayOfRValue* ArrayMember(TWObjectBase* obj, const char* key)
{
    RValue* v = Member(obj, key);
    return v && RValue_Kind(v) == VALUE_ARRAY ? v->pArray : nullptr;
}

// Each element of the array key is a struct of exactly `keys`.
void ExpectElements(TWObjectBase* obj, const char* key, const Keys& keys, size_t count)
{
    RefDynamicArrayOfRValue* array = ArrayMember(obj, key);
    ASSERT_NE(array, nullptr) << key;
    ASSERT_EQ(static_cast<size_t>(array->length), count) << key;
    const Keys want = Sorted(keys);
    for (int i = 0; i < array->length; ++i) {
        TWObjectBase* element = StructOf(array->elements[i]);
        ASSERT_NE(element, nullptr) << key << "[" << i << "]";
        EXPECT_EQ(KeysOf(element), want) << key << "[" << i << "]";
    }
}

SpriteInfoSequence g_sequence;
int g_sequenceSprite = -1;

bool SequenceHook(int sprite, SpriteInfoSequence* out)
{
    if (sprite != g_sequenceSprite) return false;
    *out = g_sequence;
    return true;
}

class SpriteInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        script_test::StartCollectorOnThisThread();
        NineSlice_InstallHooks();
        savedHook = g_SpriteInfoSequenceHook;
        g_SpriteInfoSequenceHook = &SequenceHook;
        g_sequenceSprite = -1;
        Sprite_Init();
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
        SpriteInfo_Provide();
        Graphics_RegisterFunctions();
    }
    void TearDown() override
    {
        RValue_Free(&result);
        g_SpriteInfoSequenceHook = savedHook;
        Sprite_Init();
        Code_Function_Free();
        Graphics_ClearProvidedBuiltins();
        GC_FreeAllObjects();
        JS_ForgetSharedObjects();
        g_GCEnabled = true;
    }
    // A bitmap sprite of `frames` 4 x 4 frames on page entries of this fixture.
    int Bitmap(int frames)
    {
        auto* s = new CSprite;
        s->width = s->height = 4;
        s->frameCount = frames;
        for (int f = 0; f < frames; ++f) {
            entries[f] = {static_cast<int16_t>(4 * f), 0, 4, 4, 0, 0, 4, 4, 4, 4, 3};
            s->pageEntries.push_back(&entries[f]);
        }
        return Sprite_Add(s);
    }
    TWObjectBase* Info(int sprite)
    {
        RValue_Free(&result);
        result = script_test::Undefined();
        RValue arg = script_test::Real(sprite);
        EXPECT_TRUE(pwtest::CallBuiltin("sprite_get_info", result, 1, &arg));
        return StructOf(result);
    }

    bool (*savedHook)(int, SpriteInfoSequence*) = nullptr;
    TPageEntry entries[3]{};
    RValue result = script_test::Undefined();
};

TEST_F(SpriteInfoTest, ABitmapSpritesKeysAndItsFramesKeys)
{
    const int sprite = Bitmap(3);
    Sprite_Get(sprite)->SetNineSlice(NineSlice_Create());
    TWObjectBase* info = Info(sprite);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(KeysOf(info), Sorted(Join({kCommon, {"frames", "nineslice"}})));
    ExpectElements(info, "frames", kFrame, 3);
    RValue* nine = Member(info, "nineslice");
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(StructOf(*nine), static_cast<TWObjectBase*>(NineSlice_Object(Sprite_Get(sprite)->nineSlice)));
    // The element index is the frame number.
    RefDynamicArrayOfRValue* frames = ArrayMember(info, "frames");
    ASSERT_NE(frames, nullptr);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(RValue_ToReal(Member(StructOf(frames->elements[f]), "x")), 4 * f);
}

TEST_F(SpriteInfoTest, ASpriteWithoutFramesKeepsTheKeyAsZero)
{
    TWObjectBase* info = Info(Bitmap(0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(KeysOf(info), Sorted(Join({kCommon, {"frames", "nineslice"}})));
    RValue* frames = Member(info, "frames");
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(RValue_Kind(frames), VALUE_REAL);
    EXPECT_EQ(RValue_ToReal(frames), 0);
}

TEST_F(SpriteInfoTest, ASkeletonSpritesKeysBonesAndSlots)
{
    // kJson with a dark colour on the "hit" slot; the "body" slot has none.
    std::string json = kJson;
    const std::string plain = "\"color\": \"ff000080\"";
    const size_t at = json.find(plain);
    ASSERT_NE(at, std::string::npos);
    json.insert(at + plain.size(), ", \"dark\": \"00ff00\"");
    std::string error;
    const std::vector<CSkeletonSprite::Page> pages(1, CSkeletonSprite::Page{{1, 2, 3}, "", 16, 16, -1, false});
    auto skeleton = Skeleton_Build(json.data(), json.size(), kAtlas, std::strlen(kAtlas), pages, &error);
    ASSERT_TRUE(Skeleton_IsValid(skeleton.get())) << error;
    // A slot whose bone is gone (the reader refuses such a file): its "bone" is "(none)".
    skeleton->data->slots[0].bone = -1;
    auto* s = new CSprite;
    s->kind = SPRITE_SKELETON;
    s->frameCount = 0x7FFFFFFF;
    s->skeleton = skeleton.release();
    const int sprite = Sprite_Add(s);
    TWObjectBase* info = Info(sprite);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(KeysOf(info), Sorted(Join({kCommon, kSkeleton, {"nineslice"}})));
    ExpectElements(info, "bones", kBone, 3);
    RefDynamicArrayOfRValue* slots = ArrayMember(info, "slots");
    ASSERT_NE(slots, nullptr);
    ASSERT_EQ(slots->length, 2);
    EXPECT_EQ(KeysOf(StructOf(slots->elements[0])), Sorted(kSlot));
    EXPECT_EQ(KeysOf(StructOf(slots->elements[1])), Sorted(Join({kSlot, kDark})));
    auto text = [](TWObjectBase* o, const char* key) {
        RValue* v = Member(o, key);
        return v && RValue_Kind(v) == VALUE_STRING ? std::string(RValue_StringText(v)) : std::string("<none>");
    };
    EXPECT_EQ(text(StructOf(slots->elements[0]), "bone"), "(none)");
    EXPECT_EQ(text(StructOf(slots->elements[1]), "bone"), "arm");
    // The root bone's parent is undefined, the others' their parent's name.
    RefDynamicArrayOfRValue* bones = ArrayMember(info, "bones");
    ASSERT_NE(bones, nullptr);
    RValue* rootParent = Member(StructOf(bones->elements[0]), "parent");
    ASSERT_NE(rootParent, nullptr);
    EXPECT_EQ(RValue_Kind(rootParent), VALUE_UNDEFINED);
    EXPECT_EQ(text(StructOf(bones->elements[2]), "parent"), "arm");
}

TEST_F(SpriteInfoTest, ASequencesMessagesAndFramesAndTheirEmptyLists)
{
    const int sprite = Bitmap(1);
    g_sequenceSprite = sprite;
    g_sequence = SpriteInfoSequence{};
    g_sequence.speed = 12.5f;
    g_sequence.speedType = 1;
    g_sequence.hasMessages = g_sequence.hasFrames = true;
    g_sequence.messages = {{2, "step"}, {2, "dust"}};
    g_sequence.frames = {{0, 4}};
    TWObjectBase* info = Info(sprite);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(KeysOf(info), Sorted(Join({kCommon, {"frames", "nineslice", "messages", "frame_info"}})));
    ExpectElements(info, "messages", kMessage, 2);
    ExpectElements(info, "frame_info", kFrameInfo, 1);
    // A message track without keyframes and a frame track without any: both keys hold 0.
    g_sequence.messages.clear();
    g_sequence.frames.clear();
    info = Info(sprite);
    ASSERT_NE(info, nullptr);
    for (const char* key : {"messages", "frame_info"}) {
        RValue* v = Member(info, key);
        ASSERT_NE(v, nullptr) << key;
        EXPECT_EQ(RValue_Kind(v), VALUE_REAL) << key;
        EXPECT_EQ(RValue_ToReal(v), 0) << key;
    }
}

TEST_F(SpriteInfoTest, UseMaskIsTheSpritesOwnMasksPerFrameNotItsPreciseSetting)
{
    struct Case {
        bool perFrame, precise;
    } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const Case& c : cases) {
        const int sprite = Bitmap(2);
        CSprite* s = Sprite_Get(sprite);
        s->masksPerFrame = c.perFrame;
        s->precise = c.precise;
        TWObjectBase* info = Info(sprite);
        ASSERT_NE(info, nullptr);
        RValue* useMask = Member(info, "use_mask");
        ASSERT_NE(useMask, nullptr);
        EXPECT_EQ(RValue_Kind(useMask), VALUE_BOOL);
        EXPECT_EQ(RValue_ToReal(useMask) != 0, c.perFrame) << "per frame " << c.perFrame << ", precise " << c.precise;
    }
}

// A struct keeps no list of its keys: variable_struct_get_names (and json_stringify) walk its
// variable map cell by cell, and the map's Robin Hood order puts keys by their home cell
// whatever order they came in, except keys that share a home cell: of those the one added
// first comes first, unless the pair wraps past the table's last cell, and a growing table
// moves its cells over in index order, so a wrapped pair comes out turned round. So each
// partner and its name here get ids of their own whose home is cell 0 at every size up to
// 2^18 (not ids the run happened to hand out, whose home may be a small table's last cell).
// Each struct sprite_get_info makes then walks as a struct given the transcribed keys in
// their order does, and not as one given them backwards.
class TiedName {
public:
    TiedName(const char* name, const char* partner, int pair)
        : name_(name), partner_(partner), oldName_(JS_VariableFindAlloc(name)), oldPartner_(JS_VariableFindAlloc(partner))
    {
        // The ids whose hash has its low 18 bits clear: one in every 2^18, far past the table.
        uint32_t id = uint32_t{1} << 22;
        while (((id * 0x9E3779B1u + 1u) & 0x3FFFFu) != 0) ++id;
        id += static_cast<uint32_t>(2 * pair) << 18;
        Code_Variable_AddName(partner, static_cast<int>(id));
        Code_Variable_AddName(name, static_cast<int>(id + (uint32_t{1} << 18)));
    }
    ~TiedName()
    {
        Code_Variable_AddName(name_, oldName_);
        Code_Variable_AddName(partner_, oldPartner_);
    }

private:
    const char* name_;
    const char* partner_;
    int oldName_, oldPartner_;
};

TEST_F(SpriteInfoTest, TheNamesWalkShowsTheKeysGoingInInTheirOrder)
{
    VariableBuiltins_Provide();
    // Names of ids past the name table are found in the name map only with version-15 code.
    const bool version15 = GameCode_IsVersion15();
    GameCode_SetVersion15(true);
    const TiedName ties[] = {{"height", "width", 0},        {"h", "w", 1},         {"scale_y", "scale_x", 2},
                             {"green", "red", 3},           {"dark_green", "dark_red", 4}, {"message", "frame", 5},
                             {"premultiplied", "num_atlas", 6}};
    std::vector<RValue> held, infos;
    held.reserve(32);  // the structs stay where they were rooted
    infos.reserve(4);
    auto names = [&](TWObjectBase* obj) {
        RValue target;
        RValue_SetUndefined(&target);
        target.pObj = obj;
        target.kind = VALUE_OBJECT;
        RValue out = script_test::Undefined();
        EXPECT_TRUE(pwtest::CallMiscRow("variable_struct_get_names", out, 1, &target));
        Keys list;
        if (RValue_Kind(&out) == VALUE_ARRAY)
            for (int i = 0; i < out.pArray->length; ++i) list.push_back(RValue_StringText(&out.pArray->elements[i]));
        RValue_Free(&out);
        return list;
    };
    // A struct given `keys` in that order, kept alive by `held`.
    auto model = [&](const Keys& keys) {
        TWObjectBase* obj = JS_NewPlainObject();
        held.push_back(script_test::Undefined());
        held.back().pObj = obj;
        held.back().kind = VALUE_OBJECT;
        for (const std::string& k : keys) {
            RValue v = script_test::Real(0);
            JS_Put(obj, &v, k.c_str(), false);
        }
        return obj;
    };
    auto backwards = [](Keys keys) {
        std::reverse(keys.begin(), keys.end());
        return keys;
    };

    const int bitmap = Bitmap(2);
    Sprite_Get(bitmap)->SetNineSlice(NineSlice_Create());
    std::string error;
    std::string json = kJson;
    const std::string plain = "\"color\": \"ff000080\"";
    json.insert(json.find(plain) + plain.size(), ", \"dark\": \"00ff00\"");
    const std::vector<CSkeletonSprite::Page> pages(1, CSkeletonSprite::Page{{1, 2, 3}, "", 16, 16, -1, false});
    auto skeleton = Skeleton_Build(json.data(), json.size(), kAtlas, std::strlen(kAtlas), pages, &error);
    ASSERT_TRUE(Skeleton_IsValid(skeleton.get())) << error;
    auto* k = new CSprite;
    k->kind = SPRITE_SKELETON;
    k->frameCount = 0x7FFFFFFF;
    k->skeleton = skeleton.release();
    const int skeletonSprite = Sprite_Add(k);
    const int sequenced = Bitmap(1);
    g_sequenceSprite = sequenced;
    g_sequence = SpriteInfoSequence{};
    g_sequence.hasMessages = g_sequence.hasFrames = true;
    g_sequence.messages = {{2, "step"}};
    g_sequence.frames = {{0, 4}};

    struct Walked {
        std::string what;
        TWObjectBase* made;
        Keys listed;
    };
    std::vector<Walked> structs;
    auto info = [&](int sprite) {
        infos.push_back(script_test::Undefined());
        RValue arg = script_test::Real(sprite);
        EXPECT_TRUE(pwtest::CallBuiltin("sprite_get_info", infos.back(), 1, &arg));
        return StructOf(infos.back());
    };
    auto element = [](TWObjectBase* obj, const char* key, int i) {
        RefDynamicArrayOfRValue* array = ArrayMember(obj, key);
        return array && i < array->length ? StructOf(array->elements[i]) : nullptr;
    };
    TWObjectBase* b = info(bitmap);
    TWObjectBase* s = info(skeletonSprite);
    TWObjectBase* q = info(sequenced);
    ASSERT_TRUE(b && s && q);
    structs = {{"bitmap", b, Join({kCommon, {"frames", "nineslice"}})},
               {"frame", element(b, "frames", 1), kFrame},
               {"skeleton", s, Join({kCommon, kSkeleton, {"nineslice"}})},
               {"bone", element(s, "bones", 2), kBone},
               {"slot", element(s, "slots", 0), kSlot},
               {"dark slot", element(s, "slots", 1), Join({kSlot, kDark})},
               {"sequence", q, Join({kCommon, {"frames", "nineslice", "messages", "frame_info"}})},
               {"message", element(q, "messages", 0), kMessage},
               {"frame info", element(q, "frame_info", 0), kFrameInfo}};
    for (const Walked& w : structs) {
        ASSERT_NE(w.made, nullptr) << w.what;
        const Keys walked = names(w.made);
        EXPECT_EQ(walked, names(model(w.listed))) << w.what;
        if (w.what != "frame info") {
            EXPECT_NE(walked, names(model(backwards(w.listed)))) << w.what;
        }
    }
    GameCode_SetVersion15(version15);
    for (RValue& v : infos) RValue_Free(&v);
    for (RValue& v : held) RValue_Free(&v);
    Misc_ClearProvidedBuiltins();
}

}  // namespace
