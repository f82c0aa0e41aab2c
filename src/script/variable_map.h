// In-line lookups in the variable map behind TWObjectBase::variables (declared in
// object_base.h: ids of the object's own members to their cells) for callers on a hot path.
// Invariant: every value is a pool cell of that object's own member, which stays where it is
// until its id is removed; dense slots (ids below slotCapacity) never enter the map.
// Threads: main thread, or the collector while the main thread waits for it.
#pragma once

#include <cstdint>

#include "core/hash_map.h"
#include "script/object_base.h"

// The map's cell for varId; null without a map or without the id.
inline RValue* VariableMap_Find(VariableMap* vars, int varId) {
    if (!vars) return nullptr;
    auto* cell = vars->map.Find(varId);
    return cell ? cell->v : nullptr;
}

// TWObjectBase::OwnSlot: the dense slot when the id is inside the dense block, else the map's
// cell; null when there is none (no map is made for the question).
inline RValue* VariableMap_OwnSlot(TWObjectBase* obj, int varId) {
    if (obj->slots && varId >= 0 && static_cast<uint32_t>(varId) < obj->slotCapacity) return &obj->slots[varId];
    return VariableMap_Find(obj->variables, varId);
}
