// The device identifier: a keyed digest of the machine id file (known answers computed with
// another HMAC-SHA256), the fallback file, and the text without any id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/device_id.h"

namespace {

// Runs OS_GetDeviceIdFrom on small id files in a fresh temporary directory, so the machine's own
// id plays no part. SetUp makes the directory, File writes into it and records the path, and
// TearDown removes the recorded files first because rmdir takes only an empty directory. The test
// then passes path lists in different orders and compares the returned text.
class DeviceId : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pw_devid_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        for (const std::string& f : files) std::remove(f.c_str());
        rmdir(dir.c_str());
    }
    std::string File(const char* name, const char* text) {
        const std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
        files.push_back(path);
        return path;
    }
    std::string dir;
    std::vector<std::string> files;
};

TEST_F(DeviceId, DigestOfTheFirstFileThatHoldsAnId) {
    const std::string a = File("a", "0123456789abcdef0123456789abcdef\n");
    const std::string b = File("b", "fedcba9876543210fedcba9876543210\n");
    const std::string empty = File("empty", " \n");
    // Not created on purpose: the lists that begin with it show that the search goes on past a
    // file that does not exist.
    const std::string missing = dir + "/missing";
    struct Case {
        std::vector<std::string> paths;
        const char* game;
        const char* expected;
    };
    const Case cases[] = {
        {{a}, "Game", "a11fc27885db072d56792f1eb652952e"},
        {{b}, "Game", "c82be0093f0e2947bbbe8ae05c5f7e68"},
        {{missing, empty, b, a}, "Game", "c82be0093f0e2947bbbe8ae05c5f7e68"},
        {{missing, empty}, "Game", "NOT SUPPORTED"},
        {{}, "Game", "NOT SUPPORTED"},
    };
    for (const Case& c : cases) {
        // These pointers borrow from the strings in c.paths, which outlive the call. For the empty
        // list data() may be null, and the count passed is 0.
        std::vector<const char*> paths;
        for (const std::string& p : c.paths) paths.push_back(p.c_str());
        EXPECT_EQ(OS_GetDeviceIdFrom(paths.data(), static_cast<int>(paths.size()), c.game), c.expected);
    }
    // Another game on the same machine gets another identifier, and the id never shows.
    const char* one[] = {a.c_str()};
    const std::string other = OS_GetDeviceIdFrom(one, 1, "Other");
    EXPECT_NE(other, "a11fc27885db072d56792f1eb652952e");
    EXPECT_EQ(other.size(), 32u);
    EXPECT_EQ(other.find("0123456789abcdef"), std::string::npos);
}

}  // namespace
