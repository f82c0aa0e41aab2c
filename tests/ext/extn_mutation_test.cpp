// Deterministic mutation run over the EXTN reader: thousands of damaged chunks made from the
// seed games must each be read or refused whole, never crash or read outside the image (run
// under the sanitizer build), and a kept table holds no negative id.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/chunk_reader.h"
#include "core/console.h"
#include "core/console_capture.h"
#include "ext/extension_packages.h"
#include "support/extension_chunk_writer.h"

namespace {

using namespace pwtest;

TEST(ExtnMutationTest, DamagedChunksAreReadOrRefusedWhole) {
    ConsoleCapture quiet(g_ErrorConsole);
    std::mt19937 random(53);
    int kept = 0, refused = 0;
    for (const Bytes& seed : ExtensionSeedGames()) {
        uint32_t body = 0, size = 0;
        for (uint32_t at = 8; at + 8 <= seed.size(); at += 8 + ReadU32(seed, at + 4)) {
            if (std::memcmp(seed.data() + at, "EXTN", 4) == 0) {
                body = at + 8;
                size = ReadU32(seed, at + 4);
                break;
            }
        }
        ASSERT_NE(body, 0u);
        for (int round = 0; round < 1500; ++round) {
            Bytes image = seed;
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int e = 0; e < edits; ++e) {
                const uint32_t at = body + static_cast<uint32_t>(random() % (size + 64));
                if (at + 4 > image.size()) continue;
                switch (random() % 3) {
                case 0: image[at] = static_cast<uint8_t>(random()); break;
                case 1: PatchU32(image, at, static_cast<uint32_t>(random())); break;
                default: PatchU32(image, at & ~3u, static_cast<uint32_t>(random() % (image.size() + 16))); break;
                }
            }
            ImageReader reader(image.data(), image.size());
            const bool ok = Extension_Load(reader, body, size);
            if (ok) ++kept;
            else ++refused;
            if (!ok) {
                EXPECT_TRUE(Extension_Packages().empty());
            }
            for (const CExtensionPackage* p : Extension_Packages()) {
                if (!p) continue;
                for (const CExtensionFile& f : p->files)
                    for (const CExtensionFunction& fn : f.functions) ASSERT_GE(fn.id, 0);
            }
            Extension_FreePackages();
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
