// One fuzz input through the text readers of the data structures and through the JSON reader
// and json_decode; shared by the libFuzzer targets and the deterministic mutation tests.
// Every container made is destroyed again, so inputs do not accumulate.
#pragma once

#include <cstdint>
#include <string>

#include "data/ds_containers.h"
#include "data/ds_json.h"
#include "data/ds_pools.h"
#include "data/ds_text.h"
#include "data/json_tokener.h"
#include "data/json_value.h"
#include "script/runtime_error.h"

inline void DS_RunFuzzInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* t = text.c_str();
    for (bool legacy : {false, true}) {
        CDS_Stack s;
        DS_ReadStack(&s, t, legacy);
        CDS_Queue q;
        DS_ReadQueue(&q, t, legacy);
        CDS_List l;
        DS_ReadList(&l, t, legacy);
        CDS_Priority p;
        DS_ReadPriority(&p, t, legacy);
        CDS_Grid g;
        DS_ReadGrid(&g, t, legacy);
        // What was read must write again.
        DS_WriteList(&l);
        DS_WriteGrid(&g);
        DS_WriteQueue(&q);
    }
    CDS_Map m;
    DS_ReadMap(&m, t);
    DS_WriteMap(&m);
    JsonValue* json = nullptr;
    JSON_Parse(t, &json);
    JSON_Release(json);
    RValue arg, result;
    RValue_InitString(&arg, t);
    RValue_SetUndefined(&result);
    try {
        F_JsonDecode(result, nullptr, nullptr, 1, &arg);
    } catch (const TWPWLException&) {
    }
    if (RValue_Kind(&result) == VALUE_REAL && result.val >= 0) DS_DestroyMap(static_cast<int>(result.val));
    RValue_Free(&arg);
    RValue_Free(&result);
}
