// Test helpers for the JSON tests: an owner of one reference to a JSON value, and the check of
// the array that [1,true,null] becomes.
#pragma once

#include <gtest/gtest.h>

#include "data/json_value.h"
#include "script/script_array.h"
#include "script/value.h"

struct Held {
    JsonValue* v;
    explicit Held(JsonValue* value) : v(value) {}
    ~Held() { JSON_Release(v); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// The script value that [1,true,null] parses to: real 1, real 1 (true) and a null pointer.
inline void ExpectOneTrueNull(const RValue* a) {
    ASSERT_EQ(RValue_Kind(a), VALUE_ARRAY);
    ASSERT_EQ(a->pArray->length, 3);
    EXPECT_EQ(RValue_Kind(&a->pArray->elements[0]), VALUE_REAL);
    EXPECT_EQ(a->pArray->elements[0].val, 1);
    EXPECT_EQ(RValue_Kind(&a->pArray->elements[1]), VALUE_REAL);
    EXPECT_EQ(a->pArray->elements[1].val, 1);
    EXPECT_EQ(RValue_Kind(&a->pArray->elements[2]), VALUE_PTR);
    EXPECT_EQ(a->pArray->elements[2].ptr, nullptr);
}
