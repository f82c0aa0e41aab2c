/*
 * Gives scripts functions to create, look up, change, inspect and destroy sequences and their
 * tracks. A typical call enters through a table row, which puts a failure value in its result,
 * checks the argument count, turns the first argument into a sequence or track, and only then does
 * its work. The getters and setters share templates for those first steps and pass in a small
 * lambda for the object found. Sequences are looked up in the sequence manager and tracks in the
 * global track map, so nothing is cached here between calls. The last function hands the whole
 * table on for registration.
 */
#include "sequences/sequence_builtins.h"

#include <vector>

#include "data/ds_pools.h"
#include "gfx/resource_builtins.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_managers.h"
#include "sequences/track_outputs.h"
#include "sequences/tracks.h"

namespace {

// Gives each built-in the one callback signature that the table at the end needs. The two instance
// parameters have no names because no row uses them.
#define ROW(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

bool IsObject(const RValue* v) { return RValue_Kind(v) == VALUE_OBJECT; }
// The pointer is tested before the kind is read. Callers static_cast on the strength of this
// check, so it has to come first wherever an object argument is used.
bool IsKind(const RValue* v, int kind) { return IsObject(v) && v->pObj && v->pObj->objectKind == kind; }

// Compares addresses only and never reads through seq. The scan covers every slot up to the
// capacity, so its cost does not depend on how many sequences are live.
bool ManagerHolds(const CSequence* seq)
{
    for (int32_t i = 0; i < g_SequenceManager.sequenceCapacity; ++i)
        if (g_SequenceManager.sequences[i] == seq) return true;
    return false;
}

// The track rule: a track object, or an id in the global track map.
CSequenceBaseTrack* TrackArg(RValue* args, int i)
{
    // An object of another kind gives null here instead of falling through to the id lookup, so a
    // sequence struct is never read as a track number.
    if (IsObject(&args[i])) return IsKind(&args[i], kSeqKindTrack) ? static_cast<CSequenceBaseTrack*>(args[i].pObj) : nullptr;
    return Track_Find(TWGI32(args, i));
}

// A wrong count reports "<name>() - wrong number of arguments" and gives false.
bool Count(int argc, int want, const char* name)
{
    if (argc == want) return true;
    Code_RuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// A linked track shows the keyframes of the track at the end of its link chain; when the chain
// gives no end, its own store is used. The keyframe count and the keyframe lookup both come
// through here, so an index below the reported count fits the store that is searched.
IKeyframeStore* EffectiveStore(CSequenceBaseTrack* t)
{
    CSequenceBaseTrack* end = t->LinkChainEnd();
    return end ? end->GetKeyframeStore() : t->GetKeyframeStore();
}

// Fills the array in vector order, each id as a real. An empty list still makes an array, so a
// sequence without tracks can be told from one that was not found, which keeps the failure value.
void SetIds(RValue& result, const std::vector<int32_t>& ids)
{
    RefDynamicArrayOfRValue* array = Array_MakeNew(&result, nullptr);
    if (!array || !array->Resize(static_cast<int32_t>(ids.size()))) return;
    for (size_t i = 0; i < ids.size(); ++i) RValue_SetReal(&array->elements[i], ids[i]);
}
// Walks one level of siblings only. A script reaches deeper tracks by passing an id back to
// sequence_track_get_tracks, since TrackArg takes ids as well as objects.
std::vector<int32_t> TrackIds(CSequenceBaseTrack* first)
{
    std::vector<int32_t> ids;
    for (CSequenceBaseTrack* t = first; t; t = t->next) ids.push_back(t->id);
    return ids;
}

// ---- sequences ---------------------------------------------------------------------------------
ROW(F_Create)
{
    Builtin_SetReal(result, -1);
    CSequence* seq = g_SequenceManager.NewSequence();
    if (!seq) return (void)Code_RuntimeError("sequence_create() - could not create new sequence");
    Builtin_SetObject(result, seq);
}

ROW(F_Destroy)
{
    // The result stays -1 after a successful destroy too; a failure shows itself by the runtime
    // error, not by the value.
    Builtin_SetReal(result, -1);
    if (argc != 1) return (void)Code_RuntimeError("sequence_destroy() - requires a sequence ID or object");
    CSequence* seq = Sequence_FromRValue(&args[0]);
    if (!seq) return (void)Code_RuntimeError("sequence_destroy() - specified sequence not valid");
    // A sequence outside the manager (a sprite's own) is refused as the file's are.
    if (seq->fromGameData || !ManagerHolds(seq))
        return (void)Code_RuntimeError("sequence_destroy() - can't delete a sequence created in the IDE");
    g_SequenceManager.FreeSequence(seq);
}

// An object counts as existing only if it is a sequence that the manager holds, so a sprite's own
// sequence gives 0. Other values are read as an index; the lookup by name in Sequence_FromRValue
// is not used here.
ROW(F_Exists)
{
    Builtin_SetReal(result, -1);
    if (argc != 1) return (void)Code_RuntimeError("sequence_exists() - requires a sequence ID or struct");
    bool held = false;
    if (IsObject(&args[0]))
        held = IsKind(&args[0], kSeqKindSequence) && ManagerHolds(static_cast<CSequence*>(args[0].pObj));
    else
        held = g_SequenceManager.GetSequence(TWGI32(args, 0)) != nullptr;
    Builtin_SetReal(result, held ? 1 : 0);
}

// The getters: the wrong count gives the row's own error; a missing sequence stays -1.
template <typename F>
void SequenceGetter(RValue& result, int argc, RValue* args, const char* name, F f)
{
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, name)) return;
    // The lambda runs only for a found sequence and writes the result itself, through the
    // reference it captures. No error is raised for a missing sequence.
    if (CSequence* seq = Sequence_FromRValue(&args[0])) f(seq);
}
ROW(F_GetName)
{
    // A null name becomes an empty string, which keeps -1 free to mean that there is no such
    // sequence.
    SequenceGetter(result, argc, args, "sequence_get_name",
                   [&](CSequence* s) { Builtin_SetString(result, s->name ? s->name : ""); });
}
ROW(F_GetLength)
{
    SequenceGetter(result, argc, args, "sequence_get_length", [&](CSequence* s) { Builtin_SetReal(result, s->length); });
}
ROW(F_GetFps)
{
    SequenceGetter(result, argc, args, "sequence_get_fps",
                   [&](CSequence* s) { Builtin_SetReal(result, s->playbackSpeed); });
}
ROW(F_GetLoopmode)
{
    SequenceGetter(result, argc, args, "sequence_get_loopmode",
                   [&](CSequence* s) { Builtin_SetReal(result, s->loopmode); });
}
ROW(F_GetTracks)
{
    SequenceGetter(result, argc, args, "sequence_get_tracks", [&](CSequence* s) { SetIds(result, TrackIds(s->tracks)); });
}
ROW(F_GetObjects)
{
    // The list comes from a walk that also enters sub-tracks, clip masks and nested sequences, and
    // holds each object index once.
    SequenceGetter(result, argc, args, "sequence_get_objects",
                   [&](CSequence* s) { SetIds(result, CSequence_GetInstanceObjects(s)); });
}

template <typename F>
void SequenceSetter(RValue& result, int argc, RValue* args, const char* name, F f)
{
    // Setters leave -1 as the result even when they succeed. The lambdas read the second argument,
    // so they may run only after the count has been checked.
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, name)) return;
    if (CSequence* seq = Sequence_FromRValue(&args[0])) f(seq);
}
ROW(F_Name)
{
    SequenceSetter(result, argc, args, "sequence_name", [&](CSequence* s) {
        // The copy is made before the old name is freed, so the order holds even if the text
        // passed in were the old buffer itself.
        char* copy = Sequence_CopyText(TWGS(args, 1));
        MemoryManager::Free(s->name);
        s->name = copy;
    });
}
ROW(F_Length)
{
    SequenceSetter(result, argc, args, "sequence_length", [&](CSequence* s) {
        // The length is taken as an integer although the field is a float, and is held at 0 or
        // above: 60 is stored as 60.0 and -5 as 0.
        const int32_t n = TWGI32(args, 1);
        s->length = static_cast<float>(n > 0 ? n : 0);
    });
}
ROW(F_Fps)
{
    SequenceSetter(result, argc, args, "sequence_fps", [&](CSequence* s) {
        const float x = TWGF(args, 1);
        // Written as x > 0 so that a NaN fails the test and becomes 0 as well, not only negative
        // speeds.
        s->playbackSpeed = x > 0 ? x : 0.0f;
    });
}
ROW(F_Loopmode)
{
    SequenceSetter(result, argc, args, "sequence_loopmode", [&](CSequence* s) { s->loopmode = TWGI32(args, 1); });
}

// ---- tracks ------------------------------------------------------------------------------------
template <typename F>
void TrackGetter(RValue& result, int argc, RValue* args, const char* name, double missing, F f)
{
    // The value for a wrong count or an unknown track is chosen by the row: 0 for the keyframe
    // count and the sub-tracks, -1 for the name, type and curves.
    Builtin_SetReal(result, missing);
    if (!Count(argc, 1, name)) return;
    if (CSequenceBaseTrack* t = TrackArg(args, 0)) f(t);
}
ROW(F_TrackGetName)
{
    TrackGetter(result, argc, args, "sequence_track_get_name", -1,
                [&](CSequenceBaseTrack* t) { Builtin_SetString(result, t->name ? t->name : ""); });
}
ROW(F_TrackGetType)
{
    TrackGetter(result, argc, args, "sequence_track_get_type", -1,
                [&](CSequenceBaseTrack* t) { Builtin_SetReal(result, t->type); });
}
ROW(F_TrackGetNumKeyframes)
{
    TrackGetter(result, argc, args, "sequence_track_get_numkeyframes", 0, [&](CSequenceBaseTrack* t) {
        IKeyframeStore* store = EffectiveStore(t);
        Builtin_SetReal(result, store ? store->GetKeyframeCount() : 0);
    });
}
ROW(F_TrackGetTracks)
{
    TrackGetter(result, argc, args, "sequence_track_get_tracks", 0,
                [&](CSequenceBaseTrack* t) { SetIds(result, TrackIds(t->tracks)); });
}
ROW(F_TrackGetAnimcurves)
{
    TrackGetter(result, argc, args, "sequence_track_get_animcurves", -1, [&](CSequenceBaseTrack* t) {
        std::vector<int32_t> ids;
        // Empty curve slots are passed over, so the array may be shorter than curveCount: slots
        // holding curve 7, null and curve 9 give 7 and 9.
        for (int32_t i = 0; i < t->curveCount; ++i)
            if (t->curves[i]) ids.push_back(t->curves[i]->index);
        SetIds(result, ids);
    });
}

// The curve index a real key names: -1 when none, or when the curve it names is not found
// (among the track's owned curves for an embedded curve, else in the curve manager).
double CurveIndexOf(CSequenceBaseTrack* t, const CRealTrackKey* k)
{
    if (k->curve == -1) return -1;
    const CAnimCurve* c = k->curveEmbedded ? t->FindOwnedCurve(k->curve) : g_AnimCurveManager.GetCurve(k->curve);
    return c ? k->curve : -1;
}

// Describes one keyframe as a new ds_map: the fields common to keyframes, then those of its first
// set channel. Apart from a wrong count, failures are silent and leave -1. The map is not kept
// here, so it belongs to the script once its index is returned.
ROW(F_TrackGetKeyframe)
{
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "sequence_track_get_keyframe")) return;
    const int32_t index = TWGI32(args, 1);
    if (index < 0) return;
    CSequenceBaseTrack* t = TrackArg(args, 0);
    if (!t) return;
    // Lets through the kinds whose key classes the cast chain below can describe. Kind 13, which
    // MakeForType pairs with CSpriteFramesTrackKey, is not among them and gives -1.
    switch (t->type) {
        case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 14: case 17: break;
        default: return;
    }
    IKeyframeStore* store = EffectiveStore(t);
    if (!store || index >= store->GetKeyframeCount()) return;
    auto* kf = dynamic_cast<CKeyframeBase*>(store->KeyframeObject(index));
    if (!kf) return;
    CTrackKeyBase* key = nullptr;
    // Channel slots can be empty, so the search goes on to the first key: with slots null, null,
    // key it stops after s = 2. Later channels are not reported.
    for (int32_t s = 0; s < kf->ChannelCapacity() && !key; ++s) key = kf->ChannelKeyAt(s);
    if (!key) return;  // a keyframe without channels has nothing to describe
    std::vector<DsMapPair> pairs = {{"key", kf->frame, nullptr},
                                    {"length", kf->length, nullptr},
                                    {"stretch", kf->stretch ? 1.0 : 0.0, nullptr},
                                    {"disabled", kf->disabled ? 1.0 : 0.0, nullptr}};
    // The class of the key, not the track's type number, picks the extra entries. A new key class
    // needs a branch here, or its map holds only the four common fields.
    if (auto* g = dynamic_cast<CGraphicTrackKey*>(key)) {
        pairs.push_back({"sprite_index", static_cast<double>(g->spriteIndex), nullptr});
    } else if (auto* a = dynamic_cast<CAudioTrackKey*>(key)) {
        pairs.push_back({"sound_index", static_cast<double>(a->soundIndex), nullptr});
        pairs.push_back({"emitter_index", static_cast<double>(a->emitterIndex), nullptr});
        pairs.push_back({"mode", static_cast<double>(a->playbackMode), nullptr});
    } else if (auto* r = dynamic_cast<CRealTrackKey*>(key)) {
        pairs.push_back({"value", r->value, nullptr});
        pairs.push_back({"curve_index", CurveIndexOf(t, r), nullptr});
    } else if (auto* c = dynamic_cast<CColorTrackKey*>(key)) {
        pairs.push_back({"value", static_cast<double>(c->colour), nullptr});
    } else if (auto* b = dynamic_cast<CBoolTrackKey*>(key)) {
        pairs.push_back({"value", b->value ? 1.0 : 0.0, nullptr});
    } else if (auto* s = dynamic_cast<CStringTrackKey*>(key)) {
        pairs.push_back({"value", 0, s->value ? s->value : ""});
    } else if (auto* q = dynamic_cast<CSequenceTrackKey*>(key)) {
        pairs.push_back({"sequence_index", static_cast<double>(q->sequence), nullptr});
    } else if (auto* i = dynamic_cast<CInstanceTrackKey*>(key)) {
        pairs.push_back({"object_index", static_cast<double>(i->objectIndex), nullptr});
    } else if (auto* x = dynamic_cast<CTextTrackKey*>(key)) {
        pairs.push_back({"text", 0, x->text ? x->text : ""});
        pairs.push_back({"wrap", x->wrap == 1 ? 1.0 : 0.0, nullptr});
        // One word packs both alignments, horizontal in the low byte and vertical in the next. A
        // value of 258, which is 0x102, gives alignmentV 1 and alignmentH 2.
        pairs.push_back({"alignmentV", static_cast<double>((x->alignment >> 8) & 255), nullptr});
        pairs.push_back({"alignmentH", static_cast<double>(x->alignment & 255), nullptr});
        pairs.push_back({"font_index", static_cast<double>(x->fontIndex), nullptr});
    }
    // Text entries point at the key's own buffers, so the map has to be built while the key is
    // alive and unchanged. A negative index means that no map was made, and -1 stands.
    const int map = DsMap_CreateFromPairs(pairs.data(), static_cast<int>(pairs.size()));
    if (map >= 0) Builtin_SetReal(result, map);
}

// ---- makers ------------------------------------------------------------------------------------
ROW(F_TrackNew)
{
    Builtin_SetReal(result, -1);
    if (argc != 1) Code_RuntimeError("sequencetrack_new() - requires a type parameter");
    const int32_t type = TWGI32(args, 0);
    // From 1 to 17 only 12, 15 and 16 are refused. The last two are the message and moment kinds
    // in MakeForType, whose keyframes a sequence holds in stores of its own and not in tracks.
    switch (type) {
        case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 13: case 14:
        case 17: break;
        default: return (void)Code_RuntimeError("Unsupported track type");
    }
    if (CSequenceBaseTrack* t = Track_Create(type)) Builtin_SetObject(result, t);
}

// Both results go back as their common base, so one Maker can serve the two built-ins. K is the
// data of one channel; Keyframe<K> is the keyframe that holds such keys by channel number.
template <typename K>
CSequenceBaseClass* MakeKeyframeOrKey(bool keyframe)
{
    if (keyframe) return new Keyframe<K>();
    return new K();
}
// Not the same set as in F_TrackNew: 15 and 16 are accepted here, while 8 to 11 have no key class
// and give null, which Maker reports as unsupported.
CSequenceBaseClass* MakeForType(int32_t type, bool keyframe)
{
    switch (type) {
        case 1: return MakeKeyframeOrKey<CGraphicTrackKey>(keyframe);
        case 2: return MakeKeyframeOrKey<CAudioTrackKey>(keyframe);
        case 3: return MakeKeyframeOrKey<CRealTrackKey>(keyframe);
        case 4: return MakeKeyframeOrKey<CColorTrackKey>(keyframe);
        case 5: return MakeKeyframeOrKey<CBoolTrackKey>(keyframe);
        case 6: return MakeKeyframeOrKey<CStringTrackKey>(keyframe);
        case 7: return MakeKeyframeOrKey<CSequenceTrackKey>(keyframe);
        case 13: return MakeKeyframeOrKey<CSpriteFramesTrackKey>(keyframe);
        case 14: return MakeKeyframeOrKey<CInstanceTrackKey>(keyframe);
        case 15: return MakeKeyframeOrKey<CMessageEventKey>(keyframe);
        case 16: return MakeKeyframeOrKey<CMomentEventKey>(keyframe);
        case 17: return MakeKeyframeOrKey<CTextTrackKey>(keyframe);
        default: return nullptr;
    }
}
void Maker(RValue& result, int argc, RValue* args, bool keyframe)
{
    Builtin_SetReal(result, -1);
    if (argc != 1)
        Code_RuntimeError(keyframe ? "sequencekeyframe_new() - requires a type parameter"
                                   : "sequencekeyframedata_new() - requires a type parameter");
    CSequenceBaseClass* made = MakeForType(TWGI32(args, 0), keyframe);
    if (!made) return (void)Code_RuntimeError("Unsupported keyframe type");
    Builtin_SetObject(result, made);
}
ROW(F_KeyframeNew) { Maker(result, argc, args, true); }
ROW(F_KeyframeDataNew) { Maker(result, argc, args, false); }

// ---- instances ---------------------------------------------------------------------------------
ROW(F_OverrideObject)
{
    Builtin_SetReal(result, -1);
    if (argc != 3) return (void)Code_RuntimeError("sequence_instance_override_object() - wrong number of arguments");
    if (!IsKind(&args[0], kSeqKindInstance))
        return (void)Code_RuntimeError("sequence_instance_override_object() - specified sequence instance is not valid");
    auto* inst = static_cast<CSequenceInstance*>(args[0].pObj);
    // The instance names its sequence by index, so the sequence is looked up on each call. If it
    // is gone, the call ends quietly with -1.
    CSequence* seq = g_SequenceManager.GetSequence(inst->sequence);
    if (!seq) return;
    const int32_t object = TWGI32(args, 1), target = TWGI32(args, 2);
    // Has to be constructed before the update and stay alive through it, so keep it a named local
    // in the same block.
    TrackPathScope scope(seq->serial);
    SequenceInstance_UpdateInstanceTracks(inst, seq->tracks, object, target, -1);
}

// Registration passes on only the name and the callback. The count in the third column does not
// reach it, so a changed argument count must also be changed in the callback's own check.
const BuiltinEntry kRows[] = {
    {"sequence_length", F_Length, 2},
    {"sequence_fps", F_Fps, 2},
    {"sequence_loopmode", F_Loopmode, 2},
    {"sequence_name", F_Name, 2},
    {"sequence_get_length", F_GetLength, 1},
    {"sequence_get_fps", F_GetFps, 1},
    {"sequence_get_loopmode", F_GetLoopmode, 1},
    {"sequence_get_name", F_GetName, 1},
    {"sequence_get_tracks", F_GetTracks, 1},
    {"sequence_track_get_name", F_TrackGetName, 1},
    {"sequence_track_get_type", F_TrackGetType, 1},
    {"sequence_track_get_animcurves", F_TrackGetAnimcurves, 1},
    {"sequence_track_get_numkeyframes", F_TrackGetNumKeyframes, 1},
    {"sequence_track_get_keyframe", F_TrackGetKeyframe, 2},
    {"sequence_track_get_tracks", F_TrackGetTracks, 1},
    {"sequence_create", F_Create, 0},
    {"sequence_destroy", F_Destroy, 1},
    {"sequence_exists", F_Exists, 1},
    {"sequence_keyframe_new", F_KeyframeNew, 1},
    {"sequence_keyframedata_new", F_KeyframeDataNew, 1},
    {"sequence_track_new", F_TrackNew, 1},
    {"sequence_get_objects", F_GetObjects, 1},
    {"sequence_instance_override_object", F_OverrideObject, 3},
};

}  // namespace

// An object of another kind gives null and is not tried as a number. A sequence object is returned
// without asking whether the manager holds it, which lets getters and setters work on a sprite's
// own sequence; F_Destroy makes that check itself.
CSequence* Sequence_FromRValue(RValue* v)
{
    if (IsObject(v)) return IsKind(v, kSeqKindSequence) ? static_cast<CSequence*>(v->pObj) : nullptr;
    if (RValue_Kind(v) == VALUE_STRING) return g_SequenceManager.FindSequence(TWGS(v, 0));
    return g_SequenceManager.GetSequence(TWGI32(v, 0));
}

void Sequence_ProvideBuiltins()
{
    for (const BuiltinEntry& row : kRows) Resource_ProvideBuiltin(row.name, row.callback);
}
