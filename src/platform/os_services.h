// Operating-system services behind the platform built-ins: the pause event, screen DPI, the
// user's language and region, the network state, opening a URL with the desktop's opener,
// the orientation and power-save switches and the platform code.
// Owns: the pause event's two flags, the list of opener processes not yet reaped, and the
// installed system backend (the real one, or a fake that tests install).
// Invariant: every opener process started is reaped (at the next URL, frame or quit); a URL
// that the normaliser refuses never reaches the backend.
// Supports: language and region from LC_ALL, LC_MESSAGES, LANG (the first one set); network
// state from the interface list (up, running, not loopback, with an address); URLs through
// posix_spawnp of {"xdg-open", url}, never a shell; DPI from the platform layer, else 96.
// Does not: orientation locks or power-save (no such switches on a desktop), per-monitor DPI.
// Threads: main thread only.
#pragma once

#include <string>

// The platform code the debugger, the profiler and the gamepad mappings send or read.
inline constexpr int kPlatformOSTypeLinux = 6;
int Platform_GetOSType();
// Start-up and the first step of the shut-down: the opener processes still running are
// reaped at the quit without waiting for them.
void Platform_Init();
void Platform_Quit();

// --- pause event ---
// Requested when the window loses the focus; made active for one frame by the update.
void OS_RequestPauseEvent();
// Once per frame step, right after the input update.
void OS_UpdatePauseEvent();
bool OS_IsPaused();
// Both flags cleared (tests, a new game).
void OS_ResetPauseEvent();

// --- queries ---
float OS_GetDpiX();
float OS_GetDpiY();
// Two- or three-letter language code of the user's locale, "--" when it is not known.
std::string OS_GetLanguage();
// The user's territory (upper-case ISO 3166 code) from the same locale; "" without one.
std::string OS_GetRegion();
bool OS_IsNetworkConnected();
int OS_GetOrientation();  // 0: landscape, always
void OS_ApplyOrientationLock();
void OS_SetPowersave(bool on);

// --- URLs ---
// 0 when the opener was started, 1 on failure (with its log line).
int OS_OpenURL(const char* url);
// Reaps opener processes that have ended; with `wait`, waits for every one (tests).
void OS_ReapOpeners(bool wait);

// --- the pure parts (also fuzzed) ---
// A locale name "language[_TERRITORY][.codeset][@modifier]", or "C"/"POSIX" (and their
// codeset forms). False for anything else; *language is the table code ("--" when the
// language is not in the table), *region the territory ("" without one).
bool OS_ParseLocaleName(const char* name, std::string* language, std::string* region);
// The URL as it is handed to the opener: '\' becomes '/', and a run of '/' is cut to one
// unless it follows a ':' (a run at the very start is cut too; "file:///x" stays whole). False (nothing to
// open) for an empty URL, one starting with '-' (an opener would read it as an option) or
// one holding a control character.
bool OS_NormaliseURL(const char* url, std::string* out);

// --- the system backend ---
struct OSServicesBackend {
    // The environment variable's value, null when unset.
    const char* (*getEnv)(const char* name);
    bool (*networkConnected)();
    // Starts the opener for a normalised URL: 0 started (its process id in *pid, 0 when
    // nothing needs reaping), else an errno value.
    int (*spawnOpener)(const char* url, int* pid);
    // The DPI of the screen; false when unknown.
    bool (*displayDpi)(float* x, float* y);
};
// The real backend: getenv, getifaddrs, posix_spawnp and the platform layer.
const OSServicesBackend& OSServices_SystemBackend();
// Installs a backend (copied); null puts the real one back.
void OSServices_Install(const OSServicesBackend* backend);

// A fake for tests: an environment of its own, a network flag, a DPI, and a record of the
// URLs it was asked to open instead of starting anything.
struct OSServicesFake {
    std::string lcAll, lcMessages, lang;  // "" = unset
    bool network = false;
    bool hasDpi = false;
    float dpiX = 96, dpiY = 96;
    int spawnError = 0;  // errno value the spawn answers; 0 = started
    std::string opened[16];
    int openedCount = 0;
};
// Installs the fake and returns its state (owned here; valid until the next install).
OSServicesFake* OSServices_InstallFake();
