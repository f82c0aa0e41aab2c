/*
 * Answers questions about language, region, DPI and network, opens URLs and keeps a one-frame
 * pause flag. The calls that touch the system go through g_backend, a table of four functions that
 * holds either the real ones or a fake with settable values. Opening a URL starts a child process
 * whose id stays in g_openers until it is reaped, which happens at each pause update, before the
 * next opening and at quit. The pause flag needs OS_UpdatePauseEvent to be called once per frame.
 */
#include "platform/os_services.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/console.h"
#include "platform/platform.h"

extern char** environ;

namespace {

// Primary language ids and their codes, in the order the lookup walks them (0x03 and 0x2E
// appear twice: the first entry of an id gives its code).
struct LanguageEntry {
    int id;
    const char* code;
};
constexpr LanguageEntry kLanguages[] = {
    {0x36, "af"},  {0x1C, "sq"},  {0x84, "gsw"}, {0x5E, "am"},  {0x01, "ar"},  {0x2B, "hy"},  {0x4D, "as"},
    {0x2C, "az"},  {0x6D, "ba"},  {0x2D, "eu"},  {0x23, "be"},  {0x45, "bn"},  {0x7E, "br"},  {0x02, "bg"},
    {0x92, "ku"},  {0x5C, "chr"}, {0x03, "ca"},  {0x04, "zh"},  {0x83, "co"},  {0x1A, "hr"},  {0x05, "cs"},
    {0x06, "da"},  {0x8C, "prs"}, {0x65, "dv"},  {0x13, "nl"},  {0x09, "en"},  {0x25, "et"},  {0x38, "fo"},
    {0x64, "fil"}, {0x0B, "fi"},  {0x0C, "fr"},  {0x62, "fy"},  {0x56, "gl"},  {0x37, "ka"},  {0x07, "de"},
    {0x08, "el"},  {0x6F, "kl"},  {0x47, "gu"},  {0x68, "ha"},  {0x75, "haw"}, {0x0D, "he"},  {0x39, "hi"},
    {0x0E, "hu"},  {0x0F, "is"},  {0x70, "ig"},  {0x21, "id"},  {0x5D, "iu"},  {0x3C, "ga"},  {0x34, "xh"},
    {0x35, "zu"},  {0x10, "it"},  {0x11, "ja"},  {0x4B, "kn"},  {0x3F, "kk"},  {0x53, "kh"},  {0x86, "qut"},
    {0x87, "rw"},  {0x57, "kok"}, {0x12, "ko"},  {0x40, "ky"},  {0x54, "lo"},  {0x26, "lv"},  {0x27, "lt"},
    {0x2E, "dsb"}, {0x6E, "lb"},  {0x2F, "mk"},  {0x3E, "ms"},  {0x4C, "ml"},  {0x3A, "mt"},  {0x81, "mi"},
    {0x7A, "arn"}, {0x4E, "mr"},  {0x7C, "moh"}, {0x50, "mn"},  {0x61, "ne"},  {0x14, "no"},  {0x82, "oc"},
    {0x48, "or"},  {0x63, "ps"},  {0x15, "pl"},  {0x16, "pt"},  {0x67, "ff"},  {0x46, "pa"},  {0x6B, "quz"},
    {0x18, "ro"},  {0x17, "rm"},  {0x19, "ru"},  {0x85, "sah"}, {0x3B, "smn"}, {0x4F, "sa"},  {0x6C, "nso"},
    {0x32, "tn"},  {0x5B, "si"},  {0x1B, "sk"},  {0x24, "sl"},  {0x0A, "es"},  {0x41, "sw"},  {0x1D, "sv"},
    {0x5A, "syr"}, {0x28, "tg"},  {0x5F, "tzm"}, {0x49, "ta"},  {0x44, "tt"},  {0x4A, "te"},  {0x1E, "th"},
    {0x51, "bo"},  {0x73, "ti"},  {0x1F, "tr"},  {0x42, "tk"},  {0x22, "uk"},  {0x2E, "hsb"}, {0x20, "ur"},
    {0x80, "ug"},  {0x43, "uz"},  {0x03, "ca"},  {0x2A, "vi"},  {0x52, "cy"},  {0x88, "wo"},  {0x78, "ii"},
    {0x6A, "yo"},
};
static_assert(sizeof kLanguages / sizeof kLanguages[0] == 120, "the language table has 120 entries");

// Languages that share the primary id of another one.
struct LanguageAlias {
    const char* code;
    int id;
};
constexpr LanguageAlias kAliases[] = {{"sr", 0x1A}, {"bs", 0x1A}, {"nb", 0x14}, {"nn", 0x14}};

// Works in two steps, from code to id and then to the first code listed for that id, so languages
// sharing an id get one answer: "hsb" has 0x2E and returns "dsb", "nb" has 0x14 and returns "no".
// An unknown code returns "--".
const char* TableCode(const std::string& language) {
    int id = -1;
    for (const LanguageAlias& a : kAliases)
        if (language == a.code) id = a.id;
    if (id < 0)
        for (const LanguageEntry& e : kLanguages)
            if (language == e.code) {
                id = e.id;
                break;
            }
    if (id < 0) return "--";
    for (const LanguageEntry& e : kLanguages)
        if (e.id == id) return e.code;
    return "--";
}

// These helpers handle ASCII alone and ignore the C locale, so parsing a locale name does not
// depend on the locale in force.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// --- the real backend ---

const char* SystemGetEnv(const char* name) { return std::getenv(name); }

bool SystemNetworkConnected() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (ifaddrs* a = list; a && !connected; a = a->ifa_next) {
        // getifaddrs lists interfaces without an address too, with a null pointer here.
        if (!a->ifa_addr) continue;
        const unsigned flags = a->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        const int family = a->ifa_addr->sa_family;
        // Entries of other families, such as link-layer ones, do not count. True means that a
        // running non-loopback interface has an IP address; no host is contacted.
        connected = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(list);
    return connected;
}

int SystemSpawnOpener(const char* url, int* pid) {
    // argv takes writable char pointers, hence the local array and the string copy. No shell is
    // involved, so the URL arrives as one argument whatever characters it holds.
    char program[] = "xdg-open";
    std::string copy(url);
    char* argv[] = {program, copy.data(), nullptr};
    pid_t child = 0;
    // posix_spawnp returns the error number itself and does not report through errno; OS_OpenURL
    // relies on that value.
    const int error = posix_spawnp(&child, program, nullptr, nullptr, argv, environ);
    if (error != 0) return error;
    *pid = static_cast<int>(child);
    return 0;
}

bool SystemDisplayDpi(float* x, float* y) { return Platform_Get()->GetDisplayDpi(x, y); }

constexpr OSServicesBackend kSystemBackend{SystemGetEnv, SystemNetworkConnected, SystemSpawnOpener, SystemDisplayDpi};

// --- the fake ---

OSServicesFake g_fake;

const char* FakeGetEnv(const char* name) {
    const std::string* value = nullptr;
    if (std::strcmp(name, "LC_ALL") == 0) value = &g_fake.lcAll;
    else if (std::strcmp(name, "LC_MESSAGES") == 0) value = &g_fake.lcMessages;
    else if (std::strcmp(name, "LANG") == 0) value = &g_fake.lang;
    // An empty field counts as an unset variable. The pointer refers to the string inside g_fake
    // and lasts until that string changes.
    return value && !value->empty() ? value->c_str() : nullptr;
}
bool FakeNetworkConnected() { return g_fake.network; }
int FakeSpawnOpener(const char* url, int* pid) {
    *pid = 0;
    // A failing spawn returns before the URL is recorded, so opened lists successes only.
    if (g_fake.spawnError != 0) return g_fake.spawnError;
    // The list holds 16 URLs; later ones still succeed but are not recorded. The pid stays 0,
    // which keeps the fake out of g_openers.
    if (g_fake.openedCount < 16) g_fake.opened[g_fake.openedCount++] = url;
    return 0;
}
bool FakeDisplayDpi(float* x, float* y) {
    *x = g_fake.dpiX;
    *y = g_fake.dpiY;
    return g_fake.hasDpi;
}

OSServicesBackend g_backend = kSystemBackend;

// A request waits in requested until the next update moves it to active.
struct PauseEvent {
    bool requested = false;
    bool active = false;
} g_pause;

std::vector<int> g_openers;  // process ids not yet reaped

// The locale the language and region come from: the first of the three variables set.
bool CurrentLocale(std::string* language, std::string* region) {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = g_backend.getEnv(variable);
        // A variable set to an empty string is passed over and the next one is tried.
        if (value && *value) {
            name = value;
            break;
        }
    }
    // Nothing set is the C locale.
    return OS_ParseLocaleName(name ? name : "C", language, region);
}

}  // namespace

int Platform_GetOSType() { return kPlatformOSTypeLinux; }
void Platform_Init() {}
void Platform_Quit() { OS_ReapOpeners(false); }

void OS_RequestPauseEvent() { g_pause.requested = true; }

// A request makes the pause active from this update until the next. If another request came in
// between, it stays active and the unregistered message is not printed.
void OS_UpdatePauseEvent() {
    if (g_pause.requested) {
        g_DebugConsole->Output("Pause event has been registered for this frame\n");
        g_pause.active = true;
        g_pause.requested = false;
    } else if (g_pause.active) {
        g_DebugConsole->Output("Pause event has been unregistered\n");
        g_pause.active = false;
    }
    if (!g_openers.empty()) OS_ReapOpeners(false);
}

bool OS_IsPaused() { return g_pause.active; }
void OS_ResetPauseEvent() { g_pause = PauseEvent{}; }

float OS_GetDpiX() {
    float x = 0, y = 0;
    // Falls back to 96 when the backend fails or gives a value that is not positive; each axis is
    // judged by itself.
    return g_backend.displayDpi(&x, &y) && x > 0 ? x : 96.0f;
}
float OS_GetDpiY() {
    float x = 0, y = 0;
    return g_backend.displayDpi(&x, &y) && y > 0 ? y : 96.0f;
}

std::string OS_GetLanguage() {
    std::string language, region;
    return CurrentLocale(&language, &region) ? language : std::string("--");
}

std::string OS_GetRegion() {
    std::string language, region;
    return CurrentLocale(&language, &region) ? region : std::string();
}

bool OS_IsNetworkConnected() { return g_backend.networkConnected(); }
int OS_GetOrientation() { return 0; }
void OS_ApplyOrientationLock() {}
void OS_SetPowersave(bool) {}

// Turns "pt_BR.UTF-8" into "pt" and "BR". On failure the language is "--" and the region empty,
// because both are set before any check.
bool OS_ParseLocaleName(const char* name, std::string* language, std::string* region) {
    language->assign("--");
    region->clear();
    if (!name) return false;
    // The codeset and modifier say nothing about the language.
    size_t end = 0;
    while (name[end] && name[end] != '.' && name[end] != '@') ++end;
    const std::string base(name, end);
    if (base == "C" || base == "POSIX") {
        language->assign("en");
        region->assign("US");
        return true;
    }
    size_t i = 0;
    while (i < base.size() && IsAlpha(base[i])) ++i;
    // Languages have two or three letters, so longer words are refused.
    if (i < 2 || i > 3) return false;
    std::string code;
    for (size_t k = 0; k < i; ++k) code += Lower(base[k]);
    std::string territory;
    if (i < base.size()) {
        // The separator must be an underscore: "en-US" fails. A bare "en" is accepted with an
        // empty region.
        if (base[i] != '_') return false;
        const std::string rest = base.substr(i + 1);
        // The territory is two letters or three digits, as in "es_419"; "en_" has neither and
        // fails.
        const bool letters = rest.size() == 2 && IsAlpha(rest[0]) && IsAlpha(rest[1]);
        const bool digits = rest.size() == 3 && IsDigit(rest[0]) && IsDigit(rest[1]) && IsDigit(rest[2]);
        if (!letters && !digits) return false;
        for (char c : rest) territory += Upper(c);
    }
    // A well-formed name with a language missing from the table still returns true, with "--" as
    // the language and its region kept. "sr_RS" gives "hr" and "RS", since the alias shares that
    // id.
    language->assign(TableCode(code));
    region->assign(territory);
    return true;
}

bool OS_NormaliseURL(const char* url, std::string* out) {
    out->clear();
    // A leading dash would reach the opener program as an option and not as a URL.
    if (!url || !*url || url[0] == '-') return false;
    for (const char* p = url; *p; ++p) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // be refused as control characters; UTF-8 text passes.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return false;
    }
    // A run of slashes collapses to one, except the run right after a ':' ("file:///tmp"
    // keeps its empty host: dropping one there would make "tmp" the host).
    bool runAfterColon = false;
    for (const char* p = url; *p; ++p) {
        const char c = *p == '\\' ? '/' : *p;
        if (c == '/') {
            if (out->empty() || out->back() != '/') {
                runAfterColon = !out->empty() && out->back() == ':';
            } else if (!runAfterColon) {
                continue;
            }
        }
        out->push_back(c);
    }
    return true;
}

// Returns 0 once the opener has been started and 1 on failure. How the opener itself ends is not
// examined.
int OS_OpenURL(const char* url) {
    std::string normalised;
    if (!OS_NormaliseURL(url, &normalised)) {
        g_DebugConsole->Output("OpenURL: Failed to generate full command line (URL too long?).\n");
        return 1;
    }
    if (!g_openers.empty()) OS_ReapOpeners(false);
    int pid = 0;
    const int error = g_backend.spawnOpener(normalised.c_str(), &pid);
    if (error == ENOENT) {
        g_DebugConsole->Output("OpenURL: Failed to identify registry key.\n");
        return 1;
    }
    if (error == E2BIG || error == ENOMEM) {
        g_DebugConsole->Output("OpenURL: Failed to generate full command line (URL too long?).\n");
        return 1;
    }
    if (error != 0) {
        g_DebugConsole->Output("OpenURL: ShellExecute failed.\n");
        return 1;
    }
    // Only positive ids are stored, because waitpid reads 0 and negative values as groups of
    // children.
    if (pid > 0) g_openers.push_back(pid);
    return 0;
}

// With wait set, blocks until every listed opener has ended; otherwise it collects those that
// already have and leaves the rest for a later call.
void OS_ReapOpeners(bool wait) {
    for (size_t i = 0; i < g_openers.size();) {
        int status = 0;
        pid_t r;
        do {
            // With WNOHANG, waitpid returns 0 for a child still running, which keeps it on the
            // list. A call interrupted by a signal is repeated.
            r = waitpid(g_openers[i], &status, wait ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        // Ended (r > 0) or not ours to wait for any more (ECHILD): off the list.
        if (r != 0) {
            // The last entry fills the gap and i stays put so that it is examined next: with 11,
            // 12, 13 and 11 ended, the list becomes 13, 12 and 13 is tested. Order is not kept.
            g_openers[i] = g_openers.back();
            g_openers.pop_back();
        } else {
            ++i;
        }
    }
}

const OSServicesBackend& OSServices_SystemBackend() { return kSystemBackend; }

// The table is copied, so the caller's struct need not outlive the call; null brings back the
// system functions.
void OSServices_Install(const OSServicesBackend* backend) { g_backend = backend ? *backend : kSystemBackend; }

OSServicesFake* OSServices_InstallFake() {
    // Every install starts from default values. The object is the same each time, so a pointer
    // from an earlier call sees the reset too.
    g_fake = OSServicesFake{};
    const OSServicesBackend fake{FakeGetEnv, FakeNetworkConnected, FakeSpawnOpener, FakeDisplayDpi};
    OSServices_Install(&fake);
    return &g_fake;
}
