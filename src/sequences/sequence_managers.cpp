#include "sequences/sequence_managers.h"

#include <cstring>
#include <vector>

#include "layers/layer_records.h"
#include "layers/layers.h"
#include "script/instance.h"
#include "sequences/keyframes.h"
#include "sequences/sequence_data.h"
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
    if (*count == *capacity) {
        const int32_t cap = *capacity == 0 ? 1 : *capacity * 2;
        auto* grown = static_cast<T**>(MemoryManager::ReAlloc(*slots, static_cast<int>(sizeof(T*)) * cap, __FILE__, __LINE__));
        if (!grown) return -1;
        for (int32_t i = *capacity; i < cap; ++i) grown[i] = nullptr;
        *slots = grown;
        *capacity = cap;
    }
    for (int32_t i = 0; i < *capacity; ++i) {
        if ((*slots)[i]) continue;
        (*slots)[i] = obj;
        ++*count;
        return i;
    }
    return -1;
}

void LetGo(TWObjectBase* obj)
{
    if (!obj) return;
    if (g_GCEnabled)
        GC_RemoveRoot(obj);
    else
        delete obj;
}

}  // namespace

void Sequence_ForgetObject(TWObjectBase* obj)
{
    CSequenceManager& m = g_SequenceManager;
    for (int32_t i = 0; i < m.sequenceCapacity; ++i)
        if (m.sequences[i] == obj) m.sequences[i] = nullptr, --m.sequenceCount;
    for (int32_t i = 0; i < m.instanceCapacity; ++i)
        if (m.instances[i] == obj) m.instances[i] = nullptr, --m.instanceCount;
    Sequence_ForgetSpriteSequence(obj);
}

CSequence* Sequence_At(int32_t index) { return g_SequenceManager.GetSequence(index); }
CAnimCurve* Sequence_CurveAt(int32_t index) { return g_AnimCurveManager.GetCurve(index); }

// ---- sequences -------------------------------------------------------------------------------------
CSequence* CSequenceManager::NewSequence()
{
    auto* s = new CSequence();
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

CSequence* CSequenceManager::GetSequence(int32_t index) const
{
    return index >= 0 && index < sequenceCapacity ? sequences[index] : nullptr;
}

CSequenceInstance* CSequenceManager::GetInstance(int32_t index) const
{
    return index >= 0 && index < instanceCapacity ? instances[index] : nullptr;
}

CSequence* CSequenceManager::FindSequence(const char* name) const
{
    if (!name) return nullptr;
    for (int32_t i = 0; i < sequenceCapacity; ++i)
        if (sequences[i] && sequences[i]->name && std::strcmp(sequences[i]->name, name) == 0) return sequences[i];
    return nullptr;
}

void CSequenceManager::FreeSequence(CSequence* sequence)
{
    if (!sequence) return;
    for (int32_t i = 0; i < sequenceCapacity; ++i) {
        if (sequences[i] != sequence) continue;
        sequences[i] = nullptr;
        --sequenceCount;
        LetGo(sequence);
        return;
    }
}

void CSequenceManager::FreeInstance(CSequenceInstance* instance)
{
    if (!instance) return;
    TrackPathMap<InstanceTrackState>& driven = instance->instanceTracks;
    for (int i = 0; i < driven.Capacity(); ++i) {
        if (!driven.IsLive(i)) continue;
        InstanceTrackState& s = driven.SlotAt(i)->value;
        if (s.instanceId < 0) continue;
        if (CInstance* inst = Instance_Find(s.instanceId)) {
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
        SequenceAudio().StopSound(s.voice);
        SequenceAudio().FreeEmitter(s.emitter);
        s.voice = s.emitter = -1;
    }
    for (int32_t i = 0; i < instanceCapacity; ++i) {
        if (instances[i] != instance) continue;
        instances[i] = nullptr;
        --instanceCount;
        LetGo(instance);
        return;
    }
}

void CSequenceManager::FreeAll()
{
    for (int32_t i = 0; i < sequenceCapacity; ++i) LetGo(sequences[i]);
    for (int32_t i = 0; i < instanceCapacity; ++i) LetGo(instances[i]);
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

CAnimCurve* CAnimCurveManager::GetCurve(int32_t index) const
{
    return index >= 0 && index < capacity ? curves[index] : nullptr;
}

CAnimCurve* CAnimCurveManager::FindByName(const char* name) const
{
    if (!name) return nullptr;
    for (int32_t i = 0; i < capacity; ++i)
        if (curves[i] && curves[i]->name && std::strcmp(curves[i]->name, name) == 0) return curves[i];
    return nullptr;
}

bool CAnimCurveManager::Contains(const CAnimCurve* curve) const
{
    if (!curve) return false;
    for (int32_t i = 0; i < capacity; ++i)
        if (curves[i] == curve) return true;
    return false;
}

void CAnimCurveManager::Forget(CAnimCurve* curve)
{
    for (int32_t i = 0; i < capacity; ++i) {
        if (curves[i] != curve) continue;
        curves[i] = nullptr;
        --count;
        GC_RemoveRoot(curve);
        return;
    }
}

int CAnimCurveManager::FreeCurve(CAnimCurve* curve)
{
    if (!curve || !Contains(curve)) return 0;
    for (int32_t i = 0; i < capacity; ++i)
        if (curves[i] == curve) {
            curves[i] = nullptr;
            --count;
        }
    LetGo(curve);
    return 1;
}

bool CAnimCurveManager::PlaceAt(CAnimCurve* curve, int32_t index)
{
    if (index < 0) {
        const int32_t slot = TakeSlot(&curves, &count, &capacity, curve);
        if (slot < 0) return false;
        curve->index = slot;
        if (g_GCEnabled) GC_AddRoot(curve);
        return true;
    }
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
        const int32_t slot = TakeSlot(&curves, &count, &capacity, displaced);
        if (slot < 0) {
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
        curves[i] = nullptr;
        LetGo(c);
    }
    MemoryManager::Free(curves);
    curves = nullptr;
    count = capacity = 0;
}

bool AnimCurve_Exists(int32_t index) { return g_AnimCurveManager.GetCurve(index) != nullptr; }

int32_t AnimCurve_Find(const char* name)
{
    CAnimCurve* c = g_AnimCurveManager.FindByName(name);
    return c ? c->index : -1;
}

const char* AnimCurve_GetName(int32_t index)
{
    CAnimCurve* c = g_AnimCurveManager.GetCurve(index);
    return c ? c->name : nullptr;
}

bool Sequence_Exists(int32_t index) { return g_SequenceManager.GetSequence(index) != nullptr; }

int32_t Sequence_Find(const char* name)
{
    CSequence* s = g_SequenceManager.FindSequence(name);
    return s ? s->index : -1;
}

const char* Sequence_GetName(int32_t index)
{
    CSequence* s = g_SequenceManager.GetSequence(index);
    return s ? s->name : nullptr;
}

// ---- room sequence layer ---------------------------------------------------------------------------
bool Room_AddSequenceElements(CRoom* room, const ImageReader& image, uint32_t list, std::string* error)
{
    uint32_t n = 0;
    if (!image.U32(list, &n) || !image.Contains(uint64_t(list) + 4, 4ull * n))
        return *error = "the list leaves the file", false;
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

void Sequences_InstallWorldNeighbours() { g_WorldNeighbours.Room_AddSequenceElements = Room_AddSequenceElements; }
