// Secured map files: a map's JSON text, Base64-encoded, behind an 80-digit identity tag
// derived from this machine's device identifier, so that a file loads again only where it
// was written. This is machine binding, not secrecy: the payload is plain Base64.
// Owns: the device-identifier source (installed by the application shell; the default asks
// the platform with no game name).
// Invariant: a tag is never kept: it is built afresh from the identifier whenever a save or a
// load needs it; the identifier itself is never written anywhere but as part of that digest.
// Threads: main thread (the map conversions take the data-structure lock themselves).
#pragma once

#include <string>

// The identifier the tags are built from; an empty answer is read as "NOT SUPPORTED".
using DeviceIdSource = std::string (*)();
// Null restores the default source.
void SecureMap_SetDeviceIdSource(DeviceIdSource source);

// A new 81-byte memory-manager text: 80 lower-case hexadecimal digits and a zero.
char* DS_BuildIdentityTag();
// True when the first 80 characters of text equal a freshly built tag.
bool DS_CheckIdentityTag(const char* text);

// The secured content of a map (tag and Base64 payload, no terminator).
std::string SecureMap_Encode(int mapIndex);
// A new map built from secured content of `length` bytes, or -1.
int SecureMap_Decode(const char* content, int length);

// Fills the data-structure family's table of the four secured-map built-ins.
void SecureMap_Install();
