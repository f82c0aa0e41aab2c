/*
 * Builds sequences from records in the game's data image and keeps the ones that belong to
 * sprites. One cursor moves through a record from the main fields to message keyframes, tracks,
 * event bindings and moment keyframes, so the order of the reads is the file format. A context
 * shared by all levels keeps the first error and lists the tracks and curves made, so that a
 * refused read can be taken back. Sprite sequences live in a list indexed by sprite, in which
 * several sprites may share one sequence, and a marker names them to the garbage collector. Other
 * code here walks finished sequences to report their objects, messages and frames.
 */
#include "sequences/sequence_data.h"

#include <cstring>

#include "assets/sprite.h"
#include "gfx/sprite_info.h"
#include "script/function_registry.h"
#include "sequences/anim_curve.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_events.h"
#include "sequences/sequence_managers.h"
#include "sequences/sprite_playback.h"
#include "sequences/tracks.h"

namespace {

// Indexed by sprite number, with null for a sprite that has no sequence. The same pointer may
// stand in several slots, so a sequence may be let go only when its last slot has been cleared.
std::vector<CSequence*> g_SpriteSequences;

// With the collector on, the kept sequences are named as roots at every collection step
// (the marker below); one left out of the list is freed by the collector once unreachable.
void LetGoSpriteSequence(CSequence* s)
{
    if (!g_GCEnabled) delete s;
}

void MarkSpriteSequences(void*)
{
    for (CSequence* s : g_SpriteSequences) GC_AddExtraRoot(s);
    // The one marker of the subsystem also names the handlers the event calls are running.
    Sequence_MarkPendingLists();
}

// What one read has made, so that a refused read can take it back.
struct LoadContext {
    // Held by reference, so the image must outlive the context.
    const ImageReader& image;
    std::string error;
    std::vector<CSequenceBaseTrack*> tracks;
    std::vector<CAnimCurve*> curves;  // registered in the curve manager

    // The first error wins, so an exact inner reason survives the general ones added on the way
    // out: after "embedded curve: ..." the later "channel 0 leaves the file" is dropped. The false
    // it returns lets callers fail in one statement.
    bool Fail(const std::string& why)
    {
        if (error.empty()) error = why;
        return false;
    }
    // Takes back what the read made: tracks leave the track map, curves the manager.
    void Rollback()
    {
        for (CSequenceBaseTrack* t : tracks) t->ReleaseFromTables();
        // The check keeps a curve that has already left the manager from being freed again. Both
        // lists are emptied afterwards, so a second rollback does nothing.
        for (CAnimCurve* c : curves)
            if (g_AnimCurveManager.Contains(c)) g_AnimCurveManager.FreeCurve(c);
        tracks.clear();
        curves.clear();
    }
};

// A position in the image that moves forward as values are read. Reads return false on failure, so
// they can be chained with && in file order and stop at the first that fails. The position has 64
// bits, so adding to a 32-bit offset cannot wrap.
class Cursor {
public:
    Cursor(LoadContext& ctx, uint64_t at) : m_ctx(ctx), m_at(at) {}
    uint64_t at() const { return m_at; }
    void set(uint64_t at) { m_at = at; }
    bool U32(uint32_t* out)
    {
        if (!m_ctx.image.U32(m_at, out)) return false;
        m_at += 4;
        return true;
    }
    bool I32(int32_t* out)
    {
        uint32_t u = 0;
        if (!U32(&u)) return false;
        *out = static_cast<int32_t>(u);
        return true;
    }
    bool F32(float* out)
    {
        if (!m_ctx.image.F32(m_at, out)) return false;
        m_at += 4;
        return true;
    }
    // A string offset word and its text (null for 0).
    bool Text(const char** out)
    {
        uint32_t off = 0;
        return U32(&off) && m_ctx.image.Text(off, out);
    }
    // A count whose entries take at least `minBytes` each must fit what is left.
    bool Count(uint32_t* out, uint32_t minBytes)
    {
        if (!U32(out)) return false;
        // A position past the end counts as nothing left; the unsigned subtraction would otherwise
        // wrap to a huge number and let any count pass. The product is taken in 64 bits for the
        // same reason: 0x40000000 entries of 4 bytes would come to 0 in 32 bits.
        const uint64_t left = m_at <= m_ctx.image.size() ? m_ctx.image.size() - m_at : 0;
        return static_cast<uint64_t>(*out) * minBytes <= left;
    }
    // Rounds up to the next multiple of 4, counted from the start of the image: 13 becomes 16, and
    // 16 stays.
    void AlignTo4() { m_at = (m_at + 3) & ~uint64_t(3); }

private:
    LoadContext& m_ctx;
    uint64_t m_at;
};

template <typename K>
using ChannelMap = typename Keyframe<K>::ChannelMap;

template <typename K>
void DiscardMap(ChannelMap<K>* map)
{
    // Keys nothing else has seen: deleted with their map.
    for (int i = 0; i < map->Capacity(); ++i)
        if (map->IsLive(i)) delete map->Cell(i)->v;
    delete map;
}

// Takes ownership of the key whatever happens: it ends up in the map or is deleted. After a false
// result the caller must not touch it and has only the map left to discard.
template <typename K>
bool PutKey(ChannelMap<K>* map, int32_t channel, K* key)
{
    key->channel = channel;
    if (auto* e = map->Find(channel)) {
        delete e->v;  // a later channel of the same number replaces the earlier one
        e->v = key;
        return true;
    }
    if (!map->Insert(channel, key)) {
        delete key;
        return false;
    }
    return true;
}

// ---- key payloads ------------------------------------------------------------------------------------
bool ReadPayload(LoadContext&, Cursor& c, CGraphicTrackKey* k) { return c.I32(&k->spriteIndex); }
bool ReadPayload(LoadContext&, Cursor& c, CAudioTrackKey* k)
{
    return c.I32(&k->soundIndex) && c.I32(&k->emitterIndex) && c.I32(&k->playbackMode);
}
bool ReadPayload(LoadContext&, Cursor& c, CBoolTrackKey* k)
{
    uint32_t v = 0;
    if (!c.U32(&v)) return false;
    // The file uses a whole word for the flag; only its low eight bits are kept.
    k->value = static_cast<uint8_t>(v & 0xFF);
    return true;
}
bool ReadPayload(LoadContext&, Cursor& c, CStringTrackKey* k)
{
    const char* t = nullptr;
    if (!c.Text(&t)) return false;
    // The key gets a copy of its own, so it does not depend on the image's text.
    k->value = Sequence_CopyText(t);
    return true;
}
bool ReadPayload(LoadContext&, Cursor& c, CSequenceTrackKey* k) { return c.I32(&k->sequence); }
bool ReadPayload(LoadContext&, Cursor& c, CSpriteFramesTrackKey* k) { return c.I32(&k->imageIndex); }
bool ReadPayload(LoadContext&, Cursor& c, CInstanceTrackKey* k) { return c.I32(&k->objectIndex); }
bool ReadPayload(LoadContext&, Cursor& c, CTextTrackKey* k)
{
    const char* t = nullptr;
    uint32_t wrap = 0;
    if (!c.Text(&t) || !c.U32(&wrap) || !c.I32(&k->alignment) || !c.I32(&k->fontIndex)) return false;
    // Copied only after all four words have been read, so a failed read leaves no text behind. The
    // alignment stays packed as it was read.
    k->text = Sequence_CopyText(t);
    k->wrap = wrap == 1 ? 1 : 0;
    return true;
}
// Reads the part that real and colour keys share. If the first word is 0, the second names a curve
// held elsewhere and the part ends there; otherwise the body of a curve follows at once and the
// key holds that curve itself.
bool ReadCurvePart(LoadContext& ctx, Cursor& c, CCurveKeyBase* k)
{
    if (!c.I32(&k->curveEmbedded) || !c.I32(&k->curve)) return false;
    if (!k->curveEmbedded) return true;
    // The curve reader moves a local position. The cursor is set past the body only once the curve
    // has been read.
    uint64_t at = c.at();
    std::string why;
    k->embeddedCurve = AnimCurve_ReadBody(ctx.image, &at, nullptr, false, &why);
    if (!k->embeddedCurve) return ctx.Fail("embedded curve: " + why);
    // The key now points at a curve that the collector manages. Without the barrier, a collection
    // under way could miss that reference.
    GC_WriteBarrier(k, k->embeddedCurve);
    c.set(at);
    return true;
}
bool ReadPayload(LoadContext& ctx, Cursor& c, CRealTrackKey* k) { return c.F32(&k->value) && ReadCurvePart(ctx, c, k); }
bool ReadPayload(LoadContext& ctx, Cursor& c, CColorTrackKey* k)
{
    return c.U32(&k->colour) && ReadCurvePart(ctx, c, k);
}
bool ReadPayload(LoadContext&, Cursor& c, CMessageEventKey* k)
{
    uint32_t m = 0;
    // Each message is one 4-byte text offset, so the count is checked against the bytes left
    // before memory is sized by it. With no messages, nothing is allocated.
    if (!c.Count(&m, 4)) return false;
    if (m > 0) {
        k->events = static_cast<char**>(MemoryManager::Alloc(static_cast<int>(sizeof(char*) * m), __FILE__, __LINE__, true));
        if (!k->events) return false;
    }
    for (uint32_t i = 0; i < m; ++i) {
        const char* t = nullptr;
        if (!c.Text(&t)) return false;
        k->events[i] = Sequence_CopyText(t);
        // Raised with each stored text, so if a later one fails and the key is deleted, the count
        // covers only entries that were filled.
        k->eventCount = static_cast<int32_t>(i + 1);
    }
    k->eventCount = static_cast<int32_t>(m);
    return true;
}
bool ReadPayload(LoadContext&, Cursor& c, CMomentEventKey* k)
{
    uint32_t m = 0;
    if (!c.U32(&m)) return false;
    // A zero word is the whole payload, and the key keeps the name it was constructed with.
    // Otherwise a text offset follows.
    if (m == 0) return true;
    const char* t = nullptr;
    if (!c.Text(&t)) return false;
    k->eventName = Sequence_CopyText(t);
    return true;
}

// Reads k keyframe records into `store`. `event` keyframes (messages and moments) snap to
// the sequence length and take length 0.
template <typename K>
bool ReadKeyframes(LoadContext& ctx, Cursor& c, CKeyFrameStore<K>* store, bool event, float sequenceLength,
                   const char* what)
{
    uint32_t count = 0;
    // 20 bytes is the fixed part of a keyframe: frame, length, stretch, disabled and channel
    // count, four bytes each. Likewise a channel takes at least 8, for its number and one word of
    // payload.
    if (!c.Count(&count, 20)) return ctx.Fail(std::string(what) + " keyframe count does not fit the file");
    for (uint32_t i = 0; i < count; ++i) {
        float frame = 0, length = 0;
        uint32_t stretch = 0, disabled = 0, channels = 0;
        if (!c.F32(&frame) || !c.F32(&length) || !c.U32(&stretch) || !c.U32(&disabled) || !c.Count(&channels, 8))
            return ctx.Fail(std::string(what) + " keyframe " + std::to_string(i) + " leaves the file");
        if (event) {
            // Moves an event that rounding left just short of the end onto the end itself. With a
            // length of 60, frame 59.9999 becomes 60, while 59.99 stays where it is.
            if (frame > sequenceLength - 0.0002f && frame < sequenceLength) frame = sequenceLength;
            length = 0;
        }
        // Asks for room for every channel in advance, and for one when the keyframe has none, so
        // the map is never made with a capacity of 0.
        auto* map = new ChannelMap<K>(channels > 0 ? static_cast<int>(channels) : 1);
        for (uint32_t ch = 0; ch < channels; ++ch) {
            int32_t number = 0;
            auto* key = new K();
            const bool read = c.I32(&number) && ReadPayload(ctx, c, key);
            // A key that could not be read was never put in the map, so it is deleted here. The
            // keyframe's earlier keys go with DiscardMap, and keyframes already added stay with
            // the store.
            if (!read) delete key;
            if (!read || !PutKey(map, number, key)) {  // PutKey deletes a key it cannot keep
                DiscardMap<K>(map);
                return ctx.Fail(std::string(what) + " keyframe " + std::to_string(i) + " channel " +
                                std::to_string(ch) + " leaves the file");
            }
        }
        // On success the store takes over the map. If it declines, the map is freed and reading
        // goes on, since the cursor already stands at the next keyframe.
        if (!store->AddKeyframe(frame, length, stretch != 0, disabled != 0, map)) {
            DiscardMap<K>(map);
            continue;
        }
        // Real keys can name a curve by number. The keyframe just added is found again by its
        // frame, the last match winning, and each of its keys whose curve exists gets a barrier
        // for that curve.
        if constexpr (std::is_same_v<K, CRealTrackKey>) {
            Keyframe<K>* added = nullptr;
            for (int32_t j = 0; j < store->count; ++j)
                if (store->keyframes[j]->frame == frame) added = store->keyframes[j];
            if (added)
                added->ForEachKey([](CRealTrackKey* key) {
                    if (CAnimCurve* curve = Sequence_CurveAt(key->curve)) GC_WriteBarrier(key, curve);
                });
        }
    }
    return true;
}

struct TrackKindName {
    const char* name;
    int32_t type;
};
// The names as the file spells them, less the two leading characters that ReadTrack skips. A kind
// that is not listed here makes the whole read fail.
const TrackKindName kTrackKinds[] = {
    {"RealTrack", kTrackReal},          {"GraphicTrack", kTrackGraphic},
    {"InstanceTrack", kTrackInstance},  {"ColourTrack", kTrackColour},
    {"SpriteFramesTrack", kTrackSpriteFrames}, {"SequenceTrack", kTrackSequence},
    {"AudioTrack", kTrackAudio},        {"TextTrack", kTrackText},
    {"GroupTrack", kTrackGroup},        {"ClipMaskTrack", kTrackClipMask},
    {"ClipMask_Mask", kTrackClipMaskMask}, {"ClipMask_Subject", kTrackClipMaskSubject},
    {"StringTrack", kTrackString},      {"BoolTrack", kTrackBool},
};

// Reads a track's own keyframes. The block starts on a 4-byte boundary, and parameter tracks have
// an interpolation word in front of the keyframes.
template <typename Track, typename K>
bool ReadKeyBlock(LoadContext& ctx, Cursor& c, CSequenceBaseTrack* track, bool parameter)
{
    c.AlignTo4();
    if (parameter) {
        int32_t interpolation = 0;
        if (!c.I32(&interpolation)) return ctx.Fail("key block leaves the file");
        static_cast<CSequenceParameterTrack*>(track)->interpolation = interpolation;
    }
    // The tags were read before the keys, so a link already applies here: the keyframes go into
    // the store of the track at the end of the chain, while the interpolation stays with this one.
    CSequenceBaseTrack* end = track->LinkChainEnd();
    // The cast to Track below relies on this: the end of the chain must be of the kind whose key
    // layout is being read.
    if (end->type != track->type) return ctx.Fail("its link names a track of another kind");
    return ReadKeyframes<K>(ctx, c, static_cast<Track*>(end)->keyframes, false, 0.0f, "track");
}

// Pairs each kind with its track class and key class. The pair must be right, because ReadKeyBlock
// casts on the strength of it. Only real and colour tracks carry the interpolation word.
bool ReadKeysOf(LoadContext& ctx, Cursor& c, CSequenceBaseTrack* t)
{
    switch (t->type) {
        case kTrackGraphic: return ReadKeyBlock<CSequenceGraphicTrack, CGraphicTrackKey>(ctx, c, t, false);
        case kTrackAudio: return ReadKeyBlock<CSequenceAudioTrack, CAudioTrackKey>(ctx, c, t, false);
        case kTrackReal: return ReadKeyBlock<CSequenceRealTrack, CRealTrackKey>(ctx, c, t, true);
        case kTrackColour: return ReadKeyBlock<CSequenceColorTrack, CColorTrackKey>(ctx, c, t, true);
        case kTrackBool: return ReadKeyBlock<CSequenceBoolTrack, CBoolTrackKey>(ctx, c, t, false);
        case kTrackString: return ReadKeyBlock<CSequenceStringTrack, CStringTrackKey>(ctx, c, t, false);
        case kTrackSequence: return ReadKeyBlock<CSequenceSequenceTrack, CSequenceTrackKey>(ctx, c, t, false);
        case kTrackSpriteFrames:
            return ReadKeyBlock<CSequenceSpriteFramesTrack, CSpriteFramesTrackKey>(ctx, c, t, false);
        case kTrackInstance: return ReadKeyBlock<CSequenceInstanceTrack, CInstanceTrackKey>(ctx, c, t, false);
        case kTrackText: return ReadKeyBlock<CSequenceTextTrack, CTextTrackKey>(ctx, c, t, false);
        default: return true;  // group and clip-mask kinds have no key block
    }
}

// Reads one track with everything below it, in file order: header, tags, curves, sub-tracks, and
// its own keys last. On failure it gives null and frees nothing; what was made stays listed in the
// context until the outermost loader rolls back.
CSequenceBaseTrack* ReadTrack(LoadContext& ctx, Cursor& c, int depth)
{
    // Bounds the recursion, and so the stack, however deep the file nests. The comma turns the
    // false from Fail into a null return, here and below.
    if (depth >= kMaxTrackDepth) return ctx.Fail("sub-tracks nest deeper than " + std::to_string(kMaxTrackDepth)), nullptr;
    const char* typeName = nullptr;
    const char* name = nullptr;
    int32_t subType = 0, traits = 0;
    uint32_t creationOnly = 0, tagCount = 0, resourceCount = 0, subCount = 0;
    // 32 bytes is the header's own eight words, the least that a sub-track can take.
    if (!c.Text(&typeName) || !c.Text(&name) || !c.I32(&subType) || !c.I32(&traits) || !c.U32(&creationOnly) ||
        !c.Count(&tagCount, 4) || !c.Count(&resourceCount, 4) || !c.Count(&subCount, 32))
        return ctx.Fail("track record leaves the file"), nullptr;
    int32_t type = 0;
    // The comparison starts at the third character, so any two characters followed by RealTrack
    // give kTrackReal. The length test keeps the pointer from passing the end of a shorter name.
    if (typeName && std::strlen(typeName) >= 2)
        for (const TrackKindName& k : kTrackKinds)
            if (std::strcmp(typeName + 2, k.name) == 0) {
                type = k.type;
                break;
            }
    if (type == 0) return ctx.Fail(std::string("unknown track type \"") + (typeName ? typeName : "") + "\""), nullptr;
    CSequenceBaseTrack* track = Track_Create(type);
    // Listed before anything below can fail and before it has a parent, so a half-read track can
    // still be taken out of the track map.
    ctx.tracks.push_back(track);
    track->name = Sequence_CopyText(name);
    track->subType = subType;
    track->traits = traits;
    track->creationOnly = creationOnly != 0 ? 1 : 0;
    // A link tag is two words, its kind and the target id; the others are the kind word alone. An
    // unknown kind is passed over as one word, without an error.
    for (uint32_t i = 0; i < tagCount; ++i) {
        int32_t kind = 0;
        if (!c.I32(&kind)) return ctx.Fail("track tags leave the file"), nullptr;
        if (kind == 0) {
            int32_t target = 0;
            if (!c.I32(&target)) return ctx.Fail("track tags leave the file"), nullptr;
            track->SetTag(new TagLink(target));
        } else if (kind == 1) {
            track->SetTag(new TagInvisible());
        } else if (kind == 2) {
            track->SetTag(new TagDisable());
        }
    }
    for (uint32_t i = 0; i < resourceCount; ++i) {
        const char* model = nullptr;
        if (!c.Text(&model)) return ctx.Fail("track resources leave the file"), nullptr;
        // Only a curve resource has a body after its name. For a missing or different name the one
        // offset word is the whole entry.
        if (!model || std::strcmp(model, "PWAnimCurve") != 0) continue;
        uint64_t at = c.at();
        std::string why;
        CAnimCurve* curve = AnimCurve_ReadBody(ctx.image, &at, nullptr, true, &why);
        if (!curve) return ctx.Fail("track curve: " + why), nullptr;
        // Unlike a key's embedded curve, this one is in the curve manager, so it is listed before
        // the track gets it and Rollback can free it there.
        ctx.curves.push_back(curve);
        track->AddOwnedCurve(curve);
        c.set(at);
    }
    for (uint32_t i = 0; i < subCount; ++i) {
        CSequenceBaseTrack* sub = ReadTrack(ctx, c, depth + 1);
        // The failed sub-track has already set the error, and this track is in the context's list,
        // so there is nothing to free.
        if (!sub) return nullptr;
        track->AddTrack(sub);
    }
    if (!ReadKeysOf(ctx, c, track)) {
        // Fail keeps an error that is already set, so the text is taken out and cleared before the
        // track's name can go in front, as in: track "arm": track keyframe 2 channel 0 leaves the
        // file. Only the track whose own keys failed adds its name.
        const std::string why = ctx.error;
        ctx.error.clear();
        return ctx.Fail("track \"" + std::string(name ? name : "") + "\": " + why), nullptr;
    }
    return track;
}

bool LoadRecord(CSequence* s, LoadContext& ctx, uint32_t record)
{
    // An offset of 0 means that there is no record. The sequence keeps the values it has, and the
    // load counts as a success.
    if (record == 0) return true;
    Cursor c(ctx, record);
    const char* name = nullptr;
    int32_t xo = 0, yo = 0;
    // The values go straight into the sequence, so a failure further on leaves it partly filled;
    // it is not to be used after a false result.
    if (!c.Text(&name) || !c.I32(&s->loopmode) || !c.F32(&s->playbackSpeed) || !c.I32(&s->playbackSpeedType) ||
        !c.F32(&s->length) || !c.I32(&xo) || !c.I32(&yo) || !c.F32(&s->volume))
        return ctx.Fail("record leaves the file");
    MemoryManager::Free(s->name);
    s->name = Sequence_CopyText(name);
    s->xorigin = static_cast<float>(xo);
    s->yorigin = static_cast<float>(yo);
    // Must come after the main fields, because events close to the end are snapped to the length
    // read there. The moment keyframes at the end of the record use it too.
    if (!ReadKeyframes<CMessageEventKey>(ctx, c, s->messageEventKeyframes, true, s->length, "message")) return false;
    uint32_t trackCount = 0;
    if (!c.Count(&trackCount, 32)) return ctx.Fail("track count does not fit the file");
    for (uint32_t i = 0; i < trackCount; ++i) {
        CSequenceBaseTrack* t = ReadTrack(ctx, c, 0);
        if (!t) return false;
        s->AddTrack(t);
    }
    uint32_t bindings = 0;
    if (!c.Count(&bindings, 8)) return ctx.Fail("event binding count does not fit the file");
    // The count as the file gives it, including bindings that the loop passes over, so it can be
    // larger than the number of entries in eventFunctions.
    s->eventFunctionCount = static_cast<int32_t>(bindings);
    for (uint32_t i = 0; i < bindings; ++i) {
        int32_t kind = 0;
        const char* fn = nullptr;
        if (!c.I32(&kind) || !c.Text(&fn)) return ctx.Fail("event bindings leave the file");
        if (!fn || !fn[0] || kind == -1) continue;
        int index = -1;
        // Functions are found by name at load time, so they must be registered before the
        // sequences are read. An unknown name drops its binding without failing the load.
        if (Code_Function_Find(fn, &index)) s->eventFunctions.Insert(kind, index);
    }
    return ReadKeyframes<CMomentEventKey>(ctx, c, s->momentKeyframes, true, s->length, "moment");
}

void CollectObjects(CSequenceBaseTrack* list, std::vector<int32_t>* out, std::vector<CSequence*>* walking);

// The walking list is the path from the first sequence down to this one, not a list of all that
// were seen. If A holds B and B holds A, the second A is stopped; a sequence used by two separate
// branches is walked in both, because it is popped on the way out.
void CollectSequence(CSequence* s, std::vector<int32_t>* out, std::vector<CSequence*>* walking)
{
    if (!s) return;
    for (CSequence* w : *walking)
        if (w == s) return;  // already being walked: a sequence nested in itself
    walking->push_back(s);
    CollectObjects(s->tracks, out, walking);
    walking->pop_back();
}

// Handles one list of siblings and calls itself for what hangs below each. Keys of sequence tracks
// go through CollectSequence, which guards against loops.
void CollectObjects(CSequenceBaseTrack* list, std::vector<int32_t>* out, std::vector<CSequence*>* walking)
{
    for (CSequenceBaseTrack* t = list; t; t = t->next) {
        if (t->type == kTrackInstance) {
            auto* store = static_cast<CSequenceInstanceTrack*>(t)->keyframes;
            for (int32_t i = 0; store && i < store->count; ++i)
                store->keyframes[i]->ForEachKey([&](CInstanceTrackKey* k) {
                    // An index of -1 names no object. The rest are kept once, in the order first
                    // met: keys 4, 7, 4 and -1 give 4 and 7.
                    if (k->objectIndex == -1) return;
                    for (int32_t have : *out)
                        if (have == k->objectIndex) return;
                    out->push_back(k->objectIndex);
                });
        } else if (t->type == kTrackClipMask) {
            // The mask and the subject hang on fields of their own, so their sub-tracks are walked
            // here in addition to the common descent below.
            auto* clip = static_cast<CSequenceClipMaskTrack*>(t);
            if (clip->mask) CollectObjects(clip->mask->tracks, out, walking);
            if (clip->subject) CollectObjects(clip->subject->tracks, out, walking);
        } else if (t->type == kTrackSequence) {
            auto* store = static_cast<CSequenceSequenceTrack*>(t)->keyframes;
            for (int32_t i = 0; store && i < store->count; ++i)
                store->keyframes[i]->ForEachKey(
                    [&](CSequenceTrackKey* k) { CollectSequence(Sequence_At(k->sequence), out, walking); });
        }
        CollectObjects(t->tracks, out, walking);
    }
}

}  // namespace

// Loads one record into a sequence that the caller made and still owns. A null sequence counts as
// success. On failure the tracks and curves are taken back and the error is set, but the sequence
// itself is left for the caller to drop.
bool CSequence_Load(CSequence* sequence, const ImageReader& image, uint32_t record, std::string* error)
{
    if (!sequence) return true;
    LoadContext ctx{image, {}, {}, {}};
    if (LoadRecord(sequence, ctx, record)) return true;
    ctx.Rollback();
    *error = ctx.error;
    return false;
}

bool Sequence_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error)
{
    uint32_t n = 0;
    // The offsets start after two words, the second of which is the count. The size is tested
    // first because size - 8 is unsigned, and dividing avoids an overflow in the product: a chunk
    // of 20 bytes has room for (20 - 8) / 4 = 3 offsets.
    if (size < 8 || !image.U32(uint64_t(body) + 4, &n) || n > (size - 8) / 4)
        return *error = "sequence count does not fit its chunk", false;
    LoadContext ctx{image, {}, {}, {}};
    std::vector<CSequence*> made;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t record = 0;
        // The count check keeps this read inside the chunk. An offset of 0 still makes a sequence,
        // so the later ones keep their numbers.
        image.U32(uint64_t(body) + 8 + 4ull * i, &record);
        CSequence* s = g_SequenceManager.NewSequence();
        if (!s) {
            ctx.Fail("out of memory");
        } else {
            made.push_back(s);
            if (LoadRecord(s, ctx, record)) {
                s->index = static_cast<int32_t>(i);
                // This mark is what makes sequence_destroy refuse the sequence.
                s->fromGameData = 1;
                continue;
            }
        }
        // One bad record undoes the whole load. The context is shared by all records, so the
        // tracks and curves of earlier sequences go first, then every sequence made so far.
        ctx.Rollback();
        for (CSequence* m : made) g_SequenceManager.FreeSequence(m);
        *error = "sequence " + std::to_string(i) + ": " + ctx.error;
        return false;
    }
    return true;
}

CSequence* Sequence_LoadSpriteSequence(int spriteIndex, const ImageReader& image, uint32_t block, std::string* error)
{
    // Gives null without setting an error, so a null result alone does not mean that the record
    // was bad.
    if (spriteIndex < 0) return nullptr;
    auto* s = new CSequence();
    if (!CSequence_Load(s, image, block, error)) {
        if (Sequence_OwnsChildren()) delete s;
        return nullptr;
    }
    // The old sequence is let go only now that the new one has loaded, so a failed load leaves the
    // sprite with the one it had.
    Sequence_ReleaseSpriteSequence(spriteIndex);
    if (static_cast<size_t>(spriteIndex) >= g_SpriteSequences.size()) g_SpriteSequences.resize(spriteIndex + 1, nullptr);
    g_SpriteSequences[spriteIndex] = s;
    return s;
}

void Sequence_ReleaseSpriteSequence(int spriteIndex)
{
    if (spriteIndex < 0 || static_cast<size_t>(spriteIndex) >= g_SpriteSequences.size()) return;
    CSequence* s = g_SpriteSequences[spriteIndex];
    if (!s) return;
    // Cleared before the scan, which would otherwise find the sequence in this very slot and never
    // let it go. If slots 2 and 5 share one, releasing 2 keeps it and releasing 5 then ends it.
    g_SpriteSequences[spriteIndex] = nullptr;
    // A sequence shared by copies of the sprite goes with the last of them.
    for (CSequence* other : g_SpriteSequences)
        if (other == s) return;
    LetGoSpriteSequence(s);
}

void Sequence_ShareSpriteSequence(int destination, int source)
{
    // Fetched before the release. If both slots already share one sequence, releasing the
    // destination only clears its slot, because the source still holds it, and the pointer stays
    // good.
    CSequence* s = Sequence_GetSpriteSequence(source);
    // Sharing with itself must stop here, or the release could end the only holder. A source
    // without a sequence still clears the destination.
    if (destination < 0 || destination == source) return;
    Sequence_ReleaseSpriteSequence(destination);
    if (!s) return;
    if (static_cast<size_t>(destination) >= g_SpriteSequences.size()) g_SpriteSequences.resize(destination + 1, nullptr);
    g_SpriteSequences[destination] = s;
}

namespace {

// "sprite_get_info"'s sequence keys: the speed and its type, then the message-event track's
// messages and the frame track's frame indices, each keyframe read through its first set
// channel (a keyframe with none set is skipped).
bool SpriteInfoOfSequence(int sprite, SpriteInfoSequence* out)
{
    CSequence* sequence = Sequence_GetSpriteSequence(sprite);
    if (!sequence) return false;
    out->speed = sequence->playbackSpeed;
    out->speedType = sequence->playbackSpeedType;
    if (CKeyFrameStore<CMessageEventKey>* messages = sequence->messageEventKeyframes) {
        // Set even if there are no keyframes, so an empty message track can be told from none.
        out->hasMessages = true;
        for (int32_t i = 0; i < messages->count; ++i) {
            CMessageEventKey* key = messages->keyframes[i]->FirstKey();
            if (!key) continue;
            // Gives one entry per message, so a keyframe at frame 10 with two messages makes two
            // entries at 10.
            for (int32_t m = 0; m < key->eventCount; ++m)
                out->messages.push_back({messages->keyframes[i]->frame, key->events[m] ? key->events[m] : ""});
        }
    }
    for (CSequenceBaseTrack* t = sequence->tracks; t; t = t->next) {
        // Only the first sprite-frames track counts. The loop ends after it, even when its store
        // cannot be used.
        if (t->type != kTrackSpriteFrames) continue;
        CSequenceBaseTrack* end = t->LinkChainEnd();
        auto* frames = dynamic_cast<CKeyFrameStore<CSpriteFramesTrackKey>*>(end ? end->GetKeyframeStore() : t->GetKeyframeStore());
        if (!frames) break;
        out->hasFrames = true;
        for (int32_t i = 0; i < frames->count; ++i)
            if (CSpriteFramesTrackKey* key = frames->keyframes[i]->FirstKey())
                out->frames.push_back({frames->keyframes[i]->frame, key->imageIndex});
        break;
    }
    return true;
}

}  // namespace

// Ties the sequence list to the life of sprites, so that releasing or copying a sprite also
// updates its slot. With the collector on, the marker has to be set before a collection meets a
// loaded sprite sequence, or nothing here would name it as a root.
void Sequence_InstallSpriteHooks()
{
    g_SpriteInfoSequenceHook = SpriteInfoOfSequence;
    g_SpriteSequenceHooks.Release = Sequence_ReleaseSpriteSequence;
    g_SpriteSequenceHooks.ReleaseAll = Sequence_FreeSpriteSequences;
    g_SpriteSequenceHooks.Share = Sequence_ShareSpriteSequence;
    Sequence_InstallSpritePlayHooks();
    GC_SetMarker(GC_MARKER_SEQUENCES, &MarkSpriteSequences, nullptr);
}

// Accepts any index: one out of range gives null, the same as an empty slot, so callers need no
// bounds check.
CSequence* Sequence_GetSpriteSequence(int spriteIndex)
{
    return spriteIndex >= 0 && static_cast<size_t>(spriteIndex) < g_SpriteSequences.size() ? g_SpriteSequences[spriteIndex]
                                                                                            : nullptr;
}

// Stops at the first slot that matches; slots sharing the sequence hold the same pointer, so it
// makes no difference which one is found.
CSequence* Sequence_FindSpriteSequence(uint32_t serial)
{
    for (CSequence* s : g_SpriteSequences)
        if (s && s->serial == serial) return s;
    return nullptr;
}

// Clears every slot that holds the object, comparing addresses only. Unlike a release it deletes
// nothing, so it suits an object that is already on its way out.
void Sequence_ForgetSpriteSequence(const TWObjectBase* obj)
{
    for (CSequence*& s : g_SpriteSequences)
        if (s == obj) s = nullptr;
}

// The countdown tests the index before lowering it, so the unsigned counter stops at 0 and an
// empty list is not entered.
void Sequence_FreeSpriteSequences()
{
    // Released from the end: copies share one sequence, which goes with its last slot.
    for (size_t i = g_SpriteSequences.size(); i-- > 0;) Sequence_ReleaseSpriteSequence(static_cast<int>(i));
    g_SpriteSequences.clear();
}

// A null sequence gives an empty list. Both lists are local, so one call leaves nothing behind for
// the next.
std::vector<int32_t> CSequence_GetInstanceObjects(CSequence* sequence)
{
    std::vector<int32_t> out;
    std::vector<CSequence*> walking;
    CollectSequence(sequence, &out, &walking);
    return out;
}
