/*
 * Supplies the tables of script-visible properties for sequences, sequence instances, evaluation
 * nodes, tracks, keyframes and key data, each row pairing a name with a getter and, where writing
 * is offered, a setter. The *_Properties functions at the end pick the table for an object's kind;
 * the row functions then cast self to that kind without checking it, so table and object must
 * match. Getters fill result, while setters check the value before changing the object and
 * otherwise report and leave it as it was. List properties go through ReadObjects and TakeObjects,
 * keyframe lists through the two store functions that the sequence and track rows share. Setters
 * that store object references also call the GC write barrier.
 */
#include "sequences/sequence_properties.h"

#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/matrix.h"
#include "core/number_cast.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "script/world_services.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_managers.h"
#include "sequences/tracks.h"

namespace {

using Args = RValue**;
// A getter receives the array index in args[0] and writes its answer to result.
#define GETTER(name) void name(TWObjectBase* self, TWObjectBase*, RValue* result, int, Args args)
// A setter receives the new value in args[0] and the array index in args[1], so the index sits one
// place later than in a getter. It has no named result.
#define SETTER(name) void name(TWObjectBase* self, TWObjectBase*, RValue*, int, Args args)

// The index is read straight from the 64-bit field and cut to 32 bits, with no look at the value's
// kind, so callers must pass an integer there.
int32_t IndexOf(const RValue* v) { return static_cast<int32_t>(v->v64); }
bool HasIndex(int32_t index) { return index != ARRAY_INDEX_NO_INDEX; }

// Rule 1: a property that is not an array takes no index.
bool NoIndex(int32_t index)
{
    // False means the error has already been reported, so callers just return without touching
    // result or the object.
    if (!HasIndex(index)) return true;
    Code_RuntimeError("trying to index a property which is not an array");
    return false;
}

// A null text field reads as an empty string, so scripts get a string either way.
void SetText(RValue* result, const char* text) { RValue_SetString(result, text ? text : ""); }
void SetInt32(RValue* result, int32_t v)
{
    // The whole 64-bit field is cleared first because the next store fills just 32 bits of it;
    // otherwise old bits would stay in the other half.
    result->v64 = 0;
    result->v32 = v;
    result->flags = 0;
    result->kind = VALUE_INT32;
}
// Gives the object, or the number `none` when the pointer is null. Most rows pass -1; the
// instance's sequence row passes the index it looked up.
void SetObjectOr(RValue* result, TWObjectBase* obj, double none)
{
    if (obj)
        Builtin_SetObject(*result, obj);
    else
        RValue_SetReal(result, none);
}
// Tests the value kind and the pointer before reading objectKind, so numbers, strings and null
// objects give false. Callers rely on this before they cast pObj to a sequence class.
bool IsKind(const RValue* v, int kind)
{
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind == kind;
}
// Returns a fresh copy of the value's text. The field it is stored in takes it over, and the
// setters here release the previous text with MemoryManager::Free.
char* TextOf(RValue* value) { return Sequence_CopyText(TWGS(value, 0)); }
float FloatOf(RValue* value) { return static_cast<float>(RValue_ToReal(value)); }

// Objects read as an array (a new one each time) or one by index.
void ReadObjects(RValue* result, int32_t index, const std::vector<TWObjectBase*>& items, TWObjectBase* holder)
{
    const int32_t n = static_cast<int32_t>(items.size());
    // With 3 items, indexes 0 to 2 give one object, while 3 or -1 reports the error and leaves
    // result unset.
    if (HasIndex(index)) {
        if (index < 0 || index >= n) {
            Code_RuntimeError("trying to access index %d from an array with %d elements", index, n);
            return;
        }
        Builtin_SetObject(*result, items[static_cast<size_t>(index)]);
        return;
    }
    // The array is only a snapshot: changing its entries does not relink the list it was read
    // from. Scripts must assign an array back to the property to change the list.
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, holder);
    if (!array || !array->Resize(n)) return;
    for (int32_t i = 0; i < n; ++i) {
        Builtin_SetObject(array->elements[i], items[static_cast<size_t>(i)]);
        // The new array now refers to the object, so the collector is told about each stored
        // entry.
        GC_WriteBarrier(array, items[static_cast<size_t>(i)]);
    }
}

// The elements of an array written to a list property, each of `kind`; false (after a report,
// or silently for a value that is not an array) when nothing may change.
bool TakeObjects(RValue* value, int32_t index, int kind, const char* property, const char* entryError,
                 std::vector<TWObjectBase*>* out)
{
    if (HasIndex(index)) {
        Code_RuntimeError("Can't currently set an individual element of the %s property", property);
        return false;
    }
    if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return false;
    const RefDynamicArrayOfRValue* a = value->pArray;
    // Missing storage is an error only when the length is above 0. An empty array passes, returns
    // true with `out` empty, and so clears the property.
    if (a->length > 0 && !a->elements) {
        Code_RuntimeError("Invalid array passed to %s property", property);
        return false;
    }
    out->clear();
    for (int32_t i = 0; i < a->length; ++i) {
        if (!IsKind(&a->elements[i], kind)) {
            Code_RuntimeError(entryError, i);
            return false;
        }
        out->push_back(a->elements[i].pObj);
    }
    return true;
}

// Compares by identity in a linear search. The track setters use it to spare old tracks that also
// appear in the new list.
bool Among(const std::vector<TWObjectBase*>& items, const TWObjectBase* obj)
{
    for (const TWObjectBase* o : items)
        if (o == obj) return true;
    return false;
}

// Copies a chain linked through `next` into a vector in chain order. A null head gives an empty
// vector, which then reads as an empty array.
template <typename T>
std::vector<TWObjectBase*> ListOf(T* head)
{
    std::vector<TWObjectBase*> items;
    for (T* t = head; t; t = t->next) items.push_back(t);
    return items;
}

// ---- generic field rows --------------------------------------------------------------------
template <typename T, int32_t T::*M>
GETTER(IntGet)
{
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, static_cast<T*>(self)->*M);
}
template <typename T, int32_t T::*M>
SETTER(IntSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    static_cast<T*>(self)->*M = RValue_ToInt32(args[0]);
}
template <typename T, float T::*M>
GETTER(FloatGet)
{
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, static_cast<T*>(self)->*M);
}
template <typename T, float T::*M>
SETTER(FloatSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    static_cast<T*>(self)->*M = FloatOf(args[0]);
}
// Flags read as the number 1 or 0 whatever non-zero byte is stored, and FlagSet stores exactly 1
// or 0.
template <typename T, uint8_t T::*M>
GETTER(FlagGet)
{
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, static_cast<T*>(self)->*M ? 1 : 0);
}
template <typename T, uint8_t T::*M>
SETTER(FlagSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    static_cast<T*>(self)->*M = RValue_ToBool(args[0]) ? 1 : 0;
}
template <typename T, char* T::*M>
GETTER(TextGet)
{
    if (NoIndex(IndexOf(args[0]))) SetText(result, static_cast<T*>(self)->*M);
}
template <typename T, char* T::*M>
SETTER(TextSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    T* obj = static_cast<T*>(self);
    // The copy is made before the old text is freed, so the field never points at released memory
    // while the value is being converted.
    char* text = TextOf(args[0]);
    MemoryManager::Free(obj->*M);
    obj->*M = text;
}

// ---- sequence ------------------------------------------------------------------------------
void BoundedIntSet(RValue* value, int32_t* field, int32_t max, const char* property)
{
    const int32_t v = RValue_ToInt32(value);
    if (v >= 0 && v <= max) {
        *field = v;
        return;
    }
    // Prints the value as a real number, so the message shows what the script passed before it was
    // converted to an integer.
    g_ErrorConsole->Output("Trying to set %s property of sequence to out-of-bounds value %f\n", property,
                           RValue_ToReal(value));
}
SETTER(SeqLoopmodeSet)
{
    if (NoIndex(IndexOf(args[1]))) BoundedIntSet(args[0], &static_cast<CSequence*>(self)->loopmode, 2, "loopmode");
}
SETTER(SeqSpeedTypeSet)
{
    if (NoIndex(IndexOf(args[1])))
        BoundedIntSet(args[0], &static_cast<CSequence*>(self)->playbackSpeedType, 1, "playbackSpeedType");
}
SETTER(SeqLengthSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    const float v = FloatOf(args[0]);
    // A negative length is stored as 0 with no message, unlike the bounded integer rows, which
    // refuse the write.
    static_cast<CSequence*>(self)->length = v < 0 ? 0.0f : v;
}
template <typename T>
SETTER(VolumeSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    const float v = FloatOf(args[0]);
    // The test is written as v > 0 so that a NaN also becomes 0, as negative values do. There is
    // no upper limit.
    static_cast<T*>(self)->volume = v > 0 ? v : 0.0f;
}
// Both keyframe stores of a sequence are returned through the common interface, so one getter and
// one setter serve the moment and the message rows.
template <bool Moment>
IKeyframeStore* EventStore(TWObjectBase* self)
{
    auto* seq = static_cast<CSequence*>(self);
    if (Moment) return seq->momentKeyframes;
    return seq->messageEventKeyframes;
}
template <bool Moment>
GETTER(SeqEventKeysGet)
{
    // An index is refused here, so the read below passes the no-index mark and gives the whole
    // list. A sequence without the store reads as -1 rather than as an empty array.
    if (!NoIndex(IndexOf(args[0]))) return;
    IKeyframeStore* store = EventStore<Moment>(self);
    if (!store) return RValue_SetReal(result, -1);
    Sequence_ReadKeyframes(store, result, ARRAY_INDEX_NO_INDEX, self);
}
template <bool Moment>
SETTER(SeqEventKeysSet)
{
    // The index check and the null-store check are both made inside Sequence_ReplaceKeyframes, so
    // neither is repeated here.
    Sequence_ReplaceKeyframes(EventStore<Moment>(self), args[0], IndexOf(args[1]), "Sequence data is corrupted");
}
GETTER(SeqTracksGet) { ReadObjects(result, IndexOf(args[0]), ListOf(static_cast<CSequence*>(self)->tracks), self); }
SETTER(SeqTracksSet)
{
    auto* seq = static_cast<CSequence*>(self);
    std::vector<TWObjectBase*> items;
    // Nothing of the old list has been touched yet, so a refused array leaves the sequence's
    // tracks as they were.
    if (!TakeObjects(args[0], IndexOf(args[1]), kSeqKindTrack, "tracks",
                     "Entry %d in array passed to tracks property is not a track", &items))
        return;
    // Old tracks are deleted only when Sequence_OwnsChildren() says so. Otherwise they are merely
    // unlinked from the sequence.
    if (Sequence_OwnsChildren())
        for (CSequenceBaseTrack* t = seq->tracks; t;) {
            // The successor is read before the delete, since t->next is gone afterwards.
            CSequenceBaseTrack* next = t->next;
            if (!Among(items, t)) delete t;
            t = next;
        }
    // Both ends are reset before relinking, because tracks kept from the old list still carry
    // their old links. Those links are overwritten one by one below.
    seq->tracks = seq->lastTrack = nullptr;
    // Each goes to the head (its parent link untouched): reading back gives the reverse order.
    for (TWObjectBase* o : items) {
        auto* t = static_cast<CSequenceBaseTrack*>(o);
        t->prev = nullptr;
        t->next = seq->tracks;
        if (seq->tracks) seq->tracks->prev = t;
        seq->tracks = t;
        // The first track inserted ends up last, as later ones go in front of it. Writing [A, B,
        // C] gives the chain C, B, A with lastTrack at A.
        if (!seq->lastTrack) seq->lastTrack = t;
        GC_WriteBarrier(seq, t);
    }
}

// Writes to loopmode, playbackSpeedType, length and volume go through range-checking setters; the
// other plain fields take the converted value as it is.
const PropertyEntry kSequenceRows[] = {
    {"name", TextGet<CSequence, &CSequence::name>, TextSet<CSequence, &CSequence::name>},
    {"loopmode", IntGet<CSequence, &CSequence::loopmode>, SeqLoopmodeSet},
    {"playbackSpeed", FloatGet<CSequence, &CSequence::playbackSpeed>, FloatSet<CSequence, &CSequence::playbackSpeed>},
    {"playbackSpeedType", IntGet<CSequence, &CSequence::playbackSpeedType>, SeqSpeedTypeSet},
    {"length", FloatGet<CSequence, &CSequence::length>, SeqLengthSet},
    {"xorigin", FloatGet<CSequence, &CSequence::xorigin>, FloatSet<CSequence, &CSequence::xorigin>},
    {"yorigin", FloatGet<CSequence, &CSequence::yorigin>, FloatSet<CSequence, &CSequence::yorigin>},
    {"volume", FloatGet<CSequence, &CSequence::volume>, VolumeSet<CSequence>},
    {"messageEventKeyframes", SeqEventKeysGet<false>, SeqEventKeysSet<false>},
    {"momentKeyframes", SeqEventKeysGet<true>, SeqEventKeysSet<true>},
    {"tracks", SeqTracksGet, SeqTracksSet},
};

// ---- sequence instance -----------------------------------------------------------------------
using Inst = CSequenceInstance;
GETTER(InstSequenceGet)
{
    if (!NoIndex(IndexOf(args[0]))) return;
    // When the manager has no sequence for the stored index, the script gets that index as a
    // number instead of an object.
    const int32_t index = static_cast<Inst*>(self)->sequence;
    SetObjectOr(result, g_SequenceManager.GetSequence(index), index);
}
SETTER(InstSequenceSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* inst = static_cast<Inst*>(self);
    RValue* value = args[0];
    CSequence* seq = nullptr;
    // An object is accepted by its kind and a number is looked up in the manager. Each failing
    // path prints to the console and returns before inst->sequence is assigned, so the old
    // sequence stays.
    if (RValue_Kind(value) == VALUE_OBJECT) {
        if (!value->pObj) return g_ErrorConsole->Output("sequence property - invalid sequence specified\n");
        if (value->pObj->objectKind != kSeqKindSequence)
            return g_ErrorConsole->Output("sequence property - specified object is not a sequence\n");
        seq = static_cast<CSequence*>(value->pObj);
        // Only the sequence's index is kept in the instance, so later reads find the sequence
        // through the manager again.
        inst->sequence = seq->index;
    } else {
        seq = g_SequenceManager.GetSequence(RValue_ToInt32(value));
        if (!seq) return g_ErrorConsole->Output("sequence property - specified sequence does not exist\n");
        inst->sequence = seq->index;
    }
    GC_WriteBarrier(inst, seq);
    g_ErrorConsole->Output("setting sequence ID %d!!!\n", RValue_ToInt32(value));
}
SETTER(InstHeadSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* inst = static_cast<Inst*>(self);
    float x = FloatOf(args[0]);
    // Written as a negated test so that NaN goes to 0 along with negative values.
    if (!(x > 0)) x = 0;
    // The upper limit needs the sequence's length, so without a sequence only the lower limit
    // applies. With a length of 60, writing 75 gives 60 and writing -5 gives 0.
    if (CSequence* seq = g_SequenceManager.GetSequence(inst->sequence))
        if (!(x < seq->length)) x = seq->length;
    // Both positions move together, so no stretch of the sequence lies between the last head and
    // the new one after a jump.
    inst->headPosition = inst->lastHeadPosition = x;
}
SETTER(InstDirectionSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    // Only the sign counts: 2.5 gives 1 and -0.1 gives -1. For 0 neither test holds and the
    // direction stays as it was.
    const double v = RValue_ToReal(args[0]);
    if (v > 0) static_cast<Inst*>(self)->headDirection = 1;
    if (v < 0) static_cast<Inst*>(self)->headDirection = -1;
}
GETTER(InstActiveTracksGet)
{
    ReadObjects(result, IndexOf(args[0]), ListOf(static_cast<Inst*>(self)->activeTracks), self);
}
// The element kind must be tested before the cast, since instanceSlot exists only in sequence
// elements. A null element gives false, so the result of a failed lookup can be passed in
// directly.
bool PlaysInstance(const CLayerElementBase* e, const Inst* inst)
{
    return e && e->kind == LAYER_ELEMENT_SEQUENCE &&
           static_cast<const CLayerSequenceElement*>(e)->instanceSlot == inst->index;
}
// Finds the layer element that plays this instance. The remembered elementID is tried first but
// trusted only if that element still plays the instance; otherwise the layers of the room are
// searched.
GETTER(InstElementGet)
{
    if (!NoIndex(IndexOf(args[0]))) return;
    auto* inst = static_cast<Inst*>(self);
    int32_t found = -1;
    if (g_RunRoom) {
        if (inst->elementID != -1 && PlaysInstance(Layer_FindElementById(g_RunRoom, inst->elementID), inst)) {
            found = inst->elementID;
        } else if (const RoomLayers* layers = Layer_StateIfAny(g_RunRoom)) {
            // Both loops also test `found`, so the search stops at the first matching element.
            for (const CLayer* l = layers->first; l && found < 0; l = l->next)
                for (const CLayerElementBase* e = l->first; e && found < 0; e = e->next)
                    if (PlaysInstance(e, inst)) found = e->id;
        }
    }
    // Reading has a side effect: the id found is remembered for the next read, and -1 replaces an
    // outdated id. Without a running room the answer is -1 too.
    inst->elementID = found;
    RValue_SetReal(result, found);
}
// The value comes from the global event context, not from the instance, so reads through different
// instances give the same answer at a given moment. The event_data row works alike.
GETTER(InstAsyncLoadGet)
{
    (void)self;
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, g_EventContext.asyncLoad);
}
GETTER(InstEventDataGet)
{
    (void)self;
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, g_EventContext.eventData);
}

// The rows with a null setter offer reading only. Of those, elementID and activeTracks are worked
// out at the time of the read.
const PropertyEntry kInstanceRows[] = {
    {"sequence", InstSequenceGet, InstSequenceSet},
    {"headPosition", FloatGet<Inst, &Inst::headPosition>, InstHeadSet},
    {"headDirection", FloatGet<Inst, &Inst::headDirection>, InstDirectionSet},
    {"speedScale", FloatGet<Inst, &Inst::speedScale>, FloatSet<Inst, &Inst::speedScale>},
    {"volume", FloatGet<Inst, &Inst::volume>, VolumeSet<Inst>},
    {"paused", FlagGet<Inst, &Inst::paused>, nullptr},
    {"finished", FlagGet<Inst, &Inst::finished>, nullptr},
    {"activeTracks", InstActiveTracksGet, nullptr},
    {"elementID", InstElementGet, nullptr},
    {"async_load", InstAsyncLoadGet, nullptr},
    {"event_data", InstEventDataGet, nullptr},
};

// ---- evaluation node ---------------------------------------------------------------------------
using Node = TrackEvalNode;
using Values = TrackEvalValues;

void Rebuild(Node* n)
{
    Values& v = n->values;
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Sequence_ComposeNodeMatrix multiplies into the matrix it is given, so it has to start from
    // identity here. Without the reset each property write would add its transform on top of the
    // previous one.
    std::memcpy(v.matrix, kIdentity, sizeof kIdentity);
    Sequence_ComposeNodeMatrix(v.matrix, v.posx, v.posy, v.scalex, v.scaley, v.rotation, v.xorigin, v.yorigin);
}
template <float Values::*M, uint8_t Flag>
GETTER(NodeFloatGet)
{
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, static_cast<Node*>(self)->values.*M);
}
// Transform rows rebuild the matrix; origins and image rows also set their flag bit.
template <float Values::*M, uint8_t Flag, bool Transform>
SETTER(NodeFloatSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* n = static_cast<Node*>(self);
    n->values.*M = FloatOf(args[0]);
    // Rows without a flag bit pass 0, which changes nothing, so they can share this function.
    n->values.flags |= Flag;
    // The matrix is built anew from the single values, so a matrix written earlier through the
    // matrix row is replaced as soon as a transform value is set.
    if (Transform) Rebuild(n);
}
// A node without a track has kind 0. The rows below use the kind to decide which part of the
// node's variant data may be read.
int32_t NodeKind(const Node* n) { return n->track ? n->track->type : 0; }

GETTER(NodeMatrixGet)
{
    const int32_t index = IndexOf(args[0]);
    const float* m = static_cast<Node*>(self)->values.matrix;
    if (HasIndex(index)) {
        if (index < 0 || index > 15)
            return (void)Code_RuntimeError("trying to access index %d from an array with 16 elements", index);
        return RValue_SetReal(result, m[index]);
    }
    // Scripts get a copy of the 16 numbers, so changing the returned array leaves the node alone
    // until the array is assigned back.
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, self);
    if (!array || !array->Resize(16)) return;
    for (int i = 0; i < 16; ++i) RValue_SetReal(&array->elements[i], m[i]);
}
SETTER(NodeMatrixSet)
{
    auto* n = static_cast<Node*>(self);
    const int32_t index = IndexOf(args[1]);
    if (HasIndex(index)) {
        if (index < 0 || index > 15)
            return (void)Code_RuntimeError("Trying to access index %d from an array with 16 elements", index);
        n->values.matrix[index] = FloatOf(args[0]);
    } else {
        RValue* value = args[0];
        if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray || !value->pArray->elements ||
            value->pArray->length != 16)
            return (void)Code_RuntimeError("Invalid array passed to matrix property");
        // All 16 entries are converted into a local array first, so the node's matrix is not left
        // half written if a conversion does not complete.
        float m[16];
        for (int i = 0; i < 16; ++i) m[i] = FloatOf(&value->pArray->elements[i]);
        std::memcpy(n->values.matrix, m, sizeof m);
    }
    // Both an indexed and a whole write mark bits 8, 14 and 15, together 0xC100. The single values
    // such as posx and rotation are not updated from the matrix.
    n->values.setMask |= (1u << 8) | (1u << 14) | (1u << 15);
}
// Colours are stored red, green, blue, alpha; whole reads and writes use alpha, red, green, blue.
template <bool Add>
float* NodeColour(TWObjectBase* self)
{
    Values& v = static_cast<Node*>(self)->values;
    return Add ? v.coloradd : v.colormultiply;
}
template <bool Add>
GETTER(NodeColourGet)
{
    const float* c = NodeColour<Add>(self);
    const int32_t index = IndexOf(args[0]);
    // An index follows the stored order and so differs from a position in the whole array. With
    // red 0.1, green 0.2, blue 0.3 and alpha 1 stored, index 0 gives 0.1, while the whole array is
    // 1, 0.1, 0.2, 0.3.
    if (HasIndex(index)) {
        if (index < 0 || index > 3)
            return (void)Code_RuntimeError("trying to access index %d from an array with 4 elements", index);
        return RValue_SetReal(result, c[index]);
    }
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, self);
    if (!array || !array->Resize(4)) return;
    const float argb[4] = {c[3], c[0], c[1], c[2]};
    for (int i = 0; i < 4; ++i) RValue_SetReal(&array->elements[i], argb[i]);
}
template <bool Add>
SETTER(NodeColourSet)
{
    auto* n = static_cast<Node*>(self);
    float* c = NodeColour<Add>(self);
    const int32_t index = IndexOf(args[1]);
    if (HasIndex(index)) {
        if (index < 0 || index > 3)
            return (void)Code_RuntimeError("Trying to access index %d from an array with 4 elements", index);
        c[index] = FloatOf(args[0]);
        return;
    }
    RValue* value = args[0];
    if (RValue_Kind(value) == VALUE_ARRAY) {
        if (!value->pArray || !value->pArray->elements || value->pArray->length != 4)
            return (void)Code_RuntimeError(Add ? "Invalid array passed to colorAdd property"
                                               : "Invalid array passed to colorMultiply property");
        // The entries arrive alpha first and are converted before any of the four is stored. The
        // next assignments then move them to the stored red-first order.
        float argb[4];
        for (int i = 0; i < 4; ++i) argb[i] = FloatOf(&value->pArray->elements[i]);
        c[3] = argb[0], c[0] = argb[1], c[1] = argb[2], c[2] = argb[3];
    } else {
        // A plain number is a packed colour with red in the lowest byte and alpha in the highest.
        // 0x400000FF gives red 1, green 0, blue 0 and alpha 64/255, about 0.251.
        const uint32_t w = static_cast<uint32_t>(RValue_ToInt32(value));
        for (int i = 0; i < 4; ++i) c[i] = static_cast<float>(static_cast<double>((w >> (8 * i)) & 255u) / 255.0);
    }
    // Bit 9 stands for the added colour and bit 10 for the multiplied one.
    n->values.setMask |= 1u << (Add ? 9 : 10);
}
// Rows of one track kind: the value for a node of that kind, the default otherwise.
template <int32_t Kind>
GETTER(NodeIntsAGet)
{
    if (!NoIndex(IndexOf(args[0]))) return;
    auto* n = static_cast<Node*>(self);
    RValue_SetReal(result, NodeKind(n) == Kind ? n->values.variant.ints.a : (Kind == kTrackInstance ? -4 : -1));
}
template <int32_t Kind>
GETTER(NodeIntsBGet)
{
    if (!NoIndex(IndexOf(args[0]))) return;
    auto* n = static_cast<Node*>(self);
    RValue_SetReal(result, NodeKind(n) == Kind ? n->values.variant.ints.b : -1);
}
GETTER(NodeNestedGet)
{
    if (!NoIndex(IndexOf(args[0]))) return;
    auto* n = static_cast<Node*>(self);
    // A node of another kind and a sequence node with no nested sequence both read as -1.
    SetObjectOr(result, NodeKind(n) == kTrackSequence ? n->values.nestedSequence : nullptr, -1);
}
// Fields 0 and 1 lie in the variant data and are valid for text tracks only, which is why both
// callers test the kind first. Fields 2 to 4 are ordinary members of the node's values.
template <int Field>
float* TextField(Node* n)
{
    Values& v = n->values;
    switch (Field) {
        case 0: return &v.variant.frameSize.x;
        case 1: return &v.variant.frameSize.y;
        case 2: return &v.characterSpacing;
        case 3: return &v.lineSpacing;
        default: return &v.paragraphSpacing;
    }
}
template <int Field>
GETTER(NodeTextGet)
{
    if (!NoIndex(IndexOf(args[0]))) return;
    auto* n = static_cast<Node*>(self);
    RValue_SetReal(result, NodeKind(n) == kTrackText ? *TextField<Field>(n) : -1.0);
}
template <int Field, int ParamKind>
SETTER(NodeTextSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* n = static_cast<Node*>(self);
    // Writing to a node of another kind is ignored without a message. For the frame size it would
    // otherwise overwrite the variant data that belongs to that kind.
    if (NodeKind(n) != kTrackText) return;
    *TextField<Field>(n) = FloatOf(args[0]);
    // frameSizeX and frameSizeY share bit 20, so setting one of them marks the pair. The three
    // spacings have the bits 21, 22 and 23.
    n->values.setMask |= 1u << ParamKind;
}
GETTER(NodeTrackGet)
{
    if (NoIndex(IndexOf(args[0]))) SetObjectOr(result, static_cast<Node*>(self)->track, -1);
}
GETTER(NodeParentGet)
{
    if (NoIndex(IndexOf(args[0]))) SetObjectOr(result, static_cast<Node*>(self)->parent, -1);
}
GETTER(NodeChildrenGet)
{
    ReadObjects(result, IndexOf(args[0]), ListOf(static_cast<Node*>(self)->firstChild), self);
}

// The British and American colour spellings lead to the same functions. The second argument of
// NodeFloatSet is the bit to set in values.flags, and the last one says whether the matrix is
// rebuilt.
const PropertyEntry kNodeRows[] = {
    {"posx", NodeFloatGet<&Values::posx, 0>, NodeFloatSet<&Values::posx, 0, true>},
    {"posy", NodeFloatGet<&Values::posy, 0>, NodeFloatSet<&Values::posy, 0, true>},
    {"rotation", NodeFloatGet<&Values::rotation, 0>, NodeFloatSet<&Values::rotation, 0, true>},
    {"scalex", NodeFloatGet<&Values::scalex, 0>, NodeFloatSet<&Values::scalex, 0, true>},
    {"scaley", NodeFloatGet<&Values::scaley, 0>, NodeFloatSet<&Values::scaley, 0, true>},
    {"xorigin", NodeFloatGet<&Values::xorigin, 0>, NodeFloatSet<&Values::xorigin, 1, true>},
    {"yorigin", NodeFloatGet<&Values::yorigin, 0>, NodeFloatSet<&Values::yorigin, 2, true>},
    {"gain", NodeFloatGet<&Values::gain, 0>, NodeFloatSet<&Values::gain, 0, false>},
    {"pitch", NodeFloatGet<&Values::pitch, 0>, NodeFloatSet<&Values::pitch, 0, false>},
    {"falloff", NodeFloatGet<&Values::falloff, 0>, NodeFloatSet<&Values::falloff, 0, false>},
    {"imageindex", NodeFloatGet<&Values::imageindex, 0>, NodeFloatSet<&Values::imageindex, 8, false>},
    {"imagespeed", NodeFloatGet<&Values::imagespeed, 0>, NodeFloatSet<&Values::imagespeed, 4, false>},
    {"matrix", NodeMatrixGet, NodeMatrixSet},
    {"colormultiply", NodeColourGet<false>, NodeColourSet<false>},
    {"colourmultiply", NodeColourGet<false>, NodeColourSet<false>},
    {"coloradd", NodeColourGet<true>, NodeColourSet<true>},
    {"colouradd", NodeColourGet<true>, NodeColourSet<true>},
    {"spriteIndex", NodeIntsAGet<kTrackGraphic>, nullptr},
    {"emitterIndex", NodeIntsAGet<kTrackAudio>, nullptr},
    {"soundIndex", NodeIntsBGet<kTrackAudio>, nullptr},
    {"instanceID", NodeIntsAGet<kTrackInstance>, nullptr},
    {"sequenceID", NodeIntsAGet<kTrackSequence>, nullptr},
    {"sequence", NodeNestedGet, nullptr},
    {"frameSizeX", NodeTextGet<0>, NodeTextSet<0, 20>},
    {"frameSizeY", NodeTextGet<1>, NodeTextSet<1, 20>},
    {"characterSpacing", NodeTextGet<2>, NodeTextSet<2, 21>},
    {"lineSpacing", NodeTextGet<3>, NodeTextSet<3, 22>},
    {"paragraphSpacing", NodeTextGet<4>, NodeTextSet<4, 23>},
    {"track", NodeTrackGet, nullptr},
    {"parent", NodeParentGet, nullptr},
    {"activeTracks", NodeChildrenGet, nullptr},
};

// ---- tracks ------------------------------------------------------------------------------------
using Track = CSequenceBaseTrack;
GETTER(TrackTypeGet)
{
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, static_cast<Track*>(self)->type);
}
// TextSet is not enough for this row because the track's subtype depends on its name.
SETTER(TrackNameSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* t = static_cast<Track*>(self);
    char* text = TextOf(args[0]);
    MemoryManager::Free(t->name);
    t->name = text;
    // Must follow the assignment, since it works from the name now stored in the track.
    t->UpdateSubTypeFromName();
}
GETTER(TrackTraitsGet)
{
    if (NoIndex(IndexOf(args[0]))) SetInt32(result, static_cast<Track*>(self)->traits);
}
GETTER(TrackTracksGet) { ReadObjects(result, IndexOf(args[0]), ListOf(static_cast<Track*>(self)->tracks), self); }
SETTER(TrackTracksSet)
{
    auto* track = static_cast<Track*>(self);
    std::vector<TWObjectBase*> items;
    if (!TakeObjects(args[0], IndexOf(args[1]), kSeqKindTrack, "tracks",
                     "Entry %d in array passed to tracks property is not a track", &items))
        return;
    // As with a sequence's tracks, old children missing from the new list are deleted only under
    // Sequence_OwnsChildren(), and only after the array was accepted.
    if (Sequence_OwnsChildren())
        for (Track* t = track->tracks; t;) {
            Track* next = t->next;
            if (!Among(items, t)) delete t;
            t = next;
        }
    track->tracks = track->lastChildTrack = nullptr;
    // Linked from the last element to the first: reading back gives the array's order.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        auto* t = static_cast<Track*>(*it);
        t->prev = nullptr;
        t->next = track->tracks;
        if (track->tracks) track->tracks->prev = t;
        track->tracks = t;
        // The walk starts at the array's end, so the first track inserted is the final one.
        // Writing [A, B, C] gives the chain A, B, C with lastChildTrack at C.
        if (!track->lastChildTrack) track->lastChildTrack = t;
        // Unlike the sequence's setter, this one also points each child back at its new parent.
        t->parentTrack = track;
        GC_WriteBarrier(track, t);
    }
}
// The tag states the opposite of the property: a track is visible (tag 1) or enabled (tag 2) when
// the tag is absent, so a found tag reads as 0.
template <int32_t TagKind>
GETTER(TrackTagGet)
{
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, static_cast<Track*>(self)->FindTag(TagKind) ? 0 : 1);
}
template <int32_t TagKind>
SETTER(TrackTagSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* t = static_cast<Track*>(self);
    const bool v = RValue_ToBool(args[0]);
    // The right side is the property's present value. Returning when it equals the new one avoids
    // adding a second tag or removing one that is not there.
    if (v == (t->FindTag(TagKind) == nullptr)) return;
    if (v)
        t->RemoveTag(TagKind);
    else if (TagKind == 1)
        t->SetTag(new TagInvisible());
    else
        t->SetTag(new TagDisable());
}
GETTER(TrackLinkedGet)
{
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, static_cast<Track*>(self)->GetLinkedTrack() ? 1 : 0);
}
GETTER(TrackLinkedTrackGet)
{
    if (NoIndex(IndexOf(args[0]))) SetObjectOr(result, static_cast<Track*>(self)->GetLinkedTrack(), -1);
}
// A linked track shows the keyframes of the track at the end of its link chain. Writing keyframes
// through it therefore changes that track's store, which other tracks linked to it read as well.
IKeyframeStore* EffectiveStore(Track* t)
{
    if (t->GetLinkedTrack()) return t->LinkChainEnd()->GetKeyframeStore();
    return t->GetKeyframeStore();
}
GETTER(TrackKeyframesGet)
{
    IKeyframeStore* store = EffectiveStore(static_cast<Track*>(self));
    // Without a store the answer is -1 even when an index was given. Otherwise an index is allowed
    // and picks one keyframe, unlike the sequence's own keyframe rows.
    if (!store) return RValue_SetReal(result, -1);
    Sequence_ReadKeyframes(store, result, IndexOf(args[0]), self);
}
SETTER(TrackKeyframesSet)
{
    Sequence_ReplaceKeyframes(EffectiveStore(static_cast<Track*>(self)), args[0], IndexOf(args[1]),
                              "Track data is corrupted");
}
GETTER(TrackInterpolationGet)
{
    // The cast holds because this row appears only in kParameterTrackRows, which Track_Properties
    // hands out for real and colour tracks.
    if (NoIndex(IndexOf(args[0]))) RValue_SetReal(result, static_cast<CSequenceParameterTrack*>(self)->interpolation);
}
SETTER(TrackInterpolationSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    const int32_t v = RValue_ToInt32(args[0]);
    // Only 0 and 1 are taken; any other value is printed to the console and the old setting stays.
    if (v == 0 || v == 1) {
        static_cast<CSequenceParameterTrack*>(self)->interpolation = v;
        return;
    }
    g_ErrorConsole->Output("Trying to set interpolation property of track to out-of-bounds value %f\n",
                           RValue_ToReal(args[0]));
}
template <bool Subject>
GETTER(ClipPartGet)
{
    if (!NoIndex(IndexOf(args[0]))) return;
    auto* clip = static_cast<CSequenceClipMaskTrack*>(self);
    SetObjectOr(result, Subject ? clip->subject : clip->mask, -1);
}
template <bool Subject>
SETTER(ClipPartSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* clip = static_cast<CSequenceClipMaskTrack*>(self);
    RValue* value = args[0];
    const int32_t wanted = Subject ? kTrackClipMaskSubject : kTrackClipMaskMask;
    // IsKind has to come first, as `type` can be read only once the object is known to be a track.
    // A track of the wrong type is refused too, so a subject cannot be set as the mask or the
    // other way round.
    if (!IsKind(value, kSeqKindTrack) || static_cast<Track*>(value->pObj)->type != wanted)
        return (void)Code_RuntimeError(Subject ? "Attempting to set subject track to an invalid value"
                                               : "Attempting to set mask track to an invalid value");
    (Subject ? clip->subject : clip->mask) = static_cast<Track*>(value->pObj);
    GC_WriteBarrier(clip, value->pObj);
}

// The rows common to all tracks, kept in a macro so the special track tables can add their own
// after them. A row added here shows up in all three tables.
#define TRACK_ROWS                                                                        \
    {"type", TrackTypeGet, nullptr}, {"name", TextGet<Track, &Track::name>, TrackNameSet}, \
        {"subType", IntGet<Track, &Track::subType>, nullptr},                            \
        {"traits", TrackTraitsGet, IntSet<Track, &Track::traits>},                       \
        {"tracks", TrackTracksGet, TrackTracksSet}, {"visible", TrackTagGet<1>, TrackTagSet<1>}, \
        {"enabled", TrackTagGet<2>, TrackTagSet<2>}, {"linked", TrackLinkedGet, nullptr},  \
        {"linkedTrack", TrackLinkedTrackGet, nullptr}, {"keyframes", TrackKeyframesGet, TrackKeyframesSet}

const PropertyEntry kTrackRows[] = {TRACK_ROWS};
const PropertyEntry kParameterTrackRows[] = {TRACK_ROWS, {"interpolation", TrackInterpolationGet, TrackInterpolationSet}};
const PropertyEntry kClipMaskRows[] = {TRACK_ROWS, {"mask", ClipPartGet<false>, ClipPartSet<false>},
                                       {"subject", ClipPartGet<true>, ClipPartSet<true>}};

// ---- keyframes -------------------------------------------------------------------------------
using Frame = CKeyframeBase;
SETTER(FrameFrameSet)
{
    // Goes through the keyframe's own method instead of a plain field store, as do length and
    // stretch below. Reads take the fields directly.
    if (NoIndex(IndexOf(args[1]))) static_cast<Frame*>(self)->SetFrame(FloatOf(args[0]));
}
SETTER(FrameLengthSet)
{
    if (NoIndex(IndexOf(args[1]))) static_cast<Frame*>(self)->SetLength(FloatOf(args[0]));
}
SETTER(FrameStretchSet)
{
    if (NoIndex(IndexOf(args[1]))) static_cast<Frame*>(self)->SetStretch(RValue_ToBool(args[0]));
}
GETTER(FrameChannelsGet)
{
    auto* kf = static_cast<Frame*>(self);
    std::vector<TWObjectBase*> keys;
    // Walks the whole capacity and skips empty places, so the list holds just the keys that exist.
    for (int32_t i = 0; i < kf->ChannelCapacity(); ++i)
        if (CTrackKeyBase* k = kf->ChannelKeyAt(i)) keys.push_back(k);
    const int32_t index = IndexOf(args[0]);
    // Only a whole read is sorted. An index counts the existing keys in map order and is not a
    // channel number: if they are stored as channels 2, 0, 1, index 0 gives the key of channel 2,
    // while the array reads 0, 1, 2.
    if (!HasIndex(index)) {
        // Adjacent exchanges: ascending channel numbers, equal ones in map order.
        for (size_t pass = 0; pass + 1 < keys.size(); ++pass)
            for (size_t i = 0; i + 1 < keys.size() - pass; ++i)
                if (static_cast<CTrackKeyBase*>(keys[i])->channel > static_cast<CTrackKeyBase*>(keys[i + 1])->channel)
                    std::swap(keys[i], keys[i + 1]);
    }
    ReadObjects(result, index, keys, self);
}
SETTER(FrameChannelsSet)
{
    auto* kf = static_cast<Frame*>(self);
    std::vector<TWObjectBase*> items;
    const char* entryError = "Entry %d in array passed to channels property is not an keyframe channel";
    if (!TakeObjects(args[0], IndexOf(args[1]), kSeqKindKey, "channels", entryError, &items)) return;
    // A key of another class would be read as the keyframe's own: refused like a non-key.
    std::vector<CTrackKeyBase*> keys;
    // All keys are checked before ReplaceChannels is called, so one refused key leaves the
    // keyframe's channels unchanged. An empty array passes and is handed on with a count of 0.
    for (size_t i = 0; i < items.size(); ++i) {
        auto* k = static_cast<CTrackKeyBase*>(items[i]);
        if (!kf->AcceptsKey(k)) return (void)Code_RuntimeError(entryError, static_cast<int>(i));
        keys.push_back(k);
    }
    kf->ReplaceChannels(keys.data(), static_cast<int32_t>(keys.size()));
}

const PropertyEntry kKeyframeRows[] = {
    {"frame", FloatGet<Frame, &Frame::frame>, FrameFrameSet},
    {"length", FloatGet<Frame, &Frame::length>, FrameLengthSet},
    {"stretch", FlagGet<Frame, &Frame::stretch>, FrameStretchSet},
    {"disabled", FlagGet<Frame, &Frame::disabled>, FlagSet<Frame, &Frame::disabled>},
    {"channels", FrameChannelsGet, FrameChannelsSet},
};

// ---- key data ----------------------------------------------------------------------------------
using Key = CTrackKeyBase;
// Present in each key table below, since the channel number belongs to the base class of all keys.
#define CHANNEL_ROW {"channel", IntGet<Key, &Key::channel>, IntSet<Key, &Key::channel>}
// Builds a row for an integer field that needs no checks, so the class and member are named once
// for both the getter and the setter.
template <typename T, int32_t T::*M>
constexpr PropertyEntry IntRow(const char* name)
{
    return {name, IntGet<T, M>, IntSet<T, M>};
}

// Called after a plain value or colour is set, so that a key does not keep a curve beside it. An
// index of -1 with no embedded curve means the key has none.
void DropCurve(CCurveKeyBase* k)
{
    k->curve = -1;
    k->curveEmbedded = 0;
    k->embeddedCurve = nullptr;
}
GETTER(KeyCurveGet)
{
    if (!NoIndex(IndexOf(args[0]))) return;
    auto* k = static_cast<CCurveKeyBase*>(self);
    // An embedded curve takes precedence. The manager is asked only when the flag or the pointer
    // is missing, and the result is -1 if it has no curve for the index.
    CAnimCurve* c = k->curveEmbedded && k->embeddedCurve ? k->embeddedCurve : g_AnimCurveManager.GetCurve(k->curve);
    SetObjectOr(result, c, -1);
}
SETTER(KeyCurveSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* k = static_cast<CCurveKeyBase*>(self);
    RValue* value = args[0];
    CAnimCurve* c = nullptr;
    if (IsKind(value, kSeqKindCurve)) {
        c = static_cast<CAnimCurve*>(value->pObj);
        k->curve = c->index;
        // A curve outside the manager is held by the key itself.
        k->curveEmbedded = c->index == -1 ? 1 : 0;
        k->embeddedCurve = c->index == -1 ? c : nullptr;
    } else {
        // Whatever is not a curve object is converted to a number and looked up. An unknown index
        // raises the error before the key is changed.
        c = g_AnimCurveManager.GetCurve(RValue_ToInt32(value));
        if (!c) return (void)Code_RuntimeError("Invalid curve passed to curve property of keyframe channel");
        k->curve = c->index;
        k->curveEmbedded = 0;
        k->embeddedCurve = nullptr;
    }
    GC_WriteBarrier(k, c);
}
SETTER(RealValueSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* k = static_cast<CRealTrackKey*>(self);
    k->value = FloatOf(args[0]);
    DropCurve(k);
}
GETTER(KeyColourGet)
{
    const uint32_t c = static_cast<CColorTrackKey*>(self)->colour;
    // The stored colour has red in the lowest byte and alpha in the highest, while scripts see
    // alpha, red, green, blue. 0x80FF0000 reads as 0.502, 0, 0, 1. An index uses this alpha-first
    // order too, unlike in the node colour rows.
    const double argb[4] = {((c >> 24) & 255u) / 255.0, (c & 255u) / 255.0, ((c >> 8) & 255u) / 255.0,
                            ((c >> 16) & 255u) / 255.0};
    const int32_t index = IndexOf(args[0]);
    if (HasIndex(index)) {
        if (index < 0 || index > 3)
            return (void)Code_RuntimeError("trying to access index %d from an array with 4 elements", index);
        return RValue_SetReal(result, argb[index]);
    }
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, self);
    if (!array || !array->Resize(4)) return;
    for (int i = 0; i < 4; ++i) RValue_SetReal(&array->elements[i], argb[i]);
}
SETTER(KeyColourSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* k = static_cast<CColorTrackKey*>(self);
    RValue* value = args[0];
    if (RValue_Kind(value) == VALUE_ARRAY) {
        if (!value->pArray || !value->pArray->elements || value->pArray->length != 4)
            return (void)Code_RuntimeError("Invalid array passed to color property");
        uint32_t byte[4];
        for (int i = 0; i < 4; ++i) {
            const double v = RValue_ToReal(&value->pArray->elements[i]) * 255.0;
            // Truncated toward zero, low 8 bits; out-of-range values wrap as an integer would.
            byte[i] = static_cast<uint32_t>(Num_TruncI64(v)) & 255u;
        }
        // The reverse of the order in KeyColourGet. The array 1, 0.5, 0, 0 gives the bytes 255,
        // 127, 0, 0 (127.5 is cut to 127) and so the colour 0xFF00007F.
        k->colour = byte[1] | (byte[2] << 8) | (byte[3] << 16) | (byte[0] << 24);
    } else {
        // A plain number is taken as the packed colour itself, with no scaling.
        k->colour = static_cast<uint32_t>(RValue_ToInt32(value));
    }
    DropCurve(k);
}
GETTER(MessageEventsGet)
{
    auto* k = static_cast<CMessageEventKey*>(self);
    const int32_t index = IndexOf(args[0]);
    if (HasIndex(index)) {
        // The limit is the key's own eventCount, so a key without events refuses every index but
        // still reads as an empty array when none is given.
        if (index < 0 || index >= k->eventCount)
            return (void)Code_RuntimeError("Trying to access entry %d in an array with %d elements", index,
                                           k->eventCount);
        return SetText(result, k->events[index]);
    }
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, self);
    if (!array || !array->Resize(k->eventCount)) return;
    for (int32_t i = 0; i < k->eventCount; ++i) SetText(&array->elements[i], k->events[i]);
}
SETTER(MessageEventsSet)
{
    auto* k = static_cast<CMessageEventKey*>(self);
    if (HasIndex(IndexOf(args[1])))
        return (void)Code_RuntimeError("Can't currently set an individual element of the events property");
    RValue* value = args[0];
    if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return;
    const RefDynamicArrayOfRValue* a = value->pArray;
    if (a->length >= 1 && !a->elements) return (void)Code_RuntimeError("Invalid array passed to events property");
    // Every entry is checked before memory is taken, so a wrong entry needs no clean-up and the
    // key keeps its events.
    for (int32_t i = 0; i < a->length; ++i)
        if (RValue_Kind(&a->elements[i]) != VALUE_STRING || !a->elements[i].pRefString)
            return (void)Code_RuntimeError("Entry %d in array passed to events property is not a string", i);
    char** texts = nullptr;
    if (a->length > 0) {
        // The new texts are complete before the old ones are freed below, and a failed allocation
        // returns with the key untouched. An empty array skips this step and leaves a null list
        // with a count of 0.
        texts = static_cast<char**>(
            MemoryManager::Alloc(static_cast<int>(sizeof(char*)) * a->length, __FILE__, __LINE__, true));
        if (!texts) return;
        for (int32_t i = 0; i < a->length; ++i) texts[i] = TextOf(&a->elements[i]);
    }
    // The key owns both the single texts and the list that holds them, so the texts have to go
    // first, while the list can still be read.
    for (int32_t i = 0; i < k->eventCount; ++i) MemoryManager::Free(k->events[i]);
    MemoryManager::Free(k->events);
    k->events = texts;
    k->eventCount = a->length;
}
GETTER(KeySequenceGet)
{
    if (NoIndex(IndexOf(args[0])))
        SetObjectOr(result, g_SequenceManager.GetSequence(static_cast<CSequenceTrackKey*>(self)->sequence), -1);
}
SETTER(KeySequenceSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* k = static_cast<CSequenceTrackKey*>(self);
    RValue* value = args[0];
    CSequence* seq = nullptr;
    if (IsKind(value, kSeqKindSequence)) {
        seq = static_cast<CSequence*>(value->pObj);
        k->sequence = seq->index;
    } else {
        // An object that is not a sequence is refused outright and never converted to a number, so
        // it cannot select a sequence by accident.
        seq = RValue_Kind(value) == VALUE_OBJECT ? nullptr : g_SequenceManager.GetSequence(RValue_ToInt32(value));
        if (!seq) return (void)Code_RuntimeError("Invalid sequence passed to sequence property of keyframe channel");
        k->sequence = seq->index;
    }
    GC_WriteBarrier(k, seq);
}
// Both alignments share one integer: the horizontal one in the low 8 bits, the vertical one above
// them. Vertical 1 with horizontal 2 is stored as 258; 258 >> 8 gives 1 and 258 & 255 gives 2.
GETTER(TextAlignVGet)
{
    if (NoIndex(IndexOf(args[0]))) SetInt32(result, static_cast<CTextTrackKey*>(self)->alignment >> 8);
}
SETTER(TextAlignVSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* k = static_cast<CTextTrackKey*>(self);
    const uint32_t v = static_cast<uint32_t>(RValue_ToInt32(args[0])) & 255u;
    // Keeps only the low byte of the old value, so the horizontal alignment survives and
    // everything above it is replaced by the new byte.
    k->alignment = static_cast<int32_t>((static_cast<uint32_t>(k->alignment) & 255u) | (v << 8));
}
GETTER(TextAlignHGet)
{
    if (NoIndex(IndexOf(args[0]))) SetInt32(result, static_cast<CTextTrackKey*>(self)->alignment & 255);
}
SETTER(TextAlignHSet)
{
    if (!NoIndex(IndexOf(args[1]))) return;
    auto* k = static_cast<CTextTrackKey*>(self);
    const uint32_t v = static_cast<uint32_t>(RValue_ToInt32(args[0])) & 255u;
    // Replaces the low byte alone; the vertical alignment and any higher bits stay as they are.
    k->alignment = static_cast<int32_t>((static_cast<uint32_t>(k->alignment) & ~255u) | v);
}

const PropertyEntry kBaseKeyRows[] = {CHANNEL_ROW};
const PropertyEntry kAudioKeyRows[] = {CHANNEL_ROW, IntRow<CAudioTrackKey, &CAudioTrackKey::soundIndex>("soundIndex"),
                                       IntRow<CAudioTrackKey, &CAudioTrackKey::emitterIndex>("emitterIndex"),
                                       IntRow<CAudioTrackKey, &CAudioTrackKey::playbackMode>("playbackMode")};
const PropertyEntry kBoolKeyRows[] = {
    CHANNEL_ROW, {"value", FlagGet<CBoolTrackKey, &CBoolTrackKey::value>, FlagSet<CBoolTrackKey, &CBoolTrackKey::value>}};
const PropertyEntry kColourKeyRows[] = {CHANNEL_ROW,
                                        {"color", KeyColourGet, KeyColourSet},
                                        {"colour", KeyColourGet, KeyColourSet},
                                        {"curve", KeyCurveGet, KeyCurveSet}};
const PropertyEntry kGraphicKeyRows[] = {CHANNEL_ROW,
                                         IntRow<CGraphicTrackKey, &CGraphicTrackKey::spriteIndex>("spriteIndex")};
const PropertyEntry kInstanceKeyRows[] = {CHANNEL_ROW,
                                          IntRow<CInstanceTrackKey, &CInstanceTrackKey::objectIndex>("objectIndex")};
const PropertyEntry kMessageKeyRows[] = {CHANNEL_ROW, {"events", MessageEventsGet, MessageEventsSet}};
const PropertyEntry kRealKeyRows[] = {CHANNEL_ROW,
                                      {"value", FloatGet<CRealTrackKey, &CRealTrackKey::value>, RealValueSet},
                                      {"curve", KeyCurveGet, KeyCurveSet}};
const PropertyEntry kSequenceKeyRows[] = {CHANNEL_ROW, {"sequence", KeySequenceGet, KeySequenceSet}};
const PropertyEntry kSpriteFramesKeyRows[] = {
    CHANNEL_ROW, IntRow<CSpriteFramesTrackKey, &CSpriteFramesTrackKey::imageIndex>("imageIndex")};
const PropertyEntry kStringKeyRows[] = {
    CHANNEL_ROW,
    {"value", TextGet<CStringTrackKey, &CStringTrackKey::value>, TextSet<CStringTrackKey, &CStringTrackKey::value>}};
const PropertyEntry kTextKeyRows[] = {
    CHANNEL_ROW,
    {"text", TextGet<CTextTrackKey, &CTextTrackKey::text>, TextSet<CTextTrackKey, &CTextTrackKey::text>},
    {"wrap", FlagGet<CTextTrackKey, &CTextTrackKey::wrap>, FlagSet<CTextTrackKey, &CTextTrackKey::wrap>},
    {"alignmentV", TextAlignVGet, TextAlignVSet},
    {"alignmentH", TextAlignHGet, TextAlignHSet},
    IntRow<CTextTrackKey, &CTextTrackKey::fontIndex>("fontIndex")};

// The table's length is deduced from the array type, so the count stays right when rows are added
// or removed.
template <size_t N>
const PropertyEntry* Rows(const PropertyEntry (&table)[N], int* count)
{
    *count = static_cast<int>(N);
    return table;
}

}  // namespace

const PropertyEntry* Sequence_Properties(int* count) { return Rows(kSequenceRows, count); }
const PropertyEntry* SequenceInstance_Properties(int* count) { return Rows(kInstanceRows, count); }
const PropertyEntry* SequenceEvalNode_Properties(int* count) { return Rows(kNodeRows, count); }
const PropertyEntry* Keyframe_Properties(int* count) { return Rows(kKeyframeRows, count); }

// trackType must be the type of the track the rows will be used on, because the interpolation,
// mask and subject rows cast to the matching track class without a check.
const PropertyEntry* Track_Properties(int32_t trackType, int* count)
{
    switch (trackType) {
        case kTrackReal:
        case kTrackColour: return Rows(kParameterTrackRows, count);
        case kTrackClipMask: return Rows(kClipMaskRows, count);
        default: return Rows(kTrackRows, count);
    }
}

// The key class must match the key, as the row functions cast to it unchecked. The base class, or
// a value outside the listed ones, falls through to the table that has only the channel row.
const PropertyEntry* KeyData_Properties(SequenceKeyClass keyClass, int* count)
{
    switch (keyClass) {
        case SequenceKeyClass::Audio: return Rows(kAudioKeyRows, count);
        case SequenceKeyClass::Bool: return Rows(kBoolKeyRows, count);
        case SequenceKeyClass::Colour: return Rows(kColourKeyRows, count);
        case SequenceKeyClass::Graphic: return Rows(kGraphicKeyRows, count);
        case SequenceKeyClass::Instance: return Rows(kInstanceKeyRows, count);
        case SequenceKeyClass::Message: return Rows(kMessageKeyRows, count);
        case SequenceKeyClass::Real: return Rows(kRealKeyRows, count);
        case SequenceKeyClass::Sequence: return Rows(kSequenceKeyRows, count);
        case SequenceKeyClass::SpriteFrames: return Rows(kSpriteFramesKeyRows, count);
        case SequenceKeyClass::String: return Rows(kStringKeyRows, count);
        case SequenceKeyClass::Text: return Rows(kTextKeyRows, count);
        case SequenceKeyClass::Base: break;
    }
    return Rows(kBaseKeyRows, count);
}

// The store must not be null; both getters that call this answer -1 themselves in that case.
void Sequence_ReadKeyframes(IKeyframeStore* store, RValue* result, int32_t index, TWObjectBase* holder)
{
    std::vector<TWObjectBase*> items;
    const int32_t n = store->GetKeyframeCount();
    items.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) items.push_back(store->KeyframeObject(i));
    ReadObjects(result, index, items, holder);
}

void Sequence_ReplaceKeyframes(IKeyframeStore* store, RValue* value, int32_t index, const char* missing)
{
    if (HasIndex(index))
        return (void)Code_RuntimeError("Can't currently set an individual element of the keyframes property");
    // The caller's text is passed as an argument and not as the format, so percent signs in it
    // would be printed as they are.
    if (!store) return (void)Code_RuntimeError("%s", missing);
    if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return;
    const RefDynamicArrayOfRValue* a = value->pArray;
    // A value that is not an array, or an array with a length but no storage, is ignored without a
    // report. An empty array goes on and hands the store an empty list.
    if (a->length > 0 && !a->elements) return;
    std::vector<CSequenceBaseClass*> items;
    for (int32_t i = 0; i < a->length; ++i) {
        if (!IsKind(&a->elements[i], kSeqKindKeyframe))
            return (void)Code_RuntimeError("Invalid value found in keyframe array passed to keyframes property");
        items.push_back(static_cast<CSequenceBaseClass*>(a->elements[i].pObj));
    }
    // A keyframe of another key class than the store's is refused with the same text.
    if (!store->TakeKeyframes(items.data(), static_cast<int32_t>(items.size())))
        Code_RuntimeError("Invalid value found in keyframe array passed to keyframes property");
}

// Multiplies m on the right by a node's local transform, with row vectors: origin shift, scale,
// rotation, then position. The previous content of m takes part in the result, so a caller wanting
// the local transform alone must pass identity.
void Sequence_ComposeNodeMatrix(float* m, float x, float y, float xscale, float yscale, float degrees, float xorigin,
                                float yorigin)
{
    float r[16] = {xscale, 0, 0, 0, 0, yscale, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (xorigin != 0 || yorigin != 0) {
        // translate(-origin) x scale: the translation row is scaled.
        r[12] = -xorigin * xscale;
        // With xorigin 16, xscale 2, no rotation and x 100, r[12] is first -32 and ends as 68. The
        // origin point then maps to 16 * 2 + 68 = 100, so it lands exactly on the node's position.
        r[13] = -yorigin * yscale;
    }
    float rot[16];
    Matrix_BuildRotationZ(rot, degrees);
    Matrix_Multiply(r, r, rot);
    // The position is added after the rotation so that it is not turned itself; the node rotates
    // about its origin point.
    r[12] += x;
    r[13] += y;
    Matrix_Multiply(m, m, r);
}
