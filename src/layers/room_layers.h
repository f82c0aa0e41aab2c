// Room layer data and the layer lifecycle: the ROOM layer list read from the game data image
// (checked whole before anything joins the room), the copy of a template's layers into a
// running room, building and releasing the run-time side of elements, preparing, releasing
// and clearing a room, and the saved-game layer block (writer, checking parse into a staged
// block, commit).
// Owns: nothing beyond the records it hands to rooms; a staged block owns its copies until
// it is committed or dropped.
// Invariant: a failed read or parse leaves the room exactly as it was.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/chunk_reader.h"
#include "layers/layer_records.h"

struct CRoom;
class CInstance;

// Reads the layer list at `list` into the room; false with *error when any part of it leaves
// the image or holds a value that cannot be used (the room is then unchanged).
bool Layer_LoadRoomLayers(CRoom* room, const ImageReader& image, uint32_t list, std::string* error);
void Layer_CopyRoomLayers(CRoom* destination, const CRoom* source);
void Layer_PrepareRoom(CRoom* room);
void Layer_BuildElementRuntime(CRoom* room, CLayer* layer, CLayerElementBase* element);
CInstance* Layer_ReleaseElementRuntime(CRoom* room, CLayerElementBase* element);
void Layer_ReleaseRoomRuntime(CRoom* room);
void Layer_ClearRoom(CRoom* room);

// What the sequence player installs to give sequence elements their run-time side.
struct LayerSequenceHooks {
    // True when the element got its sequence instance (slot stored in the element).
    bool (*build)(CRoom* room, CLayerSequenceElement* element) = nullptr;
    void (*release)(CRoom* room, CLayerSequenceElement* element) = nullptr;
    // Draws the element's evaluated tracks (layer drawing calls it for kind 8).
    void (*draw)(const float rect[4], CLayer* layer, CLayerSequenceElement* element) = nullptr;
};
extern LayerSequenceHooks g_LayerSequenceHooks;

// ---- saved-game layer blocks --------------------------------------------------------------------
// Appends the block of one layer.
void Layer_WriteToBuffer(const CLayer* layer, std::vector<uint8_t>* out);

// A parsed block, not yet part of any room.
struct StagedLayerBlock {
    struct Tilemap {
        int32_t tileSet = -1;
        std::string name;
        float x = 0, y = 0;
        int32_t width = 0, height = 0;
        float frame = 0;
        std::vector<uint32_t> cells;
        uint32_t mask = kDefaultTileMask;
    };
    int32_t id = 0;
    std::string name;
    int32_t depth = 0;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    int32_t visible = 1, dynamic = 0, beginScript = -1, endScript = -1, fx = -1, shader = -1;
    std::vector<CLayerBackgroundData> backgrounds;
    std::vector<Tilemap> tilemaps;
    std::vector<CLayerSpriteElement> sprites;
    std::vector<CLayerTileElement> tiles;
};
// Checks the whole block against the bytes given; *used gets its length. False with *error
// (and nothing staged) when a count or size does not fit what is left.
bool Layer_ParseBlock(const uint8_t* data, size_t size, size_t* used, StagedLayerBlock* out, std::string* error);
// Links the staged layer into the room; returns it.
CLayer* Layer_CommitBlock(CRoom* room, const StagedLayerBlock& block);
// Parse and commit in one: false with *error and the room unchanged for a bad block.
bool Layer_ReadFromBuffer(CRoom* room, const uint8_t* data, size_t size, size_t* used, std::string* error);

// Installs the room and instance hooks of the world and the script engine.
void Layers_InstallRoomHooks();
