/*
 * Lets scripts find, create, destroy and evaluate animation curves, look up sequences, and read or
 * write the properties of curves, channels and points. A built-in call that can fail first stores
 * a failure result, then checks its arguments, and only then touches the curve manager or the
 * object it was given. Property access comes through three accessor tables instead, where ReadList
 * and TakeList convert between the pointer arrays held by the objects and script arrays. Scalar
 * setters finish with MarkChanged, which is how samples and track rows derived from the object are
 * found to be stale.
 */
#include "sequences/curve_builtins.h"

#include <cstring>

#include "gfx/resource_builtins.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "sequences/anim_curve.h"
#include "sequences/sequence_managers.h"

namespace {

// The null test comes before objectKind is read, so an object value holding no object is simply of
// no kind. Callers downcast with static_cast on the strength of this tag alone, so a class must
// set its own objectKind.
bool IsKind(const RValue* v, int kind)
{
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind == kind;
}
bool IsObject(const RValue* v) { return RValue_Kind(v) == VALUE_OBJECT; }

// A curve argument: an object of kind 11, or a number naming a manager slot. *objectGiven
// tells which form was passed.
CAnimCurve* CurveArg(RValue* args, int index, bool* objectGiven)
{
    RValue* v = &args[index];
    *objectGiven = IsObject(v);
    // An object of another kind gives null here and is not retried as a slot number. Callers that
    // word their report differently for the two forms look at objectGiven.
    if (*objectGiven) return IsKind(v, kSeqKindCurve) ? static_cast<CAnimCurve*>(v->pObj) : nullptr;
    return g_AnimCurveManager.GetCurve(TWGI32(args, index));
}

void F_AnimCurveGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The result is set before any check, so each early return leaves -1 behind.
    Builtin_SetReal(result, -1);
    if (argc != 1) return (void)Code_RuntimeError("animcurve_get() - requires a curve ID");
    bool object = false;
    CAnimCurve* c = CurveArg(args, 0, &object);
    if (!c) return (void)Code_RuntimeError("animcurve_get() - specified curve not valid");
    Builtin_SetObject(result, c);
}

void F_AnimCurveExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Builtin_SetReal(result, -1);
    if (argc != 1) return (void)Code_RuntimeError("animcurve_exists() - requires an animcurve ID or struct");
    bool held = false;
    // Being a curve is not enough for the object form: the manager must hold it. A curve embedded
    // in a key is a valid object but lives outside the manager's slots.
    if (IsObject(&args[0]))
        held = IsKind(&args[0], kSeqKindCurve) && g_AnimCurveManager.Contains(static_cast<CAnimCurve*>(args[0].pObj));
    else
        held = AnimCurve_Exists(TWGI32(args, 0));
    Builtin_SetReal(result, held ? 1 : 0);
}

void F_AnimCurveCreate(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Builtin_SetReal(result, -1);
    // The new curve belongs to the manager from the start, so animcurve_destroy accepts it later,
    // unlike a channel or point made on its own.
    CAnimCurve* c = g_AnimCurveManager.NewCurve();
    if (!c) return (void)Code_RuntimeError("animcurve_create() - could not create new curve");
    Builtin_SetObject(result, c);
}

void F_AnimCurveDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Builtin_SetReal(result, -1);
    if (argc != 1) return (void)Code_RuntimeError("animcurve_destroy() - requires a curve ID or object");
    bool object = false;
    CAnimCurve* c = CurveArg(args, 0, &object);
    // Membership is checked before the curve is freed, because CurveArg also lets through curve
    // objects that the manager does not hold.
    if (!c || !g_AnimCurveManager.Contains(c))
        return (void)Code_RuntimeError("animcurve_destroy() - specified curve not valid");
    // Curves flagged as game data stay for the whole run as far as scripts are concerned; only
    // other curves in the manager reach FreeCurve. The result remains -1 on success too.
    if (c->fromGameData) return (void)Code_RuntimeError("animcurve_destroy() - can't delete a curve created in the IDE");
    g_AnimCurveManager.FreeCurve(c);
}

void F_AnimCurveGetChannel(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Builtin_SetReal(result, -1);
    if (argc != 2) return (void)Code_RuntimeError("animcurve_get_channel() - wrong number of arguments");
    bool object = false;
    CAnimCurve* c = CurveArg(args, 0, &object);
    // Only the object form is reported here. A number that names no curve falls through to the
    // next line and gives -1 quietly, so scripts can probe slots.
    if (object && !c)
        return (void)Code_RuntimeError(
            "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
    if (!c) return;
    // The type of the second argument picks the lookup: a string searches by name, anything else
    // is read as an index. An unknown name gives -1 without a report, while a bad index is
    // reported.
    if (RValue_Kind(&args[1]) == VALUE_STRING) {
        const char* name = TWGS(args, 1);
        // The comparison is case-sensitive and the first match in channel order wins, so a later
        // channel with a duplicate name is reachable only by index. Empty slots and unnamed
        // channels are skipped.
        for (int32_t i = 0; i < c->channelCount; ++i)
            if (c->channels[i] && c->channels[i]->name && name && std::strcmp(c->channels[i]->name, name) == 0)
                return Builtin_SetObject(result, c->channels[i]);
        return;
    }
    const int32_t index = TWGI32(args, 1);
    // With three channels, indices 0 to 2 pass and 3 or -1 is reported. A slot in range can still
    // be empty, hence the separate null check after it.
    if (index < 0 || index >= c->channelCount)
        return (void)Code_RuntimeError("animcurve_get_channel() - specified channel index out of range");
    if (!c->channels[index]) return (void)Code_RuntimeError("animcurve_get_channel() - specified channel is invalid");
    Builtin_SetObject(result, c->channels[index]);
}

void F_AnimCurveGetChannelIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Builtin_SetReal(result, -1);
    if (argc != 2) return (void)Code_RuntimeError("animcurve_get_channel_index() - wrong number of arguments");
    bool object = false;
    CAnimCurve* c = CurveArg(args, 0, &object);
    if (!c) return (void)Code_RuntimeError("animcurve_get() - specified curve not valid");
    if (RValue_Kind(&args[1]) != VALUE_STRING)
        return (void)Code_RuntimeError("animcurve_get_channel() - second parameter must be channel name");
    const char* name = TWGS(args, 1);
    // Uses the same matching rule as the name lookup in animcurve_get_channel, so the index
    // returned here leads to the same channel there. Falling out of the loop keeps the -1 set at
    // the start.
    for (int32_t i = 0; i < c->channelCount; ++i)
        if (c->channels[i] && c->channels[i]->name && name && std::strcmp(c->channels[i]->name, name) == 0)
            return Builtin_SetReal(result, i);
}

void F_AnimCurveChannelEvaluate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Failure gives 0 here, not -1, so a script cannot tell a rejected call from a channel whose
    // value is 0 by the result alone.
    Builtin_SetReal(result, 0);
    if (argc != 2) return (void)Code_RuntimeError("animcurvechannel_evaluate() - wrong number of arguments");
    if (!IsKind(&args[0], kSeqKindChannel))
        return (void)Code_RuntimeError(
            "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
    auto* ch = static_cast<CAnimCurveChannel*>(args[0].pObj);
    // Evaluate may rebuild the samples first if the channel changed. Between samples (0, 0) and
    // (1, 10), for example, an x of 0.25 gives 0 + 0.25 / 1 * 10 = 2.5.
    Builtin_SetReal(result, ch->Evaluate(TWGF(args, 1)));
}

// "sequence_get": a sequence object, a name (first match in slot order) or a slot index.
void F_SequenceGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Builtin_SetReal(result, -1);
    if (argc != 1) return (void)Code_RuntimeError("sequence_get() - requires a sequence ID");
    CSequence* seq = nullptr;
    // An object of the wrong kind leaves seq null and so ends in the same report as an unknown
    // name or an empty slot.
    if (IsObject(&args[0]))
        seq = IsKind(&args[0], kSeqKindSequence) ? static_cast<CSequence*>(args[0].pObj) : nullptr;
    else if (RValue_Kind(&args[0]) == VALUE_STRING)
        seq = g_SequenceManager.FindSequence(TWGS(args, 0));
    else
        seq = g_SequenceManager.GetSequence(TWGI32(args, 0));
    if (!seq) return (void)Code_RuntimeError("sequence_get() - specified sequence not valid");
    Builtin_SetObject(result, seq);
}

void F_AnimCurveChannelNew(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The channel starts without points and belongs to no curve; it joins one when a script writes
    // an array containing it to that curve's "channels".
    Builtin_SetObject(result, new CAnimCurveChannel());
}

void F_AnimCurvePointNew(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Builtin_SetObject(result, new CCurvePoint());
}

// ---- properties ----------------------------------------------------------------------------------
int32_t GetIndex(RValue* v) { return static_cast<int32_t>(v->v64); }

// A non-array property read or written with an index reports and gives false.
bool NoIndex(int32_t index)
{
    // True means the access may go ahead. Getters and setters return at once on false, leaving the
    // result or the object untouched.
    if (index == ARRAY_INDEX_NO_INDEX) return true;
    Code_RuntimeError("trying to index a property which is not an array");
    return false;
}

void SetText(RValue* result, const char* text)
{
    // An object without a name reads as undefined, which keeps it distinct from one whose name is
    // empty text.
    if (text)
        RValue_SetString(result, text);
    else
        RValue_SetUndefined(result);
}

// Reads a list property either whole or by element. The whole list comes back as a new array of
// the same objects: editing an object in it affects the original, but replacing an array entry
// does nothing until the array is written back.
template <typename T>
void ReadList(RValue* result, int32_t index, T** items, int32_t count, TWObjectBase* holder)
{
    if (index != ARRAY_INDEX_NO_INDEX) {
        // The no-index marker has been handled by the enclosing test, so a negative number here is
        // a real script index. Index 4 on a list of 4 is reported.
        if (index < 0 || index >= count) {
            Code_RuntimeError("Trying to access entry %d in an array with %d elements", index, count);
            return;
        }
        Builtin_SetObject(*result, items[index]);
        return;
    }
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, holder);
    if (!array || !array->Resize(count)) return;
    for (int32_t i = 0; i < count; ++i) {
        Builtin_SetObject(array->elements[i], items[i]);
        // The array now refers to an object the collector may be tracking separately, so each
        // stored reference is announced to it.
        GC_WriteBarrier(array, items[i]);
    }
}

// The objects of an array value, each of `kind`; false after a report (or for a value that is
// not an array, which is ignored without one).
template <typename T>
bool TakeList(RValue* value, int32_t index, int kind, const char* property, const char* what, T*** out, int32_t* count)
{
    if (index != ARRAY_INDEX_NO_INDEX) {
        Code_RuntimeError("Can't currently set an individual element of the %s property", property);
        return false;
    }
    if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return false;
    RefDynamicArrayOfRValue* a = value->pArray;
    if (a->length > 0 && !a->elements) {
        Code_RuntimeError("Invalid array passed to %s property", property);
        return false;
    }
    // Each element is checked before anything is allocated, so a bad entry leaves no buffer to
    // free and the property keeps its old list.
    for (int32_t i = 0; i < a->length; ++i)
        if (!IsKind(&a->elements[i], kind)) {
            Code_RuntimeError("Entry %d in array passed to %s property is not %s", i, property, what);
            return false;
        }
    // An empty array is valid: it yields a null pointer and a count of 0, which clears the
    // property.
    T** items = nullptr;
    if (a->length > 0) {
        items = static_cast<T**>(MemoryManager::Alloc(static_cast<int>(sizeof(T*)) * a->length, __FILE__, __LINE__, true));
        if (!items) return false;
        for (int32_t i = 0; i < a->length; ++i) items[i] = static_cast<T*>(a->elements[i].pObj);
    }
    *out = items;
    *count = a->length;
    return true;
}

// The accessors cast self without checking its kind, so a property table may be installed only on
// objects of its own class. A getter finds the index in args[0]; a setter has the value there and
// the index in args[1].
void CurveNameGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    if (NoIndex(GetIndex(args[0]))) SetText(result, static_cast<CAnimCurve*>(self)->name);
}
void CurveNameSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    if (!NoIndex(GetIndex(args[1]))) return;
    auto* c = static_cast<CAnimCurve*>(self);
    // The copy is made before the old name is freed, so the source text is still readable even if
    // it came from that name.
    char* name = Sequence_CopyText(TWGS(args[0], 0));
    MemoryManager::Free(c->name);
    c->name = name;
    // The answer is not needed: the call lets the curve bring its own stamp up to date before
    // MarkChanged gives it a new one.
    c->IsChangedSince(c->changeStamp);
    c->MarkChanged();
}
void CurveChannelsGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    auto* c = static_cast<CAnimCurve*>(self);
    ReadList(result, GetIndex(args[0]), c->channels, c->channelCount, self);
}
void CurveChannelsSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    CAnimCurveChannel** items = nullptr;
    int32_t n = 0;
    // The list is replaced only when TakeList accepted the whole array; otherwise items is still
    // null and the channels stay as they were.
    if (TakeList(args[0], GetIndex(args[1]), kSeqKindChannel, "channels", "an animation curve channel", &items, &n))
        static_cast<CAnimCurve*>(self)->SetChannels(items, n);
}

void ChannelNameGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    if (NoIndex(GetIndex(args[0]))) SetText(result, static_cast<CAnimCurveChannel*>(self)->name);
}
void ChannelNameSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    if (!NoIndex(GetIndex(args[1]))) return;
    auto* ch = static_cast<CAnimCurveChannel*>(self);
    char* name = Sequence_CopyText(TWGS(args[0], 0));
    MemoryManager::Free(ch->name);
    ch->name = name;
    // A name has no effect on the samples, but samples already stale from an earlier edit are
    // rebuilt before MarkChanged moves the stamp.
    if (ch->NeedsTessellation()) ch->Tessellate();
    ch->MarkChanged();
}
void ChannelTypeGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    if (NoIndex(GetIndex(args[0]))) RValue_SetReal(result, static_cast<CAnimCurveChannel*>(self)->type);
}
void ChannelTypeSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    if (!NoIndex(GetIndex(args[1]))) return;
    auto* ch = static_cast<CAnimCurveChannel*>(self);
    ch->type = RValue_ToInt32(args[0]);
    // With a sample count of 0, the quick path in Evaluate fails its test and the next evaluation
    // must go through the checked path. MarkChanged then informs whatever was built from this
    // channel.
    ch->DiscardSamples();
    ch->MarkChanged();
}
void ChannelIterationsGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    if (NoIndex(GetIndex(args[0]))) RValue_SetReal(result, static_cast<CAnimCurveChannel*>(self)->iterations);
}
void ChannelIterationsSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    if (!NoIndex(GetIndex(args[1]))) return;
    auto* ch = static_cast<CAnimCurveChannel*>(self);
    ch->iterations = RValue_ToInt32(args[0]);
    // The existing samples were made with the former iteration count, so they are dropped exactly
    // as for a type change.
    ch->DiscardSamples();
    ch->MarkChanged();
}
void ChannelPointsGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    auto* ch = static_cast<CAnimCurveChannel*>(self);
    ReadList(result, GetIndex(args[0]), ch->points, ch->pointCount, self);
}
void ChannelPointsSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    CCurvePoint** items = nullptr;
    int32_t n = 0;
    if (TakeList(args[0], GetIndex(args[1]), kSeqKindPoint, "points", "a point", &items, &n))
        static_cast<CAnimCurveChannel*>(self)->SetPoints(items, n);
}

void PointPosxGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    if (NoIndex(GetIndex(args[0]))) RValue_SetReal(result, static_cast<CCurvePoint*>(self)->posx);
}
void PointPosxSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    if (!NoIndex(GetIndex(args[1]))) return;
    // Script numbers are narrowed to single precision, so 0.1 reads back as about 0.1000000015.
    static_cast<CCurvePoint*>(self)->posx = static_cast<float>(RValue_ToReal(args[0]));
    // A point has no link to the channels using it, so it stamps only itself; a channel discovers
    // the change when it refreshes its own stamp from its points.
    static_cast<CCurvePoint*>(self)->MarkChanged();
}
void PointValueGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    if (NoIndex(GetIndex(args[0]))) RValue_SetReal(result, static_cast<CCurvePoint*>(self)->value);
}
void PointValueSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    if (!NoIndex(GetIndex(args[1]))) return;
    static_cast<CCurvePoint*>(self)->value = static_cast<float>(RValue_ToReal(args[0]));
    static_cast<CCurvePoint*>(self)->MarkChanged();
}

const PropertyEntry kCurveProperties[] = {
    {"name", CurveNameGet, CurveNameSet},
    {"channels", CurveChannelsGet, CurveChannelsSet},
};
const PropertyEntry kChannelProperties[] = {
    {"name", ChannelNameGet, ChannelNameSet},
    {"type", ChannelTypeGet, ChannelTypeSet},
    {"iterations", ChannelIterationsGet, ChannelIterationsSet},
    {"points", ChannelPointsGet, ChannelPointsSet},
};
// The handle fields of a point have no rows, so these properties expose only its position and
// value.
const PropertyEntry kPointProperties[] = {
    {"posx", PointPosxGet, PointPosxSet},
    {"value", PointValueGet, PointValueSet},
};

// Only the name and callback of a row are handed on, so a function that needs arguments has to
// check argc itself.
const BuiltinEntry kRows[] = {
    {"animcurve_get", F_AnimCurveGet, 1},
    {"animcurve_get_channel", F_AnimCurveGetChannel, 2},
    {"animcurve_get_channel_index", F_AnimCurveGetChannelIndex, 2},
    {"animcurve_channel_evaluate", F_AnimCurveChannelEvaluate, 2},
    {"sequence_get", F_SequenceGet, 1},
    {"animcurve_create", F_AnimCurveCreate, 0},
    {"animcurve_destroy", F_AnimCurveDestroy, 1},
    {"animcurve_exists", F_AnimCurveExists, 1},
    {"animcurve_channel_new", F_AnimCurveChannelNew, 0},
    {"animcurve_point_new", F_AnimCurvePointNew, 0},
};

}  // namespace

// The counts in these three functions are written by hand and must follow their tables: too small
// hides the last rows, too large reads past the array.
const PropertyEntry* AnimCurve_Properties(int* count)
{
    *count = 2;
    return kCurveProperties;
}
const PropertyEntry* AnimCurveChannel_Properties(int* count)
{
    *count = 4;
    return kChannelProperties;
}
const PropertyEntry* CurvePoint_Properties(int* count)
{
    *count = 2;
    return kPointProperties;
}

void AnimCurve_ProvideBuiltins()
{
    // The loop takes its length from the table, so a new built-in needs only a new row.
    for (const BuiltinEntry& row : kRows) Resource_ProvideBuiltin(row.name, row.callback);
}
