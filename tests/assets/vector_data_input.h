// One input through the vector sprite reader and a sprite's loader, the result checked against
// the reader's promises: shared by the deterministic mutation test and the libFuzzer target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "assets/sprite.h"
#include "assets/vector_sprite.h"

// Whether everything the reader kept lies inside its counts: style indices inside their
// subshape's lists, triangle and fringe indices inside their vertex (and offset) lists, placed
// objects naming items, masks of mask width x mask height bytes.
inline bool VectorData_WithinCounts(const VectorSpriteData& v)
{
    for (const VectorItem& item : v.items)
        for (const VectorSubshape& s : item.subshapes)
            for (const VectorMesh& m : s.meshes) {
                if (m.fillStyle >= int64_t(s.fills.size()) || m.lineStyle >= int64_t(s.lineColours.size())) return false;
                for (uint16_t i : m.fillTriangles)
                    if (i >= m.fillVertices.size()) return false;
                for (uint16_t i : m.lineTriangles)
                    if (i >= m.lineVertices.size()) return false;
                for (uint16_t i : m.fillEdges)
                    if (i >= m.fillVertices.size() || i >= m.fillOffsets.size()) return false;
                for (uint16_t i : m.lineEdges)
                    if (i >= m.lineVertices.size() || i >= m.lineOffsets.size()) return false;
            }
    for (const VectorFrame& f : v.frames)
        for (const VectorPlaced& o : f.objects)
            if (o.item < 0 || size_t(o.item) >= v.items.size()) return false;
    for (const std::vector<uint8_t>& m : v.masks)
        if (m.size() != size_t(v.maskWidth) * size_t(v.maskHeight)) return false;
    return true;
}

enum class VectorInputResult { Refused, Read, Broken };

// The reader's answer for the input (a refusal must say why), then the same bytes through a
// sprite's loader, which must agree.
inline VectorInputResult VectorData_RunInput(const uint8_t* data, size_t size)
{
    std::string error;
    VectorSpriteData* v = VectorSprite_Read(data, size, false, &error);
    VectorInputResult result = VectorInputResult::Read;
    if (!v) result = error.empty() ? VectorInputResult::Broken : VectorInputResult::Refused;
    else if (!VectorData_WithinCounts(*v)) result = VectorInputResult::Broken;
    const size_t frames = v ? v->frames.size() : 0;
    delete v;
    if (result == VectorInputResult::Broken || !data) return result;
    CSprite s;
    const bool loaded = s.LoadSWF(data, size, 1, 2);
    if (loaded != (result == VectorInputResult::Read)) return VectorInputResult::Broken;
    if (loaded && (s.frameCount != int32_t(frames) || !s.vectorSprite)) return VectorInputResult::Broken;
    return result;
}
