/*
 * Parses the language chunk into vectors of text pointers and picks one entry as current. Loading
 * empties the old table first, fills local vectors and swaps them in at the end, so a failed load
 * leaves an empty table. Selection then moves only the index g_Current, through which the current
 * name and region are read.
 */
#include "app/language_table.h"

#include <cstring>

namespace {

std::vector<const char*> g_Keys;
std::vector<LanguageRecord> g_Languages;
int g_Current = -1;

bool Same(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

} // namespace

bool LANG_Load(const ImageReader& image, uint32_t body, uint32_t size, std::string* error)
{
    Language_Free();
    uint32_t languages = 0, keys = 0;
    if (size < 12 || !image.U32(uint64_t(body) + 4, &languages) || !image.U32(uint64_t(body) + 8, &keys)) {
        *error = "LANG chunk too short";
        return false;
    }
    if (static_cast<int32_t>(languages) < 1 || static_cast<int32_t>(keys) < 1) return true;
    // One word per key, then name, region and one string per key for each language: 2 languages
    // and 3 keys need 3 + 2 * 5 = 13 words, 52 bytes after the 12-byte header. The 64-bit
    // arithmetic keeps huge counts from wrapping past this check, which also bounds the
    // allocations below.
    const uint64_t words = uint64_t(keys) + uint64_t(languages) * (uint64_t(keys) + 2);
    if (words > (size - 12) / 4) {
        *error = "LANG counts do not fit the chunk";
        return false;
    }
    uint64_t at = uint64_t(body) + 12;
    // Each call consumes one word, so the calls must follow the stored order: keys first, then
    // name, region and strings per language.
    auto text = [&](const char** out) {
        uint32_t ref = 0;
        image.U32(at, &ref);
        at += 4;
        return image.Text(ref, out);
    };
    std::vector<const char*> k(keys);
    std::vector<LanguageRecord> l(languages);
    for (auto& key : k)
        if (!text(&key)) return *error = "LANG key outside the file", false;
    for (auto& lang : l) {
        lang.strings.resize(keys);
        if (!text(&lang.name) || !text(&lang.region)) return *error = "LANG name outside the file", false;
        for (auto& s : lang.strings)
            if (!text(&s)) return *error = "LANG string outside the file", false;
    }
    g_Keys.swap(k);
    g_Languages.swap(l);
    g_Current = 0;
    return true;
}

void Language_Free()
{
    g_Keys.clear();
    g_Languages.clear();
    g_Current = -1;
}

const std::vector<const char*>& Language_Keys() { return g_Keys; }
const std::vector<LanguageRecord>& Language_All() { return g_Languages; }
int Language_Current() { return g_Current; }

void Language_Select(const char* name, const char* region)
{
    if (name == nullptr || region == nullptr || g_Languages.empty()) return;
    int emptyRegion = -1, first = -1;
    for (size_t i = 0; i < g_Languages.size(); ++i) {
        const LanguageRecord& l = g_Languages[i];
        if (!Same(l.name, name)) continue;
        if (Same(l.region, region)) {
            g_Current = static_cast<int>(i);
            return;
        }
        if (first < 0) first = static_cast<int>(i);
        if (l.region == nullptr || l.region[0] == 0) emptyRegion = static_cast<int>(i);
    }
    // The table is not empty here, so index 0 is valid.
    g_Current = emptyRegion >= 0 ? emptyRegion : first >= 0 ? first : 0;
}

bool Language_GetCurrent(std::string* name, std::string* region)
{
    name->clear();
    region->clear();
    if (g_Current < 0 || g_Current >= static_cast<int>(g_Languages.size())) return false;
    const LanguageRecord& l = g_Languages[g_Current];
    *name = l.name ? l.name : "";
    *region = l.region ? l.region : "";
    return true;
}
