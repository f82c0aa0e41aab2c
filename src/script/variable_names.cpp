/*
 * Hands out ids for variable names from one table, where a name's position plus VARIABLE_FIRST_ID
 * is its id and a map leads back from name to id. Built-in names keep their own ids and are not
 * entered.
 */
#include "script/variable_names.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "script/builtin_variables.h"
#include "script/value.h"

namespace {
struct NameTable {
    std::vector<std::string> names;
    std::unordered_map<std::string, int> ids;
};
NameTable& Table() {
    static NameTable table;
    return table;
}
}  // namespace

void Code_Variable_Init() {
    Table().names.clear();
    Table().ids.clear();
    g_ScriptHooks.variableFindAlloc = Code_Variable_FindAlloc;
    g_ScriptHooks.variableLookup = Code_Variable_Lookup;
    g_ScriptHooks.variableFindBuiltIn = Variable_FindBuiltIn;
}

int Code_Variable_FindAlloc(const char* name) {
    if (!name) return -1;
    NameTable& t = Table();
    auto it = t.ids.find(name);
    if (it != t.ids.end()) return it->second;
    // Built-ins are asked before an id is made, so Code_Variable_Lookup gives -1 for them.
    const int builtin = Variable_FindBuiltIn(name);
    if (builtin >= 0) return builtin;
    // The size is read before the name is appended: the first name gets 100000, the next 100001.
    const int id = VARIABLE_FIRST_ID + static_cast<int>(t.names.size());
    t.names.emplace_back(name);
    t.ids.emplace(name, id);
    return id;
}

int Code_Variable_Lookup(const char* name) {
    if (!name) return -1;
    auto it = Table().ids.find(name);
    return it == Table().ids.end() ? -1 : it->second;
}

const char* Code_Variable_GetName(int id) {
    if (id >= 0 && id < VARIABLE_FIRST_ID) return Variable_GetBuiltInName(id);
    const size_t position = static_cast<size_t>(id - VARIABLE_FIRST_ID);
    // The returned text belongs to the table and may move when a later name makes the vector grow.
    if (id >= VARIABLE_FIRST_ID && position < Table().names.size()) return Table().names[position].c_str();
    return "<unknown variable>";
}
