/*
 * Builds, marks and releases the collected objects of the sequence model. The base constructor
 * hands each object to the collector and stamps it from one shared counter; the sequence, instance
 * and evaluation node constructors then set their own kind and attach a shared prototype with a
 * property table. Each Mark reports the objects its owner still refers to, so a new reference
 * field must be added there as well. The destructors delete child objects only when the collector
 * is off and not tearing down, while plain buffers are released in either mode.
 */
#include "sequences/sequence_object.h"

#include <cstdio>
#include <cstring>

#include "script/instance.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_audio.h"
#include "sequences/sequence_properties.h"
#include "sequences/tracks.h"

int32_t g_SequenceChangeCounter = 0;

namespace {

// Incremented before use, so the first object gets serial 1.
uint32_t g_Serial = 0;

TWObjectBase* g_SequenceProto = nullptr;
TWObjectBase* g_InstanceProto = nullptr;
TWObjectBase* g_NodeProto = nullptr;

}  // namespace

const char* const kSequenceEventMembers[8] = {
    "event_create",     "event_destroy",    "event_clean_up",     "event_step",
    "event_step_begin", "event_step_end",   "event_async_system", "event_broadcast_message",
};


// True only when nobody else will delete the children. With the collector running, or deleting
// everything at tear-down, a destructor that also deleted them would free them twice.
bool Sequence_OwnsChildren() { return !g_GCEnabled && !g_GCTearingDown; }

char* Sequence_CopyText(const char* text)
{
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    // One byte more than the length, so the copy takes the terminator along. The block belongs to
    // the caller and goes back through MemoryManager::Free.
    auto* copy = static_cast<char*>(MemoryManager::Alloc(static_cast<int>(n + 1), __FILE__, __LINE__, false));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

void Sequence_InitClass(TWObjectBase* obj, TWObjectBase** protoHolder, const char* className, const char* protoName,
                        const PropertyEntry* table, int count)
{
    // The shared prototype goes with the heap: the holder must not outlive it.
    GC_RegisterSharedHolder(protoHolder);
    TWObjectBase::InitWithPrototype(obj, protoHolder, className, protoName, table, count);
}

void Sequence_SetupClass(TWObjectBase* obj, TWObjectBase** protoHolder, const char* className, const char* protoName,
                         const PropertyEntry* table, int count)
{
    char proto[96];
    std::snprintf(proto, sizeof proto, "%s", protoName ? protoName : "");
    // Without a given prototype name the class name is extended: "Track" would give
    // "TrackPrototype". Names longer than 95 characters are cut to fit the buffer.
    if (!protoName) std::snprintf(proto, sizeof proto, "%sPrototype", className);
    // The prototype's class name must outlive the call: keep one copy per class.
    struct Name {
        const char* cls;
        char* proto;
    };
    static Name names[48];
    static int used = 0;
    const char* kept = nullptr;
    for (int i = 0; i < used; ++i)
        if (std::strcmp(names[i].proto, proto) == 0) kept = names[i].proto;
    // Only the first object of a prototype name makes a copy; later ones find it by text. Once 48
    // names are held, a new one is not stored and the class name itself serves as the prototype
    // name.
    if (!kept && used < 48) {
        names[used] = {className, Sequence_CopyText(proto)};
        kept = names[used++].proto;
    }
    Sequence_InitClass(obj, protoHolder, className, kept ? kept : className, table, count);
}

// ---- base ----------------------------------------------------------------------------------------
CSequenceBaseClass::CSequenceBaseClass() : TWObjectBase(0, VALUE_UNSET)
{
    // Registered as a sequence object, not a plain struct: the collector must run PreFree on
    // the main thread when it releases one (tracks and curves leave their tables there).
    objectKind = OBJECT_KIND_SEQUENCE_FIRST;
    GC_AdoptNewObject(this);
    // Both stamps take the value before the increment: with the counter at 5 they become 5 and the
    // counter 6. The first IsChangedSince therefore refreshes, and answers true for any stamp
    // below 5.
    changeStamp = refreshStamp = g_SequenceChangeCounter++;
    serial = ++g_Serial;
    objectKind = 0;
}

CSequenceBaseClass::~CSequenceBaseClass() = default;

void CSequenceBaseClass::Free(bool keepMap)
{
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

void CSequenceBaseClass::FreeDeferred(bool keepMap, GCDeferList* deferList)
{
    FreeVariables(this, keepMap, deferList);
    delete this;
}

int32_t CSequenceBaseClass::MarkChanged()
{
    // With the counter at 7 the object is stamped 7 and 8 is returned. Because the counter grew,
    // every object refreshes again at its next IsChangedSince.
    changeStamp = g_SequenceChangeCounter++;
    return g_SequenceChangeCounter;
}

// ---- sequence ------------------------------------------------------------------------------------
CSequence::CSequence()
{
    objectKind = kSeqKindSequence;
    int rows = 0;
    const PropertyEntry* table = Sequence_Properties(&rows);
    Sequence_InitClass(this, &g_SequenceProto, "Sequence", "SequencePrototype", table, rows);
    for (const char* member : kSequenceEventMembers) TWObjectBase::AddReal(this, member, -1.0, 0);
    messageEventKeyframes = new CKeyFrameStore<CMessageEventKey>();
    // The barrier follows the store of the pointer, so that a collection already in progress
    // learns of the new reference.
    GC_WriteBarrier(this, messageEventKeyframes);
    momentKeyframes = new CKeyFrameStore<CMomentEventKey>();
    GC_WriteBarrier(this, momentKeyframes);
}

CSequence::~CSequence()
{
    if (Sequence_OwnsChildren()) {
        delete messageEventKeyframes;
        delete momentKeyframes;
        for (CSequenceBaseTrack* t = tracks; t;) {
            CSequenceBaseTrack* next = t->next;
            delete t;
            t = next;
        }
    }
    messageEventKeyframes = nullptr;
    momentKeyframes = nullptr;
    tracks = lastTrack = nullptr;
    // The name is a plain buffer that the collector does not know, so it is freed whoever owns the
    // children.
    MemoryManager::Free(name);
    name = nullptr;
}

bool CSequence::Mark(uint32_t* markBits, int bitCount)
{
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    GC_MarkObject(messageEventKeyframes, false);
    GC_MarkObject(momentKeyframes, false);
    // The whole chain is marked from here, so a track stays alive by being linked into the
    // sequence.
    for (CSequenceBaseTrack* t = tracks; t; t = t->next) GC_MarkObject(t, false);
    return true;
}

void CSequence::PreFree()
{
    if (g_GCTearingDown) Sequence_ForgetObject(this);
    TWObjectBase::PreFree();
}

void CSequence::AddTrack(CSequenceBaseTrack* track)
{
    if (!track) return;
    // New tracks go to the front, and lastTrack is set only by the first: adding A and then B
    // gives B, A with lastTrack still A. The links are overwritten, so the track must not be in
    // another chain.
    track->prev = nullptr;
    track->next = tracks;
    track->parentTrack = nullptr;
    if (tracks) tracks->prev = track;
    tracks = track;
    if (!lastTrack) lastTrack = track;
    GC_WriteBarrier(this, track);
}

// ---- sequence instance ---------------------------------------------------------------------------
CSequenceInstance::CSequenceInstance()
{
    objectKind = kSeqKindInstance;
    int rows = 0;
    const PropertyEntry* table = SequenceInstance_Properties(&rows);
    Sequence_InitClass(this, &g_InstanceProto, "SequenceInstance", "SequenceInstancePrototype", table, rows);
}

CSequenceInstance::~CSequenceInstance()
{
    if (Sequence_OwnsChildren()) {
        for (TrackEvalNode* n = activeTracks; n;) {
            TrackEvalNode* next = n->next;
            delete n;
            n = next;
        }
    }
    activeTracks = nullptr;
    audioTracks.Clear(true);
    instanceTracks.Clear(true);
}

bool CSequenceInstance::Mark(uint32_t* markBits, int bitCount)
{
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    GC_MarkObject(Sequence_At(sequence), false);
    // The first node is enough: each node marks its next sibling and its first child in turn.
    GC_MarkObject(activeTracks, false);
    for (int i = 0; i < instanceTracks.Capacity(); ++i) {
        if (!instanceTracks.IsLive(i)) continue;
        // The map holds ids, not pointers, so the driven instance is looked up and marked to keep
        // it alive while the sequence uses it.
        const int32_t id = instanceTracks.SlotAt(i)->value.instanceId;
        if (id >= 0) if (CInstance* inst = Instance_Find(id)) GC_MarkObject(inst, false);
    }
    return true;
}

void CSequenceInstance::ReleaseAudio()
{
    for (int i = 0; i < audioTracks.Capacity(); ++i) {
        if (!audioTracks.IsLive(i)) continue;
        AudioTrackState& s = audioTracks.SlotAt(i)->value;
        if (s.voice >= 0) SequenceAudio().StopSound(s.voice);
        if (s.emitter >= 0) SequenceAudio().FreeEmitter(s.emitter);
        s.voice = s.emitter = -1;
    }
    audioTracks.Clear(true);
}

void CSequenceInstance::PreFree()
{
    if (g_GCTearingDown) Sequence_ForgetObject(this);
    // Audio is let go here and not in the destructor, which may run on the collector's thread and
    // merely empties the map.
    ReleaseAudio();
    TWObjectBase::PreFree();
}

// ---- evaluation node -----------------------------------------------------------------------------
TrackEvalNode::TrackEvalNode()
{
    objectKind = kSeqKindEvalNode;
    int rows = 0;
    const PropertyEntry* table = SequenceEvalNode_Properties(&rows);
    Sequence_InitClass(this, &g_NodeProto, "SequenceEvalNode", "SequenceEvalNodePrototype", table, rows);
}

TrackEvalNode::TrackEvalNode(TrackEvalNode* parentNode) : TrackEvalNode() { parent = parentNode; }

bool TrackEvalNode::Mark(uint32_t* markBits, int bitCount)
{
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    GC_MarkObject(track, false);
    // nestedSequence is written only for sequence tracks, so it is followed only while the node
    // serves one.
    if (track && track->type == kTrackSequence) GC_MarkObject(values.nestedSequence, false);
    GC_MarkObject(next, false);
    GC_MarkObject(parent, false);
    GC_MarkObject(firstChild, false);
    return true;
}
