// Test helper: reads one entry of a pooled data-structure map as a number or a text.
#pragma once

#include <string>

#include "data/ds_lock.h"
#include "data/ds_pools.h"

struct MapValue {
    bool isText = false;
    double number = 0;
    std::string text;
};

// The value of `key` in map `index`; false when either is missing.
inline bool DsMap_Find(int index, const char* key, MapValue* out) {
    DsLockGuard lock;
    CDS_Map* map = DsMap_Get(index);
    if (!map || !key) return false;
    RValue k;
    RValue_InitString(&k, key);
    DsMapNode* n = map->FindEntry(&k);
    RValue_Free(&k);
    if (!n) return false;
    out->isText = RValue_Kind(&n->value) == VALUE_STRING;
    out->number = out->isText ? 0 : RValue_ToReal(&n->value);
    out->text = out->isText ? RValue_StringText(&n->value) : "";
    return true;
}
