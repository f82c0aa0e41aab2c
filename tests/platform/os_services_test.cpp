// The operating-system services: locale names, URL normalising and opening (through a fake
// xdg-open on PATH that records its arguments), the pause event, DPI, network state through
// the fake, and the clipboard of the SDL layer on the offscreen driver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os_services.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The tests steer the services and read their records through `fake`, so the fake is installed
// before each test and replaced again after it. A test must not use the pointer once TearDown has
// run.
class OsServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = OSServices_InstallFake();
        // The pause event is reached through free functions and so is shared by the whole process.
        // It is cleared on both sides of a test, or a request left pending would pause the next
        // one.
        OS_ResetPauseEvent();
    }
    void TearDown() override {
        OSServices_Install(nullptr);
        OS_ResetPauseEvent();
    }
    OSServicesFake* fake = nullptr;
};

TEST(OsServicesLocale, ParsesLocaleNamesIntoTableCodesAndTerritories) {
    // `ok` tells only whether the name is well formed. "tlh_XX" is accepted although its language
    // gives "--", and its territory survives. "en_GBR" is refused, and then even the readable "en"
    // is dropped: the outputs are "--" and an empty region.
    struct Case {
        const char* name;
        bool ok;
        const char* language;
        const char* region;
    } cases[] = {
        {"en_GB.UTF-8", true, "en", "GB"},
        {"de_DE@euro", true, "de", "DE"},
        {"fr", true, "fr", ""},
        {"pt_BR", true, "pt", "BR"},
        {"C", true, "en", "US"},
        {"POSIX", true, "en", "US"},
        {"C.UTF-8", true, "en", "US"},
        {"sr_RS@latin", true, "hr", "RS"},  // Serbian and Bosnian share Croatian's primary id
        {"bs_BA", true, "hr", "BA"},
        {"nb_NO.UTF-8", true, "no", "NO"},  // both Norwegian forms are "no"
        {"nn_NO", true, "no", "NO"},
        {"hsb_DE", true, "dsb", "DE"},      // the id's first entry wins
        {"ca_ES", true, "ca", "ES"},
        {"fil_PH", true, "fil", "PH"},
        {"es_419", true, "es", "419"},
        {"EN_us", true, "en", "US"},
        {"eo", true, "--", ""},             // a language the table lacks
        {"tlh_XX", true, "--", "XX"},
        {"", false, "--", ""},
        {"e", false, "--", ""},
        {"english", false, "--", ""},
        {"en-GB", false, "--", ""},
        {"en_GBR", false, "--", ""},
        {"en_", false, "--", ""},
        {"12_GB", false, "--", ""},
    };
    for (const Case& c : cases) {
        // Starting from "x" shows that both outputs are written on refusal too. A parser that
        // returned early without setting them would fail the last rows.
        std::string language = "x", region = "x";
        EXPECT_EQ(OS_ParseLocaleName(c.name, &language, &region), c.ok) << c.name;
        EXPECT_EQ(language, c.language) << c.name;
        EXPECT_EQ(region, c.region) << c.name;
    }
    std::string language, region;
    EXPECT_FALSE(OS_ParseLocaleName(nullptr, &language, &region));
}

// The order is lcAll, lcMessages, lang, and an empty string counts as not set. With ko_KR, it_IT
// and ja_JP all given the answer is ko and KR; with the first one empty it would be it and IT. A
// malformed value gives "--" and does not fall back to the en and US of the empty case.
TEST_F(OsServicesTest, LanguageAndRegionComeFromTheFirstVariableSet) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        const char* region;
    } cases[] = {
        {"", "", "", "en", "US"},  // nothing set: the C locale
        {"", "", "ja_JP.UTF-8", "ja", "JP"},
        {"", "it_IT", "ja_JP", "it", "IT"},
        {"ko_KR", "it_IT", "ja_JP", "ko", "KR"},
        {"", "", "garbage!", "--", ""},
        {"", "", "eo_XX", "--", "XX"},
    };
    for (const Case& c : cases) {
        // All three are assigned for every row so that nothing carries over. The answers must
        // follow at once, so a language cached on the first call would fail from the second row
        // on.
        fake->lcAll = c.lcAll;
        fake->lcMessages = c.lcMessages;
        fake->lang = c.lang;
        EXPECT_EQ(OS_GetLanguage(), c.language) << c.lang;
        EXPECT_EQ(OS_GetRegion(), c.region) << c.lang;
    }
}

TEST(OsServicesUrl, NormalisesSlashesAndRefusesOptionsAndControlCharacters) {
    struct Case {
        const char* url;
        bool ok;
        const char* out;
    } cases[] = {
        {"https://example.com/a//b\\c", true, "https://example.com/a/b/c"},
        {"http://host\\\\path", true, "http://host/path"},
        {"//share/x", true, "/share/x"},
        {"file:///tmp/x", true, "file:///tmp/x"},
        {"mailto:someone@example.com", true, "mailto:someone@example.com"},
        {"a///b", true, "a/b"},
        {"https://example.com/?q=a b&c=é", true, "https://example.com/?q=a b&c=é"},
        {"-o/etc/passwd", false, ""},
        {"--help", false, ""},
        {"http://x\ny", false, ""},
        {"http://x\ty", false, ""},
        {"http://x\x7fy", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // The "x" must be gone even after a refusal, so a caller that ignores the result holds an
        // empty string and not the raw URL.
        std::string out = "x";
        EXPECT_EQ(OS_NormaliseURL(c.url, &out), c.ok) << c.url;
        EXPECT_EQ(out, c.out) << c.url;
    }
    std::string out;
    EXPECT_FALSE(OS_NormaliseURL(nullptr, &out));
}

TEST_F(OsServicesTest, OpensNormalisedUrlsThroughTheBackendAndNeverARefusedOne) {
    EXPECT_EQ(OS_OpenURL("http://a.example//b"), 0);
    EXPECT_EQ(OS_OpenURL("-x"), 1);
    EXPECT_EQ(OS_OpenURL("http://a\rb"), 1);
    // The two refusals left no trace in the count. The assertion is fatal because the next line
    // reads the first entry.
    ASSERT_EQ(fake->openedCount, 1);
    EXPECT_EQ(fake->opened[0], "http://a.example/b");
    // The error stays set for the calls that follow. A failed start answers 1, just as a refusal
    // does, and is not counted as opened.
    fake->spawnError = ENOENT;  // no opener installed
    EXPECT_EQ(OS_OpenURL("http://a.example/"), 1);
    fake->spawnError = EACCES;
    EXPECT_EQ(OS_OpenURL("http://a.example/"), 1);
    EXPECT_EQ(fake->openedCount, 1);
}

// The real backend with a fake xdg-open first on PATH: the program gets exactly one argument
// (no shell reads the URL) and is reaped.
class OsServicesOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() / ("pw_opener_" + std::to_string(getpid()));
        fs::create_directories(dir);
        record = dir / "record.txt";
        const fs::path script = dir / "xdg-open";
        // The script writes the number of its arguments, then each one in brackets on its own
        // line, so a URL split in two would show as "2" and two lines. The stream is a temporary
        // and closes at the end of the statement; Linux refuses to execute a file still open for
        // writing.
        std::ofstream(script) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > \"" +
                                     record.string() + "\"\n";
        // A newly written file has no execute permission, and the search along PATH needs it.
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // The value is copied before setenv runs, since the pointer from getenv may not stay valid
        // after the variable changes.
        savedPath = path ? path : "";
        setenv("PATH", (dir.string() + ":" + savedPath).c_str(), 1);
        // Null selects the real backend, so OS_OpenURL starts a process from here on.
        OSServices_Install(nullptr);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        std::error_code ec;
        // The overload with an error code does not throw, so a failed cleanup cannot end the test
        // program.
        fs::remove_all(dir, ec);
    }
    std::string Recorded() {
        // The opener runs on its own, so it has to be waited for before its record is read, or the
        // file could still be missing or half written. With no record the result is an empty
        // string.
        OS_ReapOpeners(true);
        std::ifstream in(record);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir, record;
    std::string savedPath;
};

TEST_F(OsServicesOpenerTest, RunsXdgOpenWithTheUrlAsItsOnlyArgument) {
    struct Case {
        const char* url;
        const char* recorded;
    } cases[] = {
        {"https://example.com/a b;$(touch x)'\"`", "1\n[https://example.com/a b;$(touch x)'\"`]\n"},
        {"http://h\\p//q", "1\n[http://h/p/q]\n"},
    };
    for (const Case& c : cases) {
        // Without this, a second opener that never ran would leave the first row's record to be
        // read.
        fs::remove(record);
        EXPECT_EQ(OS_OpenURL(c.url), 0) << c.url;
        EXPECT_EQ(Recorded(), c.recorded) << c.url;
    }
    EXPECT_FALSE(fs::exists(dir / "x"));  // nothing ran the URL through a shell
}

TEST_F(OsServicesOpenerTest, ARefusedUrlNeverStartsTheOpener) {
    for (const char* url : {"-n", "--version", "http://a\nb", "\x1b[2J"}) {
        EXPECT_EQ(OS_OpenURL(url), 1) << url;
        // An opener started by mistake gets time to finish here; checking for the record at once
        // could pass merely because it had not been written yet.
        OS_ReapOpeners(true);
        EXPECT_FALSE(fs::exists(record)) << url;
    }
}

TEST_F(OsServicesOpenerTest, NoOpenerOnPathAnswersOne) {
    // This directory is never created and is the only one on PATH, so neither the script nor an
    // installed xdg-open can be found. TearDown puts the old value back.
    setenv("PATH", (dir / "empty").c_str(), 1);
    EXPECT_EQ(OS_OpenURL("http://example.com/"), 1);
}

TEST_F(OsServicesTest, PauseEventIsActiveForTheOneFrameAfterItsRequest) {
    EXPECT_FALSE(OS_IsPaused());
    OS_RequestPauseEvent();
    EXPECT_FALSE(OS_IsPaused());  // only the update makes it active
    OS_UpdatePauseEvent();
    EXPECT_TRUE(OS_IsPaused());
    OS_UpdatePauseEvent();
    EXPECT_FALSE(OS_IsPaused());
    // Requests are a flag and not a count. Three are made from here on, two of them before the
    // same update, yet the third update already ends the pause.
    OS_RequestPauseEvent();
    OS_RequestPauseEvent();
    OS_UpdatePauseEvent();
    EXPECT_TRUE(OS_IsPaused());
    OS_RequestPauseEvent();  // requested again while active: stays active one more frame
    OS_UpdatePauseEvent();
    EXPECT_TRUE(OS_IsPaused());
    OS_UpdatePauseEvent();
    EXPECT_FALSE(OS_IsPaused());
}

TEST_F(OsServicesTest, QueriesAnswerTheBackendOrTheirDefaults) {
    EXPECT_EQ(OS_GetDpiX(), 96.0f);  // the display does not say
    EXPECT_EQ(OS_GetDpiY(), 96.0f);
    fake->hasDpi = true;
    fake->dpiX = 144;
    fake->dpiY = 120;
    EXPECT_EQ(OS_GetDpiX(), 144.0f);
    EXPECT_EQ(OS_GetDpiY(), 120.0f);
    EXPECT_FALSE(OS_IsNetworkConnected());
    fake->network = true;
    EXPECT_TRUE(OS_IsNetworkConnected());
    EXPECT_EQ(OS_GetOrientation(), 0);
    EXPECT_EQ(Platform_GetOSType(), 6);
}

// The real backend takes its DPI from the installed platform, so the null platform has to be in
// place before the first query. Until its state holds values the answer is the default 96; then
// 110 and 100 come through unchanged.
TEST(OsServicesSystem, NullPlatformDpiAndTheRealNetworkQueryAnswer) {
    Platform_Install(Platform_CreateNull());
    OSServices_Install(nullptr);
    EXPECT_EQ(OS_GetDpiX(), 96.0f);
    NullPlatform_State()->dpiX = 110;
    NullPlatform_State()->dpiY = 100;
    EXPECT_EQ(OS_GetDpiX(), 110.0f);
    EXPECT_EQ(OS_GetDpiY(), 100.0f);
    (void)OS_IsNetworkConnected();  // whatever the machine has; it must answer
    // The installed platform is global, so the default is put back for the tests that follow.
    Platform_Install(nullptr);
}

TEST(OsServicesClipboard, NullTwinKeepsTheText) {
    auto platform = Platform_CreateNull();
    std::string text;
    // Reading before anything was stored fails and does not hand out an empty text as a success.
    EXPECT_FALSE(platform->HasClipboardText());
    EXPECT_FALSE(platform->GetClipboardText(&text));
    ASSERT_TRUE(platform->SetClipboardText("héllo"));
    EXPECT_TRUE(platform->HasClipboardText());
    EXPECT_TRUE(platform->GetClipboardText(&text));
    EXPECT_EQ(text, "héllo");
}

// SDL's clipboard under the offscreen driver is kept in the process.
TEST(OsServicesClipboard, SdlClipboardRoundTripsUtf8Text) {
    auto platform = Platform_CreateSDL();
    if (!platform->Init()) GTEST_SKIP() << "no SDL video driver";
    ASSERT_TRUE(platform->SetClipboardText("grüße ☃"));
    EXPECT_TRUE(platform->HasClipboardText());
    std::string text;
    EXPECT_TRUE(platform->GetClipboardText(&text));
    EXPECT_EQ(text, "grüße ☃");
    // Storing an empty text succeeds but leaves the clipboard counting as empty.
    ASSERT_TRUE(platform->SetClipboardText(""));
    EXPECT_FALSE(platform->HasClipboardText());
    EXPECT_FALSE(platform->GetClipboardText(&text));
    // `text` still held the earlier string, so this shows that a failed read clears its output.
    EXPECT_EQ(text, "");
    float x = 0, y = 0;
    // A display may decline to give its DPI; only values it does give have to be positive.
    if (platform->GetDisplayDpi(&x, &y)) {
        EXPECT_GT(x, 0);
        EXPECT_GT(y, 0);
    }
    // No fixture cleans up here, so the test shuts SDL down itself.
    platform->Shutdown();
}

}  // namespace
