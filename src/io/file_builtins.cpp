#include "io/file_builtins.h"

#include "data/json_builtins.h"
#include "io/file_handles.h"
#include "script/builtin_support.h"

namespace {

// The binary and text file, file system, parameter, INI and HTTP members come before the
// JSON pair; zip extraction and CSV loading after it.
constexpr BuiltinEntry kFileFunctions[] = {
#define PW_FILE_HANDLE_ENTRY(name, fn, argc) {#name, fn, argc},
    PW_FILE_HANDLE_BUILTINS(PW_FILE_HANDLE_ENTRY)
#undef PW_FILE_HANDLE_ENTRY
    {"json_stringify", F_JsonStringify, 1},
    {"json_parse", F_JsonParse, 1},
};

}  // namespace

void File_RegisterFunctions() {
    Builtin_RegisterTable(kFileFunctions, static_cast<int>(sizeof kFileFunctions / sizeof kFileFunctions[0]));
}
