/*
 * Translates shader pairs in a separate program, so that a crash or hang in the translating
 * libraries costs one pair and not the calling process. TranslatorProcess_Translate is the calling
 * side: it starts the program when needed, sends a request over a socket pair and reads frames
 * until the result, all under one deadline. TranslatorProcess_Serve is the program's side, a loop
 * of blocking reads and writes. The two must write and read the fields in the same order. The
 * calling side keeps its state in g_client without a lock, so its calls must not overlap.
 */
#include "platform/translator_process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>


extern char** environ;

namespace {

// Request: magic, vertex size, pixel size, the two blobs. Answer: frames, each a kind byte:
// kStageFrame + the stage the libraries start on; kResultFrame + the result.
constexpr uint32_t kMagic = 0x31545750u;  // "PWT1"
constexpr uint8_t kStageFrame = 1, kResultFrame = 2;
// 64 MiB for each shader, checked by the caller before sending and by the program before it
// allocates.
constexpr uint32_t kMaxBlob = 64u << 20;
// 16 MiB for each text: PutText cuts longer ones, and ReadText treats a greater length as a
// garbled stream.
constexpr uint32_t kMaxText = 16u << 20;

// A pid of 0 means no program and an fd of -1 no socket. The path and time limit outlive the
// program, so it can be started again from them.
struct Client {
    std::string path;
    int timeLimitMs = kTranslatorTimeLimitMs;
    pid_t pid = 0;
    int fd = -1;
};
Client g_client;

using Clock = std::chrono::steady_clock;

// Closes the socket and collects the program's exit status, leaving g_client ready for Start. With
// kill false and a live pid it would wait as long as the program runs; the callers here pass false
// only when pid is not positive.
void Reap(bool kill) {
    if (g_client.fd >= 0) close(g_client.fd);
    g_client.fd = -1;
    if (g_client.pid > 0) {
        if (kill) ::kill(g_client.pid, SIGKILL);
        while (waitpid(g_client.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    g_client.pid = 0;
}

// Starts the program with one end of a socket pair as both its input and its output. On failure
// *why is set, and g_client holds neither a process nor a socket.
bool Start(std::string* why) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *why = std::string("translator program: socketpair failed: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(sv[0]);
        close(sv[1]);
        *why = "translator program: posix_spawn_file_actions_init failed";
        return false;
    }
    // dup2 onto 0 and 1 leaves those open across the exec; every other descriptor of ours
    // is close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
    char* argv[] = {const_cast<char*>(g_client.path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, g_client.path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the program's end closed here, its death shows up as end of stream on our end.
    close(sv[1]);
    if (rc != 0) {
        close(sv[0]);
        *why = "translator program could not be started: " + g_client.path + ": " + std::strerror(rc);
        return false;
    }
    // Only our end becomes non-blocking, which the deadlines need. The flag belongs to each end
    // separately, so the program still sees blocking descriptors.
    const int flags = fcntl(sv[0], F_GETFL);
    if (flags < 0 || fcntl(sv[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        // Stored first so that Reap can close the socket and end the process just started.
        g_client.fd = sv[0];
        g_client.pid = pid;
        Reap(true);
        *why = "translator program: fcntl failed";
        return false;
    }
    g_client.fd = sv[0];
    g_client.pid = pid;
    return true;
}

// Milliseconds left before `deadline` (0 when passed).
int Left(Clock::time_point deadline) {
    // The cast rounds toward zero, so less than a whole millisecond already counts as passed.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

enum class Io { Ok, Closed, Timeout };

// Waits for the socket to become ready. The time left is worked out anew in each round, so signals
// cannot stretch the deadline.
Io WaitFor(short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{g_client.fd, events, 0};
        const int left = Left(deadline);
        if (left == 0) return Io::Timeout;
        const int n = poll(&p, 1, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Io::Closed;
        if (n == 0) return Io::Timeout;
        // Tested before hang-up: a program that answered and then exited still has its last bytes
        // read.
        if (p.revents & events) return Io::Ok;
        return Io::Closed;  // an error or hang-up without anything to read
    }
}

// The deadline is looked at only when the socket is full. Sending everything before reading cannot
// deadlock, because the program takes in the whole request before it writes.
Io SendAll(const void* data, size_t size, Clock::time_point deadline) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a dead program into an error return; without it SIGPIPE
        // could end the calling process.
        const ssize_t n = send(g_client.fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Io w = WaitFor(POLLOUT, deadline);
            if (w != Io::Ok) return w;
            continue;
        }
        return Io::Closed;
    }
    return Io::Ok;
}

// Fills all of `data` or fails; an end of stream partway through is Closed, and the bytes already
// read are of no use.
Io ReadAll(void* data, size_t size, Clock::time_point deadline) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = recv(g_client.fd, p, size, 0);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return Io::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const Io w = WaitFor(POLLIN, deadline);
            if (w != Io::Ok) return w;
            continue;
        }
        return Io::Closed;
    }
    return Io::Ok;
}

Io ReadText(std::string* out, Clock::time_point deadline) {
    uint32_t n = 0;
    Io r = ReadAll(&n, 4, deadline);
    if (r != Io::Ok) return r;
    // Checked before the resize, so a garbled length cannot ask for up to 4 GiB.
    if (n > kMaxText) return Io::Closed;
    out->resize(n);
    return n ? ReadAll(out->data(), n, deadline) : Io::Ok;
}

// ---- the program's side: blocking descriptors ----

bool ReadFd(int fd, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool WriteFd(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Uses the machine's own byte order, which is enough because both ends run on the same machine and
// read straight into integers.
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}
void PutText(std::vector<uint8_t>& b, const std::string& s) {
    const size_t n = s.size() < kMaxText ? s.size() : kMaxText;
    PutU32(b, static_cast<uint32_t>(n));
    b.insert(b.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// Sent at once, not gathered with the answer: if the libraries then crash, the caller already
// knows which stage to blame. `context` points to the output descriptor.
void SendStage(int stage, void* context) {
    const uint8_t frame[2] = {kStageFrame, static_cast<uint8_t>(stage)};
    WriteFd(*static_cast<int*>(context), frame, 2);
}

}  // namespace

// Only records the settings; the program starts with the first pair. A new path stops the old
// program, while the same path keeps it running under the new limit. An empty path removes the
// pair translator, and a limit of 0 or less means the default.
void TranslatorProcess_Use(const std::string& path, int timeLimitMs) {
    if (path != g_client.path) TranslatorProcess_Stop();
    g_client.path = path;
    g_client.timeLimitMs = timeLimitMs > 0 ? timeLimitMs : kTranslatorTimeLimitMs;
    Dxbc_SetPairTranslator(path.empty() ? nullptr : &TranslatorProcess_Translate);
}

void TranslatorProcess_Stop() {
    if (g_client.pid <= 0) {
        Reap(false);
        return;
    }
    // Closing the socket ends the program's input; it leaves on its own unless it is stuck.
    close(g_client.fd);
    g_client.fd = -1;
    // Up to 100 checks 10 ms apart, about a second in all, before Reap kills the program.
    for (int i = 0; i < 100; ++i) {
        const pid_t r = waitpid(g_client.pid, nullptr, WNOHANG);
        // An error other than EINTR means there is no such child left to wait for.
        if (r == g_client.pid || (r < 0 && errno != EINTR)) {
            g_client.pid = 0;
            return;
        }
        usleep(10000);
    }
    Reap(true);
}

const std::string& TranslatorProcess_Path() { return g_client.path; }

int TranslatorProcess_Pid() { return g_client.pid; }

// Looks beside the running executable: "/opt/app/game" gives "/opt/app/pw_shader_translator". If
// the link cannot be read, the bare name is returned, which posix_spawn takes relative to the
// working directory.
std::string TranslatorProcess_DefaultPath() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "pw_shader_translator";
    // readlink adds no terminating zero, so the length has to come from n.
    std::string self(buf.data(), static_cast<size_t>(n));
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/pw_shader_translator";
}

// Stage 0 is the vertex shader and 1 the pixel shader. On success *out is filled; on failure
// *failedStage and *why are set, and *out may be partly overwritten if the answer broke off.
bool TranslatorProcess_Translate(const uint8_t* vs, size_t vsSize, const uint8_t* ps, size_t psSize,
                                 DxbcProgram* out, int* failedStage, std::string* why) {
    // Before the program names a stage, a failure is laid at the pixel stage, the first it
    // translates.
    int stage = 1;
    if (vsSize > kMaxBlob || psSize > kMaxBlob) {
        *failedStage = vsSize > kMaxBlob ? 0 : 1;
        *why = "shader bytecode too large";
        return false;
    }
    // A program that left between pairs is reaped and started again.
    if (g_client.pid > 0 && waitpid(g_client.pid, nullptr, WNOHANG) == g_client.pid) {
        // Already reaped by the waitpid above, so pid is cleared first and Reap only closes the
        // socket.
        g_client.pid = 0;
        Reap(false);
    }
    if (g_client.pid <= 0 && !Start(why)) {
        *failedStage = stage;
        return false;
    }
    // One deadline covers sending, translating and every read of the answer; starting the program
    // is not counted.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_client.timeLimitMs);
    std::vector<uint8_t> request;
    PutU32(request, kMagic);
    PutU32(request, static_cast<uint32_t>(vsSize));
    PutU32(request, static_cast<uint32_t>(psSize));
    request.insert(request.end(), vs, vs + vsSize);
    request.insert(request.end(), ps, ps + psSize);
    Io io = SendAll(request.data(), request.size(), deadline);
    uint8_t kind = 0;
    while (io == Io::Ok) {
        io = ReadAll(&kind, 1, deadline);
        if (io != Io::Ok) break;
        if (kind == kStageFrame) {
            uint8_t s = 0;
            io = ReadAll(&s, 1, deadline);
            // Keeps the last stage announced, which takes the blame if the program dies or
            // overruns.
            if (io == Io::Ok) stage = s ? 1 : 0;
            continue;
        }
        if (kind != kResultFrame) {
            io = Io::Closed;
            break;
        }
        uint8_t head[2];
        if ((io = ReadAll(head, 2, deadline)) != Io::Ok) break;
        std::string reason;
        // The reason is sent on success too, as an empty text, and has to be read to keep the
        // stream in step.
        if ((io = ReadText(&reason, deadline)) != Io::Ok) break;
        if (!head[0]) {
            *failedStage = head[1] ? 1 : 0;
            *why = reason;
            // A refused shader is a complete answer: the stream stands at a frame boundary, and
            // the program stays up for the next pair.
            return false;
        }
        int32_t version = 0;
        if ((io = ReadAll(&version, 4, deadline)) != Io::Ok) break;
        out->glslVersion = version;
        // From here each read depends on the one before, and the first failure skips the rest. The
        // order is the one in which TranslatorProcess_Serve adds the fields.
        std::string* texts[3] = {&out->vertexSource, &out->pixelSource, &out->extensions};
        for (std::string* t : texts)
            if (io == Io::Ok) io = ReadText(t, deadline);
        for (int r = 0; r < kDxbcConstantBuffers && io == Io::Ok; ++r) io = ReadText(&out->vertexBlocks[r], deadline);
        for (int r = 0; r < kDxbcConstantBuffers && io == Io::Ok; ++r) io = ReadText(&out->pixelBlocks[r], deadline);
        for (int u = 0; u < kDxbcSamplerUnits && io == Io::Ok; ++u) io = ReadText(&out->samplers[u], deadline);
        for (int u = 0; u < kDxbcSamplerUnits && io == Io::Ok; ++u) {
            int32_t pair[2] = {};
            io = ReadAll(pair, sizeof pair, deadline);
            // A unit names registers the device has, or none.
            if (io == Io::Ok && (pair[0] < -1 || pair[0] >= kDxbcTextureUnits || pair[1] < -1 ||
                                 pair[1] >= kDxbcTextureUnits))
                io = Io::Closed;
            out->units[u] = {pair[0], pair[1]};
        }
        if (io == Io::Ok) return true;
    }
    // A death, a garbled answer or an overrun: this pair fails; the next one starts the
    // program again.
    Reap(true);
    *failedStage = stage;
    *why = io == Io::Timeout ? "the translator program did not answer in time" : "the translator program died";
    return false;
}

// Answers one request after another. Returns 0 when no further request header can be read, and 2
// for a bad header, a shader cut short or an answer that cannot be written.
int TranslatorProcess_Serve(int in, int out) {
    for (;;) {
        uint32_t head[3];
        if (!ReadFd(in, head, sizeof head)) return 0;  // the engine closed its end
        // The sizes are checked before the vectors below are allocated from them.
        if (head[0] != kMagic || head[1] > kMaxBlob || head[2] > kMaxBlob) return 2;
        std::vector<uint8_t> vs(head[1]), ps(head[2]);
        if ((head[1] && !ReadFd(in, vs.data(), vs.size())) || (head[2] && !ReadFd(in, ps.data(), ps.size()))) return 2;
        DxbcProgram program;
        int stage = 1;
        std::string why;
        int context = out;
        // May write stage frames to `out` through SendStage while it runs; the result frame is
        // written only after it returns.
        const bool ok = Dxbc_TranslatePairInProcess(vs.data(), vs.size(), ps.data(), ps.size(), &program, &stage, &why,
                                                    SendStage, &context);
        std::vector<uint8_t> answer = {kResultFrame, static_cast<uint8_t>(ok ? 1 : 0),
                                       static_cast<uint8_t>(stage ? 1 : 0)};
        PutText(answer, ok ? std::string() : why);
        if (ok) {
            PutU32(answer, static_cast<uint32_t>(program.glslVersion));
            PutText(answer, program.vertexSource);
            PutText(answer, program.pixelSource);
            PutText(answer, program.extensions);
            // No counts are sent: these arrays must have the lengths the caller loops over, or
            // every later field is misread.
            for (const std::string& b : program.vertexBlocks) PutText(answer, b);
            for (const std::string& b : program.pixelBlocks) PutText(answer, b);
            for (const std::string& s : program.samplers) PutText(answer, s);
            for (const DxbcProgram::Unit& u : program.units) {
                // A register of -1 travels as 0xFFFFFFFF and is -1 again once read into an
                // int32_t.
                PutU32(answer, static_cast<uint32_t>(u.texture));
                PutU32(answer, static_cast<uint32_t>(u.sampler));
            }
        }
        if (!WriteFd(out, answer.data(), answer.size())) return 2;
    }
}
