// Deterministic mutations of valid container texts and JSON documents through every reader:
// no crash, no hang, no leak (the sanitizer build checks), and the pools are left as found.
#include <random>

#include "ds_fuzz_input.h"
#include "ds_test_support.h"

namespace {

using namespace ds_test;

class DsFuzzTest : public DsTest {};

TEST_F(DsFuzzTest, MutatedTextsAreReadOrRefusedWithoutACrash) {
    // Seeds: one valid text of each container kind and of each read layout, and JSON.
    const int l = NewList(), m = NewMap();
    RValue x = Str("x");
    Call("ds_list_add", {Real(l), Real(1), Str("two"), Arr({Real(3), x}), Int64(-4), Undefined()});
    RValue_Free(&x);
    Num("ds_map_add", {Real(m), Str("k"), Real(2)});
    const int g = static_cast<int>(Num("ds_grid_create", {Real(2), Real(2)}));
    const int q = static_cast<int>(Num("ds_queue_create", {}));
    Call("ds_queue_enqueue", {Real(q), Str("a"), Real(1)});
    std::vector<std::string> seeds = {
        Text("ds_list_write", {Real(l)}), Text("ds_map_write", {Real(m)}), Text("ds_grid_write", {Real(g)}),
        Text("ds_queue_write", {Real(q)}),
        "2E01000001000000" "02000000" "02000000" "01000000" "00000000000000000000F03F" "00000000",
        "3:6B,76,0:3FF0,4000",
        "{\"a\":[1,2,{\"b\":null}],\"c\":\"@i64@4000000000000001$i64$\",\"d\":true}",
        "[1,2,\"three\"]",
    };
    ConsoleCapture errors(g_ErrorConsole);  // the readers report unsupported kinds
    std::mt19937 rng(20261213);
    int maps = 0, pool = 0;
    maps = DS_CountMaps(&pool);
    const char alphabet[] = "0123456789ABCDEFabcdef{}[]\",:-+.eE \\u@$";
    for (const std::string& seed : seeds) {
        DS_RunFuzzInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
        for (int round = 0; round < 400; ++round) {
            std::string text = seed;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = rng() % text.size();
                switch (rng() % 4) {
                    case 0: text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                    case 1: text.erase(at, 1 + rng() % 8); break;
                    case 2: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 16)); break;
                    default: text.resize(at); break;
                }
            }
            DS_RunFuzzInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        }
    }
    int after = 0;
    EXPECT_EQ(DS_CountMaps(&after), maps);
}

}  // namespace
