// Host names and addresses for the socket layer: resolution to IPv4, the dotted text of an
// address, the log line of the last socket error and the hex dump of the network debug switch.
// Owns: nothing (each call resolves afresh through the platform's socket system).
// Invariant: an address is an IPv4 address in host order; a name that cannot be resolved gives
// false (or empty text), never an address of its own making.
// Threads: any; the resolver may block the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Host name to an IPv4 address (host order): "localhost" (any case), dotted text, else the
// system's resolver. False when it cannot be resolved.
bool Network_ResolveAddress(const char* host, uint32_t* address);
// "%d.%d.%d.%d" text of the resolved name, empty when it cannot be resolved.
std::string Network_ResolveToText(const char* host);
std::string Network_AddressText(uint32_t address);
void Network_LogSocketError();
// 16 bytes a line: offset, hex bytes, then the bytes with non-alphanumerics as '.'.
std::string Network_HexDump(const uint8_t* bytes, size_t size);
