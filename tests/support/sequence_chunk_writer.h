// Descriptions of animation curves and sequences for the test writer, and their writers: the
// curve record (with or without its name field), the ACRV chunk, the sequence record (SEQN
// entries and the block a sprite embeds) with its tracks, tags, owned curves, sub-tracks and
// key blocks of every key type.
// Test code only; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/chunk_builder.h"

namespace pwtest {

struct CurvePointDef {
    float posx = 0, value = 0, handleInX = 0, handleInY = 0, handleOutX = 0, handleOutY = 0;
};
struct CurveChannelDef {
    std::optional<std::string> name;
    int32_t type = 0;  // 0 linear, 1 Catmull-Rom, 2 Bezier
    int32_t iterations = 16;
    std::vector<CurvePointDef> points;
};
struct CurveDef {
    std::optional<std::string> name;
    std::vector<CurveChannelDef> channels;
};

// One channel of a keyframe; which fields are written follows the track's kind.
struct KeyDef {
    int32_t channel = 0;
    int32_t i0 = -1, i1 = -1, i2 = 0;        // graphic/sequence/instance/frames: i0; audio: i0..i2; text: wrap i1, align i2
    float value = 0;                          // real
    uint32_t colour = 0xFFFFFFFFu;            // colour
    std::optional<std::string> text;          // string, text, moment name
    std::vector<std::optional<std::string>> events;  // message strings (nullopt: offset 0)
    int32_t momentCount = -1;                 // moment count word (-1: 1 with a text, else 0)
    int32_t curveIndex = -1;                  // real and colour keys
    std::optional<CurveDef> embeddedCurve;    // real and colour keys
    int32_t fontIndex = -1;                   // text
};
struct KeyframeDef {
    float frame = 0, length = 1;
    int32_t stretch = 0, disabled = 0;
    std::vector<KeyDef> channels;
};
struct TrackTagDef {
    int32_t kind = 0;      // 0 link, 1 invisible, 2 disable, other: no tag
    int32_t linkId = -1;   // kind 0
};
struct TrackDef {
    std::string type = "GMRealTrack";  // the kind's name after two characters the reader skips
    std::optional<std::string> name;
    int32_t builtinName = 0, traits = 0, creationOnly = 0;
    std::vector<TrackTagDef> tags;
    std::vector<std::optional<CurveDef>> curves;  // owned resources; nullopt: another model name
    std::vector<TrackDef> tracks;
    int32_t interpolation = 0;                    // real and colour tracks
    std::vector<KeyframeDef> keyframes;
};
struct SequenceDef {
    std::optional<std::string> name;
    int32_t loopmode = 0;
    float speed = 30;
    int32_t speedType = 0;
    float length = 60;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    std::vector<KeyframeDef> messages;
    std::vector<TrackDef> tracks;
    std::vector<std::pair<int32_t, std::optional<std::string>>> bindings;
    std::vector<KeyframeDef> moments;
    int misalign = 0;  // zero bytes written before the record (its offset is then unaligned)
};

// The record after its name field (the unused word, the channels).
void WriteCurveBody(ChunkBuilder& c, const CurveDef& curve);
// The ACRV chunk body: version, count, offsets, entries (nullopt: offset 0).
void WriteCurveChunk(IffBuilder& iff, ChunkBuilder& c, const std::vector<std::optional<CurveDef>>& curves);
// One sequence record at the current end of the chunk.
void WriteSequenceRecord(ChunkBuilder& c, const SequenceDef& sequence);
// The SEQN chunk body.
void WriteSequenceChunk(IffBuilder& iff, ChunkBuilder& c, const std::vector<std::optional<SequenceDef>>& sequences);

}  // namespace pwtest
