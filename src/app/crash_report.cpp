/*
 * Turns a fatal signal into a report file and some lines on standard output, then ends the
 * process. Installation prepares the identifier, the fallback folder and the alternate stack, so
 * the handler only has to join static buffers and write them with raw system calls. Later calls
 * replace the folder or the script position in shared globals, and the handler uses what was
 * stored last.
 */
#include "app/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_system.h"
#include "core/memory_manager.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kPathBytes = 4096;
constexpr int kMaxFrames = 64;

// A stack overflow leaves no room on the normal stack, so the handler runs on this one, which is
// reserved before any crash.
alignas(16) char g_altStack[64 * 1024];
struct sigaction g_previous[kSignalCount];
bool g_installed = false;
bool g_full = false;
bool g_folderGiven = false;

// Two path buffers: the handler reads the one `g_current` names, so a folder can be replaced
// without the handler ever seeing half a path.
char g_folders[2][kPathBytes];
std::atomic<int> g_current{0};
char g_fallbackFolder[kPathBytes];
// The formatted identifier takes 32 hex digits, 4 dashes and a terminator, 37 bytes.
char g_uuid[40];
char g_path[kPathBytes];

// Byte 255 is zero from static initialisation on and is never given another value, so a reader
// always meets a terminator.
char g_script[256];
std::atomic<int> g_line{-1};

volatile sig_atomic_t g_inHandler = 0;

// --- async-signal-safe output ----------------------------------------------------------

void Put(int fd, const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    // write may take fewer bytes than asked, so the loop advances by what was accepted; an error
    // drops the rest of the text.
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Digits come out lowest first and are reversed into out. The do loop gives zero its one digit,
// and padding fills up to minDigits: 11 in base 16 with 8 digits prints 0000000b. A 64-bit value
// needs at most 20 decimal digits, within the cap of 30.
void PutUnsigned(int fd, uint64_t value, int base, int minDigits) {
    char digits[32];
    int n = 0;
    do {
        int d = static_cast<int>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value && n < 30);
    while (n < minDigits && n < 30) digits[n++] = '0';
    char out[32];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    Put(fd, out);
}

void PutSigned(int fd, int64_t value) {
    if (value < 0) {
        Put(fd, "-");
        // Negating the lowest int64_t would overflow, so 1 is added before the negation and again
        // afterwards as unsigned: -5 gives 4, then 5.
        PutUnsigned(fd, static_cast<uint64_t>(-(value + 1)) + 1, 10, 1);
    } else {
        PutUnsigned(fd, static_cast<uint64_t>(value), 10, 1);
    }
}

void PutPointer(int fd, const void* p) {
    Put(fd, "0x");
    PutUnsigned(fd, reinterpret_cast<uintptr_t>(p), 16, 1);
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

// Returns the index of the terminator, which the next call takes as its start. Text beyond
// kPathBytes is cut, so out must hold at least that many bytes.
size_t Append(char* out, size_t at, const char* text) {
    while (*text && at + 1 < kPathBytes) out[at++] = *text++;
    out[at] = '\0';
    return at;
}

// folder + ('/' unless it already ends in one) + uuid + ".dmp"
void BuildPath(const char* folder) {
    size_t at = Append(g_path, 0, folder);
    // An empty folder gets no slash, which would otherwise move the file to the root directory.
    if (at > 0 && g_path[at - 1] != '/' && g_path[at - 1] != '\\') at = Append(g_path, at, "/");
    at = Append(g_path, at, g_uuid);
    Append(g_path, at, ".dmp");
}

void CopyMaps(int fd) {
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = read(maps, buffer, sizeof buffer)) > 0)
        if (write(fd, buffer, static_cast<size_t>(n)) != n) break;
    close(maps);
}

void WriteReport(int sig, const siginfo_t* info) {
    Put(1, "CreateMiniDump called...\n");
    Put(1, "minidump - ");
    Put(1, g_uuid);
    Put(1, "\n");
    const char* folder = g_folders[g_current.load()];
    if (!folder[0]) folder = g_fallbackFolder;
    // Without backslash-to-slash work: the folder was normalised when it was set.
    mkdir(folder, 0755);
    BuildPath(folder);
    // O_EXCL makes an existing file an error instead of overwriting it. A folder that mkdir could
    // not create also shows up here.
    int fd = open(g_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        Put(1, "CreateFile ");
        Put(1, g_path);
        Put(1, " failed. Error: ");
        PutUnsigned(1, static_cast<uint64_t>(errno), 10, 1);
        Put(1, " \n");
        return;
    }
    Put(fd, "Pipwright crash report\nsignal: ");
    PutUnsigned(fd, static_cast<uint64_t>(sig), 10, 1);
    Put(fd, " (");
    Put(fd, SignalName(sig));
    Put(fd, ")\ncode: ");
    PutSigned(fd, info ? info->si_code : 0);
    Put(fd, "\naddress: ");
    PutPointer(fd, info ? info->si_addr : nullptr);
    Put(fd, "\nscript: ");
    Put(fd, g_script[0] ? g_script : "<none>");
    Put(fd, "\nline: ");
    PutSigned(fd, g_line.load());
    Put(fd, "\nbacktrace:\n");
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, count, fd);
    if (g_full) {
        Put(fd, "memory map:\n");
        CopyMaps(fd);
    }
    close(fd);
    Put(1, "Minidump created.\n");
    Put(1, "Minidump filepath is ");
    Put(1, g_path);
    Put(1, ".\n");
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
    // The flag is never lowered. Because sa_mask is empty, a different fatal signal can interrupt
    // the report, and it ends here.
    if (g_inHandler) _exit(1);
    g_inHandler = 1;
    Put(1, "\nException detected during headless!\nPWL stack frame is!\n");
    if (g_script[0]) {
        Put(1, "Failing function is\n");
        Put(1, g_script);
        Put(1, "\n");
    }
    WriteReport(sig, info);
    Put(1, "Exception happened code=");
    PutUnsigned(1, static_cast<uint64_t>(sig), 16, 8);
    Put(1, " address=");
    PutPointer(1, info ? info->si_addr : nullptr);
    Put(1, "\n");
    // Unlike exit, this runs no exit handlers and flushes no stdio buffers, which could touch
    // damaged state.
    _exit(1);
}

void MakeUuid() {
    unsigned char bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t mix = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
                       (static_cast<uint64_t>(getpid()) << 40);
        // Without enough random bytes, time and process id are mixed in. The 8 mixed bytes serve
        // both halves, and adding i keeps the halves from repeating each other.
        for (int i = 0; i < 16; ++i) bytes[i] ^= static_cast<unsigned char>(mix >> ((i % 8) * 8)) + i;
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
    std::snprintf(g_uuid, sizeof g_uuid,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

void SetFolder(const char* folder) {
    const int next = 1 - g_current.load();
    std::snprintf(g_folders[next], kPathBytes, "%s", folder ? folder : "");
    for (char* p = g_folders[next]; *p; ++p)
        if (*p == '\\') *p = '/';
    g_current.store(next);
    // Keeps CrashReport_Path current before any crash; the name needs the identifier made at
    // installation.
    BuildPath(g_folders[next][0] ? g_folders[next] : g_fallbackFolder);
}

}  // namespace

void CrashReport_Install(const char* folder, bool full) {
    g_full = full;
    // A repeated call only changes the folder and the full flag. Running this block again would
    // save our own handler in g_previous, and uninstalling would then restore it.
    if (!g_installed) {
        MakeUuid();
        char* temp = Support_GetTempDirectory();
        std::snprintf(g_fallbackFolder, sizeof g_fallbackFolder, "%s", temp ? temp : "/tmp");
        MemoryManager::Free(temp);
        // The first backtrace loads the unwinder; later calls allocate nothing.
        void* frames[4];
        backtrace(frames, 4);

        stack_t stack{};
        stack.ss_sp = g_altStack;
        stack.ss_size = sizeof g_altStack;
        sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
        g_installed = true;
    }
    g_folderGiven = folder && *folder;
    SetFolder(g_folderGiven ? folder : "");
}

void CrashReport_SetDefaultFolder(const char* folder) {
    // An explicit folder wins over the default, and before installation there is no identifier to
    // build a path from.
    if (g_installed && !g_folderGiven) SetFolder(folder);
}

void CrashReport_Uninstall() {
    if (!g_installed) return;
    // The old handlers go back before the alternate stack is disabled, so ours is not left
    // installed without it.
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    stack_t stack{};
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
    g_installed = false;
}

bool CrashReport_Installed() { return g_installed; }

void CrashReport_NoteScript(const char* script, int line) {
    // The handler may read while this writes; a torn name is still a terminated text.
    size_t n = 0;
    if (script)
        for (; script[n] && n + 1 < sizeof g_script; ++n) g_script[n] = script[n];
    g_script[n] = '\0';
    g_line.store(line);
}

const char* CrashReport_Path() { return g_path; }
