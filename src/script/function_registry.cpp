#include "script/function_registry.h"
#include "script/extension_calls.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "script/script_table.h"

namespace {

std::vector<CodeFunctionEntry> g_Functions;
// The table's declared capacity grows by 500 entries; the storage under it at least doubles,
// so a registry that grows large (every load of a game registers the families again until
// shut-down frees them) is not copied and zero-filled anew every 500 entries.
int g_Capacity = 0;
// Name -> first index with that name. Lookups stay "first registered wins" while the
// loader's binding of thousands of names does not scan the whole table each time.
std::unordered_map<std::string, int> g_FirstByName;
ExtensionFindFn g_ExtensionFind = nullptr;
ExtensionArgCountFn g_ExtensionArgCount = nullptr;
ExtensionCallFn g_ExtensionCall = nullptr;

constexpr int kGrowth = 500;

} // namespace

void Code_Function_Add(const char* name, TRoutine callback, int argc, int /*flag*/)
{
    if (static_cast<int>(g_Functions.size()) == g_Capacity) {
        g_Capacity += kGrowth;
        if (static_cast<size_t>(g_Capacity) > g_Functions.capacity())
            g_Functions.reserve(std::max(static_cast<size_t>(g_Capacity), 2 * g_Functions.capacity()));
    }
    CodeFunctionEntry e;
    e.name = name ? name : "";
    e.callback = callback;
    e.argc = argc;
    g_FirstByName.emplace(e.name, static_cast<int>(g_Functions.size()));
    g_Functions.push_back(std::move(e));
}

bool Code_Function_Find(const char* name, int* index)
{
    *index = -1;
    if (name == nullptr || name[0] == 0) return false;
    int script = Script_Find(name);
    if (script >= 0) {
        *index = CODE_FUNCTION_SCRIPT_BASE + script;
        return true;
    }
    int ext = -1;
    if (g_ExtensionFind && g_ExtensionFind(name, &ext) && ext >= 0) {
        *index = CODE_FUNCTION_EXTENSION_BASE + ext;
        return true;
    }
    auto it = g_FirstByName.find(name);
    if (it == g_FirstByName.end()) return false;
    *index = it->second;
    return true;
}

void Code_Function_GetInfo(int index, const CodeFunctionEntry** entry, TRoutine* callback, int* argc)
{
    if (index < 0 || index >= static_cast<int>(g_Functions.size())) return;
    const CodeFunctionEntry& e = g_Functions[index];
    if (entry) *entry = &e;
    if (callback) *callback = e.callback;
    if (argc) *argc = e.argc;
}

int Code_Function_GetArgCount(int index)
{
    if (index >= CODE_FUNCTION_EXTENSION_BASE) {
        return g_ExtensionArgCount ? g_ExtensionArgCount(index - CODE_FUNCTION_EXTENSION_BASE) : -100;
    }
    if (index >= CODE_FUNCTION_SCRIPT_BASE) return -1;
    if (index < 0 || index >= static_cast<int>(g_Functions.size())) return -100;
    return g_Functions[index].argc;
}

void Code_Function_Replace(const char* name, TRoutine callback)
{
    if (name == nullptr) return;
    auto it = g_FirstByName.find(name);
    if (it != g_FirstByName.end()) g_Functions[it->second].callback = callback;
}

void Code_Function_Free()
{
    g_Functions.clear();
    g_Functions.shrink_to_fit();
    g_FirstByName.clear();
    g_Capacity = 0;
}

int Code_Function_Count() { return static_cast<int>(g_Functions.size()); }
int Code_Function_Capacity() { return g_Capacity; }

void Code_Function_SetExtensionLookup(ExtensionFindFn find, ExtensionArgCountFn argCount)
{
    g_ExtensionFind = find;
    g_ExtensionArgCount = argCount;
}

void Code_Function_SetExtensionCall(ExtensionCallFn call) { g_ExtensionCall = call; }
ExtensionCallFn Code_Function_ExtensionCall() { return g_ExtensionCall; }
