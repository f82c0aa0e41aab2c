#include "io/net_sockets.h"

#include <vector>

#include "io/http_get.h"
#include "io/net_rudp.h"
#include "platform/socket_system.h"

using namespace net_internal;

namespace {

// One readiness poll for a whole update: every server's work set and every stream socket that
// reads this pass, each entry's part of the list noted by its index.
struct UpdatePoll {
    struct Part {
        const void* owner = nullptr;  // the server or socket the part was collected for
        int begin = 0, count = 0;
    };
    Part parts[kNetTableSize];
    int end = 0;  // parts past this one were not collected
    std::vector<twSocket*> work;
    std::vector<int> handles;
    std::vector<uint8_t> ready;
    bool ok = false;
};

bool ReadsThisPass(const twSocket* s) {
    return s && s->hasStaging && !s->server && !s->connectPending && !s->wsConnecting && !s->handshaking &&
           (s->handle >= 0 || s->wsClient);
}

void CollectUpdatePoll(UpdatePoll& poll) {
    poll.work.clear();
    poll.handles.clear();
    poll.end = g_tableEnd;
    for (int i = 0; i < poll.end; ++i) {
        NetTableEntry& e = g_SocketTable[i];
        UpdatePoll::Part& part = poll.parts[i];
        part = UpdatePoll::Part{};
        if (!e.used) continue;
        const int begin = static_cast<int>(poll.work.size());
        if (e.server) {
            poll.work.resize(static_cast<size_t>(begin) + kNetTableSize);
            poll.handles.resize(static_cast<size_t>(begin) + kNetTableSize);
            const int count = e.server->CollectWork(poll.work.data() + begin, poll.handles.data() + begin);
            poll.work.resize(static_cast<size_t>(begin + count));
            poll.handles.resize(static_cast<size_t>(begin + count));
            part = UpdatePoll::Part{e.server, begin, count};
        } else if (twSocket* s = e.socket; ReadsThisPass(s) && !s->wsClient && Net_IsStreamKind(s->type)) {
            poll.work.push_back(s);
            poll.handles.push_back(s->handle);
            part = UpdatePoll::Part{s, begin, 1};
        }
    }
    poll.ready.assign(poll.work.size(), 0);
    poll.ok = poll.work.empty() ||
              Sockets()->PollReadable(poll.handles.data(), static_cast<int>(poll.handles.size()), poll.ready.data()) >= 0;
    if (!poll.ok) Network_LogSocketError();
    MarkHolding(poll.work.data(), poll.ready.data(), static_cast<int>(poll.work.size()));
}

}  // namespace

void Network_Update() {
    Locked lock;
    ++g_updatePass;
    // A socket or server whose part was not collected (changed since) is served as on its own.
    static UpdatePoll poll;
    CollectUpdatePoll(poll);
    // Entries taken during the pass (an accepted client) lie inside the moving end.
    for (int i = 0; i < g_tableEnd; ++i) {
        NetTableEntry& e = g_SocketTable[i];
        if (!e.used) continue;
        if (e.socket) FlushOrFail(e.socket);
        if (!e.used) continue;
        if (e.socket) e.socket->CheckTimeouts();
        if (!e.used) continue;
        static const UpdatePoll::Part kNotCollected;
        const UpdatePoll::Part& part = i < poll.end ? poll.parts[i] : kNotCollected;
        if (e.server) {
            // What waits is read before the login time is judged: a reply that came in time
            // logs its client in however late this update is.
            if (part.owner != e.server) {
                e.server->Process();
            } else {
                if (poll.ok && part.count > 0)
                    e.server->ServeReady(poll.work.data() + part.begin, poll.ready.data() + part.begin, part.count);
                e.server->DropSilentClients();
            }
        } else if (twSocket* s = e.socket; ReadsThisPass(s)) {
            if (s->wsClient) {
                s->ReadStream(nullptr);
            } else if (Net_IsStreamKind(s->type)) {
                // Polled and not readable: nothing waits, and no count is asked for.
                const bool polled = part.owner == s && poll.ok;
                if (polled && !poll.ready[static_cast<size_t>(part.begin)]) continue;
                if ((s->Holding() || s->BytesAvailable() > 0) && s->ReadStream(nullptr) == twSocket::ReadResult::Closed) {
                    s->PostHeldBeforeClosing();
                    s->CloseHandle();
                }
            } else {
                s->ReadDatagrams();
            }
        }
    }
    FlushClosing();
    RUDP_Update();
}

void Network_FreeAll() {
    HTTP_FreeAll();  // no worker may still write a record once the request list goes
    Locked lock;
    for (int i = 0; i < kNetTableSize; ++i) FreeSocket(i);
    FinishClosing();
    RUDP_FreeAll();
}
