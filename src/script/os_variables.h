// The six read-only built-in variables about the platform the engine runs on ("os_type",
// "os_device", "os_version", "os_browser", "browser_width", "browser_height") and the
// operating-system version query behind "os_version".
// Invariant: the six are registered last, right after the global and application group, so
// their ids follow it; none of them has a setter.
// Main thread only.
#pragma once

// Platform codes of "os_type"; this engine always reports Linux.
inline constexpr int OS_TYPE_LINUX = 6;
// "os_device" and "os_browser" on a desktop system that is not a browser.
inline constexpr int OS_DEVICE_NONE = -1;
inline constexpr int OS_BROWSER_NONE = -1;

void Variable_RegisterOSBuiltIns();
// The kernel's version as major * 65536 + minor; -1 when it cannot be read.
double OS_GetVersion();
// The same from a release text such as "6.1.0-13-amd64"; -1 when it does not start with
// "major.minor".
double OS_VersionFromRelease(const char* release);
