/*
 * Turns curve and sequence descriptions into chunk bytes. The two chunk writers put out a version,
 * a count and a list of offsets, then bind each label as its record follows. A sequence record
 * goes through its messages, tracks and moments; WriteTrack calls itself for sub-tracks, and the
 * same keyframe writer serves all three, with the kind string choosing each key's layout.
 * WriteCurveBody is shared by the curve chunk, a track's owned curves and curves embedded in a
 * key.
 */
#include "support/sequence_chunk_writer.h"

namespace pwtest {

namespace {

void Text(ChunkBuilder& c, const std::optional<std::string>& s)
{
    // A missing string still takes its word as offset 0, so the fields after it do not move.
    if (s)
        c.StringRef(*s);
    else
        c.U32(0);
}

// The kind named after the two skipped characters.
std::string KindOf(const std::string& type) { return type.size() >= 2 ? type.substr(2) : std::string(); }

void WriteKey(ChunkBuilder& c, const std::string& kind, const KeyDef& k)
{
    c.I32(k.channel);
    if (kind == "RealTrack" || kind == "ColourTrack") {
        if (kind == "RealTrack")
            c.F32(k.value);
        else
            c.U32(k.colour);
        c.I32(k.embeddedCurve ? 1 : 0);
        c.I32(k.curveIndex);
        // The flag word above tells a reader whether a curve body follows here; the index is
        // written either way.
        if (k.embeddedCurve) WriteCurveBody(c, *k.embeddedCurve);
    } else if (kind == "AudioTrack") {
        c.I32(k.i0);
        c.I32(k.i1);
        c.I32(k.i2);
    } else if (kind == "StringTrack") {
        Text(c, k.text);
    } else if (kind == "TextTrack") {
        Text(c, k.text);
        c.I32(k.i1);
        c.I32(k.i2);
        c.I32(k.fontIndex);
    } else if (kind == "message") {
        c.U32(static_cast<uint32_t>(k.events.size()));
        for (const auto& e : k.events) Text(c, e);
    } else if (kind == "moment") {
        // A count of -1 is worked out from the text: 1 with one, 0 without. A given count of 2 is
        // written as 2 but still followed by a single name.
        const int32_t m = k.momentCount >= 0 ? k.momentCount : (k.text ? 1 : 0);
        c.I32(m);
        if (m > 0) Text(c, k.text);
    } else {
        c.I32(k.i0);  // graphic, sequence, sprite frames, instance, bool
    }
}

void WriteKeyframes(ChunkBuilder& c, const std::string& kind, const std::vector<KeyframeDef>& frames)
{
    c.U32(static_cast<uint32_t>(frames.size()));
    for (const KeyframeDef& f : frames) {
        c.F32(f.frame);
        c.F32(f.length);
        c.I32(f.stretch);
        c.I32(f.disabled);
        c.U32(static_cast<uint32_t>(f.channels.size()));
        for (const KeyDef& k : f.channels) WriteKey(c, kind, k);
    }
}

void WriteTrack(ChunkBuilder& c, const TrackDef& t)
{
    c.StringRef(t.type);
    Text(c, t.name);
    c.I32(t.builtinName);
    c.I32(t.traits);
    c.I32(t.creationOnly);
    // All three counts come before the first list, so they cannot be moved next to their lists.
    c.U32(static_cast<uint32_t>(t.tags.size()));
    c.U32(static_cast<uint32_t>(t.curves.size()));
    c.U32(static_cast<uint32_t>(t.tracks.size()));
    for (const TrackTagDef& tag : t.tags) {
        c.I32(tag.kind);
        if (tag.kind == 0) c.I32(tag.linkId);
    }
    for (const auto& curve : t.curves) {
        if (!curve) {
            // Another model name stands alone, with no curve body after it.
            c.StringRef("OtherModel");
            continue;
        }
        c.StringRef("PWAnimCurve");
        WriteCurveBody(c, *curve);
    }
    for (const TrackDef& sub : t.tracks) WriteTrack(c, sub);
    const std::string kind = KindOf(t.type);
    // These kinds end with their sub-tracks and have neither padding nor a key block.
    if (kind == "GroupTrack" || kind == "ClipMaskTrack" || kind == "ClipMask_Mask" || kind == "ClipMask_Subject") return;
    c.Align(4);
    if (kind == "RealTrack" || kind == "ColourTrack") c.I32(t.interpolation);
    WriteKeyframes(c, kind, t.keyframes);
}

}  // namespace

void WriteCurveBody(ChunkBuilder& c, const CurveDef& curve)
{
    c.U32(0);  // the word the reader does not use
    c.U32(static_cast<uint32_t>(curve.channels.size()));
    for (const CurveChannelDef& ch : curve.channels) {
        Text(c, ch.name);
        c.I32(ch.type);
        c.I32(ch.iterations);
        c.U32(static_cast<uint32_t>(ch.points.size()));
        for (const CurvePointDef& p : ch.points)
            for (float v : {p.posx, p.value, p.handleInX, p.handleInY, p.handleOutX, p.handleOutY}) c.F32(v);
    }
}

void WriteCurveChunk(IffBuilder& iff, ChunkBuilder& c, const std::vector<std::optional<CurveDef>>& curves)
{
    c.U32(1);
    c.U32(static_cast<uint32_t>(curves.size()));
    std::vector<Label> labels;
    for (const auto& curve : curves) {
        // A null entry keeps its place in the count with an unbound label, whose offset is 0, so
        // later indices hold.
        labels.push_back(curve ? iff.NewLabel() : Label{});
        c.Ref(labels.back());
    }
    for (size_t i = 0; i < curves.size(); ++i) {
        if (!curves[i]) continue;
        c.Bind(labels[i]);
        Text(c, curves[i]->name);
        WriteCurveBody(c, *curves[i]);
    }
    c.Align(4);
}

void WriteSequenceRecord(ChunkBuilder& c, const SequenceDef& s)
{
    Text(c, s.name);
    c.I32(s.loopmode);
    c.F32(s.speed);
    c.I32(s.speedType);
    c.F32(s.length);
    c.I32(s.xorigin);
    c.I32(s.yorigin);
    c.F32(s.volume);
    WriteKeyframes(c, "message", s.messages);
    c.U32(static_cast<uint32_t>(s.tracks.size()));
    for (const TrackDef& t : s.tracks) WriteTrack(c, t);
    c.U32(static_cast<uint32_t>(s.bindings.size()));
    for (const auto& [kind, fn] : s.bindings) {
        c.I32(kind);
        Text(c, fn);
    }
    WriteKeyframes(c, "moment", s.moments);
}

void WriteSequenceChunk(IffBuilder& iff, ChunkBuilder& c, const std::vector<std::optional<SequenceDef>>& sequences)
{
    c.U32(1);
    c.U32(static_cast<uint32_t>(sequences.size()));
    std::vector<Label> labels;
    for (const auto& s : sequences) {
        labels.push_back(s ? iff.NewLabel() : Label{});
        c.Ref(labels.back());
    }
    for (size_t i = 0; i < sequences.size(); ++i) {
        if (!sequences[i]) continue;
        // The zeros go before the bind, so the label points at the shifted record; the padding
        // after it puts the next one back on a four-byte boundary. A negative misalign would turn
        // into a huge size.
        c.Zeros(static_cast<size_t>(sequences[i]->misalign));
        c.Bind(labels[i]);
        WriteSequenceRecord(c, *sequences[i]);
        c.Align(4);
    }
    c.Align(4);
}

}  // namespace pwtest
