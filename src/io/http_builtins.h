// The six http built-ins of the file family (their places follow the INI ones) and the header
// text a general request sends, built from a script's header map.
// Invariant: a request starts only for a URL beginning exactly with "http://" or "https://";
// the header text holds only the map's entries, never a line break inside one.
// Threads: main thread (the built-ins); the map's entries are copied under "DsMutex".
#pragma once

#include <string>
#include <vector>

#include "script/function_registry.h"

#define PW_HTTP_BUILTINS(X)                                                                        \
    X(http_post_string, F_HttpPostString, 2) X(http_get, F_HttpGet, 1) X(http_get_file, F_HttpGetFile, 2) \
    X(http_request, F_HttpRequest, 4) X(http_get_request_crossorigin, F_HttpGetRequestCrossOrigin, 0)      \
    X(http_set_request_crossorigin, F_HttpSetRequestCrossOrigin, 1)

#define PW_HTTP_DECLARE(name, fn, argc) void fn(RValue& result, CInstance* self, CInstance* other, int argc_, RValue* args);
PW_HTTP_BUILTINS(PW_HTTP_DECLARE)
#undef PW_HTTP_DECLARE

// The header lines of map `map` ("key: value\r\n" in the map's order). *bodyLength comes in as
// the body's length (-1: not known yet) and leaves as the length to send: a "Content-Length"
// entry v with 0 <= v < that length (or any v >= 0 when unknown) lowers it to v; it never
// exceeds `available`, the bytes the body holds. The "Content-Length" line carries the result.
// An entry whose key or value holds CR or LF is left out with a log line.
std::string HTTP_BuildHeaderText(int map, int* bodyLength, int available);

// The same in two steps. Reading the entries as texts may run the game's code (a struct's
// toString), which may change or destroy the map, or the buffer a body is taken from: the
// entries are copied before any is read, and a request reads them before it finds its body.
struct HttpHeaderPair {
    std::string key, value;
    bool contentLength;  // the key is the text "Content-Length"; its value lowers the body's length
};
std::vector<HttpHeaderPair> HTTP_ReadHeaders(int map);
std::string HTTP_HeaderText(const std::vector<HttpHeaderPair>& pairs, int* bodyLength, int available);
