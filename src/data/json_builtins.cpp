/*
 * Each built-in goes through a temporary JSON tree, from script value to tree to text or the other
 * way round, and a JsonHold owns that tree for the length of the call.
 */
#include "data/json_builtins.h"

#include "data/json_convert.h"
#include "data/json_tokener.h"
#include "data/json_value.h"
#include "script/builtin_support.h"
#include "script/runtime_error.h"
#include "script/value.h"

namespace {

// Releases the held JSON value on every way out of a built-in.
struct JsonHold {
    JsonValue* value = nullptr;
    ~JsonHold() { JSON_Release(value); }
};

}  // namespace

void F_JsonStringify(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || !args) {
        Code_RuntimeError("json_stringify expects a parameter");
        return;
    }
    JsonHold json;
    json.value = JSON_FromRValue(&args[0]);
    const char* text = JSON_ToString(json.value);
    Builtin_SetString(result, text ? text : "");
}

void F_JsonParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first, so every early return below leaves a defined result.
    Builtin_SetUndefined(result);
    RValue* text = Builtin_Arg(args, argc, 0);
    if (RValue_Kind(text) != VALUE_STRING) {
        Code_RuntimeError("json_parse : expects a string argument");
        return;
    }
    // A string value without text gives undefined and reports no error.
    if (!text->pRefString || !text->pRefString->text) return;
    JsonHold json;
    const int code = JSON_Parse(text->pRefString->text, &json.value);
    // A parse that reports success but yields no value counts as an error too.
    if (code != JSON_TOKENER_SUCCESS || !json.value) {
        Code_RuntimeError("JSON parse error");
        return;
    }
    JSON_ToRValue(&result, json.value);
}
