// How room drawing reads a room's layers: a table of entries that walks the layer list from
// the deepest layer up, reads a layer's drawing properties and its elements (kind and, for
// instance elements, the instance id), and draws the element kinds that room drawing does
// not draw itself (everything but instances). The layer records themselves belong to the
// layers module, which fills the table over them; tests fill it with layers of their own.
// Handles are the owner's record addresses, opaque here: room drawing only passes them back.
// A handle stays readable after its owner takes the record back (the owner pools its records
// for the life of the process): an element record taken back reads id -1 and no layer, one
// given out again reads its new id and layer, so a walk that kept a handle across a script
// tells whether it still names the element it read.
// Owns: the one installed table, the forced layer draw depth (its switch and value), and the
// instances filed while a walk is open.
// Invariant: with no table installed (LastLayer null) every room reads as having no layers,
// and drawing takes the path of rooms without layers.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "script/value.h"

struct CInstance;
struct CRoom;
struct LayerWalkLayer;    // opaque: a layer record of the owner
struct LayerWalkElement;  // opaque: an element record of the owner

// Element kinds of a layer's element list.
enum LayerElementKind : int {
    kLayerElementBackground = 1,
    kLayerElementInstance = 2,
    kLayerElementTileBlocks = 3,
    kLayerElementSprite = 4,
    kLayerElementTilemap = 5,
    kLayerElementParticleSystem = 6,
    kLayerElementTile = 7,
    kLayerElementSequence = 8,
};

// What the walk reads of a layer. The script and effect values stay owned by the layer; the
// pointers live as long as the layer does.
struct LayerWalkInfo {
    int id = -1;
    int depth = 0;
    bool visible = true;
    const RValue* beginScript = nullptr;  // null or real -1: none
    const RValue* endScript = nullptr;
    int shader = -1;                      // -1: none
    const RValue* fx = nullptr;           // null or undefined: no effect
};

struct LayerWalkElementInfo {
    int kind = 0;
    int instanceId = -1;              // instance elements: the instance's id (-1: none)
    // Instance elements: the instance the element holds. Instances may share an id (twins),
    // each on an element of its own: the id alone cannot tell which one the element holds.
    CInstance* instance = nullptr;
    int id = -1;                      // the element's id
    LayerWalkLayer* layer = nullptr;  // the layer holding it; null once taken back
    bool deactivated = false;         // instance elements: the instance is deactivated
};

struct LayerWalk {
    // The room's layer of greatest depth (the last of its list), and the one drawn after a
    // layer (the previous of the list); null at the end. Null room: null.
    LayerWalkLayer* (*LastLayer)(CRoom* room) = nullptr;
    LayerWalkLayer* (*PrevLayer)(LayerWalkLayer* layer) = nullptr;
    LayerWalkLayer* (*FindLayer)(CRoom* room, int layerId) = nullptr;
    void (*ReadLayer)(LayerWalkLayer* layer, LayerWalkInfo* out) = nullptr;
    // A layer's elements in list order (instance elements first, deactivated ones last).
    LayerWalkElement* (*FirstElement)(LayerWalkLayer* layer) = nullptr;
    // Around a walk of a layer's elements (id: the layer's when the walk began): the layer is
    // put in order as the walk begins and left as it is while the walk goes on. Null: nothing.
    void (*BeginElements)(LayerWalkLayer* layer) = nullptr;
    void (*EndElements)(LayerWalkLayer* layer, int id) = nullptr;
    LayerWalkElement* (*NextElement)(LayerWalkElement* element) = nullptr;
    void (*ReadElement)(LayerWalkElement* element, LayerWalkElementInfo* out) = nullptr;
    // Draws one element of a kind other than instance within the visible rectangle (left,
    // top, right, bottom); null: those kinds draw nothing.
    void (*DrawElement)(const float rect[4], LayerWalkLayer* layer, LayerWalkElement* element, int kind) = nullptr;
    // How many times an element has been filed on a layer so far: made, moved with a new id
    // (an instance moved or made) or moved keeping its id (layer_element_move). Null:
    // unknown, so a walk reads a layer again whenever script code may have run.
    uint64_t (*ElementsFiled)() = nullptr;
};

extern LayerWalk g_LayerWalk;

// The owner tells the walks of every instance it files on a layer of the running room while a
// walk is open (its id and, once the element holds it, the instance, in filing order): a walk
// reads those filed during a layer's turn once the turn ends, so that an instance moved to a
// layer the walk has passed is drawn all the same. The id alone would name only one of the
// instances sharing it. The list is emptied when the last open walk ends; with no walk open
// nothing is kept.
struct LayerWalkFiling {
    int instanceId;
    CInstance* instance;  // null: the element did not hold its instance yet
};
extern std::vector<LayerWalkFiling> g_LayerWalkFiled;
extern int g_LayerWalkOpen;
inline void LayerWalk_InstanceFiled(int instanceId, CInstance* instance) {
    if (g_LayerWalkOpen > 0) g_LayerWalkFiled.push_back({instanceId, instance});
}

// layer_force_draw_depth: while on, every layer draws at the forced depth instead of its own.
extern bool g_LayerForceDrawDepth;
extern float g_LayerForcedDrawDepth;

// Whether the room has at least one layer the walk can read.
inline bool LayerWalk_HasLayers(CRoom* room) {
    return g_LayerWalk.LastLayer != nullptr && g_LayerWalk.LastLayer(room) != nullptr;
}
