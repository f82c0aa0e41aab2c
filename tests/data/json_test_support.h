// Test helper for the JSON tests: owns one reference to a JSON value for a scope.
#pragma once

#include "data/json_value.h"

struct Held {
    JsonValue* v;
    explicit Held(JsonValue* value) : v(value) {}
    ~Held() { JSON_Release(v); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};
