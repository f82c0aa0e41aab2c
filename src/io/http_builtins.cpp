/*
 * Starts HTTP requests for scripts and returns the id of each, or -1 when none was started. Each
 * request built-in marks HTTP as used, checks the address, gathers its body and target, takes the
 * next id and starts the request. For http_request the headers come from a script map in two
 * steps: HTTP_ReadHeaders turns the map into texts, and HTTP_HeaderText settles the body length
 * and writes the header lines. A target record for the reply is freed here only if the request
 * could not be started.
 */
#include "io/http_builtins.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/console.h"
#include "data/ds_containers.h"
#include "data/ds_lock.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/buffer.h"
#include "io/http_get.h"
#include "io/save_area.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"
#include "script/value.h"

namespace {

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int, RValue* args)

constexpr int kPathCapacity = 1024;

bool IsHttpUrl(const char* url)
{
    return url && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

// Key and value of an entry as the argument reader gives them.
std::string Text(RValue* v) { return TWGS(v, 0); }

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

// Works in two passes. The entries are copied under the data-structure lock, and the copies are
// turned into text after it is released, because reading a value as text may run the game's code,
// which may change the map.
std::vector<HttpHeaderPair> HTTP_ReadHeaders(int map)
{
    struct Copies {
        std::vector<std::pair<RValue, RValue>> list;
        // Frees the copies on each way out, also when turning one into text raises an error.
        ~Copies()
        {
            for (auto& pair : list) {
                RValue_Free(&pair.first);
                RValue_Free(&pair.second);
            }
        }
    } copies;
    {
        DsLockGuard ds;
        CDS_Map* m = DsMap_Get(map);
        // A map that does not exist counts as one without headers; the request can still go out.
        if (!m) return {};
        for (DsMapNode* n = m->First(); n; n = m->After(n)) {
            copies.list.emplace_back();
            RValue& key = copies.list.back().first;
            RValue& value = copies.list.back().second;
            // Both values are set up before the copying starts, so the destructor finds them in a
            // valid state.
            RValue_SetUndefined(&key);
            RValue_SetUndefined(&value);
            RValue_Copy(&key, &n->key);
            // Clears the bits outside the mask in the copy only; the entry in the map keeps its
            // own.
            key.kind &= MASK_KIND_RVALUE;
            RValue_Copy(&value, &n->value);
            value.kind &= MASK_KIND_RVALUE;
        }
    }
    std::vector<HttpHeaderPair> pairs;
    pairs.reserve(copies.list.size());
    for (auto& [key, value] : copies.list) {
        HttpHeaderPair pair;
        pair.key = Text(&key);
        // Only a string key with exactly this spelling is marked, and only marked pairs take part
        // in the length calculation.
        pair.contentLength = RValue_Kind(&key) == VALUE_STRING && pair.key == "Content-Length";
        pair.value = Text(&value);
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

// On entry *bodyLength is the wanted length, or negative when none is set, and available is the
// number of bytes there are; on return it holds the length to send. With 10 and 10, a
// Content-Length of "4" gives 4, while "50" leaves 10. With -1 and 5, "50" is taken first and then
// cut to 5.
std::string HTTP_HeaderText(const std::vector<HttpHeaderPair>& pairs, int* bodyLength, int available)
{
    int length = *bodyLength;
    for (const HttpHeaderPair& pair : pairs) {
        if (!pair.contentLength) continue;
        errno = 0;
        const long long v = std::strtoll(pair.value.c_str(), nullptr, 10);
        // A header can shorten a known length but not extend it. Negative numbers and those beyond
        // the int range are passed over; errno catches the ones too large even for strtoll.
        if (errno == 0 && v >= 0 && v <= 0x7FFFFFFF && (length < 0 || v < length)) length = static_cast<int>(v);
    }
    if (length < 0 || length > available) length = available < 0 ? 0 : available;
    std::string text;
    for (const HttpHeaderPair& pair : pairs) {
        // The settled length replaces the script's number, so the header agrees with the body that
        // is sent.
        const std::string value = pair.contentLength ? std::to_string(length) : pair.value;
        // A line break would end the header line early, so such a pair is left out and the rest
        // still go.
        if (HasLineBreak(pair.key) || HasLineBreak(value)) {
            g_ErrorConsole->Output("http_request: header \"%s\" refused: it holds a line break\n", pair.key.c_str());
            continue;
        }
        text += pair.key;
        text += ": ";
        text += value;
        text += "\r\n";
    }
    *bodyLength = length;
    return text;
}

std::string HTTP_BuildHeaderText(int map, int* bodyLength, int available)
{
    return HTTP_HeaderText(HTTP_ReadHeaders(map), bodyLength, available);
}

BUILTIN(F_HttpGet)
{
    g_HttpUsed = true;
    Builtin_SetReal(result, -1);
    const char* url = TWGS(args, 0);
    if (!IsHttpUrl(url)) return;
    const int id = Async_NextId();
    // The id reaches the script only if the request was started; otherwise the -1 set above
    // stands.
    if (HTTP_Get(url, 0, HTTP_ResultAsString, nullptr, nullptr)) Builtin_SetReal(result, id);
}

BUILTIN(F_HttpPostString)
{
    g_HttpUsed = true;
    Builtin_SetReal(result, -1);
    const char* url = TWGS(args, 0);
    if (!IsHttpUrl(url)) return;
    const std::string body = TWGS(args, 1);
    const int id = Async_NextId();
    if (HTTP_Post(url, body.c_str(), HTTP_ResultAsString, nullptr, nullptr)) Builtin_SetReal(result, id);
}

BUILTIN(F_HttpGetFile)
{
    g_HttpUsed = true;
    Builtin_SetReal(result, -1);
    const std::string url = TWGS(args, 0);
    if (!IsHttpUrl(url.c_str())) return;
    const std::string name = TWGS(args, 1);
    char path[kPathCapacity];
    if (LoadSave_GetSavePath(path, kPathCapacity, name.c_str()) != 0) path[0] = 0;
    if (path[0]) File_CreateParentDirectories(path);
    auto* target = new (std::nothrow) HttpFileTarget{strdup(path)};
    // Either allocation can fail. Deleting a null target is allowed, and a null path leaves
    // nothing else to free.
    if (!target || !target->path) {
        delete target;
        return;
    }
    const int id = Async_NextId();
    // Once the request has started, the target is no longer this function's to free. On failure it
    // is undone here, the path with free because strdup made it and the record with delete.
    if (!HTTP_GetFile(url.c_str(), target)) {
        std::free(target->path);
        delete target;
        return;
    }
    Builtin_SetReal(result, id);
}

BUILTIN(F_HttpRequest)
{
    g_HttpUsed = true;
    Builtin_SetReal(result, -1);
    const std::string url = TWGS(args, 0);
    if (!IsHttpUrl(url.c_str())) return;
    const std::string verb = TWGS(args, 1);
    const int map = TWGI32(args, 2);
    // The type of the fourth argument decides: a string is the body itself, anything else is read
    // as a buffer number.
    const bool textBody = RValue_Kind(&args[3]) == VALUE_STRING;
    const int buffer = textBody ? -1 : TWGI32(args, 3);
    // Before the body is found: a header's value may delete or resize its buffer.
    const std::vector<HttpHeaderPair> pairs = HTTP_ReadHeaders(map);
    std::string text;
    const void* body = nullptr;
    int length = 0, available = 0;
    HttpBufferTarget* target = nullptr;
    if (textBody) {
        text = RValue_StringText(&args[3]);
        body = text.c_str();
        // Negative means no length is set yet, so HTTP_HeaderText takes the whole text unless a
        // Content-Length header asks for less.
        length = -1;
        available = static_cast<int>(text.size());
    } else if (IBuffer* b = Buffer_Get(buffer)) {
        // A buffer with content is sent as the body; an empty one becomes the place for the reply.
        if (b->UsedSize() > 0) {
            body = b->Data();
            length = available = b->UsedSize();
        } else {
            // The serial is kept with the number so that a different buffer under the same number
            // can be told apart later.
            target = new (std::nothrow) HttpBufferTarget{buffer, b->Serial()};
            if (!target) return;
            // Counted only once the record exists, so the failed allocation above has no use to
            // take back.
            b->AddUse();
        }
    }
    const std::string headers = HTTP_HeaderText(pairs, &length, available);
    const int id = Async_NextId();
    const bool made = target ? HTTP_Request(url.c_str(), verb.c_str(), headers.c_str(), body, HTTP_ResultToBuffer,
                                            HTTP_FreeBufferTarget, target, length)
                             : HTTP_Request(url.c_str(), verb.c_str(), headers.c_str(), body, HTTP_ResultAsString, nullptr,
                                            nullptr, length);
    if (!made) {
        if (target) {
            // The use is dropped only if the number still names the same buffer; after a mismatch
            // there is nothing here to give back.
            if (Buffer_Serial(target->buffer) == target->serial) Buffer_Get(target->buffer)->DropUse();
            delete target;
        }
        return;
    }
    Builtin_SetReal(result, id);
}

BUILTIN(F_HttpGetRequestCrossOrigin)
{
    (void)args;
    Builtin_SetString(result, "");
}

// The argument is ignored and nothing is stored, so the getter above gives the same answer
// whatever was set.
BUILTIN(F_HttpSetRequestCrossOrigin)
{
    (void)args;
    Builtin_SetUndefined(result);
}
