// One fuzz input through the layer readers, shared by the libFuzzer target and the mutation
// test. The first byte picks the reader: even, a room layer list (the next four bytes give the
// list's offset in the image that follows them); odd, saved layer blocks one after another.
// Every room made is cleared again, so inputs do not accumulate. Returns "" or what broke the
// readers' promise: a refused input must say why and change nothing, a taken block must write
// back a block that reads whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunk_reader.h"
#include "layers/layers.h"
#include "layers/room_layers.h"
#include "world/room.h"

inline std::string Layer_RunFuzzInput(const uint8_t* data, size_t size)
{
    if (size < 5) return "";
    uint32_t list = 0;
    std::memcpy(&list, data + 1, 4);
    const uint8_t* bytes = data + 5;
    const size_t n = size - 5;
    std::string problem;
    CRoom room;
    if ((data[0] & 1) == 0) {
        std::string error;
        std::vector<uint8_t> image(bytes, bytes + n);  // the room uses its cells in place
        if (Layer_LoadRoomLayers(&room, ImageReader(image.data(), image.size()), list, &error)) {
            CRoom copy;
            Layer_CopyRoomLayers(&copy, &room);
            if (Layer_Count(&copy) != Layer_Count(&room)) problem = "the copy of a list lost layers";
            Layer_ClearRoom(&copy);
        } else if (error.empty()) {
            problem = "a list was refused without a reason";
        } else if (Layer_Count(&room) != 0) {
            problem = "a refused list left layers behind: " + error;
        }
        Layer_ClearRoom(&room);
        return problem;
    }
    for (size_t at = 0; at < n && problem.empty();) {
        StagedLayerBlock block;
        size_t used = 0;
        std::string error;
        if (!Layer_ParseBlock(bytes + at, n - at, &used, &block, &error)) {
            if (error.empty()) problem = "a block was refused without a reason";
            break;
        }
        if (used == 0 || used > n - at) {
            problem = "a block claimed " + std::to_string(used) + " of " + std::to_string(n - at) + " bytes";
            break;
        }
        at += used;
        const CLayer* layer = Layer_CommitBlock(&room, block);
        std::vector<uint8_t> written;
        Layer_WriteToBuffer(layer, &written);
        StagedLayerBlock again;
        size_t usedAgain = 0;
        if (!Layer_ParseBlock(written.data(), written.size(), &usedAgain, &again, &error) ||
            usedAgain != written.size())
            problem = "a taken block wrote back one that does not read whole: " + error;
    }
    Layer_ClearRoom(&room);
    return problem;
}
