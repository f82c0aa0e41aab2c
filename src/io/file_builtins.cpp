/*
 * Expands the family's macro lists and a few hand-written entries into one constant table of
 * script name, function and argument count, then passes that table to the registry in a single
 * call at start-up. An entry added to one of the lists is therefore registered without a change
 * here, at the place its list has in the table.
 */
#include "io/file_builtins.h"

#include "data/ds_json.h"
#include "data/json_builtins.h"
#include "io/file_handles.h"
#include "io/file_system_builtins.h"
#include "io/http_builtins.h"
#include "io/secure_map.h"
#include "script/builtin_support.h"

namespace {

// The family in its registration order.
constexpr BuiltinEntry kFileFunctions[] = {
#define PW_FILE_HANDLE_ENTRY(name, fn, argc) {#name, fn, argc},
    PW_FILE_HANDLE_BUILTINS(PW_FILE_HANDLE_ENTRY)
    PW_FILE_SYSTEM_BUILTINS(PW_FILE_HANDLE_ENTRY)
    PW_FILE_NAME_BUILTINS(PW_FILE_HANDLE_ENTRY)
    {"parameter_count", F_ParameterCount, 0},
    {"parameter_string", F_ParameterString, 1},
    {"environment_get_variable", F_EnvironmentGetVariable, 1},
    PW_INI_BUILTINS(PW_FILE_HANDLE_ENTRY)
    PW_HTTP_BUILTINS(PW_FILE_HANDLE_ENTRY)
    {"json_encode", F_JsonEncode, 1},
    {"json_decode", F_JsonDecode, 1},
    {"json_stringify", F_JsonStringify, 1},
    {"json_parse", F_JsonParse, 1},
    PW_FILE_TAIL_BUILTINS(PW_FILE_HANDLE_ENTRY)
#undef PW_FILE_HANDLE_ENTRY
};

}  // namespace

void File_RegisterFunctions() {
    SecureMap_Install();  // the data-structure family reaches its secured-map built-ins through it
    // The count is computed from the array, so it follows the lists as they grow or shrink.
    Builtin_RegisterTable(kFileFunctions, static_cast<int>(sizeof kFileFunctions / sizeof kFileFunctions[0]));
}
