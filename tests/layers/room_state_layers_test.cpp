// A room's saved state with layers: the layer records ride inside it through the hooks the
// layers install, a script slot holding an object is saved as -1, and a damaged record is
// refused before any room takes it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "io/buffer.h"
#include "layer_fixture.h"
#include "script/builtins_type.h"
#include "script/function_registry.h"
#include "script/object_base.h"
#include "world/room_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

class RoomStateLayersTest : public layertest::LayerTest {
protected:
    static Bytes Save(const CRoom* r)
    {
        Buffer_Standard b(64, eBuffer_Grow, 1);
        EXPECT_TRUE(Room_SaveState(r, &b));
        return Bytes(b.Data(), b.Data() + b.Position());
    }
    // Where the layer records start: after caption, 6 values, code text, slots and tiles.
    static size_t LayersAt(const CRoom* r)
    {
        return std::strlen(r->caption ? r->caption : "") + 1 + 6 * 4 + r->codeText.size() + 1 + (8 * 13 + 1 + 8 * 17) * 4 +
               4 + r->tiles.size() * 14 * 4;
    }
};

TEST_F(RoomStateLayersTest, LayersComeBackWithTheRoomAndAnObjectScriptIsSavedAsMinusOne)
{
    CLayer* l = Layer_Create(room, 40, "Saved");
    // A method made for a built-in, as "method" makes one.
    const int before = Code_Function_Count();
    Code_Function_Add("pw_saved_layer_script", [](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0, 0);
    TWObjectBase* method = Method_CreateForBuiltin(before);
    ASSERT_NE(method, nullptr);
    RValue script;
    script.pObj = method;
    script.flags = 0;
    script.kind = VALUE_OBJECT;
    l->SetBeginScript(&script);
    RValue end;
    RValue_SetReal(&end, 12);
    l->SetEndScript(&end);
    Layer_Create(room, -5, "Front");
    const Bytes saved = Save(room);

    // The layer count, then each layer's record in list order.
    const size_t at = LayersAt(room);
    int32_t count = 0;
    std::memcpy(&count, saved.data() + at, 4);
    EXPECT_EQ(count, Layer_State(room)->count);
    Bytes records;
    for (CLayer* each = Layer_State(room)->first; each; each = each->next) Layer_WriteToBuffer(each, &records);
    EXPECT_TRUE(std::equal(records.begin(), records.end(), saved.begin() + static_cast<long>(at) + 4));
    // In the record: id, name, depth, four floats, visible, dynamic, then begin and end script.
    Bytes record;
    Layer_WriteToBuffer(l, &record);
    const size_t scriptsAt = 4 + std::strlen("Saved") + 1 + 4 + 16 + 8;
    int32_t scripts[2] = {};
    std::memcpy(scripts, record.data() + scriptsAt, 8);
    EXPECT_EQ(scripts[0], -1);
    EXPECT_EQ(scripts[1], 12);

    Buffer_Standard b(static_cast<int>(saved.size()), eBuffer_Grow, 1);
    b.WriteData(saved.data(), 1, static_cast<int>(saved.size()));
    b.Seek(0, 0);
    StagedRoomState staged;
    ASSERT_TRUE(Room_ReadState(&b, &staged));
    CRoom back;
    Room_ApplyState(&back, &staged, false);
    ASSERT_NE(Layer_FindById(&back, l->id), nullptr);
    EXPECT_EQ(Layer_FindById(&back, l->id)->depth, 40);
    EXPECT_EQ(Save(&back), saved);
    Layer_ClearRoom(&back);
}

TEST_F(RoomStateLayersTest, DamagedLayerRecordsAreRefusedBeforeAnyRoomTakesThem)
{
    CLayer* l = Layer_Create(room, 0, "Map");
    auto* map = Layer_Take<CLayerTilemapElement>();
    Tilemap_Allocate(map, 2, 2);
    Layer_AddElement(room, l, map, true);
    const Bytes saved = Save(room);
    {
        Buffer_Standard whole(static_cast<int>(saved.size()), eBuffer_Grow, 1);
        whole.WriteData(saved.data(), 1, static_cast<int>(saved.size()));
        whole.Seek(0, 0);
        StagedRoomState staged;
        ASSERT_TRUE(Room_ReadState(&whole, &staged));
    }
    const size_t at = LayersAt(room);
    // The tilemap's width and height follow the layer's fixed part, the background count, the
    // tilemap count, its tile set, its (empty) name and its position.
    const size_t size = at + 4 + 4 + std::strlen("Map") + 1 + 4 + 16 + 24 + 4 + 4 + 4 + 1 + 8;
    int32_t cells[2] = {};
    std::memcpy(cells, saved.data() + size, 8);
    ASSERT_EQ(cells[0], 2);
    ASSERT_EQ(cells[1], 2);
    struct Case {
        const char* name;
        size_t offset;
        int32_t value;
    };
    const Case cases[] = {
        {"layer count inflated", at, 1 << 24},
        {"layer count negative", at, -1},
        {"width times height overflowing", size, 0x10000},
        {"negative width", size, -2},
    };
    for (const Case& c : cases) {
        Bytes bad = saved;
        if (c.name == std::string("width times height overflowing")) std::memcpy(bad.data() + size + 4, &c.value, 4);
        std::memcpy(bad.data() + c.offset, &c.value, 4);
        Buffer_Standard b(static_cast<int>(bad.size()), eBuffer_Grow, 1);
        b.WriteData(bad.data(), 1, static_cast<int>(bad.size()));
        b.Seek(0, 0);
        StagedRoomState staged;
        EXPECT_FALSE(Room_ReadState(&b, &staged)) << c.name;
    }
}

}  // namespace
