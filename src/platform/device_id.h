// The machine's device identifier as a game sees it: a keyed digest of the system's machine id
// (never the id itself) with the game's name, so that two games on one machine get different
// identifiers and nothing that leaves the engine can be traced back to the machine id.
// Supports: systemd's /etc/machine-id, then D-Bus's /var/lib/dbus/machine-id.
// Does not: read hardware serial numbers or any network address.
// Invariant: the raw machine id is read into a local buffer, used as the HMAC key and wiped; it
// is never returned, logged or stored.
// Threads: any.
#pragma once

#include <string>

// Reported when no machine id can be read.
constexpr const char* OS_DEVICE_ID_NOT_SUPPORTED = "NOT SUPPORTED";

// 32 lower-case hexadecimal digits: the first 16 bytes of HMAC-SHA256, keyed with the machine
// id, over the engine's constant followed by the game's name.
std::string OS_GetDeviceId(const char* gameName);
// The same with the id read from the first of `paths` that holds one (tests point it at files
// of their own).
std::string OS_GetDeviceIdFrom(const char* const* paths, int count, const char* gameName);
