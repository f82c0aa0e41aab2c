// Secured map files: the identity tag checked against SHA-1 from OpenSSL, saves and loads
// through files and buffers, and the contents that must be refused (another machine, a
// damaged tag, short or missing files).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/memory_manager.h"
#include "core/text_codecs.h"
#include "data/ds_builtins.h"
#include "data/ds_json.h"
#include "data/ds_pools.h"
#include "file_fixture.h"
#include "io/buffer.h"
#include "io/buffer_builtins.h"
#include "io/secure_map.h"
#include "platform/device_id.h"

namespace {

using namespace pwtest;

// The identifier the tests pose as. It is a function-local static, so the captureless lambda in
// SetUp can reach it, and assigning through the returned reference changes what that lambda gives
// from then on.
std::string& TestDeviceId() {
    static std::string id;
    return id;
}

// Writes two lower-case digits a byte, keeping the leading zero (0x0a gives "0a"), so 20 digest
// bytes always make 40 characters. The third char of `two` holds snprintf's terminator.
std::string Hex(const unsigned char* bytes, int n) {
    std::string out;
    char two[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Hashes every byte of the string by its size, zeros included. The terminator that std::string
// hides is not added here, so callers must append it themselves.
std::string Sha1Hex(const std::string& textWithZero) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(textWithZero.data()), textWithZero.size(), digest);
    return Hex(digest, SHA_DIGEST_LENGTH);
}

// The tag for the identifier in force at the time of the call. The text is copied before its
// memory is given back, and a null result becomes "", which fails the callers' comparisons instead
// of crashing.
std::string Tag() {
    char* tag = DS_BuildIdentityTag();
    std::string out = tag ? tag : "";
    MemoryManager::Free(tag);
    return out;
}

class SecureMapTest : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        DS_RegisterFunctions();
        Buffer_RegisterFunctions();
        // Set afresh for each test, because the string is static and some tests leave it as
        // another machine's.
        TestDeviceId() = "0fec8ec809afba76744ba567b6ff7522";
        SecureMap_SetDeviceIdSource([] { return TestDeviceId(); });
    }
    void TearDown() override {
        // One test installs a source of its own, so the source is taken out here whichever it was.
        SecureMap_SetDeviceIdSource(nullptr);
        DS_FreeAll();
        Buffer_FreeAll();
        FileFixture::TearDown();
    }
    // Holds one string and one fractional number, so a round trip has both kinds of value to keep.
    // Call returns its result as text, hence the stoi.
    int NewMap() {
        const int map = std::stoi(Call("ds_map_create", {}));
        Call("ds_map_add", {N(map), S("name"), S("Ada")});
        Call("ds_map_add", {N(map), S("score"), N(42.5)});
        return map;
    }
    // The text by which two maps are compared, since a loaded map has its own handle.
    std::string Json(int map) {
        std::string text;
        EXPECT_TRUE(DsMap_ToJsonString(map, &text));
        return text;
    }
    // Reads the raw bytes from disk without going through the engine. A file that is not there
    // reads as "".
    std::string ReadSaved(const char* name) {
        std::ifstream in(SaveDir() + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the whole file, so one name can serve case after case. The temporary stream closes
    // at the end of the statement, which puts the bytes on disk before the next load.
    void WriteSaved(const char* name, const std::string& bytes) {
        std::ofstream(SaveDir() + name, std::ios::binary) << bytes;
    }
};

// The tag's odd groups are SHA-1 of the three mixed digits, its even groups SHA-1 of the
// identifier with those digits spliced in at the position its third character names.
TEST_F(SecureMapTest, TheIdentityTagInterleavesTheTwoDigestsOfTheSaltedIdentifier) {
    struct Case {
        std::string id;
        // Index in the identifier before which the three digits go.
        size_t position;
    };
    const Case cases[] = {
        {"0fec8ec809afba76744ba567b6ff7522", '3' % 32},  // '3' is 51: position 19
        {"ab", 'a' % 2},                                  // position 2 mod 2 = 0 names 'a'
        {"x", 0},
        {"id\xE9xyz", 1},  // a negative byte (-23) still gives a position inside the text
        {"", 2},           // empty: the fallback text "NOT SUPPORTED", 'T' (84) % 13 = 6
    };
    for (const Case& c : cases) {
        TestDeviceId() = c.id;
        // An empty identifier is replaced before anything is hashed, so the expected digests must
        // be built from the fallback text too.
        const std::string id = c.id.empty() ? OS_DEVICE_ID_NOT_SUPPORTED : c.id;
        const std::string tag = Tag();
        ASSERT_EQ(tag.size(), 80u) << c.id;
        EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << c.id;
        std::string first, second;
        // Ten groups of 8 digits are two SHA-1 digests of 40. Characters 0-7 go to `first`, 8-15
        // to `second`, and so on in turn.
        for (int g = 0; g < 10; ++g) (g % 2 ? second : first) += tag.substr(8 * g, 8);
        std::string digits;
        // The test does not work out the mixed digits itself: it tries 000 to 255 until one hashes
        // to the second digest. If none does, `digits` stays empty and the assertion below fails.
        for (int d = 0; d < 256 && digits.empty(); ++d) {
            char three[12] = {};  // three digits and their terminator are hashed
            std::snprintf(three, sizeof three, "%03d", d);
            if (Sha1Hex(std::string(three, 4)) == second) digits = three;
        }
        ASSERT_FALSE(digits.empty()) << c.id;
        const size_t p = c.id.empty() ? 6 : c.position;
        // With "ab", position 1 and digits 042 this gives "a042b".
        const std::string salted = id.substr(0, p) + digits + id.substr(p);
        EXPECT_EQ(first, Sha1Hex(salted + std::string(1, '\0'))) << c.id;
        EXPECT_TRUE(DS_CheckIdentityTag(tag.c_str()));
    }
}

TEST_F(SecureMapTest, AMapSavedToAFileLoadsIntoANewMapOnlyOnTheSameMachine) {
    const int map = NewMap();
    EXPECT_EQ(Call("ds_map_secure_save", {N(map), S("slot/secure.dat")}), "0");
    const std::string saved = ReadSaved("slot/secure.dat");
    ASSERT_GT(saved.size(), 80u);
    EXPECT_EQ(saved.substr(0, 80), Tag());
    // The payload is the JSON text with its zero byte.
    const std::string payload = saved.substr(80);
    // Base64 gives at most 3 bytes for 4 characters, so a buffer as long as the payload is large
    // enough; `n` then cuts off the unused tail.
    std::string decoded(payload.size(), '\0');
    const int n = Base64_Decode(payload.c_str(), static_cast<int>(decoded.size()), decoded.data(), false);
    EXPECT_EQ(decoded.substr(0, n), Json(map) + std::string(1, '\0'));

    const std::string loaded = Call("ds_map_secure_load", {S("slot/secure.dat")});
    ASSERT_NE(loaded, "-1");
    EXPECT_NE(std::stoi(loaded), map);
    EXPECT_EQ(Json(std::stoi(loaded)), Json(map));

    // The file is untouched and has just loaded, so only the identifier can cause the refusal.
    TestDeviceId() = "another machine";
    EXPECT_EQ(Call("ds_map_secure_load", {S("slot/secure.dat")}), "-1");
}

TEST_F(SecureMapTest, DamagedShortAndMissingFilesAreRefused) {
    const int map = NewMap();
    Call("ds_map_secure_save", {N(map), S("good.dat")});
    const std::string good = ReadSaved("good.dat");
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string tagChanged = good, tagCut = good.substr(0, 79), tagOnly = good.substr(0, 80);
    // Swapped for another valid hex digit, so the tag keeps its length and alphabet and only its
    // value is wrong.
    tagChanged[37] = tagChanged[37] == '0' ? '1' : '0';
    std::string upper = good;
    // A letter becomes its capital ('b' to 'B'); a digit has no other case and becomes 'A'. Either
    // way the tag holds a capital, which the builder does not write.
    upper[0] = static_cast<char>(std::toupper(upper[0]) == upper[0] ? 'A' : std::toupper(upper[0]));
    const Case refused[] = {
        {"a changed tag digit", tagChanged}, {"the tag in other case", upper}, {"79 bytes", tagCut},
        {"the tag alone", tagOnly},          {"empty", ""},                     {"tag and a broken payload", tagOnly + "!!!!"},
    };
    for (const Case& c : refused) {
        WriteSaved("case.dat", c.bytes);
        EXPECT_EQ(Call("ds_map_secure_load", {S("case.dat")}), "-1") << c.what;
    }
    EXPECT_EQ(Call("ds_map_secure_load", {S("missing.dat")}), "-1");
    // A changed payload character gives a map of damaged text or nothing, never a crash.
    for (size_t i = 80; i < good.size(); i += 3) {
        std::string damaged = good;
        // The new character is always a different one and still in the Base64 alphabet. Steps of 3
        // over groups of 4 reach each place in a group in turn: 0, 3, 2, 1.
        damaged[i] = damaged[i] == 'A' ? 'B' : 'A';
        WriteSaved("case.dat", damaged);
        const std::string r = Call("ds_map_secure_load", {S("case.dat")});
        // Both outcomes are accepted, because the tag depends on the identifier and not on the
        // payload. A map that did load is destroyed before the next round.
        if (r != "-1") Call("ds_map_destroy", {N(std::stoi(r))});
    }
}

TEST_F(SecureMapTest, EmptyAndMissingMapsSaveTheirJsonTextWithItsZero) {
    const int empty = std::stoi(Call("ds_map_create", {}));
    struct Case {
        int map;
        std::string json;
    };
    // 9999 is a handle no map was created under; it must save as an empty object.
    const Case cases[] = {{empty, Json(empty)}, {9999, "{ }"}};
    for (const Case& c : cases) {
        Call("ds_map_secure_save", {N(c.map), S("e.dat")});
        const std::string saved = ReadSaved("e.dat");
        const std::string json = c.json + std::string(1, '\0');
        // Four characters for every 3 bytes begun, plus one spare that pop_back drops. "{ }" with
        // its zero is 4 bytes: (4 + 2) / 3 = 2 groups, so 8 characters.
        std::string expected(4 * ((json.size() + 2) / 3) + 1, '\0');
        Base64_Encode(json.data(), static_cast<int>(json.size()), expected.data());
        expected.pop_back();
        EXPECT_EQ(saved, Tag() + expected) << c.json;
        const std::string loaded = Call("ds_map_secure_load", {S("e.dat")});
        ASSERT_NE(loaded, "-1");
        EXPECT_EQ(Call("ds_map_size", {N(std::stoi(loaded))}), "0");
    }
}

TEST_F(SecureMapTest, ABufferCarriesTheSecuredTextFromItsPosition) {
    const int map = NewMap();
    // 16 bytes cannot hold even the 80-character tag, so the save has to grow the buffer.
    const int buffer = std::stoi(Call("buffer_create", {N(16), N(eBuffer_Grow), N(1)}));
    // Moves the position to 4, so the check below shows that the text starts there and not at 0.
    Call("buffer_write", {N(buffer), N(eBuffer_U32), N(77)});
    EXPECT_EQ(Call("ds_map_secure_save_buffer", {N(map), N(buffer)}), "0");
    IBuffer* b = Buffer_Get(buffer);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->Data()) + 4, 80), Tag());
    EXPECT_EQ(Call("ds_map_secure_load_buffer", {N(buffer)}), "-1");  // at the end: no tag there
    Call("buffer_seek", {N(buffer), N(0), N(4)});
    const std::string loaded = Call("ds_map_secure_load_buffer", {N(buffer)});
    ASSERT_NE(loaded, "-1");
    EXPECT_EQ(Json(std::stoi(loaded)), Json(map));

    TestDeviceId() = "another machine";
    // Back to the start of the tag, so that the refusal comes from the identifier and not from
    // where the reading starts.
    Call("buffer_seek", {N(buffer), N(0), N(4)});
    EXPECT_EQ(Call("ds_map_secure_load_buffer", {N(buffer)}), "-1");
    // No buffer was created under this handle: loading answers -1, while saving raises an error.
    EXPECT_EQ(Call("ds_map_secure_load_buffer", {N(buffer + 50)}), "-1");
    std::string error;
    Call("ds_map_secure_save_buffer", {N(map), N(buffer + 50)}, &error);
    EXPECT_EQ(error, "Illegal Buffer Index " + std::to_string(buffer + 50));
}

// The identifier the engine gives is a digest of the machine id file: a file saved with one
// id file is refused when the machine id is another.
TEST_F(SecureMapTest, AFileSavedUnderOneMachineIdIsRefusedUnderAnother) {
    const std::string first = root.string() + "/id1", second = root.string() + "/id2";
    std::ofstream(first) << "1111aaaa2222bbbb3333cccc4444dddd\n";
    std::ofstream(second) << "5555eeee6666ffff7777000088889999\n";
    // Static so that the captureless lambda can read it; changing it switches the machine id file
    // without installing a new source.
    static std::string idFile;
    SecureMap_SetDeviceIdSource([] {
        const char* paths[] = {idFile.c_str()};
        return OS_GetDeviceIdFrom(paths, 1, "game");
    });
    idFile = first;
    Call("ds_map_secure_save", {N(NewMap()), S("bound.dat")});
    // Loading must work under the first id file, or the refusal under the second would prove
    // nothing.
    EXPECT_NE(Call("ds_map_secure_load", {S("bound.dat")}), "-1");
    idFile = second;
    EXPECT_EQ(Call("ds_map_secure_load", {S("bound.dat")}), "-1");
}

}  // namespace
