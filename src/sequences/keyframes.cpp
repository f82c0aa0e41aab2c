#include "sequences/keyframes.h"

#include <vector>

#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "sequences/anim_curve.h"

uint64_t g_KeyframeEdits = 0;

namespace {

TWObjectBase* g_KeyBaseProto = nullptr;
TWObjectBase* g_KeyProtos[12] = {};
TWObjectBase* g_KeyframeProto = nullptr;
TWObjectBase* g_StoreProto = nullptr;

// "keyframes" of a store: the keyframes in store order, or one of them by index.
void StoreKeyframesGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    auto* store = static_cast<IKeyframeStore*>(self);
    const int32_t n = store->GetKeyframeCount();
    const int32_t index = static_cast<int32_t>(args[0]->v64);
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (index < 0 || index >= n) {
            Code_RuntimeError("trying to access index %d from an array with %d elements", index, n);
            return;
        }
        Builtin_SetObject(*result, store->KeyframeObject(index));
        return;
    }
    RefDynamicArrayOfRValue* array = Array_MakeNew(result, self);
    if (!array || !array->Resize(n)) return;
    for (int32_t i = 0; i < n; ++i) {
        Builtin_SetObject(array->elements[i], store->KeyframeObject(i));
        GC_WriteBarrier(array, store->KeyframeObject(i));
    }
}

// The keyframe array replacement: an array of keyframe objects, taken in its order.
void StoreKeyframesSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    if (static_cast<int32_t>(args[1]->v64) != ARRAY_INDEX_NO_INDEX) {
        Code_RuntimeError("Can't currently set an individual element of the keyframes property");
        return;
    }
    const RValue* value = args[0];
    if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return;
    const RefDynamicArrayOfRValue* a = value->pArray;
    if (a->length > 0 && !a->elements) return;
    const int32_t n = a->length;
    std::vector<CSequenceBaseClass*> items(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const RValue& e = a->elements[i];
        if (RValue_Kind(&e) != VALUE_OBJECT || !e.pObj || e.pObj->objectKind != kSeqKindKeyframe) {
            Code_RuntimeError("Invalid value found in keyframe array passed to keyframes property");
            return;
        }
        items[static_cast<size_t>(i)] = static_cast<CSequenceBaseClass*>(e.pObj);
    }
    if (!static_cast<IKeyframeStore*>(self)->TakeKeyframes(items.data(), n))
        Code_RuntimeError("Invalid value found in keyframe array passed to keyframes property");
}

void FreeTextArray(char** texts, int32_t count)
{
    if (!texts) return;
    for (int32_t i = 0; i < count; ++i) MemoryManager::Free(texts[i]);
    MemoryManager::Free(texts);
}

}  // namespace

void Keyframe_SetupClass(TWObjectBase* obj)
{
    Sequence_InitClass(obj, &g_KeyframeProto, "SequenceKeyframe", "SequenceKeyframePrototype", nullptr, 0);
}

IKeyframeStore::IKeyframeStore()
{
    objectKind = kSeqKindStore;
    Sequence_InitClass(this, &g_StoreProto, "SequenceKeyframeStore", "[[Object]]", nullptr, 0);
    TWObjectBase::AddProperty(this, "keyframes", false, &StoreKeyframesGet, &StoreKeyframesSet, 0);
}

CTrackKeyBase::CTrackKeyBase()
{
    objectKind = kSeqKindKey;
    CTrackKeyBase::SetupPrototype();
}

void CTrackKeyBase::SetupPrototype() { Sequence_SetupClass(this, &g_KeyBaseProto, "SequenceKeyframeData"); }

void CAudioTrackKey::SetupPrototype() { Sequence_SetupClass(this, &g_KeyProtos[0], "SequenceAudioKeyframeData"); }
void CBoolTrackKey::SetupPrototype() { Sequence_SetupClass(this, &g_KeyProtos[1], "SequenceBoolKeyframeData"); }
void CColorTrackKey::SetupPrototype() { Sequence_SetupClass(this, &g_KeyProtos[2], "SequenceColourKeyframeData"); }
void CGraphicTrackKey::SetupPrototype() { Sequence_SetupClass(this, &g_KeyProtos[3], "SequenceGraphicKeyframeData"); }
void CInstanceTrackKey::SetupPrototype()
{
    Sequence_SetupClass(this, &g_KeyProtos[4], "SequenceInstanceKeyframeData");
}
void CMessageEventKey::SetupPrototype()
{
    Sequence_SetupClass(this, &g_KeyProtos[5], "SequenceMessageEventKeyframeData");
}
void CMomentEventKey::SetupPrototype() { Sequence_SetupClass(this, &g_KeyProtos[6], "SequenceKeyframeData"); }
void CRealTrackKey::SetupPrototype() { Sequence_SetupClass(this, &g_KeyProtos[7], "SequenceRealKeyframeData"); }
void CSequenceTrackKey::SetupPrototype()
{
    Sequence_SetupClass(this, &g_KeyProtos[8], "SequenceSequenceKeyframeData");
}
void CSpriteFramesTrackKey::SetupPrototype()
{
    Sequence_SetupClass(this, &g_KeyProtos[9], "SequenceSpriteFramesKeyframeData");
}
void CStringTrackKey::SetupPrototype() { Sequence_SetupClass(this, &g_KeyProtos[10], "SequenceStringKeyframeData"); }
void CTextTrackKey::SetupPrototype() { Sequence_SetupClass(this, &g_KeyProtos[11], "SequenceTextKeyframeData"); }

CCurveKeyBase::~CCurveKeyBase()
{
    // An embedded curve is held by its key alone: with the collector off the key deletes it.
    if (Sequence_OwnsChildren()) delete embeddedCurve;
    embeddedCurve = nullptr;
}

bool CCurveKeyBase::Mark(uint32_t* markBits, int bitCount)
{
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    GC_MarkObject(Sequence_CurveAt(curve), false);
    GC_MarkObject(embeddedCurve, false);
    return true;
}

CAnimCurve* CCurveKeyBase::FollowedCurve() const
{
    if (curveEmbedded) return embeddedCurve;
    return Sequence_CurveAt(curve);
}

void CCurveKeyBase::RefreshChangeStamp()
{
    CAnimCurve* c = FollowedCurve();
    if (c && c->IsChangedSince(changeStamp)) changeStamp = std::max(changeStamp, c->changeStamp);
}

CMessageEventKey::~CMessageEventKey()
{
    FreeTextArray(events, eventCount);
    events = nullptr;
    eventCount = 0;
}

CMomentEventKey::CMomentEventKey()
{
    SetupPrototype();
    TWObjectBase::AddReal(this, "event", -1.0, 0);
}

CMomentEventKey::~CMomentEventKey()
{
    MemoryManager::Free(eventName);
    eventName = nullptr;
}

bool CSequenceTrackKey::Mark(uint32_t* markBits, int bitCount)
{
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    GC_MarkObject(Sequence_At(sequence), false);
    return true;
}

CStringTrackKey::~CStringTrackKey()
{
    MemoryManager::Free(value);
    value = nullptr;
}

CTextTrackKey::~CTextTrackKey()
{
    MemoryManager::Free(text);
    text = nullptr;
}
