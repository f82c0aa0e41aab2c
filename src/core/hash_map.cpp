/*
 * Hashes the map's text keys by handing them to Hash_String.
 */
#include "core/hash_map.h"

#include "core/digests.h"

uint32_t CHashMap_HashText(const char* key) { return Hash_String(key); }
