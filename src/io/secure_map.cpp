/*
 * Turns a map into text that loads only under the device identifier it was saved with, and back.
 * Saving builds an 80-digit tag from the identifier and appends the map's JSON as Base64; loading,
 * from a save file or a buffer, rebuilds the tag, compares it with the first 80 characters and
 * only then decodes the rest. Both directions share BuildTag, so changing any of its steps refuses
 * content saved earlier. SecureMap_Install hands the script built-ins over.
 */
#include "io/secure_map.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/digests.h"
#include "core/memory_manager.h"
#include "core/text_codecs.h"
#include "data/ds_json.h"
#include "data/ds_secure.h"
#include "io/buffer.h"
#include "io/save_area.h"
#include "platform/device_id.h"
#include "script/arg_readers.h"
#include "script/builtin_support.h"

namespace {

constexpr int kTagLength = 80;
// Mixed into the identifier before hashing; any fixed pair works as long as it never changes
// (a change refuses every file saved before).
constexpr unsigned char kEvenMix = 0x5D;
constexpr unsigned char kOddMix = 0xA3;

std::string DefaultDeviceId() { return OS_GetDeviceId(nullptr); }

DeviceIdSource g_deviceId = DefaultDeviceId;

std::string DeviceId() {
    std::string id = g_deviceId();
    // The mixing position needs at least one character.
    if (id.empty()) id = OS_DEVICE_ID_NOT_SUPPORTED;
    return id;
}

void Sha1(const std::string& text, uint32_t out[5]) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, text.c_str(), text.size() + 1);  // with the terminating zero
    SHA1_Result(&ctx);
    std::memcpy(out, ctx.H, sizeof ctx.H);
}

// The third character (wrapped for short identifiers) picks a position p. The character at p,
// mixed by the parity of p and printed as three digits, is inserted there before hashing. For
// "abcd", 'c' is 99 and 99 % 4 = 3, which is odd, so 'd' (0x64) ^ 0xA3 = 199 and the hashed text
// is "abc199d".
void BuildTag(char out[kTagLength + 1]) {
    const std::string id = DeviceId();
    const int n = static_cast<int>(id.size());
    // Characters are taken as signed bytes; a negative remainder is brought into range so a
    // non-ASCII identifier cannot index before the text.
    int p = static_cast<signed char>(id[2 % n]) % n;
    if (p < 0) p += n;
    const unsigned char mixed = static_cast<unsigned char>(id[p]) ^ ((p & 1) ? kOddMix : kEvenMix);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", mixed);
    const std::string salted = id.substr(0, static_cast<size_t>(p)) + digits + id.substr(static_cast<size_t>(p));
    uint32_t first[5], second[5];
    Sha1(salted, first);
    Sha1(digits, second);
    // The two digests alternate word by word, 8 digits of the first and then 8 of the second, so
    // word w starts at 16 * w and five rounds fill 80 digits. The zero each snprintf adds is
    // overwritten by the next one.
    for (int w = 0; w < 5; ++w) {
        std::snprintf(out + 16 * w, 9, "%08x", first[w]);
        std::snprintf(out + 16 * w + 8, 9, "%08x", second[w]);
    }
    out[kTagLength] = '\0';
}

int LoadFromFile(const char* name) {
    int length = 0;
    char* content = LoadSave_ReadSaveFile(name, &length);
    if (!content) return -1;
    const int index = SecureMap_Decode(content, length);
    MemoryManager::Free(content);
    return index;
}

int LoadFromBuffer(int bufferIndex) {
    IBuffer* b = Buffer_Get(bufferIndex);
    if (!b) return -1;
    const int size = b->Size();
    std::vector<char> content(kTagLength, '\0');
    b->ReadData(content.data(), 1, kTagLength);
    if (size > kTagLength) {
        std::vector<char> rest(static_cast<size_t>(size - kTagLength + 1));
        // Asks for one byte more than Size leaves after the tag; only the count really delivered
        // is appended, and a zero or negative count adds nothing.
        const int got = b->ReadData(rest.data(), 1, size - kTagLength + 1);
        content.insert(content.end(), rest.begin(), rest.begin() + (got > 0 ? got : 0));
    }
    return SecureMap_Decode(content.data(), static_cast<int>(content.size()));
}

#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int, RValue* args)

BUILTIN(F_SecureSave) {
    const std::string content = SecureMap_Encode(TWGI32(args, 0));
    LoadSave_WriteSaveFile(TWGS(args, 1), content.data(), static_cast<int>(content.size()));
    Builtin_SetReal(result, 0);
}

BUILTIN(F_SecureSaveBuffer) {
    const std::string content = SecureMap_Encode(TWGI32(args, 0));
    // The write reports a missing buffer by unwinding, so the text is released by its guard.
    struct Text {
        RValue value{};
        ~Text() { RValue_Free(&value); }
    } text;
    RValue_SetString(&text.value, content.c_str());
    Builtin_SetReal(result, Buffer_WriteValue(TWGI32(args, 1), eBuffer_Text, &text.value));
}

BUILTIN(F_SecureLoad) { Builtin_SetReal(result, LoadFromFile(TWGS(args, 0))); }

BUILTIN(F_SecureLoadBuffer) { Builtin_SetReal(result, LoadFromBuffer(TWGI32(args, 0))); }

}  // namespace

void SecureMap_SetDeviceIdSource(DeviceIdSource source) { g_deviceId = source ? source : DefaultDeviceId; }

char* DS_BuildIdentityTag() {
    auto* tag = static_cast<char*>(MemoryManager::Alloc(kTagLength + 1, __FILE__, __LINE__, true));
    if (tag) BuildTag(tag);
    return tag;
}

bool DS_CheckIdentityTag(const char* text) {
    if (!text) return false;
    char tag[kTagLength + 1];
    BuildTag(tag);
    // Ten groups of eight digits; a shorter text differs at its terminator.
    return std::strncmp(text, tag, kTagLength) == 0;
}

std::string SecureMap_Encode(int mapIndex) {
    char tag[kTagLength + 1];
    BuildTag(tag);
    std::string json;
    // A map that gives no JSON is saved as an empty object, so the payload is never empty.
    if (!DsMap_ToJsonString(mapIndex, &json) || json.empty()) json = "{ }";
    const int length = static_cast<int>(json.size());
    // Base64 makes four characters of each started group of three bytes: "{ }" with its zero is 4
    // bytes, so 8 characters and a terminator, 9 in all.
    std::string encoded(static_cast<size_t>((length + 1 + 2) / 3 * 4 + 1), '\0');
    Base64_Encode(json.c_str(), length + 1, encoded.data());  // the zero byte is part of the payload
    encoded.resize(std::strlen(encoded.c_str()));
    return std::string(tag, kTagLength) + encoded;
}

int SecureMap_Decode(const char* content, int length) {
    if (!content || length < kTagLength) return -1;
    char tag[kTagLength + 1] = {};
    std::memcpy(tag, content, kTagLength);
    if (!DS_CheckIdentityTag(tag)) return -1;
    const std::string payload(content + kTagLength, static_cast<size_t>(length - kTagLength));
    // Zero-filled and larger than the payload can decode to. One byte is held back from the
    // decoder, so the JSON text is terminated even when the payload carries no zero of its own.
    std::vector<char> decoded(static_cast<size_t>(3 * (length - kTagLength + 1)) / 4 + 4, '\0');
    Base64_Decode(payload.c_str(), static_cast<int>(decoded.size()) - 1, decoded.data(), true);
    return DsMap_FromJsonString(decoded.data(), -1);
}

void SecureMap_Install() {
    // Static, because only the table's address is handed on. The entries go by position: save,
    // load, load from buffer, save to buffer.
    static const DsSecureHooks hooks = {{F_SecureSave, F_SecureLoad, F_SecureLoadBuffer, F_SecureSaveBuffer}};
    DS_SetSecureHooks(&hooks);
}
