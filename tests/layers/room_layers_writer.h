// Test support for the layer tests: one room with a layer list written by the test writer,
// and where its entry and list lie in the file.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chunk_reader.h"
#include "support/game_data_writer.h"

namespace roomlayerswriter {

constexpr uint32_t kEntryVersion2 = 2u << 16;

// A written file holding one room and where its entry and layer list lie.
struct WrittenRoom {
    pwtest::Bytes file;
    uint32_t entry = 0;
    uint32_t list = 0;
    ImageReader Image() { return ImageReader(file.data(), file.size()); }
};

inline WrittenRoom Write(std::vector<pwtest::RoomLayerDef> layers) {
    pwtest::GameDataWriter w;
    pwtest::RoomDef r;
    r.flags = kEntryVersion2;
    r.layers = std::move(layers);
    w.AddRoom(r);
    WrittenRoom out;
    out.file = w.Build();
    ImageReader im = out.Image();
    std::vector<ChunkRef> chunks;
    std::string error;
    EXPECT_TRUE(Chunk_Walk(im, &chunks, &error)) << error;
    for (const ChunkRef& c : chunks)
        if (c.tag == Chunk_Tag("ROOM")) im.U32(c.body + 4ull, &out.entry);
    im.U32(out.entry + 88ull, &out.list);
    return out;
}

inline pwtest::RoomLayerDef Layer(int id, int type, int depth, const char* name = nullptr) {
    pwtest::RoomLayerDef l;
    l.id = id;
    l.type = type;
    l.depth = depth;
    if (name) l.name = name;
    return l;
}

}  // namespace roomlayerswriter
