// instance_create_layer in layers mode: the instance is filed on the layer named by id or by
// name, and a layer that does not exist is reported.
#include <algorithm>
#include <string>
#include <vector>

#include "../core/console_capture.h"
#include "layer_fixture.h"
#include "world/instance_commands.h"

namespace {

using namespace layertest;
using namespace script_test;

// Creates instances through both layer commands, by id and by name, then walks the room's layer
// list to see where each one ended up. The failure test shows that the two commands report a
// missing layer in different ways.
class CreateLayerTest : public LayerTest {};

TEST_F(CreateLayerTest, CreatesOnTheLayerByIdAndByName) {
    CLayer* back = Layer_Create(room, 300, "Back");
    CLayer* front = Layer_Create(room, -50, "Front");
    struct Case {
        bool byName;
        CLayer* layer;
    };
    // Each layer is reached once by id and once by name. Instances are not removed between cases,
    // so Back and Front hold two each after the fourth.
    const Case cases[] = {{false, back}, {true, front}, {false, front}, {true, back}};
    for (const Case& c : cases) {
        CInstance* inst = c.byName ? Command_CreateInstanceLayerName(0, 4, 5, c.layer->name, nullptr)
                                   : Command_CreateInstanceLayer(0, 4, 5, c.layer->id, nullptr);
        // Stops the test here on null, since the checks below dereference the instance.
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(inst->layerId, c.layer->id) << c.layer->name;
        // The instance takes its layer's depth, 300 on Back and -50 on Front.
        EXPECT_EQ(inst->depth, static_cast<float>(c.layer->depth)) << c.layer->name;
        const std::vector<int> ids = InstanceIds(c.layer);
        EXPECT_NE(std::find(ids.begin(), ids.end(), inst->id), ids.end()) << c.layer->name;
        for (CLayer* l = Layer_State(room)->first; l; l = l->next) {
            if (l == c.layer) continue;
            const std::vector<int> other = InstanceIds(l);
            EXPECT_EQ(std::find(other.begin(), other.end(), inst->id), other.end()) << "also on layer " << l->id;
        }
        // The depth-0 dynamic layer the instance joined first is gone with its last element.
        int layers = 0;
        for (CLayer* l = Layer_State(room)->first; l; l = l->next) {
            EXPECT_FALSE(l->dynamic) << "dynamic layer " << l->id << " at depth " << l->depth << " left behind";
            ++layers;
        }
        // Just Back and Front remain, checked after each creation so a leftover is tied to its
        // case.
        EXPECT_EQ(layers, 2);
    }
}

TEST_F(CreateLayerTest, MissingLayerIsReported) {
    Layer_Create(room, 0, "Only");
    {
        CaptureErrors errors;
        // By id, the call returns null and its message goes to the captured error output.
        EXPECT_EQ(Command_CreateInstanceLayer(0, 0, 0, 98765, nullptr), nullptr);
        EXPECT_EQ(errors.Text(), "Specified layer does not exist\n");
    }
    // By name, the failure is a script error, which ErrorOf catches, and its text quotes the
    // missing name.
    EXPECT_EQ(ErrorOf([&] { Command_CreateInstanceLayerName(0, 0, 0, "Nowhere", nullptr); }),
              "instance_create_layer :: specified layer \"Nowhere\" does not exist");
}

}  // namespace
