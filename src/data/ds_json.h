// JSON for data-structure maps and lists: maps to JSON objects (bucket order, nested marks
// followed), JSON objects and arrays to new pooled maps and lists, the map text conversions
// of the secured map files, and the json_encode and json_decode built-ins.
// Invariant: every conversion runs under the data-structure lock; a map or list already being
// converted further up (a cycle of marks) converts to JSON null; nesting deeper than
// JSON_MAX_CONVERT_DEPTH becomes null rather than exhausting the native stack.
// Threads: main thread, and any thread holding or taking the data-structure lock.
#pragma once

#include <string>

#include "script/value.h"

struct JsonValue;
class CDS_Map;
class CInstance;

// Fills the hook table of json_convert.h so that marked values convert through the pools.
void DS_InstallJsonHooks();

JsonValue* JSON_FromMap(CDS_Map* map);
// out (released first) becomes the map or list entry for a JSON scalar; objects and arrays
// are the callers' (they become nested structures).
void JSON_ToDsValue(JsonValue* v, RValue* out);
int DsMap_FromJson(JsonValue* object);
void DsMap_FillFromJson(JsonValue* object, CDS_Map* map);
// member: the name of the array member of v to convert, or null for v itself.
int DsList_FromJson(JsonValue* v, const char* member);
// false when the text is left as it was (no such map).
bool DsMap_ToJsonString(int index, std::string* text);
// index < 0: the index of a new map (-1 when the text does not parse); otherwise the parsed
// object goes into that map and the result is -1.
int DsMap_FromJsonString(const char* text, int index);

void F_JsonEncode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonDecode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
