// The translator program and its client: pairs translate there as they do in process, the
// program is started once; a program that dies, answers garbage or overruns its time limit
// fails only that pair (blamed on the stage it was on) and is started again for the next.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dxbc_translate.h"
#include "platform/translator_process.h"
#include "support/dxbc_writer.h"

namespace {

namespace fs = std::filesystem;
using pwtest::Bytes;

class TranslatorProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pw_translator_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        vs = pwtest::Dxbc_TintVertexShader();
        ps = pwtest::Dxbc_TintPixelShader();
    }
    void TearDown() override {
        TranslatorProcess_Stop();
        TranslatorProcess_Use("");
        fs::remove_all(dir);
    }
    // A shell script standing in for the program.
    std::string Script(const char* name, const std::string& body) {
        const fs::path p = dir / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        chmod(p.c_str(), 0755);
        return p.string();
    }
    bool Translate(DxbcProgram* out, int* stage, std::string* why) {
        return Dxbc_TranslatePair(vs.data(), vs.size(), ps.data(), ps.size(), out, stage, why);
    }
    fs::path dir;
    Bytes vs, ps;
};

TEST_F(TranslatorProcessTest, PairsTranslateInTheProgramAsInProcessAndItStartsOnce) {
    DxbcProgram here;
    int stage = -1;
    std::string why;
    ASSERT_TRUE(Translate(&here, &stage, &why)) << why;
    EXPECT_EQ(TranslatorProcess_Pid(), 0);
    TranslatorProcess_Use(PW_TRANSLATOR_BINARY);
    int pid = 0;
    for (int round = 0; round < 3; ++round) {
        DxbcProgram there;
        ASSERT_TRUE(Translate(&there, &stage, &why)) << why;
        if (round == 0) pid = TranslatorProcess_Pid();
        EXPECT_NE(pid, 0);
        EXPECT_EQ(TranslatorProcess_Pid(), pid);
        EXPECT_EQ(there.vertexSource, here.vertexSource);
        EXPECT_EQ(there.pixelSource, here.pixelSource);
        EXPECT_EQ(there.glslVersion, here.glslVersion);
        EXPECT_EQ(there.extensions, here.extensions);
        for (int r = 0; r < kDxbcConstantBuffers; ++r) {
            EXPECT_EQ(there.vertexBlocks[r], here.vertexBlocks[r]);
            EXPECT_EQ(there.pixelBlocks[r], here.pixelBlocks[r]);
        }
        for (int u = 0; u < kDxbcSamplerUnits; ++u) {
            EXPECT_EQ(there.samplers[u], here.samplers[u]);
            EXPECT_EQ(there.units[u].texture, here.units[u].texture);
            EXPECT_EQ(there.units[u].sampler, here.units[u].sampler);
        }
        EXPECT_EQ(there.pixelInfo.instructions, here.pixelInfo.instructions);
        EXPECT_EQ(there.vertexInfo.inputs.size(), here.vertexInfo.inputs.size());
    }
    // What the pre-check refuses never reaches the program; the library's own refusals come back.
    Bytes bad = ps;
    bad[40] ^= 1;
    DxbcProgram p;
    EXPECT_FALSE(Dxbc_TranslatePair(vs.data(), vs.size(), bad.data(), bad.size(), &p, &stage, &why));
    EXPECT_EQ(stage, 1);
    EXPECT_EQ(TranslatorProcess_Pid(), pid);
    TranslatorProcess_Stop();
    EXPECT_EQ(TranslatorProcess_Pid(), 0);
    EXPECT_NE(kill(pid, 0), 0);  // gone and reaped
}

TEST_F(TranslatorProcessTest, ADeathGarbageOrOverrunFailsOnlyThatPairByItsStage) {
    struct Case {
        const char* name;
        std::string body;
        int limitMs;
        int stage;
        const char* why;
    };
    const Case cases[] = {
        {"exits", "exit 3", 5000, 1, "the translator program died"},
        {"killed", "kill -SEGV $$", 5000, 1, "the translator program died"},
        {"vertex", "head -c 1 >/dev/null; printf '\\001\\000'; kill -ABRT $$", 5000, 0, "the translator program died"},
        {"garbage", "head -c 1 >/dev/null; printf 'hello'", 5000, 1, "the translator program died"},
        {"hangs", "exec sleep 30", 300, 1, "the translator program did not answer in time"},
        {"pixel hang", "head -c 1 >/dev/null; printf '\\001\\000\\001\\001'; exec sleep 30", 300, 1,
         "the translator program did not answer in time"},
        {"missing", "", 5000, 1, "translator program could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.body.empty() ? (dir / "absent").string() : Script(c.name, c.body);
        TranslatorProcess_Use(path, c.limitMs);
        DxbcProgram p;
        int stage = -1;
        std::string why;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Translate(&p, &stage, &why));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(stage, c.stage);
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        EXPECT_EQ(TranslatorProcess_Pid(), 0);
    }
    // The next pair starts the real program again.
    TranslatorProcess_Use(PW_TRANSLATOR_BINARY);
    DxbcProgram p;
    int stage = -1;
    std::string why;
    EXPECT_TRUE(Translate(&p, &stage, &why)) << why;
    // A program killed between pairs is started again for the next one.
    const int pid = TranslatorProcess_Pid();
    ASSERT_NE(pid, 0);
    kill(pid, SIGKILL);
    for (int i = 0; i < 500; ++i) {  // until it has left (a zombie the client reaps)
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        if (text.find(") Z") != std::string::npos) break;
        usleep(10000);
    }
    EXPECT_TRUE(Translate(&p, &stage, &why)) << why;
    EXPECT_NE(TranslatorProcess_Pid(), pid);
}

}  // namespace
