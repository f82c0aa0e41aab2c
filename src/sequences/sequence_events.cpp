#include "sequences/sequence_events.h"

#include <cmath>
#include <string>
#include <vector>

#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "script/builtin_edge.h"
#include "script/builtins_type.h"
#include "script/function_registry.h"
#include "script/gc.h"
#include "script/instance.h"
#include "script/script_objects.h"
#include "script/script_table.h"
#include "script/vm.h"
#include "script/world_services.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_managers.h"
#include "world/event_dispatch.h"
#include "world/event_pass.h"
#include "world/frame_step.h"
#include "world/object_type.h"
#include "world/room.h"

namespace {

using MessageFrame = Keyframe<CMessageEventKey>;
using MomentFrame = Keyframe<CMomentEventKey>;

// A keyframe of a sequence's message or moment store, held by numbers only: the pair may
// outlive it (a handler frees its sequence or replaces the store, and with the collector off
// that frees the keyframe at once), so it is found again through its owner each time it is
// read. The owner is the manager's slot when it still holds that sequence, else a sprite's.
struct KeyframeRef {
    int32_t sequenceSlot;
    uint32_t sequenceSerial;
    int32_t place;  // where it stood in the store; searched for when it moved
    uint32_t keyframeSerial;
};
struct MessagePair {
    KeyframeRef keyframe;
    int32_t elementId;
};
struct MomentPair {
    KeyframeRef keyframe;
    int32_t instanceSlot;
    uint32_t instanceSerial;
};

std::vector<MessagePair> g_Messages;
std::vector<MomentPair> g_Moments;
std::vector<MessagePair> g_SpriteMessages;
// Methods being called and the selves they were bound to (a handler may drop the last
// reference to either while it runs).
std::vector<TWObjectBase*> g_InCall;

const char* MemberFor(int type, int subtype, bool instanceEvent)
{
    if (type == 3 && subtype >= 0 && subtype <= 2) {
        static const char* const kSteps[3] = {"event_step", "event_step_begin", "event_step_end"};
        return kSteps[subtype];
    }
    if (instanceEvent) {
        if (type == 0) return "event_create";
        if (type == 1) return "event_destroy";
        if (type == 12) return "event_clean_up";
        return nullptr;
    }
    if (type == 7 && subtype == 75) return "event_async_system";
    if (type == 7 && subtype == 76) return "event_broadcast_message";
    return nullptr;
}

// Calls a method value with `self` as self and other, whatever self it is bound to; the
// stored method keeps its bound self. Anything that is not a method is ignored.
void CallHandler(const RValue* member, TWObjectBase* self)
{
    if (!member || RValue_Kind(member) != VALUE_OBJECT || !member->pObj ||
        member->pObj->objectKind != OBJECT_KIND_SCRIPTREF)
        return;
    auto* method = static_cast<CScriptRef*>(member->pObj);
    // The handler may destroy its own instance or sequence, which the caller's walk holds.
    SequenceHold hold;
    struct Restore {
        CScriptRef* method;
        RValue bound;
        size_t mark;
        ~Restore()
        {
            RValue_Free(&method->boundSelf);
            method->boundSelf = bound;
            g_InCall.resize(mark);
        }
    } restore{method, method->boundSelf, g_InCall.size()};
    g_InCall.push_back(method);
    if (RValue_Kind(&restore.bound) == VALUE_OBJECT && restore.bound.pObj) g_InCall.push_back(restore.bound.pObj);
    RValue_SetReal(&method->boundSelf, 0);
    RValue callee = *member;
    RValue result;
    RValue_SetUndefined(&result);
    {
        ScriptRunBarrier notTheBuiltinsOwn;
        Method_CallValue(self, self, &result, 0, &callee, nullptr);
    }
    RValue_Free(&result);
}

void CallMember(CSequence* seq, const char* name, CSequenceInstance* inst)
{
    if (!seq || !name) return;
    CallHandler(seq->FindVarByName(name), inst);
}

// The three-entry map of one broadcast, made the current asynchronous map while the
// handlers run, and destroyed afterwards only while it is still that map.
class BroadcastMap {
public:
    BroadcastMap(const char* type, int32_t elementId, const char* text)
    {
        const DsMapPair pairs[3] = {
            {"event_type", 0, type}, {"element_id", static_cast<double>(elementId), nullptr}, {"message", 0, text}};
        m_map = DsMap_CreateFromPairs(pairs, 3);
        m_serial = DsMap_Serial(m_map);
        g_EventContext.asyncLoad = m_map;
    }
    ~BroadcastMap()
    {
        DsLockGuard lock;
        if (m_map >= 0) DsMap_DestroyIfSerial(m_map, m_serial);
        g_EventContext.asyncLoad = -1;
    }
    BroadcastMap(const BroadcastMap&) = delete;
    BroadcastMap& operator=(const BroadcastMap&) = delete;

private:
    int m_map = -1;
    uint64_t m_serial = 0;
};

const CSequence* LiveSequence(const KeyframeRef& r)
{
    const CSequence* s = g_SequenceManager.GetSequence(r.sequenceSlot);
    return s && s->serial == r.sequenceSerial ? s : Sequence_FindSpriteSequence(r.sequenceSerial);
}

template <typename K>
Keyframe<K>* LiveKeyframe(CKeyFrameStore<K>* store, const KeyframeRef& r)
{
    if (!store) return nullptr;
    if (r.place >= 0 && r.place < store->count && store->keyframes[r.place]->serial == r.keyframeSerial)
        return store->keyframes[r.place];
    for (int32_t i = 0; i < store->count; ++i)
        if (store->keyframes[i]->serial == r.keyframeSerial) return store->keyframes[i];
    return nullptr;
}

MessageFrame* LiveMessage(const KeyframeRef& r)
{
    const CSequence* s = LiveSequence(r);
    return s ? LiveKeyframe(s->messageEventKeyframes, r) : nullptr;
}

MomentFrame* LiveMoment(const KeyframeRef& r)
{
    const CSequence* s = LiveSequence(r);
    return s ? LiveKeyframe(s->momentKeyframes, r) : nullptr;
}

CMessageEventKey* LiveMessageKey(const KeyframeRef& r)
{
    MessageFrame* kf = LiveMessage(r);
    return kf ? kf->FirstKey() : nullptr;
}

void Broadcast(std::vector<MessagePair>& list, const char* type)
{
    // Handlers may add to the list (sprite messages of sprites they create) or empty it:
    // walk by index, reading each entry afresh.
    for (size_t i = 0; i < list.size(); ++i) {
        const MessagePair pair = list[i];
        CMessageEventKey* key = LiveMessageKey(pair.keyframe);
        for (int32_t t = 0; key && t < key->eventCount; ++t) {
            const std::string text = key->events && key->events[t] ? key->events[t] : "";
            BroadcastMap map(type, pair.elementId, text.c_str());
            if (g_RunRoom) Sequence_PerformEvent(g_RunRoom, EVENT_OTHER, 76);
            EventList_ForEach(EVENT_OTHER, 76, Step_BeginPass(), [](CInstance* inst) {
                PerformEventUnguarded(inst, inst, inst->objectIndex, EVENT_OTHER, 76);
            });
            if (i >= list.size()) return;  // a handler emptied the list
            key = LiveMessageKey(list[i].keyframe);
        }
    }
}

// Hands every keyframe passed to `visit` with its place in the store, in visiting order.
template <typename K, typename Visit>
void VisitPassed(CKeyFrameStore<K>* store, const CSequence* seq, float fps, float speedScale, float lastHead,
                 float head, float direction, bool wrapped, Visit visit)
{
    if (!store || store->count == 0) return;
    float v = seq->playbackSpeed;
    if (seq->playbackSpeedType == 0) v /= fps;
    if (speedScale != 0) v *= speedScale;
    int32_t first[2], last[2];
    if (!store->GetKeysPassed(seq->loopmode, 1.0f / std::fabs(v), seq->length, lastHead, head,
                              v < 0 ? -direction : direction, first, last, true, wrapped))
        return;
    for (int r = 0; r < 2; ++r) {
        if (first[r] < 0) continue;
        const int32_t step = first[r] <= last[r] ? 1 : -1;
        for (int32_t i = first[r]; i >= 0 && i < store->count; i += step) {
            visit(KeyframeRef{seq->index, seq->serial, i, store->keyframes[i]->serial});
            if (i == last[r]) break;
        }
    }
}

}  // namespace

void Sequence_ResetPendingLists()
{
    g_Messages.clear();
    g_Moments.clear();
}

void Sequence_CollectInstanceKeys(CSequenceInstance* inst, CSequence* seq, int32_t elementId, float fps)
{
    if (!inst || !seq) return;
    VisitPassed(seq->momentKeyframes, seq, fps, inst->speedScale, inst->lastHeadPosition, inst->headPosition,
                inst->headDirection, inst->wrapped != 0,
                [&](const KeyframeRef& kf) { g_Moments.push_back({kf, inst->index, inst->serial}); });
    VisitPassed(seq->messageEventKeyframes, seq, fps, inst->speedScale, inst->lastHeadPosition, inst->headPosition,
                inst->headDirection, inst->wrapped != 0,
                [&](const KeyframeRef& kf) { g_Messages.push_back({kf, elementId}); });
}

void Sequence_CollectPassedMessages(const CSequence* seq, int32_t elementId, float fps, float speedScale,
                                    float lastHead, float head, float direction)
{
    if (!seq) return;
    VisitPassed(seq->messageEventKeyframes, seq, fps, speedScale, lastHead, head, direction, false,
                [&](const KeyframeRef& kf) { g_SpriteMessages.push_back({kf, elementId}); });
}

void Sequence_RunPendingLists(CRoom* room)
{
    (void)room;
    Broadcast(g_Messages, "sequence event");
    for (size_t i = 0; i < g_Moments.size(); ++i) {
        const MomentPair pair = g_Moments[i];
        // An instance freed by an earlier handler no longer plays, even when a new one took
        // its slot (and, with the collector off, its memory).
        CSequenceInstance* inst = g_SequenceManager.GetInstance(pair.instanceSlot);
        if (!inst || inst->serial != pair.instanceSerial) continue;
        MomentFrame* kf = LiveMoment(pair.keyframe);
        CMomentEventKey* key = kf ? kf->FirstKey() : nullptr;
        if (key) CallHandler(key->FindVarByName("event"), inst);
    }
}

void Sequence_DispatchSpriteMessages()
{
    Broadcast(g_SpriteMessages, "sprite event");
    Sequence_ClearSpriteMessages();
}

void Sequence_ClearSpriteMessages() { g_SpriteMessages.clear(); }

void Sequence_PerformEvent(CRoom* room, int type, int subtype)
{
    const char* name = MemberFor(type, subtype, false);
    if (!room || !name) return;
    const std::vector<int> ids = room->sequenceElements;
    for (int id : ids) {
        CLayerElementBase* e = Layer_FindElementById(room, id);
        if (!e || e->kind != LAYER_ELEMENT_SEQUENCE) continue;
        CSequenceInstance* inst = g_SequenceManager.GetInstance(static_cast<CLayerSequenceElement*>(e)->instanceSlot);
        if (!inst || inst->paused || inst->finished) continue;
        CallMember(g_SequenceManager.GetSequence(inst->sequence), name, inst);
    }
}

void Sequence_PerformInstanceEvent(CSequenceInstance* inst, int type, int subtype)
{
    if (!inst) return;
    CallMember(g_SequenceManager.GetSequence(inst->sequence), MemberFor(type, subtype, true), inst);
}

bool Sequence_Prepare()
{
    for (int32_t i = 0; i < g_SequenceManager.sequenceCapacity; ++i) {
        CSequence* seq = g_SequenceManager.GetSequence(i);
        if (!seq) continue;
        auto& map = seq->eventFunctions;
        for (int slot = 0; slot < map.Capacity(); ++slot) {
            if (!map.IsLive(slot)) continue;
            const int32_t kind = map.Cell(slot)->k;
            const int32_t fn = map.Cell(slot)->v;
            // The file never binds a kind above 6 (nor below 0): such a binding is ignored.
            if (kind < 0 || kind > 6) continue;
            CScriptRef* method = fn >= CODE_FUNCTION_SCRIPT_BASE
                                     ? Method_CreateForScript(Script_Get(fn - CODE_FUNCTION_SCRIPT_BASE), nullptr)
                                     : Method_CreateForBuiltin(fn);
            if (method) TWObjectBase::AddObject(seq, kSequenceEventMembers[kind], method, 0);
        }
        auto* moments = seq->momentKeyframes;
        for (int32_t k = 0; moments && k < moments->count; ++k) {
            CMomentEventKey* key = moments->keyframes[k]->FirstKey();
            if (!key || !key->eventName) continue;
            int index = -1;
            if (Code_Function_Find(key->eventName, &index)) {
                CScriptRef* method = index >= CODE_FUNCTION_SCRIPT_BASE
                                         ? Method_CreateForScript(Script_Get(index - CODE_FUNCTION_SCRIPT_BASE), nullptr)
                                         : Method_CreateForBuiltin(index);
                if (method) TWObjectBase::AddObject(key, "event", method, 0);
            }
            MemoryManager::Free(key->eventName);
            key->eventName = nullptr;
        }
    }
    return true;
}

void Sequence_MarkPendingLists()
{
    for (TWObjectBase* o : g_InCall) GC_AddExtraRoot(o);
}

int Sequence_PendingMessageCount() { return static_cast<int>(g_Messages.size()); }
int Sequence_PendingMomentCount() { return static_cast<int>(g_Moments.size()); }
int Sequence_PendingSpriteMessageCount() { return static_cast<int>(g_SpriteMessages.size()); }

float Sequence_PendingMessageFrame(int i)
{
    MessageFrame* kf = i >= 0 && static_cast<size_t>(i) < g_Messages.size() ? LiveMessage(g_Messages[i].keyframe) : nullptr;
    return kf ? kf->frame : -1;
}
