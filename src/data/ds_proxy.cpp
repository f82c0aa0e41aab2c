/*
 * Keeps the script values held in native containers reachable for the collector. The first stored
 * object makes a proxy that roots itself; when the collector marks it, the proxy walks its
 * container through DS_VisitValues and marks each value. Bulk copies report through DS_NoteStored,
 * which raises the write barrier once the values are in place. Detaching cuts the link in both
 * directions and drops the root, so later marking no longer reaches the container.
 */
#include "data/ds_proxy.h"

#include "data/ds_containers.h"
#include "data/ds_lock.h"

namespace {

void MarkValue(RValue* v, void*) { GC_MarkRValue(v); }

void BarrierValue(RValue* v, void* holder) {
    if (DS_HoldsObject(v)) GC_WriteBarrier(static_cast<TWObjectBase*>(holder), v->pObj);
}

void VisitSlots(RValue* slots, int64_t n, void (*fn)(RValue*, void*), void* user) {
    if (!slots) return;
    for (int64_t i = 0; i < n; ++i) fn(&slots[i], user);
}

}  // namespace

DS_GCProxy::DS_GCProxy(int kind, void* owner, DS_GCProxy** link)
    : TWObjectBase(0, VALUE_UNSET), containerKind(kind), container(owner), m_link(link) {
    objectKind = OBJECT_KIND_CONTAINER;
    GC_AdoptNewObject(this);
    GC_AddRoot(this);
}

DS_GCProxy::~DS_GCProxy() {
    if (m_link && *m_link == this) *m_link = nullptr;
}

bool DS_GCProxy::Mark(uint32_t* markBits, int bitCount) {
    // When the base answers false the container is not walked at all.
    if (!TWObjectBase::Mark(markBits, bitCount)) return false;
    if (containerKind <= 0 || !container) return true;
    // Request threads add to maps while the collector marks them.
    DsLockGuard lock;
    DS_VisitValues(containerKind, container, &MarkValue, nullptr);
    return true;
}

void DS_GCProxy::Free(bool keepMap) {
    FreeVariables(this, keepMap, nullptr);
    delete this;
}

void DS_GCProxy::FreeDeferred(bool keepMap, GCDeferList* deferList) {
    FreeVariables(this, keepMap, deferList);
    delete this;
}

DS_GCProxy* DS_ProxyOf(DS_GCProxy** link, int kind, void* owner) {
    if (!*link) *link = new DS_GCProxy(kind, owner, link);
    return *link;
}

void DS_DetachProxy(DS_GCProxy** link) {
    DS_GCProxy* proxy = *link;
    if (!proxy) return;
    *link = nullptr;
    proxy->containerKind = -1;
    proxy->container = nullptr;
    // The collector may delete the proxy after its container is gone; with m_link null the
    // destructor does not read or write the old field.
    proxy->m_link = nullptr;
    GC_RemoveRoot(proxy);
}

void DS_NoteStored(DS_GCProxy** link, int kind, void* owner, RValue* values, int64_t n, bool need) {
    // With no proxy yet and need false, three plain numbers return here without making one. An
    // existing proxy skips this scan, as BarrierValue tests each value anyway.
    if (!need && *link == nullptr) {
        for (int64_t i = 0; i < n && !need; ++i) need = DS_HoldsObject(&values[i]);
        if (!need) return;
    }
    DS_GCProxy* proxy = DS_ProxyOf(link, kind, owner);
    VisitSlots(values, n, &BarrierValue, proxy);
}

// Takes no lock itself: Mark holds the data-structure lock around its call. An unlisted kind, such
// as -1, visits nothing.
void DS_VisitValues(int kind, void* container, void (*fn)(RValue* v, void* user), void* user) {
    switch (kind) {
        case DS_KIND_MAP: {
            auto* m = static_cast<CDS_Map*>(container);
            for (DsMapNode* n = m->First(); n; n = m->After(n)) {
                fn(&n->key, user);
                fn(&n->value, user);
            }
            return;
        }
        case DS_KIND_LIST: {
            auto* l = static_cast<CDS_List*>(container);
            VisitSlots(l->Items(), l->Size(), fn, user);
            return;
        }
        case DS_KIND_STACK: {
            auto* s = static_cast<CDS_Stack*>(container);
            VisitSlots(s->Items(), s->Size(), fn, user);
            return;
        }
        case DS_KIND_QUEUE: {
            auto* q = static_cast<CDS_Queue*>(container);
            // Capacity, not size: fn also receives slots outside the queued range, so those must
            // hold valid values.
            VisitSlots(q->Items(), q->Capacity(), fn, user);
            return;
        }
        case DS_KIND_GRID: {
            auto* g = static_cast<CDS_Grid*>(container);
            VisitSlots(g->Cells(), g->CellCount(), fn, user);
            return;
        }
        case DS_KIND_PRIORITY: {
            auto* p = static_cast<CDS_Priority*>(container);
            VisitSlots(p->Values(), p->Capacity(), fn, user);
            VisitSlots(p->Priorities(), p->Capacity(), fn, user);
            return;
        }
        default:
            return;
    }
}
