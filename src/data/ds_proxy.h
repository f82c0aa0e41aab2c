// The collector's handle on one container: DS_GCProxy, a collected object (kind 7) that is a
// root from the first object, array or accessor stored into its container until that
// container is cleared or destroyed (grids: destroyed), and whose marking marks every value
// the container holds. Also the bracket that every store of such a value goes through, so
// that the write barrier names the proxy as the holder.
// Invariant: a container's proxy field and the proxy's link name each other, or both are
// null/detached; a detached proxy (kind -1) is no root and names no container, and is left to
// the collector to free.
// Threads: main thread. Only object values make or touch proxies, and only the main thread
// stores those (request threads add texts and numbers to maps, which never reach here).
#pragma once

#include <cstdint>

#include "script/gc.h"
#include "script/object_base.h"
#include "script/value.h"

class DS_GCProxy : public TWObjectBase {
public:
    // Registers the proxy with the collector and adds it to the root set; link is the
    // container's proxy field, cleared when the collector deletes a still-attached proxy (at
    // tear-down) so the container never names a freed object.
    DS_GCProxy(int kind, void* owner, DS_GCProxy** link);
    ~DS_GCProxy() override;
    bool Mark(uint32_t* markBits, int bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferList* deferList) override;

    int containerKind;  // DS_KIND_*; -1 once detached
    void* container;

private:
    friend void DS_DetachProxy(DS_GCProxy** link);
    DS_GCProxy** m_link;
};

// Kinds 2 (array), 6 (object or method) and 11 (accessor): what the collector must see.
inline bool DS_HoldsObject(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    return (k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj;
}

// The container's proxy, made when it has none.
DS_GCProxy* DS_ProxyOf(DS_GCProxy** link, int kind, void* owner);
// Detaches the proxy (if any): kind -1, out of the root set, the field null.
void DS_DetachProxy(DS_GCProxy** link);
// After values were copied into a container in bulk (a copy, a region, a text read): a proxy
// when `need` or any of the n values holds an object, and the write barrier for each of
// those values with the proxy as holder.
void DS_NoteStored(DS_GCProxy** link, int kind, void* owner, RValue* values, int64_t n, bool need = false);

// Brackets one store into a container. A value that holds an object gets the container's
// proxy (made on first need) as the collector's current container for the scope; any other
// value touches nothing of the collector.
class DsStoreScope {
public:
    DsStoreScope(DS_GCProxy** link, int kind, void* owner, const RValue* value) {
        if (DS_HoldsObject(value)) m_scope.Open(DS_ProxyOf(link, kind, owner));
    }
    DsStoreScope(DS_GCProxy** link, int kind, void* owner, const RValue* a, const RValue* b) {
        if (DS_HoldsObject(a) || DS_HoldsObject(b)) m_scope.Open(DS_ProxyOf(link, kind, owner));
    }
    DsStoreScope(const DsStoreScope&) = delete;
    DsStoreScope& operator=(const DsStoreScope&) = delete;

private:
    struct Bracket {
        int depth = -1;
        void Open(TWObjectBase* holder) {
            depth = GC_ContainerDepth();
            GC_PushContainer(holder);
        }
        ~Bracket() {
            if (depth >= 0) GC_PopContainers(GC_ContainerDepth() - depth);
        }
    } m_scope;
};

// Calls fn for every value of a container as the collector sees it: a map's keys and values
// in bucket order, a list's and a stack's used slots, all of a queue's slots, a grid's cells,
// a priority queue's value slots then its priority slots.
void DS_VisitValues(int kind, void* container, void (*fn)(RValue* v, void* user), void* user);
