// Asset tags ("TAGS") and the tag manager: free-text tags attached to assets.
// Owns: the tag-name set (text -> interned text) and the asset map (asset key -> tag list);
// interned texts are either inside the game data image or copies owned here.
// Invariant: a tag list holds interned pointers only, each at most once, so tags compare by
// identity; asset key = (kind << 24) | (index & 0xFFFFFF).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk_reader.h"

inline uint32_t TagManager_AssetKey(int kind, int index)
{
    return (static_cast<uint32_t>(kind) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu);
}

bool TAGS_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error);
void TagManager_Free();

bool TagManager_AddTags(int index, int kind, const char* const* texts, int count);
bool TagManager_RemoveTags(int index, int kind, const char* const* texts, int count);
bool TagManager_ClearTags(int index, int kind);
// The asset's interned tags, or null when it has no list.
const std::vector<const char*>* TagManager_FindAssetTags(int index, int kind);
bool TagManager_HasTags(int index, int kind, const char* const* texts, int count, bool matchAll);
// Asset indices carrying any of the known texts, of `kind` (-1: any kind), in map order.
std::vector<int> TagManager_GetAssetIdsWithTags(const char* const* texts, int kind, int count);
// As above, as asset keys (the asset built-ins turn them into names).
std::vector<uint32_t> TagManager_GetAssetKeysWithTags(const char* const* texts, int count);
// The tags joined with "," (at most 2,047 bytes).
std::string TagManager_JoinTags(int index, int kind);
void TagManager_Dump();
int TagManager_TagNameCount();
