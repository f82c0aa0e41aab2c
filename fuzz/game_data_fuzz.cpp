// libFuzzer entry: one game data file through the whole loader.
#include "app/loader_fuzz_input.h"
#include "script/function_registry.h"

namespace {
void Builtin(RValue&, CInstance*, CInstance*, int, RValue*) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        Code_Function_Add("show_debug_message", Builtin, 1, 0);
        return true;
    }();
    (void)once;
    Loader_RunFuzzInput(data, size);
    return 0;
}
