#include "script/function_registry.h"

#include <cstring>

#include "core/memory_manager.h"

namespace {
CodeFunctionEntry* g_Entries = nullptr;
int g_Count = 0;
int g_Capacity = 0;
}  // namespace

void Code_Function_Add(const char* name, BuiltinFn callback, int argc, int flag) {
    if (g_Count == g_Capacity) {
        const int capacity = g_Capacity + 500;
        void* block = MemoryManager::ReAlloc(g_Entries, sizeof(CodeFunctionEntry) * capacity, __FILE__, __LINE__);
        if (!block) return;
        g_Entries = static_cast<CodeFunctionEntry*>(block);
        g_Capacity = capacity;
    }
    CodeFunctionEntry* e = &g_Entries[g_Count++];
    std::memset(e, 0, sizeof *e);
    std::strncpy(e->name, name ? name : "", sizeof e->name - 1);
    e->callback = callback;
    e->argc = argc;
    e->reserved = -1;
}

bool Code_Function_Find(const char* name, int* index) {
    *index = -1;
    if (!name || !*name) return false;
    for (int i = 0; i < g_Count; ++i)
        if (std::strcmp(g_Entries[i].name, name) == 0) {
            *index = i;
            return true;
        }
    return false;
}

CodeFunctionEntry* Code_Function_GetEntry(int index) {
    return index >= 0 && index < g_Count ? &g_Entries[index] : nullptr;
}

int Code_Function_Count() { return g_Count; }

void Code_Function_Free() {
    MemoryManager::Free(g_Entries);
    g_Entries = nullptr;
    g_Count = g_Capacity = 0;
}
