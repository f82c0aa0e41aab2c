// Damaged and random texts: thousands of deterministic mutations of good texts go through line
// breaking, the box layout and the measures with varied widths and alignments; none may read
// past its text or its code-point buffer (the sanitizer build checks), and no line holds more
// characters than the text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_capture.h"
#include "text_layout_fuzz_input.h"

namespace {

std::vector<uint8_t> Seed(const uint8_t head[8], const std::string& text)
{
    std::vector<uint8_t> out(head, head + 8);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

TEST(TextLayoutFuzz, MutatedTextsBreakAndLayOutWithinTheirText)
{
    const uint8_t wrapHead[8] = {20, 70, 40, 3, 1, 1, 8, 4};
    const uint8_t plainHead[8] = {0xFF, 100, 0, 1, 2, 2, 0, 0};
    const std::vector<std::vector<uint8_t>> seeds = {
        Seed(wrapHead, "aaa bbb ccc\r\nddd\n\rWWW eeeeeeeeeee f"),
        Seed(plainHead, "line#one\\#two\n\n\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
        Seed(wrapHead, "   \t\xE3\x80\x80 i i i\r\r\n"),
    };
    ConsoleCapture debug(g_DebugConsole);  // "unable to fit" lines are expected
    std::mt19937 rng(28);
    int wrapped = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> f = seeds[rng() % seeds.size()];
        switch (rng() % 4) {
        case 0:  // truncated, possibly inside a multi-byte sequence
            f.resize(rng() % (f.size() + 1));
            break;
        case 1:  // a control byte changed
            if (!f.empty()) f[rng() % std::min<size_t>(8, f.size())] = static_cast<uint8_t>(rng());
            break;
        case 2:  // bytes flipped, lead and continuation bytes included
            for (int k = 0; k < 4 && !f.empty(); ++k) f[rng() % f.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        default:  // grown with random bytes (no zero: the text ends at the first one)
            for (uint32_t k = rng() % 48; k > 0; --k) f.push_back(static_cast<uint8_t>(1 + rng() % 255));
            break;
        }
        const TextLayoutFuzzResult r = TextLayout_RunFuzzInput(f.data(), f.size());
        const int textBytes = f.size() > 8 ? static_cast<int>(f.size() - 8) : 0;
        ASSERT_LE(r.codePoints, textBytes) << i;
        ASSERT_LE(r.splitLines, textBytes + 1) << i;
        ASSERT_LE(r.layoutLines, textBytes + 1) << i;
        if (r.splitLines > 1) ++wrapped;
    }
    EXPECT_GT(wrapped, 300);
}

}  // namespace
