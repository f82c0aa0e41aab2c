/*
 * Turns the text of a machine id file into an identifier that differs per game. The public entry
 * passes two fixed paths to the path-taking one, which settles on the first file holding any text,
 * uses that text as the HMAC key over a constant and the game's name, and writes the front half of
 * the digest as hex.
 */
#include "platform/device_id.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>

namespace {

// Fixed for the engine: changing it changes every game's identifier (and so refuses every
// secured file written before).
constexpr char kEngineConstant[] = "Pipwright device identifier 1";

// The id text of the file without surrounding white space; false when there is none.
bool ReadId(const char* path, char* out, size_t capacity, size_t* length) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    // One byte of the buffer stays unused, so with the 256-byte key buffer below at most 255 bytes
    // of a file are taken.
    const size_t n = std::fread(out, 1, capacity - 1, f);
    std::fclose(f);
    size_t start = 0, end = n;
    while (start < end && (out[start] == ' ' || out[start] == '\n' || out[start] == '\r' || out[start] == '\t')) ++start;
    while (end > start && (out[end - 1] == ' ' || out[end - 1] == '\n' || out[end - 1] == '\r' || out[end - 1] == '\t'))
        --end;
    // The ranges overlap when leading white space was skipped, which memmove allows and memcpy
    // does not.
    std::memmove(out, out + start, end - start);
    *length = end - start;
    return *length > 0;
}

}  // namespace

std::string OS_GetDeviceIdFrom(const char* const* paths, int count, const char* gameName) {
    char key[256];
    size_t keyLength = 0;
    bool found = false;
    for (int i = 0; i < count && !found; ++i) found = paths[i] && ReadId(paths[i], key, sizeof key, &keyLength);
    if (!found) {
        // A file of white space alone still leaves its bytes in the buffer. OPENSSL_cleanse is
        // used because a compiler may drop a plain memset on a buffer that is not read again.
        OPENSSL_cleanse(key, sizeof key);
        return OS_DEVICE_ID_NOT_SUPPORTED;
    }
    std::string message(kEngineConstant, sizeof kEngineConstant);  // with its terminator as a separator
    message += gameName ? gameName : "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const unsigned char* ok = HMAC(EVP_sha256(), key, static_cast<int>(keyLength),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
                                   &digestLength);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok || digestLength < 16) return OS_DEVICE_ID_NOT_SUPPORTED;
    static const char kDigits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first: 0xA7 becomes "a7".
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return out;
}

std::string OS_GetDeviceId(const char* gameName) {
    static const char* const kPaths[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return OS_GetDeviceIdFrom(kPaths, 2, gameName);
}
