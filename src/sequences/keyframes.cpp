/*
 * Gives keyframe stores, keyframes and keys their script classes, and implements the parts of keys
 * that do not depend on a template. Construction attaches a class name, a shared prototype and a
 * property table to each object; the prototype holders are filled through pointers and shared by
 * later objects of that class. Keys that refer to curves or sequences mark them for the collector,
 * and curve keys also take over newer change stamps from the curve they follow. Destructors
 * release the text buffers a key holds.
 */
#include "sequences/keyframes.h"

#include <vector>

#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"
#include "script/script_array.h"
#include "sequences/anim_curve.h"
#include "sequences/sequence_properties.h"

// One counter serves all stores, so editing a keyframe in one store makes the others rebuild their
// search arrays at their next search as well.
uint64_t g_KeyframeEdits = 0;

namespace {

TWObjectBase* g_KeyBaseProto = nullptr;
// One holder per concrete key class. The index written in each SetupPrototype must stay unique, or
// two classes would share a prototype.
TWObjectBase* g_KeyProtos[12] = {};
TWObjectBase* g_KeyframeProto = nullptr;
TWObjectBase* g_StoreProto = nullptr;

// "keyframes" of a store: the keyframes in store order, or one of them by index.
void StoreKeyframesGet(TWObjectBase* self, TWObjectBase*, RValue* result, int, RValue** args)
{
    Sequence_ReadKeyframes(static_cast<IKeyframeStore*>(self), result, static_cast<int32_t>(args[0]->v64), self);
}

// The keyframe array replacement: an array of keyframe objects, taken in its order.
void StoreKeyframesSet(TWObjectBase* self, TWObjectBase*, RValue*, int, RValue** args)
{
    Sequence_ReplaceKeyframes(static_cast<IKeyframeStore*>(self), args[0], static_cast<int32_t>(args[1]->v64),
                              "Track data is corrupted");
}

void FreeTextArray(char** texts, int32_t count)
{
    // A key that never received texts has a null array. Otherwise the strings go first, since
    // their pointers live in the array.
    if (!texts) return;
    for (int32_t i = 0; i < count; ++i) MemoryManager::Free(texts[i]);
    MemoryManager::Free(texts);
}

}  // namespace

void Keyframe_SetupClass(TWObjectBase* obj)
{
    int rows = 0;
    const PropertyEntry* table = Keyframe_Properties(&rows);
    Sequence_InitClass(obj, &g_KeyframeProto, "SequenceKeyframe", "SequenceKeyframePrototype", table, rows);
}

IKeyframeStore::IKeyframeStore(const void* keyClass) : m_keyClass(keyClass)
{
    objectKind = kSeqKindStore;
    Sequence_InitClass(this, &g_StoreProto, "SequenceKeyframeStore", "[[Object]]", nullptr, 0);
    // The accessor is added to each store itself, as the class setup above passes no property
    // table.
    TWObjectBase::AddProperty(this, "keyframes", false, &StoreKeyframesGet, &StoreKeyframesSet, 0);
}

namespace {
void KeySetup(TWObjectBase* key, TWObjectBase** holder, const char* className, SequenceKeyClass keyClass)
{
    int rows = 0;
    const PropertyEntry* table = KeyData_Properties(keyClass, &rows);
    Sequence_SetupClass(key, holder, className, nullptr, table, rows);
}
}  // namespace

CTrackKeyBase::CTrackKeyBase()
{
    objectKind = kSeqKindKey;
    // Virtual calls in a base constructor do not reach the subclass, so each concrete key calls
    // SetupPrototype again in its own constructor, and that later call sets the final class.
    CTrackKeyBase::SetupPrototype();
}

void CTrackKeyBase::SetupPrototype() { KeySetup(this, &g_KeyBaseProto, "SequenceKeyframeData", SequenceKeyClass::Base); }

void CAudioTrackKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[0], "SequenceAudioKeyframeData", SequenceKeyClass::Audio); }
void CBoolTrackKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[1], "SequenceBoolKeyframeData", SequenceKeyClass::Bool); }
void CColorTrackKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[2], "SequenceColourKeyframeData", SequenceKeyClass::Colour); }
void CGraphicTrackKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[3], "SequenceGraphicKeyframeData", SequenceKeyClass::Graphic); }
void CInstanceTrackKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[4], "SequenceInstanceKeyframeData", SequenceKeyClass::Instance); }
void CMessageEventKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[5], "SequenceMessageEventKeyframeData", SequenceKeyClass::Message); }
// Shares its class name and property table with the base key but keeps a prototype holder of its
// own.
void CMomentEventKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[6], "SequenceKeyframeData", SequenceKeyClass::Base); }
void CRealTrackKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[7], "SequenceRealKeyframeData", SequenceKeyClass::Real); }
void CSequenceTrackKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[8], "SequenceSequenceKeyframeData", SequenceKeyClass::Sequence); }
void CSpriteFramesTrackKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[9], "SequenceSpriteFramesKeyframeData", SequenceKeyClass::SpriteFrames); }
void CStringTrackKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[10], "SequenceStringKeyframeData", SequenceKeyClass::String); }
void CTextTrackKey::SetupPrototype() { KeySetup(this, &g_KeyProtos[11], "SequenceTextKeyframeData", SequenceKeyClass::Text); }

CCurveKeyBase::~CCurveKeyBase()
{
    // An embedded curve is held by its key alone: with the collector off the key deletes it.
    if (Sequence_OwnsChildren()) delete embeddedCurve;
    embeddedCurve = nullptr;
}

bool CCurveKeyBase::Mark(uint32_t* markBits, int bitCount)
{
    // A false answer from the base means this object needs no further marking now, so its
    // references are not walked.
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    // Both curves are marked whatever curveEmbedded says, so switching the flag cannot lead to a
    // curve collected in the meantime.
    GC_MarkObject(Sequence_CurveAt(curve), false);
    GC_MarkObject(embeddedCurve, false);
    return true;
}

CAnimCurve* CCurveKeyBase::FollowedCurve() const
{
    // The flag decides alone: when it is set without an embedded curve the key follows none, even
    // if a curve index is present.
    if (curveEmbedded) return embeddedCurve;
    return Sequence_CurveAt(curve);
}

void CCurveKeyBase::RefreshFromCurve()
{
    CAnimCurve* c = FollowedCurve();
    // The key takes the curve's stamp instead of a new one: a key at 5 following a curve at 9
    // moves to 9, and asking again changes nothing.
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
    // Unlike the table-driven properties, "event" is a plain value stored on the object, starting
    // at -1.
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
    // The key stores only a slot number, so the sequence is looked up at each marking to keep it
    // alive while the key is.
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
