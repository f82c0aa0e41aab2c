/*
 * Keeps the tags of assets as lists of interned pointers, so that a tag test compares addresses
 * and not characters. TAGS_Load clears everything and fills the name set and the asset map from
 * the game image; afterwards tags are added, removed and queried by kind and index. Query texts
 * first go through Known, which turns them into interned pointers and drops those the name set
 * lacks. The image has to stay loaded as long as the names, since loaded texts are not copied.
 */
#include "assets/asset_tags.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

#include "core/console.h"

namespace {

// The key is a copy of the text, the value the one pointer that stands for it, either into the
// image or into g_OwnedNames.
std::unordered_map<std::string, const char*> g_Names;
// Each string has its own heap object because short strings keep their characters inside
// themselves: were they stored in the vector directly, its growth would move them and leave
// g_Names with dangling pointers.
std::vector<std::unique_ptr<std::string>> g_OwnedNames;
// Ordered so that "map order" is stable across runs.
std::map<uint32_t, std::vector<const char*>> g_Assets;

// With add false an unknown text gives null and the set stays as it was. An empty text is looked
// up but never added.
const char* Intern(const char* text, bool add)
{
    if (text == nullptr) return nullptr;
    auto it = g_Names.find(text);
    if (it != g_Names.end()) return it->second;
    if (!add || text[0] == 0) return nullptr;
    g_OwnedNames.push_back(std::make_unique<std::string>(text));
    const char* interned = g_OwnedNames.back()->c_str();
    g_Names.emplace(text, interned);
    return interned;
}

// Unknown texts are left out, so the result can be shorter than count or empty; callers decide
// what empty means.
std::vector<const char*> Known(const char* const* texts, int count)
{
    std::vector<const char*> out;
    for (int i = 0; i < count; ++i)
        if (const char* t = Intern(texts[i], false)) out.push_back(t);
    return out;
}

bool Has(const std::vector<const char*>& list, const char* t) { return std::find(list.begin(), list.end(), t) != list.end(); }

} // namespace

// Any failure after the tables begin to fill empties them again, so no half-read chunk remains. A
// wrong version is only logged and leaves error untouched.
bool TAGS_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error)
{
    TagManager_Free();
    const uint64_t end = uint64_t(body) + size;
    uint32_t version = 0, tags = 0;
    if (size < 4 || !image.U32(body, &version)) return *error = "TAGS chunk too short", false;
    if (version != 1) {
        g_DebugConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int>(version), 1);
        return false;
    }
    uint64_t at = uint64_t(body) + 4;
    // The sums are 64-bit, so a huge count cannot wrap around and pass the test against end.
    if (at + 4 > end || !image.U32(at, &tags) || at + 4 + 4ull * tags > end)
        return *error = "TAGS tag list does not fit the chunk", false;
    at += 4;
    for (uint32_t i = 0; i < tags; ++i, at += 4) {
        uint32_t ref = 0;
        const char* t = nullptr;
        image.U32(at, &ref);
        if (!image.Text(ref, &t)) return TagManager_Free(), *error = "TAGS tag outside the file", false;
        // A text listed twice keeps the pointer of its first occurrence, as emplace does not
        // overwrite.
        if (t) g_Names.emplace(t, t);
    }
    uint32_t assets = 0;
    if (at + 4 > end || !image.U32(at, &assets) || at + 4 + 4ull * assets > end)
        return TagManager_Free(), *error = "TAGS asset list does not fit the chunk", false;
    at += 4;
    for (uint32_t i = 0; i < assets; ++i, at += 4) {
        uint32_t entry = 0, key = 0, k = 0;
        image.U32(at, &entry);
        // An entry is an absolute file offset holding the asset key, a tag count k and k text
        // offsets. It is therefore checked against the image and not against the chunk.
        if (!image.U32(entry, &key) || !image.U32(uint64_t(entry) + 4, &k) ||
            !image.Contains(uint64_t(entry) + 8, 4ull * k))
            return TagManager_Free(), *error = "TAGS asset entry outside the file", false;
        std::vector<const char*> list;
        list.reserve(k);
        for (uint32_t j = 0; j < k; ++j) {
            uint32_t ref = 0;
            const char* t = nullptr;
            image.U32(uint64_t(entry) + 8 + 4ull * j, &ref);
            if (!image.Text(ref, &t)) return TagManager_Free(), *error = "TAGS asset tag outside the file", false;
            list.push_back(t);
        }
        // A key that appears twice keeps the later list.
        g_Assets[key] = std::move(list);
    }
    return true;
}

void TagManager_Free()
{
    g_Names.clear();
    g_OwnedNames.clear();
    g_Assets.clear();
}

bool TagManager_AddTags(int index, int kind, const char* const* texts, int count)
{
    if (index < 0) return false;
    // Indexing creates an empty list for an asset that had none, even if no text is then added.
    auto& list = g_Assets[TagManager_AssetKey(kind, index)];
    bool added = false;
    for (int i = 0; i < count; ++i) {
        const char* t = Intern(texts[i], true);
        if (t && !Has(list, t)) {
            list.push_back(t);
            added = true;
        }
    }
    return added;
}

bool TagManager_RemoveTags(int index, int kind, const char* const* texts, int count)
{
    if (index < 0) return false;
    auto it = g_Assets.find(TagManager_AssetKey(kind, index));
    if (it == g_Assets.end()) return false;
    bool removed = false;
    for (const char* t : Known(texts, count)) {
        auto& list = it->second;
        auto pos = std::find(list.begin(), list.end(), t);
        if (pos == list.end()) continue;
        *pos = list.back();
        // The last tag has taken the freed place, so the order is not kept: removing a from a,b,c
        // leaves c,b.
        list.pop_back();
        removed = true;
    }
    return removed;
}

bool TagManager_ClearTags(int index, int kind)
{
    if (index < 0) return false;
    auto it = g_Assets.find(TagManager_AssetKey(kind, index));
    if (it == g_Assets.end()) return false;
    // The map entry stays, so the asset now has an empty list rather than none.
    it->second.clear();
    return true;
}

// Points at the live list: later changes show through it, and it dies with TagManager_Free.
const std::vector<const char*>* TagManager_FindAssetTags(int index, int kind)
{
    auto it = g_Assets.find(TagManager_AssetKey(kind, index));
    return it == g_Assets.end() ? nullptr : &it->second;
}

bool TagManager_HasTags(int index, int kind, const char* const* texts, int count, bool matchAll)
{
    const auto* list = TagManager_FindAssetTags(index, kind);
    if (list == nullptr) return false;
    std::vector<const char*> known = Known(texts, count);
    // With no known text left, matchAll holds trivially and a match of any tag fails.
    if (known.empty()) return matchAll;
    for (const char* t : known) {
        bool has = Has(*list, t);
        if (matchAll && !has) return false;
        if (!matchAll && has) return true;
    }
    return matchAll;
}

std::vector<uint32_t> TagManager_GetAssetKeysWithTags(const char* const* texts, int count)
{
    std::vector<uint32_t> out;
    std::vector<const char*> known = Known(texts, count);
    if (known.empty()) return out;
    for (const auto& [key, list] : g_Assets)
        for (const char* t : known)
            if (Has(list, t)) {
                // Leaving the inner loop at the first hit keeps an asset with several of the tags
                // from being listed twice.
                out.push_back(key);
                break;
            }
    return out;
}

std::vector<int> TagManager_GetAssetIdsWithTags(const char* const* texts, int kind, int count)
{
    std::vector<int> out;
    // Undoes the key packing: 0x02000005 is kind 2, index 5.
    for (uint32_t key : TagManager_GetAssetKeysWithTags(texts, count))
        if (kind == -1 || static_cast<int>(key >> 24) == kind) out.push_back(static_cast<int>(key & 0xFFFFFF));
    return out;
}

std::string TagManager_JoinTags(int index, int kind)
{
    std::string s;
    if (const auto* list = TagManager_FindAssetTags(index, kind)) {
        for (size_t i = 0; i < list->size(); ++i) {
            if (i) s += ",";
            s += (*list)[i];
        }
    }
    // The cut is by bytes and may fall inside a tag.
    if (s.size() > 2047) s.resize(2047);
    return s;
}

void TagManager_Dump()
{
    g_ErrorConsole->Output("--- all tag names ----\n");
    for (const auto& [text, interned] : g_Names)
        g_ErrorConsole->Output("%x: %s\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(interned) & 0xFFFFFFFF), interned);
    g_ErrorConsole->Output("--- all asset tags ----\n");
    for (const auto& [key, list] : g_Assets) {
        std::string joined = TagManager_JoinTags(static_cast<int>(key & 0xFFFFFF), static_cast<int>(key >> 24));
        g_ErrorConsole->Output("%x:%s\n", key, joined.c_str());
    }
}

int TagManager_TagNameCount() { return static_cast<int>(g_Names.size()); }
