// Seeded mutations of locale names and URLs (bytes replaced by edge characters, inserted,
// removed, cut short) through the locale parser and the URL normaliser: every promise of
// os_services_fuzz_input.h holds, and no refused URL reaches the opener.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_capture.h"
#include "platform/os_services_fuzz_input.h"

namespace {

TEST(OsServicesMutationTest, MutatedLocalesAndUrlsKeepThePromises) {
    const std::vector<std::string> seeds = {
        "en_GB.UTF-8", "sr_RS@latin", "C.UTF-8", "POSIX", "hsb_DE", "es_419",
        "https://example.com/a//b\\c?q=1#f", "file:///tmp/x y", "//share/x", "mailto:a@b.c", "-n", "a:b",
    };
    const char edges[] = {'\0', '\n', '\x1b', '\x7f', '-', ':', '/', '\\', '_', '.', '@', 'A', 'z', '9', '\xff'};
    std::mt19937 rng(20261214);
    CaptureDebug quiet;  // the refusals' log lines
    int cases = 0;
    for (const std::string& seed : seeds) {
        ASSERT_TRUE(pwtest::OSServices_RunFuzzInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()))
            << seed;
        for (int round = 0; round < 400; ++round, ++cases) {
            std::string s = seed;
            const int edits = 1 + static_cast<int>(rng() % 3);
            for (int e = 0; e < edits; ++e) {
                const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
                const char c = edges[rng() % sizeof edges];
                switch (rng() % 4) {
                    case 0: if (at < s.size()) s[at] = c; break;
                    case 1: s.insert(s.begin() + static_cast<long>(at), c); break;
                    case 2: if (at < s.size()) s.erase(at, 1); break;
                    default: s.resize(at); break;
                }
            }
            ASSERT_TRUE(pwtest::OSServices_RunFuzzInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()))
                << "case " << cases << ": " << s;
        }
    }
}

}  // namespace
