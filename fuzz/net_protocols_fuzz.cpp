// libFuzzer target: the network protocol readers. The first byte chooses the reader, the rest
// is its input: 0 the WebSocket frame reader (in reads the input's own bytes cut), 1 the upgrade
// request checks, 2 the 101 answer checks, 3 WebSocket URLs, 4 reliable-UDP packets, 5 HTTP
// response headers. Every result must lie within the input, or the entry aborts.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/ds_containers.h"
#include "data/ds_pools.h"
#include "io/async_requests.h"
#include "io/http_get.h"
#include "io/net_rudp.h"
#include "io/net_websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int which = data[0] % 6;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    switch (which) {
        case 0: {
            WsFrameReader reader;
            std::vector<WsFrameReader::Item> items;
            uint32_t seed = data[0] * 2654435761u + 7;
            size_t total = 0;
            for (size_t at = 0; at < n;) {
                seed = seed * 1103515245u + 12345u;
                const size_t piece = std::min(n - at, size_t{1} + (seed >> 16) % 97);
                reader.Feed(in + at, piece, (data[0] & 0x80) != 0, items);
                at += piece;
            }
            for (const WsFrameReader::Item& item : items) total += item.bytes.size();
            if (total > n || reader.Waiting() > n) std::abort();
            break;
        }
        case 1: {
            std::string key;
            WebSocket_CheckUpgrade(in, n, &key);
            if (key.size() > n) std::abort();
            break;
        }
        case 2: {
            size_t used = 0;
            bool more = false;
            std::string error;
            if (WebSocket_CheckAnswer(in, n, "dGhlIHNhbXBsZSBub25jZQ==", &used, &more, &error) && used > n) std::abort();
            break;
        }
        case 3: {
            const std::string url(reinterpret_cast<const char*>(in), n);
            WebSocketUrl u;
            std::string error;
            if (WebSocket_ParseUrl(url.c_str(), data[0] & 1, &u, &error) &&
                (u.port < 0 || u.port > 65535 || u.host.empty() || u.path.empty() || u.path[0] != '/'))
                std::abort();
            break;
        }
        case 4: {
            const uint8_t* payload = nullptr;
            size_t got = 0;
            for (int twice = 0; twice < 2; ++twice)  // the second copy is a duplicate
                if (RUDP_ParsePacket(-1, in, n, "10.0.0.1", 9, &payload, &got) && (payload < in || payload + got > in + n))
                    std::abort();
            RUDP_FreeAll();
            break;
        }
        case 5: {
            auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false);
            HTTP_ParseResponseHeaders(record, reinterpret_cast<const char*>(in), n);
            CDS_Map* map = DsMap_Get(record->responseHeaders);
            if (map && static_cast<size_t>(map->Size()) > n) std::abort();
            HTTP_RemoveContext(record);
            break;
        }
    }
    return 0;
}
