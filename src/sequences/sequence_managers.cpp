/*
 * Owns the slot tables of sequences, sequence instances and animation curves, and decides when an
 * object in them dies. A new object takes the first empty slot, learns its index and, with the
 * collector on, becomes a root. Freeing empties the slot first, then drops the root or deletes the
 * object. For sequences and instances that last step waits while a SequenceHold exists. The
 * remaining functions answer lookups over the same tables, fill a room's sequence layer from the
 * data image and register the teardown.
 */
#include "sequences/sequence_managers.h"

#include <cstring>
#include <vector>

#include "core/global_objects.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "script/instance.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_data.h"
#include "sequences/sequence_elements.h"
#include "sequences/sequence_audio.h"
#include "sequences/tracks.h"
#include "world/instance_commands.h"
#include "world/world_neighbours.h"

CSequenceManager g_SequenceManager;
CAnimCurveManager g_AnimCurveManager;

namespace {

// Puts obj in the first empty slot of (slots, capacity), doubling when count == capacity;
// -1 when memory fails.
template <typename T>
int32_t TakeSlot(T*** slots, int32_t* count, int32_t* capacity, T* obj)
{
    // A count equal to the capacity means there is no hole, so the table grows 0, 1, 2, 4, 8. The
    // new cells must be nulled because null is what marks a slot empty. When memory fails, the
    // table, count and capacity stay as they were.
    if (*count == *capacity) {
        const int32_t cap = *capacity == 0 ? 1 : *capacity * 2;
        auto* grown = static_cast<T**>(MemoryManager::ReAlloc(*slots, static_cast<int>(sizeof(T*)) * cap, __FILE__, __LINE__));
        if (!grown) return -1;
        for (int32_t i = *capacity; i < cap; ++i) grown[i] = nullptr;
        *slots = grown;
        *capacity = cap;
    }
    // The lowest hole is reused, so an index can come to name a different object: after slot 1 of
    // three is freed, the next object gets index 1. Whoever keeps an index for later must compare
    // the serial too.
    for (int32_t i = 0; i < *capacity; ++i) {
        if ((*slots)[i]) continue;
        (*slots)[i] = obj;
        ++*count;
        return i;
    }
    return -1;
}

// The three lookups both managers answer, over a table of (slots, capacity).
template <typename T>
T* SlotAt(T* const* slots, int32_t capacity, int32_t index)
{
    // The bound is the capacity, not the count, because freeing leaves holes: with slot 0 of three
    // freed the count is 2, yet slot 2 is still in use.
    return index >= 0 && index < capacity ? slots[index] : nullptr;
}

// Nothing here keeps names unique; among equal names the lowest slot wins. Objects without a name
// are passed over.
template <typename T>
T* FindNamed(T* const* slots, int32_t capacity, const char* name)
{
    if (!name) return nullptr;
    for (int32_t i = 0; i < capacity; ++i)
        if (slots[i] && slots[i]->name && std::strcmp(slots[i]->name, name) == 0) return slots[i];
    return nullptr;
}

// Empties every slot holding obj (one at most while the invariant holds); true when one did.
template <typename T>
bool EmptySlotOf(T** slots, int32_t capacity, int32_t* count, const TWObjectBase* obj)
{
    // Only addresses are compared and obj is never read. The count drops with each emptied slot,
    // which TakeSlot relies on to know when to grow.
    bool held = false;
    for (int32_t i = 0; i < capacity; ++i) {
        if (slots[i] != obj) continue;
        slots[i] = nullptr;
        --*count;
        held = true;
    }
    return held;
}

// The script-facing answers of a manager: by index, by name, the name.
template <typename T>
int32_t IndexOf(const T* obj)
{
    return obj ? obj->index : -1;
}

template <typename T>
const char* NameOf(const T* obj)
{
    return obj ? obj->name : nullptr;
}

// With the collector on, the object lives until nothing else refers to it. With it off, it is gone
// on return, so callers must be finished with the pointer.
void LetGo(TWObjectBase* obj)
{
    if (!obj) return;
    if (g_GCEnabled)
        GC_RemoveRoot(obj);
    else
        delete obj;
}

// The number of SequenceHold objects alive, and the objects waiting for the last one to end. A
// waiting object has left its slot but is still a root, so it stays readable.
int g_holds = 0;
std::vector<TWObjectBase*> g_held;

// A sequence or instance that left its slot: let go of now, or when the holds end.
void LetGoWhenFree(TWObjectBase* obj)
{
    if (g_holds > 0)
        g_held.push_back(obj);
    else
        LetGo(obj);
}

}  // namespace

// Clears the slots only: the object is neither deleted nor taken out of the root set here.
void Sequence_ForgetObject(TWObjectBase* obj)
{
    CSequenceManager& m = g_SequenceManager;
    EmptySlotOf(m.sequences, m.sequenceCapacity, &m.sequenceCount, obj);
    EmptySlotOf(m.instances, m.instanceCapacity, &m.instanceCount, obj);
    Sequence_ForgetSpriteSequence(obj);
}

SequenceHold::SequenceHold() { ++g_holds; }

SequenceHold::~SequenceHold()
{
    // Holds nest, and only the outermost one releases. The list is swapped out first because
    // deleting an object may free others or open a new hold, which would change g_held during the
    // walk.
    if (--g_holds > 0) return;
    std::vector<TWObjectBase*> held;
    held.swap(g_held);
    for (TWObjectBase* obj : held) LetGo(obj);
}

// Reads inst->index, so the memory must still be valid, as it is under a SequenceHold. An instance
// freed under a hold has an empty or reused slot and gives false.
bool Sequence_InstanceLive(const CSequenceInstance* inst)
{
    return inst && g_SequenceManager.GetInstance(inst->index) == inst;
}

CSequence* Sequence_At(int32_t index) { return g_SequenceManager.GetSequence(index); }
CAnimCurve* Sequence_CurveAt(int32_t index) { return g_AnimCurveManager.GetCurve(index); }

// ---- sequences -------------------------------------------------------------------------------------
CSequence* CSequenceManager::NewSequence()
{
    auto* s = new CSequence();
    // The slot is taken before the root is added, so a failure needs only the delete.
    const int32_t slot = TakeSlot(&sequences, &sequenceCount, &sequenceCapacity, s);
    if (slot < 0) {
        delete s;
        return nullptr;
    }
    s->index = slot;
    if (g_GCEnabled) GC_AddRoot(s);
    return s;
}

CSequenceInstance* CSequenceManager::NewInstance()
{
    auto* s = new CSequenceInstance();
    const int32_t slot = TakeSlot(&instances, &instanceCount, &instanceCapacity, s);
    if (slot < 0) {
        delete s;
        return nullptr;
    }
    s->index = slot;
    if (g_GCEnabled) GC_AddRoot(s);
    return s;
}

CSequence* CSequenceManager::GetSequence(int32_t index) const { return SlotAt(sequences, sequenceCapacity, index); }

CSequenceInstance* CSequenceManager::GetInstance(int32_t index) const { return SlotAt(instances, instanceCapacity, index); }

CSequence* CSequenceManager::FindSequence(const char* name) const { return FindNamed(sequences, sequenceCapacity, name); }

void CSequenceManager::FreeSequence(CSequence* sequence)
{
    // A sequence already out of its slot is not let go again, so freeing it twice under one hold
    // queues it once.
    if (sequence && EmptySlotOf(sequences, sequenceCapacity, &sequenceCount, sequence)) LetGoWhenFree(sequence);
}

void CSequenceManager::FreeInstance(CSequenceInstance* instance)
{
    if (!instance) return;
    // The driven object instances and the sounds are released before the slot is emptied, since
    // letting go may delete the instance and these maps with it.
    TrackPathMap<InstanceTrackState>& driven = instance->instanceTracks;
    for (int i = 0; i < driven.Capacity(); ++i) {
        if (!driven.IsLive(i)) continue;
        InstanceTrackState& s = driven.SlotAt(i)->value;
        if (s.instanceId < 0) continue;
        if (CInstance* inst = Instance_Find(s.instanceId)) {
            // The link back is cut before any destroy command. Only object instances marked
            // created == 1 are destroyed; others are merely detached and live on.
            inst->instFlags &= ~static_cast<uint32_t>(INSTANCE_IN_SEQUENCE);
            inst->sequenceInstance = nullptr;
            if (s.created == 1) Command_DestroyInstance(inst);
        }
        s.instanceId = -1;
    }
    TrackPathMap<AudioTrackState>& audio = instance->audioTracks;
    for (int i = 0; i < audio.Capacity(); ++i) {
        if (!audio.IsLive(i)) continue;
        AudioTrackState& s = audio.SlotAt(i)->value;
        if (s.emitter < 0) continue;
        // Voice and emitter both become -1, so a repeated call skips this track.
        SequenceAudio().StopSound(s.voice);
        SequenceAudio().FreeEmitter(s.emitter);
        s.voice = s.emitter = -1;
    }
    if (EmptySlotOf(instances, instanceCapacity, &instanceCount, instance)) LetGoWhenFree(instance);
}

void CSequenceManager::FreeAll()
{
    for (int32_t i = 0; i < sequenceCapacity; ++i) LetGo(sequences[i]);
    for (int32_t i = 0; i < instanceCapacity; ++i) LetGo(instances[i]);
    // Null tables with zero capacity are the starting state, so a later NewSequence simply grows
    // them again.
    MemoryManager::Free(sequences);
    MemoryManager::Free(instances);
    sequences = nullptr;
    instances = nullptr;
    sequenceCount = sequenceCapacity = instanceCount = instanceCapacity = 0;
}

// ---- curves ----------------------------------------------------------------------------------------
CAnimCurve* CAnimCurveManager::NewCurve()
{
    auto* c = new CAnimCurve();
    if (!PlaceAt(c, -1)) {
        delete c;
        return nullptr;
    }
    return c;
}

CAnimCurve* CAnimCurveManager::GetCurve(int32_t index) const { return SlotAt(curves, capacity, index); }

CAnimCurve* CAnimCurveManager::FindByName(const char* name) const { return FindNamed(curves, capacity, name); }

// Compares addresses without reading the curve, so it can be asked about a pointer whose curve may
// be gone.
bool CAnimCurveManager::Contains(const CAnimCurve* curve) const
{
    if (!curve) return false;
    for (int32_t i = 0; i < capacity; ++i)
        if (curves[i] == curve) return true;
    return false;
}

// Unlike FreeCurve, this never deletes the curve, even with the collector off.
void CAnimCurveManager::Forget(CAnimCurve* curve)
{
    if (curve && EmptySlotOf(curves, capacity, &count, curve)) GC_RemoveRoot(curve);
}

int CAnimCurveManager::FreeCurve(CAnimCurve* curve)
{
    if (!curve || !EmptySlotOf(curves, capacity, &count, curve)) return 0;
    LetGo(curve);
    return 1;
}

// A negative index means the first empty slot; otherwise the curve gets exactly that index and an
// occupant moves elsewhere. On false the curve is in no slot and still belongs to the caller, as
// NewCurve relies on.
bool CAnimCurveManager::PlaceAt(CAnimCurve* curve, int32_t index)
{
    if (index < 0) {
        const int32_t slot = TakeSlot(&curves, &count, &capacity, curve);
        if (slot < 0) return false;
        curve->index = slot;
        if (g_GCEnabled) GC_AddRoot(curve);
        return true;
    }
    // Doubles until the index fits: capacity 2 and index 5 gives 4, then 8.
    while (capacity <= index) {
        const int32_t cap = capacity == 0 ? 1 : capacity * 2;
        auto* grown =
            static_cast<CAnimCurve**>(MemoryManager::ReAlloc(curves, static_cast<int>(sizeof(CAnimCurve*)) * cap, __FILE__, __LINE__));
        if (!grown) return false;
        for (int32_t i = capacity; i < cap; ++i) grown[i] = nullptr;
        curves = grown;
        capacity = cap;
    }
    CAnimCurve* displaced = curves[index];
    curves[index] = curve;
    curve->index = index;
    ++count;
    if (g_GCEnabled) GC_AddRoot(curve);
    if (displaced) {
        // The displaced curve keeps its place in the root set; only its slot changes.
        --count;
        // The count was lowered because TakeSlot counts the displaced curve again. Placing C at 0
        // in a full table A, B: the count goes 2, 3, 2, the table grows to 4, A lands in slot 2
        // and the count ends at 3.
        const int32_t slot = TakeSlot(&curves, &count, &capacity, displaced);
        if (slot < 0) {
            // Undoes the placement. The count is already back at its earlier value, since one
            // curve has replaced the other.
            curves[index] = displaced;
            displaced->index = index;
            curve->index = -1;
            if (g_GCEnabled) GC_RemoveRoot(curve);
            return false;
        }
        displaced->index = slot;
    }
    return true;
}

void CAnimCurveManager::FreeAll()
{
    for (int32_t i = 0; i < capacity; ++i) {
        CAnimCurve* c = curves[i];
        // Emptied before letting go, so a lookup made during the deletion cannot find the dying
        // curve.
        curves[i] = nullptr;
        LetGo(c);
    }
    MemoryManager::Free(curves);
    curves = nullptr;
    count = capacity = 0;
}

bool AnimCurve_Exists(int32_t index) { return g_AnimCurveManager.GetCurve(index) != nullptr; }
int32_t AnimCurve_Find(const char* name) { return IndexOf(g_AnimCurveManager.FindByName(name)); }
const char* AnimCurve_GetName(int32_t index) { return NameOf(g_AnimCurveManager.GetCurve(index)); }

bool Sequence_Exists(int32_t index) { return g_SequenceManager.GetSequence(index) != nullptr; }
int32_t Sequence_Find(const char* name) { return IndexOf(g_SequenceManager.FindSequence(name)); }
const char* Sequence_GetName(int32_t index) { return NameOf(g_SequenceManager.GetSequence(index)); }

// ---- room sequence layer ---------------------------------------------------------------------------
bool Room_AddSequenceElements(CRoom* room, const ImageReader& image, uint32_t list, std::string* error)
{
    uint32_t n = 0;
    // The list is a 32-bit count followed by that many 32-bit indices: at offset 100 with n = 3,
    // bytes 104 to 115 must exist. The sums are 64-bit so that a large offset or count cannot
    // wrap. The comma expression sets the error text and returns false.
    if (!image.U32(list, &n) || !image.Contains(uint64_t(list) + 4, 4ull * n))
        return *error = "the list leaves the file", false;
    // An empty list succeeds without making a layer.
    if (n == 0 || !room) return true;
    std::vector<int32_t> indices(n);
    for (uint32_t i = 0; i < n; ++i) image.I32(uint64_t(list) + 4 + 4ull * i, &indices[i]);
    CLayer* layer = Layer_Create(room, 0, "Sequence");
    if (!layer) return *error = "the layer could not be made", false;
    Layer_SetMaxDataLayerId(layer->id);
    const CSequenceManager& m = g_SequenceManager;
    for (int32_t index : indices) {
        if (index < 0 || index >= m.sequenceCount || index >= m.sequenceCapacity || !m.sequences[index]) continue;
        CLayerSequenceElement* e = Layer_AllocSequenceElement();
        if (!e) continue;
        e->sequence = index;
        // No instance exists yet; it is made when the element is built.
        e->instanceSlot = -1;
        e->x = e->y = 0;
        Layer_AddElement(room, layer, e, false);
    }
    return true;
}

void Sequence_FreeAll()
{
    g_SequenceManager.FreeAll();
    g_AnimCurveManager.FreeAll();
    Track_ResetIds();
}

void Sequence_RegisterGlobals()
{
    // The teardown frees the sprites' embedded sequences first, then the managers' tables.
    GlobalObjects_Register(kGlobalOrder_Sequences, "Sequences", nullptr, [] {
        Sequence_FreeSpriteSequences();
        Sequence_FreeAll();
    });
}

void Sequences_InstallWorldNeighbours()
{
    g_WorldNeighbours.Room_AddSequenceElements = Room_AddSequenceElements;
    SequenceElements_Install();
}
