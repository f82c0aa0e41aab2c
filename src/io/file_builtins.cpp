#include "io/file_builtins.h"

#include "data/ds_json.h"
#include "data/json_builtins.h"
#include "script/builtin_support.h"

namespace {

// The binary and text file, file system, parameter, INI and HTTP members come before the
// JSON members; zip extraction and CSV loading after it.
constexpr BuiltinEntry kJsonFunctions[] = {
    {"json_encode", F_JsonEncode, 1},
    {"json_decode", F_JsonDecode, 1},
    {"json_stringify", F_JsonStringify, 1},
    {"json_parse", F_JsonParse, 1},
};

}  // namespace

void File_RegisterFunctions() {
    Builtin_RegisterTable(kJsonFunctions, static_cast<int>(sizeof kJsonFunctions / sizeof kJsonFunctions[0]));
}
