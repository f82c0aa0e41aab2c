/*
 * Supplies platform and window facts to scripts as real numbers. Variable_RegisterOSBuiltIns pairs
 * each name with a getter, which writes its result through Put and reports success. Nothing is
 * cached here: a version read calls uname and parses the release text again, and the size getters
 * read g_WorldSettings each time.
 */
#include "script/os_variables.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>

#include "script/builtin_variables.h"
#include "script/world_services.h"

namespace {

bool Put(RValue* out, double d) {
    RValue_SetReal(out, d);
    return true;
}

bool GetOSType(TWObjectBase*, int, RValue* out) { return Put(out, OS_TYPE_LINUX); }
bool GetOSDevice(TWObjectBase*, int, RValue* out) { return Put(out, OS_DEVICE_NONE); }
bool GetOSVersion(TWObjectBase*, int, RValue* out) { return Put(out, OS_GetVersion()); }
bool GetOSBrowser(TWObjectBase*, int, RValue* out) { return Put(out, OS_BROWSER_NONE); }
// The back buffer as the renderer last sized it.
bool GetBrowserWidth(TWObjectBase*, int, RValue* out) { return Put(out, g_WorldSettings.backBufferWidth); }
bool GetBrowserHeight(TWObjectBase*, int, RValue* out) { return Put(out, g_WorldSettings.backBufferHeight); }

// Reads a run of decimal digits (at most 9, so the value fits); false when there is none.
bool ReadNumber(const char*& p, long* out) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long v = 0;
    int digits = 0;
    // Digits past the ninth are consumed but not added, so v cannot overflow and the overlong run
    // is refused.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        if (++digits <= 9) v = v * 10 + (*p - '0');
    *out = v;
    return digits <= 9;
}

}  // namespace

double OS_VersionFromRelease(const char* release) {
    if (!release) return -1;
    const char* p = release;
    long major = 0, minor = 0;
    // Evaluation stops at the first failure: for "6" the terminator fails the '.' test, and p, now
    // past it, is never read.
    if (!ReadNumber(p, &major) || *p++ != '.' || !ReadNumber(p, &minor)) return -1;
    // These limits cap the result at 32767 * 65536 + 65535 = 2147483647; "6.1.0" gives 393217.
    if (major > 0x7FFF || minor > 0xFFFF) return -1;
    return static_cast<double>(major * 65536 + minor);
}

double OS_GetVersion() {
    utsname names{};
    if (uname(&names) != 0) return -1;
    return OS_VersionFromRelease(names.release);
}

void Variable_RegisterOSBuiltIns() {
    Variable_AddBuiltIn("os_type", GetOSType, nullptr, 0);
    Variable_AddBuiltIn("os_device", GetOSDevice, nullptr, 0);
    Variable_AddBuiltIn("os_version", GetOSVersion, nullptr, 0);
    Variable_AddBuiltIn("os_browser", GetOSBrowser, nullptr, 0);
    Variable_AddBuiltIn("browser_width", GetBrowserWidth, nullptr, 0);
    Variable_AddBuiltIn("browser_height", GetBrowserHeight, nullptr, 0);
}
