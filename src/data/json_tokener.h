// The JSON reader: a character-driven state machine with a stack of 128 levels that turns a
// zero-terminated text into a JsonValue tree, and its error codes and texts.
// Invariant: a parse never reads past the text's terminating zero; on failure every value
// built so far is released and the message "json_tokener_parse_ex: error %s at offset %d\n"
// is printed on standard output (the debug console), whether or not the start-up log is on.
// Threads: each parse is private to its caller; nothing is shared.
#pragma once

#include <cstdint>

struct JsonValue;

enum : int {
    JSON_TOKENER_SUCCESS = 0,
    JSON_TOKENER_CONTINUE = 1,
    JSON_TOKENER_DEPTH = 2,
    JSON_TOKENER_EOF = 3,
    JSON_TOKENER_UNEXPECTED = 4,
    JSON_TOKENER_NULL_EXPECTED = 5,
    JSON_TOKENER_BOOLEAN_EXPECTED = 6,
    JSON_TOKENER_NUMBER_EXPECTED = 7,
    JSON_TOKENER_ARRAY_SEPARATOR = 8,
    JSON_TOKENER_KEY_EXPECTED = 9,
    JSON_TOKENER_KEY_SEPARATOR = 10,
    JSON_TOKENER_OBJECT_SEPARATOR = 11,
    JSON_TOKENER_STRING = 12,
    JSON_TOKENER_COMMENT = 13,
    JSON_TOKENER_MEMORY = 14,  // a block could not be had while parsing
};

// Levels of the parse stack: the top-level value and 127 nested ones.
constexpr int JSON_TOKENER_MAX_DEPTH = 128;

// The error text of a code ("unknown error" outside the table).
const char* JSON_TokenerErrorText(int code);

// Parses a zero-terminated text (null counts as empty). Returns JSON_TOKENER_SUCCESS with the
// value in *out (null for a top-level null literal; the caller owns one reference), or the
// error code with *out null. *errorOffset, when given, receives the byte offset reached.
// A plain document goes through the direct reader (json_reader), everything else through the
// character machine; both give the same tree.
int JSON_Parse(const char* text, JsonValue** out, int* errorOffset = nullptr);
// The character machine alone: the rule the direct reader is held to.
int JSON_ParseByMachine(const char* text, JsonValue** out, int* errorOffset = nullptr);
