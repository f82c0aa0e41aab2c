/*
 * Turns host text into IPv4 numbers and back, and makes log text from socket error codes and raw
 * bytes. A lookup tries the forms it can settle itself first and asks the platform's resolver
 * last, so only a real name can cost a blocking call. The text form of a lookup runs that same
 * path and formats its number. No state is kept between calls.
 */
#include "io/net_address.h"

#include <cstdio>
#include <strings.h>

#include "io/net_shared.h"
#include "platform/socket_system.h"

namespace {

// Codes are Winsock numbers. Null for a code not listed, which makes Network_LogSocketError log
// nothing.
const char* ErrorText(int code) {
    switch (code) {
        case 10004: return "Error (WSAEINTR): interrupted system call\n";
        case 10009: return "Error (WSAEBADF): bad file number\n";
        case 10013: return "Error (WSAEACCES): permission denied\n";
        case 10014: return "Error (WSAEFAULT): bad address\n";
        case 10022: return "Error (WSAEINVAL): invalid argument\n";
        case 10024: return "Error (WSAEMFILE): too many open files\n";
        case 10035: return "Error (WSAEWOULDBLOCK): operation would block\n";
        case 10036: return "Error (WSAEINPROGRESS): operation now in progress\n";
        case 10037: return "Error (WSAEALREADY): operation already in progress\n";
        case 10038: return "Error (WSAENOTSOCK): socket operation on non-socket\n";
        case 10039: return "Error (WSAEDESTADDRREQ): destination address required\n";
        case 10041: return "Error (WSAEPROTOTYPE): protocol wrong type for socket\n";
        case 10043: return "Error (WSAEPROTONOSUPPORT): protocol not suppported\n";
        case 10045: return "Error (WSAEOPNOTSUPP): operation not supported on socket\n";
        case 10060: return "Error (WSAETIMEDOUT): Connection timed out.\n";
        case 10061: return "Error (WSAECONNREFUSED): Connection refused.\n";
        case 10108: return "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n";
        default: return nullptr;
    }
}

// Accepts exactly four decimal parts of one to three digits, each at most 255; leading zeros stay
// decimal, so "010" is ten. The output is written only on success.
bool ParseDotted(const char* text, uint32_t* address) {
    uint32_t value = 0;
    int parts = 0;
    const char* p = text;
    while (parts < 4) {
        if (*p < '0' || *p > '9') return false;
        int part = 0, digits = 0;
        while (*p >= '0' && *p <= '9') {
            part = part * 10 + (*p++ - '0');
            // Tested at each digit, so part never passes 2559 and cannot overflow.
            if (++digits > 3 || part > 255) return false;
        }
        value = value << 8 | static_cast<uint32_t>(part);
        ++parts;
        if (parts < 4) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p) return false;
    *address = value;
    return true;
}

}  // namespace

using net_internal::Log;

bool Network_ResolveAddress(const char* host, uint32_t* address) {
    if (!host) return false;
    if (strcasecmp(host, "localhost") == 0) {
        *address = 0x7F000001u;
        return true;
    }
    if (ParseDotted(host, address)) return true;
    if (!*host) return false;
    return Sockets()->Resolve(host, address);
}

std::string Network_AddressText(uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return text;
}

std::string Network_ResolveToText(const char* host) {
    uint32_t a = 0;
    return Network_ResolveAddress(host, &a) ? Network_AddressText(a) : std::string();
}

void Network_LogSocketError() {
    if (const char* text = ErrorText(Sockets()->LastError())) Log("%s", text);
}

std::string Network_HexDump(const uint8_t* bytes, size_t size) {
    std::string out;
    char piece[16];
    for (size_t line = 0; line < size; line += 16) {
        std::snprintf(piece, sizeof piece, "%08x :: ", static_cast<unsigned>(line));
        out += piece;
        // The last line may be short; its hex column is not padded, so its tab comes right after
        // the last byte.
        const size_t end = line + 16 < size ? line + 16 : size;
        for (size_t i = line; i < end; ++i) {
            std::snprintf(piece, sizeof piece, " %02x", bytes[i]);
            out += piece;
        }
        out += "\t";
        for (size_t i = line; i < end; ++i) {
            const char c = static_cast<char>(bytes[i]);
            // Plain ranges keep the result independent of the locale, and bytes of 128 and up
            // become '.'.
            const bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            out += ' ';
            out += shown ? c : '.';
        }
        out += "\n";
    }
    return out;
}
